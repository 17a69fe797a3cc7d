// Object stack: chunk filling and growth, zero-size objects, alignment
// clamping at the chunk end, freeing back into an older chunk.
#include "support/objstack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Counts the chunks the stack asks for and gives back.
struct Counting {
  int allocated = 0;
  int freed = 0;
  std::vector<size_t> sizes;
};

void *count_alloc(void *arg, size_t n) {
  auto *c = static_cast<Counting *>(arg);
  ++c->allocated;
  c->sizes.push_back(n);
  return std::malloc(n);
}
void count_free(void *arg, void *p) {
  ++static_cast<Counting *>(arg)->freed;
  std::free(p);
}

struct Stack {
  objstack s;
  Counting c;
  explicit Stack(int chunk = 1000, int align = 0) {
    objstack_init_with_arg(&s, chunk, align, count_alloc, count_free, &c);
  }
  ~Stack() { objstack_free_to(&s, nullptr); }
  int chunks() const {
    int n = 0;
    for (objstack_chunk *k = s.chunk; k; k = k->previous) ++n;
    return n;
  }
};

TEST(Objstack, Defaults) {
  objstack s;
  EXPECT_EQ(objstack_init(&s, 0, 0, std::malloc, std::free), 1);
  EXPECT_EQ(s.chunk_size, 4072);
  EXPECT_EQ(s.alignment_mask, 7);
  EXPECT_EQ(objstack_memory_used(&s), 4072u);
  objstack_free_to(&s, nullptr);
}

TEST(Objstack, ExactFitStaysThenNewChunk) {
  Stack st;
  int room = static_cast<int>(st.s.chunk_limit - st.s.next_free);
  char *a = static_cast<char *>(objstack_alloc(&st.s, room));
  EXPECT_EQ(st.chunks(), 1);
  EXPECT_EQ(st.s.next_free, st.s.chunk_limit);
  EXPECT_TRUE(objstack_contains(&st.s, a));
  objstack_alloc(&st.s, 1);
  EXPECT_EQ(st.chunks(), 2);
  EXPECT_EQ(st.c.freed, 0);
}

TEST(Objstack, AlignmentAndClamp) {
  Stack st(1000, 0);
  char *a = static_cast<char *>(objstack_alloc(&st.s, 3));
  char *b = static_cast<char *>(objstack_alloc(&st.s, 1));
  EXPECT_EQ(b - a, 8);
  // Fill to 4 bytes short of the limit: aligning would pass it, so next_free
  // is clamped to the limit and the next allocation opens a chunk.
  int room = static_cast<int>(st.s.chunk_limit - st.s.next_free);
  objstack_alloc(&st.s, room - 4);
  EXPECT_EQ(st.s.next_free, st.s.chunk_limit);
  objstack_alloc(&st.s, 1);
  EXPECT_EQ(st.chunks(), 2);
}

TEST(Objstack, ZeroSizeKeepsOldChunkOnGrowth) {
  Stack st;
  char *base = st.s.object_base;
  EXPECT_EQ(objstack_alloc(&st.s, 0), base);
  EXPECT_TRUE(st.s.flags & OBJSTACK_MAYBE_EMPTY);
  objstack_alloc(&st.s, 5000);
  EXPECT_EQ(st.chunks(), 2);
  EXPECT_EQ(st.c.freed, 0);
  EXPECT_FALSE(st.s.flags & OBJSTACK_MAYBE_EMPTY);
}

TEST(Objstack, LargeObjectGetsItsSizePlus100) {
  Stack st;
  objstack_alloc(&st.s, 8);
  objstack_alloc(&st.s, 5000);
  ASSERT_EQ(st.c.sizes.size(), 2u);
  EXPECT_EQ(st.c.sizes[1], 5100u);
}

TEST(Objstack, GrowthMovesTheObjectBeingBuilt) {
  Stack st;
  // Build an object by hand, as a growing inline operation would.
  char *start = st.s.object_base;
  for (int i = 0; i < 16; ++i) start[i] = static_cast<char>(i);
  st.s.next_free = start + 16;
  objstack_new_chunk(&st.s, 4000);
  // The old chunk held only this object, so it was released.
  EXPECT_EQ(st.c.freed, 1);
  EXPECT_EQ(st.chunks(), 1);
  EXPECT_EQ(st.c.sizes.back(), 16u + 4000 + 2 + 100);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(st.s.object_base[i], i);
}

TEST(Objstack, FreeToAnOlderChunk) {
  Stack st;
  objstack_alloc(&st.s, 16);
  char *second = static_cast<char *>(objstack_alloc(&st.s, 16));
  objstack_alloc(&st.s, 2000);
  objstack_alloc(&st.s, 2000);
  EXPECT_EQ(st.chunks(), 3);
  objstack_free(&st.s, second);
  EXPECT_EQ(st.chunks(), 1);
  EXPECT_EQ(st.c.freed, 2);
  EXPECT_EQ(st.s.next_free, second);
  EXPECT_EQ(objstack_alloc(&st.s, 4), second);
}

TEST(Objstack, FreeInCurrentChunkIsFastPath) {
  Stack st;
  objstack_alloc(&st.s, 16);
  char *b = static_cast<char *>(objstack_alloc(&st.s, 16));
  objstack_alloc(&st.s, 16);
  objstack_free(&st.s, b);
  EXPECT_EQ(st.s.object_base, b);
  EXPECT_EQ(st.c.freed, 0);
}

TEST(ObjstackDeath, DefaultFailurePrintsAndExits) {
  EXPECT_EXIT(objstack_default_failure(), ::testing::ExitedWithCode(1), "memory exhausted\n");
}

}  // namespace
