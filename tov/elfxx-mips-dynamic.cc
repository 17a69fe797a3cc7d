// The MIPS sizing and finishing hooks of the ELF link.
//
// The ELF dynamic sizing step calls `_tov_mips_elf_presize_sections` for
// every link (`.reginfo` gets its 24 bytes), `_tov_mips_elf_settle_dynamic_symbol`
// for each symbol that needs a dynamic decision (a lazy-binding stub in
// `.MIPS.stubs`, a PLT entry, a copy relocation into `.dynbss`, or
// nothing) and, when the link has a dynamic object (also a static link
// whose relocations made a GOT), `_tov_mips_elf_lay_out_dynamic_sections`:
// the interpreter, the PLT header, the dynamic relocations, the lazy stubs,
// the GOT, the zeroed contents of the linker-made sections and the MIPS
// dynamic tags.  During the final link `_tov_mips_elf_emit_dynamic_symbol_entries`
// writes each dynamic symbol's PLT entry or stub, its GOT slots and copy
// relocation, and `_tov_mips_elf_complete_dynamic_sections` fills the tag
// values, the reserved words of every GOT range, sorts `.rel.dyn` and
// writes the PLT header:
//   .got  +0 00000000  +4 80000000
//   .MIPS.stubs  8f998010 03e07821 0320f809 24180005   (dynamic index 5)
#include <algorithm>
#include <cstring>
#include <vector>

#include "tov/elf-dynamic.h"
#include "tov/elf32-mips.h"
#include "tov/elfxx-mips-plt.h"
#include "tov/elfxx-mips.h"
#include "tov/bytes.h"
#include "tov/elf-strtab.h"
#include "tov/libtov.h"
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

namespace {

constexpr uint32_t kDfTextrel = 0x4;

bool is_defined(const tov_link_hash_entry &g) {
  return g.type == tov_link_hash_defined || g.type == tov_link_hash_defweak;
}

bool micromips_output(tov *output) {
  const tov_elf_obj_data *d = tov_elf_data(output);
  return d != nullptr && (d->header.e_flags & EF_MIPS_ARCH_ASE_MICROMIPS) != 0;
}

bool n32_output(tov *output) {
  const tov_elf_obj_data *d = tov_elf_data(output);
  return d != nullptr && (d->header.e_flags & EF_MIPS_ABI2) != 0;
}

// MIPS I code without the R4000-family interlocks needs a nop behind a
// load before its value is used.
bool has_load_interlocks(tov *output) {
  const tov_elf_obj_data *d = tov_elf_data(output);
  const uint32_t flags = d != nullptr ? d->header.e_flags : 0;
  return (flags & EF_MIPS_ARCH) != 0 || ((flags >> 16) & 0xff) == 0x81;
}

// The PLT header is the microMIPS one when every entry is compressed.
bool compressed_plt_header(tov *output, const mips_link_table *t) {
  return !n32_output(output) && micromips_output(output) && t->plt_standard_next == 0;
}

// The lazy-stub form of the output.
mips_lazy_stub_form lazy_stub_form(tov *output, const mips_link_table *t) {
  if (!micromips_output(output)) return MIPS_LAZY_STUB_STANDARD;
  return t->insn32 ? MIPS_LAZY_STUB_MICROMIPS_INSN32 : MIPS_LAZY_STUB_MICROMIPS;
}

// The sizes of one stub of a form, small and big.
uint32_t lazy_stub_size_of(mips_lazy_stub_form form, bool big) {
  switch (form) {
    case MIPS_LAZY_STUB_MICROMIPS: return big ? 16 : 12;
    case MIPS_LAZY_STUB_MICROMIPS_INSN32: return big ? 20 : 16;
    default: return big ? 20 : 16;
  }
}

// Defines a linker symbol at offset 0 of `section` as a function, with the
// ISA bit and the microMIPS mark when `micromips` is set.
tov_elf_link_hash_entry *define_code_symbol(tov *dynobj, tov_link_info *info,
                                            tov_section *section, const char *name,
                                            bool micromips) {
  tov_elf_link_hash_entry *h = _tov_elf_define_linker_section_symbol(dynobj, info, section, name);
  if (h == nullptr) return nullptr;
  h->generic.def_value = micromips ? 1 : 0;
  h->st_other = static_cast<uint8_t>((h->st_other & 3u) | (micromips ? 0x80u : 0u));
  h->elf_type = STT_FUNC;
  return h;
}

struct size_walk {
  tov_link_info *info;
  mips_link_table *table;
  tov *output;
  bool micromips;
  bool failed;
};

bool reserve_symbol_dynamic_relocs(mips_link_symbol *h, void *data) {
  auto *w = static_cast<size_walk *>(data);
  if (!mips_reserve_symbol_dynamic_relocs(h, w->info)) {
    w->failed = true;
    return false;
  }
  return true;
}

// Gives a symbol that the loader resolves lazily its stub in .MIPS.stubs.
bool mips_lazy_stub_assign(mips_link_symbol *h, void *data) {
  auto *w = static_cast<size_walk *>(data);
  if (!h->lazy_stub_needed) return true;
  mips_link_table *t = w->table;
  tov *dynobj = t->elf.dynamic_object;
  TOV_ASSERT(kModule, dynobj != nullptr);
  if (dynobj == nullptr ||
      (h->plt_slots == nullptr && mips_plt_slots_new(dynobj, &h->plt_slots) == nullptr)) {
    w->failed = true;
    return false;
  }
  tov_section *stubs = t->dyn_stubs;
  const uint32_t at = static_cast<uint32_t>(stubs->size);
  // A symbol a shared object defines now stands for its stub; an
  // undefined one keeps its reference (the stub's address goes into its
  // dynamic symbol when that is written).
  if (is_defined(h->elf.generic)) {
    h->elf.generic.def_section = stubs;
    h->elf.generic.def_value = at + (w->micromips ? 1 : 0);
  }
  h->plt_slots->stub_offset = at;
  h->elf.st_other = static_cast<uint8_t>((h->elf.st_other & 3u) | (w->micromips ? 0x80u : 0u));
  stubs->size += t->lazy_stub_size;
  return true;
}

// The output section named like the output section of `rel` without its
// leading ".rel": the section its relocations apply to.
bool applies_to_read_only_section(tov *output, const tov_section *rel) {
  if (rel->output_section == nullptr || rel->output_section->name == nullptr ||
      std::strlen(rel->output_section->name) < 4)
    return false;
  const tov_section *target = tov_section_by_name(output, rel->output_section->name + 4);
  return target != nullptr && (target->flags & (SEC_ALLOC | SEC_READONLY)) ==
                                  (SEC_ALLOC | SEC_READONLY);
}

}  // namespace

