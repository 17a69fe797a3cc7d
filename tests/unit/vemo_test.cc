// The vemo emulation: its table, its options (pair rules, the --fill
// grammar, -z keywords, --build-id, the rows it adds to the core's tables),
// the guard that leaves the core's own words to the core, the help lines and
// the choice of the built-in script.
#include "lk/eelf32vemo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lk/config.h"
#include "lk/lkfile.h"
#include "lk/lklang.h"
#include "lk/lkmain.h"
#include "lk/vemo_options.h"
#include "support/optparse.h"
#include "tov/arch.h"

namespace {

// The emulation keeps its options in globals, so each test starts from reset options and core
// defaults. Tests feed command lines through offer() and then read those globals. A test that
// depends on the core's option names calls extend_core_tables() first. Globals outside these two
// resets, such as the output architecture or optparse_argument, have to be put back by the test
// that changes them.
class Vemo : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_program_ = lk_program_name;
    // The expected messages begin with this name, as in "lk: Error: ".
    lk_program_name = "lk";
    vemo_reset_options();
    lk_set_config_defaults();
  }
  void TearDown() override {
    vemo_reset_options();
    lk_program_name = saved_program_;
  }

  // Runs the hook over ARGS the way the core's loop does: offer each new
  // index; a word the hook does not take is skipped here.  Returns the words
  // the hook left alone.
  std::vector<std::string> offer(std::vector<std::string> args) {
    words_ = std::move(args);
    // The program name goes in before any pointer is taken, because inserting moves the strings
    // that argv_ will point into.
    words_.insert(words_.begin(), "lk");
    argv_.clear();
    // argv_ borrows the characters of words_. Both are members, so the pointers stay valid after
    // offer() returns, until the next call replaces the words.
    for (std::string &w : words_) argv_.push_back(w.data());
    argv_.push_back(nullptr);
    int argc = int(words_.size());
    // A restarted parser, as the core's loop starts it.
    optparse_index = 0;
    // The hook has scanning state of its own to restart along with the parser's index; a test may
    // call offer() several times.
    vemo_options_restart();
    std::vector<std::string> left;
    for (;;) {
      // A nonzero result means that the hook took the word and moved the index itself, with any
      // separate argument. The same position is then not looked at again, and the loop goes
      // straight to the next offer.
      if (ylkelf32vemo_parse_option(argc, argv_.data())) continue;
      // The index is still 0 when the hook declines the very first word. Slot 0 holds the program
      // name, so the first real word is at 1.
      int at = optparse_index < 1 ? 1 : optparse_index;
      if (at >= argc) break;
      left.push_back(argv_[at]);
      // Stepping over the declined word is what ends the loop: without it the hook would be
      // offered the same word for ever.
      optparse_index = at + 1;
    }
    return left;
  }

  // Extends a small stand-in of the core's tables.
  void extend_core_tables() {
    // The rows are static so that tables and pointers taken from them outlive this function; the
    // tests read the result through long_ afterwards.
    static const optparse_long_option core[] = {
        {"print-map", OPTARG_NONE, nullptr, 171},
        {"pie", OPTARG_NONE, nullptr, 172},
        {"pic-executable", OPTARG_NONE, nullptr, 172},
        {"plugin", OPTARG_REQUIRED, nullptr, 173},
        {"plugin-opt", OPTARG_REQUIRED, nullptr, 174},
        {"relocatable", OPTARG_NONE, nullptr, 175},
        {"rpath", OPTARG_REQUIRED, nullptr, 176},
        {nullptr, 0, nullptr, 0},
    };
    char *short_options = const_cast<char *>("-rfhMo:");
    optparse_long_option *long_options = const_cast<optparse_long_option *>(core);
    optparse_long_option *two_dash = nullptr;
    // The counts describe the tables above: seven characters in "-rfhMo:", and eight long rows,
    // which is seven names plus the null row that ends them. The two-dash table is empty. The hook
    // replaces the pointers, so the extended tables are read back from the same variables.
    ylkelf32vemo_extend_options(7, &short_options, 8, &long_options, 0, &two_dash);
    short_ = short_options;
    long_ = long_options;
  }

  std::vector<std::string> words_;
  std::vector<char *> argv_;
  // Both table pointers stay null until extend_core_tables() has run.
  const char *short_ = nullptr;
  const optparse_long_option *long_ = nullptr;
  const char *saved_program_ = nullptr;
};

