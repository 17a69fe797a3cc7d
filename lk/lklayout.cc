// The layout process (see lk/lklayout.h): one fixed sequence of steps from
// the statement tree to an output whose sections have addresses and sizes.
//
// lang_run_layout reads as that sequence, one call per step with a short
// comment; the steps that need more than a few lines live below it, in
// the order they run.  The steps that belong to other modules (placement,
// sizing, assignments, constructor sets, the emulation's hooks) are called
// through their own interfaces.
#include "lk/lklayout.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lk/config.h"
#include "lk/device.h"
#include "lk/eelf32vemo.h"
#include "lk/vemo_dinit.h"
#include "lk/emul.h"
#include "lk/lkassign.h"
#include "lk/lkctor.h"
#include "lk/lkinputs.h"
#include "lk/lkmain.h"
#include "lk/lkplace.h"
#include "lk/lkplugin.h"
#include "lk/lksize.h"
#include "lk/messages.h"
#include "support/alloc.h"
#include "tov/arch.h"
#include "tov/compress.h"
#include "tov/linker.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "tov/tov.h"

stmt_input_file *lang_startup_input;
stmt_output_section *lang_common_output_stmt;
lang_undef_name lang_dinit_entry_record;

namespace {

// Set once the heading of the common-symbol lines is in the map file.
bool common_map_header_printed;
// The entry record handed to garbage collection as its roots: the entry
// name in front of the forced-undefined names.
lang_undef_name gc_entry_record;

void finalise_dynamic_list();
void create_output_file();
void declare_forced_undefined();
void open_inputs_with_plugins();
void set_gc_roots();
void enable_serial_memory_dinit();
void check_input_architectures();
void build_exports_version();
void unexclude_for_relocatable();
void collect_garbage();
void merge_sections_and_text_flag();
void carry_out_insert_statements();

}  // namespace

void lang_run_layout() {
  finalise_dynamic_list();                            // 1
  create_output_file();                               // 2
  lang_update_octets_shift();                         // 3
  lkemul_make_output_statements();                    // 4
  declare_forced_undefined();                         // 5
  if (!tov_once_table_init())                         // 6
    lk_msg_to_stderr("%P%F: Failed to create hash table\n");
  lang_current_target = default_output_target;        // 7
  lang_open_inputs(&lang_stmt_root, LANG_OPEN_NORMAL);
  open_inputs_with_plugins();                         // 8
  // From here every input is loaded.
  set_gc_roots();                                     // 9
  enable_serial_memory_dinit();                       // 10
  lang_dinit_entry_record = {lang_undefined_names, lang_entry_symbol};  // 11
  vemo_entry_symbol_name = lang_entry_symbol;
  lkemul_inputs_opened();                             // 12
  tov_once_table_release();                           // 13
  check_input_architectures();                        // 14
  if (lk_cmdline_state.version_exports_section) build_exports_version();  // 15
  lk_build_constructor_sets();                        // 16
  lang_run_assignments(lang_mark_phase);              // 17
  lk_expr_state_data.phase = lang_first_phase;
  lang_keep_marked_sections(lang_stmt_root.head);     // 18
  if (lk_link_info.relocatable) unexclude_for_relocatable();  // 19
  if (lk_link_info.gc_sections) collect_garbage();    // 20
  lang_define_commons();                              // 21
  vemo_create_data_init_template();                   // 22
  if (vemo_fill_enabled) vemo_create_specific_fill_sections();
  lang_apply_sort_section(lang_stmt_root.head);       // 23
  ++lang_stmt_iteration;                              // 24
  // The mapping's copies of the section lists serve the orphans' walk.
  lang_hold_section_heads();
  lang_map_inputs_to_outputs(lang_stmt_root.head, nullptr);
  carry_out_insert_statements();                      // 25
  lang_place_orphans();                               // 26
  lang_forget_section_heads();
  // From here every input section has its output section (or the
  // emulation's allocator holds it).
  if (!lk_link_info.relocatable) merge_sections_and_text_flag();  // 27
  lkemul_prepare_allocation();                        // 28
  lang_record_phdrs();                                // 29
  // Regions are checked unless relaxation is on.
  int check_regions = lk_cmdline_state.relax != 0;
  lang_size_all_sections(nullptr, check_regions);     // 30
  lkemul_sections_placed();                           // 31
  lang_reset_regions_and_sizes();                     // 32
  lang_size_all_sections(nullptr, check_regions);
  // From here addresses are fixed, up to the emulation's last re-sizing.
  if (!lk_link_info.relocatable) lang_define_section_boundary_symbols();  // 33
  lang_run_assignments(lang_final_phase);             // 34
  lkemul_layout_finished();                           // 35
  if (lk_cmdline_state.check_section_addresses) lang_check_section_addresses();  // 36
  lang_set_start_address();                           // 37
}

