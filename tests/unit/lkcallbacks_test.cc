// The link callbacks, slot by slot: the exact messages, the link-failed
// mark, the fatal ends and the limits on repeated messages.  Descriptors
// and sections are plain library records; link hash entries are built in
// the entry layout the callbacks read.
#include "lk/lkcallbacks.h"
#include "lk/lkcref.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lk/config.h"
#include "lk/emul.h"
#include "lk/lkcallbacks_pending.h"
#include "lk/lkctor.h"
#include "lk/lkinputs.h"
#include "lk/lklang.h"
#include "lk/lkmain.h"
#include "lk/messages.h"
#include "lk/namesets.h"
#include "lk/options.h"
#include "support/objpool.h"
#include "tests/unit/case_name.h"
#include "tov/hash.h"
#include "tov/reloc.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"
#include "tov/tov.h"

namespace {

// Refers to the linker's own table, so each test calls a slot through its pointer as the library
// would.
const tov_link_callbacks &cb = lk_link_callbacks;

// A fake input: a descriptor with a target that knows no source lines, and
// one section.
struct FakeFile {
  tov_target target{};
  tov file{};
  tov_section text{};
  tov_section output_text{};
  // The target starts zeroed, so its hooks are null until a test sets them. The section is owned
  // by the file but not linked into file.sections; tests that need it found by a walk do that
  // themselves. Its output section is an ordinary one, which makes it count as kept; pointing it
  // at tov_abs_section instead marks it discarded.
  explicit FakeFile(const char *name, tov *archive = nullptr) {
    file.filename = name;
    file.arena = objpool_create();
    file.target = &target;
    file.format = tov_format_object;  // relocations are read only from objects
    file.archive = archive;
    text.name = ".text";
    text.owner = &file;
    output_text.name = ".text";
    text.output_section = &output_text;
  }
  ~FakeFile() { objpool_destroy(file.arena); }
  // The members point at each other: the file at target, text at file and output_text. A copy
  // would still point into the original, so copying is ruled out.
  FakeFile(const FakeFile &) = delete;
  FakeFile &operator=(const FakeFile &) = delete;
};

// Parses a command line as lk_main does, with the vemo emulation.
void parse(std::vector<const char *> args) {
  lkemul_choose("elf32vemo");
  static std::vector<std::string> words;  // options keep pointers into argv
  // All words are stored before the first data() pointer is taken, because growing the vector
  // afterwards could move short strings and leave argv pointing at old storage.
  words.assign(args.begin(), args.end());
  std::vector<char *> argv{const_cast<char *>("lk")};
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The count leaves out the closing null, and argv[0] is the program name, as in a real main.
  lk_parse_command_line(static_cast<int>(argv.size()) - 1, argv.data());
}

// Builds an entry that is in no table. All fields but name and kind are zero, so a test must fill
// in what the callback reads for that kind, such as def_section for a defined one.
tov_link_hash_entry make_entry(const char *name, tov_link_hash_type kind) {
  tov_link_hash_entry entry{};
  entry.root.string = name;
  entry.type = kind;
  return entry;
}


class CallbacksTest : public ::testing::Test {
 protected:
  // The configuration, the repeat counters, the sets and the input lists are globals that outlive
  // a test, so each is put back here. Without that, a message limit reached in one test would
  // silence the next.
  void SetUp() override {
    lk_set_config_defaults();
    lk_link_info.callbacks = &lk_link_callbacks;
    lk_program_name = "lk";
    lk_msg_demangle_hook = nullptr;
    lk_msg_load_symbols_hook = nullptr;
    lk_callbacks_reset();
    lk_pending_calls.clear();
    lk_sets = nullptr;
    forget_inputs();
    output.filename = "out.elf";
    // Undefined entries and set symbols go into this table. It is made anew for each test, so the
    // undefined list starts empty.
    lk_link_info.hash = _tov_generic_link_table_create(&output);
    ASSERT_NE(lk_link_info.hash, nullptr);
    verbose = 0;
    trace_files = 0;
  }
  void TearDown() override {
    lk_callbacks_reset();
    _tov_generic_link_table_release(lk_link_info.hash);
    // Cleared so that no later code reaches the released table through the global.
    lk_link_info.hash = nullptr;
  }
  // The set elements added, in call order: sets oldest first (the list
  // keeps the newest in front), each set's elements in order.
  static std::vector<std::string> set_calls() {
    std::vector<const lk_set *> sets;
    // Inserting at the front turns the newest-first list around.
    for (const lk_set *set = lk_sets; set; set = set->next) sets.insert(sets.begin(), set);
    std::vector<std::string> calls;
    for (const lk_set *set : sets)
      for (const lk_set_element *e = set->elements; e; e = e->next) {
        char text[64];
        std::snprintf(text, sizeof text, " %d %s+0x%x", set->reloc, e->section->name,
                      static_cast<unsigned>(e->value));
        calls.push_back(std::string("constructor_set_add ") + set->entry->root.string + " " +
                        (e->name ? e->name : "(null)") + text);
      }
    return calls;
  }
  // The entry of `name` in the link's table, made when new.
  static tov_link_hash_entry *symbol(const char *name) {
    return tov_link_hash_lookup(lk_link_info.hash, name, true, true, false);
  }
  // Empties the link's list of inputs, so a member may join it again.
  static void forget_inputs() {
    lk_link_info.inputs = nullptr;
    // The tail must point at the empty head again; otherwise the next input would be appended
    // behind a member of the old list and the head would stay null.
    lk_link_info.inputs_tail = &lk_link_info.inputs;
    lang_loaded_chain = nullptr;
    lang_inputs_reset();
  }
  // The names on the undefined list, in order.
  static std::vector<std::string> undefined_list() {
    std::vector<std::string> names;
    for (tov_link_hash_entry *h = lk_link_info.hash->undefs; h; h = h->next_undef) {
      names.push_back(h->root.string);
      // The walk ends at the recorded tail, whatever the tail's own link holds.
      if (h == lk_link_info.hash->undefs_tail) break;
    }
    return names;
  }
  tov output{};
  // Runs `body` and answers what it wrote to the standard error.
  template <class F>
  static std::string err(F body) {
    // Only one capture of a stream can be active at a time, so calls to this helper must not be
    // nested.
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
  }
  template <class F>
  static std::string out(F body) {
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
  }
};

// ---------------------------------------------------------------------
// The table.

TEST_F(CallbacksTest, EverySlotIsFilledAndThePrintersAreTheMessagePrinters) {
  EXPECT_NE(cb.add_archive_element, nullptr);
  EXPECT_NE(cb.multiple_definition, nullptr);
  EXPECT_NE(cb.multiple_common, nullptr);
  EXPECT_NE(cb.add_to_set, nullptr);
  EXPECT_NE(cb.constructor, nullptr);
  EXPECT_NE(cb.warning, nullptr);
  EXPECT_NE(cb.undefined_symbol, nullptr);
  EXPECT_NE(cb.reloc_overflow, nullptr);
  EXPECT_NE(cb.reloc_dangerous, nullptr);
  EXPECT_NE(cb.unattached_reloc, nullptr);
  EXPECT_NE(cb.notice, nullptr);
  // The printers are compared by address, since these slots must hold the message functions
  // themselves and not wrappers.
  EXPECT_EQ(cb.print_error, &lk_msg_to_stderr);
  EXPECT_EQ(cb.print_info, &lk_msg_to_stdout);
  EXPECT_EQ(cb.print_map, &lk_msg_to_map);
  EXPECT_NE(cb.override_segment_assignment, nullptr);
}

TEST_F(CallbacksTest, SegmentOverrideKeepsADecidedNewSegment) {
  tov_section a{}, b{};
  a.name = ".a";
  b.name = ".b";
  // A segment already decided to be new stays new. The second call has no current section and no
  // such decision, and the answer is false.
  EXPECT_TRUE(cb.override_segment_assignment(&lk_link_info, nullptr, &a, &b, true));
  EXPECT_FALSE(cb.override_segment_assignment(&lk_link_info, nullptr, nullptr, &b, false));
}

// ---------------------------------------------------------------------
// Undefined references.

TEST_F(CallbacksTest, FiveUndefinedReferencesThenTheMoreLineThenSilence) {
  FakeFile a("a.o");
  std::string text = err([&] {
    // The offsets run 0x0, 0x4 and so on: the sixth call, at 0x14, prints the closing line, and
    // the seventh, at 0x18, prints nothing but must still return true.
    for (uint32_t i = 0; i < 7; ++i)
      EXPECT_TRUE(cb.undefined_symbol(&lk_link_info, "foo", &a.file, &a.text, 4 * i, true));
  });
  EXPECT_EQ(text,
            "a.o:(.text+0x0): undefined reference to `foo'\n"
            "a.o:(.text+0x4): undefined reference to `foo'\n"
            "a.o:(.text+0x8): undefined reference to `foo'\n"
            "a.o:(.text+0xc): undefined reference to `foo'\n"
            "a.o:(.text+0x10): undefined reference to `foo'\n"
            "a.o:(.text+0x14): more undefined references to `foo' follow\n");
  EXPECT_EQ(lk_config.make_executable, 0);
}

TEST_F(CallbacksTest, AnotherNameInBetweenStartsTheCountAgain) {
  FakeFile a("a.o");
  std::string text = err([&] {
    // Five calls use up the full messages for foo, so a sixth in a row would print the "more"
    // line. The bar call in between resets the count, and foo gets its full line again. With no
    // section the message names the file alone.
    for (int i = 0; i < 5; ++i) cb.undefined_symbol(&lk_link_info, "foo", &a.file, nullptr, 0, true);
    cb.undefined_symbol(&lk_link_info, "bar", &a.file, nullptr, 0, true);
    cb.undefined_symbol(&lk_link_info, "foo", &a.file, nullptr, 0, true);
  });
  std::string line = "a.o: undefined reference to `foo'\n";
  EXPECT_EQ(text, line + line + line + line + line + "a.o: undefined reference to `bar'\n" + line);
}

struct UndefinedCase {
  const char *label;
  bool error;
  bool with_section;
  int calls;
  const char *last_line;  // what the last call prints
  int make_executable;    // after all calls
};

// Lets gtest show a failing case by its label instead of dumping the bytes of the struct.
void PrintTo(const UndefinedCase &c, std::ostream *os) { *os << c.label; }

class UndefinedTable : public CallbacksTest,
                       public ::testing::WithParamInterface<UndefinedCase> {};

TEST_P(UndefinedTable, MessagesAndTheFailedMark) {
  const UndefinedCase &c = GetParam();
  FakeFile a("a.o");
  std::string last;
  // Each call overwrites last, so only the output of the final call is compared. The case with 6
  // calls therefore sees the "more" line and the one with 7 an empty string.
  for (int i = 0; i < c.calls; ++i)
    last = err([&] {
      cb.undefined_symbol(&lk_link_info, "foo", &a.file, c.with_section ? &a.text : nullptr, 8,
                          c.error);
    });
  EXPECT_EQ(last, c.last_line) << c.label;
  // A warning leaves the mark at 1, while an error clears it even when its message is no longer
  // printed.
  EXPECT_EQ(lk_config.make_executable, c.make_executable) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UndefinedTable,
    ::testing::Values(
        UndefinedCase{"error, section", true, true, 1,
                      "a.o:(.text+0x8): undefined reference to `foo'\n", 0},
        UndefinedCase{"warning, section", false, true, 1,
                      "a.o:(.text+0x8): warning: undefined reference to `foo'\n", 1},
        UndefinedCase{"error, no section", true, false, 1, "a.o: undefined reference to `foo'\n",
                      0},
        UndefinedCase{"warning, no section", false, false, 1,
                      "a.o: warning: undefined reference to `foo'\n", 1},
        UndefinedCase{"sixth error, section", true, true, 6,
                      "a.o:(.text+0x8): more undefined references to `foo' follow\n", 0},
        UndefinedCase{"sixth warning, section", false, true, 6,
                      "a.o:(.text+0x8): warning: more undefined references to `foo' follow\n",
                      1},
        UndefinedCase{"sixth error, no section", true, false, 6,
                      "a.o: more undefined references to `foo' follow\n", 0},
        UndefinedCase{"sixth warning, no section", false, false, 6,
                      "a.o: warning: more undefined references to `foo' follow\n", 1},
        UndefinedCase{"seventh warning prints nothing", false, true, 7, "", 1},
        UndefinedCase{"seventh error prints nothing", true, true, 7, "", 0}),
    case_named_by<&UndefinedCase::label>{});

TEST_F(CallbacksTest, ErrorsPastTheLimitStillMarkTheLinkFailed) {
  FakeFile a("a.o");
  // Six warnings use up the messages; an error after them prints nothing
  // but must still fail the link.
  err([&] {
    for (int i = 0; i < 6; ++i) cb.undefined_symbol(&lk_link_info, "foo", &a.file, nullptr, 0, false);
  });
  // Makes sure the warnings alone did not fail the link; otherwise the check after the error would
  // prove nothing.
  ASSERT_EQ(lk_config.make_executable, 1);
  EXPECT_EQ(err([&] { cb.undefined_symbol(&lk_link_info, "foo", &a.file, nullptr, 0, true); }), "");
  EXPECT_EQ(lk_config.make_executable, 0);
}

TEST_F(CallbacksTest, WarnOnceReportsEachNameOnceWhereverItIsReferenced) {
  // With this option the names already reported are remembered across other names and files.
  // Without it, foo from b.o would be printed again, since bar came in between and restarted the
  // count.
  lk_config.warn_once = 1;
  FakeFile a("a.o"), b("b.o");
  std::string text = err([&] {
    cb.undefined_symbol(&lk_link_info, "foo", &a.file, &a.text, 0, true);
    cb.undefined_symbol(&lk_link_info, "bar", &a.file, &a.text, 4, true);
    cb.undefined_symbol(&lk_link_info, "foo", &b.file, &b.text, 8, true);
    cb.undefined_symbol(&lk_link_info, "bar", &b.file, nullptr, 0, true);
  });
  EXPECT_EQ(text,
            "a.o:(.text+0x0): undefined reference to `foo'\n"
            "a.o:(.text+0x4): undefined reference to `bar'\n");
}

TEST_F(CallbacksTest, FatalWarningsTurnAWarnedUndefinedReferenceIntoAFailure) {
  lk_config.fatal_warnings = 1;
  FakeFile a("a.o");
  // The text still says "warning"; only the mark changes.
  EXPECT_EQ(err([&] { cb.undefined_symbol(&lk_link_info, "foo", &a.file, nullptr, 0, false); }),
            "a.o: warning: undefined reference to `foo'\n");
  EXPECT_EQ(lk_config.make_executable, 0);
}

// The unresolved-symbol options set the report modes the library reads to
// choose the error flag; --noinhibit-exec keeps the output of a failed link
// but the callbacks still mark it failed.
struct UnresolvedCase {
  std::vector<const char *> args;
  unsigned in_objects;
  unsigned in_shared_libs;

