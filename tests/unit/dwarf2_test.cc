// The DWARF 2/3/4 reader on hand-made sections: unit headers (address
// sizes, versions, zero lengths), DW_AT_high_pc forms, comp_dir forms, range
// lists, line programs (rows going down, overlapping sequences, special
// opcodes, file numbers, directories), inlined subroutines, reference
// cycles, the placement of a relocatable object's sections, and the
// symbol-line queries with their name tables.
#include "tov/dwarf2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/debug_sections.h"
#include "tov/symbols.h"

namespace {

using debug_test::Bytes;
using debug_test::CaptureErrors;
using debug_test::File;

// Tag, attribute and form numbers as the DWARF standard assigns them, limited to those used by the
// hand-made entries below.
enum : uint32_t {
  TAG_compile_unit = 0x11,
  TAG_subprogram = 0x2e,
  TAG_inlined = 0x1d,
  TAG_lexical_block = 0x0b,
  TAG_variable = 0x34,
  AT_name = 0x03,
  AT_stmt_list = 0x10,
  AT_low_pc = 0x11,
  AT_high_pc = 0x12,
  AT_comp_dir = 0x1b,
  AT_abstract_origin = 0x31,
  AT_decl_file = 0x3a,
  AT_decl_line = 0x3b,
  AT_external = 0x3f,
  AT_specification = 0x47,
  AT_ranges = 0x55,
  AT_call_file = 0x58,
  AT_call_line = 0x59,
  AT_location = 0x02,
  FORM_addr = 0x01,
  FORM_data1 = 0x0b,
  FORM_data4 = 0x06,
  FORM_string = 0x08,
  FORM_ref4 = 0x13,
  FORM_sec_offset = 0x17,
  FORM_exprloc = 0x18,
  FORM_flag_present = 0x19,
};

// A line program: header of the given version, then `program`.
struct LineProgram {
  uint16_t version = 4;
  uint8_t min_inst = 1, max_ops = 1;
  // With these defaults a special opcode can change the line by -5 to 8, since the range of 14
  // starts at the base. Opcodes below 13 are the standard ones.
  int8_t line_base = -5;
  uint8_t line_range = 14, opcode_base = 13;
  std::vector<std::string> dirs;
  std::vector<std::pair<std::string, uint32_t>> files{{"a.c", 0}};
  Bytes program;

