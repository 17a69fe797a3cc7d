// Buffering shared by the MD5 and SHA-1 digests: both consume 64-byte
// blocks and keep a count of the bytes seen as two 32-bit words, so the
// bytes a caller feeds in pieces of any size are gathered here and handed
// to the digest's block function whole.  Only md5.cc and sha1.cc include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace blockfeed {

constexpr size_t block_size = 64;

// Adds LEN to the 64-bit byte count held as {low, high}, carrying into the
// high word so that messages beyond 4 GiB keep their exact length.
inline void add_to_count(uint32_t total[2], size_t len) {
  uint64_t wide = (uint64_t)total[0] | ((uint64_t)total[1] << 32);
  wide += (uint64_t)len;
  total[0] = (uint32_t)wide;
  total[1] = (uint32_t)(wide >> 32);
}

// STATE has `buflen` and a 128-byte `buffer`; COMPRESS(bytes, len, state)
// processes whole blocks and counts them.  Invariant between calls: fewer
// than 128 bytes wait in the buffer, and the count covers only the bytes
// already compressed.
template <typename State, typename Compress>
void feed(const void *bytes, size_t len, State *state, Compress compress) {
  const unsigned char *in = static_cast<const unsigned char *>(bytes);
  if (state->buflen != 0) {
    size_t room = sizeof state->buffer - state->buflen;
    size_t add = len < room ? len : room;
    std::memcpy(state->buffer + state->buflen, in, add);
    state->buflen += (uint32_t)add;
    if (state->buflen > block_size) {
      size_t whole = state->buflen & ~(block_size - 1);
      compress(state->buffer, whole, state);
      state->buflen -= (uint32_t)whole;
      std::memmove(state->buffer, state->buffer + whole, state->buflen);
    }
    in += add;
    len -= add;
  }
  // The block functions read bytes one by one, so the caller's memory is
  // used in place whatever its alignment.
  if (len > block_size) {
    size_t whole = len & ~(block_size - 1);
    compress(in, whole, state);
    in += whole;
    len -= whole;
  }
  if (len > 0) {
    // At most 64 bytes remain here, and a non-empty buffer was either
    // drained below 64 or filled from all of the input.
    std::memcpy(state->buffer + state->buflen, in, len);
    state->buflen += (uint32_t)len;
  }
}

// Pads the waiting bytes: 0x80, zeros, then the bit length as 8 bytes
// (written by PUT_LENGTH in the digest's byte order) so that the total is a
// multiple of 64; compresses the one or two final blocks.
template <typename State, typename Compress, typename PutLength>
void finish(State *state, Compress compress, PutLength put_length) {
  // Whole blocks may still wait (up to 64 bytes after a feed that ended on
  // a block boundary); compress them first so fewer than 64 remain.
  if (state->buflen >= block_size) {
    compress(state->buffer, block_size, state);
    state->buflen -= (uint32_t)block_size;
    std::memmove(state->buffer, state->buffer + block_size, state->buflen);
  }
  uint32_t waiting = state->buflen;
  uint64_t bits = (((uint64_t)state->total[0] | ((uint64_t)state->total[1] << 32)) + waiting) << 3;
  size_t padded = waiting < 56 ? block_size : 2 * block_size;
  state->buffer[waiting] = 0x80;
  std::memset(state->buffer + waiting + 1, 0, padded - 8 - waiting - 1);
  put_length(state->buffer + padded - 8, bits);
  compress(state->buffer, padded, state);
  state->buflen = 0;
}

// Feeds the whole of STREAM in reads of 4096 bytes; false on a read error.
template <typename State, typename Feed>
bool feed_stream(FILE *stream, State *state, Feed feed_bytes) {
  unsigned char chunk[4096];
  for (;;) {
    size_t got = std::fread(chunk, 1, sizeof chunk, stream);
    if (got > 0) feed_bytes(chunk, got, state);
    if (got < sizeof chunk) return !std::ferror(stream);
  }
}

}  // namespace blockfeed
