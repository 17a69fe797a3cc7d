// Open-addressing hash table of element pointers (double hashing).
//
// The table stores untyped element pointers; its creator supplies the hash
// and equality of elements, an optional delete function run when an
// element leaves the table, and the allocation functions for the table
// record and the slot array.  Sizes are always primes from a fixed table,
// and both the start slot and the probe step come from the hash, so the
// order in which `oahash_traverse` visits elements depends only on the
// hashes and the order of insertions and removals: outputs that walk a
// table are reproducible.  The archive reader caches members by header
// position in one; the version-script patterns and the ELF and MIPS back
// ends (local symbols, GOT entries, stubs, .eh_frame records) use them too.
//
// A caller that inserts gets a slot address from oahash_find_slot and
// writes its element there itself:
//   void **slot = oahash_find_slot(table, &key, OAHASH_INSERT);
//   if (slot == nullptr) ...out of memory...
//   if (*slot == OAHASH_EMPTY) *slot = new_element(key);
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t (*oahash_hash_fn)(const void *element);
// (stored element, looked-up element): non-zero when equal.
typedef int (*oahash_equal_fn)(const void *stored, const void *wanted);
typedef void (*oahash_delete_fn)(void *element);
typedef void *(*oahash_alloc_fn)(size_t count, size_t size);
typedef void (*oahash_free_fn)(void *block);
typedef void *(*oahash_alloc_arg_fn)(void *arg, size_t count, size_t size);
typedef void (*oahash_free_arg_fn)(void *arg, void *block);
// Called with a live slot; returning 0 stops the walk.
typedef int (*oahash_visit_fn)(void **slot, void *data);

// Slot values that are not elements.
#define OAHASH_EMPTY (static_cast<void *>(nullptr))
#define OAHASH_DELETED (reinterpret_cast<void *>(uintptr_t{1}))

enum oahash_insert_option { OAHASH_NO_INSERT = 0, OAHASH_INSERT = 1 };

struct oahash_table {
  oahash_hash_fn hash_fn;
  oahash_equal_fn equal_fn;
  oahash_delete_fn delete_fn;  // or null
  void **slots;
  uint32_t size;         // a prime of the prime table
  uint32_t n_elements;   // occupied slots, deleted ones included
  uint32_t n_deleted;
  uint32_t searches;
  uint32_t collisions;
  oahash_alloc_fn alloc_fn;  // slot arrays
  oahash_free_fn free_fn;    // or null
  void *alloc_arg;
  oahash_alloc_arg_fn alloc_with_arg_fn;  // takes precedence over alloc_fn
  oahash_free_arg_fn free_with_arg_fn;    // used only when free_fn is null
  uint32_t prime_index;
};

oahash_table *oahash_create_full(size_t size_hint, oahash_hash_fn hash,
                                 oahash_equal_fn equal, oahash_delete_fn del,
                                 oahash_alloc_fn table_alloc,
                                 oahash_alloc_fn slot_alloc,
                                 oahash_free_fn free_fn);
oahash_table *oahash_create_with_allocator(size_t size_hint, oahash_hash_fn hash,
                                           oahash_equal_fn equal,
                                           oahash_delete_fn del,
                                           oahash_alloc_fn alloc,
                                           oahash_free_fn free_fn);
// Guarded allocation: never null (running out of memory ends the program).
oahash_table *oahash_create(size_t size_hint, oahash_hash_fn hash,
                            oahash_equal_fn equal, oahash_delete_fn del);
// The host's allocation: null when memory runs out.
oahash_table *oahash_try_create(size_t size_hint, oahash_hash_fn hash,
                                oahash_equal_fn equal, oahash_delete_fn del);
oahash_table *oahash_create_with_arg_allocator(size_t size_hint, oahash_hash_fn hash,
                                               oahash_equal_fn equal,
                                               oahash_delete_fn del, void *arg,
                                               oahash_alloc_arg_fn alloc,
                                               oahash_free_arg_fn free_fn);
void oahash_set_functions(oahash_table *table, oahash_hash_fn hash,
                          oahash_equal_fn equal, oahash_delete_fn del, void *arg,
                          oahash_alloc_arg_fn alloc, oahash_free_arg_fn free_fn);

void oahash_destroy(oahash_table *table);
void oahash_empty(oahash_table *table);

void *oahash_find(oahash_table *table, const void *element);
void *oahash_find_hashed(oahash_table *table, const void *element, uint32_t hash);
void **oahash_find_slot(oahash_table *table, const void *element,
                        oahash_insert_option insert);
void **oahash_find_slot_hashed(oahash_table *table, const void *element,
                               uint32_t hash, oahash_insert_option insert);
void oahash_remove(oahash_table *table, const void *element);
void oahash_remove_hashed(oahash_table *table, const void *element, uint32_t hash);
// Aborts on a slot outside the table or one without a live element.
void oahash_clear_slot(oahash_table *table, void **slot);

// Shrinks a sparse table first (see oahash_expand), then walks.
void oahash_traverse(oahash_table *table, oahash_visit_fn visit, void *data);
// Visits live slots from the first to the last; visit may clear its slot.
void oahash_traverse_noresize(oahash_table *table, oahash_visit_fn visit, void *data);

// Resizes to twice the live count when the table is too full or too
// sparse, and drops the deleted marks.  0 (table unchanged) when the new
// array cannot be allocated.
int oahash_expand(oahash_table *table);

uint32_t oahash_slot_count(const oahash_table *table);
uint32_t oahash_live_count(const oahash_table *table);
double oahash_collision_ratio(const oahash_table *table);

// Row of the first prime >= n; above the largest prime prints
// "Cannot find prime bigger than %lu\n" and aborts.
uint32_t oahash_prime_index(unsigned long n);
// The prime of a row (rows 0 to 29), for tests and statistics.
uint32_t oahash_prime_at(uint32_t row);
// x mod (the prime of row) and x mod (that prime - 2), computed without a
// division from the row's multipliers.
uint32_t oahash_mod_prime(uint32_t x, uint32_t row);
uint32_t oahash_mod_prime_less_2(uint32_t x, uint32_t row);

uint32_t oahash_pointer_hash(const void *pointer);
int oahash_pointer_equal(const void *a, const void *b);
extern oahash_hash_fn oahash_pointer_hash_fn;
extern oahash_equal_fn oahash_pointer_equal_fn;

// Bob Jenkins' lookup2 hash of `length` bytes.
uint32_t jenkins_hash_bytes(const void *bytes, size_t length, uint32_t initial);
