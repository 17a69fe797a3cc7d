// Shared checks of the MD5 and SHA-1 tests: one digest's operations in a
// table, a repeatable message, feeding in pieces of given sizes from
// unaligned addresses, the padding-boundary table and the stream helper.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

template <typename State>
struct digest_ops {
  size_t size;
  void (*begin)(State *);
  void (*feed)(const void *, size_t, State *);
  void *(*end)(State *, void *);
  void *(*of_buffer)(const void *, size_t, void *);
  int (*of_stream)(FILE *, void *);
};

inline std::string to_hex(const unsigned char *d, size_t n) {
  std::string s;
  char two[3];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(two, sizeof two, "%02x", d[i]);
    s += two;
  }
  return s;
}

// Bytes (i * 7 + 3) mod 256, the message whose digests the tables hold.
inline std::vector<unsigned char> pattern_message(size_t n) {
  std::vector<unsigned char> m(n);
  for (size_t i = 0; i < n; i++) m[i] = (unsigned char)(i * 7 + 3);
  return m;
}

template <typename State>
std::string digest_whole(const digest_ops<State> &ops, const void *p, size_t n) {
  unsigned char out[32];
  ops.of_buffer(p, n, out);
  return to_hex(out, ops.size);
}

// Feeds MSG in pieces cycling through SIZES, each piece copied first to an
// address OFFSET bytes past an aligned one, and returns the hex digest.
template <typename State>
std::string digest_in_pieces(const digest_ops<State> &ops, const std::vector<unsigned char> &msg,
                             const std::vector<size_t> &sizes, size_t offset) {
  State st;
  ops.begin(&st);
  std::vector<unsigned char> scratch(msg.size() + 8);
  size_t at = 0, k = 0;
  while (at < msg.size()) {
    size_t n = sizes[k++ % sizes.size()];
    if (n > msg.size() - at) n = msg.size() - at;
    std::copy(msg.begin() + at, msg.begin() + at + n, scratch.begin() + offset);
    ops.feed(scratch.data() + offset, n, &st);
    at += n;
  }
  unsigned char out[32];
  ops.end(&st, out);
  return to_hex(out, ops.size);
}

struct text_case {
  const char *msg, *hex;
};

// Published vectors, whole and one byte at a time from an odd address.
template <typename State>
void check_text_cases(const digest_ops<State> &ops, const std::vector<text_case> &cases) {
  for (const auto &c : cases) {
    std::vector<unsigned char> m(c.msg, c.msg + std::char_traits<char>::length(c.msg));
    EXPECT_EQ(digest_whole(ops, m.data(), m.size()), c.hex) << '"' << c.msg << '"';
    EXPECT_EQ(digest_in_pieces(ops, m, {1}, 1), c.hex) << '"' << c.msg << '"';
  }
}

template <typename State>
void check_million_a(const digest_ops<State> &ops, const char *hex) {
  std::vector<unsigned char> m(1000000, 'a');
  EXPECT_EQ(digest_whole(ops, m.data(), m.size()), hex);
  EXPECT_EQ(digest_in_pieces(ops, m, {1, 63, 64, 65, 127, 4096}, 3), hex);
}

struct boundary_case {
  size_t len;
  const char *hex;
  uint32_t compressed;  // bytes compressed in all, padding included
};

// 55 bytes pad into one final block, 56 and 64 into two: the byte count
// after the end says how many blocks were compressed.  Every length is
// also fed in pieces around the block size from each alignment.
template <typename State>
void check_boundaries(const digest_ops<State> &ops, const std::vector<boundary_case> &cases) {
  static const std::vector<size_t> piece_sets[] = {{1}, {63}, {64}, {65}, {3, 61, 64, 1}, {200}};
  for (const auto &c : cases) {
    std::vector<unsigned char> m = pattern_message(c.len);
    State st;
    ops.begin(&st);
    ops.feed(m.data(), m.size(), &st);
    unsigned char out[32];
    ops.end(&st, out);
    EXPECT_EQ(to_hex(out, ops.size), c.hex) << c.len;
    EXPECT_EQ(st.total[0], c.compressed) << c.len;
    for (const auto &sizes : piece_sets)
      for (size_t offset : {0, 1, 2, 3})
        EXPECT_EQ(digest_in_pieces(ops, m, sizes, offset), c.hex)
            << c.len << " first piece " << sizes[0] << " offset " << offset;
  }
}

template <typename State>
void check_stream(const digest_ops<State> &ops) {
  std::vector<unsigned char> m = pattern_message(10000);
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fwrite(m.data(), 1, m.size(), f);
  std::rewind(f);
  unsigned char out[32];
  EXPECT_EQ(ops.of_stream(f, out), 0);
  std::fclose(f);
  EXPECT_EQ(to_hex(out, ops.size), digest_whole(ops, m.data(), m.size()));
}

// The byte count is two 32-bit words; a block past 4 GiB carries.
template <typename State>
void check_count_carry(void (*begin)(State *), void (*compress)(const void *, size_t, State *)) {
  State st;
  begin(&st);
  st.total[0] = 0xffffffc0u;
  std::vector<unsigned char> blocks(128);
  compress(blocks.data(), blocks.size(), &st);
  EXPECT_EQ(st.total[0], 0x40u);
  EXPECT_EQ(st.total[1], 1u);
}
