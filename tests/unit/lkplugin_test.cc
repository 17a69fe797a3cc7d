// Linker plug-ins from the linker's side: the layout of the interface
// records on this host, the transfer vector a plug-in receives, message
// formatting (the host's formatter first, then the finished text), claiming
// a file with its dummy descriptor, the resolutions get-symbols answers,
// the symbol notices and the error paths.  The plug-ins here are built into
// the test (plugin_add_builtin); loading real shared objects is shown by
// the lit tests with tests/plugin/.
#include "lk/lkplugin.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lk/config.h"
#include "lk/lkcallbacks.h"
#include "lk/lkfile.h"
#include "lk/lklang.h"
#include "lk/lkmain.h"
#include "lk/messages.h"
#include "tov/linker.h"
#include "tov/arch.h"
#include "tov/archive.h"
#include "tov/format.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"
#include "tov/tov.h"

namespace {

// ---------------------------------------------------------------------
// Record layout: pointers are 8 bytes here, the 64-bit fields stay 64-bit.

static_assert(sizeof(lkp_tv) == 16 && offsetof(lkp_tv, tv_u) == 8);
// Records are passed to add_symbols and get_symbols as arrays, so the size counts as much as the
// offsets: with a wrong stride, the second symbol onwards would be read from the wrong place. The
// last field starts at 40, and the record is filled up to 48 to keep its 8-byte alignment.
static_assert(sizeof(lkp_symbol) == 48);
static_assert(offsetof(lkp_symbol, name) == 0 && offsetof(lkp_symbol, version) == 8 &&
              offsetof(lkp_symbol, kind) == 16 && offsetof(lkp_symbol, visibility) == 20 &&
              offsetof(lkp_symbol, size) == 24 && offsetof(lkp_symbol, comdat_key) == 32 &&
              offsetof(lkp_symbol, resolution) == 40);
// The descriptor at 8 is an int, so padding follows it and the 64-bit offset starts at 16.
static_assert(sizeof(lkp_input_file) == 40);
static_assert(offsetof(lkp_input_file, name) == 0 && offsetof(lkp_input_file, fd) == 8 &&
              offsetof(lkp_input_file, offset) == 16 &&
              offsetof(lkp_input_file, filesize) == 24 && offsetof(lkp_input_file, handle) == 32);

// ---------------------------------------------------------------------
// A built-in plug-in that keeps what it was given.

struct seen_tv {
  std::vector<int> tags;
  std::vector<std::string> options;
  // The -1 marks an entry that did not come, since a default of 0 could be taken for a real value.
  int api = -1, version = -1, kind = -1;
  std::string output;
};

// One record for each built-in plug-in, because the vectors differ in their options.
seen_tv first_seen, second_seen;
// These pointers are shared by both built-in plug-ins; each onload call overwrites them. They are
// unset until a plug-in has been started, so a handler or test may use them only after that.
lkp_message_fn message;
lkp_add_symbols_fn add_symbols;
// Both versions have the same function type, so nothing but the tag tells them apart. They are
// kept separately because their answers can differ for the same symbol.
lkp_get_symbols_fn get_symbols_v1, get_symbols_v2;
lkp_register_claim_file_fn register_claim;
lkp_register_all_symbols_read_fn register_all_read;
lkp_register_cleanup_fn register_cleanup;
lkp_add_input_file_fn add_input_file;
lkp_get_input_file_fn get_input_file;

// Walks the vector up to its end tag, as it carries no count. Each tag is noted in order,
// including unknown ones and the end tag itself, which is why the expected lists in the tests
// finish with 0.
void read_tv(lkp_tv *tv, seen_tv *seen) {
  *seen = seen_tv{};
  // The loop has no bound of its own: a vector without an end entry would be read past its end.
  for (lkp_tv *e = tv;; ++e) {
    seen->tags.push_back(e->tag);
    switch (e->tag) {
      case LKP_TAG_MESSAGE: message = e->tv_u.message; break;
      case LKP_TAG_API_VERSION: seen->api = e->tv_u.val; break;
      case LKP_TAG_LINKER_VERSION: seen->version = e->tv_u.val; break;
      case LKP_TAG_OUTPUT_KIND: seen->kind = e->tv_u.val; break;
      // The text is copied into a std::string, so the record does not depend on how long the
      // linker keeps the vector's strings.
      case LKP_TAG_OUTPUT_NAME: seen->output = e->tv_u.string; break;
      case LKP_TAG_OPTION: seen->options.push_back(e->tv_u.string); break;
      case LKP_TAG_ADD_SYMBOLS: add_symbols = e->tv_u.add_symbols; break;
      case LKP_TAG_GET_SYMBOLS: get_symbols_v1 = e->tv_u.get_symbols; break;
      case LKP_TAG_GET_SYMBOLS_V2: get_symbols_v2 = e->tv_u.get_symbols; break;
      case LKP_TAG_REGISTER_CLAIM_FILE: register_claim = e->tv_u.register_claim_file; break;
      case LKP_TAG_REGISTER_ALL_SYMBOLS_READ:
        register_all_read = e->tv_u.register_all_symbols_read;
        break;
      case LKP_TAG_REGISTER_CLEANUP: register_cleanup = e->tv_u.register_cleanup; break;
      case LKP_TAG_ADD_INPUT_FILE: add_input_file = e->tv_u.add_input_file; break;
      case LKP_TAG_GET_INPUT_FILE: get_input_file = e->tv_u.get_input_file; break;
      default: break;
    }
    // Checked after the switch, so that the end tag has already been put into the list.
    if (e->tag == LKP_TAG_END) break;
  }
}

// What the built-in plug-ins do in their handlers, set by each test.
int (*first_claim)(const lkp_input_file *, int *);
// A null handler is not registered at all, so a test sets just those it needs. They must be set
// before the entry points run, because first_onload looks at them only then.
int (*first_all_read)();
int (*first_cleanup)();
int first_onload_answer;
int second_claim_calls;

// read_tv has to come first: it fills in the register_ pointers that the next lines call. The
// answer is set by the test, so the same entry point serves for the failing start too.
int first_onload(lkp_tv *tv) {
  read_tv(tv, &first_seen);
  if (first_claim) register_claim(first_claim);
  if (first_all_read) register_all_read(first_all_read);
  if (first_cleanup) register_cleanup(first_cleanup);
  return first_onload_answer;
}

// Counts the offers and declines each one, so a test can tell whether a file got past the first
// plug-in.
int second_claim(const lkp_input_file *, int *claimed) {
  ++second_claim_calls;
  *claimed = 0;
  return LKP_OK;
}

int second_onload(lkp_tv *tv) {
  read_tv(tv, &second_seen);
  register_claim(second_claim);
  return LKP_OK;
}

// Puts the linker's global state and the handler variables back before each test. Plug-ins are
// kept in global state as well, so they are reset on both sides of a test. A derived fixture must
// call these two methods itself.
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lk_set_config_defaults();
    // Starting a plug-in puts another callback table here, so the linker's own table has to be set
    // again for each test.
    lk_link_info.callbacks = &lk_link_callbacks;
    lk_program_name = "lk";
    lk_output_filename = "a.out";
    plugin_reset();
    first_claim = nullptr;
    first_all_read = nullptr;
    first_cleanup = nullptr;
    first_onload_answer = LKP_OK;
    second_claim_calls = 0;
  }
  void TearDown() override { plugin_reset(); }

  // The first built-in plug-in alone, started.
  void start_first() {
    // Handlers are chosen before this call; one assigned afterwards would not be registered.
    plugin_add_builtin("first", first_onload);
    ASSERT_EQ(plugin_run_onload_entries(), 0);
  }

  // Runs fn with the standard output going to a file; answers what it wrote.
  template <typename Fn>
  std::string stdout_of(Fn fn) {
    // Text still in the buffer from before would otherwise be written to the temporary file and be
    // counted as output of fn.
    std::fflush(stdout);
    char name[] = "/tmp/lkplugin_test_XXXXXX";
    int fd = mkstemp(name);
    int saved = dup(1);
    dup2(fd, 1);
    fn();
    // Must happen before descriptor 1 is put back, or text fn left in the buffer would go to the
    // real standard output and be lost from the result.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text;
    char block[4096];
    ssize_t n;
    // fd and the redirected descriptor 1 share one file position, which stands at the end after
    // the writes. Without the seek the first read would return nothing.
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, block, sizeof block)) > 0) text.append(block, static_cast<size_t>(n));
    close(fd);
    unlink(name);
    return text;
  }
};

