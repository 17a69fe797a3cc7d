// Intel HEX (see tov/ihex.h).
#include "tov/ihex.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "support/strings.h"
#include "tov/opncls.h"
#include "tov/simple.h"
#include "tov/tovio.h"

namespace {

// Reads and writes object files as lines of hex records. Recognition checks the opening header,
// then scans the records once, turning each run of adjoining data into a section that remembers
// where its first record starts. Section bytes are decoded only when first asked for, by reading
// again from that place, and are then kept with the section. For output, section writes only
// gather chunks in the file's private data; the final write walks them, emits base records as
// addresses leave the current 64 KiB window, and ends with the start address and the end record.
constexpr unsigned kMaxDataPerRecord = 16;
constexpr unsigned kHeaderChars = 8;  // count, address, type

// Recognition takes kLinearStart as the highest valid type, so a type added above it must change
// that test too.
enum : unsigned {
  kData = 0,
  kEnd = 1,
  kSegmentBase = 2,
  kSegmentStart = 3,
  kLinearBase = 4,
  kLinearStart = 5,
};

// The sign test comes first because masking would turn -1 into the valid index 0xFF.
bool is_hex(int c) { return c >= 0 && hexdigit_value[c & 0xff] != kNotHexDigit; }
// Both characters must already have passed first_non_hex, or the value means nothing. The digits
// "3" and "0" give 3 * 16 + 0 = 48.
unsigned hex_pair(const uint8_t *p) {
  return hexdigit_value[p[0]] * 16u + hexdigit_value[p[1]];
}
// The first byte of [p, p + n) that is not a hex digit, or -1.
int first_non_hex(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!is_hex(p[i])) return p[i];
  return -1;
}

ihex_data *data_of(tov *file) { return static_cast<ihex_data *>(file->private_data); }

void bad_byte(tov *file, uint32_t line, int c, const tov_text_reader &reader) {
  if (c < 0) {
    if (!reader.failed) tov_set_error(tov_error_file_truncated);
    return;
  }
  char text[5];
  tov_text_char_name(c, text);
  _tov_error_handler("%B:%d: unexpected character `%s' in Intel Hex file", file,
                     static_cast<int>(line), text);
  tov_set_error(tov_error_bad_value);
}

bool bad_record(tov *file, const char *message, uint32_t line) {
  _tov_error_handler(message, file, static_cast<unsigned>(line));
  tov_set_error(tov_error_bad_value);
  return false;
}

