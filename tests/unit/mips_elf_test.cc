// MIPS objects through the MIPS vectors: recognition with architecture and
// machine (clang and llvm-mc objects, the family's machine field, n32
// refused, big-endian objects taken by the twin), the gp value of
// `.reginfo` and `.MIPS.options` with the bounds of option records, the
// MIPS section and symbol hooks, the st_other ISA marks and the ISA bit.
// Objects LLVM cannot assemble (MIPS16 relocations, options sections,
// SHN_MIPS_* symbols) come from yaml2obj.  The tests skip without the tools.
// Also the relocated contents of a section for debugging readers: the
// output's _gp for a gp-relative relocation of an input of another format.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tov/arch.h"
#include "tov/elf.h"
#include "tov/elf32-mips.h"
#include "tov/elfxx-mips-link.h"
#include "tov/elfxx-mips-relax.h"
#include "tov/elfxx-mips.h"
#include "tov/genlink.h"
#include "tov/linker.h"
#include "tov/format.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"
#include "mips_test_util.h"

namespace {

using mips_test::capture_error;
using mips_test::have_tools;
using mips_test::run;

// Fixture of the tests here: each gets its own temporary directory and a captured error handler.
// Descriptors that open() returns belong to the fixture, so tests must not close them; a test may
// open many, and they stay open until TearDown.
struct MipsElf : testing::Test {
  std::string dir;
  std::vector<tov *> open_files;
  tov_error_handler_fn old_handler = nullptr;

  void SetUp() override {
    // A skip here still leads to TearDown, with `dir` empty, no open files and `old_handler` null;
    // that is why TearDown tests the last two before it uses them.
    if (!have_tools()) GTEST_SKIP() << "LLVM tools not found";
    // mkdtemp replaces the X's in place, so the template must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/mips_elf_test.XXXXXX";
    dir = mkdtemp(tmpl);
    // The message list outlives a single test; without clearing it, a search for a warning could
    // match one left by an earlier test.
    mips_test::messages().clear();
    old_handler = tov_install_error_handler(capture_error);
  }
  void TearDown() override {
    // The descriptors go first, while their files still exist and messages are still captured;
    // then the handler is put back and the directory removed.
    for (tov *f : open_files) tov_close_no_write(f);
    if (old_handler) tov_install_error_handler(old_handler);
    if (!dir.empty()) run("rm -rf '" + dir + "'");
  }
  std::string write(const std::string &name, const std::string &text) {
    std::string p = dir + "/" + name;
    // The temporary stream is closed at the end of this statement, so the text is on disk before a
    // tool is started on the returned path.
    std::ofstream(p) << text;
    return p;
  }
  std::string yaml(const std::string &name, const std::string &text) {
    // The object's path depends on `name` alone: a second call with the same name in one test
    // overwrites the first object, so loops pass a fresh name for each row.
    std::string obj = dir + "/" + name + ".o";
    int st = 1;
    // Standard error is folded into the output so that a failed check prints the tool's own
    // diagnostic. `st` starts at 1, so a status that is never stored counts as a failure.
    std::string out = run("yaml2obj '" + write(name + ".yaml", text) + "' -o '" + obj + "' 2>&1", &st);
    // This is an EXPECT because the fatal ASSERT form can only be used in functions returning
    // void; the path is returned even after a failure, and opening it then fails in the caller.
    EXPECT_EQ(st, 0) << out;
    return obj;
  }
  std::string cc(const std::string &name, const std::string &src, const char *target) {
    std::string obj = dir + "/" + name + ".o";
    int st = 1;
    // The target triple picks the byte order: `mipsel-none-elf` gives a little-endian object,
    // `mips-none-elf` a big-endian one.
    std::string out = run(std::string("clang --target=") + target + " -c '" +
                              write(name + ".c", src) + "' -o '" + obj + "' 2>&1",
                          &st);
    EXPECT_EQ(st, 0) << out;
    return obj;
  }
  // Overwrites e_flags of a little-endian ELF32 file.
  void patch_flags(const std::string &path, uint32_t flags) {
    FILE *f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    // Least significant byte first: 0x50001005 is stored as 05 10 00 50. A big-endian file needs
    // the opposite order, as the n32 case further down shows.
    uint8_t b[4] = {uint8_t(flags), uint8_t(flags >> 8), uint8_t(flags >> 16),
                    uint8_t(flags >> 24)};
    // e_flags is at byte 36 of an ELF32 header: 16 bytes of e_ident, two halfwords (e_type,
    // e_machine), then the words e_version, e_entry, e_phoff and e_shoff, 16 + 4 + 16.
    std::fseek(f, 36, SEEK_SET);
    std::fwrite(b, 1, 4, f);
    std::fclose(f);
  }
  // With `target`, recognition tries that vector first, as it does for a
  // vector the linker has chosen (the twin that -EB selects).
  tov *open(const std::string &path, const tov_target *target = nullptr) {
    tov *f = tov_open_read(path.c_str(), nullptr);
    if (f == nullptr) return nullptr;
    // This must happen before recognition, which starts from the vector set in the descriptor. It
    // is a first choice and not a demand: another vector may still take the file, so callers check
    // the name of the resulting target.
    if (target != nullptr) {
      f->target = target;
      f->target_from_default = 0;
    }
    if (!tov_recognize_format(f, tov_format_object)) {
      // A refused file is closed here and not recorded, so TearDown does not close it a second
      // time. Callers see null both for a file that cannot be opened and for one that is not
      // recognised.
      tov_close_no_write(f);
      return nullptr;
    }
    open_files.push_back(f);
    return f;
  }
  std::vector<tov_symbol *> symbols(tov *f) {
    int64_t bound = f->target->symtab_size_bound(f);
    // The bound is in bytes, so it is divided by the pointer size, with one slot added: a bound of
    // 40 with 8-byte pointers gives 6 slots. A zero or negative bound still gives a vector with
    // usable storage.
    std::vector<tov_symbol *> v(static_cast<size_t>(bound > 0 ? bound : 8) / sizeof(void *) + 1);
    int32_t n = f->target->read_symbol_table(f, v.data());
    // Cuts the vector to the symbols actually read; a negative count, meaning an error, becomes an
    // empty vector. Callers that need a null entry after the last symbol must append it
    // themselves.
    v.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return v;
  }
  tov_symbol *find(const std::vector<tov_symbol *> &syms, const char *name) {
    // The first match wins and nameless symbols are passed over. With no match the result is null,
    // so a misspelt name shows up as a null pointer in the caller.
    for (tov_symbol *s : syms)
      if (s->name && std::strcmp(s->name, name) == 0) return s;
    return nullptr;
  }
};

// The text ends in a newline at the level of FileHeader's keys. A test can append a line indented
// by two spaces to add another header key, or an unindented `Sections:` to go on with the
// document.
const char kHeader[] = R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2LSB
  Type: ET_REL
  Machine: EM_MIPS
)";

