// Complex-symbol names: tables of prefix expressions with their values in
// signed and unsigned evaluation, and the texts that must fail (bad
// lengths, names running past the text, division faults, deep nesting,
// unknown operators and names).  Symbols come from a link table and from
// the locals of an object made at test time with yaml2obj.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "tov/elf-relc.h"
#include "tov/elf.h"
#include "tov/format.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"

namespace {

// The error handler is a plain function pointer with no context argument, so its output lands in
// this global. SetUp clears it, and loops that check messages clear it again for each case.
std::vector<std::string> g_messages;
// Formats the message the way the library would print it and stores one element per call, so the
// vector's size counts reports. Text beyond 511 characters is cut.
void capture(const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  g_messages.push_back(buf);
}

// Builds a small finished link by hand. Output .text covers 0x1000 to 0x1040 and .data starts at
// 0x2000. The input .text sits 4 bytes into the output one, and foo is 4 bytes into that input
// section, so foo = 0x1000 + 0x4 + 0x4 = 0x1008.
class ComplexSymbolTest : public ::testing::Test {
 protected:
  tov *out = nullptr, *in_text = nullptr;
  tov_link_info info{};
  tov_elf_complex_context ctx{};
  tov_error_handler_fn old = nullptr;

  void SetUp() override {
    g_messages.clear();
    // The previous handler is kept so that TearDown can put it back; otherwise later tests would
    // still report into g_messages.
    old = tov_install_error_handler(capture);
    out = tov_new_descriptor();
    out->filename = "out";
    tov_section *text = tov_section_for_name(out, ".text");
    text->vma = 0x1000;
    text->size = 0x40;
    tov_section *data = tov_section_for_name(out, ".data");
    data->vma = 0x2000;
    data->size = 0x10;
    info.hash = _tov_generic_link_table_create(nullptr);
    // The table is still empty, so this lookup has to enter the name itself. The later lookup of
    // "und" with three false flags expects an existing entry.
    tov_link_hash_entry *foo = tov_link_hash_lookup(info.hash, "foo", true, true, false);
    foo->type = tov_link_hash_defined;
    in_text = tov_new_descriptor();
    tov_section *input_text = tov_section_for_name(in_text, ".text");
    input_text->output_section = text;
    input_text->output_offset = 0x4;
    foo->def_section = input_text;
    // The value is relative to the input section, not to the output, so evaluation has to add the
    // output offset and the output section's address.
    foo->def_value = 0x4;
    // This name is present in the table but has no definition, which is a different case from a
    // name that was never entered, such as "none".
    tov_link_hash_entry *und = tov_link_hash_lookup(info.hash, "und", true, true, false);
    und->type = tov_link_hash_undefined;
    ctx.output = out;
    ctx.info = &info;
  }
  void TearDown() override {
    // The table goes first because foo points at a section belonging to in_text, and that section
    // points into out.
    _tov_generic_link_table_release(info.hash);
    _tov_free_descriptor(in_text);
    _tov_free_descriptor(out);
    tov_install_error_handler(old);
  }
};

// One text with the results of both evaluations. Expected values are 32 bits wide, so a negative
// result appears as its two's complement: -1 is 0xffffffff.
struct value_case {
  const char *text;
  uint32_t unsigned_value;
  uint32_t signed_value;
};

// Signedness matters for order, right shift, division and remainder. For example, 0xfffffff6 / 2
// is 0x7ffffffb unsigned, but -10 / 2 = -5 = 0xfffffffb signed. A shift count of 0x21 keeps its
// low five bits, 1, so 1 becomes 2. Products wrap: 0x10000 * 0x10001 = 0x100010000 leaves 0x10000.
TEST_F(ComplexSymbolTest, ExpressionsGiveTheirValues) {
  // dot = 0x1010; foo = 0x1008; .text at 0x1000 size 0x40.
  const value_case cases[] = {
      {".", 0x1010, 0x1010},
      {"#1f", 0x1f, 0x1f},
      {"#", 0, 0},
      {"#ffffffffffffffffff", 0xffffffff, 0xffffffff},  // saturates like strtoul
      {"+:s3:foo:#10", 0x1018, 0x1018},
      {"-:.:s3:foo", 8, 8},
      {"-:S9:.text.end:S5:.text", 0x40, 0x40},
      {"S5:.data", 0x2000, 0x2000},
      {"s5:.data", 0x2000, 0x2000},  // no symbol of that name: the section
      {"0-#1", 0xffffffff, 0xffffffff},
      {"0-:#1", 0xffffffff, 0xffffffff},
      {"~#0", 0xffffffff, 0xffffffff},
      {"!#0", 1, 1},
      {"!:#5", 0, 0},
      {"<:#ffffffff:#0", 0, 1},
      {">:#ffffffff:#0", 1, 0},
      {"<=:#80000000:#7fffffff", 0, 1},
      {">=:#80000000:#7fffffff", 1, 0},
      {">>:#80000000:#4", 0x08000000, 0xf8000000},
      {"<<:#1:#21", 2, 2},  // shift counts use their low five bits
      {"/:#fffffff6:#2", 0x7ffffffb, 0xfffffffb},
      {"%:#fffffff7:#2", 1, 0xffffffff},
      {"*:#10000:#10001", 0x10000, 0x10000},
      {"==:#3:#3", 1, 1},
      {"!=:#3:#3", 0, 0},
      {"&&:#2:#0", 0, 0},
      {"||:#0:#4", 1, 1},
      {"^:#ff:#f", 0xf0, 0xf0},
      {"|:#f0:#f", 0xff, 0xff},
      {"&:#f0:#3c", 0x30, 0x30},
      {"+:#1:#2garbage", 3, 3},  // text after the expression is ignored
      {"/:#80000000:#ffffffff", 0, 0},  // unsigned division of the same values is fine
  };
  for (const value_case &c : cases) {
    for (bool sgn : {false, true}) {
      // Signed, this is the most negative value divided by -1, whose quotient does not fit in 32
      // bits. The failure table expects that to be refused.
      if (sgn && std::string(c.text) == "/:#80000000:#ffffffff") continue;
      // No case expects this value, so a call that reports success without storing a result is
      // caught.
      tov_vma v = 0xdead;
      // The fourth argument is the address that "." stands for. With foo at 0x1008, "-:.:s3:foo"
      // gives 0x1010 - 0x1008 = 8.
      ASSERT_TRUE(tov_elf_eval_complex_name(&v, c.text, &ctx, 0x1010, sgn))
          << c.text << (sgn ? " signed" : " unsigned");
      EXPECT_EQ(v, sgn ? c.signed_value : c.unsigned_value) << c.text << (sgn ? " signed" : "");
    }
  }
  EXPECT_TRUE(g_messages.empty());
}

TEST_F(ComplexSymbolTest, PositionMovesBehindTheOperand) {
  const char *text = "+:#1:#2:rest";
  const char *pos = text;
  tov_vma v = 0;
  // This entry point takes the end of the text explicitly and advances the caller's pointer, which
  // is how an operator can find its second operand after evaluating the first. The unread ":rest"
  // is left to the caller and is no error.
  ASSERT_TRUE(_tov_elf_eval_complex_symbol(&v, &pos, text + strlen(text), &ctx, 0, false));
  EXPECT_EQ(v, 3u);
  EXPECT_STREQ(pos, ":rest");
}

struct failure_case {
  const char *text;
  bool is_signed;
  const char *message;  // printed, or "" for none
};

// Malformed text and impossible arithmetic share one error code, and only an unknown operator also
// prints a message. In "s9:foo" nine characters are asked for and three remain, so the length has
// to be checked before the name is read.
TEST_F(ComplexSymbolTest, BadTextsFailWithInvalidOperation) {
  const failure_case cases[] = {
      {"", false, ""},
      {"/:#1:#0", false, ""},
      {"/:#1:#0", true, ""},
      {"%:#1:#0", false, ""},
      {"/:#80000000:#ffffffff", true, ""},  // INT_MIN / -1
      {"%:#80000000:#ffffffff", true, ""},
      {"s9:foo", false, ""},      // the name runs past the text
      {"s3foo", false, ""},       // the separator is taken from the name: 2 chars left
      {"s4", false, ""},          // nothing after the length
      {"s-1:x", false, ""},       // negative length
      {"s5000:x", false, ""},     // too long for a name
      {"s99999999999999999999:x", false, ""},
      {"+:#1", false, ""},        // the right operand is missing
      {"+:#1:", false, ""},
      {"~", false, ""},
      {"?:#1", false, "unknown operator '?' in complex symbol"},
      {"+:#1:@", false, "unknown operator '@' in complex symbol"},
  };
  for (const failure_case &c : cases) {
    g_messages.clear();
    // Error code and messages are global state, so both are reset; a leftover from the previous
    // case could otherwise satisfy the checks.
    tov_set_error(tov_error_no_error);
    tov_vma v = 0;
    EXPECT_FALSE(tov_elf_eval_complex_name(&v, c.text, &ctx, 0, c.is_signed)) << c.text;
    EXPECT_EQ(tov_get_error(), tov_error_invalid_operation) << c.text;
    if (*c.message) {
      ASSERT_EQ(g_messages.size(), 1u) << c.text;
      EXPECT_EQ(g_messages[0], c.message);
    } else {
      EXPECT_TRUE(g_messages.empty()) << c.text;
    }
  }
}

// An unresolved name returns false and prints its own message but leaves the error code alone, so
// a caller cannot rely on the code to recognise this failure. In the third case the name is the
// right operand of a sum, and the failure still comes out with a single message.
TEST_F(ComplexSymbolTest, UndefinedNamesAreReportedAndKeepTheError) {
  const struct {
    const char *text, *message;
  } cases[] = {
      {"s3:und", "undefined symbol reference in complex symbol: und"},
      {"S4:.bss", "undefined section reference in complex symbol: .bss"},
      {"+:#1:s4:none", "undefined symbol reference in complex symbol: none"},
  };
  for (const auto &c : cases) {
    g_messages.clear();
    tov_set_error(tov_error_no_error);
    tov_vma v = 0;
    EXPECT_FALSE(tov_elf_eval_complex_name(&v, c.text, &ctx, 0, false)) << c.text;
    // The code was set to this value just before the call, so equality shows that the evaluator
    // did not touch it.
    EXPECT_EQ(tov_get_error(), tov_error_no_error) << c.text;
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], c.message);
  }
}

