// The layout engine's statement tree, builders and settings; memory regions
// and aliases; output-section statements and OVERLAY; output target choice
// and the creation of the output file; version records and dynamic lists;
// program headers; and the file search's directories and script search.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "lk/config.h"
#include "lk/emul.h"
#include "lk/lkgram.h"
#include "lk/lkexp.h"
#include "lk/lkfile.h"
#include "lk/lklang.h"
#include "lk/lklex.h"
#include "lk/lkmain.h"
#include "lk/tmpoutput.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"

namespace {

// Nearly everything the engine records lives in process-wide variables, so each test relies on
// SetUp to start from the same state. State that SetUp does not name, such as the target registry
// or the ELF hooks, has to be put back by the test that changes it.
class LangTest : public testing::Test {
 protected:
  void SetUp() override {
    lk_program_name = "lk";
    lk_set_config_defaults();
    lex_reset();
    lang_reset_recorded();
    lk_expr_use_local_symbols();
    lk_output_filename = "a.out";
    lkemul_choose("elf32vemo");
  }

  // Follows only the root chain's own links. Statements nested in a group or an output section do
  // not appear, so tests can tell from the result where a builder put its statement.
  static std::vector<int> root_kinds() {
    std::vector<int> kinds;
    for (lang_stmt_header *s = lang_stmt_root.head; s; s = s->next) kinds.push_back(s->kind);
    return kinds;
  }
  // Takes a plain function pointer, so only functions and lambdas without captures fit. Tests that
  // need local variables inside the call either make them static or start and stop the capture by
  // hand.
  static std::string captured_stderr(void (*fn)()) {
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
  }
};

// A global because the walkers take a plain function pointer and pass no context. visit only
// appends, so a test clears the vector before each walk, or the counts of two walks would add up.
std::vector<lang_stmt_header *> visited;
void visit(lang_stmt_header *s) { visited.push_back(s); }

TEST_F(LangTest, TreeStartsWithTheAbsoluteStatement) {
  ASSERT_NE(lang_abs_output_stmt, nullptr);
  EXPECT_STREQ(lang_abs_output_stmt->name, "*ABS*");
  EXPECT_EQ(lang_abs_output_stmt->os_section, &tov_abs_section);
  EXPECT_EQ(root_kinds(), std::vector<int>{lang_output_section_kind});
  visited.clear();
  // The walk takes the first statement of a chain, and a null start is an empty chain: the
  // callback is never called.
  lang_walk_stmt_chain(visit, nullptr);
  EXPECT_TRUE(visited.empty());
}

TEST_F(LangTest, BuildersAppendToTheCurrentList) {
  lang_build_assignment(lk_expr_assign("a", lk_expr_int(1), 0));
  lang_open_group();
  // Queued while the group is open, so the file goes into the group's own list. That is why the
  // root kinds below show the group but no input file statement.
  lang_queue_input_file("x.o", LANG_INPUT_SEARCH_FILE, nullptr);
  lang_close_group();
  lang_build_target("srec");
  lang_build_marker(lang_object_symbols_kind);
  lang_build_data(LK_OP_LONG, lk_expr_int(4));
  lang_build_insert(".text", 1);
  EXPECT_EQ(root_kinds(), (std::vector<int>{lang_output_section_kind, lang_assignment_kind,
                                            lang_group_kind, lang_target_kind,
                                            lang_object_symbols_kind, lang_data_kind,
                                            lang_insert_kind}));
  visited.clear();
  lang_walk_all_stmts(visit);
  // Seven statements on the root chain plus the one file in the group. A group is reported before
  // its contents: index 0 is the absolute statement, 1 the assignment, 2 the group, 3 the file.
  ASSERT_EQ(visited.size(), 8u);  // the group's input file is visited inside it
  EXPECT_EQ(visited[3]->kind, lang_input_file_kind);
  EXPECT_EQ(lk_input_seen, 1);
}

// A GROUP header without an address builds no assignment.
TEST_F(LangTest, NullAssignmentBuildsNothing) {
  EXPECT_EQ(lang_build_assignment(lk_expr_assign(".", nullptr, 0)), nullptr);
  EXPECT_EQ(root_kinds(), std::vector<int>{lang_output_section_kind});
}

TEST_F(LangTest, DroppedOutputStatementsAreNotDescended) {
  stmt_output_section *os = lang_open_output_section_stmt(".ro", nullptr, 0, nullptr, nullptr,
                                                          nullptr, LANG_CONSTRAINT_ONLY_IF_RO);
  // Built while .ro is open, so it becomes a child of .ro and not a root statement. The first walk
  // therefore meets three statements: the absolute one, .ro and this assignment.
  lang_build_assignment(lk_expr_assign("inside", lk_expr_int(1), 0));
  lang_close_output_section_stmt(nullptr, "*default*", nullptr, nullptr);
  visited.clear();
  lang_walk_all_stmts(visit);
  EXPECT_EQ(visited.size(), 3u);
  // A constraint of -1 marks the statement as dropped. The walker still reports .ro itself but
  // skips its children, which takes the count from three to two.
  os->constraint = -1;
  visited.clear();
  lang_walk_all_stmts(visit);
  EXPECT_EQ(visited.size(), 2u);
}

TEST_F(LangTest, StatementStackHoldsTenLists) {
  static lang_stmt_chain lists[11];
  // lang_reset_stmt_chain returns the chain it was given, emptied, so it can be pushed at once.
  // Each push makes that chain the one builders append to.
  for (int i = 0; i < 10; ++i) push_stat_ptr(lang_reset_stmt_chain(&lists[i]));
  EXPECT_EQ(lang_current_chain, &lists[9]);
  // The death check runs in a child process. The parent's stack still holds exactly ten lists
  // afterwards, which the ten pops below depend on.
  EXPECT_DEATH(push_stat_ptr(&lists[10]), "push_stat_ptr");
  for (int i = 0; i < 10; ++i) pop_stat_ptr();
  EXPECT_EQ(lang_current_chain, &lang_stmt_root);
  // The root chain is the floor of the stack: after as many pops as pushes it is current again,
  // and one pop more aborts instead of leaving no current chain.
  EXPECT_DEATH(pop_stat_ptr(), "pop_stat_ptr");
}

TEST_F(LangTest, OutputNameAndEntryPrecedence) {
  // The second argument is 1 for a name from a script. Among script names the first wins, so
  // second.elf is ignored, while a name passed with 0 replaces a script's name.
  lang_set_output_name("script.elf", 1);
  EXPECT_STREQ(lk_output_filename, "script.elf");
  lang_set_output_name("second.elf", 1);
  EXPECT_STREQ(lk_output_filename, "script.elf");
  lang_set_output_name("option.elf", 0);
  EXPECT_STREQ(lk_output_filename, "option.elf");
  // Forgets which source supplied the name, so the opposite order can be tried: once option.elf is
  // set with 0, a script's name no longer replaces it.
  lang_reset_recorded();
  lang_set_output_name("option.elf", 0);
  lang_set_output_name("script.elf", 1);
  EXPECT_STREQ(lk_output_filename, "option.elf");

  // Here the flag is the other way round: 1 marks the command line. Entries given with 0 replace
  // one another, so "later" beats "first", but after one given with 1 they are ignored.
  lang_set_entry("first", 0);
  lang_set_entry("later", 0);
  EXPECT_STREQ(lang_entry_symbol, "later");
  lang_set_entry("cmd", 1);
  lang_set_entry("script", 0);
  EXPECT_STREQ(lang_entry_symbol, "cmd");
}

TEST_F(LangTest, FeatureWords) {
  // Static so that the lambda can use it without a capture, and an array because the parser
  // receives writable text. Commas, blanks and tabs all separate words, and an unknown word is
  // reported without stopping the scan.
  static char text[] = "sane_expr, FOO\t bar";
  EXPECT_EQ(captured_stderr([] { lang_set_feature(text); }),
            "lk: unknown feature `FOO'\nlk: unknown feature `bar'\n");
  EXPECT_EQ(lk_config.sane_expr, 1);
  // The caller's string must read the same afterwards, whatever the parser does to it while
  // splitting it into words.
  EXPECT_STREQ(text, "sane_expr, FOO\t bar");
}

TEST_F(LangTest, SecondStartupIsFatal) {
  // The marker statement becomes the head of the input chain, ahead of all real files. The startup
  // file needs no new statement: its name is written into this head, which keeps it first in link
  // order.
  lang_new_input_stmt(nullptr, LANG_INPUT_MARKER, nullptr, 1);
  lang_set_startup_file("crt0.o");
  EXPECT_STREQ(lang_input_chain->filename, "crt0.o");
  EXPECT_TRUE(lang_input_chain->flags & LANG_INPUT_REAL);
  // The first call has already claimed the head, so a second startup file ends the program with
  // status 1. The exit happens in a child process.
  EXPECT_EXIT(lang_set_startup_file("crt1.o"), testing::ExitedWithCode(1),
              "multiple STARTUP files\n");
}

TEST_F(LangTest, InputStatementKinds) {
  // New statements take over the current flags, but not LANG_INPUT_MISSING: that one records a
  // failed search for an earlier file and must not mark a file that has not been looked for yet.
  lang_current_input_flags = LANG_INPUT_AS_NEEDED | LANG_INPUT_MISSING;
  stmt_input_file *lib = lang_queue_input_file("m", LANG_INPUT_SEARCH_LIBRARY, nullptr);
  // The name used in messages is spelled as the user would write it, with -l in front, while the
  // library search builds its file names from the bare "m".
  EXPECT_STREQ(lib->local_sym_name, "-lm");
  EXPECT_EQ(lib->flags, LANG_INPUT_AS_NEEDED | LANG_INPUT_MAYBE_ARCHIVE |
                            LANG_INPUT_SEARCH_DIRS | LANG_INPUT_REAL);
  // A leading colon asks for an exact file name. The colon is removed and the message name gets no
  // -l prefix.
  stmt_input_file *exact = lang_queue_input_file(":libx.a", LANG_INPUT_SEARCH_LIBRARY, nullptr);
  EXPECT_STREQ(exact->filename, "libx.a");
  EXPECT_STREQ(exact->local_sym_name, "libx.a");
  stmt_input_file *opt = lang_queue_input_file("o", LANG_INPUT_OPTIONAL_LIBRARY, nullptr);
  EXPECT_EQ(opt->optional, 1);
  // Real input files are linked through next_real in the order they were queued, separately from
  // the statement tree's next links.
  EXPECT_EQ(lang_input_chain, lib);
  EXPECT_EQ(lib->next_real, exact);
}

// ---------------------------------------------------------------------
// Regions

TEST_F(LangTest, RegionsAndAttributes) {
  // The 1 asks for the region to be created if it is missing. Until a script sets its bounds it
  // has the largest 32-bit length, and a second request for the name returns the same object.
  lang_region *flash = lang_find_or_make_region("flash", 1);
  EXPECT_EQ(flash->length, 0xFFFFFFFFu);
  EXPECT_EQ(lang_find_or_make_region("flash", 1), flash);
  // Each letter adds flags, in either case. The last argument picks the field: 0 adds to the
  // wanted flags, 1 to the excluded ones, so "rXa" and "wIl" fill two separate masks of the same
  // region.
  lang_parse_region_attributes(flash, "rXa", 0);
  lang_parse_region_attributes(flash, "wIl", 1);
  EXPECT_EQ(flash->flags, SEC_READONLY | SEC_CODE | SEC_ALLOC);
  EXPECT_EQ(flash->not_flags, SEC_DATA | SEC_LOAD);
  EXPECT_EXIT(lang_parse_region_attributes(flash, "q", 0), testing::ExitedWithCode(1),
              "invalid syntax in flags\n");
  lang_add_region_alias("rom", "flash");
  lang_add_region_alias("boot", "flash");
  // An alias is one more name on the region's own list, not a second region, so a lookup by alias
  // returns the identical pointer. The region's original name stays at the head, giving flash,
  // boot, rom.
  EXPECT_EQ(lang_find_region("rom"), flash);
  EXPECT_STREQ(flash->names.next->name, "boot");  // newest alias first
  EXPECT_TRUE(lang_region_is_declared("boot"));
  // A null name is a valid question with the answer "not declared".
  EXPECT_FALSE(lang_region_is_declared(nullptr));
  EXPECT_EXIT(lang_add_region_alias("rom", "flash"), testing::ExitedWithCode(1),
              "error: redefinition of memory region alias `rom'\n");
  EXPECT_EXIT(lang_add_region_alias("x", "ram"), testing::ExitedWithCode(1),
              "error: memory region `ram' for alias `x' does not exist\n");
  // The default region can take part in an alias on neither side. Both this call and the one with
  // the names swapped end with the same message.
  EXPECT_EXIT(lang_add_region_alias("x", "*default*"), testing::ExitedWithCode(1),
              "error: alias for default memory region\n");
  EXPECT_EXIT(lang_add_region_alias("*default*", "flash"), testing::ExitedWithCode(1),
              "error: alias for default memory region\n");
}

TEST_F(LangTest, UndeclaredRegionWarnsOnce) {
  std::string err = captured_stderr([] {
    // A 0 says the region is expected to exist. The miss is reported, but the region is made
    // anyway, so the second lookup finds it and stays quiet. The default region is exempt from the
    // warning.
    lang_find_or_make_region("ram", 0);
    lang_find_or_make_region("ram", 0);
    lang_find_or_make_region("*default*", 0);
  });
  EXPECT_EQ(err, "lk:: warning: memory region `ram' not declared\n");
  lang_region *ram = lang_find_region("ram");
  ASSERT_NE(ram, nullptr);
  EXPECT_EQ(ram->origin, 0u);
  EXPECT_EQ(ram->length, 0xFFFFFFFFu);
}

TEST_F(LangTest, RegionChosenByAttributes) {
  lang_region *rom = lang_find_or_make_region("rom", 1);
  lang_parse_region_attributes(rom, "rx", 0);
  lang_region *ram = lang_find_or_make_region("ram", 1);
  // ram wants writable sections and excludes code. The exclusion has to win over a match:
  // rodata_code counts as data but also has SEC_CODE, so ram refuses it and it goes to rom.
  lang_parse_region_attributes(ram, "w", 0);
  lang_parse_region_attributes(ram, "x", 1);
  tov_section text{}, data{}, debug{}, rodata_code{};
  text.flags = SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_READONLY;
  data.flags = SEC_ALLOC | SEC_LOAD;  // allocated, writable: counts as data
  debug.flags = SEC_DEBUGGING;
  rodata_code.flags = SEC_ALLOC | SEC_DATA | SEC_CODE;  // code excludes it from ram
  EXPECT_EQ(lang_region_for_section(&text), rom);
  EXPECT_EQ(lang_region_for_section(&data), ram);
  EXPECT_EQ(lang_region_for_section(&rodata_code), rom);
  // Debugging sections match neither region's wanted flags, so the default region is returned.
  // Asking again yields the same object instead of a new one.
  lang_region *fallback = lang_region_for_section(&debug);
  EXPECT_STREQ(fallback->names.name, "*default*");
  EXPECT_EQ(lang_region_for_section(&debug), fallback);
}

// ---------------------------------------------------------------------
// Output-section statements

TEST_F(LangTest, ConstraintsMakeSeparateStatements) {
  // Name and constraint together identify a statement here, so .data exists twice, once per
  // constraint. The last argument allows creation when nothing matches.
  stmt_output_section *ro = lang_get_output_section_stmt(".data", LANG_CONSTRAINT_ONLY_IF_RO, 1);
  stmt_output_section *rw = lang_get_output_section_stmt(".data", LANG_CONSTRAINT_ONLY_IF_RW, 1);
  EXPECT_NE(ro, rw);
  // These are char pointers, so EXPECT_EQ compares addresses and not text: both statements point
  // at the same copy of the name.
  EXPECT_EQ(ro->name, rw->name);  // one shared name
  // A constraint of 0 accepts the first live statement of that name, which is ro because it was
  // created first. Once ro is dropped with -1, the same lookup moves on to rw.
  EXPECT_EQ(lang_get_output_section_stmt(".data", 0, 0), ro);
  ro->constraint = -1;
  EXPECT_EQ(lang_get_output_section_stmt(".data", 0, 0), rw);
  // The special constraint is not satisfied by the statement already there, so a further one is
  // made under the same name.
  stmt_output_section *special = lang_get_output_section_stmt(".data", LANG_CONSTRAINT_SPECIAL, 1);
  EXPECT_NE(special, rw);
  // With creation switched off, an unknown name gives null and leaves the list alone.
  EXPECT_EQ(lang_get_output_section_stmt(".text", 0, 0), nullptr);
  // The statement list begins with the absolute statement and grows at the end, linked both ways,
  // so prev and next must stay consistent when statements are moved.
  EXPECT_EQ(lang_output_stmts, lang_abs_output_stmt);
  EXPECT_EQ(lang_abs_output_stmt->next, ro);
  EXPECT_EQ(rw->prev, ro);
}

TEST_F(LangTest, SectionAlignmentPowers) {
  // Alignments are stored as powers of two, rounded up: 3 becomes 4, which is power 2, and 0x1000
  // is power 12. 0 and 1 both mean power 0. 0xFFFFFFFF would need 2 to the 32nd and gives -1, the
  // same value as no alignment at all.
  struct row {
    lk_expr *align;
    int32_t power;
  } rows[] = {{lk_expr_int(3), 2}, {lk_expr_int(0), 0},     {lk_expr_int(1), 0},
              {lk_expr_int(4), 2}, {lk_expr_int(0x1000), 12}, {lk_expr_int(0xFFFFFFFF), -1},
              {nullptr, -1}};
  for (const row &r : rows) {
    stmt_output_section *os =
        lang_open_output_section_stmt(".s", nullptr, 0, r.align, r.align, nullptr, 0);
    lang_close_output_section_stmt(nullptr, "*default*", nullptr, nullptr);
    EXPECT_EQ(os->section_alignment, r.power);
    EXPECT_EQ(os->subsection_alignment, r.power);
  }
}

TEST_F(LangTest, LoadAddressAndLoadRegionTogetherIsAnError) {
  lang_find_or_make_region("rom", 1);
  // Set beforehand so that the final check can see the error clear it. The error does not stop the
  // run; it only keeps the result from being marked executable.
  lk_config.make_executable = 1;
  std::string err = captured_stderr([] {
    // The load address comes with the opening call and the load region with the closing one, so
    // the conflict exists only once both halves of the statement have been read.
    lang_open_output_section_stmt(".data", nullptr, 0, nullptr, nullptr, lk_expr_int(0x100), 0);
    lang_close_output_section_stmt(nullptr, "*default*", nullptr, "rom");
  });
  EXPECT_EQ(err, "lk:: section has both a load address and a load region\n");
  EXPECT_EQ(lk_config.make_executable, 0);
}

TEST_F(LangTest, LoadRegionBecomesTheRegionWithoutAddress) {
  lang_region *rom = lang_find_or_make_region("rom", 1);
  lang_region *ram = lang_find_or_make_region("ram", 1);
  stmt_output_section *a =
      lang_open_output_section_stmt(".a", nullptr, 0, nullptr, nullptr, nullptr, 0);
  // The second argument names the region and the fourth the load region. With the region left at
  // the default and no address given, the load region serves as both, so .a ends up in rom twice.
  lang_close_output_section_stmt(nullptr, "*default*", nullptr, "rom");
  EXPECT_EQ(a->region, rom);
  EXPECT_EQ(a->lma_region, rom);
  stmt_output_section *b =
      lang_open_output_section_stmt(".b", nullptr, 0, nullptr, nullptr, nullptr, 0);
  lang_close_output_section_stmt(nullptr, "ram", nullptr, "rom");
  stmt_output_section *c =
      lang_open_output_section_stmt(".c", nullptr, 0, nullptr, nullptr, nullptr, 0);
  // Names no load region, but .b before it is also in ram and loads into rom, so .c takes rom over
  // as well.
  lang_close_output_section_stmt(nullptr, "ram", nullptr, nullptr);
  EXPECT_EQ(b->region, ram);
  EXPECT_EQ(c->lma_region, rom);  // follows its predecessor in the same region
}

TEST_F(LangTest, OverlayOfThreeSections) {
  // Sections opened between this call and lang_close_overlay share one start address. What depends
  // on the whole set, such as the load address and the final location counter, is settled by the
  // closing call.
  lang_open_overlay(lk_expr_int(0x8000), nullptr);
  for (const char *name : {".ov1", ".ov2", ".ov3"}) {
    lang_open_overlay_section(name);
    lang_close_overlay_section(nullptr, nullptr);
  }
  lang_close_overlay(lk_expr_int(0x100), 1, nullptr, "*default*", nullptr, nullptr);
  stmt_output_section *ov1 = lang_get_output_section_stmt(".ov1", 0, 0);
  stmt_output_section *ov2 = lang_get_output_section_stmt(".ov2", 0, 0);
  stmt_output_section *ov3 = lang_get_output_section_stmt(".ov3", 0, 0);
  ASSERT_TRUE(ov1 && ov2 && ov3);
  // The first section keeps the overlay's own address expression. Later ones are given ADDR of the
  // first, so all three start at the same place even if that address is worked out late.
  EXPECT_EQ(ov1->addr_tree->node_class, xn_const);
  EXPECT_EQ(ov2->addr_tree->node_class, xn_ref);  // ADDR(.ov1)
  EXPECT_STREQ(ov2->addr_tree->ref.name, ".ov1");
  // The first section counts as an ordinary one, and only those after it are marked as overlays.
  EXPECT_EQ(ov1->sectype, lang_normal_section);
  EXPECT_EQ(ov2->sectype, lang_overlay_section);
  // The overlay's load address is attached to the first section alone, so a null load_base on the
  // others does not mean that the overlay has none.
  ASSERT_NE(ov1->load_base, nullptr);
  EXPECT_EQ(ov2->load_base, nullptr);
  // After the last section the location counter must clear the largest member, not the last one.
  // With sizes 0x40, 0x100 and 0x80 the expression gives 0x8000 + 0x100 = 0x8100.
  EXPECT_TRUE(ov3->status & LANG_OUTPUT_UPDATE_DOT);
  testing::internal::CaptureStdout();
  lk_expr_print(ov3->update_dot_tree);
  // The capture reads the file descriptor, so text still held in the stdio buffer has to be pushed
  // out first.
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            ". = (ADDR (.ov1) + MAX (MAX (SIZEOF (.ov1), SIZEOF (.ov2)), SIZEOF (.ov3)))");
  // The 1 passed to lang_close_overlay forbids cross references between the members. The request
  // is recorded as a list, and notice_all is switched on with it.
  ASSERT_NE(lang_nocrossrefs_list, nullptr);
  EXPECT_EQ(lk_link_info.notice_all, 1u);
  // The PROVIDEd load symbols follow each section.
  int provides = 0;
  for (lang_stmt_header *s = lang_stmt_root.head; s; s = s->next)
    if (s->kind == lang_assignment_kind) ++provides;
  // Two symbols for each of the three sections. They are counted on the root chain, so they stand
  // beside the section statements and not inside them.
  EXPECT_EQ(provides, 6);
}

