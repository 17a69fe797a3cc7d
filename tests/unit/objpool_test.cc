// Object pool block rules: rounding, the small/large split, and release
// back to an object in a small or a large block.
#include "support/objpool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kFresh = kObjpoolBlockSize - kObjpoolHeaderSize;

struct Pool {
  objpool *p = objpool_create();
  ~Pool() { objpool_destroy(p); }
  int blocks() const {
    int n = 0;
    for (objpool_block *b = p->newest_block; b; b = b->older) ++n;
    return n;
  }
};

TEST(Objpool, RoundingAndZeroSize) {
  Pool pool;
  ASSERT_NE(pool.p, nullptr);
  EXPECT_EQ(pool.p->space_left, kFresh);
  char *a = static_cast<char *>(objpool_alloc(pool.p, 0));
  EXPECT_EQ(pool.p->next_free, a + 8);
  char *b = static_cast<char *>(objpool_alloc(pool.p, 13));
  EXPECT_EQ(b, a + 8);
  EXPECT_EQ(pool.p->next_free, b + 16);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
  EXPECT_EQ(objpool_alloc(pool.p, SIZE_MAX), nullptr);
  EXPECT_EQ(pool.blocks(), 1);
}

TEST(Objpool, LargeAndSmallRequestsThatDoNotFit) {
  Pool pool;
  objpool_alloc(pool.p, kFresh - 40);  // 40 bytes left
  char *cur = pool.p->next_free;
  // 512 bytes get their own block; small objects still come from the old one.
  char *big = static_cast<char *>(objpool_alloc(pool.p, 512));
  memset(big, 1, 512);
  EXPECT_EQ(pool.blocks(), 2);
  EXPECT_EQ(pool.p->newest_block->saved_position, cur);
  EXPECT_EQ(objpool_alloc(pool.p, 8), cur);
  // 511 bytes open a new small block.
  char *mid = static_cast<char *>(objpool_alloc(pool.p, 511));
  EXPECT_EQ(pool.blocks(), 3);
  EXPECT_EQ(pool.p->newest_block->saved_position, nullptr);
  EXPECT_EQ(pool.p->space_left, kFresh - 512);
  EXPECT_EQ(mid, reinterpret_cast<char *>(pool.p->newest_block) + kObjpoolHeaderSize);
  // 600 bytes fit in what is left of the current small block.
  objpool_alloc(pool.p, 600);
  EXPECT_EQ(pool.blocks(), 3);
}

TEST(Objpool, FreeBackToFirstObjectReleasesEverything) {
  Pool pool;
  void *first = objpool_alloc(pool.p, 24);
  for (int i = 0; i < 100; ++i) objpool_alloc(pool.p, 100);
  objpool_alloc(pool.p, 2000);
  for (int i = 0; i < 10; ++i) objpool_alloc(pool.p, 100);
  EXPECT_GT(pool.blocks(), 3);
  objpool_free_from(pool.p, first);
  EXPECT_EQ(pool.blocks(), 1);
  EXPECT_EQ(pool.p->space_left, kFresh);
  EXPECT_EQ(objpool_alloc(pool.p, 8), first);
}

TEST(Objpool, FreeBackToLargeObjectResumesWhereItWasMade) {
  Pool pool;
  objpool_alloc(pool.p, 100);
  char *before = pool.p->next_free;
  uint32_t left = pool.p->space_left;
  objpool_alloc(pool.p, kFresh);  // does not fit: its own block
  void *large = pool.p->newest_block + 1;
  objpool_alloc(pool.p, 16);
  objpool_alloc(pool.p, 4000);  // a new small block
  objpool_alloc(pool.p, 3000);  // another large block
  objpool_free_from(pool.p, large);
  EXPECT_EQ(pool.blocks(), 1);
  EXPECT_EQ(pool.p->next_free, before);
  EXPECT_EQ(pool.p->space_left, left);
}

TEST(Objpool, FreeInsideSmallBlockKeepsOlderLargeBlocks) {
  Pool pool;
  objpool_alloc(pool.p, 8);
  objpool_alloc(pool.p, 1000);  // fits
  objpool_alloc(pool.p, 3500);  // large, made before the mark
  void *mark = objpool_alloc(pool.p, 8);
  objpool_alloc(pool.p, 3500);  // large, made after the mark
  EXPECT_EQ(pool.blocks(), 3);
  objpool_free_from(pool.p, mark);
  EXPECT_EQ(pool.blocks(), 2);
  EXPECT_EQ(pool.p->next_free, mark);
}

