// The VxWorks hooks of the MIPS back end (see tov/elf-vxworks.h).
#include "tov/elf-vxworks.h"

#include <cstring>
#include <initializer_list>

#include "tov/elf-dynamic.h"
#include "tov/elf32-mips.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"

bool elf_vxworks_is_gott_name(tov *file, const char *name) {
  if (name == nullptr) return false;
  const char prefix = file != nullptr && file->target != nullptr
                          ? static_cast<char>(file->target->symbol_prefix_char)
                          : 0;
  if (prefix != 0) {
    if (*name != prefix) return false;
    ++name;
  }
  return std::strcmp(name, "__GOTT_BASE__") == 0 || std::strcmp(name, "__GOTT_INDEX__") == 0;
}

bool elf_vxworks_adjust_added_symbol(tov *file, tov_link_info *info,
                                     tov_elf_internal_symbol *symbol, const char **name,
                                     uint32_t *flags, tov_section **, tov_vma *) {
  if ((info->shared || (file->flags & TOV_DYNAMIC) != 0) && elf_vxworks_is_gott_name(file, *name)) {
    symbol->st_info = static_cast<uint8_t>((symbol->st_info & 0x0f) | 0x20);
    *flags |= TOVSYM_WEAK;
  }
  return true;
}

int elf_vxworks_adjust_output_symbol(tov_link_info *, const char *, tov_elf_internal_symbol *symbol,
                                     tov_section *, tov_elf_link_hash_entry *entry) {
  if (entry != nullptr && entry->generic.type == tov_link_hash_undefweak &&
      elf_vxworks_is_gott_name(entry->generic.undef_file, entry->generic.root.string))
    symbol->st_info = static_cast<uint8_t>((symbol->st_info & 0x0f) | 0x10);
  return 1;
}

bool elf_vxworks_make_dynamic_sections(tov *dynobj, tov_link_info *info, tov_section **unloaded) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  const tov_elf_backend *b = tov_elf_backend_of(dynobj);
  if (!info->shared) {
    const bool rela = b != nullptr && b->default_use_rela;
    tov_section *s = tov_append_section_with_flags(
        dynobj, rela ? ".rela.plt.unloaded" : ".rel.plt.unloaded",
        SEC_HAS_CONTENTS | SEC_IN_MEMORY | SEC_READONLY | SEC_LINKER_CREATED);
    if (s == nullptr) return false;
    s->alignment_power = b != nullptr ? b->size_info->log_file_align : 2u;
    *unloaded = s;
  }
  if (t == nullptr) return true;
  if (tov_elf_link_hash_entry *got = t->got_symbol) {
    got->output_index = -2;
    got->st_other &= static_cast<uint8_t>(~3u);
    got->forced_local = 0;
    if (!tov_elf_add_dynamic_symbol(info, got)) return false;
  }
  if (tov_elf_link_hash_entry *plt = t->plt_symbol) {
    plt->output_index = -2;
    plt->elf_type = STT_FUNC;
  }
  return true;
}

bool elf_vxworks_add_tls_dynamic_tags(tov *output, tov_link_info *info) {
  if (tov_section_by_name(output, ".tls_data") != nullptr)
    for (uint32_t tag : {TOV_DT_VX_TLS_DATA_START, TOV_DT_VX_TLS_DATA_SIZE, TOV_DT_VX_TLS_DATA_ALIGN})
      if (!_tov_elf_append_dynamic_tag(info, tag, 0)) return false;
  if (tov_section_by_name(output, ".tls_vars") != nullptr)
    for (uint32_t tag : {TOV_DT_VX_TLS_VARS_START, TOV_DT_VX_TLS_VARS_SIZE})
      if (!_tov_elf_append_dynamic_tag(info, tag, 0)) return false;
  return true;
}

bool elf_vxworks_fill_tls_dynamic_tag(tov *output, tov_elf_internal_dynamic *entry) {
  const char *name = nullptr;
  switch (entry->d_tag) {
    case TOV_DT_VX_TLS_DATA_START: case TOV_DT_VX_TLS_DATA_SIZE: case TOV_DT_VX_TLS_DATA_ALIGN:
      name = ".tls_data";
      break;
    case TOV_DT_VX_TLS_VARS_START: case TOV_DT_VX_TLS_VARS_SIZE:
      name = ".tls_vars";
      break;
    default:
      return false;
  }
  tov_section *s = tov_section_by_name(output, name);
  if (s == nullptr) return false;
  switch (entry->d_tag) {
    case TOV_DT_VX_TLS_DATA_START: case TOV_DT_VX_TLS_VARS_START:
      entry->d_val = static_cast<uint32_t>(s->vma);
      break;
    case TOV_DT_VX_TLS_DATA_SIZE: case TOV_DT_VX_TLS_VARS_SIZE:
      entry->d_val = static_cast<uint32_t>(s->size);
      break;
    default:
      entry->d_val = s->alignment_power < 32 ? uint32_t{1} << s->alignment_power : 0;
      break;
  }
  return true;
}

const tov_elf_backend &mips_elf32_vxworks_backend() {
  static const tov_elf_backend table = [] {
    tov_elf_backend b = mips_elf32_trad_backend;
    b.on_symbol_added = elf_vxworks_adjust_added_symbol;
    b.on_symbol_output = elf_vxworks_adjust_output_symbol;
    b.may_use_rel = 0;
    b.may_use_rela = 1;
    b.default_use_rela = 1;
    b.rela_for_plt_and_copy = 1;
    b.wants_got_plt = 1;
    b.defines_plt_symbol = 1;
    return b;
  }();
  return table;
}
