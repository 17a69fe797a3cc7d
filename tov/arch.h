// Architecture records.
//
// Each descriptor names its processor through a `tov_arch_info` record:
// word, address and byte widths, architecture and machine numbers, names
// for messages and scripts, and three operations (compatibility, name
// parsing, fill).  The list of all records is the MIPS back end's chain
// (tov/mips_arch.cc); every descriptor starts with the "unknown" record,
// which is not in the list.  The linker looks records up by name
// (OUTPUT_ARCH) and combines the records of its inputs.
#pragma once

#include <cstdint>

#include "tov/tov.h"

enum tov_architecture : uint32_t {
  tov_arch_unknown = 0,
  tov_arch_mips = 8,
};

// MIPS machine numbers used outside the records.
enum : uint32_t {
  tov_mach_mips3000 = 3000,
  tov_mach_mips3900 = 3900,
  tov_mach_mips4000 = 4000,
  tov_mach_mips_vemo = 3122,
};

struct tov_arch_info {
  int32_t bits_per_word;
  int32_t bits_per_address;
  int32_t bits_per_byte;
  tov_architecture arch;
  uint32_t mach;
  const char *arch_name;
  const char *printable_name;
  uint32_t section_align_power;
  bool the_default;
  const tov_arch_info *(*compatible)(const tov_arch_info *a,
                                     const tov_arch_info *b);
  bool (*scan)(const tov_arch_info *record, const char *text);
  // count bytes filling a gap in a code (code true) or data section; a new
  // heap buffer (free()), or null with code 6.
  void *(*fill)(uint32_t count, bool big_endian, bool code);
  const tov_arch_info *next;
};

// The "unknown" record, the starting record of every descriptor.
const tov_arch_info *tov_default_arch_info();
extern const tov_arch_info tov_unknown_arch;

const tov_arch_info *tov_arch_default_compatible(const tov_arch_info *a,
                                                 const tov_arch_info *b);
bool tov_arch_default_scan(const tov_arch_info *record, const char *text);
void *tov_arch_zero_fill(uint32_t count, bool big_endian, bool code);

const tov_arch_info *tov_arch_lookup(tov_architecture arch, uint32_t mach);
const tov_arch_info *tov_arch_from_string(const char *text);
// New null-terminated array (free() the array only), or null.
const char **tov_list_arch_names();
const tov_arch_info *tov_arch_compatible_pair(const tov *a, const tov *b,
                                              bool accept_unknowns);
bool tov_default_set_arch_and_mach(tov *file, tov_architecture arch,
                                   uint32_t mach);

void tov_store_arch_info(tov *file, const tov_arch_info *record);
const tov_arch_info *tov_arch_info_of(const tov *file);
tov_architecture tov_arch_of(const tov *file);
uint32_t tov_mach_of(const tov *file);
uint32_t tov_bits_per_byte_of(const tov *file);
uint32_t tov_address_bits_of(const tov *file);
const char *tov_arch_printable_name_of(const tov *file);
uint32_t tov_octets_per_byte_of(const tov *file);
uint32_t tov_arch_mach_octets_per_byte(tov_architecture arch, uint32_t mach);
const char *tov_arch_mach_printable_name(tov_architecture arch, uint32_t mach);

// The MIPS chain's compatibility operation: a when both records have the
// same architecture (the first record wins), else null.
const tov_arch_info *mips_arch_same_family(const tov_arch_info *a,
                                           const tov_arch_info *b);
// The chain itself, first record "mips".
extern const tov_arch_info *const mips_arch_records;
