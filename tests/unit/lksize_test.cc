// Section sizing on statement trees read from scripts: output and input
// alignment with padding, the load-address rules (AT, AT> region, following
// the previous section of a region, overlays), fill patterns of padding,
// region fit and overflow with their messages, sections placed by an
// address outside their region, the reset between passes, stripping of
// empty output sections, data statements, the data-segment page saving and
// the bounded relaxation driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lk/config.h"
#include "lk/emul.h"
#include "lk/lkexp.h"
#include "lk/lkgram.h"
#include "lk/lklang.h"
#include "lk/lklex.h"
#include "lk/lkmain.h"
#include "lk/lksize.h"
#include "simple_formats_util.h"
#include "tov/linker.h"
#include "tov/section.h"
#include "tov/targets.h"

namespace {

class SizeTest : public testing::Test {
 protected:
  tov *output = nullptr;
  tov *inputs = nullptr;  // holds the input sections of a test

  void SetUp() override {
    lk_program_name = "lk";
    lk_set_config_defaults();
    lex_reset();
    lang_reset_recorded();
    lk_expr_use_local_symbols();
    lkemul_choose("elf32vemo");
    lang_sizing_reset();
  }
  void TearDown() override {
    lang_output_tov = nullptr;
    lk_link_info.output = nullptr;
    if (output) tov_close_no_write(output);
    if (inputs) tov_close_no_write(inputs);
  }