// ---------------------------------------------------------------------
// Recognition.

TEST_F(MipsElf, ClangAndLlvmMcObjectsWithTheirMachines) {
  std::string c = cc("a", "int x = 1; int f(void) { return x; }\n", "mipsel-none-elf");
  tov *f = open(c);
  ASSERT_NE(f, nullptr) << tov_errmsg(tov_get_error());
  EXPECT_STREQ(f->target->name, "elf32-tradlittlemips");
  // The top digit of e_flags, 7, is the architecture that yields machine 33 below. Checking the
  // whole word first tells a change in clang's output from a change in the mapping.
  EXPECT_EQ(tov_elf_data(f)->header.e_flags, 0x70001005u);
  EXPECT_EQ(tov_arch_of(f), tov_arch_mips);
  EXPECT_EQ(tov_mach_of(f), 33u);  // mips:isa32r2

  std::string s = dir + "/m.o";
  int st = 1;
  run("llvm-mc -triple=mipsel -filetype=obj '" + write("m.s", "nop\n") + "' -o '" + s + "'", &st);
  ASSERT_EQ(st, 0);
  // Changes the top digit from whatever llvm-mc wrote to 5, which maps to machine 32, without
  // needing an assembler option for each architecture.
  patch_flags(s, 0x50001005);
  f = open(s);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->target->name, "elf32-tradlittlemips");
  EXPECT_EQ(tov_mach_of(f), 32u);  // mips:isa32

  struct row {
    uint32_t flags, mach;
  };
  // Bits 16 to 23 hold the machine field, which goes before the architecture digit at the top:
  // 0x10990000 has 0x99 there and gives 9000. With an empty field the top digit decides, so
  // 0x50001007 gives 32, and 0x90001000, whose digit 9 names no known architecture, falls back to
  // 3000.
  for (const row &r : {row{0x70ff1005, tov_mach_mips_vemo}, row{0x10990000, 9000},
                       row{0x50001007, 32}, row{0x00811000, 3900}, row{0x90001000, 3000}}) {
    // The same file is patched again on each round; open() makes a new descriptor every time, so
    // the machine is worked out afresh from the new flags.
    patch_flags(s, r.flags);
    f = open(s);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->target->name, "elf32-tradlittlemips");
    EXPECT_EQ(tov_mach_of(f), r.mach) << std::hex << r.flags;
  }
}

TEST_F(MipsElf, N32ObjectsAreRefusedByTheMipsVectors) {
  std::string s = dir + "/n.o";
  int st = 1;
  run("llvm-mc -triple=mipsel -filetype=obj '" + write("n.s", "nop\n") + "' -o '" + s + "'", &st);
  ASSERT_EQ(st, 0);
  // 0x50001025 is the accepted value 0x50001005 of the test above plus bit 0x20, the n32 mark, so
  // only that bit can account for the different result.
  patch_flags(s, 0x50001025);
  tov *f = open(s);
  // Left to the other vectors: the generic ELF vector takes it.
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->target->name, "elf32-little");
  // Asking the MIPS hook directly ties the refusal to the hook itself and not merely to the order
  // in which the vectors are tried.
  EXPECT_FALSE(mips_elf32_recognise_object(f));
}

TEST_F(MipsElf, BigEndianObjectsGoToTheTwin) {
  std::string obj = cc("b", "int y = 2;\n", "mips-none-elf");
  // The registry lists only the little-endian MIPS vector, which refuses
  // big-endian files; its twin reads them.
  tov *f = open(obj, &tov_elf32_tradbigmips_vec);
  ASSERT_NE(f, nullptr) << tov_errmsg(tov_get_error());
  EXPECT_STREQ(f->target->name, "elf32-tradbigmips");
  EXPECT_EQ(tov_arch_of(f), tov_arch_mips);
  EXPECT_EQ(tov_mach_of(f), 33u);
  // The twins must name each other, since a switch of byte order goes through this pointer in
  // either direction.
  EXPECT_EQ(tov_elf32_tradlittlemips_vec.other_byte_order_target, &tov_elf32_tradbigmips_vec);
  EXPECT_EQ(tov_elf32_tradbigmips_vec.other_byte_order_target, &tov_elf32_tradlittlemips_vec);
  EXPECT_EQ(tov_target_list[0], &tov_elf32_tradlittlemips_vec);
  // Even when the little-endian vector is tried first, it must not take a big-endian file. Another
  // vector does, so the descriptor is not null and the test compares names.
  f = open(obj, &tov_elf32_tradlittlemips_vec);
  ASSERT_NE(f, nullptr);
  EXPECT_STRNE(f->target->name, "elf32-tradlittlemips");
  // Ordinary recognition: the generic big-endian vector hands the file to
  // the MIPS twin, which reads it with the MIPS backend.
  f = open(obj);
  ASSERT_NE(f, nullptr) << tov_errmsg(tov_get_error());
  EXPECT_STREQ(f->target->name, "elf32-tradbigmips");
  EXPECT_EQ(tov_mach_of(f), 33u);
}

