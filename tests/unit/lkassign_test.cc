// Assignment passes: dot through output sections, assignments inside and
// between them, the end-symbol rule, DEFINED across passes, data statements
// that stay invalid, and the output section a symbol assigned between
// output statements belongs to; the same with the link hash table as the
// symbol table.
#include <gtest/gtest.h>

#include <string>

#include "lk/config.h"
#include "lk/emul.h"
#include "lk/lkassign.h"
#include "lk/lkexp.h"
#include "lk/lkgram.h"
#include "lk/lklang.h"
#include "lk/lklex.h"
#include "lk/lklinksyms.h"
#include "lk/lkmain.h"
#include "simple_formats_util.h"
#include "tov/linker.h"

namespace {

// A run's layout state as the start of a link leaves it.
void start_run() {
  lk_program_name = "lk";
  lk_set_config_defaults();
  lex_reset();
  lang_reset_recorded();
  lk_expr_use_local_symbols();
  lkemul_choose("elf32vemo");
}

// A parse error ends only this helper, since ASSERT_EQ returns from the function it stands in. The
// test that called it is marked failed but goes on.
void parse(const char *text) {
  lex_push_text(text, "t", 1);
  lk_parser_input = LK_PARSE_SCRIPT_INPUT;
  ASSERT_EQ(lk_script_parse(), 0);
}

class AssignTest : public testing::Test {
 protected:
  tov *output = nullptr;

