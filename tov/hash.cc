// String hash table and output string table (see tov/hash.h).
//
// Growth is part of the visible behaviour: the walk order of a table
// depends on its bucket count, and the linker's outputs follow walk
// orders.  So a table grows exactly when it passes three quarters load,
// to the next prime of a fixed list, and rehashing keeps runs of equal
// hashes together in their order.
#include "tov/hash.h"

#include <cstdlib>
#include <cstring>

#include "support/objpool.h"
#include "tov/libtov.h"
#include "tov/targets.h"
#include "tov/tov.h"
#include "tov/tovio.h"

namespace {

uint32_t default_size = 4051;

const uint32_t growth_primes[] = {
    31,        61,        127,       251,        509,        1021,
    2039,      4093,      8191,      16381,      32749,      65521,
    131071,    262139,    524287,    1048573,    2097143,    4194301,
    8388593,   16777213,  33554393,  67108859,   134217689,  268435399,
    536870909, 1073741789, 2147483647, 4294967291u,
};

// The smallest prime of the list greater than size, or 0.
uint32_t next_prime(uint32_t size) {
  for (uint32_t p : growth_primes)
    if (p > size) return p;
  return 0;
}

// Bytes of a bucket array, or 0 when that overflows the host's sizes.
size_t bucket_bytes(uint64_t count) {
  uint64_t bytes = count * sizeof(tov_hash_entry *);
  if (count != 0 && bytes / count != sizeof(tov_hash_entry *)) return 0;
  if (bytes > SIZE_MAX / 2) return 0;
  return static_cast<size_t>(bytes);
}

// The walk hash of a key (fixed: it decides the buckets) and, in the same
// pass, its check word: the walk hash's state after every byte, each
// rotated in, so names whose final walk hashes collide ("f100_0",
// "f530_0", "f925_0" share one) still differ in how they got there.
using key_hash = tov_hash_key;

// c + (c << 17) for every byte: one load in place of the shift and add on
// the walk hash's serial chain.
struct spread_table {
  uint32_t v[256];
  constexpr spread_table() : v() {
    for (uint32_t c = 0; c < 256; ++c) v[c] = c + (c << 17);
  }
};
constexpr spread_table kSpread;

[[gnu::always_inline]] inline key_hash hash_key(const char *key) {
  uint32_t h = 0;
  uint32_t f = 2166136261u;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(key);
  const unsigned char *p = s;
  auto step = [&](uint32_t c) {
    h += kSpread.v[c];
    h ^= h >> 2;
    f = ((f << 5) | (f >> 27)) ^ h;
  };
  // Two bytes a round: one pointer step for both.
  for (;; p += 2) {
    const uint32_t c0 = p[0];
    if (c0 == 0) break;
    step(c0);
    const uint32_t c1 = p[1];
    if (c1 == 0) {
      ++p;
      break;
    }
    step(c1);
  }
  const size_t n = static_cast<size_t>(p - s);
  uint32_t len = static_cast<uint32_t>(n);
  h += len + (len << 17);
  h ^= h >> 2;
  return {key, h, f != 0 ? f : 1u, n};
}

tov_hash_entry *insert_entry(tov_hash_table *table, const char *key, uint32_t hash,
                             uint32_t check);

// A released table (a descriptor whose memory was given back) finds
// nothing and makes nothing.
bool released(const tov_hash_table *table, bool create) {
  if (table->buckets != nullptr) return false;
  if (create) tov_set_error(tov_error_no_memory);
  return true;
}

void grow(tov_hash_table *table) {
  uint32_t new_size = next_prime(table->size);
  size_t bytes = new_size ? bucket_bytes(new_size) : 0;
  tov_hash_entry **buckets =
      bytes ? static_cast<tov_hash_entry **>(objpool_alloc(table->pool, bytes))
            : nullptr;
  if (buckets == nullptr) {
    table->frozen = 1;
    return;
  }
  std::memset(buckets, 0, bytes);
  const uint64_t reciprocal = tov_hash_reciprocal(new_size);
  for (uint32_t i = 0; i < table->size; ++i) {
    tov_hash_entry *chain = table->buckets[i];
    while (chain != nullptr) {
      // Move the run of entries with this hash as one piece, so that
      // their relative order is kept.
      tov_hash_entry *run_end = chain;
      while (run_end->next != nullptr && run_end->next->hash == chain->hash)
        run_end = run_end->next;
      tov_hash_entry *rest = run_end->next;
      uint32_t b = tov_hash_index(chain->hash, reciprocal, new_size);
      run_end->next = buckets[b];
      buckets[b] = chain;
      chain = rest;
    }
  }
  table->buckets = buckets;
  tov_hash_set_size(table, new_size);
}

}  // namespace

