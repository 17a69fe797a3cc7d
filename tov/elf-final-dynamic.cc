// The dynamic half of the ELF final link (tov/elf-final.cc calls it): the
// section symbols at the head of .dynsym, the sort of the combined dynamic
// relocations (relative ones first, then grouped by symbol with PLT and
// copy relocations last in each group), the rewrite of the .dynamic
// entries whose values are known only once the output is laid out, and
// the DT_TEXTREL report.
//
// A shared output's .dynamic after the rewrite, as llvm-readelf shows it:
//   0x00000004 (HASH)                       0x1b4
//   0x00000005 (STRTAB)                     0x2a4
//   0x00000006 (SYMTAB)                     0x1e4
//   0x00000011 (REL)                        0x2e0
//   0x00000012 (RELSZ)                      16 (bytes)
//   0x6ffffffa (RELCOUNT)                   1
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tov/elf-final.h"
#include "tov/elf-write.h"
#include "tov/libtov.h"
#include "tov/section.h"
#include "tov/version-tree.h"

namespace {

// Edits the dynamic sections in memory, so the driver runs this code before it writes the dynamic
// object's contents to the file. The section symbols go into .dynsym first. Later the sort returns
// how many relative relocations lead the table and which output section it chose, and the driver
// passes both on to the .dynamic rewrite, which turns them into a count entry. The rewrite reads
// final addresses and sizes from the output's sections and headers, so it needs a finished layout.
// The sort reports no failure of its own: it returns 0 and the link goes on.
constexpr const char kModule[] = "tov/elflink";

// The symbol half of r_info (address size 32).
constexpr uint32_t kSymbolMask = ~uint32_t{0xff};

// The classes the backend's `reloc_class` hook answers.
enum : int { kClassNormal = 0, kClassRelative = 1, kClassPlt = 2, kClassCopy = 3 };

// One external dynamic relocation while the sort runs.
struct dynrel_entry {
  uint32_t key;  // the symbol, later the offset of its first relocation
  // The backend's answer is kept here when the entry is read, so neither comparison has to call
  // the hook.
  int reloc_class;
  tov_elf_internal_reloc rel;
};

// ELF's st_shndx has 16 bits and reserves the values from 0xff00 up, so a section index in that
// range cannot stand in a plain symbol record.
bool index_fits_dynsym(tov *output, uint32_t shndx) {
  if (shndx >= 0xff00 && shndx <= SHN_BAD) return _tov_elf_report_too_many_sections(output);
  return true;
}

// Order of the first sort. It makes two things contiguous: the relative relocations, so that they
// can be counted as a prefix, and the relocations of one symbol, so that each run can be given a
// common key.
bool first_order(const dynrel_entry &a, const dynrel_entry &b) {
  const bool ra = a.reloc_class == kClassRelative;
  const bool rb = b.reloc_class == kClassRelative;
  if (ra != rb) return ra;
  if ((a.rel.r_info & kSymbolMask) != (b.rel.r_info & kSymbolMask))
    return (a.rel.r_info & kSymbolMask) < (b.rel.r_info & kSymbolMask);
  return a.rel.r_offset < b.rel.r_offset;
}

// Copy relocations after PLT relocations after all others.
int class_rank(int reloc_class) {
  // Any class other than copy and PLT ranks 0, including values the enum does not list.
  if (reloc_class == kClassCopy) return 2;
  if (reloc_class == kClassPlt) return 1;
  return 0;
}

// Order of the second sort. The key is now the offset of a symbol's first relocation, so groups
// follow addresses, not symbol numbers. If symbol 3 starts at 0x3000 and symbol 7 at 0x2000, the
// first sort puts symbol 3 ahead and this one puts symbol 7 ahead.
bool second_order(const dynrel_entry &a, const dynrel_entry &b) {
  if (a.key != b.key) return a.key < b.key;
  if (class_rank(a.reloc_class) != class_rank(b.reloc_class))
    return class_rank(a.reloc_class) < class_rank(b.reloc_class);
  return a.rel.r_offset < b.rel.r_offset;
}

// The value none stands both for nothing to sort and for a failed choice; the sort treats them
// alike and returns 0 with no chosen section.
enum class reloc_kind { none, rel, rela };

// Which of ".rela.dyn" and ".rel.dyn" holds the dynamic relocations.
// Fails (kind none, message printed) when their input sections disagree.
reloc_kind choose_dynamic_reloc_kind(tov *output, const tov_elf_size_info *si,
                                     tov_section *rela_dyn, tov_section *rel_dyn) {
  // An empty section counts as absent, so a leftover empty .rel.dyn does not compete with a filled
  // .rela.dyn.
  const bool have_rela = rela_dyn != nullptr && rela_dyn->size != 0;
  const bool have_rel = rel_dyn != nullptr && rel_dyn->size != 0;
  if (!have_rela && !have_rel) return reloc_kind::none;
  if (have_rela != have_rel) return have_rela ? reloc_kind::rela : reloc_kind::rel;
  // With both sections filled, the names no longer decide and the input sizes do. With the ELF32
  // entry sizes of 8 and 12 bytes, 16 means rel, 36 means rela, 24 fits both and says nothing, and
  // 20 fits neither and is an error.
  reloc_kind kind = reloc_kind::none;
  for (tov_section *o : {rela_dyn, rel_dyn}) {
    for (tov_link_order *p = o->first_link_order; p != nullptr; p = p->next) {
      if (p->kind != tov_indirect_link_order) continue;
      const tov_size_type size = p->u.indirect.section->size;
      const bool by_rela = size % si->sizeof_rela == 0;
      const bool by_rel = size % si->sizeof_rel == 0;
      if (by_rela && by_rel) continue;
      if (!by_rela && !by_rel) {
        _tov_error_handler("%B: Unable to sort relocs - they are of an unknown size", output);
        tov_set_error(tov_error_invalid_operation);
        return reloc_kind::none;
      }
      reloc_kind here = by_rela ? reloc_kind::rela : reloc_kind::rel;
      if (kind == reloc_kind::none) {
        kind = here;
      } else if (kind != here) {
        _tov_error_handler("%B: Unable to sort relocs - they are in more than one size", output);
        tov_set_error(tov_error_invalid_operation);
        return reloc_kind::none;
      }
    }
  }
  // When every input size fits both formats there is no evidence either way, and rela is taken.
  return kind == reloc_kind::none ? reloc_kind::rela : kind;
}

// The output section `name` for a .dynamic entry, or null after
// "%B: could not find output section %s".
tov_section *dynamic_entry_section(tov *output, const char *name) {
  tov_section *s = tov_section_by_name(output, name);
  if (s == nullptr) _tov_error_handler("%B: could not find output section %s", output, name);
  return s;
}

}  // namespace

