// Wrapped file operations without a converter: the host's own result and
// error stand.
#include "support/hostpath.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

std::string scratch(const char *name) {
  return testing::TempDir() + "hostpath_" + std::to_string(getpid()) + "_" + name;
}

TEST(Hostpath, MissingFileKeepsEnoent) {
  std::string missing = scratch("missing");
  errno = 0;
  EXPECT_EQ(hostpath_fopen(missing.c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  struct stat st;
  EXPECT_EQ(hostpath_stat(missing.c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(hostpath_open(missing.c_str(), O_RDONLY, 0), -1);
  EXPECT_EQ(hostpath_unlink(missing.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(Hostpath, CreateInspectRenameRemove) {
  std::string a = scratch("a"), b = scratch("b");
  int fd = hostpath_open(a.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  // The execute bit is not tested: existence is what callers ask.
  EXPECT_EQ(hostpath_access(a.c_str(), X_OK | R_OK), 0);
  EXPECT_EQ(hostpath_rename(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(hostpath_access(a.c_str(), F_OK), -1);
  FILE *f = hostpath_fopen(b.c_str(), "r");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(hostpath_remove(b.c_str()), 0);
  EXPECT_EQ(hostpath_access(b.c_str(), F_OK), -1);
}

}  // namespace