  // The options, one after the other: the case's name.
  std::string label() const {
    std::string text;
    for (const char *a : args) text += std::string(text.empty() ? "" : " ") + a;
    return text;
  }
};

void PrintTo(const UnresolvedCase &c, std::ostream *os) { *os << c.label(); }

class UnresolvedOptions : public CallbacksTest,
                          public ::testing::WithParamInterface<UnresolvedCase> {};

TEST_P(UnresolvedOptions, SetTheReportModes) {
  const UnresolvedCase &c = GetParam();
  parse(c.args);
  EXPECT_EQ(lk_link_info.unresolved_syms_in_objects, c.in_objects);
  EXPECT_EQ(lk_link_info.unresolved_syms_in_shared_libs, c.in_shared_libs);
}

// The cases cover both halves of the setting: the method chooses objects, shared libraries or
// both, and the warn and error options choose what a report amounts to. In the last case
// --error-unresolved-symbols follows the warn option and overrides it.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnresolvedOptions,
    ::testing::Values(
        UnresolvedCase{{"--unresolved-symbols=ignore-all"}, TOV_REPORT_IGNORE, TOV_REPORT_IGNORE},
        UnresolvedCase{{"--unresolved-symbols=report-all"}, TOV_REPORT_ERROR, TOV_REPORT_ERROR},
        UnresolvedCase{{"--unresolved-symbols=ignore-in-object-files"}, TOV_REPORT_IGNORE,
                       TOV_REPORT_ERROR},
        UnresolvedCase{{"--unresolved-symbols=ignore-in-shared-libs"}, TOV_REPORT_ERROR,
                       TOV_REPORT_IGNORE},
        UnresolvedCase{{"--warn-unresolved-symbols", "--unresolved-symbols=report-all"},
                       TOV_REPORT_WARN, TOV_REPORT_WARN},
        UnresolvedCase{{"--warn-unresolved-symbols", "--error-unresolved-symbols",
                        "--unresolved-symbols=report-all"},
                       TOV_REPORT_ERROR, TOV_REPORT_ERROR}),
    case_named_by<&UnresolvedCase::label>{});

