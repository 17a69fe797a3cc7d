// Source-line lookup through an input's `.mdebug`.
//
// On the first lookup in an object its `.mdebug` tables are read, copied
// into the object's pool (so they live and die with the object) and its
// file descriptors decoded once; every later lookup goes through the
// ECOFF line lookup and its cache (tov/ecofflink.cc).  A `.mdebug` whose
// tables cannot be read is reported once as a warning and then treated as
// absent, so the lookup falls through to the generic one.
//
// The final link's `.mdebug` merges the tables of every MIPS input piece
// (tov/ecofflink.cc), after eight section markers, then appends every
// global symbol of the link table as an external symbol; an input whose
// tables cannot be read fails the link with a message naming it.
#include "tov/elfxx-mips-mdebug.h"

#include <cstdlib>
#include <cstring>

#include "tov/elf.h"
#include "tov/opncls.h"
#include "tov/genlink.h"
#include "tov/elfxx-mips-link.h"
#include "tov/linker.h"
#include "tov/section.h"

namespace {

// Moves one heap table into the object's pool.
bool to_pool(tov *file, void **table, uint64_t size) {
  // An absent table stays null and counts as moved.
  if (*table == nullptr) return true;
  // The request is for at least one byte, so a null result means that memory ran out, not that the
  // table was empty.
  void *copy = tov_pool_alloc(file, size_t(size ? size : 1));
  if (copy == nullptr) return false;
  std::memcpy(copy, *table, size_t(size));
  // The heap block is freed only once its copy exists, so after a failure `*table` still points to
  // valid heap memory.
  std::free(*table);
  *table = copy;
  return true;
}

// Sizes come from the counts in the symbolic header times the codec's record sizes, multiplied in
// 64 bits because a 32-bit product could wrap. The chain stops at the first failure: tables before
// it are then in the pool and the rest still on the heap, so the caller must not use or free the
// set as one.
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
  // `mips_line_info` has three states: null when no record is kept yet, a record marked
  // `unreadable` after a failed try, and a complete record. The second one keeps later lookups
  // from reading the section, and reporting it, again.
  auto *l = static_cast<mips_mdebug_line_lookup *>(d->mips_line_info);
  if (l != nullptr) return l->unreadable ? nullptr : l;
  l = static_cast<mips_mdebug_line_lookup *>(tov_pool_zalloc(file, sizeof *l));
  // Nothing is stored here, so the next lookup tries again, unlike the failures below.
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
  // With no file descriptors `tables.fdr` gets no array here, and the record still counts as
  // usable.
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
  // The record is stored as usable only after every descriptor is decoded, so a later lookup can
  // rely on `tables.fdr` without checking it.
  d->mips_line_info = l;
  return l;
}

}  // namespace

// Gives the line `.mdebug` records for an offset in a section. The three results are written only
// on success, through pointers that must not be null; on false the caller's values are untouched
// and another lookup can follow.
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
  // A SHT_NOBITS section has no bytes in the file, so its flag stays as it is. For others the flag
  // is forced on, since mips_elf_prepare_mdebug clears it on merged inputs and a first lookup
  // after that still has to read the tables.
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
  // The flags go back on both outcomes, so the forced SEC_HAS_CONTENTS never outlasts the lookup.
  mdebug->flags = saved;
  return found;
}

// Frees the one heap block of the lookup record, the cache's search buffer; the record and its
// moved tables belong to the object's pool. Clearing `mips_line_info` makes a later lookup start
// afresh, even for a section marked unreadable.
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
  // The `.mdebug` lookup writes through all three pointers, so a caller that leaves one null goes
  // straight to the generic lookup.
  if (file_name != nullptr && function != nullptr && line != nullptr &&
      _tov_mips_elf_mdebug_nearest_line(file, section, offset, file_name, function, line))
    return true;
  return _tov_elf_locate_line(file, section, symbols, offset, file_name, function, line);
}

// ---------------------------------------------------------------------
// The merged `.mdebug` of a final link.

