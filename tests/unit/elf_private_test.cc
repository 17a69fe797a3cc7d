// The copy slots of the ELF vectors (file data, section data, absolute
// symbols that name the input's own tables) and the group repair of
// relocatable links: a dropped member shrinks its group by 4 bytes, the
// same on a second call, and a member kept while its group is dropped
// loses SHF_GROUP; the dumps of .dynamic and of the version sections.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tov/elf-private.h"
#include "tov/elf-write.h"
#include "tov/elf.h"
#include "tov/section.h"
#include "elf_yaml_inputs.h"
#include "mips_test_util.h"

namespace {

// Runs the ELF private-data slots on small MIPS objects that yaml2obj builds from text in the
// tests, so each test skips itself when that tool is missing. The fixture gives each test a fresh
// output descriptor. The group and program header tests play the linker or copier themselves: they
// point each input section's output_section at an output section, or at tov_abs_section for a
// dropped one, and then call the slot. The dump and symbol tests print into a memory stream and
// compare the text.
const char kGroupYaml[] =
    "  - { Name: .group, Type: SHT_GROUP, Link: .symtab, Info: foo, "
    "Members: [ { SectionOrType: GRP_COMDAT }, { SectionOrType: .text.foo }, "
    "{ SectionOrType: .data.foo } ] }\n"
    "  - { Name: .text.foo, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC, SHF_EXECINSTR, SHF_GROUP ], "
    "Size: 4 }\n"
    "  - { Name: .data.foo, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC, SHF_WRITE, SHF_GROUP ], "
    "Size: 4 }\n";

// SetUp and TearDown also run around a skipped test, so out is made and freed even when yaml2obj
// is missing. The three section pointers stay null until grouped() fills them.
class ElfPrivateTest : public ::testing::Test {
 protected:
  elf_yaml_inputs files;
  tov_link_info info{};
  tov *out = nullptr;
  tov_section *group = nullptr, *text = nullptr, *data = nullptr;
  void SetUp() override { out = new_mips_elf_output("out"); }
  void TearDown() override { _tov_free_descriptor(out); }
  // The object with one COMDAT group of .text.foo and .data.foo.
  tov *grouped() {
    // The symbol foo has to be in the symbol table because the group section's Info names it as
    // its signature.
    tov *in = files.open(&info, "g.o", mips_object_yaml(kGroupYaml, "  - { Name: foo }\n"));
    if (in == nullptr) return nullptr;
    group = tov_section_by_name(in, ".group");
    text = tov_section_by_name(in, ".text.foo");
    data = tov_section_by_name(in, ".data.foo");
    // An ASSERT cannot be used in a function that returns a value, so a missing section is
    // recorded here as a failure and the null result lets the caller's ASSERT_NE stop the test.
    EXPECT_TRUE(group != nullptr && text != nullptr && data != nullptr);
    return group != nullptr && text != nullptr && data != nullptr ? in : nullptr;
  }
};

TEST_F(ElfPrivateTest, FileDataTakesGpAndHeaderFlags) {
  if (!elf_yaml_inputs::available()) GTEST_SKIP() << "yaml2obj missing";
  tov *in = files.open(&info, "a.o", mips_object_yaml(""));
  ASSERT_NE(in, nullptr);
  // Set by hand to a non-zero value, so that the comparison below cannot pass on a field that was
  // merely left at zero.
  tov_elf_data(in)->gp = 0x8000;
  ASSERT_TRUE(_tov_elf_copy_private_file_data(in, out));
  EXPECT_EQ(tov_elf_data(out)->gp, 0x8000u);
  EXPECT_EQ(tov_elf_data(out)->header.e_flags, tov_elf_data(in)->header.e_flags);
  EXPECT_TRUE(tov_elf_data(out)->flags_init);
  // A descriptor that is not ELF: nothing happens.
  tov plain{};
  // The slot must still report success here, since a false result would count as a failed copy.
  EXPECT_TRUE(_tov_elf_copy_private_file_data(&plain, out));
}

TEST_F(ElfPrivateTest, GroupRepairCountsDroppedMembersOnce) {
  if (!elf_yaml_inputs::available()) GTEST_SKIP() << "yaml2obj missing";
  tov *in = grouped();
  ASSERT_NE(in, nullptr);
  // The repair needs the members linked to their group; if the reader had not linked them, the
  // size checks below would test nothing.
  ASSERT_NE(tov_elf_section_data_of(group)->next_in_group, nullptr);
  const uint64_t size = group->size;
  // Three words of 4 bytes: the GRP_COMDAT flag word and one entry for each of the two members.
  ASSERT_EQ(size, 12u);
  tov_section *otext = tov_append_section_with_flags(out, ".text", SEC_ALLOC);
  group->output_section = tov_append_section_with_flags(out, ".group", 0);
  text->output_section = otext;
  // The same address is passed to the repair as its second argument, which is how it recognises a
  // dropped section. With .data.foo gone the group goes from 12 to 8 bytes.
  data->output_section = &tov_abs_section;  // dropped
  ASSERT_TRUE(_tov_elf_fixup_group_sections(in, &tov_abs_section));
  EXPECT_EQ(group->size, size - 4);
  // A repair that took 4 from the current size each time would leave 4 here; the result has to
  // stay at 8.
  ASSERT_TRUE(_tov_elf_fixup_group_sections(in, &tov_abs_section));
  EXPECT_EQ(group->size, size - 4);
}

TEST_F(ElfPrivateTest, AMemberKeptWithoutItsGroupLosesTheGroupFlag) {
  if (!elf_yaml_inputs::available()) GTEST_SKIP() << "yaml2obj missing";
  tov *in = grouped();
  ASSERT_NE(in, nullptr);
  tov_section *otext = tov_append_section_with_flags(out, ".text", SEC_ALLOC);
  tov_elf_section_data *od = _tov_elf_output_section_data(out, otext);
  // The flag is put on the output header by hand, as nothing in this test derives it from the
  // input. SHF_ALLOC is set beside it, but the check below looks at SHF_GROUP alone.
  od->this_hdr.sh_flags = SHF_ALLOC | SHF_GROUP;
  group->output_section = &tov_abs_section;
  text->output_section = otext;
  data->output_section = &tov_abs_section;
  ASSERT_TRUE(_tov_elf_fixup_group_sections(in, &tov_abs_section));
  EXPECT_EQ(od->this_hdr.sh_flags & SHF_GROUP, 0u);
  EXPECT_EQ(group->size, 12u);  // the group itself is gone: nothing to shrink
}

}  // namespace

