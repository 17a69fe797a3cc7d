// Which input sections, and which pieces of them, survive into an ELF
// output: the duplicate check of link-once sections and COMDAT groups
// (the `note_already_linked` operation of the ELF vectors, called by the
// linker for every input section it maps), the comparison of the symbols
// two sections define, the SEC_MERGE merge (the `merge_sections`
// operation), INPUT_SECTION_FLAGS matching (`check_input_section_flags`),
// the discarding of unused per-function information that the emulation
// runs after placement, and what the per-input link asks about a
// relocation whose symbol lies in a discarded section: whether to report
// it ("defined in discarded section"), and the kept copy to send it to.
//
// The already-linked table keeps each key's sections oldest first, so the
// first copy of a duplicate is the one kept and a discarded section never
// names a section that is itself discarded as its kept section.
#pragma once

#include <cstdint>

#include "tov/elf.h"
#include "tov/linker.h"
#include "tov/section.h"

struct tov_elf_link_hash_entry;

// A section the link has dropped: not the absolute section itself, sent to
// the absolute section, and neither merged away nor read for symbols only.
inline bool tov_elf_section_is_discarded(const tov_section *s) {
  if (s == nullptr || tov_is_abs_section(s) || !tov_is_abs_section(s->output_section))
    return false;
  uint32_t kind = tov_section_content_kind(s);
  return kind != sec_kind_merge && kind != sec_kind_just_syms;
}

// ---------------------------------------------------------------------
// Duplicates.

// The `note_already_linked` operation of the ELF vectors: true when the
// section (a link-once section or a COMDAT group section) is now discarded
// because an earlier input supplied it.  Members of a discarded group go
// with it, each pointing at the kept copy.
bool _tov_elf_check_duplicate_section(tov *input, tov_section *section, tov_link_info *info);

// True when both are ELF sections of the same ELF type whose inputs define
// the same symbols in them (names, binding, type and visibility).  A symbol
// table that cannot be read makes them different.
bool tov_elf_match_symbols_in_sections(tov_section *s1, tov_section *s2, tov_link_info *info);

// The sorted symbol buffer of one input (kept in its ELF data as `symbuf`
// until the final link frees it): a head per section index, in ascending
// unsigned order, each over the compact symbols of that index.
struct tov_elf_compact_symbol {
  uint32_t st_name;
  uint8_t st_info;
  uint8_t st_other;
};
struct tov_elf_section_symbols {
  tov_elf_compact_symbol *symbols;  // first entry of the group (none in the first head)
  uint32_t count;                   // symbols of the group (first head: number of groups)
  uint32_t shndx;                   // section index (first head: 0)
};
// Null on allocation failure.  The block is one heap allocation (free()).
tov_elf_section_symbols *_tov_elf_create_section_symbols(uint32_t count,
                                                         const tov_elf_internal_symbol *symbols);
// Frees the input's sorted symbol buffer (the final link does, once the
// inputs are written).
void _tov_elf_free_section_symbols(tov *input);

// ---------------------------------------------------------------------
// SEC_MERGE.

// The `merge_sections` operation of the ELF vectors: registers every
// mergeable section of the inputs that are not shared objects and not
// discarded with the merger, then merges the groups.  False when the
// link's table is not an ELF one or a registration fails.
bool _tov_elf_merge_mergeable_sections(tov *output, tov_link_info *info);
// Called when `file`'s symbols have been added, while its stream is open:
// keeps a copy of its small mergeable sections' contents, which the merge
// above then takes instead of opening the input once more.  Only what can
// be read without opening anything is kept; nothing is reported.
void _tov_elf_keep_merge_contents(tov *file);
// Told of each section that drops out of a merge group.
void _tov_elf_merge_removed_hook(tov *output, tov_section *section);

// ---------------------------------------------------------------------
// INPUT_SECTION_FLAGS and symbol copies.

