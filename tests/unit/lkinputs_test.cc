// Input loading: objects registered and their symbols added through their
// target, archives searched again inside groups, whole archives, files that
// are no object read as scripts in the input's place, the lookup of inputs
// by local name and the %I form of an input in messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "lk/config.h"
#include "lk/emul.h"
#include "lk/lkexp.h"
#include "lk/lkfile.h"
#include "lk/lkinputs.h"
#include "lk/lklang.h"
#include "lk/lkmain.h"
#include "lk/messages.h"

namespace {

using namespace archive_fixture;

std::vector<std::string> added;  // file names handed to add-symbols, in order
int undef_list_growth;           // passes that still bring new undefined symbols
// Stands for the end of the undefined-symbol list: a new value means that symbols were added since
// it was last read.
int undef_tail_value;

// Takes the place of the target's add-symbols function. It records the file, and for an archive
// uses up one unit of undef_list_growth and moves the fake tail. Because the budget runs out, a
// group's repeated search comes to an end. Plain objects never move the tail.
bool count_add(tov *file, tov_link_info *) {
  added.push_back(file->filename ? file->filename : "?");
  if (file->format == tov_format_archive && undef_list_growth > 0) {
    --undef_list_growth;
    ++undef_tail_value;
  }
  return true;
}

// Turns the counter into a pointer value that changes exactly when count_add() moves it. It points
// to no object, so it is good for comparing and not for reading through.
const void *fake_undefs_tail() { return reinterpret_cast<const void *>(intptr_t(undef_tail_value)); }

// The fixture's target vector with only its add-symbols function replaced. The static is built
// once, so the target list and the default target get the same address.
const tov_target *loading_vec() {
  static const tov_target vec = [] {
    tov_target t = make_vec();
    t.add_symbols_to_link = count_add;
    return t;
  }();
  return &vec;
}

class InputsTest : public testing::Test {
 protected:
  // The list ends with a null entry. It is a member of the fixture so that it lives through the
  // whole test, and TearDown withdraws it before the fixture is destroyed.
  const tov_target *list[2] = {loading_vec(), nullptr};
  const tov_target *saved_default = nullptr;
  std::string dir;