// Comparing addresses shows which slots use the emulation's own function and which fall back to
// the core's default. The four slots expected to be null are the ones the emulation leaves out.
TEST_F(Vemo, TableSlots) {
  const lk_emulation_ops &e = ylkelf32vemo_emulation;
  EXPECT_STREQ(e.name, "elf32vemo");
  EXPECT_STREQ(e.target_name, "elf32-tradlittlemips");
  EXPECT_EQ(e.set_defaults, ylkelf32vemo_set_defaults);
  EXPECT_EQ(e.syslib_command, lkemul_default_syslib_command);
  EXPECT_EQ(e.hll_command, lkemul_default_hll_command);
  EXPECT_EQ(e.post_parse, ylkelf32vemo_post_parse);
  EXPECT_EQ(e.select_output_arch, lkemul_default_select_output_arch);
  EXPECT_EQ(e.output_target, lkemul_default_output_target);
  EXPECT_EQ(e.builtin_script, ylkelf32vemo_builtin_script);
  EXPECT_EQ(e.parse_option, ylkelf32vemo_parse_option);
  EXPECT_EQ(e.extend_options, ylkelf32vemo_extend_options);
  EXPECT_EQ(e.handle_extended_option, ylkelf32vemo_handle_extended_option);
  EXPECT_EQ(e.print_options_help, ylkelf32vemo_print_options_help);
  EXPECT_EQ(e.define_symbols, nullptr);
  EXPECT_EQ(e.unknown_file, nullptr);
  EXPECT_EQ(e.extra_libraries, nullptr);
  EXPECT_EQ(e.version_pattern, nullptr);
  // Every mandatory slot is filled.
  EXPECT_TRUE(e.inputs_opened && e.sections_placed && e.prepare_allocation &&
              e.layout_finished);
}

TEST_F(Vemo, StartValues) {
  EXPECT_EQ(vemo_smart_io_enabled, 1);
  EXPECT_EQ(vemo_data_init_enabled, 1);
  EXPECT_EQ(vemo_eh_reloc_type, 249);
  EXPECT_EQ(vemo_best_fit_enabled, 1);
  EXPECT_EQ(vemo_heap_size, 16u);
  EXPECT_EQ(vemo_stack_size, 16u);
  EXPECT_EQ(vemo_stack_guard, 16u);
  EXPECT_EQ(vemo_fill_regions, nullptr);
  EXPECT_EQ(vemo_build_id_style, nullptr);
}

// The fixture does not restore the input flags or the output architecture and machine, so this
// test saves them and puts them back at the end.
TEST_F(Vemo, SetDefaultsAcceptsSharedLinks) {
  lk_config.shared_supported = 0;
  uint32_t saved = lang_current_input_flags;
  // Two flags are set so that the test can tell clearing the dynamic flag from clearing the whole
  // word: only LANG_INPUT_AS_NEEDED may remain.
  lang_current_input_flags = LANG_INPUT_DYNAMIC | LANG_INPUT_AS_NEEDED;
  int saved_arch = lk_output_architecture;
  uint32_t saved_mach = lk_output_machine;
  lk_output_architecture = 0;
  // A nonzero start value makes it visible that the machine is really written; zero would pass
  // even if it were left alone.
  lk_output_machine = 1;
  ylkelf32vemo_set_defaults();
  EXPECT_EQ(lk_config.shared_supported, 1);
  EXPECT_EQ(lang_current_input_flags, uint32_t(LANG_INPUT_AS_NEEDED));
  // The output's architecture is chosen before the options: MIPS, machine 0.
  EXPECT_EQ(lk_output_architecture, int(tov_arch_mips));
  EXPECT_EQ(lk_output_machine, 0u);
  lang_current_input_flags = saved;
  lk_output_architecture = saved_arch;
  lk_output_machine = saved_mach;
}