TEST_F(MipsElf, BigEndianOtherObjectsStayGeneric) {
  // Files the twin refuses stay with the generic vector: another machine
  // (SPARC, 2) and a big-endian n32 MIPS object.
  std::string obj = cc("g", "int y = 2;\n", "mips-none-elf");
  // Two copies of one good big-endian MIPS object, each altered in a single header field, so that
  // nothing but that field can keep the twin from taking them.
  std::string other = dir + "/g2.o", n32 = dir + "/g3.o";
  std::string data;
  {
    FILE *in = std::fopen(obj.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) data.append(buf, n);
    std::fclose(in);
  }
  std::string d2 = data;
  // e_machine is the halfword at offset 18, high byte first in this file: 00 08 (MIPS) becomes 00
  // 02 (SPARC).
  d2[18] = 0;
  d2[19] = 2;
  FILE *out = std::fopen(other.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(d2.data(), 1, d2.size(), out);
  std::fclose(out);
  out = std::fopen(n32.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(data.data(), 1, data.size(), out);
  std::fclose(out);
  tov *f = open(other);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->target->name, "elf32-big");
  // The generic vector has no backend for the machine and so reports no architecture, which also
  // shows that the MIPS twin left nothing behind in the descriptor.
  EXPECT_EQ(tov_arch_of(f), tov_arch_unknown);
  // n32 (EF_MIPS_ABI2) in the big-endian header's e_flags.
  FILE *p = std::fopen(n32.c_str(), "r+b");
  ASSERT_NE(p, nullptr);
  std::fseek(p, 36, SEEK_SET);
  unsigned char fl[4];
  ASSERT_EQ(std::fread(fl, 1, 4, p), 4u);
  // In a big-endian word the low byte comes last, so the 0x20 bit belongs in fl[3]; the other
  // flags are kept as clang wrote them.
  fl[3] |= 0x20;
  // The read moved the position to 40, so it has to go back to 36. A stream open for update also
  // needs a positioning call between a read and a following write.
  std::fseek(p, 36, SEEK_SET);
  std::fwrite(fl, 1, 4, p);
  std::fclose(p);
  f = open(n32);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->target->name, "elf32-big");
}

TEST_F(MipsElf, MachineFromFlags) {
  struct row {
    uint32_t flags, mach;
  };
  // Pairs to compare: 0x70ff0000 and 0x70000000 share the architecture digit 7, but the machine
  // field 0xff turns 33 into 3122. The rows from 0x40000000 on have an empty field and are decided
  // by the top digit alone; 0xf0000000 matches nothing and ends at the default, 3000.
  const row rows[] = {{0x70ff0000, 3122}, {0x70000000, 33}, {0x10990000, 9000},
                      {0x50001007, 32},   {0x008a0000, 12310201}, {0x00a20000, 3003},
                      {0x00840000, 3000}, {0x40000000, 5},  {0x80000000, 65},
                      {0x60000000, 64},   {0x30000000, 8000}, {0xf0000000, 3000}};
  for (const row &r : rows)
    EXPECT_EQ(_tov_mips_elf_machine_from_flags(r.flags), r.mach) << std::hex << r.flags;
}

// ---------------------------------------------------------------------
// .reginfo and options.

