// Linker-script expressions: node constructors that fold constants, the
// evaluator by phase with the DATA_SEGMENT_* state machine, the value
// getters, and the printer of trees for the map file (see lk/lkexp.h).
//
// Nodes come from the layout pool and live for the run.  All messages go
// through the linker's formatter with the node's position as %S.
#include "lk/lkexp.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "lk/config.h"
#include "lk/lklang.h"
#include "lk/messages.h"
#include "lk/options.h"
#include "tov/arch.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "tov/tov.h"

// Computes 32-bit values for script expressions by a recursive walk whose answer is left in this
// shared state rather than returned. An operator's constructor builds its node on the stack, tries
// to fold it, and stores either a constant or a copy of the tree; kept trees are folded again in
// later phases. A nested fold overwrites expld.result, so whatever is still needed from one
// operand has to be saved before the next is folded. dot, dotp and section must be set before a
// fold that reads them, which the with_dot and no_dot entry points do. Names are looked up through
// lk_expr_symbols and lk_expr_hooks.
lk_expr_state lk_expr_state_data;

namespace {

lk_expr_state &expld = lk_expr_state_data;

// ---------------------------------------------------------------------
// The module's own symbol table, used until the link's table is installed
// in lk_expr_symbols.  Entries are kept in a map so that their addresses
// stay put.

struct local_symbol {
  lk_sym_kind kind;
  uint32_t value;
  tov_section *section;
  // Set by make_undefined and left set by define, so it still tells that the name was once entered
  // as undefined.
  bool on_undefined_list;
};
std::map<std::string, local_symbol> local_symbols;

// Valid only for handles that came from this table's own lookup. A handle from another installed
// table points at a different kind of record and must not pass through here.
local_symbol *as_local(lk_expr_symbol *s) { return reinterpret_cast<local_symbol *>(s); }

const lk_expr_symbol_ops local_symbol_ops = {
    .lookup = [](const char *name, bool create, bool *failed) -> lk_expr_symbol * {
      *failed = false;
      auto it = local_symbols.find(name);
      if (it == local_symbols.end()) {
        // A name that is absent without `create` gives null with *failed still false, so callers
        // can tell "no such symbol" from a lookup that broke.
        if (!create) return nullptr;
        it = local_symbols.emplace(name, local_symbol{lk_sym_new, 0, nullptr, false}).first;
      }
      return reinterpret_cast<lk_expr_symbol *>(&it->second);
    },
    .kind = [](lk_expr_symbol *s) { return as_local(s)->kind; },
    .value = [](lk_expr_symbol *s) { return as_local(s)->value; },
    .section = [](lk_expr_symbol *s) { return as_local(s)->section; },
    .define =
        [](lk_expr_symbol *s, uint32_t value, tov_section *section) {
          as_local(s)->kind = lk_sym_defined;
          as_local(s)->value = value;
          as_local(s)->section = section;
        },
    .make_undefined =
        [](lk_expr_symbol *s) {
          as_local(s)->kind = lk_sym_undefined;
          as_local(s)->section = &tov_und_section;
          as_local(s)->on_undefined_list = true;
        },
    .copy_type = nullptr,
};

// ---------------------------------------------------------------------
// Default layout hooks: the layout engine's own answers.

lk_expr_layout_hooks default_hooks = {
    .find_output =
        [](const char *name, tov_section **section, uint32_t *status, lk_expr **load) {
          stmt_output_section *os = lang_get_output_section_stmt(name, 0, 0);
          if (!os) return false;
          *section = os->os_section;
          *status = os->status;
          *load = os->load_base;
          return true;
        },
    .find_region =
        [](const char *name, uint32_t *origin, uint32_t *length) {
          lang_region *r = lang_find_region(name);
          if (!r) return false;
          *origin = r->origin;
          *length = r->length;
          return true;
        },
    .header_size = []() -> uint32_t {
      // Without an output object, or for a target that has no header size function, the headers
      // count as empty and SIZEOF_HEADERS reads 0.
      if (!lang_output_tov || !lang_output_tov->target->header_size) return 0;
      return static_cast<uint32_t>(lang_output_tov->target->header_size(lang_output_tov,
                                                                        &lk_link_info));
    },
    .octets_per_byte = []() -> uint32_t {
      return lang_output_tov ? tov_octets_per_byte_of(lang_output_tov) : 1;
    },
    .section_for_dot = []() { return &tov_abs_section; },
    .defined_add = lang_defined_table_add,
    // A DEFINED made after the scripts were read (an input file read as a
    // script during the layout) was never registered: it is entered now.
    .defined_iteration =
        [](const char *name) {
          lang_defined_table_add(name);
          return lang_defined_table_iteration(name);
        },
    .defined_touch = lang_defined_table_touch,
    .stmt_iteration = []() { return lang_stmt_iteration; },
};

}  // namespace

const lk_expr_symbol_ops *lk_expr_symbols = &local_symbol_ops;
lk_expr_layout_hooks lk_expr_hooks = default_hooks;

// Clearing the map destroys its entries, so symbol handles taken from it earlier are dead after
// this call. Trees are not affected: they hold names and look the symbol up again at each fold.
void lk_expr_use_local_symbols() {
  local_symbols.clear();
  lk_expr_symbols = &local_symbol_ops;
}

