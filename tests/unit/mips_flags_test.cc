// MIPS header-flag, ABI and attribute merging on descriptors: objects from
// llvm-mc (e_flags patched where a test needs other flags, an attribute
// section assembled byte by byte), merged into an ELF output with the
// family's architecture or the plain MIPS one.  Also the floating-point
// ABI warnings, the machine-extension table, the ABI names, the printed
// flags and the dynamic tag names.  Tests with objects skip without the
// LLVM tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <list>
#include <string>
#include <vector>

#include <unistd.h>

#include "tov/arch.h"
#include "tov/elf-attrs.h"
#include "tov/elf.h"
#include "tov/elfxx-mips-flags.h"
#include "tov/format.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "mips_test_util.h"

namespace {

using mips_test::all_messages;
using mips_test::run;

// Owns everything a test opens: output() and object() append each descriptor to `files`, and
// TearDown closes them. A test makes its output, opens its inputs, merges them in order and
// compares the captured messages as one string, so a single extra warning fails it.
struct MipsFlags : testing::Test {
  std::string dir;
  std::vector<tov *> files;
  tov_error_handler_fn old_handler = nullptr;
  // Counts across output() and object() alike, so that a test which makes many descriptors under
  // one name, such as "b.o" in a loop, gets a separate file for each.
  int serial = 0;
  // A list because emplace_back never moves the strings already held; in a growing vector the
  // c_str() pointers handed to earlier descriptors would dangle.
  std::list<std::string> paths;  // descriptors keep their names by pointer

  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so the template must be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/mips_flags_test.XXXXXX";
    dir = mkdtemp(tmpl);
    // The message store outlives a test, so what an earlier test captured must go before this one
    // compares.
    mips_test::messages().clear();
    old_handler = tov_install_error_handler(mips_test::capture_error);
  }
  // Descriptors are closed while their directory still exists and while the capturing handler is
  // still installed; the previous handler comes back only after the last close.
  void TearDown() override {
    for (tov *f : files) tov_close_no_write(f);
    tov_install_error_handler(old_handler);
    run("rm -rf '" + dir + "'");
  }

  // An output of the little-endian MIPS vector with the architecture named
  // `arch` ("vemo", "mips").
  tov *output(const char *arch = "vemo") {
    const std::string &path = paths.emplace_back(dir + "/out" + std::to_string(serial++));
    tov *f = tov_open_write(path.c_str(), "elf32-tradlittlemips");
    EXPECT_NE(f, nullptr);
    EXPECT_TRUE(tov_establish_format(f, tov_format_object));
    const tov_arch_info *record = tov_arch_from_string(arch);
    EXPECT_NE(record, nullptr);
    tov_store_arch_info(f, record);
    files.push_back(f);
    return f;
  }

