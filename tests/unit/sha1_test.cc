// SHA-1 against the FIPS 180-1 vectors, fed whole and in pieces, and at the
// padding boundaries where the final block count changes.
#include "support/sha1.h"

#include <gtest/gtest.h>

#include "digest_check.h"

namespace {

// Gathers the SHA-1 functions in one table, through which the shared digest checks run without
// knowing the algorithm.
const digest_ops<sha1_state> sha1_ops = {
    .size = sha1_digest_size,
    .begin = sha1_begin,
    .feed = sha1_feed,
    .end = sha1_end,
    .of_buffer = sha1_digest_of_buffer,
    .of_stream = sha1_digest_of_stream,
};

TEST(Sha1, Fips1801Vectors) {
  check_text_cases(sha1_ops, {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
  });
}

TEST(Sha1, MillionA) { check_million_a(sha1_ops, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"); }

// Padding adds at least 9 bytes, one marker byte and an 8-byte length, and then fills up to a
// multiple of 64. So 55 bytes end at 64, while 56 need 65 and go to 128; 119 and 120 differ in the
// same way. The last column is that padded total.
TEST(Sha1, PaddingBoundaries) {
  check_boundaries(sha1_ops, {
      {55, "ddf57317ef34bfee3b6df83d359098930eb278bc", 64},
      {56, "a0d492bb0fc889d0eca3bc137066ab6f4f74f369", 128},
      {63, "c55856749bef509bdfe6bfebfc7bf4e793e82132", 128},
      {64, "bede92be29c3874e1b54ddc77988d606fc857a8e", 128},
      {65, "b05a80522b053d6dc7e0a517d0e70212c7dad11f", 128},
      {119, "504e27376a6e0f0dba8295b85cb25dc4dfa17d23", 128},
      {120, "82134b02fb3f702491be9bed581eeab59334acb2", 192},
      {128, "a09133e6730ffe899efb70204cb5646cd5dc24ee", 192},
      {1000, "4231a8a50a10fa9758db8ec71fdef855b751048a", 1024},
  });
}

TEST(Sha1, ReadGivesChainingWordsBigEndianWithoutPadding) {
  sha1_state st;
  sha1_begin(&st);
  unsigned char out[sha1_digest_size];
  // Nothing was fed, so the output is the initial chaining state. Adding padding here would give
  // the digest of the empty message instead.
  sha1_read(&st, out);
  EXPECT_EQ(to_hex(out, sizeof out), "67452301efcdab8998badcfe10325476c3d2e1f0");
}

TEST(Sha1, CountCarriesIntoHighWord) { check_count_carry(sha1_begin, sha1_compress_blocks); }

TEST(Sha1, StreamMatchesBuffer) { check_stream(sha1_ops); }

}  // namespace
