// MIPS garbage-collection hook (see tov/elfxx-mips-gc.h).
#include "tov/elfxx-mips-gc.h"

#include "tov/elf-gc.h"
#include "tov/elfxx-mips.h"
#include "tov/section.h"

// Answers the collector's two questions, which section a relocation keeps alive and which sections
// stay without being referenced, by handling the MIPS cases and leaving the rest to the generic
// ELF code. The second hook reads the marks already set on each input's sections, so it has to run
// after marking from the roots.
tov_section *_tov_mips_elf_gc_reloc_target_section(tov_section *section, tov_link_info *info,
                                                   tov_elf_internal_reloc *reloc,
                                                   tov_elf_link_hash_entry *entry,
                                                   tov_elf_internal_symbol *symbol) {
  // A missing relocation gives type 0, which matches neither vtable type and so takes the generic
  // path.
  uint32_t type = reloc != nullptr ? (reloc->r_info & 0xff) : 0;
  if (entry != nullptr && (type == R_MIPS_GNU_VTINHERIT || type == R_MIPS_GNU_VTENTRY))
    return nullptr;
  return _tov_elf_gc_reloc_target_section(section, info, reloc, entry, symbol);
}

namespace {

bool is_mips_record(const tov_section *s) {
  // Goes by section header type, not name; a section without ELF data is no record.
  const tov_elf_section_data *d = tov_elf_section_data_of(s);
  if (d == nullptr) return false;
  uint32_t type = d->this_hdr.sh_type;
  return type == SHT_MIPS_REGINFO || type == SHT_MIPS_ABIFLAGS || type == SHT_MIPS_OPTIONS;
}

}  // namespace

bool _tov_mips_elf_gc_keep_extra_sections(tov_link_info *info, void *mark_hook) {
  if (!_tov_elf_gc_keep_debug_sections(info, mark_hook)) return false;
  for (tov *in = info->inputs; in != nullptr; in = in->next_input) {
    if (!tov_is_elf(in) || in->format != tov_format_object) continue;
    bool some_marked = false;
    for (tov_section *s = in->sections; s != nullptr && !some_marked; s = s->next)
      some_marked = (s->state & SEC_STATE_GC_MARK) != 0 && (s->flags & SEC_LINKER_CREATED) == 0;
    if (!some_marked) continue;
    // Sets the mark directly, without `mark_hook`, so nothing is followed from the records.
    for (tov_section *s = in->sections; s != nullptr; s = s->next)
      if (is_mips_record(s)) s->state |= SEC_STATE_GC_MARK;
  }
  return true;
}
