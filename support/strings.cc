// String functions (see strings.h).
#include "support/strings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"

char *strings_concat_target;

namespace {

constexpr unsigned char digit_of(int c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : kNotHexDigit;
}

// A written width or precision: its digits, consumed.
size_t read_number(const char *&p) {
  // With no digit at p the result is 0 and p stays put; "12d" gives 12 and leaves p at 'd'.
  size_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) n = n * 10 + static_cast<size_t>(*p - '0');
  return n;
}

// A width or precision given as '*' comes from the next int argument.
size_t star_value(va_list *ap) {
  // The int is widened to long before the sign is dropped, so where long is the wider type even
  // the lowest int can be negated.
  long v = va_arg(*ap, int);
  return static_cast<size_t>(v < 0 ? -v : v);
}

size_t va_total_length(const char *first, va_list args) {
  size_t total = 0;
  for (const char *t = first; t; t = va_arg(args, const char *)) total += strlen(t);
  return total;
}

// Each text overwrites the terminator of the one before. The final store matters when first is
// null, as nothing else would then end the buffer.
char *va_concat_into(char *buffer, const char *first, va_list args) {
  char *end = buffer;
  for (const char *t = first; t; t = va_arg(args, const char *)) end = copy_string_end(end, t);
  *end = '\0';
  return buffer;
}

// Two passes over the same list: measure, then copy.
char *va_concat_new(const char *first, va_list args) {
  va_list again;
  // The copy is taken before measuring, because va_total_length uses up args and the second pass
  // has to start at the same text.
  va_copy(again, args);
  char *result = static_cast<char *>(checked_malloc(va_total_length(first, args) + 1));
  va_concat_into(result, first, again);
  va_end(again);
  return result;
}

}  // namespace

// Filled at compile time from digit_of. H16(48), for example, yields 0 to 9 for the bytes '0' to
// '9', then kNotHexDigit six times.
const unsigned char hexdigit_value[256] = {
#define H16(b)                                                                              \
  digit_of(b), digit_of(b + 1), digit_of(b + 2), digit_of(b + 3), digit_of(b + 4),          \
      digit_of(b + 5), digit_of(b + 6), digit_of(b + 7), digit_of(b + 8), digit_of(b + 9),  \
      digit_of(b + 10), digit_of(b + 11), digit_of(b + 12), digit_of(b + 13),               \
      digit_of(b + 14), digit_of(b + 15)
    H16(0),   H16(16),  H16(32),  H16(48),  H16(64),  H16(80),  H16(96),  H16(112),
    H16(128), H16(144), H16(160), H16(176), H16(192), H16(208), H16(224), H16(240),
#undef H16
};

void hexdigit_table_init(void) {}

size_t strings_total_length(const char *first, ...) {
  va_list args;
  va_start(args, first);
  size_t total = va_total_length(first, args);
  va_end(args);
  return total;
}

char *strings_concat_new(const char *first, ...) {
  va_list args;
  va_start(args, first);
  char *result = va_concat_new(first, args);
  va_end(args);
  return result;
}

char *strings_concat_shared(const char *first, ...) {
  va_list args;
  va_start(args, first);
  // The target pointer is not advanced, so a second call overwrites the earlier text instead of
  // appending to it.
  char *result = va_concat_into(strings_concat_target, first, args);
  va_end(args);
  return result;
}

char *strings_concat_into(char *buffer, const char *first, ...) {
  va_list args;
  va_start(args, first);
  va_concat_into(buffer, first, args);
  va_end(args);
  return buffer;
}

char *strings_reconcat(char *old, const char *first, ...) {
  va_list args;
  va_start(args, first);
  char *result = va_concat_new(first, args);
  va_end(args);
  // Freed only after the new text is complete, since old may be one of the texts being copied; a
  // null old is harmless.
  free(old);
  return result;
}

size_t format_estimate_length(const char *format, va_list args) {
  va_list ap;
  // Walking a copy leaves args at its start for the caller's later formatting passes.
  va_copy(ap, args);
  // The whole format is counted, conversion letters included, and each conversion then adds to
  // that. "%5d" gives 3 + 1 for the text, 5 for the width and 30 more, 39 in all.
  size_t total = strlen(format) + 1;
  for (const char *p = format; (p = strchr(p, '%')) != nullptr;) {
    ++p;
    while (*p && strchr("-+ #0", *p)) ++p;
    // The comma steps past the '*' before star_value takes the argument, so p is at the '.',
    // length modifier or conversion letter either way.
    total += *p == '*' ? (++p, star_value(&ap)) : read_number(p);
    if (*p == '.') {
      ++p;
      total += *p == '*' ? (++p, star_value(&ap)) : read_number(p);
    }
    while (*p && strchr("hlL", *p)) ++p;
    total += 30;
    switch (*p) {
      case 'e': case 'E': case 'f': case 'g': case 'G':
        (void)va_arg(ap, double);
        total += 307;
        break;
      case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c': case 'p': case 'n':
        (void)va_arg(ap, long);
        break;
      case 's':
        total += strlen(va_arg(ap, const char *));
        break;
      default:
        break;
    }
    // A format that ends inside a conversion stops here; stepping on would carry p beyond the
    // terminator.
    if (*p == '\0') break;
    // Stepping over the conversion letter also keeps the second '%' of "%%" from being read as the
    // start of another conversion.
    ++p;
  }
  va_end(ap);
  return total;
}

int format_measure_and_print(char **out, const char *format, va_list args) {
  // The estimate is only a heuristic (long doubles, "%%", "%lld"...), so the
  // buffer is never smaller than what the formatter reports it needs.
  size_t size = format_estimate_length(format, args);
  va_list measure;
  // vsnprintf uses up the list it is given, so the measuring call gets its own copy and args is
  // kept for the final print.
  va_copy(measure, args);
  int needed = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (needed < 0) {
    *out = nullptr;
    return -1;
  }
  // needed leaves out the terminator, hence the + 1. For "%s" with "abc" the estimate is 36 and
  // needed is 3, so size stays 36.
  if (static_cast<size_t>(needed) + 1 > size) size = static_cast<size_t>(needed) + 1;
  *out = static_cast<char *>(malloc(size));
  if (!*out) return -1;
  return vsnprintf(*out, size, format, args);
}

int format_va_new_string(char **out, const char *format, va_list args) {
  return format_measure_and_print(out, format, args);
}

int format_new_string(char **out, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = format_measure_and_print(out, format, args);
  va_end(args);
  return n;
}

const char *errno_text(int number) {
  static char undocumented[40];
  // strerrordesc_np returns null for a number it doesn't know, which leads to the numbered text
  // below.
  if (const char *text = strerrordesc_np(number)) return text;
  // The fixed part takes 20 characters and an int at most 11, so with the terminator 32 of the 40
  // bytes are enough.
  snprintf(undocumented, sizeof undocumented, "undocumented error #%d", number);
  return undocumented;
}

char *copy_string_end(char *destination, const char *source) {
  size_t len = strlen(source);
  // len + 1 brings the terminator along, and the returned address is where a following text goes.
  // The two areas must not overlap, as memcpy requires.
  memcpy(destination, source, len + 1);
  return destination + len;
}
