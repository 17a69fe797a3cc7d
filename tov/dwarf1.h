// Source positions from DWARF version 1: the debugging entries of `.debug`
// and the line blocks of `.line`.  The ELF and MIPS vectors ask this reader
// first, before the DWARF 2 reader and stabs.  Like the DWARF 2 reader it is
// lazy: `.debug` is read once (relocated), compile-unit entries only as far
// as a query needs, a unit's lines and functions when a query lands in it.
// It prints nothing: a missing section or a malformed entry is no answer,
// and every read stays inside its entry, `.debug` and `.line`.
#pragma once

#include <cstdint>

#include "tov/tov.h"

struct tov_section;
struct tov_symbol;

// TRUE when a line or a function was found for `offset` of `section`.
// `slot` is the descriptor's DWARF 1 cache slot.
bool _tov_dwarf1_nearest_line(tov *file, tov_section *section, tov_symbol **symbols,
                              tov_vma offset, const char **file_name, const char **function,
                              uint32_t *line, void **slot);

// Frees what the reader keeps for the descriptor; the slot is emptied.
void _tov_dwarf1_release(void **slot);
