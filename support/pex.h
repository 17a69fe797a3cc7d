// Process execution: a pipeline of one or more programs, each reading the
// previous one's output (or the caller's input) and writing into the next
// one, a file, the caller or the standard output.  The pipeline logic here
// is written once against a vector of host operations, pex_operations; the
// POSIX instance is posixpex_operations (support/pex-posix.h).
//
// The path converter (support/pathconv.h) is the one user: it keeps one
// long-lived child with a pipe to its standard input and one from its
// standard output, made by pex_create(PEX_PIPED), pex_open_input_pipe,
// pex_run_stage(PEX_PATH_LOOKUP), pex_open_output and ended by pex_destroy.
//
// Failures come back as a null result (streams, errno set) or as a static
// text naming the failed step with an error number; nothing here ends the
// program except running out of memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

// Pipeline flags.
enum : int {
  PEX_TIMING = 0x1,           // keep a pex_child_times record per child
  PEX_PIPED = 0x2,            // join stages by pipes, else by temporary files
  PEX_KEEP_TEMP_FILES = 0x4,  // do not remove the stages' temporary files
};

// Run flags of one stage.
enum : int {
  PEX_FINAL_STAGE = 0x1,     // output to the output name, else standard output
  PEX_PATH_LOOKUP = 0x2,     // search PATH for a name without a directory
  PEX_OUTPUT_SUFFIX = 0x4,   // the output name is a suffix to temp_base
  PEX_MERGE_STDERR = 0x8,    // standard error goes where standard output goes
  PEX_INPUT_BINARY = 0x10,
  PEX_OUTPUT_BINARY = 0x20,
  PEX_STDERR_TO_PIPE = 0x40, // standard error into a pipe the pipeline keeps
  PEX_ERROR_BINARY = 0x80,
};

// Resource use of one child: user and system time, seconds and microseconds.
struct pex_child_times {
  uint32_t user_seconds;
  uint32_t user_microseconds;
  uint32_t system_seconds;
  uint32_t system_microseconds;
};

struct pex_operations;

struct pex_pipeline {
  int flags;
  const char *program_name;  // for messages; not owned
  const char *temp_base;     // prefix of temporary names, or null; not owned
  int next_input_fd;         // what the next stage reads; -1 after a final stage
  char *next_input_name;     // previous stage's output file, or null
  int next_input_name_owned;
  int stderr_pipe_fd;        // read end of a PEX_STDERR_TO_PIPE stage, or -1
  int child_count;
  pid_t *children;
  int *statuses;             // wait statuses, filled when waited for
  pex_child_times *times;    // only with PEX_TIMING
  int count_waited;
  FILE *input_file;          // set by pex_open_input_file
  FILE *output_file;         // from pex_open_output; closed by pex_destroy
  FILE *error_file;          // from pex_open_error_stream; closed by pex_destroy
  int temp_count;
  char **temp_names;         // owned names removed at the end
  const pex_operations *ops;
  void *system_data;
};

// The host's operations.  Descriptors are host descriptors, children host
// process ids; "binary" asks for untranslated data where the host has a
// text mode.  exec_child closes in, out and err once the child runs and
// leaves them open when it fails.
struct pex_operations {
  int (*open_read)(pex_pipeline *, const char *name, int binary);
  int (*open_write)(pex_pipeline *, const char *name, int binary);
  pid_t (*exec_child)(pex_pipeline *, int run_flags, const char *executable, char *const *argv,
                      char *const *env, int in, int out, int err, int close_in_child,
                      const char **errmsg, int *errnum);
  int (*close)(pex_pipeline *, int fd);
  int (*wait)(pex_pipeline *, pid_t child, int *status, pex_child_times *times, int done,
              const char **errmsg, int *errnum);
  int (*pipe)(pex_pipeline *, int fds[2], int binary);  // fds[0] read, fds[1] write
  FILE *(*fdopen_read)(pex_pipeline *, int fd, int binary);
  FILE *(*fdopen_write)(pex_pipeline *, int fd, int binary);
  void (*cleanup)(pex_pipeline *);  // may be null
};

// A pipeline on this host's operations.
pex_pipeline *pex_create(int flags, const char *program_name, const char *temp_base);
pex_pipeline *pex_new(int flags, const char *program_name, const char *temp_base,
                      const pex_operations *ops);

// Runs one stage; null when the child runs, else a static text naming the
// failed step, with *errnum the host error number (0 when none applies).
const char *pex_run_stage(pex_pipeline *, int run_flags, const char *executable, char *const *argv,
                          const char *outname, const char *errname, int *errnum);
// The same with ENV ("NAME=value" entries, null-terminated) as the child's
// environment; a null ENV passes the caller's.
const char *pex_run_stage_env(pex_pipeline *, int run_flags, const char *executable,
                              char *const *argv, char *const *env, const char *outname,
                              const char *errname, int *errnum);

// A stream writing into the first stage's standard input; the caller closes
// it.  Only on a PEX_PIPED pipeline before any stage and any other input.
FILE *pex_open_input_pipe(pex_pipeline *, int binary);
// A writing stream on a file that becomes the first stage's input.
FILE *pex_open_input_file(pex_pipeline *, int run_flags, const char *name);
// A stream reading the last (non-final) stage's output; pex_destroy closes it.
FILE *pex_open_output(pex_pipeline *, int binary);
// A stream reading the standard-error pipe; pex_destroy closes it.
FILE *pex_open_error_stream(pex_pipeline *, int binary);

// Waits for every child not yet waited for; 1 when all waits succeeded.
int pex_collect_status(pex_pipeline *, int done, const char **errmsg, int *errnum);
// Copies up to COUNT statuses (or times) after waiting; entries past the
// number of children are zeroed.  1 on success, 0 on failure.
int pex_copy_statuses(pex_pipeline *, int count, int *out);
int pex_copy_times(pex_pipeline *, int count, pex_child_times *out);

// Closes what the pipeline holds, waits for its children, removes its
// temporary files and frees it.
void pex_destroy(pex_pipeline *);

// How a host finds a program: the characters that mark a name with a
// directory (never searched for), the separator of PATH elements and of a
// directory and its file, whether '/' is turned into the directory
// separator, and the extensions tried in order (null-terminated).
struct pex_search_rules {
  const char *directory_chars;
  char list_separator;
  char directory_separator;
  bool slashes_to_separator;
  const char *const *extensions;
};

struct filename_profile;
// The rules of a file-name profile (support/filenames.h): its separators,
// and the DOS extension list for a profile whose programs carry a suffix.
pex_search_rules pex_search_rules_for(const filename_profile &profile);

// Searches for PROGRAM: each element of PATH_LIST (when SEARCH is set, the
// name has no directory and the list is not null), an empty element meaning
// the name alone, a trailing separator adding none; each with every
// extension.  Returns the first candidate PROBE accepts, in a checked
// allocation, or null.
char *pex_find_program(const char *program, int search, const char *path_list,
                       const pex_search_rules *rules, bool (*probe)(const char *candidate, void *ctx),
                       void *ctx);

// The file a non-final stage writes: OUTNAME itself (the caller's pointer),
// or a new name (base + suffix, a new unique file), or null when no unique
// file can be made.
char *pex_stage_temp_name(const char **temp_base, int run_flags, const char *outname);