  // Reads the script and makes the output sections of its statements
  // (allocated and loaded unless the statement is NOLOAD or NOALLOC).
  void script(const char *text, const char *target = "srec") {
    lex_push_text(text, "t", 1);
    lk_parser_input = LK_PARSE_SCRIPT_INPUT;
    ASSERT_EQ(lk_script_parse(), 0);
    output = simple_test::new_output(target);
    lang_output_tov = output;
    lk_link_info.output = output;
    inputs = simple_test::new_output("srec", "in.o");
    for (stmt_output_section *os = lang_output_stmts; os; os = os->next) {
      if (os == lang_abs_output_stmt) continue;
      uint32_t flags = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS;
      if (os->sectype == lang_noload_section) flags = SEC_NEVER_LOAD;
      if (os->sectype == lang_noalloc_section) flags = SEC_HAS_CONTENTS;
      lang_make_output_section(os, flags);
    }
  }
  static stmt_output_section *os(const char *name) {
    stmt_output_section *s = lang_get_output_section_stmt(name, 0, 0);
    EXPECT_NE(s, nullptr) << name;
    return s;
  }
  static tov_section *out(const char *name) { return os(name)->os_section; }
  // Appends an input section of the size and alignment power to the
  // statement (at the end of its children).
  tov_section *input(const char *os_name, uint32_t size, uint32_t power = 0,
                     uint32_t flags = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS) {
    stmt_output_section *o = os(os_name);
    static int counter;
    std::string name = ".in" + std::to_string(++counter);
    tov_section *s = tov_new_section_with_flags(inputs, lang_pool_strdup(name.c_str()), flags);
    s->size = size;
    s->alignment_power = power;
    s->output_section = o->os_section;
    if (power > o->os_section->alignment_power) o->os_section->alignment_power = power;
    auto *st = static_cast<stmt_input_section *>(lang_pool_alloc(sizeof(stmt_input_section)));
    st->header.kind = lang_input_section_kind;
    st->header.next = nullptr;
    st->section = s;
    *o->children.tail = &st->header;
    o->children.tail = &st->header.next;
    return s;
  }
  static std::vector<stmt_padding *> paddings(const char *os_name) {
    std::vector<stmt_padding *> v;
    for (lang_stmt_header *s = os(os_name)->children.head; s; s = s->next)
      if (s->kind == lang_padding_kind) v.push_back(reinterpret_cast<stmt_padding *>(s));
    return v;
  }
  // The input sections' target relaxes with `fn`; relaxation is on.
  void relax_with(bool (*fn)(tov *, tov_section *, tov_link_info *, bool *)) {
    static tov_target relaxing;
    relaxing = *inputs->target;
    relaxing.relax_section = fn;
    inputs->target = &relaxing;
    lk_cmdline_state.relax = 0;
  }
  // One checked sizing pass from reset regions, its messages.
  static std::string size_pass(int check_regions = 1) {
    testing::internal::CaptureStderr();
    lang_reset_regions_and_sizes();
    lang_size_all_sections(nullptr, check_regions);
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(SizeTest, OutputSectionsFollowEachOtherInTheirRegion) {
  script("MEMORY { rom (rx) : ORIGIN = 0x1000, LENGTH = 0x1000 }"
         "SECTIONS { .a : { } > rom .b : { } > rom }");
  input(".a", 0x10);
  input(".a", 0x8);
  input(".b", 0x4);
  EXPECT_EQ(size_pass(), "");
  EXPECT_EQ(out(".a")->vma, 0x1000u);
  EXPECT_EQ(out(".a")->size, 0x18u);
  EXPECT_EQ(out(".b")->vma, 0x1018u);
  EXPECT_EQ(out(".b")->lma, 0x1018u);
  EXPECT_EQ(lang_find_region("rom")->current, 0x101cu);
  EXPECT_TRUE(os(".a")->status & LANG_OUTPUT_PROCESSED_VMA);
  EXPECT_TRUE(os(".a")->status & LANG_OUTPUT_PROCESSED_LMA);
}

TEST_F(SizeTest, OutputAlignmentMovesTheStartAndWarnsWhenAsked) {
  struct {
    const char *script;
    int warn_align;
    const char *message;
  } cases[] = {
      {"MEMORY { m : ORIGIN = 0x101, LENGTH = 0x100 } SECTIONS { .t : { } > m }", 0, ""},
      {"MEMORY { m : ORIGIN = 0x101, LENGTH = 0x100 } SECTIONS { .t : { } > m }", 1,
       "lk: warning: changing start of section .t by 3 bytes\n"},
      {"MEMORY { m : ORIGIN = 0, LENGTH = 0x1000 } SECTIONS { .t 0x101 : ALIGN(4) { } > m }", 0,
       "lk: warning: changing start of section .t by 3 bytes\n"},
  };
  for (auto &c : cases) {
    SetUp();
    script(c.script);
    lk_config.warn_section_align = c.warn_align;
    input(".t", 4, 2);
    EXPECT_EQ(size_pass(), c.message) << c.script;
    EXPECT_EQ(out(".t")->vma, 0x104u) << c.script;
    EXPECT_EQ(size_pass(), "") << c.script;
    TearDown();
    output = inputs = nullptr;
  }
}

TEST_F(SizeTest, InputAlignmentGapBecomesPaddingThatLaterPassesResize) {
  script("MEMORY { m : ORIGIN = 0x100, LENGTH = 0x100 } SECTIONS { .t : { } > m }");
  tov_section *first = input(".t", 4);
  tov_section *second = input(".t", 8, 3);
  EXPECT_EQ(size_pass(), "");
  ASSERT_EQ(paddings(".t").size(), 1u);
  stmt_padding *pad = paddings(".t")[0];
  EXPECT_EQ(pad->size, 4u);
  EXPECT_EQ(pad->output_offset, 4u);
  EXPECT_EQ(pad->fill, &lang_default_fill);
  EXPECT_EQ(second->output_offset, 8u);
  EXPECT_EQ(out(".t")->size, 0x10u);

  // No gap any more: the same padding statement, now empty.
  first->size = 8;
  EXPECT_EQ(size_pass(), "");
  ASSERT_EQ(paddings(".t").size(), 1u);
  EXPECT_EQ(paddings(".t")[0], pad);
  EXPECT_EQ(pad->size, 0u);
  EXPECT_EQ(second->output_offset, 8u);
  EXPECT_EQ(out(".t")->size, 0x10u);

  // A gap again: still the one statement.
  first->size = 2;
  EXPECT_EQ(size_pass(), "");
  ASSERT_EQ(paddings(".t").size(), 1u);
  EXPECT_EQ(pad->size, 6u);
  EXPECT_EQ(pad->output_offset, 2u);
}

TEST_F(SizeTest, SubalignSetsEveryInputsAlignment) {
  // SUBALIGN replaces each input's own alignment, lower or higher; the
  // inputs that fit are placed in a run, the others after a padding.
  script("SECTIONS { .t 0x100 : SUBALIGN(8) { } }");
  tov_section *a = input(".t", 4, 0);
  tov_section *b = input(".t", 4, 4);
  tov_section *c = input(".t", 8, 2);
  tov_section *d = input(".t", 2, 5);
  EXPECT_EQ(size_pass(), "");
  EXPECT_EQ(a->output_offset, 0u);
  EXPECT_EQ(b->output_offset, 8u);
  EXPECT_EQ(c->output_offset, 0x10u);
  EXPECT_EQ(d->output_offset, 0x18u);
  for (tov_section *s : {a, b, c, d}) EXPECT_EQ(s->alignment_power, 3u) << s->name;
  EXPECT_EQ(out(".t")->size, 0x1au);
  EXPECT_EQ(paddings(".t").size(), 2u);
  // The next pass finds the same places.
  EXPECT_EQ(size_pass(), "");
  EXPECT_EQ(d->output_offset, 0x18u);
  EXPECT_EQ(out(".t")->size, 0x1au);
}

TEST_F(SizeTest, SymbolsOnlyAndExcludedInputsTakeNoSpace) {
  script("SECTIONS { .t 0x100 : { } }");
  tov_section *just = input(".t", 0x10, 3);
  tov_set_section_content_kind(just, sec_kind_just_syms);
  just->vma = 0x180;
  tov_section *gone = input(".t", 0x10, 3);
  gone->flags |= SEC_EXCLUDE;
  gone->vma = 0x90;
  tov_section *real = input(".t", 4);
  EXPECT_EQ(size_pass(), "");
  EXPECT_EQ(just->output_offset, 0x80u);
  EXPECT_EQ(gone->output_offset, uint32_t(-0x70));
  EXPECT_EQ(real->output_offset, 0u);
  EXPECT_EQ(out(".t")->size, 4u);
  EXPECT_TRUE(paddings(".t").empty());
}

TEST_F(SizeTest, FirstInputOfAnUnalignedSectionIsPadded) {
  // The address expression leaves the output section unaligned; the gap
  // before its first input goes at the head of its list.
  script("SECTIONS { .t 0x102 : { } }");
  tov_section *in = input(".t", 4, 2);
  EXPECT_EQ(size_pass(), "");
  ASSERT_EQ(paddings(".t").size(), 1u);
  EXPECT_EQ(os(".t")->children.head->kind, lang_padding_kind);
  EXPECT_EQ(paddings(".t")[0]->size, 2u);
  EXPECT_EQ(in->output_offset, 2u);
  EXPECT_EQ(size_pass(), "");
  EXPECT_EQ(paddings(".t").size(), 1u);
  EXPECT_EQ(in->output_offset, 2u);
}

TEST_F(SizeTest, PaddingTakesTheCurrentFill) {
  script("MEMORY { m : ORIGIN = 0x100, LENGTH = 0x100 }"
         "SECTIONS { .t : { FILL(0xabcd) } > m = 0x11 .u : { } > m = 0x22 }");
  input(".t", 1);
  input(".t", 4, 2);
  input(".u", 1);
  input(".u", 4, 2);
  EXPECT_EQ(size_pass(), "");
  ASSERT_EQ(paddings(".t").size(), 1u);
  lang_fill_pattern *f = paddings(".t")[0]->fill;
  ASSERT_EQ(f->size, 2u);
  EXPECT_EQ(f->data[0], 0xab);
  EXPECT_EQ(f->data[1], 0xcd);
  ASSERT_EQ(paddings(".u").size(), 1u);
  EXPECT_EQ(paddings(".u")[0]->fill, os(".u")->fill);
  EXPECT_EQ(paddings(".u")[0]->size, 3u);
}

TEST_F(SizeTest, AssignmentToDotInsertsPaddingAfterIt) {
  script("MEMORY { m : ORIGIN = 0x100, LENGTH = 0x100 }"
         "SECTIONS { .t : { . = . + 16; } > m .n (NOLOAD) : { . = . + 16; } > m }");
  EXPECT_EQ(size_pass(), "");
  lang_stmt_header *a = os(".t")->children.head;
  ASSERT_EQ(a->kind, lang_assignment_kind);
  ASSERT_NE(a->next, nullptr);
  ASSERT_EQ(a->next->kind, lang_padding_kind);
  EXPECT_EQ(reinterpret_cast<stmt_padding *>(a->next)->size, 16u);
  EXPECT_EQ(out(".t")->size, 16u);
  EXPECT_EQ(out(".n")->size, 16u);
  // NOLOAD in an output that is not ELF: the section stays unallocated.
  EXPECT_FALSE(out(".n")->flags & SEC_ALLOC);
  // The next pass sizes the same padding statement again; a statement
  // appended to the list later comes after the padding.
  tov_section *later = input(".t", 4);
  EXPECT_EQ(size_pass(), "");
  EXPECT_EQ(paddings(".t").size(), 1u);
  EXPECT_EQ(later->output_offset, 16u);
  EXPECT_EQ(out(".t")->size, 20u);
}

TEST_F(SizeTest, AlignedInputAfterAnAssignmentGapKeepsBothPaddings) {
  script("SECTIONS { .t 0x100 : { FILL(0x5a) . = . + 3; } }");
  tov_section *in = input(".t", 4, 2);
  for (int pass = 0; pass < 3; ++pass) {
    EXPECT_EQ(size_pass(), "");
    auto pads = paddings(".t");
    ASSERT_EQ(pads.size(), 2u) << pass;
    // The assignment's three octets, then one for the alignment: the fill
    // covers every octet before the input section.
    EXPECT_EQ(pads[0]->output_offset, 0u);
    EXPECT_EQ(pads[0]->size, 3u);
    EXPECT_EQ(pads[1]->output_offset, 3u);
    EXPECT_EQ(pads[1]->size, 1u);
    EXPECT_EQ(in->output_offset, 4u);
    EXPECT_EQ(out(".t")->size, 8u);
  }
}

TEST_F(SizeTest, NoloadGapInElfOutputMakesTheSectionAllocated) {
  script("SECTIONS { .n 0x100 (NOLOAD) : { . = . + 16; } }", "elf32-tradlittlemips");
  EXPECT_EQ(size_pass(), "");
  EXPECT_TRUE(out(".n")->flags & SEC_ALLOC);
}

TEST_F(SizeTest, SymbolAssignmentKeepsTheStatementAndDotAssignmentDoesNot) {
  script("SECTIONS { .s 0x100 : { sym = .; } .d 0x200 : { . = .; } }");
  EXPECT_EQ(size_pass(), "");
  EXPECT_TRUE(os(".s")->status & LANG_OUTPUT_UPDATE_DOT);
  EXPECT_FALSE(os(".d")->status & LANG_OUTPUT_UPDATE_DOT);
}

TEST_F(SizeTest, LoadAddressRules) {
  script("MEMORY { ram : ORIGIN = 0x1000, LENGTH = 0x1000\n"
         "         rom : ORIGIN = 0x8000, LENGTH = 0x1000 }"
         "SECTIONS {"
         "  .at : AT(0x9000) { } > ram"
         "  .follow : { } > ram"
         "  .lmar : ALIGN(8) { } > ram AT> rom"
         "  .lmar2 : { } > ram AT> rom"
         "}");
  input(".at", 0x10);
  input(".follow", 0x6);
  input(".lmar", 0x3, 3);
  input(".lmar2", 0x8);
  EXPECT_EQ(size_pass(), "");
  EXPECT_EQ(out(".at")->vma, 0x1000u);
  EXPECT_EQ(out(".at")->lma, 0x9000u);
  // Follows .at in load memory.
  EXPECT_EQ(out(".follow")->vma, 0x1010u);
  EXPECT_EQ(out(".follow")->lma, 0x9010u);
  // The load region's current address, aligned.
  EXPECT_EQ(out(".lmar")->vma, 0x1018u);
  EXPECT_EQ(out(".lmar")->lma, 0x8000u);
  EXPECT_EQ(out(".lmar2")->lma, 0x8003u);
  EXPECT_EQ(lang_find_region("rom")->current, 0x800bu);
  EXPECT_EQ(lang_find_region("ram")->current, 0x1023u);
}

TEST_F(SizeTest, SectionPlacedBelowThePreviousKeepsItsAddressAsLoadAddress) {
  script("MEMORY { ram : ORIGIN = 0x1000, LENGTH = 0x2000 }"
         "SECTIONS { .hi 0x2000 : AT(0x5000) { } > ram .lo 0x1000 : { } > ram }");
  input(".hi", 0x10);
  input(".lo", 0x10);
  EXPECT_EQ(size_pass(), "lk: warning: dot moved backwards before `.lo'\n");
  EXPECT_EQ(out(".lo")->lma, 0x1000u);
  // Told once, not again by every pass.
  EXPECT_EQ(size_pass(), "");
  EXPECT_EQ(out(".lo")->lma, 0x1000u);
}

TEST_F(SizeTest, OverlaySectionsShareTheAddressAndFollowInLoadMemory) {
  script("MEMORY { ram : ORIGIN = 0x1000, LENGTH = 0x1000 }"
         "SECTIONS { OVERLAY 0x1000 : AT(0x4000) { .o1 { } .o2 { } .o3 { } } > ram }");
  input(".o1", 0x10);
  input(".o2", 0x30);
  input(".o3", 0x20);
  EXPECT_EQ(size_pass(), "");
  EXPECT_EQ(out(".o1")->vma, 0x1000u);
  EXPECT_EQ(out(".o2")->vma, 0x1000u);
  EXPECT_EQ(out(".o3")->vma, 0x1000u);
  EXPECT_EQ(out(".o1")->lma, 0x4000u);
  EXPECT_EQ(out(".o2")->lma, 0x4010u);
  EXPECT_EQ(out(".o3")->lma, 0x4040u);
  // Dot after the overlay: its address plus the largest size.
  EXPECT_EQ(lang_find_region("ram")->current, 0x1030u);
}

TEST_F(SizeTest, RegionFitAtTheEndAndOverflowReportedOncePerRegion) {
  script("MEMORY { rom : ORIGIN = 0x1000, LENGTH = 0x20 }"
         "SECTIONS { .a : { } > rom .b : { } > rom .c : { } > rom }");
  input(".a", 0x20);
  EXPECT_EQ(size_pass(), "");
  EXPECT_FALSE(lang_find_region("rom")->had_full_message);

  input(".b", 0x1);
  input(".c", 0x4);
  EXPECT_EQ(size_pass(), "lk: out section `.b' will not fit in region `rom'\n");
  EXPECT_TRUE(lang_find_region("rom")->had_full_message);
  // The mark survives the reset; later passes say nothing more.
  EXPECT_EQ(size_pass(), "");
  EXPECT_TRUE(lang_find_region("rom")->had_full_message);
  EXPECT_EQ(lang_find_region("rom")->current, 0x1025u);
}

TEST_F(SizeTest, LoadRegionOverflow) {
  script("MEMORY { ram : ORIGIN = 0x1000, LENGTH = 0x100\n"
         "         rom : ORIGIN = 0x8000, LENGTH = 0x10 }"
         "SECTIONS { .d : { } > ram AT> rom }");
  input(".d", 0x11);
  EXPECT_EQ(size_pass(), "lk: out section `.d' will not fit in region `rom'\n");
  EXPECT_FALSE(lang_find_region("ram")->had_full_message);
}

TEST_F(SizeTest, NoRegionChecksWithoutTheRequest) {
  script("MEMORY { rom : ORIGIN = 0x1000, LENGTH = 0x10 } SECTIONS { .a : { } > rom }");
  input(".a", 0x20);
  EXPECT_EQ(size_pass(0), "");
  EXPECT_FALSE(lang_find_region("rom")->had_full_message);
}

TEST_F(SizeTest, AddressExpressionOutsideItsRegionIsAnError) {
  script("MEMORY { rom : ORIGIN = 0x1000, LENGTH = 0x100 }"
         "SECTIONS { .in 0x1000 : { } > rom .out 0x4000 : { } > rom .low 0x800 : { } > rom }");
  input(".in", 0x10);
  input(".out", 0x10);
  input(".low", 0x4);
  EXPECT_EQ(size_pass(),
            "lk: address 0x4010 of out section `.out' is not within region `rom'\n"
            "lk: address 0x804 of out section `.low' is not within region `rom'\n");
  // Not an overflow of the region, and not repeated by the next pass.
  EXPECT_FALSE(lang_find_region("rom")->had_full_message);
  EXPECT_EQ(size_pass(), "");
}

TEST_F(SizeTest, RegionEndingAtTheTopOfTheAddressSpace) {
  script("MEMORY { top : ORIGIN = 0xfffff000, LENGTH = 0x1000 } SECTIONS { .t : { } > top }");
  input(".t", 0x1000);
  EXPECT_EQ(size_pass(), "");
  EXPECT_EQ(out(".t")->vma, 0xfffff000u);
  EXPECT_EQ(lang_find_region("top")->current, 0u);  // wrapped
  input(".t", 1);
  EXPECT_EQ(size_pass(), "lk: out section `.t' will not fit in region `top'\n");
}

TEST_F(SizeTest, ResetRestoresRegionsAndSavesSizes) {
  script("MEMORY { rom : ORIGIN = 0x1000, LENGTH = 0x10 } SECTIONS { .a : { } > rom }");
  input(".a", 0x20);
  EXPECT_NE(size_pass(), "");
  lang_region *rom = lang_find_region("rom");
  EXPECT_EQ(rom->current, 0x1020u);
  EXPECT_EQ(rom->last_os, os(".a"));
  lang_reset_regions_and_sizes();
  EXPECT_EQ(rom->current, 0x1000u);
  EXPECT_EQ(rom->last_os, nullptr);
  EXPECT_EQ(out(".a")->size, 0u);
  EXPECT_EQ(out(".a")->input_size, 0x20u);
  EXPECT_FALSE(os(".a")->status & (LANG_OUTPUT_PROCESSED_VMA | LANG_OUTPUT_PROCESSED_LMA));
  EXPECT_TRUE(rom->had_full_message);
}

TEST_F(SizeTest, UnmappedDebuggingSectionsStartAtZeroAndWarnOnce) {
  script("MEMORY { m : ORIGIN = 0x1000, LENGTH = 0x100 }"
         "SECTIONS { .t : { } > m .debug_ranges : { } > m .gnu.attributes : { } > m }");
  input(".t", 4);
  input(".debug_ranges", 0x200);
  EXPECT_EQ(size_pass(), "lk: warning: Sections: .debug_ranges, .debug_pubtypes, and "
                         ".gnu.attributes should be mapped in the linker script.\n");
  EXPECT_EQ(out(".debug_ranges")->vma, 0u);
  EXPECT_EQ(out(".gnu.attributes")->vma, 0u);
  EXPECT_FALSE(lang_find_region("m")->had_full_message);
  EXPECT_EQ(size_pass(), "");
}

TEST_F(SizeTest, LoadableSectionWithoutRegion) {
  const char *text = "MEMORY { m (w) : ORIGIN = 0x1000, LENGTH = 0x100 } SECTIONS { .t : { } }";
  script(text);
  tov_section *t = out(".t");
  t->flags = SEC_ALLOC | SEC_LOAD | SEC_READONLY | SEC_CODE | SEC_HAS_CONTENTS;
  lk_cmdline_state.check_section_addresses = 0;
  EXPECT_EQ(size_pass(), "lk: warning: no memory region specified for loadable section `.t'\n");
  // Not in the mark phase, nor without region checks.
  lk_expr_state_data.phase = lang_mark_phase;
  testing::internal::CaptureStderr();
  lang_size_pass(nullptr, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(size_pass(0), "");
  lk_cmdline_state.check_section_addresses = -1;
  lang_reset_regions_and_sizes();
  EXPECT_EXIT(lang_size_all_sections(nullptr, 1), testing::ExitedWithCode(1),
              "error: no memory region specified for loadable section `.t'\n");
}

TEST_F(SizeTest, NonConstantAddressIsFatalOutsideTheMarkPhase) {
  script("SECTIONS { .t undefined_thing : { } }");
  lk_expr_state_data.phase = lang_mark_phase;
  lang_size_pass(nullptr, 0);
  EXPECT_EXIT(lang_size_all_sections(nullptr, 1), testing::ExitedWithCode(1),
              "t:1: non constant or forward reference address expression for section .t\n");
}

TEST_F(SizeTest, DataStatementsTakeTheirSizes) {
  script("SECTIONS { .d 0x100 : { BYTE(1) SHORT(2) LONG(3) QUAD(4) SQUAD(5) } }");
  EXPECT_EQ(size_pass(), "");
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  for (lang_stmt_header *s = os(".d")->children.head; s; s = s->next)
    if (s->kind == lang_data_kind) {
      auto *d = reinterpret_cast<stmt_data *>(s);
      EXPECT_EQ(d->output_section, out(".d"));
      seen.push_back({d->output_offset, 0});
    }
  std::vector<std::pair<uint32_t, uint32_t>> want = {{0, 0}, {1, 0}, {3, 0}, {7, 0}, {15, 0}};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(out(".d")->size, 23u);
}

TEST_F(SizeTest, BlockValueRoundsTheEnd) {
  script("SECTIONS { .t 0x100 : { } }");
  os(".t")->block_value = 16;
  input(".t", 5);
  EXPECT_EQ(size_pass(), "");
  EXPECT_EQ(out(".t")->size, 16u);
}

TEST_F(SizeTest, StripRemovesEmptyOutputSectionsNothingKeeps) {
  script("SECTIONS { .full 0x100 : { } .empty : { } .kept : { } .sym : { s = .; }"
         " .made : { } }");
  input(".full", 4);
  out(".kept")->flags |= SEC_KEEP;
  // A linker-created input section of size 0 keeps its output section.
  tov_section *made = input(".made", 0, 0, SEC_ALLOC | SEC_LINKER_CREATED);
  out(".made")->first_link_order = out(".made")->last_link_order =
      reinterpret_cast<tov_link_order *>(made);
  uint32_t count = output->section_count;
  lang_strip_excluded_outputs();
  EXPECT_EQ(lang_excluded_outputs_stripped, 1);
  EXPECT_EQ(output->section_count, count - 2);
  EXPECT_TRUE(os(".empty")->status & LANG_OUTPUT_IGNORED);
  EXPECT_TRUE(out(".empty")->flags & SEC_EXCLUDE);
  // A statement that assigns a symbol stays, its section goes.
  EXPECT_FALSE(os(".sym")->status & LANG_OUTPUT_IGNORED);
  EXPECT_TRUE(out(".sym")->flags & SEC_EXCLUDE);
  for (const char *name : {".full", ".kept", ".made"}) {
    EXPECT_FALSE(out(name)->flags & SEC_EXCLUDE) << name;
    EXPECT_FALSE(os(name)->status & LANG_OUTPUT_IGNORED) << name;
  }
  EXPECT_EQ(out(".made")->first_link_order, nullptr);
  std::vector<std::string> left;
  for (tov_section *s = output->sections; s; s = s->next) left.push_back(s->name);
  EXPECT_EQ(left, (std::vector<std::string>{".full", ".kept", ".made"}));
  // Sizing goes on over the ignored statement.
  EXPECT_EQ(size_pass(), "");
  EXPECT_EQ(out(".full")->size, 4u);
}

// A statement whose empty section the strip removed: kept for the symbol
// it defines, its address is obeyed and, while nothing gave its section a
// kind, the default region's location counter follows it as it follows
// assignments at the outer level; the next section without an address
// starts there.  An ignored statement (no symbol) takes no part in its
// region, and neither does a kept one whose section is known not to be
// allocated.
TEST_F(SizeTest, StrippedStatementsAndTheLocationCounter) {
  struct {
    const char *script;
    uint32_t text_flags;  // what the inputs gave the stripped .text
    bool ignored;
    uint32_t data_vma;
  } cases[] = {
      {"SECTIONS { .text 0x100000 : { code = .; } .data : { } }", 0, false, 0x100000},
      {"SECTIONS { .text 0x100000 : { code = .; } .data : { } }", SEC_ALLOC | SEC_LOAD, false,
       0x100000},
      {"SECTIONS { .text 0x100000 : { code = .; } .data : { } }", SEC_HAS_CONTENTS, false, 0},
      {"SECTIONS { .text 0x100000 : { } .data : { } }", 0, true, 0},
      {"SECTIONS { .text 0x100000 : { . = ALIGN(4); } .data : { } }", 0, true, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.script);
    TearDown();
    SetUp();
    script(c.script);
    out(".text")->flags = c.text_flags;
    input(".data", 4);
    lang_strip_excluded_outputs();
    EXPECT_TRUE(out(".text")->flags & SEC_EXCLUDE);
    EXPECT_EQ((os(".text")->status & LANG_OUTPUT_IGNORED) != 0, c.ignored);
    EXPECT_EQ(size_pass(), "");
    EXPECT_EQ(out(".text")->vma, 0x100000u);
    EXPECT_EQ(out(".data")->vma, c.data_vma);
    EXPECT_EQ(output->section_count, 1u);
  }
}

// In a memory region, a stripped statement kept for its symbols leaves the
// region's counter alone: its address may come from dot after a section of
// another region (here program memory), and data must stay in data memory.
TEST_F(SizeTest, StrippedStatementInARegionLeavesTheRegionAlone) {
  script("MEMORY { ram : ORIGIN = 0x1000, LENGTH = 0x1000 }"
         "SECTIONS { .text 0x9d000000 : { } .sdata ALIGN(4) : { begin = .; } > ram"
         " .bss : { } > ram }");
  out(".sdata")->flags = 0;
  input(".text", 6);
  input(".bss", 4);
  lang_strip_excluded_outputs();
  ASSERT_TRUE(out(".sdata")->flags & SEC_EXCLUDE);
  EXPECT_EQ(size_pass(), "");
  EXPECT_EQ(out(".sdata")->vma, 0x9d000008u);
  EXPECT_EQ(out(".bss")->vma, 0x1000u);
}

// A section stripped as empty that a later pass gives a size (its dot
// assignment names a symbol that is only provided once the strip's pass
// referenced it) is output again, in its place, so that the output holds
// every section the map lists.
TEST_F(SizeTest, StrippedSectionThatGrowsLaterIsOutputAgain) {
  script("PROVIDE(top = 0x200);"
         "SECTIONS { .a 0x100 : { } .s : { low = .; . = ABSOLUTE(top); high = .; } .b : { } }");
  out(".s")->flags = 0;
  input(".a", 4);
  input(".b", 4);
  uint32_t count = output->section_count;
  lang_strip_excluded_outputs();
  ASSERT_EQ(output->section_count, count - 1);
  ASSERT_FALSE(os(".s")->status & LANG_OUTPUT_IGNORED);
  EXPECT_EQ(size_pass(), "");
  EXPECT_EQ(out(".s")->vma, 0x104u);
  EXPECT_EQ(out(".s")->size, 0xfcu);
  EXPECT_FALSE(out(".s")->flags & SEC_EXCLUDE);
  EXPECT_EQ(out(".b")->vma, 0x200u);
  EXPECT_EQ(output->section_count, count);
  std::vector<std::string> names;
  for (tov_section *s = output->sections; s; s = s->next) names.push_back(s->name);
  EXPECT_EQ(names, (std::vector<std::string>{".a", ".s", ".b"}));
  EXPECT_EQ(output->section_last, out(".b"));
  // Later passes keep it.
  EXPECT_EQ(size_pass(), "");
  EXPECT_EQ(output->section_count, count);
  EXPECT_EQ(out(".s")->size, 0xfcu);
}

// An empty section has no address to compute: an address expression that
// cannot be computed is no error for a statement the strip ignored, nor,
// in a relocatable link (which strips nothing), for a section that nothing
// fills (only named by an expression, or holding only assignments to dot
// that leave it empty); it stays at dot.  A section that receives input,
// or that its assignments to dot fill, keeps the rule.
TEST_F(SizeTest, EmptySectionsNeedNoAddress) {
  const char *fatal = "non constant or forward reference address expression for section ";
  struct {
    const char *script;
    bool relocatable;
    bool input_in_e;  // an empty input section goes to .e
    const char *failure;  // null: the link goes on
  } cases[] = {
      {"SECTIONS { .t 0x100 : { } .e nowhere : { } }", false, false, nullptr},
      {"SECTIONS { .t 0x100 : { } .e nowhere : { . = . + 0; } }", false, false, nullptr},
      {"SECTIONS { .t 0x100 : { } .e nowhere : { } }", false, true, ".e"},
      {"SECTIONS { .t 0x100 : { } .e nowhere : { } }", true, false, nullptr},
      {"SECTIONS { .t 0x100 : { } .e nowhere (NOLOAD) : { . += DEFINED(debugger) ? 8 : 0; } }",
       true, false, nullptr},
      {"SECTIONS { .t 0x100 : { } .e nowhere (NOLOAD) : { . += 8; } }", true, false, ".e"},
      {"SECTIONS { .t 0x100 : { } .e nowhere : { } }", true, true, ".e"},
      {"SECTIONS { .t 0x100 : { } .e nowhere : { s = .; } }", true, false, ".e"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.script);
    TearDown();
    SetUp();
    lk_link_info.relocatable = c.relocatable;
    script(c.script);
    input(".t", 4);
    if (c.input_in_e) input(".e", 0);
    if (!c.relocatable) lang_strip_excluded_outputs();
    if (c.failure) {
      lang_reset_regions_and_sizes();
      EXPECT_EXIT(lang_size_all_sections(nullptr, 1), testing::ExitedWithCode(1),
                  std::string("t:1: ") + fatal + c.failure + "\n");
      continue;
    }
    EXPECT_EQ(size_pass(), "");
    EXPECT_EQ(out(".e")->vma, 0x104u);
    EXPECT_EQ(out(".e")->size, 0u);
    EXPECT_TRUE(os(".e")->status & LANG_OUTPUT_PROCESSED_VMA);
  }
}

TEST_F(SizeTest, DataSegmentAlignSavesAPage) {
  // 64 KiB maximum pages, 4 KiB common pages.  The text ends at 0x1100, so
  // the data would start at 0x11100 and end at 0x12080, touching two
  // pages; its head and tail together fit in one, so the second pass
  // starts it at 0x12000.
  struct {
    uint32_t data_size;
    lk_dataseg_phase phase;
    uint32_t data_vma;
  } cases[] = {
      {0xf80, exp_dataseg_adjust, 0x12000},
      {0x80, exp_dataseg_done, 0x11100},     // within one page already
      {0x1080, exp_dataseg_done, 0x11100},   // head and tail exceed a page
  };
  for (auto &c : cases) {
    SetUp();
    script("SECTIONS { .text 0x1000 : { } . = DATA_SEGMENT_ALIGN(0x10000, 0x1000);"
           " .data : { } . = DATA_SEGMENT_END(.); }");
    input(".text", 0x100);
    input(".data", c.data_size);
    EXPECT_EQ(size_pass(), "");
    EXPECT_EQ(lk_expr_state_data.dataseg.phase, c.phase) << c.data_size;
    EXPECT_EQ(out(".data")->vma, c.data_vma) << c.data_size;
    TearDown();
    output = inputs = nullptr;
  }
}

// A target whose relaxation asks for another pass `trips_wanted` times.
int trips_wanted;
int trips_done;
bool relax_some(tov *, tov_section *section, tov_link_info *, bool *again) {
  ++trips_done;
  *again = trips_done < trips_wanted;
  if (*again && section->size > 1) section->size -= 1;
  return true;
}
bool relax_fails(tov *, tov_section *, tov_link_info *, bool *) {
  tov_set_error(tov_error_invalid_operation);
  return false;
}

TEST_F(SizeTest, RelaxationRepeatsUntilSettledThenChecksRegions) {
  script("MEMORY { rom : ORIGIN = 0x1000, LENGTH = 0x10 } SECTIONS { .t : { } > rom }");
  relax_with(relax_some);
  input(".t", 0x14);
  trips_wanted = 3;
  trips_done = 0;
  testing::internal::CaptureStderr();
  lang_run_relaxation(0);
  // Two shrinking trips, the settled one, then the checked sizing.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "lk: out section `.t' will not fit in region `rom'\n");
  EXPECT_EQ(trips_done, 3);
  EXPECT_EQ(lk_link_info.relax_trip, 2);
  EXPECT_EQ(lk_link_info.relax_pass, 1);
  EXPECT_EQ(out(".t")->size, 0x12u);
}

TEST_F(SizeTest, RelaxationThatNeverSettlesEndsTheLink) {
  script("SECTIONS { .t 0x100 : { } }");
  relax_with(relax_some);
  input(".t", 0x100000);
  trips_wanted = 1 << 30;
  trips_done = 0;
  EXPECT_EXIT(lang_run_relaxation(0), testing::ExitedWithCode(1),
              "lk: relaxation did not converge after 100 sizing trips\n");
}

TEST_F(SizeTest, RelaxationFailureIsFatal) {
  script("SECTIONS { .t 0x100 : { } }");
  relax_with(relax_fails);
  input(".t", 4);
  EXPECT_EXIT(lang_run_relaxation(0), testing::ExitedWithCode(1),
              "lk: can't relax section: Invalid operation\n");
}

TEST_F(SizeTest, WithoutRelaxationOnlyARequestedFinalSizing) {
  script("SECTIONS { .t 0x100 : { } }");
  input(".t", 4);
  lk_cmdline_state.relax = -1;
  lang_run_relaxation(0);
  EXPECT_EQ(out(".t")->size, 0u);
  lang_run_relaxation(1);
  EXPECT_EQ(out(".t")->size, 4u);
  EXPECT_EQ(lk_expr_state_data.phase, lang_allocating_phase);
}

TEST_F(SizeTest, OctetsShiftOfTheVemoOutput) {
  script("SECTIONS { }", "elf32-tradlittlemips");
  lang_octets_shift = 5;
  lang_update_octets_shift();
  EXPECT_EQ(lang_octets_shift, 0u);
}

}  // namespace