// The scan of recognition.
bool scan(tov *file) {
  // The bases and the start address accumulate over the whole file, while `current` is the section
  // that the next data record may extend.
  tov_text_reader reader;
  if (!reader.start(file, 0)) return false;
  tov_vma start = 0, segment_base = 0, linear_base = 0;
  tov_section *current = nullptr;
  uint32_t line = 1;
  std::vector<uint8_t> chars;
  uint8_t bytes[256];
  for (;;) {
    int c = reader.get();
    if (c < 0) {
      if (reader.failed) return false;
      break;  // a file may end without its end record
    }
    if (c == '\r') continue;
    if (c == '\n') {
      ++line;
      continue;
    }
    if (c != ':') return bad_byte(file, line, c, reader), false;
    // Points at the colon just read: ihex_read_section starts there and accepts nothing but a
    // colon or line ends before a record.
    uint64_t position = reader.position() - 1;
    uint8_t head[kHeaderChars];
    if (reader.get_bytes(head, kHeaderChars) != kHeaderChars) return false;
    if (int bad = first_non_hex(head, kHeaderChars); bad >= 0)
      return bad_byte(file, line, bad, reader), false;
    unsigned count = hex_pair(head);
    unsigned address = hex_pair(head + 2) << 8 | hex_pair(head + 4);
    unsigned type = hex_pair(head + 6);
    // Two characters for each data byte and two for the checksum; the count is at most 255, so
    // `bytes` can hold any record.
    chars.resize(2 * size_t{count} + 2);
    if (reader.get_bytes(chars.data(), chars.size()) != chars.size()) return false;
    if (int bad = first_non_hex(chars.data(), chars.size()); bad >= 0)
      return bad_byte(file, line, bad, reader), false;
    unsigned sum = count + (address >> 8) + (address & 0xff) + type;
    for (unsigned i = 0; i < count; ++i) sum += bytes[i] = static_cast<uint8_t>(hex_pair(&chars[2 * i]));
    // The checksum brings the sum of all bytes to 0 modulo 256. For :0300300002337A1E the bytes
    // before it add up to 0xE2, and 0x100 - 0xE2 = 0x1E. The outer mask turns 256 into 0 when the
    // sum is already a multiple of 256.
    unsigned expected = (256 - (sum & 0xff)) & 0xff;
    unsigned found = hex_pair(&chars[2 * count]);
    if (expected != found) {
      _tov_error_handler("%B:%u: bad checksum in Intel Hex file (expected %u, found %u)",
                         file, static_cast<unsigned>(line), expected, found);
      tov_set_error(tov_error_bad_value);
      return false;
    }
    // `bytes` still holds data of earlier records beyond `count`, so a short record gives 0 here
    // instead of stale values.
    unsigned first = count >= 2 ? (bytes[0] << 8 | bytes[1]) : 0;
    unsigned second = count >= 4 ? (bytes[2] << 8 | bytes[3]) : 0;
    switch (type) {
      case kData: {
        // Both bases count at once: a new linear base does not cancel a segment base, which is why
        // ihex_write_file clears one before it sets the other.
        tov_vma full = linear_base + segment_base + address;
        // A record extends the section only if it starts exactly where the section ends, and only
        // while the size still fits in 32 bits. An empty record never creates a section.
        if (current != nullptr && current->vma + current->size == full &&
            current->size <= UINT32_MAX - count) {
          current->size += count;
        } else if (count != 0) {
          current = tov_simple_new_data_section(file, full, count, position);
          if (current == nullptr) return false;
        }
        break;
      }
      case kEnd:
        // The end record's address serves as the start address only if no start record gave a
        // nonzero one.
        if (start == 0) start = address;
        file->start_address = start;
        return true;  // the rest of the file is not read
      case kSegmentBase:
        if (count != 2)
          return bad_record(file, "%B:%u: bad extended address record length in Intel Hex file", line);
        segment_base = first << 4;
        // Ends the section even if the next data adjoins it. ihex_read_section refuses any record
        // but data, so a section must be an unbroken run of data records.
        current = nullptr;
        break;
      case kSegmentStart:
        if (count != 4)
          return bad_record(file, "%B:%u: bad extended start address length in Intel Hex file", line);
        // Segment times 16 plus offset: 1234 and 5678 (hex) give 0x12340 + 0x5678 = 0x179B8.
        start += (first << 4) + second;
        current = nullptr;
        break;
      case kLinearBase:
        if (count != 2)
          return bad_record(file, "%B:%u: bad extended linear address record length in Intel Hex file", line);
        linear_base = first << 16;
        current = nullptr;
        break;
      case kLinearStart:
        // The two-byte form adds only an upper half to what is known so far; the four-byte form
        // replaces the start, so 1234 0005 gives 0x12340005.
        if (count == 2)
          start += first << 16;
        else if (count == 4)
          start = first << 16 | second;
        else
          return bad_record(file, "%B:%u: bad extended linear start address length in Intel Hex file", line);
        current = nullptr;
        break;
      default:
        _tov_error_handler("%B:%u: unrecognized ihex type %u in Intel Hex file", file,
                           static_cast<unsigned>(line), type);
        tov_set_error(tov_error_bad_value);
        return false;
    }
  }
  file->start_address = start;
  return true;
}

bool write_base(tov *file, unsigned type, unsigned high, unsigned low) {
  uint8_t b[2] = {static_cast<uint8_t>(high), static_cast<uint8_t>(low)};
  return ihex_write_record(file, 2, 0, type, b);
}

}  // namespace

const tov_target *ihex_recognize(tov *file) {
  uint8_t magic[1 + kHeaderChars];
  if (!tov_read_magic(file, magic, sizeof magic)) return nullptr;
  // The type digits are header characters 6 and 7, one further on here because of the colon. A
  // mismatch is reported as a wrong format, without a message, before the file's state is touched.
  if (magic[0] != ':' || first_non_hex(magic + 1, kHeaderChars) >= 0 ||
      hex_pair(magic + 7) > kLinearStart) {
    tov_set_error(tov_error_wrong_format);
    return nullptr;
  }
  // The scan adds sections and private data to the file, so a failure after this point has to put
  // the earlier state back.
  tov_recognition_guard guard;
  if (!guard.begin(file)) return nullptr;
  if (!ihex_init_object(file) || !scan(file)) {
    guard.restore(file);
    return nullptr;
  }
  guard.keep();
  return &tov_ihex_vec;
}

bool ihex_init_object(tov *file) {
  // Zeroed memory makes the chunk list start out empty.
  auto *d = static_cast<ihex_data *>(tov_pool_zalloc(file, sizeof(ihex_data)));
  if (d == nullptr) return false;
  file->private_data = d;
  return true;
}

