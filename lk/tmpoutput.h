// The output file's temporary name.  The link writes its output under a
// temporary name beside the real one and renames it into place only when
// the link has succeeded, so that no failing end ever leaves a partial
// output, and naming an input as the output never destroys that input
// before the link is done.
//
//   out.elf           the name the user asked for, untouched until success
//   out.elf.lk-tmp.4711   what the writer creates and fills (4711: our pid)
//
// The layout engine asks lk_output_begin for the name to create the output
// descriptor under; the run sequence calls lk_output_commit after the
// output is closed; every other end removes the temporary file: the exit
// clean-up (lk_exit_cleanup), the library's internal abort, ends that call
// the host's exit directly (the script scanner's fatal errors), and the
// signals that end a process from a terminal (SIGINT, SIGTERM, SIGHUP), a
// closed pipe (SIGPIPE) and the file-size limit (SIGXFSZ).
//
// An output name that exists and is not a regular file (/dev/null, a
// pipe) is written in place: renaming over it would replace the device or
// pipe itself.  Nothing is ever removed in that case.
#pragma once

// The name to create the output under, for the output named `output_name`:
// a new, empty regular file made exclusively for this run beside it, or
// `output_name` itself when that exists and is no regular file.  Null, with
// errno set, when no temporary file can be made.  Sets
// lk_delete_output_on_failure.  Calling it again forgets (and removes) the
// previous temporary file.
const char *lk_output_begin(const char *output_name);

// Renames the temporary file over the output name; from then on nothing is
// removed at exit.  False, with errno set, when the rename fails (the
// temporary file is then still removed at exit).  True when there was
// nothing to rename.
bool lk_output_commit(void);

// Removes the temporary file, if one is pending and is still a regular
// file.  Safe to call more than once and from any exit path.
void lk_output_discard(void);

// The pending temporary name, or null (none, or the output is written in
// place, or already committed).
const char *lk_output_temporary_name(void);
