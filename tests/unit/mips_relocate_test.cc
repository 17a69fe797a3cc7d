// The MIPS relocation of an input section: the value of every type with
// its overflow limit (a table of plain numbers), and the hook itself on a
// small in-memory input: REL addends with HI16/LO16 pairing and the orphan
// HI16 message, JAL regions, JALX between instruction sets and its errors,
// JR/JALR shortening, chained relocations, the small-data overflow message
// printed once, discarded sections, relocatable links and the checks that
// end a section with a message instead of an abort.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "tov/elf.h"
#include "tov/elf32-mips.h"
#include "tov/elflink.h"
#include "tov/elfxx-mips-got.h"
#include "tov/elfxx-mips-link.h"
#include "tov/elfxx-mips-relocate.h"
#include "tov/elfxx-mips.h"
#include "tov/libtov.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "mips_test_util.h"

namespace {

using R = mips_calc_result;

// ---------------------------------------------------------------------
// Values by type.

struct calc_case {
  // Names the row in a failure message, since the loop reports a mismatch from the same two lines
  // whatever the row.
  const char *what;
  uint32_t type;
  // S is the symbol's address, A the addend exactly as the formula receives it, and P the address
  // of the field being relocated.
  uint32_t S, A, P;
  R result;
  // Compared for ok and overflow alone. Rows that expect skip, unsupported or out_of_range put 0
  // here as a filler, not as an expected result.
  uint32_t value;
  // Rows are positional aggregates, so a row that needs a late field such as weak must spell out
  // the defaults before it. New fields belong at the end, or existing rows silently change
  // meaning.
  uint32_t GP = 0, GP0 = 0, G = 0;
  bool local = false, gp_disp = false, cross = false, weak = false, got_ok = true;
};

// Boundary rows come in pairs, the last value that fits and the first that does not. Pc16 over and
// pc16 bottom both yield 0x8000, from 0x20000 >> 2 and from -0x20000 >> 2 cut to 16 bits, so the
// result code is what tells them apart.
TEST(MipsRelocValue, EveryTypeWithItsLimits) {
  // Some worked rows: hi16 carry is (0x9d008000 + 0x8000) >> 16 = 0x9d01. The local 26 row is
  // (0x9d000200 & 0x0fffffff) >> 2 = 0x03400080. Pc23 rounds P down to a word first, so
  // (0x9d000400 - 0x9d000000) >> 2 = 0x100. Gprel16 and lo16 _gp_disp values are not cut to 16
  // bits, hence 0xffff8000 and 0x03007ff4.
  const calc_case rows[] = {
      {"32", R_MIPS_32, 0xa0000100, 4, 0, R::ok, 0xa0000104},
      {"REL32", R_MIPS_REL32, 0xa0000100, 4, 0, R::ok, 4},
      {"16 fits", R_MIPS_16, 0x7000, 0xfff, 0, R::ok, 0x7fff},
      {"16 over", R_MIPS_16, 0x7001, 0xfff, 0, R::overflow, 0x8000},
      {"16 negative addend", R_MIPS_16, 0x10, 0xfff0, 0, R::ok, 0},
      {"26 jal", R_MIPS_26, 0x9d000100, 0, 0x9d000000, R::ok, 0x03400040},
      {"26 other region", R_MIPS_26, 0xa0000000, 0, 0x9d000000, R::overflow, 0},
      {"26 local keeps the region of P", R_MIPS_26, 0x9d000100, 0x100, 0x9d000000, R::ok,
       0x03400080, 0, 0, 0, true},
      {"26 undefined weak", R_MIPS_26, 0, 0, 0x9d000000, R::ok, 0, 0, 0, 0, false, false, false,
       true},
      {"26 jalx to microMIPS", R_MIPS_26, 0x9d000101, 0, 0x9d000000, R::ok, 0x03400040, 0, 0, 0,
       false, false, true},
      {"26 jalx misaligned", R_MIPS_26, 0x9d000103, 0, 0x9d000000, R::out_of_range, 0, 0, 0, 0,
       false, false, true},
      {"micro 26 in microMIPS", R_MICROMIPS_26_S1, 0x9d000101, 0, 0x9d000000, R::ok, 0x02800080},
      {"micro 26 to MIPS", R_MICROMIPS_26_S1, 0x9d000100, 0, 0x9d000000, R::ok, 0x03400040, 0, 0,
       0, false, false, true},
      {"micro 26 to MIPS misaligned", R_MICROMIPS_26_S1, 0x9d000102, 0, 0x9d000000,
       R::out_of_range, 0, 0, 0, 0, false, false, true},
      {"hi16 carry", R_MIPS_HI16, 0x9d000000, 0x8000, 0, R::ok, 0x9d01},
      {"hi16 no carry", R_MIPS_HI16, 0x9d000000, 0x7fff, 0, R::ok, 0x9d00},
      {"lo16", R_MIPS_LO16, 0x9d000000, 0x8000, 0, R::ok, 0x8000},
      {"hi16 _gp_disp", R_MIPS_HI16, 0, 0, 0x9d000000, R::ok, 0x0301, 0xa0008000, 0, 0, false,
       true},
      {"hi16 _gp_disp below", R_MIPS_HI16, 0, 0, 0xa0000000, R::overflow, 0xe301, 0x83008000, 0,
       0, false, true},
      {"lo16 _gp_disp", R_MIPS_LO16, 0, 0, 0x9d000010, R::ok, 0x03007ff4, 0xa0008000, 0, 0,
       false, true},
      {"micro lo16 _gp_disp", R_MICROMIPS_LO16, 0, 0, 0x9d000010, R::ok, 0x03007ff3, 0xa0008000,
       0, 0, false, true},
      {"got16 _gp_disp", R_MIPS_GOT16, 0, 0, 0, R::unsupported, 0, 0, 0, 0, false, true},
      {"gprel16 top", R_MIPS_GPREL16, 0xa0007fff, 0, 0, R::ok, 0x7fff, 0xa0000000},
      {"gprel16 over", R_MIPS_GPREL16, 0xa0008000, 0, 0, R::overflow, 0x8000, 0xa0000000},
      {"gprel16 bottom", R_MIPS_GPREL16, 0x9fff8000, 0, 0, R::ok, 0xffff8000, 0xa0000000},
      {"gprel16 local gp0", R_MIPS_GPREL16, 0xa0000010, 0xfff0, 0, R::ok, 0x100, 0xa0000000,
       0x100, 0, true},
      {"gprel32", R_MIPS_GPREL32, 0xa0010000, 8, 0, R::ok, 0x10008, 0xa0000000},
      {"pc16 top", R_MIPS_PC16, 0x9d01fffc, 0, 0x9d000000, R::ok, 0x7fff},
      {"pc16 over", R_MIPS_PC16, 0x9d020000, 0, 0x9d000000, R::overflow, 0x8000},
      {"pc16 bottom", R_MIPS_PC16, 0x9d000000, 0, 0x9d020000, R::ok, 0x8000},
      {"pc16 addend", R_MIPS_PC16, 0x9d000000, 0x3fffc, 0x9d000000, R::ok, 0xffff},
      {"pc7 top", R_MICROMIPS_PC7_S1, 0x9d00007e, 0, 0x9d000000, R::ok, 0x3f},
      {"pc7 over", R_MICROMIPS_PC7_S1, 0x9d000080, 0, 0x9d000000, R::overflow, 0x40},
      {"pc7 bottom", R_MICROMIPS_PC7_S1, 0x9d000000, 0, 0x9d000080, R::ok, 0x40},
      {"pc10 top", R_MICROMIPS_PC10_S1, 0x9d0003fe, 0, 0x9d000000, R::ok, 0x1ff},
      {"pc10 over", R_MICROMIPS_PC10_S1, 0x9d000400, 0, 0x9d000000, R::overflow, 0x200},
      {"pc16_s1 top", R_MICROMIPS_PC16_S1, 0x9d00fffe, 0, 0x9d000000, R::ok, 0x7fff},
      {"pc16_s1 over", R_MICROMIPS_PC16_S1, 0x9d010000, 0, 0x9d000000, R::overflow, 0x8000},
      {"pc16_s1 addend", R_MICROMIPS_PC16_S1, 0x9d000000, 0x1fffc, 0x9d000000, R::ok, 0xfffe},
      {"pc23", R_MICROMIPS_PC23_S2, 0x9d000400, 0, 0x9d000002, R::ok, 0x100},
      {"pc23 over", R_MICROMIPS_PC23_S2, 0x9e000000, 0, 0x9d000000, R::overflow, 0x400000},
      {"pc32", R_MIPS_PC32, 0x9d000100, 4, 0x9d000000, R::ok, 0x104},
      {"sub", R_MIPS_SUB, 0x100, 0x10, 0, R::ok, 0xf0},
      {"got16 slot", R_MIPS_GOT16, 0, 0, 0, R::ok, 0x7ff0, 0, 0, 0x7ff0},
      {"got16 far slot", R_MIPS_GOT16, 0, 0, 0, R::overflow, 0x8000, 0, 0, 0x8000},
      {"call16 below gp", R_MIPS_CALL16, 0, 0, 0, R::ok, 0xffff8000, 0, 0, 0xffff8000},
      {"got16 without slot", R_MIPS_GOT16, 0, 0, 0, R::out_of_range, 0, 0, 0, 0, false, false,
       false, false, false},
      {"got_hi16", R_MIPS_GOT_HI16, 0, 0, 0, R::ok, 0x1, 0, 0, 0x8000},
      {"call_lo16", R_MIPS_CALL_LO16, 0, 0, 0, R::ok, 0x8000, 0, 0, 0x18000},
      {"higher", R_MIPS_HIGHER, 0, 0, 0, R::unsupported, 0},
      {"highest", R_MIPS_HIGHEST, 0, 0, 0, R::unsupported, 0},
      {"micro higher", R_MICROMIPS_HIGHER, 0, 0, 0, R::unsupported, 0},
      {"micro highest", R_MICROMIPS_HIGHEST, 0, 0, 0, R::unsupported, 0},
      {"shift5 has no formula", R_MIPS_SHIFT5, 0, 0, 0, R::unsupported, 0},
      {"none", R_MIPS_NONE, 1, 1, 1, R::skip, 0},
      {"vtentry", R_MIPS_GNU_VTENTRY, 1, 1, 1, R::skip, 0},
  };
  for (const calc_case &c : rows) {
    // A fresh zeroed set for each row keeps one row's flags from leaking into the next.
    mips_reloc_values v{};
    v.type = c.type;
    v.howto = mips_elf32_howto_for_type(c.type, false);
    v.S = c.S;
    v.A = c.A;
    v.P = c.P;
    v.GP = c.GP;
    v.GP0 = c.GP0;
    v.G = c.G;
    v.got_ok = c.got_ok;
    v.local = c.local;
    v.gp_disp = c.gp_disp;
    v.cross_isa = c.cross;
    v.undefined_weak = c.weak;
    // Both binding flags are on for the whole table, so no row here covers a preemptible symbol;
    // the JALR test below does.
    v.binds_locally = true;
    v.call_binds_locally = true;
    // A marker that no row expects. If the function returned ok or overflow without storing a
    // value, the comparison below would fail instead of passing on a leftover.
    uint32_t value = 0xdeadbeef;
    R result = mips_elf_calculate_value(v, &value);
    EXPECT_EQ(static_cast<int>(result), static_cast<int>(c.result)) << c.what;
    // An overflow still has to deliver its value, because the hook stores the truncated field
    // after reporting it.
    if (result == R::ok || result == R::overflow) {
      EXPECT_EQ(value, c.value) << c.what << std::hex << " got 0x" << value;
    }
  }
}

TEST(MipsRelocValue, JalrToAPreemptibleFunctionStoresNothing) {
  mips_reloc_values v{};
  v.type = R_MIPS_JALR;
  v.howto = mips_elf32_howto_for_type(R_MIPS_JALR, false);
  v.S = 0x9d000100;
  // With an entry present and call_binds_locally still false from the zeroed struct, the call may
  // end up elsewhere at run time, so the first calculation must skip. Setting the flag alone turns
  // the same input into a plain address.
  v.has_entry = true;
  uint32_t value;
  EXPECT_EQ(mips_elf_calculate_value(v, &value), R::skip);
  v.call_binds_locally = true;
  EXPECT_EQ(mips_elf_calculate_value(v, &value), R::ok);
  EXPECT_EQ(value, 0x9d000100u);
}

// One value set is reused for three types, so type and howto have to be changed together before
// each call. S and tls_base stay the same, which puts the symbol 0x12345 into the TLS block
// throughout.
TEST(MipsRelocValue, TlsAndSectionDisplacements) {
  mips_reloc_values v{};
  v.howto = mips_elf32_howto_for_type(R_MIPS_TLS_DTPREL_HI16, false);
  v.type = R_MIPS_TLS_DTPREL_HI16;
  v.S = 0xa0012345;
  v.tls_base = 0xa0000000;
  uint32_t value;
  ASSERT_EQ(mips_elf_calculate_value(v, &value), R::ok);
  EXPECT_EQ(value, 0x1u);  // high(0x12345 - 0x8000)
  v.type = R_MIPS_TLS_TPREL_LO16;
  v.howto = mips_elf32_howto_for_type(v.type, false);
  ASSERT_EQ(mips_elf_calculate_value(v, &value), R::ok);
  EXPECT_EQ(value, 0xb345u);  // 0x12345 - 0x7000, low half
  // The displacement takes the symbol's offset within its section off S: 0xa0012345 - 0x45 =
  // 0xa0012300.
  v.type = R_MIPS_SCN_DISP;
  v.howto = mips_elf32_howto_for_type(v.type, false);
  v.section_offset = 0x45;
  ASSERT_EQ(mips_elf_calculate_value(v, &value), R::ok);
  EXPECT_EQ(value, 0xa0012300u);
}

// ---------------------------------------------------------------------
// The hook on an in-memory input.

std::vector<std::string> g_events;

// Records the call as one line of text, so a test can compare wording, order and count in a single
// string comparison. Returning true never cancels the link from here.
bool on_warning(tov_link_info *, const char *warning, const char *symbol, tov *, tov_section *,
                uint32_t address) {
  char buf[300];
  // A null symbol is printed as an empty string, because passing null to %s is undefined.
  std::snprintf(buf, sizeof buf, "warning 0x%x: %s (%s)", address, warning,
                symbol ? symbol : "");
  g_events.push_back(buf);
  return true;
}
// What on_overflow answers. A test that sets it to false makes the link refuse the overflow; SetUp
// puts it back to true, so the setting does not reach the next test.
bool g_overflow_answer = true;
bool on_overflow(tov_link_info *, tov_link_hash_entry *, const char *name, const char *reloc_name,
                 uint32_t, tov *, tov_section *, uint32_t address) {
  char buf[300];
  std::snprintf(buf, sizeof buf, "overflow 0x%x: %s against `%s'", address, reloc_name, name);
  g_events.push_back(buf);
  return g_overflow_answer;
}
bool on_undefined(tov_link_info *, const char *name, tov *, tov_section *, uint32_t address,
                  bool error) {
  char buf[300];
  // The error flag becomes part of the text, so a test can tell an undefined symbol treated as an
  // error from one treated as a warning.
  std::snprintf(buf, sizeof buf, "undefined 0x%x: %s%s", address, name, error ? " error" : "");
  g_events.push_back(buf);
  return true;
}
void on_print_error(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  // The string argument is fetched for the one format known to carry it. Any other format is
  // recorded unexpanded, since reading an argument that was not passed would be undefined.
  const char *text = std::strcmp(format, "%P: %s\n") == 0 ? va_arg(ap, const char *) : format;
  g_events.push_back(std::string("einfo: ") + text);
  va_end(ap);
}
// Drops the text altogether, for the test that provokes a message per relocation and measures
// time.
void quiet_error(const char *, ...) {}

// Just these four callbacks are filled in. A test that drives the link into another one has to add
// it here first.
const tov_link_callbacks kCallbacks = [] {
  tov_link_callbacks c{};
  c.warning = on_warning;
  c.undefined_symbol = on_undefined;
  c.reloc_overflow = on_overflow;
  c.print_error = on_print_error;
  return c;
}();

// A test builds its input with global(), put32() or put16() and rel(), then calls run() and looks
// at the contents, the messages and the events. All sections live in the fixture itself; the two
// descriptors and the link table are released in TearDown.
struct MipsRelocate : testing::Test {
  tov *output = nullptr;
  tov *input = nullptr;
  tov_link_info info{};
  mips_link_table *table = nullptr;
  tov_error_handler_fn old_handler = nullptr;
  tov_assert_handler_fn old_assert = nullptr;

