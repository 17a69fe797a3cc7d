// Shared libraries in the emulation: the needed-library class of each
// shared input the library recognised (--as-needed, --copy-dt-needed-
// entries), the shared library a -l name finds in a search directory
// (lib<name><suffix>.so), and, for executables once every input is open,
// the search for the libraries that the shared inputs name in DT_NEEDED
// entries and the command line does not give: along -rpath-link, then the
// search directories that did not come from the command line.  A library
// that none of them holds is reported once:
//
//     lk: warning: libdep.so, needed by libx.so, not found (try using -rpath or -rpath-link)
//
// The emulation table (lk/eelf32vemo.cc) holds the two hooks; the
// processing after the inputs are opened (lk/vemo_open.cc) runs the search.
#pragma once

struct stmt_input_file;
struct lk_search_dir;
struct tov;
struct tov_elf_needed_entry;

// Hook 22: stores the needed-library class of a shared input; refuses
// --just-symbols on one.  0 always (the core goes on loading the file).
int ylkelf32vemo_known_file(stmt_input_file *input);

// Hook 14: a -l input opens "<dir>/lib<name><suffix>.so"; a shared object
// found so takes the file's base name as its DT_NEEDED name.  1 when the
// file was opened for the statement.
int ylkelf32vemo_open_shared_library(const char *arch_suffix, lk_search_dir *dir,
                                     stmt_input_file *input);

// The needed-library search over the link table's needed list.
void vemo_search_needed_libraries(void);

// The audit libraries the ELF inputs name in DT_AUDIT, each once, joined
// by the run-path separator (null when there is none); collected before
// allocation for the output's DT_DEPAUDIT.
extern const char *vemo_dependency_audit;
void vemo_collect_dependency_audit(void);

// Its pieces (exposed for the tests).  The needed record being searched
// and the statement a walk found.
extern tov_elf_needed_entry *vemo_needed_current;
extern stmt_input_file *vemo_needed_found;
// Opens `path` as the library of `vemo_needed_current` and adds its
// symbols; without `force`, a library whose own needs conflict with an
// input is passed over.  1 when the library is in the link.
int vemo_try_needed(const char *path, int force);
// Walk callbacks over the input statements.
void vemo_check_needed(stmt_input_file *input);
void vemo_stat_needed(stmt_input_file *input);
void vemo_vercheck(stmt_input_file *input);
// Runs `check` on every input statement but the linker's stub file.
void ylkelf32vemo_visit_other_inputs(void (*check)(stmt_input_file *input));
