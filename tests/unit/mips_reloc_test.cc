// MIPS relocation descriptions and fields: the lookups by type, code and
// name with their empty records; the MIPS16 and microMIPS rearrangements;
// the store with JALX and the jump-to-branch rules; the special functions
// on buffers (plain, HI16/LO16 pairing, gp-relative, 64-bit); and the
// bounds every field access keeps.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tov/elf.h"
#include "tov/elf32-mips.h"
#include "tov/elfxx-mips.h"
#include "tov/libtov.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"
#include "tov/tovio.h"
#include "mips_test_util.h"

namespace {

// The list belongs to the shared test helpers and outlives a single test, so SetUp has to clear it
// before messages are counted.
std::vector<std::string> &g_messages = mips_test::messages();
using mips_test::capture_error;
int g_asserts;

// Counts instead of stopping, so a test can provoke a failed assertion and still check what the
// code does after it.
void count_assert(const char *, const char *, const char *, int) { ++g_asserts; }

// A MIPS input with one section `.text` placed at `vma` in the output.
struct MipsReloc : testing::Test {
  tov *file = nullptr;
  // The symbol lies in sec and sec lies at offset 0 of out, so a symbol's final address is its
  // value plus 0x1000 unless a test changes output_offset or drops the output section.
  tov_section out{};
  tov_section sec{};
  tov_symbol sym{};
  tov_link_info info{};
  tov_error_handler_fn old_handler = nullptr;
  tov_assert_handler_fn old_assert = nullptr;
  // Stands for the contents of sec. set_size keeps its length and sec.size equal; the tests of the
  // bounds set them apart on purpose.
  std::vector<uint8_t> data;

