// The symbol hash sections: both hash functions, the bucket counts with
// and without -O, the .gnu.hash bloom geometry and layout (hashed symbols
// last, grouped by bucket), the empty .gnu.hash, and a .hash filled one
// symbol at a time.  The layouts are decoded word by word.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tov/elf-hash.h"
#include "tov/libtov.h"

namespace {

uint32_t word(const std::vector<uint8_t> &v, size_t i) { return tov_read_le32(v.data() + 4 * i); }

TEST(ElfHash, HashFunctions) {
  const struct {
    const char *name;
    uint32_t sysv, djb;
  } cases[] = {
      {"", 0, 5381},
      {"a", 0x61, 0x2b606},
      {"printf", 0x077905a6, 0x156b2bb8},
      {"exit", 0x0006cf04, 0x7c967e3f},
      {"syscall", 0x0b09985c, 0xbac212a0},
      // The high nibble folds back in.
      {"flapenguin.me", 0x03987915, 0x8ae9f18e},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(tov_elf_sysv_hash(c.name), c.sysv) << c.name;
    EXPECT_EQ(tov_elf_djb_hash(c.name), c.djb) << c.name;
  }
  // Bytes count unsigned.
  EXPECT_EQ(tov_elf_djb_hash("\xff"), 5381u * 33 + 255);
  // A versioned name hashes without its version.
  EXPECT_EQ(tov_elf_sysv_hash_unversioned("printf@@GLIBC_2.0"), tov_elf_sysv_hash("printf"));
  EXPECT_EQ(tov_elf_djb_hash_unversioned("printf@V"), tov_elf_djb_hash("printf"));
}

TEST(ElfHash, BucketCountsFromTheTable) {
  const struct {
    size_t nsyms;
    uint32_t sysv, gnu;
  } cases[] = {
      {0, 1, 2},       {1, 1, 2},       {2, 1, 2},          {3, 3, 3},
      {16, 3, 3},      {17, 17, 17},    {36, 17, 17},       {37, 37, 37},
      {1030, 521, 521}, {40000, 32771, 32771}, {100000, 32771, 32771},
  };
  for (const auto &c : cases) {
    std::vector<uint32_t> codes(c.nsyms, 7);
    EXPECT_EQ(_tov_elf_choose_bucket_count(codes.data(), c.nsyms, 0, 4, false, false), c.sysv)
        << c.nsyms;
    EXPECT_EQ(_tov_elf_choose_bucket_count(codes.data(), c.nsyms, 0, 4, false, true), c.gnu)
        << c.nsyms;
  }
}

TEST(ElfHash, OptimisedBucketSearch) {
  // No symbol at all: one bucket.
  EXPECT_EQ(_tov_elf_choose_bucket_count(nullptr, 0, 0, 4, true, false), 1u);
  EXPECT_EQ(_tov_elf_choose_bucket_count(nullptr, 0, 0, 4, true, true), 1u);
  // Codes 0..7: eight buckets give one symbol each; that is the first
  // size of the range 2..15 with no collision.
  std::vector<uint32_t> codes = {0, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(_tov_elf_choose_bucket_count(codes.data(), codes.size(), 9, 4, true, false), 8u);
  // .gnu.hash skips multiples of 32: 64 codes spread over 0..63 would
  // fit 64 buckets, which are not tried; 65 is.
  std::vector<uint32_t> wide;
  for (uint32_t i = 0; i < 64; ++i) wide.push_back(i);
  uint32_t gnu = _tov_elf_choose_bucket_count(wide.data(), wide.size(), 65, 4, true, true);
  EXPECT_NE(gnu % 32, 0u);
  EXPECT_EQ(_tov_elf_choose_bucket_count(wide.data(), wide.size(), 65, 4, true, false), 64u);
}

TEST(ElfHash, OptimisedSearchStopsAfterAHundredSizesWithoutGain) {
  // Four codes each of 0 and of 102..202: 408 codes, sizes from 102 on.
  // Every size from 102 to 202 puts the group of its own value with the
  // group of 0 (one collision, equal cost); 203 separates all groups.
  // The .hash search takes 102 and gives up at 202, 100 sizes later;
  // .gnu.hash does not try 128, 160 and 192, so it is still searching at
  // 203 and takes it.
  std::vector<uint32_t> codes;
  for (uint32_t v = 101; v <= 202; ++v)
    for (int i = 0; i < 4; ++i) codes.push_back(v == 101 ? 0 : v);
  ASSERT_EQ(codes.size(), 408u);
  EXPECT_EQ(_tov_elf_choose_bucket_count(codes.data(), codes.size(), 0, 4, true, false), 102u);
  EXPECT_EQ(_tov_elf_choose_bucket_count(codes.data(), codes.size(), 0, 4, true, true), 203u);
}

TEST(ElfHash, BloomGeometry) {
  const struct {
    uint32_t count, log2, maskbits, maskwords;
  } cases[] = {
      {1, 5, 32, 1},  {3, 5, 32, 1},  {4, 5, 32, 1},   {5, 5, 32, 1},    {8, 6, 64, 2},    {10, 6, 64, 2},
      {12, 7, 128, 4}, {16, 7, 128, 4}, {24, 8, 256, 8}, {20000, 17, 131072, 4096},
  };
  for (const auto &c : cases) {
    tov_elf_gnu_hash_geometry g = _tov_elf_gnu_hash_geometry(c.count, false);
    EXPECT_EQ(g.maskbitslog2, c.log2) << c.count;
    EXPECT_EQ(g.maskbits, c.maskbits) << c.count;
    EXPECT_EQ(g.maskwords, c.maskwords) << c.count;
    EXPECT_EQ(g.shift1, 5u);
  }
  EXPECT_EQ(_tov_elf_gnu_hash_geometry(1, true).maskbitslog2, 6u);
  EXPECT_EQ(_tov_elf_gnu_hash_geometry(1, true).maskwords, 1u);
}

TEST(ElfHash, EmptyGnuHash) {
  std::vector<tov_elf_gnu_hash_symbol> syms = {{1, 0, false}};
  std::vector<uint8_t> v;
  ASSERT_TRUE(_tov_elf_lay_out_gnu_hash(syms, 2, 2, tov_write_le32, &v));
  ASSERT_EQ(v.size(), 24u);
  EXPECT_EQ((std::vector<uint32_t>{word(v, 0), word(v, 1), word(v, 2), word(v, 3), word(v, 4),
                                   word(v, 5)}),
            (std::vector<uint32_t>{1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(syms[0].dynamic_index, 1u);
}

TEST(ElfHash, HashedSymbolsComeLastGroupedByBucket) {
  // Index 1 is a section symbol, 2 an undefined one (not hashed); five
  // hashed symbols follow in walk order with chosen codes over 2 buckets.
  std::vector<tov_elf_gnu_hash_symbol> syms = {
      {3, 10, true}, {2, 0, false}, {4, 11, true}, {5, 12, true}, {6, 13, true}, {7, 15, true},
  };
  const uint32_t n = 8;
  std::vector<uint8_t> v;
  ASSERT_TRUE(_tov_elf_lay_out_gnu_hash(syms, n, 2, tov_write_le32, &v));
  // 4 header words, 1 bloom word (5 symbols: maskbitslog2 5), 2
  // buckets, 5 chain words.
  ASSERT_EQ(v.size(), (4u + 1 + 2 + 5) * 4);
  EXPECT_EQ(word(v, 0), 2u);  // nbuckets
  EXPECT_EQ(word(v, 1), 3u);  // symindx = 8 - 5
  EXPECT_EQ(word(v, 2), 1u);  // maskwords
  EXPECT_EQ(word(v, 3), 5u);  // shift2
  // Bucket 0 (codes 10, 12) starts at 3, bucket 1 (11, 13, 15) at 5.
  EXPECT_EQ(word(v, 5), 3u);
  EXPECT_EQ(word(v, 6), 5u);
  // Chains: the last of each bucket has bit 0 set.
  EXPECT_EQ((std::vector<uint32_t>{word(v, 7), word(v, 8), word(v, 9), word(v, 10), word(v, 11)}),
            (std::vector<uint32_t>{10, 13, 10, 12, 15}));
  std::vector<uint32_t> index;
  for (const auto &s : syms) index.push_back(s.dynamic_index);
  EXPECT_EQ(index, (std::vector<uint32_t>{3, 2, 5, 4, 6, 7}));
  // The bloom word holds the two bits of each code.
  uint32_t bloom = 0;
  for (uint32_t h : {10u, 11u, 12u, 13u, 15u}) bloom |= (1u << (h & 31)) | (1u << ((h >> 5) & 31));
  EXPECT_EQ(word(v, 4), bloom);
}

TEST(ElfHash, AnInconsistentCountIsRefused) {
  std::vector<tov_elf_gnu_hash_symbol> syms = {{1, 5, true}, {2, 6, true}};
  std::vector<uint8_t> v;
  EXPECT_FALSE(_tov_elf_lay_out_gnu_hash(syms, 1, 1, tov_write_le32, &v));
}

TEST(ElfHash, SysvHashTable) {
  std::vector<uint8_t> t = _tov_elf_sysv_hash_table(3, 5, tov_write_le32);
  ASSERT_EQ(t.size(), (2u + 3 + 5) * 4);
  // Symbols 1, 2 and 4 in bucket 1, symbol 3 in bucket 0.
  for (auto [index, hash] : std::vector<std::pair<uint32_t, uint32_t>>{{1, 4}, {2, 7}, {3, 3}, {4, 1}})
    ASSERT_TRUE(_tov_elf_sysv_hash_insert(t.data(), t.size(), index, hash, tov_read_le32,
                                          tov_write_le32));
  EXPECT_FALSE(_tov_elf_sysv_hash_insert(t.data(), t.size(), 5, 0, tov_read_le32, tov_write_le32));
  std::vector<uint32_t> words;
  for (size_t i = 0; i < t.size() / 4; ++i) words.push_back(word(t, i));
  EXPECT_EQ(words, (std::vector<uint32_t>{3, 5, 3, 4, 0, 0, 0, 1, 0, 2}));
}

TEST(ElfHash, TwentyThousandSymbolsSizeInNearLinearTime) {
  std::vector<std::string> names;
  std::vector<uint32_t> sysv, gnu;
  for (int i = 0; i < 20000; ++i) names.push_back("exported_symbol_" + std::to_string(i));
  auto start = std::chrono::steady_clock::now();
  for (const std::string &s : names) {
    sysv.push_back(tov_elf_sysv_hash(s.c_str()));
    gnu.push_back(tov_elf_djb_hash(s.c_str()));
  }
  const uint32_t n = 20001;
  uint32_t nb = _tov_elf_choose_bucket_count(sysv.data(), sysv.size(), n, 4, false, false);
  EXPECT_EQ(nb, 16411u);
  uint32_t gb = _tov_elf_choose_bucket_count(gnu.data(), gnu.size(), n, 4, true, true);
  EXPECT_GE(gb, 5000u);
  std::vector<tov_elf_gnu_hash_symbol> syms;
  for (uint32_t i = 0; i < 20000; ++i) syms.push_back({i + 1, gnu[i], true});
  std::vector<uint8_t> v;
  ASSERT_TRUE(_tov_elf_lay_out_gnu_hash(syms, n, gb, tov_write_le32, &v));
  std::vector<uint8_t> t = _tov_elf_sysv_hash_table(nb, n, tov_write_le32);
  for (uint32_t i = 0; i < 20000; ++i)
    ASSERT_TRUE(_tov_elf_sysv_hash_insert(t.data(), t.size(), syms[i].dynamic_index, sysv[i],
                                          tov_read_le32, tov_write_le32));
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
  // The -O search stops 100 sizes after its best; a few hundred passes
  // over the codes at most.
  EXPECT_LT(ms, 2000.0);
}

}  // namespace
