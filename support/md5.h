// MD5 message digest (RFC 1321), computed incrementally: begin, feed any
// number of pieces, end.  The target emulation hashes the output with it
// for the "md5" build-id style; the buffer and stream helpers complete the
// interface for other callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct md5_state {
  uint32_t A, B, C, D;       // chaining words
  uint32_t total[2];         // bytes compressed so far: low word, high word
  uint32_t buflen;           // bytes waiting in buffer
  unsigned char buffer[128];
};

constexpr size_t md5_digest_size = 16;

void md5_begin(md5_state *state);
void md5_feed(const void *bytes, size_t len, md5_state *state);
// LEN must be a multiple of 64; adds LEN to the byte count.
void md5_compress_blocks(const void *bytes, size_t len, md5_state *state);
// Pads, compresses the rest and writes the 16-byte digest; returns OUT.
void *md5_end(md5_state *state, void *out);
// Writes the chaining words as they stand, without padding; returns OUT.
void *md5_read(const md5_state *state, void *out);
void *md5_digest_of_buffer(const void *bytes, size_t len, void *out);
// Reads STREAM to its end in blocks of 4096 bytes; 0 on success, 1 on a
// read error (errno tells why).
int md5_digest_of_stream(FILE *stream, void *out);
