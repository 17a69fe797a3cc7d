// The vemo layout finish on synthetic free blocks and output sections: the
// heap and stack arithmetic, the choice of the block, the symbols the link
// gets and their messages, and the strip of empty output sections.
#include "lk/vemo_finish.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lk/eelf32vemo.h"
#include "lk/vemo_alloc.h"
#include "tests/unit/vemo_output_fixture.h"

namespace {

TEST(VemoFinishPlan, HeapAndStackInOneBlock) {
  struct row {
    const char *what;
    uint32_t start, length, heap;
    uint32_t want_heap, want_heap_end, want_limit, want_top;
    bool too_big;
  } rows[] = {
      {"largest block of the example", 0xA0000200, 0x7E00, 16,
       0xA0000208, 0xA0000218, 0xA0000230, 0xA0007FF8, false},
      // heap = start + 1 rounded up: an aligned start still loses 8 bytes.
      {"aligned start", 0xA0000000, 0x1000, 16, 0xA0000008, 0xA0000018, 0xA0000030,
       0xA0000FF8, false},
      {"_min_heap_size 0x800", 0xA0000200, 0x7E00, 0x800, 0xA0000208, 0xA0000A08, 0xA0000A20,
       0xA0007FF8, false},
      // The heap end of a heap that does not fit keeps 128 bytes free.
      {"heap larger than the block", 0xA0000200, 0x100, 0x800, 0xA0000208, 0xA0000288,
       0xA00002A0, 0xA00002F8, true},
      {"heap exactly the block", 0xA0000200, 0x800, 0x800, 0xA0000208, 0xA0000A08, 0xA0000A20,
       0xA00009F8, false},
      // No free block at all: a block of length 0 at address 0.
      {"no block", 0, 0, 16, 0x8, 0xFFFFFF88, 0xFFFFFFA0, 0xFFFFFFF8, true},
  };
  for (const row &r : rows) {
    vemo_heap_stack_plan p = vemo_plan_heap_and_stack(r.start, r.length, r.heap, 16);
    EXPECT_EQ(p.heap, r.want_heap) << r.what;
    EXPECT_EQ(p.heap_end, r.want_heap_end) << r.what;
    EXPECT_EQ(p.stack_limit, r.want_limit) << r.what;
    EXPECT_EQ(p.stack_top, r.want_top) << r.what;
    EXPECT_EQ(p.heap_too_big, r.too_big) << r.what;
  }
}

TEST(VemoFinishPlan, LargestBlockIsTheLastUsableOne) {
  vemo_free_block blocks[4] = {};
  blocks[0] = {&blocks[1], 0, 0, 0};  // head
  blocks[1] = {&blocks[2], 0x80000000, 0x10, 0};
  blocks[2] = {&blocks[3], 0x80001000, 0x20, 0};
  blocks[3] = {nullptr, 0xFFFFFFFF, 0x40, 0};
  EXPECT_EQ(vemo_largest_free_block(blocks), &blocks[2]);
  blocks[2].next = nullptr;
  blocks[2].length = 0x10;  // equally long: the latest wins
  EXPECT_EQ(vemo_largest_free_block(blocks), &blocks[2]);
  blocks[0].next = nullptr;  // only the head: a block of length 0 at 0
  EXPECT_EQ(vemo_largest_free_block(blocks), &blocks[0]);
  EXPECT_EQ(vemo_largest_free_block(nullptr), nullptr);
}

// A link with a data region and a list of free data blocks made here.
class FinishTest : public VemoOutputTest {
 protected:
  void SetUp() override {
    VemoOutputTest::SetUp();
    vemo_heap_size = vemo_stack_size = 16;
    vemo_debug = 0;
    declare_region("kseg1_data_mem", 0xA0000000, 0x8000);
    head = {&block, 0, 0, 0};
    block = {nullptr, 0xA0000200, 0x7E00, 0};
    vemo_data_free_blocks = &head;
  }
  void TearDown() override {
    vemo_data_free_blocks = nullptr;
    vemo_heap_size = vemo_stack_size = 16;
    vemo_debug = 0;
    VemoOutputTest::TearDown();
  }

