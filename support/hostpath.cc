// Wrapped file operations (see hostpath.h).
//
// The retry rule is the same for all of them: try the name; on -1 with
// ENOENT convert it, and when a conversion exists return the host's result
// for the converted name. A failed conversion leaves the first error.
#include "support/hostpath.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "support/pathconv.h"

namespace {

// Runs op on path, and on an ENOENT failure once more on the converted
// path. failed tells a failing result of op.
template <typename Op, typename Failed>
auto with_conversion(const char *path, Op op, Failed failed) {
  auto result = op(path);
  if (!failed(result) || errno != ENOENT) return result;
  int first_error = errno;
  char converted[kHostpathConvertedSize];
  if (!hostpath_convert_any(path, converted)) {
    errno = first_error;
    return result;
  }
  return op(converted);
}

bool minus_one(int r) { return r == -1; }

void restart_converter() {
  hostpath_stop_converter();
  hostpath_converter_started = 0;
}

}  // namespace

FILE *hostpath_fopen(const char *path, const char *mode) {
  return with_conversion(
      path, [mode](const char *p) { return fopen(p, mode); },
      [](FILE *f) { return f == nullptr; });
}

int hostpath_open(const char *path, int flags, int mode) {
  // Only a call that may create a file has a mode to pass.
  if (!(flags & O_CREAT) && (flags & O_TMPFILE) != O_TMPFILE) mode = 0;
  return with_conversion(
      path, [flags, mode](const char *p) { return open(p, flags, mode); }, minus_one);
}

int hostpath_stat(const char *path, struct stat *status) {
  return with_conversion(
      path, [status](const char *p) { return stat(p, status); }, minus_one);
}

int hostpath_access(const char *path, int mode) {
  mode &= ~X_OK;
  return with_conversion(
      path, [mode](const char *p) { return access(p, mode); }, minus_one);
}

int hostpath_unlink(const char *path) {
  restart_converter();
  return with_conversion(path, [](const char *p) { return unlink(p); }, minus_one);
}

int hostpath_remove(const char *path) { return hostpath_unlink(path); }

int hostpath_chdir(const char *path) {
  return with_conversion(path, [](const char *p) { return chdir(p); }, minus_one);
}

int hostpath_rename(const char *old_path, const char *new_path) {
  restart_converter();
  if (rename(old_path, new_path) == 0) return 0;
  if (errno != ENOENT) return -1;
  int first_error = errno;
  char old_converted[kHostpathConvertedSize];
  char new_converted[kHostpathConvertedSize];
  const char *from = old_path;
  if (hostpath_convert_any(old_path, old_converted)) {
    from = old_converted;
    if (rename(from, new_path) == 0) return 0;
    if (errno != ENOENT) return -1;
  }
  if (hostpath_convert_any(new_path, new_converted)) return rename(from, new_converted);
  errno = first_error;
  return -1;
}
