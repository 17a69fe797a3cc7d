// Reading the `.mdebug` tables of one MIPS input.
//
// `_tov_mips_elf_load_mdebug` decodes the symbolic header at the start of
// the section and reads each of the eleven tables it locates into a heap
// buffer of its own.  The header comes from the file, so every count must
// be non-negative, every size is computed without overflow, and every table
// must lie inside the section's own bytes in the file; a table that does
// not is refused with its name, offset and size kept in the record for the
// caller's message, and the read leaves no buffer behind.  The nearest-line
// lookup then goes on without `.mdebug` (after a warning); the final link,
// which must merge the tables, fails with a message.
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "tov/bytes.h"
#include "tov/ecoff.h"
#include "tov/section.h"
#include "tov/tov.h"
#include "tov/tovio.h"

namespace {

struct table_layout {
  const char *name;
  uint32_t tov_ecoff_symhdr::*count;
  int32_t tov_ecoff_symhdr::*offset;
  uint32_t tov_ecoff_codec::*element;  // null: `bytes` per count
  uint32_t bytes;
};

// The reader's order, which is the order of the pointers in the record.
const table_layout kTables[] = {
    {"line numbers", nullptr, &tov_ecoff_symhdr::cbLineOffset, nullptr, 1},
    {"dense numbers", &tov_ecoff_symhdr::idnMax, &tov_ecoff_symhdr::cbDnOffset,
     &tov_ecoff_codec::external_dnr_size, 0},
    {"procedure descriptors", &tov_ecoff_symhdr::ipdMax, &tov_ecoff_symhdr::cbPdOffset,
     &tov_ecoff_codec::external_pdr_size, 0},
    {"local symbols", &tov_ecoff_symhdr::isymMax, &tov_ecoff_symhdr::cbSymOffset,
     &tov_ecoff_codec::external_sym_size, 0},
    {"optimisation records", &tov_ecoff_symhdr::ioptMax, &tov_ecoff_symhdr::cbOptOffset,
     &tov_ecoff_codec::external_opt_size, 0},
    {"auxiliary entries", &tov_ecoff_symhdr::iauxMax, &tov_ecoff_symhdr::cbAuxOffset, nullptr, 4},
    {"local strings", &tov_ecoff_symhdr::issMax, &tov_ecoff_symhdr::cbSsOffset, nullptr, 1},
    {"external strings", &tov_ecoff_symhdr::issExtMax, &tov_ecoff_symhdr::cbSsExtOffset,
     nullptr, 1},
    {"file descriptors", &tov_ecoff_symhdr::ifdMax, &tov_ecoff_symhdr::cbFdOffset,
     &tov_ecoff_codec::external_fdr_size, 0},
    {"relative file descriptors", &tov_ecoff_symhdr::crfd, &tov_ecoff_symhdr::cbRfdOffset,
     &tov_ecoff_codec::external_rfd_size, 0},
    {"external symbols", &tov_ecoff_symhdr::iextMax, &tov_ecoff_symhdr::cbExtOffset,
     &tov_ecoff_codec::external_ext_size, 0},
};

void **table_slot(mips_mdebug_tables *t, size_t i) {
  void **slots[] = {
      reinterpret_cast<void **>(&t->line),         reinterpret_cast<void **>(&t->external_dnr),
      reinterpret_cast<void **>(&t->external_pdr), reinterpret_cast<void **>(&t->external_sym),
      reinterpret_cast<void **>(&t->external_opt), reinterpret_cast<void **>(&t->external_aux),
      reinterpret_cast<void **>(&t->ss),           reinterpret_cast<void **>(&t->ssext),
      reinterpret_cast<void **>(&t->external_fdr), reinterpret_cast<void **>(&t->external_rfd),
      reinterpret_cast<void **>(&t->external_ext)};
  return slots[i];
}

}  // namespace

bool _tov_mips_elf_load_mdebug(tov *file, tov_section *section, mips_mdebug_tables *tables) {
  const tov_ecoff_codec &codec = mips_ecoff_codec_table;
  std::memset(tables, 0, sizeof *tables);

  uint8_t raw[96];
  if (!tov_read_section_contents(file, section, raw, 0, codec.external_hdr_size)) return false;
  tov_ecoff_symhdr &h = tables->symbolic_header;
  codec.decode_symhdr(file, raw, &h);

  // The section's bytes in the file; every table must lie inside them.
  const uint64_t extent_start = section->filepos;
  const uint64_t extent_size = tov_section_read_bound(file, section);

  const char *bad = nullptr;
  uint64_t bad_offset = 0, bad_size = 0;
  size_t i = 0;
  for (; i < sizeof kTables / sizeof kTables[0]; ++i) {
    const table_layout &table = kTables[i];
    int64_t count = table.count ? int64_t(int32_t(h.*table.count)) : int64_t(h.cbLine);
    int64_t offset = h.*table.offset;
    if (count == 0) continue;
    uint64_t element = table.element ? codec.*table.element : table.bytes;
    // Counts are below 2^31 and elements at most 96 bytes: no overflow.
    uint64_t size = uint64_t(count < 0 ? 0 : count) * element;
    if (count < 0 || offset < 0 || uint64_t(offset) < extent_start ||
        !tov_range_fits(uint64_t(offset) - extent_start, size, extent_size)) {
      bad = table.name;
      bad_offset = uint64_t(offset);
      bad_size = count < 0 ? uint64_t(uint32_t(count)) : size;
      tov_set_error(tov_error_bad_value);
      break;
    }
    void *buffer = std::malloc(size);
    if (buffer == nullptr) {
      tov_set_error(tov_error_no_memory);
      break;
    }
    *table_slot(tables, i) = buffer;
    if (tov_file_seek(file, offset, 0) != 0) break;
    if (tov_read_bytes(buffer, int64_t(size), file) != int64_t(size)) {
      tov_set_error(tov_error_file_truncated);
      break;
    }
  }
  if (i == sizeof kTables / sizeof kTables[0]) return true;

  mips_mdebug_free_tables(tables);
  std::memset(tables, 0, sizeof *tables);
  tables->bad_table = bad;
  tables->bad_offset = bad_offset;
  tables->bad_size = bad_size;
  return false;
}

void mips_mdebug_report_unreadable(tov *file, const mips_mdebug_tables *tables, bool warning) {
  const char *lead = warning ? "%B: warning: " : "%B: ";
  const char *tail = warning ? "; ignoring .mdebug" : "";
  char format[256];
  if (tables->bad_table != nullptr) {
    std::snprintf(format, sizeof format,
                  "%s.mdebug table of %%s (offset 0x%%" PRIx64 ", size 0x%%" PRIx64
                  ") lies outside the section%s",
                  lead, tail);
    _tov_error_handler(format, file, tables->bad_table, tables->bad_offset, tables->bad_size);
  } else {
    std::snprintf(format, sizeof format, "%scannot read .mdebug: %%s%s", lead, tail);
    _tov_error_handler(format, file, tov_errmsg(tov_get_error()));
  }
}
