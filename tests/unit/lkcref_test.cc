// Unit tests of the cross-reference table: recording, the --cref table text
// and the as-needed save/restore, with a real link hash table and fake
// input descriptors.
#include "lk/lkcref.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lk/config.h"
#include "lk/lkgram.h"
#include "lk/lklang.h"
#include "lk/messages.h"
#include "support/objpool.h"
#include "tov/linker.h"
#include "tov/reloc.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"
#include "tov/tov.h"

namespace {

// A descriptor with one input section, wired to an output section of the same name. The members
// hold pointers to one another, so an instance has to stay where it was built: a copy would still
// point into the original. The target starts zeroed, so a test that makes the check read
// relocations has to fill in its four hooks first.
struct FakeFile {
  tov_target target{};
  tov file{};
  tov_section text{};
  tov_section output_text{};
  explicit FakeFile(const char *name) {
    file.filename = name;
    file.arena = objpool_create();
    file.target = &target;
    file.format = tov_format_object;  // relocations are read only from objects
    text.name = ".text";
    text.owner = &file;
    output_text.name = ".text";
    // Moving the input to another output section takes only a change of output_text.name, which
    // the NOCROSSREFS tests do between two runs.
    text.output_section = &output_text;
  }
  ~FakeFile() { objpool_destroy(file.arena); }
};

// Prints the table to a temporary file and reads it back. The rewind is needed because the shared
// file position stands at the end after the writing.
std::string capture() {
  FILE *f = std::tmpfile();
  lk_output_cref(f);
  std::string text;
  std::rewind(f);
  // The character is kept in an int so that EOF stays distinct from a 0xff byte.
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  std::fclose(f);
  return text;
}

// "Symbol" and 44 spaces make 50 columns, so the file column starts where kPad ends. Rows follow
// the same sum, for example "foo" and 47 spaces.
const std::string kHeader =
    "\nCross Reference Table\n\nSymbol" + std::string(44, ' ') + "File\n";
const std::string kPad(50, ' ');

// The table, the link hash table and the options are globals of the linker, so each test starts by
// resetting them and ends by dropping both tables.
class CrefTest : public ::testing::Test {
 protected:
  tov output{};
  void SetUp() override {
    lk_set_config_defaults();
    demangle = 0;
    lk_cref_release();
    output.filename = "out.elf";
    lk_link_info.hash = _tov_generic_link_table_create(&output);
    ASSERT_NE(lk_link_info.hash, nullptr);
  }
  void TearDown() override {
    // The cross-reference table goes first, while the link hash table it was used with still
    // exists.
    lk_cref_release();
    _tov_generic_link_table_release(lk_link_info.hash);
    lk_link_info.hash = nullptr;
  }
  // Gives the name a definition in the link hash table only. Who mentions the symbol is recorded
  // separately through lk_cref_add_ref, and the tests need both for a symbol to be listed.
  void define(const char *name, tov_section *section) {
    tov_link_hash_entry *h = tov_link_hash_lookup(lk_link_info.hash, name, true, true, false);
    h->type = tov_link_hash_defined;
    h->def_section = section;
    h->def_value = 0;
  }
};

TEST_F(CrefTest, NoSymbols) { EXPECT_EQ(capture(), kHeader + "No symbols\n"); }

// For foo the events are a.o (defining), b.o, c.o and b.o again. The definer is printed first, the
// others newest first, giving a.o, c.o, b.o; the repeated b.o neither adds a line nor moves up.
// The symbols are sorted, so bar precedes foo though recorded later.
TEST_F(CrefTest, DefinerFirstThenLaterReferencesFirst) {
  FakeFile a("a.o"), b("b.o"), c("c.o");
  define("foo", &a.text);
  define("bar", &b.text);
  lk_cref_add_ref("foo", &a.file, &a.text, 0);
  lk_cref_add_ref("foo", &b.file, &tov_und_section, 0);
  lk_cref_add_ref("foo", &c.file, &tov_und_section, 0);
  lk_cref_add_ref("bar", &b.file, &b.text, 0);
  lk_cref_add_ref("foo", &b.file, &tov_und_section, 0);  // once per file
  EXPECT_EQ(capture(), kHeader +
                           "bar" + std::string(47, ' ') + "b.o\n" +
                           "foo" + std::string(47, ' ') + "a.o\n" +
                           kPad + "c.o\n" + kPad + "b.o\n");
}

// Events of one file need not come together, nor files in the order of
// their ids: an older file seen again, after a newer one, keeps its one
// line and gains the new kind.
TEST_F(CrefTest, AFileSeenAgainAfterOthersKeepsOneReference) {
  FakeFile a("a.o"), b("b.o"), c("c.o");
  // The ids 7, 3 and 9 are deliberately out of step with the recording order b, a, c, so a lookup
  // that relied on rising ids would fail here.
  a.file.id = 7;
  b.file.id = 3;
  c.file.id = 9;
  define("foo", &a.text);
  lk_cref_add_ref("foo", &b.file, &tov_und_section, 0);
  lk_cref_add_ref("foo", &a.file, &tov_und_section, 0);
  lk_cref_add_ref("foo", &c.file, &tov_und_section, 0);
  lk_cref_add_ref("foo", &b.file, &tov_und_section, 0);
  // Until this event a.o had only referred to foo. Its existing reference gains the definition,
  // which moves it to the front of the printed list.
  lk_cref_add_ref("foo", &a.file, &a.text, 0);  // now also the definer
  lk_cref_add_ref("foo", &c.file, &tov_und_section, 0);
  EXPECT_EQ(capture(), kHeader + "foo" + std::string(47, ' ') + "a.o\n" + kPad + "c.o\n" +
                           kPad + "b.o\n");
}

// A name of 60 characters overruns the 50-column field, so a single space separates it from the
// first file, and the next file returns to the normal column. The symbol "gone" is left out
// entirely because its defining section has no output section.
TEST_F(CrefTest, LongNameWrapsAndSectionWithoutOutputSkipped) {
  FakeFile a("a.o"), b("b.o");
  std::string longname(60, 'x');
  define(longname.c_str(), &a.text);
  define("gone", &b.text);
  b.text.output_section = nullptr;
  lk_cref_add_ref(longname.c_str(), &a.file, &a.text, 0);
  lk_cref_add_ref(longname.c_str(), &b.file, &tov_und_section, 0);
  lk_cref_add_ref("gone", &b.file, &b.text, 0);
  EXPECT_EQ(capture(), kHeader + longname + " a.o\n" + kPad + "b.o\n");
}

// The raw names would sort the other way, since '_' (0x5f) comes before 'a' (0x61). The expected
// order therefore shows that sorting uses the demangled text, "aaa" before "zzz()".
TEST_F(CrefTest, DemangledNamesSortedWhenDemanglingIsOn) {
  FakeFile a("a.o");
  define("_Z3zzzv", &a.text);
  define("aaa", &a.text);
  lk_cref_add_ref("_Z3zzzv", &a.file, &a.text, 0);
  lk_cref_add_ref("aaa", &a.file, &a.text, 0);
  // Switched on only after recording: names are recorded raw and demangled when the table is
  // printed.
  demangle = 1;
  std::string text = capture();
  EXPECT_EQ(text, kHeader + "aaa" + std::string(47, ' ') + "a.o\n" + "zzz()" +
                      std::string(45, ' ') + "a.o\n");
}

// Action 0 saves the state and action 1 restores it. In between the library touches both cases
// that need undoing: foo, which already had a reference, and bar, which had none and must vanish
// from the table again.
TEST_F(CrefTest, AsNeededRestoreUndoesTheLibrary) {
  FakeFile a("a.o"), lib("libx.so");
  define("foo", &a.text);
  define("bar", &a.text);
  lk_cref_add_ref("foo", &a.file, &a.text, 0);
  std::string before = capture();
  ASSERT_TRUE(lk_cref_asneeded(&lib.file, 0));
  lk_cref_add_ref("foo", &lib.file, &tov_und_section, 0);
  lk_cref_add_ref("bar", &lib.file, &tov_und_section, 0);
  ASSERT_TRUE(lk_cref_asneeded(&lib.file, 1));
  EXPECT_EQ(capture(), before);
  // A value that is neither save nor restore is refused.
  EXPECT_FALSE(lk_cref_asneeded(&lib.file, 7));
}

}  // namespace