namespace {

constexpr const char *kMipsModule = "tov/elfxx-mips";

// The external-symbol record of the link table and the file form's
// in-memory record are the same fields under two names.
tov_ecoff_extr to_extr(const mips_ecoff_external &e) {
  tov_ecoff_extr x{};
  x.jmptbl = e.jump_table;
  x.cobol_main = e.cobol_main;
  x.weakext = e.weak_external;
  x.reserved = e.reserved;
  x.ifd = e.file_index;
  // Both casts only change signedness and from_extr undoes them: value 0x80001000 becomes
  // -2147479552 here and 0x80001000 again on the way back.
  x.asym.iss = uint32_t(e.string_index);
  x.asym.value = int32_t(e.value);
  x.asym.st = e.symbol_type;
  x.asym.sc = e.storage_class;
  x.asym.reserved = e.symbol_reserved;
  x.asym.index = e.index;
  return x;
}

// The symbol's record, made not filled on first use; null (the error set)
// when memory runs out.
mips_ecoff_external *ecoff_record(mips_link_table *table, mips_link_symbol *s) {
  if (s->ecoff_external == nullptr) {
    auto *x = static_cast<mips_ecoff_external *>(
        tov_hash_allocate(&table->elf.generic.table, sizeof(mips_ecoff_external)));
    if (x == nullptr) return nullptr;
    *x = mips_ecoff_external{};
    // The mark must be set explicitly, because the zeroed `file_index` would be a valid index,
    // that of file 0.
    x->file_index = -2;
    s->ecoff_external = x;
  }
  return s->ecoff_external;
}

// The reverse of to_extr. `file_index` is copied as it stands, so an input's record needs its file
// number translated to the output's first.
mips_ecoff_external from_extr(const tov_ecoff_extr &x) {
  mips_ecoff_external e{};
  e.jump_table = x.jmptbl;
  e.cobol_main = x.cobol_main;
  e.weak_external = x.weakext;
  e.reserved = x.reserved;
  e.file_index = x.ifd;
  e.string_index = int32_t(x.asym.iss);
  e.value = uint32_t(x.asym.value);
  e.symbol_type = x.asym.st;
  e.storage_class = x.asym.sc;
  e.symbol_reserved = x.asym.reserved;
  e.index = x.asym.index;
  return e;
}

// Maps an output section name to its ECOFF storage class. The whole name must match: `.text` gives
// the text class, while `.text.hot` falls through to the absolute one.
uint32_t class_of_output_section(const char *name) {
  static const struct {
    const char *name;
    uint32_t sc;
  } kClasses[] = {{".text", ECOFF_SC_TEXT},   {".data", ECOFF_SC_DATA},  {".sdata", ECOFF_SC_SDATA},
                  {".rodata", ECOFF_SC_RDATA}, {".rdata", ECOFF_SC_RDATA}, {".bss", ECOFF_SC_BSS},
                  {".sbss", ECOFF_SC_SBSS},    {".init", ECOFF_SC_INIT},  {".fini", ECOFF_SC_FINI}};
  for (const auto &c : kClasses)
    if (std::strcmp(name, c.name) == 0) return c.sc;
  return ECOFF_SC_ABS;
}

}  // namespace

