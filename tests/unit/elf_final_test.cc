// The relocation reader of the ELF final link on crafted objects: the
// internal relocations of a section, and the refusals of a symbol index
// past the symbol table and of a table that claims more than the file
// holds (before anything is sized from it).  (A table whose sh_link names no symbol table is
// not attached to its section by the reader, so it never reaches here.)
// Also the walk of the output symbol passes, which calls back a few
// entries behind the table walk.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elf_yaml_inputs.h"
#include "tov/elf-final.h"
#include "tov/elf.h"
#include "tov/hash.h"
#include "tov/linker.h"
#include "tov/section.h"
#include "tov/tov.h"

namespace {

struct reloc_case {
  const char *name;
  std::string relocations;  // YAML items of .rel.data (and its other keys)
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
  ASSERT_GE(data->reloc_count, 2u);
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
    {"table_past_the_end_of_the_file",
     "      - { Offset: 0, Symbol: d, Type: R_MIPS_32 }\n"
     "      - { Offset: 4, Symbol: g, Type: R_MIPS_32 }\n"
     "    ShSize: 0x7ffffff8\n",
     true, false, tov_error_file_truncated},
};

INSTANTIATE_TEST_SUITE_P(Table, ElfRelocReaderTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<reloc_case> &i) {
                           return std::string(i.param.name);
                         });

}  // namespace

// The walk behind the table walk gives the callbacks the entries of
// tov_hash_walk in its order, and stops right after the callback that says
// stop: a table smaller than the ring, one larger, stops early, late and
// at the last entry.
namespace {

struct behind_case {
  const char *name;
  int entries;
  int stop_at;  // the call that answers false, -1 none
  bool sections;
};

class ElfWalkBehindTest : public ::testing::TestWithParam<behind_case> {};

struct behind_record {
  std::vector<tov_hash_entry *> seen;
  int stop_at = -1;
};

bool record_entry(tov_hash_entry *e, void *data) {
  auto *r = static_cast<behind_record *>(data);
  r->seen.push_back(e);
  return static_cast<int>(r->seen.size()) - 1 != r->stop_at;
}

TEST_P(ElfWalkBehindTest, KeepsTheWalkOrderAndItsStop) {
  const behind_case &c = GetParam();
  tov_link_hash_table *table = _tov_generic_link_table_create(nullptr);
  ASSERT_NE(table, nullptr);
  tov_section section{};
  for (int i = 0; i < c.entries; ++i) {
    std::string name = "sym" + std::to_string(i * 7919);
    tov_link_hash_entry *h = tov_link_hash_lookup(table, name.c_str(), true, true, false);
    ASSERT_NE(h, nullptr);
    if (i % 3 == 0) {
      h->type = tov_link_hash_defined;
      h->def_section = (i % 2 == 0) ? &section : nullptr;
    }
  }
  behind_record all;
  tov_hash_walk(&table->table, record_entry, &all);
  ASSERT_EQ(all.seen.size(), static_cast<size_t>(c.entries));

  behind_record got;
  got.stop_at = c.stop_at;
  _tov_elf_walk_symbols_behind(table, record_entry, &got, c.sections);
  size_t expected = c.stop_at < 0 ? all.seen.size() : static_cast<size_t>(c.stop_at) + 1;
  ASSERT_EQ(got.seen.size(), expected);
  for (size_t i = 0; i < expected; ++i) EXPECT_EQ(got.seen[i], all.seen[i]) << "call " << i;
  EXPECT_EQ(table->table.frozen, 0u);
  _tov_generic_link_table_release(table);
}

const behind_case kBehindCases[] = {
    {"empty", 0, -1, true},
    {"fewer_than_the_ring", 3, -1, true},
    {"fewer_stopped", 3, 1, false},
    {"many", 200, -1, true},
    {"many_without_sections", 200, -1, false},
    {"stop_first", 200, 0, true},
    {"stop_inside_the_ring", 200, 5, true},
    {"stop_past_the_ring", 200, 57, true},
    {"stop_at_the_last", 200, 199, true},
};

INSTANTIATE_TEST_SUITE_P(Table, ElfWalkBehindTest, ::testing::ValuesIn(kBehindCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
