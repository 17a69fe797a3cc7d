// Linker plug-ins (see lk/lkplugin.h): loading with the host's library
// loader, the transfer vector, the claim of inputs with their dummy
// descriptors, the symbols a plug-in adds and the resolutions it reads
// back, the symbol notices that tell which definitions real objects use,
// messages, all-symbols-read and clean-up.
//
// A claimed file is replaced in the link by a dummy descriptor of the
// claimed file's target, named "<file> (symbol from plugin)", with one
// empty ".text" section; the plug-in's symbols are installed as its
// symbol table and the in-memory object is then read back as an input, so
// that the target's ordinary add-symbols operation takes them into the
// link.  Dummies carry the plug-in file flag and ids from the library's
// falling range.
//
// A plug-in's messages are printf-style texts of the plug-in's making: they
// are formatted with the host's formatter first and only the finished text
// goes through the linker's message formatter, so that neither the format
// nor its arguments can be read as the linker's own directives (%B, %F,
// %X ...).
#include "lk/lkplugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lk/config.h"
#include "lk/lkfile.h"
#include "lk/lklang.h"
#include "lk/lkmain.h"
#include "lk/messages.h"
#include "support/alloc.h"
#include "tov/arch.h"
#include "tov/elf.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"
#include "tov/tov.h"

stmt_input_file *plugin_insert_point;

