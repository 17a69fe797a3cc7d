// The emulation's step before allocation: every script assignment to a
// symbol, nested in expressions and output statements too, is recorded with
// the ELF linker, and the planning step decides the stack flags.
#include <gtest/gtest.h>

#include "lk/config.h"
#include "lk/eelf32vemo.h"
#include "lk/lkexp.h"
#include "lk/lklang.h"
#include "lk/lkmain.h"
#include "tov/elf.h"
#include "tov/elflink.h"
#include "tov/opncls.h"
#include "tov/targets.h"
#include "elf_yaml_inputs.h"

namespace {

class VemoPrepareTest : public ::testing::Test {
 protected:
  tov *out = nullptr;
  void SetUp() override {
    lk_program_name = "lk";
    lk_set_config_defaults();
    lang_reset_tree();
    out = new_mips_elf_output("out");
    ASSERT_NE(out, nullptr);
    lk_link_info.output = out;
    lk_link_info.inputs = nullptr;
    lk_link_info.hash = out->target->create_link_hash_table(out);
    ASSERT_NE(lk_link_info.hash, nullptr);
  }
  void TearDown() override {
    out->target->free_link_hash_table(lk_link_info.hash);
    lk_link_info.hash = nullptr;
    lk_link_info.output = nullptr;
    lk_link_info.execstack = 0;
    _tov_free_descriptor(out);
    lang_reset_tree();
  }
  tov_elf_link_hash_entry *entry(const char *name) {
    return reinterpret_cast<tov_elf_link_hash_entry *>(
        tov_link_hash_lookup(lk_link_info.hash, name, false, false, false));
  }
};

TEST_F(VemoPrepareTest, AssignmentsAreRecordedAndTheStackDecided) {
  // top = (inner = 4) + 1;  PROVIDE(p = 2);  PROVIDE_HIDDEN(unused = 3) of
  // an unknown name makes nothing; "." is no symbol.
  lang_build_assignment(
      lk_expr_assign("top", lk_expr_binary('+', lk_expr_assign("inner", lk_expr_int(4), 0),
                                           lk_expr_int(1)),
                     0));
  lang_build_assignment(lk_expr_provide("unused", lk_expr_int(3), 1));
  lang_open_output_section_stmt(".data", nullptr, 0, nullptr, nullptr, nullptr, 0);
  lang_build_assignment(lk_expr_assign(".", lk_expr_int(0x10), 0));
  lang_build_assignment(lk_expr_assign("hid", lk_expr_int(5), 1));
  lang_close_output_section_stmt(nullptr, "*default*", nullptr, nullptr);
  lk_link_info.execstack = 1;
  ylkelf32vemo_prepare_allocation();
  for (const char *name : {"top", "inner", "hid"}) {
    ASSERT_NE(entry(name), nullptr) << name;
    EXPECT_EQ(entry(name)->regular_def, 1u) << name;
  }
  EXPECT_EQ(entry("hid")->st_other & 3, 2);
  EXPECT_EQ(entry("unused"), nullptr);
  EXPECT_EQ(entry("."), nullptr);
  EXPECT_EQ(tov_elf_data(out)->stack_flags, 7u);
}

}  // namespace
