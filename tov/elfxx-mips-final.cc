// The MIPS final link: the `final_link` of the MIPS vectors.  It cuts
// every output section name at its first '%' and writes the output
// through the ELF final link: the emulation's allocator names each placed
// piece "<section>%<counter>", and those names must not reach the file,
// whose section-name table the ELF link builds.
//
// (The preparation of the MIPS sections and gp, and the data-init template
// and fill writers that follow the ELF final link, join this operation
// with the MIPS link.)
#include "tov/elfxx-mips-final.h"

#include <cstring>

#include "tov/elf-final.h"
#include "tov/opncls.h"
#include "tov/section.h"

bool _tov_mips_elf_final_link(tov *output, tov_link_info *info) {
  for (tov_section *s = output->sections; s != nullptr; s = s->next) {
    const char *cut = s->name != nullptr ? std::strchr(s->name, '%') : nullptr;
    if (cut == nullptr) continue;
    size_t n = static_cast<size_t>(cut - s->name);
    char *name = static_cast<char *>(tov_pool_alloc(output, n + 1));
    if (name == nullptr) return false;
    std::memcpy(name, s->name, n);
    name[n] = '\0';
    s->name = name;
  }
  return tov_elf_perform_final_link(output, info);
}