namespace {

// 1. The dynamic list's literal patterns go into their table once.
void finalise_dynamic_list() {
  if (lk_link_info.dynamic_list && lang_dynamic_list_head)
    lang_finalize_version_patterns(&lang_dynamic_list_head->head);
}

// 2. TARGET statements set the current target as the walk meets them; the
// OUTPUT statement creates the output.
void create_output_file() {
  lang_current_target = default_output_target;
  lang_walk_all_stmts(lang_create_output_file);
}

// 5. EXTERN and -u names, newest first.
void declare_forced_undefined() {
  for (lang_undef_name *u = lang_undefined_names; u; u = u->next)
    lang_declare_undefined(u->name);
}

// 8. Plug-ins may add inputs once all symbols are read.  What they add is
// opened, taken off the end of the statement list, the input chain and the
// loaded chain, and spliced in where the claimed files stood, so that the
// link sees the plug-ins' objects in the place of the files they replace;
// then the archives are searched again for what the new objects need.

// The address of the last link field of a chain linked through `link`.
template <typename T>
T **chain_tail(T **head, T *T::*link) {
  T **tail = head;
  while (*tail) tail = &((*tail)->*link);
  return tail;
}

// Splices the chain first..*last_link in at `where`.
template <typename T>
void splice_at(T **where, T *first, T **last_link) {
  *last_link = *where;
  *where = first;
}

// Where the plug-ins' files go: the first claimed input (the last real
// object before it when it was claimed from an archive), else after the
// last real object.  Real objects are loaded files that are not archive
// members; before any of them, the head of the input chain.
stmt_input_file *plugin_files_insert_point() {
  stmt_input_file *last_real = lang_input_chain;
  for (stmt_input_file *f = lang_loaded_chain; f; f = f->next_loaded) {
    if (f->flags & LANG_INPUT_CLAIMED)
      return (f->flags & LANG_INPUT_CLAIM_ARCHIVE) ? last_real : f;
    if (f->the_tov && !f->the_tov->archive) last_real = f;
  }
  return last_real;
}

void open_inputs_with_plugins() {
  if (!plugin_active()) return;
  lang_stmt_chain *list = lang_current_chain;
  lang_stmt_header *list_head = list->head;
  lang_stmt_header **list_tail = list->tail;
  stmt_input_file *loaded_head = lang_loaded_chain;
  stmt_input_file **loaded_tail = chain_tail(&lang_loaded_chain, &stmt_input_file::next_loaded);
  stmt_input_file *input_head = lang_input_chain;
  stmt_input_file **input_tail = chain_tail(&lang_input_chain, &stmt_input_file::next_real);

  if (plugin_all_symbols_read() != 0)
    lk_msg_to_stderr("%P%F: %s: plugin reported error after all symbols read\n",
                     plugin_error_name());
  lk_link_info.loading_plugin_outputs = 1;
  lang_stmt_chain added = {*list_tail, list->tail};
  if (added.head) {
    lang_open_inputs(&added, LANG_OPEN_NORMAL);
    list->tail = added.tail;
  }

  // Take the additions off each list; each must still start where it did.
  if (list->head != list_head || lang_loaded_chain != loaded_head ||
      (input_head && lang_input_chain != input_head))
    LK_INTERNAL_ERROR("lklayout");
  lang_stmt_header *added_stmts = *list_tail;
  lang_stmt_header **added_stmts_tail = list->tail;
  *list_tail = nullptr;
  list->tail = list_tail;
  stmt_input_file *added_loaded = *loaded_tail;
  stmt_input_file **added_loaded_tail =
      added_loaded ? chain_tail(&added_loaded, &stmt_input_file::next_loaded) : nullptr;
  *loaded_tail = nullptr;
  stmt_input_file *added_inputs = *input_tail;
  stmt_input_file **added_inputs_tail =
      added_inputs ? chain_tail(&added_inputs, &stmt_input_file::next_real) : nullptr;
  *input_tail = nullptr;

  stmt_input_file *point = nullptr;
  if (added_stmts) {
    point = plugin_files_insert_point();
    if (!point) LK_INTERNAL_ERROR("lklayout");
    // The statements go right after the point (the list's tail moves
    // when the point ended it).
    if (list->tail == &point->header.next) list->tail = added_stmts_tail;
    *added_stmts_tail = point->header.next;
    point->header.next = added_stmts;
    if (added_inputs) splice_at(&point->next_real, added_inputs, added_inputs_tail);
    if (added_loaded)
      splice_at(point->filename ? &point->next_loaded : &lang_loaded_chain, added_loaded,
                added_loaded_tail);
  }
  // Whatever is linked in from here goes to the chains' real ends.
  lang_refind_loaded_tail();
  lang_refind_input_chain_tail();
  if (added_stmts) {
    plugin_insert_point = point;
    lang_open_inputs(&lang_stmt_root, LANG_OPEN_RESCAN);
  }
}

// 9. Garbage collection keeps what the entry symbol, or else the forced
// undefined names, reach.
void set_gc_roots() {
  if (lang_entry_symbol) {
    gc_entry_record = {lang_undefined_names, lang_entry_symbol};
    lk_link_info.gc_roots = &gc_entry_record;
  } else {
    lk_link_info.gc_roots = lang_undefined_names;
  }
}

// 10. A device with serial memory keeps code and the template there unless
// the user chose otherwise.
void enable_serial_memory_dinit() {
  if (vemo_device_has_serial_mem(vemo_selected_device) && !vemo_code_in_dinit_given)
    vemo_code_in_dinit = 1;
  if (vemo_device_has_serial_mem(vemo_selected_device) && !vemo_dinit_in_serial_mem_given)
    vemo_dinit_in_serial_mem = 1;
}

// The library's messages are dropped while a private-data merge runs with
// --no-warn-mismatch.
void lang_silent_error_handler(const char *, ...) {}

// 14. Every input against the output: architecture, relocatable formats,
// and the merge of the target's private data.
void check_input_architectures() {
  tov *output = lang_output_tov;
  if (!output) return;
  const tov_target *out_target = output->target;
  for (stmt_input_file *f = lang_loaded_chain; f; f = f->next_loaded) {
    tov *input = f->the_tov;
    if (!input || (f->flags & LANG_INPUT_CLAIMED)) continue;
    const tov_arch_info *compatible =
        tov_arch_compatible_pair(input, output, lk_cmdline_state.accept_unknown_input_arch);
    if ((lk_link_info.relocatable || lk_link_info.emit_relocs) &&
        (input->flags & TOV_HAS_RELOC) &&
        (!compatible || input->target->flavour != out_target->flavour))
      lk_msg_to_stderr(
          "%P%F: Relocatable linking with relocations from format %s (%B) to format %s "
          "(%B) is not supported\n",
          input->target->name, input, out_target->name, output);
    if (!compatible) {
      if (lk_cmdline_state.warn_mismatch)
        lk_msg_to_stderr("%P%X: %s architecture of input file `%B' is incompatible with %s "
                         "output\n",
                         tov_arch_printable_name_of(input), input,
                         tov_arch_printable_name_of(output));
      continue;
    }
    if (input->section_count == 0 || !out_target->merge_private_file_data) continue;
    if (!lk_cmdline_state.warn_mismatch) {
      tov_error_handler_fn previous = tov_install_error_handler(lang_silent_error_handler);
      out_target->merge_private_file_data(input, output);
      tov_install_error_handler(previous);
    } else if (!out_target->merge_private_file_data(input, output)) {
      lk_msg_to_stderr("%P%X: failed to merge target specific data of file %B\n", input);
    }
  }
}

// 15. --version-exports-section: the NUL-terminated names in every input's
// ".exports" section become the global patterns of one version node; every
// other symbol is local.  A section without contents holds no names, and
// the empty strings between names are no names either: a section of zeros
// (which a small input can declare as large as the address space) makes no
// pattern at all instead of one per byte.
void build_exports_version() {
  lang_version_pattern *globals = nullptr;
  for (stmt_input_file *f = lang_loaded_chain; f; f = f->next_loaded) {
    tov *input = f->the_tov;
    if (!input) continue;
    tov_section *exports = tov_section_by_name(input, ".exports");
    if (!exports) continue;
    // The section leaves the output whatever it holds.
    exports->flags |= SEC_EXCLUDE | SEC_KEEP;
    if (!(exports->flags & SEC_HAS_CONTENTS)) continue;
    // The patterns keep pointing into this memory for the rest of the run;
    // one byte more ends a last name that has no NUL of its own.
    size_t size = tov_section_read_bound(input, exports);
    char *text = static_cast<char *>(checked_malloc(size + 1));
    uint8_t *contents = reinterpret_cast<uint8_t *>(text);
    if (!tov_get_full_section_contents(input, exports, &contents)) {
      lk_msg_to_stderr("%X%P: unable to read .exports section contents\n");
      std::free(text);
      continue;
    }
    text[size] = '\0';
    for (size_t at = 0; at < size; ++at) {
      if (text[at] == '\0') continue;
      globals = lang_new_version_pattern(globals, text + at, nullptr, 0);
      at += std::strlen(text + at);  // onto the name's NUL
    }
  }
  lang_version_pattern *locals = lang_new_version_pattern(nullptr, "*", nullptr, 0);
  lang_version_node *node = lang_new_version_node(globals, locals);
  lang_register_version(lk_cmdline_state.version_exports_section, node, nullptr);
}

// 19. A relocatable output keeps every section but debugging ones that
// inputs marked excluded.
void unexclude_for_relocatable() {
  for (stmt_input_file *f = lang_loaded_chain; f; f = f->next_loaded) {
    if (!f->the_tov || (f->flags & LANG_INPUT_CLAIMED)) continue;
    for (tov_section *s = f->the_tov->sections; s; s = s->next)
      if (!(s->flags & SEC_DEBUGGING)) s->flags &= ~uint32_t(SEC_EXCLUDE);
  }
}

// 20.
void collect_garbage() {
  tov *output = lang_output_tov;
  if (output && output->target->gc_sections) output->target->gc_sections(output, &lk_link_info);
}

// 27. Mergeable sections are merged; ".text" is read-only as -N decides.
void merge_sections_and_text_flag() {
  tov *output = lang_output_tov;
  if (!output) return;
  if (output->target->merge_sections) output->target->merge_sections(output, &lk_link_info);
  if (tov_section *text = tov_section_by_name(output, ".text")) {
    if (lk_config.text_read_only)
      text->flags |= SEC_READONLY;
    else
      text->flags &= ~uint32_t(SEC_READONLY);
  }
}

}  // namespace

