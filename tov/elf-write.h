// The output side of the ELF layer: section headers, segments, file
// positions and writing an ELF32 file.
//
// An output descriptor's library sections become ELF section headers
// (tov/elf-headers.cc), its allocated sections are grouped into loadable
// segments (tov/elf-segments.cc), every header, segment and table gets its
// place in the file (tov/elf-layout.cc), and the file is written when the
// library closes the output (tov/elf-write.cc).  The ELF final link calls
// the layout with link information; any earlier write into the output, or
// closing an output that was never laid out, runs it without.
//
// Layout of a written executable, in file order:
//   file header (52) | program headers (32 each) | segment contents |
//   other sections in index order | .shstrtab | .symtab | .strtab |
//   relocation tables | section-header table (40 each)
#pragma once

#include <cstddef>
#include <cstdint>

#include "tov/elf.h"
#include "tov/targets.h"

struct tov_strtab;

// One program header of an ELF output; nodes form the list held in the
// output's tov_elf_obj_data.  A node is allocated with room for `count`
// section pointers (at least one).
struct tov_elf_segment_map {
  tov_elf_segment_map *next;
  uint32_t p_type;
  uint32_t p_flags;
  tov_vma p_paddr;
  tov_vma p_vaddr_offset;
  uint32_t p_align;
  uint32_t p_size;
  uint32_t header_size;
  unsigned p_flags_valid : 1;
  unsigned p_paddr_valid : 1;
  unsigned p_align_valid : 1;
  unsigned p_size_valid : 1;
  unsigned includes_file_header : 1;
  unsigned includes_program_headers : 1;
  uint32_t count;
  tov_section *sections[1];
};

// The backend table of an ELF output.
inline const tov_elf_backend *_tov_elf_out_backend(const tov *file) {
  return static_cast<const tov_elf_backend *>(file->target->backend_data);
}

// A section header's sh_offset while its place is decided later.
constexpr tov_file_ptr TOV_ELF_UNPLACED = ~tov_file_ptr{0};

// ---------------------------------------------------------------------
// Section headers (tov/elf-headers.cc).

// Argument of the header builder's section walk.
struct tov_elf_header_walk {
  tov_link_info *info;
  bool failed;
};

bool _tov_elf_prepare_file_header(tov *output, tov_link_info *info);
void _tov_elf_build_section_header(tov *output, tov_section *section, void *walk);
bool _tov_elf_init_reloc_header(tov *output, tov_elf_reloc_data *slot,
                                tov_section *section, bool use_rela);
bool _tov_elf_assign_section_numbers(tov *output, tov_link_info *info);
// Walk callback; `failed` is a bool*.
void tov_elf_set_group_contents(tov *output, tov_section *section, void *failed);
uint32_t _tov_elf_index_of_section(tov *file, tov_section *section);
tov_elf_internal_section_header *_tov_elf_section_reloc_header(tov_section *section);
uint32_t _tov_elf_default_section_type(uint32_t section_flags);
// The ELF data of an output section, made (zeroed, from the arena) when
// the section has none yet; null when memory runs out.
tov_elf_section_data *_tov_elf_output_section_data(tov *output, tov_section *section);

// ---------------------------------------------------------------------
// Segments (tov/elf-segments.cc).

uint32_t get_program_header_size(tov *output, tov_link_info *info);
bool _tov_elf_build_segment_map(tov *output, tov_link_info *info);
int _tov_elf_compare_sections_for_segments(const tov_section *a, const tov_section *b);
tov_elf_segment_map *_tov_elf_make_load_segment(tov *output, tov_section **sections,
                                                uint32_t from, uint32_t to,
                                                bool headers);
tov_elf_segment_map *_tov_elf_make_dynamic_segment(tov *output, tov_section *section);
const char *_tov_elf_segment_type_name(uint32_t type);
tov_elf_internal_program_header *_tov_elf_segment_of_section(tov *file,
                                                             tov_section *section);
// Writable in the sense of segment building and SHF_WRITE.
bool _tov_elf_section_is_writable(const tov_section *section);
// Appends a node of the linker script's PHDRS to the output's map.
bool _tov_elf_record_phdr(tov *file, uint32_t type, bool flags_valid, uint32_t flags,
                          bool at_valid, tov_vma at, bool includes_file_header,
                          bool includes_program_headers, uint32_t count,
                          tov_section **sections);

// ---------------------------------------------------------------------
// File positions (tov/elf-layout.cc).

bool _tov_elf_assign_output_layout(tov *output, tov_link_info *info);
// Whether the section of `header` lies inside `segment` (by file range,
// and with `check_vma` by address for an allocated section).
bool _tov_elf_section_in_segment(const tov_elf_internal_section_header *header,
                                 const tov_elf_internal_program_header *segment, bool check_vma);
// The offset after the header's contents; TOV_ELF_UNPLACED with "File too
// big" when the header would not lie within the 32-bit file offsets.
tov_file_ptr _tov_elf_place_section_at(tov_elf_internal_section_header *hdr,
                                       tov_file_ptr offset, bool align);
bool _tov_elf_place_reloc_sections(tov *output);
int _tov_elf_header_bytes(tov *file, tov_link_info *info);

// ---------------------------------------------------------------------
// Writing (tov/elf-write.cc).

bool _tov_elf_write_object_file(tov *output);
bool _tov_elf_write_corefile(tov *output);
bool _tov_elf_write_section_bytes(tov *output, tov_section *section, const void *data,
                                  tov_file_ptr offset, tov_size_type count);
bool tov_elf32_write_headers(tov *output);
bool tov_elf32_write_program_headers(tov *output,
                                     const tov_elf_internal_program_header *phdrs,
                                     uint32_t count);
// Walk callback; `failed` is a bool*.
void tov_elf32_write_relocs(tov *output, tov_section *section, void *failed);
int64_t _tov_elf_symbol_index(tov *output, tov_symbol **slot);
// False when some contents could not be read: a digest over part of the
// output would be wrong.
bool tov_elf32_digest_contents(tov *output,
                               void (*process)(const void *bytes, size_t length,
                                               void *data),
                               void *data);
bool _tov_elf_symbol_is_global(tov *file, tov_symbol *symbol);
// The symbol table of an output written without a link; *names receives
// the symbol-name table to place and write.
bool _tov_elf_write_symbol_table(tov *output, tov_strtab **names);
