// Source positions from DWARF versions 2, 3 and 4: for a byte of a section,
// the source file, function and line it comes from, and for a symbol the
// place of its declaration.  The ELF and MIPS vectors ask this reader (after
// the DWARF 1 reader) from their nearest-line slots, which the linker's
// message directives %C, %D, %G and %H reach.
//
// The reader is lazy: the first query on a descriptor reads `.debug_info`
// (relocated) into the descriptor's cache; compilation units are parsed one
// at a time, only as far as a query needs, and a unit's line program,
// functions and variables are decoded when a query first lands in it.
// Everything read stays in the cache until `_tov_dwarf2_release`.
//
// Every read goes through a bounded view of its section: lengths, LEB128
// numbers, strings, abbreviation codes, form sizes, file and directory
// numbers and range lists are checked, a bad value gives a "Dwarf Error"
// message (or simply no answer), and no walk recurses or loops without
// bound.  A lookup never changes what the link writes: the addresses it
// gives the sections of a relocatable object are undone on every way out.
#pragma once

#include <cstdint>

#include "tov/tov.h"

struct tov_section;
struct tov_symbol;

// One row of the table of debugging-section names: the ordinary name and
// its compressed form.
struct tov_dwarf2_section_names {
  const char *name;
  const char *compressed_name;
};

// Rows the reader uses.
enum : uint32_t {
  TOV_DWARF2_ABBREV = 0,
  TOV_DWARF2_INFO = 3,
  TOV_DWARF2_LINE = 4,
  TOV_DWARF2_RANGES = 10,
  TOV_DWARF2_STR = 13,
};

// The 21 standard names, then a pair of nulls.
extern const tov_dwarf2_section_names tov_dwarf2_debug_sections[22];

// The source position of `offset` in `section`.  TRUE when a function or a
// line was found.  `discriminator` may be null; `function` must be given.
// `addr_size` is 0, 4 or 8 (0 counts as 4).  `slot` is the descriptor's
// cache slot.
bool _tov_dwarf2_nearest_line(tov *file, const tov_dwarf2_section_names *names,
                              tov_section *section, tov_symbol **symbols, tov_vma offset,
                              const char **file_name, const char **function, uint32_t *line,
                              uint32_t *discriminator, uint32_t addr_size, void **slot);

// The declaration place of a symbol (function or variable).
bool _tov_dwarf2_symbol_line(tov *file, tov_symbol **symbols, tov_symbol *symbol,
                             const char **file_name, uint32_t *line, uint32_t *discriminator,
                             uint32_t addr_size, void **slot);

// After a nearest-line answer inside an inlined subroutine: the call site
// and the caller's name, one caller per call; FALSE at the outermost one.
bool _tov_dwarf2_inliner_step(tov *file, const char **file_name, const char **function,
                              uint32_t *line, void **slot);

// Frees everything the reader keeps for the descriptor; the slot is emptied.
void _tov_dwarf2_release(tov *file, void **slot);
