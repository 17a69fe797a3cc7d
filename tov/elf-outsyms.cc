// The output symbol table of the ELF final link: the writer of one symbol
// (named in .strtab, buffered, with its extended section index), the
// buffer flush that appends to .symtab behind its header's file position,
// the walk callback that decides for every link hash entry whether and how
// it is written (to .symtab, and to .dynsym when the link has one), and
// the walk that moves globals of merged SEC_MERGE sections to their merged
// offsets, and the walk over the link table these run in: the table's own
// walk order, with each callback a few entries behind the walk so that the
// records it reads are already asked for.
//
// The driver (tov/elf-final.cc) runs the global walk twice: a local pass
// that writes only the globals forced local (hidden and internal
// visibility, version-script locals), and the global pass.  Every written
// global keeps its symbol index in `output_index` for the relocations that
// name it.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "tov/elf-discard.h"
#include "tov/elf-final.h"
#include "tov/elf-write.h"
#include "tov/libtov.h"
#include "tov/merge.h"
#include "tov/section.h"
#include "tov/tovio.h"

namespace {

constexpr const char kModule[] = "tov/elflink";

bool defined(const tov_link_hash_entry *h) {
  return h->type == tov_link_hash_defined || h->type == tov_link_hash_defweak;
}

bool plugin_file(const tov *file) { return file != nullptr && (file->flags & TOV_PLUGIN); }

// Follows indirect and warning links to the entry that holds the symbol.
tov_elf_link_hash_entry *real_entry(tov_elf_link_hash_entry *h) {
  for (uint32_t depth = 0; depth < 1024 && h != nullptr; ++depth) {
    if (h->generic.type != tov_link_hash_indirect && h->generic.type != tov_link_hash_warning)
      return h;
    h = reinterpret_cast<tov_elf_link_hash_entry *>(h->generic.link);
  }
  return h;
}

}  // namespace

namespace {
bool local_binding_noted = false;
}  // namespace

void _tov_elf_note_local_binding() { local_binding_noted = true; }
bool _tov_elf_local_binding_noted() { return local_binding_noted; }

bool _tov_elf_output_section_removed(tov *output, const tov_section *os) {
  if (os == nullptr || tov_is_abs_section(os) || os->owner != output) return false;
  tov_elf_section_data *esd = tov_elf_section_data_of(os);
  return esd == nullptr || esd->this_idx == 0;
}

int _tov_elf_output_symbol(tov_elf_final_link_info *f, const char *name,
                           tov_elf_internal_symbol *sym, tov_section *input_section,
                           tov_elf_link_hash_entry *h) {
  tov *output = f->output;
  const tov_elf_backend *bed = _tov_elf_out_backend(output);
  if (bed->on_symbol_output != nullptr) {
    int r = bed->on_symbol_output(f->link_info, name, sym, input_section, h);
    if (r != 1) return r;
  }
  if (name == nullptr || *name == '\0' ||
      (input_section != nullptr && (input_section->flags & SEC_EXCLUDE))) {
    sym->st_name = 0;
  } else {
    // A global's name is a key of the link table, whose hashes it keeps,
    // and is written once (before that its output index is negative): a
    // new name of the table.
    uint32_t off;
    if (h != nullptr && h->output_index < 0 && h->generic.root.string == name &&
        h->generic.root.check != 0) {
      const tov_hash_entry &k = h->generic.root;
      off = _tov_strtab_add_new_name(f->symbol_strings,
                                     tov_hash_key{name, k.hash, k.check, std::strlen(name)});
    } else {
      off = _tov_strtab_add_string(f->symbol_strings, name, true, false);
    }
    if (off == static_cast<uint32_t>(-1)) return 0;
    sym->st_name = off;
  }
  const tov_elf_size_info *si = bed->size_info;
  if (f->symbol_buffer_count >= f->symbol_buffer_size &&
      !_tov_elf_flush_output_symbols(f, si))
    return 0;
  uint8_t *ix = nullptr;
  if (f->shndx_buffer != nullptr) {
    if (output->symbol_count >= f->shndx_buffer_size) {
      uint64_t grown = uint64_t{f->shndx_buffer_size} * 2;
      if (grown > UINT32_MAX / 4) {
        tov_set_error(tov_error_file_too_big);
        return 0;
      }
      auto *p = static_cast<uint8_t *>(tov_heap_realloc(f->shndx_buffer, grown * 4));
      if (p == nullptr) return 0;
      std::memset(p + uint64_t{f->shndx_buffer_size} * 4, 0,
                  (grown - f->shndx_buffer_size) * 4);
      f->shndx_buffer = p;
      f->shndx_buffer_size = static_cast<uint32_t>(grown);
    }
    ix = f->shndx_buffer + uint64_t{output->symbol_count} * 4;
  }
  si->swap_symbol_out(output, sym,
                      f->symbol_buffer + uint64_t{f->symbol_buffer_count} * si->sizeof_sym, ix);
  ++f->symbol_buffer_count;
  ++output->symbol_count;
  return 1;
}