  // An llvm-mc object named `name` with e_flags `flags` (0: as assembled),
  // a `.gnu.attributes` FP ABI when `fp` is not negative, and `source`.
  tov *object(const std::string &name, uint32_t flags, int fp = -1,
              const std::string &source = ".text\nnop\n", const char *triple = "mipsel") {
    // Null here would crash a merge, so tests that use objects start with NEED_TOOLS.
    if (!mips_test::have_tools()) return nullptr;
    // Without the serial number the source is overwritten when a name is used again. The object
    // path below has the number, because an earlier object of that name may still be open.
    std::string src = dir + "/" + name + ".s";
    const std::string &obj = paths.emplace_back(dir + "/" + name + std::to_string(serial++));
    std::string text = source;
    // The lengths count themselves: 15 is 4 for the length, 4 for "gnu" with its terminator and 7
    // for the inner block, which is 1 for its tag, 4 for its length and 2 for the pair (4, fp).
    // The value is written as one byte, so `fp` must stay below 128 to be a complete ULEB128
    // number.
    if (fp >= 0)
      text += ".section .gnu.attributes,\"\",@0x6ffffff5\n.byte 0x41\n.4byte 15\n"
              ".asciz \"gnu\"\n.byte 1\n.4byte 7\n.byte 4, " +
              std::to_string(fp) + "\n";
    // The temporary stream is flushed and closed at the end of this statement, before llvm-mc
    // reads the file.
    std::ofstream(src) << text;
    int st = 1;
    std::string out = run(std::string("llvm-mc -triple=") + triple + " -filetype=obj '" + src +
                              "' -o '" + obj + "' 2>&1",
                          &st);
    EXPECT_EQ(st, 0) << out;
    if (flags != 0) {
      // "r+b" updates in place; a "w" mode would truncate the object that was just assembled.
      FILE *f = std::fopen(obj.c_str(), "r+b");
      uint8_t b[4] = {uint8_t(flags), uint8_t(flags >> 8), uint8_t(flags >> 16),
                      uint8_t(flags >> 24)};
      // e_flags is stored in the object's own byte order: 0x70001005 is 05 10 00 70 for mipsel and
      // 70 00 10 05 for mips.
      if (std::string(triple) == "mips") std::swap(b[0], b[3]), std::swap(b[1], b[2]);
      // e_flags lies at offset 36 of a 32-bit ELF header: 16 identification bytes, two 2-byte
      // fields and four 4-byte fields come before it.
      std::fseek(f, 36, SEEK_SET);
      std::fwrite(b, 1, 4, f);
      std::fclose(f);
    }
    // Opened only after the patch is written and closed, so the descriptor sees the patched
    // header.
    tov *f = tov_open_read(obj.c_str(), nullptr);
    EXPECT_NE(f, nullptr);
    EXPECT_TRUE(tov_recognize_format(f, tov_format_object));
    files.push_back(f);
    return f;
  }

