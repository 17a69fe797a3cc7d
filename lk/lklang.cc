// The layout engine (see lk/lklang.h): the statement tree and its builders,
// input-file statements, memory regions and output-section statements, the
// output target and the output file, version-script and dynamic-list
// records, program headers and INSERT statements, and the definedness table
// that DEFINED reads.
//
// Every record of the tree comes from the layout pool and lives for the
// run.  The builders that option parsing reaches also append to
// `lang_recorded_calls`, a trace that tests read.
#include "lk/lklang.h"
#include "lk/lkplace.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lk/config.h"
#include "lk/emul.h"
#include "lk/lklinksyms.h"
#include "lk/lkplugin.h"
#include "lk/lkgram.h"
#include "lk/lkfile.h"
#include "lk/lkmain.h"
#include "lk/messages.h"
#include "lk/options.h"
#include "lk/tmpoutput.h"
#include "support/alloc.h"
#include "support/objstack.h"
#include "tov/arch.h"
#include "tov/format.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "tov/tov.h"

// =====================================================================
// Layout pool

namespace {

// The layout object stack: chunks of 1000 bytes, never freed before the
// end of the run.
objstack layout_stack;
// The flag has static storage and starts out false, so a request made while static objects are
// still being constructed, such as the one from lang_reset_tree at start-up, sets the stack up
// first. lang_reset_tree leaves the flag alone: records of an earlier run stay in the pool and are
// merely no longer reachable from the lists.
bool layout_stack_ready;

}  // namespace

void *lang_pool_alloc(size_t size) {
  if (!layout_stack_ready) {
    objstack_init(&layout_stack, 1000, 0, checked_malloc, std::free);
    layout_stack_ready = true;
  }
  // Requests come from records and script texts; one that an int cannot
  // count is more than the stack can hold.
  if (size > static_cast<size_t>(INT_MAX) / 2) objstack_failure_handler();
  // A size that passed the check is at most INT_MAX / 2, so the conversion to int keeps its value
  // and cannot turn negative.
  return objstack_alloc(&layout_stack, static_cast<int>(size));
}

// The text must not be null. Callers use this to keep a name whose buffer is about to go away,
// such as the std::string temporaries in library_local_name.
char *lang_pool_strdup(const char *text) {
  size_t n = std::strlen(text) + 1;
  char *copy = static_cast<char *>(lang_pool_alloc(n));
  std::memcpy(copy, text, n);
  return copy;
}

namespace {

template <typename T>
T *pool_new() {
  return lang_pool_new<T>();
}

}  // namespace

lang_fill_pattern lang_default_fill = {0, {}};

// The record and its bytes are one allocation: a pattern of 4 bytes asks for
// sizeof(lang_fill_pattern) + 4. The bytes start as zero and the caller writes the real pattern; a
// size of 0 gives a valid, empty pattern.
lang_fill_pattern *lang_new_fill_pattern(uint32_t size) {
  auto *fill = static_cast<lang_fill_pattern *>(lang_pool_alloc(sizeof(lang_fill_pattern) + size));
  fill->size = size;
  std::memset(fill->data, 0, size);
  return fill;
}

// =====================================================================
// Trace of the builders that option parsing reaches

std::vector<lang_recorded_call> lang_recorded_calls;

// A null text is recorded as an empty one, so a test cannot tell a missing argument from an empty
// one.
void lang_record_call(const char *op, const char *text, const char *text2, long value) {
  lang_recorded_calls.push_back({op, text ? text : "", text2 ? text2 : "", value});
}

// =====================================================================
// Statement tree

lang_stmt_chain lang_stmt_root = {nullptr, &lang_stmt_root.head};
// The list that append_stmt adds to. push_stat_ptr points it at a nested list and pop_stat_ptr
// brings the outer one back, so a builder's result lands wherever the last push left it.
lang_stmt_chain *lang_current_chain = &lang_stmt_root;
// The number that lang_defined_table_touch stamps on a symbol. It restarts at 0, which keeps it
// apart from the -1 that marks a name the script has not set yet.
int lang_stmt_iteration;

namespace {

// The stack holds the saved outer lists and not the current one, so ten nested pushes fit and the
// eleventh aborts.
constexpr int kStatStackSize = 10;
lang_stmt_chain *stat_stack[kStatStackSize];
int stat_depth;

// The tail holds the address of the link that the next statement must fill. On an empty list that
// is the list's own head, so the first statement needs no special case. The walks cast a header
// back to its full type, so T has to begin with its header.
template <typename T>
T *new_stmt(lang_stmt_kind kind, lang_stmt_chain *list) {
  T *stmt = pool_new<T>();
  stmt->header.next = nullptr;
  stmt->header.kind = kind;
  *list->tail = &stmt->header;
  list->tail = &stmt->header.next;
  return stmt;
}

template <typename T>
T *append_stmt(lang_stmt_kind kind) {
  return new_stmt<T>(kind, lang_current_chain);
}

}  // namespace

// An empty list's tail points into the list itself. Copying the struct in that state would leave
// the copy's tail aimed at the original's head, so pass lists by pointer.
lang_stmt_chain *lang_reset_stmt_chain(lang_stmt_chain *list) {
  list->head = nullptr;
  list->tail = &list->head;
  return list;
}

// Until the matching pop, new statements go into the given list, which therefore has to stay alive
// that long. The old list is saved before it is replaced; each push needs one pop on the same
// path.
void push_stat_ptr(lang_stmt_chain *list) {
  if (stat_depth >= kStatStackSize) TOV_ABORT("lklang", "push_stat_ptr");
  stat_stack[stat_depth++] = lang_current_chain;
  lang_current_chain = list;
}

void pop_stat_ptr() {
  if (stat_depth <= 0) TOV_ABORT("lklang", "pop_stat_ptr");
  lang_current_chain = stat_stack[--stat_depth];
}

// A statement is handed to fn before its children. Its next link is read after fn and the children
// are done, so a statement that fn links in directly behind the current one is visited too, and fn
// must leave the current statement's own link usable.
void lang_walk_stmt_chain(void (*fn)(lang_stmt_header *), lang_stmt_header *first) {
  for (lang_stmt_header *s = first; s; s = s->next) {
    fn(s);
    switch (s->kind) {
      case lang_output_section_kind: {
        auto *os = reinterpret_cast<stmt_output_section *>(s);
        // A constraint of -1 marks an output section that is left out. fn still sees the section
        // statement itself, but nothing inside it.
        if (os->constraint != -1) lang_walk_stmt_chain(fn, os->children.head);
        break;
      }
      case lang_group_kind:
        lang_walk_stmt_chain(fn, reinterpret_cast<stmt_group *>(s)->children.head);
        break;
      case lang_wildcard_kind:
        lang_walk_stmt_chain(fn, reinterpret_cast<stmt_wildcard *>(s)->children.head);
        break;
      case lang_constructors_kind:
        // The constructor list is walked here once constructor sets exist.
        break;
      // These kinds have no children to walk. They are listed so that a newly added kind ends in
      // the internal error below instead of being passed over silently.
      case lang_assignment_kind:
      case lang_input_file_kind:
      case lang_section_address_kind:
      case lang_input_section_kind:
      case lang_object_symbols_kind:
      case lang_fill_kind:
      case lang_data_kind:
      case lang_reloc_kind:
      case lang_target_kind:
      case lang_output_kind:
      case lang_padding_kind:
      case lang_insert_kind:
        break;
      default: LK_INTERNAL_ERROR("lklang");
    }
  }
}

void lang_walk_all_stmts(void (*fn)(lang_stmt_header *)) {
  lang_walk_stmt_chain(fn, lang_stmt_root.head);
}

