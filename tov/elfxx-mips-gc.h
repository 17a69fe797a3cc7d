// The MIPS back end's hook of section garbage collection: which section a
// relocation keeps alive.  Virtual-table relocations against a global
// keep nothing (their slots are handled by the virtual-table records);
// everything else follows the generic ELF rule (tov/elf-gc.h).
#pragma once

#include "tov/elf.h"
#include "tov/linker.h"

tov_section *_tov_mips_elf_gc_reloc_target_section(tov_section *section, tov_link_info *info,
                                                   tov_elf_internal_reloc *reloc,
                                                   tov_elf_link_hash_entry *entry,
                                                   tov_elf_internal_symbol *symbol);
