// Emulation dispatch: the table of hooks through which target-specific
// behaviour enters the linker core, the list of emulations built into the
// program, one forwarder per hook and the core's default hooks.
//
// The run sequence (lkmain) selects one emulation at start-up with
// lkemul_choose, before any hook is called; from then on the core calls every
// hook through the lkemul_* forwarders below, never through the table
// directly.  Mandatory slots must be filled; an empty optional slot makes its
// forwarder do nothing and answer the neutral value given with the slot.
// An emulation may put the lkemul_default_* operations into its own table or
// call them from its own hooks.
#pragma once

#include <cstdio>

struct stmt_input_file;       // input-file statement of the layout engine
struct stmt_output_section;   // output-section statement of the layout engine
struct tov_section;           // section of the object-file library
struct optparse_long_option;  // one row of the option parser's long table
struct lk_search_dir;         // one library search directory of the file search
struct lang_version_pattern;  // one pattern of a version script

// The 25 slots, in their fixed order; a slot left out of a designated
// initialiser is empty.  The slot numbers in the comments are
// the ones the rest of the core and the emulations refer to.
struct lk_emulation_ops {
  // 0, mandatory: before the options are parsed.
  void (*set_defaults)(void) = nullptr;
  // 1, mandatory: the script's SYSLIB command, with its file name.
  void (*syslib_command)(const char *file_name) = nullptr;
  // 2, mandatory: the script's HLL command, with its name.
  void (*hll_command)(const char *name) = nullptr;
  // 3, mandatory: after the command line and the scripts are parsed.
  void (*post_parse)(void) = nullptr;
  // 4, mandatory: layout process, after every input is open.
  void (*inputs_opened)(void) = nullptr;
  // 5, mandatory: layout process, after allocation.
  void (*sections_placed)(void) = nullptr;
  // 6, mandatory: when the output file is created.
  void (*select_output_arch)(void) = nullptr;
  // 7, mandatory: start-up; answers the default output target name.
  const char *(*output_target)(int argc, char **argv) = nullptr;
  // 8, mandatory: layout process, before allocation.
  void (*prepare_allocation)(void) = nullptr;
  // 9, mandatory: the built-in script (text, or a file name when *is_file
  // is set non-zero).
  const char *(*builtin_script)(int *is_file) = nullptr;
  // 10: the emulation's name, as -m and LKEMULATION give it.
  const char *name = nullptr;
  // 11: the emulation's output target name.
  const char *target_name = nullptr;
  // 12, mandatory: end of the layout process.
  void (*layout_finished)(void) = nullptr;
  // 13, optional: layout process, before the inputs are opened.
  void (*make_output_statements)(void) = nullptr;
  // 14, optional (0 when empty): library search in one directory.
  int (*open_shared_library)(const char *arch_suffix, lk_search_dir *dir,
                             stmt_input_file *input) = nullptr;
  // 15, optional (null when empty): a section that no script statement
  // placed.  The core only tests the answer for null.
  stmt_output_section *(*place_unmapped_section)(stmt_input_file *input,
                                                 tov_section *section,
                                                 const char *output_name,
                                                 int placement) = nullptr;
  // 16, optional: start-up, after the plug-ins' entry points.
  void (*define_symbols)(void) = nullptr;
  // 17, optional (0 when empty): the option loop; non-zero when the hook
  // consumed an option of its own.
  int (*parse_option)(int argc, char **argv) = nullptr;
  // 18, optional: building the option tables.  The hook may append to the
  // short-option string and the two long tables, replacing them (and their
  // lengths) when they must grow.
  void (*extend_options)(int short_length, char **short_options,
                         int long_rows, optparse_long_option **long_options,
                         int two_dash_rows,
                         optparse_long_option **two_dash_options) = nullptr;
  // 19, optional (0 when empty): an option code of the rows the emulation
  // added; non-zero when handled.
  int (*handle_extended_option)(int code) = nullptr;
  // 20, optional (0 when empty): an input the library did not recognise.
  int (*unknown_file)(stmt_input_file *input) = nullptr;
  // 21, optional: the help lines of the emulation's own options.
  void (*print_options_help)(FILE *stream) = nullptr;
  // 22, optional (0 when empty): an input the library recognised.
  int (*known_file)(stmt_input_file *input) = nullptr;
  // 23, optional (0 when empty): library search for extra libraries.
  int (*extra_libraries)(const char *arch_suffix, stmt_input_file *input) = nullptr;
  // 24, optional (the argument when empty): a version-script pattern.
  lang_version_pattern *(*version_pattern)(lang_version_pattern *pattern) = nullptr;
};

// The emulations built into the program, ending with a null pointer.
extern const lk_emulation_ops *const lk_emulation_list[];

// The selected emulation; set once by lkemul_choose and never changed.
extern const lk_emulation_ops *lk_current_emulation;

// Selection and listing.
// lkemul_choose: "ylk" before a name is passed over; an unknown name ends
// the run with the list of supported emulations (status 1).
void lkemul_choose(const char *name);
// The names of all emulations separated by single blanks, no newline.
void lkemul_list_names(FILE *stream);
// Each emulation's option help, or "  no emulation specific options.\n".
void lkemul_print_options_help(FILE *stream);

// Forwarders, one per hook slot, to lk_current_emulation.
void lkemul_set_defaults(void);
void lkemul_syslib_command(const char *file_name);
void lkemul_hll_command(const char *name);
void lkemul_post_parse(void);
void lkemul_inputs_opened(void);
void lkemul_sections_placed(void);
void lkemul_select_output_arch(void);
const char *lkemul_output_target(int argc, char **argv);
void lkemul_prepare_allocation(void);
const char *lkemul_builtin_script(int *is_file);
void lkemul_layout_finished(void);
void lkemul_make_output_statements(void);
int lkemul_open_shared_library(const char *arch_suffix, lk_search_dir *dir,
                               stmt_input_file *input);
stmt_output_section *lkemul_place_unmapped_section(stmt_input_file *input,
                                                   tov_section *section,
                                                   const char *output_name,
                                                   int placement);
void lkemul_define_symbols(void);
int lkemul_parse_option(int argc, char **argv);
void lkemul_extend_options(int short_length, char **short_options,
                           int long_rows, optparse_long_option **long_options,
                           int two_dash_rows,
                           optparse_long_option **two_dash_options);
int lkemul_handle_extended_option(int code);
int lkemul_unknown_file(stmt_input_file *input);
int lkemul_known_file(stmt_input_file *input);
int lkemul_extra_libraries(const char *arch_suffix, stmt_input_file *input);
lang_version_pattern *lkemul_version_pattern(lang_version_pattern *pattern);

// Core defaults an emulation may use for its slots.
void lkemul_default_syslib_command(const char *file_name);   // slot 1
void lkemul_default_hll_command(const char *name);           // slot 2
void lkemul_default_post_parse(void);                        // slot 3
void lkemul_default_inputs_opened(void);                     // slot 4
void lkemul_default_sections_placed(void);                   // slot 5
void lkemul_default_select_output_arch(void);                // slot 6
const char *lkemul_default_output_target(int argc, char **argv);  // slot 7
void lkemul_default_prepare_allocation(void);                // slot 8
void lkemul_default_layout_finished(void);                   // slot 12
