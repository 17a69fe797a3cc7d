// The message formatter: every directive that needs no input file, the
// warning and failure marks, and the end of the run on %F.
#include "lk/messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lk/config.h"
#include "lk/lkmain.h"
#include "tov/reloc.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"
#include "tov/tov.h"

namespace {

// Runs the formatter into a memory stream and answers what it wrote.
std::string format(const char *fmt, ...) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  va_list args;
  va_start(args, fmt);
  lk_vformat_message(stream, fmt, args, false);
  va_end(args);
  // The stream flushes into buffer and size only on closing, so the text can be copied only after
  // this. The buffer comes from malloc and belongs to the caller, hence the free once the copy is
  // made.
  std::fclose(stream);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

// The formatter reads global settings and hooks, so each test starts from a fresh set. There is no
// TearDown: a hook or a cleared make_executable stays in place until the next SetUp replaces it.
class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lk_set_config_defaults();
    lk_program_name = "lk";
    lk_msg_demangle_hook = nullptr;
    lk_msg_script_position_hook = nullptr;
    lk_msg_load_symbols_hook = nullptr;
  }
};

TEST_F(MessagesTest, PlainDirectives) {
  EXPECT_EQ(format("100%% done"), "100% done");
  EXPECT_EQ(format("%P: hello\n"), "lk: hello\n");
  // 4000000000 lies above the largest signed 32-bit value, so reading %u as signed would print
  // -294967296 here.
  EXPECT_EQ(format("%d|%u|%x|%s", -5, 4000000000u, 0xbeefu, "str"),
            "-5|4000000000|beef|str");
  EXPECT_EQ(format("[%s]", static_cast<const char *>(nullptr)), "[(null)]");
  // Both unsigned values need more than 32 bits, so a formatter that ignored the l would cut
  // 0xabcdef012 to bcdef012. This relies on a host whose long has 64 bits.
  EXPECT_EQ(format("%ld|%lu|%lx", -7L, 123456789012UL, 0xabcdef012UL),
            "-7|123456789012|abcdef012");
  int object = 0;
  char expected[64];
  // How %p looks is up to the C library, so the expected text comes from that library and not from
  // a literal.
  std::snprintf(expected, sizeof expected, "%p", static_cast<void *>(&object));
  EXPECT_EQ(format("%p", static_cast<void *>(&object)), expected);
}

TEST_F(MessagesTest, UnknownDirectivesPrintAsTheyStandAndTakeNoArgument) {
  // If %q used up an argument, "next" would be gone and %s would read past the end of the list.
  EXPECT_EQ(format("%q%s", "next"), "%qnext");
  EXPECT_EQ(format("%lz"), "%lz");
  EXPECT_EQ(format("%l%s", "x"), "%lx");  // %l, then %s takes the argument
  EXPECT_EQ(format("trailing %"), "trailing %");
}

