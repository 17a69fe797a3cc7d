// Small relocation operations the ELF and MIPS linkers share: the generic
// ELF relocation special function, the vtable no-op, the check of foreign
// relocations before they are written to an ELF output, and the mapping of
// input offsets to output offsets of reverse-copied sections.
//
// The relocation engine calls the special functions through a relocation
// description; the ELF writer calls _tov_elf_validate_reloc for every
// relocation it writes; the final link maps offsets of dynamic
// relocations with _tov_elf_map_section_offset.
#include "tov/elf-eh-frame.h"
#include "tov/elf.h"

#include "tov/reloc.h"
#include "tov/section.h"
#include "tov/stabs.h"
#include "tov/symbols.h"
#include "tov/targets.h"

tov_reloc_status tov_elf_generic_reloc_hook(tov *, tov_reloc_entry *entry, tov_symbol *symbol,
                                            void *, tov_section *input_section, tov *output,
                                            char **) {
  if (output != nullptr && !(symbol->flags & TOVSYM_SECTION_SYM) &&
      (!entry->howto->partial_inplace || entry->addend == 0)) {
    entry->address += input_section->output_offset;
    return tov_reloc_ok;
  }
  return tov_reloc_continue;
}

tov_reloc_status _tov_elf_vtable_reloc_noop(tov *, tov_reloc_entry *, tov_symbol *, void *,
                                            tov_section *, tov *, char **) {
  return tov_reloc_ok;
}

namespace {

tov_reloc_code replacement_code(const tov_reloc_howto *h, bool *found) {
  *found = true;
  if (h->pc_relative) {
    switch (h->bitsize) {
      case 8: return TOV_RELOC_8_PCREL;
      case 12: return TOV_RELOC_12_PCREL;
      case 16: return TOV_RELOC_16_PCREL;
      case 24: return TOV_RELOC_24_PCREL;
      case 32: return TOV_RELOC_32_PCREL;
      case 64: return TOV_RELOC_64_PCREL;
    }
  } else {
    switch (h->bitsize) {
      case 8: return TOV_RELOC_8;
      case 14: return TOV_RELOC_14;
      case 16: return TOV_RELOC_16;
      case 26: return TOV_RELOC_26;
      case 32: return TOV_RELOC_32;
      case 64: return TOV_RELOC_64;
    }
  }
  *found = false;
  return TOV_RELOC_NONE;
}

}  // namespace

bool _tov_elf_validate_reloc(tov *output, tov_reloc_entry *entry) {
  tov_symbol *symbol = entry->symbol_slot != nullptr ? *entry->symbol_slot : nullptr;
  if (symbol != nullptr && symbol->owner != nullptr && symbol->owner->target == output->target)
    return true;
  const tov_reloc_howto *old = entry->howto;
  bool found = false;
  const tov_reloc_howto *repl = nullptr;
  if (old != nullptr) {
    tov_reloc_code code = replacement_code(old, &found);
    if (found) repl = output->target->howto_for_reloc_code(output, code);
  }
  if (repl == nullptr) {
    _tov_error_handler("%B: unsupported relocation type %s", output,
                       old != nullptr && old->name != nullptr ? old->name : "(null)");
    tov_set_error(tov_error_bad_value);
    return false;
  }
  if (old->pc_relative && old->pcrel_offset != repl->pcrel_offset) {
    if (repl->pcrel_offset) entry->addend += entry->address;
    else entry->addend -= entry->address;
  }
  entry->howto = repl;
  return true;
}

int64_t _tov_elf_map_section_offset(tov *output, tov_link_info *info, tov_section *section,
                                    int64_t offset) {
  // An edited .stab maps through the stabs module (-1 for a dropped
  // entry); .eh_frame editing keeps every offset until it is built.
  if (tov_section_content_kind(section) == sec_kind_stabs) {
    tov_elf_section_data *esd = tov_elf_section_data_of(section);
    if (offset < 0) return offset;
    return _tov_stab_offset_map(section, esd != nullptr ? esd->sec_info : nullptr,
                                static_cast<tov_vma>(offset));
  }
  // An edited .eh_frame maps through its editor, which keeps the offsets
  // of sections it did not edit.
  if (tov_section_content_kind(section) == sec_kind_eh_frame)
    return tov_eh_map_offset(output, info, section, offset);
  if (section->flags & SEC_ELF_REVERSE_COPY)
    return static_cast<int64_t>(section->size) - offset - 4;
  return offset;
}
