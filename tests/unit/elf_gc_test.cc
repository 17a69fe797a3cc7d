// Section garbage collection and .eh_frame editing on hand-made MIPS
// objects (yaml2obj; the tests skip without it): the bounded LEB128 and
// call-frame instruction readers, virtual-table slots (the addend limit,
// zeroed unused slots), CIE merging limits, editing twice, the writer's
// refusal of an output without a pointer size, and the terminators of
// compact frame tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tov/elf-eh-frame.h"
#include "tov/elf-gc.h"
#include "tov/elflink.h"
#include "tov/section.h"
#include "elf_yaml_inputs.h"
#include "mips_test_util.h"

namespace {

using mips_test::capture_error;
std::vector<std::string> &g_messages = mips_test::messages();

tov_link_callbacks make_callbacks() {
  tov_link_callbacks c{};
  c.print_error = capture_error;
  return c;
}
const tov_link_callbacks kCallbacks = make_callbacks();

std::string hex(const std::vector<uint8_t> &b) {
  static const char *digits = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s += digits[x >> 4];
    s += digits[x & 15];
  }
  return s;
}
void put32(std::vector<uint8_t> *b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// A "zR" CIE (sdata4 FDE pointers) with these initial instructions,
// padded with nops to a multiple of 4.
std::vector<uint8_t> cie(const std::vector<uint8_t> &insns) {
  std::vector<uint8_t> body = {0, 0, 0, 0, 1, 'z', 'R', 0, 1, 0x7c, 0x1f, 1, 0x0b};
  body.insert(body.end(), insns.begin(), insns.end());
  while ((body.size() + 4) % 4) body.push_back(0);
  std::vector<uint8_t> r;
  put32(&r, static_cast<uint32_t>(body.size()));
  r.insert(r.end(), body.begin(), body.end());
  return r;
}
// An FDE at `at` for the CIE at `cie_at`: location 0, range 4.
std::vector<uint8_t> fde(uint32_t at, uint32_t cie_at) {
  std::vector<uint8_t> r;
  put32(&r, 16);
  put32(&r, at + 4 - cie_at);
  put32(&r, 0);
  put32(&r, 4);
  r.insert(r.end(), {0, 0, 0, 0});
  return r;
}

std::string frame_object(const std::vector<uint8_t> &frame, const std::vector<uint32_t> &fde_at) {
  std::string s = "  - { Name: .text.f, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC, SHF_EXECINSTR ], Size: 4 }\n"
                  "  - { Name: .eh_frame, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC ], AddressAlign: 4, "
                  "Content: \"" + hex(frame) + "\" }\n"
                  "  - Name: .rel.eh_frame\n    Type: SHT_REL\n    Link: .symtab\n    Info: .eh_frame\n"
                  "    Relocations:\n";
  for (uint32_t at : fde_at)
    s += "      - { Offset: " + std::to_string(at + 8) + ", Symbol: .text.f, Type: R_MIPS_32 }\n";
  return mips_object_yaml(s, "  - { Name: .text.f, Type: STT_SECTION, Section: .text.f }\n");
}

class ElfGcTest : public ::testing::Test {
 protected:
  elf_yaml_inputs files;
  tov_link_info info{};
  tov *out = nullptr;
  tov_error_handler_fn old_handler = nullptr;
  bool ready = false;

  void SetUp() override {
    if (!elf_yaml_inputs::available()) GTEST_SKIP() << "yaml2obj missing";
    ready = true;
    g_messages.clear();
    old_handler = tov_install_error_handler(capture_error);
    info.callbacks = &kCallbacks;
    info.executable = 1;
    info.keep_memory = 1;
    out = new_mips_elf_output("out");
    ASSERT_NE(out, nullptr);
    info.output = out;
    info.hash = _tov_elf_create_link_hash_table(out);
    ASSERT_NE(info.hash, nullptr);
  }
  void TearDown() override {
    if (!ready) return;
    _tov_elf_link_hash_table_release(info.hash);
    _tov_free_descriptor(out);
    tov_install_error_handler(old_handler);
  }
  tov_elf_link_hash_entry *entry(const char *name) {
    return reinterpret_cast<tov_elf_link_hash_entry *>(
        tov_link_hash_lookup(info.hash, name, false, false, false));
  }
  // Parses and edits every input's .eh_frame as the discarding pass does.
  void edit_all(tov_section *osec) {
    tov_eh_begin_parsing(&info);
    for (tov *in = info.inputs; in != nullptr; in = in->next_input) {
      tov_section *eh = tov_section_by_name(in, ".eh_frame");
      eh->output_section = osec;
      tov_section_by_name(in, ".text.f")->output_section = osec;
      tov_elf_reloc_cookie c;
      ASSERT_TRUE(_tov_elf_init_reloc_cookie_for_section(&c, &info, eh));
      tov_eh_parse_section(in, &info, eh, &c);
      tov_eh_edit_section(in, &info, eh, _tov_elf_reloc_target_discarded, &c);
      _tov_elf_free_reloc_cookie_for_section(&c, eh);
    }
    tov_eh_end_parsing(&info);
  }
};

TEST(EhFrameReaders, Leb128IsBoundedBySectionAndThirtyTwoBits) {
  struct row {
    std::vector<uint8_t> bytes;
    bool is_signed;
    uint32_t value, length;
  } rows[] = {
      {{0x05}, false, 5, 1},
      {{0xe5, 0x8e, 0x26}, false, 624485, 3},
      {{0xff, 0xff, 0xff, 0xff, 0x0f}, false, 0xffffffff, 5},
      {{0xff, 0xff, 0xff, 0xff, 0x1f}, false, 0, 0},       // bit 32 set
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, false, 0, 0},  // a sixth byte: shift 35
      {{0x80, 0x80}, false, 0, 0},                          // runs past the end
      {{0x7c}, true, 0xfffffffc, 1},
      {{0x80, 0x80, 0x80, 0x80, 0x78}, true, 0x80000000, 5},
  };
  for (const row &r : rows) {
    const uint8_t *p = r.bytes.data();
    tov_eh_uleb got = r.is_signed ? tov_eh_get_sleb128(p, p + r.bytes.size())
                                  : tov_eh_get_uleb128(p, p + r.bytes.size());
    EXPECT_EQ(got.length, r.length) << hex(r.bytes);
    EXPECT_EQ(got.value, r.value) << hex(r.bytes);
  }
}

