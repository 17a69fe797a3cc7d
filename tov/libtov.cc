// Byte order, bit fields, heap allocation and small utilities (see
// tov/libtov.h).
#include "tov/libtov.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "tov/bytes.h"
#include "tov/targets.h"
#include "tov/tovio.h"

namespace {

// Bytes are taken from the most significant end, so each step shifts the earlier ones up. With n =
// 2, the bytes 12 34 give 0x1234 when big and 0x3412 when little. With n = 0 the loop does not run
// and the result is 0.
uint64_t load(const void *p, int n, bool big) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[big ? i : n - 1 - i];
  return v;
}

// Byte i of the value, counted from the least significant, goes to index i, or to n - 1 - i when
// big. Value bits above the n bytes are dropped.
void store(uint64_t v, void *p, int n, bool big) {
  uint8_t *b = static_cast<uint8_t *>(p);
  for (int i = 0; i < n; ++i) b[big ? n - 1 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void tov_put_bits(uint64_t value, void *buffer, int bits, bool big_endian) {
  // The limit of 64 keeps the byte count within what the uint64_t carrier holds; zero bits are
  // accepted and write nothing.
  if (bits % 8 != 0 || bits < 0 || bits > 64) TOV_ABORT("tov/libtov", "tov_put_bits");
  store(value, buffer, bits / 8, big_endian);
}

uint64_t tov_get_bits(const void *buffer, int bits, bool big_endian) {
  if (bits % 8 != 0 || bits < 0 || bits > 64) TOV_ABORT("tov/libtov", "tov_get_bits");
  return load(buffer, bits / 8, big_endian);
}

// ---------------------------------------------------------------------

namespace {

// The product of count and size, or false when it does not fit in 32 bits
// while either factor is large (the library's array limit).
bool array_bytes(size_t count, size_t size, size_t *bytes) {
  // Two factors below 0x10000 have a product of at most 0xFFFE0001, so the division is needed only
  // when one is larger. The zero test guards that division.
  if ((count >= 0x10000 || size >= 0x10000) && size != 0 &&
      count > UINT32_MAX / size)
    return false;
  *bytes = count * size;
  return true;
}

void *no_memory() {
  tov_set_error(tov_error_no_memory);
  return nullptr;
}

}  // namespace

void *tov_heap_alloc(size_t size) {
  // A zero size asks for one byte, because malloc(0) may return null, which callers would read as
  // a failure.
  void *p = std::malloc(size ? size : 1);
  if (p == nullptr) return no_memory();
  return p;
}

void *tov_heap_alloc_array(size_t count, size_t size) {
  size_t bytes;
  if (!array_bytes(count, size, &bytes)) return no_memory();
  return tov_heap_alloc(bytes);
}

// On failure the old block is neither freed nor changed, so the caller still owns it and must keep
// its old pointer until the result is tested.
void *tov_heap_realloc(void *block, size_t size) {
  void *p = std::realloc(block, size ? size : 1);
  if (p == nullptr) return no_memory();
  return p;
}

void *tov_heap_realloc_array(void *block, size_t count, size_t size) {
  size_t bytes;
  if (!array_bytes(count, size, &bytes)) return no_memory();
  return tov_heap_realloc(block, bytes);
}

// Unlike tov_heap_realloc, the old block is gone whenever null comes back. For size 0 that null is
// the normal result and no error is set.
void *tov_heap_realloc_or_free(void *block, size_t size) {
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  void *p = std::realloc(block, size);
  if (p == nullptr) {
    std::free(block);
    return no_memory();
  }
  return p;
}

void *tov_heap_zalloc(size_t size) {
  void *p = std::calloc(size ? size : 1, 1);
  if (p == nullptr) return no_memory();
  return p;
}

void *tov_heap_zalloc_array(size_t count, size_t size) {
  size_t bytes;
  if (!array_bytes(count, size, &bytes)) return no_memory();
  return tov_heap_zalloc(bytes);
}

// ---------------------------------------------------------------------

uint32_t _tov_read_uleb128(tov *, const uint8_t *bytes, uint32_t *length) {
  // SIZE_MAX means no limit on the bytes read, so the input must contain a final LEB128 byte. The
  // value is cut to 32 bits; the length still counts the bytes of the encoding.
  tov_leb128 r = tov_decode_uleb128(bytes, SIZE_MAX);
  if (length) *length = static_cast<uint32_t>(r.length);
  return static_cast<uint32_t>(r.value);
}

int32_t _tov_read_sleb128(tov *, const uint8_t *bytes, uint32_t *length) {
  tov_leb128 r = tov_decode_sleb128(bytes, SIZE_MAX);
  if (length) *length = static_cast<uint32_t>(r.length);
  return static_cast<int32_t>(r.value);
}

unsigned tov_ceil_log2(uint64_t n) {
  // Sizes 0 and 1 give 0, 5 gives 3, and anything above 2^63 gives 64. The loop tests k before
  // shifting, since a shift by 64 is undefined.
  unsigned k = 0;
  while (k < 64 && (uint64_t{1} << k) < n) ++k;
  return k;
}

bool _tov_check_same_endian(tov *input, tov *output) {
  tov_endian in = input->target->data_byte_order;
  tov_endian out = output->target->data_byte_order;
  if (in == out || in == TOV_ENDIAN_UNKNOWN || out == TOV_ENDIAN_UNKNOWN)
    return true;
  if (in == TOV_ENDIAN_LITTLE)
    _tov_error_handler("%B: compiled for a little endian system and target is big endian", input);
  else
    _tov_error_handler("%B: compiled for a big endian system and target is little endian", input);
  tov_set_error(tov_error_wrong_format);
  return false;
}

bool tov_write_be32_to_file(tov *file, uint32_t value) {
  uint8_t b[4];
  tov_write_be32(value, b);
  return tov_write_bytes(b, 4, file) == 4;
}

void _tov_warn_deprecated(const char *what, const char *file, int line,
                          const char *function) {
  // The set lives as long as the program and holds "file:line" keys, so a call site warns once
  // however often it runs.
  static std::set<std::string> warned;
  std::string place = std::string(file ? file : "") + ":" + std::to_string(line);
  if (!warned.insert(place).second) return;
  // Flushing stdout first keeps the warning in its place among output printed earlier.
  std::fflush(stdout);
  if (function != nullptr)
    std::fprintf(stderr, "Deprecated %s called at %s line %d in %s\n", what, file, line, function);
  else
    std::fprintf(stderr, "Deprecated %s called\n", what);
  std::fflush(stderr);
}
