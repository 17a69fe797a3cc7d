// Section garbage collection of ELF links: roots, marking along
// relocations, groups and FDEs on an explicit worklist, the sweep, the
// symbols of removed sections, and the virtual-table slots (see
// tov/elf-gc.h).
#include "tov/elf-gc.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tov/elf-eh-frame.h"
#include "tov/elf-final.h"
#include "tov/libtov.h"
#include "tov/opncls.h"
#include "tov/section.h"

namespace {

tov_elf_section_data *data_of(const tov_section *s) { return tov_elf_section_data_of(s); }

bool is_gc_marked(const tov_section *s) { return (s->state & SEC_STATE_GC_MARK) != 0; }
void set_gc_mark(tov_section *s) { s->state |= SEC_STATE_GC_MARK; }

// Group members are chained through `next_in_group`. The result is null for a section without ELF
// data or outside a group, and may be the section itself for a group of one, which
// _tov_elf_gc_keep_debug_sections treats as no group.
tov_section *next_in_group(const tov_section *s) {
  tov_elf_section_data *d = data_of(s);
  return d != nullptr ? d->next_in_group : nullptr;
}

bool is_elf_object(const tov *f) { return tov_is_elf(f) && f->format == tov_format_object; }

bool is_shared_object(const tov *f) {
  return tov_is_elf(f) && (f->flags & TOV_DYNAMIC) != 0;
}

// Taken from the byte size of the symbol table, so with 16-byte ELF32 entries a size of 80 gives 5
// symbols, the null symbol included. The file must be an ELF one, as its ELF data is read
// unchecked.
uint32_t symbol_count(tov *file) {
  return tov_elf_data(file)->symtab_hdr.sh_size / ELF32_SYM_SIZE;
}

// Gives the entry that an indirect or warning entry stands for, or null if the chain ends in null.
// If the step bound is reached the result is still an indirect or warning entry, which the default
// hook answers with no section.
tov_link_hash_entry *follow(tov_link_hash_entry *h) {
  // Indirect and warning chains are finite: each link was made to an
  // existing entry.  Bound the walk all the same.
  for (int steps = 0; h != nullptr && steps < 1 << 20 &&
                      (h->type == tov_link_hash_indirect || h->type == tov_link_hash_warning);
       ++steps)
    h = h->link;
  return h;
}

bool is_defined(const tov_link_hash_entry *h) {
  return h->type == tov_link_hash_defined || h->type == tov_link_hash_defweak;
}

// The marking state of one collection: a cookie per input (its local
// symbols are read once per input, not once per section) and the worklist.
struct gc_marker {
  tov_link_info *info;
  tov_elf_gc_mark_hook hook;
  // The cookies stored here hold symbols but no relocation range. Users copy one and load a
  // section's relocations into the copy, so the stored cookie stays valid for the next section of
  // that input and the destructor frees the symbols once.
  std::unordered_map<tov *, tov_elf_reloc_cookie> cookies;  // looked up only
  std::vector<tov_section *> work;
  gc_marker(tov_link_info *i, tov_elf_gc_mark_hook h) : info(i), hook(h) {}
  ~gc_marker() {
    for (auto &c : cookies) _tov_elf_free_reloc_cookie(&c.second);
  }

  // Null means the symbols could not be read, and expand turns that into a failure of the whole
  // marking. The returned pointer survives later insertions, because an unordered_map does not
  // move its elements when it rehashes.
  tov_elf_reloc_cookie *symbols_of(tov *input) {
    auto it = cookies.find(input);
    if (it != cookies.end()) return &it->second;
    tov_elf_reloc_cookie c;
    if (!_tov_elf_init_reloc_cookie(&c, info, input)) return nullptr;
    return &cookies.emplace(input, c).first->second;
  }

  // Sets the mark and queues the section; its references are followed
  // when it is taken off the worklist.
  void push(tov_section *s) {
    // The mark is set before the section is queued, not when it is expanded. A section that refers
    // to itself, or two that refer to each other, therefore find the mark already there and are
    // not queued again, which is what ends the loop in mark().
    set_gc_mark(s);
    work.push_back(s);
  }

  // A section of a shared object or of a file that is not an ELF object is marked but not queued,
  // since expand reads ELF data and relocations from the owner. A null target is a relocation that
  // keeps nothing, which is no failure.
  bool reach(tov_section *target) {
    if (target == nullptr || is_gc_marked(target)) return true;
    if (!is_elf_object(target->owner) || is_shared_object(target->owner)) {
      set_gc_mark(target);
      return true;
    }
    push(target);
    return true;
  }