TEST_F(PluginTest, TransferVectorHoldsTheFixedEntriesThenEachPluginsOwnOptions) {
  plugin_add_builtin("first", first_onload);
  // An option belongs to the plug-in added last, so the order of these calls decides that "first"
  // gets three options and "second" gets one.
  ASSERT_EQ(plugin_add_option("a=1"), 0);
  ASSERT_EQ(plugin_add_option("b"), 0);
  ASSERT_EQ(plugin_add_option("c"), 0);
  plugin_add_builtin("second", second_onload);
  ASSERT_EQ(plugin_add_option("z"), 0);
  lk_output_filename = "out.hex";
  lk_link_info.executable = 1;
  ASSERT_EQ(plugin_run_onload_entries(), 0);

  // The order is compared as well as the set. Sixteen entries are common to both plug-ins; then
  // comes one entry with tag 4 for each option, and the 0 that ends the vector. That makes 16 + 3
  // + 1 = 20 entries for the first plug-in and 16 + 1 + 1 = 18 for the second.
  const std::vector<int> fixed = {11, 1, 17, 3, 15, 5, 6, 7, 8, 12, 13, 9, 25, 10, 14, 16};
  std::vector<int> first_tags = fixed, second_tags = fixed;
  first_tags.insert(first_tags.end(), {4, 4, 4, 0});
  second_tags.insert(second_tags.end(), {4, 0});
  EXPECT_EQ(first_seen.tags, first_tags);
  EXPECT_EQ(second_seen.tags, second_tags);
  EXPECT_EQ(first_seen.options, (std::vector<std::string>{"a=1", "b", "c"}));
  EXPECT_EQ(second_seen.options, (std::vector<std::string>{"z"}));
  EXPECT_EQ(first_seen.api, 1);
  EXPECT_EQ(first_seen.version, 223);
  EXPECT_EQ(first_seen.kind, LKP_OUTPUT_EXECUTABLE);
  EXPECT_EQ(first_seen.output, "out.hex");
  // From here the notices of the link pass the plug-in code.
  EXPECT_NE(lk_link_info.callbacks, &lk_link_callbacks);
  EXPECT_EQ(lk_link_info.notice_all, 1u);
  // The table that takes over must still carry the linker's own function for this callback.
  EXPECT_EQ(lk_link_info.callbacks->print_error, lk_link_callbacks.print_error);
}

// The last row sets both shared and pie and expects PIE, so pie has to win over shared. With none
// of the three flags set the kind is an executable.
TEST_F(PluginTest, OutputKindFollowsTheLink) {
  struct row {
    unsigned relocatable, shared, pie;
    int kind;
  } rows[] = {
      {1, 0, 0, LKP_OUTPUT_RELOCATABLE},
      {0, 0, 0, LKP_OUTPUT_EXECUTABLE},
      {0, 1, 0, LKP_OUTPUT_SHARED},
      {0, 1, 1, LKP_OUTPUT_PIE},
  };
  for (const row &r : rows) {
    // Each round starts a plug-in of its own, so the one from the round before has to go first,
    // and the callback table it put in place is taken out again.
    plugin_reset();
    lk_link_info.callbacks = &lk_link_callbacks;
    lk_link_info.relocatable = r.relocatable;
    lk_link_info.shared = r.shared;
    lk_link_info.pie = r.pie;
    plugin_add_builtin("first", first_onload);
    ASSERT_EQ(plugin_run_onload_entries(), 0);
    EXPECT_EQ(first_seen.kind, r.kind) << r.relocatable << r.shared << r.pie;
  }
}

TEST_F(PluginTest, FailingEntryPointNamesThePlugin) {
  plugin_add_builtin("first", first_onload);
  // Setting this after the plug-in was added still works, because the entry point runs only in the
  // next call.
  first_onload_answer = LKP_ERROR;
  EXPECT_EQ(plugin_run_onload_entries(), -1);
  EXPECT_STREQ(plugin_error_name(), "first");
}

// The recorded name follows the latest failure: first the placeholder, because there is no plug-in
// to blame, then the path given to plugin_load. A library that fails to load does not count as an
// active plug-in.
TEST_F(PluginTest, OptionWithoutPluginAndLibraryThatCannotBeLoaded) {
  EXPECT_EQ(plugin_add_option("x"), -1);
  EXPECT_STREQ(plugin_error_name(), "<no plugin>");
  EXPECT_EQ(plugin_load("/nonexistent/plugin.so"), -1);
  EXPECT_STREQ(plugin_error_name(), "/nonexistent/plugin.so");
  EXPECT_FALSE(plugin_active());
}

