// Open-addressing hash table: sizes, growth and shrink points, deleted
// marks, the division-free remainders, and a randomised model test
// against std::unordered_map.
#include "support/oahash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

// Elements are small integers stored as pointers 2, 3, ...; the hash is
// the value itself, so probe sequences are chosen by the test.
uint32_t int_hash(const void *e) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(e) >> 8);
}
// Identity comparison suffices because elem() gives the same pointer for the same key.
int int_equal(const void *a, const void *b) { return a == b; }
// The key sits above the low byte: elem(3) is 0x302, and int_hash shifts it back to 3. The low
// byte 2 keeps even key 0 a non-null pointer, so it isn't mistaken for an empty slot.
void *elem(uint32_t key) { return reinterpret_cast<void *>(uintptr_t(key) << 8 | 2); }

// The lookup only reserves a slot; the caller must store the element there. A failed assertion
// returns from this helper, not from the calling test.
void insert(oahash_table *t, void *e) {
  void **slot = oahash_find_slot(t, e, OAHASH_INSERT);
  ASSERT_NE(slot, nullptr);
  *slot = e;
}

TEST(OahashTest, SizeHintsPickPrimes) {
  // A hint that is itself a table size maps to itself (7 to 7), while 8 moves on to 13. The last
  // case is the largest size available.
  struct { unsigned long hint; uint32_t size; } cases[] = {
      {0, 7}, {1, 7}, {7, 7}, {8, 13}, {256, 509}, {4294967291ul, 4294967291u}};
  for (auto &c : cases) {
    EXPECT_EQ(oahash_prime_at(oahash_prime_index(c.hint)), c.size) << c.hint;
  }
  oahash_table *t = oahash_create(8, int_hash, int_equal, nullptr);
  EXPECT_EQ(oahash_slot_count(t), 13u);
  oahash_destroy(t);
}

TEST(OahashDeathTest, HintAboveLargestPrimeAborts) {
  EXPECT_DEATH(oahash_prime_index(4294967292ul), "Cannot find prime bigger than 4294967292\n");
}

TEST(OahashTest, RemaindersWithoutDivisionAreExact) {
  std::mt19937 rng(7);
  for (uint32_t r = 0; r < 30; ++r) {
    uint32_t p = oahash_prime_at(r);
    // Besides random values, these sit on the edges of both divisors. For p = 7 the second divisor
    // is 5, so x = 5 must give 5 and 0, and x = 6 must give 6 and 1.
    std::vector<uint32_t> xs = {0, 1, p - 1, p, p + 1, p - 2, 0xffffffffu, 0xfffffffeu};
    for (int i = 0; i < 2000; ++i) xs.push_back(rng());
    for (uint32_t x : xs) {
      ASSERT_EQ(oahash_mod_prime(x, r), x % p) << "row " << r << " x " << x;
      ASSERT_EQ(oahash_mod_prime_less_2(x, r), x % (p - 2)) << "row " << r << " x " << x;
    }
  }
}

TEST(OahashTest, GrowsAtThreeQuartersFull) {
  oahash_table *t = oahash_create(0, int_hash, int_equal, nullptr);
  ASSERT_EQ(oahash_slot_count(t), 7u);
  // The check for growth comes before the new element is counted. The sixth insert sees 5 of 7
  // slots in use, below three quarters, so the size stays 7; a seventh sees 6 of 7.
  for (uint32_t k = 0; k < 6; ++k) {
    insert(t, elem(k + 1));
    EXPECT_EQ(oahash_slot_count(t), 7u) << "after " << k + 1;
  }
  // The request made with six occupied slots grows to the prime >= 12.
  insert(t, elem(100));
  EXPECT_EQ(oahash_slot_count(t), 13u);
  EXPECT_EQ(oahash_live_count(t), 7u);
  // Growing moves elements to new positions, so each one must still be found under the 13-slot
  // layout.
  for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(oahash_find(t, elem(k + 1)), elem(k + 1));
  oahash_destroy(t);
}

// Returning 1 lets the walk continue; the total reaches the test through the data pointer.
int count_visit(void **, void *data) {
  ++*static_cast<int *>(data);
  return 1;
}

TEST(OahashTest, TraverseShrinksSparseTable) {
  oahash_table *t = oahash_create(1000, int_hash, int_equal, nullptr);
  ASSERT_EQ(oahash_slot_count(t), 1021u);
  for (uint32_t k = 0; k < 10; ++k) insert(t, elem(k * 37 + 5));
  int visited = 0;
  // This walk may resize the table first, so slot pointers obtained earlier must not be used after
  // it. The count of 10 shows that shrinking lost no element.
  oahash_traverse(t, count_visit, &visited);
  EXPECT_EQ(visited, 10);
  EXPECT_EQ(oahash_slot_count(t), 31u);
  oahash_destroy(t);
}

