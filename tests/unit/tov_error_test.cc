// Error codes and texts, the error handler's %A/%B expansion, the
// assertion handler and the internal-error abort.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "tov/tov.h"

namespace {

struct TextCase {
  tov_error code;
  const char *text;
};

// The last row casts 25, a number past the valid codes, to show that such a value gets the
// fallback text.
TEST(TovError, TextsOfEveryCode) {
  const TextCase cases[] = {
      {tov_error_no_error, "No error"},
      {tov_error_invalid_target, "Invalid tov target"},
      {tov_error_wrong_format, "File in wrong format"},
      {tov_error_wrong_object_format, "Archive object file in wrong format"},
      {tov_error_invalid_operation, "Invalid operation"},
      {tov_error_no_memory, "Memory exhausted"},
      {tov_error_no_symbols, "No symbols"},
      {tov_error_no_armap, "Archive has no index; run ranlib to add one"},
      {tov_error_no_more_archived_files, "No more archived files"},
      {tov_error_malformed_archive, "Malformed archive"},
      {tov_error_file_not_recognized, "File format not recognized"},
      {tov_error_file_ambiguously_recognized, "File format is ambiguous"},
      {tov_error_no_contents, "Section has no contents"},
      {tov_error_nonrepresentable_section, "Nonrepresentable section on output"},
      {tov_error_no_debug_section, "Symbol needs debug section which does not exist"},
      {tov_error_bad_value, "Bad value"},
      {tov_error_file_truncated, "File truncated"},
      {tov_error_file_too_big, "File too big"},
      {tov_error_invalid_error_code, "#<Invalid error code>"},
      {static_cast<tov_error>(25), "#<Invalid error code>"},
  };
  for (const TextCase &c : cases) EXPECT_STREQ(tov_error_text(c.code), c.text) << c.code;
}

TEST(TovError, SystemCallShowsHostText) {
  // The text for a system call error is taken from errno when it is asked for, so errno is set
  // directly before the call.
  errno = ENOENT;
  EXPECT_STREQ(tov_error_text(tov_error_system_call), std::strerror(ENOENT));
}

TEST(TovError, ErrorOnInputNamesTheMemberItself) {
  tov *archive = tov_new_descriptor();
  tov *member = tov_new_descriptor();
  archive->filename = "libc.a";
  member->filename = "printf.o";
  member->archive = archive;
  // The outer code carries a file and an inner code, and the text is built from both. Although the
  // member has an archive set, only "printf.o" is named here, unlike %B in the handler, which
  // prints archive and member.
  tov_set_error(tov_error_on_input, member, tov_error_file_truncated);
  EXPECT_EQ(tov_last_error(), tov_error_on_input);
  EXPECT_STREQ(tov_error_text(tov_last_error()), "Error reading printf.o: File truncated");
  EXPECT_EQ(tov_get_error(), tov_error_on_input);
  _tov_free_descriptor(member);
  _tov_free_descriptor(archive);
  // The error state outlasts the test, so it is put back for the tests that follow.
  tov_set_error(tov_error_no_error);
}

TEST(TovErrorDeath, InnerCodeOfNineteenAborts) {
  // An input error may not wrap another input error; the call aborts instead of storing it. The
  // statement runs in a child process, so this process keeps its own error state. The patterns
  // leave the version and the line number open.
  EXPECT_EXIT(tov_set_error(tov_error_on_input, nullptr, tov_error_on_input),
              testing::ExitedWithCode(1),
              "TOV: TOV [^ ]+ internal error, aborting at tov/tov line [0-9]+ in "
              "tov_set_error\n\nTOV: Please report this bug.\n");
}

// Takes a plain function pointer, so the lambdas passed in cannot capture anything. This is why
// the handler tests hand over their file and section through g_file and g_section.
std::string captured_stderr(void (*fn)()) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

TEST(TovError, ReportLastErrorPrefix) {
  tov_set_error(tov_error_bad_value);
  // An empty prefix drops the colon and space as well.
  EXPECT_EQ(captured_stderr([] { tov_report_last_error(""); }), "Bad value\n");
  EXPECT_EQ(captured_stderr([] { tov_report_last_error("lk"); }), "lk: Bad value\n");
  tov_set_error(tov_error_no_error);
}

// A descriptor and section for the handler's directives.
struct HandlerFixture : testing::Test {
  tov *archive = nullptr;
  tov *member = nullptr;
  tov *plain = nullptr;
  void SetUp() override {
    archive = tov_new_descriptor();
    member = tov_new_descriptor();
    plain = tov_new_descriptor();
    archive->filename = "libm.a";
    member->filename = "sin.o";
    member->archive = archive;
    // The percent sign checks that an expanded file name is not read again as part of the format.
    plain->filename = "50%off.o";
    tov_lookup_target("elf32-little", plain);
  }
  void TearDown() override {
    _tov_free_descriptor(member);
    _tov_free_descriptor(archive);
    _tov_free_descriptor(plain);
    // Null brings back the "TOV" prefix, which later tests expect after one of them has set "lk".
    tov_set_message_program_name(nullptr);
  }
};

tov *g_file;
tov_section *g_section;

TEST_F(HandlerFixture, PrefixAndDirectives) {
  g_file = member;
  EXPECT_EQ(captured_stderr([] { _tov_default_error_handler("%B: bad %d", g_file, 7); }),
            "TOV: libm.a(sin.o): bad 7\n");
  tov_set_message_program_name("lk");
  g_file = plain;
  EXPECT_EQ(captured_stderr([] { _tov_default_error_handler("%B: %s", g_file, "x"); }),
            "lk: 50%off.o: x\n");
  g_section = tov_new_section(plain, ".text");
  ASSERT_NE(g_section, nullptr);
  // %A and %B arguments come first, then the ordinary ones.
  EXPECT_EQ(captured_stderr([] {
              // The doubled percent sign must come out as a plain "%B" and take no argument,
              // although a directive letter follows it.
              _tov_default_error_handler("%B(%A)+%#x %%B", g_file, g_section, 0x10);
            }),
            "lk: 50%off.o(.text)+0x10 %B\n");
}

TEST_F(HandlerFixture, OverLongExpansionIsCut) {
  // Static, because the descriptor keeps pointing at these characters until TearDown frees it,
  // which is after the test body's locals are gone.
  static std::string longname(1200, 'n');
  plain->filename = longname.c_str();
  g_file = plain;
  std::string out = captured_stderr([] { _tov_default_error_handler("<%B><%B>", g_file, g_file); });
  // "TOV: " + "<" + 993 n + "><**>" + "\n": the first name takes all the
  // room there is, the second prints as "**".
  EXPECT_EQ(out, "TOV: <" + std::string(993, 'n') + "><**>\n");
}

TEST_F(HandlerFixture, FormatOfThousandCharactersEndsTheProcess) {
  static std::string fmt(1000, 'x');
  // The prefix is already printed when the length is found to be too great, so it is the whole
  // output before the exit.
  EXPECT_EXIT(_tov_default_error_handler(fmt.c_str()), testing::ExitedWithCode(1), "^TOV: $");
}

TEST(TovAssert, DefaultHooksPrintAndContinue) {
  // The default handler returns to its caller; otherwise the comparison below would not be
  // reached.
  std::string out = captured_stderr([] { _tov_assert_failed("tov/section", 42); });
  EXPECT_EQ(out, std::string("TOV: TOV ") + tov_version_text + " assertion fail tov/section:42\n");
}

int g_calls;
tov_assert_handler_fn g_previous;
// Counts the call and passes it on, so the usual message still appears. g_previous must hold the
// replaced handler before any assertion fails.
void counting_assert(const char *fmt, const char *version, const char *file, int line) {
  ++g_calls;
  g_previous(fmt, version, file, line);
}

TEST(TovAssert, InstalledHandlerChainsToPrevious) {
  g_calls = 0;
  g_previous = tov_install_assert_handler(counting_assert);
  std::string out = captured_stderr([] { _tov_assert_failed("tov/cache", 7); });
  EXPECT_EQ(g_calls, 1);
  EXPECT_NE(out.find("assertion fail tov/cache:7"), std::string::npos);
  // Installing returns the handler being replaced, so this line both restores the old one and
  // proves that the counting one was in force.
  EXPECT_EQ(tov_install_assert_handler(g_previous), counting_assert);
}

TEST(TovAbortDeath, AbortRunsTheHookAndExitsWithOne) {
  // The hook runs after the message has been printed and before the exit. With a null function
  // name, the " in ..." part of the message is left out. The hook is set in the child process
  // only, so other tests do not see it.
  EXPECT_EXIT(
      {
        tov_set_abort_hook([] { std::fputs("hook ran\n", stderr); });
        _tov_internal_abort("tov/cache", 12, nullptr);
      },
      testing::ExitedWithCode(1),
      "internal error, aborting at tov/cache line 12\n\nTOV: Please report this bug.\n\nhook ran\n");
}

}  // namespace
