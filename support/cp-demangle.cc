// Current-ABI demangler: static tables, node makers, the small productions
// (numbers, source names, substitutions, qualifiers, operator names) and the
// front ends that put parser and printer together. The demangling entry
// (support/demangle.cc) calls demangle_new_abi and demangle_java_symbol.
//
// A parse never allocates per node: the front allocates one node table of
// twice the name's length and one substitution table of its length on the
// heap, and every node comes from the table; the tree points into the
// mangled text and the static tables. A full table fails the parse.
#include "support/cp-demangle-impl.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// How dmg_make_node checks the children of each kind.
enum child_rule : uint8_t { LEAF, BOTH, LEFT, RIGHT, NONE };

// Decides which child pointers dmg_make_node insists on. Kinds missing from the lists fall to
// LEAF, and dmg_make_node refuses those because their payload is not a pair; a new kind with
// children must therefore be listed here, or building it fails the parse. The NONE group has to
// accept two nulls: dmg_parse_cv_qualifiers creates its nodes empty and lets the child be filled
// in later.
constexpr child_rule kind_rule(demangle_node_kind kind) {
  switch (kind) {
    case DN_QUALIFIED_NAME:
    case DN_LOCAL_NAME:
    case DN_TYPED_NAME:
    case DN_TEMPLATE:
    case DN_CONSTRUCTION_VTABLE:
    case DN_VENDOR_QUAL:
    case DN_MEMBER_POINTER:
    case DN_VECTOR:
    case DN_UNARY:
    case DN_BINARY:
    case DN_BINARY_ARGS:
    case DN_TERNARY:
    case DN_TERNARY_ARG1:
    case DN_LITERAL:
    case DN_NEG_LITERAL:
    case DN_COMPOUND_NAME:
    case DN_ABI_TAG:
    case DN_CLONE: return BOTH;
    case DN_VTABLE:
    case DN_VTT:
    case DN_TYPEINFO:
    case DN_TYPEINFO_NAME:
    case DN_TYPEINFO_FN:
    case DN_NONVIRTUAL_THUNK:
    case DN_VIRTUAL_THUNK:
    case DN_COVARIANT_THUNK:
    case DN_JAVA_CLASS:
    case DN_GUARD_VARIABLE:
    case DN_TLS_INIT:
    case DN_TLS_WRAPPER:
    case DN_REFERENCE_TEMP:
    case DN_HIDDEN_ALIAS:
    case DN_POINTER:
    case DN_REFERENCE:
    case DN_RVALUE_REFERENCE:
    case DN_COMPLEX:
    case DN_IMAGINARY:
    case DN_VENDOR_TYPE:
    case DN_CONVERSION:
    case DN_NULLARY:
    case DN_TERNARY_ARG2:
    case DN_JAVA_RESOURCE:
    case DN_DECLTYPE:
    case DN_GLOBAL_CTORS:
    case DN_GLOBAL_DTORS:
    case DN_TRANSACTION_CLONE:
    case DN_NONTRANSACTION_CLONE:
    case DN_PACK_EXPANSION: return LEFT;
    case DN_ARRAY_TYPE:
    case DN_INIT_LIST: return RIGHT;
    case DN_RESTRICT:
    case DN_VOLATILE:
    case DN_CONST:
    case DN_METHOD_RESTRICT:
    case DN_METHOD_VOLATILE:
    case DN_METHOD_CONST:
    case DN_METHOD_REF:
    case DN_METHOD_RVALUE_REF:
    case DN_FUNCTION_TYPE:
    case DN_ARG_LIST:
    case DN_TEMPLATE_ARG_LIST: return NONE;
    default: return LEAF;
  }
}

// Expands to two initializers, the text and its length without the NUL, so TEXT("bool") gives
// "bool", 4. The argument must be a string literal: for a pointer, sizeof would give the size of
// the pointer instead.
#define TEXT(s) s, (int)(sizeof(s) - 1)
// Fills the five fields of a letter that is no builtin type. The row keeps the table indexable by
// letter, and its null name is what makes dmg_make_builtin return null.
#define NOTYPE nullptr, 0, nullptr, 0, 0

}  // namespace

