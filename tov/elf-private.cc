// The copy slots of the ELF target vectors and the group repair (see
// tov/elf-private.h).
#include "tov/elf-private.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tov/elf-attrs.h"
#include "tov/elf-write.h"
#include "tov/elfxx-mips-final.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"

namespace {

constexpr char kModule[] = "tov/elf";

// Entry points test this before they touch ELF data. The flavour is checked ahead of tov_elf_data,
// so a file of another format is turned away by its target alone.
bool is_elf(const tov *file) {
  return file != nullptr && file->target != nullptr &&
         file->target->flavour == tov_target_elf_flavour && tov_elf_data(file) != nullptr;
}

}  // namespace

// Returns true with nothing copied unless both files are ELF, because a conversion between formats
// has no ELF header data to carry over.
bool _tov_elf_copy_private_file_data(tov *input, tov *output) {
  if (!is_elf(input) || !is_elf(output)) return true;
  tov_elf_obj_data *in = tov_elf_data(input), *out = tov_elf_data(output);
  // Must run before the assignments below: once e_flags is overwritten, a clash between flags set
  // earlier and the input's flags could no longer be seen.
  TOV_ASSERT(kModule, !out->flags_init || out->header.e_flags == in->header.e_flags);
  out->gp = in->gp;
  out->header.e_flags = in->header.e_flags;
  // Marks e_flags as set, so that a second copy into the same output is compared with this value
  // by the assertion above.
  out->flags_init = true;
  return _tov_elf_copy_obj_attributes(input, output);
}

bool _tov_elf_copy_section_data(tov *input, tov_section *isec, tov *output, tov_section *osec) {
  if (!is_elf(input) || !is_elf(output)) return true;
  tov_elf_section_data *in = tov_elf_section_data_of(isec), *out = tov_elf_section_data_of(osec);
  // A section without ELF data on either side has nothing to copy, which counts as success.
  if (in == nullptr || out == nullptr) return true;
  out->this_hdr.sh_entsize = in->this_hdr.sh_entsize;
  switch (in->this_hdr.sh_type) {
    // For these types sh_info holds an entry count or a symbol index, not a section index, so it
    // can be carried over without renumbering. Other types may keep a section number there, which
    // could differ in the output, so their sh_info is not copied here.
    case SHT_SYMTAB: case SHT_DYNSYM: case SHT_GNU_verneed: case SHT_GNU_verdef:
      out->this_hdr.sh_info = in->this_hdr.sh_info;
      break;
    default:
      break;
  }
  return _tov_elf_init_output_section_data(input, isec, output, osec, nullptr);
}

bool _tov_elf_copy_symbol_data(tov *input, tov_symbol *isym, tov *output, tov_symbol *osym) {
  if (!is_elf(input) || !is_elf(output) || isym == nullptr || osym == nullptr) return true;
  // The casts below are valid only for symbols created by an ELF file. A symbol's owner is tested
  // separately because it need not be the file passed in.
  if (!is_elf(isym->owner) || !is_elf(osym->owner)) return true;
  auto *in = reinterpret_cast<tov_elf_symbol *>(isym);
  auto *out = reinterpret_cast<tov_elf_symbol *>(osym);
  const uint32_t index = in->internal_elf_sym.st_shndx;
  // Only absolute symbols with a nonzero st_shndx go on. Since index is nonzero from here, a table
  // whose recorded section number is 0 cannot match in the chain below.
  if (!tov_is_abs_section(isym->section) || index == 0) return true;
  const tov_elf_obj_data *d = tov_elf_data(input);
  uint32_t marker = index;
  // The input's own table sections may get other numbers in the output, so a reference to one
  // becomes a symbolic marker. If the input's symbol table is section 5, an st_shndx of 5 becomes
  // TOV_ELF_SYMTAB_MARKER; an index that matches none of the tables is passed on unchanged.
  if (index == d->symtab_section)
    marker = TOV_ELF_SYMTAB_MARKER;
  else if (index == d->dynsymtab_section)
    marker = TOV_ELF_DYNSYM_MARKER;
  else if (index == d->strtab_section)
    marker = TOV_ELF_STRTAB_MARKER;
  else if (index == d->shstrtab_section)
    marker = TOV_ELF_SHSTRTAB_MARKER;
  else if (index == d->symtab_shndx_section)
    marker = TOV_ELF_SHNDX_MARKER;
  out->internal_elf_sym.st_shndx = marker;
  return true;
}

// A section counts as dropped when its output_section equals `discarded`: the copy path passes
// nullptr, the relocatable link passes &tov_abs_section. Kept members of a dropped group lose
// their group marks, and a kept group shrinks by the entries of its dropped members.
bool _tov_elf_fixup_group_sections(tov *input, tov_section *discarded) {
  if (!is_elf(input)) return true;
  for (tov_section *g = input->sections; g != nullptr; g = g->next) {
    tov_elf_section_data *gd = tov_elf_section_data_of(g);
    if (gd == nullptr || gd->this_hdr.sh_type != SHT_GROUP) continue;
    const bool group_dropped = g->output_section == discarded;
    uint64_t removed = 0;
    tov_section *first = gd->next_in_group;
    // Members are linked through next_in_group, normally as a ring, so the walk ends on returning
    // to `first` as well as on a null link.
    for (tov_section *m = first; m != nullptr;) {
      const bool member_dropped = m->output_section == discarded;
      // The null test matters in a link, where `discarded` is not null and a member without an
      // output section would otherwise get this far.
      if (!member_dropped && group_dropped && m->output_section != nullptr) {
        if (tov_elf_section_data *od = tov_elf_section_data_of(m->output_section)) {
          // With the group section gone, a member that still carried SHF_GROUP or a group name
          // would point to a group that the output does not have.
          od->this_hdr.sh_flags &= ~uint32_t{SHF_GROUP};
          od->group.name = nullptr;
        }
      } else if (member_dropped && !group_dropped) {
        // An SHT_GROUP section is an array of 32-bit words with one word for each member, so a
        // dropped member frees 4 bytes.
        removed += 4;
      }
      tov_elf_section_data *md = tov_elf_section_data_of(m);
      m = md != nullptr ? md->next_in_group : nullptr;
      if (m == first) break;
    }
    if (removed == 0) continue;
    if (discarded != nullptr) {
      // The original size is saved once and the new size is computed from it, so a repeated call
      // does not shrink the group twice. With size 16 and two dropped members, input_size becomes
      // 16 and size 8; a second call again yields 16 - 8 = 8.
      if (g->input_size == 0) g->input_size = g->size;
      g->size = g->input_size > removed ? g->input_size - removed : 0;
    } else if (g->output_section != nullptr) {
      // In a copy the output section's current size is reduced directly. No original size is kept
      // here, so this branch must run only once for an output.
      tov_section *o = g->output_section;
      o->size = o->size > removed ? o->size - removed : 0;
    }
  }
  return true;
}

