// MIPS garbage-collection hook (see tov/elfxx-mips-gc.h).
#include "tov/elfxx-mips-gc.h"

#include "tov/elf-gc.h"

namespace {
constexpr uint32_t R_MIPS_GNU_VTINHERIT = 253;
constexpr uint32_t R_MIPS_GNU_VTENTRY = 254;
}  // namespace

tov_section *_tov_mips_elf_gc_reloc_target_section(tov_section *section, tov_link_info *info,
                                                   tov_elf_internal_reloc *reloc,
                                                   tov_elf_link_hash_entry *entry,
                                                   tov_elf_internal_symbol *symbol) {
  uint32_t type = reloc != nullptr ? (reloc->r_info & 0xff) : 0;
  if (entry != nullptr && (type == R_MIPS_GNU_VTINHERIT || type == R_MIPS_GNU_VTENTRY))
    return nullptr;
  return _tov_elf_gc_reloc_target_section(section, info, reloc, entry, symbol);
}