TEST_F(LangTest, SegmentsSplitWhereRegionsDiffer) {
  lang_find_or_make_region("rom", 1);
  lang_find_or_make_region("ram", 1);
  for (const char *name : {".a", ".b", ".c"}) {
    lang_open_output_section_stmt(name, nullptr, 0, nullptr, nullptr, nullptr, 0);
    lang_close_output_section_stmt(nullptr, std::strcmp(name, ".c") == 0 ? "ram" : "rom", nullptr,
                                   nullptr);
  }
  // Only the names are filled in: the check finds the statement for each section by name and
  // compares the regions of those statements.
  tov_section a{}, b{}, c{}, stray{};
  a.name = ".a";
  b.name = ".b";
  c.name = ".c";
  stray.name = ".stray";
  EXPECT_FALSE(lang_regions_force_new_segment(&b, &a, false));
  EXPECT_TRUE(lang_regions_force_new_segment(&c, &b, false));
  // The third argument forces a new segment by itself: .a and .b are both in rom, and the answer
  // is still true.
  EXPECT_TRUE(lang_regions_force_new_segment(&b, &a, true));
  // A section without a statement, or no section at all, has no region to compare, so the answer
  // is false instead of an error.
  EXPECT_FALSE(lang_regions_force_new_segment(&stray, &a, false));
  EXPECT_FALSE(lang_regions_force_new_segment(nullptr, &a, false));
}

