// The shared-object half of the ELF symbol adder (see tov/elflink-shared.h)
// and the DT_NEEDED entries of the output (`_tov_elf_add_needed_tag`).
#include "tov/elflink-shared.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tov/elf-dynamic.h"
#include "tov/elf-read.h"
#include "tov/elf-shared.h"
#include "tov/elf-strtab.h"
#include "tov/elf-versions.h"
#include "tov/libtov.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "support/objpool.h"

namespace {
constexpr const char kModule[] = "tov/elflink";

// The cast relies on the generic entry being the leading part of the ELF entry, so it holds only
// for entries of an ELF link table.
tov_elf_link_hash_entry *elf_entry(tov_link_hash_entry *h) {
  return reinterpret_cast<tov_elf_link_hash_entry *>(h);
}

// Common, undefined, indirect and warning entries do not count. Code that reads def_value or
// def_section tests this first, because those fields mean something only for a definition.
bool is_defined(const tov_link_hash_entry *h) {
  return h->type == tov_link_hash_defined || h->type == tov_link_hash_defweak;
}

// An ELF object (not a shared one, not a plug-in's) of the output's
// target: where the linker-made dynamic sections belong.
tov *regular_input_for_dynamic_sections(tov_link_info *info) {
  // Targets are compared by pointer, so an ELF input of another target is passed over. The first
  // match in input order wins.
  const tov_target *out = info->output != nullptr ? info->output->target : nullptr;
  for (tov *f = info->inputs; f != nullptr; f = f->next_input)
    if (f->format == tov_format_object && f->target == out && tov_elf_data(f) != nullptr &&
        (f->flags & (TOV_DYNAMIC | TOV_PLUGIN)) == 0)
      return f;
  return nullptr;
}

// The .dynamic of the dynamic object already holds DT_NEEDED `index`.
bool has_needed_tag(tov_elf_link_hash_table *t, uint32_t index) {
  // Without a dynamic object, a .dynamic section or contents in it, no tag can have been written
  // yet, so the answer is no rather than an error.
  if (t->dynamic_object == nullptr) return false;
  tov_section *s = tov_linker_created_section_by_name(t->dynamic_object, ".dynamic");
  if (s == nullptr || s->contents == nullptr) return false;
  const tov_elf_backend *b = tov_elf_backend_of(t->dynamic_object);
  // The fallback of 8 bytes is one 32-bit entry: a 4-byte tag and a 4-byte value.
  const uint64_t entry = b != nullptr ? uint64_t{b->size_info->sizeof_dyn} : 8u;
  // An incomplete entry at the end is not read: with 8-byte entries and a size of 20, the loop
  // visits offsets 0 and 8 and leaves the last 4 bytes.
  for (uint64_t at = 0; at + entry <= s->size; at += entry) {
    tov_elf_internal_dynamic dyn;
    tov_elf32_swap_dynamic_in(t->dynamic_object, s->contents + at, &dyn);
    // Tags are appended with the string table index as their value, so index is compared with
    // index here, not with an offset in a finished string section.
    if (dyn.d_tag == TOV_DT_NEEDED && dyn.d_val == index) return true;
  }
  return false;
}

// The nodes themselves are linked in at the tail, not copied, so the order of the libraries is
// kept. A null `list` changes nothing.
template <typename T>
void append_list(T **head, T *list) {
  while (*head != nullptr) head = &(*head)->next;
  *head = list;
}

// The as-needed snapshot passes 0 when it has been taken, 1 when it is being restored and 2 when
// its changes are kept. The callback is optional.
void notice_as_needed(tov_link_info *info, tov *file, uint32_t action) {
  const tov_link_callbacks *cb = info->callbacks;
  if (cb != nullptr && cb->notice != nullptr)
    cb->notice(info, nullptr, file, nullptr, action, 0, nullptr);
}
}  // namespace

// ---------------------------------------------------------------------
// DT_NEEDED.

