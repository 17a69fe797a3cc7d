// The vemo allocator's pieces: the order of the allocation list, the free
// blocks of a region, the best-fit choice between the bottom-up and the
// top-down candidate (alignment, near limit, exclude address, fixed
// addresses), the splitting of blocks, the piece names, the collection of
// unplaced sections, the placement passes with RAM functions and coherent
// sections, the merge of consecutive pieces, and the failure messages.
#include "lk/device.h"
#include "lk/vemo_alloc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "lk/config.h"
#include "lk/eelf32vemo.h"
#include "lk/emul.h"
#include "lk/lkexp.h"
#include "lk/lklang.h"
#include "lk/lklex.h"
#include "lk/lkmain.h"
#include "lk/lksize.h"
#include "simple_formats_util.h"
#include "tov/linker.h"
#include "tov/section.h"
#include "tov/tov.h"

namespace {

// The two flag sets differ in SEC_DATA against SEC_CODE alone. The allocator derives a section's
// attributes from these flags, and the passes select sections by attribute.
constexpr uint32_t kData = SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_HAS_CONTENTS;
constexpr uint32_t kCode = SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_HAS_CONTENTS;

// The allocator keeps its lists, options and counters in globals, so each test starts from a full
// reset. That is also why piece names can be checked literally: numbering starts again at 1.
class VemoAllocTest : public testing::Test {
 protected:
  // Both files stay null unless make_files() runs, and TearDown closes just those that exist.
  tov *output = nullptr;
  tov *inputs = nullptr;
  // Owned here: the list nodes only point at these sections, and freeing a list leaves the
  // sections alive.
  std::vector<tov_section *> loose;  // sections made without an input file

  void SetUp() override {
    lk_program_name = "lk";
    lk_set_config_defaults();
    lex_reset();
    lang_reset_recorded();
    lk_expr_use_local_symbols();
    lkemul_choose("elf32vemo");
    lang_sizing_reset();
    vemo_alloc_reset();
    vemo_debug = 0;
    vemo_processor_arch = nullptr;  // no device left selected by another test
  }
  // The allocator's lists go first, while the sections they point at still exist. The global
  // pointers to the output are cleared before the file is closed, so none of them outlives it.
  void TearDown() override {
    vemo_alloc_reset();
    lang_output_tov = nullptr;
    lk_link_info.output = nullptr;
    if (output) tov_close_no_write(output);
    if (inputs) tov_close_no_write(inputs);
    for (tov_section *s : loose) delete s;
  }

  // A section of its own (no owner), for the list and best-fit tests.
  tov_section *section(const char *name, uint32_t size, uint32_t power = 0,
                       uint32_t flags = kData, uint32_t marks = 0) {
    // Value-initialised, so the addresses and the output section start as zero and null; tests
    // that need an address set it afterwards.
    auto *s = new tov_section{};
    s->name = name;
    s->size = size;
    s->alignment_power = power;
    s->flags = flags;
    s->state = marks;
    loose.push_back(s);
    return s;
  }

  // The output and an input file "in.o" for the placement tests.
  void make_files() {
    // The language code and the link info each hold their own pointer to the output, and both have
    // to name the same file.
    output = simple_test::new_output("srec");
    lang_output_tov = output;
    lk_link_info.output = output;
    inputs = simple_test::new_output("srec", "in.o");
  }
  tov_section *input(const char *name, uint32_t size, uint32_t power = 0, uint32_t flags = kData,
                     uint32_t marks = 0) {
    tov_section *s = tov_append_section_with_flags(inputs, lang_pool_strdup(name), flags);
    s->size = size;
    s->alignment_power = power;
    // Added to whatever state the new section already has, where section() sets the whole field.
    s->state |= marks;
    return s;
  }

