// Open-addressing hash table (see support/oahash.h).
//
// Probing: for hash h in a table of prime size p the first slot is
// h mod p and the step is 1 + h mod (p - 2); both remainders come from the
// prime table's multipliers, so no division instruction is needed.  The
// sizes, the probe order and the growth points are fixed, which is what
// makes a walk of the table reproducible from run to run.
#include "support/oahash.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"

namespace {

// Stores element pointers in a prime-sized array with double hashing, and supplies pointer and
// byte hashes for callers. Lookup, insertion and rebuilding follow the same probe order, given by
// start_index and probe_step. An insertion returns a slot that the caller must fill. A removal
// leaves a deleted mark, and n_elements goes on counting that slot until it is reused or the array
// is rebuilt or emptied. A successful expansion replaces the array, so slot pointers obtained
// earlier become stale. The create functions decide which allocators serve later growth and
// release.
struct prime_row {
  uint32_t prime;
  uint32_t multiplier;       // for prime
  uint32_t multiplier_less2; // for prime - 2
  uint32_t shift;
};

// The multiplier m of divisor d with l = ceil(log2 d) is
// floor(2^32 (2^l - d) / d) + 1; then with t = high half of x * m,
// x / d = (t + ((x - t) >> 1)) >> (l - 1).  Every prime of the table lies
// just below a power of two, so prime and prime - 2 share l.
constexpr uint32_t multiplier_for(uint32_t d, uint32_t shift) {
  // The shift passed in is l - 1, so this is 2^l. For d = 7 and shift 2 it is 8, and the
  // multiplier is floor(2^32 / 7) + 1 = 613566757.
  unsigned __int128 l_pow = static_cast<unsigned __int128>(1) << (shift + 1);
  unsigned __int128 m = ((static_cast<unsigned __int128>(1) << 32) * (l_pow - d)) / d + 1;
  return static_cast<uint32_t>(m);
}

constexpr prime_row row(uint32_t prime, uint32_t shift) {
  return {prime, multiplier_for(prime, shift), multiplier_for(prime - 2, shift), shift};
}

constexpr prime_row kPrimes[30] = {
    row(7, 2),          row(13, 3),         row(31, 4),         row(61, 5),
    row(127, 6),        row(251, 7),        row(509, 8),        row(1021, 9),
    row(2039, 10),      row(4093, 11),      row(8191, 12),      row(16381, 13),
    row(32749, 14),     row(65521, 15),     row(131071, 16),    row(262139, 17),
    row(524287, 18),    row(1048573, 19),   row(2097143, 20),   row(4194301, 21),
    row(8388593, 22),   row(16777213, 23),  row(33554393, 24),  row(67108859, 25),
    row(134217689, 26), row(268435399, 27), row(536870909, 28), row(1073741789, 29),
    row(2147483647, 30), row(4294967291u, 31),
};

// Halving x - t1 before the addition keeps the sum within 32 bits. For x = 100 and divisor 7, t1
// is 14, q is (14 + 43) >> 2 = 14, and the remainder is 100 - 98 = 2.
inline uint32_t mod_by(uint32_t x, uint32_t divisor, uint32_t multiplier, uint32_t shift) {
  uint32_t t1 = static_cast<uint32_t>((static_cast<uint64_t>(x) * multiplier) >> 32);
  uint32_t q = (t1 + ((x - t1) >> 1)) >> shift;
  return x - q * divisor;
}

inline uint32_t start_index(const oahash_table *t, uint32_t hash) {
  const prime_row &r = kPrimes[t->prime_index];
  return mod_by(hash, r.prime, r.multiplier, r.shift);
}

// The step lies between 1 and p - 2, so it shares no factor with the prime size and the sequence
// reaches every slot. With 7 slots and hash 12 the start is 5 and the step 3: slots 5, 1, 4, 0, 3,
// 6, 2.
inline uint32_t probe_step(const oahash_table *t, uint32_t hash) {
  const prime_row &r = kPrimes[t->prime_index];
  return 1 + mod_by(hash, r.prime - 2, r.multiplier_less2, r.shift);
}

inline bool is_live(void *entry) { return entry != OAHASH_EMPTY && entry != OAHASH_DELETED; }

// Nothing here fills the new slots, so either allocator must return zeroed memory, which reads as
// empty slots.
void *slot_alloc(oahash_table *t, size_t count) {
  if (t->alloc_with_arg_fn != nullptr) return t->alloc_with_arg_fn(t->alloc_arg, count, sizeof(void *));
  return t->alloc_fn(count, sizeof(void *));
}

// With neither free function set, the block is simply left to whoever owns the allocator's memory.
void release(oahash_table *t, void *block) {
  if (t->free_fn != nullptr)
    t->free_fn(block);
  else if (t->free_with_arg_fn != nullptr)
    t->free_with_arg_fn(t->alloc_arg, block);
}

// The first empty slot of the probe sequence of `hash` (reinsertion during
// expansion, where no element can be equal to another and no slot is
// marked deleted).
void **find_empty_slot(oahash_table *t, uint32_t hash) {
  uint32_t index = start_index(t, hash);
  void **slot = &t->slots[index];
  if (*slot == OAHASH_EMPTY) return slot;
  // A deleted mark in a freshly built array means that the table is corrupt, so the program stops.
  if (*slot == OAHASH_DELETED) std::abort();
  uint32_t step = probe_step(t, hash);
  for (;;) {
    index += step;
    if (index >= t->size) index -= t->size;
    slot = &t->slots[index];
    if (*slot == OAHASH_EMPTY) return slot;
    if (*slot == OAHASH_DELETED) std::abort();
  }
}

void *host_calloc(size_t count, size_t size) { return std::calloc(count, size); }
void host_free(void *block) { std::free(block); }

// Live count as a 64-bit value, so the growth tests cannot overflow.
inline uint64_t live_of(const oahash_table *t) {
  return static_cast<uint64_t>(t->n_elements) - t->n_deleted;
}

// Fills a new record around its slot array: counters 0, no allocators.
void init_record(oahash_table *t, uint32_t index, oahash_hash_fn hash,
                 oahash_equal_fn equal, oahash_delete_fn del) {
  t->size = kPrimes[index].prime;
  t->prime_index = index;
  t->hash_fn = hash;
  t->equal_fn = equal;
  t->delete_fn = del;
  t->n_elements = t->n_deleted = t->searches = t->collisions = 0;
  t->alloc_fn = nullptr;
  t->free_fn = nullptr;
  t->alloc_arg = nullptr;
  t->alloc_with_arg_fn = nullptr;
  t->free_with_arg_fn = nullptr;
}

}  // namespace

