// Wildcard matcher (see wildcard.h).
//
// The pattern is walked one element at a time against the text; a '*'
// tries the rest of the pattern at every later text position. Those
// attempts depend only on the two positions (the leading-dot rule is off
// inside them), so once attempts nest, failed pairs are remembered: a
// pattern with many stars costs at most pattern length x text length
// attempts instead of growing with the power of the number of stars.
#include "support/wildcard.h"

#include <cstring>
#include <vector>

namespace {

using uchar = unsigned char;

constexpr size_t kMaxRemembered = size_t{1} << 26;

struct matcher {
  const uchar *pattern;
  const uchar *text;
  size_t pattern_len;
  size_t text_len;
  std::vector<bool> failed;  // (pattern pos, text pos) attempts known to fail
  bool remember = false;

  uchar fold(uchar c, int flags) const {
    return (flags & WILDCARD_IGNORE_CASE) && c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  }

  bool leading_dot(const uchar *n, int flags) const {
    if (!(flags & WILDCARD_DOT_EXPLICIT) || *n != '.') return false;
    return n == text || ((flags & WILDCARD_SLASH_EXPLICIT) && n[-1] == '/');
  }

  // An attempt started by a star; never with the leading-dot rule.
  int attempt(const uchar *p, const uchar *n, int flags, int depth) {
    size_t key = 0;
    if (depth > 0 && !remember) {
      size_t cells = (pattern_len + 1) * (text_len + 1);
      if (cells / (text_len + 1) == pattern_len + 1 && cells <= kMaxRemembered) {
        failed.assign(cells, false);
        remember = true;
      }
    }
    if (remember) {
      key = static_cast<size_t>(p - pattern) * (text_len + 1) + static_cast<size_t>(n - text);
      if (failed[key]) return 1;
    }
    int r = run(p, n, flags, depth + 1);
    if (r && remember) failed[key] = true;
    return r;
  }

  // A bracket expression at p (just after '[') against the byte at n.
  // Returns the position after the closing ']' on a match, else null.
  const uchar *bracket(const uchar *p, const uchar *n, int flags) const {
    const bool escapes = !(flags & WILDCARD_NO_ESCAPE);
    const bool negate = *p == '!' || *p == '^';
    if (negate) ++p;
    const uchar t = fold(*n, flags);
    bool hit = false;
    // The end test comes after the first item, so a ']' right after '['
    // (or after the negation) is an ordinary item.
    uchar c = *p++;
    for (;;) {
      if (c == '\0') return nullptr;
      uchar first = c;
      if (escapes && c == '\\') {
        if (*p == '\0') return nullptr;
        first = *p++;
      }
      first = fold(first, flags);
      uchar last = first;
      c = *p++;
      if ((flags & WILDCARD_SLASH_EXPLICIT) && c == '/') return nullptr;
      if (c == '-' && *p != ']') {
        last = *p++;
        if (escapes && last == '\\') last = *p++;
        if (last == '\0') return nullptr;
        last = fold(last, flags);
        c = *p++;
      }
      if (t >= first && t <= last) {
        hit = true;
        break;
      }
      if (c == ']') break;
    }
    // Skip to the closing ']' after a match; an unterminated expression
    // never matches.
    while (c != ']') {
      if (c == '\0') return nullptr;
      c = *p++;
      if (escapes && c == '\\') {
        if (*p == '\0') return nullptr;
        ++p;
      }
    }
    return hit != negate ? p : nullptr;
  }

  int run(const uchar *p, const uchar *n, int flags, int depth) {
    const bool escapes = !(flags & WILDCARD_NO_ESCAPE);
    for (uchar c; (c = *p++) != '\0'; ++n) {
      c = fold(c, flags);
      switch (c) {
        case '?':
          if (*n == '\0' || ((flags & WILDCARD_SLASH_EXPLICIT) && *n == '/') ||
              leading_dot(n, flags))
            return 1;
          break;

        case '*': {
          if (leading_dot(n, flags)) return 1;
          // A run of stars and question marks: each '?' takes one byte.
          for (c = *p++; c == '?' || c == '*'; c = *p++) {
            if ((flags & WILDCARD_SLASH_EXPLICIT) && *n == '/') return 1;
            if (c == '?') {
              if (*n == '\0') return 1;
              ++n;
            }
          }
          if (c == '\0') return 0;
          uchar next = fold(escapes && c == '\\' ? *p : c, flags);
          --p;
          const int inner = flags & ~WILDCARD_DOT_EXPLICIT;
          for (; *n != '\0'; ++n)
            if ((c == '[' || fold(*n, flags) == next) && attempt(p, n, inner, depth) == 0) return 0;
          return 1;
        }

        case '[': {
          if (*n == '\0' || leading_dot(n, flags)) return 1;
          p = bracket(p, n, flags);
          if (!p) return 1;
          break;
        }

        case '\\':
          if (escapes) {
            c = *p++;
            if (c == '\0') return 1;
            c = fold(c, flags);
          }
          [[fallthrough]];
        default:
          if (fold(*n, flags) != c) return 1;
          break;
      }
    }
    return *n == '\0' || ((flags & WILDCARD_PREFIX_DIR) && *n == '/') ? 0 : 1;
  }
};

}  // namespace

int wildcard_match(const char *pattern, const char *text, int flags) {
  matcher m{reinterpret_cast<const uchar *>(pattern), reinterpret_cast<const uchar *>(text),
            strlen(pattern), strlen(text), {}, false};
  return m.run(m.pattern, m.text, flags, 0);
}
