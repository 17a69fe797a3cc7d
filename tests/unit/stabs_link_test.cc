// Stabs linking: two inputs that include the same header (N_EXCL for the
// second copy), type numbers after '(' ignored, only the first unit header
// surviving with the merged string size, a `.stab` whose size is not a
// multiple of 12 copied unchanged, the N_FUN range of a removed function
// dropped, and the lookup's refusal of a pc-relative `.stab` relocation.
#include "tov/stabs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/debug_sections.h"
#include "tov/opncls.h"
#include "tov/reloc.h"
#include "tov/tovio.h"

namespace {

using debug_test::Bytes;
using debug_test::CaptureErrors;
using debug_test::File;

enum : uint8_t { N_UNDF = 0, N_FUN = 0x24, N_STSYM = 0x26, N_SO = 0x64, N_LSYM = 0x80,
                 N_BINCL = 0x82, N_EINCL = 0xa2, N_EXCL = 0xc2 };

struct Entry {
  std::string str;  // "" for string index 0
  uint8_t type;
  uint16_t desc;
  uint32_t value;
};

// An input with one unit of the given entries (a unit header first).
struct Input {
  File f;
  tov_section *stab = nullptr, *stabstr = nullptr;
  void *info = nullptr;
  explicit Input(const std::vector<Entry> &entries) {
    Bytes st, str;
    str.u8(0);
    st.u32(0).u8(N_UNDF).u8(0).u16(static_cast<uint16_t>(entries.size())).u32(0);
    for (const Entry &e : entries) {
      uint32_t strx = 0;
      if (!e.str.empty()) {
        strx = static_cast<uint32_t>(str.size());
        str.str(e.str);
      }
      st.u32(strx).u8(e.type).u8(0).u16(e.desc).u32(e.value);
    }
    st.put32(8, static_cast<uint32_t>(str.size()));
    stab = f.add(".stab", st.b, SEC_HAS_CONTENTS | SEC_DEBUGGING);
    stabstr = f.add(".stabstr", str.b, SEC_HAS_CONTENTS | SEC_DEBUGGING);
  }
  tov_stab_section_info *si() { return static_cast<tov_stab_section_info *>(info); }
};

std::vector<Entry> with_header(const char *file, const char *type_text) {
  return {{file, N_SO, 0, 0},
          {"h.h", N_BINCL, 0, 0},
          {type_text, N_LSYM, 0, 0},
          {"", N_EINCL, 0, 0},
          {"main:F(0,1)", N_FUN, 0, 0},
          {"", N_FUN, 0, 0x10}};
}

int32_t sum_of(const std::string &s) {
  int32_t sum = 0;
  for (char c : s) sum += static_cast<int8_t>(c);
  return sum;
}

TEST(StabsLink, RepeatedHeaderBecomesExcl) {
  tov_stab_link_info link;
  // The running string offset is the input's own (its `.stab` sections
  // share one `.stabstr`).
  uint32_t offset_a = 0, offset_b = 0;
  Input a(with_header("a.c", "t:t(1,2)=r(1,2);0;127;"));
  Input b(with_header("b.c", "t:t(3,2)=r(3,2);0;127;"));  // same but for the file numbers
  ASSERT_TRUE(_tov_stab_link_section(a.f.file, &link, a.stab, a.stabstr, &a.info, &offset_a));
  ASSERT_TRUE(_tov_stab_link_section(b.f.file, &link, b.stab, b.stabstr, &b.info, &offset_b));
  EXPECT_EQ(offset_b, b.stabstr->size);
  ASSERT_NE(link.stabstr, nullptr);
  EXPECT_EQ(link.stabstr->owner, a.f.file);
  // The first input keeps its header and all entries.
  EXPECT_EQ(a.stab->size, 7u * 12);
  ASSERT_NE(a.si()->excls, nullptr);
  EXPECT_EQ(a.si()->excls->type, N_BINCL);
  // The second loses its unit header and the header's entries up to N_EINCL.
  EXPECT_EQ(b.stab->size, 4u * 12);
  ASSERT_NE(b.si()->excls, nullptr);
  EXPECT_EQ(b.si()->excls->type, N_EXCL);
  EXPECT_EQ(b.si()->excls->offset, 2u * 12);
  EXPECT_EQ(b.si()->excls->value, static_cast<uint32_t>(sum_of("t:t(,2)=r(,2);0;127;")));
  EXPECT_EQ(a.si()->excls->value, b.si()->excls->value);
  std::vector<uint32_t> dropped;
  for (uint32_t i = 0; i < b.si()->count; ++i)
    if (b.si()->stridxs[i] == 0xffffffffu) dropped.push_back(i);
  EXPECT_EQ(dropped, (std::vector<uint32_t>{0, 3, 4}));
  EXPECT_NE(b.stabstr->flags & SEC_EXCLUDE, 0u);
  // Strings stored once: "", a.c, h.h, t..., main..., b.c.
  EXPECT_EQ(_tov_stab_strings_size(&link), link.stabstr->size);
  EXPECT_EQ(link.stabstr->size, 1u + 4 + 4 + 23 + 12 + 4);
  // Offsets of the second input's entries after the drops.
  EXPECT_EQ(_tov_stab_offset_map(b.stab, b.info, 0), -1);
  EXPECT_EQ(_tov_stab_offset_map(b.stab, b.info, 12), 0);
  EXPECT_EQ(_tov_stab_offset_map(b.stab, b.info, 5 * 12), 2 * 12);
}

TEST(StabsLink, DifferentHeaderContentsAreKept) {
  tov_stab_link_info link;
  Input a(with_header("a.c", "t:t(1,2)=r(1,2);0;127;"));
  Input b(with_header("b.c", "u:t(1,2)=r(1,2);0;255;"));
  ASSERT_TRUE(_tov_stab_link_section(a.f.file, &link, a.stab, a.stabstr, &a.info, nullptr));
  ASSERT_TRUE(_tov_stab_link_section(b.f.file, &link, b.stab, b.stabstr, &b.info, nullptr));
  EXPECT_EQ(b.si()->excls->type, N_BINCL);
  EXPECT_EQ(b.stab->size, 6u * 12);  // only the unit header goes
}

TEST(StabsLink, SizeNotAMultipleOf12IsLeftAlone) {
  tov_stab_link_info link;
  Input a(with_header("a.c", "t:t1"));
  a.stab->size -= 1;
  ASSERT_TRUE(_tov_stab_link_section(a.f.file, &link, a.stab, a.stabstr, &a.info, nullptr));
  EXPECT_EQ(a.info, nullptr);
  EXPECT_EQ(link.stabstr, nullptr);
}

TEST(StabsLink, WrittenSectionCarriesTheMergedHeader) {
  tov_stab_link_info link;
  Input a(with_header("a.c", "t:t1"));
  ASSERT_TRUE(_tov_stab_link_section(a.f.file, &link, a.stab, a.stabstr, &a.info, nullptr));
  tov *out = tov_new_descriptor();
  out->target = &a.f.target;
  ASSERT_TRUE(tov_switch_to_memory_write(out));
  tov_section *os = tov_new_section(out, ".stab");
  os->flags = SEC_HAS_CONTENTS;
  os->size = a.stab->size;
  a.stab->output_section = os;
  a.stab->output_offset = 0;
  std::vector<uint8_t> contents(a.f.buffers[0]->begin(), a.f.buffers[0]->end());
  ASSERT_TRUE(_tov_stab_write_section(out, &link, a.stab, &a.info, contents.data()));
  // The kept header: the merged string size and the entries after it.
  EXPECT_EQ(contents[4], N_UNDF);
  EXPECT_EQ(contents[6] | (contents[7] << 8), 6);
  uint32_t value = contents[8] | (contents[9] << 8) | (contents[10] << 16) | (contents[11] << 24);
  EXPECT_EQ(value, link.stabstr->size);
  tov_close_no_write(out);
  a.stab->output_section = nullptr;
  link.stabstr->output_section = &tov_abs_section;
  EXPECT_TRUE(_tov_stab_write_strings(out, &link));
}

bool removed_at_0x38(tov_vma offset, void *) { return offset == 4 * 12 + 8; }

TEST(StabsLink, RemovedFunctionLosesItsRange) {
  tov_stab_link_info link;
  Input a({{"a.c", N_SO, 0, 0},
           {"keep:F1", N_FUN, 0, 0},
           {"", N_FUN, 0, 4},
           {"gone:F1", N_FUN, 0, 0},
           {"x:1", N_LSYM, 0, 0},
           {"", N_FUN, 0, 8},
           {"s:S1", N_STSYM, 0, 0}});
  ASSERT_TRUE(_tov_stab_link_section(a.f.file, &link, a.stab, a.stabstr, &a.info, nullptr));
  ASSERT_TRUE(_tov_stab_discard_entries(a.f.file, a.stab, a.info, removed_at_0x38, nullptr));
  std::vector<uint32_t> dropped;
  for (uint32_t i = 0; i < a.si()->count; ++i)
    if (a.si()->stridxs[i] == 0xffffffffu) dropped.push_back(i);
  EXPECT_EQ(dropped, (std::vector<uint32_t>{4, 5, 6}));
  EXPECT_EQ(a.stab->size, 5u * 12);
}

// A target whose `.stab` has one pc-relative relocation.
const tov_reloc_howto kPcRel = {.type = 1, .rightshift = 0, .size = 2, .bitsize = 32,
                                .pc_relative = true, .bitpos = 0,
                                .complain_on_overflow = {}, .special_function = nullptr,
                                .name = "PC32", .partial_inplace = true,
                                .src_mask = 0xffffffff, .dst_mask = 0xffffffff,
                                .pcrel_offset = true};
tov_symbol *reloc_symbol_slot[1];
tov_reloc_entry kReloc;
int64_t one_reloc_bound(tov *, tov_section *) { return 2 * sizeof(void *); }
int32_t one_reloc(tov *, tov_section *, tov_reloc_entry **out, tov_symbol **) {
  kReloc = {reloc_symbol_slot, 8, 0, &kPcRel};
  out[0] = &kReloc;
  out[1] = nullptr;
  return 1;
}

TEST(StabsLookup, PcRelativeRelocationIsRefused) {
  CaptureErrors errors;
  Input a(with_header("a.c", "t:t1"));
  a.f.target.reloc_vector_size = one_reloc_bound;
  a.f.target.read_section_relocs = one_reloc;
  a.stab->flags |= SEC_RELOC;
  a.stab->reloc_count = 1;
  a.f.file->format = tov_format_object;
  tov_section *text = a.f.code(".text", 0x10);
  void *slot = nullptr;
  const char *file, *function;
  uint32_t line;
  bool found;
  EXPECT_FALSE(_tov_stab_nearest_line(a.f.file, nullptr, text, 0, &found, &file, &function,
                                      &line, &slot));
  EXPECT_EQ(CaptureErrors::text(), "Unsupported .stab relocation\n");
  EXPECT_EQ(tov_last_error(), tov_error_invalid_operation);
  _tov_stab_release(&slot);
}

}  // namespace
