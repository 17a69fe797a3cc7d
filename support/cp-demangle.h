// The C++ demangler for the current ABI ("_Z" names).
//
// Turns a name such as "_ZN3foo3barEi" into "foo::bar(int)". The work is done
// in two phases that share only a tree of demangle_node records: a
// recursive-descent parser (support/cp-demangle-parse.cc) reads the mangled
// text into the tree, and a printer (support/cp-demangle-print.cc) walks the
// tree and hands the readable text to a callback in pieces. The front ends
// below tie the two together; the demangling entry (support/demangle.h) calls
// demangle_new_abi and demangle_java_symbol, the others have no caller in the
// linker but are part of the module's interface.
//
// Option bits are those of support/demangle.h (DEMANGLE_PARAMS and so on).
// Failures are silent: null from the string fronts, 0 from the callback
// fronts. Parsing stops at a fixed nesting depth and printing at a fixed
// depth, amount of work and output length, so no input can exhaust the stack
// or run for long; past a limit the name simply does not demangle. Each call
// has its own tables and printer state, so calls may run on several threads.
#pragma once

#include <cstddef>
#include <cstdint>

// Node kinds, in their fixed order.
enum demangle_node_kind : int32_t {
  DN_NAME,
  DN_QUALIFIED_NAME,
  DN_LOCAL_NAME,
  DN_TYPED_NAME,
  DN_TEMPLATE,
  DN_TEMPLATE_PARAM,
  DN_FUNCTION_PARAM,
  DN_CTOR,
  DN_DTOR,
  DN_VTABLE,
  DN_VTT,
  DN_CONSTRUCTION_VTABLE,
  DN_TYPEINFO,
  DN_TYPEINFO_NAME,
  DN_TYPEINFO_FN,
  DN_NONVIRTUAL_THUNK,
  DN_VIRTUAL_THUNK,
  DN_COVARIANT_THUNK,
  DN_JAVA_CLASS,
  DN_GUARD_VARIABLE,
  DN_TLS_INIT,
  DN_TLS_WRAPPER,
  DN_REFERENCE_TEMP,
  DN_HIDDEN_ALIAS,
  DN_STD_ABBREV,
  DN_RESTRICT,
  DN_VOLATILE,
  DN_CONST,
  DN_METHOD_RESTRICT,
  DN_METHOD_VOLATILE,
  DN_METHOD_CONST,
  DN_METHOD_REF,
  DN_METHOD_RVALUE_REF,
  DN_VENDOR_QUAL,
  DN_POINTER,
  DN_REFERENCE,
  DN_RVALUE_REFERENCE,
  DN_COMPLEX,
  DN_IMAGINARY,
  DN_BUILTIN,
  DN_VENDOR_TYPE,
  DN_FUNCTION_TYPE,
  DN_ARRAY_TYPE,
  DN_MEMBER_POINTER,
  DN_FIXED_POINT,
  DN_VECTOR,
  DN_ARG_LIST,
  DN_TEMPLATE_ARG_LIST,
  DN_INIT_LIST,
  DN_OPERATOR,
  DN_VENDOR_OPERATOR,
  DN_CONVERSION,
  DN_NULLARY,
  DN_UNARY,
  DN_BINARY,
  DN_BINARY_ARGS,
  DN_TERNARY,
  DN_TERNARY_ARG1,
  DN_TERNARY_ARG2,
  DN_LITERAL,
  DN_NEG_LITERAL,
  DN_JAVA_RESOURCE,
  DN_COMPOUND_NAME,
  DN_CHARACTER,
  DN_NUMBER,
  DN_DECLTYPE,
  DN_GLOBAL_CTORS,
  DN_GLOBAL_DTORS,
  DN_LAMBDA,
  DN_DEFAULT_ARG,
  DN_UNNAMED_TYPE,
  DN_TRANSACTION_CLONE,
  DN_NONTRANSACTION_CLONE,
  DN_PACK_EXPANSION,
  DN_ABI_TAG,
  DN_CLONE,
  DN_KIND_COUNT
};

// One row of the builtin-type table. literal_style tells the printer how a
// literal of the type is written: 0 plain, 1 int, 2 unsigned, 3 long,
// 4 unsigned long, 5 long long, 6 unsigned long long, 7 bool, 8 floating,
// 9 void.
struct demangle_builtin_type {
  const char *name;
  int name_length;
  const char *java_name;
  int java_name_length;
  int literal_style;
};

