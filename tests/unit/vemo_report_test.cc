// The vemo reports on synthetic sections and regions: the share text, the
// description tables and their cursor, one section line of a region table
// (where a section is counted, how its name is cut), the bytes in a region,
// and the --crypto list.
#include "lk/vemo_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "lk/eelf32vemo.h"
#include "lk/vemo_alloc.h"
#include "lk/vemo_attributes.h"
#include "tov/section.h"
#include "tests/unit/vemo_output_fixture.h"

namespace {

// What a function printed into a memory stream.
template <typename Fn>
std::string printed(Fn fn) {
  // The stream sets buffer and size when it is flushed or closed, so they are read after fclose.
  // The buffer belongs to the caller and is freed once the string has its copy.
  char *buffer = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  fn(stream);
  std::fclose(stream);
  std::string out(buffer, size);
  std::free(buffer);
  return out;
}

// Zero bytes print as "<1%", while a tiny amount that is not zero prints as a rounded number: 2 of
// 524288 gives 0.0%. For 0x123 of 0x1000 it is 291 / 4096, or 7.1%. A share above 100% is printed
// as it is, without a cap.
TEST(VemoReport, ShareText) {
  struct row {
    uint64_t used, total;
    const char *text;
  } rows[] = {
      {0, 0x80000, "<1% of 0x80000"},
      {2, 0x80000, "0.0% of 0x80000"},
      {0x40000, 0x80000, "50.0% of 0x80000"},
      {0x123, 0x1000, "7.1% of 0x1000"},
      {0x2000, 0x1000, "200.0% of 0x1000"},
  };
  for (const row &r : rows)
    EXPECT_EQ(printed([&](FILE *f) { vemo_print_share(r.used, r.total, f); }), r.text);
}

TEST(VemoReport, DescriptionTables) {
  // The lengths are checked first because the cursors below are given them as plain numbers. A row
  // added to a table needs both places changed.
  EXPECT_EQ(std::size(vemo_section_description_table), 81u);
  EXPECT_EQ(std::size(vemo_data_section_description_table), 12u);
  vemo_description_cursor program, data;
  vemo_reset_description_cursor(&program, vemo_section_description_table, 81);
  vemo_reset_description_cursor(&data, vemo_data_section_description_table, 12);
  // The rows run in order and share two cursors, so each lookup starts where the last one on that
  // cursor left off. A name with no row gives an empty string, not null. ".text%3" finds nothing
  // because the lookup takes names as they are; the counter has to be cut off before the call. The
  // same name can mean different things in the two tables, as ".data" shows.
  struct row {
    vemo_description_cursor *cursor;
    const char *name, *description;
  } rows[] = {
      {&program, ".vector_17", "Interrupt Vector 17"},
      // A search goes round from the last hit, so earlier rows are found.
      {&program, ".text", "App's exec code"},
      {&program, ".vector_63", "Interrupt Vector 63"},
      {&program, ".vector_0", "Interrupt Vector 0"},
      {&program, ".bss", ""},
      {&program, ".data", "Data-init template"},
      {&program, ".text%3", ""},
      {&data, ".data", "Initialized data"},
      {&data, ".stack", "Min reserved for stack"},
      {&data, ".bss", "Uninitialized data"},
      {&data, ".text", ""},
      {&data, ".dbg_data", "Memory reserved for debugger exec"},
  };
  for (const row &r : rows)
    EXPECT_STREQ(vemo_lookup_section_description(r.name, r.cursor), r.description) << r.name;
}

// One section line of a region table.
TEST(VemoReport, SectionLines) {
  const uint32_t code = SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_HAS_CONTENTS;
  const uint32_t data = SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_HAS_CONTENTS;
  // A section is listed at its run address when that lies in the region, otherwise at its load
  // address if it has contents to load. It must fit whole: 0x9D07FFF0 + 0x20 is 0x9D080010, past
  // the end at 0x9D080000, while 0x9D07FFE0 + 0x20 ends right there and counts. At the top of
  // memory 0xFFFFFF00 + 0x100 wraps to 0 in 32 bits, and the section must still count. A coherent
  // section at 0xA0001000 is looked for at 0x80001000.
  struct row {
    const char *what, *name;
    uint32_t flags, marks, vma, lma, size, origin, length;
    const char *line;  // null: no line, 0 returned
  } rows[] = {
      {"code at its run address", ".text", code, 0, 0x9D000000, 0x9D000000, 0x20, 0x9D000000,
       0x80000, ".text                   0x9d000000           0x20          32  App's exec code \n"},
      {"allocator piece", ".text%3", code, 0, 0x9D000100, 0x9D000100, 2, 0x9D000000, 0x80000,
       ".text                   0x9d000100            0x2           2  App's exec code \n"},
      {"long name cut to 23", ".a_section_name_of_thirty", code, 0, 0x9D000000, 0x9D000000, 4,
       0x9D000000, 0x80000,
       ".a_section_name_of_thir 0x9d000000            0x4           4   \n"},
      {"load image of data", ".data", data, 0, 0xA0000000, 0x9D001000, 0x10, 0x9D000000,
       0x80000, ".data                   0x9d001000           0x10          16  Data-init template \n"},
      {"bss has no load image", ".bss", SEC_ALLOC, 0, 0xA0000000, 0x9D001000, 0x10, 0x9D000000,
       0x80000, nullptr},
      {"run address wins", ".data", data, 0, 0x9D002000, 0x9D001000, 0x10, 0x9D000000, 0x80000,
       ".data                   0x9d002000           0x10          16  Data-init template \n"},
      {"coherent at its kseg0 address", ".data", data, VEMO_MARK_COHERENT, 0xA0001000,
       0xA0001000, 8, 0x80000000, 0x8000,
       ".data                   0x80001000            0x8           8  Data-init template \n"},
      {"past the region's end", ".text", code, 0, 0x9D07FFF0, 0x9D07FFF0, 0x20, 0x9D000000,
       0x80000, nullptr},
      {"ends at the region's end", ".text", code, 0, 0x9D07FFE0, 0x9D07FFE0, 0x20, 0x9D000000,
       0x80000,
       ".text                   0x9d07ffe0           0x20          32  App's exec code \n"},
      {"region at the top of memory", ".top", code, 0, 0xFFFFFF00, 0xFFFFFF00, 0x100,
       0xFFFFF000, 0x1000, ".top                    0xffffff00          0x100         256   \n"},
      {"empty", ".text", code, 0, 0x9D000000, 0x9D000000, 0, 0x9D000000, 0x80000, nullptr},
      {"not allocated", ".comment", SEC_HAS_CONTENTS, 0, 0x9D000000, 0x9D000000, 4, 0x9D000000,
       0x80000, nullptr},
      {"fill at given addresses", ".fill$1%4", code, VEMO_MARK_ADDRESS, 0x9D000000, 0x9D000000,
       0x10, 0x9D000000, 0x80000,
       "FILLED                  0x9d000000           0x10          16   \n"},
      {"fill of unused memory", "unused.fill$0", code, 0, 0x9D000000, 0x9D000000, 0x10,
       0x9D000000, 0x80000, "UNUSED                  0x9d000000           0x10          16   \n"},
  };
  for (const row &r : rows) {
    // A fresh section and a list of one node for each row, so that nothing carries over. This list
    // has no empty head in front.
    tov_section s{};
    s.name = r.name;
    s.flags = r.flags;
    s.state = r.marks;
    s.vma = r.vma;
    s.lma = r.lma;
    s.size = r.size;
    vemo_section_node node{};
    node.section = &s;
    // The attributes are worked out from the section, so this has to come after its flags and
    // marks are filled in.
    node.attributes = vemo_attributes_from_flags(&s);
    vemo_description_cursor cursor;
    // The cursor starts anew too, which keeps a row's description independent of the rows above
    // it.
    vemo_reset_description_cursor(&cursor, vemo_section_description_table, 81);
    uint32_t counted = 0;
    std::string line = printed([&](FILE *f) {
      counted = tov_vemo_report_sections(&node, r.origin, r.length, &cursor, f);
    });
    // A null line stands for two results at once: nothing printed and a count of 0.
    EXPECT_EQ(line, r.line ? r.line : "") << r.what;
    EXPECT_EQ(counted, r.line ? r.size : 0) << r.what;
    // The size function works without printing and has to follow the same rules as the line
    // printer. Checking both against one row catches a change made to one of them alone.
    EXPECT_EQ(vemo_section_size_in_region(&s, r.origin, r.length), r.line ? r.size : 0)
        << r.what;
  }
}

TEST(VemoReport, SectionListOfTheTemplateAndNorvSections) {
  tov_section sections[5] = {};
  // ".dinit%1" and "code_NORV%2" should be listed. ".dinitx" guards against a match on the
  // beginning of the name, and the last two are ordinary sections.
  const char *names[5] = {".dinit%1", ".dinitx", ".text", "code_NORV%2", ".data"};
  for (int i = 0; i < 5; ++i) {
    sections[i].name = names[i];
    // Address and size both depend on the index, so a wrong row shows up in the text: index 3
    // gives 0x9D000300 and 0x33.
    sections[i].vma = 0x9D000000 + 0x100 * i;
    sections[i].size = 0x30 + i;
  }
  vemo_section_node nodes[6] = {};
  // Node 0 is the head without a section, so node i holds section i - 1. The fifth section sits in
  // node 5, whose next is null.
  for (int i = 0; i < 6; ++i) {
    nodes[i].next = i < 5 ? &nodes[i + 1] : nullptr;
    nodes[i].section = i ? &sections[i - 1] : nullptr;  // head first
  }
  // The global list is put back after the call, because the nodes live on this test's stack.
  vemo_section_node *saved = vemo_section_list;
  vemo_section_list = nodes;
  char pattern[] = "/tmp/vemo_report_test.XXXXXX";
  int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  // mkstemp is used for a unique name; the writer opens the file by that name itself, so the
  // descriptor is not needed.
  close(fd);
  // The writer gets a heap copy of the name. The pattern array keeps the name for reading the file
  // back and for unlink, since the global is null after the call.
  vemo_crypto_file = strdup(pattern);
  vemo_write_section_list();
  vemo_section_list = saved;
  EXPECT_EQ(vemo_crypto_file, nullptr);
  std::ifstream in(pattern);
  std::stringstream text;
  text << in.rdbuf();
  // One line for each section found, with tabs between name, address and size, and with the names
  // already cut at the percent sign.
  EXPECT_EQ(text.str(), ".dinit\t0x9d000000\t0x30\ncode_NORV\t0x9d000300\t0x33\n");
  // The output sections keep the names without the counter.
  EXPECT_STREQ(sections[0].name, ".dinit");
  EXPECT_STREQ(sections[3].name, "code_NORV");
  EXPECT_STREQ(sections[1].name, ".dinitx");
  unlink(pattern);
}

TEST(VemoReport, UnwritableSummaryWarnsOnly) {
  testing::internal::CaptureStderr();
  // The directory does not exist, so opening the file fails whatever the user's rights are. The
  // call has to return after the warning.
  vemo_write_memory_summary("/nonexistent-dir/summary.xml");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: Could not open /nonexistent-dir/summary.xml.\n");
}

}  // namespace