bool ihex_section_contents(tov *file, tov_section *section, void *buffer,
                           tov_file_ptr offset, tov_size_type count) {
  if (count == 0) return true;
  // Comparing with the room left after `offset` avoids computing offset + count, which could wrap.
  if (offset > section->size || count > section->size - offset) {
    tov_set_error(tov_error_invalid_operation);
    return false;
  }
  // The first read decodes the whole section, whatever part is wanted, and later reads copy from
  // that buffer. It is attached only after a complete decode, so a failed read leaves nothing
  // half-filled to be reused.
  if (section->format_data == nullptr) {
    auto *contents = static_cast<uint8_t *>(tov_pool_alloc(file, section->size));
    if (contents == nullptr || !ihex_read_section(file, section, contents)) return false;
    section->format_data = contents;
  }
  std::memcpy(buffer, static_cast<const uint8_t *>(section->format_data) + offset, count);
  return true;
}

// The file may have changed since it was scanned: every record is checked
// again, and a record that would carry the section past the size the scan
// gave it is refused instead of stored.
bool ihex_read_section(tov *file, tov_section *section, uint8_t *contents) {
  tov_text_reader reader;
  if (!reader.start(file, section->filepos)) return false;
  tov_size_type done = 0;
  if (section->size == 0) return true;
  std::vector<uint8_t> chars;
  for (;;) {
    int c = reader.get();
    if (c < 0) break;
    if (c == '\r' || c == '\n') continue;
    if (c != ':') {
      TOV_ASSERT("tov/ihex", false);
      tov_set_error(tov_error_bad_value);
      return false;
    }
    uint8_t head[kHeaderChars];
    if (reader.get_bytes(head, kHeaderChars) != kHeaderChars) return false;
    unsigned count = hex_pair(head);
    if (first_non_hex(head, kHeaderChars) >= 0 || hex_pair(head + 6) != kData) {
      _tov_error_handler("%B: internal error in ihex_read_section", file);
      tov_set_error(tov_error_bad_value);
      return false;
    }
    chars.resize(2 * size_t{count});
    if (reader.get_bytes(chars.data(), chars.size()) != chars.size()) return false;
    // `done` never exceeds the section size, so the subtraction cannot wrap. Leaving the loop here
    // ends in the bad section length error below.
    if (first_non_hex(chars.data(), chars.size()) >= 0 || count > section->size - done) break;
    for (unsigned i = 0; i < count; ++i)
      contents[done + i] = static_cast<uint8_t>(hex_pair(&chars[2 * i]));
    done += count;
    // A section ends on a record boundary, so the normal way out is an exact match; running out of
    // input first is an error.
    if (done == section->size) return true;
    // Steps over the checksum digits, so that the next character read is a line end or a colon.
    uint8_t checksum[2];
    if (reader.get_bytes(checksum, 2) != 2) return false;
  }
  if (reader.failed) return false;
  _tov_error_handler("%B: bad section length in ihex_read_section", file);
  tov_set_error(tov_error_bad_value);
  return false;
}

bool ihex_record_contents(tov *file, tov_section *section, const void *bytes,
                          tov_file_ptr offset, tov_size_type count) {
  // Contents may arrive before anything has set up the private data, so it is made on demand.
  // Nothing reaches the output until ihex_write_file.
  if (file->private_data == nullptr && !ihex_init_object(file)) return false;
  ihex_data *d = data_of(file);
  return srec_collect_chunk(file, &d->chunk_head, &d->chunk_tail, &d->chunk_hint, section, bytes,
                            offset, count);
}

bool ihex_write_record(tov *file, unsigned count, unsigned address, unsigned type,
                       const uint8_t *data) {
  static const char digits[] = "0123456789ABCDEF";
  // Colon and header take 9 characters, the data at most 510, the checksum and line end 4. `count`
  // must therefore not exceed 255.
  char line[9 + 2 * 255 + 4];
  char *p = line;
  unsigned sum = 0;
  auto put = [&](unsigned byte) {
    // The mask lets callers pass wider values: the address goes in whole for its low byte, and a
    // checksum of 256 becomes 00.
    byte &= 0xff;
    *p++ = digits[byte >> 4];
    *p++ = digits[byte & 0xf];
    sum += byte;
  };
  *p++ = ':';
  put(count);
  put(address >> 8);
  put(address);
  put(type);
  for (unsigned i = 0; i < count; ++i) put(data[i]);
  put(256 - (sum & 0xff));
  *p++ = '\r';
  *p++ = '\n';
  int64_t length = p - line;
  return tov_write_bytes(line, length, file) == length;
}