  // The value of a defined symbol, or -1 when it is not defined.
  int64_t value(const char *name) {
    tov_link_hash_entry *h = vemo_defined_symbol(name);
    return h ? int64_t(h->def_value) : -1;
  }
  void define(const char *name, uint32_t v) { ASSERT_TRUE(vemo_define_absolute_symbol(name, v)); }
  tov_section *sized_section(const char *name, uint32_t size, uint32_t flags = SEC_ALLOC) {
    return output_section(name, 0, 0, size, flags);
  }

  vemo_free_block head, block;
};

TEST_F(FinishTest, HeapStackAndDerivedSymbols) {
  define("_min_stack_size", 0x400);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  vemo_debug = 1;
  vemo_finish_executable();
  vemo_debug = 0;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "  selecting block at a0000200\n"
            "  heap base = a0000208, heap limit = a0000218\n"
            "  stack base = a0000230, stack limit = a0007ff8\n"
            "Creating _heap = a0000208\n"
            "Creating _eheap = a0000218\n"
            "Creating _splim = a0000230\n"
            "Creating _stack = a0007ff8\n"
            "Creating __MIN_STACK_SIZE = 400\n"
            "Creating _min_stack_size = 400\n"
            "Creating __MIN_HEAP_SIZE = 10\n"
            "Creating _min_heap_size = 10\n");
  EXPECT_EQ(value("_heap"), 0xA0000208);
  EXPECT_EQ(value("_eheap"), 0xA0000218);
  EXPECT_EQ(value("_splim"), 0xA0000230);
  EXPECT_EQ(value("_SPLIM"), 0xA0000230);
  EXPECT_EQ(value("_stack"), 0xA0007FF8);
  EXPECT_EQ(value("__MIN_STACK_SIZE"), 0x400);
  EXPECT_EQ(value("__MIN_HEAP_SIZE"), 16);
  EXPECT_EQ(value("_min_heap_size"), 16);
  // Bus-matrix partitions at the data region's length; no RAM functions.
  EXPECT_EQ(value("_ramfunc_begin"), 0);
  EXPECT_EQ(value("_bmxdkpba_address"), 0x8000);
  EXPECT_EQ(value("_bmxdudba_address"), 0x8000);
  EXPECT_EQ(value("_bmxdupba_address"), 0x8000);
  EXPECT_EQ(vemo_stack_limit, 0xA0000230u);
  EXPECT_EQ(vemo_stack_top, 0xA0007FF8u);
  // No template without its section.
  EXPECT_EQ(value("_dinit_addr"), -1);
  EXPECT_EQ(lk_config.make_executable, 1);
}

TEST_F(FinishTest, SizesTheLinkDefines) {
  define("_min_heap_size", 0x800);
  define("_bmxdudba_address", 0x1000);
  vemo_finish_executable();
  EXPECT_EQ(value("_eheap"), 0xA0000A08);
  EXPECT_EQ(value("__MIN_HEAP_SIZE"), 0x800);
  EXPECT_EQ(value("__MIN_STACK_SIZE"), 16);
  EXPECT_EQ(value("_bmxdudba_address"), 0x1000);
  EXPECT_EQ(value("_bmxdupba_address"), 0x8000);
}

TEST_F(FinishTest, UserStackSuppressesTheReservation) {
  define("_stack", 0xA0001000);
  testing::internal::CaptureStderr();
  vemo_finish_executable();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(vemo_user_stack, 1);
  EXPECT_EQ(vemo_stack_limit, 0xA0001000u);
  EXPECT_EQ(value("_heap"), -1);
  EXPECT_EQ(value("_eheap"), -1);
  EXPECT_EQ(value("_splim"), -1);
  EXPECT_EQ(value("_stack"), 0xA0001000);
  EXPECT_EQ(value("__MIN_STACK_SIZE"), 16);
  // The block stays free.
  EXPECT_EQ(head.next, &block);
}

