// Input loading (see lk/lkinputs.h): every input-file statement is opened
// through the file search, recognised as an object or an archive, and its
// symbols added to the link through its target's add-symbols operation; a
// file that no target recognises is read as a linker script whose
// statements take the input's place.  Groups are opened again while the
// last pass brought new undefined symbols, so archives that refer to each
// other resolve.
#include "lk/lkinputs.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "lk/config.h"
#include "lk/emul.h"
#include "lk/lkexp.h"
#include "lk/lkfile.h"
#include "lk/lkgram.h"
#include "lk/lklang.h"
#include "lk/lklex.h"
#include "lk/lkplugin.h"
#include "lk/messages.h"
#include "support/filenames.h"
#include "tov/archive.h"
#include "tov/format.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"

const void *(*lang_undefs_tail_hook)() = nullptr;

namespace {

stmt_input_file **loaded_tail = &lang_loaded_chain;

struct unexported_name {
  unexported_name *next;
  const char *name;
};
unexported_name *unexported_archives;

// How deep each input statement made by a script read in place of an input
// sits: a script that names itself (INPUT of its own file) would otherwise
// be read again without end.  The bound is the include stack's.
constexpr int kMaxScriptInputDepth = 10;
std::unordered_map<const stmt_input_file *, int> script_input_depth;

// The %I printer goes into the message formatter's hook before main runs.
const bool input_hook_installed = [] {
  lk_msg_input_stmt_hook = lang_print_input_stmt;
  return true;
}();

const void *undefs_tail() {
  if (lang_undefs_tail_hook) return lang_undefs_tail_hook();
  return lk_link_info.hash ? lk_link_info.hash->undefs_tail : nullptr;
}

// The archive's symbols stay unexported when the list names it (its file
// name without directories, alone or with ".a") or holds "ALL".
bool archive_is_unexported(const tov *archive) {
  const char *base = pathname_base(archive->filename ? archive->filename : "");
  for (unexported_name *n = unexported_archives; n; n = n->next) {
    if (std::strcmp(n->name, "ALL") == 0 || pathname_compare(n->name, base) == 0) return true;
    std::string with_suffix = std::string(n->name) + ".a";
    if (pathname_compare(with_suffix.c_str(), base) == 0) return true;
  }
  return false;
}

bool add_symbols(tov *file) {
  return file->target && file->target->add_symbols_to_link &&
         file->target->add_symbols_to_link(file, &lk_link_info);
}

// Every member of a whole archive goes into the link, whether or not it
// resolves anything.
bool load_whole_archive(stmt_input_file *entry) {
  tov *archive = entry->the_tov;
  bool loaded = true;
  for (tov *member = tov_archive_next_member(archive, nullptr); member;
       member = tov_archive_next_member(archive, member)) {
    if (!tov_recognize_format(member, tov_format_object)) {
      lk_msg_to_stderr("%F%B: member %B in archive is not an object\n", archive, member);
      loaded = false;
      break;
    }
    tov *taken = member;
    const tov_link_callbacks *cb = lk_link_info.callbacks;
    if (cb && cb->add_archive_element &&
        !cb->add_archive_element(&lk_link_info, member, "--whole-archive", &taken))
      TOV_ABORT("lkinputs", "load_symbols");
    if (!taken) taken = member;
    if (!add_symbols(taken)) {
      lk_msg_to_stderr("%F%B: could not read symbols: %E\n", taken);
      loaded = false;
    }
  }
  if (loaded) entry->flags |= LANG_INPUT_LOADED;
  else entry->flags &= ~uint16_t(LANG_INPUT_LOADED);
  return loaded;
}

// A file that is no object: its text is parsed as a script whose
// statements go into `place`, under the input flags of the statement.
void read_as_script(stmt_input_file *entry, lang_stmt_chain *place) {
  tov *object = entry->the_tov;
  const char *path = lang_pool_strdup(object->filename ? object->filename : entry->filename);
  tov_close_file(object);
  entry->the_tov = nullptr;

  const uint32_t kept_bits = LANG_INPUT_DYNAMIC | LANG_INPUT_ADD_NEEDED | LANG_INPUT_AS_NEEDED |
                             LANG_INPUT_WHOLE_ARCHIVE;
  auto found = script_input_depth.find(entry);
  int depth = found == script_input_depth.end() ? 1 : found->second + 1;
  if (depth > kMaxScriptInputDepth) lk_msg_to_stderr("%F:includes nested too deeply\n");
  stmt_input_file *last_before = lang_input_chain;
  while (last_before && last_before->next_real) last_before = last_before->next_real;

  uint32_t saved_flags = lang_current_input_flags;
  lkfile_open_script_stream(path, 0);
  push_stat_ptr(place);
  lang_current_input_flags = (lang_current_input_flags & ~kept_bits) | (entry->flags & kept_bits);
  lk_assumed_script = 1;
  lk_parser_input = LK_PARSE_SCRIPT;
  lk_script_parse();
  lk_assumed_script = 0;
  lang_current_input_flags =
      saved_flags | (lang_current_input_flags & uint32_t(LANG_INPUT_MISSING));
  pop_stat_ptr();
  for (stmt_input_file *f = last_before ? last_before->next_real : lang_input_chain; f;
       f = f->next_real)
    script_input_depth[f] = depth;
  entry->flags |= LANG_INPUT_LOADED;
}

// Reports a file that is neither object nor archive; answers whether it
// may be read as a script.
bool may_read_as_script(stmt_input_file *entry, lang_stmt_chain *place, tov_error error,
                        const char **candidates) {
  tov *object = entry->the_tov;
  if (error == tov_error_file_ambiguously_recognized) {
    tov_set_error(error);
    lk_msg_to_stderr("%B: file not recognized: %E\n", object);
    lk_msg_to_stderr("%B: matching formats:", object);
    for (const char **p = candidates; p && *p; ++p) lk_msg_to_stderr(" %s", *p);
    lk_msg_to_stderr("%F\n");
    return false;
  }
  if (error != tov_error_file_not_recognized || !place) {
    tov_set_error(error);
    lk_msg_to_stderr("%F%B: file not recognized: %E\n", object);
    return false;
  }
  return true;
}

// The last output statement, to tell whether a script read in place of an
// input made output sections.
stmt_output_section *last_output_stmt() {
  stmt_output_section *last = lang_output_stmts;
  while (last && last->next) last = last->next;
  return last;
}

void load_input(lang_stmt_chain *list, stmt_input_file *entry);

void open_input_file(lang_stmt_chain *list, stmt_input_file *entry, int mode) {
  if (!(entry->flags & LANG_INPUT_REAL)) return;
  entry->target = lang_current_target;
  tov *object = entry->the_tov;
  bool loaded = entry->flags & LANG_INPUT_LOADED;
  bool rescan = mode & LANG_OPEN_RESCAN;
  // Outside the first pass an archive is searched again, unless all its
  // members are in the link already; while the files that plug-ins added
  // wait for their place, the inputs before that place are not searched
  // again.  A shared library loaded as needed is loaded again after the
  // plug-ins added files, when they want it.
  if (mode != LANG_OPEN_NORMAL && !(rescan && plugin_insert_point) &&
      !(entry->flags & LANG_INPUT_WHOLE_ARCHIVE) && loaded && object &&
      object->format == tov_format_archive) {
    entry->flags &= ~uint16_t(LANG_INPUT_LOADED);
  } else if (rescan && !plugin_insert_point && loaded &&
             (entry->flags & LANG_INPUT_AS_NEEDED) && object && (object->flags & TOV_DYNAMIC) &&
             plugin_reload_candidate(object)) {
    entry->flags &= ~uint16_t(LANG_INPUT_LOADED);
    entry->flags |= LANG_INPUT_RELOAD;
  }
  if (!(entry->flags & LANG_INPUT_LOADED)) load_input(list, entry);
  if (entry == plugin_insert_point) plugin_insert_point = nullptr;
}

// Loads one input; a script read in its place puts its statements after
// it (or, when they make output sections, at the end of the current list).
void load_input(lang_stmt_chain *list, stmt_input_file *entry) {
  stmt_output_section *last_before = last_output_stmt();
  lang_stmt_chain place;
  lang_reset_stmt_chain(&place);
  if (!load_symbols(entry, &place)) lk_config.make_executable = 0;
  if (!place.head) return;
  if (last_output_stmt() == last_before) {
    // The script's statements take the input's place in the list.
    *place.tail = entry->header.next;
    entry->header.next = place.head;
    if (list && list->tail == &entry->header.next) list->tail = place.tail;
  } else {
    lk_msg_to_stderr("%P: warning: %s contains output sections; did you forget -T?\n",
                     entry->filename);
    *lang_current_chain->tail = place.head;
    lang_current_chain->tail = place.tail;
  }
}

bool names_plain_file(const char *name) {
  return name && !std::strpbrk(name, "*?[") && !std::strchr(name, ':');
}

}  // namespace