// INSERT moves statements to after the named section, before a dot
// assignment that follows it; an output statement with input sections and
// no allocation takes them right before it.
TEST_F(LangTest, InsertPoint) {
  stmt_output_section *text =
      lang_open_output_section_stmt(".text", nullptr, 0, nullptr, nullptr, nullptr, 0);
  lang_close_output_section_stmt(nullptr, "*default*", nullptr, nullptr);
  // An assignment to an ordinary symbol is passed over and stays with .text. Only an assignment to
  // the dot is remembered as a place to insert before.
  stmt_assignment *sym = lang_build_assignment(lk_expr_assign("sym", lk_expr_int(1), 0));
  stmt_assignment *dot = lang_build_assignment(lk_expr_assign(".", lk_expr_int(0x100), 0));
  lang_open_output_section_stmt(".data", nullptr, 0, nullptr, nullptr, nullptr, 0);
  lang_close_output_section_stmt(nullptr, "*default*", nullptr, nullptr);
  // .data has no output section yet: the dot assignment's place.
  EXPECT_EQ(lang_find_insert_point(text), &sym->header.next);
  // A data statement between clears the candidate.
  lang_reset_recorded();
  // The chain is now .text, dot, data, .data. The data statement cancels the remembered dot
  // assignment, so the point moves to just before .data. The result is the address of a next link,
  // so statements can be spliced in by writing through it.
  text = lang_open_output_section_stmt(".text", nullptr, 0, nullptr, nullptr, nullptr, 0);
  lang_close_output_section_stmt(nullptr, "*default*", nullptr, nullptr);
  dot = lang_build_assignment(lk_expr_assign(".", lk_expr_int(0x100), 0));
  stmt_data *d = lang_build_data(LK_OP_LONG, lk_expr_int(0));
  lang_open_output_section_stmt(".data", nullptr, 0, nullptr, nullptr, nullptr, 0);
  lang_close_output_section_stmt(nullptr, "*default*", nullptr, nullptr);
  EXPECT_EQ(lang_find_insert_point(text), &d->header.next);
  (void)dot;
  // At the end of the list: the end.
  lang_reset_recorded();
  text = lang_open_output_section_stmt(".text", nullptr, 0, nullptr, nullptr, nullptr, 0);
  lang_close_output_section_stmt(nullptr, "*default*", nullptr, nullptr);
  EXPECT_EQ(lang_find_insert_point(text), &text->header.next);
}

