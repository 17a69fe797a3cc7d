// Shared MIPS ELF code.
//
// Relocation fields (tov/elfxx-mips-reloc.cc): reading and writing a field
// of 1, 2, 4 or 8 bytes in the data byte order; the rearrangement that
// makes a MIPS16 or microMIPS instruction look like a standard 32-bit MIPS
// instruction while a relocation is read or applied; the in-place (REL)
// addend; pairing a HI16 or GOT16 with its LO16; the final store with the
// JAL-to-JALX rule and the jump-to-branch shortening; and the howto special
// functions P, H, G and L of the relocation tables (tov/elf32-mips.h) with
// the list of HI16 relocations waiting for their LO16.
//
// Section and symbol hooks (tov/elfxx-mips.cc): the MIPS section types and
// their required names, the gp value of `.reginfo` and `.MIPS.options`,
// output section types and flags, the MIPS special symbol section indices,
// the st_other ISA marks and the machine number from the header flags.
//
// Every field access is checked against the section: a relocation whose
// field (4 bytes for the rearranged 32-bit forms) does not lie wholly
// inside the section is refused, never applied.
#pragma once

#include <cstdint>

#include "tov/bytes.h"
#include "tov/elf.h"
#include "tov/elf32-mips.h"
#include "tov/reloc.h"
#include "tov/tov.h"

struct tov_link_info;

// ---------------------------------------------------------------------
// Fields.

// 32-bit microMIPS instructions as two halfwords in the data byte order.
void micromips_put_insn32(const tov_target *target, uint32_t value, uint8_t *location);
uint32_t micromips_get_insn32(const tov_target *target, const uint8_t *location);

// Rearranges the 4 bytes at `location` for a MIPS16 or microMIPS type and
// back; no effect for other types.  `jal_form` selects, for R_MIPS16_26
// only, the scattered layout of the MIPS16 JAL instruction.  (Inline: most
// relocations are of the other types and pass by here twice.)
void mips_elf_unpack_shuffled_field(tov *file, uint32_t type, bool jal_form, uint8_t *location);
void mips_elf_repack_shuffled_field(tov *file, uint32_t type, bool jal_form, uint8_t *location);
inline void mips_elf_unpack_field(tov *file, uint32_t type, bool jal_form, uint8_t *location) {
  if (mips_reloc_shuffled_p(type)) mips_elf_unpack_shuffled_field(file, type, jal_form, location);
}
inline void mips_elf_repack_field(tov *file, uint32_t type, bool jal_form, uint8_t *location) {
  if (mips_reloc_shuffled_p(type)) mips_elf_repack_shuffled_field(file, type, jal_form, location);
}

// Bytes of a howto's field by its size code; 0xffffffff for a code no
// field has.
inline uint32_t mips_elf_field_bytes(const tov_reloc_howto *howto) {
  switch (howto->size) {
    case 0: return 1;
    case 1: return 2;
    case 2: case -2: return 4;
    case 3: return 0;
    case 4: return 8;
    case 8: return 16;
    default: return 0xffffffffu;
  }
}
// Bytes a relocation of this howto touches at its place: the field width,
// 4 for the rearranged forms.
inline uint32_t mips_elf_field_extent(const tov_reloc_howto *howto) {
  uint32_t bytes = mips_elf_field_bytes(howto);
  if (mips_reloc_shuffled_p(howto->type) && bytes < 4) bytes = 4;
  return bytes;
}
// True when the field of `howto` at `offset` lies inside `size` bytes.
inline bool mips_elf_field_fits(const tov_reloc_howto *howto, uint64_t offset, uint64_t size) {
  if (howto == nullptr) return false;
  uint32_t bytes = mips_elf_field_extent(howto);
  if (bytes == 0xffffffffu) return false;
  return tov_range_fits(offset, bytes, size);
}
// The bound every field access is checked against: the section's size,
// or its size before relaxation when that is smaller (and the file is not
// being written); in target bytes.
uint64_t mips_elf_section_limit(const tov_section *section);

// The raw field at contents + the relocation's offset (the low 32 bits of
// an 8-byte field).  The caller has checked the field fits.
uint32_t mips_elf_obtain_contents(const tov_reloc_howto *howto,
                                  const tov_elf_internal_reloc *reloc, tov *file,
                                  const uint8_t *contents);
// The in-place addend, or false when the field does not lie inside the
// `size` bytes of contents.
bool mips_elf_read_field_addend(tov *file, const tov_elf_internal_reloc *reloc,
                                const tov_reloc_howto *howto, uint8_t *contents,
                                uint64_t size, tov_vma *addend);