TEST(EhFrameReaders, CallFrameInstructionsAreSkippedInsideTheRecord) {
  struct row {
    std::vector<uint8_t> bytes;
    uint32_t width, length;
  } rows[] = {
      {{0x41}, 4, 1},                    // advance_loc
      {{0x9f, 0x01}, 4, 2},              // offset r31, 1
      {{0x0c, 0x1d, 0x00}, 4, 3},        // def_cfa
      {{0x01, 1, 2, 3, 4}, 4, 5},        // set_loc, the pointer width
      {{0x01, 1, 2, 3}, 4, 0},           // set_loc cut short
      {{0x0f, 0x02, 0xaa, 0xbb}, 4, 4},  // def_cfa_expression
      {{0x0f, 0x05, 0xaa}, 4, 0},        // expression past the end
      {{0x10, 0x01, 0x01, 0xaa}, 4, 4},  // expression
      {{0x04, 1, 2}, 4, 0},              // advance_loc4 cut short
      {{0x3f}, 4, 0},                    // unknown opcode
  };
  for (const row &r : rows) {
    const uint8_t *p = r.bytes.data();
    EXPECT_EQ(tov_eh_skip_cfa_instruction(p, p + r.bytes.size(), r.width), r.length) << hex(r.bytes);
  }
}

