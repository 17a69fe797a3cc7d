// What the MIPS fuzz targets build their inputs from: empty MIPS ELF
// descriptors and link entries of given names in a MIPS link table.
#pragma once

#include "tov/elf.h"
#include "tov/elflink.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/targets.h"

namespace fuzz {

inline tov *new_mips_file(const char *name) {
  tov *f = tov_new_descriptor();
  if (f == nullptr) return nullptr;
  f->filename = name;
  f->target = &tov_elf32_tradlittlemips_vec;
  f->format = tov_format_object;
  if (!tov_elf_make_object_data(f)) {
    _tov_free_descriptor(f);
    return nullptr;
  }
  return f;
}

// Runs body(output, input) on two new MIPS descriptors and frees them.
template <typename Body>
void with_mips_files(Body body) {
  tov *output = new_mips_file("out");
  tov *input = new_mips_file("in.o");
  if (output != nullptr && input != nullptr) body(output, input);
  if (input != nullptr) _tov_free_descriptor(input);
  if (output != nullptr) _tov_free_descriptor(output);
}

// One entry per name in the link's table; false when one cannot be made.
template <int N>
bool make_link_entries(tov_link_info &info, const char *const (&names)[N],
                       tov_elf_link_hash_entry *(&entries)[N]) {
  for (int i = 0; i < N; ++i) {
    entries[i] = reinterpret_cast<tov_elf_link_hash_entry *>(
        tov_link_hash_lookup(info.hash, names[i], true, true, false));
    if (entries[i] == nullptr) return false;
  }
  return true;
}

}  // namespace fuzz
