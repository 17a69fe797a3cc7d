// The dynamic decisions of the MIPS back end for one symbol and what the
// finishing step writes for them: lazy-binding stubs for functions only
// called through the GOT (16 or 20 bytes by the dynamic symbol count), PLT
// entries for functions whose address non-PIC code takes, copy relocations
// into .dynbss for data, and the refusal when copy relocations are not
// allowed; then the PLT entry and header words, the .got.plt slot, the
// JUMP_SLOT and COPY records, and the stub words with the symbol's index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tov/elf-dynamic.h"
#include "tov/elf32-mips.h"
#include "tov/elfxx-mips-link.h"
#include "tov/elfxx-mips-plt.h"
#include "tov/libtov.h"
#include "elf_dynobj_fixture.h"
#include "mips_test_util.h"

namespace {

class MipsDynamicSymbolsTest : public ElfDynobjFixture {
 protected:
  tov_error_handler_fn old_handler = nullptr;
  tov *lib = nullptr;          // stands for a shared object
  tov_section *lib_data = nullptr, *lib_text = nullptr;

  void SetUp() override {
    mips_test::messages().clear();
    old_handler = tov_install_error_handler(mips_test::capture_error);
    make("out", false);
    info.shared = 0;
    info.executable = 1;
    _tov_mips_elf_enable_plt_and_copy_relocs(&info);
    lib = new_mips_elf_output("lib.so");
    ASSERT_NE(lib, nullptr);
    lib->flags |= TOV_DYNAMIC;
    lib_data = tov_append_section_with_flags(lib, ".data", SEC_ALLOC | SEC_LOAD | SEC_DATA);
    lib_text = tov_append_section_with_flags(lib, ".text", SEC_ALLOC | SEC_LOAD | SEC_CODE);
    lib_data->alignment_power = 3;
    ASSERT_TRUE(_tov_elf_create_dynamic_sections(dynobj, &info)) << mips_test::all_messages();
  }
  void TearDown() override {
    release();
    if (lib != nullptr) _tov_free_descriptor(lib);
    tov_install_error_handler(old_handler);
  }
  mips_link_table *mt() { return mips_link_table_of(&info); }
  // A symbol a shared object defines and a regular object references.
  mips_link_symbol *shared_symbol(const char *name, tov_section *in, tov_vma value,
                                  uint8_t type) {
    auto *h = mips_link_symbol_of(tov_link_hash_lookup(info.hash, name, true, true, false));
    h->elf.generic.type = tov_link_hash_defined;
    h->elf.generic.def_section = in;
    h->elf.generic.def_value = value;
    h->elf.shared_def = 1;
    h->elf.regular_ref = 1;
    h->elf.elf_type = type;
    h->elf.size = 8;
    h->elf.dynamic_index = 1;
    return h;
  }
  // A function only called through CALL16.
  mips_link_symbol *called_function(const char *name, tov_vma value) {
    mips_link_symbol *h = shared_symbol(name, lib_text, value, STT_FUNC);
    h->elf.plt_needed = 1;
    return h;
  }
  // A function whose address non-PIC code takes.
  mips_link_symbol *taken_function(const char *name, tov_vma value) {
    mips_link_symbol *h = shared_symbol(name, lib_text, value, STT_FUNC);
    h->static_reloc_seen = 1;
    h->address_taken = 1;
    return h;
  }
  // Data that HI16/LO16 reach.
  mips_link_symbol *referenced_data(const char *name, tov_vma value) {
    mips_link_symbol *h = shared_symbol(name, lib_data, value, STT_OBJECT);
    h->static_reloc_seen = 1;
    h->address_taken = 1;
    return h;
  }
  // Gives every linker-made section an address of its own.
  void place(tov_vma base) {
    for (tov_section *s = dynobj->sections; s != nullptr; s = s->next) {
      s->output_section = s;
      s->output_offset = 0;
      s->vma = base;
      base += 0x1000;
    }
  }
  std::vector<uint32_t> words(tov_section *s, uint64_t at, uint32_t n) {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < n; ++i) v.push_back(tov_read_le32(s->contents + at + 4 * i));
    return v;
  }
};