// ---------------------------------------------------------------------
// INSERT AFTER / INSERT BEFORE
//
// An augmenting script (a -T script that holds INSERT) is read before the
// default script, so its statements stand between "*ABS*" and the default
// script's.  Each INSERT moves the statements before it, with their output
// statements and output sections, to the place the INSERT names.  While
// the walk collects them, the output statements' constraints are turned
// negative (c becomes -2 - c, which undoes itself) so that looking up the
// INSERT's target by name cannot find one of them.

namespace {

int flipped(int constraint) { return -2 - constraint; }

void flip_constraints(stmt_output_section *first, stmt_output_section *last) {
  for (stmt_output_section *os = first; os; os = os->next) {
    os->constraint = flipped(os->constraint);
    if (os == last) break;
  }
}

bool owned_by_output(const stmt_output_section *os) {
  return os->os_section && os->os_section->owner == lang_output_tov;
}

void unlink_section(tov *output, tov_section *s) {
  if (s->prev)
    s->prev->next = s->next;
  else
    output->sections = s->next;
  if (s->next)
    s->next->prev = s->prev;
  else
    output->section_last = s->prev;
}

void link_section_after(tov *output, tov_section *after, tov_section *s) {
  s->prev = after;
  s->next = after->next;
  if (after->next)
    after->next->prev = s;
  else
    output->section_last = s;
  after->next = s;
}

// Moves the output sections of the run [first, last] behind the target's
// output section (or that of the nearest statement before it that has one)
// in the output's section list, in the run's order.  Each section of the
// run moves on its own: a section that some other statement made between
// two of them (ADDR of a section not yet mapped makes one early) keeps its
// place, and the target's section may well be one of those.
void move_run_sections(stmt_output_section *first, stmt_output_section *last,
                       stmt_output_section *target) {
  tov *output = lang_output_tov;
  if (!output) return;
  std::vector<tov_section *> moved;
  for (stmt_output_section *os = first; os; os = os->next) {
    if (owned_by_output(os)) moved.push_back(os->os_section);
    if (os == last) break;
  }
  tov_section *after = nullptr;
  for (stmt_output_section *os = target; os && !after; os = os->prev)
    if (owned_by_output(os)) after = os->os_section;
  if (moved.empty() || !after) return;
  if (std::find(moved.begin(), moved.end(), after) != moved.end()) return;
  for (tov_section *s : moved) {
    unlink_section(output, s);
    link_section_after(output, after, s);
    after = s;
  }
}

// Moves the run [first, last] behind `target` in the list of output
// statements.
void move_run_statements(stmt_output_section *first, stmt_output_section *last,
                         stmt_output_section *target) {
  first->prev->next = last->next;  // "*ABS*" always comes before the run
  if (last->next) last->next->prev = first->prev;
  last->next = target->next;
  if (target->next) target->next->prev = last;
  target->next = first;
  first->prev = target;
  lang_refind_last_output_stmt();
}

void carry_out_insert_statements() {
  lang_stmt_header **start = &lang_abs_output_stmt->header.next;
  stmt_output_section *first = nullptr, *last = nullptr;
  for (lang_stmt_header **s = start; *s;) {
    if ((*s)->kind == lang_output_section_kind) {
      auto *os = reinterpret_cast<stmt_output_section *>(*s);
      if (!first) {
        first = os;
      } else if (os->prev != last) {
        LK_INTERNAL_ERROR("lklayout");
      }
      last = os;
      os->constraint = flipped(os->constraint);
      s = &(*s)->next;
      continue;
    }
    if ((*s)->kind != lang_insert_kind) {
      s = &(*s)->next;
      continue;
    }
    auto *insert = reinterpret_cast<stmt_insert *>(*s);
    stmt_output_section *target = lang_get_output_section_stmt(insert->where, 0, 0);
    if (target && insert->is_before) {
      do target = target->prev;
      while (target && target->constraint < 0);
    }
    if (!target) lk_msg_to_stderr("%F%P: %s not found for insert\n", insert->where);
    if (first) {
      move_run_statements(first, last, target);
      flip_constraints(first, last);
      move_run_sections(first, last, target);
    }
    // Everything from after "*ABS*" up to the INSERT goes to the target's
    // insertion point; the INSERT itself has done its work and is dropped.
    lang_stmt_header *moved = *start;
    *start = insert->header.next;
    if (lang_stmt_root.tail == &insert->header.next) lang_stmt_root.tail = start;
    if (moved != &insert->header) {
      lang_stmt_header *moved_last = moved;
      while (moved_last->next != &insert->header) moved_last = moved_last->next;
      lang_stmt_header **where = lang_find_insert_point(target);
      moved_last->next = *where;
      if (lang_stmt_root.tail == where) lang_stmt_root.tail = &moved_last->next;
      *where = moved;
    }
    insert->header.next = nullptr;
    first = last = nullptr;
    s = start;
  }
  if (first) flip_constraints(first, last);
}

}  // namespace

