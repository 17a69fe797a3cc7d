// Current-ABI demangler: the grammar of mangled names, types, template
// arguments and expressions, as a recursive-descent parser over a
// demangle_parse_state. Each production starts at the cursor and returns a
// node, or null on any mismatch, which ends the whole parse (there is no
// backtracking and no partial result). Called by the front ends in
// support/cp-demangle.cc.
//
// Besides the published grammar the parser accepts the usual vendor forms:
// clone suffixes (".constprop.0"), transaction clones, ABI tags, Java
// classes and resources, fixed-point types and "_GLOBAL_" keys. Every
// production that can recurse counts its nesting in the state and fails past
// DMG_MAX_PARSE_DEPTH, so a name of any length cannot exhaust the stack.
#include "support/cp-demangle-impl.h"

namespace {

// Counts one level of nesting for the life of a production.
struct depth_guard {
  demangle_parse_state *st;
  // The constructor counts the level first, so too_deep() must be asked after the guard exists.
  // The destructor takes the level back on whichever return the production leaves by.
  explicit depth_guard(demangle_parse_state *s) : st(s) { st->depth++; }
  ~depth_guard() { st->depth--; }
  // The current level is already in the count, so a depth equal to DMG_MAX_PARSE_DEPTH still
  // parses and the next one fails.
  bool too_deep() const { return st->depth > DMG_MAX_PARSE_DEPTH; }
};

// Member-function qualifiers sit outside the name they belong to, with the rest of the chain in
// the left child. Following left children therefore reaches the bare name, which is what kind
// tests need.
demangle_node *strip_method_quals(demangle_node *n) {
  while (dmg_is_method_qual(n)) n = dmg_left(n);
  return n;
}

// A function whose name is a template instance mangles its return type,
// except for constructors, destructors and conversion operators.
bool has_return_type(demangle_node *name) {
  name = strip_method_quals(name);
  // For "_Z1fv" the name is a plain DN_NAME, so the "v" is the parameter list. For "_Z1fIiEvv" it
  // is a DN_TEMPLATE, so the first "v" is the return type and the second the parameters.
  if (!name || name->kind != DN_TEMPLATE) return false;
  demangle_node *n = dmg_left(name);
  // Walks to the last component of the name, since that decides whether this is a constructor,
  // destructor or conversion. In a qualified or local name the last component is the right child,
  // and it can carry qualifiers of its own.
  for (;;) {
    n = strip_method_quals(n);
    if (!n) return false;
    if (n->kind == DN_QUALIFIED_NAME || n->kind == DN_LOCAL_NAME) {
      n = dmg_right(n);
      continue;
    }
    return n->kind != DN_CTOR && n->kind != DN_DTOR && n->kind != DN_CONVERSION;
  }
}

demangle_node *make_static_name(demangle_parse_state *st, const char *text) {
  return dmg_make_name(st, text, (int)__builtin_strlen(text));
}

// Wraps node in DN_TEMPLATE with the arguments at the cursor ('I').
demangle_node *with_template_args(demangle_parse_state *st,
                                  demangle_node *node) {
  // The cursor must be on the opening letter; dmg_parse_template_args consumes through the
  // matching 'E'.
  demangle_node *args = dmg_parse_template_args(st);
  return dmg_make_node(st, DN_TEMPLATE, node, args);
}

// Puts a qualifier chain around a type. A ref-qualified function type keeps
// its ref-qualifier outermost: "KFvvRE" is a const & function.
demangle_node *wrap_qualifiers(demangle_node *head, demangle_node **slot,
                               demangle_node *type) {
  // head is the outermost qualifier and slot the address of the empty child at the inner end of
  // the chain, so storing the type in *slot completes it. Without qualifiers the type comes back
  // unchanged.
  if (!type) return nullptr;
  if (head == nullptr) return type;
  if ((type->kind == DN_METHOD_REF || type->kind == DN_METHOD_RVALUE_REF) &&
      dmg_left(type) && dmg_left(type)->kind == DN_FUNCTION_TYPE) {
    *slot = dmg_left(type);
    // The existing ref-qualifier node is relinked in place. REF(function) with a const chain
    // becomes REF(const(function)), and the ref node stays the root that the caller gets.
    type->u.pair.left = head;
    return type;
  }
  *slot = type;
  return head;
}

// Handles the names that start with 'T' or 'G'. Both letters are consumed before the dispatch, so
// each case reads from the text after them. The three labels at the end group the cases by what
// follows the letters: a type, a name or a full encoding. There is no depth_guard here because
// dmg_parse_encoding, the sole caller, holds one.
demangle_node *parse_special_name(demangle_parse_state *st) {
  char c1 = dmg_peek(st);
  char c2 = dmg_peek(st, 1);
  dmg_advance(st, 2);
  demangle_node_kind kind;
  if (c1 == 'T') {
    switch (c2) {
      case 'V': kind = DN_VTABLE; goto type;
      case 'T': kind = DN_VTT; goto type;
      case 'I': kind = DN_TYPEINFO; goto type;
      case 'S': kind = DN_TYPEINFO_NAME; goto type;
      case 'F': kind = DN_TYPEINFO_FN; goto type;
      case 'J': kind = DN_JAVA_CLASS; goto type;
      case 'H': kind = DN_TLS_INIT; goto name;
      case 'W': kind = DN_TLS_WRAPPER; goto name;
      case 'h':
        // The offset is checked for form and then dropped, as the output names just the target.
        // "_ZThn8_N1A1fEv" skips "n8_" and gives "non-virtual thunk to A::f()".
        if (!dmg_parse_call_offset(st, 'h')) return nullptr;
        kind = DN_NONVIRTUAL_THUNK;
        goto encoding;
      case 'v':
        if (!dmg_parse_call_offset(st, 'v')) return nullptr;
        kind = DN_VIRTUAL_THUNK;
        goto encoding;
      case 'c':
        // A covariant thunk has two offsets, for "this" and for the result. Each still has its own
        // kind letter in front, so 0 is passed; for "Th" and "Tv" that letter was already taken as
        // c2.
        if (!dmg_parse_call_offset(st, 0) || !dmg_parse_call_offset(st, 0))
          return nullptr;
        kind = DN_COVARIANT_THUNK;
        goto encoding;
      // The text gives the derived class first, but the base goes into the left child because the
      // printer writes left, "-in-", right. "_ZTC1D0_1B" becomes "construction vtable for B-in-D".
      case 'C': {
        demangle_node *derived = dmg_parse_type(st);
        if (dmg_parse_number(st) < 0 || !dmg_check(st, '_')) return nullptr;
        demangle_node *base = dmg_parse_type(st);
        return dmg_make_node(st, DN_CONSTRUCTION_VTABLE, base, derived);
      }
      default: return nullptr;
    }
  }
  if (c1 != 'G') return nullptr;
  switch (c2) {
    case 'V': kind = DN_GUARD_VARIABLE; goto name;
    case 'R': {
      demangle_node *name = dmg_parse_name(st);
      // The number follows the name in the text and is kept as the right child; the printer writes
      // it ahead of the name.
      demangle_node *number = dmg_parse_number_node(st);
      return dmg_make_node(st, DN_REFERENCE_TEMP, name, number);
    }
    case 'A': kind = DN_HIDDEN_ALIAS; goto encoding;
    case 'T':
      // 'n' selects the non-transaction clone and another letter the transaction clone. The letter
      // is consumed either way, so the encoding starts right after it.
      kind =
          dmg_peek(st) == 'n' ? DN_NONTRANSACTION_CLONE : DN_TRANSACTION_CLONE;
      dmg_advance(st);
      goto encoding;
    case 'r': {
      // Java resource: a count that includes the '_', then the name, with
      // "$S", "$_" and "$$" standing for '/', '.' and '$'.
      int count = dmg_parse_number(st);
      // The count covers the '_' as well, so 1 would mean an empty name and is refused. In
      // "_ZGr5_a$Sb" the count 5 leaves 4 characters, "a$Sb", which print as "java resource a/b".
      if (count <= 1 || !dmg_check(st, '_')) return nullptr;
      long left = count - 1;
      demangle_node *result = nullptr;
      while (left > 0) {
        if (dmg_at_end(st)) return nullptr;
        demangle_node *piece;
        if (dmg_peek(st) == '$') {
          char c;
          switch (dmg_peek(st, 1)) {
            case 'S': c = '/'; break;
            case '_': c = '.'; break;
            case '$': c = '$'; break;
            default: return nullptr;
          }
          dmg_advance(st, 2);
          // An escape is one character of output but two of input, and the count is in input
          // characters.
          left -= 2;
          piece = dmg_make_character(st, c);
        } else {
          const char *from = st->cursor;
          // The run stops at the next '$' so that the escape is decoded on the next turn. It takes
          // at least one character, because the end of the text and a leading '$' were dealt with
          // above.
          while (left > 0 && !dmg_at_end(st) && dmg_peek(st) != '$') {
            dmg_advance(st);
            left--;
          }
          piece = dmg_make_name(st, from, (int)(st->cursor - from));
        }
        if (!piece) return nullptr;
        // Pieces are joined to the left, ((a, /), b), so printing left then right restores their
        // order.
        result =
            result ? dmg_make_node(st, DN_COMPOUND_NAME, result, piece) : piece;
        if (!result) return nullptr;
      }
      return dmg_make_node(st, DN_JAVA_RESOURCE, result, nullptr);
    }
    default: return nullptr;
  }
type:
  return dmg_make_node(st, kind, dmg_parse_type(st), nullptr);
name:
  return dmg_make_node(st, kind, dmg_parse_name(st), nullptr);
encoding:
  // Passing false for top makes the encoding parse its parameters whatever the options say, since
  // the name-only shortcut applies just to the top level.
  return dmg_make_node(st, kind, dmg_parse_encoding(st, false), nullptr);
}

// Parses "N [qualifiers] [ref] components E". The qualifiers are written first but belong to the
// whole name, so they are held back and wrapped around the finished prefix: ref-qualifier
// outermost, then the cv chain, then the name.
demangle_node *parse_nested_name(demangle_parse_state *st) {
  if (!dmg_check(st, 'N')) return nullptr;
  demangle_node *quals = nullptr;
  demangle_node **slot = dmg_parse_cv_qualifiers(st, &quals, true);
  if (!slot) return nullptr;
  demangle_node *ref = nullptr;
  if (dmg_peek(st) == 'R' || dmg_peek(st) == 'O') {
    // The ref-qualifier node is made with no child yet; it gets the qualifier chain once the name
    // is complete.
    ref = dmg_parse_ref_qualifier(st, nullptr);
    if (!ref) return nullptr;
  }
  demangle_node *prefix = nullptr;
  // Each turn adds one component and leans the tree to the left: "N1A1B1fE" gives ((A, B), f).
  // This is the shape has_return_type relies on when it looks for the last component on the right.
  for (;;) {
    char c = dmg_peek(st);
    if (c == 'E') break;
    demangle_node *comp = nullptr;
    bool was_sub = false;
    // "DT" and "Dt" are decltype types. They have to be tested before the next branch, which takes
    // the remaining 'D' forms as destructor names.
    if (c == 'D' && (dmg_peek(st, 1) == 'T' || dmg_peek(st, 1) == 't')) {
      comp = dmg_parse_type(st);
    } else if (c == 'D' || dmg_is_digit(c) || dmg_is_lower(c) || c == 'C' ||
               c == 'U' || c == 'L') {
      comp = dmg_parse_unqualified_name(st);
    } else if (c == 'S') {
      comp = dmg_parse_substitution(st, true);
      was_sub = true;
    } else if (c == 'I') {
      if (!prefix) return nullptr;
      // Template arguments wrap the prefix collected so far and add no component. comp stays null
      // here, which is why the join below is skipped for 'I'.
      prefix = with_template_args(st, prefix);
      if (!prefix) return nullptr;
    } else if (c == 'T') {
      comp = dmg_parse_template_param(st);
    } else if (c == 'M') {
      if (!prefix) return nullptr;
      dmg_advance(st);
      // The prefix has not changed since it was last recorded. Falling through would enter it in
      // the substitution table twice and shift the numbers of later back references.
      continue;
    } else {
      return nullptr;
    }
    if (c != 'I') {
      if (!comp) return nullptr;
      prefix =
          prefix ? dmg_make_node(st, DN_QUALIFIED_NAME, prefix, comp) : comp;
      if (!prefix) return nullptr;
    }
    // The prefixes are substitution candidates, but the complete name before 'E' is left to the
    // caller: dmg_parse_type records it when it is a type, and a function name is not recorded. In
    // "N1A1B1fE", S_ is A and S0_ is A::B. A component that came from the table is not entered
    // again.
    if (!was_sub && dmg_peek(st) != 'E' && !dmg_add_substitution(st, prefix))
      return nullptr;
  }
  dmg_advance(st);  // the 'E'
  if (!prefix) return nullptr;
  *slot = prefix;
  // quals now heads the chain with the name at its inner end, or is the name itself when there
  // were no qualifiers. A ref-qualifier goes around that.
  if (ref) {
    ref->u.pair.left = quals;
    return ref;
  }
  return quals;
}

// Parses "Z encoding E entity". The function is a full encoding with its parameters, so
// "_ZZ1fvE1x" prints as "f()::x".
demangle_node *parse_local_name(demangle_parse_state *st) {
  if (!dmg_check(st, 'Z')) return nullptr;
  demangle_node *function = dmg_parse_encoding(st, false);
  if (!function || !dmg_check(st, 'E')) return nullptr;
  demangle_node *entity;
  if (dmg_check(st, 's')) {
    if (!dmg_parse_discriminator(st)) return nullptr;
    entity = make_static_name(st, "string literal");
  } else {
    // -1 stands for no default-argument scope, because 0 is a valid number here; the printer adds
    // 1 to it.
    int default_arg = -1;
    if (dmg_check(st, 'd')) {
      default_arg = dmg_parse_compact_number(st);
      if (default_arg < 0) return nullptr;
    }
    entity = dmg_parse_name(st);
    if (!entity) return nullptr;
    // Lambdas and unnamed types carry their own number, so a discriminator is read just for other
    // entities.
    if (entity->kind != DN_LAMBDA && entity->kind != DN_UNNAMED_TYPE &&
        !dmg_parse_discriminator(st))
      return nullptr;
    if (default_arg >= 0)
      entity = dmg_make_numbered(st, DN_DEFAULT_ARG, entity, default_arg);
  }
  return dmg_make_node(st, DN_LOCAL_NAME, function, entity);
}

// The array, vector and fixed-point forms of a type; the cursor is on 'A'
// or after "Dv" / "DF".
demangle_node *parse_array_type(demangle_parse_state *st) {
  dmg_advance(st);  // 'A'
  demangle_node *dim = nullptr;
  // A null dim is legitimate and prints as "[]". That is why the other two branches test their
  // result at once: a failed parse must not pass for an array without a bound.
  if (dmg_peek(st) == '_') {
    // no dimension
  } else if (dmg_is_digit(dmg_peek(st))) {
    const char *from = st->cursor;
    while (dmg_is_digit(dmg_peek(st))) dmg_advance(st);
    // The digits are kept as text and not converted, so a bound of any size prints as written and
    // cannot overflow.
    dim = dmg_make_name(st, from, (int)(st->cursor - from));
    if (!dim) return nullptr;
  } else {
    dim = dmg_parse_expression(st);
    if (!dim) return nullptr;
  }
  if (!dmg_check(st, '_')) return nullptr;
  // The bound is the left child and the element type the right; print_array_node and
  // dmg_print_array_type depend on that order.
  return dmg_make_node(st, DN_ARRAY_TYPE, dim, dmg_parse_type(st));
}

demangle_node *parse_vector_type(demangle_parse_state *st) {
  demangle_node *dim;
  // An extra '_' announces an expression as the size, otherwise a number follows. "Dv4_f" takes
  // the number 4, then '_', then the element type, and prints as "float __vector(4)".
  if (dmg_check(st, '_'))
    dim = dmg_parse_expression(st);
  else
    dim = dmg_parse_number_node(st);
  if (!dim || !dmg_check(st, '_')) return nullptr;
  return dmg_make_node(st, DN_VECTOR, dim, dmg_parse_type(st));
}

demangle_node *parse_fixed_point(demangle_parse_state *st) {
  bool accum = false;
  // A leading digit is what tells an _Accum from a _Fract type. This width and the one after the
  // type are read past and not kept.
  if (dmg_is_digit(dmg_peek(st))) {
    accum = true;
    dmg_parse_number(st);
  }
  demangle_node *type = dmg_parse_type(st);
  if (!type) return nullptr;
  dmg_parse_number(st);
  // One letter closes the type; 's' means saturating, and whatever else stands here is consumed as
  // not saturating.
  bool sat = dmg_peek(st) == 's';
  dmg_advance(st);
  // dmg_make_numbered serves to obtain a node of this kind; the u.fixed fields are then filled in,
  // as this kind uses them and not the numbered pair.
  demangle_node *n = dmg_make_numbered(st, DN_FIXED_POINT, nullptr, 0);
  if (!n) return nullptr;
  n->u.fixed.type = type;
  n->u.fixed.accum = accum;
  n->u.fixed.sat = sat;
  return n;
}

// The two-letter types that begin with 'D'.
demangle_node *parse_d_type(demangle_parse_state *st, bool *record) {
  char c = dmg_peek(st, 1);
  static const char d_codes[] = "fdehsin";  // order of the table rows
  // The position in d_codes selects the table row: 'h' is at index 3, so its row is
  // DMG_BUILTIN_D_FIRST + 3. String and table have to change together. Like the one-letter
  // builtins, these types are not substitution candidates, hence the cleared record flag.
  for (int i = 0; d_codes[i]; i++) {
    if (c == d_codes[i]) {
      dmg_advance(st, 2);
      *record = false;
      return dmg_make_builtin(st,
                              &demangle_builtin_types[DMG_BUILTIN_D_FIRST + i]);
    }
  }
  dmg_advance(st, 2);
  switch (c) {
    case 'a': *record = false; return make_static_name(st, "auto");
    case 'T':
    case 't': {
      demangle_node *expr = dmg_parse_expression(st);
      if (!expr || !dmg_check(st, 'E')) return nullptr;
      // record keeps its value here, so dmg_parse_type enters the decltype in the substitution
      // table; the same goes for pack expansions and vectors.
      return dmg_make_node(st, DN_DECLTYPE, expr, nullptr);
    }
    case 'p':
      return dmg_make_node(st, DN_PACK_EXPANSION, dmg_parse_type(st), nullptr);
    case 'v': return parse_vector_type(st);
    case 'F': *record = false; return parse_fixed_point(st);
    default: return nullptr;
  }
}

// Member pointer "M class [qualifiers] member".
demangle_node *parse_member_pointer(demangle_parse_state *st) {
  dmg_advance(st);  // 'M'
  demangle_node *cls = dmg_parse_type(st);
  if (!cls) return nullptr;
  demangle_node *quals = nullptr;
  // Qualifiers in front of the member are read here as member-function qualifiers, not by
  // dmg_parse_type as ordinary ones. This puts them after the parameters: "M1AKFvvE" prints as
  // "void (A::*)() const".
  demangle_node **slot = dmg_parse_cv_qualifiers(st, &quals, true);
  if (!slot) return nullptr;
  demangle_node *member = dmg_parse_type(st);
  if (!member) return nullptr;
  if (quals) {
    bool function =
        member->kind == DN_FUNCTION_TYPE ||
        ((member->kind == DN_METHOD_REF ||
          member->kind == DN_METHOD_RVALUE_REF) &&
         dmg_left(member) && dmg_left(member)->kind == DN_FUNCTION_TYPE);
    member = wrap_qualifiers(quals, slot, member);
    // dmg_parse_type has dealt with the bare member type, so the qualified type is a further
    // candidate. For a function the qualifiers belong to the function type and no separate entry
    // is made.
    if (!function && !dmg_add_substitution(st, member)) return nullptr;
  }
  return dmg_make_node(st, DN_MEMBER_POINTER, cls, member);
}

// Parses one expression operator's operands (count 1 to 3) into a node.
demangle_node *parse_operator_expression(demangle_parse_state *st,
                                         demangle_node *op) {
  int count;
  // code stays null for a vendor operator, so the comparisons by is() fail and its operands are
  // parsed as plain expressions.
  const char *code = nullptr;
  if (op->kind == DN_OPERATOR) {
    code = op->u.op->code;
    count = op->u.op->operands;
  } else {
    count = op->u.vendor_op.operands;
  }
  auto is = [&](const char *c) {
    return code && code[0] == c[0] && code[1] == c[1];
  };
  switch (count) {
    case 0: return dmg_make_node(st, DN_NULLARY, op, nullptr);
    case 1: {
      bool postfix = false;
      // "pp_" and "mm_" are the prefix forms; without the '_' the operator is postfix.
      if (is("pp") || is("mm")) postfix = !dmg_check(st, '_');
      demangle_node *operand = dmg_parse_expression(st);
      // A postfix operator is marked by a DN_BINARY_ARGS operand that holds the same node twice.
      // print_unary looks for that kind and writes the operand first, so "pp1x" becomes "x++" and
      // "pp_1x" becomes "++x".
      if (postfix)
        operand = dmg_make_node(st, DN_BINARY_ARGS, operand, operand);
      return dmg_make_node(st, DN_UNARY, op, operand);
    }
    case 2: {
      demangle_node *first;
      // The four named casts have a type as first operand and an expression as second.
      if (is("cc") || is("dc") || is("rc") || is("sc"))
        first = dmg_parse_type(st);
      else
        first = dmg_parse_expression(st);
      if (!first) return nullptr;
      demangle_node *second;
      if (is("cl")) {
        second = dmg_parse_expression_list(st, 'E');
      } else if (is("dt") || is("pt")) {
        // The right side of '.' or "->" is a member name, possibly with template arguments, and
        // not an expression.
        second = dmg_parse_unqualified_name(st);
        if (second && dmg_peek(st) == 'I')
          second = with_template_args(st, second);
      } else {
        second = dmg_parse_expression(st);
      }
      return dmg_make_node(st, DN_BINARY, op,
                           dmg_make_node(st, DN_BINARY_ARGS, first, second));
    }
    case 3: {
      demangle_node *first, *second, *third = nullptr;
      if (is("qu")) {
        first = dmg_parse_expression(st);
        second = dmg_parse_expression(st);
        third = dmg_parse_expression(st);
        if (!third) return nullptr;
      } else if (is("nw") || is("na")) {
        // A new expression has placement arguments up to '_', then the type, then one of three
        // endings: a bare 'E', "pi" with a list up to 'E', or an "il" braced list.
        first = dmg_parse_expression_list(st, '_');
        second = dmg_parse_type(st);
        if (dmg_check(st, 'E')) {
          // no initializer
        } else if (dmg_peek(st) == 'p' && dmg_peek(st, 1) == 'i') {
          dmg_advance(st, 2);
          third = dmg_parse_expression_list(st, 'E');
          // A null third operand means "no initializer" to the printer, so a failed parse has to
          // be caught here and not stored.
          if (!third) return nullptr;
        } else if (dmg_peek(st) == 'i' && dmg_peek(st, 1) == 'l') {
          third = dmg_parse_expression(st);
          if (!third) return nullptr;
        } else {
          return nullptr;
        }
      } else {
        return nullptr;
      }
      // A node has two children, so three operands are nested: ARG1(first, ARG2(second, third)).
      // print_ternary checks for exactly this shape.
      demangle_node *arg2 = dmg_make_node(st, DN_TERNARY_ARG2, second, third);
      return dmg_make_node(st, DN_TERNARY, op,
                           dmg_make_node(st, DN_TERNARY_ARG1, first, arg2));
    }
    default: return nullptr;
  }
}

}  // namespace

