// Two target-vector operations of the MIPS vectors: the relocated contents
// of one input section for the readers of debugging information, and the
// shortening of microMIPS code under --relax.
//
// `_tov_elf_mips_get_relocated_section_contents` applies a section's
// relocations through the library's generic relocation engine and the MIPS
// howto functions; gp-relative relocations of an input whose format is not
// the output's use the output's `_gp`, looked up in the link table.
//
// `_tov_mips_elf_shrink_micromips_code` is called by the linker's
// relaxation driver for each input section, pass after pass, while a call
// asks for another.  First phase: a BEQ/BNE against zero followed by a NOP
// becomes BEQZC/BNEZC without the NOP; a forward 32-bit branch close to its
// target becomes B16 or BEQZ16/BNEZ16; a JAL with a 32-bit NOP or MOVE in
// its delay slot becomes JALS with a 16-bit one.  Second phase: a LUI whose
// ADDIU or load/store needs no high part (address below 0x8000) disappears,
// and one whose address is reachable PC-relatively becomes ADDIUPC.  Each
// shortening deletes bytes; the relocations, in-place addends against the
// section and symbols behind the deleted bytes move down.  With --insn32
// only the compact branches and the LUI removals are made.
#pragma once

#include "tov/tov.h"

struct tov_link_info;
struct tov_link_order;
struct tov_symbol;

uint8_t *_tov_elf_mips_get_relocated_section_contents(tov *output, tov_link_info *info,
                                                      tov_link_order *order, uint8_t *buffer,
                                                      bool relocatable, tov_symbol **symbols);

bool _tov_mips_elf_shrink_micromips_code(tov *input, tov_section *section, tov_link_info *info,
                                         bool *again);

// The section state bit that is set once a section's relaxation has moved
// from branches and jumps to LUI removal.
constexpr uint32_t SEC_STATE_MICROMIPS_RELAX_PHASE = 0x1000;