  // Replaces the input descriptor, for another byte order or other header flags. The old one is
  // freed, so the owner pointers of sec and sym have to be set again here. The bytes in data stay
  // as they are.
  void make_file(const tov_target *target, uint32_t e_flags = 0x50001005) {
    if (file) _tov_free_descriptor(file);
    file = tov_new_descriptor();
    file->filename = "in.o";
    file->target = target;
    file->format = tov_format_object;
    ASSERT_TRUE(tov_elf_make_object_data(file));
    tov_elf_data(file)->header.e_flags = e_flags;
    sec.owner = file;
    sym.owner = file;
  }
  void SetUp() override {
    g_messages.clear();
    g_asserts = 0;
    old_handler = tov_install_error_handler(capture_error);
    old_assert = tov_install_assert_handler(count_assert);
    out.name = ".text";
    out.vma = 0x1000;
    sec.name = ".text";
    sec.output_section = &out;
    sec.output_offset = 0;
    sym.name = "target";
    sym.flags = TOVSYM_GLOBAL;
    sym.section = &sec;
    make_file(&tov_elf32_tradlittlemips_vec);
    set_size(16);
  }
  void TearDown() override {
    // This has to come first: HI16 relocations still waiting are reported through the installed
    // handler, and would otherwise reach the restored one or carry over into the next test.
    mips_elf_hi16_run_end();
    tov_install_error_handler(old_handler);
    tov_install_assert_handler(old_assert);
    _tov_free_descriptor(file);
  }
  // An ELF output descriptor whose gp the tests read and set.
  static tov *make_output() {
    // The caller owns the result and has to free it. The ELF object data is needed because gp is
    // kept there; if it can't be made, the descriptor is freed here and null returned.
    tov *output = tov_new_descriptor();
    output->filename = "out";
    output->target = &tov_elf32_tradlittlemips_vec;
    output->format = tov_format_object;
    if (!tov_elf_make_object_data(output)) {
      _tov_free_descriptor(output);
      return nullptr;
    }
    return output;
  }
  // Clears the contents as well as resizing them. With input_size at zero, sec.size alone sets the
  // limit for relocation offsets.
  void set_size(uint32_t n) {
    data.assign(n, 0);
    sec.size = n;
    sec.input_size = 0;
  }
  // These four accessors use the byte order of the current file, so after make_file with another
  // target the same call lays the bytes out differently. They check no bounds.
  void put16(uint32_t off, uint32_t v) { file->target->write_data16(v, &data[off]); }
  void put32(uint32_t off, uint32_t v) { file->target->write_data32(v, &data[off]); }
  uint32_t get16(uint32_t off) { return file->target->read_data16(&data[off]); }
  uint32_t get32(uint32_t off) { return file->target->read_data32(&data[off]); }
  const tov_reloc_howto *howto(uint32_t type) { return mips_elf32_howto_for_type(type, false); }
  // Runs the special function of a type as a generic link would; a null output means a final link.
  // The entry's addend is zero, so any addend comes from the field itself. The type needs a
  // special function, which the empty records and R_MIPS_GNU_VTINHERIT lack. A changed e.address
  // is lost on return.
  tov_reloc_status apply(uint32_t type, uint32_t address, tov *output = nullptr,
                         tov_symbol *s = nullptr) {
    tov_reloc_entry e{};
    tov_symbol *target = s ? s : &sym;
    e.symbol_slot = &target;
    e.address = address;
    e.howto = howto(type);
    char *msg = nullptr;
    return e.howto->special_function(file, &e, target, data.data(), &sec, output, &msg);
  }
  // Stores a value that is already in field form: for a 26-bit jump the caller passes the target
  // shifted right by 2. R_MIPS_JALR is the exception here, as it takes the target address to judge
  // the distance.
  bool store(uint32_t type, uint32_t offset, uint32_t value, bool cross = false) {
    tov_elf_internal_reloc r{offset, elf32_r_info(1, type), 0};
    return mips_elf_perform_relocation(&info, howto(type), &r, value, file, &sec, data.data(),
                                       cross);
  }
};

// ---------------------------------------------------------------------
// Lookups.

TEST_F(MipsReloc, TablesAreIndexedByType) {
  // The end of each range is exclusive. A row missing from a table would shift the later ones, and
  // their type would no longer equal the number asked for.
  for (uint32_t t = 0; t < R_MIPS_max; ++t) EXPECT_EQ(howto(t)->type, t);
  for (uint32_t t = R_MIPS16_min; t < R_MIPS16_max; ++t) EXPECT_EQ(howto(t)->type, t);
  for (uint32_t t = R_MICROMIPS_min; t < R_MICROMIPS_max; ++t) EXPECT_EQ(howto(t)->type, t);
  // These numbers lie outside the three ranges, so they have to be found apart from the range
  // tables.
  for (uint32_t t : {126u, 127u, 248u, 249u, 250u, 253u, 254u}) {
    ASSERT_NE(howto(t), nullptr);
    EXPECT_EQ(howto(t)->type, t);
    EXPECT_NE(howto(t)->name, nullptr);
  }
  // An unknown type raises an assertion, so zero shows that no lookup above took that path.
  EXPECT_EQ(g_asserts, 0);
}

// A gap inside a table and a number outside the tables differ: the first yields a record without
// name or function, the second yields null and one assertion. A caller that tests only for null
// will take a gap for a usable type.
TEST_F(MipsReloc, EmptyRecordsAndTypesOutsideEveryRange) {
  for (uint32_t t : {13u, 25u, 33u, 40u, 171u}) {
    const tov_reloc_howto *h = howto(t);
    ASSERT_NE(h, nullptr) << t;
    EXPECT_EQ(h->type, t);
    EXPECT_EQ(h->name, nullptr);
    EXPECT_EQ(h->special_function, nullptr);
    EXPECT_EQ(h->dst_mask, 0u);
  }
  for (uint32_t t : {52u, 99u, 113u, 128u, 255u}) {
    // Reset for each number, so the count of 1 belongs to this lookup alone.
    g_asserts = 0;
    EXPECT_EQ(howto(t), nullptr) << t;
    EXPECT_EQ(g_asserts, 1) << t;
  }
}

TEST_F(MipsReloc, RecordValues) {
  struct row {
    uint32_t type;
    const char *name;
    // This is a code and not a byte count: 1 stands for a halfword, 2 for a word and 4 for a
    // doubleword.
    int32_t size;
    uint32_t bits, rs, bitpos, src, dst;
    bool pcrel;
  };
  // The masks show where a value goes. R_MIPS_SHIFT6 has 0x7c4, which is bits 6 to 10 plus bit 2,
  // so its six bits are not contiguous. R_MIPS_GLOB_DAT has a zero source mask, so nothing is read
  // from the field as an addend.
  const row rows[] = {
      {R_MIPS_SHIFT6, "R_MIPS_SHIFT6", 2, 6, 0, 6, 0x7c4, 0x7c4, false},
      {R_MIPS_HI16, "R_MIPS_HI16", 2, 16, 16, 0, 0xffff, 0xffff, false},
      {R_MIPS_GLOB_DAT, "R_MIPS_GLOB_DAT", 2, 32, 0, 0, 0, 0xffffffff, false},
      {R_MICROMIPS_PC7_S1, "R_MICROMIPS_PC7_S1", 1, 7, 1, 0, 0x7f, 0x7f, true},
      {R_MICROMIPS_PC23_S2, "R_MICROMIPS_PC23_S2", 2, 23, 2, 0, 0x7fffff, 0x7fffff, true},
      {R_MIPS16_26, "R_MIPS16_26", 2, 26, 2, 0, 0x3ffffff, 0x3ffffff, false},
      {R_MIPS_PC32, "R_MIPS_PC32", 2, 32, 0, 0, 0xffffffff, 0xffffffff, true},
      {R_MIPS_64, "R_MIPS_64", 4, 64, 0, 0, 0xffffffff, 0xffffffff, false},
  };
  for (const row &r : rows) {
    const tov_reloc_howto *h = howto(r.type);
    EXPECT_STREQ(h->name, r.name);
    EXPECT_EQ(h->size, r.size) << r.name;
    EXPECT_EQ(h->bitsize, r.bits) << r.name;
    EXPECT_EQ(h->rightshift, r.rs) << r.name;
    EXPECT_EQ(h->bitpos, r.bitpos) << r.name;
    EXPECT_EQ(h->src_mask, r.src) << r.name;
    EXPECT_EQ(h->dst_mask, r.dst) << r.name;
    EXPECT_EQ(h->pc_relative, r.pcrel) << r.name;
    EXPECT_EQ(h->pcrel_offset, r.pcrel) << r.name;
  }
  // Having no function, this record must be kept away from code that calls special_function
  // without a check.
  EXPECT_EQ(howto(R_MIPS_GNU_VTINHERIT)->special_function, nullptr);
  // The doubleword constructor record still checks its value as 32 signed bits.
  EXPECT_EQ(mips_ctor64_howto.bitsize, 32u);
  EXPECT_EQ(mips_ctor64_howto.complain_on_overflow, complain_overflow_signed);
}

TEST_F(MipsReloc, LookupByCode) {
  struct row {
    tov_reloc_code code;
    uint32_t type;
  };
  // The TLS doubleword codes are given by number because they lead to empty records.
  const row rows[] = {
      {TOV_RELOC_NONE, R_MIPS_NONE},         {TOV_RELOC_32, R_MIPS_32},
      {TOV_RELOC_HI16_S, R_MIPS_HI16},       {TOV_RELOC_64, R_MIPS_64},
      {TOV_RELOC_MIPS_TLS_DTPMOD64, 40},     {TOV_RELOC_MIPS_TLS_DTPREL64, 41},
      {TOV_RELOC_MIPS_TLS_TPREL64, 48},      {TOV_RELOC_MIPS16_JMP, R_MIPS16_26},
      {TOV_RELOC_MIPS16_HI16_S, R_MIPS16_HI16},
      {TOV_RELOC_MICROMIPS_7_PCREL_S1, R_MICROMIPS_PC7_S1},
      {TOV_RELOC_MICROMIPS_TLS_TPREL_LO16, R_MICROMIPS_TLS_TPREL_LO16},
      {TOV_RELOC_32_PCREL, R_MIPS_PC32},     {TOV_RELOC_MIPS_EH, R_MIPS_EH},
      {TOV_RELOC_MIPS_COPY, R_MIPS_COPY},    {TOV_RELOC_MIPS_JUMP_SLOT, R_MIPS_JUMP_SLOT},
      {TOV_RELOC_VTABLE_INHERIT, R_MIPS_GNU_VTINHERIT},
      {TOV_RELOC_VTABLE_ENTRY, R_MIPS_GNU_VTENTRY},
  };
  for (const row &r : rows) {
    const tov_reloc_howto *h = mips_elf32_howto_for_reloc_code(file, r.code);
    ASSERT_NE(h, nullptr) << r.code;
    EXPECT_EQ(h->type, r.type) << r.code;
  }
  // The lookup succeeds here although the record is an empty one, so a non-null result does not
  // prove that the relocation is supported; the name does.
  EXPECT_EQ(mips_elf32_howto_for_reloc_code(file, TOV_RELOC_MIPS_TLS_TPREL64)->name, nullptr);

  // Constructor pointers: doublewords under the 64-bit-address ABIs.
  for (uint32_t flags : {0x2000u, 0x3000u, 0x4000u}) {
    // The ABI is read from the header flags at the time of the lookup, so the same code gives
    // another record once the flags change.
    tov_elf_data(file)->header.e_flags = flags;
    EXPECT_EQ(mips_elf32_howto_for_reloc_code(file, TOV_RELOC_CTOR), &mips_ctor64_howto);
  }
  tov_elf_data(file)->header.e_flags = 0x1000;
  EXPECT_EQ(mips_elf32_howto_for_reloc_code(file, TOV_RELOC_CTOR), &mips_reloc_howtos[R_MIPS_32]);

  // Clearing the error first makes sure that bad_value comes from this lookup. The code without
  // the _S suffix has no MIPS record.
  tov_set_error(tov_error_no_error);
  EXPECT_EQ(mips_elf32_howto_for_reloc_code(file, TOV_RELOC_HI16), nullptr);
  EXPECT_EQ(tov_last_error(), tov_error_bad_value);
}

TEST_F(MipsReloc, LookupByName) {
  // Letter case is ignored. The search also has to cope with records whose name is null, since the
  // tables contain gaps.
  EXPECT_EQ(mips_elf32_find_howto_by_name(file, "r_mips_hi16"), howto(R_MIPS_HI16));
  EXPECT_EQ(mips_elf32_find_howto_by_name(file, "R_MIPS_64"), &mips_reloc_howtos[R_MIPS_64]);
  EXPECT_EQ(mips_elf32_find_howto_by_name(file, "R_MIPS16_LO16"), howto(R_MIPS16_LO16));
  EXPECT_EQ(mips_elf32_find_howto_by_name(file, "R_MICROMIPS_PC23_S2"),
            howto(R_MICROMIPS_PC23_S2));
  EXPECT_EQ(mips_elf32_find_howto_by_name(file, "R_MIPS_EH"), howto(R_MIPS_EH));
  EXPECT_EQ(mips_elf32_find_howto_by_name(file, "R_MIPS_GNU_REL16_S2"),
            howto(R_MIPS_GNU_REL16_S2));
  // Unlike the lookup by code, a miss here returns null and leaves the error state alone.
  tov_set_error(tov_error_no_error);
  EXPECT_EQ(mips_elf32_find_howto_by_name(file, "R_MIPS_NOPE"), nullptr);
  EXPECT_EQ(mips_elf32_find_howto_by_name(file, ""), nullptr);
  EXPECT_EQ(tov_last_error(), tov_error_no_error);
}

TEST_F(MipsReloc, ReadingSetsGpAddendOfSectionSymbolGpRelocations) {
  // Must be set before the relocations are read, since it is copied into their addends at that
  // point.
  tov_elf_data(file)->gp = 0x7ff0;
  tov_symbol section_sym{file, ".sdata", 0, TOVSYM_SECTION_SYM, &sec, nullptr};
  tov_symbol plain{file, "x", 0, TOVSYM_GLOBAL, &sec, nullptr};
  // R_MIPS_32 is the control: it is not gp-relative, so its addend stays zero even against the
  // section symbol.
  for (uint32_t type : {R_MIPS_GPREL16, R_MIPS_LITERAL, R_MIPS16_GPREL, R_MICROMIPS_GPREL16,
                        R_MICROMIPS_LITERAL, R_MICROMIPS_GPREL7_S2, R_MIPS_32}) {
    for (tov_symbol *s : {&section_sym, &plain}) {
      tov_reloc_entry e{};
      tov_symbol *slot = s;
      e.symbol_slot = &slot;
      tov_elf_internal_reloc r{0, elf32_r_info(1, type), 0};
      mips_elf32_set_howto_from_rel(file, &e, &r);
      EXPECT_EQ(e.howto, howto(type));
      // Both conditions are needed. A field against a section symbol was computed from the input
      // file's own gp, which has to be added back; against an ordinary symbol no such correction
      // applies.
      bool gp = s == &section_sym && type != R_MIPS_32;
      EXPECT_EQ(e.addend, gp ? 0x7ff0u : 0u) << type;
    }
  }
  // An unknown type gets a record that touches nothing.
  tov_reloc_entry e{};
  tov_symbol *slot = &plain;
  e.symbol_slot = &slot;
  // The plain lookup returns null for type 99. Here the howto has to be non-null all the same, so
  // that later code can follow the pointer.
  tov_elf_internal_reloc r{0, elf32_r_info(1, 99), 0};
  mips_elf32_set_howto_from_rel(file, &e, &r);
  ASSERT_NE(e.howto, nullptr);
  EXPECT_EQ(e.howto->name, nullptr);
  EXPECT_EQ(e.howto->size, 3);
}

// ---------------------------------------------------------------------
// Rearranged fields.

TEST_F(MipsReloc, Mips16ExtendedInstructionUnpacks) {
  // An extended instruction scatters its immediate over both halfwords, and unpacking gathers it
  // in the low 16 bits. From 0xf012 come 0x12 << 11 = 0x9000 and no middle bits, from 0x4c0a the
  // low five bits 0xa, giving 0x900a. The opcode bits end up above it.
  for (uint32_t type = R_MIPS16_GPREL; type < R_MIPS16_max; ++type) {
    put16(0, 0xf012);
    put16(2, 0x4c0a);
    mips_elf_unpack_field(file, type, false, data.data());
    EXPECT_EQ(get32(0), 0xf260900au) << type;
    mips_elf_repack_field(file, type, false, data.data());
    EXPECT_EQ(get16(0), 0xf012u);
    EXPECT_EQ(get16(2), 0x4c0au);
  }
}

// Unpack and repack must be exact inverses when given the same type and jal flag, or a field that
// is merely read would be damaged. For types that aren't rearranged both calls leave the bytes
// alone, so the loop can cover all 256 numbers.
TEST_F(MipsReloc, EveryShuffledFormRoundTrips) {
  const uint32_t pairs[][2] = {{0, 0},           {0xffff, 0xffff}, {0x1234, 0x5678},
                               {0xf012, 0x4c0a}, {0x8001, 0x7ffe}, {0x1800, 0}};
  for (const tov_target *t : {&tov_elf32_tradlittlemips_vec, &tov_elf32_tradbigmips_vec}) {
    make_file(t);
    for (uint32_t type = 0; type < 256; ++type) {
      for (bool jal : {false, true}) {
        for (const auto &p : pairs) {
          put16(0, p[0]);
          put16(2, p[1]);
          mips_elf_unpack_field(file, type, jal, data.data());
          mips_elf_repack_field(file, type, jal, data.data());
          EXPECT_EQ(get16(0), p[0]) << type << " " << jal;
          EXPECT_EQ(get16(2), p[1]) << type << " " << jal;
        }
      }
    }
  }
}

TEST_F(MipsReloc, WhichTypesAreRearranged) {
  // The two microMIPS branches here occupy a single halfword. Swapping would pull the following
  // instruction into the field.
  for (uint32_t type : {R_MICROMIPS_PC7_S1, R_MICROMIPS_PC10_S1, R_MIPS_32, R_MIPS_HI16}) {
    put16(0, 0x1234);
    put16(2, 0x5678);
    mips_elf_unpack_field(file, type, false, data.data());
    EXPECT_EQ(get16(0), 0x1234u) << type;
    EXPECT_EQ(get16(2), 0x5678u) << type;
  }
  // The halfword at the lower address becomes the upper half of the word. R_MICROMIPS_GPREL7_S2 is
  // treated this way too, which is why the bounds test demands four bytes for it.
  for (uint32_t type : {R_MICROMIPS_GPREL7_S2, R_MICROMIPS_26_S1, R_MICROMIPS_HI16}) {
    put16(0, 0x1234);
    put16(2, 0x5678);
    mips_elf_unpack_field(file, type, false, data.data());
    EXPECT_EQ(get32(0), 0x12345678u) << type;
  }
  // The big-endian twin rearranges in its own byte order.
  make_file(&tov_elf32_tradbigmips_vec);
  // In big-endian order two halfwords already read as one word, so the bytes stay in place; in
  // little-endian order the halves change places.
  put16(0, 0x1234);
  put16(2, 0x5678);
  mips_elf_unpack_field(file, R_MICROMIPS_LO16, false, data.data());
  EXPECT_EQ(data[0], 0x12);
  EXPECT_EQ(data[3], 0x78);
  EXPECT_EQ(get32(0), 0x12345678u);
}

TEST_F(MipsReloc, Mips16JalStoredInJalFormOnlyInFinalLinks) {
  put16(0, 0x1800);
  put16(2, 0);
  // The final form swaps the two upper groups of five target bits. 0x2abcdef has 0x2ab on top,
  // that is 0x15 and 0x0b; stored as (0x0b << 5) | 0x15 = 0x175 this turns 0x1800 into 0x1975.
  ASSERT_TRUE(store(R_MIPS16_26, 0, 0x2abcdef));
  EXPECT_EQ(get16(0), 0x1975u);
  EXPECT_EQ(get16(2), 0xcdefu);
  // In relocatable output the upper bits are stored in plain order, 0x1800 | 0x2ab = 0x1aab, so a
  // later link has to read the field without the jal form.
  info.relocatable = 1;
  put16(0, 0x1800);
  put16(2, 0);
  ASSERT_TRUE(store(R_MIPS16_26, 0, 0x2abcdef));
  EXPECT_EQ(get16(0), 0x1aabu);
  EXPECT_EQ(get16(2), 0xcdefu);
}

// ---------------------------------------------------------------------
// Storing: JALX and branches.

TEST_F(MipsReloc, CrossIsaJumpsBecomeJalx) {
  // opcode is the top six bits before the store and jalx the same bits after it. The second row is
  // already a JALX and has to stay one.
  struct row {
    uint32_t type, opcode, jalx;
  };
  for (const row &r : {row{R_MIPS_26, 3, 29}, row{R_MIPS_26, 29, 29}, row{R_MIPS16_26, 6, 7},
                       row{R_MICROMIPS_26_S1, 61, 60}}) {
    // The word is built in unpacked form and then repacked, which gives the halfword order the
    // instruction has in memory. For MIPS16, 6 << 26 becomes a first halfword of 0x1800.
    put32(0, r.opcode << 26);
    if (mips_reloc_shuffled_p(r.type)) mips_elf_repack_field(file, r.type, false, data.data());
    ASSERT_TRUE(store(r.type, 0, 0x40, true)) << r.type;
    // The jal flag is set for MIPS16 because a final link stored the field in that form.
    mips_elf_unpack_field(file, r.type, r.type == R_MIPS16_26, data.data());
    EXPECT_EQ(get32(0), (r.jalx << 26) | 0x40) << r.type;
  }
  // With any other type the flag changes nothing.
  put32(0, 0);
  ASSERT_TRUE(store(R_MIPS_32, 0, 0x12345678, true));
  EXPECT_EQ(get32(0), 0x12345678u);
}

TEST_F(MipsReloc, CrossIsaJumpThroughAnotherInstructionIsRefused) {
  put32(4, 2u << 26);  // J, not JAL
  // Offset 4 is used so that the message has to show the real place and not just zero.
  tov_set_error(tov_error_no_error);
  EXPECT_FALSE(store(R_MIPS_26, 4, 0x40, true));
  EXPECT_EQ(tov_last_error(), tov_error_bad_value);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_NE(g_messages[0].find(".text+0x4: Unsupported jump between ISA modes; consider "
                               "recompiling with interlinking enabled (-minterlink-compressed)."),
            std::string::npos)
      << g_messages[0];
  // A refused jump leaves the instruction as it was.
  EXPECT_EQ(get32(4), 2u << 26);
}

TEST_F(MipsReloc, JalrThroughT9BecomesABranchWithinRange) {
  // place = 0x1000 + 0 + 4
  put32(0, 0x03200008);
  // A branch counts words from the instruction after it, hence the 4 in the place. 0x1fffc / 4 =
  // 0x7fff is the largest signed 16-bit count, and JR becomes 0x1000 with that count.
  ASSERT_TRUE(store(R_MIPS_JALR, 0, 0x1004 + 0x1fffc));
  EXPECT_EQ(get32(0), 0x10007fffu);
  put32(0, 0x03200008);
  // One word further the count would be 0x8000 and turn negative. The store still succeeds,
  // because the register jump works without the rewrite.
  ASSERT_TRUE(store(R_MIPS_JALR, 0, 0x1004 + 0x20000));
  EXPECT_EQ(get32(0), 0x03200008u);
  put32(0, 0x0320f809);
  // The lower limit, -0x20000 / 4 = -0x8000, still fits. JALR turns into 0x0411, the branch that
  // sets the return address, so the call can still return.
  ASSERT_TRUE(store(R_MIPS_JALR, 0, 0x1004 - 0x20000));
  EXPECT_EQ(get32(0), 0x04118000u);
  // Other instructions, relocatable links and cross-ISA calls are left.
  put32(0, 0x03e00008);
  // The target is in reach, so only the instruction word, which jumps through a different
  // register, prevents the rewrite.
  ASSERT_TRUE(store(R_MIPS_JALR, 0, 0x1008));
  EXPECT_EQ(get32(0), 0x03e00008u);
  info.relocatable = 1;
  put32(0, 0x03200008);
  // The same near target again, with an instruction that would qualify; the relocatable flag alone
  // keeps the register jump.
  ASSERT_TRUE(store(R_MIPS_JALR, 0, 0x1008));
  EXPECT_EQ(get32(0), 0x03200008u);
}

TEST_F(MipsReloc, JalBecomesBalOnlyForMachine9000) {
  put32(0, 3u << 26);
  ASSERT_TRUE(store(R_MIPS_26, 0, 0x1010 >> 2));
  EXPECT_EQ(get32(0), (3u << 26) | (0x1010 >> 2));
  // Only the header flags change. The rewrite depends on the machine they name, so the fixture's
  // default flags above keep the JAL.
  make_file(&tov_elf32_tradlittlemips_vec, 0x10990000);
  put32(0, 3u << 26);
  ASSERT_TRUE(store(R_MIPS_26, 0, 0x1010 >> 2));
  // The distance is taken from the next instruction: (0x1010 - 0x1004) / 4 = 3, giving 0x04110003.
  EXPECT_EQ(get32(0), 0x04110000u | ((0x1010 - 0x1004) >> 2));
  put32(0, 3u << 26);
  // A mode switch takes precedence over the shorter branch, since a BAL can't change the
  // instruction set.
  ASSERT_TRUE(store(R_MIPS_26, 0, 0x1010 >> 2, true));
  EXPECT_EQ(get32(0), (29u << 26) | (0x1010 >> 2));
}

// ---------------------------------------------------------------------
// Bounds.

TEST_F(MipsReloc, FieldsMustLieInsideTheSection) {
  set_size(8);
  struct row {
    uint32_t type, offset;
    bool fits;
  };
  // The width comes from the access and not from the number of bits stored: R_MIPS_16 touches a
  // whole word, so offset 6 of 8 is refused. R_MICROMIPS_PC7_S1 touches two bytes and fits there.
  // Even R_MIPS_NONE must start below the limit.
  const row rows[] = {
      {R_MIPS_32, 4, true},           {R_MIPS_32, 5, false},
      {R_MIPS_32, 8, false},          {R_MIPS_16, 6, false},
      {R_MIPS16_LO16, 6, false},      {R_MIPS16_LO16, 4, true},
      {R_MICROMIPS_GPREL7_S2, 6, false}, {R_MICROMIPS_PC7_S1, 6, true},
      {R_MICROMIPS_PC10_S1, 7, false}, {R_MIPS_64, 0, true},
      {R_MIPS_64, 4, false},          {R_MIPS_NONE, 8, false},
  };
  for (const row &r : rows)
    EXPECT_EQ(mips_elf_field_fits(howto(r.type), r.offset, 8), r.fits) << r.type << "@" << r.offset;

  // The special functions refuse an address at the limit: a 4-byte store
  // there would run past the end.
  EXPECT_EQ(apply(R_MIPS_32, 8), tov_reloc_outofrange);
  EXPECT_EQ(apply(R_MIPS_32, 6), tov_reloc_outofrange);
  EXPECT_EQ(apply(R_MIPS_32, 4), tov_reloc_ok);
  EXPECT_EQ(apply(R_MIPS16_LO16, 6), tov_reloc_outofrange);
  EXPECT_EQ(apply(R_MIPS_HI16, 8), tov_reloc_outofrange);
  EXPECT_EQ(apply(R_MIPS_GPREL32, 8), tov_reloc_outofrange);
  EXPECT_EQ(apply(R_MIPS_64, 4), tov_reloc_outofrange);
  // The refused HI16 must not be queued either, or the next LO16 would write it outside the
  // contents.
  EXPECT_EQ(mips_elf_hi16_pending_count(), 0u);

  // The store reports a bad offset by returning false and setting the error, where the special
  // functions return a status.
  tov_set_error(tov_error_no_error);
  EXPECT_FALSE(store(R_MIPS_32, 6, 1));
  EXPECT_EQ(tov_last_error(), tov_error_bad_value);
  EXPECT_FALSE(store(R_MIPS16_26, 6, 1));
  EXPECT_TRUE(store(R_MIPS16_26, 4, 1));

  // A section shrunk by relaxation ends at its current size; one whose
  // size before relaxation is smaller ends there.
  set_size(16);
  // The buffer keeps its 16 bytes in both cases, so only the computed limit can refuse offset 8.
  // The limit is the smaller of the two sizes, with an input_size of zero ignored.
  sec.size = 8;
  sec.input_size = 16;
  EXPECT_EQ(apply(R_MIPS_32, 8), tov_reloc_outofrange);
  EXPECT_FALSE(store(R_MIPS_32, 8, 1));
  sec.size = 16;
  sec.input_size = 8;
  EXPECT_EQ(apply(R_MIPS_32, 8), tov_reloc_outofrange);
  EXPECT_EQ(apply(R_MIPS_32, 4), tov_reloc_ok);
  set_size(8);

  // The reader takes its limit as an argument. A word at 6 would end at 10, past the 8 bytes
  // given.
  tov_elf_internal_reloc r{6, elf32_r_info(1, R_MIPS_LO16), 0};
  tov_vma addend = 0;
  EXPECT_FALSE(mips_elf_read_field_addend(file, &r, howto(R_MIPS_LO16), data.data(), 8, &addend));
}

// ---------------------------------------------------------------------
// Addends.

TEST_F(MipsReloc, InPlaceAddendsAndPairedLo16) {
  put32(0, 0x3c040001);  // lui: HI16 addend 1
  put32(4, 0x8c848000);  // lw: LO16 addend 0x8000 (negative)
  put32(8, 0x24847fff);  // LO16 of another symbol
  tov_elf_internal_reloc rels[] = {
      {0, elf32_r_info(3, R_MIPS_HI16), 0},
      {8, elf32_r_info(4, R_MIPS_LO16), 0},
      {4, elf32_r_info(3, R_MIPS_LO16), 0},
  };
  tov_vma a = 0;
  // The HI16 addend comes back as the bare halfword; shifting it into place is left to the pairing
  // step.
  ASSERT_TRUE(mips_elf_read_field_addend(file, &rels[0], howto(R_MIPS_HI16), data.data(), 16, &a));
  EXPECT_EQ(a, 1u);
  // The search runs up to an end pointer and skips the LO16 at 8, whose symbol index is 4. The
  // match at 4 supplies 0x8000 as -0x8000, so the sum is (1 << 16) - 0x8000 = 0x8000.
  ASSERT_TRUE(mips_elf_add_paired_lo16_addend(file, &rels[0], rels + 3, data.data(), 16, &a));
  EXPECT_EQ(a, 0x10000u - 0x8000u);
  // No LO16 of the symbol after the relocation.
  a = 1;
  // The match does exist in the array, but one past the end given here, so the search has to stop
  // before it.
  EXPECT_FALSE(mips_elf_add_paired_lo16_addend(file, &rels[0], rels + 2, data.data(), 16, &a));
  // A LO16 whose place lies outside the contents is no match.
  tov_elf_internal_reloc bad[] = {{0, elf32_r_info(3, R_MIPS_HI16), 0},
                                  {14, elf32_r_info(3, R_MIPS_LO16), 0}};
  // A word at 14 would run to 18, beyond the limit of 16, so it must not be read.
  EXPECT_FALSE(mips_elf_add_paired_lo16_addend(file, &bad[0], bad + 2, data.data(), 16, &a));
  // MIPS16 HI16 pairs with MIPS16 LO16 only.
  put16(12, 0xf000);
  put16(14, 0x4c05);  // extended immediate 5
  // The middle entry has the right symbol and the wrong instruction set. Taking it would read the
  // word at 4 and add -0x8000 in place of 5.
  tov_elf_internal_reloc m16[] = {{0, elf32_r_info(3, R_MIPS16_HI16), 0},
                                  {4, elf32_r_info(3, R_MIPS_LO16), 0},
                                  {12, elf32_r_info(3, R_MIPS16_LO16), 0}};
  a = 2;
  ASSERT_TRUE(mips_elf_add_paired_lo16_addend(file, &m16[0], m16 + 3, data.data(), 16, &a));
  EXPECT_EQ(a, 0x20005u);
  // The field is unpacked in the buffer to be read, so it has to be packed again before the
  // function returns.
  EXPECT_EQ(get16(12), 0xf000u);  // restored
}

// ---------------------------------------------------------------------
// Special functions on buffers.

TEST_F(MipsReloc, PlainRelocationFinalAndRelocatable) {
  // The symbol's address is 0x1000 + 0x20, and the 4 already in the field is added to it.
  sym.value = 0x20;
  put32(0, 4);
  EXPECT_EQ(apply(R_MIPS_32, 0), tov_reloc_ok);
  EXPECT_EQ(get32(0), 0x1024u);
  // pc-relative: minus the place.
  put32(4, 0);
  EXPECT_EQ(apply(R_MIPS_PC32, 4), tov_reloc_ok);
  EXPECT_EQ(get32(4), 0x1020u - 0x1004u);
  // Overflow is reported with the field written.
  put32(8, 0);
  sym.value = 0x10000;
  // The address is 0x1000 + 0x10000 = 0x11000, which 16 bits can't hold.
  EXPECT_EQ(apply(R_MIPS_16, 8), tov_reloc_overflow);
  // Relocatable: a section symbol adds its section's output place.
  tov *output = tov_new_descriptor();
  tov_symbol ssym{file, ".text", 0, TOVSYM_SECTION_SYM | TOVSYM_LOCAL, &sec, nullptr};
  sec.output_offset = 0x10;
  put32(12, 0);
  // Built by hand because the new e.address has to be read afterwards, and apply keeps its entry
  // to itself.
  tov_reloc_entry e{};
  tov_symbol *slot = &ssym;
  e.symbol_slot = &slot;
  e.address = 12;
  e.howto = howto(R_MIPS_32);
  EXPECT_EQ(e.howto->special_function(file, &e, &ssym, data.data(), &sec, output, nullptr),
            tov_reloc_ok);
  EXPECT_EQ(get32(12), 0x1010u);
  // The entry now counts from the start of the output section. The contents were still patched at
  // the input offset 12, as the buffer holds just the input section.
  EXPECT_EQ(e.address, 12u + 0x10u);
  _tov_free_descriptor(output);
}

TEST_F(MipsReloc, Hi16WaitsForItsLo16) {
  // The instruction pair adds a signed low half, so the high half depends on it: 0x12349000 =
  // 0x12350000 - 0x7000. That is why the HI16 can't be finished until its LO16 is seen.
  sym.value = 0x12348000;  // lo part negative: high part rounds up
  put32(0, 0x3c040000);
  put32(4, 0x24840000);
  put32(8, 0x24840000);
  EXPECT_EQ(apply(R_MIPS_HI16, 0), tov_reloc_ok);
  EXPECT_EQ(mips_elf_hi16_pending_count(), 1u);
  EXPECT_EQ(get32(0), 0x3c040000u);  // not written yet
  // The LO16 first completes the waiting HI16 and then writes its own field.
  EXPECT_EQ(apply(R_MIPS_LO16, 4), tov_reloc_ok);
  EXPECT_EQ(mips_elf_hi16_pending_count(), 0u);
  // S = 0x1000 + 0x12348000: the low half 0x9000 is negative.
  EXPECT_EQ(get32(0) & 0xffff, 0x1235u);
  EXPECT_EQ(get32(4) & 0xffff, 0x9000u);
  // A second LO16 finds the list empty.
  EXPECT_EQ(apply(R_MIPS_LO16, 8), tov_reloc_ok);
  EXPECT_EQ(get32(8) & 0xffff, 0x9000u);
  EXPECT_EQ(get32(0) & 0xffff, 0x1235u);
  EXPECT_TRUE(g_messages.empty());
}

TEST_F(MipsReloc, Lo16LowHalfCarriesIntoTheHighHalf) {
  struct row {
    uint32_t lo_inplace, hi_result;
  };
  // The in-place LO16 contributes (lo + 0x8000) & 0xffff to the HI16.
  for (const row &r : {row{0x8000, 0x0}, row{0x7fff, 0x0}, row{0, 0}}) {
    sym.value = 0;
    // Without an output section the base 0x1000 is not added, so the symbol value alone is the
    // address.
    sec.output_section = nullptr;
    put32(0, 0x3c040000);
    put32(4, 0x24840000 | r.lo_inplace);
    ASSERT_EQ(apply(R_MIPS_HI16, 0), tov_reloc_ok);
    ASSERT_EQ(apply(R_MIPS_LO16, 4), tov_reloc_ok);
    EXPECT_EQ(get32(0) & 0xffff, r.hi_result) << r.lo_inplace;
    sec.output_section = &out;
  }
  // With a symbol value of 0x8000 the carries differ: 0x7fff + 0x8000 + 0x8000
  // reaches the next 64K, 0x8000 does not.
  sym.value = 0x8000;
  sec.output_section = nullptr;
  put32(0, 0x3c040000);
  put32(4, 0x24847fff);
  apply(R_MIPS_HI16, 0);
  apply(R_MIPS_LO16, 4);
  // The full sum is 0x8000 + 0x7fff = 0xffff, which the pair forms as 0x10000 - 1, so the high
  // half has to be 1.
  EXPECT_EQ(get32(0) & 0xffff, 0x1u);
  put32(0, 0x3c040000);
  put32(4, 0x24848000);
  apply(R_MIPS_HI16, 0);
  apply(R_MIPS_LO16, 4);
  // Here the low half counts as -0x8000 and cancels the symbol value, so nothing carries.
  EXPECT_EQ(get32(0) & 0xffff, 0x0u);
  sec.output_section = &out;
}

TEST_F(MipsReloc, LocalGot16PairsGlobalGot16IsPlain) {
  // The symbol's flags decide the treatment. For a local symbol the field holds a high half, so it
  // has to wait for a LO16 as a HI16 does.
  sym.flags = TOVSYM_LOCAL;
  sym.value = 0x18000;
  put32(0, 0x8f840000);
  put32(4, 0x24840000);
  EXPECT_EQ(apply(R_MIPS_GOT16, 0), tov_reloc_ok);
  EXPECT_EQ(mips_elf_hi16_pending_count(), 1u);
  EXPECT_EQ(apply(R_MIPS_LO16, 4), tov_reloc_ok);
  EXPECT_EQ(get32(0) & 0xffff, 0x2u);  // (0x19000 + 0x8000) >> 16, as a HI16
  // For a global symbol the value is stored directly, 0x1000 + 0x10 = 0x1010, and nothing is
  // queued.
  sym.flags = TOVSYM_GLOBAL;
  sym.value = 0x10;
  put32(0, 0x8f840000);
  EXPECT_EQ(apply(R_MIPS_GOT16, 0), tov_reloc_ok);
  EXPECT_EQ(mips_elf_hi16_pending_count(), 0u);
  EXPECT_EQ(get32(0) & 0xffff, 0x1010u);
}

TEST_F(MipsReloc, UnmatchedHi16IsReportedAndFreedAtTheEndOfTheRun) {
  EXPECT_EQ(apply(R_MIPS_HI16, 0), tov_reloc_ok);
  EXPECT_EQ(apply(R_MIPS_HI16, 4), tov_reloc_ok);
  EXPECT_EQ(mips_elf_hi16_pending_count(), 2u);
  // Ends the run with two relocations pending, which must be both reported and released.
  mips_elf_hi16_run_end();
  EXPECT_EQ(mips_elf_hi16_pending_count(), 0u);
  ASSERT_EQ(g_messages.size(), 2u);
  // The newest pending relocation is reported first, so the one at address 0 comes second.
  EXPECT_NE(g_messages[1].find("Can't find matching LO16 reloc against `target' for R_MIPS_HI16 "
                               "at 0x0 in section `.text'"),
            std::string::npos)
      << g_messages[1];
  // An unmatched HI16 leaves its field untouched.
  EXPECT_EQ(get32(0), 0u);
}

TEST_F(MipsReloc, Hi16IsNeverAppliedToAnotherSection) {
  // Large enough to give a nonzero high half, so a wrong write into the first section would show.
  sym.value = 0x50000;
  EXPECT_EQ(apply(R_MIPS_HI16, 0), tov_reloc_ok);
  // The next run, over another section, brings a LO16.
  std::vector<uint8_t> other(8, 0);
  // Owner and output section are the same as for the first section, so only the section itself
  // tells the two runs apart.
  tov_section sec2{};
  sec2.name = ".data";
  sec2.owner = file;
  sec2.size = 8;
  sec2.output_section = &out;
  tov_reloc_entry e{};
  tov_symbol *slot = &sym;
  e.symbol_slot = &slot;
  e.address = 0;
  e.howto = howto(R_MIPS_LO16);
  EXPECT_EQ(e.howto->special_function(file, &e, &sym, other.data(), &sec2, nullptr, nullptr),
            tov_reloc_ok);
  // The stale entry is dropped with a message and not completed, although symbol and relocation
  // type would match.
  EXPECT_EQ(mips_elf_hi16_pending_count(), 0u);
  EXPECT_EQ(get32(0), 0u);  // the first section's HI16 stays unwritten
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_NE(g_messages[0].find("Can't find matching LO16"), std::string::npos);
}

TEST_F(MipsReloc, GpRelativeWithoutGpReportsOnce) {
  tov *output = make_output();
  ASSERT_NE(output, nullptr);
  // A final link passes no output descriptor, so gp has to be found through the owner of the
  // output section.
  out.owner = output;
  sym.value = 0x10;
  char *msg = nullptr;
  tov_vma gp = 0;
  // Neither a gp value nor a _gp symbol exists yet. The call reports this once and settles on 4, a
  // nonzero value that the next call accepts as known, so one missing gp does not repeat the
  // message for each relocation.
  EXPECT_EQ(mips_elf32_resolve_output_gp(output, &sym, false, &msg, &gp), tov_reloc_dangerous);
  EXPECT_STREQ(msg, "GP relative relocation when _gp not defined");
  EXPECT_EQ(gp, 4u);
  msg = nullptr;
  EXPECT_EQ(mips_elf32_resolve_output_gp(output, &sym, false, &msg, &gp), tov_reloc_ok);
  EXPECT_EQ(gp, 4u);
  EXPECT_EQ(msg, nullptr);

  // With gp known the field gets S + A - gp.
  tov_elf_data(output)->gp = 0x1000 + 0x7ff0;
  put32(0, 0x27840000);
  EXPECT_EQ(apply(R_MIPS_GPREL16, 0), tov_reloc_ok);
  // 0x1010 - 0x8ff0 = -0x7fe0 fits 16 signed bits and is stored as 0x8020.
  EXPECT_EQ(get32(0) & 0xffff, (0x1010u - 0x8ff0u) & 0xffff);
  put32(4, 0);
  EXPECT_EQ(apply(R_MIPS_GPREL32, 4), tov_reloc_ok);
  EXPECT_EQ(get32(4), 0x1010u - 0x8ff0u);
  // Undefined symbols in a final link.
  tov_symbol und{file, "u", 0, TOVSYM_GLOBAL, &tov_und_section, nullptr};
  // An undefined symbol has no address to take the distance from, so the status says so even
  // though gp is known.
  EXPECT_EQ(apply(R_MIPS_GPREL16, 0, nullptr, &und), tov_reloc_undefined);
  _tov_free_descriptor(output);
}

TEST_F(MipsReloc, GpFromTheUnderscoreGpSymbol) {
  tov *output = make_output();
  ASSERT_NE(output, nullptr);
  tov_section gsec{};
  gsec.vma = 0x8000;
  // Placed first so that a match on the first three characters would be caught: it would give
  // 0x8001 in place of 0x8000 + 0x10.
  tov_symbol other{output, "_gpx", 1, 0, &gsec, nullptr};
  tov_symbol gpsym{output, "_gp", 0x10, 0, &gsec, nullptr};
  tov_symbol *syms[] = {&other, &gpsym};
  output->symbols = syms;
  output->symbol_count = 2;
  tov_vma gp = 0;
  EXPECT_EQ(mips_elf32_resolve_output_gp(output, &sym, false, nullptr, &gp), tov_reloc_ok);
  EXPECT_EQ(gp, 0x8010u);
  // The symbol array is on this function's stack, so it is detached before the descriptor is
  // released.
  output->symbols = nullptr;
  output->symbol_count = 0;
  _tov_free_descriptor(output);
}

TEST_F(MipsReloc, RelocatableLiteralAndGprel32AgainstLocalsAreRefused) {
  tov *output = make_output();
  ASSERT_NE(output, nullptr);
  // A plain local, not a section symbol; relocatable output can't keep these two types against it.
  tov_symbol local{file, "l", 0, TOVSYM_LOCAL, &sec, nullptr};
  char *msg = nullptr;
  tov_reloc_entry e{};
  tov_symbol *slot = &local;
  e.symbol_slot = &slot;
  // The same entry is used three times with just the howto exchanged, so address and slot carry
  // over.
  e.howto = howto(R_MIPS_LITERAL);
  EXPECT_EQ(e.howto->special_function(file, &e, &local, data.data(), &sec, output, &msg),
            tov_reloc_outofrange);
  EXPECT_STREQ(msg, "literal relocation occurs for an external symbol");
  e.howto = howto(R_MIPS_GPREL32);
  EXPECT_EQ(e.howto->special_function(file, &e, &local, data.data(), &sec, output, &msg),
            tov_reloc_outofrange);
  EXPECT_STREQ(msg, "32bits gp relative relocation occurs for an external symbol");
  // MIPS16 gp-relative only moves the address.
  sec.output_offset = 0x20;
  // The address becomes 4 + 0x20 = 0x24, the place within the output section.
  e.address = 4;
  e.howto = howto(R_MIPS16_GPREL);
  EXPECT_EQ(e.howto->special_function(file, &e, &local, data.data(), &sec, output, &msg),
            tov_reloc_ok);
  EXPECT_EQ(e.address, 0x24u);
  _tov_free_descriptor(output);
}

TEST_F(MipsReloc, SignExtended64) {
  for (const tov_target *t : {&tov_elf32_tradlittlemips_vec, &tov_elf32_tradbigmips_vec}) {
    make_file(t);
    bool big = t == &tov_elf32_tradbigmips_vec;
    sec.output_section = nullptr;
    for (uint32_t v : {0x80000000u, 0x7fffffffu}) {
      sym.value = v;
      // The pattern makes untouched bytes visible. The low word is then cleared because it
      // supplies the in-place addend, while the pattern left in the high word must not influence
      // the result.
      std::fill(data.begin(), data.end(), 0xaa);
      // The low word of a doubleword comes first in little-endian order and second in big-endian
      // order.
      put32(big ? 4 : 0, 0);
      EXPECT_EQ(apply(R_MIPS_64, 0), tov_reloc_ok);
      EXPECT_EQ(get32(big ? 4 : 0), v);
      // The high word repeats the sign bit of the 32-bit value: 0x80000000 gives all ones and
      // 0x7fffffff gives zero.
      EXPECT_EQ(get32(big ? 0 : 4), v == 0x80000000u ? 0xffffffffu : 0u);
      // The byte just after the doubleword shows that the store stops at eight bytes.
      EXPECT_EQ(data[8], 0xaa);
    }
    sec.output_section = &out;
  }
}

}  // namespace