int _tov_elf_add_needed_tag(tov *file, tov_link_info *info, const char *name, bool do_it) {
  // The result is -1 on failure, 1 when .dynamic already holds the tag and 0 otherwise. With
  // `do_it` false, 0 says only that the tag is absent; nothing is added.
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  if (t == nullptr) {
    tov_set_error(tov_error_invalid_operation);
    return -1;
  }
  if (t->dynamic_object == nullptr) {
    // A shared input would hold the sections the linker makes, though
    // nothing of it reaches the output (and an unused --as-needed one is
    // not even part of the link): a regular object holds them when there
    // is one.
    tov *holder = (file->flags & TOV_DYNAMIC) != 0 ? regular_input_for_dynamic_sections(info)
                                                   : file;
    // A mere query with no regular input leaves the dynamic object unset, so a later call can
    // still choose one.
    if (holder == nullptr && do_it) holder = file;
    t->dynamic_object = holder;
  }
  if (t->dynamic_strings == nullptr) {
    t->dynamic_strings = tov_elf_strtab_create();
    if (t->dynamic_strings == nullptr) return -1;
  }
  // The size before the call shows whether the string was new. If the table grew, no tag can name
  // the string yet and the scan is skipped. If it did not grow, the string may be there for
  // another reason, such as a symbol's name, so .dynamic has to be searched.
  const uint32_t before = t->dynamic_strings->size;
  const uint32_t index = tov_elf_strtab_add_string(t->dynamic_strings, name, true);
  if (index == TOV_ELF_STRTAB_FAIL) return -1;
  if (t->dynamic_strings->size == before && has_needed_tag(t, index)) {
    // Adding the string took a reference. The existing tag has its own, so this one is given back.
    tov_elf_strtab_drop_reference(t->dynamic_strings, index);
    return 1;
  }
  if (!do_it) {
    // No tag will use the string after a query, so its reference must not remain.
    tov_elf_strtab_drop_reference(t->dynamic_strings, index);
    return 0;
  }
  // The sections have to exist before a tag can be appended. On success the new tag keeps the
  // string reference taken above.
  if (!_tov_elf_create_dynamic_sections(file, info) ||
      !_tov_elf_append_dynamic_tag(info, TOV_DT_NEEDED, index))
    return -1;
  return 0;
}

// ---------------------------------------------------------------------
// What the shared object says about itself.

bool _tov_elf_begin_shared_object(tov *file, tov_link_info *info, bool *add_needed,
                                  bool *already_linked) {
  *add_needed = false;
  *already_linked = false;
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  tov_elf_obj_data *d = tov_elf_data(file);
  if (t == nullptr || d == nullptr) {
    tov_set_error(tov_error_wrong_format);
    return false;
  }
  // The emulation refuses --just-symbols for shared objects first.
  if (file->sections != nullptr && tov_section_content_kind(file->sections) == 4)
    TOV_ABORT(kModule, "_tov_elf_begin_shared_object");

  // The dynamic information is read while the file still has its sections; the list is emptied
  // further down.
  tov_elf_shared_dynamic_info dyn;
  if (!_tov_elf_read_shared_dynamic(file, &dyn)) return false;
  // The entries join the list before it is known whether the library is used. That is why
  // `on_needed_list` has to look at the class of each entry's owner.
  append_list(&t->needed_list, dyn.needed);
  append_list(&t->run_path_list, dyn.run_path);

  // Nothing of a shared object is copied to the output.
  _tov_reset_section_list(file);

  // The DT_SONAME wins, then a name set earlier, then the file name. A file opened as libm.so
  // whose soname is libm.so.6 is therefore recorded as libm.so.6.
  const char *name = dyn.soname != nullptr     ? dyn.soname
                     : d->dt_name != nullptr   ? d->dt_name
                     : file->filename != nullptr ? file->filename
                                                 : "";
  // `_tov_elf_note_shared_use` reads this name when it adds the tag later, so both places must
  // agree on it.
  d->dt_name = name;

  *add_needed = (d->dyn_lib_class & (1u | 2u | 8u)) == 0;
  // With any of the class bits 1, 2 or 8 set, this call only asks whether the tag exists.
  const int r = _tov_elf_add_needed_tag(file, info, name, *add_needed);
  if (r < 0) return false;
  // Another input has already brought in a library of this name. That is a success, reported to
  // the caller through `already_linked`.
  if (r == 1) {
    *already_linked = true;
    return true;
  }
  d->dt_audit = dyn.audit;
  return true;
}

// ---------------------------------------------------------------------
// Versions.

tov_elf_symbol_versions::~tov_elf_symbol_versions() { std::free(indices_); }