// One row of the operator table; the printed name is used as it stands,
// trailing blank included.
struct demangle_operator_info {
  const char *code;
  const char *name;
  int name_length;
  int operands;
};

// One row of the standard-library abbreviations ("St", "Sa", ...).
struct demangle_std_abbrev {
  char code;
  const char *short_text;
  int short_length;
  const char *full_text;
  int full_length;
  const char *class_name;  // null for "St"
  int class_length;
};

// A node: a kind and two payload words. Which member of the union is live
// depends on the kind (see the kind list in support/cp-demangle.cc).
struct demangle_node {
  demangle_node_kind kind;
  union {
    struct {
      demangle_node *left;
      demangle_node *right;
    } pair;
    struct {
      const char *text;
      int length;
    } name;
    const demangle_builtin_type *builtin;
    const demangle_operator_info *op;
    struct {
      int kind;  // constructor 1-4 or destructor 1-4
      demangle_node *name;
    } xtor;
    struct {
      int operands;
      demangle_node *name;
    } vendor_op;
    struct {
      demangle_node *type;
      int16_t accum;
      int16_t sat;
    } fixed;
    struct {
      demangle_node *node;  // lambda parameters, default-argument entity
      long number;
    } numbered;
    long number;  // DN_NUMBER, DN_TEMPLATE_PARAM, DN_FUNCTION_PARAM
    int character;
  } u;
};
static_assert(sizeof(demangle_node) == 24, "node is a kind and two words");

// Parse state of one call. The node and substitution tables are heap blocks
// sized from the name's length, owned by the front for the call.
struct demangle_parse_state {
  const char *start;
  const char *end;
  int options;
  const char *cursor;
  demangle_node *nodes;
  int nodes_used;
  int node_capacity;
  demangle_node **subs;
  int subs_used;
  int sub_capacity;
  demangle_node *last_name;
  int depth;      // current nesting of productions
  bool overflow;  // a number in the text did not fit
};

// The callback receives pieces of the text (each followed by a NUL).
typedef void (*demangle_callback)(const char *text, size_t length, void *arg);

// Growable string used by the allocating fronts.
struct demangle_growable {
  char *text;
  size_t length;
  size_t allocated;
  int failed;
};

// New text (the caller frees it with free) or null.
char *demangle_new_abi(const char *mangled, int options);
// The same with the Java conventions (options 0x25).
char *demangle_java_symbol(const char *mangled);
// New text or null. *size is the allocated size on success, 1 when memory
// ran out (the result is then null), 0 when the name did not demangle.
char *demangle_to_string(const char *mangled, int options, size_t *size);
// 1 when the name was demangled and printed through the callback, else 0.
int demangle_with_callback(const char *mangled, int options,
                           demangle_callback callback, void *arg);
int demangle_new_abi_callback(const char *mangled, int options,
                              demangle_callback callback, void *arg);
int demangle_java_callback(const char *mangled, demangle_callback callback,
                           void *arg);
// Prints a tree made by the parser; 1 on success.
int demangle_print_tree(int options, const demangle_node *tree,
                        demangle_callback callback, void *arg);
char *demangle_print_tree_to_string(int options, const demangle_node *tree,
                                    size_t estimate, size_t *size);
void dmg_growable_append(const char *text, size_t length, void *growable);

// Fills the state for a name of the given length; the caller supplies the
// node table (2 x length entries) and the substitution table (length).
void demangle_init_state(const char *mangled, int options, size_t length,
                         demangle_parse_state *state);

// 0, or the kind 1-4 of the constructor (1 complete, 2 base, 3 allocating,
// 4 group) or destructor (1 deleting, 2 complete, 3 base, 4 group) named.
int demangle_ctor_kind(const char *mangled);
int demangle_dtor_kind(const char *mangled);

// For callers that build trees themselves: 1 on success, 0 (node untouched)
// when an argument is missing or out of range.
int demangle_fill_name(demangle_node *node, const char *text, int length);
int demangle_fill_vendor_operator(demangle_node *node, int operands,
                                  demangle_node *name);
int demangle_fill_ctor(demangle_node *node, int kind, demangle_node *name);
int demangle_fill_dtor(demangle_node *node, int kind, demangle_node *name);
