// Decoding of GNAT Ada symbol names (see ada-demangle.h).
//
// The encoding joins the parts of an expanded name with "__", spells
// operators as "O" and a word, and marks compiler-made subprograms with
// suffixes and separators (stream attributes "SR", finalisation "DF",
// elaboration "___elabb", overloading numbers "__2"). The decoder reads the
// name once from left to right; it appends to a text that grows as needed,
// since several expansions ("'Output", "'Elab_Body") are longer than what
// they replace.

#include "support/ada-demangle.h"

#include <cstring>
#include <string>
#include <string_view>

#include "support/alloc.h"

namespace {

struct ada_pair {
  const char *encoded;
  const char *printed;
};

// Tried in this order; the first whose encoding begins the text wins.
const ada_pair ada_operator_names[] = {
    {"Oabs", "abs"},    {"Oand", "and"},      {"Omod", "mod"},
    {"Onot", "not"},    {"Oor", "or"},        {"Orem", "rem"},
    {"Oxor", "xor"},    {"Oeq", "="},         {"One", "/="},
    {"Olt", "<"},       {"Ole", "<="},        {"Ogt", ">"},
    {"Oge", ">="},      {"Oadd", "+"},        {"Osubtract", "-"},
    {"Oconcat", "&"},   {"Omultiply", "*"},   {"Odivide", "/"},
    {"Oexpon", "**"},
};

const ada_pair ada_special_names[] = {
    {"_elabb", "'Elab_Body"}, {"_elabs", "'Elab_Spec"}, {"_size", "'Size"},
    {"_alignment", "'Alignment"}, {"_assign", ".\":=\""},
};

// Locale-independent classes: the encoding uses only ASCII.
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

char *new_text(std::string_view s) {
  char *out = static_cast<char *>(checked_malloc(s.size() + 1));
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  return out;
}

// Decodes the whole name into out; false when it is not recognised. The
// cursor only moves forward and every look-ahead stops at the terminating
// NUL, so the loop ends for every input.
bool decode(const char *p, std::string &out) {
  for (;;) {
    // An entity: a lower-case identifier or an operator.
    if (is_lower(*p)) {
      while (is_lower(*p) || is_digit(*p) ||
             (*p == '_' && (is_lower(p[1]) || is_digit(p[1])))) {
        out += *p++;
      }
    } else {
      const ada_pair *op = nullptr;
      for (const ada_pair &row : ada_operator_names) {
        if (std::strncmp(p, row.encoded, std::strlen(row.encoded)) == 0) {
          op = &row;
          break;
        }
      }
      if (!op) return false;
      out += '"';
      out += op->printed;
      out += '"';
      p += std::strlen(op->encoded);
    }

    // Suffixes.
    if (p[0] == 'T' && p[1] == 'K') {
      if (p[2] == 'B' && p[3] == '\0') return true;  // a task body
      if (p[2] == '_' && p[3] == '_') {
        out += '.';
        p += 4;
        continue;
      }
      return false;
    }
    if (p[0] == 'E' && p[1] == '\0') return false;  // an exception name
    if ((p[0] == 'P' || p[0] == 'N') && p[1] == '\0') return true;  // protected
    if (p[0] == 'S' && p[1] == '\0') return false;
    if (p[0] == 'X') {
      ++p;
      while (*p == 'n' || *p == 'b') ++p;
    }
    if (p[0] == 'S' && p[1] != '\0' && (p[2] == '_' || p[2] == '\0')) {
      switch (p[1]) {
        case 'R': out += "'Read"; break;
        case 'W': out += "'Write"; break;
        case 'I': out += "'Input"; break;
        case 'O': out += "'Output"; break;
        default: return false;
      }
      p += 2;
    }
    if (p[0] == 'D') {
      if (p[1] == 'F') {
        out += ".Finalize";
        return true;
      }
      if (p[1] == 'A') {
        out += ".Adjust";
        return true;
      }
      return false;
    }

    // Separators.
    if (p[0] == '_' && p[1] == '_' && is_digit(p[2])) {
      // An overloading number.
      p += 2;
      while (is_digit(*p) || (*p == '_' && is_digit(p[1]))) ++p;
      if (*p == 'X') {
        ++p;
        while (*p == 'n' || *p == 'b') ++p;
      }
    } else if (p[0] == '_' && p[1] == '_' && p[2] == '_' && p[3] != '_') {
      for (const ada_pair &row : ada_special_names) {
        if (std::strncmp(p + 2, row.encoded, std::strlen(row.encoded)) == 0) {
          out += row.printed;
          return true;
        }
      }
      return false;
    } else if (p[0] == '_' && p[1] == '_') {
      out += '.';
      p += 2;
      continue;
    } else if (p[0] == '_' && (p[1] == 'B' || p[1] == 'E')) {
      p += 2;
      while (is_digit(*p)) ++p;
      return p[0] == 's' && p[1] == '\0';
    } else if (p[0] == '_') {
      return false;
    }

    // A nested subprogram number.
    if (p[0] == '.' && is_digit(p[1])) {
      ++p;
      while (is_digit(*p)) ++p;
    }
    return *p == '\0';
  }
}

}  // namespace

char *demangle_ada(const char *mangled) {
  if (!mangled) return nullptr;
  if (std::strncmp(mangled, "_ada_", 5) == 0) mangled += 5;

  std::string out;
  if (is_lower(mangled[0]) && decode(mangled, out)) return new_text(out);

  // Not recognised: the name as it stands, in angle brackets unless it
  // already begins with one.
  if (mangled[0] == '<') return new_text(mangled);
  std::string quoted = "<";
  quoted += mangled;
  quoted += '>';
  return new_text(quoted);
}
