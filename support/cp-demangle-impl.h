// Internals of the current-ABI demangler shared by its three source files
// (tables and primitives, grammar, printer) and by its unit tests. Nothing
// outside the demangler includes this header.
#pragma once

#include "support/cp-demangle.h"

#include "support/demangle.h"

// Limits that keep hostile names cheap. Real names nest a few dozen levels
// deep and print a few kilobytes; past these the name does not demangle.
// Printing a parsed name may also cost no more than a fixed amount per
// character of the name (shared substitutions let a short name describe an
// exponentially long text), up to the absolute caps.
enum : int {
  DMG_MAX_PARSE_DEPTH = 1024,     // nested productions while parsing
  DMG_MAX_PRINT_DEPTH = 1024,     // nested node prints
  DMG_MAX_OUTPUT = 1 << 20,       // characters of output
  DMG_MAX_PRINT_STEPS = 1 << 22,  // node visits while printing
  DMG_STEPS_PER_CHAR = 64,        // node visits per character of the name
  DMG_OUTPUT_PER_CHAR = 256,      // output per character of the name
  DMG_BASE_ALLOWANCE = 1 << 16,   // steps and output any name may use
};

// demangle_print_tree with given limits on node visits and output length.
int dmg_print_tree_within(int options, const demangle_node *tree,
                          demangle_callback callback, void *arg, long max_steps,
                          long max_output);

extern const demangle_builtin_type demangle_builtin_types[];
enum : int { DMG_BUILTIN_D_FIRST = 26 };  // rows after the 26 letters
extern const demangle_std_abbrev demangle_std_abbrevs[7];
extern const demangle_operator_info demangle_operators[61];

// Cursor helpers: the character at the cursor (or offset), 0 at the end.
inline char dmg_peek(const demangle_parse_state *st, int ahead = 0) {
  return st->end - st->cursor > ahead ? st->cursor[ahead] : '\0';
}
inline bool dmg_at_end(const demangle_parse_state *st) {
  return st->cursor >= st->end;
}
// Consumes the character at the cursor when it is c.
inline bool dmg_check(demangle_parse_state *st, char c) {
  if (dmg_at_end(st) || *st->cursor != c) return false;
  st->cursor++;
  return true;
}
inline void dmg_advance(demangle_parse_state *st, int n = 1) {
  st->cursor = st->end - st->cursor > n ? st->cursor + n : st->end;
}

inline bool dmg_is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool dmg_is_lower(char c) { return c >= 'a' && c <= 'z'; }
inline bool dmg_is_upper(char c) { return c >= 'A' && c <= 'Z'; }

inline demangle_node *dmg_left(const demangle_node *n) {
  return n->u.pair.left;
}
inline demangle_node *dmg_right(const demangle_node *n) {
  return n->u.pair.right;
}
bool dmg_is_method_qual(const demangle_node *n);
bool dmg_is_cv_qual(const demangle_node *n);

// Node makers (null when a rule fails or the table is full).
demangle_node *dmg_make_node(demangle_parse_state *st, demangle_node_kind kind,
                             demangle_node *left, demangle_node *right);
demangle_node *dmg_make_name(demangle_parse_state *st, const char *text,
                             int length);
demangle_node *dmg_make_builtin(demangle_parse_state *st,
                                const demangle_builtin_type *row);
demangle_node *dmg_make_std_abbrev(demangle_parse_state *st, const char *text,
                                   int length);
demangle_node *dmg_make_number(demangle_parse_state *st,
                               demangle_node_kind kind, long number);
demangle_node *dmg_make_xtor(demangle_parse_state *st, demangle_node_kind kind,
                             int xtor_kind, demangle_node *name);
demangle_node *dmg_make_numbered(demangle_parse_state *st,
                                 demangle_node_kind kind, demangle_node *node,
                                 long number);
demangle_node *dmg_make_character(demangle_parse_state *st, int c);

// Small productions.
int dmg_parse_number(demangle_parse_state *st);
demangle_node *dmg_parse_number_node(demangle_parse_state *st);
int dmg_parse_compact_number(demangle_parse_state *st);
demangle_node *dmg_parse_template_param(demangle_parse_state *st);
int dmg_parse_discriminator(demangle_parse_state *st);
demangle_node *dmg_parse_source_name(demangle_parse_state *st);
int dmg_parse_call_offset(demangle_parse_state *st, char letter);
demangle_node *dmg_parse_substitution(demangle_parse_state *st, bool prefix);
demangle_node **dmg_parse_cv_qualifiers(demangle_parse_state *st,
                                        demangle_node **head, bool method);
demangle_node *dmg_parse_ref_qualifier(demangle_parse_state *st,
                                       demangle_node *node);
demangle_node *dmg_parse_operator_name(demangle_parse_state *st);
bool dmg_add_substitution(demangle_parse_state *st, demangle_node *node);

// Grammar.
demangle_node *dmg_parse_mangled_name(demangle_parse_state *st, bool top);
demangle_node *dmg_parse_encoding(demangle_parse_state *st, bool top);
demangle_node *dmg_parse_name(demangle_parse_state *st);
demangle_node *dmg_parse_unqualified_name(demangle_parse_state *st);
demangle_node *dmg_parse_type(demangle_parse_state *st);
demangle_node *dmg_parse_function_type(demangle_parse_state *st,
                                       bool has_return);
demangle_node *dmg_parse_param_types(demangle_parse_state *st);
demangle_node *dmg_parse_template_args(demangle_parse_state *st);
demangle_node *dmg_parse_expression(demangle_parse_state *st);
demangle_node *dmg_parse_expression_list(demangle_parse_state *st, char end);
demangle_node *dmg_parse_literal(demangle_parse_state *st);

// Owns the two tables of one parse; the state points into them.
struct dmg_tables {
  demangle_node *nodes = nullptr;
  demangle_node **subs = nullptr;
  dmg_tables() = default;
  dmg_tables(const dmg_tables &) = delete;
  dmg_tables &operator=(const dmg_tables &) = delete;
  ~dmg_tables();
  // Allocates tables for a name of the given length and points the state at
  // them; false when the name is too long or memory ran out.
  bool attach(demangle_parse_state *st, size_t length);
};
