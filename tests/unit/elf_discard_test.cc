// Duplicate, merged and discarded sections of the ELF link: the link-once
// and COMDAT duplicate check as the linker offers each input section, the
// symbol comparison behind single-member groups, relocations against
// discarded sections, the relocation cookie, SEC_MERGE registration and
// INPUT_SECTION_FLAGS.  Objects are made at test time with yaml2obj (the
// tests skip when it is missing).
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "tov/elf-discard.h"
#include "tov/elf.h"
#include "tov/elflink.h"
#include "tov/format.h"
#include "tov/linker.h"
#include "tov/merge.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "elf_yaml_inputs.h"

namespace {

// Both the link callbacks and the library's error handler write here, so a test sees their
// messages in one sequence.
std::vector<std::string> g_messages;

// Expands a message the way the linker's printer would, as far as the tests need. Arguments must
// be taken in the order of the directives, since each one decides the type that va_arg reads.
void cb_print(const char *fmt, ...) {
  std::string text = fmt;
  va_list ap;
  va_start(ap, fmt);
  // The einfo directives this module uses, in format order.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A percent sign at the very end has no letter after it and is copied as it stands.
    if (text[i] != '%' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    // The letters X, P, F and E take no argument and stay in the text, so a test can check for a
    // leading "%X". Any other letter is dropped without taking an argument.
    char d = text[++i];
    if (d == 's') out += va_arg(ap, const char *);
    else if (d == 'A') out += va_arg(ap, tov_section *)->name;
    else if (d == 'B') out += va_arg(ap, tov *)->filename;
    else if (d == 'X' || d == 'P' || d == 'F' || d == 'E') out += std::string("%") + d;
  }
  va_end(ap);
  g_messages.push_back(out);
}

tov_link_callbacks make_callbacks() {
  // Callbacks other than print_error stay null, so code under test that called one of them would
  // crash here.
  tov_link_callbacks c{};
  c.print_error = cb_print;
  return c;
}
// The link info stores a pointer to this table, which is why it lives at namespace scope and not
// inside SetUp.
const tov_link_callbacks kCallbacks = make_callbacks();


std::string yaml(const std::string &sections, const std::string &symbols = "") {
  return mips_object_yaml(sections, symbols);
}

// extra_flags is pasted into an open flag list and has to bring its own leading comma, as in ",
// SHF_GROUP". The default size of 8 gives copies in different inputs equal sizes, which a
// replacement for a discarded section needs.
std::string text_section(const std::string &name, const std::string &extra_flags = "",
                         int size = 8) {
  return "  - { Name: " + name + ", Type: SHT_PROGBITS, Flags: [ SHF_ALLOC, SHF_EXECINSTR" +
         extra_flags + " ], Size: " + std::to_string(size) + " }\n";
}

// The signature is the name of a symbol, so the symbol list of the same object must contain it.
// Members are section names, listed after the COMDAT flag entry.
std::string group(const std::string &signature, const std::vector<std::string> &members) {
  std::string g = "  - Name: .group\n    Type: SHT_GROUP\n    Link: .symtab\n    Info: " +
                  signature + "\n    Members:\n      - SectionOrType: GRP_COMDAT\n";
  for (const std::string &m : members) g += "      - SectionOrType: " + m + "\n";
  return g;
}

class ElfDiscardTest : public ::testing::Test {
 protected:
  elf_yaml_inputs files;
  tov_link_info info{};
  tov *out = nullptr;
  tov_error_handler_fn old_handler = nullptr;
  // TearDown also runs after SetUp has skipped. Without this flag it would release a table that
  // was not set up and install a null error handler.
  bool ready = false;