TEST_F(Vemo, PostParseRefusesGnuHash) {
  lk_link_info.emit_gnu_hash = 1;
  lk_link_info.emit_hash = 0;
  lk_config.make_executable = 1;
  testing::internal::CaptureStderr();
  ylkelf32vemo_post_parse();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "lk: .gnu.hash is incompatible with the MIPS ABI\n");
  // The request is changed as well as reported: the link goes on with the ordinary hash table in
  // place of the GNU one, but its output is no longer marked executable.
  EXPECT_EQ(lk_link_info.emit_gnu_hash, 0u);
  EXPECT_EQ(lk_link_info.emit_hash, 1u);
  EXPECT_EQ(lk_config.make_executable, 0);
  // Without a .gnu.hash request nothing is said.
  testing::internal::CaptureStderr();
  // The first call has cleared emit_gnu_hash, so this second call runs without the request and
  // needs no further setup.
  ylkelf32vemo_post_parse();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Vemo, SimpleOptions) {
  // An empty result means that each word was taken, including the separate arguments: the x after
  // --mreserve must not come back as an input file.
  EXPECT_TRUE(offer({"-D", "--report-mem", "--mreserve", "x", "--crypto",
                     "c.txt", "--memorysummary", "m.xml", "--dinit-address",
                     "0x1000"})
                  .empty());
  EXPECT_EQ(vemo_debug, 1);
  EXPECT_EQ(vemo_report_mem, 1);
  EXPECT_STREQ(vemo_crypto_file, "c.txt");
  EXPECT_STREQ(vemo_memory_summary_file, "m.xml");
  EXPECT_EQ(vemo_dinit_address_given, 1);
  EXPECT_EQ(vemo_dinit_address, 0x1000u);
  // Long options with a single dash and with '='.
  EXPECT_TRUE(offer({"-debug", "-crypto=d.txt", "--no-smart-io"}).empty());
  // The options are not reset between the two calls, so the later --crypto value replaces c.txt.
  EXPECT_STREQ(vemo_crypto_file, "d.txt");
  EXPECT_EQ(vemo_smart_io_enabled, 0);
  // Words of nobody's are left for the core.
  EXPECT_EQ(offer({"foo.o", "--gc-sections", "-x"}),
            (std::vector<std::string>{"foo.o", "--gc-sections", "-x"}));
}

