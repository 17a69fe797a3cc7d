// Verilog memory images: the write-only `verilog` target vector.
//
// The loadable bytes of an output are collected (as S-record chunks,
// tov/srec.h) while section contents are written and, when the output is
// closed, written in address order as blocks of an address line and data
// lines of up to 16 bytes, the form a Verilog memory-load routine reads:
//
//   @9D000000
//   00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F
//   10 11 12 13
//
// No file is ever recognised as one, and the vector has no link support.
#pragma once

#include <cstdint>

#include "tov/section.h"
#include "tov/srec.h"
#include "tov/targets.h"
#include "tov/tov.h"

struct verilog_data {
  srec_chunk *chunk_head, *chunk_tail;
  srec_chunk *chunk_hint;  // the chunk inserted last (see srec_collect_chunk)
};

bool verilog_init_object(tov *file);
bool verilog_record_contents(tov *file, tov_section *section, const void *bytes,
                             tov_file_ptr offset, tov_size_type count);
bool verilog_write_file(tov *file);