TEST_F(MipsElf, ReginfoGivesTheObjectsGp) {
  // The 24 bytes are a register mask, four coprocessor masks and the gp value. The last word, 00
  // 80 10 00 in little-endian order, is 0x00108000.
  tov *f = open(yaml("r", std::string(kHeader) + R"(Sections:
  - Name: .reginfo
    Type: SHT_MIPS_REGINFO
    Content: "010000000000000000000000000000000000000000801000"
)"));
  ASSERT_NE(f, nullptr) << tov_errmsg(tov_get_error());
  EXPECT_EQ(tov_elf_data(f)->gp, 0x108000u);
  tov_section *s = tov_section_by_name(f, ".reginfo");
  ASSERT_NE(s, nullptr);
  // The duplicates setting is a field of several bits, so it is masked out whole and compared;
  // testing single bits could not tell same-size handling from the field's other values.
  EXPECT_EQ(s->flags & (SEC_LINK_ONCE | SEC_LINK_DUPLICATES),
            SEC_LINK_ONCE | SEC_LINK_DUPLICATES_SAME_SIZE);

  // 20 bytes is no register information: the header is not handled.
  EXPECT_EQ(open(yaml("r20", std::string(kHeader) + R"(Sections:
  - Name: .reginfo
    Type: SHT_MIPS_REGINFO
    Content: "0100000000000000000000000000000000000000"
)")),
            nullptr);
  EXPECT_NE(mips_test::all_messages().find("don't know how to handle processor specific section `.reginfo'"),
            std::string::npos)
      << mips_test::all_messages();
}

TEST_F(MipsElf, MipsSectionTypesNeedTheirNames) {
  // `ok` tells whether the object opens at all: a MIPS section type under a name that does not
  // belong to it makes the whole file unreadable, not just the section.
  struct row {
    const char *type, *name;
    bool ok;
  };
  // The refused names mark how exact each rule is. `.MIPS.optionsx` and `.liblists` show that the
  // full name must match, while `.gptab.` and the `.debug_` and `.zdebug_` names go by their
  // beginning, so a bare `.gptab` or `.debug` is too short.
  const row rows[] = {
      {"0x70000005", ".mdebug", true},        {"0x70000005", ".debug", false},
      {"0x7000001e", ".debug_info", true},    {"0x7000001e", ".zdebug_line", true},
      {"0x7000001e", ".dwarf", false},        {"0x7000000d", ".options", true},
      {"0x7000000d", ".MIPS.options", true},  {"0x7000000d", ".MIPS.optionsx", false},
      {"0x70000003", ".gptab.sdata", true},   {"0x70000003", ".gptab", false},
      {"0x70000021", ".MIPS.post_rel", true}, {"0x70000000", ".liblist", true},
      {"0x70000000", ".liblists", false},
      // Other processor types have no name rule.
      {"0x70000099", ".anything", true},
  };
  int i = 0;
  // The counter gives every row its own file, and clearing the messages keeps a failure report to
  // the row it belongs to. An empty section is enough, since type and name alone decide.
  for (const row &r : rows) {
    mips_test::messages().clear();
    tov *f = open(yaml("t" + std::to_string(i++), std::string(kHeader) + "Sections:\n  - Name: " +
                                                      r.name + "\n    Type: " + r.type +
                                                      "\n    Size: 0\n"));
    EXPECT_EQ(f != nullptr, r.ok) << r.type << " " << r.name << ": " << mips_test::all_messages();
    if (f != nullptr && std::strcmp(r.name, ".mdebug") == 0) {
      tov_section *s = tov_section_by_name(f, ".mdebug");
      ASSERT_NE(s, nullptr);
      EXPECT_TRUE(s->flags & SEC_DEBUGGING);
    }
  }
}

// A kind-1 options record of 32 bytes with the gp in its last word.
std::string reginfo_option(const char *gp_hex) {
  // The first 8 bytes are the record's header: kind 01, size 0x20, the rest zero. Then come 20
  // zero bytes of masks and the 4 bytes of gp, 8 + 20 + 4 = 32, which agrees with the size byte.
  // `gp_hex` must be 8 digits in file order, so "78563412" stands for 0x12345678.
  return std::string("0120000000000000") + std::string(40, '0') + gp_hex;
}

TEST_F(MipsElf, OptionsRecordsAreWalkedWhileTheyFit) {
  struct row {
    const char *name;
    std::string content;
    uint32_t gp;
    const char *warning;  // null: none
  };
  // In "good" the first record has kind 0 and size 8, a bare header, so the walk steps 8 bytes and
  // finds the gp in the second. The size byte drives the step: 4 is less than the 8-byte header,
  // 255 is more than the 40 bytes of the section, and 16 leaves 8 bytes where the register
  // information needs 24. In all of these cases gp stays 0.
  const row rows[] = {
      {"good", "0008000000000000" + reginfo_option("78563412"), 0x12345678, nullptr},
      {"short", "0104000000000000" + reginfo_option("78563412"), 0,
       "in.o: Warning: bad `.options' option size 4 smaller than its header"},
      // A record claiming more than the section holds ends the walk.
      {"past", "01ff000000000000" + reginfo_option("78563412"), 0,
       "Warning: `.options' option of size 255 at offset 0x0 runs past the end of the section"},
      // A register-information record too small for its data.
      {"small", "0110000000000000" + std::string("00000000000000007856341200000000"), 0,
       "Warning: bad `.options' register information option size 16"},
      // The records after a bad one are not read.
      {"after", "0008000000000000" + std::string("0004000000000000") +
                    reginfo_option("78563412"),
       0, "option size 4 smaller than its header"},
  };
  for (const row &r : rows) {
    mips_test::messages().clear();
    std::string obj = yaml(r.name, std::string(kHeader) + "Sections:\n  - Name: .MIPS.options\n"
                                                          "    Type: SHT_MIPS_OPTIONS\n"
                                                          "    Content: \"" + r.content + "\"\n");
    // Copying to a fixed name makes the file name in the warning the same for every row, so the
    // expected text can include it.
    std::string in = dir + "/in.o";
    run("cp '" + obj + "' '" + in + "'");
    tov *f = open(in);
    // A bad record costs only a warning: the object must still open, unlike one with a misnamed
    // section or a 20-byte `.reginfo`.
    ASSERT_NE(f, nullptr) << r.name << ": " << mips_test::all_messages();
    EXPECT_EQ(tov_elf_data(f)->gp, r.gp) << r.name;
    if (r.warning == nullptr)
      EXPECT_EQ(mips_test::all_messages(), "") << r.name;
    else
      EXPECT_NE(mips_test::all_messages().find(r.warning), std::string::npos) << r.name << ": " << mips_test::all_messages();
  }
}

// ---------------------------------------------------------------------
// Symbols and relocations.

TEST_F(MipsElf, SpecialSymbolIndicesAndIsaMarks) {
  // `.text` has a nonzero address on purpose. `tx` gives the address 0x108 and must come out as
  // the offset 0x8 after 0x100 is taken off, while `f`, placed through an ordinary section index,
  // keeps its offset and loses only the low bit.
  std::string body = R"(Sections:
  - Name: .text
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    Address: 0x100
    Size: 16
  - Name: .data
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    Size: 4
Symbols:
  - Name: f
    Type: STT_FUNC
    Section: .text
    Value: 0x1001
    Binding: STB_GLOBAL
  - Name: even
    Type: STT_FUNC
    Section: .text
    Value: 0x1000
    Binding: STB_GLOBAL
  - Name: odd_data
    Type: STT_OBJECT
    Section: .data
    Value: 0x1
    Binding: STB_GLOBAL
  - Name: sc
    Index: 0xff03
    Size: 12
    Binding: STB_GLOBAL
  - Name: ac
    Index: 0xff00
    Binding: STB_GLOBAL
  - Name: tx
    Index: 0xff01
    Value: 0x108
    Binding: STB_GLOBAL
  - Name: dt
    Index: 0xff02
    Value: 0x4
    Binding: STB_GLOBAL
  - Name: su
    Index: 0xff04
    Binding: STB_GLOBAL
)";
  // The symbols are the same in both rounds; only the header flag tells which compressed ISA an
  // odd function address means, giving the mark 0x80 with the microMIPS flag and 0xf0 without it.
  for (bool micromips : {false, true}) {
    std::string header = kHeader;
    if (micromips) header += "  Flags: [ EF_MIPS_ABI_O32, EF_MIPS_ARCH_32, EF_MIPS_MICROMIPS ]\n";
    tov *f = open(yaml(micromips ? "um" : "m16", header + body));
    ASSERT_NE(f, nullptr) << mips_test::all_messages();
    auto syms = symbols(f);
    tov_symbol *s = find(syms, "f");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->value, 0x1000u);
    // The cast relies on the reader having allocated a tov_elf_symbol with the generic symbol at
    // its start. The mark takes over what the low address bit said, so clearing that bit loses
    // nothing.
    EXPECT_EQ(reinterpret_cast<tov_elf_symbol *>(s)->internal_elf_sym.st_other,
              micromips ? 0x80 : 0xf0);
    s = find(syms, "even");
    // An even address means ordinary MIPS code, so the mark must stay off even in an object whose
    // header has the microMIPS flag.
    EXPECT_EQ(reinterpret_cast<tov_elf_symbol *>(s)->internal_elf_sym.st_other, 0);
    EXPECT_EQ(find(syms, "odd_data")->value, 1u);  // only functions carry the ISA bit
    s = find(syms, "sc");
    EXPECT_EQ(s->section, mips_scommon_section());
    // A common symbol carries its size as its value: `sc` has Size 12 and no Value, and reads back
    // as 12.
    EXPECT_EQ(s->value, 12u);
    EXPECT_EQ(find(syms, "ac")->section, mips_acommon_section());
    s = find(syms, "tx");
    EXPECT_STREQ(s->section->name, ".text");
    EXPECT_EQ(s->value, 0x8u);
    s = find(syms, "dt");
    EXPECT_STREQ(s->section->name, ".data");
    EXPECT_EQ(s->value, 0x4u);
    EXPECT_EQ(find(syms, "su")->section, &tov_und_section);
  }
  EXPECT_STREQ(mips_scommon_section()->name, ".scommon");
  EXPECT_TRUE(mips_scommon_section()->flags & SEC_IS_COMMON);
  // The pseudo-section and its section symbol point at each other, as those of a real section do,
  // so code that goes from one to the other also works here.
  EXPECT_EQ(mips_scommon_section()->symbol->section, mips_scommon_section());
  EXPECT_STREQ(mips_acommon_section()->name, ".acommon");
  EXPECT_TRUE(mips_acommon_section()->flags & SEC_ALLOC);
}