  void SetUp() override {
    if (!elf_yaml_inputs::available()) GTEST_SKIP() << "yaml2obj missing";
    ready = true;
    g_messages.clear();
    old_handler = tov_install_error_handler(cb_print);
    info.callbacks = &kCallbacks;
    info.executable = 1;
    // The table of sections seen so far is global. It must exist before the first input is
    // offered, and TearDown releases it so that keys from one test cannot discard sections in the
    // next.
    ASSERT_TRUE(tov_once_table_init());
  }
  void TearDown() override {
    if (!ready) return;
    if (info.hash != nullptr) {
      // The merge groups are reached through the hash table, so they have to be released before
      // it.
      if (auto *t = tov_elf_hash_table_of(&info)) _tov_merge_release_groups(t->merge_info);
      _tov_elf_link_hash_table_release(info.hash);
    }
    if (out != nullptr) _tov_free_descriptor(out);
    tov_once_table_release();
    tov_install_error_handler(old_handler);
  }
  // An input offered section by section to the duplicate check, as the
  // linker does when it registers an object.
  tov *input(const std::string &name, const std::string &text, bool offer = true) {
    // Sections are offered in file order, and inputs in the order of these calls, so the first
    // input opened is the one whose copies are kept. The result is null if the file cannot be
    // opened, and nothing is offered then.
    tov *f = files.open(&info, name, text);
    if (f != nullptr && offer)
      for (tov_section *s = f->sections; s != nullptr; s = s->next)
        f->target->note_already_linked(f, s, &info);
    return f;
  }
  static tov_section *sec(tov *f, const char *name) { return tov_section_by_name(f, name); }
  // Pointing a section's output at the absolute section is how the duplicate check marks it as
  // dropped.
  static bool discarded(tov_section *s) { return tov_is_abs_section(s->output_section); }
};

TEST_F(ElfDiscardTest, LinkOnceSectionsKeepTheFirstCopyByKey) {
  // For .gnu.linkonce.t.bar the key is "bar", the part after the type letter. Sections meet in the
  // table by key, but only an equal full name makes them duplicates.
  tov *a = input("a.o", yaml(text_section(".gnu.linkonce.t.bar") + text_section(".gnu.linkonce.x")));
  tov *b = input("b.o", yaml(text_section(".gnu.linkonce.t.bar") + text_section(".gnu.linkonce.x")));
  // Here the d section comes before the t section, so the key "bar" is looked up for a different
  // name first. The t section after it must still find the copy in a.o.
  tov *c = input("c.o", yaml(text_section(".gnu.linkonce.d.bar") + text_section(".gnu.linkonce.t.bar")));
  ASSERT_TRUE(a && b && c);
  EXPECT_FALSE(discarded(sec(a, ".gnu.linkonce.t.bar")));
  EXPECT_TRUE(discarded(sec(b, ".gnu.linkonce.t.bar")));
  EXPECT_EQ(sec(b, ".gnu.linkonce.t.bar")->kept_section, sec(a, ".gnu.linkonce.t.bar"));
  // The third copy is kept as the first, not as the discarded second.
  EXPECT_EQ(sec(c, ".gnu.linkonce.t.bar")->kept_section, sec(a, ".gnu.linkonce.t.bar"));
  // Same key "bar", another name: no duplicate.
  EXPECT_FALSE(discarded(sec(c, ".gnu.linkonce.d.bar")));
  // No '.' after the prefix: the whole name is the key.
  EXPECT_FALSE(discarded(sec(a, ".gnu.linkonce.x")));
  EXPECT_TRUE(discarded(sec(b, ".gnu.linkonce.x")));
}

TEST_F(ElfDiscardTest, SecondComdatGroupGoesWithAllItsMembers) {
  // The group section is placed before its members, so it is the first of them to be offered. Its
  // fate then decides theirs.
  std::string g = group("foo", {".text.foo", ".data.foo"}) +
                  text_section(".text.foo", ", SHF_GROUP") +
                  "  - { Name: .data.foo, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC, SHF_WRITE, "
                  "SHF_GROUP ], Size: 4 }\n";
  std::string syms =
      "  - { Name: foo, Section: .text.foo, Binding: STB_WEAK, Type: STT_FUNC }\n"
      "  - { Name: foo_data, Section: .data.foo, Binding: STB_WEAK, Type: STT_OBJECT }\n";
  tov *a = input("a.o", yaml(g, syms));
  tov *b = input("b.o", yaml(g, syms));
  ASSERT_TRUE(a && b);
  tov_section *ga = sec(a, ".group"), *gb = sec(b, ".group");
  EXPECT_FALSE(discarded(ga));
  EXPECT_FALSE(discarded(sec(a, ".text.foo")));
  EXPECT_TRUE(discarded(gb));
  // At this stage both members point to the kept group as a whole, not to their counterparts in
  // it. The matching member is searched for only when it is asked for.
  for (const char *m : {".text.foo", ".data.foo"}) {
    EXPECT_TRUE(discarded(sec(b, m))) << m;
    EXPECT_EQ(sec(b, m)->kept_section, ga) << m;
  }
  // The kept copy of a member is the member of the kept group whose
  // symbols match.
  EXPECT_EQ(_tov_elf_check_kept_section(sec(b, ".data.foo"), &info), sec(a, ".data.foo"));
  // The lookup has stored its answer: kept_section now names the single member instead of the
  // group.
  EXPECT_EQ(sec(b, ".data.foo")->kept_section, sec(a, ".data.foo"));
}

TEST_F(ElfDiscardTest, SingleMemberGroupStandsForALinkOnceSectionWithTheSameSymbols) {
  std::string once_syms =
      "  - { Name: X, Section: .gnu.linkonce.t.X, Binding: STB_WEAK, Type: STT_FUNC }\n";
  // The link-once section is offered first, so it is the copy that the later groups are compared
  // with.
  tov *a = input("a.o", yaml(text_section(".gnu.linkonce.t.X"), once_syms));
  std::string g = group("X", {".text.X"}) + text_section(".text.X", ", SHF_GROUP");
  tov *same = input("same.o",
                    yaml(g, "  - { Name: X, Section: .text.X, Binding: STB_WEAK, Type: STT_FUNC }\n"));
  ASSERT_TRUE(a && same);
  EXPECT_TRUE(discarded(sec(same, ".group")));
  EXPECT_TRUE(discarded(sec(same, ".text.X")));
  // With a single member there is nothing to search, so the member points straight to the
  // link-once section.
  EXPECT_EQ(sec(same, ".text.X")->kept_section, sec(a, ".gnu.linkonce.t.X"));

  // Another binding, type or visibility: a different definition, kept.
  int round = 0;
  // The first three variants change one property of X each. In the last one the member defines Y,
  // and X is only an undefined symbol that serves as the group's signature.
  for (const char *sym : {"  - { Name: X, Section: .text.X, Binding: STB_GLOBAL, Type: STT_FUNC }\n",
                          "  - { Name: X, Section: .text.X, Binding: STB_WEAK, Type: STT_OBJECT }\n",
                          "  - { Name: X, Section: .text.X, Binding: STB_WEAK, Type: STT_FUNC, "
                          "Other: [ STV_HIDDEN ] }\n",
                          "  - { Name: Y, Section: .text.X, Binding: STB_WEAK, Type: STT_FUNC }\n"
                          "  - { Name: X, Binding: STB_GLOBAL }\n"}) {
    // Each round starts from an empty table. Otherwise the group kept in one round would be
    // registered under "X", and the next would be dropped as a duplicate of that group and not
    // judged by its symbols.
    tov_once_table_release();
    ASSERT_TRUE(tov_once_table_init());
    // The first input is already open, so its sections are offered again by hand rather than
    // through input().
    for (tov_section *s = a->sections; s; s = s->next) a->target->note_already_linked(a, s, &info);
    tov *other = input("other" + std::to_string(++round) + ".o", yaml(g, sym));
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(discarded(sec(other, ".text.X"))) << sym;
    EXPECT_FALSE(discarded(sec(other, ".group"))) << sym;
  }
}

TEST_F(ElfDiscardTest, LinkOnceTextFromAnotherInputTakesItsReadOnlyData) {
  // The t and r sections share the key "X" and come from one input, so neither makes the other
  // redundant.
  tov *a = input("a.o", yaml(text_section(".gnu.linkonce.t.X") + text_section(".gnu.linkonce.r.X")));
  // This input has no text section for X. Its read-only data is dropped because the text that was
  // kept, and the data belonging to it, come from a.o.
  tov *b = input("b.o", yaml("  - { Name: .gnu.linkonce.r.X, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC ], Size: 4 }\n"));
  ASSERT_TRUE(a && b);
  // From the input of the text section itself: kept.
  EXPECT_FALSE(discarded(sec(a, ".gnu.linkonce.r.X")));
  // From another: its r section is the first of its name but goes too.
  EXPECT_TRUE(discarded(sec(b, ".gnu.linkonce.r.X")));
}

TEST_F(ElfDiscardTest, RelocationsAgainstDiscardedSectionsAreReportedOrRedirected) {
  // The object holds the link-once section and several kinds of sections that may refer to it. The
  // action depends on the referring section, not on the discarded one.
  std::string once = text_section(".gnu.linkonce.t.bar") +
                     "  - { Name: .debug_info, Type: SHT_PROGBITS, Size: 4 }\n"
                     "  - { Name: .eh_frame, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC ], Size: 4 }\n"
                     "  - { Name: .gcc_except_table, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC ], Size: 4 }\n";
  tov *a = input("a.o", yaml(once));
  tov *b = input("b.o", yaml(once + text_section(".text")));
  ASSERT_TRUE(a && b);
  // A bare descriptor with just a target is enough here, as no output file is written.
  out = tov_new_descriptor();
  out->target = &tov_elf32_tradlittlemips_vec;
  tov_section *dropped = sec(b, ".gnu.linkonce.t.bar"), *kept = sec(a, ".gnu.linkonce.t.bar");
  ASSERT_TRUE(discarded(dropped));

  // The action is a set of bits: 1 goes with a message and 2 with redirection to the kept copy. So
  // 3 for .text does both, 2 for .debug_info redirects silently, and 0 does neither.
  const struct {
    const char *section;
    uint32_t action;
    bool message, redirected;
  } cases[] = {
      {".text", 3, true, true},
      {".debug_info", 2, false, true},
      {".eh_frame", 0, false, false},
      {".gcc_except_table", 0, false, false},
  };
  for (const auto &c : cases) {
    g_messages.clear();
    tov_section *from = sec(b, c.section);
    uint32_t action = tov_elf_discarded_reloc_action_for(out, b, from);
    EXPECT_EQ(action, c.action) << c.section;
    // The call may replace the target through its pointer, so each case starts again from the
    // dropped section.
    tov_section *target = dropped;
    // The answer is true for a discarded target even with action 0. It tells the caller that the
    // target is gone, not that something was reported.
    EXPECT_TRUE(tov_elf_check_reloc_to_discarded(&info, b, from, action, "bar", &target));
    EXPECT_EQ(target, c.redirected ? kept : dropped) << c.section;
    if (c.message) {
      ASSERT_EQ(g_messages.size(), 1u);
      // The leading "%X" is a directive that cb_print leaves in place. Both file names are b.o,
      // since the reference and the dropped section are in the same input.
      EXPECT_EQ(g_messages[0], "%X`bar' referenced in section `.text' of " + files.dir() +
                                   "/b.o: defined in discarded section `.gnu.linkonce.t.bar' of " +
                                   files.dir() + "/b.o\n");
    } else {
      EXPECT_TRUE(g_messages.empty()) << c.section;
    }
  }
  // A kept section is nothing to report; unchecked relocations neither.
  tov_section *target = kept;
  EXPECT_FALSE(tov_elf_check_reloc_to_discarded(&info, b, sec(b, ".text"), 3, "bar", &target));
  target = dropped;
  // The target is discarded here too, but this special action turns the check off and so the
  // answer is false.
  EXPECT_FALSE(tov_elf_check_reloc_to_discarded(&info, b, sec(b, ".text"),
                                                TOV_ELF_DISCARDED_UNCHECKED, "bar", &target));
  // A kept copy of another size is no replacement.
  dropped->kept_section = kept;
  // The kept copy has 8 bytes, so 16 makes the two sizes differ.
  dropped->size = 16;
  EXPECT_EQ(_tov_elf_check_kept_section(dropped, &info), nullptr);
  // A failed lookup also clears the pointer, so the unsuitable copy is not offered again.
  EXPECT_EQ(dropped->kept_section, nullptr);
}

TEST_F(ElfDiscardTest, CookieTellsWhichRelocationsReachDiscardedSections) {
  tov *a = input("a.o", yaml(text_section(".gnu.linkonce.t.bar")));
  // In the symbol table l_bar gets index 1, l_text 2 and the global g 3, after the null symbol at
  // 0. The relocations below refer to these numbers.
  tov *b = input("b.o",
                 yaml(text_section(".gnu.linkonce.t.bar") + text_section(".text"),
                      "  - { Name: l_bar, Section: .gnu.linkonce.t.bar }\n"
                      "  - { Name: l_text, Section: .text }\n"
                      "  - { Name: g, Binding: STB_GLOBAL }\n"));
  ASSERT_TRUE(a && b);
  tov_elf_reloc_cookie cookie;
  ASSERT_TRUE(_tov_elf_init_reloc_cookie(&cookie, &info, b));
  EXPECT_EQ(cookie.local_count, 3u);  // null, l_bar, l_text
  EXPECT_EQ(cookie.first_global, 3u);
  // The relocations are 4 bytes apart and in ascending order of offset. They refer to symbols 0,
  // 1, 2, 3 and 9.
  tov_elf_internal_reloc relocs[] = {
      {0, elf32_r_info(0, 2), 0}, {4, elf32_r_info(1, 2), 0}, {8, elf32_r_info(2, 2), 0},
      {12, elf32_r_info(3, 2), 0}, {16, elf32_r_info(9, 2), 0},
  };
  // The relocations are attached by hand: current is the place where the search stands, and end
  // lies one past the fifth entry.
  cookie.relocs = cookie.current = relocs;
  cookie.end = relocs + 5;
  // Global "g" has no entry here: not discarded.  Index 9 lies beyond the table.
  const struct {
    tov_vma offset;
    // Offset 0 refers to the null symbol, which counts as discarded, and offset 4 to l_bar in the
    // dropped section. Offsets 2 and 20 have no relocation at all. The offsets are asked in
    // ascending order because the cookie keeps its place between calls.
    bool answer;
  } cases[] = {{0, true}, {2, false}, {4, true}, {8, false}, {12, false}, {16, false}, {20, false}};
  for (const auto &c : cases)
    EXPECT_EQ(_tov_elf_reloc_target_discarded(c.offset, &cookie), c.answer) << c.offset;
  // Asking for offset 20 has moved the cookie past the last relocation at 16.
  EXPECT_EQ(cookie.current, cookie.end);
  _tov_elf_free_reloc_cookie(&cookie);
}

TEST_F(ElfDiscardTest, SortedSymbolBufferGroupsBySectionIndexUnsigned) {
  tov_elf_internal_symbol syms[6]{};
  // Index 0 means an undefined symbol and is left out of the buffer. The remaining five symbols
  // fall into four sections, with section 2 occurring twice.
  const uint32_t shndx[6] = {0, SHN_ABS, 2, 1, 2, SHN_COMMON};
  for (int i = 0; i < 6; ++i) {
    syms[i].st_shndx = shndx[i];
    // The name field serves as a label for the original position: 10 for the first symbol, 15 for
    // the last.
    syms[i].st_name = 10 + i;
  }
  tov_elf_section_symbols *buf = _tov_elf_create_section_symbols(6, syms);
  ASSERT_NE(buf, nullptr);
  // Entry 0 is a header whose count is the number of section entries after it.
  ASSERT_EQ(buf[0].count, 4u);
  // The reserved indices SHN_ABS and SHN_COMMON are large unsigned values and come last. A signed
  // comparison would make them negative and put them in front.
  const uint32_t want_index[] = {1, 2, SHN_ABS, SHN_COMMON}, want_count[] = {1, 2, 1, 1};
  for (int h = 0; h < 4; ++h) {
    EXPECT_EQ(buf[h + 1].shndx, want_index[h]);
    EXPECT_EQ(buf[h + 1].count, want_count[h]);
  }
  // Within section 2 the symbols keep their table order: positions 2 and 4 give the labels 12 and
  // 14.
  EXPECT_EQ(buf[2].symbols[0].st_name, 12u);
  EXPECT_EQ(buf[2].symbols[1].st_name, 14u);
  std::free(buf);
}

TEST_F(ElfDiscardTest, EqualStringsOfTwoInputsAreStoredOnce) {
  // The content is five letters and a NUL with an entry size of 1, so each input contributes one
  // string of 6 bytes.
  std::string str = "  - { Name: .rodata.str1.1, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC, "
                    "SHF_MERGE, SHF_STRINGS ], EntSize: 1, Content: \"68656c6c6f00\" }\n";
  tov *a = input("a.o", yaml(str));
  tov *b = input("b.o", yaml(str));
  ASSERT_TRUE(a && b);
  out = tov_new_descriptor();
  out->filename = "out";
  out->target = &tov_elf32_tradlittlemips_vec;
  tov_section *o = tov_section_for_name(out, ".rodata");
  info.output = out;
  // Without an ELF table nothing is merged.
  EXPECT_FALSE(_tov_elf_merge_mergeable_sections(out, &info));
  // The table is created only now because the call above needs info.hash to be null. TearDown
  // releases it together with the merge data.
  info.hash = _tov_elf_create_link_hash_table(out);
  ASSERT_NE(info.hash, nullptr);
  tov_section *sa = sec(a, ".rodata.str1.1"), *sb = sec(b, ".rodata.str1.1");
  // Both inputs are assigned to the same output section before merging, so their strings can share
  // one copy.
  sa->output_section = sb->output_section = o;
  ASSERT_TRUE(_tov_elf_merge_mergeable_sections(out, &info));
  EXPECT_EQ(tov_section_content_kind(sa), uint32_t(sec_kind_merge));
  EXPECT_EQ(tov_section_content_kind(sb), uint32_t(sec_kind_merge));
  // One copy of "hello", in the first section; the second gives nothing.
  EXPECT_EQ(sa->size, 6u);
  EXPECT_EQ(sa->flags & SEC_EXCLUDE, 0u);
  EXPECT_NE(sb->flags & SEC_EXCLUDE, 0u);
  // The section pointer goes in as the original section and comes back as the one that holds the
  // string. Offset 1 in b's section, the "e", becomes offset 1 in a's.
  tov_section *where = sb;
  tov_vma at = _tov_merged_section_offset(out, &where, tov_elf_section_data_of(sb)->sec_info, 1);
  EXPECT_EQ(where, sa);
  EXPECT_EQ(at, 1u);
}

TEST_F(ElfDiscardTest, InputSectionFlagsSelectByElfFlags) {
  tov *a = input("a.o", yaml(text_section(".text") +
                             "  - { Name: .rodata, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC ], Size: 4 }\n"
                             "  - { Name: .data, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC, SHF_WRITE ], Size: 4 }\n"));
  ASSERT_NE(a, nullptr);
  // The first field set to 1 negates the name, and the last field links to the next one. The list
  // is therefore built from its end: alloc points to not_write.
  tov_flag_name not_write{1, "SHF_WRITE", 0, nullptr};
  tov_flag_name alloc{0, "SHF_ALLOC", 0, &not_write};
  tov_section_flag_info flags{0, 0, &alloc, 0};
  EXPECT_TRUE(tov_elf_resolve_input_section_flags(&info, &flags, sec(a, ".rodata")));
  // The first call turns the names into masks and records that in initialised, so the later calls
  // can go straight to the comparison.
  EXPECT_EQ(flags.initialised, 1);
  // SHF_ALLOC is 0x2 and must be present; SHF_WRITE is 0x1 and must be absent.
  EXPECT_EQ(flags.only_with_flags, 0x2u);
  EXPECT_EQ(flags.not_with_flags, 0x1u);
  // The flags of .text are 0x2 + 0x4 = 0x6. The executable bit is in neither mask and does not
  // matter.
  EXPECT_TRUE(tov_elf_resolve_input_section_flags(&info, &flags, sec(a, ".text")));
  // The flags of .data are 0x2 + 0x1 = 0x3. The required bit is there, but so is the forbidden
  // one.
  EXPECT_FALSE(tov_elf_resolve_input_section_flags(&info, &flags, sec(a, ".data")));

  tov_flag_name unknown{0, "SHF_BOGUS", 0, nullptr};
  tov_section_flag_info bad{0, 0, &unknown, 0};
  for (int i = 0; i < 2; ++i) {  // never resolved, so it fails and reports each time
    g_messages.clear();
    EXPECT_FALSE(tov_elf_resolve_input_section_flags(&info, &bad, sec(a, ".text")));
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], "Unrecognized INPUT_SECTION_FLAG SHF_BOGUS\n");
    // Staying at 0 is what makes the second pass look the name up and report it again.
    EXPECT_EQ(bad.initialised, 0);
  }
}

TEST_F(ElfDiscardTest, ScriptCopyOfASymbolTakesItsElfType) {
  tov_elf_link_hash_entry from{}, to{};
  from.elf_type = STT_FUNC;
  from.target_bits = 0x7;
  to.elf_type = STT_NOTYPE;
  // The target's hook is given only the generic parts of the two entries, source first. It has to
  // get from there to the ELF entries around them to reach the fields checked below.
  tov_elf32_tradlittlemips_vec.copy_symbol_type(nullptr, &from.generic, &to.generic);
  EXPECT_EQ(to.elf_type, uint8_t(STT_FUNC));
  // The target's own bits travel with the type, not just the type itself.
  EXPECT_EQ(to.target_bits, 0x7);
}

}  // namespace
