// Verilog memory images (see tov/verilog.h).
#include "tov/verilog.h"

#include <cinttypes>
#include <cstdio>

#include "tov/opncls.h"
#include "tov/simple.h"
#include "tov/tovio.h"

namespace {

// Turns collected output bytes into a text memory image. Section writes only add chunks to the
// list in the descriptor's private data; the text is produced in one pass when the target's
// finish-write entry runs, in the order the list then has. The vector at the end connects these
// steps to the library.
constexpr unsigned kBytesPerLine = 16;

bool write_all(tov *file, const char *text, int64_t length) {
  return tov_write_bytes(text, length, file) == length;
}

}  // namespace

bool verilog_init_object(tov *file) {
  auto *d = static_cast<verilog_data *>(tov_pool_zalloc(file, sizeof(verilog_data)));
  if (d == nullptr) return false;
  file->private_data = d;
  return true;
}

bool verilog_record_contents(tov *file, tov_section *section, const void *bytes,
                             tov_file_ptr offset, tov_size_type count) {
  // The record is created on first use if the init entry has not run; it comes from the
  // descriptor's pool and is not freed here.
  if (file->private_data == nullptr && !verilog_init_object(file)) return false;
  auto *d = static_cast<verilog_data *>(file->private_data);
  return srec_collect_chunk(file, &d->chunk_head, &d->chunk_tail, &d->chunk_hint, section, bytes,
                            offset, count);
}

bool verilog_write_file(tov *file) {
  static const char digits[] = "0123456789ABCDEF";
  auto *d = static_cast<verilog_data *>(file->private_data);
  // No record means that no contents were collected, so the file stays empty and this is a
  // success.
  if (d == nullptr) return true;
  for (srec_chunk *c = d->chunk_head; c != nullptr; c = c->next) {
    // Sixteen bytes at three characters each plus CR and LF fill all 50 characters; no terminator
    // is needed because the length is passed along.
    char line[3 * kBytesPerLine + 2];
    int n = std::snprintf(line, sizeof line, "@%08" PRIX32 "\r\n", c->address);
    if (!write_all(file, line, n)) return false;
    // `done` runs on across lines: a chunk of 20 bytes gives lines of 16 and 4, each byte followed
    // by a space, the last one too.
    for (tov_size_type done = 0; done < c->count;) {
      char *p = line;
      for (unsigned i = 0; i < kBytesPerLine && done < c->count; ++i, ++done) {
        *p++ = digits[c->data[done] >> 4];
        *p++ = digits[c->data[done] & 0xf];
        *p++ = ' ';
      }
      *p++ = '\r';
      *p++ = '\n';
      if (!write_all(file, line, p - line)) return false;
    }
  }
  return true;
}

namespace {

constexpr tov_target verilog_vector() {
  tov_target t = tov_simple_target("verilog", tov_target_verilog_flavour, 0x1bf, 0x177, 0);
  t.init_format[tov_format_object] = verilog_init_object;
  t.finish_write[tov_format_object] = verilog_write_file;
  t.write_section_contents = verilog_record_contents;
  // Write-only: no symbols to read, nothing to print.
  t.symtab_size_bound = _tov_stub_minus_one_invalid;
  t.read_symbol_table = _tov_stub_minus_one_invalid;
  t.get_symbol_info = _tov_stub_void;
  return t;
}

}  // namespace

// constinit demands compile-time initialisation, so the vector is usable before any dynamic
// initialiser runs; verilog_vector must stay a constant expression.
constinit const tov_target tov_verilog_vec = verilog_vector();
