// Moving ELF-specific data from an input descriptor to an output one (the
// target vector's copy slots, for tools that copy files: gp value, header
// flags and object attributes; section types, entry sizes and sh_info;
// the special section indices of absolute symbols; the program headers of
// a copy that kept its segments' sections), and the repair of
// group sections whose members were dropped, which dynamic sizing runs
// for every input of a relocatable link:
//
//     COMDAT group section [    1] `.group' [foo] contains 2 sections:
//        [Index]    Name
//        [    4]   .text.foo
#pragma once

#include <cstdio>

#include "tov/elf.h"
#include "tov/linker.h"

// Markers an absolute symbol's section index takes when it named one of
// the input's own tables; the symbol writer puts the output's index.
enum : uint32_t {
  TOV_ELF_SYMTAB_MARKER = 0xffffff40,
  TOV_ELF_DYNSYM_MARKER = 0xffffff41,
  TOV_ELF_STRTAB_MARKER = 0xffffff42,
  TOV_ELF_SHSTRTAB_MARKER = 0xffffff43,
  TOV_ELF_SHNDX_MARKER = 0xffffff44,
};

// Each is TRUE, doing nothing, when either descriptor is not ELF.
bool _tov_elf_copy_private_file_data(tov *input, tov *output);
bool _tov_elf_copy_section_data(tov *input, tov_section *input_section, tov *output,
                                tov_section *output_section);
bool _tov_elf_copy_symbol_data(tov *input, tov_symbol *input_symbol, tov *output,
                               tov_symbol *output_symbol);

// The program headers of a copied file: when `output` has no segment map
// and the input's segments kept their sections unchanged (same vector,
// addresses, sizes, flags, alignment, no added output section), the map
// repeats the input's program headers with the output sections in them;
// otherwise it is rebuilt: overlapping PT_LOADs merged, PT_GNU_RELRO
// dropped, each segment moved to its sections' load addresses and split
// where they lie more than a page apart.  Then the group repair without
// a discarded section.  FALSE on allocation failure, or with "Bad value"
// when a section fits no rebuilt segment.
bool _tov_elf_copy_file_header_data(tov *input, tov *output);

// For each group section of `input`: a member that reaches the output
// while the group does not loses SHF_GROUP on its output section; a member
// that goes to `discarded` while the group stays counts 4 bytes removed
// from the group (from its size before the change when `discarded` is
// given, so a second call gives the same size; else from the group's
// output section).
bool _tov_elf_fixup_group_sections(tov *input, tov_section *discarded);
// The repair for every ELF input of a relocatable link, with the absolute
// section as the discard marker.
bool _tov_elf_fix_group_sections_for_relocatable(tov_link_info *info);

// Prints the program headers, the dynamic section and the version
// definitions and requirements of `file`:
//
//     Program Header:
//         LOAD off    0x00001000 vaddr 0x9d000000 paddr 0x9d000000 align 2**12
//              filesz 0x00000010 memsz 0x00000010 flags r-x
//
//     Dynamic Section:
//       NEEDED               libc.so
//       0x70000001           0x00000001
//
//     Version definitions:
//     1 0x01 0x0a3b4c5d libd.so
//
//     Version References:
//       required from libc.so:
//         0x0d696910 0x00 02 V1
// FALSE when .dynamic cannot be read or names a string outside its table,
// or when the version sections cannot be read.
bool _tov_elf_dump_private_data(tov *file, FILE *stream);

// Prints one symbol: `how` 0 its name, 1 "elf ", its value and flags,
// 2 the full line of a symbol table listing (section, size or alignment,
// version, visibility, name):
//
//     00000010 g     F .text	00000008  VER_1       f
void _tov_elf_show_symbol(tov *file, FILE *stream, tov_symbol *symbol, int how);