namespace {

// Ends with the open Sections: key, so a test appends its section entries directly, indented by
// two spaces.
const char kSharedObject[] =
    "--- !ELF\nFileHeader: { Class: ELFCLASS32, Data: ELFDATA2LSB, Type: ET_DYN, "
    "Machine: EM_MIPS }\nSections:\n";

// What the dump prints; "(failed)" when it fails.
std::string dumped(tov *file) {
  char *text = nullptr;
  size_t len = 0;
  // The stream allocates the buffer and updates text and len when it is flushed or closed. Both
  // may therefore be read after fclose and not before, and the buffer is released with free once
  // it has been copied.
  FILE *stream = open_memstream(&text, &len);
  const bool ok = _tov_elf_dump_private_data(file, stream);
  std::fclose(stream);
  std::string s = ok ? std::string(text, len) : "(failed)";
  std::free(text);
  return s;
}

// An executable of .text and .data with the program headers `phdrs`.
std::string executable(const std::string &data_address, const std::string &phdrs) {
  // .text covers 0x400100 to 0x400120, so a data address of 0x400120 puts .data directly behind
  // it. .comment has no SHF_ALLOC and so belongs in no segment; the expected maps below leave it
  // out. The text ends with the open ProgramHeaders: key, which phdrs completes.
  return "--- !ELF\nFileHeader: { Class: ELFCLASS32, Data: ELFDATA2LSB, Type: ET_EXEC, "
         "Machine: EM_MIPS }\nSections:\n"
         "  - { Name: .text, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC, SHF_EXECINSTR ], "
         "Address: 0x400100, AddressAlign: 16, Size: 0x20 }\n"
         "  - { Name: .data, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC, SHF_WRITE ], "
         "Address: " + data_address + ", AddressAlign: 4, Size: 8 }\n"
         "  - { Name: .comment, Type: SHT_PROGBITS, Size: 4 }\nProgramHeaders:\n" + phdrs;
}

// PF_R is 4, PF_W 2 and PF_X 1, so the expected flags in the table below are 5 for this segment, 6
// for the data segment and 7 for the one holding both.
const char kTextLoad[] =
    "  - { Type: PT_LOAD, Flags: [ PF_R, PF_X ], VAddr: 0x400100, Align: 0x10000, "
    "FirstSec: .text, LastSec: .text }\n";
const char kDataLoad[] =
    "  - { Type: PT_LOAD, Flags: [ PF_R, PF_W ], VAddr: 0x410000, Align: 0x10000, "
    "FirstSec: .data, LastSec: .data }\n";
// Meant for a .data at 0x400120, close enough to .text to share one segment. When the copy moves
// .data to 0x420000, both halves of the split keep the flags 7 and each starts at the address of
// its own section.
const char kBothLoad[] =
    "  - { Type: PT_LOAD, Flags: [ PF_R, PF_W, PF_X ], VAddr: 0x400100, Align: 0x10000, "
    "FirstSec: .text, LastSec: .data }\n";

TEST_F(ElfPrivateTest, ProgramHeadersOfACopy) {
  if (!elf_yaml_inputs::available()) GTEST_SKIP() << "yaml2obj missing";
  // The parts of a segment map entry that are compared, with sections held by name because the map
  // points at sections of the copy, which differ from case to case.
  struct Node {
    uint32_t type, flags;
    tov_vma paddr;
    std::vector<std::string> sections;
  };
  // Each row gives an input file, the changes made to the copy's sections before the slot runs,
  // and the segment map expected afterwards. An empty node list marks the row that must fail.
  const struct {
    const char *what;
    std::string yaml;
    tov_vma data_moved_to;  // 0: kept
    bool added_section, other_vector;
    std::vector<Node> nodes;  // none: refused
  } cases[] = {
      {"unchanged: copied", executable("0x410000", std::string(kTextLoad) + kDataLoad), 0,
       false, false, {{PT_LOAD, 5, 0x400100, {".text"}}, {PT_LOAD, 6, 0x410000, {".data"}}}},
      {"another vector: rebuilt as it was",
       executable("0x410000", std::string(kTextLoad) + kDataLoad), 0, false, true,
       {{PT_LOAD, 5, 0x400100, {".text"}}, {PT_LOAD, 6, 0x410000, {".data"}}}},
      {"data moved: its segment follows it",
       executable("0x410000", std::string(kTextLoad) + kDataLoad), 0x420000, false, false,
       {{PT_LOAD, 5, 0x400100, {".text"}}, {PT_LOAD, 6, 0x420000, {".data"}}}},
      {"data moved pages away from text: the segment splits",
       executable("0x400120", kBothLoad), 0x420000, false, false,
       {{PT_LOAD, 7, 0x400100, {".text"}}, {PT_LOAD, 7, 0x420000, {".data"}}}},
      // Equal starts: the later header takes the earlier one's extent.
      {"overlapping loads merge", executable("0x400120", std::string(kBothLoad) + kTextLoad), 0,
       true, false, {{PT_LOAD, 5, 0x400100, {".text", ".data"}}}},
      // .data grew past anything its segment can hold: refused, no loop.
      {"a section no segment can hold", executable("0x410000", std::string(kTextLoad) + kDataLoad),
       0x420000, false, false, {}},
  };
  // Numbers the input files from exe0. The refused case is the sixth row and so becomes exe5, a
  // name its expected message spells out; a row added or moved ahead of it changes that name.
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    tov *in = files.open(&info, "exe" + std::to_string(n++), c.yaml);
    ASSERT_NE(in, nullptr);
    tov *copy = new_mips_elf_output("copy");
    ASSERT_NE(copy, nullptr);
    // Has to be done before the slot is called, because the call goes through copy->target and
    // this picks whose slot runs.
    if (c.other_vector) copy->target = &tov_elf32_tradbigmips_vec;
    // Does the copier's work: each input section gets an output section with the same place, size
    // and alignment, and output_section ties the two together so that the slot can map the old
    // segments to the new sections.
    for (tov_section *s = in->sections; s != nullptr; s = s->next) {
      tov_section *o = tov_append_section_with_flags(copy, s->name, s->flags);
      ASSERT_NE(o, nullptr);
      o->vma = s->vma;
      o->lma = s->lma;
      o->size = s->size;
      o->alignment_power = s->alignment_power;
      // Both addresses move together, so the physical address expected of the rebuilt segment is
      // the new one too, 0x420000.
      if (c.data_moved_to != 0 && std::string(s->name) == ".data")
        o->vma = o->lma = c.data_moved_to;
      // The input's .data is 8 bytes long. In the refused case it is both moved and enlarged to
      // 0x20000.
      if (c.nodes.empty() && std::string(s->name) == ".data") o->size = 0x20000;
      s->output_section = o;
    }
    if (c.added_section) {
      // No input section points at .extra, so it makes the copy's section list differ from the
      // input's. The expected map does not list it.
      ASSERT_NE(tov_append_section_with_flags(copy, ".extra", SEC_ALLOC), nullptr);
    }
    if (c.nodes.empty()) {
      // The captured messages are shared between tests, so they are emptied first; otherwise older
      // text would break the exact comparison below.
      mips_test::messages().clear();
      tov_error_handler_fn old = tov_install_error_handler(mips_test::capture_error);
      EXPECT_FALSE(copy->target->copy_private_header_data(in, copy));
      // The earlier handler goes back before the checks, so that later cases and tests do not
      // report into the capture.
      tov_install_error_handler(old);
      EXPECT_EQ(tov_get_error(), tov_error_bad_value);
      EXPECT_EQ(mips_test::all_messages(),
                files.dir() + "/exe5: cannot rebuild the program headers: a section fits no segment\n");
      // The continue skips the release at the end of the loop, so the copy is freed here as well.
      _tov_free_descriptor(copy);
      continue;
    }
    ASSERT_TRUE(copy->target->copy_private_header_data(in, copy));
    std::vector<Node> got;
    // The order of the list matters, as got is compared with the expected nodes position by
    // position.
    for (const tov_elf_segment_map *m = tov_elf_data(copy)->segment_map; m != nullptr;
         m = m->next) {
      EXPECT_TRUE(m->p_flags_valid);
      Node node{m->p_type, m->p_flags, m->p_paddr, {}};
      for (uint32_t i = 0; i < m->count; ++i) node.sections.push_back(m->sections[i]->name);
      got.push_back(node);
    }
    // Must stop the test on a mismatch, since the loop below uses the same index for both vectors.
    ASSERT_EQ(got.size(), c.nodes.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].type, c.nodes[i].type);
      EXPECT_EQ(got[i].flags, c.nodes[i].flags);
      EXPECT_EQ(got[i].paddr, c.nodes[i].paddr);
      EXPECT_EQ(got[i].sections, c.nodes[i].sections);
    }
    // The marks of the check are cleared again.
    for (tov_section *o = copy->sections; o != nullptr; o = o->next)
      EXPECT_EQ(o->state & SEC_STATE_SEGMENT_MARK, 0u) << o->name;
    _tov_free_descriptor(copy);
  }
}

