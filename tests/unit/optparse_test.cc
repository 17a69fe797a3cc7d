// Option parser: clusters, arguments, long-option abbreviation and
// ambiguity, the three orderings, POSIXLY_CORRECT and long-only mode.
#include "support/optparse.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/unit/case_name.h"

namespace {

// These tests drive a getopt-style parser over small word lists and check the codes it returns,
// how it reorders the words, and where its index ends. The table cases go through run(), which
// repeats optparse_scan until -1 and turns each result into a string that can be compared. The
// remaining tests cover POSIXLY_CORRECT, the exact text on stderr, and table rows that store
// through a flag pointer. The parser's settings and position are globals and the environment is
// shared by the whole process, so the index is zeroed before each scan.
const optparse_long_option kLong[] = {
    {"verbose", OPTARG_NONE, nullptr, 'V'},
    {"version", OPTARG_OPTIONAL, nullptr, 300},
    {"output", OPTARG_REQUIRED, nullptr, 301},
    {"out", OPTARG_REQUIRED, nullptr, 302},
    {nullptr, 0, nullptr, 0},
};

// One scan over a vector, recorded as "code[=argument]" per result, with
// the vector as it stands afterwards and the final index.
struct Scan {
  // One entry per returned code, so "302=a" is code 302 with argument "a", and "?!111" is an error
  // whose failed option is 'o' (111).
  std::vector<std::string> results;
  std::vector<std::string> words;
  int index = 0;
};

// The words are taken by value because the parser gets writable pointers into them; the caller's
// strings stay untouched.
Scan run(std::vector<std::string> words, const char *shortopts,
         const optparse_long_option *table = nullptr, int long_only = 0) {
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  // The null terminator matches the argv given to main and is not counted in argc.
  argv.push_back(nullptr);
  // Zero starts a fresh scan. Otherwise the position left by the previous scan would carry over
  // into this one.
  optparse_index = 0;
  optparse_print_errors = 0;
  Scan s;
  int argc = static_cast<int>(words.size());
  // The argument and failed option are globals, so they are recorded before the next call can
  // change them.
  for (int code; (code = optparse_scan(argc, argv.data(), shortopts, table, nullptr,
                                       long_only)) != -1;) {
    // Codes 33 to 126 are shown as a character and the rest as decimal: 'V' gives "V", 300 gives
    // "300", and the operand code 1 gives "1".
    std::string r = code > 32 && code < 127 ? std::string(1, static_cast<char>(code))
                                            : std::to_string(code);
    if (code == '?' || code == ':') r += "!" + std::to_string(optparse_failed_option);
    // A null argument adds nothing, which keeps "x" (no argument) distinct from "x=val".
    if (optparse_argument) r += std::string("=") + optparse_argument;
    s.results.push_back(r);
  }
  // Read through argv, not the vector: the parser reorders the pointers, while the strings keep
  // their original order.
  for (int i = 0; i < argc; ++i) s.words.push_back(argv[i]);
  s.index = optparse_index;
  return s;
}

using V = std::vector<std::string>;

// One row of the table: the inputs to run() first, then the three expected parts of the Scan.
struct Case {
  const char *name;
  V words;
  const char *shortopts;
  const optparse_long_option *table;
  int long_only;
  V results;
  V words_after;
  // Expected position of the first word left over. When {"p", "a", "-x", "b", "--", "c"} becomes
  // {"p", "-x", "--", "a", "b", "c"}, it is 3, the slot of "a".
  int index;
};

// The listing shows a case's words and short options.
void PrintTo(const Case &c, std::ostream *os) {
  for (const std::string &w : c.words) *os << w << ' ';
  *os << "(\"" << c.shortopts << "\")";
}

class OptparseCases : public testing::TestWithParam<Case> {};

TEST_P(OptparseCases, Scan) {
  // With the variable set, scanning would stop at the first operand, and the cases that expect
  // reordering would fail.
  unsetenv("POSIXLY_CORRECT");
  const Case &c = GetParam();
  Scan s = run(c.words, c.shortopts, c.table, c.long_only);
  EXPECT_EQ(s.results, c.results);
  EXPECT_EQ(s.words, c.words_after);
  EXPECT_EQ(s.index, c.index);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OptparseCases,
    testing::Values(
        // A cluster advances the index once, after its last letter.
        Case{"cluster_advances_the_index_once",
             {"p", "-abc"}, "abc", nullptr, 0, {"a", "b", "c"}, {"p", "-abc"}, 2},
        // Attached and separate arguments; missing argument.
        Case{"attached_and_separate_arguments",
             {"p", "-ofile", "-o", "f2"}, "o:", nullptr, 0, {"o=file", "o=f2"},
             {"p", "-ofile", "-o", "f2"}, 4},
        Case{"missing_argument",
             {"p", "-o"}, "o:", nullptr, 0, {"?!111"}, {"p", "-o"}, 2},
        Case{"missing_argument_with_leading_colon",
             {"p", "-o"}, ":o:", nullptr, 0, {":!111"}, {"p", "-o"}, 2},
        // Optional argument: only attached text counts.
        Case{"optional_argument_only_attached",
             {"p", "-xval", "-x", "w"}, "x::", nullptr, 0, {"x=val", "x"},
             {"p", "-xval", "-x", "w"}, 3},
        Case{"unknown_short_option",
             {"p", "-q"}, "a", nullptr, 0, {"?!113"}, {"p", "-q"}, 2},
        // Abbreviation, ambiguity, exact match beating an earlier prefix.
        Case{"ambiguous_abbreviation",
             {"p", "--ver"}, "", kLong, 0, {"?!0"}, {"p", "--ver"}, 2},
        Case{"unique_abbreviation",
             {"p", "--verb"}, "", kLong, 0, {"V"}, {"p", "--verb"}, 2},
        Case{"optional_long_argument",
             {"p", "--version=x", "--version"}, "", kLong, 0, {"300=x", "300"},
             {"p", "--version=x", "--version"}, 3},
        Case{"exact_match_beats_an_earlier_prefix",
             {"p", "--out", "a", "--outp=b"}, "", kLong, 0, {"302=a", "301=b"},
             {"p", "--out", "a", "--outp=b"}, 4},
        Case{"argument_to_a_flag_and_missing_long_argument",
             {"p", "--verbose=1", "--output"}, "", kLong, 0, {"?!86", "?!301"},
             {"p", "--verbose=1", "--output"}, 3},
        Case{"unknown_long_option",
             {"p", "--nothing"}, "", kLong, 0, {"?!0"}, {"p", "--nothing"}, 2},
        // "--" ends the options; operands move behind them in order.
        Case{"double_dash_ends_the_options",
             {"p", "a", "-x", "b", "--", "c"}, "x", nullptr, 0, {"x"},
             {"p", "-x", "--", "a", "b", "c"}, 3},
        Case{"operands_move_behind_the_options",
             {"p", "a", "-x", "b", "-y", "c"}, "xy", nullptr, 0, {"x", "y"},
             {"p", "-x", "-y", "a", "b", "c"}, 3},
        // Ordering 2 returns operands in place; '+' stops at the first.
        Case{"in_order_returns_operands_in_place",
             {"p", "a", "-x", "b"}, "-x", nullptr, 0, {"1=a", "x", "1=b"},
             {"p", "a", "-x", "b"}, 4},
        Case{"plus_stops_at_the_first_operand",
             {"p", "-x", "a", "-x"}, "+x", nullptr, 0, {"x"}, {"p", "-x", "a", "-x"}, 2},
        // A lone "-" is an operand.
        Case{"lone_dash_is_an_operand",
             {"p", "-", "-x"}, "x", nullptr, 0, {"x"}, {"p", "-x", "-"}, 2},
        // Long-only: -verbose is long, -V short, -Vq falls back to a cluster.
        Case{"long_only_falls_back_to_a_cluster",
             {"p", "-verbose", "-V", "-Vq"}, "Vq", kLong, 1, {"V", "V", "V", "q"},
             {"p", "-verbose", "-V", "-Vq"}, 4},
        Case{"long_only_ambiguous_abbreviation",
             {"p", "-ver"}, "", kLong, 1, {"?!0"}, {"p", "-ver"}, 2},
        // "-W word" names a long option; an unknown word comes back as 'W'.
        Case{"W_names_a_long_option",
             {"p", "-W", "verbose", "-Wzzz"}, "W;", kLong, 0, {"V=verbose", "W=zzz"},
             {"p", "-W", "verbose", "-Wzzz"}, 4}),
    case_named_by<&Case::name>{});

// The short options carry no '+', yet the scan stops at "a" with index 2, just as the '+' case in
// the table does. The second half checks that the message says "illegal", where Messages expects
// "invalid" with the variable unset.
TEST(Optparse, PosixlyCorrectStopsAtOperandAndSaysIllegal) {
  setenv("POSIXLY_CORRECT", "1", 1);
  Scan s = run({"p", "-x", "a", "-x"}, "x");
  EXPECT_EQ(s.results, V{"x"});
  EXPECT_EQ(s.index, 2);
  optparse_index = 0;
  // run() switched error printing off, so it has to be turned on again before the message can be
  // captured.
  optparse_print_errors = 1;
  // Named strings give the parser writable char pointers that stay valid for the whole scan.
  std::string w0 = "p", w1 = "-q";
  char *argv[] = {w0.data(), w1.data(), nullptr};
  testing::internal::CaptureStderr();
  EXPECT_EQ(optparse_short(2, argv, "x"), '?');
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "p: illegal option -- q\n");
  // Reached even when a check above fails, since EXPECT_EQ does not leave the test; the setting
  // therefore does not leak into later tests.
  unsetenv("POSIXLY_CORRECT");
}

