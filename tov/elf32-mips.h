// The 32-bit MIPS ELF module: relocation numbers and their descriptions
// (one table for the standard MIPS types 0-51, one for the MIPS16 types
// 100-112, one for the microMIPS types 130-173, and single records for the
// types outside those ranges), the lookups that lead to a description (by
// ELF type, by the library's generic code, by name, and while reading an
// input's relocations), the gp-relative special functions with their
// search for the gp value, and the MIPS target vectors with their backend
// table and small hooks.
//
// The relocation engine of the library and the MIPS link (tov/elfxx-mips*)
// reach the tables through the backend hook `mips_reloc_howto`
// (= mips_elf32_howto_for_type); the target vectors' `howto_for_reloc_code`
// and `howto_for_reloc_name` slots reach the other two lookups.  One set of
// records serves both REL and RELA relocations.
#pragma once

#include <cstdint>

#include "tov/elf.h"
#include "tov/hash.h"
#include "tov/reloc.h"
#include "tov/targets.h"
#include "tov/tov.h"

// ---------------------------------------------------------------------
// Relocation numbers.

enum : uint32_t {
  R_MIPS_NONE = 0,
  R_MIPS_16 = 1,
  R_MIPS_32 = 2,
  R_MIPS_REL32 = 3,
  R_MIPS_26 = 4,
  R_MIPS_HI16 = 5,
  R_MIPS_LO16 = 6,
  R_MIPS_GPREL16 = 7,
  R_MIPS_LITERAL = 8,
  R_MIPS_GOT16 = 9,
  R_MIPS_PC16 = 10,
  R_MIPS_CALL16 = 11,
  R_MIPS_GPREL32 = 12,
  R_MIPS_SHIFT5 = 16,
  R_MIPS_SHIFT6 = 17,
  R_MIPS_64 = 18,
  R_MIPS_GOT_DISP = 19,
  R_MIPS_GOT_PAGE = 20,
  R_MIPS_GOT_OFST = 21,
  R_MIPS_GOT_HI16 = 22,
  R_MIPS_GOT_LO16 = 23,
  R_MIPS_SUB = 24,
  R_MIPS_HIGHER = 28,
  R_MIPS_HIGHEST = 29,
  R_MIPS_CALL_HI16 = 30,
  R_MIPS_CALL_LO16 = 31,
  R_MIPS_SCN_DISP = 32,
  R_MIPS_JALR = 37,
  R_MIPS_TLS_DTPMOD32 = 38,
  R_MIPS_TLS_DTPREL32 = 39,
  R_MIPS_TLS_GD = 42,
  R_MIPS_TLS_LDM = 43,
  R_MIPS_TLS_DTPREL_HI16 = 44,
  R_MIPS_TLS_DTPREL_LO16 = 45,
  R_MIPS_TLS_GOTTPREL = 46,
  R_MIPS_TLS_TPREL32 = 47,
  R_MIPS_TLS_TPREL_HI16 = 49,
  R_MIPS_TLS_TPREL_LO16 = 50,
  R_MIPS_GLOB_DAT = 51,
  R_MIPS_max = 52,

  R_MIPS16_min = 100,
  R_MIPS16_26 = 100,
  R_MIPS16_GPREL = 101,
  R_MIPS16_GOT16 = 102,
  R_MIPS16_CALL16 = 103,
  R_MIPS16_HI16 = 104,
  R_MIPS16_LO16 = 105,
  R_MIPS16_TLS_GD = 106,
  R_MIPS16_TLS_LDM = 107,
  R_MIPS16_TLS_DTPREL_HI16 = 108,
  R_MIPS16_TLS_DTPREL_LO16 = 109,
  R_MIPS16_TLS_GOTTPREL = 110,
  R_MIPS16_TLS_TPREL_HI16 = 111,
  R_MIPS16_TLS_TPREL_LO16 = 112,
  R_MIPS16_max = 113,

  R_MIPS_COPY = 126,
  R_MIPS_JUMP_SLOT = 127,

