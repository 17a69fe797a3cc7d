// The DOS-profile rules of starting a program, and the PATH search under
// both file-name profiles: candidates in order, the command-line quoting,
// the environment block and the exit-code mapping.
#include "support/pex-win.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/filenames.h"

namespace {

// Records every candidate probed; accepts the one named FOUND.
struct probe_log {
  // Candidates are kept in call order and compared as a whole, so an extra, missing or reordered
  // probe fails the case.
  std::vector<std::string> tried;
  std::string found;
};

// Passed to pex_find_program as its callback, with the probe_log as ctx. Returning true ends the
// search: with "sub\tool.exe" as the match, only the .com and .exe forms are recorded.
bool record_probe(const char *candidate, void *ctx) {
  probe_log *log = static_cast<probe_log *>(ctx);
  log->tried.push_back(candidate);
  return log->found == candidate;
}

struct search_case {
  const char *name;
  const filename_profile *profile;
  const char *program;
  int search;
  // Null stands for an unset PATH, for which the bare name is still tried with each suffix.
  const char *path;
  const char *found;  // the candidate that exists, or "" for none
  std::vector<std::string> tried;
};

// Expected for PATH "a;;b": three elements times five forms. The empty middle element yields the
// name with no directory and no separator in front.
const std::vector<std::string> tool_in_a_empty_b = {
    "a\\tool.com", "a\\tool.exe", "a\\tool.bat", "a\\tool.cmd", "a\\tool",
    "tool.com",    "tool.exe",    "tool.bat",    "tool.cmd",    "tool",
    "b\\tool.com", "b\\tool.exe", "b\\tool.bat", "b\\tool.cmd", "b\\tool",
};

TEST(PexSearch, CandidatesInOrder) {
  const search_case cases[] = {
      {"dos: empty element", &filename_profile_dos, "tool", 1, "a;;b", "", tool_in_a_empty_b},
      {"dos: trailing separator adds no element", &filename_profile_dos, "tool", 1, "a;", "",
       {"a\\tool.com", "a\\tool.exe", "a\\tool.bat", "a\\tool.cmd", "a\\tool"}},
      {"dos: an extension already given is tried last as given", &filename_profile_dos,
       "tool.exe", 1, "d", "d\\tool.exe",
       {"d\\tool.exe.com", "d\\tool.exe.exe", "d\\tool.exe.bat", "d\\tool.exe.cmd", "d\\tool.exe"}},
      {"dos: a name with a directory is not searched", &filename_profile_dos, "sub/tool", 1, "a;b",
       "sub\\tool.exe", {"sub\\tool.com", "sub\\tool.exe"}},
      {"dos: no search flag", &filename_profile_dos, "tool", 0, "a", "tool.com", {"tool.com"}},
      {"dos: no PATH", &filename_profile_dos, "tool", 1, nullptr, "tool",
       {"tool.com", "tool.exe", "tool.bat", "tool.cmd", "tool"}},
      {"dos: '/' in an element becomes '\\'", &filename_profile_dos, "tool", 1, "c:/bin", "",
       {"c:\\bin\\tool.com", "c:\\bin\\tool.exe", "c:\\bin\\tool.bat", "c:\\bin\\tool.cmd",
        "c:\\bin\\tool"}},
      {"posix: elements in order", &filename_profile_posix, "cc", 1, "/usr/bin::/bin", "/bin/cc",
       {"/usr/bin/cc", "cc", "/bin/cc"}},
      {"posix: a backslash is part of the name", &filename_profile_posix, "a\\b", 1, "/x", "",
       {"/x/a\\b"}},
      {"posix: a name with a directory is not searched", &filename_profile_posix, "./cc", 1,
       "/usr/bin", "", {"./cc"}},
  };
  for (const search_case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh log for each case, so probes from one case cannot appear in the next.
    probe_log log{{}, c.found};
    pex_search_rules rules = pex_search_rules_for(*c.profile);
    char *got = pex_find_program(c.program, c.search, c.path, &rules, record_probe, &log);
    EXPECT_EQ(log.tried, c.tried);
    if (c.found[0] == '\0') {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.found);
    }
    // The caller owns the returned name; free accepts the null of a failed search.
    free(got);
  }
}