TEST_F(LangTest, DropInputFile) {
  stmt_input_file *first = lang_queue_input_file("a.o", LANG_INPUT_COMMAND_LINE, nullptr);
  stmt_input_file *second = lang_queue_input_file("b.o", LANG_INPUT_COMMAND_LINE, nullptr);
  stmt_input_file *third = lang_queue_input_file("c.o", LANG_INPUT_COMMAND_LINE, nullptr);
  // The return value is 0 when the file was unlinked and 1 when it was not. The head is refused,
  // and a file already removed is no longer found, hence the 1 for the second try on third.
  EXPECT_EQ(lang_drop_input_file(first), 1);  // the chain's head stays
  EXPECT_EQ(lang_drop_input_file(third), 0);
  EXPECT_EQ(lang_drop_input_file(third), 1);
  // Removing the last file must also move the chain's tail back to second. If the tail still
  // pointed at the dropped file, the next queued file would hang off it and never be reached from
  // the chain.
  EXPECT_EQ(second->next_real, nullptr);
  stmt_input_file *fourth = lang_queue_input_file("d.o", LANG_INPUT_COMMAND_LINE, nullptr);
  EXPECT_EQ(second->next_real, fourth);  // appended where the dropped one was
}

// ---------------------------------------------------------------------
// Output target and file