// ---------------------------------------------------------------------
// Common symbols

namespace {

// The common-symbol line of the map: name (on a line of its own when it
// is longer than 18 characters) padded to column 20, the size in hex
// padded to 16 digits' room, the defining file.
void map_common_line(const char *name, uint32_t size, tov *file) {
  FILE *map = lk_config.map_file;
  if (!common_map_header_printed) {
    common_map_header_printed = true;
    std::fputs("\nAllocating common symbols\n", map);
    std::fputs("Common symbol       size              file\n\n", map);
  }
  char *demangled = lk_msg_demangle_symbol(name);
  const char *shown = demangled ? demangled : name;
  std::fputs(shown, map);
  size_t column = std::strlen(shown);
  if (column > 18) {
    std::fputc('\n', map);
    column = 0;
  }
  std::fprintf(map, "%*s", static_cast<int>(20 - column), "");
  char digits[16];
  int length = std::snprintf(digits, sizeof digits, "%x", size);
  std::fprintf(map, "0x%s%*s", digits, 16 - length, "");
  lk_msg_to_map("%B\n", file);
  std::free(demangled);
}

bool define_one_common_walk(tov_link_hash_entry *entry, void *data) {
  return lang_define_one_common(entry, *static_cast<uint32_t *>(data));
}

}  // namespace