  bool follow_relocs(tov_section *s, tov_elf_reloc_cookie *symbols) {
    // A shallow copy: the symbol arrays belong to the cookie in the map, and just the relocation
    // range set up below belongs to this copy. That is why the end of the function releases the
    // relocations and leaves the symbols alone.
    tov_elf_reloc_cookie c = *symbols;
    if (!_tov_elf_init_reloc_cookie_relocs(&c, info, s->owner, s)) return false;
    for (c.current = c.relocs; c.current != nullptr && c.current < c.end; ++c.current)
      if (!reach(_tov_elf_gc_mark_reloc_target(info, s, hook, &c))) break;
    _tov_elf_free_reloc_cookie_relocs(&c, s);
    return true;
  }

  // Everything one marked section keeps alive.
  bool expand(tov_section *s) {
    // Pushing one neighbour is enough to keep a whole group. With members A, B and C in a ring, A
    // pushes B, B pushes C, and C finds A already marked.
    tov_section *next = next_in_group(s);
    if (next != nullptr && !is_gc_marked(next)) push(next);
    tov *input = s->owner;
    tov_section *eh = tov_elf_data(input)->eh_frame_section;
    // The relocations of the input's parsed .eh_frame section are not followed when that section
    // itself is expanded. Doing so would keep the code of every FDE in it; they are followed below
    // per code section, for the FDEs on that section's `fde_list`.
    bool has_relocs = (s->flags & SEC_RELOC) != 0 && s->reloc_count > 0 && s != eh;
    tov_elf_section_data *d = data_of(s);
    bool has_fdes = eh != nullptr && d != nullptr && d->fde_list != nullptr;
    if (has_relocs || has_fdes) {
      tov_elf_reloc_cookie *symbols = symbols_of(input);
      if (symbols == nullptr) return false;
      if (has_relocs && !follow_relocs(s, symbols)) return false;
      if (has_fdes) {
        tov_elf_reloc_cookie c = *symbols;
        if (!_tov_elf_init_reloc_cookie_relocs(&c, info, input, eh)) return false;
        // The relocations come from .eh_frame, but the FDEs walked are those of `s`. What they
        // refer to comes back through mark_one_reloc into reach(), so it lands on this same
        // worklist and no nested marking starts.
        bool r = tov_eh_mark_fdes(info, s, eh, mark_one_reloc, this, &c);
        _tov_elf_free_reloc_cookie_relocs(&c, eh);
        if (!r) return false;
      }
    }
    if (d != nullptr && d->eh_frame_entry != nullptr && !is_gc_marked(d->eh_frame_entry))
      push(d->eh_frame_entry);
    return true;
  }

  // Matches the callback signature of tov_eh_mark_fdes, with the marker passed as `self`. It
  // handles the relocation at the cookie's `current`, so whoever calls it must have positioned the
  // cookie first.
  static bool mark_one_reloc(tov_link_info *info, tov_section *s, void *self,
                             tov_elf_reloc_cookie *c) {
    auto *m = static_cast<gc_marker *>(self);
    return m->reach(_tov_elf_gc_mark_reloc_target(info, s, m->hook, c));
  }

  // Follows references from one root until nothing is queued. The caller checks that the root is
  // unmarked if it wants to avoid repeated work. On failure the marks set so far stay, so the
  // state is not fit for a sweep and the collection has to fail.
  bool mark(tov_section *s) {
    push(s);
    while (!work.empty()) {
      tov_section *t = work.back();
      work.pop_back();
      if (!expand(t)) {
        work.clear();
        return false;
      }
    }
    return true;
  }
};

}  // namespace

// ---------------------------------------------------------------------
// The cookie's relocations.

bool _tov_elf_init_reloc_cookie_relocs(tov_elf_reloc_cookie *c, tov_link_info *info, tov *input,
                                       tov_section *section) {
  // Cleared first so that a cookie whose loading fails can still be passed to
  // _tov_elf_free_reloc_cookie_relocs, which then does nothing.
  c->relocs = c->current = c->end = nullptr;
  // The loader returns null both on failure and for a section without relocations. Testing for the
  // second case here means that a null result further down can be taken as a failure.
  if ((section->flags & SEC_RELOC) == 0 || section->reloc_count == 0) return true;
  bool keep = info != nullptr && info->keep_memory;
  tov_elf_internal_reloc *r = _tov_elf_load_section_relocs(input, section, nullptr, nullptr, keep);
  if (r == nullptr) return false;
  const tov_elf_backend *b = tov_elf_backend_of(input);
  uint32_t per = b != nullptr && b->size_info != nullptr ? b->size_info->int_rels_per_ext_rel : 1;
  c->relocs = c->current = r;
  // `reloc_count` counts file records, and one record may expand to several internal ones. With 10
  // records and 3 internal relocations per record the range holds 30 entries. The product is
  // formed in 64 bits so that a large count does not wrap.
  c->end = r + uint64_t{section->reloc_count} * per;
  return true;
}

void _tov_elf_free_reloc_cookie_relocs(tov_elf_reloc_cookie *c, tov_section *section) {
  tov_elf_section_data *d = data_of(section);
  // An array cached in the section data belongs to the section and may be read again later, so it
  // is freed here only when it is a different one. Clearing the pointers afterwards makes a second
  // call harmless.
  if (c->relocs != nullptr && (d == nullptr || d->relocs != c->relocs)) std::free(c->relocs);
  c->relocs = c->current = c->end = nullptr;
}