  uint32_t flags_of(tov *f) { return tov_elf_data(f)->header.e_flags; }
  std::string name(tov *f) { return f->filename; }
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave the helper and the test body would run on.
#define NEED_TOOLS() \
  if (!mips_test::have_tools()) GTEST_SKIP() << "LLVM tools not found"

TEST_F(MipsFlags, FirstObjectSetsTheOutput) {
  NEED_TOOLS();
  tov *out = output("vemo");
  // 0x70001005 is mips32r2 (top digit 7) with the O32 ABI (0x1000), CPIC (4) and noreorder (1);
  // many tests below use it as their base. The 2 is the FP ABI value for double float.
  tov *a = object("a.o", 0x70001005, 2);
  ASSERT_TRUE(_tov_mips_elf_reconcile_input_flags(a, out)) << all_messages();
  EXPECT_EQ(flags_of(out), 0x70001005u);
  EXPECT_TRUE(tov_elf_data(out)->flags_init);
  // The family's machine extends nothing: the output keeps its record.
  EXPECT_STREQ(tov_arch_printable_name_of(out), "vemo");
  EXPECT_TRUE(tov_elf_obj_attrs_set_up(out));
  EXPECT_EQ(tov_elf_mips_fp_abi(out), 2u);
  EXPECT_EQ(all_messages(), "");
}

// With the plain record the output follows its inputs: top digit 5 gives mips:isa32, and 7 then
// raises it to mips:isa32r2. It never goes back down, so the last mips32 object changes neither
// record nor flags.
TEST_F(MipsFlags, PlainMipsTakesTheInputsMachine) {
  NEED_TOOLS();
  tov *out = output("mips");
  ASSERT_TRUE(_tov_mips_elf_reconcile_input_flags(object("a.o", 0x50001005), out));
  EXPECT_STREQ(tov_arch_printable_name_of(out), "mips:isa32");
  // A mips32r2 object after it moves the output up to mips32r2.
  ASSERT_TRUE(_tov_mips_elf_reconcile_input_flags(object("b.o", 0x70001005), out))
      << all_messages();
  EXPECT_STREQ(tov_arch_printable_name_of(out), "mips:isa32r2");
  EXPECT_EQ(flags_of(out), 0x70001005u);
  // And a mips32 one after that is already covered.
  EXPECT_TRUE(_tov_mips_elf_reconcile_input_flags(object("c.o", 0x50001005), out));
  EXPECT_EQ(flags_of(out), 0x70001005u);
  EXPECT_EQ(all_messages(), "");
}

// The same mips32 object that is covered in the plain MIPS test is refused here, because the
// output is compared by its own vemo record, which is not an extension of mips:isa32.
TEST_F(MipsFlags, DifferentIsasFailWithTheFamilysArchitecture) {
  NEED_TOOLS();
  tov *out = output("vemo");
  tov *b = object("b.o", 0x50001005);
  ASSERT_TRUE(_tov_mips_elf_reconcile_input_flags(object("a.o", 0x70001005), out));
  // Cleared so that the bad-value check below can only be met by the failing merge itself.
  tov_set_error(tov_error_no_error);
  EXPECT_FALSE(_tov_mips_elf_reconcile_input_flags(b, out));
  EXPECT_EQ(tov_get_error(), tov_error_bad_value);
  EXPECT_EQ(all_messages(), name(b) + ": linking mips:isa32 module with previous vemo modules\n");
}

TEST_F(MipsFlags, FlagMixtures) {
  NEED_TOOLS();
  struct flag_case {
    const char *what;
    const char *arch;
    // `first` goes into an empty output and so becomes its flags; `second` is the merge under
    // test.
    uint32_t first, second;
    bool ok;
    // The output's flags after the second merge, checked for refused inputs too. A refusal need
    // not leave them as they were: the two ASE mismatches end with both bits set, 0x74001005 and
    // 0x72001005 giving 0x76001005.
    uint32_t result;
    const char *message;  // after "<second>: "
  };
  // CPIC (4) survives if either side has it, PIC (2) only if both do: 0x1001 with 0x1007 gives
  // 0x1005. Noreorder (1) is gathered, while XGOT (8) and UCODE (0x10) from the second input are
  // dropped. Equal flag words merge under vemo, as the FP ABI tests show; in the 0x70001005 and
  // 0x70001001 case the CPIC difference lets the merge reach the architecture check, which fails.
  // The "other bits" message prints 0x1040 and 0x1000 because the ISA, CPIC and noreorder bits are
  // already masked out.
  const flag_case cases[] = {
      // With the family's architecture the objects carry its machine field.
      {"noreorder, XGOT and UCODE never matter", "vemo", 0x70ff1004, 0x70ff101d, true,
       0x70ff1005, nullptr},
      {"abicalls with non-abicalls", "vemo", 0x70ff1005, 0x70ff1001, true, 0x70ff1005,
       "warning: linking abicalls files with non-abicalls files"},
      {"non-abicalls with PIC", "vemo", 0x70ff1001, 0x70ff1007, true, 0x70ff1005,
       "warning: linking abicalls files with non-abicalls files"},
      {"PIC output loses PIC to a CPIC input", "vemo", 0x70ff1007, 0x70ff1005, true, 0x70ff1005,
       nullptr},
      {"PIC bits differing make the ISAs count", "vemo", 0x70001005, 0x70001001, false,
       0x70001005,
       "warning: linking abicalls files with non-abicalls files\n{b}: linking mips:isa32r2 "
       "module with previous vemo modules"},
      {"microMIPS after MIPS16", "mips", 0x74001005, 0x72001005, false, 0x76001005,
       "ASE mismatch: linking microMIPS module with previous MIPS16 modules"},
      {"MIPS16 after microMIPS", "mips", 0x72001005, 0x74001005, false, 0x76001005,
       "ASE mismatch: linking MIPS16 module with previous microMIPS modules"},
      {"MDMX joins", "mips", 0x70001005, 0x78001005, true, 0x78001005, nullptr},
      {"O32 with EABI32", "mips", 0x70001005, 0x70003005, false, 0x70001005,
       "ABI mismatch: linking EABI32 module with previous O32 modules"},
      {"32-bit with 64-bit", "mips", 0x70001005, 0x80000005, false, 0x70001005,
       "linking 32-bit code with 64-bit code"},
      {"other bits", "mips", 0x70001005, 0x70001045, false, 0x70001005,
       "uses different e_flags (0x1040) fields than previous modules (0x1000)"},
  };
  for (const flag_case &c : cases) {
    SCOPED_TRACE(c.what);
    mips_test::messages().clear();
    // Each case needs a fresh output, since the first merge fixes its flags for good.
    tov *out = output(c.arch);
    tov *b = object("b.o", c.second);
    ASSERT_TRUE(_tov_mips_elf_reconcile_input_flags(object("a.o", c.first), out));
    EXPECT_EQ(_tov_mips_elf_reconcile_input_flags(b, out), c.ok);
    EXPECT_EQ(flags_of(out), c.result) << std::hex << flags_of(out);
    std::string expected = c.message ? name(b) + ": " + c.message + "\n" : "";
    // Ends because the temporary paths put in never contain "{b}" themselves.
    for (size_t p; (p = expected.find("{b}")) != std::string::npos;) expected.replace(p, 3, name(b));
    EXPECT_EQ(all_messages(), expected);
  }
}

TEST_F(MipsFlags, SharedObjectCountsAsPic) {
  NEED_TOOLS();
  tov *out = output("vemo");
  tov *b = object("b.o", 0x70ff1001);
  // The e_flags of `b` have neither PIC nor CPIC and equal those of a.o, so this bit alone causes
  // the warning and turns 0x70ff1001 into 0x70ff1005. It must be set before the merge.
  b->flags |= TOV_DYNAMIC;
  ASSERT_TRUE(_tov_mips_elf_reconcile_input_flags(object("a.o", 0x70ff1001), out));
  EXPECT_TRUE(_tov_mips_elf_reconcile_input_flags(b, out));
  EXPECT_EQ(all_messages(), name(b) + ": warning: linking abicalls files with non-abicalls files\n");
  EXPECT_EQ(flags_of(out), 0x70ff1005u);
}

// The ISA of this input is a 64-bit one and the output's is 32-bit, a pair that fails when the
// input has real code. It passes only because its sections hold nothing that counts, and the
// output's flags stay untouched.
TEST_F(MipsFlags, InputWithOnlyIgnorableSectionsNeverConflicts) {
  NEED_TOOLS();
  tov *out = output("vemo");
  ASSERT_TRUE(_tov_mips_elf_reconcile_input_flags(object("a.o", 0x70001005), out));
  // Empty .text, .data and .bss, .reginfo and a common; 64-bit flags.
  std::string yaml = dir + "/e.yaml";
  const std::string &obj = paths.emplace_back(dir + "/e.o");
  std::ofstream(yaml) << R"(--- !ELF
FileHeader: { Class: ELFCLASS32, Data: ELFDATA2LSB, Type: ET_REL, Machine: EM_MIPS, Flags: [ EF_MIPS_ARCH_64 ] }
Sections:
  - { Name: .text, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC, SHF_EXECINSTR ] }
  - { Name: .data, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC, SHF_WRITE ] }
  - { Name: .bss, Type: SHT_NOBITS, Flags: [ SHF_ALLOC, SHF_WRITE ] }
  - { Name: .reginfo, Type: SHT_MIPS_REGINFO, Flags: [ SHF_ALLOC ], Content: "000000000000000000000000000000000000000000000000" }
