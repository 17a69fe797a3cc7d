// The relocated-contents operation of the MIPS vectors: one input section
// with all its relocations applied through the generic relocation engine
// and the MIPS howto special functions.  Its consumer is the reader of
// relocated sections (tov/relocated-contents.h) that serves the debugging
// readers; the MIPS final link relocates its inputs by other means.
#pragma once

#include <cstdint>

#include "tov/tov.h"

struct tov_link_info;
struct tov_link_order;
struct tov_symbol;

uint8_t *_tov_elf_mips_get_relocated_section_contents(tov *output, tov_link_info *info,
                                                      tov_link_order *order, uint8_t *buffer,
                                                      bool relocatable, tov_symbol **symbols);
