// MD5 (RFC 1321): the four rounds of sixteen steps over each 64-byte block,
// words read little-endian, digest written little-endian.
#include "support/md5.h"

#include "support/blockfeed.h"

namespace {

// Computes MD5 digests from a buffer, a stream or pieces fed one after another. The shared
// blockfeed helpers gather the input into 64-byte blocks and hand them to md5_compress_blocks,
// which counts the bytes and folds each block into the four chaining words. A state must go
// through md5_begin first, then any number of feeds, then md5_end; it needs md5_begin again before
// it can serve another message.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Assembling the word byte by byte works at any alignment and host byte order: 01 02 03 04 gives
// 0x04030201.
inline uint32_t load_le32(const unsigned char *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

inline void store_le32(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

// Per-step shift amounts, four per round.
constexpr int shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The sine table: floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// The sixteen words are used in a different order in each round: steps 16 and 17 take words 1 and
// 6, steps 32 and 33 words 5 and 8, steps 48 and 49 words 0 and 7.
void compress_one(const unsigned char *block, md5_state *s) {
  uint32_t x[16];
  for (int i = 0; i < 16; i++) x[i] = load_le32(block + 4 * i);
  uint32_t a = s->A, b = s->B, c = s->C, d = s->D;
  for (int i = 0; i < 64; i++) {
    uint32_t f;
    int k;
    switch (i / 16) {
      case 0: f = (b & c) | (~b & d); k = i; break;
      case 1: f = (d & b) | (~d & c); k = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; k = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); k = (7 * i) % 16; break;
    }
    // The old d is saved because it becomes a after the other three words have moved along.
    uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + sines[i] + x[k], shifts[i / 16][i % 4]);
    a = t;
  }
  // Adding to the earlier chaining words, instead of replacing them, ties the block to all those
  // before it.
  s->A += a;
  s->B += b;
  s->C += c;
  s->D += d;
}

}  // namespace

void md5_begin(md5_state *state) {
  state->A = 0x67452301;
  state->B = 0xefcdab89;
  state->C = 0x98badcfe;
  state->D = 0x10325476;
  state->total[0] = state->total[1] = 0;
  state->buflen = 0;
}

void md5_compress_blocks(const void *bytes, size_t len, md5_state *state) {
  const unsigned char *p = static_cast<const unsigned char *>(bytes);
  // The whole length is counted but only full blocks are compressed, hence the need for a multiple
  // of 64.
  blockfeed::add_to_count(state->total, len);
  for (size_t off = 0; off + blockfeed::block_size <= len; off += blockfeed::block_size)
    compress_one(p + off, state);
}

void md5_feed(const void *bytes, size_t len, md5_state *state) {
  blockfeed::feed(bytes, len, state, md5_compress_blocks);
}

void *md5_read(const md5_state *state, void *out) {
  unsigned char *o = static_cast<unsigned char *>(out);
  store_le32(o, state->A);
  store_le32(o + 4, state->B);
  store_le32(o + 8, state->C);
  store_le32(o + 12, state->D);
  return out;
}

void *md5_end(md5_state *state, void *out) {
  // The message length goes in as 64 bits, low word first: a 3-byte message has 24 bits, stored as
  // 18 and seven zero bytes.
  blockfeed::finish(state, md5_compress_blocks, [](unsigned char *p, uint64_t bits) {
    store_le32(p, (uint32_t)bits);
    store_le32(p + 4, (uint32_t)(bits >> 32));
  });
  return md5_read(state, out);
}

void *md5_digest_of_buffer(const void *bytes, size_t len, void *out) {
  md5_state state;
  md5_begin(&state);
  md5_feed(bytes, len, &state);
  return md5_end(&state, out);
}

int md5_digest_of_stream(FILE *stream, void *out) {
  md5_state state;
  md5_begin(&state);
  // On a read error out is left unwritten.
  if (!blockfeed::feed_stream(stream, &state, md5_feed)) return 1;
  md5_end(&state, out);
  return 0;
}
