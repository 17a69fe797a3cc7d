// SHA-1 (FIPS 180-1): eighty steps over each 64-byte block with the message
// schedule expanded in a sixteen-word ring; words and digest big-endian.
#include "support/sha1.h"

#include "support/blockfeed.h"

namespace {

// n must lie between 1 and 31, because n = 0 would shift a 32-bit value by 32, which is undefined;
// the calls here pass 1, 5 and 30.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t load_be32(const unsigned char *p) {
  // Each byte is widened to uint32_t before its shift, since a byte of 0x80 or more shifted left
  // by 24 as a plain int would reach the sign bit.
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

inline void store_be32(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)(v >> 24);
  p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8);
  p[3] = (unsigned char)v;
}

void compress_one(const unsigned char *block, sha1_state *s) {
  uint32_t w[16];
  for (int i = 0; i < 16; i++) w[i] = load_be32(block + 4 * i);
  uint32_t a = s->A, b = s->B, c = s->C, d = s->D, e = s->E;
  for (int t = 0; t < 80; t++) {
    if (t >= 16)
      w[t & 15] = rotl(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
    uint32_t f, k;
    if (t < 20) { f = (b & c) | (~b & d); k = 0x5a827999; }
    else if (t < 40) { f = b ^ c ^ d; k = 0x6ed9eba1; }
    else if (t < 60) { f = (b & c) | (b & d) | (c & d); k = 0x8f1bbcdc; }
    else { f = b ^ c ^ d; k = 0xca62c1d6; }
    // Computed before the registers move, because it needs the old a to e; sums wrap modulo 2^32.
    uint32_t temp = rotl(a, 5) + f + e + k + w[t & 15];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = temp;
  }
  s->A += a;
  s->B += b;
  s->C += c;
  s->D += d;
  s->E += e;
}

}  // namespace

void sha1_begin(sha1_state *state) {
  state->A = 0x67452301;
  state->B = 0xefcdab89;
  state->C = 0x98badcfe;
  state->D = 0x10325476;
  state->E = 0xc3d2e1f0;
  state->total[0] = state->total[1] = 0;
  state->buflen = 0;
}

void sha1_compress_blocks(const void *bytes, size_t len, sha1_state *state) {
  const unsigned char *p = static_cast<const unsigned char *>(bytes);
  // The whole len is counted, while the loop takes only full blocks, so a tail would be counted
  // but not hashed.
  blockfeed::add_to_count(state->total, len);
  for (size_t off = 0; off + blockfeed::block_size <= len; off += blockfeed::block_size)
    compress_one(p + off, state);
}

void sha1_feed(const void *bytes, size_t len, sha1_state *state) {
  blockfeed::feed(bytes, len, state, sha1_compress_blocks);
}

void *sha1_read(const sha1_state *state, void *out) {
  unsigned char *o = static_cast<unsigned char *>(out);
  const uint32_t words[5] = {state->A, state->B, state->C, state->D, state->E};
  for (int i = 0; i < 5; i++) store_be32(o + 4 * i, words[i]);
  return out;
}

void *sha1_end(sha1_state *state, void *out) {
  // The length field goes high word first: a 3-byte message has 24 bits, stored as seven zero
  // bytes and 0x18.
  blockfeed::finish(state, sha1_compress_blocks, [](unsigned char *p, uint64_t bits) {
    store_be32(p, (uint32_t)(bits >> 32));
    store_be32(p + 4, (uint32_t)bits);
  });
  return sha1_read(state, out);
}

void *sha1_digest_of_buffer(const void *bytes, size_t len, void *out) {
  sha1_state state;
  sha1_begin(&state);
  sha1_feed(bytes, len, &state);
  return sha1_end(&state, out);
}

int sha1_digest_of_stream(FILE *stream, void *out) {
  sha1_state state;
  sha1_begin(&state);
  // A read error returns before sha1_end, leaving out unwritten.
  if (!blockfeed::feed_stream(stream, &state, sha1_feed)) return 1;
  sha1_end(&state, out);
  return 0;
}