// Loads symbols and relocations together, or neither: if the relocations fail, the symbols just
// read are released before returning false. A successful call is paired with
// _tov_elf_free_reloc_cookie_for_section.
bool _tov_elf_init_reloc_cookie_for_section(tov_elf_reloc_cookie *c, tov_link_info *info,
                                            tov_section *section) {
  if (!_tov_elf_init_reloc_cookie(c, info, section->owner)) return false;
  if (_tov_elf_init_reloc_cookie_relocs(c, info, section->owner, section)) return true;
  _tov_elf_free_reloc_cookie(c);
  return false;
}

void _tov_elf_free_reloc_cookie_for_section(tov_elf_reloc_cookie *c, tov_section *section) {
  _tov_elf_free_reloc_cookie_relocs(c, section);
  _tov_elf_free_reloc_cookie(c);
}

// ---------------------------------------------------------------------
// Marking.

tov_section *_tov_elf_gc_mark_reloc_target(tov_link_info *info, tov_section *section,
                                           tov_elf_gc_mark_hook hook,
                                           tov_elf_reloc_cookie *c) {
  // Resolves the relocation at `current` to the section it keeps, or null if it keeps none. It
  // sets no section mark, which is left to the caller, but it does mark the global symbol as
  // referenced.
  if (c->current == nullptr || c->current >= c->end) return nullptr;
  // The symbol index sits above the type in `r_info`. With a shift of 8, 0x0502 names symbol 5
  // with type 2. Index 0 is the null symbol, and it is also what smash_walk leaves in a cleared
  // relocation, so such a slot keeps nothing.
  uint32_t k = c->current->r_info >> c->symbol_shift;
  if (k == 0) return nullptr;
  uint32_t count = symbol_count(c->input);
  if (k < c->local_count && c->local_symbols != nullptr &&
      elf_st_bind(c->local_symbols[k].st_info) == STB_LOCAL)
    return hook(section, info, c->current, nullptr, &c->local_symbols[k]);
  // Normally the index alone separates locals from globals. In a file with `bad_symtab` the two
  // may be mixed, so below the local count the binding of the symbol decides.
  bool global = k >= c->local_count ||
                (c->bad_symtab && c->local_symbols != nullptr &&
                 elf_st_bind(c->local_symbols[k].st_info) != STB_LOCAL);
  // A non-local symbol below the local count of a sound table has no
  // entry: it keeps nothing.
  if (!global || k < c->first_global || k >= count || c->symbol_entries == nullptr)
    return nullptr;
  // `symbol_entries` starts at the first global: with `first_global` 10, symbol 12 is entry 2. The
  // checks above keep the subtraction from wrapping and bound the index by the symbol count.
  tov_elf_link_hash_entry *e = c->symbol_entries[k - c->first_global];
  if (e == nullptr) return nullptr;
  auto *h = reinterpret_cast<tov_elf_link_hash_entry *>(follow(&e->generic));
  if (h == nullptr) return nullptr;
  // Set even if the hook then returns no section, as for an undefined symbol. sweep_symbol_walk
  // leaves entries with this flag alone, so without it a symbol still in use would be hidden and
  // lose its regular flags.
  h->gc_marked = 1;
  // A weak definition with a `weak_alias` takes that entry along, so that the sweep does not hide
  // one of the two names while the other is in use.
  if (h->weak_alias != nullptr && is_defined(&h->generic) && h->generic.type == tov_link_hash_defweak)
    h->weak_alias->gc_marked = 1;
  return hook(section, info, c->current, h, nullptr);
}

// Each call builds its own marker and so reads the symbols of the inputs it meets afresh. The root
// scan of the collection shares one marker among its roots instead.
bool _tov_elf_gc_mark_section(tov_link_info *info, tov_section *section, tov_elf_gc_mark_hook hook) {
  gc_marker m{info, hook};
  return m.mark(section);
}

// Does for a single relocation what gc_marker::reach does, for callers that have no marker. The
// target is marked together with everything it leads to before the call returns.
bool _tov_elf_gc_mark_reloc(tov_link_info *info, tov_section *section, tov_elf_gc_mark_hook hook,
                            tov_elf_reloc_cookie *cookie) {
  tov_section *r = _tov_elf_gc_mark_reloc_target(info, section, hook, cookie);
  if (r == nullptr || is_gc_marked(r)) return true;
  if (!is_elf_object(r->owner) || is_shared_object(r->owner)) {
    set_gc_mark(r);
    return true;
  }
  return _tov_elf_gc_mark_section(info, r, hook);
}

