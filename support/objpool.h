// Object pool: the arena behind every object-file descriptor and every
// string hash table of the object-file library.
//
// Small objects are carved from blocks of 4064 bytes, each in a 4 KiB slot
// of a region that the kernel may back with huge pages (objpool.cc); a
// released block is kept for the next pool.  A request of 512 bytes or
// more that does not fit the current block gets a block of its own, so
// large objects do not waste the rest of a small block. The pool is
// released as a whole, or back to a given object (freeing it and everything
// allocated after it). A failed host allocation gives null and leaves the
// pool unchanged: the library turns that into its "Memory exhausted" error.
//
// Zeroed memory (objpool_zalloc) is cleared only where it may have been
// written: a small block fresh from its region is zero as the kernel gave
// it, so a pool remembers from where in its current block no byte was ever
// handed out, and large zeroed blocks come from calloc.
#pragma once

#include <cstddef>
#include <cstdint>

// Every block starts with this header. A small block has a null saved
// position; a large block keeps the pool's next_free at its creation.
struct objpool_block {
  objpool_block *older;
  char *saved_position;
};

struct objpool {
  char *next_free;              // next free byte of the current small block
  uint32_t space_left;          // free bytes left there
  objpool_block *newest_block;  // newest block of any kind
  // Every byte of the current small block at or above both this and
  // next_free is zero (the block's end when nothing is known).
  char *zero_from;
};

constexpr size_t kObjpoolBlockSize = 4064;
constexpr size_t kObjpoolHeaderSize = sizeof(objpool_block);
constexpr size_t kObjpoolAlign = 8;
constexpr size_t kObjpoolLargeObject = 512;

objpool *objpool_create(void);
// Slow path of objpool_alloc: a new small or large block. The split is by
// the size asked for, so a request of 511 bytes (rounded to 512) is small.
void *objpool_alloc_block(objpool *pool, size_t size, size_t rounded);
// The same for objpool_zalloc: the memory comes back zeroed.
void *objpool_zalloc_block(objpool *pool, size_t size, size_t rounded);
// Frees the object at address and everything allocated after it; an
// address the pool never handed out aborts the program.
void objpool_free_from(objpool *pool, void *address);
void objpool_destroy(objpool *pool);

// The bytes a request of `size` takes (a multiple of 8, at least 8), or
// 0 when that does not fit a size_t.
inline size_t objpool_rounded(size_t size) {
  if (size > SIZE_MAX - kObjpoolAlign) return 0;
  return size == 0 ? kObjpoolAlign : (size + kObjpoolAlign - 1) & ~(kObjpoolAlign - 1);
}

// The next `rounded` bytes of the current small block, or null when they
// do not fit there.
inline char *objpool_take(objpool *pool, size_t rounded) {
  if (rounded > pool->space_left) return nullptr;
  char *p = pool->next_free;
  pool->next_free += rounded;
  pool->space_left -= static_cast<uint32_t>(rounded);
  return p;
}

// Memory aligned to 8 for size bytes (0 counts as 1), or null.
inline void *objpool_alloc(objpool *pool, size_t size) {
  const size_t rounded = objpool_rounded(size);
  if (rounded == 0) return nullptr;
  if (char *p = objpool_take(pool, rounded)) return p;
  return objpool_alloc_block(pool, size, rounded);
}

// objpool_alloc with the memory zeroed (null on failure).
inline void *objpool_zalloc(objpool *pool, size_t size) {
  const size_t rounded = objpool_rounded(size);
  if (rounded == 0) return nullptr;
  if (char *p = objpool_take(pool, rounded)) {
    if (p < pool->zero_from) __builtin_memset(p, 0, size);
    return p;
  }
  return objpool_zalloc_block(pool, size, rounded);
}
