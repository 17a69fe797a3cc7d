// The library's string hash table and the output string-table builder.
//
// `tov_hash_table` keeps names in chained buckets; a caller-supplied entry
// constructor lets entries be larger records (sections, link symbols,
// archive-map names) that begin with `tov_hash_entry`.  All memory (buckets,
// entries, copied keys) comes from the table's own objpool and is released
// as a whole.  The walk order (bucket by bucket, newest first in a chain)
// reaches the linker's outputs, so the hash function, the growth primes and
// the rehash order are fixed and must not change.
//
// `tov_strtab` assigns offsets to strings in insertion order and writes
// them out (ELF string tables and the like).
#pragma once

#include <cstddef>
#include <cstdint>

struct objpool;
struct tov;

struct tov_hash_entry {
  tov_hash_entry *next;  // next in the bucket
  const char *string;    // the key
  uint32_t hash;
  // A second, independent hash of the key (never 0), or 0 when unknown
  // (keys inserted as raw bytes).  The walk hash gives many names the same
  // value; a look-up compares this before it touches the entry's key.  It
  // sits in what was padding, so no entry grows.
  uint32_t check;
};
static_assert(sizeof(tov_hash_entry) == 2 * sizeof(void *) + 8, "tov_hash_entry grew");

struct tov_hash_table;

// With null memory the constructor allocates its own record from the table
// (tov_hash_allocate); it initialises the derived part.  Null on failure.
typedef tov_hash_entry *(*tov_hash_newfunc)(tov_hash_entry *memory,
                                           tov_hash_table *table,
                                           const char *string);

struct tov_hash_table {
  tov_hash_entry **buckets;
  tov_hash_newfunc new_entry;
  objpool *pool;
  uint32_t size;        // number of buckets (set only by tov_hash_set_size)
  uint32_t count;       // number of entries inserted
  uint32_t entry_size;  // size of the entry records
  unsigned frozen : 1;  // no further growth
  // tov_hash_reciprocal(size), for tov_hash_bucket.
  uint64_t reciprocal;
};

// The multiplier that turns `hash % size` into two multiplications: the
// sizes are primes known only at run time, and a hardware division costs
// tens of cycles on every insert, look-up and prefetch.
constexpr uint64_t tov_hash_reciprocal(uint32_t size) {
  return size != 0 ? UINT64_MAX / size + 1 : 0;
}

// Changes the bucket count together with its reciprocal.  The caller owns
// the bucket array, which must have `size` slots.
inline void tov_hash_set_size(tov_hash_table *table, uint32_t size) {
  table->size = size;
  table->reciprocal = tov_hash_reciprocal(size);
}

// hash % size, given reciprocal = tov_hash_reciprocal(size): exact for
// every 32-bit hash and size (the low 64 bits of reciprocal * hash hold
// the fraction of hash / size, whose product with size has the remainder
// as its integer part).
constexpr uint32_t tov_hash_index(uint32_t hash, uint64_t reciprocal, uint32_t size) {
  const uint64_t fraction = reciprocal * hash;
  return static_cast<uint32_t>((static_cast<unsigned __int128>(fraction) * size) >> 64);
}

// The bucket of `hash` in the table.
inline uint32_t tov_hash_bucket(const tov_hash_table *table, uint32_t hash) {
  return tov_hash_index(hash, table->reciprocal, table->size);
}

// Hash of a key, as every table computes it.
uint32_t tov_hash_string(const char *key);

// A key with its hashes, computed once for a caller that asks the table
// about the same name more than once (a prefetch, then the look-up).
struct tov_hash_key {
  const char *string;
  uint32_t hash;   // the walk hash (tov_hash_string)
  uint32_t check;  // the entry's check word
  size_t length;   // strlen(string)
};
tov_hash_key tov_hash_key_of(const char *string);

bool tov_hash_table_init_with_size(tov_hash_table *table,
                                   tov_hash_newfunc new_entry,
                                   uint32_t entry_size, uint32_t bucket_count);
bool tov_hash_table_init(tov_hash_table *table, tov_hash_newfunc new_entry,
                         uint32_t entry_size);