TEST_F(ComplexSymbolTest, LengthAndDepthAreBounded) {
  tov_vma v = 0;
  // With the "#" this makes 4096 characters, the longest text accepted; the digit added below
  // makes 4097 and is refused.
  std::string long_text = "#" + std::string(4095, '1');
  EXPECT_TRUE(tov_elf_eval_complex_name(&v, long_text.c_str(), &ctx, 0, false));
  long_text += "1";
  EXPECT_FALSE(tov_elf_eval_complex_name(&v, long_text.c_str(), &ctx, 0, false));

  // Each unary operator costs one level of nesting. Exactly the maximum number is accepted and one
  // more is refused.
  std::string nested(TOV_ELF_COMPLEX_MAX_DEPTH, '~');
  ASSERT_TRUE(tov_elf_eval_complex_name(&v, (nested + "#0").c_str(), &ctx, 0, false));
  EXPECT_EQ(v, 0u);  // an even number of complements
  tov_set_error(tov_error_no_error);
  EXPECT_FALSE(tov_elf_eval_complex_name(&v, (nested + "~#0").c_str(), &ctx, 0, false));
  EXPECT_EQ(tov_get_error(), tov_error_invalid_operation);
  // The deepest text that fits: 4095 operators, all refused long before.
  std::string deepest(4095, '!');
  // The text is 4096 characters long, so it passes the length limit and the depth limit has to
  // stop it.
  EXPECT_FALSE(tov_elf_eval_complex_name(&v, (deepest + ".").c_str(), &ctx, 0, false));
}

