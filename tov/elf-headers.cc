// Output section headers: the file header, one ELF section header per
// library section of the output, the relocation headers that carry their
// relocations, the numbering of all headers with .shstrtab, .symtab,
// .symtab_shndx and .strtab after the sections, their sh_link / sh_info,
// and the contents of SHT_GROUP sections.
//
// The layout driver (tov/elf-layout.cc) runs these steps in order; the ELF
// final link uses the indices and the group contents.  Until numbering ends
// every sh_name holds the index the section-name table gave for the name;
// numbering turns it into the byte offset in the finished table.
#include <cstring>
#include <string>

#include "tov/arch.h"
#include "tov/elf-strtab.h"
#include "tov/elf-write.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section-attributes.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"

namespace {

constexpr const char kModule[] = "tov/elf";

bool starts_with(const char *s, const char *prefix) {
  return s != nullptr && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Such a section is treated specially in header building: sh_info carries its load address,
// sh_addr is its vma even when it is not allocated, and its type becomes SHT_NOTE.
bool is_memory_section(const tov_section *s) {
  return (s->flags & SEC_DEBUGGING) && starts_with(s->name, "__memory__");
}

// Allocated, but neither loaded, code, data nor with contents: every
// bss-like section (bss, persist, heap, stack).
bool is_bss_like(uint32_t flags) {
  return (flags & SEC_ALLOC) &&
         (flags & (SEC_LOAD | SEC_CODE | SEC_DATA | SEC_HAS_CONTENTS)) == 0;
}

// The processor bits that carry the section's attributes; persist only
// on a bss-like section and ramfunc only on an allocated one.
uint32_t attribute_flags(const tov_section *s) {
  uint32_t bits = tov_elf_section_flags_from_attributes(s);
  if (!is_bss_like(s->flags)) bits &= ~uint32_t{SHF_VEMO_PERSIST};
  if (!(s->flags & SEC_ALLOC)) bits &= ~uint32_t{SHF_VEMO_RAMFUNC};
  return bits;
}

// The ELF index of the output section of that name, or 0.
uint32_t index_by_name(tov *output, const char *name) {
  // The result is meaningful only after the numbering walk has passed that section, so the sh_link
  // and sh_info lookups happen in a later walk. The 0 for a missing section doubles as "no link"
  // in the header.
  tov_section *s = tov_section_by_name(output, name);
  if (s == nullptr) return 0;
  tov_elf_section_data *esd = tov_elf_section_data_of(s);
  return esd ? esd->this_idx : 0;
}

}  // namespace

// The data is created zeroed from the output's pool on first use, and later calls return the same
// block. A type or flag stored in this_hdr before header building is therefore still there when
// the header is built, and an untouched sh_type reads as SHT_NULL.
tov_elf_section_data *_tov_elf_output_section_data(tov *output, tov_section *section) {
  if (section->format_data == nullptr)
    section->format_data = tov_pool_zalloc(output, sizeof(tov_elf_section_data));
  return tov_elf_section_data_of(section);
}

uint32_t _tov_elf_default_section_type(uint32_t flags) {
  return is_bss_like(flags) ? SHT_NOBITS : SHT_PROGBITS;
}

// Writability follows from SEC_DATA on an allocated section or from being bss-like. An allocated
// section with contents but without SEC_DATA, such as code or constants, gets no SHF_WRITE.
bool _tov_elf_section_is_writable(const tov_section *s) {
  return ((s->flags & (SEC_ALLOC | SEC_DATA)) == (SEC_ALLOC | SEC_DATA)) ||
         is_bss_like(s->flags);
}

// ---------------------------------------------------------------------
// The file header.

bool _tov_elf_prepare_file_header(tov *output, tov_link_info *info) {
  tov_elf_obj_data *t = tov_elf_data(output);
  const tov_elf_backend *bed = _tov_elf_out_backend(output);
  const tov_elf_size_info *si = bed->size_info;
  // The name table has to exist before any header is built, because every header step adds its
  // section name to it.
  t->shstrtab = tov_elf_strtab_create();
  if (t->shstrtab == nullptr) return false;

  tov_elf_internal_header *h = &t->header;
  std::memset(h->e_ident, 0, sizeof h->e_ident);
  h->e_ident[0] = 0x7f;
  h->e_ident[1] = 'E';
  h->e_ident[2] = 'L';
  h->e_ident[3] = 'F';
  h->e_ident[EI_CLASS] = si->elfclass;
  h->e_ident[EI_DATA] =
      output->target->header_byte_order == TOV_ENDIAN_BIG ? ELFDATA2MSB : ELFDATA2LSB;
  h->e_ident[EI_VERSION] = si->ev_current;
  h->e_ident[EI_OSABI] = static_cast<uint8_t>(bed->os_abi);

  // The order matters: an output that is both dynamic and executable, as a position-independent
  // executable is, becomes ET_DYN.
  if (output->flags & TOV_DYNAMIC)
    h->e_type = ET_DYN;
  else if (output->flags & TOV_EXEC_P)
    h->e_type = ET_EXEC;
  else if (output->format == tov_format_core)
    h->e_type = ET_CORE;
  else
    h->e_type = ET_REL;
  h->e_machine = (output->arch_info == nullptr || output->arch_info->arch == tov_arch_unknown)
                     ? uint16_t{EM_NONE}
                     : static_cast<uint16_t>(bed->machine_code);
  h->e_version = si->ev_current;
  h->e_ehsize = si->sizeof_ehdr;
  h->e_phoff = 0;
  h->e_phentsize = 0;
  h->e_phnum = 0;
  h->e_entry = output->start_address;
  h->e_shentsize = si->sizeof_shdr;

  // These three headers belong to no library section, so the section walk would not name them.
  // .symtab_shndx gets its name during numbering, when it turns out to be needed.
  t->symtab_hdr.sh_name = tov_elf_strtab_add_string(t->shstrtab, ".symtab", false);
  t->strtab_hdr.sh_name = tov_elf_strtab_add_string(t->shstrtab, ".strtab", false);
  t->shstrtab_hdr.sh_name = tov_elf_strtab_add_string(t->shstrtab, ".shstrtab", false);
  if (t->symtab_hdr.sh_name == TOV_ELF_STRTAB_FAIL ||
      t->strtab_hdr.sh_name == TOV_ELF_STRTAB_FAIL ||
      t->shstrtab_hdr.sh_name == TOV_ELF_STRTAB_FAIL)
    return false;
  // The hook runs last and so sees, and may replace, every field set above.
  if (bed->finish_file_header) bed->finish_file_header(output, info);
  return true;
}

// ---------------------------------------------------------------------
// One section's header.

bool _tov_elf_init_reloc_header(tov *output, tov_elf_reloc_data *slot,
                                tov_section *section, bool use_rela) {
  const tov_elf_size_info *si = _tov_elf_out_backend(output)->size_info;
  tov_elf_obj_data *t = tov_elf_data(output);
  // A slot takes one header, so callers that may find one already there test hdr first.
  TOV_ASSERT(kModule, slot->hdr == nullptr);
  auto *h = static_cast<tov_elf_internal_section_header *>(
      tov_pool_zalloc(output, sizeof(tov_elf_internal_section_header)));
  if (h == nullptr) return false;
  slot->hdr = h;
  const char *prefix = use_rela ? ".rela" : ".rel";
  // Six bytes cover the longer prefix ".rela" and the NUL; with ".rel" one byte stays spare.
  size_t n = std::strlen(section->name) + 6;
  char *name = static_cast<char *>(tov_pool_alloc(output, n));
  if (name == nullptr) return false;
  std::strcpy(name, prefix);
  std::strcat(name, section->name);
  h->sh_name = tov_elf_strtab_add_string(t->shstrtab, name, false);
  if (h->sh_name == TOV_ELF_STRTAB_FAIL) return false;
  h->sh_type = use_rela ? SHT_RELA : SHT_REL;
  h->sh_entsize = use_rela ? si->sizeof_rela : si->sizeof_rel;
  h->sh_addralign = uint32_t{1} << si->log_file_align;
  return true;
}

// This is a callback for a walk over the sections and returns nothing, so an error is passed on in
// walk->failed. Once that is set, the remaining sections are left untouched and the caller has to
// test it after the walk.
void _tov_elf_build_section_header(tov *output, tov_section *s, void *data) {
  auto *walk = static_cast<tov_elf_header_walk *>(data);
  if (walk->failed) return;
  tov_elf_obj_data *t = tov_elf_data(output);
  const tov_elf_backend *bed = _tov_elf_out_backend(output);
  const tov_elf_size_info *si = bed->size_info;
  tov_elf_section_data *esd = _tov_elf_output_section_data(output, s);
  if (esd == nullptr) {
    walk->failed = true;
    return;
  }
  tov_elf_internal_section_header *h = &esd->this_hdr;

  h->sh_name = tov_elf_strtab_add_string(t->shstrtab, s->name, false);
  if (h->sh_name == TOV_ELF_STRTAB_FAIL) {
    walk->failed = true;
    return;
  }
  // An unallocated section has address 0 unless the user set its vma explicitly.
  if ((s->flags & SEC_ALLOC) || (s->state & SEC_STATE_USER_SET_VMA))
    h->sh_addr = s->vma;
  else
    h->sh_addr = 0;
  if (is_memory_section(s)) {
    h->sh_info = s->lma;
    h->sh_addr = s->vma;
  }
  h->sh_size = s->size;
  h->sh_offset = 0;
  h->sh_link = 0;
  // A power of 32 or more cannot be shifted into a 32-bit word and is stored as 0; power 4 gives
  // 16.
  h->sh_addralign = s->alignment_power < 32 ? uint32_t{1} << s->alignment_power : 0;
  h->section = s;
  h->contents = nullptr;

  uint32_t type = (s->flags & SEC_GROUP) ? SHT_GROUP : _tov_elf_default_section_type(s->flags);
  // A type set beforehand wins over the one derived from the flags. The exception is an allocated
  // SHT_NOBITS section whose flags now call for file contents: it must become SHT_PROGBITS, or
  // those contents would have no place in the file.
  if (h->sh_type == SHT_NULL) {
    h->sh_type = type;
  } else if (h->sh_type == SHT_NOBITS && type == SHT_PROGBITS && (s->flags & SEC_ALLOC)) {
    _tov_error_handler("warning: section `%A' type changed to PROGBITS", s);
    h->sh_type = SHT_PROGBITS;
  }

  switch (h->sh_type) {
    case SHT_HASH: h->sh_entsize = si->sizeof_hash_entry; break;
    case SHT_DYNSYM: h->sh_entsize = si->sizeof_sym; break;
    case SHT_DYNAMIC: h->sh_entsize = si->sizeof_dyn; break;
    case SHT_RELA: if (bed->may_use_rela) h->sh_entsize = si->sizeof_rela; break;
    case SHT_REL: if (bed->may_use_rel) h->sh_entsize = si->sizeof_rel; break;
    case SHT_GNU_versym: h->sh_entsize = 2; break;
    case SHT_GNU_verdef:
      h->sh_entsize = 0;
      // sh_info is the number of version definitions. A value already present is kept, and must
      // agree with the count in the file data unless that count is 0. The verneed case follows the
      // same rule.
      if (h->sh_info == 0)
        h->sh_info = t->cverdefs;
      else
        TOV_ASSERT(kModule, t->cverdefs == 0 || h->sh_info == t->cverdefs);
      break;
    case SHT_GNU_verneed:
      h->sh_entsize = 0;
      if (h->sh_info == 0)
        h->sh_info = t->cverrefs;
      else
        TOV_ASSERT(kModule, t->cverrefs == 0 || h->sh_info == t->cverrefs);
      break;
    case SHT_GROUP: h->sh_entsize = 4; break;
    // In 64-bit ELF this section mixes 8-byte bloom words with 4-byte words, so it has no single
    // entry size.
    case SHT_GNU_HASH: h->sh_entsize = si->arch_size == 64 ? 0 : 4; break;
    default: break;
  }

  // The flags are added with |=, so bits stored in the header earlier survive.
  if (s->flags & SEC_ALLOC) h->sh_flags |= SHF_ALLOC;
  if (_tov_elf_section_is_writable(s)) h->sh_flags |= SHF_WRITE;
  if (s->flags & SEC_CODE) h->sh_flags |= SHF_EXECINSTR;
  // Functions that run from RAM are code even if the section lacks SEC_CODE.
  if ((s->flags & SEC_ALLOC) && (vemo_attributes_from_flags(s) & VEMO_ATTR_RAMFUNC))
    h->sh_flags |= SHF_EXECINSTR;
  if (s->flags & SEC_MERGE) {
    h->sh_flags |= SHF_MERGE;
    // This replaces the entry size chosen by type above, since merging works in units of the
    // section's own entsize.
    h->sh_entsize = s->entsize;
    if (s->flags & SEC_STRINGS) h->sh_flags |= SHF_STRINGS;
  }
  // The flag marks members of a group, not the group section itself.
  if (!(s->flags & SEC_GROUP) && esd->group.name != nullptr) h->sh_flags |= SHF_GROUP;
  if (s->flags & SEC_THREAD_LOCAL) h->sh_flags |= SHF_TLS;
  if ((s->flags & SEC_EXCLUDE) && !(s->flags & SEC_GROUP)) h->sh_flags |= SHF_EXCLUDE;

  if (s->flags & SEC_RELOC) {
    // A link that keeps relocations may have both kinds for one section, so REL and RELA each get
    // a header if their count is non-zero and none exists yet. In the other case the section gets
    // a single header, whose kind SEC_STATE_USE_RELA selects.
    if (walk->info != nullptr && esd->rel.count + esd->rela.count > 0 &&
        (walk->info->relocatable || walk->info->emit_relocs)) {
      if ((esd->rel.count != 0 && esd->rel.hdr == nullptr &&
           !_tov_elf_init_reloc_header(output, &esd->rel, s, false)) ||
          (esd->rela.count != 0 && esd->rela.hdr == nullptr &&
           !_tov_elf_init_reloc_header(output, &esd->rela, s, true))) {
        walk->failed = true;
        return;
      }
    } else {
      bool rela = (s->state & SEC_STATE_USE_RELA) != 0;
      if (!_tov_elf_init_reloc_header(output, rela ? &esd->rela : &esd->rel, s, rela))
        walk->failed = true;
    }
  }

  // The type is saved because the back end hook and the memory-section rule may both change it. A
  // SHT_NOBITS section of non-zero size is put back to SHT_NOBITS at the end; for an empty one the
  // changed type stands.
  uint32_t remembered = h->sh_type;
  if (bed->set_section_header && !bed->set_section_header(output, h, s)) walk->failed = true;
  if (is_memory_section(s)) h->sh_type = SHT_NOTE;
  h->sh_flags |= attribute_flags(s);
  if (remembered == SHT_NOBITS && s->size != 0) h->sh_type = SHT_NOBITS;
}

// ---------------------------------------------------------------------
// Numbering.

bool _tov_elf_assign_section_numbers(tov *output, tov_link_info *info) {
  tov_elf_obj_data *t = tov_elf_data(output);
  tov_elf_strtab *names = t->shstrtab;
  // References are counted afresh so that they reflect the headers met during numbering. A
  // linker-created group unlinked below takes none for its name.
  tov_elf_strtab_forget_references(names);

  // Index 0 is reserved for the null header.
  uint32_t next = 1;
  // Group sections are numbered first because ELF wants a group's header ahead of its members'
  // headers. In a final link this step is skipped and the next walk passes over them too, so they
  // receive no number here.
  if (info == nullptr || info->relocatable) {
    for (tov_section *s = output->sections, *following; s != nullptr; s = following) {
      following = s->next;
      tov_elf_section_data *esd = tov_elf_section_data_of(s);
      if (esd->this_hdr.sh_type != SHT_GROUP) continue;
      if (s->flags & SEC_LINKER_CREATED) {
        // Unlink it from the section list.
        if (s->prev) s->prev->next = s->next; else output->sections = s->next;
        if (s->next) s->next->prev = s->prev; else output->section_last = s->prev;
        output->section_count--;
      } else {
        esd->this_idx = next++;
      }
    }
  }
  for (tov_section *s = output->sections; s != nullptr; s = s->next) {
    tov_elf_section_data *esd = tov_elf_section_data_of(s);
    // Relocation headers come directly after their section. With one group, a .text with RELA
    // relocations and a .data, the numbers are 1 for the group, 2 for .text, 3 for .rela.text and
    // 4 for .data.
    if (esd->this_hdr.sh_type != SHT_GROUP) esd->this_idx = next++;
    tov_elf_strtab_take_reference(names, esd->this_hdr.sh_name);
    esd->rel.output_index = 0;
    esd->rela.output_index = 0;
    if (esd->rel.hdr) {
      esd->rel.output_index = next++;
      tov_elf_strtab_take_reference(names, esd->rel.hdr->sh_name);
    }
    if (esd->rela.hdr) {
      esd->rela.output_index = next++;
      tov_elf_strtab_take_reference(names, esd->rela.hdr->sh_name);
    }
  }

  t->shstrtab_section = next++;
  tov_elf_strtab_take_reference(names, t->shstrtab_hdr.sh_name);
  t->header.e_shstrndx = t->shstrtab_section;

  bool relocatable = (output->flags & TOV_HAS_RELOC) &&
                     !(output->flags & (TOV_EXEC_P | TOV_DYNAMIC));
  // Without a link, a relocatable file gets a symbol table even when it has no symbols, since its
  // relocation and group headers must link to one.
  bool with_symtab = output->symbol_count > 0 || (info == nullptr && relocatable);
  t->symtab_section = t->symtab_shndx_section = t->strtab_section = 0;
  if (with_symtab) {
    t->symtab_section = next++;
    tov_elf_strtab_take_reference(names, t->symtab_hdr.sh_name);
    // Section indices from 0xff00 up are reserved in a symbol's 16-bit field, so a large file
    // needs the extended index table. At next = 0xfeff that table takes 0xfeff, .strtab takes
    // 0xff00 and count becomes 0xff01, so the test count > 0xff00 further down holds whenever the
    // table was numbered.
    if (next > 0xfefe) {
      t->symtab_shndx_section = next++;
      t->symtab_shndx_hdr.sh_name =
          tov_elf_strtab_add_string(names, ".symtab_shndx", false);
      if (t->symtab_shndx_hdr.sh_name == TOV_ELF_STRTAB_FAIL) return false;
    }
    t->strtab_section = next++;
    tov_elf_strtab_take_reference(names, t->strtab_hdr.sh_name);
  }

  uint32_t count = next;
  if (count > 0xfffffeff) {
    _tov_error_handler("%B: too many sections: %u", output, count);
    return false;
  }
  // Offsets can be fixed only now that the last name, possibly .symtab_shndx, has been added. The
  // size of .shstrtab is known from here on.
  tov_elf_strtab_assign_offsets(names);
  t->shstrtab_hdr.sh_size = _tov_elf_strtab_byte_size(names);
  t->section_count = count;
  t->header.e_shnum = count;

  // The array maps an ELF index to its header. It starts zeroed so that the last loop can
  // recognise slots nobody filled.
  auto **array = static_cast<tov_elf_internal_section_header **>(
      tov_pool_zalloc_array(output, count, sizeof(tov_elf_internal_section_header *)));
  if (array == nullptr) return false;
  auto *null_header = static_cast<tov_elf_internal_section_header *>(
      tov_pool_zalloc(output, sizeof(tov_elf_internal_section_header)));
  if (null_header == nullptr) {
    tov_pool_release_to(output, array);
    return false;
  }
  array[0] = null_header;
  t->sections = array;

  array[t->shstrtab_section] = &t->shstrtab_hdr;
  if (with_symtab) {
    array[t->symtab_section] = &t->symtab_hdr;
    if (count > 0xff00 && t->symtab_shndx_section != 0) {
      array[t->symtab_shndx_section] = &t->symtab_shndx_hdr;
      t->symtab_shndx_hdr.sh_link = t->symtab_section;
    }
    array[t->strtab_section] = &t->strtab_hdr;
    t->symtab_hdr.sh_link = t->strtab_section;
  }

  // A second walk is needed because sh_link and sh_info may refer to sections that come later in
  // the list, so every number must be assigned first.
  for (tov_section *s = output->sections; s != nullptr; s = s->next) {
    tov_elf_section_data *esd = tov_elf_section_data_of(s);
    // A group section left without a number has index 0 and must not replace the null header in
    // slot 0.
    if (esd->this_idx != 0) array[esd->this_idx] = &esd->this_hdr;
    for (tov_elf_reloc_data *r : {&esd->rel, &esd->rela}) {
      if (r->hdr == nullptr) continue;
      array[r->output_index] = r->hdr;
      // sh_link names the symbol table the relocations use, 0 if there is none, and sh_info the
      // section they apply to.
      r->hdr->sh_link = t->symtab_section;
      r->hdr->sh_info = esd->this_idx;
    }

    tov_elf_internal_section_header *h = &esd->this_hdr;
    if (h->sh_flags & SHF_LINK_ORDER) {
      tov_section *to = esd->linked_to;
      // A missing target does not stop the output: the back end may report it, and sh_link keeps
      // its value.
      if (to == nullptr) {
        const tov_elf_backend *bed = _tov_elf_out_backend(output);
        if (bed->link_order_error_report)
          bed->link_order_error_report("%B: warning: sh_link not set for section `%A'",
                                       output, s);
      } else if (info == nullptr && to->output_section == nullptr) {
        _tov_error_handler("%B: sh_link of section `%A' points to removed section `%A' of `%B'",
                           output, s, to, to->owner);
        tov_set_error(tov_error_bad_value);
        // In a link, a discarded section is recognised by its absolute output section. Merged and
        // symbols-only sections are exempt from this test.
        return false;
      } else if (info != nullptr && tov_is_abs_section(to->output_section) &&
                 tov_section_content_kind(to) != sec_kind_merge &&
                 tov_section_content_kind(to) != sec_kind_just_syms) {
        // The kept copy of a discarded section comes with the ELF link.
        _tov_error_handler("%B: sh_link of section `%A' points to discarded section `%A' of `%B'",
                           output, s, to, to->owner);
        tov_set_error(tov_error_bad_value);
        return false;
      } else {
        TOV_ASSERT(kModule, to->output_section != nullptr);
        // If the assertion fails and execution goes on, the target itself stands in for its output
        // section.
        tov_section *out = to->output_section ? to->output_section : to;
        tov_elf_section_data *oesd = tov_elf_section_data_of(out);
        h->sh_link = oesd ? oesd->this_idx : 0;
      }
    }

    switch (h->sh_type) {
      case SHT_REL:
      case SHT_RELA: {
        // These are library sections that themselves hold relocations, as dynamic ones do, so
        // their symbols come from .dynsym. The name after the prefix gives the target: ".rela.plt"
        // leads to ".plt". For ".rela.dyn" a section ".dyn" is looked up, and if there is none
        // sh_info keeps its value.
        h->sh_link = index_by_name(output, ".dynsym");
        const char *target = s->name + (h->sh_type == SHT_REL ? 4 : 5);
        if (std::strlen(s->name) >= (h->sh_type == SHT_REL ? 4u : 5u)) {
          uint32_t i = index_by_name(output, target);
          if (i != 0) h->sh_info = i;
        }
        break;
      }
      case SHT_STRTAB: {
        size_t n = std::strlen(s->name);
        // ".stabstr" itself is the usual one (nothing between the two).
        if (starts_with(s->name, ".stab") && n >= 8 && std::strcmp(s->name + n - 3, "str") == 0) {
          // Cutting "str" off gives the table that uses these strings: ".stabstr" belongs to
          // ".stab". The link is stored in that other section's header, not in h. Its entry size,
          // if still 0, becomes 32 / 4 + 4 = 12 bytes, the size of a stab with a 32-bit value.
          std::string base(s->name, n - 3);
          tov_section *stab = tov_section_by_name(output, base.c_str());
          if (stab != nullptr && tov_elf_section_data_of(stab) != nullptr) {
            tov_elf_internal_section_header *sh = &tov_elf_section_data_of(stab)->this_hdr;
            sh->sh_link = esd->this_idx;
            if (sh->sh_entsize == 0) sh->sh_entsize = 32 / 4 + 4;
          }
        }
        break;
      }
      case SHT_DYNAMIC:
      case SHT_DYNSYM:
      case SHT_GNU_verneed:
      case SHT_GNU_verdef:
        h->sh_link = index_by_name(output, ".dynstr");
        break;
      case SHT_GNU_LIBLIST:
        // An allocated library list uses the dynamic string table, while an unallocated one has
        // its own.
        h->sh_link = index_by_name(output, (h->sh_flags & SHF_ALLOC) ? ".dynstr" : ".gnu.libstr");
        break;
      case SHT_HASH:
      case SHT_GNU_HASH:
      case SHT_GNU_versym:
        h->sh_link = index_by_name(output, ".dynsym");
        break;
      case SHT_GROUP:
        // The other half of a group header, the signature symbol in sh_info, is filled in by
        // tov_elf_set_group_contents.
        h->sh_link = t->symtab_section;
        break;
      default:
        break;
    }
  }

  // After this loop sh_name is a byte offset and no longer a table index, so numbering cannot be
  // run again over the same headers. Unfilled slots share the null header, whose name is left
  // alone.
  for (uint32_t i = 1; i < count; ++i) {
    if (array[i] == nullptr)
      array[i] = null_header;
    else
      array[i]->sh_name = tov_elf_strtab_final_offset(names, array[i]->sh_name);
  }
  return true;
}

// ---------------------------------------------------------------------
// Group contents.

void tov_elf_set_group_contents(tov *output, tov_section *s, void *data) {
  // Like header building, this is a walk callback with a sticky failure flag. It needs finished
  // section numbers, because the words it writes are the members' indices.
  bool *failed = static_cast<bool *>(data);
  if (*failed || !(s->flags & SEC_GROUP) || (s->flags & SEC_LINKER_CREATED)) return;
  tov_elf_section_data *esd = tov_elf_section_data_of(s);
  tov_elf_obj_data *t = tov_elf_data(output);
  tov_elf_internal_section_header *h = &esd->this_hdr;

  if (h->sh_info == 0) {
    // The signature's symbol index is read from the symbol's user_data, which holds a number in a
    // pointer field, so symbols must have been numbered before. If that gives 0, the section
    // symbol of the group itself serves as the signature.
    tov_symbol *sig = esd->group.id ? &esd->group.id->symbol : nullptr;
    uintptr_t index = sig ? reinterpret_cast<uintptr_t>(sig->user_data) : 0;
    if (index == 0) {
      TOV_ASSERT(kModule, t->section_syms != nullptr);
      if (t->section_syms != nullptr && esd->this_idx < t->num_section_syms &&
          t->section_syms[esd->this_idx] != nullptr)
        index = reinterpret_cast<uintptr_t>(t->section_syms[esd->this_idx]->user_data);
    }
    h->sh_info = static_cast<uint32_t>(index);
  }
  // (sh_info 0xfffffffe, a global signature, is resolved by the ELF link.)

  bool gas = true;
  // Contents that already exist mean that the member list names the output sections directly.
  // Otherwise the list names input sections, and each has to be mapped through output_section.
  if (s->contents == nullptr) {
    gas = false;
    s->contents = static_cast<uint8_t *>(tov_pool_alloc(output, s->size ? s->size : 1));
    if (s->contents == nullptr) {
      *failed = true;
      return;
    }
  }
  h->contents = s->contents;

  // Words are filled from the end; exactly the flag word must remain.
  uint32_t words = s->size / 4;
  // For a size of 12 there are three words: the first listed member goes to word 2, the second to
  // word 1, and slot ends at 1, leaving word 0 for the flags. Members therefore appear in reverse
  // list order.
  uint32_t slot = words;
  tov_section *first = esd->next_in_group;
  tov_section *m = first;
  while (m != nullptr) {
    tov_section *member = gas ? m : m->output_section;
    // Members without a real output section are left out, so the group's size must already have
    // been reduced for them; otherwise slot does not end at 1 and the check after the loop aborts.
    if (member != nullptr && !tov_is_abs_section(member)) {
      // A further member here would overwrite the flag word.
      if (slot <= 1) TOV_ABORT(kModule, "tov_elf_set_group_contents");
      tov_elf_section_data *md = tov_elf_section_data_of(member);
      output->target->write_header32(md ? md->this_idx : 0, s->contents + 4 * --slot);
    }
    tov_elf_section_data *mdata = tov_elf_section_data_of(m);
    // The member list is normally a ring, so the walk ends on returning to the first member; a
    // null link ends it too.
    m = mdata ? mdata->next_in_group : nullptr;
    if (m == first) break;
  }
  if (slot != 1) TOV_ABORT(kModule, "tov_elf_set_group_contents");
  output->target->write_header32((s->flags & SEC_LINK_ONCE) ? uint32_t{GRP_COMDAT} : 0u, s->contents);
}

// ---------------------------------------------------------------------
// ELF index of a section.

uint32_t _tov_elf_index_of_section(tov *file, tov_section *s) {
  // A section with a number of its own is answered at once. The absolute, common and undefined
  // sections have reserved indices instead, and whatever else arrives here without a number starts
  // as SHN_BAD.
  tov_elf_section_data *esd = tov_elf_section_data_of(s);
  if (esd != nullptr && !tov_is_abs_section(s) && !tov_is_und_section(s) &&
      !tov_is_com_section(s) && !tov_is_ind_section(s) && esd->this_idx != 0)
    return esd->this_idx;
  uint32_t index;
  if (tov_is_abs_section(s))
    index = SHN_ABS;
  else if (tov_is_com_section(s))
    index = SHN_COMMON;
  else if (tov_is_und_section(s))
    index = SHN_UNDEF;
  else
    index = SHN_BAD;
  const tov_elf_backend *bed = _tov_elf_out_backend(file);
  if (bed->section_index_hook) {
    // The hook works on a copy, so if it declines, anything it wrote is dropped. It is asked about
    // the reserved cases too and can replace SHN_ABS or SHN_COMMON with an index of its own.
    uint32_t hooked = index;
    if (bed->section_index_hook(file, s, &hooked)) return hooked;
  }
  if (index == SHN_BAD) tov_set_error(tov_error_nonrepresentable_section);
  return index;
}

// This serves callers that expect one kind of relocation per section: a REL header excludes a RELA
// one. The result is null when the section has neither.
tov_elf_internal_section_header *_tov_elf_section_reloc_header(tov_section *s) {
  tov_elf_section_data *esd = tov_elf_section_data_of(s);
  if (esd->rel.hdr != nullptr) {
    TOV_ASSERT(kModule, esd->rela.hdr == nullptr);
    return esd->rel.hdr;
  }
  return esd->rela.hdr;
}