// ---------------------------------------------------------------------
// Messages.

std::string format(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = plugin_format_text(fmt, args);
  va_end(args);
  return text;
}

// A plain test without the fixture: formatting is called directly, with no plug-in started.
TEST(PluginFormatTest, HostFormatterMakesTheText) {
  // Conversions the linker's own formatter reads differently: %X (marks
  // the link failed), %F (ends the run), %E (library error), %c and widths.
  EXPECT_EQ(format("%X %x", 255u, 255u), "FF ff");
  // Worked values: 2.5 with one decimal stays 2.5, 1500 is 1.50 times ten to the third, and %G
  // drops trailing zeros, so 0.5 stays 0.5.
  EXPECT_EQ(format("%.1F|%.2E|%G", 2.5, 1500.0, 0.5), "2.5|1.50E+03|0.5");
  EXPECT_EQ(format("[%c][%5d][%-4s][%03u]", 'q', 42, "ab", 7u), "[q][   42][ab  ][007]");
  EXPECT_EQ(format("%lld %zu %%", 1234567890123LL, static_cast<size_t>(9)),
            "1234567890123 9 %");
  // Arguments are text: linker directives in them stay as they are.
  EXPECT_EQ(format("arg %s", "%B %T %F %X %P"), "arg %B %T %F %X %P");
  // 5001 characters must come back whole, so a formatter that cuts the text at a small fixed
  // buffer would be noticed here.
  std::string long_text(5000, 'x');
  EXPECT_EQ(format("%s!", long_text.c_str()), long_text + "!");
  // A null format gives an empty text, even when there is no argument list either.
  EXPECT_EQ(plugin_format_text(nullptr, nullptr), "");
}

// The first message uses %X twice over: in the format, where 0xab becomes AB, and inside an
// argument, where it must come out unchanged. The formats have no newline; the expected output
// shows that the linker adds one to each message.
int say_info_and_warning() {
  message(LKP_LEVEL_INFO, "info %X %s", 0xabu, "%F%X");
  message(LKP_LEVEL_WARNING, "warn %d%%", 5);
  return LKP_OK;
}

TEST_F(PluginTest, InformationAndWarningGoToStandardOutputAsText) {
  first_all_read = say_info_and_warning;
  start_first();
  // The result is checked inside the lambda because stdout_of discards what fn returns.
  std::string out = stdout_of([] { EXPECT_EQ(plugin_all_symbols_read(), 0); });
  EXPECT_EQ(out, "info AB %F%X\nwarn 5%\n");
  // Neither marked the link failed: the plug-in's %X is a conversion.
  EXPECT_EQ(lk_config.make_executable, 1);
}

TEST_F(PluginTest, WarningWithFatalWarningsFailsTheLink) {
  first_all_read = say_info_and_warning;
  start_first();
  // Set after the start, so the setting has to be looked at when the warning is given, not when
  // the plug-in is loaded. The same messages without it leave make_executable at 1.
  lk_config.fatal_warnings = 1;
  stdout_of([] { plugin_all_symbols_read(); });
  EXPECT_EQ(lk_config.make_executable, 0);
}

// The handler itself answers LKP_OK, so a failed link can come only from the level of the message.
int say_error() {
  message(LKP_LEVEL_ERROR, "bad %s %c", "%B", 'z');
  return LKP_OK;
}

TEST_F(PluginTest, ErrorMarksTheLinkFailed) {
  first_all_read = say_error;
  start_first();
  // Errors go to the standard error output, unlike information and warnings, so the test
  // framework's capture is used here in place of stdout_of.
  testing::internal::CaptureStderr();
  plugin_all_symbols_read();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "lk: bad %B z\n");
  EXPECT_EQ(lk_config.make_executable, 0);
}

// The value 1.25 is exactly halfway between 1.2 and 1.3 and is held exactly in binary, so it is
// rounded to the even digit, 1.2. Width 5 puts two spaces before it, which together with the space
// in the format makes three after "gone".
int say_fatal() {
  message(LKP_LEVEL_FATAL, "gone %5.1f", 1.25);
  return LKP_OK;
}

TEST_F(PluginTest, FatalEndsTheRun) {
  first_all_read = say_fatal;
  start_first();
  // The statement runs in a child process, so the exit does not end the test program. The pattern
  // is matched against what the child wrote to standard error.
  EXPECT_EXIT(plugin_all_symbols_read(), testing::ExitedWithCode(1), "^lk: gone   1.2\n$");
}

// The message pointer stays set after the start, but here it is called from the test and not from
// within a handler. With no plug-in at work there is nobody to speak for, and the linker stops.
TEST_F(PluginTest, OperationOutsideAPluginCallIsAnInternalError) {
  start_first();
  EXPECT_EXIT(message(LKP_LEVEL_INFO, "late"), testing::ExitedWithCode(1),
              "internal error lkplugin");
}

TEST_F(PluginTest, UnsupportedOperationsAnswerError) {
  plugin_add_builtin("first", first_onload);
  first_all_read = [] {
    lkp_input_file file{};
    // The answer is turned round: the handler succeeds only if the operation is refused. The 0
    // from plugin_all_symbols_read below therefore proves the refusal. The casts give both
    // branches the int that the handler type returns.
    return get_input_file(nullptr, &file) == LKP_ERROR ? int(LKP_OK) : int(LKP_ERROR);
  };
  ASSERT_EQ(plugin_run_onload_entries(), 0);
  EXPECT_EQ(plugin_all_symbols_read(), 0);
}

// ---------------------------------------------------------------------
// All symbols read and clean-up.

TEST_F(PluginTest, AllSymbolsReadErrorNamesThePluginAndEndsClaiming) {
  first_all_read = [] { return static_cast<int>(LKP_ERROR); };
  start_first();
  // Claiming is open once the plug-in has started, and plugin_all_symbols_read closes it even when
  // a handler fails.
  EXPECT_TRUE(plugin_claiming());
  EXPECT_EQ(plugin_all_symbols_read(), -1);
  EXPECT_STREQ(plugin_error_name(), "first");
  EXPECT_FALSE(plugin_claiming());
}

// Kept outside the test because a lambda used as a plain function pointer cannot capture a local
// counter.
int cleanup_calls;