TEST_F(ElfPrivateTest, DumpOfTheDynamicSection) {
  if (!elf_yaml_inputs::available()) GTEST_SKIP() << "yaml2obj missing";
  // DT_NEEDED holds an offset into .dynstr and prints as the string found there, while DT_STRSZ
  // prints as a hex number, here the 9 bytes of the content. A tag without a known name prints as
  // its own number. The second DT_NEEDED comes after DT_NULL and must not appear, because DT_NULL
  // ends the list.
  tov *so = files.open(&info, "libd.so",
      std::string(kSharedObject) +
      "  - { Name: .dynstr, Type: SHT_STRTAB, Flags: [ SHF_ALLOC ], "
      "Content: '006c6962632e736f00' }\n"
      "  - Name: .dynamic\n    Type: SHT_DYNAMIC\n    Flags: [ SHF_ALLOC ]\n    Link: .dynstr\n"
      "    Entries:\n      - { Tag: DT_NEEDED, Value: 1 }\n      - { Tag: DT_STRSZ, Value: 9 }\n"
      "      - { Tag: 0x70000099, Value: 1 }\n      - { Tag: DT_NULL, Value: 0 }\n"
      "      - { Tag: DT_NEEDED, Value: 1 }\n");
  ASSERT_NE(so, nullptr);
  EXPECT_EQ(dumped(so),
            "\nDynamic Section:\n"
            "  NEEDED               libc.so\n"
            "  STRSZ                0x00000009\n"
            "  0x70000099           0x00000001\n");
}

