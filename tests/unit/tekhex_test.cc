// Tektronix hex: numbers and names, the exact data, section, symbol and
// termination records written (zeros included), a short write failing
// with the system-call error, the records read, the round trip, and a
// table of malformed files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simple_formats_util.h"
#include "tov/tekhex.h"

using namespace simple_test;

namespace {

constexpr uint32_t kCode = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_CODE;
constexpr uint32_t kData = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_DATA;

TEST(Tekhex, NumbersAndNames) {
  // A number is one digit giving the count of hex digits, then those digits without leading zeros.
  // 0x100 needs three, so it is "3100"; zero still takes one digit, "10".
  struct {
    tov_vma value;
    const char *text;
  } numbers[] = {{0, "10"}, {5, "15"}, {7, "17"}, {0x100, "3100"},
                 {0x12345, "512345"}, {0xFFFFFFFF, "8FFFFFFFF"}};
  for (const auto &n : numbers) {
    // Room for the count and 16 digits or characters. The writer returns the end, and the string
    // is built from that range, so no NUL is needed.
    char buf[17];
    char *end = tekhex_write_number(buf, n.value);
    EXPECT_EQ(std::string(buf, end), n.text) << n.value;
    const char *p = n.text;
    // Starts nonzero, so the case of value 0 passes only if the reader stores its result.
    tov_vma back = 1;
    ASSERT_TRUE(tekhex_read_number(&p, n.text + std::strlen(n.text), &back));
    EXPECT_EQ(back, n.value);
    EXPECT_EQ(*p, '\0');
  }
  // Digit 0 reads 16 digits and keeps the low 32 bits.
  const char sixteen[] = "0123456789ABCDEF0";
  // The count '0' stands for 16, so the digits are 123456789ABCDEF0 and the pointer must be able
  // to move 17 characters. The upper half, 12345678, is dropped.
  const char *p = sixteen;
  tov_vma v;
  ASSERT_TRUE(tekhex_read_number(&p, sixteen + 17, &v));
  EXPECT_EQ(v, 0x9ABCDEF0u);
  // Digits that run past the record, or are not hex, are refused.
  for (const char *bad : {"3FF", "3FGF", "", "G"}) {
    // In turn: a count of 3 with two digits left, a bad digit inside the number, no count at all,
    // and a count that is not hex.
    p = bad;
    EXPECT_FALSE(tekhex_read_number(&p, bad + std::strlen(bad), &v)) << bad;
  }

  // Names use the same count digit. An empty or null name becomes "$", since a count of 0 already
  // means 16; a longer name is cut to its first 16 characters.
  struct {
    const char *name;
    const char *text;
  } names[] = {{"main", "4main"},
               {"", "1$"},
               {nullptr, "1$"},
               {"abcdefghijklmnopqrst", "0abcdefghijklmnop"},
               {"abcdefghijklmnop", "0abcdefghijklmnop"}};
  for (const auto &n : names) {
    char buf[17];
    char *end = tekhex_write_name(buf, n.name);
    EXPECT_EQ(std::string(buf, end), n.text);
  }
  const char *name;
  size_t length;
  // The count asks for three characters and the record has two, so the reader must stop at the
  // given end and not at the NUL.
  const char rec[] = "3ab";
  p = rec;
  EXPECT_FALSE(tekhex_read_name(&p, rec + 3, &name, &length));
}

// Appends to made in the order of sections, so that equal indexes in the two vectors name the same
// section. The caller closes the descriptor.
tov *output_with_sections(const std::vector<out_section> &sections,
                          std::vector<tov_section *> *made) {
  tov *o = new_output("tekhex");
  for (const auto &s : sections) made->push_back(add_section(o, s));
  return o;
}

// Writes each listed section from offset 0 and stops at the first failure. The loop follows
// sections, so made must have at least as many entries.
bool write_contents(tov *o, const std::vector<out_section> &sections,
                    const std::vector<tov_section *> &made) {
  for (size_t i = 0; i < sections.size(); ++i)
    if (!tov_write_section_contents(o, made[i], sections[i].bytes.data(), 0,
                                    tov_size_type(sections[i].bytes.size())))
      return false;
  return true;
}

TEST(Tekhex, WritesDataSectionAndSymbolRecords) {
  // Data goes out in blocks of 32 bytes: the 0x40 bytes of .text fill two records, and the 0x10
  // bytes of .data fill half of one, which is padded with zeros.
  std::vector<out_section> sections = {{".text", 0x1000, filled(0x40, 0x11), kCode},
                                       {".data", 0x2000, filled(0x10, 0x22), kData}};
  std::vector<tov_section *> made;
  tov *o = output_with_sections(sections, &made);
  // Values are relative to the section and are written as addresses: main is 0x1000 + 0x10, hence
  // "41010". The digit before the name gives the class: 3 and 7 for global and local code, 4 for
  // global data, 2 for global absolute.
  tov_symbol syms[] = {
      {o, "main", 0x10, TOVSYM_GLOBAL, made[0], nullptr},
      {o, "loc", 4, TOVSYM_LOCAL, made[0], nullptr},
      {o, "abs", 0x42, TOVSYM_GLOBAL, &tov_abs_section, nullptr},
      {o, "aaaaaaaaaaaaaaaaaaaa", 0, TOVSYM_GLOBAL, made[1], nullptr},
      {o, "nothing", 0, 0, made[1], nullptr},  // class '?': not written
  };
  tov_symbol *table[] = {&syms[0], &syms[1], &syms[2], &syms[3], &syms[4]};
  ASSERT_TRUE(tov_set_output_symbols(o, table, 5));
  ASSERT_TRUE(write_contents(o, sections, made));
  ASSERT_TRUE(tekhex_write_object_contents(o));
  // The chunks hold the newest first: the page of .data before that of .text.
  EXPECT_EQ(memory_text(o),
            "%4A65A420002222222222222222222222222222222200000000000000000000000000000000\n"
            "%4A659410001111111111111111111111111111111111111111111111111111111111111111\n"
            "%4A65B410201111111111111111111111111111111111111111111111111111111111111111\n"
            "%163255.text14100041040\n"
            "%163F95.data14200042010\n"
            "%163E45.text34main41010\n"
            "%153BB5.text73loc41004\n"
            "%133D55*ABS*23abs242\n"
            "%223725.data40aaaaaaaaaaaaaaaa42000\n"
            "%0781010\n");
  tov_close_no_write(o);
}

// Every byte written goes out, zeros too: a block left out would leave
// erased memory on the device.
TEST(Tekhex, ZerosWrittenAreWrittenOut) {
  std::vector<out_section> sections = {{".z", 0x2000, filled(32, 0), kData}};
  std::vector<tov_section *> made;
  tov *o = output_with_sections(sections, &made);
  ASSERT_TRUE(write_contents(o, sections, made));
  ASSERT_TRUE(tekhex_write_object_contents(o));
  EXPECT_EQ(memory_text(o),
            "%4A61A420000000000000000000000000000000000000000000000000000000000000000000\n"
            "%1337F2.z14200042020\n"
            "%0781010\n");
  tov_close_no_write(o);
}

TEST(Tekhex, UndefinedAndCommonSymbolsFailTheWrite) {
  // Neither section gives a symbol an address that a record could hold, so both must fail in the
  // same way.
  for (tov_section *where : {&tov_und_section, &tov_com_section}) {
    std::vector<out_section> sections = {{".text", 0x1000, filled(4, 1), kCode}};
    std::vector<tov_section *> made;
    tov *o = output_with_sections(sections, &made);
    tov_symbol syms[] = {{o, "main", 0, TOVSYM_GLOBAL, made[0], nullptr},
                         {o, "ext", 0, TOVSYM_GLOBAL, where, nullptr}};
    tov_symbol *table[] = {&syms[0], &syms[1]};
    ASSERT_TRUE(tov_set_output_symbols(o, table, 2));
    ASSERT_TRUE(write_contents(o, sections, made));
    // Cleared first, so that the error checked below comes from this write.
    tov_set_error(tov_error_no_error);
    EXPECT_FALSE(tekhex_write_object_contents(o));
    EXPECT_EQ(tov_last_error(), tov_error_wrong_format);
    // The records before stay in the file.
    EXPECT_EQ(memory_text(o).substr(memory_text(o).rfind('%')), "%163E35.text34main41000\n");
    tov_close_no_write(o);
  }
}

// An output whose writes stop after a budget of bytes.
int64_t write_budget;
// Passes on at most what is left of the budget and returns that smaller count, as a full device
// would. Once the budget is spent each call writes 0 bytes.
int64_t short_write(tov *file, const void *buffer, int64_t count) {
  int64_t n = count < write_budget ? count : write_budget;
  write_budget -= n;
  return tov_memory_io.write(file, buffer, n);
}

TEST(Tekhex, AShortWriteFailsWithTheSystemCallError) {
  // A copy with one operation replaced, so the shared table stays as it is for other tests.
  tov_io_ops io = tov_memory_io;
  io.write = short_write;
  // Budgets that stop inside a data record's header, its data, a section
  // record, and the termination record.
  for (int64_t budget : {3, 20, 78, 100}) {
    std::vector<out_section> sections = {{".z", 0x2000, filled(32, 0), kData}};
    std::vector<tov_section *> made;
    tov *o = output_with_sections(sections, &made);
    ASSERT_TRUE(write_contents(o, sections, made));
    // Swapped in only after the contents are stored, so the budget is spent on the records alone.
    o->io = &io;
    // The whole output is 76 + 21 + 9 = 106 bytes: data, section and termination record with their
    // newlines. Thus 78 stops 2 bytes into the section record and 100 stops 3 bytes into the last
    // one.
    write_budget = budget;
    tov_set_error(tov_error_no_error);
    EXPECT_FALSE(tekhex_write_object_contents(o)) << budget;
    EXPECT_EQ(tov_last_error(), tov_error_system_call) << budget;
    // The ordinary operations return before the close, so nothing it does meets the spent budget.
    o->io = &tov_memory_io;
    tov_close_no_write(o);
  }
}

TEST(Tekhex, ReadsRecords) {
  // The data record of four bytes at 0, with a section record to read
  // them through; the checksum of the second record is wrong on purpose.
  tov *f = read_input("%0F6201001020304\n%0F3002.d1103400\n%0781010\n", nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->target, &tov_tekhex_vec);
  tov_section *d = tov_section_by_name(f, ".d");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->vma, 0u);
  // The extent "10" "3400" runs from 0 to 0x400, and the size is the difference, not the four
  // bytes of data present.
  EXPECT_EQ(d->size, 0x400u);
  EXPECT_EQ(d->flags, 0x103u);
  // Bytes inside the extent that no data record covers read as zero.
  EXPECT_EQ(contents(f, d).substr(0, 6), std::string("\1\2\3\4\0\0", 6));
  // Offsets apply: bytes 2 to 5 of the section.
  char part[4];
  ASSERT_TRUE(tov_read_section_contents(f, d, part, 2, 4));
  EXPECT_EQ(std::string(part, 4), std::string("\3\4\0\0", 4));
  tov_close_no_write(f);

