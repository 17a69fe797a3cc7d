// The VxWorks hooks of the MIPS back end (see tov/elf-vxworks.h).
#include "tov/elf-vxworks.h"

#include <cstring>
#include <initializer_list>

#include "tov/elf-dynamic.h"
#include "tov/elf-final.h"
#include "tov/elf-write.h"
#include "tov/elf32-mips.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"

// Adapts the traditional MIPS ELF back end to VxWorks through a table of hooks, copied from the
// MIPS one and then partly overridden. During a link the two symbol hooks share one name test:
// GOTT symbols are weakened as they are read and, if still undefined, made global again as they
// are written. Separate entry points prepare the PLT section and linker symbols, append
// thread-local dynamic tags with value 0, and later fill those tags from the output's sections.
// The relocation hook edits the internal relocations in place and then passes them to the generic
// ELF writer.
bool elf_vxworks_is_gott_name(tov *file, const char *name) {
  if (name == nullptr) return false;
  const char prefix = file != nullptr && file->target != nullptr
                          ? static_cast<char>(file->target->symbol_prefix_char)
                          : 0;
  // The prefix is required when the target has one: with '_' the name "___GOTT_BASE__" matches,
  // while "__GOTT_BASE__" loses its first underscore and does not. An empty name fails here, since
  // its terminator differs from the prefix.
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
    // The binding is in the high four bits and the type in the low four, so a global object 0x11
    // becomes a weak object 0x21. The library flag is set too, so that both descriptions of the
    // symbol agree.
    symbol->st_info = static_cast<uint8_t>((symbol->st_info & 0x0f) | 0x20);
    *flags |= TOVSYM_WEAK;
  }
  return true;
}

int elf_vxworks_adjust_output_symbol(tov_link_info *, const char *, tov_elf_internal_symbol *symbol,
                                     tov_section *, tov_elf_link_hash_entry *entry) {
  // Only a symbol still undefined weak at output is changed, for example 0x21 to 0x11; one that
  // found a definition keeps its binding. The file that left it undefined supplies the prefix for
  // the name test.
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
    // The flags omit SEC_ALLOC and SEC_LOAD, so the section takes room in the file but none in the
    // loaded image.
    tov_section *s = tov_append_section_with_flags(
        dynobj, rela ? ".rela.plt.unloaded" : ".rel.plt.unloaded",
        SEC_HAS_CONTENTS | SEC_IN_MEMORY | SEC_READONLY | SEC_LINKER_CREATED);
    if (s == nullptr) return false;
    // This is a power of two: the fallback 2 means 4-byte alignment.
    s->alignment_power = b != nullptr ? b->size_info->log_file_align : 2u;
    *unloaded = s;
  }
  if (t == nullptr) return true;
  if (tov_elf_link_hash_entry *got = t->got_symbol) {
    got->output_index = -2;
    // The low two bits hold the visibility; clearing them turns hidden (2) into default (0), which
    // a symbol exported to the loader needs, as does dropping forced_local. Both happen before the
    // symbol is added to the dynamic table.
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
  // The tags get value 0 because they only reserve entries here; elf_vxworks_fill_tls_dynamic_tag
  // supplies the values. An output without the section gets no tags for it.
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
  // The entry is still untouched here, so a missing section reports FALSE without altering it.
  if (s == nullptr) return false;
  switch (entry->d_tag) {
    case TOV_DT_VX_TLS_DATA_START: case TOV_DT_VX_TLS_VARS_START:
      entry->d_val = static_cast<uint32_t>(s->vma);
      break;
    case TOV_DT_VX_TLS_DATA_SIZE: case TOV_DT_VX_TLS_VARS_SIZE:
      entry->d_val = static_cast<uint32_t>(s->size);
      break;
    default:
      // The tag wants bytes, not a power: 4 becomes 16. Shifting a 32-bit value by 32 or more is
      // undefined in C++, hence the bound.
      entry->d_val = s->alignment_power < 32 ? uint32_t{1} << s->alignment_power : 0;
      break;
  }
  return true;
}

