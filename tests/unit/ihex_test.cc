// Intel hex: the exact records written (64 KiB boundaries, extended
// segment and linear base records, start records, the end record), the
// sections and start address read, the round trip, and a table of
// malformed files, including a file that changes after it was recognised.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simple_formats_util.h"
#include "tov/ihex.h"

using namespace simple_test;

namespace {

// Table-driven tests drive the Intel hex writer and reader from both ends. write_output() turns
// sections and a start address into text that is compared whole, and read_input() turns text into
// a descriptor whose section list is walked beside the expected one. Broken text goes straight to
// ihex_recognize, where the error code and the logged message are both checked. The last tests
// join the halves: one swaps the bytes under a descriptor already opened, the other writes a file
// and reads it back.
struct write_case {
  const char *what;
  std::vector<out_section> sections;
  // 0 makes the writer leave out the start record, so a row cannot ask for a start record that
  // holds address 0.
  tov_vma start;
  const char *expected;
};

// A record stops at a 64 KiB boundary because its address field has 16 bits. For 40 bytes at
// 0xFFF8 the first record takes 0x10000 - 0xFFF8 = 8 bytes, then base 0x1000 (times 16 is 0x10000)
// goes out, and 32 bytes follow as 16 and 16. At 0x100000 the writer has changed to linear base
// records, which hold the upper 16 address bits.
TEST(Ihex, WritesExactRecords) {
  const write_case cases[] = {
      {"40 bytes at 0xFFF8: 8 bytes, a segment base, 16 and 16", {{"a", 0xFFF8, counting(40)}}, 0,
       ":08FFF8000001020304050607E5\r\n"
       ":020000021000EC\r\n"
       ":1000000008090A0B0C0D0E0F1011121314151617F8\r\n"
       ":1000100018191A1B1C1D1E1F2021222324252627E8\r\n"
       ":00000001FF\r\n"},
      {"one byte at 0x12345", {{"a", 0x12345, {0xAB}}}, 0,
       ":020000021000EC\r\n:01234500ABEC\r\n:00000001FF\r\n"},
      {"one byte at 0x100000", {{"a", 0x100000, {0xAB}}}, 0,
       ":020000040010EA\r\n:01000000AB54\r\n:00000001FF\r\n"},
      {"segment base cleared before a linear base",
       {{"a", 0x12345, {0xAB}}, {"b", 0x9D000000, {0xCD}}}, 0,
       ":020000021000EC\r\n:01234500ABEC\r\n:020000020000FC\r\n"
       ":020000049D005D\r\n:01000000CD32\r\n:00000001FF\r\n"},
      {"start 0x1234: a segment start record", {}, 0x1234,
       ":0400000300001234B3\r\n:00000001FF\r\n"},
      {"start 0x9D001000: a linear start record", {}, 0x9D001000,
       ":040000059D0010004A\r\n:00000001FF\r\n"},
      {"start 0: no start record; the end record", {}, 0, ":00000001FF\r\n"},
      {"a section running past 0xFFFFFFFF continues at 0 with the bases reset",
       {{"a", 0xFFFFFFF8, counting(16)}}, 0,
       ":02000004FFFFFC\r\n"
       ":08FFF8000001020304050607E5\r\n"
       ":020000040000FA\r\n"
       ":0800000008090A0B0C0D0E0F9C\r\n"
       ":00000001FF\r\n"},
      {"a section not loaded writes nothing",
       {{"bss", 0x100, {1, 2}, SEC_ALLOC | SEC_HAS_CONTENTS}}, 0, ":00000001FF\r\n"},
  };
  // EXPECT goes on after a mismatch, so one run reports each wrong row by its label.
  for (const auto &c : cases)
    EXPECT_EQ(write_output("ihex", c.sections, c.start), c.expected) << c.what;
}

struct read_section {
  tov_vma vma;
  // Filled from a C string literal, which ends at the first zero byte, so a row cannot expect a 0
  // in its data this way.
  std::string bytes;
};

struct read_case {
  const char *what;
  std::string text;
  std::vector<read_section> sections;
  tov_vma start;
};

// Addresses are base plus record offset: base 0x1FC0 << 16 plus offset 0x0010 gives 0x1FC00010,
// and the next record at 0x0012 joins on because two bytes came before it. The start address can
// be built in parts too: the segment start gives 0x1234 and the linear start of count 2 adds
// 0x1234 << 16, which makes 0x12341234.
TEST(Ihex, ReadsSectionsAndStart) {
  const read_case cases[] = {
      {"a linear base, then data that continues the section",
       ":020000041FC01B\r\n:020010000102EB\r\n:0100120003EA\r\n:00000001FF\r\n",
       {{0x1FC00010, "\1\2\3"}}, 0},
      {"a base record between contiguous data ends the section",
       ":020010000102EB\r\n:020000040000FA\r\n:0100120003EA\r\n",
       {{0x10, "\1\2"}, {0x12, "\3"}}, 0},
      {"a segment base times 16", ":020000021000EC\r\n:01234500ABEC\r\n", {{0x12345, "\xAB"}}, 0},
      {"a data record of count 0 that does not continue is ignored",
       ":00010000FF\r\n:0400000001020304F2\r\n", {{0, "\1\2\3\4"}}, 0},
      {"linear start with count 2 adds value << 16",
       ":0400000300001234B3\r\n:020000051234B3\r\n", {}, 0x12341234},
      {"linear start with count 4", ":040000059D0010004A\r\n", {}, 0x9D001000},
      {"the end record's address when no start was given", ":00123401B9\r\n", {}, 0x1234},
      {"lower-case digits; a file without end record",
       ":0400000001020304f2\n", {{0, "\1\2\3\4"}}, 0},
      {"the rest after the end record is not read", ":00000001FF\r\ngarbage", {}, 0},
  };
  for (const auto &c : cases) {
    tov *f = read_input(c.text, nullptr);
    ASSERT_NE(f, nullptr) << c.what;
    EXPECT_EQ(f->target, &tov_ihex_vec);
    size_t i = 0;
    for (tov_section *s = f->sections; s != nullptr; s = s->next, ++i) {
      // Stops before c.sections[i] is indexed past its end when the reader makes more sections
      // than the row lists.
      ASSERT_LT(i, c.sections.size()) << c.what;
      // Names count from 1 while i counts from 0.
      EXPECT_EQ(s->name, ".sec" + std::to_string(i + 1)) << c.what;
      EXPECT_EQ(s->vma, c.sections[i].vma) << c.what;
      // The whole flags word is compared, so an extra bit fails just as a missing one does.
      EXPECT_EQ(s->flags, 0x103u) << c.what;
      EXPECT_EQ(contents(f, s), c.sections[i].bytes) << c.what;
    }
    // Catches the opposite case, a reader that made too few sections.
    EXPECT_EQ(i, c.sections.size()) << c.what;
    EXPECT_EQ(f->start_address, c.start) << c.what;
    tov_close_no_write(f);
  }
}

struct bad_case {
  const char *what;
  std::string text;
  tov_error code;
  const char *message;
};

// In the first row the bytes 04, 01, 02, 03 and 04 sum to 0x0E, whose two's complement is 0xF2 =
// 242, while the text carries F3 = 243. An unknown type is judged by its place: in the first
// record it means some other format (wrong_format), but after a good record it is an error in an
// Intel hex file (bad_value).
TEST(Ihex, MalformedFilesAreRefusedWithTheirMessage) {
  const bad_case cases[] = {
      {"bad checksum", ":0400000001020304F3\r\n", tov_error_bad_value,
       "in:1: bad checksum in Intel Hex file (expected 242, found 243)\n"},
      {"unexpected character", ":0400000001020304F2\r\nX", tov_error_bad_value,
       "in:2: unexpected character `X' in Intel Hex file\n"},
      {"unprintable character", ":0400000001020304F2\r\n\x7f", tov_error_bad_value,
       "in:2: unexpected character `\\177' in Intel Hex file\n"},
      {"non-hex header digit on a later line", ":0400000001020304F2\n:04G0000001020304F2\n",
       tov_error_bad_value, "in:2: unexpected character `G' in Intel Hex file\n"},
      {"non-hex data digit", ":04000000010Z0304F2\n", tov_error_bad_value,
       "in:1: unexpected character `Z' in Intel Hex file\n"},
      {"record shorter than its count", ":10000000010203", tov_error_file_truncated, ""},
      {"header cut short", ":0400000001020304F2\n:0400", tov_error_file_truncated, ""},
      {"segment base of count 1", ":0100000210ED\n", tov_error_bad_value,
       "in:1: bad extended address record length in Intel Hex file\n"},
      {"segment start of count 2", ":020000031234B5\n", tov_error_bad_value,
       "in:1: bad extended start address length in Intel Hex file\n"},
      {"linear base of count 0", ":00000004FC\n", tov_error_bad_value,
       "in:1: bad extended linear address record length in Intel Hex file\n"},
      {"linear start of count 3", ":030000051234565C\n", tov_error_bad_value,
       "in:1: bad extended linear start address length in Intel Hex file\n"},
      {"a type above 5 on a later line", ":0400000001020304F2\n:00000006FA\n", tov_error_bad_value,
       "in:2: unrecognized ihex type 6 in Intel Hex file\n"},
      {"a first record of type 6 is not Intel hex", ":00000006FA\n", tov_error_wrong_format, ""},
      {"no record mark", "00000001FF\n", tov_error_wrong_format, ""},
      {"too short to tell", ":000000", tov_error_wrong_format, ""},
  };
  for (const auto &c : cases) {
    message_log log;
    // Clears the code left by the previous row. Neighbouring rows often expect the same code, so a
    // stale one would hide a recogniser that sets none.
    tov_set_error(tov_error_no_error);
    EXPECT_EQ(recognize_directly(ihex_recognize, c.text), nullptr) << c.what;
    EXPECT_EQ(tov_last_error(), c.code) << c.what;
    EXPECT_EQ(message_log::text(), c.message) << c.what;
  }
}

// The file changes after it was recognised: the decoder reads the records
// again and never stores past the section's size.
TEST(Ihex, DecodingAChangedFileNeverOverrunsTheSection) {
  // Each row replaces a file that held one 4-byte record. 16 bytes are too many at once; 2 and
  // then 16 fit at first but would end at 18; 2 alone leave the section half filled; and a base
  // record is not data at all, which gives a different message.
  struct change_case {
    const char *what;
    std::string later;
    const char *message;
  } cases[] = {
      {"the record now holds 16 bytes",
       ":10000000000102030405060708090A0B0C0D0E0F78\r\n",
       "in: bad section length in ihex_read_section\n"},
      {"the records now hold 2 and then 16 bytes",
       ":020000000102FB\r\n:10000200000102030405060708090A0B0C0D0E0F76\r\n",
       "in: bad section length in ihex_read_section\n"},
      {"the file now ends early", ":020000000102FB\r\n",
       "in: bad section length in ihex_read_section\n"},
      {"a base record in its place", ":020000021000EC\r\n",
       "in: internal error in ihex_read_section\n"},
  };
  for (const auto &c : cases) {
    message_log log;
    tov *f = read_input(":0400000001020304F2\r\n", nullptr);
    ASSERT_NE(f, nullptr);
    // The buffer and the request below are 4 bytes long, so the section must have exactly that
    // size.
    ASSERT_EQ(f->sections->size, 4u);
    // Must come after recognition, so that the section keeps its old size of 4 while the decoder
    // meets the new records.
    replace_bytes(f, c.later);
    std::string buffer(4, '\0');
    tov_set_error(tov_error_no_error);
    EXPECT_FALSE(tov_read_section_contents(f, f->sections, buffer.data(), 0, 4)) << c.what;
    EXPECT_EQ(tov_last_error(), tov_error_bad_value) << c.what;
    EXPECT_EQ(message_log::text(), c.message) << c.what;
    tov_close_no_write(f);
  }
}

// Section a starts 16 bytes below 0x10000, so its 40 bytes come back as 16 at 0xFFF0 and 24 at
// 0x10000. Together with b that makes three sections.
TEST(Ihex, WrittenFilesReadBack) {
  // A run across a 64 KiB boundary comes back as two sections: the base
  // record written between its parts ends the section on reading.
  std::vector<out_section> sections = {
      {"a", 0xFFF0, counting(40)},
      {"b", 0x9D000000, counting(20, 0x80)},
  };
  std::string text = write_output("ihex", sections, 0x9D000004);
  tov *f = read_input(text, nullptr);
  ASSERT_NE(f, nullptr) << text;
  // Guards the steps through s1->next and s2->next below.
  ASSERT_EQ(f->section_count, 3u) << text;
  tov_section *s1 = f->sections, *s2 = s1->next, *s3 = s2->next;
  auto bytes = counting(40);
  EXPECT_EQ(s1->vma, 0xFFF0u);
  EXPECT_EQ(contents(f, s1), std::string(bytes.begin(), bytes.begin() + 16));
  EXPECT_EQ(s2->vma, 0x10000u);
  EXPECT_EQ(contents(f, s2), std::string(bytes.begin() + 16, bytes.end()));
  EXPECT_EQ(s3->vma, 0x9D000000u);
  auto high = counting(20, 0x80);
  EXPECT_EQ(contents(f, s3), std::string(high.begin(), high.end()));
  EXPECT_EQ(f->start_address, 0x9D000004u);
  tov_close_no_write(f);
}

}  // namespace