namespace {

TEST_F(MipsReloc, SymbolNameTableOfTheAdder) {
  tov *output = make_output();
  ASSERT_NE(output, nullptr);
  tov_link_info li{};
  // Without an output descriptor no table can be made, and the result is null.
  EXPECT_EQ(mips_elf32_create_symbol_name_table(&li), nullptr);
  li.output = output;
  tov_hash_table *t = mips_elf32_create_symbol_name_table(&li);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->size, 20u);
  tov_hash_entry *e = tov_hash_lookup(t, "main", true, false);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->string, "main");
  // Three words follow the generic entry in memory. They have to start out as zero, since a new
  // entry has no data yet.
  const uint32_t *words = reinterpret_cast<const uint32_t *>(e + 1);
  EXPECT_EQ(words[0] | words[1] | words[2], 0u);
  // With creation turned off, the name must lead to the entry made above and not to a copy.
  EXPECT_EQ(tov_hash_lookup(t, "main", false, false), e);
  tov_hash_table_release(t);
  _tov_free_descriptor(output);
}

}  // namespace

namespace {

TEST_F(MipsReloc, OutputReginfoGetsTheGpOnlyWhereItHasRoom) {
  tov *output = tov_new_descriptor();
  // A descriptor in memory can be written here and read back below without a file on disk.
  ASSERT_TRUE(tov_switch_to_memory_write(output));
  output->filename = "out";
  output->target = &tov_elf32_tradlittlemips_vec;
  output->format = tov_format_object;
  ASSERT_TRUE(tov_elf_make_object_data(output));
  std::vector<uint8_t> zeros(64, 0);
  // Fills the range first, so that reading it back is defined and a stray write stands out from
  // the zeros.
  ASSERT_EQ(tov_write_bytes(zeros.data(), 64, output), 64);
  mips_elf_set_gp_value(output, 0x12345678);
  tov_elf_internal_section_header h{};
  h.sh_type = SHT_MIPS_REGINFO;
  h.sh_size = 24;
  h.sh_offset = 8;
  // The gp is the last word of the 24-byte record, so it lands at 8 + 20 = 28.
  EXPECT_TRUE(_tov_mips_elf_patch_output_section_header(output, &h));
  // A register-information section of the wrong size: assertion, no write.
  h.sh_size = 8;
  // A write at the usual distance would land at 40 + 20 = 60, inside the range that is checked for
  // zeros below.
  h.sh_offset = 40;
  // The call still returns true; the assertion count is the only sign that the size was wrong.
  EXPECT_TRUE(_tov_mips_elf_patch_output_section_header(output, &h));
  EXPECT_EQ(g_asserts, 1);
  // Turning the direction round lets the same descriptor read what was just written.
  output->direction = tov_dir_read;
  uint8_t back[64];
  ASSERT_EQ(tov_file_seek(output, 0, SEEK_SET), 0);
  ASSERT_EQ(tov_read_bytes(back, 64, output), 64);
  EXPECT_EQ(tov_read_le32(back + 28), 0x12345678u);
  for (int i = 32; i < 64; ++i) EXPECT_EQ(back[i], 0) << i;
  tov_close_no_write(output);
}

}  // namespace