  // Builds the part after the header length first, because both length fields in front of it
  // depend on its size. The program follows directly, which is where the header length says it
  // starts.
  std::vector<uint8_t> bytes() const {
    Bytes h;
    h.u8(min_inst);
    // The maximum operations byte exists only from version 4 on. Writing it for an older version
    // would shift every later header field by one.
    if (version >= 4) h.u8(max_ops);
    h.u8(1).u8(static_cast<uint8_t>(line_base)).u8(line_range).u8(opcode_base);
    // Operand counts of the twelve standard opcodes, which let a reader skip one it does not know.
    // The loop writes opcode_base - 1 of them and gives any opcode past 12 a count of zero.
    static const uint8_t lengths[] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
    for (int i = 1; i < opcode_base; ++i) h.u8(i <= 12 ? lengths[i - 1] : 0);
    for (const auto &d : dirs) h.str(d);
    // An empty name ends the directory list, and the one below ends the file list. With no
    // directories this byte stands alone.
    h.u8(0);
    for (const auto &[name, dir] : files) h.str(name).uleb(dir).uleb(0).uleb(0);
    h.u8(0);
    Bytes out;
    // The unit length leaves out its own four bytes but counts the 2-byte version and the 4-byte
    // header length, then the rest of the header and the program.
    uint32_t after_version = 2 + 4 + static_cast<uint32_t>(h.size() + program.size());
    out.u32(after_version).u16(version).u32(static_cast<uint32_t>(h.size()));
    out.raw(h.b).raw(program.b);
    return out.b;
  }
};

// Line-program opcodes.
Bytes &set_address(Bytes &p, uint32_t a) { return p.u8(0).uleb(5).u8(2).u32(a); }
// Extended opcodes are a zero, a length and a sub-opcode. The length counts the sub-opcode and its
// operand: 1 here, and 5 for set_address with its 4-byte address.
Bytes &end_sequence(Bytes &p) { return p.u8(0).uleb(1).u8(1); }
Bytes &copy(Bytes &p) { return p.u8(1); }
// The operand is signed, so rows may go back to a smaller line; advance_pc takes an unsigned one
// and can only move forward.
Bytes &advance_line(Bytes &p, int64_t n) { return p.u8(3).sleb(n); }
Bytes &advance_pc(Bytes &p, uint64_t n) { return p.u8(2).uleb(n); }
Bytes &set_file(Bytes &p, uint64_t n) { return p.u8(4).uleb(n); }

// Abbreviation entry: number, tag, children, (name, form) pairs.
void abbrev(Bytes &a, uint32_t number, uint32_t tag, bool children,
            std::vector<std::pair<uint32_t, uint32_t>> attrs) {
  a.uleb(number).uleb(tag).u8(children ? 1 : 0);
  for (auto [n, f] : attrs) a.uleb(n).uleb(f);
  // A pair of zeros ends the attribute list of one abbreviation. The whole table needs one more
  // zero byte, which the tests add themselves after their last entry.
  a.u8(0).u8(0);
}

// A unit header (32-bit length patched by finish) at the end of `info`.
struct Unit {
  // A reference, so the caller goes on appending entries to the same buffer between the
  // constructor and finish().
  Bytes &info;
  size_t start;
  Unit(Bytes &i, uint16_t version = 4, uint8_t addr_size = 4, uint32_t abbrev_offset = 0)
      : info(i), start(i.size()) {
    info.u32(0).u16(version).u32(abbrev_offset).u8(addr_size);
  }
  // Counts from the unit's first byte, the length field included, as DW_FORM_ref4 expects. The
  // first entry is therefore at 11, after 4 + 2 + 4 + 1 header bytes.
  uint32_t offset_of_here() const { return static_cast<uint32_t>(info.size() - start); }
  // Call this after the last entry of the unit and before the next Unit is started, because the
  // length runs to the current end of the buffer. It excludes its own four bytes.
  void finish() { info.put32(start, static_cast<uint32_t>(info.size() - start - 4)); }
};

// Keeps copies of the names, so an answer does not depend on the reader's memory. The two flags
// tell a null name from an empty one, which the strings alone can't.
struct Answer {
  bool found = false;
  std::string file, function;
  uint32_t line = 0;
  bool has_file = false, has_function = false;
};

struct Reader {
  File f;
  void *slot = nullptr;
  tov_section *text = nullptr;
  explicit Reader(uint32_t flags = 0) : f(flags) {}
  // The release needs the file as well as the slot. Both are still there, since f is destroyed
  // after this body has run.
  ~Reader() { _tov_dwarf2_release(f.file, &slot); }
  // Adds the debug sections only. The test must also set text, or pass a section to at(), before
  // it asks anything.
  void sections(const Bytes &info, const Bytes &abbrevs, const std::vector<uint8_t> &line,
                const Bytes *ranges = nullptr) {
    f.add(".debug_info", info.b);
    f.add(".debug_abbrev", abbrevs.b);
    f.add(".debug_line", line);
    if (ranges != nullptr) f.add(".debug_ranges", ranges->b);
  }
  Answer at(uint32_t offset, tov_section *section = nullptr) {
    if (section == nullptr) section = text;
    Answer a;
    const char *file = nullptr, *function = nullptr;
    a.found = _tov_dwarf2_nearest_line(f.file, tov_dwarf2_debug_sections, section, nullptr,
                                       offset, &file, &function, &a.line, nullptr, 0, &slot);
    a.has_file = file != nullptr;
    a.has_function = function != nullptr;
    if (file) a.file = file;
    if (function) a.function = function;
    return a;
  }
};

// One compile unit [low, low + size) with a line program and the given
// children entries (abbreviations 1 = unit, 2.. from the caller).
struct Simple {
  Bytes info, abbrevs;
  LineProgram lines;
  std::string comp_dir = "/w";
};

// The order of the pairs is the order in which each test must write the values in its unit entry:
// name, directory, line offset, low address, size. The table is left open so that further
// abbreviations can follow.
Bytes unit_abbrev() {
  Bytes a;
  abbrev(a, 1, TAG_compile_unit, true,
         {{AT_name, FORM_string}, {AT_comp_dir, FORM_string}, {AT_stmt_list, FORM_sec_offset},
          {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_data4}});
  return a;
}

// A unit whose line program has rows at the given (address, line) pairs
// (in order) and an end at `end`.
std::vector<uint8_t> rows_program(LineProgram lp, std::vector<std::pair<uint32_t, int>> rows,
                                  uint32_t end) {
  int line = 1;
  for (auto [address, l] : rows) {
    set_address(lp.program, address);
    advance_line(lp.program, l - line);
    line = l;
    copy(lp.program);
  }
  // The end needs its own address: it closes the range of the last row and makes no row to be
  // found.
  set_address(lp.program, end);
  end_sequence(lp.program);
  return lp.bytes();
}

void simple_unit(Reader &r, uint32_t low, uint32_t size, const std::vector<uint8_t> &line,
                 const char *comp_dir = "/w") {
  Bytes info, abbrevs = unit_abbrev();
  abbrevs.u8(0);
  Unit u(info);
  info.uleb(1).str("a.c").str(comp_dir).u32(0).u32(low).u32(size);
  // The unit's abbreviation says it has children, so even an empty list of them needs this closing
  // zero.
  info.u8(0);
  u.finish();
  r.sections(info, abbrevs, line);
  r.text = r.f.code(".text", 0x1000);
}

TEST(Dwarf2Header, AddressSizesAndVersionsAreRefusedWithTheirTexts) {
  struct Case {
    uint16_t version;
    uint8_t addr_size;
    const char *message;
  } cases[] = {
      {4, 8,
       "Dwarf Error: found address size '8', this reader can not handle sizes greater than "
       "'4'.\n"},
      {4, 1,
       "Dwarf Error: found address size '1', this reader can only handle address sizes '2', "
       "'4' and '8'.\n"},
      {5, 4,
       "Dwarf Error: found dwarf version '5', this reader only handles version 2, 3 and 4 "
       "information.\n"},
      {1, 4,
       "Dwarf Error: found dwarf version '1', this reader only handles version 2, 3 and 4 "
       "information.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    // Made anew for each case, so that the text compared below holds this case's messages alone.
    CaptureErrors errors;
    Reader r;
    Bytes info, abbrevs = unit_abbrev();
    Unit u(info, c.version, c.addr_size);
    info.uleb(1).str("a.c").str("/w").u32(0).u32(0).u32(0x10);
    u.finish();
    r.sections(info, abbrevs, rows_program({}, {{0, 3}}, 0x10));
    r.text = r.f.code(".text", 0x10);
    EXPECT_FALSE(r.at(4).found);
    EXPECT_EQ(CaptureErrors::text(), c.message);
    EXPECT_EQ(tov_last_error(), tov_error_bad_value);
    // The refused unit is passed over by later queries, without a message.
    CaptureErrors::text().clear();
    EXPECT_FALSE(r.at(4).found);
    EXPECT_EQ(CaptureErrors::text(), "");
  }
}

TEST(Dwarf2Header, ZeroInitialLengthIsSkipped) {
  Reader r;
  Bytes info, abbrevs = unit_abbrev();
  info.u32(0).u32(0);  // no unit here: 8 bytes stepped over
  Unit u(info);
  info.uleb(1).str("a.c").str("/w").u32(0).u32(0).u32(0x10);
  u.finish();
  r.sections(info, abbrevs, rows_program({}, {{0, 3}, {8, 4}}, 0x10));
  r.text = r.f.code(".text", 0x10);
  Answer a = r.at(9);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.file, "/w/a.c");
  EXPECT_EQ(a.line, 4u);
}

TEST(Dwarf2Unit, HighPcAsOffsetOrAddress) {
  // data4: an offset from low_pc; addr: an address.
  for (uint32_t form : {FORM_data4, FORM_addr}) {
    Reader r;
    Bytes info, abbrevs;
    abbrev(abbrevs, 1, TAG_compile_unit, false,
           {{AT_name, FORM_string}, {AT_stmt_list, FORM_sec_offset}, {AT_low_pc, FORM_addr},
            {AT_high_pc, form}});
    Bytes second = info;
    Unit u(info);
    // Both spellings end the first unit at 0x120: as an address directly, as an offset by 0x100 +
    // 0x20. Reading one form as the other would give a wrong end.
    info.uleb(1).str("a.c").u32(0).u32(0x100).u32(form == FORM_addr ? 0x120 : 0x20);
    u.finish();
    // A second unit covering the rest, so that the first one's range decides.
    Unit v(info);
    info.uleb(1).str("b.c").u32(0).u32(0x120).u32(form == FORM_addr ? 0x200 : 0xe0);
    v.finish();
    r.sections(info, abbrevs, rows_program({}, {{0x100, 7}, {0x120, 9}}, 0x200));
    r.text = r.f.code(".text", 0x1000);
    // 0x11f is the last address of the first unit and 0x120 the first of the second, so the two
    // queries sit on either side of the boundary.
    Answer a = r.at(0x11f);
    EXPECT_EQ(a.line, 7u) << form;
    Answer b = r.at(0x120);
    EXPECT_EQ(b.line, 9u) << form;
  }
}

TEST(Dwarf2Unit, CompDirForms) {
  // A prefix ending in a dot before the colon is dropped, so "build.:/src/x" leaves "/src/x". In
  // "c:/src" no dot comes before the colon, and the drive letter stays.
  struct Case {
    const char *comp_dir, *file;
  } cases[] = {
      {"build.:/src/x", "/src/x/a.c"},
      {"c:/src", "c:/src/a.c"},
      {"/plain", "/plain/a.c"},
  };
  for (const Case &c : cases) {
    Reader r;
    simple_unit(r, 0, 0x10, rows_program({}, {{0, 3}}, 0x10), c.comp_dir);
    EXPECT_EQ(r.at(4).file, c.file) << c.comp_dir;
  }
}

TEST(Dwarf2Unit, RangeListWithBase) {
  // A function's ranges (0x1000, 0x1010), base 0x4000, (0x10, 0x20) under a
  // unit base of 0x100: [0x1100, 0x1110) and [0x4010, 0x4020).
  Reader r;
  Bytes info, abbrevs;
  // The unit has a low address but no high one, so 0x100 serves as the base for its range lists.
  abbrev(abbrevs, 1, TAG_compile_unit, true,
         {{AT_name, FORM_string}, {AT_stmt_list, FORM_sec_offset}, {AT_low_pc, FORM_addr}});
  abbrev(abbrevs, 2, TAG_subprogram, false, {{AT_name, FORM_string}, {AT_ranges, FORM_sec_offset}});
  abbrevs.u8(0);
  Unit u(info);
  info.uleb(1).str("a.c").u32(0).u32(0x100);
  info.uleb(2).str("f").u32(0);
  info.u8(0);
  u.finish();
  Bytes ranges;
  // A first word of 0xffffffff selects a new base instead of giving a range, and a pair of zeros
  // ends the list. Before it 0x1000 + 0x100 gives 0x1100; after it 0x10 + 0x4000 gives 0x4010,
  // with the unit's base no longer added.
  ranges.u32(0x1000).u32(0x1010).u32(0xffffffff).u32(0x4000).u32(0x10).u32(0x20).u32(0).u32(0);
  // A single row covers every queried address, so the line is 11 throughout and only the function
  // differs between cases.
  r.sections(info, abbrevs, rows_program({}, {{0x1000, 11}}, 0x5000), &ranges);
  r.text = r.f.code(".text", 0x10000);
  struct Case {
    uint32_t address;
    bool in_f;
  } cases[] = {{0x10ff, false}, {0x1100, true}, {0x110f, true}, {0x1110, false},
               {0x400f, false}, {0x4010, true}, {0x401f, true}, {0x4020, false}};
  for (const Case &c : cases) {
    Answer a = r.at(c.address);
    EXPECT_EQ(a.has_function, c.in_f) << std::hex << c.address;
    EXPECT_EQ(a.line, 11u);
  }
}

TEST(Dwarf2Unit, AdjacentRangesJoin) {
  // [0x10, 0x20) then [0x20, 0x30): one range, so a function holding both
  // halves counts as one range of 0x20 against a nested one.
  Reader r;
  Bytes info, abbrevs;
  abbrev(abbrevs, 1, TAG_compile_unit, true, {{AT_name, FORM_string}, {AT_stmt_list, FORM_sec_offset}});
  abbrev(abbrevs, 2, TAG_subprogram, false, {{AT_name, FORM_string}, {AT_ranges, FORM_sec_offset}});
  abbrevs.u8(0);
  Unit u(info);
  info.uleb(1).str("a.c").u32(0);
  info.uleb(2).str("outer").u32(0);
  // The inner list starts at 0x18, after the three 8-byte pairs of the outer one.
  info.uleb(2).str("inner").u32(0x18);
  info.u8(0);
  u.finish();
  Bytes ranges;
  ranges.u32(0x10).u32(0x20).u32(0x20).u32(0x30).u32(0).u32(0);  // outer
  ranges.u32(0x14).u32(0x2c).u32(0).u32(0);                       // inner: 0x18 long
  r.sections(info, abbrevs, rows_program({}, {{0x0, 2}}, 0x100), &ranges);
  r.text = r.f.code(".text", 0x100);
  // The smallest range holding the address wins: 0x18 for inner against 0x20 for outer. Left
  // unjoined, the outer half [0x10, 0x20) would be only 0x10 long and would win here.
  EXPECT_EQ(r.at(0x14).function, "inner");
  EXPECT_EQ(r.at(0x10).function, "outer");
  EXPECT_EQ(r.at(0x2f).function, "outer");
}

TEST(Dwarf2Lines, RowsGoingDownInAddressMakeOneSequence) {
  Reader r;
  LineProgram lp;
  set_address(lp.program, 0x100);
  advance_line(lp.program, 9);
  copy(lp.program);  // 0x100: line 10
  set_address(lp.program, 0x80);
  // The line register carries on within a sequence, so this gives 10 + 10 = 20 although the
  // address went down. Once in address order, the row at 0x80 ends where the one at 0x100 begins.
  advance_line(lp.program, 10);
  copy(lp.program);  // 0x80: line 20
  set_address(lp.program, 0x200);
  end_sequence(lp.program);
  simple_unit(r, 0, 0x1000, lp.bytes());
  EXPECT_FALSE(r.at(0x7f).found);
  EXPECT_EQ(r.at(0x80).line, 20u);
  EXPECT_EQ(r.at(0xff).line, 20u);
  EXPECT_EQ(r.at(0x100).line, 10u);
  EXPECT_EQ(r.at(0x1ff).line, 10u);
  EXPECT_FALSE(r.at(0x200).found);  // the end of a sequence is outside it
}

TEST(Dwarf2Lines, OverlappingSequences) {
  struct Case {
    uint32_t second_low, second_end;
    uint32_t query;
    uint32_t line;
  } cases[] = {
      {0x150, 0x180, 0x160, 1},  // inside the first: dropped
      {0x180, 0x300, 0x190, 1},  // the second starts where the first ends
      {0x180, 0x300, 0x200, 2},
  };
  for (const Case &c : cases) {
    Reader r;
    LineProgram lp;
    set_address(lp.program, 0x100);
    copy(lp.program);
    set_address(lp.program, 0x200);
    end_sequence(lp.program);
    set_address(lp.program, c.second_low);
    // The end of the first sequence has reset the registers, so the line is 1 again and becomes 2.
    // The line thus tells which sequence answered.
    advance_line(lp.program, 1);
    copy(lp.program);
    set_address(lp.program, c.second_end);
    end_sequence(lp.program);
    simple_unit(r, 0, 0x1000, lp.bytes());
    EXPECT_EQ(r.at(c.query).line, c.line) << std::hex << c.second_low << " " << c.query;
  }
}

TEST(Dwarf2Lines, SpecialOpcodeAndOperationIndex) {
  {
    // Opcode base 13, line base -5, line range 14: 0x4b advances the address
    // by 4 instruction lengths and the line by 1.
    Reader r;
    LineProgram lp;
    lp.min_inst = 2;
    set_address(lp.program, 0x100);
    copy(lp.program);     // 0x100 line 1
    // 0x4b is 75, and 75 - 13 = 62. 62 / 14 = 4 steps of 2 bytes, which adds 8 to the address; the
    // remainder 6 with the base -5 adds 1 to the line.
    lp.program.u8(0x4b);  // 0x108 line 2
    set_address(lp.program, 0x200);
    end_sequence(lp.program);
    simple_unit(r, 0, 0x1000, lp.bytes());
    EXPECT_EQ(r.at(0x107).line, 1u);
    EXPECT_EQ(r.at(0x108).line, 2u);
  }
  {
    // Maximum operations 3: advance pc by 4 from operation index 2 moves
    // the address by two instruction lengths.
    Reader r;
    LineProgram lp;
    lp.max_ops = 3;
    lp.min_inst = 4;
    set_address(lp.program, 0x100);
    // The address grows by 4 * ((0 + 2) / 3) = 0, so the row below is still at 0x100 and only the
    // operation index moves.
    advance_pc(lp.program, 2);  // operation index 2
    copy(lp.program);
    // (2 + 4) / 3 = 2 instructions of 4 bytes, and the remainder 0 is the new index. Ignoring the
    // index would give 4 / 3 = 1 and the address 0x104, which the query at 0x104 rules out.
    advance_pc(lp.program, 4);  // address 0x108, operation index 0
    advance_line(lp.program, 4);
    copy(lp.program);
    set_address(lp.program, 0x200);
    end_sequence(lp.program);
    simple_unit(r, 0, 0x1000, lp.bytes());
    EXPECT_EQ(r.at(0x104).line, 1u);
    EXPECT_EQ(r.at(0x108).line, 5u);
  }
  {
    CaptureErrors errors;
    Reader r;
    LineProgram lp;
    // The address calculation divides by this count, so a zero has to be refused before any opcode
    // runs.
    lp.max_ops = 0;
    simple_unit(r, 0, 0x1000, rows_program(lp, {{0, 2}}, 0x10));
    EXPECT_FALSE(r.at(4).found);
    EXPECT_EQ(CaptureErrors::text(), "Dwarf Error: Invalid maximum operations per instruction.\n");
  }
  {
    CaptureErrors errors;
    Reader r;
    LineProgram lp;
    // Only the line table claims version 5; the unit header keeps 4, so the message comes from the
    // line reader.
    lp.version = 5;
    simple_unit(r, 0, 0x1000, rows_program(lp, {{0, 2}}, 0x10));
    EXPECT_FALSE(r.at(4).found);
    EXPECT_EQ(CaptureErrors::text(), "Dwarf Error: Unhandled .debug_line version 5.\n");
  }
}

TEST(Dwarf2Lines, SameAddressTwiceReplacesTheRow) {
  Reader r;
  simple_unit(r, 0, 0x1000, rows_program({}, {{0x100, 5}, {0x100, 6}}, 0x200));
  EXPECT_EQ(r.at(0x100).line, 6u);
}

TEST(Dwarf2Lines, FileNumbersAndDirectories) {
  // File and directory numbers count from 1. Directory 0 is the compilation directory, and an
  // index past the table falls back to it. File 0 gives "<unknown>" silently, while 5 in a table
  // of four also reports an error. The row is found in every case.
  struct Case {
    std::vector<std::string> dirs;
    std::vector<std::pair<std::string, uint32_t>> files;
    uint32_t file_number;
    const char *comp_dir;
    const char *name;
    const char *message;
  } cases[] = {
      {{"sub"}, {{"x.c", 1}}, 1, "/w", "/w/sub/x.c", ""},
      {{"D:/inc"}, {{"x.c", 1}}, 1, "/w", "D:/inc/x.c", ""},
      {{}, {{"/abs/y.c", 0}}, 1, "/w", "/abs/y.c", ""},
      {{"sub"}, {{"x.c", 7}}, 1, "/w", "/w/x.c", ""},  // directory index past the table
      {{}, {{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}}, 0, "/w", "<unknown>", ""},
      {{},
       {{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}},
       5,
       "/w",
       "<unknown>",
       "Dwarf Error: mangled line number section (bad file number).\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CaptureErrors errors;
    Reader r;
    LineProgram lp;
    lp.dirs = c.dirs;
    lp.files = c.files;
    set_file(lp.program, c.file_number);
    set_address(lp.program, 0x10);
    copy(lp.program);
    set_address(lp.program, 0x20);
    end_sequence(lp.program);
    simple_unit(r, 0, 0x1000, lp.bytes(), c.comp_dir);
    Answer a = r.at(0x14);
    EXPECT_TRUE(a.found);
    EXPECT_EQ(a.file, c.name);
    EXPECT_EQ(CaptureErrors::text(), c.message);
  }
}

// main [0, 0x100) holds a lexical block [0x10, 0x40) that holds helper
// inlined at [0x10, 0x20), called from line 14 of file 1.
void inlined_unit(Reader &r, bool cyclic_specification = false) {
  Bytes info, abbrevs = unit_abbrev();
  abbrev(abbrevs, 2, TAG_subprogram, true,
         {{AT_name, FORM_string}, {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_data4}});
  abbrev(abbrevs, 3, TAG_lexical_block, true, {{AT_low_pc, FORM_addr}, {AT_high_pc, FORM_data4}});
  abbrev(abbrevs, 4, TAG_inlined, false,
         {{AT_abstract_origin, FORM_ref4}, {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_data4},
          {AT_call_file, FORM_data1}, {AT_call_line, FORM_data1}});
  abbrev(abbrevs, 5, TAG_subprogram, false, {{AT_name, FORM_string}});
  abbrev(abbrevs, 6, TAG_subprogram, false, {{AT_specification, FORM_ref4}});
  abbrevs.u8(0);
  Unit u(info);
  info.uleb(1).str("a.c").str("/w").u32(0).u32(0).u32(0x100);
  // Taken before the entry is written, so that the inlined entry further on can refer back to it
  // within the unit.
  uint32_t helper = u.offset_of_here();
  if (cyclic_specification) {
    // The entry's only attribute points at the entry itself, so following it never reaches a name.
    info.uleb(6).u32(helper);  // names itself
  } else {
    info.uleb(5).str("helper");
  }
  info.uleb(2).str("main").u32(0).u32(0x100);
  info.uleb(3).u32(0x10).u32(0x30);
  // The origin supplies the name, then come the low address, the size, the call's file and the
  // call's line. The range is [0x10, 0x20), nested in the block's [0x10, 0x40).
  info.uleb(4).u32(helper).u32(0x10).u32(0x10).u8(1).u8(14);
  info.u8(0);  // end of the block's children
  info.u8(0);  // end of main's children
  info.u8(0);  // end of the unit's children
  u.finish();
  r.sections(info, abbrevs, rows_program({}, {{0, 10}, {0x10, 5}, {0x20, 15}}, 0x100));
  r.text = r.f.code(".text", 0x100);
}

TEST(Dwarf2Functions, InlinedSubroutineSteps) {
  Reader r;
  inlined_unit(r);
  Answer a = r.at(0x14);
  EXPECT_EQ(a.function, "helper");
  EXPECT_EQ(a.line, 5u);
  const char *file = nullptr, *function = nullptr;
  uint32_t line = 0;
  // The step works on what the last at() left in the slot, so it must follow that query. It gives
  // the caller and the call's line, then fails once main, the outermost function, has been
  // reached.
  ASSERT_TRUE(_tov_dwarf2_inliner_step(r.f.file, &file, &function, &line, &r.slot));
  EXPECT_STREQ(file, "/w/a.c");
  EXPECT_STREQ(function, "main");
  EXPECT_EQ(line, 14u);
  EXPECT_FALSE(_tov_dwarf2_inliner_step(r.f.file, &file, &function, &line, &r.slot));
  // Outside the inlined code: main, and no inline chain.
  Answer b = r.at(0x24);
  EXPECT_EQ(b.function, "main");
  EXPECT_EQ(b.line, 15u);
  // The query at 0x24 has replaced the earlier chain; a step must not go on from the old one.
  EXPECT_FALSE(_tov_dwarf2_inliner_step(r.f.file, &file, &function, &line, &r.slot));
}

TEST(Dwarf2Functions, SpecificationCycleEnds) {
  Reader r;
  inlined_unit(r, true);
  Answer a = r.at(0x14);
  EXPECT_TRUE(a.found);
  // The cycle costs only the function's name. The line comes from the line program and is still
  // found.
  EXPECT_FALSE(a.has_function);
  EXPECT_EQ(a.line, 5u);
}

TEST(Dwarf2Functions, MissingAbbreviationMarksTheUnitBad) {
  CaptureErrors errors;
  Reader r;
  Bytes info, abbrevs = unit_abbrev();
  abbrevs.u8(0);
  Unit u(info);
  info.uleb(1).str("a.c").str("/w").u32(0).u32(0).u32(0x100);
  // The table defines abbreviation 1 alone. The unit's own entry reads well and covers the queried
  // address, so the failure arises while its children are read.
  info.uleb(9);  // no such abbreviation
  u.finish();
  r.sections(info, abbrevs, rows_program({}, {{0, 10}}, 0x100));
  r.text = r.f.code(".text", 0x100);
  EXPECT_FALSE(r.at(4).found);
  EXPECT_EQ(CaptureErrors::text(), "Dwarf Error: Could not find abbrev number 9.\n");
  CaptureErrors::text().clear();
  EXPECT_FALSE(r.at(4).found);  // a bad unit is not asked again
  EXPECT_EQ(CaptureErrors::text(), "");
}

TEST(Dwarf2Sections, MissingInfoAnswersNothingWithoutMessage) {
  CaptureErrors errors;
  Reader r;
  r.text = r.f.code(".text", 0x10);
  EXPECT_FALSE(r.at(0).found);
  // Asked twice on the same slot, so the missing section must stay silent on a later query too.
  EXPECT_FALSE(r.at(4).found);
  EXPECT_EQ(CaptureErrors::text(), "");
}

TEST(Dwarf2Sections, LineOffsetIsChecked) {
  struct Case {
    uint32_t offset;
    const char *message;
  } cases[] = {
      {0x400, "Dwarf Error: Offset (1024) greater than or equal to .debug_line size (%lu).\n"},
  };
  for (const Case &c : cases) {
    CaptureErrors errors;
    Reader r;
    Bytes info, abbrevs = unit_abbrev();
    Unit u(info);
    info.uleb(1).str("a.c").str("/w").u32(c.offset).u32(0).u32(0x10);
    u.finish();
    std::vector<uint8_t> line = rows_program({}, {{0, 3}}, 0x10);
    r.sections(info, abbrevs, line);
    r.text = r.f.code(".text", 0x10);
    EXPECT_FALSE(r.at(4).found);
    char expected[256];
    // The expected text contains the size of the line section built above, so it is put together
    // here. 0x400 is printed as 1024.
    std::snprintf(expected, sizeof expected, c.message, static_cast<unsigned long>(line.size()));
    EXPECT_EQ(CaptureErrors::text(), expected);
  }
}

TEST(Dwarf2Placement, RelocatableSectionsArePlacedForTheQueryAndPutBack) {
  Reader r(TOV_HAS_RELOC);
  // Code sections of sizes 0x10 and 0x20 (the second aligned to 8), then a
  // byte-aligned one: placed at 0, 0x10 and 0x30 for the query.
  Bytes info, abbrevs = unit_abbrev();
  Unit u(info);
  info.uleb(1).str("a.c").str("/w").u32(0).u32(0).u32(0x40);
  u.finish();
  r.sections(info, abbrevs, rows_program({}, {{0x0, 1}, {0x10, 2}, {0x30, 3}}, 0x40));
  tov_section *a = r.f.code(".text.a", 0x10);
  // The last argument is a power of two: 3 asks for 8-byte alignment. The section before it ends
  // at 0x10, already a multiple of 8, so no gap appears.
  tov_section *b = r.f.code(".text.b", 0x20, 3);
  tov_section *c = r.f.code(".text.c", 0x8);
  EXPECT_EQ(r.at(4, b).line, 2u);
  EXPECT_EQ(r.at(4, c).line, 3u);
  EXPECT_EQ(r.at(4, a).line, 1u);
  // All sections started at address 0, so the temporary addresses must be gone after the queries.
  for (tov_section *s = r.f.file->sections; s != nullptr; s = s->next)
    EXPECT_EQ(s->vma, 0u) << s->name;
}

TEST(Dwarf2SymbolLine, DeclarationOfFunctionsAndVariables) {
  Reader r;
  Bytes info, abbrevs = unit_abbrev();
  abbrev(abbrevs, 2, TAG_subprogram, false,
         {{AT_name, FORM_string}, {AT_decl_file, FORM_data1}, {AT_decl_line, FORM_data1},
          {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_data4}});
  abbrev(abbrevs, 3, TAG_variable, false,
         {{AT_name, FORM_string}, {AT_decl_file, FORM_data1}, {AT_decl_line, FORM_data1},
          {AT_external, FORM_flag_present}, {AT_location, FORM_exprloc}});
  abbrevs.u8(0);
  Unit u(info);
  info.uleb(1).str("a.c").str("/w").u32(0).u32(0).u32(0x100);
  info.uleb(2).str("f").u8(1).u8(21).u32(0x10).u32(0x10);
  // The location expression is 5 bytes long: the opcode 0x03 for a fixed address, then the address
  // 0x2000.
  info.uleb(3).str("v").u8(1).u8(33).uleb(5).u8(0x03).u32(0x2000);
  info.u8(0);
  u.finish();
  r.sections(info, abbrevs, rows_program({}, {{0, 1}}, 0x100));
  r.text = r.f.code(".text", 0x100);
  tov_section *data = r.f.add(".data", std::vector<uint8_t>(0x10),
                              SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_HAS_CONTENTS);
  // The symbol v has value 0 in this section, so its address is 0x2000 and matches the location
  // expression. This must be set before the queries.
  data->vma = 0x2000;
  tov_symbol f{r.f.file, "f", 0x10, TOVSYM_FUNCTION | TOVSYM_GLOBAL, r.text, nullptr};
  tov_symbol v{r.f.file, "v", 0, TOVSYM_GLOBAL, data, nullptr};
  // The walk for the first hundred queries, the name tables after them.
  for (int i = 0; i < 102; ++i) {
    const char *file = nullptr;
    uint32_t line = 0;
    // Every round asks for the function and the variable, 204 queries in all, and both ways of
    // searching have to give the same lines.
    ASSERT_TRUE(_tov_dwarf2_symbol_line(r.f.file, nullptr, &f, &file, &line, nullptr, 0, &r.slot))
        << i;
    EXPECT_STREQ(file, "/w/a.c");
    EXPECT_EQ(line, 21u);
    ASSERT_TRUE(_tov_dwarf2_symbol_line(r.f.file, nullptr, &v, &file, &line, nullptr, 0, &r.slot))
        << i;
    EXPECT_EQ(line, 33u);
  }
  // It has the address of f but another name, so an address match alone is not enough. By now the
  // name tables are in use.
  tov_symbol g{r.f.file, "g", 0x10, TOVSYM_FUNCTION | TOVSYM_GLOBAL, r.text, nullptr};
  const char *file = nullptr;
  uint32_t line = 0;
  EXPECT_FALSE(_tov_dwarf2_symbol_line(r.f.file, nullptr, &g, &file, &line, nullptr, 0, &r.slot));
}

}  // namespace

namespace {

TEST(Dwarf2Sections, TwoInfoSectionsAreReadAsOneBuffer) {
  // The second section's unit refers to its abbreviation for the function
  // through DW_FORM_ref_addr, counted from that section's own start.
  Reader r;
  Bytes abbrevs = unit_abbrev();
  abbrev(abbrevs, 2, TAG_subprogram, false,
         {{AT_specification, 0x10 /* ref_addr */}, {AT_low_pc, FORM_addr},
          {AT_high_pc, FORM_data4}});
  abbrev(abbrevs, 3, TAG_subprogram, false, {{AT_name, FORM_string}});
  abbrevs.u8(0);
  Bytes first, second;
  {
    Unit u(first);
    first.uleb(1).str("a.c").str("/w").u32(0).u32(0).u32(0x10);
    first.u8(0);
    u.finish();
  }
  {
    // Version 3 makes a DW_FORM_ref_addr value as wide as a section offset, four bytes here, which
    // is what is written for decl below.
    Unit u(second, 3);
    second.uleb(1).str("b.c").str("/w").u32(0).u32(0x20).u32(0x10);
    // The unit is the first in its section, so its offset within the unit is also the one within
    // the section. In the joined buffer the size of the first section has to be added.
    uint32_t decl = u.offset_of_here();
    second.uleb(3).str("g");
    second.uleb(2).u32(decl).u32(0x20).u32(0x10);
    second.u8(0);
    u.finish();
  }
  r.f.add(".debug_info", first.b);
  r.f.add(".debug_abbrev", abbrevs.b);
  r.f.add(".debug_line", rows_program({}, {{0, 3}, {0x20, 8}}, 0x30));
  // Added after the first section of the same name, so its unit comes second in the joined buffer.
  r.f.add(".debug_info", second.b);
  r.text = r.f.code(".text", 0x100);
  // 0x24 lies in the second unit's [0x20, 0x30). The name g is reached only through the reference,
  // so it shows that the right entry was found.
  Answer a = r.at(0x24);
  EXPECT_EQ(a.function, "g");
  EXPECT_EQ(a.line, 8u);
}

}  // namespace