// Rows 0-25 are indexed by letter - 'a'; the rows after them are the two-
// letter "D" types in the order Df, Dd, De, Dh, Ds, Di, Dn.
// clang-format off
const demangle_builtin_type demangle_builtin_types[] = {
    {TEXT("signed char"), TEXT("signed char"), 0},
    {TEXT("bool"), TEXT("boolean"), 7},
    {TEXT("char"), TEXT("byte"), 0},
    {TEXT("double"), TEXT("double"), 8},
    {TEXT("long double"), TEXT("long double"), 8},
    {TEXT("float"), TEXT("float"), 8},
    {TEXT("__float128"), TEXT("__float128"), 8},
    {TEXT("unsigned char"), TEXT("unsigned char"), 0},
    {TEXT("int"), TEXT("int"), 1},
    {TEXT("unsigned int"), TEXT("unsigned"), 2},
    {NOTYPE},  // k
    {TEXT("long"), TEXT("long"), 3},
    {TEXT("unsigned long"), TEXT("unsigned long"), 4},
    {TEXT("__int128"), TEXT("__int128"), 0},
    {TEXT("unsigned __int128"), TEXT("unsigned __int128"), 0},
    {NOTYPE},  // p
    {NOTYPE},  // q
    {NOTYPE},  // r
    {TEXT("short"), TEXT("short"), 0},
    {TEXT("unsigned short"), TEXT("unsigned short"), 0},
    {NOTYPE},  // u
    {TEXT("void"), TEXT("void"), 9},
    {TEXT("wchar_t"), TEXT("char"), 0},
    {TEXT("long long"), TEXT("long"), 5},
    {TEXT("unsigned long long"), TEXT("unsigned long long"), 6},
    {TEXT("..."), TEXT("..."), 0},
    {TEXT("decimal32"), TEXT("decimal32"), 0},
    {TEXT("decimal64"), TEXT("decimal64"), 0},
    {TEXT("decimal128"), TEXT("decimal128"), 0},
    {TEXT("half"), TEXT("half"), 8},
    {TEXT("char16_t"), TEXT("char16_t"), 0},
    {TEXT("char32_t"), TEXT("char32_t"), 0},
    {TEXT("decltype(nullptr)"), TEXT("decltype(nullptr)"), 0},
};

// Searched by code in dmg_parse_substitution, so the order of the rows does not matter. The short
// and full texts differ just for s, i, o and d, which stand for complete specializations. The
// class name is the bare template name without namespace or arguments; it goes into last_name, and
// the null in the first row leaves last_name as it was.
const demangle_std_abbrev demangle_std_abbrevs[7] = {
    {'t', TEXT("std"), TEXT("std"), nullptr, 0},
    {'a', TEXT("std::allocator"), TEXT("std::allocator"), TEXT("allocator")},
    {'b', TEXT("std::basic_string"), TEXT("std::basic_string"),
     TEXT("basic_string")},
    {'s', TEXT("std::string"),
     TEXT("std::basic_string<char, std::char_traits<char>, "
          "std::allocator<char> >"),
     TEXT("basic_string")},
    {'i', TEXT("std::istream"),
     TEXT("std::basic_istream<char, std::char_traits<char> >"),
     TEXT("basic_istream")},
    {'o', TEXT("std::ostream"),
     TEXT("std::basic_ostream<char, std::char_traits<char> >"),
     TEXT("basic_ostream")},
    {'d', TEXT("std::iostream"),
     TEXT("std::basic_iostream<char, std::char_traits<char> >"),
     TEXT("basic_iostream")},
};

// Sorted by code, first character then second, in byte order (so upper
// case before lower case): operator names are found by binary search.
const demangle_operator_info demangle_operators[61] = {
    {"aN", TEXT("&="), 2},       {"aS", TEXT("="), 2},
    {"aa", TEXT("&&"), 2},       {"ad", TEXT("&"), 1},
    {"an", TEXT("&"), 2},        {"at", TEXT("alignof "), 1},
    {"az", TEXT("alignof "), 1}, {"cc", TEXT("const_cast"), 2},
    {"cl", TEXT("()"), 2},       {"cm", TEXT(","), 2},
    {"co", TEXT("~"), 1},        {"dV", TEXT("/="), 2},
    {"da", TEXT("delete[] "), 1}, {"dc", TEXT("dynamic_cast"), 2},
    {"de", TEXT("*"), 1},        {"dl", TEXT("delete "), 1},
    {"ds", TEXT(".*"), 2},       {"dt", TEXT("."), 2},
    {"dv", TEXT("/"), 2},        {"eO", TEXT("^="), 2},
    {"eo", TEXT("^"), 2},        {"eq", TEXT("=="), 2},
    {"ge", TEXT(">="), 2},       {"gs", TEXT("::"), 1},
    {"gt", TEXT(">"), 2},        {"ix", TEXT("[]"), 2},
    {"lS", TEXT("<<="), 2},      {"le", TEXT("<="), 2},
    {"li", TEXT("operator\"\" "), 1}, {"ls", TEXT("<<"), 2},
    {"lt", TEXT("<"), 2},        {"mI", TEXT("-="), 2},
    {"mL", TEXT("*="), 2},       {"mi", TEXT("-"), 2},
    {"ml", TEXT("*"), 2},        {"mm", TEXT("--"), 1},
    {"na", TEXT("new[]"), 3},    {"ne", TEXT("!="), 2},
    {"ng", TEXT("-"), 1},        {"nt", TEXT("!"), 1},
    {"nw", TEXT("new"), 3},      {"oR", TEXT("|="), 2},
    {"oo", TEXT("||"), 2},       {"or", TEXT("|"), 2},
    {"pL", TEXT("+="), 2},       {"pl", TEXT("+"), 2},
    {"pm", TEXT("->*"), 2},      {"pp", TEXT("++"), 1},
    {"ps", TEXT("+"), 1},        {"pt", TEXT("->"), 2},
    {"qu", TEXT("?"), 3},        {"rM", TEXT("%="), 2},
    {"rS", TEXT(">>="), 2},      {"rc", TEXT("reinterpret_cast"), 2},
    {"rm", TEXT("%"), 2},        {"rs", TEXT(">>"), 2},
    {"sc", TEXT("static_cast"), 2}, {"st", TEXT("sizeof "), 1},
    {"sz", TEXT("sizeof "), 1},  {"tr", TEXT("throw"), 0},
    {"tw", TEXT("throw "), 1},
};

