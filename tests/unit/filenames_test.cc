// File-name functions under both host profiles: comparison, base names,
// path components, install-dir relocation, canonical paths and the guarded
// delete.
#include "support/filenames.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Selects a profile for one test and restores POSIX afterwards.
struct Profile {
  // The selection is global. The destructor always returns to POSIX rather than to the previous
  // profile, so nested instances do not stack.
  explicit Profile(const filename_profile &p) { filename_select_profile(p); }
  ~Profile() { filename_select_profile(filename_profile_posix); }
};

// Reduces a comparison result to -1, 0 or 1, since only its sign is tested: 32 becomes 1 - 0 = 1.
int sign(int v) { return (v > 0) - (v < 0); }

// Walks the vector to its null terminator and checks that the reported count agrees. A null vector
// yields an empty list.
std::vector<std::string> split(const char *path) {
  int n = -1;
  char **v = path_split_components(path, &n);
  std::vector<std::string> out;
  for (int i = 0; v && v[i]; ++i) out.push_back(v[i]);
  if (v) {
    EXPECT_EQ(n, static_cast<int>(out.size()));
  }
  path_components_free(v);
  return out;
}

// Turns a null result into the text "(null)" so that both outcomes compare as strings; free
// accepts null.
std::string relocate(const char *prog, const char *bin, const char *target) {
  char *r = relocate_install_dir_nolinks(prog, bin, target);
  std::string out = r ? r : "(null)";
  free(r);
  return out;
}

TEST(Filenames, PosixIsTheDefault) {
  EXPECT_STREQ(filename_host_profile().name, "posix");
}

TEST(Filenames, CompareInBothProfiles) {
  // The pair "a" and "B" shows the case rule: folded, a sorts before b, giving -1; by byte value
  // 97 is above 66, giving 1.
  struct {
    const filename_profile *profile;
    const char *a, *b;
    int sign;
  } cases[] = {
      {&filename_profile_dos, "D:\\Tools\\LK.EXE", "d:/tools/lk.exe", 0},
      {&filename_profile_dos, "a", "B", -1},
      {&filename_profile_dos, "ab", "a", 1},
      {&filename_profile_posix, "D:\\Tools\\LK.EXE", "d:/tools/lk.exe", -1},
      {&filename_profile_posix, "a", "B", 1},
      {&filename_profile_posix, "dir/x", "dir/x", 0},
  };
  for (auto &c : cases) {
    Profile p(*c.profile);
    EXPECT_EQ(sign(pathname_compare(c.a, c.b)), c.sign) << c.profile->name << " " << c.a;
    EXPECT_EQ(pathname_equal(c.a, c.b), c.sign == 0);
  }
  {
    Profile p(filename_profile_dos);
    // The first four characters match once case and separators are folded; the fifth, x against y,
    // does not.
    EXPECT_EQ(pathname_ncompare("abc/x", "ABC\\y", 4), 0);
    EXPECT_NE(pathname_ncompare("abc/x", "ABC\\y", 5), 0);
    // Names that compare equal must hash equal, or a table keyed by file name would miss them.
    EXPECT_EQ(pathname_hash("A\\b"), pathname_hash("a/B"));
  }
  // The block above has ended, so POSIX rules apply again. A limit of 10 past the end of both
  // strings is harmless.
  EXPECT_EQ(pathname_ncompare("ab", "ab", 10), 0);
  EXPECT_NE(pathname_hash("A/b"), pathname_hash("a/b"));
}

TEST(Filenames, BaseNames) {
  struct {
    const filename_profile *profile;
    const char *path, *base;
  } cases[] = {
      {&filename_profile_dos, "c:foo", "foo"},
      {&filename_profile_dos, "c:\\dir/sub\\name.o", "name.o"},
      {&filename_profile_dos, "dir/", ""},
      {&filename_profile_posix, "c:foo", "c:foo"},
      {&filename_profile_posix, "dir\\sub/name.o", "name.o"},
      {&filename_profile_posix, "a\\b", "a\\b"},
      {&filename_profile_posix, "plain", "plain"},
  };
  for (auto &c : cases) {
    Profile p(*c.profile);
    EXPECT_STREQ(pathname_base(c.path), c.base) << c.profile->name << " " << c.path;
  }
  // Both variants ignore the selected profile: POSIX is in force here, yet the DOS one still
  // splits at the backslash.
  EXPECT_STREQ(pathname_base_slash("a\\b/c\\d"), "c\\d");
  EXPECT_STREQ(pathname_base_dos("x:a/b\\c"), "c");
}

TEST(Filenames, Components) {
  using V = std::vector<std::string>;
  // Separators stay attached to the component before them, runs included, so joining the parts
  // gives back the input.
  EXPECT_EQ(split("/opt//kit/bin"), (V{"/", "opt//", "kit/", "bin"}));
  EXPECT_EQ(split("rel/dir/"), (V{"rel/", "dir/"}));
  EXPECT_EQ(split("a\\b"), (V{"a\\b"}));
  EXPECT_EQ(split(""), V{});
  Profile p(filename_profile_dos);
  EXPECT_EQ(split("c:\\tools\\bin\\lk.exe"), (V{"c:\\", "tools\\", "bin\\", "lk.exe"}));
  // With no separator after the colon, the drive stays joined to the first component.
  EXPECT_EQ(split("c:x/y"), (V{"c:x/", "y"}));
}

