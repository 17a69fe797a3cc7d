// Tests of the relocation engine: the overflow checks of every complain
// mode and width, applying relocations for final and relocatable links
// (pc-relative, partial in-place, negated fields), the field-range rule,
// inserting and clearing fields, and the code names.
#include "tov/reloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"

namespace {

// Builds one relocation description from a zeroed struct, so fields not set here, such as the
// special function, stay null. The size argument is a code, not a byte count. By default the
// source mask is 0, so bits already in the field add nothing to the result, and the destination
// mask lets the full word be replaced.
tov_reloc_howto howto(int32_t size, uint32_t bitsize, tov_complain_overflow kind,
                      bool pcrel = false, uint32_t rightshift = 0, uint32_t bitpos = 0,
                      uint32_t src = 0, uint32_t dst = 0xffffffff, bool inplace = false,
                      bool pcrel_offset = false) {
  tov_reloc_howto h{};
  h.type = 1;
  h.rightshift = rightshift;
  h.size = size;
  h.bitsize = bitsize;
  h.pc_relative = pcrel;
  h.bitpos = bitpos;
  h.complain_on_overflow = kind;
  h.name = "TEST";
  h.partial_inplace = inplace;
  h.src_mask = src;
  h.dst_mask = dst;
  h.pcrel_offset = pcrel_offset;
  return h;
}

TEST(RelocOverflow, ModesAndWidths) {
  // Signed 16 bits reach from -0x8000 to 0x7FFF, so 0x8000 overflows while 0xFFFF8000, which is
  // -0x8000, fits. The bitfield mode accepts a value that fits either as signed or as unsigned:
  // 0xFFFF and 0xFFFF8000 both pass, 0x10000 does neither. With a shift, the value is judged after
  // shifting: 0x1FFFC >> 2 is 0x7FFF and fits signed 16 bits, 0x20000 >> 2 is 0x8000 and does not.
  struct { tov_complain_overflow kind; uint32_t bits, shift, value; tov_reloc_status want; } cases[] = {
      {complain_overflow_signed, 16, 0, 0x8000, tov_reloc_overflow},
      {complain_overflow_signed, 16, 0, 0xFFFF8000, tov_reloc_ok},
      {complain_overflow_signed, 16, 0, 0x7FFF, tov_reloc_ok},
      {complain_overflow_signed, 16, 0, 0xFFFF7FFF, tov_reloc_overflow},
      {complain_overflow_bitfield, 16, 0, 0xFFFF, tov_reloc_ok},
      {complain_overflow_bitfield, 16, 0, 0xFFFF8000, tov_reloc_ok},
      {complain_overflow_bitfield, 16, 0, 0x10000, tov_reloc_overflow},
      {complain_overflow_unsigned, 8, 0, 0x100, tov_reloc_overflow},
      {complain_overflow_unsigned, 8, 0, 0xFF, tov_reloc_ok},
      {complain_overflow_bitfield, 32, 0, 0xFFFFFFFF, tov_reloc_ok},
      {complain_overflow_signed, 32, 0, 0x80000000, tov_reloc_ok},
      {complain_overflow_unsigned, 32, 0, 0xFFFFFFFF, tov_reloc_ok},
      {complain_overflow_dont, 1, 0, 0xFFFFFFFF, tov_reloc_ok},
      // A 26-bit field shifted by 2 (a jump): 28 bits of reach.
      {complain_overflow_unsigned, 26, 2, 0x0FFFFFFC, tov_reloc_ok},
      {complain_overflow_unsigned, 26, 2, 0x10000000, tov_reloc_overflow},
      {complain_overflow_signed, 16, 2, 0x1FFFC, tov_reloc_ok},
      {complain_overflow_signed, 16, 2, 0x20000, tov_reloc_overflow},
  };
  for (auto &c : cases)
    EXPECT_EQ(tov_check_overflow(c.kind, c.bits, c.shift, 32, c.value), c.want)
        << c.kind << " " << c.bits << " " << std::hex << c.value;
}

TEST(RelocSize, Codes) {
  // The code is not a plain power of two: 4 gives 8 bytes and 8 gives 16, while 3 stands for no
  // field at all. Code -2 is as wide as 2; its sign changes how the value is applied, not how many
  // bytes it covers.
  struct { int32_t size; uint32_t bytes; } cases[] = {{0, 1}, {1, 2}, {2, 4}, {-2, 4},
                                                      {3, 0}, {4, 8}, {8, 16}};
  for (auto &c : cases) {
    tov_reloc_howto h = howto(c.size, 8, complain_overflow_dont);
    EXPECT_EQ(tov_get_reloc_size(&h), c.bytes) << c.size;
  }
  tov_reloc_howto neg = howto(-1, 16, complain_overflow_dont);
  EXPECT_EQ(tov_reloc_field_bytes(&neg), 2u);
}

TEST(RelocNames, CodeTable) {
  // Entries 0 and 1762 are the markers at the two ends of the table. The first index past the end,
  // 1763, must give null rather than read beyond it.
  EXPECT_STREQ(tov_reloc_code_display_name(0), "@@uninitialized@@");
  EXPECT_STREQ(tov_reloc_code_display_name(2), "TOV_RELOC_32");
  EXPECT_STREQ(tov_reloc_code_display_name(525), "TOV_RELOC_CTOR");
  EXPECT_STREQ(tov_reloc_code_display_name(279), "TOV_RELOC_MIPS_JUMP_SLOT");
  EXPECT_STREQ(tov_reloc_code_display_name(1762), "@@overflow: TOV_RELOC_UNUSED@@");
  EXPECT_EQ(tov_reloc_code_display_name(1763), nullptr);
  EXPECT_STREQ(tov_ctor32_howto.name, "VRT32");
  EXPECT_STREQ(tov_unused_howto.name, "unused");
}

// Lays out one link by hand. The relocated section lands at 0x1000 + 0x10 = 0x1010, and the symbol
// resolves to 0x8000 + 0x20 + 4 = 0x8024. Nearly every expected value below is built from these
// two addresses, so changing a number in SetUp changes the results of most tests.
class RelocTest : public ::testing::Test {
 protected:
  tov *file = nullptr;
  tov_section out{}, sec{}, target_out{}, target{};
  tov_symbol sym{};
  // A relocation entry refers to its symbol through a pointer to a symbol pointer. Keeping that
  // pointer in the fixture lets an entry copied out by apply stay valid after the call returns.
  tov_symbol *slot = &sym;
  std::vector<uint8_t> data;