// The second plugin_cleanup call must neither run the handler again nor print a second line. The
// handler's error is reported on standard output and has no further effect.
TEST_F(PluginTest, CleanupRunsOnceAndReportsItsErrorAsIgnored) {
  cleanup_calls = 0;
  first_cleanup = [] {
    ++cleanup_calls;
    return static_cast<int>(LKP_ERROR);
  };
  start_first();
  std::string out = stdout_of([] {
    plugin_cleanup();
    plugin_cleanup();
  });
  EXPECT_EQ(cleanup_calls, 1);
  EXPECT_EQ(out, "lk: first: error in plugin cleanup (ignored)\n");
}

// An error recorded before (here a library that did not load) is not
// reported again as a clean-up error.
TEST_F(PluginTest, EarlierErrorIsNotReportedAsACleanupError) {
  first_cleanup = [] { return static_cast<int>(LKP_OK); };
  start_first();
  // Leaves an error on record while the clean-up handler itself succeeds, so output from
  // plugin_cleanup could come only from the older error.
  EXPECT_EQ(plugin_load("/nonexistent/other.so"), -1);
  EXPECT_EQ(stdout_of([] { plugin_cleanup(); }), "");
}

// ---------------------------------------------------------------------
// Claiming: a real S-record file opened through the file search.

std::string write_file(const char *text) {
  // mkstemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a string literal. The caller gets a copy of the name and removes the file.
  char name[] = "/tmp/lkplugin_input_XXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
  close(fd);
  return name;
}

// Used as a file of its own and as an archive member. Expected sizes are taken with strlen, 49
// bytes, because sizeof would count the closing zero as well.
const char kSrecord[] = "S00700004C4B4952C6\nS107010001020304ED\nS9030000FC\n";

// The record is copied but its name is still the linker's pointer. Tests that expect no offer
// clear the record first and then look for a null name.
lkp_input_file last_offered;
std::string last_offered_bytes;

// Reads the offered range exactly as a plug-in would, from fd at the given offset. For an archive
// member that offset is not 0. pread leaves the position of the shared descriptor alone. The
// symbols are added before the file is reported as claimed.
int claim_and_add(const lkp_input_file *file, int *claimed) {
  last_offered = *file;
  last_offered_bytes.assign(static_cast<size_t>(file->filesize), '\0');
  EXPECT_EQ(pread(file->fd, last_offered_bytes.data(), last_offered_bytes.size(), file->offset),
            file->filesize);
  // The four symbols cover different cases: a definition, a reference, a weak definition with a
  // comdat key and a common with a version and size. In an ELF dummy the key "grp" gives the
  // section .gnu.linkonce.t.grp, and the version turns "buf" into "buf@V1". The records are
  // static, so they are still there after the handler has returned.
  static lkp_symbol symbols[] = {
      {const_cast<char *>("main"), nullptr, LKP_DEF, LKP_VIS_DEFAULT, 0, nullptr, 0},
      {const_cast<char *>("helper"), nullptr, LKP_UNDEF, LKP_VIS_DEFAULT, 0, nullptr, 0},
      {const_cast<char *>("once"), nullptr, LKP_WEAKDEF, LKP_VIS_DEFAULT, 0,
       const_cast<char *>("grp"), 0},
      {const_cast<char *>("buf"), const_cast<char *>("V1"), LKP_COMMON, LKP_VIS_DEFAULT, 16,
       nullptr, 0},
  };
  // The count must match the array above; the interface has no other way to know where it ends.
  if (add_symbols(file->handle, 4, symbols) != LKP_OK) return LKP_ERROR;
  *claimed = 1;
  return LKP_OK;
}

TEST_F(PluginTest, ClaimedFileBecomesTheDummyAndLaterPluginsAreNotAsked) {
  std::string path = write_file(kSrecord);
  first_claim = claim_and_add;
  plugin_add_builtin("first", first_onload);
  plugin_add_builtin("second", second_onload);
  ASSERT_EQ(plugin_run_onload_entries(), 0);

  stmt_input_file entry{};
  entry.filename = path.c_str();
  entry.local_sym_name = path.c_str();
  // Taken before the open, because making the dummy moves the counter down by one.
  uint32_t ids_before = tov_reserved_id_counter;
  ASSERT_EQ(lkfile_open_candidate(path.c_str(), &entry), 1);

  EXPECT_EQ(last_offered.name, path);
  EXPECT_EQ(last_offered.offset, 0);
  EXPECT_EQ(last_offered_bytes, kSrecord);
  EXPECT_EQ(second_claim_calls, 0);
  EXPECT_TRUE(plugin_input_is_claimed(&entry));
  tov *dummy = entry.the_tov;
  ASSERT_NE(dummy, nullptr);
  // The handle the plug-in was given is the dummy descriptor itself, which is how add_symbols
  // knows where to put the symbols.
  EXPECT_EQ(last_offered.handle, dummy);
  EXPECT_EQ(std::string(dummy->filename), path + " (symbol from plugin)");
  EXPECT_TRUE(plugin_is_claimed_descriptor(dummy));
  EXPECT_EQ(dummy->direction, tov_dir_read);
  EXPECT_EQ(dummy->format, tov_format_object);
  // The dummy's id comes from the falling range.
  EXPECT_EQ(dummy->id, ids_before - 1);
  unlink(path.c_str());
}

// An empty MIPS ELF object written by the library, with the default target
// lk_main sets.
std::string empty_mips_object() {
  // Sets a target for the whole process, not just for this file.
  EXPECT_TRUE(tov_choose_default_target("vemo-zunt-elf"));
  char name[] = "/tmp/lkplugin_elf_XXXXXX";
  // Only the unique name is wanted here; the library opens the file again by that name.
  close(mkstemp(name));
  tov *made = tov_open_write(name, "elf32-tradlittlemips");
  EXPECT_NE(made, nullptr);
  EXPECT_TRUE(tov_establish_format(made, tov_format_object));
  EXPECT_TRUE(made->target->set_arch_and_mach(made, tov_arch_mips, 0));
  EXPECT_TRUE(tov_close_file(made));
  return name;
}