TEST_F(MipsDynamicSymbolsTest, SettlingChoosesStubPltOrCopy) {
  // A function only called through CALL16: a lazy-binding stub.
  mips_link_symbol *called = called_function("called", 0x10);
  // A function whose address non-PIC code takes: a PLT entry.
  mips_link_symbol *taken = taken_function("taken", 0x20);
  taken->dynamic_reloc_candidates = 3;
  mips_link_symbol *taken2 = taken_function("taken2", 0x30);
  // Data that HI16/LO16 reach: a copy relocation into .dynbss.
  mips_link_symbol *data = referenced_data("data", 0x40);
  // Data only word relocations (which become dynamic) name: nothing.
  mips_link_symbol *word = shared_symbol("word", lib_data, 0x48, STT_OBJECT);
  word->dynamic_reloc_candidates = 1;

  for (mips_link_symbol *h : {called, taken, taken2, data, word})
    ASSERT_TRUE(_tov_mips_elf_settle_dynamic_symbol(&info, &h->elf)) << mips_test::all_messages();

  EXPECT_EQ(called->lazy_stub_needed, 1u);
  EXPECT_EQ(mt()->lazy_stub_count, 1u);
  EXPECT_EQ(called->plt_slots, nullptr);

  ASSERT_NE(taken->plt_slots, nullptr);
  EXPECT_EQ(taken->plt_slots->standard_offset, 0u);
  EXPECT_EQ(taken->plt_slots->compressed_offset, MIPS_PLT_NONE);
  EXPECT_EQ(taken->plt_slots->got_plt_index, 2u);  // behind the two loader words
  EXPECT_EQ(taken2->plt_slots->standard_offset, 16u);
  EXPECT_EQ(taken2->plt_slots->got_plt_index, 3u);
  EXPECT_EQ(taken->plt_is_address, 1u);
  EXPECT_EQ(taken->dynamic_reloc_candidates, 0u);
  EXPECT_EQ(mt()->dyn_plt->size, 32u);  // the header comes with sizing
  EXPECT_EQ(mt()->dyn_plt->alignment_power, 5u);
  EXPECT_EQ(mt()->dyn_got_plt->size, 16u);
  EXPECT_EQ(mt()->dyn_plt_relocs->size, 16u);

  EXPECT_EQ(data->elf.copy_reloc_needed, 1u);
  EXPECT_EQ(data->elf.generic.def_section, mt()->dyn_bss);
  EXPECT_EQ(data->elf.generic.def_value, 0u);
  EXPECT_EQ(mt()->dyn_bss->size, 8u);
  EXPECT_EQ(mt()->dyn_bss->alignment_power, 3u);
  // The null record and the copy relocation.
  EXPECT_EQ(mips_dynamic_reloc_section(mt(), false)->size, 16u);

  EXPECT_EQ(word->elf.copy_reloc_needed, 0u);
  EXPECT_EQ(word->elf.generic.def_section, lib_data);
  EXPECT_EQ(mips_test::all_messages(), "");
}

TEST_F(MipsDynamicSymbolsTest, Mips16CallStubTurnsACompressedEntryStandard) {
  mips_link_symbol *h = shared_symbol("f16", lib_text, 0x10, STT_FUNC);
  h->static_reloc_seen = 1;
  ASSERT_NE(mips_plt_slots_new(dynobj, &h->plt_slots), nullptr);
  h->plt_slots->wants_compressed = true;
  h->mips16_call_stub = lib_text;
  ASSERT_TRUE(_tov_mips_elf_settle_dynamic_symbol(&info, &h->elf));
  EXPECT_EQ(h->plt_slots->compressed_offset, MIPS_PLT_NONE);
  EXPECT_EQ(h->plt_slots->standard_offset, 0u);
}

