// The map file's body (see lk/lkmap.h for a sample): discarded input
// sections, the memory configuration, then every statement of the tree in
// order with addresses, sizes and symbols.  Every line goes to the map
// stream of the configuration; lang_debug_print_statements points that
// stream at the standard error stream for a while.
//
// "Print dot" is the address that lines without one of their own show: it
// follows the output sections, input sections, data, relocation and
// padding lines and the assignments to dot, in print order.
#include "lk/lkmap.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lk/config.h"
#include "lk/lkctor.h"
#include "lk/lkexp.h"
#include "lk/lkgram.h"
#include "lk/messages.h"
#include "support/alloc.h"
#include "support/objstack.h"
#include "tov/linker.h"
#include "tov/reloc.h"
#include "tov/section.h"
#include "tov/tov.h"

uint32_t lang_map_print_dot;

namespace {

// The map's own object stack: symbol lists and the sort arrays.
objstack map_stack;
bool map_stack_ready;
// Sections whose user data this module set (to clear it again), and those
// whose existing record (an output section's) it filled.
std::vector<tov_section *> owned_lists;
std::vector<tov_section *> filled_lists;

// The lists this module made, in blocks, by the address where each block
// starts: "is this user data ours" is a search among a few blocks instead
// of a hashed set of every record (a record per input section).  Only
// membership is asked, so no order depends on the addresses.
constexpr size_t kListsPerBlock = 4096;
std::map<const lang_map_list *, std::unique_ptr<lang_map_list[]>> list_blocks;
lang_map_list *free_list = nullptr;  // next unused list of the newest block
lang_map_list *block_end = nullptr;

bool is_own_record(const void *data) {
  auto *list = static_cast<const lang_map_list *>(data);
  auto it = list_blocks.upper_bound(list);
  if (it == list_blocks.begin()) return false;
  --it;
  return std::less<const lang_map_list *>()(list, it->first + kListsPerBlock);
}

lang_map_list *take_list() {
  if (free_list == block_end) {
    // Not value-initialised: each list is set when taken, and the pages of
    // a block's unused tail stay untouched.
    std::unique_ptr<lang_map_list[]> block(new lang_map_list[kListsPerBlock]);
    free_list = block.get();
    block_end = free_list + kListsPerBlock;
    list_blocks.emplace(free_list, std::move(block));
  }
  return free_list++;
}

FILE *map_stream() { return lk_config.map_file; }

void put(const char *text) {
  if (FILE *f = map_stream()) std::fputs(text, f);
}

// Fill bytes, two hex digits each.
void put_bytes(const lang_fill_pattern *fill) {
  FILE *f = map_stream();
  if (!f || !fill) return;
  for (uint32_t i = 0; i < fill->size; ++i) std::fprintf(f, "%02x", static_cast<unsigned>(fill->data[i]));
}

void blanks(int count) {
  FILE *f = map_stream();
  if (!f) return;
  static const char kSpaces[] = "                                ";
  constexpr int kRun = sizeof kSpaces - 1;
  for (; count > 0; count -= kRun) std::fwrite(kSpaces, 1, size_t(count < kRun ? count : kRun), f);
}

// Pads to the address column after a name of `length` characters printed
// in `used` columns: names of 15 characters or more get a line of their
// own.
void pad_to_column(size_t length, size_t used) {
  if (length >= static_cast<size_t>(kLangMapColumn) - 1) {
    lk_map_newline();
    used = 0;
  }
  blanks(kLangMapColumn - static_cast<int>(used));
}

void ensure_stack() {
  if (map_stack_ready) return;
  objstack_init(&map_stack, 1000, 0, checked_malloc, std::free);
  map_stack_ready = true;
}

bool is_output_section(const tov_section *section) {
  return section != nullptr && lang_output_tov != nullptr && section->owner == lang_output_tov &&
         section->output_section == section;
}

// The symbol list of a section, or null when the section has none of
// this module's (or an output section's) records.
lang_map_list *list_of(tov_section *section) {
  if (!section || !section->user_data) return nullptr;
  if (is_output_section(section) && !lk_link_info.reduce_memory_overheads)
    return static_cast<lang_map_list *>(section->user_data);
  if (is_own_record(section->user_data)) return static_cast<lang_map_list *>(section->user_data);
  return nullptr;
}

lang_map_list *new_list(tov_section *section) {
  lang_map_list *list = take_list();
  *list = lang_map_list{nullptr, nullptr, 0};
  section->user_data = list;
  owned_lists.push_back(section);
  return list;
}

bool is_defined(const tov_link_hash_entry *h) {
  return h->type == tov_link_hash_defined || h->type == tov_link_hash_defweak;
}

uint32_t final_value(const tov_link_hash_entry *h) {
  uint32_t value = static_cast<uint32_t>(h->def_value);
  if (tov_section *s = h->def_section) {
    value += static_cast<uint32_t>(s->output_offset);
    if (s->output_section) value += static_cast<uint32_t>(s->output_section->vma);
  }
  return value;
}

// --reduce-memory-overheads: no per-section lists.  Each section shows the
// defined symbols of the link hash table that belong to it, in table order.
// Walking the table once per section would make the map quadratic; one walk
// instead files the table's symbols by section (a stable grouping, so each
// section's symbols keep the table's order): one pointer per symbol.
struct table_index {
  bool built = false;
  std::vector<tov_link_hash_entry *> grouped;
  // Section -> [first, end) in `grouped`; only looked up, never walked.
  std::unordered_map<const tov_section *, std::pair<uint32_t, uint32_t>> ranges;
};
table_index by_section;

bool collect_defined(tov_link_hash_entry *h, void *data) {
  if (is_defined(h) && h->def_section)
    static_cast<std::vector<tov_link_hash_entry *> *>(data)->push_back(h);
  return true;
}

void build_table_index() {
  by_section = table_index();
  by_section.built = true;
  if (!lk_link_info.hash) return;
  std::vector<tov_link_hash_entry *> all;
  tov_link_hash_walk(lk_link_info.hash, collect_defined, &all);
  // Count per section, give each section its slots in order of its first
  // symbol, then fill the slots in table order.
  std::unordered_map<const tov_section *, uint32_t> count, fill;
  for (tov_link_hash_entry *h : all) ++count[h->def_section];
  uint32_t next = 0;
  for (tov_link_hash_entry *h : all)
    if (fill.try_emplace(h->def_section, next).second) next += count[h->def_section];
  by_section.grouped.resize(all.size());
  for (tov_link_hash_entry *h : all) by_section.grouped[fill[h->def_section]++] = h;
  for (const auto &[section, end] : fill) by_section.ranges[section] = {end - count[section], end};
}

bool lang_map_by_value(const tov_link_hash_entry *a, const tov_link_hash_entry *b) {
  return a->def_value < b->def_value;
}

void print_section_symbols(tov_section *section) {
  if (lk_link_info.reduce_memory_overheads) {
    if (!by_section.built) build_table_index();
    auto it = by_section.ranges.find(section);
    if (it == by_section.ranges.end()) return;
    for (uint32_t i = it->second.first; i < it->second.second; ++i)
      lang_map_symbol_line(by_section.grouped[i]);
    return;
  }
  lang_map_list *list = list_of(section);
  if (!list || list->count == 0) return;
  ensure_stack();
  auto **entries = static_cast<tov_link_hash_entry **>(
      objstack_alloc(&map_stack, static_cast<int>(list->count * sizeof(tov_link_hash_entry *))));
  uint32_t n = 0;
  for (lang_map_entry *e = list->first; e && n < list->count; e = e->next) entries[n++] = e->entry;
  // Stable, so that symbols of one value keep the table's order.  (A
  // single symbol, the common case, needs no sort and no sort buffer.)
  if (n > 1) std::stable_sort(entries, entries + n, lang_map_by_value);
  for (uint32_t i = 0; i < n; ++i)
    if (is_defined(entries[i]) && entries[i]->def_section == section)
      lang_map_symbol_line(entries[i]);
  objstack_free(&map_stack, entries);
}

const char *data_type_name(int type, uint32_t *size) {
  switch (type) {
    case LK_OP_QUAD: *size = 8; return "QUAD";
    case LK_OP_SQUAD: *size = 8; return "SQUAD";
    case LK_OP_LONG: *size = 4; return "LONG";
    case LK_OP_SHORT: *size = 2; return "SHORT";
    case LK_OP_BYTE: *size = 1; return "BYTE";
    default: return nullptr;
  }
}

uint32_t section_address(const tov_section *output_section, uint32_t offset) {
  return offset + (output_section ? static_cast<uint32_t>(output_section->vma) : 0);
}

void print_output_section(stmt_output_section *os, stmt_output_section *) {
  if (os != lang_abs_output_stmt) {
    lk_msg_to_map("\n%s", os->name);
    if (tov_section *section = os->os_section) {
      lang_map_print_dot = static_cast<uint32_t>(section->vma);
      pad_to_column(std::strlen(os->name), std::strlen(os->name));
      lk_msg_to_map("0x%V %W", static_cast<uint32_t>(section->vma),
                    static_cast<uint32_t>(section->size));
      if (section->vma != section->lma)
        lk_msg_to_map(" load address 0x%V", static_cast<uint32_t>(section->lma));
      if (os->update_dot_tree)
        lk_expr_fold_with_dot(os->update_dot_tree, &tov_abs_section, &lang_map_print_dot);
    }
    lk_map_newline();
  }
  for (lang_stmt_header *s = os->children.head; s; s = s->next) print_map_statement(s, os);
}

void print_assignment(stmt_assignment *assignment, stmt_output_section *os) {
  lk_expr *exp = assignment->exp;
  bool is_dot = false;
  const char *target = nullptr;
  lk_expr *tree;
  if (exp->node_class == xn_check) {
    tree = exp->check.condition;
  } else {
    target = exp->store.dst;
    is_dot = std::strcmp(target, ".") == 0;
    tree = exp->store.src;
  }
  blanks(kLangMapColumn);
  tov_section *current = os && os->os_section ? os->os_section : &tov_abs_section;
  // A PROVIDE nobody needed was never evaluated; evaluating its source now
  // could only report symbols that the link did not need either.
  bool valid = false;
  if (exp->node_class != xn_provide) {
    lk_expr_fold_with_dot(tree, current, &lang_map_print_dot);
    valid = lk_expr_state_data.result.valid != 0;
  }
  if (!valid) {
    put("*undef*   ");
  } else if (is_dot || !target || !lang_expr_mentions(target, tree)) {
    uint32_t value = lk_expr_state_data.result.value;
    if (tov_section *s = lk_expr_state_data.result.section) value += static_cast<uint32_t>(s->vma);
    lk_msg_to_map("0x%V", value);
    if (is_dot) lang_map_print_dot = value;
  } else {
    tov_link_hash_entry *h =
        lk_link_info.hash ? tov_link_hash_lookup(lk_link_info.hash, target, false, false, true)
                          : nullptr;
    if (h && is_defined(h))
      lk_msg_to_map("[0x%V]", final_value(h));
    else
      put("[unresolved]");
  }
  blanks(kLangMapColumn);
  lk_expr_print(exp);
  lk_map_newline();
}

void print_wildcard(stmt_wildcard *w, stmt_output_section *os) {
  put(" ");
  if (w->filenames_sorted) put("SORT(");
  put(w->filename ? w->filename : "*");
  if (w->filenames_sorted) put(")");
  put("(");
  for (lk_wildcard_list *sec = w->section_list; sec; sec = sec->next) {
    bool sorted = sec->filespec.sorted != LANG_SORT_NONE;
    if (sorted) put("SORT(");
    if (lk_name_list *ex = sec->filespec.exclude_name_list) {
      lk_msg_to_map("EXCLUDE_FILE(%s", ex->name);
      for (ex = ex->next; ex; ex = ex->next) lk_msg_to_map(" %s", ex->name);
      put(") ");
    }
    put(sec->filespec.name ? sec->filespec.name : "*");
    if (sorted) put(")");
    if (sec->next) put(" ");
  }
  put(")");
  lk_map_newline();
  for (lang_stmt_header *s = w->children.head; s; s = s->next) print_map_statement(s, os);
}

void print_data(stmt_data *data) {
  uint32_t size = 0;
  const char *name = data_type_name(data->type, &size);
  if (!name) LK_ABORT("print_data_statement");
  uint32_t address = section_address(data->output_section, data->output_offset);
  blanks(kLangMapColumn);
  lk_msg_to_map("0x%V %W %s 0x%v", address, size, name, data->value);
  if (data->exp && data->exp->node_class != xn_const) {
    put(" ");
    lk_expr_print(data->exp);
  }
  lk_map_newline();
  lang_map_print_dot = address + size;
}

void print_reloc(stmt_reloc *reloc) {
  uint32_t address = section_address(reloc->output_section, reloc->output_offset);
  uint32_t size = reloc->howto ? tov_get_reloc_size(reloc->howto) : 0;
  const char *howto_name = reloc->howto && reloc->howto->name ? reloc->howto->name : "";
  blanks(kLangMapColumn);
  lk_msg_to_map("0x%V %W RELOC %s ", address, size, howto_name);
  if (reloc->name)
    lk_msg_to_map("%s+", reloc->name);
  else
    lk_msg_to_map("%s+", reloc->section ? reloc->section->name : "");
  lk_expr_print(reloc->addend_exp);
  lk_map_newline();
  lang_map_print_dot = address + size;
}

void print_padding(stmt_padding *padding) {
  uint32_t address = section_address(padding->output_section, padding->output_offset);
  put(" *fill*");
  blanks(kLangMapColumn - 7);
  lk_msg_to_map("0x%V %W ", address, padding->size);
  put_bytes(padding->fill);
  lk_map_newline();
  lang_map_print_dot = address + padding->size;
}

void print_fill(stmt_fill *fill) {
  put(" FILL mask 0x");
  put_bytes(fill->fill);
  lk_map_newline();
}

void print_input_file(stmt_input_file *input) {
  if (!input->filename) return;
  if (input->the_tov && (input->the_tov->flags & TOV_LINKER_CREATED)) return;
  lk_msg_to_map("LOAD %s\n", input->filename);
}

// Step 1 of the body: every input section that no output section took.
void print_discarded_sections() {
  bool heading = false;
  for (stmt_input_file *input = lang_loaded_chain; input; input = input->next_loaded) {
    tov *file = input->the_tov;
    if (!file || (input->flags & LANG_INPUT_JUST_SYMS)) continue;
    if (file->flags & (TOV_LINKER_CREATED | TOV_DYNAMIC)) continue;
    for (tov_section *s = file->sections; s; s = s->next) {
      if (s->output_section && s->output_section->owner == lang_output_tov) continue;
      if (s->flags & (SEC_LINKER_CREATED | SEC_KEEP)) continue;
      if (!heading) {
        put("\nDiscarded input sections\n\n");
        heading = true;
      }
      lang_map_input_section(s, true);
    }
  }
}

void print_memory_configuration() {
  put("\nMemory Configuration\n\n");
  // The message printer has no field widths: these go straight out.
  FILE *f = map_stream();
  std::fprintf(f, "%-16s %-18s %-18s %s\n", "Name", "Origin", "Length", "Attributes");
  for (lang_region *r = lang_region_list; r; r = r->next) {
    std::fprintf(f, "%-16s ", r->names.name);
    char origin[32];
    std::snprintf(origin, sizeof origin, "%08" PRIx32, r->origin);
    lk_msg_to_map("0x%s ", origin);
    blanks(16 - static_cast<int>(std::strlen(origin)));
    lk_msg_to_map("0x%V", r->length);
    if (r->flags || r->not_flags) {
      blanks(8);
      if (r->flags) {
        put(" ");
        lang_print_region_flags(r->flags);
      }
      if (r->not_flags) {
        put(" !");
        lang_print_region_flags(r->not_flags);
      }
    }
    lk_map_newline();
  }
}

}  // namespace