// The whole report of an output laid out here: a program and a data
// region, a fill section, initialised data loaded in program memory, and a
// user-defined external memory with one section assigned to it.
class WholeReportTest : public VemoOutputTest {
 protected:
  void SetUp() override {
    // The base class goes first: it sets up the layout anew, and regions declared before that
    // would not belong to this link.
    VemoOutputTest::SetUp();
    declare_region("kseg0_program_mem", 0x9D000000, 0x80000);
    declare_region("kseg1_data_mem", 0xA0000000, 0x8000);
  }
  void TearDown() override {
    vemo_free_section_list(&vemo_section_list);
    vemo_user_memory_seen = 0;
    // These two globals point at nodes on the stack of the test body, which is gone by now. They
    // are cleared before the base class takes the link down.
    vemo_user_memory_sections = nullptr;
    vemo_region_assignments = nullptr;
    VemoOutputTest::TearDown();
  }
};

TEST_F(WholeReportTest, RegionsReservationAndExternalMemory) {
  const uint32_t code = SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_HAS_CONTENTS;
  const uint32_t data = SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_HAS_CONTENTS;
  // The program region is filled without a gap. The code takes 0x100 bytes, the load image of
  // .data follows at 0x9D000100 with 0x20, and the fill runs from 0x9D000120 for 0x7FEE0 bytes, up
  // to the region's end at 0x9D080000.
  output_section(".text", 0x9D000000, 0x9D000000, 0x100, code);
  // Run and load address lie in different regions, so this section appears in both tables: as the
  // template in program memory and as initialised data in data memory. The "%2" is missing from
  // both lines of the report.
  output_section(".data%2", 0xA0000000, 0x9D000100, 0x20, data);
  // If the fill were counted, program memory would read as completely full; the report has to
  // leave it out of both the lines and the totals.
  output_section("unused.fill$0", 0x9D000120, 0x9D000120, 0x7FEE0, code);
  // It adds 0x40 to the 0x20 of .data, which makes 0x60 or 96 bytes; 96 / 32768 is 0.29% and
  // prints as 0.3%.
  output_section(".bss", 0xA0000020, 0xA0000020, 0x40, SEC_ALLOC);
  // This address lies in neither declared region, so the section shows up in the external table
  // alone: 0x80 of 0x1000 is 3.125%, printed as 3.1%.
  output_section(".ext_table%1", 0x40000010, 0x40000010, 0x80, data, VEMO_MARK_MEMORY);
  // The marker of the external memory "ext": origin as its run address,
  // length as its load address.
  tov_section marker{};
  // What follows "__memory_" has to equal the region name in the assignment below; that is how the
  // report joins the marker with its sections.
  marker.name = "__memory_ext";
  marker.vma = 0x40000000;
  marker.lma = 0x1000;
  vemo_section_node marker_node{nullptr, 0, nullptr, &marker, 0};
  vemo_section_node markers{&marker_node, 0, nullptr, nullptr, 0};
  char region_name[] = "ext", section_name[] = ".ext_table";
  // The fourth field holds a section's name here, while in the marker node it holds the section
  // itself. The name is given without a counter and still has to pair with the output section
  // ".ext_table%1".
  vemo_section_node assignment{nullptr, 0, region_name, section_name, 0};
  vemo_section_node assignments{&assignment, 0, nullptr, nullptr, 0};
  // Tells the report that there is user memory to list; the two lists set next supply the regions
  // and their sections.
  vemo_user_memory_seen = 1;
  vemo_user_memory_sections = &markers;
  vemo_region_assignments = &assignments;
  vemo_heap_base = 0xA0000068;
  vemo_heap_end = 0xA0000078;
  vemo_stack_limit = 0xA0000090;
  vemo_stack_top = 0xA0007FF8;

  std::string report = printed([](FILE *f) { vemo_report_memory_usage(f); });
  // The text is compared whole, so column widths, blank lines and the blanks at line ends are part
  // of the check. Program memory comes to 0x100 + 0x20 = 0x120 or 288 bytes, and 288 / 524288 is
  // 0.05%, which prints as 0.1%. The external table has no description column text, so its line
  // ends after the decimal size.
  EXPECT_EQ(report,
            "\n"
            "Halvorn VEMO Memory-Usage Report\n"
            "\n"
            "kseg0 Program-Memory Usage\n"
            "section                    address  length [bytes]      (dec)  Description\n"
            "-------                 ----------  -------------------------  -----------\n"
            ".text                   0x9d000000          0x100         256  App's exec code \n"
            ".data                   0x9d000100           0x20          32  Data-init template \n"
            "      Total kseg0_program_mem used  :       0x120         288  0.1% of 0x80000\n"
            "        --------------------------------------------------------------------------\n"
            "         Total Program Memory used  :       0x120         288  0.1% of 0x80000\n"
            "        --------------------------------------------------------------------------\n"
            "\n"
            "\n"
            "kseg1 Data-Memory Usage\n"
            "section                    address  length [bytes]      (dec)  Description\n"
            "-------                 ----------  -------------------------  -----------\n"
            ".data                   0xa0000000           0x20          32  Initialized data \n"
            ".bss                    0xa0000020           0x40          64  Uninitialized data \n"
            "         Total kseg1_data_mem used  :        0x60          96  0.3% of 0x8000\n"
            "        --------------------------------------------------------------------------\n"
            "            Total Data Memory used  :        0x60          96  0.3% of 0x8000\n"
            "        --------------------------------------------------------------------------\n"
            "\n"
            "\n"
            "Dynamic Data-Memory Reservation\n"
            "section                    address  length [bytes]      (dec)  Description\n"
            "-------                 ----------  -------------------------  -----------\n"
            "heap                    0xa0000068           0x10          16  Reserved for heap \n"
            "stack                   0xa0000090         0x7f68       32616  Reserved for stack \n"
            "\n"
            "        --------------------------------------------------------------------------\n"
            "\n"
            "External Memory ext  [Origin = 0x40000000, Length = 0x1000]\n"
            "\n"
            "section                    address  length [bytes]      (dec)  Description\n"
            "-------                 ----------  -------------------------  -----------\n"
            ".ext_table              0x40000010           0x80         128 \n"
            "\n"
            "        --------------------------------------------------------------------------\n"
            "         Total External Memory used :        0x80         128  3.1% of 0x1000\n"
            "        --------------------------------------------------------------------------\n");

  // The summary counts the same bytes: 0x120 of program memory (the fill
  // section is not counted), 0x60 of data memory.
  std::string path = dir + "/summary.xml";
  // The file goes into the test's own directory, which the base class removes.
  vemo_write_memory_summary(path.c_str());
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // Here the numbers are decimal, and free is length less used: 524288 - 288 = 524000 for program
  // memory and 32768 - 96 = 32672 for data memory. The external memory and the heap and stack
  // reservation have no entry.
  EXPECT_EQ(text.str(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?> \n"
            "<project>                                  \n"
            "  <executable name=\"a.out\">                 \n"
            "    <memory name=\"program\">                 \n"
            "      <units>bytes</units>                 \n"
            "      <length>524288</length>                 \n"
            "      <used>288</used>                     \n"
            "      <free>524000</free>                     \n"
            "    </memory>                              \n"
            "    <memory name=\"data\">              \n"
            "      <units>bytes</units>                 \n"
            "      <length>32768</length>                 \n"
            "      <used>96</used>                     \n"
            "      <free>32672</free>                     \n"
            "    </memory>                              \n"
            "  </executable>                            \n"
            "</project>                                 \n");
}
