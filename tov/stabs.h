// Stabs: the nearest-line lookup over a `.stab` section of 12-byte entries
// and its `.stabstr` strings, and the merging of the inputs' stabs in a link
// (one output `.stabstr` with each string once, repeated header includes
// folded into N_EXCL entries, entries of removed functions dropped, string
// indexes renumbered).
//
// A stab entry, in the file's byte order: string index (32 bits, relative
// to the current unit's strings), type (8), other (8), description (16; the
// line of line entries), value (32).
#pragma once

#include <cstdint>

#include "tov/tov.h"

struct tov_section;
struct tov_symbol;
struct tov_link_info;
struct tov_strtab;
struct tov_hash_table;

// ---------------------------------------------------------------------
// Lookup.

// Outputs start as not found, the file's own name, no function, line 0.
// FALSE only for read or allocation failures.  `slot` is the descriptor's
// line-info slot.
bool _tov_stab_nearest_line(tov *file, tov_symbol **symbols, tov_section *section,
                            tov_vma offset, bool *found, const char **file_name,
                            const char **function, uint32_t *line, void **slot);
void _tov_stab_release(void **slot);

// ---------------------------------------------------------------------
// Linking.

// One per link, owned by the caller (the ELF link table's `stab_info`).
struct tov_stab_link_info {
  tov_strtab *strings = nullptr;   // merged strings; index 0 is ""
  void *includes = nullptr;        // header totals by name (internal)
  tov_section *stabstr = nullptr;  // the output ".stabstr" (made in the first input)
};

// Per input ".stab" section, in the input's arena: the N_BINCL entries to
// rewrite, the cumulative skips (null until entries are dropped) and the
// new string index of each entry (0 not yet handled, -1 dropped).
struct tov_stab_excl {
  tov_stab_excl *next;
  uint32_t offset;  // of the N_BINCL entry
  uint32_t value;   // the header's character sum
  uint8_t type;     // N_BINCL when first seen, N_EXCL when folded
};
struct tov_stab_section_info {
  tov_stab_excl *excls;
  uint32_t *cumulative_skips;
  uint32_t count;
  uint32_t stridxs[1];  // `count` entries
};

bool _tov_stab_link_section(tov *file, tov_stab_link_info *info, tov_section *stab,
                            tov_section *stabstr, void **section_info, uint32_t *string_offset);
// `deleted(offset of the value field, cookie)` tells whether the relocation
// there refers to a removed section.
typedef bool (*tov_stab_deleted_fn)(tov_vma offset, void *cookie);
bool _tov_stab_discard_entries(tov *file, tov_section *stab, void *section_info,
                               tov_stab_deleted_fn deleted, void *cookie);
// `contents` are the section's relocated contents (raw size); they are
// compacted in place and written at the section's output offset.
bool _tov_stab_write_section(tov *output, tov_stab_link_info *info, tov_section *stab,
                             void **section_info, uint8_t *contents);
bool _tov_stab_write_strings(tov *output, tov_stab_link_info *info);
// Frees what the link info still holds (a link that ends before its strings
// are written) and the record itself, which the link allocated with `new`.
void _tov_stab_free_link_info(tov_stab_link_info *info);
// The new offset of `offset` in the section, or -1 for a dropped entry.
int64_t _tov_stab_offset_map(tov_section *stab, void *section_info, tov_vma offset);
// The merged string table's size, for sizing the output ".stabstr".
uint32_t _tov_stab_strings_size(const tov_stab_link_info *info);