namespace {

// The scanner's position, which new nodes record.
lk_script_pos scanner_position() {
  if (lk_msg_script_position_hook) return lk_msg_script_position_hook();
  return lk_script_pos{nullptr, 0};
}

// The constructors fill a node on the stack and this copies it into the pool, so the caller's copy
// may go out of scope. Strings and operands are copied as pointers only and have to live as long
// as the node.
lk_expr *new_node(const lk_expr &node) {
  lk_expr *n = static_cast<lk_expr *>(lang_pool_alloc(sizeof(lk_expr)));
  *n = node;
  return n;
}

uint32_t depth_of(const lk_expr *e) { return e ? e->depth : 0; }

// The depth of a node over its operands; too deep a tree ends the run.
void set_depth(lk_expr &node, const lk_expr *a, const lk_expr *b = nullptr,
               const lk_expr *c = nullptr) {
  // A leaf has depth 1 and a missing operand counts 0, so a + b has depth 2 and (a + b) + c has
  // depth 3. The limit matters because both fold_tree and lk_expr_print recurse once per level and
  // would otherwise be bounded only by the stack.
  uint32_t d = depth_of(a);
  if (depth_of(b) > d) d = depth_of(b);
  if (depth_of(c) > d) d = depth_of(c);
  node.depth = d + 1;
  if (node.depth > kLkExprMaxDepth)
    lk_msg_to_stderr("%F%S: expression nested too deeply\n", &node.pos);
}

bool is_constant(const lk_expr *e) { return e && e->node_class == xn_const; }

// Also drops the digit text of an earlier constant, so lk_expr_get_fill cannot take old digits for
// the new value.
void new_result(uint32_t value, tov_section *section) {
  expld.result.value = value;
  expld.result.text = nullptr;
  expld.result.section = section;
  expld.result.valid = 1;
}

void new_number(uint32_t value) { new_result(value, nullptr); }

// Turns a section-relative result into an address: 0x10 in a section at 0x8000 becomes 0x8010. A
// result without a section is a plain number and keeps its value, gaining only the absolute
// section.
void make_abs() {
  if (expld.result.section) expld.result.value += expld.result.section->vma;
  expld.result.section = &tov_abs_section;
}

// Rounds up by division, so the alignment need not be a power of two: align_n(0x1234, 0x100) is
// 0x1333 / 0x100 * 0x100 = 0x1300. Alignments 0 and 1 return the value unchanged, which also keeps
// the division away from zero.
uint32_t align_n(uint32_t value, uint32_t align) {
  if (align < 2) return value;
  return ((value + align - 1) / align) * align;
}

bool current_is_abs() { return expld.section == &tov_abs_section; }

// Expresses an absolute address relative to the section being evaluated: 0x8010 inside a section
// at 0x8000 gives 0x10 with that section. Adding the section's vma again, as make_abs does,
// restores the address.
void rel_from_abs(uint32_t value) {
  tov_section *s = expld.section;
  // Outside any output section the final phase lets the hook choose the section; the default hook
  // answers the absolute section, which changes nothing.
  if (s == &tov_abs_section && expld.phase == lang_final_phase) s = lk_expr_hooks.section_for_dot();
  expld.result.valid = 1;
  expld.result.value = value - s->vma;
  expld.result.text = nullptr;
  expld.result.section = s;
}

const lk_script_pos *at(const lk_expr *tree) { return &tree->pos; }

void fold_tree(lk_expr *tree);

// Signed division and remainder on 32-bit two's complement values.  The
// one quotient that does not fit, the most negative value divided by -1,
// wraps to itself (and its remainder is 0) instead of trapping.
uint32_t signed_div(uint32_t l, uint32_t r) {
  if (l == 0x80000000u && r == 0xFFFFFFFFu) return 0x80000000u;
  // The caller must have ruled out r == 0. The quotient truncates toward zero: 0xFFFFFFF9 / 2 is
  // -7 / 2 = -3, that is 0xFFFFFFFD.
  return static_cast<uint32_t>(static_cast<int32_t>(l) / static_cast<int32_t>(r));
}
uint32_t signed_rem(uint32_t l, uint32_t r) {
  if (l == 0x80000000u && r == 0xFFFFFFFFu) return 0;
  // The remainder takes the sign of the left operand, so -7 % 2 is -1, stored as 0xFFFFFFFF. As
  // with signed_div, r must not be 0.
  return static_cast<uint32_t>(static_cast<int32_t>(l) % static_cast<int32_t>(r));
}

// Result section of the arithmetic operators: a plain number when both
// operands had the same section (x - x), else the section kept by step 1.
void arith_result_section(const lk_expr_result &lhs) {
  if (lhs.section == expld.result.section) expld.result.section = nullptr;
}

void fold_segment_start(lk_expr *tree) {
  // The left operand is the default address. It is folded first and stays the result if no
  // override names the segment; if it has no value yet, the overrides are not consulted either.
  fold_tree(tree->binary.left);
  if (!expld.result.valid) return;
  const lk_expr *right = tree->binary.right;
  const char *segment = right && right->node_class == xn_ref ? right->ref.name : nullptr;
  if (!segment) return;
  for (lk_segment_override *seg = lk_segment_overrides; seg; seg = seg->next) {
    if (std::strcmp(seg->name, segment) != 0) continue;
    // `used` is tested before it is set below, so an address that is not page aligned is reported
    // once although the tree is folded in several phases.
    if (!seg->used && lk_config.page_align_data && lk_config.max_page_size != 0 &&
        seg->address % lk_config.max_page_size != 0)
      lk_msg_to_stderr("%P: warning: address of `%s' isn't multiple of maximum page size\n",
                       segment);
    seg->used = 1;
    rel_from_abs(seg->address);
    return;
  }
}

void fold_data_segment_align(const lk_expr_result &lhs) {
  uint32_t maxpage = lhs.value;
  uint32_t commonpage = expld.result.value;
  // Recorded ahead of the phase test, so the state shows that the operator was met even when this
  // fold yields no value.
  expld.dataseg.relro = 1;
  // The data segment is placed with absolute addresses, so inside an output section, or while
  // scripts are still being read, the operator has no value.
  if (expld.phase == lang_first_phase || !current_is_abs()) {
    expld.result.valid = 0;
    return;
  }
  uint32_t value = align_n(expld.dot, maxpage);
  if (expld.dataseg.phase == exp_dataseg_relro_adjust) {
    // The base stored in the state is taken as it is, and the value computed from dot is dropped.
    value = expld.dataseg.base;
  } else if (expld.dataseg.phase == exp_dataseg_adjust) {
    // Moves on to the common page that dot's in-page offset reaches. With dot 0x8ABC, maxpage
    // 0x10000 and commonpage 0x1000, the aligned value 0x10000 gains 0x9ABB & 0xF000 = 0x9000 and
    // becomes 0x19000. The mask works only for page sizes that are powers of two.
    if (commonpage < maxpage) value += (expld.dot + commonpage - 1) & (maxpage - commonpage);
  } else {
    // Skips to the next maximum page but keeps the offset within it: dot 0x8ABC with maxpage
    // 0x10000 gives 0x10000 + 0x8ABC = 0x18ABC. A dot already on a page boundary stays where it
    // is.
    value += expld.dot & (maxpage - 1);
    // The first use opens the segment and saves both dot before the skip (min_base) and the
    // address after it (base). A second use while the segment is open finds another phase and
    // yields no value; once the phase is done, the computed value stands.
    if (expld.dataseg.phase == exp_dataseg_none) {
      expld.dataseg.phase = exp_dataseg_align_seen;
      expld.dataseg.min_base = expld.dot;
      expld.dataseg.base = value;
      expld.dataseg.pagesize = commonpage;
      expld.dataseg.maxpagesize = maxpage;
      expld.dataseg.relro_end = 0;
    } else if (expld.dataseg.phase != exp_dataseg_done) {
      expld.result.valid = 0;
      return;
    }
  }
  expld.result.value = value;
}

void fold_data_segment_relro_end(const lk_expr_result &lhs) {
  // The grammar swapped the arguments: l is the second one.
  uint32_t l = lhs.value;
  uint32_t r = expld.result.value;
  expld.dataseg.relro = 2;
  if (expld.phase == lang_first_phase || !current_is_abs()) {
    expld.result.valid = 0;
    return;
  }
  switch (expld.dataseg.phase) {
    case exp_dataseg_align_seen:
      // The first pass only notes where the region would end and leaves the address alone; the
      // phase change lets DATA_SEGMENT_END accept the segment from here as well.
      expld.dataseg.relro_end = l + r;
      expld.result.value = l;
      expld.dataseg.phase = exp_dataseg_relro_seen;
      break;
    case exp_dataseg_relro_adjust:
      expld.dataseg.relro_end = l + r;
      // Raises the address so that address plus r falls on a page boundary. With l = 0x19F04, r =
      // 0x10 and a page size of 0x1000, the end 0x19F14 is rounded to 0x1A000 and the result is
      // 0x1A000 - 0x10 = 0x19FF0.
      if (expld.dataseg.pagesize != 0 && expld.dataseg.relro_end % expld.dataseg.pagesize != 0) {
        expld.dataseg.relro_end = align_n(expld.dataseg.relro_end, expld.dataseg.pagesize);
        expld.result.value = expld.dataseg.relro_end - r;
      } else {
        expld.result.value = l;
      }
      break;
    // In these phases relro_end is left untouched and the address passes through unchanged.
    case exp_dataseg_adjust:
    case exp_dataseg_done:
      expld.result.value = l;
      break;
    default:
      expld.result.valid = 0;
      break;
  }
}

void fold_binary(lk_expr *tree) {
  if (tree->op == LK_OP_SEGMENT_START) {
    fold_segment_start(tree);
    return;
  }
  fold_tree(tree->binary.left);
  // A copy is needed because folding the right operand overwrites expld.result. The right side is
  // folded even when the left has no value, so its symbols are still looked up; the two valid
  // flags are combined afterwards.
  lk_expr_result lhs = expld.result;
  fold_tree(tree->binary.right);
  expld.result.valid &= lhs.valid;
  if (!expld.result.valid) return;

  // Brings the operands to a common base. A number next to a section-relative value adopts that
  // section, so 0x10 in .text plus 4 is 0x14 in .text. Values of two different sections are both
  // turned into absolute addresses, since their offsets cannot be compared. Clearing lhs.section
  // in the first case makes arith_result_section keep the adopted section.
  if (lhs.section != expld.result.section) {
    if (expld.result.section == nullptr) {
      expld.result.section = lhs.section;
      lhs.section = nullptr;
    } else if (lhs.section != nullptr) {
      make_abs();
      lhs.value += lhs.section->vma;
      lhs.section = &tov_abs_section;
    }
  }

  uint32_t l = lhs.value;
  uint32_t &r = expld.result.value;
  switch (tree->op) {
    case '+': r = l + r; arith_result_section(lhs); break;
    case '-': r = l - r; arith_result_section(lhs); break;
    case '*': r = l * r; arith_result_section(lhs); break;
    case '&': r = l & r; arith_result_section(lhs); break;
    case '|': r = l | r; arith_result_section(lhs); break;
    case '^': r = l ^ r; arith_result_section(lhs); break;
    // The count is taken modulo 32, because shifting a 32-bit value by 32 or more is undefined in
    // C++; 1 << 33 therefore gives 2.
    case LK_OP_LSHIFT: r = l << (r & 31); arith_result_section(lhs); break;
    case LK_OP_RSHIFT: r = l >> (r & 31); arith_result_section(lhs); break;
    case '/':
    case '%':
      // Division by zero is tolerated in the mark phase, where r simply stays 0, because symbols
      // can still lack their final values then. Later phases report it at the position of the
      // divisor.
      if (r != 0)
        r = tree->op == '/' ? signed_div(l, r) : signed_rem(l, r);
      else if (expld.phase != lang_mark_phase)
        lk_msg_to_stderr(tree->op == '/' ? "%F%S / by zero\n" : "%F%S %% by zero\n",
                         at(tree->binary.right));
      arith_result_section(lhs);
      break;
    // Comparisons are unsigned, unlike division: 0xFFFFFFFF > 1 is true although the same bits
    // mean -1 to '/'. Their outcome is a plain number, so the section is dropped.
    case '<': r = l < r; expld.result.section = nullptr; break;
    case '>': r = l > r; expld.result.section = nullptr; break;
    case LK_OP_LE: r = l <= r; expld.result.section = nullptr; break;
    case LK_OP_GE: r = l >= r; expld.result.section = nullptr; break;
    case LK_OP_EQ: r = l == r; expld.result.section = nullptr; break;
    case LK_OP_NE: r = l != r; expld.result.section = nullptr; break;
    // There is no short circuit here: both operands were folded above and both must have a value,
    // even if the left one alone would decide.
    case LK_OP_ANDAND: r = l && r; expld.result.section = nullptr; break;
    case LK_OP_OROR: r = l || r; expld.result.section = nullptr; break;
    // MAX, MIN and ALIGN keep the common section settled above, so the larger of two offsets in
    // .text is still an offset in .text.
    case LK_OP_MAX_K: r = l > r ? l : r; break;
    case LK_OP_MIN_K: r = l < r ? l : r; break;
    case LK_OP_ALIGN_K: r = align_n(l, r); break;
    case LK_OP_DATA_SEGMENT_ALIGN: fold_data_segment_align(lhs); break;
    case LK_OP_DATA_SEGMENT_RELRO_END: fold_data_segment_relro_end(lhs); break;
    default: lk_msg_internal_error("lkexp", 518);
  }
}

void fold_unary(lk_expr *tree) {
  fold_tree(tree->unary.operand);
  if (!expld.result.valid) return;
  uint32_t &v = expld.result.value;
  switch (tree->op) {
    case '!': v = v == 0; break;
    case '-': v = 0u - v; break;
    case '~': v = ~v; break;
    case LK_OP_ALIGN_K:
      // One-operand ALIGN rounds dot itself, and there is no dot while scripts are being read. The
      // rounding is done on the absolute address and then made relative, so it is the address that
      // ends up aligned, not the offset in the section.
      if (expld.phase == lang_first_phase)
        expld.result.valid = 0;
      else
        rel_from_abs(align_n(expld.dot, v));
      break;
    case LK_OP_NEXT:
      if (expld.phase == lang_first_phase) {
        expld.result.valid = 0;
      } else {
        // Has to come before v is replaced: the aligned dot is already an address, and make_abs
        // could add a section's vma to it a second time.
        make_abs();
        v = align_n(expld.dot, v);
      }
      break;
    case LK_OP_ABSOLUTE: make_abs(); break;
    case LK_OP_DATA_SEGMENT_END:
      if (expld.phase == lang_first_phase || !current_is_abs()) {
        expld.result.valid = 0;
      } else if (expld.dataseg.phase == exp_dataseg_align_seen ||
                 expld.dataseg.phase == exp_dataseg_relro_seen) {
        // Closes the segment opened by DATA_SEGMENT_ALIGN and saves its end; the operand also
        // remains the value of the expression. Without an open segment, or when it was already
        // closed, the operator yields no value.
        expld.dataseg.phase = exp_dataseg_end_seen;
        expld.dataseg.end = v;
      } else if (expld.dataseg.phase != exp_dataseg_relro_adjust &&
                 expld.dataseg.phase != exp_dataseg_adjust &&
                 expld.dataseg.phase != exp_dataseg_done) {
        expld.result.valid = 0;
      }
      break;
    default: lk_msg_internal_error("lkexp", 291);
  }
}

lk_expr_symbol *lookup_symbol(const char *name, bool create) {
  bool failed = false;
  lk_expr_symbol *sym = lk_expr_symbols->lookup(name, create, &failed);
  if (failed) lk_msg_to_stderr("%P%F: tov_link_hash_lookup failed: %E\n");
  return sym;
}

bool is_defined_kind(lk_sym_kind k) { return k == lk_sym_defined || k == lk_sym_defweak; }

void fold_symbol_name(lk_expr *tree) {
  const char *name = tree->ref.name;
  if (expld.phase == lang_first_phase) return;
  if (std::strcmp(name, ".") == 0) {
    rel_from_abs(expld.dot);
    return;
  }
  // The name is entered if it is missing, so that the undefined reference can be recorded on it
  // below.
  lk_expr_symbol *sym = lookup_symbol(name, true);
  if (!sym) return;
  lk_sym_kind kind = lk_expr_symbols->kind(sym);
  if (is_defined_kind(kind)) {
    tov_section *section = lk_expr_symbols->section(sym);
    uint32_t value = lk_expr_symbols->value(sym);
    // A symbol's value is relative to its input section. Adding output_offset rebases it: 0x4 in
    // an input section placed at 0x100 of .text becomes 0x104 in .text.
    tov_section *output = section ? section->output_section : nullptr;
    if (output) {
      value += section->output_offset;
      // An absolute symbol used inside an output section counts as a plain number, so `. = sym` is
      // measured from the section start there. The sane_expr setting asks for the same treatment
      // everywhere.
      if (output == &tov_abs_section && (!current_is_abs() || lk_config.sane_expr))
        new_number(value);
      else
        new_result(value, output);
    } else if (expld.phase == lang_mark_phase) {
      new_result(value, section);
    } else {
      lk_msg_to_stderr("%X%S: unresolvable symbol `%s' referenced in expression\n", at(tree), name);
    }
    return;
  }
  // An undefined symbol is tolerated while it may still be defined, but not in the final phase,
  // nor earlier when it would decide where dot goes. The mark phase is exempt from the second
  // rule. In the tolerated cases the result stays invalid.
  if (expld.phase == lang_final_phase ||
      (expld.phase != lang_mark_phase && expld.assigning_to_dot))
    lk_msg_to_stderr("%F%S: undefined symbol `%s' referenced in expression\n", at(tree), name);
  if (kind == lk_sym_new) lk_expr_symbols->make_undefined(sym);
}

// The output statement a SIZEOF, ALIGNOF, ADDR or LOADADDR names; a
// missing one is fatal in the final phase.
bool find_output_stmt(lk_expr *tree, tov_section **section, uint32_t *status, lk_expr **load) {
  if (lk_expr_hooks.find_output(tree->ref.name, section, status, load)) return true;
  if (expld.phase == lang_final_phase)
    lk_msg_to_stderr("%F%S: undefined section `%s' referenced in expression\n", at(tree),
                     tree->ref.name);
  return false;
}

void fold_name(lk_expr *tree) {
  const char *name = tree->ref.name;
  switch (tree->op) {
    case LK_OP_NAME: fold_symbol_name(tree); return;
    case LK_OP_SIZEOF_HEADERS:
      if (expld.phase != lang_first_phase)
        new_number(expld.phase == lang_mark_phase ? 0 : lk_expr_hooks.header_size());
      return;
    case LK_OP_DEFINED:
      if (expld.phase == lang_first_phase) {
        lk_expr_hooks.defined_add(name);
      } else {
        // Looked up without creating, so that asking about a symbol does not itself add it to the
        // table.
        lk_expr_symbol *sym = lookup_symbol(name, false);
        bool defined = false;
        if (sym) {
          lk_sym_kind k = lk_expr_symbols->kind(sym);
          if (is_defined_kind(k) || k == lk_sym_common) {
            int iteration = lk_expr_hooks.defined_iteration(name);
            // A symbol whose recorded iteration is neither -1 nor the current statement iteration
            // reads as not defined. This lets x = DEFINED(x) ? x : 4 tell an x that already had a
            // value from one that the script sets itself.
            defined = iteration == -1 || iteration == lk_expr_hooks.stmt_iteration();
          }
        }
        new_number(defined ? 1 : 0);
      }
      return;
    case LK_OP_SIZEOF:
    case LK_OP_ALIGNOF: {
      if (expld.phase == lang_first_phase) return;
      tov_section *section = nullptr;
      uint32_t status = 0;
      lk_expr *load = nullptr;
      if (!find_output_stmt(tree, &section, &status, &load)) {
        // Before the final phase an unknown section has size and alignment 0, so sizing can go on.
        // The same answer covers a statement that exists but has no output section.
        new_number(0);
      } else if (section) {
        if (tree->op == LK_OP_SIZEOF) {
          uint32_t opb = lk_expr_hooks.octets_per_byte();
          new_number(section->size / (opb ? opb : 1));
        } else {
          // The alignment is stored as a power of two, so 3 means 8. Powers of 32 and above cannot
          // be shifted in 32 bits and give 0.
          new_number(section->alignment_power < 32 ? 1u << section->alignment_power : 0);
        }
      } else {
        new_number(0);
      }
      return;
    }
    case LK_OP_ADDR:
    case LK_OP_LOADADDR: {
      if (expld.phase == lang_first_phase) return;
      tov_section *section = nullptr;
      uint32_t status = 0;
      lk_expr *load = nullptr;
      if (!find_output_stmt(tree, &section, &status, &load)) return;
      if (tree->op == LK_OP_ADDR) {
        // Offset 0 in the section stands for its address, and make_abs later adds the vma. Until
        // the address has been assigned, the result is left invalid rather than giving a stale
        // one.
        if ((status & LANG_OUTPUT_PROCESSED_VMA) && section) new_result(0, section);
        return;
      }
      if (!(status & LANG_OUTPUT_PROCESSED_LMA) || !section) return;
      // An explicit load address is an expression of its own and is folded afresh; without one,
      // the lma already assigned to the section is used.
      if (load) {
        tov_section *saved_section = expld.section;
        fold_tree(load);
        expld.section = saved_section;
        if (expld.result.valid) make_abs();
      } else {
        new_result(section->lma, &tov_abs_section);
      }
      return;
    }
    case LK_OP_ORIGIN:
    case LK_OP_LENGTH: {
      // LENGTH is folded even while scripts are being read, so its MEMORY region must be known by
      // the time the expression is built. ORIGIN waits for a later phase.
      if (tree->op == LK_OP_ORIGIN && expld.phase == lang_first_phase) return;
      uint32_t origin = 0, length = 0;
      if (!lk_expr_hooks.find_region(name, &origin, &length))
        lk_msg_to_stderr("%F%S: undefined MEMORY region `%s' referenced in expression\n",
                         at(tree), name);
      if (tree->op == LK_OP_ORIGIN)
        rel_from_abs(origin);
      else
        new_number(length);
      return;
    }
    case LK_OP_CONSTANT:
      if (std::strcmp(name, "MAXPAGESIZE") == 0)
        new_number(lk_config.max_page_size);
      else if (std::strcmp(name, "COMMONPAGESIZE") == 0)
        new_number(lk_config.common_page_size);
      else
        lk_msg_to_stderr("%F%S: unknown constant `%s' referenced in expression\n", at(tree), name);
      return;
    default: lk_msg_internal_error("lkexp", 745);
  }
}

void fold_assignment_to_dot(lk_expr *tree) {
  if (tree->node_class == xn_provide)
    lk_msg_to_stderr("%F%S can not PROVIDE assignment to location counter\n", at(tree));
  if (expld.phase == lang_first_phase) return;
  // Tells fold_symbol_name, however deep in the source tree, that an undefined symbol is an error
  // here. It must be cleared right after the fold, or later expressions would be judged by the
  // same strict rule.
  expld.assigning_to_dot = 1;
  fold_tree(tree->store.src);
  expld.assigning_to_dot = 0;
  if (!expld.result.valid) {
    if (expld.phase != lang_mark_phase)
      lk_msg_to_stderr("%F%S invalid assignment to location counter\n", at(tree));
    return;
  }
  if (!expld.dotp) {
    lk_msg_to_stderr("%F%S assignment to location counter invalid outside of SECTIONS\n",
                     at(tree));
    return;
  }
  // Inside an output section these phases only evaluate the source for its checks and leave dot
  // where it is.
  if ((expld.phase == lang_assigning_phase || expld.phase == lang_final_phase) &&
      !current_is_abs())
    return;
  // A plain number counts from the start of the current section. In a section at 0x8000, `. =
  // 0x100` sets dot to 0x8100, and `. = . + 4` at 0x8010 folds to offset 0x14 and gives 0x8014.
  tov_section *base = expld.result.section ? expld.result.section : expld.section;
  uint32_t next = expld.result.value + base->vma;
  // Within a section dot may only grow: with dot at 0x8010 in a section at 0x8000, `. = 8` means
  // 0x8008 and is refused. Outside sections it may go back, which allows overlapping regions.
  if (next < expld.dot && !current_is_abs()) {
    lk_msg_to_stderr("%F%S cannot move location counter backwards (from %V to %V)\n", at(tree),
                     expld.dot, next);
    return;
  }
  // Both copies are written: expld.dot is what the rest of this evaluation reads, and *dotp
  // carries the new position back to the caller.
  expld.dot = next;
  *expld.dotp = next;
}

// x = DEFINED(x) ? x : 4 and x = x leave a defined x alone.
bool is_self_assignment(lk_expr *tree) {
  lk_expr *src = tree->store.src;
  if (src && src->node_class == xn_cond) {
    // Only the condition is folded, to see which branch would be taken. With x undefined,
    // DEFINED(x) ? x : 4 selects the constant 4, so the assignment goes ahead. The result left in
    // expld is scratch; the caller folds the source again.
    fold_tree(src->cond.condition);
    if (expld.result.valid) src = expld.result.value ? src->cond.if_true : src->cond.if_false;
  }
  return src && src->node_class == xn_ref && src->op == LK_OP_NAME &&
         std::strcmp(src->ref.name, tree->store.dst) == 0;
}

void fold_assignment(lk_expr *tree) {
  const char *dst = tree->store.dst;
  if (std::strcmp(dst, ".") == 0) {
    fold_assignment_to_dot(tree);
    return;
  }
  if (tree->node_class == xn_provide) {
    // PROVIDE acts only for a name that something has mentioned and nothing has defined. The
    // lookup must not create the name, or an unused PROVIDE would enter it in the table.
    lk_expr_symbol *sym = lookup_symbol(dst, false);
    if (!sym) return;
    lk_sym_kind k = lk_expr_symbols->kind(sym);
    if (k != lk_sym_new && k != lk_sym_undefined && k != lk_sym_common) return;
  }
  if (is_self_assignment(tree)) return;

  fold_tree(tree->store.src);
  if (!expld.result.valid) {
    // In the final phase a source without a value defines nothing; a destination that is still new
    // is entered as undefined instead.
    if (expld.phase == lang_final_phase) {
      lk_expr_symbol *sym = lookup_symbol(dst, false);
      if (sym && lk_expr_symbols->kind(sym) == lk_sym_new) lk_expr_symbols->make_undefined(sym);
      return;
    }
    // A defsym symbol is defined early even though its source has no value yet, so that it already
    // counts as defined. The same node stores the value when a later fold succeeds.
    bool defsym_early = tree->node_class == xn_store && tree->store.defsym &&
                        (expld.phase == lang_first_phase || expld.phase == lang_mark_phase);
    if (!defsym_early) return;
  }

  bool failed = false;
  lk_expr_symbol *sym = lk_expr_symbols->lookup(dst, true, &failed);
  if (!sym) lk_msg_to_stderr("%P%F:%s: hash creation failed\n", dst);
  // Read before define changes the kind, because defined_touch needs to know what the symbol was
  // before this assignment.
  lk_sym_kind previous = lk_expr_symbols->kind(sym);
  lk_expr_hooks.defined_touch(dst, previous);
  if (!expld.result.section) expld.result.section = expld.section;
  lk_expr_symbols->define(sym, expld.result.value, expld.result.section);
  // Marks the definition as this statement's own. In the next phase a node still marked xn_provide
  // would find the symbol defined, return early and keep an outdated address; xn_provided skips
  // that test and updates it.
  if (tree->node_class == xn_provide) tree->node_class = xn_provided;

  // SIZEOF_HEADERS is a name node without a name: there is no symbol to
  // take a type from.
  lk_expr *src = tree->store.src;
  if (src && src->node_class == xn_ref && src->ref.name && lk_expr_symbols->copy_type) {
    lk_expr_symbol *from = lookup_symbol(src->ref.name, false);
    if (from) lk_expr_symbols->copy_type(from, sym);
  }
}

void fold_tree(lk_expr *tree) {
  // Starting from "no value" means a branch that cannot evaluate just returns. result.value is not
  // cleared, so it has meaning only when valid is set. A null tree ends here without a value.
  expld.result.valid = 0;
  expld.result.text = nullptr;
  expld.result.section = nullptr;
  if (!tree) return;
  switch (tree->node_class) {
    case xn_const:
      new_number(tree->constant.value);
      expld.result.text = tree->constant.text;
      // Outside output sections a number counts as an absolute address, unless sane_expr asks for
      // it to stay a plain number.
      if (current_is_abs() && !lk_config.sane_expr) expld.result.section = &tov_abs_section;
      break;
    case xn_secrel:
      if (expld.phase != lang_first_phase) {
        tov_section *input = tree->secrel.section;
        if (input && input->output_section)
          new_result(input->output_offset + tree->secrel.value, input->output_section);
      }
      break;
    case xn_ref: fold_name(tree); break;
    case xn_cond:
      fold_tree(tree->cond.condition);
      // Only the chosen branch is folded, so an undefined symbol or a division by zero in the
      // other one does no harm.
      if (expld.result.valid)
        fold_tree(expld.result.value ? tree->cond.if_true : tree->cond.if_false);
      break;
    case xn_unop: fold_unary(tree); break;
    case xn_binop: fold_binary(tree); break;
    case xn_check:
      // An assertion checks the final layout, which a relocatable output
      // does not have: the -r scripts keep the device's vector asserts
      // without the device symbols they test.
      if (lk_link_info.relocatable) {
        expld.result.valid = 0;
        break;
      }
      fold_tree(tree->check.condition);
      // The condition is folded in earlier phases too, but judged only in the final one, when
      // addresses are settled. A condition that still has no value then counts as failed.
      if (expld.phase == lang_final_phase && (!expld.result.valid || expld.result.value == 0))
        lk_msg_to_stderr("%X%P: %s\n", tree->check.message);
      break;
    case xn_store:
    case xn_provide:
    case xn_provided: fold_assignment(tree); break;
    default: lk_msg_internal_error("lkexp", 948);
  }
}

// Folds the would-be node; a valid result becomes a constant node.
// While scripts are read, operands have been folded as far as they go when
// they were made; a node over an operand that stayed a tree cannot fold
// either (a conditional needs only its condition, SEGMENT_START only its
// default), so it is kept without walking its operands again.
bool cannot_fold_yet(const lk_expr &node) {
  if (expld.phase != lang_first_phase) return false;
  switch (node.node_class) {
    // Skipping the walk keeps reading cheap: a long chain a + b + c + ... would otherwise be
    // walked from the bottom again for each operator added.
    case xn_binop:
      if (node.op == LK_OP_SEGMENT_START) return !is_constant(node.binary.left);
      return !is_constant(node.binary.left) || !is_constant(node.binary.right);
    case xn_cond: return !is_constant(node.cond.condition);
    case xn_unop: return !is_constant(node.unary.operand);
    // Name nodes are always tried. That first fold turns CONSTANT and LENGTH into numbers and
    // registers the symbol of a DEFINED, which itself gets no value and stays a tree.
    default: return false;
  }
}

lk_expr *fold_or_keep(const lk_expr &node) {
  if (cannot_fold_yet(node)) return new_node(node);
  // A node may be built while a tree is being evaluated (an orphan's
  // statement, say): the evaluation's dot and section stay as they were.
  uint32_t dot = expld.dot;
  uint32_t *dotp = expld.dotp;
  tov_section *section = expld.section;
  lk_expr_fold_no_dot(const_cast<lk_expr *>(&node));
  // The answer is copied out before anything else can fold. Only dot, dotp and section are put
  // back; expld.result keeps the outcome of this fold, so a caller in the middle of an evaluation
  // must not expect its earlier result there.
  bool valid = expld.result.valid;
  uint32_t value = expld.result.value;
  expld.dot = dot;
  expld.dotp = dotp;
  expld.section = section;
  // The constant that replaces the tree carries the value alone, without section or digit text.
  // Digits for a fill pattern therefore survive only in a literal that no operator was applied to.
  if (valid) return lk_expr_int(value);
  return new_node(node);
}

lk_expr make_node(int op, lk_expr_class cls, lk_script_pos pos) {
  lk_expr node;
  // Zeroing the whole node leaves the operands a constructor does not set as null, which the
  // folding and printing code tests for.
  std::memset(static_cast<void *>(&node), 0, sizeof node);
  node.op = op;
  node.pos = pos;
  node.node_class = cls;
  node.depth = 1;
  return node;
}

}  // namespace