// A leading zero does not mean octal here: 010 is ten, whereas --fill and the page size keywords
// read it as eight. A 0x anywhere selects hexadecimal, but reading starts at the front and stops
// at the x, so ab0x10 gives 0xab0. Text without digits gives 0 and no error.
TEST_F(Vemo, DinitAddress) {
  const struct {
    const char *text;
    uint32_t value;
  } cases[] = {
      {"4096", 4096}, {"0x1000", 4096}, {"0X1000", 4096},
      {"010", 10},    {"ab0x10", 0xab0}, {"junk", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(vemo_parse_dinit_address(c.text), c.value) << c.text;
}

// Each row: options given in order, and whether the link goes on.
struct PairCase {
  // Each row needs at least two options, since the trace label reads the first two.
  std::vector<std::string> options;
  const char *error;  // null: accepted
};

// Repeating an option is harmless, while giving both halves of a pair ends the link. The message
// names the pair in one fixed order, whichever half came first on the command line.
TEST_F(Vemo, PairRules) {
  const PairCase cases[] = {
      {{"--smart-io", "--smart-io"}, nullptr},
      {{"--no-smart-io", "--no-smart-io"}, nullptr},
      {{"--smart-io", "--no-smart-io"}, "--smart-io and --no-smart-io"},
      {{"--no-smart-io", "--smart-io"}, "--smart-io and --no-smart-io"},
      {{"--data-init", "--no-data-init"}, "--data-init and --no-data-init"},
      {{"--no-data-init", "--data-init"}, "--data-init and --no-data-init"},
      {{"--code-in-dinit", "--code-in-dinit"}, nullptr},
      {{"--code-in-dinit", "--no-code-in-dinit"},
       "--code-in-dinit and --no-code-in-dinit"},
      {{"--no-dinit-in-serial-mem", "--dinit-in-serial-mem"},
       "--data-init_in_serial_mem and --no-data-init_in_serial_mem"},
      {{"--hard-float", "--hard-float"}, nullptr},
      {{"--hard-float", "--soft-float"}, "--hard-float and --soft-float"},
      {{"--soft-float", "--hard-float"}, "--hard-float and --soft-float"},
      {{"--smart-io", "--data-init", "--no-code-in-dinit"}, nullptr},
  };
  for (const PairCase &c : cases) {
    SCOPED_TRACE(c.options[0] + " " + c.options[1]);
    // Without this reset an option accepted in one row would still count as given in the next, and
    // could conflict with it.
    vemo_reset_options();
    if (!c.error) {
      EXPECT_TRUE(offer(c.options).empty());
    } else {
      std::string expected = std::string("^lk: Error: ") + c.error +
                             " options can not be used together\n$";
      // The exit happens in a child process, so the options of this process stay as the reset left
      // them and the loop can go on.
      EXPECT_EXIT(offer(c.options), testing::ExitedWithCode(1), expected);
    }
  }
  vemo_reset_options();
  offer({"--no-data-init", "--no-data-init", "--code-in-dinit", "--soft-float"});
  EXPECT_EQ(vemo_data_init_enabled, 0);
  // The value and the fact that it was given are kept apart. That is how a pair rule can tell an
  // explicit choice from a start value; the serial memory option, never mentioned here, keeps its
  // given flag at 0.
  EXPECT_EQ(vemo_data_init_given, 1);
  EXPECT_EQ(vemo_code_in_dinit, 1);
  EXPECT_EQ(vemo_code_in_dinit_given, 1);
  EXPECT_EQ(vemo_dinit_in_serial_mem_given, 0);
  EXPECT_EQ(vemo_soft_float, 1);
  EXPECT_EQ(vemo_hard_float, 0);
}

// One --fill argument and the request it makes (no request: made false).
struct FillCase {
  const char *argument;
  const char *warning;  // the text after "lk: Warning: ", or ""
  // When this is false the remaining fields are not looked at.
  bool made;
  uint32_t width = 0;
  // Used for a single value only; with a list it stays 0 and the data is in values.
  uint64_t value = 0;
  int64_t increment = 0;
  // Expected to be 1 for @unused and also when the argument has no location at all; an address
  // after the @ makes it 0.
  int unused = 0;
  // A lone start address leaves the end at 0. Addresses keep their low 32 bits, so 0x1ffffffff
  // becomes 0xffffffff and 0x100000010 becomes 0x10.
  uint64_t start = 0, end = 0;
  // The list as raw bytes, lowest byte first, each value cut to the width: 1,2,3 at width 2 is 1 0
  // 2 0 3 0, and 0x1ff at width 1 is 0xff.
  std::vector<uint8_t> values = {};
};

const char kWidthWarning[] =
    "You cannot use a width_value of 3.You must specify only one byte, 2 "
    "bytes, 8 bytes, or one instruction word (4 bytes, the default). The "
    "default width will be used.\n";

// An argument is an optional width, one value or a comma list, an optional += or -= step, and an
// optional location after @. A bad width only costs a warning and falls back to 4, but a missing
// value or bad location drops the request. In 1+=2-= the later sign wins, which gives a step of
// -2.
TEST_F(Vemo, FillGrammar) {
  const FillCase cases[] = {
      {"0xff", "", true, 4, 0xff, 0, 1, 0, 0, {}},
      {"w2:1,2,3@0x9d001000:0x9d0010ff", "", true, 2, 0, 0, 0, 0x9d001000,
       0x9d0010ff, {1, 0, 2, 0, 3, 0}},
      {"w1:0x1ff,-1", "", true, 1, 0, 0, 1, 0, 0, {0xff, 0xff}},
      {"w8:5", "", true, 8, 5, 0, 1, 0, 0, {}},
      // 64-bit values beyond the signed range keep all their bits.
      {"w8:0xffffffffffffffff", "", true, 8, 0xffffffffffffffffull, 0, 1, 0, 0, {}},
      {"w8:0x8000000000000001,1", "", true, 8, 0, 0, 1, 0, 0,
       {1, 0, 0, 0, 0, 0, 0, 0x80, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"w3:5", kWidthWarning, true, 4, 5, 0, 1, 0, 0, {}},
      {"x7:9", "", true, 4, 9, 0, 1, 0, 0, {}},
      {"0x10+=4@unused", "", true, 4, 0x10, 4, 1, 0, 0, {}},
      {"0x10-=4", "", true, 4, 0x10, -4, 1, 0, 0, {}},
      {"1+=2-=", "", true, 4, 1, -2, 1, 0, 0, {}},
      {"010@0x100", "", true, 4, 8, 0, 0, 0x100, 0, {}},
      {"1@0x1ffffffff:0x100000010", "", true, 4, 1, 0, 0, 0xffffffff, 0x10, {}},
      {"@unused", "Incorrect format for fill argument\n", false},
      {"", "Incorrect format for fill argument\n", false},
      {"5@xyz",
       "Bad location specified for fill option. Option will be ignored.\n",
       false},
      {"5@0x100:zz",
       "Bad location specified for fill option. Option will be ignored.\n",
       false},
      {"5@zz:0x100",
       "Bad location specified for fill option. Option will be ignored.\n",
       false},
      {"5@", "Bad location specified for fill option. Option will be ignored.\n",
       false},
  };
  for (const FillCase &c : cases) {
    SCOPED_TRACE(c.argument);
    // Each row must start with an empty list, because the checks below expect its request to be
    // the only one.
    vemo_reset_options();
    testing::internal::CaptureStderr();
    vemo_parse_fill_option(c.argument);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, *c.warning ? std::string("lk: Warning: ") + c.warning : "");
    // Filling is switched on even by an argument that is then refused.
    EXPECT_EQ(vemo_fill_enabled, 1);
    if (!c.made) {
      // A refusal can come before or after the list head is created, so both a null list and a
      // head with nothing behind it are accepted.
      EXPECT_TRUE(!vemo_fill_regions || !vemo_fill_regions->next);
      continue;
    }
    ASSERT_NE(vemo_fill_regions, nullptr);
    // The first element is a head without a request; real requests begin at its next.
    const vemo_fill_region *r = vemo_fill_regions->next;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->next, nullptr);
    EXPECT_EQ(r->width, c.width);
    EXPECT_EQ(r->value, c.value);
    EXPECT_EQ(r->increment, c.increment);
    EXPECT_EQ(r->unused_memory, c.unused);
    EXPECT_EQ(r->range_start, c.start);
    EXPECT_EQ(r->range_end, c.end);
    // A single value leaves value_count at 0, so the product is 0 and matches the empty list of
    // such a row.
    EXPECT_EQ(r->value_count * r->width, c.values.size());
    if (c.values.empty()) {
      EXPECT_EQ(r->values, nullptr);
    } else {
      ASSERT_NE(r->values, nullptr);
      EXPECT_EQ(std::vector<uint8_t>(r->values, r->values + c.values.size()),
                c.values);
    }
  }
}

TEST_F(Vemo, FillRequestsKeepTheirOrder) {
  testing::internal::CaptureStderr();
  // The bad argument stands in the middle to show that it leaves no gap and does not stop later
  // requests from being appended. The value may follow an equals sign or be a word of its own.
  offer({"--fill=1", "--fill", "2@0x10", "--fill=@bad", "--fill=3"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "lk: Warning: Incorrect format for fill argument\n");
  std::vector<uint64_t> values;
  ASSERT_NE(vemo_fill_regions, nullptr);
  EXPECT_EQ(vemo_fill_regions->value, 0u);  // the head carries no request
  for (const vemo_fill_region *r = vemo_fill_regions->next; r; r = r->next)
    values.push_back(r->value);
  EXPECT_EQ(values, (std::vector<uint64_t>{1, 2, 3}));
}

TEST_F(Vemo, CoreWordsStayWithTheCore) {
  // The tables have to be handed over first, since the words below include both the core's names
  // and the rows that the emulation appends, such as insn32 and build-id.
  extend_core_tables();
  // Exact core names, with one dash or two, with or without a value, and
  // one-letter core options that would abbreviate one of ours.
  const std::vector<std::string> core = {
      "-print-map", "-pie",         "-pie=1",  "-plugin",  "-plugin=x.so",
      "-plugin-opt=a", "-pic-executable", "--print-map", "-rpath=/x",
      "-r",         "-f",           "-h",      "-insn32",  "-build-id=md5",
      "-z",
  };
  // The words must come back complete and in order. The start values checked next would change if
  // -r were taken as --report-mem, -h as --hard-float or -f as --fill.
  EXPECT_EQ(offer(core), core);
  EXPECT_EQ(vemo_report_mem, 0);
  EXPECT_EQ(vemo_hard_float, 0);
  EXPECT_EQ(vemo_fill_enabled, 0);
  // The emulation's own spellings still work.
  EXPECT_TRUE(offer({"-report-mem", "--hard-float", "-fill=1"}).empty());
  EXPECT_EQ(vemo_report_mem, 1);
  EXPECT_EQ(vemo_hard_float, 1);
  EXPECT_EQ(vemo_fill_enabled, 1);
}

TEST_F(Vemo, ProcessorOptionNeedsADevice) {
  // With the core's names in place, -print-map would be left to the core, while -print is no exact
  // name and is split into -p and rint.
  extend_core_tables();
  // The name may be joined to -p or be the next word, and it is put in upper case before it is
  // looked up and reported.
  EXPECT_EXIT(offer({"-pvemo999"}), testing::ExitedWithCode(1),
              "^Error: unknown processor VEMO999\n$");
  EXPECT_EXIT(offer({"-p", "nope"}), testing::ExitedWithCode(1),
              "^Error: unknown processor NOPE\n$");
  // A word that only begins like a core option is a processor name.
  EXPECT_EXIT(offer({"-print"}), testing::ExitedWithCode(1),
              "^Error: unknown processor RINT\n$");
  // -p without its name is left for the core to report.
  EXPECT_EQ(offer({"-p"}), (std::vector<std::string>{"-p"}));
}

TEST_F(Vemo, ExtendOptions) {
  extend_core_tables();
  // The emulation's z: is appended, so the core's letters keep their order and the leading dash
  // stays in front.
  EXPECT_STREQ(short_, "-rfhMo:z:");
  std::vector<std::string> names;
  // The walk stops at a null name, so the extended table must end with such a row just as the
  // core's does.
  for (const optparse_long_option *o = long_; o->name; ++o)
    names.push_back(o->name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "print-map", "pie", "pic-executable", "plugin",
                       "plugin-opt", "relocatable", "rpath", "build-id",
                       "insn32", "no-insn32", "pcrel-eh-reloc", "eh-frame-hdr",
                       "no-eh-frame-hdr"}));
  // Index 7 is the first row after the core's seven. Its argument is optional, which is why the
  // handler must cope with a null argument.
  EXPECT_EQ(long_[7].arg_kind, OPTARG_OPTIONAL);
  EXPECT_EQ(long_[7].value, 406);
  EXPECT_EQ(long_[8].value, 301);
  EXPECT_EQ(long_[9].value, 302);
  EXPECT_EQ(long_[10].value, 303);
  EXPECT_EQ(long_[11].value, 304);
  EXPECT_EQ(long_[12].value, 305);
}

