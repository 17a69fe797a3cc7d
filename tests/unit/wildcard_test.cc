// Wildcard matcher: a table of patterns, texts and flags, plus the cost of
// a pattern with many stars.
#include "support/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char *pattern;
  const char *text;
  int flags;
  // 0 means a match and 1 means none, so this must not be read as a truth value.
  int result;
};

constexpr int S = WILDCARD_SLASH_EXPLICIT, E = WILDCARD_NO_ESCAPE, D = WILDCARD_DOT_EXPLICIT,
              P = WILDCARD_PREFIX_DIR, I = WILDCARD_IGNORE_CASE;

const Case kCases[] = {
    {"*", "", 0, 0},
    {"*", "anything", 0, 0},
    {"*", "a/b", S, 0},
    {".text*", ".text", 0, 0},
    {".text.*", ".text", 0, 1},
    {".text.*", ".text.hot", 0, 0},
    {"**x", "x", 0, 0},
    {"*?", "", 0, 1},
    {"*??", "ab", 0, 0},
    {"a?c", "abc", 0, 0},
    {"a?c", "ac", 0, 1},
    {"[a-c]x", "bx", 0, 0},
    {"[a-c]x", "dx", 0, 1},
    {"[!a-c]x", "dx", 0, 0},
    {"[^a-c]x", "bx", 0, 1},
    {"[]]x", "]x", 0, 0},
    {"[a-]x", "-x", 0, 0},
    {"[abc", "a", 0, 1},
    {"[a\\", "a", 0, 1},
    {"[ab\\", "a", 0, 1},
    {"[a-", "a", 0, 1},
    {"[\\]]", "]", 0, 0},
    {"\\*", "*", 0, 0},
    {"\\*", "x", 0, 1},
    {"\\*", "\\x", E, 0},
    {"a\\", "a", 0, 1},
    {"*.O", "main.o", I, 0},
    {"*.O", "main.o", 0, 1},
    {"[A-C]", "b", I, 0},
    {"a?b", "a/b", S, 1},
    {"a*b", "a/b", S, 0},  // a star's later attempts may cross '/'
    {"a[x/]b", "a/b", S, 1},
    {"a[/]b", "a/b", S, 0},  // only a "/" after an item's first byte is refused
    {"*", ".hidden", D, 1},
    {".*", ".hidden", D, 0},
    {"?x", ".x", D, 1},
    {"[.]x", ".x", D, 1},
    {"d/*", "d/.x", S | D, 1},
    {"d/*", "d/.x", D, 0},
    {"dir", "dir/file", P, 0},
    {"dir", "dir/file", 0, 1},
    {"*crt0.o", "/lib/crt0.o", 0, 0},
};

TEST(Wildcard, Table) {
  for (const Case &c : kCases)
    EXPECT_EQ(wildcard_match(c.pattern, c.text, c.flags), c.result)
        << "pattern " << c.pattern << " text " << c.text << " flags " << c.flags;
}

TEST(Wildcard, ManyStarsStayCheap) {
  std::string text(1000, 'a');
  std::string pattern;
  // Every "*a" can settle on many positions, so trying all combinations before the missing "b" is
  // admitted would take impractically long. No time limit is asserted; such a matcher would show
  // as a hanging test.
  for (int i = 0; i < 20; ++i) pattern += "*a";
  EXPECT_EQ(wildcard_match((pattern + "*b").c_str(), text.c_str(), 0), 1);
  // Twenty letters satisfy the "*a" items and the last star takes the other 980.
  EXPECT_EQ(wildcard_match((pattern + "*").c_str(), text.c_str(), 0), 0);
}

}  // namespace