// Uses dot, dotp and section as the last evaluation left them, so it suits only callers that have
// set them up already.
void lk_expr_fold(lk_expr *tree) { fold_tree(tree); }

// Folds at a position: dot is read through dotp, and an assignment to "." writes it back there. A
// null dotp makes dot 0 and such assignments an error; a null section means the absolute one.
void lk_expr_fold_with_dot(lk_expr *tree, tov_section *current, uint32_t *dotp) {
  expld.dot = dotp ? *dotp : 0;
  expld.dotp = dotp;
  expld.section = current ? current : &tov_abs_section;
  fold_tree(tree);
}

void lk_expr_fold_no_dot(lk_expr *tree) {
  expld.dot = 0;
  expld.dotp = nullptr;
  expld.section = &tov_abs_section;
  fold_tree(tree);
}

// ---------------------------------------------------------------------
// Constructors.

lk_expr *lk_expr_int(uint32_t value) { return lk_expr_bigint(value, nullptr); }

// Keeps the digits as written beside the value, because a fill pattern may be longer than 32 bits
// and its leading zeros count. The text is not copied.
lk_expr *lk_expr_bigint(uint32_t value, char *text) {
  lk_expr node = make_node(LK_OP_INT, xn_const, scanner_position());
  node.constant.value = value;
  node.constant.text = text;
  return new_node(node);
}