Symbols:
  - { Name: c, Index: SHN_COMMON, Value: 4, Size: 4, Binding: STB_GLOBAL }
)";
  int st = 1;
  std::string msg = run("yaml2obj '" + yaml + "' -o '" + obj + "' 2>&1", &st);
  ASSERT_EQ(st, 0) << msg;
  tov *e = tov_open_read(obj.c_str(), nullptr);
  ASSERT_NE(e, nullptr);
  // Stored before the next assertion, which returns on failure, so that TearDown still closes it.
  files.push_back(e);
  ASSERT_TRUE(tov_recognize_format(e, tov_format_object));
  EXPECT_TRUE(_tov_mips_elf_reconcile_input_flags(e, out));
  EXPECT_EQ(all_messages(), "");
  EXPECT_EQ(flags_of(out), 0x70001005u);
}

TEST_F(MipsFlags, LinkerMadeObjectNeverConflicts) {
  NEED_TOOLS();
  tov *out = output("vemo");
  ASSERT_TRUE(_tov_mips_elf_reconcile_input_flags(object("a.o", 0x70001005), out));
  // Like the emulation's stack object: flags 0 and only linker-made
  // sections.
  tov *stack = object("stack", 0x1000, -1, ".section .stack,\"aw\",@nobits\n.space 8\n");
  // Marks every section, including those the assembler adds by itself; one left unmarked could
  // make the object count as ordinary input.
  for (tov_section *s = stack->sections; s; s = s->next) s->flags |= SEC_LINKER_CREATED;
  EXPECT_TRUE(_tov_mips_elf_reconcile_input_flags(stack, out));
  EXPECT_EQ(all_messages(), "");
  EXPECT_EQ(flags_of(out), 0x70001005u);
}