  void SetUp() override {
    // Messages begin with this name; the warning about output sections is matched with "lk:
    // warning: " in front.
    lk_program_name = "lk";
    lk_set_config_defaults();
    lang_reset_recorded();
    lang_inputs_reset();
    lk_expr_use_local_symbols();
    lkemul_choose("elf32vemo");
    lk_link_info.inputs = nullptr;
    // In an empty list the tail points at the head pointer itself, so the first object appended
    // becomes the head. Clearing the head alone would leave the tail pointing into objects of the
    // previous test.
    lk_link_info.inputs_tail = &lk_link_info.inputs;
    _tov_set_target_list_for_testing(list);
    // Saved before the next line overwrites it; TearDown restores it for the tests of other suites
    // in the same program.
    saved_default = tov_default_target;
    tov_default_target = loading_vec();
    added.clear();
    undef_list_growth = 0;
    undef_tail_value = 0;
    lang_undefs_tail_hook = fake_undefs_tail;
    // mkdtemp() replaces the six X's in place, so the template must be a writable array. The
    // returned pointer refers to that array, and dir keeps a copy.
    char pattern[] = "/tmp/lkinputsXXXXXX";
    dir = mkdtemp(pattern);
    lkfile_add_arch_suffix("");  // the plain library names, as option setup leaves them
  }
  void TearDown() override {
    lang_undefs_tail_hook = nullptr;
    _tov_set_target_list_for_testing(nullptr);
    tov_default_target = saved_default;
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  // Writes a file into the test's own directory and returns its full path, which is also the name
  // that the loader is expected to hand to count_add().
  std::string file(const std::string &name, const std::string &bytes) {
    std::string path = dir + "/" + name;
    EXPECT_TRUE(write_file(path, bytes));
    return path;
  }
  // Builds an archive from pairs of name and contents: the ar magic, then the members in the given
  // order. The slash added to each name is the terminator that GNU-style archives use.
  static std::string archive_of(const std::vector<std::pair<std::string, std::string>> &members) {
    std::string bytes = "!<arch>\n";
    for (auto &m : members) bytes += member(m.first + "/", m.second);
    return bytes;
  }
  // Lists the kinds of the top-level statements only. What lies inside a group or an output
  // section is not counted.
  static std::vector<int> kinds(lang_stmt_chain &list) {
    std::vector<int> k;
    for (lang_stmt_header *s = list.head; s; s = s->next) k.push_back(s->kind);
    return k;
  }
};

TEST_F(InputsTest, ObjectIsRegisteredAndItsSymbolsAdded) {
  std::string path = file("a.o", "SYM: main U:puts\n");
  // Queueing only adds the statement to the tree. The file is opened later, when
  // lang_open_inputs() walks the statements.
  stmt_input_file *entry = lang_queue_input_file(lang_pool_strdup(path.c_str()),
                                                 LANG_INPUT_COMMAND_LINE, nullptr);
  // With tracing on, the loader prints each file it loads, which checks the name on stdout. The
  // switch is global, so it is put back right after the walk.
  trace_files = 1;
  testing::internal::CaptureStdout();
  lang_open_inputs(&lang_stmt_root, LANG_OPEN_NORMAL);
  std::string out = testing::internal::GetCapturedStdout();
  trace_files = 0;
  EXPECT_EQ(out, path + "\n");
  ASSERT_NE(entry->the_tov, nullptr);
  EXPECT_TRUE(entry->flags & LANG_INPUT_LOADED);
  EXPECT_EQ(lang_loaded_chain, entry);
  EXPECT_EQ(lk_link_info.inputs, entry->the_tov);
  // The link goes both ways: the statement holds its object, and the object finds its statement
  // through user_data.
  EXPECT_EQ(entry->the_tov->user_data, entry);
  EXPECT_EQ(added, std::vector<std::string>{path});
  // A second walk leaves a loaded object alone.
  lang_open_inputs(&lang_stmt_root, LANG_OPEN_RESCAN);
  EXPECT_EQ(added.size(), 1u);
}

TEST_F(InputsTest, RegisteringAnObjectTwiceIsAnInternalError) {
  std::string path = file("a.o", "SYM: main\n");
  stmt_input_file *entry = lang_queue_input_file(lang_pool_strdup(path.c_str()),
                                                 LANG_INPUT_COMMAND_LINE, nullptr);
  // The first load already registers the object, so the explicit call below is the second
  // registration. It runs in a child process because it ends the program.
  ASSERT_TRUE(load_symbols(entry, nullptr));
  EXPECT_EXIT(lang_register_input_object(entry), testing::ExitedWithCode(1), "internal error");
}

// Shows when the search of a group stops. In pass 1 the fake tail goes from 0 to 1 for the first
// archive and to 2 for the second, so the group is searched again. In pass 2 the growth is used
// up, the tail stays at 2 and the loop ends.
TEST_F(InputsTest, GroupSearchesItsArchivesAgainWhileUndefinedSymbolsAppear) {
  std::string a = file("liba.a", archive_of({{"a.o", "SYM: a U:b\n"}}));
  std::string b = file("libb.a", archive_of({{"b.o", "SYM: b U:a\n"}}));
  // Inputs queued between the open and close calls become children of the group statement, which
  // is what makes them subject to the repeated search.
  lang_open_group();
  lang_queue_input_file(lang_pool_strdup(a.c_str()), LANG_INPUT_COMMAND_LINE, nullptr);
  lang_queue_input_file(lang_pool_strdup(b.c_str()), LANG_INPUT_COMMAND_LINE, nullptr);
  lang_close_group();
  undef_list_growth = 2;  // the first two archive searches each add undefined symbols
  lang_open_inputs(&lang_stmt_root, LANG_OPEN_NORMAL);
  // Pass 1 grows the list twice, pass 2 not at all: two passes.
  EXPECT_EQ(added, (std::vector<std::string>{a, b, a, b}));
}

TEST_F(InputsTest, ArchiveOutsideAGroupIsSearchedOnce) {
  std::string a = file("liba.a", archive_of({{"a.o", "SYM: a\n"}}));
  lang_queue_input_file(lang_pool_strdup(a.c_str()), LANG_INPUT_COMMAND_LINE, nullptr);
  // Growth is left over after the single search, so the one entry shows that outside a group new
  // undefined symbols do not cause another pass.
  undef_list_growth = 5;
  lang_open_inputs(&lang_stmt_root, LANG_OPEN_NORMAL);
  EXPECT_EQ(added, std::vector<std::string>{a});
}

TEST_F(InputsTest, WholeArchiveAddsEveryMember) {
  std::string a = file("liba.a", archive_of({{"a.o", "SYM: a\n"}, {"b.o", "SYM: b\n"}}));
  // The flag is taken over by a statement when it is queued, so it is set around this one call and
  // has no effect on inputs queued later.
  lang_current_input_flags |= LANG_INPUT_WHOLE_ARCHIVE;
  stmt_input_file *entry =
      lang_queue_input_file(lang_pool_strdup(a.c_str()), LANG_INPUT_COMMAND_LINE, nullptr);
  lang_current_input_flags &= ~uint32_t(LANG_INPUT_WHOLE_ARCHIVE);
  lang_open_inputs(&lang_stmt_root, LANG_OPEN_NORMAL);
  // Two entries, one for each member; the archive itself does not go through add-symbols. An
  // ASSERT, because the next lines index the vector.
  ASSERT_EQ(added.size(), 2u);
  EXPECT_NE(added[0].find("a.o"), std::string::npos) << added[0];
  EXPECT_NE(added[1].find("b.o"), std::string::npos) << added[1];
  EXPECT_TRUE(entry->flags & LANG_INPUT_LOADED);
  // All its members are in: a group's rescan does not search it again.
  lang_open_inputs(&lang_stmt_root, LANG_OPEN_IN_GROUP);
  EXPECT_EQ(added.size(), 2u);
}

TEST_F(InputsTest, WholeArchiveMemberThatIsNoObjectIsFatal) {
  // The first member is a proper object, so the failure comes from the second one, while the
  // archive's members are being added one by one.
  std::string a = file("libw.a", archive_of({{"a.o", "SYM: a\n"}, {"notes.txt", "hello\n"}}));
  lang_current_input_flags |= LANG_INPUT_WHOLE_ARCHIVE;
  lang_queue_input_file(lang_pool_strdup(a.c_str()), LANG_INPUT_COMMAND_LINE, nullptr);
  EXPECT_EXIT(lang_open_inputs(&lang_stmt_root, LANG_OPEN_NORMAL), testing::ExitedWithCode(1),
              "libw.a: member .*notes.txt.* in archive is not an object\n");
}

TEST_F(InputsTest, TextInputIsReadAsAScriptInItsPlace) {
  std::string s = file("extra.ld", "sym1 = 1;\nsym2 = 2;\n");
  std::string o = file("b.o", "SYM: b\n");
  stmt_input_file *script =
      lang_queue_input_file(lang_pool_strdup(s.c_str()), LANG_INPUT_COMMAND_LINE, nullptr);
  lang_queue_input_file(lang_pool_strdup(o.c_str()), LANG_INPUT_COMMAND_LINE, nullptr);
  // Counted after both inputs are queued, so that the growth by exactly two is due to the script's
  // assignments alone.
  size_t before = kinds(lang_stmt_root).size();
  testing::internal::CaptureStderr();
  lang_open_inputs(&lang_stmt_root, LANG_OPEN_NORMAL);
  std::string err = testing::internal::GetCapturedStderr();
  // Assignments bring no output section, so reading the script gives no warning.
  EXPECT_EQ(err, "");
  // A script has no object behind it. The loaded flag is set all the same, so that a later walk
  // does not read the text again.
  EXPECT_EQ(script->the_tov, nullptr);
  EXPECT_TRUE(script->flags & LANG_INPUT_LOADED);
  // The two assignments follow the script's statement, before the object's.
  std::vector<int> k = kinds(lang_stmt_root);
  ASSERT_EQ(k.size(), before + 2);
  // The script's own statement stays in the list and what it built is linked in behind it. The
  // order matters because an assignment given between two inputs keeps its place relative to them.
  lang_stmt_header *after = script->header.next;
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->kind, lang_assignment_kind);
  EXPECT_EQ(after->next->kind, lang_assignment_kind);
  EXPECT_EQ(after->next->next->kind, lang_input_file_kind);
  EXPECT_EQ(added, std::vector<std::string>{o});
}

TEST_F(InputsTest, TextInputAsTheLastStatementMovesTheListTail) {
  std::string s = file("extra.ld", "sym1 = 1;\n");
  stmt_input_file *script =
      lang_queue_input_file(lang_pool_strdup(s.c_str()), LANG_INPUT_COMMAND_LINE, nullptr);
  testing::internal::CaptureStderr();
  lang_open_inputs(&lang_stmt_root, LANG_OPEN_NORMAL);
  testing::internal::GetCapturedStderr();
  ASSERT_NE(script->header.next, nullptr);
  // The tail is the address of the last next pointer. Had it stayed at the script statement's own
  // next field, the following append would overwrite that link and drop the assignment from the
  // list.
  EXPECT_EQ(lang_stmt_root.tail, &script->header.next->next);
  // A statement built afterwards goes to the end of the list.
  stmt_target *t = lang_build_target("x");
  EXPECT_EQ(script->header.next->next, &t->header);
}

TEST_F(InputsTest, TextInputWithSectionsWarnsAndGoesToTheEnd) {
  std::string s = file("layout.ld", "SECTIONS { .text : { *(.text) } }\n");
  std::string o = file("b.o", "SYM: b\n");
  stmt_input_file *script =
      lang_queue_input_file(lang_pool_strdup(s.c_str()), LANG_INPUT_COMMAND_LINE, nullptr);
  stmt_input_file *object =
      lang_queue_input_file(lang_pool_strdup(o.c_str()), LANG_INPUT_COMMAND_LINE, nullptr);
  testing::internal::CaptureStderr();
  lang_open_inputs(&lang_stmt_root, LANG_OPEN_NORMAL);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("lk: warning: " + s + " contains output sections; did you forget -T?\n"),
            std::string::npos)
      << err;
  // Unlike plain assignments, the output section is not placed right behind the script: the object
  // still follows directly and the section comes after all inputs.
  EXPECT_EQ(script->header.next, &object->header);
  ASSERT_NE(object->header.next, nullptr);
  EXPECT_EQ(object->header.next->kind, lang_output_section_kind);
}

