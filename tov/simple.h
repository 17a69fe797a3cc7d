// Pieces shared by the readers and writers of the simple text and image
// formats (S-records, Intel hex, Tektronix hex, raw binary, Verilog): a
// buffered byte reader over a descriptor that knows its file position and
// tells a clean end of file from a read error, the printable form of an
// unexpected byte for messages, the architecture setter these formats
// share, and the start of their target vectors.
//
// The text readers scan a file byte by byte; going through the descriptor
// layer one byte at a time would cost a host call per byte, so the reader
// below fetches blocks and hands bytes out of its buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tov/arch.h"
#include "tov/archive.h"
#include "tov/genlink.h"
#include "tov/linker.h"
#include "tov/reloc.h"
#include "tov/targets.h"
#include "tov/tov.h"

struct tov_text_reader {
  tov *file = nullptr;
  uint8_t buffer[4096];
  size_t length = 0;    // valid bytes in buffer
  size_t next = 0;      // index of the next byte handed out
  uint64_t base = 0;    // file position of buffer[0]
  bool at_end = false;  // the file ended (code 17 recorded)
  bool failed = false;  // a read or seek failed for another reason

  // Positions the reader at `offset` of the file; false when the seek fails.
  bool start(tov *f, uint64_t offset);
  // The next byte, or -1 at the end of the file or on a read error.
  int get();
  // Up to `count` bytes into `out`; the number delivered.
  size_t get_bytes(uint8_t *out, size_t count);
  // File position of the next byte get() would return.
  uint64_t position() const { return base + next; }

 private:
  bool refill();
};

// The byte as a message shows it: itself when printable, else a backslash
// and three octal digits.  `out` holds at least 5 characters.
void tov_text_char_name(int c, char out[5]);

// A data section read from a record file: named ".secN" after the file's
// section count, allocated, loaded and with contents, at `address` with
// `size` bytes whose records start at `filepos`.  Null when allocation
// fails.
tov_section *tov_simple_new_data_section(tov *file, tov_vma address, tov_size_type size,
                                         uint64_t filepos);

// The architecture setter of the simple formats: a known architecture is
// the default setter's to answer; the unknown one puts the unknown record
// on the file and is accepted.
bool tov_simple_select_arch(tov *file, tov_architecture arch, uint32_t mach);

// The start of every simple format's vector: no byte order (big-endian
// loads and stores), the given flags and priority, the generic archive
// clean-up and member status, every other slot refusing or generic until
// the format fills its own.
constexpr tov_target tov_simple_target(const char *name, tov_flavour flavour,
                                       uint32_t file_flags,
                                       uint32_t section_flags,
                                       uint8_t match_priority) {
  tov_target t = tov_refusing_target_constant(
      name, flavour, TOV_ENDIAN_UNKNOWN, match_priority, file_flags,
      section_flags, ' ', 16, nullptr);
  t.set_arch_and_mach = tov_simple_select_arch;
  t.close_and_release = _tov_archive_cleanup;
  t.stat_member = _tov_archive_stat_member;
  return t;
}

// The link slots of the formats that the generic linker links: symbols
// go into the generic link hash table, the final link is the generic one,
// input contents are relocated by the generic relocation engine, and the
// optional link passes (relaxation, garbage collection, merging) do
// nothing.  Verilog images do not take part in links and keep the
// refusing slots.
constexpr tov_target tov_with_generic_link(tov_target t) {
  t.relocated_section_contents = tov_generic_get_relocated_section_contents;
  t.relax_section = _tov_generic_relax_refuse_relocatable;
  t.create_link_hash_table = _tov_generic_link_table_create;
  t.free_link_hash_table = _tov_generic_link_table_release;
  t.add_symbols_to_link = _tov_generic_link_add_file_symbols;
  t.link_symbols_only = _tov_generic_symbols_only_section;
  t.copy_symbol_type = _tov_generic_copy_symbol_kind_noop;
  t.final_link = _tov_generic_final_link_run;
  t.split_section = _tov_generic_split_section_never;
  t.gc_sections = _tov_generic_gc_noop;
  t.check_input_section_flags = _tov_generic_input_section_flags_check;
  t.merge_sections = _tov_generic_merge_noop;
  t.note_already_linked = _tov_generic_note_link_once_section;
  t.define_common_symbol = _tov_generic_place_common_symbol;
  return t;
}

// Guards a recognition attempt: the file's sections, private data, flags,
// architecture, symbol count and start address as they were before, so a
// scan that fails part-way leaves the file exactly as it found it (and a
// scan run a second time does not add to the sections of the first).
struct tov_recognition_guard {
  tov_saved_state save;
  uint32_t symbol_count;
  tov_vma start_address;
  bool active = false;

  // False (code 6) when the state cannot be saved.
  bool begin(tov *file);
  // The scan failed: everything back as it was, the arena included.
  void restore(tov *file);
  // The scan succeeded: the old state is dropped.
  void keep();
};

// A recogniser's first bytes: true when `count` bytes were read from the
// start of the file.  A file too short to hold them is simply not of the
// format (code 3); a read error keeps its own code.
bool tov_read_magic(tov *file, uint8_t *out, size_t count);