  void SetUp() override {
    file = tov_new_descriptor();
    file->filename = "in.o";
    file->target = &tov_elf32_tradlittlemips_vec;
    file->format = tov_format_object;
    out.name = ".text";
    out.vma = 0x1000;
    sec.name = ".text";
    sec.output_section = &out;
    sec.output_offset = 0x10;
    sec.owner = file;
    target_out.name = ".data";
    target_out.vma = 0x8000;
    target.name = ".data";
    target.output_section = &target_out;
    target.output_offset = 0x20;
    target.owner = file;
    sym.name = "s";
    sym.flags = TOVSYM_GLOBAL;
    sym.section = &target;
    sym.value = 4;
    set_size(16);
  }
  void TearDown() override { _tov_free_descriptor(file); }
  // Keeps the section size and the buffer in step, since the engine checks addresses against the
  // section and then writes into the buffer. The contents are zeroed too.
  void set_size(uint32_t n) {
    sec.size = n;
    data.assign(n, 0);
  }
  // Runs one relocation against the fixture's section. A null output means a final link, a
  // non-null one a relocatable link. The contents are not reset between calls, so later calls in a
  // test see the bytes earlier ones left.
  tov_reloc_status apply(const tov_reloc_howto &h, uint32_t address, uint32_t addend = 0,
                         tov *output = nullptr, tov_reloc_entry *keep = nullptr) {
    tov_reloc_entry e{&slot, address, addend, &h};
    char *msg = nullptr;
    tov_reloc_status st = tov_perform_relocation(file, &e, data.data(), &sec, output, &msg);
    // The engine changes the entry itself, its address and addend, so the copy is taken after the
    // call.
    if (keep != nullptr) *keep = e;
    return st;
  }
  // Copies the bytes out, so the offset need not be aligned for a word. The value is read in host
  // byte order, so the expected numbers hold on a little-endian host, matching the target's order.
  uint32_t word(uint32_t at) {
    uint32_t v;
    memcpy(&v, data.data() + at, 4);
    return v;
  }
};

TEST_F(RelocTest, AbsoluteWordFinalLink) {
  tov_reloc_howto h = howto(2, 32, complain_overflow_bitfield);
  tov_reloc_entry e{};
  EXPECT_EQ(apply(h, 4, 0x100, nullptr, &e), tov_reloc_ok);
  // The result is 0x8124. The addend has gone into the field, so the entry must come back with 0;
  // otherwise applying it again would count the 0x100 twice.
  EXPECT_EQ(word(4), 0x8000u + 0x20 + 4 + 0x100);
  EXPECT_EQ(e.addend, 0u);
}

TEST_F(RelocTest, PcRelativeWithAndWithoutOffset) {
  // Without pcrel_offset, the section's own address is subtracted but not the place inside it:
  // 0x8024 - 0x1010 = 0x7014.
  tov_reloc_howto h = howto(2, 32, complain_overflow_signed, true);
  EXPECT_EQ(apply(h, 0), tov_reloc_ok);
  EXPECT_EQ(word(0), 0x8024u - 0x1010u);
  // With pcrel_offset set, the offset of the field counts as well, so at address 8 the result is 8
  // lower, 0x700C.
  tov_reloc_howto ho = howto(2, 32, complain_overflow_signed, true, 0, 0, 0, 0xffffffff,
                             false, true);
  EXPECT_EQ(apply(ho, 8), tov_reloc_ok);
  EXPECT_EQ(word(8), 0x8024u - 0x1010u - 8u);
}

TEST_F(RelocTest, PartialInPlaceAddsToTheFieldsAddend) {
  // The source mask covers the whole half-word, so the 0x10 stored there is read as an addend:
  // 0x8024 + 0x10 = 0x8034. This still fits the bitfield check as an unsigned value.
  tov_reloc_howto h = howto(1, 16, complain_overflow_bitfield, false, 0, 0, 0xffff, 0xffff, true);
  data[2] = 0x10;  // addend 0x10 in the field
  data[4] = 0xAA;  // next byte untouched
  EXPECT_EQ(apply(h, 2), tov_reloc_ok);
  EXPECT_EQ(data[2] | data[3] << 8, 0x8024 + 0x10);
  EXPECT_EQ(data[4], 0xAA);
}

TEST_F(RelocTest, NegatedFieldSubtracts) {
  // The negative size code makes the engine subtract the symbol's value from the field instead of
  // adding it: 0x10000 - 0x8024 = 0x7FDC. The source mask must be full here, or the old contents
  // would not take part.
  tov_reloc_howto h = howto(-2, 32, complain_overflow_dont, false, 0, 0, 0xffffffff);
  data[0] = 0x00;
  data[1] = 0x00;
  data[2] = 0x01;  // 0x10000 in the field
  EXPECT_EQ(apply(h, 0), tov_reloc_ok);
  EXPECT_EQ(word(0), 0x10000u - 0x8024u);
}

TEST_F(RelocTest, OverflowIsReportedAndTheFieldStillWritten) {
  // The symbol now resolves to 0x18020, which needs 17 bits. The call reports the overflow but
  // still stores the low 16 bits, 0x8020, so a caller must look at the status and not at the
  // contents.
  sym.value = 0x10000;
  tov_reloc_howto h = howto(1, 16, complain_overflow_unsigned, false, 0, 0, 0, 0xffff);
  EXPECT_EQ(apply(h, 0), tov_reloc_overflow);
  EXPECT_EQ(data[0] | data[1] << 8, 0x8020);
}

TEST_F(RelocTest, ShiftAndBitpos) {
  // A 26-bit jump field: the target shifted right by 2 into the low bits.
  sym.value = 0x100;
  // The destination mask leaves the top six bits alone, so the 0x0c opcode byte survives. The
  // address 0x8120 shifted right by 2 is 0x2048, and the word becomes 0x0c002048.
  tov_reloc_howto h = howto(2, 26, complain_overflow_dont, false, 2, 0, 0, 0x03ffffff);
  data[3] = 0x0c;  // opcode bits above the field
  EXPECT_EQ(apply(h, 0), tov_reloc_ok);
  EXPECT_EQ(word(0), 0x0c000000u | ((0x8020u + 0x100u) >> 2));
  // A byte placed at bit 8 of a half-word.
  sym.value = 0;
  // With offset and value both 0, the symbol resolves to 5. Moved up to bit 8 this is 0x0500, and
  // the mask 0xff00 confines the write to the upper byte, so the 0x77 in the lower byte must
  // remain.
  target.output_offset = 0;
  target_out.vma = 0x5;
  tov_reloc_howto hb = howto(1, 8, complain_overflow_dont, false, 0, 8, 0, 0xff00);
  data[8] = 0x77;
  EXPECT_EQ(apply(hb, 8), tov_reloc_ok);
  EXPECT_EQ(data[8], 0x77);
  EXPECT_EQ(data[9], 0x05);
}

TEST_F(RelocTest, WholeFieldMustLieInsideTheSection) {
  // An address is accepted when address plus field width is at most the section size, 16. A word
  // at 12 ends exactly at 16 and passes. The address 0xFFFFFFFE guards the sum itself: in 32 bits,
  // adding 4 wraps to 2, which would look as if it were inside.
  struct { int32_t size; uint32_t address; tov_reloc_status want; } cases[] = {
      {2, 12, tov_reloc_ok},          // last word
      {2, 13, tov_reloc_outofrange},  // 3 of 4 bytes inside
      {2, 16, tov_reloc_outofrange},  // at the end
      {1, 14, tov_reloc_ok},
      {1, 15, tov_reloc_outofrange},
      {0, 15, tov_reloc_ok},
      {0, 16, tov_reloc_outofrange},
      {3, 16, tov_reloc_ok},          // no field: the end itself is inside
      {3, 17, tov_reloc_outofrange},
      {2, 0xFFFFFFFE, tov_reloc_outofrange},
  };
  for (auto &c : cases) {
    tov_reloc_howto h = howto(c.size, 8, complain_overflow_dont, false, 0, 0, 0, 0);
    EXPECT_EQ(apply(h, c.address), c.want) << c.size << " at " << c.address;
  }
  // The size before relaxation bounds a read file.
  sec.input_size = 8;
  tov_reloc_howto h = howto(2, 32, complain_overflow_dont);
  EXPECT_EQ(apply(h, 4), tov_reloc_ok);
  EXPECT_EQ(apply(h, 6), tov_reloc_outofrange);
  // The buffer is larger than the limit, so the refusal at 6 comes from the section's bounds and
  // not from the buffer. The link-time entry point must apply the same rule as
  // tov_perform_relocation.
  uint8_t buf[16] = {};
  EXPECT_EQ(_tov_link_relocate_value(&h, file, &sec, buf, 6, 0, 0), tov_reloc_outofrange);
  EXPECT_EQ(_tov_link_relocate_value(&h, file, &sec, buf, 4, 0x11223344, 0), tov_reloc_ok);
  EXPECT_EQ(buf[4], 0x44);
}

TEST_F(RelocTest, RelocatableLink) {
  tov *output = tov_new_descriptor();
  // The entry moves with its section, from 4 to 0x14. The new addend is 4 + 0x20 + 8 = 0x2C,
  // without the output section's base 0x8000, unlike the in-place case below, where both addend
  // and field get the full 0x8024.
  tov_reloc_howto h = howto(2, 32, complain_overflow_dont);
  tov_reloc_entry e{};
  EXPECT_EQ(apply(h, 4, 8, output, &e), tov_reloc_ok);
  // Not in place: the addend carries the value, the contents stay.
  EXPECT_EQ(e.address, 4u + 0x10);
  EXPECT_EQ(e.addend, 4u + 0x20 + 8);
  EXPECT_EQ(word(4), 0u);
  // In place: the output base counts and the field changes.
  tov_reloc_howto hp = howto(2, 32, complain_overflow_dont, false, 0, 0, 0xffffffff,
                             0xffffffff, true);
  EXPECT_EQ(apply(hp, 8, 0, output, &e), tov_reloc_ok);
  EXPECT_EQ(e.addend, 0x8024u);
  EXPECT_EQ(word(8), 0x8024u);
  // An absolute symbol only moves the entry.
  sym.section = &tov_abs_section;
  EXPECT_EQ(apply(h, 0, 0, output, &e), tov_reloc_ok);
  EXPECT_EQ(e.address, 0x10u);
  _tov_free_descriptor(output);
}

TEST_F(RelocTest, UndefinedStrongSymbolInAFinalLink) {
  // A strong symbol in the undefined section makes the call report it. Marking the same symbol
  // weak is enough to turn the status into ok, since a weak reference may stay unresolved.
  sym.section = &tov_und_section;
  sym.value = 0;
  tov_reloc_howto h = howto(2, 32, complain_overflow_bitfield);
  EXPECT_EQ(apply(h, 0), tov_reloc_undefined);
  sym.flags = TOVSYM_WEAK;
  EXPECT_EQ(apply(h, 0), tov_reloc_ok);
}

// Stands in for a special function that settles the relocation itself. It touches nothing, so a
// changed field would show that the general code ran after it.
tov_reloc_status special_done(tov *, tov_reloc_entry *, tov_symbol *, void *, tov_section *,
                              tov *, char **) {
  return tov_reloc_dangerous;
}
tov_reloc_status special_continue(tov *, tov_reloc_entry *, tov_symbol *, void *,
                                  tov_section *, tov *, char **) {
  return tov_reloc_continue;
}

TEST_F(RelocTest, SpecialFunctionTakesOverUnlessItContinues) {
  tov_reloc_howto h = howto(2, 32, complain_overflow_dont);
  h.special_function = special_done;
  EXPECT_EQ(apply(h, 0), tov_reloc_dangerous);
  EXPECT_EQ(word(0), 0u);
  // The continue status hands control back to the general code, which then writes the normal
  // value, 0x8024.
  h.special_function = special_continue;
  EXPECT_EQ(apply(h, 0), tov_reloc_ok);
  EXPECT_EQ(word(0), 0x8024u);
}

TEST_F(RelocTest, RelocateContentsChecksTheFieldsAddend) {
  uint8_t buf[4] = {0xff, 0x7f, 0, 0};  // signed 16-bit addend 0x7fff
  // The overflow check must cover the sum of the stored addend and the new value. Here 0x7fff + 1
  // leaves the signed range although each part fits. In the second buffer, -0x8000 + 0x7fff = -1
  // fits and is stored as 0xffff.
  tov_reloc_howto h = howto(1, 16, complain_overflow_signed, false, 0, 0, 0xffff, 0xffff);
  EXPECT_EQ(_tov_relocate_contents(&h, file, 1, buf), tov_reloc_overflow);
  uint8_t buf2[4] = {0x00, 0x80, 0, 0};  // -0x8000
  EXPECT_EQ(_tov_relocate_contents(&h, file, 0x7fff, buf2), tov_reloc_ok);
  EXPECT_EQ(buf2[0] | buf2[1] << 8, 0xffff);
  // The same rule for an unsigned byte: 0xf0 + 0x10 = 0x100 needs a ninth bit, while 0xe0 + 0x10 =
  // 0xf0 fits.
  tov_reloc_howto u = howto(0, 8, complain_overflow_unsigned, false, 0, 0, 0xff, 0xff);
  uint8_t b3[1] = {0xf0};
  EXPECT_EQ(_tov_relocate_contents(&u, file, 0x10, b3), tov_reloc_overflow);
  uint8_t b4[1] = {0xe0};
  EXPECT_EQ(_tov_relocate_contents(&u, file, 0x10, b4), tov_reloc_ok);
  EXPECT_EQ(b4[0], 0xf0);
}

TEST_F(RelocTest, ClearContentsKeepsRangeListsOpen) {
  tov_reloc_howto h = howto(2, 32, complain_overflow_dont, false, 0, 0, 0, 0xffffffff);
  uint8_t buf[4] = {1, 2, 3, 4};
  // In .debug_ranges a pair of zeros ends the list, so a cleared entry there becomes 1 and the
  // ranges after it can still be reached. The section's name alone selects this; the same howto
  // and bytes under .debug_info are cleared to 0.
  tov_section ranges{};
  ranges.name = ".debug_ranges";
  _tov_clear_contents(&h, file, &ranges, buf);
  EXPECT_EQ(buf[0] | buf[1] << 8 | buf[2] << 16 | buf[3] << 24, 1);
  tov_section info{};
  info.name = ".debug_info";
  uint8_t buf2[4] = {1, 2, 3, 4};
  _tov_clear_contents(&h, file, &info, buf2);
  EXPECT_EQ(buf2[0] | buf2[1] | buf2[2] | buf2[3], 0);
}

TEST_F(RelocTest, DefaultHowtoForConstructors) {
  // Compares addresses, so the lookup must return the shared constructor howto itself and not an
  // equal copy.
  EXPECT_EQ(_tov_default_howto_for_reloc_code(file, TOV_RELOC_CTOR), &tov_ctor32_howto);
}

}  // namespace
