// Intel HEX: the `ihex` target vector.
//
// Reading turns each run of contiguous data records into one section
// (".sec1", ".sec2", ...), with full addresses from the extended segment
// (type 2) and extended linear (type 4) base records, and takes the start
// address from the start records (3, 5) and the end record (1).  Writing
// collects the bytes of every allocated and loaded section (as S-record
// chunks, tov/srec.h) and, when the output is closed, writes them in
// address order as data records of at most 16 bytes that never cross a
// 64 KiB boundary, with base records as the addresses need, a start
// record and the end record:
//
//   :020000021000EC                   segment base 0x10000
//   :0400000001020304F2               four bytes at base + 0
//   :00000001FF                       end of file
//
// The format has no symbols.
#pragma once

#include <cstdint>

#include "tov/section.h"
#include "tov/srec.h"
#include "tov/targets.h"
#include "tov/tov.h"

// The descriptor's private data: the output chunks in address order.
struct ihex_data {
  srec_chunk *chunk_head, *chunk_tail;
  srec_chunk *chunk_hint;  // the chunk inserted last (see srec_collect_chunk)
};

const tov_target *ihex_recognize(tov *file);
bool ihex_init_object(tov *file);
bool ihex_section_contents(tov *file, tov_section *section, void *buffer,
                           tov_file_ptr offset, tov_size_type count);
bool ihex_read_section(tov *file, tov_section *section, uint8_t *contents);
bool ihex_record_contents(tov *file, tov_section *section, const void *bytes,
                          tov_file_ptr offset, tov_size_type count);
bool ihex_write_file(tov *file);
bool ihex_write_record(tov *file, unsigned count, unsigned address,
                       unsigned type, const uint8_t *data);