// The value goes either to a local symbol or to a link table entry, whichever pointer is given.
// Both forms drop the old section, because the computed value is final and must not be relocated
// again.
TEST_F(ComplexSymbolTest, ApplyingTheValueMakesTheSymbolAbsolute) {
  tov_elf_internal_symbol local{};
  local.st_info = elf_st_info(STB_LOCAL, STT_RELC);
  local.st_shndx = 3;
  ASSERT_TRUE(tov_elf_apply_complex_value(&local, nullptr, 0x55));
  EXPECT_EQ(local.st_shndx, uint32_t(SHN_ABS));
  EXPECT_EQ(local.st_value, 0x55u);
  tov_link_hash_entry *und = tov_link_hash_lookup(info.hash, "und", false, false, false);
  ASSERT_TRUE(tov_elf_apply_complex_value(nullptr, und, 0x66));
  EXPECT_EQ(und->type, tov_link_hash_defined);
  EXPECT_EQ(und->def_section, &tov_abs_section);
  EXPECT_EQ(und->def_value, 0x66u);
  // With neither a local symbol nor a table entry there is nowhere to store the value, which is an
  // error of its own.
  EXPECT_FALSE(tov_elf_apply_complex_value(nullptr, nullptr, 1));
  EXPECT_EQ(tov_get_error(), tov_error_bad_value);
}