TEST_F(Vemo, ExtendedOptions) {
  // A value that is not one of the emulation's returns 0, which leaves the option to the caller.
  EXPECT_EQ(ylkelf32vemo_handle_extended_option(150), 0);
  EXPECT_EQ(ylkelf32vemo_handle_extended_option(VEMO_OPT_INSN32), 1);
  EXPECT_EQ(vemo_insn32, 1);
  ylkelf32vemo_handle_extended_option(VEMO_OPT_NO_INSN32);
  EXPECT_EQ(vemo_insn32, 0);
  ylkelf32vemo_handle_extended_option(VEMO_OPT_PCREL_EH_RELOC);
  EXPECT_EQ(vemo_eh_reloc_type, 248);
  EXPECT_EQ(ylkelf32vemo_handle_extended_option(VEMO_OPT_EH_FRAME_HDR), 1);
  EXPECT_EQ(lk_link_info.eh_frame_hdr_type, unsigned{TOV_EH_HDR_TABLE});
  ylkelf32vemo_handle_extended_option(VEMO_OPT_NO_EH_FRAME_HDR);
  EXPECT_EQ(lk_link_info.eh_frame_hdr_type, unsigned{TOV_EH_HDR_NONE});

  // This is --build-id without a style, for which sha1 is chosen.
  optparse_argument = nullptr;
  ylkelf32vemo_handle_extended_option(VEMO_OPT_BUILD_ID);
  EXPECT_STREQ(vemo_build_id_style, "sha1");
  // The link info must hold the very same pointer, not just equal text.
  EXPECT_EQ(lk_link_info.build_id_style, vemo_build_id_style);
  char md5[] = "md5", none[] = "none";
  optparse_argument = md5;
  ylkelf32vemo_handle_extended_option(VEMO_OPT_BUILD_ID);
  EXPECT_STREQ(vemo_build_id_style, "md5");
  // The style none takes back an earlier choice, here md5, in both places.
  optparse_argument = none;
  ylkelf32vemo_handle_extended_option(VEMO_OPT_BUILD_ID);
  EXPECT_EQ(vemo_build_id_style, nullptr);
  EXPECT_EQ(lk_link_info.build_id_style, nullptr);
  // The argument pointer is global and refers to a local array, so it is cleared before that array
  // goes away.
  optparse_argument = nullptr;
}