TEST_F(MipsFlags, BigEndianInputIsRefused) {
  NEED_TOOLS();
  tov *out = output("vemo");
  // Flags 0 keeps the header as assembled, so byte order is what sets this input apart.
  tov *b = object("b.o", 0, -1, ".text\nnop\n", "mips");
  EXPECT_FALSE(_tov_mips_elf_reconcile_input_flags(b, out));
  EXPECT_EQ(all_messages(),
            name(b) + ": compiled for a big endian system and target is little endian\n" +
                name(b) + ": endianness incompatible with that of the selected emulation\n");
}

// All four inputs have equal e_flags, so the messages come from the attributes alone. The first
// input sets 3; later values bring a warning but neither fail the merge nor replace the 3, and an
// input without the attribute is silent.
TEST_F(MipsFlags, FpAbiMixturesWarnAndTheOutputKeepsItsValue) {
  NEED_TOOLS();
  tov *out = output("vemo");
  tov *soft = object("soft.o", 0x70001005, 3);
  tov *hard = object("hard.o", 0x70001005, 1);
  tov *odd = object("odd.o", 0x70001005, 7);
  tov *none = object("none.o", 0x70001005);
  ASSERT_TRUE(_tov_mips_elf_reconcile_input_flags(soft, out));
  EXPECT_TRUE(_tov_mips_elf_reconcile_input_flags(hard, out));
  EXPECT_TRUE(_tov_mips_elf_reconcile_input_flags(odd, out));
  EXPECT_TRUE(_tov_mips_elf_reconcile_input_flags(none, out));
  EXPECT_EQ(all_messages(), "Warning: " + name(hard) + " uses FPU hard float, " + name(out) +
                                " uses soft float\nWarning: " + name(odd) +
                                " uses unknown floating point ABI 7\n");
  EXPECT_EQ(tov_elf_mips_fp_abi(out), 3u);
  // The merged attributes are what the output's section holds.
  std::vector<uint8_t> bytes(tov_elf_obj_attr_section_size(out));
  ASSERT_TRUE(tov_elf_set_obj_attr_contents(out, bytes.data(), bytes.size()));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x41, 0x0f, 0, 0, 0, 'g', 'n', 'u', 0, 1, 7, 0, 0, 0,
                                         4, 3}));
}