stmt_input_file *lang_find_input_file(const char *name) {
  stmt_input_file *entry = lang_input_chain;
  while (entry && !(entry->local_sym_name && pathname_compare(entry->local_sym_name, name) == 0))
    entry = entry->next_real;
  if (!entry) entry = lang_new_input_stmt(name, LANG_INPUT_SEARCH_FILE, nullptr, 0);
  if ((entry->flags & LANG_INPUT_REAL) && !(entry->flags & LANG_INPUT_LOADED) &&
      !load_symbols(entry, nullptr))
    return nullptr;
  return entry;
}

void lang_walk_input_files(void (*fn)(stmt_input_file *entry)) {
  for (stmt_input_file *f = lang_input_chain; f; f = f->next_real) fn(f);
}

void lang_walk_loaded_files(void (*fn)(stmt_input_file *entry)) {
  for (stmt_input_file *f = lang_loaded_chain; f; f = f->next_loaded) fn(f);
}

void lang_refind_loaded_tail() {
  loaded_tail = &lang_loaded_chain;
  while (*loaded_tail) loaded_tail = &(*loaded_tail)->next_loaded;
}

void lang_register_input_object(stmt_input_file *entry) {
  tov *object = entry->the_tov;
  if (!lang_loaded_chain) loaded_tail = &lang_loaded_chain;
  *loaded_tail = entry;
  entry->next_loaded = nullptr;
  loaded_tail = &entry->next_loaded;

  if (!lk_link_info.inputs_tail) lk_link_info.inputs_tail = &lk_link_info.inputs;
  // A registered object either links to the next input or is the last
  // one, whose link the tail points at: the check costs nothing per input.
  if (object->next_input || lk_link_info.inputs_tail == &object->next_input)
    LK_INTERNAL_ERROR("lkinputs");
  if (object == lang_output_tov) LK_INTERNAL_ERROR("lkinputs");
  object->next_input = nullptr;
  *lk_link_info.inputs_tail = object;
  lk_link_info.inputs_tail = &object->next_input;
  object->user_data = entry;
  tov_store_gp_small_data_size(object, static_cast<uint32_t>(gp_size));

  const tov_target *target = object->target;
  for (tov_section *s = object->sections; s; s = s->next) {
    if (entry->flags & LANG_INPUT_JUST_SYMS) {
      if (target && target->link_symbols_only) target->link_symbols_only(s, &lk_link_info);
    } else if (!(object->flags & TOV_DYNAMIC)) {
      if (target && target->note_already_linked)
        target->note_already_linked(object, s, &lk_link_info);
    }
  }
}

