// Reference-counted string tables for ELF output (.shstrtab, .dynstr).
//
// The section headers, the dynamic section and the version tables refer to
// their names by byte offset, but while the link runs it is not yet known
// which names survive: a section may be removed, a dynamic symbol dropped.
// `tov_elf_strtab` therefore hands out stable indices with a reference
// count per string.  When the link is done, `tov_elf_strtab_assign_offsets`
// drops every string nobody references any more, stores a string that is
// the tail of a longer one inside the longer one (".rel.text" also serves
// ".text"), and fixes byte offsets; each holder then fetches one final
// offset per reference it holds, and the table is written in one piece.
//
// Callers: the output section headers (tov/elf-write.cc) and the dynamic
// sections of the ELF link.  Order of use: create; any number of add /
// take / drop / forget; assign offsets once; final offsets; write; release.
//
// The output's static symbol names (.strtab) use the simpler output string
// table of tov/hash.h; `tov_elf_new_symbol_string_table` makes one.
#pragma once

#include <cstdint>

#include "tov/hash.h"

struct tov;

struct tov_elf_strtab_entry {
  tov_hash_entry root;
  // While building: text length + 1.  During and after offset assignment:
  // the bytes the entry occupies (length + 1), 0 for an unreferenced entry,
  // or minus (length + 1) for an entry stored as the tail of another.
  int32_t length;
  uint32_t refcount;
  union {
    uint32_t index;               // while building
    tov_elf_strtab_entry *suffix; // during assignment: the entry it is a tail of
    uint32_t offset;              // afterwards: final byte offset
  } u;
};

struct tov_elf_strtab {
  tov_hash_table table;
  uint32_t size;       // next index to hand out; index 0 is the empty string
  uint32_t alloced;    // capacity of `array`
  uint32_t sec_size;   // 0 until offsets are assigned, then the section size
  tov_elf_strtab_entry **array;  // entry per index; slot 0 is null
};

// The failure value of tov_elf_strtab_add_string.
constexpr uint32_t TOV_ELF_STRTAB_FAIL = static_cast<uint32_t>(-1);

tov_elf_strtab *tov_elf_strtab_create();
void tov_elf_strtab_release(tov_elf_strtab *table);
// Index of the string (0 for ""), counting one more reference; the text is
// copied into the table when `copy` is set, else it must outlive the table.
uint32_t tov_elf_strtab_add_string(tov_elf_strtab *table, const char *string,
                                   bool copy);
void tov_elf_strtab_take_reference(tov_elf_strtab *table, uint32_t index);
void tov_elf_strtab_drop_reference(tov_elf_strtab *table, uint32_t index);
// Every reference count becomes 0 (the names referenced afterwards stay).
void tov_elf_strtab_forget_references(tov_elf_strtab *table);
// The section size once offsets are assigned, else the entry count.
uint32_t _tov_elf_strtab_byte_size(const tov_elf_strtab *table);
void tov_elf_strtab_assign_offsets(tov_elf_strtab *table);
// Final byte offset of an index; uses up one reference.
uint32_t tov_elf_strtab_final_offset(tov_elf_strtab *table, uint32_t index);
// Writes the finished table at the file's current position.
bool tov_elf_strtab_write(tov *file, tov_elf_strtab *table);

// Suffix order of the assignment sort: texts compared backwards from their
// last characters; equal tails put the shorter text first.  Negative, zero
// or positive like strcmp.
int _tov_elf_strtab_suffix_order(const tov_elf_strtab_entry *a,
                                 const tov_elf_strtab_entry *b);

// The output's symbol-name table, holding "" at offset 0; null on failure.
// About `entered` names will be added with entries (it sizes the table)
// and `new_names` as new names (_tov_strtab_add_new_name: it reserves
// their room).
tov_strtab *tov_elf_new_symbol_string_table(uint32_t entered = 0, uint32_t new_names = 0);
// Writes such a table at the file's position, the bytes _tov_strtab_write
// writes, gathered into large writes.
bool tov_elf_write_symbol_strings(tov *file, const tov_strtab *table);