bool _tov_elf_flush_output_symbols(tov_elf_final_link_info *f, const tov_elf_size_info *si) {
  if (f->symbol_buffer_count == 0) return true;
  tov_elf_internal_section_header *hdr = &tov_elf_data(f->output)->symtab_hdr;
  uint64_t bytes = uint64_t{f->symbol_buffer_count} * si->sizeof_sym;
  uint64_t at = hdr->sh_offset + uint64_t{hdr->sh_size};
  // The table must end inside the 32-bit offsets of the file.
  if (at + bytes > (uint64_t{1} << 32) || uint64_t{hdr->sh_size} + bytes > UINT32_MAX) {
    tov_set_error(tov_error_file_too_big);
    return false;
  }
  if (tov_file_seek(f->output, static_cast<int64_t>(at), 0) != 0 ||
      tov_write_bytes(f->symbol_buffer, static_cast<int64_t>(bytes), f->output) !=
          static_cast<int64_t>(bytes))
    return false;
  hdr->sh_size += static_cast<uint32_t>(bytes);
  f->symbol_buffer_count = 0;
  return true;
}

namespace {

// The walk behind the table walk: entries wait in a ring of kBehind slots
// and reach the callback in the walk's own order, kBehind entries late.
// When an entry joins the ring the next entry of its chain, its own second
// line, its name and (for a defined one) its section are asked for;
// halfway through, the section's file.  Without
// this every callback waits first on the entry, then on the section the
// entry names, then on that section's file: records the bucket order
// visits in no memory order.
constexpr uint32_t kBehind = 8;

// Entries are only 8-aligned: the ELF fields the callbacks read (from the
// output index to the flag bits before `dynstr_offset`) reach a third line
// for a quarter of them, which the ring asks for as well.
constexpr size_t kLastFieldRead = offsetof(tov_elf_link_hash_entry, dynstr_offset);

// What the walk asks for besides the entry: nothing more, the defining
// section's flags only (a callback that reads no name and no file), or
// the name, the section and the section's file.
enum class walk_asks { entries, section_flags, sections };

struct walk_behind {
  tov_hash_walk_fn fn;
  void *data;
  walk_asks asks;
  bool stopped = false;  // a callback said stop
  uint64_t seen = 0;
  tov_hash_entry *ring[kBehind] = {};
};

// The entry a warning entry stands for, as the callbacks take it.
tov_link_hash_entry *held_entry(tov_hash_entry *e) {
  auto *h = reinterpret_cast<tov_link_hash_entry *>(e);
  if (h->type == tov_link_hash_warning && h->link != nullptr) h = h->link;
  return h;
}

const tov_section *defining_section(const tov_link_hash_entry *h) {
  return defined(h) ? h->def_section : nullptr;
}

inline bool walk_behind_step(tov_hash_entry *e, walk_behind *w) {
  const uint32_t slot = static_cast<uint32_t>(w->seen % kBehind);
  if (w->seen >= kBehind && !w->fn(w->ring[slot], w->data)) {
    w->stopped = true;
    return false;
  }
  w->ring[slot] = e;
  ++w->seen;
  // The next entry of the chain, which the walk reaches next unless the
  // chain ends (the heads of later buckets the walk asks for itself).
  if (e->next != nullptr) {
    __builtin_prefetch(e->next);
    __builtin_prefetch(reinterpret_cast<const char *>(e->next) + 64);
  }
  const tov_link_hash_entry *h = held_entry(e);
  __builtin_prefetch(reinterpret_cast<const char *>(h) + 64);
  __builtin_prefetch(reinterpret_cast<const char *>(h) + kLastFieldRead);
  if (w->asks == walk_asks::section_flags) {
    if (const tov_section *s = defining_section(h)) __builtin_prefetch(&s->flags);
  } else if (w->asks == walk_asks::sections) {
    __builtin_prefetch(e->string);
    if (const tov_section *s = defining_section(h)) {
      __builtin_prefetch(&s->flags);
      __builtin_prefetch(&s->output_section);
      __builtin_prefetch(&s->owner);
    }
    // The entry half the ring back: its section has arrived.
    if (w->seen > kBehind / 2) {
      tov_hash_entry *m = w->ring[(w->seen - 1 - kBehind / 2) % kBehind];
      if (const tov_section *s = defining_section(held_entry(m)))
        if (s->owner != nullptr) __builtin_prefetch(&s->owner->flags);
    }
  }
  return true;
}

}  // namespace