  // Output sections and the input's .text (at 0x9d000000) and .data (at
  // 0xa0000000 + 0x100).
  tov_section out_text{}, out_data{}, text{}, data_sec{}, gone{};
  tov_elf_section_data text_data{};
  tov_elf_internal_section_header rel_hdr{};
  std::vector<uint8_t> contents;
  // Kept in the order of the rel() calls, which matters for HI16/LO16 pairs and for chains at one
  // offset. The hook gets this very array and may change it.
  std::vector<tov_elf_internal_reloc> relocs;
  // Local symbols: 0 null, 1 section .text, 2 section .data, 3 "loc" in
  // .text at 0x40, 4 section of a discarded section.  Globals follow.
  std::vector<tov_elf_internal_symbol> locals;
  // Parallel to locals: entry i is the section of local symbol i, so both lists must be extended
  // together.
  std::vector<tov_section *> local_sections;
  // Global number i has symbol index locals.size() + i in a relocation.
  std::vector<tov_elf_link_hash_entry *> globals;

  void SetUp() override {
    g_events.clear();
    g_overflow_answer = true;
    mips_test::messages().clear();
    old_handler = tov_install_error_handler(mips_test::capture_error);
    // Assertion reports are swallowed, so what a test sees is the return value, the error code and
    // the messages.
    old_assert = tov_install_assert_handler([](const char *, const char *, const char *, int) {});
    output = make("out");
    input = make("in.o");
    info.hash = _tov_mips_elf_alloc_link_table(output);
    ASSERT_NE(info.hash, nullptr);
    info.output = output;
    info.callbacks = &kCallbacks;
    info.executable = 1;
    table = mips_link_table_of(&info);

    out_text.name = ".text";
    out_text.vma = 0x9d000000;
    out_data.name = ".data";
    out_data.vma = 0xa0000000;
    text.name = ".text";
    text.owner = input;
    text.output_section = &out_text;
    data_sec.name = ".data";
    data_sec.owner = input;
    data_sec.output_section = &out_data;
    // Shifts the input's data away from the start of its output section, so a forgotten
    // output_offset shows up as a result 0x100 too small. Offset 0x20 in .data is address
    // 0xa0000120.
    data_sec.output_offset = 0x100;
    gone.name = ".text.gone";
    gone.owner = input;
    // An input section mapped to the absolute section stands for one that the link has discarded.
    gone.output_section = &tov_abs_section;
    text.format_data = &text_data;
    text_data.rel.hdr = &rel_hdr;
    // Eight bytes is the size of a REL entry, which has no addend member. Addends therefore come
    // out of the section contents.
    rel_hdr.sh_entsize = 8;
    set_size(64);

    tov_elf_internal_symbol null_sym{}, text_sym{}, data_sym{}, loc{}, gone_sym{};
    text_sym.st_info = STT_SECTION;
    data_sym.st_info = STT_SECTION;
    gone_sym.st_info = STT_SECTION;
    loc.st_info = STT_FUNC;
    // With .text placed at output offset 0, this symbol is at 0x9d000040.
    loc.st_value = 0x40;
    locals = {null_sym, text_sym, data_sym, loc, gone_sym};
    local_sections = {&tov_und_section, &text, &data_sec, &text, &gone};
    tov_elf_data(input)->header.e_flags = 0x50001005;
    tov_elf_data(output)->header.e_flags = 0x50001005;
  }
  void TearDown() override {
    // The array belongs to the fixture's vector, not to the descriptor, so it is detached before
    // the descriptor is freed.
    tov_elf_data(input)->sym_hashes = nullptr;
    // The table was allocated for the output descriptor and goes first, while that descriptor
    // still exists.
    _tov_mips_elf_free_link_table(info.hash);
    tov_install_error_handler(old_handler);
    tov_install_assert_handler(old_assert);
    _tov_free_descriptor(input);
    _tov_free_descriptor(output);
  }
  static tov *make(const char *name) {
    tov *f = tov_new_descriptor();
    f->filename = name;
    f->target = &tov_elf32_tradlittlemips_vec;
    f->format = tov_format_object;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(tov_elf_make_object_data(f));
    return f;
  }
  // Replaces the contents with zeros, so it must come before any put32() or put16(). It also keeps
  // the section size equal to the buffer size, which the bounds checks of the hook depend on.
  void set_size(uint32_t n) {
    contents.assign(n, 0);
    text.size = n;
  }
  // A global symbol defined in .text (or .data) at `value` (an offset in
  // the section), or undefined / undefined weak.
  uint32_t global(const char *name, tov_link_hash_type kind, tov_section *in = nullptr,
                  uint32_t value = 0, uint8_t other = 0) {
    auto *e = reinterpret_cast<tov_elf_link_hash_entry *>(
        tov_link_hash_lookup(info.hash, name, true, true, false));
    e->generic.type = kind;
    // The section and offset are filled in for a defined symbol alone; for the undefined kinds the
    // in and value arguments are ignored.
    if (kind == tov_link_hash_defined) {
      e->generic.def_section = in != nullptr ? in : &text;
      e->generic.def_value = value;
      e->regular_def = 1;
    }
    // Carries the instruction set of a function: the tests use 0x80 for microMIPS and 0xf0 for
    // MIPS16.
    e->st_other = other;
    globals.push_back(e);
    // The index a relocation uses. With five locals the first global is 5 and the second 6, so
    // adding a local after the first call would make indices already returned wrong.
    return static_cast<uint32_t>(locals.size() + globals.size() - 1);
  }
  // Writes in the byte order of the input's target. There is no bounds check, so off + 4 must stay
  // within the size given to set_size().
  void put32(uint32_t off, uint32_t v) { input->target->write_data32(v, &contents[off]); }
  void put16(uint32_t off, uint32_t v) { input->target->write_data16(v, &contents[off]); }
  uint32_t get32(uint32_t off) { return input->target->read_data32(&contents[off]); }
  uint32_t get16(uint32_t off) { return input->target->read_data16(&contents[off]); }
  void rel(uint32_t offset, uint32_t symbol, uint32_t type) {
    // The addend is left at 0; a test puts the real one into the field with put32() or put16().
    relocs.push_back({offset, elf32_r_info(symbol, type), 0});
  }
  // Brings the headers in line with the current vectors and runs the hook. It can be called again
  // in one test, but contents, events and messages carry over, so a test clears what it wants to
  // start afresh.
  int run() {
    tov_elf_obj_data *d = tov_elf_data(input);
    d->symtab_hdr.sh_info = static_cast<uint32_t>(locals.size());
    d->symtab_hdr.sh_entsize = 16;
    d->symtab_hdr.sh_size = static_cast<uint32_t>((locals.size() + globals.size()) * 16);
    // Taken anew on every run, because growing the vector may have moved its storage.
    d->sym_hashes = globals.data();
    text.reloc_count = static_cast<uint32_t>(relocs.size());
    rel_hdr.sh_size = text.reloc_count * 8;
    // Clears the error of an earlier run, so that tov_get_error() afterwards speaks for this one.
    tov_set_error(tov_error_no_error);
    return _tov_mips_elf_relocate_section(output, &info, input, &text, contents.data(),
                                          relocs.data(), locals.data(), local_sections.data());
  }
  std::string messages() { return mips_test::all_messages(); }
  std::string events() {
    std::string s;
    for (const std::string &e : g_events) s += e + "\n";
    return s;
  }
};

TEST_F(MipsRelocate, WordWithAddend) {
  // The field's own 4 is the addend: 0xa0000000 + 0x100 + 0x20 + 4 = 0xa0000124.
  uint32_t g = global("sym", tov_link_hash_defined, &data_sec, 0x20);
  put32(0, 4);
  rel(0, g, R_MIPS_32);
  ASSERT_EQ(run(), 1) << messages();
  EXPECT_EQ(get32(0), 0xa0000124u);
}

// For g, (0x9d000100 & 0x0fffffff) >> 2 = 0x03400040 is merged with the jal opcode. The address of
// far, 0xa0000100, differs in the top four bits, which a jal takes from its own location.
TEST_F(MipsRelocate, JalInTheSameRegionAndOverflowIntoAnother) {
  uint32_t g = global("g", tov_link_hash_defined, &text, 0x100);
  uint32_t far = global("far", tov_link_hash_defined, &data_sec, 0);
  // An undefined weak symbol has address 0, also outside the region of P, yet it must neither
  // overflow nor be reported. The field stays 0.
  uint32_t weak = global("w", tov_link_hash_undefweak);
  put32(0, 0x0c000000);
  put32(8, 0x0c000000);
  put32(16, 0x0c000000);
  rel(0, g, R_MIPS_26);
  rel(8, far, R_MIPS_26);
  rel(16, weak, R_MIPS_26);
  ASSERT_EQ(run(), 1) << messages();
  EXPECT_EQ(get32(0), 0x0f400040u);
  EXPECT_EQ(events(), "overflow 0x8: R_MIPS_26 against `far'\n");
  EXPECT_EQ(get32(8), 0x0c000040u);  // the truncated value is stored
  EXPECT_EQ(get32(16), 0x0c000000u);
}

TEST_F(MipsRelocate, RefusedOverflowEndsTheSection) {
  // The same relocation as in the test above, but now the callback's false has to turn into a
  // failed section with an error code.
  g_overflow_answer = false;
  uint32_t far = global("far", tov_link_hash_defined, &data_sec, 0);
  put32(0, 0x0c000000);
  rel(0, far, R_MIPS_26);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(tov_get_error(), tov_error_bad_value);
}

TEST_F(MipsRelocate, Hi16TakesTheCarryOfItsLo16) {
  uint32_t g = global("sym", tov_link_hash_defined, &text, 0);
  // lui $2, %hi(sym+0x8000); addiu $2, $2, %lo(sym+0x8000)
  put32(0, 0x3c020001);
  put32(4, 0x24428000);
  rel(0, g, R_MIPS_HI16);
  rel(4, g, R_MIPS_LO16);
  ASSERT_EQ(run(), 1) << messages();
  EXPECT_EQ(get32(0), 0x3c029d01u);
  EXPECT_EQ(get32(4), 0x24428000u);
  EXPECT_EQ(messages(), "");
}

TEST_F(MipsRelocate, OrphanHi16IsReportedAndKeepsItsOwnAddend) {
  // The offset is chosen so that the addend's scale shows. The field's 1 is added unshifted and
  // gives 0x9d01; taken as 1 << 16 it would give 0x9d02.
  uint32_t g = global("g", tov_link_hash_defined, &text, 0xfff0);
  uint32_t h = global("h", tov_link_hash_defined, &text, 0);
  put32(0, 0x3c020001);
  put32(4, 0x24420000);
  rel(0, g, R_MIPS_HI16);
  rel(4, h, R_MIPS_LO16);  // another symbol's
  ASSERT_EQ(run(), 1) << messages();
  EXPECT_EQ(messages(),
            "in.o: Can't find matching LO16 reloc against `g' for R_MIPS_HI16 at 0x0 in section "
            "`.text'\n");
  EXPECT_EQ(get32(0), 0x3c029d01u);  // high(0x9d00fff0 + 1)
}

// If each HI16 searched the rest of the list for its LO16, this input would cost about n * n / 2 =
// 5,000,000,000 steps. The time limit catches such a search.
TEST_F(MipsRelocate, ManyOrphanHi16sStayLinear) {
  // Replaces the capturing handler so that storing 100000 messages is not part of the measurement.
  // TearDown restores the handler saved in SetUp, so nothing has to be undone here.
  tov_install_error_handler(quiet_error);
  const uint32_t n = 100000;
  set_size(n * 4);
  uint32_t g = global("g", tov_link_hash_defined, &text, 0);
  for (uint32_t i = 0; i < n; ++i) {
    put32(i * 4, 0x3c020000);
    rel(i * 4, g, R_MIPS_HI16);
  }
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run(), 1);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 2.0);
  // The last word proves that the pass reached the end of the list.
  EXPECT_EQ(get32((n - 1) * 4), 0x3c029d00u);
}