// Walk callback that writes one global symbol as an external of the merged `.mdebug`. Returning
// true without writing skips the symbol; an error also sets `failed`, because mips_link_table_walk
// returns nothing and its caller has only that flag to test.
bool mips_ecoff_external_fill(mips_link_symbol *h, void *data) {
  auto *w = static_cast<mips_ecoff_fill_data *>(data);
  tov_elf_link_hash_entry &e = h->elf;
  tov_link_hash_entry &g = e.generic;
  const char *name = g.root.string;
  // An `output_index` of -2 bypasses all the tests below, so such a symbol is written even when
  // everything is stripped. Otherwise symbols known only from shared objects, or without a type,
  // are left out unless a regular object defines or references them.
  if (e.output_index != -2) {
    if ((e.shared_def || e.shared_ref || e.elf_type == 0 /* STT_NOTYPE */) &&
        !(e.regular_def || e.regular_ref))
      return true;
    if (w->info->strip == TOV_STRIP_ALL) return true;
    // Without a keep set, TOV_STRIP_SOME keeps no name at all.
    if (w->info->strip == TOV_STRIP_SOME &&
        (w->info->keep_set == nullptr || tov_hash_lookup(w->info->keep_set, name, false, false) == nullptr))
      return true;
  }
  mips_ecoff_external *record = ecoff_record(w->table, h);
  if (record == nullptr) {
    w->failed = true;
    return false;
  }
  mips_ecoff_external &x = *record;
  const bool defined = g.type == tov_link_hash_defined || g.type == tov_link_hash_defweak;
  const bool undefined = g.type == tov_link_hash_undefined || g.type == tov_link_hash_undefweak;
  // Still -2 means that no input's external symbol filled the record. A record that
  // take_input_externals filled skips this block and keeps its type, class and file; only the code
  // below adjusts it to the link's result.
  if (x.file_index == -2) {
    x.jump_table = x.cobol_main = x.weak_external = 0;
    x.file_index = -1;
    x.value = 0;
    x.symbol_type = ECOFF_ST_GLOBAL;
    if (undefined) {
      // These undefined names get a label with a known class instead of the undefined class.
      if (std::strcmp(name, "_procedure_table") == 0 || std::strcmp(name, "_procedure_string_table") == 0) {
        x.storage_class = ECOFF_SC_DATA;
        x.symbol_type = ECOFF_ST_LABEL;
        x.value = 0;
      } else if (std::strcmp(name, "_procedure_table_size") == 0) {
        x.storage_class = ECOFF_SC_ABS;
        x.symbol_type = ECOFF_ST_LABEL;
        x.value = w->table->procedure_count;
      } else if (std::strcmp(name, "_gp_disp") == 0 && tov_is_elf(w->output) &&
                 (tov_elf_data(w->output)->header.e_flags & 0x20 /* EF_MIPS_ABI2 */) == 0 &&
                 tov_elf_data(w->output)->header.e_ident[4] != 2 /* ELFCLASS64 */) {
        x.storage_class = ECOFF_SC_ABS;
        x.symbol_type = ECOFF_ST_LABEL;
        x.value = _tov_gp_value(w->output);
      } else {
        x.storage_class = ECOFF_SC_UNDEFINED;
      }
    } else if (defined) {
      tov_section *out = g.def_section != nullptr ? g.def_section->output_section : nullptr;
      x.storage_class = out == nullptr ? ECOFF_SC_UNDEFINED : class_of_output_section(out->name);
    } else {
      x.storage_class = ECOFF_SC_ABS;
    }
    x.symbol_reserved = 0;
    x.index = ECOFF_INDEX_NIL;
  }
  // The value is worked out for every record, filled or not, since an input's own value does not
  // hold for the output. A common symbol's value is its size.
  if (g.type == tov_link_hash_common) {
    x.value = g.common_size;
  } else if (defined) {
    // An input may have recorded the symbol as common although the link has since given it a
    // definition, so the class moves to the matching bss one.
    if (x.storage_class == ECOFF_SC_COMMON) x.storage_class = ECOFF_SC_BSS;
    else if (x.storage_class == ECOFF_SC_SCOMMON) x.storage_class = ECOFF_SC_SBSS;
    tov_section *out = g.def_section != nullptr ? g.def_section->output_section : nullptr;
    // The final address: a symbol at 0x10 in an input section placed 0x200 into an output section
    // at 0x400000 gets 0x400210. A definition whose section has no output section gets 0.
    x.value = out == nullptr ? 0 : g.def_value + g.def_section->output_offset + out->vma;
  } else {
    // A symbol that is neither common nor defined may be an indirect name, so the stub is looked
    // for on the entry it stands for. With a lazy stub the record becomes a procedure whose value
    // is the stub's address: the stub's offset plus the output address of the section that entry
    // is defined in.
    mips_link_symbol *real = mips_link_symbol_real(w->info, h);
    if (real != nullptr && real->lazy_stub_needed) {
      x.symbol_type = ECOFF_ST_PROC;
      if (real->plt_slots == nullptr || real->plt_slots->stub_offset == MIPS_PLT_NONE) {
        _tov_assert_failed(kMipsModule, __LINE__);
        x.value = 0;
      } else {
        const tov_link_hash_entry &rg = real->elf.generic;
        tov_section *sec = (rg.type == tov_link_hash_defined || rg.type == tov_link_hash_defweak)
                               ? rg.def_section
                               : nullptr;
        x.value = sec == nullptr || sec->output_section == nullptr
                      ? 0
                      : real->plt_slots->stub_offset + sec->output_offset + sec->output_section->vma;
      }
    }
  }
  tov_ecoff_extr rec = to_extr(x);
  if (!tov_ecoff_debug_one_external(w->output, w->debug, w->swap, name, &rec)) {
    w->failed = true;
    return false;
  }
  return true;
}

