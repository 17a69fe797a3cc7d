// Emulation dispatch: forwarders reach the selected table, empty optional
// slots answer their neutral values, and the core defaults behave as the
// emulations rely on.
#include "lk/emul.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lk/config.h"
#include "lk/lklang.h"
#include "lk/lkfile.h"
#include "lk/lkmain.h"
#include "tov/arch.h"
#include "tov/format.h"
#include "tov/opncls.h"
#include "tov/targets.h"
#include "tov/tov.h"

namespace {

// Trace of the hooks that ran: each appends its name and a semicolon, so one string comparison
// checks both which hooks ran and in what order. Its address also serves as a ready non-null
// pointer where a test needs an opaque one that is never dereferenced.
std::string calls;

void record(const char *what) { calls += what; calls += ';'; }

// A table with every mandatory slot and no optional one.
const lk_emulation_ops bare = {
    .set_defaults = [] { record("set_defaults"); },
    .syslib_command = lkemul_default_syslib_command,
    .hll_command = lkemul_default_hll_command,
    .post_parse = [] { record("post_parse"); },
    .inputs_opened = lkemul_default_inputs_opened,
    .sections_placed = [] { record("sections_placed"); },
    .select_output_arch = [] { record("select_output_arch"); },
    .output_target = lkemul_default_output_target,
    .prepare_allocation = [] { record("prepare_allocation"); },
    .builtin_script = [](int *is_file) { *is_file = 0; return "SECTIONS {}"; },
    .name = "bare",
    .target_name = "elf32-tradlittlemips",
    .layout_finished = [] { record("layout_finished"); },
};

// The same with every optional slot filled.
lk_emulation_ops full() {
  // Starting from a copy of bare keeps the mandatory slots identical in both tables. The
  // value-returning slots below answer with distinct numbers (7, 3, 4, 5), so a forwarder wired to
  // the wrong slot fails its test.
  lk_emulation_ops ops = bare;
  ops.make_output_statements = [] { record("make_output_statements"); };
  ops.open_shared_library = [](const char *, lk_search_dir *, stmt_input_file *) { return 7; };
  // Only the fact that the result is non-null counts, since the neutral answer for this slot is
  // null.
  ops.place_unmapped_section = [](stmt_input_file *, tov_section *, const char *, int) {
    return reinterpret_cast<stmt_output_section *>(&calls);
  };
  ops.define_symbols = [] { record("define_symbols"); };
  // Echoing argc proves that the argument arrives: 9 in gives 9 out, while an empty slot gives 0.
  ops.parse_option = [](int argc, char **) { return argc; };
  ops.extend_options = [](int, char **, int, optparse_long_option **, int,
                          optparse_long_option **) { record("extend_options"); };
  // Adding one shows that both the argument and the result pass through: 300 must come back as
  // 301.
  ops.handle_extended_option = [](int code) { return code + 1; };
  ops.unknown_file = [](stmt_input_file *) { return 3; };
  ops.known_file = [](stmt_input_file *) { return 4; };
  ops.extra_libraries = [](const char *, stmt_input_file *) { return 5; };
  // Null is a distinguishable answer here because an empty slot hands back the pattern it was
  // given.
  ops.version_pattern = [](lang_version_pattern *) {
    return static_cast<lang_version_pattern *>(nullptr);
  };
  return ops;
}

class EmulTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    // The selection is a global, and one test points it at a table on its own stack, so TearDown
    // must put the old value back before another test can use it.
    saved = lk_current_emulation;
    // The death test below matches this name as the prefix of the error message.
    lk_program_name = "lk";
    lk_set_config_defaults();
  }
  void TearDown() override { lk_current_emulation = saved; }
  const lk_emulation_ops *saved;
};

