// Object pool blocks and release (see objpool.h).
//
// Blocks form one list from the newest to the oldest. The current small
// block is the newest block with a null saved position; large blocks made
// while it was current sit in front of it, their saved positions rising
// with their age, which is what lets a release back to an object keep
// exactly the large blocks made before it.
#include "support/objpool.h"

#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OBJPOOL_HOST_BLOCKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define OBJPOOL_HOST_BLOCKS 1
#endif
#if !defined(OBJPOOL_HOST_BLOCKS)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// Small blocks.  A big link touches hundreds of MiB of pool memory for the
// first time, one page fault per 4 KiB page through the host allocator;
// small blocks are therefore carved from regions the kernel may back with
// 2 MiB pages (one fault per region), and a released small block waits on
// a free list for the next pool.  Regions stay until the process ends.
// Under the address sanitizer every block is the host allocator's, so the
// sanitizer sees each block's bounds.
#if defined(OBJPOOL_HOST_BLOCKS)
void *new_small_block(bool *fresh) {
  *fresh = false;
  return malloc(kObjpoolBlockSize);
}
void release_small_block(objpool_block *b) { free(b); }
#else
constexpr size_t kSlot = 4096;  // one small block, page-aligned
static_assert(kObjpoolBlockSize <= kSlot, "a small block fits its slot");
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kRegion = size_t{32} << 20;  // reserved at a time; touched as used

struct free_slot {
  free_slot *next;
};
free_slot *free_slots = nullptr;
char *region_next = nullptr;
char *region_end = nullptr;

bool reserve_region() {
  // Room to align the region to a huge page; the ends outside go back.
  const size_t span = kRegion + kHugePage;
  void *raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return false;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t tail = aligned + kRegion;
  if (start + span > tail) munmap(reinterpret_cast<void *>(tail), start + span - tail);
  madvise(reinterpret_cast<void *>(aligned), kRegion, MADV_HUGEPAGE);  // a hint only
  region_next = reinterpret_cast<char *>(aligned);
  region_end = region_next + kRegion;
  return true;
}

// *fresh tells whether the block is still as the kernel gave it (zero):
// a slot taken from a region for the first time.
void *new_small_block(bool *fresh) {
  if (free_slots != nullptr) {
    free_slot *s = free_slots;
    free_slots = s->next;
    *fresh = false;
    return s;
  }
  if (region_next == region_end && !reserve_region()) return nullptr;
  void *b = region_next;
  region_next += kSlot;
  *fresh = true;
  return b;
}

void release_small_block(objpool_block *b) {
  auto *s = reinterpret_cast<free_slot *>(b);
  s->next = free_slots;
  free_slots = s;
}
#endif

// Large blocks, like most of the program's other allocations, come from the
// host heap, which a big link grows by tens of MiB at one fault per 4 KiB
// page.  The heap is therefore made to grow in steps of kHeapStep, and
// each step is advised for 2 MiB pages once a large block sees it (the
// heap's end is a variable of the C library, so the test is cheap).
#if defined(OBJPOOL_HOST_BLOCKS)
void follow_heap_growth() {}
#else
constexpr size_t kHeapStep = size_t{16} << 20;
char *heap_advised_end = nullptr;  // null until the first look

void follow_heap_growth() {
  char *end = static_cast<char *>(sbrk(0));
  if (end == heap_advised_end || end == reinterpret_cast<char *>(-1)) return;
  uintptr_t low;
  if (heap_advised_end == nullptr) {
    mallopt(M_TOP_PAD, static_cast<int>(kHeapStep));
    // What lies below the heap's first huge page is the program's own data.
    low = (reinterpret_cast<uintptr_t>(end) + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  } else {
    char *from = heap_advised_end < end ? heap_advised_end : end;
    low = reinterpret_cast<uintptr_t>(from) & ~uintptr_t{kHugePage - 1};
  }
  heap_advised_end = end;
  const uintptr_t high = reinterpret_cast<uintptr_t>(end) & ~uintptr_t{kHugePage - 1};
  if (high > low) madvise(reinterpret_cast<void *>(low), high - low, MADV_HUGEPAGE);  // a hint only
}
#endif

char *block_data(objpool_block *b) { return reinterpret_cast<char *>(b) + kObjpoolHeaderSize; }
char *block_end(objpool_block *b) { return reinterpret_cast<char *>(b) + kObjpoolBlockSize; }
bool is_small(const objpool_block *b) { return b->saved_position == nullptr; }
void release_block(objpool_block *b) {
  if (is_small(b))
    release_small_block(b);
  else
    free(b);
}

bool small_block_holds(objpool_block *b, const char *address) {
  auto start = reinterpret_cast<uintptr_t>(b);
  auto a = reinterpret_cast<uintptr_t>(address);
  return a > start && a < start + kObjpoolBlockSize;
}

// The zero mark of a block taken as the current one: its data start when
// the block is fresh, else its end (nothing known).
char *zero_mark(objpool_block *b, bool fresh) { return fresh ? block_data(b) : block_end(b); }

}  // namespace

