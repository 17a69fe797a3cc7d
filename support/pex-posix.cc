// POSIX process operations.  Every descriptor this layer makes is
// close-on-exec, so a child started by posix_spawn holds only the standard
// descriptors its file actions give it: the path converter sees end of
// input as soon as its request stream is closed, because no other child
// keeps the pipe's write end.
#include "support/pex-posix.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/filenames.h"
#include "support/hostpath.h"

extern char **environ;

namespace {

// A candidate is a regular file we may execute.
bool executable_file(const char *candidate, void *) {
  struct stat st;
  return stat(candidate, &st) == 0 && S_ISREG(st.st_mode) && access(candidate, X_OK) == 0;
}

bool set_cloexec(int fd) {
  int fl = fcntl(fd, F_GETFD);
  return fl >= 0 && fcntl(fd, F_SETFD, fl | FD_CLOEXEC) == 0;
}

FILE *fdopen_cloexec(int fd, const char *mode) {
  if (!set_cloexec(fd)) return nullptr;
  return fdopen(fd, mode);
}

// The descriptors a child's file actions read from.  A source that is
// itself a standard descriptor other than its target is first moved above
// 2, so that putting one source in place cannot overwrite another.
struct child_sources {
  int fd[3];
  int moved[3] = {-1, -1, -1};

  bool prepare(int in, int out, int err) {
    fd[0] = in;
    fd[1] = out;
    fd[2] = err;
    for (int i = 0; i < 3; i++) {
      if (fd[i] >= 0 && fd[i] <= 2 && fd[i] != i) {
        moved[i] = fcntl(fd[i], F_DUPFD_CLOEXEC, 3);
        if (moved[i] < 0) return false;
        fd[i] = moved[i];
      }
    }
    return true;
  }
  ~child_sources() {
    for (int m : moved)
      if (m >= 0) close(m);
  }
};

}  // namespace

int posixpex_open_read(pex_pipeline *, const char *name, int) {
  return hostpath_open(name, O_RDONLY | O_CLOEXEC, 0);
}

int posixpex_open_write(pex_pipeline *, const char *name, int) {
  return hostpath_open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

pid_t posixpex_exec_child(pex_pipeline *, int run_flags, const char *executable, char *const *argv,
                          char *const *env, int in, int out, int err, int, const char **errmsg,
                          int *errnum) {
  // The descriptor to close in the child needs no action: it is
  // close-on-exec like every descriptor of this layer.
  bool merged = (run_flags & PEX_MERGE_STDERR) != 0;
  pex_search_rules rules = pex_search_rules_for(filename_host_profile());
  char *program = pex_find_program(executable, run_flags & PEX_PATH_LOOKUP, getenv("PATH"), &rules,
                                   executable_file, nullptr);
  if (program == nullptr) {
    *errmsg = "posix_spawn";
    *errnum = errno = ENOENT;
    return -1;
  }

  int rc;
  pid_t child = -1;
  {
    child_sources src;
    posix_spawn_file_actions_t actions;
    if (!src.prepare(in, out, err)) {
      rc = errno;
    } else if ((rc = posix_spawn_file_actions_init(&actions)) == 0) {
      if (rc == 0 && src.fd[0] != 0) rc = posix_spawn_file_actions_adddup2(&actions, src.fd[0], 0);
      if (rc == 0 && src.fd[1] != 1) rc = posix_spawn_file_actions_adddup2(&actions, src.fd[1], 1);
      if (rc == 0 && merged) rc = posix_spawn_file_actions_adddup2(&actions, 1, 2);
      else if (rc == 0 && src.fd[2] != 2)
        rc = posix_spawn_file_actions_adddup2(&actions, src.fd[2], 2);
      if (rc == 0)
        rc = posix_spawn(&child, program, &actions, nullptr, argv, env != nullptr ? env : environ);
      posix_spawn_file_actions_destroy(&actions);
    }
  }
  free(program);
  if (rc != 0) {
    *errmsg = "posix_spawn";
    *errnum = errno = rc;
    return -1;
  }
  // The child has its copies; ours are no longer needed.  An error file
  // unused because standard error was merged is closed too.
  if (in != STDIN_FILENO) close(in);
  if (out != STDOUT_FILENO) close(out);
  if (err != STDERR_FILENO) close(err);
  return child;
}

int posixpex_close(pex_pipeline *, int fd) { return close(fd); }

int posixpex_wait(pex_pipeline *, pid_t child, int *status, pex_child_times *times, int,
                  const char **errmsg, int *errnum) {
  struct rusage usage;
  pid_t got;
  do {
    got = times != nullptr ? wait4(child, status, 0, &usage) : waitpid(child, status, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    *errmsg = "waitpid";
    *errnum = errno;
    if (times != nullptr) *times = pex_child_times{};
    return -1;
  }
  if (times != nullptr)
    *times = pex_child_times{
        .user_seconds = (uint32_t)usage.ru_utime.tv_sec,
        .user_microseconds = (uint32_t)usage.ru_utime.tv_usec,
        .system_seconds = (uint32_t)usage.ru_stime.tv_sec,
        .system_microseconds = (uint32_t)usage.ru_stime.tv_usec,
    };
  return 0;
}

int posixpex_pipe(pex_pipeline *, int fds[2], int) { return pipe2(fds, O_CLOEXEC); }

FILE *posixpex_fdopen_read(pex_pipeline *, int fd, int) { return fdopen_cloexec(fd, "r"); }

FILE *posixpex_fdopen_write(pex_pipeline *, int fd, int) { return fdopen_cloexec(fd, "w"); }

const pex_operations posixpex_operations = {
    .open_read = posixpex_open_read,
    .open_write = posixpex_open_write,
    .exec_child = posixpex_exec_child,
    .close = posixpex_close,
    .wait = posixpex_wait,
    .pipe = posixpex_pipe,
    .fdopen_read = posixpex_fdopen_read,
    .fdopen_write = posixpex_fdopen_write,
    .cleanup = nullptr,
};
