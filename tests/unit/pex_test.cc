// The pipeline on this host's operations: stages joined by pipes and by
// temporary files, the input pipe and output stream, the error pipe and
// error files, exit statuses, failure texts, and what pex_destroy takes
// down.  A counting operations vector shows that no descriptor is closed
// twice when a stage fails half way.
#include "support/pex.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/pex-posix.h"

namespace {

// Argument vectors built from strings, alive as long as the value.
struct args {
  std::vector<std::string> words;
  std::vector<char *> ptrs;
  args(std::initializer_list<std::string> w) : words(w) {
    for (auto &s : words) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
  char *const *argv() { return ptrs.data(); }
};

args sh(const std::string &script) { return args{"/bin/sh", "-c", script}; }

std::string read_stream(FILE *f) {
  std::string s;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

std::string read_file(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool exists(const std::string &name) { return access(name.c_str(), F_OK) == 0; }

// A fresh directory per test, removed with its files at the end.
class PexTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string t = testing::TempDir() + "pex_XXXXXX";
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir = t + "/";
  }
  void TearDown() override {
    for (const std::string &f : files()) unlink((dir + f).c_str());
    rmdir(dir.c_str());
  }
  std::vector<std::string> files() {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
      while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }
  std::string dir;
};

// Each stage is a shell script; non-final stages only, the last stage's
// output read through pex_open_output, or all stages with the last final
// and writing a file.
struct pipeline_case {
  const char *name;
  int flags;
  bool with_base;  // temporary files named from a base in the test directory
  std::vector<const char *> stages;
  bool final_to_file;
  const char *expected;
};

const pipeline_case pipeline_cases[] = {
    {"one piped stage", PEX_PIPED, false, {"echo hi"}, false, "hi\n"},
    {"three piped stages", PEX_PIPED, false, {"echo c b a", "tr ' ' '\\n'", "sort"}, false,
     "a\nb\nc\n"},
    {"piped, final to file", PEX_PIPED, false, {"echo c b a", "tr ' ' '\\n'", "sort -r"}, true,
     "c\nb\na\n"},
    {"three stages through temporary files", 0, false, {"echo c b a", "tr ' ' '\\n'", "sort"},
     false, "a\nb\nc\n"},
    {"temporary files, final to file", 0, false, {"echo x y", "tr ' ' '\\n'"}, true, "x\ny\n"},
    {"temporary files from a base", 0, true, {"echo b a", "tr ' ' '\\n'", "sort"}, false,
     "a\nb\n"},
    {"long output through a pipe", PEX_PIPED, false, {"seq 1 20000", "wc -l"}, false, "20000\n"},
};

TEST_F(PexTest, Pipelines) {
  for (const pipeline_case &c : pipeline_cases) {
    SCOPED_TRACE(c.name);
    std::string base = dir + "stage";
    pex_pipeline *p = pex_create(c.flags, "test", c.with_base ? base.c_str() : nullptr);
    std::string out = dir + "out";
    for (size_t i = 0; i < c.stages.size(); i++) {
      bool last = i + 1 == c.stages.size();
      int err = -1;
      args a = sh(c.stages[i]);
      int run = (last && c.final_to_file) ? PEX_FINAL_STAGE : 0;
      EXPECT_EQ(pex_run_stage(p, run, a.words[0].c_str(), a.argv(),
                              run ? out.c_str() : nullptr, nullptr, &err),
                nullptr);
    }
    if (c.final_to_file) {
      ASSERT_TRUE(pex_collect_status(p, 0, nullptr, nullptr));
      EXPECT_EQ(read_file(out), c.expected);
    } else {
      FILE *f = pex_open_output(p, 1);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(read_stream(f), c.expected);
    }
    pex_destroy(p);
    // Temporary files of the stages are gone; only the final output stays.
    std::vector<std::string> left = files();
    EXPECT_EQ(left.size(), c.final_to_file ? 1u : 0u);
    unlink(out.c_str());
  }
}

TEST_F(PexTest, TemporaryFilesKeptOnRequest) {
  std::string base = dir + "keepXXXXXX";
  pex_pipeline *p = pex_create(PEX_KEEP_TEMP_FILES, "test", base.c_str());
  args a = sh("echo kept"), b = sh("cat");
  int err;
  ASSERT_EQ(pex_run_stage(p, 0, "/bin/sh", a.argv(), nullptr, nullptr, &err), nullptr);
  ASSERT_EQ(pex_run_stage(p, 0, "/bin/sh", b.argv(), nullptr, nullptr, &err), nullptr);
  FILE *f = pex_open_output(p, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_stream(f), "kept\n");
  pex_destroy(p);
  std::vector<std::string> left = files();
  ASSERT_EQ(left.size(), 2u);
  for (const std::string &n : left) {
    EXPECT_EQ(n.rfind("keep", 0), 0u) << n;
    EXPECT_EQ(n.size(), 10u) << n;
    struct stat st;
    ASSERT_EQ(stat((dir + n).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << n;
  }
}

TEST_F(PexTest, FinalOutputNamedBySuffixOfTheBase) {
  std::string base = dir + "job";
  pex_pipeline *p = pex_create(0, "test", base.c_str());
  args a = sh("echo suffixed");
  int err;
  ASSERT_EQ(pex_run_stage(p, PEX_FINAL_STAGE | PEX_OUTPUT_SUFFIX, "/bin/sh", a.argv(), ".out",
                          nullptr, &err),
            nullptr);
  pex_destroy(p);
  EXPECT_EQ(read_file(base + ".out"), "suffixed\n");
}

// The path converter's way: one long-lived child answering line by line.
TEST_F(PexTest, InputPipeAndOutputStreamConverse) {
  pex_pipeline *p = pex_create(PEX_PIPED, "test", nullptr);
  FILE *to = pex_open_input_pipe(p, 0);
  ASSERT_NE(to, nullptr);
  args a = sh("while IFS= read -r l; do echo \"<$l>\"; done");
  int err;
  ASSERT_EQ(pex_run_stage(p, PEX_PATH_LOOKUP, "sh", a.argv(), nullptr, nullptr, &err), nullptr);
  FILE *from = pex_open_output(p, 1);
  ASSERT_NE(from, nullptr);
  char line[64];
  for (const char *req : {"one", "two words", ""}) {
    fprintf(to, "%s\n", req);
    fflush(to);
    ASSERT_NE(fgets(line, sizeof line, from), nullptr);
    EXPECT_EQ(std::string(line), "<" + std::string(req) + ">\n");
  }
  // Closing our end is the child's end of input: it holds no copy of the
  // write end, so it exits and pex_destroy's wait returns.
  fclose(to);
  EXPECT_EQ(fgets(line, sizeof line, from), nullptr);
  pex_destroy(p);
}

TEST_F(PexTest, InputPipeRefusedOutOfPlace) {
  pex_pipeline *p = pex_create(0, "test", nullptr);
  errno = 0;
  EXPECT_EQ(pex_open_input_pipe(p, 0), nullptr);
  EXPECT_EQ(errno, EINVAL);
  pex_destroy(p);

  p = pex_create(PEX_PIPED, "test", nullptr);
  args a = sh("true");
  int err;
  std::string out = dir + "o";
  ASSERT_EQ(pex_run_stage(p, PEX_FINAL_STAGE, "/bin/sh", a.argv(), out.c_str(), nullptr, &err),
            nullptr);
  errno = 0;
  EXPECT_EQ(pex_open_input_pipe(p, 0), nullptr);
  EXPECT_EQ(errno, EINVAL);
  pex_destroy(p);
}

TEST_F(PexTest, InputFileFeedsFirstStage) {
  std::string in = dir + "in";
  std::string out = dir + "out";
  pex_pipeline *p = pex_create(0, "test", nullptr);
  FILE *f = pex_open_input_file(p, 0, in.c_str());
  ASSERT_NE(f, nullptr);
  fputs("from a file\n", f);
  args a = sh("tr a-z A-Z");
  int err;
  ASSERT_EQ(pex_run_stage(p, PEX_FINAL_STAGE, "/bin/sh", a.argv(), out.c_str(), nullptr, &err),
            nullptr);
  pex_destroy(p);
  EXPECT_EQ(read_file(out), "FROM A FILE\n");
}

// Standard error into a pipe, into a file, or merged with the output.
TEST_F(PexTest, ErrorOutput) {
  std::string out = dir + "out", errfile = dir + "err";
  args a = sh("echo to-out; echo to-err >&2");
  int err;

  pex_pipeline *p = pex_create(PEX_PIPED, "test", nullptr);
  ASSERT_EQ(pex_run_stage(p, PEX_FINAL_STAGE | PEX_STDERR_TO_PIPE, "/bin/sh", a.argv(),
                          out.c_str(), nullptr, &err),
            nullptr);
  FILE *e = pex_open_error_stream(p, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(read_stream(e), "to-err\n");
  pex_destroy(p);
  EXPECT_EQ(read_file(out), "to-out\n");

  p = pex_create(PEX_PIPED, "test", nullptr);
  ASSERT_EQ(pex_run_stage(p, PEX_FINAL_STAGE, "/bin/sh", a.argv(), out.c_str(), errfile.c_str(),
                          &err),
            nullptr);
  pex_destroy(p);
  EXPECT_EQ(read_file(out), "to-out\n");
  EXPECT_EQ(read_file(errfile), "to-err\n");

  p = pex_create(PEX_PIPED, "test", nullptr);
  ASSERT_EQ(pex_run_stage(p, PEX_FINAL_STAGE | PEX_MERGE_STDERR, "/bin/sh", a.argv(),
                          out.c_str(), nullptr, &err),
            nullptr);
  pex_destroy(p);
  EXPECT_EQ(read_file(out), "to-out\nto-err\n");
}

TEST_F(PexTest, ExitStatuses) {
  static const struct { const char *script; int status; } cases[] = {
      {"exit 0", 0},
      {"exit 1", 1 << 8},
      {"exit 3", 3 << 8},
      {"exit 255", 255 << 8},
      {"kill -TERM $$", SIGTERM},
  };
  pex_pipeline *p = pex_create(PEX_PIPED | PEX_TIMING, "test", nullptr);
  std::string out = dir + "o";
  for (const auto &c : cases) {
    args a = sh(c.script);
    int err;
    // Each stage writes the same final file; PEX_FINAL_STAGE only on the
    // last, so the others pipe into their successor.
    ASSERT_EQ(pex_run_stage(p, 0, "/bin/sh", a.argv(), nullptr, nullptr, &err), nullptr);
  }
  int statuses[7];
  for (int &s : statuses) s = -1;
  ASSERT_EQ(pex_copy_statuses(p, 7, statuses), 1);
  for (size_t i = 0; i < std::size(cases); i++) EXPECT_EQ(statuses[i], cases[i].status) << cases[i].script;
  EXPECT_EQ(statuses[5], 0);
  EXPECT_EQ(statuses[6], 0);
  pex_child_times times[5];
  EXPECT_EQ(pex_copy_times(p, 5, times), 1);
  pex_destroy(p);

  p = pex_create(PEX_PIPED, "test", nullptr);
  EXPECT_EQ(pex_copy_times(p, 5, times), 0);  // no times without PEX_TIMING
  pex_destroy(p);
}

TEST_F(PexTest, StageFailures) {
  int err;
  std::string out = dir + "o";
  args t = sh("true");

  pex_pipeline *p = pex_create(PEX_PIPED, "test", nullptr);
  ASSERT_EQ(pex_run_stage(p, PEX_FINAL_STAGE, "/bin/sh", t.argv(), out.c_str(), nullptr, &err),
            nullptr);
  err = -1;
  EXPECT_STREQ(pex_run_stage(p, PEX_FINAL_STAGE, "/bin/sh", t.argv(), out.c_str(), nullptr, &err),
               "pipeline already complete");
  EXPECT_EQ(err, 0);
  pex_destroy(p);

  static const struct {
    const char *name;
    int run_flags;
    const char *executable;
    std::string outname, errname;
    const char *text;
    int errnum;
  } cases[] = {
      {"no such program", PEX_PATH_LOOKUP, "no-such-program-here", "", "", "posix_spawn", ENOENT},
      {"no such file", 0, "/nonexistent/prog", "", "", "posix_spawn", ENOENT},
      {"output in a missing directory", PEX_FINAL_STAGE, "/bin/sh", dir + "none/out", "",
       "open temporary output file", ENOENT},
      {"error file in a missing directory", PEX_FINAL_STAGE, "/bin/sh", out, dir + "none/err",
       "open error file", ENOENT},
      {"error file and error pipe", PEX_FINAL_STAGE | PEX_STDERR_TO_PIPE, "/bin/sh", out,
       dir + "err", "both ERRNAME and PEX_STDERR_TO_PIPE specified.", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    p = pex_create(PEX_PIPED, "test", nullptr);
    err = -1;
    EXPECT_STREQ(pex_run_stage(p, c.run_flags, c.executable, t.argv(),
                               c.outname.empty() ? nullptr : c.outname.c_str(),
                               c.errname.empty() ? nullptr : c.errname.c_str(), &err),
                 c.text);
    EXPECT_EQ(err, c.errnum);
    EXPECT_EQ(p->child_count, 0);
    pex_destroy(p);
  }

  // A stage after one whose standard error went into a pipe not yet taken.
  p = pex_create(PEX_PIPED, "test", nullptr);
  ASSERT_EQ(pex_run_stage(p, PEX_STDERR_TO_PIPE, "/bin/sh", t.argv(), nullptr, nullptr, &err),
            nullptr);
  EXPECT_STREQ(pex_run_stage(p, PEX_FINAL_STAGE, "/bin/sh", t.argv(), out.c_str(), nullptr, &err),
               "PEX_STDERR_TO_PIPE used in the middle of pipeline");
  EXPECT_EQ(err, 0);
  pex_destroy(p);
}

// pex_destroy waits for every child, also one started after an earlier
// wait, before it removes the temporary files.
TEST_F(PexTest, DestroyWaitsForEveryChild) {
  std::string marker = dir + "marker", out = dir + "out";
  pex_pipeline *p = pex_create(0, "test", nullptr);
  args a = sh("echo data"), b = sh("sleep 0.3; cat > " + out + "; echo done > " + marker);
  int err;
  ASSERT_EQ(pex_run_stage(p, 0, "/bin/sh", a.argv(), nullptr, nullptr, &err), nullptr);
  // Reading the first stage's file waits for the first child.
  ASSERT_EQ(pex_run_stage(p, PEX_FINAL_STAGE, "/bin/sh", b.argv(), nullptr, nullptr, &err),
            nullptr);
  ASSERT_EQ(p->count_waited, 1);
  pid_t second = p->children[1];
  pex_destroy(p);
  EXPECT_TRUE(exists(marker));
  EXPECT_EQ(read_file(out), "data\n");
  errno = 0;
  EXPECT_EQ(waitpid(second, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Counting operations: the host's, with closes counted per descriptor and
// a pipe or a start that can be made to fail.
std::map<int, int> close_counts;
int pipes_before_failure = -1;
bool fail_exec = false;

int counting_close(pex_pipeline *p, int fd) {
  close_counts[fd]++;
  return posixpex_close(p, fd);
}
int failing_pipe(pex_pipeline *p, int fds[2], int binary) {
  if (pipes_before_failure == 0) {
    errno = EMFILE;
    return -1;
  }
  pipes_before_failure--;
  return posixpex_pipe(p, fds, binary);
}
pid_t failing_exec(pex_pipeline *p, int flags, const char *exe, char *const *argv,
                   char *const *env, int in, int out, int err, int toclose, const char **msg,
                   int *errnum) {
  if (fail_exec) {
    *msg = "posix_spawn";
    *errnum = ENOEXEC;
    return -1;
  }
  return posixpex_exec_child(p, flags, exe, argv, env, in, out, err, toclose, msg, errnum);
}

pex_operations counting_ops() {
  pex_operations ops = posixpex_operations;
  ops.close = counting_close;
  ops.pipe = failing_pipe;
  ops.exec_child = failing_exec;
  return ops;
}

TEST_F(PexTest, FailedStageClosesEachDescriptorOnce) {
  static const struct { const char *name; int pipes_ok; bool exec_fails; const char *text; } cases[] = {
      {"second output pipe fails", 1, false, "pipe"},
      {"second start fails", -1, true, "posix_spawn"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    close_counts.clear();
    pipes_before_failure = c.pipes_ok;
    fail_exec = false;
    pex_operations ops = counting_ops();
    pex_pipeline *p = pex_new(PEX_PIPED, "test", nullptr, &ops);
    args a = sh("echo x"), b = sh("cat");
    int err;
    ASSERT_EQ(pex_run_stage(p, 0, "/bin/sh", a.argv(), nullptr, nullptr, &err), nullptr);
    fail_exec = c.exec_fails;
    EXPECT_STREQ(pex_run_stage(p, 0, "/bin/sh", b.argv(), nullptr, nullptr, &err), c.text);
    pex_destroy(p);
    for (const auto &[fd, n] : close_counts) EXPECT_EQ(n, 1) << "descriptor " << fd;
    EXPECT_FALSE(close_counts.empty());
  }
  pipes_before_failure = -1;
  fail_exec = false;
}

// A failed close of the input file forgets the stream, so it is not closed
// a second time by the next stage or by pex_destroy.
TEST_F(PexTest, FailedInputFileCloseIsReportedOnce) {
  std::string in = dir + "in", out = dir + "out";
  pex_pipeline *p = pex_create(0, "test", nullptr);
  FILE *f = pex_open_input_file(p, 0, in.c_str());
  ASSERT_NE(f, nullptr);
  fputs("pending", f);
  close(fileno(f));  // the stream's flush and close now fail
  args a = sh("cat");
  int err = 0;
  EXPECT_STREQ(pex_run_stage(p, PEX_FINAL_STAGE, "/bin/sh", a.argv(), out.c_str(), nullptr, &err),
               "closing pipeline input file");
  EXPECT_EQ(err, EBADF);
  EXPECT_EQ(p->input_file, nullptr);
  EXPECT_EQ(pex_run_stage(p, PEX_FINAL_STAGE, "/bin/sh", a.argv(), out.c_str(), nullptr, &err),
            nullptr);
  pex_destroy(p);
  EXPECT_EQ(read_file(out), "");
}

}  // namespace