// clang-format on

bool dmg_is_method_qual(const demangle_node *n) {
  // Both range tests rely on the order of demangle_node_kind: the five method qualifiers are
  // adjacent, and so are the three plain ones just before them. A kind inserted inside either run
  // would be taken for a qualifier.
  return n && n->kind >= DN_METHOD_RESTRICT && n->kind <= DN_METHOD_RVALUE_REF;
}

// Covers the plain qualifiers alone; the method forms start right after DN_CONST and are left to
// dmg_is_method_qual. A null node counts as no qualifier in both tests.
bool dmg_is_cv_qual(const demangle_node *n) {
  return n && n->kind >= DN_RESTRICT && n->kind <= DN_CONST;
}

// ---- node makers --------------------------------------------------------

static demangle_node *next_node(demangle_parse_state *st,
                                demangle_node_kind kind) {
  // The single place where nodes are handed out. Null means the table is full, and the makers pass
  // that null on so that it ends the parse. Nodes are not given back: one made on a path that
  // later fails still uses up its slot.
  if (st->nodes_used >= st->node_capacity) return nullptr;
  demangle_node *n = &st->nodes[st->nodes_used++];
  // The table comes from malloc and holds garbage, so the payload is cleared here. Makers then
  // need to set just the fields their kind uses.
  std::memset(n, 0, sizeof *n);
  n->kind = kind;
  return n;
}

demangle_node *dmg_make_node(demangle_parse_state *st, demangle_node_kind kind,
                             demangle_node *left, demangle_node *right) {
  // The enum has a fixed underlying type, so a value outside the list can be held in it; the range
  // test turns such a value away before a node is taken.
  if (kind < 0 || kind >= DN_KIND_COUNT) return nullptr;
  switch (kind_rule(kind)) {
    case LEAF: return nullptr;
    case BOTH:
      if (!left || !right) return nullptr;
      break;
    case LEFT:
      if (!left) return nullptr;
      break;
    case RIGHT:
      if (!right) return nullptr;
      break;
    case NONE: break;
  }
  // The slot is taken after the child checks, so a call refused for a missing child costs nothing.
  // It also lets a parser pass the result of a nested production straight in: a null from below
  // makes this node null too, as in the conversion case of dmg_parse_operator_name.
  demangle_node *n = next_node(st, kind);
  if (!n) return nullptr;
  n->u.pair.left = left;
  n->u.pair.right = right;
  return n;
}

static demangle_node *make_text(demangle_parse_state *st,
                                demangle_node_kind kind, const char *text,
                                int length) {
  demangle_node *n = next_node(st, kind);
  if (!n) return nullptr;
  n->u.name.text = text;
  n->u.name.length = length;
  return n;
}

demangle_node *dmg_make_name(demangle_parse_state *st, const char *text,
                             int length) {
  // An empty name is refused here. For a global constructor key with nothing after its prefix,
  // this is what makes the whole name fail.
  if (!text || length <= 0) return nullptr;
  return make_text(st, DN_NAME, text, length);
}

demangle_node *dmg_make_std_abbrev(demangle_parse_state *st, const char *text,
                                   int length) {
  // Skips the empty-name test of dmg_make_name because the callers in dmg_parse_substitution pass
  // text and length from the static table.
  return make_text(st, DN_STD_ABBREV, text, length);
}

demangle_node *dmg_make_builtin(demangle_parse_state *st,
                                const demangle_builtin_type *row) {
  // Letters without a type have rows with a null name, so a row found by plain indexing can be
  // passed in unchecked and fails here.
  if (!row || !row->name) return nullptr;
  demangle_node *n = next_node(st, DN_BUILTIN);
  if (n) n->u.builtin = row;
  return n;
}

demangle_node *dmg_make_number(demangle_parse_state *st,
                               demangle_node_kind kind, long number) {
  demangle_node *n = next_node(st, kind);
  if (n) n->u.number = number;
  return n;
}

demangle_node *dmg_make_xtor(demangle_parse_state *st, demangle_node_kind kind,
                             int xtor_kind, demangle_node *name) {
  if (!name) return nullptr;
  demangle_node *n = next_node(st, kind);
  if (!n) return nullptr;
  n->u.xtor.kind = xtor_kind;
  n->u.xtor.name = name;
  return n;
}