TEST_F(InputsTest, ScriptThatNamesItselfEndsTheRun) {
  // The path is needed before the file is written, since the contents name it. It is put together
  // in the same way as in file().
  std::string s = dir + "/self.ld";
  file("self.ld", "INPUT(" + s + ")\n");
  lang_queue_input_file(lang_pool_strdup(s.c_str()), LANG_INPUT_COMMAND_LINE, nullptr);
  // Each reading queues the same file again, so only the limit on nesting can end it. The child
  // process then exits with status 1.
  EXPECT_EXIT(lang_open_inputs(&lang_stmt_root, LANG_OPEN_NORMAL), testing::ExitedWithCode(1),
              "includes nested too deeply\n");
}

TEST_F(InputsTest, ScriptsNamingScriptsLoadTheirObjects) {
  std::string o = file("a.o", "SYM: a\n");
  std::string inner = file("inner.ld", "INPUT(" + o + ")\n");
  std::string outer = file("outer.ld", "INPUT(" + inner + ")\n");
  lang_queue_input_file(lang_pool_strdup(outer.c_str()), LANG_INPUT_COMMAND_LINE, nullptr);
  // One walk is enough: the statements that a script adds are visited too, through both levels,
  // and only the object at the end reaches add-symbols.
  lang_open_inputs(&lang_stmt_root, LANG_OPEN_NORMAL);
  EXPECT_EQ(added, std::vector<std::string>{o});
}