TEST_F(ElfGcTest, VirtualTableSlotsNotUsedByTheTableOrItsParentsAreZeroed) {
  // vt (12 bytes, three slots, each with a relocation) derives from base;
  // slot 1 is used through base, slot 2 through vt itself, slot 0 never.
  std::string secs =
      "  - { Name: .text.f, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC, SHF_EXECINSTR ], Size: 4 }\n"
      "  - { Name: .data.vt, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC, SHF_WRITE ], Size: 12 }\n"
      "  - { Name: .data.base, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC, SHF_WRITE ], Size: 12 }\n"
      "  - Name: .rel.data.vt\n    Type: SHT_REL\n    Link: .symtab\n    Info: .data.vt\n"
      "    Relocations:\n"
      "      - { Offset: 0, Symbol: f, Type: R_MIPS_32 }\n"
      "      - { Offset: 4, Symbol: f, Type: R_MIPS_32 }\n"
      "      - { Offset: 8, Symbol: f, Type: R_MIPS_32 }\n";
  std::string syms =
      "  - { Name: f, Section: .text.f, Binding: STB_GLOBAL }\n"
      "  - { Name: vt, Section: .data.vt, Size: 12, Binding: STB_GLOBAL }\n"
      "  - { Name: base, Section: .data.base, Size: 12, Binding: STB_GLOBAL }\n";
  tov *a = files.open(&info, "vt.o", mips_object_yaml(secs, syms));
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(a->target->add_symbols_to_link(a, &info)) << tov_errmsg(tov_get_error());
  tov_section *vt = tov_section_by_name(a, ".data.vt");
  vt->flags |= SEC_KEEP;
  ASSERT_TRUE(tov_elf_note_vtable_parent(a, vt, entry("base"), 0));
  ASSERT_TRUE(tov_elf_note_vtable_entry_use(a, vt, entry("base"), 4));
  ASSERT_TRUE(tov_elf_note_vtable_entry_use(a, vt, entry("vt"), 8));
  // An addend whose slot no 32-bit table size holds is refused.
  EXPECT_FALSE(tov_elf_note_vtable_entry_use(a, vt, entry("vt"), 0xfffffffdu));
  EXPECT_EQ(tov_get_error(), tov_error_bad_value);
  EXPECT_EQ(entry("vt")->vtable_info->size, 12u);
  // No symbol at that offset: INHERIT is refused.
  g_messages.clear();
  EXPECT_FALSE(tov_elf_note_vtable_parent(a, vt, entry("base"), 2));
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], files.dir() + "/vt.o: .data.vt+2: No symbol found for INHERIT");

  ASSERT_TRUE(tov_elf_collect_unused_sections(out, &info));
  tov_elf_internal_reloc *r = tov_elf_section_data_of(vt)->relocs;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r[0].r_info, 0u);
  EXPECT_NE(r[1].r_info, 0u);
  EXPECT_NE(r[2].r_info, 0u);
  // f is reached through the kept slots; base's section is not.
  EXPECT_EQ(tov_section_by_name(a, ".text.f")->flags & SEC_EXCLUDE, 0u);
  EXPECT_NE(tov_section_by_name(a, ".data.base")->flags & SEC_EXCLUDE, 0u);
}