demangle_node *dmg_make_numbered(demangle_parse_state *st,
                                 demangle_node_kind kind, demangle_node *node,
                                 long number) {
  // Unlike dmg_make_xtor, this accepts a null node, so a null result here means a full table and
  // nothing else. Callers that need the node must test it themselves.
  demangle_node *n = next_node(st, kind);
  if (!n) return nullptr;
  n->u.numbered.node = node;
  n->u.numbered.number = number;
  return n;
}

demangle_node *dmg_make_character(demangle_parse_state *st, int c) {
  demangle_node *n = next_node(st, DN_CHARACTER);
  if (n) n->u.character = c;
  return n;
}

bool dmg_add_substitution(demangle_parse_state *st, demangle_node *node) {
  // Position in the table is the meaning of an entry: the first node added is what "S_" names, the
  // second is "S0_". Adding in another order, or skipping one, would make later back-references
  // pick the wrong node. A null node is refused, so a failed production can be passed in and
  // caught by the result.
  if (!node || st->subs_used >= st->sub_capacity) return false;
  st->subs[st->subs_used++] = node;
  return true;
}

// ---- small productions ---------------------------------------------------

// A number that does not fit an int marks the whole parse failed (the text
// is not a name any compiler made) and reads as INT_MAX, which every caller
// rejects or treats as out of range.
int dmg_parse_number(demangle_parse_state *st) {
  // A leading 'n' is the minus sign, so "n5" reads as -5. Without digits the result is 0 and no
  // error is raised; callers that need a digit have to find that out another way, as
  // dmg_parse_source_name does by asking for a length of at least 1.
  bool negative = dmg_check(st, 'n');
  int value = 0;
  while (dmg_is_digit(dmg_peek(st))) {
    int digit = dmg_peek(st) - '0';
    // Tests before multiplying, so the int itself cannot overflow. With value 214748364 the digit
    // 7 passes and gives 2147483647, while the digit 8 lowers the limit to 214748363 and trips the
    // flag. Once value is INT_MAX, the test holds for the remaining digits too, so they are
    // consumed without changing it.
    if (value > (INT_MAX - digit) / 10) {
      st->overflow = true;
      value = INT_MAX;
    } else {
      value = value * 10 + digit;
    }
    dmg_advance(st);
  }
  return negative ? -value : value;
}

demangle_node *dmg_parse_number_node(demangle_parse_state *st) {
  return dmg_make_number(st, DN_NUMBER, dmg_parse_number(st));
}

int dmg_parse_compact_number(demangle_parse_state *st) {
  // Maps the text to an index: "_" is 0, "0_" is 1, "5_" is 6. A result of -1 means failure, which
  // is why a negative number is turned away up front.
  if (dmg_check(st, '_')) return 0;
  if (dmg_peek(st) == 'n') return -1;
  int n = dmg_parse_number(st);
  // INT_MAX is refused because the result is one higher than the number read and would overflow. A
  // missing closing '_' fails as well, which also covers text with no digits at all.
  if (!dmg_check(st, '_') || n == INT_MAX) return -1;
  return n + 1;
}

demangle_node *dmg_parse_template_param(demangle_parse_state *st) {
  if (!dmg_check(st, 'T')) return nullptr;
  // "T_" gives index 0 and "T0_" index 1. The node holds just the index, not the argument it
  // refers to.
  int index = dmg_parse_compact_number(st);
  if (index < 0) return nullptr;
  return dmg_make_number(st, DN_TEMPLATE_PARAM, index);
}

int dmg_parse_discriminator(demangle_parse_state *st) {
  // The discriminator is optional, so its absence counts as success. When present, its value is
  // read past and dropped; a negative one such as "_n1" returns 0.
  if (!dmg_check(st, '_')) return 1;
  return dmg_parse_number(st) >= 0;
}

demangle_node *dmg_parse_source_name(demangle_parse_state *st) {
  int length = dmg_parse_number(st);
  demangle_node *result = nullptr;
  // The length comes from the text itself and may claim more than is left, so it is compared with
  // the remaining characters before the cursor moves. An overflowed number reads as INT_MAX and a
  // signed one as negative or zero; zero and negatives fail the lower bound.
  if (length >= 1 && length <= st->end - st->cursor) {
    const char *id = st->cursor;
    st->cursor += length;
    // With the Java option, one '$' directly after the identifier is skipped and does not become
    // part of the name.
    if ((st->options & DEMANGLE_JAVA) && dmg_peek(st) == '$') dmg_advance(st);
    // Names such as "_GLOBAL__N_1" stand for an unnamed namespace. The minimum of 10 is needed
    // because id[9] is examined. The replacement text is static since the node keeps the pointer
    // after this function has returned.
    if (length >= 10 && std::memcmp(id, "_GLOBAL_", 8) == 0 &&
        (id[8] == '.' || id[8] == '_' || id[8] == '$') && id[9] == 'N') {
      static const char anon[] = "(anonymous namespace)";
      result = dmg_make_name(st, anon, sizeof anon - 1);
    } else {
      result = dmg_make_name(st, id, length);
    }
  }
  // Stored on failure too, so a failed source name leaves last_name null instead of an older name.
  st->last_name = result;
  return result;
}

