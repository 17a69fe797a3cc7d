// The .dynamic of a shared input: soname, needed libraries, run path and
// audit string of a well-formed file, and a table of crafted files whose
// counts, links and string offsets are refused before use.  Shared
// objects are made with yaml2obj at test time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tov/elf-shared.h"
#include "elf_yaml_inputs.h"
#include "mips_test_util.h"

namespace {

// A MIPS shared object with a .dynstr of "\0libc.so\0libm.so\0libx.so\0/opt/lib\0"
// and a .dynamic of these section lines.
std::string shared_yaml(const std::string &dynamic) {
  // The strings start at offsets 1, 9, 17 and 25, which are the numbers used as DT_ values below.
  // The string table is section 1 after the null section, so a .dynamic that follows it is section
  // 2.
  return "--- !ELF\nFileHeader: { Class: ELFCLASS32, Data: ELFDATA2LSB, Type: ET_DYN, "
         "Machine: EM_MIPS }\nSections:\n"
         "  - { Name: .dynstr, Type: SHT_STRTAB, Flags: [ SHF_ALLOC ], "
         "Content: '006c6962632e736f006c69626d2e736f006c6962782e736f002f6f70742f6c696200' }\n" +
         dynamic;
}

// Copies the list in its own order, so comparisons also check the order of the entries. A null
// list gives an empty vector.
std::vector<std::string> names(const tov_elf_needed_entry *n) {
  std::vector<std::string> v;
  for (; n != nullptr; n = n->next) v.push_back(n->name);
  return v;
}

// Swaps in the capturing handler for the length of a test. The messages live outside the fixture
// and would carry over, hence the clearing in SetUp.
class ElfSharedTest : public ::testing::Test {
 protected:
  elf_yaml_inputs files;
  tov_link_info info{};
  tov_error_handler_fn old_handler = nullptr;
  void SetUp() override {
    mips_test::messages().clear();
    old_handler = tov_install_error_handler(mips_test::capture_error);
  }
  void TearDown() override { tov_install_error_handler(old_handler); }
};

TEST_F(ElfSharedTest, NamesOfAWellFormedTable) {
  if (!elf_yaml_inputs::available()) GTEST_SKIP() << "yaml2obj missing";
  // The table has an rpath on both sides of the run path, and a DT_NEEDED behind DT_NULL. A reader
  // that lets the last path win, or that walks to the section's end, gives different lists.
  tov *so = files.open(&info, "libx.so", shared_yaml(
      "  - Name: .dynamic\n    Type: SHT_DYNAMIC\n    Flags: [ SHF_ALLOC ]\n    Link: .dynstr\n"
      "    Entries:\n"
      "      - { Tag: DT_NEEDED, Value: 1 }\n      - { Tag: DT_NEEDED, Value: 9 }\n"
      "      - { Tag: DT_SONAME, Value: 17 }\n      - { Tag: DT_RPATH, Value: 1 }\n"
      "      - { Tag: DT_RUNPATH, Value: 25 }\n      - { Tag: DT_RPATH, Value: 9 }\n"
      "      - { Tag: DT_NULL, Value: 0 }\n      - { Tag: DT_NEEDED, Value: 17 }\n"));
  ASSERT_NE(so, nullptr);
  tov_elf_shared_dynamic_info d;
  ASSERT_TRUE(_tov_elf_read_shared_dynamic(so, &d));
  EXPECT_STREQ(d.soname, "libx.so");
  // The table has no audit entry, and absence is shown by a null pointer, not by an empty string.
  EXPECT_EQ(d.audit, nullptr);
  // Nothing after DT_NULL counts; a run path replaces the rpath.
  EXPECT_EQ(names(d.needed), (std::vector<std::string>{"libc.so", "libm.so"}));
  EXPECT_EQ(names(d.run_path), (std::vector<std::string>{"/opt/lib"}));
  tov_elf_needed_entry *list = nullptr;
  ASSERT_TRUE(tov_elf_read_needed_entries(so, &list));
  // This reader returns the same libraries in the opposite order, last entry first, so the two
  // lists are not interchangeable where search order matters.
  EXPECT_EQ(names(list), (std::vector<std::string>{"libm.so", "libc.so"}));
  EXPECT_TRUE(mips_test::messages().empty());
}

// Each file breaks one rule about .dynamic. In "offset" the first entry is good, so the message
// must name entry 1, counted from 0. In "partial" the content is 12 bytes, one whole 8-byte entry
// and half of another. In "past-end" the header claims 0x80000000 bytes that the file does not
// hold.
TEST_F(ElfSharedTest, CraftedTablesAreRefused) {
  if (!elf_yaml_inputs::available()) GTEST_SKIP() << "yaml2obj missing";
  const struct {
    const char *name;
    std::string dynamic;
    tov_error error;
    // An empty string here means that the output is not compared; it does not demand silence.
    std::string message;  // after "<file>: "
  } cases[] = {
      {"offset",
       "  - Name: .dynamic\n    Type: SHT_DYNAMIC\n    Link: .dynstr\n    Entries:\n"
       "      - { Tag: DT_SONAME, Value: 17 }\n      - { Tag: DT_NEEDED, Value: 0x9000 }\n",
       tov_error_bad_value,
       ".dynamic entry 1 (tag 1) names string offset 0x9000 outside its string table"},
      {"link",
       "  - Name: .dynamic\n    Type: SHT_DYNAMIC\n    Link: 7\n    Entries:\n"
       "      - { Tag: DT_NEEDED, Value: 1 }\n",
       tov_error_bad_value, ".dynamic links to section 7, which is not a string table"},
      {"not-strtab",
       "  - Name: .dynamic\n    Type: SHT_DYNAMIC\n    Link: .dynamic\n    Entries:\n"
       "      - { Tag: DT_NEEDED, Value: 1 }\n",
       tov_error_bad_value, ".dynamic links to section 2, which is not a string table"},
      {"partial",
       "  - Name: .dynamic\n    Type: SHT_DYNAMIC\n    Link: .dynstr\n"
       "    Content: '010000000100000000000000'\n",
       tov_error_bad_value, ".dynamic size 0xc is not a whole number of 8-byte entries"},
      {"past-end",
       "  - Name: .dynamic\n    Type: SHT_DYNAMIC\n    Link: .dynstr\n    ShSize: 0x80000000\n"
       "    Entries:\n      - { Tag: DT_NEEDED, Value: 1 }\n",
       tov_error_file_truncated, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    mips_test::messages().clear();
    std::string file = std::string("lib") + c.name + ".so";
    tov *so = files.open(&info, file, shared_yaml(c.dynamic));
    // Refusing the file this early also counts as a pass, and the remaining checks are skipped
    // because there is no descriptor to read.
    if (so == nullptr) continue;  // refused already at recognition
    tov_elf_shared_dynamic_info d;
    EXPECT_FALSE(_tov_elf_read_shared_dynamic(so, &d));
    EXPECT_EQ(tov_get_error(), c.error);
    // After a failure the caller must find no list, even if it ignores the result and walks the
    // field.
    EXPECT_EQ(d.needed, nullptr);
    if (!c.message.empty()) {
      // The whole captured text is compared, with the file's path in front and one newline at the
      // end, so a second message would fail the case too.
      EXPECT_EQ(mips_test::all_messages(), files.dir() + "/" + file + ": " + c.message + "\n");
    }
  }
}

}  // namespace