TEST_F(LangTest, OutputFormatPrecedence) {
  default_output_target = "elf32-tradlittlemips";
  // With nothing recorded, the configured default decides. A current target beats it, and a name
  // given as an output format beats both, as the next steps show in turn.
  EXPECT_STREQ(lang_pick_output_target(), "elf32-tradlittlemips");
  lang_build_target("srec");
  lang_current_target = "srec";
  EXPECT_STREQ(lang_pick_output_target(), "srec");
  lang_set_output_format("ihex", nullptr, nullptr, 0);
  // The last argument is 1 for a script. The format set before with 0 came from elsewhere and has
  // priority, so "binary" is ignored and "ihex" stays.
  lang_set_output_format("binary", nullptr, nullptr, 1);
  EXPECT_STREQ(lang_pick_output_target(), "ihex");
  lang_reset_recorded();
  lk_cmdline_state.endian = LK_ENDIAN_BIG;
  // The three names are the default, the big-endian and the little-endian format. The byte order
  // chosen on the command line selects the second or the third, and the choice is made while the
  // statement is recorded, so endian must be set first.
  lang_set_output_format("def", "big", "little", 1);
  EXPECT_STREQ(lang_output_target, "big");
  lang_reset_recorded();
  lk_cmdline_state.endian = LK_ENDIAN_LITTLE;
  lang_set_output_format("def", "big", "little", 1);
  EXPECT_STREQ(lang_output_target, "little");
}

TEST_F(LangTest, TargetCloseness) {
  // The words for the byte order are left out before comparing. Both names become
  // "elf32-tradmips", and a full match scores ten times its 14 characters, 140.
  EXPECT_EQ(lang_target_closeness("elf32-tradbigmips", "elf32-tradlittlemips"),
            static_cast<int>(std::strlen("elf32-tradmips")) * 10);
  // Without the byte order these are "elf32-mips" and "elf32-tradmips". They differ after
  // "elf32-", so the score is the 6 shared characters without the factor of ten.
  EXPECT_EQ(lang_target_closeness("elf32-bigmips", "elf32-tradlittlemips"), 6);
}

// Supplies a non-null address and nothing more. Behind it is a single int, so code reached with
// these targets must not read fields through the pointer.
tov_link_hash_table *fake_hash_table(tov *) {
  static int table;
  return reinterpret_cast<tov_link_hash_table *>(&table);
}
bool accept_arch(tov *, tov_architecture, uint32_t) { return true; }

// Two ELF-flavoured test targets, each the other's byte-order twin, that
// can be linked into; the registry holds only them until restored.  The
// big-endian one is answered.
const tov_target &use_test_targets() {
  // Static because the registry and the two twin links keep pointers to the targets after this
  // function returns. A second call reuses the same two objects and installs the same hooks again.
  static tov_target little = tov_make_refusing_target("test-little", tov_target_elf_flavour,
                                                      TOV_ENDIAN_LITTLE, 1);
  static tov_target big =
      tov_make_refusing_target("test-big", tov_target_elf_flavour, TOV_ENDIAN_BIG, 1);
  for (tov_target *t : {&little, &big}) {
    // These three operations are replaced so that an output file can be created with the target:
    // making the link hash table, accepting an architecture and starting an object file.
    t->create_link_hash_table = fake_hash_table;
    t->set_arch_and_mach = accept_arch;
    t->init_format[tov_format_object] = [](tov *) { return true; };
  }
  // The links go both ways, so a change of byte order can start from either target.
  little.other_byte_order_target = &big;
  big.other_byte_order_target = &little;
  static const tov_target *const list[] = {&little, &big, nullptr};
  _tov_set_target_list_for_testing(list);
  return big;
}

TEST_F(LangTest, OutputFileIsCreatedWithItsTarget) {
  const tov_target &big = use_test_targets();

  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a string literal.
  char dir[] = "/tmp/lklang_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string out = std::string(dir) + "/out.elf";
  default_output_target = "test-little";
  lk_cmdline_state.endian = LK_ENDIAN_BIG;
  // These two settings come back below as the TOV_D_PAGED and TOV_WP_TEXT flags of the new output
  // file, so they have to be set before it is created.
  lk_config.page_align_data = 1;
  lk_config.text_read_only = 1;
  // Stores a pointer into the string's buffer, so out must neither change nor go out of scope
  // while the output is in use.
  lk_output_filename = out.c_str();
  lkemul_choose("elf32vemo");
  lang_create_output_file(&lang_append_output_stmt()->header);
  ASSERT_NE(lang_output_tov, nullptr);
  EXPECT_EQ(lang_output_tov->target, &big);  // -EB chose the other byte order
  EXPECT_STREQ(lang_output_target, "test-big");
  EXPECT_EQ(lang_output_tov->flags & (TOV_D_PAGED | TOV_WP_TEXT), TOV_D_PAGED | TOV_WP_TEXT);
  EXPECT_EQ(lk_delete_output_on_failure, 1);
  // Written beside the output under a temporary name; the output itself
  // is not there yet.
  const char *temporary = lk_output_temporary_name();
  ASSERT_NE(temporary, nullptr);
  // rfind with start position 0 can only match at the beginning, so this checks that the temporary
  // name starts with the full output path.
  EXPECT_EQ(std::string(temporary).rfind(out, 0), 0u);
  EXPECT_NE(access(out.c_str(), F_OK), 0);

  // Output sections: the alignment of the statement, a SPECIAL statement's
  // own section of the same name, the sections an address names.
  stmt_output_section *text = lang_get_output_section_stmt(".text", 0, 1);
  // A power of two: 3 stands for 8-byte alignment and is copied to the section as it is.
  text->section_alignment = 3;
  lang_make_output_section(text, SEC_ALLOC | SEC_CODE);
  ASSERT_NE(text->os_section, nullptr);
  EXPECT_EQ(text->os_section->alignment_power, 3u);
  // An output section is its own output section, so code that follows output_section from any
  // section ends at a valid one.
  EXPECT_EQ(text->os_section->output_section, text->os_section);
  EXPECT_EQ(text->os_section->flags, SEC_ALLOC | SEC_CODE);
  stmt_output_section *special = lang_get_output_section_stmt(".text", LANG_CONSTRAINT_SPECIAL, 1);
  lang_make_output_section(special, 0);
  ASSERT_NE(special->os_section, nullptr);
  EXPECT_NE(special->os_section, text->os_section);
  EXPECT_STREQ(special->os_section->name, ".text");
  stmt_output_section *bss = lang_get_output_section_stmt(".bss", 0, 1);
  stmt_output_section *data = lang_get_output_section_stmt(".data", 0, 1);
  // Making .data also makes the sections its address mentions. .bss has only a statement until
  // then; SIZEOF(.bss) in this expression is what gives it a section.
  data->addr_tree = lk_expr_binary('+', lk_expr_name(LK_OP_ADDR, ".text"),
                                   lk_expr_name(LK_OP_SIZEOF, ".bss"));
  lang_make_output_section(data, 0);
  EXPECT_NE(bss->os_section, nullptr);
  EXPECT_EXIT(lang_make_output_section(lang_get_output_section_stmt("/DISCARD/", 0, 1), 0),
              testing::ExitedWithCode(1), "Illegal use of `/DISCARD/' section\n");

  // The file is closed before its temporary is discarded, and the pointer is cleared so that
  // nothing later uses the closed object. The directory goes last because rmdir removes only an
  // empty one.
  tov_close_no_write(lang_output_tov);
  lang_output_tov = nullptr;
  lk_output_discard();
  rmdir(dir);

  lang_reset_recorded();
  lang_set_output_format("no-such-target", nullptr, nullptr, 0);
  // The name is looked up when the file is opened, not when the format is recorded, so the unknown
  // target becomes fatal only here.
  EXPECT_EXIT(lang_open_output("/tmp/lklang_test_never.elf"), testing::ExitedWithCode(1),
              "lk: target no-such-target not found\n");
  // Null brings the normal list back. Later tests use names such as elf32-tradlittlemips, which
  // the two-entry list does not hold.
  _tov_set_target_list_for_testing(nullptr);
  lk_cmdline_state.endian = LK_ENDIAN_UNSET;
}