// Each symbol goes to the slot named by the section's dynindx, which was assigned earlier, and not
// to the next free one. The contents must therefore already be allocated at their full size.
bool _tov_elf_output_section_dynsyms(tov_elf_final_link_info *f) {
  tov *output = f->output;
  tov_link_info *info = f->link_info;
  tov_elf_link_hash_table *table = tov_elf_hash_table_of(info);
  tov_section *dynsym = f->dynsym_section;
  if (table == nullptr || !table->dynamic_sections_created || dynsym == nullptr ||
      dynsym->output_section == nullptr || tov_is_abs_section(dynsym->output_section))
    return true;
  const tov_elf_size_info *si = _tov_elf_out_backend(output)->size_info;
  uint32_t last_local = 0;
  if (info->shared || table->relocatable_executable) {
    for (tov_section *s = output->sections; s != nullptr; s = s->next) {
      tov_elf_section_data *esd = tov_elf_section_data_of(s);
      // Slot 0 of a symbol table is the null symbol, so an index of 0 marks a section without a
      // dynamic symbol.
      if (esd == nullptr || esd->dynindx == 0) continue;
      uint32_t shndx = esd->this_idx;
      TOV_ASSERT(kModule, shndx > 0);
      if (!index_fits_dynsym(output, shndx)) return false;
      // The product is formed in 64 bits so that a large index cannot wrap and pass the bound
      // below. With 16-byte symbols, index 3 starts at 48 and needs a table of at least 64 bytes.
      const uint64_t at = uint64_t{esd->dynindx} * si->sizeof_sym;
      // The sizing numbered this section: a slot past the table means the
      // numbering and the table disagree.
      if (dynsym->contents == nullptr || at + si->sizeof_sym > dynsym->size) {
        _tov_error_handler("%B: section `%A' has dynamic index %d past .dynsym", output, s,
                           static_cast<int>(esd->dynindx));
        tov_set_error(tov_error_bad_value);
        return false;
      }
      tov_elf_internal_symbol sym{};
      sym.st_info = elf_st_info(STB_LOCAL, STT_SECTION);
      sym.st_shndx = shndx;
      sym.st_value = s->vma;
      si->swap_symbol_out(output, &sym, dynsym->contents + at, nullptr);
      // The walk follows section order, which need not be index order, hence a maximum and not the
      // last value seen.
      last_local = std::max(last_local, esd->dynindx);
    }
  }
  // The table's local dynamic list stays empty in this system: no
  // operation adds to it.
  tov_elf_section_data *osd = tov_elf_section_data_of(dynsym->output_section);
  // ELF defines sh_info of a symbol table as one more than the index of its last local symbol. If
  // the highest section symbol is 3 this gives 4; without section symbols it gives 1, for the null
  // symbol alone.
  if (osd != nullptr) osd->this_hdr.sh_info = last_local + 1;
  return true;
}