TEST_F(Vemo, ZKeywords) {
  vemo_handle_z_keyword("defs");
  EXPECT_EQ(lk_link_info.unresolved_syms_in_objects, unsigned(TOV_REPORT_ERROR));
  vemo_handle_z_keyword("muldefs");
  EXPECT_EQ(lk_link_info.allow_multiple_definition, 1u);
  vemo_handle_z_keyword("execstack");
  // Each stack keyword sets its own flag and clears the opposite one, so the last one given
  // decides.
  EXPECT_EQ(lk_link_info.execstack, 1u);
  EXPECT_EQ(lk_link_info.noexecstack, 0u);
  vemo_handle_z_keyword("noexecstack");
  EXPECT_EQ(lk_link_info.execstack, 0u);
  EXPECT_EQ(lk_link_info.noexecstack, 1u);

  const struct {
    const char *keyword;
    uint32_t max, common;
  } sizes[] = {
      {"max-page-size=0x1000", 0x1000, 0},
      {"max-page-size=0", 0, 0},
      {"common-page-size=4096", 0, 4096},
      {"common-page-size=010", 0, 8},
  };
  for (const auto &c : sizes) {
    // Both sizes are cleared for each row, so a 0 in the other column shows that a keyword wrote
    // only its own size.
    lk_config.max_page_size = 0;
    lk_config.common_page_size = 0;
    vemo_handle_z_keyword(c.keyword);
    EXPECT_EQ(lk_config.max_page_size, c.max) << c.keyword;
    EXPECT_EQ(lk_config.common_page_size, c.common) << c.keyword;
  }

  // A page size must be a power of two that fits in 32 bits, with nothing after the number. 3000
  // and 12 fail the first condition, 0x100000000 is 2 to the 32nd and fails the second, and
  // 0x1000x has a trailing letter. Zero is accepted above.
  const struct {
    const char *keyword;
    const char *message;
  } bad[] = {
      {"max-page-size=3000", "^lk: invalid maxium page size `3000'\n$"},
      {"max-page-size=0x1000x", "^lk: invalid maxium page size `0x1000x'\n$"},
      {"max-page-size=0x100000000",
       "^lk: invalid maxium page size `0x100000000'\n$"},
      {"common-page-size=12", "^lk: invalid common page size `12'\n$"},
  };
  for (const auto &c : bad)
    EXPECT_EXIT(vemo_handle_z_keyword(c.keyword), testing::ExitedWithCode(1),
                c.message)
        << c.keyword;

  // Anything else is ignored with a warning; the first two keywords and the
  // stack keywords match only as whole words.
  for (const char *k : {"relro", "defsx", "execstack=1", "max-page-size"}) {
    testing::internal::CaptureStderr();
    vemo_handle_z_keyword(k);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("lk: warning: -z ") + k + " ignored.\n");
  }
}