// Call this before the other methods: it sets the file, the fallback and the index array they work
// from. A true result does not promise an index array, since a file may have none.
bool tov_elf_symbol_versions::read(tov *file, tov_link_info *info, uint32_t count,
                                   bool dynamic_table) {
  file_ = file;
  tov_elf_obj_data *d = tov_elf_data(file);
  if (!_tov_elf_read_version_tables(file, info->default_imported_symver != 0)) return false;
  // `entry` gives this value to symbols without an index of their own. With three version
  // definitions and the option on, they get 3, the last definition; with the option off they get
  // 0, which leaves the name unversioned.
  fallback_ = info->default_imported_symver ? d->cverdefs : 0;
  // The .gnu.version entries belong to the dynamic symbol table.
  if (!dynamic_table || d->dynversym_section == 0 || count == 0) return true;
  bool dropped = false;
  indices_ = _tov_elf_read_version_indices(file, count, &dropped);
  // A null array with `dropped` set means the indices were set aside, and the fallback serves
  // instead. Null without it is a failure.
  if (indices_ == nullptr && !dropped) {
    // An error already set by the reader is more precise, so it is not overwritten.
    if (tov_last_error() == tov_error_no_error) tov_set_error(tov_error_bad_value);
    return false;
  }
  count_ = indices_ != nullptr ? count : 0;
  return true;
}

// An index beyond the array gets the fallback too, so callers need no range check.
uint32_t tov_elf_symbol_versions::entry(uint32_t index) const {
  return indices_ != nullptr && index < count_ ? indices_[index] : fallback_;
}

// The number-to-name table is built on the first call and reused afterwards. Null means that no
// needed version has this number.
const char *tov_elf_symbol_versions::needed_version(uint32_t number) {
  if (!needed_built_) {
    needed_built_ = true;
    tov_elf_obj_data *d = tov_elf_data(file_);
    // The first auxiliary entry of a number names it.
    for (uint32_t i = 0; d->verref != nullptr && i < d->cverrefs; ++i) {
      uint32_t n = 0;
      // Both the chain's end and the declared count limit the walk, so a chain longer than vn_cnt
      // is cut off there.
      for (tov_elf_internal_vernaux *a = d->verref[i].vn_auxptr;
           a != nullptr && n < d->verref[i].vn_cnt; a = a->vna_nextptr, ++n) {
        const uint32_t other = a->vna_other;
        // `versioned_name` masks its number to 15 bits, so larger ones could not be looked up. The
        // limit also keeps the vector to at most 0x8000 elements.
        if (other >= 0x8000u) continue;
        if (needed_by_number_.size() <= other) needed_by_number_.resize(other + 1, nullptr);
        if (needed_by_number_[other] == nullptr) needed_by_number_[other] = a->vna_nodename;
      }
    }
  }
  return number < needed_by_number_.size() ? needed_by_number_[number] : nullptr;
}

// Returns `name` itself when no version applies, a new string when one does, and null on failure.
// A visible definition foo of version V1 becomes foo@@V1; a hidden definition or an undefined
// reference becomes foo@V1.
const char *tov_elf_symbol_versions::versioned_name(tov *file, tov_elf_link_hash_table *table,
                                                    const char *name,
                                                    const tov_elf_internal_symbol *symbol,
                                                    tov_section *section, uint32_t entry,
                                                    const tov_elf_backend *b) {
  // The low 15 bits are the version number and the top bit is the hidden flag: 0x8003 is version
  // 3, hidden.
  const uint32_t vernum = entry & 0x7fffu;
  const bool hidden = (entry & TOV_VERSYM_HIDDEN) != 0;
  const uint32_t type = elf_st_type(symbol->st_info);
  const bool function = type != STT_NOTYPE && (b != nullptr && b->type_is_function != nullptr
                                                   ? b->type_is_function(type)
                                                   : _tov_elf_type_is_function(type));
  // Numbers 0 and 1 carry no version name, so a visible symbol with one of them stays plain. So
  // does a visible absolute symbol that is not a function, whatever its number.
  if (!hidden && !(vernum > 1 && (!tov_is_abs_section(section) || function))) return name;

  const bool undefined = tov_is_und_section(section);
  const char *version;
  if (!undefined) {
    tov_elf_obj_data *d = tov_elf_data(file);
    // Definitions are numbered from 1 but stored from 0, so number 3 is verdef[2]. Only hidden
    // symbols get here with number 0 or 1; they take an empty version and end in a bare @.
    if (vernum > d->cverdefs || d->verdef == nullptr)
      version = nullptr;
    else if (vernum > 1)
      version = d->verdef[vernum - 1].vd_nodename;
    else
      version = "";
    if (version == nullptr) {
      _tov_error_handler("%B: %s: invalid version %u (max %d)", file, name, vernum,
                         static_cast<int>(d->cverdefs));
      tov_set_error(tov_error_bad_value);
      return nullptr;
    }
  } else {
    version = needed_version(vernum);
    if (version == nullptr) {
      _tov_error_handler("%B: %s: invalid needed version %d", file, name,
                         static_cast<int>(vernum));
      tov_set_error(tov_error_bad_value);
      return nullptr;
    }
  }
  const bool is_default = !undefined && !hidden;
  const size_t name_len = std::strlen(name), version_len = std::strlen(version);
  // The last 1 is for the terminating null: foo@@V1 needs 3 + 2 + 2 + 1 = 8 bytes.
  const size_t total = name_len + (is_default ? 2 : 1) + version_len + 1;
  // The table's allocator is given a 32-bit size, so a longer total would be cut by the cast
  // below.
  if (total > UINT32_MAX) {
    tov_set_error(tov_error_bad_value);
    return nullptr;
  }
  // The name lives in the hash table's memory. If it was made after an as-needed snapshot,
  // restoring that snapshot frees it.
  auto *out = static_cast<char *>(tov_hash_allocate(&table->generic.table,
                                                    static_cast<uint32_t>(total)));
  if (out == nullptr) return nullptr;
  char *p = out;
  std::memcpy(p, name, name_len);
  p += name_len;
  *p++ = '@';
  if (is_default) *p++ = '@';
  // One byte more than the length copies the terminating null as well.
  std::memcpy(p, version, version_len + 1);
  return out;
}