// All input slices are read into one array indexed by output position, sorted there, and written
// back to the same slices, so a relocation may end up in another input section than it came from.
// The result is the length of the relative prefix. It can be 0 while `chosen` is set, when a later
// check gives up.
uint32_t _tov_elf_sort_dynamic_relocs(tov *output, tov_link_info *info, tov_section **chosen) {
  *chosen = nullptr;
  const tov_elf_backend *bed = _tov_elf_out_backend(output);
  const tov_elf_size_info *si = bed->size_info;
  tov_section *rela_dyn = tov_section_by_name(output, ".rela.dyn");
  tov_section *rel_dyn = tov_section_by_name(output, ".rel.dyn");
  const reloc_kind kind = choose_dynamic_reloc_kind(output, si, rela_dyn, rel_dyn);
  if (kind == reloc_kind::none) return 0;
  tov_section *o = kind == reloc_kind::rela ? rela_dyn : rel_dyn;
  const uint32_t entry_size = kind == reloc_kind::rela ? si->sizeof_rela : si->sizeof_rel;
  *chosen = o;

  uint64_t total = 0;
  for (tov_link_order *p = o->first_link_order; p != nullptr; p = p->next)
    if (p->kind == tov_indirect_link_order) total += p->u.indirect.section->size;
  // The inputs must cover the output section exactly. With padding or a link order of another
  // kind, some array slots would have no contents behind them, so the table stays unsorted.
  if (total != o->size || o->size / entry_size == 0) return 0;
  const uint64_t count = o->size / entry_size;

  auto *entries = static_cast<dynrel_entry *>(tov_heap_zalloc_array(count, sizeof(dynrel_entry)));
  if (entries == nullptr) {
    info->callbacks->warning(info, "Not enough memory to sort relocations", nullptr, output,
                             nullptr, 0);
    return 0;
  }
  // Frees the array on every return from here on.
  struct release {
    dynrel_entry *p;
    ~release() { std::free(p); }
  } owner{entries};
  auto swap_in = kind == reloc_kind::rela ? si->swap_reloca_in : si->swap_reloc_in;
  auto swap_out = kind == reloc_kind::rela ? si->swap_reloca_out : si->swap_reloc_out;
  for (tov_link_order *p = o->first_link_order; p != nullptr; p = p->next) {
    if (p->kind != tov_indirect_link_order) continue;
    tov_section *s = p->u.indirect.section;
    if (s->size == 0) continue;
    // Every check that can give up is in this reading loop, before anything is written back, so an
    // early return leaves all contents as they were.
    if (s->contents == nullptr) return 0;
    const uint64_t first = s->output_offset / entry_size;
    const uint64_t n = s->size / entry_size;
    // The sizes add up to the output section, so every slice lies in it
    // unless two input sections overlap; such a layout is left unsorted.
    if (s->output_offset % entry_size != 0 || first + n > count) return 0;
    for (uint64_t i = 0; i < n; ++i) {
      dynrel_entry &e = entries[first + i];
      swap_in(output, s->contents + i * entry_size, &e.rel);
      // Without the hook every relocation is normal, the relative prefix is empty and no count
      // entry results.
      e.reloc_class = bed->reloc_class != nullptr ? bed->reloc_class(&e.rel) : 0;
      e.key = e.rel.r_info & kSymbolMask;
    }
  }

  std::stable_sort(entries, entries + count, first_order);
  uint32_t relative = 0;
  while (relative < count && entries[relative].reloc_class == kClassRelative)
    ++relative;
  // Each run of one symbol is keyed by the offset of its first relocation.
  for (uint64_t i = relative; i < count; ++i) {
    // Runs are recognised by r_info and not by the key, because the previous entry's key has
    // already been replaced by an offset. Entries of one symbol at 0x2000 and 0x2010 both get the
    // key 0x2000.
    if (i > relative && (entries[i].rel.r_info & kSymbolMask) ==
                            (entries[i - 1].rel.r_info & kSymbolMask))
      entries[i].key = entries[i - 1].key;
    else
      entries[i].key = entries[i].rel.r_offset;
  }
  // The sort starts behind the relative prefix, whose length has been counted and must stay true.
  std::stable_sort(entries + relative, entries + count, second_order);

  for (tov_link_order *p = o->first_link_order; p != nullptr; p = p->next) {
    if (p->kind != tov_indirect_link_order) continue;
    tov_section *s = p->u.indirect.section;
    const uint64_t first = s->output_offset / entry_size;
    const uint64_t n = s->size / entry_size;
    for (uint64_t i = 0; i < n; ++i)
      swap_out(output, &entries[first + i].rel, s->contents + i * entry_size);
  }
  return relative;
}

