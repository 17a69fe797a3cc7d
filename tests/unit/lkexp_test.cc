// Expressions: folding at construction, evaluation by phase (arithmetic,
// section-relative values, names, assignments, PROVIDE, --defsym), the
// data-segment state machine, the fill getter, the printer and the
// messages of the evaluator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lk/config.h"
#include "lk/lkexp.h"
#include "lk/lklang.h"
#include "lk/lkmain.h"
#include "lk/options.h"
#include "tov/section.h"

namespace {

// The phase, the last result, the symbol table and the options are all globals of the evaluator,
// so the fixture sets them up anew for each test and the helpers hide the phase changes.
class ExprTest : public testing::Test {
 protected:
  void SetUp() override {
    // The expected warnings and errors that are compared whole begin with this name.
    lk_program_name = "lk";
    lk_set_config_defaults();
    lang_reset_recorded();
    // Symbols then live in the evaluator's own table, so no link hash table is needed.
    lk_expr_use_local_symbols();
    lk_segment_overrides = nullptr;
  }
  void TearDown() override { lk_expr_state_data.phase = lang_first_phase; }

  static void phase(lang_eval_phase p) { lk_expr_state_data.phase = p; }

  // An output section at `vma`, its own output section.
  static tov_section *section(const char *name, uint32_t vma) {
    // Never freed, since symbols and results hold pointers to it. Being its own output section, it
    // gives a symbol the address vma plus value: 0x10 in a section at 0x1000 is 0x1010.
    auto *s = new tov_section{};
    s->name = name;
    s->vma = vma;
    s->output_section = s;
    return s;
  }
  // Enters the symbol directly, without evaluating an assignment.
  static void define(const char *name, uint32_t value, tov_section *sec) {
    bool failed = false;
    lk_expr_symbol *sym = lk_expr_symbols->lookup(name, true, &failed);
    lk_expr_symbols->define(sym, value, sec);
  }
  // Looks up without creating, so that asking does not change the answer. The value -1 means the
  // table has no such name, which differs from lk_sym_undefined, a name that was referenced but
  // has no value.
  static lk_sym_kind kind_of(const char *name) {
    bool failed = false;
    lk_expr_symbol *sym = lk_expr_symbols->lookup(name, false, &failed);
    return sym ? lk_expr_symbols->kind(sym) : static_cast<lk_sym_kind>(-1);
  }
  // The name must already be in the table, since the result of the lookup goes to value()
  // unchecked.
  static uint32_t value_of(const char *name) {
    bool failed = false;
    return lk_expr_symbols->value(lk_expr_symbols->lookup(name, false, &failed));
  }
  static lk_expr *num(uint32_t v) { return lk_expr_int(v); }
  static lk_expr *name(const char *n) { return lk_expr_name(LK_OP_NAME, n); }

