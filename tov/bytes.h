// The one bounded view through which every reader of untrusted bytes goes.
//
// `tov_bytes` is a span over bytes read from a file (a header, a section's
// contents, an archive map).  Every load names its offset and fails instead
// of reading past the end; offset arithmetic is overflow-checked.  Readers
// never do raw pointer arithmetic on file data: they take a view, ask for
// fields, and turn a failed read into the library's error code with a
// message that names what was wrong and where.
//
//   tov_bytes v(contents, size);
//   uint32_t crc;
//   if (!v.u32(crc_offset, little, &crc)) ... refuse: "CRC past the end"
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// a + b, or false when it overflows.
inline bool tov_add_overflows(uint64_t a, uint64_t b, uint64_t *sum) {
  return __builtin_add_overflow(a, b, sum);
}

// offset + size <= length, without overflow.
inline bool tov_range_fits(uint64_t offset, uint64_t size, uint64_t length) {
  return offset <= length && size <= length - offset;
}

struct tov_leb128 {
  uint64_t value;
  size_t length;  // bytes consumed; 0 when the number runs past the end
};

// LEB128 over at most `limit` bytes.  Bits above bit 63 are dropped (the
// library's callers keep the low 32).  A number whose last byte lies beyond
// the limit gives length 0.  A signed number is sign-extended from the last
// bit placed when fewer than 64 bits were placed (so the low 32 bits are
// what a 32-bit reader expects).
inline tov_leb128 tov_decode_leb128(const uint8_t *p, size_t limit, bool is_signed) {
  uint64_t v = 0;
  unsigned shift = 0;
  for (size_t i = 0; i < limit; ++i) {
    uint8_t b = p[i];
    if (shift < 64) v |= uint64_t(b & 0x7f) << shift;
    shift += 7;
    if ((b & 0x80) == 0) {
      if (is_signed && shift < 64 && (b & 0x40)) v |= ~uint64_t{0} << shift;
      return {v, i + 1};
    }
  }
  return {v, 0};
}
inline tov_leb128 tov_decode_uleb128(const uint8_t *p, size_t limit) {
  return tov_decode_leb128(p, limit, false);
}
inline tov_leb128 tov_decode_sleb128(const uint8_t *p, size_t limit) {
  return tov_decode_leb128(p, limit, true);
}

class tov_bytes {
 public:
  tov_bytes() = default;
  tov_bytes(const void *data, size_t size)
      : data_(static_cast<const uint8_t *>(data)), size_(data ? size : 0) {}

  size_t size() const { return size_; }
  const uint8_t *data() const { return data_; }
  bool empty() const { return size_ == 0; }

  bool has(uint64_t offset, uint64_t count) const {
    return tov_range_fits(offset, count, size_);
  }

  // A sub-view, or an empty view with false when the range does not fit.
  bool sub(uint64_t offset, uint64_t count, tov_bytes *out) const {
    if (!has(offset, count)) {
      *out = tov_bytes();
      return false;
    }
    *out = tov_bytes(data_ + offset, static_cast<size_t>(count));
    return true;
  }

  bool u8(uint64_t offset, uint8_t *out) const {
    if (!has(offset, 1)) return false;
    *out = data_[offset];
    return true;
  }
  bool u16(uint64_t offset, bool big_endian, uint16_t *out) const {
    uint64_t v;
    if (!load(offset, 2, big_endian, &v)) return false;
    *out = static_cast<uint16_t>(v);
    return true;
  }
  bool u32(uint64_t offset, bool big_endian, uint32_t *out) const {
    uint64_t v;
    if (!load(offset, 4, big_endian, &v)) return false;
    *out = static_cast<uint32_t>(v);
    return true;
  }
  bool u64(uint64_t offset, bool big_endian, uint64_t *out) const {
    return load(offset, 8, big_endian, out);
  }

  bool copy(uint64_t offset, void *out, uint64_t count) const {
    if (!has(offset, count)) return false;
    if (count) std::memcpy(out, data_ + offset, static_cast<size_t>(count));
    return true;
  }

  // The NUL-terminated string at offset, which must end inside the view.
  bool cstring(uint64_t offset, std::string_view *out) const {
    if (offset >= size_) return false;
    const void *nul = std::memchr(data_ + offset, 0, size_ - offset);
    if (nul == nullptr) return false;
    *out = std::string_view(reinterpret_cast<const char *>(data_ + offset),
                            static_cast<const uint8_t *>(nul) - (data_ + offset));
    return true;
  }

  bool starts_with(std::string_view prefix) const {
    return prefix.size() <= size_ &&
           std::memcmp(data_, prefix.data(), prefix.size()) == 0;
  }

  bool uleb128(uint64_t offset, uint64_t *value, size_t *length) const {
    if (offset >= size_) return false;
    tov_leb128 r = tov_decode_uleb128(data_ + offset, size_ - offset);
    if (r.length == 0) return false;
    *value = r.value;
    *length = r.length;
    return true;
  }
  bool sleb128(uint64_t offset, int64_t *value, size_t *length) const {
    if (offset >= size_) return false;
    tov_leb128 r = tov_decode_sleb128(data_ + offset, size_ - offset);
    if (r.length == 0) return false;
    *value = static_cast<int64_t>(r.value);
    *length = r.length;
    return true;
  }

 private:
  bool load(uint64_t offset, int n, bool big, uint64_t *out) const {
    if (!has(offset, n)) return false;
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | data_[offset + (big ? i : n - 1 - i)];
    *out = v;
    return true;
  }

  const uint8_t *data_ = nullptr;
  size_t size_ = 0;
};
