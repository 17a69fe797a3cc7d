// What a shared input's .dynamic says about it: its soname, the libraries
// it needs (DT_NEEDED), its run path (DT_RUNPATH, else DT_RPATH) and its
// audit string.  The symbol adder of shared objects and the emulation's
// search for needed libraries read it here.  Every entry count, section
// link and string offset is checked against the file before it is used:
// a .dynamic whose size is not a whole number of entries, whose link is
// not a string table or whose strings lie outside it is refused with
// "Bad value" and a message naming the fault, e.g.
//
//     libx.so: .dynamic entry 3 (tag 1) names string offset 0x9000 outside its string table
#pragma once

#include "tov/elf.h"
#include "tov/elflink.h"

struct tov_elf_shared_dynamic_info {
  const char *soname;             // DT_SONAME, or null
  const char *audit;              // DT_AUDIT, or null
  tov_elf_needed_entry *needed;   // DT_NEEDED names in file order
  tov_elf_needed_entry *run_path; // DT_RUNPATH entries, else the DT_RPATH ones
};

// Decodes the entries of the file's .dynamic up to the first DT_NULL.
// TRUE with everything empty when there is no .dynamic.  Names and
// records come from the file's arena.
bool _tov_elf_read_shared_dynamic(tov *file, tov_elf_shared_dynamic_info *info);

// The DT_NEEDED names of an ELF file, last first (the emulation's order);
// TRUE with an empty list when there is no .dynamic.
bool tov_elf_read_needed_entries(tov *file, tov_elf_needed_entry **list);
