// SHA-1 message digest (FIPS 180-1), computed incrementally: begin, feed
// any number of pieces, end.  The target emulation hashes the output with
// it for the "sha1" build-id style; the buffer and stream helpers complete
// the interface for other callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct sha1_state {
  uint32_t A, B, C, D, E;    // chaining words
  uint32_t total[2];         // bytes compressed so far: low word, high word
  uint32_t buflen;           // bytes waiting in buffer
  unsigned char buffer[128];
};

constexpr size_t sha1_digest_size = 20;

void sha1_begin(sha1_state *state);
void sha1_feed(const void *bytes, size_t len, sha1_state *state);
// LEN must be a multiple of 64; adds LEN to the byte count.
void sha1_compress_blocks(const void *bytes, size_t len, sha1_state *state);
// Pads, compresses the rest and writes the 20-byte digest; returns OUT.
void *sha1_end(sha1_state *state, void *out);
// Writes the chaining words big-endian, without padding; returns OUT.
void *sha1_read(const sha1_state *state, void *out);
void *sha1_digest_of_buffer(const void *bytes, size_t len, void *out);
// Reads STREAM to its end in blocks of 4096 bytes; 0 on success, 1 on a
// read error (errno tells why).
int sha1_digest_of_stream(FILE *stream, void *out);