TEST_F(CallbacksTest, NoinhibitExecLeavesTheFailedMarkToTheEndOfTheRun) {
  parse({"--noinhibit-exec"});
  EXPECT_EQ(lk_noinhibit_exec, 1);
  FakeFile a("a.o");
  err([&] { cb.undefined_symbol(&lk_link_info, "foo", &a.file, nullptr, 0, true); });
  // The option does not stop the callback from clearing the mark; it is held separately in
  // lk_noinhibit_exec.
  EXPECT_EQ(lk_config.make_executable, 0);
}

// ---------------------------------------------------------------------
// Relocation overflows.

TEST_F(CallbacksTest, TwelveOverflowsPrintTenThenTheOmittedLineThenNothing) {
  FakeFile a("a.o");
  std::string text = err([&] {
    for (uint32_t i = 0; i < 12; ++i)
      cb.reloc_overflow(&lk_link_info, nullptr, "far", "R_MIPS_16", 0, &a.file, &a.text, i);
  });
  std::string expected;
  // The loop stops at offset 9, so the decimal digits of to_string agree with the hexadecimal
  // output. The eleventh call has offset 10, which is written out below as 0xa.
  for (int i = 0; i < 10; ++i)
    expected += "a.o:(.text+0x" + std::to_string(i) +
                "): relocation truncated to fit: R_MIPS_16 against `far'\n";
  expected += "a.o:(.text+0xa): additional relocation overflows omitted from the output\n";
  EXPECT_EQ(text, expected);
  // A used-up budget rests at -1 and goes no lower with the twelfth call. It must not reach -2,
  // the value that --verbose sets for no limit.
  EXPECT_EQ(lk_reloc_overflow_budget, -1);
  EXPECT_EQ(lk_config.make_executable, 0);
}

TEST_F(CallbacksTest, VerbosePrintsEveryOverflow) {
  // The parse of --verbose may write to the standard output; that text is taken and dropped.
  testing::internal::CaptureStdout();
  parse({"--verbose"});
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(lk_reloc_overflow_budget, -2);
  FakeFile a("a.o");
  std::string text = err([&] {
    for (uint32_t i = 0; i < 12; ++i)
      cb.reloc_overflow(&lk_link_info, nullptr, "far", "R_MIPS_16", 0, &a.file, &a.text, i);
  });
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  // All 12 overflows get a line, two more than the default ten, and the line about omitted ones
  // never comes.
  EXPECT_EQ(lines, 12u);
  EXPECT_EQ(text.find("omitted"), std::string::npos);
}

