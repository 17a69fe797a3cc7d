// The emulation's shared-library steps on real shared objects (made at
// test time with ld.lld, as inputs only): the class of a shared input, -l
// finding lib<name>.so, and the search for the libraries that shared
// inputs need.  The link table's dynamic sections exist already, as a
// MIPS back end with dynamic output makes them.
#include "lk/vemo_needed.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "elf_yaml_inputs.h"
#include "lk/config.h"
#include "lk/emul.h"
#include "lk/lkexp.h"
#include "lk/lkfile.h"
#include "lk/lkinputs.h"
#include "lk/lklang.h"
#include "lk/lkmain.h"
#include "lk/messages.h"
#include "tov/elflink.h"
#include "tov/section.h"

namespace {

// Probes the shell once and keeps the answer: -1 means not asked yet, then 0 or 1. Both tools must
// be there, because library() assembles with llvm-mc and links with ld.lld in one command.
bool have_lld() {
  static int have = -1;
  if (have < 0)
    have = std::system("command -v ld.lld >/dev/null 2>&1 && command -v llvm-mc >/dev/null 2>&1") ==
           0;
  return have == 1;
}

// Each test gets its own hash table, output descriptor and temporary directory with three small
// shared objects. A test loads some of them with input(), sets the search paths, and then reads
// the messages that search() returns and the symbols that elf() finds.
class VemoNeededTest : public testing::Test {
 protected:
  std::string dir;
  // A second descriptor that carries the linker-made .dynamic section, so the output itself stays
  // without one. The fixture owns it and frees it in TearDown.
  tov *dynobj = nullptr;