// Binary search for the first prime not below n: 7 gives index 0, 8 gives index 1 (13) and 256
// gives index 6 (509).
uint32_t oahash_prime_index(unsigned long n) {
  uint32_t low = 0, high = 30;
  while (low != high) {
    uint32_t middle = low + (high - low) / 2;
    if (n > kPrimes[middle].prime)
      low = middle + 1;
    else
      high = middle;
  }
  // low reaches 30 when n exceeds the largest prime; testing that first keeps the table from being
  // read past its end.
  if (low >= 30 || n > kPrimes[low].prime) {
    std::fprintf(stderr, "Cannot find prime bigger than %lu\n", n);
    std::abort();
  }
  return low;
}

uint32_t oahash_prime_at(uint32_t r) { return r < 30 ? kPrimes[r].prime : 0; }

// r must be below 30; it is used as an index directly, whereas oahash_prime_at answers 0 for a
// larger one.
uint32_t oahash_mod_prime(uint32_t x, uint32_t r) {
  return mod_by(x, kPrimes[r].prime, kPrimes[r].multiplier, kPrimes[r].shift);
}

uint32_t oahash_mod_prime_less_2(uint32_t x, uint32_t r) {
  return mod_by(x, kPrimes[r].prime - 2, kPrimes[r].multiplier_less2, kPrimes[r].shift);
}