// Combines the addend of a HI16/GOT16 with its matching LO16 (searched from
// `reloc` to `relend`): TRUE when one was found (and its field lies inside
// the contents), FALSE otherwise.
bool mips_elf_add_paired_lo16_addend(tov *file, const tov_elf_internal_reloc *reloc,
                                     const tov_elf_internal_reloc *relend,
                                     uint8_t *contents, uint64_t size, tov_vma *addend);
// The combining step of mips_elf_add_paired_lo16_addend for a LO16 `lo`
// already found, whose howto is `lo_howto`: FALSE when there is no howto
// or its field lies outside the contents.
bool mips_elf_combine_lo16_addend(tov *file, const tov_elf_internal_reloc *lo,
                                  const tov_reloc_howto *lo_howto, uint8_t *contents,
                                  uint64_t size, tov_vma *addend);
// Stores a relocated value; FALSE after an error report (cross-ISA jump
// through something that is not JAL/JALX, or a field outside the section).
bool mips_elf_perform_relocation(tov_link_info *info, const tov_reloc_howto *howto,
                                 const tov_elf_internal_reloc *reloc, tov_vma value,
                                 tov *input, tov_section *input_section, uint8_t *contents,
                                 bool cross_isa_jump);
// The same with the section's bound given (mips_elf_section_limit of
// `input_section`, computed once by a caller that stores many fields).
bool mips_elf_perform_relocation_within(tov_link_info *info, const tov_reloc_howto *howto,
                                        const tov_elf_internal_reloc *reloc, tov_vma value,
                                        tov *input, tov_section *input_section,
                                        uint8_t *contents, uint64_t limit, bool cross_isa_jump);

// Inserts a value into a 1, 2 or 4-byte field with the howto's overflow
// check (the library's generic insertion).
tov_reloc_status mips_elf_insert_field(const tov_reloc_howto *howto, tov *file,
                                       tov_vma value, uint8_t *location);

// ---------------------------------------------------------------------
// Special functions of the relocation tables.

tov_reloc_status _tov_mips_elf_apply_plain_reloc(tov *file, tov_reloc_entry *entry,
                                                 tov_symbol *symbol, void *data,
                                                 tov_section *input_section, tov *output,
                                                 char **message);
tov_reloc_status _tov_mips_elf_queue_hi16_reloc(tov *file, tov_reloc_entry *entry,
                                                tov_symbol *symbol, void *data,
                                                tov_section *input_section, tov *output,
                                                char **message);
tov_reloc_status _tov_mips_elf_route_got16_reloc(tov *file, tov_reloc_entry *entry,
                                                 tov_symbol *symbol, void *data,
                                                 tov_section *input_section, tov *output,
                                                 char **message);
tov_reloc_status _tov_mips_elf_pair_lo16_reloc(tov *file, tov_reloc_entry *entry,
                                               tov_symbol *symbol, void *data,
                                               tov_section *input_section, tov *output,
                                               char **message);

// The list of HI16 relocations waiting for their LO16 lives for one run
// over one section's relocations.  A caller that runs the special
// functions over a section calls mips_elf_hi16_run_end when it is done;
// the HI16s still waiting are reported ("Can't find matching LO16 ...")
// and freed.  Nodes left from another section are reported and freed by
// the next H or L as well, so a node is never applied to other data.
void mips_elf_hi16_run_end();
// Number of HI16 relocations waiting (for tests).
uint32_t mips_elf_hi16_pending_count();

// ---------------------------------------------------------------------
// Register-information and option records.

enum : uint32_t {
  SHT_MIPS_LIBLIST = 0x70000000,
  SHT_MIPS_MSYM = 0x70000001,
  SHT_MIPS_CONFLICT = 0x70000002,
  SHT_MIPS_GPTAB = 0x70000003,
  SHT_MIPS_UCODE = 0x70000004,
  SHT_MIPS_DEBUG = 0x70000005,
  SHT_MIPS_REGINFO = 0x70000006,
  SHT_MIPS_IFACE = 0x7000000b,
  SHT_MIPS_CONTENT = 0x7000000c,
  SHT_MIPS_OPTIONS = 0x7000000d,
  SHT_MIPS_DWARF = 0x7000001e,
  SHT_MIPS_SYMBOL_LIB = 0x70000020,
  SHT_MIPS_EVENTS = 0x70000021,
  SHT_MIPS_ABIFLAGS = 0x7000002a,

  SHF_MIPS_GPREL = 0x10000000,
  SHF_MIPS_NOSTRIP = 0x08000000,
  // Output sections the data-initialisation template covers.
  SHF_MIPS_DINIT = 0x00200000,

  // Symbol section indices as held in memory.
  SHN_MIPS_ACOMMON = 0xffffff00,
  SHN_MIPS_TEXT = 0xffffff01,
  SHN_MIPS_DATA = 0xffffff02,
  SHN_MIPS_SCOMMON = 0xffffff03,
  SHN_MIPS_SUNDEFINED = 0xffffff04,