// A copy of what the layout engine passes for one program header. Section names are kept as
// strings, so the record stays usable after the output file and its sections are closed.
struct recorded_phdr {
  uint32_t type;
  bool flags_valid;
  uint32_t flags;
  bool file_header, program_headers;
  std::vector<std::string> sections;
};
std::vector<recorded_phdr> recorded_phdrs;

// Stands in for the ELF back end's hook. The two unnamed parameters, a flag and an address, are
// ignored, and true reports success.
bool record_phdr(tov *, uint32_t type, bool flags_valid, uint32_t flags, bool, tov_vma, bool fh,
                 bool ph, uint32_t count, tov_section **sections) {
  recorded_phdr r{type, flags_valid, flags, fh, ph, {}};
  for (uint32_t i = 0; i < count; ++i) r.sections.push_back(sections[i]->name);
  recorded_phdrs.push_back(r);
  return true;
}

TEST_F(LangTest, ProgramHeadersGetTheirSections) {
  use_test_targets();
  static tov_elf_services hooks{};
  hooks.record_phdr = record_phdr;
  // The hook table is a global that SetUp does not touch, so the old pointer is kept and put back
  // at the end.
  const tov_elf_services *saved_hooks = tov_elf_hooks;
  tov_elf_hooks = &hooks;
  char dir[] = "/tmp/lklang_phdr_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string out = std::string(dir) + "/out.elf";
  default_output_target = "test-little";
  lkemul_choose("elf32vemo");
  lang_open_output(out.c_str());

  // By ELF numbering type 1 is a loadable segment and 3 the interpreter. The two flags after the
  // type ask for the file header and the program headers. The last argument gives explicit
  // permissions; 6 is read plus write.
  lang_add_phdr("text", lk_expr_int(1), 1, 1, nullptr, nullptr);
  lang_add_phdr("data", lk_expr_int(1), 0, 0, nullptr, lk_expr_int(6));
  lang_add_phdr("interp", lk_expr_int(3), 0, 0, nullptr, nullptr);
  // Each row is one output section, in layout order, with the headers it names. The order matters
  // because a section without a list takes its header from its neighbours.
  struct row {
    const char *section;
    std::vector<const char *> phdrs;
    uint32_t flags;
  } rows[] = {
      {".first", {}, SEC_ALLOC},           // before any list: the next list
      {".interp", {"interp", "text"}, SEC_ALLOC},
      {".text", {"text"}, SEC_ALLOC},
      {".data", {"data"}, SEC_ALLOC},
      {".bss", {}, SEC_ALLOC},             // the last list
      {".debug", {}, 0},                   // not allocated
      {".note", {"NONE"}, SEC_ALLOC},
      {".bad", {"missing"}, SEC_ALLOC},
  };
  for (const row &r : rows) {
    stmt_output_section *os = lang_get_output_section_stmt(r.section, 0, 1);
    lang_make_output_section(os, r.flags);
    lang_output_section_phdr_list *list = nullptr;
    // Nodes are put in front of the list, so going through the names backwards leaves them in
    // written order: interp before text for .interp.
    for (auto it = r.phdrs.rbegin(); it != r.phdrs.rend(); ++it)
      list = new lang_output_section_phdr_list{list, *it, 0};
    os->phdrs = list;
  }
  recorded_phdrs.clear();
  // .first borrows the next list and lands in text. .bss carries on with data. .debug is not
  // allocated and .note says NONE, so neither is in any header. The unknown name for .bad is
  // reported and the remaining work goes on.
  std::string err = captured_stderr(lang_record_phdrs);
  EXPECT_EQ(err, "lk: section `.bad' assigned to non-existent phdr `missing'\n");
  ASSERT_EQ(recorded_phdrs.size(), 3u);
  EXPECT_EQ(recorded_phdrs[0].sections, (std::vector<std::string>{".first", ".interp", ".text"}));
  EXPECT_TRUE(recorded_phdrs[0].file_header && recorded_phdrs[0].program_headers);
  EXPECT_EQ(recorded_phdrs[1].sections, (std::vector<std::string>{".data", ".bss"}));
  EXPECT_TRUE(recorded_phdrs[1].flags_valid);
  EXPECT_EQ(recorded_phdrs[1].flags, 6u);
  // The interpreter's header takes only the sections that name it.
  EXPECT_EQ(recorded_phdrs[2].sections, (std::vector<std::string>{".interp"}));

  tov_close_no_write(lang_output_tov);
  lang_output_tov = nullptr;
  lk_output_discard();
  rmdir(dir);
  tov_elf_hooks = saved_hooks;
  _tov_set_target_list_for_testing(nullptr);
}

// ---------------------------------------------------------------------
// Versions and dynamic lists

TEST_F(LangTest, VersionPatterns) {
  // The C++ source "foo\\*" is the text foo\*. The backslash makes the star an ordinary character,
  // so it is stripped and the pattern is flagged literal. The same star without it, below, keeps
  // the pattern a wildcard.
  lang_version_pattern *p = lang_new_version_pattern(nullptr, "foo\\*", nullptr, 0);
  EXPECT_STREQ(p->pattern, "foo*");
  EXPECT_TRUE(p->flags & LANG_VERSION_LITERAL);
  p = lang_new_version_pattern(nullptr, "foo*", "C++", 0);
  EXPECT_STREQ(p->pattern, "foo*");
  EXPECT_FALSE(p->flags & LANG_VERSION_LITERAL);
  EXPECT_EQ(p->flags & LANG_VERSION_LANG_MASK, LANG_VERSION_LANG_CPLUSPLUS);
  // The last argument forces a literal reading, so the star in a*b matches only a star.
  p = lang_new_version_pattern(nullptr, "a*b", nullptr, 1);
  EXPECT_TRUE(p->flags & LANG_VERSION_LITERAL);
  // An unknown language is reported but does not end the run.
  EXPECT_EQ(captured_stderr([] { lang_new_version_pattern(nullptr, "x", "Fortran", 0); }),
            "lk: unknown language `Fortran' in version information\n");
}