oahash_table *oahash_create_full(size_t size_hint, oahash_hash_fn hash,
                                 oahash_equal_fn equal, oahash_delete_fn del,
                                 oahash_alloc_fn table_alloc,
                                 oahash_alloc_fn slot_alloc_fn,
                                 oahash_free_fn free_fn) {
  // The hint sets the number of slots, not of elements that fit without growth: a hint of 7 gives
  // 7 slots, and the array is already rebuilt when a seventh element is inserted.
  uint32_t index = oahash_prime_index(size_hint);
  uint32_t size = kPrimes[index].prime;
  auto *t = static_cast<oahash_table *>(table_alloc(1, sizeof(oahash_table)));
  if (t == nullptr) return nullptr;
  t->slots = static_cast<void **>(slot_alloc_fn(size, sizeof(void *)));
  if (t->slots == nullptr) {
    // The record came from table_alloc, yet free_fn releases it, so that one function must suit
    // both allocators.
    if (free_fn != nullptr) free_fn(t);
    return nullptr;
  }
  init_record(t, index, hash, equal, del);
  // These must follow init_record, which clears all the allocator fields.
  t->alloc_fn = slot_alloc_fn;
  t->free_fn = free_fn;
  return t;
}

oahash_table *oahash_create_with_allocator(size_t size_hint, oahash_hash_fn hash,
                                           oahash_equal_fn equal,
                                           oahash_delete_fn del,
                                           oahash_alloc_fn alloc,
                                           oahash_free_fn free_fn) {
  return oahash_create_full(size_hint, hash, equal, del, alloc, alloc, free_fn);
}

oahash_table *oahash_create(size_t size_hint, oahash_hash_fn hash,
                            oahash_equal_fn equal, oahash_delete_fn del) {
  return oahash_create_with_allocator(size_hint, hash, equal, del, checked_calloc, host_free);
}

oahash_table *oahash_try_create(size_t size_hint, oahash_hash_fn hash,
                                oahash_equal_fn equal, oahash_delete_fn del) {
  // The host's calloc reports failure with null, so the caller must test the result.
  return oahash_create_with_allocator(size_hint, hash, equal, del, host_calloc, host_free);
}

oahash_table *oahash_create_with_arg_allocator(size_t size_hint, oahash_hash_fn hash,
                                               oahash_equal_fn equal,
                                               oahash_delete_fn del, void *arg,
                                               oahash_alloc_arg_fn alloc,
                                               oahash_free_arg_fn free_fn) {
  uint32_t index = oahash_prime_index(size_hint);
  uint32_t size = kPrimes[index].prime;
  auto *t = static_cast<oahash_table *>(alloc(arg, 1, sizeof(oahash_table)));
  if (t == nullptr) return nullptr;
  t->slots = static_cast<void **>(alloc(arg, size, sizeof(void *)));
  if (t->slots == nullptr) {
    // Without a free function the record stays with the allocator behind arg.
    if (free_fn != nullptr) free_fn(arg, t);
    return nullptr;
  }
  init_record(t, index, hash, equal, del);
  t->alloc_arg = arg;
  t->alloc_with_arg_fn = alloc;
  t->free_with_arg_fn = free_fn;
  return t;
}

// Elements already stored are not moved, so a new hash function must give them the same values as
// the old one or they can no longer be found.
void oahash_set_functions(oahash_table *t, oahash_hash_fn hash,
                          oahash_equal_fn equal, oahash_delete_fn del, void *arg,
                          oahash_alloc_arg_fn alloc, oahash_free_arg_fn free_fn) {
  t->hash_fn = hash;
  t->equal_fn = equal;
  t->delete_fn = del;
  t->alloc_arg = arg;
  t->alloc_with_arg_fn = alloc;
  t->free_with_arg_fn = free_fn;
}

