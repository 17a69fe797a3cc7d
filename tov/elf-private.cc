// The copy slots of the ELF target vectors and the group repair (see
// tov/elf-private.h).
#include "tov/elf-private.h"

#include "tov/elf-attrs.h"
#include "tov/elfxx-mips-final.h"
#include "tov/section.h"
#include "tov/targets.h"

namespace {

constexpr char kModule[] = "tov/elf";

bool is_elf(const tov *file) {
  return file != nullptr && file->target != nullptr &&
         file->target->flavour == tov_target_elf_flavour && tov_elf_data(file) != nullptr;
}

}  // namespace

bool _tov_elf_copy_private_file_data(tov *input, tov *output) {
  if (!is_elf(input) || !is_elf(output)) return true;
  tov_elf_obj_data *in = tov_elf_data(input), *out = tov_elf_data(output);
  TOV_ASSERT(kModule, !out->flags_init || out->header.e_flags == in->header.e_flags);
  out->gp = in->gp;
  out->header.e_flags = in->header.e_flags;
  out->flags_init = true;
  return _tov_elf_copy_obj_attributes(input, output);
}

bool _tov_elf_copy_section_data(tov *input, tov_section *isec, tov *output, tov_section *osec) {
  if (!is_elf(input) || !is_elf(output)) return true;
  tov_elf_section_data *in = tov_elf_section_data_of(isec), *out = tov_elf_section_data_of(osec);
  if (in == nullptr || out == nullptr) return true;
  out->this_hdr.sh_entsize = in->this_hdr.sh_entsize;
  switch (in->this_hdr.sh_type) {
    case SHT_SYMTAB: case SHT_DYNSYM: case SHT_GNU_verneed: case SHT_GNU_verdef:
      out->this_hdr.sh_info = in->this_hdr.sh_info;
      break;
    default:
      break;
  }
  return _tov_elf_init_output_section_data(input, isec, output, osec, nullptr);
}

bool _tov_elf_copy_symbol_data(tov *input, tov_symbol *isym, tov *output, tov_symbol *osym) {
  if (!is_elf(input) || !is_elf(output) || isym == nullptr || osym == nullptr) return true;
  if (!is_elf(isym->owner) || !is_elf(osym->owner)) return true;
  auto *in = reinterpret_cast<tov_elf_symbol *>(isym);
  auto *out = reinterpret_cast<tov_elf_symbol *>(osym);
  const uint32_t index = in->internal_elf_sym.st_shndx;
  if (!tov_is_abs_section(isym->section) || index == 0) return true;
  const tov_elf_obj_data *d = tov_elf_data(input);
  uint32_t marker = index;
  if (index == d->symtab_section)
    marker = TOV_ELF_SYMTAB_MARKER;
  else if (index == d->dynsymtab_section)
    marker = TOV_ELF_DYNSYM_MARKER;
  else if (index == d->strtab_section)
    marker = TOV_ELF_STRTAB_MARKER;
  else if (index == d->shstrtab_section)
    marker = TOV_ELF_SHSTRTAB_MARKER;
  else if (index == d->symtab_shndx_section)
    marker = TOV_ELF_SHNDX_MARKER;
  out->internal_elf_sym.st_shndx = marker;
  return true;
}

bool _tov_elf_fixup_group_sections(tov *input, tov_section *discarded) {
  if (!is_elf(input)) return true;
  for (tov_section *g = input->sections; g != nullptr; g = g->next) {
    tov_elf_section_data *gd = tov_elf_section_data_of(g);
    if (gd == nullptr || gd->this_hdr.sh_type != SHT_GROUP) continue;
    const bool group_dropped = g->output_section == discarded;
    uint64_t removed = 0;
    tov_section *first = gd->next_in_group;
    for (tov_section *m = first; m != nullptr;) {
      const bool member_dropped = m->output_section == discarded;
      if (!member_dropped && group_dropped && m->output_section != nullptr) {
        if (tov_elf_section_data *od = tov_elf_section_data_of(m->output_section)) {
          od->this_hdr.sh_flags &= ~uint32_t{SHF_GROUP};
          od->group.name = nullptr;
        }
      } else if (member_dropped && !group_dropped) {
        removed += 4;
      }
      tov_elf_section_data *md = tov_elf_section_data_of(m);
      m = md != nullptr ? md->next_in_group : nullptr;
      if (m == first) break;
    }
    if (removed == 0) continue;
    if (discarded != nullptr) {
      if (g->input_size == 0) g->input_size = g->size;
      g->size = g->input_size > removed ? g->input_size - removed : 0;
    } else if (g->output_section != nullptr) {
      tov_section *o = g->output_section;
      o->size = o->size > removed ? o->size - removed : 0;
    }
  }
  return true;
}

bool _tov_elf_fix_group_sections_for_relocatable(tov_link_info *info) {
  for (tov *in = info->inputs; in != nullptr; in = in->next_input)
    if (is_elf(in) && !_tov_elf_fixup_group_sections(in, &tov_abs_section)) return false;
  return true;
}
