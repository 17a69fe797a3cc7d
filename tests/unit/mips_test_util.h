// Helpers of the MIPS back-end tests: running the LLVM tools that make
// test objects, and an error handler that keeps the library's messages
// (with %A and %B expanded) for the tests to read.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "tov/tov.h"

namespace mips_test {

// Output of a shell command; its exit status in *status.
inline std::string run(const std::string &cmd, int *status = nullptr) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status) *status = st;
  return out;
}

inline bool have_tools() {
  static int have = -1;
  if (have < 0) {
    int st = 1;
    run("command -v llvm-mc && command -v yaml2obj && command -v clang >/dev/null 2>&1", &st);
    have = st == 0;
  }
  return have == 1;
}

// The library's messages since the last clear, one per element.
inline std::vector<std::string> &messages() {
  static std::vector<std::string> list;
  return list;
}

inline void capture_error(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char expanded[1100];
  char text[2000];
  if (_tov_expand_section_and_file(fmt, &ap, expanded, sizeof expanded)) {
    std::vsnprintf(text, sizeof text, expanded, ap);
    messages().push_back(text);
  }
  va_end(ap);
}

// All messages, each ended by a newline.
inline std::string all_messages() {
  std::string s;
  for (const std::string &m : messages()) s += m + "\n";
  return s;
}

}  // namespace mips_test
