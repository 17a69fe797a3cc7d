// The dynamic tags a MIPS dynamic output gets at sizing: which tags, in
// which order, for shared and executable outputs, with and without
// dynamic relocations, text relocations and PLT entries.
#include <gtest/gtest.h>

#include <vector>

#include "tov/elf-dynamic.h"
#include "tov/elfxx-mips-link.h"
#include "tov/libtov.h"
#include "elf_dynobj_fixture.h"

namespace {

class MipsDynamicTagsTest : public ElfDynobjFixture {
 protected:
  void SetUp() override { make("out"); }
  void TearDown() override { release(); }
  // An entry is eight bytes, a little-endian tag and then its value, and only the tags are
  // returned. The loop stops before a partial entry and gives an empty list for an empty section.
  std::vector<uint32_t> tags() {
    std::vector<uint32_t> v;
    tov_section *s = section(".dynamic");
    for (uint64_t o = 0; o + 8 <= s->size; o += 8) v.push_back(tov_read_le32(s->contents + o));
    return v;
  }
  // The section gets a size but no contents, which is enough for the tag choice at sizing.
  void add(const char *name, uint64_t size) {
    tov_section *s = tov_append_section_with_flags(dynobj, name, SEC_ALLOC | SEC_LINKER_CREATED);
    ASSERT_NE(s, nullptr);
    s->size = size;
  }
};

// Every output tested here gets these seven tags as one block in this order; the tests differ in
// what stands before and after it.
constexpr uint32_t kMipsTags[] = {0x70000001, 0x70000005, 0x70000006, 0x7000000a,
                                  0x70000011, 0x70000012, 0x70000013};

std::vector<uint32_t> with_mips(std::vector<uint32_t> head, std::vector<uint32_t> tail = {}) {
  head.insert(head.end(), std::begin(kMipsTags), std::end(kMipsTags));
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST_F(MipsDynamicTagsTest, SharedOutputWithoutRelocations) {
  ASSERT_TRUE(mips_elf_add_dynamic_tags(out, &info));
  EXPECT_EQ(tags(), with_mips({TOV_DT_PLTGOT}));
}

// Being an executable brings the first two tags, the flag brings TOV_DT_TEXTREL, the filled
// .rel.dyn the three relocation tags, and the filled .plt the four behind the MIPS block.
TEST_F(MipsDynamicTagsTest, ExecutableWithRelocationsTextRelocationsAndPlt) {
  info.shared = 0;
  info.executable = 1;
  info.flags = 0x4;  // DF_TEXTREL
  add(".rel.dyn", 16);
  add(".plt", 32);
  ASSERT_TRUE(mips_elf_add_dynamic_tags(out, &info));
  EXPECT_EQ(tags(), with_mips({0x70000016, TOV_DT_DEBUG, TOV_DT_TEXTREL, TOV_DT_PLTGOT,
                               TOV_DT_REL, TOV_DT_RELSZ, TOV_DT_RELENT},
                              {TOV_DT_PLTREL, TOV_DT_JMPREL, TOV_DT_PLTRELSZ, 0x70000032}));
  // The text-relocation mark is set again by the relocations written.
  EXPECT_EQ(info.flags & 0x4, 0u);
}

// Sections that exist but are empty count as absent, so the list equals that of the shared output
// without them.
TEST_F(MipsDynamicTagsTest, EmptyRelocationAndPltSectionsGiveNoTags) {
  add(".rel.dyn", 0);
  add(".plt", 0);
  ASSERT_TRUE(mips_elf_add_dynamic_tags(out, &info));
  EXPECT_EQ(tags(), with_mips({TOV_DT_PLTGOT}));
}

}  // namespace

namespace {

uint32_t value_of(tov_section *dyn, uint32_t tag) {
  for (uint64_t o = 0; o + 8 <= dyn->size; o += 8)
    if (tov_read_le32(dyn->contents + o) == tag) return tov_read_le32(dyn->contents + o + 4);
  // A value no test expects, so a missing tag fails the comparison and is not mistaken for a zero
  // value.
  return 0xdeadbeef;
}

TEST_F(MipsDynamicTagsTest, FinishingFillsTheValuesAndRemovesUnusedTags) {
  info.shared = 0;
  info.executable = 1;
  // Set for sizing so that a TOV_DT_TEXTREL entry is reserved, then cleared before the filling
  // step, which must take that entry out again.
  info.flags = 0x4;
  tov_section *text = tov_append_section_with_flags(out, ".text", SEC_ALLOC | SEC_CODE);
  text->vma = 0x9d012340;
  add(".rel.dyn", 24);
  ASSERT_TRUE(mips_elf_add_dynamic_tags(out, &info));
  // No text relocation was written and no _RLD_MAP symbol exists.
  info.flags = 0;
  tov_section *dynsym = section(".dynsym");
  // Five symbols of 16 bytes each; the filling step gets the symbol count from this size.
  dynsym->size = 5 * 16;
  tov_section *rel = tov_linker_created_section_by_name(dynobj, ".rel.dyn");
  // Three records of eight bytes match the 24 bytes given to the section.
  rel->reloc_count = 3;
  tov_section *dyn = section(".dynamic");
  const uint64_t before = dyn->size;
  // This table has no GOT at all, which the finishing step asserts on.
  tov_assert_handler_fn old = tov_install_assert_handler(
      [](const char *, const char *, const char *, int) {});
  ASSERT_TRUE(mips_elf_fill_dynamic_tags(out, &info));
  tov_install_assert_handler(old);
  // Sizing made 14 entries. 0x70000016 and TOV_DT_TEXTREL go, the twelve others close up in their
  // old order, and two zero entries fill the end.
  EXPECT_EQ(tags(), (std::vector<uint32_t>{TOV_DT_DEBUG, TOV_DT_PLTGOT, TOV_DT_REL, TOV_DT_RELSZ,
                                           TOV_DT_RELENT, 0x70000001, 0x70000005, 0x70000006,
                                           0x7000000a, 0x70000011, 0x70000012, 0x70000013, 0, 0}));
  EXPECT_EQ(dyn->size, before);  // the freed entries are cleared, not dropped
  EXPECT_EQ(value_of(dyn, TOV_DT_RELSZ), 24u);
  EXPECT_EQ(value_of(dyn, TOV_DT_RELENT), 8u);
  EXPECT_EQ(value_of(dyn, 0x70000001), 1u);
  EXPECT_EQ(value_of(dyn, 0x70000005), 2u);
  // The .text address 0x9d012340 with its low 16 bits cleared.
  EXPECT_EQ(value_of(dyn, 0x70000006), 0x9d010000u);
  EXPECT_EQ(value_of(dyn, 0x70000011), 5u);
  EXPECT_EQ(value_of(dyn, 0x70000012), out->section_count + 1);
  // Without GOT symbols DT_MIPS_GOTSYM is the symbol count.
  EXPECT_EQ(value_of(dyn, 0x70000013), 5u);
}

}  // namespace

namespace {

TEST_F(MipsDynamicTagsTest, DynamicRelocationsSortBySymbolThenOffset) {
  tov_section *rel = tov_append_section_with_flags(dynobj, ".rel.dyn", SEC_ALLOC | SEC_LINKER_CREATED);
  // Each pair is an offset and an info word with the symbol index above the low eight bits, so
  // 0x203 is symbol 2, type 3. The offset 0xfffffff0 must sort behind 0x20, which a signed
  // comparison would get wrong.
  const uint32_t records[][2] = {{0, 0},         {0x30, 0x203}, {0x20, 0x103},
                                 {0x10, 0x203},  {0x40, 0x003}, {0xfffffff0, 0x103}};
  std::vector<uint8_t> bytes(sizeof records + 8, 0xee);  // one unwritten record at the end
  for (size_t i = 0; i < 6; ++i) {
    tov_write_le32(records[i][0], bytes.data() + i * 8);
    tov_write_le32(records[i][1], bytes.data() + i * 8 + 4);
  }
  rel->contents = bytes.data();
  rel->size = bytes.size();
  // The count covers six records while the size has room for seven, so the 0xee filler has to stay
  // untouched at the end.
  rel->reloc_count = 6;
  mips_sort_dynamic_relocs(out, rel);
  std::vector<std::pair<uint32_t, uint32_t>> got;
  for (size_t i = 0; i < 7; ++i)
    got.emplace_back(tov_read_le32(bytes.data() + i * 8), tov_read_le32(bytes.data() + i * 8 + 4));
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0},
                                                              {0x40, 0x003},
                                                              {0x20, 0x103},
                                                              {0xfffffff0, 0x103},
                                                              {0x10, 0x203},
                                                              {0x30, 0x203},
                                                              {0xeeeeeeee, 0xeeeeeeee}}));
  // The bytes belong to the local vector, so the section must let go of them before the fixture
  // releases it.
  rel->contents = nullptr;
}

}  // namespace