// For near the distance is 0xa0000110 - 0xa0008000 = -0x7ef0, stored as 0x8110. For far it is
// 0x8100, just above the limit 0x7fff. Two overflows produce two callbacks but a single hint about
// the small-data size.
TEST_F(MipsRelocate, GpRelativeAgainstGpAndTheSmallDataMessageOnce) {
  mips_elf_set_gp_value(output, 0xa0008000);
  uint32_t near = global("near", tov_link_hash_defined, &data_sec, 0x10);
  uint32_t far = global("far", tov_link_hash_defined, &data_sec, 0x10000);
  put32(0, 0x8f820000);
  put32(4, 0x8f820000);
  put32(8, 0x8f820000);
  // The 32-bit form takes its addend from the whole word: -0x7ef0 + 8 = 0xffff8118.
  put32(12, 8);
  rel(0, near, R_MIPS_GPREL16);
  rel(4, far, R_MIPS_GPREL16);
  rel(8, far, R_MIPS_GPREL16);
  rel(12, near, R_MIPS_GPREL32);
  ASSERT_EQ(run(), 1) << messages();
  EXPECT_EQ(get32(0), 0x8f828110u);  // 0xa0000110 - 0xa0008000
  EXPECT_EQ(get32(12), 0xffff8118u);
  EXPECT_EQ(events(),
            "einfo: small-data section exceeds 64KB; lower small-data size limit (see option -G)\n"
            "overflow 0x4: R_MIPS_GPREL16 against `far'\n"
            "overflow 0x8: R_MIPS_GPREL16 against `far'\n");
}