lk_expr *lk_expr_binary(int op, lk_expr *left, lk_expr *right) {
  lk_expr node = make_node(op, xn_binop, left ? left->pos : scanner_position());
  node.binary.left = left;
  node.binary.right = right;
  set_depth(node, left, right);
  return fold_or_keep(node);
}

lk_expr *lk_expr_ternary(int op, lk_expr *condition, lk_expr *if_true, lk_expr *if_false) {
  lk_expr node = make_node(op, xn_cond, condition ? condition->pos : scanner_position());
  node.cond.condition = condition;
  node.cond.if_true = if_true;
  node.cond.if_false = if_false;
  set_depth(node, condition, if_true, if_false);
  return fold_or_keep(node);
}

lk_expr *lk_expr_unary(int op, lk_expr *operand) {
  lk_expr node = make_node(op, xn_unop, operand ? operand->pos : scanner_position());
  node.unary.operand = operand;
  set_depth(node, operand);
  return fold_or_keep(node);
}

// The name pointer is stored without a copy and compared at each later fold, so the string must
// live as long as the node.
lk_expr *lk_expr_name(int op, const char *name) {
  lk_expr node = make_node(op, xn_ref, scanner_position());
  node.ref.name = name;
  return fold_or_keep(node);
}

namespace {

lk_expr *make_store(lk_expr_class cls, const char *name, lk_expr *value, int defsym, int hidden) {
  // A null value makes no statement, and callers get null back. Assignments are never folded while
  // being built, because folding one defines its symbol or moves dot.
  if (!value) return nullptr;
  lk_expr node = make_node('=', cls, value->pos);
  node.store.dst = name;
  node.store.src = value;
  node.store.defsym = defsym;
  node.store.hidden = hidden;
  set_depth(node, value);
  return new_node(node);
}

}  // namespace

