// Device information reader and processor selection: the scrambling, the
// header, record and field reads (with a table of malformed files), the
// path rules and the device questions.
#include "lk/device.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lk/lkmain.h"
#include "support/filenames.h"
#include "tov/arch.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds device information files byte by byte and feeds them to the reader from memory, then
// installs them in a scratch directory to test how a processor is found and selected. A file is a
// header with the field sizes, any bytes up to a marker of four 0xff, and then records laid out by
// those sizes. The reader tests follow one order: open, seek to a record, read its fields in turn,
// and free each text. The installation tests work on the library's globals, which the fixture
// resets in part before each test.
void put_u16(Bytes &b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put_u32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// Only text is scrambled; numbers go in plain. The padding can be written as raw zeros because
// zero scrambles to itself. Text that fills the whole size gets no NUL, and longer text is not
// cut.
void put_text(Bytes &b, const std::string &s, size_t size) {
  for (unsigned char c : s) b.push_back(vemo_scramble_byte(c));
  for (size_t n = s.size(); n < size; ++n) b.push_back(0);
}

// A header: text, two values, version, N and the sizes.
Bytes header(const std::vector<uint32_t> &sizes, const std::string &text = "NORV",
             char version = 'B') {
  Bytes b;
  // One byte more than the text, for its NUL. With "NORV" and four sizes the header is 5 + 2 + 2 +
  // 1 + 4 + 16 = 30 bytes long.
  put_text(b, text, text.size() + 1);
  put_u16(b, 7);
  put_u16(b, 9);
  b.push_back(uint8_t(version));
  put_u32(b, uint32_t(sizes.size()));
  for (uint32_t s : sizes) put_u32(b, s);
  return b;
}

void marker(Bytes &b) {
  for (int i = 0; i < 4; ++i) b.push_back(0xff);
}

// A standard record: name (16 bytes), flags, unused, machine.
void record(Bytes &b, const std::string &name, uint32_t flags, uint32_t mach) {
  // The record takes 16 + 4 + 4 + 4 = 28 bytes and fits only a header that lists those four sizes.
  put_text(b, name, 16);
  put_u32(b, flags);
  put_u32(b, 0);
  put_u32(b, mach);
}

// The header ends at 30, the stray byte is at 30, the marker fills 31 to 34 and record 0 starts at
// 35. The cut positions in the malformed-file tests are counted from this layout, so a change here
// moves them all.
Bytes standard_file(const std::string &name, uint32_t flags, uint32_t mach = 3122) {
  Bytes b = header({16, 4, 4, 4});
  b.push_back('x');  // bytes before the marker are passed over
  marker(b);
  record(b, name, flags, mach);
  return b;
}

// Closes the reader when the scope ends, also when a failed ASSERT returns from the test early.
struct Reader {
  vemo_device_reader r;
  ~Reader() { vemo_device_file_close(&r); }
};

// Hitting each of the 256 values once proves that no two bytes collide, and an equal count of set
// bits fits a mere reordering of bits: 'N' is 0x4e and becomes 0x93, four set bits in both.
TEST(DeviceScramble, IsABitPermutationThatKeepsNul) {
  int seen[256] = {};
  for (int c = 0; c < 256; ++c) {
    uint8_t s = vemo_scramble_byte(uint8_t(c));
    EXPECT_EQ(vemo_unscramble_byte(s), c);
    ++seen[s];
    EXPECT_EQ(__builtin_popcount(s), __builtin_popcount(c));
  }
  for (int c = 0; c < 256; ++c) EXPECT_EQ(seen[c], 1);
  EXPECT_EQ(vemo_scramble_byte(0), 0);
  EXPECT_EQ(vemo_scramble_byte('N'), 0x93);
  // Rules out an identity mapping, which would pass the loop above.
  EXPECT_NE(vemo_scramble_byte('A'), 'A');
}

TEST(DeviceReader, ReadsHeaderAndRecordZero) {
  Bytes b = standard_file("VEMO200A", 0x40000, 3122);
  Reader rd;
  vemo_device_header *h = vemo_device_open_bytes(&rd.r, b.data(), b.size());
  ASSERT_TRUE(h->complete);
  EXPECT_STREQ(h->text, "NORV");
  EXPECT_EQ(h->version, 'B');
  EXPECT_EQ(h->value1, 7);
  EXPECT_EQ(h->value2, 9);
  EXPECT_EQ(h->field_count, 4u);
  // The sum of the four field sizes, 16 + 4 + 4 + 4.
  EXPECT_EQ(h->record_size, 28u);
  ASSERT_EQ(vemo_device_seek_record(&rd.r, 0), 1);
  vemo_device_field f{};
  ASSERT_EQ(vemo_device_read_field(&rd.r, VEMO_FIELD_TEXT, &f), 1);
  EXPECT_STREQ(f.text, "VEMO200A");
  vemo_device_field_free(&f);
  ASSERT_EQ(vemo_device_read_field(&rd.r, VEMO_FIELD_WORD, &f), 1);
  EXPECT_EQ(f.word, 0x40000u);
  // Reads the unused third field just to move on; fields come strictly in order, and there is no
  // call here that picks one by number.
  ASSERT_EQ(vemo_device_read_field(&rd.r, VEMO_FIELD_WORD, &f), 1);
  ASSERT_EQ(vemo_device_read_field(&rd.r, VEMO_FIELD_WORD, &f), 1);
  EXPECT_EQ(f.word, 3122u);
  // Past the last field.
  EXPECT_EQ(vemo_device_read_field(&rd.r, VEMO_FIELD_WORD, &f), 0);
}

TEST(DeviceReader, SeeksBetweenRecords) {
  Bytes b = header({16, 4, 4, 4});
  marker(b);
  record(b, "FIRST", 1, 10);
  record(b, "SECOND", 2, 20);
  record(b, "THIRD", 3, 30);
  Reader rd;
  vemo_device_open_bytes(&rd.r, b.data(), b.size());
  vemo_device_field f{};
  ASSERT_EQ(vemo_device_seek_record(&rd.r, 2), 1);
  ASSERT_EQ(vemo_device_read_field(&rd.r, VEMO_FIELD_TEXT, &f), 1);
  EXPECT_STREQ(f.text, "THIRD");
  vemo_device_field_free(&f);
  // From inside record 2 back to record 1.
  ASSERT_EQ(vemo_device_seek_record(&rd.r, 1), 1);
  ASSERT_EQ(vemo_device_read_field(&rd.r, VEMO_FIELD_TEXT, &f), 1);
  EXPECT_STREQ(f.text, "SECOND");
  vemo_device_field_free(&f);
  ASSERT_EQ(vemo_device_read_field(&rd.r, VEMO_FIELD_WORD, &f), 1);
  EXPECT_EQ(f.word, 2u);
  // A record that does not start inside the file.
  EXPECT_EQ(vemo_device_seek_record(&rd.r, 3), 0);
  // Guards the offset arithmetic. In 32 bits 0xffffffff * 28 wraps to -28, and added to the
  // marker's end at 34 it would give 6, a position inside the file.
  EXPECT_EQ(vemo_device_seek_record(&rd.r, 0xffffffffu), 0);
}

TEST(DeviceReader, FieldSizesAndTypes) {
  // Field 1 text of 4 bytes without NUL, field 2 word of 8 bytes, field 3 a
  // pair, field 4 one byte, field 5 a word of only 2 bytes.
  Bytes b = header({4, 8, 4, 1, 2});
  marker(b);
  put_text(b, "ABCD", 4);
  put_u32(b, 0x11223344);
  put_u32(b, 0xdeadbeef);
  put_u16(b, 5);
  put_u16(b, 6);
  b.push_back(0x7f);
  put_u16(b, 0xffff);
  Reader rd;
  vemo_device_open_bytes(&rd.r, b.data(), b.size());
  ASSERT_EQ(vemo_device_seek_record(&rd.r, 0), 1);
  vemo_device_field f{};
  ASSERT_EQ(vemo_device_read_field(&rd.r, VEMO_FIELD_TEXT, &f), 1);
  EXPECT_STREQ(f.text, "ABC");  // the field's last byte ends the text
  vemo_device_field_free(&f);
  ASSERT_EQ(vemo_device_read_field(&rd.r, VEMO_FIELD_WORD, &f), 1);
  EXPECT_EQ(f.word, 0x11223344u);  // the other four bytes are skipped
  // Gets 5 and 6 only if the word read before moved on by the field's full eight bytes and not by
  // the four it used.
  ASSERT_EQ(vemo_device_read_field(&rd.r, VEMO_FIELD_PAIR, &f), 1);
  EXPECT_EQ(f.pair[0], 5);
  EXPECT_EQ(f.pair[1], 6);
  ASSERT_EQ(vemo_device_read_field(&rd.r, VEMO_FIELD_BYTE, &f), 1);
  EXPECT_EQ(f.byte, 0x7f);
  // The field has two bytes and a word needs four, so the read is refused and does not borrow from
  // what follows.
  EXPECT_EQ(vemo_device_read_field(&rd.r, VEMO_FIELD_WORD, &f), 0);  // too small
  EXPECT_EQ(vemo_device_read_field(&rd.r, 9, &f), 0);                // no such type
  EXPECT_EQ(vemo_device_field_min_size(VEMO_FIELD_BYTE), 1);
  EXPECT_EQ(vemo_device_field_min_size(VEMO_FIELD_PAIR), 4);
  EXPECT_EQ(vemo_device_field_min_size(VEMO_FIELD_WORD), 4);
}

TEST(DeviceReader, MarkerIsFourConsecutiveFF) {
  Bytes b = header({4});
  // The 0xfe must restart the count. If it did not, the marker would seem to end two bytes early
  // and the word would read as 0xcafeffff.
  const uint8_t almost[] = {0xff, 0xff, 0xfe, 0xff, 0xff, 0xff, 0xff};
  b.insert(b.end(), almost, almost + sizeof almost);
  put_u32(b, 0xcafe);
  Reader rd;
  vemo_device_open_bytes(&rd.r, b.data(), b.size());
  ASSERT_EQ(vemo_device_seek_record(&rd.r, 0), 1);
  vemo_device_field f{};
  ASSERT_EQ(vemo_device_read_field(&rd.r, VEMO_FIELD_WORD, &f), 1);
  EXPECT_EQ(f.word, 0xcafeu);
}

TEST(DeviceReader, LooseReadsAreCountedAgainstFields) {
  Bytes b = standard_file("VEMO200A", 0x2000);
  Reader rd;
  vemo_device_open_bytes(&rd.r, b.data(), b.size());
  ASSERT_EQ(vemo_device_seek_record(&rd.r, 0), 1);
  vemo_device_field f{};
  // Sixteen loose bytes are exactly field 1: field 2 comes next.
  for (int i = 0; i < 4; ++i) {
    // Loose reads move the same position that the field reads use, so four words of four bytes use
    // up the 16-byte name.
    uint32_t w;
    ASSERT_EQ(vemo_device_read_u32(&rd.r, &w), 1);
  }
  ASSERT_EQ(vemo_device_read_field(&rd.r, VEMO_FIELD_WORD, &f), 1);
  EXPECT_EQ(f.word, 0x2000u);
  // Two loose bytes leave the position inside field 3.
  uint16_t h;
  ASSERT_EQ(vemo_device_read_u16(&rd.r, &h), 1);
  // A field read must begin on a field boundary; it fails here and does not return bytes from the
  // middle.
  EXPECT_EQ(vemo_device_read_field(&rd.r, VEMO_FIELD_WORD, &f), 0);
  // A seek starts again from the marker.
  ASSERT_EQ(vemo_device_seek_record(&rd.r, 0), 1);
  ASSERT_EQ(vemo_device_read_field(&rd.r, VEMO_FIELD_TEXT, &f), 1);
  EXPECT_STREQ(f.text, "VEMO200A");
  vemo_device_field_free(&f);
}

// What a malformed file must give: the header flag, the seek of record 0 and
// the first field read as text; nothing may read outside the bytes.
struct Malformed {
  const char *what;
  Bytes bytes;
  // Tells whether the header was read whole. It says nothing about the marker, whose absence shows
  // only when a seek fails.
  bool complete;
  int seek;
  int text;
  // Null in the rows that do not compare the header text.
  const char *header_text = nullptr;  // checked when given
};

// Takes its argument by value, so the file it is cut from stays whole for the next row. n must not
// exceed the size, or resize would add zeros.
Bytes cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// Holds one size of four bytes whatever n claims, so even a count of 2 asks for four bytes that
// are not there.
Bytes with_count(uint32_t n) {
  Bytes b;
  put_text(b, "NORV", 5);
  put_u16(b, 0);
  put_u16(b, 0);
  b.push_back('A');
  put_u32(b, n);
  put_u32(b, 4);
  return b;
}

TEST(DeviceReader, MalformedFiles) {
  Bytes good = standard_file("VEMO200A", 0);
  Bytes no_nul;
  put_text(no_nul, "NORVNORV", 8);
  // The sizes add up to more than 32 bits can hold, yet record 0 can still be sought and its three
  // bytes of text read.
  Bytes huge_field = header({0xffffffffu, 4});
  marker(huge_field);
  put_text(huge_field, "AB", 3);
  Bytes no_marker = header({16, 4, 4, 4});
  // Six 0xff in all, but no more than three in a row.
  const uint8_t three[] = {0xff, 0xff, 0xff, 0x00, 0xff, 0xff, 0xff};
  no_marker.insert(no_marker.end(), three, three + sizeof three);
  // Without fields a record is empty: the seek to record 0 succeeds at the end of the file, and
  // the first field read fails.
  Bytes zero_fields = header({});
  marker(zero_fields);
  // The reader hands over any header text; it is the processor selection that insists on "NORV",
  // as BadHeaderLoadsNothing shows.
  Bytes bad_text = header({16, 4, 4, 4}, "NORX");
  marker(bad_text);
  record(bad_text, "VEMO200A", 0, 3122);
  Bytes long_text = header({16, 4, 4, 4}, "NORVNORV");
  marker(long_text);
  record(long_text, "VEMO200A", 0, 3122);

  // The cuts follow from the layout of the good file: 7 falls between the two values, 11 leaves
  // one byte of the count, 20 leaves one size and a half, 34 leaves three marker bytes, and 38
  // leaves three letters of the name.
  const Malformed cases[] = {
      {"empty file", {}, false, 0, 0},
      {"header text without NUL", no_nul, false, 0, 0},
      {"cut inside the values", cut(good, 7), false, 0, 0},
      {"cut inside the field count", cut(good, 11), false, 0, 0},
      {"cut inside the size table", cut(good, 20), false, 0, 0},
      {"field count past the end", with_count(0xffffffffu), false, 0, 0},
      {"field count one past the sizes", with_count(2), false, 0, 0},
      {"no marker", no_marker, true, 0, 0},
      {"cut right after the marker", cut(good, 35), true, 1, 0},
      {"cut inside the marker", cut(good, 34), true, 0, 0},
      {"cut inside the name", cut(good, 38), true, 1, 1},
      {"field size past the end", huge_field, true, 1, 1},
      {"no fields", zero_fields, true, 1, 0},
      {"header text not NORV", bad_text, true, 1, 1, "NORX"},
      {"header text longer than NORV", long_text, true, 1, 1, "NORVNORV"},
      {"the whole file", good, true, 1, 1, "NORV"},
  };
  for (const Malformed &c : cases) {
    SCOPED_TRACE(c.what);
    Reader rd;
    vemo_device_header *h =
        vemo_device_open_bytes(&rd.r, c.bytes.data(), c.bytes.size());
    // Opening gives a header even for an empty file; failure is told by complete and not by a null
    // pointer.
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->complete, c.complete);
    if (c.header_text) {
      EXPECT_STREQ(h->text, c.header_text);
    }
    EXPECT_EQ(vemo_device_seek_record(&rd.r, 0), c.seek);
    // Zeroed because the free below also runs in the rows where the read fails.
    vemo_device_field f{};
    EXPECT_EQ(vemo_device_read_field(&rd.r, VEMO_FIELD_TEXT, &f), c.text);
    vemo_device_field_free(&f);
    // Every later read fails or stays inside the bytes.
    for (int i = 0; i < 6; ++i) {
      vemo_device_read_field(&rd.r, VEMO_FIELD_WORD, &f);
      vemo_device_seek_record(&rd.r, uint32_t(i));
      EXPECT_LE(rd.r.pos, c.bytes.size());
    }
  }
}