// ---------------------------------------------------------------------
// The as-needed snapshot.

namespace {
// Every entry of the table in chain order, each warning entry followed by
// the entry it leads to (which the chains do not hold).
template <typename Fn>
void for_each_entry(tov_hash_entry **heads, uint32_t size, Fn fn) {
  for (uint32_t i = 0; i < size; ++i)
    for (tov_hash_entry *p = heads[i]; p != nullptr; p = p->next) {
      // `fn` runs before the type, link and next fields are read. Restoring depends on this: the
      // callback overwrites the entry, and the walk must then go on through the restored fields.
      fn(p);
      auto *h = reinterpret_cast<tov_link_hash_entry *>(p);
      if (h->type == tov_link_hash_warning && h->link != nullptr) fn(&h->link->root);
    }
}
}  // namespace

// Copies the table's state so that `restore` can undo the loading of a library. Each snapshot ends
// in either `restore` or `keep`.
bool tov_elf_as_needed_snapshot::take(tov_link_info *info, tov *file) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  tov_hash_table *ht = &t->generic.table;
  const size_t es = ht->entry_size;
  // The bucket array itself is remembered as well as its contents, because the table may move to
  // another array if it grows.
  buckets_ = ht->buckets;
  size_ = ht->size;
  count_ = ht->count;
  frozen_ = ht->frozen != 0;
  heads_.assign(ht->buckets, ht->buckets + ht->size);
  bytes_.clear();
  bytes_.reserve(size_t{ht->count} * es);
  // Entries are saved as raw bytes with no key, so the walk order is the only record of which
  // bytes belong to which entry.
  for_each_entry(ht->buckets, ht->size, [&](tov_hash_entry *p) {
    const auto *raw = reinterpret_cast<const unsigned char *>(p);
    bytes_.insert(bytes_.end(), raw, raw + es);
  });
  undefs_ = t->generic.undefs;
  undefs_tail_ = t->generic.undefs_tail;
  dynamic_symbol_count_ = t->dynamic_symbol_count;
  // Everything the table allocates from here on goes when the library
  // turns out unused.
  mark_ = tov_hash_allocate(ht, 1);
  if (mark_ == nullptr) return false;
  taken_ = true;
  notice_as_needed(info, file, 0);
  return true;
}

