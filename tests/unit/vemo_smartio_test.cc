// The smart-io letter sets and merged names, the reference recorder, and
// the build-id styles: tables of the rules the merge and the note follow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "lk/vemo_buildid.h"
#include "lk/vemo_smartio.h"

namespace {

// The test ORs the sets of all the variants before asking for the name, so the order in which a
// row lists them plays no part: _s and _d give the same _ds either way round.
struct merge_case {
  const char *label;
  const char *prefix;
  std::vector<const char *> variants;  // the letters after the prefix
  const char *merged;
};

const merge_case kMergeCases[] = {
    {"d and s", "_printf", {"_s", "_d"}, "_printf_ds"},
    {"x and X", "_printf", {"_X", "_x"}, "_printf_xX"},
    {"zero alone", "_printf", {"_0"}, "_printf_0"},
    {"zero and s", "_printf", {"_0", "_s"}, "_printf_s"},
    {"no letters", "_scanf", {""}, "_scanf_0"},
    {"every library letter", "_printf", {"_aAcdeEfFgGnopsuxX"}, "_printf_aAcdeEfFgGnopsuxX"},
    // Wider than the seventeen letters of the library's variants: the
    // name is complete, nothing is cut or overrun.
    {"every letter", "__sscanf", {"_abcdefghijklmnopqrstuvwxyz", "_ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
     "__sscanf_aAbBcCdDeEfFgGhHiIjJkKlLmMnNoOpPqQrRsStTuUvVwWxXyYzZ"},
    // Other characters take bits modulo 64: '!' (33 - 64) lands on 'g',
    // '~' (126 - 70) above the letters.
    {"odd characters", "_printf", {"_!d", "_~"}, "_printf_dg"},
};

class SmartIoMerge : public ::testing::TestWithParam<merge_case> {};

TEST_P(SmartIoMerge, MergedName) {
  const merge_case &c = GetParam();
  // Sixty-four bits hold the whole set, one bit per letter, so a letter that occurs in two
  // variants is counted once.
  uint64_t set = 0;
  for (const char *v : c.variants) set |= vemo_conversion_set(v);
  EXPECT_EQ(vemo_merged_variant_name(c.prefix, set), c.merged);
}

INSTANTIATE_TEST_SUITE_P(Table, SmartIoMerge, ::testing::ValuesIn(kMergeCases),
                         case_named_by<&merge_case::label>{});

// The expected bits follow from the character codes: 'A' is 65 - 64 = 1 and 'a' is 97 - 70 = 27,
// while '0' has bit 0 to itself. The underscore that opens a variant adds nothing.
TEST(SmartIoLetters, Bits) {
  EXPECT_EQ(vemo_conversion_set("0"), 1u);
  EXPECT_EQ(vemo_conversion_set("A"), 2u);
  EXPECT_EQ(vemo_conversion_set("a"), uint64_t{1} << 27);
  EXPECT_EQ(vemo_conversion_set("_"), 0u);
  // '!' is 33: 33 - 64 is negative, taken modulo 64.
  EXPECT_EQ(vemo_conversion_set("!"), uint64_t{1} << 33);
  EXPECT_EQ(vemo_conversion_set("\x7f"), uint64_t{1} << (127 - 70));
  // The byte has to be read as unsigned: 255 - 70 = 185, which is 57 modulo 64, the bit of 0x7f
  // above. Read as -1 it would land elsewhere.
  EXPECT_EQ(vemo_conversion_set("\xff"), uint64_t{1} << ((255 - 70) % 64));
}

// The result tells whether the name belongs to a family: a repeated name still gives 1, a null
// file name is accepted, and printf without its underscore gives 0. The recorder keeps state
// between calls, hence the reset at both ends.
TEST(SmartIoRecorder, OnlyFamilyNames) {
  vemo_smartio_reset();
  EXPECT_EQ(vemo_record_smart_io_ref("_printf_s", "printf_s.o"), 1);
  EXPECT_EQ(vemo_record_smart_io_ref("_printf_s", "printf_s.o"), 1);
  EXPECT_EQ(vemo_record_smart_io_ref("__sscanf_d", nullptr), 1);
  EXPECT_EQ(vemo_record_smart_io_ref("puts", "puts.o"), 0);
  EXPECT_EQ(vemo_record_smart_io_ref("printf", "printf.o"), 0);
  vemo_smartio_reset();
}

// An empty bytes list means that the bytes are not compared, as for md5, uuid and sha1. Accepted
// sizes are 16 plus the length of the id: 0x0102 gives 16 + 2 = 18, and a sha1 digest 16 + 20 =
// 36.
struct build_id_case {
  const char *style;
  uint32_t note_size;  // 0: refused
  std::vector<uint8_t> bytes;
};

const build_id_case kBuildIdCases[] = {
    {"md5", 32, {}},
    {"uuid", 32, {}},
    {"sha1", 36, {}},
    {"0x0102", 18, {0x01, 0x02}},
    {"0x01-02:03", 19, {0x01, 0x02, 0x03}},
    {"0x0a:0B-cd", 19, {0x0a, 0x0b, 0xcd}},
    {"0x", 0, {}},
    {"0xg1", 0, {}},
    {"0x012", 0, {}},
    {"0x01 02", 0, {}},
    {"0x01\n", 0, {}},
    {"0x-:-1", 0, {}},
    {"none", 0, {}},
    {"MD5", 0, {}},
};

class BuildIdStyle : public ::testing::TestWithParam<build_id_case> {};

TEST_P(BuildIdStyle, NoteSizeAndBytes) {
  const build_id_case &c = GetParam();
  EXPECT_EQ(vemo_build_id_note_size(c.style), c.note_size);
  uint32_t length = 0;
  std::vector<uint8_t> bytes;
  // Both functions must agree on which styles are refused: a note size of 0 goes with a false
  // result here.
  EXPECT_EQ(vemo_build_id_length(c.style, &length, &bytes), c.note_size != 0);
  if (!c.bytes.empty()) EXPECT_EQ(bytes, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, BuildIdStyle, ::testing::ValuesIn(kBuildIdCases),
                         case_named_by<&build_id_case::style>{});

}  // namespace