TEST_F(MipsFlags, OutputWithoutFpAbiTakesTheInputs) {
  NEED_TOOLS();
  tov *out = output("vemo");
  ASSERT_TRUE(_tov_mips_elf_reconcile_input_flags(object("a.o", 0x70001005), out));
  // With no attribute set the section has size 0, so nothing would be emitted until the second
  // input brings the value 4.
  EXPECT_EQ(tov_elf_obj_attr_section_size(out), 0u);
  ASSERT_TRUE(_tov_mips_elf_reconcile_input_flags(object("b.o", 0x70001005, 4), out));
  EXPECT_EQ(tov_elf_mips_fp_abi(out), 4u);
  EXPECT_EQ(all_messages(), "");
}

TEST_F(MipsFlags, FpAbiWarningTable) {
  // Every ordered pair of different values 1-4, and an unknown one on
  // either side; "I" names the input, "O" the output.
  struct fp_case {
    // The output's value comes first, then the input's; {4, 2} is an input of 2 merged into an
    // output that holds 4.
    uint32_t o, i;
    const char *text;
  };
  const fp_case cases[] = {
      {3, 1, "Warning: I uses FPU hard float, O uses soft float"},
      {3, 2, "Warning: I uses FPU hard float, O uses soft float"},
      {3, 4, "Warning: I uses FPU hard float, O uses soft float"},
      {4, 2, "Warning: I uses -mdouble-float, O uses -mips32r2 -mfp64"},
      {4, 3, "Warning: O uses FPU hard float, I uses soft float"},
      {4, 1, "Warning: I uses -msingle-float, O uses -mips32r2 -mfp64"},
      {2, 3, "Warning: O uses FPU hard float, I uses soft float"},
      {2, 4, "Warning: O uses -mdouble-float, I uses -mips32r2 -mfp64"},
      {2, 1, "Warning: I uses -msingle-float, O uses -mdouble-float"},
      {1, 3, "Warning: O uses FPU hard float, I uses soft float"},
      {1, 4, "Warning: O uses -msingle-float, I uses -mips32r2 -mfp64"},
      {1, 2, "Warning: O uses -msingle-float, I uses -mdouble-float"},
      {3, 9, "Warning: I uses unknown floating point ABI 9"},
      {9, 3, "Warning: O uses unknown floating point ABI 9"},
      {0, 2, nullptr},
      {2, 0, nullptr},
  };
  for (const fp_case &c : cases) {
    SCOPED_TRACE(std::to_string(c.o) + " " + std::to_string(c.i));
    mips_test::messages().clear();
    // Both sides are plain output descriptors with attributes set in memory, so this table runs
    // without the LLVM tools.
    tov *out = output(), *in = output();
    // Puts `out` in the state a first merged input leaves behind, so that `in` is compared with it
    // as a later one.
    tov_elf_mark_obj_attrs_set_up(out);
    tov_elf_set_attr_int(out, TOV_OBJ_ATTR_GNU, Tag_GNU_MIPS_ABI_FP, c.o);
    tov_elf_set_attr_int(in, TOV_OBJ_ATTR_GNU, Tag_GNU_MIPS_ABI_FP, c.i);
    EXPECT_TRUE(mips_elf_merge_obj_attributes(in, out));
    std::string expected = c.text ? std::string(c.text) + "\n" : "";
    // The blanks on both sides keep letters inside words from matching, and p + 1 replaces the
    // letter alone. The loop ends because the file names hold no such lone letter.
    for (size_t p; (p = expected.find(" I ")) != std::string::npos;)
      expected.replace(p + 1, 1, name(in));
    for (size_t p; (p = expected.find(" O ")) != std::string::npos;)
      expected.replace(p + 1, 1, name(out));
    EXPECT_EQ(all_messages(), expected);
    // A nonzero output value stays, even an unknown one: {9, 3} keeps 9. Only 0 gives way, so {0,
    // 2} ends as 2.
    EXPECT_EQ(tov_elf_mips_fp_abi(out), c.o != 0 ? c.o : c.i);
  }
}

