// Argument vectors and response files (see argvec.h).
#include "support/argvec.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"
#include "support/hostpath.h"

namespace {

// The six white-space characters, independent of the locale.
bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char *skip_white(const char *p) {
  while (is_white(*p)) ++p;
  return p;
}

// Reads a whole stream into a new text; null when its size cannot be
// found or reading fails. Only a regular file has a size: a directory's
// end position is no size and must not become an allocation request.
char *read_whole_file(FILE *f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  if (fseek(f, 0, SEEK_END) == -1) return nullptr;
  long size = ftell(f);
  if (size < 0 || fseek(f, 0, SEEK_SET) == -1) return nullptr;
  char *text = static_cast<char *>(checked_malloc(static_cast<size_t>(size) + 1));
  size_t got = fread(text, 1, static_cast<size_t>(size), f);
  if (got < static_cast<size_t>(size) && ferror(f)) {
    free(text);
    return nullptr;
  }
  // Text-mode reading may deliver fewer bytes than the size.
  text[got] = '\0';
  return text;
}

}  // namespace

char **argvec_from_string(const char *text) {
  if (!text) return nullptr;
  char *scratch = static_cast<char *>(checked_malloc(strlen(text) + 1));
  size_t room = 8, count = 0;
  char **vector = static_cast<char **>(checked_malloc(room * sizeof(char *)));
  const char *p = skip_white(text);
  do {
    if (count + 1 >= room) {
      room *= 2;
      vector = static_cast<char **>(checked_realloc(vector, room * sizeof(char *)));
    }
    bool escaped = false, in_single = false, in_double = false;
    char *out = scratch;
    for (; *p; ++p) {
      char c = *p;
      if (escaped) {
        *out++ = c;
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (in_single) {
        if (c == '\'') in_single = false; else *out++ = c;
      } else if (in_double) {
        if (c == '"') in_double = false; else *out++ = c;
      } else if (c == '\'') {
        in_single = true;
      } else if (c == '"') {
        in_double = true;
      } else if (is_white(c)) {
        break;
      } else {
        *out++ = c;
      }
    }
    *out = '\0';
    vector[count++] = checked_strdup(scratch);
    vector[count] = nullptr;
    p = skip_white(p);
  } while (*p);
  free(scratch);
  return vector;
}

char **argvec_dup(char *const *vector) {
  if (!vector) return nullptr;
  int n = argvec_count(vector);
  char **copy = static_cast<char **>(checked_malloc((static_cast<size_t>(n) + 1) * sizeof(char *)));
  for (int i = 0; i < n; ++i) copy[i] = checked_strdup(vector[i]);
  copy[n] = nullptr;
  return copy;
}

void argvec_free(char **vector) {
  if (!vector) return;
  for (char **p = vector; *p; ++p) free(*p);
  free(vector);
}

int argvec_count(char *const *vector) {
  int n = 0;
  if (vector)
    while (vector[n]) ++n;
  return n;
}

int argvec_write(char *const *vector, FILE *stream) {
  if (!stream) return 1;
  for (; vector && *vector; ++vector) {
    for (const char *c = *vector; *c; ++c) {
      if ((is_white(*c) || *c == '\\' || *c == '\'' || *c == '"') && fputc('\\', stream) == EOF)
        return 1;
      if (fputc(*c, stream) == EOF) return 1;
    }
    if (fputc('\n', stream) == EOF) return 1;
  }
  return 0;
}

void argvec_expand_response_files(int *argcp, char ***argvp) {
  int argc = *argcp;
  char **argv = *argvp;
  bool owned = false;  // argv is our copy, not the caller's
  int at_words = 0;

  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '@') continue;
    if (++at_words == kResponseFileLimit) {
      fprintf(stderr, "%s: error: too many @-files encountered\n", argv[0]);
      exit_with_cleanup(1);
    }
    FILE *f = hostpath_fopen(argv[i] + 1, "r");
    if (!f) continue;
    char *text = read_whole_file(f);
    fclose(f);
    if (!text) continue;

    char **words = *skip_white(text) ? argvec_from_string(text) : nullptr;
    free(text);
    int n = argvec_count(words);
    if (n > INT_MAX - argc - 1) {  // cannot be counted: leave the word
      argvec_free(words);
      continue;
    }

    // Copy the caller's vector once; later expansions edit our copy.
    if (!owned) {
      argv = argvec_dup(argv);
      owned = true;
    }
    argv = static_cast<char **>(
        checked_realloc(argv, (static_cast<size_t>(argc) + n + 1) * sizeof(char *)));
    free(argv[i]);
    memmove(&argv[i + n], &argv[i + 1], static_cast<size_t>(argc - i) * sizeof(char *));
    if (n) memcpy(&argv[i], words, static_cast<size_t>(n) * sizeof(char *));
    argc += n - 1;
    free(words);  // the words now belong to the vector
    // Look at this index again: the file's first word may name another
    // response file, or the next word moved here.
    --i;
  }
  *argcp = argc;
  *argvp = argv;
}