bool _tov_mips_elf_settle_dynamic_symbol(tov_link_info *info, tov_elf_link_hash_entry *entry) {
  mips_link_table *t = mips_link_table_checked(info);
  if (t == nullptr) return false;
  tov *dynobj = t->elf.dynamic_object;
  mips_link_symbol *h = mips_link_symbol_of(entry);
  tov_link_hash_entry &g = entry->generic;
  TOV_ASSERT(kModule, dynobj != nullptr &&
                          (entry->plt_needed || entry->weak_alias != nullptr ||
                           (entry->shared_def && entry->regular_ref && !entry->regular_def)));
  if (dynobj == nullptr) return true;

  // 1. A function only called through the GOT: a lazy-binding stub.
  if (!t->vxworks_mode && entry->plt_needed && !h->address_taken) {
    if (!t->elf.dynamic_sections_created) return true;
    if (!entry->regular_def) {
      h->lazy_stub_needed = 1;
      t->lazy_stub_count += 1;
      return true;
    }
  } else if (((t->vxworks_mode && entry->plt_needed && !h->address_taken) ||
              (entry->elf_type == STT_FUNC && h->static_reloc_seen)) &&
             t->use_plts_and_copy_relocs && !mips_symbol_binds_locally(info, h, true) &&
             !(g.type == tov_link_hash_undefweak && (entry->st_other & 3u) != 0)) {
    // 2. A function whose address is taken, or which non-PIC code jumps
    // to: a PLT entry.
    tov_section *plt = t->dyn_plt, *got_plt = t->dyn_got_plt, *rel_plt = t->dyn_plt_relocs;
    if (plt == nullptr || got_plt == nullptr || rel_plt == nullptr) {
      TOV_ASSERT(kModule, false);
      return true;
    }
    if (plt->size == 0) {
      TOV_ASSERT(kModule, got_plt->size == 0 && t->plt_got_next == 0);
      if (!t->vxworks_mode) {
        plt->alignment_power = 5;
        got_plt->alignment_power = 2;
        const tov_elf_backend *b = tov_elf_backend_of(dynobj);
        t->plt_got_next += (b != nullptr ? b->got_reserved_bytes : 8) / 4;
      } else {
        got_plt->alignment_power = 2;
        if (!info->shared && t->dyn_plt_relocs_unloaded != nullptr)
          t->dyn_plt_relocs_unloaded->size += 24;
      }
    }
    if (h->plt_slots == nullptr && mips_plt_slots_new(dynobj, &h->plt_slots) == nullptr)
      return false;
    mips_plt_slots *p = h->plt_slots;
    if (h->plt_wants_standard) p->wants_standard = true;
    if (h->plt_wants_compressed) p->wants_compressed = true;
    // A MIPS16 call stub reaches the function from standard code.
    if (p->wants_compressed && (h->mips16_call_stub != nullptr || h->mips16_call_fp_stub != nullptr))
      p->wants_compressed = false;
    if (!p->wants_standard && !p->wants_compressed) {
      const tov_elf_obj_data *d = tov_elf_data(dynobj);
      if (d != nullptr && (d->header.e_flags & EF_MIPS_ARCH_ASE_MICROMIPS) != 0)
        p->wants_compressed = true;
      else
        p->wants_standard = true;
    }
    if (p->wants_standard && p->standard_offset == MIPS_PLT_NONE) {
      p->standard_offset = t->plt_standard_next;
      t->plt_standard_next += t->plt_standard_entry_size;
    }
    if (p->wants_compressed && p->compressed_offset == MIPS_PLT_NONE) {
      p->compressed_offset = t->plt_compressed_next;
      t->plt_compressed_next += t->plt_compressed_entry_size;
    }
    if (p->got_plt_index == MIPS_PLT_NONE) p->got_plt_index = t->plt_got_next++;
    if (!info->shared && !entry->regular_def) h->plt_is_address = 1;
    plt->size = uint64_t{t->plt_standard_next} + t->plt_compressed_next;
    got_plt->size = uint64_t{t->plt_got_next} * 4;
    rel_plt->size += t->vxworks_mode ? 12 : 8;
    if (t->vxworks_mode && !info->shared && t->dyn_plt_relocs_unloaded != nullptr)
      t->dyn_plt_relocs_unloaded->size += 36;
    // Relocations that could have become dynamic use the entry instead.
    h->dynamic_reloc_candidates = 0;
    return true;
  }

  // 3. A weak symbol takes the definition of its strong alias.
  if (tov_elf_link_hash_entry *alias = entry->weak_alias) {
    TOV_ASSERT(kModule, is_defined(alias->generic));
    g.def_section = alias->generic.def_section;
    g.def_value = alias->generic.def_value;
    return true;
  }

  // 4. Nothing for a regular definition, nor for a symbol all of whose
  // relocations become dynamic relocations.
  if (entry->regular_def || !h->static_reloc_seen) return true;

  // 5. Data a shared object defines: a copy relocation into .dynbss.
  if (!t->use_plts_and_copy_relocs || info->shared) {
    _tov_error_handler("non-dynamic relocations refer to dynamic symbol %s", g.root.string);
    tov_set_error(tov_error_bad_value);
    return false;
  }
  tov_section *dynbss = t->dyn_bss;
  if (dynbss == nullptr || !is_defined(g)) {
    TOV_ASSERT(kModule, false);
    return true;
  }
  if (g.def_section != nullptr && (g.def_section->flags & SEC_ALLOC) != 0) {
    if (t->vxworks_mode) {
      if (t->dyn_rela_bss != nullptr) t->dyn_rela_bss->size += 12;
    } else {
      mips_dynamic_reloc_reserve(dynobj, info, 1);
    }
    entry->copy_reloc_needed = 1;
  }
  h->dynamic_reloc_candidates = 0;
  return _tov_elf_place_copied_symbol(entry, dynbss);
}