lk_expr *lk_expr_assign(const char *name, lk_expr *value, int hidden) {
  return make_store(xn_store, name, value, 0, hidden);
}

lk_expr *lk_expr_defsym(const char *name, lk_expr *value) {
  return make_store(xn_store, name, value, 1, 0);
}

lk_expr *lk_expr_provide(const char *name, lk_expr *value, int hidden) {
  return make_store(xn_provide, name, value, 0, hidden);
}

lk_expr *lk_expr_assert(lk_expr *condition, const char *message) {
  lk_expr node = make_node('!', xn_check, condition ? condition->pos : scanner_position());
  node.check.condition = condition;
  node.check.message = message;
  set_depth(node, condition);
  // Kept unfolded, since the check must be repeated until the final phase decides it.
  return new_node(node);
}

lk_expr *lk_expr_secrel(tov_section *input_section, uint32_t value) {
  lk_expr node = make_node(LK_OP_REL, xn_secrel, scanner_position());
  node.secrel.section = input_section;
  node.secrel.value = value;
  return new_node(node);
}

// ---------------------------------------------------------------------
// Value getters.

namespace {

bool fold_for_value(lk_expr *tree, const char *name) {
  lk_expr_fold_no_dot(tree);
  if (expld.result.valid) return true;
  // A null name asks for silence: the caller gets its default without a message. The mark phase is
  // silent as well, since a value may still become known later.
  if (name && expld.phase != lang_mark_phase)
    lk_msg_to_stderr("%F%S: nonconstant expression for %s\n", at(tree), name);
  return false;
}

}  // namespace