TEST_F(ElfGcTest, CiesMergeAcrossInputsUnlessTheirInstructionsAreLong) {
  struct row {
    const char *name;
    size_t insns;
    bool merged;
  } rows[] = {{"short", 3, true}, {"sixty", 60, false}};
  for (const row &r : rows) {
    elf_yaml_inputs local;
    info.inputs = nullptr;
    tov_elf_link_hash_table *t = tov_elf_hash_table_of(&info);
    tov_eh_release_frame_info(t->eh_frame_info);
    t->eh_frame_info = nullptr;
    std::vector<uint8_t> frame = cie(std::vector<uint8_t>(r.insns, 0x41));
    uint32_t at = static_cast<uint32_t>(frame.size());
    std::vector<uint8_t> f = fde(at, 0);
    frame.insert(frame.end(), f.begin(), f.end());
    tov *a = local.open(&info, "a.o", frame_object(frame, {at}));
    tov *b = local.open(&info, "b.o", frame_object(frame, {at}));
    ASSERT_TRUE(a && b);
    tov_section *osec = tov_section_for_name(out, r.name);
    edit_all(osec);
    tov_section *ea = tov_section_by_name(a, ".eh_frame"), *eb = tov_section_by_name(b, ".eh_frame");
    EXPECT_EQ(ea->size, frame.size()) << r.name;
    EXPECT_EQ(eb->size, r.merged ? frame.size() - at : frame.size()) << r.name;
    EXPECT_EQ(eb->input_size, frame.size()) << r.name;
    // The merged CIE's bytes map to -1, the FDE moves to the front.
    EXPECT_EQ(tov_eh_map_offset(out, &info, eb, 4), r.merged ? -1 : 4) << r.name;
    EXPECT_EQ(tov_eh_map_offset(out, &info, eb, at + 8), r.merged ? 8 : at + 8) << r.name;

    // A second edit finds the same entries and keeps the raw size.
    tov_elf_reloc_cookie c;
    ASSERT_TRUE(_tov_elf_init_reloc_cookie_for_section(&c, &info, eb));
    EXPECT_FALSE(tov_eh_edit_section(b, &info, eb, _tov_elf_reloc_target_discarded, &c));
    _tov_elf_free_reloc_cookie_for_section(&c, eb);
    EXPECT_EQ(eb->input_size, frame.size());
    EXPECT_EQ(tov_eh_map_offset(out, &info, eb, at + 8), r.merged ? 8 : at + 8) << r.name;
    info.inputs = nullptr;
  }
}

TEST_F(ElfGcTest, WritingWithoutAPointerSizeFailsTheLink) {
  std::vector<uint8_t> frame = cie({});
  uint32_t at = static_cast<uint32_t>(frame.size());
  std::vector<uint8_t> f = fde(at, 0);
  frame.insert(frame.end(), f.begin(), f.end());
  tov *a = files.open(&info, "a.o", frame_object(frame, {at}));
  ASSERT_NE(a, nullptr);
  tov_section *osec = tov_section_for_name(out, ".eh_frame");
  edit_all(osec);
  tov_section *eh = tov_section_by_name(a, ".eh_frame");
  ASSERT_EQ(tov_section_content_kind(eh), uint32_t(sec_kind_eh_frame));
  // An EABI64 output that claims both long sizes has no pointer size.
  tov_elf_data(out)->header.e_flags = 0x00004000;  // E_MIPS_ABI_EABI64
  tov_section_for_name(out, ".gcc_compiled_long32");
  tov_section_for_name(out, ".gcc_compiled_long64");
  g_messages.clear();
  std::vector<uint8_t> contents = frame;
  EXPECT_FALSE(_tov_elf_write_section_eh_frame(out, &info, eh, contents.data()));
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0],
            files.dir() + "/a.o: cannot write .eh_frame: the output's pointer size is unknown");
}

}  // namespace