TEST_F(EmulTest, EmptyOptionalSlotsAnswerNeutralValues) {
  lk_current_emulation = &bare;
  // Any non-null value will do, because the neutral answer is checked by pointer identity only.
  auto *pattern = reinterpret_cast<lang_version_pattern *>(&calls);
  lkemul_make_output_statements();
  lkemul_define_symbols();
  lkemul_extend_options(0, nullptr, 0, nullptr, 0, nullptr);
  EXPECT_EQ(lkemul_open_shared_library("", nullptr, nullptr), 0);
  EXPECT_EQ(lkemul_place_unmapped_section(nullptr, nullptr, ".text", 0), nullptr);
  EXPECT_EQ(lkemul_parse_option(1, nullptr), 0);
  EXPECT_EQ(lkemul_handle_extended_option(300), 0);
  EXPECT_EQ(lkemul_unknown_file(nullptr), 0);
  EXPECT_EQ(lkemul_known_file(nullptr), 0);
  EXPECT_EQ(lkemul_extra_libraries("", nullptr), 0);
  EXPECT_EQ(lkemul_version_pattern(pattern), pattern);
  // The mandatory hooks of bare do record, so an empty trace shows that no forwarder fell through
  // to one of them.
  EXPECT_EQ(calls, "");
}

TEST_F(EmulTest, ForwardersPassArgumentsAndResults) {
  // Must stay alive for as long as lk_current_emulation points at it, that is, through the last
  // forwarder call in this test.
  const lk_emulation_ops ops = full();
  lk_current_emulation = &ops;
  lkemul_set_defaults();
  lkemul_post_parse();
  lkemul_sections_placed();
  lkemul_select_output_arch();
  lkemul_prepare_allocation();
  lkemul_layout_finished();
  lkemul_make_output_statements();
  lkemul_define_symbols();
  lkemul_extend_options(0, nullptr, 0, nullptr, 0, nullptr);
  // The expected text follows the order of the nine calls above; reordering them means reordering
  // this string.
  EXPECT_EQ(calls,
            "set_defaults;post_parse;sections_placed;select_output_arch;"
            "prepare_allocation;layout_finished;make_output_statements;"
            "define_symbols;extend_options;");
  EXPECT_EQ(lkemul_open_shared_library("", nullptr, nullptr), 7);
  EXPECT_NE(lkemul_place_unmapped_section(nullptr, nullptr, ".text", 0), nullptr);
  EXPECT_EQ(lkemul_parse_option(9, nullptr), 9);
  EXPECT_EQ(lkemul_handle_extended_option(300), 301);
  EXPECT_EQ(lkemul_unknown_file(nullptr), 3);
  EXPECT_EQ(lkemul_known_file(nullptr), 4);
  EXPECT_EQ(lkemul_extra_libraries("", nullptr), 5);
  EXPECT_EQ(lkemul_version_pattern(reinterpret_cast<lang_version_pattern *>(&calls)),
            nullptr);
  // Starts at 1 so that the 0 checked below can only have been stored by the hook.
  int is_file = 1;
  EXPECT_STREQ(lkemul_builtin_script(&is_file), "SECTIONS {}");
  EXPECT_EQ(is_file, 0);
}

TEST_F(EmulTest, DefaultOutputTargetFollowsYandutarget) {
  lk_current_emulation = &bare;
  // The environment of the test run may already set the variable, so it is cleared first to reach
  // the fallback, the table's target_name. Once set, the variable wins over the table.
  unsetenv("YANDUTARGET");
  EXPECT_STREQ(lkemul_output_target(0, nullptr), "elf32-tradlittlemips");
  setenv("YANDUTARGET", "srec", 1);
  EXPECT_STREQ(lkemul_output_target(0, nullptr), "srec");
  unsetenv("YANDUTARGET");
}

TEST_F(EmulTest, DefaultScriptCommandsAreIgnoredWithANote) {
  lk_current_emulation = &bare;
  // Capturing has to begin before the two commands, which print their notes on stdout. The notes
  // carry no trace of the arguments.
  testing::internal::CaptureStdout();
  lkemul_syslib_command("libc.a");
  lkemul_hll_command("c");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " SYSLIB ignored\n HLL ignored\n");
}

