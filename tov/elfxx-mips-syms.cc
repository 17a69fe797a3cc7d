// MIPS symbol hooks of the backend table, called by the ELF linker while it
// merges symbols and writes the output: the MIPS bits of st_other (the
// microMIPS and MIPS16 marks above the visibility, and the "optional" bit
// 0x04 of an undefined reference that may stay undefined), the MIPS common
// section indices, the ABI version byte of executables that use PLTs, and
// the pointer encoding of compact exception-handling tables.
//
// The target vectors' synthetic PLT symbols are not made: no operation of
// this linker asks a vector for synthetic symbols.
#include "tov/elfxx-mips-output.h"

#include "tov/elflink.h"
#include "tov/elfxx-mips-link.h"
#include "tov/elfxx-mips-stubs.h"
#include "tov/elfxx-mips.h"
#include "tov/libtov.h"

namespace {

constexpr uint8_t kVisibility = 0x3;
constexpr uint8_t kOptional = 0x4;

}  // namespace

void _tov_mips_elf_merge_symbol_other_bits(tov_elf_link_hash_entry *entry,
                                           const tov_elf_internal_symbol *symbol,
                                           bool definition, bool) {
  if ((symbol->st_other & ~kVisibility) != 0 && definition) {
    entry->st_other = static_cast<uint8_t>((entry->st_other & kVisibility) |
                                           (symbol->st_other & ~kVisibility));
    if ((symbol->st_other & 0x3c) == 0x20) mips_note_pic_seen();  // the PIC mark
  }
  if (!definition && (symbol->st_other & kOptional) != 0) entry->st_other |= kOptional;
}

bool _tov_mips_elf_undefined_is_optional(tov_elf_link_hash_entry *entry) {
  return (entry->st_other & kOptional) != 0;
}

bool _tov_mips_elf_is_common_section_index(tov_elf_internal_symbol *symbol) {
  return symbol->st_shndx == SHN_COMMON || symbol->st_shndx == SHN_MIPS_ACOMMON ||
         symbol->st_shndx == SHN_MIPS_SCOMMON;
}

void _tov_mips_elf_mark_abi_version(tov *output, tov_link_info *info) {
  if (info == nullptr) return;
  mips_link_table *table = mips_link_table_checked(info);
  if (table == nullptr || output == nullptr || !tov_is_elf(output)) return;
  if (table->use_plts_and_copy_relocs && !table->vxworks_mode)
    tov_elf_data(output)->header.e_ident[EI_ABIVERSION] = 1;
}

uint32_t _tov_mips_elf_compact_eh_encoding(tov_link_info *info) {
  mips_link_table *table = mips_link_table_checked(info);
  uint32_t type = table != nullptr ? table->eh_reloc_type : 249;
  if (type == 248) return 0x1b;  // pc-relative, signed 4-byte
  if (type == 249) return 0xbb;  // indirect, data-relative, signed 4-byte
  TOV_ABORT("tov/elfxx-mips", "_tov_mips_elf_compact_eh_encoding");
}