// %v prints bare hex digits, %V pads with zeros to eight, and %W pads with spaces to ten
// characters with the 0x counted: 0x1000 takes six, so four spaces lead.
TEST_F(MessagesTest, Addresses) {
  struct Case {
    const char *format;
    uint32_t value;
    const char *expected;
  } cases[] = {
      {"%v", 0, "0"},
      {"%v", 0x1000, "1000"},
      {"%v", 0xffffffff, "ffffffff"},
      {"%V", 0x1000, "00001000"},
      {"%V", 0, "00000000"},
      {"[%W]", 0x1000, "[    0x1000]"},
      {"[%W]", 0, "[       0x0]"},
      {"[%W]", 0x9d000000, "[0x9d000000]"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(format(c.format, c.value), c.expected) << c.format << " " << c.value;
}

// A position without a file name prints nothing, even when it has a line number, such as the 3
// here. A null argument asks the hook for the current position, and prints nothing while no hook
// is set.
TEST_F(MessagesTest, ScriptPositions) {
  lk_script_pos position{"vemo.ld", 12};
  lk_script_pos unknown{nullptr, 3};
  EXPECT_EQ(format("%S: x", &position), "vemo.ld:12: x");
  EXPECT_EQ(format("%S: x", &unknown), ": x");
  EXPECT_EQ(format("%S: x", nullptr), ": x");  // no scanner yet
  lk_msg_script_position_hook = [] { return lk_script_pos{"cur.ld", 7}; };
  EXPECT_EQ(format("%S: x", nullptr), "cur.ld:7: x");
}

TEST_F(MessagesTest, Symbols) {
  EXPECT_EQ(format("`%T'", nullptr), "`no symbol'");
  EXPECT_EQ(format("`%T'", ""), "`no symbol'");
  EXPECT_EQ(format("`%T'", "_Z3foov"), "`_Z3foov'");
  // The hook answers a heap string for a name it can demangle and null for others. On null the
  // formatter falls back to the name as given, which the "plain" case checks.
  lk_msg_demangle_hook = [](const char *name) -> char * {
    return std::strcmp(name, "_Z3foov") == 0 ? strdup("foo()") : nullptr;
  };
  demangle = 1;
  EXPECT_EQ(format("`%T'", "_Z3foov"), "`foo()'");
  EXPECT_EQ(format("`%T'", "plain"), "`plain'");
  // The hook is still installed here, so the raw name shows that the demangle switch alone turns
  // it off.
  demangle = 0;
  EXPECT_EQ(format("`%T'", "_Z3foov"), "`_Z3foov'");
}

// The "lk" in the text is lk_program_name as SetUp set it.
TEST_F(MessagesTest, NullDescriptorIsTheProgramsOwn) {
  EXPECT_EQ(format("%B: x", nullptr), "lk generated: x");
}

TEST_F(MessagesTest, XMarksTheLinkFailedAndGoesOn) {
  // Checking the default first shows that the later 0 comes from %X, which itself prints nothing.
  EXPECT_EQ(lk_config.make_executable, 1);
  EXPECT_EQ(format("%X%P: error\n"), "lk: error\n");
  EXPECT_EQ(lk_config.make_executable, 0);
}

TEST_F(MessagesTest, FatalWarningsCountOnlyTheErrorStream) {
  lk_config.fatal_warnings = 1;
  // Standard output goes first because nothing here sets make_executable back to 1: after the
  // error stream has cleared it, a wrong change by lk_msg_to_stdout could no longer be seen.
  testing::internal::CaptureStdout();
  lk_msg_to_stdout("note\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "note\n");
  EXPECT_EQ(lk_config.make_executable, 1);
  testing::internal::CaptureStderr();
  lk_msg_to_stderr("%P: warning: something\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "lk: warning: something\n");
  EXPECT_EQ(lk_config.make_executable, 0);
}

// The counterpart of the test above: the same message with fatal_warnings left at its default. The
// captured text is dropped, as only the flag matters.
TEST_F(MessagesTest, WarningsWithoutFatalWarningsLeaveTheLinkGood) {
  testing::internal::CaptureStderr();
  lk_msg_to_stderr("%P: warning: something\n");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(lk_config.make_executable, 1);
}

TEST_F(MessagesTest, MapPrintersWriteNothingWithoutAMapFile) {
  lk_config.map_file = nullptr;
  lk_msg_to_map("%s\n", "dropped");
  lk_map_space();
  lk_map_newline();
  char *buffer = nullptr;
  size_t size = 0;
  // The stream opens after the first three calls, so text that they had kept back for later would
  // show up in front of the "a".
  lk_config.map_file = open_memstream(&buffer, &size);
  lk_msg_to_map("%s", "a");
  lk_map_space();
  lk_msg_to_map("%V", 0x10u);
  lk_map_newline();
  std::fclose(lk_config.map_file);
  // The stream is closed by now, so the global pointer must not keep it for later map calls.
  lk_config.map_file = nullptr;
  EXPECT_EQ(std::string(buffer, size), "a 00000010\n");
  std::free(buffer);
}

TEST_F(MessagesTest, FilesSectionsAndLibraryErrors) {
  tov archive{};
  archive.filename = "libvemo.a";
  tov member{};
  member.filename = "printf.o";
  member.archive = &archive;
  tov plain{};
  // The percent signs in this name and in the section name must come out unchanged; they would be
  // misread if a name were itself used as a format string.
  plain.filename = "dir/100%.o";
  tov_section text{};
  text.name = ".text.100%";
  text.owner = &plain;
  EXPECT_EQ(format("%B: x", &member), "libvemo.a(printf.o): x");
  EXPECT_EQ(format("%B: x", &plain), "dir/100%.o: x");
  EXPECT_EQ(format("[%A]", &text), "[.text.100%]");
  // %E takes no argument and reads the library's last error, so the error is set directly before
  // the call.
  tov_set_error(tov_error_file_truncated);
  EXPECT_EQ(format("%E"), "File truncated");
}

TEST_F(MessagesTest, Relocations) {
  tov_symbol symbol{};
  symbol.name = "counter";
  // The entry holds the address of a symbol pointer, not of the symbol, so a named pointer has to
  // exist while the entry is in use.
  tov_symbol *slot = &symbol;
  tov_reloc_howto howto{};
  howto.name = "R_MIPS_HI16";
  tov_reloc_entry reloc{};
  reloc.symbol_slot = &slot;
  reloc.addend = 0x10;
  reloc.howto = &howto;
  EXPECT_EQ(format("%R", &reloc), "counter+0x10 (type R_MIPS_HI16)");
}

// A target whose debugging information knows two functions of a.c.
bool fake_nearest_line(tov *, tov_section *, tov_symbol **, tov_vma offset,
                       const char **file, const char **function,
                       uint32_t *line) {
  // Offsets below 0x40 are in main, those up to 0xff in helper, and from 0x100 on nothing is
  // known. The line is 10 plus the offset: 0x4 gives 14 and 0x40 gives 74.
  if (offset >= 0x100) return false;
  *file = "a.c";
  *function = offset < 0x40 ? "main" : "helper";
  *line = 10 + offset;
  return true;
}

class SourcePositionTest : public MessagesTest {
 protected:
  void SetUp() override {
    MessagesTest::SetUp();
    target.find_nearest_line = fake_nearest_line;
    object.filename = "a.o";
    object.target = &target;
    text.name = ".text";
    text.owner = &object;
    // The formatter remembers the last function across calls, even from one test to the next.
    // Without this a test could miss its first "In function" header because an earlier one ended
    // in main.
    format("%D", &object, &text, 0x200u);  // forget any earlier function
  }
  tov_target target{};
  tov object{};
  tov_section text{};
};

TEST_F(SourcePositionTest, OneHeaderPerFunction) {
  EXPECT_EQ(format("%C: undefined\n", &object, &text, 0x4u),
            "a.o: In function `main':\na.c:14: undefined\n");
  EXPECT_EQ(format("%C: again\n", &object, &text, 0x8u), "a.c:18: again\n");
  EXPECT_EQ(format("%C: other\n", &object, &text, 0x40u),
            "a.o: In function `helper':\na.c:74: other\n");
}

TEST_F(SourcePositionTest, DForgetsTheFunctionSoTheNextCPrintsItAgain) {
  // This call only makes main the remembered function. If %D did not forget it, the last %C would
  // print just "a.c:14: x".
  format("%C", &object, &text, 0x4u);
  EXPECT_EQ(format("%D: x", &object, &text, 0x4u), "a.o:a.c:14: x");
  EXPECT_EQ(format("%C: x", &object, &text, 0x4u),
            "a.o: In function `main':\na.c:14: x");
}

TEST_F(SourcePositionTest, GAndHAndUnknownPositions) {
  EXPECT_EQ(format("%G", &object, &text, 0x4u), "a.o:a.c:main");
  EXPECT_EQ(format("%H", &object, &text, 0x4u),
            "a.o: In function `main':\na.c:14:(.text+0x4)");
  // 0x1234 is beyond what the fake knows, so the position falls back to section and offset. The
  // same happens below without a descriptor, though 0x10 would be in main, and when the target has
  // no lookup function.
  EXPECT_EQ(format("%C", &object, &text, 0x1234u), "a.o:(.text+0x1234)");
  EXPECT_EQ(format("%C", nullptr, &text, 0x10u), "lk generated:(.text+0x10)");
  target.find_nearest_line = nullptr;
  EXPECT_EQ(format("%D", &object, &text, 0x4u), "a.o:(.text+0x4)");
}

using MessagesDeathTest = MessagesTest;

// EXPECT_EXIT runs its statement in a child process, so the exit does not end the test run. %F
// stands before the text in both formats, yet the patterns want all of it: the exit waits until
// the message is complete.
TEST_F(MessagesDeathTest, FatalEndsTheRunAfterTheWholeMessage) {
  EXPECT_EXIT(lk_msg_to_stderr("%P%F: cannot go on: %s\n", "reason"),
              testing::ExitedWithCode(1), "^lk: cannot go on: reason\n$");
  EXPECT_EXIT(lk_msg_to_stderr("%X%F%P: both\n"), testing::ExitedWithCode(1),
              "^lk: both\n$");
}

TEST_F(MessagesDeathTest, InternalErrorsAndAborts) {
  EXPECT_EXIT(lk_msg_internal_error("lkexp", 291), testing::ExitedWithCode(1),
              "^lk: internal error lkexp 291\n$");
  EXPECT_EXIT(lk_msg_abort("lkwrite", 40, "build_link_order"),
              testing::ExitedWithCode(1),
              "^lk: internal error: aborting at lkwrite line 40 in "
              "build_link_order\nlk: please report this bug\n$");
  // A null function name drops the " in ..." part. The pattern has no closing $, so further lines
  // may follow.
  EXPECT_EXIT(lk_msg_abort("lkwrite", 40, nullptr), testing::ExitedWithCode(1),
              "^lk: internal error: aborting at lkwrite line 40\n");
}

}  // namespace