TEST_F(CallbacksTest, OverflowAgainstEntriesOfEachKind) {
  FakeFile a("a.o"), b("b.o");
  tov output{};
  output.filename = "out.elf";
  // An absolute symbol is reported with the name of the output file, so the link needs an output
  // here.
  lk_link_info.output = &output;
  tov_link_hash_entry undef = make_entry("u", tov_link_hash_undefweak);
  tov_link_hash_entry def = make_entry("d", tov_link_hash_defined);
  def.def_section = &b.text;
  tov_link_hash_entry abs = make_entry("k", tov_link_hash_defined);
  abs.def_section = &tov_abs_section;
  tov_link_hash_entry ind = make_entry("i", tov_link_hash_indirect);
  // An indirect entry is followed to its target for the section and file, but the message keeps
  // the name passed in: `i', not `d'.
  ind.link = &def;
  struct Case {
    tov_link_hash_entry *entry;
    const char *name;
    uint32_t addend;
    const char *expected;
  } cases[] = {
      {&undef, "u", 0, "a.o:(.text+0x10): relocation truncated to fit: R_MIPS_26 against "
                       "undefined symbol `u'\n"},
      {&def, "d", 0x20, "a.o:(.text+0x10): relocation truncated to fit: R_MIPS_26 against "
                        "symbol `d' defined in .text section in b.o+20\n"},
      {&abs, "k", 0, "a.o:(.text+0x10): relocation truncated to fit: R_MIPS_26 against symbol "
                     "`k' defined in *ABS* section in out.elf\n"},
      {&ind, "i", 0, "a.o:(.text+0x10): relocation truncated to fit: R_MIPS_26 against symbol "
                     "`i' defined in .text section in b.o\n"},
  };
  // The addend is printed in hexadecimal without a prefix, so 0x20 becomes "+20", and an addend of
  // zero is left out. An undefined weak entry is worded like any undefined symbol.
  for (const Case &c : cases) {
    EXPECT_EQ(err([&] {
                cb.reloc_overflow(&lk_link_info, c.entry, c.name, "R_MIPS_26", c.addend,
                                  &a.file, &a.text, 0x10);
              }),
              c.expected);
  }
}

TEST_F(CallbacksTest, DangerousAndUnattachedRelocationsFailTheLink) {
  FakeFile a("a.o");
  EXPECT_EQ(err([&] {
              cb.reloc_dangerous(&lk_link_info, "GP relative relocation when GP not defined",
                                 &a.file, &a.text, 0x8);
            }),
            "a.o:(.text+0x8): dangerous relocation: GP relative relocation when GP not defined\n");
  EXPECT_EQ(lk_config.make_executable, 0);
  // Set back to 1 so that the check after the second callback cannot pass on the mark left by the
  // first.
  lk_config.make_executable = 1;
  EXPECT_EQ(err([&] { cb.unattached_reloc(&lk_link_info, "gone", &a.file, &a.text, 0xc); }),
            "a.o:(.text+0xc): reloc refers to symbol `gone' which is not being output\n");
  EXPECT_EQ(lk_config.make_executable, 0);
}

// ---------------------------------------------------------------------
// Multiple definitions.