TEST_F(FinishTest, MessagesOfTooLittleMemory) {
  struct row {
    const char *what;
    uint32_t length, heap, stack;
    const char *expected;
  } rows[] = {
      {"heap", 0x100, 0x800, 16,
       " Error: Not enough memory for heap (2048 bytes needed, 128 bytes available)\n"},
      {"stack", 0x100, 16, 0x200,
       " Error: Not enough memory for stack (528 bytes needed, 216 bytes available)\n"},
  };
  for (const row &r : rows) {
    TearDown();
    SetUp();
    block.length = r.length;
    vemo_heap_size = r.heap;
    vemo_stack_size = r.stack;
    testing::internal::CaptureStderr();
    vemo_finish_executable();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(lk_program_name) + r.expected)
        << r.what;
    EXPECT_EQ(lk_config.make_executable, 0) << r.what;
  }
}

TEST_F(FinishTest, HeapRequiredButNotSpecified) {
  vemo_heap_required = 1;
  testing::internal::CaptureStderr();
  vemo_finish_shared();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string(lk_program_name) + " Error: A heap is required, but has not been specified\n");
  // The shared path defines the heap symbols at 0, and no stack.
  EXPECT_EQ(value("_heap"), 0);
  EXPECT_EQ(value("_eheap"), 0);
  EXPECT_EQ(value("__MIN_HEAP_SIZE"), 16);
  EXPECT_EQ(value("_stack"), -1);
}

TEST_F(FinishTest, TemplateSymbols) {
  tov_section *out = sized_section(".dinit", 0x28);
  out->lma = 0x9D000100;
  tov_section dinit{};
  dinit.output_section = out;
  dinit.output_offset = 8;
  vemo_dinit_section = &dinit;
  vemo_dinit_size = 0x20;
  vemo_finish_executable();
  vemo_dinit_section = nullptr;
  vemo_dinit_size = 0;
  EXPECT_EQ(value("_dinit_addr"), 0x9D000108);
  EXPECT_EQ(value("_dinit_size"), 0x20);
}

TEST_F(FinishTest, EmptyOutputSectionsAfterTheFirstAreStripped) {
  sized_section(".a", 4);
  tov_section *b = sized_section(".b", 0);
  sized_section(".c", 0);
  sized_section(".d", 8);
  sized_section(".e", 0);
  vemo_strip_empty_output_sections(lang_output_tov);
  std::string names;
  for (tov_section *s = lang_output_tov->sections; s; s = s->next) names += s->name;
  EXPECT_EQ(names, ".a.d");
  EXPECT_EQ(lang_output_tov->section_count, 2u);
  EXPECT_STREQ(lang_output_tov->section_last->name, ".d");
  EXPECT_NE(b->flags & SEC_EXCLUDE, 0u);
}

TEST_F(FinishTest, KeptAndLinkerMadeEmptySectionsStay) {
  // A kept first section (a device's .reset) does not keep the empty
  // sections after it; a kept or linker-made empty section stays itself.
  sized_section(".a", 0, SEC_ALLOC | SEC_KEEP);
  sized_section(".b", 0);
  sized_section(".c", 0, SEC_ALLOC | SEC_KEEP);
  sized_section(".d", 0, SEC_ALLOC | SEC_LINKER_CREATED);
  sized_section(".e", 0);
  vemo_strip_empty_output_sections(lang_output_tov);
  std::string names;
  for (tov_section *s = lang_output_tov->sections; s; s = s->next) names += s->name;
  EXPECT_EQ(names, ".a.c.d");
  EXPECT_EQ(lang_output_tov->section_count, 3u);
  EXPECT_STREQ(lang_output_tov->section_last->name, ".d");
}

TEST_F(FinishTest, AStackWithNoPlaceFailsTheLink) {
  // The stack object is there, but no ".stack" output section holds it.
  vemo_stack_object = lang_output_tov;
  testing::internal::CaptureStderr();
  vemo_finish_executable();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Link Error: Unable to allocate stack\n");
  EXPECT_EQ(lk_config.make_executable, 0);
  EXPECT_EQ(value("_stack"), -1);
}

}  // namespace