namespace {

TEST(MipsSpecialSections, SmallDataNamesAndLiteralPools) {
  struct row {
    const char *name;
    bool found;
    uint32_t type, attr;
  };
  // Names match in two ways. .sdata and .sbss also accept a suffix that starts with a dot, but not
  // .sdatax; .lit4 has to match in full, so .lit4.x is not found.
  const row rows[] = {
      {".sdata", true, SHT_PROGBITS, 0x10000003}, {".sdata.x", true, SHT_PROGBITS, 0x10000003},
      {".sbss", true, SHT_NOBITS, 0x10000003},    {".sbss.y", true, SHT_NOBITS, 0x10000003},
      {".lit4", true, SHT_PROGBITS, 0x10000003},  {".lit8", true, SHT_PROGBITS, 0x10000003},
      {".mdebug", true, SHT_MIPS_DEBUG, 0},       {".ucode", true, SHT_MIPS_UCODE, 0},
      {".sdatax", false, 0, 0},                   {".lit4.x", false, 0, 0},
      {".text", false, 0, 0},
  };
  for (const row &r : rows) {
    const tov_elf_special_section *s =
        _tov_elf_match_special_section(r.name, mips_special_sections, false);
    EXPECT_EQ(s != nullptr, r.found) << r.name;
    // An absent record has no type or flags to compare.
    if (s == nullptr) continue;
    EXPECT_EQ(s->type, r.type) << r.name;
    EXPECT_EQ(s->attr, r.attr) << r.name;
  }
  // The table takes effect through this pointer; without it the rows above would be correct but
  // unused.
  EXPECT_EQ(mips_elf32_trad_backend.special_section_table, mips_special_sections);
}

}  // namespace