  void SetUp() override { start_run(); }
  void TearDown() override {
    // The global is cleared before the close so that it never points to a closed descriptor. The
    // output member keeps its old value, which matters to a test that calls TearDown itself.
    lang_output_tov = nullptr;
    if (output) tov_close_no_write(output);
  }
  // Parses the script and gives every output statement a section at the
  // given address and size (in statement order; flags alloc unless noted).
  void layout(const char *text, const std::vector<std::pair<uint32_t, uint32_t>> &places,
              uint32_t noalloc_mask = 0) {
    parse(text);
    output = simple_test::new_output("srec");
    lang_output_tov = output;
    size_t i = 0;
    for (stmt_output_section *os = lang_output_stmts; os; os = os->next) {
      // The absolute statement gets no section and uses up no place, so i counts only the real
      // output statements. The same i picks the bit in noalloc_mask: 0x2 makes the second
      // statement unallocated.
      if (os == lang_abs_output_stmt) continue;
      // Too few places fail the test here; surplus places are ignored.
      ASSERT_LT(i, places.size()) << os->name;
      uint32_t flags = (noalloc_mask >> i) & 1 ? SEC_HAS_CONTENTS
                                               : SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS;
      os->os_section = tov_new_section_with_flags(output, os->name, flags);
      // Address and size are set by hand, so the assignment passes find a finished layout without
      // any sizing step before them.
      os->os_section->vma = places[i].first;
      os->os_section->size = places[i].second;
      ++i;
    }
  }
  // Looks up without creating, so a name that was never assigned gives null.
  static lk_expr_symbol *sym(const char *name) {
    bool failed = false;
    return lk_expr_symbols->lookup(name, false, &failed);
  }
  // Symbol values are relative to their section, so the section's address is added to get an
  // absolute one. A symbol at offset 0x20 of a section at 0x100 gives 0x120. A missing symbol
  // fails the test and yields 0.
  static uint32_t value(const char *name) {
    lk_expr_symbol *s = sym(name);
    EXPECT_NE(s, nullptr) << name;
    if (!s) return 0;
    tov_section *sec = lk_expr_symbols->section(s);
    return lk_expr_symbols->value(s) + (sec ? sec->vma : 0);
  }
  static const char *section_name(const char *name) {
    lk_expr_symbol *s = sym(name);
    tov_section *sec = s ? lk_expr_symbols->section(s) : nullptr;
    return sec ? sec->name : "(none)";
  }
};

TEST_F(AssignTest, DotFollowsOutputSectionsAndInnerAssignments) {
  layout("SECTIONS { .text 0x100 : { a = .; } c = .; .data : { d = .; } e = .; }",
         {{0x100, 0x20}, {0x200, 0x10}});
  lang_run_assignments(lang_final_phase);
  EXPECT_EQ(value("a"), 0x100u);
  EXPECT_EQ(value("c"), 0x120u);  // the section's address plus its size
  EXPECT_EQ(value("d"), 0x200u);
  EXPECT_EQ(value("e"), 0x210u);
}

TEST_F(AssignTest, EachPassCountsAnIteration) {
  layout("x = 1;", {});
  // Compared with the earlier count, so the test does not depend on where the counter starts.
  int before = lang_stmt_iteration;
  lang_run_assignments(lang_mark_phase);
  lang_run_assignments(lang_assigning_phase);
  EXPECT_EQ(lang_stmt_iteration, before + 2);
}

TEST_F(AssignTest, EndSymbolNames) {
  struct {
    const char *name;
    bool end;
  } cases[] = {{"end", true}, {"_end", true}, {"__end", true}, {"___end", true},
               {"end_", false}, {"_endx", false}, {"_", false}, {"en", false}, {"_End", false}};
  // Leading underscores are optional, but the rest must be exactly "end": a suffix, another case
  // or a shorter word does not count.
  for (auto &c : cases) EXPECT_EQ(lang_is_end_symbol(c.name), c.end) << c.name;
}

TEST_F(AssignTest, OutputStatementsAfterEndAreMarked) {
  // The mark depends on statement order: .text stands before __end and stays unmarked, .data
  // stands after it.
  layout("SECTIONS { .text : { } __end = .; .data : { } }", {{0x100, 0x10}, {0x200, 0x10}});
  lang_run_assignments(lang_final_phase);
  stmt_output_section *text = lang_get_output_section_stmt(".text", 0, 0);
  stmt_output_section *data = lang_get_output_section_stmt(".data", 0, 0);
  EXPECT_FALSE(text->status & LANG_OUTPUT_AFTER_END);
  EXPECT_TRUE(data->status & LANG_OUTPUT_AFTER_END);
}

TEST_F(AssignTest, SymbolBetweenOutputStatementsBelongsToASection) {
  // After an assignment to dot at the outer level: the next allocated
  // output section; without it: the previous one.
  struct {
    const char *script;
    const char *section;
  } cases[] = {
      {"SECTIONS { .text : { } . = 0x180; s = .; .data : { } }", ".data"},
      {"SECTIONS { .text : { } s = .; .data : { } }", ".text"},
      // The next statement's section is not allocated: back from there.
      {"SECTIONS { .text : { } . = 0x180; s = .; .note : { } .data : { } }", ".text"},
  };
  for (auto &c : cases) {
    // Each case needs a fresh run, so the fixture's steps are called by hand. Clearing output
    // after TearDown keeps the next TearDown, including the fixture's own at the end, from closing
    // the same descriptor twice.
    SetUp();
    // Only the script with .note has a third statement; its mask 0x2 takes the alloc flag from
    // .note, the second one.
    layout(c.script, {{0x100, 0x10}, {0x200, 0x10}, {0x300, 0x10}},
           std::string(c.script).find(".note") != std::string::npos ? 0x2u : 0u);
    lang_run_assignments(lang_final_phase);
    EXPECT_STREQ(section_name("s"), c.section) << c.script;
    TearDown();
    output = nullptr;
  }
}

TEST_F(AssignTest, SymbolBeforeAnyOutputSectionTakesTheFirstAllocatedOne) {
  layout("SECTIONS { s = .; .text 0x100 : { } }", {{0x100, 0x10}});
  lang_run_assignments(lang_final_phase);
  EXPECT_STREQ(section_name("s"), ".text");
}

TEST_F(AssignTest, DefinedCountsFromThePassOfTheAssignment) {
  layout("p = DEFINED(late) ? 1 : 2; late = 5; q = DEFINED(late) ? 1 : 2;"
         "r = DEFINED(input_sym) ? 1 : 2;",
         {});
  bool failed = false;
  lk_expr_symbol *input = lk_expr_symbols->lookup("input_sym", true, &failed);
  lk_expr_symbols->define(input, 0x40, &tov_abs_section);
  // The repeated pass is the point: from the second one on, late already has a value from the pass
  // before, yet p, which stands ahead of the assignment, must still get 2. q stands after it and
  // gets 1, and input_sym is not assigned by the script at all, so r gets 1.
  for (lang_eval_phase phase : {lang_assigning_phase, lang_assigning_phase, lang_final_phase}) {
    lang_run_assignments(phase);
    EXPECT_EQ(value("p"), 2u);
    EXPECT_EQ(value("q"), 1u);
    EXPECT_EQ(value("r"), 1u);
  }
}

TEST_F(AssignTest, DataStatementWithUndefinedSymbolIsFatalInTheFinalPass) {
  layout("SECTIONS { .data : { LONG(nowhere) } }", {{0x200, 4}});
  lang_run_assignments(lang_assigning_phase);  // not yet fatal
  // The statement under test exits the process, so it runs in a child; the assigning pass above
  // ran in the test itself and had to return.
  EXPECT_EXIT(lang_run_assignments(lang_final_phase), testing::ExitedWithCode(1), "");
}

TEST_F(AssignTest, DataStatementsAdvanceDot) {
  // The sizes add up without alignment: 0x200 + 1 = 0x201, + 2 = 0x203, + 4 = 0x207, + 8 = 0x20f.
  // That makes 15 bytes, the size given to the section.
  layout("SECTIONS { .data : { BYTE(1) a = .; SHORT(2) b = .; LONG(3) c = .; QUAD(4) d = .; } }",
         {{0x200, 15}});
  lang_run_assignments(lang_final_phase);
  EXPECT_EQ(value("a"), 0x201u);
  EXPECT_EQ(value("b"), 0x203u);
  EXPECT_EQ(value("c"), 0x207u);
  EXPECT_EQ(value("d"), 0x20fu);
}

// With the link hash table installed: script assignments define entries of
// the link, references make undefined entries on the link's undefined list,
// and DEFINED sees what an input defined.
class LinkSymbolsTest : public testing::Test {
 protected:
  tov *output = nullptr;
  void SetUp() override {
    start_run();
    output = simple_test::new_output("srec");
    lang_output_tov = output;
    // The table is created from the output descriptor and must exist before the expression code is
    // switched over to it.
    lk_link_info.hash = _tov_generic_link_table_create(output);
    ASSERT_NE(lk_link_info.hash, nullptr);
    lk_expr_use_link_symbols();
  }
  void TearDown() override {
    // Expressions go back to the local symbols before the table they were using is released.
    lk_expr_use_local_symbols();
    _tov_generic_link_table_release(lk_link_info.hash);
    lk_link_info.hash = nullptr;
    lang_output_tov = nullptr;
    tov_close_no_write(output);
  }
  static tov_link_hash_entry *entry(const char *name) {
    return tov_link_hash_lookup(lk_link_info.hash, name, false, false, true);
  }
};

TEST_F(LinkSymbolsTest, AssignmentsDefineLinkEntries) {
  parse("stack_size = 0x400; top = stack_size + 0x10; EXTERN(needed)");
  lang_run_assignments(lang_final_phase);
  tov_link_hash_entry *top = entry("top");
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->type, tov_link_hash_defined);
  // The section address is added so that the check holds whichever section the symbol was put in:
  // 0x400 + 0x10 = 0x410.
  EXPECT_EQ(top->def_value + top->def_section->vma, 0x410u);
  tov_link_hash_entry *needed = entry("needed");
  ASSERT_NE(needed, nullptr);
  EXPECT_EQ(needed->type, tov_link_hash_undefined);
  bool listed = false;
  for (tov_link_hash_entry *u = lk_link_info.hash->undefs; u && !listed; u = u->next_undef) {
    listed = u == needed;
    // An entry that links to itself ends the walk, which would otherwise not stop.
    if (u->next_undef == u) break;
  }
  EXPECT_TRUE(listed);
}

TEST_F(LinkSymbolsTest, DefinedSeesSymbolsOfInputs) {
  // Creates the entry and fills it in by hand, as a defined symbol from an input would look,
  // before the script is evaluated.
  tov_link_hash_entry *e = tov_link_hash_lookup(lk_link_info.hash, "from_input", true, true, false);
  ASSERT_NE(e, nullptr);
  e->type = tov_link_hash_defined;
  e->def_section = &tov_abs_section;
  e->def_value = 7;
  parse("r = DEFINED(from_input) ? 1 : 2; s = DEFINED(nobody) ? 1 : 2;");
  lang_run_assignments(lang_final_phase);
  EXPECT_EQ(entry("r")->def_value, 1u);
  EXPECT_EQ(entry("s")->def_value, 2u);
}

}  // namespace
