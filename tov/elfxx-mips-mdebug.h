// The `.mdebug` steps of the MIPS back end: the nearest-line lookup through
// an input's `.mdebug` tables (one step of the MIPS nearest-line slot,
// between DWARF and the generic ELF lookup), and the merged `.mdebug` of
// the MIPS final link with the external symbols of the link table.
#pragma once

#include <cstdint>

#include "tov/ecoff.h"
#include "tov/ecofflink.h"

struct mips_link_symbol;
struct mips_link_table;
struct tov_link_info;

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

// The merged `.mdebug` of one output, from its preparation before the ELF
// final link to its writing after it.
struct mips_mdebug_output {
  tov_section *section = nullptr;
  mips_mdebug_tables debug{};
  tov_ecoff_accumulation *handle = nullptr;
};

// Before the ELF final link: merges the `.mdebug` of every MIPS input
// piece of the output section `section` (an input whose tables cannot be
// read fails the link with a message naming it), appends the section
// markers and every global symbol as external symbols, and sizes the
// section.  Its input pieces are then dropped from the ELF final link.
bool mips_elf_prepare_mdebug(tov *output, tov_link_info *info, tov_section *section,
                             mips_mdebug_output *state);
// After the ELF final link: writes the merged information at the
// section's file position and releases the state.
bool mips_elf_write_mdebug(tov *output, tov_link_info *info, mips_mdebug_output *state);
// Releases the state without writing (a failed link).
void mips_elf_release_mdebug(tov *output, tov_link_info *info, mips_mdebug_output *state);

// Completes one symbol's ECOFF external record and appends it to the
// output's external symbols: the link-table walk of
// `mips_elf_prepare_mdebug`.  False (with `failed` set) stops the walk.
struct mips_ecoff_fill_data {
  tov *output;
  tov_link_info *info;
  mips_link_table *table;
  mips_mdebug_tables *debug;
  const tov_ecoff_codec *swap;
  bool failed;
};
bool mips_ecoff_external_fill(mips_link_symbol *entry, void *data);

