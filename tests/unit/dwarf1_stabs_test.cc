// The DWARF 1 and stabs lookups on hand-made `.debug`/`.line` and
// `.stab`/`.stabstr` sections (no tool here writes them), and the reader of
// relocated contents on a fully linked file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/unit/debug_sections.h"
#include "tov/dwarf1.h"
#include "tov/relocated-contents.h"
#include "tov/stabs.h"

namespace {

using debug_test::Bytes;
using debug_test::File;

// A compile unit "u.c" [0x100, 0x200) with a function f [0x100, 0x10c) and
// lines 10, 11, 12 at 0x100, 0x108, 0x110.
struct Dwarf1 {
  File f;
  // The lookup's state between calls: at() passes its address every time, and the destructor
  // releases it while f still exists, because members are destroyed only after the destructor
  // body.
  void *slot = nullptr;
  tov_section *text;
  explicit Dwarf1(bool with_line_offset = true) {
    Bytes d;
    size_t unit = d.size();
    // The zero is the entry's length, filled in once the entry is complete. A DWARF 1 length
    // counts its own four bytes, so the patch subtracts nothing but the entry's start.
    d.u32(0).u16(0x11);
    d.u16(0x38).str("u.c").u16(0x111).u32(0x100).u16(0x121).u32(0x200);
    if (with_line_offset) d.u16(0x106).u32(0);
    // The sibling value begins two bytes on, after its 16-bit attribute number. It is set only
    // when the child and the filler have been written, to the offset just past them.
    size_t sibling_at = d.size() + 2;
    d.u16(0x12).u32(0);
    d.put32(unit, static_cast<uint32_t>(d.size() - unit));
    size_t child = d.size();
    d.u32(0).u16(0x06).u16(0x38).str("f").u16(0x111).u32(0x100).u16(0x121).u32(0x10c);
    d.put32(child, static_cast<uint32_t>(d.size() - child));
    d.u32(4);  // a filler entry
    d.put32(sibling_at, static_cast<uint32_t>(d.size()));
    d.u32(0).u32(0);  // room after the last entry
    Bytes l;
    l.u32(8 + 30).u32(0x100);
    l.u32(10).u16(0).u32(0).u32(11).u16(0).u32(8).u32(12).u16(0).u32(0x10);
    f.add(".debug", d.b);
    f.add(".line", l.b);
    text = f.code(".text", 0x1000);
  }
  ~Dwarf1() { _tov_dwarf1_release(&slot); }
  bool at(uint32_t offset, std::string *file, std::string *function, uint32_t *line) {
    const char *fi = nullptr, *fn = nullptr;
    bool ok = _tov_dwarf1_nearest_line(f.file, text, nullptr, offset, &fi, &fn, line, &slot);
    *file = fi ? fi : "";
    *function = fn ? fn : "";
    return ok;
  }
};

TEST(Dwarf1, LinesAndFunctions) {
  Dwarf1 d;
  struct Case {
    uint32_t offset;
    bool found;
    const char *file, *function;
    uint32_t line;
  } cases[] = {
      {0x104, true, "u.c", "f", 10},
      {0x108, true, "u.c", "f", 11},
      {0x10c, true, "u.c", "", 11},
      {0x110, false, "", "", 0},  // the last entry only ends the one before it
      {0x50, false, "", "", 0},
  };
  for (const Case &c : cases) {
    std::string file, function;
    uint32_t line = 0;
    EXPECT_EQ(d.at(c.offset, &file, &function, &line), c.found) << std::hex << c.offset;
    EXPECT_EQ(file, c.file);
    EXPECT_EQ(function, c.function);
    EXPECT_EQ(line, c.line);
  }
}

TEST(Dwarf1, UnitWithoutLineOffsetAnswersNothing) {
  Dwarf1 d(false);
  std::string file, function;
  uint32_t line = 0;
  EXPECT_FALSE(d.at(0x104, &file, &function, &line));
}

TEST(Dwarf1, NoDebugSection) {
  File f;
  tov_section *text = f.code(".text", 0x10);
  void *slot = nullptr;
  const char *fi, *fn;
  uint32_t line;
  EXPECT_FALSE(_tov_dwarf1_nearest_line(f.file, text, nullptr, 0, &fi, &fn, &line, &slot));
  // This query runs on the slot the first one left behind, so whatever was kept there must not
  // change the answer.
  EXPECT_FALSE(_tov_dwarf1_nearest_line(f.file, text, nullptr, 4, &fi, &fn, &line, &slot));
  _tov_dwarf1_release(&slot);
}

// Stabs: a unit header, a directory and a file, main: with lines at
// function offsets 0 and 8, an included file, and a second function.
struct Stabs {
  File f;
  void *slot = nullptr;
  tov_section *text;
  Bytes stab, str;
  // Appends a string and returns the offset it starts at, which is what an entry stores as its
  // name. The table opens with a zero byte, so offset 0 reads as the empty string.
  uint32_t s(const std::string &text) {
    uint32_t at = static_cast<uint32_t>(str.size());
    str.str(text);
    return at;
  }
  void entry(uint32_t strx, uint8_t type, uint16_t desc, uint32_t value) {
    stab.u32(strx).u8(type).u8(0).u16(desc).u32(value);
  }
  Stabs(const char *dir, const char *file) {
    str.u8(0);
    entry(0, 0, 0, 0);  // unit header; its size is patched below
    entry(s(dir), 0x64, 0, 0x100);
    entry(s(file), 0x64, 0, 0x100);
    entry(s("main:F(0,1)"), 0x24, 0, 0x100);
    // Line entries inside a function count from the function's start: 8 here means 0x108, and the
    // 0x10 after inc.h means 0x110.
    entry(0, 0x44, 20, 0);
    entry(0, 0x44, 21, 8);
    entry(s("inc.h"), 0x84, 0, 0x110);
    entry(0, 0x44, 3, 0x10);
    entry(s("g:F(0,1)"), 0x24, 0, 0x200);
    entry(0, 0x44, 40, 0);
    // The value field of the header entry is at 8, after 4 + 1 + 1 + 2 bytes. The patch has to
    // follow the last call of s(), or the size would miss later strings.
    stab.put32(8, static_cast<uint32_t>(str.size()));
    f.add(".stab", stab.b);
    f.add(".stabstr", str.b);
    text = f.code(".text", 0x1000);
  }
  ~Stabs() { _tov_stab_release(&slot); }
  bool at(uint32_t offset, std::string *file, std::string *function, uint32_t *line) {
    const char *fi = nullptr, *fn = nullptr;
    bool found = false;
    // The return value and found are separate answers: a lookup can succeed and still find no
    // line, as the test without stabs shows.
    EXPECT_TRUE(_tov_stab_nearest_line(f.file, nullptr, text, offset, &found, &fi, &fn, line,
                                       &slot));
    *file = fi ? fi : "";
    *function = fn ? fn : "";
    return found;
  }
};

TEST(StabsLookup, LinesFunctionsAndFileNames) {
  Stabs st("/src/", "m.c");
  struct Case {
    uint32_t offset;
    const char *file, *function;
    uint32_t line;
  } cases[] = {
      {0x104, "/src/m.c", "main", 20},  // between offsets 0 and 8: the first line
      {0x100, "/src/m.c", "main", 20},
      {0x108, "/src/m.c", "main", 21},
      {0x114, "/src/inc.h", "main", 3},
      {0x204, "/src/inc.h", "g", 40},  // the included file named last
  };
  for (const Case &c : cases) {
    std::string file, function;
    uint32_t line = 0;
    EXPECT_TRUE(st.at(c.offset, &file, &function, &line)) << std::hex << c.offset;
    EXPECT_EQ(file, c.file) << std::hex << c.offset;
    EXPECT_EQ(function, c.function);
    EXPECT_EQ(line, c.line) << std::hex << c.offset;
  }
}

TEST(StabsLookup, DriveLetterNameIsKept) {
  Stabs st("/src/", "c:/m.c");
  std::string file, function;
  uint32_t line = 0;
  EXPECT_TRUE(st.at(0x104, &file, &function, &line));
  EXPECT_EQ(file, "c:/m.c");
}

TEST(StabsLookup, NoStabsGivesTheFileName) {
  File f;
  tov_section *text = f.code(".text", 0x10);
  void *slot = nullptr;
  const char *fi = nullptr, *fn = nullptr;
  // The line and found start with values the lookup must overwrite, so results left untouched
  // would fail the checks below.
  uint32_t line = 7;
  bool found = true;
  EXPECT_TRUE(_tov_stab_nearest_line(f.file, nullptr, text, 0, &found, &fi, &fn, &line, &slot));
  EXPECT_FALSE(found);
  EXPECT_STREQ(fi, "test.o");
  EXPECT_EQ(line, 0u);
  _tov_stab_release(&slot);
}

TEST(RelocatedContents, LinkedFileSectionIsReadAsItIs) {
  File f(TOV_EXEC_P | TOV_HAS_RELOC);
  tov_section *s = f.add(".debug_info", {1, 2, 3, 4}, SEC_HAS_CONTENTS | SEC_DEBUGGING | SEC_RELOC);
  tov_section *other = f.code(".text", 4);
  // A recognisable output section, with a nonzero offset, given to a section other than the one
  // being read. The checks at the end show that reading leaves this placement as it was.
  tov_section marker{};
  other->output_section = &marker;
  other->output_offset = 0x20;
  uint8_t *data = tov_relocated_section_contents(f.file, s, nullptr, nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(data, data + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  // The returned buffer belongs to the caller and is released with free.
  std::free(data);
  EXPECT_EQ(other->output_section, &marker);
  EXPECT_EQ(other->output_offset, 0x20u);
  EXPECT_EQ(s->output_section, nullptr);
}

}  // namespace