TEST_F(ElfPrivateTest, DumpOfTheVersionSections) {
  if (!elf_yaml_inputs::available()) GTEST_SKIP() << "yaml2obj missing";
  // Info counts the records of each section: three definitions, and two needed files rather than
  // their three entries. The first of a definition's Names is its own and the rest are its
  // parents, so V2 prints on the main line and V1 on an indented line below it. For a reference,
  // Other is the version index, printed after the hash and the flags.
  tov *so = files.open(&info, "libv.so",
      std::string(kSharedObject) +
      "  - { Name: .dynstr, Type: SHT_STRTAB, Flags: [ SHF_ALLOC ] }\n"
      "  - Name: .gnu.version_d\n    Type: SHT_GNU_verdef\n    Flags: [ SHF_ALLOC ]\n"
      "    Link: .dynstr\n    Info: 3\n    Entries:\n"
      "      - { Version: 1, Flags: 1, VersionNdx: 1, Hash: 0x0a3b4c5d, Names: [ libv.so ] }\n"
      "      - { Version: 1, Flags: 0, VersionNdx: 2, Hash: 0x00000561, Names: [ V1 ] }\n"
      "      - { Version: 1, Flags: 2, VersionNdx: 3, Hash: 0x00000562, Names: [ V2, V1 ] }\n"
      "  - Name: .gnu.version_r\n    Type: SHT_GNU_verneed\n    Flags: [ SHF_ALLOC ]\n"
      "    Link: .dynstr\n    Info: 2\n    Dependencies:\n"
      "      - Version: 1\n        File: libc.so\n        Entries:\n"
      "          - { Name: C1, Hash: 0x00000541, Flags: 0, Other: 4 }\n"
      "          - { Name: C2, Hash: 0x00000542, Flags: 2, Other: 5 }\n"
      "      - Version: 1\n        File: libm.so\n        Entries:\n"
      "          - { Name: M1, Hash: 0x000005a1, Flags: 0, Other: 6 }\n");
  ASSERT_NE(so, nullptr);
  EXPECT_EQ(dumped(so),
            "\nVersion definitions:\n"
            "1 0x01 0x0a3b4c5d libv.so\n"
            "2 0x00 0x00000561 V1\n"
            "3 0x02 0x00000562 V2\n"
            "\tV1 \n"
            "\nVersion References:\n"
            "  required from libc.so:\n"
            "    0x00000541 0x00 04 C1\n"
            "    0x00000542 0x02 05 C2\n"
            "  required from libm.so:\n"
            "    0x000005a1 0x00 06 M1\n");
}

