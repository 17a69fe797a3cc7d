// Source-line lookup through an input's `.mdebug`.
//
// On the first lookup in an object its `.mdebug` tables are read, copied
// into the object's pool (so they live and die with the object) and its
// file descriptors decoded once; every later lookup goes through the
// ECOFF line lookup and its cache (tov/ecofflink.cc).  A `.mdebug` whose
// tables cannot be read is reported once as a warning and then treated as
// absent, so the lookup falls through to the generic one.
#include "tov/elfxx-mips-mdebug.h"

#include <cstdlib>
#include <cstring>

#include "tov/elf.h"
#include "tov/opncls.h"
#include "tov/section.h"

namespace {

// Moves one heap table into the object's pool.
bool to_pool(tov *file, void **table, uint64_t size) {
  if (*table == nullptr) return true;
  void *copy = tov_pool_alloc(file, size_t(size ? size : 1));
  if (copy == nullptr) return false;
  std::memcpy(copy, *table, size_t(size));
  std::free(*table);
  *table = copy;
  return true;
}

bool move_tables_to_pool(tov *file, mips_mdebug_tables *t, const tov_ecoff_codec &c) {
  const tov_ecoff_symhdr &h = t->symbolic_header;
  return to_pool(file, reinterpret_cast<void **>(&t->line), uint32_t(h.cbLine)) &&
         to_pool(file, reinterpret_cast<void **>(&t->external_dnr), uint64_t(h.idnMax) * c.external_dnr_size) &&
         to_pool(file, reinterpret_cast<void **>(&t->external_pdr), uint64_t(h.ipdMax) * c.external_pdr_size) &&
         to_pool(file, reinterpret_cast<void **>(&t->external_sym), uint64_t(h.isymMax) * c.external_sym_size) &&
         to_pool(file, reinterpret_cast<void **>(&t->external_opt), uint64_t(h.ioptMax) * c.external_opt_size) &&
         to_pool(file, reinterpret_cast<void **>(&t->external_aux), uint64_t(h.iauxMax) * 4) &&
         to_pool(file, reinterpret_cast<void **>(&t->ss), h.issMax) &&
         to_pool(file, reinterpret_cast<void **>(&t->ssext), h.issExtMax) &&
         to_pool(file, reinterpret_cast<void **>(&t->external_fdr), uint64_t(h.ifdMax) * c.external_fdr_size) &&
         to_pool(file, reinterpret_cast<void **>(&t->external_rfd), uint64_t(h.crfd) * c.external_rfd_size) &&
         to_pool(file, reinterpret_cast<void **>(&t->external_ext), uint64_t(h.iextMax) * c.external_ext_size);
}

// The object's lookup record, made on first use; null when `.mdebug`
// cannot be used.
mips_mdebug_line_lookup *line_lookup(tov *file, tov_elf_obj_data *d, tov_section *mdebug) {
  auto *l = static_cast<mips_mdebug_line_lookup *>(d->mips_line_info);
  if (l != nullptr) return l->unreadable ? nullptr : l;
  l = static_cast<mips_mdebug_line_lookup *>(tov_pool_zalloc(file, sizeof *l));
  if (l == nullptr) return nullptr;
  const tov_ecoff_codec &c = mips_ecoff_codec_table;
  if (!_tov_mips_elf_load_mdebug(file, mdebug, &l->tables)) {
    mips_mdebug_report_unreadable(file, &l->tables, true);
    l->unreadable = true;
    d->mips_line_info = l;
    return nullptr;
  }
  // A failed move leaves heap and pool tables mixed: keep them (the heap
  // ones are lost with the run) and never use the record.
  if (!move_tables_to_pool(file, &l->tables, c)) {
    l->unreadable = true;
    d->mips_line_info = l;
    return nullptr;
  }
  const uint32_t n = l->tables.symbolic_header.ifdMax;
  if (n != 0) {
    l->tables.fdr = static_cast<tov_ecoff_fdr *>(tov_pool_zalloc_array(file, n, sizeof(tov_ecoff_fdr)));
    if (l->tables.fdr == nullptr) {
      l->unreadable = true;
      d->mips_line_info = l;
      return nullptr;
    }
    for (uint32_t i = 0; i < n; ++i)
      c.decode_fdr(file, l->tables.external_fdr + uint64_t(i) * c.external_fdr_size, &l->tables.fdr[i]);
  }
  d->mips_line_info = l;
  return l;
}

}  // namespace

bool _tov_mips_elf_mdebug_nearest_line(tov *file, tov_section *section, uint32_t offset,
                                       const char **file_name, const char **function,
                                       uint32_t *line) {
  tov_elf_obj_data *d = tov_is_elf(file) ? tov_elf_data(file) : nullptr;
  if (d == nullptr) return false;
  tov_section *mdebug = tov_section_by_name(file, ".mdebug");
  if (mdebug == nullptr) return false;
  // The tables are read from the file even when the section is not loaded.
  const uint32_t saved = mdebug->flags;
  const tov_elf_section_data *sd = tov_elf_section_data_of(mdebug);
  if (sd == nullptr || sd->this_hdr.sh_type != 8 /* SHT_NOBITS */) mdebug->flags |= SEC_HAS_CONTENTS;
  bool found = false;
  if (mips_mdebug_line_lookup *l = line_lookup(file, d, mdebug)) {
    uint32_t ln = 0;
    const char *fn = nullptr, *func = nullptr;
    found = tov_ecoff_lookup_line(file, section, offset, &l->tables, &mips_ecoff_codec_table,
                                  &l->cache, &fn, &func, &ln);
    if (found) {
      *file_name = fn;
      *function = func;
      *line = ln;
    }
  }
  mdebug->flags = saved;
  return found;
}

void _tov_mips_elf_release_mdebug_lookup(tov *file) {
  tov_elf_obj_data *d = tov_is_elf(file) ? tov_elf_data(file) : nullptr;
  if (d == nullptr || d->mips_line_info == nullptr) return;
  auto *l = static_cast<mips_mdebug_line_lookup *>(d->mips_line_info);
  std::free(l->cache.find_buffer);
  l->cache.find_buffer = nullptr;
  d->mips_line_info = nullptr;
}

bool _tov_mips_elf_locate_line_through_mdebug(tov *file, tov_section *section,
                                              tov_symbol **symbols, uint32_t offset,
                                              const char **file_name, const char **function,
                                              uint32_t *line) {
  if (file_name != nullptr && function != nullptr && line != nullptr &&
      _tov_mips_elf_mdebug_nearest_line(file, section, offset, file_name, function, line))
    return true;
  return _tov_elf_locate_line(file, section, symbols, offset, file_name, function, line);
}
