// Decoder of the pre-ABI C++ name schemes (see olddemangle.h).
//
// Examples of what it reads, in the automatic style:
//   foo__Fi                 foo(int)
//   foo__C3Bari             Bar::foo(int) const
//   __ls__3BarRC3Bar        Bar::operator<<(Bar const &)
//   _vt$3Bar                Bar virtual table
//   f__Ft3Vec1Zt3Vec1Zi     f(Vec<Vec<int> >)
//
// The reader keeps a cursor into the NUL-terminated name and builds texts in
// std::string. Argument types it has read are remembered as mangled text so
// that later 'T' and 'N' codes can refer back to them; qualified-name
// prefixes and class names are remembered for the 'K' and 'B' codes. A
// reference never points into a remembered vector: the text is copied first,
// because remembering more types while reading it may move the vector.
//
// Limits: mangled names come from untrusted objects, and back references and
// repeat counts can make the output grow without bound, so every nested step
// counts against a depth limit, every text against a length limit, and all
// steps and bytes built against a total; past any of them the whole name
// fails. Counts are checked against the text that is left before the cursor
// moves over them.

#include "support/olddemangle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "support/alloc.h"
#include "support/demangle.h"

namespace {

// ---- limits --------------------------------------------------------------

constexpr int kMaxDepth = 200;            // nested steps
// 65536 bytes. The size is looked at after an append, so a text may pass the limit by one piece
// before the failure is noticed.
constexpr size_t kMaxText = 1 << 16;      // bytes of any one text
// 4194304 units, shared by steps, scanned characters and bytes built.
constexpr size_t kMaxWork = 1 << 22;      // steps plus bytes built, per name

// Shared by the nested calls made through demangle_symbol (template values
// that are themselves mangled names), which get fresh work records.
struct olddem_limits {
  // Zero means that no decoder step is running, which is how top_scope recognises a top-level
  // name.
  int depth = 0;
  size_t work = 0;
  // Sticky: once set, each new depth_guard fails until top_scope resets the record for the next
  // top-level name.
  bool exceeded = false;
};
// One record per thread, so names decoded in parallel do not use up each other's budget.
thread_local olddem_limits limits;

// Only records the excess; the caller carries on, and the next guard or explicit test of exceeded
// ends the decoding.
void charge(size_t n) {
  limits.work += n;
  if (limits.work > kMaxWork) limits.exceeded = true;
}

void check_text(const std::string &s) {
  if (s.size() > kMaxText) limits.exceeded = true;
}

// One nested step; a step whose guard is not ok fails at once.
class depth_guard {
 public:
  // The depth goes up even when the step is refused, because the destructor runs in either case
  // and takes it down again.
  depth_guard() {
    ++limits.depth;
    charge(1);
    if (limits.depth > kMaxDepth) limits.exceeded = true;
  }
  ~depth_guard() { --limits.depth; }
  depth_guard(const depth_guard &) = delete;
  depth_guard &operator=(const depth_guard &) = delete;
  bool ok() const { return !limits.exceeded; }
};

// ---- texts ---------------------------------------------------------------

void app(std::string &s, std::string_view t) {
  // The append happens first and the limits are checked afterwards, so app cannot fail by itself;
  // its callers find out through their guard.
  s.append(t);
  charge(t.size());
  check_text(s);
}

void app(std::string &s, const char *p, size_t n) { app(s, std::string_view(p, n)); }

void prep(std::string &s, std::string_view t) {
  s.insert(0, t);
  // Inserting at the front shifts the whole text, so its full new length is charged: one character
  // put before 100 costs 101. Repeated prefixes such as long pointer runs would otherwise cost far
  // more than they are charged.
  charge(s.size());  // the text moves up
  check_text(s);
}

void app_template_index(std::string &s, int idx) {
  char buf[16];
  // The longest text for an int index is "T2147483647", 11 characters and the NUL, which fits the
  // 16 bytes.
  std::snprintf(buf, sizeof buf, "T%d", idx);
  app(s, buf);
}

void app_blank(std::string &s) {
  if (!s.empty()) app(s, " ");
}

// The result comes from checked_malloc and belongs to the caller; callers in this decoder release
// such names with std::free.
char *new_text(const std::string &s) {
  char *out = static_cast<char *>(checked_malloc(s.size() + 1));
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  return out;
}

// True when at least n characters are left at p. Scans of the text count
// against the work budget like everything else, so no input can make the
// reader rescan a long name without end.
bool has_chars(const char *p, int n) {
  // strnlen stops at the NUL, so a count far larger than the name reads no further than the name's
  // end. A count of 0 is satisfied by an empty rest.
  if (n < 0) return false;
  size_t len = strnlen(p, static_cast<size_t>(n));
  charge(len);
  return len == static_cast<size_t>(n);
}

size_t scan_length(const char *p) {
  size_t len = std::strlen(p);
  charge(len);
  return len;
}

const char *scan_for(const char *p, const char *what) {
  const char *found = std::strstr(p, what);
  // Charges the distance covered: up to the match, or the whole rest when there is none.
  charge(found ? static_cast<size_t>(found - p) : std::strlen(p));
  return found;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// ---- tables --------------------------------------------------------------

char markers[4] = "$.$";

// The NUL is excluded explicitly because strchr would find the terminator of markers and report
// the end of a name as a marker.
bool is_marker(char c) { return c != '\0' && std::strchr(markers, c) != nullptr; }

// One spelling of an operator in mangled names and its printed form. The printed text carries its
// own blanks, as in " new" or "sizeof ", and is appended directly after "operator".
struct operator_row {
  const char *code;
  const char *printed;
  int flags;  // 0x2: the ANSI form
};

constexpr int kAnsi = 0x2;

// Scanned in this order; the first match wins.
const operator_row operator_table[] = {
    {"nw", " new", kAnsi},          {"dl", " delete", kAnsi},
    {"new", " new", 0},             {"delete", " delete", 0},
    {"vn", " new []", kAnsi},       {"vd", " delete []", kAnsi},
    {"as", "=", kAnsi},             {"ne", "!=", kAnsi},
    {"eq", "==", kAnsi},            {"ge", ">=", kAnsi},
    {"gt", ">", kAnsi},             {"le", "<=", kAnsi},
    {"lt", "<", kAnsi},             {"plus", "+", 0},
    {"pl", "+", kAnsi},             {"apl", "+=", kAnsi},
    {"minus", "-", 0},              {"mi", "-", kAnsi},
    {"ami", "-=", kAnsi},           {"mult", "*", 0},
    {"ml", "*", kAnsi},             {"amu", "*=", kAnsi},
    {"aml", "*=", kAnsi},           {"convert", "+", 0},
    {"negate", "-", 0},             {"trunc_mod", "%", 0},
    {"md", "%", kAnsi},             {"amd", "%=", kAnsi},
    {"trunc_div", "/", 0},          {"dv", "/", kAnsi},
    {"adv", "/=", kAnsi},           {"truth_andif", "&&", 0},
    {"aa", "&&", kAnsi},            {"truth_orif", "||", 0},
    {"oo", "||", kAnsi},            {"truth_not", "!", 0},
    {"nt", "!", kAnsi},             {"postincrement", "++", 0},
    {"pp", "++", kAnsi},            {"postdecrement", "--", 0},
    {"mm", "--", kAnsi},            {"bit_ior", "|", 0},
    {"or", "|", kAnsi},             {"aor", "|=", kAnsi},
    {"bit_xor", "^", 0},            {"er", "^", kAnsi},
    {"aer", "^=", kAnsi},           {"bit_and", "&", 0},
    {"ad", "&", kAnsi},             {"aad", "&=", kAnsi},
    {"bit_not", "~", 0},            {"co", "~", kAnsi},
    {"call", "()", 0},              {"cl", "()", kAnsi},
    {"alshift", "<<", 0},           {"ls", "<<", kAnsi},
    {"als", "<<=", kAnsi},          {"arshift", ">>", 0},
    {"rs", ">>", kAnsi},            {"ars", ">>=", kAnsi},
    {"component", "->", 0},         {"pt", "->", kAnsi},
    {"rf", "->", kAnsi},            {"indirect", "*", 0},
    {"method_call", "->()", 0},     {"addr", "&", 0},
    {"array", "[]", 0},             {"vc", "[]", kAnsi},
    {"compound", ", ", 0},          {"cm", ", ", kAnsi},
    {"cond", "?:", 0},              {"cn", "?:", kAnsi},
    {"max", ">?", 0},               {"mx", ">?", kAnsi},
    {"min", "<?", 0},               {"mn", "<?", kAnsi},
    {"nop", "", 0},                 {"rm", "->*", kAnsi},
    {"sz", "sizeof ", kAnsi},
};
// Catches a row lost or added by accident while the table is edited; change the number together
// with the table.
static_assert(sizeof operator_table / sizeof operator_table[0] == 79);

// Wants the whole code to match, unlike olddem_expression, which has no end mark for the code and
// compares prefixes.
const operator_row *find_operator(std::string_view code) {
  for (const operator_row &row : operator_table) {
    if (code == row.code) return &row;
  }
  return nullptr;
}

// The index is the sum of the qualifier_bit values: C and V together give 1 | 2 = 3, "const
// volatile". The mask keeps the index inside the eight texts.
const char *qualifier_text(int quals) {
  static const char *const texts[8] = {
      "",           "const",            "volatile",            "const volatile",
      "__restrict", "const __restrict", "volatile __restrict", "const volatile __restrict"};
  return texts[quals & 7];
}

// Returns 0 for a character that is no qualifier, so the result can be or-ed into a set without a
// test.
int qualifier_bit(char c) {
  switch (c) {
    case 'C': return 1;
    case 'V': return 2;
    case 'u': return 4;
    default: return 0;
  }
}

// ---- styles --------------------------------------------------------------

bool style_auto(const demangle_work *w) { return w->options & DEMANGLE_STYLE_AUTO; }
bool style_yandu(const demangle_work *w) { return w->options & DEMANGLE_STYLE_YANDU; }
bool style_lucid(const demangle_work *w) { return w->options & DEMANGLE_STYLE_LUCID; }
bool style_arm(const demangle_work *w) { return w->options & DEMANGLE_STYLE_ARM; }
bool style_hp(const demangle_work *w) { return w->options & DEMANGLE_STYLE_HP; }
bool style_edg(const demangle_work *w) { return w->options & DEMANGLE_STYLE_EDG; }
// These two styles put the argument types directly after the class name, without an 'F', and they
// alone use the special forms, template functions with 'H' and the retry over several separators.
bool style_own(const demangle_work *w) { return style_auto(w) || style_yandu(w); }
// The styles in which an 'F' opens the parameter list and back references are counted from 1.
bool style_cfront_family(const demangle_work *w) {
  return style_lucid(w) || style_arm(w) || style_hp(w) || style_edg(w);
}
bool print_params(const demangle_work *w) { return w->options & DEMANGLE_PARAMS; }
bool print_quals(const demangle_work *w) { return w->options & DEMANGLE_QUALIFIERS; }

const char *scope(const demangle_work *w) {
  return (w->options & DEMANGLE_JAVA) ? "." : "::";
}

// ---- numbers -------------------------------------------------------------

// Decimal digits; -1 without a digit or when the value does not fit an int
// (the digits are consumed either way).
int read_count(const char *&p) {
  if (!is_digit(*p)) return -1;
  long value = 0;
  bool overflow = false;
  while (is_digit(*p)) {
    if (!overflow) {
      value = value * 10 + (*p - '0');
      // From here on the digits are skipped but not added, so the sum stops just past the int
      // range however long the run is.
      if (value > 0x7fffffff) overflow = true;
    }
    ++p;
  }
  return overflow ? -1 : static_cast<int>(value);
}

// One digit, or '_', digits and '_'; -1 otherwise.
int read_index(const char *&p) {
  // "7" gives 7 and "_12_" gives 12, but "12" gives 1 and leaves the '2', since a bare index has
  // one digit.
  if (is_digit(*p)) return *p++ - '0';
  if (*p != '_') return -1;
  // A copy of the cursor is used so that a malformed "_..." form leaves the caller's cursor in
  // place.
  const char *q = p + 1;
  int value = read_count(q);
  if (value < 0 || *q != '_') return -1;
  p = q + 1;
  return value;
}

// The first digit; all the digits when their run ends with '_', which is
// then skipped.
int read_count_opt_underscore(const char *&p) {
  // "12_" gives 12 with the cursor behind the '_', while "12x" gives 1 with the cursor at "2x".
  // The look-ahead over the whole digit run decides between the two.
  if (!is_digit(*p)) return -1;
  const char *q = p;
  while (is_digit(*q)) ++q;
  if (*q != '_') return *p++ - '0';
  // An overflowing run gives -1 here, but its digits are consumed, so the cursor still stands at
  // the '_' that is skipped next.
  int value = read_count(p);
  ++p;  // the '_'
  return value;
}

// ---- remembered texts ----------------------------------------------------

void remember_type(demangle_work *w, const char *start, size_t len) {
  // Inside a nested parameter list nothing is recorded, otherwise its types would take numbers and
  // shift the targets of later 'T' and 'N' codes.
  if (w->forgetting_types) return;
  charge(len);
  w->types.emplace_back(start, len);
}

// Records printed text, not mangled text, so a 'K' reference is copied to the output without being
// decoded again.
void remember_ktype(demangle_work *w, const std::string &s) {
  charge(s.size());
  w->ktypes.push_back(s);
}

// Reserves the number before the name is read. A class whose template arguments contain further
// classes thus gets a lower number than those; remember_btype fills the slot afterwards.
int register_btype(demangle_work *w) {
  w->btypes.emplace_back();
  return static_cast<int>(w->btypes.size()) - 1;
}

void remember_btype(demangle_work *w, const std::string &s, int index) {
  // The slot is looked up again by index rather than held by reference, since reading the name in
  // between may have grown the vector.
  if (index < 0 || static_cast<size_t>(index) >= w->btypes.size()) return;
  charge(s.size());
  w->btypes[index] = s;
}

// The cfront styles number their back references from the parameter list, so what the class part
// recorded has to go before that list is read.
void forget_types(demangle_work *w) { w->types.clear(); }

// ---- value kinds ---------------------------------------------------------

enum value_kind : int {
  // Zero doubles as the failure result of olddem_type, so no readable type may report it.
  kind_none = 0,
  kind_pointer = 1,
  kind_reference = 2,
  kind_integral = 3,
  kind_bool = 4,
  kind_char = 5,
  kind_real = 6,
};

// The readers are mutually recursive: a type may hold an argument list, whose arguments are types
// again, and a template holds types and values. Each one takes the cursor by reference and leaves
// it behind what it read.
int olddem_type(demangle_work *w, const char *&p, std::string &result);
bool olddem_arguments(demangle_work *w, const char *&p, std::string &decl);
bool olddem_nested_arguments(demangle_work *w, const char *&p, std::string &decl);
bool olddem_argument(demangle_work *w, const char *&p, std::string &result);
bool olddem_qualified(demangle_work *w, const char *&p, std::string &result,
                      bool isfuncname, bool append);
bool olddem_class_name(demangle_work *w, const char *&p, std::string &result);
void olddem_arm_hp_template(demangle_work *w, const char *&p, int n, std::string &result);
bool olddem_template(demangle_work *w, const char *&p, std::string &tname,
                     std::string *trawname, bool is_type, bool remember);
bool olddem_template_template_parm(demangle_work *w, const char *&p, std::string &tname);
int olddem_template_value(demangle_work *w, const char *&p, std::string &s, int kind);
bool olddem_expression(demangle_work *w, const char *&p, std::string &s, int kind);
bool olddem_signature(demangle_work *w, const char *&p, std::string &decl);

// Demangles the n characters at p as a name of their own (with the work's
// options) and appends the result, or the raw text when that fails.
void append_demangled(const demangle_work *w, const char *p, int n, std::string &out) {
  // The copy supplies the NUL that demangle_symbol needs, because p usually points into the middle
  // of a longer name.
  std::string name(p, n);
  // The nested decoding shares this thread's depth and work counts, as top_scope does not reset
  // them while a step is running.
  if (char *dem = demangle_symbol(name.c_str(), w->options)) {
    app(out, dem);
    std::free(dem);
  } else {
    app(out, name);
  }
}

// ---- fundamental types ---------------------------------------------------

int olddem_fundamental(demangle_work *w, const char *&p, std::string &result) {
  // Reads the modifiers first and then one base type, each joined with a blank: "Ui" gives
  // "unsigned", then "unsigned int". The kind tells olddem_template_value how a literal of this
  // type is written.
  int kind = kind_integral;
  for (bool done = false; !done;) {
    switch (*p) {
      case 'C': case 'V': case 'u':
        if (print_quals(w)) {
          if (!result.empty()) prep(result, " ");
          // Qualifiers go in front of what is there: "UCi" gives "unsigned", "const unsigned" and
          // finally "const unsigned int". A qualifier before the modifiers was already taken by
          // the loop in olddem_type and is printed after the base type.
          prep(result, qualifier_text(qualifier_bit(*p)));
        }
        ++p;
        break;
      case 'U': ++p; app_blank(result); app(result, "unsigned"); break;
      case 'S': ++p; app_blank(result); app(result, "signed"); break;
      case 'J': ++p; app_blank(result); app(result, "__complex"); break;
      default: done = true; break;
    }
  }

  // Consumes the type letter, adds its word and hands back the kind, so that each case below is a
  // single return.
  auto word = [&](const char *text, int k) {
    ++p;
    app_blank(result);
    app(result, text);
    kind = k;
    return kind;
  };
  switch (*p) {
    // Modifiers alone are a complete type, so a lone "U" reads as "unsigned". An empty rest also
    // succeeds here without consuming anything, which callers that loop over types must allow for.
    case '\0': case '_': return kind;
    case 'v': return word("void", kind_integral);
    case 'x': return word("long long", kind_integral);
    case 'l': return word("long", kind_integral);
    case 'i': return word("int", kind_integral);
    case 's': return word("short", kind_integral);
    case 'b': return word("bool", kind_bool);
    case 'c': return word("char", kind_char);
    case 'w': return word("wchar_t", kind_char);
    case 'r': return word("long double", kind_real);
    case 'd': return word("double", kind_real);
    case 'f': return word("float", kind_real);
    case 'G':
      ++p;
      // The test looks at the digit without consuming it; the increment under 'I' then steps over
      // it.
      if (!is_digit(*p)) return 0;
      [[fallthrough]];  // read as 'I' from here, the digit in its place
    case 'I': {
      // The width is hexadecimal, as two characters or between underscores: "I20" gives 0x20 = 32
      // and "int32_t", "I_40_" gives "int64_t".
      ++p;
      char buf[40];
      size_t len = 0;
      if (*p == '_') {
        ++p;
        while (len < 36 && *p && *p != '_') buf[len++] = *p++;
        // The loop stops after 36 characters, so a longer run ends here without its '_' and fails
        // instead of overrunning the buffer.
        if (*p != '_') return 0;
        ++p;
      } else {
        while (len < 2 && *p) buf[len++] = *p++;
      }
      // The leading hexadecimal digits give the width; the rest is ignored.
      unsigned value = 0;
      for (size_t i = 0; i < len; ++i) {
        char c = buf[i];
        int d = is_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                      : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) break;
        value = value * 16 + static_cast<unsigned>(d);
      }
      char text[24];
      std::snprintf(text, sizeof text, "int%u_t", value);
      app_blank(result);
      app(result, text);
      return kind;
    }
    case 't': {
      std::string btype;
      bool ok = olddem_template(w, p, btype, nullptr, true, true);
      // A partial text may be appended even on failure; olddem_type empties its result in that
      // case.
      app(result, btype);
      return ok ? kind : 0;
    }
    default:
      if (is_digit(*p)) {
        // The slot is taken before the name is read, so the numbering follows the order in which
        // names begin.
        int bindex = register_btype(w);
        std::string btype;
        if (!olddem_class_name(w, p, btype)) return 0;
        remember_btype(w, btype, bindex);
        app_blank(result);
        app(result, btype);
        // A class or enumeration name counts as integral, so a template value of such a type is
        // read as a number or a qualified name.
        return kind;
      }
      return 0;
  }
}

// ---- types ---------------------------------------------------------------

// Appends the type at the cursor to result: its base text, then a blank and
// the declarator built around it (pointers, references, arrays, parameter
// lists, member pointers). Returns the value kind, 0 on failure (result is
// then emptied).
int olddem_type(demangle_work *w, const char *&outer, std::string &result) {
  depth_guard guard;
  if (!guard.ok()) {
    result.clear();
    return 0;
  }
  // The cursor; a 'T' back reference moves it into a copy of the
  // remembered text while the outer cursor stays after the reference.
  const char **m = &outer;
  // Owns the text of a 'T' reference while held_p walks through it. The caller's cursor already
  // stands behind the reference, so it needs no adjustment afterwards.
  std::string held;
  const char *held_p = nullptr;

  std::string decl;
  int kind = kind_none;
  bool success = true;
  // Declarators come before the base type, outermost first, and decl grows around the place of the
  // name. "PFi_i" gives "*", then "(*)(int)", and with the base type "int (*)(int)"; "PCc" gives
  // "*", then "const *", and finally "char const *".
  for (bool done = false; success && !done && guard.ok();) {
    // Bound again in each round because a 'T' may have switched m from the caller's cursor to the
    // held text.
    const char *&p = *m;
    switch (*p) {
      case 'P': case 'p':
        ++p;
        // Java has no pointer syntax, so the code is read but leaves no mark in the text.
        if (!(w->options & DEMANGLE_JAVA)) prep(decl, "*");
        // The first declarator decides: for a pointer to char the value that follows is read as an
        // address, not as a character.
        if (kind == kind_none) kind = kind_pointer;
        break;
      case 'R':
        ++p;
        prep(decl, "&");
        if (kind == kind_none) kind = kind_reference;
        break;
      case 'A':
        ++p;
        // Brackets bind tighter than '*' and '&', so a pointer to an array needs parentheses:
        // "PA10_i" gives "*", "(*)", "(*)[10]" and then "int (*)[10]".
        if (!decl.empty() && (decl[0] == '*' || decl[0] == '&')) {
          prep(decl, "(");
          app(decl, ")");
        }
        app(decl, "[");
        // The bound may be missing: "A_i" gives "int []". The '_' that ends a bound is left by the
        // value reader and skipped below.
        if (*p != '_') success = olddem_template_value(w, p, decl, kind_integral) > 0;
        if (*p == '_') ++p;
        app(decl, "]");
        break;
      case 'T': {
        ++p;
        // Types are numbered from 0 here, without the cfront shift that olddem_arguments applies
        // to its own 'T' codes.
        int n = read_count_opt_underscore(p);
        if (n < 0 || static_cast<size_t>(n) >= w->types.size()) {
          success = false;
          break;
        }
        // The remembered text may itself contain a 'T'. The number is read from the current text
        // before the swap replaces it, and the loop then goes on in the new one.
        std::string copy = w->types[n];
        held.swap(copy);
        held_p = held.c_str();
        m = &held_p;
        break;
      }
      case 'F':
        ++p;
        // As for arrays, a pointer to a function needs parentheses, since without them the '*'
        // would belong to the return type.
        if (!decl.empty() && (decl[0] == '*' || decl[0] == '&')) {
          prep(decl, "(");
          app(decl, ")");
        }
        // The parameters, then the end of the text or '_' and the return type.
        if (!olddem_nested_arguments(w, p, decl) || (*p != '_' && *p != '\0')) {
          success = false;
          break;
        }
        // The return type is not read here: the loop goes on behind the '_', and what it finds
        // becomes the base type printed in front.
        if (*p == '_') ++p;
        break;
      case 'M': case 'O': {
        bool member = *p == 'M';
        int quals = 0;
        ++p;
        // Builds the member declarator from the inside out: "PM3FooFi_v" has "*" already and goes
        // on with "*)", "::*)", "Foo::*)", "(Foo::*)" and "(Foo::*)(int)", which ends as "void
        // (Foo::*)(int)".
        app(decl, ")");
        // For 'Q' the scope operator is left out because olddem_qualified adds it when it puts the
        // name before a text that is not empty.
        if (*p != 'Q') prep(decl, scope(w));
        if (is_digit(*p)) {
          int n = read_count(p);
          if (n < 0 || !has_chars(p, n)) {
            success = false;
            break;
          }
          prep(decl, std::string_view(p, n));
          p += n;
        } else if (*p == 'X' || *p == 'Y') {
          std::string temp;
          if (!olddem_type(w, p, temp)) {
            success = false;
            break;
          }
          prep(decl, temp);
        } else if (*p == 't') {
          std::string temp;
          if (!olddem_template(w, p, temp, nullptr, true, true)) {
            success = false;
            break;
          }
          prep(decl, temp);
        } else if (*p == 'Q') {
          if (!olddem_qualified(w, p, decl, false, false)) {
            success = false;
            break;
          }
        } else {
          success = false;
          break;
        }
        prep(decl, "(");
        if (member) {
          // Qualifiers of the member function stand between the class and the 'F'; they are kept
          // back and printed after the parameter list.
          if (*p == 'C' || *p == 'V' || *p == 'u') quals |= qualifier_bit(*p++);
          if (*p != 'F') {
            success = false;
            break;
          }
          ++p;
          if (!olddem_nested_arguments(w, p, decl)) {
            success = false;
            break;
          }
        }
        // The '_' is required for both forms; behind it the loop reads the return type, or the
        // type of the data member.
        if (*p != '_') {
          success = false;
          break;
        }
        ++p;
        if (print_quals(w) && quals) {
          app_blank(decl);
          app(decl, qualifier_text(quals));
        }
        break;
      }
      case 'G':
        // Consumed without a trace in the text.
        ++p;
        break;
      case 'C': case 'V': case 'u':
        if (print_quals(w)) {
          // The blank keeps the qualifier apart from the declarator already built, as in "const
          // *".
          if (!decl.empty()) prep(decl, " ");
          prep(decl, qualifier_text(qualifier_bit(*p)));
        }
        ++p;
        break;
      default:
        done = true;
        break;
    }
  }

  if (success && guard.ok()) {
    const char *&p = *m;
    switch (*p) {
      case 'Q': case 'K':
        // These branches leave kind alone, so a plain named type still has kind_none here and is
        // reported as integral at the end.
        success = olddem_qualified(w, p, result, false, true);
        break;
      case 'B': {
        ++p;
        int n = read_count_opt_underscore(p);
        if (n < 0 || static_cast<size_t>(n) >= w->btypes.size()) {
          success = false;
          break;
        }
        // Already printed text, appended as it stands, whereas a 'T' reference is decoded anew.
        std::string copy = w->btypes[n];
        app(result, copy);
        break;
      }
      case 'X': case 'Y': {
        ++p;
        int idx = read_index(p);
        // Two indexes follow the letter. The first selects the argument; the second must be well
        // formed but does not affect the text.
        if (idx < 0 || (w->has_tmpl_args && static_cast<size_t>(idx) >= w->tmpl_args.size()) ||
            read_index(p) < 0) {
          success = false;
          break;
        }
        if (w->has_tmpl_args) {
          std::string copy = w->tmpl_args[idx];
          app(result, copy);
        } else {
          // Without recorded arguments the parameter is shown by its number, so "X01" prints "T0".
          app_template_index(result, idx);
        }
        break;
      }
      default: {
        int k = olddem_fundamental(w, p, result);
        success = k != 0;
        // The base type sets the kind only when no pointer or reference came first.
        if (kind == kind_none) kind = k;
        break;
      }
    }
  }

  if (success && guard.ok()) {
    if (!decl.empty()) {
      // The declarator follows the base type after one blank: "char" and "const *" give "char
      // const *".
      app(result, " ");
      app(result, decl);
    }
    return kind == kind_none ? kind_integral : kind;
  }
  // Callers append the result or drop it, so a half-built type must not stay behind.
  result.clear();
  return 0;
}

// ---- arguments -----------------------------------------------------------

bool olddem_argument(demangle_work *w, const char *&p, std::string &result) {
  depth_guard guard;
  if (!guard.ok()) return false;
  // A pending repeat is served from the stored text without moving the cursor, and it is not
  // remembered as a new type.
  if (w->nrepeats > 0) {
    --w->nrepeats;
    if (!w->previous_argument) return false;
    app(result, *w->previous_argument);
    return true;
  }
  // In "in2" the 'i' gives int, then this call sets nrepeats to 2 and its inner call serves the
  // first repeat. The loop in olddem_arguments keeps running while a repeat is left, so the list
  // becomes (int, int, int).
  if (*p == 'n') {
    // A repeat of the previous argument.
    ++p;
    int n = read_count(p);
    if (n <= 0) {
      w->nrepeats = 0;
      return false;
    }
    w->nrepeats = n;
    if (n > 9) {
      // A count of two or more digits needs a closing '_', since the digits of a following class
      // name would otherwise run into it.
      if (*p != '_') return false;
      ++p;
    }
    return olddem_argument(w, p, result);
  }
  // Marks where the mangled text begins; the part up to the cursor is what remember_type stores.
  const char *start = p;
  std::string type;
  bool ok = olddem_type(w, p, type) != 0;
  if (!w->previous_argument) w->previous_argument = std::make_unique<std::string>();
  *w->previous_argument = type;
  if (!ok) return false;
  app(result, type);
  // Arguments produced by a back reference come through here too, with the cursor in the copied
  // text, so they take a number of their own.
  remember_type(w, start, p - start);
  return true;
}

bool olddem_arguments(demangle_work *w, const char *&p, std::string &decl) {
  depth_guard guard;
  if (!guard.ok()) return false;
  bool print = print_params(w);
  if (print) {
    app(decl, "(");
    // An empty list at the end of the name prints "(void)", while one closed by '_' prints "()".
    if (*p == '\0') app(decl, "void");
  }
  bool need_comma = false;
  // Without DEMANGLE_PARAMS the arguments are still decoded, so that the cursor moves on and a bad
  // name is rejected; only the printing is left out. Pending repeats keep the loop alive after the
  // text of the list has ended.
  while ((*p != '_' && *p != '\0' && *p != 'e') || w->nrepeats > 0) {
    if (!guard.ok()) return false;
    // 'T' repeats one remembered type and 'N' repeats it a given number of times: "N21" stands for
    // type 1 twice.
    if (*p == 'N' || *p == 'T') {
      char code = *p++;
      int r = 1;
      if (code == 'N') {
        r = read_count_opt_underscore(p);
        if (r < 0) return false;
      }
      int t;
      if ((style_hp(w) || style_arm(w) || style_edg(w)) && w->types.size() >= 10) {
        // With ten or more types the index may have several digits.
        t = read_count(p);
        if (t <= 0) return false;
      } else {
        t = read_count_opt_underscore(p);
        if (t < 0) return false;
      }
      // The cfront numbers start at 1. A '0' becomes -1 and is refused by the check below.
      if (style_cfront_family(w)) --t;
      if (t < 0 || static_cast<size_t>(t) >= w->types.size()) return false;
      // Repeats pending from an 'n' code are served first. The short-circuit leaves r untouched
      // meanwhile, so the reference still yields its full count afterwards.
      while (w->nrepeats > 0 || --r >= 0) {
        if (!guard.ok() || static_cast<size_t>(t) >= w->types.size()) return false;
        // Copied because olddem_argument adds to w->types, which may move the strings.
        std::string text = w->types[t];
        const char *tem = text.c_str();
        if (need_comma && print) app(decl, ", ");
        std::string arg;
        if (!olddem_argument(w, tem, arg)) return false;
        if (print) app(decl, arg);
        need_comma = true;
      }
    } else {
      if (need_comma && print) app(decl, ", ");
      std::string arg;
      if (!olddem_argument(w, p, arg)) return false;
      if (print) app(decl, arg);
      need_comma = true;
    }
  }
  // The ellipsis ends the list and follows its comma without a blank: "foo__Fie" gives
  // "foo(int,...)".
  if (*p == 'e') {
    ++p;
    if (print) {
      if (need_comma) app(decl, ",");
      app(decl, "...");
    }
  }
  if (print) app(decl, ")");
  return guard.ok();
}

// An argument list inside a type: its types are not remembered, and its
// repeats are its own.
bool olddem_nested_arguments(demangle_work *w, const char *&p, std::string &decl) {
  ++w->forgetting_types;
  // Moved out, so an 'n' at the start of the inner list finds no previous argument and fails
  // instead of repeating one from the outer list.
  std::unique_ptr<std::string> saved_previous = std::move(w->previous_argument);
  int saved_repeats = w->nrepeats;
  w->nrepeats = 0;
  bool ok = olddem_arguments(w, p, decl);
  // Restored on failure as well, so the outer list gets back the state it had.
  w->previous_argument = std::move(saved_previous);
  w->nrepeats = saved_repeats;
  --w->forgetting_types;
  return ok;
}

// ---- qualified and class names ------------------------------------------

bool olddem_qualified(demangle_work *w, const char *&p, std::string &result,
                      bool isfuncname, bool append) {
  depth_guard guard;
  if (!guard.ok()) return false;
  // Reserved before the parts are read, so the whole name gets a lower number than the classes
  // inside it.
  int bindex = register_btype(w);
  // Bit 0 marks a constructor or destructor of a class. The value 2, for functions run at program
  // start or end, has that bit clear and does not make the last part a function name.
  isfuncname = isfuncname && ((w->constructor & 1) || (w->destructor & 1));
  std::string temp, last_name;
  int parts = 0;
  bool success = true;

  // The reference stands for a complete prefix; parts stays 0 and the loop below is skipped.
  if (*p == 'K') {
    ++p;
    int idx = read_index(p);
    if (idx < 0 || static_cast<size_t>(idx) >= w->ktypes.size()) return false;
    std::string copy = w->ktypes[idx];
    app(temp, copy);
  } else {
    // Three spellings of the number of parts: "Q2" gives 2, "Q2_" gives 2 and skips the '_', and
    // "Q_12_" gives 12 through read_index. Zero parts in the short form are refused.
    switch (p[1]) {
      case '_':
        ++p;
        parts = read_index(p);
        if (parts < 0) return false;
        break;
      case '1': case '2': case '3': case '4': case '5':
      case '6': case '7': case '8': case '9':
        parts = p[1] - '0';
        if (p[2] == '_') ++p;
        p += 2;
        break;
      default:
        return false;
    }
    // Every part takes at least one character; more parts than characters
    // left would read empty names past the end of the text.
    if (!has_chars(p, parts)) return false;
  }

  // "Q23Foo3Bar" gives "Foo", "Foo::" and "Foo::Bar" in turn; "Foo" and "Foo::Bar" are remembered
  // for 'K', without the trailing scope operator.
  while (parts-- > 0) {
    bool remember_k = true;
    last_name.clear();
    if (*p == '_') ++p;
    if (*p == 't') {
      // last_name receives the bare template name, which a constructor repeats without its
      // arguments. The template does not register itself, since the whole qualified name does.
      success = olddem_template(w, p, temp, &last_name, true, false);
    } else if (*p == 'K') {
      ++p;
      int idx = read_index(p);
      if (idx < 0 || static_cast<size_t>(idx) >= w->ktypes.size()) {
        success = false;
      } else {
        std::string copy = w->ktypes[idx];
        app(temp, copy);
      }
      // A prefix taken from the list is already in it; adding it again would shift the numbers of
      // later ones.
      remember_k = false;
    } else if (style_edg(w)) {
      int n = read_count(p);
      if (n < 0 || !has_chars(p, n)) {
        success = false;
      } else {
        // In this style a part may be a mangled name itself, so it is decoded on its own.
        append_demangled(w, p, n, temp);
        p += n;
      }
    } else {
      success = olddem_type(w, p, last_name) != 0;
      if (success) app(temp, last_name);
    }
    if (!success || !guard.ok()) {
      success = false;
      break;
    }
    if (remember_k) remember_ktype(w, temp);
    if (parts > 0) app(temp, scope(w));
  }
  remember_btype(w, temp, bindex);

  if (isfuncname) {
    app(temp, scope(w));
    if (w->destructor & 1) app(temp, "~");
    // Repeats the last part as the function's name: "Foo::Bar" becomes "Foo::Bar::Bar", or
    // "Foo::Bar::~Bar" for a destructor.
    app(temp, last_name);
  }
  if (append) {
    app(result, temp);
  } else {
    // In prepend mode the text already there is the inner name, so "f" becomes "Foo::Bar::f"; an
    // empty text gets no trailing scope operator.
    if (!result.empty()) app(temp, scope(w));
    prep(result, temp);
  }
  return success && guard.ok();
}

bool olddem_class_name(demangle_work *w, const char *&p, std::string &result) {
  int n = read_count(p);
  // The count is checked against the rest first, because olddem_arm_hp_template takes n
  // characters, and looks at the one behind them, without a check of its own.
  if (n < 0 || !has_chars(p, n)) return false;
  olddem_arm_hp_template(w, p, n, result);
  return true;
}

// A literal of the cfront templates: an optional sign and digits.
bool copy_number(const char *&p, std::string &out) {
  if (*p == '-') {
    app(out, "-");
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  if (!is_digit(*p)) return false;
  while (is_digit(*p)) app(out, p++, 1);
  return true;
}

// An HP integral template argument: 'U' or 'S', then 'N' (negative), 'P'
// (positive) and digits, or 'M' for the most negative int.
bool hp_const_value(const char *&p, std::string &out) {
  // "SN12" gives "-12" and "UP5" gives "5U". The letter 'M' stands for the complete value and
  // returns before the suffix.
  bool is_unsigned = *p == 'U';
  ++p;
  switch (*p) {
    case 'N': app(out, "-"); ++p; break;
    case 'P': ++p; break;
    case 'M': app(out, "-2147483648"); ++p; return true;
    default: return false;
  }
  if (!is_digit(*p)) return false;
  while (is_digit(*p)) app(out, p++, 1);
  if (is_unsigned) app(out, "U");
  return true;
}

// An HP named constant: 'A' and a count-prefixed name, printed as its address.
bool hp_literal(demangle_work *w, const char *&p, std::string &out) {
  ++p;
  int n = read_count(p);
  if (n <= 0 || !has_chars(p, n)) return false;
  app(out, "&");
  // The name may be mangled, in which case its decoded form follows the '&'.
  append_demangled(w, p, n, out);
  p += n;
  return true;
}

// Finds the anchor of a cfront or EDG parameterized name within its n
// characters: the text after it is a count that reaches exactly to n and
// starts with '_'.
bool arm_pt(const demangle_work *w, const char *name, int n, const char *&anchor,
            const char *&args) {
  // For "Vec__pt__2_i" with n = 12 the anchor is at 3 and the count "2" ends at 10; 10 + 2 = 12
  // matches, so the arguments start at "i". The count includes its '_'. An anchor found behind the
  // n characters cannot match.
  auto fits = [&](const char *a, int skip) {
    const char *q = a + skip;
    int len = read_count(q);
    if (len < 0 || (q - name) + static_cast<long>(len) != n || *q != '_') return false;
    anchor = a;
    args = q + 1;
    return true;
  };
  charge(std::strlen(name));
  // A mismatch here falls through, as the other styles below may be set too; in the second block
  // the first anchor found decides.
  if (style_arm(w) || style_hp(w)) {
    if (const char *a = std::strstr(name, "__pt__")) {
      if (fits(a, 6)) return true;
    }
  }
  if (style_auto(w) || style_edg(w)) {
    const char *a = std::strstr(name, "__tm__");
    if (!a) a = std::strstr(name, "__ps__");
    if (!a) a = std::strstr(name, "__pt__");
    if (a) return fits(a, 6);
    if ((a = std::strstr(name, "__S"))) return fits(a, 3);
  }
  return false;
}

// A class name of n characters, with its cfront, EDG or HP template
// arguments when it has them.
void olddem_arm_hp_template(demangle_work *w, const char *&p, int n, std::string &result) {
  depth_guard guard;
  if (!guard.ok()) return;

  // A count that passed has_chars leaves p[n] at worst on the NUL. The call for a template
  // function passes n = 0, so the 'X' is the first character itself.
  if (style_hp(w) && p[n] == 'X') {
    // Leave out specialisation pseudo-arguments such as "Tmpl<#1,#1.*>".
    const char *lt = static_cast<const char *>(std::memchr(p, '<', n));
    if (lt)
      app(result, p, lt - p);
    else
      app(result, p, n);
    p += n + 1;
    // Notes where the bracket starts, so that signature_class can cut the arguments from a
    // constructor's name. -1 means not set yet; later names within the same class part leave the
    // value alone.
    if (w->temp_start == -1) w->temp_start = static_cast<int>(result.size());
    int hold = w->options;
    // Function types among the arguments need their parameter lists even when the caller wants
    // none for the function itself; the options are put back before returning.
    w->options |= DEMANGLE_PARAMS;
    app(result, "<");
    while (guard.ok()) {
      std::string arg;
      bool ok;
      switch (*p) {
        case 'T': ++p; ok = olddem_type(w, p, arg) != 0; break;
        case 'U': case 'S': ok = hp_const_value(p, arg); break;
        case 'A': ok = hp_literal(w, p, arg); break;
        default: ok = false; break;
      }
      // A bad argument ends the list, but the bracket is still closed.
      if (!ok) break;
      app(result, arg);
      if (*p == '\0' || *p == '_') break;
      app(result, ",");
    }
    app(result, ">");
    if (*p == '_') ++p;
    w->options = hold;
    return;
  }

  const char *anchor, *args;
  if (arm_pt(w, p, n, anchor, args)) {
    const char *end = p + n;
    int hold = w->options;
    w->options |= DEMANGLE_PARAMS;
    app(result, p, anchor - p);
    if (w->temp_start == -1) w->temp_start = static_cast<int>(result.size());
    app(result, "<");
    while (args < end && guard.ok()) {
      std::string arg;
      // With 'X', a type is followed by 'L' and a number: "XiL5" prints "(int)5".
      if (*args == 'X') {
        // A literal with its type: "(type)value".
        ++args;
        std::string type;
        if (!olddem_type(w, args, type)) break;
        app(arg, "(");
        app(arg, type);
        app(arg, ")");
        if (*args != 'L') break;
        ++args;
        if (!copy_number(args, arg)) break;
      } else if (*args == 'L') {
        ++args;
        if (!copy_number(args, arg)) break;
      } else {
        const char *before = args;
        if (!olddem_type(w, args, arg)) break;
        // A '_' reads as a type of no characters, so without this test the loop would stay on the
        // same place.
        if (args == before) {
          // No progress: stop here, without the closing bracket.
          w->options = hold;
          p += n;
          return;
        }
      }
      app(result, arg);
      app(result, ",");
    }
    // A comma follows each argument; the last one is removed once the arguments are used up.
    if (args >= end && !result.empty() && result.back() == ',') result.pop_back();
    app(result, ">");
    w->options = hold;
  } else if (n > 10 && std::strncmp(p, "_GLOBAL_", 8) == 0 && is_marker(p[8]) &&
             p[9] == 'N' && p[10] == p[8]) {
    // Reached when the name starts with "_GLOBAL_", a marker, 'N' and the same marker again; the
    // rest of it is passed over without being printed.
    app(result, "{anonymous}");
  } else {
    // 0 records a plain name, where signature_class has nothing to cut.
    if (w->temp_start == -1) w->temp_start = 0;
    app(result, p, n);
  }
  // The cursor moves over the full count even when the arguments could not be read to their end.
  p += n;
}

// ---- templates -----------------------------------------------------------

bool olddem_template(demangle_work *w, const char *&p, std::string &tname,
                     std::string *trawname, bool is_type, bool remember) {
  // "t3Vec1Zi" reads the name "Vec", the count 1 and the type argument "i", which gives
  // "Vec<int>". With is_type false there is no name, and the arguments are stored in w->tmpl_args
  // instead.
  depth_guard guard;
  if (!guard.ok()) return false;
  ++p;  // 't', or 'H' for the arguments of a template function
  bool java_array = false;
  if (is_type) {
    if (*p == 'z') {
      // A template template parameter.
      if (p[1] == '\0') return false;
      p += 2;
      int idx = read_index(p);
      // The parameter is given by two indexes, as for 'X' in olddem_type, and is replaced by the
      // stored argument when there is one.
      if (idx < 0 || (w->has_tmpl_args && static_cast<size_t>(idx) >= w->tmpl_args.size()) ||
          read_index(p) < 0)
        return false;
      if (w->has_tmpl_args) {
        std::string copy = w->tmpl_args[idx];
        app(tname, copy);
        if (trawname) app(*trawname, copy);
      } else {
        app_template_index(tname, idx);
        if (trawname) app_template_index(*trawname, idx);
      }
    } else {
      int r = read_count(p);
      if (r <= 0 || !has_chars(p, r)) return false;
      // The comparison runs past the name into the count and the 'Z', so an array with one type
      // argument is recognised in one step; it prints as the element type and "[]".
      java_array = (w->options & DEMANGLE_JAVA) && std::strncmp(p, "JArray1Z", 8) == 0;
      if (!java_array) app(tname, p, r);
      if (trawname) app(*trawname, p, r);
      p += r;
    }
  }
  if (!java_array) app(tname, "<");

  int count = read_count_opt_underscore(p);
  // Every argument takes at least one character.
  if (count < 0 || !has_chars(p, count)) return false;
  if (!is_type) {
    // The slots are created first and filled one at a time. An index within the count is therefore
    // accepted while the list is still being read, and an argument not reached yet is empty.
    w->tmpl_args.assign(count, std::string());
    w->has_tmpl_args = true;
  }

  // Stays false for a count of 0, so a template without arguments is refused.
  bool success = false;
  bool need_comma = false;
  for (int i = 0; i < count; ++i) {
    if (!guard.ok()) return false;
    if (need_comma) app(tname, ", ");
    if (*p == 'Z') {
      // A type argument.
      ++p;
      std::string temp;
      success = olddem_type(w, p, temp) != 0;
      if (success) app(tname, temp);
      // Stored even when the type failed; the text is empty then.
      if (!is_type && static_cast<size_t>(i) < w->tmpl_args.size()) w->tmpl_args[i] = temp;
      if (!success) break;
    } else if (*p == 'z') {
      // A template template argument.
      ++p;
      success = olddem_template_template_parm(w, p, tname);
      int r2;
      // The name of the template follows its parameter description: "template <class> class" is
      // completed with a blank and the name.
      if (success && (r2 = read_count(p)) > 0 && has_chars(p, r2)) {
        app(tname, " ");
        app(tname, p, r2);
        if (!is_type && static_cast<size_t>(i) < w->tmpl_args.size())
          w->tmpl_args[i].assign(p, r2);
        p += r2;
      }
      if (!success) break;
    } else {
      // A value argument: its type (not printed) tells how to read it.
      std::string temp;
      // In "t3Vec2Zii5" the second argument has type "i" and value 5. The type yields only the
      // kind, so the result is "Vec<int, 5>".
      int kind = olddem_type(w, p, temp);
      if (!kind) {
        success = false;
        break;
      }
      std::string param;
      // For a type the value goes straight into the printed name; for a template function it is
      // collected apart, because it must also be stored.
      std::string &s = is_type ? tname : param;
      if (olddem_template_value(w, p, s, kind) <= 0) {
        success = false;
        break;
      }
      success = true;
      if (!is_type) {
        if (static_cast<size_t>(i) < w->tmpl_args.size()) w->tmpl_args[i] = param;
        app(tname, param);
      }
    }
    need_comma = true;
  }

  if (java_array) {
    app(tname, "[]");
  } else {
    // Keeps two closing brackets apart, as in "Vec<Vec<int> >".
    if (!tname.empty() && tname.back() == '>') app(tname, " ");
    app(tname, ">");
  }
  if (is_type && remember) {
    // Registered after the arguments, so nested templates and classes have lower numbers here,
    // unlike plain class names, whose slot is taken first.
    int bindex = register_btype(w);
    remember_btype(w, tname, bindex);
  }
  return success && guard.ok();
}

bool olddem_template_template_parm(demangle_work *w, const char *&p, std::string &tname) {
  depth_guard guard;
  if (!guard.ok()) return false;
  app(tname, "template <");
  int count = read_count_opt_underscore(p);
  // Each parameter needs a character, so the count is held against the rest; a count of 0 fails.
  bool success = count > 0 && has_chars(p, count);
  for (int i = 0; success && i < count; ++i) {
    if (i > 0) app(tname, ", ");
    // Two 'Z' codes print "template <class, class> class"; a nested 'z' recurses, and another
    // letter begins the type of a value parameter.
    if (*p == 'Z') {
      ++p;
      app(tname, "class");
    } else if (*p == 'z') {
      ++p;
      success = olddem_template_template_parm(w, p, tname);
    } else {
      std::string temp;
      success = olddem_type(w, p, temp) != 0;
      if (success) app(tname, temp);
    }
  }
  if (!tname.empty() && tname.back() == '>') app(tname, " ");
  app(tname, "> class");
  return success && guard.ok();
}

bool olddem_integral_value(demangle_work *w, const char *&p, std::string &s) {
  // Besides a number the value may be an expression or a qualified name, for example of an
  // enumerator.
  if (*p == 'E') return olddem_expression(w, p, s, kind_integral);
  if (*p == 'Q' || *p == 'K') return olddem_qualified(w, p, s, false, true);
  int value;
  bool skip_underscore = false;
  // The spellings of a number: "5" is 5, "m5" is -5, "_12_" is 12 and "_m12_" is -12. The sign
  // goes out before the digits are checked, and a failure makes the caller give up the text.
  if (p[0] == '_' && p[1] == 'm') {
    app(s, "-");
    p += 2;
    value = read_count(p);
    skip_underscore = true;
  } else if (*p == '_') {
    value = read_index(p);
  } else {
    if (*p == 'm') {
      app(s, "-");
      ++p;
    }
    value = read_count(p);
  }
  if (value < 0) return false;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", value);
  app(s, buf);
  // The closing '_' is skipped just for the "_m" form. After a plain number it belongs to the
  // caller, for example as the end of an array bound.
  if (skip_underscore && *p == '_') ++p;
  return true;
}

bool olddem_real_value(demangle_work *w, const char *&p, std::string &s) {
  if (*p == 'E') return olddem_expression(w, p, s, kind_real);
  // Copies the pieces in order, so "m1.5e3" gives "-1.5e3". Missing digits are not an error, and
  // an empty value succeeds.
  if (*p == 'm') {
    app(s, "-");
    ++p;
  }
  while (is_digit(*p)) app(s, p++, 1);
  if (*p == '.') {
    app(s, ".");
    ++p;
    while (is_digit(*p)) app(s, p++, 1);
  }
  if (*p == 'e') {
    app(s, "e");
    ++p;
    while (is_digit(*p)) app(s, p++, 1);
  }
  return true;
}

// Returns 1, 0 on failure, or -1 for a bad template-parameter index.
int olddem_template_value(demangle_work *w, const char *&p, std::string &s, int kind) {
  depth_guard guard;
  if (!guard.ok()) return 0;
  // A reference to a template parameter, allowed for any kind and so tested before it. Callers
  // compare the result with 0, which makes -1 a failure as well.
  if (*p == 'Y') {
    ++p;
    int idx = read_index(p);
    if (idx < 0 || (w->has_tmpl_args && static_cast<size_t>(idx) >= w->tmpl_args.size()) ||
        read_index(p) < 0)
      return -1;
    if (w->has_tmpl_args) {
      std::string copy = w->tmpl_args[idx];
      app(s, copy);
    } else {
      app_template_index(s, idx);
    }
    return 1;
  }
  switch (kind) {
    case kind_integral:
      return olddem_integral_value(w, p, s) ? 1 : 0;
    case kind_char: {
      if (*p == 'm') {
        app(s, "-");
        ++p;
      }
      app(s, "'");
      int value = read_count(p);
      // A character code beyond a byte cannot be printed as one character.
      if (value <= 0 || value > 255) return 0;
      char c = static_cast<char>(value);
      app(s, &c, 1);
      app(s, "'");
      return 1;
    }
    case kind_bool: {
      int value = read_count(p);
      // A missing number gives -1 and fails like other values beside 0 and 1.
      if (value == 0) {
        app(s, "false");
        return 1;
      }
      if (value == 1) {
        app(s, "true");
        return 1;
      }
      return 0;
    }
    case kind_real:
      return olddem_real_value(w, p, s) ? 1 : 0;
    case kind_pointer: case kind_reference: {
      // A qualified name is printed without the '&' that a counted name gets for a pointer.
      if (*p == 'Q') return olddem_qualified(w, p, s, false, true) ? 1 : 0;
      int len = read_count(p);
      if (len < 0) return -1;
      // A length of 0 is the null pointer, not an empty name.
      if (len == 0) {
        app(s, "0");
        return 1;
      }
      if (!has_chars(p, len)) return 0;
      // A reference argument names the object itself, so only a pointer shows the '&'.
      if (kind == kind_pointer) app(s, "&");
      append_demangled(w, p, len, s);
      p += len;
      return 1;
    }
    default:
      return 0;
  }
}

bool olddem_expression(demangle_work *w, const char *&p, std::string &s, int kind) {
  depth_guard guard;
  if (!guard.ok()) return false;
  // Values and operators alternate until 'W': "E1pl2W" gives "(1 + 2)". The operands are read with
  // the kind the whole expression has, and an operand may be another expression.
  app(s, "(");
  ++p;  // 'E'
  bool success = true;
  bool need_operator = false;
  while (success && *p != 'W' && *p != '\0' && guard.ok()) {
    if (need_operator) {
      const operator_row *op = nullptr;
      for (const operator_row &row : operator_table) {
        // The code has no end mark, so prefixes are compared and the table order matters: "plus"
        // stands before "pl", which would otherwise match and leave "us" behind.
        if (std::strncmp(p, row.code, std::strlen(row.code)) == 0) {
          op = &row;
          break;
        }
      }
      if (!op) {
        success = false;
        break;
      }
      app(s, " ");
      app(s, op->printed);
      app(s, " ");
      p += std::strlen(op->code);
    } else {
      need_operator = true;
    }
    success = olddem_template_value(w, p, s, kind) > 0;
  }
  // Running into the end of the name without the closing 'W' is a failure, whatever was read so
  // far.
  if (*p != 'W') return false;
  app(s, ")");
  ++p;
  return success && guard.ok();
}

// ---- signatures ----------------------------------------------------------

// A class name at the top of a signature: the class the function belongs
// to, and for a constructor or destructor also the function's own name.
bool signature_class(demangle_work *w, const char *&p, std::string &decl) {
  // The slot is taken before the name, as for other classes. For "__3Bari", decl is empty on entry
  // and becomes "Bar", "::Bar" and "Bar::Bar"; the argument list is added later.
  int bindex = register_btype(w);
  std::string class_name;
  if (!olddem_class_name(w, p, class_name)) return false;
  if ((w->constructor & 1) || (w->destructor & 1)) {
    // The constructor's name leaves out the template arguments.
    size_t cut = class_name.size();
    // temp_start is the length before the bracket: for "Vec<int>" it is 3, so the constructor
    // prints as "Vec<int>::Vec". The minimum keeps the cut inside the name.
    if (w->temp_start != 0 && w->temp_start != -1)
      cut = std::min(cut, static_cast<size_t>(w->temp_start));
    prep(decl, std::string_view(class_name).substr(0, cut));
    if (w->destructor & 1) {
      prep(decl, "~");
      // Takes off the class part and leaves the 2 of a global constructor or destructor, so a
      // value of 3 returns to 2 and the name is still recognised as keyed at the end.
      w->destructor -= 1;
    } else {
      w->constructor -= 1;
    }
  }
  remember_ktype(w, class_name);
  remember_btype(w, class_name, bindex);
  prep(decl, scope(w));
  prep(decl, class_name);
  return true;
}

bool olddem_signature(demangle_work *w, const char *&p, std::string &decl) {
  // Reads class, qualifiers and parameter list in a loop, one code per round. The class is put in
  // front of decl, which holds the function name, and the arguments are added behind it.
  depth_guard guard;
  if (!guard.ok()) return false;
  bool success = true;
  bool func_done = false;
  bool expect_func = false;
  bool expect_return_type = false;
  const char *mark = nullptr;  // where the current class or qualifier run began

  while (success && *p && guard.ok()) {
    charge(1);
    switch (*p) {
      case 'Q':
        mark = p;
        success = olddem_qualified(w, p, decl, true, false);
        // The class takes a number as well, so back references in the own styles count it as the
        // first type. The cfront styles clear the list at the 'F'.
        if (success) remember_type(w, mark, p - mark);
        // No 'F' follows in these styles, so the argument list is read at the end of this same
        // round.
        if (style_own(w)) expect_func = true;
        mark = nullptr;
        break;
      case 'K':
        success = olddem_qualified(w, p, decl, true, false);
        if (style_own(w)) expect_func = true;
        mark = nullptr;
        break;
      case 'B': {
        std::string s;
        // olddem_type handles the reference itself; the class it names is then put before the
        // function name.
        success = olddem_type(w, p, s) != 0;
        if (success) {
          prep(decl, scope(w));
          prep(decl, s);
        }
        expect_func = true;
        break;
      }
      case 'S':
        // Keeps the start of the run, so that the type remembered for the class includes the
        // qualifiers before it.
        if (!mark) mark = p;
        ++p;
        w->static_type = 1;
        break;
      case 'C': case 'V': case 'u':
        // These belong to the member function. They are collected here and printed after the
        // parameter list, as in "Bar::foo(int) const".
        w->type_quals |= qualifier_bit(*p);
        if (!mark) mark = p;
        ++p;
        break;
      case 'L':
        // An HP local class: skip its number.
        if (!style_hp(w)) {
          success = false;
          break;
        }
        while (*p && *p != '_') ++p;
        if (!*p)
          success = false;
        else
          ++p;
        break;
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        if (!mark) mark = p;
        // Reset so that the position recorded next belongs to this class.
        w->temp_start = -1;
        success = signature_class(w, p, decl);
        if (success) remember_type(w, mark, p - mark);
        if (style_own(w) || style_edg(w)) {
          // The cfront family have their 'F'; let the loop read it.
          if (*p != 'F') expect_func = true;
        }
        mark = nullptr;
        break;
      case 'F':
        mark = nullptr;
        func_done = true;
        ++p;
        // Needed because 'T' and 'N' in these styles count from the first parameter, not from the
        // class.
        if (style_cfront_family(w)) forget_types(w);
        success = olddem_arguments(w, p, decl);
        if (success && (style_auto(w) || style_edg(w)) && *p == '_') {
          // A return type, read and dropped.
          ++p;
          std::string return_type;
          success = olddem_type(w, p, return_type) != 0;
        }
        break;
      case 't': {
        std::string tname, trawname;
        if (!mark) mark = p;
        // trawname gets the name without arguments, which a constructor or destructor repeats:
        // "Vec<int>::Vec".
        success = olddem_template(w, p, tname, &trawname, true, true);
        if (success) remember_type(w, mark, p - mark);
        app(tname, scope(w));
        prep(decl, tname);
        if (w->destructor & 1) {
          app(decl, "~");
          app(decl, trawname);
          // Lowered before the next test, so a destructor does not get its name a second time.
          w->destructor -= 1;
        }
        if ((w->constructor & 1) || (w->destructor & 1)) {
          app(decl, trawname);
          w->constructor -= 1;
        }
        mark = nullptr;
        expect_func = true;
        break;
      }
      case 'H': {
        if (!style_own(w)) {
          success = false;
          break;
        }
        // The arguments of a template function, kept for 'X' references.
        std::string tname;
        // The text is discarded: what counts is w->tmpl_args. In "foo__H1Zi_X01_v" the argument
        // "int" is stored, "X01" then prints it as the parameter, and the "v" after the '_' goes
        // in front, giving "void foo(int)".
        success = olddem_template(w, p, tname, nullptr, false, false);
        // Constructors have no return type, so a later '_' is not accepted for them.
        if (!(w->constructor & 1)) expect_return_type = true;
        // Steps over the separator between the template arguments and the signature.
        if (*p) ++p;
        break;
      }
      case '_':
        if (style_own(w) && expect_return_type) {
          ++p;
          std::string return_type;
          success = olddem_type(w, p, return_type) != 0;
          // Adds the blank between the return type and the name, and none when the type came out
          // empty.
          app_blank(return_type);
          prep(decl, return_type);
        } else if (style_hp(w)) {
          // An alternate entry number.
          ++p;
          while (is_digit(*p)) ++p;
        } else {
          success = false;
        }
        break;
      default:
        if (style_own(w)) {
          // The first argument type: the argument list starts here.
          func_done = true;
          success = olddem_arguments(w, p, decl);
        } else {
          success = false;
        }
        break;
    }
    // Runs after the switch so that the cases naming a class share one place for the argument list
    // that follows directly.
    if (success && expect_func) {
      func_done = true;
      if (style_lucid(w) || style_arm(w) || style_edg(w)) forget_types(w);
      success = olddem_arguments(w, p, decl);
      expect_func = false;
    }
  }
  // A signature that ended without a parameter list still gets one; at the end of the name that
  // prints "(void)".
  if (success && !func_done && style_own(w)) success = olddem_arguments(w, p, decl);
  if (success && print_params(w)) {
    // Both go behind the parameter list and are tied to the option that prints it.
    if (w->static_type) app(decl, " static");
    if (w->type_quals) {
      app_blank(decl);
      app(decl, qualifier_text(w->type_quals));
    }
  }
  return success && guard.ok();
}

// ---- function names ------------------------------------------------------

// The text before the separator is the function's name; operator names are
// turned into their printed form.
bool olddem_function_name(demangle_work *w, const char *&p, std::string &decl, const char *sep) {
  // The name is taken as it stands first, and the cursor moves behind the separator even when the
  // name turns out to be no operator.
  app(decl, p, sep - p);
  p = sep + 2;
  if (style_hp(w) && *p == 'X') olddem_arm_hp_template(w, p, 0, decl);

  if (style_cfront_family(w)) {
    if (decl == "__ct") {
      w->constructor += 1;
      // Emptied because the class read from the signature supplies the function's name.
      decl.clear();
      return true;
    }
    if (decl == "__dt") {
      w->destructor += 1;
      decl.clear();
      return true;
    }
  }

  // A copy, since the helpers below clear decl while codes are still being taken from the name.
  const std::string name = decl;
  size_t len = name.size();
  auto set_operator = [&](const operator_row *row, const char *suffix) {
    // An unknown code leaves decl as it was, so a function that merely looks like an operator
    // keeps its name.
    if (!row) return;
    decl.clear();
    app(decl, "operator");
    app(decl, row->printed);
    app(decl, suffix);
  };
  // The rest of the name is a mangled type: "__opi" gives "operator int". When it cannot be read,
  // the name stays.
  auto conversion = [&](size_t from) {
    std::string text = name.substr(from);
    const char *tem = text.c_str();
    std::string type;
    if (olddem_type(w, tem, type)) {
      decl.clear();
      app(decl, "operator ");
      app(decl, type);
    }
  };
  if (len >= 3 && name[0] == 'o' && name[1] == 'p' && is_marker(name[2])) {
    // "op$assign_plus" looks up "plus" and adds the suffix, giving "operator+="; "op$plus" gives
    // "operator+".
    if (len >= 10 && name.compare(3, 7, "assign_") == 0)
      set_operator(find_operator(std::string_view(name).substr(10)), "=");
    else
      set_operator(find_operator(std::string_view(name).substr(3)), "");
  } else if (len >= 5 && name.compare(0, 4, "type") == 0 && is_marker(name[4])) {
    conversion(5);
  } else if (len >= 4 && name.compare(0, 4, "__op") == 0) {
    conversion(4);
  } else if (len >= 4 && name[0] == '_' && name[1] == '_' && is_lower(name[2]) &&
             is_lower(name[3])) {
    // Four characters are a two-letter code, so "__ls" gives "operator<<"; five must start with
    // 'a', so "__apl" gives "operator+=".
    if (len == 4)
      set_operator(find_operator(std::string_view(name).substr(2, 2)), "");
    else if (len == 5 && name[2] == 'a' && is_lower(name[4]))
      set_operator(find_operator(std::string_view(name).substr(2, 3)), "");
  }
  return decl != ".";
}

// Tries the separators from sep on: the first split of the name into a
// function name and a signature that both decode wins.
bool olddem_try_separators(demangle_work *w, const char *&p, std::string &decl, const char *sep) {
  if (sep[2] == '\0') return false;
  // With one possible split, or in the cfront styles, nothing has to be tried out: the signature
  // is left to the caller.
  if (style_cfront_family(w) || scan_for(sep + 2, "__") == nullptr)
    return olddem_function_name(w, p, decl, sep);

  // Each candidate changes the cursor, the text and the work record, so all three are saved.
  // "foo__bar__Fi" first tries "foo" with the signature "bar__Fi", which fails at the 'a', and
  // then "foo__bar" with "Fi", giving "foo__bar(int)".
  const char *start = p;
  const std::string decl_init = decl;
  const demangle_work work_init = *w;
  charge(decl.size());
  while (sep[2] != '\0') {
    // On success the signature is consumed, so the cursor is at the end and demangle_old_scheme
    // does not read it again.
    if (olddem_function_name(w, p, decl, sep) && olddem_signature(w, p, decl)) return true;
    // With the budget spent a further candidate would fail at its first step.
    if (limits.exceeded) return false;
    // Back to the state before this candidate.
    p = start;
    decl = decl_init;
    *w = work_init;
    // The next run of underscores, at its last pair.
    const char *next = scan_for(sep + 2, "__");
    if (!next) break;
    while (next[2] == '_') ++next;
    // Taking the last pair of a run gives the extra underscores to the function name.
    sep = next;
  }
  return false;
}

// ---- special forms and the prefix ---------------------------------------

// The older scheme's own forms: destructors "_$_", virtual tables, static
// data members, thunks and type_info functions and nodes.
bool olddem_special_name(demangle_work *w, const char *&p, std::string &decl) {
  // A destructor is merely noted here; the class follows and is read by olddem_signature, so
  // "_$_3Bar" becomes "Bar::~Bar".
  if (p[0] == '_' && is_marker(p[1]) && p[2] == '_') {
    p += 3;
    w->destructor += 1;
    return true;
  }

  if (std::strncmp(p, "__vt_", 5) == 0 || (std::strncmp(p, "_vt", 3) == 0 && is_marker(p[3]))) {
    // Skips five characters of "__vt_" or four of "_vt" and its marker; the third character tells
    // them apart.
    p += p[2] == 'v' ? 5 : 4;
    bool success = true;
    // Class parts are separated by markers: "_vt$3Foo$3Bar" gives "Foo::Bar virtual table".
    while (*p && success && !limits.exceeded) {
      if (*p == 'Q' || *p == 'K') {
        success = olddem_qualified(w, p, decl, false, true);
      } else if (*p == 't') {
        success = olddem_template(w, p, decl, nullptr, true, true);
      } else {
        int n;
        if (is_digit(*p)) {
          n = read_count(p);
          // A count larger than the rest ends the table's name.
          if (n < 0 || !has_chars(p, n)) break;
        } else {
          // A part without a count reaches to the next marker or to the end of the name.
          n = static_cast<int>(std::strcspn(p, markers));
          charge(n);
        }
        app(decl, p, n);
        p += n;
      }
      const char *mk = std::strpbrk(p, markers);
      charge(mk ? static_cast<size_t>(mk - p) : scan_length(p));
      // A part must end exactly at a marker, unless no marker is left; stray text before the next
      // one makes the name invalid.
      if (success && (mk == nullptr || mk == p)) {
        if (mk) {
          app(decl, scope(w));
          ++p;
        }
      } else {
        success = false;
      }
    }
    if (success) app(decl, " virtual table");
    return success && !limits.exceeded;
  }

  if (p[0] == '_' && (is_digit(p[1]) || p[1] == 'Q' || p[1] == 't') &&
      std::strpbrk(p, markers) != nullptr) {
    // A static data member: the class, a marker and the member's name.
    ++p;
    bool success = true;
    // "_3Foo$bar" gives "Foo::bar": the class in one of its three forms, then the marker, then the
    // member's name as plain text to the end.
    if (*p == 'Q') {
      success = olddem_qualified(w, p, decl, false, true);
    } else if (*p == 't') {
      success = olddem_template(w, p, decl, nullptr, true, true);
    } else {
      int n = read_count(p);
      if (n < 0 || !has_chars(p, n)) {
        success = false;
      } else {
        if (n > 10 && std::strncmp(p, "_GLOBAL_", 8) == 0 && is_marker(p[8]) && p[9] == 'N' &&
            p[10] == p[8])
          app(decl, "{anonymous}");
        else
          app(decl, p, n);
        p += n;
      }
    }
    // Without the marker behind the class this is no data member; the caller then goes on with
    // olddem_prefix.
    if (success && is_marker(*p)) {
      ++p;
      app(decl, scope(w));
      app(decl, p);
      p += scan_length(p);
      return true;
    }
    return false;
  }

  if (std::strncmp(p, "__thunk_", 8) == 0) {
    const char *q = p + 8;
    int delta = read_count(q);
    if (delta < 0 || *q == '\0') return false;
    ++q;
    // Decodes the target as a complete name on the same work record; demangle_old_scheme saves and
    // restores the constructor, destructor, static and qualifier fields around it.
    char *method = demangle_old_scheme(w, q);
    if (!method) return false;
    char buf[64];
    // The offset is stored without its sign: "__thunk_8_foo__Fi" gives "virtual function thunk
    // (delta:-8) for foo(int)".
    std::snprintf(buf, sizeof buf, "virtual function thunk (delta:%d) for ", -delta);
    app(decl, buf);
    app(decl, method);
    std::free(method);
    p = q + scan_length(q);
    return true;
  }

  if (std::strncmp(p, "__t", 3) == 0 && (p[3] == 'i' || p[3] == 'f')) {
    bool function = p[3] == 'f';
    p += 4;
    bool success;
    if (*p == 'Q' || *p == 'K') {
      success = olddem_qualified(w, p, decl, false, true);
    } else if (*p == 't') {
      success = olddem_template(w, p, decl, nullptr, true, true);
    } else {
      std::string type;
      success = olddem_type(w, p, type) != 0;
      app(decl, type);
    }
    // The type must use up the name, so leftover text means that this was some other symbol.
    if (success && *p) success = false;
    if (success) app(decl, function ? " type_info function" : " type_info node");
    return success && !limits.exceeded;
  }
  return false;
}

// The cfront virtual table "__vtbl__" and its count-prefixed class names,
// innermost last.
bool arm_vtable(demangle_work *w, const char *&p, std::string &decl) {
  if (std::strncmp(p, "__vtbl__", 8) != 0) return false;
  // Check the whole form before writing anything.
  const char *q = p + 8;
  // A dry run on a second cursor: since it accepted each count, the loop below can use them
  // without checks, and a refusal leaves decl and the caller's cursor untouched.
  while (*q) {
    int n = read_count(q);
    if (n < 0 || !has_chars(q, n)) return false;
    q += n;
    if (q[0] == '_' && q[1] == '_') q += 2;
  }
  p += 8;
  while (*p) {
    int n = read_count(p);
    // Later names go in front: "__vtbl__3Foo__3Bar" gives "Foo", "::Foo" and then "Bar::Foo
    // virtual table".
    prep(decl, std::string_view(p, n));
    p += n;
    if (p[0] == '_' && p[1] == '_') {
      prep(decl, "::");
      p += 2;
    }
  }
  app(decl, " virtual table");
  (void)w;
  return true;
}

bool olddem_prefix(demangle_work *w, const char *&p, std::string &decl) {
  // The length lets the fixed positions below, such as p[8] to p[10], be read without passing the
  // end.
  size_t len = scan_length(p);
  bool success = true;

  if (len >= 7 && (std::strncmp(p, "_imp__", 6) == 0 || std::strncmp(p, "__imp_", 6) == 0)) {
    // An imported-symbol stub.
    p += 6;
    w->dllimported = 1;
  } else if (len >= 11 && std::strncmp(p, "_GLOBAL_", 8) == 0) {
    // The value 2 is used rather than 1, so the keyed function can be a constructor itself: adding
    // 1 gives 3, and reading the class takes it back to 2, which demangle_old_scheme tests at the
    // end.
    if (is_marker(p[8]) && p[10] == p[8] && (p[9] == 'D' || p[9] == 'I')) {
      if (p[9] == 'D')
        w->destructor = 2;
      else
        w->constructor = 2;
      p += 11;
      // The key may be a special form too, such as a destructor; otherwise the search for a
      // separator goes on from here.
      if (olddem_special_name(w, p, decl)) return true;
    }
  } else if ((style_arm(w) || style_hp(w) || style_edg(w)) && std::strncmp(p, "__std__", 7) == 0) {
    p += 7;
    w->destructor = 2;
  } else if ((style_arm(w) || style_hp(w) || style_edg(w)) && std::strncmp(p, "__sti__", 7) == 0) {
    p += 7;
    w->constructor = 2;
  }

  // The separator: the first "__", at the last pair of its run.
  const char *sep = scan_for(p, "__");
  if (sep) {
    // With "foo___Fi" the run has three underscores, so the separator moves by one and the name is
    // "foo_".
    size_t run = std::strspn(sep, "_");
    if (run > 2) sep += run - 2;
  }

  if (!sep) {
    // The name begins with the separator, so there is no function name before the class.
    success = false;
  } else if (sep == p && (is_digit(sep[2]) || sep[2] == 'Q' || sep[2] == 't' || sep[2] == 'K' ||
                          sep[2] == 'H')) {
    if ((style_lucid(w) || style_arm(w) || style_hp(w)) && is_digit(sep[2])) {
      // A cfront local variable: "__" and its nesting level before the name.
      p = sep + 2;
      read_count(p);
      // The rest is the plain variable name: "__2foo" prints "foo".
      app(decl, p);
      p += std::strlen(p);
    } else {
      // A constructor of the class the signature names (not in the cfront
      // family, where "__Q2_3foo3bar" is a nested type name).
      if (!style_cfront_family(w)) w->constructor += 1;
      p = sep + 2;
    }
  } else if ((style_arm(w) && sep[2] == 'p' && sep[3] == 't') ||
             (style_edg(w) && ((sep[2] == 't' && sep[3] == 'm') ||
                               (sep[2] == 'p' && sep[3] == 's') ||
                               (sep[2] == 'p' && sep[3] == 't')))) {
    // A parameterized class name over the whole text.
    olddem_arm_hp_template(w, p, static_cast<int>(scan_length(p)), decl);
  } else if (sep == p && !is_digit(sep[2]) && sep[2] != 't') {
    // Neither a class nor a table follows the leading underscores, so they belong to the function
    // name, as in "__ls__3Bar". The real separator is looked for behind them.
    if (!style_cfront_family(w) || !arm_vtable(w, p, decl)) {
      const char *q = sep;
      while (*q == '_') ++q;
      q = scan_for(q, "__");
      // A name that ends in its separator has no signature to decode.
      if (!q || q[2] == '\0')
        success = false;
      else
        return olddem_try_separators(w, p, decl, q);
    }
  } else if (sep[2] != '\0') {
    return olddem_try_separators(w, p, decl, sep);
  } else {
    success = false;
  }

  // The key may be an ordinary symbol without a signature, which is then printed unchanged.
  if (!success && (w->constructor == 2 || w->destructor == 2)) {
    // A global constructor or destructor keyed to a plain name.
    app(decl, p);
    p += std::strlen(p);
    success = true;
  }
  return success;
}

// Limits are counted per top-level name; nested calls share them.
class top_scope {
 public:
  // Must be constructed before the caller's own depth_guard, which raises the depth and would make
  // a top-level name look nested.
  top_scope() : outer_(limits.depth == 0) {
    // Clears the counts and the exceeded mark of the previous name, so one failure does not carry
    // over.
    if (outer_) limits = olddem_limits{};
  }
  bool outer() const { return outer_; }

 private:
  bool outer_;
};

}  // namespace

void demangle_work::olddem_copy_from(const demangle_work &o) {
  options = o.options;
  types = o.types;
  ktypes = o.ktypes;
  btypes = o.btypes;
  constructor = o.constructor;
  destructor = o.destructor;
  static_type = o.static_type;
  temp_start = o.temp_start;
  type_quals = o.type_quals;
  dllimported = o.dllimported;
  has_tmpl_args = o.has_tmpl_args;
  tmpl_args = o.tmpl_args;
  forgetting_types = o.forgetting_types;
  // The pointer owns its text, so the copy gets a string of its own and restoring a record cannot
  // disturb the saved one.
  previous_argument = o.previous_argument
                          ? std::make_unique<std::string>(*o.previous_argument)
                          : nullptr;
  nrepeats = o.nrepeats;
  size_t bytes = 0;
  // Copying costs work like building text. The extra 1 per string makes long lists of empty
  // strings count, so trying many separators uses up the budget.
  for (const auto *v : {&types, &ktypes, &btypes, &tmpl_args})
    for (const std::string &s : *v) bytes += s.size() + 1;
  charge(bytes);
}

void olddem_work_copy(demangle_work *to, const demangle_work *from) { *to = *from; }

void olddem_free_squangle_vectors(demangle_work *work) {
  // clear keeps the capacity; shrink_to_fit asks for the memory to be given back.
  work->ktypes.clear();
  work->ktypes.shrink_to_fit();
  work->btypes.clear();
  work->btypes.shrink_to_fit();
}

void olddem_free_work_extras(demangle_work *work) {
  work->types.clear();
  work->types.shrink_to_fit();
  work->tmpl_args.clear();
  work->tmpl_args.shrink_to_fit();
  work->has_tmpl_args = false;
  work->previous_argument.reset();
}

char *demangle_old_scheme(demangle_work *w, const char *mangled) {
  // Declared before the guard on purpose, see top_scope.
  top_scope top;
  depth_guard guard;
  // A thunk name runs this function again on the same record, so the outer name's state is kept
  // here and put back on the way out.
  const int saved_constructor = w->constructor;
  const int saved_destructor = w->destructor;
  const int saved_static = w->static_type;
  const int saved_quals = w->type_quals;
  w->constructor = w->destructor = w->type_quals = w->dllimported = 0;

  char *result = nullptr;
  if (mangled && *mangled && guard.ok()) {
    std::string decl;
    const char *p = mangled;
    bool success = false;
    // The special forms belong to the own styles; the others go directly to the prefix.
    if (style_own(w)) success = olddem_special_name(w, p, decl);
    // A failed special form leaves the cursor where it stopped.
    if (!success && !limits.exceeded) success = olddem_prefix(w, p, decl);
    // Text is left when the prefix or special form stopped behind the separator; a name already
    // read to its end skips this step.
    if (success && *p && !limits.exceeded) success = olddem_signature(w, p, decl);

    // The prefixes go on last, because the class, the scope and the return type are put in front
    // of decl before this.
    if (w->constructor == 2) {
      prep(decl, "global constructors keyed to ");
      w->constructor = 0;
    } else if (w->destructor == 2) {
      prep(decl, "global destructors keyed to ");
      w->destructor = 0;
    } else if (w->dllimported == 1) {
      prep(decl, "import stub for ");
      w->dllimported = 0;
    }
    // Drops the remembered types and template arguments; the 'K' and 'B' lists stay until
    // olddem_free_squangle_vectors is called.
    olddem_free_work_extras(w);
    // Null tells the caller that the name was not decoded; otherwise the caller owns the text.
    if (success && !limits.exceeded) result = new_text(decl);
  }

  w->constructor = saved_constructor;
  w->destructor = saved_destructor;
  w->static_type = saved_static;
  w->type_quals = saved_quals;
  return result;
}

char demangle_set_marker(char marker) {
  // Replaces the first entry and leaves '.' and '$' in the other two accepted. The array serves
  // the whole program, while the limits are kept per thread.
  markers[0] = marker;
  return marker;
}

const char *demangle_operator_code(const char *printed, int options) {
  if (!printed) return nullptr;
  for (const operator_row &row : operator_table) {
    // The printed form must match with its blanks, and the row must be of the wanted spelling: "+"
    // gives "pl" with the ANSI option and "plus" without. Where two rows fit, the earlier wins, so
    // "*=" gives "amu".
    if (std::strcmp(row.printed, printed) == 0 && (row.flags & kAnsi) == (options & kAnsi))
      return row.code;
  }
  return nullptr;
}

int demangle_operator_name(const char *opname, char *buf, unsigned size, int options) {
  (void)options;
  if (!opname || !buf || size == 0) return 0;
  std::string_view name(opname);
  const operator_row *row = nullptr;
  const char *suffix = "";
  // Accepts the same spellings as olddem_function_name apart from conversions, whose type would
  // have to be decoded.
  if (name.size() >= 3 && name[0] == 'o' && name[1] == 'p' && is_marker(name[2])) {
    if (name.size() >= 10 && name.substr(3, 7) == "assign_") {
      row = find_operator(name.substr(10));
      // The table holds the plain operator, so the '=' of an assignment form is added when
      // printing.
      suffix = "=";
    } else {
      row = find_operator(name.substr(3));
    }
  } else if (name.size() == 4 && name[0] == '_' && name[1] == '_' && is_lower(name[2]) &&
             is_lower(name[3])) {
    row = find_operator(name.substr(2, 2));
  } else if (name.size() == 5 && name.substr(0, 3) == "__a" && is_lower(name[3]) &&
             is_lower(name[4])) {
    row = find_operator(name.substr(2, 3));
  }
  if (!row) return 0;
  int n = std::snprintf(buf, size, "operator%s%s", row->printed, suffix);
  // snprintf returns the length it needed, so a value of size or more means the text was cut; that
  // gives 0 although buf has been written.
  return n >= 0 && static_cast<unsigned>(n) < size ? 1 : 0;
}
