// Extended Tektronix hex (see tov/tekhex.h).
#include "tov/tekhex.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "support/strings.h"
#include "tov/opncls.h"
#include "tov/simple.h"
#include "tov/tovio.h"

namespace {

// Turns '%' text records into a sparse memory image, sections and symbols, and turns these back
// into records. Recognition parses the whole file at once: data records fill chunks found by
// address through a hash index, symbol records fill sections and a symbol list, and later reads of
// contents and symbols are answered from that state, reached through file->private_data. For
// output, section contents are first stored in the same chunks; records are produced only when the
// object is finished, as data, section ranges, symbols and the termination record. Chunks, index
// and symbols come from the file's pool and are not freed one by one.
constexpr tov_vma kPageMask = kTekhexChunkSize - 1;
constexpr size_t kHeaderLength = 6;       // '%', length, type, checksum
constexpr size_t kMaxDataLength = 254;    // what the reader accepts
constexpr size_t kMaxRecordLength = 255;  // the length field's range
// Must divide kTekhexChunkSize, because the writer walks a chunk in whole blocks and looks at
// every byte of each.
constexpr size_t kBlock = 32;             // bytes per data record
constexpr size_t kMaxNameLength = 16;
// A complete record, ready to write: length 07 (two data characters plus 5), type 8, checksum 10,
// data "10". The checksum is 0+7+8+1+0 = 16, hex 10.
constexpr char kTermination[] = "%0781010\n";

constexpr char kDigits[] = "0123456789ABCDEF";

// Negative values are refused before the table lookup: they are end of input, or bytes above 0x7f
// where char is signed. Call hex_value only on characters that passed this test.
bool is_hex(int c) { return c >= 0 && hexdigit_value[c & 0xff] != kNotHexDigit; }
unsigned hex_value(int c) { return hexdigit_value[c & 0xff]; }

// Null until tekhex_init_object has run, so functions that can be called earlier either create the
// data or test for null.
tekhex_data *data_of(tov *file) { return static_cast<tekhex_data *>(file->private_data); }

// The mask works as a modulus only while size is a power of two, which grow_index ensures by
// starting at 64 and doubling.
uint32_t index_slot(tov_vma page, uint32_t size) {
  return ((page >> 13) * 2654435761u) & (size - 1);
}

// Linear probing from the hashed slot, wrapping at the end. A null slot proves the page absent,
// which holds because chunks are never taken out of the index. The loop ends because
// tekhex_chunk_for keeps at least half of the slots empty.
tekhex_chunk *find_chunk(tekhex_data *d, tov_vma page) {
  if (d->index_size == 0) return nullptr;
  for (uint32_t i = index_slot(page, d->index_size);; i = (i + 1) & (d->index_size - 1)) {
    tekhex_chunk *c = d->index[i];
    if (c == nullptr || c->address == page) return c;
  }
}

// Doubles the index (in the arena; the old array is simply left there).
bool grow_index(tov *file, tekhex_data *d) {
  // The new array is filled from the chunk list, not from the old index. The data is changed only
  // at the end, so a failed allocation leaves the old index usable.
  uint32_t size = d->index_size ? d->index_size * 2 : 64;
  auto **slots = static_cast<tekhex_chunk **>(tov_pool_zalloc_array(file, size, sizeof(tekhex_chunk *)));
  if (slots == nullptr) return false;
  for (tekhex_chunk *c = d->chunks; c != nullptr; c = c->next) {
    uint32_t i = index_slot(c->address, size);
    while (slots[i] != nullptr) i = (i + 1) & (size - 1);
    slots[i] = c;
  }
  d->index = slots;
  d->index_size = size;
  return true;
}

// The byte at an address as read back: the stored byte when it was
// written, else 0.
uint8_t byte_at(tekhex_data *d, tov_vma address) {
  tekhex_chunk *c = find_chunk(d, address & ~kPageMask);
  if (c == nullptr) return 0;
  uint32_t at = address & kPageMask;
  // The written flag decides, so a gap inside an existing chunk reads the same as an address with
  // no chunk.
  return c->written[at] ? c->data[at] : 0;
}

// The written mark tells a stored zero from a byte never stored; the writer uses it to choose
// which blocks to emit.
bool store_byte(tov *file, tov_vma address, uint8_t byte) {
  tekhex_chunk *c = tekhex_chunk_for(file, address);
  if (c == nullptr) return false;
  uint32_t at = address & kPageMask;
  c->data[at] = byte;
  c->written[at] = 1;
  return true;
}

// Names found by tekhex_read_name point into the record buffer, which has no terminator after them
// and is overwritten by the next record, so they are copied before being kept.
char *copy_to_pool(tov *file, const char *text, size_t length) {
  auto *copy = static_cast<char *>(tov_pool_alloc(file, length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// The data is a counted address followed by byte pairs: "31000AFF" stores 0A at 0x100 and FF at
// 0x101. Bytes stored before a bad digit stay in the chunks; undoing them is left to the caller.
bool take_data_record(tov *file, const char *p, const char *end) {
  tov_vma address;
  if (!tekhex_read_number(&p, end, &address)) return false;
  // Every pair of characters is a byte; a last odd character is ignored.
  for (; end - p >= 2; p += 2, ++address) {
    if (!is_hex(p[0]) || !is_hex(p[1])) return false;
    if (!store_byte(file, address, static_cast<uint8_t>(hex_value(p[0]) * 16 + hex_value(p[1]))))
      return false;
  }
  return true;
}

// The data is a section name followed by any number of items, each starting with a type digit: '1'
// gives the section's address range, the other accepted digits a symbol with name and address.
bool take_symbol_record(tov *file, const char *p, const char *end) {
  const char *name;
  size_t length;
  if (!tekhex_read_name(&p, end, &name, &length)) return false;
  char *section_name = copy_to_pool(file, name, length);
  if (section_name == nullptr) return false;
  tov_section *section = tov_section_for_name(file, section_name);
  if (section == nullptr) return false;
  // The standard sections are shared by every file: a file may place
  // symbols in them but not give them an extent.
  bool shared = tov_is_standard_section_name(section_name);
  tekhex_data *d = data_of(file);
  while (p < end) {
    char item = *p++;
    if (item == '1') {
      tov_vma start, stop;
      if (shared || !tekhex_read_number(&p, end, &start) || !tekhex_read_number(&p, end, &stop))
        return false;
      section->vma = section->lma = start;
      // The second number is the address just past the end: 0x100 and 0x120 give a size of 0x20.
      section->size = stop - start;
      section->flags = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS;
      continue;
    }
    // Leaves 0, 2, 3, 4, 6, 7 and 8 as symbol types; digits up to 4 are global, the higher ones
    // local.
    if (item < '0' || item > '8' || item == '5') return false;
    // The cast back from tov_symbol needs that member to stay at the start of tekhex_symbol.
    auto *sym = reinterpret_cast<tekhex_symbol *>(tekhex_new_symbol(file));
    if (sym == nullptr) return false;
    tov_vma value;
    if (!tekhex_read_name(&p, end, &name, &length) || !tekhex_read_number(&p, end, &value))
      return false;
    sym->symbol.name = copy_to_pool(file, name, length);
    if (sym->symbol.name == nullptr) return false;
    sym->symbol.section = section;
    sym->symbol.flags = item <= '4' ? TOVSYM_GLOBAL : TOVSYM_LOCAL;
    // Records hold absolute addresses, while symbols are kept relative to their section. The
    // section address used is the one known at this point, so a range item has to come before the
    // symbols that depend on it.
    sym->symbol.value = value - section->vma;
    // Prepending leaves the newest symbol first, which tekhex_read_symbol_table reverses. The
    // count must rise with the list, since tekhex_symtab_bound sizes the caller's table from it.
    sym->next = d->symbols;
    d->symbols = sym;
    ++file->symbol_count;
    file->flags |= TOV_HAS_SYMS;
  }
  return true;
}

// Appends two uppercase hex digits.
char *put_hex2(char *out, unsigned byte) {
  *out++ = kDigits[(byte >> 4) & 0xf];
  *out++ = kDigits[byte & 0xf];
  return out;
}

bool write_all(tov *file, const char *text, size_t length) {
  if (tov_write_bytes(text, static_cast<int64_t>(length), file) == static_cast<int64_t>(length))
    return true;
  // A short write is an ordinary failure of the output, reported with the
  // host's error.
  tov_set_error(tov_error_system_call);
  return false;
}

// One record of the given type with the given data characters.
bool out(tov *file, char type, const char *start, const char *end) {
  // The length counts everything after '%' except the newline: two length digits, the type, two
  // checksum digits and the data. It has to fit two hex digits, so the data may have at most 250
  // characters.
  size_t length = static_cast<size_t>(end - start) + 5;
  if (length > kMaxRecordLength) {
    tov_set_error(tov_error_bad_value);
    return false;
  }
  char header[kHeaderLength];
  header[0] = '%';
  put_hex2(header + 1, static_cast<unsigned>(length));
  header[3] = type;
  // The checksum covers the length digits, the type and the data, but neither '%' nor its own two
  // digits; only its low eight bits are written.
  unsigned sum = tekhex_sum_value[static_cast<uint8_t>(header[1])] +
                 tekhex_sum_value[static_cast<uint8_t>(header[2])] +
                 tekhex_sum_value[static_cast<uint8_t>(type)];
  for (const char *p = start; p != end; ++p) sum += tekhex_sum_value[static_cast<uint8_t>(*p)];
  put_hex2(header + 4, sum & 0xff);
  std::string rest(start, end);
  rest += '\n';
  return write_all(file, header, kHeaderLength) && write_all(file, rest.data(), rest.size());
}

// Type digit of a symbol record for a symbol's class letter; 0 for the
// classes that cannot be written (undefined and common symbols).
char type_digit(const tov_symbol *sym, char cls) {
  // Upper-case classes give the global digits 2 to 4 and lower-case ones the local digits 6 to 8,
  // matching the split at '4' in take_symbol_record.
  switch (cls) {
    case 'A': return '2';
    case 'B': case 'D': case 'O': return '4';
    case 'T': return '3';
    case 'a': return '6';
    case 'b': case 'd': case 'o': return '8';
    case 't': return '7';
    case 'U': case 'C': case 'w': case 'v': return 0;
    default: break;
  }
  // Other defined symbols (weak, read-only or small data, indirect and the
  // like) are written by their scope and the kind of their section.
  bool global = (sym->flags & (TOVSYM_GLOBAL | TOVSYM_WEAK | TOVSYM_GNU_UNIQUE)) != 0;
  const tov_section *s = sym->section;
  if (s != nullptr && tov_is_abs_section(s)) return global ? '2' : '6';
  if (s != nullptr && (s->flags & SEC_CODE) != 0) return global ? '3' : '7';
  return global ? '4' : '8';
}

// Characters not listed here keep the value 0 and so add nothing to a checksum. Upper and lower
// case letters have different values.
constexpr std::array<uint8_t, 256> make_sum_table() {
  std::array<uint8_t, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<uint8_t>(c - 'A' + 10);
  t['$'] = 36;
  t['%'] = 37;
  t['.'] = 38;
  t['_'] = 39;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<uint8_t>(c - 'a' + 40);
  return t;
}

constexpr std::array<uint8_t, 256> kSumTable = make_sum_table();

}  // namespace

// The macros spell out all 256 elements, 16 per R16, because a plain array cannot be initialised
// from a std::array.
const uint8_t tekhex_sum_value[256] = {
#define R(i) kSumTable[i], kSumTable[i + 1], kSumTable[i + 2], kSumTable[i + 3]
#define R16(i) R(i), R(i + 4), R(i + 8), R(i + 12)
    R16(0),   R16(16),  R16(32),  R16(48),  R16(64),  R16(80),  R16(96),  R16(112),
    R16(128), R16(144), R16(160), R16(176), R16(192), R16(208), R16(224), R16(240),
#undef R16
#undef R
};

// A number is a digit count followed by that many hex digits, with count 0 meaning 16: "3100" is
// 0x100. The cursor and the value change only on success.
bool tekhex_read_number(const char **cursor, const char *end, tov_vma *value) {
  const char *p = *cursor;
  if (p >= end || !is_hex(*p)) return false;
  size_t n = hex_value(*p++);
  if (n == 0) n = 16;
  if (static_cast<size_t>(end - p) < n) return false;
  tov_vma v = 0;
  for (size_t i = 0; i < n; ++i, ++p) {
    if (!is_hex(*p)) return false;
    v = v << 4 | hex_value(*p);
  }
  *value = v;
  *cursor = p;
  return true;
}

// Uses the same count digit as numbers. The returned name points into the record and is not
// terminated, so it must be used with its length.
bool tekhex_read_name(const char **cursor, const char *end, const char **name,
                      size_t *length) {
  const char *p = *cursor;
  if (p >= end || !is_hex(*p)) return false;
  size_t n = hex_value(*p++);
  if (n == 0) n = 16;
  if (static_cast<size_t>(end - p) < n) return false;
  *name = p;
  *length = n;
  *cursor = p + n;
  return true;
}

// Writes the fewest digits that hold the value, at least one and at most eight: 0 becomes "10" and
// 0x100 becomes "3100". No terminator is added; the result points past the last character.
char *tekhex_write_number(char *out, tov_vma value) {
  int digits = 1;
  while (digits < 8 && (value >> (4 * digits)) != 0) ++digits;
  *out++ = kDigits[digits];
  for (int i = digits; i-- > 0;) *out++ = kDigits[(value >> (4 * i)) & 0xf];
  return out;
}

// An empty or null name becomes "1$", since a count of 0 would mean 16 characters. Longer names
// are cut to their first 16 characters, so names differing only after that become equal in the
// file.
char *tekhex_write_name(char *out, const char *name) {
  size_t n = name ? std::strlen(name) : 0;
  if (n == 0) {
    *out++ = '1';
    *out++ = '$';
    return out;
  }
  if (n >= kMaxNameLength) n = kMaxNameLength;
  *out++ = kDigits[n & 0xf];  // 16 is written as 0
  std::memcpy(out, name, n);
  return out + n;
}

// Finds the chunk holding an address or creates a zeroed one; null means the pool is exhausted.
tekhex_chunk *tekhex_chunk_for(tov *file, tov_vma address) {
  tekhex_data *d = data_of(file);
  tov_vma page = address & ~kPageMask;
  if (tekhex_chunk *c = find_chunk(d, page)) return c;
  // Growing before the insertion keeps the index at most half full: 64 slots take 32 chunks, and
  // the 33rd (66 > 64) doubles it. The first chunk also comes through here, as the index starts
  // with size 0.
  if ((d->chunk_count + 1) * 2 > d->index_size && !grow_index(file, d)) return nullptr;
  auto *c = static_cast<tekhex_chunk *>(tov_pool_zalloc(file, sizeof(tekhex_chunk)));
  if (c == nullptr) return nullptr;
  c->address = page;
  c->next = d->chunks;
  d->chunks = c;
  ++d->chunk_count;
  // The slot is computed only now because growing changes index_size and with it every position.
  uint32_t i = index_slot(page, d->index_size);
  while (d->index[i] != nullptr) i = (i + 1) & (d->index_size - 1);
  d->index[i] = c;
  return c;
}

// The zeroed data is a valid empty image: no chunks, no symbols and an index of size 0, which
// find_chunk accepts.
bool tekhex_init_object(tov *file) {
  auto *d = static_cast<tekhex_data *>(tov_pool_zalloc(file, sizeof(tekhex_data)));
  if (d == nullptr) return false;
  file->private_data = d;
  return true;
}

bool tekhex_take_record(tov *file, int type, const char *data, size_t length) {
  const char *end = data + length;
  switch (type) {
    case '6': return take_data_record(file, data, end);
    case '3': return take_symbol_record(file, data, end);
    // Other types, the termination record among them, are skipped without error, so reading goes
    // on until no further '%' is found.
    default: return true;
  }
}

bool tekhex_read_records(tov *file) {
  tov_text_reader reader;
  if (!reader.start(file, 0)) return false;
  char data[kMaxDataLength + 1];
  for (;;) {
    int c;
    // Newlines and any other text between records are passed over.
    while ((c = reader.get()) >= 0 && c != '%') {
    }
    // A negative character means either the end of the input or a read error; only the first is
    // success.
    if (c < 0) return !reader.failed;
    uint8_t head[5];
    if (reader.get_bytes(head, 5) != 5) return false;
    // A record whose length is not two hex digits ends the records.
    if (!is_hex(head[0]) || !is_hex(head[1])) return true;
    // The 5 header characters after '%' are already read and are part of the length. A length
    // below 05 is refused; FF leaves 250 characters, which fit the buffer with its terminator.
    int length = static_cast<int>(hex_value(head[0]) * 16 + hex_value(head[1])) - 5;
    if (length < 0 || length > static_cast<int>(kMaxDataLength)) return false;
    size_t n = static_cast<size_t>(length);
    if (reader.get_bytes(reinterpret_cast<uint8_t *>(data), n) != n) return false;
    data[n] = '\0';
    if (!tekhex_take_record(file, head[2], data, n)) return false;
  }
}

const tov_target *tekhex_recognize(tov *file) {
  uint8_t magic[4];
  if (!tov_read_magic(file, magic, sizeof magic)) return nullptr;
  // A cheap test before the full parse: '%', two length digits and a type that is also a hex
  // digit.
  if (magic[0] != '%' || !is_hex(magic[1]) || !is_hex(magic[2]) || !is_hex(magic[3])) {
    tov_set_error(tov_error_wrong_format);
    return nullptr;
  }
  tov_recognition_guard guard;
  if (!guard.begin(file)) return nullptr;
  // Parsing may already have attached private data, sections and symbols when it fails, so the
  // guard has to restore the file before the next target is tried.
  if (!tekhex_init_object(file) || !tekhex_read_records(file)) {
    guard.restore(file);
    return nullptr;
  }
  guard.keep();
  return &tov_tekhex_vec;
}

bool tekhex_record_contents(tov *file, tov_section *section, const void *data,
                            tov_file_ptr offset, tov_size_type count) {
  if (file->private_data == nullptr && !tekhex_init_object(file)) return false;
  if (!file->output_begun) {
    // The chunks of every loaded section exist before the first byte is
    // stored, so the order of the data records follows the sections.
    for (tov_section *s = file->sections; s != nullptr; s = s->next) {
      if ((s->flags & SEC_LOAD) == 0) continue;
      // The end is computed in 64 bits: a section at 0xFFFFF000 of size 0x1000 ends at
      // 0x100000000, where 32 bits would wrap to 0 and the loop would create no chunk.
      uint64_t end = uint64_t{s->vma} + s->size;
      for (uint64_t page = s->vma & ~kPageMask; page < end; page += kTekhexChunkSize)
        if (tekhex_chunk_for(file, static_cast<tov_vma>(page)) == nullptr) return false;
    }
  }
  // A section that is neither allocated nor loaded (a NOLOAD output
  // section of a link) has no place in the memory image: nothing of it is
  // stored, as the other memory-image formats write nothing of it, instead
  // of failing the whole link.
  if ((section->flags & (SEC_ALLOC | SEC_LOAD)) == 0) return true;
  const auto *bytes = static_cast<const uint8_t *>(data);
  tov_vma address = section->vma + static_cast<tov_vma>(offset);
  for (tov_size_type i = 0; i < count; ++i)
    if (!store_byte(file, address + i, bytes[i])) return false;
  return true;
}

// Contents are looked up by address in the shared image, not kept per section, so sections that
// overlap see the same bytes. Addresses that no record filled read as 0.
bool tekhex_read_section_contents(tov *file, tov_section *section, void *buffer,
                                  tov_file_ptr offset, tov_size_type count) {
  if ((section->flags & (SEC_ALLOC | SEC_LOAD)) == 0) {
    tov_set_error(tov_error_invalid_operation);
    return false;
  }
  tekhex_data *d = data_of(file);
  auto *out = static_cast<uint8_t *>(buffer);
  tov_vma address = section->vma + static_cast<tov_vma>(offset);
  for (tov_size_type i = 0; i < count; ++i) out[i] = d ? byte_at(d, address + i) : 0;
  return true;
}

bool tekhex_write_object_contents(tov *file) {
  if (file->private_data == nullptr && !tekhex_init_object(file)) return false;
  tekhex_data *d = data_of(file);
  char line[kMaxRecordLength];

  // The list runs from the newest chunk to the oldest, because tekhex_chunk_for puts new chunks at
  // its head.
  for (tekhex_chunk *c = d->chunks; c != nullptr; c = c->next) {
    for (uint32_t at = 0; at < kTekhexChunkSize; at += kBlock) {
      bool any = false;
      for (uint32_t i = 0; i < kBlock && !any; ++i) any = c->written[at + i] != 0;
      // A block without a written byte gets no record; one written byte is enough to emit all 32,
      // the rest as 0. If only 0x105 was stored, the record starts at 0x100 with "3100" and 64
      // digits, giving length 68 + 5 = 73, hex 49.
      if (!any) continue;
      char *p = tekhex_write_number(line, c->address + at);
      for (uint32_t i = 0; i < kBlock; ++i) p = put_hex2(p, c->data[at + i]);
      if (!out(file, '6', line, p)) return false;
    }
  }

  // Every section gets a range record, even an empty one. These come before the symbol records, so
  // a reader knows each section's address when it makes symbol values relative.
  for (tov_section *s = file->sections; s != nullptr; s = s->next) {
    char *p = tekhex_write_name(line, s->name);
    *p++ = '1';
    p = tekhex_write_number(p, s->vma);
    p = tekhex_write_number(p, s->vma + s->size);
    if (!out(file, '3', line, p)) return false;
  }

  // Walks the symbol table set on the file, not the list built by reading; the count can be
  // nonzero while that table is null.
  for (uint32_t i = 0; i < file->symbol_count && file->symbols != nullptr; ++i) {
    tov_symbol *sym = file->symbols[i];
    if (sym == nullptr) continue;
    char cls = tov_symbol_class(sym);
    if (cls == '?') continue;
    char digit = type_digit(sym, cls);
    // One undefined or common symbol fails the whole write, after the data and section records
    // have already gone out.
    if (digit == 0) {
      tov_set_error(tov_error_wrong_format);
      return false;
    }
    const tov_section *s = sym->section;
    tov_vma address = sym->value;
    if (s != nullptr && s->owner != nullptr && s->owner != file && s->output_section != nullptr) {
      // A symbol a link left in an input section: it is written against
      // the output section that holds it, at its address there.
      address += s->output_offset;
      s = s->output_section;
    }
    // Turns the section-relative value into the absolute address the record needs. For a symbol
    // from a linked input section, value 0x10, output offset 0x40 and output section address
    // 0x1000 give 0x1050.
    if (s != nullptr) address += s->vma;
    char *p = tekhex_write_name(line, s ? s->name : nullptr);
    *p++ = digit;
    p = tekhex_write_name(p, sym->name);
    p = tekhex_write_number(p, address);
    if (!out(file, '3', line, p)) return false;
  }

  return write_all(file, kTermination, sizeof kTermination - 1);
}

// Size in bytes of the pointer table, with one extra entry for the terminating null.
int64_t tekhex_symtab_bound(tov *file) {
  return (int64_t{file->symbol_count} + 1) * int64_t{sizeof(tov_symbol *)};
}

// The caller provides room for one more pointer than there are symbols. The entries point at the
// file's own symbols, not at copies. A file without private data gives an empty, terminated table.
int32_t tekhex_read_symbol_table(tov *file, tov_symbol **symbols) {
  tekhex_data *d = data_of(file);
  uint32_t n = 0;
  for (tekhex_symbol *s = d ? d->symbols : nullptr; s != nullptr; s = s->next) ++n;
  // The list holds the newest first; the table is in reading order.
  uint32_t i = n;
  for (tekhex_symbol *s = d ? d->symbols : nullptr; s != nullptr; s = s->next)
    symbols[--i] = &s->symbol;
  symbols[n] = nullptr;
  return static_cast<int32_t>(n);
}

// The symbol is neither linked into the file's list nor counted; take_symbol_record does both once
// the name and value have been read.
tov_symbol *tekhex_new_symbol(tov *file) {
  auto *s = static_cast<tekhex_symbol *>(tov_pool_zalloc(file, sizeof(tekhex_symbol)));
  if (s == nullptr) return nullptr;
  s->symbol.owner = file;
  return &s->symbol;
}

void tekhex_print_symbol(tov *file, FILE *stream, tov_symbol *symbol, int how) {
  if (how == tov_print_symbol_name) {
    std::fprintf(stream, "%s", symbol->name);
  } else if (how == tov_print_symbol_all) {
    tov_print_symbol_flags(file, stream, symbol);
    std::fprintf(stream, " %-5s %s", symbol->section ? symbol->section->name : "",
                 symbol->name);
  }
}

namespace {

// Starts from the simple-format vector and replaces the slots this format handles itself; the
// generic link operations are applied last, to the finished vector.
constexpr tov_target tekhex_vector() {
  tov_target t = tov_simple_target("tekhex", tov_target_tekhex_flavour, 0x1bf, 0x177, 0);
  t.recognize_format[tov_format_object] = tekhex_recognize;
  t.init_format[tov_format_object] = tekhex_init_object;
  t.finish_write[tov_format_object] = tekhex_write_object_contents;
  t.init_new_section = _tov_generic_create_section_symbol;
  t.read_section_contents = tekhex_read_section_contents;
  t.symtab_size_bound = tekhex_symtab_bound;
  t.read_symbol_table = tekhex_read_symbol_table;
  t.new_empty_symbol = tekhex_new_symbol;
  t.print_symbol = tekhex_print_symbol;
  t.write_section_contents = tekhex_record_contents;
  return tov_with_generic_link(t);
}

}  // namespace

// With constinit the build fails if the vector stops being a constant expression, so code running
// during static initialisation can rely on it.
constinit const tov_target tov_tekhex_vec = tekhex_vector();
