// Linker-script expressions: trees of lk_expr nodes, their constructors
// (which fold constant sub-trees at once), the evaluator lk_expr_fold with
// its phases and the data-segment state machine, the value getters and the
// map-file printer.
//
// The script grammar builds the trees, option handling makes constants and
// --defsym assignments, and the layout engine evaluates them again and again
// in the phases of the layout process: first (while scripts are read), mark,
// allocating, assigning and final.  A result is a plain number or a value
// relative to an output section (absolute address = value + the section's
// vma).  Evaluating an assignment defines a symbol or moves dot.
//
// Operators are the grammar's token codes (or a character code); the
// constants LK_OP_* below are those codes under names of this module, so
// that the grammar's own token names stay the grammar's.
#pragma once

#include <cstdint>

#include "lk/messages.h"

struct tov_section;
struct lang_fill_pattern;

// The grammar's token codes that expression nodes use as operators.
enum : int {
  LK_OP_INT = 258,
  LK_OP_NAME = 259,
  LK_OP_OREQ = 261,
  LK_OP_ANDEQ = 262,
  LK_OP_RSHIFTEQ = 263,
  LK_OP_LSHIFTEQ = 264,
  LK_OP_DIVEQ = 265,
  LK_OP_MULTEQ = 266,
  LK_OP_MINUSEQ = 267,
  LK_OP_PLUSEQ = 268,
  LK_OP_OROR = 269,
  LK_OP_ANDAND = 270,
  LK_OP_NE = 271,
  LK_OP_EQ = 272,
  LK_OP_GE = 273,
  LK_OP_LE = 274,
  LK_OP_RSHIFT = 275,
  LK_OP_LSHIFT = 276,
  LK_OP_ALIGN_K = 279,
  LK_OP_BLOCK = 280,
  LK_OP_QUAD = 282,
  LK_OP_SQUAD = 283,
  LK_OP_LONG = 284,
  LK_OP_SHORT = 285,
  LK_OP_BYTE = 286,
  LK_OP_SECTIONS = 287,
  LK_OP_DATA_SEGMENT_ALIGN = 292,
  LK_OP_DATA_SEGMENT_RELRO_END = 293,
  LK_OP_DATA_SEGMENT_END = 294,
  LK_OP_SIZEOF_HEADERS = 299,
  LK_OP_SEGMENT_START = 304,
  LK_OP_MEMORY = 306,
  LK_OP_DEFINED = 314,
  LK_OP_TARGET_K = 315,
  LK_OP_SEARCH_DIR = 316,
  LK_OP_MAP = 317,
  LK_OP_ENTRY = 318,
  LK_OP_NEXT = 319,
  LK_OP_SIZEOF = 320,
  LK_OP_ALIGNOF = 321,
  LK_OP_ADDR = 322,
  LK_OP_LOADADDR = 323,
  LK_OP_MAX_K = 324,
  LK_OP_MIN_K = 325,
  LK_OP_ORIGIN = 332,
  LK_OP_LENGTH = 334,
  LK_OP_ABSOLUTE = 351,
  LK_OP_ASSERT_K = 357,
  LK_OP_REL = 364,
  LK_OP_CONSTANT = 383,
};

// Node classes.
enum lk_expr_class : int32_t {
  xn_binop = 0,
  xn_cond = 1,
  xn_unop = 2,
  xn_ref = 3,
  xn_store = 4,
  xn_provide = 5,
  xn_provided = 6,  // a PROVIDE whose symbol has been defined once
  xn_const = 7,
  xn_check = 8,
  xn_secrel = 9,
};

struct lk_expr {
  int32_t op;
  lk_script_pos pos;  // file and line where the node was made (%S)
  lk_expr_class node_class;
  uint32_t depth;     // 1 for a leaf; bounds every walk over the tree
  union {
    struct { lk_expr *left, *right; } binary;
    struct { lk_expr *condition, *if_true, *if_false; } cond;
    struct { lk_expr *operand; } unary;
    struct { const char *name; } ref;
    struct {
      const char *dst;
      lk_expr *src;
      int defsym;
      int hidden;
    } store;  // classes 4, 5, 6
    struct {
      uint32_t value;
      const char *text;  // hex digits of a "0x" literal as written, or null
    } constant;
    struct {
      lk_expr *condition;
      const char *message;
    } check;
    struct {
      tov_section *section;  // an input section
      uint32_t value;
    } secrel;
  };
};

// Evaluation phases.
enum lang_eval_phase : int {
  lang_first_phase = 0,
  lang_mark_phase = 1,
  lang_allocating_phase = 2,
  lang_assigning_phase = 3,
  lang_final_phase = 4,
};

// Phases of the DATA_SEGMENT_* state machine.
enum lk_dataseg_phase : int {
  exp_dataseg_none = 0,
  exp_dataseg_align_seen = 1,
  exp_dataseg_relro_seen = 2,
  exp_dataseg_end_seen = 3,
  exp_dataseg_relro_adjust = 4,
  exp_dataseg_adjust = 5,
  exp_dataseg_done = 6,
};

struct lk_expr_result {
  uint32_t value;
  const char *text;
  tov_section *section;  // null: a plain number
  int valid;
};