// Rewrites the entries in place and never adds one, so the count entry needs a spare null entry.
// It fails when a section that an entry names is missing or its output section is a note.
bool _tov_elf_finish_dynamic_entries(tov *output, tov_link_info *info, uint32_t relative_count,
                                     tov_section *chosen) {
  tov_elf_link_hash_table *table = tov_elf_hash_table_of(info);
  tov *dynobj = table->dynamic_object;
  tov_section *dyn = tov_linker_created_section_by_name(dynobj, ".dynamic");
  TOV_ASSERT(kModule, dyn != nullptr);
  // Without .dynamic there is nothing to rewrite.
  if (dyn == nullptr || dyn->contents == nullptr) return true;
  const tov_elf_size_info *si = _tov_elf_out_backend(output)->size_info;
  const uint32_t dyn_size = si->sizeof_dyn;
  tov_elf_obj_data *t = tov_elf_data(output);

  for (uint64_t at = 0; at + dyn_size <= dyn->size; at += dyn_size) {
    uint8_t *p = dyn->contents + at;
    tov_elf_internal_dynamic d;
    si->swap_dyn_in(dynobj, p, &d);
    const char *name = nullptr;
    bool size_tag = false;
    // Inside this switch `continue` leaves the entry's bytes untouched, while `break` goes on to
    // the common code that writes it back.
    switch (d.d_tag) {
      case TOV_DT_NULL: {
        // The final entry has to stay null because it ends the table. With 8-byte entries and a
        // size of 80, the null at 72 is last (88 > 80), while the one at 64 may be used (80 is not
        // above 80).
        const bool last = at + 2 * uint64_t{dyn_size} > dyn->size;
        if (relative_count == 0 || last || chosen == nullptr) continue;
        tov_elf_section_data *csd = tov_elf_section_data_of(chosen);
        uint32_t type = csd != nullptr ? csd->this_hdr.sh_type : 0;
        if (type == SHT_REL)
          d.d_tag = TOV_DT_RELCOUNT;
        else if (type == SHT_RELA)
          d.d_tag = TOV_DT_RELACOUNT;
        else
          continue;
        d.d_val = relative_count;
        // Clearing the count makes this happen once; later null entries stay null.
        relative_count = 0;
        break;
      }
      case TOV_DT_INIT:
      case TOV_DT_FINI: {
        const char *fn = d.d_tag == TOV_DT_INIT ? info->init_function : info->fini_function;
        if (fn == nullptr) continue;
        tov_link_hash_entry *h = tov_link_hash_lookup(info->hash, fn, false, false, true);
        // If the function is not defined in the link, the entry keeps the value it already has.
        if (h == nullptr ||
            (h->type != tov_link_hash_defined && h->type != tov_link_hash_defweak))
          continue;
        tov_section *s = h->def_section;
        // The address is built from three parts: a value of 0x10 in a section at offset 0x40 of an
        // output section at 0x1000 gives 0x1050. A symbol whose section has no output section
        // gives 0.
        d.d_val = h->def_value;
        if (s != nullptr && s->output_section != nullptr)
          d.d_val += s->output_section->vma + s->output_offset;
        else
          d.d_val = 0;
        break;
      }
      case TOV_DT_PREINIT_ARRAYSZ: name = ".preinit_array"; size_tag = true; break;
      case TOV_DT_INIT_ARRAYSZ: name = ".init_array"; size_tag = true; break;
      case TOV_DT_FINI_ARRAYSZ: name = ".fini_array"; size_tag = true; break;
      case TOV_DT_PREINIT_ARRAY: name = ".preinit_array"; break;
      case TOV_DT_INIT_ARRAY: name = ".init_array"; break;
      case TOV_DT_FINI_ARRAY: name = ".fini_array"; break;
      case TOV_DT_HASH: name = ".hash"; break;
      case TOV_DT_GNU_HASH: name = ".gnu.hash"; break;
      case TOV_DT_STRTAB: name = ".dynstr"; break;
      case TOV_DT_SYMTAB: name = ".dynsym"; break;
      case TOV_DT_VERDEF: name = ".gnu.version_d"; break;
      case TOV_DT_VERNEED: name = ".gnu.version_r"; break;
      case TOV_DT_VERSYM: name = ".gnu.version"; break;
      case TOV_DT_REL:
      case TOV_DT_RELSZ:
      case TOV_DT_RELA:
      case TOV_DT_RELASZ: {
        const bool is_size = d.d_tag == TOV_DT_RELSZ || d.d_tag == TOV_DT_RELASZ;
        const uint32_t type = (d.d_tag == TOV_DT_REL || d.d_tag == TOV_DT_RELSZ) ? SHT_REL
                                                                                  : SHT_RELA;
        d.d_val = 0;
        // The values come from the section headers, not from one section's name, so several loaded
        // tables of one type count together. Tables of 0x10 bytes at 0x2e0 and 0x18 bytes at 0x2f0
        // give the address 0x2e0 and the size 0x28. The SHF_ALLOC test leaves out tables that are
        // not loaded, and index 0 is the null header.
        for (uint32_t i = 1; i < t->section_count; ++i) {
          const tov_elf_internal_section_header *hdr = t->sections[i];
          if (hdr == nullptr) continue;
          if (hdr->sh_type != type || !(hdr->sh_flags & SHF_ALLOC)) continue;
          if (is_size)
            d.d_val += hdr->sh_size;
          else if (d.d_val == 0 || hdr->sh_addr < d.d_val)
            d.d_val = hdr->sh_addr;
        }
        break;
      }
      default:
        continue;
    }
    if (name != nullptr) {
      tov_section *o = dynamic_entry_section(output, name);
      if (o == nullptr) return false;
      if (size_tag) {
        // An empty array is only worth a warning, and its size of 0 is still written.
        if (o->size == 0) _tov_error_handler("warning: %s section has zero size", name);
        d.d_val = static_cast<uint32_t>(o->size);
      } else {
        tov_elf_section_data *osd = tov_elf_section_data_of(o->output_section);
        if (osd != nullptr && osd->this_hdr.sh_type == SHT_NOTE) {
          _tov_error_handler("warning: section '%s' is being made into a note", name);
          tov_set_error(tov_error_nonrepresentable_section);
          return false;
        }
        d.d_val = static_cast<uint32_t>(o->vma);
      }
    }
    si->swap_dyn_out(dynobj, &d, p);
  }
  return true;
}

