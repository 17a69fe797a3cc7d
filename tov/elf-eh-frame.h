// Editing of `.eh_frame` sections (DWARF call-frame information with the
// pointer encodings of the exception-handling ABI).  Garbage collection
// and the discarding pass parse each input's `.eh_frame` into entries
// (CIEs, FDEs, the terminator); editing then drops the FDEs of code that
// did not reach the output and the CIEs left without FDEs, merges CIEs
// that are byte-identical across inputs of one output section, and keeps
// one zero terminator, that of the last input.  The final link maps the
// offsets of relocations through `tov_eh_map_offset` and writes the edited
// section with `_tov_elf_write_section_eh_frame`.
//
// A section that cannot be parsed is not an error of the link: one line
//
//     lk: error in a.o(.eh_frame); no .eh_frame_hdr table will be created.
//
// is printed and the section is copied as it is.  Every field is read
// through a bounded view; LEB128 numbers hold at most 32 bits.
#pragma once

#include <cstdint>

#include "tov/elf-discard.h"
#include "tov/elf.h"
#include "tov/linker.h"

struct tov_eh_cie_record;

// One CIE, FDE or terminator of an input `.eh_frame`.
struct tov_eh_frame_entry {
  // FDE: its CIE (after editing, the CIE chosen for the output, which may
  // lie in another input).  Merged CIE: the CIE it was merged with.
  tov_eh_frame_entry *cie;
  // FDE: the next FDE of the same code section.
  tov_eh_frame_entry *next_fde;
  // CIE: its description while CIEs are merged (null: not merged).
  tov_eh_cie_record *record;
  // Kept CIE: the `.eh_frame` section that holds it.
  tov_section *section;
  uint32_t *set_loc_offsets;  // count, then each DW_CFA_set_loc operand offset
  uint32_t reloc_index;       // first relocation at or after the entry
  uint32_t size;              // with the length word, without trailing nops
  uint32_t offset;            // in the input section
  uint32_t new_offset;        // in the edited section
  uint8_t fde_encoding, lsda_encoding;
  uint8_t lsda_offset;         // FDE: LSDA pointer from the initial location
  uint8_t personality_offset;  // CIE: personality pointer from the version byte
  unsigned is_cie : 1;
  unsigned removed : 1;
  unsigned add_augmentation_size : 1;
  unsigned make_relative : 1;
  unsigned gc_mark : 1;
  unsigned make_lsda_relative : 1;
  unsigned make_personality_relative : 1;
  unsigned personality_relative : 1;
  unsigned add_fde_encoding : 1;
  unsigned merged : 1;
  unsigned kept : 1;
};
static_assert(sizeof(tov_eh_frame_entry) == 64, "tov_eh_frame_entry grew");

// The section info of an `.eh_frame` section (content kind eh_frame).
struct tov_eh_frame_section_info {
  uint32_t count;
  void *cie_records;            // the CIE descriptions while CIEs are merged (heap)
  tov_eh_frame_entry *entries;  // `count` entries, in input order
};

// The link's frame state (`eh_frame_info` of the ELF link hash table).
struct tov_eh_frame_hdr_info;
tov_eh_frame_hdr_info *tov_eh_frame_info_of(tov_link_info *info);
// Frees the link's frame state (with the ELF link hash table).
void tov_eh_release_frame_info(void *eh_frame_info);

// Whether the relocation at `offset` of the cookie's section refers to a
// discarded section (tov/elf-discard.h's `_tov_elf_reloc_target_discarded`).
typedef bool (*tov_eh_discarded_fn)(tov_vma offset, void *cookie);

// CIEs are merged unless the link is relocatable.
void tov_eh_begin_parsing(tov_link_info *info);
// Parses the section and attaches its section info; a malformed section
// gets its message and none.
void tov_eh_parse_section(tov *input, tov_link_info *info, tov_section *section,
                          tov_elf_reloc_cookie *cookie);
