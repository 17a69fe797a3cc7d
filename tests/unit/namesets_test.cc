// The symbol-name sets: membership, the small tables of -y and --wrap, and
// the retain-symbols file with its interplay with -s/-S and a second file.
#include "lk/namesets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "lk/config.h"
#include "lk/lkmain.h"
#include "tov/hash.h"

namespace {

// Checks how names from trace, wrap and retain-symbols options end up in the linker's global sets.
// The fixture resets those globals and makes a temporary directory before each test; file() writes
// an input there, and the readers under test fill lk_link_info and lk_config. Membership goes
// through member(), which looks a name up without creating it and treats a set not yet made as
// empty. Since diagnostics go to stderr, tests start the capture after preparing state and before
// the call under test.
bool member(tov_hash_table *set, const char *name) {
  return set && tov_hash_lookup(set, name, false, false) != nullptr;
}

class NamesetsTest : public ::testing::Test {
 protected:
  // The tests share lk_link_info and lk_config, so a set left by one test would otherwise show up
  // in the next. Null sets also let a test tell "never created" from "created but empty".
  void SetUp() override {
    lk_set_config_defaults();
    lk_link_info.notice_set = nullptr;
    lk_link_info.wrap_set = nullptr;
    lk_link_info.keep_set = nullptr;
    lk_link_info.strip = TOV_STRIP_NONE;
    lk_program_name = "lk";
    // mkdtemp overwrites the X characters in place, so the pattern must be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/lk-namesets-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
  std::string file(const char *name, const std::string &text) {
    std::string path = dir + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a reader opens the path.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string dir;
};

TEST_F(NamesetsTest, TraceAndWrapSetsKeepOneEntryPerName) {
  add_trace_symbol("main");
  add_trace_symbol("main");
  add_trace_symbol("helper");
  add_wrap_symbol("malloc");
  ASSERT_NE(lk_link_info.notice_set, nullptr);
  EXPECT_EQ(lk_link_info.notice_set->size, 61u);
  EXPECT_EQ(lk_link_info.notice_set->count, 2u);
  EXPECT_TRUE(member(lk_link_info.notice_set, "main"));
  EXPECT_TRUE(member(lk_link_info.notice_set, "helper"));
  EXPECT_FALSE(member(lk_link_info.notice_set, "malloc"));
  EXPECT_TRUE(member(lk_link_info.wrap_set, "malloc"));
  EXPECT_EQ(lk_link_info.wrap_set->size, 61u);
  EXPECT_EQ(lk_link_info.keep_set, nullptr);
}

TEST_F(NamesetsTest, TheSetCopiesTheName) {
  char name[] = "temporary";
  add_wrap_symbol(name);
  name[0] = 'X';
  EXPECT_TRUE(member(lk_link_info.wrap_set, "temporary"));
}

TEST_F(NamesetsTest, RetainFileNamesAreSplitAtAnyWhiteSpace) {
  // Blanks lead, trail and come in runs here, yet the count must be exactly 4: no empty names are
  // recorded.
  std::string longname(150, 'n');
  read_retain_symbols_file(
      file("keep", " first\tsecond\r\n\vthird\f" + longname + "\n\n  ").c_str());
  EXPECT_EQ(lk_link_info.strip, TOV_STRIP_SOME);
  tov_hash_table *keep = lk_link_info.keep_set;
  ASSERT_NE(keep, nullptr);
  EXPECT_EQ(keep->count, 4u);
  for (const char *name : {"first", "second", "third", longname.c_str()})
    EXPECT_TRUE(member(keep, name)) << name;
}

TEST_F(NamesetsTest, AnEmptyRetainFileKeepsNothing) {
  read_retain_symbols_file(file("empty", "").c_str());
  EXPECT_EQ(lk_link_info.strip, TOV_STRIP_SOME);
  ASSERT_NE(lk_link_info.keep_set, nullptr);
  EXPECT_EQ(lk_link_info.keep_set->count, 0u);
  EXPECT_EQ(lk_config.make_executable, 1);
}

TEST_F(NamesetsTest, RetainFileOverridesStripOptions) {
  lk_link_info.strip = TOV_STRIP_ALL;
  testing::internal::CaptureStderr();
  read_retain_symbols_file(file("keep", "a").c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "lk: `-retain-symbols-file' overrides `-s' and `-S'\n");
  EXPECT_EQ(lk_link_info.strip, TOV_STRIP_SOME);
}

TEST_F(NamesetsTest, ASecondRetainFileIsAnErrorAndReplacesTheSet) {
  read_retain_symbols_file(file("one", "a b").c_str());
  testing::internal::CaptureStderr();
  read_retain_symbols_file(file("two", "c").c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "lk: error: duplicate retain-symbols-file\n");
  EXPECT_EQ(lk_config.make_executable, 0);
  EXPECT_FALSE(member(lk_link_info.keep_set, "a"));
  EXPECT_TRUE(member(lk_link_info.keep_set, "c"));
}

TEST_F(NamesetsTest, AMissingRetainFileFailsTheLinkAndChangesNothing) {
  // A value that is neither the fixture's NONE nor the SOME of a successful read, so an unwanted
  // write of either would show.
  lk_link_info.strip = TOV_STRIP_DEBUGGER;
  std::string missing = dir + "/missing";
  testing::internal::CaptureStderr();
  read_retain_symbols_file(missing.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "lk: " + missing + ": No such file or directory\n");
  EXPECT_EQ(lk_config.make_executable, 0);
  EXPECT_EQ(lk_link_info.strip, TOV_STRIP_DEBUGGER);
  EXPECT_EQ(lk_link_info.keep_set, nullptr);
}

}  // namespace