TEST_F(MipsDynamicSymbolsTest, CopyRelocationsNotAllowed) {
  mips_link_table *t = mt();
  t->use_plts_and_copy_relocs = false;
  mips_link_symbol *data = referenced_data("data", 0x40);
  EXPECT_FALSE(_tov_mips_elf_settle_dynamic_symbol(&info, &data->elf));
  EXPECT_EQ(mips_test::all_messages(), "non-dynamic relocations refer to dynamic symbol data\n");
  EXPECT_EQ(tov_get_error(), tov_error_bad_value);
}

// Sizing and finishing of one stub, one PLT entry and one copy relocation.
TEST_F(MipsDynamicSymbolsTest, FinishingWritesStubPltEntryAndRecords) {
  mips_link_symbol *called = called_function("called", 0x10);
  mips_link_symbol *taken = taken_function("taken", 0x20);
  mips_link_symbol *data = referenced_data("data", 0x40);
  for (mips_link_symbol *h : {called, taken, data})
    ASSERT_TRUE(_tov_mips_elf_settle_dynamic_symbol(&info, &h->elf));
  ASSERT_TRUE(_tov_mips_elf_lay_out_dynamic_sections(out, &info)) << mips_test::all_messages();
  mips_link_table *t = mt();
  EXPECT_EQ(t->plt_header_size, 32u);
  // Header, one entry and, for MIPS I code, a nop.
  EXPECT_EQ(t->dyn_plt->size, 32u + 16u + 4u);
  EXPECT_EQ(t->lazy_stub_size, 16u);
  EXPECT_EQ(t->dyn_stubs->size, 32u);  // the stub and the zero block
  tov_section *interp = tov_linker_created_section_by_name(dynobj, ".interp");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(interp->contents)), "/usr/lib/libc.so.1");
  EXPECT_EQ(interp->size, 19u);
  EXPECT_EQ(tov_linker_created_section_by_name(dynobj, ".rld_map")->size, 4u);
  place(0x10000);

  called->elf.dynamic_index = 5;
  tov_elf_internal_symbol sym{};
  ASSERT_TRUE(_tov_mips_elf_emit_dynamic_symbol_entries(out, &info, &called->elf, &sym))
      << mips_test::all_messages();
  EXPECT_EQ(words(t->dyn_stubs, 0, 4),
            (std::vector<uint32_t>{0x8f998010, 0x03e07821, 0x0320f809, 0x24180005}));
  EXPECT_EQ(sym.st_value, t->dyn_stubs->vma);
  EXPECT_EQ(sym.st_shndx, uint32_t{SHN_UNDEF});

  taken->elf.dynamic_index = 6;
  sym = tov_elf_internal_symbol{};
  sym.st_value = 0x1234;
  ASSERT_TRUE(_tov_mips_elf_emit_dynamic_symbol_entries(out, &info, &taken->elf, &sym));
  const uint32_t slot = static_cast<uint32_t>(t->dyn_got_plt->vma) + 8;
  uint8_t want[16];
  ASSERT_EQ(mips_plt_entry_bytes(want, MIPS_PLT_ENTRY_STANDARD, false, slot, 0, tov_write_le16,
                                 tov_write_le32),
            16u);
  EXPECT_EQ(std::vector<uint8_t>(t->dyn_plt->contents + 32, t->dyn_plt->contents + 48),
            std::vector<uint8_t>(want, want + 16));
  // The slot first leads to the PLT header.
  EXPECT_EQ(tov_read_le32(t->dyn_got_plt->contents + 8), t->dyn_plt->vma);
  EXPECT_EQ(words(t->dyn_plt_relocs, 0, 2), (std::vector<uint32_t>{slot, (6u << 8) | 127u}));
  // Without pointer equality the symbol's address is left to the loader.
  EXPECT_EQ(sym.st_value, 0u);
  EXPECT_EQ(sym.st_shndx, uint32_t{SHN_UNDEF});

  data->elf.dynamic_index = 7;
  sym = tov_elf_internal_symbol{};
  tov_section *rel = mips_dynamic_reloc_section(t, false);
  ASSERT_TRUE(_tov_mips_elf_emit_dynamic_symbol_entries(out, &info, &data->elf, &sym));
  EXPECT_EQ(rel->reloc_count, 2u);
  EXPECT_EQ(words(rel, 8, 2),
            (std::vector<uint32_t>{static_cast<uint32_t>(t->dyn_bss->vma), (7u << 8) | 126u}));

  // No output file is open: the GOT stays in memory, and the output has
  // one section for the base address.
  t->dyn_got->output_section = nullptr;
  tov_append_section_with_flags(out, ".text", SEC_ALLOC | SEC_CODE);
  ASSERT_TRUE(_tov_mips_elf_complete_dynamic_sections(out, &info)) << mips_test::all_messages();
  const uint32_t g0 = static_cast<uint32_t>(t->dyn_got_plt->vma);
  EXPECT_EQ(words(t->dyn_plt, 0, 8),
            (std::vector<uint32_t>{0x3c1c0000 | ((g0 + 0x8000) >> 16), 0x8f990000 | (g0 & 0xffff),
                                   0x279c0000 | (g0 & 0xffff), 0x031cc023, 0x03e07821,
                                   0x0018c082, 0x0320f809, 0x2718fffe}));
}

