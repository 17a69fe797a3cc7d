// Current-ABI demangler: the printer. Walks a tree made by the parser
// (support/cp-demangle-parse.cc) and hands the readable text to a callback in
// pieces of at most 255 characters, each followed by a NUL; called by the
// front ends in support/cp-demangle.cc through demangle_print_tree.
//
// The printer owns the C++ declarator conventions. Types that print after
// what they modify (qualifiers, pointers, references, member pointers, the
// name of a function) go on a modifier stack whose entries live in the
// printing functions' frames; whoever prints the innermost part (a function's
// parameter list, an array's bound) also prints the pending modifiers in the
// right place, so "PFviE" comes out as "void (*)(int)". Template parameters
// print the argument they stand for, found through a stack of template
// scopes. Nothing is allocated. Shared nodes can make a small tree print an
// enormous text, so depth, node visits and output length are all bounded.
#include "support/cp-demangle-impl.h"

#include <cstdio>
#include <cstring>

namespace {

// The list runs from the innermost scope outwards. Entries live in the frames of the functions
// that push them, so each must be unlinked before its function returns.
struct demangle_template_scope {
  demangle_template_scope *next;
  const demangle_node *tmpl;  // a DN_TEMPLATE
};

struct demangle_modifier {
  demangle_modifier *next;
  const demangle_node *node;
  // Set by whoever writes the modifier out. The function that pushed the entry looks at it
  // afterwards and prints the modifier itself if it is still 0.
  int printed;
  demangle_template_scope *templates;  // the scopes in force when it was pushed
};

struct demangle_printer {
  // 255 characters plus the closing NUL.
  char buffer[256];
  int fill;
  // The last character printed, kept apart from the buffer so that it survives a flush. Spacing
  // decisions such as "> >" depend on it.
  char last;
  demangle_callback callback;
  void *arg;
  demangle_template_scope *templates;
  demangle_modifier *modifiers;
  // Once set it stays set; the printing functions return early on it, which unwinds the recursion
  // quickly.
  int failure;
  // Which element of a pack a template parameter currently stands for; print_pack_expansion steps
  // it.
  int pack_index;
  // Together with fill this shows whether anything was printed between two points, even when the
  // buffer was emptied in between.
  int flush_count;
  int depth;
  long steps;
  long total;  // characters appended so far
  long max_steps;
  long max_output;
};

// -1 matches no node kind, so a null child fails a kind comparison without a separate test.
int kind_of(const demangle_node *n) { return n ? (int)n->kind : -1; }

bool is_code(const demangle_node *op, const char *code) {
  return op && op->kind == DN_OPERATOR && op->u.op->code[0] == code[0] &&
         op->u.op->code[1] == code[1];
}

void fail(demangle_printer *p) { p->failure = 1; }

// The text can be cut at an arbitrary character, so the receiver has to join the pieces.
// print_list also calls this before the buffer is full.
void flush(demangle_printer *p) {
  p->buffer[p->fill] = '\0';
  p->callback(p->buffer, (size_t)p->fill, p->arg);
  p->fill = 0;
  p->flush_count++;
}

void dmg_print_char(demangle_printer *p, char c) {
  if (p->failure) return;
  // The limit is tested before the character is stored, so the total never goes past max_output.
  if (p->total >= p->max_output) {
    fail(p);
    return;
  }
  // A full buffer is flushed only when another character arrives. The end of the text therefore
  // stays in the buffer for the last callback in dmg_print_tree_within.
  if (p->fill == 255) flush(p);
  p->buffer[p->fill++] = c;
  p->last = c;
  p->total++;
}

void print_text(demangle_printer *p, const char *text, int length) {
  for (int i = 0; i < length && !p->failure; i++) dmg_print_char(p, text[i]);
}

void dmg_print_string(demangle_printer *p, const char *text) {
  print_text(p, text, (int)std::strlen(text));
}

void print_number(demangle_printer *p, long number) {
  // A 64-bit long needs at most 20 characters with its sign, so the result fits and n is its real
  // length.
  char digits[24];
  int n = std::snprintf(digits, sizeof digits, "%ld", number);
  print_text(p, digits, n);
}

void dmg_print_node(demangle_printer *p, int opts, const demangle_node *n);

// Java names spell some characters as "__U" hex "_".
void print_java_name(demangle_printer *p, const char *s, int len) {
  for (int i = 0; i < len; i++) {
    // The length test guarantees at least one character after "__U", so the lookahead stays inside
    // the name.
    if (len - i > 3 && s[i] == '_' && s[i + 1] == '_' && s[i + 2] == 'U') {
      int j = i + 3;
      long value = 0;
      for (; j < len; j++) {
        char c = s[j];
        int d;
        if (c >= '0' && c <= '9')
          d = c - '0';
        else if (c >= 'A' && c <= 'F')
          d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
          d = c - 'a' + 10;
        else
          break;
        // Growth stops once the value is past 255, so a long run of digits cannot overflow; the
        // largest value reachable is 255 * 16 + 15.
        if (value <= 255) value = value * 16 + d;
      }
      // An escape counts only with its closing '_' and a value that fits a byte. "a__U2e_b" has
      // the value 46 and prints as "a.b"; otherwise the text is printed unchanged, starting with
      // this '_'.
      if (j < len && s[j] == '_' && value <= 255) {
        dmg_print_char(p, (char)value);
        // The loop's own increment then steps past the closing '_'.
        i = j;
        continue;
      }
    }
    dmg_print_char(p, s[i]);
  }
}

// ---- template arguments
// ------------------------------------------------------

// The element of a pack (a DN_TEMPLATE_ARG_LIST chain) at index, or null.
const demangle_node *pack_element(const demangle_node *pack, int index) {
  for (const demangle_node *e = pack; e && e->kind == DN_TEMPLATE_ARG_LIST;
       e = dmg_right(e)) {
    // A null left child is the marker of an empty pack, so there is no element to return.
    if (!dmg_left(e)) return nullptr;
    if (index-- == 0) return dmg_left(e);
  }
  return nullptr;
}

int pack_length(const demangle_node *pack) {
  int count = 0;
  for (const demangle_node *e = pack;
       e && e->kind == DN_TEMPLATE_ARG_LIST && dmg_left(e); e = dmg_right(e))
    count++;
  return count;
}

// The argument a template parameter stands for in the innermost scope.
const demangle_node *dmg_lookup_template_arg(const demangle_printer *p,
                                             const demangle_node *param) {
  if (!p->templates) return nullptr;
  // The arguments are the right child of the scope's template node, a chain with one link per
  // argument. The parameter's number is how many links to skip.
  const demangle_node *list = dmg_right(p->templates->tmpl);
  for (long i = param->u.number; list && i > 0; i--) list = dmg_right(list);
  // Covers both a number past the end of the list and a template node whose right child is not an
  // argument list.
  if (!list || list->kind != DN_TEMPLATE_ARG_LIST) return nullptr;
  return dmg_left(list);
}

// The argument to print for a parameter: one element of a pack when it is
// one. Null (and the failure flag) when there is none.
const demangle_node *resolve_template_param(demangle_printer *p,
                                            const demangle_node *param) {
  const demangle_node *arg = dmg_lookup_template_arg(p, param);
  // A pack cannot be printed as a single argument here, so the element for the current round of
  // the expansion is taken.
  if (arg && arg->kind == DN_TEMPLATE_ARG_LIST)
    arg = pack_element(arg, p->pack_index);
  if (!arg) fail(p);
  return arg;
}

// Prints a node that came out of the innermost template scope: its own
// template parameters belong to the scopes around that one.
void print_in_outer_scope(demangle_printer *p, int opts,
                          const demangle_node *n) {
  // A scope must be in force. The callers have just resolved an argument, which cannot succeed
  // without one. If the scope stayed in place, an argument containing a template parameter would
  // be looked up in the list it came from and could resolve to itself again and again.
  demangle_template_scope *saved = p->templates;
  p->templates = saved->next;
  dmg_print_node(p, opts, n);
  p->templates = saved;
}

// Finds a template parameter in the pattern whose argument is a pack.
const demangle_node *dmg_find_pack(demangle_printer *p,
                                   const demangle_node *n) {
  if (!n || p->failure) return nullptr;
  // The search draws on the same step budget as printing, because a pattern full of shared nodes
  // costs as much to search as to print.
  if (++p->steps > p->max_steps || p->depth >= DMG_MAX_PRINT_DEPTH) {
    fail(p);
    return nullptr;
  }
  switch (n->kind) {
    case DN_TEMPLATE_PARAM: {
      const demangle_node *arg = dmg_lookup_template_arg(p, n);
      // An ordinary argument is no result, so the search goes on in the rest of the pattern.
      return arg && arg->kind == DN_TEMPLATE_ARG_LIST ? arg : nullptr;
    }
    case DN_NAME:
    case DN_FUNCTION_PARAM:
    case DN_STD_ABBREV:
    case DN_BUILTIN:
    case DN_OPERATOR:
    case DN_CHARACTER:
    case DN_LAMBDA:
    case DN_UNNAMED_TYPE:
    case DN_ABI_TAG:
    // A nested expansion handles its own pack. Searching it would make the outer expansion repeat
    // over the wrong one.
    case DN_PACK_EXPANSION:
    case DN_NUMBER:
    case DN_DEFAULT_ARG: return nullptr;
    // These kinds keep their contents in other members of the node than the left and right pair,
    // so the default branch cannot walk them.
    case DN_CTOR:
    case DN_DTOR: return dmg_find_pack(p, n->u.xtor.name);
    case DN_VENDOR_OPERATOR: return dmg_find_pack(p, n->u.vendor_op.name);
    case DN_FIXED_POINT: return dmg_find_pack(p, n->u.fixed.type);
    // The rest is treated as a node with two children. A new kind with a different layout needs a
    // case of its own above.
    default: {
      p->depth++;
      const demangle_node *found = dmg_find_pack(p, dmg_left(n));
      if (!found) found = dmg_find_pack(p, dmg_right(n));
      p->depth--;
      return found;
    }
  }
}

// ---- modifiers
// ---------------------------------------------------------------

void dmg_print_function_type(demangle_printer *p, int opts,
                             const demangle_node *ft, demangle_modifier *mods);
void dmg_print_array_type(demangle_printer *p, int opts,
                          const demangle_node *arr, demangle_modifier *mods);

// Writes the text of the modifier alone; the type it modifies has been printed already or is
// printed by someone else.
void dmg_print_modifier(demangle_printer *p, int opts, const demangle_node *n) {
  switch (n->kind) {
    case DN_RESTRICT:
    case DN_METHOD_RESTRICT: dmg_print_string(p, " restrict"); return;
    case DN_VOLATILE:
    case DN_METHOD_VOLATILE: dmg_print_string(p, " volatile"); return;
    case DN_CONST:
    case DN_METHOD_CONST: dmg_print_string(p, " const"); return;
    case DN_METHOD_REF: dmg_print_string(p, " &"); return;
    case DN_METHOD_RVALUE_REF: dmg_print_string(p, " &&"); return;
    case DN_VENDOR_QUAL:
      dmg_print_char(p, ' ');
      dmg_print_node(p, opts, dmg_right(n));
      return;
    case DN_POINTER:
      // Java shows object pointers as plain class names, so the '*' is left out.
      if (!(opts & DEMANGLE_JAVA)) dmg_print_char(p, '*');
      return;
    case DN_REFERENCE: dmg_print_char(p, '&'); return;
    case DN_RVALUE_REFERENCE: dmg_print_string(p, "&&"); return;
    case DN_COMPLEX: dmg_print_string(p, "complex "); return;
    case DN_IMAGINARY: dmg_print_string(p, "imaginary "); return;
    case DN_MEMBER_POINTER:
      // Gives "int A::*" after a type but "(A::*" right after the parenthesis of a function
      // pointer.
      if (p->last != '(') dmg_print_char(p, ' ');
      dmg_print_node(p, opts, dmg_left(n));
      dmg_print_string(p, "::*");
      return;
    case DN_VECTOR:
      dmg_print_string(p, " __vector(");
      dmg_print_node(p, opts, dmg_left(n));
      dmg_print_char(p, ')');
      return;
    case DN_TYPED_NAME: dmg_print_node(p, opts, dmg_left(n)); return;
    // Names that print_typed_name put on the stack arrive here and print like other nodes.
    default: dmg_print_node(p, opts, n); return;
  }
}

// The "{default arg#N}::" prefix of a local entity; returns the entity.
const demangle_node *print_default_arg(demangle_printer *p,
                                       const demangle_node *e) {
  if (kind_of(e) != DN_DEFAULT_ARG) return e;
  dmg_print_string(p, "{default arg#");
  // Stored numbers start at 0, printed ones at 1.
  print_number(p, e->u.numbered.number + 1);
  dmg_print_string(p, "}::");
  return e->u.numbered.node;
}

const char *scope_separator(int opts) {
  return (opts & DEMANGLE_JAVA) ? "." : "::";
}

void dmg_print_modifier_list(demangle_printer *p, int opts,
                             demangle_modifier *list, bool suffix) {
  for (demangle_modifier *m = list; m && !p->failure; m = m->next) {
    // An entry can be reached again through another list, so those already written are passed
    // over.
    if (m->printed) continue;
    // Member-function qualifiers belong after the parameter list. The first pass, with suffix
    // false, leaves them unprinted and a second pass with suffix true picks them up.
    if (!suffix && dmg_is_method_qual(m->node)) continue;
    // Marked before printing, so a nested walk over the same stack does not write it again.
    m->printed = 1;
    demangle_template_scope *saved = p->templates;
    // Template parameters inside the modifier refer to the scopes that were in force when it was
    // pushed, not to those of the place where it is printed.
    p->templates = m->templates;
    switch (m->node->kind) {
      case DN_FUNCTION_TYPE:
        // A function or array has to place the remaining modifiers inside its own declarator. It
        // receives the rest of the list and prints it, so this loop ends here.
        dmg_print_function_type(p, opts, m->node, m->next);
        p->templates = saved;
        return;
      case DN_ARRAY_TYPE:
        dmg_print_array_type(p, opts, m->node, m->next);
        p->templates = saved;
        return;
      case DN_LOCAL_NAME: {
        // The enclosing function is a complete name of its own; with the stack still in place it
        // would pick up the modifiers meant for the entity.
        demangle_modifier *hidden = p->modifiers;
        p->modifiers = nullptr;
        dmg_print_node(p, opts, dmg_left(m->node));
        p->modifiers = hidden;
        dmg_print_string(p, scope_separator(opts));
        // The entity's own qualifiers were pushed separately by print_typed_name and print after
        // the parameters, so they are stripped here.
        const demangle_node *entity = print_default_arg(p, dmg_right(m->node));
        while (dmg_is_method_qual(entity)) entity = dmg_left(entity);
        dmg_print_node(p, opts, entity);
        p->templates = saved;
        return;
      }
      default:
        dmg_print_modifier(p, opts, m->node);
        p->templates = saved;
        break;
    }
  }
}

// Prints child with node pending as a modifier; prints the modifier itself
// afterwards when nothing inside took care of it.
void print_with_modifier(demangle_printer *p, int opts,
                         const demangle_node *node,
                         const demangle_node *child) {
  // The entry is in this frame and is popped before returning. For "PKc" the pointer is pushed,
  // then const; "char" prints, and on the way back const adds " const" and the pointer "*", giving
  // "char const*".
  demangle_modifier m = {p->modifiers, node, 0, p->templates};
  p->modifiers = &m;
  dmg_print_node(p, opts, child);
  p->modifiers = m.next;
  if (!m.printed) dmg_print_modifier(p, opts, node);
}

// The parameter part of a function type, with the pending modifiers mods
// (a pointer to the function needs "(*)").
void dmg_print_function_type(demangle_printer *p, int opts,
                             const demangle_node *ft, demangle_modifier *mods) {
  bool paren = false, space = false;
  // The nearest modifier that binds to the function decides about the parentheses. Names and
  // member-function qualifiers are passed over because they need none.
  for (demangle_modifier *m = mods; m && !m->printed; m = m->next) {
    int k = m->node->kind;
    if (k == DN_POINTER || k == DN_REFERENCE || k == DN_RVALUE_REFERENCE) {
      paren = true;
      break;
    }
    if (k == DN_RESTRICT || k == DN_VOLATILE || k == DN_CONST ||
        k == DN_VENDOR_QUAL || k == DN_COMPLEX || k == DN_IMAGINARY ||
        k == DN_MEMBER_POINTER) {
      paren = space = true;
      break;
    }
  }
  // The parameters are types of their own and must not pick up modifiers pending outside. The ones
  // for this function come in through mods.
  demangle_modifier *hidden = p->modifiers;
  p->modifiers = nullptr;
  if (paren) {
    char l = p->last;
    // A qualifier or member pointer wants a blank unless there is one. A plain pointer or
    // reference also goes without it after '(' or '*', as in nested function pointers.
    bool blank = space ? l != ' ' : (l != ' ' && l != '(' && l != '*');
    if (blank) dmg_print_char(p, ' ');
    dmg_print_char(p, '(');
    dmg_print_modifier_list(p, opts, mods, false);
    dmg_print_char(p, ')');
  } else {
    dmg_print_modifier_list(p, opts, mods, false);
  }
  dmg_print_char(p, '(');
  if (dmg_right(ft)) dmg_print_node(p, opts, dmg_right(ft));
  dmg_print_char(p, ')');
  // The second pass writes what belongs after the parameters, such as the " const" of "void
  // (A::*)() const".
  dmg_print_modifier_list(p, opts, mods, true);
  p->modifiers = hidden;
}

void dmg_print_array_type(demangle_printer *p, int opts,
                          const demangle_node *arr, demangle_modifier *mods) {
  // Entries already printed no longer influence the layout; the first pending one decides between
  // the three forms below.
  demangle_modifier *first = mods;
  while (first && first->printed) first = first->next;
  if (!first) {
    dmg_print_char(p, ' ');
  } else if (first->node->kind == DN_ARRAY_TYPE) {
    // Arrays of arrays take no parentheses, and the outer bound must print first. For "A2_A3_i"
    // the pending outer array writes " [2]", then this one adds "[3]", giving "int [2][3]".
    dmg_print_modifier_list(p, opts, mods, false);
  } else {
    // A pointer or reference to an array needs parentheses, so "PA3_i" comes out as "int (*) [3]".
    dmg_print_string(p, " (");
    dmg_print_modifier_list(p, opts, mods, false);
    dmg_print_string(p, ") ");
  }
  dmg_print_char(p, '[');
  if (dmg_left(arr)) {
    // The bound is an expression of its own; nothing pending applies to it.
    demangle_modifier *hidden = p->modifiers;
    p->modifiers = nullptr;
    dmg_print_node(p, opts, dmg_left(arr));
    p->modifiers = hidden;
  }
  dmg_print_char(p, ']');
}

// ---- node kinds with more than one line of rules ----------------------------

void print_list(demangle_printer *p, int opts, const demangle_node *list) {
  // A separator is taken back when everything after it printed nothing (an
  // empty pack): the run of such separators since the last printed item is
  // kept as a start position and a count. Flushing before a separator keeps
  // it in the buffer, where it can still be removed.
  int run = 0, run_fill = 0, run_flush = 0;
  char run_last = 0;
  for (const demangle_node *e = list; e && !p->failure; e = dmg_right(e)) {
    // The links of a list must share one kind; anything else in the chain is a malformed tree.
    if (e->kind != list->kind) {
      fail(p);
      return;
    }
    int before_fill = p->fill, before_flush = p->flush_count;
    if (dmg_left(e)) dmg_print_node(p, opts, dmg_left(e));
    // If the element left the position unchanged it printed nothing, and the separators before it
    // stay candidates for removal.
    if (p->fill != before_fill || p->flush_count != before_flush) run = 0;
    if (!dmg_right(e)) break;
    // Makes room for both characters of ", ", so that a flush cannot fall between them.
    if (255 - p->fill < 2) flush(p);
    // Text that has been flushed cannot be taken back, so a flush since the run began starts a new
    // run at the present position.
    if (run == 0 || p->flush_count != run_flush) {
      run = 0;
      run_fill = p->fill;
      run_flush = p->flush_count;
      run_last = p->last;
    }
    dmg_print_string(p, ", ");
    run++;
  }
  // The run is removed only if the buffer holds exactly those separators since its start. With the
  // arguments int and an empty pack, "int, " shrinks back to "int".
  if (run > 0 && !p->failure && p->flush_count == run_flush &&
      p->fill == run_fill + 2 * run) {
    p->fill = run_fill;
    p->total -= 2 * run;
    // print_template_args looks at last to separate two '>', so it has to match the shortened
    // text.
    p->last = run_last;
  }
}

void print_typed_name(demangle_printer *p, int opts, const demangle_node *n) {
  // The name prints where the function type puts it, after the return type
  // and before the parameters: it goes on the modifier stack, together with
  // the member-function qualifiers that print after the parameters.
  const demangle_node *quals[4];
  int count = 0;
  const demangle_node *name = dmg_left(n);
  while (dmg_is_method_qual(name)) {
    // The array holds three qualifiers and the name; a longer chain is treated as malformed.
    if (count == 4) return fail(p);
    quals[count++] = name;
    name = dmg_left(name);
  }
  if (!name) return fail(p);
  if (name->kind == DN_LOCAL_NAME) {
    // For a member function of a local class the qualifiers sit on the entity and not on the whole
    // name. They are collected here, and dmg_print_modifier_list skips them when it prints the
    // entity.
    const demangle_node *e = dmg_right(name);
    if (kind_of(e) == DN_DEFAULT_ARG) e = e->u.numbered.node;
    while (dmg_is_method_qual(e)) {
      if (count == 4) return fail(p);
      quals[count++] = e;
      e = dmg_left(e);
    }
  }
  if (count == 4) return fail(p);
  // The name goes in last, so it ends up on top of the stack and is the first thing the function
  // type prints ahead of its parameters.
  quals[count++] = name;

  demangle_modifier *hidden = p->modifiers;
  p->modifiers = nullptr;
  demangle_modifier entries[4];
  for (int i = 0; i < count; i++) {
    // The scopes are captured before the name's own is added below, since the arguments in the
    // name belong to the surrounding scopes.
    entries[i] = {p->modifiers, quals[i], 0, p->templates};
    p->modifiers = &entries[i];
  }
  demangle_template_scope scope = {p->templates, name};
  bool scoped = name->kind == DN_TEMPLATE;
  // Parameters in the signature stand for the arguments of the function's own name. For
  // "_Z1fIiEvT_" the T_ is looked up in f<int>, giving "void f<int>(int)".
  if (scoped) p->templates = &scope;
  dmg_print_node(p, opts, dmg_right(n));
  if (scoped) p->templates = scope.next;
  // Whatever the type did not print is written now, from the name outwards; this happens when the
  // right child is not a function type.
  for (int i = count - 1; i >= 0; i--) {
    if (entries[i].printed) continue;
    dmg_print_char(p, ' ');
    dmg_print_modifier(p, opts, entries[i].node);
  }
  p->modifiers = hidden;
}

void print_function_node(demangle_printer *p, int opts,
                         const demangle_node *n) {
  // The options about the return type apply to the outermost function; function types inside its
  // parameters print normally.
  int inner = opts & ~(DEMANGLE_RETURN_AFTER | DEMANGLE_RETURN_DROP);
  const demangle_node *ret = dmg_left(n);
  if (opts & DEMANGLE_RETURN_AFTER) {
    dmg_print_function_type(p, inner, n, p->modifiers);
    if (ret) dmg_print_node(p, inner, ret);
    return;
  }
  if (ret && !(opts & DEMANGLE_RETURN_DROP)) {
    // The function itself is pending while its return type prints, because a returned function
    // pointer encloses it. "FPFvvEiE" prints as "void (*(int))()": the inner function writes the
    // outer "(int)" inside its parentheses, m.printed is set, and nothing is left to do here.
    demangle_modifier m = {p->modifiers, n, 0, p->templates};
    p->modifiers = &m;
    dmg_print_node(p, inner, ret);
    p->modifiers = m.next;
    if (m.printed) return;
    dmg_print_char(p, ' ');
  }
  dmg_print_function_type(p, inner, n, p->modifiers);
}

void print_array_node(demangle_printer *p, int opts, const demangle_node *n) {
  // Qualifiers of an array apply to its elements: "int const [3]".
  demangle_modifier entries[4];
  int count = 1;
  entries[0] = {nullptr, n, 0, p->templates};
  demangle_modifier *original = p->modifiers;
  for (demangle_modifier *m = original; m; m = m->next) {
    if (m->printed) continue;
    // Only the unbroken run of qualifiers next to the array moves to the element; a pointer, for
    // instance, ends it.
    if (!dmg_is_cv_qual(m->node)) break;
    if (count == 4) return fail(p);
    entries[count] = *m;
    entries[count].printed = 0;
    // The copy in entries takes over and the original is marked as done, so the frame that pushed
    // it does not print the qualifier a second time.
    m->printed = 1;
    count++;
  }
  for (int i = 0; i < count; i++)
    entries[i].next = i + 1 < count ? &entries[i + 1] : original;
  p->modifiers = &entries[0];
  dmg_print_node(p, opts, dmg_right(n));
  p->modifiers = original;
  // An element such as a function pointer has already placed the array inside its declarator.
  if (entries[0].printed) return;
  for (int i = 1; i < count; i++)
    if (!entries[i].printed) dmg_print_modifier(p, opts, entries[i].node);
  dmg_print_array_type(p, opts, n, p->modifiers);
}

// "<args>", kept apart from a preceding '<' and from a '>' that ends the
// last argument: "operator< <int>", "A<B<int> >".
void print_template_args(demangle_printer *p, int opts,
                         const demangle_node *args) {
  if (p->last == '<') dmg_print_char(p, ' ');
  dmg_print_char(p, '<');
  dmg_print_node(p, opts, args);
  if (p->last == '>') dmg_print_char(p, ' ');
  dmg_print_char(p, '>');
}

void print_template(demangle_printer *p, int opts, const demangle_node *n) {
  // Pending modifiers apply to the template as a whole and must not attach to its name or
  // arguments; the caller prints them afterwards.
  demangle_modifier *hidden = p->modifiers;
  p->modifiers = nullptr;
  const demangle_node *name = dmg_left(n);
  // In Java style JArray<X> stands for an array and prints as the element type followed by "[]".
  if ((opts & DEMANGLE_JAVA) && kind_of(name) == DN_NAME &&
      name->u.name.length == 6 &&
      std::memcmp(name->u.name.text, "JArray", 6) == 0) {
    dmg_print_node(p, opts, dmg_right(n));
    dmg_print_string(p, "[]");
  } else {
    dmg_print_node(p, opts, name);
    print_template_args(p, opts, dmg_right(n));
  }
  p->modifiers = hidden;
}

void dmg_print_conversion(demangle_printer *p, int opts,
                          const demangle_node *target) {
  if (kind_of(target) != DN_TEMPLATE) {
    dmg_print_node(p, opts, target);
    return;
  }
  demangle_modifier *hidden = p->modifiers;
  p->modifiers = nullptr;
  // Parameters in the target's name resolve against the target's own arguments. The scope is
  // removed before the argument list prints, because the arguments belong to the scopes outside.
  demangle_template_scope scope = {p->templates, target};
  p->templates = &scope;
  dmg_print_node(p, opts, dmg_left(target));
  p->templates = scope.next;
  print_template_args(p, opts, dmg_right(target));
  p->modifiers = hidden;
}

void print_reference(demangle_printer *p, int opts, const demangle_node *n) {
  // T& &, T& && and T&& & collapse to T&; T&& && to T&&.
  const demangle_node *child = dmg_left(n);
  bool substituted = kind_of(child) == DN_TEMPLATE_PARAM;
  // Whether references collapse depends on the argument behind the parameter, so it is looked up
  // before anything is printed.
  if (substituted) {
    child = resolve_template_param(p, child);
    if (!child) return;
  }
  int k = kind_of(child);
  // The child alone is the result when it is already a '&' or is the same kind as this node.
  if (k == DN_REFERENCE || k == (int)n->kind) {
    if (substituted)
      print_in_outer_scope(p, opts, child);
    else
      dmg_print_node(p, opts, child);
    return;
  }
  // For '&' over "&&" the inner reference is skipped: what it refers to prints with '&' pending,
  // so T = int&& in "RT_" gives "int&".
  if (n->kind == DN_REFERENCE && k == DN_RVALUE_REFERENCE) {
    demangle_modifier m = {p->modifiers, n, 0, p->templates};
    p->modifiers = &m;
    if (substituted)
      print_in_outer_scope(p, opts, dmg_left(child));
    else
      dmg_print_node(p, opts, dmg_left(child));
    p->modifiers = m.next;
    if (!m.printed) dmg_print_modifier(p, opts, n);
    return;
  }
  // No collapse applies. The unresolved child is passed on, so that the template parameter case
  // looks it up again and switches the scope itself.
  print_with_modifier(p, opts, n, dmg_left(n));
}

void print_pack_expansion(demangle_printer *p, int opts,
                          const demangle_node *n);

void dmg_print_expr_operator(demangle_printer *p, int opts,
                             const demangle_node *op) {
  // Inside an expression the bare symbol is wanted; printing the node would put the word
  // "operator" in front.
  if (kind_of(op) == DN_OPERATOR)
    print_text(p, op->u.op->name, op->u.op->name_length);
  else
    dmg_print_node(p, opts, op);
}

void dmg_print_subexpr(demangle_printer *p, int opts, const demangle_node *n) {
  int k = kind_of(n);
  // Simple names and braced lists stand as they are. Other operands get parentheses, so precedence
  // needs no analysis.
  if (k == DN_NAME || k == DN_QUALIFIED_NAME || k == DN_FUNCTION_PARAM ||
      k == DN_INIT_LIST) {
    dmg_print_node(p, opts, n);
    return;
  }
  dmg_print_char(p, '(');
  dmg_print_node(p, opts, n);
  dmg_print_char(p, ')');
}

void print_unary(demangle_printer *p, int opts, const demangle_node *n) {
  const demangle_node *op = dmg_left(n);
  const demangle_node *operand = dmg_right(n);
  if (!op || !operand) return fail(p);
  if (op->kind == DN_OPERATOR) {
    // "&A::f" names a member function, not a call.
    if (is_code(op, "ad") && operand->kind == DN_TYPED_NAME &&
        kind_of(dmg_left(operand)) == DN_QUALIFIED_NAME &&
        kind_of(dmg_right(operand)) == DN_FUNCTION_TYPE)
      operand = dmg_left(operand);
    // The parser marks postfix "++" and "--" with this operand kind, so the operand goes first.
    if (operand->kind == DN_BINARY_ARGS) {
      dmg_print_subexpr(p, opts, dmg_left(operand));
      dmg_print_expr_operator(p, opts, op);
      return;
    }
    dmg_print_expr_operator(p, opts, op);
    if (is_code(op, "gs")) {
      dmg_print_node(p, opts, operand);
    } else if (is_code(op, "st")) {
      // The parentheses are written here and not by dmg_print_subexpr, which would leave them off
      // around a plain type name.
      dmg_print_char(p, '(');
      dmg_print_node(p, opts, operand);
      dmg_print_char(p, ')');
    } else {
      dmg_print_subexpr(p, opts, operand);
    }
    return;
  }
  if (op->kind == DN_CONVERSION) {
    dmg_print_char(p, '(');
    dmg_print_conversion(p, opts, dmg_left(op));
    dmg_print_char(p, ')');
    dmg_print_subexpr(p, opts, operand);
    return;
  }
  dmg_print_expr_operator(p, opts, op);
  dmg_print_subexpr(p, opts, operand);
}

void print_binary(demangle_printer *p, int opts, const demangle_node *n) {
  const demangle_node *op = dmg_left(n);
  const demangle_node *args = dmg_right(n);
  if (!op || kind_of(args) != DN_BINARY_ARGS) return fail(p);
  const demangle_node *first = dmg_left(args);
  const demangle_node *second = dmg_right(args);
  if (is_code(op, "cc") || is_code(op, "dc") || is_code(op, "rc") ||
      is_code(op, "sc")) {
    dmg_print_expr_operator(p, opts, op);
    dmg_print_char(p, '<');
    dmg_print_node(p, opts, first);
    dmg_print_string(p, ">(");
    dmg_print_node(p, opts, second);
    dmg_print_char(p, ')');
    return;
  }
  // A '>' inside template arguments would end them.
  bool greater = op->kind == DN_OPERATOR && op->u.op->name_length == 1 &&
                 op->u.op->name[0] == '>';
  if (greater) dmg_print_char(p, '(');
  // The callee is a function with its full type. Just its name is printed, or the parameter types
  // would look like a first argument list.
  if (is_code(op, "cl") && kind_of(first) == DN_TYPED_NAME) {
    if (kind_of(dmg_right(first)) != DN_FUNCTION_TYPE) return fail(p);
    first = dmg_left(first);
  }
  dmg_print_subexpr(p, opts, first);
  if (is_code(op, "ix")) {
    dmg_print_char(p, '[');
    dmg_print_node(p, opts, second);
    dmg_print_char(p, ']');
  } else {
    // A call has no symbol of its own. Its argument list is not one of the bare kinds of
    // dmg_print_subexpr, so the parentheses added there become those of the call.
    if (!is_code(op, "cl")) dmg_print_expr_operator(p, opts, op);
    dmg_print_subexpr(p, opts, second);
  }
  if (greater) dmg_print_char(p, ')');
}

void print_ternary(demangle_printer *p, int opts, const demangle_node *n) {
  const demangle_node *op = dmg_left(n);
  const demangle_node *arg1 = dmg_right(n);
  if (!op || kind_of(arg1) != DN_TERNARY_ARG1 ||
      kind_of(dmg_right(arg1)) != DN_TERNARY_ARG2)
    return fail(p);
  const demangle_node *first = dmg_left(arg1);
  const demangle_node *second = dmg_left(dmg_right(arg1));
  const demangle_node *third = dmg_right(dmg_right(arg1));
  if (is_code(op, "qu")) {
    dmg_print_subexpr(p, opts, first);
    dmg_print_expr_operator(p, opts, op);
    dmg_print_subexpr(p, opts, second);
    dmg_print_string(p, " : ");
    dmg_print_subexpr(p, opts, third);
    return;
  }
  dmg_print_string(p, "new ");
  // An empty placement list is a DN_ARG_LIST without a left child and prints nothing; otherwise it
  // appears in parentheses before the type.
  if (first && !(first->kind == DN_ARG_LIST && !dmg_left(first))) {
    dmg_print_subexpr(p, opts, first);
    dmg_print_char(p, ' ');
  }
  dmg_print_node(p, opts, second);
  // third is null when the new expression has no initializer.
  if (third) dmg_print_subexpr(p, opts, third);
}

void print_literal(demangle_printer *p, int opts, const demangle_node *n) {
  const demangle_node *type = dmg_left(n);
  const demangle_node *text = dmg_right(n);
  if (!type || !text) return fail(p);
  // literal_style comes from the builtin's table row and selects the notation. A type that is not
  // a builtin has style 0 and ends in the cast form at the bottom.
  int style = type->kind == DN_BUILTIN ? type->u.builtin->literal_style : 0;
  bool negative = n->kind == DN_NEG_LITERAL;
  if (style >= 1 && style <= 6 && text->kind == DN_NAME) {
    // Indexed by style, so the bounds 1 to 6 in the test must match this array. Style 4, for
    // example, turns the text 5 into "5ul".
    static const char *const suffixes[] = {"", "", "u", "l", "ul", "ll", "ull"};
    if (negative) dmg_print_char(p, '-');
    dmg_print_node(p, opts, text);
    dmg_print_string(p, suffixes[style]);
    return;
  }
  // A value other than "0" or "1" has no keyword and falls through to the cast form.
  if (style == 7 && !negative && text->kind == DN_NAME &&
      text->u.name.length == 1 &&
      (text->u.name.text[0] == '0' || text->u.name.text[0] == '1')) {
    dmg_print_string(p, text->u.name.text[0] == '0' ? "false" : "true");
    return;
  }
  dmg_print_char(p, '(');
  dmg_print_node(p, opts, type);
  dmg_print_char(p, ')');
  if (negative) dmg_print_char(p, '-');
  if (style == 8) dmg_print_char(p, '[');
  dmg_print_node(p, opts, text);
  if (style == 8) dmg_print_char(p, ']');
}

void print_pack_expansion(demangle_printer *p, int opts,
                          const demangle_node *n) {
  const demangle_node *pattern = dmg_left(n);
  const demangle_node *pack = dmg_find_pack(p, pattern);
  // dmg_find_pack returns null both for "no pack" and for a limit that was hit; the flag tells
  // them apart.
  if (p->failure) return;
  // Without a pack in scope the expansion stays symbolic: the pattern followed by "...".
  if (!pack) {
    dmg_print_subexpr(p, opts, pattern);
    dmg_print_string(p, "...");
    return;
  }
  int count = pack_length(pack);
  int saved = p->pack_index;
  // The pattern prints once per element. "DpRT_" with the pack int, char gives "int&, char&". An
  // empty pack prints nothing, and print_list then removes the separator before it.
  for (int i = 0; i < count && !p->failure; i++) {
    if (i) dmg_print_string(p, ", ");
    p->pack_index = i;
    dmg_print_node(p, opts, pattern);
  }
  // Expansions can nest, so the index of the enclosing one is put back.
  p->pack_index = saved;
}

void print_fixed_point(demangle_printer *p, int opts, const demangle_node *n) {
  if (n->u.fixed.sat) dmg_print_string(p, "_Sat ");
  const demangle_node *type = n->u.fixed.type;
  // The parser hands out pointers into the builtin table, so comparing addresses identifies the
  // type. Plain int is implied and left out.
  bool plain_int = kind_of(type) == DN_BUILTIN &&
                   type->u.builtin == &demangle_builtin_types['i' - 'a'];
  if (!plain_int) {
    dmg_print_node(p, opts, type);
    dmg_print_char(p, ' ');
  }
  dmg_print_string(p, n->u.fixed.accum ? "_Accum" : "_Fract");
}

// A prefix text, then the left child: the special names.
const char *prefix_text(demangle_node_kind kind) {
  switch (kind) {
    case DN_VTABLE: return "vtable for ";
    case DN_VTT: return "VTT for ";
    case DN_TYPEINFO: return "typeinfo for ";
    case DN_TYPEINFO_NAME: return "typeinfo name for ";
    case DN_TYPEINFO_FN: return "typeinfo fn for ";
    case DN_NONVIRTUAL_THUNK: return "non-virtual thunk to ";
    case DN_VIRTUAL_THUNK: return "virtual thunk to ";
    case DN_COVARIANT_THUNK: return "covariant return thunk to ";
    case DN_JAVA_CLASS: return "java Class for ";
    case DN_GUARD_VARIABLE: return "guard variable for ";
    case DN_TLS_INIT: return "TLS init function for ";
    case DN_TLS_WRAPPER: return "TLS wrapper function for ";
    case DN_HIDDEN_ALIAS: return "hidden alias for ";
    case DN_JAVA_RESOURCE: return "java resource ";
    case DN_GLOBAL_CTORS: return "global constructors keyed to ";
    case DN_GLOBAL_DTORS: return "global destructors keyed to ";
    case DN_TRANSACTION_CLONE: return "transaction clone for ";
    case DN_NONTRANSACTION_CLONE: return "non-transaction clone for ";
    default: return nullptr;
  }
}

void dmg_print_node_kind(demangle_printer *p, int opts,
                         const demangle_node *n) {
  // Null from prefix_text means the kind is not one of the special names, and the switch below
  // handles it.
  if (const char *prefix = prefix_text(n->kind)) {
    dmg_print_string(p, prefix);
    dmg_print_node(p, opts, dmg_left(n));
    return;
  }
  switch (n->kind) {
    case DN_NAME:
      if (opts & DEMANGLE_JAVA)
        print_java_name(p, n->u.name.text, n->u.name.length);
      else
        print_text(p, n->u.name.text, n->u.name.length);
      return;
    case DN_STD_ABBREV: print_text(p, n->u.name.text, n->u.name.length); return;
    case DN_QUALIFIED_NAME:
    case DN_LOCAL_NAME:
      dmg_print_node(p, opts, dmg_left(n));
      dmg_print_string(p, scope_separator(opts));
      dmg_print_node(p, opts, print_default_arg(p, dmg_right(n)));
      return;
    case DN_TYPED_NAME: return print_typed_name(p, opts, n);
    case DN_TEMPLATE: return print_template(p, opts, n);
    case DN_TEMPLATE_PARAM: {
      const demangle_node *arg = resolve_template_param(p, n);
      if (arg) print_in_outer_scope(p, opts, arg);
      return;
    }
    case DN_FUNCTION_PARAM:
      if (n->u.number == 0) {
        dmg_print_string(p, "this");
      } else {
        dmg_print_string(p, "{parm#");
        print_number(p, n->u.number);
        dmg_print_char(p, '}');
      }
      return;
    case DN_CTOR: dmg_print_node(p, opts, n->u.xtor.name); return;
    case DN_DTOR:
      dmg_print_char(p, '~');
      dmg_print_node(p, opts, n->u.xtor.name);
      return;
    case DN_CONSTRUCTION_VTABLE:
      dmg_print_string(p, "construction vtable for ");
      dmg_print_node(p, opts, dmg_left(n));
      dmg_print_string(p, "-in-");
      dmg_print_node(p, opts, dmg_right(n));
      return;
    case DN_REFERENCE_TEMP:
      dmg_print_string(p, "reference temporary #");
      dmg_print_node(p, opts, dmg_right(n));
      dmg_print_string(p, " for ");
      dmg_print_node(p, opts, dmg_left(n));
      return;
    case DN_RESTRICT:
    case DN_VOLATILE:
    case DN_CONST:
      // A qualifier already pending on the stack is not printed twice.
      for (demangle_modifier *m = p->modifiers; m; m = m->next) {
        if (m->printed) continue;
        if (!dmg_is_cv_qual(m->node)) break;
        // Arises when const T has an argument that is itself const: for T = const char the inner
        // const is skipped, and the pending one prints once, as "char const".
        if (m->node->kind == n->kind) {
          dmg_print_node(p, opts, dmg_left(n));
          return;
        }
      }
      return print_with_modifier(p, opts, n, dmg_left(n));
    case DN_METHOD_RESTRICT:
    case DN_METHOD_VOLATILE:
    case DN_METHOD_CONST:
    case DN_METHOD_REF:
    case DN_METHOD_RVALUE_REF:
    case DN_VENDOR_QUAL:
    case DN_POINTER:
    case DN_COMPLEX:
    case DN_IMAGINARY: return print_with_modifier(p, opts, n, dmg_left(n));
    case DN_REFERENCE:
    case DN_RVALUE_REFERENCE: return print_reference(p, opts, n);
    case DN_MEMBER_POINTER:
    // Here the modified type is the right child; the left one is the class or the vector size,
    // which dmg_print_modifier prints.
    case DN_VECTOR: return print_with_modifier(p, opts, n, dmg_right(n));
    case DN_BUILTIN:
      if (opts & DEMANGLE_JAVA)
        print_text(p, n->u.builtin->java_name, n->u.builtin->java_name_length);
      else
        print_text(p, n->u.builtin->name, n->u.builtin->name_length);
      return;
    case DN_VENDOR_TYPE: dmg_print_node(p, opts, dmg_left(n)); return;
    case DN_FUNCTION_TYPE: return print_function_node(p, opts, n);
    case DN_ARRAY_TYPE: return print_array_node(p, opts, n);
    case DN_FIXED_POINT: return print_fixed_point(p, opts, n);
    case DN_ARG_LIST:
    case DN_TEMPLATE_ARG_LIST: return print_list(p, opts, n);
    case DN_INIT_LIST:
      if (dmg_left(n)) dmg_print_node(p, opts, dmg_left(n));
      dmg_print_char(p, '{');
      dmg_print_node(p, opts, dmg_right(n));
      dmg_print_char(p, '}');
      return;
    case DN_OPERATOR: {
      const demangle_operator_info *op = n->u.op;
      dmg_print_string(p, "operator");
      // Keeps a word apart, as in "operator new", while symbols follow directly, as in
      // "operator+".
      if (dmg_is_lower(op->name[0])) dmg_print_char(p, ' ');
      int len = op->name_length;
      // A blank at the end of the table name serves its use in expressions and is dropped from the
      // operator's name.
      if (len > 0 && op->name[len - 1] == ' ') len--;
      print_text(p, op->name, len);
      return;
    }
    case DN_VENDOR_OPERATOR:
      dmg_print_string(p, "operator ");
      dmg_print_node(p, opts, n->u.vendor_op.name);
      return;
    case DN_CONVERSION:
      dmg_print_string(p, "operator ");
      dmg_print_conversion(p, opts, dmg_left(n));
      return;
    case DN_NULLARY: dmg_print_expr_operator(p, opts, dmg_left(n)); return;
    case DN_UNARY: return print_unary(p, opts, n);
    case DN_BINARY: return print_binary(p, opts, n);
    case DN_TERNARY: return print_ternary(p, opts, n);
    case DN_LITERAL:
    case DN_NEG_LITERAL: return print_literal(p, opts, n);
    case DN_COMPOUND_NAME:
      dmg_print_node(p, opts, dmg_left(n));
      dmg_print_node(p, opts, dmg_right(n));
      return;
    case DN_CHARACTER: dmg_print_char(p, (char)n->u.character); return;
    case DN_NUMBER: print_number(p, n->u.number); return;
    case DN_DECLTYPE:
      dmg_print_string(p, "decltype (");
      dmg_print_node(p, opts, dmg_left(n));
      dmg_print_char(p, ')');
      return;
    case DN_LAMBDA:
      dmg_print_string(p, "{lambda(");
      dmg_print_node(p, opts, n->u.numbered.node);
      dmg_print_string(p, ")#");
      print_number(p, n->u.numbered.number + 1);
      dmg_print_char(p, '}');
      return;
    case DN_UNNAMED_TYPE:
      dmg_print_string(p, "{unnamed type#");
      print_number(p, n->u.numbered.number + 1);
      dmg_print_char(p, '}');
      return;
    case DN_PACK_EXPANSION: return print_pack_expansion(p, opts, n);
    case DN_ABI_TAG:
      dmg_print_node(p, opts, dmg_left(n));
      dmg_print_string(p, "[abi:");
      dmg_print_node(p, opts, dmg_right(n));
      dmg_print_char(p, ']');
      return;
    case DN_CLONE:
      dmg_print_node(p, opts, dmg_left(n));
      dmg_print_string(p, " [clone ");
      dmg_print_node(p, opts, dmg_right(n));
      dmg_print_char(p, ']');
      return;
    default:
      // DN_BINARY_ARGS, DN_TERNARY_ARG1/2 and DN_DEFAULT_ARG only appear
      // inside the nodes that print them; anything else is malformed.
      return fail(p);
  }
}

void dmg_print_node(demangle_printer *p, int opts, const demangle_node *n) {
  if (p->failure) return;
  // A null child is an error, so callers test the children that may be absent before they come
  // here.
  if (!n) return fail(p);
  // Depth bounds the stack, while steps bounds the total work: a node shared by several parents is
  // visited again for each of them.
  if (++p->steps > p->max_steps || p->depth >= DMG_MAX_PRINT_DEPTH)
    return fail(p);
  p->depth++;
  dmg_print_node_kind(p, opts, n);
  p->depth--;
}

}  // namespace

int dmg_print_tree_within(int options, const demangle_node *tree,
                          demangle_callback callback, void *arg, long max_steps,
                          long max_output) {
  demangle_printer p;
  // Zero is the right start for the rest of the state: empty stacks, empty buffer, no failure,
  // pack index 0.
  std::memset(&p, 0, sizeof p);
  p.callback = callback;
  p.arg = arg;
  p.max_steps = max_steps;
  p.max_output = max_output;
  if (!tree)
    fail(&p);
  else
    dmg_print_node(&p, options, tree);
  p.buffer[p.fill] = '\0';
  // This last call is made even when the text is empty or printing failed. After a failure the
  // callback may have received partial text, so the caller has to go by the return value.
  callback(p.buffer, (size_t)p.fill, arg);
  return !p.failure;
}

int demangle_print_tree(int options, const demangle_node *tree,
                        demangle_callback callback, void *arg) {
  return dmg_print_tree_within(options, tree, callback, arg,
                               DMG_MAX_PRINT_STEPS, DMG_MAX_OUTPUT);
}
