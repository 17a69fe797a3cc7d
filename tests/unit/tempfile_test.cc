// Temporary files: the letters drawn for a value, templates refused or
// filled, files created with mode 0600 and unique names, and the directory
// taken from TMPDIR or the system.
#include "support/tempfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

// True for an empty string too, so callers have to get the length right themselves.
bool from_alphabet(const std::string &s) {
  return s.find_first_not_of(temp_name_alphabet) == std::string::npos;
}

TEST(Tempfile, LettersFromTheLowestDigitUp) {
  // The value is written in base 62, lowest digit first, with 'a' as 0 and '9' as 61. So 62 is 0 +
  // 1*62, "ab" and then zeros; 62 to the sixth power needs a seventh digit, which is dropped.
  static const struct { uint64_t value; const char *six; } cases[] = {
      {0, "aaaaaa"}, {61, "9aaaaa"}, {62, "abaaaa"}, {62ull * 62 * 62 * 62 * 62 * 61, "aaaaa9"},
      {62ull * 62 * 62 * 62 * 62 * 62, "aaaaaa"},
  };
  for (const auto &c : cases) {
    // Only six letters are filled in; the zeroed seventh byte ends the string.
    char six[7] = {};
    temp_unique_letters(six, c.value);
    EXPECT_STREQ(six, c.six) << c.value;
  }
}

TEST(Tempfile, TemplatesRefusedUnchanged) {
  // The six X must stand right before the suffix. With suffix length 3, "abcXXXXXX.o" has "cXXXXX"
  // there; a length of 7 exceeds the whole name, and -1 is no length.
  static const struct { const char *name; int suffix; } cases[] = {
      {"abXXXXX", 0}, {"XXXXX", 0}, {"XXXXXX.o", 1}, {"abcXXXXXX.o", 3}, {"XXXXXX", 7},
      {"XXXXXX", -1},
  };
  for (const auto &c : cases) {
    // The template is edited in place, so it needs a writable copy.
    std::string name = c.name;
    EXPECT_EQ(temp_open_unique(name.data(), c.suffix), -1) << c.name;
    EXPECT_EQ(name, c.name);
  }
}

TEST(Tempfile, UniqueFilesWithModeSixHundred) {
  std::string base = testing::TempDir() + "tf_" + std::to_string(getpid()) + "_";
  // The files stay until the end, so each new name must also differ from those on disk.
  std::set<std::string> names;
  for (int i = 0; i < 20; i++) {
    std::string name = base + "abcXXXXXX.o";
    int fd = temp_open_unique(name.data(), 2);
    ASSERT_GE(fd, 0) << strerror(errno);
    close(fd);
    EXPECT_EQ(name.compare(0, base.size() + 3, base + "abc"), 0);
    EXPECT_EQ(name.substr(name.size() - 2), ".o");
    EXPECT_TRUE(from_alphabet(name.substr(base.size() + 3, 6))) << name;
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 20u);
  for (const std::string &n : names) unlink(n.c_str());
}

TEST(Tempfile, OtherErrorsEmptyTheName) {
  std::string name = testing::TempDir() + "no-such-dir-" + std::to_string(getpid()) + "/XXXXXX";
  // Cleared so that ENOENT can only come from the call. Unlike a refused template, this failure
  // does not leave the name as it was.
  errno = 0;
  EXPECT_EQ(temp_open_unique(name.data(), 0), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(name[0], '\0');
}

TEST(Tempfile, CreateInTheTemporaryDirectory) {
  std::string dir = temp_directory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  // The cast gives both list elements one type, which the braced list needs.
  for (const char *suffix : {(const char *)nullptr, ".s"}) {
    char *name = temp_file_create(suffix);
    std::string n = name;
    free(name);
    std::string tail = suffix != nullptr ? suffix : "";
    // The 8 characters are "cc" and the six drawn letters.
    ASSERT_EQ(n.size(), dir.size() + 8 + tail.size());
    EXPECT_EQ(n.compare(0, dir.size() + 2, dir + "cc"), 0) << n;
    EXPECT_TRUE(from_alphabet(n.substr(dir.size() + 2, 6))) << n;
    EXPECT_EQ(n.substr(dir.size() + 8), tail);
    struct stat st;
    ASSERT_EQ(stat(n.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    unlink(n.c_str());
  }
}

// The directory is computed once per process, so each choice is checked in
// a fresh process.
std::string directory_with_tmpdir(const char *value) {
  if (value != nullptr)
    setenv("TMPDIR", value, 1);
  else
    unsetenv("TMPDIR");
  return temp_directory();
}

TEST(TempfileDeathTest, DirectoryFromTmpdirElseTheSystem) {
  // A plainly forked child would inherit the directory already computed by an earlier test; this
  // style starts the program afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style runs this body again in each child, so the
  // directory has a fixed name and may already exist.
  std::string mine = testing::TempDir() + "lk_tempfile_tmpdir";
  ASSERT_TRUE(mkdir(mine.c_str(), 0700) == 0 || errno == EEXIST);
  // A final slash is added only if missing. An empty value, a missing directory and an unset
  // variable all fall back to P_tmpdir.
  static const struct { std::string tmpdir; bool set; std::string want; } cases[] = {
      {mine, true, mine + "/"},
      {mine + "/", true, mine + "/"},
      {"", true, std::string(P_tmpdir) + "/"},
      {mine + "/missing", true, std::string(P_tmpdir) + "/"},
      {"", false, std::string(P_tmpdir) + "/"},
  };
  for (const auto &c : cases) {
    // The child reports the comparison through its exit status, and its change to TMPDIR ends with
    // it.
    EXPECT_EXIT(exit(directory_with_tmpdir(c.set ? c.tmpdir.c_str() : nullptr) == c.want ? 0 : 1),
                testing::ExitedWithCode(0), "")
        << "TMPDIR=" << c.tmpdir;
  }
  // Each child exits inside its own EXPECT_EXIT, so only the parent gets here.
  rmdir(mine.c_str());
}

}  // namespace