namespace {

// Each malformed .eh_frame gets the one parse message and is left as it
// is (no section info, copied unedited); an empty one is left quietly.
struct bad_frame {
  const char *name;
  std::vector<uint8_t> bytes;
  bool message;
};

// The record of `body` (whose length the caller makes a multiple of 4
// unless that is the fault).
std::vector<uint8_t> with_length(std::vector<uint8_t> body) {
  std::vector<uint8_t> r;
  put32(&r, static_cast<uint32_t>(body.size()));
  r.insert(r.end(), body.begin(), body.end());
  return r;
}

std::vector<bad_frame> bad_frames() {
  std::vector<uint8_t> good = cie({0x0c, 0x1d, 0x00});
  std::vector<uint8_t> version2 = good;
  version2[8] = 2;
  // Code alignment as a six-byte ULEB128: more than 32 bits of shift.
  std::vector<uint8_t> long_leb = with_length({0, 0, 0, 0, 1, 0, 0x81, 0x80, 0x80, 0x80, 0x80, 0x00,
                                               0x7c, 0x1f, 0, 0, 0, 0, 0, 0});
  std::vector<uint8_t> long_aug = {0, 0, 0, 0, 1};
  for (int i = 0; i < 20; ++i) long_aug.push_back('z');
  long_aug.insert(long_aug.end(), {0, 1, 0x7c, 0x1f, 0, 0, 0});
  std::vector<uint8_t> stray_fde = good;
  std::vector<uint8_t> f = fde(static_cast<uint32_t>(good.size()), 0x40);  // CIE before the section
  stray_fde.insert(stray_fde.end(), f.begin(), f.end());
  std::vector<uint8_t> past_end = good;
  past_end[0] = 0x40;
  std::vector<uint8_t> odd_length = with_length({0, 0, 0, 0, 1, 0, 1, 0x7c, 0x1f, 0, 0, 0, 0});
  std::vector<uint8_t> unknown_op = cie({0x3f});
  return {
      {"version_2", version2, true},
      {"uleb_past_32_bits", long_leb, true},
      {"augmentation_of_20", with_length(long_aug), true},
      {"fde_before_the_section", stray_fde, true},
      {"length_past_the_end", past_end, true},
      {"length_not_a_multiple_of_4", odd_length, true},
      {"unknown_instruction", unknown_op, true},
      {"empty_first_word_zero", {0, 0, 0, 0}, false},
  };
}

}  // namespace

TEST_F(ElfGcTest, MalformedFramesAreReportedAndLeftUnedited) {
  for (const bad_frame &row : bad_frames()) {
    elf_yaml_inputs local;
    info.inputs = nullptr;
    std::string secs = "  - { Name: .eh_frame, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC ], AddressAlign: 4, "
                       "Content: \"" + hex(row.bytes) + "\" }\n";
    tov *a = local.open(&info, "a.o", mips_object_yaml(secs));
    ASSERT_NE(a, nullptr) << row.name;
    tov_section *eh = tov_section_by_name(a, ".eh_frame");
    eh->output_section = tov_section_for_name(out, ".eh_frame");
    tov_elf_link_hash_table *t = tov_elf_hash_table_of(&info);
    tov_eh_release_frame_info(t->eh_frame_info);
    t->eh_frame_info = nullptr;
    g_messages.clear();
    tov_elf_reloc_cookie c;
    ASSERT_TRUE(_tov_elf_init_reloc_cookie_for_section(&c, &info, eh));
    tov_eh_begin_parsing(&info);
    tov_eh_parse_section(a, &info, eh, &c);
    EXPECT_FALSE(tov_eh_edit_section(a, &info, eh, _tov_elf_reloc_target_discarded, &c)) << row.name;
    _tov_elf_free_reloc_cookie_for_section(&c, eh);
    EXPECT_EQ(tov_section_content_kind(eh), uint32_t(sec_kind_plain)) << row.name;
    EXPECT_EQ(eh->size, row.bytes.size()) << row.name;
    EXPECT_EQ(eh->input_size, 0u) << row.name;
    if (row.message) {
      ASSERT_EQ(g_messages.size(), 1u) << row.name;
      EXPECT_EQ(g_messages[0],
                "%P: error in " + local.dir() + "/a.o(.eh_frame); no .eh_frame_hdr table will be created.\n")
          << row.name;
    } else {
      EXPECT_TRUE(g_messages.empty()) << row.name;
    }
    info.inputs = nullptr;
  }
}