int dmg_parse_call_offset(demangle_parse_state *st, char letter) {
  // Zero asks for the letter to be read from the text; a nonzero letter means the caller has
  // consumed it already. After 'h' comes one number and '_', after 'v' two numbers each closed by
  // '_', so "h16_" and "v0_n24_" both pass. The offsets are not kept: the result just says whether
  // the form was right.
  if (letter == 0) {
    letter = dmg_peek(st);
    dmg_advance(st);
  }
  if (letter == 'h') {
    dmg_parse_number(st);
    return dmg_check(st, '_');
  }
  if (letter == 'v') {
    dmg_parse_number(st);
    if (!dmg_check(st, '_')) return 0;
    dmg_parse_number(st);
    return dmg_check(st, '_');
  }
  return 0;
}

demangle_node *dmg_parse_substitution(demangle_parse_state *st, bool prefix) {
  if (!dmg_check(st, 'S')) return nullptr;
  char c = dmg_peek(st);
  if (c == '_' || dmg_is_digit(c) || dmg_is_upper(c)) {
    // Back-reference: "S_" is entry 0, base-36 digits then '_' give value+1.
    long index = 0;
    if (c != '_') {
      long value = 0;
      for (;;) {
        c = dmg_peek(st);
        int digit;
        if (dmg_is_digit(c))
          digit = c - '0';
        else if (dmg_is_upper(c))
          digit = c - 'A' + 10;
        else
          break;
        // Grows only; anything past the table is out of range anyway.
        if (value > (long)INT_MAX) return nullptr;
        value = value * 36 + digit;
        dmg_advance(st);
      }
      // The bare "S_" takes entry 0, so numbered references start one later: "S0_" is entry 1,
      // "SA_" is 10 + 1 = 11, and "S10_" is 36 + 1 = 37.
      index = value + 1;
    }
    if (!dmg_check(st, '_')) return nullptr;
    // Compared with the entries added so far, not with the capacity, so a reference to something
    // not yet recorded fails. The stored node itself is returned, not a copy. The same subtree can
    // thus hang in several places, and a short name can describe a very long text; a change to
    // such a node shows wherever it is shared.
    if (index >= st->subs_used) return nullptr;
    return st->subs[index];
  }
  dmg_advance(st);
  for (const demangle_std_abbrev &row : demangle_std_abbrevs) {
    if (row.code != c) continue;
    char after = dmg_peek(st);
    // The short spelling is a typedef, which does not serve as the class of a constructor or
    // destructor. With prefix set, 's' followed by 'C' yields the full std::basic_string<...> text
    // and last_name becomes "basic_string"; followed by another letter it yields "std::string"
    // unless DEMANGLE_VERBOSE is set.
    bool full = (st->options & DEMANGLE_VERBOSE) ||
                (prefix && (after == 'C' || after == 'D'));
    if (row.class_name) {
      // Makes a separate node for last_name, so one abbreviation can take two slots of the node
      // table. Either one failing fails the production.
      st->last_name = dmg_make_std_abbrev(st, row.class_name, row.class_length);
      if (!st->last_name) return nullptr;
    }
    return full ? dmg_make_std_abbrev(st, row.full_text, row.full_length)
                : dmg_make_std_abbrev(st, row.short_text, row.short_length);
  }
  return nullptr;
}

demangle_node **dmg_parse_cv_qualifiers(demangle_parse_state *st,
                                        demangle_node **head, bool method) {
  // Count the run first: when a function type follows it, the qualifiers
  // belong to the function (they print like those of a member function).
  const char *run = st->cursor;
  while (run < st->end && (*run == 'r' || *run == 'V' || *run == 'K')) run++;
  // For "KFvvE" the run ends at 'F', so the 'K' becomes DN_METHOD_CONST; for "Ki" it becomes
  // DN_CONST.
  if (!method && run < st->end && *run == 'F') method = true;
  demangle_node **slot = head;
  while (st->cursor < run) {
    char c = *st->cursor++;
    demangle_node_kind kind;
    if (c == 'r')
      kind = method ? DN_METHOD_RESTRICT : DN_RESTRICT;
    else if (c == 'V')
      kind = method ? DN_METHOD_VOLATILE : DN_VOLATILE;
    else
      kind = method ? DN_METHOD_CONST : DN_CONST;
    // Made without children on purpose. The qualifiers form a chain through their left pointers,
    // the first letter outermost: "VKi" gives volatile over const, and the address of const's left
    // pointer is returned for the caller to store the int in. With no qualifiers the result is
    // head itself, so the caller stores the same way in both cases. After a null return, *head may
    // already hold part of a chain.
    demangle_node *q = dmg_make_node(st, kind, nullptr, nullptr);
    if (!q) return nullptr;
    *slot = q;
    slot = &q->u.pair.left;
  }
  return slot;
}

