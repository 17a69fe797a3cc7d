// File positions of an ELF output: the layout driver that runs once per
// output, the placement of a relocatable object (headers in index order
// after the file header) and of an executable (segments first, with file
// offsets congruent to addresses modulo the page size, then the other
// sections), the program headers with their offsets, sizes, alignments
// and flags, and the header size the linker core uses for SIZEOF_HEADERS.
//
// Every position is computed in 64 bits and must end within the 32-bit
// offsets of ELF32: an output that would pass 4 GiB fails with "File too
// big" rather than wrapping onto earlier contents.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tov/elf-strtab.h"
#include "tov/elf-write.h"
#include "tov/libtov.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "tov/tovio.h"

namespace {

constexpr const char kModule[] = "tov/elf";
// Exclusive bound: the positions tested against it may be ends, so one of exactly 4 GiB passes,
// since the last byte then sits at 0xffffffff.
constexpr uint64_t kFileLimit = uint64_t{1} << 32;

// False with "File too big" when a position or end lies past 4 GiB.
bool within_file_limit(uint64_t position) {
  if (position <= kFileLimit) return true;
  tov_set_error(tov_error_file_too_big);
  return false;
}

bool is_core(const tov *output) {
  return tov_elf_data(output)->header.e_type == ET_CORE;
}

// Matches sections such as .tbss: they have a size but take neither file space nor room in the
// address space of a PT_LOAD. Callers count that size in a PT_TLS segment and treat it as zero
// elsewhere.
bool tls_nobits(const tov_elf_internal_section_header *h) {
  return h->sh_type == SHT_NOBITS && (h->sh_flags & SHF_TLS);
}

// The null section test separates relocation headers that exist only as headers from REL/RELA
// contents that are real output sections. The first kind is left unplaced until
// _tov_elf_place_reloc_sections runs; the second is positioned like other contents.
bool is_reloc_header(const tov_elf_internal_section_header *h) {
  return (h->sh_type == SHT_REL || h->sh_type == SHT_RELA) && h->section == nullptr;
}

// Index 0 is excluded because the stored indices can be 0 when the output has no such table, and
// header 0 must not then pass for one.
bool is_symbol_table_header(const tov_elf_obj_data *t, uint32_t i) {
  return i != 0 && (i == t->symtab_section || i == t->symtab_shndx_section ||
                    i == t->strtab_section);
}

tov_elf_internal_section_header *hdr_of(tov_section *s) {
  return &tov_elf_section_data_of(s)->this_hdr;
}

// Yields 0 for a power of 32 or more, where the shift would be undefined and the result would not
// fit. Code that uses the result as a divisor must test for 0 first.
uint32_t align_of(const tov_section *s) {
  return s->alignment_power < 32 ? uint32_t{1} << s->alignment_power : 0;
}

// Whether header h lies inside program header p.
bool section_in_segment(const tov_elf_internal_section_header *h,
                        const tov_elf_internal_program_header *p, bool check_vma) {
  bool tls = (h->sh_flags & SHF_TLS) != 0;
  // A TLS section may belong to PT_TLS, PT_GNU_RELRO or PT_LOAD and to no other type; a section
  // without TLS is refused by PT_TLS and PT_PHDR.
  if (tls ? !(p->p_type == PT_TLS || p->p_type == PT_GNU_RELRO || p->p_type == PT_LOAD)
          : (p->p_type == PT_TLS || p->p_type == PT_PHDR))
    return false;
  // The offset is compared before the subtraction so that a section starting ahead of the segment
  // cannot wrap into a large value that looks valid. NOBITS sections skip the test, having no
  // bytes in the file.
  if (h->sh_type != SHT_NOBITS &&
      !(h->sh_offset >= p->p_offset &&
        h->sh_offset - p->p_offset + h->sh_size <= p->p_filesz))
    return false;
  // Outside PT_TLS a .tbss-like section counts as empty, so it may stand at the very end of a
  // PT_LOAD without exceeding p_memsz.
  uint64_t size = (tls_nobits(h) && p->p_type != PT_TLS) ? 0 : h->sh_size;
  if (check_vma && (h->sh_flags & SHF_ALLOC) &&
      !(h->sh_addr >= p->p_vaddr && uint64_t(h->sh_addr - p->p_vaddr) + size <= p->p_memsz))
    return false;
  // An empty section exactly at the start or end of a non-empty PT_DYNAMIC would pass the range
  // tests above although it only touches the segment. Here it must lie strictly inside, in the
  // file and in memory as far as each applies.
  if (p->p_type == PT_DYNAMIC && h->sh_size == 0 && p->p_memsz != 0) {
    bool in_file = h->sh_type == SHT_NOBITS ||
                   (h->sh_offset > p->p_offset && h->sh_offset - p->p_offset < p->p_filesz);
    bool in_memory = !(h->sh_flags & SHF_ALLOC) ||
                     (h->sh_addr > p->p_vaddr && h->sh_addr - p->p_vaddr < p->p_memsz);
    if (!(in_file && in_memory)) return false;
  }
  return true;
}

void print_segment(const tov_elf_segment_map *m) {
  // stdout is flushed before anything goes to stderr so that the two streams keep their order when
  // they share a terminal or log.
  std::fflush(stdout);
  const char *name = _tov_elf_segment_type_name(m->p_type);
  // Types without a name print as an offset into their reserved range, so 0x70000001 appears as
  // LOPROC+0000001; anything outside both ranges prints as plain hex.
  if (name != nullptr)
    std::fprintf(stderr, "%s:", name);
  else if (m->p_type >= 0x70000000 && m->p_type <= 0x7fffffff)
    std::fprintf(stderr, "LOPROC+%7.7x:", m->p_type - 0x70000000);
  else if (m->p_type >= 0x60000000 && m->p_type <= 0x6fffffff)
    std::fprintf(stderr, "LOOS+%7.7x:", m->p_type - 0x60000000);
  else
    std::fprintf(stderr, "%8.8x:", m->p_type);
  for (uint32_t i = 0; i < m->count; ++i) std::fprintf(stderr, " %s", m->sections[i]->name);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// Zeros written where contents follow sections without file space.
bool write_zeros(tov *output, uint64_t offset, uint64_t count) {
  // The limit is tested before allocation, so an impossible position fails without reserving
  // memory or moving the file pointer.
  if (!within_file_limit(offset + count)) return false;
  void *buffer = tov_heap_zalloc(static_cast<size_t>(count ? count : 1));
  if (buffer == nullptr) return false;
  bool ok = tov_file_seek(output, static_cast<int64_t>(offset), 0) == 0 &&
            tov_write_bytes(buffer, static_cast<int64_t>(count), output) ==
                static_cast<int64_t>(count);
  std::free(buffer);
  return ok;
}

}  // namespace

// Gives one header its file position, copies it to the attached section, and returns the position
// just after its contents, which callers feed into the next call. On overflow it returns
// TOV_ELF_UNPLACED with the error set and leaves header and section untouched.
tov_file_ptr _tov_elf_place_section_at(tov_elf_internal_section_header *h,
                                       tov_file_ptr offset, bool align) {
  // Rounds up by division, so the alignment need not be a power of two: offset 0x35 with alignment
  // 4 becomes 0x38. Alignments 0 and 1 both mean no constraint.
  if (align && h->sh_addralign > 1)
    offset = (offset + h->sh_addralign - 1) / h->sh_addralign * h->sh_addralign;
  // A NOBITS section still receives an offset, but the next item may start at that same offset.
  uint64_t end = offset + (h->sh_type != SHT_NOBITS ? h->sh_size : 0);
  if (!within_file_limit(end)) return TOV_ELF_UNPLACED;
  h->sh_offset = offset;
  if (h->section != nullptr) h->section->filepos = offset;
  return end;
}

namespace {

// Segments and their sections.
bool place_load_sections(tov *output, tov_link_info *info) {
  // Walks the segment map once with a running file offset, off, and fills one program header per
  // map entry. Sections of PT_LOAD segments get final positions here; segments of other types
  // mostly get just sizes, alignment and flags, and place_other_sections completes their offsets
  // once the remaining sections are placed.
  tov_elf_obj_data *t = tov_elf_data(output);
  const tov_elf_backend *bed = _tov_elf_out_backend(output);
  const tov_elf_size_info *si = bed->size_info;
  tov_elf_internal_header *eh = &t->header;

  // Without link info the map is built afresh even if one exists; during a link an existing map is
  // kept.
  if ((info == nullptr || t->segment_map == nullptr) && !_tov_elf_build_segment_map(output, info))
    return false;
  uint32_t alloc = 0;
  uint32_t header_pad = 0;
  for (tov_elf_segment_map *m = t->segment_map; m != nullptr; m = m->next) {
    ++alloc;
    if (m->header_size != 0) header_pad = m->header_size;
  }
  eh->e_phoff = alloc ? si->sizeof_ehdr : 0;
  eh->e_phentsize = alloc ? si->sizeof_phdr : 0;
  eh->e_phnum = alloc;
  uint64_t needed = uint64_t{alloc} * si->sizeof_phdr;
  // A negative size means nothing has fixed it yet. If _tov_elf_header_bytes has already reported
  // a size to the linker, addresses may depend on it, so the map must fit within that reservation.
  if (t->program_header_size < 0)
    t->program_header_size = static_cast<int64_t>(needed);
  else
    TOV_ASSERT(kModule, static_cast<uint64_t>(t->program_header_size) >= needed);
  if (alloc == 0) {
    t->next_file_pos = si->sizeof_ehdr;
    return true;
  }
  TOV_ASSERT(kModule, t->program_header_size % si->sizeof_phdr == 0);
  // assign_file_positions later writes as many entries as program_header_size holds, which can
  // exceed the number of segments. The array is sized for that count, and its zeroed tail is
  // written as PT_NULL entries.
  uint64_t entries = static_cast<uint64_t>(t->program_header_size) / si->sizeof_phdr;
  if (entries < alloc) entries = alloc;
  auto *phdrs = static_cast<tov_elf_internal_program_header *>(
      tov_pool_zalloc_array(output, entries, sizeof(tov_elf_internal_program_header)));
  if (phdrs == nullptr) return false;
  t->phdr = phdrs;

  const bool paged = (output->flags & TOV_D_PAGED) != 0;
  uint64_t maxpagesize = paged && bed->max_page_size ? bed->max_page_size : 1;
  uint64_t off = si->sizeof_ehdr + uint64_t{alloc} * si->sizeof_phdr;
  // Turns the header size requested by the map into padding after the real headers. With a 52-byte
  // file header and three 32-byte program headers, off is 148; a request of 4096 gives 3948 bytes
  // of padding, and a request below 148 gives none.
  header_pad = header_pad < off ? 0 : static_cast<uint32_t>(header_pad - off);
  off += header_pad;

  uint32_t j = 0;
  for (tov_elf_segment_map *m = t->segment_map; m != nullptr; m = m->next, ++j) {
    tov_elf_internal_program_header *p = &phdrs[j];
    const bool core_note = m->p_type == PT_NOTE && is_core(output);
    // Core notes keep their order because section 0 is the one that carries the contents below.
    // The sort is stable, so sections that compare equal stay in map order.
    if (m->count > 1 && !core_note)
      std::stable_sort(m->sections, m->sections + m->count, [](tov_section *a, tov_section *b) {
        return _tov_elf_compare_sections_for_segments(a, b) < 0;
      });
    p->p_type = m->p_type;
    p->p_flags = m->p_flags;
    // A segment without sections starts at address 0 here; place_other_sections supplies the
    // address if it covers the file header or program headers.
    p->p_vaddr = m->count ? m->sections[0]->vma - m->p_vaddr_offset : 0;
    p->p_paddr = m->p_paddr_valid ? m->p_paddr
                 : m->count      ? m->sections[0]->lma - m->p_vaddr_offset
                                 : 0;
    if (p->p_type == PT_LOAD && paged) {
      // This overwrites maxpagesize, so later PT_LOAD segments without an alignment of their own
      // inherit the value.
      if (m->p_align_valid) maxpagesize = m->p_align;
      p->p_align = static_cast<uint32_t>(maxpagesize);
    } else if (m->p_align_valid) {
      p->p_align = m->p_align;
    } else {
      // For a segment with sections, 0 is a starting value that the section loop raises to the
      // strictest section alignment.
      p->p_align = m->count == 0 ? uint32_t{1} << si->log_file_align : 0;
    }

    bool no_contents = false;
    uint64_t taken_back = 0;
    if (p->p_type == PT_LOAD && m->count > 0) {
      uint64_t align;
      if (m->p_align_valid) {
        align = p->p_align;
      } else {
        align = maxpagesize;
        for (uint32_t i = 0; i < m->count; ++i)
          align = std::max<uint64_t>(align, align_of(m->sections[i]));
      }
      no_contents = true;
      for (uint32_t i = 0; i < m->count; ++i) {
        tov_section *s = m->sections[i];
        // This must be settled before the offset is chosen: the segment counts as having no
        // contents only if every section in it ends up NOBITS.
        if ((s->flags & (SEC_LOAD | SEC_HAS_CONTENTS)) == 0) hdr_of(s)->sh_type = SHT_NOBITS;
        if (hdr_of(s)->sh_type != SHT_NOBITS) no_contents = false;
      }
      // File offset congruent to the address modulo the alignment.
      uint64_t advance = align ? (uint64_t(p->p_vaddr) - off) % align : 0;
      off += advance;
      // A segment with no file contents needs a congruent p_offset but no space, so the advance is
      // remembered and undone after the segment.
      if (no_contents) taken_back = advance;
    }
    if (p->p_type == PT_DYNAMIC && m->count > 1 &&
        std::strcmp(m->sections[0]->name, ".dynamic") != 0) {
      _tov_error_handler("%B: The first section in the PT_DYNAMIC segment is not the .dynamic section",
                         output);
      tov_set_error(tov_error_bad_value);
      return false;
    }
    if (p->p_type == PT_NOTE)
      for (uint32_t i = 0; i < m->count; ++i) hdr_of(m->sections[i])->sh_type = SHT_NOTE;

    p->p_offset = 0;
    p->p_filesz = 0;
    p->p_memsz = 0;
    const uint32_t phdr_bytes = alloc * si->sizeof_phdr;
    if (m->includes_file_header) {
      if (!m->p_flags_valid) p->p_flags |= PF_R;
      p->p_filesz = p->p_memsz = si->sizeof_ehdr;
      if (m->count > 0) {
        // The headers sit directly below the first section in memory, so its address must be at
        // least off or the subtraction would go below zero.
        if (p->p_vaddr < off) {
          _tov_error_handler("%B: Not enough room for program headers, try linking with -N",
                             output);
          tov_set_error(tov_error_bad_value);
          return false;
        }
        // Moves the start of the segment back to file offset 0. With the first section at
        // 0x080480a0 and off at 0xa0, p_vaddr becomes 0x08048000.
        p->p_vaddr -= static_cast<uint32_t>(off);
        if (!m->p_paddr_valid) p->p_paddr -= static_cast<uint32_t>(off);
      }
    }
    if (m->includes_program_headers) {
      if (!m->p_flags_valid) p->p_flags |= PF_R;
      if (!m->includes_file_header) {
        // Without the file header the segment begins just past it, so the address moves back by
        // the distance from there to off, not by the whole of off.
        p->p_offset = si->sizeof_ehdr;
        if (m->count > 0) {
          p->p_vaddr -= static_cast<uint32_t>(off - si->sizeof_ehdr);
          if (!m->p_paddr_valid) p->p_paddr -= static_cast<uint32_t>(off - si->sizeof_ehdr);
        }
      }
      p->p_filesz += phdr_bytes;
      p->p_memsz += phdr_bytes;
      if (m->count > 0) {
        p->p_filesz += header_pad;
        p->p_memsz += header_pad;
      }
    }
    if (p->p_type == PT_LOAD || core_note) {
      if (!m->includes_file_header && !m->includes_program_headers) {
        if (!within_file_limit(off)) return false;
        p->p_offset = static_cast<uint32_t>(off);
      } else {
        // Covers the bytes skipped by alignment between the headers and the first section. Headers
        // ending at 148 with off at 160 add 12 bytes, which keeps section offsets and addresses in
        // step. A segment with no contents grows in memory only.
        uint64_t gap = off - (uint64_t{p->p_offset} + p->p_filesz);
        p->p_memsz += static_cast<uint32_t>(gap);
        if (!no_contents) p->p_filesz += static_cast<uint32_t>(gap);
      }
    }

    for (uint32_t i = 0; i < m->count; ++i) {
      tov_section *s = m->sections[i];
      tov_elf_internal_section_header *h = hdr_of(s);
      uint32_t a = align_of(s);
      if ((p->p_type == PT_LOAD || p->p_type == PT_TLS) &&
          (h->sh_type != SHT_NOBITS ||
           ((h->sh_flags & SHF_ALLOC) && !(tls_nobits(h) && p->p_type != PT_TLS)))) {
        // The end of the segment so far, as a load address. Its distance to the next section's lma
        // is a hole that must be added to the segment, because one program header can describe
        // only a contiguous range.
        tov_vma p_end = p->p_paddr + p->p_memsz;
        tov_vma gap = s->lma - p_end;
        // A section that starts before the current end, or an end that wrapped past the top of the
        // address space, cannot be reached by adding a gap. Its lma is moved up to the end and the
        // change is reported; its vma stays as it was.
        if (gap != 0 && (s->lma < p_end || p_end < p->p_paddr)) {
          _tov_error_handler("%B: section %A lma %#lx adjusted to %#lx", output, s,
                             static_cast<unsigned long>(s->lma),
                             static_cast<unsigned long>(p_end));
          s->lma = p_end;
          gap = 0;
        }
        p->p_memsz += gap;
        if (h->sh_type != SHT_NOBITS) {
          uint64_t fill = gap;
          // p_memsz already includes the gap, so this holds when earlier NOBITS sections made
          // memory larger than the file. Contents that follow need those bytes in the file too:
          // with p_filesz 0x100, p_memsz 0x140 and no gap, 0x40 zeros are written and both sizes
          // meet again.
          if (uint64_t{p->p_filesz} + gap < p->p_memsz) {
            fill = p->p_memsz - p->p_filesz;
            if (!write_zeros(output, off, fill)) return false;
          }
          off += fill;
          p->p_filesz += static_cast<uint32_t>(fill);
        }
      }
      if (core_note) {
        // In a core file the first section holds the entire note data, so it alone sets the
        // segment's size. The others are emptied, and the continue keeps them out of the size and
        // flag sums.
        if (i == 0) {
          h->sh_offset = off;
          s->filepos = off;
          off += h->sh_size;
          p->p_filesz = h->sh_size;
          p->p_memsz = 0;
          p->p_align = 1;
        } else {
          s->filepos = 0;
          s->size = 0;
          s->flags = 0;
          continue;
        }
      } else {
        if (p->p_type == PT_LOAD) {
          h->sh_offset = off;
          s->filepos = off;
          if (h->sh_type != SHT_NOBITS) off += h->sh_size;
        } else if (tls_nobits(h) && h->sh_offset == 0) {
          h->sh_offset = off + (a ? (uint64_t(h->sh_addr) - off) % a : 0);
          s->filepos = h->sh_offset;
        }
        if (h->sh_type != SHT_NOBITS) {
          p->p_filesz += h->sh_size;
          if (h->sh_flags & SHF_ALLOC) p->p_memsz += h->sh_size;
        } else if (h->sh_flags & SHF_ALLOC) {
          // Thread-local zero data adds to the memory size of PT_TLS, the template for each
          // thread, and not to that of a PT_LOAD.
          if (p->p_type == PT_TLS || !(h->sh_flags & SHF_TLS)) p->p_memsz += h->sh_size;
        }
        // Paged PT_LOAD segments keep the page alignment chosen earlier, and an explicit alignment
        // from the map is never raised.
        if (a > p->p_align && !m->p_align_valid && !(p->p_type == PT_LOAD && paged))
          p->p_align = a;
      }
      if (!m->p_flags_valid) {
        p->p_flags |= PF_R;
        if (h->sh_flags & SHF_EXECINSTR) p->p_flags |= PF_X;
        if (h->sh_flags & SHF_WRITE) p->p_flags |= PF_W;
      }
    }
    off -= taken_back;
    if (!within_file_limit(off)) return false;

    if (p->p_type == PT_LOAD && !is_core(output)) {
      // Neighbouring non-empty sections that share an address, as overlays do, cannot all fit the
      // address range, so for such a segment just the file offsets are checked.
      bool check_vma = true;
      for (uint32_t i = 1; i < m->count; ++i) {
        tov_section *a = m->sections[i - 1], *b = m->sections[i];
        auto size = [p](tov_section *s) {
          return (tls_nobits(hdr_of(s)) && p->p_type != PT_TLS) ? 0u : s->size;
        };
        if (a->vma == b->vma && size(a) != 0 && size(b) != 0) check_vma = false;
      }
      for (uint32_t i = 0; i < m->count; ++i) {
        tov_section *s = m->sections[i];
        tov_elf_internal_section_header *h = hdr_of(s);
        if (!section_in_segment(h, p, check_vma) && !tls_nobits(h)) {
          // A misfit is reported along with the segment's section list, but layout continues.
          _tov_error_handler("%B: section `%A' can't be allocated in segment %d", output, s,
                             static_cast<int>(j));
          print_segment(m);
        }
      }
    }
  }
  t->next_file_pos = off;
  return true;
}

bool place_other_sections(tov *output, tov_link_info *info) {
  tov_elf_obj_data *t = tov_elf_data(output);
  const tov_elf_backend *bed = _tov_elf_out_backend(output);
  const bool paged = (output->flags & TOV_D_PAGED) != 0;
  // Continues from the offset where place_load_sections stopped, so contents outside the segments
  // follow those inside. Headers are visited in index order.
  uint64_t off = t->next_file_pos;
  for (uint32_t i = 1; i < t->section_count; ++i) {
    tov_elf_internal_section_header *h = t->sections[i];
    tov_section *s = h->section;
    // A non-zero filepos means the section was already positioned with its segment; moving it
    // would break the match between offset and address.
    if (s != nullptr && s->filepos != 0) {
      TOV_ASSERT(kModule, h->sh_offset == s->filepos);
    } else if (h->sh_type == SHT_NOBITS && h->contents == nullptr && s != nullptr &&
               (h->sh_flags & SHF_ALLOC)) {
      TOV_ASSERT(kModule, h->sh_offset == s->filepos);
    } else if (h->sh_flags & SHF_ALLOC) {
      if (h->sh_size != 0)
        _tov_error_handler("%B: warning: allocated section `%s' not in segment", output,
                           s ? s->name : "*unknown*");
      // An allocated section that no segment placed still gets an offset congruent to its address,
      // modulo the page size when the output is paged and the section is not empty. The placement
      // call then skips alignment, which could disturb that.
      uint64_t align = (paged && h->sh_size != 0) ? bed->max_page_size : h->sh_addralign;
      if (align > 1) off += (uint64_t(h->sh_addr) - off) % align;
      off = _tov_elf_place_section_at(h, off, false);
      if (off == TOV_ELF_UNPLACED) return false;
    } else if (is_reloc_header(h) || is_symbol_table_header(t, i)) {
      // Relocation and symbol tables go behind everything else, so they carry this marker until a
      // later step places them.
      h->sh_offset = TOV_ELF_UNPLACED;
    } else {
      off = _tov_elf_place_section_at(h, off, true);
      if (off == TOV_ELF_UNPLACED) return false;
    }
  }

  // Addresses of the headers, for segments without sections.
  tov_vma filehdr_vaddr = 0, filehdr_paddr = 0;
  // Fallback used when no PT_LOAD covers the program headers: one maximum page plus the size of
  // the file header.
  tov_vma phdrs_vaddr = bed->max_page_size + bed->size_info->sizeof_ehdr, phdrs_paddr = 0;
  tov_elf_internal_program_header *p = t->phdr;
  for (tov_elf_segment_map *m = t->segment_map; m != nullptr; m = m->next, ++p) {
    if (p->p_type != PT_LOAD) continue;
    if (m->includes_file_header) {
      filehdr_vaddr = p->p_vaddr;
      filehdr_paddr = p->p_paddr;
    }
    if (m->includes_program_headers) {
      phdrs_vaddr = p->p_vaddr;
      phdrs_paddr = p->p_paddr;
      if (m->includes_file_header) {
        // When the same segment starts with the file header, the program headers begin right after
        // it.
        phdrs_vaddr += bed->size_info->sizeof_ehdr;
        phdrs_paddr += bed->size_info->sizeof_ehdr;
      }
    }
  }
  // (__ehdr_start is defined by the ELF link, which owns the symbol table.)

  p = t->phdr;
  // Second pass over the map: needs the section positions from the loop above and the header
  // addresses just collected. The program header pointer advances with the map, since entry n of
  // one belongs to entry n of the other.
  for (tov_elf_segment_map *m = t->segment_map; m != nullptr; m = m->next, ++p) {
    if (m->p_type == PT_GNU_RELRO) {
      tov_elf_internal_program_header *lp = nullptr;
      tov_elf_internal_program_header *q = t->phdr;
      for (tov_elf_segment_map *lm = t->segment_map; lm != nullptr; lm = lm->next, ++q) {
        if (q->p_type != PT_LOAD) continue;
        if (info != nullptr) {
          // A link finds the PT_LOAD that reaches relro_end and whose first section is at or above
          // relro_start. Without link info there is no such range, so the segment with the same
          // physical address is taken.
          if (q->p_vaddr < info->relro_end && q->p_vaddr + q->p_filesz >= info->relro_end &&
              lm->count > 0 && lm->sections[0]->vma >= info->relro_start) {
            lp = q;
            break;
          }
        } else if (q->p_paddr == p->p_paddr) {
          lp = q;
          break;
        }
      }
      if (lp != nullptr) {
        p->p_vaddr = lp->p_vaddr;
        p->p_paddr = lp->p_paddr;
        p->p_offset = lp->p_offset;
        if (info != nullptr) {
          // The protected range runs from the start of the PT_LOAD to relro_end: a start of
          // 0x0804af10 and an end of 0x0804b000 give 0xf0 bytes.
          p->p_filesz = info->relro_end - lp->p_vaddr;
        } else {
          if (!m->p_size_valid) TOV_ABORT(kModule, "assign_file_positions_for_non_load_sections");
          p->p_filesz = m->p_size;
        }
        p->p_memsz = p->p_filesz;
        if (!m->p_align_valid) p->p_align = 1;
        // The range is meant to be read-only after relocation, so it takes the PT_LOAD's flags
        // without PF_W.
        if (!m->p_flags_valid) p->p_flags = lp->p_flags & ~uint32_t{PF_W};
      } else {
        TOV_ASSERT(kModule, info == nullptr);
        // With no matching PT_LOAD the entry is cleared, which makes it PT_NULL, and it keeps its
        // slot so the count in the file header stays right.
        std::memset(p, 0, sizeof *p);
      }
    } else if (m->count > 0) {
      if (p->p_type == PT_LOAD || (m->p_type == PT_NOTE && is_core(output))) continue;
      TOV_ASSERT(kModule, !m->includes_file_header && !m->includes_program_headers);
      tov_section *first = m->sections[0];
      p->p_offset = static_cast<uint32_t>(first->filepos);
      p->p_filesz = 0;
      // Replaces the summed size with the distance from the first section to the end of the last
      // one that has contents, so alignment holes count. Sections at 0x154 and 0x178, the second
      // 0x24 long, give 0x48. Trailing NOBITS sections add nothing.
      for (uint32_t k = m->count; k-- > 0;) {
        tov_elf_internal_section_header *h = hdr_of(m->sections[k]);
        if (h->sh_type != SHT_NOBITS) {
          p->p_filesz = static_cast<uint32_t>(m->sections[k]->filepos - first->filepos + h->sh_size);
          break;
        }
      }
    } else if (m->includes_file_header) {
      p->p_vaddr = filehdr_vaddr;
      if (!m->p_paddr_valid) p->p_paddr = filehdr_paddr;
    } else if (m->includes_program_headers) {
      p->p_vaddr = phdrs_vaddr;
      if (!m->p_paddr_valid) p->p_paddr = phdrs_paddr;
    }
  }
  t->next_file_pos = off;
  return true;
}

bool assign_file_positions(tov *output, tov_link_info *info) {
  tov_elf_obj_data *t = tov_elf_data(output);
  const tov_elf_backend *bed = _tov_elf_out_backend(output);
  const tov_elf_size_info *si = bed->size_info;
  tov_elf_internal_header *eh = &t->header;

  // A relocatable object has no segments, so its sections are simply packed by alignment after the
  // file header.
  if (!(output->flags & (TOV_EXEC_P | TOV_DYNAMIC)) && output->format != tov_format_core) {
    uint64_t off = si->sizeof_ehdr;
    for (uint32_t i = 1; i < t->section_count; ++i) {
      tov_elf_internal_section_header *h = t->sections[i];
      if (is_reloc_header(h) || is_symbol_table_header(t, i)) {
        h->sh_offset = TOV_ELF_UNPLACED;
        continue;
      }
      off = _tov_elf_place_section_at(h, off, true);
      if (off == TOV_ELF_UNPLACED) return false;
    }
    t->next_file_pos = off;
  } else {
    if (!place_load_sections(output, info)) return false;
    if (!place_other_sections(output, info)) return false;
    // The backend hook runs after all segment values are computed and before they are written, so
    // its changes reach the file.
    if (bed->adjust_program_headers && !bed->adjust_program_headers(output, info)) return false;
    uint32_t count = t->program_header_size > 0
                         ? static_cast<uint32_t>(t->program_header_size / si->sizeof_phdr)
                         : 0;
    if (t->segment_map == nullptr) count = 0;
    if (count > 0 && (tov_file_seek(output, si->sizeof_ehdr, 0) != 0 ||
                      !tov_elf32_write_program_headers(output, t->phdr, count)))
      return false;
  }

  uint64_t align = uint64_t{1} << si->log_file_align;
  // The section header table follows the contents placed so far, rounded up to the file alignment:
  // with log_file_align 2, 0x1235 becomes 0x1238. Tables placed later start after it, because
  // next_file_pos moves to its end.
  uint64_t shoff = (t->next_file_pos + align - 1) / align * align;
  uint64_t end = shoff + uint64_t{eh->e_shnum} * si->sizeof_shdr;
  if (!within_file_limit(end)) return false;
  eh->e_shoff = static_cast<uint32_t>(shoff);
  t->next_file_pos = end;
  return true;
}

}  // namespace

bool _tov_elf_assign_output_layout(tov *output, tov_link_info *info) {
  // Makes repeated calls harmless: once a layout has succeeded, positions are not assigned again.
  if (output->output_begun) return true;
  tov_elf_obj_data *t = tov_elf_data(output);
  const tov_elf_backend *bed = _tov_elf_out_backend(output);
  if (bed->before_layout) bed->before_layout(output, info);
  if (!_tov_elf_prepare_file_header(output, info)) return false;

  tov_elf_header_walk walk{info, false};
  // The section callback has no return value to stop the walk, so failure comes back through the
  // walk structure. Headers must exist before they can be numbered, and numbers must exist before
  // positions are assigned.
  tov_map_over_sections(output, _tov_elf_build_section_header, &walk);
  if (walk.failed) return false;
  if (!_tov_elf_assign_section_numbers(output, info)) return false;

  tov_strtab *names = nullptr;
  // Without link info the symbol table is produced here and names receives its string table.
  // During a link names stays null, and the symbol table placement below is skipped.
  if (info == nullptr) {
    bool relocatable = (output->flags & TOV_HAS_RELOC) &&
                       !(output->flags & (TOV_EXEC_P | TOV_DYNAMIC));
    if ((output->symbol_count > 0 || relocatable) &&
        !_tov_elf_write_symbol_table(output, &names))
      return false;
    bool failed = false;
    tov_map_over_sections(output, tov_elf_set_group_contents, &failed);
    if (failed) {
      if (names) _tov_strtab_release(names);
      return false;
    }
  }

  tov_elf_internal_section_header *sh = &t->shstrtab_hdr;
  sh->sh_type = SHT_STRTAB;
  sh->sh_flags = 0;
  sh->sh_addr = 0;
  // The size is fixed at this point, so section names have to be in the string table before this
  // line.
  sh->sh_size = _tov_elf_strtab_byte_size(t->shstrtab);
  sh->sh_entsize = 0;
  sh->sh_link = 0;
  sh->sh_info = 0;
  sh->sh_addralign = 1;

  if (!assign_file_positions(output, info)) {
    if (names) _tov_strtab_release(names);
    return false;
  }

  // The symbol table, the extended index table if it is not empty, and the string table follow the
  // section header table. The strings are written at once because names is released here; an
  // unplaced result skips the remaining steps.
  if (names != nullptr) {
    uint64_t off = t->next_file_pos;
    off = _tov_elf_place_section_at(&t->symtab_hdr, off, true);
    if (off != TOV_ELF_UNPLACED && t->symtab_shndx_hdr.sh_size != 0)
      off = _tov_elf_place_section_at(&t->symtab_shndx_hdr, off, true);
    if (off != TOV_ELF_UNPLACED) off = _tov_elf_place_section_at(&t->strtab_hdr, off, true);
    bool ok = off != TOV_ELF_UNPLACED &&
              tov_file_seek(output, static_cast<int64_t>(t->strtab_hdr.sh_offset), 0) == 0 &&
              _tov_strtab_write(output, names);
    _tov_strtab_release(names);
    if (!ok) return false;
    t->next_file_pos = off;
  }
  // Set last, so a failed attempt does not count as a finished layout.
  output->output_begun = 1;
  return true;
}

// Places the relocation headers that layout marked TOV_ELF_UNPLACED, starting at next_file_pos and
// so behind everything already positioned. It must run after _tov_elf_assign_output_layout, and
// relocation sections that already have an offset are left alone.
bool _tov_elf_place_reloc_sections(tov *output) {
  tov_elf_obj_data *t = tov_elf_data(output);
  uint64_t off = t->next_file_pos;
  for (uint32_t i = 1; i < t->section_count; ++i) {
    tov_elf_internal_section_header *h = t->sections[i];
    if ((h->sh_type == SHT_REL || h->sh_type == SHT_RELA) && h->sh_offset == TOV_ELF_UNPLACED) {
      off = _tov_elf_place_section_at(h, off, true);
      if (off == TOV_ELF_UNPLACED) return false;
    }
  }
  t->next_file_pos = off;
  return true;
}

// Returns the bytes taken by the file header plus, unless the link is relocatable, the program
// headers. The first call stores the program header size, counted from the segment map if there is
// one and estimated otherwise, so later calls agree and place_load_sections can check the final
// map against it.
int _tov_elf_header_bytes(tov *file, tov_link_info *info) {
  tov_elf_obj_data *t = tov_elf_data(file);
  const tov_elf_size_info *si = _tov_elf_out_backend(file)->size_info;
  int64_t ret = si->sizeof_ehdr;
  if (info == nullptr || !info->relocatable) {
    int64_t phdr_size = t->program_header_size;
    if (phdr_size < 0) {
      uint32_t nodes = 0;
      for (tov_elf_segment_map *m = t->segment_map; m != nullptr; m = m->next) ++nodes;
      phdr_size = nodes ? int64_t{nodes} * si->sizeof_phdr : get_program_header_size(file, info);
      t->program_header_size = phdr_size;
    }
    ret += phdr_size;
  }
  return static_cast<int>(ret);
}

bool _tov_elf_section_in_segment(const tov_elf_internal_section_header *header,
                                 const tov_elf_internal_program_header *segment, bool check_vma) {
  return section_in_segment(header, segment, check_vma);
}