namespace {
void walk_symbols_behind(tov_link_hash_table *table, tov_hash_walk_fn fn, void *data,
                         walk_asks asks) {
  if (table == nullptr || table->table.buckets == nullptr) return;
  walk_behind w{fn, data, asks};
  const uint32_t count = table->table.count;
  tov_hash_walk_each(&table->table, [&w](tov_hash_entry *e) { return walk_behind_step(e, &w); });
  if (w.stopped) return;
  // The last entries of the walk, still frozen as the walk keeps the table
  // for its callbacks.
  const unsigned frozen = table->table.frozen;
  table->table.frozen = 1;
  const uint64_t first = w.seen > kBehind ? w.seen - kBehind : 0;
  for (uint64_t i = first; i < w.seen; ++i)
    if (!fn(w.ring[i % kBehind], data)) break;
  table->table.frozen = frozen;
  // A late callback that added an entry could have missed it: none does.
  TOV_ASSERT(kModule, table->table.count == count);
}
}  // namespace

void _tov_elf_walk_symbols_behind(tov_link_hash_table *table, tov_hash_walk_fn fn, void *data,
                                  bool sections) {
  walk_symbols_behind(table, fn, data, sections ? walk_asks::sections : walk_asks::entries);
}

bool _tov_elf_adjust_merged_symbol_value(tov_link_hash_entry *entry, void *data) {
  tov *output = static_cast<tov *>(data);
  if (!defined(entry)) return true;
  tov_section *s = entry->def_section;
  if (s != nullptr && (s->flags & SEC_MERGE) &&
      tov_section_content_kind(s) == sec_kind_merge) {
    tov_elf_section_data *esd = tov_elf_section_data_of(s);
    void *secinfo = esd != nullptr ? esd->sec_info : nullptr;
    entry->def_value = _tov_merged_section_offset(output, &entry->def_section, secinfo,
                                                  entry->def_value);
  }
  return true;
}

namespace {
bool adjust_merged_entry(tov_hash_entry *entry, void *data) {
  return _tov_elf_adjust_merged_symbol_value(held_entry(entry), data);
}
}  // namespace

// The adjustment reads of an entry's section only its flags and state
// (one line): names and files are not asked for.
void _tov_elf_adjust_merged_symbol_values(tov_link_hash_table *table, tov *output) {
  walk_symbols_behind(table, adjust_merged_entry, output, walk_asks::section_flags);
}