bool _tov_mips_elf_lay_out_dynamic_sections(tov *output, tov_link_info *info) {
  mips_link_table *t = mips_link_table_checked(info);
  if (t == nullptr) return false;
  tov *dynobj = t->elf.dynamic_object;
  TOV_ASSERT(kModule, dynobj != nullptr);
  if (dynobj == nullptr) return true;
  const bool dynamic = t->elf.dynamic_sections_created;
  const bool micromips = micromips_output(output);

  if (dynamic) {
    // 1. The interpreter of an executable and the PLT header.
    if (info->executable) {
      tov_section *interp = tov_linker_created_section_by_name(dynobj, ".interp");
      TOV_ASSERT(kModule, interp != nullptr);
      if (interp != nullptr) {
        const char *name = n32_output(output) ? "/usr/lib32/libc.so.1" : "/usr/lib/libc.so.1";
        const size_t length = std::strlen(name) + 1;
        auto *bytes = static_cast<uint8_t *>(tov_pool_alloc(dynobj, length));
        if (bytes == nullptr) {
          tov_set_error(tov_error_no_memory);
          return false;
        }
        std::memcpy(bytes, name, length);
        interp->contents = bytes;
        interp->size = length;
      }
    }
    tov_section *plt = t->dyn_plt;
    if (plt != nullptr && plt->size != 0 && t->elf.plt_symbol == nullptr) {
      TOV_ASSERT(kModule, t->use_plts_and_copy_relocs);
      const bool compressed = compressed_plt_header(output, t);
      t->plt_header_size = t->vxworks_mode ? 24 : compressed && !t->insn32 ? 24 : 32;
      plt->size += t->plt_header_size;
      t->elf.plt_symbol =
          define_code_symbol(dynobj, info, plt, "_PROCEDURE_LINKAGE_TABLE_", compressed);
      if (t->elf.plt_symbol == nullptr) return false;
    }
  }

  // 2. Dynamic relocations of the symbols.
  size_walk sw{info, t, output, micromips, false};
  mips_link_table_walk(t, reserve_symbol_dynamic_relocs, &sw);
  if (sw.failed) return false;

  // 3. Lazy stubs: a first estimate of their size, which the GOT layout
  // needs (the extra stub is a block of zeros ending the section).
  const mips_lazy_stub_form form = lazy_stub_form(output, t);
  TOV_ASSERT(kModule, t->lazy_stub_count == 0 || t->dyn_stubs != nullptr);
  if (t->dyn_stubs == nullptr) t->lazy_stub_count = 0;
  if (t->lazy_stub_count != 0) {
    t->lazy_stub_count += 1;
    const uint64_t n =
        uint64_t{t->elf.dynamic_symbol_count} + mips_count_section_dynsyms(output, info);
    t->lazy_stub_size = lazy_stub_size_of(form, n > 0x10000);
    t->dyn_stubs->size = uint64_t{t->lazy_stub_size} * t->lazy_stub_count;
  }

  // 4. The GOT.
  if (!mips_got_lay_out(output, info)) return false;
  // Without dynamic sections nothing renumbers the dynamic symbols later:
  // the GOT symbols take their final indices (and global slots) now.
  if (!dynamic && !mips_dynsym_sort(output, info)) return false;

  // 5. Lazy stubs: the GOT layout may have dropped some; place the rest.
  if (t->lazy_stub_count != 0) {
    tov_section *stubs = t->dyn_stubs;
    stubs->size = 0;
    mips_link_table_walk(t, mips_lazy_stub_assign, &sw);
    if (sw.failed) return false;
    stubs->size += t->lazy_stub_size;
    TOV_ASSERT(kModule, stubs->size == uint64_t{t->lazy_stub_size} * t->lazy_stub_count);
    if (define_code_symbol(dynobj, info, stubs, "_MIPS_STUBS_", micromips) == nullptr)
      return false;
  }

  // 6. The contents of the linker-made sections.
  bool text_relocs = false;
  const char *dyn_rel_name = t->vxworks_mode ? ".rela.dyn" : ".rel.dyn";
  for (tov_section *s = dynobj->sections; s != nullptr; s = s->next) {
    if (!(s->flags & SEC_LINKER_CREATED)) continue;
    if (starts_with(s->name, ".rel")) {
      if (s->size != 0) {
        if (applies_to_read_only_section(output, s) ||
            (s->output_section != nullptr && s->output_section->name != nullptr &&
             std::strcmp(s->output_section->name, dyn_rel_name) == 0))
          text_relocs = true;
        // Records are counted again as they are written; the null record
        // of .rel.dyn stays counted.
        if (std::strcmp(s->name, dyn_rel_name) != 0) s->reloc_count = 0;
        // The ELF layer must not reorder these relocations.
        info->combreloc = 0;
      }
    } else if (!info->shared && !t->rld_obj_head_mode && starts_with(s->name, ".rld_map")) {
      s->size += 4;  // one word the loader fills
    } else if (s == t->dyn_plt) {
      // Room for a nop behind the last entry's delayed load.
      if (s->size != 0 && !t->vxworks_mode && !has_load_interlocks(output)) s->size += 4;
    } else if (!starts_with(s->name, ".init") && s != t->dyn_got && s != t->dyn_got_plt &&
               s != t->dyn_stubs && s != t->dyn_bss) {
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

  // 7. The MIPS dynamic tags, filled in when the output is complete.
  if (!dynamic) return true;
  if (text_relocs && (t->vxworks_mode || (tov_elf_backend_of(output) != nullptr &&
                                          tov_elf_backend_of(output)->mips_irix_mode != nullptr &&
                                          tov_elf_backend_of(output)->mips_irix_mode(output))))
    info->flags |= kDfTextrel;
  return mips_elf_add_dynamic_tags(output, info);
}

bool mips_elf_add_dynamic_tags(tov *, tov_link_info *info) {
  mips_link_table *t = mips_link_table_checked(info);
  if (t == nullptr || t->elf.dynamic_object == nullptr) return false;
  tov *dynobj = t->elf.dynamic_object;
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

namespace {

tov_vma address_of(const tov_section *s) {
  if (s == nullptr || s->output_section == nullptr) return 0;
  return s->output_section->vma + s->output_offset;
}

// The byte writers of the output's data order for the instruction forms.
struct order_writers {
  void (*put16)(uint32_t, void *);
  void (*put32)(uint32_t, void *);
};
order_writers writers_of(tov *output) {
  return {output->target->write_data16, output->target->write_data32};
}

bool refuse(tov *output, const char *name, const char *why) {
  _tov_error_handler("%B: dynamic symbol `%s': %s", output, name, why);
  tov_set_error(tov_error_bad_value);
  return false;
}

// The PLT entry of a symbol and its .got.plt slot and JUMP_SLOT record.
bool write_plt_entry(tov *output, mips_link_table *t, mips_link_symbol *h,
                     tov_elf_internal_symbol *sym) {
  mips_plt_slots *p = h->plt_slots;
  tov_section *plt = t->dyn_plt, *got_plt = t->dyn_got_plt, *rel_plt = t->dyn_plt_relocs;
  const char *name = h->elf.generic.root.string;
  TOV_ASSERT(kModule, t->use_plts_and_copy_relocs && h->elf.dynamic_index != -1 &&
                          !h->elf.regular_def && p->got_plt_index != MIPS_PLT_NONE);
  if (plt == nullptr || plt->contents == nullptr || got_plt == nullptr ||
      got_plt->contents == nullptr || p->got_plt_index == MIPS_PLT_NONE ||
      !tov_range_fits(uint64_t{p->got_plt_index} * 4, 4, got_plt->size) ||
      h->elf.dynamic_index < 0)
    return refuse(output, name, "its PLT entry has no place in .plt and .got.plt");
  const order_writers wr = writers_of(output);
  const uint32_t slot = static_cast<uint32_t>(address_of(got_plt)) + 4 * p->got_plt_index;
  const uint32_t plt_base = static_cast<uint32_t>(address_of(plt));
  const bool compressed_header = compressed_plt_header(output, t);
  // The slot sends the first call to the PLT header, which resolves it.
  output->target->write_data32(plt_base + (compressed_header ? 1 : 0),
                               got_plt->contents + 4 * p->got_plt_index);

  uint8_t bytes[20];
  uint32_t entry_address = 0;
  if (p->standard_offset != MIPS_PLT_NONE) {
    const uint64_t at = uint64_t{t->plt_header_size} + p->standard_offset;
    const uint32_t n = mips_plt_entry_bytes(bytes, MIPS_PLT_ENTRY_STANDARD,
                                            has_load_interlocks(output), slot, 0, wr.put16,
                                            wr.put32);
    if (!tov_range_fits(at, n, plt->size))
      return refuse(output, name, "its PLT entry lies outside .plt");
    std::memcpy(plt->contents + at, bytes, n);
    entry_address = plt_base + static_cast<uint32_t>(at);
  }
  if (p->compressed_offset != MIPS_PLT_NONE) {
    const uint64_t at = uint64_t{t->plt_header_size} + t->plt_standard_next + p->compressed_offset;
    const mips_plt_entry_form form = !micromips_output(output) ? MIPS_PLT_ENTRY_MIPS16
                                     : t->insn32               ? MIPS_PLT_ENTRY_MICROMIPS_INSN32
                                                               : MIPS_PLT_ENTRY_MICROMIPS;
    const uint32_t place = plt_base + static_cast<uint32_t>(at);
    const uint32_t n = mips_plt_entry_bytes(bytes, form, false, slot, place, wr.put16, wr.put32);
    if (n == 0)
      return refuse(output, name, "its .got.plt slot is out of reach of its microMIPS PLT entry");
    if (!tov_range_fits(at, n, plt->size))
      return refuse(output, name, "its PLT entry lies outside .plt");
    std::memcpy(plt->contents + at, bytes, n);
    if (entry_address == 0) entry_address = place + 1;
  }
  if (p->got_plt_index < 2 || rel_plt == nullptr ||
      !tov_range_fits(uint64_t{p->got_plt_index - 2} * 8, 8, rel_plt->size))
    return refuse(output, name, "its PLT relocation lies outside .rel.plt");
  mips_dynamic_reloc_write(output, rel_plt, p->got_plt_index - 2,
                           static_cast<uint32_t>(h->elf.dynamic_index), R_MIPS_JUMP_SLOT, slot);
  sym->st_shndx = SHN_UNDEF;
  if (h->elf.needs_pointer_equality) {
    // The entry is the function's address in this program.
    sym->st_other = 8;  // STO_MIPS_PLT
    if (h->plt_is_address) sym->st_value = entry_address;
  } else {
    sym->st_value = 0;
  }
  return true;
}

// The lazy-binding stub of a symbol.
bool write_lazy_stub(tov *output, mips_link_table *t, mips_link_symbol *h,
                     tov_elf_internal_symbol *sym) {
  const char *name = h->elf.generic.root.string;
  tov_section *stubs = t->dyn_stubs;
  const int32_t index = h->elf.dynamic_index;
  const mips_lazy_stub_form form = lazy_stub_form(output, t);
  const bool big = t->lazy_stub_size == lazy_stub_size_of(form, true);
  if (index < 0) return refuse(output, name, "a lazy-binding stub needs a dynamic index");
  const order_writers wr = writers_of(output);
  uint8_t bytes[20] = {};
  const uint32_t n =
      mips_lazy_stub_bytes(bytes, static_cast<uint32_t>(index), form, big, wr.put16, wr.put32);
  if (n == 0) return refuse(output, name, "its dynamic index does not fit its lazy-binding stub");
  const uint64_t at = h->plt_slots->stub_offset;
  if (stubs == nullptr || stubs->contents == nullptr || n > t->lazy_stub_size ||
      !tov_range_fits(at, t->lazy_stub_size, stubs->size))
    return refuse(output, name, "its lazy-binding stub lies outside .MIPS.stubs");
  std::memcpy(stubs->contents + at, bytes, t->lazy_stub_size);
  const bool micromips = micromips_output(output);
  sym->st_shndx = SHN_UNDEF;
  sym->st_value = address_of(stubs) + at + (micromips ? 1 : 0);
  sym->st_other = micromips ? 0x80 : 0;
  return true;
}

// The slots a secondary GOT holds for a symbol.
bool write_secondary_got_slots(tov *output, tov_link_info *info, mips_link_table *t,
                               mips_link_symbol *h, tov_vma value) {
  tov_section *got = t->dyn_got;
  mips_got_state *master = t->master_got;
  mips_got_state *primary = master->next;
  while (primary->next != master) primary = primary->next;
  const bool dynamic_value =
      info->shared || (t->elf.dynamic_sections_created && h->elf.shared_def &&
                       !h->elf.regular_def);
  for (mips_got_state *g = master->next; g != primary; g = g->next) {
    const tov_vma offset = mips_got_symbol_slot_in(g, output, h);
    if (offset == MIPS_GOT_NO_OFFSET) continue;
    if (!tov_range_fits(offset, 4, got->size))
      return refuse(output, h->elf.generic.root.string, "its GOT slot lies outside .got");
    tov_vma word = value;
    if (dynamic_value) {
      tov_elf_internal_reloc r{};
      r.r_offset = static_cast<uint32_t>(offset);
      r.r_info = R_MIPS_32;
      tov_vma addend = 0;
      if (!mips_elf_create_dynamic_relocation(output, info, &r, h, nullptr, value, &addend, got))
        return false;
      word = addend;
    }
    output->target->write_data32(static_cast<uint32_t>(word), got->contents + offset);
  }
  return true;
}

}  // namespace

bool _tov_mips_elf_emit_dynamic_symbol_entries(tov *output, tov_link_info *info,
                                               tov_elf_link_hash_entry *entry,
                                               tov_elf_internal_symbol *sym) {
  mips_link_table *t = mips_link_table_checked(info);
  if (t == nullptr) return false;
  TOV_ASSERT(kModule, !t->vxworks_mode);
  tov *dynobj = t->elf.dynamic_object;
  mips_link_symbol *h = mips_link_symbol_of(entry);
  const char *name = entry->generic.root.string;
  mips_plt_slots *p = h->plt_slots;

  // 1, 2. The PLT entry, or else the lazy-binding stub.
  if (p != nullptr && h->address_taken &&
      (p->standard_offset != MIPS_PLT_NONE || p->compressed_offset != MIPS_PLT_NONE)) {
    if (!write_plt_entry(output, t, h, sym)) return false;
  } else if (p != nullptr && p->stub_offset != MIPS_PLT_NONE) {
    if (!write_lazy_stub(output, t, h, sym)) return false;
  }
  // 3. A MIPS16 function called from standard code is entered by its stub.
  if (entry->dynamic_index != -1 && h->mips16_entry_stub != nullptr) {
    TOV_ASSERT(kModule, h->mips16_entry_stub_needed);
    sym->st_value = address_of(h->mips16_entry_stub);
    sym->st_size = static_cast<uint32_t>(h->mips16_entry_stub->size);
    sym->st_other &= 3;
  }
  // 4.
  if (entry->dynamic_index == -1) TOV_ASSERT(kModule, entry->forced_local);

  // 5, 6. The GOT slots.
  TOV_ASSERT(kModule, t->master_got != nullptr);
  if (t->master_got != nullptr && t->dyn_got != nullptr && t->dyn_got->contents != nullptr &&
      h->global_got_class != MIPS_GOT_CLASS_NONE) {
    const tov_vma offset = mips_got_global_offset(dynobj, output, h, R_MIPS_GOT16, info);
    if (offset == MIPS_GOT_NO_OFFSET) return false;  // reported
    if (!tov_range_fits(offset, 4, t->dyn_got->size))
      return refuse(output, name, "its GOT slot lies outside .got");
    output->target->write_data32(static_cast<uint32_t>(sym->st_value),
                                 t->dyn_got->contents + offset);
    if (t->master_got->input_map != nullptr && entry->elf_type != STT_TLS &&
        !write_secondary_got_slots(output, info, t, h, sym->st_value))
      return false;
  }

  // 7. Names the loader knows.
  const tov_elf_link_hash_entry *got_symbol = t->elf.got_symbol;
  if (std::strcmp(name, "_DYNAMIC") == 0 || entry == got_symbol) {
    sym->st_shndx = SHN_ABS;
  } else if (std::strcmp(name, "_DYNAMIC_LINK") == 0 ||
             std::strcmp(name, "_DYNAMIC_LINKING") == 0) {
    sym->st_shndx = SHN_ABS;
    sym->st_info = 0x13;  // global, section
    sym->st_value = 1;
  } else if (std::strcmp(name, "_gp_disp") == 0 && !n32_output(output)) {
    sym->st_shndx = SHN_ABS;
    sym->st_info = 0x13;
    sym->st_value = mips_elf_gp_value(output);
  }

  // 8. A copy relocation fills the symbol's place in .dynbss at load time.
  if (entry->copy_reloc_needed) {
    TOV_ASSERT(kModule, t->use_plts_and_copy_relocs);
    tov_section *rel = mips_dynamic_reloc_section(t, false);
    if (entry->dynamic_index < 0 || rel == nullptr || rel->contents == nullptr ||
        !tov_range_fits(uint64_t{rel->reloc_count} * 8, 8, rel->size))
      return refuse(output, name, "its copy relocation has no place in .rel.dyn");
    const tov_link_hash_entry &g = entry->generic;
    mips_dynamic_reloc_write(output, rel, rel->reloc_count++,
                             static_cast<uint32_t>(entry->dynamic_index), R_MIPS_COPY,
                             address_of(g.def_section) + g.def_value);
  }

  // 9. The MIPS16 mark is not kept in the dynamic symbol table.
  if (mips_elf_st_is_mips16(sym->st_other)) {
    TOV_ASSERT(kModule, (sym->st_value & 1) != 0);
    sym->st_other = static_cast<uint8_t>(sym->st_other - 0xf0);
  }
  return true;
}

bool _tov_mips_elf_complete_dynamic_sections(tov *output, tov_link_info *info) {
  mips_link_table *t = mips_link_table_checked(info);
  if (t == nullptr) return false;
  if (t->elf.dynamic_sections_created && !mips_elf_fill_dynamic_tags(output, info)) return false;
  tov_section *got = t->dyn_got;
  if (got != nullptr && got->size != 0 && got->output_section != nullptr &&
      !tov_is_abs_section(got->output_section)) {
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
        if (!info->shared) continue;
        // The local slots of a shared output move with its load address.
        for (uint64_t slot = s + 2; slot < g->local_next; ++slot) {
          tov_elf_internal_reloc r{};
          r.r_offset = static_cast<uint32_t>(slot * 4);
          r.r_info = R_MIPS_REL32;
          tov_vma addend = 0;
          if (!mips_elf_create_dynamic_relocation(output, info, &r, nullptr, &tov_abs_section, 0,
                                                  &addend, got))
            return false;
          TOV_ASSERT(kModule, addend == 0);
        }
      }
    }
  }
  if (t->elf.dynamic_sections_created) {
    // DT_RELSZ counts the records written.
    tov_section *rel = mips_dynamic_reloc_section(t, false);
    tov_section *dyn = tov_linker_created_section_by_name(t->elf.dynamic_object, ".dynamic");
    if (dyn != nullptr && dyn->contents != nullptr) {
      for (uint64_t at = 0; at + 8 <= dyn->size; at += 8) {
        tov_elf_internal_dynamic e;
        tov_elf32_swap_dynamic_in(t->elf.dynamic_object, dyn->contents + at, &e);
        if (e.d_tag != TOV_DT_RELSZ) continue;
        e.d_val = rel != nullptr ? rel->reloc_count * 8 : 0;
        tov_elf32_swap_dynamic_out(t->elf.dynamic_object, &e, dyn->contents + at);
      }
    }
    if (rel != nullptr && rel->output_section != nullptr)
      if (tov_elf_section_data *osd = tov_elf_section_data_of(rel->output_section))
        osd->this_hdr.sh_size = rel->reloc_count * 8;
  }
  // The loader reads the dynamic relocations grouped by symbol.
  tov_section *rel = mips_dynamic_reloc_section(t, false);
  if (!t->vxworks_mode && rel != nullptr && rel->size > 16) mips_sort_dynamic_relocs(output, rel);

  // The PLT header, which calls the resolver for an entry's first call.
  tov_section *plt = t->dyn_plt;
  if (plt != nullptr && plt->size != 0 && plt->contents != nullptr && !t->vxworks_mode) {
    TOV_ASSERT(kModule, !info->shared);
    const bool compressed = compressed_plt_header(output, t);
    const mips_plt_header_form form = n32_output(output) ? MIPS_PLT_HEADER_N32
                                      : !compressed       ? MIPS_PLT_HEADER_O32
                                      : t->insn32         ? MIPS_PLT_HEADER_MICROMIPS_INSN32
                                                          : MIPS_PLT_HEADER_MICROMIPS;
    const order_writers wr = writers_of(output);
    uint8_t bytes[32];
    const uint32_t n =
        mips_plt_header_bytes(bytes, form, static_cast<uint32_t>(address_of(t->dyn_got_plt)),
                              static_cast<uint32_t>(address_of(plt)), wr.put16, wr.put32);
    if (n == 0) {
      _tov_error_handler("%B: .got.plt is out of reach of the microMIPS PLT header", output);
      tov_set_error(tov_error_bad_value);
      return false;
    }
    if (!tov_range_fits(0, n, plt->size)) {
      _tov_error_handler("%B: the PLT header does not fit .plt", output);
      tov_set_error(tov_error_bad_value);
      return false;
    }
    std::memcpy(plt->contents, bytes, n);
  }

  // Relocation has written every slot by now.  The GOT's bytes go to the
  // output here so that no link leaves them unwritten; a later write of the
  // dynamic object's sections by the ELF final link puts the same bytes.
  if (got != nullptr && got->size != 0 && got->contents != nullptr &&
      got->output_section != nullptr && !tov_is_abs_section(got->output_section) &&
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