namespace {

// Compact tables get a terminator unless the next table's code starts at
// the end of theirs rounded up to its alignment; the last one always
// gets one; a second round gives the same sizes.
std::string compact_object() {
  std::string s;
  for (const char *f : {"x", "y"}) {
    s += std::string("  - { Name: .text.") + f +
         ", Type: SHT_PROGBITS, Flags: [ SHF_ALLOC, SHF_EXECINSTR ], Size: 8 }\n"
         "  - { Name: .eh_frame_entry." + f +
         ", Type: SHT_PROGBITS, Flags: [ SHF_ALLOC ], AddressAlign: 4, Content: \"0000000001000000\" }\n"
         "  - Name: .rel.eh_frame_entry." + f + "\n    Type: SHT_REL\n    Link: .symtab\n"
         "    Info: .eh_frame_entry." + f + "\n    Relocations:\n"
         "      - { Offset: 0, Symbol: .text." + f + ", Type: R_MIPS_PC32 }\n";
  }
  return mips_object_yaml(s, "  - { Name: .text.x, Type: STT_SECTION, Section: .text.x }\n"
                             "  - { Name: .text.y, Type: STT_SECTION, Section: .text.y }\n");
}

TEST_F(ElfGcTest, CompactTablesAreTerminatedWhereTheirCodeRunsOut) {
  struct row {
    const char *name;
    uint32_t x, y;      // code addresses
    uint32_t y_align;   // alignment power of y
    uint32_t x_size, y_size;  // table sizes expected (x, y)
  } rows[] = {
      {"adjacent", 0x1000, 0x1008, 2, 8, 16},
      {"aligned gap", 0x1000, 0x1010, 4, 8, 16},
      {"gap", 0x1000, 0x1010, 2, 16, 16},
      {"y first", 0x2000, 0x1000, 2, 16, 16},
      // The end rounded up overflows: all ones, so only code there follows.
      {"rounding past the top", 0xfffffff0, 0xffffffff, 4, 8, 16},
      {"large alignment", 0x1000, 0x80000000, 31, 8, 16},
      {"large alignment, gap", 0x1000, 0xfffffff0, 31, 16, 16},
  };
  tov *a = files.open(&info, "c.o", compact_object());
  ASSERT_NE(a, nullptr);
  info.eh_frame_hdr_type = TOV_EH_HDR_COMPACT;
  tov_section *osec = tov_section_for_name(out, ".eh_frame_hdr");
  tov_section *text = tov_section_for_name(out, ".text");
  tov_section *x = tov_section_by_name(a, ".text.x"), *y = tov_section_by_name(a, ".text.y");
  tov_section *ex = tov_section_by_name(a, ".eh_frame_entry.x");
  tov_section *ey = tov_section_by_name(a, ".eh_frame_entry.y");
  for (const row &r : rows) {
    text->vma = 0;
    x->output_section = y->output_section = text;
    ex->output_section = ey->output_section = osec;
    x->output_offset = r.x;
    y->output_offset = r.y;
    y->alignment_power = r.y_align;
    for (int round = 0; round < 2; ++round) {
      tov_eh_begin_parsing(&info);
      for (tov_section *e : {ex, ey}) {
        tov_elf_reloc_cookie c;
        ASSERT_TRUE(_tov_elf_init_reloc_cookie_for_section(&c, &info, e));
        tov_eh_parse_entry_section(a, &info, e, &c, true);
        _tov_elf_free_reloc_cookie_for_section(&c, e);
      }
      EXPECT_TRUE(tov_eh_end_parsing(&info)) << r.name;
      EXPECT_EQ(ex->size, r.x_size) << r.name << " round " << round;
      EXPECT_EQ(ey->size, r.y_size) << r.name << " round " << round;
      EXPECT_EQ(ex->input_size, 8u) << r.name;
      EXPECT_EQ(tov_section_content_kind(ex), uint32_t(sec_kind_eh_frame_entry));
      EXPECT_EQ(tov_elf_section_data_of(x)->eh_frame_entry, ex);
    }
  }
}

}  // namespace