namespace {

// b.o's section `text` holds one relocation against the undefined "foo".
tov_symbol foo_undef{nullptr, "foo", 0, 0, &tov_und_section, nullptr};
// A relocation names its symbol through a pointer to a symbol pointer, hence this extra variable.
tov_symbol *foo_slot = &foo_undef;
tov_reloc_entry foo_reloc{&foo_slot, 0x24, 0, nullptr};
// Room for the one relocation and the null pointer that ends the vector.
int64_t one_reloc_size(tov *, tov_section *) { return 2 * sizeof(tov_reloc_entry *); }
// The returned count leaves out the terminating null.
int32_t one_reloc(tov *, tov_section *, tov_reloc_entry **relocs, tov_symbol **) {
  relocs[0] = &foo_reloc;
  relocs[1] = nullptr;
  return 1;
}
// Even an empty symbol table needs space for its terminator.
int64_t no_symbols_size(tov *) { return sizeof(tov_symbol *); }
int32_t no_symbols(tov *, tov_symbol **symbols) {
  symbols[0] = nullptr;
  return 0;
}

TEST_F(CrefTest, NocrossrefsReportsAReferenceBetweenListedSections) {
  FakeFile a("a.o"), b("b.o");
  tov_section data{};
  tov_section out_data{};
  data.name = ".data";
  data.owner = &a.file;
  out_data.name = ".data";
  data.output_section = &out_data;
  define("foo", &data);
  for (tov_target *t : {&a.target, &b.target}) {
    t->symtab_size_bound = no_symbols_size;
    t->read_symbol_table = no_symbols;
    t->reloc_vector_size = one_reloc_size;
    t->read_section_relocs = one_reloc;
  }
  // The check reaches the relocations through the file's section list, which has to be linked by
  // hand because no object was really opened.
  b.file.sections = b.file.section_last = &b.text;
  b.file.section_count = 1;
  lk_cref_add_ref("foo", &a.file, &data, 0);
  lk_cref_add_ref("foo", &b.file, &tov_und_section, 0);
  // The list is linked through its first field, so data_name is the head and text_name follows it.
  // Both are output section names.
  lang_nocrossref text_name{nullptr, ".text"}, data_name{&text_name, ".data"};
  lang_nocrossrefs_node node{nullptr, &data_name};
  lang_nocrossrefs_list = &node;
  testing::internal::CaptureStderr();
  lk_check_nocrossrefs();
  std::string text = testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("prohibited cross reference from .text to `foo' in .data\n"),
            std::string::npos)
      << text;
  // Placed in .bss instead: not in the list, nothing to report.
  b.output_text.name = ".bss";
  testing::internal::CaptureStderr();
  lk_check_nocrossrefs();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The list lives on this test's stack, so the global must not keep pointing at it.
  lang_nocrossrefs_list = nullptr;
}


