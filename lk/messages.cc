// The message formatter lk_vformat_message and its printers; the directives
// are listed in lk/messages.h.  Every message of the linker core goes
// through here, so that the program name, files, sections, script and
// source positions and the library's error text always read the same, and
// so that %X (mark the link failed), %F (end the run) and --fatal-warnings
// act in one place.
//
// A message such as "%P%F: cannot open map file %s: %E\n" comes out as
//   lk: cannot open map file out.map: No such file or directory
// and the run then ends with status 1 through the exit clean-up.
#include "lk/messages.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "lk/config.h"
#include "lk/lkmain.h"
#include "support/alloc.h"
#include "support/demangle.h"
#include "tov/linker.h"
#include "tov/reloc.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"
#include "tov/tov.h"

// %T: the library's demangler with parameters and qualifiers (options 3),
// in the current style (--demangle=STYLE).
char *lk_msg_demangle_symbol(const char *name) {
  return tov_demangle_name(lk_link_info.output, name, DEMANGLE_PARAMS | DEMANGLE_QUALIFIERS);
}

char *(*lk_msg_demangle_hook)(const char *name) = lk_msg_demangle_symbol;
lk_script_pos (*lk_msg_script_position_hook)(void) = nullptr;
bool (*lk_msg_load_symbols_hook)(tov *atov) = _tov_generic_link_load_symbols;
void (*lk_msg_input_stmt_hook)(FILE *stream,
                               const stmt_input_file *input) = nullptr;

namespace {

// A nested piece of output in the same directives (below).
void nested(FILE *stream, const char *format, ...);

// %B: "archive(member)" for an archive member, else the file name.
void print_descriptor(FILE *stream, const tov *atov) {
  auto name = [](const char *text) { return text ? text : ""; };
  // Pieces rather than fprintf: the map names a file on every input line.
  if (atov->archive) {
    std::fputs(name(atov->archive->filename), stream);
    std::fputc('(', stream);
    std::fputs(name(atov->filename), stream);
    std::fputc(')', stream);
  } else {
    std::fputs(name(atov->filename), stream);
  }
}

// Expands a format of %A and %B directives the way the library's own
// messages do, so that a section in a group or with a comdat name reads the
// same in both.
void expand_like_library(char *out, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  if (!_tov_expand_section_and_file(format, &args, out, size)) out[0] = '\0';
  va_end(args);
}

// %A: the section's name, with its group's or comdat name in brackets.
void print_section(FILE *stream, tov_section *section) {
  if (!section) return;
  char expanded[1000];
  expand_like_library(expanded, sizeof expanded, "%A", section);
  // The expansion doubles every '%' for a printf-style formatter.
  for (const char *p = expanded; *p; ++p) {
    if (p[0] == '%' && p[1] == '%') ++p;
    std::fputc(*p, stream);
  }
}

// %E
void print_library_error(FILE *stream) {
  std::fputs(tov_errmsg(tov_get_error()), stream);
}

// %R: "symbol+0xADDEND (type NAME)".
void print_relocation(FILE *stream, const tov_reloc_entry *reloc) {
  if (!reloc) return;
  const tov_symbol *symbol = reloc->symbol_slot ? *reloc->symbol_slot : nullptr;
  const char *name = symbol && symbol->name ? symbol->name : "";
  const char *kind = reloc->howto && reloc->howto->name ? reloc->howto->name : "";
  nested(stream, "%s+0x%v (type %s)", name, reloc->addend, kind);
}

// The source position of an offset in a section, from the descriptor's
// debugging information through its target.
bool find_nearest_line(tov *atov, tov_section *section, uint32_t offset,
                       const char **file, const char **function,
                       unsigned int *line) {
  if (lk_msg_load_symbols_hook && !lk_msg_load_symbols_hook(atov))
    lk_msg_to_stderr("%B%F: could not read symbols: %E\n", atov);
  if (!atov->target || !atov->target->find_nearest_line) return false;
  uint32_t found_line = 0;
  bool found = atov->target->find_nearest_line(atov, section, atov->symbols,
                                               offset, file, function,
                                               &found_line);
  *line = found_line;
  return found;
}

// ---------------------------------------------------------------------

// The "In function" header last printed by %C or %H, so that a run of
// messages about one function prints it once.  The texts are our own
// copies; the descriptor is only compared, never followed.
struct function_context {
  const tov *file = nullptr;
  std::string source;  // empty: none
  bool has_source = false;
  std::string function;
  bool has_function = false;