void lang_print_region_flags(uint32_t flags) {
  static const struct {
    uint32_t flag;
    char letter;
  } kLetters[] = {
      {SEC_ALLOC, 'a'}, {SEC_CODE, 'x'}, {SEC_READONLY, 'r'}, {SEC_DATA, 'w'}, {SEC_LOAD, 'l'},
  };
  FILE *f = map_stream();
  if (!f) return;
  for (const auto &l : kLetters)
    if (flags & l.flag) std::fputc(l.letter, f);
}

int lang_expr_mentions(const char *name, const lk_expr *tree) {
  if (!tree) return 0;
  switch (tree->node_class) {
    case xn_binop:
      return lang_expr_mentions(name, tree->binary.left) ||
             lang_expr_mentions(name, tree->binary.right);
    case xn_cond:
      return lang_expr_mentions(name, tree->cond.condition) ||
             lang_expr_mentions(name, tree->cond.if_true) ||
             lang_expr_mentions(name, tree->cond.if_false);
    case xn_unop: return lang_expr_mentions(name, tree->unary.operand);
    case xn_ref: return tree->ref.name && std::strcmp(tree->ref.name, name) == 0;
    case xn_store:
    case xn_provide:
    case xn_provided:
      if (tree->store.dst && std::strcmp(tree->store.dst, name) == 0) return 1;
      return lang_expr_mentions(name, tree->store.src);
    default: return 0;
  }
}

