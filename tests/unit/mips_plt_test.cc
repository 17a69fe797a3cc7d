// The PLT entry and header forms of MIPS dynamic executables: the words of
// each form for a given .got.plt slot, the halfword forms of MIPS16 and
// microMIPS, and the reach of the PC-relative microMIPS forms.
#include <gtest/gtest.h>

#include <vector>

#include "tov/elfxx-mips-plt.h"
#include "tov/libtov.h"

namespace {

// Cuts n bytes into little-endian values for comparison, halfwords when halves is set and words
// otherwise. n has to be a multiple of the step, as only the start of each value is checked. Zero
// gives an empty vector, which the reach test uses to see that nothing was emitted.
std::vector<uint32_t> split(const uint8_t *b, uint32_t n, bool halves) {
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < n; i += halves ? 2 : 4)
    v.push_back(halves ? b[i] | (b[i + 1] << 8) : tov_read_le32(b + i));
  return v;
}

std::vector<uint32_t> entry(mips_plt_entry_form form, bool interlocks, uint32_t slot,
                            uint32_t at) {
  // The emitter is given no buffer size, so this has to hold the longest form: the ten MIPS16
  // halfwords take all 20 bytes.
  uint8_t b[20] = {};
  uint32_t n = mips_plt_entry_bytes(b, form, interlocks, slot, at, tov_write_le16, tov_write_le32);
  return split(b, n, form != MIPS_PLT_ENTRY_STANDARD);
}

std::vector<uint32_t> header(mips_plt_header_form form, uint32_t got_plt, uint32_t plt) {
  // Eight words or sixteen halfwords fill the 32 bytes; a longer header form needs a larger buffer
  // here.
  uint8_t b[32] = {};
  uint32_t n = mips_plt_header_bytes(b, form, got_plt, plt, tov_write_le16, tov_write_le32);
  return split(b, n, form == MIPS_PLT_HEADER_MICROMIPS || form == MIPS_PLT_HEADER_MICROMIPS_INSN32);
}

TEST(MipsPlt, EntryForms) {
  const struct {
    mips_plt_entry_form form;
    bool interlocks;
    // Only the PC-relative microMIPS words depend on at, whose low bits are dropped: 0x9d010208 -
    // 0x9d000040 = 0x101c8, in words 0x4072. The slot at 0x9d000000 lies 0x10 words back, which 23
    // bits hold as 0x7ffff0.
    uint32_t slot, at;
    std::vector<uint32_t> want;
  } cases[] = {
      {MIPS_PLT_ENTRY_STANDARD, false, 0x9d010208, 0,
       {0x3c0f9d01, 0x8df90208, 0x25f80208, 0x03200008}},
      {MIPS_PLT_ENTRY_STANDARD, true, 0x9d010208, 0,
       {0x3c0f9d01, 0x8df90208, 0x03200008, 0x25f80208}},
      // %hi rounds up when %lo is negative.
      {MIPS_PLT_ENTRY_STANDARD, false, 0x9d018004, 0,
       {0x3c0f9d02, 0x8df98004, 0x25f88004, 0x03200008}},
      {MIPS_PLT_ENTRY_MIPS16, false, 0x9d010208, 0,
       {0xf513, 0x6a01, 0xf400, 0x3240, 0xf200, 0x4a08, 0x9a60, 0x651a, 0xeb00, 0x653b}},
      {MIPS_PLT_ENTRY_MICROMIPS, false, 0x9d010208, 0x9d000042,
       {0x7900, 0x4072, 0xff22, 0x0000, 0x4599, 0x0f02}},
      {MIPS_PLT_ENTRY_MICROMIPS, false, 0x9d000000, 0x9d000042,
       {0x797f, 0xfff0, 0xff22, 0x0000, 0x4599, 0x0f02}},
      {MIPS_PLT_ENTRY_MICROMIPS_INSN32, false, 0x9d010208, 0,
       {0x41af, 0x9d01, 0xff2f, 0x0208, 0x0019, 0x0f3c, 0x330f, 0x0208}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(entry(c.form, c.interlocks, c.slot, c.at), c.want) << std::hex << c.slot;
}

TEST(MipsPlt, HeaderForms) {
  // The header turns a slot address into an index: subtract the table start, shift right by 2,
  // subtract 2, so the slot at offset 8 gives 0. The low half 0x8000 counts as negative, hence the
  // high half 0x9d02.
  EXPECT_EQ(header(MIPS_PLT_HEADER_O32, 0x9d018000, 0),
            (std::vector<uint32_t>{0x3c1c9d02, 0x8f998000, 0x279c8000, 0x031cc023, 0x03e07821,
                                   0x0018c082, 0x0320f809, 0x2718fffe}));
  EXPECT_EQ(header(MIPS_PLT_HEADER_N32, 0x9d018000, 0),
            (std::vector<uint32_t>{0x3c0e9d02, 0x8dd98000, 0x25ce8000, 0x030ec023, 0x03e07821,
                                   0x0018c082, 0x0320f809, 0x2718fffe}));
  EXPECT_EQ(header(MIPS_PLT_HEADER_MICROMIPS, 0x9d010000, 0x9d000000),
            (std::vector<uint32_t>{0x7980, 0x4000, 0xff23, 0x0000, 0x0535, 0x2525, 0x3302, 0xfffe,
                                   0x0dff, 0x45f9, 0x0f83, 0x0c00}));
  EXPECT_EQ(header(MIPS_PLT_HEADER_MICROMIPS_INSN32, 0x9d018000, 0),
            (std::vector<uint32_t>{0x41bc, 0x9d02, 0xff3c, 0x8000, 0x339c, 0x8000, 0x0398, 0xc1d0,
                                   0x001f, 0x7950, 0x0318, 0x1040, 0x03f9, 0x0f3c, 0x3318,
                                   0xfffe}));
}

TEST(MipsPlt, ReachOfTheMicromipsForms) {
  int32_t d = 0;
  // The field holds a signed 23-bit count of words, so 0x3fffff * 4 = 0xfffffc is the furthest
  // forward and -0x400000 * 4 = -0x1000000 the furthest back.
  EXPECT_TRUE(mips_plt_micromips_distance(0x00fffffc + 0x1000, 0x1000, &d));
  EXPECT_EQ(d, 0xfffffc);
  EXPECT_TRUE(mips_plt_micromips_distance(0x1000, 0x1001000, &d));
  EXPECT_EQ(d, -0x1000000);
  EXPECT_FALSE(mips_plt_micromips_distance(0x1001000, 0x1000, &d));  // 16 MiB away
  EXPECT_FALSE(mips_plt_micromips_distance(0x1000, 0x1001004, &d));
  EXPECT_FALSE(mips_plt_micromips_distance(0x1002, 0x1000, &d));     // not word-aligned
  // The low bits of the place do not count.
  EXPECT_TRUE(mips_plt_micromips_distance(0x2000, 0x1003, &d));
  EXPECT_EQ(d, 0x1000);
  // Out of reach, the emitters return zero bytes instead of a truncated distance, so the count
  // tells a caller of the failure.
  EXPECT_TRUE(entry(MIPS_PLT_ENTRY_MICROMIPS, false, 0x1001000, 0x1000).empty());
  EXPECT_TRUE(header(MIPS_PLT_HEADER_MICROMIPS, 0x1001000, 0x1000).empty());
}

}  // namespace