// Small blocks outlast one region of the block source, each whole block
// is usable, and a destroyed pool's blocks serve the next pool.
TEST(Objpool, SmallBlocksAcrossRegionsAndReuse) {
  objpool *p = objpool_create();
  ASSERT_NE(p, nullptr);
  std::vector<char *> blocks;
  for (int i = 0; i < 9000; ++i) {  // about 36 MiB of small blocks
    auto *b = static_cast<char *>(objpool_alloc(p, 4000));
    ASSERT_NE(b, nullptr);
    std::memset(b, i & 0xff, 4000);
    blocks.push_back(b);
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    ASSERT_EQ(blocks[i][0], char(i & 0xff));
    ASSERT_EQ(blocks[i][3999], char(i & 0xff));
  }
  objpool_destroy(p);
  objpool *q = objpool_create();
  ASSERT_NE(q, nullptr);
  for (int i = 0; i < 9000; ++i) ASSERT_NE(objpool_alloc(q, 4000), nullptr);
  objpool_destroy(q);
}

// Whether the heap's mapping may be backed by 2 MiB pages, from the
// kernel's account of this process's mappings.
bool heap_takes_huge_pages() {
  std::ifstream maps("/proc/self/smaps");
  std::string line;
  bool in_heap = false;
  while (std::getline(maps, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
        line.find(' ') != std::string::npos && line.find('-') < line.find(' '))
      in_heap = line.find("[heap]") != std::string::npos;
    else if (in_heap && line.rfind("THPeligible:", 0) == 0 && line.find('1') != std::string::npos)
      return true;
  }
  return false;
}

// A link that grows the heap by tens of MiB through large blocks gets the
// heap advised for huge pages; every block stays usable.
TEST(Objpool, LargeBlocksGrowTheHeapInHugePages) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "large blocks are the sanitizer's under it";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "large blocks are the sanitizer's under it";
#endif
#endif
  if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) GTEST_SKIP();
  Pool pool;
  std::vector<char *> blocks;
  for (int i = 0; i < 12000; ++i) {  // about 47 MiB of large blocks
    auto *b = static_cast<char *>(objpool_alloc(pool.p, 4000 + (i % 7)));
    ASSERT_NE(b, nullptr);
    std::memset(b, i & 0xff, 4000);
    blocks.push_back(b);
  }
  for (size_t i = 0; i < blocks.size(); i += 97) ASSERT_EQ(blocks[i][3999], char(i & 0xff));
  EXPECT_TRUE(heap_takes_huge_pages());
}

bool all_zero(const char *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Zeroed memory is zero wherever it comes from: a fresh block, memory
// written and given back, a reused block of a destroyed pool, a large
// block, and the small block resumed after a large object's release.
TEST(Objpool, ZallocIsZeroAfterReleaseAndReuse) {
  Pool pool;
  auto *a = static_cast<char *>(objpool_zalloc(pool.p, 200));
  ASSERT_TRUE(all_zero(a, 200));
  std::memset(a, 0x5a, 200);
  auto *b = static_cast<char *>(objpool_alloc(pool.p, 300));
  std::memset(b, 0x5a, 300);
  objpool_free_from(pool.p, a);
  auto *c = static_cast<char *>(objpool_zalloc(pool.p, 480));
  EXPECT_EQ(c, a);
  EXPECT_TRUE(all_zero(c, 480));
  // Written beyond a later release point, then released past it.
  std::memset(c, 0x5a, 480);
  objpool_free_from(pool.p, c + 240);
  objpool_free_from(pool.p, c);
  EXPECT_TRUE(all_zero(static_cast<char *>(objpool_zalloc(pool.p, 480)), 480));

  auto *large = static_cast<char *>(objpool_zalloc(pool.p, 5000));
  EXPECT_TRUE(all_zero(large, 5000));
  auto *after = static_cast<char *>(objpool_alloc(pool.p, 64));
  std::memset(after, 0x5a, 64);
  objpool_free_from(pool.p, large);
  EXPECT_TRUE(all_zero(static_cast<char *>(objpool_zalloc(pool.p, 64)), 64));

  // Blocks of a destroyed pool, written all over, serve a new pool.
  objpool *p = objpool_create();
  for (int i = 0; i < 20; ++i) std::memset(objpool_alloc(p, 4000), 0x5a, 4000);
  objpool_destroy(p);
  objpool *q = objpool_create();
  for (int i = 0; i < 40; ++i) {
    auto *z = static_cast<char *>(objpool_zalloc(q, 1000 + i));
    ASSERT_TRUE(all_zero(z, 1000 + i)) << i;
  }
  objpool_destroy(q);
}

TEST(ObjpoolDeathTest, ForeignAddressAborts) {
  Pool pool;
  int outside = 0;
  EXPECT_DEATH(objpool_free_from(pool.p, &outside), "");
}

}  // namespace
