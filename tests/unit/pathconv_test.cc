// The path converter with a fake converter script written by each test:
// started only when CYGPATH is set and only on a name not found, reused
// across requests, restarted once when its output ends, stopped by
// removals, logged to PRAV_DEBUG_CYGPATH, and never sent a path holding a
// line end.  The script maps "/fake/NAME" onto "<test dir>/real/NAME" and
// appends one line "start <arguments>" to a marker file each time it runs.
#include "support/pathconv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/hostpath.h"

namespace {

std::vector<std::string> read_lines(const std::string &name) {
  std::vector<std::string> lines;
  std::ifstream in(name);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The fake converter's answers; a request for /fake/long gets one line of
// 300 characters, longer than any converted name.
const char *const answer_loop =
    "while IFS= read -r line; do\n"
    "  case \"$line\" in\n"
    "    /fake/long) printf '%0300d\\n' 0;;\n"
    "    /fake/*) printf '%s\\n' \"$REAL${line#/fake}\";;\n"
    "    *) printf '%s\\n' \"$line\";;\n"
    "  esac\n"
    "done\n";

class PathconvTest : public testing::Test {
 protected:
  void SetUp() override {
    reset();
    std::string t = testing::TempDir() + "pathconv_XXXXXX";
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir = t;
    real = dir + "/real";
    marker = dir + "/starts";
    log = dir + "/log";
    mkdir(real.c_str(), 0700);
    std::ofstream(real + "/a") << "contents of a\n";
    std::ofstream(real + "/long") << "long\n";
    old_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
  }
  void TearDown() override {
    reset();
    setenv("PATH", old_path.c_str(), 1);
    std::string rm = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(rm.c_str()), 0);
  }
  static void reset() {
    hostpath_stop_converter();
    hostpath_converter_started = 0;
    unsetenv("CYGPATH");
    unsetenv("PRAV_DEBUG_CYGPATH");
  }

  // Writes the fake converter as FILE; PER_START is shell code run after
  // the start is recorded ($starts holds the number of this start).
  std::string write_converter(const std::string &per_start, const std::string &file = "conv") {
    std::string path = dir + "/" + file;
    std::ofstream out(path);
    out << "#!/bin/sh\n"
        << "REAL='" << real << "'\n"
        << "echo \"start $*\" >> '" << marker << "'\n"
        << "starts=$(wc -l < '" << marker << "')\n"
        << per_start << "\n"
        << answer_loop;
    out.close();
    chmod(path.c_str(), 0700);
    return path;
  }

  int starts() { return (int)read_lines(marker).size(); }

  // The log's lines without their "[pid] cygpath: " prefix, which must
  // carry this process's id.
  std::vector<std::string> log_lines() {
    std::string prefix = "[" + std::to_string(getpid()) + "] cygpath: ";
    std::vector<std::string> lines;
    for (const std::string &l : read_lines(log)) {
      EXPECT_EQ(l.compare(0, prefix.size(), prefix), 0) << l;
      lines.push_back(l.substr(std::min(prefix.size(), l.size())));
    }
    return lines;
  }

  std::string slurp_converted(const char *name) {
    FILE *f = hostpath_fopen(name, "r");
    if (f == nullptr) return "<" + std::string(strerror(errno)) + ">";
    char buf[128] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    return std::string(buf, n);
  }

  std::string dir, real, marker, log, old_path;
};

TEST_F(PathconvTest, WithoutCygpathNothingStarts) {
  write_converter("");
  char buf[kHostpathConvertedSize];
  errno = 0;
  EXPECT_EQ(hostpath_fopen("/fake/a", "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(hostpath_open("/fake/a", O_RDONLY, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(hostpath_convert("/fake/a", buf), 0);
  EXPECT_EQ(hostpath_converter_started, 1);
  EXPECT_EQ(starts(), 0);
}

TEST_F(PathconvTest, StartedOnFirstNeedAndKept) {
  setenv("CYGPATH", write_converter("").c_str(), 1);
  // A name that exists is opened as it is.
  EXPECT_EQ(slurp_converted((real + "/a").c_str()), "contents of a\n");
  EXPECT_EQ(starts(), 0);
  EXPECT_EQ(slurp_converted("/fake/a"), "contents of a\n");
  EXPECT_EQ(slurp_converted("/fake/a"), "contents of a\n");
  struct stat st;
  EXPECT_EQ(hostpath_stat("/fake/a", &st), 0);
  EXPECT_EQ(read_lines(marker), std::vector<std::string>{"start -w -f -"});
  // A converted name that does not exist either keeps the host's error.
  errno = 0;
  EXPECT_EQ(hostpath_fopen("/fake/missing", "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(starts(), 1);
}

TEST_F(PathconvTest, EmptyCygpathRunsCygpathFromPath) {
  mkdir((dir + "/bin").c_str(), 0700);
  write_converter("", "bin/cygpath");
  setenv("PATH", (dir + "/bin:" + old_path).c_str(), 1);
  setenv("CYGPATH", "", 1);
  EXPECT_EQ(slurp_converted("/fake/a"), "contents of a\n");
  EXPECT_EQ(starts(), 1);
}

TEST_F(PathconvTest, RemovalStopsItAndTheNextNeedStartsAnew) {
  setenv("CYGPATH", write_converter("").c_str(), 1);
  EXPECT_EQ(slurp_converted("/fake/a"), "contents of a\n");
  std::string victim = dir + "/victim";
  std::ofstream(victim) << "x";
  EXPECT_EQ(hostpath_unlink(victim.c_str()), 0);
  EXPECT_EQ(hostpath_converter_started, 0);
  EXPECT_EQ(slurp_converted("/fake/a"), "contents of a\n");
  EXPECT_EQ(starts(), 2);
}

TEST_F(PathconvTest, LogRecordsTheConversation) {
  setenv("CYGPATH", write_converter("").c_str(), 1);
  setenv("PRAV_DEBUG_CYGPATH", log.c_str(), 1);
  char buf[kHostpathConvertedSize];
  ASSERT_EQ(hostpath_convert("/fake/x", buf), 1);
  EXPECT_EQ(std::string(buf), real + "/x");
  hostpath_stop_converter();
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"begin", "-> /fake/x", "<- " + real + "/x", "end"}));
}

TEST_F(PathconvTest, EndOfOutputRestartsOnce) {
  setenv("CYGPATH", write_converter("[ \"$starts\" -eq 1 ] && exit 0").c_str(), 1);
  setenv("PRAV_DEBUG_CYGPATH", log.c_str(), 1);
  EXPECT_EQ(slurp_converted("/fake/a"), "contents of a\n");
  EXPECT_EQ(starts(), 2);
  hostpath_stop_converter();
  std::vector<std::string> lines = log_lines();
  // A write may or may not meet the closed pipe before the end is seen.
  std::erase(lines, "error: flush failed: Broken pipe");
  EXPECT_EQ(lines, (std::vector<std::string>{"begin", "-> /fake/a", "error: EOF", "retrying", "end",
                                             "begin", "-> /fake/a", "<- " + real + "/a", "end"}));
}

TEST_F(PathconvTest, SecondEndGivesUpUntilTheNextRequest) {
  setenv("CYGPATH", write_converter("exit 0").c_str(), 1);
  errno = 0;
  EXPECT_EQ(hostpath_fopen("/fake/a", "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(starts(), 2);
  EXPECT_EQ(hostpath_converter_started, 0);
  EXPECT_EQ(hostpath_open("/fake/a", O_RDONLY, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(starts(), 4);
}

// A converter that stops reading while its output stays open: the write
// fails with EPIPE instead of ending this process by SIGPIPE, and the
// request goes on to the restart.
TEST_F(PathconvTest, DeadReaderIsAFailedWriteNotASignal) {
  setenv("CYGPATH",
         write_converter("if [ \"$starts\" -eq 1 ]; then\n"
                         "  IFS= read -r line; printf '%s\\n' \"$REAL${line#/fake}\"\n"
                         "  exec 0<&-; sleep 0.5; exit 0\n"
                         "fi")
             .c_str(),
         1);
  setenv("PRAV_DEBUG_CYGPATH", log.c_str(), 1);
  EXPECT_EQ(slurp_converted("/fake/a"), "contents of a\n");
  usleep(200 * 1000);
  char buf[kHostpathConvertedSize];
  ASSERT_EQ(hostpath_convert("/fake/b", buf), 1);
  EXPECT_EQ(std::string(buf), real + "/b");
  EXPECT_EQ(starts(), 2);
  std::vector<std::string> lines = log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "error: flush failed: Broken pipe"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "retrying"), lines.end());
}

TEST_F(PathconvTest, OverlongAnswerRefusesThatRequestOnly) {
  setenv("CYGPATH", write_converter("").c_str(), 1);
  setenv("PRAV_DEBUG_CYGPATH", log.c_str(), 1);
  char buf[kHostpathConvertedSize];
  EXPECT_EQ(hostpath_convert("/fake/long", buf), 0);
  // The answers stay in step with the requests.
  ASSERT_EQ(hostpath_convert("/fake/a", buf), 1);
  EXPECT_EQ(std::string(buf), real + "/a");
  std::vector<std::string> lines = log_lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[2].rfind("error: invalid response: 000", 0), 0u) << lines[2];
  EXPECT_EQ(lines[2].size(), std::string("error: invalid response: ").size() + 260);
}

TEST_F(PathconvTest, LineEndsAreNeverSent) {
  setenv("CYGPATH", write_converter("").c_str(), 1);
  setenv("PRAV_DEBUG_CYGPATH", log.c_str(), 1);
  char buf[kHostpathConvertedSize];
  for (const char *path : {"/fake/a\n/fake/b", "/fake/a\r", "\n"}) {
    EXPECT_EQ(hostpath_convert(path, buf), 0);
    errno = 0;
    EXPECT_EQ(hostpath_fopen(path, "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
  }
  EXPECT_EQ(starts(), 0);
  // Later requests are answered as usual.
  ASSERT_EQ(hostpath_convert("/fake/a", buf), 1);
  hostpath_stop_converter();
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"begin", "-> /fake/a", "<- " + real + "/a", "end"}));
}

TEST_F(PathconvTest, EmptyPathConvertsWithoutAsking) {
  setenv("CYGPATH", write_converter("").c_str(), 1);
  char buf[kHostpathConvertedSize] = "junk";
  EXPECT_EQ(hostpath_convert_any("", buf), 1);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(starts(), 0);
}

}  // namespace