bool load_symbols(stmt_input_file *entry, lang_stmt_chain *place) {
  lkfile_open_input(entry);
  if (!entry->the_tov || (entry->flags & LANG_INPUT_MISSING)) return true;
  tov *object = entry->the_tov;

  const char **candidates = nullptr;
  bool recognised = tov_recognize_format(object, tov_format_archive) ||
                    tov_recognize_format_candidates(object, tov_format_object, &candidates);
  if (!recognised) {
    tov_error error = tov_get_error();
    bool taken = lkemul_unknown_file(entry) != 0;
    bool script = !taken && may_read_as_script(entry, place, error, candidates);
    std::free(candidates);
    if (script) read_as_script(entry, place);
    return true;
  }
  std::free(candidates);

  if (lkemul_known_file(entry)) return true;

  if (object->format == tov_format_object) {
    if (!(entry->flags & LANG_INPUT_RELOAD)) lang_register_input_object(entry);
    if (trace_files || verbose) lk_msg_to_stdout("%I\n", entry);
  } else {
    if (archive_is_unexported(object)) object->no_export = 1;
    if (entry->flags & LANG_INPUT_WHOLE_ARCHIVE) return load_whole_archive(entry);
  }

  if (add_symbols(object)) {
    entry->flags |= LANG_INPUT_LOADED;
  } else {
    lk_msg_to_stderr("%F%B: could not read symbols: %E\n", object);
  }
  return (entry->flags & LANG_INPUT_LOADED) != 0;
}

