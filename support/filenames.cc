// File-name functions (see filenames.h).
#include "support/filenames.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/alloc.h"
#include "support/hostpath.h"
#include "support/pathconv.h"

// Compares, hashes, splits and resolves paths under one switchable set of host rules. The rules
// are read through current_profile, a pointer shared by the whole file, so a new profile takes
// effect at the next call and hashes taken under the old one may no longer match. Relocation uses
// most of the other pieces: a bare program name is looked up on PATH, made canonical if asked,
// split into components and joined to the part of the target directory that the configured bin
// directory does not share. Texts returned as char * are the caller's to free.
const filename_profile filename_profile_posix = {
    .name = "posix",
    .fold_case = false,
    .backslash_separates = false,
    .drive_prefix = false,
    .dir_separator = '/',
    .path_list_separator = ':',
    .program_suffix = "",
};

const filename_profile filename_profile_dos = {
    .name = "dos",
    .fold_case = true,
    .backslash_separates = true,
    .drive_prefix = true,
    .dir_separator = '\\',
    .path_list_separator = ';',
    .program_suffix = ".exe",
};

namespace {

const filename_profile *current_profile = &filename_profile_posix;

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// path[1] is read only once path[0] has proved to be a letter, so an empty path is not read past
// its end.
bool has_drive(const char *path) {
  return current_profile->drive_prefix && is_letter(path[0]) && path[1] == ':';
}

// A byte as compared: folded, and under DOS with '/' taken as '\'.
unsigned char compare_key(char c) {
  if (current_profile->backslash_separates && c == '/') c = '\\';
  return filename_fold(static_cast<unsigned char>(c));
}

// A path that ends in a separator has an empty last component: "a/b/" yields a pointer to its
// terminating null.
const char *base_after(const char *path, bool backslash) {
  const char *base = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || (backslash && *p == '\\')) base = p + 1;
  return base;
}