// A null expression appends nothing and yields null, so a caller that uses the returned statement
// has to check it first.
stmt_assignment *lang_build_assignment(lk_expr *expression) {
  if (!expression) return nullptr;
  auto *s = append_stmt<stmt_assignment>(lang_assignment_kind);
  s->exp = expression;
  return s;
}

stmt_section_address *lang_build_section_address(const char *section_name, lk_expr *address,
                                                 lk_segment_override *segment) {
  uint32_t value = 0;
  // The trace shows a constant address by its value and a missing or computed one as -1. The
  // statement itself keeps the expression, which is evaluated later.
  long shown = -1;
  if (address && address->node_class == xn_const) {
    value = address->constant.value;
    shown = static_cast<long>(value);
  }
  lang_record_call("build_section_address", section_name, segment ? "segment" : "", shown);
  auto *s = append_stmt<stmt_section_address>(lang_section_address_kind);
  s->section_name = section_name;
  s->address = address;
  s->segment = segment;
  return s;
}

stmt_fill *lang_build_fill(lang_fill_pattern *fill) {
  auto *s = append_stmt<stmt_fill>(lang_fill_kind);
  s->fill = fill;
  return s;
}

stmt_data *lang_build_data(int type, lk_expr *expression) {
  auto *s = append_stmt<stmt_data>(lang_data_kind);
  s->type = type;
  s->exp = expression;
  return s;
}

stmt_reloc *lang_build_reloc(int reloc, const tov_reloc_howto *howto, tov_section *section,
                             const char *name, lk_expr *addend) {
  auto *s = append_stmt<stmt_reloc>(lang_reloc_kind);
  s->reloc = reloc;
  s->howto = howto;
  s->section = section;
  s->name = name;
  s->addend_exp = addend;
  return s;
}

stmt_target *lang_build_target(const char *target) {
  lang_record_call("build_target", target);
  auto *s = append_stmt<stmt_target>(lang_target_kind);
  s->target = target;
  return s;
}

// Both marker kinds use a stmt_group record but carry their own kind, so lang_walk_stmt_chain does
// not treat them as groups and their child list, which is not set up here, must not be used.
lang_stmt_header *lang_build_marker(int kind) {
  if (kind != lang_object_symbols_kind && kind != lang_constructors_kind) LK_INTERNAL_ERROR("lklang");
  return &append_stmt<stmt_group>(static_cast<lang_stmt_kind>(kind))->header;
}

void *lang_main_script_handle;
void *lang_previous_script_handle;

stmt_insert *lang_build_insert(const char *where, int is_before) {
  auto *s = append_stmt<stmt_insert>(lang_insert_kind);
  s->where = where;
  s->is_before = is_before;
  // A script holding INSERT augments the default script instead of
  // replacing it.
  lang_main_script_handle = lang_previous_script_handle;
  return s;
}

// The child list is reset before it becomes current, because append_stmt writes through its tail.
// Statements built from here on belong to the group until lang_close_group pops it.
void lang_open_group() {
  lang_record_call("open_group");
  auto *g = append_stmt<stmt_group>(lang_group_kind);
  lang_reset_stmt_chain(&g->children);
  push_stat_ptr(&g->children);
}

// This pops whatever list is on top, so an output section or inner group opened inside the group
// has to be closed first.
void lang_close_group() {
  lang_record_call("close_group");
  pop_stat_ptr();
}

// The name is taken at the time of the call. A later lang_set_output_name changes
// lk_output_filename but not this statement, so the name has to be settled before the statement is
// appended.
stmt_output *lang_append_output_stmt() {
  auto *s = append_stmt<stmt_output>(lang_output_kind);
  s->name = lk_output_filename;
  return s;
}

// ---------------------------------------------------------------------
// Settings

const char *lang_entry_symbol;
int lang_entry_from_cmdline;
const char *lang_default_entry_symbol = "start";
int lang_undefined_from_cmdline;
lang_undef_name *lang_undefined_names;
lang_nocrossrefs_node *lang_nocrossrefs_list;
lang_unique_name *lang_unique_names;

namespace {
bool output_name_set;
}

// The first name given by a script holds against later script names, while the command line
// replaces whatever is there. With -o a.out, a script's OUTPUT(b.out) is ignored; with two -o
// options the second wins. Ignored calls leave no trace entry, and the pointer is kept without a
// copy.
void lang_set_output_name(const char *name, int from_script) {
  if (output_name_set && from_script) return;
  lk_output_filename = name;
  output_name_set = true;
  lang_record_call("set_output_name", name, nullptr, from_script);
}

// Here the last caller wins, except that a script cannot displace an entry from the command line.
// Two ENTRY commands leave the second one, unlike the output name, where the first script name
// stays; after -e main, ENTRY(start) has no effect.
void lang_set_entry(const char *name, int from_cmdline) {
  if (lang_entry_symbol && !from_cmdline && lang_entry_from_cmdline) return;
  lang_entry_symbol = name;
  lang_entry_from_cmdline = from_cmdline != 0;
  lang_record_call("set_entry", name, nullptr, from_cmdline);
}

void lang_set_default_entry(const char *name) { lang_default_entry_symbol = name; }

// Names go to the front, so the list runs from newest to oldest. Once the output is open the
// symbol is declared at once; before that the name just waits in the list. The command-line flag
// is or-ed in, so a later script name does not clear it.
void lang_add_undefined_name(const char *name, int from_cmdline) {
  lang_record_call("add_undefined_name", name, nullptr, from_cmdline);
  lang_undefined_from_cmdline |= from_cmdline;
  auto *node = pool_new<lang_undef_name>();
  node->name = lang_pool_strdup(name);
  node->next = lang_undefined_names;
  lang_undefined_names = node;
  if (lang_output_tov) lang_declare_undefined(node->name);
}

// A symbol that is already referenced, common or defined keeps its state; turning it back into an
// undefined one would lose what the link knows about it.
void lang_declare_undefined(const char *name) {
  bool failed = false;
  lk_expr_symbol *sym = lk_expr_symbols->lookup(name, true, &failed);
  if (!sym) lk_msg_to_stderr("%P%F: tov_link_hash_lookup failed: %E\n");
  if (lk_expr_symbols->kind(sym) == lk_sym_new) lk_expr_symbols->make_undefined(sym);
}

namespace {
bool startup_named;
}

// No new statement is made: the nameless marker at the head of the input chain receives the name,
// so the startup file precedes the other inputs. Setting LANG_INPUT_REAL is what makes
// open_input_file load it, since that function passes over statements without the bit. The name is
// not copied.
void lang_set_startup_file(const char *name) {
  if (startup_named) lk_msg_to_stderr("%P%F: multiple STARTUP files\n");
  startup_named = true;
  // The startup input is the marker that heads the input chain; a chain
  // that starts with a real file has no marker to name.
  stmt_input_file *startup = lang_input_chain;
  if (startup && !startup->filename && !(startup->flags & LANG_INPUT_REAL)) {
    startup->flags |= LANG_INPUT_REAL;
    startup->filename = name;
    startup->local_sym_name = name;
  }
}

// Each call adds one separate set of names at the front of the list; it is not merged with earlier
// sets. The caller's list is linked in as it is and has to live as long as the run.
void lang_add_nocrossrefs(lang_nocrossref *names) {
  auto *node = pool_new<lang_nocrossrefs_node>();
  node->list = names;
  node->next = lang_nocrossrefs_list;
  lang_nocrossrefs_list = node;
  lk_link_info.notice_all = 1;
}