void lang_open_inputs(lang_stmt_chain *list, int mode) {
  for (lang_stmt_header *s = list->head; s; s = s->next) {
    switch (s->kind) {
      case lang_output_section_kind:
        lang_open_inputs(&reinterpret_cast<stmt_output_section *>(s)->children, mode);
        break;
      case lang_wildcard_kind: {
        auto *w = reinterpret_cast<stmt_wildcard *>(s);
        if (!(mode & LANG_OPEN_RESCAN) && names_plain_file(w->filename))
          lang_find_input_file(w->filename);
        lang_open_inputs(&w->children, mode);
        break;
      }
      case lang_group_kind: {
        auto *g = reinterpret_cast<stmt_group *>(s);
        const void *tail;
        do {
          tail = undefs_tail();
          lang_open_inputs(&g->children, mode | LANG_OPEN_IN_GROUP);
        } while (tail != undefs_tail());
        break;
      }
      case lang_target_kind:
        lang_current_target = reinterpret_cast<stmt_target *>(s)->target;
        break;
      case lang_input_file_kind:
        open_input_file(list, reinterpret_cast<stmt_input_file *>(s), mode);
        break;
      case lang_assignment_kind: {
        lk_expr *e = reinterpret_cast<stmt_assignment *>(s)->exp;
        if (e && e->node_class == xn_store && e->store.defsym) lk_expr_fold_no_dot(e);
        break;
      }
      default:
        break;
    }
  }
  if (lang_current_input_flags & LANG_INPUT_MISSING) lk_msg_to_stderr("%F");
}

void lang_add_unexported_archives(const char *text) {
  std::string all(text ? text : "");
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find_first_of(",:", start);
    if (end == std::string::npos) end = all.size();
    if (end > start) {
      auto *n = static_cast<unexported_name *>(lang_pool_alloc(sizeof(unexported_name)));
      n->name = lang_pool_strdup(all.substr(start, end - start).c_str());
      n->next = unexported_archives;
      unexported_archives = n;
    }
    start = end + 1;
  }
}

void lang_print_input_stmt(FILE *stream, const stmt_input_file *entry) {
  if (!entry) return;
  const tov *object = entry->the_tov;
  const char *local = entry->local_sym_name ? entry->local_sym_name : "";
  if (object && object->archive) {
    std::fprintf(stream, "(%s)", object->archive->filename ? object->archive->filename : "");
    std::fputs(local, stream);
    return;
  }
  std::fputs(local, stream);
  const char *real = object && object->filename ? object->filename : entry->filename;
  if (real && pathname_compare(real, local) != 0) std::fprintf(stream, " (%s)", real);
}

void lang_inputs_reset() {
  loaded_tail = &lang_loaded_chain;
  unexported_archives = nullptr;
  script_input_depth.clear();
}
