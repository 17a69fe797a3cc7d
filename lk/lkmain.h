// The run sequence of one link, from the command line to the closed output,
// and the run-wide state that the rest of the linker core reads: the program
// name that messages print, the output file name, and the marks that the
// option parser and the layout engine set while the run goes on.
//
// lk/main.cc calls lk_main; nothing else does.  lk_main never returns: every
// end of the run goes through exit_with_cleanup (support/alloc.h), whose
// registered clean-up (lk_exit_cleanup) removes an unfinished output.
#pragma once

// The program name as given on the command line (argv[0]); %P prints it.
extern const char *lk_program_name;
// The output file name, "a.out" until -o or the script's OUTPUT command set
// it; set to null just before a successful end, so that the exit clean-up
// leaves the output in place.
extern const char *lk_output_filename;
// Set whenever an input-file statement is made; cleared right before the
// options are parsed.
extern int lk_input_seen;
// Set by -v, -V and --verbose.
extern int lk_version_printed;
// Set when the layout engine creates the output file: from then on every
// failing end removes it.
extern int lk_delete_output_on_failure;

// The entry of the program; never returns.
int lk_main(int argc, char **argv);

// Installed as the object-file library's assertion handler: the library's
// message is still printed, and the link is marked failed.
void lk_assert_handler(const char *format, const char *version,
                       const char *file, int line);

// Registered with register_exit_function at start-up; runs on every end that
// goes through exit_with_cleanup.
void lk_exit_cleanup(void);