TEST_F(MipsFlags, CompatibilityConflictFailsTheInputAfterTheFlagMerge) {
  NEED_TOOLS();
  tov *out = output("mips");
  tov *a = object("a.o", 0x50001005);
  tov *b = object("b.o", 0x70001005);
  ASSERT_TRUE(_tov_mips_elf_reconcile_input_flags(a, out));
  // Set on the opened descriptor, not in the file, so it must come before the merge. The flags of
  // `b` alone would be accepted.
  tov_elf_set_attr_int_string(b, TOV_OBJ_ATTR_GNU, Tag_compatibility, 1, "gnu");
  tov_set_error(tov_error_no_error);
  EXPECT_FALSE(_tov_mips_elf_reconcile_input_flags(b, out));
  EXPECT_EQ(tov_get_error(), tov_error_bad_value);
  EXPECT_EQ(all_messages(),
            "error: " + name(b) + ": Object tag '1, gnu' is incompatible with tag '0, '\n");
  // The flags were merged all the same.
  EXPECT_STREQ(tov_arch_printable_name_of(out), "mips:isa32r2");
}

TEST(MipsFlagsTables, MachineExtensions) {
  struct mach_case {
    uint32_t base, extension;
    bool extends;
  };
  // The relation is reflexive (32, 32), one-way (4100 to 4120 but not back) and follows chains: 33
  // extends 32 and 65 extends 33, so 65 extends 32. Machines on separate branches, such as 33 and
  // 3122, extend each other in neither direction.
  const mach_case cases[] = {
      {32, 32, true},       {32, 33, true},    {33, 32, false},      {32, 64, true},
      {33, 65, true},       {32, 65, true},    {3000, 33, true},     {4000, 6502, true},
      {64, 887680, true},   {3000, 4000, true}, {3122, 33, false},   {33, 3122, false},
      {3122, 3122, true},   {96, 33, false},   {4100, 4120, true},   {4120, 4100, false},
      {8000, 5, true},      {5000, 5500, true}, {10000, 16000, true}, {3000, 3900, true},
  };
  for (const mach_case &c : cases)
    EXPECT_EQ(mips_mach_extends(c.base, c.extension), c.extends) << c.base << " " << c.extension;
}

TEST(MipsFlagsTables, ThirtyTwoBitFlags) {
  // 0x60000000 is a 64-bit ISA, so these first three hold only through the 32bitmode bit (0x100),
  // the O32 ABI (0x1000) or the EABI32 ABI (0x3000). The O64 ABI (0x2000) does not override the
  // ISA.
  EXPECT_TRUE(mips_flags_are_32bit(0x100 | 0x60000000));
  EXPECT_TRUE(mips_flags_are_32bit(0x1000 | 0x60000000));
  EXPECT_TRUE(mips_flags_are_32bit(0x3000 | 0x60000000));
  EXPECT_FALSE(mips_flags_are_32bit(0x2000 | 0x60000000));
  // With no ABI or mode bits the top digit decides alone: mips1, mips2, mips32 and mips32r2 are
  // 32-bit, while the next loop takes mips3, mips4, mips5, mips64 and mips64r2.
  for (uint32_t isa : {0x00000000u, 0x10000000u, 0x50000000u, 0x70000000u})
    EXPECT_TRUE(mips_flags_are_32bit(isa)) << std::hex << isa;
  for (uint32_t isa : {0x20000000u, 0x30000000u, 0x40000000u, 0x60000000u, 0x80000000u})
    EXPECT_FALSE(mips_flags_are_32bit(isa)) << std::hex << isa;
}