namespace {

// Sharing the codec table identifies a MIPS input. The merge decodes every input with that one
// codec, so files of another backend must be kept out.
bool is_mips_elf_input(tov *file) {
  const tov_elf_backend *b = tov_is_elf(file) ? tov_elf_backend_of(file) : nullptr;
  return b != nullptr && b->ecoff_debug_format == &mips_ecoff_codec_table;
}

// The input's external symbols complete the link table's records of the
// same names that nothing filled yet.
bool take_input_externals(tov *input, mips_link_table *table, const mips_mdebug_tables &t,
                          const tov_ecoff_codec &c) {
  const tov_ecoff_symhdr &h = t.symbolic_header;
  for (uint32_t i = 0; i < h.iextMax && t.external_ext != nullptr; ++i) {
    tov_ecoff_extr x;
    c.decode_extr(input, t.external_ext + uint64_t(i) * c.external_ext_size, &x);
    // An undefined reference must not fill the record, or it would block a later input that has
    // the definition.
    if (x.asym.sc == ECOFF_SC_NIL || x.asym.sc == ECOFF_SC_UNDEFINED || x.asym.sc == ECOFF_SC_SUNDEFINED)
      continue;
    // The name must lie, with its NUL, inside the external strings.
    if (t.ssext == nullptr || x.asym.iss >= h.issExtMax ||
        std::memchr(t.ssext + x.asym.iss, 0, h.issExtMax - x.asym.iss) == nullptr)
      continue;
    tov_link_hash_entry *g = tov_link_hash_lookup(&table->elf.generic, t.ssext + x.asym.iss, false, false, true);
    if (g == nullptr) continue;
    mips_link_symbol *s = mips_link_symbol_of(g);
    // The first input with a usable external wins; inputs later in link order leave the record
    // alone.
    if (s->ecoff_external != nullptr && s->ecoff_external->file_index != -2) continue;
    // File numbers are local to the input, and `ifdmap` gives the output's: with ifdmap[2] equal
    // to 7, file 2 becomes 7. After this step `ifd` is no longer able to be -2, so the stored
    // record counts as filled.
    if (x.ifd >= 0 && uint32_t(x.ifd) < h.ifdMax && t.ifdmap != nullptr) {
      x.ifd = int32_t(t.ifdmap[x.ifd]);
    } else if (x.ifd != -1) {
      _tov_assert_failed(kMipsModule, __LINE__);
      x.ifd = -1;
    }
    mips_ecoff_external *record = ecoff_record(table, s);
    if (record == nullptr) return false;
    *record = from_extr(x);
  }
  return true;
}

}  // namespace