  // Free blocks (start, length) in list order.
  static std::vector<std::pair<uint32_t, uint32_t>> blocks(const vemo_free_block *list) {
    // The first node of a list is a head without a block, so the walk starts behind it. A null
    // list gives an empty result, the same as a list with nothing but its head.
    std::vector<std::pair<uint32_t, uint32_t>> v;
    for (const vemo_free_block *b = list ? list->next : nullptr; b; b = b->next)
      v.emplace_back(b->start, b->length);
    return v;
  }
  // The insertion is given the list's head and not a position, so the order in which a case writes
  // its blocks is not necessarily their order in the list.
  static void set_blocks(const std::vector<std::pair<uint32_t, uint32_t>> &list) {
    vemo_new_free_block_list(&vemo_free_blocks);
    for (auto [start, length] : list) vemo_insert_free_block(vemo_free_blocks, start, length);
  }
  static std::vector<std::string> names(const vemo_section_node *list) {
    // Skips the head, and passes over nodes that carry no section.
    std::vector<std::string> v;
    for (const vemo_section_node *n = list ? list->next : nullptr; n; n = n->next)
      if (n->sec()) v.push_back(n->sec()->name);
    return v;
  }
};

using Blocks = std::vector<std::pair<uint32_t, uint32_t>>;

TEST_F(VemoAllocTest, AllocationListPutsLargeAndStrictlyAlignedSectionsFirst) {
  vemo_new_section_list(&vemo_unassigned_sections);
  vemo_append_section(vemo_unassigned_sections, nullptr, section("a", 8, 2));
  vemo_append_section(vemo_unassigned_sections, nullptr, section("b", 32, 2));
  vemo_append_section(vemo_unassigned_sections, nullptr, section("c", 8, 6));
  vemo_append_section(vemo_unassigned_sections, nullptr, section("d", 8, 2));
  vemo_append_section(vemo_unassigned_sections, nullptr, section("code", 64, 2, kCode));
  // With 100 bytes of data this section would come first if it were taken; SEC_EXCLUDE is what
  // keeps it out.
  tov_section *gone = section("x", 100, 2, kData | SEC_EXCLUDE);
  vemo_append_section(vemo_unassigned_sections, nullptr, gone);
  // Sections with the wanted attribute move from the unassigned list to the allocation list; they
  // are not copied, as the two checks below show together.
  vemo_build_allocation_list(VEMO_ATTR_DATA);
  // c (8 bytes, aligned to 64) goes before b, which is smaller than its
  // alignment; equal sizes keep their order.
  EXPECT_EQ(names(vemo_allocation_list), (std::vector<std::string>{"c", "b", "a", "d"}));
  // The code section and the excluded one stay unassigned.
  EXPECT_EQ(names(vemo_unassigned_sections), (std::vector<std::string>{"code", "x"}));
}

TEST_F(VemoAllocTest, AllocationListHasTheOrderOfOneInsertionAtATime) {
  // The allocation list is built without a walk per section; its order
  // must be that of inserting the sections one by one.
  uint32_t seed = 12345;
  // A small generator with a fixed seed, so a failing round can be repeated. It relies on unsigned
  // wrap-around and returns the upper 16 bits, because the low bits of such a generator repeat
  // after short periods.
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  // Each round builds 1 to 40 sections and orders them both ways: all at once by the allocator,
  // and one by one into the expected list.
  for (int round = 0; round < 200; ++round) {
    vemo_new_section_list(&vemo_unassigned_sections);
    vemo_section_node *expected = nullptr;
    vemo_new_section_list(&expected);
    int count = 1 + int(next(40));
    for (int i = 0; i < count; ++i) {
      // Few distinct sizes make ties frequent, which tests that equal sections keep their order.
      // Alignments run from 1 to 128 bytes, so sizes fall on both sides of the alignment, the case
      // that decides whether a small section goes first.
      static const uint32_t sizes[] = {0, 1, 2, 4, 8, 16, 24, 32, 64, 100};
      tov_section *s = section(".s", sizes[next(10)], next(8));
      vemo_append_section(vemo_unassigned_sections, nullptr, s);
      // The node is a local that ends with each pass of the loop, so the insertion has to keep a
      // copy of it.
      vemo_section_node n{};
      n.section = s;
      vemo_insert_section_by_size(expected, &n);
    }
    vemo_build_allocation_list(VEMO_ATTR_DATA);
    // Sections are compared by address, since all of them are called ".s".
    std::vector<void *> got, want;
    for (vemo_section_node *n = vemo_allocation_list->next; n; n = n->next)
      got.push_back(n->section);
    for (vemo_section_node *n = expected->next; n; n = n->next) want.push_back(n->section);
    ASSERT_EQ(got, want) << "round " << round;
    // This list is known to the test alone, so the allocator's reset in TearDown would not free
    // it.
    vemo_free_section_list(&expected);
    vemo_free_section_list(&vemo_unassigned_sections);
  }
}

// Worked numbers for the first case: the gap runs from 0x80000100 to 0x80001000, 0xf00 bytes, and
// the rest from 0x80001020 to the region's end at 0x80008000, 0x6fe0 bytes. In the overlap case
// the second section ends at 0x80000120, inside the first, so the next gap starts at 0x80000200.
TEST_F(VemoAllocTest, FreeBlocksAreTheGapsBetweenPlacedSectionsShortestFirst) {
  // The last two cases pass 2^32. A section at 0xffffff00 with 0x200 bytes would end at 0x100
  // after wrapping, and must not make the space behind it look free. A region of 0x20000 bytes
  // from 0xffff0000 is cut at the top, which leaves 0xff00 bytes after the section.
  struct Case {
    const char *what;
    uint32_t origin, length;
    std::vector<std::pair<uint32_t, uint32_t>> placed;  // (address, size)
    Blocks expected;
  } cases[] = {
      {"two sections", 0x80000000, 0x8000, {{0x80000000, 0x100}, {0x80001000, 0x20}},
       {{0x80000100, 0xf00}, {0x80001020, 0x6fe0}}},
      {"last section ends at the region's end", 0x80000000, 0x1000, {{0x80000f00, 0x100}},
       {{0x80000000, 0xf00}}},
      {"sections outside, empty or at 0 are passed over", 0x1000, 0x1000,
       {{0x0, 0x10}, {0x800, 0x10}, {0x1100, 0}, {0x3000, 0x10}},
       {{0x1000, 0x1000}}},
      {"an overlapping section makes no block", 0x80000000, 0x1000,
       {{0x80000000, 0x200}, {0x80000100, 0x20}, {0x80000400, 0x10}},
       {{0x80000200, 0x200}, {0x80000410, 0xbf0}}},
      {"equal lengths keep their order", 0x80000000, 0x300, {{0x80000100, 0x100}},
       {{0x80000000, 0x100}, {0x80000200, 0x100}}},
      {"a section that runs past the top of the address space ends the free space", 0xffff0000,
       0xffff, {{0xffffff00, 0x200}}, {{0xffff0000, 0xff00}}},
      {"a region that runs past the top keeps the space up to it", 0xffff0000, 0x20000,
       {{0xffff0000, 0x100}}, {{0xffff0100, 0xff00}}},
  };
  for (const Case &c : cases) {
    vemo_new_section_list(&vemo_section_list);
    for (auto [address, size] : c.placed) {
      tov_section *s = section("s", size);
      // Load and run address are the same here; the test after this one covers sections where they
      // differ.
      s->vma = s->lma = address;
      vemo_build_section_list(nullptr, s, vemo_section_list);
    }
    lang_region region{};
    region.names.name = "r";
    region.origin = c.origin;
    region.length = c.length;
    // Reads the placed sections from vemo_section_list and leaves its result in vemo_free_blocks,
    // so the section list has to be complete before the call.
    vemo_build_free_blocks(&region);
    EXPECT_EQ(blocks(vemo_free_blocks), c.expected) << c.what;
    // Frees the nodes so that the next case starts without them; the sections stay with the
    // fixture.
    vemo_free_section_list(&vemo_section_list);
  }
}

// A section whose run address differs from its load address occupies both places and gets an entry
// for each. So c appears at 0x180, marked as a run address, and again at 0x300, while a and b are
// listed once.
TEST_F(VemoAllocTest, SectionListIsInAddressOrderWithRunAddressEntries) {
  vemo_new_section_list(&vemo_section_list);
  tov_section *a = section("a", 4), *b = section("b", 4), *c = section("c", 4);
  a->vma = a->lma = 0x200;
  b->vma = b->lma = 0x100;
  c->lma = 0x300;
  c->vma = 0x180;  // runs below where it is loaded
  // The load addresses go in first; the second pass then adds entries for the sections that run
  // elsewhere.
  for (tov_section *s : {a, b, c}) vemo_build_section_list(nullptr, s, vemo_section_list);
  for (tov_section *s : {a, b, c}) vemo_build_section_list_vma(nullptr, s, vemo_section_list);
  std::vector<std::pair<std::string, int>> got;
  for (vemo_section_node *n = vemo_section_list->next; n; n = n->next)
    got.emplace_back(n->sec()->name, n->run_address);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{
                     {"b", 0}, {"c", 1}, {"a", 0}, {"c", 0}}));
}

