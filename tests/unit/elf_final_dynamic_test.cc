// The dynamic half of the ELF final link on a hand-built shared output:
// the sort of the combined dynamic relocations (relative ones first and
// counted in the first spare DT_NULL, the rest grouped by symbol, each
// group keyed by its first offset, across two input sections), the
// refusal of input sections of two relocation sizes, the .dynamic values
// that come from the laid-out output sections (addresses, array sizes,
// DT_INIT), the .gnu.version index of a dynamic symbol, and the refusals
// of a missing section and of a table that became a note.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tov/elf-final.h"
#include "tov/elf.h"
#include "tov/elflink.h"
#include "tov/genlink.h"
#include "tov/libtov.h"
#include "tov/linker.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "tov/elf-write.h"
#include "tov/version-tree.h"
#include "elf_dynobj_fixture.h"

namespace {

uint32_t le32(const uint8_t *p) { return tov_read_le32(p); }

bool quiet_warning(tov_link_info *, const char *, const char *, tov *, tov_section *, uint32_t) {
  return true;
}

class ElfFinalDynamicTest : public ElfDynobjFixture {
 protected:
  tov_link_callbacks callbacks{};
  std::vector<std::vector<uint8_t>> buffers;

  void SetUp() override {
    make("libout.so");
    callbacks.warning = quiet_warning;
    info.callbacks = &callbacks;
    table()->dynamic_sections_created = true;
  }
  void TearDown() override { release(); }