// The `check_input_section_flags` operation of the ELF vectors: true when
// the section's ELF flags satisfy the record (every required bit set, no
// excluded bit).  The names are resolved on first use; an unknown name
// prints "Unrecognized INPUT_SECTION_FLAG %s\n" and fails the match.
bool tov_elf_resolve_input_section_flags(tov_link_info *info, tov_section_flag_info *flags,
                                         tov_section *section);

// The `copy_symbol_type` operation: `to` takes the ELF type and target bits
// of `from` (a script assignment that copies a symbol).
void _tov_elf_copy_symbol_type(tov *file, tov_link_hash_entry *from, tov_link_hash_entry *to);

// ---------------------------------------------------------------------
// Relocations against discarded sections.

// A cursor over one section's relocations with its input's local symbols.
struct tov_elf_reloc_cookie {
  tov_elf_internal_reloc *relocs, *current, *end;
  tov_elf_internal_symbol *local_symbols;
  tov *input;
  uint32_t local_count;   // the whole table for a bad symbol table
  uint32_t first_global;  // 0 for a bad symbol table
  tov_elf_link_hash_entry **symbol_entries;
  int32_t symbol_shift;   // 8: the symbol is r_info >> 8
  bool bad_symtab;
  bool own_symbols;       // local_symbols were read for the cookie (free())
};

// Fills the cookie's symbol side for `input` (no relocations yet).  False
// after "%P%X: can not read symbols: %E\n" when the symbols cannot be read.
bool _tov_elf_init_reloc_cookie(tov_elf_reloc_cookie *cookie, tov_link_info *info, tov *input);
// Frees what the cookie read itself.
void _tov_elf_free_reloc_cookie(tov_elf_reloc_cookie *cookie);

// True when the relocation at `offset` of the cookie's section refers to a
// discarded section.  The relocations are walked in ascending offset order
// from the cookie's `current`.
bool _tov_elf_reloc_target_discarded(tov_vma offset, void *cookie);

// Action bits for relocations against discarded sections.
enum : uint32_t {
  TOV_ELF_DISCARDED_COMPLAIN = 1,     // report "defined in discarded section"
  TOV_ELF_DISCARDED_PRETEND = 2,      // resolve against the kept copy
  TOV_ELF_DISCARDED_UNCHECKED = ~0u,  // the section's relocations are not checked
};

// The default `discarded_reloc_action` hook: a debugging section pretends
// silently, ".eh_frame" and ".gcc_except_table" do nothing, any other
// section complains and pretends.
uint32_t _tov_elf_discarded_reloc_action(tov_section *section);

// The action for the relocations of input section `section` of `input`:
// unchecked for stabs and .eh_frame contents or when the input's backend
// keeps relocations to discarded sections for it, otherwise the output
// backend's `discarded_reloc_action` (the default above without one).
uint32_t tov_elf_discarded_reloc_action_for(tov *output, tov *input, tov_section *section);

// The section kept in place of the discarded `section`, or null: for a kept
// group, the member whose symbols match; a kept copy of another size is
// refused.  The answer is stored back as the section's kept section.
tov_section *_tov_elf_check_kept_section(tov_section *section, tov_link_info *info);

// One relocation of `section` (of `input`) whose symbol `name` lies in
// `*symbol_section` (a local's slot of the final link's section array, or
// a global entry's definition section).  When that section is discarded
// and `action` is not unchecked: with the complain bit, prints through
// einfo "%X`%s' referenced in section `%A' of %B: defined in discarded
// section `%A' of %B\n" (which fails the link); with the pretend bit,
// `*symbol_section` becomes the kept copy when there is one, so that this
// and every later use of the symbol goes there.  True when the symbol's
// section was discarded.
bool tov_elf_check_reloc_to_discarded(tov_link_info *info, tov *input, tov_section *section,
                                      uint32_t action, const char *name,
                                      tov_section **symbol_section);

// ---------------------------------------------------------------------
// Unused information.

// Called by the emulation after placement and when the layout is finished:
// drops the merged stabs of functions and statics in discarded sections and
// lets the back end drop its per-function records of discarded code
// (`discard_info`).  True when anything was removed or resized.
bool tov_elf_discard_unused_info(tov *output, tov_link_info *info);