// The text is cut in place, so it must be writable; each separator is put back before the scan
// goes on. For "SANE_EXPR,other" the first word has length 9, the comma becomes a terminator for
// the comparison and is restored, and "other" is then reported as unknown. Letter case does not
// matter.
void lang_set_feature(char *text) {
  static const char separators[] = ", \t\n\v\f\r";
  char *p = text;
  while (*p) {
    p += std::strspn(p, separators);
    if (!*p) break;
    size_t n = std::strcspn(p, separators);
    char saved = p[n];
    p[n] = '\0';
    if (strcasecmp(p, "SANE_EXPR") == 0)
      lk_config.sane_expr = 1;
    else
      lk_msg_to_stderr("%X%P: unknown feature `%s'\n", p);
    p[n] = saved;
    p += n;
  }
}

void lang_map_command(const char *) {}
void lang_float_command(int) {}

// =====================================================================
// Input files

uint32_t lang_current_input_flags;
stmt_input_file *lang_input_chain;
stmt_input_file *lang_loaded_chain;

namespace {
// The address of the chain's last null link. Code that relinks the chain elsewhere has to call
// lang_refind_input_chain_tail, or the next input would be attached at a stale place.
stmt_input_file **input_chain_tail = &lang_input_chain;

// For the name "m" this gives "-lm", so a library's local name keeps the form the user typed and
// does not equal a plain file called "m". The name must not be null.
char *library_local_name(const char *name) {
  std::string local = std::string("-l") + name;
  return lang_pool_strdup(local.c_str());
}
}  // namespace

// A statement can sit in two lists: the current statement list, when add_to_list is set, and the
// input chain, which it joins in either case. lang_find_input_file passes 0 so that a file named
// by a section pattern is known as an input without taking a place in the script.
stmt_input_file *lang_new_input_stmt(const char *name, int kind, const char *target,
                                     int add_to_list) {
  lk_input_seen = 1;
  stmt_input_file *p;
  if (add_to_list) {
    p = append_stmt<stmt_input_file>(lang_input_file_kind);
  } else {
    p = pool_new<stmt_input_file>();
    // new_stmt sets the kind for statements in a list; one made outside a list needs it set by
    // hand, because code that casts from a header goes by the kind.
    p->header.kind = lang_input_file_kind;
  }
  // A colon asks for an exact file name: -l:libx.a becomes a search for the file "libx.a", without
  // the "-l" local name and without LANG_INPUT_MAYBE_ARCHIVE. A lone ":" has nothing after it and
  // stays a library name.
  if (kind == LANG_INPUT_SEARCH_LIBRARY && name && name[0] == ':' && name[1] != '\0') {
    kind = LANG_INPUT_SEARCH_FILE;
    ++name;
  }
  p->target = target;
  // The statement takes a snapshot of the input flags, so a later change of the current flags does
  // not reach it. The mask keeps other state, such as LANG_INPUT_MISSING, from being inherited.
  p->flags = static_cast<uint16_t>(lang_current_input_flags &
                                   (LANG_INPUT_SYSROOT | LANG_INPUT_DYNAMIC |
                                    LANG_INPUT_ADD_NEEDED | LANG_INPUT_AS_NEEDED |
                                    LANG_INPUT_WHOLE_ARCHIVE));
  p->filename = name;
  p->local_sym_name = name;
  switch (kind) {
    case LANG_INPUT_SEARCH_LIBRARY:
      p->local_sym_name = library_local_name(name);
      p->flags |= LANG_INPUT_MAYBE_ARCHIVE | LANG_INPUT_SEARCH_DIRS | LANG_INPUT_REAL;
      break;
    case LANG_INPUT_SYMBOLS_ONLY: p->flags |= LANG_INPUT_JUST_SYMS | LANG_INPUT_REAL; break;
    // Without LANG_INPUT_REAL the marker is not opened. It already has the search bit, so once
    // lang_set_startup_file adds LANG_INPUT_REAL its flags equal those of LANG_INPUT_SEARCH_FILE.
    case LANG_INPUT_MARKER: p->flags |= LANG_INPUT_SEARCH_DIRS; break;
    case LANG_INPUT_FAKE: break;
    case LANG_INPUT_SEARCH_FILE: p->flags |= LANG_INPUT_SEARCH_DIRS | LANG_INPUT_REAL; break;
    case LANG_INPUT_COMMAND_LINE: p->flags |= LANG_INPUT_REAL; break;
    case LANG_INPUT_OPTIONAL_LIBRARY:
      p->local_sym_name = library_local_name(name);
      p->flags |= LANG_INPUT_MAYBE_ARCHIVE | LANG_INPUT_SEARCH_DIRS | LANG_INPUT_REAL;
      p->optional = 1;
      break;
    case LANG_INPUT_OPTIONAL_FILE:
      p->flags |= LANG_INPUT_SEARCH_DIRS | LANG_INPUT_REAL;
      p->optional = 1;
      break;
    default: LK_INTERNAL_ERROR("lklang");
  }
  *input_chain_tail = p;
  input_chain_tail = &p->next_real;
  return p;
}

stmt_input_file *lang_queue_input_file(const char *name, int kind, const char *target) {
  lang_record_call("queue_input_file", name, target, kind);
  return lang_new_input_stmt(name, kind, target, 1);
}

void lang_refind_input_chain_tail() {
  input_chain_tail = &lang_input_chain;
  while (*input_chain_tail) input_chain_tail = &(*input_chain_tail)->next_real;
}

// Returns 0 when the entry was removed and 1 when it was not found. The search begins at the
// second entry, so the head of the chain stays and asking for it gives 1. The entry leaves the
// input chain only; a statement list that holds it is not changed.
int lang_drop_input_file(stmt_input_file *entry) {
  if (!lang_input_chain) return 1;
  for (stmt_input_file **p = &lang_input_chain->next_real; *p; p = &(*p)->next_real) {
    if (*p != entry) continue;
    *p = entry->next_real;
    // When the last entry goes, the tail still points at a link inside it. Moving the tail to the
    // link before it keeps the next input from being attached to a removed entry.
    if (input_chain_tail == &entry->next_real) input_chain_tail = p;
    return 0;
  }
  return 1;
}

// =====================================================================
// Memory regions

lang_region *lang_region_list;

namespace {

lang_region **region_list_tail = &lang_region_list;

// The region of sections that name none. lang_find_or_make_region creates it without the warning
// for undeclared regions, and lang_add_region_alias refuses it on both sides.
const char kDefaultRegion[] = "*default*";

}  // namespace

namespace {

// The region's own name is the first link, stored in the region itself, with aliases behind it; a
// match on one of them counts the same.
bool region_has_name(const lang_region *r, const char *name) {
  for (const lang_region_alias *n = &r->names; n; n = n->next)
    if (std::strcmp(n->name, name) == 0) return true;
  return false;
}

// The scanner's current position, for messages about the script line.
const lk_script_pos *here() { return nullptr; }

}  // namespace

lang_region *lang_find_region(const char *name) {
  if (!name) return nullptr;
  for (lang_region *r = lang_region_list; r; r = r->next)
    if (region_has_name(r, name)) return r;
  return nullptr;
}

int lang_region_is_declared(const char *name) { return lang_find_region(name) != nullptr; }

// A null name means that no region was given and yields null. An undeclared name is warned about
// when create is 0, but the region is made all the same, starting at 0 with length 0xFFFFFFFF, so
// later uses of the name find it and do not warn again.
lang_region *lang_find_or_make_region(const char *name, int create) {
  if (!name) return nullptr;
  if (lang_region *r = lang_find_region(name)) return r;
  if (!create && std::strcmp(name, kDefaultRegion) != 0)
    lk_msg_to_stderr("%P:%S: warning: memory region `%s' not declared\n", here(), name);
  auto *r = pool_new<lang_region>();
  r->names.name = lang_pool_strdup(name);
  r->names.next = nullptr;
  r->next = nullptr;
  r->origin = 0;
  r->length = 0xFFFFFFFFu;
  r->current = 0;
  *region_list_tail = r;
  region_list_tail = &r->next;
  return r;
}

