// MD5 against the RFC 1321 test suite, fed whole and in pieces, and at the
// padding boundaries where the final block count changes.
#include "support/md5.h"

#include <gtest/gtest.h>

#include "digest_check.h"

namespace {

// Binds the MD5 functions to the checks shared through digest_check.h, which take the algorithm as
// a table. Most tests below pass only this table and expected digests; the others call the MD5
// functions directly.
const digest_ops<md5_state> md5_ops = {
    .size = md5_digest_size,
    .begin = md5_begin,
    .feed = md5_feed,
    .end = md5_end,
    .of_buffer = md5_digest_of_buffer,
    .of_stream = md5_digest_of_stream,
};

TEST(Md5, Rfc1321Suite) {
  check_text_cases(md5_ops, {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  });
}

TEST(Md5, MillionA) { check_million_a(md5_ops, "7707d6ae4e027c70eea2a935c2296f21"); }

// Each row holds a message length, its digest and the padded length. Padding adds at least 9
// bytes, a marker and an 8-byte bit count, and rounds up to 64: 55 + 9 fits in 64, while 56 + 9 =
// 65 needs 128.
TEST(Md5, PaddingBoundaries) {
  check_boundaries(md5_ops, {
      {55, "52c0e574e1198de5fe3f8f11440dcb1b", 64},
      {56, "46c9907fc908ee68b1e7b8e71286a518", 128},
      {63, "a62f6d59e837867693f042f5b8f5a236", 128},
      {64, "7160b8fb5e9e4023d549c3971fbaeead", 128},
      {65, "70bd662e7aefbda85a0f7244167b7897", 128},
      {119, "e84905d4214f4d1ca56c2cdcc152b143", 128},
      {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc", 192},
      {128, "10b2da1a82f16d99a81a7203fe9f02cb", 192},
      {1000, "10046f077f2082ac19676b8079f1cb1a", 1024},
  });
}

TEST(Md5, ReadGivesChainingWordsWithoutPadding) {
  md5_state st;
  md5_begin(&st);
  unsigned char out[md5_digest_size];
  md5_read(&st, out);
  // Nothing has been fed, so these are the initial chaining words, each stored low byte first:
  // 0x67452301 reads 01 23 45 67.
  EXPECT_EQ(to_hex(out, sizeof out), "0123456789abcdeffedcba9876543210");
}

TEST(Md5, CountCarriesIntoHighWord) { check_count_carry(md5_begin, md5_compress_blocks); }

TEST(Md5, StreamMatchesBuffer) { check_stream(md5_ops); }

}  // namespace