// Bottom-up takes the first aligned address in a block. Top-down takes end - size - (A - 1),
// rounded down to the alignment A. For a block ending at 0x80000100, size 0x10 and A = 4 that is
// 0x800000f0 - 3 = 0x800000ed, rounded to 0x800000ec, so an end that is already aligned still
// loses one unit.
TEST_F(VemoAllocTest, BestFitChoosesBetweenBottomUpAndTopDown) {
  // In the tie case the block runs from 0x80000001 to 0x8000010f with A = 16. Bottom-up starts at
  // 0x80000010 and leaves 15 bytes below; top-down would start at 0x800000f0 and leave 15 bytes
  // above.
  struct Case {
    const char *what;
    // Where alignment pushes a section out, the first block ends at 0x80000013. The aligned start
    // 0x80000010 plus 0x10 bytes would reach 0x80000020, so the search goes on to the next block.
    Blocks free;
    // The exclude address counts only together with VEMO_LOCATE_BELOW_EXCLUDE. With
    // VEMO_MARK_REVERSE it is the end that gets aligned: 8 bytes at 16-byte alignment start at
    // 0x80000008 and end at 0x80000010.
    uint32_t size, power, marks, options, exclude;
    // Wider than an address, so that -1 cannot be mistaken for one.
    int64_t expected;  // -1: no block
  } cases[] = {
      {"bottom-up leaves nothing below", {{0x80000000, 0x100}}, 0x10, 2, 0, 0, 0, 0x80000000},
      {"a tie goes to bottom-up", {{0x80000001, 0x10e}}, 0x10, 4, 0, 0, 0, 0x80000010},
      {"top-down alone is one unit below the top", {{0x80000000, 0x100}}, 0x10, 2, 0,
       VEMO_LOCATE_NO_BOTTOM_UP, 0, 0x800000ec},
      {"top-down on an aligned top", {{0x80000000, 0x100}}, 0x10, 4, 0,
       VEMO_LOCATE_NO_BOTTOM_UP, 0, 0x800000e0},
      {"bottom-up alone", {{0x80000003, 0x100}}, 0x10, 2, 0, VEMO_LOCATE_NO_TOP_DOWN, 0,
       0x80000004},
      {"the shortest block that holds it", {{0x80000000, 0x100}, {0x80001000, 0x20}}, 0x10, 0,
       0, 0, 0, 0x80001000},
      {"too short blocks are passed over", {{0x80001000, 0x8}, {0x80000000, 0x100}}, 0x10, 0, 0,
       0, 0, 0x80000000},
      {"alignment pushes it out of a block", {{0x80000001, 0x12}, {0x80002000, 0x40}}, 0x10, 4,
       0, 0, 0, 0x80002000},
      {"nothing fits", {{0x80000000, 0x8}}, 0x10, 0, 0, 0, 0, -1},
      {"near: a block above the limit is passed over", {{0xa000fff8, 0x100}}, 0x10, 0,
       VEMO_MARK_NEAR, 0, 0, -1},
      {"near: top-down comes down to the limit", {{0xa000f000, 0x2000}}, 0x10, 0,
       VEMO_MARK_NEAR, VEMO_LOCATE_NO_BOTTOM_UP, 0, 0xa000fff0},
      {"below the exclude address, top-down", {{0x80000000, 0x1000}}, 0x10, 0, 0,
       VEMO_LOCATE_BELOW_EXCLUDE | VEMO_LOCATE_NO_BOTTOM_UP, 0x80000800, 0x800007f0},
      {"below the exclude address, bottom-up wins", {{0x80000000, 0x1000}}, 0x10, 0, 0,
       VEMO_LOCATE_BELOW_EXCLUDE, 0x80000800, 0x80000000},
      {"a block starting past the exclude address", {{0x80000900, 0x1000}}, 0x10, 0, 0,
       VEMO_LOCATE_BELOW_EXCLUDE, 0x80000800, -1},
      {"reverse: the end is aligned", {{0x80000000, 0x100}}, 0x8, 4, VEMO_MARK_REVERSE,
       VEMO_LOCATE_NO_TOP_DOWN, 0, 0x80000008},
      {"reverse top-down", {{0x80000000, 0x100}}, 0x8, 4, VEMO_MARK_REVERSE,
       VEMO_LOCATE_NO_BOTTOM_UP, 0, 0x800000e8},
      {"fixed address inside a block", {{0x80000000, 0x100}}, 0x10, 0, VEMO_MARK_ADDRESS, 0, 0,
       0x80000040},
      {"fixed address across a block's end", {{0x80000000, 0x48}}, 0x10, 0, VEMO_MARK_ADDRESS,
       0, 0, -1},
  };
  for (const Case &c : cases) {
    set_blocks(c.free);
    vemo_locate_options = c.options;
    vemo_exclude_address = c.exclude;
    tov_section *s = section(".s", c.size, c.power, kData, c.marks);
    // Set in every case but used only under VEMO_MARK_ADDRESS. The section then covers 0x80000040
    // to 0x80000050, which a block of 0x48 bytes cannot hold.
    s->lma = s->vma = 0x80000040;
    vemo_section_node node{};
    node.section = s;
    testing::internal::CaptureStderr();
    // The choice comes back as a block with its offset filled in. Nothing is carved out yet, so
    // the address is start plus offset.
    vemo_free_block *b = vemo_best_fit(&node, c.size);
    std::string err = testing::internal::GetCapturedStderr();
    // The message is not compared here, because whether one is printed depends on the options; the
    // failure message test covers that.
    if (c.expected < 0) {
      EXPECT_EQ(b, nullptr) << c.what;
    } else {
      ASSERT_NE(b, nullptr) << c.what;
      EXPECT_EQ(b->start + b->offset, uint32_t(c.expected)) << c.what;
      EXPECT_EQ(err, "") << c.what;
    }
  }
}

