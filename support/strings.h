// Small text operations shared by the whole program: joining a list of
// texts, formatting into a new text, the text of a system error number,
// copying a text while keeping its end, and the table of hexadecimal digit
// values read by the S-record, Intel hex and Tektronix hex readers.
// Text lists are variable argument lists ended by a null pointer.
#pragma once

#include <cstdarg>
#include <cstddef>

// The buffer strings_concat_shared writes into; the caller sizes it with
// strings_total_length + 1 before the call.
extern char *strings_concat_target;

// Value of a hexadecimal digit (0 to 15), or 99 for any other byte.
extern const unsigned char hexdigit_value[256];
constexpr unsigned char kNotHexDigit = 99;
// Kept for readers that call it before using the table; the table is
// constant and needs no preparation.
void hexdigit_table_init(void);

// Sum of the lengths of the texts (no terminators).
size_t strings_total_length(const char *first, ...);
// A new text (checked allocation) holding the texts one after another; an
// empty text when the first argument is null.
char *strings_concat_new(const char *first, ...);
// The concatenation written into strings_concat_target, which is returned.
char *strings_concat_shared(const char *first, ...);
// The concatenation written into the given buffer, which is returned.
char *strings_concat_into(char *buffer, const char *first, ...);
// As strings_concat_new, then frees the old text (which may be an argument).
char *strings_reconcat(char *old, const char *first, ...);

// Formats into a new text (host allocation, freed by the caller). Returns
// the number of characters written, or -1 with *out null on failure.
int format_new_string(char **out, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
int format_va_new_string(char **out, const char *format, va_list args);
int format_measure_and_print(char **out, const char *format, va_list args);
// The quick upper estimate of a formatted length (terminator included)
// made from the format and its arguments.
size_t format_estimate_length(const char *format, va_list args);

// The host's text for an error number, or "undocumented error #N" in a
// static buffer overwritten by the next such call.
const char *errno_text(int number);

// Copies source with its terminator; returns the address of the copied null.
char *copy_string_end(char *destination, const char *source);
