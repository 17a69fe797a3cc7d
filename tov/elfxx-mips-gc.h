// The MIPS back end's hooks of section garbage collection: which section a
// relocation keeps alive, and the sections kept besides what the roots
// reach.  Virtual-table relocations against a global keep nothing (their
// slots are handled by the virtual-table records); everything else
// follows the generic ELF rule (tov/elf-gc.h).  The register-usage and ABI
// records (`.reginfo`, `.MIPS.abiflags`, `.MIPS.options`) describe an
// input's code rather than hold program data, and no relocation names
// them: they stay with every input that keeps anything, so the output's
// records survive the collection.
#pragma once

#include "tov/elf.h"
#include "tov/linker.h"

tov_section *_tov_mips_elf_gc_reloc_target_section(tov_section *section, tov_link_info *info,
                                                   tov_elf_internal_reloc *reloc,
                                                   tov_elf_link_hash_entry *entry,
                                                   tov_elf_internal_symbol *symbol);

// The generic extra sections (debugging sections of inputs that keep
// something), then the MIPS records of those inputs.
bool _tov_mips_elf_gc_keep_extra_sections(tov_link_info *info, void *mark_hook);