demangle_node *dmg_parse_ref_qualifier(demangle_parse_state *st,
                                       demangle_node *node) {
  // Wraps the node when 'R' or 'O' follows and returns it unchanged otherwise. A null node is
  // accepted by these two kinds, so a null result can mean either a full table or that null was
  // passed in without a qualifier.
  if (dmg_check(st, 'R'))
    return dmg_make_node(st, DN_METHOD_REF, node, nullptr);
  if (dmg_check(st, 'O'))
    return dmg_make_node(st, DN_METHOD_RVALUE_REF, node, nullptr);
  return node;
}

demangle_node *dmg_parse_operator_name(demangle_parse_state *st) {
  char c1 = dmg_peek(st);
  dmg_advance(st);
  char c2 = dmg_peek(st);
  dmg_advance(st);
  // The digit is the operand count and the source name follows it directly: "v23foo" is an
  // operator with 2 operands named "foo", where the 3 is the name's length.
  if (c1 == 'v' && dmg_is_digit(c2)) {
    demangle_node *name = dmg_parse_source_name(st);
    if (!name) return nullptr;
    demangle_node *n = next_node(st, DN_VENDOR_OPERATOR);
    if (!n) return nullptr;
    n->u.vendor_op.operands = c2 - '0';
    n->u.vendor_op.name = name;
    return n;
  }
  // Handled before the table search, since "cv" has no row there: it is followed by a type, which
  // becomes the left child. If the type fails to parse, dmg_make_node refuses the null.
  if (c1 == 'c' && c2 == 'v') {
    demangle_node *type = dmg_parse_type(st);
    return dmg_make_node(st, DN_CONVERSION, type, nullptr);
  }
  // Half-open search over [lo, hi); the 61 must equal the number of rows in demangle_operators.
  // Characters are compared as unsigned to match the byte order the table is sorted in. The node
  // points at the static row, so name and operand count are not copied.
  int lo = 0, hi = 61;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    const demangle_operator_info &row = demangle_operators[mid];
    if (row.code[0] == c1 && row.code[1] == c2) {
      demangle_node *n = next_node(st, DN_OPERATOR);
      if (n) n->u.op = &row;
      return n;
    }
    if ((unsigned char)c1 < (unsigned char)row.code[0] ||
        (c1 == row.code[0] && (unsigned char)c2 < (unsigned char)row.code[1]))
      hi = mid;
    else
      lo = mid + 1;
  }
  return nullptr;
}

// ---- front ends ------------------------------------------------------------

dmg_tables::~dmg_tables() {
  // Releases the tables, and with them the whole tree. Printing therefore has to finish before the
  // dmg_tables object goes out of scope, as it does in demangle_with_callback.
  std::free(nodes);
  std::free(subs);
}

bool dmg_tables::attach(demangle_parse_state *st, size_t length) {
  // Both capacities are ints; a name this long is no symbol.
  if (length == 0 || length > (size_t)(INT_MAX / 2)) return false;
  // These sizes must agree with the capacities set by demangle_init_state, 2 x length nodes and
  // length substitutions, because next_node and dmg_add_substitution check against those
  // capacities alone. If one of the two allocations fails, the other stays in its member for the
  // destructor to free.
  nodes = (demangle_node *)std::malloc(2 * length * sizeof(demangle_node));
  subs = (demangle_node **)std::malloc(length * sizeof(demangle_node *));
  if (!nodes || !subs) return false;
  st->nodes = nodes;
  st->subs = subs;
  return true;
}

void demangle_init_state(const char *mangled, int options, size_t length,
                         demangle_parse_state *st) {
  // Leaves nodes and subs unset; dmg_tables::attach or the caller must supply them before parsing
  // starts. The capacities are clamped to fit an int, but attach refuses the lengths for which the
  // node count would be clamped.
  st->start = mangled;
  st->end = mangled + length;
  st->options = options;
  st->cursor = mangled;
  st->nodes_used = 0;
  st->node_capacity =
      length > (size_t)(INT_MAX / 2) ? INT_MAX : (int)(2 * length);
  st->subs_used = 0;
  st->sub_capacity = length > (size_t)INT_MAX ? INT_MAX : (int)length;
  st->last_name = nullptr;
  st->depth = 0;
  st->overflow = false;
}

// Text of a key of global constructors or destructors: "_GLOBAL_", one of
// '.', '_' or '$', then 'I' or 'D', then '_'. Returns 'I', 'D' or 0.
static char global_key_kind(const char *name) {
  // The checks run left to right and stop at the first mismatch, and a NUL matches none of them,
  // so a short string is not read past its end. "_GLOBAL__I_foo" has '_' as separator and returns
  // 'I'.
  if (std::strncmp(name, "_GLOBAL_", 8) != 0) return 0;
  char sep = name[8];
  if (sep != '.' && sep != '_' && sep != '$') return 0;
  char kind = name[9];
  if ((kind != 'I' && kind != 'D') || name[10] != '_') return 0;
  return kind;
}

