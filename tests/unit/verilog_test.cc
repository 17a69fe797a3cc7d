// Verilog memory images: the exact image written, chunks in address
// order, nothing for sections that are not loaded; never read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simple_formats_util.h"
#include "tov/verilog.h"

using namespace simple_test;

namespace {

// Whole strings are compared, so the expected texts also fix the upper-case hex digits, the space
// after the last byte and the CR LF line ends. An address line opens a chunk, not each data line:
// the last 4 of the 20 bytes follow without one.
TEST(Verilog, WritesAddressAndDataLines) {
  struct {
    const char *what;
    std::vector<out_section> sections;
    const char *expected;
  } cases[] = {
      {"20 bytes: a line of 16 and a line of 4", {{"a", 0x9D000000, counting(20)}},
       "@9D000000\r\n"
       "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \r\n"
       "10 11 12 13 \r\n"},
      {"two sections out of order",
       {{"high", 0x9D001000, {0xAB}}, {"low", 0x9D000000, {0xCD, 0xEF}}},
       "@9D000000\r\nCD EF \r\n@9D001000\r\nAB \r\n"},
      {"a section not loaded", {{"bss", 0x100, {1}, SEC_ALLOC | SEC_HAS_CONTENTS}}, ""},
      {"no sections", {}, ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(write_output("verilog", c.sections), c.expected) << c.what;
}

TEST(Verilog, IsWriteOnly) {
  EXPECT_EQ(read_input("@9D000000\r\n00 \r\n", "verilog"), nullptr);
  // The read above may have left an error behind; clearing it ties the code checked below to the
  // direct recognizer call.
  tov_set_error(tov_error_no_error);
  EXPECT_EQ(recognize_directly(tov_verilog_vec.recognize_format[tov_format_object],
                               "@9D000000\r\n00 \r\n"),
            nullptr);
  EXPECT_EQ(tov_last_error(), tov_error_wrong_format);
  tov *o = new_output("verilog");
  // Cleared again so that the invalid-operation code can be credited to the symbol table query.
  tov_set_error(tov_error_no_error);
  EXPECT_EQ(o->target->symtab_size_bound(o), -1);
  EXPECT_EQ(tov_last_error(), tov_error_invalid_operation);
  EXPECT_EQ(o->target->create_link_hash_table(o), nullptr);
  tov_close_no_write(o);
}

}  // namespace