TEST(Filenames, RelocateInstallDirDos) {
  Profile p(filename_profile_dos);
  // The two install paths share /opt/kit/, leaving one directory, bin, to climb out of. That gives
  // one "../" after the program's own directory, then the rest of the target, lib.
  EXPECT_EQ(relocate("c:\\tools\\bin\\lk.exe", "/opt/kit/bin", "/opt/kit/lib"),
            "c:\\tools\\bin\\../lib");
  // Null means no relocation: the program already sits in the configured directory.
  EXPECT_EQ(relocate("c:\\tools\\bin\\lk.exe", "c:\\tools\\bin\\", "c:\\tools\\lib"), "(null)");
  EXPECT_EQ(relocate("c:\\tools\\bin\\lk.exe", "c:\\tools\\bin", "c:\\tools\\lib"),
            "c:\\tools\\bin\\../lib");
  // The paths have no leading component in common, so no relative route exists.
  EXPECT_EQ(relocate("c:\\tools\\bin\\lk.exe", "/opt/bin", "usr/lib"), "(null)");
  EXPECT_EQ(relocate(nullptr, "/a", "/b"), "(null)");
}

TEST(Filenames, RelocateInstallDirPosix) {
  EXPECT_EQ(relocate("/home/u/kit/bin/lk", "/opt/kit/bin", "/opt/kit/lib/lk"),
            "/home/u/kit/bin/../lib/lk");
  EXPECT_EQ(relocate("/opt/kit/bin/lk", "/opt/kit/bin/", "/opt/kit/lib"), "(null)");
}

class FilenamesOnDisk : public testing::Test {
 protected:
  // The process id keeps test processes running at the same time out of each other's directory.
  std::string dir_ = testing::TempDir() + "filenames_" + std::to_string(getpid());
  void SetUp() override { mkdir(dir_.c_str(), 0755); }
  // rmdir removes only empty directories, so the contents go first. Names a test did not create
  // simply fail to unlink.
  void TearDown() override {
    unlink((dir_ + "/f").c_str());
    unlink((dir_ + "/prog").c_str());
    rmdir((dir_ + "/bin").c_str());
    rmdir(dir_.c_str());
  }
  std::string touch(const char *name, mode_t mode = 0644) {
    std::string path = dir_ + "/" + name;
    FILE *f = fopen(path.c_str(), "w");
    fclose(f);
    // chmod sets the exact mode, which fopen leaves to the umask; the PATH search test needs an
    // executable file.
    chmod(path.c_str(), mode);
    return path;
  }
};

TEST_F(FilenamesOnDisk, RemoveRegularFileOnly) {
  EXPECT_EQ(remove_regular_file(dir_.c_str()), 1);
  // The refusal must also leave the directory in place, not just return 1.
  struct stat st;
  EXPECT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(remove_regular_file((dir_ + "/missing").c_str()), 1);
  std::string f = touch("f");
  EXPECT_EQ(remove_regular_file(f.c_str()), 0);
  EXPECT_NE(access(f.c_str(), F_OK), 0);
}

TEST_F(FilenamesOnDisk, CanonicalPathAndPathSearch) {
  std::string prog = touch("prog", 0755);
  std::string rel = dir_ + "/./bin/../prog";
  // The bin directory has to exist before the path is resolved, because realpath looks up each
  // component, even one followed by "..".
  mkdir((dir_ + "/bin").c_str(), 0755);
  char *c = canonical_path(rel.c_str());
  char *expect = realpath(prog.c_str(), nullptr);
  EXPECT_STREQ(c, expect);
  free(c);
  // A path that cannot be resolved comes back unchanged, still as an allocated string for the
  // caller to free.
  c = canonical_path("no/such/file");
  EXPECT_STREQ(c, "no/such/file");
  free(c);

  // A program started by a bare name is found on PATH.
  std::string old = getenv("PATH") ? getenv("PATH") : "";
  // The missing directory and the empty entry come first, so the search has to get past both
  // before reaching dir_.
  setenv("PATH", ("/nonexistent::" + dir_).c_str(), 1);
  char *r = relocate_install_dir("prog", "/opt/kit/bin", "/opt/kit/lib");
  std::string got = r ? r : "(null)";
  free(r);
  setenv("PATH", old.c_str(), 1);
  // Dropping the four letters of "prog" leaves the resolved directory with its slash: /t/prog
  // becomes /t/, then /t/../lib.
  EXPECT_EQ(got, std::string(expect).substr(0, std::string(expect).size() - 4) + "../lib");
  free(expect);
}

TEST(Filenames, WorkingDirCached) {
  const char *w = working_dir_cached();
  ASSERT_NE(w, nullptr);
  // Compares pointers, not text: the second call must return the same buffer, which the caller
  // does not free.
  EXPECT_EQ(working_dir_cached(), w);
  char *t = text_copy_n("abcdef", 3);
  EXPECT_STREQ(t, "abc");
  free(t);
}

}  // namespace