// The default bucket count (4051 at start): the first of the small primes
// not below n, else 65537.  The linker passes its --hash-size value.
void tov_hash_choose_default_size(uint32_t n);
uint32_t tov_hash_default_size();
// The growth target of a table of `size` buckets: the smallest prime of
// the growth list above it, or 0 when there is none (the table freezes).
uint32_t _tov_hash_next_prime(uint32_t size);
void tov_hash_table_release(tov_hash_table *table);

tov_hash_entry *tov_hash_lookup(tov_hash_table *table, const char *key,
                                bool create, bool copy);
// The same with the hashes of `key` known.
tov_hash_entry *tov_hash_lookup_key(tov_hash_table *table, const tov_hash_key &key,
                                    bool create, bool copy);
// A chain entry that may be `key`: same walk hash, and the same check word
// unless the entry's is unknown.
inline bool tov_hash_may_match(const tov_hash_entry *e, const tov_hash_key &k) {
  return e->hash == k.hash && (e->check == k.check || e->check == 0);
}
// The entry of `key`, or null (also in a released table): the look-up
// without the insertion, inline for the callers that ask once per symbol.
inline tov_hash_entry *tov_hash_find_key(const tov_hash_table *table, const tov_hash_key &k) {
  if (table->buckets == nullptr) return nullptr;
  for (tov_hash_entry *e = table->buckets[tov_hash_bucket(table, k.hash)]; e != nullptr;
       e = e->next)
    if (tov_hash_may_match(e, k) && __builtin_strcmp(e->string, k.string) == 0) return e;
  return nullptr;
}
// Inserts `key` (which may be raw bytes the caller compares itself) with
// the given walk hash; its check word stays unknown.
tov_hash_entry *tov_hash_insert_entry(tov_hash_table *table, const char *key,
                                      uint32_t hash);
// Inserts a new entry for `key` (not copied) without looking for an old
// one: for a caller that has just looked it up.
tov_hash_entry *tov_hash_insert_key(tov_hash_table *table, const tov_hash_key &key);
// A hint for a look-up of `key` soon: brings its bucket toward the cache,
// or with `chain` (once the bucket was asked for earlier) the bucket's
// first entry.  The table is not changed.
void tov_hash_prefetch(const tov_hash_table *table, const char *key, bool chain);
// The same in three steps, each once the one before has had time to
// arrive: the bucket, its first entry, then that entry's key when it may
// be the one (else the entry after it).
enum tov_hash_prefetch_step { TOV_PREFETCH_BUCKET, TOV_PREFETCH_HEAD, TOV_PREFETCH_MATCH };
// Inline: a big link asks three times per symbol it adds.  Always inline:
// a call of it left out of line is a call of a function with no effect
// but prefetches, which the compiler takes for a pure one and drops.
[[gnu::always_inline]] inline void tov_hash_prefetch_key(const tov_hash_table *table,
                                                        const tov_hash_key &key,
                                                        tov_hash_prefetch_step step) {
  if (table->buckets == nullptr || table->size == 0 || key.string == nullptr) return;
  tov_hash_entry *const *slot = &table->buckets[tov_hash_bucket(table, key.hash)];
  if (step == TOV_PREFETCH_BUCKET) {
    __builtin_prefetch(slot);
  } else if (const tov_hash_entry *e = *slot) {
    if (step == TOV_PREFETCH_HEAD)
      __builtin_prefetch(e);
    else if (tov_hash_may_match(e, key))
      __builtin_prefetch(e->string);
    else if (e->next != nullptr)
      __builtin_prefetch(e->next);
  }
}
void tov_hash_rename(tov_hash_table *table, const char *new_key,
                     tov_hash_entry *entry);
void tov_hash_replace(tov_hash_table *table, tov_hash_entry *old_entry,
                      tov_hash_entry *new_entry);
void *tov_hash_allocate(tov_hash_table *table, uint32_t size);
tov_hash_entry *tov_hash_base_entry_new(tov_hash_entry *memory,
                                        tov_hash_table *table,
                                        const char *key);

typedef bool (*tov_hash_walk_fn)(tov_hash_entry *entry, void *data);
// Every entry, bucket order then chain order; stops when fn returns false.
// The table is frozen during the walk and unfrozen after it.
void tov_hash_walk(tov_hash_table *table, tov_hash_walk_fn fn, void *data);

