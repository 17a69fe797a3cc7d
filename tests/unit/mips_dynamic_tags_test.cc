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
  std::vector<uint32_t> tags() {
    std::vector<uint32_t> v;
    tov_section *s = section(".dynamic");
    for (uint64_t o = 0; o + 8 <= s->size; o += 8) v.push_back(tov_read_le32(s->contents + o));
    return v;
  }
  void add(const char *name, uint64_t size) {
    tov_section *s = tov_append_section_with_flags(dynobj, name, SEC_ALLOC | SEC_LINKER_CREATED);
    ASSERT_NE(s, nullptr);
    s->size = size;
  }
};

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

TEST_F(MipsDynamicTagsTest, EmptyRelocationAndPltSectionsGiveNoTags) {
  add(".rel.dyn", 0);
  add(".plt", 0);
  ASSERT_TRUE(mips_elf_add_dynamic_tags(out, &info));
  EXPECT_EQ(tags(), with_mips({TOV_DT_PLTGOT}));
}

}  // namespace