// In a relocatable link, dropped input sections are those mapped to the absolute section, hence
// tov_abs_section as the marker. Non-ELF inputs are skipped.
bool _tov_elf_fix_group_sections_for_relocatable(tov_link_info *info) {
  for (tov *in = info->inputs; in != nullptr; in = in->next_input)
    if (is_elf(in) && !_tov_elf_fixup_group_sections(in, &tov_abs_section)) return false;
  return true;
}

// ---------------------------------------------------------------------
// Program headers of a copied file: repeated when the copy kept every
// section of the input's segments as it was (same vector, addresses,
// sizes, flags and alignment, and no output section of its own);
// otherwise rebuilt from the input's segments and where their sections
// went.  Either way the groups that lost members are repaired.

namespace {

// Gives null for a section without ELF data; callers must test the result before reading offsets
// or types.
tov_elf_internal_section_header *header_of(tov_section *s) {
  tov_elf_section_data *d = tov_elf_section_data_of(s);
  return d != nullptr ? &d->this_hdr : nullptr;
}

// An allocated input section inside `p`.
bool allocated_inside(tov_section *s, const tov_elf_internal_program_header *p) {
  const tov_elf_internal_section_header *h = header_of(s);
  return (s->flags & SEC_ALLOC) != 0 && h != nullptr && _tov_elf_section_in_segment(h, p, true);
}

bool same_on_the_way_out(const tov_section *s) {
  const tov_section *o = s->output_section;
  // A missing output section counts as a change, so removing an allocated section from a segment
  // is enough to rule out repeating the headers.
  return o != nullptr && s->flags == o->flags && s->lma == o->lma && s->vma == o->vma &&
         s->size == o->size && s->input_size == o->input_size &&
         s->alignment_power == o->alignment_power;
}

// Whether the input's program headers can be repeated as they are.
bool copyable(tov *input, tov *output) {
  const tov_elf_obj_data *d = tov_elf_data(input);
  // Targets are compared by address, so even closely related ELF targets take the rewrite path.
  if (input->target != output->target) return false;
  const tov_elf_backend *b = _tov_elf_out_backend(output);
  // Such a backend wants zero physical addresses, whereas copy_program_headers would repeat the
  // input's p_paddr values.
  if (b != nullptr && b->zero_segment_physical_address) return false;
  for (uint32_t i = 0; i < d->header.e_phnum; ++i) {
    const tov_elf_internal_program_header &p = d->phdr[i];
    // A PT_INTERP or PT_DYNAMIC header with neither a physical address nor a memory size does not
    // describe its place in memory, so it is not repeated. The rewrite path can fill in the
    // address of such a PT_INTERP from its section.
    if ((p.p_type == PT_INTERP || p.p_type == PT_DYNAMIC) && p.p_paddr == 0 && p.p_memsz == 0)
      return false;
  }
  bool ok = true;
  for (tov_section *s = input->sections; s != nullptr && ok; s = s->next) {
    // Here the mark sits on output sections and means that some input section maps to them. The
    // rewrite later uses the same bit on input sections with another meaning, so it must not be
    // left set.
    if (s->output_section != nullptr) s->output_section->state |= SEC_STATE_SEGMENT_MARK;
    for (uint32_t i = 0; i < d->header.e_phnum && ok; ++i)
      if (allocated_inside(s, &d->phdr[i]) && !same_on_the_way_out(s)) ok = false;
  }
  // Every output section must come from an input section; the marks are
  // cleared again either way.
  for (tov_section *o = output->sections; o != nullptr; o = o->next) {
    // An unmarked output section was added during the copy, and the old segments know nothing of
    // it. If the loop above stopped early some sections are unmarked too, but `ok` is already
    // false then.
    if ((o->state & SEC_STATE_SEGMENT_MARK) == 0) ok = false;
    o->state &= ~SEC_STATE_SEGMENT_MARK;
  }
  return ok;
}

// The node type already has room for one section pointer, so only count - 1 more are added: a
// count of 3 adds two pointers, and counts of 0 and 1 add none. The memory comes zeroed from the
// output's pool, so fields left unset read as 0 and nothing here frees a node. Callers must not
// store more than `count` sections.
tov_elf_segment_map *new_map_node(tov *output, uint32_t count) {
  const size_t bytes =
      sizeof(tov_elf_segment_map) + (count > 1 ? count - 1 : 0) * sizeof(tov_section *);
  return static_cast<tov_elf_segment_map *>(tov_pool_zalloc(output, bytes));
}

// Whether the node of input segment `p` holds the file header and the
// program headers; only the first PT_LOAD that covers the program
// headers claims them.
void decide_headers(const tov_elf_internal_header &eh, const tov_elf_internal_program_header &p,
                    tov_elf_segment_map *m, bool *phdrs_in_load) {
  // Computed in 64 bits so that large header fields do not wrap. With e_phoff 52 and three headers
  // of 32 bytes the table ends at 148, and a segment must reach that offset to hold it.
  const uint64_t phdrs_end = uint64_t{eh.e_phoff} + uint64_t{eh.e_phnum} * eh.e_phentsize;
  m->includes_file_header = p.p_offset == 0 && p.p_filesz >= eh.e_ehsize;
  // Once a PT_LOAD has claimed the program headers, later PT_LOADs keep the zero from allocation.
  // Other types, such as PT_PHDR, are still decided on their own range.
  if (!*phdrs_in_load || p.p_type != PT_LOAD) {
    m->includes_program_headers =
        p.p_offset <= eh.e_phoff && uint64_t{p.p_offset} + p.p_filesz >= phdrs_end;
    if (m->includes_program_headers && p.p_type == PT_LOAD) *phdrs_in_load = true;
  }
}

bool copy_program_headers(tov *input, tov *output) {
  const tov_elf_obj_data *d = tov_elf_data(input);
  const tov_elf_internal_header &eh = d->header;
  // If p_paddr is zero in all headers, the input is taken as having no physical addresses, and the
  // nodes are told to ignore the field.
  bool paddr_valid = false;
  for (uint32_t i = 0; i < eh.e_phnum; ++i)
    if (d->phdr[i].p_paddr != 0) paddr_valid = true;
  tov_elf_segment_map *first = nullptr, **tail = &first;
  bool phdrs_in_load = false;
  for (uint32_t i = 0; i < eh.e_phnum; ++i) {
    const tov_elf_internal_program_header &p = d->phdr[i];
    // The node is allocated in one piece, so its sections are counted first. The filling loop
    // below must apply the same test, or the count and the stored pointers would disagree.
    uint32_t count = 0;
    for (tov_section *s = input->sections; s != nullptr; s = s->next) {
      const tov_elf_internal_section_header *h = header_of(s);
      if (h != nullptr && s->output_section != nullptr && _tov_elf_section_in_segment(h, &p, true))
        ++count;
    }
    tov_elf_segment_map *m = new_map_node(output, count);
    if (m == nullptr) return false;
    m->p_type = p.p_type;
    m->p_flags = p.p_flags;
    m->p_flags_valid = 1;
    m->p_paddr = p.p_paddr;
    m->p_paddr_valid = paddr_valid;
    m->p_align = p.p_align;
    m->p_align_valid = 1;
    if (p.p_type == PT_GNU_RELRO) {
      m->p_size = p.p_memsz;
      m->p_size_valid = 1;
    }
    decide_headers(eh, p, m, &phdrs_in_load);
    tov_section *lowest = nullptr;
    uint32_t n = 0;
    for (tov_section *s = input->sections; s != nullptr && n < count; s = s->next) {
      const tov_elf_internal_section_header *h = header_of(s);
      if (h == nullptr || s->output_section == nullptr || !_tov_elf_section_in_segment(h, &p, true))
        continue;
      if ((s->flags & SEC_ALLOC) != 0) {
        // The lowest load address is tracked because input->sections need not be in address order.
        if (lowest == nullptr || lowest->lma > s->lma) lowest = s;
        // Padding between the sections that the load addresses do not
        // repeat makes p_paddr unusable.
        const tov_vma in_segment = (s->flags & SEC_LOAD) != 0
                                       ? static_cast<tov_vma>(h->sh_offset - p.p_offset)
                                       : static_cast<tov_vma>(h->sh_addr - p.p_vaddr);
        // A loaded section is placed by its file offset, any other by its virtual address. With
        // p_offset 0x1000 and p_paddr 0x8000, a section at file offset 0x1200 must have load
        // address 0x8200; at 0x8300 the two distances differ and p_paddr is marked invalid.
        if (static_cast<tov_vma>(s->lma - p.p_paddr) != in_segment) m->p_paddr_valid = 0;
      }
      // The map describes the output, so it stores output sections although membership was tested
      // on the input's.
      m->sections[n++] = s->output_section;
    }
    m->count = n;
    // With the file header inside, header_size is the gap before the first section: p_vaddr
    // 0x400000 and a lowest vma of 0x4000f4 give 0xf4. Without any headers, and with a valid
    // p_paddr, the gap is kept as p_vaddr_offset instead.
    if (m->includes_file_header && lowest != nullptr)
      m->header_size = static_cast<uint32_t>(lowest->vma - p.p_vaddr);
    else if (!m->includes_program_headers && !m->includes_file_header && m->p_paddr_valid)
      m->p_vaddr_offset = (lowest != nullptr ? lowest->lma : 0) - p.p_paddr;
    *tail = m;
    tail = &m->next;
  }
  // The list is attached only after all nodes were built, so a failed allocation leaves the output
  // without a partial map.
  tov_elf_data(output)->segment_map = first;
  return true;
}

// The end of a segment's larger extent (memory or file) from `base`.
uint64_t segment_end(const tov_elf_internal_program_header &p, uint64_t base) {
  return base + (p.p_memsz > p.p_filesz ? p.p_memsz : p.p_filesz);
}

// A section's size in segment `p`: nothing for a thread-local section
// without contents outside PT_TLS.
uint64_t size_in(const tov_section *s, const tov_elf_internal_program_header &p) {
  // Uninitialised thread-local data takes up no address space in the loaded image. A .tbss of 0x40
  // bytes counts as 0 in a PT_LOAD and as 0x40 in PT_TLS; counting it in full could make it seem
  // to run past the PT_LOAD.
  const bool tbss = (s->flags & (SEC_HAS_CONTENTS | SEC_THREAD_LOCAL)) == SEC_THREAD_LOCAL;
  return tbss && p.p_type != PT_TLS ? 0 : s->size;
}

bool contained(uint64_t start, uint64_t size, const tov_elf_internal_program_header &p,
               uint64_t base) {
  // The end is inclusive, so an empty section exactly at the segment's end is still contained. For
  // base 0x1000 and an extent of 0x300, a start of 0x1300 passes only with size 0.
  return start >= base && start + size <= segment_end(p, base);
}

bool note_inside(const tov_section *s, const tov_elf_internal_program_header &p) {
  const tov_elf_internal_section_header *h = header_of(const_cast<tov_section *>(s));
  // Notes are matched by file offset, not address, because a note section need not be allocated
  // and may have no useful address.
  return p.p_type == PT_NOTE && h != nullptr && h->sh_type == SHT_NOTE &&
         uint64_t{h->sh_offset} >= p.p_offset &&
         uint64_t{h->sh_offset} + s->size <= uint64_t{p.p_offset} + p.p_filesz;
}

// Whether input section `s` belongs to input segment `p`.  A section
// placed in a PT_LOAD node is not offered to a later PT_LOAD; segments of
// other types (PT_INTERP, PT_DYNAMIC, PT_NOTE) still take it.
bool belongs(const tov_section *s, const tov_elf_internal_program_header &p) {
  const bool tls = (s->flags & SEC_THREAD_LOCAL) != 0;
  const uint64_t size = size_in(s, p);
  // Load addresses are compared when the segment has a physical address, virtual addresses
  // otherwise. Mixing the two would misplace sections whose lma and vma differ.
  const bool inside = (s->flags & SEC_ALLOC) != 0 &&
                      (p.p_paddr != 0 ? contained(s->lma, size, p, p.p_paddr)
                                      : contained(s->vma, size, p, p.p_vaddr));
  if (!inside && !note_inside(s, p)) return false;
  // PT_GNU_STACK only carries flags, so it takes no section even if its address range happens to
  // cover one.
  if (p.p_type == PT_GNU_STACK) return false;
  if (p.p_type == PT_TLS && !tls) return false;
  // Thread-local sections may go only into PT_LOAD and PT_TLS; the line above is the converse,
  // keeping ordinary sections out of PT_TLS.
  if (tls && p.p_type != PT_LOAD && p.p_type != PT_TLS) return false;
  // An empty section at the very start of PT_DYNAMIC passes the range test without being part of
  // it. Only .dynamic itself is accepted there.
  if (p.p_type == PT_DYNAMIC && size == 0 &&
      (p.p_paddr != 0 ? p.p_paddr == s->lma : p.p_vaddr == s->vma) &&
      (s->name == nullptr || std::strcmp(s->name, ".dynamic") != 0))
    return false;
  // The mark is set in step three of rewrite_program_headers, so the answer for a PT_LOAD depends
  // on which segments were handled before.
  return p.p_type != PT_LOAD || (s->state & SEC_STATE_SEGMENT_MARK) == 0;
}

bool core_note(const tov *input, const tov_section *s, const tov_elf_internal_program_header &p) {
  // Note sections of a core file can have both addresses zero, so an address test would reject
  // them. rewrite_program_headers accepts them through this test instead.
  return tov_elf_data(input)->header.e_type == ET_CORE && s->vma == 0 && s->lma == 0 &&
         note_inside(s, p);
}

// Whether both the address and the physical ranges of two segments meet.
bool overlap(const tov_elf_internal_program_header &a, const tov_elf_internal_program_header &b) {
  auto meets = [](uint64_t x, const tov_elf_internal_program_header &px, uint64_t y,
                  const tov_elf_internal_program_header &py) {
    // Ranges are half-open: 0x1000-0x2000 and 0x2000-0x3000 only touch and do not meet.
    return (x >= y && x < segment_end(py, y)) || (y >= x && y < segment_end(px, x));
  };
  // Both address spaces must meet, so segments that share virtual addresses but load at different
  // physical ones, as overlays do, stay separate.
  return meets(a.p_vaddr, a, b.p_vaddr, b) && meets(a.p_paddr, a, b.p_paddr, b);
}

// The input's program headers as the rewrite sees them: a Solaris-style
// PT_INTERP gets its section's address, PT_GNU_RELRO goes, and
// overlapping PT_LOADs are merged into the one that starts lower.
std::vector<tov_elf_internal_program_header> merged_program_headers(tov *input) {
  const tov_elf_obj_data *d = tov_elf_data(input);
  // Works on a copy, so the input's own headers stay as read while entries are changed or turned
  // into PT_NULL, which the rewrite skips.
  std::vector<tov_elf_internal_program_header> ph(d->phdr, d->phdr + d->header.e_phnum);
  for (size_t i = 0; i < ph.size(); ++i) {
    tov_elf_internal_program_header &p = ph[i];
    if (p.p_type == PT_INTERP && p.p_vaddr == 0 && p.p_paddr == 0 && p.p_memsz == 0 &&
        p.p_filesz > 0) {
      // Such a PT_INTERP has no address to search by, so its section is found by file range. The
      // first section with contents that fits supplies the address.
      for (tov_section *s = input->sections; s != nullptr; s = s->next) {
        const tov_elf_internal_section_header *h = header_of(s);
        if (h != nullptr && (s->flags & SEC_HAS_CONTENTS) != 0 && s->size != 0 &&
            uint64_t{h->sh_offset} >= p.p_offset &&
            uint64_t{h->sh_offset} + s->size <= uint64_t{p.p_offset} + p.p_filesz) {
          p.p_vaddr = s->vma;
          break;
        }
      }
    }
    if (p.p_type != PT_LOAD) {
      if (p.p_type == PT_GNU_RELRO) p.p_type = PT_NULL;
      continue;
    }
    for (size_t j = 0; j < i; ++j) {
      tov_elf_internal_program_header &q = ph[j];
      if (q.p_type != PT_LOAD || !overlap(p, q)) continue;
      if (q.p_vaddr < p.p_vaddr) {
        // The surviving segment grows only by the part that sticks out. With q at 0x1000-0x3000
        // and p at 0x2000-0x4000, q grows by 0x1000 to end at 0x4000.
        const uint64_t pe = segment_end(p, p.p_vaddr), qe = segment_end(q, q.p_vaddr);
        if (pe > qe) {
          q.p_memsz += static_cast<uint32_t>(pe - qe);
          q.p_filesz += static_cast<uint32_t>(pe - qe);
        }
        p.p_type = PT_NULL;
        // Needed because q may have grown and can now meet headers that were already compared. The
        // walk still ends, since each restart has turned one more PT_LOAD into PT_NULL.
        i = 0;  // the walk starts again at the second header
        break;
      }
      // Here p starts lower than q, or at the same address, so p survives and takes over any tail
      // of q. The scan goes on with the larger p.
      const uint64_t pe = segment_end(p, p.p_vaddr), qe = segment_end(q, q.p_vaddr);
      if (qe > pe) {
        p.p_memsz += static_cast<uint32_t>(qe - pe);
        p.p_filesz += static_cast<uint32_t>(qe - pe);
      }
      q.p_type = PT_NULL;
    }
  }
  return ph;
}

// A page size of 0 or 1 returns the value unchanged, which also avoids a division by zero. With a
// page of 0x1000, 0x1234 becomes 0x2000 and 0x2000 stays.
uint64_t page_round(uint64_t v, uint64_t page) { return page > 1 ? (v + page - 1) / page * page : v; }

// Returns false so that a caller can report, set the error and fail in one return statement.
bool refuse_rewrite(tov *input, const char *why) {
  _tov_error_handler("%B: cannot rebuild the program headers: %s", input, why);
  tov_set_error(tov_error_bad_value);
  return false;
}

// Builds the output's map from the input's segments and where their
// sections went, splitting a segment whose sections were moved apart.
bool rewrite_program_headers(tov *input, tov *output) {
  const tov_elf_obj_data *d = tov_elf_data(input);
  const tov_elf_internal_header &eh = d->header;
  const tov_elf_backend *b = _tov_elf_out_backend(output);
  const bool zero_paddr = b != nullptr && b->zero_segment_physical_address;
  const uint64_t page = b != nullptr ? b->max_page_size : 1;
  // Sized for the input's number of headers, because the final number of nodes is not known until
  // all segments are split. The end of this function corrects the estimate.
  const uint64_t phdr_bytes = uint64_t{eh.e_phnum} * eh.e_phentsize;
  // belongs() reads this mark on input sections, so a mark left from earlier work would keep a
  // section out of its PT_LOAD.
  for (tov_section *s = input->sections; s != nullptr; s = s->next)
    s->state &= ~SEC_STATE_SEGMENT_MARK;
  bool paddr_valid = false;
  for (uint32_t i = 0; i < eh.e_phnum; ++i)
    if (d->phdr[i].p_paddr != 0) paddr_valid = true;
  const std::vector<tov_elf_internal_program_header> ph = merged_program_headers(input);

  tov_elf_segment_map *first = nullptr, **tail = &first;
  tov_elf_segment_map *estimate_node = nullptr;
  bool phdrs_in_load = false;
  auto append = [&](tov_elf_segment_map *m) {
    *tail = m;
    tail = &m->next;
  };
  for (const tov_elf_internal_program_header &p : ph) {
    if (p.p_type == PT_NULL) continue;
    std::vector<tov_section *> sections;
    tov_section *first_section = nullptr;
    for (tov_section *s = input->sections; s != nullptr; s = s->next) {
      if (!belongs(s, p)) continue;
      // Recorded even when the section has no output: whether the segment's first section survived
      // decides below if the old p_paddr still holds.
      if (first_section == nullptr) first_section = s;
      if (s->output_section != nullptr) sections.push_back(s);
    }
    const uint32_t count = static_cast<uint32_t>(sections.size());
    tov_elf_segment_map *m = new_map_node(output, count);
    if (m == nullptr) return false;
    m->p_type = p.p_type;
    m->p_flags = p.p_flags;
    m->p_flags_valid = 1;
    // If the first section was removed, the segment no longer starts where it did. The address
    // then stays 0 and invalid until the steps below choose one from the remaining sections.
    if (first_section == nullptr || first_section->output_section != nullptr) {
      m->p_paddr = p.p_paddr;
      m->p_paddr_valid = paddr_valid;
    }
    decide_headers(eh, p, m, &phdrs_in_load);
    // The segment is kept without sections. PT_GNU_STACK takes this path, as belongs() refuses all
    // sections for it, so only an empty PT_LOAD deserves the warning.
    if (count == 0) {
      if (p.p_type == PT_LOAD)
        _tov_error_handler("%B: warning: Empty loadable segment detected, is this intentional ?",
                           input);
      m->count = 0;
      append(m);
      continue;
    }
    const uint64_t header_bytes = (m->includes_file_header ? eh.e_ehsize : 0) +
                                  (m->includes_program_headers ? phdr_bytes : 0);

    // Step one: which output sections still lie where the segment is.
    tov_section *matching = nullptr, *suggested = nullptr;
    uint32_t placed = 0;
    for (tov_section *s : sections) {
      tov_section *o = s->output_section;
      // The input has no physical addresses, so the virtual address stands in, provided the first
      // section directly follows the headers. With p_vaddr 0x400000 and 52 + 96 header bytes, its
      // vma must be 0x400094. Without this the containment test below would measure from 0.
      if (!paddr_valid && p.p_vaddr != 0 && !zero_paddr && placed == 0 && o->lma != 0 &&
          o->vma == p.p_vaddr + header_bytes)
        m->p_paddr = p.p_vaddr;
      if (contained(o->lma, size_in(o, p), p, m->p_paddr) || core_note(input, s, p) ||
          (zero_paddr && contained(o->vma, size_in(o, p), p, p.p_vaddr))) {
        // The lowest load address is wanted, not the first in list order, because it becomes the
        // start of the segment if the segment has to move.
        if (matching == nullptr || o->lma < matching->lma) matching = o;
        m->sections[placed++] = o;
      } else if (suggested == nullptr) {
        suggested = o;
      }
    }
    // Step two: all in place, or the segment moves to its sections.
    if (placed == count) {
      // `placed` equals a nonzero count here, so `matching` is set and the sections array is
      // already complete.
      m->count = count;
      if (paddr_valid && !zero_paddr && matching->lma != m->p_paddr && !m->includes_file_header &&
          !m->includes_program_headers)
        m->p_vaddr_offset = matching->lma - m->p_paddr;
      append(m);
      continue;
    }
    // Not all sections were in place, so at least one of the two pointers is set. The headers are
    // then subtracted: a first section at 0x10094 with a 52-byte file header and 96 bytes of
    // program headers gives 0x10000.
    m->p_paddr = (matching != nullptr ? matching : suggested)->lma;
    if (m->includes_file_header) {
      if (m->p_paddr >= eh.e_ehsize) {
        m->p_paddr -= eh.e_ehsize;
      } else {
        // There is no room below the first section. Both kinds of header are given up, since the
        // subtraction would wrap around zero.
        m->includes_file_header = 0;
        m->includes_program_headers = 0;
      }
    }
    if (m->includes_program_headers) {
      if (m->p_paddr >= phdr_bytes) {
        m->p_paddr -= phdr_bytes;
        // Remembered because the room reserved here was computed from the input's header count,
        // which splitting may exceed.
        estimate_node = m;
      } else {
        m->includes_program_headers = 0;
      }
    }

    // Step three: fill nodes with the sections that fit, without large
    // gaps, until every section has a node.
    uint32_t done = 0;
    // Each pass either places at least one section or refuses, so the loop ends. The array is
    // refilled from the start, overwriting what step one stored.
    while (done < count) {
      m->count = 0;
      suggested = nullptr;
      const uint64_t headers = (m->includes_file_header ? eh.e_ehsize : 0) +
                               (m->includes_program_headers ? phdr_bytes : 0);
      for (tov_section *&s : sections) {
        if (s == nullptr) continue;
        tov_section *o = s->output_section;
        if (!contained(o->lma, size_in(o, p), p, m->p_paddr) && !core_note(input, s, p)) {
          if (suggested == nullptr) suggested = o;
          continue;
        }
        if (m->count == 0) {
          // The first section must start exactly where the headers end, or the node's address
          // would not match its contents. For a node made by a split, headers is 0 and p_paddr
          // must equal the section's load address.
          if (m->p_paddr + headers != o->lma)
            return refuse_rewrite(input, "a segment's first section does not follow its headers");
        } else {
          const tov_section *prev = m->sections[m->count - 1];
          const uint64_t prev_end = prev->lma + prev->size;
          // A new node is needed when the gap crosses a page boundary or when sections overlap or
          // run backwards. With a page of 0x1000 and a previous end of 0x1200, a section at 0x1800
          // stays because both round to 0x2000, but one at 0x2100 rounds to 0x3000 and is put off.
          if (page_round(prev_end, page) < page_round(o->lma, page) || prev_end > o->lma) {
            if (suggested == nullptr) suggested = o;
            continue;
          }
        }
        m->sections[m->count++] = o;
        ++done;
        if (p.p_type == PT_LOAD) s->state |= SEC_STATE_SEGMENT_MARK;
        // `s` is a reference into the vector, so this strikes the section off the list for later
        // passes. The mark above must be set first, while the pointer is still valid.
        s = nullptr;
      }
      // Without this check a pass that places nothing would repeat forever.
      if (m->count == 0) return refuse_rewrite(input, "a section fits no segment");
      append(m);
      if (done < count) {
        // Sections remain, so this pass skipped at least one and `suggested` is set. The next node
        // starts at that section's load address and holds no headers, as those stay with the first
        // part of the segment.
        m = new_map_node(output, count);
        if (m == nullptr) return false;
        m->p_type = p.p_type;
        m->p_flags = p.p_flags;
        m->p_flags_valid = 1;
        m->p_paddr = suggested->lma;
        m->p_paddr_valid = paddr_valid;
      }
    }
  }
  // Splitting can yield more headers than were reserved, so the segment holding them starts lower
  // to make room. Three input headers and five nodes of 32 bytes each move it down by 64 bytes.
  uint32_t nodes = 0;
  for (tov_elf_segment_map *m = first; m != nullptr; m = m->next) ++nodes;
  // The program headers were counted as the input had them.
  if (estimate_node != nullptr && nodes > eh.e_phnum)
    estimate_node->p_paddr -= uint64_t{nodes - eh.e_phnum} * eh.e_phentsize;
  tov_elf_data(output)->segment_map = first;
  return true;
}

}  // namespace