// An ELF file claimed: its dummy is an ELF object whose symbols, read back,
// are the plug-in's with their kinds, versions, comdat sections and
// visibilities.
TEST_F(PluginTest, ElfDummyCarriesThePluginsSymbols) {
  std::string path = empty_mips_object();
  const char *name = path.c_str();

  first_claim = claim_and_add;
  start_first();
  stmt_input_file entry{};
  entry.filename = name;
  // Names the target outright, so the file is opened as the kind of ELF it was written as.
  entry.target = "elf32-tradlittlemips";
  ASSERT_EQ(lkfile_open_candidate(name, &entry), 1);
  ASSERT_TRUE(plugin_input_is_claimed(&entry));
  tov *dummy = entry.the_tov;
  EXPECT_STREQ(dummy->target->name, "elf32-tradlittlemips");
  EXPECT_NE(tov_section_by_name(dummy, ".text"), nullptr);
  EXPECT_NE(tov_section_by_name(dummy, ".gnu.linkonce.t.grp"), nullptr);

  int64_t bound = dummy->target->symtab_size_bound(dummy);
  ASSERT_GT(bound, 0);
  // The bound is in bytes, so it is divided by the size of a pointer to get the number of slots.
  // One more is added as a reserve.
  std::vector<tov_symbol *> symbols(static_cast<size_t>(bound) / sizeof(tov_symbol *) + 1);
  int32_t count = dummy->target->read_symbol_table(dummy, symbols.data());
  std::vector<std::string> seen;
  for (int32_t i = 0; i < count; ++i) {
    tov_symbol *sym = symbols[static_cast<size_t>(i)];
    // Section and file symbols do not come from the plug-in, so they are left out of the
    // comparison.
    if (sym->flags & (TOVSYM_SECTION_SYM | TOVSYM_FILE)) continue;
    // Each symbol becomes one text of name, section and binding flags. As the expected list shows,
    // a global definition gives 2 and a weak one 128, while undefined and common symbols have
    // neither flag and give 0.
    seen.push_back(std::string(sym->name) + " " + sym->section->name + " " +
                   std::to_string(sym->flags & (TOVSYM_GLOBAL | TOVSYM_WEAK)));
  }
  // The reader puts a claimed file's commons into its own "COMMON".
  EXPECT_EQ(seen, (std::vector<std::string>{"main .text 2", "helper *UND* 0",
                                             "once .gnu.linkonce.t.grp 128", "buf@V1 COMMON 0"}));
  unlink(name);
}

TEST_F(PluginTest, UnclaimedFileIsOfferedToEveryPluginAndStaysAsItWas) {
  std::string path = write_file(kSrecord);
  first_claim = [](const lkp_input_file *, int *claimed) {
    *claimed = 0;
    return static_cast<int>(LKP_OK);
  };
  plugin_add_builtin("first", first_onload);
  plugin_add_builtin("second", second_onload);
  ASSERT_EQ(plugin_run_onload_entries(), 0);
  stmt_input_file entry{};
  entry.filename = path.c_str();
  ASSERT_EQ(lkfile_open_candidate(path.c_str(), &entry), 1);
  // One offer reached the second plug-in, because the first declined. The entry then keeps the
  // real descriptor under its plain path, without the suffix a dummy gets.
  EXPECT_EQ(second_claim_calls, 1);
  EXPECT_FALSE(plugin_input_is_claimed(&entry));
  ASSERT_NE(entry.the_tov, nullptr);
  EXPECT_EQ(std::string(entry.the_tov->filename), path);
  EXPECT_FALSE(plugin_is_claimed_descriptor(entry.the_tov));
  unlink(path.c_str());
}

TEST_F(PluginTest, ClaimHandlerErrorEndsTheRun) {
  std::string path = write_file(kSrecord);
  first_claim = [](const lkp_input_file *, int *) { return static_cast<int>(LKP_ERROR); };
  start_first();
  stmt_input_file entry{};
  entry.filename = path.c_str();
  // Opening the file ends the child process only, so the parent goes on and removes the input
  // file.
  EXPECT_EXIT(lkfile_open_candidate(path.c_str(), &entry), testing::ExitedWithCode(1),
              "^lk: first: plugin reported error claiming file\n$");
  unlink(path.c_str());
}

TEST_F(PluginTest, NothingIsClaimedAfterAllSymbolsRead) {
  std::string path = write_file(kSrecord);
  first_claim = claim_and_add;
  start_first();
  ASSERT_EQ(plugin_all_symbols_read(), 0);
  stmt_input_file entry{};
  entry.filename = path.c_str();
  // Clears what an earlier test may have left, so that the null name below really means no offer
  // was made in this one.
  last_offered = {};
  ASSERT_EQ(lkfile_open_candidate(path.c_str(), &entry), 1);
  EXPECT_EQ(last_offered.name, nullptr);
  EXPECT_FALSE(plugin_input_is_claimed(&entry));
  unlink(path.c_str());
}

// Symbols the interface does not know: an unknown kind is refused, an
// unknown visibility of an ELF symbol ends the run.
lkp_symbol odd_symbol;
// The handler always answers LKP_OK, so the answer of add_symbols has to be brought out this way.
int add_symbols_answer;

// Offers the one symbol the test prepared and then leaves the file unclaimed, so a refused symbol
// does not stop the file from being opened as an ordinary input.
int claim_with_odd_symbol(const lkp_input_file *file, int *claimed) {
  add_symbols_answer = add_symbols(file->handle, 1, &odd_symbol);
  *claimed = 0;
  return LKP_OK;
}

TEST_F(PluginTest, UnknownSymbolKindIsRefused) {
  std::string path = write_file(kSrecord);
  first_claim = claim_with_odd_symbol;
  start_first();
  // Kind 5 lies outside the known kinds. The symbol is read only when the file is offered, so it
  // may be filled in after the start.
  odd_symbol = {const_cast<char *>("x"), nullptr, 5, LKP_VIS_DEFAULT, 0, nullptr, 0};
  stmt_input_file entry{};
  entry.filename = path.c_str();
  ASSERT_EQ(lkfile_open_candidate(path.c_str(), &entry), 1);
  EXPECT_EQ(add_symbols_answer, LKP_ERROR);
  unlink(path.c_str());
}

TEST_F(PluginTest, UnknownElfVisibilityEndsTheRun) {
  // An ELF input is needed here because the visibility is examined for ELF symbols. The kind is a
  // valid one, so the visibility is the only odd thing about the symbol.
  std::string path = empty_mips_object();
  first_claim = claim_with_odd_symbol;
  start_first();
  odd_symbol = {const_cast<char *>("x"), nullptr, LKP_DEF, 7, 0, nullptr, 0};
  stmt_input_file entry{};
  entry.filename = path.c_str();
  entry.target = "elf32-tradlittlemips";
  EXPECT_EXIT(lkfile_open_candidate(path.c_str(), &entry), testing::ExitedWithCode(1),
              "^lk: unknown ELF symbol visibility: 7!\n$");
  unlink(path.c_str());
}

