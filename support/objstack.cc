// Object stack chunks: initialisation, growth, freeing back to an object and
// the default failure handler.  The inline fast paths live in the header.
#include "support/objstack.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Runs in two cases: call_alloc got null for a chunk, or objstack_new_chunk found a size that
// cannot be represented.
void (*objstack_failure_handler)(void) = objstack_default_failure;
int objstack_failure_status = 1;

void objstack_default_failure(void) {
  static const char message[] = "memory exhausted\n";
  // Written straight to descriptor 2 because _exit does not flush stdio buffers; sizeof minus 1
  // leaves out the NUL, so 17 bytes go out.
  ssize_t written = write(2, message, sizeof message - 1);
  (void)written;
  _exit(objstack_failure_status);
}

namespace {

// The flag picks the union member to call, so an initialiser must store the flags, extra_arg and
// both functions before begin asks for the first chunk.
objstack_chunk *call_alloc(objstack *stack, size_t size) {
  void *p = (stack->flags & OBJSTACK_USE_EXTRA_ARG)
                ? stack->chunk_alloc.with_arg(stack->extra_arg, size)
                : stack->chunk_alloc.plain(size);
  // The callers write into the chunk header at once, which is why the handler must not return.
  if (!p) objstack_failure_handler();
  return static_cast<objstack_chunk *>(p);
}

void call_free(objstack *stack, objstack_chunk *chunk) {
  if (stack->flags & OBJSTACK_USE_EXTRA_ARG)
    stack->chunk_free.with_arg(stack->extra_arg, chunk);
  else
    stack->chunk_free.plain(chunk);
}

char *contents(objstack_chunk *chunk) {
  return reinterpret_cast<char *>(chunk) + kObjstackHeaderSize;
}

// Steps shared by both initialisers once the functions are stored.
int begin(objstack *stack, int chunk_size, int alignment) {
  if (chunk_size <= 0) chunk_size = kObjstackDefaultChunkSize;
  // The header must fit; a smaller size would make every chunk useless.
  if (static_cast<size_t>(chunk_size) < kObjstackHeaderSize)
    chunk_size = static_cast<int>(kObjstackHeaderSize);
  stack->chunk_size = chunk_size;
  // The alignment has to be a power of two for the mask to work: 16 gives 15, and rounding 35 up
  // is then (35 + 15) & ~15 = 48.
  stack->alignment_mask = alignment ? alignment - 1 : 7;
  stack->scratch = 0;
  objstack_chunk *chunk = call_alloc(stack, static_cast<size_t>(chunk_size));
  stack->chunk = chunk;
  stack->object_base = stack->next_free = contents(chunk);
  // chunk_size counts the header: with 8-byte pointers the default 4072 leaves 4056 bytes for
  // objects.
  stack->chunk_limit = chunk->limit = reinterpret_cast<char *>(chunk) + chunk_size;
  chunk->previous = nullptr;
  // Clears two bits and keeps OBJSTACK_USE_EXTRA_ARG, which the initialiser has just stored.
  stack->flags &= static_cast<unsigned char>(~(OBJSTACK_MAYBE_EMPTY | OBJSTACK_ALLOC_FAILED));
  return 1;
}

// The limit itself counts as held, since an empty object in a full chunk sits exactly there; the
// chunk start does not, being the header. Addresses are compared as integers because they may
// belong to unrelated allocations.
bool holds(const objstack_chunk *chunk, const void *address) {
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  return reinterpret_cast<uintptr_t>(chunk) < a &&
         a <= reinterpret_cast<uintptr_t>(chunk->limit);
}

}  // namespace

int objstack_init(objstack *stack, int chunk_size, int alignment,
                  void *(*chunk_alloc)(size_t), void (*chunk_free)(void *)) {
  stack->flags = 0;
  stack->extra_arg = nullptr;
  stack->chunk_alloc.plain = chunk_alloc;
  stack->chunk_free.plain = chunk_free;
  return begin(stack, chunk_size, alignment);
}