// A record linked to itself has no null link at its end, so the listing must be bounded by the
// number of records. If that bound were lost, this test would hang rather than report a mismatch.
TEST_F(ElfPrivateTest, DumpOfARepeatedVersionIndexEnds) {
  if (!elf_yaml_inputs::available()) GTEST_SKIP() << "yaml2obj missing";
  // The third definition repeats index 2; the reader links that record
  // to itself.
  tov *so = files.open(&info, "librep.so",
      std::string(kSharedObject) +
      "  - { Name: .dynstr, Type: SHT_STRTAB, Flags: [ SHF_ALLOC ] }\n"
      "  - Name: .gnu.version_d\n    Type: SHT_GNU_verdef\n    Flags: [ SHF_ALLOC ]\n"
      "    Link: .dynstr\n    Info: 3\n    Entries:\n"
      "      - { Version: 1, Flags: 1, VersionNdx: 1, Hash: 1, Names: [ librep.so ] }\n"
      "      - { Version: 1, Flags: 0, VersionNdx: 2, Hash: 2, Names: [ A ] }\n"
      "      - { Version: 1, Flags: 0, VersionNdx: 2, Hash: 3, Names: [ B ] }\n");
  ASSERT_NE(so, nullptr);
  // The second record took index 2's place; the listing stops after the
  // table's two records.
  EXPECT_EQ(dumped(so),
            "\nVersion definitions:\n"
            "1 0x01 0x00000001 librep.so\n"
            "2 0x00 0x00000003 B\n");
}

}  // namespace