// Elements are handed to delete_fn from the last slot down to the first; empty and deleted slots
// are skipped. A null table is accepted.
void oahash_destroy(oahash_table *t) {
  if (t == nullptr) return;
  if (t->delete_fn != nullptr) {
    for (uint32_t i = t->size; i-- > 0;)
      if (is_live(t->slots[i])) t->delete_fn(t->slots[i]);
  }
  if (t->free_fn != nullptr) {
    // The slot array goes first because its address is read from the record.
    t->free_fn(t->slots);
    t->free_fn(t);
  } else if (t->free_with_arg_fn != nullptr) {
    t->free_with_arg_fn(t->alloc_arg, t->slots);
    t->free_with_arg_fn(t->alloc_arg, t);
  }
}

// Removes all elements but keeps the table usable, with its functions and its search statistics
// unchanged.
void oahash_empty(oahash_table *t) {
  if (t->delete_fn != nullptr) {
    for (uint32_t i = t->size; i-- > 0;)
      if (is_live(t->slots[i])) t->delete_fn(t->slots[i]);
  }
  // A very large array is not kept for a table that starts over.
  constexpr uint32_t kKeepLimit = 262144;
  void **fresh = nullptr;
  // An array of 262139 slots is still kept, while one of 524287 is exchanged for 509. If the
  // smaller array cannot be allocated, the old one is cleared and kept.
  if (t->size > kKeepLimit) {
    uint32_t index = oahash_prime_index(256);
    fresh = static_cast<void **>(slot_alloc(t, kPrimes[index].prime));
    if (fresh != nullptr) {
      release(t, t->slots);
      t->slots = fresh;
      t->size = kPrimes[index].prime;
      t->prime_index = index;
    }
  }
  if (fresh == nullptr) std::memset(t->slots, 0, sizeof(void *) * t->size);
  t->n_elements = 0;
  t->n_deleted = 0;
}

// Rebuilds the array without deleted marks, and grows, shrinks or keeps its size according to the
// live count alone. Returns 0 with the table untouched when the new array cannot be allocated.
int oahash_expand(oahash_table *t) {
  void **old = t->slots;
  uint32_t old_size = t->size;
  uint64_t live = live_of(t);
  uint32_t index = t->prime_index;
  // With 7 slots, 6 live elements lead to 13 slots, while 3 live ones keep 7 and only lose the
  // deleted marks. With 61 slots and 7 live elements, 56 < 61 shrinks the array to 31.
  if (old_size < 2 * live || (8 * live < old_size && old_size > 32))
    index = oahash_prime_index(static_cast<unsigned long>(2 * live));
  uint32_t size = kPrimes[index].prime;
  auto **fresh = static_cast<void **>(slot_alloc(t, size));
  if (fresh == nullptr) return 0;
  t->slots = fresh;
  t->size = size;
  t->prime_index = index;
  t->n_elements = static_cast<uint32_t>(live);
  t->n_deleted = 0;
  for (uint32_t i = 0; i < old_size; ++i) {
    void *e = old[i];
    // The hash is computed afresh from the stored entry, so a hash passed to the _hashed functions
    // must equal what hash_fn gives for that entry.
    if (is_live(e)) *find_empty_slot(t, t->hash_fn(e)) = e;
  }
  release(t, old);
  return 1;
}

// Returns the stored entry or null. The loop ends because insertions expand the array early enough
// to leave an empty slot, with deleted slots counted as used.
void *oahash_find_hashed(oahash_table *t, const void *element, uint32_t hash) {
  ++t->searches;
  uint32_t index = start_index(t, hash);
  void *entry = t->slots[index];
  if (entry == OAHASH_EMPTY) return nullptr;
  // A deleted slot does not end the search, since the element may have been placed further along
  // while that slot was occupied. equal_fn gets the stored entry first and the sought element
  // second.
  if (entry != OAHASH_DELETED && t->equal_fn(entry, element)) return entry;
  uint32_t step = probe_step(t, hash);
  for (;;) {
    ++t->collisions;
    index += step;
    if (index >= t->size) index -= t->size;
    entry = t->slots[index];
    if (entry == OAHASH_EMPTY) return nullptr;
    if (entry != OAHASH_DELETED && t->equal_fn(entry, element)) return entry;
  }
}