int objstack_init_with_arg(objstack *stack, int chunk_size, int alignment,
                           void *(*chunk_alloc)(void *, size_t),
                           void (*chunk_free)(void *, void *), void *extra_arg) {
  stack->flags = OBJSTACK_USE_EXTRA_ARG;
  stack->extra_arg = extra_arg;
  stack->chunk_alloc.with_arg = chunk_alloc;
  stack->chunk_free.with_arg = chunk_free;
  return begin(stack, chunk_size, alignment);
}

void objstack_new_chunk(objstack *stack, int length) {
  size_t object_size = static_cast<size_t>(stack->next_free - stack->object_base);
  size_t extra = length > 0 ? static_cast<size_t>(length) : 0;
  // object + length + one eighth + 100, checked against wrap-around: a size
  // that cannot be represented is a failed allocation.
  size_t new_size = object_size + extra;
  // Unsigned addition wraps, so a sum below one of its operands shows the overflow.
  bool overflow = new_size < object_size;
  // With 800 bytes built and 200 wanted this gives 1000 + 100 + 100 = 1200. The fixed 100 also has
  // to cover the header, which is not added separately.
  size_t grown = new_size + object_size / 8 + 100;
  overflow = overflow || grown < new_size || grown > static_cast<size_t>(PTRDIFF_MAX);
  if (overflow) {
    objstack_failure_handler();
    return;
  }
  new_size = grown;
  if (new_size < static_cast<size_t>(stack->chunk_size))
    new_size = static_cast<size_t>(stack->chunk_size);

  objstack_chunk *old_chunk = stack->chunk;
  objstack_chunk *chunk = call_alloc(stack, new_size);
  chunk->previous = old_chunk;
  stack->chunk_limit = chunk->limit = reinterpret_cast<char *>(chunk) + new_size;
  stack->chunk = chunk;

  char *object_base = contents(chunk);
  if (object_size) std::memcpy(object_base, stack->object_base, object_size);

  // An old chunk whose only content was the object being moved is empty now.
  if (stack->object_base == contents(old_chunk) && !(stack->flags & OBJSTACK_MAYBE_EMPTY)) {
    // Unlinked before the free, since previous is read from the old chunk. With
    // OBJSTACK_MAYBE_EMPTY set the chunk stays, as an empty object may have been handed out at the
    // same address.
    chunk->previous = old_chunk->previous;
    call_free(stack, old_chunk);
  }
  stack->object_base = object_base;
  stack->next_free = object_base + object_size;
  stack->flags &= static_cast<unsigned char>(~OBJSTACK_MAYBE_EMPTY);
}

void objstack_free_to(objstack *stack, void *address) {
  objstack_chunk *chunk = stack->chunk;
  while (chunk && !holds(chunk, address)) {
    // Read before the free, which ends the life of the header.
    objstack_chunk *previous = chunk->previous;
    call_free(stack, chunk);
    chunk = previous;
    // The flag described the newest chunk; nothing records whether the older chunk reached now
    // holds an empty object, so that is assumed.
    stack->flags |= OBJSTACK_MAYBE_EMPTY;
  }
  if (chunk) {
    stack->object_base = stack->next_free = static_cast<char *>(address);
    stack->chunk_limit = chunk->limit;
    stack->chunk = chunk;
  } else {
    stack->chunk = nullptr;
    // The whole list is freed by now, so a non-null address leaves no stack to go on with.
    if (address) std::abort();
  }
}

void objstack_release(objstack *stack, void *address) { objstack_free_to(stack, address); }

int objstack_contains(const objstack *stack, const void *address) {
  for (const objstack_chunk *c = stack->chunk; c; c = c->previous)
    if (holds(c, address)) return 1;
  return 0;
}

size_t objstack_memory_used(const objstack *stack) {
  size_t total = 0;
  for (const objstack_chunk *c = stack->chunk; c; c = c->previous)
    total += static_cast<size_t>(c->limit - reinterpret_cast<const char *>(c));
  return total;
}