// The default post_parse makes the entry symbol undefined, so that the
// archives are searched for it, unless a command-line entry is an address.
TEST_F(EmulTest, DefaultPostParseMakesTheEntryUndefined) {
  struct row {
    const char *entry;  // null: no entry named
    int from_cmdline;
    int executable;
    const char *added;  // the undefined name added, or null
  };
  // A symbol name is added if either flag is set; {"main", 0, 0} has neither and adds nothing. An
  // entry that reads as a number from end to end adds nothing whatever the flags, whereas "0x10zz"
  // has trailing letters and so counts as a name.
  const row rows[] = {
      {"start", 1, 1, "start"},   // -e start
      {"0x1000", 1, 1, nullptr},  // -e 0x1000: an address
      {"010", 1, 1, nullptr},     // octal
      {"4096", 1, 0, nullptr},
      {"0x10zz", 1, 1, "0x10zz"},  // not all of it a number
      {"main", 0, 1, "main"},      // ENTRY(main) of an executable link
      {"main", 0, 0, nullptr},     // ENTRY(main) of a -r link
      {"start", 1, 0, "start"},    // -e start of a -r link
      {nullptr, 0, 1, nullptr},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.entry ? r.entry : "(none)");
    // Each row must begin with an empty list, otherwise a name left by the previous row would
    // break the checks that exactly one name, or none, was added.
    lang_reset_recorded();
    lang_entry_symbol = r.entry;
    lang_entry_from_cmdline = r.from_cmdline;
    lk_link_info.executable = r.executable;
    lkemul_default_post_parse();
    if (r.added) {
      ASSERT_NE(lang_undefined_names, nullptr);
      EXPECT_STREQ(lang_undefined_names->name, r.added);
      EXPECT_EQ(lang_undefined_names->next, nullptr);
      // Stays 0 even for rows whose entry came from the command line: the name added on behalf of
      // the entry is not counted as a command-line undefined.
      EXPECT_EQ(lang_undefined_from_cmdline, 0);
    } else {
      EXPECT_EQ(lang_undefined_names, nullptr);
    }
  }
  lang_reset_recorded();
}

// The default select_output_arch gives the output descriptor the chosen
// architecture and its target the configuration's page sizes.
TEST_F(EmulTest, DefaultSelectOutputArchSetsArchitectureAndPageSizes) {
  const char *target = "elf32-tradlittlemips";
  // A writable array rather than a literal, because mkstemp replaces the X characters in place.
  char path[] = "/tmp/emul_test_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  tov *out = tov_open_write(path, target);
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(tov_establish_format(out, tov_format_object));
  // Page sizes are kept per target name, not per descriptor, so they would outlast this test;
  // these saved values are stored back at the end.
  uint32_t saved_max = tov_target_page_size_max(target);
  uint32_t saved_common = tov_target_page_size_common(target);
  int saved_arch = lk_output_architecture;
  uint32_t saved_mach = lk_output_machine;

  lk_output_architecture = tov_arch_mips;
  lk_output_machine = 0;
  // The two sizes differ so that a hook that swapped maximum and common would be caught.
  lk_config.max_page_size = 0x4000;
  lk_config.common_page_size = 0x800;
  // The hook takes no arguments and finds the descriptor here, so this must be set before the
  // call.
  lk_link_info.output = out;
  lkemul_default_select_output_arch();
  ASSERT_NE(out->arch_info, nullptr);
  EXPECT_EQ(out->arch_info->arch, tov_arch_mips);
  // The page sizes live in the ELF layer, once it has put in its hooks.
  if (tov_elf_page_hooks) {
    EXPECT_EQ(tov_target_page_size_max(target), 0x4000u);
    EXPECT_EQ(tov_target_page_size_common(target), 0x800u);
  }

  tov_target_store_page_size_max(target, saved_max);
  tov_target_store_page_size_common(target, saved_common);
  lk_output_architecture = saved_arch;
  lk_output_machine = saved_mach;
  // Cleared before the close so that the global never refers to a closed descriptor.
  lk_link_info.output = nullptr;
  tov_close_no_write(out);
  std::remove(path);
}

using EmulDeathTest = EmulTest;

// EXPECT_EXIT runs the call in a child process, so the exit with status 1 does not end the test
// run. The pattern accepts any number after "emul", leaving the error's position free to change.
TEST_F(EmulDeathTest, AHookBeforeTheSelectionIsAnInternalError) {
  lk_current_emulation = nullptr;
  EXPECT_EXIT(lkemul_post_parse(), testing::ExitedWithCode(1),
              "^lk: internal error emul [0-9]+\n$");
}

}  // namespace
