// The linker's settings: the configuration record `lk_config`, the
// command-line state `lk_cmdline_state`, the single settings beside them and
// the linker's instance `lk_link_info` of the library's link information.
//
// `lk_main` fills them with their defaults at start-up
// (`lk_set_config_defaults`); command-line parsing (lk/options.h), the
// emulation and the script language change them; every later step of the
// run reads them.  Flags are ints used as 0/1 unless a field says otherwise.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tov/linker.h"

struct lk_config_t {
  int page_align_data;        // 1; -n, -N, -r clear; --no-omagic sets
  int make_executable;        // 1; cleared when the link fails (%X and others)
  int shared_supported;       // 0; the emulation's set_defaults sets it
  int build_constructors;     // 1; -r clears; -Ur, --task-link set
  int warn_constructors;
  int warn_common;
  int warn_once;
  int warn_multiple_gp;
  int warn_section_align;
  int fatal_warnings;         // a warning marks the link failed
  int sort_common;            // 0 none, 1 ascending, 2 descending alignment
  int text_read_only;         // 1; -N, -r clear; --no-omagic sets
  int stats;                  // print the run time at the end
  int unique_orphans;         // every orphan gets its own output section
  int only_cmdline_lib_dirs;  // --nostdlib: script SEARCH_DIRs ignored
  int sane_expr;              // set by the script's feature command
  char rpath_separator;       // ':'
  const char *map_filename;   // -M ("-") or -Map; "-" is standard output
  FILE *map_file;             // opened by lk_main
  uint32_t split_by_reloc;    // 0xFFFFFFFF = off
  uint32_t split_by_file;     // 0xFFFFFFFF = off
  uint32_t hash_table_size;   // 0 = the library's default bucket count
  uint32_t max_page_size;     // the output target's until -z max-page-size=
  uint32_t common_page_size;  // the output target's until -z common-page-size=
};

struct lk_cmdline_state_t {
  int force_common_definition;    // -d, -dc, -dp, FORCE_COMMON_ALLOCATION
  int inhibit_common_definition;  // --no-define-common, INHIBIT_COMMON_ALLOCATION
  int relax;                      // -1 off by default, 0 on (--relax), 1 off by the user
  int embedded_relocs;
  int force_exe_suffix;
  int cref;
  int warn_mismatch;              // 1
  int warn_search_mismatch;       // 1
  int8_t check_section_addresses; // -1 check (default), 1 --check-sections, 0 off
  int accept_unknown_input_arch;
  int poison_system_directories;  // 1
  int error_poison_system_directories;
  int print_output_format;
  int endian;                     // 0 as the target says, 1 big, 2 little
  int symbolic;                   // 0, 1 -Bsymbolic, 2 -Bsymbolic-functions
  int dynamic_list_kind;          // 0 unset, 1 data symbols, 2 a list
  const char *interpreter;
  const char *soname;
  char *rpath;                    // separator-joined, no duplicates
  char *rpath_link;               // separator-joined
  const char *filter_shlib;
  const char **auxiliary_filters; // null-terminated array, or null
  const char *version_exports_section;
  const char *default_script;
  int sort_section;               // 0 none, 1 by name, 2 by alignment
};

// Values of `lk_cmdline_state.endian`, `.symbolic`, `.dynamic_list_kind`
// and `.sort_section`.
enum : int { LK_ENDIAN_UNSET = 0, LK_ENDIAN_BIG = 1, LK_ENDIAN_LITTLE = 2 };
enum : int { LK_SYMBOLIC_UNSET = 0, LK_SYMBOLIC = 1, LK_SYMBOLIC_FUNCTIONS = 2 };
enum : int { LK_DYNAMIC_LIST_UNSET = 0, LK_DYNAMIC_LIST_DATA = 1, LK_DYNAMIC_LIST = 2 };
enum : int { LK_SORT_SECTION_NONE = 0, LK_SORT_SECTION_NAME = 1, LK_SORT_SECTION_ALIGNMENT = 2 };

extern lk_config_t lk_config;
extern lk_cmdline_state_t lk_cmdline_state;
extern tov_link_info lk_link_info;

// Single settings next to the records.
extern int demangle;                     // %T demangles; off when COLLECT_NO_DEMANGLE is set
extern int verbose;                      // --verbose
extern int verbose_level_2;              // --verbose=N with N above 1
extern int trace_files;                  // -t
extern int gp_size;                      // small-data size, -G (8)
extern const char *default_output_target;  // from the emulation at start-up
extern int lk_noinhibit_exec;             // --noinhibit-exec: keep a failed output, status 0
extern int lk_sysroot_length;            // canonical sysroot length; -1, none configured
// Relocation-overflow messages still allowed: 10 at start, -2 (no limit)
// after --verbose, -1 once exhausted.
extern int32_t lk_reloc_overflow_budget;

// Sets every default above; the demangling switch follows
// COLLECT_NO_DEMANGLE.  The callbacks member of `lk_link_info` is left to
// the link callbacks module, which installs its table.
void lk_set_config_defaults();