// The default hook. `entry` is given for a global and `symbol` for a local, with the other null. A
// null result means that the relocation keeps no section.
tov_section *_tov_elf_gc_reloc_target_section(tov_section *section, tov_link_info *info,
                                              tov_elf_internal_reloc *,
                                              tov_elf_link_hash_entry *entry,
                                              tov_elf_internal_symbol *symbol) {
  if (entry != nullptr) {
    tov_link_hash_entry *h = &entry->generic;
    switch (h->type) {
      case tov_link_hash_defined:
      case tov_link_hash_defweak:
        return h->def_section;
      case tov_link_hash_common:
        return h->common_info != nullptr ? h->common_info->section : nullptr;
      case tov_link_hash_undefined:
      case tov_link_hash_undefweak: {
        const char *name = h->root.string;
        const char *rest = nullptr;
        // An undefined `__start_foo` or `__stop_foo` refers to the bounds of the section `foo`, so
        // the section of that name is flagged in each input that has one. This sets SEC_KEEP
        // rather than the mark, and it takes effect when the root scan comes to the section.
        if (name != nullptr && std::strncmp(name, "__start_", 8) == 0) rest = name + 8;
        else if (name != nullptr && std::strncmp(name, "__stop_", 7) == 0) rest = name + 7;
        if (rest == nullptr || *rest == '\0' || info == nullptr) return nullptr;
        for (tov *in = info->inputs; in != nullptr; in = in->next_input)
          if (tov_section *s = tov_section_by_name(in, rest)) s->flags |= SEC_KEEP;
        return nullptr;
      }
      default:
        return nullptr;
    }
  }
  if (symbol == nullptr) return nullptr;
  return tov_elf_section_by_index(section->owner, symbol->st_shndx);
}

// ---------------------------------------------------------------------
// Roots and extra sections.

void _tov_elf_gc_keep_listed_symbols(tov_link_info *info) {
  if (info == nullptr || info->hash == nullptr) return;
  for (auto *n = static_cast<tov_elf_gc_root_name *>(info->gc_roots); n != nullptr; n = n->next) {
    if (n->name == nullptr) continue;
    // The lookup does not create an entry, so a listed name that the link has not seen stays
    // unknown and is passed over, as is a name without a definition. Absolute definitions are
    // skipped because there is no input section behind them to keep.
    tov_link_hash_entry *h = tov_link_hash_lookup(info->hash, n->name, false, false, false);
    if (h != nullptr && is_defined(h) && h->def_section != nullptr &&
        !tov_is_abs_section(h->def_section))
      h->def_section->flags |= SEC_KEEP;
  }
}

// Makes the defining section a root when something outside the output may bind to the symbol. It
// sets SEC_KEEP without marking, so this walk has to run before the root scan. It returns true in
// all cases to let the walk go on.
bool _tov_elf_gc_keep_dynamically_referenced(tov_elf_link_hash_entry *h, void *data) {
  auto *info = static_cast<tov_link_info *>(data);
  if (!is_defined(&h->generic) || h->generic.def_section == nullptr) return true;
  uint32_t visibility = h->st_other & 3;
  bool plain_executable = info->executable && !info->export_dynamic;
  const char *name = h->generic.root.string;
  // A reference from a shared object is enough by itself. Otherwise the output must export
  // symbols, the definition must come from a regular object with neither internal nor hidden
  // visibility, and the version script must not hide the name. A name containing `@` carries its
  // own version and skips the script test.
  if (h->shared_ref ||
      (!plain_executable && h->regular_def && visibility != 1 &&
       visibility != 2 &&
       ((name != nullptr && std::strchr(name, '@') != nullptr) ||
        !tov_symbol_hidden_by_version(static_cast<lang_version_node *>(info->version_info),
                                      name))))
    h->generic.def_section->flags |= SEC_KEEP;
  return true;
}

// Runs after marking, since it depends on which inputs have something kept.
bool _tov_elf_gc_keep_debug_sections(tov_link_info *info, void *) {
  for (tov *in = info->inputs; in != nullptr; in = in->next_input) {
    if (!is_elf_object(in) || in->sections == nullptr) continue;
    bool some_marked = false;
    for (tov_section *s = in->sections; s != nullptr; s = s->next) {
      // Linker-created sections are kept, but they do not count as a sign that the input is in
      // use. Otherwise an input holding nothing else of value would keep its debug sections too.
      if (s->flags & SEC_LINKER_CREATED) set_gc_mark(s);
      else if (is_gc_marked(s)) some_marked = true;
    }
    if (!some_marked) continue;
    for (tov_section *s = in->sections; s != nullptr; s = s->next) {
      tov_section *next = next_in_group(s);
      bool alone = next == nullptr || next == s;
      // These sections are marked without being queued, so their relocations are not followed and
      // debug information does not keep the code it describes. Members of a larger group are left
      // out, as they live or go with their group.
      if (alone && ((s->flags & SEC_DEBUGGING) != 0 ||
                    (s->flags & (SEC_ALLOC | SEC_LOAD | SEC_RELOC)) == 0))
        set_gc_mark(s);
    }
  }
  return true;
}

