// Extended Tektronix hex: the `tekhex` target vector.
//
// A file is a sequence of text records: data records (type 6) with an
// address and bytes, symbol records (type 3) that give a section's extent
// and its symbols, and the termination record (type 8).  Contents are
// kept in memory in 8 KiB chunks, with a written flag per byte, while a
// file is read or written; symbols in a list of the format's own records.
// A section .text at 0x1000 holding 32 bytes of 0x11 is written as
//
//   %4A659410001111111111111111111111111111111111111111111111111111111111111111
//   %163235.text14100041020
//   %0781010
//
// Every byte the linker writes is written out, zeros included: a block of
// zeros left out would leave erased memory on the device.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"
#include "tov/tov.h"

constexpr uint32_t kTekhexChunkSize = 8192;

struct tekhex_chunk {
  uint8_t data[kTekhexChunkSize];
  uint8_t written[kTekhexChunkSize];
  tov_vma address;  // a multiple of kTekhexChunkSize
  tekhex_chunk *next;
};

struct tekhex_symbol {
  tov_symbol symbol;
  tekhex_symbol *next;
};

// One exists per symbol read: growth is a decision.
static_assert(sizeof(tekhex_symbol) == 48, "tekhex_symbol grew");

// The descriptor's private data.  Both lists hold the newest first; the
// index finds a chunk by its address without walking the list.
struct tekhex_data {
  tekhex_symbol *symbols;
  tekhex_chunk *chunks;
  tekhex_chunk **index;
  uint32_t index_size;  // a power of two, or 0
  uint32_t chunk_count;
};

// Checksum value of each character.
extern const uint8_t tekhex_sum_value[256];

const tov_target *tekhex_recognize(tov *file);
bool tekhex_init_object(tov *file);
bool tekhex_read_records(tov *file);
// One record: its type character and its data characters.
bool tekhex_take_record(tov *file, int type, const char *data, size_t length);

// A number: one hex digit n (0 meaning 16), then n hex digits.  The cursor
// moves past it; false when it is not all inside [*cursor, end).
bool tekhex_read_number(const char **cursor, const char *end, tov_vma *value);
// A name: one hex digit n (0 meaning 16), then n characters.
bool tekhex_read_name(const char **cursor, const char *end, const char **name,
                      size_t *length);
// Appends the shortest number for the value, or the name (cut to 16
// characters; "$" for a missing or empty one).  `out` has room for 17.
char *tekhex_write_number(char *out, tov_vma value);
char *tekhex_write_name(char *out, const char *name);

// The chunk holding an address, made zeroed when missing; null (code 6)
// when it cannot be made.
tekhex_chunk *tekhex_chunk_for(tov *file, tov_vma address);

bool tekhex_record_contents(tov *file, tov_section *section, const void *data,
                            tov_file_ptr offset, tov_size_type count);
bool tekhex_read_section_contents(tov *file, tov_section *section, void *buffer,
                                  tov_file_ptr offset, tov_size_type count);
bool tekhex_write_object_contents(tov *file);

int64_t tekhex_symtab_bound(tov *file);
int32_t tekhex_read_symbol_table(tov *file, tov_symbol **symbols);
tov_symbol *tekhex_new_symbol(tov *file);
void tekhex_print_symbol(tov *file, FILE *stream, tov_symbol *symbol, int how);
