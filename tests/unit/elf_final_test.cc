// The relocation reader of the ELF final link on crafted objects: the
// internal relocations of a section, and the refusal of a symbol index
// past the symbol table.  (A table whose sh_link names no symbol table is
// not attached to its section by the reader, so it never reaches here.)
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elf_yaml_inputs.h"
#include "tov/elf-final.h"
#include "tov/elf.h"
#include "tov/section.h"
#include "tov/tov.h"

namespace {

struct reloc_case {
  const char *name;
  std::string relocations;  // YAML items of .rel.data
  bool with_symbols;
  bool ok;
  tov_error error;
};

std::string object(const reloc_case &c) {
  std::string sections =
      "  - { Name: .data, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC, SHF_WRITE ], AddressAlign: 4, "
      "Content: \"0000000000000000\" }\n"
      "  - Name: .rel.data\n    Type: SHT_REL\n    Info: .data\n" +
      std::string(c.with_symbols ? "" : "    Link: 0\n") + "    Relocations:\n" + c.relocations;
  return mips_object_yaml(sections, c.with_symbols ? "  - { Name: d, Section: .data }\n"
                                                   "  - { Name: g, Binding: STB_GLOBAL }\n"
                                                   : "");
}

class ElfRelocReaderTest : public ::testing::TestWithParam<reloc_case> {
 protected:
  void SetUp() override {
    if (!elf_yaml_inputs::available()) GTEST_SKIP() << "yaml2obj missing";
  }
  tov_link_info info{};
  elf_yaml_inputs files;
};

TEST_P(ElfRelocReaderTest, ReadsOrRefuses) {
  const reloc_case &c = GetParam();
  tov *in = files.open(&info, "in.o", object(c));
  ASSERT_NE(in, nullptr);
  tov_section *data = tov_section_by_name(in, ".data");
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->reloc_count, 2u);
  tov_set_error(tov_error_no_error);
  tov_elf_internal_reloc *r = _tov_elf_load_section_relocs(in, data, nullptr, nullptr, false);
  if (!c.ok) {
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(tov_get_error(), c.error);
    return;
  }
  ASSERT_NE(r, nullptr) << tov_errmsg(tov_get_error());
  EXPECT_EQ(r[0].r_offset, 0u);
  EXPECT_EQ(r[0].r_info, elf32_r_info(1, 2));
  EXPECT_EQ(r[1].r_offset, 4u);
  EXPECT_EQ(r[1].r_info, elf32_r_info(2, 2));
  std::free(r);
}

const reloc_case kCases[] = {
    {"both_symbols_in_the_table",
     "      - { Offset: 0, Symbol: d, Type: R_MIPS_32 }\n"
     "      - { Offset: 4, Symbol: g, Type: R_MIPS_32 }\n",
     true, true, tov_error_no_error},
    {"index_past_the_table",
     "      - { Offset: 0, Symbol: d, Type: R_MIPS_32 }\n"
     "      - { Offset: 4, Symbol: 3, Type: R_MIPS_32 }\n",
     true, false, tov_error_bad_value},
};

INSTANTIATE_TEST_SUITE_P(Table, ElfRelocReaderTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<reloc_case> &i) {
                           return std::string(i.param.name);
                         });

}  // namespace