// Looks for the entry in the finished .dynamic contents and stops at the first, so at most one
// message is printed. `as_error` selects only the message; nothing is returned to the caller.
void _tov_elf_report_text_relocations(tov_link_info *info, bool as_error) {
  tov_elf_link_hash_table *table = tov_elf_hash_table_of(info);
  if (table == nullptr || table->dynamic_object == nullptr) return;
  tov_section *dyn = tov_linker_created_section_by_name(table->dynamic_object, ".dynamic");
  if (dyn == nullptr || dyn->contents == nullptr) return;
  const tov_elf_size_info *si = _tov_elf_out_backend(info->output)->size_info;
  for (uint64_t at = 0; at + si->sizeof_dyn <= dyn->size; at += si->sizeof_dyn) {
    tov_elf_internal_dynamic d;
    si->swap_dyn_in(table->dynamic_object, dyn->contents + at, &d);
    if (d.d_tag != TOV_DT_TEXTREL) continue;
    if (as_error)
      info->callbacks->print_error("%P%X: read-only segment has dynamic relocations.\n");
    else
      info->callbacks->print_error("%P: warning: creating a DT_TEXTREL in a shared object.\n");
    return;
  }
}

uint16_t _tov_elf_symbol_version_index(const tov_link_info *info,
                                       const tov_elf_link_hash_entry *h) {
  uint32_t index;
  // This flag also decides how `version_info` is read, as a script node or as a version
  // definition, so flag and pointer have to change together.
  if (h->regular_def) {
    // A definition of the output: its version-script node, numbered
    // behind the base version (and the default version with
    // --default-symver).
    const auto *node = static_cast<const lang_version_node *>(h->version_info);
    // A node numbered 1 gets index 2, or 3 with the default version. Without a node the index is
    // 1, the global version, before that same shift.
    index = node == nullptr ? 1u : static_cast<uint32_t>(node->vernum) + 1;
    if (info->create_default_symver) ++index;
  } else {
    // A definition of a shared object: the requirement it was given in
    // .gnu.version_r.
    const auto *vd = static_cast<const tov_elf_internal_verdef *>(h->version_info);
    // Here `vd_exp` carries a small number stored in a pointer field and is never followed.
    // Without a version definition the index is 0, the local version.
    index = vd == nullptr ? 0u
                          : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(vd->vd_exp)) + 1;
  }
  // Bit 15 of a .gnu.version entry marks a hidden version, so index 3 becomes 0x8003.
  if (h->hidden_version) index |= 0x8000;
  return static_cast<uint16_t>(index);
}