TEST(DeviceReader, TextOfAFieldCutByTheEndOfTheFile) {
  Bytes b = standard_file("VEMO200A", 0);
  b.resize(35 + 4);  // marker end + "VEMO"
  Reader rd;
  vemo_device_open_bytes(&rd.r, b.data(), b.size());
  ASSERT_EQ(vemo_device_seek_record(&rd.r, 0), 1);
  vemo_device_field f{};
  // A text cut off by the end of the file still succeeds with the letters that are there, unlike a
  // word.
  ASSERT_EQ(vemo_device_read_field(&rd.r, VEMO_FIELD_TEXT, &f), 1);
  EXPECT_STREQ(f.text, "VEMO");
  vemo_device_field_free(&f);
  EXPECT_EQ(vemo_device_read_field(&rd.r, VEMO_FIELD_WORD, &f), 0);
  EXPECT_EQ(f.word, 0u);
}

TEST(DeviceReader, SeekAfterAFieldPastTheEnd) {
  // Field 1 claims more bytes than the file holds: reading it leaves the
  // position at the end, and a seek counts again from the marker.
  Bytes b = header({1000, 4});
  marker(b);
  put_text(b, "AB", 3);
  Reader rd;
  vemo_device_open_bytes(&rd.r, b.data(), b.size());
  vemo_device_field f{};
  ASSERT_EQ(vemo_device_seek_record(&rd.r, 0), 1);
  ASSERT_EQ(vemo_device_read_field(&rd.r, VEMO_FIELD_TEXT, &f), 1);
  vemo_device_field_free(&f);
  // The position stops at the end of the data, at 29, and not at 26 + 1000, where the field claims
  // to end.
  EXPECT_EQ(rd.r.pos, b.size());
  // Record 1 would start 1004 bytes after the marker, far outside the file.
  EXPECT_EQ(vemo_device_seek_record(&rd.r, 1), 0);
  ASSERT_EQ(vemo_device_seek_record(&rd.r, 0), 1);
  ASSERT_EQ(vemo_device_read_field(&rd.r, VEMO_FIELD_TEXT, &f), 1);
  EXPECT_STREQ(f.text, "AB");
  vemo_device_field_free(&f);
}