uint32_t lk_expr_get_vma(lk_expr *tree, uint32_t default_value, const char *name) {
  if (!tree || !fold_for_value(tree, name)) return default_value;
  // The value is returned without regard to its section: 0x10 in a section at 0x8000 gives 0x10
  // here, where lk_expr_get_abs_int gives 0x8010.
  return expld.result.value;
}

uint32_t lk_expr_get_int(lk_expr *tree, uint32_t default_value, const char *name) {
  return lk_expr_get_vma(tree, default_value, name);
}

uint32_t lk_expr_get_abs_int(lk_expr *tree, uint32_t default_value, const char *name) {
  if (!tree || !fold_for_value(tree, name)) return default_value;
  if (expld.result.section) expld.result.value += expld.result.section->vma;
  return expld.result.value;
}

namespace {

unsigned hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // A character that is not a hexadecimal digit counts as 0 without a message.
  return 0;
}

}  // namespace

lang_fill_pattern *lk_expr_get_fill(lk_expr *tree, lang_fill_pattern *default_fill,
                                    const char *name) {
  if (!tree || !fold_for_value(tree, name)) return default_fill;
  const char *text = expld.result.text;
  if (text) {
    size_t digits = std::strlen(text);
    // Two digits make a byte, rounded up, so the literal's length sets the pattern length: "ABC"
    // gives the two bytes 0A BC, and "0090" gives 00 90 rather than a single byte.
    uint32_t size = static_cast<uint32_t>((digits + 1) / 2);
    lang_fill_pattern *fill = lang_new_fill_pattern(size);
    size_t d = 0;
    for (uint32_t i = 0; i < size; ++i) {
      unsigned byte = 0;
      // An odd count: the first byte takes one digit.
      if (i == 0 && digits % 2 == 1) {
        byte = hex_value(text[d++]);
      } else {
        byte = hex_value(text[d]) << 4 | hex_value(text[d + 1]);
        d += 2;
      }
      fill->data[i] = static_cast<uint8_t>(byte);
    }
    return fill;
  }
  // A computed value has no digits to follow, so it becomes four bytes with the highest first,
  // whatever the target's byte order: 0x1234 fills with 00 00 12 34.
  lang_fill_pattern *fill = lang_new_fill_pattern(4);
  uint32_t v = expld.result.value;
  fill->data[0] = static_cast<uint8_t>(v >> 24);
  fill->data[1] = static_cast<uint8_t>(v >> 16);
  fill->data[2] = static_cast<uint8_t>(v >> 8);
  fill->data[3] = static_cast<uint8_t>(v);
  return fill;
}