// ---------------------------------------------------------------------
// Virtual tables.

namespace {

// The width of one table slot in bytes, from the log2 file alignment of the target: 2 gives 4 and
// 3 gives 8. Without backend data it is 4.
uint32_t slot_size_of(tov *file) {
  const tov_elf_backend *b = tov_elf_backend_of(file);
  unsigned log2 = b != nullptr && b->size_info != nullptr ? b->size_info->log_file_align : 2;
  return uint32_t{1} << log2;
}

// Slot-use arrays allocated and not yet freed: the release walks the
// table only when the link met a VTENTRY.
uint64_t vtable_usage_blocks = 0;

// The record is created zeroed on first use, so its parent is null and no slot is marked. It comes
// from the input's pool and is not freed singly, unlike the `used` array, which is on the heap.
// Null means the allocation failed.
tov_elf_vtable_info *vtable_of(tov *input, tov_elf_link_hash_entry *h) {
  if (h->vtable_info == nullptr)
    h->vtable_info = static_cast<tov_elf_vtable_info *>(
        tov_pool_zalloc(input, sizeof(tov_elf_vtable_info)));
  return h->vtable_info;
}

// The all-ones parent: the table derives from an absolute parent.
tov_elf_link_hash_entry *const absolute_parent =
    reinterpret_cast<tov_elf_link_hash_entry *>(~uintptr_t{0});

}  // namespace

// Records that the table at `offset` in `section` derives from `parent`. The child is known by its
// place alone, so the global symbols of the input are searched for a definition at exactly that
// address, and finding none is an error.
bool tov_elf_note_vtable_parent(tov *input, tov_section *section, tov_elf_link_hash_entry *parent,
                                tov_vma offset) {
  tov_elf_obj_data *d = tov_elf_data(input);
  uint32_t count = symbol_count(input);
  // With a sound symbol table `sym_hashes` covers the symbols from `sh_info` on: 50 symbols with
  // `sh_info` 30 give 20 entries. With `bad_symtab` it covers the whole table. A `sh_info` beyond
  // the count gives 0, so the subtraction cannot wrap.
  uint32_t globals = d->bad_symtab ? count : (count >= d->symtab_hdr.sh_info
                                                  ? count - d->symtab_hdr.sh_info
                                                  : 0);
  tov_elf_link_hash_entry *child = nullptr;
  for (uint32_t i = 0; d->sym_hashes != nullptr && i < globals; ++i) {
    tov_elf_link_hash_entry *h = d->sym_hashes[i];
    if (h != nullptr && is_defined(&h->generic) && h->generic.def_section == section &&
        h->generic.def_value == offset) {
      child = h;
      break;
    }
  }
  if (child == nullptr) {
    _tov_error_handler("%B: %A+%lu: No symbol found for INHERIT", input, section,
                       static_cast<unsigned long>(offset));
    tov_set_error(tov_error_invalid_operation);
    return false;
  }
  tov_elf_vtable_info *v = vtable_of(input, child);
  if (v == nullptr) return false;
  // A null parent is stored as a marker value, because a null `parent` in the record means that no
  // inheritance was noted, and smash_walk leaves such tables untouched. The marker must be tested
  // for before `parent` is dereferenced.
  v->parent = parent != nullptr ? parent : absolute_parent;
  return true;
}

// Notes that the slot at byte offset `addend` of the table `h` is called through, growing the slot
// array as needed. `h` must not be null.
bool tov_elf_note_vtable_entry_use(tov *input, tov_section *section, tov_elf_link_hash_entry *h,
                                   tov_vma addend) {
  uint64_t slot = slot_size_of(input);
  tov_elf_vtable_info *v = vtable_of(input, h);
  if (v == nullptr) return false;
  uint64_t a = addend;
  if (a >= v->size) {
    bool undefined = !is_defined(&h->generic);
    // An undefined table has no known size, so the array reaches just past the slot asked for.
    // With 4-byte slots, a defined table of 10 bytes and an offset of 4, the size rounds up to 12;
    // with an offset of 12 it becomes 16.
    uint64_t size = undefined ? a + slot : h->size;
    if (!undefined && a >= size) size = a + slot;
    size = (size + slot - 1) / slot * slot;
    // The table size is 32-bit: an addend near 2^32 cannot name a slot.
    if (size > UINT32_MAX) {
      _tov_error_handler("%B: %A: virtual-table entry offset 0x%" PRIx64 " is out of range",
                         input, section, a);
      tov_set_error(tov_error_bad_value);
      return false;
    }
    // One element more than there are slots: the first is a flag that propagate_vtable sets once
    // the table is finished. A size of 16 with 4-byte slots takes 5 elements.
    uint64_t words = size / slot + 1;
    bool *block;
    if (v->used != nullptr) {
      uint64_t old_words = uint64_t{v->size} / slot + 1;
      block = static_cast<bool *>(tov_heap_realloc(v->used - 1, words * sizeof(bool)));
      if (block == nullptr) return false;
      // Only the new tail is cleared, so slots noted earlier stay set. The tail is not empty,
      // since the new size is a multiple of the slot size and larger than the old one.
      std::memset(block + old_words, 0, (words - old_words) * sizeof(bool));
    } else {
      block = static_cast<bool *>(tov_heap_zalloc_array(words, sizeof(bool)));
      if (block == nullptr) return false;
      ++vtable_usage_blocks;
    }
    // `used` points past the flag, so slot k is `used[k]` and the flag is `used[-1]`. The heap
    // block itself starts at `used - 1`, which is the pointer to reallocate or free.
    v->used = block + 1;
    v->size = static_cast<uint32_t>(size);
  }
  v->used[a / slot] = true;
  return true;
}

