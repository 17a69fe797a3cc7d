// The lazy-binding stubs of MIPS dynamic executables: the words of each
// form for small, 16-bit and big indices, and the indices a form cannot
// hold.
#include <gtest/gtest.h>

#include <vector>

#include "tov/elfxx-mips-link.h"
#include "tov/libtov.h"

namespace {

// The stub as 32-bit words (standard form) or halfwords (microMIPS).
std::vector<uint32_t> stub(uint32_t index, mips_lazy_stub_form form, bool big, bool halves) {
  // Twenty bytes is the longest stub these tests expect from a form, the big one of the standard
  // and INSN32 forms.
  uint8_t buf[20] = {};
  uint32_t n = mips_lazy_stub_bytes(buf, index, form, big, tov_write_le16, tov_write_le32);
  std::vector<uint32_t> v;
  // A refused index returns a length of 0, so the loop does not run and the vector stays empty.
  // Halfwords are joined low byte first, to match the little-endian writers passed above.
  for (uint32_t i = 0; i < n; i += halves ? 2 : 4)
    v.push_back(halves ? buf[i] | (buf[i + 1] << 8) : tov_read_le32(buf + i));
  return v;
}

// The standard form keeps the index in the low half of its last word. The upper half is 0x2418 up
// to 0x7fff and becomes 0x3418 from 0x8000, once bit 15 is set. A big stub splits the index over
// two words: 0x12345 gives 0x0001 in 0x3c180001 and 0x2345 in 0x37182345.
TEST(MipsLazyStub, Forms) {
  const struct {
    uint32_t index;
    mips_lazy_stub_form form;
    bool big;
    std::vector<uint32_t> want;
  } cases[] = {
      {5, MIPS_LAZY_STUB_STANDARD, false, {0x8f998010, 0x03e07821, 0x0320f809, 0x24180005}},
      {0x7fff, MIPS_LAZY_STUB_STANDARD, false, {0x8f998010, 0x03e07821, 0x0320f809, 0x24187fff}},
      {0x8000, MIPS_LAZY_STUB_STANDARD, false, {0x8f998010, 0x03e07821, 0x0320f809, 0x34188000}},
      {0x12345,
       MIPS_LAZY_STUB_STANDARD,
       true,
       {0x8f998010, 0x03e07821, 0x3c180001, 0x0320f809, 0x37182345}},
      {5, MIPS_LAZY_STUB_MICROMIPS, false, {0xff3c, 0x8010, 0x0dff, 0x45d9, 0x3300, 0x0005}},
      {0x12345,
       MIPS_LAZY_STUB_MICROMIPS,
       true,
       {0xff3c, 0x8010, 0x0dff, 0x41b8, 0x0001, 0x45d9, 0x5318, 0x2345}},
      {0x9000,
       MIPS_LAZY_STUB_MICROMIPS_INSN32,
       false,
       {0xff3c, 0x8010, 0x001f, 0x7950, 0x03f9, 0x0f3c, 0x5300, 0x9000}},
  };
  for (const auto &c : cases) {
    // Both microMIPS forms are compared by halfword, so their 12-byte stub appears as six values.
    bool halves = c.form != MIPS_LAZY_STUB_STANDARD;
    EXPECT_EQ(stub(c.index, c.form, c.big, halves), c.want) << std::hex << c.index;
  }
}

TEST(MipsLazyStub, SizesOfTheForms) {
  uint8_t buf[20];
  const struct {
    mips_lazy_stub_form form;
    uint32_t small, big;
  } sizes[] = {{MIPS_LAZY_STUB_STANDARD, 16, 20},
               {MIPS_LAZY_STUB_MICROMIPS, 12, 16},
               {MIPS_LAZY_STUB_MICROMIPS_INSN32, 16, 20}};
  // The length follows the big flag and not the index: index 1 still takes the longer stub when
  // big is set.
  for (const auto &s : sizes) {
    EXPECT_EQ(mips_lazy_stub_bytes(buf, 1, s.form, false, tov_write_le16, tov_write_le32), s.small);
    EXPECT_EQ(mips_lazy_stub_bytes(buf, 1, s.form, true, tov_write_le16, tov_write_le32), s.big);
  }
}

// A length of 0 reports the refusal. Without big the index must fit in 16 bits, so 0x10000 is one
// too many; with big, 0x80000000 is refused as well.
TEST(MipsLazyStub, IndicesTheFormCannotHold) {
  uint8_t buf[20];
  EXPECT_EQ(mips_lazy_stub_bytes(buf, 0x10000, MIPS_LAZY_STUB_STANDARD, false, tov_write_le16,
                                 tov_write_le32),
            0u);
  EXPECT_EQ(mips_lazy_stub_bytes(buf, 0x80000000u, MIPS_LAZY_STUB_STANDARD, true, tov_write_le16,
                                 tov_write_le32),
            0u);
}

}  // namespace