// One file whose .text refers to a local symbol (and to the section symbol)
// of its own .data: the local check of NOCROSSREFS.
tov_section *local_data_section;
// The section stays null until the test supplies its own .data.
tov_symbol local_helper{nullptr, "helper", 4, TOVSYM_LOCAL, nullptr, nullptr};
tov_symbol local_section_sym{nullptr, ".data", 0, TOVSYM_LOCAL | TOVSYM_SECTION_SYM, nullptr, nullptr};
tov_symbol *local_symbols[] = {&local_helper, &local_section_sym, nullptr};
tov_symbol *helper_slot = &local_helper;
tov_symbol *section_slot = &local_section_sym;
tov_reloc_entry helper_reloc{&helper_slot, 0x10, 0, nullptr};
tov_reloc_entry section_reloc{&section_slot, 0x14, 8, nullptr};
// The array already includes its null, so its size covers both symbols and the terminator.
int64_t local_symbols_size(tov *) { return sizeof local_symbols; }
int32_t read_local_symbols(tov *, tov_symbol **symbols) {
  for (int i = 0; i < 3; ++i) symbols[i] = local_symbols[i];
  return 2;
}
int64_t local_relocs_size(tov *, tov_section *) { return 3 * sizeof(tov_reloc_entry *); }
// Only the code section refers to anything.
int32_t read_local_relocs(tov *, tov_section *section, tov_reloc_entry **relocs, tov_symbol **) {
  // The .data section answers with an empty vector, so both reports can come only from .text.
  if (section == local_data_section) {
    relocs[0] = nullptr;
    return 0;
  }
  relocs[0] = &helper_reloc;
  relocs[1] = &section_reloc;
  relocs[2] = nullptr;
  return 2;
}