TEST_F(CallbacksTest, MultipleDefinitionCases) {
  FakeFile a("a.o"), b("b.o");
  // The callback gets the old definition through the entry and the new one as arguments. The
  // "first defined here" line comes only when the old definition lies in a real section: the
  // absolute pairs with values 5 and 6 print one line, and an equal pair of 5 and 5 is no conflict
  // at all.
  struct Case {
    const char *label;
    tov_section *old_section;
    uint32_t old_value;
    tov_section *new_section;
    uint32_t new_value;
    bool discard_old;
    const char *expected;
  } cases[] = {
      {"two real definitions", &a.text, 0x10, &b.text, 0x20, false,
       "b.o:(.text+0x20): multiple definition of `sym'\na.o:(.text+0x10): first defined here\n"},
      {"two equal absolutes", &tov_abs_section, 5, &tov_abs_section, 5, false, ""},
      {"two different absolutes", &tov_abs_section, 5, &tov_abs_section, 6, false,
       "b.o:(*ABS*+0x6): multiple definition of `sym'\n"},
      {"absolute, then a section", &tov_abs_section, 5, &b.text, 6, false,
       "b.o:(.text+0x6): multiple definition of `sym'\n"},
      {"first in a discarded section", &a.text, 0, &b.text, 0, true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    lk_config.make_executable = 1;
    // Set on every round, so a discarded first section does not carry over to the next case.
    a.text.output_section = c.discard_old ? &tov_abs_section : &a.output_text;
    tov_link_hash_entry entry = make_entry("sym", tov_link_hash_defined);
    entry.def_section = c.old_section;
    entry.def_value = c.old_value;
    EXPECT_EQ(err([&] {
                EXPECT_TRUE(cb.multiple_definition(&lk_link_info, &entry, &b.file,
                                                   c.new_section, c.new_value));
              }),
              c.expected);
    // A non-empty expected text means a conflict was reported, and only then may the link be
    // marked failed.
    EXPECT_EQ(lk_config.make_executable, c.expected[0] ? 0 : 1);
  }
}

TEST_F(CallbacksTest, SecondDefinitionInADiscardedSectionIsNoRival) {
  FakeFile a("a.o"), b("b.o");
  // The new definition's section goes to the absolute section, so it is discarded and cannot
  // conflict. This holds with the old definition in a kept section and also, further down, with an
  // absolute one.
  b.text.output_section = &tov_abs_section;
  tov_link_hash_entry entry = make_entry("sym", tov_link_hash_defined);
  entry.def_section = &a.text;
  EXPECT_EQ(err([&] { cb.multiple_definition(&lk_link_info, &entry, &b.file, &b.text, 0); }),
            "");
  entry.def_section = &tov_abs_section;
  EXPECT_EQ(err([&] { cb.multiple_definition(&lk_link_info, &entry, &b.file, &b.text, 0); }),
            "");
}

TEST_F(CallbacksTest, AllowMultipleDefinitionAndIndirectAndNoNewFile) {
  FakeFile a("a.o");
  tov_link_hash_entry entry = make_entry("sym", tov_link_hash_defined);
  entry.def_section = &a.text;
  entry.def_value = 4;
  // The old and new places differ, 0x4 and 0x8, so this would be a conflict without the option.
  lk_link_info.allow_multiple_definition = 1;
  EXPECT_EQ(err([&] { cb.multiple_definition(&lk_link_info, &entry, &a.file, &a.text, 8); }),
            "");
  lk_link_info.allow_multiple_definition = 0;
  // Without a new file the message falls back to the old place, .text+0x4, and the line about the
  // first definition is dropped, as it would only repeat it.
  EXPECT_EQ(err([&] { cb.multiple_definition(&lk_link_info, &entry, nullptr, nullptr, 8); }),
            "a.o:(.text+0x4): multiple definition of `sym'\n");
  // An indirect entry without a target has no earlier place to show, so only the new one is
  // printed.
  tov_link_hash_entry ind = make_entry("alias", tov_link_hash_indirect);
  EXPECT_EQ(err([&] { cb.multiple_definition(&lk_link_info, &ind, &a.file, &a.text, 8); }),
            "a.o:(.text+0x8): multiple definition of `alias'\n");
}

TEST_F(CallbacksTest, WeakThenStrongConstructorSymbolIsReportedOnceAndTheLinkGoesOn) {
  FakeFile a("a.o"), b("b.o");
  // A weak definition already in the entry is treated as a definition like any other here, so both
  // places are printed, and the callback returns true to let the link continue.
  tov_link_hash_entry entry = make_entry("__CTOR_LIST__", tov_link_hash_defweak);
  entry.def_section = &a.text;
  EXPECT_EQ(err([&] {
              EXPECT_TRUE(cb.multiple_definition(&lk_link_info, &entry, &b.file, &b.text,
                                                 0));
            }),
            "b.o:(.text+0x0): multiple definition of `__CTOR_LIST__'\n"
            "a.o:(.text+0x0): first defined here\n");
}

TEST_F(CallbacksTest, MultipleDefinitionTurnsRelaxationOff) {
  FakeFile a("a.o"), b("b.o");
  // With relax at 0 the callback prints the notice and moves the value to -1. The text is searched
  // rather than compared whole, because the usual lines about the two definitions are in it too.
  lk_cmdline_state.relax = 0;
  tov_link_hash_entry entry = make_entry("sym", tov_link_hash_defined);
  entry.def_section = &a.text;
  std::string text =
      err([&] { cb.multiple_definition(&lk_link_info, &entry, &b.file, &b.text, 0); });
  EXPECT_NE(text.find("lk: Disabling relaxation: it will not work with multiple definitions\n"),
            std::string::npos);
  EXPECT_EQ(lk_cmdline_state.relax, -1);
}

using CallbacksDeathTest = CallbacksTest;

// An undefined entry has no first definition to compare with, so the call ends the process with
// code 1. The name ending in DeathTest makes gtest run these tests before the others.
TEST_F(CallbacksDeathTest, MultipleDefinitionOfAnUndefinedEntryIsALibraryFault) {
  FakeFile a("a.o");
  tov_link_hash_entry entry = make_entry("sym", tov_link_hash_undefined);
  EXPECT_EXIT(cb.multiple_definition(&lk_link_info, &entry, &a.file, &a.text, 0),
              testing::ExitedWithCode(1), "multiple_definition");
}

// ---------------------------------------------------------------------
// Commons (--warn-common).

TEST_F(CallbacksTest, CommonMergeTable) {
  lk_config.warn_common = 1;
  FakeFile a("a.o"), b("b.o");
  // The owner of this section is what names a.o in the second line of the common warnings.
  tov_link_common_info info{2, &a.text};
  struct Case {
    tov_link_hash_type old_kind;
    uint32_t old_size;
    tov_link_hash_type new_kind;
    uint32_t new_size;
    const char *expected;
  } cases[] = {
      {tov_link_hash_common, 4, tov_link_hash_defined, 0,
       "b.o: warning: definition of `c' overriding common\na.o: warning: common is here\n"},
      {tov_link_hash_common, 4, tov_link_hash_indirect, 0,
       "b.o: warning: definition of `c' overriding common\na.o: warning: common is here\n"},
      {tov_link_hash_defined, 0, tov_link_hash_common, 4,
       "b.o: warning: common of `c' overridden by definition\na.o: warning: defined here\n"},
      {tov_link_hash_indirect, 0, tov_link_hash_common, 4,
       "b.o: warning: common of `c' overridden by definition\n"},
      {tov_link_hash_common, 4, tov_link_hash_common, 8,
       "b.o: warning: common of `c' overriding smaller common\n"
       "a.o: warning: smaller common is here\n"},
      {tov_link_hash_common, 8, tov_link_hash_common, 4,
       "b.o: warning: common of `c' overridden by larger common\n"
       "a.o: warning: larger common is here\n"},
      {tov_link_hash_common, 4, tov_link_hash_common, 4,
       "b.o: warning: multiple common of `c'\na.o: warning: previous common is here\n"},
      // Sizes compare unsigned.
      {tov_link_hash_common, 4, tov_link_hash_common, 0x80000000u,
       "b.o: warning: common of `c' overriding smaller common\n"
       "a.o: warning: smaller common is here\n"},
  };
  for (const Case &c : cases) {
    // The entry holds the old state, while the new kind and size go in as arguments. An indirect
    // entry gets neither a section nor common data, which is why its case expects no line about an
    // earlier place.
    tov_link_hash_entry entry = make_entry("c", c.old_kind);
    if (c.old_kind == tov_link_hash_common) {
      entry.common_info = &info;
      entry.common_size = c.old_size;
    } else if (c.old_kind == tov_link_hash_defined) {
      entry.def_section = &a.text;
    }
    EXPECT_EQ(err([&] {
                cb.multiple_common(&lk_link_info, &entry, &b.file, c.new_kind, c.new_size);
              }),
              c.expected);
  }
  // None of the merges above may fail the link, as they are only warnings.
  EXPECT_EQ(lk_config.make_executable, 1);
  // The same merge of two commons of size 4 that warned above is silent once the option is off.
  lk_config.warn_common = 0;
  tov_link_hash_entry entry = make_entry("c", tov_link_hash_common);
  entry.common_info = &info;
  EXPECT_EQ(err([&] { cb.multiple_common(&lk_link_info, &entry, &b.file, tov_link_hash_common, 4); }),
            "");
}

TEST_F(CallbacksDeathTest, CommonMergeOfAnImpossiblePairIsAnInternalError) {
  lk_config.warn_common = 1;
  FakeFile b("b.o");
  // Two definitions involve no common at all, so this pair does not belong to this callback. The
  // option has to be on for the pair to be examined.
  tov_link_hash_entry entry = make_entry("c", tov_link_hash_defined);
  EXPECT_EXIT(cb.multiple_common(&lk_link_info, &entry, &b.file, tov_link_hash_defined, 0),
              testing::ExitedWithCode(1), "internal error");
}

// ---------------------------------------------------------------------
// Constructors and set elements.

const tov_reloc_howto ctor_howto = {};
// Knows the constructor code and no other. The callback needs a non-null answer from it, so an
// empty howto will do.
const tov_reloc_howto *ctor_only(tov *, tov_reloc_code code) {
  return code == TOV_RELOC_CTOR ? &ctor_howto : nullptr;
}

TEST_F(CallbacksTest, ConstructorsGoIntoTheirSet) {
  FakeFile a("a.o");
  a.target.howto_for_reloc_code = ctor_only;
  // With one descriptor as both input and output, the single hook answers for both targets.
  lk_link_info.output = &a.file;  // the output target knows the code too
  lk_config.warn_constructors = 1;
  EXPECT_EQ(err([&] {
              EXPECT_TRUE(cb.constructor(&lk_link_info, true, "_GLOBAL__I_main", &a.file, &a.text,
                                         0x40));
            }),
            "lk: warning: global constructor _GLOBAL__I_main used\n");
  // The prefix character goes in front of the set name, so __CTOR_LIST__ becomes ___CTOR_LIST__,
  // which is a separate set. The boolean argument chooses between the constructor and the
  // destructor list.
  a.target.symbol_prefix_char = '_';
  cb.constructor(&lk_link_info, true, "init", &a.file, &a.text, 0x44);
  // The captured text is dropped, as only the set element matters for this call.
  err([&] { cb.constructor(&lk_link_info, false, "fini", &a.file, &a.text, 0x48); });
  a.target.symbol_prefix_char = 0;
  lk_config.warn_constructors = 0;
  cb.constructor(&lk_link_info, false, "fini", &a.file, &a.text, 0x48);
  std::vector<std::string> expected = {
      "constructor_set_add __CTOR_LIST__ _GLOBAL__I_main 525 .text+0x40",
      "constructor_set_add ___CTOR_LIST__ init 525 .text+0x44",
      "constructor_set_add ___DTOR_LIST__ fini 525 .text+0x48",
      "constructor_set_add __DTOR_LIST__ fini 525 .text+0x48",
  };
  // There are four different set names, so four sets are made, listed in the order of the calls.
  EXPECT_EQ(set_calls(), expected);
  // Each set symbol is new in the table, undefined, referenced by a.o.
  std::vector<std::string> lists = {"__CTOR_LIST__", "___CTOR_LIST__", "___DTOR_LIST__",
                                    "__DTOR_LIST__"};
  EXPECT_EQ(undefined_list(), lists);
  for (const std::string &list : lists) {
    // Looks up without creating, so a hit proves that the callback itself put the set symbol into
    // the table.
    tov_link_hash_entry *h =
        tov_link_hash_lookup(lk_link_info.hash, list.c_str(), false, false, false);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->type, tov_link_hash_undefined);
    EXPECT_EQ(h->undef_file, &a.file);
  }
}