TEST_F(InputsTest, UnrecognisedFileWithoutPlaceIsFatal) {
  std::string s = file("junk", "not an object\n");
  // The statement is made without being put in a list, and load_symbols() gets a null place. With
  // nowhere to put statements the file cannot be taken for a script, so the format error is final.
  stmt_input_file *entry =
      lang_new_input_stmt(lang_pool_strdup(s.c_str()), LANG_INPUT_COMMAND_LINE, nullptr, 0);
  EXPECT_EXIT(load_symbols(entry, nullptr), testing::ExitedWithCode(1),
              "junk: file not recognized: File format not recognized\n");
}

TEST_F(InputsTest, FindInputFileByLocalName) {
  std::string o = file("c.o", "SYM: c\n");
  // The local name of a library is its -l form, so a statement made for "m" is found under "-lm"
  // and not under "m".
  stmt_input_file *lib = lang_new_input_stmt("m", LANG_INPUT_SEARCH_LIBRARY, nullptr, 0);
  lib->flags &= ~uint16_t(LANG_INPUT_REAL);  // not to be opened here
  EXPECT_EQ(lang_find_input_file("-lm"), lib);
  EXPECT_TRUE(added.empty());
  // A name no statement has: a new statement in no list, loaded at once.
  size_t listed = kinds(lang_stmt_root).size();
  // Makes the temporary directory a search directory, so that the bare name "c.o" resolves to the
  // full path that is checked at the end.
  lkfile_add_library_dir(dir.c_str(), 1);
  stmt_input_file *made = lang_find_input_file("c.o");
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->flags & LANG_INPUT_LOADED);
  EXPECT_EQ(kinds(lang_stmt_root).size(), listed);
  // The second lookup returns the same statement although it is in no list, and the single entry
  // in added shows that the file was not loaded twice.
  EXPECT_EQ(lang_find_input_file("c.o"), made);
  EXPECT_EQ(added, std::vector<std::string>{o});
}