// An archive holding an S-record member behind another member: the
// archive itself is never offered; the member is offered when the link
// takes it, as {archive file, offset of its bytes, its size}.
std::string archive_with_member(size_t *member_offset) {
  // The columns add up to 16 + 12 + 6 + 6 + 8 + 10 = 58 characters, and the two closing ones make
  // 60. The buffer has one more for the terminating zero, which is not copied into the archive.
  auto header = [](const char *name, size_t size) {
    char h[61];
    std::snprintf(h, sizeof h, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", name, "0", "0", "0", "644",
                  size);
    return std::string(h, 60);
  };
  std::string first = "padding\n";
  std::string ar = "!<arch>\n" + header("pad.txt/", first.size()) + first;
  // The offset is taken after this header, because a plug-in is given the place of the contents: 8
  // for the magic, 60 + 8 for the first member and 60 for this header make 136.
  ar += header("ir.srec/", std::strlen(kSrecord));
  *member_offset = ar.size();
  ar += kSrecord;
  // Archive members are padded to an even length. Here 136 + 49 = 185 is odd, so one newline is
  // added, which is not part of the member's size.
  if (ar.size() % 2) ar += '\n';
  return ar;
}

TEST_F(PluginTest, ArchivesAreNotOfferedButTheirMembersAre) {
  size_t member_offset = 0;
  std::string bytes = archive_with_member(&member_offset);
  std::string path = write_file(bytes.c_str());
  first_claim = claim_and_add;
  start_first();
  lk_link_info.inputs = nullptr;
  // An empty list has its tail pointing at the head, so both fields are set together. Taking the
  // member then appends to a fresh list.
  lk_link_info.inputs_tail = &lk_link_info.inputs;

  stmt_input_file entry{};
  entry.filename = path.c_str();
  last_offered = {};
  ASSERT_EQ(lkfile_open_candidate(path.c_str(), &entry), 1);
  EXPECT_EQ(last_offered.name, nullptr);
  ASSERT_NE(entry.the_tov, nullptr);

  // A null previous member asks for the first one, pad.txt; the second call steps on to ir.srec.
  tov *member = tov_archive_next_member(entry.the_tov, nullptr);
  member = member ? tov_archive_next_member(entry.the_tov, member) : nullptr;
  ASSERT_NE(member, nullptr);
  // Starts out as the member itself. The callback replaces it with the dummy if a plug-in claims
  // the member, which is what the comparison below looks for.
  tov *substitute = member;
  ASSERT_TRUE(lk_link_info.callbacks->add_archive_element(&lk_link_info, member, "main",
                                                          &substitute));
  EXPECT_EQ(last_offered.name, path);
  EXPECT_EQ(last_offered.offset, static_cast<int64_t>(member_offset));
  EXPECT_EQ(last_offered.filesize, static_cast<int64_t>(std::strlen(kSrecord)));
  EXPECT_EQ(last_offered_bytes, kSrecord);
  ASSERT_NE(substitute, member);
  EXPECT_TRUE(plugin_is_claimed_descriptor(substitute));
  // The member's statement, the last one loaded, is claimed from an archive.
  ASSERT_NE(substitute->user_data, nullptr);
  // The dummy's user data leads back to the input statement that was made for the member.
  auto *statement = static_cast<stmt_input_file *>(substitute->user_data);
  EXPECT_EQ(statement->flags & (LANG_INPUT_CLAIMED | LANG_INPUT_CLAIM_ARCHIVE),
            LANG_INPUT_CLAIMED | LANG_INPUT_CLAIM_ARCHIVE);
  // The lists are global and now refer to this test's member, so they are emptied for the tests
  // that follow.
  lk_link_info.inputs = nullptr;
  lk_link_info.inputs_tail = &lk_link_info.inputs;
  lang_loaded_chain = nullptr;
  unlink(path.c_str());
}

// A thin archive's member is a file of its own: it is offered as that
// file from offset 0, and claiming it leaves the descriptor to the
// archive's member cache (the archive hands out the same member again).
TEST_F(PluginTest, ThinArchiveMemberIsOfferedAsItsOwnFileAndStaysCached) {
  char dir[] = "/tmp/lkplugin_thin_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // The archive header holds just "ir.srec/", so the expected path is built from the directory of
  // the archive.
  std::string member_path = std::string(dir) + "/ir.srec";
  std::string archive_path = std::string(dir) + "/lib.a";
  FILE *f = std::fopen(member_path.c_str(), "w");
  std::fputs(kSrecord, f);
  std::fclose(f);
  char header[61];
  std::snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", "ir.srec/", "0", "0",
                "0", "644", std::strlen(kSrecord));
  f = std::fopen(archive_path.c_str(), "w");
  // A thin archive has its own magic, and no contents follow the header; the size in the header
  // describes the outside file.
  std::fputs("!<thin>\n", f);
  std::fputs(header, f);
  std::fclose(f);

  first_claim = claim_and_add;
  start_first();
  lk_link_info.inputs = nullptr;
  lk_link_info.inputs_tail = &lk_link_info.inputs;
  stmt_input_file entry{};
  entry.filename = archive_path.c_str();
  ASSERT_EQ(lkfile_open_candidate(archive_path.c_str(), &entry), 1);
  tov *member = tov_archive_next_member(entry.the_tov, nullptr);
  ASSERT_NE(member, nullptr);
  tov *substitute = member;
  ASSERT_TRUE(lk_link_info.callbacks->add_archive_element(&lk_link_info, member, "main",
                                                          &substitute));
  EXPECT_EQ(std::string(last_offered.name), member_path);
  EXPECT_EQ(last_offered.offset, 0);
  EXPECT_EQ(last_offered.filesize, static_cast<int64_t>(std::strlen(kSrecord)));
  EXPECT_TRUE(plugin_is_claimed_descriptor(substitute));
  // Asking for the first member again must give the same pointer. Its filename is read as well,
  // which requires the descriptor to be still open after the claim.
  tov *again = tov_archive_next_member(entry.the_tov, nullptr);
  ASSERT_EQ(again, member);
  EXPECT_EQ(std::string(again->filename), member_path);
  lk_link_info.inputs = nullptr;
  lk_link_info.inputs_tail = &lk_link_info.inputs;
  lang_loaded_chain = nullptr;
  unlink(member_path.c_str());
  unlink(archive_path.c_str());
  // A directory must be empty to be removed, so both files go first.
  rmdir(dir);
}