bool is_regular(const char *path) {
  struct stat st;
  return hostpath_stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// A program candidate on PATH: a regular file (and, where the host has the
// bit, an executable one).
bool is_program(const char *path) {
  struct stat st;
  // hostpath_access drops the execute bit, so this asks only whether the file exists; the
  // permission bits are tested below.
  if (hostpath_access(path, X_OK) != 0 || hostpath_stat(path, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  // A profile with a program suffix accepts a regular file without any execute bit.
  return current_profile->program_suffix[0] || (st.st_mode & 0111);
}

// The program's own file when it was started by a bare name: the first
// PATH element holding it (with the program suffix when the plain name
// is missing). Empty when none does.
std::string search_path_for(const char *program) {
  const char *path = getenv("PATH");
  if (!path) return {};
  const char sep = current_profile->path_list_separator;
  for (const char *elem = path;; ++elem) {
    const char *end = strchr(elem, sep);
    if (!end) end = elem + strlen(elem);
    std::string candidate(elem, end);
    // An empty PATH element means the current directory: with PATH ":/usr/bin" and the program
    // "ld", "./ld" is tried before "/usr/bin/ld".
    if (candidate.empty())
      candidate = "./";
    else if (!filename_is_separator(candidate.back()))
      candidate += '/';
    candidate += program;
    if (is_program(candidate.c_str())) return candidate;
    if (current_profile->program_suffix[0]) {
      candidate += current_profile->program_suffix;
      if (is_program(candidate.c_str())) return candidate;
    }
    if (*end == '\0') break;
    elem = end;
  }
  return {};
}

// Owns the component vector and frees it on each early return of relocate_core. A failed split
// leaves v null, which the destructor accepts.
struct components {
  char **v = nullptr;
  int n = 0;
  ~components() { path_components_free(v); }
  bool split(const char *path) { return (v = path_split_components(path, &n)) != nullptr; }
};

// Joins the program's real directory, one "../" for each bin component past the common prefix, and
// the rest of the target. Program "/opt/t/bin/ld", bin "/usr/bin/" and target "/usr/lib/" share
// "/" and "usr/", which gives "/opt/t/bin/../lib/".
char *relocate_core(const char *program, const char *bin_dir, const char *target_dir,
                    bool resolve) {
  if (!program || !bin_dir || !target_dir) return nullptr;
  std::string found;
  // Pointer equality means that the name has no directory part. When the search finds nothing, the
  // bare name itself is used.
  if (pathname_base(program) == program) found = search_path_for(program);
  const char *name = found.empty() ? program : found.c_str();

  char *full = resolve ? canonical_path(name) : strdup(name);
  if (!full) return nullptr;
  components prog, bin, target;
  bool ok = prog.split(full);
  free(full);
  if (!ok || !bin.split(bin_dir)) return nullptr;

  // Drop the program file itself.
  free(prog.v[--prog.n]);
  // The vector must end here, or the destructor would free the dropped entry a second time.
  prog.v[prog.n] = nullptr;
  const int p = prog.n, b = bin.n;

  // Only equal depths can be the same directory. Components are compared with their separators, so
  // "bin/" and "bin" differ.
  if (p == b) {
    int i = 0;
    while (i < b && strcmp(prog.v[i], bin.v[i]) == 0) ++i;
    if (p <= 0 || i == b) return nullptr;  // the program lies where configured
  }

  if (!target.split(target_dir)) return nullptr;
  int common = 0;
  while (common < b && common < target.n && strcmp(bin.v[common], target.v[common]) == 0)
    ++common;
  // With no common leading component, no chain of "../" leads from the bin directory to the
  // target.
  if (common == 0) return nullptr;

  std::string result;
  for (int i = 0; i < p; ++i) result += prog.v[i];
  for (int i = common; i < b; ++i) result += "../";
  for (int i = common; i < target.n; ++i) result += target.v[i];
  return strdup(result.c_str());
}

}  // namespace

const filename_profile &filename_host_profile(void) { return *current_profile; }

// Keeps the address, not a copy, so the profile must outlive its use.
void filename_select_profile(const filename_profile &profile) { current_profile = &profile; }

bool filename_is_separator(char c) {
  return c == '/' || (current_profile->backslash_separates && c == '\\');
}

unsigned char filename_fold(unsigned char c) {
  if (current_profile->fold_case && c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + ('a' - 'A'));
  return c;
}

// Bytes compare as unsigned values. Under the DOS profile "A/b" and "a\B" are equal.
int pathname_compare(const char *a, const char *b) {
  for (;; ++a, ++b) {
    int ca = compare_key(*a), cb = compare_key(*b);
    if (ca != cb || ca == 0) return ca - cb;
  }
}

int pathname_ncompare(const char *a, const char *b, size_t n) {
  for (; n > 0; --n, ++a, ++b) {
    int ca = compare_key(*a), cb = compare_key(*b);
    if (ca != cb || ca == 0) return ca - cb;
  }
  return 0;
}

int pathname_equal(const char *a, const char *b) { return pathname_compare(a, b) == 0; }

// Applies the same folding as pathname_compare, so names that compare equal hash equally. The
// arithmetic wraps modulo 2^32: "a" gives 97 - 113 = -16, stored as 0xfffffff0.
uint32_t pathname_hash(const char *name) {
  uint32_t r = 0;
  for (; *name; ++name) {
    char c = *name;
    if (current_profile->backslash_separates && c == '\\') c = '/';
    r = r * 67 + filename_fold(static_cast<unsigned char>(c)) - 113;
  }
  return r;
}

// Applies the DOS rule whatever profile is in force: "c:ld" gives "ld".
const char *pathname_base_dos(const char *path) {
  if (is_letter(path[0]) && path[1] == ':') path += 2;
  return base_after(path, true);
}

const char *pathname_base_slash(const char *path) { return base_after(path, false); }

const char *pathname_base(const char *path) {
  return current_profile->drive_prefix ? pathname_base_dos(path) : pathname_base_slash(path);
}

int remove_regular_file(const char *path) {
  // The status follows links, so a link to a regular file passes and the link itself is removed.
  // Directories and devices such as /dev/null are left alone.
  if (!is_regular(path)) return 1;
  return hostpath_unlink(path);
}

char *canonical_path(const char *path) {
  char converted[kHostpathConvertedSize];
  const char *name = path;
  if (hostpath_access(path, F_OK) != 0 && hostpath_convert_any(path, converted) &&
      hostpath_access(converted, F_OK) == 0)
    name = converted;
  if (char *full = realpath(name, nullptr)) {
    if (current_profile->fold_case)
      for (char *c = full; *c; ++c) *c = static_cast<char>(filename_fold(static_cast<unsigned char>(*c)));
    return full;
  }
  return strdup(name);
}

char *relocate_install_dir(const char *program, const char *bin_dir, const char *target_dir) {
  return relocate_core(program, bin_dir, target_dir, true);
}

char *relocate_install_dir_nolinks(const char *program, const char *bin_dir,
                                   const char *target_dir) {
  return relocate_core(program, bin_dir, target_dir, false);
}

// "/usr/bin/ld" gives "/", "usr/", "bin/" and "ld", so joining the components restores the path.
// The count may be null and is written only on success.
char **path_split_components(const char *path, int *count) {
  if (!path || !*path) return nullptr;
  size_t runs = 0;
  for (const char *p = path; *p;) {
    if (filename_is_separator(*p)) {
      ++runs;
      while (filename_is_separator(*p)) ++p;
    } else {
      ++p;
    }
  }
  char **v = static_cast<char **>(calloc(runs + 2, sizeof(char *)));
  if (!v) return nullptr;
  int n = 0;
  // A failed copy leaves a null entry, which is where path_components_free stops when the fail
  // path releases the earlier ones.
  auto emit = [&](const char *from, const char *to) {
    v[n] = text_copy_n(from, static_cast<size_t>(to - from));
    return v[n++] != nullptr;
  };
  const char *start = path;
  const char *p = path;
  if (has_drive(path) && filename_is_separator(path[2])) {
    p = path + 3;
    if (!emit(start, p)) goto fail;
    start = p;
  }
  while (*p) {
    // A component runs to the end of the separator run that follows it.
    while (*p && !filename_is_separator(*p)) ++p;
    while (filename_is_separator(*p)) ++p;
    if (!emit(start, p)) goto fail;
    start = p;
  }
  if (count) *count = n;
  return v;
fail:
  path_components_free(v);
  return nullptr;
}

void path_components_free(char **components) {
  if (!components) return;
  for (char **c = components; *c; ++c) free(*c);
  free(components);
}

// Copies exactly n bytes without stopping at a null, so text must have that many readable.
char *text_copy_n(const char *text, size_t n) {
  char *copy = static_cast<char *>(malloc(n + 1));
  if (!copy) return nullptr;
  memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

// The result belongs to the cache and must not be freed. A later change of directory is not
// noticed; a failure is not kept, so the next call tries again.
const char *working_dir_cached(void) {
  static char *cached;
  if (cached) return cached;
  // The host's limit may exceed any fixed buffer: grow until it fits.
  for (size_t size = 261;; size *= 2) {
    char *buf = static_cast<char *>(checked_malloc(size));
    if (getcwd(buf, size)) return cached = buf;
    free(buf);
    // Only a buffer that is too small is worth another round. Sizes run 261, 522, 1044 and so on,
    // and the last one tried is 1069056.
    if (errno != ERANGE || size > (1u << 20)) return nullptr;
  }
}
