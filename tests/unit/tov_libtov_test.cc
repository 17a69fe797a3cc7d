// Byte order, bit fields, heap allocation, LEB128, the bounded byte view
// and the small utilities.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "tov/bytes.h"
#include "tov/libtov.h"

namespace {

// Feeds the low-level helpers small fixed inputs and compares the results with values worked out
// by hand. The integer loads and stores are checked twice: against literals, and then against
// tov_put_bits and tov_get_bits, which act as the reference for both byte orders. The allocation
// test resets the library's last-error value before it provokes an error, so an older one cannot
// pass for it.
TEST(TovLibtov, ByteOrder) {
  const uint8_t fffe[] = {0xff, 0xfe};
  EXPECT_EQ(tov_read_be16_signed(fffe), -2);
  const uint8_t feff[] = {0xfe, 0xff};
  EXPECT_EQ(tov_read_le16(feff), 0xfffeu);
  uint8_t b[8];
  tov_write_le32(0x11223344, b);
  EXPECT_EQ(b[0], 0x44);
  // The buffer still holds 44 33 22 11 from the little-endian store, so a big-endian read sees the
  // value reversed.
  EXPECT_EQ(tov_read_be32(b), 0x44332211u);
  EXPECT_EQ(tov_read_le32_signed(b), 0x11223344);
  tov_write_be64(0x0102030405060708ull, b);
  EXPECT_EQ(tov_read_le64(b), 0x0807060504030201ull);
  EXPECT_EQ(tov_read_be64_signed(b), 0x0102030405060708ll);
}

// Every load and store against the byte-by-byte field access, for both
// orders and every width, at an odd address, through the pointers the
// target vectors hold.
TEST(TovLibtov, ByteOrderMatchesFieldAccess) {
  // One row per width, with each signature widened to 64 bits so that a single loop can drive
  // them. The 16- and 32-bit functions need lambdas because a function pointer must match its type
  // exactly; the 64-bit ones fit as they are.
  struct width {
    int bits;
    uint64_t (*read_be)(const void *), (*read_le)(const void *);
    int64_t (*read_be_signed)(const void *), (*read_le_signed)(const void *);
    void (*write_be)(uint64_t, void *), (*write_le)(uint64_t, void *);
  };
  const width widths[] = {
      {16, [](const void *p) -> uint64_t { return tov_read_be16(p); },
       [](const void *p) -> uint64_t { return tov_read_le16(p); },
       [](const void *p) -> int64_t { return tov_read_be16_signed(p); },
       [](const void *p) -> int64_t { return tov_read_le16_signed(p); },
       [](uint64_t v, void *p) { tov_write_be16(static_cast<uint32_t>(v), p); },
       [](uint64_t v, void *p) { tov_write_le16(static_cast<uint32_t>(v), p); }},
      {32, [](const void *p) -> uint64_t { return tov_read_be32(p); },
       [](const void *p) -> uint64_t { return tov_read_le32(p); },
       [](const void *p) -> int64_t { return tov_read_be32_signed(p); },
       [](const void *p) -> int64_t { return tov_read_le32_signed(p); },
       [](uint64_t v, void *p) { tov_write_be32(static_cast<uint32_t>(v), p); },
       [](uint64_t v, void *p) { tov_write_le32(static_cast<uint32_t>(v), p); }},
      {64, tov_read_be64, tov_read_le64, tov_read_be64_signed, tov_read_le64_signed,
       tov_write_be64, tov_write_le64},
  };
  const uint64_t values[] = {0, 1, 0x80, 0x7f81, 0x8001, 0xfffe, 0x80000000u, 0x7ffffffe,
                             0x0123456789abcdefull, 0xfedcba9876543210ull, ~0ull};
  for (const width &w : widths) {
    // Shifting a 64-bit one by 64 is undefined, so the full width gets its mask separately.
    const uint64_t mask = w.bits == 64 ? ~0ull : (1ull << w.bits) - 1;
    for (uint64_t v : values) {
      SCOPED_TRACE(testing::Message() << w.bits << " bits, value 0x" << std::hex << v);
      const uint64_t field = v & mask;
      // Flipping the sign bit and subtracting its weight extends the sign: for 16 bits 0xfffe
      // becomes 0x7ffe, and 32766 - 32768 is -2.
      const int64_t sign_extended =
          w.bits == 64 ? static_cast<int64_t>(field)
                       : static_cast<int64_t>(field ^ (1ull << (w.bits - 1))) -
                             static_cast<int64_t>(1ull << (w.bits - 1));
      uint8_t buffer[10] = {};
      // Starting one byte in leaves a spare byte on both sides of the widest field, so comparing
      // all ten bytes also catches a store that spills over.
      uint8_t *at = buffer + 1;
      for (bool big : {true, false}) {
        tov_put_bits(v, at, w.bits, big);
        EXPECT_EQ((big ? w.read_be : w.read_le)(at), field);
        EXPECT_EQ((big ? w.read_be_signed : w.read_le_signed)(at), sign_extended);
        uint8_t expected[10];
        std::memcpy(expected, buffer, sizeof buffer);
        // The field is spoiled first; otherwise a store that wrote too little would pass on the
        // bytes tov_put_bits left behind.
        std::memset(at, 0xaa, static_cast<size_t>(w.bits / 8));
        (big ? w.write_be : w.write_le)(v, at);
        EXPECT_EQ(std::memcmp(buffer, expected, sizeof buffer), 0);
        EXPECT_EQ(tov_get_bits(at, w.bits, big), field);
      }
    }
  }
}

TEST(TovLibtov, BitFields) {
  uint8_t b[3];
  // Just the low 24 bits, 0x667788, are stored; the higher bytes of the value are dropped.
  tov_put_bits(0x1122334455667788ull, b, 24, true);
  EXPECT_EQ(b[0], 0x66);
  EXPECT_EQ(b[2], 0x88);
  tov_put_bits(0x1122334455667788ull, b, 24, false);
  EXPECT_EQ(b[0], 0x88);
  EXPECT_EQ(b[2], 0x66);
  EXPECT_EQ(tov_get_bits(b, 24, false), 0x667788u);
}

TEST(TovLibtovDeath, TwelveBitsIsAnInternalError) {
  uint8_t b[2] = {};
  // The call runs in a child process, so its exit does not end the test run.
  EXPECT_EXIT(tov_get_bits(b, 12, true), testing::ExitedWithCode(1), "in tov_get_bits");
}

struct LebCase {
  std::vector<uint8_t> bytes;
  bool is_signed;
  int64_t value;
  uint32_t length;
};

TEST(TovLibtov, Leb128) {
  // The first row is 0x65 + (0x0e << 7) + (0x26 << 14) = 101 + 1792 + 622592. In the third, 0x7f
  // << 7 is 16256, and extending the sign from bit 13 gives -128. The padded zero must still count
  // all six bytes as consumed.
  const LebCase cases[] = {
      {{0xe5, 0x8e, 0x26}, false, 624485, 3},
      {{0x7f}, true, -1, 1},
      {{0x80, 0x7f}, true, -128, 2},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, false, 0, 6},
      {{0x02}, true, 2, 1},
  };
  for (const LebCase &c : cases) {
    uint32_t len = 0;
    if (c.is_signed)
      EXPECT_EQ(_tov_read_sleb128(nullptr, c.bytes.data(), &len), c.value);
    else
      EXPECT_EQ(_tov_read_uleb128(nullptr, c.bytes.data(), &len), uint32_t(c.value));
    EXPECT_EQ(len, c.length);
  }
}

