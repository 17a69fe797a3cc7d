// Sizing of the dynamic symbol table, the hash sections and the dynamic
// string table of a dynamic ELF output, after the planning step
// (tov/elf-dynamic.h) and before the layout.  The emulation calls
// `tov_elf_size_dynsym_hash_dynstr` once; it numbers the dynamic symbols
// (section symbols of a shared output first, then forced-local symbols,
// then the others; .gnu.hash moves the hashed ones to the end, grouped by
// bucket), sizes .gnu.version, .dynsym, .hash and .gnu.hash, finishes
// .dynstr and turns every string index of .dynamic and the version
// sections into its final offset:
//
//     Symbol table '.dynsym' contains 5 entries:
//        Num:    Value  Size Type    Bind   Vis       Ndx Name
//          0: 00000000     0 NOTYPE  LOCAL  DEFAULT   UND
//          1: 00000000     0 NOTYPE  GLOBAL DEFAULT   UND puts
//          2: 00010230    12 FUNC    GLOBAL DEFAULT     7 f
#pragma once

#include <cstdint>

#include "tov/elf.h"
#include "tov/elflink.h"
#include "tov/linker.h"

// The generic `skip_section_dynsym` hook: TRUE when the output section
// gets no section symbol in .dynsym.
bool _tov_elf_omit_section_from_dynsym(tov *output, tov_link_info *info, tov_section *section);
// The `choose_index_sections` hook of the MIPS back ends: the first
// allocated section that keeps a section symbol becomes the text index
// section.
void _tov_elf_choose_first_index_section(tov *output, tov_link_info *info);
// The generic `symbol_gets_hash_entry` hook: FALSE for forced-local and
// undefined symbols and for definitions in sections that reach no output
// section.
bool _tov_elf_symbol_gets_hash_entry(tov_elf_link_hash_entry *entry);

// Numbers the dynamic symbols from 1; the count (last index + 1, or 0
// when nothing is numbered) is stored in the table and returned.
// `*section_symbols` receives how many section symbols lead.
uint32_t _tov_elf_renumber_dynamic_symbols(tov *output, tov_link_info *info,
                                           uint32_t *section_symbols);

// Sizes .gnu.version, .dynsym, .hash, .gnu.hash and .dynstr and finishes
// .dynamic's string offsets and its DT_NULL entries.  TRUE without
// dynamic sections or with a table that is not ELF.
bool tov_elf_size_dynsym_hash_dynstr(tov *output, tov_link_info *info);