namespace {

TEST(MipsVectors, SlotsAndBackendValues) {
  // Both vectors share one backend record and the same limits; of the values checked here only the
  // byte order separates them.
  for (const tov_target *t : {&tov_elf32_tradlittlemips_vec, &tov_elf32_tradbigmips_vec}) {
    EXPECT_EQ(t->flavour, tov_target_elf_flavour);
    EXPECT_EQ(t->match_priority, 1);
    EXPECT_EQ(t->allowed_file_flags, 0x181ffu);
    EXPECT_EQ(t->allowed_section_flags, 0x3c1a13fu);
    EXPECT_EQ(t->archive_name_pad_char, '/');
    EXPECT_EQ(t->archive_name_max_len, 15);
    EXPECT_EQ(t->backend_data, &mips_elf32_trad_backend);
    // The name lookup is called without a descriptor, so it has to work from the tables alone.
    EXPECT_EQ(t->howto_for_reloc_name(nullptr, "R_MIPS_32"), &mips_reloc_howtos[R_MIPS_32]);
  }
  EXPECT_EQ(tov_elf32_tradlittlemips_vec.data_byte_order, TOV_ENDIAN_LITTLE);
  EXPECT_EQ(tov_elf32_tradbigmips_vec.header_byte_order, TOV_ENDIAN_BIG);
  const tov_elf_backend &b = mips_elf32_trad_backend;
  EXPECT_EQ(b.private_data_id, 0x11u);
  EXPECT_EQ(b.machine_code, EM_MIPS);
  EXPECT_EQ(b.max_page_size, 0x10000u);
  EXPECT_EQ(b.common_page_size, 0x1000u);
  EXPECT_EQ(b.dynamic_section_flags, 0x104103u);
  EXPECT_EQ(b.got_reserved_bytes, 8u);
  EXPECT_EQ(b.attr_section_type, 0x6ffffff5u);
  EXPECT_EQ(b.mips_reloc_howto, &mips_elf32_howto_for_type);
  // Relocations carry no addend of their own in this format, so addends are read from the section
  // contents, as the in-place tests above expect.
  EXPECT_TRUE(b.may_use_rel);
  EXPECT_FALSE(b.may_use_rela);
  EXPECT_EQ(b.plt_alignment_log2, 2u);
  EXPECT_TRUE(b.default_executable_stack);
  EXPECT_FALSE(b.supports_refcount);
}

}  // namespace

