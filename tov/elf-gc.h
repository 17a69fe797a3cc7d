// Section garbage collection for ELF links (`--gc-sections`), the
// `gc_sections` operation of the ELF target vectors, which the linker
// calls after every input is loaded and before sections are placed.
//
// Every input section reachable from the roots (sections with the keep
// flag, sections defining a name of the link's keep list, notes outside
// groups, and what the back end adds) through relocations, section groups
// and the FDEs of `.eh_frame` is marked; everything else gets the exclude
// flag, and with `--print-gc-sections` each removed section of non-zero
// size is named:
//
//     Removing unused section '.text.unused' in file 'a.o'
//
// Marking runs on an explicit worklist, so a long reference chain costs
// heap, not stack.  Virtual-table relocations (VTINHERIT/VTENTRY, noted by
// the back end's relocation scan) zero the unused slots of derived tables.
// The module also completes the relocation cookie of tov/elf-discard.h
// with the relocations of one section, for the `.eh_frame` parser.
#pragma once

#include <cstdint>

#include "tov/elf-discard.h"
#include "tov/elf.h"
#include "tov/elflink.h"
#include "tov/linker.h"

// One name of the link's list of symbols that root the collection
// (`gc_roots` of the link information: the entry symbol, `-u` names),
// in the layout in which the linker hands it over.
struct tov_elf_gc_root_name {
  tov_elf_gc_root_name *next;
  const char *name;
};

// The mark hook (`gc_reloc_target_section` of the back end): the section
// a relocation keeps alive, or null.  Exactly one of `entry` and `symbol`
// is given.
typedef tov_section *(*tov_elf_gc_mark_hook)(tov_section *section, tov_link_info *info,
                                            tov_elf_internal_reloc *reloc,
                                            tov_elf_link_hash_entry *entry,
                                            tov_elf_internal_symbol *symbol);

// ---------------------------------------------------------------------
// The cookie's relocations.

// Loads the section's relocations into the cookie (cached with the link's
// keep-memory setting); a section without relocations leaves the cursor
// empty.  False when they cannot be read.
bool _tov_elf_init_reloc_cookie_relocs(tov_elf_reloc_cookie *cookie, tov_link_info *info,
                                       tov *input, tov_section *section);
// Frees the cookie's relocations unless they are the section's cached ones.
void _tov_elf_free_reloc_cookie_relocs(tov_elf_reloc_cookie *cookie, tov_section *section);
// Both sides for the section's owner; on failure nothing stays allocated.
bool _tov_elf_init_reloc_cookie_for_section(tov_elf_reloc_cookie *cookie, tov_link_info *info,
                                            tov_section *section);
void _tov_elf_free_reloc_cookie_for_section(tov_elf_reloc_cookie *cookie, tov_section *section);

// ---------------------------------------------------------------------
// Marking.

// Marks the section and everything reachable from it.  False when a
// relocation table or symbol table cannot be read.
bool _tov_elf_gc_mark_section(tov_link_info *info, tov_section *section, tov_elf_gc_mark_hook hook);
// Marks the target of the cookie's current relocation (and what it reaches).
bool _tov_elf_gc_mark_reloc(tov_link_info *info, tov_section *section, tov_elf_gc_mark_hook hook,
                            tov_elf_reloc_cookie *cookie);
// The section the cookie's current relocation refers to (through the
// hook), or null; global symbols on the way get `gc_marked`.
tov_section *_tov_elf_gc_mark_reloc_target(tov_link_info *info, tov_section *section,
                                           tov_elf_gc_mark_hook hook,
                                           tov_elf_reloc_cookie *cookie);

// The generic mark hook.  An undefined "__start_X" or "__stop_X" gives the
// first section named X of every input the keep flag (and keeps nothing
// itself).
tov_section *_tov_elf_gc_reloc_target_section(tov_section *section, tov_link_info *info,
                                              tov_elf_internal_reloc *reloc,
                                              tov_elf_link_hash_entry *entry,
                                              tov_elf_internal_symbol *symbol);
// The generic `gc_keep_roots`: the sections defining the keep list's names.
void _tov_elf_gc_keep_listed_symbols(tov_link_info *info);
// The generic `gc_keep_dynamic_refs` walk callback (data: the link info).
bool _tov_elf_gc_keep_dynamically_referenced(tov_elf_link_hash_entry *entry, void *data);
// The generic `gc_keep_extra_sections`: a file with something kept keeps
// its debugging and non-allocated sections (outside multi-member groups).
bool _tov_elf_gc_keep_debug_sections(tov_link_info *info, void *mark_hook);

// ---------------------------------------------------------------------
// Virtual tables (called by the back end's relocation scan).

// R_*_GNU_VTINHERIT at `offset` of `section`: the table defined there
// derives from `parent` (null: an absolute parent).  "No symbol found for
// INHERIT" and Invalid operation when no global is defined there.
bool tov_elf_note_vtable_parent(tov *input, tov_section *section, tov_elf_link_hash_entry *parent,
                                tov_vma offset);
// R_*_GNU_VTENTRY: the slot at `addend` of table `entry` is used.  An
// addend that no 32-bit table size can hold fails with Bad value.
bool tov_elf_note_vtable_entry_use(tov *input, tov_section *section,
                                   tov_elf_link_hash_entry *entry, tov_vma addend);
// Frees the slot-use arrays of the link's virtual tables (they live on the
// heap, since they grow); called when the ELF link table is released.
void tov_elf_free_vtable_usage(tov_link_hash_table *table);

// ---------------------------------------------------------------------
// The collection.

// The `gc_sections` operation of the ELF vectors.
bool tov_elf_collect_unused_sections(tov *output, tov_link_info *info);