TEST_F(MipsRelocate, Pc16OverflowStoresTheTruncatedValue) {
  // Branches at 0x9d000000 and 0x9d000004, both 0x20000 from their target.
  uint32_t a = global("a", tov_link_hash_defined, &text, 0x20000);
  uint32_t b = global("b", tov_link_hash_defined, &text, 0x20004);
  put32(0, 0x10000000);
  put32(4, 0x10000000);
  rel(0, a, R_MIPS_PC16);
  rel(4, b, R_MIPS_PC16);
  ASSERT_EQ(run(), 1) << messages();
  // 0x20000 >> 2 = 0x8000 is one above the signed maximum, and it lands in the field without
  // touching the branch opcode.
  EXPECT_EQ(get32(0), 0x10008000u);
  EXPECT_EQ(get32(4), 0x10008000u);
  EXPECT_EQ(events(),
            "overflow 0x0: R_MIPS_PC16 against `a'\n"
            "overflow 0x4: R_MIPS_PC16 against `b'\n");
}

TEST_F(MipsRelocate, Pc16LastWordThatFits) {
  uint32_t fits = global("fits", tov_link_hash_defined, &text, 0x1fffc);
  // The reach is counted in words, so 0x1fffc >> 2 = 0x7fff is the largest forward step.
  put32(0, 0x10000000);
  rel(0, fits, R_MIPS_PC16);
  ASSERT_EQ(run(), 1) << messages();
  EXPECT_EQ(get32(0), 0x10007fffu);
  EXPECT_EQ(events(), "");
}