// Each case has one word after the program name, so a single scan call is enough to produce its
// message. Long-option messages repeat the dashes as typed, "--verbose" or "-verbose", while
// short-option messages give the bare letter.
TEST(Optparse, Messages) {
  struct {
    V words;
    int long_only;
    const char *text;
  } cases[] = {
      {{"p", "--ver"}, 0, "p: option `--ver' is ambiguous\n"},
      {{"p", "--verbose=1"}, 0, "p: option `--verbose' doesn't allow an argument\n"},
      {{"p", "-verbose=1"}, 1, "p: option `-verbose' doesn't allow an argument\n"},
      {{"p", "--output"}, 0, "p: option `--output' requires an argument\n"},
      {{"p", "--zz"}, 0, "p: unrecognized option `--zz'\n"},
      {{"p", "-zz"}, 1, "p: unrecognized option `-zz'\n"},
      {{"p", "-q"}, 0, "p: invalid option -- q\n"},
      {{"p", "-o"}, 0, "p: option requires an argument -- o\n"},
  };
  unsetenv("POSIXLY_CORRECT");
  // A non-const reference is needed so that data() yields the writable pointers argv holds.
  for (auto &c : cases) {
    std::vector<char *> argv;
    for (auto &w : c.words) argv.push_back(w.data());
    argv.push_back(nullptr);
    optparse_index = 0;
    optparse_print_errors = 1;
    // Capture starts before the scan and ends when the text is fetched, so each case sees only its
    // own output.
    testing::internal::CaptureStderr();
    optparse_scan(static_cast<int>(c.words.size()), argv.data(), "o:", kLong, nullptr,
                  c.long_only);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text);
  }
}

// A row with a flag pointer makes the scan return 0 and store the row's value, here 42, through
// the pointer. The abbreviation "--be" matches only "beta".
TEST(Optparse, FlagRowStoresValueAndReportsIndex) {
  int flag = 0;
  const optparse_long_option table[] = {{"alpha", OPTARG_NONE, nullptr, 1},
                                        {"beta", OPTARG_NONE, &flag, 42},
                                        {nullptr, 0, nullptr, 0}};
  std::string w0 = "p", w1 = "--be";
  char *argv[] = {w0.data(), w1.data(), nullptr};
  optparse_index = 0;
  // Starts at -1, which is no valid row, so the final 1 can only have been written by the parser.
  // It is the zero-based row of "beta".
  int idx = -1;
  EXPECT_EQ(optparse_long(2, argv, "", table, &idx), 0);
  EXPECT_EQ(flag, 42);
  EXPECT_EQ(idx, 1);
}

}  // namespace