namespace {

bool propagate_vtable(tov_elf_link_hash_entry *h) {
  // Parents are walked up iteratively; each table is finished after its
  // parent, so a long inheritance chain uses no stack.  A cycle of parents
  // is cut when a table is met a second time.
  std::vector<tov_elf_link_hash_entry *> chain;
  std::unordered_set<tov_elf_link_hash_entry *> on_chain;
  // Collects the ancestors still to be finished. The walk stops at a table without a parent of its
  // own, at one whose flag is set, at a repeated one, or when the chain grows too long.
  for (tov_elf_link_hash_entry *e = h; e != nullptr;) {
    tov_elf_vtable_info *v = e->vtable_info;
    if (v == nullptr || v->parent == nullptr || v->parent == absolute_parent) break;
    if (v->used != nullptr && v->used[-1]) break;
    if (!on_chain.insert(e).second || chain.size() > 1u << 16) break;
    chain.push_back(e);
    e = v->parent;
  }
  // The last element is the highest ancestor, so going backwards finishes a parent before its
  // children read its slots. For C derived from B derived from A, the chain is C, B and B is
  // handled first.
  for (size_t i = chain.size(); i-- > 0;) {
    tov_elf_link_hash_entry *e = chain[i];
    tov_elf_vtable_info *v = e->vtable_info;
    tov_elf_vtable_info *p = v->parent->vtable_info;
    if (v->used != nullptr && v->used[-1]) continue;
    if (v->used == nullptr) {
      // A table without noted uses takes over the parent's array itself, not a copy. Two records
      // may then hold the same pointer, which tov_elf_free_vtable_usage has to allow for.
      if (p != nullptr) {
        v->used = p->used;
        v->size = p->size;
      }
      continue;
    }
    v->used[-1] = true;
    if (p == nullptr || p->used == nullptr) continue;
    tov_section *s = e->generic.type == tov_link_hash_defined ||
                             e->generic.type == tov_link_hash_defweak
                         ? e->generic.def_section
                         : nullptr;
    uint32_t slot = s != nullptr && s->owner != nullptr ? slot_size_of(s->owner) : 4;
    uint32_t n = p->size / slot;
    uint32_t mine = v->size / slot;
    for (uint32_t k = 0; k < n && k <= mine; ++k)
      if (p->used[k]) v->used[k] = true;
  }
  return true;
}

struct walk_state {
  tov_link_info *info;
  bool ok;
  void (*hide)(tov_link_info *, tov_elf_link_hash_entry *, bool);
  const tov_elf_backend *backend;
};

bool propagate_walk(tov_link_hash_entry *e, void *) {
  return propagate_vtable(reinterpret_cast<tov_elf_link_hash_entry *>(e));
}

// Clears the relocations of table slots that nothing calls through, so that marking does not reach
// the functions in them. It has to run after the slots have been propagated from the parents and
// before any section is marked.
bool smash_walk(tov_link_hash_entry *e, void *data) {
  auto *st = static_cast<walk_state *>(data);
  auto *h = reinterpret_cast<tov_elf_link_hash_entry *>(e);
  tov_elf_vtable_info *v = h->vtable_info;
  if (v == nullptr || v->parent == nullptr) return true;
  // A derived table that is no longer defined has no slots to zero.
  if (!is_defined(&h->generic) || h->generic.def_section == nullptr) return true;
  tov_section *s = h->generic.def_section;
  if (!is_elf_object(s->owner) || s->reloc_count == 0) return true;
  // Loaded with `keep` set regardless of the link's memory setting: the entries are changed in
  // place, and later readers must get the cached, changed array rather than a fresh one from the
  // file.
  tov_elf_internal_reloc *relocs =
      _tov_elf_load_section_relocs(s->owner, s, nullptr, nullptr, true);
  if (relocs == nullptr) {
    st->ok = false;
    return false;
  }
  const tov_elf_backend *b = tov_elf_backend_of(s->owner);
  uint64_t n = uint64_t{s->reloc_count} * b->size_info->int_rels_per_ext_rel;
  uint32_t slot = slot_size_of(s->owner);
  uint64_t lo = h->generic.def_value, hi = lo + h->size;
  for (uint64_t i = 0; i < n; ++i) {
    tov_elf_internal_reloc *r = &relocs[i];
    // Only relocations inside the table count. For a table at 0x20 of size 16 the range is 0x20 to
    // 0x2f, and with 4-byte slots a relocation at 0x28 belongs to slot 2. A slot past the noted
    // size counts as unused.
    if (r->r_offset < lo || r->r_offset >= hi) continue;
    uint64_t in_table = r->r_offset - lo;
    if (v->used != nullptr && in_table < v->size && v->used[in_table / slot]) continue;
    r->r_offset = r->r_info = 0;
    r->r_addend = 0;
  }
  return true;
}

// Hides symbols that marking did not reach: undefined ones, and defined ones unless a regular
// object defines them in a section that was kept. Common, indirect and warning entries are left as
// they are.
bool sweep_symbol_walk(tov_link_hash_entry *e, void *data) {
  auto *st = static_cast<walk_state *>(data);
  auto *h = reinterpret_cast<tov_elf_link_hash_entry *>(e);
  if (h->gc_marked) return true;
  bool defined = is_defined(e);
  bool hide = defined ? !(h->regular_def && e->def_section != nullptr &&
                          is_gc_marked(e->def_section))
                      : (e->type == tov_link_hash_undefined || e->type == tov_link_hash_undefweak);
  if (!hide) return true;
  if (st->hide != nullptr) st->hide(st->info, h, true);
  h->regular_ref = h->regular_def = h->regular_strong_ref = 0;
  return true;
}

bool keep_dynamic_walk(tov_link_hash_entry *e, void *data) {
  auto *st = static_cast<walk_state *>(data);
  auto *fn = st->backend->gc_keep_dynamic_refs != nullptr ? st->backend->gc_keep_dynamic_refs
                                                          : _tov_elf_gc_keep_dynamically_referenced;
  return fn(reinterpret_cast<tov_elf_link_hash_entry *>(e), st->info);
}

// Returns nothing, so an unreadable cookie just ends the parsing for this input. The collection
// probes the same cookie beforehand and reports the failure there.
void parse_frames(tov_link_info *info, tov *in) {
  if (info->eh_frame_hdr_type == TOV_EH_HDR_COMPACT) {
    // Compact tables: each one is kept with the code it describes.
    tov_elf_reloc_cookie c;
    if (!_tov_elf_init_reloc_cookie(&c, info, in)) return;
    for (tov_section *s = in->sections; s != nullptr; s = s->next) {
      // Compares the first 15 characters, the length of `.eh_frame_entry`, so names with a suffix
      // such as `.eh_frame_entry.text` match as well.
      if (std::strncmp(s->name, ".eh_frame_entry", 15) != 0) continue;
      if (!_tov_elf_init_reloc_cookie_relocs(&c, info, in, s)) continue;
      tov_eh_parse_entry_section(in, info, s, &c, false);
      _tov_elf_free_reloc_cookie_relocs(&c, s);
    }
    _tov_elf_free_reloc_cookie(&c);
    return;
  }
  tov_section *eh = tov_section_by_name(in, ".eh_frame");
  if (eh == nullptr) return;
  tov_elf_reloc_cookie c;
  if (!_tov_elf_init_reloc_cookie(&c, info, in)) return;
  if (_tov_elf_init_reloc_cookie_relocs(&c, info, in, eh)) {
    tov_eh_parse_section(in, info, eh, &c);
    // Recorded only if parsing left the section with the .eh_frame content kind. Otherwise
    // `eh_frame_section` is not set here, and expand treats the section like any other and follows
    // all its relocations.
    if (tov_section_content_kind(eh) == sec_kind_eh_frame)
      tov_elf_data(in)->eh_frame_section = eh;
    _tov_elf_free_reloc_cookie_relocs(&c, eh);
  }
  _tov_elf_free_reloc_cookie(&c);
}

}  // namespace

