// File-name functions and the host-profile switch.
//
// One notion, for the whole program, of "the same file name", of a name's
// last component, of a canonical full path, of the components of a path,
// and of where the program's installation lies when it was moved away from
// the directories it was configured for (the linker finds its script and
// library directories relative to its own location that way). Also the
// guarded delete used when an unfinished output file is removed.
//
// The rules differ by host, and every rule that does is behind the one
// host profile below. The DOS profile folds case ('A'-'Z' onto 'a'-'z' by
// a fixed table, no locale), takes '/' and '\' as directory separators,
// knows drive prefixes ("c:"), joins with '\', separates PATH elements
// with ';' and gives programs the suffix ".exe". The POSIX profile, the
// one this program runs with, keeps case, knows only '/', separates PATH
// with ':' and adds no suffix. Tests select the DOS profile to check it.
#pragma once

#include <cstddef>
#include <cstdint>

struct filename_profile {
  const char *name;
  bool fold_case;            // names compare ignoring ASCII case
  bool backslash_separates;  // '\' is a directory separator too
  bool drive_prefix;         // "X:" may begin a path
  char dir_separator;        // the separator used when joining names
  char path_list_separator;  // between the elements of PATH
  const char *program_suffix;  // appended to program names
};

extern const filename_profile filename_profile_posix;
extern const filename_profile filename_profile_dos;

// The profile in force; the POSIX profile unless a test selected another.
const filename_profile &filename_host_profile(void);
void filename_select_profile(const filename_profile &profile);

// True for a directory separator of the profile in force.
bool filename_is_separator(char c);
// Folds a byte for comparison under the profile in force.
unsigned char filename_fold(unsigned char c);

// Byte-wise comparison after folding (and, DOS, '/' taken as '\'): the
// difference of the first differing bytes, a's minus b's.
int pathname_compare(const char *a, const char *b);
int pathname_ncompare(const char *a, const char *b, size_t n);
int pathname_equal(const char *a, const char *b);
// r = r * 67 + c - 113 over the characters ('\' taken as '/' and folded
// under DOS).
uint32_t pathname_hash(const char *name);

// Pointer into path at its last component under the profile in force.
const char *pathname_base(const char *path);
// The DOS rule: past a drive prefix and the last '/' or '\'.
const char *pathname_base_dos(const char *path);
// Past the last '/' only.
const char *pathname_base_slash(const char *path);

// Removes path only when it is a regular file: the removal's result (0 or
// -1), or 1 when it is not a regular file or its status cannot be read.
int remove_regular_file(const char *path);

// A new text (host allocation): the full path of an existing name (links
// resolved; lower-cased under DOS), else a copy of the input.
char *canonical_path(const char *path);

// The target dir relative to where the program really lies, when the
// program was moved from the configured bin dir; null when no relocation
// applies or on allocation failure. A new text (host allocation).
char *relocate_install_dir(const char *program, const char *bin_dir, const char *target_dir);
// The same without making the program's path canonical.
char *relocate_install_dir_nolinks(const char *program, const char *bin_dir,
                                   const char *target_dir);

// Components of a path, each with the separator run that follows it (a
// drive prefix with its separator is one component), as a null-terminated
// vector of new texts; null for an empty path or on allocation failure.
char **path_split_components(const char *path, int *count);
void path_components_free(char **components);

// A new text of the first n characters, or null when allocation fails.
char *text_copy_n(const char *text, size_t n);

// The current directory, fetched on the first successful call and kept.
const char *working_dir_cached(void);
