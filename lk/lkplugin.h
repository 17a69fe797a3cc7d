// Linker plug-ins: shared libraries named with -plugin (options for them
// with -plugin-opt), loaded with the host's library loader while the
// command line is parsed.  The run sequence calls each one's entry point
// with the transfer vector of lk/plugin-api.h; the file search and the
// archive-member callback offer every object and member to their claim
// handlers, and a claimed file is replaced by a dummy descriptor holding
// the symbols the plug-in reports; the layout process tells them when all
// symbols are read (they then ask for the resolutions and may add files);
// the exit clean-up runs their clean-up handlers.
//
// Callers: option parsing (plugin_load, plugin_add_option), lk_main
// (plugin_run_onload_entries), lk_exit_cleanup (plugin_cleanup), the file
// search and note_archive_member (plugin_claiming, plugin_claim_file), the
// layout process (plugin_active, plugin_all_symbols_read,
// plugin_error_name, plugin_input_is_claimed, plugin_insert_point) and the
// input loader (plugin_reload_candidate, plugin_insert_point).
#pragma once

#include <cstdarg>
#include <string>

#include "lk/plugin-api.h"

struct tov;
struct stmt_input_file;

// Loads the library `name` (the text is kept).  0, or -1 with the name
// recorded for plugin_error_name.
int plugin_load(const char *name);
// Adds an option for the last loaded plug-in.  0, or -1 when none is
// loaded (the error name becomes "<no plugin>").
int plugin_add_option(const char *text);
// The plug-in that reported the last error, or "<no plugin>".
const char *plugin_error_name(void);
// Non-zero when at least one plug-in is loaded.
int plugin_active(void);
// Whether files are still offered to the claim handlers: plug-ins are
// loaded and all-symbols-read has not run yet.
bool plugin_claiming(void);

// Calls each plug-in's entry point in load order, then routes the link's
// symbol notices through the plug-in code.  0, or -1 (plugin_error_name
// names the plug-in) when an entry point is missing or fails.
int plugin_run_onload_entries(void);

// Offers one file to the claim handlers.  `file` holds the name, an open
// descriptor (closed here), the offset and size of the object in that
// file; `statement` is the input whose descriptor `the_tov` the file
// stands for.  Claimed: the statement is marked LANG_INPUT_CLAIMED and its
// descriptor becomes the dummy holding the plug-in's symbols (a descriptor
// that is not an archive member is closed).  Not claimed: nothing changes
// but the closed file descriptor.  A handler's error ends the run.
void plugin_claim_file(lkp_input_file *file, stmt_input_file *statement);

// Ends claiming and calls each all-symbols-read handler.  0, or -1 when a
// handler failed (the caller reports "%P%F: %s: plugin reported error
// after all symbols read\n" with plugin_error_name()).
int plugin_all_symbols_read(void);

// Runs each clean-up handler once and unloads the libraries (called at
// exit; errors are reported and ignored).
void plugin_cleanup(void);

// True for a shared ELF object loaded as needed, which is loaded again
// after the plug-ins added files.
bool plugin_reload_candidate(tov *file);

// Whether a descriptor is the dummy of a claimed file, and whether an
// input statement was claimed (LANG_INPUT_CLAIMED).
bool plugin_is_claimed_descriptor(const tov *file);
bool plugin_input_is_claimed(const stmt_input_file *statement);

// The input after which the files that plug-ins added are spliced in
// while they are opened in the rescan; set by the layout process, read and
// cleared by the input loader when it reaches that statement.  Null when
// none is pending.
extern stmt_input_file *plugin_insert_point;

// For tests: a plug-in whose entry point is already in the program (no
// library is loaded or unloaded); it behaves like one named with -plugin.
int plugin_add_builtin(const char *name, lkp_onload_fn entry);
// For tests: forgets every plug-in and all plug-in state of the run.
void plugin_reset(void);

// The text of a plug-in message: the format and its arguments as the
// host's formatter (vsnprintf) makes them.  Only this finished text reaches
// the linker's message formatter, as one "%s" argument.
std::string plugin_format_text(const char *format, va_list args);