  // An output section `name` at `vma` of ELF type `type`.
  tov_section *output_section(const char *name, uint32_t vma, uint32_t size,
                              uint32_t type = SHT_PROGBITS) {
    tov_section *o = tov_append_section_with_flags(out, name, SEC_ALLOC | SEC_LOAD);
    EXPECT_NE(o, nullptr);
    o->vma = vma;
    o->size = size;
    o->output_section = o;
    tov_elf_section_data *esd = tov_elf_section_data_of(o);
    EXPECT_NE(esd, nullptr);
    esd->this_hdr.sh_type = type;
    return o;
  }
  // An input section of the dynamic object holding `words` (little
  // endian), placed in `o` at `offset`.
  tov_section *input_into(tov_section *o, const char *name, const std::vector<uint32_t> &words,
                          uint32_t offset) {
    tov_section *s = tov_append_section_with_flags(
        dynobj, name, SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_IN_MEMORY | SEC_LINKER_CREATED);
    EXPECT_NE(s, nullptr);
    buffers.emplace_back(words.size() * 4);
    for (size_t i = 0; i < words.size(); ++i) tov_write_le32(words[i], &buffers.back()[i * 4]);
    s->contents = buffers.back().data();
    s->size = words.size() * 4;
    s->output_section = o;
    s->output_offset = offset;
    tov_link_order *p = tov_new_link_order(out, o);
    EXPECT_NE(p, nullptr);
    p->kind = tov_indirect_link_order;
    p->u.indirect.section = s;
    p->offset = offset;
    p->size = s->size;
    return s;
  }
  // .dynamic holding the given (tag, value) pairs.
  tov_section *dynamic(const std::vector<uint32_t> &pairs) {
    tov_section *d = section(".dynamic");
    buffers.emplace_back(pairs.size() * 4);
    for (size_t i = 0; i < pairs.size(); ++i) tov_write_le32(pairs[i], &buffers.back()[i * 4]);
    d->contents = buffers.back().data();
    d->size = pairs.size() * 4;
    return d;
  }
};

// r_info of symbol `sym` with MIPS type R_MIPS_REL32 (3).
constexpr uint32_t rel32(uint32_t sym) { return sym << 8 | 3; }

TEST_F(ElfFinalDynamicTest, RelocationsAreGroupedBySymbolInOrderOfFirstUse) {
  tov_section *o = output_section(".rel.dyn", 0x400, 48, SHT_REL);
  // (offset, info) pairs: symbol 2 first used at 0x10, symbol 1 at 0x20,
  // the null relocation (symbol 0) at 0.
  tov_section *a = input_into(o, ".rel.a", {0x30, rel32(2), 0x20, rel32(1), 0x10, rel32(2)}, 0);
  tov_section *b = input_into(o, ".rel.b", {0x28, rel32(1), 0, 0, 0x18, rel32(3)}, 24);
  tov_section *chosen = nullptr;
  EXPECT_EQ(_tov_elf_sort_dynamic_relocs(out, &info, &chosen), 0u);
  EXPECT_EQ(chosen, o);
  std::vector<uint32_t> got;
  for (tov_section *s : {a, b})
    for (uint32_t i = 0; i < s->size; i += 4) got.push_back(le32(s->contents + i));
  EXPECT_EQ(got, (std::vector<uint32_t>{0, 0, 0x10, rel32(2), 0x30, rel32(2), 0x18, rel32(3),
                                        0x20, rel32(1), 0x28, rel32(1)}));
}

// A backend that calls R_MIPS_REL32 against no symbol relative, as a
// target with relative relocations would.
int relative_class(const tov_elf_internal_reloc *r) { return r->r_info == 3 ? 1 : 0; }

TEST_F(ElfFinalDynamicTest, RelativeRelocationsComeFirstAndAreCounted) {
  tov_elf_backend backend = *_tov_elf_out_backend(out);
  backend.reloc_class = relative_class;
  tov_target target = *out->target;
  target.backend_data = &backend;
  struct restore {
    tov *file;
    const tov_target *target;
    ~restore() { file->target = target; }
  } saved{out, out->target};
  out->target = &target;
  tov_section *o = output_section(".rel.dyn", 0x400, 32, SHT_REL);
  tov_section *a = input_into(o, ".rel.a", {0x40, rel32(1), 0x30, 3, 0x20, rel32(1), 0x10, 3}, 0);
  tov_section *chosen = nullptr;
  EXPECT_EQ(_tov_elf_sort_dynamic_relocs(out, &info, &chosen), 2u);
  std::vector<uint32_t> got;
  for (uint32_t i = 0; i < a->size; i += 4) got.push_back(le32(a->contents + i));
  EXPECT_EQ(got, (std::vector<uint32_t>{0x10, 3, 0x30, 3, 0x20, rel32(1), 0x40, rel32(1)}));
  // The first spare DT_NULL, never the last one, carries the count.
  tov_section *d = dynamic({TOV_DT_SYMENT, 16, TOV_DT_NULL, 0, TOV_DT_NULL, 0, TOV_DT_NULL, 0});
  ASSERT_TRUE(_tov_elf_finish_dynamic_entries(out, &info, 2, chosen));
  const std::vector<uint32_t> want = {TOV_DT_SYMENT, 16, TOV_DT_RELCOUNT, 2,
                                      TOV_DT_NULL,   0,  TOV_DT_NULL,     0};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(le32(d->contents + 4 * i), want[i]) << i;
  // With only the closing DT_NULL there is no room: the entries stay.
  d = dynamic({TOV_DT_SYMENT, 16, TOV_DT_NULL, 0});
  ASSERT_TRUE(_tov_elf_finish_dynamic_entries(out, &info, 2, chosen));
  EXPECT_EQ(le32(d->contents + 8), uint32_t{TOV_DT_NULL});
}

TEST_F(ElfFinalDynamicTest, RelocationsOfTwoSizesAreLeftUnsorted) {
  tov_section *rela = output_section(".rela.dyn", 0x400, 12, SHT_RELA);
  tov_section *rel = output_section(".rel.dyn", 0x500, 8, SHT_REL);
  input_into(rela, ".rela.a", {0x10, rel32(1), 0}, 0);
  tov_section *b = input_into(rel, ".rel.b", {0x20, rel32(2)}, 0);
  // 12 bytes are RELA only, 8 bytes REL only.
  tov_section *chosen = nullptr;
  tov_set_error(tov_error_no_error);
  EXPECT_EQ(_tov_elf_sort_dynamic_relocs(out, &info, &chosen), 0u);
  EXPECT_EQ(tov_get_error(), tov_error_invalid_operation);
  EXPECT_EQ(le32(b->contents), 0x20u);
}

TEST_F(ElfFinalDynamicTest, EntriesTakeTheirSectionsAddressesAndSizes) {
  output_section(".hash", 0x1b4, 0x20);
  output_section(".dynsym", 0x1e4, 0x40);
  output_section(".dynstr", 0x2a4, 0x10);
  output_section(".init_array", 0x300, 8);
  output_section(".fini_array", 0x308, 0);
  tov_section *text = output_section(".text", 0x1000, 0x100);
  auto *init = reinterpret_cast<tov_elf_link_hash_entry *>(
      tov_link_hash_lookup(info.hash, "_init", true, true, false));
  init->generic.type = tov_link_hash_defined;
  init->generic.def_section = text;
  init->generic.def_value = 0x24;
  info.init_function = "_init";
  info.fini_function = "_fini";  // not in the table: DT_FINI stays
  tov_section *d = dynamic({TOV_DT_HASH, 0, TOV_DT_STRTAB, 0, TOV_DT_SYMTAB, 0, TOV_DT_INIT, 0,
                            TOV_DT_FINI, 7, TOV_DT_INIT_ARRAY, 0, TOV_DT_INIT_ARRAYSZ, 0,
                            TOV_DT_FINI_ARRAYSZ, 5, TOV_DT_NULL, 0, TOV_DT_NULL, 0});
  ASSERT_TRUE(_tov_elf_finish_dynamic_entries(out, &info, 0, nullptr));
  const std::vector<uint32_t> want = {TOV_DT_HASH, 0x1b4, TOV_DT_STRTAB, 0x2a4,
                                      TOV_DT_SYMTAB, 0x1e4, TOV_DT_INIT, 0x1024,
                                      TOV_DT_FINI, 7, TOV_DT_INIT_ARRAY, 0x300,
                                      TOV_DT_INIT_ARRAYSZ, 8, TOV_DT_FINI_ARRAYSZ, 0,
                                      TOV_DT_NULL, 0, TOV_DT_NULL, 0};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(le32(d->contents + 4 * i), want[i]) << i;
}

TEST_F(ElfFinalDynamicTest, MissingOrNoteSectionsFail) {
  dynamic({TOV_DT_GNU_HASH, 0, TOV_DT_NULL, 0});
  EXPECT_FALSE(_tov_elf_finish_dynamic_entries(out, &info, 0, nullptr));
  output_section(".gnu.hash", 0x200, 0x18, SHT_NOTE);
  tov_set_error(tov_error_no_error);
  EXPECT_FALSE(_tov_elf_finish_dynamic_entries(out, &info, 0, nullptr));
  EXPECT_EQ(tov_get_error(), tov_error_nonrepresentable_section);
}

TEST_F(ElfFinalDynamicTest, VersionIndexOfDynamicSymbols) {
  tov_elf_link_hash_entry h{};
  h.regular_def = 1;
  EXPECT_EQ(_tov_elf_symbol_version_index(&info, &h), 1);
  lang_version_node node{};
  node.vernum = 2;
  h.version_info = &node;
  EXPECT_EQ(_tov_elf_symbol_version_index(&info, &h), 3);
  info.create_default_symver = 1;
  EXPECT_EQ(_tov_elf_symbol_version_index(&info, &h), 4);
  info.create_default_symver = 0;
  h.hidden_version = 1;
  EXPECT_EQ(_tov_elf_symbol_version_index(&info, &h), 0x8003);
  // A definition of a shared object: its requirement's index.
  tov_elf_link_hash_entry s{};
  s.shared_def = 1;
  EXPECT_EQ(_tov_elf_symbol_version_index(&info, &s), 0);
  tov_elf_internal_verdef vd{};
  vd.vd_exp = reinterpret_cast<void *>(uintptr_t{4});
  s.version_info = &vd;
  EXPECT_EQ(_tov_elf_symbol_version_index(&info, &s), 5);
}

}  // namespace
