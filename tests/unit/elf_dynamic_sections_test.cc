// The linker-made dynamic sections and the whole-table steps before
// dynamic sizing: the sections the creators make in the dynamic object
// (and that a second call makes none), the GOT header and
// _GLOBAL_OFFSET_TABLE_, the sections the MIPS back end adds, the flag
// fix-up of hidden undefined weak symbols, the export of regular symbols
// and the placement of a copied symbol in .dynbss.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tov/elf-dynamic.h"
#include "tov/elf.h"
#include "tov/elflink.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "elf_dynobj_fixture.h"
#include "mips_test_util.h"

namespace {

// Runs the creators of dynamic sections and the per-symbol steps directly, on a table filled by
// hand, and compares the resulting sections and hash entries. Each test starts with a dynamic
// object that has no sections and with an output marked as an executable. Tests of the inner
// creators first point the table at the dynamic object, while the test of the full creator expects
// the call to do so. Linker messages go to a shared buffer for the length of a test, so setup
// empties it and teardown puts the earlier handler back.
class ElfDynamicSectionsTest : public ElfDynobjFixture {
 protected:
  tov_error_handler_fn old_handler = nullptr;

  // The flags must be set after make(), which marks the output as shared. Passing false leaves the
  // dynamic object without sections, so the exact name lists below hold only what the creators
  // add.
  void SetUp() override {
    mips_test::messages().clear();
    old_handler = tov_install_error_handler(mips_test::capture_error);
    make("out", false);
    info.shared = 0;
    info.executable = 1;
    info.emit_hash = 1;
    info.emit_gnu_hash = 1;
  }
  // The table and descriptors are freed while the capturing handler is still installed; only then
  // does the earlier one return.
  void TearDown() override {
    release();
    tov_install_error_handler(old_handler);
  }
  // Names come in list order, so comparisons with it also fix the order of creation.
  std::vector<std::string> section_names() {
    std::vector<std::string> v;
    for (tov_section *s = dynobj->sections; s != nullptr; s = s->next) v.push_back(s->name);
    return v;
  }
  // The lookup creates a missing entry, so a non-null result does not show that the linker code
  // made the symbol; tests must look at its fields.
  tov_elf_link_hash_entry *entry(const char *name) {
    return reinterpret_cast<tov_elf_link_hash_entry *>(
        tov_link_hash_lookup(info.hash, name, true, true, false));
  }
};

TEST_F(ElfDynamicSectionsTest, GotSectionsCarryTheHeaderAndSymbol) {
  table()->dynamic_object = dynobj;
  ASSERT_TRUE(_tov_elf_create_got_sections(dynobj, &info));
  EXPECT_EQ(section_names(), (std::vector<std::string>{".rel.got", ".got"}));
  tov_section *got = tov_linker_created_section_by_name(dynobj, ".got");
  EXPECT_EQ(got->size, 8u);  // the MIPS GOT header
  EXPECT_EQ(table()->got_section, got);
  ASSERT_NE(table()->got_symbol, nullptr);
  EXPECT_STREQ(table()->got_symbol->generic.root.string, "_GLOBAL_OFFSET_TABLE_");
  EXPECT_EQ(table()->got_symbol->generic.def_section, got);
  EXPECT_EQ(table()->got_symbol->st_other & 3, 2);  // hidden
  // A second call makes nothing.
  ASSERT_TRUE(_tov_elf_create_got_sections(dynobj, &info));
  EXPECT_EQ(section_names().size(), 2u);
  // An unchanged size shows that the header was not reserved a second time.
  EXPECT_EQ(got->size, 8u);
}

TEST_F(ElfDynamicSectionsTest, PltAndCopySections) {
  table()->dynamic_object = dynobj;
  ASSERT_TRUE(_tov_elf_make_plt_and_copy_sections(dynobj, &info));
  // The GOT pair sits between the PLT and copy sections, so this creator makes it too when it is
  // still absent.
  EXPECT_EQ(section_names(), (std::vector<std::string>{".plt", ".rel.plt", ".rel.got", ".got",
                                                       ".dynbss", ".rel.bss"}));
  tov_section *plt = tov_linker_created_section_by_name(dynobj, ".plt");
  EXPECT_NE(plt->flags & SEC_CODE, 0u);
  EXPECT_EQ(plt->alignment_power, 2u);
  // The flags are compared whole: neither SEC_LOAD nor SEC_HAS_CONTENTS may be set, since copied
  // symbols only need zeroed memory at run time.
  EXPECT_EQ(tov_linker_created_section_by_name(dynobj, ".dynbss")->flags,
            uint32_t{SEC_ALLOC | SEC_LINKER_CREATED});
}

TEST_F(ElfDynamicSectionsTest, TheMipsBackEndAddsItsSectionsToAnExecutable) {
  ASSERT_TRUE(_tov_elf_create_dynamic_sections(dynobj, &info)) << mips_test::all_messages();
  EXPECT_EQ(table()->dynamic_object, dynobj);
  EXPECT_TRUE(table()->dynamic_sections_created);
  EXPECT_EQ(section_names(),
            (std::vector<std::string>{".interp", ".gnu.version_d", ".gnu.version",
                                      ".gnu.version_r", ".dynsym", ".dynstr", ".dynamic", ".hash",
                                      ".gnu.hash", ".got", ".got.plt", ".rel.dyn", ".MIPS.stubs",
                                      ".rld_map", ".plt", ".rel.plt", ".dynbss", ".rel.bss"}));
  // A power of 1 means 2-byte alignment, the size of one version entry.
  EXPECT_EQ(tov_linker_created_section_by_name(dynobj, ".gnu.version")->alignment_power, 1u);
  EXPECT_EQ(tov_linker_created_section_by_name(dynobj, ".hash")->entsize, 4u);
  auto *dyn = entry("_DYNAMIC");
  EXPECT_EQ(dyn->generic.def_section, tov_linker_created_section_by_name(dynobj, ".dynamic"));
  // The MIPS .dynamic is read-only; the loader finds its map in .rld_map.
  EXPECT_EQ(dyn->generic.def_section->flags, 0x10410bu);
  // This differs from the .dynamic flags above only in bit 0x10.
  EXPECT_EQ(tov_linker_created_section_by_name(dynobj, ".MIPS.stubs")->flags, 0x10411bu);
  EXPECT_EQ(entry("__RLD_MAP")->generic.def_section,
            tov_linker_created_section_by_name(dynobj, ".rld_map"));
  // An index of -1 means the symbol has no place in the dynamic symbol table.
  EXPECT_NE(entry("__RLD_MAP")->dynamic_index, -1);
  EXPECT_EQ(entry("_DYNAMIC_LINKING")->elf_type, STT_SECTION);
  EXPECT_EQ(mips_test::all_messages(), "");
}

TEST_F(ElfDynamicSectionsTest, HiddenUndefinedWeakIsHiddenFromTheDynamicLinker) {
  tov_elf_link_hash_entry *h = entry("weak_hidden");
  h->generic.type = tov_link_hash_undefweak;
  h->st_other = 2;
  h->regular_ref = 1;
  tov_elf_dynamic_walk w{&info, false};
  ASSERT_TRUE(_tov_elf_fix_symbol_flags(h, &w));
  EXPECT_EQ(h->forced_local, 1u);
  tov_elf_link_hash_entry *d = entry("plain_weak");
  // Same type as the first symbol but default visibility, so only the visibility can account for
  // the different result.
  d->generic.type = tov_link_hash_undefweak;
  ASSERT_TRUE(_tov_elf_fix_symbol_flags(d, &w));
  EXPECT_EQ(d->forced_local, 0u);
}

TEST_F(ElfDynamicSectionsTest, ExportEntersRegularSymbols) {
  table()->dynamic_object = dynobj;
  tov_elf_link_hash_entry *reg = entry("regular");
  reg->generic.type = tov_link_hash_defined;
  reg->generic.def_section = &tov_abs_section;
  reg->regular_def = 1;
  tov_elf_link_hash_entry *shared_only = entry("shared_only");
  shared_only->generic.type = tov_link_hash_defined;
  shared_only->generic.def_section = &tov_abs_section;
  shared_only->shared_def = 1;
  tov_elf_dynamic_walk w{&info, false};
  // Without export only forced-dynamic entries are entered.
  tov_link_hash_walk(info.hash, _tov_elf_export_symbol, &w);
  EXPECT_EQ(reg->dynamic_index, -1);
  // The walk state holds a pointer to info, so the second walk sees this change without a new
  // state.
  info.export_dynamic = 1;
  tov_link_hash_walk(info.hash, _tov_elf_export_symbol, &w);
  EXPECT_FALSE(w.failed);
  EXPECT_NE(reg->dynamic_index, -1);
  EXPECT_EQ(shared_only->dynamic_index, -1);
}

TEST_F(ElfDynamicSectionsTest, CopiedSymbolsArePlacedByTheirAlignment) {
  tov_section *data = tov_append_section_with_flags(out, ".data", SEC_ALLOC | SEC_LOAD);
  tov_section *dynbss = tov_append_section_with_flags(dynobj, ".dynbss", SEC_ALLOC);
  // The section's alignment caps what a symbol's address suggests: 0x10 is a multiple of 16, yet
  // the symbol gets 8-byte alignment.
  data->alignment_power = 3;
  const struct {
    uint64_t value, size;
    uint64_t at;        // where it lands
    // Never drops once raised: the 4-aligned and odd symbols leave it at 3.
    uint32_t dynbss_align;
  } cases[] = {
      {0x10, 4, 0, 3},    // 8-aligned value: 8-byte alignment
      {0x24, 2, 4, 3},    // 4-aligned
      {0x31, 1, 6, 3},    // odd: no alignment, right after
      {0x40, 8, 8, 3},
  };
  // The cases depend on their order, as each symbol goes after the previous one. The size runs 0
  // to 4, 4 to 6, 6 to 7, and then 7 is rounded up to 8 for the last symbol, ending at 16.
  for (const auto &c : cases) {
    auto *h = entry(("copied" + std::to_string(c.value)).c_str());
    h->generic.type = tov_link_hash_defined;
    h->generic.def_section = data;
    h->generic.def_value = c.value;
    h->size = static_cast<uint32_t>(c.size);
    ASSERT_TRUE(_tov_elf_place_copied_symbol(h, dynbss));
    EXPECT_EQ(h->generic.def_section, dynbss);
    EXPECT_EQ(h->generic.def_value, c.at) << c.value;
    EXPECT_EQ(dynbss->alignment_power, c.dynbss_align);
    EXPECT_EQ(dynbss->size, c.at + c.size);
  }
}

}  // namespace
