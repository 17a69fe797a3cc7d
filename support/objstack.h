// Object stack: many small objects handed out from large chunks and freed in
// stack order (freeing one object frees it and every object allocated after
// it).  The linker core keeps its statement tree, its expression trees and
// the other records of the layout engine on one such stack for the whole
// run, and the map printer uses a second one that it frees back after each
// use.
//
// Allocation is a pointer bump inside the newest chunk; only a full chunk
// asks the caller-given allocation function for a new one.  An object that
// is being built (the bytes between object_base and next_free) moves along
// to the new chunk, so growth stays amortised.
#pragma once

#include <cstddef>

// Header at the start of every chunk; the contents follow it directly.
struct objstack_chunk {
  char *limit;              // end of the chunk
  objstack_chunk *previous; // the older chunk, null for the first
};

// Flag bits of objstack::flags.
enum : unsigned char {
  OBJSTACK_USE_EXTRA_ARG = 0x01,  // the chunk functions take extra_arg first
  OBJSTACK_MAYBE_EMPTY = 0x02,    // a chunk may hold an empty object
  OBJSTACK_ALLOC_FAILED = 0x04,   // cleared at initialisation, never set
};

struct objstack {
  int chunk_size;          // preferred chunk size, header included
  objstack_chunk *chunk;   // newest chunk
  char *object_base;       // the next object to be handed out
  char *next_free;         // first free byte of the current chunk
  char *chunk_limit;       // end of the current chunk
  int scratch;             // working word for inline operations
  int alignment_mask;      // alignment - 1
  // One of the two call forms is used, chosen by OBJSTACK_USE_EXTRA_ARG.
  union {
    void *(*plain)(size_t);
    void *(*with_arg)(void *, size_t);
  } chunk_alloc;
  union {
    void (*plain)(void *);
    void (*with_arg)(void *, void *);
  } chunk_free;
  void *extra_arg;
  unsigned char flags;
};

constexpr int kObjstackDefaultChunkSize = 4072;
constexpr size_t kObjstackHeaderSize = sizeof(objstack_chunk);

// Called when a chunk cannot be allocated; objstack_default_failure at
// start.  It must not return.
extern void (*objstack_failure_handler)(void);
// Exit status of the default failure handler (1 at start).
extern int objstack_failure_status;
// Writes "memory exhausted\n" to the standard error stream and exits with
// objstack_failure_status, without the program's exit clean-up.
[[noreturn]] void objstack_default_failure(void);

// chunk size 0 means 4072, alignment 0 means 8.  Both return 1.
int objstack_init(objstack *stack, int chunk_size, int alignment,
                  void *(*chunk_alloc)(size_t), void (*chunk_free)(void *));
int objstack_init_with_arg(objstack *stack, int chunk_size, int alignment,
                           void *(*chunk_alloc)(void *, size_t),
                           void (*chunk_free)(void *, void *), void *extra_arg);

// Makes room for the object being built plus length more bytes.
void objstack_new_chunk(objstack *stack, int length);
// Frees the object at address and everything newer; null frees every chunk
// (the stack must then be initialised again).  An address no chunk holds
// aborts the program.
void objstack_free_to(objstack *stack, void *address);
void objstack_release(objstack *stack, void *address);
// 1 when a chunk of the stack holds the address (chunk start < address <=
// chunk limit).
int objstack_contains(const objstack *stack, const void *address);
// The bytes of all chunks, headers included.
size_t objstack_memory_used(const objstack *stack);

// n bytes aligned to the stack's alignment.
inline void *objstack_alloc(objstack *stack, int n) {
  if (stack->chunk_limit - stack->next_free < n) objstack_new_chunk(stack, n);
  stack->next_free += n;
  char *result = stack->object_base;
  if (stack->next_free == result) stack->flags |= OBJSTACK_MAYBE_EMPTY;
  char *chunk_start = reinterpret_cast<char *>(stack->chunk);
  size_t mask = static_cast<size_t>(stack->alignment_mask);
  size_t aligned = (reinterpret_cast<size_t>(stack->next_free) + mask) & ~mask;
  // Compared as offsets from the chunk start, so the clamp holds even where
  // rounding passes the end of the address space.
  if (aligned - reinterpret_cast<size_t>(chunk_start) >
      static_cast<size_t>(stack->chunk_limit - chunk_start))
    stack->next_free = stack->chunk_limit;
  else
    stack->next_free = chunk_start + (aligned - reinterpret_cast<size_t>(chunk_start));
  stack->object_base = stack->next_free;
  return result;
}

// Frees the object at address and everything allocated after it.
inline void objstack_free(objstack *stack, void *address) {
  char *a = static_cast<char *>(address);
  char *chunk_start = reinterpret_cast<char *>(stack->chunk);
  if (stack->chunk && a > chunk_start && a < stack->chunk_limit) {
    stack->next_free = stack->object_base = a;
    return;
  }
  objstack_free_to(stack, address);
}