  // After the name .d the body reads: 1, 3100, 3110 for the extent 0x100 to 0x110; 4, 1v, 3104 for
  // a global at 0x104; 8, 1w, 3108 for a local at 0x108.
  f = read_input("%1F30D2.d13100311041v310481w3108\n", nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->flags & TOV_HAS_SYMS);
  // The bound is in bytes and has room for the null pointer that ends the table, which is why
  // syms[2] can be read below.
  std::vector<tov_symbol *> syms(f->target->symtab_size_bound(f) / sizeof(tov_symbol *));
  ASSERT_EQ(f->target->read_symbol_table(f, syms.data()), 2);
  EXPECT_STREQ(syms[0]->name, "v");
  EXPECT_EQ(syms[0]->value, 4u);  // relative to the section
  EXPECT_EQ(syms[0]->flags, TOVSYM_GLOBAL);
  EXPECT_STREQ(syms[1]->name, "w");
  EXPECT_EQ(syms[1]->value, 8u);
  EXPECT_EQ(syms[1]->flags, TOVSYM_LOCAL);
  EXPECT_STREQ(syms[1]->section->name, ".d");
  EXPECT_EQ(syms[2], nullptr);
  tov_close_no_write(f);
}

TEST(Tekhex, MalformedFilesAreNotRecognised) {
  // Each text breaks one rule or sits just inside it. In "%0760020" the number "20" promises two
  // digits and has one; in "%0E620100102030" seven data characters make three bytes and a spare.
  struct {
    const char *what;
    std::string text;
    bool recognised;
  } cases[] = {
      {"a symbol item '5'", "%103575.text51x11\n", false},
      {"a symbol item '9'", "%10357F.text91x11\n", false},
      {"a symbol item '1' (a section extent) is not a symbol", "%163215.text14100041000\n", true},
      {"a number that runs past the record", "%0760020\n", false},
      {"a number with a digit that is not hex", "%0F620G001020304\n", false},
      {"a data byte that is not hex", "%0F620100102030Z\n", false},
      {"an odd last data character is ignored", "%0E620100102030\n", true},
      {"a name that runs past the record", "%0A3005abcd\n", false},
      {"a length below 5", "%0460\n", false},
      {"a record cut short", "%4A6594100011\n", false},
      {"a header cut short", "%0F6201001020304\n%0F6", false},
      {"a length that is not hex ends the records", "%0F6201001020304\n%XY6xx\n", true},
      {"no records at all after the first", "%0781010\n garbage", true},
      {"an extent for the shared absolute section", "%113005*ABS*110211\n", false},
      {"no record mark", "0F6201001020304\n", false},
      {"too short to tell", "%0F", false},
  };
  for (const auto &c : cases) {
    const tov_target *t = recognize_directly(tekhex_recognize, c.text);
    EXPECT_EQ(t != nullptr, c.recognised) << c.what;
  }
  // The absolute section is shared by all files, so the refused extent of 0x11 must not have
  // changed it.
  EXPECT_EQ(tov_abs_section.size, 0u);
}