// Removes one path component with its separators and keeps a single one before the file name. ".."
// is treated as an ordinary name, so the first case just loses it. "dir/f" becomes "/f", which is
// no longer relative, and a path without a directory is left alone.
TEST(DevicePaths, ShortenRemovesTheDirectoryBeforeTheFileName) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {"build/bin/../norv_device.info", "build/bin/norv_device.info"},
      {"build/bin/norv_device.info", "build/norv_device.info"},
      {"a//b///../f", "a//b/f"},
      {"dir/f", "/f"},
      {"f", "f"},
  };
  for (const auto &c : cases) {
    std::string s = c.in;
    // The path is shortened in place, so it needs a writable copy with its own NUL.
    std::vector<char> buf(s.begin(), s.end());
    buf.push_back(0);
    vemo_shorten_device_path(buf.data());
    EXPECT_STREQ(buf.data(), c.out) << c.in;
  }
}

TEST(DevicePaths, ProgramDirectory) {
  char *d = vemo_program_directory("/opt/kit/bin/lk");
  EXPECT_STREQ(d, "/opt/kit/bin");
  free(d);
  d = vemo_program_directory("build/bin/lk");
  EXPECT_STREQ(d, "build/bin");
  free(d);
  // The root keeps its separator; an empty string here would no longer name a directory.
  d = vemo_program_directory("/lk");
  EXPECT_STREQ(d, "/");
  free(d);
}

