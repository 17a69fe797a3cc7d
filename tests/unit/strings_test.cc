// String functions: joining, the formatted-length estimate, error texts,
// copy_string_end and the hexadecimal digit table.
#include "support/strings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Turns the tests' literal arguments into the va_list that format_estimate_length takes.
size_t estimate(const char *format, ...) {
  va_list args;
  va_start(args, format);
  size_t n = format_estimate_length(format, args);
  va_end(args);
  return n;
}

TEST(Strings, Concatenation) {
  char *s = strings_concat_new("a", "", "bc", nullptr);
  EXPECT_STREQ(s, "abc");
  free(s);
  s = strings_concat_new(nullptr);
  EXPECT_STREQ(s, "");
  EXPECT_EQ(strings_total_length("ab", "cde", nullptr), 5u);
  char buf[8];
  // The shared form writes where this pointer says and returns its start; "xyz" and its NUL take 4
  // of the 8 bytes.
  strings_concat_target = buf;
  EXPECT_EQ(strings_concat_shared("x", "yz", nullptr), buf);
  EXPECT_STREQ(buf, "xyz");
  // s is both the string to replace and a piece; it is empty here, so the pieces give "q" + "" +
  // "r".
  s = strings_reconcat(s, "q", s, "r", nullptr);
  EXPECT_STREQ(s, "qr");
  free(s);
}

TEST(Strings, FormatEstimateAndResult) {
  // Format length and NUL 6, width 5, precision 2, 30 for the conversion and 307 more for a
  // floating-point one: 350.
  EXPECT_EQ(estimate("%5.2f", 1.0), 350u);
  // A negative width from the argument list counts by its magnitude, 7.
  EXPECT_EQ(estimate("%*d", -7, 3), 4u + 7 + 30);
  EXPECT_EQ(estimate("<%s>", "abcd"), 5u + 30 + 4);
  char *out;
  std::string wide(400, 'w');
  EXPECT_EQ(format_new_string(&out, "%s|%Lf|%d", wide.c_str(), 1.5L, 42), 400 + 1 + 8 + 1 + 2);
  EXPECT_EQ(std::string(out), wide + "|1.500000|42");
  free(out);
}

TEST(Strings, ErrnoText) {
  EXPECT_STREQ(errno_text(ENOENT), strerror(ENOENT));
  EXPECT_STREQ(errno_text(98765), "undocumented error #98765");
}

TEST(Strings, CopyStringEnd) {
  char buf[4];
  EXPECT_EQ(copy_string_end(buf, "ab"), buf + 2);
  EXPECT_EQ(buf[2], '\0');
}

TEST(Strings, HexDigitTable) {
  hexdigit_table_init();
  struct {
    unsigned char c;
    int v;
  } cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'c', 12}, {'C', 12}, {'F', 15},
               {'G', 99}, {' ', 99}, {0, 99}, {0xff, 99}, {'/', 99}, {':', 99}};
  // The index is unsigned, so 0xff reads entry 255 and not a negative one.
  for (auto c : cases) EXPECT_EQ(hexdigit_value[c.c], c.v) << c.c;
}

}  // namespace