// Neither helper nor the section symbol is ever recorded with lk_cref_add_ref. They are found
// through the symbols of the files on lang_loaded_chain, which is why the test puts its own input
// there.
TEST_F(CrefTest, NocrossrefsLocalCheckFindsReferencesWithinOneFile) {
  FakeFile a("a.o");
  tov_section data{}, out_data{};
  data.name = out_data.name = ".data";
  data.owner = &a.file;
  data.output_section = &out_data;
  local_data_section = &data;
  local_helper.section = local_section_sym.section = &data;
  a.text.next = &data;
  a.file.sections = &a.text;
  a.file.section_last = &data;
  a.file.section_count = 2;
  a.target.symtab_size_bound = local_symbols_size;
  a.target.read_symbol_table = read_local_symbols;
  a.target.reloc_vector_size = local_relocs_size;
  a.target.read_section_relocs = read_local_relocs;
  stmt_input_file input{};
  input.the_tov = &a.file;
  stmt_input_file *saved_loaded = lang_loaded_chain;
  lang_loaded_chain = &input;
  // The check runs once anything was recorded.
  tov_link_hash_lookup(lk_link_info.hash, "unrelated", true, true, false)->type =
      tov_link_hash_undefined;
  lk_cref_add_ref("unrelated", &a.file, &tov_und_section, 0);
  lang_nocrossref text_name{nullptr, ".text"}, data_name{&text_name, ".data"};
  lang_nocrossrefs_node node{nullptr, &data_name};
  lang_nocrossrefs_list = &node;
  testing::internal::CaptureStderr();
  lk_check_nocrossrefs();
  std::string text = testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("prohibited cross reference from .text to `helper' in .data\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("prohibited cross reference from .text to `.data' in .data\n"),
            std::string::npos)
      << text;
  // A prohibited reference also clears this flag. It is set again before the second run, so that a
  // silent check can be seen to leave it alone.
  EXPECT_EQ(lk_config.make_executable, 0u);
  // The code placed in an output section outside the list: nothing.
  lk_config.make_executable = 1;
  a.output_text.name = ".bss";
  testing::internal::CaptureStderr();
  lk_check_nocrossrefs();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(lk_config.make_executable, 1u);
  lang_nocrossrefs_list = nullptr;
  lang_loaded_chain = saved_loaded;
  a.file.symbols = nullptr;  // the arena goes with the file
}

}  // namespace

namespace {

// Many sections of one file: every relocation of the file is read once for
// the whole check, not once per symbol the check looks at.
int reloc_reads;
tov_section *many_target_section;
// The section is null, so the definition has to be found by name. The test changes the name to
// redirect the same relocation.
tov_symbol many_sym{nullptr, "s7", 0, TOVSYM_GLOBAL, nullptr, nullptr};
tov_symbol *many_slot = &many_sym;
tov_reloc_entry many_reloc{&many_slot, 0x30, 0, nullptr};
int64_t many_relocs_size(tov *, tov_section *) {
  // Counting here works because the size is asked for before a vector is read.
  ++reloc_reads;
  return 2 * sizeof(tov_reloc_entry *);
}
int32_t read_many_relocs(tov *, tov_section *section, tov_reloc_entry **relocs, tov_symbol **) {
  if (section != many_target_section) {
    relocs[0] = nullptr;
    return 0;
  }
  relocs[0] = &many_reloc;
  relocs[1] = nullptr;
  return 1;
}

TEST_F(CrefTest, NocrossrefsReadsEachSectionsRelocationsOnce) {
  constexpr int kSections = 200;
  FakeFile a("a.o");
  a.target.symtab_size_bound = no_symbols_size;
  a.target.read_symbol_table = no_symbols;
  a.target.reloc_vector_size = many_relocs_size;
  a.target.read_section_relocs = read_many_relocs;
  // Sections 0..99 go to .text, 100..199 to .data; symbol sN is defined in
  // section N and recorded as a.o's.
  std::vector<tov_section> sections(kSections);
  tov_section out_data{};
  out_data.name = ".data";
  std::vector<std::string> names;
  // All names are stored before the first c_str() is taken, since a growing vector may move short
  // strings and invalidate earlier pointers.
  for (int i = 0; i < kSections; ++i) names.push_back("s" + std::to_string(i));
  for (int i = 0; i < kSections; ++i) {
    tov_section &s = sections[i];
    // The input names differ from the listed ones; only the output section's name decides, and it
    // is also what the message shows.
    s.name = i < kSections / 2 ? ".text.f" : ".data.d";
    s.owner = &a.file;
    s.output_section = i < kSections / 2 ? &a.output_text : &out_data;
    // The vector has its full size from the start, so the address of the next element is already
    // final.
    s.next = i + 1 < kSections ? &sections[i + 1] : nullptr;
    define(names[i].c_str(), &s);
    lk_cref_add_ref(names[i].c_str(), &a.file, &s, 0);
  }
  a.file.sections = &sections[0];
  a.file.section_last = &sections[kSections - 1];
  a.file.section_count = kSections;
  // .text.f #3 refers to s7... which lies in .text too: nothing.  Then the
  // same relocation names s150, defined in .data: one report.
  many_target_section = &sections[3];
  lang_nocrossref text_name{nullptr, ".text"}, data_name{&text_name, ".data"};
  lang_nocrossrefs_node node{nullptr, &data_name};
  lang_nocrossrefs_list = &node;
  reloc_reads = 0;
  testing::internal::CaptureStderr();
  lk_check_nocrossrefs();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // One read per section gives at most 200. Rereading for each symbol could reach 200 * 200 =
  // 40000.
  EXPECT_LE(reloc_reads, kSections);
  many_sym.name = "s150";
  reloc_reads = 0;
  testing::internal::CaptureStderr();
  lk_check_nocrossrefs();
  std::string text = testing::internal::GetCapturedStderr();
  EXPECT_LE(reloc_reads, kSections);
  lk_config.make_executable = 1;
  lang_nocrossrefs_list = nullptr;
  many_sym.name = "s7";
  EXPECT_NE(text.find("prohibited cross reference from .text to `s150' in .data\n"),
            std::string::npos)
      << text;
  // The search resumes just past the first match, so a second report would be found. With no match
  // at all, npos + 1 wraps to 0 and this passes, which leaves that case to the expectation above.
  EXPECT_EQ(text.find("prohibited", text.find("prohibited") + 1), std::string::npos) << text;
}

}  // namespace
