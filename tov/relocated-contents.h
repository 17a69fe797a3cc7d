// Relocated section contents for the debugging readers.  The DWARF readers
// need a relocatable object's debugging sections with the object's own
// relocations applied (offsets between debugging sections, addresses of
// code), without a real link.  `tov_relocated_section_contents` runs a
// miniature link of the one file onto itself: a throw-away link record whose
// callbacks accept everything silently, a generic link hash table and one
// link order for the section, handed to the file's target operation that
// computes relocated contents.  Other sections and other kinds of files are
// simply read.  Every section's output section and output offset are put
// back before the call returns, also when it fails.
#pragma once

#include <cstdint>

#include "tov/tov.h"

struct tov_section;
struct tov_symbol;

// The contents of `section` of `file`, relocated when the file is a plain
// relocatable object.  Into `buffer` when given (it must hold the larger of
// the section's size and raw size), else into a new heap block (free()).
// Null on failure; nothing is printed.
uint8_t *tov_relocated_section_contents(tov *file, tov_section *section, uint8_t *buffer,
                                        tov_symbol **symbols);