bool lang_define_one_common(tov_link_hash_entry *entry, uint32_t power) {
  if (entry->type != tov_link_hash_common) return true;
  uint32_t own_power = entry->common_info ? entry->common_info->alignment_power : 0;
  if (power != kLangAnyAlignment || lk_config.sort_common == 1) {
    if (lk_config.sort_common == 2 && own_power < power) return true;
    if (lk_config.sort_common == 1 && own_power > power) return true;
  }
  // Defining the symbol turns the entry's common data into a definition:
  // what the map line shows is taken first.
  uint32_t size = entry->common_size;
  tov *file = entry->common_info && entry->common_info->section
                  ? entry->common_info->section->owner
                  : nullptr;
  tov *output = lang_output_tov;
  if (!output || !output->target->define_common_symbol ||
      !output->target->define_common_symbol(output, &lk_link_info, entry))
    lk_msg_to_stderr("%P%F: Could not define common symbol `%T': %E\n", entry->root.string);
  if (lk_config.map_file) map_common_line(entry->root.string, size, file);
  return true;
}

void lang_define_commons() {
  if (lk_cmdline_state.inhibit_common_definition) return;
  if (lk_link_info.relocatable && !lk_cmdline_state.force_common_definition) return;
  if (!lk_link_info.hash) return;
  // Without a common entry every pass would find nothing to define.
  if (lk_link_info.hash->commons_made == 0) return;
  std::vector<uint32_t> passes;
  switch (lk_config.sort_common) {
    case 2: passes = {4, 3, 2, 1, 0}; break;           // descending alignment
    case 1: passes = {0, 1, 2, 3, 4, kLangAnyAlignment}; break;  // ascending
    default: passes = {kLangAnyAlignment}; break;
  }
  for (uint32_t power : passes)
    tov_link_hash_walk(lk_link_info.hash, define_one_common_walk, &power);
}

