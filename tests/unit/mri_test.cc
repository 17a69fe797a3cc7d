// MRI command lists: one entry per name (the newest wins, at the end),
// ALIAS with a number, and the statements built once from the lists.
#include "lk/mri.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lk/lkexp.h"
#include "lk/lklang.h"

namespace {

struct Entry {
  std::string name, alias;
  uint32_t address;
  bool operator==(const Entry &) const = default;
};

std::vector<Entry> entries(const mri_section_entry *list) {
  std::vector<Entry> out;
  for (; list; list = list->next)
    out.push_back({list->name, list->alias ? list->alias : "",
                   list->address ? list->address->constant.value : 0u});
  return out;
}

class MriTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mri_reset();
    lang_reset_tree();
  }
  void TearDown() override { mri_reset(); }
};

TEST_F(MriTest, ANameIsRecordedOnceAndTheNewestWins) {
  mri_set_section_address(".text", lk_expr_int(0x1000));
  mri_set_section_address(".data", lk_expr_int(0x3000));
  mri_set_section_address(".text", lk_expr_int(0x2000));
  EXPECT_EQ(entries(mri_address_list),
            (std::vector<Entry>{{".data", "", 0x3000}, {".text", "", 0x2000}}));
  mri_add_order(".b");
  mri_add_order(".a");
  mri_add_order(".b");
  EXPECT_EQ(entries(mri_order_list), (std::vector<Entry>{{".a", "", 0}, {".b", "", 0}}));
}

TEST_F(MriTest, AliasByNameAndByNumber) {
  mri_alias(".text", nullptr, 12);
  mri_alias(".data", ".rodata", 0);
  EXPECT_EQ(entries(mri_alias_list),
            (std::vector<Entry>{{"12", ".text", 0}, {".rodata", ".data", 0}}));
}

TEST_F(MriTest, StatementsAreBuiltOnce) {
  mri_add_order(".data");
  mri_add_order(".text");
  mri_set_section_address(".text", lk_expr_int(0x100));
  mri_add_load_section(".text");
  mri_build_statements();
  stmt_output_section *data = lang_get_output_section_stmt(".data", 0, 0);
  stmt_output_section *text = lang_get_output_section_stmt(".text", 0, 0);
  ASSERT_NE(data, nullptr);
  ASSERT_NE(text, nullptr);
  // Only the ABSOLUTE section is loaded; the other is NOLOAD at dot.
  EXPECT_EQ(text->sectype, lang_normal_section);
  EXPECT_EQ(data->sectype, lang_noload_section);
  ASSERT_NE(text->addr_tree, nullptr);
  EXPECT_EQ(text->addr_tree->constant.value, 0x100u);
  ASSERT_NE(data->addr_tree, nullptr);
  EXPECT_EQ(data->addr_tree->node_class, xn_ref);
  // A second MRI script adds to the lists but builds nothing more.
  mri_add_order(".bss");
  mri_build_statements();
  EXPECT_EQ(lang_get_output_section_stmt(".bss", 0, 0), nullptr);
}

}  // namespace