TEST_F(Vemo, HelpLines) {
  char *text = nullptr;
  size_t size = 0;
  // The stream allocates and grows the buffer itself. Text and size can be relied on only after
  // the stream is flushed or closed, so the close comes before the comparison.
  FILE *f = open_memstream(&text, &size);
  ylkelf32vemo_print_options_help(f);
  std::fclose(f);
  EXPECT_STREQ(text,
               "  --hard-float         Use library objects utilizing FR64 "
               "floating-pointinstructions\n"
               "  --soft-float         Use library objects utilizing software "
               "floating-point emulation\n"
               "  -p,--processor PROC  Specify the target processor (e.g., "
               "VEMO200A)\n"
               "  --report-mem         Report memory usage to console\n"
               "  --smart-io           Merge I/O library functions (default)\n"
               "  --no-smart-io        Don't merge I/O library functions\n");
  // The buffer belongs to the caller once the stream is closed.
  free(text);
}

TEST_F(Vemo, NoProcessorLongOption) {
  // Only -p selects the processor.
  EXPECT_EQ(offer({"--processor=VEMO200A"}),
            (std::vector<std::string>{"--processor=VEMO200A"}));
}

// The rows set more than one mode at a time to fix the order of the tests: relocatable links
// first, then -N, -n, -pie and --shared, and the default when none applies.
TEST_F(Vemo, BuiltinScriptChoice) {
  struct Mode {
    int relocatable, constructors, text_ro, page_align, pie, shared;
    vemo_script_kind kind;
  };
  const Mode modes[] = {
      {1, 1, 0, 0, 0, 0, VEMO_SCRIPT_UR},  // -Ur although -r is set too
      {1, 0, 0, 0, 0, 0, VEMO_SCRIPT_R},
      {0, 1, 0, 0, 0, 0, VEMO_SCRIPT_N},   // -N wins over -n
      {0, 1, 1, 0, 0, 0, VEMO_SCRIPT_n},
      {0, 1, 1, 1, 1, 1, VEMO_SCRIPT_PIE}, // -pie wins over --shared
      {0, 1, 1, 1, 0, 1, VEMO_SCRIPT_SHARED},
      {0, 1, 1, 1, 0, 0, VEMO_SCRIPT_DEFAULT},
  };
  for (const Mode &m : modes) {
    // All six settings are written for every row, so no mode carries over from the row before.
    lk_link_info.relocatable = m.relocatable;
    lk_config.build_constructors = m.constructors;
    lk_config.text_read_only = m.text_ro;
    lk_config.page_align_data = m.page_align;
    lk_link_info.pie = m.pie;
    lk_link_info.shared = m.shared;
    EXPECT_EQ(vemo_choose_script_kind(), m.kind);
    // Starting from a value other than 0 shows that the hook really writes the flag; 0 says that
    // the result is script text and not a file name.
    int is_file = 7;
    EXPECT_NE(ylkelf32vemo_builtin_script(&is_file), nullptr);
    EXPECT_EQ(is_file, 0);
  }
  // The loop has changed the core's configuration, and TearDown resets only the emulation's
  // options.
  lk_set_config_defaults();
}

}  // namespace
