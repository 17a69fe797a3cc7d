// Unit tests of the map file's line formats: small statement records and
// fake sections printed through print_map_statement and the line
// printers, compared with the exact text.
#include "lk/lkmap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "lk/config.h"
#include "lk/lkctor.h"
#include "lk/lkexp.h"
#include "lk/lkgram.h"
#include "lk/lklang.h"
#include "lk/messages.h"
#include "tov/linker.h"
#include "tov/section.h"
#include "tov/tov.h"

namespace {

// The width of the name column in the map. Lines without a name, or whose name was too long and
// got a line of its own, start with these blanks.
const std::string B16(16, ' ');

// The map is written into memory, and each test compares the text with the exact lines. SetUp
// builds an output "out" with one section .text at 0x1000 and an input "a.o", all plain records
// without real files. A test prints something, calls take to get the new text, and often checks
// lang_map_print_dot, the address that the printers carry from line to line.
class MapTest : public ::testing::Test {
 protected:
  // open_memstream allocates the buffer and updates both fields whenever the stream is flushed or
  // closed, so they are out of date between a write and the next flush.
  char *buffer = nullptr;
  size_t size = 0;
  tov output{};
  tov input{};
  tov_section out_text{};

  void SetUp() override {
    // Defaults and an empty statement tree come first, because regions, statements and expressions
    // made by earlier tests are global.
    lk_set_config_defaults();
    lang_reset_tree();
    lk_expr_use_local_symbols();
    // Trees are built while scripts are read, in the first phase.
    lk_expr_state_data.phase = lang_first_phase;
    output.filename = "out";
    input.filename = "a.o";
    lang_output_tov = &output;
    out_text.name = ".text";
    out_text.owner = &output;
    // An output section is its own output section. Input sections point here as well, so their
    // addresses are 0x1000 plus their offset.
    out_text.output_section = &out_text;
    out_text.vma = out_text.lma = 0x1000;
    out_text.size = 0x40;
    lk_config.map_file = open_memstream(&buffer, &size);
    // This address is global and does not move backwards when input sections are printed, so a
    // value left by another test would change the results.
    lang_map_print_dot = 0;
  }
  void TearDown() override {
    lang_map_release();
    // The stream must be closed before the buffer is freed, since closing it may still write to
    // the buffer.
    std::fclose(lk_config.map_file);
    lk_config.map_file = nullptr;
    std::free(buffer);
    lang_output_tov = nullptr;
  }
  // What was printed since the last call.
  std::string take() {
    // The flush brings buffer and size up to date. The text is copied before the rewind because
    // later output overwrites the same memory. The second flush makes the new position count, so
    // the next call sees only what was printed after this one.
    std::fflush(lk_config.map_file);
    std::string text(buffer, size);
    std::rewind(lk_config.map_file);
    std::fflush(lk_config.map_file);
    return text;
  }
  // The map's lists stay on their sections until lang_map_release in
  // TearDown clears them, so the sections live in the fixture, not in a
  // test's frame.
  std::deque<tov_section> sections;
  // Adding at the end of a deque does not move the elements already there, so returned references
  // and the pointers kept by the map stay valid. With a vector, a second call could break the
  // first reference. Fields not set here are zero.
  tov_section &input_section(const char *name, uint32_t offset, uint32_t sz) {
    tov_section &s = sections.emplace_back();
    s.name = name;
    s.owner = &input;
    s.output_section = &out_text;
    s.output_offset = offset;
    s.size = sz;
    return s;
  }
};

// Attributes are printed in a fixed order and in small letters, whatever the order given: "awrxl"
// becomes axrwl. A region without an origin or length shows 0 and 0xffffffff. The name column is
// 16 wide, and a longer name is not cut but pushes the rest of its line to the right.
TEST_F(MapTest, RegionLines) {
  lang_region *rom = lang_find_or_make_region("rom", 1);
  lang_region_set_origin(rom, 0x1000);
  lang_region_set_length(rom, 0x400);
  lang_parse_region_attributes(rom, "RX", 0);
  // The last argument turns the letters into excluded attributes, which the map shows after an
  // exclamation mark. This call adds to the "RX" set before, giving "xr !w".
  lang_parse_region_attributes(rom, "W", 1);
  lang_region *ram = lang_find_or_make_region("ram", 1);
  lang_region_set_origin(ram, 0xa0000000);
  lang_region_set_length(ram, 0x800);
  lang_parse_region_attributes(ram, "w", 1);
  lang_region *all = lang_find_or_make_region("all", 1);
  lang_parse_region_attributes(all, "awrxl", 0);
  lang_region *plain = lang_find_or_make_region("a_very_long_region_name", 1);
  lang_region_set_length(plain, 0x10);
  output.filename = "out";
  // Nothing in the tree: only the headings and the regions.
  lk_link_info.reduce_memory_overheads = 1;
  lang_write_map();
  // The flag is global, so it is put back at once.
  lk_link_info.reduce_memory_overheads = 0;
  std::string text = take();
  std::string expected =
      "\nMemory Configuration\n\n"
      "Name             Origin             Length             Attributes\n"
      "rom              0x00001000         0x00000400         xr !w\n"
      "ram              0xa0000000         0x00000800         !w\n"
      "all              0x00000000         0xffffffff         axrwl\n"
      "a_very_long_region_name 0x00000000         0x00000010\n";
  // The length is checked first so that the comparison below covers the full expected text. What
  // follows the listed regions is not compared exactly; only the next heading is looked for.
  ASSERT_GE(text.size(), expected.size()) << text;
  EXPECT_EQ(text.substr(0, expected.size()), expected);
  EXPECT_NE(text.find("\nLinker script and memory map\n\n"), std::string::npos);
}

// The name follows one blank in a column of 16, so 14 characters still fit and 15 force a new
// line. The extra line with the old size appears only when input_size is neither zero nor equal to
// the size: 0xc against 0x8 prints it, 0x8 against 0x8 does not.
TEST_F(MapTest, InputSectionLines) {
  struct Case {
    const char *name;
    uint32_t size, input_size;
    std::string expected;
  } cases[] = {
      {".text", 0x10, 0, " .text          0x00001008       0x10 a.o\n"},
      {".fourteen_chr_", 0x4, 0, " .fourteen_chr_ 0x00001008        0x4 a.o\n"},
      {".fifteen_chars_", 0x4, 0, " .fifteen_chars_\n" + B16 + "0x00001008        0x4 a.o\n"},
      {".relaxed", 0x8, 0xc,
       " .relaxed       0x00001008        0x8 a.o\n" + std::string(27, ' ') +
           "       0xc (size before relaxing)\n"},
      {".same", 0x8, 0x8, " .same          0x00001008        0x8 a.o\n"},
  };
  for (const Case &c : cases) {
    tov_section &s = input_section(c.name, 8, c.size);
    s.input_size = c.input_size;
    // Needed for each case: the first one ends at 0x1018, and as the address does not go back, the
    // 0x100c of the second would never show.
    lang_map_print_dot = 0;
    lang_map_input_section(&s, false);
    EXPECT_EQ(take(), c.expected) << c.name;
    EXPECT_EQ(lang_map_print_dot, 0x1008u + c.size) << c.name;
  }
}

// Without an output section there is no address to compute, so the current print address stands
// in. The second argument decides the size: false prints 0, true prints the real 0x20.
TEST_F(MapTest, UnplacedAndDiscardedSectionsShowPrintDot) {
  tov_section &s = input_section(".gone", 0, 0x20);
  s.output_section = nullptr;
  lang_map_print_dot = 0x2000;
  lang_map_input_section(&s, false);
  EXPECT_EQ(take(), " .gone          0x00002000        0x0 a.o\n");
  lang_map_input_section(&s, true);
  EXPECT_EQ(take(), " .gone          0x00002000       0x20 a.o\n");
  // Print dot does not move for sections outside the output.
  EXPECT_EQ(lang_map_print_dot, 0x2000u);
}

// The section ends at 0x1000 + 0x10 = 0x1010, which is below the current 0x1100, so the address
// stays.
TEST_F(MapTest, PrintDotNeverMovesBackwards) {
  tov_section &s = input_section(".text", 0, 0x10);
  lang_map_print_dot = 0x1100;
  lang_map_input_section(&s, false);
  EXPECT_EQ(lang_map_print_dot, 0x1100u);
}

// An address is 0x1000 + 0x10 plus the value, so early is at 0x1014 and late at 0x1028. The list
// is ordered by value and not by the order of collecting, and symbols with equal values keep the
// order in which they were collected.
TEST_F(MapTest, SymbolsAreListedByValueUnderTheirSection) {
  tov_section &s = input_section(".text", 0x10, 0x20);
  tov_section &other = input_section(".data", 0, 4);
  // Both sections are prepared before the first symbol is collected, and only once each, since a
  // second call for the same section is fatal.
  lang_map_init_section(&input, &s);
  lang_map_init_section(&input, &other);
  struct Sym {
    const char *name;
    uint32_t value;
    tov_section *section;
    uint8_t type;
  } syms[] = {
      {"late", 0x18, &s, tov_link_hash_defined},   {"early", 0x4, &s, tov_link_hash_defweak},
      {"first_of_two", 0x8, &s, tov_link_hash_defined},
      {"second_of_two", 0x8, &s, tov_link_hash_defined},
      {"elsewhere", 0, &other, tov_link_hash_defined}, {"undef", 0, nullptr, tov_link_hash_undefined},
  };
  tov_link_hash_entry entries[6]{};
  for (int i = 0; i < 6; ++i) {
    entries[i].root.string = syms[i].name;
    entries[i].type = syms[i].type;
    entries[i].def_section = syms[i].section;
    entries[i].def_value = syms[i].value;
    if (syms[i].type == tov_link_hash_undefined) entries[i].undef_file = nullptr;
    // True is expected for the undefined symbol as well, though it belongs to no section and is
    // not printed.
    EXPECT_TRUE(lang_map_collect_symbol(&entries[i], nullptr));
  }
  // Only symbols of this section may follow its line: elsewhere belongs to the other section and
  // must be absent, while the weak definition counts like a normal one.
  lang_map_input_section(&s, false);
  const std::string sym = B16 + "0x%s   " + std::string(13, ' ');
  auto line = [&](const char *addr, const char *name) {
    return B16 + "0x" + addr + "   " + std::string(13, ' ') + name + "\n";
  };
  EXPECT_EQ(take(), " .text          0x00001010       0x20 a.o\n" + line("00001014", "early") +
                        line("00001018", "first_of_two") + line("00001018", "second_of_two") +
                        line("00001028", "late"));
}

TEST_F(MapTest, InitSectionTwiceIsAnInternalError) {
  tov_section &s = input_section(".text", 0, 0);
  // The first call runs in the test process and must succeed. Only the second runs in the child of
  // EXPECT_EXIT.
  lang_map_init_section(&input, &s);
  EXPECT_EXIT(lang_map_init_section(&input, &s), ::testing::ExitedWithCode(1),
              "internal error lkmap");
}

// Output section names start at the left edge with no blank before them, so 15 characters fit in
// the column and the 16 of .a_long_section_ need a line of their own. Printing also sets the print
// address to the start of the section.
TEST_F(MapTest, OutputSectionLines) {
  stmt_output_section os{};
  os.header.kind = lang_output_section_kind;
  os.name = ".text";
  os.os_section = &out_text;
  print_map_statement(&os.header, lang_abs_output_stmt);
  EXPECT_EQ(take(), "\n.text           0x00001000       0x40\n");
  EXPECT_EQ(lang_map_print_dot, 0x1000u);

  // The load address is printed only when it differs from the run address, as 0x8000 and 0x1000 do
  // here.
  out_text.lma = 0x8000;
  os.name = ".a_long_section_";
  print_map_statement(&os.header, lang_abs_output_stmt);
  EXPECT_EQ(take(), "\n.a_long_section_\n" + B16 + "0x00001000       0x40 load address 0x00008000\n");

  // A statement that made no section prints its name only.
  stmt_output_section empty{};
  // os_section stays null here, so there is no address or size to print.
  empty.header.kind = lang_output_section_kind;
  empty.name = ".unused";
  print_map_statement(&empty.header, lang_abs_output_stmt);
  EXPECT_EQ(take(), "\n.unused\n");
}

TEST_F(MapTest, AssignmentLines) {
  // Trees are built (and folded) while scripts are read; printed at the end.
  lk_expr_state_data.phase = lang_first_phase;
  // Gives known a value beforehand, so that the [unresolved] below comes from the assignment
  // naming its own target and not from a missing symbol.
  lk_expr_fold_no_dot(lk_expr_assign("known", lk_expr_int(0x1234), 0));
  struct Case {
    lk_expr *exp;
    uint32_t dot_after;
    std::string value;
    std::string text;
  } cases[] = {
      {lk_expr_assign(".", lk_expr_int(0x2000), 0), 0x2000, "0x00002000", ". = 0x2000"},
      {lk_expr_assign("sym", lk_expr_binary('+', lk_expr_name(LK_OP_NAME, "."), lk_expr_int(4)),
                      0),
       0x500, "0x00000504", "sym = (. + 0x4)"},
      {lk_expr_assign("known", lk_expr_binary('+', lk_expr_name(LK_OP_NAME, "known"),
                                               lk_expr_int(1)),
                      0),
       0x500, "[unresolved]", "known = (known + 0x1)"},
      {lk_expr_provide("maybe", lk_expr_name(LK_OP_NAME, "nowhere"), 0), 0x500, "*undef*   ",
       "PROVIDE (maybe, nowhere)"},
  };
  // Changed only after all the trees above are built, because building and printing belong to
  // different phases.
  lk_expr_state_data.phase = lang_final_phase;
  for (const Case &c : cases) {
    stmt_assignment a{};
    a.header.kind = lang_assignment_kind;
    a.exp = c.exp;
    // Every case starts at 0x500, as the first one moves the address to 0x2000. It is also the dot
    // that the second case reads: 0x500 + 4 = 0x504. Only an assignment to the dot itself changes
    // it.
    lang_map_print_dot = 0x500;
    print_map_statement(&a.header, lang_abs_output_stmt);
    EXPECT_EQ(take(), B16 + c.value + B16 + c.text + "\n") << c.text;
    EXPECT_EQ(lang_map_print_dot, c.dot_after) << c.text;
  }
}

TEST_F(MapTest, WildcardLines) {
  // The lists are built from the tail, so that each record can point to one that already exists.
  // Here a.o comes before b.o, and below .text.* comes before .data.
  lk_name_list ex2{"b.o", nullptr}, ex1{"a.o", &ex2};
  lk_wildcard_list data{nullptr, {".data", nullptr, LANG_SORT_NONE, nullptr}};
  lk_wildcard_list sorted{&data, {".text.*", &ex1, LANG_SORT_BY_NAME, nullptr}};
  // A null section name stands for any section and prints as a star. A null file name does the
  // same, while a null section list leaves the parentheses empty.
  lk_wildcard_list any{nullptr, {nullptr, nullptr, LANG_SORT_NONE, nullptr}};
  struct Case {
    const char *file;
    int sorted;
    lk_wildcard_list *sections;
    const char *expected;
  } cases[] = {
      {nullptr, 0, &data, " *(.data)\n"},
      {"crt0.o", 0, &any, " crt0.o(*)\n"},
      {"*.o", 1, &sorted, " SORT(*.o)(SORT(EXCLUDE_FILE(a.o b.o) .text.*) .data)\n"},
      {nullptr, 0, nullptr, " *()\n"},
  };
  for (const Case &c : cases) {
    stmt_wildcard w{};
    w.header.kind = lang_wildcard_kind;
    w.filename = c.file;
    // Sorting of the files and of each section pattern is independent, so SORT can appear around
    // the file name, around a pattern, or both. An exclusion list is printed inside the SORT of
    // its own pattern.
    w.filenames_sorted = c.sorted;
    w.section_list = c.sections;
    print_map_statement(&w.header, lang_abs_output_stmt);
    EXPECT_EQ(take(), c.expected);
  }
}

TEST_F(MapTest, SmallStatementLines) {
  // The pattern has room for exactly two bytes, which are printed in order as one hex number,
  // 0xdead.
  auto *fill = lang_new_fill_pattern(2);
  fill->data[0] = 0xde;
  fill->data[1] = 0xad;
  stmt_fill f{};
  f.header.kind = lang_fill_kind;
  f.fill = fill;
  stmt_target t{};
  t.header.kind = lang_target_kind;
  t.target = "srec";
  stmt_output o{};
  o.header.kind = lang_output_kind;
  o.name = "out.s";
  stmt_insert ins{};
  ins.header.kind = lang_insert_kind;
  ins.where = ".data";
  ins.is_before = 1;
  // A bare header is enough for this kind, because its line holds nothing but the keyword.
  lang_stmt_header marker{nullptr, lang_object_symbols_kind};
  stmt_section_address sa{};
  sa.header.kind = lang_section_address_kind;
  sa.section_name = ".text";
  sa.address = lk_expr_int(0x100);
  stmt_input_file load{};
  load.header.kind = lang_input_file_kind;
  load.filename = "a.srec";
  // An input file without a name, like the startup marker before a file is set, must print nothing
  // at all, not even an empty line.
  stmt_input_file unnamed{};
  unnamed.header.kind = lang_input_file_kind;
  struct Case {
    lang_stmt_header *s;
    const char *expected;
  } cases[] = {
      {&f.header, " FILL mask 0xdead\n"},
      {&t.header, "TARGET(srec)\n"},
      {&o.header, "OUTPUT(out.s)\n"},
      {&ins.header, "INSERT BEFORE .data\n"},
      {&marker, " CREATE_OBJECT_SYMBOLS\n"},
      {&sa.header, "Address of section .text set to 0x100\n"},
      {&load.header, "LOAD a.srec\n"},
      {&unnamed.header, ""},
  };
  for (const Case &c : cases) {
    print_map_statement(c.s, lang_abs_output_stmt);
    EXPECT_EQ(take(), c.expected);
  }
  // The output line adds the target format when one is set. The variable is global, so it is
  // cleared again at the end of the test.
  lang_output_target = "ihex";
  print_map_statement(&o.header, lang_abs_output_stmt);
  EXPECT_EQ(take(), "OUTPUT(out.s ihex)\n");
  lang_output_target = nullptr;
}

// An item is printed at 0x1000 plus its offset, and the print address then moves past it: a LONG
// at 0x1010 takes 4 bytes and leaves 0x1014. Padding of 0xc bytes at 0x1020 leaves 0x102c.
TEST_F(MapTest, DataPaddingAndGroupLines) {
  stmt_data d{};
  d.header.kind = lang_data_kind;
  d.type = LK_OP_LONG;
  d.exp = lk_expr_int(0x2a);
  d.value = 0x2a;
  d.output_section = &out_text;
  d.output_offset = 0x10;
  print_map_statement(&d.header, lang_abs_output_stmt);
  EXPECT_EQ(take(), B16 + "0x00001010        0x4 LONG 0x2a\n");
  EXPECT_EQ(lang_map_print_dot, 0x1014u);

  d.type = LK_OP_SHORT;
  // The value and the expression are separate fields. The expression is added after the value only
  // when it is more than that constant: 0x2a was printed once, but count follows 0x3.
  d.exp = lk_expr_name(LK_OP_NAME, "count");
  d.value = 3;
  print_map_statement(&d.header, lang_abs_output_stmt);
  EXPECT_EQ(take(), B16 + "0x00001010        0x2 SHORT 0x3 count\n");

  auto *fill = lang_new_fill_pattern(1);
  fill->data[0] = 0xff;
  stmt_padding p{};
  p.header.kind = lang_padding_kind;
  p.output_section = &out_text;
  p.output_offset = 0x20;
  p.size = 0xc;
  p.fill = fill;
  print_map_statement(&p.header, lang_abs_output_stmt);
  EXPECT_EQ(take(), " *fill*         0x00001020        0xc ff\n");
  EXPECT_EQ(lang_map_print_dot, 0x102cu);

  stmt_target t{};
  t.header.kind = lang_target_kind;
  t.target = "binary";
  stmt_group g{};
  g.header.kind = lang_group_kind;
  // The children are a list of their own, printed in full between the START and END lines.
  g.children.head = &t.header;
  print_map_statement(&g.header, lang_abs_output_stmt);
  EXPECT_EQ(take(), "START GROUP\nTARGET(binary)\nEND GROUP\n");
}

// An unknown type ends the process by aborting and not through exit code 1, so this uses
// EXPECT_DEATH, which accepts a signal. The pattern is looked for in the message on standard
// error.
TEST_F(MapTest, UnknownDataTypeAborts) {
  stmt_data d{};
  d.header.kind = lang_data_kind;
  d.type = 999;
  EXPECT_DEATH(print_map_statement(&d.header, lang_abs_output_stmt), "print_data_statement");
}

TEST_F(MapTest, ConstructorsLine) {
  lk_ctor_reset();
  // The constructor statements hang on a global list and not on the marker, so the list is emptied
  // before and after the test.
  lang_reset_stmt_chain(&lang_constructor_list);
  constructors_by_name = 0;
  lang_stmt_header marker{nullptr, lang_constructors_kind};
  print_map_statement(&marker, lang_abs_output_stmt);
  EXPECT_EQ(take(), "");  // no sets: nothing
  stmt_target t{};
  t.header.kind = lang_target_kind;
  t.target = "x";
  // Only the head is set by hand, which is enough for printing. The record lives on the stack, so
  // the list must let go of it before the test returns.
  lang_constructor_list.head = &t.header;
  print_map_statement(&marker, lang_abs_output_stmt);
  EXPECT_EQ(take(), " CONSTRUCTORS\nTARGET(x)\n");
  // This flag changes only the heading; the statements below it are printed the same way.
  constructors_by_name = 1;
  print_map_statement(&marker, lang_abs_output_stmt);
  EXPECT_EQ(take(), " SORT (CONSTRUCTORS)\nTARGET(x)\n");
  constructors_by_name = 0;
  lang_reset_stmt_chain(&lang_constructor_list);
}

// The name counts wherever it stands in the tree, including the third operand of a conditional and
// the target of an assignment. So a = b mentions a, though its source does not. Constants and a
// null tree give 0.
TEST(MapMentions, Table) {
  lk_expr_use_local_symbols();
  lk_expr *a = lk_expr_name(LK_OP_NAME, "a");
  lk_expr *b = lk_expr_name(LK_OP_NAME, "b");
  struct Case {
    lk_expr *tree;
    int a;
  } cases[] = {
      {a, 1},
      {b, 0},
      {lk_expr_binary('+', b, a), 1},
      {lk_expr_unary('-', a), 1},
      {lk_expr_ternary('?', b, b, a), 1},
      {lk_expr_ternary('?', b, b, b), 0},
      {lk_expr_assign("a", b, 0), 1},
      {lk_expr_assign("c", lk_expr_binary('*', b, a), 0), 1},
      {lk_expr_provide("c", b, 0), 0},
      {lk_expr_int(5), 0},
      {nullptr, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(lang_expr_mentions("a", c.tree), c.a);
}

}  // namespace

namespace {

// The count limits how many statements are printed, and -1 prints the whole list, so the first one
// appears twice. The printers write to the map file, so the function has to send them to standard
// error and put the old file back, which the last check confirms.
TEST(MapDebug, PrintsTheFirstStatementsToStandardError) {
  stmt_target a{}, b{};
  a.header.kind = b.header.kind = lang_target_kind;
  a.target = "first";
  b.target = "second";
  a.header.next = &b.header;
  FILE *saved = lk_config.map_file;
  testing::internal::CaptureStderr();
  lang_debug_print_statements(&a.header, 1);
  lang_debug_print_statements(&a.header, -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "TARGET(first)\nTARGET(first)\nTARGET(second)\n");
  EXPECT_EQ(lk_config.map_file, saved);
}

TEST(MapDeathTest, AnUnknownStatementKindIsAnInternalError) {
  // 42 is no known kind. The pattern expects the number first and the internal error on a later
  // line, and the exit happens in the child process.
  lang_stmt_header odd{nullptr, static_cast<lang_stmt_kind>(42)};
  EXPECT_EXIT(lang_debug_print_statements(&odd, -1), ::testing::ExitedWithCode(1),
              "Fail with 42\n.*internal error lkmap");
}

}  // namespace