TEST_F(MipsRelocate, JalToMicroMipsBecomesJalx) {
  // Bit 0 of 0x101 marks compressed code and is not part of the jump address. The target 0x100 is
  // word aligned, as jalx requires, and the opcode changes from 0x0c000000 to 0x74000000 around
  // the field 0x03400040.
  uint32_t f = global("f", tov_link_hash_defined, &text, 0x101, 0x80);
  put32(0, 0x0c000000);
  rel(0, f, R_MIPS_26);
  ASSERT_EQ(run(), 1) << messages();
  EXPECT_EQ(get32(0), 0x77400040u);  // jalx 0x9d000100
}

TEST_F(MipsRelocate, CrossIsaJumpThroughAPlainJumpFails) {
  uint32_t f = global("f", tov_link_hash_defined, &text, 0x101, 0x80);
  // Unlike jal, j has no counterpart that switches the instruction set, so the relocation must
  // fail.
  put32(0, 0x08000000);  // j
  rel(0, f, R_MIPS_26);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(messages(),
            "in.o: .text+0x0: Unsupported jump between ISA modes; consider recompiling with "
            "interlinking enabled (-minterlink-compressed).\n");
  EXPECT_EQ(tov_get_error(), tov_error_bad_value);
  // A refused jump leaves the instruction as it was.
  EXPECT_EQ(get32(0), 0x08000000u);
}

