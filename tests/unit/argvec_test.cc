// Splitting, writing and response-file expansion: nested, quoted,
// escaped, empty files, missing files, the limit and a file naming itself.
#include "support/argvec.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using V = std::vector<std::string>;

// Copies the words up to the null terminator, so the result outlives argvec_free. A null vector
// gives an empty list, just like a vector that holds only its terminator, which is why Splitting
// compares the null case as a pointer.
V words_of(char *const *vector) {
  V out;
  for (; vector && *vector; ++vector) out.push_back(*vector);
  return out;
}

TEST(Argvec, Splitting) {
  struct {
    const char *text;
    V words;
  } cases[] = {
      {"'a b' \"c d\" e\\ f", {"a b", "c d", "e f"}},
      {"a'b'c", {"abc"}},
      {"'x\\'y'", {"x'y"}},
      {"\"it's\" '\"q\"'", {"it's", "\"q\""}},
      {"", {""}},
      {" \t\n", {""}},
      {"  one\r\ntwo  ", {"one", "two"}},
      {"'open", {"open"}},
      {"a b c d e f g h i j", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}},
  };
  for (auto &c : cases) {
    char **v = argvec_from_string(c.text);
    EXPECT_EQ(words_of(v), c.words) << c.text;
    argvec_free(v);
  }
  EXPECT_EQ(argvec_from_string(nullptr), nullptr);
}

TEST(Argvec, WriteSplitsBackTheSame) {
  char **v = argvec_from_string("'a b' c\\\"d 'e\\\\f'");
  char *buf = nullptr;
  size_t len = 0;
  FILE *mem = open_memstream(&buf, &len);
  EXPECT_EQ(argvec_write(v, mem), 0);
  // Closing the stream brings buf and len up to date; until a flush or close they must not be
  // read. The buffer then belongs to the test, which releases it with free.
  fclose(mem);
  char **back = argvec_from_string(buf);
  EXPECT_EQ(words_of(back), words_of(v));
  EXPECT_EQ(words_of(back), (V{"a b", "c\"d", "e\\f"}));
  argvec_free(back);
  argvec_free(v);
  free(buf);
  EXPECT_EQ(argvec_write(nullptr, nullptr), 1);
}

class ResponseFiles : public testing::Test {
 protected:
  std::string dir_;
  void SetUp() override {
    // The process id keeps test processes that run at the same time off each other's files. The
    // result is a prefix for file names, not a directory, so nothing has to be created first.
    dir_ = testing::TempDir() + "argvec_" + std::to_string(getpid()) + "_";
  }
  std::string file(const std::string &name, const std::string &text) {
    std::string path = dir_ + name;
    FILE *f = fopen(path.c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
    created_.push_back(path);
    return path;
  }
  void TearDown() override {
    for (auto &p : created_) unlink(p.c_str());
  }
  // Takes the words by value because argv needs pointers to writable strings that live until the
  // last comparison.
  V expand(V in, int *count_out = nullptr) {
    std::vector<char *> argv;
    for (auto &w : in) argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(in.size());
    char **v = argv.data();
    argvec_expand_response_files(&argc, &v);
    EXPECT_EQ(argc, argvec_count(v));
    if (count_out) *count_out = argc;
    V out = words_of(v);
    EXPECT_EQ(words_of(argv.data()), in);  // the caller's vector is untouched
    // An unchanged pointer means that v is still the storage of the local std::vector, which
    // argvec_free must not touch.
    if (v != argv.data()) argvec_free(v);
    return out;
  }
  std::vector<std::string> created_;
};

TEST_F(ResponseFiles, Expansion) {
  std::string f = file("f", "-o out.elf main.o\n");
  int count = 0;
  EXPECT_EQ(expand({"prog", "@" + f}, &count), (V{"prog", "-o", "out.elf", "main.o"}));
  EXPECT_EQ(count, 4);

  std::string empty = file("empty", " \n\t ");
  std::string inner = file("inner", "'two words' x\\ y");
  std::string outer = file("outer", "a @" + inner + " @" + empty + " b");
  EXPECT_EQ(expand({"prog", "@" + empty, "@" + outer, "c"}),
            (V{"prog", "a", "two words", "x y", "b", "c"}));

  std::string missing = "@" + dir_ + "does-not-exist";
  EXPECT_EQ(expand({"prog", missing, "@" + empty}), (V{"prog", missing}));
  // A directory is no response file: the word stays.
  std::string dir = "@" + testing::TempDir();
  EXPECT_EQ(expand({"prog", dir}), (V{"prog", dir}));
  // The program name is never expanded.
  EXPECT_EQ(expand({"@" + f}), (V{"@" + f}));
}

TEST_F(ResponseFiles, SelfIncludingFileHitsTheLimit) {
  // The path is built by hand because the text of the file has to name it before file() returns
  // it.
  std::string self = dir_ + "self";
  file("self", "@" + self);
  EXPECT_EXIT(expand({"lk", "@" + self}), testing::ExitedWithCode(1),
              "^lk: error: too many @-files encountered\n$");
}

TEST_F(ResponseFiles, LimitCountsUnreadableWords) {
  V in{"lk"};
  // With a limit of N, N - 1 words come back unchanged and one more ends the process, although
  // none of the files exists. EXPECT_EXIT runs that last call in a child process, so the exit does
  // not end the test run.
  for (int i = 0; i < kResponseFileLimit - 1; ++i) in.push_back("@" + dir_ + "none");
  EXPECT_EQ(expand(in).size(), in.size());
  in.push_back("@" + dir_ + "none");
  EXPECT_EXIT(expand(in), testing::ExitedWithCode(1), "too many @-files");
}

}  // namespace