TEST_F(LangTest, VersionRegistration) {
  lang_version_pattern *g1 = lang_new_version_pattern(nullptr, "foo", nullptr, 0);
  // The first argument holds the global patterns and the second the local ones: V1 exports foo and
  // hides everything else.
  lang_version_node *v1 = lang_new_version_node(g1, lang_new_version_pattern(nullptr, "*", nullptr, 0));
  lang_register_version("V1", v1, nullptr);
  EXPECT_EQ(v1->vernum, 1);
  // Sets up a clash: foo is global in V1 and local in V2. Duplicates are looked for across both
  // kinds and across versions, not just within one list.
  lang_version_pattern *l2 = lang_new_version_pattern(nullptr, "foo", nullptr, 0);
  lang_version_node *v2 = lang_new_version_node(nullptr, l2);
  lang_version_node *v3 = lang_new_version_node(nullptr, nullptr);
  std::string err = captured_stderr([] {});
  // Captured by hand because the calls use v2 and v3, which a lambda without captures could not
  // reach.
  testing::internal::CaptureStderr();
  lang_register_version("V2", v2, lang_add_version_dependency(nullptr, "V1"));
  // Causes two errors at once, an unknown dependency and a tag already in use. The dependency is
  // reported first, and the node is still added to the list.
  lang_register_version("V1", v3, lang_add_version_dependency(nullptr, "V9"));
  lang_register_version(nullptr, lang_new_version_node(nullptr, nullptr), nullptr);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "lk: duplicate expression `foo' in version information\n"
            "lk: unable to find version dependency `V9'\n"
            "lk: duplicate version tag `V1'\n"
            "lk: anonymous version tag cannot be combined with other version tags\n");
  ASSERT_NE(v2->deps, nullptr);
  // The dependency was given as the text "V1" and now points at the node itself. This works
  // because V1 was registered earlier.
  EXPECT_EQ(v2->deps->version_needed, v1);
  int count = 0;
  for (lang_version_node *v = lang_version_list; v; v = v->next) ++count;
  EXPECT_EQ(count, 3);  // both V1 tags stay; the anonymous one does not
  // Matching: the literal first, the wildcard of the locals.
  EXPECT_EQ(lang_version_match(&v1->globals, nullptr, "foo"), v1->globals.list);
  EXPECT_EQ(lang_version_match(&v1->globals, nullptr, "bar"), nullptr);
  EXPECT_NE(lang_version_match(&v1->locals, nullptr, "bar"), nullptr);
}

TEST_F(LangTest, DynamicListCxxPatterns) {
  lang_dynamic_list_cpp_new();
  ASSERT_NE(lang_dynamic_list_head, nullptr);
  lang_version_pattern *p = lang_dynamic_list_head->head.list;
  ASSERT_TRUE(p && p->next);
  // New entries go in front: the delete pattern precedes new, and the typeinfo pattern added next
  // comes before both. The second call extends the existing list instead of replacing it.
  EXPECT_STREQ(p->pattern, "operator delete*");
  EXPECT_STREQ(p->next->pattern, "operator new*");
  lang_dynamic_list_cpp_typeinfo();
  EXPECT_STREQ(lang_dynamic_list_head->head.list->pattern, "typeinfo for*");
  // The patterns have to be finalized before matching. After that a mangled symbol is compared in
  // its readable form, so _Znwj can meet a pattern written as C++ text.
  lang_finalize_version_patterns(&lang_dynamic_list_head->head);
  // _Znwj is operator new(unsigned int).
  lang_version_pattern *m = lang_version_match(&lang_dynamic_list_head->head, nullptr, "_Znwj");
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->pattern, "operator new*");
}

// ---------------------------------------------------------------------
// Program headers

TEST_F(LangTest, PhdrsWithFileHeaderAfterPlainLoad) {
  lk_config.make_executable = 1;
  // Two loadable headers without the file header or program headers. The third call asks for both,
  // which is too late once an earlier loadable header lacks them.
  lang_add_phdr("text", lk_expr_int(1), 0, 0, nullptr, nullptr);
  lang_add_phdr("data", lk_expr_int(1), 0, 0, nullptr, nullptr);
  std::string err =
      captured_stderr([] { lang_add_phdr("hdr", lk_expr_int(1), 1, 1, nullptr, nullptr); });
  EXPECT_EQ(err,
            "lk:: PHDRS and FILEHDR are not supported when prior PT_LOAD headers lack them\n");
  EXPECT_EQ(lk_config.make_executable, 0);
  int n = 0;
  // The offending header is still recorded. The error only clears make_executable, so reading can
  // continue and report further problems.
  for (lang_phdr *p = lang_phdr_list; p; p = p->next) ++n;
  EXPECT_EQ(n, 3);
}

// ---------------------------------------------------------------------
// File search

TEST_F(LangTest, UnsafeLibraryDirectories) {
  lk_cmdline_state.poison_system_directories = 1;
  EXPECT_EQ(captured_stderr([] { lkfile_add_library_dir("/usr/lib64", 1); }),
            "lk: warning: library search path \"/usr/lib64\" is unsafe for cross-compilation\n");
  // The leading = exempts the path from the check although it names a system directory. It is
  // removed before the path is stored, as the list at the end shows.
  EXPECT_EQ(captured_stderr([] { lkfile_add_library_dir("=/usr/lib", 1); }), "");
  EXPECT_EQ(captured_stderr([] { lkfile_add_library_dir("/opt/lib", 1); }), "");
  // Turns the same finding from a warning into an error that clears make_executable. The directory
  // is added either way.
  lk_cmdline_state.error_poison_system_directories = 1;
  lk_config.make_executable = 1;
  EXPECT_EQ(captured_stderr([] { lkfile_add_library_dir("/lib", 0); }),
            "lk: error: library search path \"/lib\" is unsafe for cross-compilation\n");
  EXPECT_EQ(lk_config.make_executable, 0);
  lk_cmdline_state.poison_system_directories = 0;
  EXPECT_EQ(captured_stderr([] { lkfile_add_library_dir("/usr/local/lib", 1); }), "");
  // From now on directories passed with 0, those from scripts, are dropped without a message. /lib
  // was also passed with 0 but came before this setting, so it stays in the list.
  lk_config.only_cmdline_lib_dirs = 1;
  lkfile_add_library_dir("/script/dir", 0);
  std::vector<std::string> dirs;
  for (lk_search_dir *d = lk_library_dirs; d; d = d->next) dirs.push_back(d->name);
  EXPECT_EQ(dirs, (std::vector<std::string>{"/usr/lib64", "/usr/lib", "/opt/lib", "/lib",
                                            "/usr/local/lib"}));
}

TEST_F(LangTest, ArchSuffixesAreLowerCased) {
  lkfile_add_arch_suffix("");
  lkfile_add_arch_suffix("XYZ");
  ASSERT_TRUE(lk_arch_suffixes && lk_arch_suffixes->next);
  // The suffix used for searching is lower-cased, while lk_arch_suffix_given keeps the spelling as
  // it was passed.
  EXPECT_STREQ(lk_arch_suffixes->next->name, "xyz");
  EXPECT_STREQ(lk_arch_suffix_given, "XYZ");
}

TEST_F(LangTest, ScriptsAreFoundAlongTheLibraryDirectories) {
  char dir[] = "/tmp/lklang_script_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string script = std::string(dir) + "/found.ld";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // script is opened.
  std::ofstream(script) << "ENTRY(x)\n";
  lkfile_add_library_dir("/nonexistent/dir", 1);
  lkfile_add_library_dir(dir, 1);
  // Makes each attempt print a line on standard output, which is how the order of the search can
  // be checked: the name as given first, then each library directory in turn.
  verbose = 1;
  testing::internal::CaptureStdout();
  lkfile_open_script_stream("found.ld", 0);
  std::string out = testing::internal::GetCapturedStdout();
  verbose = 0;
  EXPECT_EQ(out, "cannot find script file found.ld\n"
                 "cannot find script file /nonexistent/dir/found.ld\n"
                 "opened script file " + script + "\n");
  // The found stream is the scanner's input now, from its first line.
  EXPECT_STREQ(lex_current_filename(), script.c_str());
  EXPECT_EQ(lk_lineno, 1u);
  lex_reset();
  // With no match anywhere the program ends. The system's error text differs between platforms, so
  // the expected message leaves it open with a pattern.
  EXPECT_EXIT(lkfile_open_script_stream("missing.ld", 0), testing::ExitedWithCode(1),
              "lk: cannot open linker script file missing.ld: .*\n");
  unlink(script.c_str());
  rmdir(dir);
}