struct print_case {
  const char *filename, *local, *expected;
};

// An input whose local name equals its file name prints once; otherwise the local name comes first
// and the file follows in parentheses.
TEST_F(InputsTest, InputStatementInMessages) {
  const print_case cases[] = {
      {"a.o", "a.o", "a.o"},
      {"/usr/lib/libm.a", "-lm", "-lm (/usr/lib/libm.a)"},
  };
  for (const print_case &c : cases) {
    // Zero-initialised, so that everything but the two names is null and the printed form depends
    // on them alone.
    stmt_input_file entry{};
    entry.filename = c.filename;
    entry.local_sym_name = c.local;
    char buffer[256] = {};
    FILE *stream = fmemopen(buffer, sizeof buffer, "w");
    lk_msg_to_file(stream, "%I", &entry);
    // The stream is buffered, so the text is certain to be in the buffer only after the close,
    // which has to come before the comparison.
    std::fclose(stream);
    EXPECT_STREQ(buffer, c.expected);
  }
}

TEST_F(InputsTest, WalksFollowBothChains) {
  std::string o = file("a.o", "SYM: a\n");
  // This statement stands in the tree but is never opened, which makes the two walks give
  // different results: two files for the first and one for the second.
  lang_queue_input_file("never-opened", LANG_INPUT_FAKE, nullptr);
  stmt_input_file *real =
      lang_queue_input_file(lang_pool_strdup(o.c_str()), LANG_INPUT_COMMAND_LINE, nullptr);
  lang_open_inputs(&lang_stmt_root, LANG_OPEN_NORMAL);
  // A lambda passed as a plain function pointer cannot capture, but it can use a static variable.
  // A static keeps its contents between runs of the test, hence the clear() that follows.
  static std::vector<stmt_input_file *> seen;
  seen.clear();
  lang_walk_input_files([](stmt_input_file *f) { seen.push_back(f); });
  EXPECT_EQ(seen.size(), 2u);
  seen.clear();
  lang_walk_loaded_files([](stmt_input_file *f) { seen.push_back(f); });
  EXPECT_EQ(seen, std::vector<stmt_input_file *>{real});
}

}  // namespace