// True when compact tables were ordered by the address of their code and
// sized for their terminators.
bool tov_eh_end_parsing(tov_link_info *info);
// A compact `.eh_frame_entry` table: its first relocation names the code
// it describes, which records the table (and garbage collection keeps the
// table with the code).  `record` lists the table for ordering (the
// discarding pass; garbage collection passes false).
void tov_eh_parse_entry_section(tov *input, tov_link_info *info, tov_section *section,
                                tov_elf_reloc_cookie *cookie, bool record);
// Writes a compact table and, when it was sized for one, its terminator
// (the end of the code, 0x015d5d01); fails on entries out of order or
// past the end of their code.
bool tov_eh_write_entry_section(tov *output, tov_section *section, uint8_t *contents);
// Garbage collection: marks the relocations of the FDEs of `code` and,
// once, of their CIEs.
bool tov_eh_mark_fdes(tov_link_info *info, tov_section *code, tov_section *eh_frame,
                      bool (*mark_reloc)(tov_link_info *, tov_section *, void *,
                                         tov_elf_reloc_cookie *),
                      void *mark_hook, tov_elf_reloc_cookie *cookie);
// Drops entries of discarded code and merges CIEs; true when the size changed.
bool tov_eh_edit_section(tov *input, tov_link_info *info, tov_section *section,
                         tov_eh_discarded_fn discarded, tov_elf_reloc_cookie *cookie);
// The output offset of input offset `offset`: -1 when its entry was
// removed, -2 when the relocation there is no longer needed.
int64_t tov_eh_map_offset(tov *output, tov_link_info *info, tov_section *section,
                          int64_t offset);
// Writes an `.eh_frame` input section (edited or as it is).  A pointer size
// of 0 for the output fails the link with a message.
bool _tov_elf_write_section_eh_frame(tov *output, tov_link_info *info, tov_section *section,
                                     uint8_t *contents);

// The `.eh_frame_hdr` of --eh-frame-hdr: the section made by the
// emulation after the inputs are opened, recorded here.
void tov_eh_set_header_section(tov_link_info *info, tov_section *section);
tov_section *tov_eh_header_section(tov_link_info *info);
// Drops the header (exclude flag) when nothing keeps it: no header form,
// no output section, or no `.eh_frame` input in the output.
bool tov_eh_keep_or_strip_header(tov_link_info *info);
// After editing: the header's size (8, or 12 plus 8 per kept FDE with a
// search table); records it in the output's ELF data for the
// PT_GNU_EH_FRAME segment.  False when there is no header.
bool tov_eh_size_header(tov *output, tov_link_info *info);
// Final link, compact form: the ordered tables get their places behind
// the header in its output section.
void _tov_elf_fixup_eh_frame_hdr(tov_link_info *info);
// At the end of the final link, after every `.eh_frame` was written: the
// header and its table of (initial location, FDE) pairs sorted by
// location, both relative to the header.  A section that could not be
// parsed, or an FDE whose location cannot be decoded, leaves the table out
// (encodings 0xff).
bool _tov_elf_write_section_eh_frame_hdr(tov *output, tov_link_info *info);

// Pieces for tests and the fuzz target.
struct tov_eh_uleb {
  uint32_t value;
  uint32_t length;  // 0: runs past the end or needs more than 32 bits
};
tov_eh_uleb tov_eh_get_uleb128(const uint8_t *p, const uint8_t *end);
tov_eh_uleb tov_eh_get_sleb128(const uint8_t *p, const uint8_t *end);
// Bytes of one call-frame instruction at p, or 0 for an unknown opcode or
// an overrun.  `width` is the FDE encoding's pointer width.
uint32_t tov_eh_skip_cfa_instruction(const uint8_t *p, const uint8_t *end, uint32_t width);
// Width of a pointer encoding (0: invalid or omitted).
uint32_t tov_eh_encoding_width(uint8_t encoding, uint32_t pointer_size);

// Backend defaults.
uint32_t _tov_elf_eh_frame_pointer_size(tov *file, tov_section *section);
bool _tov_elf_eh_frame_may_be_relative(tov *file, tov_link_info *info, tov_section *section);