TEST_F(VemoAllocTest, BottomUpIsTakenWheneverBothCandidatesExist) {
  // Bottom-up leaves at most A - 1 bytes below, top-down at least A - 1
  // above: with both candidates the bottom-up one wins.
  for (uint32_t power = 0; power <= 6; ++power)
    for (uint32_t skew = 0; skew < 70; skew += 7) {
      // The skew moves the start by 0 to 63 bytes and the end by twice as much, so both ends meet
      // each alignment in many positions.
      set_blocks({{0x80000000 + skew, 0x400 + skew}});
      tov_section *s = section(".s", 0x30, power);
      vemo_section_node node{};
      node.section = s;
      vemo_free_block *b = vemo_best_fit(&node, 0x30);
      ASSERT_NE(b, nullptr);
      uint32_t a = 1u << power;
      // The start rounded up to the alignment: with skew 7 and power 4, 0x80000007 becomes
      // 0x80000010.
      EXPECT_EQ(b->start + b->offset, (b->start + a - 1) & ~(a - 1)) << power << " " << skew;
    }
}

// A placement in the middle leaves a piece on each side: offset 0x10 and size 0x20 give 0x10 bytes
// below and 0xd0 bytes from 0x80000030. A side with nothing left makes no block, so a placement
// that fills the block leaves the list empty.
TEST_F(VemoAllocTest, SplittingKeepsTheSpaceAroundThePlacement) {
  struct Case {
    uint32_t offset, size;
    Blocks expected;
  } cases[] = {
      {0x10, 0x20, {{0x80000000, 0x10}, {0x80000030, 0xd0}}},
      {0, 0x20, {{0x80000020, 0xe0}}},
      {0xe0, 0x20, {{0x80000000, 0xe0}}},
      {0, 0x100, {}},
  };
  for (const Case &c : cases) {
    set_blocks({{0x80000000, 0x100}});
    vemo_free_block *b = vemo_free_blocks->next;
    b->offset = c.offset;
    // The split puts the leftovers into the list, and the used block is taken out by a call of its
    // own. The split still reads that block, so the removal comes second.
    vemo_split_free_block(vemo_free_blocks, b, c.size);
    vemo_remove_free_block(b);
    EXPECT_EQ(blocks(vemo_free_blocks), c.expected) << c.offset << " " << c.size;
  }
}

// The removal is given a block and no list, so it has to search the current list as well as the
// data and program lists to find the predecessor.
TEST_F(VemoAllocTest, RemovingABlockFindsItInTheHandedOverLists) {
  set_blocks({{0x100, 0x10}, {0x200, 0x20}});
  vemo_data_free_blocks = vemo_free_blocks;
  // The list now belongs to the data pointer alone; the removal below has to find the block there.
  vemo_free_blocks = nullptr;
  vemo_remove_free_block(vemo_data_free_blocks->next);
  EXPECT_EQ(blocks(vemo_data_free_blocks), (Blocks{{0x200, 0x20}}));
  vemo_remove_free_block(vemo_data_free_blocks);  // the head stays
  EXPECT_EQ(blocks(vemo_data_free_blocks), (Blocks{{0x200, 0x20}}));
  // A list of the caller's own blocks: removing only unlinks.
  vemo_free_block mine[3] = {
      {&mine[1], 0, 0, 0}, {&mine[2], 0x300, 0x10, 0}, {nullptr, 0x400, 0x20, 0}};
  vemo_program_free_blocks = mine;
  vemo_remove_free_block(&mine[1]);
  EXPECT_EQ(blocks(vemo_program_free_blocks), (Blocks{{0x400, 0x20}}));
  // The array ends with this test, and the reset in TearDown must not come upon a pointer to it.
  vemo_program_free_blocks = nullptr;
}

// Ordinary and empty pieces have separate counters, each shared by all the names it is used for.
// The calls are interleaved to show that a %z name does not use up an ordinary number.
TEST_F(VemoAllocTest, PieceNamesCountAcrossSections) {
  std::vector<std::string> got;
  for (auto f : {vemo_make_output_name, vemo_make_output_name, vemo_make_empty_output_name,
                 vemo_make_output_name, vemo_make_empty_output_name}) {
    // The name is allocated for the caller, who has to free it.
    char *n = f(".data");
    got.push_back(n);
    std::free(n);
  }
  EXPECT_EQ(got, (std::vector<std::string>{".data%1", ".data%2", ".data%z1", ".data%3",
                                           ".data%z2"}));
}

