// Architecture records: the MIPS chain, name scans, lookups and
// compatibility.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tov/arch.h"
#include "tov/opncls.h"
#include "tov/targets.h"

namespace {

struct ScanCase {
  const char *text;
  const char *printable;  // null: not found
};

// The lookup ignores case, and the colon before the number can be left out, so "mips3000" gives
// mips:3000. The whole text has to be used up: "mipsel" starts like "mips" but finds nothing, and
// neither does a number without a record, such as 1234.
TEST(TovArch, NamesFindRecords) {
  const ScanCase cases[] = {
      {"mips", "mips"},           {"MIPS", "mips"},         {"m", "mips"},
      {"mips:3000", "mips:3000"}, {"mips3000", "mips:3000"}, {"mips:3900", "mips:3900"},
      {"vemo", "vemo"},           {"MIPS:ISA32R2", "mips:isa32r2"},
      {"mips:4000", "mips:4000"}, {"mips:68000", nullptr},   {"x86", nullptr},
      {"mips:1234", nullptr},     {"mipsel", nullptr},
  };
  for (const ScanCase &c : cases) {
    const tov_arch_info *a = tov_arch_from_string(c.text);
    if (c.printable == nullptr) {
      EXPECT_EQ(a, nullptr) << c.text;
    } else {
      // ASSERT rather than EXPECT, because the next line dereferences the record.
      ASSERT_NE(a, nullptr) << c.text;
      EXPECT_STREQ(a->printable_name, c.printable) << c.text;
    }
  }
  const tov_arch_info *vemo = tov_arch_from_string("vemo");
  EXPECT_EQ(vemo->mach, 3122u);
  EXPECT_EQ(vemo->bits_per_word, 32);
  EXPECT_EQ(tov_arch_from_string("MIPS:ISA32R2")->mach, 33u);
}

TEST(TovArch, ChainShape) {
  int n = 0;
  for (const tov_arch_info *a = mips_arch_records; a; a = a->next, ++n) {
    EXPECT_EQ(a->arch, tov_arch_mips);
    EXPECT_EQ(a->bits_per_word, a->bits_per_address);
    EXPECT_EQ(a->section_align_power, 3u);
    // The default flag may stand on the head of the chain and on no later record.
    EXPECT_EQ(a->the_default, n == 0);
  }
  EXPECT_EQ(n, 40);
  // The list has one name per record in chain order and a null after them: 40 names fill slots 0
  // to 39, so slot 40 ends it. The caller releases the array with a single free.
  const char **names = tov_list_arch_names();
  EXPECT_STREQ(names[0], "mips");
  EXPECT_STREQ(names[38], "vemo");
  EXPECT_EQ(names[40], nullptr);
  std::free(names);
}

TEST(TovArch, LookupAndCompatibility) {
  // Machine 0 asks for the default record, which is the head of the chain.
  EXPECT_EQ(tov_arch_lookup(tov_arch_mips, 0), mips_arch_records);
  EXPECT_EQ(tov_arch_lookup(tov_arch_mips, 1234), nullptr);
  const tov_arch_info *r3000 = tov_arch_lookup(tov_arch_mips, 3000);
  const tov_arch_info *r3900 = tov_arch_lookup(tov_arch_mips, 3900);
  // For two MIPS machines the default rule picks the second argument here, the one with the higher
  // machine number.
  EXPECT_EQ(tov_arch_default_compatible(r3000, r3900), r3900);
  const tov_arch_info *isa64 = tov_arch_from_string("mips:isa64");
  const tov_arch_info *vemo = tov_arch_from_string("vemo");
  EXPECT_EQ(isa64->compatible(isa64, vemo), isa64);  // the first record wins
  EXPECT_EQ(mips_arch_same_family(&tov_unknown_arch, vemo), nullptr);
}

TEST(TovArch, PairsWithAnUnknownFile) {
  tov *a = tov_new_descriptor();
  tov *b = tov_new_descriptor();
  a->target = &tov_elf32_little_vec;
  b->target = &tov_elf32_little_vec;
  b->arch_info = tov_arch_from_string("vemo");
  // Descriptor a still has the unknown architecture. With an ELF target the pair is refused unless
  // the third argument accepts unknowns; a binary target is accepted even without it.
  EXPECT_EQ(tov_arch_compatible_pair(a, b, false), nullptr);
  EXPECT_EQ(tov_arch_compatible_pair(a, b, true), b->arch_info);
  a->target = &tov_binary_vec;
  EXPECT_EQ(tov_arch_compatible_pair(a, b, false), b->arch_info);
  EXPECT_EQ(tov_octets_per_byte_of(b), 1u);
  EXPECT_EQ(tov_octets_per_byte_of(a), 1u);
  // Cleared first, so that the bad value seen below must come from the failing call.
  tov_set_error(tov_error_no_error);
  EXPECT_FALSE(tov_default_set_arch_and_mach(a, tov_arch_mips, 1234));
  EXPECT_EQ(a->arch_info, &tov_unknown_arch);
  EXPECT_EQ(tov_last_error(), tov_error_bad_value);
  EXPECT_TRUE(tov_default_set_arch_and_mach(a, tov_arch_mips, 3122));
  EXPECT_STREQ(tov_arch_printable_name_of(a), "vemo");
  // A machine without a record still gives a printable text, never null.
  EXPECT_STREQ(tov_arch_mach_printable_name(tov_arch_mips, 77), "UNKNOWN!");
  _tov_free_descriptor(a);
  _tov_free_descriptor(b);
}

}  // namespace
