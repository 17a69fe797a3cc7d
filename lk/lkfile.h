// File search and input opening: the library directories (-L, SEARCH_DIR,
// with the warning about the host's own system directories), the
// architecture suffixes of -l names (-A), the script directory beside the
// installed program, opening scripts (-T, INCLUDE, the default script) and
// opening input files, searching the directories for libraries.  It also
// turns an architecture name into the output architecture (OUTPUT_ARCH,
// the emulation's defaults).
//
// Callers: option parsing, the script grammar, the run sequence, the
// emulation, and the layout engine when it loads the inputs.
#pragma once

#include <cstdint>

struct stmt_input_file;

struct lk_search_dir {
  lk_search_dir *next;
  const char *name;
  int cmdline;
};
extern lk_search_dir *lk_library_dirs;

struct lk_arch_suffix {
  const char *name;  // lower case
  lk_arch_suffix *next;
};
extern lk_arch_suffix *lk_arch_suffixes;
extern const char *lk_arch_suffix_given;

// The output architecture chosen by lkfile_select_architecture.
extern int lk_output_architecture;
extern uint32_t lk_output_machine;
extern const char *lk_output_arch_name;

// The configured installation directories that locate the script
// directory (a directory holding "lkscripts"); build settings.
extern const char *lk_config_bin_dir;
extern const char *lk_config_tool_bin_dir;
extern const char *lk_config_lib_dir;

void lkfile_add_arch_suffix(const char *name);
void lkfile_add_library_dir(const char *name, int from_cmdline);
void lkfile_open_script(const char *name);
void lkfile_open_default_script(const char *name);
// Opens a script (as given, then along the library directories and the
// script directory; only the script directory when restricted) and makes
// it the scanner's input.  Ends the run when nothing opens.
void lkfile_open_script_stream(const char *name, int script_dirs_only);
void lkfile_open_input(stmt_input_file *entry);
int lkfile_search_dirs(const char *arch, stmt_input_file *entry, const char *prefix,
                       const char *suffix);
int lkfile_open_candidate(const char *path, stmt_input_file *entry);
void lkfile_select_architecture(const char *name, int default_arch);
// The directory joined with the name by the host's directory separator.
char *lkfile_join(const char *dir, const char *name);

// Forgets the directories and suffixes (start of a run; tests).
void lkfile_reset();