namespace {

TEST_F(MipsReloc, CoreProcessInformation) {
  struct row {
    const char *command, *expect;
  };
  // Exactly one trailing space is removed: two spaces leave one behind, and a command without any
  // is kept whole.
  for (const row &r : {row{"run -x ", "run -x"}, row{"run -x  ", "run -x "}, row{"run", "run"}}) {
    uint8_t desc[128] = {};
    // The name field covers bytes 32 to 47 and has no room for a terminator here. The 17th
    // character falls on byte 48, where the command copied next overwrites it, so the reader has
    // to stop after 16.
    std::memcpy(desc + 32, "programname_long!", 17);  // 16 bytes kept
    std::memcpy(desc + 48, r.command, std::strlen(r.command));
    tov_elf_internal_note note{};
    note.descsz = sizeof desc;
    note.descdata = desc;
    ASSERT_TRUE(mips_elf32_read_core_process_info(file, &note));
    EXPECT_STREQ(tov_elf_data(file)->core_program, "programname_long");
    EXPECT_STREQ(tov_elf_data(file)->core_command, r.expect);
  }
  // The size of the note selects its layout. 64 bytes match no known one, so the call fails before
  // any offset is used.
  uint8_t small[64] = {};
  tov_elf_internal_note note{};
  note.descsz = sizeof small;
  note.descdata = small;
  EXPECT_FALSE(mips_elf32_read_core_process_info(file, &note));
}

}  // namespace