demangle_node *dmg_parse_mangled_name(demangle_parse_state *st, bool top) {
  depth_guard guard(st);
  if (guard.too_deep()) return nullptr;
  // The test consumes an underscore whenever there is one, but just the top level insists on it. A
  // name inside a literal may start directly with 'Z'.
  if (!dmg_check(st, '_') && top) return nullptr;
  if (!dmg_check(st, 'Z')) return nullptr;
  demangle_node *result = dmg_parse_encoding(st, top);
  if (!result || !top || !(st->options & DEMANGLE_PARAMS)) return result;
  // Clone suffixes: ".name" (lower case and '_') then any ".digits" groups.
  while (dmg_peek(st) == '.') {
    char next = dmg_peek(st, 1);
    // A '.' followed by something else is not a clone suffix. The loop stops with the cursor still
    // on it, so the leftover text stays visible to the caller.
    if (!(dmg_is_lower(next) || next == '_' || dmg_is_digit(next))) break;
    const char *from = st->cursor;
    const char *p = st->cursor;
    // When a digit follows the '.', the name step is skipped and the digit loop below takes the
    // group. Either way at least two characters are consumed, so the outer loop moves on.
    if (dmg_is_lower(next) || next == '_') {
      p++;
      while (p < st->end && (dmg_is_lower(*p) || *p == '_')) p++;
    }
    while (p + 1 < st->end && p[0] == '.' && dmg_is_digit(p[1])) {
      p++;
      while (p < st->end && dmg_is_digit(*p)) p++;
    }
    st->cursor = p;
    demangle_node *suffix = dmg_make_name(st, from, (int)(p - from));
    // One node covers a name together with its digit groups, and later suffixes wrap earlier ones:
    // "_Z1fv.constprop.0.cold" prints as "f() [clone .constprop.0] [clone .cold]".
    result = dmg_make_node(st, DN_CLONE, result, suffix);
    if (!result) return nullptr;
  }
  return result;
}