// Builds the merged `.mdebug` in memory and sets the section's size; mips_elf_write_mdebug writes
// it later. Markers come first, then the inputs in link order, then the global symbols. A failure
// after the handle is made leaves it in `state`, for mips_elf_release_mdebug to free.
bool mips_elf_prepare_mdebug(tov *output, tov_link_info *info, tov_section *section,
                             mips_mdebug_output *state) {
  mips_link_table *table = mips_link_table_checked(info);
  if (table == nullptr) return false;
  const tov_ecoff_codec &c = mips_ecoff_codec_table;
  state->section = section;
  std::memset(&state->debug, 0, sizeof state->debug);
  state->debug.symbolic_header.magic = int16_t(c.sym_magic);
  state->handle = tov_ecoff_debug_init(output, &state->debug, &c, info);
  if (state->handle == nullptr) return false;

  // The section markers: each output section's address, or the end of the
  // last one found before it.
  static const struct {
    const char *name;
    uint32_t sc;
  } kMarkers[] = {{".text", ECOFF_SC_TEXT},   {".init", ECOFF_SC_INIT},  {".fini", ECOFF_SC_FINI},
                  {".data", ECOFF_SC_DATA},   {".rodata", ECOFF_SC_RDATA}, {".sdata", ECOFF_SC_SDATA},
                  {".sbss", ECOFF_SC_SBSS},   {".bss", ECOFF_SC_BSS}};
  // With `.text` at 0x400000, 0x1000 bytes long, and no `.init`, the `.init` marker gets 0x401000.
  // Markers before the first section found get 0.
  uint32_t last = 0;
  for (const auto &m : kMarkers) {
    tov_ecoff_extr x{};
    x.ifd = -1;
    x.asym.iss = uint32_t(-1);
    x.asym.st = ECOFF_ST_LOCAL;
    x.asym.sc = m.sc;
    x.asym.index = ECOFF_INDEX_NIL;
    if (tov_section *s = tov_section_by_name(output, m.name)) last = s->vma + s->size, x.asym.value = int32_t(s->vma);
    else x.asym.value = int32_t(last);
    if (!tov_ecoff_debug_one_external(output, &state->debug, &c, m.name, &x)) return false;
  }

  for (tov_link_order *p = section->first_link_order; p != nullptr; p = p->next) {
    // Data link orders carry no debug tables and add nothing to the merge; any kind other than
    // data or indirect aborts the link.
    if (p->kind == tov_data_link_order) continue;
    if (p->kind != tov_indirect_link_order) TOV_ABORT(kMipsModule, "_tov_mips_elf_final_link");
    tov_section *in = p->u.indirect.section;
    tov *input = in->owner;
    if (!is_mips_elf_input(input)) continue;
    TOV_ASSERT(kMipsModule, p->size == in->size);
    mips_mdebug_tables t;
    if (!_tov_mips_elf_load_mdebug(input, in, &t)) {
      mips_mdebug_report_unreadable(input, &t, false);
      return false;
    }
    bool ok = tov_ecoff_debug_accumulate(state->handle, output, &state->debug, &c, input, &t, &c, info);
    // This must follow the accumulation, which numbers the input's files in the output, and
    // precede the freeing of `t`, whose strings and map it reads.
    ok = ok && take_input_externals(input, table, t, c);
    mips_mdebug_free_tables(&t);
    if (!ok) return false;
    // The input's tables are now part of the merge, so its raw section is marked as having no
    // contents to copy.
    in->flags &= ~SEC_HAS_CONTENTS;
  }

  // The walk waits until all inputs are merged, so that it makes up default records only for
  // symbols no input described.
  mips_ecoff_fill_data w{output, info, table, &state->debug, &c, false};
  mips_link_table_walk(table, mips_ecoff_external_fill, &w);
  if (w.failed) return false;
  // The size is final only now, after the last external symbol has been added.
  section->size = tov_ecoff_debug_size(output, &state->debug, &c);
  // Dropping the link orders keeps the raw input sections from being linked into this one; its
  // bytes come from the accumulated tables.
  section->first_link_order = section->last_link_order = nullptr;
  return true;
}

// Writes at the section's file position, which must therefore be assigned between the prepare step
// and this call. A null handle means there is nothing to write and counts as success. The state is
// released whether or not the write worked, so a second call does nothing.
bool mips_elf_write_mdebug(tov *output, tov_link_info *info, mips_mdebug_output *state) {
  if (state->handle == nullptr) return true;
  TOV_ASSERT(kMipsModule, output->output_begun);
  const tov_ecoff_codec &c = mips_ecoff_codec_table;
  bool ok = tov_ecoff_write_accumulated_debug(state->handle, output, &state->debug, &c, info,
                                              state->section->filepos);
  mips_elf_release_mdebug(output, info, state);
  return ok;
}

// The handle is freed while the tables it was set up with still exist, then cleared so that a
// repeated call does not free it twice.
void mips_elf_release_mdebug(tov *output, tov_link_info *info, mips_mdebug_output *state) {
  if (state->handle != nullptr)
    tov_ecoff_debug_free(state->handle, output, &state->debug, &mips_ecoff_codec_table, info);
  state->handle = nullptr;
  mips_mdebug_free_tables(&state->debug);
}