// A scratch installation: <dir>/bin/lk and <dir>/device_files/.
class DeviceInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
    char tmpl[] = "/tmp/lk-device-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    mkdir((root_ + "/bin").c_str(), 0755);
    mkdir((root_ + "/device_files").c_str(), 0755);
    // Held in a member because lk_program_name keeps only the pointer and the device files are
    // searched for from the program's place.
    program_ = root_ + "/bin/lk";
    saved_program_ = lk_program_name;
    lk_program_name = program_.c_str();
    // Clears what an earlier test in the same process selected. The architecture record is not
    // reset, so a test that needs to see it unchanged must remember its old value.
    vemo_processor_selected = 0;
    vemo_processor_name = nullptr;
    vemo_part_support_banner = nullptr;
  }
  void TearDown() override {
    // Put back before program_ is destroyed, or the global would point at freed text.
    lk_program_name = saved_program_;
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void write(const std::string &rel, const Bytes &b) {
    FILE *f = std::fopen((root_ + "/" + rel).c_str(), "wb");
    // A failed ASSERT leaves only this method, and the calling test goes on without the file.
    ASSERT_NE(f, nullptr);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
  std::string root_, program_;
  const char *saved_program_ = nullptr;
};

TEST_F(DeviceInstall, ExistenceTestUsesUpperCase) {
  write("device_files/VEMO200A.info", standard_file("VEMO200A", 0));
  // A writable array, since the test for the file turns the name to upper case in place, and the
  // file on disk has to be named that way.
  char name[] = "vemo200a";
  EXPECT_EQ(vemo_device_file_exists(name), 1);
  EXPECT_STREQ(name, "VEMO200A");
  char other[] = "vemo999";
  EXPECT_EQ(vemo_device_file_exists(other), 0);
}

TEST_F(DeviceInstall, FallsBackToTheGeneralFile) {
  write("norv_device.info", standard_file("GEN", 0));
  vemo_device_reader r;
  std::string general = root_ + "/bin/../norv_device.info";
  std::vector<char> path(general.begin(), general.end());
  path.push_back(0);
  // No per-device file and none in bin/: shortened twice, the root's file.
  vemo_device_header *h = vemo_device_file_open(&r, path.data(), "nothere");
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h->text, "NORV");
  // The caller's buffer shows the path that was opened: bin/../norv_device.info lost ".." first
  // and then "bin".
  EXPECT_EQ(std::string(path.data()), root_ + "/norv_device.info");
  vemo_device_file_close(&r);
}

