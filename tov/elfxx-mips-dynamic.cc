// The MIPS sizing and finishing hooks of the ELF link, as far as a static
// link with a GOT goes.
//
// The ELF dynamic sizing step calls `_tov_mips_elf_presize_sections` for
// every link (`.reginfo` gets its 24 bytes) and, when the link has a
// dynamic object (also a static link whose relocations made a GOT),
// `_tov_mips_elf_lay_out_dynamic_sections`, which lays out the GOT and
// gives the linker-made sections of the dynamic object their zeroed
// contents (empty ones are excluded from the output).  At the end of the
// final link `_tov_mips_elf_complete_dynamic_sections` writes the two
// reserved words that open every GOT range, and the GOT into the output:
//   .got  +0 00000000  +4 80000000
// Dynamic output (PLT, lazy-binding stubs, dynamic tags) is refused when
// the dynamic sections are made (tov/elfxx-mips-scan.cc).
#include <algorithm>
#include <cstring>
#include <vector>

#include "tov/elf-dynamic.h"
#include "tov/elf-strtab.h"
#include "tov/elfxx-mips-stubs.h"
#include "tov/elfxx-mips-got.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"

namespace {
constexpr const char kModule[] = "tov/elfxx-mips";

bool starts_with(const char *s, const char *prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Stores a word of a GOT range; FALSE when it would leave the contents.
bool put_word(tov *output, tov_section *got, uint64_t offset, uint32_t value) {
  if (got->contents == nullptr || offset + 4 > got->size) return false;
  output->target->write_data32(value, got->contents + offset);
  return true;
}

bool write_reserved_words(tov *output, tov_section *got, uint64_t slot) {
  if (put_word(output, got, slot * 4, 0) && put_word(output, got, slot * 4 + 4, 0x80000000u))
    return true;
  _tov_error_handler("%B: the reserved words of a GOT at slot %lu lie outside .got", output,
                     static_cast<unsigned long>(slot));
  tov_set_error(tov_error_bad_value);
  return false;
}
}  // namespace

bool _tov_mips_elf_presize_sections(tov *output, tov_link_info *info) {
  // Sizing .reginfo needs nothing of the link table, so a link through a
  // plain ELF table (the ELF layer's own tests) passes here too.
  if (tov_section *reginfo = tov_section_by_name(output, ".reginfo"))
    tov_store_section_size(output, reginfo, 24);
  // MIPS16 stubs no caller needs go; t9-load stubs are made.
  return mips_check_link_symbols(output, info);
}

bool _tov_mips_elf_lay_out_dynamic_sections(tov *output, tov_link_info *info) {
  mips_link_table *t = mips_link_table_checked(info);
  if (t == nullptr) return false;
  tov *dynobj = t->elf.dynamic_object;
  TOV_ASSERT(kModule, dynobj != nullptr);
  if (dynobj == nullptr) return true;

  if (!mips_got_lay_out(output, info)) return false;
  // Without dynamic sections nothing renumbers the dynamic symbols later:
  // the GOT symbols take their final indices (and global slots) now.
  if (!t->elf.dynamic_sections_created && !mips_dynsym_sort(output, info)) return false;

  for (tov_section *s = dynobj->sections; s != nullptr; s = s->next) {
    if (!(s->flags & SEC_LINKER_CREATED)) continue;
    if (starts_with(s->name, ".rel")) {
      if (s->size != 0) {
        // Records are counted again as they are written; the null record
        // of .rel.dyn stays counted.
        if (std::strcmp(s->name, ".rel.dyn") != 0) s->reloc_count = 0;
        info->combreloc = 0;
      }
    } else if (!starts_with(s->name, ".init") && s != t->dyn_got && s != t->dyn_got_plt &&
               s != t->dyn_stubs && s != t->dyn_bss && s != t->dyn_plt) {
      continue;
    }
    if (s->size == 0) {
      s->flags |= SEC_EXCLUDE;
      continue;
    }
    if (!(s->flags & SEC_HAS_CONTENTS)) continue;
    s->contents = static_cast<uint8_t *>(tov_pool_zalloc(dynobj, s->size));
    if (s->contents == nullptr) {
      tov_set_error(tov_error_no_memory);
      return false;
    }
  }
  return !t->elf.dynamic_sections_created || mips_elf_add_dynamic_tags(output, info);
}

bool mips_elf_add_dynamic_tags(tov *, tov_link_info *info) {
  mips_link_table *t = mips_link_table_checked(info);
  if (t == nullptr || t->elf.dynamic_object == nullptr) return false;
  tov *dynobj = t->elf.dynamic_object;
  constexpr uint32_t kDfTextrel = 0x4;
  enum : uint32_t {
    DT_RELA = 7, DT_RELASZ = 8, DT_RELAENT = 9,
    DT_MIPS_RLD_VERSION = 0x70000001, DT_MIPS_FLAGS = 0x70000005,
    DT_MIPS_BASE_ADDRESS = 0x70000006, DT_MIPS_LOCAL_GOTNO = 0x7000000a,
    DT_MIPS_SYMTABNO = 0x70000011, DT_MIPS_UNREFEXTNO = 0x70000012,
    DT_MIPS_GOTSYM = 0x70000013, DT_MIPS_RLD_MAP = 0x70000016, DT_MIPS_PLTGOT = 0x70000032,
  };
  std::vector<uint32_t> tags;
  if (!info->shared) tags.push_back(DT_MIPS_RLD_MAP);
  if (info->executable) tags.push_back(TOV_DT_DEBUG);
  if ((info->flags & kDfTextrel) != 0) {
    tags.push_back(TOV_DT_TEXTREL);
    // Set again by every text relocation the final link writes.
    info->flags &= ~kDfTextrel;
  }
  tags.push_back(TOV_DT_PLTGOT);
  tov_section *rel = mips_dynamic_reloc_section(t, false);
  const bool has_rel = rel != nullptr && rel->size != 0;
  if (!t->vxworks_mode) {
    if (has_rel) tags.insert(tags.end(), {TOV_DT_REL, TOV_DT_RELSZ, TOV_DT_RELENT});
    tags.insert(tags.end(), {DT_MIPS_RLD_VERSION, DT_MIPS_FLAGS, DT_MIPS_BASE_ADDRESS,
                             DT_MIPS_LOCAL_GOTNO, DT_MIPS_SYMTABNO, DT_MIPS_UNREFEXTNO,
                             DT_MIPS_GOTSYM});
  } else if (has_rel) {
    tags.insert(tags.end(), {DT_RELA, DT_RELASZ, DT_RELAENT});
  }
  tov_section *plt = t->dyn_plt != nullptr ? t->dyn_plt
                                           : tov_linker_created_section_by_name(dynobj, ".plt");
  if (plt != nullptr && plt->size != 0)
    tags.insert(tags.end(), {TOV_DT_PLTREL, TOV_DT_JMPREL, TOV_DT_PLTRELSZ, DT_MIPS_PLTGOT});
  for (uint32_t tag : tags)
    if (!_tov_elf_append_dynamic_tag(info, tag, 0)) return false;
  return true;
}

bool _tov_mips_elf_complete_dynamic_sections(tov *output, tov_link_info *info) {
  mips_link_table *t = mips_link_table_checked(info);
  if (t == nullptr) return false;
  if (t->elf.dynamic_sections_created && !mips_elf_fill_dynamic_tags(output, info)) return false;
  tov_section *got = t->dyn_got;
  if (got == nullptr || got->size == 0 || got->output_section == nullptr ||
      tov_is_abs_section(got->output_section))
    return true;
  if (!write_reserved_words(output, got, 0)) return false;
  if (tov_elf_section_data *osd = tov_elf_section_data_of(got->output_section))
    osd->this_hdr.sh_entsize = 4;

  // Every secondary GOT starts behind the range of the GOT placed before
  // it, which is its `next` in the ring through the master.
  mips_got_state *master = t->master_got;
  if (master != nullptr && master->input_map != nullptr) {
    for (mips_got_state *g = master->next; g != nullptr && g->next != master; g = g->next) {
      const uint64_t s =
          uint64_t{g->next->local_count} + g->next->global_count + g->next->tls_count;
      if (!write_reserved_words(output, got, s)) return false;
    }
  }
  // The loader reads the dynamic relocations grouped by symbol.
  tov_section *rel = mips_dynamic_reloc_section(t, false);
  if (!t->vxworks_mode && rel != nullptr && rel->size > 16) mips_sort_dynamic_relocs(output, rel);
  // Relocation has written every slot by now.  The GOT's bytes go to the
  // output here so that no link leaves them unwritten; a later write of the
  // dynamic object's sections by the ELF final link puts the same bytes.
  if (got->contents != nullptr &&
      !tov_write_section_contents(output, got->output_section, got->contents,
                                  static_cast<tov_file_ptr>(got->output_offset), got->size))
    return false;
  return true;
}

uint32_t mips_lazy_stub_bytes(uint8_t *out, uint32_t index, mips_lazy_stub_form form, bool big,
                              void (*put16)(uint32_t, void *), void (*put32)(uint32_t, void *)) {
  if ((index & 0x80000000u) != 0 || (!big && index > 0xffff)) return 0;
  uint32_t at = 0;
  auto word = [&](uint32_t w) {
    put32(w, out + at);
    at += 4;
  };
  // A microMIPS 32-bit instruction is two halfwords, the high one first.
  auto micro32 = [&](uint32_t w) {
    put16(w >> 16, out + at);
    put16(w & 0xffff, out + at + 2);
    at += 4;
  };
  auto half = [&](uint32_t h) {
    put16(h, out + at);
    at += 2;
  };
  const uint32_t high = (index >> 16) & 0x7fff, low = index & 0xffff;
  if (form == MIPS_LAZY_STUB_STANDARD) {
    word(0x8f998010);  // lw $25, -0x7ff0($28)
    word(0x03e07821);  // move $15, $31
    if (big) word(0x3c180000 | high);  // lui $24, high
    word(0x0320f809);  // jalr $25
    if (big)
      word(0x37180000 | low);  // ori $24, $24, low
    else if (index > 0x7fff)
      word(0x34180000 | low);  // ori $24, $0, low
    else
      word(0x24180000 + index);  // addiu $24, $0, index
    return at;
  }
  const bool insn32 = form == MIPS_LAZY_STUB_MICROMIPS_INSN32;
  micro32(0xff3c8010);  // lw $25, -0x7ff0($28)
  if (insn32)
    micro32(0x001f7950);  // or $15, $31, $0
  else
    half(0x0dff);  // move $15, $31
  if (big) micro32(0x41b80000 | high);  // lui $24, high
  if (insn32)
    micro32(0x03f90f3c);  // jalr $25
  else
    half(0x45d9);  // jalrs $25
  if (big)
    micro32(0x53180000 | low);  // ori $24, $24, low
  else if (index > 0x7fff)
    micro32(0x53000000 | low);  // ori $24, $0, low
  else
    micro32(0x33000000 + index);  // addiu $24, $0, index
  return at;
}

namespace {

tov_vma address_of(const tov_section *s) {
  if (s == nullptr || s->output_section == nullptr) return 0;
  return s->output_section->vma + s->output_offset;
}

}  // namespace

bool mips_elf_fill_dynamic_tags(tov *output, tov_link_info *info) {
  mips_link_table *t = mips_link_table_checked(info);
  if (t == nullptr || t->elf.dynamic_object == nullptr) return false;
  tov *dynobj = t->elf.dynamic_object;
  tov_section *dyn = tov_linker_created_section_by_name(dynobj, ".dynamic");
  TOV_ASSERT(kModule, dyn != nullptr && t->master_got != nullptr);
  if (dyn == nullptr || dyn->contents == nullptr) return true;
  mips_got_state *got = t->master_got != nullptr ? mips_got_for_input(t->master_got, output)
                                                 : nullptr;
  tov_section *dynsym = tov_linker_created_section_by_name(dynobj, ".dynsym");
  tov_section *rel_plt = tov_linker_created_section_by_name(dynobj, ".rel.plt");
  tov_section *rel = mips_dynamic_reloc_section(t, false);
  constexpr uint32_t kDfTextrel = 0x4;
  const uint32_t symtabno = dynsym != nullptr ? static_cast<uint32_t>(dynsym->size / 16) : 0;
  TOV_ASSERT(kModule, dynsym != nullptr);

  const uint64_t size = dyn->size - dyn->size % 8;
  uint64_t at = 0, end = size;
  while (at < end) {
    tov_elf_internal_dynamic e;
    tov_elf32_swap_dynamic_in(dynobj, dyn->contents + at, &e);
    bool remove = false;
    switch (e.d_tag) {
      case TOV_DT_PLTRELSZ: e.d_val = rel_plt != nullptr ? static_cast<uint32_t>(rel_plt->size) : 0; break;
      case TOV_DT_JMPREL: e.d_val = static_cast<uint32_t>(address_of(rel_plt)); break;
      case TOV_DT_PLTREL: e.d_val = TOV_DT_REL; break;
      case TOV_DT_PLTGOT: e.d_val = static_cast<uint32_t>(address_of(t->dyn_got)); break;
      case 0x70000032: e.d_val = static_cast<uint32_t>(address_of(t->dyn_got_plt)); break;
      case TOV_DT_STRSZ:
        e.d_val = t->elf.dynamic_strings != nullptr
                      ? _tov_elf_strtab_byte_size(t->elf.dynamic_strings)
                      : 0;
        break;
      case TOV_DT_RELENT: e.d_val = 8; break;
      case TOV_DT_RELSZ: e.d_val = rel != nullptr ? rel->reloc_count * 8 : 0; break;
      case TOV_DT_TEXTREL: remove = (info->flags & kDfTextrel) == 0; break;
      case TOV_DT_FLAGS:
        if ((info->flags & kDfTextrel) == 0) e.d_val &= ~kDfTextrel;
        break;
      case 0x70000001: e.d_val = 1; break;  // DT_MIPS_RLD_VERSION
      case 0x70000005: e.d_val = 2; break;  // DT_MIPS_FLAGS: RHF_NOTPOT
      case 0x70000006:                      // DT_MIPS_BASE_ADDRESS
        TOV_ASSERT(kModule, output->sections != nullptr);
        e.d_val = output->sections != nullptr
                      ? static_cast<uint32_t>(output->sections->vma) & ~0xffffu
                      : 0;
        break;
      case 0x7000000a: e.d_val = got != nullptr ? got->local_count : 0; break;
      case 0x70000012: e.d_val = output->section_count + 1; break;
      case 0x70000013:  // DT_MIPS_GOTSYM
        e.d_val = t->master_got != nullptr && t->master_got->first_global_symbol != nullptr
                      ? static_cast<uint32_t>(t->master_got->first_global_symbol->elf.dynamic_index)
                      : symtabno;
        break;
      case 0x70000011: e.d_val = symtabno; break;
      case 0x70000016: {  // DT_MIPS_RLD_MAP
        mips_link_symbol *m = t->rld_map_symbol;
        if (m == nullptr || (m->elf.generic.type != tov_link_hash_defined &&
                             m->elf.generic.type != tov_link_hash_defweak)) {
          remove = true;
        } else {
          e.d_val = static_cast<uint32_t>(address_of(m->elf.generic.def_section) +
                                          m->elf.generic.def_value);
        }
        break;
      }
      default:
        at += 8;
        continue;
    }
    if (remove) {
      // Later entries move down one; the freed entry at the end is zeroed.
      std::memmove(dyn->contents + at, dyn->contents + at + 8, end - at - 8);
      end -= 8;
      std::memset(dyn->contents + end, 0, 8);
      continue;
    }
    tov_elf32_swap_dynamic_out(dynobj, &e, dyn->contents + at);
    at += 8;
  }
  if (rel != nullptr && rel->output_section != nullptr)
    if (tov_elf_section_data *osd = tov_elf_section_data_of(rel->output_section))
      osd->this_hdr.sh_size = rel->reloc_count * 8;
  return true;
}

void mips_sort_dynamic_relocs(tov *output, tov_section *rel) {
  if (rel == nullptr || rel->contents == nullptr) return;
  uint64_t count = rel->reloc_count;
  if (count > rel->size / 8) count = rel->size / 8;
  if (count <= 2) return;
  std::vector<tov_elf_internal_reloc> records(count - 1);
  for (uint64_t i = 1; i < count; ++i)
    tov_elf32_swap_rel_in(output, rel->contents + i * 8, &records[i - 1]);
  std::stable_sort(records.begin(), records.end(),
                   [](const tov_elf_internal_reloc &a, const tov_elf_internal_reloc &b) {
                     if ((a.r_info >> 8) != (b.r_info >> 8)) return (a.r_info >> 8) < (b.r_info >> 8);
                     return a.r_offset < b.r_offset;
                   });
  for (uint64_t i = 1; i < count; ++i)
    tov_elf32_swap_rel_out(output, &records[i - 1], rel->contents + i * 8);
}