uint32_t _tov_hash_next_prime(uint32_t size) { return next_prime(size); }

uint32_t tov_hash_string(const char *key) { return hash_key(key).hash; }

tov_hash_key tov_hash_key_of(const char *string) { return hash_key(string); }

bool tov_hash_table_init_with_size(tov_hash_table *table,
                                   tov_hash_newfunc new_entry,
                                   uint32_t entry_size, uint32_t bucket_count) {
  size_t bytes = bucket_bytes(bucket_count);
  if (bucket_count == 0 || bytes == 0) {
    tov_set_error(tov_error_no_memory);
    return false;
  }
  table->pool = objpool_create();
  if (table->pool == nullptr) {
    tov_set_error(tov_error_no_memory);
    return false;
  }
  table->buckets =
      static_cast<tov_hash_entry **>(objpool_alloc(table->pool, bytes));
  if (table->buckets == nullptr) {
    objpool_destroy(table->pool);
    table->pool = nullptr;
    tov_set_error(tov_error_no_memory);
    return false;
  }
  std::memset(table->buckets, 0, bytes);
  table->new_entry = new_entry;
  tov_hash_set_size(table, bucket_count);
  table->count = 0;
  table->entry_size = entry_size;
  table->frozen = 0;
  return true;
}

bool tov_hash_table_init(tov_hash_table *table, tov_hash_newfunc new_entry,
                         uint32_t entry_size) {
  return tov_hash_table_init_with_size(table, new_entry, entry_size,
                                       default_size);
}

void tov_hash_choose_default_size(uint32_t n) {
  static const uint32_t sizes[] = {31,   61,   127,  251,   509,  1021,
                                   2039, 4091, 8191, 16381, 32749};
  for (uint32_t s : sizes) {
    if (s >= n) {
      default_size = s;
      return;
    }
  }
  default_size = 65537;
}

uint32_t tov_hash_default_size() { return default_size; }

void tov_hash_table_release(tov_hash_table *table) {
  if (table->pool != nullptr) objpool_destroy(table->pool);
  table->pool = nullptr;
  table->buckets = nullptr;
}

tov_hash_entry *tov_hash_lookup(tov_hash_table *table, const char *key,
                                bool create, bool copy) {
  return tov_hash_lookup_key(table, hash_key(key), create, copy);
}

tov_hash_entry *tov_hash_lookup_key(tov_hash_table *table, const tov_hash_key &k,
                                    bool create, bool copy) {
  if (released(table, create)) return nullptr;
  const char *key = k.string;
  if (tov_hash_entry *e = tov_hash_find_key(table, k)) return e;
  if (!create) return nullptr;
  if (copy) {
    char *dup = static_cast<char *>(objpool_alloc(table->pool, k.length + 1));
    if (dup == nullptr) {
      tov_set_error(tov_error_no_memory);
      return nullptr;
    }
    std::memcpy(dup, key, k.length + 1);
    key = dup;
  }
  return insert_entry(table, key, k.hash, k.check);
}

void tov_hash_prefetch(const tov_hash_table *table, const char *key, bool chain) {
  if (key == nullptr) return;
  tov_hash_prefetch_key(table, hash_key(key), chain ? TOV_PREFETCH_HEAD : TOV_PREFETCH_BUCKET);
}

namespace {
tov_hash_entry *insert_entry(tov_hash_table *table, const char *key, uint32_t hash,
                             uint32_t check) {
  tov_hash_entry *e = table->new_entry(nullptr, table, key);
  if (e == nullptr) return nullptr;
  e->string = key;
  e->hash = hash;
  e->check = check;
  uint32_t b = tov_hash_bucket(table, hash);
  e->next = table->buckets[b];
  table->buckets[b] = e;
  table->count++;
  if (!table->frozen && table->count > static_cast<uint32_t>(uint64_t{table->size} * 3 / 4))
    grow(table);
  return e;
}
}  // namespace

tov_hash_entry *tov_hash_insert_entry(tov_hash_table *table, const char *key,
                                      uint32_t hash) {
  // The key may be raw bytes without a terminator: its check stays unknown.
  return insert_entry(table, key, hash, 0);
}

tov_hash_entry *tov_hash_insert_key(tov_hash_table *table, const tov_hash_key &key) {
  if (released(table, true)) return nullptr;
  return insert_entry(table, key.string, key.hash, key.check);
}

void tov_hash_rename(tov_hash_table *table, const char *new_key,
                     tov_hash_entry *entry) {
  tov_hash_entry **p = &table->buckets[tov_hash_bucket(table, entry->hash)];
  while (*p != nullptr && *p != entry) p = &(*p)->next;
  if (*p == nullptr) TOV_ABORT("tov/hash", "tov_hash_rename");
  *p = entry->next;
  const key_hash k = hash_key(new_key);
  entry->string = new_key;
  entry->hash = k.hash;
  entry->check = k.check;
  uint32_t b = tov_hash_bucket(table, entry->hash);
  entry->next = table->buckets[b];
  table->buckets[b] = entry;
}

