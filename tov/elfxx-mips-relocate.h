// The MIPS relocation of an input section: the `relocate_section` hook of
// every MIPS backend table.
//
// The ELF final link calls `_tov_mips_elf_relocate_section` once for each
// input section that has relocations, with the section's contents in
// memory.  In a final link every relocation's value is computed from its
// symbol (S), its addend (A, from the instruction for REL input, paired
// with its LO16 for HI16 and local GOT16), its place (P), the gp value and
// where needed a GOT slot, checked against the type's own range and stored
// with `mips_elf_perform_relocation` (JAL becomes JALX between instruction
// sets; JR/JALR $25 may become B/BAL).  In a relocatable link the in-place
// addends are rewritten for the output instead.
//
// The value of one relocation is computed by `mips_elf_calculate_value`
// from plain numbers, so every type's formula and overflow limit can be
// checked without a link.
//
// A field is touched only when it lies wholly inside the section; a
// relocation whose field does not, or whose type this 32-bit linker cannot
// compute (R_MIPS_HIGHER, R_MIPS_HIGHEST), ends the section with a message
// and "Bad value", never with an abort.
#pragma once

#include <cstdint>

#include "tov/elf.h"
#include "tov/reloc.h"
#include "tov/tov.h"

struct tov_link_info;

// The working values of one relocation in a final link.
struct mips_reloc_values {
  uint32_t type;                  // after R_MIPS_EH and GOT_PAGE substitution
  const tov_reloc_howto *howto;
  uint32_t S;                     // symbol value, with the ISA bit
  uint32_t A;                     // addend
  uint32_t P;                     // place
  uint32_t GP;                    // gp of this input's GOT
  uint32_t GP0;                   // the input's own gp
  uint32_t G;                     // GOT offset from gp (GOT types)
  uint32_t tls_base;              // address of the first TLS output section
  uint32_t section_offset;        // output offset of the symbol's section (SCN_DISP)
  uint32_t got_page;              // page address of the GOT_OFST slot
  bool got_ok;                    // G (and got_page) could be found
  bool local;                     // one of the input's local symbols
  bool binds_locally;
  bool call_binds_locally;        // for R_MIPS_JALR (protected functions local)
  bool has_entry;                 // a global symbol
  bool gp_disp;                   // against _gp_disp in an old-ABI input
  bool cross_isa;                 // a jump between instruction sets
  bool undefined_weak;
};

enum class mips_calc_result {
  ok,
  overflow,      // the value does not fit; it is still returned
  skip,          // nothing to compute or store
  unsupported,   // no formula for this type (or _gp_disp with it)
  out_of_range,  // a JALX target of the wrong alignment, or no GOT slot
};

// The value of one relocation (final link) by its type.
mips_calc_result mips_elf_calculate_value(const mips_reloc_values &v, uint32_t *value);

// True for the types whose value is computed from a GOT slot.  (Inline:
// asked several times for every relocation.)
inline bool mips_reloc_uses_got(uint32_t t) {
  switch (t) {
    case 9: case 11: case 19: case 22: case 23: case 30: case 31: case 42: case 43:
    case 46: case 102: case 103: case 106: case 107: case 110: case 138: case 142:
    case 145: case 148: case 149: case 153: case 154: case 162: case 163: case 166:
    case 249:
      return true;
    default:
      return false;
  }
}

// The relocate_section hook: 1 when done, 0 after an error was reported
// (the library error is then set; "Bad value" unless something more
// precise was set).
int _tov_mips_elf_relocate_section(tov *output, tov_link_info *info, tov *input,
                                   tov_section *section, uint8_t *contents,
                                   tov_elf_internal_reloc *relocs,
                                   tov_elf_internal_symbol *local_syms,
                                   tov_section **local_sections);
