// The string hash table: the hash function, growth through the primes,
// freezing, walk order, and the output string table.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "tov/hash.h"
#include "tov/tov.h"

namespace {

struct TovHashTable : testing::Test {
  tov_hash_table table{};
  void TearDown() override { tov_hash_table_release(&table); }
  void init(uint32_t buckets) {
    ASSERT_TRUE(tov_hash_table_init_with_size(&table, tov_hash_base_entry_new,
                                              sizeof(tov_hash_entry), buckets));
  }
};

TEST(TovHash, HashFunction) {
  EXPECT_EQ(tov_hash_string(""), 0u);
  // One byte 'a' (97): h = 97 + (97 << 17), h ^= h >> 2; then the length.
  uint32_t h = 97u + (97u << 17);
  h ^= h >> 2;
  h += 1u + (1u << 17);
  h ^= h >> 2;
  EXPECT_EQ(tov_hash_string("a"), h);
}

// The walk hash decides buckets, and bucket order reaches the output: every
// length (odd and even) and every byte value, high ones included, against
// the byte-at-a-time definition.
TEST(TovHash, KeyOfMatchesTheDefinitionForEveryLengthAndByte) {
  std::string key;
  for (int n = 0; n < 40; ++n) {
    for (int shift = 0; shift < 256; shift += 37) {
      key.clear();
      for (int i = 0; i < n; ++i) key.push_back(static_cast<char>(1 + (i * 53 + shift) % 255));
      uint32_t h = 0;
      for (unsigned char c : key) {
        h += c + (uint32_t{c} << 17);
        h ^= h >> 2;
      }
      const uint32_t len = static_cast<uint32_t>(key.size());
      h += len + (len << 17);
      h ^= h >> 2;
      const tov_hash_key k = tov_hash_key_of(key.c_str());
      EXPECT_EQ(k.hash, h) << "length " << n;
      EXPECT_EQ(k.length, key.size());
      EXPECT_EQ(k.string, key.c_str());
      EXPECT_NE(k.check, 0u);
      EXPECT_EQ(tov_hash_string(key.c_str()), h);
    }
  }
}

// The check word keeps apart the generated names of a big link that share
// a walk hash (a shared pair would cost a string compare on every look-up).
TEST(TovHash, CheckWordSeparatesNamesSharingTheWalkHash) {
  std::unordered_set<uint64_t> seen;
  std::unordered_set<uint32_t> walks;
  size_t shared_walks = 0, shared_checks = 0;
  for (int i = 0; i < 2000; ++i) {
    for (int j = 0; j < 50; ++j) {
      for (const char *prefix : {"f", ".text.f", "d", ".data.d"}) {
        const std::string name = prefix + std::to_string(i) + "_" + std::to_string(j);
        const tov_hash_key k = tov_hash_key_of(name.c_str());
        if (!walks.insert(k.hash).second) ++shared_walks;
        if (!seen.insert(uint64_t{k.hash} << 32 | k.check).second) ++shared_checks;
      }
    }
  }
  EXPECT_GT(shared_walks, 50000u);  // the walk hash alone does collide
  EXPECT_EQ(shared_checks, 0u);
}

TEST_F(TovHashTable, GrowsThroughThePrimes) {
  init(31);
  std::vector<std::string> keys;
  for (int i = 0; i < 200; ++i) keys.push_back("k" + std::to_string(i));
  for (int i = 0; i < 23; ++i) ASSERT_NE(tov_hash_lookup(&table, keys[i].c_str(), true, true), nullptr);
  EXPECT_EQ(table.size, 31u);
  tov_hash_lookup(&table, keys[23].c_str(), true, true);
  EXPECT_EQ(table.size, 61u);
  // Each step goes to the next prime once the load passes three quarters.
  const uint32_t steps[][2] = {{45, 61}, {46, 127}, {95, 127}, {96, 251}, {188, 251}, {189, 509}};
  for (const auto &s : steps) {
    while (table.count < s[0]) tov_hash_lookup(&table, keys[table.count].c_str(), true, true);
    EXPECT_EQ(table.size, s[1]) << "after " << s[0];
  }
  for (uint32_t i = 0; i < table.count; ++i)
    EXPECT_NE(tov_hash_lookup(&table, keys[i].c_str(), false, false), nullptr) << keys[i];
}

TEST_F(TovHashTable, FrozenTableKeepsAcceptingWithoutGrowing) {
  init(31);
  table.frozen = 1;
  for (int i = 0; i < 100; ++i) {
    std::string k = "f" + std::to_string(i);
    ASSERT_NE(tov_hash_lookup(&table, k.c_str(), true, true), nullptr);
  }
  EXPECT_EQ(table.size, 31u);
  EXPECT_EQ(table.count, 100u);
  EXPECT_NE(tov_hash_lookup(&table, "f99", false, false), nullptr);
}

TEST(TovHash, NoPrimeAboveTheLastMeansFrozen) {
  // A table of 4294967291 buckets has no prime left to grow to: the
  // growth step freezes it instead.
  EXPECT_EQ(_tov_hash_next_prime(4294967291u), 0u);
  EXPECT_EQ(_tov_hash_next_prime(2147483647u), 4294967291u);
  EXPECT_EQ(_tov_hash_next_prime(31u), 61u);
  EXPECT_EQ(_tov_hash_next_prime(4051u), 4093u);
}

// The bucket index by reciprocal must be hash % size exactly, or every
// walk order (and so the outputs) would move.  Checked for every size a
// table starts with (the default list, --hash-size choices and the fixed
// sizes of the library's tables), every growth prime after each, every
// size up to 70,000, and sizes and hashes across the 32-bit range.
TEST(TovHash, BucketIndexIsTheRemainder) {
  std::vector<uint32_t> sizes = {1, 2, 3, 20, 42, 61, 251, 1021, 4051, 4091, 16699, 65537,
                                 UINT32_MAX, UINT32_MAX - 1, 0x80000000u, 0x80000001u};
  for (uint32_t n : {0u, 31u, 4092u, 40000u}) {
    tov_hash_choose_default_size(n);
    sizes.push_back(tov_hash_default_size());
  }
  tov_hash_choose_default_size(4051);
  for (size_t i = 0, n = sizes.size(); i < n; ++i)
    for (uint32_t p = _tov_hash_next_prime(sizes[i]); p != 0; p = _tov_hash_next_prime(p))
      sizes.push_back(p);
  for (uint32_t d = 1; d <= 70000; ++d) sizes.push_back(d);
  uint64_t x = 0x9e3779b97f4a7c15u;  // xorshift, for sizes and hashes
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<uint32_t>(x >> 16);
  };
  for (int i = 0; i < 20000; ++i) sizes.push_back(next() | 1u);
  for (uint32_t d : sizes) {
    const uint64_t m = tov_hash_reciprocal(d);
    const uint32_t edges[] = {0, 1, d - 1, d, d + 1, 2 * d - 1, 2 * d, UINT32_MAX, UINT32_MAX - d,
                              UINT32_MAX / d * d, UINT32_MAX / d * d - 1};
    for (uint32_t h : edges) ASSERT_EQ(tov_hash_index(h, m, d), h % d) << h << " % " << d;
    const int samples = d < 70000 ? 8 : 200;
    for (int k = 0; k < samples; ++k) {
      const uint32_t h = next();
      ASSERT_EQ(tov_hash_index(h, m, d), h % d) << h << " % " << d;
    }
  }
}