void lang_add_region_alias(const char *alias, const char *region_name) {
  if (std::strcmp(alias, kDefaultRegion) == 0 || std::strcmp(region_name, kDefaultRegion) == 0)
    lk_msg_to_stderr("%F%P:%S: error: alias for default memory region\n", here());
  lang_region *target = nullptr;
  // The walk goes through the whole list even after the target is found, because the alias must
  // not already be a name of some other region.
  for (lang_region *r = lang_region_list; r; r = r->next)
    for (const lang_region_alias *n = &r->names; n; n = n->next) {
      if (!target && std::strcmp(n->name, region_name) == 0) target = r;
      if (std::strcmp(n->name, alias) == 0)
        lk_msg_to_stderr("%F%P:%S: error: redefinition of memory region alias `%s'\n", here(),
                         alias);
    }
  if (!target)
    lk_msg_to_stderr("%F%P:%S: error: memory region `%s' for alias `%s' does not exist\n", here(),
                     region_name, alias);
  auto *n = pool_new<lang_region_alias>();
  // The alias goes right behind the region's own name, which stays first and so remains the name
  // that messages can show for the region.
  n->name = lang_pool_strdup(alias);
  n->next = target->names.next;
  target->names.next = n;
}

// Letters are or-ed into the mask, so several attribute lists for one region add up. "rx" sets
// SEC_READONLY and SEC_CODE in flags, while the same letters negated set them in not_flags, which
// rules a section out in lang_region_for_section.
void lang_parse_region_attributes(lang_region *region, const char *letters, int negated) {
  uint32_t *mask = negated ? &region->not_flags : &region->flags;
  for (const char *p = letters; *p; ++p) {
    switch (std::toupper(static_cast<unsigned char>(*p))) {
      case 'A': *mask |= SEC_ALLOC; break;
      case 'I':
      case 'L': *mask |= SEC_LOAD; break;
      case 'R': *mask |= SEC_READONLY; break;
      case 'W': *mask |= SEC_DATA; break;
      case 'X': *mask |= SEC_CODE; break;
      default: lk_msg_to_stderr("%P%F: invalid syntax in flags\n");
    }
  }
}

lang_region *lang_region_for_section(tov_section *section) {
  uint32_t flags = section->flags;
  // An allocated section that is neither read-only nor code is data too.
  if ((flags & SEC_ALLOC) && !(flags & (SEC_READONLY | SEC_CODE))) flags |= SEC_DATA;
  // The first region in list order that shares a flag with the section and excludes none of its
  // flags is taken. A .bss section with SEC_ALLOC alone has gained SEC_DATA above and so fits a
  // region marked (w). A region without attributes has no flag to share and is passed over here,
  // which leaves the default region.
  for (lang_region *r = lang_region_list; r; r = r->next)
    if ((r->flags & flags) != 0 && (r->not_flags & flags) == 0) return r;
  return lang_find_or_make_region(kDefaultRegion, 0);
}

// The fill position moves along with the origin, so this belongs before sections are placed; a
// later call would start the region over.
void lang_region_set_origin(lang_region *region, uint32_t origin) {
  region->origin = origin;
  region->current = origin;
}

void lang_region_set_length(lang_region *region, uint32_t length) { region->length = length; }

// =====================================================================
// Output-section statements

stmt_output_section *lang_output_stmts;
stmt_output_section *lang_abs_output_stmt;
stmt_output_section *lang_current_output_stmt;

namespace {

// The end of the next/prev chain. It has to be found again with lang_refind_last_output_stmt after
// statements were moved, since new_output_stmt links the next one behind it.
stmt_output_section *last_output_stmt;
// Statements by name; several statements of one name in creation order
// (a SPECIAL one goes right after the first).
std::unordered_map<std::string, std::vector<stmt_output_section *>> output_stmt_table;

// The statement joins two lists: the current statement list, which gives its place in the script,
// and the chain of output statements in creation order. Alignments of -1 mean that none was asked
// for. The name pointer is kept, so it has to be in the pool or live as long.
stmt_output_section *new_output_stmt(const char *name) {
  auto *os = append_stmt<stmt_output_section>(lang_output_section_kind);
  lang_reset_stmt_chain(&os->children);
  os->name = name;
  os->subsection_alignment = -1;
  os->section_alignment = -1;
  os->block_value = 1;
  os->prev = last_output_stmt;
  os->next = nullptr;
  if (last_output_stmt)
    last_output_stmt->next = os;
  else
    lang_output_stmts = os;
  last_output_stmt = os;
  return os;
}

}  // namespace

// Only the tail is found again; whoever reordered the chain has to have repaired the prev links as
// well, since lang_close_output_section_stmt reads them.
void lang_refind_last_output_stmt() {
  last_output_stmt = lang_output_stmts;
  while (last_output_stmt && last_output_stmt->next) last_output_stmt = last_output_stmt->next;
}

// Without create the result may be null; with create there is a statement on return. A SPECIAL
// request with create makes a new statement each time, even if one with that name and constraint
// exists.
stmt_output_section *lang_get_output_section_stmt(const char *name, int constraint, int create) {
  auto it = output_stmt_table.find(name);
  if (it == output_stmt_table.end() || it->second.empty()) {
    if (!create) return nullptr;
    stmt_output_section *os = new_output_stmt(lang_pool_strdup(name));
    os->constraint = constraint;
    output_stmt_table[name].push_back(os);
    return os;
  }
  std::vector<stmt_output_section *> &entries = it->second;
  if (create && constraint == LANG_CONSTRAINT_SPECIAL) {
    // The statements of one name share the first one's pooled copy of it. new_output_stmt does not
    // touch the table, so the reference to the entries stays valid across the call.
    stmt_output_section *os = new_output_stmt(entries.front()->name);
    os->constraint = constraint;
    entries.insert(entries.begin() + 1, os);
    return os;
  }
  for (stmt_output_section *os : entries) {
    // Constraint 0 accepts a statement with a constraint of 0 or more, so looking up a name with 0
    // finds an ONLY_IF_RO section too. One set to -1 is out of the link and is not matched by such
    // a lookup.
    if (os->constraint == constraint || (constraint == 0 && os->constraint >= 0)) return os;
  }
  if (!create) return nullptr;
  stmt_output_section *os = new_output_stmt(entries.front()->name);
  os->constraint = constraint;
  entries.push_back(os);
  return os;
}

// Makes the output sections that SIZEOF, ADDR and LOADADDR in the expression refer to, so that
// they exist when it is evaluated. Names without a statement are left alone; nothing is created
// for a misspelt section.
void lang_prepare_expr_sections(lk_expr *tree) {
  if (!tree) return;
  switch (tree->node_class) {
    case xn_binop:
      lang_prepare_expr_sections(tree->binary.left);
      lang_prepare_expr_sections(tree->binary.right);
      break;
    case xn_cond:
      lang_prepare_expr_sections(tree->cond.condition);
      lang_prepare_expr_sections(tree->cond.if_true);
      lang_prepare_expr_sections(tree->cond.if_false);
      break;
    case xn_unop: lang_prepare_expr_sections(tree->unary.operand); break;
    case xn_check: lang_prepare_expr_sections(tree->check.condition); break;
    case xn_store:
    case xn_provide:
    case xn_provided: lang_prepare_expr_sections(tree->store.src); break;
    case xn_ref:
      if ((tree->op == LK_OP_SIZEOF || tree->op == LK_OP_ADDR || tree->op == LK_OP_LOADADDR) &&
          tree->ref.name) {
        stmt_output_section *os = lang_get_output_section_stmt(tree->ref.name, 0, 0);
        if (os && !os->os_section) lang_make_output_section(os, 0);
      }
      break;
    default: break;
  }
}

