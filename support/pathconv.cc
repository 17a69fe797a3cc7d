// The path converter: one long-lived child process driven through the
// process-execution pipeline (support/pex.h).  A request writes the path
// and a newline, flushes, and reads lines back until one ends in a newline;
// the first such line is the answer unless a malformed line came first.
//
// Writing to a converter that has died must not end the linker: SIGPIPE is
// held blocked around every write to the request pipe, and one raised by
// that write is taken off again, so the write just fails with EPIPE and the
// request goes on to the restart rule.
//
// Sample log (PRAV_DEBUG_CYGPATH):
//   [4242] cygpath: begin
//   [4242] cygpath: -> /home/me/crt0.o
//   [4242] cygpath: <- C:\cygwin\home\me\crt0.o
//   [4242] cygpath: end
#include "support/pathconv.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/hostpath.h"
#include "support/pex.h"

int hostpath_converter_started;

namespace {

pex_pipeline *hostpath_pipeline;
FILE *hostpath_to_converter;    // the converter's standard input
FILE *hostpath_from_converter;  // its standard output; owned by the pipeline
FILE *hostpath_log_stream;

// Blocks SIGPIPE for its lifetime; a SIGPIPE raised meanwhile (and not
// pending before) is consumed before the old mask comes back.
class sigpipe_guard {
 public:
  sigpipe_guard() {
    sigemptyset(&pipe_only_);
    sigaddset(&pipe_only_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    sigprocmask(SIG_BLOCK, &pipe_only_, &old_);
  }
  ~sigpipe_guard() {
    int saved = errno;
    if (!was_pending_) {
      struct timespec zero = {0, 0};
      while (sigtimedwait(&pipe_only_, nullptr, &zero) == SIGPIPE) {
      }
    }
    sigprocmask(SIG_SETMASK, &old_, nullptr);
    errno = saved;
  }
  sigpipe_guard(const sigpipe_guard &) = delete;
  sigpipe_guard &operator=(const sigpipe_guard &) = delete;

 private:
  sigset_t pipe_only_, old_;
  bool was_pending_;
};

void log_line(const char *format, const char *arg) { hostpath_log(format, arg); }

// Starts the converter (step "start" of a request).  False when CYGPATH is
// not set or the child cannot be started; the converter is then stopped.
bool start_converter() {
  hostpath_converter_started = 1;
  const char *cygpath = getenv("CYGPATH");
  if (cygpath == nullptr) {
    hostpath_stop_converter();
    return false;
  }
  const char *log_name = getenv("PRAV_DEBUG_CYGPATH");
  if (log_name != nullptr && log_name[0] != '\0' && hostpath_log_stream == nullptr) {
    // Close-on-exec, so the converter does not inherit the log.
    hostpath_log_stream = hostpath_fopen(log_name, "ae");
    log_line("%s", "begin");
  }
  const char *program = cygpath[0] != '\0' ? cygpath : "cygpath";

  hostpath_pipeline = pex_create(PEX_PIPED, "cygpath", nullptr);
  hostpath_to_converter = pex_open_input_pipe(hostpath_pipeline, 0);
  if (hostpath_to_converter == nullptr) {
    hostpath_log_error("input pipe failed");
    hostpath_stop_converter();
    return false;
  }
  char *const argv[] = {const_cast<char *>(program), const_cast<char *>("-w"),
                        const_cast<char *>("-f"), const_cast<char *>("-"), nullptr};
  int errnum = 0;
  const char *failed =
      pex_run_stage(hostpath_pipeline, PEX_PATH_LOOKUP, program, argv, nullptr, nullptr, &errnum);
  if (failed != nullptr) {
    errno = errnum;
    hostpath_log_error(failed);
    hostpath_stop_converter();
    return false;
  }
  hostpath_from_converter = pex_open_output(hostpath_pipeline, 1);
  if (hostpath_from_converter == nullptr) {
    hostpath_log_error("output pipe failed");
    hostpath_stop_converter();
    return false;
  }
  return true;
}

enum class sent { ok, write_failed };

sent send_request(const char *path) {
  sigpipe_guard guard;
  if (fputs(path, hostpath_to_converter) < 0 || fputc('\n', hostpath_to_converter) == EOF)
    return sent::write_failed;
  if (fflush(hostpath_to_converter) != 0) hostpath_log_error("flush failed");
  return sent::ok;
}

enum class answer { converted, refused, ended };

// Reads lines until one ends in a newline.  ENDED when the output ends
// first (the caller decides on a restart).
answer read_answer(char *buffer) {
  bool invalid = false;
  // Room for the longest name, its newline and the terminator.
  char line[kHostpathConvertedSize + 1];
  while (fgets(line, sizeof line, hostpath_from_converter) != nullptr) {
    size_t n = strlen(line);
    if (n == 0) {
      hostpath_stop_converter();
      return answer::refused;
    }
    if (line[n - 1] == '\n') {
      line[n - 1] = '\0';
      log_line("<- %s", line);
      if (invalid) return answer::refused;
      memcpy(buffer, line, n);
      return answer::converted;
    }
    log_line("error: invalid response: %s", line);
    invalid = true;
  }
  return answer::ended;
}

}  // namespace

void hostpath_log(const char *format, const char *arg) {
  if (hostpath_log_stream == nullptr) return;
  fprintf(hostpath_log_stream, "[%d] cygpath: ", (int)getpid());
  fprintf(hostpath_log_stream, format, arg);
  fputc('\n', hostpath_log_stream);
  fflush(hostpath_log_stream);
}

void hostpath_log_error(const char *message) {
  int number = errno;
  if (hostpath_log_stream == nullptr) return;
  fprintf(hostpath_log_stream, "[%d] cygpath: error: %s: %s\n", (int)getpid(), message,
          strerror(number));
  fflush(hostpath_log_stream);
  errno = number;
}

void hostpath_stop_converter(void) {
  if (hostpath_to_converter != nullptr) {
    sigpipe_guard guard;
    fclose(hostpath_to_converter);
    hostpath_to_converter = nullptr;
  }
  if (hostpath_pipeline != nullptr) {
    pex_destroy(hostpath_pipeline);  // closes the answer stream, waits for the child
    hostpath_pipeline = nullptr;
  }
  hostpath_from_converter = nullptr;
  if (hostpath_log_stream != nullptr) {
    log_line("%s", "end");
    fclose(hostpath_log_stream);
    hostpath_log_stream = nullptr;
  }
}

int hostpath_convert(const char *path, char *buffer) {
  // The protocol is one line per path: a newline or carriage return inside
  // the path would be read as the end of the request and make every later
  // answer belong to the wrong request.
  if (strpbrk(path, "\r\n") != nullptr) return 0;
  if (hostpath_converter_started) {
    if (hostpath_pipeline == nullptr) return 0;
  } else if (!start_converter()) {
    return 0;
  }
  for (bool retried = false;; retried = true) {
    log_line("-> %s", path);
    if (send_request(path) == sent::write_failed) {
      hostpath_log_error("write failed");
      hostpath_stop_converter();
      return 0;
    }
    switch (read_answer(buffer)) {
      case answer::converted: return 1;
      case answer::refused: return 0;
      case answer::ended: break;
    }
    if (ferror(hostpath_from_converter)) {
      hostpath_log_error("read failed");
      hostpath_stop_converter();
      return 0;
    }
    log_line("%s", "error: EOF");
    if (retried) {
      // The restarted converter ended too: give up on this request, and let
      // the next one try a fresh start.
      hostpath_stop_converter();
      hostpath_converter_started = 0;
      return 0;
    }
    log_line("%s", "retrying");
    hostpath_stop_converter();
    if (!start_converter()) return 0;
  }
}

int hostpath_convert_any(const char *path, char *buffer) {
  if (path[0] == '\0') {
    buffer[0] = '\0';
    return 1;
  }
  return hostpath_convert(path, buffer);
}