// A table keeps its reciprocal in step with its size as it grows, and
// tov_hash_set_size (the as-needed undo's way back) keeps them together.
TEST_F(TovHashTable, ReciprocalFollowsTheSize) {
  init(31);
  for (int i = 0; i < 400; ++i) {
    std::string k = "r" + std::to_string(i);
    ASSERT_NE(tov_hash_lookup(&table, k.c_str(), true, true), nullptr);
    ASSERT_EQ(table.reciprocal, tov_hash_reciprocal(table.size)) << table.size;
  }
  EXPECT_EQ(table.size, 1021u);
  tov_hash_set_size(&table, 509);
  EXPECT_EQ(table.reciprocal, tov_hash_reciprocal(509));
  tov_hash_set_size(&table, 1021);
  for (int i = 0; i < 400; ++i) {
    std::string k = "r" + std::to_string(i);
    EXPECT_NE(tov_hash_lookup(&table, k.c_str(), false, false), nullptr) << k;
  }
}

bool collect(tov_hash_entry *e, void *data) {
  static_cast<std::vector<std::string> *>(data)->push_back(e->string);
  return true;
}

TEST_F(TovHashTable, WalkUnfreezesAndOrdersByBucketThenNewestFirst) {
  init(31);
  table.frozen = 1;
  const char *keys[] = {"alpha", "beta", "gamma", "delta"};
  for (const char *k : keys) tov_hash_lookup(&table, k, true, false);
  std::vector<std::string> seen;
  tov_hash_walk(&table, collect, &seen);
  EXPECT_EQ(table.frozen, 0u);
  std::vector<std::pair<uint32_t, std::string>> expect;
  for (const char *k : keys) expect.push_back({tov_hash_string(k) % 31, k});
  std::stable_sort(expect.begin(), expect.end(),
                   [](auto &a, auto &b) { return a.first < b.first; });
  ASSERT_EQ(seen.size(), 4u);
  // Within a bucket the newest entry comes first; none of these share one.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(seen[i], expect[i].second);
}