  R_MICROMIPS_min = 130,
  R_MICROMIPS_26_S1 = 133,
  R_MICROMIPS_HI16 = 134,
  R_MICROMIPS_LO16 = 135,
  R_MICROMIPS_GPREL16 = 136,
  R_MICROMIPS_LITERAL = 137,
  R_MICROMIPS_GOT16 = 138,
  R_MICROMIPS_PC7_S1 = 139,
  R_MICROMIPS_PC10_S1 = 140,
  R_MICROMIPS_PC16_S1 = 141,
  R_MICROMIPS_CALL16 = 142,
  R_MICROMIPS_GOT_DISP = 145,
  R_MICROMIPS_GOT_PAGE = 146,
  R_MICROMIPS_GOT_OFST = 147,
  R_MICROMIPS_GOT_HI16 = 148,
  R_MICROMIPS_GOT_LO16 = 149,
  R_MICROMIPS_SUB = 150,
  R_MICROMIPS_HIGHER = 151,
  R_MICROMIPS_HIGHEST = 152,
  R_MICROMIPS_CALL_HI16 = 153,
  R_MICROMIPS_CALL_LO16 = 154,
  R_MICROMIPS_SCN_DISP = 155,
  R_MICROMIPS_JALR = 156,
  R_MICROMIPS_HI0_LO16 = 157,
  R_MICROMIPS_TLS_GD = 162,
  R_MICROMIPS_TLS_LDM = 163,
  R_MICROMIPS_TLS_DTPREL_HI16 = 164,
  R_MICROMIPS_TLS_DTPREL_LO16 = 165,
  R_MICROMIPS_TLS_GOTTPREL = 166,
  R_MICROMIPS_TLS_TPREL_HI16 = 169,
  R_MICROMIPS_TLS_TPREL_LO16 = 170,
  R_MICROMIPS_GPREL7_S2 = 172,
  R_MICROMIPS_PC23_S2 = 173,
  R_MICROMIPS_max = 174,

  R_MIPS_PC32 = 248,
  R_MIPS_EH = 249,
  R_MIPS_GNU_REL16_S2 = 250,
  R_MIPS_GNU_VTINHERIT = 253,
  R_MIPS_GNU_VTENTRY = 254,
};

// MIPS16 types are 100-112, microMIPS types 130-173.
// The HI16, LO16 and GOT16 types of the three instruction sets; a base-ISA
// type is answered without the two compressed comparisons.
inline bool mips_hi16_reloc_p(uint32_t t) {
  return t == R_MIPS_HI16 || (t >= R_MIPS16_min && (t == R_MIPS16_HI16 || t == R_MICROMIPS_HI16));
}
inline bool mips_lo16_reloc_p(uint32_t t) {
  return t == R_MIPS_LO16 || (t >= R_MIPS16_min && (t == R_MIPS16_LO16 || t == R_MICROMIPS_LO16));
}
inline bool mips_got16_reloc_p(uint32_t t) {
  return t == R_MIPS_GOT16 ||
         (t >= R_MIPS16_min && (t == R_MIPS16_GOT16 || t == R_MICROMIPS_GOT16));
}
inline bool mips16_reloc_p(uint32_t type) {
  return type >= R_MIPS16_min && type < R_MIPS16_max;
}
inline bool micromips_reloc_p(uint32_t type) {
  return type >= R_MICROMIPS_min && type < R_MICROMIPS_max;
}
// The two microMIPS types of 16-bit instructions, never rearranged.
inline bool micromips_reloc_shuffle_p(uint32_t type) {
  return micromips_reloc_p(type) && type != R_MICROMIPS_PC7_S1 &&
         type != R_MICROMIPS_PC10_S1;
}
// Types whose 4 bytes are rearranged while read or applied.
inline bool mips_reloc_shuffled_p(uint32_t type) {
  // Most relocations are of the base instruction set, numbered below both
  // compressed ranges: one comparison answers for them.
  static_assert(R_MIPS16_min < R_MICROMIPS_min);
  if (type < R_MIPS16_min) return false;
  return mips16_reloc_p(type) || micromips_reloc_shuffle_p(type);
}

// ---------------------------------------------------------------------
// Header flags and machine field values used by the MIPS modules.

enum : uint32_t {
  EF_MIPS_NOREORDER = 0x1,
  EF_MIPS_PIC = 0x2,
  EF_MIPS_CPIC = 0x4,
  EF_MIPS_ABI2 = 0x20,  // n32
  EF_MIPS_ABI = 0xf000,
  E_MIPS_ABI_O32 = 0x1000,
  E_MIPS_ABI_O64 = 0x2000,
  E_MIPS_ABI_EABI32 = 0x3000,
  E_MIPS_ABI_EABI64 = 0x4000,
  EF_MIPS_ARCH_ASE_MICROMIPS = 0x02000000,
  EF_MIPS_MACH = 0x00ff0000,
  EF_MIPS_ARCH = 0xf0000000,
  E_MIPS_MACH_9000 = 0x00990000,
};

// ---------------------------------------------------------------------
// The tables.