void lang_map_symbol_line(tov_link_hash_entry *entry) {
  FILE *f = map_stream();
  if (!f) return;
  // The blanks to the column, "0x", the address and the blanks to the name
  // column, written as one piece: the map has a line per symbol.
  char line[kLangMapColumn + 2 + 8 + 16];
  std::memset(line, ' ', sizeof line);
  line[kLangMapColumn] = '0';
  line[kLangMapColumn + 1] = 'x';
  lk_format_address(line + kLangMapColumn + 2, final_value(entry));
  std::fwrite(line, 1, sizeof line, f);
  lk_map_symbol_line_end(entry->root.string);
}

void lang_map_input_section(tov_section *section, bool discarded) {
  const char *name = section->name ? section->name : "";
  put(" ");
  put(name);
  pad_to_column(std::strlen(name), std::strlen(name) + 1);
  bool placed = section->output_section && section->output_section->owner == lang_output_tov &&
                lang_output_tov != nullptr;
  uint32_t address, size = static_cast<uint32_t>(section->size);
  if (placed) {
    address = static_cast<uint32_t>(section->output_section->vma + section->output_offset);
  } else {
    address = lang_map_print_dot;
    if (!discarded) size = 0;
  }
  // "0x%V %W " built in one piece (a line per input section), then %B.
  if (FILE *f = map_stream()) {
    char fields[2 + 8 + 1 + 10 + 1];
    fields[0] = '0';
    fields[1] = 'x';
    lk_format_address(fields + 2, address);
    fields[10] = ' ';
    lk_format_padded_address(fields + 11, size);
    fields[21] = ' ';
    std::fwrite(fields, 1, sizeof fields, f);
    lk_map_file_line_end(section->owner);
  }
  if (section->input_size != 0 && section->size != section->input_size) {
    blanks(27);
    lk_msg_to_map("%W (size before relaxing)\n", static_cast<uint32_t>(section->input_size));
  }
  if (placed) {
    print_section_symbols(section);
    uint32_t end = address + size;
    if (end >= lang_map_print_dot) lang_map_print_dot = end;
  }
}

