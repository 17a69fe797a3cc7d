// Motorola S-records: the `srec` and `symbolsrec` target vectors.
//
// Reading turns each run of address-contiguous data records of a file
// into one section (".sec1", ".sec2", ...), takes the start address from
// the termination record and, for `symbolsrec`, absolute global symbols
// from the symbol block in front of the records.  Writing collects the
// bytes of every allocated and loaded section while the linker writes
// section contents and, when the output is closed, writes them in address
// order as S1, S2 or S3 records of at most 16 data bytes (the type chosen
// by the highest address used), ended by the matching S9, S8 or S7:
//
//   S00B00006F75742E73726563C1        header: the file name
//   S1130000000102030405060708090A0B0C0D0E0F74
//   S9030000FC                        start address
//
// The chunk list kept while writing is shared with the Intel hex and
// Verilog writers (tov/ihex.h, tov/verilog.h).
#pragma once

#include <cstdint>

#include "tov/section.h"
#include "tov/targets.h"
#include "tov/tov.h"

// A piece of section contents collected for writing, in the arena.
struct srec_chunk {
  srec_chunk *next;
  uint8_t *data;
  tov_vma address;  // the section's load address + the offset
  tov_size_type count;
};

// A symbol read from a `symbolsrec` file, in the arena.
struct srec_symbol {
  srec_symbol *next;
  const char *name;
  tov_vma value;
};

// One exists per symbol read: growth is a decision.
static_assert(sizeof(srec_symbol) == 24, "srec_symbol grew");

// The descriptor's private data.
struct srec_data {
  srec_chunk *chunk_head, *chunk_tail;
  srec_chunk *chunk_hint;  // the chunk inserted last (see srec_collect_chunk)
  uint32_t record_type;  // 1, 2 or 3 for data records; starts at 1
  srec_symbol *symbol_head, *symbol_tail;
  tov_symbol *symbols;   // built by srec_read_symbol_table, once
};

// Copies `count` bytes of a section that is both allocated and loaded into
// a new chunk and links it into the list in address order: after the last
// chunk when not below its address, else before the first chunk whose
// address is not below its own.  Nothing happens for other sections or a
// count of 0.  False (code 6) when the arena is exhausted.  `*hint`
// remembers the chunk inserted last: a chunk that goes in below the last
// one but above the one before it (a low section written after a high
// one) is placed by a walk from there, so writing a section in many
// pieces costs no walk over the pieces written before.
bool srec_collect_chunk(tov *file, srec_chunk **head, srec_chunk **tail, srec_chunk **hint,
                        const tov_section *section, const void *bytes,
                        tov_file_ptr offset, tov_size_type count);

const tov_target *srec_recognize(tov *file);
const tov_target *symbolsrec_recognize(tov *file);
bool srec_init_object(tov *file);
bool srec_read_section_contents(tov *file, tov_section *section, void *buffer,
                                tov_file_ptr offset, tov_size_type count);
int64_t srec_symtab_bound(tov *file);
int32_t srec_read_symbol_table(tov *file, tov_symbol **symbols);
void srec_print_symbol(tov *file, FILE *stream, tov_symbol *symbol, int how);
bool srec_record_contents(tov *file, tov_section *section, const void *bytes,
                          tov_file_ptr offset, tov_size_type count);
bool srec_write_file(tov *file);
bool symbolsrec_write_file(tov *file);
bool srec_write_object(tov *file, bool with_symbols);
// One record: type 0-9, the address in the type's width, data [start, end)
// of at most 255 - 5 bytes.  True when all was written.
bool srec_write_record(tov *file, int type, tov_vma address,
                       const uint8_t *start, const uint8_t *end);
