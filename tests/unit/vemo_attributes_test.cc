// Section attributes: the mask from flags and marks, setting a mask, the
// validity rules and the name text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lk/vemo_attributes.h"
#include "tov/section.h"

namespace {

// Fields not set here stay zero through the `{}` initialiser. Marks travel in `state`, apart from
// the `SEC_` bits in `flags`.
tov_section section(uint32_t flags, uint32_t marks = 0) {
  tov_section s{};
  s.name = ".x";
  s.flags = flags;
  s.state = marks;
  return s;
}

// A mark can override what the flags alone give: the same four code flags yield CODE unmarked but
// MEMORY with the memory mark, and bare SEC_ALLOC is BSS only while unmarked. Modifiers such as
// merge, keep and near are added to the type instead.
TEST(VemoAttributes, MaskFromFlagsAndMarks) {
  struct row {
    uint32_t flags, marks;
    vemo_attribute_mask mask;
  } rows[] = {
      {SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_HAS_CONTENTS, 0, VEMO_ATTR_CODE},
      {SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_HAS_CONTENTS, VEMO_MARK_MEMORY, VEMO_ATTR_MEMORY},
      {SEC_ALLOC, VEMO_MARK_HEAP, VEMO_ATTR_HEAP},
      {SEC_ALLOC, 0, VEMO_ATTR_BSS},
      {SEC_ALLOC, VEMO_MARK_PERSIST, VEMO_ATTR_PERSIST},
      {SEC_ALLOC, VEMO_MARK_SERIAL_MEM | VEMO_MARK_MEMORY, VEMO_ATTR_MEMORY},
      {SEC_ALLOC | SEC_DATA | SEC_MERGE | SEC_KEEP, VEMO_MARK_NEAR,
       VEMO_ATTR_DATA | VEMO_ATTR_MERGE | VEMO_ATTR_KEEP | VEMO_ATTR_NEAR},
      {SEC_DEBUGGING, 0, VEMO_ATTR_INFO},
  };
  for (const row &r : rows) {
    tov_section s = section(r.flags, r.marks);
    // The rows have no labels, so a failure prints its flags and marks in hex to identify the row.
    EXPECT_EQ(vemo_attributes_from_flags(&s), r.mask) << std::hex << r.flags << " " << r.marks;
  }
}

// Validity depends on the combination: NEAR passes with ADDRESS but fails with CODE.
TEST(VemoAttributes, Validity) {
  struct row {
    vemo_attribute_mask mask;
    int valid;
  } rows[] = {
      {VEMO_ATTR_ADDRESS | VEMO_ATTR_NEAR, 1},
      {VEMO_ATTR_CODE | VEMO_ATTR_DATA, 0},
      {VEMO_ATTR_CODE | VEMO_ATTR_NEAR, 0},
      {VEMO_ATTR_DATA | VEMO_ATTR_ADDRESS | VEMO_ATTR_REVERSE, 0},
      {0x80000, 0},
      {VEMO_ATTR_HEAP | VEMO_ATTR_KEEP, 1},
      {VEMO_ATTR_DATA | VEMO_ATTR_DMA | VEMO_ATTR_COHERENT, 0},
      {VEMO_ATTR_BSS | VEMO_ATTR_NOLOAD, 1},
  };
  for (const row &r : rows)
    EXPECT_EQ(vemo_is_valid_attributes(r.mask, 0), r.valid) << std::hex << r.mask;
}

TEST(VemoAttributes, SettingAndTracing) {
  // Starting with heap and stack marks shows that setting the attribute replaces old marks, as
  // `state` must end up exactly VEMO_MARK_SERIAL_MEM.
  tov_section s = section(0, VEMO_MARK_HEAP | VEMO_MARK_STACK);
  testing::internal::CaptureStdout();
  vemo_set_extended_attributes(&s, 1, 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(s.flags, SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS);
  EXPECT_EQ(s.state, VEMO_MARK_SERIAL_MEM);
  EXPECT_EQ(out,
            "--> vemo_set_extended_attributes::begin\n"
            "--> vemo_set_attributes::begin\n"
            "    vemo_set_attributes::setting bit 12\n"
            "<-- vemo_set_attributes::end\n"
            "<-- vemo_set_extended_attributes::end\n");
  // Round trip: the value 1 set above is read back from the section.
  EXPECT_EQ(vemo_extended_attributes_from_flags(&s), 1u);

  tov_section d = section(0);
  vemo_set_attributes(&d, VEMO_ATTR_DATA | VEMO_ATTR_NEAR, 0);
  char *names = vemo_attribute_names(&d);
  // Each name is followed by a space, including the last.
  EXPECT_STREQ(names, "attributes = data near ");
  // The caller owns the returned text and releases it with `free`.
  std::free(names);
  d.size = 12;
  char *size = vemo_size_text(&d);
  EXPECT_STREQ(size, "size = 12 bytes");
  std::free(size);
}

}  // namespace
