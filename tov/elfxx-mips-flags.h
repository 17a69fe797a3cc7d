// MIPS header flags, ABI and object attributes across a link.
//
// The linker core hands every input to the output's `merge_private_file_data`
// operation before layout; for the MIPS vectors that is
// `_tov_mips_elf_reconcile_input_flags`, which checks byte order and
// target, merges the floating-point ABI attribute (with warnings for
// mixtures) and merges the input's e_flags into the output's: the first
// object sets them, later ones are checked for PIC, ISA, ABI and ASE
// compatibility.  Also here: storing a flags word (`set_private_flags`),
// printing it (`print_private_data`) and the names of the MIPS dynamic tags.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tov/tov.h"

// e_flags fields beyond those of tov/elf32-mips.h.
enum : uint32_t {
  EF_MIPS_XGOT = 0x8,
  EF_MIPS_UCODE = 0x10,
  EF_MIPS_32BITMODE = 0x100,
  EF_MIPS_ARCH_ASE = 0x0f000000,
  EF_MIPS_ARCH_ASE_MDMX = 0x08000000,
  EF_MIPS_ARCH_ASE_M16 = 0x04000000,
  E_MIPS_ARCH_1 = 0x00000000,
  E_MIPS_ARCH_2 = 0x10000000,
  E_MIPS_ARCH_3 = 0x20000000,
  E_MIPS_ARCH_4 = 0x30000000,
  E_MIPS_ARCH_5 = 0x40000000,
  E_MIPS_ARCH_32 = 0x50000000,
  E_MIPS_ARCH_64 = 0x60000000,
  E_MIPS_ARCH_32R2 = 0x70000000,
  E_MIPS_ARCH_64R2 = 0x80000000,
};

// The MIPS `merge_private_file_data`: FALSE (after a message, error code
// "Bad value" for flag conflicts) when the input cannot join the output.
bool _tov_mips_elf_reconcile_input_flags(tov *input, tov *output);
// The attribute step of the above: the first input's attributes become the
// output's; later ones have their floating-point ABI compared (warnings
// only) and their tag 32 checked.  FALSE when tag 32 conflicts or memory
// runs out.
bool mips_elf_merge_obj_attributes(tov *input, tov *output);

// `set_private_flags`: e_flags = flags, marked set (an assertion when they
// were set to another value before).  TRUE.
bool _tov_mips_elf_store_private_flags(tov *file, uint32_t flags);
// `print_private_data`: "private flags = <hex>:" and one word per field.
bool _tov_mips_elf_describe_private_flags(tov *file, FILE *stream);
// The name of a MIPS dynamic tag, or "" for other tags.
const char *_tov_mips_elf_dynamic_tag_name(uint32_t tag);

// "O32", "O64", "EABI32", "EABI64", "unknown abi", "N32", "64" or "none".
const char *mips_elf_abi_name(tov *file);
// 32-bit mode bit, a 32-bit ABI or a 32-bit ISA.
bool mips_flags_are_32bit(uint32_t flags);
// TRUE when machine `extension` can run code for machine `base`'s ISA.
bool mips_mach_extends(uint32_t base, uint32_t extension);
