// Hand-made debugging sections for the source-position readers' tests: a
// byte builder (fixed-size numbers in little-endian order, LEB128, strings)
// and a descriptor whose sections hold given bytes in memory.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "tov/tov.h"

namespace debug_test {

// Builds byte images by chained appends and hangs them on a descriptor as in-memory sections, so a
// reader can be run without an object file on disk. Bytes grows a vector, File::add copies that
// vector into storage the descriptor's owner keeps, and the section points at the copy.
// CaptureErrors swaps the library's error handler for its own lifetime and gathers the printed
// lines in one shared string.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes &u8(uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Bytes &u16(uint32_t v) { return u8(v).u8(v >> 8); }
  Bytes &u32(uint32_t v) { return u16(v).u16(v >> 16); }
  // Seven bits go out per round, lowest first, with 0x80 set while more follow: 300 gives 0xac
  // 0x02. The test sits at the end so that 0 still writes one byte.
  Bytes &uleb(uint64_t v) {
    do {
      uint8_t byte = v & 0x7f;
      v >>= 7;
      if (v) byte |= 0x80;
      b.push_back(byte);
    } while (v);
    return *this;
  }
  // Stops only when the rest is pure sign and bit 0x40 of the last byte agrees with it. So 64
  // needs two bytes, 0xc0 0x00, because a lone 0x40 would read back as -64.
  Bytes &sleb(int64_t v) {
    for (;;) {
      uint8_t byte = v & 0x7f;
      v >>= 7;
      bool done = (v == 0 && !(byte & 0x40)) || (v == -1 && (byte & 0x40));
      if (!done) byte |= 0x80;
      b.push_back(byte);
      if (done) return *this;
    }
  }
  Bytes &str(const std::string &s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return *this;
  }
  Bytes &raw(const std::vector<uint8_t> &v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  size_t size() const { return b.size(); }
  // Overwrites four bytes already appended, for a length known only later; at + 3 must lie inside
  // b, as nothing checks it.
  void put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
};

inline bool accept_section(tov *, tov_section *) { return true; }

// A descriptor of the little-endian byte order with in-memory sections.
struct File {
  tov_target target = tov_make_refusing_target("test-debug", tov_target_elf_flavour,
                                               TOV_ENDIAN_LITTLE, 0);
  tov *file = nullptr;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> buffers;
  // A deque, because push_back leaves the earlier strings where they are.
  std::deque<std::string> names;  // sections keep their names by pointer

  explicit File(uint32_t flags = 0) {
    target.init_new_section = accept_section;
    file = tov_new_descriptor();
    // Points into this object, so a File must stay at its address while the descriptor lives.
    file->target = &target;
    file->filename = "test.o";
    file->flags = flags;
  }
  ~File() { _tov_free_descriptor(file); }

  tov_section *add(const std::string &name, const std::vector<uint8_t> &contents,
                   uint32_t flags = SEC_HAS_CONTENTS | SEC_DEBUGGING) {
    buffers.push_back(std::make_unique<std::vector<uint8_t>>(contents));
    names.push_back(name);
    tov_section *s = tov_append_section(file, names.back().c_str());
    s->flags = flags | SEC_IN_MEMORY;
    s->contents = buffers.back()->data();
    s->size = static_cast<uint32_t>(contents.size());
    return s;
  }
  tov_section *code(const std::string &name, uint32_t size, uint32_t align_power = 0) {
    tov_section *s = add(name, std::vector<uint8_t>(size),
                         SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_HAS_CONTENTS);
    s->alignment_power = align_power;
    return s;
  }
};

// The messages the library's error handler printed while it is alive.
struct CaptureErrors {
  // Static because the handler is a plain function without an object; each new capture clears it.
  static std::string &text() {
    static std::string t;
    return t;
  }
  static void handler(const char *fmt, ...) {
    char buffer[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    text() += buffer;
    text() += "\n";
  }
  tov_error_handler_fn previous;
  CaptureErrors() : previous(tov_install_error_handler(handler)) { text().clear(); }
  ~CaptureErrors() { tov_install_error_handler(previous); }
};

}  // namespace debug_test