void tov_hash_replace(tov_hash_table *table, tov_hash_entry *old_entry,
                      tov_hash_entry *new_entry) {
  tov_hash_entry **p = &table->buckets[tov_hash_bucket(table, old_entry->hash)];
  while (*p != nullptr && *p != old_entry) p = &(*p)->next;
  if (*p == nullptr) TOV_ABORT("tov/hash", "tov_hash_replace");
  new_entry->next = old_entry->next;
  *p = new_entry;
}

void *tov_hash_allocate(tov_hash_table *table, uint32_t size) {
  void *p = objpool_alloc(table->pool, size);
  if (p == nullptr && size != 0) tov_set_error(tov_error_no_memory);
  return p;
}

tov_hash_entry *tov_hash_base_entry_new(tov_hash_entry *memory,
                                        tov_hash_table *table, const char *) {
  if (memory == nullptr)
    memory = static_cast<tov_hash_entry *>(
        tov_hash_allocate(table, sizeof(tov_hash_entry)));
  return memory;
}

void tov_hash_walk(tov_hash_table *table, tov_hash_walk_fn fn, void *data) {
  tov_hash_walk_each(table, [fn, data](tov_hash_entry *e) { return fn(e, data); });
}

// ---------------------------------------------------------------------
// String table.

namespace {

tov_hash_entry *strtab_newfunc(tov_hash_entry *memory, tov_hash_table *table,
                               const char *string) {
  if (memory == nullptr)
    memory = static_cast<tov_hash_entry *>(
        tov_hash_allocate(table, sizeof(tov_strtab_entry)));
  if (memory == nullptr) return nullptr;
  tov_hash_base_entry_new(memory, table, string);
  auto *e = reinterpret_cast<tov_strtab_entry *>(memory);
  e->offset = static_cast<uint32_t>(-1);
  e->next_in_order = nullptr;
  return memory;
}

tov_strtab *strtab_create(bool prefixed, uint32_t buckets) {
  auto *t = static_cast<tov_strtab *>(tov_heap_zalloc(sizeof(tov_strtab)));
  if (t == nullptr) return nullptr;
  if (!tov_hash_table_init_with_size(&t->table, strtab_newfunc, sizeof(tov_strtab_entry),
                                     buckets)) {
    std::free(t);
    return nullptr;
  }
  t->length_prefix = prefixed;
  return t;
}

}  // namespace

tov_strtab *_tov_strtab_create() { return strtab_create(false, default_size); }
tov_strtab *_tov_strtab_create_prefixed() { return strtab_create(true, default_size); }

tov_strtab *_tov_strtab_create_for(uint32_t expected) {
  // Offsets follow the order of insertion, never the buckets, so the size
  // is free: the first of the growth list that holds `expected` strings
  // below the growth load (no rehash, no abandoned bucket arrays).
  uint32_t buckets = default_size;
  while (buckets != 0 && uint64_t{expected} * 4 > uint64_t{buckets} * 3) buckets = next_prime(buckets);
  return strtab_create(false, buckets != 0 ? buckets : default_size);
}

void _tov_strtab_release(tov_strtab *table) {
  if (table == nullptr) return;
  tov_hash_table_release(&table->table);
  std::free(table->new_names);
  std::free(table->new_offsets);
  std::free(table);
}

namespace {

void note_entry(tov_strtab *table, uint32_t hash) {
  const uint32_t bit = tov_strtab_filter_bit(hash);
  table->entry_filter[bit / 64] |= uint64_t{1} << (bit % 64);
}

bool may_have_entry(const tov_strtab *table, uint32_t hash) {
  const uint32_t bit = tov_strtab_filter_bit(hash);
  return (table->entry_filter[bit / 64] >> (bit % 64) & 1) != 0;
}

void append_in_order(tov_strtab *table, tov_strtab_entry *e) {
  if (table->last == nullptr)
    table->first = e;
  else
    table->last->next_in_order = e;
  table->last = e;
}

// The names placed without an entry get their entries, in their order, at
// the offsets they have: the entries a plain add would have made.  They
// are distinct, and none equals an older entry (each was looked for when
// it was placed, and an add of another kind comes here first), so each is
// inserted without a look-up.  False (the error set) when memory runs out;
// the names not entered still wait.
bool enter_new_names(tov_strtab *table) {
  uint32_t done = 0;
  bool ok = true;
  for (; done < table->new_count; ++done) {
    auto *e = reinterpret_cast<tov_strtab_entry *>(
        tov_hash_insert_key(&table->table, hash_key(table->new_names[done])));
    if (e == nullptr) {
      ok = false;
      break;
    }
    e->offset = table->new_offsets[done];
    note_entry(table, e->root.hash);
    append_in_order(table, e);
  }
  const uint32_t left = table->new_count - done;
  if (left != 0 && done != 0) {
    std::memmove(table->new_names, table->new_names + done, left * sizeof *table->new_names);
    std::memmove(table->new_offsets, table->new_offsets + done, left * sizeof *table->new_offsets);
  }
  table->new_count = left;
  return ok;
}

}  // namespace

