// The MIPS nearest-line and inliner slots (see the header): DWARF 1, DWARF 2,
// then the ECOFF `.mdebug` tables, then the generic ELF lookup.  The caches are
// those of the descriptor's ELF data, shared with the generic ELF lookup.
#include "tov/elfxx-mips-lines.h"

#include "tov/dwarf1.h"
#include "tov/dwarf2.h"
#include "tov/elf.h"
#include "tov/elfxx-mips-mdebug.h"

bool _tov_mips_elf_locate_source_line(tov *file, tov_section *section, tov_symbol **symbols,
                                      tov_vma offset, const char **file_name,
                                      const char **function, uint32_t *line) {
  tov_elf_obj_data *d = tov_is_elf(file) ? tov_elf_data(file) : nullptr;
  if (d != nullptr && file_name != nullptr && function != nullptr && line != nullptr) {
    if (_tov_dwarf1_nearest_line(file, section, symbols, offset, file_name, function, line,
                                 &d->dwarf1_info))
      return true;
    uint32_t addr_size = d->header.e_ident[4] == 2 ? 8 : 0;  // ELFCLASS64
    if (_tov_dwarf2_nearest_line(file, tov_dwarf2_debug_sections, section, symbols, offset,
                                 file_name, function, line, nullptr, addr_size,
                                 &d->dwarf2_info))
      return true;
    if (_tov_mips_elf_mdebug_nearest_line(file, section, offset, file_name, function, line))
      return true;
  }
  return _tov_elf_locate_line_discriminator(file, section, symbols, offset, file_name, function,
                                            line, nullptr);
}

bool _tov_mips_elf_find_inlining_caller(tov *file, const char **file_name,
                                        const char **function, uint32_t *line) {
  tov_elf_obj_data *d = tov_is_elf(file) ? tov_elf_data(file) : nullptr;
  if (d == nullptr) return false;
  return _tov_dwarf2_inliner_step(file, file_name, function, line, &d->dwarf2_info);
}