// ---------------------------------------------------------------------
// Printing.

namespace {

struct operator_name {
  int code;
  const char *name;
};

const operator_name lk_expr_operator_names[] = {
    {LK_OP_INT, "int"},
    {LK_OP_NAME, "NAME"},
    {LK_OP_PLUSEQ, "+="},
    {LK_OP_MINUSEQ, "-="},
    {LK_OP_MULTEQ, "*="},
    {LK_OP_DIVEQ, "/="},
    {LK_OP_LSHIFTEQ, "<<="},
    {LK_OP_RSHIFTEQ, ">>="},
    {LK_OP_ANDEQ, "&="},
    {LK_OP_OREQ, "|="},
    {LK_OP_OROR, "||"},
    {LK_OP_ANDAND, "&&"},
    {LK_OP_EQ, "=="},
    {LK_OP_NE, "!="},
    {LK_OP_LE, "<="},
    {LK_OP_GE, ">="},
    {LK_OP_LSHIFT, "<<"},
    {LK_OP_RSHIFT, ">>"},
    {LK_OP_ALIGN_K, "ALIGN"},
    {LK_OP_BLOCK, "BLOCK"},
    {LK_OP_QUAD, "QUAD"},
    {LK_OP_SQUAD, "SQUAD"},
    {LK_OP_LONG, "LONG"},
    {LK_OP_SHORT, "SHORT"},
    {LK_OP_BYTE, "BYTE"},
    {LK_OP_SECTIONS, "SECTIONS"},
    {LK_OP_SIZEOF_HEADERS, "SIZEOF_HEADERS"},
    {LK_OP_MEMORY, "MEMORY"},
    {LK_OP_DEFINED, "DEFINED"},
    {LK_OP_TARGET_K, "TARGET"},
    {LK_OP_SEARCH_DIR, "SEARCH_DIR"},
    {LK_OP_MAP, "MAP"},
    {LK_OP_ENTRY, "ENTRY"},
    {LK_OP_NEXT, "NEXT"},
    {LK_OP_ALIGNOF, "ALIGNOF"},
    {LK_OP_SIZEOF, "SIZEOF"},
    {LK_OP_ADDR, "ADDR"},
    {LK_OP_LOADADDR, "LOADADDR"},
    {LK_OP_CONSTANT, "CONSTANT"},
    {LK_OP_ABSOLUTE, "ABSOLUTE"},
    {LK_OP_MAX_K, "MAX"},
    {LK_OP_MIN_K, "MIN"},
    {LK_OP_ASSERT_K, "ASSERT"},
    {LK_OP_REL, "relocatable"},
    {LK_OP_DATA_SEGMENT_ALIGN, "DATA_SEGMENT_ALIGN"},
    {LK_OP_DATA_SEGMENT_RELRO_END, "DATA_SEGMENT_RELRO_END"},
    {LK_OP_DATA_SEGMENT_END, "DATA_SEGMENT_END"},
    {LK_OP_ORIGIN, "ORIGIN"},
    {LK_OP_LENGTH, "LENGTH"},
    {LK_OP_SEGMENT_START, "SEGMENT_START"},
};
// Adding or removing a row means changing this count too.
static_assert(sizeof lk_expr_operator_names / sizeof lk_expr_operator_names[0] == 50);

// Where the printer writes: the map file, else the standard output.
void out(const char *format, ...) {
  va_list args;
  va_start(args, format);
  lk_vformat_message(lk_config.map_file ? lk_config.map_file : stdout, format, args, false);
  va_end(args);
}

void print_operator(int op) {
  char buffer[32];
  // The name may point into the local buffer, so it has to be printed before this function
  // returns.
  out("%s", lk_expr_operator_name(op, buffer, sizeof buffer));
}

}  // namespace