// The order matters: string references are dropped while the library's entries are still
// reachable, then the old chains and bytes go back, and memory is freed last.
void tov_elf_as_needed_snapshot::restore(tov_link_info *info, tov *file, uint32_t slot_count) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  tov_hash_table *ht = &t->generic.table;
  const size_t es = ht->entry_size;
  // The names of the dynamic symbols numbered since the copy leave .dynstr.
  if (t->dynamic_strings != nullptr)
    for_each_entry(ht->buckets, ht->size, [&](tov_hash_entry *p) {
      tov_elf_link_hash_entry *h = elf_entry(reinterpret_cast<tov_link_hash_entry *>(p));
      // An index of -1 means the symbol is not dynamic. With a saved count of 5, a symbol numbered
      // 7 gives up its name and one numbered 3 keeps it.
      if (h->dynamic_index != -1 &&
          static_cast<uint32_t>(h->dynamic_index) >= dynamic_symbol_count_)
        tov_elf_strtab_drop_reference(t->dynamic_strings, h->dynstr_offset);
    });
  // The saved bytes go back in the order they were taken; a common keeps
  // the larger size and alignment the library gave it.
  ht->buckets = buckets_;
  tov_hash_set_size(ht, size_);
  std::copy(heads_.begin(), heads_.end(), buckets_);
  const unsigned char *src = bytes_.data();
  auto put_back = [&](tov_hash_entry *p) {
    auto *h = reinterpret_cast<tov_link_hash_entry *>(p);
    // The size and alignment are picked up before the copy below overwrites the entry.
    const bool common = h->type == tov_link_hash_common && h->common_info != nullptr;
    const tov_size_type size = common ? h->common_size : 0;
    const uint32_t align = common ? h->common_info->alignment_power : 0;
    std::memcpy(static_cast<void *>(p), src, es);
    src += es;
    // Only an entry that was common both before and after the copy is adjusted. If its size was 8
    // and the library raised it to 16, it stays 16.
    if (common && h->type == tov_link_hash_common && h->common_info != nullptr) {
      if (size > h->common_size) h->common_size = size;
      if (align > h->common_info->alignment_power) h->common_info->alignment_power = align;
    }
  };
  // The walk follows the restored chains, which are the chains of the copy.
  for_each_entry(buckets_, size_, put_back);
  ht->count = count_;
  ht->frozen = frozen_ ? 1 : 0;
  t->generic.undefs = undefs_;
  t->generic.undefs_tail = undefs_tail_;
  t->dynamic_symbol_count = dynamic_symbol_count_;
  tov_elf_obj_data *d = tov_elf_data(file);
  // These slots may point at entries that are about to be freed, so they are cleared first.
  if (d->sym_hashes != nullptr && slot_count != 0)
    std::memset(static_cast<void *>(d->sym_hashes), 0, sizeof(void *) * slot_count);
  notice_as_needed(info, file, 1);
  // This releases the marker and what was allocated from the pool after it, so nothing restored
  // may point there.
  objpool_free_from(ht->pool, mark_);
  mark_ = nullptr;
  taken_ = false;
  heads_ = {};
  bytes_ = {};
}

// The library is used, so the table stays as it is and only the saved copy is discarded. The
// marker is not freed, because live entries may lie behind it.
void tov_elf_as_needed_snapshot::keep(tov_link_info *info, tov *file) {
  notice_as_needed(info, file, 2);
  taken_ = false;
  heads_ = {};
  bytes_ = {};
}

// ---------------------------------------------------------------------
// The use test of an --as-needed library.

namespace {
// A library of the link names `name` in a DT_NEEDED entry.  An unused
// --as-needed library keeps its entries in the list, but is not part of
// the link: its needs are nobody's.
bool on_needed_list(const tov_elf_link_hash_table *t, const char *name) {
  // Class bit 1 on the owner marks a library not yet found to be used. An entry without an owner
  // counts as needed.
  for (const tov_elf_needed_entry *n = t->needed_list; n != nullptr; n = n->next)
    if (n->name != nullptr && name != nullptr && std::strcmp(n->name, name) == 0 &&
        (n->owner == nullptr || (tov_elf_dynamic_library_class(n->owner) & 1u) == 0))
      return true;
  return false;
}
}  // namespace

