// The `.mdebug` steps of the MIPS back end: the nearest-line lookup through
// an input's `.mdebug` tables (one step of the MIPS nearest-line slot,
// between DWARF and the generic ELF lookup).
#pragma once

#include <cstdint>

#include "tov/ecoff.h"
#include "tov/ecofflink.h"

struct tov;
struct tov_section;
struct tov_symbol;

// Per object, made on the first lookup and kept in the object's ELF data
// (`mips_line_info`): the tables, copied into the object's pool, and the
// lookup cache.  `unreadable`: the tables were refused once (and reported);
// later lookups skip `.mdebug` silently.
struct mips_mdebug_line_lookup {
  mips_mdebug_tables tables;
  tov_ecoff_line_cache cache;
  bool unreadable;
};

// Source file, function and line of `offset` in `section` from the
// object's `.mdebug`; false when it has none, when its tables cannot be
// read (a warning the first time) or when they do not cover the address.
bool _tov_mips_elf_mdebug_nearest_line(tov *file, tov_section *section, uint32_t offset,
                                       const char **file_name, const char **function,
                                       uint32_t *line);
// The nearest-line slot of the MIPS vectors: `.mdebug`, then the generic
// ELF lookup.  (The DWARF readers, when present, come first.)
bool _tov_mips_elf_locate_line_through_mdebug(tov *file, tov_section *section,
                                              tov_symbol **symbols, uint32_t offset,
                                              const char **file_name, const char **function,
                                              uint32_t *line);
// Frees what the lookup holds outside the object's pool.
void _tov_mips_elf_release_mdebug_lookup(tov *file);
