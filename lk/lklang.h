// The layout engine's entry points that command-line parsing reaches: the
// input-file queue and current input flags, the statement builders and
// setters, and the hand-over of scripts to the script parser; with them
// the file-search and plug-in calls the options make.
//
// Until the statement tree, the script language, file search and plug-ins
// are built, these operations record what they were given (lk/lklang.cc)
// so that the whole command line works end to end: inputs are queued and
// `lk_input_seen` is set as the run sequence expects, and scripts named by
// -T, -c, --version-script, --dynamic-list and --defsym are recorded to be
// read when the parser exists.  The names and arguments are the ones the
// real modules use, so they replace these bodies without touching callers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct stmt_input_file;
struct lk_expr;
struct lk_segment_override;

// Bits of the input flags (first byte: what a new input-file statement
// copies from the current input flags; second byte: its state).
enum : uint32_t {
  LANG_INPUT_MAYBE_ARCHIVE = 0x01,
  LANG_INPUT_SEARCH_DIRS = 0x02,
  LANG_INPUT_SYSROOT = 0x04,
  LANG_INPUT_JUST_SYMS = 0x08,
  LANG_INPUT_DYNAMIC = 0x10,
  LANG_INPUT_ADD_NEEDED = 0x20,
  LANG_INPUT_AS_NEEDED = 0x40,
  LANG_INPUT_WHOLE_ARCHIVE = 0x80,
  LANG_INPUT_MISSING = 0x0400,
};

// The current input flags that every following input file copies.
extern uint32_t lang_current_input_flags;

// Kinds of input-file statement.
enum lang_input_file_kind : int {
  LANG_INPUT_SEARCH_LIBRARY = 0,   // -l name; ":name" asks for the exact file
  LANG_INPUT_SYMBOLS_ONLY = 1,     // -R file
  LANG_INPUT_MARKER = 2,
  LANG_INPUT_FAKE = 3,
  LANG_INPUT_SEARCH_FILE = 4,
  LANG_INPUT_COMMAND_LINE = 5,     // a file named on the command line
  LANG_INPUT_OPTIONAL_LIBRARY = 6,
  LANG_INPUT_OPTIONAL_FILE = 7,
};

// Queues an input file (appended to the current statement list); sets
// `lk_input_seen`.
stmt_input_file *lang_queue_input_file(const char *name, int kind, const char *target);

// Statement builders and setters.
void lang_build_target(const char *target);                       // TARGET, -b
void lang_set_entry(const char *name, int from_cmdline);          // ENTRY, -e
void lang_set_output_name(const char *name, int from_script);     // OUTPUT, -o
void lang_add_undefined_name(const char *name, int from_cmdline); // EXTERN, -u
void lang_open_group();                                           // GROUP, -(
void lang_close_group();                                          // -)
void lang_add_unique_name(const char *pattern);                   // --unique=
void lang_set_output_format(const char *name, const char *big, const char *little,
                            int from_script);                     // OUTPUT_FORMAT, --oformat
void lang_dynamic_list_cpp_new();
void lang_dynamic_list_cpp_typeinfo();
void lang_build_section_address(const char *section_name, lk_expr *address,
                                lk_segment_override *segment);
// A constant expression node.
lk_expr *lk_expr_int(uint32_t value);

// Scripts: the file is opened as a command file and becomes the scanner's
// input; `lex_push_text` hands the scanner an in-memory text instead.
// `lk_script_parse` then parses the scanner's input as `lk_parser_input`
// says.
enum lk_parser_input_kind : int {
  LK_PARSE_SCRIPT = 1,
  LK_PARSE_MRI_SCRIPT = 2,
  LK_PARSE_VERSION_SCRIPT = 3,
  LK_PARSE_DYNAMIC_LIST = 4,
  LK_PARSE_DEFSYM = 5,
};
extern int lk_parser_input;
void lkfile_open_script(const char *name);
void lex_push_text(const char *text, const char *source_name, unsigned first_line);
int lk_script_parse();

// File search: library directories and -l archive-name suffixes.
void lkfile_add_library_dir(const char *name, int from_cmdline);
void lkfile_add_arch_suffix(const char *name);

// Plug-ins: 0 on success, -1 on failure (then plugin_error_name names it).
int plugin_load(const char *name);
int plugin_add_option(const char *text);
const char *plugin_error_name();

// What the operations above were given, in call order: the operation's
// name, its text arguments and its number argument.
struct lang_recorded_call {
  std::string op;
  std::string text;
  std::string text2;
  long value;
};
extern std::vector<lang_recorded_call> lang_recorded_calls;
// Forgets the recorded calls and resets the state above to the start of a
// run (also the entry and output-name marks).
void lang_reset_recorded();