TEST_F(CallbacksTest, WithoutBuildConstructorsOnlyTheWarning) {
  FakeFile a("a.o");
  // With building off, both callbacks warn but record no element. The first takes the name for its
  // message from the set entry, the second from its argument.
  lk_config.build_constructors = 0;
  lk_config.warn_constructors = 1;
  tov_link_hash_entry entry = make_entry("__CTOR_LIST__", tov_link_hash_new);
  EXPECT_EQ(err([&] {
              cb.add_to_set(&lk_link_info, &entry, TOV_RELOC_32, &a.file, &a.text, 0);
              cb.constructor(&lk_link_info, true, "ctor", &a.file, &a.text, 0);
            }),
            "lk: warning: global constructor __CTOR_LIST__ used\n"
            "lk: warning: global constructor ctor used\n");
  EXPECT_TRUE(set_calls().empty());
}

TEST_F(CallbacksTest, SetElementsMakeANewEntryUndefined) {
  FakeFile a("a.o");
  FakeFile b("b.o");
  // The entry comes from the link's table and is still new, the state in which the first element
  // turns it into an undefined reference from that element's file.
  tov_link_hash_entry *set = symbol("__set");
  cb.add_to_set(&lk_link_info, set, TOV_RELOC_32, &a.file, &a.text, 0x8);
  EXPECT_EQ(set->type, tov_link_hash_undefined);
  EXPECT_EQ(set->undef_file, &a.file);
  // The second element leaves the first reference and the list alone.
  cb.add_to_set(&lk_link_info, set, TOV_RELOC_32, &b.file, &b.text, 0xc);
  EXPECT_EQ(set->undef_file, &a.file);
  EXPECT_EQ(undefined_list(), std::vector<std::string>{"__set"});
  // Elements added directly have no symbol name, so the helper prints "(null)" for them.
  std::vector<std::string> expected = {"constructor_set_add __set (null) 2 .text+0x8",
                                       "constructor_set_add __set (null) 2 .text+0xc"};
  EXPECT_EQ(set_calls(), expected);
}

TEST_F(CallbacksDeathTest, ConstructorsNeedTheCodeInBothTargets) {
  FakeFile a("a.o"), out("out.elf");
  // Only the output target knows the code. That is not enough for a final link, where the input's
  // target is asked as well.
  out.target.howto_for_reloc_code = ctor_only;
  lk_link_info.output = &out.file;
  EXPECT_EXIT(cb.constructor(&lk_link_info, true, "c", &a.file, &a.text, 0),
              testing::ExitedWithCode(1), "lk: TOV backend error: TOV_RELOC_CTOR unsupported\n");
  // Each of these exits happens in a child process, so the state of the test is unchanged and the
  // same call can be made again.
  EXPECT_EXIT(cb.constructor(&lk_link_info, true, "c", &a.file, &a.text, 0),
              testing::ExitedWithCode(1), "");
  lk_link_info.relocatable = 1;  // -r needs it in the output only; no table: the lookup fails
  _tov_generic_link_table_release(lk_link_info.hash);
  // The global is cleared for two reasons: the lookup has to fail for want of a table, and
  // TearDown must not release the same table a second time.
  lk_link_info.hash = nullptr;
  EXPECT_EXIT(cb.constructor(&lk_link_info, true, "c", &a.file, &a.text, 0),
              testing::ExitedWithCode(1), "lk: tov_link_hash_lookup failed: ");
}

// ---------------------------------------------------------------------
// Warnings.