// The walk of tov_hash_walk with `visit(entry)` in the place of the call
// back, for a walk whose step is to be compiled into the loop.
template <class Visit>
inline void tov_hash_walk_each(tov_hash_table *table, Visit &&visit) {
  // Buckets the walk looks ahead: it visits entries in no memory order and
  // would otherwise wait on the first touch of each entry and of its key.
  constexpr uint32_t kWalkAhead = 16;
  if (table->buckets == nullptr) return;
  table->frozen = 1;
  uint32_t i = 0;
  for (;;) {
    // The frozen table keeps its buckets, but a callback's own walk of it
    // unfreezes it: both are read again after each bucket's callbacks.
    tov_hash_entry *const *const buckets = table->buckets;
    const uint32_t size = table->size;
    // Most buckets are empty (the walk hash gives many names one value):
    // they are passed in a tight loop that asks for the head entry (its
    // first two lines) some buckets ahead, and for the key and the second
    // entry of the one half as far ahead, which has arrived by now (nearly
    // half the entries of a big link table are not the first of their
    // chain).
    const uint32_t ahead_end = size > kWalkAhead ? size - kWalkAhead : 0;
    for (; i < ahead_end; ++i) {
      if (const tov_hash_entry *a = buckets[i + kWalkAhead]) {
        __builtin_prefetch(a);
        __builtin_prefetch(reinterpret_cast<const char *>(a) + 64);
      }
      if (const tov_hash_entry *a = buckets[i + kWalkAhead / 2]) {
        __builtin_prefetch(a->string);
        if (a->next != nullptr) __builtin_prefetch(a->next);
      }
      if (buckets[i] != nullptr) break;
    }
    if (i >= ahead_end)
      while (i < size && buckets[i] == nullptr) ++i;
    if (i >= size) break;
    for (tov_hash_entry *e = buckets[i]; e != nullptr; e = e->next)
      if (!visit(e)) {
        table->frozen = 0;
        return;
      }
    ++i;
  }
  table->frozen = 0;
}
inline void tov_hash_traverse(tov_hash_table *table, tov_hash_walk_fn fn,
                              void *data) {
  tov_hash_walk(table, fn, data);
}

// ---------------------------------------------------------------------
// Output string table.

struct tov_strtab_entry {
  tov_hash_entry root;
  uint32_t offset;  // (uint32_t)-1 until placed
  tov_strtab_entry *next_in_order;
};

struct tov_strtab {
  tov_hash_table table;
  uint32_t total_size;
  tov_strtab_entry *first, *last;
  bool length_prefix;  // each string preceded by its 2-byte length
  // Names placed without an entry (_tov_strtab_add_new_name), in order,
  // all after `last`, with their offsets.
  const char **new_names;
  uint32_t *new_offsets;
  uint32_t new_count, new_capacity;
  // One bit per value of tov_strtab_filter_bit, set for the names of every
  // entry the table's buckets hold: a clear bit says a name has no entry
  // without a look at the buckets (the table is sized for every local of
  // the inputs, the names with entries are few, and the output's globals,
  // 100,000 of them in a big link, ask one by one).
  uint64_t entry_filter[1024];
};
// The filter bit of a name with walk hash `hash`.
constexpr uint32_t tov_strtab_filter_bit(uint32_t hash) {
  return (hash * 0x9e3779b1u) >> 16;
}

tov_strtab *_tov_strtab_create();
// One sized for about `expected` strings.
tov_strtab *_tov_strtab_create_for(uint32_t expected);
tov_strtab *_tov_strtab_create_prefixed();
void _tov_strtab_release(tov_strtab *table);
// Offset of the string, or (uint32_t)-1 on failure.
uint32_t _tov_strtab_add_string(tov_strtab *table, const char *string,
                                bool hash, bool copy);
// Room for `count` names of _tov_strtab_add_new_name without growing; a
// hint (false only when the room cannot be had).
bool _tov_strtab_reserve_new_names(tov_strtab *table, uint32_t count);
// _tov_strtab_add_string(table, key.string, true, false) for a name the
// caller has never passed here before (one key of a table it walks): the
// offset of an equal string added with an entry, else a new place without
// an entry.  The next add of any other kind gives these names their
// entries first, so every offset is the one the plain add would give.
uint32_t _tov_strtab_add_new_name(tov_strtab *table, const tov_hash_key &key);
uint32_t _tov_strtab_total_size(tov_strtab *table);
bool _tov_strtab_write(tov *file, tov_strtab *table);
