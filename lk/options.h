// Command-line parsing: builds the option parser's tables from the
// linker's option table (lk/optlist.h), lets the emulation add its own
// options, rewrites a few words (-G, -pie, -lNAME), runs the option loop
// and applies each option to lk_config, lk_cmdline_state or lk_link_info
// (lk/config.h), then checks the combination of settings.
//
// lk_main calls lk_parse_command_line once, after the defaults are set and
// the emulation's set_defaults hook has run.
#pragma once

#include <cstdint>
#include <cstdio>

#include "lk/config.h"
#include "lk/optlist.h"

// Parses and applies every option; argv words may be replaced in place.
// Words that are not options, and every word after "--", are queued as
// input files.  Fatal option errors end the run through the message
// printers (status 1); --help and --version end it with status 0.
void lk_parse_command_line(int argc, char **argv);

// -Tbss, -Tdata, -Ttext, -Ttext-segment: `section_name` with its leading
// dot, `hex_text` the address in hexadecimal.  A second call for the same
// segment only changes the recorded address.
void lk_set_segment_start(const char *section_name, const char *hex_text);

// The --help text on `stream` (the run does not end here).
void lk_print_help(FILE *stream);

// The report method for unresolved symbols (TOV_REPORT_ERROR until
// --warn-unresolved-symbols or --error-unresolved-symbols changes it).
extern int lk_unresolved_report_method;

// Set when -T or -c made a main script during option parsing; lk_main then
// skips the choice of the default or built-in script.  A script that holds
// INSERT augments the default script instead and leaves it clear.
extern int lk_main_script_read;

// The script file the scanner has just been given becomes the main script
// (-T, -c, --default-script, a built-in script given as a file).  Its name
// is kept as the layout engine's main-script handle, which INSERT sets back
// to the one before while the script is read.
void lk_begin_main_script(void);
// The file name of the main script, or null when none is open (the
// built-in script text is in use).
const char *lk_main_script_name(void);

// One segment address given with -Tbss, -Tdata, -Ttext or -Ttext-segment;
// the list (newest first) is what the script's SEGMENT_START reads.
struct lk_segment_override {
  lk_segment_override *next;
  const char *name;  // the section name without its first character
  uint32_t address;
  int used;
};
extern lk_segment_override *lk_segment_overrides;