struct lk_expr_state {
  lang_eval_phase phase;
  int assigning_to_dot;
  lk_expr_result result;
  uint32_t dot;
  uint32_t *dotp;          // the dot variable to update, null outside output sections
  tov_section *section;    // the output section being laid out, or the absolute one
  struct {
    lk_dataseg_phase phase;
    uint32_t base, min_base, relro_end, end, pagesize, maxpagesize;
    int relro;             // 1 after DATA_SEGMENT_ALIGN, 2 after DATA_SEGMENT_RELRO_END
  } dataseg;
};
extern lk_expr_state lk_expr_state_data;

// ---------------------------------------------------------------------
// Symbols.  Evaluation reads and defines symbols of the link's symbol table
// through this vector, so that the evaluator does not depend on how the
// table is kept.  Until the link hash table is installed here, a small
// table of this module's serves (lk_expr_use_local_symbols).

enum lk_sym_kind : int {
  lk_sym_new = 0,
  lk_sym_undefined,
  lk_sym_undefweak,
  lk_sym_defined,
  lk_sym_defweak,
  lk_sym_common,
  lk_sym_indirect,
  lk_sym_warning,
};

struct lk_expr_symbol;  // an entry of the symbol table, opaque here

struct lk_expr_symbol_ops {
  // Finds the entry (creating it as new when create is set), following
  // indirect and warning links.  *failed is set when the lookup itself
  // failed (as opposed to the name being absent).
  lk_expr_symbol *(*lookup)(const char *name, bool create, bool *failed);
  lk_sym_kind (*kind)(lk_expr_symbol *sym);
  uint32_t (*value)(lk_expr_symbol *sym);
  tov_section *(*section)(lk_expr_symbol *sym);  // defining section
  // Makes the entry defined (value relative to section).
  void (*define)(lk_expr_symbol *sym, uint32_t value, tov_section *section);
  // A new entry becomes undefined with no owner and goes on the list of
  // undefined symbols (unless it is on it already).
  void (*make_undefined)(lk_expr_symbol *sym);
  // The output target's copy of the symbol type, from -> to; may be null.
  void (*copy_type)(lk_expr_symbol *from, lk_expr_symbol *to);
};
extern const lk_expr_symbol_ops *lk_expr_symbols;
// Installs the module's own table (and empties it).
void lk_expr_use_local_symbols();

// The hooks the evaluator needs of the layout engine, the output and the
// options; each has a default that suits a link whose layout has not begun.
struct lk_expr_layout_hooks {
  // Output-section statement of that name, not created: its output section
  // (out), its status bits (out), its load-address expression (out).
  bool (*find_output)(const char *name, tov_section **section, uint32_t *status,
                      lk_expr **load_address);
  // The region of that name (not created): origin and length.
  bool (*find_region)(const char *name, uint32_t *origin, uint32_t *length);
  // The output's header size for this link.
  uint32_t (*header_size)();
  // Octets per byte of the output.
  uint32_t (*octets_per_byte)();
  // The output section dot belongs to outside output statements.
  tov_section *(*section_for_dot)();
  // DEFINED's table: register a name; its iteration (-1 never set); a
  // script definition of a symbol.
  void (*defined_add)(const char *name);
  int (*defined_iteration)(const char *name);
  void (*defined_touch)(const char *name, lk_sym_kind previous_kind);
  // The current pass counter.
  int (*stmt_iteration)();
};
extern lk_expr_layout_hooks lk_expr_hooks;

// ---------------------------------------------------------------------
// Constructors.  Those that fold return a constant node when the would-be
// node evaluates validly without dot in the current phase.
//
// A tree deeper than kLkExprMaxDepth (a script's a + a + a + ..., which the
// parser's stack does not bound) ends the run with "%F%S: expression
// nested too deeply\n", so that no walk over a tree recurses without bound.
constexpr uint32_t kLkExprMaxDepth = 10000;

lk_expr *lk_expr_int(uint32_t value);
lk_expr *lk_expr_bigint(uint32_t value, char *text);
lk_expr *lk_expr_binary(int op, lk_expr *left, lk_expr *right);
lk_expr *lk_expr_ternary(int op, lk_expr *condition, lk_expr *if_true, lk_expr *if_false);
lk_expr *lk_expr_unary(int op, lk_expr *operand);
lk_expr *lk_expr_name(int op, const char *name);
// The assignment constructors answer null for a null value: there is
// nothing to assign, and no position to take.
lk_expr *lk_expr_assign(const char *name, lk_expr *value, int hidden);
lk_expr *lk_expr_defsym(const char *name, lk_expr *value);
lk_expr *lk_expr_provide(const char *name, lk_expr *value, int hidden);
lk_expr *lk_expr_assert(lk_expr *condition, const char *message);
lk_expr *lk_expr_secrel(tov_section *input_section, uint32_t value);

// ---------------------------------------------------------------------
// Evaluation.

void lk_expr_fold(lk_expr *tree);
void lk_expr_fold_with_dot(lk_expr *tree, tov_section *current, uint32_t *dotp);
void lk_expr_fold_no_dot(lk_expr *tree);

uint32_t lk_expr_get_vma(lk_expr *tree, uint32_t default_value, const char *name);
uint32_t lk_expr_get_int(lk_expr *tree, uint32_t default_value, const char *name);
uint32_t lk_expr_get_abs_int(lk_expr *tree, uint32_t default_value, const char *name);
lang_fill_pattern *lk_expr_get_fill(lk_expr *tree, lang_fill_pattern *default_fill,
                                    const char *name);

// Writes the tree to the map file, or the standard output without one.
void lk_expr_print(lk_expr *tree);
// The name of an operator code as the printer shows it.
const char *lk_expr_operator_name(int op, char *buffer, unsigned size);