TEST_F(DeviceInstall, SelectsAndAnswersQuestions) {
  // The flag word in record 0 decides the answers below: 0x40000 gives yes for serial memory and
  // no for the other two. The later tests use 0x2000 for the FPU and 0x10000 for kseg0 data
  // memory.
  write("device_files/VEMO220S.info", standard_file("VEMO220S", 0x40000));
  char name[] = "vemo220s";
  vemo_select_processor(name);
  ASSERT_NE(vemo_processor_arch, nullptr);
  EXPECT_STREQ(vemo_processor_arch->printable_name, "VEMO220S");
  EXPECT_EQ(vemo_processor_arch->mach, 3122u);
  EXPECT_EQ(vemo_processor_arch->arch, tov_arch_mips);
  EXPECT_EQ(vemo_processor_arch->compatible, tov_arch_default_compatible);
  EXPECT_STREQ(vemo_processor_name, "VEMO220S");
  // The letter in brackets is the version byte from the file's header.
  EXPECT_STREQ(vemo_part_support_banner, "Part Supprt version (B) ");
  EXPECT_EQ(vemo_device_has_serial_mem(vemo_processor_arch), 1);
  EXPECT_EQ(vemo_device_has_fpu(vemo_processor_arch), 0);
  EXPECT_EQ(vemo_device_has_kseg0_data_mem(vemo_processor_arch), 0);
  EXPECT_EQ(vemo_device_has_serial_mem(nullptr), 0);
  // The lookup ignores case, although the stored name is in upper case.
  EXPECT_EQ(vemo_find_processor("vemo220s"), vemo_processor_arch);
  EXPECT_EQ(vemo_find_processor("nothing"), nullptr);
}

