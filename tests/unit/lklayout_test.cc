// The pieces of the layout process that whole links of the simple formats
// cannot reach: common symbols and their map lines (no simple format has
// commons), section-boundary symbols of the allocator's "name%n" pieces,
// the overlap check around the end of the address space, and the set-up.
#include "lk/lklayout.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "lk/config.h"
#include "lk/emul.h"
#include "lk/lkmain.h"
#include "lk/tmpoutput.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/tov.h"

namespace {

// Each test runs against a fresh output and one fake input, both made in a temporary directory.
// SetUp opens the output and creates the "COMMON" section, the helpers put symbols and output
// sections into the global link state, and TearDown closes everything without writing. Tests that
// loop over cases call TearDown and SetUp themselves, so both must work more than once in one
// process.
class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lk_set_config_defaults();
    // The chosen emulation outlives a test, so it is picked only when none is set yet.
    if (!lk_current_emulation) lkemul_choose("elf32vemo");
    lang_setup();
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/lklayout_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    output_name = dir + "/out.srec";
    lang_output_target = "srec";
    lang_open_output(output_name.c_str());
    ASSERT_NE(lang_output_tov, nullptr);
    input_name = dir + "/main.o";
    input = tov_open_write(input_name.c_str(), "srec");
    ASSERT_NE(input, nullptr);
    // make_common points its symbols at this section. It belongs to the input, whose name the map
    // prints as the file of a common.
    common = tov_new_section(input, "COMMON");
    ASSERT_NE(common, nullptr);
  }
  void TearDown() override {
    // Only tests that look at the map open one, so the pointer may be null here.
    if (lk_config.map_file) std::fclose(lk_config.map_file);
    lk_config.map_file = nullptr;
    tov_close_no_write(input);
    tov_close_no_write(lang_output_tov);
    lang_output_tov = nullptr;
    lk_link_info.hash = nullptr;
    lk_output_discard();
    std::string command = "rm -rf " + dir;
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  // Finds the symbol or makes it, so the same call serves to set a symbol up and to check it
  // later. It needs the hash table that TearDown drops, so it works only between SetUp and
  // TearDown.
  tov_link_hash_entry *entry(const char *name) {
    return tov_link_hash_lookup(lk_link_info.hash, name, true, true, false);
  }
  // The alignment is given as a power of two: power 4 means 16 bytes, power 0 no alignment.
  tov_link_hash_entry *make_common(const char *name, uint32_t size, uint32_t power) {
    tov_link_hash_entry *h = entry(name);
    h->type = tov_link_hash_common;
    ++lk_link_info.hash->commons_made;  // as the symbol adder counts it
    auto *info = static_cast<tov_link_common_info *>(std::calloc(1, sizeof(tov_link_common_info)));
    info->alignment_power = power;
    info->section = common;
    h->common_info = info;
    h->common_size = size;
    return h;
  }
  tov_link_hash_entry *make_undefined(const char *name) {
    tov_link_hash_entry *h = entry(name);
    h->type = tov_link_hash_undefined;
    return h;
  }
  // The load address equals the run address, and the flags mark the section as loaded with
  // contents, which the address checks look for. Sections join the output in the order of the
  // calls.
  tov_section *output_section(const char *name, uint32_t vma, uint32_t size) {
    tov_section *s = tov_new_section(lang_output_tov, name);
    s->flags = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS;
    s->vma = s->lma = vma;
    s->size = size;
    return s;
  }
  // Returns the whole map from its start. A stream that was just written must be flushed or
  // repositioned before it is read, hence the two calls first. The buffer is not null-terminated,
  // so exactly n bytes are appended.
  std::string map_text() {
    std::fflush(lk_config.map_file);
    std::rewind(lk_config.map_file);
    std::string text;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, lk_config.map_file)) > 0) text.append(buffer, n);
    return text;
  }

  std::string dir, output_name, input_name;
  tov *input = nullptr;
  tov_section *common = nullptr;
};