// Gaps in the numbering, tags next to the known ones and tags outside the MIPS range give an empty
// string, not null. Two names, for 0x70000032 and 0x70000034, carry a "DT_" prefix that the others
// lack.
TEST(MipsFlagsTables, DynamicTagNames) {
  EXPECT_STREQ(_tov_mips_elf_dynamic_tag_name(0x70000001), "MIPS_RLD_VERSION");
  EXPECT_STREQ(_tov_mips_elf_dynamic_tag_name(0x7000000b), "MIPS_CONFLICTNO");
  EXPECT_STREQ(_tov_mips_elf_dynamic_tag_name(0x7000000c), "");
  EXPECT_STREQ(_tov_mips_elf_dynamic_tag_name(0x70000010), "MIPS_LIBLISTNO");
  EXPECT_STREQ(_tov_mips_elf_dynamic_tag_name(0x70000015), "");
  EXPECT_STREQ(_tov_mips_elf_dynamic_tag_name(0x70000016), "MIPS_RLD_MAP");
  EXPECT_STREQ(_tov_mips_elf_dynamic_tag_name(0x7000001f), "");
  EXPECT_STREQ(_tov_mips_elf_dynamic_tag_name(0x70000020), "MIPS_DELTA_CLASSSYM");
  EXPECT_STREQ(_tov_mips_elf_dynamic_tag_name(0x70000032), "DT_MIPS_PLTGOT");
  EXPECT_STREQ(_tov_mips_elf_dynamic_tag_name(0x70000033), "");
  EXPECT_STREQ(_tov_mips_elf_dynamic_tag_name(0x70000034), "DT_MIPS_RWPLT");
  EXPECT_STREQ(_tov_mips_elf_dynamic_tag_name(0x70000035), "");
  EXPECT_STREQ(_tov_mips_elf_dynamic_tag_name(0x70000000), "");
  EXPECT_STREQ(_tov_mips_elf_dynamic_tag_name(5), "");
}

TEST_F(MipsFlags, AbiNamesAndPrintedFlags) {
  struct print_case {
    uint32_t flags;
    const char *abi;
    const char *printed;
  };
  // In 0x56002107 the 5 is mips32, the 6 is MIPS16 and microMIPS together, 0x2000 is O64, 0x100 is
  // 32bitmode and 7 is noreorder, PIC and CPIC. N32 comes from bit 0x20 with an empty ABI field.
  // The name function and the printer word the odd cases differently: "none" against "[no abi
  // set]", "unknown abi" against "[abi unknown]".
  const print_case cases[] = {
      {0x70001005, "O32", "private flags = 70001005: [abi=O32] [mips32r2] [not 32bitmode] "
                          "[noreorder] [CPIC]\n"},
      {0x56002107, "O64", "private flags = 56002107: [abi=O64] [mips32] [mips16] [micromips] "
                          "[32bitmode] [noreorder] [PIC] [CPIC]\n"},
      {0x88003018, "EABI32", "private flags = 88003018: [abi=EABI32] [mips64r2] [mdmx] "
                             "[not 32bitmode] [XGOT] [UCODE]\n"},
      {0x40004000, "EABI64", "private flags = 40004000: [abi=EABI64] [mips5] [not 32bitmode]\n"},
      {0x00000020, "N32", "private flags = 20: [abi=N32] [mips1] [not 32bitmode]\n"},
      {0x90000000, "none", "private flags = 90000000: [no abi set] [unknown ISA] "
                           "[not 32bitmode]\n"},
      {0x00005000, "unknown abi", "private flags = 5000: [abi unknown] [mips1] "
                                  "[not 32bitmode]\n"},
  };
  for (const print_case &c : cases) {
    tov *f = output();
    ASSERT_TRUE(_tov_mips_elf_store_private_flags(f, c.flags));
    EXPECT_TRUE(tov_elf_data(f)->flags_init);
    EXPECT_STREQ(mips_elf_abi_name(f), c.abi);
    char *text = nullptr;
    size_t size = 0;
    // `text` and `size` are dependable only after a flush or close, so the stream is closed before
    // the comparison. The buffer then belongs to the caller, hence the free at the end.
    FILE *stream = open_memstream(&text, &size);
    EXPECT_TRUE(_tov_mips_elf_describe_private_flags(f, stream));
    std::fclose(stream);
    EXPECT_EQ(std::string(text), c.printed);
    std::free(text);
  }
}

}  // namespace