bool elf_link_output_extsym(tov_hash_entry *bh, void *data) {
  auto *h = reinterpret_cast<tov_elf_link_hash_entry *>(bh);
  auto *d = static_cast<tov_elf_outext_info *>(data);
  tov_elf_final_link_info *f = d->final_info;
  tov *output = f->output;
  tov_link_info *info = f->link_info;
  const tov_elf_backend *bed = _tov_elf_out_backend(output);
  auto fail = [d]() {
    d->failed = true;
    return false;
  };

  // 1. A warning entry stands for the one it links to.
  if (h->generic.type == tov_link_hash_warning) {
    h = reinterpret_cast<tov_elf_link_hash_entry *>(h->generic.link);
    if (h == nullptr || h->generic.type == tov_link_hash_new) return true;
  }
  const char *name = h->generic.root.string;

  // 2. Pass selection.
  if (d->local_pass) {
    if (!h->forced_local) return true;
    if (d->second_pass &&
        !(defined(&h->generic) && h->generic.def_section != nullptr &&
          h->generic.def_section->output_section != nullptr))
      return true;
  } else if (h->forced_local) {
    return true;
  }

  // 3. Undefined symbols a shared object references.
  if (h->generic.type == tov_link_hash_undefined &&
      !(bed->ignore_undefined_symbol != nullptr && bed->ignore_undefined_symbol(h)) &&
      h->shared_ref && (!h->regular_ref || info->gc_sections) &&
      info->unresolved_syms_in_shared_libs != TOV_REPORT_IGNORE) {
    if (!info->callbacks->undefined_symbol(
            info, name, h->regular_ref ? nullptr : h->generic.undef_file, nullptr, 0,
            info->unresolved_syms_in_shared_libs == TOV_REPORT_ERROR)) {
      tov_set_error(tov_error_bad_value);
      return fail();
    }
  }

  // 4. Forced-local symbols referenced by shared objects.
  if (info->executable && !info->relocatable && h->forced_local && h->shared_ref &&
      h->regular_def && !h->shared_def_seen && !h->shared_weak_only) {
    tov_elf_link_hash_entry *r = real_entry(h);
    tov_section *s = r != nullptr && defined(&r->generic) ? r->generic.def_section : nullptr;
    tov *definer = (s == nullptr || tov_is_abs_section(s) || s->owner == nullptr) ? output
                                                                                   : s->owner;
    const char *fmt;
    switch (h->st_other & 3) {
      case 1: fmt = "%B: internal symbol `%s' in %B is referenced by DSO"; break;
      case 2: fmt = "%B: hidden symbol `%s' in %B is referenced by DSO"; break;
      default: fmt = "%B: local symbol `%s' in %B is referenced by DSO"; break;
    }
    _tov_error_handler(fmt, output, definer, name);
    tov_set_error(tov_error_bad_value);
    return fail();
  }

  // 5. Strip decision.
  bool strip;
  if (h->output_index == -2) {
    strip = false;
  } else if ((h->shared_def || h->shared_ref || h->generic.type == tov_link_hash_new) &&
             !h->regular_def && !h->regular_ref) {
    strip = true;
  } else if (info->strip == TOV_STRIP_ALL) {
    strip = true;
  } else if (info->strip == TOV_STRIP_SOME &&
             (info->keep_set == nullptr ||
              tov_hash_lookup(info->keep_set, name, false, false) == nullptr)) {
    strip = true;
  } else if (defined(&h->generic) && h->generic.def_section != nullptr &&
             ((info->strip_discarded && tov_elf_section_is_discarded(h->generic.def_section)) ||
              plugin_file(h->generic.def_section->owner))) {
    strip = true;
  } else if ((h->generic.type == tov_link_hash_undefined ||
              h->generic.type == tov_link_hash_undefweak) &&
             plugin_file(h->generic.undef_file)) {
    strip = true;
  } else {
    strip = false;
  }

  // 6.
  if (strip && h->dynamic_index == -1 && h->elf_type != STT_GNU_IFUNC && !h->forced_local)
    return true;

  // 7. The symbol.
  tov_elf_internal_symbol sym{};
  sym.st_value = 0;
  sym.st_size = h->size;
  sym.st_other = h->st_other;
  sym.st_target_internal = h->target_bits;
  if (h->forced_local) {
    sym.st_info = elf_st_info(STB_LOCAL, h->elf_type);
    sym.st_other &= ~uint8_t{3};
  } else if (h->unique_binding) {
    sym.st_info = elf_st_info(STB_GNU_UNIQUE, h->elf_type);
  } else if (h->generic.type == tov_link_hash_undefweak ||
             h->generic.type == tov_link_hash_defweak) {
    sym.st_info = elf_st_info(STB_WEAK, h->elf_type);
  } else {
    sym.st_info = elf_st_info(STB_GLOBAL, h->elf_type);
  }

  // 8. By kind.
  tov_section *input_sec = nullptr;
  tov_elf_link_hash_table *table = tov_elf_hash_table_of(info);
  switch (h->generic.type) {
    case tov_link_hash_undefined:
    case tov_link_hash_undefweak:
      input_sec = &tov_und_section;
      sym.st_shndx = SHN_UNDEF;
      break;
    case tov_link_hash_defined:
    case tov_link_hash_defweak: {
      input_sec = h->generic.def_section;
      if (input_sec != nullptr && input_sec->output_section != nullptr) {
        if (d->local_pass && f->file_symbol_count == 1) {
          bool second = input_sec->owner == output || input_sec->owner == nullptr ||
                        (input_sec->flags & SEC_LINKER_CREATED) ||
                        (input_sec->owner->flags & TOV_LINKER_CREATED);
          if (second) d->need_second_pass = true;
          if (second != d->second_pass) return true;
        }
        tov_section *os = input_sec->output_section;
        sym.st_shndx = _tov_elf_index_of_section(output, os);
        if (sym.st_shndx == SHN_BAD) {
          if (_tov_elf_output_section_removed(output, os)) return true;
          _tov_error_handler("%B: could not find output section %A for input section %A",
                             output, os, input_sec);
          tov_set_error(tov_error_nonrepresentable_section);
          return fail();
        }
        sym.st_value = h->generic.def_value + input_sec->output_offset;
        if (!info->relocatable) {
          sym.st_value += os->vma;
          if (h->elf_type == STT_TLS) {
            if (table != nullptr && table->tls_section != nullptr) {
              sym.st_value -= table->tls_section->vma;
            } else {
              // A thread-local symbol needs the TLS segment its value is
              // relative to; writing an absolute address would be wrong.
              TOV_ASSERT(kModule, info->gc_sections &&
                                      !(input_sec->state & SEC_STATE_GC_MARK));
              if (!(info->gc_sections && !(input_sec->state & SEC_STATE_GC_MARK))) {
                _tov_error_handler("%B: TLS symbol `%s' without a TLS segment", output, name);
                tov_set_error(tov_error_bad_value);
                return fail();
              }
            }
          }
        }
      } else {
        TOV_ASSERT(kModule, input_sec == nullptr || input_sec->owner == nullptr ||
                                (input_sec->owner->flags & TOV_DYNAMIC));
        sym.st_shndx = SHN_UNDEF;
        input_sec = &tov_und_section;
      }
      break;
    }
    case tov_link_hash_common: {
      input_sec = h->generic.common_info != nullptr ? h->generic.common_info->section
                                                    : &tov_com_section;
      if (input_sec == nullptr) input_sec = &tov_com_section;
      sym.st_shndx = bed->common_symbol_index != nullptr
                         ? bed->common_symbol_index(input_sec)
                         : SHN_COMMON;
      uint32_t power = h->generic.common_info != nullptr
                           ? h->generic.common_info->alignment_power
                           : 0;
      sym.st_value = power < 32 ? tov_vma{1} << power : 0;
      break;
    }
    case tov_link_hash_indirect:
      return true;
    default:
      TOV_ABORT(kModule, "elf_link_output_extsym");
  }

  // 9. Backend finishing of dynamic symbols.
  if (bed->finish_dynamic_symbol != nullptr) {
    bool call = false;
    if (h->elf_type == STT_GNU_IFUNC && h->regular_def && !info->relocatable) call = true;
    if ((h->dynamic_index != -1 || h->forced_local) &&
        ((info->shared && ((h->st_other & 3) == 0 ||
                           h->generic.type != tov_link_hash_undefweak)) ||
         !h->forced_local) &&
        table != nullptr && table->dynamic_sections_created)
      call = true;
    if (call && !bed->finish_dynamic_symbol(output, info, h, &sym)) return fail();
  }

  // 10. Undefined references: the binding the regular references ask for.
  if (sym.st_shndx == SHN_UNDEF) {
    uint32_t bind = elf_st_bind(sym.st_info);
    if (h->regular_ref && (bind == STB_GLOBAL || bind == STB_WEAK)) {
      uint32_t type = elf_st_type(sym.st_info);
      if (type == STT_GNU_IFUNC) type = STT_FUNC;
      sym.st_info = elf_st_info(h->regular_strong_ref ? STB_GLOBAL : STB_WEAK, type);
    }
    if (h->shared_def && !h->regular_def) sym.st_size = 0;
  }

  // 11. Symbols of non-default visibility must be defined.
  if (!info->relocatable && (sym.st_other & 3) != 0 &&
      elf_st_bind(sym.st_info) != STB_WEAK && h->generic.type == tov_link_hash_undefined &&
      !h->regular_def) {
    const char *fmt;
    switch (sym.st_other & 3) {
      case 3: fmt = "%B: protected symbol `%s' isn't defined"; break;
      case 1: fmt = "%B: internal symbol `%s' isn't defined"; break;
      default: fmt = "%B: hidden symbol `%s' isn't defined"; break;
    }
    _tov_error_handler(fmt, output, name);
    tov_set_error(tov_error_bad_value);
    return fail();
  }

  // 12. The dynamic symbol.
  if (f->dynsym_section != nullptr && h->dynamic_index >= 0 && table != nullptr &&
      table->dynamic_sections_created) {
    if (h->version_info == nullptr) {
      const char *at = std::strrchr(name, '@');
      if (at != nullptr && at[1] != '\0') {
        _tov_error_handler("%B: No symbol version section for versioned symbol `%s'", output,
                           name);
        return fail();
      }
    }
    tov_elf_internal_symbol dsym = sym;
    dsym.st_name = h->dynstr_offset;
    if (dsym.st_shndx >= 0xff00 && dsym.st_shndx <= SHN_BAD) {
      _tov_elf_report_too_many_sections(output);
      return fail();
    }
    const tov_elf_size_info *si = bed->size_info;
    tov_section *dynsym = f->dynsym_section;
    uint64_t at = uint64_t(static_cast<uint32_t>(h->dynamic_index)) * si->sizeof_sym;
    if (dynsym->contents == nullptr || at + si->sizeof_sym > dynsym->size) {
      _tov_error_handler("%B: dynamic symbol `%s' has index %d past .dynsym", output, name,
                         static_cast<int>(h->dynamic_index));
      tov_set_error(tov_error_bad_value);
      return fail();
    }
    si->swap_symbol_out(output, &dsym, dynsym->contents + at, nullptr);
    tov_section *hs = f->hash_section;
    if (hs != nullptr && hs->contents != nullptr && table->bucket_count != 0) {
      tov_elf_section_data *hsd = tov_elf_section_data_of(hs->output_section);
      uint32_t w = hsd != nullptr ? hsd->this_hdr.sh_entsize : 4;
      if (w != 4) TOV_ABORT(kModule, "elf_link_output_extsym");
      uint64_t bucket = h->hash_value % table->bucket_count;
      uint64_t slot = (bucket + 2) * 4;
      uint64_t chain = (uint64_t{table->bucket_count} + 2 +
                        static_cast<uint32_t>(h->dynamic_index)) * 4;
      if (slot + 4 > hs->size || chain + 4 > hs->size) {
        _tov_error_handler("%B: dynamic symbol `%s' has index %d past .hash", output, name,
                           static_cast<int>(h->dynamic_index));
        tov_set_error(tov_error_bad_value);
        return fail();
      }
      uint32_t old = static_cast<uint32_t>(output->target->read_data32(hs->contents + slot));
      output->target->write_data32(static_cast<uint32_t>(h->dynamic_index),
                                   hs->contents + slot);
      output->target->write_data32(old, hs->contents + chain);
    }
    tov_section *vs = f->versym_section;
    if (vs != nullptr && vs->contents != nullptr) {
      const uint64_t slot = uint64_t(static_cast<uint32_t>(h->dynamic_index)) * 2;
      if (slot + 2 > vs->size) {
        _tov_error_handler("%B: dynamic symbol `%s' has index %d past .gnu.version", output,
                           name, static_cast<int>(h->dynamic_index));
        tov_set_error(tov_error_bad_value);
        return fail();
      }
      tov_elf_internal_versym iversym{};
      iversym.vs_vers = _tov_elf_symbol_version_index(info, h);
      tov_elf_swap_versym_out(output, &iversym, vs->contents + slot);
    }
  }

  // 13. Only a dynamic symbol.
  if (strip || (input_sec != nullptr && (input_sec->flags & SEC_EXCLUDE))) return true;

  // 14. Written.
  uint32_t index = output->symbol_count;
  int r = _tov_elf_output_symbol(f, name, &sym, input_sec, h);
  if (r == 0) return fail();
  if (r == 1) {
    h->output_index = static_cast<int32_t>(index);
  } else if (h->output_index == -2) {
    TOV_ABORT(kModule, "elf_link_output_extsym");
  }
  return true;
}