TEST_F(MipsRelocate, JalxToANonWordAlignedAddressFails) {
  // Without the mode bit the target is 0x102. The jalx field counts words and cannot express that
  // address.
  uint32_t f = global("f", tov_link_hash_defined, &text, 0x103, 0x80);
  put32(0, 0x0c000000);
  rel(0, f, R_MIPS_26);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(events(), "warning 0x0: JALX to a non-word-aligned address (f)\n");
  EXPECT_EQ(tov_get_error(), tov_error_bad_value);
}

TEST_F(MipsRelocate, MicroMipsCallsMips16Refused) {
  uint32_t f = global("f", tov_link_hash_defined, &text, 0x101, 0xf0);
  put32(0, 0);
  rel(0, f, R_MICROMIPS_26_S1);
  EXPECT_EQ(run(), 0);
  // The refusal is reported on two channels: the reason goes to the error handler, and the
  // relocation that failed goes to the warning callback.
  EXPECT_EQ(messages(), "MIPS16 and microMIPS functions cannot call each other\n");
  EXPECT_EQ(events(), "warning 0x0: internal error: unsupported relocation error (f)\n");
}

// A branch counts words from its delay slot. For the jr at 0 that is (0x20 - 4) >> 2 = 7, for the
// jalr at 8 it is (0x20 - 0xc) >> 2 = 5. The third distance, 0x30000 - 0x14 = 0x2ffec, exceeds
// 0x1fffc, so the register jump stays and no overflow is reported.
TEST_F(MipsRelocate, JrAndJalrThroughT9BecomeBranches) {
  uint32_t near = global("near", tov_link_hash_defined, &text, 0x20);
  uint32_t far = global("far", tov_link_hash_defined, &text, 0x30000);
  put32(0, 0x03200008);   // jr $25
  put32(8, 0x0320f809);   // jalr $25
  put32(16, 0x0320f809);  // jalr $25, too far for bal
  rel(0, near, R_MIPS_JALR);
  rel(8, near, R_MIPS_JALR);
  rel(16, far, R_MIPS_JALR);
  ASSERT_EQ(run(), 1) << messages();
  EXPECT_EQ(get32(0), 0x10000007u);  // b near
  EXPECT_EQ(get32(8), 0x04110005u);  // bal near
  EXPECT_EQ(get32(16), 0x0320f809u);
}