// A section of this name that the output already has is reused, and the given flags then have no
// effect. A SPECIAL statement skips that lookup, because it must not share the section of an
// earlier statement with the same name.
void lang_make_output_section(stmt_output_section *os, uint32_t flags) {
  if (std::strcmp(os->name, "/DISCARD/") == 0)
    lk_msg_to_stderr("%P%F: Illegal use of `%s' section\n", os->name);
  if (!lang_output_tov) LK_INTERNAL_ERROR("lklang");
  if (os->constraint != LANG_CONSTRAINT_SPECIAL)
    os->os_section = tov_section_by_name(lang_output_tov, os->name);
  if (!os->os_section)
    os->os_section = tov_append_section_with_flags(lang_output_tov, os->name, flags);
  if (!os->os_section)
    lk_msg_to_stderr("%P%F: output format %s cannot represent section called %s\n",
                     lang_output_tov->target->name, os->name);
  // An output section is its own output section at offset 0, so address arithmetic through
  // output_section and output_offset works for it just as for an input section.
  os->os_section->output_section = os->os_section;
  os->os_section->output_offset = 0;
  if (!lk_link_info.reduce_memory_overheads) {
    // The map file's record: first symbol, last symbol, count.
    struct map_record {
      void *first, *last;
      uint32_t count;
    };
    os->os_section->user_data = pool_new<map_record>();
  }
  // This has to come after os_section is set, because that ends the recursion. If .a is placed by
  // ADDR(.b) and .b by ADDR(.a), making .a makes .b, whose reference back finds .a already made
  // and stops.
  lang_prepare_expr_sections(os->addr_tree);
  lang_prepare_expr_sections(os->load_base);
  if (os->section_alignment != -1)
    os->os_section->alignment_power = static_cast<uint32_t>(os->section_alignment);
}

namespace {

// The power of two of an alignment expression: -1 for none or a negative
// value, else the smallest p with 2^p at least the value.
int32_t alignment_power(lk_expr *tree, const char *what) {
  // The fallback 0xFFFFFFFF reads as -1 once signed, which is how a missing expression ends up as
  // "no alignment".
  int32_t value = static_cast<int32_t>(lk_expr_get_int(tree, 0xFFFFFFFFu, what));
  if (value < 0) return -1;
  // A value of 16 gives 4, 20 is rounded up to 5, and 0 and 1 both give 0. The bound of 31 keeps
  // the shift within the width of the type.
  int32_t p = 0;
  while (p < 31 && (1u << p) < static_cast<uint32_t>(value)) ++p;
  return p;
}

}  // namespace

// A second description with the same name and constraint continues the existing statement: its
// contents are added behind the earlier ones and the first address stays, while type, alignments
// and load address are taken from the latest. The section's child list stays current until
// lang_close_output_section_stmt.
stmt_output_section *lang_open_output_section_stmt(const char *name, lk_expr *address,
                                                   int section_type, lk_expr *align,
                                                   lk_expr *subalign, lk_expr *load_address,
                                                   int constraint) {
  stmt_output_section *os = lang_get_output_section_stmt(name, constraint, 1);
  lang_current_output_stmt = os;
  if (!os->addr_tree) os->addr_tree = address;
  os->sectype = static_cast<lang_section_type>(section_type);
  os->flags = section_type == lang_noload_section ? static_cast<uint32_t>(SEC_NEVER_LOAD) : 0u;
  os->block_value = 1;
  push_stat_ptr(&os->children);
  os->subsection_alignment = alignment_power(subalign, "subsection alignment");
  os->section_alignment = alignment_power(align, "section alignment");
  os->load_base = load_address;
  return os;
}

void lang_resolve_regions(lang_region **region, lang_region **lma_region,
                          const char *region_name, const char *lma_region_name, int have_lma,
                          int have_vma) {
  *lma_region = lang_find_or_make_region(lma_region_name, 0);
  // With a load region but neither an address nor a region of its own, the section runs where it
  // is loaded: ".data : { ... } AT> ROM" arrives with the default region name and gets ROM for
  // both. The load region is resolved first because it may be copied here.
  if (lma_region_name && !have_vma && region_name && std::strcmp(region_name, kDefaultRegion) == 0)
    *region = *lma_region;
  else
    *region = lang_find_or_make_region(region_name, 0);
  if (have_lma && lma_region_name)
    lk_msg_to_stderr("%X%P:%S: section has both a load address and a load region\n", here());
}

void lang_close_output_section_stmt(lang_fill_pattern *fill, const char *region_name,
                                    lang_output_section_phdr_list *phdrs,
                                    const char *load_region_name) {
  stmt_output_section *os = lang_current_output_stmt;
  if (!os) LK_INTERNAL_ERROR("lklang");
  lang_resolve_regions(&os->region, &os->lma_region, region_name, load_region_name,
                       os->load_base != nullptr, os->addr_tree != nullptr);
  // A section without an address or load settings follows the previous section's load region if
  // both run in the same region. After ".text > RAM AT> ROM", a plain ".data > RAM" is loaded in
  // ROM too. The previous section is the one before it in the chain of output statements.
  if (!os->lma_region && !os->load_base && !os->addr_tree && os->prev &&
      os->region == os->prev->region)
    os->lma_region = os->prev->lma_region;
  os->fill = fill;
  os->phdrs = phdrs;
  pop_stat_ptr();
}

// A request already made is kept. Otherwise two sections split when their regions differ; regions
// are compared by record, so two aliases of one region do not cause a new segment. A section
// without a statement causes no split.
bool lang_regions_force_new_segment(tov_section *current, tov_section *previous,
                                    bool new_segment) {
  if (new_segment) return true;
  if (!current || !previous) return false;
  stmt_output_section *a = lang_get_output_section_stmt(current->name, 0, 0);
  stmt_output_section *b = lang_get_output_section_stmt(previous->name, 0, 0);
  if (!a || !b) return false;
  return a->region != b->region;
}

// ---------------------------------------------------------------------
// OVERLAY

namespace {

struct overlay_entry {
  overlay_entry *next;
  stmt_output_section *os;
};

// The address for the next overlay section: first the one from the script, then ADDR of the first
// section.
lk_expr *overlay_vma;
lk_expr *overlay_subalign;
// The running maximum of the section sizes as an expression, since the sizes are not known while
// the script is read.
lk_expr *overlay_max;
overlay_entry *overlay_list;  // newest first

}  // namespace

void lang_open_overlay(lk_expr *address, lk_expr *subalign) {
  if (overlay_vma || overlay_subalign || overlay_max) LK_INTERNAL_ERROR("lklang");
  overlay_vma = address;
  overlay_subalign = subalign;
}

// The sections of an overlay share one address. For .a, .b and .c, .a gets the script's address
// and the others get ADDR(.a), so they follow it even when the script gave none. The size
// expression grows to MAX(MAX(SIZEOF(.a), SIZEOF(.b)), SIZEOF(.c)).
void lang_open_overlay_section(const char *name) {
  stmt_output_section *os = lang_open_output_section_stmt(name, overlay_vma, lang_overlay_section,
                                                          nullptr, overlay_subalign, nullptr, 0);
  // The empty list identifies the first section, so this test has to come before the new entry is
  // linked in.
  if (!overlay_list) overlay_vma = lk_expr_name(LK_OP_ADDR, name);
  auto *e = pool_new<overlay_entry>();
  e->os = os;
  e->next = overlay_list;
  overlay_list = e;
  lk_expr *size = lk_expr_name(LK_OP_SIZEOF, name);
  overlay_max = overlay_max ? lk_expr_binary(LK_OP_MAX_K, overlay_max, size) : size;
}