  // Evaluates in the allocating phase (outside output sections unless a
  // current section is given); trees are built in the first phase, as
  // when scripts are read.
  static lk_expr_result eval(lk_expr *tree, uint32_t dot = 0,
                             tov_section *current = &tov_abs_section) {
    // The caller gets no new location counter back, as dot is a copy here; tests that need it call
    // the fold themselves. The phase returns to the first one so that trees built afterwards still
    // fold. The result is copied out because the next evaluation overwrites the global.
    phase(lang_allocating_phase);
    lk_expr_fold_with_dot(tree, current, &dot);
    phase(lang_first_phase);
    return lk_expr_state_data.result;
  }
  static std::string printed(lk_expr *tree) {
    testing::internal::CaptureStdout();
    lk_expr_print(tree);
    // The capture redirects the file descriptor, so text still in the stdio buffer has to be
    // pushed out first.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(ExprTest, ConstantsFoldWhenParsed) {
  lk_expr *sum = lk_expr_binary('+', num(3), num(4));
  ASSERT_EQ(sum->node_class, xn_const);
  EXPECT_EQ(sum->constant.value, 7u);
  // A symbol has no known value while the script is read, so the operator node stays.
  lk_expr *tree = lk_expr_binary('+', name("sym"), num(4));
  EXPECT_EQ(tree->node_class, xn_binop);
}

// Folded values of constant operators, including the two signed cases that
// trap on the host.
TEST_F(ExprTest, ArithmeticTable) {
  // Operands are 32-bit patterns. Division and remainder read them as signed, while comparison,
  // MAX and MIN read them as unsigned, so 0xFFFFFFFF is -1 for '/' but the largest number for '<'.
  // ALIGN rounds up, 0x1001 to 0x1010 for 0x10, and alignments of 0 and 1 leave the value alone.
  struct row {
    int op;
    uint32_t l, r, expected;
  } rows[] = {
      {'/', 0xFFFFFFF9u, 2, 0xFFFFFFFDu},          // -7 / 2 = -3
      {'%', 0xFFFFFFF9u, 2, 0xFFFFFFFFu},          // -7 % 2 = -1
      {'/', 0x80000000u, 0xFFFFFFFFu, 0x80000000u},  // wraps, no trap
      {'%', 0x80000000u, 0xFFFFFFFFu, 0},           // no trap
      {'<', 0xFFFFFFFFu, 1, 0},                     // unsigned
      {LK_OP_GE, 0xFFFFFFFFu, 1, 1},
      {LK_OP_MAX_K, 0xFFFFFFFFu, 1, 0xFFFFFFFFu},
      {LK_OP_MIN_K, 0xFFFFFFFFu, 1, 1},
      {LK_OP_ALIGN_K, 0x1001, 0x10, 0x1010},
      {LK_OP_ALIGN_K, 0x1001, 1, 0x1001},
      {LK_OP_ALIGN_K, 0x1001, 0, 0x1001},
      {LK_OP_LSHIFT, 1, 33, 2},                     // shift count mod 32
      {LK_OP_RSHIFT, 0x80000000u, 31, 1},           // logical
      {'-', 1, 2, 0xFFFFFFFFu},
      {LK_OP_ANDAND, 2, 3, 1},
      {LK_OP_OROR, 0, 0, 0},
      {LK_OP_EQ, 5, 5, 1},
      {LK_OP_NE, 5, 5, 0},
  };
  for (const row &r : rows) {
    lk_expr *e = lk_expr_binary(r.op, num(r.l), num(r.r));
    // Stops here if the node did not fold, because constant.value means something only in a
    // constant node.
    ASSERT_EQ(e->node_class, xn_const) << r.op;
    EXPECT_EQ(e->constant.value, r.expected) << "op " << r.op << " " << r.l << " " << r.r;
  }
  EXPECT_EQ(lk_expr_unary('-', num(5))->constant.value, 0xFFFFFFFBu);
  EXPECT_EQ(lk_expr_unary('~', num(0))->constant.value, 0xFFFFFFFFu);
  EXPECT_EQ(lk_expr_unary('!', num(7))->constant.value, 0u);
  EXPECT_EQ(lk_expr_ternary('?', num(0), num(1), num(2))->constant.value, 2u);
}

TEST_F(ExprTest, DivisionByZeroIsFatalOutsideTheMarkPhase) {
  // The division is done while the tree is built, so the error already comes from the constructor.
  // EXPECT_EXIT runs it in a child process, and the test itself goes on.
  EXPECT_EXIT(lk_expr_binary('/', num(1), num(0)), testing::ExitedWithCode(1), "/ by zero\n");
  EXPECT_EXIT(lk_expr_binary('%', num(1), num(0)), testing::ExitedWithCode(1), "% by zero\n");
  // In this phase the same division folds to 0 instead of ending the run.
  phase(lang_mark_phase);
  lk_expr *e = lk_expr_binary('/', num(1), num(0));
  ASSERT_EQ(e->node_class, xn_const);
  EXPECT_EQ(e->constant.value, 0u);
}

TEST_F(ExprTest, SectionRelativeArithmetic) {
  tov_section *s = section(".data", 0x1000);
  tov_section *t = section(".bss", 0x2000);
  // A third section, different from those of both operands, so that a result in s can only have
  // got its section from x.
  tov_section *cur = section(".other", 0x3000);
  define("x", 0x10, s);
  define("y", 0x8, t);
  // Two values of one section subtract to a plain number, which is marked by a null section.
  lk_expr_result r = eval(lk_expr_binary('-', name("x"), name("x")), 0, cur);
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.section, nullptr);
  EXPECT_EQ(r.value, 0u);
  r = eval(lk_expr_binary('+', name("x"), num(4)), 0, cur);
  EXPECT_EQ(r.section, s);
  EXPECT_EQ(r.value, 0x14u);
  r = eval(lk_expr_binary('+', num(4), name("x")), 0, cur);
  EXPECT_EQ(r.section, s);
  EXPECT_EQ(r.value, 0x14u);
  // Outside output sections numbers are absolute, so x + 4 is too.
  r = eval(lk_expr_binary('+', name("x"), num(4)));
  EXPECT_EQ(r.section, nullptr);
  EXPECT_EQ(r.value, 0x1014u);
  // With operands from different sections the addresses are used: 0x1010 - 0x2008 wraps to
  // 0xFFFFF008.
  r = eval(lk_expr_binary('-', name("x"), name("y")), 0, cur);
  EXPECT_EQ(r.section, nullptr);
  EXPECT_EQ(r.value, 0x1010u - 0x2008u);
  // ABSOLUTE names the absolute section explicitly, unlike the plain numbers above, whose section
  // is null.
  r = eval(lk_expr_unary(LK_OP_ABSOLUTE, name("x")));
  EXPECT_EQ(r.section, &tov_abs_section);
  EXPECT_EQ(r.value, 0x1010u);
}

TEST_F(ExprTest, UndefinedSymbolsBecomeUndefinedThenFatal) {
  lk_expr *tree = lk_expr_binary('+', name("missing"), num(1));
  // Evaluating an unknown name gives no valid result but enters the name as undefined. Only the
  // final phase, by which all symbols should be known, makes the same tree fatal.
  EXPECT_FALSE(eval(tree).valid);
  EXPECT_EQ(kind_of("missing"), lk_sym_undefined);
  phase(lang_final_phase);
  EXPECT_EXIT(lk_expr_fold_no_dot(tree), testing::ExitedWithCode(1),
              "undefined symbol `missing' referenced in expression\n");
}

TEST_F(ExprTest, AssignmentsToDot) {
  tov_section *s = section(".text", 0x100);
  // The counter is an address and not an offset into .text: 0x180 + 0x10 gives 0x190.
  uint32_t dot = 0x180;
  lk_expr *forward = lk_expr_assign(".", lk_expr_binary('+', name("."), num(0x10)), 0);
  lk_expr *back = lk_expr_assign(".", lk_expr_binary('-', name("."), num(4)), 0);
  phase(lang_allocating_phase);
  lk_expr_fold_with_dot(forward, s, &dot);
  EXPECT_EQ(dot, 0x190u);
  // Stepping back by 4 would give 0x18c, below the present 0x190. The failure happens in a child
  // process, so dot is unchanged here.
  EXPECT_EXIT(lk_expr_fold_with_dot(back, s, &dot), testing::ExitedWithCode(1),
              "cannot move location counter backwards \\(from 00000190 to 0000018c\\)\n");
  // Building the node is allowed; it is the fold without a location counter that refuses it.
  EXPECT_EXIT(lk_expr_fold_no_dot(lk_expr_assign(".", num(4), 0)), testing::ExitedWithCode(1),
              "assignment to location counter invalid outside of SECTIONS\n");
  EXPECT_EXIT(lk_expr_fold_no_dot(lk_expr_provide(".", num(4), 0)), testing::ExitedWithCode(1),
              "can not PROVIDE assignment to location counter\n");
}

TEST_F(ExprTest, ProvideDefinesOnlyReferencedSymbols) {
  lk_expr *provide = lk_expr_provide("sym", num(1), 0);
  // Nothing refers to sym yet, so the node neither defines it nor enters it in the table, and it
  // stays xn_provide to be tried again in a later pass.
  eval(provide);
  EXPECT_EQ(kind_of("sym"), static_cast<lk_sym_kind>(-1));
  EXPECT_EQ(provide->node_class, xn_provide);
  eval(name("sym"));  // an object's reference
  EXPECT_EQ(kind_of("sym"), lk_sym_undefined);
  eval(provide);
  EXPECT_EQ(kind_of("sym"), lk_sym_defined);
  EXPECT_EQ(value_of("sym"), 1u);
  // The node remembers that it supplied the definition. Without this a later pass would find sym
  // defined and take it for someone else's, and the value could no longer change.
  EXPECT_EQ(provide->node_class, xn_provided);
  // A provided node redefines its symbol like a plain assignment.
  provide->store.src = num(2);
  eval(provide);
  EXPECT_EQ(value_of("sym"), 2u);
}

// Both trees are folded in the first phase with a value that can't be resolved. The --defsym form
// defines its symbol all the same, while the ordinary assignment does not even enter b in the
// table.
TEST_F(ExprTest, DefsymWithUndefinedValueStillDefinesEarly) {
  lk_expr *defsym = lk_expr_defsym("a", name("nowhere"));
  phase(lang_first_phase);
  lk_expr_fold_no_dot(defsym);
  EXPECT_EQ(kind_of("a"), lk_sym_defined);
  lk_expr *plain = lk_expr_assign("b", name("nowhere"), 0);
  lk_expr_fold_no_dot(plain);
  EXPECT_EQ(kind_of("b"), static_cast<lk_sym_kind>(-1));
}

TEST_F(ExprTest, SelfAssignmentLeavesADefinedSymbolAlone) {
  tov_section *s = section(".data", 0x1000);
  define("x", 0x20, s);
  // In script form this is x = DEFINED (x) ? x : 4. The value read back is still the offset 0x20
  // and not the address 0x1020, so the symbol was left as it stood in its section.
  lk_expr *tree = lk_expr_assign(
      "x", lk_expr_ternary('?', lk_expr_name(LK_OP_DEFINED, "x"), name("x"), num(4)), 0);
  eval(tree);
  EXPECT_EQ(value_of("x"), 0x20u);
  // The same form with a symbol that has no definition takes the other branch and gets 4.
  lk_expr *other = lk_expr_assign(
      "z", lk_expr_ternary('?', lk_expr_name(LK_OP_DEFINED, "z"), name("z"), num(4)), 0);
  eval(other);
  EXPECT_EQ(value_of("z"), 4u);
}

TEST_F(ExprTest, DataSegmentStateMachine) {
  // An alias of the global state, which carries over from one evaluation to the next. The order of
  // the calls below therefore matters.
  auto &ds = lk_expr_state_data.dataseg;
  lk_expr *align = lk_expr_binary(LK_OP_DATA_SEGMENT_ALIGN, num(0x10000), num(0x1000));
  ASSERT_EQ(align->node_class, xn_binop);  // not in the first phase
  lk_expr_result r = eval(align, 0x12345);
  EXPECT_TRUE(r.valid);
  // The counter is rounded up to the maximum page size, 0x20000, and its offset within such a
  // page, 0x2345, is added back.
  EXPECT_EQ(r.value, 0x22345u);
  EXPECT_EQ(ds.phase, exp_dataseg_align_seen);
  EXPECT_EQ(ds.min_base, 0x12345u);
  EXPECT_EQ(ds.base, 0x22345u);
  EXPECT_EQ(ds.relro, 1);
  // DATA_SEGMENT_RELRO_END(0x10, 0x22400): the grammar passes (0x22400, 0x10).
  r = eval(lk_expr_binary(LK_OP_DATA_SEGMENT_RELRO_END, num(0x22400), num(0x10)), 0x22400);
  // The value is the address passed in, while the recorded end includes the offset: 0x22400 + 0x10
  // = 0x22410.
  EXPECT_EQ(r.value, 0x22400u);
  EXPECT_EQ(ds.relro_end, 0x22410u);
  EXPECT_EQ(ds.phase, exp_dataseg_relro_seen);
  EXPECT_EQ(ds.relro, 2);
  r = eval(lk_expr_unary(LK_OP_DATA_SEGMENT_END, num(0x23000)), 0x23000);
  EXPECT_EQ(ds.phase, exp_dataseg_end_seen);
  EXPECT_EQ(ds.end, 0x23000u);
  // A second DATA_SEGMENT_ALIGN in the same pass is invalid.
  EXPECT_FALSE(eval(align, 0x12345).valid);
  // The relro adjustment takes the base; relro end rounds to the page.
  ds.phase = exp_dataseg_relro_adjust;
  // The base recorded in the first pass is returned as it is; the phase is set by hand to reach
  // this case.
  EXPECT_EQ(eval(align, 0x12345).value, 0x22345u);
  r = eval(lk_expr_binary(LK_OP_DATA_SEGMENT_RELRO_END, num(0x22400), num(0x10)), 0x22400);
  // The end 0x22410 is rounded up to the common page size, 0x23000, and the offset is taken off
  // again for the value, which makes 0x22ff0.
  EXPECT_EQ(ds.relro_end, 0x23000u);
  EXPECT_EQ(r.value, 0x23000u - 0x10u);
  ds.phase = exp_dataseg_adjust;
  // Here only the offset is rounded, to the common page size: 0x12345 + 0xfff = 0x13344, masked to
  // 0x3000, so the result is 0x23000 instead of 0x22345.
  EXPECT_EQ(eval(align, 0x12345).value, 0x20000u + ((0x12345u + 0xFFFu) & 0xF000u));
}

TEST_F(ExprTest, FillPatterns) {
  // The text of the literal decides the size, two digits to a byte, so "1234" gives two bytes and
  // not the four of a 32-bit value.
  lang_fill_pattern *f = lk_expr_get_fill(lk_expr_bigint(0x1234, const_cast<char *>("1234")),
                                          nullptr, "fill value");
  ASSERT_EQ(f->size, 2u);
  EXPECT_EQ(f->data[0], 0x12);
  EXPECT_EQ(f->data[1], 0x34);
  // With an odd number of digits the first byte takes a single one: 01 23.
  f = lk_expr_get_fill(lk_expr_bigint(0x123, const_cast<char *>("123")), nullptr, "fill value");
  ASSERT_EQ(f->size, 2u);
  EXPECT_EQ(f->data[0], 0x01);
  EXPECT_EQ(f->data[1], 0x23);
  // Folding drops the literal text.
  f = lk_expr_get_fill(
      lk_expr_binary('+', lk_expr_bigint(0x1234, const_cast<char *>("1234")), num(0)), nullptr,
      "fill value");
  // Without the text all four bytes of the value are written, the highest first.
  ASSERT_EQ(f->size, 4u);
  EXPECT_EQ(std::memcmp(f->data, "\x00\x00\x12\x34", 4), 0);
}

TEST_F(ExprTest, NonconstantValueIsFatalWhenNamed) {
  // No tree at all gives the default, even with a name for the message. A tree without a constant
  // value gives the default only if that name is null.
  EXPECT_EQ(lk_expr_get_vma(nullptr, 7, "origin"), 7u);
  EXPECT_EQ(lk_expr_get_vma(name("s"), 7, nullptr), 7u);
  EXPECT_EXIT(lk_expr_get_vma(name("s"), 0, "origin"), testing::ExitedWithCode(1),
              "nonconstant expression for origin\n");
}

TEST_F(ExprTest, RegionsLengthFoldsAndOriginWaits) {
  lang_region *r = lang_find_or_make_region("rom", 1);
  // Origin and length are set before the nodes are built, because LENGTH reads the region at
  // construction and folds to a constant. ORIGIN stays a reference until it is evaluated.
  lang_region_set_origin(r, 0x1000);
  lang_region_set_length(r, 0x800);
  lk_expr *length = lk_expr_name(LK_OP_LENGTH, "rom");
  ASSERT_EQ(length->node_class, xn_const);
  EXPECT_EQ(length->constant.value, 0x800u);
  lk_expr *origin = lk_expr_name(LK_OP_ORIGIN, "rom");
  EXPECT_EQ(origin->node_class, xn_ref);
  EXPECT_EQ(eval(origin).value, 0x1000u);
  EXPECT_EXIT(lk_expr_name(LK_OP_LENGTH, "ram"), testing::ExitedWithCode(1),
              "undefined MEMORY region `ram' referenced in expression\n");
}

TEST_F(ExprTest, Constants) {
  // CONSTANT folds when the node is built, so the page sizes must be set before that.
  lk_config.max_page_size = 0x10000;
  lk_config.common_page_size = 0x1000;
  EXPECT_EQ(lk_expr_name(LK_OP_CONSTANT, "MAXPAGESIZE")->constant.value, 0x10000u);
  EXPECT_EQ(lk_expr_name(LK_OP_CONSTANT, "COMMONPAGESIZE")->constant.value, 0x1000u);
  EXPECT_EXIT(lk_expr_name(LK_OP_CONSTANT, "PAGE"), testing::ExitedWithCode(1),
              "unknown constant `PAGE' referenced in expression\n");
}

TEST_F(ExprTest, SegmentStartTakesTheOverrideAndWarnsOnce) {
  // 0x2000 is not a multiple of the maximum page size 0x10000 set below, which calls forth the
  // warning.
  lk_segment_override seg = {nullptr, "text-segment", 0x2000, 0};
  lk_segment_overrides = &seg;
  lk_config.page_align_data = 1;
  lk_config.max_page_size = 0x10000;
  // With the option given before the script is read, it folds at once.
  testing::internal::CaptureStderr();
  lk_expr *tree =
      lk_expr_binary(LK_OP_SEGMENT_START, num(0x1000), lk_expr_name(LK_OP_NAME, "text-segment"));
  // Uses the same override a second time inside the capture, so the expected text, holding one
  // warning, shows that it is not repeated.
  lk_expr *again =
      lk_expr_binary(LK_OP_SEGMENT_START, num(0x1000), lk_expr_name(LK_OP_NAME, "text-segment"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "lk: warning: address of `text-segment' isn't multiple of maximum page size\n");
  ASSERT_EQ(tree->node_class, xn_const);
  EXPECT_EQ(tree->constant.value, 0x2000u);
  EXPECT_EQ(again->constant.value, 0x2000u);
  // No override has this name, so the default 0x1000 written in the script stands.
  lk_expr *other =
      lk_expr_binary(LK_OP_SEGMENT_START, num(0x1000), lk_expr_name(LK_OP_NAME, "data-segment"));
  EXPECT_EQ(eval(other).value, 0x1000u);
}

TEST_F(ExprTest, DefinedFollowsTheScriptsIteration) {
  lk_expr *defined = lk_expr_name(LK_OP_DEFINED, "late");  // registers the name
  ASSERT_EQ(defined->node_class, xn_ref);
  lang_stmt_iteration = 1;
  // The assignment records the iteration it ran in. DEFINED compares that with the current one, so
  // it is 1 within pass 1 and 0 in pass 2 until the assignment is reached again.
  eval(lk_expr_assign("late", num(3), 0));
  EXPECT_EQ(eval(defined).value, 1u);
  lang_stmt_iteration = 2;
  EXPECT_EQ(eval(defined).value, 0u);  // defined in an earlier pass only
  EXPECT_EQ(eval(lk_expr_name(LK_OP_DEFINED, "never")).value, 0u);
}

TEST_F(ExprTest, Printing) {
  EXPECT_EQ(printed(lk_expr_binary('+', name("x"), num(4))), "(x + 0x4)");
  EXPECT_EQ(printed(lk_expr_binary(LK_OP_ALIGN_K, name("x"), num(16))), "ALIGN (x, 0x10)");
  EXPECT_EQ(printed(lk_expr_binary(LK_OP_LSHIFT, name("x"), num(2))), "(x << 0x2)");
  // The segment name is the second operand in the tree but is printed first, in quotes, as it is
  // written in a script.
  EXPECT_EQ(printed(lk_expr_binary(LK_OP_SEGMENT_START, name("x"),
                                   lk_expr_name(LK_OP_NAME, "text-segment"))),
            "SEGMENT_START (\"text-segment\", x)");
  EXPECT_EQ(printed(lk_expr_ternary('?', name("c"), num(1), num(2))), "c?0x1:0x2");
  EXPECT_EQ(printed(lk_expr_provide("p", name("x"), 0)), "PROVIDE (p, x)");
  EXPECT_EQ(printed(lk_expr_assign("a", name("x"), 0)), "a = x");
  EXPECT_EQ(printed(lk_expr_name(LK_OP_SIZEOF, ".text")), "SIZEOF (.text)");
  EXPECT_EQ(printed(lk_expr_name(LK_OP_SIZEOF_HEADERS, nullptr)), "SIZEOF_HEADERS");
  EXPECT_EQ(printed(lk_expr_unary(LK_OP_NEXT, name("x"))), "NEXT (x)");
  EXPECT_EQ(printed(lk_expr_assert(name("x"), "msg")), "ASSERT (x, msg)");
  EXPECT_EQ(printed(nullptr), "NULL TREE\n");
  char buffer[32];
  // An unknown code has no fixed name, so the text is made in the caller's buffer.
  EXPECT_STREQ(lk_expr_operator_name(500, buffer, sizeof buffer), "<code 500>");
  EXPECT_STREQ(lk_expr_operator_name(LK_OP_REL, buffer, sizeof buffer), "relocatable");
}

// A long chain a + a + ... builds in linear time and stays walkable; a
// chain deeper than the limit ends the run instead of the stack.
TEST_F(ExprTest, DeepTreesAreBounded) {
  lk_expr *tree = name("a");
  // A lone name has depth 1 and each turn adds one level, so starting at 1 ends exactly at the
  // limit.
  for (uint32_t i = 1; i < kLkExprMaxDepth; ++i) tree = lk_expr_binary('+', tree, name("a"));
  EXPECT_EQ(tree->depth, kLkExprMaxDepth);
  tov_section *s = section(".data", 0x100);
  define("a", 1, s);
  lk_expr_result r = eval(tree, 0, s);
  EXPECT_TRUE(r.valid);
  // Each a adds its offset 1 within s, and the section's address 0x100 is not counted in.
  EXPECT_EQ(r.value, kLkExprMaxDepth);
  EXPECT_EXIT(lk_expr_binary('+', tree, name("a")), testing::ExitedWithCode(1),
              "expression nested too deeply\n");
}

// An assignment from a symbol gives the destination the source's symbol
// type; a value made of a node that names no symbol (SIZEOF_HEADERS) copies
// nothing.
TEST_F(ExprTest, AssignmentCopiesTheTypeOfANamedSymbol) {
  // Static, because a lambda that captures can't become the plain function pointer the table
  // needs.
  static int copies;
  copies = 0;
  // A copy of the table with one hook replaced, so the other operations still work on the same
  // symbols.
  lk_expr_symbol_ops ops = *lk_expr_symbols;
  ops.copy_type = [](lk_expr_symbol *, lk_expr_symbol *) { ++copies; };
  const lk_expr_symbol_ops *saved = lk_expr_symbols;
  lk_expr_symbols = &ops;
  define("src", 4, &tov_abs_section);
  eval(lk_expr_assign("dst", name("src"), 0));
  EXPECT_EQ(copies, 1);
  // This node has a null name, so there is no source symbol whose type could be copied.
  eval(lk_expr_assign("hdr", lk_expr_name(LK_OP_SIZEOF_HEADERS, nullptr), 0));
  EXPECT_EQ(kind_of("hdr"), lk_sym_defined);
  EXPECT_EQ(copies, 1);
  // The table in use is a local, so the global must be put back before the test returns.
  lk_expr_symbols = saved;
}

TEST_F(ExprTest, AssignmentWithoutValueIsNoNode) {
  // A missing value is passed on as a null node, so callers must expect null from these
  // constructors.
  EXPECT_EQ(lk_expr_assign(".", nullptr, 0), nullptr);
  EXPECT_EQ(lk_expr_provide("p", nullptr, 0), nullptr);
  EXPECT_EQ(lk_expr_defsym("d", nullptr), nullptr);
}

TEST_F(ExprTest, AssertionsFailOnlyInTheFinalPhase) {
  lk_expr *check = lk_expr_assert(num(0), "too big");
  lk_config.make_executable = 1;
  // The false condition passes silently in the allocating phase.
  eval(check);
  phase(lang_final_phase);
  testing::internal::CaptureStderr();
  // The failed assertion reports its message and returns; it does not end the run, which is why no
  // child process is needed.
  lk_expr_fold_no_dot(check);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "lk: too big\n");
}

}  // namespace