  void forget() {
    file = nullptr;
    source.clear();
    has_source = false;
    function.clear();
    has_function = false;
  }
};
function_context last_context;

// What one pass over a format found that acts after the whole message.
struct format_effects {
  bool fatal = false;
};

void format_to(FILE *stream, const char *format, va_list *args,
               format_effects *effects);

// A nested piece of output (a header, a position) in the same directives.
// Nested formats never carry %F.
void nested(FILE *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  format_effects ignored;
  format_to(stream, format, &args, &ignored);
  va_end(args);
}

// Writes the lower-case hexadecimal digits of `value` backwards from
// `buffer_end`, at least `min_digits` (up to 8) of them with zeros before,
// and returns where they start.  The map prints a few of these per input
// section and per symbol, so they are formatted here rather than by printf.
char *hex_digits_before(char *buffer_end, uint32_t value, int min_digits) {
  char *p = buffer_end;
  int n = 0;
  do {
    *--p = "0123456789abcdef"[value & 0xf];
    value >>= 4;
    ++n;
  } while (value != 0 || n < min_digits);
  return p;
}

// %V: eight hexadecimal digits.
void print_address(FILE *stream, uint32_t value) {
  char buffer[8];
  lk_format_address(buffer, value);
  std::fwrite(buffer, 1, sizeof buffer, stream);
}

// %v: hexadecimal digits without leading zeros, "0" for 0.
void print_hex_digits(FILE *stream, uint32_t value) {
  char buffer[8];
  char *start = hex_digits_before(buffer + 8, value, 1);
  std::fwrite(start, 1, size_t(buffer + 8 - start), stream);
}

// %W: see lk_format_padded_address.
void print_padded_address(FILE *stream, uint32_t value) {
  char buffer[10];
  lk_format_padded_address(buffer, value);
  std::fwrite(buffer, 1, sizeof buffer, stream);
}

void print_script_position(FILE *stream, const lk_script_pos *position) {
  lk_script_pos current{nullptr, 0};
  if (!position) {
    if (lk_msg_script_position_hook) current = lk_msg_script_position_hook();
    position = &current;
  }
  if (position->filename)
    std::fprintf(stream, "%s:%u", position->filename, position->line);
}

void print_symbol(FILE *stream, const char *name) {
  if (!name || !*name) {
    std::fputs("no symbol", stream);
    return;
  }
  if (demangle && lk_msg_demangle_hook) {
    if (char *demangled = lk_msg_demangle_hook(name)) {
      std::fputs(demangled, stream);
      std::free(demangled);
      return;
    }
  }
  std::fputs(name, stream);
}

void print_file(FILE *stream, const tov *atov) {
  if (!atov) {
    std::fprintf(stream, "%s generated", lk_program_name ? lk_program_name : "");
    return;
  }
  print_descriptor(stream, atov);
}

// %C %D %G %H.
void print_source_position(FILE *stream, char directive, tov *atov,
                           tov_section *section, uint32_t offset) {
  if (!atov) {
    nested(stream, "%B:(%A+0x%v)", atov, section, offset);
    last_context.forget();
    return;
  }
  const char *file = nullptr;
  const char *function = nullptr;
  unsigned int line = 0;
  bool found = find_nearest_line(atov, section, offset, &file, &function, &line);
  if (!found) {
    nested(stream, "%B:(%A+0x%v)", atov, section, offset);
    last_context.forget();
    return;
  }
  bool with_header = directive == 'C' || directive == 'H';
  if (with_header && function) {
    bool same = last_context.file == atov &&
                (!file || (last_context.has_source && last_context.source == file)) &&
                last_context.has_function && last_context.function == function;
    if (!same) {
      nested(stream, "%B: In function `%T':\n", atov, function);
      last_context.file = atov;
      last_context.has_source = file != nullptr;
      last_context.source = file ? file : "";
      last_context.has_function = true;
      last_context.function = function;
    }
  } else {
    nested(stream, "%B:", atov);
    last_context.forget();
  }
  if (file) std::fprintf(stream, "%s:", file);
  bool complete = false;
  if (directive == 'G' && function) {
    print_symbol(stream, function);
    complete = true;
  } else if (file && line != 0) {
    std::fprintf(stream, "%u%s", line, directive == 'H' ? ":" : "");
    complete = directive != 'H';
  }
  if (!complete) nested(stream, "(%A+0x%v)", section, offset);
}

void format_to(FILE *stream, const char *format, va_list *args,
               format_effects *effects) {
  const char *p = format;
  while (*p) {
    const char *run = p;
    while (*p && *p != '%') ++p;
    if (p > run) std::fwrite(run, 1, p - run, stream);
    if (!*p) break;
    ++p;  // past '%'
    char directive = *p;
    if (!directive) {
      std::fputc('%', stream);  // a lone '%' at the end prints as it stands
      break;
    }
    ++p;
    switch (directive) {
      case '%':
        std::fputc('%', stream);
        break;
      case 'A':
        print_section(stream, va_arg(*args, tov_section *));
        break;
      case 'B':
        print_file(stream, va_arg(*args, tov *));
        break;
      case 'C':
      case 'D':
      case 'G':
      case 'H': {
        tov *atov = va_arg(*args, tov *);
        tov_section *section = va_arg(*args, tov_section *);
        uint32_t offset = va_arg(*args, uint32_t);
        print_source_position(stream, directive, atov, section, offset);
        break;
      }
      case 'E':
        print_library_error(stream);
        break;
      case 'F':
        effects->fatal = true;
        break;
      case 'I': {
        const stmt_input_file *input = va_arg(*args, const stmt_input_file *);
        if (lk_msg_input_stmt_hook) lk_msg_input_stmt_hook(stream, input);
        break;
      }
      case 'P':
        std::fputs(lk_program_name ? lk_program_name : "", stream);
        break;
      case 'R':
        print_relocation(stream, va_arg(*args, const tov_reloc_entry *));
        break;
      case 'S':
        print_script_position(stream, va_arg(*args, const lk_script_pos *));
        break;
      case 'T':
        print_symbol(stream, va_arg(*args, const char *));
        break;
      case 'V':
        print_address(stream, va_arg(*args, uint32_t));
        break;
      case 'v':
        print_hex_digits(stream, va_arg(*args, uint32_t));
        break;
      case 'W':
        print_padded_address(stream, va_arg(*args, uint32_t));
        break;
      case 'X':
        lk_config.make_executable = 0;
        break;
      case 'd':
        std::fprintf(stream, "%d", va_arg(*args, int));
        break;
      case 'u':
        std::fprintf(stream, "%u", va_arg(*args, unsigned int));
        break;
      case 'x':
        std::fprintf(stream, "%x", va_arg(*args, unsigned int));
        break;
      case 'p':
        std::fprintf(stream, "%p", va_arg(*args, void *));
        break;
      case 's': {
        // A missing text prints as the host's printf prints it, rather
        // than ending the run in a crash.
        const char *text = va_arg(*args, const char *);
        std::fputs(text ? text : "(null)", stream);
        break;
      }
      case 'l':
        switch (*p) {
          case 'd':
            std::fprintf(stream, "%ld", va_arg(*args, long));
            ++p;
            break;
          case 'u':
            std::fprintf(stream, "%lu", va_arg(*args, unsigned long));
            ++p;
            break;
          case 'x':
            std::fprintf(stream, "%lx", va_arg(*args, unsigned long));
            ++p;
            break;
          default:
            // "%l" and the next character goes on as plain text.
            std::fputs("%l", stream);
            break;
        }
        break;
      default:
        std::fputc('%', stream);
        std::fputc(directive, stream);
        break;
    }
  }
}

}  // namespace