demangle_node *dmg_parse_encoding(demangle_parse_state *st, bool top) {
  depth_guard guard(st);
  if (guard.too_deep()) return nullptr;
  char c = dmg_peek(st);
  if (c == 'T' || c == 'G') return parse_special_name(st);
  demangle_node *name = dmg_parse_name(st);
  if (name && top && !(st->options & DEMANGLE_PARAMS)) {
    // Only the name is wanted: drop qualifiers of the member function (also
    // on the entity of a local name) and ignore the rest of the text.
    name = strip_method_quals(name);
    if (name->kind == DN_LOCAL_NAME)
      name->u.pair.right = strip_method_quals(dmg_right(name));
    return name;
  }
  // A name with nothing after it is a data object and has no function type. An 'E' belongs to the
  // enclosing local name or literal and is left for that production to consume.
  if (!name || dmg_at_end(st) || dmg_peek(st) == 'E') return name;
  demangle_node *type = dmg_parse_function_type(st, has_return_type(name));
  return dmg_make_node(st, DN_TYPED_NAME, name, type);
}

demangle_node *dmg_parse_name(demangle_parse_state *st) {
  depth_guard guard(st);
  if (guard.too_deep()) return nullptr;
  char c = dmg_peek(st);
  switch (c) {
    case 'L':
    case 'U': return dmg_parse_unqualified_name(st);
    case 'N': return parse_nested_name(st);
    case 'Z': return parse_local_name(st);
    case 'S': {
      // "St" is shorthand for a name directly in std, so the qualified node is built here without
      // a nested name.
      if (dmg_peek(st, 1) == 't') {
        dmg_advance(st, 2);
        demangle_node *name =
            dmg_make_node(st, DN_QUALIFIED_NAME, make_static_name(st, "std"),
                          dmg_parse_unqualified_name(st));
        if (!name || dmg_peek(st) != 'I') return name;
        if (!dmg_add_substitution(st, name)) return nullptr;
        return with_template_args(st, name);
      }
      demangle_node *sub = dmg_parse_substitution(st, false);
      // A name that came from the table is already recorded, so unlike the other branches this one
      // goes straight to the arguments.
      if (!sub || dmg_peek(st) != 'I') return sub;
      return with_template_args(st, sub);
    }
    default: {
      demangle_node *name = dmg_parse_unqualified_name(st);
      if (!name || dmg_peek(st) != 'I') return name;
      // The template's own name is recorded before its arguments are parsed, because candidates
      // are numbered in order of completion. For the type "3fooI1AE", S_ is foo, S0_ is A and S1_
      // is foo<A>.
      if (!dmg_add_substitution(st, name)) return nullptr;
      return with_template_args(st, name);
    }
  }
}