// ---------------------------------------------------------------------
// The collection.

bool tov_elf_collect_unused_sections(tov *output, tov_link_info *info) {
  // The order of the steps matters: keep flags and frame parsing come first, then the
  // virtual-table slots, then marking, and last the sweep of sections and symbols. False means
  // that the link must fail, since sections may be partly marked or excluded.
  const tov_elf_backend *b = tov_elf_backend_of(output);
  tov_elf_link_hash_table *table = tov_elf_hash_table_of(info);
  // Without support the option is dropped with a warning and the call succeeds, so the link goes
  // on with its sections as they were.
  if (b == nullptr || !b->supports_gc_sections || table == nullptr) {
    _tov_error_handler("Warning: gc-sections option ignored");
    return true;
  }
  tov_elf_gc_mark_hook hook =
      b->gc_reloc_target_section != nullptr ? b->gc_reloc_target_section
                                            : _tov_elf_gc_reloc_target_section;

  // Roots named by symbol.
  if (b->gc_keep_roots != nullptr) b->gc_keep_roots(info);
  else _tov_elf_gc_keep_listed_symbols(info);

  // Exception frames, so that code keeps its FDEs and FDEs keep nothing.
  tov_eh_begin_parsing(info);
  for (tov *in = info->inputs; in != nullptr; in = in->next_input) {
    if (!is_elf_object(in)) continue;
    // The cookie must be readable even for an input without frames.
    tov_elf_reloc_cookie probe;
    if (!_tov_elf_init_reloc_cookie(&probe, info, in)) return false;
    _tov_elf_free_reloc_cookie(&probe);
    parse_frames(info, in);
  }
  tov_eh_end_parsing(info);

  walk_state st{info, true, b->hide_symbol != nullptr ? b->hide_symbol : _tov_elf_hide_link_symbol,
                b};
  tov_link_hash_walk(info->hash, propagate_walk, &st);
  tov_link_hash_walk(info->hash, smash_walk, &st);
  if (!st.ok) return false;

  if (table->dynamic_sections_created) tov_link_hash_walk(info->hash, keep_dynamic_walk, &st);

  // Roots by section, in input order: a `__start_X` reference met while
  // marking keeps X only where this scan has not passed yet.
  {
    gc_marker m{info, hook};
    for (tov *in = info->inputs; in != nullptr; in = in->next_input) {
      if (!is_elf_object(in)) continue;
      for (tov_section *s = in->sections; s != nullptr; s = s->next) {
        if (is_gc_marked(s) || (s->flags & SEC_EXCLUDE)) continue;
        tov_elf_section_data *d = data_of(s);
        // A note section is a root even though nothing refers to it, unless it belongs to a group,
        // where it lives with the other members, or holds debugging data.
        bool note = d != nullptr && d->this_hdr.sh_type == SHT_NOTE && next_in_group(s) == nullptr &&
                    (s->flags & SEC_DEBUGGING) == 0;
        if (((s->flags & SEC_KEEP) || note) && !m.mark(s)) return false;
      }
    }
  }
  if (b->gc_keep_extra_sections != nullptr) b->gc_keep_extra_sections(info, reinterpret_cast<void *>(hook));
  else _tov_elf_gc_keep_debug_sections(info, reinterpret_cast<void *>(hook));

  // Sweep.
  for (tov *in = info->inputs; in != nullptr; in = in->next_input) {
    if (!is_elf_object(in)) continue;
    for (tov_section *s = in->sections; s != nullptr; s = s->next) {
      // A group section follows its members: since marking spreads through the whole ring, looking
      // at the first member is enough. The mark is also cleared if that member was dropped, so
      // that no group header is left without its contents.
      if (s->flags & SEC_GROUP) {
        tov_section *first = next_in_group(s);
        if (first != nullptr && is_gc_marked(first)) set_gc_mark(s);
        else s->state &= ~uint32_t(SEC_STATE_GC_MARK);
      }
      if (is_gc_marked(s) || (s->flags & SEC_EXCLUDE)) continue;
      s->flags |= SEC_EXCLUDE;
      if (info->print_gc_sections && s->size != 0)
        _tov_error_handler("Removing unused section '%s' in file '%B'", in, s->name);
      if (b->gc_after_sweep != nullptr && (s->flags & SEC_RELOC) && s->reloc_count > 0 &&
          !tov_is_abs_section(s->output_section)) {
        tov_elf_internal_reloc *r =
            _tov_elf_load_section_relocs(in, s, nullptr, nullptr, info->keep_memory);
        if (r == nullptr) return false;
        bool ok = b->gc_after_sweep(in, info, s, r);
        // The array is freed only when the loader did not cache it in the section data, and before
        // `ok` is tested, so a failing hook does not leak it.
        if (r != data_of(s)->relocs) std::free(r);
        if (!ok) return false;
      }
    }
  }

  // Comes after the section sweep because it reads the final marks of the defining sections,
  // including those given to groups and debug sections at the end.
  tov_link_hash_walk(info->hash, sweep_symbol_walk, &st);
  return true;
}

// The records stay in their pool, and just the slot arrays are released. Pointers and sizes are
// reset during the walk and the blocks are freed after it, so a second call finds nothing to free.
void tov_elf_free_vtable_usage(tov_link_hash_table *table) {
  if (table == nullptr || vtable_usage_blocks == 0) return;
  // A derived table without entries of its own shares its parent's array:
  // each array is freed once.
  std::unordered_set<bool *> blocks;
  tov_link_hash_walk(
      table,
      [](tov_link_hash_entry *e, void *data) {
        auto *v = reinterpret_cast<tov_elf_link_hash_entry *>(e)->vtable_info;
        if (v != nullptr && v->used != nullptr) {
          static_cast<std::unordered_set<bool *> *>(data)->insert(v->used - 1);
          v->used = nullptr;
          v->size = 0;
        }
        return true;
      },
      &blocks);
  for (bool *b : blocks) std::free(b);
  vtable_usage_blocks = 0;
}
