// The VxWorks conventions of the MIPS back end: the two GOTT symbols the
// VxWorks loader fills (weak while linking against shared objects, global
// in the output), the unloaded PLT relocation section of executables, the
// _GLOBAL_OFFSET_TABLE_ and _PROCEDURE_LINKAGE_TABLE_ symbols kept in the
// output, kept relocations against shared objects' data made relative to
// the output section holding the copy, and the five dynamic tags of the
// thread-local sections:
//
//     0x60000010 (VX_TLS_DATA_START)  0x10002000
//     0x60000011 (VX_TLS_DATA_SIZE)   0x40
//
// No vector the registry offers selects the VxWorks flavour; these are
// reached through its hooks only.
#pragma once

#include "tov/elf.h"
#include "tov/elflink.h"
#include "tov/linker.h"

enum : uint32_t {
  TOV_DT_VX_TLS_DATA_START = 0x60000010,
  TOV_DT_VX_TLS_DATA_SIZE = 0x60000011,
  TOV_DT_VX_TLS_VARS_START = 0x60000012,
  TOV_DT_VX_TLS_VARS_SIZE = 0x60000013,
  TOV_DT_VX_TLS_DATA_ALIGN = 0x60000015,
};

// "__GOTT_BASE__" or "__GOTT_INDEX__" after the target's prefix character.
bool elf_vxworks_is_gott_name(tov *file, const char *name);
// `on_symbol_added`: a GOTT symbol read while the output is shared or from
// a shared object becomes weak.  TRUE.
bool elf_vxworks_adjust_added_symbol(tov *file, tov_link_info *info,
                                     tov_elf_internal_symbol *symbol, const char **name,
                                     uint32_t *flags, tov_section **section, tov_vma *value);
// `on_symbol_output`: an undefined weak GOTT symbol is written global.  1.
int elf_vxworks_adjust_output_symbol(tov_link_info *info, const char *name,
                                     tov_elf_internal_symbol *symbol, tov_section *section,
                                     tov_elf_link_hash_entry *entry);
// Makes .rela.plt.unloaded (.rel.plt.unloaded without RELA) for an output
// that is not shared, and keeps the GOT and PLT symbols in the output
// (the GOT symbol as a global dynamic symbol).
bool elf_vxworks_make_dynamic_sections(tov *dynobj, tov_link_info *info, tov_section **unloaded);
// Appends the thread-local tags for .tls_data and .tls_vars of the output.
bool elf_vxworks_add_tls_dynamic_tags(tov *output, tov_link_info *info);
// Fills one of the five thread-local tags from its section; FALSE (entry
// unchanged) for any other tag.
bool elf_vxworks_fill_tls_dynamic_tag(tov *output, tov_elf_internal_dynamic *entry);

// `output_relocs`: in an executable or shared output, a kept relocation
// against a symbol defined only by a shared object (and placed in an
// output section, as a copied symbol is) becomes relative to that output
// section, the symbol's offset going into the addend, and its link entry
// is cleared so that the symbol index stays; then the generic writer
// appends the relocations.
bool elf_vxworks_emit_section_relative_relocs(tov *output, tov_section *input_section,
                                              tov_elf_internal_section_header *reloc_header,
                                              tov_elf_internal_reloc *relocs);

// The VxWorks backend table: the traditional MIPS table with the VxWorks
// symbol hooks and flags (RELA relocations, RELA for PLT and copy
// relocations, .got.plt, _PROCEDURE_LINKAGE_TABLE_, section-relative
// output relocations).  Its VxWorks PLT entries and header fix-up are not
// built; those slots keep the traditional hooks.
const tov_elf_backend &mips_elf32_vxworks_backend();