TEST_F(TovHashTable, NamesSharingTheWalkHashStayApart) {
  // These four share one walk hash: only the check word and the key tell
  // them apart, through look-ups by name, by key, a rename and a raw insert.
  init(31);
  const char *names[] = {"f100_0", "f530_0", "f925_0", "f960_0"};
  for (const char *n : names) ASSERT_EQ(tov_hash_string(n), tov_hash_string(names[0]));
  std::vector<tov_hash_entry *> made;
  for (const char *n : names) made.push_back(tov_hash_lookup(&table, n, true, false));
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(tov_hash_lookup(&table, names[i], false, false), made[i]);
    const tov_hash_key key = tov_hash_key_of(names[i]);
    EXPECT_EQ(key.hash, tov_hash_string(names[i]));
    EXPECT_EQ(key.length, 6u);
    EXPECT_NE(key.check, 0u);
    EXPECT_EQ(tov_hash_lookup_key(&table, key, true, false), made[i]);
  }
  EXPECT_EQ(table.count, 4u);
  EXPECT_EQ(tov_hash_lookup(&table, "f100_1", false, false), nullptr);

  tov_hash_rename(&table, "renamed", made[1]);
  EXPECT_EQ(tov_hash_lookup(&table, "f530_0", false, false), nullptr);
  EXPECT_EQ(tov_hash_lookup(&table, "renamed", false, false), made[1]);
  EXPECT_EQ(tov_hash_lookup(&table, "f925_0", false, false), made[2]);

  // A raw insert leaves the check unknown; the look-up still finds it, and
  // a newer entry of the same name is the one found.
  tov_hash_entry *raw = tov_hash_insert_entry(&table, "f530_0", tov_hash_string("f530_0"));
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->check, 0u);
  EXPECT_EQ(tov_hash_lookup(&table, "f530_0", false, false), raw);
  tov_hash_entry *again = tov_hash_insert_key(&table, tov_hash_key_of("f530_0"));
  EXPECT_EQ(tov_hash_lookup(&table, "f530_0", false, false), again);
}

TEST_F(TovHashTable, ReleasedTableFindsNothing) {
  init(31);
  tov_hash_lookup(&table, "a", true, true);
  tov_hash_table_release(&table);
  EXPECT_EQ(tov_hash_lookup(&table, "a", false, false), nullptr);
  EXPECT_EQ(tov_hash_lookup(&table, "a", true, true), nullptr);
  EXPECT_EQ(tov_last_error(), tov_error_no_memory);
  std::vector<std::string> seen;
  tov_hash_walk(&table, collect, &seen);
  EXPECT_TRUE(seen.empty());
}

TEST(TovHash, ChooseDefaultSize) {
  const uint32_t cases[][2] = {{4092, 8191}, {40000, 65537}, {0, 31}, {31, 31}, {4091, 4091}};
  for (const auto &c : cases) {
    tov_hash_choose_default_size(c[0]);
    EXPECT_EQ(tov_hash_default_size(), c[1]) << c[0];
  }
  tov_hash_choose_default_size(4051);  // back near the start value
}

TEST(TovStrtab, OffsetsHashedUnhashedAndPrefixed) {
  tov_strtab *t = _tov_strtab_create();
  EXPECT_EQ(_tov_strtab_add_string(t, "abc", true, true), 0u);
  EXPECT_EQ(_tov_strtab_add_string(t, "abc", true, true), 0u);
  EXPECT_EQ(_tov_strtab_total_size(t), 4u);
  EXPECT_EQ(_tov_strtab_add_string(t, "abc", false, false), 4u);
  EXPECT_EQ(_tov_strtab_total_size(t), 8u);
  _tov_strtab_release(t);
  tov_strtab *p = _tov_strtab_create_prefixed();
  EXPECT_EQ(_tov_strtab_add_string(p, "x", true, false), 2u);
  EXPECT_EQ(_tov_strtab_add_string(p, "yz", true, false), 6u);
  EXPECT_EQ(_tov_strtab_total_size(p), 9u);
  _tov_strtab_release(p);
}

}  // namespace