bool ihex_write_file(tov *file) {
  if (file->private_data == nullptr && !ihex_init_object(file)) return false;
  ihex_data *d = data_of(file);
  uint64_t segment_base = 0, linear_base = 0;
  for (srec_chunk *c = d->chunk_head; c != nullptr; c = c->next) {
    tov_vma address = c->address;
    const uint8_t *p = c->data;
    tov_size_type remaining = c->count;
    while (remaining > 0) {
      // Chunks come in address order, so the address falls below the
      // current base only when a chunk runs past 0xFFFFFFFF and its bytes
      // continue at address 0: both bases go back to 0 first, or the
      // record address would lie outside every 64 KiB window.
      if (address < linear_base + segment_base) {
        if (linear_base != 0) {
          if (!write_base(file, kLinearBase, 0, 0)) return false;
          linear_base = 0;
        }
        if (segment_base != 0) {
          if (!write_base(file, kSegmentBase, 0, 0)) return false;
          segment_base = 0;
        }
      }
      // The new base is chosen by address. 0x12345 gets segment base 0x10000, stored as 10 00, and
      // record address 0x2345; 0x12345678 gets linear base 0x12340000, stored as 12 34, and record
      // address 0x5678.
      if (address > linear_base + segment_base + 0xFFFF) {
        if (address <= 0xFFFFF) {
          // Chunks come in address order, so a linear base is never
          // followed by a segment one; should it be, the linear base is
          // cleared first so the records still say the right addresses.
          TOV_ASSERT("tov/ihex", linear_base == 0);
          if (linear_base != 0) {
            if (!write_base(file, kLinearBase, 0, 0)) return false;
            linear_base = 0;
          }
          segment_base = address & 0xF0000;
          if (!write_base(file, kSegmentBase, static_cast<unsigned>(segment_base >> 12), 0))
            return false;
        } else {
          // Readers add the two bases together, so a segment base left standing would shift
          // everything under the linear one.
          if (segment_base != 0) {
            if (!write_base(file, kSegmentBase, 0, 0)) return false;
            segment_base = 0;
          }
          linear_base = address & 0xFFFF0000u;
          if (!write_base(file, kLinearBase, static_cast<unsigned>(linear_base >> 24),
                          static_cast<unsigned>(linear_base >> 16)))
            return false;
        }
      }
      unsigned record_address = static_cast<unsigned>(address - (linear_base + segment_base));
      unsigned n = remaining < kMaxDataPerRecord ? remaining : kMaxDataPerRecord;
      // A record must not cross the end of its window, since its address has only 16 bits. At
      // 0xFFF8 with 16 bytes to go, n becomes 8, and the next pass writes a new base for the rest.
      if (record_address + n > 0xFFFF) n = 0x10000 - record_address;
      if (!ihex_write_record(file, n, record_address, kData, p)) return false;
      address += n;
      p += n;
      remaining -= n;
    }
  }
  tov_vma start = file->start_address;
  // A zero start is left out; the scan yields 0 anyway when no record gives one.
  if (start != 0) {
    uint8_t b[4];
    unsigned type;
    // Split so that the scan's sum restores it: 0x12345 is written as segment 1000 and offset
    // 2345, and 0x10000 + 0x2345 = 0x12345.
    if (start <= 0xFFFFF) {
      b[0] = static_cast<uint8_t>((start & 0xF0000) >> 12);
      b[1] = 0;
      type = kSegmentStart;
    } else {
      b[0] = static_cast<uint8_t>(start >> 24);
      b[1] = static_cast<uint8_t>(start >> 16);
      type = kLinearStart;
    }
    b[2] = static_cast<uint8_t>(start >> 8);
    b[3] = static_cast<uint8_t>(start);
    if (!ihex_write_record(file, 4, 0, type, b)) return false;
  }
  return ihex_write_record(file, 0, 0, kEnd, nullptr);
}

namespace {

constexpr tov_target ihex_vector() {
  tov_target t = tov_simple_target("ihex", tov_target_ihex_flavour, 0, 0x103, 0);
  t.recognize_format[tov_format_object] = ihex_recognize;
  t.init_format[tov_format_object] = ihex_init_object;
  t.finish_write[tov_format_object] = ihex_write_file;
  t.read_section_contents = ihex_section_contents;
  // The format carries no symbols, so the symbol hooks are stubs.
  t.symtab_size_bound = _tov_stub_no_symbols;
  t.read_symbol_table = _tov_stub_no_symbols;
  t.get_symbol_info = _tov_stub_void;
  t.write_section_contents = ihex_record_contents;
  return tov_with_generic_link(t);
}

}  // namespace

// constinit makes the compiler build the table, so it is ready before any run-time initialiser
// could use it.
constinit const tov_target tov_ihex_vec = ihex_vector();