bool _tov_elf_copy_file_header_data(tov *input, tov *output) {
  if (!is_elf(input) || !is_elf(output)) return true;
  const tov_elf_obj_data *d = tov_elf_data(input);
  // A map that already exists is left alone, and so is an input without program headers. The group
  // repair below still runs in both cases.
  if (tov_elf_data(output)->segment_map == nullptr && d->phdr != nullptr &&
      d->header.e_phnum != 0 &&
      !(copyable(input, output) ? copy_program_headers(input, output)
                                : rewrite_program_headers(input, output)))
    return false;
  // In a copy, a removed section has no output section, so nullptr is the mark of a dropped one.
  return _tov_elf_fixup_group_sections(input, nullptr);
}

namespace {

// Names of the standard dynamic tags without their DT_ prefix, and
// whether the value is a string offset.
struct tag_name {
  uint32_t tag;
  const char *name;
  bool string;
};
// The flag decides whether dump_dynamic looks the value up as a string or prints it as a number.
// STRTAB is false because its value is the address of the table, not an offset into it. Tags not
// listed here are offered to the backend and then printed in hexadecimal.
constexpr tag_name kTagNames[] = {
    {1, "NEEDED", true},         {2, "PLTRELSZ", false},      {3, "PLTGOT", false},
    {4, "HASH", false},          {5, "STRTAB", false},        {6, "SYMTAB", false},
    {7, "RELA", false},          {8, "RELASZ", false},        {9, "RELAENT", false},
    {10, "STRSZ", false},        {11, "SYMENT", false},       {12, "INIT", false},
    {13, "FINI", false},         {14, "SONAME", true},        {15, "RPATH", true},
    {16, "SYMBOLIC", false},     {17, "REL", false},          {18, "RELSZ", false},
    {19, "RELENT", false},       {20, "PLTREL", false},       {21, "DEBUG", false},
    {22, "TEXTREL", false},      {23, "JMPREL", false},       {24, "BIND_NOW", false},
    {25, "INIT_ARRAY", false},   {26, "FINI_ARRAY", false},   {27, "INIT_ARRAYSZ", false},
    {28, "FINI_ARRAYSZ", false}, {29, "RUNPATH", true},       {30, "FLAGS", false},
    {32, "PREINIT_ARRAY", false}, {33, "PREINIT_ARRAYSZ", false},
    {0x6ffffdf8, "CHECKSUM", false}, {0x6ffffdf9, "PLTPADSZ", false},
    {0x6ffffdfa, "MOVEENT", false}, {0x6ffffdfb, "MOVESZ", false},
    {0x6ffffdfc, "FEATURE", false}, {0x6ffffdfd, "POSFLAG_1", false},
    {0x6ffffdfe, "SYMINSZ", false}, {0x6ffffdff, "SYMINENT", false},
    {0x6ffffef5, "GNU_HASH", false}, {0x6ffffefa, "CONFIG", true},
    {0x6ffffefb, "DEPAUDIT", true}, {0x6ffffefc, "AUDIT", true},
    {0x6ffffefd, "PLTPAD", false},  {0x6ffffefe, "MOVETAB", false},
    {0x6ffffeff, "SYMINFO", false}, {0x6ffffff0, "VERSYM", false},
    {0x6ffffff9, "RELACOUNT", false}, {0x6ffffffa, "RELCOUNT", false},
    {0x6ffffffb, "FLAGS_1", false}, {0x6ffffffc, "VERDEF", false},
    {0x6ffffffd, "VERDEFNUM", false}, {0x6ffffffe, "VERNEED", false},
    {0x6fffffff, "VERNEEDNUM", false}, {0x7ffffffd, "AUXILIARY", true},
    {0x7ffffffe, "USED", false},    {0x7fffffff, "FILTER", true},
};

void dump_program_headers(tov *file, FILE *stream) {
  tov_elf_obj_data *d = tov_elf_data(file);
  if (d->phdr == nullptr || d->header.e_phnum == 0) return;
  std::fputs("\nProgram Header:\n", stream);
  for (uint32_t i = 0; i < d->header.e_phnum; ++i) {
    const tov_elf_internal_program_header &p = d->phdr[i];
    const char *name = _tov_elf_segment_type_name(p.p_type);
    // Holds "0x", up to 16 hexadecimal digits and the terminator, 19 bytes at most.
    char unknown[24];
    if (name == nullptr) {
      std::snprintf(unknown, sizeof unknown, "0x%lx", static_cast<unsigned long>(p.p_type));
      name = unknown;
    }
    std::fprintf(stream, "%8s off    0x", name);
    tov_print_vma(file, stream, p.p_offset);
    std::fputs(" vaddr 0x", stream);
    tov_print_vma(file, stream, p.p_vaddr);
    std::fputs(" paddr 0x", stream);
    tov_print_vma(file, stream, p.p_paddr);
    // Finds the smallest power of two that is not below p_align: 0x1000 prints 2**12, 0 and 1
    // print 2**0, and an uneven 0x1800 rounds up to 2**13.
    unsigned power = 0;
    while (power < 32 && (uint64_t{1} << power) < p.p_align) ++power;
    std::fprintf(stream, " align 2**%u\n         filesz 0x", power);
    tov_print_vma(file, stream, p.p_filesz);
    std::fputs(" memsz 0x", stream);
    tov_print_vma(file, stream, p.p_memsz);
    std::fprintf(stream, " flags %c%c%c", (p.p_flags & 4) ? 'r' : '-', (p.p_flags & 2) ? 'w' : '-',
                 (p.p_flags & 1) ? 'x' : '-');
    // Bits beyond read, write and execute have no letter, so they are printed in hexadecimal and
    // only when present.
    if ((p.p_flags & ~7u) != 0) std::fprintf(stream, " %lx", static_cast<unsigned long>(p.p_flags & ~7u));
    std::fputc('\n', stream);
  }
}

// A file without .dynamic is a success with no output, so that the version tables are still
// printed after it.
bool dump_dynamic(tov *file, FILE *stream) {
  tov_section *s = tov_section_by_name(file, ".dynamic");
  if (s == nullptr) return true;
  std::fputs("\nDynamic Section:\n", stream);
  uint8_t *raw = nullptr;
  // On success `raw` belongs to this function, and the paths out from here on must free it.
  if (!tov_read_section_contents_alloc(file, s, &raw)) return false;
  const uint32_t index = _tov_elf_index_of_section(file, s);
  tov_elf_obj_data *d = tov_elf_data(file);
  if (index == SHN_BAD || index >= d->section_count || d->sections[index] == nullptr) {
    std::free(raw);
    return false;
  }
  // The sh_link of a dynamic section is the index of the string table that its string values refer
  // to.
  const uint32_t link = d->sections[index]->sh_link;
  const tov_elf_backend *b = tov_elf_backend_of(file);
  bool ok = true;
  // A 32-bit dynamic entry is two words, 8 bytes. The bound keeps the read inside the buffer, so a
  // size of 20 gives two entries and the last 4 bytes are ignored.
  for (uint64_t at = 0; at + 8 <= s->size; at += 8) {
    tov_elf_internal_dynamic e;
    tov_elf32_swap_dynamic_in(file, raw + at, &e);
    if (e.d_tag == TOV_DT_NULL) break;
    const tag_name *known = nullptr;
    for (const tag_name &t : kTagNames)
      if (t.tag == e.d_tag) known = &t;
    const char *name = known != nullptr ? known->name
                       : b != nullptr && b->dynamic_tag_name != nullptr ? b->dynamic_tag_name(e.d_tag)
                                                                      : nullptr;
    char unknown[24];
    if (name == nullptr || *name == '\0') {
      std::snprintf(unknown, sizeof unknown, "0x%lx", static_cast<unsigned long>(e.d_tag));
      name = unknown;
    }
    std::fprintf(stream, "  %-20s ", name);
    if (known != nullptr && known->string) {
      const char *text = e.d_val == 0 ? "" : tov_elf_string_from_section(file, link, e.d_val);
      // A bad string offset fails the whole dump, but the loop is left with break so that the
      // buffer is still freed.
      if (text == nullptr) {
        ok = false;
        break;
      }
      std::fputs(text, stream);
    } else {
      std::fputs("0x", stream);
      tov_print_vma(file, stream, e.d_val);
    }
    std::fputc('\n', stream);
  }
  std::free(raw);
  return ok;
}

// Version names can be null when the file is damaged, and passing null for %s is undefined.
const char *or_corrupt(const char *name) { return name != nullptr ? name : "<corrupt>"; }

// The version definitions and requirements, read first when only their
// sections are known.
bool dump_versions(tov *file, FILE *stream) {
  tov_elf_obj_data *d = tov_elf_data(file);
  // The tables are read on demand, only when the file has a version section whose records are not
  // loaded yet.
  if (((d->dynverdef_section != 0 && d->verdef == nullptr) ||
       (d->dynverref_section != 0 && d->verref == nullptr)) &&
      !_tov_elf_read_version_tables(file, false))
    return false;
  if (d->verdef != nullptr) {
    std::fputs("\nVersion definitions:\n", stream);
    // A crafted table that repeats an index links a record to itself:
    // no more records are listed than the table holds.
    uint32_t listed = 0;
    for (const tov_elf_internal_verdef *t = d->verdef; t != nullptr && listed < d->cverdefs;
         t = t->vd_nextdef, ++listed) {
      std::fprintf(stream, "%d 0x%2.2x 0x%8.8lx %s\n", t->vd_ndx, t->vd_flags,
                   static_cast<unsigned long>(t->vd_hash), or_corrupt(t->vd_nodename));
      // The first auxiliary record names the version itself, which the line above already printed.
      // Only the records after it, the versions it inherits from, are listed here.
      if (t->vd_auxptr != nullptr && t->vd_auxptr->vda_nextptr != nullptr) {
        std::fputc('\t', stream);
        for (const tov_elf_internal_verdaux *a = t->vd_auxptr->vda_nextptr; a != nullptr;
             a = a->vda_nextptr)
          std::fprintf(stream, "%s ", or_corrupt(a->vda_nodename));
        std::fputc('\n', stream);
      }
    }
  }
  if (d->verref != nullptr) {
    std::fputs("\nVersion References:\n", stream);
    uint32_t listed = 0;
    // Capped by the table's record count in the same way as the definitions, so a looping list
    // cannot print without end.
    for (const tov_elf_internal_verneed *t = d->verref; t != nullptr && listed < d->cverrefs;
         t = t->vn_nextref, ++listed) {
      std::fprintf(stream, "  required from %s:\n", or_corrupt(t->vn_filename));
      for (const tov_elf_internal_vernaux *a = t->vn_auxptr; a != nullptr; a = a->vna_nextptr)
        std::fprintf(stream, "    0x%8.8lx 0x%2.2x %2.2d %s\n",
                     static_cast<unsigned long>(a->vna_hash), a->vna_flags, a->vna_other,
                     or_corrupt(a->vna_nodename));
    }
  }
  return true;
}

}  // namespace