void lk_map_symbol_line_end(const char *name) {
  FILE *map = lk_config.map_file;
  if (!map) return;
  print_symbol(map, name);
  std::fputc('\n', map);
}

void lk_map_file_line_end(const tov *file) {
  FILE *map = lk_config.map_file;
  if (!map) return;
  print_file(map, file);
  std::fputc('\n', map);
}

void lk_format_address(char *out, uint32_t value) { hex_digits_before(out + 8, value, 8); }

// "0x" and the digits of %v, with blanks before "0x" up to eight digit
// positions, so that the column is ten wide.
void lk_format_padded_address(char *out, uint32_t value) {
  char *start = hex_digits_before(out + 10, value, 1);
  *--start = 'x';
  *--start = '0';
  while (start > out) *--start = ' ';
}

void lk_vformat_message(FILE *stream, const char *format, va_list args,
                        bool is_warning) {
  va_list copy;
  va_copy(copy, args);
  format_effects effects;
  format_to(stream, format, &copy, &effects);
  va_end(copy);
  if (is_warning && lk_config.fatal_warnings)
    lk_config.make_executable = 0;
  if (effects.fatal) {
    std::fflush(stream);
    exit_with_cleanup(1);
  }
}

void lk_msg_to_file(FILE *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  lk_vformat_message(stream, format, args, false);
  va_end(args);
}

void lk_msg_to_stdout(const char *format, ...) {
  va_list args;
  va_start(args, format);
  lk_vformat_message(stdout, format, args, false);
  va_end(args);
}

void lk_msg_to_stderr(const char *format, ...) {
  std::fflush(stdout);
  va_list args;
  va_start(args, format);
  lk_vformat_message(stderr, format, args, true);
  va_end(args);
  std::fflush(stderr);
}

void lk_msg_to_map(const char *format, ...) {
  FILE *map = lk_config.map_file;
  if (!map) return;
  va_list args;
  va_start(args, format);
  lk_vformat_message(map, format, args, false);
  va_end(args);
}

void lk_map_space(void) {
  if (FILE *map = lk_config.map_file) std::fputc(' ', map);
}

void lk_map_newline(void) {
  if (FILE *map = lk_config.map_file) std::fputc('\n', map);
}

void lk_msg_internal_error(const char *file, int line) {
  lk_msg_to_stderr("%F%P: internal error %s %d\n", file, line);
  exit_with_cleanup(1);  // not reached: %F ends the run
}

void lk_msg_abort(const char *file, int line, const char *function) {
  if (function)
    lk_msg_to_stderr("%P: internal error: aborting at %s line %d in %s\n",
                     file, line, function);
  else
    lk_msg_to_stderr("%P: internal error: aborting at %s line %d\n", file,
                     line);
  lk_msg_to_stderr("%P%F: please report this bug\n");
  exit_with_cleanup(1);  // not reached
}