int demangle_with_callback(const char *mangled, int options,
                           demangle_callback callback, void *arg) {
  if (!mangled) return 0;
  enum { MANGLED, KEY, TYPE } what;
  char key = 0;
  // The kind of name is settled from its first characters before memory is allocated, so ordinary
  // symbols are turned away cheaply. A bare type is tried last and just on request.
  if (mangled[0] == '_' && mangled[1] == 'Z')
    what = MANGLED;
  else if ((key = global_key_kind(mangled)) != 0)
    what = KEY;
  else if (options & DEMANGLE_TYPES)
    what = TYPE;
  else
    return 0;

  size_t length = std::strlen(mangled);
  demangle_parse_state st;
  demangle_init_state(mangled, options, length, &st);
  dmg_tables tables;
  if (!tables.attach(&st, length)) return 0;

  demangle_node *tree = nullptr;
  if (what == MANGLED) {
    tree = dmg_parse_mangled_name(&st, true);
  } else if (what == KEY) {
    // Skips the 11 characters that global_key_kind has matched: 8 for "_GLOBAL_", then separator,
    // letter and '_'. What follows is either a mangled name with its own "_Z" or plain text taken
    // whole, so "_GLOBAL__I_foo" keys on "foo".
    st.cursor = mangled + 11;
    demangle_node *entity;
    if (st.cursor[0] == '_' && st.cursor[1] == 'Z') {
      st.cursor += 2;
      entity = dmg_parse_encoding(&st, false);
    } else {
      entity = dmg_make_name(&st, st.cursor, (int)(st.end - st.cursor));
    }
    tree = dmg_make_node(&st, key == 'I' ? DN_GLOBAL_CTORS : DN_GLOBAL_DTORS,
                         entity, nullptr);
    // Declares the key fully read whatever the encoding left over, so the end-of-text test below
    // does not apply to keys.
    st.cursor = st.end;
  } else {
    tree = dmg_parse_type(&st);
  }
  // An overflowed number does not stop the parser at once, so a tree can exist although a number
  // in it is wrong; the flag is checked here before anything is printed.
  if (!tree || st.overflow) return 0;
  // With DEMANGLE_PARAMS the whole text must have been used. Without it, leftover text is
  // accepted.
  if ((options & DEMANGLE_PARAMS) && !dmg_at_end(&st)) return 0;
  long allowance = DMG_BASE_ALLOWANCE;
  // Both printing limits grow linearly with the name's length from a common base and are capped by
  // a fixed maximum. Since shared subtrees can multiply the output, the size of the tree alone
  // would not bound the work.
  long steps = std::min<long>(DMG_MAX_PRINT_STEPS,
                              allowance + DMG_STEPS_PER_CHAR * (long)length);
  long output = std::min<long>(DMG_MAX_OUTPUT,
                               allowance + DMG_OUTPUT_PER_CHAR * (long)length);
  return dmg_print_tree_within(options, tree, callback, arg, steps, output);
}

int demangle_new_abi_callback(const char *mangled, int options,
                              demangle_callback callback, void *arg) {
  return demangle_with_callback(mangled, options, callback, arg);
}

// Shared by the callback and string fronts for Java so that both read and print alike.
enum : int {
  JAVA_OPTIONS = DEMANGLE_PARAMS | DEMANGLE_JAVA | DEMANGLE_RETURN_AFTER
};

int demangle_java_callback(const char *mangled, demangle_callback callback,
                           void *arg) {
  return demangle_with_callback(mangled, JAVA_OPTIONS, callback, arg);
}

void dmg_growable_append(const char *text, size_t length, void *arg) {
  demangle_growable *g = (demangle_growable *)arg;
  if (g->failed) return;
  // Counts the closing NUL as well. Capacity doubles from 2: appending 5 characters to an empty
  // buffer needs 6, so the size goes 2, 4, 8.
  size_t need = g->length + length + 1;
  if (need > g->allocated) {
    size_t size = g->allocated ? g->allocated : 2;
    while (size < need) size *= 2;
    char *grown = (char *)std::realloc(g->text, size);
    if (!grown) {
      // A failed realloc leaves the old block allocated, so it is freed here. The struct is reset
      // with failed set, and later pieces are then ignored, so the text cannot end up with a gap.
      std::free(g->text);
      *g = demangle_growable{};
      g->failed = 1;
      return;
    }
    g->text = grown;
    g->allocated = size;
  }
  std::memcpy(g->text + g->length, text, length);
  g->length += length;
  g->text[g->length] = '\0';
}

