// The VxWorks hooks: GOTT names, their binding on the way in and out, the
// unloaded PLT relocation section with the GOT symbol kept dynamic, the
// section-relative output relocations, and the thread-local dynamic tags
// with their values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tov/elf-dynamic.h"
#include "tov/elf-vxworks.h"
#include "tov/elf32-mips.h"
#include "tov/libtov.h"
#include "tov/symbols.h"
#include "elf_dynobj_fixture.h"

namespace {

// The hooks are reached through the VxWorks backend table.
const tov_elf_backend &vx() { return mips_elf32_vxworks_backend(); }

// Each test gets a fresh output, link info and dynamic object from make(), so tests may change
// info or the hash table without affecting one another.
class ElfVxworksTest : public ElfDynobjFixture {
 protected:
  void SetUp() override { make("out"); }
  void TearDown() override { release(); }
};

TEST_F(ElfVxworksTest, TheTableDiffersFromTheTraditionalOne) {
  EXPECT_EQ(vx().on_symbol_added, &elf_vxworks_adjust_added_symbol);
  EXPECT_EQ(vx().on_symbol_output, &elf_vxworks_adjust_output_symbol);
  EXPECT_EQ(vx().output_relocs, &elf_vxworks_emit_section_relative_relocs);
  // The traditional table has no relocation hook, so rewriting to section-relative form is
  // particular to the VxWorks table. The machine code below must still agree, as both describe the
  // same processor.
  EXPECT_EQ(mips_elf32_trad_backend.output_relocs, nullptr);
  EXPECT_EQ(vx().may_use_rel, 0u);
  EXPECT_EQ(vx().default_use_rela, 1u);
  EXPECT_EQ(vx().rela_for_plt_and_copy, 1u);
  EXPECT_EQ(vx().wants_got_plt, 1u);
  EXPECT_EQ(vx().defines_plt_symbol, 1u);
  EXPECT_EQ(vx().machine_code, mips_elf32_trad_backend.machine_code);
}

TEST_F(ElfVxworksTest, GottNames) {
  EXPECT_TRUE(elf_vxworks_is_gott_name(out, "__GOTT_BASE__"));
  EXPECT_TRUE(elf_vxworks_is_gott_name(out, "__GOTT_INDEX__"));
  // Lacks the two trailing underscores, so a comparison by prefix would wrongly accept it.
  EXPECT_FALSE(elf_vxworks_is_gott_name(out, "__GOTT_BASE"));
  EXPECT_FALSE(elf_vxworks_is_gott_name(out, "_GLOBAL_OFFSET_TABLE_"));
}

TEST_F(ElfVxworksTest, GottSymbolsAreWeakInAndGlobalOut) {
  tov_elf_internal_symbol sym{};
  sym.st_info = 0x11;  // global object
  const char *name = "__GOTT_BASE__";
  uint32_t flags = TOVSYM_GLOBAL;
  ASSERT_TRUE(vx().on_symbol_added(out, &info, &sym, &name, &flags, nullptr, nullptr));
  // The high half of st_info is the binding and the low half the type: 0x11 (global object)
  // becomes 0x21 (weak object). The type must survive, and the library's own flags must turn weak
  // as well.
  EXPECT_EQ(sym.st_info, 0x21);
  EXPECT_NE(flags & TOVSYM_WEAK, 0u);
  // An executable reading a regular object leaves it alone.
  info.shared = 0;
  // Both values were changed by the first call and are reset, otherwise the check below would see
  // its leftovers.
  sym.st_info = 0x11;
  flags = TOVSYM_GLOBAL;
  ASSERT_TRUE(vx().on_symbol_added(out, &info, &sym, &name, &flags, nullptr, nullptr));
  EXPECT_EQ(sym.st_info, 0x11);

  auto *h = reinterpret_cast<tov_elf_link_hash_entry *>(
      tov_link_hash_lookup(info.hash, "__GOTT_INDEX__", true, true, false));
  // An undefined weak entry is the state a GOTT reference has after being weakened on the way in.
  // On output the binding goes back to global: 0x20 becomes 0x10.
  h->generic.type = tov_link_hash_undefweak;
  h->generic.undef_file = out;
  sym.st_info = 0x20;
  EXPECT_EQ(vx().on_symbol_output(&info, "__GOTT_INDEX__", &sym, nullptr, h), 1);
  EXPECT_EQ(sym.st_info, 0x10);
  // A null hash entry must be accepted too, with the same result of 1.
  EXPECT_EQ(vx().on_symbol_output(&info, "", &sym, nullptr, nullptr), 1);
}

TEST_F(ElfVxworksTest, UnloadedPltRelocationsAndTheGotSymbol) {
  info.shared = 0;
  info.executable = 1;
  auto *got = reinterpret_cast<tov_elf_link_hash_entry *>(
      tov_link_hash_lookup(info.hash, "_GLOBAL_OFFSET_TABLE_", true, true, false));
  got->generic.type = tov_link_hash_defined;
  got->generic.def_section = &tov_abs_section;
  // Starts out hidden and forced local, the opposite of what the checks below require, so the hook
  // has to undo both before the symbol can get a dynamic index.
  got->st_other = 2;
  got->forced_local = 1;
  // The hook takes the GOT symbol from the link table, so it must be recorded there before the
  // call.
  table()->got_symbol = got;
  tov_section *unloaded = nullptr;
  ASSERT_TRUE(elf_vxworks_make_dynamic_sections(dynobj, &info, &unloaded));
  ASSERT_NE(unloaded, nullptr);
  EXPECT_STREQ(unloaded->name, ".rel.plt.unloaded");  // the MIPS table has no RELA default
  EXPECT_EQ(unloaded->flags, 0x104108u);
  EXPECT_EQ(unloaded->alignment_power, 2u);
  EXPECT_EQ(got->output_index, -2);
  EXPECT_EQ(got->st_other & 3, 0);
  EXPECT_EQ(got->forced_local, 0u);
  EXPECT_NE(got->dynamic_index, -1);
}

TEST_F(ElfVxworksTest, SharedDefinitionsGetSectionRelativeRelocations) {
  // Kept relocations of an input section of .data; the shared object's
  // definitions live in .dynbss, placed at 0x10 of the output .bss
  // (section index 5).
  tov_section *data = tov_append_section_with_flags(out, ".data", SEC_ALLOC | SEC_LOAD);
  tov_section *bss = tov_append_section_with_flags(out, ".bss", SEC_ALLOC);
  tov_section *dynbss = tov_append_section_with_flags(dynobj, ".dynbss", SEC_ALLOC);
  tov_section *loose = tov_append_section_with_flags(dynobj, ".loose", SEC_ALLOC);
  data->output_section = data;
  dynbss->output_section = bss;
  dynbss->output_offset = 0x10;
  // This index becomes the symbol number in rewritten relocations.
  tov_elf_section_data_of(bss)->this_idx = 5;
  auto entry = [&](const char *name, tov_section *sec, bool shared, bool regular,
                   tov_link_hash_type type = tov_link_hash_defined) {
    auto *h = reinterpret_cast<tov_elf_link_hash_entry *>(
        tov_link_hash_lookup(info.hash, name, true, true, false));
    h->generic.type = type;
    // The definition fields are written for defined kinds alone, so the undefined row may pass a
    // null section.
    if (type == tov_link_hash_defined || type == tov_link_hash_defweak) {
      h->generic.def_section = sec;
      h->generic.def_value = 4;
    }
    h->shared_def = shared;
    h->regular_def = regular;
    return h;
  };
  // One row per condition. A rewrite needs a defined or weakly defined symbol that comes from a
  // shared object, is not also defined by a regular one, and whose section has an output section.
  const struct {
    const char *what;
    tov_elf_link_hash_entry *h;
    bool rewritten;
  } rows[] = {
      {"copied data of a shared object", entry("copied", dynbss, true, false), true},
      {"weak copied data", entry("weak", dynbss, true, false, tov_link_hash_defweak), true},
      {"also defined by a regular object", entry("both", dynbss, true, true), false},
      {"defined by a regular object only", entry("regular", dynbss, false, true), false},
      {"undefined", entry("undef", nullptr, true, false, tov_link_hash_undefined), false},
      {"no output section", entry("loose", loose, true, false), false},
      {"a local symbol's relocation", nullptr, false},
  };
  const uint32_t n = sizeof rows / sizeof rows[0];
  // The second round expects no rewrite at all, whatever the row says. Headers, bytes and slots
  // are rebuilt in each round because the hook modifies them.
  for (bool executable : {true, false}) {
    SCOPED_TRACE(executable ? "executable" : "relocatable");
    out->flags = executable ? static_cast<decltype(out->flags)>(TOV_EXEC_P) : 0;
    tov_elf_internal_section_header out_hdr{}, in_hdr{};
    std::vector<uint8_t> bytes(12 * (n + 1));
    out_hdr.sh_entsize = in_hdr.sh_entsize = 12;
    out_hdr.sh_size = bytes.size();
    out_hdr.contents = bytes.data();
    in_hdr.sh_size = 12 * n;
    std::vector<tov_elf_link_hash_entry *> slots(n + 1, nullptr);
    tov_elf_section_data *osd = tov_elf_section_data_of(data);
    // One relocation was written before: the slots start behind it.
    osd->rela = tov_elf_reloc_data{&out_hdr, 1, 0, slots.data()};
    std::vector<tov_elf_internal_reloc> relocs;
    for (uint32_t i = 0; i < n; ++i) {
      // The symbol number sits above the low 8 bits and the type, 2, inside them. Numbers start at
      // 7, so none can be confused with section index 5.
      relocs.push_back({0x100 + 4 * i, ((7 + i) << 8) | 2, 2});
      slots[1 + i] = rows[i].h;
    }
    ASSERT_TRUE(vx().output_relocs(out, data, &in_hdr, relocs.data()));
    EXPECT_EQ(osd->rela.count, n + 1);
    for (uint32_t i = 0; i < n; ++i) {
      SCOPED_TRACE(rows[i].what);
      const bool rewritten = executable && rows[i].rewritten;
      const uint8_t *p = bytes.data() + 12 * (1 + i);
      EXPECT_EQ(tov_read_le32(p), 0x100 + 4 * i);
      // A rewritten entry names section 5 and keeps its type: 0x502. The first row otherwise stays
      // 0x702.
      EXPECT_EQ(tov_read_le32(p + 4), rewritten ? (5u << 8) | 2 : ((7 + i) << 8) | 2);
      // The addend absorbs what the symbol stood for: 2 from the relocation, 4 for the value in
      // .dynbss and 0x10 for the place of .dynbss in .bss, 0x16 together.
      EXPECT_EQ(tov_read_le32(p + 8), rewritten ? 2u + 4 + 0x10 : 2u);
      // A rewritten relocation no longer refers to the symbol, so its slot must be cleared; the
      // others keep theirs.
      EXPECT_EQ(slots[1 + i], rewritten ? nullptr : rows[i].h);
    }
    // The header and slots are locals of this round while the section data lives on, so the
    // pointers to them are dropped here.
    osd->rela = tov_elf_reloc_data{};
  }
}

TEST_F(ElfVxworksTest, ThreadLocalTags) {
  tov_section *data = tov_append_section_with_flags(out, ".tls_data", SEC_ALLOC);
  tov_section *vars = tov_append_section_with_flags(out, ".tls_vars", SEC_ALLOC);
  data->vma = 0x10002000;
  data->size = 0x40;
  data->alignment_power = 3;
  vars->vma = 0x10002040;
  vars->size = 0x10;
  ASSERT_TRUE(elf_vxworks_add_tls_dynamic_tags(out, &info));
  tov_section *dyn = section(".dynamic");
  std::vector<uint32_t> tags, values;
  for (uint64_t o = 0; o + 8 <= dyn->size; o += 8) {
    // The value starts at 0, so what is collected below comes from the fill hook.
    tov_elf_internal_dynamic e{tov_read_le32(dyn->contents + o), 0};
    tags.push_back(e.d_tag);
    ASSERT_TRUE(elf_vxworks_fill_tls_dynamic_tag(out, &e));
    values.push_back(e.d_val);
  }
  // The order is that of appending, not of tag numbers: start, size and alignment of .tls_data,
  // then start and size of .tls_vars. The alignment is given in bytes, 1 << 3 = 8.
  EXPECT_EQ(tags, (std::vector<uint32_t>{0x60000010, 0x60000011, 0x60000015, 0x60000012,
                                         0x60000013}));
  EXPECT_EQ(values, (std::vector<uint32_t>{0x10002000, 0x40, 8, 0x10002040, 0x10}));
  // A tag of another kind must be declined with false and its value left alone, so that a caller
  // can handle it elsewhere.
  tov_elf_internal_dynamic other{TOV_DT_PLTGOT, 7};
  EXPECT_FALSE(elf_vxworks_fill_tls_dynamic_tag(out, &other));
  EXPECT_EQ(other.d_val, 7u);
}

}  // namespace
