// An output descriptor whose file lives under another path than the name
// it reports: the linker writes its output under a temporary name and
// renames it into place, while the name recorded in the output and printed
// in messages stays the one the user asked for.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tov/cache.h"
#include "tov/format.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "tov/tovio.h"

namespace {

std::string temp_dir() {
  char tmpl[] = "/tmp/tov_hostpath_XXXXXX";
  char *d = mkdtemp(tmpl);
  return d ? d : "/tmp";
}

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(TovHostPath, WritesLandInTheHostPathAcrossEviction) {
  std::string dir = temp_dir();
  std::string user = dir + "/prog.out";
  std::string host = dir + "/prog.out.lk-tmp.1";
  tov *o = tov_open_write_at(user.c_str(), host.c_str(), "srec");
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(o->filename, user.c_str());
  EXPECT_STREQ(tov_host_path(o), host.c_str());
  ASSERT_EQ(tov_write_bytes("0123456789", 10, o), 10);
  ASSERT_EQ(tov_flush(o), 0);
  EXPECT_EQ(slurp(host), "0123456789");

  // Eleven other open files push the output's stream out of the cache.
  std::vector<std::string> paths;
  std::vector<tov *> inputs;
  for (int i = 0; i <= kTovCacheMaxOpen; ++i) {
    paths.push_back(dir + "/in" + std::to_string(i));
    std::ofstream(paths.back()) << "x";
    inputs.push_back(tov_open_read(paths.back().c_str(), "srec"));
    ASSERT_NE(inputs.back(), nullptr);
  }
  EXPECT_EQ(o->stream, nullptr);

  // Reopened "r+b" under the host path at the saved position: the earlier
  // bytes survive and the user's name is never created.
  ASSERT_EQ(tov_write_bytes("AB", 2, o), 2);
  EXPECT_NE(o->stream, nullptr);
  ASSERT_EQ(tov_flush(o), 0);
  struct stat st;
  ASSERT_EQ(tov_file_stat(o, &st), 0);
  EXPECT_EQ(st.st_size, 12);
  EXPECT_STREQ(o->filename, user.c_str());
  for (tov *f : inputs) EXPECT_TRUE(tov_close_no_write(f));
  EXPECT_TRUE(tov_close_no_write(o));
  EXPECT_EQ(slurp(host), "0123456789AB");
  EXPECT_FALSE(exists(user));

  for (auto &p : paths) std::remove(p.c_str());
  std::remove(host.c_str());
  rmdir(dir.c_str());
}

TEST(TovHostPath, ExecuteBitsGoToTheHostPath) {
  std::string dir = temp_dir();
  std::string user = dir + "/prog";
  std::string host = dir + "/prog.lk-tmp.1";
  tov *o = tov_open_write_at(user.c_str(), host.c_str(), "binary");
  ASSERT_NE(o, nullptr);
  ASSERT_TRUE(tov_establish_format(o, tov_format_object));
  o->flags |= TOV_EXEC_P;
  ASSERT_TRUE(tov_close_file(o));
  mode_t mask = umask(0);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(host.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0111 & ~mask);
  EXPECT_FALSE(exists(user));
  std::remove(host.c_str());
  rmdir(dir.c_str());
}

// The S0 header record holds the descriptor's name: the user's, not the
// temporary file's.
TEST(TovHostPath, SrecordHeaderCarriesTheUsersName) {
  std::string dir = temp_dir();
  std::string host = dir + "/out.lk-tmp.4711";
  tov *o = tov_open_write_at("out", host.c_str(), "srec");
  ASSERT_NE(o, nullptr);
  ASSERT_TRUE(tov_establish_format(o, tov_format_object));
  tov_section *s = tov_new_section_with_flags(o, "a", SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS);
  ASSERT_NE(s, nullptr);
  s->vma = s->lma = 0xFFFF;
  s->size = 1;
  const uint8_t byte = 0xAB;
  ASSERT_TRUE(tov_write_section_contents(o, s, &byte, 0, 1));
  ASSERT_TRUE(tov_close_file(o));
  EXPECT_EQ(slurp(host), "S00600006F7574A1\r\nS104FFFFAB52\r\nS9030000FC\r\n");
  EXPECT_FALSE(exists(dir + "/out"));
  std::remove(host.c_str());
  rmdir(dir.c_str());
}

}  // namespace