// ---------------------------------------------------------------------
// Orphans

namespace {

void place_orphan(stmt_input_file *f, tov *input, tov_section *s) {
  if (s->output_section) return;
  if (f->flags & LANG_INPUT_JUST_SYMS) {
    if (input->target->link_symbols_only) input->target->link_symbols_only(s, &lk_link_info);
    return;
  }
  if (s->flags & SEC_EXCLUDE) {
    s->output_section = &tov_abs_section;
    return;
  }
  if (std::strcmp(s->name, "COMMON") == 0) {
    if (lk_link_info.relocatable && !lk_cmdline_state.force_common_definition) return;
    if (!lang_common_output_stmt)
      lang_common_output_stmt = lang_get_output_section_stmt(".bss", 0, 1);
    lang_attach_input_section(&lang_common_output_stmt->children, s, nullptr,
                                 lang_common_output_stmt);
    return;
  }
  int constraint = lk_config.unique_orphans || lang_is_unique_section(s, nullptr)
                       ? LANG_CONSTRAINT_SPECIAL
                       : 0;
  if (lkemul_place_unmapped_section(f, s, s->name, constraint)) return;
  stmt_output_section *os = lang_get_output_section_stmt(s->name, constraint, 1);
  if (!os->addr_tree && (lk_link_info.relocatable || !(s->flags & (SEC_ALLOC | SEC_LOAD))))
    os->addr_tree = lk_expr_int(0);
  lang_attach_input_section(&os->children, s, nullptr, os);
}

}  // namespace