extern const tov_reloc_howto mips_reloc_howtos[R_MIPS_max];
extern const tov_reloc_howto mips16_reloc_howtos[R_MIPS16_max - R_MIPS16_min];
extern const tov_reloc_howto micromips_reloc_howtos[R_MICROMIPS_max - R_MICROMIPS_min];
// The 64-bit constructor record, reached only through TOV_RELOC_CTOR on
// objects of the 64-bit-address ABIs.
extern const tov_reloc_howto mips_ctor64_howto;

// ---------------------------------------------------------------------
// Lookups.

// The record of an ELF type (the RELA flag is ignored).  A type outside
// every range gives a non-fatal assertion and null; callers treat the
// relocation as unsupported.
const tov_reloc_howto *mips_elf32_howto_for_type(uint32_t type, bool rela);
// `rel_info_to_howto` / `rela_info_to_howto`: the howto of one relocation
// being read; gp-relative relocations against section symbols take the
// input's gp value as their addend.
void mips_elf32_set_howto_from_rel(tov *file, tov_reloc_entry *entry,
                                   const tov_elf_internal_reloc *reloc);
void mips_elf32_set_howto_from_rela(tov *file, tov_reloc_entry *entry,
                                    const tov_elf_internal_reloc *reloc);
// By generic code: null with "Bad value" when the code has no record.
const tov_reloc_howto *mips_elf32_howto_for_reloc_code(tov *file, tov_reloc_code code);
// By name, case-insensitive; null (no error code) when none matches.
const tov_reloc_howto *mips_elf32_find_howto_by_name(tov *file, const char *name);

// ---------------------------------------------------------------------
// gp-relative and 64-bit special functions (R16, M16, R32, S64).

tov_reloc_status mips_elf32_apply_gprel16_reloc(tov *file, tov_reloc_entry *entry,
                                                tov_symbol *symbol, void *data,
                                                tov_section *input_section, tov *output,
                                                char **message);
tov_reloc_status mips_elf32_apply_mips16_gprel_reloc(tov *file, tov_reloc_entry *entry,
                                                     tov_symbol *symbol, void *data,
                                                     tov_section *input_section,
                                                     tov *output, char **message);
tov_reloc_status mips_elf32_apply_gprel32_reloc(tov *file, tov_reloc_entry *entry,
                                                tov_symbol *symbol, void *data,
                                                tov_section *input_section, tov *output,
                                                char **message);
tov_reloc_status mips_elf32_apply_sign_extended_64_reloc(tov *file, tov_reloc_entry *entry,
                                                         tov_symbol *symbol, void *data,
                                                         tov_section *input_section,
                                                         tov *output, char **message);

// The gp value of the output for a gp-relative relocation against `symbol`.
tov_reloc_status mips_elf32_resolve_output_gp(tov *output, tov_symbol *symbol,
                                              bool relocatable, char **message,
                                              tov_vma *gp);
// The common tail of R16 and M16 (also used by the microMIPS relaxation).
tov_reloc_status mips_elf_apply_gp_relative(tov *file, tov_symbol *symbol,
                                            tov_reloc_entry *entry,
                                            tov_section *input_section, bool relocatable,
                                            void *data, tov_vma gp);

// ---------------------------------------------------------------------
// Small hooks of the vectors and the backend table.

bool mips_elf32_recognise_object(tov *file);
bool mips_elf32_is_compiler_label(tov *file, const char *name);
bool mips_elf32_symbol_counts_as_global(tov *file, tov_symbol *symbol);
// 1 for the IRIX vectors (not built: nothing selects them), else 0.
int mips_elf32_is_irix_target(tov *file);

// The process-information note of a core file (128 descriptor bytes):
// program name and command line into the per-file data; FALSE for other
// sizes.  (The process-status reader waits for the ELF layer's core
// pseudo-sections; core files are never recognised here.)
bool mips_elf32_read_core_process_info(tov *file, tov_elf_internal_note *note);

// The name table of the ELF symbol adder: entries of the base record and
// three words cleared by mips_elf32_new_name_entry, 20 buckets, made from
// the output's arena; null on failure.  Nothing reads it.
tov_hash_table *mips_elf32_create_symbol_name_table(tov_link_info *info);
tov_hash_entry *mips_elf32_new_name_entry(tov_hash_entry *entry, tov_hash_table *table,
                                          const char *name);

// The backend table of the trad vectors and the MIPS special sections.
extern const tov_elf_backend mips_elf32_trad_backend;
extern const tov_elf_special_section mips_special_sections[];