bool _tov_strtab_reserve_new_names(tov_strtab *table, uint32_t count) {
  if (count <= table->new_capacity) return true;
  auto *names = static_cast<const char **>(
      std::realloc(table->new_names, size_t{count} * sizeof *table->new_names));
  if (names == nullptr) return false;
  table->new_names = names;
  auto *offsets = static_cast<uint32_t *>(
      std::realloc(table->new_offsets, size_t{count} * sizeof *table->new_offsets));
  if (offsets == nullptr) return false;
  table->new_offsets = offsets;
  table->new_capacity = count;
  return true;
}

uint32_t _tov_strtab_add_new_name(tov_strtab *table, const tov_hash_key &key) {
  const uint32_t fail = static_cast<uint32_t>(-1);
  if (!table->length_prefix) {
    const auto *e =
        may_have_entry(table, key.hash)
            ? reinterpret_cast<const tov_strtab_entry *>(
                  tov_hash_lookup_key(&table->table, key, false, false))
            : nullptr;
    if (e != nullptr && e->offset != fail) return e->offset;
    if (e == nullptr &&
        (table->new_count < table->new_capacity ||
         _tov_strtab_reserve_new_names(
             table, table->new_capacity < 1024 ? 1024 : table->new_capacity * 2))) {
      const uint32_t offset = table->total_size;
      table->total_size += static_cast<uint32_t>(key.length) + 1;
      table->new_names[table->new_count] = key.string;
      table->new_offsets[table->new_count] = offset;
      ++table->new_count;
      return offset;
    }
  }
  return _tov_strtab_add_string(table, key.string, true, false);
}

uint32_t _tov_strtab_add_string(tov_strtab *table, const char *string,
                                bool hash, bool copy) {
  const uint32_t fail = static_cast<uint32_t>(-1);
  if (table->new_count != 0 && !enter_new_names(table)) return fail;
  tov_strtab_entry *e;
  size_t length;
  if (hash) {
    const tov_hash_key key = tov_hash_key_of(string);
    e = reinterpret_cast<tov_strtab_entry *>(tov_hash_lookup_key(&table->table, key, true, copy));
    if (e == nullptr) return fail;
    if (e->offset != fail) return e->offset;
    note_entry(table, key.hash);
    length = key.length;
  } else {
    e = reinterpret_cast<tov_strtab_entry *>(
        strtab_newfunc(nullptr, &table->table, string));
    if (e == nullptr) return fail;
    length = std::strlen(string);
    if (copy) {
      size_t n = length + 1;
      char *dup = static_cast<char *>(
          tov_hash_allocate(&table->table, static_cast<uint32_t>(n)));
      if (dup == nullptr) return fail;
      std::memcpy(dup, string, n);
      string = dup;
    }
    e->root.string = string;
  }
  uint32_t len = static_cast<uint32_t>(length);
  if (table->length_prefix) {
    e->offset = table->total_size + 2;
    table->total_size += len + 3;
  } else {
    e->offset = table->total_size;
    table->total_size += len + 1;
  }
  append_in_order(table, e);
  return e->offset;
}

uint32_t _tov_strtab_total_size(tov_strtab *table) { return table->total_size; }

bool _tov_strtab_write(tov *file, tov_strtab *table) {
  for (tov_strtab_entry *e = table->first; e != nullptr; e = e->next_in_order) {
    const char *s = e->root.string;
    int64_t len = static_cast<int64_t>(std::strlen(s)) + 1;
    if (table->length_prefix) {
      uint8_t prefix[2];
      file->target->write_data16(static_cast<uint32_t>(len), prefix);
      if (tov_write_bytes(prefix, 2, file) != 2) return false;
    }
    if (tov_write_bytes(s, len, file) != len) return false;
  }
  for (uint32_t i = 0; i < table->new_count; ++i) {
    const char *s = table->new_names[i];
    int64_t len = static_cast<int64_t>(std::strlen(s)) + 1;
    if (tov_write_bytes(s, len, file) != len) return false;
  }
  return true;
}