// A name that is a local symbol and an output section: 'S' finds the
// section first, 's' the symbol.
TEST_F(ComplexSymbolTest, LocalSymbolsAndSectionsResolveInTheOrderOfTheLetter) {
  if (std::system("command -v yaml2obj >/dev/null 2>&1") != 0) GTEST_SKIP() << "no yaml2obj";
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char tmpl[] = "/tmp/elf_relc_test.XXXXXX";
  std::string dir = mkdtemp(tmpl);
  // The stream is a temporary: it is flushed and closed at the end of this statement, before
  // yaml2obj reads the file.
  std::ofstream(dir + "/a.yaml")
      << "--- !ELF\nFileHeader: { Class: ELFCLASS32, Data: ELFDATA2LSB, Type: ET_REL, "
         "Machine: EM_MIPS }\nSections:\n"
         "  - { Name: .data, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC, SHF_WRITE ], Size: 16 }\n"
         "Symbols:\n  - { Name: .text, Section: .data, Value: 8 }\n";
  ASSERT_EQ(std::system(("yaml2obj " + dir + "/a.yaml -o " + dir + "/a.o").c_str()), 0);
  tov *in = tov_open_read((dir + "/a.o").c_str(), nullptr);
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(tov_recognize_format(in, tov_format_object));
  tov_elf_obj_data *d = tov_elf_data(in);
  // In an ELF symbol table sh_info is the index of the first non-local symbol. Here that is 2: the
  // null symbol and the local .text.
  uint32_t n = d->symtab_hdr.sh_info;
  ASSERT_EQ(n, 2u);
  std::vector<tov_elf_internal_symbol> locals(n);
  ASSERT_NE(tov_elf_get_elf_syms(in, &d->symtab_hdr, n, 0, locals.data(), nullptr, nullptr),
            nullptr);
  tov_section *data = tov_section_by_name(in, ".data");
  data->output_section = tov_section_by_name(out, ".data");
  data->output_offset = 0x4;
  // Runs parallel to the local symbols by index: the null symbol has no section, and symbol 1 is
  // defined in .data.
  std::vector<tov_section *> sections{nullptr, data};
  // The context borrows these pointers, so the descriptor and both vectors must outlive the
  // evaluations below.
  ctx.input = in;
  ctx.local_symbols = locals.data();
  ctx.local_count = n;
  ctx.local_sections = sections.data();
  tov_vma v = 0;
  ASSERT_TRUE(tov_elf_eval_complex_name(&v, "S5:.text", &ctx, 0, false));
  EXPECT_EQ(v, 0x1000u);
  // The local symbol named .text lives in .data: 0x2000 for the output section, 0x4 for the
  // input's place in it and 8 for the symbol give 0x200c.
  ASSERT_TRUE(tov_elf_eval_complex_name(&v, "s5:.text", &ctx, 0, false));
  EXPECT_EQ(v, 0x200cu);
  tov_close_no_write(in);
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