void *oahash_find(oahash_table *t, const void *element) {
  return oahash_find_hashed(t, element, t->hash_fn(element));
}

// Returns the slot of an equal element if there is one. Otherwise OAHASH_INSERT returns an empty
// slot already counted as used, which the caller must fill, and OAHASH_NO_INSERT returns null.
void **oahash_find_slot_hashed(oahash_table *t, const void *element,
                               uint32_t hash, oahash_insert_option insert) {
  // Expands once three quarters of the slots are live or deleted: with 7 slots, 5 used ones give
  // 21 <= 20, which is false, and 6 give 21 <= 24. The 64-bit products cannot overflow. A plain
  // lookup does not resize.
  if (insert == OAHASH_INSERT &&
      static_cast<uint64_t>(t->size) * 3 <= static_cast<uint64_t>(t->n_elements) * 4) {
    if (!oahash_expand(t)) return nullptr;
  }
  ++t->searches;
  uint32_t index = start_index(t, hash);
  void **first_deleted = nullptr;
  void **slot = &t->slots[index];
  if (*slot != OAHASH_EMPTY) {
    if (*slot == OAHASH_DELETED)
      first_deleted = slot;
    else if (t->equal_fn(*slot, element))
      return slot;
    uint32_t step = probe_step(t, hash);
    for (;;) {
      ++t->collisions;
      index += step;
      if (index >= t->size) index -= t->size;
      slot = &t->slots[index];
      if (*slot == OAHASH_EMPTY) break;
      if (*slot == OAHASH_DELETED) {
        // The slot is only remembered; the search must go on to an empty slot, or an equal element
        // further along would be stored twice.
        if (first_deleted == nullptr) first_deleted = slot;
      } else if (t->equal_fn(*slot, element)) {
        return slot;
      }
    }
  }
  if (insert == OAHASH_NO_INSERT) return nullptr;
  if (first_deleted != nullptr) {
    // The reused slot was still included in n_elements, so only the deleted count changes.
    --t->n_deleted;
    *first_deleted = OAHASH_EMPTY;
    return first_deleted;
  }
  ++t->n_elements;
  return slot;
}

void **oahash_find_slot(oahash_table *t, const void *element,
                        oahash_insert_option insert) {
  return oahash_find_slot_hashed(t, element, t->hash_fn(element), insert);
}

// Takes a slot from a find call with no expansion since. The slot is marked deleted, not empty,
// because an empty slot would cut off the elements that probed past it.
void oahash_clear_slot(oahash_table *t, void **slot) {
  // The bounds are tested before the slot is read, so a pointer outside the present array stops
  // the program without being followed.
  if (slot < t->slots || slot >= t->slots + t->size || !is_live(*slot)) std::abort();
  if (t->delete_fn != nullptr) t->delete_fn(*slot);
  *slot = OAHASH_DELETED;
  ++t->n_deleted;
}

// Removing an element that is not in the table does nothing.
void oahash_remove_hashed(oahash_table *t, const void *element, uint32_t hash) {
  void **slot = oahash_find_slot_hashed(t, element, hash, OAHASH_NO_INSERT);
  if (slot == nullptr) return;
  oahash_clear_slot(t, slot);
}

void oahash_remove(oahash_table *t, const void *element) {
  oahash_remove_hashed(t, element, t->hash_fn(element));
}

// Visits live slots in array order until visit returns 0. The visitor may clear the slot it is
// given, but must not insert: an expansion would replace the array in the middle of the walk.
void oahash_traverse_noresize(oahash_table *t, oahash_visit_fn visit, void *data) {
  for (uint32_t i = 0; i < t->size; ++i) {
    void **slot = &t->slots[i];
    if (is_live(*slot) && !visit(slot, data)) break;
  }
}