TEST_F(MipsElf, Mips16RelocationsFromYaml) {
  tov *f = open(yaml("r16", std::string(kHeader) + R"(Sections:
  - Name: .text
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    Content: "0018000000f0014c10f0004c"
  - Name: .rel.text
    Type: SHT_REL
    Link: .symtab
    Info: .text
    Relocations:
      - Offset: 0
        Symbol: g
        Type: R_MIPS16_26
      - Offset: 4
        Symbol: g
        Type: R_MIPS16_HI16
      - Offset: 8
        Symbol: g
        Type: R_MIPS16_LO16
      - Offset: 8
        Symbol: g
        Type: R_MICROMIPS_PC7_S1
Symbols:
  - Name: g
    Binding: STB_GLOBAL
)"));
  ASSERT_NE(f, nullptr) << mips_test::all_messages();
  auto syms = symbols(f);
  tov_section *text = tov_section_by_name(f, ".text");
  ASSERT_NE(text, nullptr);
  std::vector<tov_reloc_entry *> rel(static_cast<size_t>(f->target->reloc_vector_size(f, text)) /
                                     sizeof(void *));
  // symbols() cut the vector to its count, so the null end entry is added again. It has to come
  // before the relocations are read, because they point into this storage and a later push_back
  // could move it.
  syms.push_back(nullptr);
  ASSERT_EQ(f->target->read_section_relocs(f, text, rel.data(), syms.data()), 4);
  EXPECT_STREQ(rel[0]->howto->name, "R_MIPS16_26");
  EXPECT_STREQ(rel[1]->howto->name, "R_MIPS16_HI16");
  EXPECT_STREQ(rel[2]->howto->name, "R_MIPS16_LO16");
  EXPECT_STREQ(rel[3]->howto->name, "R_MICROMIPS_PC7_S1");

  // The in-place addends read through the rearrangement.
  uint8_t contents[12];
  ASSERT_TRUE(tov_read_section_contents(f, text, contents, 0, sizeof contents));
  // The offset is that of the extended instruction at byte 4, and 1 is the index of `g`, the first
  // symbol after the null one.
  tov_elf_internal_reloc hi{4, elf32_r_info(1, R_MIPS16_HI16), 0};
  tov_elf_internal_reloc rels[] = {hi, {8, elf32_r_info(1, R_MIPS16_LO16), 0}};
  tov_vma a = 0;
  // Bytes 4 to 7 are the halfwords 0xf000 and 0x4c01. The immediate is split between the two, with
  // its low five bits in the second, which gives 1. The value is not shifted yet; that waits for
  // the LO16 part.
  ASSERT_TRUE(mips_elf_read_field_addend(f, &rels[0], rel[1]->howto, contents, 12, &a));
  // HI16: immediate 1 in the extended instruction; LO16: 0x8000, negative.
  EXPECT_EQ(a, 1u);
  // The LO16 at byte 8 has 0xf010 as its first halfword, whose low five bits are bits 15 to 11 of
  // the immediate: 0x10 << 11 = 0x8000, or -0x8000 when signed. The sum is (1 << 16) - 0x8000 =
  // 0x8000. `rels + 2` is the end of the search for the partner.
  ASSERT_TRUE(mips_elf_add_paired_lo16_addend(f, &rels[0], rels + 2, contents, 12, &a));
  EXPECT_EQ(a, 0x8000u);
  EXPECT_EQ(contents[4], 0x00);  // the instructions are put back
  EXPECT_EQ(contents[5], 0xf0);
}

TEST_F(MipsElf, AddedAndOutputSymbols) {
  tov *f = open(yaml("add", std::string(kHeader) + R"(Sections:
  - Name: .text
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    Size: 4
)"));
  ASSERT_NE(f, nullptr);
  // Sets the small-data limit that the rows test from both sides: a common of 8 bytes moves to
  // `.scommon`, one of 9 does not.
  tov_elf_data(f)->gp_size = 8;
  struct row {
    uint32_t shndx, size, type;
    uint8_t other;
    const char *section;  // null: unchanged
    uint32_t value;
  };
  // Commons that move get their size as value, in place of the 0x40 passed in. A TLS common of 4
  // bytes stays despite its size. The last two rows go the opposite way to reading a symbol table:
  // a MIPS16 or microMIPS mark puts the ISA bit back, 0x40 becoming 0x41.
  const row rows[] = {
      {SHN_MIPS_SCOMMON, 20, STT_OBJECT, 0, ".scommon", 20},
      {SHN_COMMON, 8, STT_OBJECT, 0, ".scommon", 8},
      {SHN_COMMON, 9, STT_OBJECT, 0, nullptr, 0x40},
      {SHN_COMMON, 4, STT_TLS, 0, nullptr, 0x40},
      {SHN_MIPS_TEXT, 0, STT_FUNC, 0, ".text", 0x40},
      {SHN_MIPS_DATA, 0, STT_OBJECT, 0, ".data", 0x40},
      {SHN_MIPS_ACOMMON, 0, STT_OBJECT, 0, ".data", 0x40},
      {SHN_MIPS_SUNDEFINED, 0, STT_NOTYPE, 0, "*UND*", 0x40},
      {1, 0, STT_FUNC, 0xf0, nullptr, 0x41},
      {1, 0, STT_FUNC, 0x80, nullptr, 0x41},
  };
  for (const row &r : rows) {
    tov_elf_internal_symbol is{};
    is.st_shndx = r.shndx;
    is.st_size = r.size;
    is.st_info = elf_st_info(STB_GLOBAL, r.type);
    is.st_other = r.other;
    const char *name = "s";
    uint32_t flags = TOVSYM_GLOBAL;
    // Starting from null makes an untouched section visible: if it is still null after the call,
    // the hook left the choice to its caller.
    tov_section *sec = nullptr;
    tov_vma value = 0x40;
    ASSERT_TRUE(_tov_mips_elf_adjust_added_symbol(f, nullptr, &is, &name, &flags, &sec, &value));
    EXPECT_STREQ(name, "s");
    if (r.section == nullptr) EXPECT_EQ(sec, nullptr) << r.shndx;
    else if (sec != nullptr) EXPECT_STREQ(sec->name, r.section) << r.shndx;
    else ADD_FAILURE() << r.shndx;
    EXPECT_EQ(value, r.value) << std::hex << r.shndx;
  }
  // The pseudo-sections are made once per object and differ from its own.
  tov_elf_internal_symbol is{};
  is.st_shndx = SHN_MIPS_TEXT;
  const char *name = "t";
  uint32_t flags = 0;
  tov_section *a = nullptr, *b = nullptr;
  tov_vma value = 0;
  _tov_mips_elf_adjust_added_symbol(f, nullptr, &is, &name, &flags, &a, &value);
  _tov_mips_elf_adjust_added_symbol(f, nullptr, &is, &name, &flags, &b, &value);
  EXPECT_EQ(a, b);
  // The object has a real `.text`, so the lookup by name finds that one; the pseudo-section must
  // not be reachable this way or be mixed up with it.
  EXPECT_NE(a, tov_section_by_name(f, ".text"));
  EXPECT_EQ(a->symbol->flags, TOVSYM_SECTION_SYM | TOVSYM_DYNAMIC);
  // _gp_disp of the old ABI is ignored.
  is.st_shndx = SHN_ABS;
  name = "_gp_disp";
  ASSERT_TRUE(_tov_mips_elf_adjust_added_symbol(f, nullptr, &is, &name, &flags, &a, &value));
  // The symbol is dropped by clearing its name while the hook still returns true, so a caller must
  // check the name as well as the result.
  EXPECT_EQ(name, nullptr);

  // Writing: .scommon commons get their index, compressed code loses the ISA bit.
  tov_section scommon{};
  // A local section with nothing but a name is enough here, which shows that the hook goes by the
  // name and not by the address of the shared pseudo-section.
  scommon.name = ".scommon";
  tov_elf_internal_symbol out{};
  out.st_shndx = SHN_COMMON;
  out.st_value = 0x1001;
  EXPECT_EQ(_tov_mips_elf_adjust_output_symbol(nullptr, "x", &out, &scommon, nullptr), 1);
  EXPECT_EQ(out.st_shndx, SHN_MIPS_SCOMMON);
  EXPECT_EQ(out.st_value, 0x1001u);
  // The same odd value is kept at 0x1001 while st_other is 0 and becomes 0x1000 once the MIPS16
  // mark is set: without a mark, a low bit is plain data and must survive.
  out.st_other = 0xf0;
  _tov_mips_elf_adjust_output_symbol(nullptr, "x", &out, &scommon, nullptr);
  EXPECT_EQ(out.st_value, 0x1000u);
}

// ---------------------------------------------------------------------
// Output sections.

TEST_F(MipsElf, OutputSectionTypesAndFlags) {
  // An object without sections of its own; it only supplies the descriptor that the hooks take.
  tov *f = open(yaml("o", std::string(kHeader) + "Sections: []\n"));
  ASSERT_NE(f, nullptr);
  struct row {
    const char *name;
    uint32_t type, flags, entsize;
  };
  // Each header starts as plain PROGBITS with no flags and no entry size, so a row with those
  // values means the hook changed nothing. `.sdata.x` is such a row: here the name must be exactly
  // `.sdata`.
  const row rows[] = {
      {".reginfo", SHT_MIPS_REGINFO, 0, 24},
      {".mdebug", SHT_MIPS_DEBUG, 0, 1},
      {".sdata", SHT_PROGBITS, SHF_MIPS_GPREL, 0},
      {".sdata.x", SHT_PROGBITS, 0, 0},
      {".lit8", SHT_PROGBITS, SHF_MIPS_GPREL, 0},
      {".gptab.sdata", SHT_MIPS_GPTAB, 0, 8},
      {".MIPS.options", SHT_MIPS_OPTIONS, SHF_MIPS_NOSTRIP, 1},
      {".debug_info", SHT_MIPS_DWARF, 0, 0},
      {".MIPS.events.text", SHT_MIPS_EVENTS, SHF_MIPS_NOSTRIP, 0},
      {".msym", SHT_MIPS_MSYM, SHF_ALLOC, 8},
      {".text", SHT_PROGBITS, 0, 0},
  };
  for (const row &r : rows) {
    tov_section s{};
    s.name = r.name;
    tov_elf_internal_section_header h{};
    h.sh_type = SHT_PROGBITS;
    ASSERT_TRUE(_tov_mips_elf_type_output_section(f, &h, &s));
    EXPECT_EQ(h.sh_type, r.type) << r.name;
    EXPECT_EQ(h.sh_flags, r.flags) << r.name;
    EXPECT_EQ(h.sh_entsize, r.entsize) << r.name;
  }

  // Header patch: small-data flags and the data-initialisation mark.
  auto patch = [&](const char *name) {
    tov_section s{};
    s.name = name;
    tov_elf_internal_section_header h{};
    h.sh_type = SHT_NOBITS;
    h.section = &s;
    EXPECT_TRUE(_tov_mips_elf_patch_output_section_header(f, &h));
    return h;
  };
  tov_elf_internal_section_header h = patch(".sdata");
  // 0x10000003 is the gp-relative flag 0x10000000 with SHF_ALLOC (2) and SHF_WRITE (1). `.srdata`
  // is read-only and gets 0x10000002. The header came in as NOBITS, so the type check shows that
  // `.sdata` is forced to have file contents.
  EXPECT_EQ(h.sh_flags, 0x10000003u);
  EXPECT_EQ(h.sh_type, SHT_PROGBITS);
  EXPECT_EQ(patch(".srdata").sh_flags, 0x10000002u);
  EXPECT_EQ(patch(".sdata.x").sh_flags & SHF_MIPS_DINIT, 0u);
  // From here the hook decides by section name. The answer 1 marks `.sdata.x` and `.sbss` but not
  // `.bss`, and `.data` is marked with the answer 2; before a hook was set, `.sdata.x` had no mark
  // at all.
  mips_elf_dinit_hook = [](const char *name) { return std::strcmp(name, ".data") == 0 ? 2 : 1; };
  EXPECT_EQ(patch(".sdata.x").sh_flags & SHF_MIPS_DINIT, SHF_MIPS_DINIT);
  EXPECT_EQ(patch(".sbss").sh_flags & SHF_MIPS_DINIT, SHF_MIPS_DINIT);
  EXPECT_EQ(patch(".data").sh_flags & SHF_MIPS_DINIT, SHF_MIPS_DINIT);
  EXPECT_EQ(patch(".bss").sh_flags & SHF_MIPS_DINIT, 0u);
  mips_elf_dinit_hook = [](const char *) { return 0; };
  EXPECT_EQ(patch(".sdata").sh_flags & SHF_MIPS_DINIT, 0u);
  // The hook is a global shared by the whole program; left set, it would change the section flags
  // seen by tests that run later.
  mips_elf_dinit_hook = nullptr;

  tov_section sc{};
  sc.name = ".scommon";
  uint32_t index = 0;
  EXPECT_TRUE(_tov_mips_elf_special_section_index(f, &sc, &index));
  EXPECT_EQ(index, SHN_MIPS_SCOMMON);
  sc.name = ".acommon";
  EXPECT_TRUE(_tov_mips_elf_special_section_index(f, &sc, &index));
  EXPECT_EQ(index, SHN_MIPS_ACOMMON);
  // A suffix after the name is enough for a refusal, so a section that merely starts like the
  // common one keeps its ordinary index.
  sc.name = ".scommon.x";
  EXPECT_FALSE(_tov_mips_elf_special_section_index(f, &sc, &index));
}

TEST_F(MipsElf, LocalLabelsAndGlobals) {
  tov *f = open(yaml("l", std::string(kHeader) + "Sections: []\n"));
  ASSERT_NE(f, nullptr);
  // The two lists differ in small ways: the dollar sign must come first, so `x$` is out; a single
  // dot needs the L after it, so `.text` is out; and `_.L` needs something after the prefix, where
  // `_.L_1` has it.
  for (const char *yes : {"$tmp", ".L1", "..x", "_.L_1"})
    EXPECT_TRUE(f->target->is_local_label_name(f, yes)) << yes;
  for (const char *no : {"_L1", ".text", "L1", "_.L", "x$"})
    EXPECT_FALSE(f->target->is_local_label_name(f, no)) << no;
  EXPECT_EQ(mips_elf32_is_irix_target(f), 0);
  tov_symbol s{f, "x", 0, TOVSYM_LOCAL, &tov_abs_section, nullptr};
  EXPECT_FALSE(mips_elf32_symbol_counts_as_global(f, &s));
  // The symbol still has its local flag, so the undefined section alone makes it count as global.
  // The next case goes back to the absolute section and lets the unique flag decide.
  s.section = &tov_und_section;
  EXPECT_TRUE(mips_elf32_symbol_counts_as_global(f, &s));
  s.section = &tov_abs_section;
  s.flags = TOVSYM_GNU_UNIQUE;
  EXPECT_TRUE(mips_elf32_symbol_counts_as_global(f, &s));
}


// ---------------------------------------------------------------------
// Relocated contents for debugging readers.

std::vector<std::string> g_link_events;
// The callbacks are plain function pointers with no place for state, so all three write to the one
// global list, which each RelocatedContents clears when it is made.
bool note_dangerous(tov_link_info *, const char *message, tov *, tov_section *, uint32_t) {
  g_link_events.push_back(std::string("dangerous: ") + message);
  return true;
}
bool note_undefined(tov_link_info *, const char *name, tov *, tov_section *, uint32_t, bool) {
  g_link_events.push_back(std::string("undefined: ") + name);
  return true;
}
bool note_overflow(tov_link_info *, tov_link_hash_entry *, const char *name, const char *,
                   uint32_t, tov *, tov_section *, uint32_t) {
  g_link_events.push_back(std::string("overflow: ") + name);
  return true;
}

// The output side of a link with just the parts the function needs: a descriptor, a hash table,
// callbacks and two output sections at fixed addresses. It owns the table and the descriptor, and
// input sections are made to point into it, so it must outlive any relocation done with them.
struct RelocatedContents {
  tov *output = nullptr;
  tov_link_info info{};
  tov_link_callbacks callbacks{};
  tov_section out_text{}, out_sdata{};
  std::vector<tov_symbol *> syms;
  tov_link_order order{};
  std::vector<uint8_t> buffer;

  RelocatedContents() {
    output = tov_new_descriptor();
    output->filename = "out";
    output->target = &tov_elf32_tradlittlemips_vec;
    output->format = tov_format_object;
    tov_elf_make_object_data(output);
    // The table is built from the descriptor, so this comes after the vector, the format and the
    // ELF data are in place.
    info.hash = _tov_mips_elf_alloc_link_table(output);
    info.output = output;
    callbacks.reloc_dangerous = note_dangerous;
    callbacks.undefined_symbol = note_undefined;
    callbacks.reloc_overflow = note_overflow;
    info.callbacks = &callbacks;
    out_text.name = ".text";
    out_text.vma = 0x9d000000;
    out_sdata.name = ".sdata";
    out_sdata.vma = 0xa0000100;
    g_link_events.clear();
  }
  ~RelocatedContents() {
    // The table was made from the output descriptor and is therefore freed before it.
    _tov_mips_elf_free_link_table(info.hash);
    _tov_free_descriptor(output);
  }
  tov_link_hash_entry *entry(const char *name) {
    // The entry is created when missing, and a second call with the same name gives the same
    // entry, so a test can change `_gp` between two runs.
    return tov_link_hash_lookup(info.hash, name, true, true, false);
  }
  // Places the input's .text and .sdata and relocates .text.  The reader
  // keeps its relocations, which point into the first symbol vector.
  uint8_t *relocate(tov *input, std::vector<tov_symbol *> symbols) {
    // Only the first call keeps its vector; later ones are dropped. The null entry is added before
    // any relocation is read, and after that the vector must not grow, since the relocations point
    // into its storage.
    if (syms.empty()) {
      syms = std::move(symbols);
      syms.push_back(nullptr);
    }
    tov_section *text = tov_section_by_name(input, ".text");
    // Every section needs an output section for its symbols to have a final address. Only `.sdata`
    // goes to 0xa0000100; the rest share 0x9d000000.
    for (tov_section *s = input->sections; s != nullptr; s = s->next)
      s->output_section = std::strcmp(s->name, ".sdata") == 0 ? &out_sdata : &out_text;
    order.kind = tov_indirect_link_order;
    order.u.indirect.section = text;
    buffer.assign(text->size + 8, 0);
    return _tov_elf_mips_get_relocated_section_contents(output, &info, &order, buffer.data(),
                                                        false, syms.data());
  }
  uint32_t word(uint32_t offset) const {
    // Puts the bytes together low byte first, the order of the little-endian input, and does so
    // even when the output's vector is the big-endian one.
    return uint32_t(buffer[offset]) | uint32_t(buffer[offset + 1]) << 8 |
           uint32_t(buffer[offset + 2]) << 16 | uint32_t(buffer[offset + 3]) << 24;
  }
};

// Register 28 is gp, and `x` is the first word of `.sdata`, so its final address is just the
// address of the output section.
const char kGpRelSource[] =
    "  .text\n  lw $2, %gp_rel(x)($28)\n  .section .sdata,\"aw\",@progbits\n"
    "  .globl x\nx:\n  .word 1\n";

TEST_F(MipsElf, RelocatedContentsOfAnotherFormatUseTheOutputsGp) {
  std::string s = dir + "/g.o";
  int st = 1;
  run("llvm-mc -triple=mipsel -filetype=obj '" + write("g.s", kGpRelSource) + "' -o '" + s + "'",
      &st);
  ASSERT_EQ(st, 0);
  tov *f = open(s);
  ASSERT_NE(f, nullptr);
  RelocatedContents rc;
  // An output of another vector: the big-endian twin.
  rc.output->target = &tov_elf32_tradbigmips_vec;
  struct row {
    const char *what;
    bool indirect;
  };
  // Both rounds use the same input and the same `_gp` entry, which the second turns from a defined
  // into an indirect one. The result must not change, so the lookup has to follow the link to
  // `_gp_real`.
  for (const row &r : {row{"defined _gp", false}, row{"_gp through an indirect entry", true}}) {
    tov_link_hash_entry *gp = rc.entry("_gp");
    if (r.indirect) {
      tov_link_hash_entry *real = rc.entry("_gp_real");
      real->type = tov_link_hash_defined;
      real->def_section = &tov_abs_section;
      real->def_value = 0xa0008000;
      gp->type = tov_link_hash_indirect;
      gp->link = real;
    } else {
      gp->type = tov_link_hash_defined;
      gp->def_section = &tov_abs_section;
      gp->def_value = 0xa0008000;
    }
    ASSERT_NE(rc.relocate(f, symbols(f)), nullptr) << r.what << mips_test::all_messages();
    // x at 0xa0000100 - _gp 0xa0008000 = -0x7f00.
    EXPECT_EQ(rc.word(0), 0x8f828100u) << r.what;
  }
}

TEST_F(MipsElf, RelocatedContentsReportAnUnexpectedStatus) {
  // A word relocation whose field runs past the 2-byte section.  (The
  // descriptor keeps the name it was opened with.)
  const std::string path = yaml("short", std::string(kHeader) + R"(Sections:
  - Name: .text
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    Content: '0000'
  - Name: .rel.text
    Type: SHT_REL
    Info: .text
    Relocations:
      - Offset: 0
        Symbol: y
        Type: R_MIPS_32
Symbols:
  - Name: y
    Section: .text
    Binding: STB_GLOBAL
)");
  tov *f = open(path);
  ASSERT_NE(f, nullptr);
  RelocatedContents rc;
  // The helper's buffer has 2 + 8 = 10 bytes, so the 4-byte field would fit there; it is the
  // section's own size of 2 that it exceeds. Failure shows in three ways: a null result, the error
  // code, and a message naming file, section, offset and relocation.
  EXPECT_EQ(rc.relocate(f, symbols(f)), nullptr);
  EXPECT_EQ(tov_get_error(), tov_error_bad_value);
  EXPECT_NE(mips_test::all_messages().find(
                "short.o: .text+0x0: cannot apply relocation R_MIPS_32 for the relocated contents"),
            std::string::npos)
      << mips_test::all_messages();
}

}  // namespace
