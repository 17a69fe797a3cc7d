// Small services of the object-file library: the byte-order loads and
// stores that fill the first eighteen slots of every target vector, loads
// and stores of whole-byte fields of any width, the library's heap
// allocation (which records "Memory exhausted" instead of ending the
// program), LEB128 decoding for the debugging readers, a ceiling log2, the
// byte-order check used when merging an input's format data, and writing
// one big-endian word to a file.
#pragma once

#include <cstddef>
#include <bit>
#include <cstdint>
#include <cstring>

#include "tov/tov.h"

// The loads and stores are defined here so that every reader of a field
// compiles to one load or store (a byte swap for the other order); the
// target vectors take their addresses like any other function's.
namespace tov_byte_order {

inline uint16_t swapped(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
inline uint32_t swapped(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}
inline uint64_t swapped(uint64_t v) {
  return (uint64_t{swapped(static_cast<uint32_t>(v))} << 32) |
         swapped(static_cast<uint32_t>(v >> 32));
}

template <typename T>
inline T load(const void *p, bool big) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return big == (std::endian::native == std::endian::big) ? v : swapped(v);
}

template <typename T>
inline void store(T v, void *p, bool big) {
  if (big != (std::endian::native == std::endian::big)) v = swapped(v);
  std::memcpy(p, &v, sizeof v);
}

}  // namespace tov_byte_order

inline uint32_t tov_read_be16(const void *p) { return tov_byte_order::load<uint16_t>(p, true); }
inline uint32_t tov_read_le16(const void *p) { return tov_byte_order::load<uint16_t>(p, false); }
inline int32_t tov_read_be16_signed(const void *p) {
  return static_cast<int16_t>(tov_byte_order::load<uint16_t>(p, true));
}
inline int32_t tov_read_le16_signed(const void *p) {
  return static_cast<int16_t>(tov_byte_order::load<uint16_t>(p, false));
}
inline void tov_write_be16(uint32_t v, void *p) {
  tov_byte_order::store(static_cast<uint16_t>(v), p, true);
}
inline void tov_write_le16(uint32_t v, void *p) {
  tov_byte_order::store(static_cast<uint16_t>(v), p, false);
}
inline uint32_t tov_read_be32(const void *p) { return tov_byte_order::load<uint32_t>(p, true); }
inline uint32_t tov_read_le32(const void *p) { return tov_byte_order::load<uint32_t>(p, false); }
inline int32_t tov_read_be32_signed(const void *p) {
  return static_cast<int32_t>(tov_byte_order::load<uint32_t>(p, true));
}
inline int32_t tov_read_le32_signed(const void *p) {
  return static_cast<int32_t>(tov_byte_order::load<uint32_t>(p, false));
}
inline void tov_write_be32(uint32_t v, void *p) { tov_byte_order::store(v, p, true); }
inline void tov_write_le32(uint32_t v, void *p) { tov_byte_order::store(v, p, false); }
inline uint64_t tov_read_be64(const void *p) { return tov_byte_order::load<uint64_t>(p, true); }
inline uint64_t tov_read_le64(const void *p) { return tov_byte_order::load<uint64_t>(p, false); }
inline int64_t tov_read_be64_signed(const void *p) {
  return static_cast<int64_t>(tov_byte_order::load<uint64_t>(p, true));
}
inline int64_t tov_read_le64_signed(const void *p) {
  return static_cast<int64_t>(tov_byte_order::load<uint64_t>(p, false));
}
inline void tov_write_be64(uint64_t v, void *p) { tov_byte_order::store(v, p, true); }
inline void tov_write_le64(uint64_t v, void *p) { tov_byte_order::store(v, p, false); }

// Whole-byte fields; a bit count that is not a multiple of 8 is an
// internal error.
void tov_put_bits(uint64_t value, void *buffer, int bits, bool big_endian);
uint64_t tov_get_bits(const void *buffer, int bits, bool big_endian);

// Heap allocation; null with code 6 on failure (free() the result).
void *tov_heap_alloc(size_t size);
void *tov_heap_alloc_array(size_t count, size_t size);
void *tov_heap_realloc(void *block, size_t size);
void *tov_heap_realloc_array(void *block, size_t count, size_t size);
void *tov_heap_realloc_or_free(void *block, size_t size);
void *tov_heap_zalloc(size_t size);
void *tov_heap_zalloc_array(size_t count, size_t size);

// LEB128 (the file is unused).  These read until the last byte of the
// number; readers of file data use the bounded forms in tov/bytes.h.
uint32_t _tov_read_uleb128(tov *file, const uint8_t *bytes, uint32_t *length);
int32_t _tov_read_sleb128(tov *file, const uint8_t *bytes, uint32_t *length);

unsigned tov_ceil_log2(uint64_t n);
bool _tov_check_same_endian(tov *input, tov *output);
bool tov_write_be32_to_file(tov *file, uint32_t value);
void _tov_warn_deprecated(const char *what, const char *file, int line,
                          const char *function);