namespace {

struct plugin_option {
  plugin_option *next;
  const char *text;
};

struct lk_plugin {
  lk_plugin *next;
  const char *name;                    // as given to -plugin
  void *handle;                        // null for a built-in entry
  lkp_onload_fn builtin_entry;         // tests: the entry without a library
  plugin_option *options;
  plugin_option **options_tail;
  int option_count;
  lkp_claim_file_handler claim_file;
  lkp_all_symbols_read_handler all_symbols_read;
  lkp_cleanup_handler cleanup;
  bool cleanup_done;
};

lk_plugin *plugins_head;
lk_plugin *plugins_tail;
lk_plugin *last_loaded;
lk_plugin *called_plugin;     // set only while its entry or a handler runs
const char *error_plugin;     // the name of the plug-in that failed last
bool no_more_claiming;
const tov_link_callbacks *replaced_callbacks;
tov_link_callbacks plugin_callbacks;
bool notice_all_before;

// Marks a plug-in as being called for the lifetime of the object (a call
// may nest in another's: a fatal message runs the clean-up handlers).
struct calling {
  lk_plugin *previous;
  explicit calling(lk_plugin *p) : previous(called_plugin) { called_plugin = p; }
  ~calling() { called_plugin = previous; }
  calling(const calling &) = delete;
  calling &operator=(const calling &) = delete;
};

// Calls one of the plug-in's functions, marked as being called; an answer
// other than LKP_OK records the plug-in as the one that failed.
template <typename Fn, typename... Args>
int call_plugin(lk_plugin *p, Fn fn, Args... args) {
  int status;
  {
    calling guard(p);
    status = fn(args...);
  }
  if (status != LKP_OK) error_plugin = p->name;
  return status;
}

// Every operation of the transfer vector is for the plug-in being called.
lk_plugin *calling_plugin() {
  if (!called_plugin) LK_INTERNAL_ERROR("lkplugin");
  return called_plugin;
}

lk_plugin *new_plugin(const char *name) {
  auto *p = static_cast<lk_plugin *>(checked_calloc(1, sizeof(lk_plugin)));
  p->name = name;
  p->options_tail = &p->options;
  return p;
}

void append_plugin(lk_plugin *p) {
  if (plugins_tail)
    plugins_tail->next = p;
  else
    plugins_head = p;
  plugins_tail = p;
  last_loaded = p;
}

char *copy_text(const char *text) { return checked_strdup(text ? text : ""); }

// ---------------------------------------------------------------------
// Operations of the transfer vector.

int register_claim_file(lkp_claim_file_handler handler) {
  calling_plugin()->claim_file = handler;
  return LKP_OK;
}

int register_all_symbols_read(lkp_all_symbols_read_handler handler) {
  calling_plugin()->all_symbols_read = handler;
  return LKP_OK;
}

int register_cleanup(lkp_cleanup_handler handler) {
  calling_plugin()->cleanup = handler;
  return LKP_OK;
}

bool is_elf_descriptor(const tov *file) {
  return file && file->target && file->target->flavour == tov_target_elf_flavour &&
         file->private_data;
}

// The section a definition of the dummy lies in: with a comdat key the
// dummy's link-once text section for that key, else its ".text".
tov_section *definition_section(tov *dummy, const char *comdat_key) {
  if (!comdat_key) return tov_section_by_name(dummy, ".text");
  std::string name = std::string(".gnu.linkonce.t.") + comdat_key;
  if (tov_section *s = tov_section_by_name(dummy, name.c_str())) return s;
  char *kept = static_cast<char *>(tov_pool_alloc(dummy, name.size() + 1));
  if (!kept) return nullptr;
  std::memcpy(kept, name.c_str(), name.size() + 1);
  return tov_append_section_with_flags(dummy, kept, 0x22811B);
}

char *pool_copy(tov *file, const std::string &text) {
  char *kept = static_cast<char *>(tov_pool_alloc(file, text.size() + 1));
  if (kept) std::memcpy(kept, text.c_str(), text.size() + 1);
  return kept;
}

// One plug-in symbol as a symbol of the dummy; LKP_OK or LKP_ERROR.
int make_symbol(tov *dummy, const lkp_symbol &in, tov_symbol **out) {
  tov_symbol *sym = dummy->target->new_empty_symbol(dummy);
  if (!sym) return LKP_ERROR;
  std::string name = in.name ? in.name : "";
  if (in.version) name += std::string("@") + in.version;
  sym->name = pool_copy(dummy, name);
  if (!sym->name) return LKP_ERROR;
  sym->owner = dummy;
  sym->value = 0;
  bool elf = is_elf_descriptor(dummy);
  switch (in.kind) {
    case LKP_WEAKDEF:
      sym->flags = TOVSYM_WEAK;
      [[fallthrough]];
    case LKP_DEF:
      sym->flags |= TOVSYM_GLOBAL;
      sym->section = definition_section(dummy, in.comdat_key);
      if (!sym->section) return LKP_ERROR;
      break;
    case LKP_UNDEF:
      sym->flags = 0;
      sym->section = &tov_und_section;
      break;
    case LKP_WEAKUNDEF:
      sym->flags = TOVSYM_WEAK;
      sym->section = &tov_und_section;
      break;
    case LKP_COMMON:
      sym->flags = TOVSYM_GLOBAL;
      sym->section = &tov_com_section;
      sym->value = static_cast<tov_vma>(in.size);
      break;
    default:
      return LKP_ERROR;
  }
  if (elf) {
    if (!is_elf_descriptor(sym->owner))
      lk_msg_to_stderr("%P%F: %s: non-ELF symbol in ELF TOV!\n", sym->name);
    auto *elfsym = reinterpret_cast<tov_elf_symbol *>(sym);
    if (in.kind == LKP_COMMON) {
      elfsym->internal_elf_sym.st_shndx = 0xFFF2;
      elfsym->internal_elf_sym.st_value = 1;
    }
    // Plug-in visibilities in ELF order: default, protected, internal,
    // hidden become 0, 3, 1, 2.
    static const uint8_t elf_visibility[] = {0, 3, 1, 2};
    if (in.visibility < 0 || in.visibility > 3)
      lk_msg_to_stderr("%P%F: unknown ELF symbol visibility: %d!\n", in.visibility);
    elfsym->internal_elf_sym.st_other =
        static_cast<uint8_t>((elfsym->internal_elf_sym.st_other & ~3u) |
                             elf_visibility[in.visibility]);
  }
  *out = sym;
  return LKP_OK;
}

int add_symbols(void *handle, int count, const lkp_symbol *symbols) {
  calling_plugin();
  auto *dummy = static_cast<tov *>(handle);
  if (!dummy || count < 0 || (count > 0 && !symbols)) return LKP_ERROR;
  auto **array = static_cast<tov_symbol **>(
      tov_pool_zalloc_array(dummy, static_cast<size_t>(count) + 1, sizeof(tov_symbol *)));
  if (!array) return LKP_ERROR;
  for (int i = 0; i < count; ++i)
    if (make_symbol(dummy, symbols[i], &array[i]) != LKP_OK) return LKP_ERROR;
  if (!tov_set_output_symbols(dummy, array, static_cast<uint32_t>(count))) return LKP_ERROR;
  return LKP_OK;
}

bool in_forced_undefined_list(const char *name) {
  for (lang_undef_name *u = lang_undefined_names; u; u = u->next)
    if (u->name && std::strcmp(u->name, name) == 0) return true;
  return false;
}

// The resolution of a definition that prevails in this very dummy.
int prevailing_resolution(const tov_link_hash_entry *entry, const lkp_symbol &sym,
                          int exported_prevailing) {
  const int ir_only = LKP_RES_PREVAILING_DEF_IRONLY;
  if (entry->non_ir_ref) return LKP_RES_PREVAILING_DEF;
  if (lk_link_info.relocatable) return exported_prevailing;
  const char *name = entry->root.string;
  if (lk_link_info.executable && !lk_link_info.export_dynamic)
    return in_forced_undefined_list(name) ? exported_prevailing : ir_only;
  if (tov_symbol_hidden_by_version(lang_version_list, name)) return ir_only;
  // The link hash entries hold no ELF visibility of their own: the
  // plug-in's word for the symbol decides, for ELF output as for any.
  bool visible = sym.visibility == LKP_VIS_DEFAULT || sym.visibility == LKP_VIS_PROTECTED;
  return visible ? exported_prevailing : ir_only;
}

int resolution_of(const tov *dummy, lkp_symbol &sym, int exported_prevailing) {
  const char *name = sym.name ? sym.name : "";
  bool reference =
      sym.kind == LKP_UNDEF || sym.kind == LKP_WEAKUNDEF || sym.kind == LKP_COMMON;
  tov_link_hash_entry *entry =
      (sym.kind == LKP_UNDEF || sym.kind == LKP_WEAKUNDEF)
          ? tov_link_hash_lookup_wrapped(const_cast<tov *>(dummy), &lk_link_info, name, false,
                                         false, true)
          : tov_link_hash_lookup(lk_link_info.hash, name, false, false, true);
  if (!entry) return LKP_RES_UNKNOWN;
  tov *owner = nullptr;
  switch (entry->type) {
    case tov_link_hash_undefined:
    case tov_link_hash_undefweak:
      return LKP_RES_UNDEF;
    case tov_link_hash_defined:
    case tov_link_hash_defweak:
      owner = entry->def_section ? entry->def_section->owner : nullptr;
      break;
    case tov_link_hash_common:
      owner = entry->common_info && entry->common_info->section
                  ? entry->common_info->section->owner
                  : nullptr;
      break;
    default:
      lk_msg_to_stderr("%P%F: %s: plugin symbol table corrupt (sym type %d)\n",
                       calling_plugin()->name, static_cast<int>(entry->type));
  }
  if (reference) {
    if (!owner || owner == lk_link_info.output) return LKP_RES_RESOLVED_EXEC;
    if (owner == dummy) return prevailing_resolution(entry, sym, exported_prevailing);
    if (plugin_is_claimed_descriptor(owner)) return LKP_RES_RESOLVED_IR;
    if (owner->flags & TOV_DYNAMIC) return LKP_RES_RESOLVED_DYN;
    return LKP_RES_RESOLVED_EXEC;
  }
  if (!owner || owner == lk_link_info.output) return LKP_RES_PREEMPTED_REG;
  if (owner == dummy) return prevailing_resolution(entry, sym, exported_prevailing);
  if (plugin_is_claimed_descriptor(owner)) return LKP_RES_PREEMPTED_IR;
  return LKP_RES_PREEMPTED_REG;
}

int get_symbols(const void *handle, int count, lkp_symbol *symbols, int exported_prevailing) {
  calling_plugin();
  auto *dummy = static_cast<const tov *>(handle);
  for (int i = 0; i < count; ++i) {
    lkp_symbol &sym = symbols[i];
    sym.resolution = resolution_of(dummy, sym, exported_prevailing);
    if (verbose_level_2)
      lk_msg_to_stdout("%P: %B: symbol `%s' definition: %d, visibility: %d, resolution: %d\n",
                       dummy, sym.name ? sym.name : "", sym.kind, sym.visibility,
                       sym.resolution);
  }
  return LKP_OK;
}

int get_symbols_v1(const void *handle, int count, lkp_symbol *symbols) {
  return get_symbols(handle, count, symbols, LKP_RES_PREVAILING_DEF);
}

int get_symbols_v2(const void *handle, int count, lkp_symbol *symbols) {
  return get_symbols(handle, count, symbols, LKP_RES_PREVAILING_DEF_IRONLY_EXP);
}

int add_input_file(const char *name) {
  calling_plugin();
  if (!name) return LKP_ERROR;
  if (!lang_queue_input_file(copy_text(name), LANG_INPUT_COMMAND_LINE, nullptr))
    return LKP_ERROR;
  return LKP_OK;
}

int add_input_library(const char *name) {
  calling_plugin();
  if (!name) return LKP_ERROR;
  if (!lang_queue_input_file(copy_text(name), LANG_INPUT_SEARCH_LIBRARY, nullptr))
    return LKP_ERROR;
  return LKP_OK;
}

int set_extra_library_path(const char *path) {
  calling_plugin();
  if (!path) return LKP_ERROR;
  lkfile_add_library_dir(copy_text(path), 0);
  return LKP_OK;
}

int get_input_file(const void *, lkp_input_file *) {
  calling_plugin();
  return LKP_ERROR;
}

int release_input_file(const void *) {
  calling_plugin();
  return LKP_ERROR;
}

}  // namespace