TEST_F(MipsRelocate, ChainedRelocationsHandTheirValueOn) {
  uint32_t a = global("a", tov_link_hash_defined, &text, 0x10);
  uint32_t b = global("b", tov_link_hash_defined, &data_sec, 0);
  put32(0, 5);
  // Sharing an offset is what links the two relocations. The first result becomes the addend of
  // the second and is not stored itself, so swapping these two lines would change the outcome.
  rel(0, a, R_MIPS_32);  // 0x9d000015, handed on
  rel(0, b, R_MIPS_SUB);  // S - A = 0xa0000100 - 0x9d000015
  ASSERT_EQ(run(), 1) << messages();
  EXPECT_EQ(get32(0), 0x030000ebu);
}

TEST_F(MipsRelocate, GpDispPairsAndOtherUsesAreUnsupported) {
  mips_elf_set_gp_value(output, 0xa0008000);
  // The symbol is left undefined on purpose: _gp_disp is computed from gp and the place, and no
  // undefined-symbol event may appear for it.
  uint32_t gd = global("_gp_disp", tov_link_hash_undefined);
  put32(0, 0x3c1c0000);
  put32(4, 0x279c0000);
  rel(0, gd, R_MIPS_HI16);
  rel(4, gd, R_MIPS_LO16);
  ASSERT_EQ(run(), 1) << messages();
  // 0xa0008000 - 0x9d000000 = 0x03008000, whose high half rounds up to 0x0301 because the low half
  // 0x8000 is negative when sign-extended.
  EXPECT_EQ(get32(0), 0x3c1c0301u);
  EXPECT_EQ(get32(4), 0x279c8000u);  // gp - P + 4 with P at 4, low half
  relocs.clear();
  rel(8, gd, R_MIPS_GOT16);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(events(), "warning 0x8: internal error: unsupported relocation error (_gp_disp)\n");
}

TEST_F(MipsRelocate, UndefinedSymbolIsReportedAndSkipped) {
  uint32_t u = global("missing", tov_link_hash_undefined);
  // Selects the policy for unresolved symbols in object files; the error suffix in the expected
  // event comes from it.
  info.unresolved_syms_in_objects = TOV_REPORT_ERROR;
  put32(0, 4);
  rel(0, u, R_MIPS_32);
  ASSERT_EQ(run(), 1) << messages();
  EXPECT_EQ(events(), "undefined 0x0: missing error\n");
  // The addend is still there, so the skipped field was not written. The run counts as successful
  // because the callback returned true.
  EXPECT_EQ(get32(0), 4u);
}

TEST_F(MipsRelocate, HigherAndHighestAreAnErrorNotAnAbort) {
  // Events and relocations are cleared on each round, as run() keeps both and the comparison below
  // expects exactly one line.
  for (uint32_t type : {R_MIPS_HIGHER, R_MIPS_HIGHEST, R_MICROMIPS_HIGHER}) {
    g_events.clear();
    relocs.clear();
    rel(0, 3, type);
    EXPECT_EQ(run(), 0) << type;
    EXPECT_EQ(events(), "warning 0x0: internal error: unsupported relocation error (" +
                            std::string(tov_elf_symbol_name_of(input, &tov_elf_data(input)->symtab_hdr,
                                                               &locals[3], &text)) +
                            ")\n");
    EXPECT_EQ(tov_get_error(), tov_error_bad_value);
  }
}

TEST_F(MipsRelocate, FieldsOutsideTheSectionAreRefused) {
  // With 16 bytes, the rows end at 18, 17, 20 and 18. The last one, 0xfffffffe + 4, wraps to 2 in
  // 32 bits, so a check that simply adds offset and size would let it through.
  set_size(16);
  uint32_t g = global("g", tov_link_hash_defined, &text, 0);
  struct {
    uint32_t offset, type;
  } rows[] = {{14, R_MIPS_32}, {13, R_MIPS_HI16}, {12, R_MIPS_64},
              {14, R_MICROMIPS_PC16_S1}, {0xfffffffe, R_MIPS_26}};
  for (const auto &r : rows) {
    relocs.clear();
    mips_test::messages().clear();
    rel(r.offset, g, r.type);
    EXPECT_EQ(run(), 0) << r.type;
    EXPECT_NE(messages().find("lies outside the section"), std::string::npos) << messages();
    EXPECT_EQ(tov_get_error(), tov_error_bad_value);
  }
  // The last bytes of the section are still reachable.
  relocs.clear();
  // These two fields end exactly at 16, one being four bytes wide and the other two. They overlap,
  // so the return value is checked and the bytes are not.
  rel(12, g, R_MIPS_32);
  rel(14, g, R_MICROMIPS_PC10_S1);
  EXPECT_EQ(run(), 1) << messages();
}

TEST_F(MipsRelocate, RelocationsAgainstDiscardedSectionsAreCleared) {
  put32(0, 0x0c000123);
  // Local symbol 4 belongs to the discarded section. The old target bits 0x123 are wiped while the
  // jal opcode survives.
  rel(0, 4, R_MIPS_26);
  ASSERT_EQ(run(), 1) << messages();
  EXPECT_EQ(get32(0), 0x0c000000u);
  // A zero r_info is symbol 0 with type R_MIPS_NONE, so the entry has no effect if it is kept.
  EXPECT_EQ(relocs[0].r_info, 0u);
}

