// DOS-profile rules of starting a program (see support/pex-win.h).  The
// quoting follows the published rules by which that host's runtime splits
// a command line back into arguments, so every argument arrives intact.
#include "support/pex-win.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

#include "support/alloc.h"

const char *const winpex_extensions[] = {".com", ".exe", ".bat", ".cmd", "", nullptr};

char *winpex_command_line(char *const *argv) {
  std::string line;
  for (size_t i = 0; argv != nullptr && argv[i] != nullptr; i++) {
    if (i > 0) line += ' ';
    line += '"';
    size_t backslashes = 0;  // run of backslashes just copied
    for (const char *p = argv[i]; *p != '\0'; p++) {
      if (*p == '\\') {
        backslashes++;
      } else {
        if (*p == '"') line.append(backslashes + 1, '\\');
        backslashes = 0;
      }
      line += *p;
    }
    line.append(backslashes, '\\');
    line += '"';
  }
  return checked_strdup(line.c_str());
}

int winpex_env_compare(const void *a, const void *b) {
  const unsigned char *x = *static_cast<const unsigned char *const *>(a);
  const unsigned char *y = *static_cast<const unsigned char *const *>(b);
  for (;; x++, y++) {
    int cx = *x == '=' ? 0 : tolower(*x);
    int cy = *y == '=' ? 0 : tolower(*y);
    if (cx != cy) return (unsigned char)cx - (unsigned char)cy;
    if (cx == 0) return 0;
  }
}

char *winpex_environment_block(char *const *env, size_t *size) {
  *size = 0;
  if (env == nullptr || env[0] == nullptr) return nullptr;
  std::vector<const char *> sorted;
  for (size_t i = 0; env[i] != nullptr; i++) sorted.push_back(env[i]);
  // A stable sort keeps entries whose names are equal in their given order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const char *l, const char *r) {
    return winpex_env_compare(&l, &r) < 0;
  });
  size_t total = 1;
  for (const char *e : sorted) total += strlen(e) + 1;
  char *block = static_cast<char *>(checked_malloc(total));
  char *at = block;
  for (const char *e : sorted) {
    size_t n = strlen(e) + 1;
    memcpy(at, e, n);
    at += n;
  }
  *at = '\0';
  *size = total;
  return block;
}

int winpex_status_from_exit_code(uint32_t code) {
  if (code == 3) return SIGABRT;
  return (int)((code * 256u) & 0xffffu);
}