TEST(OahashTest, DeletedSlotKeepsProbeChainAndIsReused) {
  oahash_table *t = oahash_create(0, int_hash, int_equal, nullptr);
  // Keys 3 and 10 both start at slot 3 of 7.
  insert(t, elem(3));
  insert(t, elem(10));
  uint32_t before = t->n_elements;
  void **slot = oahash_find_slot(t, elem(3), OAHASH_NO_INSERT);
  ASSERT_NE(slot, nullptr);
  // Key 10 was placed by probing past key 3. Were this slot made plainly empty, the search for 10
  // would stop here and miss it; the deleted mark lets the probe go on.
  oahash_clear_slot(t, slot);
  EXPECT_EQ(*slot, OAHASH_DELETED);
  EXPECT_EQ(oahash_find(t, elem(10)), elem(10));
  EXPECT_EQ(oahash_find(t, elem(3)), nullptr);
  EXPECT_EQ(oahash_live_count(t), 1u);
  // The search passes the mark, finds no equal element, and hands back the marked slot in
  // preference to a later empty one.
  void **again = oahash_find_slot(t, elem(3), OAHASH_INSERT);
  EXPECT_EQ(again, slot);
  *again = elem(3);
  EXPECT_EQ(t->n_elements, before);
  EXPECT_EQ(t->n_deleted, 0u);
  oahash_destroy(t);
}

TEST(OahashTest, NoInsertMissChangesOnlySearchCounters) {
  oahash_table *t = oahash_create(0, int_hash, int_equal, nullptr);
  insert(t, elem(3));
  // A plain struct copy, used as a snapshot of the counters; it is not a second table and must not
  // be destroyed.
  oahash_table before = *t;
  EXPECT_EQ(oahash_find_slot(t, elem(10), OAHASH_NO_INSERT), nullptr);
  EXPECT_EQ(t->searches, before.searches + 1);
  // Key 10 also starts at slot 3 (10 mod 7), meets key 3 there for one collision, and then reaches
  // an empty slot.
  EXPECT_EQ(t->collisions, before.collisions + 1);
  EXPECT_EQ(t->n_elements, before.n_elements);
  EXPECT_EQ(t->n_deleted, before.n_deleted);
  EXPECT_EQ(t->size, before.size);
  oahash_destroy(t);
}

TEST(OahashDeathTest, ClearingAnEmptySlotAborts) {
  oahash_table *t = oahash_create(0, int_hash, int_equal, nullptr);
  // A slot to be cleared must hold a live element and lie within the table's array. Each death
  // test dies in a child process, so the table here is still intact for the destroy below.
  EXPECT_DEATH(oahash_clear_slot(t, &t->slots[0]), "");
  void *outside[1];
  EXPECT_DEATH(oahash_clear_slot(t, outside), "");
  oahash_destroy(t);
}

TEST(OahashTest, PointerHashAndEquality) {
  // The low three address bits are dropped: 0x1000 >> 3 is 0x200.
  EXPECT_EQ(oahash_pointer_hash(reinterpret_cast<void *>(0x1000)), 0x200u);
  int x, y;
  EXPECT_EQ(oahash_pointer_equal(&x, &x), 1);
  EXPECT_EQ(oahash_pointer_equal(&x, &y), 0);
  EXPECT_EQ(oahash_pointer_hash_fn, &oahash_pointer_hash);
  EXPECT_EQ(oahash_pointer_equal_fn, &oahash_pointer_equal);
}

TEST(OahashTest, JenkinsHashIgnoresAlignment) {
  alignas(8) uint8_t buffer[64];
  for (int i = 0; i < 64; ++i) buffer[i] = static_cast<uint8_t>(i * 7 + 1);
  // The hash consumes 12 bytes at a time, so lengths 0 to 40 cover each possible tail after zero
  // to three full blocks. Copying to shifted + 1 makes the same bytes start at an odd address.
  for (size_t len = 0; len <= 40; ++len) {
    alignas(8) uint8_t shifted[72];
    std::memcpy(shifted + 1, buffer, len);
    EXPECT_EQ(jenkins_hash_bytes(buffer, len, 5), jenkins_hash_bytes(shifted + 1, len, 5)) << len;
  }
  // Every byte, and the length, reaches the result.
  EXPECT_NE(jenkins_hash_bytes(buffer, 11, 0), jenkins_hash_bytes(buffer, 12, 0));
  uint8_t other[64];
  std::memcpy(other, buffer, 64);
  // Byte 10 is the last of an 11-byte input, so this change reaches the result only through the
  // tail handling.
  other[10] ^= 1;
  EXPECT_NE(jenkins_hash_bytes(buffer, 11, 0), jenkins_hash_bytes(other, 11, 0));
  EXPECT_NE(jenkins_hash_bytes(buffer, 11, 0), jenkins_hash_bytes(buffer, 11, 1));
}

// The delete callback receives only the element, so the count has to be a global, and the test
// resets it before use.
int deleted_count = 0;
void count_delete(void *) { ++deleted_count; }