bool _tov_elf_dump_private_data(tov *file, FILE *stream) {
  if (!is_elf(file)) return true;
  dump_program_headers(file, stream);
  // A failure in the dynamic section skips the version tables. The program headers have been
  // written by then in either case.
  return dump_dynamic(file, stream) && dump_versions(file, stream);
}

namespace {

// The version name of index `v` (hidden bit masked off) of a symbol of
// `file`: "" for 0, "Base" for 1, a definition's name, or the name of the
// last requirement auxiliary of that index.
const char *version_name(tov_elf_obj_data *d, uint32_t v) {
  if (v == 0) return "";
  if (v == 1) return "Base";
  // Definitions are found directly, with index v in slot v - 1, so index 2 reads verdef[1]. Higher
  // indices, or a file without definitions, go on to the requirements.
  if (v <= d->cverdefs && d->verdef != nullptr)
    return d->verdef[v - 1].vd_nodename != nullptr ? d->verdef[v - 1].vd_nodename : "";
  const char *name = "";
  for (tov_elf_internal_verneed *n = d->verref; n != nullptr; n = n->vn_nextref)
    for (tov_elf_internal_vernaux *a = n->vn_auxptr; a != nullptr; a = a->vna_nextptr)
      if (a->vna_other == v && a->vna_nodename != nullptr) name = a->vna_nodename;
  return name;
}

}  // namespace

