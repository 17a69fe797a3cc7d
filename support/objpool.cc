// Object pool blocks and release (see objpool.h).
//
// Blocks form one list from the newest to the oldest. The current small
// block is the newest block with a null saved position; large blocks made
// while it was current sit in front of it, their saved positions rising
// with their age, which is what lets a release back to an object keep
// exactly the large blocks made before it.
#include "support/objpool.h"

#include <cstdlib>

namespace {

char *block_data(objpool_block *b) { return reinterpret_cast<char *>(b) + kObjpoolHeaderSize; }
char *block_end(objpool_block *b) { return reinterpret_cast<char *>(b) + kObjpoolBlockSize; }
bool is_small(const objpool_block *b) { return b->saved_position == nullptr; }

bool small_block_holds(objpool_block *b, const char *address) {
  auto start = reinterpret_cast<uintptr_t>(b);
  auto a = reinterpret_cast<uintptr_t>(address);
  return a > start && a < start + kObjpoolBlockSize;
}

}  // namespace

objpool *objpool_create(void) {
  auto *pool = static_cast<objpool *>(malloc(sizeof(objpool)));
  if (!pool) return nullptr;
  auto *block = static_cast<objpool_block *>(malloc(kObjpoolBlockSize));
  if (!block) {
    free(pool);
    return nullptr;
  }
  block->older = nullptr;
  block->saved_position = nullptr;
  pool->next_free = block_data(block);
  pool->space_left = kObjpoolBlockSize - kObjpoolHeaderSize;
  pool->newest_block = block;
  return pool;
}

void *objpool_alloc_block(objpool *pool, size_t size, size_t rounded) {
  if (size >= kObjpoolLargeObject) {
    if (rounded > SIZE_MAX - kObjpoolHeaderSize) return nullptr;
    auto *block = static_cast<objpool_block *>(malloc(rounded + kObjpoolHeaderSize));
    if (!block) return nullptr;
    block->older = pool->newest_block;
    block->saved_position = pool->next_free;
    pool->newest_block = block;
    return block_data(block);
  }
  auto *block = static_cast<objpool_block *>(malloc(kObjpoolBlockSize));
  if (!block) return nullptr;
  block->older = pool->newest_block;
  block->saved_position = nullptr;
  pool->newest_block = block;
  // Whatever was left in the previous small block is abandoned.
  pool->next_free = block_data(block) + rounded;
  pool->space_left = static_cast<uint32_t>(kObjpoolBlockSize - kObjpoolHeaderSize - rounded);
  return block_data(block);
}

void objpool_free_from(objpool *pool, void *address) {
  char *b = static_cast<char *>(address);

  // Find the block holding the object; remember the last small block
  // passed on the way (every block up to it was made after the object).
  objpool_block *last_small_passed = nullptr;
  objpool_block *holder = pool->newest_block;
  for (; holder; holder = holder->older) {
    if (is_small(holder)) {
      if (small_block_holds(holder, b)) break;
      last_small_passed = holder;
    } else if (block_data(holder) == b) {
      break;
    }
  }
  if (!holder) abort();

  if (is_small(holder)) {
    objpool_block *cur = pool->newest_block;
    if (last_small_passed) {
      for (bool done = false; !done;) {
        objpool_block *older = cur->older;
        done = cur == last_small_passed;
        free(cur);
        cur = older;
      }
    }
    // Only large blocks remain before the holder; those made after the
    // object (saved position past it) go.
    while (cur != holder &&
         reinterpret_cast<uintptr_t>(cur->saved_position) > reinterpret_cast<uintptr_t>(b)) {
      objpool_block *older = cur->older;
      free(cur);
      cur = older;
    }
    pool->newest_block = cur;
    pool->next_free = b;
    pool->space_left = static_cast<uint32_t>(block_end(holder) - b);
    return;
  }

  // A large object: it and every newer block go; allocation resumes where
  // it stood when the large block was made.
  char *saved = holder->saved_position;
  objpool_block *cur = pool->newest_block;
  for (bool done = false; !done;) {
    objpool_block *older = cur->older;
    done = cur == holder;
    free(cur);
    cur = older;
  }
  pool->newest_block = cur;
  objpool_block *small = cur;
  while (small && !is_small(small)) small = small->older;
  pool->next_free = saved;
  pool->space_left = small ? static_cast<uint32_t>(block_end(small) - saved) : 0;
}

void objpool_destroy(objpool *pool) {
  if (!pool) return;
  for (objpool_block *b = pool->newest_block; b;) {
    objpool_block *older = b->older;
    free(b);
    b = older;
  }
  free(pool);
}