// The default script is looked for in the script directory only: the
// directory beside the program that holds "lkscripts".
TEST_F(LangTest, DefaultScriptComesFromTheScriptDirectory) {
  char dir[] = "/tmp/lklang_install_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string program = std::string(dir) + "/lk";
  std::string scripts = std::string(dir) + "/lkscripts";
  std::string script = std::string(dir) + "/default.ld";
  // The directory stays empty: its presence alone marks the parent as the script directory. The
  // script itself lies beside it, not in it.
  ASSERT_EQ(mkdir(scripts.c_str(), 0755), 0);
  std::ofstream(script) << "ENTRY(x)\n";
  std::ofstream(program) << "";
  const char *saved_program = lk_program_name;
  // The script directory is derived from the program's path, so the name must point into the
  // temporary tree during the call. It is restored before the string it points to goes away.
  lk_program_name = program.c_str();
  verbose = 1;
  testing::internal::CaptureStdout();
  lkfile_open_default_script("default.ld");
  std::string out = testing::internal::GetCapturedStdout();
  verbose = 0;
  lk_program_name = saved_program;
  // Not tried as given: the script directory only.
  EXPECT_EQ(out, "opened script file " + script + "\n");
  unlink(script.c_str());
  unlink(program.c_str());
  rmdir(scripts.c_str());
  rmdir(dir);
}

// A library candidate that is a text file naming another output format
// is skipped and the search goes on; one naming the output's format is
// taken (and read as a script later).
TEST_F(LangTest, ScriptCandidatesOfAnotherFormatAreSkipped) {
  char dir[] = "/tmp/lklang_cand_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string other = std::string(dir) + "/other";
  std::string mine = std::string(dir) + "/mine";
  mkdir(other.c_str(), 0755);
  mkdir(mine.c_str(), 0755);
  std::ofstream(other + "/libfoo.a") << "/* for S-records */ OUTPUT_FORMAT(srec) INPUT(-lbar 0x10)\n";
  std::ofstream(mine + "/libfoo.a") << "OUTPUT_FORMAT(elf32-tradbigmips, elf32-tradbigmips, "
                                       "elf32-tradlittlemips)\nGROUP(x.o)\n";
  // The output format is elf32-tradlittlemips. The first candidate names srec and is passed over;
  // the second lists three formats, and with little endian chosen its third name is the one
  // compared, which matches.
  default_output_target = "elf32-tradlittlemips";
  lk_cmdline_state.endian = LK_ENDIAN_LITTLE;
  lkfile_add_library_dir(other.c_str(), 1);
  lkfile_add_library_dir(mine.c_str(), 1);
  // The search tries one file name per suffix, so the empty suffix is needed for plain libfoo.a to
  // be tried.
  lkfile_add_arch_suffix("");
  stmt_input_file *f = lang_queue_input_file("foo", LANG_INPUT_SEARCH_LIBRARY, nullptr);
  testing::internal::CaptureStderr();
  lkfile_open_input(f);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "lk: skipping incompatible " + other + "/libfoo.a when searching for -lfoo\n");
  ASSERT_NE(f->the_tov, nullptr);
  // After a successful search the statement holds the full path, and its search flag is cleared
  // because nothing is left to look for.
  EXPECT_EQ(std::string(f->filename), mine + "/libfoo.a");
  EXPECT_FALSE(f->flags & LANG_INPUT_SEARCH_DIRS);
  EXPECT_EQ(lk_assumed_script, 0);
  // Silent with --no-warn-search-mismatch.
  lk_cmdline_state.warn_search_mismatch = 0;
  // A second statement for the same library goes through the same search and skips the same file,
  // now without the message.
  stmt_input_file *g = lang_queue_input_file("foo", LANG_INPUT_SEARCH_LIBRARY, nullptr);
  testing::internal::CaptureStderr();
  lkfile_open_input(g);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The opened candidates leave the library's file cache as they came.
  for (stmt_input_file *opened : {f, g}) {
    if (opened->the_tov) {
      EXPECT_TRUE(tov_close_no_write(opened->the_tov));
    }
  }
  lk_cmdline_state.endian = LK_ENDIAN_UNSET;
  lex_reset();
  for (const std::string &d : {other, mine}) {
    unlink((d + "/libfoo.a").c_str());
    rmdir(d.c_str());
  }
  rmdir(dir);
}

TEST_F(LangTest, MissingInputsAreMarked) {
  testing::internal::CaptureStderr();
  stmt_input_file *f = lang_queue_input_file("/nonexistent/abs.o", LANG_INPUT_SEARCH_FILE, nullptr);
  // A directory and a suffix are set up so that a search would have somewhere to look. The single
  // attempt in the output then shows that none took place.
  lkfile_add_library_dir("/tmp", 1);
  lkfile_add_arch_suffix("");
  verbose = 1;
  testing::internal::CaptureStdout();
  lkfile_open_input(f);
  std::string out = testing::internal::GetCapturedStdout();
  verbose = 0;
  std::string err = testing::internal::GetCapturedStderr();
  // An absolute name is not searched in the directories.
  EXPECT_EQ(out, "attempt to open /nonexistent/abs.o failed\n");
  EXPECT_EQ(err, "lk: cannot find /nonexistent/abs.o\n");
  // The failure is marked on the statement and in the current flags, and the call returns
  // normally, so further missing files can be reported in the same run.
  EXPECT_TRUE(f->flags & LANG_INPUT_MISSING);
  EXPECT_TRUE(lang_current_input_flags & LANG_INPUT_MISSING);
}

TEST_F(LangTest, LibrariesAreSearchedSuffixBySuffix) {
  lkfile_add_library_dir("/nonexistent/a", 1);
  lkfile_add_library_dir("/nonexistent/b", 1);
  // Suffixes form the outer loop and directories the inner one: every directory is tried with the
  // empty suffix before any is tried with xyz. Two of each give four attempts.
  lkfile_add_arch_suffix("");
  lkfile_add_arch_suffix("XYZ");
  stmt_input_file *f = lang_queue_input_file("foo", LANG_INPUT_SEARCH_LIBRARY, nullptr);
  verbose = 1;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  lkfile_open_input(f);
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  verbose = 0;
  EXPECT_EQ(out,
            "attempt to open /nonexistent/a/libfoo.a failed\n"
            "attempt to open /nonexistent/b/libfoo.a failed\n"
            "attempt to open /nonexistent/a/libfooxyz.a failed\n"
            "attempt to open /nonexistent/b/libfooxyz.a failed\n");
  // One message for the whole search, using the name as the user wrote it and not the last path
  // tried.
  EXPECT_EQ(err, "lk: cannot find -lfoo\n");
}

}  // namespace