// The end of both string fronts: hands over the text or discards it.
static char *finish_growable(int ok, demangle_growable *g, size_t *size) {
  // Pieces may have been gathered before printing failed, so the partial text is freed instead of
  // returned. On success the caller takes over the buffer, and *size is its capacity, not the text
  // length: 5 characters appended at once report 8. If memory ran out, the append has already
  // freed the text.
  if (!ok) {
    std::free(g->text);
    if (size) *size = 0;
    return nullptr;
  }
  if (size) *size = g->failed ? 1 : g->allocated;
  return g->failed ? nullptr : g->text;
}

char *demangle_to_string(const char *mangled, int options, size_t *size) {
  demangle_growable g{};
  int ok = demangle_with_callback(mangled, options, dmg_growable_append, &g);
  return finish_growable(ok, &g, size);
}

char *demangle_print_tree_to_string(int options, const demangle_node *tree,
                                    size_t estimate, size_t *size) {
  demangle_growable g{};
  if (estimate != 0) {
    // Rounds the estimate up to a power of two, so 100 reserves 128. The bound on want keeps the
    // doubling from wrapping to 0, which would never reach the estimate. An estimate of 0 leaves
    // the first allocation to dmg_growable_append.
    size_t want = 2;
    while (want < estimate && want <= SIZE_MAX / 2) want *= 2;
    g.text = (char *)std::malloc(want);
    if (g.text)
      g.allocated = want;
    else
      g.failed = 1;
  }
  int ok = demangle_print_tree(options, tree, dmg_growable_append, &g);
  return finish_growable(ok, &g, size);
}

char *demangle_new_abi(const char *mangled, int options) {
  return demangle_to_string(mangled, options, nullptr);
}

char *demangle_java_symbol(const char *mangled) {
  return demangle_to_string(mangled, JAVA_OPTIONS, nullptr);
}

// Finds the constructor or destructor a name designates, without reading
// the function's type.
static int ctor_dtor_kind(const char *mangled, int *ctor, int *dtor) {
  *ctor = 0;
  *dtor = 0;
  if (!mangled) return 0;
  size_t length = std::strlen(mangled);
  demangle_parse_state st;
  demangle_init_state(mangled, 0, length, &st);
  dmg_tables tables;
  if (!tables.attach(&st, length)) return 0;
  demangle_node *n = dmg_parse_mangled_name(&st, true);
  // Follows the path to the innermost name: right in a qualified or local name, where the last
  // component sits, and left in a typed name or template, past the type or arguments. For
  // "_ZN3fooC1Ev" that leads from the qualified name to its right child, a DN_CTOR of kind 1. A
  // failed parse gives null and skips the loop.
  while (n) {
    switch (n->kind) {
      case DN_QUALIFIED_NAME:
      case DN_LOCAL_NAME: n = dmg_right(n); break;
      case DN_TYPED_NAME:
      case DN_TEMPLATE: n = dmg_left(n); break;
      case DN_CTOR: *ctor = n->u.xtor.kind; return 1;
      case DN_DTOR: *dtor = n->u.xtor.kind; return 1;
      default: return 0;
    }
  }
  return 0;
}

int demangle_ctor_kind(const char *mangled) {
  int ctor, dtor;
  // The helper succeeds for destructors too but then leaves ctor at 0, so a destructor's name
  // gives 0 here; demangle_dtor_kind works the same way round.
  return ctor_dtor_kind(mangled, &ctor, &dtor) ? ctor : 0;
}

int demangle_dtor_kind(const char *mangled) {
  int ctor, dtor;
  return ctor_dtor_kind(mangled, &ctor, &dtor) ? dtor : 0;
}

int demangle_fill_name(demangle_node *node, const char *text, int length) {
  if (!node || !text || length == 0) return 0;
  node->kind = DN_NAME;
  // Keeps the pointer without copying, so the text must live as long as the node.
  node->u.name.text = text;
  node->u.name.length = length;
  return 1;
}

int demangle_fill_vendor_operator(demangle_node *node, int operands,
                                  demangle_node *name) {
  if (!node || operands < 0 || !name) return 0;
  node->kind = DN_VENDOR_OPERATOR;
  node->u.vendor_op.operands = operands;
  node->u.vendor_op.name = name;
  return 1;
}

static int fill_xtor(demangle_node *node, demangle_node_kind what, int kind,
                     demangle_node *name) {
  // Shared by the constructor and destructor fillers, since both number their kinds 1 to 4. The
  // tests come before the first write, and the name node is linked, not copied.
  if (!node || kind < 1 || kind > 4 || !name) return 0;
  node->kind = what;
  node->u.xtor.kind = kind;
  node->u.xtor.name = name;
  return 1;
}

int demangle_fill_ctor(demangle_node *node, int kind, demangle_node *name) {
  return fill_xtor(node, DN_CTOR, kind, name);
}

int demangle_fill_dtor(demangle_node *node, int kind, demangle_node *name) {
  return fill_xtor(node, DN_DTOR, kind, name);
}