// `how` selects the form: 0 prints only the name, 1 a short line with value and flags, anything
// else the full symbol table row.
void _tov_elf_show_symbol(tov *file, FILE *stream, tov_symbol *symbol, int how) {
  if (symbol == nullptr) return;
  const char *name = symbol->name != nullptr ? symbol->name : "";
  if (how == 0) {
    std::fputs(name, stream);
    return;
  }
  if (how == 1) {
    std::fputs("elf ", stream);
    tov_print_vma(file, stream, symbol->value);
    std::fprintf(stream, " %lx", static_cast<unsigned long>(symbol->flags));
    return;
  }
  const char *section = symbol->section != nullptr && symbol->section->name != nullptr
                            ? symbol->section->name
                            : "(*none*)";
  const tov_elf_backend *b = tov_elf_backend_of(file);
  // Text returned by the backend hook takes the place of the name at the end of the row. With no
  // hook, or a null result, the generic flags are printed and the plain name is used.
  const char *shown = b != nullptr && b->print_symbol_text != nullptr
                          ? b->print_symbol_text(file, stream, symbol)
                          : nullptr;
  if (shown == nullptr) {
    shown = name;
    tov_print_symbol_flags(file, stream, symbol);
  }
  std::fprintf(stream, " %s\t", section);
  // `es` may be read only when this is true, because the cast below is meaningless for a symbol
  // owned by a file of another format.
  const bool elf_view = is_elf(symbol->owner);
  const auto *es = reinterpret_cast<const tov_elf_symbol *>(symbol);
  tov_vma size = 0;
  // A common symbol keeps its alignment in st_value under ELF, and this column shows that instead
  // of st_size.
  if (elf_view)
    size = symbol->section != nullptr && tov_is_com_section(symbol->section)
               ? es->internal_elf_sym.st_value
               : es->internal_elf_sym.st_size;
  tov_print_vma(file, stream, size);
  tov_elf_obj_data *d = is_elf(file) ? tov_elf_data(file) : nullptr;
  if (elf_view && d != nullptr && d->dynversym_section != 0 &&
      (d->dynverdef_section != 0 || d->dynverref_section != 0)) {
    // The low 15 bits are the version index and the top bit marks a hidden version. 0x8003 is
    // index 3, hidden, and is printed in parentheses.
    const uint32_t v = es->version & 0x7fffu;
    const char *vn = version_name(d, v);
    if ((es->version & 0x8000u) != 0) {
      int n = std::fprintf(stream, " (%s)", vn);
      // The printed text is three characters longer than the name, so n - 3 is the name's length
      // and it is padded to 10. Both branches thus fill 13 columns for short names: "Base" gives 7
      // characters and 6 spaces.
      for (int i = n - 3; i < 10; ++i) std::fputc(' ', stream);
    } else {
      std::fprintf(stream, "  %-11s", vn);
    }
  }
  if (elf_view) {
    // The whole byte is compared, not just the visibility bits, so a value with other bits set is
    // printed in hexadecimal.
    switch (es->internal_elf_sym.st_other) {
      case 0: break;
      case 1: std::fputs(" .internal", stream); break;
      case 2: std::fputs(" .hidden", stream); break;
      case 3: std::fputs(" .protected", stream); break;
      default:
        std::fprintf(stream, " 0x%02x", static_cast<unsigned>(es->internal_elf_sym.st_other));
        break;
    }
  }
  std::fprintf(stream, " %s", shown);
}
