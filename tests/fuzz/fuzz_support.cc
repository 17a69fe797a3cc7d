// Fuzzes the support library's parsers of untrusted text: the wildcard
// matcher (patterns come from linker and version scripts), the splitting
// of response-file text and its written form, and the option parser over
// arbitrary words. The first byte picks the parser.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/argvec.h"
#include "support/optparse.h"
#include "support/wildcard.h"

namespace {

// Returns at least one string: empty input gives one empty string, and each NUL starts a new one,
// so "a", NUL, NUL, "b" gives "a", "", "b".
std::vector<std::string> split_at_nul(const uint8_t *data, size_t size) {
  std::vector<std::string> out(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      out.emplace_back();
    else
      out.back() += static_cast<char>(data[i]);
  }
  return out;
}

// Needs both a pattern and a text; later parts are ignored. The length limits bound the work a
// single match can cause.
void fuzz_wildcard(const uint8_t *data, size_t size) {
  if (size < 1) return;
  int flags = data[0] & 31;
  auto parts = split_at_nul(data + 1, size - 1);
  if (parts.size() < 2 || parts[0].size() > 64 || parts[1].size() > 256) return;
  wildcard_match(parts[0].c_str(), parts[1].c_str(), flags);
}

// Checks a round trip: words parsed from the text, written out and parsed again must be the same.
// c_str() ends the text at its first NUL. The comparison is skipped when a word is empty.
void fuzz_argvec(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  char **words = argvec_from_string(text.c_str());
  bool any_empty = false;
  for (char **w = words; *w; ++w) any_empty |= **w == '\0';
  char *buf = nullptr;
  size_t len = 0;
  FILE *mem = open_memstream(&buf, &len);
  if (argvec_write(words, mem) != 0) abort();
  // buf is only dependable after the stream is closed, and is then ours to free.
  fclose(mem);
  if (!any_empty) {
    char **back = argvec_from_string(buf);
    // Runs until both lists end, so a list that stops early aborts instead of being read past its
    // null.
    for (int i = 0; words[i] || back[i]; ++i)
      if (!words[i] || !back[i] || strcmp(words[i], back[i]) != 0) abort();
    argvec_free(back);
  }
  free(buf);
  argvec_free(words);
}

void fuzz_optparse(const uint8_t *data, size_t size) {
  static const optparse_long_option table[] = {
      {"verbose", OPTARG_NONE, nullptr, 300},
      {"version", OPTARG_OPTIONAL, nullptr, 301},
      {"output", OPTARG_REQUIRED, nullptr, 302},
      {"out", OPTARG_REQUIRED, nullptr, 303},
      {nullptr, 0, nullptr, 0},
  };
  if (size < 1) return;
  // A selector byte of 0x0e picks "+:x" (low bits 2), long_only and the table.
  const char *shortopts[] = {"ab:c::W;", "-o:v", "+:x", ":o:W;"};
  const char *opts = shortopts[data[0] & 3];
  int long_only = (data[0] >> 2) & 1;
  bool with_table = (data[0] >> 3) & 1;
  auto words = split_at_nul(data + 1, size - 1);
  words.insert(words.begin(), "prog");
  std::vector<char *> argv;
  // argv points into the strings themselves, so words must not change from here on.
  for (auto &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(words.size());
  // These globals outlive a run, so they are set again before the first scan.
  optparse_print_errors = 0;
  optparse_index = 0;
  // The cap ends a scan that never returns -1, without reporting it; three words allow 20 steps.
  for (int steps = 0; steps < 4 * argc + 8; ++steps) {
    if (optparse_scan(argc, argv.data(), opts, with_table ? table : nullptr, nullptr,
                      long_only) == -1)
      break;
    // An index equal to argc is valid: every word has been consumed.
    if (optparse_index < 0 || optparse_index > argc) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  switch (data[0] % 3) {
    case 0: fuzz_wildcard(data + 1, size - 1); break;
    case 1: fuzz_argvec(data + 1, size - 1); break;
    default: fuzz_optparse(data + 1, size - 1); break;
  }
  return 0;
}