  ODK_REGINFO = 1,
  MIPS_REGINFO32_SIZE = 24,
  MIPS_REGINFO64_SIZE = 32,
  MIPS_OPTION_HEADER_SIZE = 8,
};

struct mips_elf32_reginfo {
  uint32_t ri_gprmask;
  uint32_t ri_cprmask[4];
  uint32_t ri_gp_value;
};
struct mips_elf64_reginfo {
  uint32_t ri_gprmask;
  uint32_t ri_pad;
  uint32_t ri_cprmask[4];
  uint64_t ri_gp_value;
};
struct mips_elf_option_header {
  uint8_t kind;
  uint8_t size;
  uint16_t section;
  uint32_t info;
};

void mips_elf32_read_reginfo(tov *file, const uint8_t *external, mips_elf32_reginfo *internal);
void mips_elf32_write_reginfo(tov *file, const mips_elf32_reginfo *internal, uint8_t *external);
void mips_elf64_read_reginfo(tov *file, const uint8_t *external, mips_elf64_reginfo *internal);
void mips_elf64_write_reginfo(tov *file, const mips_elf64_reginfo *internal, uint8_t *external);
void mips_elf_read_option_header(tov *file, const uint8_t *external,
                                 mips_elf_option_header *internal);
void mips_elf_write_option_header(tov *file, const mips_elf_option_header *internal,
                                  uint8_t *external);

// Walks the records of an options section of `size` bytes: calls `fn` for
// every kind-1 record with the offset of its register information.  A
// record shorter than its header, one running past the end of the section
// or a kind-1 record too small for its register information ends the walk
// with a warning naming the file and `section_name`.
void mips_elf_walk_options(tov *file, const uint8_t *contents, uint64_t size,
                           const char *section_name,
                           void (*fn)(tov *file, const uint8_t *reginfo, uint64_t offset,
                                      void *data),
                           void *data);

// The options section name of a file by its ABI.
const char *mips_elf_options_section_name(tov *file);

// The gp value of a file's ELF data.  (Through the library's accessors
// once the ELF layer has installed its services; directly until then.)
tov_vma mips_elf_gp_value(tov *file);
void mips_elf_set_gp_value(tov *file, tov_vma gp);

// ---------------------------------------------------------------------
// st_other ISA marks.

inline bool mips_elf_st_is_mips16(uint8_t other) { return (other & 0xf0) == 0xf0; }
inline bool mips_elf_st_is_micromips(uint8_t other) { return (other & 0xc0) == 0x80; }
inline uint8_t mips_elf_st_set_mips16(uint8_t other) { return other | 0xf0; }
inline uint8_t mips_elf_st_set_micromips(uint8_t other) {
  return static_cast<uint8_t>((other & 0x3f) | 0x80);
}
inline bool mips_elf_st_is_compressed(uint8_t other) {
  return mips_elf_st_is_mips16(other) || mips_elf_st_is_micromips(other);
}

// ---------------------------------------------------------------------
// Section and symbol hooks of the backend table.

void _tov_mips_elf_classify_input_symbol(tov *file, tov_symbol *symbol);
bool _tov_mips_elf_adjust_added_symbol(tov *file, tov_link_info *info,
                                       tov_elf_internal_symbol *symbol, const char **name,
                                       uint32_t *flags, tov_section **section,
                                       tov_vma *value);
int _tov_mips_elf_adjust_output_symbol(tov_link_info *info, const char *name,
                                       tov_elf_internal_symbol *symbol,
                                       tov_section *input_section,
                                       tov_elf_link_hash_entry *entry);
bool _tov_mips_elf_make_section_from_header(tov *file, tov_elf_internal_section_header *hdr,
                                            const char *name, uint32_t index);
bool _tov_mips_elf_type_output_section(tov *file, tov_elf_internal_section_header *hdr,
                                       tov_section *section);
bool _tov_mips_elf_patch_output_section_header(tov *file,
                                               tov_elf_internal_section_header *hdr);
bool _tov_mips_elf_special_section_index(tov *file, tov_section *section, uint32_t *index);
bool _tov_mips_elf_want_named_section_symbols(tov *file);
uint32_t _tov_mips_elf_eh_frame_pointer_bytes(tov *file, tov_section *section);
uint32_t _tov_mips_elf_machine_from_flags(uint32_t flags);

// The process-wide pseudo-sections of the MIPS common symbols.
tov_section *mips_acommon_section();
tov_section *mips_scommon_section();

// Data-initialisation cover of output sections, answered by the emulation
// (null until it installs itself): 0 when the template is off or lists no
// named data section, 1 when it lists some but not this name, 2 when this
// name is among them.  The header patch marks covered sections with
// SHF_MIPS_DINIT (small-data names by their prefixes).
extern int (*mips_elf_dinit_hook)(const char *section_name);
