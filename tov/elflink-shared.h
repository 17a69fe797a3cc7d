// The shared-object half of the ELF symbol adder (tov/elflink.cc): what a
// shared input says about itself before its symbols are read (soname,
// DT_NEEDED, run path, audit; the DT_NEEDED entry of the output), the
// version suffix of each of its dynamic symbols, the save and undo of the
// link table around an `--as-needed` library, the use test that makes
// such a library needed, and the weak aliases of its weak data symbols.
//
// Only the adder calls these, in the order of its steps; every count and
// index read from the shared object has been checked by the readers of
// tov/elf-shared.cc and tov/elf.cc, or is checked here, before use.
#pragma once

#include <cstdint>
#include <vector>

#include "tov/elf.h"
#include "tov/elflink.h"

// Reads the shared object's .dynamic into the table (needed list, run
// paths), drops its sections, fixes its needed name and adds its DT_NEEDED
// entry when `*add_needed` (which this sets from the needed-library
// class).  `*already_linked`: a shared object of that name is in the link,
// nothing more is to be added.  FALSE with the library error set.
bool _tov_elf_begin_shared_object(tov *file, tov_link_info *info, bool *add_needed,
                                  bool *already_linked);

// The version names of one shared input by version number, for the
// suffix of its symbol names.
class tov_elf_symbol_versions {
 public:
  // Reads the version tables and the .gnu.version entries of `count`
  // dynamic symbols (a bad size drops them with a warning).  FALSE with
  // the library error set when a table is malformed.
  bool read(tov *file, tov_link_info *info, uint32_t count, bool dynamic_table);
  // The .gnu.version entry of symbol `index` of the table read (the
  // version-definition count with default imported versions and no
  // entries, else 0).
  uint32_t entry(uint32_t index) const;
  // `name` with its version appended (name@VER, name@@VER for a default
  // definition), from the table's arena, or `name` itself when the symbol
  // carries no version; null with "Bad value" for a version number the
  // file does not have.
  const char *versioned_name(tov *file, tov_elf_link_hash_table *table, const char *name,
                             const tov_elf_internal_symbol *symbol, tov_section *section,
                             uint32_t entry, const tov_elf_backend *backend);
  ~tov_elf_symbol_versions();

 private:
  const char *needed_version(uint32_t number);
  tov *file_ = nullptr;
  uint16_t *indices_ = nullptr;
  uint32_t count_ = 0;
  uint32_t fallback_ = 0;
  bool needed_built_ = false;
  std::vector<const char *> needed_by_number_;
};

// A copy of the link table taken before an `--as-needed` library adds its
// symbols, so that a library none of whose symbols is used leaves the
// table exactly as it was (the sizes and alignments of commons excepted,
// which keep their growth).
class tov_elf_as_needed_snapshot {
 public:
  bool take(tov_link_info *info, tov *file);
  // Puts the table back; the file's entry slots are cleared.
  void restore(tov_link_info *info, tov *file, uint32_t slot_count);
  // The library was used: the copy is dropped.
  void keep(tov_link_info *info, tov *file);
  bool taken() const { return taken_; }

 private:
  bool taken_ = false;
  tov_hash_entry **buckets_ = nullptr;
  uint32_t size_ = 0, count_ = 0;
  bool frozen_ = false;
  std::vector<tov_hash_entry *> heads_;
  std::vector<unsigned char> bytes_;
  tov_link_hash_entry *undefs_ = nullptr, *undefs_tail_ = nullptr;
  uint32_t dynamic_symbol_count_ = 0;
  void *mark_ = nullptr;
};

// The use test of an `--as-needed` library, after one of its definitions
// was added: a regular reference to a dynamic definition, or a shared
// reference while no needed entry names the library, makes the library
// needed (its DT_NEEDED entry is added and `*add_needed` set).  A
// reference from a regular object to a library only another library
// needs fails with "Invalid operation".  FALSE with the error set.
bool _tov_elf_note_shared_use(tov *file, tov_link_info *info, tov_elf_link_hash_entry *entry,
                              const char *name, bool dynamic, tov *referencing_file,
                              bool *add_needed);

// Gives each weak data definition of the shared object `file` the strong
// definition at the same address as its weak alias.  `slots` are the
// file's entries; `candidates` the weak definitions the adder collected
// (each marked by a weak alias that points at itself).  One sort and a
// binary search per candidate.  FALSE when a dynamic symbol cannot be
// entered.
bool _tov_elf_link_weak_aliases(tov_link_info *info, tov *file, tov_elf_link_hash_entry **slots,
                                uint32_t slot_count,
                                const std::vector<tov_elf_link_hash_entry *> &candidates);