TEST(OahashTest, DestroyAndEmptyRunDeleteOnLiveElements) {
  deleted_count = 0;
  oahash_table *t = oahash_create(0, int_hash, int_equal, count_delete);
  for (uint32_t k = 1; k <= 4; ++k) insert(t, elem(k));
  oahash_remove(t, elem(2));
  EXPECT_EQ(deleted_count, 1);
  // Key 2 was already deleted by the removal, so only the remaining three run the callback: 1 + 3
  // = 4. Destroying the table with key 9 in it makes 5.
  oahash_empty(t);
  EXPECT_EQ(deleted_count, 4);
  EXPECT_EQ(oahash_live_count(t), 0u);
  insert(t, elem(9));
  oahash_destroy(t);
  EXPECT_EQ(deleted_count, 5);
}

void *failing_alloc(size_t, size_t) { return nullptr; }

TEST(OahashTest, FailedGrowthLeavesTableUnchanged) {
  oahash_table *t = oahash_create(0, int_hash, int_equal, nullptr);
  for (uint32_t k = 1; k <= 6; ++k) insert(t, elem(k));
  // Swapped in after creation, so that only the growth fails. With 6 of 7 slots in use, the next
  // insert request must grow, and it reports the failure as a null slot.
  t->alloc_fn = failing_alloc;
  EXPECT_EQ(oahash_find_slot(t, elem(50), OAHASH_INSERT), nullptr);
  EXPECT_EQ(oahash_slot_count(t), 7u);
  EXPECT_EQ(oahash_live_count(t), 6u);
  for (uint32_t k = 1; k <= 6; ++k) EXPECT_EQ(oahash_find(t, elem(k)), elem(k));
  oahash_destroy(t);
}

// Model test: random inserts, finds, removals, clears during traversal
// and full traversals, checked against std::unordered_map after each step;
// the walk order of two tables fed the same operations is identical.
struct walk_data {
  std::vector<void *> seen;
};
int record_visit(void **slot, void *data) {
  static_cast<walk_data *>(data)->seen.push_back(*slot);
  return 1;
}
struct clear_data {
  oahash_table *table;
  uint32_t modulus;
  std::vector<void *> cleared;
};
int clear_some(void **slot, void *data) {
  auto *d = static_cast<clear_data *>(data);
  uint32_t key = int_hash(*slot);
  if (key % d->modulus == 0) {
    // The element is saved before the clear, which overwrites the slot with the deleted mark.
    d->cleared.push_back(*slot);
    oahash_clear_slot(d->table, slot);
  }
  return 1;
}

TEST(OahashTest, RandomisedModel) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    oahash_table *t = oahash_create(rng() % 40, int_hash, int_equal, nullptr);
    // The size of t is itself a table size, so as a hint it gives the twin the same number of
    // slots, which equal walk orders depend on.
    oahash_table *twin = oahash_create(t->size, int_hash, int_equal, nullptr);
    std::unordered_map<uint32_t, bool> model;
    // From 350 to 1850 keys against 20000 steps, so keys recur often and hit existing elements and
    // deleted marks.
    uint32_t key_range = 50 + seed * 300;
    for (int step = 0; step < 20000; ++step) {
      uint32_t op = rng() % 100;
      uint32_t key = rng() % key_range;
      void *e = elem(key);
      if (op < 45) {
        for (oahash_table *tt : {t, twin}) {
          void **slot = oahash_find_slot(tt, e, OAHASH_INSERT);
          ASSERT_NE(slot, nullptr);
          // A present key comes back in its own slot and needs no store. A reused deleted slot
          // must be returned as empty, or the check below would fail.
          if (*slot == OAHASH_EMPTY) *slot = e;
          ASSERT_EQ(*slot, e);
        }
        model[key] = true;
      } else if (op < 70) {
        ASSERT_EQ(oahash_find(t, e) != nullptr, model.count(key) == 1) << key;
      } else if (op < 90) {
        oahash_remove(t, e);
        oahash_remove(twin, e);
        model.erase(key);
      } else if (op < 92) {
        clear_data d{t, static_cast<uint32_t>(2 + rng() % 5), {}};
        // The callback clears slots of t while it is walked, so the variant that never resizes is
        // used. It also keeps the size in step with the twin, which isn't walked here but gets the
        // same removals one by one below.
        oahash_traverse_noresize(t, clear_some, &d);
        for (void *c : d.cleared) {
          model.erase(int_hash(c));
          oahash_remove(twin, c);
        }
      } else {
        walk_data a, b;
        // Both tables are walked with the resizing variant, so any shrink happens to both at the
        // same step and the orders stay comparable.
        oahash_traverse(t, record_visit, &a);
        oahash_traverse(twin, record_visit, &b);
        ASSERT_EQ(a.seen, b.seen);
        ASSERT_EQ(a.seen.size(), model.size());
        for (void *s : a.seen) ASSERT_EQ(model.count(int_hash(s)), 1u);
      }
      ASSERT_EQ(oahash_live_count(t), model.size());
      ASSERT_LE(t->n_deleted, t->n_elements);
      // Some slot must stay unused, since an unsuccessful probe ends only at an empty one.
      ASSERT_LT(t->n_elements, t->size);
    }
    for (auto &kv : model) ASSERT_EQ(oahash_find(t, elem(kv.first)), elem(kv.first));
    oahash_destroy(t);
    oahash_destroy(twin);
  }
}

}  // namespace
