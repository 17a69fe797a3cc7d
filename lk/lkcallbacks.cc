// The link callbacks: the linker's side of the object-file library's
// callback table.  The library calls these while it resolves symbols and
// applies relocations; each turns the event into the linker's message (or
// a record for the map file, the constructor sets, the cross references)
// and answers true to let the link go on.  Messages that make the output
// unusable carry %X, so the link is marked failed but goes on and reports
// everything it finds; the limits below keep a broken link from burying
// the useful lines under thousands of repeats.
#include "lk/lkcallbacks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lk/config.h"
#include "lk/lkcallbacks_pending.h"
#include "lk/lkcref.h"
#include "lk/lkctor.h"
#include "lk/lkinputs.h"
#include "lk/lklang.h"
#include "lk/lkplugin.h"
#include "lk/messages.h"
#include "support/alloc.h"
#include "support/hostpath.h"
#include "tov/archive.h"
#include "tov/hash.h"
#include "tov/reloc.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"
#include "tov/tov.h"
#include "tov/tovio.h"

namespace {

// How many undefined references to one name, in a row, are printed before
// the "more undefined references" line; later ones print nothing.
constexpr int kUndefinedReferenceLimit = 5;

// The last undefined name reported and how often it came again in a row.
std::string last_undefined_name;
bool have_last_undefined = false;
int undefined_repeat_count = 0;

// Names already reported under --warn-once; made on first use.
tov_hash_table *warn_once_set = nullptr;

// Set once the map file has its "Archive member included" header.
bool archive_map_header_printed = false;

const char *const kMultipleGpWarning = "using multiple gp values";

bool cref_wanted() { return lk_cmdline_state.cref || lang_nocrossrefs_list != nullptr; }

bool is_abs(const tov_section *section) { return section && tov_is_abs_section(section); }

// A section the link drops: its output section is the absolute section.
bool is_discarded(const tov_section *section) {
  return section && !is_abs(section) && is_abs(section->output_section);
}

// Follows indirect and warning entries to the entry they stand for.  A
// cycle of links would be the library's fault; it ends the walk rather
// than the run.
const tov_link_hash_entry *follow_links(const tov_link_hash_entry *entry) {
  for (int depth = 0; depth < 1024 && entry->link &&
                      (entry->type == tov_link_hash_indirect ||
                       entry->type == tov_link_hash_warning);
       ++depth)
    entry = entry->link;
  return entry;
}

// A set symbol seen for the first time becomes undefined, referenced by
// `file`, and joins the undefined list so the archive search looks for it.
void make_undefined(tov_link_info *info, tov_link_hash_entry *entry, tov *file) {
  entry->type = tov_link_hash_undefined;
  entry->undef_file = file;
  if (!info->hash) return;
  // Pointing at itself only marked the entry referenced.
  if (entry->next_undef == entry) entry->next_undef = nullptr;
  if (entry->next_undef == nullptr && info->hash->undefs_tail != entry)
    tov_link_hash_append_undef(info->hash, entry);
}

// ---------------------------------------------------------------------
// Slot 0: an archive member joins the link.

// Prints the member's line of the map's "Archive member included" table:
// the member in its archive, padded to column 30 (or on a line of its own
// when it reaches column 29), then the file and symbol that pulled it in.
void print_archive_map_line(tov *member, const char *name) {
  tov_link_hash_entry *entry =
      lk_link_info.hash ? tov_link_hash_lookup(lk_link_info.hash, name, false, false, true)
                        : nullptr;
  // The file that pulled the member in: the referencing file of an
  // undefined symbol, the owner of the defining or common section.
  tov *from = entry ? tov_link_hash_entry_owner(entry) : nullptr;
  if (!archive_map_header_printed) {
    archive_map_header_printed = true;
    lk_msg_to_map("Archive member included because of file (symbol)\n\n");
  }
  const char *member_name = member->filename ? member->filename : "";
  std::string text;
  if (member->archive) {
    text = member->archive->filename ? member->archive->filename : "";
    text += '(';
    text += member_name;
    text += ')';
  } else {
    text = member_name;
  }
  constexpr size_t kColumn = 30;
  if (text.size() + 1 >= kColumn) {
    text += '\n';
    text.append(kColumn, ' ');
  } else {
    text.append(kColumn - text.size(), ' ');
  }
  lk_msg_to_map("%s", text.c_str());
  if (from) lk_msg_to_map("%B ", from);
  if (entry)
    lk_msg_to_map("(%T)\n", entry->root.string);
  else
    lk_msg_to_map("(%s)\n", name);
}

// The bytes of a member in its archive (of a descriptor in no archive, its
// file's length).
int64_t member_size(tov *member) {
  if (member->archive && member->member_data)
    return static_cast<int64_t>(
        static_cast<const tov_archive_member_info *>(member->member_data)->parsed_size);
  return tov_get_size(member);
}

// Offers the member to the plug-ins as {the file that holds it, an open
// descriptor of that file, the member's offset in it, its size}; a claim
// makes the statement's descriptor the plug-in's dummy.
void offer_member_to_plugins(tov *member, stmt_input_file *statement) {
  const char *file = member->archive ? member->archive->filename : member->filename;
  if (!file) return;
  int fd = hostpath_open(file, O_RDONLY, 0);
  if (fd < 0) return;
  int64_t size = member_size(member);
  lkp_input_file offered = {file, fd, static_cast<int64_t>(member->origin), size, nullptr};
  plugin_claim_file(&offered, statement);
}

bool note_archive_member(tov_link_info *, tov *member, const char *name, tov **substitute) {
  auto *statement = static_cast<stmt_input_file *>(checked_calloc(1, sizeof(stmt_input_file)));
  statement->filename = member->filename;
  statement->local_sym_name = member->filename;
  statement->the_tov = member;
  const stmt_input_file trace_copy = *statement;

  if (plugin_claiming() && substitute) {
    offer_member_to_plugins(member, statement);
    if (statement->flags & LANG_INPUT_CLAIMED) {
      statement->flags |= LANG_INPUT_CLAIM_ARCHIVE;
      *substitute = statement->the_tov;
    }
  }

  lang_register_input_object(statement);

  if (lk_config.map_file && name) print_archive_map_line(member, name);

  if (trace_files || verbose) lk_msg_to_stdout("%I\n", &trace_copy);
  return true;
}

// ---------------------------------------------------------------------
// Slot 1: a second definition.

bool multiple_definition(tov_link_info *info, tov_link_hash_entry *entry, tov *ntov,
                         tov_section *nsec, uint32_t nval) {
  if (info->allow_multiple_definition) return true;

  tov_section *osec;
  uint32_t oval;
  tov *otov;
  switch (entry->type) {
    // A weak definition that meets a strong one (a constructor-set symbol,
    // say) is reported like a strong one rather than ending the run.
    case tov_link_hash_defined:
    case tov_link_hash_defweak:
      osec = entry->def_section;
      oval = entry->def_value;
      otov = osec ? osec->owner : nullptr;
      break;
    case tov_link_hash_indirect:
      osec = &tov_ind_section;
      oval = 0;
      otov = nullptr;
      break;
    default:
      TOV_ABORT("lkcallbacks", "multiple_definition");
  }

  // Two absolute definitions agree when their values do; a definition in
  // a discarded section (output section absolute) is no rival.
  if (is_abs(osec)) {
    if (is_abs(nsec)) {
      if (nval == oval) return true;
    } else if (is_discarded(nsec)) {
      return true;
    }
  } else if (is_discarded(osec) || is_discarded(nsec)) {
    return true;
  }

  if (ntov) {
    lk_msg_to_stderr("%X%C: multiple definition of `%T'\n", ntov, nsec, nval, entry->root.string);
    if (otov) lk_msg_to_stderr("%D: first defined here\n", otov, osec, oval);
  } else {
    lk_msg_to_stderr("%X%C: multiple definition of `%T'\n", otov, osec, oval, entry->root.string);
  }

  if (lk_cmdline_state.relax == 0) {
    lk_msg_to_stderr("%P: Disabling relaxation: it will not work with multiple definitions\n");
    lk_cmdline_state.relax = -1;
  }
  return true;
}

// ---------------------------------------------------------------------
// Slot 2: commons meet (--warn-common).

bool is_definition_kind(int kind) {
  return kind == tov_link_hash_defined || kind == tov_link_hash_defweak ||
         kind == tov_link_hash_indirect;
}

bool report_common_merge(tov_link_info *, tov_link_hash_entry *entry, tov *ntov, int ntype,
                         uint32_t nsize) {
  if (!lk_config.warn_common) return true;

  tov *otov = tov_link_hash_entry_owner(entry);
  const int okind = entry->type;
  const char *first;
  const char *second;
  if (okind == tov_link_hash_common && is_definition_kind(ntype)) {
    first = "%B: warning: definition of `%T' overriding common\n";
    second = "%B: warning: common is here\n";
  } else if (is_definition_kind(okind) && ntype == tov_link_hash_common) {
    first = "%B: warning: common of `%T' overridden by definition\n";
    second = "%B: warning: defined here\n";
  } else if (okind == tov_link_hash_common && ntype == tov_link_hash_common) {
    if (nsize > entry->common_size) {
      first = "%B: warning: common of `%T' overriding smaller common\n";
      second = "%B: warning: smaller common is here\n";
    } else if (nsize < entry->common_size) {
      first = "%B: warning: common of `%T' overridden by larger common\n";
      second = "%B: warning: larger common is here\n";
    } else {
      first = "%B: warning: multiple common of `%T'\n";
      second = "%B: warning: previous common is here\n";
    }
  } else {
    LK_INTERNAL_ERROR("lkcallbacks");
  }
  lk_msg_to_stderr(first, ntov, entry->root.string);
  if (otov) lk_msg_to_stderr(second, otov);
  return true;
}

// ---------------------------------------------------------------------
// Slots 3 and 4: constructor sets.

bool record_set_element(tov_link_info *info, tov_link_hash_entry *entry, int reloc_code,
                        tov *atov, tov_section *section, uint32_t value) {
  if (lk_config.warn_constructors)
    lk_msg_to_stderr("%P: warning: global constructor %s used\n", entry->root.string);
  if (!lk_config.build_constructors) return true;
  if (entry->type == tov_link_hash_new) make_undefined(info, entry, atov);
  lk_add_set_element(entry, reloc_code, nullptr, section, value);
  return true;
}

bool has_ctor_howto(tov *file) {
  return file && file->target && file->target->howto_for_reloc_code &&
         file->target->howto_for_reloc_code(file, TOV_RELOC_CTOR) != nullptr;
}

bool record_constructor(tov_link_info *info, bool is_constructor, const char *name, tov *atov,
                        tov_section *section, uint32_t value) {
  if (lk_config.warn_constructors)
    lk_msg_to_stderr("%P: warning: global constructor %s used\n", name);
  if (!lk_config.build_constructors) return true;

  if (!has_ctor_howto(info->output) || (!info->relocatable && !has_ctor_howto(atov)))
    lk_msg_to_stderr("%P%F: TOV backend error: TOV_RELOC_CTOR unsupported\n");

  std::string set_name;
  char prefix = atov && atov->target ? static_cast<char>(atov->target->symbol_prefix_char) : 0;
  if (prefix != '\0') set_name += prefix;
  set_name += is_constructor ? "__CTOR_LIST__" : "__DTOR_LIST__";

  tov_link_hash_entry *entry =
      info->hash ? tov_link_hash_lookup(info->hash, set_name.c_str(), true, true, true) : nullptr;
  if (!entry) lk_msg_to_stderr("%P%F: tov_link_hash_lookup failed: %E\n");
  if (entry->type == tov_link_hash_new) make_undefined(info, entry, atov);
  lk_add_set_element(entry, TOV_RELOC_CTOR, name, section, value);
  return true;
}

// ---------------------------------------------------------------------
// Slot 5: a warning attached to a symbol.

// The first relocation of `atov` against `symbol`, by section order; false
// when none names it.
bool find_reloc_against(tov *atov, const char *symbol, tov_section **where, uint32_t *address) {
  if (!_tov_generic_link_load_symbols(atov)) lk_msg_to_stderr("%B%F: could not read symbols: %E\n", atov);
  for (tov_section *section = atov->sections; section; section = section->next) {
    int64_t bytes = tov_reloc_vector_size(atov, section);
    if (bytes < 0) lk_msg_to_stderr("%B%F: could not read relocs: %E\n", atov);
    if (bytes == 0) continue;
    auto *relocs = static_cast<tov_reloc_entry **>(checked_malloc(static_cast<size_t>(bytes)));
    int32_t count = tov_read_section_relocs(atov, section, relocs, atov->symbols);
    if (count < 0) {
      std::free(relocs);
      lk_msg_to_stderr("%B%F: could not read relocs: %E\n", atov);
    }
    // The reader never answers more entries than the vector it sized.
    int64_t room = bytes / static_cast<int64_t>(sizeof(tov_reloc_entry *));
    if (count > room) count = static_cast<int32_t>(room);
    for (int32_t i = 0; i < count; ++i) {
      const tov_reloc_entry *reloc = relocs[i];
      if (reloc && reloc->symbol_slot && *reloc->symbol_slot && (*reloc->symbol_slot)->name &&
          std::strcmp((*reloc->symbol_slot)->name, symbol) == 0) {
        *where = section;
        *address = reloc->address;
        std::free(relocs);
        return true;
      }
    }
    std::free(relocs);
  }
  return false;
}

bool report_warning_message(tov_link_info *, const char *warning, const char *symbol, tov *atov,
                            tov_section *section, uint32_t address) {
  if (!lk_config.warn_multiple_gp && std::strcmp(warning, kMultipleGpWarning) == 0) return true;
  if (section) {
    lk_msg_to_stderr("%C: %s%s\n", atov, section, address, "warning: ", warning);
  } else if (!atov) {
    lk_msg_to_stderr("%P: %s%s\n", "warning: ", warning);
  } else if (!symbol) {
    lk_msg_to_stderr("%B: %s%s\n", atov, "warning: ", warning);
  } else {
    tov_section *where = nullptr;
    uint32_t at = 0;
    if (find_reloc_against(atov, symbol, &where, &at))
      lk_msg_to_stderr("%C: %s%s\n", atov, where, at, "warning: ", warning);
    else
      lk_msg_to_stderr("%B: %s%s\n", atov, "warning: ", warning);
  }
  return true;
}

// ---------------------------------------------------------------------
// Slot 6: undefined references.

// --warn-once: true when `name` was reported before; remembers it.
bool seen_once_before(const char *name) {
  if (!warn_once_set) {
    auto *table = new tov_hash_table{};
    if (!tov_hash_table_init(table, tov_hash_base_entry_new, sizeof(tov_hash_entry))) {
      delete table;
      lk_msg_to_stderr("%F%P: tov_hash_table_init failed: %E\n");
    }
    warn_once_set = table;
  }
  if (tov_hash_lookup(warn_once_set, name, false, false)) return true;
  if (!tov_hash_lookup(warn_once_set, name, true, true))
    lk_msg_to_stderr("%F%P: tov_hash_lookup failed: %E\n");
  return false;
}

bool report_undefined_symbol(tov_link_info *, const char *name, tov *atov, tov_section *section,
                             uint32_t address, bool error) {
  if (lk_config.warn_once && seen_once_before(name)) return true;

  if (have_last_undefined && last_undefined_name == name) {
    ++undefined_repeat_count;
  } else {
    undefined_repeat_count = 0;
    last_undefined_name = name;
    have_last_undefined = true;
  }

  if (undefined_repeat_count > kUndefinedReferenceLimit) {
    if (error) lk_msg_to_stderr("%X");
    return true;
  }
  bool more = undefined_repeat_count == kUndefinedReferenceLimit;
  if (section) {
    if (more)
      lk_msg_to_stderr(error ? "%X%D: more undefined references to `%T' follow\n"
                             : "%D: warning: more undefined references to `%T' follow\n",
                       atov, section, address, name);
    else
      lk_msg_to_stderr(error ? "%X%C: undefined reference to `%T'\n"
                             : "%C: warning: undefined reference to `%T'\n",
                       atov, section, address, name);
  } else {
    if (more)
      lk_msg_to_stderr(error ? "%X%B: more undefined references to `%T' follow\n"
                             : "%B: warning: more undefined references to `%T' follow\n",
                       atov, name);
    else
      lk_msg_to_stderr(error ? "%X%B: undefined reference to `%T'\n"
                             : "%B: warning: undefined reference to `%T'\n",
                       atov, name);
  }
  return true;
}

// ---------------------------------------------------------------------
// Slots 7 to 9: relocations.

bool reloc_overflow(tov_link_info *info, tov_link_hash_entry *entry, const char *name,
                    const char *reloc_name, uint32_t addend, tov *atov, tov_section *section,
                    uint32_t address) {
  if (lk_reloc_overflow_budget == -1) return true;
  lk_msg_to_stderr("%X%H:", atov, section, address);
  if (lk_reloc_overflow_budget >= 0) {
    if (lk_reloc_overflow_budget-- == 0) {
      lk_msg_to_stderr(" additional relocation overflows omitted from the output\n");
      return true;
    }
  }
  if (!entry) {
    lk_msg_to_stderr(" relocation truncated to fit: %s against `%T'", reloc_name, name);
  } else {
    const tov_link_hash_entry *target = follow_links(entry);
    switch (target->type) {
      case tov_link_hash_undefined:
      case tov_link_hash_undefweak:
        lk_msg_to_stderr(" relocation truncated to fit: %s against undefined symbol `%T'",
                         reloc_name, name);
        break;
      case tov_link_hash_defined:
      case tov_link_hash_defweak: {
        tov_section *def = target->def_section;
        tov *owner = is_abs(def) || !def ? info->output : def->owner;
        lk_msg_to_stderr(
            " relocation truncated to fit: %s against symbol `%T' defined in %A section in %B",
            reloc_name, name, def, owner);
        break;
      }
      default:
        TOV_ABORT("lkcallbacks", "reloc_overflow");
    }
  }
  if (addend != 0) lk_msg_to_stderr("+%v", addend);
  lk_msg_to_stderr("\n");
  return true;
}

bool report_dangerous_reloc(tov_link_info *, const char *message, tov *atov,
                            tov_section *section, uint32_t address) {
  lk_msg_to_stderr("%X%H: dangerous relocation: %s\n", atov, section, address, message);
  return true;
}

bool report_unattached_reloc(tov_link_info *, const char *name, tov *atov, tov_section *section,
                             uint32_t address) {
  lk_msg_to_stderr("%X%H: reloc refers to symbol `%T' which is not being output\n", atov,
                   section, address, name);
  return true;
}

// ---------------------------------------------------------------------
// Slot 10: noticed symbols (--trace-symbol, cross references).

bool watch_symbol_event(tov_link_info *info, tov_link_hash_entry *entry, tov *atov,
                        tov_section *section, uint32_t value, unsigned, const char *) {
  if (!entry) return cref_wanted() ? lk_cref_asneeded(atov, static_cast<int>(value)) : true;
  const char *name = entry->root.string;
  if (info->notice_set && name && tov_hash_lookup(info->notice_set, name, false, false)) {
    if (section && tov_is_und_section(section))
      lk_msg_to_stdout("%B: reference to %s\n", atov, name);
    else
      lk_msg_to_stdout("%B: definition of %s\n", atov, name);
  }
  if (cref_wanted()) lk_cref_add_ref(name, atov, section, value);
  return true;
}

// ---------------------------------------------------------------------
// Slot 14: the library's segment mapping passes the section it places and
// the one before it.

bool force_new_segment(tov_link_info *, tov *, void *current, tov_section *previous,
                       bool new_segment) {
  return lang_regions_force_new_segment(static_cast<tov_section *>(current), previous,
                                        new_segment);
}

}  // namespace

const tov_link_callbacks lk_link_callbacks = {
    .add_archive_element = note_archive_member,
    .multiple_definition = multiple_definition,
    .multiple_common = report_common_merge,
    .add_to_set = record_set_element,
    .constructor = record_constructor,
    .warning = report_warning_message,
    .undefined_symbol = report_undefined_symbol,
    .reloc_overflow = reloc_overflow,
    .reloc_dangerous = report_dangerous_reloc,
    .unattached_reloc = report_unattached_reloc,
    .notice = watch_symbol_event,
    .print_error = lk_msg_to_stderr,
    .print_info = lk_msg_to_stdout,
    .print_map = lk_msg_to_map,
    .override_segment_assignment = force_new_segment,
};

void lk_callbacks_reset(void) {
  last_undefined_name.clear();
  have_last_undefined = false;
  undefined_repeat_count = 0;
  if (warn_once_set) {
    tov_hash_table_release(warn_once_set);
    delete warn_once_set;
    warn_once_set = nullptr;
  }
  archive_map_header_printed = false;
}