objpool *objpool_create(void) {
  auto *pool = static_cast<objpool *>(malloc(sizeof(objpool)));
  if (!pool) return nullptr;
  bool fresh = false;
  auto *block = static_cast<objpool_block *>(new_small_block(&fresh));
  if (!block) {
    free(pool);
    return nullptr;
  }
  block->older = nullptr;
  block->saved_position = nullptr;
  pool->next_free = block_data(block);
  pool->space_left = kObjpoolBlockSize - kObjpoolHeaderSize;
  pool->newest_block = block;
  pool->zero_from = zero_mark(block, fresh);
  return pool;
}

namespace {

// A large block of its own (zeroed by calloc when asked), in front of the
// current small block.
void *large_block(objpool *pool, size_t rounded, bool zeroed) {
  if (rounded > SIZE_MAX - kObjpoolHeaderSize) return nullptr;
  auto *block = static_cast<objpool_block *>(zeroed ? calloc(1, rounded + kObjpoolHeaderSize)
                                                    : malloc(rounded + kObjpoolHeaderSize));
  if (!block) return nullptr;
  follow_heap_growth();
  block->older = pool->newest_block;
  block->saved_position = pool->next_free;
  pool->newest_block = block;
  return block_data(block);
}

// A new current small block whose first `rounded` bytes are handed out;
// *fresh tells whether they are zero.
void *small_block(objpool *pool, size_t rounded, bool *fresh) {
  auto *block = static_cast<objpool_block *>(new_small_block(fresh));
  if (!block) return nullptr;
  block->older = pool->newest_block;
  block->saved_position = nullptr;
  pool->newest_block = block;
  // Whatever was left in the previous small block is abandoned.
  pool->next_free = block_data(block) + rounded;
  pool->space_left = static_cast<uint32_t>(kObjpoolBlockSize - kObjpoolHeaderSize - rounded);
  pool->zero_from = zero_mark(block, *fresh);
  return block_data(block);
}

}  // namespace

void *objpool_alloc_block(objpool *pool, size_t size, size_t rounded) {
  if (size >= kObjpoolLargeObject) return large_block(pool, rounded, false);
  bool fresh = false;
  return small_block(pool, rounded, &fresh);
}

void *objpool_zalloc_block(objpool *pool, size_t size, size_t rounded) {
  if (size >= kObjpoolLargeObject) return large_block(pool, rounded, true);
  bool fresh = false;
  void *p = small_block(pool, rounded, &fresh);
  if (p != nullptr && !fresh) std::memset(p, 0, size);
  return p;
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
    // Allocation resumes at the object: what was handed out after it, up
    // to next_free, may have been written.
    if (last_small_passed)
      pool->zero_from = block_end(holder);
    else if (pool->next_free > pool->zero_from)
      pool->zero_from = pool->next_free;
    if (last_small_passed) {
      for (bool done = false; !done;) {
        objpool_block *older = cur->older;
        done = cur == last_small_passed;
        release_block(cur);
        cur = older;
      }
    }
    // Only large blocks remain before the holder; those made after the
    // object (saved position past it) go.
    while (cur != holder &&
         reinterpret_cast<uintptr_t>(cur->saved_position) > reinterpret_cast<uintptr_t>(b)) {
      objpool_block *older = cur->older;
      release_block(cur);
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
    release_block(cur);
    cur = older;
  }
  pool->newest_block = cur;
  objpool_block *small = cur;
  while (small && !is_small(small)) small = small->older;
  pool->next_free = saved;
  pool->space_left = small ? static_cast<uint32_t>(block_end(small) - saved) : 0;
  // Whether the resumed small block was written past `saved` is not known.
  pool->zero_from = small ? block_end(small) : saved;
}

void objpool_destroy(objpool *pool) {
  if (!pool) return;
  for (objpool_block *b = pool->newest_block; b;) {
    objpool_block *older = b->older;
    release_block(b);
    b = older;
  }
  free(pool);
}