bool _tov_elf_note_shared_use(tov *file, tov_link_info *info, tov_elf_link_hash_entry *h,
                              const char *name, bool dynamic, tov *referencing_file,
                              bool *add_needed) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  tov_elf_obj_data *d = tov_elf_data(file);
  // Bit 1 marks a library that waits for a use. Bit 8 marks one that a regular object may not rely
  // on directly.
  const uint32_t cls = d->dyn_lib_class;
  // Either a regular object refers to the symbol, or another shared object does while this library
  // is still waiting and no library in the link names it as needed.
  const bool used = (dynamic && h->regular_ref) ||
                    (h->shared_ref && (cls & 1u) != 0 && !on_needed_list(t, d->dt_name));
  if (!used) return true;
  // Only a known, regular referencing file leads to the error; a reference from a shared object
  // passes.
  if (referencing_file != nullptr && (referencing_file->flags & TOV_DYNAMIC) == 0 &&
      (cls & 8u) != 0) {
    _tov_error_handler("%B: undefined reference to symbol '%s'", referencing_file, name);
    _tov_error_handler("note: '%s' is defined in DSO %B so try adding it to the linker command "
                       "line",
                       file, name);
    tov_set_error(tov_error_invalid_operation);
    return false;
  }
  // Clearing the bit makes the library part of the link, and from then on `on_needed_list` counts
  // its own needs too.
  d->dyn_lib_class = cls & ~1u;
  *add_needed = true;
  const int r = _tov_elf_add_needed_tag(file, info, d->dt_name, true);
  if (r < 0) return false;
  // `_tov_elf_begin_shared_object` has already looked for this tag and reports a duplicate as
  // already linked, so finding one here would break that order.
  TOV_ASSERT(kModule, r != 1);
  return true;
}

// ---------------------------------------------------------------------
// Weak aliases.

bool _tov_elf_link_weak_aliases(tov_link_info *info, tov *file, tov_elf_link_hash_entry **slots,
                                uint32_t slot_count,
                                const std::vector<tov_elf_link_hash_entry *> &candidates) {
  if (candidates.empty()) return true;
  const tov_elf_backend *b = tov_elf_backend_of(file);
  auto function = [b](uint32_t type) {
    if (type == STT_NOTYPE) return false;
    return b != nullptr && b->type_is_function != nullptr ? b->type_is_function(type)
                                                          : _tov_elf_type_is_function(type);
  };
  // Only defined symbols that are not functions can serve as aliases; empty slots are skipped.
  std::vector<tov_elf_link_hash_entry *> sorted;
  sorted.reserve(slot_count);
  for (uint32_t i = 0; i < slot_count; ++i) {
    tov_elf_link_hash_entry *h = slots[i];
    if (h != nullptr && is_defined(&h->generic) && !function(h->elf_type)) sorted.push_back(h);
  }
  // The binary searches below need this order to begin with the same keys as `before`: value, then
  // section id.
  std::sort(sorted.begin(), sorted.end(),
            [](const tov_elf_link_hash_entry *x, const tov_elf_link_hash_entry *y) {
              return _tov_elf_compare_weak_candidates(x, y) < 0;
            });
  // Address order: value, then section id.
  auto before = [](const tov_elf_link_hash_entry *x, const tov_elf_link_hash_entry *y) {
    if (x->generic.def_value != y->generic.def_value)
      return x->generic.def_value < y->generic.def_value;
    const int32_t ix = x->generic.def_section != nullptr ? x->generic.def_section->id : 0;
    const int32_t iy = y->generic.def_section != nullptr ? y->generic.def_section->id : 0;
    return ix < iy;
  };
  for (tov_elf_link_hash_entry *c : candidates) {
    // A candidate may have become common or indirect since it was collected. It then has no
    // address to match and is left without an alias.
    const uint8_t kind = c->generic.type;
    TOV_ASSERT(kModule, is_defined(&c->generic) || kind == tov_link_hash_common ||
                            kind == tov_link_hash_indirect);
    c->weak_alias = nullptr;
    if (!is_defined(&c->generic)) continue;
    // The range from lo to hi holds every definition at the candidate's address, since `before`
    // ignores size.
    auto lo = std::lower_bound(sorted.begin(), sorted.end(), c, before);
    auto hi = std::upper_bound(lo, sorted.end(), c, before);
    // The largest of the definitions at the address, other than the
    // candidate itself.
    tov_elf_link_hash_entry *alias = nullptr;
    // Larger definitions sort later, so the walk starts at the end. With sizes 4, 8 and 16 at one
    // address, a candidate of size 16 gets the one of size 8, and the others get the one of size
    // 16.
    for (auto it = hi; it != lo;) {
      --it;
      if (*it != c) {
        alias = *it;
        break;
      }
    }
    if (alias == nullptr) continue;
    c->weak_alias = alias;
    // If either name is dynamic, the other must be too, so that both are visible at run time. This
    // test covers a dynamic alias and the next one a dynamic candidate.
    if (alias->dynamic_index != -1 && c->dynamic_index == -1 &&
        !tov_elf_add_dynamic_symbol(info, c))
      return false;
    if (c->dynamic_index != -1 && alias->dynamic_index == -1 &&
        !tov_elf_add_dynamic_symbol(info, alias))
      return false;
  }
  return true;
}