// A target whose one section has relocations against `strcpy' and `gets'.
tov_symbol sym_strcpy = {nullptr, "strcpy", 0, 0, nullptr, nullptr};
tov_symbol sym_gets = {nullptr, "gets", 0, 0, nullptr, nullptr};
// The closing null is part of the table: the size bound covers three pointers, while the reader
// reports two symbols.
tov_symbol *symbol_table[] = {&sym_strcpy, &sym_gets, nullptr};
// A relocation refers to its symbol through a pointer to a pointer, so each symbol needs a
// variable that holds its address.
tov_symbol *slot_strcpy = &sym_strcpy;
tov_symbol *slot_gets = &sym_gets;
tov_reloc_entry reloc_strcpy = {&slot_strcpy, 0x14, 0, nullptr};
tov_reloc_entry reloc_gets = {&slot_gets, 0x24, 0, nullptr};
// Makes the reader fail when set. It is a global shared by the tests, so a test that sets it must
// put it back.
int read_symbols_fail = 0;

int64_t symtab_bound(tov *) { return sizeof symbol_table; }
int32_t read_symbols(tov *, tov_symbol **out) {
  if (read_symbols_fail) return -1;
  for (size_t i = 0; i < 3; ++i) out[i] = symbol_table[i];
  return 2;
}
// The size in bytes leaves room for the closing null: two relocations need three pointers. A
// section without relocations needs none.
int64_t reloc_bound(tov *, tov_section *section) {
  return section->reloc_count ? (section->reloc_count + 1) * sizeof(tov_reloc_entry *) : 0;
}
// The section name .bad stands for unreadable relocations. Otherwise two entries and a null are
// written whatever reloc_count says, so a section read this way must have a count of at least 2
// for the buffer to fit.
int32_t read_relocs(tov *, tov_section *section, tov_reloc_entry **out, tov_symbol **) {
  if (std::strcmp(section->name, ".bad") == 0) return -1;
  out[0] = &reloc_strcpy;
  out[1] = &reloc_gets;
  out[2] = nullptr;
  return 2;
}

void give_symbols_and_relocs(FakeFile &f) {
  f.target.symtab_size_bound = symtab_bound;
  f.target.read_symbol_table = read_symbols;
  f.target.reloc_vector_size = reloc_bound;
  f.target.read_section_relocs = read_relocs;
}

TEST_F(CallbacksTest, WarningCases) {
  FakeFile a("a.o");
  give_symbols_and_relocs(a);
  tov_section data{};
  data.name = ".data";
  data.owner = &a.file;
  // The section list is .data, then .text, so the search has to step over a section without
  // relocations to reach the one that has them.
  a.file.sections = &data;  // no relocations: passed over
  data.next = &a.text;
  a.text.reloc_count = 2;
  struct Case {
    const char *symbol;
    tov *file;
    tov_section *section;
    const char *expected;
  } cases[] = {
      {nullptr, &a.file, &a.text, "a.o:(.text+0x4): warning: do not use\n"},
      {nullptr, nullptr, nullptr, "lk: warning: do not use\n"},
      {nullptr, &a.file, nullptr, "a.o: warning: do not use\n"},
      {"gets", &a.file, nullptr, "a.o:(.text+0x24): warning: do not use\n"},
      {"strcpy", &a.file, nullptr, "a.o:(.text+0x14): warning: do not use\n"},
      {"puts", &a.file, nullptr, "a.o: warning: do not use\n"},
  };
  // Every call passes offset 4, but that shows only when a section is given. With a symbol and no
  // section, the place comes from the relocation against that symbol, so gets is reported at 0x24.
  // No relocation refers to puts, so that message names only the file.
  for (const Case &c : cases)
    EXPECT_EQ(err([&] { cb.warning(&lk_link_info, "do not use", c.symbol, c.file, c.section, 4); }),
              c.expected);
  EXPECT_EQ(lk_config.make_executable, 1);
}

TEST_F(CallbacksTest, MultipleGpWarningOnlyWithWarnMultipleGp) {
  // This one message is held back by default and is known by its text; the warnings in the test
  // above print with the same setting.
  EXPECT_EQ(err([&] { cb.warning(&lk_link_info, "using multiple gp values", nullptr, nullptr, nullptr, 0); }),
            "");
  lk_config.warn_multiple_gp = 1;
  EXPECT_EQ(err([&] { cb.warning(&lk_link_info, "using multiple gp values", nullptr, nullptr, nullptr, 0); }),
            "lk: warning: using multiple gp values\n");
}

TEST_F(CallbacksDeathTest, WarningSearchEndsOnUnreadableSymbolsOrRelocations) {
  FakeFile a("a.o");
  give_symbols_and_relocs(a);
  a.text.name = ".bad";
  // The count must not be zero, or the section would be passed over and its relocations never
  // read.
  a.text.reloc_count = 1;
  a.file.sections = &a.text;
  EXPECT_EXIT(cb.warning(&lk_link_info, "w", "gets", &a.file, nullptr, 0),
              testing::ExitedWithCode(1), "a.o: could not read relocs: ");
  // Set in the test itself, as the child process starts with a copy of its memory. The symbols are
  // read before the relocations, so this message comes although the section is still the
  // unreadable one.
  read_symbols_fail = 1;
  EXPECT_EXIT(cb.warning(&lk_link_info, "w", "gets", &a.file, nullptr, 0),
              testing::ExitedWithCode(1), "a.o: could not read symbols: ");
  read_symbols_fail = 0;
}

// ---------------------------------------------------------------------
// Archive members.

struct MapCapture {
  char *buffer = nullptr;
  size_t size = 0;
  // The stream takes the place of the map file, so whatever the callbacks write to the map ends up
  // in memory.
  MapCapture() { lk_config.map_file = open_memstream(&buffer, &size); }
  std::string text() {
    // The buffer and size of a memory stream are up to date only after a flush or a close.
    std::fflush(lk_config.map_file);
    return std::string(buffer, size);
  }
  ~MapCapture() {
    // The stream is closed first, because it still uses the buffer until then; the buffer itself
    // belongs to the caller and is freed afterwards.
    std::fclose(lk_config.map_file);
    lk_config.map_file = nullptr;
    std::free(buffer);
  }
};