void lang_map_init_section(tov *, tov_section *section) {
  if (section->user_data) LK_INTERNAL_ERROR("lkmap");
  new_list(section);
}

bool lang_map_collect_symbol(tov_link_hash_entry *entry, void *) {
  if (!is_defined(entry) || !entry->def_section) return true;
  tov_section *section = entry->def_section;
  lang_map_list *list = list_of(section);
  if (!list) {
    // Some other module keeps its own data here: leave it alone.
    if (section->user_data) return true;
    list = new_list(section);
  } else if (!list->first && !is_own_record(list)) {
    filled_lists.push_back(section);
  }
  ensure_stack();
  auto *e = static_cast<lang_map_entry *>(objstack_alloc(&map_stack, sizeof(lang_map_entry)));
  *e = lang_map_entry{entry, nullptr};
  if (!list->first)
    list->first = e;
  else
    list->last->next = e;
  list->last = e;
  ++list->count;
  return true;
}

void print_map_statement(lang_stmt_header *s, stmt_output_section *os) {
  switch (s->kind) {
    case lang_output_section_kind:
      print_output_section(reinterpret_cast<stmt_output_section *>(s), os);
      break;
    case lang_assignment_kind: print_assignment(reinterpret_cast<stmt_assignment *>(s), os); break;
    case lang_input_file_kind: print_input_file(reinterpret_cast<stmt_input_file *>(s)); break;
    case lang_section_address_kind: {
      auto *a = reinterpret_cast<stmt_section_address *>(s);
      lk_msg_to_map("Address of section %s set to ", a->section_name);
      lk_expr_print(a->address);
      lk_map_newline();
      break;
    }
    case lang_wildcard_kind: print_wildcard(reinterpret_cast<stmt_wildcard *>(s), os); break;
    case lang_input_section_kind:
      lang_map_input_section(reinterpret_cast<stmt_input_section *>(s)->section, false);
      break;
    case lang_object_symbols_kind: put(" CREATE_OBJECT_SYMBOLS\n"); break;
    case lang_fill_kind: print_fill(reinterpret_cast<stmt_fill *>(s)); break;
    case lang_data_kind: print_data(reinterpret_cast<stmt_data *>(s)); break;
    case lang_reloc_kind: print_reloc(reinterpret_cast<stmt_reloc *>(s)); break;
    case lang_target_kind:
      lk_msg_to_map("TARGET(%s)\n", reinterpret_cast<stmt_target *>(s)->target);
      break;
    case lang_output_kind:
      lk_msg_to_map("OUTPUT(%s", reinterpret_cast<stmt_output *>(s)->name);
      if (lang_output_target) lk_msg_to_map(" %s", lang_output_target);
      put(")\n");
      break;
    case lang_padding_kind: print_padding(reinterpret_cast<stmt_padding *>(s)); break;
    case lang_group_kind:
      put("START GROUP\n");
      for (lang_stmt_header *c = reinterpret_cast<stmt_group *>(s)->children.head; c; c = c->next)
        print_map_statement(c, os);
      put("END GROUP\n");
      break;
    case lang_insert_kind: {
      auto *i = reinterpret_cast<stmt_insert *>(s);
      lk_msg_to_map("INSERT %s %s\n", i->is_before ? "BEFORE" : "AFTER", i->where);
      break;
    }
    case lang_constructors_kind:
      if (lang_constructor_list.head) {
        put(constructors_by_name ? " SORT (CONSTRUCTORS)\n" : " CONSTRUCTORS\n");
        for (lang_stmt_header *c = lang_constructor_list.head; c; c = c->next)
          print_map_statement(c, os);
      }
      break;
    default:
      lk_msg_to_map("Fail with %d\n", static_cast<int>(s->kind));
      LK_INTERNAL_ERROR("lkmap");
  }
}