demangle_node *dmg_parse_unqualified_name(demangle_parse_state *st) {
  depth_guard guard(st);
  if (guard.too_deep()) return nullptr;
  char c = dmg_peek(st);
  demangle_node *result = nullptr;
  if (dmg_is_digit(c)) {
    result = dmg_parse_source_name(st);
  } else if (dmg_is_lower(c)) {
    result = dmg_parse_operator_name(st);
    // "li" is a literal operator and its suffix identifier follows as a source name. The two are
    // combined in a DN_UNARY node.
    if (result && result->kind == DN_OPERATOR && result->u.op->code[0] == 'l' &&
        result->u.op->code[1] == 'i')
      result = dmg_make_node(st, DN_UNARY, result, dmg_parse_source_name(st));
  } else if (c == 'C' || c == 'D') {
    char k = dmg_peek(st, 1);
    dmg_advance(st, 2);
    // 0 means an unknown variant and is refused below. Constructors map the digits 1, 2, 3, 5 to 1
    // to 4; destructors map 0, 1, 2, 5 to the same range.
    int kind = 0;
    if (c == 'C')
      kind = k == '1' ? 1 : k == '2' ? 2 : k == '3' ? 3 : k == '5' ? 4 : 0;
    else
      kind = k == '0' ? 1 : k == '1' ? 2 : k == '2' ? 3 : k == '5' ? 4 : 0;
    // A constructor or destructor is mangled without a name of its own and repeats the class name
    // parsed before it. With no earlier name there is nothing to repeat.
    if (kind == 0 || !st->last_name) return nullptr;
    result =
        dmg_make_xtor(st, c == 'C' ? DN_CTOR : DN_DTOR, kind, st->last_name);
  } else if (c == 'L') {
    dmg_advance(st);
    result = dmg_parse_source_name(st);
    if (result && !dmg_parse_discriminator(st)) return nullptr;
  } else if (c == 'U' && dmg_peek(st, 1) == 'l') {
    dmg_advance(st, 2);
    // The parameter list of a lambda is required even when empty: "UlvE_" has the list "v" and
    // number 0, and prints as "{lambda()#1}".
    demangle_node *params = dmg_parse_param_types(st);
    if (!params || !dmg_check(st, 'E')) return nullptr;
    int number = dmg_parse_compact_number(st);
    if (number < 0) return nullptr;
    result = dmg_make_numbered(st, DN_LAMBDA, params, number);
    if (!dmg_add_substitution(st, result)) return nullptr;
  } else if (c == 'U' && dmg_peek(st, 1) == 't') {
    dmg_advance(st, 2);
    int number = dmg_parse_compact_number(st);
    if (number < 0) return nullptr;
    result = dmg_make_numbered(st, DN_UNNAMED_TYPE, nullptr, number);
    if (!dmg_add_substitution(st, result)) return nullptr;
  } else {
    return nullptr;
  }
  // Tags can follow one another; each wraps the result so far, so they print in the order written.
  while (result && dmg_check(st, 'B'))
    result = dmg_make_node(st, DN_ABI_TAG, result, dmg_parse_source_name(st));
  return result;
}