// The message text as the host's formatter makes it from the plug-in's
// format and arguments; exposed for the unit tests.
std::string plugin_format_text(const char *format, va_list args) {
  if (!format) return std::string();
  va_list count_args;
  va_copy(count_args, args);
  int length = std::vsnprintf(nullptr, 0, format, count_args);
  va_end(count_args);
  if (length < 0) return std::string(format);
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

namespace {

// Writes a finished text through the linker's formatter, counted as a
// warning or not.
void print_text(FILE *stream, bool is_warning, const char *format, ...) {
  va_list args;
  va_start(args, format);
  lk_vformat_message(stream, format, args, is_warning);
  va_end(args);
}

int message(int level, const char *format, ...) {
  calling_plugin();
  va_list args;
  va_start(args, format);
  std::string text = plugin_format_text(format, args);
  va_end(args);
  switch (level) {
    case LKP_LEVEL_INFO:
      print_text(stdout, false, "%s\n", text.c_str());
      break;
    case LKP_LEVEL_WARNING:
      print_text(stdout, true, "%s\n", text.c_str());
      break;
    case LKP_LEVEL_FATAL:
      lk_msg_to_stderr("%P%F: %s\n", text.c_str());
      break;
    default:
      lk_msg_to_stderr("%P%X: %s\n", text.c_str());
      break;
  }
  return LKP_OK;
}

// ---------------------------------------------------------------------
// The symbol notices while plug-ins are active.

bool plugin_notice(tov_link_info *info, tov_link_hash_entry *entry, tov *file,
                   tov_section *section, uint32_t value, unsigned flags, const char *string) {
  if (entry) {
    if (plugin_is_claimed_descriptor(file)) return true;
    if (tov_is_ind_section(section) || (flags & TOVSYM_INDIRECT)) {
      if (entry->type != tov_link_hash_new) entry->non_ir_ref = 1;
      if (string) {
        if (tov_link_hash_entry *wrapped =
                tov_link_hash_lookup_wrapped(file, info, string, false, false, false))
          wrapped->non_ir_ref = 1;
      }
    } else if (!(flags & (TOVSYM_CONSTRUCTOR | TOVSYM_WARNING))) {
      if (tov_is_und_section(section)) {
        // A reference only marks the entry: the definition it reaches, a
        // claimed file's included, stays and so prevails.
        entry->non_ir_ref = 1;
      } else {
        // A real definition: one that only a claimed file made gives way,
        // so that the real object's definition can take its place.
        tov *definer = nullptr;
        if (entry->type == tov_link_hash_defined || entry->type == tov_link_hash_defweak)
          definer = entry->def_section ? entry->def_section->owner : nullptr;
        else if (entry->type == tov_link_hash_common)
          definer = entry->common_info && entry->common_info->section
                        ? entry->common_info->section->owner
                        : nullptr;
        if (definer && plugin_is_claimed_descriptor(definer)) {
          entry->type = tov_link_hash_undefweak;
          entry->undef_file = definer;
        }
      }
    }
  }
  bool forward = !entry || notice_all_before ||
                 (info->notice_set && entry->root.string &&
                  tov_hash_lookup(info->notice_set, entry->root.string, false, false));
  if (forward && replaced_callbacks && replaced_callbacks->notice)
    return replaced_callbacks->notice(info, entry, file, section, value, flags, string);
  return true;
}

// ---------------------------------------------------------------------
// Dummy descriptors of claimed files.

tov *make_dummy_input(const char *filename, tov *templ) {
  tov_reserved_id_requests = 1;
  std::string name = std::string(filename ? filename : "") + " (symbol from plugin)";
  tov *dummy = tov_create_empty(checked_strdup(name.c_str()), templ);
  tov_reserved_id_requests = 0;
  bool ok = dummy != nullptr;
  if (ok) {
    dummy->flags |= TOV_LINKER_CREATED | TOV_PLUGIN;
    tov_store_arch_info(dummy, tov_arch_info_of(templ));
    tov_store_gp_small_data_size(dummy, tov_gp_small_data_size(templ));
    ok = tov_switch_to_memory_write(dummy);
  }
  if (ok && dummy->target->copy_private_file_data)
    ok = dummy->target->copy_private_file_data(templ, dummy);
  if (ok) ok = tov_append_section_with_flags(dummy, ".text", 0x20811B) != nullptr;
  if (!ok) lk_msg_to_stderr("could not create dummy IR tov: %F%E\n");
  return dummy;
}

void unload(lk_plugin *p) {
  if (p->handle) dlclose(p->handle);
  p->handle = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------
// The linker's side.

int plugin_load(const char *name) {
  lang_record_call("plugin_load", name);
  lk_plugin *p = new_plugin(name);
  // The user names the library to load: opening it is the option's job.
  p->handle = dlopen(name, RTLD_NOW);
  if (!p->handle) {
    error_plugin = name;
    std::free(p);
    return -1;
  }
  append_plugin(p);
  return 0;
}

int plugin_add_builtin(const char *name, lkp_onload_fn entry) {
  lk_plugin *p = new_plugin(name);
  p->builtin_entry = entry;
  append_plugin(p);
  return 0;
}

int plugin_add_option(const char *text) {
  if (!last_loaded) {
    error_plugin = "<no plugin>";
    return -1;
  }
  lang_record_call("plugin_add_option", text);
  auto *option = static_cast<plugin_option *>(checked_calloc(1, sizeof(plugin_option)));
  option->text = text;
  *last_loaded->options_tail = option;
  last_loaded->options_tail = &option->next;
  ++last_loaded->option_count;
  return 0;
}

const char *plugin_error_name(void) { return error_plugin ? error_plugin : "<no plugin>"; }

int plugin_active(void) { return plugins_head != nullptr; }

bool plugin_claiming(void) { return plugins_head && !no_more_claiming; }

int plugin_run_onload_entries(void) {
  if (!plugins_head) return 0;
  int most_options = 0;
  for (lk_plugin *p = plugins_head; p; p = p->next)
    if (p->option_count > most_options) most_options = p->option_count;

  // 16 fixed entries, the options of the plug-in being started, the end.
  std::vector<lkp_tv> tv(17 + static_cast<size_t>(most_options));
  size_t n = 0;
  auto put_int = [&](int tag, int value) {
    tv[n].tag = tag;
    tv[n++].tv_u.val = value;
  };
  auto put_string = [&](int tag, const char *value) {
    tv[n].tag = tag;
    tv[n++].tv_u.string = value;
  };
  tv[n].tag = LKP_TAG_MESSAGE;
  tv[n++].tv_u.message = message;
  put_int(LKP_TAG_API_VERSION, 1);
  put_int(LKP_TAG_LINKER_VERSION, 223);
  int kind = lk_link_info.relocatable ? LKP_OUTPUT_RELOCATABLE
             : lk_link_info.pie       ? LKP_OUTPUT_PIE
             : lk_link_info.shared    ? LKP_OUTPUT_SHARED
                                      : LKP_OUTPUT_EXECUTABLE;
  put_int(LKP_TAG_OUTPUT_KIND, kind);
  put_string(LKP_TAG_OUTPUT_NAME, lk_output_filename);
  tv[n].tag = LKP_TAG_REGISTER_CLAIM_FILE;
  tv[n++].tv_u.register_claim_file = register_claim_file;
  tv[n].tag = LKP_TAG_REGISTER_ALL_SYMBOLS_READ;
  tv[n++].tv_u.register_all_symbols_read = register_all_symbols_read;
  tv[n].tag = LKP_TAG_REGISTER_CLEANUP;
  tv[n++].tv_u.register_cleanup = register_cleanup;
  tv[n].tag = LKP_TAG_ADD_SYMBOLS;
  tv[n++].tv_u.add_symbols = add_symbols;
  tv[n].tag = LKP_TAG_GET_INPUT_FILE;
  tv[n++].tv_u.get_input_file = get_input_file;
  tv[n].tag = LKP_TAG_RELEASE_INPUT_FILE;
  tv[n++].tv_u.release_input_file = release_input_file;
  tv[n].tag = LKP_TAG_GET_SYMBOLS;
  tv[n++].tv_u.get_symbols = get_symbols_v1;
  tv[n].tag = LKP_TAG_GET_SYMBOLS_V2;
  tv[n++].tv_u.get_symbols = get_symbols_v2;
  tv[n].tag = LKP_TAG_ADD_INPUT_FILE;
  tv[n++].tv_u.add_input_file = add_input_file;
  tv[n].tag = LKP_TAG_ADD_INPUT_LIBRARY;
  tv[n++].tv_u.add_input_library = add_input_library;
  tv[n].tag = LKP_TAG_SET_EXTRA_LIBRARY_PATH;
  tv[n++].tv_u.set_extra_library_path = set_extra_library_path;
  const size_t fixed = n;

  for (lk_plugin *p = plugins_head; p; p = p->next) {
    lkp_onload_fn entry = p->builtin_entry;
    if (!entry && p->handle) {
      void *found = dlsym(p->handle, "onload");
      if (!found) found = dlsym(p->handle, "_onload");
      entry = reinterpret_cast<lkp_onload_fn>(found);
    }
    if (!entry) {
      error_plugin = p->name;
      return -1;
    }
    size_t at = fixed;
    for (plugin_option *o = p->options; o; o = o->next) {
      tv[at].tag = LKP_TAG_OPTION;
      tv[at++].tv_u.string = o->text;
    }
    tv[at].tag = LKP_TAG_END;
    tv[at].tv_u.val = 0;
    if (call_plugin(p, entry, tv.data()) != LKP_OK) return -1;
  }

  // From here every symbol event of the link passes the plug-in code first.
  replaced_callbacks = lk_link_info.callbacks;
  if (replaced_callbacks) plugin_callbacks = *replaced_callbacks;
  plugin_callbacks.notice = plugin_notice;
  lk_link_info.callbacks = &plugin_callbacks;
  notice_all_before = lk_link_info.notice_all;
  lk_link_info.notice_all = 1;
  return 0;
}

void plugin_claim_file(lkp_input_file *file, stmt_input_file *statement) {
  tov *original = statement->the_tov;
  tov *dummy = make_dummy_input(original ? original->filename : file->name, original);
  file->handle = dummy;
  int claimed = 0;
  if (!no_more_claiming) {
    for (lk_plugin *p = plugins_head; p && !claimed; p = p->next) {
      if (!p->claim_file) continue;
      call_plugin(p, p->claim_file, file, &claimed);
    }
    if (error_plugin)
      lk_msg_to_stderr("%P%F: %s: plugin reported error claiming file\n", plugin_error_name());
  }
  if (file->fd >= 0) close(file->fd);
  file->fd = -1;

  if (!claimed) {
    tov_close_no_write(dummy);
    statement->flags &= ~uint16_t(LANG_INPUT_CLAIMED);
    return;
  }
  // A member of a thin archive is a file of its own (no containing
  // archive) but still belongs to the archive's member cache: only a
  // descriptor that belongs to no archive is closed here.
  bool archive_member = original && (original->archive || original->member_data);
  if (original && !archive_member) tov_close_file(original);
  statement->flags |= LANG_INPUT_CLAIMED;
  statement->the_tov = dummy;
  if (!tov_reopen_memory_read(dummy))
    lk_msg_to_stderr("could not create dummy IR tov: %F%E\n");
  // Reading the object back keeps only the in-memory mark; the dummy stays
  // a linker-made file of the plug-in.
  dummy->flags |= TOV_LINKER_CREATED | TOV_PLUGIN;
}

int plugin_all_symbols_read(void) {
  no_more_claiming = true;
  for (lk_plugin *p = plugins_head; p; p = p->next) {
    if (p->all_symbols_read) call_plugin(p, p->all_symbols_read);
  }
  return error_plugin ? -1 : 0;
}

// Only a clean-up handler's own failure is reported: an error recorded
// earlier (a library that did not load, a failed claim) has had its message.
void plugin_cleanup(void) {
  bool failed = false;
  for (lk_plugin *p = plugins_head; p; p = p->next) {
    if (!p->cleanup || p->cleanup_done) continue;
    p->cleanup_done = true;
    if (call_plugin(p, p->cleanup) != LKP_OK) failed = true;
    unload(p);
  }
  if (failed)
    lk_msg_to_stdout("%P: %s: error in plugin cleanup (ignored)\n", plugin_error_name());
}

bool plugin_reload_candidate(tov *file) {
  return file && (file->flags & TOV_DYNAMIC) && is_elf_descriptor(file) &&
         (tov_elf_data(file)->dyn_lib_class & 1) != 0;
}

bool plugin_is_claimed_descriptor(const tov *file) {
  return file && (file->flags & TOV_PLUGIN) != 0;
}

bool plugin_input_is_claimed(const stmt_input_file *statement) {
  return statement && (statement->flags & LANG_INPUT_CLAIMED) != 0;
}

void plugin_reset(void) {
  for (lk_plugin *p = plugins_head; p;) {
    lk_plugin *next = p->next;
    unload(p);
    for (plugin_option *o = p->options; o;) {
      plugin_option *next_option = o->next;
      std::free(o);
      o = next_option;
    }
    std::free(p);
    p = next;
  }
  plugins_head = plugins_tail = last_loaded = nullptr;
  called_plugin = nullptr;
  error_plugin = nullptr;
  no_more_claiming = false;
  if (replaced_callbacks && lk_link_info.callbacks == &plugin_callbacks) {
    lk_link_info.callbacks = replaced_callbacks;
    lk_link_info.notice_all = notice_all_before;
  }
  replaced_callbacks = nullptr;
  notice_all_before = false;
  plugin_insert_point = nullptr;
}
