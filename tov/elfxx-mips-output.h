// MIPS output-side hooks: what the MIPS backend does to the output file as
// a whole.  The header flags get their architecture and machine fields
// when the flag merge left none, MIPS special sections get their links,
// the MIPS program headers (PT_MIPS_REGINFO for a loaded `.reginfo`, a
// read-write-execute PT_DYNAMIC and a spare PT_NULL) join the segment map,
// MIPS data moves with a symbol that becomes indirect, `.pdr` records of
// discarded functions are left out when the section is written, and the
// bytes written into an options section are kept for the gp patch of its
// header.
//
// The symbol hooks of the same table (st_other merging, optional
// undefined symbols, the MIPS common indices, the ABI version byte, the
// compact EH encoding) are in tov/elfxx-mips-syms.cc, declared here too.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tov/elf.h"
#include "tov/tov.h"

struct tov_link_info;
struct tov_elf_link_hash_entry;
struct tov_elf_internal_symbol;

// ---------------------------------------------------------------------
// Output-side hooks (tov/elfxx-mips-output.cc).

// The ISA and machine bits of the header flags for a machine number
// (0x70ff0000 for every machine without its own row, the vemo family
// among them).
uint32_t mips_elf_isa_flags_of_machine(uint32_t machine);

// `final_write_fixups`: header flags and section links, before the
// section headers are written.
void _tov_mips_elf_complete_output_headers(tov *file, bool linker);
// `extra_program_headers`: program headers beyond the generic count.
int _tov_mips_elf_count_extra_segments(tov *file, tov_link_info *info);
// `adjust_segment_map`: inserts the MIPS program headers; FALSE when a
// node cannot be allocated.
bool _tov_mips_elf_insert_mips_segments(tov *file, tov_link_info *info);
// `gc_after_sweep`: nothing to release.
bool _tov_mips_elf_gc_release_nothing(tov *file, tov_link_info *info, tov_section *section,
                                      const tov_elf_internal_reloc *relocs);
// `merge_indirect_symbol`: the generic merge, then the MIPS fields.
void _tov_mips_elf_fold_indirect_symbol(tov_link_info *info, tov_elf_link_hash_entry *direct,
                                        tov_elf_link_hash_entry *indirect);
// `keep_relocs_to_discarded`: TRUE for a section named ".pdr".
bool _tov_mips_elf_tolerate_discarded_relocs(tov_section *section);
// Marks the 32-byte `.pdr` records that are dropped (one byte per record
// of the unshortened section, 1 = dropped) and shrinks the section; FALSE
// when none are marked.  (The marking walk over the section's relocations
// belongs to the discard pass; this records its result.)
bool mips_elf_record_pdr_marks(tov_section *pdr, uint8_t *marks, uint32_t record_count);
// `write_section`: TRUE when it wrote a `.pdr` with dropped records.
bool _tov_mips_elf_write_compacted_pdr(tov *output, tov_link_info *info, tov_section *section,
                                       uint8_t *contents);
// Target-vector `is_target_special_symbol`: ".L", ".." and "_.L_" names.
bool _tov_mips_elf_is_special_local_symbol(tov *file, tov_symbol *symbol);
// Target-vector `write_section_contents`: keeps what is written into an
// options section, then writes as every ELF section.
bool _tov_mips_elf_store_section_bytes(tov *output, tov_section *section, const void *data,
                                       tov_file_ptr offset, tov_size_type count);
// The kept copy of an options section's contents (its size in bytes), or
// null.  The header patch writes the final gp into its records.
const uint8_t *mips_elf_kept_options_contents(const tov_section *section);

// ---------------------------------------------------------------------
// Symbol hooks (tov/elfxx-mips-syms.cc).

// `merge_symbol_other`: the MIPS st_other bits (ISA marks, optional).
void _tov_mips_elf_merge_symbol_other_bits(tov_elf_link_hash_entry *entry,
                                           const tov_elf_internal_symbol *symbol,
                                           bool definition, bool dynamic);
// `ignore_undefined_symbol`: an optional undefined reference is no error.
bool _tov_mips_elf_undefined_is_optional(tov_elf_link_hash_entry *entry);
// `is_common_definition`: SHN_COMMON and the MIPS ACOMMON and SCOMMON.
bool _tov_mips_elf_is_common_section_index(tov_elf_internal_symbol *symbol);
// `finish_file_header`: EI_ABIVERSION 1 for a link with PLTs and copy
// relocations.
void _tov_mips_elf_mark_abi_version(tov *output, tov_link_info *info);
// `compact_eh_table_encoding`: 0x1b for pc-relative EH pointers (248),
// 0xbb for R_MIPS_EH (249).
uint32_t _tov_mips_elf_compact_eh_encoding(tov_link_info *info);

// ---------------------------------------------------------------------
// The MIPS output sections of the final link (tov/elfxx-mips-output.cc).

// What the MIPS final link computes before the ELF final link and writes
// after it.
struct mips_final_sections {
  struct reginfo_record {
    tov_section *section;           // an output `.reginfo`
    std::array<uint8_t, 24> bytes;  // masks ORed from its inputs, gp 0
  };
  std::vector<reginfo_record> reginfo;
  tov_section *gptab[2] = {};       // `.gptab.sdata`/`.data`, `.gptab.sbss`/`.bss` (-r)
  std::vector<uint8_t> gptab_contents[2];  // their merged tables
};

// Before the ELF final link: the output's gp (from `_gp`, or for -r from
// the lowest gp-relative section + 0x7ff0) when it is still 0; `.reginfo`
// takes the register masks of every input piece; `.gptab.*` sections
// leave an executable and are merged into one table each in a -r link.
// FALSE with the library error set (and a message for a bad name).
bool mips_elf_prepare_final_sections(tov *output, tov_link_info *info,
                                     mips_final_sections *state);
// After the ELF final link: writes `.reginfo` and the merged `.gptab`
// tables.
bool mips_elf_write_final_sections(tov *output, mips_final_sections *state);