// ---------------------------------------------------------------------
// Resolutions and notices, on a link hash table built by hand.

struct Dummy {
  tov file{};
  tov_section text{};
  Dummy(const char *name, uint32_t flags) {
    file.filename = name;
    file.flags = flags;
    text.name = ".text";
    // Links the section back to its file, the way from a definition to the file that owns it. The
    // pointer refers to this very object, so a Dummy must not be copied or moved.
    text.owner = &file;
  }
};

// Gives each kind of owner a file: the asking plug-in's dummy, another dummy, a regular object and
// a shared library. Tests fill the hash table directly, so no input has to be read.
class ResolutionTest : public PluginTest {
 protected:
  tov output{};
  Dummy self{"self.o (symbol from plugin)", TOV_PLUGIN};
  Dummy other_ir{"other.o (symbol from plugin)", TOV_PLUGIN};
  Dummy real{"real.o", 0};
  Dummy shared{"libx.so", TOV_DYNAMIC};

  void SetUp() override {
    // The base comes first because it sets the defaults; the values below are laid over them.
    PluginTest::SetUp();
    output.filename = "a.out";
    lk_link_info.hash = _tov_generic_link_table_create(&output);
    lk_link_info.output = &output;
    lk_link_info.executable = 1;
    lang_undefined_names = nullptr;
  }
  void TearDown() override {
    // The table is released before its pointer is cleared. The output pointer is cleared too,
    // since it refers to a member of this fixture and would outlast it.
    _tov_generic_link_table_release(lk_link_info.hash);
    lk_link_info.hash = nullptr;
    lk_link_info.output = nullptr;
    lang_undefined_names = nullptr;
    PluginTest::TearDown();
  }
  // Makes the entry if the table does not have it yet and turns it into a definition at value 0. A
  // null section is allowed and gives a definition with no owning file.
  tov_link_hash_entry *define(const char *name, tov_section *section) {
    tov_link_hash_entry *e = tov_link_hash_lookup(lk_link_info.hash, name, true, true, false);
    e->type = tov_link_hash_defined;
    e->def_section = section;
    e->def_value = 0;
    return e;
  }
};

// The symbols the built-in plug-in asks about, for which dummy, and the
// version of get-symbols it asks with.
std::vector<lkp_symbol> asked;
const void *asked_handle;
int asked_version;

// Serves as the all-symbols-read handler, because get-symbols may be called only while a plug-in
// is at work. The answers are written into asked, where the test reads them afterwards.
int ask_resolutions() {
  lkp_get_symbols_fn get = asked_version == 2 ? get_symbols_v2 : get_symbols_v1;
  return get(asked_handle, static_cast<int>(asked.size()), asked.data());
}

// The resolution starts at -1, which is none of the expected answers, so a symbol that get-symbols
// skipped would be noticed.
lkp_symbol ask(const char *name, int kind, int visibility = LKP_VIS_DEFAULT) {
  return lkp_symbol{const_cast<char *>(name), nullptr, kind, visibility, 0, nullptr, -1};
}

TEST_F(ResolutionTest, EachOwnerAndUseGivesItsResolution) {
  define("in_real", &real.text);
  define("in_other_ir", &other_ir.text);
  define("in_shared", &shared.text);
  define("ir_only", &self.text);
  // Marks the definition as used by a real object, which changes the answer from
  // PREVAILING_DEF_IRONLY to PREVAILING_DEF.
  define("used_by_real", &self.text)->non_ir_ref = 1;
  define("forced", &self.text);
  // A definition without a section is expected to count as one in a regular object: RESOLVED_EXEC
  // for a reference and PREEMPTED_REG for a definition.
  define("in_output", nullptr);
  tov_link_hash_entry *u = tov_link_hash_lookup(lk_link_info.hash, "missing", true, true, false);
  u->type = tov_link_hash_undefined;
  // Static, because the global list keeps pointing at it after this line.
  static lang_undef_name forced{nullptr, "forced"};
  lang_undefined_names = &forced;

  struct row {
    // The kind asked with matters as much as the owner: "in_real" is RESOLVED_EXEC for a reference
    // but PREEMPTED_REG for a definition. A common is listed with the references. The two versions
    // differ in the last row alone, where version 1 gives the plainer PREVAILING_DEF.
    lkp_symbol sym;
    int v1, v2;
  } rows[] = {
      {ask("nowhere", LKP_DEF), LKP_RES_UNKNOWN, LKP_RES_UNKNOWN},
      {ask("missing", LKP_UNDEF), LKP_RES_UNDEF, LKP_RES_UNDEF},
      // References.
      {ask("in_real", LKP_UNDEF), LKP_RES_RESOLVED_EXEC, LKP_RES_RESOLVED_EXEC},
      {ask("in_other_ir", LKP_UNDEF), LKP_RES_RESOLVED_IR, LKP_RES_RESOLVED_IR},
      {ask("in_shared", LKP_WEAKUNDEF), LKP_RES_RESOLVED_DYN, LKP_RES_RESOLVED_DYN},
      {ask("in_output", LKP_COMMON), LKP_RES_RESOLVED_EXEC, LKP_RES_RESOLVED_EXEC},
      // Definitions.
      {ask("in_real", LKP_DEF), LKP_RES_PREEMPTED_REG, LKP_RES_PREEMPTED_REG},
      {ask("in_other_ir", LKP_DEF), LKP_RES_PREEMPTED_IR, LKP_RES_PREEMPTED_IR},
      {ask("in_output", LKP_WEAKDEF), LKP_RES_PREEMPTED_REG, LKP_RES_PREEMPTED_REG},
      {ask("used_by_real", LKP_DEF), LKP_RES_PREVAILING_DEF, LKP_RES_PREVAILING_DEF},
      {ask("ir_only", LKP_DEF), LKP_RES_PREVAILING_DEF_IRONLY, LKP_RES_PREVAILING_DEF_IRONLY},
      {ask("forced", LKP_DEF), LKP_RES_PREVAILING_DEF, LKP_RES_PREVAILING_DEF_IRONLY_EXP},
  };
  first_all_read = ask_resolutions;
  start_first();
  asked_handle = &self.file;
  for (int version : {1, 2}) {
    // Filled anew for each version, so that answers from the first round cannot pass for those of
    // the second.
    asked.clear();
    for (const row &r : rows) asked.push_back(r.sym);
    asked_version = version;
    ASSERT_EQ(plugin_all_symbols_read(), 0);
    for (size_t i = 0; i < asked.size(); ++i)
      EXPECT_EQ(asked[i].resolution, version == 1 ? rows[i].v1 : rows[i].v2)
          << asked[i].name << " kind " << asked[i].kind << " version " << version;
  }
}