void lang_place_orphans() {
  for (stmt_input_file *f = lang_loaded_chain; f; f = f->next_loaded)
    if (f->the_tov) lang_walk_sections_maybe_unplaced(f, place_orphan);
}

// ---------------------------------------------------------------------
// Section-boundary symbols

namespace {

// The name up to its first '%': the pieces the allocator names "X%n"
// share the symbols of X.
std::string boundary_name(const char *prefix, const char *section_name) {
  std::string name = std::string(prefix) + section_name;
  size_t cut = name.find('%');
  if (cut != std::string::npos) name.resize(cut);
  return name;
}

tov_link_hash_entry *undefined_entry(const std::string &name) {
  tov_link_hash_entry *h =
      tov_link_hash_lookup(lk_link_info.hash, name.c_str(), false, false, true);
  return h && h->type == tov_link_hash_undefined ? h : nullptr;
}

void define_entry(tov_link_hash_entry *h, tov_section *section, uint32_t value) {
  h->type = tov_link_hash_defined;
  h->def_section = section;
  h->def_value = value;
}

}  // namespace

void lang_define_section_boundary_symbols() {
  tov *output = lang_output_tov;
  if (!output || !lk_link_info.hash) return;
  for (tov_section *s = output->sections; s; s = s->next) {
    uint32_t size = static_cast<uint32_t>(s->size >> lang_octets_shift);
    if (tov_link_hash_entry *h = undefined_entry(boundary_name(".startof.", s->name)))
      define_entry(h, s, 0);
    if (tov_link_hash_entry *h = undefined_entry(boundary_name(".sizeof.", s->name)))
      define_entry(h, &tov_abs_section, size);
    if (tov_link_hash_entry *h = undefined_entry(boundary_name(".endof.", s->name)))
      define_entry(h, &tov_abs_section, s->vma + size);
  }
}

// ---------------------------------------------------------------------
// Overlaps and region overflow

void lang_check_section_addresses() {
  tov *output = lang_output_tov;
  if (!output || output->section_count <= 1) return;
  std::vector<tov_section *> loaded;
  for (tov_section *s = output->sections; s; s = s->next)
    if ((s->flags & SEC_ALLOC) && (s->flags & SEC_LOAD) && s->size != 0) loaded.push_back(s);
  if (loaded.size() < 2) return;
  // By load address, ties by section id (the order sections were made).
  std::sort(loaded.begin(), loaded.end(), [](const tov_section *a, const tov_section *b) {
    if (a->lma != b->lma) return a->lma < b->lma;
    return a->id < b->id;
  });
  auto last_octet = [](const tov_section *s) {
    return static_cast<uint32_t>(s->lma + static_cast<uint32_t>(s->size >> lang_octets_shift) - 1);
  };
  auto report = [](const tov_section *s, uint32_t s_end, const tov_section *p, uint32_t p_end) {
    lk_msg_to_stderr("%X%P: section %s loaded at [%V,%V] overlaps section %s loaded at "
                     "[%V,%V]\n",
                     s->name, s->lma, s_end, p->name, p->lma, p_end);
  };
  for (size_t i = 1; i < loaded.size(); ++i) {
    tov_section *p = loaded[i - 1];
    tov_section *s = loaded[i];
    uint32_t p_end = last_octet(p);
    uint32_t s_end = last_octet(s);
    // A previous section that wraps round the address space overlaps
    // whatever follows it.
    if (s->lma <= p_end || p_end < p->lma) report(s, s_end, p, p_end);
  }
  // Only the last section by load address can wrap round without a section
  // after it; what it wraps onto is the start of the list.
  tov_section *last = loaded.back();
  tov_section *first = loaded.front();
  uint32_t last_end = last_octet(last);
  if (last_end < last->lma && first->lma <= last_end)
    report(first, last_octet(first), last, last_end);
  for (lang_region *r = lang_region_list; r; r = r->next)
    if (r->had_full_message)
      lk_msg_to_stderr("%X%P: region `%s' overflowed by %ld bytes\n", r->names.name,
                       static_cast<long>(static_cast<uint32_t>(r->current - (r->origin + r->length))));
}