// Each argument is quoted, even an empty one. Backslashes are doubled only before a quote, inner
// or closing, and an inner quote takes one more: two before an inner quote become five, two at the
// end become four.
TEST(PexWin, CommandLineQuoting) {
  // Q stands for '"' and B for '\' in the names of the cases.
  static const struct { std::vector<std::string> args; const char *line; } cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"a\"b"}, "\"a\\\"b\""},             // aQb -> QaBQbQ
      {{"a\\\"b"}, "\"a\\\\\\\"b\""},       // aBQb -> QaBBBQbQ
      {{"dir\\"}, "\"dir\\\\\""},           // dirB -> QdirBBQ
      {{"a\\b"}, "\"a\\b\""},               // aBb -> QaBbQ
      {{"x y", "z"}, "\"x y\" \"z\""},
      {{"a\\\\\"b\\\\"}, "\"a\\\\\\\\\\\"b\\\\\\\\\""},  // aBBQbBB -> QaBBBBBQbBBBBQ
  };
  for (const auto &c : cases) {
    std::vector<char *> argv;
    // argv needs writable strings, and its pointers lead into this copy, which must stay alive and
    // unchanged until the line is built.
    std::vector<std::string> copy = c.args;
    for (auto &s : copy) argv.push_back(s.data());
    argv.push_back(nullptr);
    char *line = winpex_command_line(argv.data());
    EXPECT_STREQ(line, c.line);
    free(line);
  }
}

TEST(PexWin, EnvironmentBlockSortedByName) {
  char b1[] = "b=1", a2[] = "A=2", ab[] = "AB=0", path[] = "Path=x";
  char *env[] = {b1, a2, path, ab, nullptr};
  size_t size = 0;
  char *block = winpex_environment_block(env, &size);
  ASSERT_NE(block, nullptr);
  // Every entry ends in a NUL and one more closes the block: 4 + 5 + 4 + 7 + 1 = 21 bytes. The
  // length is given explicitly because a plain C string would stop at the first NUL.
  EXPECT_EQ(std::string(block, size), std::string("A=2\0AB=0\0b=1\0Path=x\0\0", 21));
  free(block);

  char *empty[] = {nullptr};
  // With no variables the result is null, not a block holding only terminators.
  EXPECT_EQ(winpex_environment_block(empty, &size), nullptr);
  EXPECT_EQ(winpex_environment_block(nullptr, &size), nullptr);
}

TEST(PexWin, EnvironmentCompareByNameOnly) {
  static const struct { const char *a, *b; int sign; } cases[] = {
      {"PATH=x", "path=y", 0},   // case and values do not count
      {"A=1", "AB=1", -1},       // '=' ends the name
      {"b=1", "A=2", 1},
      {"A", "A=5", 0},
  };
  for (const auto &c : cases) {
    // The comparison takes pointers to the entries, as a qsort comparator over a char * array
    // does; only the sign of its result counts.
    int r = winpex_env_compare(&c.a, &c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(PexWin, ExitCodeAsWaitStatus) {
  // The low eight bits of the code move up by eight: 0x1ff keeps 0xff and gives 0xff00, while 256
  // keeps nothing and gives 0. Code 3 is the exception, reported as death by SIGABRT instead of
  // 0x300.
  static const struct { uint32_t code; int status; } cases[] = {
      {0, 0}, {1, 256}, {2, 512}, {255, 0xff00}, {256, 0}, {0x1ff, 0xff00}, {3, SIGABRT},
  };
  for (const auto &c : cases) EXPECT_EQ(winpex_status_from_exit_code(c.code), c.status) << c.code;
  int abnormal = winpex_status_from_exit_code(3);
  // The host's own wait macros must decode the value, since callers read it as they would a status
  // from waitpid.
  EXPECT_TRUE(WIFSIGNALED(abnormal));
  EXPECT_EQ(WTERMSIG(abnormal), SIGABRT);
  EXPECT_EQ(WEXITSTATUS(winpex_status_from_exit_code(1)), 1);
}

}  // namespace
