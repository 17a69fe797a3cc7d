// The MIPS final link: the `final_link` of the MIPS vectors, called once by
// the linker core after layout.  In order it
//   - checks that the link runs on the MIPS link table,
//   - cuts every output section name at its first '%' (the emulation's
//     allocator names each placed piece "<section>%<counter>"; those names
//     must not reach the file),
//   - prepares the MIPS sections: gp (from `_gp`, or for -r from the lowest
//     gp-relative section + 0x7ff0), `.reginfo` with its inputs' register
//     masks, `.gptab.*` dropped from an executable or merged in -r
//     (tov/elfxx-mips-output.cc),
//   - runs the ELF final link (tov/elf-final.cc),
//   - writes the MIPS sections it prepared (`.reginfo` gets the final gp
//     when its header is written).
// With -D the name cut is traced on standard output:
//
//   Cleaning section names:
//     .text%1 --> .text
//     .data%2 --> .data
//
// The cut comes before the ELF final link because that link enters the
// section names into the output's section-name table while it lays the
// file out.
#include "tov/elfxx-mips-final.h"

#include <cstdio>
#include <cstring>

#include "tov/elf-final.h"
#include "tov/elfxx-mips-link.h"
#include "tov/elfxx-mips-output.h"
#include "tov/emulation-state.h"
#include "tov/opncls.h"
#include "tov/section.h"

namespace {

// Cuts `s`'s name at its first '%' (a copy in the output's pool; the old
// name may be shared with the linker's statement).  False when the pool
// has no room.
bool clean_section_name(tov *output, tov_section *s) {
  const char *cut = s->name != nullptr ? std::strchr(s->name, '%') : nullptr;
  if (cut == nullptr) return true;
  size_t n = static_cast<size_t>(cut - s->name);
  char *name = static_cast<char *>(tov_pool_alloc(output, n + 1));
  if (name == nullptr) return false;
  std::memcpy(name, s->name, n);
  name[n] = '\0';
  if (vemo_debug) std::printf("  %s --> %s\n", s->name, name);
  s->name = name;
  return true;
}

}  // namespace

bool _tov_mips_elf_final_link(tov *output, tov_link_info *info) {
  if (mips_link_table_checked(info) == nullptr) return false;

  if (vemo_debug) std::printf("\nCleaning section names:\n");
  for (tov_section *s = output->sections; s != nullptr; s = s->next)
    if (!clean_section_name(output, s)) return false;

  mips_final_sections mips_sections;
  if (!mips_elf_prepare_final_sections(output, info, &mips_sections)) return false;
  if (!tov_elf_perform_final_link(output, info)) return false;

  // Every section's contents are in the file from here: the writers of
  // the data-initialisation template and of the --fill patterns, which
  // read sections back from the output and rewrite them, run here (the
  // state they read is in tov/emulation-state.h).

  return mips_elf_write_final_sections(output, &mips_sections);
}
