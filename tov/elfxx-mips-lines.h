// The source-position slots of the MIPS vectors: the nearest line of an
// offset (DWARF 1, then DWARF 2 with the object's address size, then the
// generic ELF lookup: stabs and the symbols) and the callers of an inlined
// subroutine.  The `.mdebug` line tables are not read here.
#pragma once

#include <cstdint>

#include "tov/tov.h"

struct tov_section;
struct tov_symbol;

bool _tov_mips_elf_locate_source_line(tov *file, tov_section *section, tov_symbol **symbols,
                                      tov_vma offset, const char **file_name,
                                      const char **function, uint32_t *line);
bool _tov_mips_elf_find_inlining_caller(tov *file, const char **file_name,
                                        const char **function, uint32_t *line);