  void SetUp() override {
    // GTEST_SKIP returns from SetUp here, so dir stays empty. TearDown still runs after a skip and
    // tests dir for that reason.
    if (!have_lld()) GTEST_SKIP() << "ld.lld or llvm-mc missing";
    lk_program_name = "lk";
    lk_set_config_defaults();
    lang_reset_recorded();
    lang_inputs_reset();
    lk_expr_use_local_symbols();
    lkemul_choose("elf32vemo");
    lkfile_reset();
    lkfile_add_arch_suffix("");
    // An empty list needs both lines: the tail must point at the head pointer, or the first input
    // appended would be linked to the list of an earlier test.
    lk_link_info.inputs = nullptr;
    lk_link_info.inputs_tail = &lk_link_info.inputs;
    lk_link_info.executable = 1;
    lk_link_info.output = new_mips_elf_output("out");
    dynobj = new_mips_elf_output("dynobj");
    ASSERT_TRUE(lk_link_info.output && dynobj);
    lk_link_info.hash = lk_link_info.output->target->create_link_hash_table(lk_link_info.output);
    ASSERT_NE(lk_link_info.hash, nullptr);
    tov_elf_link_hash_table *t = tov_elf_hash_table_of(&lk_link_info);
    t->dynamic_object = dynobj;
    ASSERT_NE(tov_append_section_with_flags(dynobj, ".dynamic",
                                            SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS |
                                                SEC_IN_MEMORY | SEC_LINKER_CREATED),
              nullptr);
    // Set by hand together with dynamic_object and .dynamic above, since no back end step makes
    // them here. It must be in place before a test loads a shared input.
    t->dynamic_sections_created = true;
    lk_cmdline_state.rpath_link = nullptr;
    verbose = 0;
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/vemo_neededXXXXXX";
    dir = mkdtemp(pattern);
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/sub' '" + dir + "/v'").c_str()), 0);
    // libdep.so (in sub/) defines dep; libx.so and liby.so need it.
    library("sub/libdep.so", "  .data\n  .globl dep\ndep: .word 0\n", "-soname libdep.so");
    // The path of libdep.so is relative because library() changes to dir first. Its -soname makes
    // the needed entry read "libdep.so" without "sub/", so the search has to find the directory by
    // itself. libdep.so must be built before the two that link to it.
    library("libx.so", "  .data\n  .globl x\nx: .word dep\n", "-soname libx.so sub/libdep.so");
    library("liby.so", "  .data\n  .globl y\ny: .word dep\n", "-soname liby.so sub/libdep.so");
  }
  void TearDown() override {
    if (dir.empty()) return;
    // The table is freed through the output's target, so this must come before the output
    // descriptor is freed.
    lk_link_info.output->target->free_link_hash_table(lk_link_info.hash);
    lk_link_info.hash = nullptr;
    _tov_free_descriptor(dynobj);
    _tov_free_descriptor(lk_link_info.output);
    lk_link_info.output = nullptr;
    lk_link_info.inputs = nullptr;
    lk_cmdline_state.rpath_link = nullptr;
    verbose = 0;
    lkfile_reset();
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
  }
  // The options go before the object on the ld.lld line and may hold input libraries as well as
  // flags. The name may have a directory in it, which must exist already, since the source and
  // object files are written beside the library.
  void library(const std::string &name, const std::string &source, const std::string &options) {
    std::string s = dir + "/" + name + ".s", o = dir + "/" + name + ".o";
    std::ofstream(s) << source;
    ASSERT_EQ(std::system(("cd '" + dir + "' && llvm-mc -triple=mipsel -filetype=obj '" + s +
                           "' -o '" + o + "' && ld.lld -shared -m elf32ltsmip " + options + " '" +
                           o + "' -o '" + name + "'")
                              .c_str()),
              0);
  }
  // A command-line input of the shared object `name`, loaded.
  stmt_input_file *input(const std::string &name, uint16_t flags = 0) {
    // The path is copied to the pool because the string built here dies at the end of the
    // statement, while the entry lives on.
    stmt_input_file *entry =
        lang_queue_input_file(lang_pool_strdup((dir + "/" + name).c_str()),
                              LANG_INPUT_COMMAND_LINE, "elf32-tradlittlemips");
    // The flags must be set before load_symbols, which opens the file; the class that the tests
    // read later depends on them.
    entry->flags |= LANG_INPUT_DYNAMIC | flags;
    EXPECT_TRUE(load_symbols(entry, nullptr));
    EXPECT_NE(entry->the_tov, nullptr);
    return entry;
  }
  // A name the table lacks gives null. The cast holds because the ELF target of the output made
  // the table.
  tov_elf_link_hash_entry *elf(const char *name) {
    return reinterpret_cast<tov_elf_link_hash_entry *>(
        tov_link_hash_lookup(lk_link_info.hash, name, false, false, true));
  }
  // The search, with what it wrote to both streams.
  std::string search(std::string *out = nullptr) {
    // Both streams are captured even when the caller wants one of them, and both captures are
    // ended here. A capture left running would make the next one fail.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    vemo_search_needed_libraries();
    std::string o = testing::internal::GetCapturedStdout();
    if (out != nullptr) *out = o;
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(VemoNeededTest, ClassOfASharedInput) {
  // Read as bits, 4 is the plain input, AS_NEEDED adds 1 to give 5, and ADD_NEEDED takes the 4
  // away again, which leaves 1 for the last input.
  EXPECT_EQ(tov_elf_dynamic_library_class(input("libx.so")->the_tov), 4u);
  EXPECT_EQ(tov_elf_dynamic_library_class(input("liby.so", LANG_INPUT_AS_NEEDED)->the_tov), 5u);
  EXPECT_EQ(tov_elf_dynamic_library_class(
                input("sub/libdep.so", LANG_INPUT_AS_NEEDED | LANG_INPUT_ADD_NEEDED)->the_tov),
            1u);
}

TEST_F(VemoNeededTest, DashLFindsTheSharedLibraryAndNamesItByItsBaseName) {
  lkfile_add_library_dir(lang_pool_strdup((dir + "/sub").c_str()), 1);
  // The entry starts as the bare "dep" and ends with the full path as its file name. The needed
  // name stays the base name, so the temporary directory does not get into it.
  stmt_input_file *entry = lang_new_input_stmt("dep", LANG_INPUT_SEARCH_LIBRARY, nullptr, 0);
  entry->flags |= LANG_INPUT_DYNAMIC;
  entry->target = "elf32-tradlittlemips";
  lkfile_open_input(entry);
  ASSERT_NE(entry->the_tov, nullptr);
  EXPECT_EQ(std::string(entry->filename), dir + "/sub/libdep.so");
  EXPECT_STREQ(tov_elf_needed_name(entry->the_tov), "libdep.so");
}

TEST_F(VemoNeededTest, NeededLibraryComesInAlongRpathLink) {
  input("libx.so");
  // The first directory does not exist. The search has to pass over it and go on to the second
  // part after the colon.
  std::string link = dir + "/none:" + dir + "/sub";
  lk_cmdline_state.rpath_link = lang_pool_strdup(link.c_str());
  verbose = 1;
  std::string out;
  EXPECT_EQ(search(&out), "");
  EXPECT_EQ(out, "libdep.so needed by " + dir + "/libx.so\nfound libdep.so at " + dir +
                     "/sub/libdep.so\n");
  tov_elf_link_hash_entry *dep = elf("dep");
  ASSERT_NE(dep, nullptr);
  // The symbol was a bare reference from libx.so before the search; shared_def shows that
  // libdep.so was really loaded and not just located.
  EXPECT_EQ(dep->shared_def, 1u);
  // libx.so copies no needed entries: a library found so is not needed.
  EXPECT_EQ(tov_elf_dynamic_library_class(dep->generic.def_section->owner), 14u);
}

TEST_F(VemoNeededTest, SearchDirectoriesOfTheCommandLineAreNotSearched) {
  input("libx.so");
  // The last argument is 1 here, for a directory from the command line, and 0 in
  // ScriptSearchDirectoryFindsIt. That argument alone turns the warning of this test into a
  // successful search.
  lkfile_add_library_dir(lang_pool_strdup((dir + "/sub").c_str()), 1);
  const std::string warning = "lk: warning: libdep.so, needed by " + dir +
                              "/libx.so, not found (try using -rpath or -rpath-link)\n";
  EXPECT_EQ(search(), warning);
  ASSERT_NE(elf("dep"), nullptr);
  // The entry exists because libx.so refers to dep, but with no library loaded it stays undefined.
  EXPECT_EQ(elf("dep")->generic.type, tov_link_hash_undefined);
}

TEST_F(VemoNeededTest, ScriptSearchDirectoryFindsIt) {
  input("libx.so");
  lkfile_add_library_dir(lang_pool_strdup((dir + "/sub").c_str()), 0);
  EXPECT_EQ(search(), "");
  ASSERT_NE(elf("dep"), nullptr);
  EXPECT_EQ(elf("dep")->shared_def, 1u);
}

TEST_F(VemoNeededTest, MissingLibraryIsReportedOnce) {
  input("libx.so");
  input("liby.so");
  // Both inputs need libdep.so, yet one warning comes out, and it names the input loaded first.
  EXPECT_EQ(search(), "lk: warning: libdep.so, needed by " + dir +
                          "/libx.so, not found (try using -rpath or -rpath-link)\n");
}

TEST_F(VemoNeededTest, LibraryGivenOnTheCommandLineIsNotReopened) {
  input("libx.so");
  input("sub/libdep.so");
  verbose = 1;
  std::string out;
  EXPECT_EQ(search(&out), "");
  // Even with verbose on nothing is printed: the loaded input already answers to the name
  // libdep.so, so no file is looked for.
  EXPECT_EQ(out, "");
}

TEST_F(VemoNeededTest, AnotherVersionOfAnInputMayConflict) {
  library("v/libdep.so.1", "  .data\n  .globl dep\ndep: .word 0\n", "-soname libdep.so.1");
  library("v/libdep.so.2", "  .data\n  .globl dep2\ndep2: .word 0\n", "-soname libdep.so.2");
  // libz.so needs libdep.so.1, while the command line gives libdep.so.2. The names agree up to the
  // version, which is enough for the warning.
  library("libz.so", "  .data\n  .globl z\nz: .word dep\n", "-soname libz.so v/libdep.so.1");
  input("libz.so");
  input("v/libdep.so.2");
  lk_cmdline_state.rpath_link = lang_pool_strdup((dir + "/v").c_str());
  EXPECT_EQ(search(), "lk: warning: libdep.so.1, needed by " + dir +
                          "/libz.so, may conflict with libdep.so.2\n");
  ASSERT_NE(elf("dep"), nullptr);
}

// A shared object whose .dynamic holds DT_AUDIT with the string of `hex`
// (a .dynstr starting with its NUL).
std::string audit_yaml(const std::string &hex) {
  // Value 1 is the offset of the string in .dynstr, just past the leading NUL. The Link field ties
  // .dynamic to that table; without it the offset would have nothing to refer to.
  return "--- !ELF\nFileHeader: { Class: ELFCLASS32, Data: ELFDATA2LSB, Type: ET_DYN, "
         "Machine: EM_MIPS, Flags: [ EF_MIPS_ARCH_32 ] }\nSections:\n"
         "  - { Name: .dynstr, Type: SHT_STRTAB, Flags: [ SHF_ALLOC ], Content: '" +
         hex +
         "' }\n  - Name: .dynamic\n    Type: SHT_DYNAMIC\n    Flags: [ SHF_ALLOC ]\n"
         "    Link: .dynstr\n    Entries:\n      - { Tag: 0x6ffffefc, Value: 1 }\n";
}

TEST_F(VemoNeededTest, AuditLibrariesOfTheInputsAreCollectedOnce) {
  for (auto [name, hex] : {std::pair<std::string, std::string>{"liba.so", "00612e736f3a622e736f00"},
                           {"libb.so", "00622e736f3a632e736f00"}}) {
    std::string y = dir + "/" + name + ".yaml";
    std::ofstream(y) << audit_yaml(hex);
    ASSERT_EQ(std::system(("yaml2obj '" + y + "' -o '" + dir + "/" + name + "'").c_str()), 0);
    input(name);
  }
  // Cleared before the call so that the result comes from these two inputs alone, and cleared
  // again at the end for later tests.
  vemo_dependency_audit = nullptr;
  vemo_collect_dependency_audit();
  ASSERT_NE(vemo_dependency_audit, nullptr);
  // The lists of both inputs are joined with colons, and no name appears twice.
  EXPECT_STREQ(vemo_dependency_audit, "a.so:b.so:c.so");
  vemo_dependency_audit = nullptr;
}

}  // namespace