void lang_close_overlay_section(lang_fill_pattern *fill, lang_output_section_phdr_list *phdrs) {
  const char *name = lang_current_output_stmt->name;
  // Closing the section pops its list first, so the two symbol assignments below land behind the
  // section and not among its contents. The default region is a placeholder that
  // lang_close_overlay overwrites.
  lang_close_output_section_stmt(fill, kDefaultRegion, phdrs, nullptr);
  std::string clean;
  // Characters that do not fit a symbol name are dropped: ".text1" gives __load_start_text1 and
  // __load_stop_text1.
  for (const char *p = name; *p; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') clean += *p;
  std::string start = "__load_start_" + clean;
  std::string stop = "__load_stop_" + clean;
  lang_build_assignment(lk_expr_provide(lang_pool_strdup(start.c_str()),
                                        lk_expr_name(LK_OP_LOADADDR, name), 0));
  lang_build_assignment(lk_expr_provide(
      lang_pool_strdup(stop.c_str()),
      lk_expr_binary('+', lk_expr_name(LK_OP_LOADADDR, name), lk_expr_name(LK_OP_SIZEOF, name)),
      0));
}

void lang_close_overlay(lk_expr *load_address, int nocrossrefs, lang_fill_pattern *fill,
                        const char *region_name, lang_output_section_phdr_list *phdrs,
                        const char *load_region_name) {
  lang_region *region = nullptr, *lma_region = nullptr;
  lang_resolve_regions(&region, &lma_region, region_name, load_region_name,
                       load_address != nullptr, 0);
  // The location counter moves past the largest section once the overlay is done. With sections of
  // 0x100, 0x300 and 0x200 bytes at 0x1000 it continues at 0x1300, not behind the last section. An
  // overlay without sections leaves it alone.
  if (overlay_list) {
    stmt_output_section *last = overlay_list->os;
    last->status |= LANG_OUTPUT_UPDATE_DOT;
    last->update_dot_tree =
        lk_expr_assign(".", lk_expr_binary('+', overlay_vma, overlay_max), 0);
  }
  lang_nocrossref *names = nullptr;
  for (overlay_entry *e = overlay_list; e; e = e->next) {
    stmt_output_section *os = e->os;
    // A fill or header list given for a single section wins over the overlay's own, whereas the
    // regions are set for all of them.
    if (!os->fill) os->fill = fill;
    os->region = region;
    os->lma_region = lma_region;
    // The list is newest first, so the entry without a successor is the overlay's first section.
    // It carries the load address and becomes a normal section; the others keep the overlay type.
    if (!e->next) {
      os->load_base = load_address;
      os->sectype = lang_normal_section;
    }
    if (!os->phdrs) os->phdrs = phdrs;
    if (nocrossrefs) {
      // Newest first, so the collected list comes out in source order.
      struct nocrossref_node {
        lang_nocrossref *next;
        const char *name;
      };
      auto *n = pool_new<nocrossref_node>();
      n->name = os->name;
      n->next = names;
      // The cast relies on the local node having the same two fields in the same order as
      // lang_nocrossref; a change to one needs the same change to the other.
      names = reinterpret_cast<lang_nocrossref *>(n);
    }
  }
  if (nocrossrefs) lang_add_nocrossrefs(names);
  // lang_open_overlay treats leftovers here as an overlay that was not closed, so the state is
  // cleared before the next one.
  overlay_vma = overlay_subalign = overlay_max = nullptr;
  overlay_list = nullptr;
}

// =====================================================================
// Output file and target

const char *lang_output_target;
// Set by TARGET statements as the walks pass them, so its value depends on how far the walk over
// the statements has come.
const char *lang_current_target;
tov *lang_output_tov;

namespace {
// The best candidate of the byte-order search; kept for the run.
const tov_target *endian_candidate;
}  // namespace

// A script's format counts only while none is set, though the call is traced either way. A byte
// order from the command line picks the matching variant: with the little-endian option and three
// names given, the third is used. If that variant is missing, the plain name stands.
void lang_set_output_format(const char *name, const char *big, const char *little,
                            int from_script) {
  lang_record_call("set_output_format", name,
                   big && little ? (std::string(big) + "," + little).c_str() : "", from_script);
  if (lang_output_target && from_script) return;
  if (lk_cmdline_state.endian == LK_ENDIAN_BIG && big)
    name = big;
  else if (lk_cmdline_state.endian == LK_ENDIAN_LITTLE && little)
    name = little;
  lang_output_target = name;
}

// The order is: an explicit format, a TARGET that differs from the default, the format of the
// first loaded real input that is an object, and last the default. The third step opens inputs, so
// calling this may touch files.
const char *lang_pick_output_target() {
  if (lang_output_target) return lang_output_target;
  if (lang_current_target && default_output_target &&
      std::strcmp(lang_current_target, default_output_target) != 0)
    return lang_current_target;
  for (stmt_input_file *f = lang_loaded_chain; f; f = f->next_loaded) {
    if (!(f->flags & LANG_INPUT_REAL)) continue;
    lkfile_open_input(f);
    if (f->the_tov && tov_recognize_format(f->the_tov, tov_format_object))
      return f->the_tov->target->name;
  }
  return default_output_target;
}

namespace {

// Removes the first occurrence of `what` from `text`.
void strip_substring(std::string &text, const char *what) {
  size_t at = text.find(what);
  if (at != std::string::npos) text.erase(at, std::strlen(what));
}

std::string lower(const char *text) {
  std::string s(text);
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// The byte-order word is removed first, so "elf32-bigarm" and "elf32-littlearm" both become
// "elf32-arm" and score 9 * 10 = 90, while "elf32-bigmips" shares just "elf32-" with them and
// scores 6. The factor of 10 puts a full match ahead of a mere common prefix.
int lang_target_closeness(const char *a, const char *b) {
  std::string x = lower(a), y = lower(b);
  strip_substring(x, "big");
  strip_substring(x, "little");
  strip_substring(y, "big");
  strip_substring(y, "little");
  size_t n = 0;
  while (n < x.size() && n < y.size() && x[n] == y[n]) ++n;
  if (x == y) return static_cast<int>(x.size() * 10);
  return static_cast<int>(n);
}

// Callback of the walk over the targets: the closest name with the wanted byte order and the same
// flavour ends up in endian_candidate. The comparison is strict, so of two equally close targets
// the first one met stays.
int lang_endian_target_probe(const tov_target *target, void *requested_arg) {
  const tov_target *requested = static_cast<const tov_target *>(requested_arg);
  tov_endian wanted = lk_cmdline_state.endian == LK_ENDIAN_BIG ? TOV_ENDIAN_BIG : TOV_ENDIAN_LITTLE;
  if (target->data_byte_order != wanted) return 0;
  if (target->flavour != requested->flavour) return 0;
  // The generic ELF targets are passed over even when byte order and flavour fit, so they cannot
  // become the replacement for a specific target.
  static const char *const generic[] = {"elf32-big", "elf64-big", "elf32-little", "elf64-little"};
  for (const char *g : generic)
    if (std::strcmp(target->name, g) == 0) return 0;
  if (!endian_candidate ||
      lang_target_closeness(target->name, requested->name) >
          lang_target_closeness(endian_candidate->name, requested->name))
    endian_candidate = target;
  return 0;  // never stops the walk
}

void lang_open_output(const char *name) {
  lang_output_target = lang_pick_output_target();
  if (lk_cmdline_state.endian != LK_ENDIAN_UNSET && lang_output_target) {
    const tov_target *target = tov_find_target_by_name(lang_output_target);
    tov_endian wanted =
        lk_cmdline_state.endian == LK_ENDIAN_BIG ? TOV_ENDIAN_BIG : TOV_ENDIAN_LITTLE;
    if (target && target->data_byte_order != wanted) {
      const tov_target *other = target->other_byte_order_target;
      // A counterpart that the target itself names is preferred; the search by name is the
      // fallback. If that finds nothing either, the output keeps its original target and a warning
      // is given.
      if (other && other->data_byte_order == wanted) {
        lang_output_target = other->name;
      } else {
        tov_find_target_if(lang_endian_target_probe, const_cast<tov_target *>(target));
        if (endian_candidate)
          lang_output_target = endian_candidate->name;
        else
          lk_msg_to_stderr(
              "%P: warning: could not find any targets that match endianness requirement\n");
      }
    }
  }

  // The file is written under a temporary name beside the output and
  // renamed into place once the link has succeeded; the descriptor keeps
  // the user's name, which the writers record and the messages print.
  const char *temporary = lk_output_begin(name);
  if (!temporary) {
    tov_set_error(tov_error_system_call);
    lk_msg_to_stderr("%P%F: cannot open output file %s: %E\n", name);
  }
  lang_output_tov = tov_open_write_at(name, temporary, lang_output_target);
  if (!lang_output_tov) {
    if (tov_get_error() == tov_error_invalid_target)
      lk_msg_to_stderr("%P%F: target %s not found\n", lang_output_target);
    lk_msg_to_stderr("%P%F: cannot open output file %s: %E\n", name);
  }
  // Set only after the file was opened, because before this point there is no output of this run
  // to remove on failure.
  lk_delete_output_on_failure = 1;

  if (!tov_establish_format(lang_output_tov, tov_format_object))
    lk_msg_to_stderr("%P%F:%s: can not make object file: %E\n", name);
  if (!lang_output_tov->target->set_arch_and_mach(
          lang_output_tov, static_cast<tov_architecture>(lk_output_architecture),
          lk_output_machine))
    lk_msg_to_stderr("%P%F:%s: can not set architecture: %E\n", name);
  // The output target makes the symbol table, so the target must be final by now; nothing after
  // this line changes it for the opened file.
  lk_link_info.hash = lang_output_tov->target->create_link_hash_table(lang_output_tov);
  if (!lk_link_info.hash) lk_msg_to_stderr("%P%F: can not create hash table: %E\n");
  lk_expr_use_link_symbols();
  tov_store_gp_small_data_size(lang_output_tov, static_cast<uint32_t>(gp_size));
  lk_link_info.output = lang_output_tov;

  lkemul_select_output_arch();

  uint32_t &flags = lang_output_tov->flags;
  // Each bit is written both ways, so the result follows from the options and not from what the
  // flags held after opening. A relocatable output is not paged, whatever the page option says.
  if (lk_config.page_align_data && !lk_link_info.relocatable)
    flags |= TOV_D_PAGED;
  else
    flags &= ~TOV_D_PAGED;
  if (lk_config.text_read_only)
    flags |= TOV_WP_TEXT;
  else
    flags &= ~TOV_WP_TEXT;
  if (lk_link_info.traditional_format)
    flags |= TOV_TRADITIONAL_FORMAT;
  else
    flags &= ~TOV_TRADITIONAL_FORMAT;
}

// Callback for a walk over the statements. A TARGET ahead of the output statement takes part in
// the choice of format; one after it comes too late for that. A second output statement is an
// internal error, since the file is already open.
void lang_create_output_file(lang_stmt_header *statement) {
  switch (statement->kind) {
    case lang_target_kind:
      lang_current_target = reinterpret_cast<stmt_target *>(statement)->target;
      break;
    case lang_output_kind:
      if (lang_output_tov) LK_INTERNAL_ERROR("lklang");
      lang_open_output(reinterpret_cast<stmt_output *>(statement)->name);
      break;
    default: break;
  }
}

// =====================================================================
// Program headers

lang_phdr *lang_phdr_list;

void lang_add_phdr(const char *name, lk_expr *type, int filehdr, int phdrs, lk_expr *at,
                   lk_expr *flags) {
  auto *n = pool_new<lang_phdr>();
  n->name = name;
  n->type = lk_expr_get_int(type, 0, "program header type");
  n->filehdr = filehdr;
  n->phdrs = phdrs;
  n->at = at;
  n->flags = flags;
  constexpr uint32_t kLoad = 1;
  // Headers in the list are the earlier ones, since the new one is linked in below. A first
  // PT_LOAD without both FILEHDR and PHDRS followed by one with FILEHDR is reported, and just
  // once, because the loop stops at the first such header.
  if (n->type == kLoad && (filehdr || phdrs)) {
    for (lang_phdr *p = lang_phdr_list; p; p = p->next)
      if (p->type == kLoad && !(p->filehdr && p->phdrs)) {
        lk_msg_to_stderr(
            "%X%P:%S: PHDRS and FILEHDR are not supported when prior PT_LOAD headers lack them\n",
            here());
        break;
      }
  }
  // Headers are appended at the end, which keeps the list in script order; lang_record_phdrs
  // records them in that order.
  lang_phdr **tail = &lang_phdr_list;
  while (*tail) tail = &(*tail)->next;
  *tail = n;
}

namespace {

// Looks at the given statement and those behind it, going down into wildcards and groups. Matched
// input sections count; a wildcard that matched nothing does not.
bool holds_input_sections(const lang_stmt_header *s) {
  for (; s; s = s->next) {
    if (s->kind == lang_input_section_kind) return true;
    if (s->kind == lang_wildcard_kind &&
        holds_input_sections(reinterpret_cast<const stmt_wildcard *>(s)->children.head))
      return true;
    if (s->kind == lang_group_kind &&
        holds_input_sections(reinterpret_cast<const stmt_group *>(s)->children.head))
      return true;
  }
  return false;
}

}  // namespace

// For each header this collects the output sections that belong to it and records the pair with
// the output file. A section without a header list takes over the list of the nearest section
// before it: with ".text :text", then ".rodata", then ".data :data", .rodata goes to the header
// "text".
void lang_record_phdrs() {
  constexpr uint32_t kInterp = 3;
  std::vector<tov_section *> sections;
  sections.reserve(10);
  for (lang_phdr *h = lang_phdr_list; h; h = h->next) {
    sections.clear();
    lang_output_section_phdr_list *last = nullptr;
    for (stmt_output_section *os = lang_output_stmts; os; os = os->next) {
      if (os->constraint < 0) continue;
      lang_output_section_phdr_list *list = os->phdrs;
      if (list) {
        // The list is remembered even when this section has no output section and is skipped
        // below, so sections after it still inherit from it.
        last = list;
      } else {
        // Inheritance is for allocated sections that are loaded. The interpreter header takes just
        // the sections that name it, or it would swallow whatever follows.
        if (os->sectype == lang_noload_section || !os->os_section ||
            !(os->os_section->flags & SEC_ALLOC) || h->type == kInterp)
          continue;
        // Sections before the first that names a header go where that
        // one goes.
        if (!last) {
          for (stmt_output_section *later = os->next; later && !last; later = later->next)
            if (later->constraint >= 0) last = later->phdrs;
          if (!last) lk_msg_to_stderr("%F%P: no sections assigned to phdrs\n");
        }
        list = last;
      }
      if (!os->os_section) continue;
      for (; list; list = list->next) {
        if (std::strcmp(list->name, h->name) != 0) continue;
        // The used mark is what the check at the end reads, so it has to be set for each header in
        // turn.
        sections.push_back(os->os_section);
        list->used = 1;
      }
    }
    uint32_t flags = h->flags ? lk_expr_get_vma(h->flags, 0, "phdr flags") : 0;
    uint32_t at = h->at ? lk_expr_get_vma(h->at, 0, "phdr load address") : 0;
    if (!tov_record_phdr(lang_output_tov, h->type, h->flags != nullptr, flags, h->at != nullptr, at,
                         h->filehdr != 0, h->phdrs != 0, static_cast<uint32_t>(sections.size()),
                         sections.data()))
      lk_msg_to_stderr("%F%P: tov_record_phdr failed: %E\n");
  }
  for (stmt_output_section *os = lang_output_stmts; os; os = os->next) {
    if (os->constraint < 0 || !os->os_section) continue;
    // A name that matched no header is an error, except NONE, which keeps a section out of all
    // headers as long as no header has that name. Sections after it without a list inherit NONE as
    // well.
    for (lang_output_section_phdr_list *p = os->phdrs; p; p = p->next)
      if (!p->used && std::strcmp(p->name, "NONE") != 0)
        lk_msg_to_stderr("%X%P: section `%s' assigned to non-existent phdr `%s'\n", os->name,
                         p->name);
  }
}

// Finds the link where a statement can be inserted behind the given section. Assignments to dot
// before the next output section count as belonging to that one, so with ".text", ". =
// ALIGN(4096)", ".data" the place for something after .text is ahead of the assignment. Without a
// further output section the answer is the end of the list.
lang_stmt_header **lang_find_insert_point(stmt_output_section *os) {
  lang_stmt_header **where = &os->header.next;
  lang_stmt_header **assign = nullptr;
  // The first assignment to dot after *ABS* sets where the script's sections begin. It is not
  // taken as belonging to the next section, so an insertion lands behind ". = 0x8000" and keeps
  // that start address.
  bool ignore_first = os == lang_abs_output_stmt;
  for (lang_stmt_header *s = os->header.next; s; s = s->next) {
    switch (s->kind) {
      case lang_assignment_kind: {
        lk_expr *e = reinterpret_cast<stmt_assignment *>(s)->exp;
        bool to_dot = e->node_class != xn_check && (e->node_class == xn_store ||
                                                    e->node_class == xn_provide ||
                                                    e->node_class == xn_provided) &&
                      std::strcmp(e->store.dst, ".") == 0;
        if (to_dot) {
          if (!ignore_first) assign = where;
          ignore_first = false;
        }
        break;
      }
      case lang_wildcard_kind:
      case lang_input_section_kind:
      case lang_object_symbols_kind:
      case lang_fill_kind:
      case lang_data_kind:
      case lang_reloc_kind:
      case lang_padding_kind:
      // Content between the assignment and the next section breaks the tie between them, so the
      // insertion point moves behind that content.
      case lang_constructors_kind: assign = nullptr; break;
      case lang_output_section_kind: {
        auto *next = reinterpret_cast<stmt_output_section *>(s);
        tov_section *sec = next->os_section;
        // The insertion goes ahead of the assignment unless the next section is a real one with
        // input sections that takes no memory. Then the assignment does not serve that section,
        // and the new statement goes directly in front of the section.
        if (assign && (!sec || !holds_input_sections(next->children.head) ||
                       (sec->flags & SEC_ALLOC)))
          return assign;
        return where;
      }
      default: break;
    }
    where = &s->next;
  }
  return where;
}

// =====================================================================
// Definedness of script symbols

namespace {
std::unordered_map<std::string, int> defined_table;
}

// A name that is already in the table keeps its iteration; adding it again does not set it back to
// -1.
void lang_defined_table_add(const char *name) { defined_table.emplace(name, -1); }

int lang_defined_table_iteration(const char *name) {
  auto it = defined_table.find(name);
  if (it == defined_table.end()) LK_INTERNAL_ERROR("lklang");
  return it->second;
}

// A symbol that an input file defined before the script first set it stays at -1. Once the script
// has set it, its kind is defined in the next pass as well, but the stored iteration is no longer
// -1, so it goes from 0 to 1 and onward. Names that were not added are ignored.
void lang_defined_table_touch(const char *name, lk_sym_kind previous_kind) {
  auto it = defined_table.find(name);
  if (it == defined_table.end()) return;
  bool defined_by_input = previous_kind != lk_sym_new && previous_kind != lk_sym_undefined &&
                          previous_kind != lk_sym_common;
  if (defined_by_input && it->second == -1) return;
  it->second = lang_stmt_iteration;
}

// =====================================================================
// Start of a run

void lang_reset_tree() {
  // The root list has to be empty and current before the *ABS* statement is built at the end,
  // because that statement is appended to the current list.
  lang_reset_stmt_chain(&lang_stmt_root);
  lang_current_chain = &lang_stmt_root;
  stat_depth = 0;
  lang_stmt_iteration = 0;
  lang_entry_symbol = nullptr;
  lang_entry_from_cmdline = 0;
  lang_default_entry_symbol = "start";
  lang_undefined_from_cmdline = 0;
  lang_undefined_names = nullptr;
  lang_nocrossrefs_list = nullptr;
  lang_unique_names = nullptr;
  lang_place_reset();
  output_name_set = false;
  startup_named = false;
  lang_current_input_flags = 0;
  lang_input_chain = lang_loaded_chain = nullptr;
  input_chain_tail = &lang_input_chain;
  lang_region_list = nullptr;
  region_list_tail = &lang_region_list;
  // A table that still held *ABS* would hand back the old statement at the end of this function,
  // and that one is in none of the fresh lists.
  output_stmt_table.clear();
  lang_output_stmts = last_output_stmt = nullptr;
  lang_current_output_stmt = nullptr;
  overlay_vma = overlay_subalign = overlay_max = nullptr;
  overlay_list = nullptr;
  lang_output_target = lang_current_target = nullptr;
  lang_output_tov = nullptr;
  lang_version_reset();
  lang_phdr_list = nullptr;
  defined_table.clear();
  lk_expr_state_data = lk_expr_state{};
  lk_expr_state_data.section = &tov_abs_section;
  // The absolute section's statement comes first in the list of output
  // statements and in the root list (after the startup marker that
  // lang_setup puts in front of it).
  lang_abs_output_stmt = lang_get_output_section_stmt("*ABS*", 0, 1);
  // The absolute section is a shared object of the library and not part of the output file. Having
  // it set here also keeps lang_prepare_expr_sections from trying to make an output section called
  // *ABS*.
  lang_abs_output_stmt->os_section = &tov_abs_section;
}

void lang_free_output_stmt_table() {
  // Swapping with an empty table gives the memory back, which clear need not do. The statements
  // themselves stay in the pool, but lookups by name find nothing afterwards, so call this when no
  // more are needed.
  std::unordered_map<std::string, std::vector<stmt_output_section *>>().swap(output_stmt_table);
}

namespace {
// The engine is ready before anything builds statements.
struct lang_starter {
  // Statics of one source file are constructed in the order they are written, so this object has
  // to stay below the tables that lang_reset_tree clears, such as output_stmt_table and
  // defined_table.
  lang_starter() { lang_reset_tree(); }
} lang_started;
}  // namespace

void lang_reset_recorded() {
  // lang_reset_tree does not clear the trace, so it is emptied here. The tree is reset last, after
  // the plug-in, parser and file-search state.
  lang_recorded_calls.clear();
  plugin_reset();
  lk_parser_input = 0;
  lkfile_reset();
  lang_reset_tree();
}

// =====================================================================
// Scripts named by options: searched like -T scripts and made the
// scanner's input (lk/lklex.h); the grammar then parses them.

void lkfile_open_script(const char *name) {
  lang_record_call("open_script", name);
  lkfile_open_script_stream(name, 0);
}