TEST_F(MipsRelocate, RelocatableLinkMovesSectionSymbolAddends) {
  info.relocatable = 1;
  // The input's .text lands 0x100 into the output section. Addends against its section symbol must
  // grow by that amount, while the one against g stays, since g carries its own new address.
  text.output_offset = 0x100;
  uint32_t g = global("g", tov_link_hash_defined, &text, 0);
  put32(0, 8);
  put32(4, 8);
  put32(8, 0x0c000004);
  put32(12, 0x3c020001);
  put32(16, 0x24428000);
  rel(0, 1, R_MIPS_32);
  rel(4, g, R_MIPS_32);
  rel(8, 1, R_MIPS_26);
  rel(12, 1, R_MIPS_HI16);
  rel(16, 1, R_MIPS_LO16);
  ASSERT_EQ(run(), 1) << messages();
  EXPECT_EQ(get32(0), 0x108u);
  EXPECT_EQ(get32(4), 8u);
  // The field holds words: 4 << 2 = 0x10, plus 0x100 is 0x110, and 0x110 >> 2 = 0x44.
  EXPECT_EQ(get32(8), 0x0c000044u);
  EXPECT_EQ(get32(12), 0x3c020001u);  // high(0x8000 + 0x100)
  EXPECT_EQ(get32(16), 0x24428100u);
}

TEST_F(MipsRelocate, MicroMipsBranchesAtTheirLimits) {
  // 16-bit b16 (PC10_S1) and 32-bit b (PC16_S1) in microMIPS code.
  uint32_t t10 = global("t10", tov_link_hash_defined, &text, 0x3fe, 0x80);
  uint32_t t16 = global("t16", tov_link_hash_defined, &text, 0x10000, 0x80);
  put16(0, 0xcc00);
  // A 32-bit microMIPS instruction is stored as two halfwords with the opcode half first, also in
  // little-endian code. The branch at 2 therefore has its offset in the halfword at 4, which is
  // the one checked below.
  put16(2, 0x9400);
  put16(4, 0x0000);
  rel(0, t10, R_MICROMIPS_PC10_S1);
  rel(2, t16, R_MICROMIPS_PC16_S1);
  ASSERT_EQ(run(), 1) << messages();
  EXPECT_EQ(get16(0), 0xcdffu);  // (0x9d0003ff - 0x9d000000) >> 1 = 0x1ff
  EXPECT_EQ(get16(4), 0x7fffu);  // (0x9d010000 - 0x9d000002) >> 1
  EXPECT_EQ(events(), "");
}

}  // namespace

namespace {

// GOT relocations of a static link: the GOT holds what the relocation scan
// recorded (here recorded directly), laid out at 0xa0001000 with gp at
// 0xa0008ff0.  Globals the link defines bind locally and take local slots
// in the order relocation meets them; an undefined weak one keeps its
// global slot, which a static link fills with its value (0).
TEST_F(MipsRelocate, GotRelocationsTakeTheirSlotsFromTheGot) {
  uint32_t x = global("x", tov_link_hash_defined, &data_sec, 0x20);
  uint32_t f = global("f", tov_link_hash_defined, &text, 0x100);
  uint32_t w = global("w", tov_link_hash_undefweak);
  // Makes the input the owner of the linker's own sections. The order after this is fixed: create
  // the GOT, note its users, lay it out, place it, then relocate.
  table->elf.dynamic_object = input;
  ASSERT_TRUE(mips_got_make_sections(input, &info)) << messages();
  info.inputs = input;
  ASSERT_TRUE(mips_got_note_global(mips_link_symbol_of(globals[0]), input, &info, false, 0));
  ASSERT_TRUE(mips_got_note_global(mips_link_symbol_of(globals[1]), input, &info, true, 0));
  ASSERT_TRUE(mips_got_note_global(mips_link_symbol_of(globals[2]), input, &info, false, 0));
  // Layout runs before run(), which otherwise sets this pointer, so it has to be set by hand here.
  tov_elf_data(input)->sym_hashes = globals.data();
  ASSERT_TRUE(_tov_mips_elf_lay_out_dynamic_sections(output, &info)) << messages();
  tov_section *got = table->dyn_got;
  ASSERT_NE(got, nullptr);
  tov_section out_got{};
  out_got.name = ".got";
  out_got.vma = 0xa0001000;
  // The slot addresses used by the relocations are built on this section's vma, so the GOT needs
  // its place before run().
  got->output_section = &out_got;
  mips_elf_set_gp_value(output, 0xa0008ff0);

  put32(0, 0x8f820000);   // lw $2, %got(x)($gp)
  put32(4, 0x8f990000);   // lw $25, %call16(f)($gp)
  put32(8, 0x8f820000);   // lw $2, %got(w)($gp)
  rel(0, x, R_MIPS_GOT16);
  rel(4, f, R_MIPS_CALL16);
  rel(8, w, R_MIPS_GOT16);
  ASSERT_EQ(run(), 1) << messages();
  ASSERT_NE(got->contents, nullptr);
  auto word = [&](uint32_t off) { return output->target->read_data32(got->contents + off); };
  // Local slots from 8: x, then f; the global slot of w behind them.
  EXPECT_EQ(word(8), 0xa0000120u);
  EXPECT_EQ(word(12), 0x9d000100u);
  // The field is the slot's distance from gp, not the symbol's address: -0x7fe8 is stored as
  // 0x8018. The slot of f is one word further on, hence 0x801c.
  EXPECT_EQ(get32(0), 0x8f828018u);  // 0xa0001008 - 0xa0008ff0
  EXPECT_EQ(get32(4), 0x8f99801cu);
  EXPECT_EQ(get32(8) & 0xffff0000u, 0x8f820000u);
  // The slot at offset 16 is 0xa0001010 - 0xa0008ff0 = -0x7fe0 from gp, which is 0x8020 in the
  // field.
  EXPECT_EQ(get32(8) & 0xffffu, (0xa0001000u + 16 - 0xa0008ff0u) & 0xffffu);
  EXPECT_EQ(word(16), 0u);
}

}  // namespace
