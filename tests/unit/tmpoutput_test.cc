// The output's temporary file: written beside the output, renamed into
// place on success, and gone after every failing end, while a file already
// standing under the output name is left as it was.
#include "lk/tmpoutput.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "lk/config.h"
#include "lk/lkmain.h"
#include "lk/messages.h"
#include "support/alloc.h"

namespace {

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool exists(const std::string &path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

class TmpOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lk-tmpoutput-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    output = dir + "/out.elf";
    lk_output_filename = output.c_str();
    lk_delete_output_on_failure = 0;
    lk_program_name = "lk";
    lk_set_config_defaults();
  }
  void TearDown() override {
    lk_output_discard();
    std::system(("rm -rf " + dir).c_str());
    lk_output_filename = "a.out";
  }
  // The names in the directory.
  std::set<std::string> listing() {
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
      while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.insert(e->d_name);
      closedir(d);
    }
    return names;
  }
  std::string dir, output;
};

TEST_F(TmpOutputTest, WrittenBesideTheOutputAndRenamedOnSuccess) {
  const char *temporary = lk_output_begin(output.c_str());
  ASSERT_NE(temporary, nullptr);
  std::string name = temporary;
  EXPECT_EQ(name.rfind(output + ".lk-tmp.", 0), 0u) << name;
  EXPECT_EQ(lk_delete_output_on_failure, 1);
  EXPECT_FALSE(exists(output));
  write_file(name, "contents");
  ASSERT_TRUE(lk_output_commit());
  EXPECT_EQ(read_file(output), "contents");
  EXPECT_FALSE(exists(name));
  EXPECT_EQ(lk_output_temporary_name(), nullptr);
  lk_output_discard();  // nothing pending: the output stays
  EXPECT_EQ(read_file(output), "contents");
}

TEST_F(TmpOutputTest, DiscardLeavesAFileUnderTheOutputNameAlone) {
  write_file(output, "an input named as the output");
  std::string name = lk_output_begin(output.c_str());
  write_file(name, "partial");
  lk_output_discard();
  EXPECT_FALSE(exists(name));
  EXPECT_EQ(read_file(output), "an input named as the output");
  EXPECT_EQ(listing(), std::set<std::string>{"out.elf"});
}

// A link planted under the temporary name is never written through.
TEST_F(TmpOutputTest, AnExistingFileUnderTheTemporaryNameIsPassedOver) {
  std::string victim = dir + "/victim";
  write_file(victim, "precious");
  std::string planted = output + ".lk-tmp." + std::to_string(getpid());
  ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
  std::string name = lk_output_begin(output.c_str());
  EXPECT_EQ(name, planted + ".1");
  write_file(name, "partial");
  lk_output_discard();
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_TRUE(exists(planted));
  EXPECT_FALSE(exists(name));
}

TEST_F(TmpOutputTest, NoRegularFileIsWrittenInPlaceAndNeverRemoved) {
  EXPECT_STREQ(lk_output_begin("/dev/null"), "/dev/null");
  EXPECT_EQ(lk_output_temporary_name(), nullptr);
  lk_output_discard();
  EXPECT_TRUE(exists("/dev/null"));
}

TEST_F(TmpOutputTest, AnUnwritableDirectoryGivesNoName) {
  EXPECT_EQ(lk_output_begin((dir + "/missing/out.elf").c_str()), nullptr);
}

using TmpOutputDeathTest = TmpOutputTest;

// A fatal message ends the run through exit_with_cleanup: the registered
// clean-up removes the partial output; the old file stays.
TEST_F(TmpOutputDeathTest, AFatalMessageRemovesThePartialOutput) {
  write_file(output, "old");
  EXPECT_EXIT(
      {
        register_exit_function(lk_exit_cleanup);
        write_file(lk_output_begin(output.c_str()), "partial");
        lk_msg_to_stderr("%P%F: cannot go on\n");
      },
      testing::ExitedWithCode(1), "lk: cannot go on");
  EXPECT_EQ(listing(), std::set<std::string>{"out.elf"});
  EXPECT_EQ(read_file(output), "old");
}

// Ends that call the host's exit directly (the script scanner's status 2)
// and the signals of a terminal remove it as well.
TEST_F(TmpOutputDeathTest, DirectExitsAndSignalsRemoveThePartialOutput) {
  EXPECT_EXIT(
      {
        write_file(lk_output_begin(output.c_str()), "partial");
        std::exit(2);
      },
      testing::ExitedWithCode(2), "");
  EXPECT_TRUE(listing().empty());
  EXPECT_EXIT(
      {
        write_file(lk_output_begin(output.c_str()), "partial");
        raise(SIGTERM);
      },
      testing::KilledBySignal(SIGTERM), "");
  EXPECT_TRUE(listing().empty());
}

}  // namespace