void oahash_traverse(oahash_table *t, oahash_visit_fn visit, void *data) {
  // Shrinking a sparse array first saves walking mostly empty slots. The result can be ignored, as
  // a failed expansion leaves the old array in place. Slot pointers held from before the call may
  // become stale here.
  if (8 * live_of(t) < t->size && t->size > 32) oahash_expand(t);
  oahash_traverse_noresize(t, visit, data);
}

uint32_t oahash_slot_count(const oahash_table *t) { return t->size; }

uint32_t oahash_live_count(const oahash_table *t) { return t->n_elements - t->n_deleted; }

double oahash_collision_ratio(const oahash_table *t) {
  // Avoids dividing by zero before the first search.
  if (t->searches == 0) return 0.0;
  return static_cast<double>(t->collisions) / t->searches;
}

uint32_t oahash_pointer_hash(const void *pointer) {
  // Drops the low three bits, which are zero in 8-byte aligned addresses: 0x1008 becomes 0x201.
  // The cast then keeps the low 32 bits of the result.
  return static_cast<uint32_t>(reinterpret_cast<intptr_t>(pointer) >> 3);
}

int oahash_pointer_equal(const void *a, const void *b) { return a == b ? 1 : 0; }

oahash_hash_fn oahash_pointer_hash_fn = oahash_pointer_hash;
oahash_equal_fn oahash_pointer_equal_fn = oahash_pointer_equal;

namespace {

// Each line changes one word by the other two, so each step can be undone and no input bits are
// lost. The order and shift counts determine the hash values, and with them the slot order of
// tables that use this hash.
inline void mix(uint32_t &a, uint32_t &b, uint32_t &c) {
  a -= b; a -= c; a ^= (c >> 13);
  b -= c; b -= a; b ^= (a << 8);
  c -= a; c -= b; c ^= (b >> 13);
  a -= b; a -= c; a ^= (c >> 12);
  b -= c; b -= a; b ^= (a << 16);
  c -= a; c -= b; c ^= (b >> 5);
  a -= b; a -= c; a ^= (c >> 3);
  b -= c; b -= a; b ^= (a << 10);
  c -= a; c -= b; c ^= (b >> 15);
}

inline uint32_t le_word(const uint8_t *k) {
  return k[0] + (uint32_t(k[1]) << 8) + (uint32_t(k[2]) << 16) + (uint32_t(k[3]) << 24);
}

}  // namespace

// Reading the bytes one by one gives the value that reading aligned
// little-endian words would, on every host.
uint32_t jenkins_hash_bytes(const void *bytes, size_t length, uint32_t initial) {
  const uint8_t *k = static_cast<const uint8_t *>(bytes);
  uint32_t a = 0x9e3779b9, b = 0x9e3779b9, c = initial;
  size_t len = length;
  while (len >= 12) {
    a += le_word(k);
    b += le_word(k + 4);
    c += le_word(k + 8);
    mix(a, b, c);
    k += 12;
    len -= 12;
  }
  // The length occupies the low byte position of c, so the tail bytes for c start at shift 8. It
  // also separates inputs that differ only in trailing zero bytes.
  c += static_cast<uint32_t>(length);
  // k has moved past the full groups, so the tail is indexed from 0. For a length of 14, two bytes
  // remain: k[1] goes into a at shift 8, then k[0] at shift 0.
  switch (len) {
    case 11: c += uint32_t(k[10]) << 24; [[fallthrough]];
    case 10: c += uint32_t(k[9]) << 16; [[fallthrough]];
    case 9: c += uint32_t(k[8]) << 8; [[fallthrough]];
    case 8: b += uint32_t(k[7]) << 24; [[fallthrough]];
    case 7: b += uint32_t(k[6]) << 16; [[fallthrough]];
    case 6: b += uint32_t(k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += uint32_t(k[3]) << 24; [[fallthrough]];
    case 3: a += uint32_t(k[2]) << 16; [[fallthrough]];
    case 2: a += uint32_t(k[1]) << 8; [[fallthrough]];
    case 1: a += k[0]; break;
    default: break;
  }
  // Runs even when no bytes remain, so that the length and the tail reach the returned word.
  mix(a, b, c);
  return c;
}