// ---------------------------------------------------------------------
// Start address

namespace {

// A name that is a whole number (hexadecimal after "0x", octal after a
// leading 0, else decimal) is an address, when it fits one.  A sign, a
// leading blank or digits beyond 32 bits make it a name like any other, so
// that it gets the warning instead of a start address nobody asked for.
bool entry_name_as_address(const char *name, uint32_t *address) {
  if (!std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  errno = 0;
  char *end = nullptr;
  unsigned long long number = std::strtoull(name, &end, 0);
  if (*end != '\0' || errno == ERANGE || number > UINT32_MAX) return false;
  *address = static_cast<uint32_t>(number);
  return true;
}

}  // namespace

void lang_set_start_address() {
  tov *output = lang_output_tov;
  if (!output) return;
  bool warn = true;
  if ((lk_link_info.relocatable && !lk_link_info.gc_sections) ||
      (lk_link_info.shared && !lk_link_info.executable))
    warn = lang_entry_from_cmdline;
  if (lk_link_info.relocatable && lk_link_info.gc_sections && !lang_entry_from_cmdline &&
      !lang_undefined_from_cmdline)
    lk_msg_to_stderr("%P%F: gc-sections requires either an entry or an undefined symbol\n");

  const char *name = lang_entry_symbol;
  if (!name) {
    name = lang_default_entry_symbol ? lang_default_entry_symbol : "start";
    warn = false;
  }

  tov_link_hash_entry *h =
      lk_link_info.hash ? tov_link_hash_lookup(lk_link_info.hash, name, false, false, true)
                        : nullptr;
  if (h && (h->type == tov_link_hash_defined || h->type == tov_link_hash_defweak) &&
      h->def_section && h->def_section->output_section) {
    tov_section *section = h->def_section;
    uint32_t value = h->def_value + section->output_section->vma + section->output_offset;
    if (!tov_store_start_address(output, value))
      lk_msg_to_stderr("%P%F:%s: can't set start address\n", name);
    return;
  }

  uint32_t number;
  if (entry_name_as_address(name, &number)) {
    if (!tov_store_start_address(output, number))
      lk_msg_to_stderr("%P%F: can't set start address\n");
    return;
  }

  if (tov_section *text = tov_section_by_name(output, ".text")) {
    if (warn)
      lk_msg_to_stderr("%P: warning: cannot find entry symbol %s; defaulting to %V\n", name,
                       static_cast<uint32_t>(text->vma));
    if (!tov_store_start_address(output, text->vma))
      lk_msg_to_stderr("%P%F: can't set start address\n");
    return;
  }
  if (warn)
    lk_msg_to_stderr("%P: warning: cannot find entry symbol %s; not setting start address\n",
                     name);
}

// ---------------------------------------------------------------------
// Set-up and release

void lang_setup() {
  lang_reset_tree();
  // The startup marker heads the input chain and the root list, in front of
  // the "*ABS*" statement: STARTUP names it, and statements that INSERT
  // moves (those after "*ABS*") never take it along.
  lang_startup_input = lang_new_input_stmt(nullptr, LANG_INPUT_MARKER, nullptr, 0);
  lang_startup_input->header.next = lang_stmt_root.head;
  lang_stmt_root.head = &lang_startup_input->header;
  lang_common_output_stmt = nullptr;
  common_map_header_printed = false;
  lang_dinit_entry_record = {};
  gc_entry_record = {};
}

void lang_release() { lang_free_output_stmt_table(); }