namespace {

// Returns what is printed for sym in the form that how selects: 0 gives the bare name, 1 a short
// line starting with "elf" and the value, 2 the full line with section, size, visibility and name.
// As in dumped(), the stream is closed before the buffer is read.
std::string shown(tov *file, tov_symbol *sym, int how) {
  char *text = nullptr;
  size_t len = 0;
  FILE *stream = open_memstream(&text, &len);
  _tov_elf_show_symbol(file, stream, sym, how);
  std::fclose(stream);
  std::string s(text, len);
  std::free(text);
  return s;
}

TEST_F(ElfPrivateTest, ShowingOneSymbol) {
  if (!elf_yaml_inputs::available()) GTEST_SKIP() << "yaml2obj missing";
  tov *in = files.open(&info, "s.o",
                       mips_object_yaml("  - { Name: .text, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC, "
                                        "SHF_EXECINSTR ], Size: 16 }\n",
                                        "  - { Name: f, Type: STT_FUNC, Section: .text, Value: 4, "
                                        "Size: 8, Binding: STB_GLOBAL, Other: [ STV_HIDDEN ] }\n"));
  ASSERT_NE(in, nullptr);
  // The bound is in bytes, so it is divided by the pointer size to get slots, with one to spare.
  // The vector starts out all null, which lets the search below skip slots that were not filled.
  std::vector<tov_symbol *> syms(static_cast<size_t>(in->target->symtab_size_bound(in)) /
                                     sizeof(tov_symbol *) + 1);
  ASSERT_GT(in->target->read_symbol_table(in, syms.data()), 0);
  tov_symbol *f = nullptr;
  for (tov_symbol *s : syms)
    if (s != nullptr && std::string(s->name) == "f") f = s;
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(shown(in, f, 0), "f");
  // Thirteen characters are "elf ", eight hex digits and a space. The digits are the symbol's
  // value, 4; what follows them is not checked.
  EXPECT_EQ(shown(in, f, 1).substr(0, 13), "elf 00000004 ");
  std::string full = shown(in, f, 2);
  // Searched for rather than compared whole, so the columns before the section name are left open.
  // The number after the tab is the symbol's size, 8, and .hidden comes from STV_HIDDEN.
  EXPECT_NE(full.find(" .text\t00000008 .hidden f"), std::string::npos) << full;
}

}  // namespace
