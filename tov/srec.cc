// Motorola S-records (see tov/srec.h).
#include "tov/srec.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/strings.h"
#include "tov/arch.h"
#include "tov/opncls.h"
#include "tov/simple.h"
#include "tov/symbols.h"
#include "tov/tovio.h"

namespace {

// With 16 data bytes the count byte is 19, 20 or 21 for S1, S2 or S3, well under the 255 that
// srec_write_record accepts.
constexpr size_t kMaxDataPerRecord = 16;
// A longer file name is cut here, so the header's count is at most 2 + 40 + 1 = 43.
constexpr size_t kHeaderNameLength = 40;

// The sign test must come first: the reader's end value -1, masked with 0xff, would otherwise be
// looked up as byte 255.
bool is_hex(int c) { return c >= 0 && hexdigit_value[c & 0xff] != kNotHexDigit; }
// Both characters must have passed is_hex before. "3F" gives 3 * 16 + 15 = 63.
unsigned hex_pair(const uint8_t *p) {
  return hexdigit_value[p[0]] * 16u + hexdigit_value[p[1]];
}

bool is_blank(int c) { return c == ' ' || c == '\t'; }
bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Null until srec_init_object has run, which the writing entry points do on demand and recognition
// does before its scan.
srec_data *data_of(tov *file) { return static_cast<srec_data *>(file->private_data); }

// Address width in bytes of the data records S1-S3 and of the termination
// records S7-S9; 0 for the other types.
unsigned address_width(int type) {
  // The types in a pair add up to 10, which srec_write_object uses to get from the data record
  // type to its termination record. S0 also has a two-byte address, but gets 0 here, so
  // srec_write_record handles it itself.
  switch (type) {
    case '1': case '9': return 2;
    case '2': case '8': return 3;
    case '3': case '7': return 4;
    default: return 0;
  }
}

// The first byte is the most significant: 12 34 with width 2 gives 0x1234.
tov_vma big_endian_value(const uint8_t *p, unsigned width) {
  tov_vma v = 0;
  for (unsigned i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

// A byte the reader did not expect, or -1 for a file that ended too soon.
void bad_byte(tov *file, uint32_t line, int c, const tov_text_reader &reader) {
  // When the reader itself failed, the error is left as it stands; only a plain end of file is
  // reported as truncation.
  if (c < 0) {
    if (!reader.failed) tov_set_error(tov_error_file_truncated);
    return;
  }
  char text[5];
  tov_text_char_name(c, text);
  _tov_error_handler("%B:%d: Unexpected character `%s' in S-record file\n", file,
                     static_cast<int>(line), text);
  tov_set_error(tov_error_bad_value);
}

// One record after its 'S': the type, the count and the count's bytes,
// all checked to be hex digits and decoded into `bytes`.
struct srec_record {
  // Holds the character, '0' to '9' in a valid file, not the number; address_width and the range
  // tests on the type rely on that.
  int type;
  unsigned count;             // bytes after the count: address, data, checksum
  std::vector<uint8_t> chars; // reused between records
  // Two hex digits give a count of at most 255, so a decoded record cannot run past this array.
  uint8_t bytes[255];
};

// The callers treat the two failures differently: decode_section takes a short read as the end of
// the section's records and lets its size check decide, while a bad character fails at once.
enum class read_result { ok, bad_char, short_read };

// Reads the rest of a record; on bad_char `*bad` is the offending byte.
read_result read_record_body(tov_text_reader &reader, srec_record *rec, int *bad) {
  // The type and the two count digits are read in one go. Only the digits are checked here;
  // judging the type is left to the caller.
  uint8_t head[3];
  if (reader.get_bytes(head, 3) != 3) return read_result::short_read;
  rec->type = head[0];
  for (int i = 1; i < 3; ++i) {
    if (!is_hex(head[i])) {
      *bad = head[i];
      return read_result::bad_char;
    }
  }
  rec->count = hex_pair(head + 1);
  // A count of 0x13 means 19 bytes and so 38 characters. The vector keeps its capacity, so later
  // records of the same size need no allocation.
  rec->chars.resize(2 * size_t{rec->count});
  if (reader.get_bytes(rec->chars.data(), rec->chars.size()) != rec->chars.size())
    return read_result::short_read;
  for (unsigned i = 0; i < rec->count; ++i) {
    const uint8_t *p = &rec->chars[2 * i];
    // The pair is tested before hex_pair uses it, and the first offending character of the pair is
    // the one reported.
    if (!is_hex(p[0]) || !is_hex(p[1])) {
      *bad = is_hex(p[0]) ? p[1] : p[0];
      return read_result::bad_char;
    }
    rec->bytes[i] = static_cast<uint8_t>(hex_pair(p));
  }
  return read_result::ok;
}

// The sum the checksum complements: the count and every byte before the
// checksum.
bool checksum_matches(const srec_record &rec) {
  // For S9030000FC the sum is 3 + 0 + 0 = 3 and 255 - 3 = 252 = 0xFC, the last byte. Writing the
  // bound as i + 1 < count keeps a count of 0 from wrapping.
  unsigned sum = rec.count;
  for (unsigned i = 0; i + 1 < rec.count; ++i) sum += rec.bytes[i];
  // The test for a count above 0 comes first because it guards the index count - 1.
  return rec.count > 0 && static_cast<uint8_t>(255 - (sum & 0xff)) == rec.bytes[rec.count - 1];
}

// Appends at the tail, so symbols keep the order of the file. The name is copied into the pool
// because the caller's string is gone after the line is read.
bool add_symbol(tov *file, const std::string &name, tov_vma value) {
  srec_data *d = data_of(file);
  auto *sym = static_cast<srec_symbol *>(tov_pool_alloc(file, sizeof(srec_symbol)));
  auto *copy = static_cast<char *>(tov_pool_alloc(file, name.size() + 1));
  // Both allocations are checked before anything is linked, so a failure leaves the list and the
  // symbol count as they were.
  if (sym == nullptr || copy == nullptr) return false;
  std::memcpy(copy, name.c_str(), name.size() + 1);
  sym->next = nullptr;
  sym->name = copy;
  sym->value = value;
  if (d->symbol_tail != nullptr)
    d->symbol_tail->next = sym;
  else
    d->symbol_head = sym;
  d->symbol_tail = sym;
  // recognize tests this count to set TOV_HAS_SYMS, and srec_symtab_bound sizes the caller's array
  // from it.
  ++file->symbol_count;
  return true;
}

// A line of symbol definitions, after its leading blank: "name $hex" items
// separated by blanks or tabs.
bool read_symbol_line(tov *file, tov_text_reader &reader, uint32_t *line) {
  int c;
  for (;;) {
    do c = reader.get(); while (is_blank(c));
    // Reached with no item begun: the line was blank, or blanks followed its last value.
    if (c == '\n' || c == '\r') break;
    if (c < 0) return bad_byte(file, *line, c, reader), false;
    std::string name(1, static_cast<char>(c));
    while ((c = reader.get()) >= 0 && !is_space(c)) name += static_cast<char>(c);
    if (c < 0) return bad_byte(file, *line, c, reader), false;
    do c = reader.get(); while (is_blank(c));
    if (c < 0) return bad_byte(file, *line, c, reader), false;
    // The '$' is optional; without it the digits are read directly. An item without digits gets
    // the value 0.
    if (c == '$' && (c = reader.get()) < 0) return bad_byte(file, *line, c, reader), false;
    tov_vma value = 0;
    while (is_hex(c)) {
      value = value * 16 + hexdigit_value[c];
      if ((c = reader.get()) < 0) return bad_byte(file, *line, c, reader), false;
    }
    if (!add_symbol(file, name, value)) return false;
    // A blank after the value means another item may follow; any other character is judged below
    // the loop.
    if (!is_blank(c)) break;
  }
  // A line feed is consumed here and so must be counted here. After a carriage return the line
  // feed is still unread, and the loop in srec_read_records counts it.
  if (c == '\n') {
    ++*line;
  } else if (c != '\r') {
    bad_byte(file, *line, c, reader);
    return false;
  }
  return true;
}

// The scan of recognition: sections from the data records, symbols from
// the symbol lines, the start address from the termination record.
bool srec_read_records(tov *file) {
  tov_text_reader reader;
  if (!reader.start(file, 0)) return false;
  uint32_t line = 1;
  // The section that the next data record may extend, or null when the next one must open a new
  // section.
  tov_section *current = nullptr;
  srec_record rec;
  for (;;) {
    int c = reader.get();
    if (c < 0) break;
    // Any byte that is neither a record start nor a line end closes the run, because
    // decode_section accepts nothing else between the records of a section.
    if (c != 'S' && c != '\r' && c != '\n') current = nullptr;
    switch (c) {
      case '\n':
        ++line;
        break;
      case '\r':
        break;
      case '$':
        // Lines starting with '$' are skipped whole, so the "$$" lines around the symbol block add
        // no symbols.
        while ((c = reader.get()) >= 0 && c != '\n') {
        }
        if (c < 0) return bad_byte(file, line, c, reader), false;
        ++line;
        break;
      case ' ':
        if (!read_symbol_line(file, reader, &line)) return false;
        break;
      case 'S': {
        // The 'S' has already been read, so one is subtracted to point at it: decode_section
        // starts at the section's file position and expects an 'S' there.
        uint64_t position = reader.position() - 1;
        int bad = 0;
        switch (read_record_body(reader, &rec, &bad)) {
          case read_result::ok: break;
          case read_result::bad_char: return bad_byte(file, line, bad, reader), false;
          case read_result::short_read: return false;
        }
        unsigned width = address_width(rec.type);
        // Header and count records close the run, since decode_section stops at them. The test
        // stands before the one for width 0, which holds for both types as well.
        if (rec.type == '0' || rec.type == '5') {
          current = nullptr;
          break;
        }
        if (width == 0) break;  // S4, S6 and unknown types carry nothing we use
        // The count must cover the address and the checksum, at least 3 for S1 and 5 for S3.
        // Without this test the length computed below would wrap around.
        if (rec.count < width + 1) {
          _tov_error_handler("%B:%d: byte count %u of S-record is smaller than its address\n",
                             file, static_cast<int>(line), rec.count);
          tov_set_error(tov_error_bad_value);
          return false;
        }
        if (!checksum_matches(rec)) {
          _tov_error_handler("%B:%d: Bad checksum in S-record file\n", file,
                             static_cast<int>(line));
          tov_set_error(tov_error_bad_value);
          return false;
        }
        tov_vma address = big_endian_value(rec.bytes, width);
        // Of the types with an address width only '7', '8' and '9' reach this far up, so the
        // comparison picks out the termination records.
        if (rec.type >= '7') {
          file->start_address = address;
          return true;  // the rest of the file is not read
        }
        // An S1 record with count 0x13 holds 19 - 1 - 2 = 16 data bytes.
        tov_size_type length = rec.count - 1 - width;
        // A section at 0 with 16 bytes is extended by a record at 0x10, while one at 0x20 opens a
        // new section. The second test keeps the size within 32 bits; a run that would exceed them
        // continues in a new section.
        if (current != nullptr && current->vma + current->size == address &&
            current->size <= UINT32_MAX - length) {
          current->size += length;
        } else {
          current = tov_simple_new_data_section(file, address, length, position);
          if (current == nullptr) return false;
        }
        break;
      }
      default:
        bad_byte(file, line, c, reader);
        return false;
    }
  }
  // A file without a termination record is accepted, with its start address left untouched; only a
  // reader failure counts against it here.
  return !reader.failed;
}

const tov_target *recognize(tov *file, bool with_symbols) {
  uint8_t magic[4];
  if (!tov_read_magic(file, magic, sizeof magic)) return nullptr;
  // Four bytes are enough to tell the two forms apart: "$$" opens a symbol block, while a plain
  // file starts with 'S', a type digit and the two count digits.
  bool looks_right = with_symbols ? (magic[0] == '$' && magic[1] == '$')
                                  : (magic[0] == 'S' && is_hex(magic[1]) &&
                                     is_hex(magic[2]) && is_hex(magic[3]));
  if (!looks_right) {
    tov_set_error(tov_error_wrong_format);
    return nullptr;
  }
  tov_recognition_guard guard;
  // Once begin has succeeded, each way out goes through restore or keep.
  if (!guard.begin(file)) return nullptr;
  // The order matters: the scan hangs symbols on the private data that srec_init_object creates.
  if (!srec_init_object(file) || !srec_read_records(file)) {
    guard.restore(file);
    return nullptr;
  }
  guard.keep();
  if (file->symbol_count > 0) file->flags |= TOV_HAS_SYMS;
  return with_symbols ? &tov_symbolsrec_vec : &tov_srec_vec;
}

// The bytes of a section, decoded from its records.  The file may have
// changed since it was scanned, so every record is checked again and no
// record may carry the section past the size the scan gave it.
uint8_t *decode_section(tov *file, tov_section *section) {
  // The buffer belongs to the file's pool, so the error returns below need not free it. On success
  // srec_read_section_contents keeps it in the section.
  auto *buffer = static_cast<uint8_t *>(tov_pool_alloc(file, section->size));
  if (buffer == nullptr) return nullptr;
  tov_text_reader reader;
  if (!reader.start(file, section->filepos)) return nullptr;
  srec_record rec;
  tov_size_type done = 0;
  while (done < section->size) {
    int c = reader.get();
    if (c < 0) break;
    if (c == '\r' || c == '\n') continue;
    int bad = 0;
    // Any byte other than 'S' or a line end is treated like a bad digit.
    read_result got = c == 'S' ? read_record_body(reader, &rec, &bad) : read_result::bad_char;
    if (got == read_result::short_read) break;
    if (got == read_result::bad_char) {
      TOV_ASSERT("tov/srec", false);
      tov_set_error(tov_error_bad_value);
      return nullptr;
    }
    unsigned width = address_width(rec.type);
    if (rec.type < '1' || rec.type > '3' || rec.count < width + 1) break;
    // The record must continue exactly where the last one stopped: with a section at 0x100 and 32
    // bytes done, its address has to be 0x120.
    if (big_endian_value(rec.bytes, width) != section->vma + done) break;
    tov_size_type length = rec.count - 1 - width;
    // `done` does not exceed the size, so the subtraction cannot wrap, and the copy below stays
    // inside the buffer.
    if (length > section->size - done) break;
    std::memcpy(buffer + done, rec.bytes + width, length);
    done += length;
  }
  if (reader.failed) return nullptr;
  // The early exits from the loop end up here, so a partly filled buffer is not handed out as the
  // section's contents.
  if (done != section->size) {
    TOV_ASSERT("tov/srec", false);
    tov_set_error(tov_error_bad_value);
    return nullptr;
  }
  return buffer;
}

// A short write counts as failure, so the callers only need to test one result.
bool write_line(tov *file, const std::string &text) {
  return tov_write_bytes(text.data(), static_cast<int64_t>(text.size()), file) ==
         static_cast<int64_t>(text.size());
}

// A symbol's value in the output: its value, where its output section is
// loaded, and where it lies in that section.
tov_vma output_value(const tov_symbol *sym) {
  const tov_section *s = sym->section;
  if (s == nullptr) return sym->value;
  if (s->output_section == nullptr) return sym->value + s->lma;
  return sym->value + s->output_section->lma + s->output_offset;
}

}  // namespace

bool srec_collect_chunk(tov *file, srec_chunk **head, srec_chunk **tail, srec_chunk **hint,
                        const tov_section *section, const void *bytes,
                        tov_file_ptr offset, tov_size_type count) {
  if (count == 0 || (section->flags & (SEC_ALLOC | SEC_LOAD)) != (SEC_ALLOC | SEC_LOAD))
    return true;
  // The bytes are copied, so the caller may reuse its buffer after the call.
  auto *chunk = static_cast<srec_chunk *>(tov_pool_alloc(file, sizeof(srec_chunk)));
  auto *copy = static_cast<uint8_t *>(tov_pool_alloc(file, count));
  if (chunk == nullptr || copy == nullptr) return false;
  std::memcpy(copy, bytes, count);
  chunk->data = copy;
  chunk->address = section->lma + static_cast<tov_vma>(offset);
  chunk->count = count;
  chunk->next = nullptr;
  // A chunk with the same address as the last one goes behind it, so equal addresses at the end of
  // the list keep the order of writing.
  if (*tail == nullptr) {
    *head = *tail = chunk;
  } else if (chunk->address >= (*tail)->address) {
    (*tail)->next = chunk;
    *tail = chunk;
  } else {
    // The list is sorted, so the first chunk not below this one lies after
    // any chunk that is below it: the walk may start behind the last one
    // inserted when that one is below.
    srec_chunk **link =
        *hint != nullptr && (*hint)->address < chunk->address ? &(*hint)->next : head;
    while ((*link)->address < chunk->address) link = &(*link)->next;
    // In this branch the last chunk lies above the new one, so the walk stops there at the latest.
    // That is why it needs no null test and the tail stays as it is.
    chunk->next = *link;
    *link = chunk;
  }
  *hint = chunk;
  return true;
}

const tov_target *srec_recognize(tov *file) { return recognize(file, false); }
const tov_target *symbolsrec_recognize(tov *file) { return recognize(file, true); }

// Zeroed memory makes both lists start empty. The record type starts at the narrowest and is only
// raised, by srec_record_contents and srec_write_object.
bool srec_init_object(tov *file) {
  auto *d = static_cast<srec_data *>(tov_pool_zalloc(file, sizeof(srec_data)));
  if (d == nullptr) return false;
  d->record_type = 1;
  file->private_data = d;
  return true;
}

bool srec_read_section_contents(tov *file, tov_section *section, void *buffer,
                                tov_file_ptr offset, tov_size_type count) {
  if (count == 0) return true;
  // The first test ensures that size - offset does not wrap for the second. With size 0x20, offset
  // 0x18 and count 0x10, only 8 bytes remain and the request is refused.
  if (offset > section->size || count > section->size - offset) {
    tov_set_error(tov_error_invalid_operation);
    return false;
  }
  // The whole section is decoded on the first request and kept, so later requests only copy. After
  // a failure the field stays null and the next request tries again.
  if (section->format_data == nullptr) {
    section->format_data = decode_section(file, section);
    if (section->format_data == nullptr) return false;
  }
  std::memcpy(buffer, static_cast<const uint8_t *>(section->format_data) + offset, count);
  return true;
}

int64_t srec_symtab_bound(tov *file) {
  // The extra entry is for the null pointer that srec_read_symbol_table puts behind the last
  // symbol.
  return (int64_t{file->symbol_count} + 1) * int64_t{sizeof(tov_symbol *)};
}

int32_t srec_read_symbol_table(tov *file, tov_symbol **symbols) {
  srec_data *d = data_of(file);
  uint32_t n = 0;
  if (d != nullptr) {
    // Counted from the list itself, so the table built below matches its length.
    for (srec_symbol *s = d->symbol_head; s != nullptr; s = s->next) ++n;
    if (n > 0 && d->symbols == nullptr) {
      auto *table = static_cast<tov_symbol *>(tov_pool_alloc_array(file, n, sizeof(tov_symbol)));
      if (table == nullptr) return -1;
      uint32_t i = 0;
      // The names are not copied again: the table points at the pool strings made by add_symbol.
      // The file gives plain addresses, so the symbols go into the absolute section.
      for (srec_symbol *s = d->symbol_head; s != nullptr; s = s->next, ++i)
        table[i] = tov_symbol{.owner = file, .name = s->name, .value = s->value,
                              .flags = TOVSYM_GLOBAL, .section = &tov_abs_section,
                              .user_data = nullptr};
      d->symbols = table;
    }
  }
  // The pointers lead into the one table kept in the private data, so repeated calls hand out the
  // same symbols. The caller's array needs n + 1 entries.
  for (uint32_t i = 0; i < n; ++i) symbols[i] = &d->symbols[i];
  symbols[n] = nullptr;
  return static_cast<int32_t>(n);
}

void srec_print_symbol(tov *file, FILE *stream, tov_symbol *symbol, int how) {
  if (how == tov_print_symbol_name) {
    std::fprintf(stream, "%s", symbol->name);
    return;
  }
  tov_print_symbol_flags(file, stream, symbol);
  std::fprintf(stream, " %-5s %s", symbol->section ? symbol->section->name : "",
               symbol->name);
}

bool srec_record_contents(tov *file, tov_section *section, const void *bytes,
                          tov_file_ptr offset, tov_size_type count) {
  if (file->private_data == nullptr && !srec_init_object(file)) return false;
  srec_data *d = data_of(file);
  // The same test as in srec_collect_chunk, so bytes that are not collected do not widen the
  // records. It also keeps count - 1 from being computed for an empty write.
  if (count != 0 && (section->flags & (SEC_ALLOC | SEC_LOAD)) == (SEC_ALLOC | SEC_LOAD)) {
    // The record type follows the highest address used and never goes down.
    uint64_t top = uint64_t{section->lma} + offset + count - 1;
    // Sixteen bytes at 0xFFF8 end at 0x10007, which needs S2 although the start would fit S1.
    // Testing for 3 here keeps a later low section from lowering the type to 2.
    if (top > 0xFFFFFF || d->record_type == 3)
      d->record_type = 3;
    else if (top > 0xFFFF)
      d->record_type = 2;
  }
  // Only collects; the records are written by srec_write_object, when the final record type is
  // known.
  return srec_collect_chunk(file, &d->chunk_head, &d->chunk_tail, &d->chunk_hint, section, bytes,
                            offset, count);
}

bool srec_write_record(tov *file, int type, tov_vma address, const uint8_t *start,
                       const uint8_t *end) {
  static const char digits[] = "0123456789ABCDEF";
  // Room for 'S' and the type, the two count digits, 255 bytes as digit pairs and the line end: 2
  // + 2 + 510 + 2 = 516.
  char line[2 * 255 + 6];
  char *p = line;
  unsigned width = type == 0 ? 2 : address_width('0' + type);
  size_t data = static_cast<size_t>(end - start);
  // A header for the eight characters of "out.srec" has the count 2 + 8 + 1 = 11, written as 0B.
  unsigned count = width + static_cast<unsigned>(data) + 1;
  if (count > 255) {
    tov_set_error(tov_error_bad_value);
    return false;
  }
  unsigned sum = 0;
  auto put = [&](unsigned byte) {
    *p++ = digits[(byte >> 4) & 0xf];
    *p++ = digits[byte & 0xf];
    // Each byte put so far enters the sum, the count included. The checksum is computed before its
    // own call adds to it.
    sum += byte;
  };
  *p++ = 'S';
  *p++ = static_cast<char>('0' + type);
  put(count);
  // Writes the most significant byte first: for 0x8000 in two bytes, i is 1 for 80 and then 0 for
  // 00.
  for (unsigned i = width; i-- > 0;) put((address >> (8 * i)) & 0xff);
  for (const uint8_t *b = start; b != end; ++b) put(*b);
  put(255 - (sum & 0xff));
  *p++ = '\r';
  *p++ = '\n';
  int64_t length = p - line;
  return tov_write_bytes(line, length, file) == length;
}

bool srec_write_object(tov *file, bool with_symbols) {
  // An output for which no section contents were recorded may have no private data yet.
  if (file->private_data == nullptr && !srec_init_object(file)) return false;
  srec_data *d = data_of(file);
  const char *filename = file->filename ? file->filename : "";

  if (with_symbols && file->symbol_count > 0) {
    if (!write_line(file, std::string("$$ ") + filename + "\r\n")) return false;
    for (uint32_t i = 0; i < file->symbol_count && file->symbols != nullptr; ++i) {
      tov_symbol *sym = file->symbols[i];
      // Local labels and debugging symbols are left out of the block.
      if (sym == nullptr || tov_is_local_label(file, sym) ||
          (sym->flags & TOVSYM_DEBUGGING) != 0)
        continue;
      char value[16];
      std::snprintf(value, sizeof value, "%" PRIx32, output_value(sym));
      // The form read_symbol_line reads back: the leading blank selects that function, and '$'
      // introduces the hex value.
      if (!write_line(file, std::string("  ") + sym->name + " $" + value + "\r\n"))
        return false;
    }
    if (!write_line(file, "$$ \r\n")) return false;
  }

  size_t name_length = std::strlen(filename);
  if (name_length > kHeaderNameLength) name_length = kHeaderNameLength;
  const auto *name = reinterpret_cast<const uint8_t *>(filename);
  if (!srec_write_record(file, 0, 0, name, name + name_length)) return false;

  // The termination record carries the start address in the address width
  // of the data records: a start address above every address used widens
  // all the records, or it would be cut short.
  if (file->start_address > 0xFFFFFF)
    d->record_type = 3;
  else if (file->start_address > 0xFFFF && d->record_type < 2)
    d->record_type = 2;

  uint32_t octets = tov_octets_per_byte_of(file);
  // Zero would make the division in the loop below fail.
  if (octets == 0) octets = 1;
  for (srec_chunk *c = d->chunk_head; c != nullptr; c = c->next) {
    // A chunk of 40 octets becomes records of 16, 16 and 8. Each chunk starts a record of its own,
    // even when it directly follows the one before.
    for (tov_size_type done = 0; done < c->count;) {
      tov_size_type n = c->count - done;
      if (n > kMaxDataPerRecord) n = kMaxDataPerRecord;
      // Addresses count target bytes while `done` counts octets: with two octets per byte, the
      // second full record lies 8 addresses further on, not 16.
      if (!srec_write_record(file, static_cast<int>(d->record_type),
                             c->address + done / octets, c->data + done,
                             c->data + done + n))
        return false;
      done += n;
    }
  }
  // S1 is ended by S9, S2 by S8 and S3 by S7. The two null pointers stand for an empty data range.
  return srec_write_record(file, 10 - static_cast<int>(d->record_type),
                           file->start_address, nullptr, nullptr);
}

bool srec_write_file(tov *file) { return srec_write_object(file, false); }
bool symbolsrec_write_file(tov *file) { return srec_write_object(file, true); }

namespace {

// The two vectors differ only in name, recognizer and final writer. Section writes go to
// srec_record_contents, which just stores them; the writer set for finish_write produces the
// output.
constexpr tov_target srec_vector(const char *name,
                                 const tov_target *(*recognizer)(tov *),
                                 bool (*writer)(tov *)) {
  tov_target t = tov_simple_target(name, tov_target_srec_flavour, 0x1bf, 0x177, 0);
  t.recognize_format[tov_format_object] = recognizer;
  t.init_format[tov_format_object] = srec_init_object;
  t.finish_write[tov_format_object] = writer;
  t.read_section_contents = srec_read_section_contents;
  t.symtab_size_bound = srec_symtab_bound;
  t.read_symbol_table = srec_read_symbol_table;
  t.print_symbol = srec_print_symbol;
  t.write_section_contents = srec_record_contents;
  return tov_with_generic_link(t);
}

}  // namespace

// constinit makes the compiler build the vector, so it is usable before any dynamic initialization
// runs.
constinit const tov_target tov_srec_vec =
    srec_vector("srec", srec_recognize, srec_write_file);
constinit const tov_target tov_symbolsrec_vec =
    srec_vector("symbolsrec", symbolsrec_recognize, symbolsrec_write_file);