void lang_write_map() {
  if (!map_stream()) return;
  lang_map_print_dot = 0;
  print_discarded_sections();
  print_memory_configuration();
  put("\nLinker script and memory map\n\n");
  by_section = table_index();
  if (!lk_link_info.reduce_memory_overheads) {
    ensure_stack();
    for (tov *file = lk_link_info.inputs; file; file = file->next_input)
      for (tov_section *s = file->sections; s; s = s->next) lang_map_init_section(file, s);
    if (lk_link_info.hash) tov_link_hash_walk(lk_link_info.hash, lang_map_collect_symbol, nullptr);
  }
  ++lang_stmt_iteration;
  for (lang_stmt_header *s = lang_stmt_root.head; s; s = s->next)
    print_map_statement(s, lang_abs_output_stmt);
  std::fflush(map_stream());
}

void lang_debug_print_statements(lang_stmt_header *first, int count) {
  FILE *saved = lk_config.map_file;
  lk_config.map_file = stderr;
  for (lang_stmt_header *s = first; s && count != 0; s = s->next, --count)
    print_map_statement(s, lang_abs_output_stmt);
  std::fflush(stderr);
  lk_config.map_file = saved;
}

void lang_map_release() {
  for (tov_section *s : owned_lists) s->user_data = nullptr;
  for (tov_section *s : filled_lists)
    if (auto *list = static_cast<lang_map_list *>(s->user_data)) *list = lang_map_list{nullptr, nullptr, 0};
  owned_lists.clear();
  filled_lists.clear();
  list_blocks.clear();
  free_list = block_end = nullptr;
  by_section = table_index();
  if (map_stack_ready) {
    objstack_free(&map_stack, nullptr);
    map_stack_ready = false;
  }
}