TEST_F(ResolutionTest, VerboseTwoTracesEachResolution) {
  define("sym", &self.text);
  first_all_read = ask_resolutions;
  start_first();
  asked_handle = &self.file;
  asked_version = 1;
  asked = {ask("sym", LKP_DEF, LKP_VIS_HIDDEN), ask("gone", LKP_UNDEF)};
  verbose_level_2 = 1;
  std::string out = stdout_of([] { plugin_all_symbols_read(); });
  // Put back by hand, because the flag is global and the fixtures do not set it themselves.
  verbose_level_2 = 0;
  // The trace prints the plain numbers: kind 0 with visibility 3 is the hidden definition,
  // answered with 3, and kind 2 is the reference. Since "gone" is not in the table, its resolution
  // is 0.
  EXPECT_EQ(out,
            "lk: self.o (symbol from plugin): symbol `sym' definition: 0, visibility: 3, "
            "resolution: 3\n"
            "lk: self.o (symbol from plugin): symbol `gone' definition: 2, visibility: 0, "
            "resolution: 0\n");
}

TEST_F(ResolutionTest, PrevailingDefinitionsOfOtherLinks) {
  define("sym", &self.text);
  first_all_read = ask_resolutions;
  start_first();
  asked_handle = &self.file;
  asked_version = 2;
  // A relocatable link may still be linked further, so even a hidden definition counts as visible
  // outside. An executable keeps its definitions to itself. With neither flag the visibility
  // decides: default and protected symbols can be seen from outside, hidden and internal ones
  // cannot.
  struct row {
    unsigned relocatable, executable;
    int visibility;
    int resolution;
  } rows[] = {
      {1, 0, LKP_VIS_HIDDEN, LKP_RES_PREVAILING_DEF_IRONLY_EXP},
      {0, 1, LKP_VIS_DEFAULT, LKP_RES_PREVAILING_DEF_IRONLY},
      {0, 0, LKP_VIS_DEFAULT, LKP_RES_PREVAILING_DEF_IRONLY_EXP},
      {0, 0, LKP_VIS_PROTECTED, LKP_RES_PREVAILING_DEF_IRONLY_EXP},
      {0, 0, LKP_VIS_HIDDEN, LKP_RES_PREVAILING_DEF_IRONLY},
      {0, 0, LKP_VIS_INTERNAL, LKP_RES_PREVAILING_DEF_IRONLY},
  };
  for (const row &r : rows) {
    lk_link_info.relocatable = r.relocatable;
    lk_link_info.executable = r.executable;
    asked = {ask("sym", LKP_DEF, r.visibility)};
    ASSERT_EQ(plugin_all_symbols_read(), 0);
    EXPECT_EQ(asked[0].resolution, r.resolution)
        << r.relocatable << r.executable << " vis " << r.visibility;
  }
}

TEST_F(ResolutionTest, NoticesMarkRealReferencesAndLetRealDefinitionsReplaceDummyOnes) {
  start_first();
  // Read after the start, because starting the plug-in is what puts the table with its own notice
  // function in place.
  const tov_link_callbacks *cb = lk_link_info.callbacks;

  tov_link_hash_entry *d = define("dfn", &self.text);
  // A real object's definition meets the dummy's: the dummy's gives way.
  EXPECT_TRUE(cb->notice(&lk_link_info, d, &real.file, &real.text, 0, TOVSYM_GLOBAL, "dfn"));
  // The entry now looks like a weak reference from the dummy, so the real definition can take its
  // place without counting as a second one. A definition is not a reference, so non_ir_ref stays
  // 0.
  EXPECT_EQ(d->type, tov_link_hash_undefweak);
  EXPECT_EQ(d->undef_file, &self.file);
  EXPECT_EQ(d->non_ir_ref, 0u);

  // A real reference marks the entry.
  tov_link_hash_entry *r = define("ref", &real.text);
  EXPECT_TRUE(cb->notice(&lk_link_info, r, &real.file, &tov_und_section, 0, 0, "ref"));
  EXPECT_EQ(r->non_ir_ref, 1u);
  EXPECT_EQ(r->type, tov_link_hash_defined);

  // The dummies' own symbols change nothing.
  tov_link_hash_entry *s = define("own", &self.text);
  // The notice comes from a file with the plug-in flag, so it must not count as a real use,
  // although it is otherwise the same call as the one for "ref".
  EXPECT_TRUE(cb->notice(&lk_link_info, s, &other_ir.file, &tov_und_section, 0, 0, "own"));
  EXPECT_EQ(s->non_ir_ref, 0u);
  EXPECT_EQ(s->type, tov_link_hash_defined);
}

// A real object's reference to a symbol that only a claimed file defines
// keeps that definition and makes it prevail: the plug-in must keep it.
TEST_F(ResolutionTest, RealReferenceToADummyDefinitionKeepsItPrevailing) {
  first_all_read = ask_resolutions;
  start_first();
  const tov_link_callbacks *cb = lk_link_info.callbacks;
  tov_link_hash_entry *d = define("dfn", &self.text);
  for (unsigned flags : {0u, unsigned(TOVSYM_WEAK)}) {
    // The undefined section is what makes this a reference; the same call with a real section made
    // the dummy's definition give way in the test before. Strong and weak references must both
    // leave the definition in place.
    EXPECT_TRUE(cb->notice(&lk_link_info, d, &real.file, &tov_und_section, 0, flags, "dfn"));
    EXPECT_EQ(d->type, tov_link_hash_defined);
    EXPECT_EQ(d->def_section, &self.text);
    EXPECT_EQ(d->non_ir_ref, 1u);
  }
  asked_handle = &self.file;
  for (int version : {1, 2}) {
    asked_version = version;
    asked = {ask("dfn", LKP_DEF)};
    ASSERT_EQ(plugin_all_symbols_read(), 0);
    // With non_ir_ref set, both versions answer PREVAILING_DEF. Without the mark the plug-in would
    // be told that only its own files use the symbol, and could drop or inline it.
    EXPECT_EQ(asked[0].resolution, LKP_RES_PREVAILING_DEF) << "version " << version;
  }
}

}  // namespace
