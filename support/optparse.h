// Command-line option parser.
//
// Walks an argument vector one option at a time: clusters of one-letter
// options (-abc), attached or separate arguments, long options after "--"
// (or after a single '-' in long-only mode), unique abbreviations of long
// options, the "-W word" form, and three treatments of operands. The
// linker's command-line parsing and the emulation's option hook call it in
// a loop. State lives in globals: one scan at a time; a caller restarts a
// scan by setting optparse_index to 0, or rewinds it to a given index.
#pragma once

// Argument kinds of a long option.
enum {
  OPTARG_NONE = 0,
  OPTARG_REQUIRED = 1,
  OPTARG_OPTIONAL = 2,
};

// Treatment of operands (words that are not options).
enum optparse_ordering_kind {
  OPTPARSE_STOP_AT_OPERAND = 0,    // the scan ends at the first operand
  OPTPARSE_PERMUTE_OPERANDS = 1,   // operands are moved behind the options
  OPTPARSE_RETURN_OPERANDS = 2,    // each operand is returned as code 1
};

// One row of a long-option table; the table ends with a row whose name is
// null. When flag is set the parser stores value there and returns 0.
struct optparse_long_option {
  const char *name;
  int arg_kind;
  int *flag;
  int value;
};

// Index of the next word to scan; after the end, of the first operand.
extern int optparse_index;
// Argument of the option just returned, or the operand returned as code 1.
extern char *optparse_argument;
// When non-zero, messages are printed on the standard error stream.
extern int optparse_print_errors;
// The option character, or long option value, of the last error result.
extern int optparse_failed_option;

// The next option's code: a short option's character, a long option's value
// (0 when its flag is set), 1 for an operand in ordering 2, 'W' for a
// "-W word" naming no long option, '?' for an error (':' for a missing
// argument when the option string begins with ':'), -1 at the end.
int optparse_scan(int argc, char **argv, const char *shortopts,
                  const optparse_long_option *longopts, int *longindex,
                  int long_only);
int optparse_short(int argc, char **argv, const char *shortopts);
int optparse_long(int argc, char **argv, const char *shortopts,
                  const optparse_long_option *longopts, int *longindex);
int optparse_long_only(int argc, char **argv, const char *shortopts,
                       const optparse_long_option *longopts, int *longindex);

// Moves the operands skipped so far behind the options scanned after them.
void optparse_permute(char **argv);