TEST(Tekhex, WrittenFilesReadBack) {
  // Neither 100 nor 40 is a multiple of 32, so the last data record of each section is padded; the
  // exact sizes come back from the section records.
  std::vector<out_section> sections = {{".text", 0x9D000000, counting(100), kCode},
                                       {".data", 0x9D004000, filled(40, 0), kData},
                                       {".bss", 0x9D005000, {}, SEC_ALLOC}};
  std::vector<tov_section *> made;
  tov *o = output_with_sections(sections, &made);
  // .bss has no bytes to take a size from, so it is set by hand. Only its extent record,
  // 0x9D005000 to 0x9D005020, carries it through the file.
  made[2]->size = 0x20;
  tov_symbol syms[] = {{o, "start", 0x10, TOVSYM_GLOBAL, made[0], nullptr},
                       {o, "local", 0x4, TOVSYM_LOCAL, made[1], nullptr}};
  tov_symbol *table[] = {&syms[0], &syms[1]};
  ASSERT_TRUE(tov_set_output_symbols(o, table, 2));
  // .bss is left out, as it has no contents to write.
  ASSERT_TRUE(write_contents(o, {sections[0], sections[1]}, {made[0], made[1]}));
  ASSERT_TRUE(tekhex_write_object_contents(o));
  // The text is copied out, so the output can be closed before the input is opened.
  std::string text = memory_text(o);
  tov_close_no_write(o);

  tov *f = read_input(text, nullptr);
  ASSERT_NE(f, nullptr) << text;
  tov_section *t = tov_section_by_name(f, ".text");
  tov_section *d = tov_section_by_name(f, ".data");
  tov_section *b = tov_section_by_name(f, ".bss");
  ASSERT_TRUE(t && d && b);
  EXPECT_EQ(t->vma, 0x9D000000u);
  EXPECT_EQ(t->size, 100u);
  auto bytes = counting(100);
  EXPECT_EQ(contents(f, t), std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(contents(f, d), std::string(40, '\0'));
  EXPECT_EQ(b->vma, 0x9D005000u);
  EXPECT_EQ(b->size, 0x20u);
  std::vector<tov_symbol *> back(f->target->symtab_size_bound(f) / sizeof(tov_symbol *));
  ASSERT_EQ(f->target->read_symbol_table(f, back.data()), 2);
  EXPECT_STREQ(back[0]->name, "start");
  EXPECT_EQ(back[0]->section, t);
  // Written as the address 0x9D000010 and made relative to .text again by the reader.
  EXPECT_EQ(back[0]->value, 0x10u);
  EXPECT_EQ(back[0]->flags, TOVSYM_GLOBAL);
  EXPECT_STREQ(back[1]->name, "local");
  EXPECT_EQ(back[1]->section, d);
  EXPECT_EQ(back[1]->value, 4u);
  EXPECT_EQ(back[1]->flags, TOVSYM_LOCAL);
  tov_close_no_write(f);
}

}  // namespace
