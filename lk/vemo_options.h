// The vemo emulation's command-line options.
//
// The core's option loop (lk/options.cc) offers every new argument to
// ylkelf32vemo_parse_option first; it reads the emulation's own options
// (-p, -D, --report-mem, --fill, --data-init, ...) with the support
// library's long-only parser and answers 1 when it consumed one.  Before
// the loop, ylkelf32vemo_extend_options adds "-z" and four long options to
// the core's tables; the core hands their codes back to
// ylkelf32vemo_handle_extended_option.  --help and --target-help print
// ylkelf32vemo_print_options_help.
//
// A single-dash word that the core's own tables name exactly (-print-map,
// -plugin=x, -rpath, and one-letter core options such as -r, -f and -h) is
// left to the core: the emulation's long-only parse would otherwise read it
// as -p with a processor name, or as an abbreviation of one of its own
// long options (-r as --report-mem).
#pragma once

#include <cstdint>
#include <cstdio>

#include "tov/emulation-state.h"

struct optparse_long_option;

// vemo_fill_region (one --fill request) is in tov/emulation-state.h: the
// MIPS final link writes the fill patterns.

// Option codes of the emulation's own options.
enum vemo_option_code : int {
  VEMO_OPT_DEBUG = 'D',
  VEMO_OPT_PROCESSOR = 'p',
  VEMO_OPT_REPORT_MEM = 1000,
  VEMO_OPT_SMART_IO = 1001,
  VEMO_OPT_NO_SMART_IO = 1002,
  VEMO_OPT_DATA_INIT = 1003,
  VEMO_OPT_NO_DATA_INIT = 1004,
  VEMO_OPT_FILL = 1005,
  VEMO_OPT_CRYPTO = 1006,
  VEMO_OPT_MRESERVE = 1007,
  VEMO_OPT_HARD_FLOAT = 1008,
  VEMO_OPT_MEMORY_SUMMARY = 1009,
  VEMO_OPT_SOFT_FLOAT = 1010,
  VEMO_OPT_CODE_IN_DINIT = 1011,
  VEMO_OPT_NO_CODE_IN_DINIT = 1012,
  VEMO_OPT_DINIT_IN_SERIAL_MEM = 1013,
  VEMO_OPT_NO_DINIT_IN_SERIAL_MEM = 1014,
  VEMO_OPT_DINIT_ADDRESS = 1015,
  // Added to the core's tables by extend_options.
  VEMO_OPT_Z = 'z',
  VEMO_OPT_INSN32 = 301,
  VEMO_OPT_NO_INSN32 = 302,
  VEMO_OPT_PCREL_EH_RELOC = 303,
  VEMO_OPT_EH_FRAME_HDR = 304,
  VEMO_OPT_NO_EH_FRAME_HDR = 305,
  VEMO_OPT_BUILD_ID = 406,
};

// The emulation's option hooks (table slots 17, 18, 19, 21).
int ylkelf32vemo_parse_option(int argc, char **argv);
void ylkelf32vemo_extend_options(int short_length, char **short_options,
                                 int long_rows,
                                 optparse_long_option **long_options,
                                 int two_dash_rows,
                                 optparse_long_option **two_dash_options);
int ylkelf32vemo_handle_extended_option(int code);
void ylkelf32vemo_print_options_help(FILE *stream);

// One --fill argument: appends a request (or warns) and switches the fill on.
void vemo_parse_fill_option(const char *argument);
// One -z keyword.
void vemo_handle_z_keyword(const char *keyword);
// The --dinit-address value: hexadecimal when it holds "0x" or "0X"
// anywhere, else decimal.
uint32_t vemo_parse_dinit_address(const char *text);

// Starts over with a new command line: forgets the argument index offered
// last.
void vemo_options_restart(void);

// Puts every option variable back to its start value and forgets the
// core's tables (the unit tests run several command lines in one process).
void vemo_reset_options(void);