demangle_node *dmg_parse_type(demangle_parse_state *st) {
  depth_guard guard(st);
  if (guard.too_deep()) return nullptr;
  char c = dmg_peek(st);
  demangle_node *result = nullptr;
  // Decides whether the finished type enters the substitution table at the end. Builtins and bare
  // back references return before that point; parse_d_type clears the flag for its own exceptions.
  bool record = true;
  switch (c) {
    case 'r':
    case 'V':
    case 'K': {
      demangle_node *quals = nullptr;
      // The whole run of qualifiers is taken at once so that it counts as one candidate. In "PKc"
      // the builtin is not recorded, "char const" is S_ and the pointer to it S0_.
      demangle_node **slot = dmg_parse_cv_qualifiers(st, &quals, false);
      if (!slot) return nullptr;
      result = wrap_qualifiers(quals, slot, dmg_parse_type(st));
      break;
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
    case 'N':
    case 'Z': result = dmg_parse_name(st); break;
    case 'a':
    case 'b':
    case 'c':
    case 'd':
    case 'e':
    case 'f':
    case 'g':
    case 'h':
    case 'i':
    case 'j':
    case 'l':
    case 'm':
    case 'n':
    case 'o':
    case 's':
    case 't':
    case 'v':
    case 'w':
    case 'x':
    case 'y':
    case 'z':
      dmg_advance(st);
      // The table is indexed by the letter itself, starting at 'a'. Letters with no case in this
      // switch, such as 'k' and 'q', end in the default and fail.
      return dmg_make_builtin(st, &demangle_builtin_types[c - 'a']);
    case 'u':
      dmg_advance(st);
      result =
          dmg_make_node(st, DN_VENDOR_TYPE, dmg_parse_source_name(st), nullptr);
      break;
    case 'A': result = parse_array_type(st); break;
    case 'C':
    case 'G':
      dmg_advance(st);
      result = dmg_make_node(st, c == 'C' ? DN_COMPLEX : DN_IMAGINARY,
                             dmg_parse_type(st), nullptr);
      break;
    case 'F':
      dmg_advance(st);
      // 'Y' marks a function with C linkage; it is accepted and has no effect on the result.
      dmg_check(st, 'Y');
      // A function type always spells out its return type, unlike the encoding of a function name.
      // The ref-qualifier, if present, comes after the parameters and before the 'E'.
      result = dmg_parse_function_type(st, true);
      if (result) result = dmg_parse_ref_qualifier(st, result);
      if (!result || !dmg_check(st, 'E')) return nullptr;
      break;
    case 'M': result = parse_member_pointer(st); break;
    case 'P':
    case 'R':
    case 'O':
      dmg_advance(st);
      result = dmg_make_node(st,
                             c == 'P'   ? DN_POINTER
                             : c == 'R' ? DN_REFERENCE
                                        : DN_RVALUE_REFERENCE,
                             dmg_parse_type(st), nullptr);
      break;
    case 'S': {
      char next = dmg_peek(st, 1);
      // '_', a digit or a capital after 'S' is a back reference. The lower-case forms are standard
      // library abbreviations and go through dmg_parse_name.
      if (next == '_' || dmg_is_digit(next) || dmg_is_upper(next)) {
        result = dmg_parse_substitution(st, false);
        if (!result || dmg_peek(st) != 'I') return result;
        result = with_template_args(st, result);
      } else {
        result = dmg_parse_name(st);
        // A bare abbreviation has its own code and is not a candidate; with template arguments or
        // as a name in std it is recorded below.
        if (result && result->kind == DN_STD_ABBREV) return result;
      }
      break;
    }
    case 'T':
      result = dmg_parse_template_param(st);
      if (result && dmg_peek(st) == 'I') {
        // With arguments, the parameter stands for a template and is a candidate of its own, ahead
        // of the instance recorded at the end.
        if (!dmg_add_substitution(st, result)) return nullptr;
        result = with_template_args(st, result);
      }
      break;
    case 'U': {
      dmg_advance(st);
      demangle_node *name = dmg_parse_source_name(st);
      if (!name) return nullptr;
      // The qualified type is the left child and the qualifier's name the right, so it is handled
      // like the other modifiers and prints after the type.
      result = dmg_make_node(st, DN_VENDOR_QUAL, dmg_parse_type(st), name);
      break;
    }
    case 'D': result = parse_d_type(st, &record); break;
    default: return nullptr;
  }
  if (result && record && !dmg_add_substitution(st, result)) return nullptr;
  return result;
}

demangle_node *dmg_parse_function_type(demangle_parse_state *st,
                                       bool has_return) {
  depth_guard guard(st);
  if (guard.too_deep()) return nullptr;
  demangle_node *ret = nullptr;
  if (dmg_check(st, 'J')) has_return = true;
  if (has_return) {
    ret = dmg_parse_type(st);
    if (!ret) return nullptr;
  }
  demangle_node *params = dmg_parse_param_types(st);
  if (!params) return nullptr;
  return dmg_make_node(st, DN_FUNCTION_TYPE, ret, params);
}

// Whether the parameter list of a function type ends at the cursor.
static bool at_params_end(const demangle_parse_state *st) {
  char c = dmg_peek(st);
  // A reference type needs a type after the 'R' or 'O', so one followed directly by 'E' is the
  // ref-qualifier of the function and ends the list. A '.' starts a clone suffix.
  return c == '\0' || c == '.' || c == 'E' ||
         ((c == 'R' || c == 'O') && dmg_peek(st, 1) == 'E');
}

demangle_node *dmg_parse_param_types(demangle_parse_state *st) {
  depth_guard guard(st);
  if (guard.too_deep()) return nullptr;
  char c = dmg_peek(st);
  if (dmg_at_end(st) || c == '.' || c == 'E') return nullptr;
  demangle_node *first = nullptr;
  // tail points at the link to fill next, so elements are appended in order without walking the
  // list. The other list productions work the same way.
  demangle_node **tail = &first;
  int count = 0;
  while (!dmg_at_end(st) && !at_params_end(st)) {
    demangle_node *type = dmg_parse_type(st);
    demangle_node *element = dmg_make_node(st, DN_ARG_LIST, type, nullptr);
    if (!type || !element) return nullptr;
    *tail = element;
    tail = &element->u.pair.right;
    count++;
  }
  if (!first) return nullptr;
  // A single "void" stands for an empty list. The element is kept with a null left child, because
  // a null list would mean failure to the callers; "_Z1fv" then prints as "f()".
  if (count == 1) {
    demangle_node *only = dmg_left(first);
    if (only->kind == DN_BUILTIN && only->u.builtin->literal_style == 9)
      first->u.pair.left = nullptr;
  }
  return first;
}

demangle_node *dmg_parse_template_args(demangle_parse_state *st) {
  depth_guard guard(st);
  if (guard.too_deep()) return nullptr;
  if (!dmg_check(st, 'I') && !dmg_check(st, 'J')) return nullptr;
  // Names inside the arguments overwrite last_name, but a constructor after them must repeat the
  // class. In "_ZN1AI1BEC1Ev" the restored name is A, giving "A<B>::A()" and not "A<B>::B()".
  demangle_node *saved_name = st->last_name;
  if (dmg_check(st, 'E')) {
    st->last_name = saved_name;
    // An empty list is one node without children. pack_length counts it as 0 because its left
    // child is null.
    return dmg_make_node(st, DN_TEMPLATE_ARG_LIST, nullptr, nullptr);
  }
  demangle_node *first = nullptr;
  demangle_node **tail = &first;
  while (!dmg_check(st, 'E')) {
    demangle_node *arg;
    switch (dmg_peek(st)) {
      case '\0': return nullptr;
      case 'I':
      // A nested list is an argument pack. It becomes one argument of kind DN_TEMPLATE_ARG_LIST,
      // and the printer recognizes packs by that kind.
      case 'J': arg = dmg_parse_template_args(st); break;
      case 'L': arg = dmg_parse_literal(st); break;
      case 'X':
        dmg_advance(st);
        arg = dmg_parse_expression(st);
        if (arg && !dmg_check(st, 'E')) return nullptr;
        break;
      default: arg = dmg_parse_type(st); break;
    }
    demangle_node *element =
        dmg_make_node(st, DN_TEMPLATE_ARG_LIST, arg, nullptr);
    if (!arg || !element) return nullptr;
    *tail = element;
    tail = &element->u.pair.right;
  }
  st->last_name = saved_name;
  return first;
}

// end is the closing letter: 'E' for calls and initializers, '_' for the placement arguments of
// new. It is consumed here.
demangle_node *dmg_parse_expression_list(demangle_parse_state *st, char end) {
  depth_guard guard(st);
  if (guard.too_deep()) return nullptr;
  if (dmg_check(st, end))
    return dmg_make_node(st, DN_ARG_LIST, nullptr, nullptr);
  demangle_node *first = nullptr;
  demangle_node **tail = &first;
  while (!dmg_check(st, end)) {
    if (dmg_at_end(st)) return nullptr;
    demangle_node *expr = dmg_parse_expression(st);
    demangle_node *element = dmg_make_node(st, DN_ARG_LIST, expr, nullptr);
    if (!expr || !element) return nullptr;
    *tail = element;
    tail = &element->u.pair.right;
  }
  return first;
}

demangle_node *dmg_parse_expression(demangle_parse_state *st) {
  depth_guard guard(st);
  if (guard.too_deep()) return nullptr;
  char c = dmg_peek(st);
  char c2 = dmg_peek(st, 1);
  if (c == 'L') return dmg_parse_literal(st);
  if (c == 'T') return dmg_parse_template_param(st);
  if (c == 's' && c2 == 'r') {
    dmg_advance(st, 2);
    demangle_node *type = dmg_parse_type(st);
    demangle_node *name = dmg_parse_unqualified_name(st);
    if (name && dmg_peek(st) == 'I') name = with_template_args(st, name);
    return dmg_make_node(st, DN_QUALIFIED_NAME, type, name);
  }
  if (c == 's' && c2 == 'p') {
    dmg_advance(st, 2);
    return dmg_make_node(st, DN_PACK_EXPANSION, dmg_parse_expression(st),
                         nullptr);
  }
  if (c == 'f' && c2 == 'p') {
    dmg_advance(st, 2);
    // Index 0 is reserved for "this". Ordinary parameters start at 1, so "fp_" prints as
    // "{parm#1}"; the cast keeps the addition from overflowing an int.
    if (dmg_check(st, 'T')) return dmg_make_number(st, DN_FUNCTION_PARAM, 0);
    int index = dmg_parse_compact_number(st);
    if (index < 0) return nullptr;
    return dmg_make_number(st, DN_FUNCTION_PARAM, (long)index + 1);
  }
  // A plain name can appear as an expression, with or without the "on" prefix, which is dropped.
  // These forms must be taken before the operator parser sees them.
  if (dmg_is_digit(c) ||
      (c == 'o' && c2 == 'n' && dmg_is_digit(dmg_peek(st, 2)))) {
    if (c == 'o') dmg_advance(st, 2);
    demangle_node *name = dmg_parse_unqualified_name(st);
    if (name && dmg_peek(st) == 'I') name = with_template_args(st, name);
    return name;
  }
  // "il" is a braced list alone and "tl" one with a type in front. A null type is valid for the
  // first, so for the second it is tested here.
  if ((c == 'i' || c == 't') && c2 == 'l') {
    dmg_advance(st, 2);
    demangle_node *type = nullptr;
    if (c == 't') {
      type = dmg_parse_type(st);
      if (!type) return nullptr;
    }
    return dmg_make_node(st, DN_INIT_LIST, type,
                         dmg_parse_expression_list(st, 'E'));
  }
  demangle_node *op = dmg_parse_operator_name(st);
  if (!op) return nullptr;
  switch (op->kind) {
    case DN_OPERATOR:
      // "st" is sizeof applied to a type, so its operand cannot go through the general path, which
      // would parse an expression.
      if (op->u.op->code[0] == 's' && op->u.op->code[1] == 't')
        return dmg_make_node(st, DN_UNARY, op, dmg_parse_type(st));
      return parse_operator_expression(st, op);
    case DN_VENDOR_OPERATOR:
      // The three-operand case of parse_operator_expression recognizes operators by code, which a
      // vendor operator does not have.
      if (op->u.vendor_op.operands >= 3) return nullptr;
      return parse_operator_expression(st, op);
    case DN_CONVERSION: {
      demangle_node *operand;
      // With '_' the conversion takes a list of values closed by 'E', otherwise exactly one
      // expression.
      if (dmg_check(st, '_'))
        operand = dmg_parse_expression_list(st, 'E');
      else
        operand = dmg_parse_expression(st);
      return dmg_make_node(st, DN_UNARY, op, operand);
    }
    default: return nullptr;
  }
}

demangle_node *dmg_parse_literal(demangle_parse_state *st) {
  depth_guard guard(st);
  if (guard.too_deep()) return nullptr;
  if (!dmg_check(st, 'L')) return nullptr;
  char c = dmg_peek(st);
  if (c == 'Z' || c == '_') {
    // A literal can be the address of an entity, given as a complete mangled name. Passing false
    // keeps its parameters and leaves clone suffixes alone.
    demangle_node *name = dmg_parse_mangled_name(st, false);
    if (!name || !dmg_check(st, 'E')) return nullptr;
    return name;
  }
  demangle_node *type = dmg_parse_type(st);
  if (!type) return nullptr;
  // The sign goes into the node kind and not into the text: "Lin5E" has the text "5" and the kind
  // DN_NEG_LITERAL.
  demangle_node_kind kind = dmg_check(st, 'n') ? DN_NEG_LITERAL : DN_LITERAL;
  const char *from = st->cursor;
  while (!dmg_at_end(st) && dmg_peek(st) != 'E') dmg_advance(st);
  if (dmg_at_end(st)) return nullptr;
  // The value is kept as the raw characters up to 'E'. Interpreting them depends on the type and
  // is left to print_literal.
  demangle_node *text = dmg_make_name(st, from, (int)(st->cursor - from));
  dmg_advance(st);
  return dmg_make_node(st, kind, type, text);
}
