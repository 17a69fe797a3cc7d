// The ELF link hash table, the merge of an incoming ELF symbol with the
// entry of its name, and the ELF add-symbols operation for objects and
// shared objects (the archive road is tov/elf-archive.cc, the steps that
// only shared objects take are tov/elflink-shared.cc).  The adder calls
// the merge once per global symbol when the link's table is an ELF one;
// the merge only prepares the ground (skip the symbol, withdraw a shared
// definition, turn the newcomer into a reference or a common, allow type
// and size changes), and the generic resolution of tov/linker.cc then does
// the rest.
#include "tov/elflink.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "tov/bytes.h"
#include "tov/elf-discard.h"
#include "tov/elf-dynamic.h"
#include "tov/elf-eh-frame.h"
#include "tov/elf-final.h"
#include "tov/elf-gc.h"
#include "tov/elf-read.h"
#include "tov/elf-strtab.h"
#include "tov/elflink-shared.h"
#include "tov/emulation-state.h"
#include "tov/format.h"
#include "tov/opncls.h"
#include "tov/libtov.h"
#include "tov/section.h"
#include "tov/stabs.h"
#include "tov/targets.h"
#include "tov/tovio.h"

namespace {
constexpr const char kModule[] = "tov/elflink";

tov_elf_link_hash_entry *elf_entry(tov_link_hash_entry *h) {
  return reinterpret_cast<tov_elf_link_hash_entry *>(h);
}

// Indirect and warning entries lead to the entry they stand for; a chain is
// bounded by the entries that exist, so a loop cannot hang.
tov_elf_link_hash_entry *real_entry(tov_elf_link_hash_entry *h, const tov_hash_table *table) {
  // Most entries are their own real entry.
  if (h == nullptr || (h->generic.type != tov_link_hash_indirect &&
                       h->generic.type != tov_link_hash_warning))
    return h;
  uint64_t limit = uint64_t{table->count} + 1;
  while (h != nullptr && (h->generic.type == tov_link_hash_indirect ||
                          h->generic.type == tov_link_hash_warning)) {
    if (limit-- == 0) return nullptr;
    h = elf_entry(h->generic.link);
  }
  return h;
}

uint32_t visibility(uint8_t st_other) { return st_other & 3u; }

bool is_function_type(const tov_elf_backend *b, uint32_t type) {
  if (type == STT_NOTYPE) return false;
  if (b != nullptr && b->type_is_function != nullptr) return b->type_is_function(type);
  return _tov_elf_type_is_function(type);
}

bool on_undefined_list(const tov_link_hash_table *table, const tov_link_hash_entry *h) {
  return h->next_undef != nullptr || table->undefs_tail == h;
}

void drop_dynamic_name(tov_elf_link_hash_table *table, tov_elf_link_hash_entry *h) {
  if (table->dynamic_strings != nullptr) tov_elf_strtab_drop_reference(table->dynamic_strings,
                                                                       h->dynstr_offset);
}
}  // namespace

// ---------------------------------------------------------------------
// Table and entries.