TEST(TovLibtov, CeilLog2AndHeapArrays) {
  EXPECT_EQ(tov_ceil_log2(0), 0u);
  EXPECT_EQ(tov_ceil_log2(1), 0u);
  EXPECT_EQ(tov_ceil_log2(5), 3u);
  EXPECT_EQ(tov_ceil_log2(8), 3u);
  EXPECT_EQ(tov_ceil_log2(9), 4u);
  tov_set_error(tov_error_no_error);
  // The product is 2^32, one more than 32 bits can hold, so the request must fail instead of
  // wrapping to a tiny block.
  EXPECT_EQ(tov_heap_alloc_array(0x10000, 0x10000), nullptr);
  EXPECT_EQ(tov_last_error(), tov_error_no_memory);
  void *p = tov_heap_alloc_array(0x10000, 0);
  EXPECT_NE(p, nullptr);
  std::free(p);
  void *q = tov_heap_zalloc(16);
  EXPECT_EQ(tov_heap_realloc_or_free(q, 0), nullptr);
}

TEST(TovBytes, BoundedView) {
  const uint8_t data[] = {1, 2, 3, 4, 'a', 'b', 0, 0x81};
  tov_bytes v(data, sizeof data);
  uint32_t w;
  EXPECT_TRUE(v.u32(0, false, &w));
  EXPECT_EQ(w, 0x04030201u);
  // Offset 4 is the last at which four bytes fit into eight; offset 5 would need a ninth.
  EXPECT_TRUE(v.u32(4, true, &w));
  EXPECT_FALSE(v.u32(5, true, &w));
  EXPECT_FALSE(v.u32(~uint64_t{0} - 1, true, &w));  // offset + 4 wraps
  uint16_t h;
  EXPECT_TRUE(v.u16(6, true, &h));
  EXPECT_FALSE(v.u16(7, true, &h));
  std::string_view s;
  EXPECT_TRUE(v.cstring(4, &s));
  EXPECT_EQ(s, "ab");
  EXPECT_FALSE(v.cstring(7, &s));  // no NUL before the end
  tov_bytes sub;
  EXPECT_TRUE(v.sub(2, 6, &sub));
  EXPECT_FALSE(v.sub(2, 7, &sub));
  // The refused call has emptied the view that the successful call before it had filled.
  EXPECT_TRUE(sub.empty());
  uint64_t value;
  size_t len;
  EXPECT_FALSE(v.uleb128(7, &value, &len));  // 0x81 continues past the end
  EXPECT_TRUE(tov_range_fits(4, 4, 8));
  EXPECT_FALSE(tov_range_fits(5, 4, 8));
  // The sum wraps to 1, which a plain comparison with 8 would accept.
  EXPECT_FALSE(tov_range_fits(~uint64_t{0}, 2, 8));
}

}  // namespace
