// Unique temporary files.  Names are drawn from a module-wide 64-bit value
// stirred with the time of day and the process number at each call and
// moved on by 7777 after each name that exists; the exclusive create is
// what makes a name ours, whatever other processes do.
#include "support/tempfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/alloc.h"
#include "support/hostpath.h"

const char temp_name_alphabet[63] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

namespace {

char *kept_directory;
uint64_t unique_value;

constexpr int max_tries = 32767;

// A directory is usable when it exists and we may create files in it.
bool usable_directory(const char *dir) {
  struct stat st;
  return dir != nullptr && dir[0] != '\0' && stat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
         access(dir, W_OK | X_OK) == 0;
}

}  // namespace

const char *temp_directory(void) {
  if (kept_directory != nullptr) return kept_directory;
  const char *candidates[] = {getenv("TMPDIR"), P_tmpdir, "/tmp"};
  std::string dir = "./";
  for (const char *c : candidates) {
    if (usable_directory(c)) {
      dir = c;
      if (dir.back() != '/') dir += '/';
      break;
    }
  }
  kept_directory = checked_strdup(dir.c_str());
  return kept_directory;
}

void temp_unique_letters(char six[6], uint64_t value) {
  for (int i = 0; i < 6; i++) {
    six[i] = temp_name_alphabet[value % 62];
    value /= 62;
  }
}

int temp_open_unique(char *name_template, int suffix_len) {
  size_t len = strlen(name_template);
  if (suffix_len < 0 || len < (size_t)suffix_len + 6) return -1;
  char *xs = name_template + len - suffix_len - 6;
  if (memcmp(xs, "XXXXXX", 6) != 0) return -1;

  struct timeval tv;
  gettimeofday(&tv, nullptr);
  unique_value += ((uint64_t)(int64_t)tv.tv_usec << 16) ^ (uint64_t)(int64_t)tv.tv_sec ^
                  (uint64_t)(int64_t)getpid();
  for (int tries = 0; tries < max_tries; tries++) {
    temp_unique_letters(xs, unique_value);
    int fd = hostpath_open(name_template, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST && errno != EISDIR) break;
    unique_value += 7777;
  }
  name_template[0] = '\0';
  return -1;
}

char *temp_file_create(const char *suffix) {
  const char *dir = temp_directory();
  if (suffix == nullptr) suffix = "";
  size_t dir_len = strlen(dir), suffix_len = strlen(suffix);
  char *name = static_cast<char *>(checked_malloc(dir_len + suffix_len + 9));
  memcpy(name, dir, dir_len);
  memcpy(name + dir_len, "ccXXXXXX", 8);
  memcpy(name + dir_len + 8, suffix, suffix_len + 1);
  int fd = temp_open_unique(name, (int)suffix_len);
  if (fd < 0) {
    fprintf(stderr, "Cannot create temporary file in %s: %s\n", dir, strerror(errno));
    abort();
  }
  if (close(fd) != 0) abort();
  return name;
}
