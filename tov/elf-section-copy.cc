// The ELF data an output section takes from the first input section the
// linker puts into it (the `init_private_section_data` operation of the
// MIPS vectors): its ELF type, the operating-system and processor flag
// bits (the vemo section attributes among them), in a `-r` link the group
// membership that keeps a COMDAT group together, SHF_LINK_ORDER with the
// section it links to, and the use-RELA bit.
#include "tov/elf-final.h"
#include "tov/elf-write.h"
#include "tov/section.h"

namespace {
constexpr const char kModule[] = "tov/elf";
}

bool _tov_elf_init_output_section_data(tov *input, tov_section *isec, tov *output,
                                       tov_section *osec, tov_link_info *info) {
  if (input == nullptr || isec == nullptr || !tov_is_elf(input) || !tov_is_elf(output))
    return true;
  tov_elf_section_data *id = tov_elf_section_data_of(isec);
  tov_elf_section_data *od = _tov_elf_output_section_data(output, osec);
  TOV_ASSERT(kModule, od != nullptr);
  if (id == nullptr || od == nullptr) return true;
  const bool final_link = info != nullptr && !info->relocatable;
  const uint32_t loose = SEC_LINK_ONCE | SEC_LINK_DUPLICATES | SEC_RELOC;
  if (od->this_hdr.sh_type == SHT_NULL &&
      (isec->flags == osec->flags ||
       (final_link && ((isec->flags ^ osec->flags) & ~loose) == 0)))
    od->this_hdr.sh_type = id->this_hdr.sh_type;
  od->this_hdr.sh_flags |= id->this_hdr.sh_flags & 0xfff00000u;
  if (!final_link) {
    tov_section *group = id->sec_group;
    if (group == nullptr || !(group->flags & SEC_LINKER_CREATED)) {
      if (id->this_hdr.sh_flags & SHF_GROUP) od->this_hdr.sh_flags |= SHF_GROUP;
      od->next_in_group = id->next_in_group;
      od->group = id->group;
    }
  }
  if (id->this_hdr.sh_flags & SHF_LINK_ORDER) {
    od->this_hdr.sh_flags |= SHF_LINK_ORDER;
    od->linked_to = id->linked_to;
  }
  osec->state = (osec->state & ~uint32_t{SEC_STATE_USE_RELA}) |
                (isec->state & SEC_STATE_USE_RELA);
  return true;
}
