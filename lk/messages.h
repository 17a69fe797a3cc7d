// The linker's message formatter and its printers.  Every message of the
// linker core, of the emulation, and those the object-file library routes
// to the linker through its link callbacks, is written by
// lk_vformat_message, which understands the linker's own % directives:
//
//   %%  a per-cent sign               %P  the program name
//   %B  a descriptor (tov *), null for "<program> generated", an archive
//       member as "archive(member)"
//   %A  a section (tov_section *), with its group or comdat name in brackets
//   %C %D %G %H  a source position: descriptor, section, offset (uint32_t)
//   %I  an input-file statement (stmt_input_file *)
//   %R  a relocation entry (tov_reloc_entry *)
//   %S  a script position (const lk_script_pos *), null for the scanner's
//   %T  a symbol name (const char *), demangled when asked
//   %E  the text of the library's current error
//   %V  an address (uint32_t) as eight hex digits    %v  the same, no zeros
//   %W  "0x" and the digits of %v, right-aligned in ten columns
//   %X  marks the link failed         %F  ends the run after the message
//   %d %u %x %p %s %ld %lu %lx  as printf, with int, unsigned, unsigned,
//       void *, const char *, long, unsigned long, unsigned long
//
// Any other letter after '%' prints '%' and that letter and takes no
// argument.  With --fatal-warnings every message written through
// lk_msg_to_stderr marks the link failed.  A message with %F ends the
// program through exit_with_cleanup with status 1 once it is written.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

struct tov;
struct tov_section;
struct stmt_input_file;
struct tov_reloc_entry;

// A position in a linker script: what %S prints as "file:line".  Script
// expression nodes and the scanner carry one.
struct lk_script_pos {
  const char *filename;  // null when unknown: %S then prints nothing
  unsigned int line;
};

// The formatter.  is_warning: the message counts as a warning, so that
// --fatal-warnings marks the link failed.
void lk_vformat_message(FILE *stream, const char *format, va_list args,
                        bool is_warning);

// Printers.  lk_msg_to_stderr flushes the standard output before and the
// standard error after; it is the one that counts as a warning.
void lk_msg_to_file(FILE *stream, const char *format, ...);
void lk_msg_to_stdout(const char *format, ...);
void lk_msg_to_stderr(const char *format, ...);
// To the map file of the configuration; nothing when no map file is open.
void lk_msg_to_map(const char *format, ...);
void lk_map_space(void);
void lk_map_newline(void);
// What lk_msg_to_map("%T\n", name) and lk_msg_to_map("%B\n", file) write,
// without going through the formatter: the map writes one of each per
// symbol and per input section.
void lk_map_symbol_line_end(const char *name);
void lk_map_file_line_end(const tov *file);
// The texts of %V (8 characters) and %W (10 characters) at `out`, without
// a terminating NUL, for writers that build a line before writing it.
void lk_format_address(char *out, uint32_t value);
void lk_format_padded_address(char *out, uint32_t value);

// Internal consistency checks: "%F%P: internal error %s %d\n" (module and
// line); impossible cases: the abort lines, then status 1.  Both end the
// run through the exit clean-up.
[[noreturn]] void lk_msg_internal_error(const char *file, int line);
[[noreturn]] void lk_msg_abort(const char *file, int line,
                               const char *function);
// `module` names the source module as messages show it ("lkexp").
#define LK_INTERNAL_ERROR(module) lk_msg_internal_error(module, __LINE__)
#define LK_ABORT(module) lk_msg_abort(module, __LINE__, __func__)

// Hooks filled by modules that land later; each is null until its module
// installs it, and the formatter then prints the plain form.
//
// %T: the symbol demangler.  Answers a newly allocated (malloc) text, or
// null when the name does not demangle.  Called only while demangling is on.
extern char *(*lk_msg_demangle_hook)(const char *name);
// The hook's value from the start: tov_demangle_name with options 3.
char *lk_msg_demangle_symbol(const char *name);
// %S with a null argument: the scanner's current position.
extern lk_script_pos (*lk_msg_script_position_hook)(void);
// %C %D %G %H: makes sure the descriptor's symbols are loaded before its
// target is asked for the nearest source line (the generic linker's symbol
// loader, from the start); false ends the run with "could not read symbols".
extern bool (*lk_msg_load_symbols_hook)(tov *atov);
// %I: writes the input-file statement to the stream.
extern void (*lk_msg_input_stmt_hook)(FILE *stream,
                                      const stmt_input_file *input);