tov_hash_entry *_tov_elf_new_link_hash_entry(tov_hash_entry *entry, tov_hash_table *table,
                                             const char *name) {
  if (entry == nullptr) {
    entry = static_cast<tov_hash_entry *>(
        tov_hash_allocate(table, sizeof(tov_elf_link_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = _tov_link_hash_entry_new(entry, table, name);
  if (entry == nullptr) return nullptr;
  auto *h = reinterpret_cast<tov_elf_link_hash_entry *>(entry);
  // The table record begins with the string hash table, so the ELF table
  // is reached from the string table's address.
  auto *t = reinterpret_cast<tov_elf_link_hash_table *>(table);
  std::memset(reinterpret_cast<char *>(h) + sizeof(tov_link_hash_entry), 0,
              sizeof(tov_elf_link_hash_entry) - sizeof(tov_link_hash_entry));
  h->output_index = -1;
  h->dynamic_index = -1;
  h->got = t->initial_got_count;
  h->plt = t->initial_plt_count;
  h->from_non_elf = 1;
  return entry;
}

bool _tov_elf_init_link_hash_table(tov_elf_link_hash_table *table, tov *file,
                                   tov_hash_newfunc new_entry, uint32_t entry_size,
                                   uint32_t target_id) {
  std::memset(static_cast<void *>(table), 0, sizeof(*table));
  const tov_elf_backend *b = tov_elf_backend_of(file);
  int32_t initial = (b != nullptr && b->supports_refcount) ? 0 : -1;
  table->initial_got_count = initial;
  table->initial_plt_count = initial;
  table->initial_got_offset = -1;
  table->initial_plt_offset = -1;
  table->dynamic_symbol_count = 1;
  if (!_tov_link_hash_table_setup(&table->generic, file, new_entry, entry_size)) return false;
  table->generic.kind = tov_elf_link_table_kind;
  table->target_id = target_id;
  return true;
}

tov_link_hash_table *_tov_elf_create_link_hash_table(tov *file) {
  auto *t = static_cast<tov_elf_link_hash_table *>(calloc(1, sizeof(tov_elf_link_hash_table)));
  if (t == nullptr) {
    tov_set_error(tov_error_no_memory);
    return nullptr;
  }
  if (!_tov_elf_init_link_hash_table(t, file, _tov_elf_new_link_hash_entry,
                                     sizeof(tov_elf_link_hash_entry), 0x1f)) {
    free(t);
    return nullptr;
  }
  return &t->generic;
}

void _tov_elf_link_hash_table_release(tov_link_hash_table *table) {
  if (table == nullptr) return;
  if (table->kind == tov_elf_link_table_kind) {
    auto *t = reinterpret_cast<tov_elf_link_hash_table *>(table);
    if (t->dynamic_strings != nullptr) tov_elf_strtab_release(t->dynamic_strings);
    t->dynamic_strings = nullptr;
    _tov_stab_free_link_info(static_cast<tov_stab_link_info *>(t->stab_info));
    t->stab_info = nullptr;
    tov_eh_release_frame_info(t->eh_frame_info);
    t->eh_frame_info = nullptr;
    tov_elf_free_vtable_usage(table);
  }
  _tov_generic_link_table_release(table);
}

// ---------------------------------------------------------------------
// Dynamic marks, indirect merge, hiding.

void tov_elf_mark_dynamic_symbol(tov_link_info *info, tov_elf_link_hash_entry *h,
                                 const tov_elf_internal_symbol *sym) {
  if (h->forced_dynamic || info->relocatable) return;
  if (info->dynamic_data &&
      (h->elf_type == STT_OBJECT || (sym != nullptr && elf_st_type(sym->st_info) == STT_OBJECT))) {
    h->forced_dynamic = 1;
    return;
  }
  // A dynamic list's match operation comes with dynamic linking; a list
  // in force without one marks nothing.
}

bool tov_elf_add_dynamic_symbol(tov_link_info *info, tov_elf_link_hash_entry *h) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  if (t == nullptr || h->dynamic_index != -1 || h->forced_local) return true;
  // A hidden or internal definition is bound inside the output.
  uint32_t vis = visibility(h->st_other);
  if ((vis == 1 || vis == 2) && h->generic.type != tov_link_hash_undefined &&
      h->generic.type != tov_link_hash_undefweak) {
    h->forced_local = 1;
    _tov_elf_note_local_binding();
    if (!t->relocatable_executable) return true;
  }
  if (t->dynamic_strings == nullptr) {
    t->dynamic_strings = tov_elf_strtab_create();
    if (t->dynamic_strings == nullptr) return false;
  }
  // A versioned name enters .dynstr without its version.
  const char *name = h->generic.root.string;
  const char *at = std::strchr(name, '@');
  uint32_t index =
      at != nullptr
          ? tov_elf_strtab_add_string(t->dynamic_strings,
                                      std::string(name, static_cast<size_t>(at - name)).c_str(),
                                      true)
          : tov_elf_strtab_add_string(t->dynamic_strings, name, false);
  if (index == TOV_ELF_STRTAB_FAIL) return false;
  h->dynamic_index = static_cast<int32_t>(t->dynamic_symbol_count++);
  h->dynstr_offset = index;
  return true;
}

void _tov_elf_merge_indirect_symbol(tov_link_info *info, tov_elf_link_hash_entry *d,
                                    tov_elf_link_hash_entry *i) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  d->shared_ref |= i->shared_ref;
  d->regular_ref |= i->regular_ref;
  d->regular_strong_ref |= i->regular_strong_ref;
  d->non_got_reference |= i->non_got_reference;
  d->plt_needed |= i->plt_needed;
  d->needs_pointer_equality |= i->needs_pointer_equality;
  if (i->generic.type != tov_link_hash_indirect || t == nullptr) return;
  if (i->got > t->initial_got_count) {
    if (d->got < 0) d->got = 0;
    d->got += i->got;
    i->got = t->initial_got_count;
  }
  if (i->plt > t->initial_plt_count) {
    if (d->plt < 0) d->plt = 0;
    d->plt += i->plt;
    i->plt = t->initial_plt_count;
  }
  if (i->dynamic_index != -1) {
    if (d->dynamic_index != -1) drop_dynamic_name(t, d);
    d->dynamic_index = i->dynamic_index;
    d->dynstr_offset = i->dynstr_offset;
    i->dynamic_index = -1;
    i->dynstr_offset = 0;
  }
}

void _tov_elf_hide_link_symbol(tov_link_info *info, tov_elf_link_hash_entry *h,
                               bool force_local) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  if (h->elf_type != STT_GNU_IFUNC) {
    h->plt_needed = 0;
    h->plt = t != nullptr ? t->initial_plt_offset : -1;
  }
  if (force_local) {
    h->forced_local = 1;
    _tov_elf_note_local_binding();
    if (h->dynamic_index != -1) {
      h->dynamic_index = -1;
      if (t != nullptr) drop_dynamic_name(t, h);
    }
  }
}

bool _tov_elf_relocs_compatible_if_same_target(const tov_target *input,
                                               const tov_target *output) {
  return input == output;
}

bool _tov_elf_sym_is_common(tov_elf_internal_symbol *sym) { return sym->st_shndx == SHN_COMMON; }

tov_section *_tov_elf_library_common_section(tov_section *) { return &tov_com_section; }

void _tov_elf_call_merge_indirect_symbol(tov_link_info *info, const tov_elf_backend *b,
                                         tov_elf_link_hash_entry *d, tov_elf_link_hash_entry *i) {
  if (b != nullptr && b->merge_indirect_symbol != nullptr)
    b->merge_indirect_symbol(info, d, i);
  else
    _tov_elf_merge_indirect_symbol(info, d, i);
}

void _tov_elf_call_hide_symbol(tov_link_info *info, const tov_elf_backend *b,
                               tov_elf_link_hash_entry *h, bool force_local) {
  if (b != nullptr && b->hide_symbol != nullptr)
    b->hide_symbol(info, h, force_local);
  else
    _tov_elf_hide_link_symbol(info, h, force_local);
}

namespace {
void call_merge_indirect(tov_link_info *info, const tov_elf_backend *b,
                         tov_elf_link_hash_entry *d, tov_elf_link_hash_entry *i) {
  _tov_elf_call_merge_indirect_symbol(info, b, d, i);
}

void call_hide(tov_link_info *info, const tov_elf_backend *b, tov_elf_link_hash_entry *h,
               bool force_local) {
  _tov_elf_call_hide_symbol(info, b, h, force_local);
}

// The kind of `from` and the data of that kind move to `to`.
void take_kind(tov_elf_link_hash_entry *to, const tov_elf_link_hash_entry *from) {
  to->generic.type = from->generic.type;
  to->generic.link = from->generic.link;
  to->generic.warning = from->generic.warning;
}

// Withdraws a shared object's definition from an entry (the regular
// newcomer is hidden or protected, so the shared one must not stand).
void clear_shared_definition(tov_link_info *info, const tov_elf_backend *b,
                             tov_elf_link_hash_entry *e, uint32_t new_visibility) {
  if (new_visibility == 3) {
    e->shared_ref = 1;
  } else {
    call_hide(info, b, e, true);
    e->forced_local = 0;
    e->shared_ref = 0;
  }
  e->shared_def = 0;
  e->shared_def_seen = 0;
  e->size = 0;
  e->elf_type = 0;
}
}  // namespace

void _tov_elf_merge_symbol_visibility(tov *file, tov_elf_link_hash_entry *h,
                                      const tov_elf_internal_symbol *sym, bool definition,
                                      bool shared) {
  const tov_elf_backend *b = tov_elf_backend_of(file);
  if ((sym->st_other & ~3u) != 0 && b != nullptr && b->merge_symbol_other != nullptr)
    b->merge_symbol_other(h, sym, definition, shared);
  if (shared) return;
  uint32_t vis = visibility(sym->st_other);
  if (definition && (file->no_export || (file->archive != nullptr && file->archive->no_export)) &&
      vis != 1)
    vis = 2;
  if (vis == 0) return;
  uint32_t hvis = visibility(h->st_other);
  if (hvis == 0 || vis < hvis) hvis = vis;
  if (hvis == 1 || hvis == 2) _tov_elf_note_local_binding();
  h->st_other = static_cast<uint8_t>((h->st_other & ~3u) | hvis);
}

// ---------------------------------------------------------------------
// The merge.

namespace {
void tls_mismatch(const char *name, tov *tls_file, tov_section *tls_sec, bool tls_def,
                  tov *other_file, tov_section *other_sec, bool other_def) {
  if (tls_def && other_def)
    _tov_error_handler("%s: TLS definition in %B section %A mismatches non-TLS definition in %B "
                       "section %A",
                       tls_file, tls_sec, other_file, other_sec, name);
  else if (!tls_def && !other_def)
    _tov_error_handler("%s: TLS reference in %B mismatches non-TLS reference in %B", tls_file,
                       other_file, name);
  else if (tls_def)
    _tov_error_handler("%s: TLS definition in %B section %A mismatches non-TLS reference in %B",
                       tls_file, tls_sec, other_file, name);
  else
    _tov_error_handler("%s: TLS reference in %B mismatches non-TLS definition in %B section %A",
                       tls_file, other_file, other_sec, name);
  tov_set_error(tov_error_bad_value);
}

bool shared_common_section(const tov_section *s) {
  return s != nullptr && (s->flags & SEC_ALLOC) != 0 && (s->flags & SEC_LOAD) == 0;
}

// Which type and size changes the generic resolution may make silently.
void merge_permissions(tov_elf_merge_result *r, const tov_elf_link_hash_entry *h, bool new_weak,
                       bool old_weak, bool new_def, bool new_func, bool old_func) {
  if (new_func && old_func) r->type_change_ok = true;
  if (new_weak || old_weak ||
      (new_def && h->generic.type == tov_link_hash_undefined)) {
    r->type_change_ok = true;
    r->size_change_ok = true;
  } else if (r->type_change_ok || h->generic.type == tov_link_hash_undefined) {
    r->size_change_ok = true;
  }
}

// A weak redefinition is skipped (unless it replaces a plugin's
// placeholder); its visibility still counts.
void skip_weak_redefinition(tov *file, tov_link_info *info, const tov_elf_backend *b,
                            tov_elf_link_hash_entry *h, const tov_elf_internal_symbol *sym,
                            tov *old_file, bool new_def, bool new_shared,
                            tov_elf_merge_result *r) {
  if (!(old_file != nullptr && (old_file->flags & TOV_PLUGIN) != 0 &&
        (file->flags & TOV_PLUGIN) == 0))
    r->skip = true;
  _tov_elf_merge_symbol_visibility(file, h, sym, new_def, new_shared);
  if (h->dynamic_index != -1 && (visibility(h->st_other) == 1 || visibility(h->st_other) == 2))
    call_hide(info, b, h, true);
}
}  // namespace

bool _tov_elf_merge_symbol(tov *file, tov_link_info *info, const char *name,
                           const tov_elf_internal_symbol *sym, tov_section **psec,
                           tov_vma *pvalue, uint32_t *old_alignment,
                           tov_elf_link_hash_entry **entry, tov_elf_merge_result *r,
                           const tov_hash_key *key) {
  *r = tov_elf_merge_result{};
  *entry = nullptr;
  tov_section *sec = *psec;
  const uint32_t new_type = elf_st_type(sym->st_info);
  const uint32_t bind = elf_st_bind(sym->st_info);

  // 1. A static TLS block cannot take symbols of a --just-symbols file.
  if (new_type == STT_TLS && tov_section_content_kind(sec) == 4) {
    r->skip = true;
    return true;
  }
  tov_elf_link_hash_table *table = tov_elf_hash_table_of(info);
  if (table == nullptr) {
    tov_set_error(tov_error_invalid_operation);
    return false;
  }

  // 2. The entry of the name.
  const bool hashed = key != nullptr && key->string == name;
  tov_link_hash_entry *found =
      tov_is_und_section(sec) && (info->wrap_set != nullptr || !hashed)
          ? tov_link_hash_lookup_wrapped(file, info, name, true, false, false)
      : hashed ? tov_link_hash_find_or_insert_key(&table->generic, *key)
               : tov_link_hash_lookup(&table->generic, name, true, false, false);
  if (found == nullptr) return false;
  if (found->type == tov_link_hash_undefined) r->undef_file = found->undef_file;
  tov_elf_link_hash_entry *looked = elf_entry(found);
  *entry = looked;

  // 3. Relocation formats the output cannot take: nothing merged.
  const tov_elf_backend *b = tov_elf_backend_of(file);
  if (b != nullptr && b->reloc_formats_compatible != nullptr &&
      !b->reloc_formats_compatible(file->target,
                                   info->output != nullptr ? info->output->target : nullptr))
    return true;

  // 4. The real entry.
  tov_elf_link_hash_entry *h = real_entry(looked, &table->generic.table);
  if (h == nullptr) {
    tov_set_error(tov_error_bad_value);
    return false;
  }
  // The mark needs dynamic data (the call is skipped where it would do nothing).
  if (info->dynamic_data) tov_elf_mark_dynamic_symbol(info, h, sym);
  if (h->generic.type == tov_link_hash_new) {
    h->from_non_elf = 0;
    return true;
  }

  // 5. Where the old symbol came from.
  tov *old_file = nullptr;
  tov_section *old_sec = nullptr;
  switch (h->generic.type) {
    case tov_link_hash_undefined:
    case tov_link_hash_undefweak:
      old_file = h->generic.undef_file;
      break;
    case tov_link_hash_defined:
    case tov_link_hash_defweak:
      old_sec = h->generic.def_section;
      old_file = old_sec != nullptr ? old_sec->owner : nullptr;
      break;
    case tov_link_hash_common:
      old_sec = h->generic.common_info != nullptr ? h->generic.common_info->section : nullptr;
      old_file = old_sec != nullptr ? old_sec->owner : nullptr;
      break;
    default:
      break;
  }

  // A regular newcomer meeting a regular symbol of another file, no TLS on
  // either side and no shared definition to withdraw: of the steps below
  // only unique binding, the permissions, the back end's merge and the
  // weak redefinition can act (nothing on either side is shared).
  if (((file->flags | (old_file != nullptr ? old_file->flags : TOV_DYNAMIC)) &
       (TOV_DYNAMIC | TOV_PLUGIN)) == 0 &&
      old_file != file && new_type != STT_TLS && h->elf_type != STT_TLS &&
      (visibility(sym->st_other) == 0 || !h->shared_def)) {
    const bool new_weak = bind == STB_WEAK;
    const bool old_weak = h->generic.type == tov_link_hash_undefweak ||
                          h->generic.type == tov_link_hash_defweak;
    const bool new_def = !tov_is_und_section(sec) && !tov_is_com_section(sec);
    const bool old_def = h->generic.type != tov_link_hash_undefined &&
                         h->generic.type != tov_link_hash_undefweak &&
                         h->generic.type != tov_link_hash_common;
    if (bind == STB_GNU_UNIQUE) h->unique_binding = 1;
    merge_permissions(r, h, new_weak, old_weak, new_def, is_function_type(b, new_type),
                      is_function_type(b, h->elf_type));
    if (b != nullptr && b->merge_symbol_hook != nullptr &&
        !b->merge_symbol_hook(h, sym, psec, new_def, false, file, old_sec))
      return false;
    if (new_def && old_def && new_weak)
      skip_weak_redefinition(file, info, b, h, sym, old_file, new_def, false, r);
    return true;
  }

  // 6. Weak marks and where each side lives.
  const bool file_shared = (file->flags & TOV_DYNAMIC) != 0;
  const bool new_weak_in = bind == STB_WEAK;
  const bool old_weak_in = h->generic.type == tov_link_hash_undefweak ||
                           h->generic.type == tov_link_hash_defweak;
  bool new_shared, old_shared;
  if (old_file == file) {
    if ((new_weak_in || old_weak_in) && (!file_shared || !h->regular_def)) return true;
    new_shared = old_shared = file_shared;
  } else {
    new_shared = file_shared;
    if (old_file != nullptr)
      old_shared = (old_file->flags & TOV_DYNAMIC) != 0;
    else
      old_shared = old_sec != nullptr && old_sec->symbol != nullptr &&
                   (old_sec->symbol->flags & TOVSYM_DYNAMIC) != 0;
  }
  bool new_weak = new_weak_in, old_weak = old_weak_in;

  // 7. Definitions and function types.
  bool new_def = !tov_is_und_section(sec) && !tov_is_com_section(sec);
  bool old_def = h->generic.type != tov_link_hash_undefined &&
                 h->generic.type != tov_link_hash_undefweak &&
                 h->generic.type != tov_link_hash_common;
  const bool new_func = is_function_type(b, new_type);
  const bool old_func = is_function_type(b, h->elf_type);

  // 8. Extra names of a default version that would change the type.
  if (old_alignment == nullptr && !info->shared && !info->export_dynamic && !h->shared_ref &&
      new_shared && new_def && !old_shared && (old_def || h->generic.type == tov_link_hash_common) &&
      new_type != h->elf_type && new_type != STT_NOTYPE && h->elf_type != STT_NOTYPE &&
      !(new_func && old_func)) {
    r->skip = true;
    return true;
  }

  // 9. TLS against non-TLS.
  if (old_file != nullptr) {
    if ((old_file->flags & TOV_PLUGIN) != 0) {
      r->type_change_ok = true;
    } else if ((new_type == STT_TLS) != (h->elf_type == STT_TLS)) {
      if (new_type == STT_TLS)
        tls_mismatch(name, file, sec, new_def, old_file, old_sec, old_def);
      else
        tls_mismatch(name, old_file, old_sec, old_def, file, sec, new_def);
      return false;
    }
  }

  // 10. A shared object's symbol.
  if (new_shared) {
    auto note = [&](tov_elf_link_hash_entry *e) {
      if (e->shared_def_seen) return;
      if (new_def) {
        e->shared_def_seen = 1;
      } else if (!e->shared_ref && bind == STB_WEAK) {
        e->shared_weak_only = 1;
      } else if (e->shared_ref && bind != STB_WEAK) {
        e->shared_weak_only = 0;
      }
    };
    note(h);
    if (looked != h) note(looked);
    if (visibility(h->st_other) != 0 && !tov_is_und_section(sec)) {
      r->skip = true;
      h->shared_ref = 1;
      looked->shared_ref = 1;
      if (visibility(h->st_other) == 3 && !tov_elf_add_dynamic_symbol(info, h)) return false;
      return true;
    }
  } else if (visibility(sym->st_other) != 0 && h->shared_def) {
    // 11. A regular hidden or protected newcomer withdraws a shared
    // definition.
    tov_elf_link_hash_entry *t = h;
    const uint32_t nv = visibility(sym->st_other);
    if (looked->generic.type == tov_link_hash_indirect) {
      t = looked;
      if (h->regular_ref) {
        take_kind(t, h);
        h->generic.type = tov_link_hash_indirect;
        h->generic.link = &t->generic;
        call_merge_indirect(info, b, t, h);
        clear_shared_definition(info, b, h, nv);
      }
    }
    if (on_undefined_list(&table->generic, &t->generic)) {
      t->generic.type = tov_link_hash_undefined;
      t->generic.undef_file = file;
    } else {
      t->generic.type = tov_link_hash_new;
      t->generic.undef_file = nullptr;
    }
    clear_shared_definition(info, b, t, nv);
    return true;
  }

  // 12. Unique binding.
  if (bind == STB_GNU_UNIQUE) h->unique_binding = 1;

  // 13. Strength: a regular definition is strong against a shared one, and
  // an old definition is strong against a shared newcomer.
  if (!new_shared && new_def && old_shared) new_weak = false;
  if (new_shared && old_def) old_weak = false;

  // 14. Permissions.
  merge_permissions(r, h, new_weak, old_weak, new_def, new_func, old_func);

  // 15. Common-looking shared definitions.
  bool new_shared_common = new_shared && new_def && !new_weak && shared_common_section(sec) &&
                           sym->st_size != 0 && !new_func;
  bool old_shared_common = old_shared && old_def && h->generic.type == tov_link_hash_defined &&
                           h->shared_def && shared_common_section(old_sec) && h->size != 0 &&
                           !old_func;

  // 16. The backend's own merge.
  if (b != nullptr && b->merge_symbol_hook != nullptr &&
      !b->merge_symbol_hook(h, sym, psec, new_def, new_shared, file, old_sec))
    return false;
  sec = *psec;

  // 17. Two shared commons.
  const tov_link_callbacks *cb = info->callbacks;
  if (new_shared_common && old_shared_common && sym->st_size != h->size) {
    if (cb != nullptr && cb->multiple_common != nullptr &&
        !cb->multiple_common(info, &h->generic, file, tov_link_hash_common, sym->st_size))
      return false;
    if (sym->st_size > h->size) h->size = sym->st_size;
    r->size_change_ok = true;
  }

  // 18. A shared newcomer loses against what is there.
  if (new_shared && (old_def || (h->generic.type == tov_link_hash_common &&
                                 (new_weak || new_func)))) {
    r->override = true;
    new_def = false;
    new_shared_common = false;
    *psec = &tov_und_section;
    r->size_change_ok = true;
    if (h->generic.type == tov_link_hash_common) r->type_change_ok = true;
  } else if (new_shared_common && h->generic.type == tov_link_hash_common) {
    r->override = true;
    *pvalue = sym->st_size;
    *psec = (b != nullptr && b->common_symbol_section != nullptr)
                ? b->common_symbol_section(old_sec)
                : _tov_elf_library_common_section(old_sec);
    r->size_change_ok = true;
  }
  sec = *psec;

  // 19. A weak redefinition is skipped.
  if (new_def && old_def && new_weak)
    skip_weak_redefinition(file, info, b, h, sym, old_file, new_def, new_shared, r);

  // 20.
  if (new_shared) return true;

  tov_elf_link_hash_entry *flip = nullptr;
  auto make_undefined = [&]() {
    h->generic.type = tov_link_hash_undefined;
    h->generic.undef_file = old_sec != nullptr ? old_sec->owner : nullptr;
    r->size_change_ok = true;
    old_def = false;
    old_shared_common = false;
    if (looked->generic.type == tov_link_hash_indirect)
      flip = looked;
    else
      h->version_info = nullptr;
  };
  const bool new_common = tov_is_com_section(sec);
  // 21. A regular definition or common replaces a shared definition.
  if (old_def && old_shared && h->shared_def &&
      (new_def || (new_common && (old_weak || old_func)))) {
    make_undefined();
    if (new_common) {
      if (old_func) {
        h->shared_def = 0;
        h->elf_type = 0;
      }
      r->type_change_ok = true;
    }
  }

  // 22. A regular common against a shared common-looking definition.
  if (new_common && old_shared_common) {
    if (cb != nullptr && cb->multiple_common != nullptr &&
        !cb->multiple_common(info, &h->generic, file, tov_link_hash_common, sym->st_size))
      return false;
    if (h->size > *pvalue) *pvalue = h->size;
    if (old_alignment != nullptr)
      *old_alignment = old_sec != nullptr ? old_sec->alignment_power : 0;
    else
      TOV_ASSERT(kModule, old_alignment != nullptr);
    make_undefined();
    r->size_change_ok = true;
    r->type_change_ok = true;
  }

  // 23. The flip onto the indirect name.
  if (flip != nullptr) {
    take_kind(flip, h);
    h->generic.type = tov_link_hash_indirect;
    h->generic.link = &flip->generic;
    call_merge_indirect(info, b, flip, h);
    if (h->shared_def) {
      h->shared_def = 0;
      flip->shared_ref = 1;
    }
  }
  return true;
}

// ---------------------------------------------------------------------
// Adding the symbols of an object.

namespace {
uint32_t log2_ceil(uint64_t v) {
  uint32_t p = 0;
  while (p < 63 && (uint64_t{1} << p) < v) ++p;
  return p;
}

// Lowest set bit of a definition's value: the alignment it can have.
uint32_t value_alignment(tov_vma value) {
  if (value == 0) return 31;
  uint32_t p = 0;
  while (((value >> p) & 1) == 0) ++p;
  return p;
}

// A name lookup fails on a bad offset or on a failed read of the string
// table; only the read keeps its own cause.  Any other code is a leftover
// of format recognition (the file was recognised after all).
void refuse_bad_name() {
  const tov_error e = tov_last_error();
  if (e != tov_error_system_call && e != tov_error_file_truncated && e != tov_error_no_memory)
    tov_set_error(tov_error_bad_value);
}

// Turns ".gnu.warning.NAME" sections into warning symbols of NAME.
bool add_warning_sections(tov *file, tov_link_info *info, bool collect) {
  static const char kPrefix[] = ".gnu.warning.";
  const size_t plen = sizeof kPrefix - 1;
  for (tov_section *s = file->sections; s != nullptr; s = s->next) {
    // The second byte turns away nearly every other section name cheaply.
    if (s->name == nullptr || s->name[0] != '.' || s->name[1] != 'g' ||
        std::strncmp(s->name, kPrefix, plen) != 0)
      continue;
    const char *name = s->name + plen;
    // A shared object's warning about a symbol that is defined already
    // has nothing left to warn about.
    if ((file->flags & TOV_DYNAMIC) != 0) {
      tov_link_hash_entry *h = tov_link_hash_lookup(info->hash, name, false, false, true);
      if (h != nullptr &&
          (h->type == tov_link_hash_defined || h->type == tov_link_hash_defweak)) {
        s->size = 0;
        continue;
      }
    }
    // A section without contents in the file reads as zeros, so its text
    // is empty; its header's size is not taken as the size to allocate.
    tov_size_type size = (s->flags & SEC_HAS_CONTENTS) != 0 ? s->size : 0;
    auto *text = static_cast<char *>(tov_pool_alloc(file, size_t{size} + 1));
    if (text == nullptr) return false;
    if (size != 0 && !tov_read_section_contents(file, s, text, 0, size)) return false;
    text[size] = 0;
    tov_link_hash_entry *h = nullptr;
    if (!_tov_generic_link_add_one_symbol(info, file, name, TOVSYM_WARNING, s, 0, text, false,
                                          collect, &h))
      return false;
    if (!info->relocatable) {
      s->size = 0;
      s->flags |= SEC_EXCLUDE;
    }
  }
  return true;
}

tov_section *made_common_section(tov *file, const char *name, uint32_t flags) {
  tov_section *s = tov_section_by_name(file, name);
  if (s != nullptr) return s;
  return tov_new_section_with_flags(file, name, flags);
}

struct symbol_buffer {
  tov_elf_internal_symbol *syms = nullptr;
  ~symbol_buffer() { free(syms); }
};
}  // namespace

namespace {
// The extra names of a definition named base@@version: base and
// base@version become indirect names of the versioned entry (or the
// versioned entry of an existing base).  `h` is the versioned entry.
bool add_default_version_names(tov *file, tov_link_info *info, tov_elf_link_hash_table *table,
                               const tov_elf_backend *b, tov_elf_link_hash_entry *h,
                               const char *name, const tov_elf_internal_symbol *isym,
                               tov_section *sec, tov_vma value, bool overridden, bool collect) {
  const char *at = std::strchr(name, '@');
  if (at == nullptr || at[1] != '@') return true;
  const size_t base_len = static_cast<size_t>(at - name);
  const size_t len = std::strlen(name);
  auto *base = static_cast<char *>(tov_hash_allocate(&table->generic.table, base_len + 1));
  auto *short_name = static_cast<char *>(tov_hash_allocate(&table->generic.table, len));
  if (base == nullptr || short_name == nullptr) return false;
  std::memcpy(base, name, base_len);
  base[base_len] = 0;
  std::memcpy(short_name, name, base_len + 1);
  std::memcpy(short_name + base_len + 1, at + 2, len - base_len - 1);
  const bool shared = (file->flags & TOV_DYNAMIC) != 0;

  bool to_short_form = false;
  if (overridden) {
    tov_link_hash_entry *v = tov_link_hash_lookup(&table->generic, name, true, false, false);
    TOV_ASSERT(kModule, v != nullptr);
    for (tov_elf_link_hash_entry *e = elf_entry(v); e != nullptr;) {
      if (e == h) {
        to_short_form = true;
        break;
      }
      if (e->generic.type != tov_link_hash_indirect && e->generic.type != tov_link_hash_warning)
        break;
      e = elf_entry(e->generic.link);
    }
  }

  if (!to_short_form) {
    tov_section *bsec = sec;
    tov_vma bvalue = value;
    tov_elf_merge_result r{};
    tov_elf_link_hash_entry *hb = nullptr;
    if (!_tov_elf_merge_symbol(file, info, base, isym, &bsec, &bvalue, nullptr, &hb, &r))
      return false;
    if (!r.skip) {
      if (!r.override) {
        tov_link_hash_entry *e = &hb->generic;
        if (!_tov_generic_link_add_one_symbol(info, file, base, TOVSYM_INDIRECT, &tov_ind_section,
                                              0, name, false, collect, &e))
          return false;
      } else {
        // The existing base wins: the versioned name leads to it.
        tov_elf_link_hash_entry *real = real_entry(hb, &table->generic.table);
        if (real != nullptr && real != h) {
          h->generic.type = tov_link_hash_indirect;
          h->generic.link = &real->generic;
          if (h->shared_def) {
            h->shared_def = 0;
            real->shared_ref = 1;
            if ((real->regular_ref || real->regular_def) && table->dynamic_sections_created &&
                !tov_elf_add_dynamic_symbol(info, real))
              return false;
          }
        }
      }
      tov_elf_link_hash_entry *hi = hb;
      if (hi->generic.type == tov_link_hash_warning) hi = elf_entry(hi->generic.link);
      if (hi != nullptr && hi->generic.type == tov_link_hash_indirect) {
        tov_elf_link_hash_entry *target = real_entry(hi, &table->generic.table);
        if (target != nullptr) call_merge_indirect(info, b, target, hi);
        bool dynamic = shared ? hi->regular_ref != 0
                              : (!info->executable || hi->shared_def || hi->shared_ref);
        if (dynamic && target != nullptr && table->dynamic_sections_created &&
            !tov_elf_add_dynamic_symbol(info, target))
          return false;
      }
    }
  }

  // The non-default form base@version.
  tov_section *ssec = sec;
  tov_vma svalue = value;
  tov_elf_merge_result r{};
  tov_elf_link_hash_entry *hs = nullptr;
  if (!_tov_elf_merge_symbol(file, info, short_name, isym, &ssec, &svalue, nullptr, &hs, &r))
    return false;
  if (r.skip) return true;
  if (r.override) {
    tov_elf_link_hash_entry *real = real_entry(hs, &table->generic.table);
    if (real == nullptr || (real->generic.type != tov_link_hash_defined &&
                            real->generic.type != tov_link_hash_defweak))
      _tov_error_handler("%B: unexpected redefinition of indirect versioned symbol `%s'", file,
                         short_name);
    return true;
  }
  tov_link_hash_entry *e = &hs->generic;
  if (!_tov_generic_link_add_one_symbol(info, file, short_name, TOVSYM_INDIRECT,
                                        &tov_ind_section, 0, name, false, collect, &e))
    return false;
  tov_elf_link_hash_entry *hi = hs;
  if (hi->generic.type == tov_link_hash_warning) hi = elf_entry(hi->generic.link);
  if (hi != nullptr && hi->generic.type == tov_link_hash_indirect) {
    tov_elf_link_hash_entry *target = real_entry(hi, &table->generic.table);
    if (target != nullptr) call_merge_indirect(info, b, target, hi);
    bool dynamic = shared ? hi->regular_ref != 0 : (!info->executable || hi->shared_ref);
    if (dynamic && target != nullptr && table->dynamic_sections_created &&
        !tov_elf_add_dynamic_symbol(info, target))
      return false;
  }
  return true;
}
}  // namespace

namespace {

// The space the scan's relocations are decoded into, kept for every
// section of one input: one allocation per input instead of two per
// section.
struct scan_reloc_buffer {
  tov_elf_internal_reloc *relocs = nullptr;
  uint64_t capacity = 0;
  ~scan_reloc_buffer() { std::free(relocs); }
  // Room for `count` entries (at least one); false with the library error
  // set when it cannot be had.
  bool reserve(uint64_t count) {
    if (count == 0) count = 1;
    if (count <= capacity) return true;
    std::free(relocs);
    capacity = 0;
    relocs = static_cast<tov_elf_internal_reloc *>(
        tov_heap_alloc_array(count, sizeof(tov_elf_internal_reloc)));
    if (relocs == nullptr) return false;
    capacity = count;
    return true;
  }
};

// The relocations of one section for the back end's scan, REL entries
// first, then RELA, in `buffer`; each symbol index is checked against the
// symbol table.  Null with the library error set on failure.
const tov_elf_internal_reloc *read_relocs_for_scan(tov *file, tov_section *s,
                                                   scan_reloc_buffer &buffer) {
  tov_elf_section_data *sd = tov_elf_section_data_of(s);
  // Nothing is sized from a table the file does not hold.
  if (!_tov_elf_reloc_tables_in_file(file, s)) return nullptr;
  tov_elf_internal_section_header *tables[2] = {sd->rel.hdr, sd->rela.hdr};
  uint64_t total = 0;
  for (tov_elf_internal_section_header *h : tables) {
    if (h == nullptr || h->sh_size == 0) continue;
    if (h->sh_entsize != 8 && h->sh_entsize != 12) {
      tov_set_error(tov_error_wrong_format);
      return nullptr;
    }
    total += h->sh_size / h->sh_entsize;
  }
  if (!buffer.reserve(total)) return nullptr;
  tov_elf_internal_reloc *relocs = buffer.relocs;
  tov_elf_obj_data *d = tov_elf_data(file);
  uint32_t symbols = d->symtab_hdr.sh_entsize != 0 ? d->symtab_hdr.sh_size / ELF32_SYM_SIZE : 0;
  // The library's own little-endian REL records are decoded inline.
  const bool le_rel = file->target->read_header32 == tov_read_le32;
  uint64_t n = 0;
  for (tov_elf_internal_section_header *h : tables) {
    if (h == nullptr || h->sh_size == 0) continue;
    uint32_t count = h->sh_size / h->sh_entsize;
    const uint64_t bytes = uint64_t{count} * h->sh_entsize;
    // With the file's size known the table was found inside it above, so
    // the bytes can be decoded straight from the file cache's image (the
    // view lasts until the next read, after this loop); else, or when the
    // cache does not hold them, they are read into a copy.
    uint8_t *raw = nullptr;
    const uint8_t *e = d->file_size != 0 && bytes != 0
                           ? tov_view_at_cached(file, h->sh_offset, bytes)
                           : nullptr;
    if (e == nullptr) {
      raw = _tov_elf_read_alloc(file, h->sh_offset, bytes);
      if (raw == nullptr) return nullptr;
      e = raw;
    }
    // Fixed for the table, held in locals: the swaps are opaque calls
    // after which the header would be read again for every entry.
    const uint32_t entsize = h->sh_entsize;
    const bool rela = entsize != 8;
    // A symbol index must be below the table's count, or 0 with no table.
    const uint32_t index_limit = symbols > 0 ? symbols : 1;
    tov_elf_internal_reloc *r = relocs + n;
    uint32_t i = 0;
    if (!rela && le_rel) {
      for (; i < count; ++i, e += 8) {
        const uint32_t info_word = tov_read_le32(e + 4);
        r[i].r_offset = tov_read_le32(e);
        r[i].r_info = info_word;
        r[i].r_addend = 0;
        if (elf32_r_sym(info_word) >= index_limit) break;
      }
    } else {
      for (; i < count; ++i, e += entsize) {
        if (rela)
          tov_elf32_swap_rela_in(file, e, &r[i]);
        else
          tov_elf32_swap_rel_in(file, e, &r[i]);
        if (elf32_r_sym(r[i].r_info) >= index_limit) break;
      }
    }
    std::free(raw);
    if (i < count) {
      _tov_elf_report_bad_reloc_symbol(file, s, &r[i], symbols);
      return nullptr;
    }
    n += count;
  }
  return relocs;
}

// A section's relocations when they are one REL table of 8-byte records,
// one per counted relocation, inside the file (of `file_size` bytes); else
// null, and the section's tables are left to read_relocs_for_scan, which
// reports what is wrong with them.
const tov_elf_internal_section_header *single_rel_table(tov_section *s, uint64_t file_size) {
  const tov_elf_section_data *sd = tov_elf_section_data_of(s);
  const tov_elf_internal_section_header *rel = sd->rel.hdr, *rela = sd->rela.hdr;
  if (rel == nullptr || rel->sh_entsize != 8 || (rela != nullptr && rela->sh_size != 0) ||
      rel->sh_size / 8 != s->reloc_count || !tov_range_fits(rel->sh_offset, rel->sh_size, file_size))
    return nullptr;
  return rel;
}

// The view read_relocs_for_scan takes of such a table.
const uint8_t *view_rel_table(tov *file, const tov_elf_internal_section_header *rel) {
  return tov_view_at_cached(file, rel->sh_offset, rel->sh_size / 8 * 8);
}

// The back end's relocation scan over every section of a regular object
// that has relocations (debugging sections skipped when their symbols are
// stripped, discarded sections skipped).
bool scan_object_relocs(tov *file, tov_link_info *info, tov_elf_link_hash_table *table,
                        const tov_elf_backend *b) {
  if (table == nullptr || b->scan_relocs == nullptr ||
      tov_elf_data(file)->private_data_id != table->target_id)
    return true;
  if (b->reloc_formats_compatible != nullptr &&
      !b->reloc_formats_compatible(file->target, info->output->target))
    return true;
  bool strip_debug = info->strip == TOV_STRIP_DEBUGGER || info->strip == TOV_STRIP_ALL;
  // The back end may scan a little-endian REL table where it lies; the
  // symbol index bound is read_relocs_for_scan's.
  const tov_elf_obj_data *d = tov_elf_data(file);
  const bool in_place = b->scan_rel_table_quick != nullptr && d->file_size != 0 &&
                        file->target->read_header32 == tov_read_le32;
  const uint32_t symbols =
      d->symtab_hdr.sh_entsize != 0 ? d->symtab_hdr.sh_size / ELF32_SYM_SIZE : 0;
  const uint32_t index_limit = symbols > 0 ? symbols : 1;
  // One view of the whole input, taken at the first table, serves the
  // tables until a section goes the general way (whose reads may move the
  // cache's window) or if the cache cannot give it; the last table's own
  // view is taken again at the end, so that the input's position is left
  // where the views of the tables one by one leave it.
  const uint8_t *whole = nullptr;
  bool whole_tried = false;
  const tov_elf_internal_section_header *last_in_whole = nullptr;
  scan_reloc_buffer buffer;
  for (tov_section *s = file->sections; s != nullptr; s = s->next) {
    if ((s->flags & SEC_RELOC) == 0 || s->reloc_count == 0 ||
        tov_elf_section_data_of(s) == nullptr)
      continue;
    if ((strip_debug && (s->flags & SEC_DEBUGGING) != 0) ||
        tov_is_abs_section(s->output_section))
      continue;
    if (in_place) {
      if (const tov_elf_internal_section_header *rel = single_rel_table(s, d->file_size)) {
        if (!whole_tried) {
          whole_tried = true;
          whole = tov_view_at_cached(file, 0, d->file_size);
        }
        const uint8_t *records = whole != nullptr ? whole + rel->sh_offset : view_rel_table(file, rel);
        if (records != nullptr &&
            b->scan_rel_table_quick(file, info, s, records, s->reloc_count, index_limit)) {
          last_in_whole = whole != nullptr ? rel : nullptr;
          continue;
        }
      }
      // (read_relocs_for_scan's own view or read sets the position.)
      whole = nullptr;
      whole_tried = true;
      last_in_whole = nullptr;
    }
    const tov_elf_internal_reloc *relocs = read_relocs_for_scan(file, s, buffer);
    if (relocs == nullptr || !b->scan_relocs(file, info, s, relocs)) return false;
  }
  if (last_in_whole != nullptr) view_rel_table(file, last_in_whole);
  return true;
}

// ".stab", or ".stab." followed by a digit and anything: the sections whose
// entries index the input's ".stabstr".
bool is_stab_section_name(const char *name) {
  return std::strncmp(name, ".stab", 5) == 0 &&
         (name[5] == '\0' || (name[5] == '.' && name[6] >= '0' && name[6] <= '9'));
}

// Merges the stabs of a regular object into the link's stabs state, one
// running string offset over all its stab sections.  A section the merge
// fails on (a bad string index is reported by the stabs module) is left
// as it stands: its size and contents are not touched and it is written
// unchanged.
void link_object_stabs(tov *file, tov_link_info *info, tov_elf_link_hash_table *table) {
  if (table == nullptr || info->traditional_format || info->strip == TOV_STRIP_DEBUGGER ||
      info->strip == TOV_STRIP_ALL)
    return;
  tov_section *stabstr = tov_section_by_name(file, ".stabstr");
  if (stabstr == nullptr) return;
  uint32_t string_offset = 0;
  for (tov_section *stab = file->sections; stab != nullptr; stab = stab->next) {
    if (!is_stab_section_name(stab->name) || (stab->flags & SEC_MERGE) != 0 ||
        (stab->output_section != nullptr && tov_is_abs_section(stab->output_section)))
      continue;
    tov_elf_section_data *esd = tov_elf_section_data_of(stab);
    if (esd == nullptr) continue;
    if (table->stab_info == nullptr) {
      table->stab_info = new (std::nothrow) tov_stab_link_info;
      if (table->stab_info == nullptr) return;
    }
    auto *stabs = static_cast<tov_stab_link_info *>(table->stab_info);
    void *section_info = nullptr;
    const tov_size_type size = stab->size, input_size = stab->input_size;
    if (!_tov_stab_link_section(file, stabs, stab, stabstr, &section_info, &string_offset)) {
      stab->size = size;
      stab->input_size = input_size;
      continue;
    }
    if (section_info != nullptr) {
      esd->sec_info = section_info;
      tov_set_section_content_kind(stab, sec_kind_stabs);
    }
  }
}

}  // namespace

static bool add_object_symbols(tov *file, tov_link_info *info) {
  if (vemo_debug)
    std::printf("\nLoading symbols from %s\n", file->filename != nullptr ? file->filename : "");
  tov_elf_obj_data *d = tov_elf_data(file);
  const tov_elf_backend *b = tov_elf_backend_of(file);
  if (d == nullptr || b == nullptr) {
    tov_set_error(tov_error_wrong_format);
    return false;
  }
  tov_elf_link_hash_table *table = tov_elf_hash_table_of(info);
  const bool shared = (file->flags & TOV_DYNAMIC) != 0;
  if (shared) {
    if (info->relocatable) {
      tov_set_error(tov_error_invalid_operation);
      return false;
    }
    if (table == nullptr || info->output == nullptr || file->target != info->output->target) {
      tov_set_error(tov_error_wrong_format);
      return false;
    }
  }

  const uint32_t machine = d->header.e_machine;
  if (info->warn_alternate_em && machine != b->machine_code &&
      ((b->machine_code_alt1 != 0 && machine == b->machine_code_alt1) ||
       (b->machine_code_alt2 != 0 && machine == b->machine_code_alt2)) &&
      info->callbacks != nullptr && info->callbacks->print_error != nullptr)
    info->callbacks->print_error("%P: alternate ELF machine code found (%d) in %B, expecting %d\n",
                                 static_cast<int>(machine), file,
                                 static_cast<int>(b->machine_code));

  const bool collect = b->collect_constructors != 0;
  if ((info->shared || info->executable) && !add_warning_sections(file, info, collect))
    return false;
  // The first regular object of a shared link holds its dynamic sections.
  if (!shared && info->shared && table != nullptr && info->output != nullptr &&
      file->target == info->output->target && !table->dynamic_sections_created &&
      !_tov_elf_create_dynamic_sections(file, info))
    return false;
  // A shared object's .dynamic, needed name and DT_NEEDED entry; one whose
  // name is in the link already adds nothing.
  bool add_needed = true;
  if (shared) {
    bool already_linked = false;
    if (!_tov_elf_begin_shared_object(file, info, &add_needed, &already_linked)) return false;
    if (already_linked) return true;
  }

  // The global part of the symbol table (a shared object's dynamic one).
  tov_elf_internal_section_header *hdr =
      shared && d->dynsymtab_section != 0 ? &d->dynsymtab_hdr : &d->symtab_hdr;
  const uint32_t count = hdr->sh_size / ELF32_SYM_SIZE;
  uint32_t first = d->bad_symtab ? 0 : hdr->sh_info;
  if (first > count) {
    tov_set_error(tov_error_bad_value);
    return false;
  }
  const uint32_t ext_count = count - first;
  symbol_buffer buf;
  if (ext_count != 0) {
    buf.syms = tov_elf_get_elf_syms(file, hdr, ext_count, first, nullptr, nullptr, nullptr);
    if (buf.syms == nullptr) return false;
  }
  auto **slots = static_cast<tov_elf_link_hash_entry **>(
      tov_pool_zalloc_array(file, ext_count == 0 ? 1 : ext_count, sizeof(void *)));
  if (slots == nullptr) return false;
  d->sym_hashes = slots;
  // A shared object's versions; the table as it was, while an --as-needed
  // library may still turn out unused; its weak data definitions.
  tov_elf_symbol_versions versions;
  tov_elf_as_needed_snapshot snapshot;
  std::vector<tov_elf_link_hash_entry *> weak_candidates;
  if (shared) {
    if (!versions.read(file, info, count, hdr == &d->dynsymtab_hdr)) return false;
    if ((d->dyn_lib_class & 1u) != 0 && !snapshot.take(info, file)) return false;
  }

  const bool file_is_image = (file->flags & (TOV_EXEC_P | TOV_DYNAMIC)) != 0;
  const bool no_export =
      file->no_export || (file->archive != nullptr && file->archive->no_export);
  // Regular definitions named base@version, for the alias pass.
  std::vector<tov_elf_link_hash_entry *> versioned;
  // The link table of a big link does not fit the caches: while one name
  // is merged, the bucket of the third name after it, the first entry of
  // the second and the key of the next are brought in (names the loop
  // reads itself, from the string table once loaded).
  const tov_elf_internal_section_header *names =
      d->sections != nullptr && hdr->sh_link < d->section_count ? d->sections[hdr->sh_link] : nullptr;
  // Each name is hashed once, for both prefetches and the merge's look-up
  // (which takes the hashes while the name is still the one hashed).
  tov_hash_key ahead[4] = {};  // the names i to i + 3 by index mod 4
  auto hash_name = [&](uint32_t j) {
    tov_hash_key &k = ahead[j % 4];
    k.string = nullptr;
    if (table == nullptr || j >= ext_count || names == nullptr || names->contents == nullptr ||
        elf_st_bind(buf.syms[j].st_info) == STB_LOCAL)
      return;
    const uint32_t offset = buf.syms[j].st_name;
    if (offset != 0 && offset < names->sh_size)
      k = tov_hash_key_of(reinterpret_cast<const char *>(names->contents) + offset);
  };
  hash_name(1);
  hash_name(2);
  for (uint32_t i = 0; i < ext_count; ++i) {
    tov_elf_internal_symbol *isym = &buf.syms[i];
    hash_name(i + 3);
    if (table != nullptr) {
      tov_hash_prefetch_key(&table->generic.table, ahead[(i + 3) % 4], TOV_PREFETCH_BUCKET);
      tov_hash_prefetch_key(&table->generic.table, ahead[(i + 2) % 4], TOV_PREFETCH_HEAD);
      tov_hash_prefetch_key(&table->generic.table, ahead[(i + 1) % 4], TOV_PREFETCH_MATCH);
    }
    const uint32_t bind = elf_st_bind(isym->st_info);
    const uint32_t type = elf_st_type(isym->st_info);
    if (bind == STB_LOCAL) continue;

    uint32_t flags = 0;
    if (bind == STB_GLOBAL) {
      if (isym->st_shndx != SHN_UNDEF && isym->st_shndx != SHN_COMMON) flags = TOVSYM_GLOBAL;
    } else if (bind == STB_WEAK) {
      flags = TOVSYM_WEAK;
    } else if (bind == STB_GNU_UNIQUE) {
      flags = TOVSYM_GNU_UNIQUE;
    }

    tov_section *sec;
    tov_vma value = isym->st_value;
    if (isym->st_shndx == SHN_UNDEF) {
      sec = &tov_und_section;
    } else if (isym->st_shndx == SHN_ABS) {
      sec = &tov_abs_section;
    } else if (isym->st_shndx == SHN_COMMON) {
      sec = &tov_com_section;
      value = isym->st_size;
    } else {
      sec = tov_elf_section_by_index(file, isym->st_shndx);
      if (sec == nullptr) {
        sec = &tov_abs_section;
      } else if (sec->output_section == &tov_abs_section &&
                 tov_section_content_kind(sec) != 2 && tov_section_content_kind(sec) != 4) {
        // A symbol of a discarded section is a reference.
        sec = &tov_und_section;
        isym->st_shndx = SHN_UNDEF;
      } else if (file_is_image) {
        value -= sec->vma;
      }
    }

    // A name inside the loaded string table is taken from it directly;
    // anything else goes through the checked reader and its diagnostic.
    const char *name;
    if (names != nullptr && names->contents != nullptr && isym->st_name < names->sh_size)
      name = isym->st_name == 0 ? ""
                                : reinterpret_cast<const char *>(names->contents) + isym->st_name;
    else
      name = tov_elf_section_string_at(file, hdr->sh_link, isym->st_name);
    if (name == nullptr) {
      refuse_bad_name();
      return false;
    }

    if (sec == &tov_com_section && (file->flags & TOV_PLUGIN) != 0) {
      sec = made_common_section(file, "COMMON",
                                SEC_ALLOC | SEC_IS_COMMON | SEC_KEEP | SEC_EXCLUDE);
      if (sec == nullptr) return false;
    } else if (sec == &tov_com_section && type == STT_TLS && !info->relocatable) {
      sec = made_common_section(file, ".tcommon",
                                SEC_ALLOC | SEC_THREAD_LOCAL | SEC_IS_COMMON |
                                    SEC_LINKER_CREATED);
      if (sec == nullptr) return false;
    } else if (b->on_symbol_added != nullptr &&
               (b->symbol_added_acts_on_other == 0 || shared || isym->st_shndx >= SHN_LORESERVE ||
                (isym->st_other & b->symbol_added_acts_on_other) != 0)) {
      if (!b->on_symbol_added(file, info, isym, &name, &flags, &sec, &value)) return false;
      if (name == nullptr) continue;
    }
    if (sec == nullptr) {
      tov_set_error(tov_error_bad_value);
      return false;
    }

    bool definition = !tov_is_und_section(sec) && !tov_is_com_section(sec);
    tov_elf_merge_result merge{};
    merge.type_change_ok = b->allow_symbol_type_change != 0;
    uint32_t old_alignment = 0;
    tov *old_file = nullptr;
    tov_elf_link_hash_entry *h = nullptr;
    tov_elf_link_hash_entry *looked = nullptr;
    tov *ref_file = nullptr;
    uint32_t vernum = 0;

    if (table != nullptr) {
      // The merge looks the name up in the same table first: it hands on
      // the reference the entry held then.  A shared object's versioned
      // name answers only when its bare name has no reference.
      const bool defines = !tov_is_und_section(sec);
      if (shared) {
        const uint32_t ventry = versions.entry(first + i);
        vernum = ventry & 0x7fffu;
        const char *vname = versions.versioned_name(file, table, name, isym, sec, ventry, b);
        if (vname == nullptr) return false;
        // An unversioned name's reference comes from the merge's look-up.
        if (defines && vname != name) {
          tov_link_hash_entry *u = tov_link_hash_lookup(&table->generic, name, false, false, false);
          if (u != nullptr && u->type == tov_link_hash_undefined) ref_file = u->undef_file;
        }
        name = vname;
      }
      if (!_tov_elf_merge_symbol(file, info, name, isym, &sec, &value, &old_alignment, &looked,
                                 &merge, &ahead[i % 4]))
        return false;
      if (merge.skip) continue;
      if (defines && ref_file == nullptr) ref_file = merge.undef_file;
      if (merge.override) definition = false;
      h = real_entry(looked, &table->generic.table);
      if (h != nullptr) {
        if (h->generic.type == tov_link_hash_defined || h->generic.type == tov_link_hash_defweak) {
          old_file = h->generic.def_section != nullptr ? h->generic.def_section->owner : nullptr;
        } else if (h->generic.type == tov_link_hash_common && h->generic.common_info != nullptr) {
          tov_section *cs = h->generic.common_info->section;
          old_file = cs != nullptr ? cs->owner : nullptr;
          if (old_alignment == 0) old_alignment = h->generic.common_info->alignment_power;
        }
        if (shared && definition && vernum > 1 && vernum <= d->cverdefs && d->verdef != nullptr)
          h->version_info = &d->verdef[vernum - 1];
      }
    } else {
      // The generic table keeps the strictest alignment of all commons of
      // a name: take the one already recorded into account.
      tov_link_hash_entry *e = tov_link_hash_lookup(info->hash, name, false, false, true);
      if (e != nullptr && e->type == tov_link_hash_common && e->common_info != nullptr)
        old_alignment = e->common_info->alignment_power;
    }
    const uint32_t old_size = h != nullptr ? h->size : 0;
    const uint32_t old_type = h != nullptr ? h->elf_type : 0;

    tov_link_hash_entry *added = looked != nullptr ? &looked->generic : nullptr;
    if (!_tov_generic_link_add_one_symbol(info, file, name, flags, sec, value, nullptr, false,
                                          collect, &added))
      return false;
    if (added == nullptr) {
      tov_set_error(tov_error_bad_value);
      return false;
    }
    // `added` is the table's entry of its name: no look-up to find it again.
    tov_link_hash_entry *real = added;
    if (added->type == tov_link_hash_indirect || added->type == tov_link_hash_warning) {
      real = tov_link_hash_follow(added);
      if (real == nullptr) real = added;
    }
    slots[i] = elf_entry(real);
    if (table != nullptr) {
      h = elf_entry(real);
      if (looked == nullptr) looked = h;
      if (bind == STB_GNU_UNIQUE) h->unique_binding = 1;
    }
    // A weak data definition of a shared object looks for its strong alias
    // once the file is in (marked meanwhile by an alias to itself).
    bool new_weak_definition = false;
    if (shared && definition && bind == STB_WEAK && !is_function_type(b, type) &&
        h->weak_alias == nullptr) {
      h->weak_alias = h;
      weak_candidates.push_back(h);
      new_weak_definition = true;
    }

    // The strictest alignment of a common.
    if (real->type == tov_link_hash_common && real->common_info != nullptr) {
      uint32_t align;
      if ((b->is_common_definition != nullptr ? b->is_common_definition(isym)
                                              : _tov_elf_sym_is_common(isym)))
        // A common's value is its alignment; one above 2^31 (a malformed
        // object) is held at 2^31, the largest a 32-bit address can have.
        align = std::min<uint32_t>(log2_ceil(isym->st_value), 31);
      else
        align = tov_is_com_section(sec) ? sec->alignment_power : 0;
      if (old_alignment > align) align = old_alignment;
      real->common_info->alignment_power = align;
    }

    if (table == nullptr) continue;

    // Alignment of a definition that took over a common.
    const bool sym_common = isym->st_shndx == SHN_COMMON;
    if ((old_alignment != 0 || sym_common) && h->generic.type != tov_link_hash_common) {
      tov *common_file = sym_common ? file : old_file;
      tov *def_file = sym_common ? old_file : file;
      tov_section *def_sec = sym_common ? nullptr : sec;
      if (h->generic.type == tov_link_hash_defined || h->generic.type == tov_link_hash_defweak)
        def_sec = h->generic.def_section;
      uint32_t def_align = value_alignment(h->generic.def_value);
      if (def_sec != nullptr && def_sec->owner != nullptr &&
          (def_sec->owner->flags & TOV_DYNAMIC) == 0 && def_sec->alignment_power < def_align)
        def_align = def_sec->alignment_power;
      uint32_t common_align = old_alignment != 0 ? old_alignment
                              : sym_common       ? log2_ceil(isym->st_value)
                                                 : 0;
      if (def_align < common_align && def_align < 31 && common_align < 31) {
        if (def_file == nullptr)
          _tov_error_handler("Warning: alignment %u of common symbol `%s' in %B is greater than "
                             "the alignment (%u) of its section %A",
                             common_file, def_sec, 1u << common_align, name, 1u << def_align);
        else
          _tov_error_handler("Warning: alignment %u of symbol `%s' in %B is smaller than %u in %B",
                             def_file, common_file, 1u << def_align, name, 1u << common_align);
      }
    }

    // Size.
    if (h->generic.type == tov_link_hash_common) {
      h->size = h->generic.common_size;
    } else if (isym->st_size != 0 && !tov_is_und_section(sec) && (definition || h->size == 0)) {
      if (definition && old_size != 0 && old_size != isym->st_size && !merge.size_change_ok)
        _tov_error_handler("Warning: size of symbol `%s' changed from %lu in %B to %lu in %B",
                           old_file, file, name, static_cast<unsigned long>(old_size),
                           static_cast<unsigned long>(isym->st_size));
      h->size = isym->st_size;
    }

    // Type.
    if (type != STT_NOTYPE && (definition || h->elf_type == STT_NOTYPE)) {
      if (old_type != STT_NOTYPE && old_type != type && !merge.type_change_ok)
        _tov_error_handler("Warning: type of symbol `%s' changed from %d to %d in %B", file, name,
                           static_cast<int>(old_type), static_cast<int>(type));
      h->elf_type = static_cast<uint8_t>(shared && type == STT_GNU_IFUNC ? STT_FUNC : type);
    }

    // Without st_other bits the merge changes only a no-export definition.
    if (isym->st_other != 0 || (definition && no_export))
      _tov_elf_merge_symbol_visibility(file, h, isym, definition, shared);

    if (shared) {
      if (!definition) {
        h->shared_ref = looked->shared_ref = 1;
      } else {
        h->shared_def = looked->shared_def = 1;
        h->shared_def_seen = looked->shared_def_seen = 1;
        h->target_bits = isym->st_target_internal;
      }
    } else if (!definition) {
      h->regular_ref = 1;
      if (bind != STB_WEAK) h->regular_strong_ref = 1;
    } else {
      h->regular_def = 1;
      if (h->shared_def) {
        h->shared_def = 0;
        h->shared_ref = 1;
      }
      h->target_bits = isym->st_target_internal;
    }

    // A regular object's dynamic symbols exist only once dynamic sections
    // do; a shared object's input makes the link a dynamic one.
    tov_elf_link_hash_entry *alias = h->weak_alias != h ? h->weak_alias : nullptr;
    bool dynamic = (looked == h || !looked->forced_local) &&
                   (shared ? (h->regular_def || h->regular_ref ||
                              (alias != nullptr && alias->dynamic_index != -1 &&
                               !new_weak_definition))
                           : (!info->executable || h->shared_def || h->shared_ref));
    if (definition && (sec->flags & SEC_DEBUGGING) != 0 && !info->relocatable) dynamic = false;
    if ((file->flags & TOV_PLUGIN) != 0) dynamic = false;
    if (dynamic && (table->dynamic_sections_created || shared)) {
      uint32_t vis = visibility(h->st_other);
      if (h->dynamic_index == -1) {
        if (!tov_elf_add_dynamic_symbol(info, h)) return false;
        if (alias != nullptr && alias->dynamic_index == -1 && !new_weak_definition &&
            !tov_elf_add_dynamic_symbol(info, alias))
          return false;
      } else if (vis == 1 || vis == 2) {
        call_hide(info, b, h, true);
      }
    }

    // One look for a version in the name serves both uses.
    const char *at = definition || h->generic.type == tov_link_hash_common
                         ? std::strchr(name, '@')
                         : nullptr;
    if (at != nullptr && at[1] == '@' &&
        !add_default_version_names(file, info, table, b, h, name, isym, sec, value,
                                   merge.override, collect))
      return false;
    if (definition && !shared && at != nullptr && at[1] != '@') versioned.push_back(h);
    // An --as-needed library becomes needed by its first used definition.
    if (shared && !add_needed && definition &&
        !_tov_elf_note_shared_use(file, info, h, name, dynamic, ref_file, &add_needed))
      return false;
  }

  // An --as-needed library none of whose definitions is used leaves the
  // table as it was and is not part of the link.
  if (snapshot.taken()) {
    if ((d->dyn_lib_class & 1u) != 0) {
      if (b->drop_unneeded_library != nullptr) b->drop_unneeded_library(file, info);
      snapshot.restore(info, file, ext_count);
      return true;
    }
    snapshot.keep(info, file);
  }

  // An assembler alias of a symbol to a non-default version of itself: the
  // bare name, defined alike, becomes a local name of the versioned one.
  std::unordered_map<tov_elf_link_hash_entry *, tov_elf_link_hash_entry *> replaced;
  for (tov_elf_link_hash_entry *hv : versioned) {
    if (hv->generic.type != tov_link_hash_defined && hv->generic.type != tov_link_hash_defweak)
      continue;
    const char *vname = hv->generic.root.string;
    const char *at = std::strchr(vname, '@');
    if (at == nullptr) continue;
    std::string bare(vname, static_cast<size_t>(at - vname));
    auto *hb = elf_entry(tov_link_hash_lookup(&table->generic, bare.c_str(), false, false, false));
    if (hb == nullptr || hb == hv || hb->generic.type != hv->generic.type ||
        hb->generic.def_section != hv->generic.def_section ||
        hb->generic.def_value != hv->generic.def_value)
      continue;
    call_hide(info, b, hb, true);
    hb->generic.type = tov_link_hash_indirect;
    hb->generic.link = &hv->generic;
    hb->generic.warning = nullptr;
    call_merge_indirect(info, b, hv, hb);
    replaced.emplace(hb, hv);
  }
  // The file's slots of the bare names lead to the versioned entries: one
  // walk of the slots for all aliases.  A bare name has no '@', so no
  // versioned entry is itself replaced.
  if (!replaced.empty()) {
    for (uint32_t i = 0; i < ext_count; ++i) {
      auto it = replaced.find(slots[i]);
      if (it != replaced.end()) slots[i] = it->second;
    }
  }

  if (!_tov_elf_link_weak_aliases(info, file, slots, ext_count, weak_candidates)) return false;

  if (b->process_directives != nullptr && !b->process_directives(file, info)) return false;

  if (!(file->flags & TOV_DYNAMIC) && !scan_object_relocs(file, info, table, b)) return false;
  if (!(file->flags & TOV_DYNAMIC)) link_object_stabs(file, info, table);

  if (table != nullptr && add_needed) {
    auto *loaded =
        static_cast<tov_elf_loaded_entry *>(tov_hash_allocate(&table->generic.table,
                                                              sizeof(tov_elf_loaded_entry)));
    if (loaded == nullptr) return false;
    loaded->file = file;
    loaded->next = table->loaded_list;
    table->loaded_list = loaded;
  }
  return true;
}

bool tov_elf_add_input_symbols(tov *file, tov_link_info *info) {
  switch (file->format) {
    case tov_format_object:
      if (!add_object_symbols(file, info)) return false;
      _tov_elf_keep_merge_contents(file);
      return true;
    case tov_format_archive:
      return _tov_elf_add_archive_members(file, info);
    default:
      tov_set_error(tov_error_wrong_format);
      return false;
  }
}

// ---------------------------------------------------------------------
// Needed-library accessors.

namespace {
bool elf_object(const tov *file) {
  return file != nullptr && file->target != nullptr &&
         file->target->flavour == tov_target_elf_flavour && file->format == tov_format_object &&
         tov_elf_data(file) != nullptr;
}
}  // namespace

void tov_elf_store_needed_name(tov *file, const char *name) {
  if (elf_object(file)) tov_elf_data(file)->dt_name = name;
}

const char *tov_elf_needed_name(tov *file) {
  return elf_object(file) ? tov_elf_data(file)->dt_name : nullptr;
}

void tov_elf_store_dynamic_library_class(tov *file, uint32_t dyn_class) {
  if (elf_object(file)) tov_elf_data(file)->dyn_lib_class = dyn_class;
}

uint32_t tov_elf_dynamic_library_class(tov *file) {
  return elf_object(file) ? tov_elf_data(file)->dyn_lib_class : 0;
}

tov_elf_needed_entry *tov_elf_needed_list(tov *, tov_link_info *info) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  return t != nullptr ? t->needed_list : nullptr;
}

int _tov_elf_compare_weak_candidates(const tov_elf_link_hash_entry *a,
                                     const tov_elf_link_hash_entry *b) {
  int64_t dv = int64_t{a->generic.def_value} - int64_t{b->generic.def_value};
  if (dv != 0) return dv < 0 ? -1 : 1;
  int32_t ia = a->generic.def_section != nullptr ? a->generic.def_section->id : 0;
  int32_t ib = b->generic.def_section != nullptr ? b->generic.def_section->id : 0;
  if (ia != ib) return ia < ib ? -1 : 1;
  if (a->size != b->size) return a->size < b->size ? -1 : 1;
  return 0;
}
