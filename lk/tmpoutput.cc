// The output file's temporary name (see lk/tmpoutput.h).
//
// The pending name is kept in a fixed buffer as well as in a std::string, so
// that the signal handler can remove the file with nothing but unlink(2).
#include "lk/tmpoutput.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lk/lkmain.h"
#include "support/hostpath.h"

namespace {

std::string pending;  // the temporary name, empty when none is pending
// The same name for the signal handler; empty when none is pending.
char pending_for_signals[4096];
bool handlers_installed = false;

// SIGPIPE: a map or cross-reference table piped to a reader that quits;
// SIGXFSZ: an output beyond the file-size limit.
const int removal_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

void set_pending(const std::string &name) {
  pending = name;
  if (name.size() < sizeof pending_for_signals)
    std::memcpy(pending_for_signals, name.c_str(), name.size() + 1);
  else
    pending_for_signals[0] = '\0';
}

void clear_pending() {
  pending_for_signals[0] = '\0';
  pending.clear();
}

// Removes the temporary file and ends the process by the same signal, so
// the parent sees how it ended.
void remove_on_signal(int signal_number) {
  if (pending_for_signals[0]) unlink(pending_for_signals);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Ends that bypass exit_with_cleanup but still call exit().
void remove_at_exit() { lk_output_discard(); }

void install_handlers() {
  if (handlers_installed) return;
  handlers_installed = true;
  std::atexit(remove_at_exit);
  for (int signal_number : removal_signals) {
    struct sigaction action = {};
    struct sigaction previous = {};
    sigaction(signal_number, nullptr, &previous);
    // A signal the parent chose to ignore stays ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    action.sa_handler = remove_on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace

const char *lk_output_begin(const char *output_name) {
  lk_output_discard();
  lk_delete_output_on_failure = 1;
  struct stat status;
  if (hostpath_stat(output_name, &status) == 0 && !S_ISREG(status.st_mode))
    return output_name;  // a device or pipe: written in place, never removed

  install_handlers();
  // A name beside the output, made exclusively so that it is ours: an
  // existing file or link of that name is never written through.
  std::string base = std::string(output_name) + ".lk-tmp." +
                     std::to_string(static_cast<long>(getpid()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate =
        attempt == 0 ? base : base + "." + std::to_string(attempt);
    int fd = hostpath_open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      close(fd);
      set_pending(candidate);
      return pending.c_str();
    }
    if (errno != EEXIST) return nullptr;
  }
  errno = EEXIST;
  return nullptr;
}

bool lk_output_commit(void) {
  if (pending.empty() || !lk_output_filename) return true;
  if (hostpath_rename(pending.c_str(), lk_output_filename) != 0) return false;
  clear_pending();
  return true;
}

void lk_output_discard(void) {
  if (pending.empty()) return;
  struct stat status;
  // lstat: only our own regular file goes, never what a link points at.
  if (lstat(pending.c_str(), &status) == 0 && S_ISREG(status.st_mode))
    hostpath_unlink(pending.c_str());
  clear_pending();
}

const char *lk_output_temporary_name(void) {
  return pending.empty() ? nullptr : pending.c_str();
}