TEST_F(DeviceInstall, SecondProcessorReplacesTheFirst) {
  write("device_files/VEMO230F.info", standard_file("VEMO230F", 0x2000));
  write("device_files/VEMO210K.info", standard_file("VEMO210K", 0x10000));
  char a[] = "VEMO230F", a2[] = "vemo230f", b[] = "VEMO210K";
  testing::internal::CaptureStderr();
  vemo_select_processor(a);
  // The same processor in another case counts as a repeat and gives no warning; only a different
  // name does.
  vemo_select_processor(a2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Kept so that the replaced device can still be asked about after the second selection.
  const tov_arch_info *first = vemo_processor_arch;
  EXPECT_EQ(vemo_device_has_fpu(first), 1);
  testing::internal::CaptureStderr();
  vemo_select_processor(b);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: multiple processor options specified\n\n");
  EXPECT_EQ(vemo_find_processor("VEMO210K"), vemo_processor_arch);
  EXPECT_EQ(vemo_devices->next, nullptr);
  EXPECT_EQ(vemo_device_has_kseg0_data_mem(vemo_processor_arch), 1);
  // The first device's record is no longer in the list.
  EXPECT_EQ(vemo_device_has_fpu(first), 0);
  // Its architecture record is still in the chain, out of step with the
  // device list.
  testing::internal::CaptureStderr();
  EXPECT_EQ(vemo_find_processor("vemo230f"), first);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Architecture description mis-match!\n");
}

TEST_F(DeviceInstall, BadHeaderLoadsNothing) {
  Bytes b = standard_file("VEMO200A", 0x2000);
  // Turns the text into "XORV". The selection stops there with a message and does not reach record
  // 0, whose name would not match either and would end the process, as in the wrong-name test.
  b[0] = vemo_scramble_byte('X');
  write("device_files/BADHDR.info", b);
  // An earlier test may have left a processor selected, so the check is for no change and not for
  // null.
  const tov_arch_info *before = vemo_processor_arch;
  char name[] = "badhdr";
  testing::internal::CaptureStderr();
  vemo_select_processor(name);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Invalid resource resource file\n");
  EXPECT_EQ(vemo_processor_arch, before);
}

TEST_F(DeviceInstall, UnknownProcessorEnds) {
  char name[] = "vemo999";
  // EXPECT_EXIT runs the call in a child process, so its exit and its changes to globals do not
  // touch this one. The message shows the name in upper case.
  EXPECT_EXIT(vemo_select_processor(name), testing::ExitedWithCode(1),
              "^Error: unknown processor VEMO999\n$");
}

TEST_F(DeviceInstall, WrongNameInRecordZeroEnds) {
  write("device_files/VEMO300X.info", standard_file("VEMO200A", 0));
  char name[] = "vemo300x";
  // The file is found by its name, but record 0 must carry the same name; this failure has a
  // message of its own.
  EXPECT_EXIT(vemo_select_processor(name), testing::ExitedWithCode(1),
              "Error: Unknown Processor VEMO300X\n$");
}

TEST(DeviceHostProfile, DosProgramSuffixAndPath) {
  filename_select_profile(filename_profile_dos);
  const char *saved = getenv("PATH");
  // Copied, because setenv may invalidate the pointer that getenv returned.
  std::string keep = saved ? saved : "";
  setenv("PATH", "", 1);
  char *d = vemo_program_directory("lk");
  // The profile is global, so it goes back to POSIX before the result is checked, and a failing
  // check cannot leave DOS rules to later tests.
  filename_select_profile(filename_profile_posix);
  if (saved) setenv("PATH", keep.c_str(), 1);
  // Not found in PATH or ".": the name with ".exe", no directory part.
  EXPECT_STREQ(d, ".");
  free(d);
  filename_select_profile(filename_profile_dos);
  d = vemo_program_directory("c:\\tools\\bin\\lk.EXE");
  filename_select_profile(filename_profile_posix);
  // Searched in PATH under DOS (it does not start with a separator), not
  // found, so its own directory part counts.
  EXPECT_STREQ(d, "c:\\tools\\bin");
  free(d);
}

}  // namespace