TEST_F(MipsDynamicSymbolsTest, PointerEqualityKeepsThePltAddress) {
  mips_link_symbol *taken = taken_function("taken", 0x20);
  taken->elf.needs_pointer_equality = 1;
  ASSERT_TRUE(_tov_mips_elf_settle_dynamic_symbol(&info, &taken->elf));
  ASSERT_TRUE(_tov_mips_elf_lay_out_dynamic_sections(out, &info));
  place(0x20000);
  tov_elf_internal_symbol sym{};
  ASSERT_TRUE(_tov_mips_elf_emit_dynamic_symbol_entries(out, &info, &taken->elf, &sym));
  EXPECT_EQ(sym.st_other, 8u);  // STO_MIPS_PLT
  EXPECT_EQ(sym.st_value, mt()->dyn_plt->vma + 32);
}

TEST_F(MipsDynamicSymbolsTest, ManyDynamicSymbolsMakeBigStubs) {
  mips_link_symbol *called = called_function("called", 0x10);
  ASSERT_TRUE(_tov_mips_elf_settle_dynamic_symbol(&info, &called->elf));
  table()->dynamic_symbol_count = 0x10001;
  ASSERT_TRUE(_tov_mips_elf_lay_out_dynamic_sections(out, &info));
  EXPECT_EQ(mt()->lazy_stub_size, 20u);
  EXPECT_EQ(mt()->dyn_stubs->size, 40u);
  place(0x30000);
  called->elf.dynamic_index = 0x12345;
  tov_elf_internal_symbol sym{};
  ASSERT_TRUE(_tov_mips_elf_emit_dynamic_symbol_entries(out, &info, &called->elf, &sym));
  EXPECT_EQ(words(mt()->dyn_stubs, 0, 5),
            (std::vector<uint32_t>{0x8f998010, 0x03e07821, 0x3c180001, 0x0320f809, 0x37182345}));
}

TEST_F(MipsDynamicSymbolsTest, AnIndexTheStubCannotHoldFailsWithAMessage) {
  mips_link_symbol *called = called_function("called", 0x10);
  ASSERT_TRUE(_tov_mips_elf_settle_dynamic_symbol(&info, &called->elf));
  ASSERT_TRUE(_tov_mips_elf_lay_out_dynamic_sections(out, &info));
  place(0x40000);
  // Sized for 16-byte stubs, numbered past what they hold.
  called->elf.dynamic_index = 0x10000;
  tov_elf_internal_symbol sym{};
  tov_assert_handler_fn old = tov_install_assert_handler(
      [](const char *, const char *, const char *, int) {});
  EXPECT_FALSE(_tov_mips_elf_emit_dynamic_symbol_entries(out, &info, &called->elf, &sym));
  tov_install_assert_handler(old);
  EXPECT_EQ(mips_test::all_messages(),
            "out: dynamic symbol `called': its dynamic index does not fit its lazy-binding stub\n");
  EXPECT_EQ(tov_get_error(), tov_error_bad_value);
}

}  // namespace