TEST_F(VemoAllocTest, CollectingTakesAllocatedSectionsWithAttributes) {
  make_files();
  // taken is the function's return value: 1 when the allocator keeps the section for itself, 0
  // when the core is left to place it.
  struct Case {
    const char *name;
    uint32_t flags;
    int taken;
  } cases[] = {
      {".data", kData, 1},
      {".text", kCode, 1},
      {".bss", SEC_ALLOC, 1},
      {".sec1", SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS, 0},  // no attribute: the core's
      {".comment", SEC_HAS_CONTENTS, 0},
      {".debug_info", SEC_DEBUGGING | SEC_HAS_CONTENTS, 0},
      {"__memory_ext", SEC_DEBUGGING, 1},
      {"__memory_ext", SEC_DEBUGGING, 1},
      {"__memory_ext@.data", SEC_DEBUGGING, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(vemo_collect_unmapped_section(nullptr, input(c.name, 4, 0, c.flags)), c.taken)
        << c.name;
  // Collected sections keep their input order. The memory markers are absent, as they go to a list
  // of their own.
  EXPECT_EQ(names(vemo_unassigned_sections),
            (std::vector<std::string>{".data", ".text", ".bss"}));
  // The marker is collected once, however many inputs bring it.
  EXPECT_EQ(names(vemo_user_memory_sections), (std::vector<std::string>{"__memory_ext"}));
  EXPECT_EQ(vemo_user_memory_seen, 1);

  // Relocatable, shared and position-independent links keep the core's
  // placement, and so does a link with the allocator off.
  lk_link_info.relocatable = 1;
  // Each condition is tried alone and undone before the next, so every refusal comes from the one
  // setting under test.
  EXPECT_EQ(vemo_collect_unmapped_section(nullptr, input(".data", 4)), 0);
  lk_link_info.relocatable = 0;
  lk_link_info.pie = 1;
  EXPECT_EQ(vemo_collect_unmapped_section(nullptr, input(".data", 4)), 0);
  lk_link_info.pie = 0;
  vemo_best_fit_enabled = 0;
  EXPECT_EQ(vemo_collect_unmapped_section(nullptr, input(".data", 4)), 0);
  vemo_best_fit_enabled = 1;
  // With the allocator on again and no special kind of link, the emulation's hook also accepts the
  // section, which it reports by a non-null result.
  EXPECT_NE(ylkelf32vemo_place_unmapped_section(nullptr, input(".data", 4), ".data", 0), nullptr);
}

TEST_F(VemoAllocTest, FailureMessagesNameFileSectionSizeAndAttributes) {
  make_files();
  tov_section *s = input(".data", 16);
  testing::internal::CaptureStderr();
  vemo_report_allocation_failure(s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "in.o: Link Error: Could not allocate section .data, size = 16 bytes, "
            "attributes = data \n");
  // For an object with a temporary name like this one the message leaves the file out, but keeps
  // the space that follows the prefix.
  inputs->filename = "/tmp/cc1234.o";
  testing::internal::CaptureStderr();
  vemo_report_allocation_failure(s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            " Link Error: Could not allocate section .data, size = 16 bytes, attributes = data \n");
  inputs->filename = "in.o";

  // Best fit reports a section that finds no block (only with no options),
  // and a fixed address that no block holds.
  set_blocks({{0x80000000, 0x8}});
  vemo_section_node node{};
  node.section = s;
  testing::internal::CaptureStderr();
  // The section needs 16 bytes and the only block has 8. The same miss is repeated below with an
  // option set, where it stays silent because a later pass may still place the section.
  EXPECT_EQ(vemo_best_fit(&node, 16), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "in.o: Link Error: Could not allocate section .data, size = 16 bytes, "
            "attributes = data \n");
  vemo_locate_options = VEMO_LOCATE_BELOW_EXCLUDE;
  testing::internal::CaptureStderr();
  EXPECT_EQ(vemo_best_fit(&node, 16), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  vemo_locate_options = 0;
  // A fixed address takes another path: lma is compared with the blocks, and the message gives the
  // address in place of size and attributes.
  s->state |= VEMO_MARK_ADDRESS;
  s->lma = 0x90000000;
  testing::internal::CaptureStderr();
  EXPECT_EQ(vemo_best_fit(&node, 16), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            " Link Error: Could not allocate section '.data' at 0x90000000\n");
  // Turning the address check off silences the message; the section still gets no block.
  lk_cmdline_state.check_section_addresses = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(vemo_best_fit(&node, 16), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The length decides between two declared regions: 0x10000 against 0x8000 picks kseg0, 0x4000
// against 0x8000 picks kseg1. Equal lengths go to kseg1.
TEST_F(VemoAllocTest, DataRegionIsTheDeclaredOneTheLongerWhenBoth) {
  struct Case {
    int64_t k0_length, k1_length;  // -1: not declared
    const char *expected;          // null: none
  } cases[] = {
      {-1, -1, nullptr},
      {-1, 0x8000, "kseg1_data_mem"},
      {0x8000, -1, "kseg0_data_mem"},
      {0x8000, 0x8000, "kseg1_data_mem"},
      {0x10000, 0x8000, "kseg0_data_mem"},
      {0x4000, 0x8000, "kseg1_data_mem"},
  };
  for (const Case &c : cases) {
    // Forgets the regions of the previous case, since a region counts as declared as soon as it
    // has been made.
    lang_reset_recorded();
    if (c.k0_length >= 0)
      lang_find_or_make_region("kseg0_data_mem", 1)->length = uint32_t(c.k0_length);
    if (c.k1_length >= 0)
      lang_find_or_make_region("kseg1_data_mem", 1)->length = uint32_t(c.k1_length);
    lang_region *r = vemo_choose_data_region();
    if (!c.expected)
      EXPECT_EQ(r, nullptr);
    else
      EXPECT_STREQ(r ? r->names.name : "(null)", c.expected) << c.k0_length << " " << c.k1_length;
  }
}

// The passes place through output statements: each piece gets one, at a
// constant address.
class VemoAllocPlaceTest : public VemoAllocTest {
 protected:
  lang_region region{};
  // The base SetUp resets the language and allocator state, so the files and the region's free
  // space can be set up only after it.
  void SetUp() override {
    VemoAllocTest::SetUp();
    make_files();
    lk_link_info.hash = nullptr;
    region.names.name = "kseg1_data_mem";
    region.origin = 0xa0000000;
    region.length = 0x8000;
    region.current = region.origin;
    vemo_new_section_list(&vemo_section_list);
    // No section has been placed yet, so the whole region becomes one free block, 0x8000 bytes
    // from 0xa0000000. The list of placed sections must exist by then, even though it is empty.
    vemo_build_free_blocks(&region);
    vemo_new_section_list(&vemo_allocation_list);
  }
  void add(tov_section *s) {
    vemo_section_node n{};
    n.section = s;
    // The attributes are worked out when the section is added, so its flags and marks have to be
    // final by then.
    n.attributes = vemo_attributes_from_flags(s);
    // The insertion sorts, so the order of the add() calls matters only between equal sections;
    // the passes place in the list's order.
    vemo_insert_section_by_size(vemo_allocation_list, &n);
  }
  static stmt_output_section *stmt_of(const tov_section *s) {
    for (stmt_output_section *os = lang_output_stmts; os; os = os->next)
      if (os->os_section && os->os_section == s->output_section) return os;
    return nullptr;
  }
};

TEST_F(VemoAllocPlaceTest, PiecesGetStatementsAtTheirAddresses) {
  tov_section *a = input(".data", 0x10, 2);
  tov_section *b = input(".data", 0x20, 2);
  tov_section *c = input(".data", 0x8, 2, kData, VEMO_MARK_COHERENT);
  tov_section *e = input(".bss", 0, 0, SEC_ALLOC);
  for (tov_section *s : {a, b, c, e}) add(s);
  // The first mask selects attributes and the second leaves some out, so this pass takes every
  // section in the list. The result is 0 when none failed.
  EXPECT_EQ(vemo_locate_sections(0xffffffff, 0, &region), 0);
  // The largest goes first: b takes 0x20 bytes from the region's start, a follows at 0x20 and c at
  // 0x30. The 8 bytes of c end at 0x38, which leaves 0x7fc8 bytes free.
  EXPECT_EQ(b->vma, 0xa0000000u);
  EXPECT_EQ(a->vma, 0xa0000020u);
  // A coherent section lies in the uncached alias: in kseg1 it already is.
  EXPECT_EQ(c->vma, 0xa0000030u);
  // An empty section gets a statement and a %z name but no address, and it uses no free space.
  EXPECT_EQ(e->vma, 0u);
  EXPECT_STREQ(stmt_of(b)->name, ".data%1");
  EXPECT_STREQ(stmt_of(a)->name, ".data%2");
  EXPECT_STREQ(stmt_of(c)->name, ".data%3");
  EXPECT_STREQ(stmt_of(e)->name, ".bss%z1");
  ASSERT_NE(stmt_of(a)->addr_tree, nullptr);
  EXPECT_EQ(stmt_of(a)->addr_tree->node_class, xn_const);
  EXPECT_EQ(stmt_of(a)->addr_tree->constant.value, 0xa0000020u);
  EXPECT_EQ(a->output_section->lma, 0xa0000020u);
  // Placed sections leave the allocation list, so a following pass does not see them again.
  EXPECT_EQ(names(vemo_allocation_list), std::vector<std::string>{});
  EXPECT_EQ(blocks(vemo_free_blocks), (Blocks{{0xa0000038, 0x7fc8}}));
}

TEST_F(VemoAllocPlaceTest, RamFunctionsGoTogetherTopDownOn2048Bytes) {
  // Neither code nor data is set, so the RAM function mark alone brings these sections into the
  // group.
  constexpr uint32_t kRamfunc = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS;
  tov_section *f1 = input(".ramfunc", 0x100, 2, kRamfunc, VEMO_MARK_RAMFUNC);
  tov_section *f2 = input(".ramfunc2", 0x40, 2, kRamfunc, VEMO_MARK_RAMFUNC);
  tov_section *d = input(".data", 0x10, 2);
  for (tov_section *s : {f1, f2, d}) add(s);
  EXPECT_EQ(vemo_locate_sections(VEMO_ATTR_RAMFUNC, 0, &region), 0);
  // Top-down: one 2048-byte unit below the highest aligned start.
  EXPECT_EQ(f1->vma, 0xa0007000u);
  EXPECT_EQ(f2->vma, 0xa0007100u);
  EXPECT_EQ(vemo_ramfunc_begin, 0xa0007000u);
  // 2 to the power 11 is 2048: the group's alignment is written to its first member, and both
  // members share one output statement.
  EXPECT_EQ(f1->alignment_power, 11u);
  EXPECT_STREQ(stmt_of(f1)->name, ".RAMFUNC$");
  EXPECT_EQ(stmt_of(f1), stmt_of(f2));
  // Later data goes below the group.
  vemo_locate_options = VEMO_LOCATE_BELOW_EXCLUDE;
  vemo_exclude_address = vemo_ramfunc_begin;
  EXPECT_EQ(vemo_locate_sections(0xffffffff, VEMO_ATTR_HEAP | VEMO_ATTR_STACK, &region), 0);
  EXPECT_EQ(d->vma, 0xa0000000u);
  // Unlike other placed sections, the members stay in the list, the first under the group's name.
  // Their attributes are cleared, so the pass over all attributes just above did not place them a
  // second time.
  EXPECT_EQ(names(vemo_allocation_list), (std::vector<std::string>{".RAMFUNC$", ".ramfunc2"}));
  for (vemo_section_node *n = vemo_allocation_list->next; n; n = n->next)
    EXPECT_EQ(n->attributes, 0u);
}

TEST_F(VemoAllocPlaceTest, RamFunctionMembersKeepTheirAlignment) {
  constexpr uint32_t kRamfunc = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS;
  // 0x102 bytes, then a 16-byte aligned member: 14 bytes of padding
  // between them count in the group's size (0x150, not 0x142).
  tov_section *f1 = input(".ramfunc", 0x102, 2, kRamfunc, VEMO_MARK_RAMFUNC);
  tov_section *f2 = input(".ramfunc2", 0x40, 4, kRamfunc, VEMO_MARK_RAMFUNC);
  for (tov_section *s : {f1, f2}) add(s);
  EXPECT_EQ(vemo_locate_sections(VEMO_ATTR_RAMFUNC, 0, &region), 0);
  EXPECT_EQ(f1->vma, 0xa0007000u);
  // 0x102 rounded up to 16 is 0x110, where the second member starts; its 0x40 bytes end at 0x150.
  // The space above, from 0xa0007150, is the shorter block and comes first in the list.
  EXPECT_EQ(f2->vma, 0xa0007110u);
  EXPECT_EQ(blocks(vemo_free_blocks), (Blocks{{0xa0007150, 0xeb0}, {0xa0000000, 0x7000}}));
}

TEST_F(VemoAllocPlaceTest, RamFunctionGroupLargerThanTheAddressSpaceFindsNoPlace) {
  constexpr uint32_t kRamfunc = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS;
  // Together 4 GiB and 0x10 bytes: the group must not pass for 0x10 bytes.
  tov_section *f1 = input(".ramfunc", 0x80000000, 2, kRamfunc, VEMO_MARK_RAMFUNC);
  // 0x80000000 + 0x80000010 is 0x100000010, which a 32-bit sum would cut to 0x10, a size that fits
  // easily. This is the larger section, so it heads the list and is the one the message names.
  tov_section *f2 = input(".ramfunc2", 0x80000010, 2, kRamfunc, VEMO_MARK_RAMFUNC);
  for (tov_section *s : {f1, f2}) add(s);
  testing::internal::CaptureStderr();
  vemo_locate_sections(VEMO_ATTR_RAMFUNC, 0, &region);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(vemo_ramfunc_begin, 0u);
  EXPECT_EQ(f1->vma, 0u);
  EXPECT_EQ(f2->vma, 0u);
  EXPECT_NE(err.find("Could not allocate section .ramfunc2"), std::string::npos) << err;
  // A failed group leaves the free space as it was.
  EXPECT_EQ(blocks(vemo_free_blocks), (Blocks{{0xa0000000, 0x8000}}));
}

TEST_F(VemoAllocPlaceTest, EmptyRamFunctionGroupIsNoFailure) {
  constexpr uint32_t kRamfunc = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS;
  // Nothing needs a place, so there is no address, no message and no failure. The attributes are
  // still cleared, which keeps later passes from picking the member up.
  tov_section *f = input(".ramfunc", 0, 2, kRamfunc, VEMO_MARK_RAMFUNC);
  add(f);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vemo_locate_sections(VEMO_ATTR_RAMFUNC, 0, &region), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(vemo_ramfunc_begin, 0u);
  EXPECT_EQ(vemo_allocation_list->next->attributes, 0u);
}

TEST_F(VemoAllocPlaceTest, SectionsThatFindNoPlace) {
  tov_section *big = input(".data", 0x9000, 2);
  tov_section *ok = input(".data", 0x10, 2);
  add(big);
  add(ok);
  testing::internal::CaptureStderr();
  // 0x9000 bytes cannot fit into a region of 0x8000. The larger section is tried first, and its
  // failure is counted in the result without stopping the pass, so the small one still gets the
  // region's start.
  EXPECT_EQ(vemo_locate_sections(VEMO_ATTR_DATA, 0, &region), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "in.o: Link Error: Could not allocate section .data, size = 36864 bytes, "
            "attributes = data \n");
  EXPECT_EQ(ok->vma, 0xa0000000u);
  // Declined under options: kept for a later pass, no message.
  tov_section *second = input(".data", 0x9000, 2);
  add(second);
  vemo_locate_options = VEMO_LOCATE_BELOW_EXCLUDE;
  vemo_exclude_address = 0xa0001000;
  testing::internal::CaptureStderr();
  EXPECT_EQ(vemo_locate_sections(VEMO_ATTR_DATA, 0, &region), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // One name is left, the section just declined. The one that failed in the first pass has already
  // been dropped from the list.
  EXPECT_EQ(names(vemo_allocation_list), std::vector<std::string>{".data"});
}

TEST_F(VemoAllocPlaceTest, NearSectionsEndBelowTheNearLimit) {
  // The region now reaches from 0xa0008000 to 0xa0018000, past the near limit, so a plain top-down
  // choice would end up too high. The free blocks are built again because those from SetUp
  // describe the old region.
  region.origin = 0xa0008000;
  region.length = 0x10000;
  vemo_build_free_blocks(&region);
  tov_section *n = input(".sdata", 0x20, 2, kData, VEMO_MARK_NEAR);
  add(n);
  vemo_locate_options = VEMO_LOCATE_NO_BOTTOM_UP;
  EXPECT_EQ(vemo_locate_sections(VEMO_ATTR_NEAR, 0, &region), 0);
  EXPECT_LE(n->vma + n->size, kVemoNearLimit);
  // The section ends at 0xa000fffc, one 4-byte unit short of 0xa0010000, following the same
  // top-down rule as in the best-fit cases.
  EXPECT_EQ(n->vma, 0xa000ffdcu);
}

TEST_F(VemoAllocPlaceTest, FixedAddressSectionOutsideTheRegionKeepsItsAddress) {
  tov_section *x = input(".abs", 0x10, 0, kData, VEMO_MARK_ADDRESS);
  // Outside the region altogether: the address is kept, nothing is printed and no free space is
  // used.
  x->lma = x->vma = 0xbfc00000;
  tov_section *y = input(".abs2", 0x10, 0, kData, VEMO_MARK_ADDRESS);
  y->lma = y->vma = 0xa0000100;
  tov_section *z = input(".abs3", 0x10, 0, kData, VEMO_MARK_ADDRESS);
  // Covers 0x9ffffff8 to 0xa0000008 and so straddles the region's start. It draws both a warning
  // and an error, and it is the one failure the pass returns.
  z->lma = z->vma = 0x9ffffff8;
  for (tov_section *s : {x, y, z}) add(s);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vemo_locate_sections(VEMO_ATTR_ADDRESS, 0, &region), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            " Link Warning: absolute section '.abs3' crosses the boundary of region "
            "kseg1_data_mem.\n"
            " Link Error: Could not allocate section '.abs3' at 0x9ffffff8\n");
  EXPECT_EQ(x->vma, 0xbfc00000u);
  EXPECT_EQ(y->vma, 0xa0000100u);
  // The section at 0xa0000100 splits the single block into 0x100 bytes below it and 0x7ef0 bytes
  // from 0xa0000110; the other two take nothing.
  EXPECT_EQ(blocks(vemo_free_blocks), (Blocks{{0xa0000000, 0x100}, {0xa0000110, 0x7ef0}}));
}

TEST_F(VemoAllocPlaceTest, ConsecutivePiecesOfOneNameMerge) {
  // Three pieces back to back and one elsewhere; the driver's merge runs
  // over the statements it made.
  lang_stmt_header **tail = lang_stmt_root.tail;
  tov_section *s1 = input(".data", 0x10);
  tov_section *s2 = input(".data", 0x10);
  tov_section *s3 = input(".data", 0x10);
  tov_section *t = input(".text", 0x10, 0, kCode);
  uint32_t address = 0xa0000000;
  for (tov_section *s : {s1, s2, s3}) {
    vemo_section_node n{};
    n.section = s;
    // Places at a given address directly, without looking for a free block, so the pieces are
    // certain to lie back to back.
    vemo_place_section(address, &n);
    address += 0x10;
  }
  vemo_section_node n{};
  n.section = t;
  vemo_place_section(address, &n);
  uint32_t before = output->section_count;
  // The tail was saved before the first placement, so it now leads to the first statement made
  // here, and the merge does not look at earlier ones.
  vemo_merge_placed_pieces(*tail);
  // Three output sections become one, so two disappear. The code piece also follows without a gap,
  // but its base name differs and it stays apart.
  EXPECT_EQ(output->section_count, before - 2);
  EXPECT_EQ(stmt_of(s1), stmt_of(s3));
  EXPECT_EQ(s2->output_section, s1->output_section);
  // The merged section keeps the name of its first piece. The numbers were given out at placement,
  // so the code piece remains number 4.
  EXPECT_STREQ(s1->output_section->name, ".data%1");
  EXPECT_STREQ(t->output_section->name, ".text%4");
}

TEST_F(VemoAllocPlaceTest, ARegionThatDoesNotExistTakesNothing) {
  // The core's stand-in for an undeclared region: origin 0, no length.
  lang_region missing{};
  missing.names.name = "serial_mem";
  missing.length = 0xFFFFFFFFu;
  tov_section *s = input(".serial", 0x10, 2, kCode);
  add(s);
  testing::internal::CaptureStderr();
  // The return value is 0 although the section found no place; the failure shows in the message
  // and in make_executable, which stops the output from being made executable.
  EXPECT_EQ(vemo_locate_in_region(&missing), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "in.o: Link Error: Could not allocate section .serial, size = 16 bytes, "
            "attributes = code \n");
  EXPECT_EQ(s->output_section, nullptr);
  EXPECT_EQ(lk_config.make_executable, 0);
  EXPECT_EQ(blocks(vemo_free_blocks), Blocks{});
}

// The user-defined regions come from "__memory_" markers: origin in the
// VMA, length in the LMA.
class VemoUserRegionTest : public VemoAllocPlaceTest {
 protected:
  tov_section *marker(const char *name, uint32_t origin, uint32_t length) {
    // The marker has no contents. What follows "__memory_" in its name is the region's name.
    tov_section *m = input(name, 0, 0, SEC_DEBUGGING);
    m->vma = origin;
    m->lma = length;
    if (!vemo_user_memory_sections) vemo_new_section_list(&vemo_user_memory_sections);
    vemo_append_section(vemo_user_memory_sections, nullptr, m);
    // The marker is put into the list directly, so the flag that collecting would set has to be
    // set by hand.
    vemo_user_memory_seen = 1;
    return m;
  }
};

TEST_F(VemoUserRegionTest, RegionErrorsFailTheLink) {
  // In the first row r1 runs from 0x80008000 to 0x80009000, exactly where r0 starts: regions that
  // merely touch already count as crossing. A length of 0 means a region that is referenced but
  // not defined. In the last row a gap of 0x1000 bytes lies between the two.
  struct row {
    const char *what;
    std::vector<std::pair<uint32_t, uint32_t>> regions;  // (origin, length)
    const char *expected;
  } rows[] = {
      {"touching", {{0x80009000, 0x1000}, {0x80008000, 0x1000}},
       " Link Error: user defined memory region 'r1' crosses the boundary of region 'r0'.\n"},
      {"undefined", {{0x80008000, 0}},
       ": Link Error: Memory region 'r0' has been referenced but not defined\n"},
      {"apart", {{0x80008000, 0x1000}, {0x8000a000, 0x1000}}, ""},
  };
  static const char *const kNames[] = {"__memory_r0", "__memory_r1"};
  for (const row &r : rows) {
    // Each row needs a fresh allocator, fresh files and make_executable back at its default, so
    // the fixture is taken down and set up again by hand.
    TearDown();
    SetUp();
    for (size_t i = 0; i < r.regions.size(); ++i)
      marker(kNames[i], r.regions[i].first, r.regions[i].second);
    testing::internal::CaptureStderr();
    vemo_allocate_user_regions();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.expected) << r.what;
    // A row that expects a message also expects the link to be marked as failed; the row without
    // one expects it to stay good.
    EXPECT_EQ(lk_config.make_executable, *r.expected ? 0 : 1) << r.what;
  }
}

TEST_F(VemoUserRegionTest, SectionsTheScriptPlacedThereAreNotFreeSpace) {
  marker("__memory_r0", 0x80008000, 0x1000);
  tov_section *placed = section(".script", 0x100);
  // Stands for a section the linker script has put at the region's start. It enters the list of
  // placed sections, from which the free space of a user region is worked out.
  placed->vma = placed->lma = 0x80008000;
  vemo_build_section_list(nullptr, placed, vemo_section_list);
  tov_section *ext = input(".ext", 0x10, 2);
  vemo_new_section_list(&vemo_unassigned_sections);
  vemo_append_section(vemo_unassigned_sections, nullptr, ext);
  // Ties the section to the region by name; it must be in the unassigned list to be found.
  vemo_append_region_assignment("r0", ".ext");
  testing::internal::CaptureStderr();
  vemo_allocate_user_regions();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The first free address after the 0x100 bytes already in use, and it is aligned to 4 as it
  // stands.
  EXPECT_EQ(ext->vma, 0x80008100u);
  EXPECT_EQ(lk_config.make_executable, 1);
}

}  // namespace