// The statement list must begin with the startup marker, which has no file name yet, followed
// directly by the absolute statement. The marker also heads the chain of input files.
TEST_F(LayoutTest, SetupPutsTheStartupMarkerBeforeTheAbsoluteStatement) {
  ASSERT_NE(lang_startup_input, nullptr);
  EXPECT_EQ(lang_stmt_root.head, &lang_startup_input->header);
  EXPECT_EQ(lang_input_chain, lang_startup_input);
  EXPECT_EQ(lang_startup_input->filename, nullptr);
  EXPECT_EQ(lang_startup_input->header.next, &lang_abs_output_stmt->header);
  EXPECT_EQ(lang_common_output_stmt, nullptr);
}

// The size starts in column 20 and the file 18 columns later. "buffer" is padded with 14 blanks,
// while the 19-character name ends its line and the size follows after 20 blanks.
TEST_F(LayoutTest, CommonsAreDefinedWithTheirMapLines) {
  lk_config.map_file = std::tmpfile();
  make_common("buffer", 0x100, 2);
  make_common("a_name_of_nineteen_", 4, 0);
  lk_config.sort_common = 0;
  lang_define_commons();
  EXPECT_EQ(entry("buffer")->type, tov_link_hash_defined);
  EXPECT_EQ(entry("a_name_of_nineteen_")->type, tov_link_hash_defined);
  std::string text = map_text();
  std::string file = input_name;
  EXPECT_EQ(text.rfind("\nAllocating common symbols\nCommon symbol       size              file\n\n", 0),
            0u) << text;
  // A name longer than 18 characters gets a line of its own.
  EXPECT_NE(text.find("buffer              0x100             " + file + "\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("a_name_of_nineteen_\n                    0x4               " + file + "\n"),
            std::string::npos)
      << text;
  // One heading per run.
  EXPECT_EQ(text.find("Allocating", 10), std::string::npos);
}

TEST_F(LayoutTest, CommonsSortedByAlignment) {
  struct Case {
    int sort_common;
    const char *order;
  } cases[] = {
      {2, "p4 p2 p0 "},  // descending: alignment powers 4, 3, 2, 1, then the rest
      {1, "p0 p2 p4 "},  // ascending
  };
  for (const Case &c : cases) {
    // Defining the commons changes their type for good, so each case needs fresh symbols. TearDown
    // comes first because the fixture has already run SetUp once, and its own final TearDown then
    // matches the last SetUp here.
    TearDown();
    SetUp();
    lk_config.map_file = std::tmpfile();
    // The symbols are made in an order that matches neither expected result, so a run without
    // sorting would fail both cases.
    make_common("p2", 4, 2);
    make_common("p0", 1, 0);
    make_common("p4", 16, 4);
    lk_config.sort_common = c.sort_common;
    lang_define_commons();
    std::string text = map_text(), order;
    // Only symbol lines start with a small p, so each hit is one common. The two characters after
    // the newline are its name, which gives the order in which the commons were placed.
    for (size_t at = text.find("\np"); at != std::string::npos; at = text.find("\np", at + 1))
      order += text.substr(at + 1, 2) + " ";
    EXPECT_EQ(order, c.order) << c.sort_common;
  }
}

TEST_F(LayoutTest, CommonsAreLeftToARelocatableLinkUnlessForced) {
  make_common("c", 4, 2);
  // The first call must leave the symbol common, so that the second call, with the force flag set,
  // still has something to define.
  lk_link_info.relocatable = 1;
  lang_define_commons();
  EXPECT_EQ(entry("c")->type, tov_link_hash_common);
  lk_cmdline_state.force_common_definition = 1;
  lang_define_commons();
  EXPECT_EQ(entry("c")->type, tov_link_hash_defined);
  // Both flags are global and the fixture does not set them itself, so they are put back here for
  // later tests.
  lk_link_info.relocatable = 0;
  lk_cmdline_state.force_common_definition = 0;
}

TEST_F(LayoutTest, BoundarySymbolsOfSplitSectionsTakeTheFirstPiece) {
  // The first piece ends at 0x1000 + 0x20 = 0x1020. If the second piece were counted, the size
  // would be 0x30 and the end 0x3010.
  tov_section *first = output_section(".data", 0x1000, 0x20);
  output_section(".data%1", 0x3000, 0x10);
  tov_section *text = output_section(".text", 0x100, 8);
  tov_link_hash_entry *size = make_undefined(".sizeof..data");
  tov_link_hash_entry *start = make_undefined(".startof..data");
  tov_link_hash_entry *end = make_undefined(".endof..data");
  // This symbol is already defined as 77, although .text has size 8, so an overwritten value would
  // show.
  tov_link_hash_entry *text_size = entry(".sizeof..text");
  text_size->type = tov_link_hash_defined;
  text_size->def_section = &tov_abs_section;
  text_size->def_value = 77;
  lang_define_section_boundary_symbols();
  EXPECT_EQ(size->type, tov_link_hash_defined);
  EXPECT_EQ(size->def_section, &tov_abs_section);
  EXPECT_EQ(size->def_value, 0x20u);
  EXPECT_EQ(start->def_section, first);
  EXPECT_EQ(start->def_value, 0u);
  EXPECT_EQ(end->def_section, &tov_abs_section);
  EXPECT_EQ(end->def_value, 0x1020u);
  // A symbol defined otherwise keeps its value; names nobody refers to
  // are not made.
  EXPECT_EQ(text_size->def_value, 77u);
  EXPECT_EQ(tov_link_hash_lookup(lk_link_info.hash, ".endof..text", false, false, false), nullptr);
  (void)text;
}

// An end address is start + size - 1 in 32 bits. In the second case .a ends at 0x100f, past the
// start of .b at 0x100c. In the third, 0xfffffff0 + 0x20 - 1 wraps to 0x0000000f, so comparing
// only start and end would miss the overlap.
TEST_F(LayoutTest, OverlapCheck) {
  struct Case {
    const char *what;
    uint32_t a_vma, a_size, b_vma, b_size;
    const char *expected;
  } cases[] = {
      {"apart", 0x1000, 0x10, 0x1010, 4, ""},
      {"overlapping", 0x1000, 0x10, 0x100c, 4,
       "section .b loaded at [0000100c,0000100f] overlaps section .a loaded at "
       "[00001000,0000100f]\n"},
      // A section that wraps round the end of the address space: its end
      // lies below its start, and the section after it still overlaps.
      {"wrapping", 0xfffffff0, 0x20, 0xfffffffc, 2,
       "section .b loaded at [fffffffc,fffffffd] overlaps section .a loaded at "
       "[fffffff0,0000000f]\n"},
  };
  for (const Case &c : cases) {
    TearDown();
    SetUp();
    output_section(".a", c.a_vma, c.a_size);
    output_section(".b", c.b_vma, c.b_size);
    testing::internal::CaptureStderr();
    lang_check_section_addresses();
    std::string err = testing::internal::GetCapturedStderr();
    // An empty expected text means that the check must print nothing. Otherwise the message is
    // preceded by the program name, which is added here.
    EXPECT_EQ(err, c.expected[0] ? std::string(lk_program_name) + ": " + c.expected : "")
        << c.what;
  }
}

TEST_F(LayoutTest, RegionOverflowIsReportedOnlyWithTwoLoadedSections) {
  // The region ends at 0x1000 + 0x10 = 0x1010 and its current address is 0x1018, which gives the 8
  // bytes of the message. These fields are set by hand, without any layout run.
  lang_region *rom = lang_find_or_make_region("rom", 1);
  rom->origin = 0x1000;
  rom->length = 0x10;
  rom->current = 0x1018;
  rom->had_full_message = 1;
  output_section(".a", 0x1000, 0x10);
  testing::internal::CaptureStderr();
  lang_check_section_addresses();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // This section starts right after .a, which ends at 0x100f, so no overlap message is mixed into
  // the expected text.
  output_section(".b", 0x1010, 0x8);
  testing::internal::CaptureStderr();
  lang_check_section_addresses();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string(lk_program_name) + ": region `rom' overflowed by 8 bytes\n");
}

}  // namespace