TEST_F(CallbacksTest, ArchiveMemberMapLinesPadToColumnThirty) {
  FakeFile lib("libc.a"), main_o("main.o");
  // "libc.a(" + member + ")": 28 characters pad, 29 break the line.
  FakeFile m28("abcdefghijklmnopqrst", &lib.file);
  // The prefix has 7 characters and the closing parenthesis adds 1: a member name of 20 gives 28
  // and two spaces up to column 30, while one of 21 gives 29 and moves the reason to a line of its
  // own.
  FakeFile m29("abcdefghijklmnopqrstu", &lib.file);
  tov_link_hash_entry *printf_entry = symbol("printf");
  printf_entry->type = tov_link_hash_undefined;
  // The file that first referred to printf is named as the cause. There is no entry for puts, so
  // its line has the symbol alone.
  printf_entry->undef_file = &main_o.file;
  MapCapture map;
  tov *substitute = nullptr;
  EXPECT_TRUE(cb.add_archive_element(&lk_link_info, &m28.file, "printf", &substitute));
  EXPECT_TRUE(cb.add_archive_element(&lk_link_info, &m29.file, "puts", &substitute));
  // The callback does not ask for another file in place of the member.
  EXPECT_EQ(substitute, nullptr);
  EXPECT_EQ(map.text(),
            "Archive member included because of file (symbol)\n\n"
            "libc.a(abcdefghijklmnopqrst)  main.o (printf)\n"
            "libc.a(abcdefghijklmnopqrstu)\n"
            "                              (puts)\n");
  // Both members joined the link's inputs and the loaded chain, in order.
  EXPECT_EQ(lk_link_info.inputs, &m28.file);
  // The inputs are chained through the descriptors, while the loaded chain links statements;
  // user_data leads from a descriptor back to its statement.
  EXPECT_EQ(m28.file.next_input, &m29.file);
  ASSERT_NE(lang_loaded_chain, nullptr);
  EXPECT_EQ(lang_loaded_chain->the_tov, &m28.file);
  EXPECT_STREQ(lang_loaded_chain->filename, "abcdefghijklmnopqrst");
  EXPECT_STREQ(lang_loaded_chain->local_sym_name, "abcdefghijklmnopqrst");
  EXPECT_EQ(m28.file.user_data, lang_loaded_chain);
}

TEST_F(CallbacksTest, ArchiveMemberFromFileOfEachEntryKind) {
  FakeFile lib("libc.a"), def_o("def.o"), member("m.o", &lib.file), plain("plain.o");
  tov_link_common_info info{0, &def_o.text};
  struct Case {
    tov_link_hash_type kind;
    const char *expected;
  } cases[] = {
      {tov_link_hash_defined, "libc.a(m.o)                   def.o (sym)\n"},
      {tov_link_hash_common, "libc.a(m.o)                   def.o (sym)\n"},
      {tov_link_hash_new, "libc.a(m.o)                   (sym)\n"},
  };
  for (const Case &c : cases) {
    MapCapture map;
    // The heading is written once until the callbacks are reset, and each case has a map of its
    // own that must begin with it.
    lk_callbacks_reset();
    tov_link_hash_entry *h = symbol("sym");
    h->type = c.kind;
    // Set for the new entry as well, although its line shows no file: the kind of the entry
    // decides, not the leftover field.
    h->def_section = &def_o.text;
    // A common symbol finds its file through the section in its common data.
    if (c.kind == tov_link_hash_common) h->common_info = &info;
    forget_inputs();
    cb.add_archive_element(&lk_link_info, &member.file, "sym", nullptr);
    EXPECT_EQ(map.text(), std::string("Archive member included because of file (symbol)\n\n") +
                              c.expected);
  }
  // There is no reset before this call, so the heading does not come again even though the map is
  // a fresh one. A file outside an archive is listed by its plain name.
  MapCapture map;
  cb.add_archive_element(&lk_link_info, &plain.file, "other", nullptr);
  EXPECT_EQ(map.text(), "plain.o                       (other)\n");
}

TEST_F(CallbacksTest, TraceFilesPrintsTheMemberStatement) {
  FakeFile lib("libc.a"), member("m.o", &lib.file);
  // The hook is a global and is restored at the end, so other tests keep the one they had.
  auto saved = lk_msg_input_stmt_hook;
  lk_msg_input_stmt_hook = lang_print_input_stmt;
  EXPECT_EQ(out([&] { cb.add_archive_element(&lk_link_info, &member.file, "x", nullptr); }), "");
  trace_files = 1;
  // The member joined the lists in the call before and must leave them before it can be added
  // again.
  forget_inputs();
  EXPECT_EQ(out([&] { cb.add_archive_element(&lk_link_info, &member.file, "x", nullptr); }),
            "(libc.a)m.o\n");
  trace_files = 0;
  // Either setting is enough by itself, so trace_files is switched off first.
  verbose = 1;
  forget_inputs();
  EXPECT_EQ(out([&] { cb.add_archive_element(&lk_link_info, &member.file, "x", nullptr); }),
            "(libc.a)m.o\n");
  lk_msg_input_stmt_hook = saved;
}

// ---------------------------------------------------------------------
// Symbol notices.

TEST_F(CallbacksTest, TraceSymbolPrintsReferencesAndDefinitions) {
  FakeFile a("a.o");
  add_trace_symbol("traced");
  tov_link_hash_entry traced = make_entry("traced", tov_link_hash_defined);
  tov_link_hash_entry other = make_entry("other", tov_link_hash_defined);
  // The section decides the wording: the undefined section makes it a reference, any real one a
  // definition. The third call prints nothing, as its name is not being traced.
  EXPECT_EQ(out([&] {
              cb.notice(&lk_link_info, &traced, &a.file, &tov_und_section, 0, 0, nullptr);
              cb.notice(&lk_link_info, &traced, &a.file, &a.text, 0, 0, nullptr);
              cb.notice(&lk_link_info, &other, &a.file, &a.text, 0, 0, nullptr);
            }),
            "a.o: reference to traced\na.o: definition of traced\n");
  EXPECT_TRUE(lk_pending_calls.empty());
  lk_cmdline_state.cref = 1;
  // With cref on, a symbol that is not traced is still recorded, but nothing is queued as a
  // pending call.
  cb.notice(&lk_link_info, &other, &a.file, &a.text, 0x10, 0, nullptr);
  // A notice without an entry has nothing to record and must still let the link go on.
  EXPECT_TRUE(cb.notice(&lk_link_info, nullptr, &a.file, nullptr, 0, 0, nullptr));
  EXPECT_TRUE(lk_pending_calls.empty());
  // The reference went to the cross-reference table.
  ASSERT_TRUE(lk_cref_table.initialised);
  // The generic lookup returns the common head of the entry, so the cast is needed to reach the
  // list of references. It does not create the name, so a hit proves the notice was recorded.
  auto *entry = reinterpret_cast<lk_cref_entry *>(
      tov_hash_lookup(&lk_cref_table.table, "other", false, false));
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(entry->refs, nullptr);
  EXPECT_EQ(entry->refs->file, &a.file);
  EXPECT_EQ(entry->refs->kind, unsigned{LK_CREF_DEFINED});
  // The table is a global that SetUp does not clear, so it is released here.
  lk_cref_release();
}

}  // namespace