bool elf_vxworks_emit_section_relative_relocs(tov *output, tov_section *input_section,
                                              tov_elf_internal_section_header *table,
                                              tov_elf_internal_reloc *relocs) {
  const tov_elf_size_info *si = _tov_elf_out_backend(output)->size_info;
  tov_section *os = input_section->output_section;
  // Relocatable outputs skip the rewrite, and the entry size is tested first because it divides
  // the table size below.
  if ((output->flags & (TOV_EXEC_P | TOV_DYNAMIC)) != 0 && table->sh_entsize != 0 &&
      os != nullptr) {
    // The link entries of these relocations start at the output table's
    // present count: the slots the generic writer appends behind.
    tov_elf_section_data *osd = tov_elf_section_data_of(os);
    // The entry size tells which of the section's two tables is being extended, since REL records
    // are 8 bytes and RELA records 12.
    tov_elf_reloc_data *rd = osd->rel.hdr != nullptr && osd->rel.hdr->sh_entsize == table->sh_entsize
                                 ? &osd->rel
                             : osd->rela.hdr != nullptr && osd->rela.hdr->sh_entsize == table->sh_entsize
                                 ? &osd->rela
                                 : nullptr;
    tov_elf_link_hash_entry **slots =
        rd != nullptr && rd->hashes != nullptr ? rd->hashes + rd->count : nullptr;
    const uint64_t count = table->sh_size / table->sh_entsize;
    // The generic writer refuses a table longer than the counted room, so
    // only the slots inside it are looked at here.
    const uint64_t room = rd != nullptr && rd->hdr->sh_entsize != 0
                              ? rd->hdr->sh_size / rd->hdr->sh_entsize
                              : 0;
    // Both limits matter: with room for 10 records and 7 already counted, at most slots 0 to 2 are
    // visited.
    for (uint64_t i = 0; slots != nullptr && i < count && rd->count + i < room; ++i) {
      tov_elf_link_hash_entry *h = slots[i];
      if (h == nullptr || !h->shared_def || h->regular_def) continue;
      if (h->generic.type != tov_link_hash_defined && h->generic.type != tov_link_hash_defweak)
        continue;
      tov_section *def = h->generic.def_section;
      if (def == nullptr || def->output_section == nullptr) continue;
      // The loader relocates against the section the copy lives in.
      const uint32_t index = tov_elf_section_data_of(def->output_section)->this_idx;
      tov_elf_internal_reloc *r = relocs + i * si->int_rels_per_ext_rel;
      for (uint32_t j = 0; j < si->int_rels_per_ext_rel; ++j) {
        // The type stays in the low 8 bits and the output section's index goes above it: index 5
        // with type 2 gives 0x502.
        r[j].r_info = (index << 8) | (r[j].r_info & 0xff);
        // A symbol at 0x10 in a section placed 0x200 into its output section adds 0x210, so the
        // target address is unchanged.
        r[j].r_addend += static_cast<int32_t>(h->generic.def_value + def->output_offset);
      }
      slots[i] = nullptr;
    }
  }
  return _tov_elf_write_section_relocs(output, input_section, table, relocs);
}

const tov_elf_backend &mips_elf32_vxworks_backend() {
  // Built once, on the first call, and shared afterwards; slots not assigned below keep their
  // traditional MIPS values.
  static const tov_elf_backend table = [] {
    tov_elf_backend b = mips_elf32_trad_backend;
    b.on_symbol_added = elf_vxworks_adjust_added_symbol;
    b.symbol_added_acts_on_other = 0;  // its hook looks at every name
    b.on_symbol_output = elf_vxworks_adjust_output_symbol;
    b.may_use_rel = 0;
    b.may_use_rela = 1;
    b.default_use_rela = 1;
    b.rela_for_plt_and_copy = 1;
    b.wants_got_plt = 1;
    b.defines_plt_symbol = 1;
    b.output_relocs = elf_vxworks_emit_section_relative_relocs;
    return b;
  }();
  return table;
}