const char *lk_expr_operator_name(int op, char *buffer, unsigned size) {
  for (const operator_name &row : lk_expr_operator_names)
    if (row.code == op) return row.name;
  // Single-character operators are their own codes and need no row: '+' prints as "+". Other
  // unknown codes print as a number. The answer may be `buffer` or a table string, so callers must
  // use the return value and not read the buffer.
  if (op < 127)
    std::snprintf(buffer, size, "%c", op);
  else
    std::snprintf(buffer, size, "<code %d>", op);
  return buffer;
}

void lk_expr_print(lk_expr *tree) {
  if (!tree) {
    out("NULL TREE\n");
    return;
  }
  switch (tree->node_class) {
    case xn_const: out("0x%v", tree->constant.value); return;
    case xn_secrel:
      if (tree->secrel.section->owner) out("%B:", tree->secrel.section->owner);
      out("%s+0x%v", tree->secrel.section->name, tree->secrel.value);
      return;
    case xn_store:
    // A PROVIDE that took effect prints as a plain assignment, so the map shows which ones defined
    // their symbol.
    case xn_provided:
      out("%s", tree->store.dst);
      out(" = ");
      lk_expr_print(tree->store.src);
      return;
    case xn_provide:
      out("PROVIDE (%s, ", tree->store.dst);
      lk_expr_print(tree->store.src);
      out(")");
      return;
    case xn_binop:
      switch (tree->op) {
        case LK_OP_ALIGN_K:
        case LK_OP_DATA_SEGMENT_ALIGN:
        case LK_OP_DATA_SEGMENT_RELRO_END:
        case LK_OP_MAX_K:
        case LK_OP_MIN_K:
          print_operator(tree->op);
          out(" (");
          lk_expr_print(tree->binary.left);
          out(", ");
          lk_expr_print(tree->binary.right);
          out(")");
          return;
        case LK_OP_SEGMENT_START: {
          const lk_expr *r = tree->binary.right;
          // The operands are stored in the opposite order to the script, default on the left and
          // segment name on the right, so they are swapped back for printing.
          out("SEGMENT_START (\"%s\", ", r && r->node_class == xn_ref ? r->ref.name : "");
          lk_expr_print(tree->binary.left);
          out(")");
          return;
        }
        default:
          // Infix operators are put in parentheses at every level, so a tree reads unambiguously
          // without precedence rules: (a + (b * c)).
          out("(");
          lk_expr_print(tree->binary.left);
          out(" ");
          print_operator(tree->op);
          out(" ");
          lk_expr_print(tree->binary.right);
          out(")");
          return;
      }
    case xn_cond:
      lk_expr_print(tree->cond.condition);
      out("?");
      lk_expr_print(tree->cond.if_true);
      out(":");
      lk_expr_print(tree->cond.if_false);
      return;
    case xn_unop:
      print_operator(tree->op);
      if (tree->unary.operand) {
        out(" (");
        lk_expr_print(tree->unary.operand);
        out(")");
      }
      return;
    case xn_check:
      out("ASSERT (");
      lk_expr_print(tree->check.condition);
      out(", %s)", tree->check.message);
      return;
    case xn_ref:
      if (tree->op == LK_OP_NAME) {
        out("%s", tree->ref.name);
      } else {
        print_operator(tree->op);
        // SIZEOF_HEADERS has no operand name and prints as the bare keyword.
        if (tree->ref.name) out(" (%s)", tree->ref.name);
      }
      return;
    default: lk_msg_internal_error("lkexp", 1220);
  }
}
