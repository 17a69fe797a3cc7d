// Sections: the standard sections, creation, lookup, enumeration and
// contents (see tov/section.h).
//
// Invariant: every section of a descriptor lives in an entry of its
// section name table and stands in its section list; entries of the same
// name stand together in one bucket chain.  The standard sections belong
// to no descriptor and no table.
#include "tov/section.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/objpool.h"
#include "tov/bytes.h"
#include "tov/compress.h"
#include "tov/libtov.h"
#include "tov/symbols.h"
#include "tov/targets.h"
#include "tov/tovio.h"

namespace {

// Created sections number from 16 in creation order; 0-3 are the standard
// sections.
int32_t section_id = 16;

tov_symbol standard_symbols[4] = {
    {nullptr, "*COM*", 0, TOVSYM_SECTION_SYM, &tov_com_section, nullptr},
    {nullptr, "*UND*", 0, TOVSYM_SECTION_SYM, &tov_und_section, nullptr},
    {nullptr, "*ABS*", 0, TOVSYM_SECTION_SYM, &tov_abs_section, nullptr},
    {nullptr, "*IND*", 0, TOVSYM_SECTION_SYM, &tov_ind_section, nullptr},
};

constexpr tov_section standard_section(const char *name, int32_t id,
                                       uint32_t flags, tov_section *self,
                                       tov_symbol *symbol) {
  tov_section s{};
  s.name = name;
  s.id = id;
  s.flags = flags;
  s.state = SEC_STATE_GC_MARK;
  s.output_section = self;
  s.symbol = symbol;
  s.symbol_slot = &self->symbol;
  return s;
}

}  // namespace

constinit tov_section tov_com_section =
    standard_section("*COM*", 0, SEC_IS_COMMON, &tov_com_section, &standard_symbols[0]);
constinit tov_section tov_und_section =
    standard_section("*UND*", 1, 0, &tov_und_section, &standard_symbols[1]);
constinit tov_section tov_abs_section =
    standard_section("*ABS*", 2, 0, &tov_abs_section, &standard_symbols[2]);
constinit tov_section tov_ind_section =
    standard_section("*IND*", 3, 0, &tov_ind_section, &standard_symbols[3]);

namespace {

tov_section *standard_section_named(const char *name) {
  if (name[0] != '*') return nullptr;
  if (std::strcmp(name, "*ABS*") == 0) return &tov_abs_section;
  if (std::strcmp(name, "*COM*") == 0) return &tov_com_section;
  if (std::strcmp(name, "*UND*") == 0) return &tov_und_section;
  if (std::strcmp(name, "*IND*") == 0) return &tov_ind_section;
  return nullptr;
}

tov_section_entry *entry_of(tov_section *section) {
  return reinterpret_cast<tov_section_entry *>(
      reinterpret_cast<char *>(section) - offsetof(tov_section_entry, section));
}

tov_section_entry *as_section_entry(tov_hash_entry *e) {
  return reinterpret_cast<tov_section_entry *>(e);
}

bool refuse_after_output(tov *file) {
  if (file->output_begun) {
    tov_set_error(tov_error_invalid_operation);
    return true;
  }
  return false;
}

// Takes an entry whose section could not be made out of its bucket again,
// so that no nameless section can be found later.
// False when the entry is not in its bucket.
bool drop_entry(tov_hash_table *table, tov_hash_entry *entry) {
  tov_hash_entry **p = &table->buckets[tov_hash_bucket(table, entry->hash)];
  while (*p != nullptr && *p != entry) p = &(*p)->next;
  if (*p == nullptr) return false;
  *p = entry->next;
  return true;
}

// Puts an entry whose key and hashes are set at the head of its bucket.
void link_at_head(tov_hash_table *table, tov_hash_entry *entry) {
  tov_hash_entry **head = &table->buckets[tov_hash_bucket(table, entry->hash)];
  entry->next = *head;
  *head = entry;
}

// Fills the zeroed section of a fresh entry and runs the target's set-up;
// null (the entry taken out again) when that refuses.
tov_section *make_section(tov *file, tov_hash_entry *entry, const char *name,
                          uint32_t flags) {
  tov_section *s = &as_section_entry(entry)->section;
  s->name = name;
  s->flags = flags;
  s->id = section_id;
  s->index = static_cast<int32_t>(file->section_count);
  s->owner = file;
  s->symbol_slot = &s->symbol;
  if (file->target != nullptr && file->target->init_new_section != nullptr &&
      !file->target->init_new_section(file, s)) {
    drop_entry(&file->section_table, entry);
    return nullptr;
  }
  ++section_id;
  ++file->section_count;
  s->prev = file->section_last;
  s->next = nullptr;
  if (file->section_last != nullptr)
    file->section_last->next = s;
  else
    file->sections = s;
  file->section_last = s;
  return s;
}

// The key of a name in a section table.  Nothing walks a section table
// bucket by bucket (sections are listed in their own chain), so its
// buckets decide no order anywhere, and a name is hashed here a word at a
// time instead of with the walk hash of the tables whose order reaches
// the outputs.  Every use of a section table goes through this file.
tov_hash_key section_key(const char *name) {
  const size_t n = std::strlen(name);
  const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
  uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
  // Whole words up to the last one, then the last eight bytes (which may
  // overlap the words before; shorter names in overlapping halves).
  for (size_t i = 0; i + 8 < n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  uint64_t tail = 0;
  if (n >= 8) {
    std::memcpy(&tail, p + n - 8, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    tail = uint64_t{a} << 32 | b;
  } else if (n != 0) {
    tail = uint64_t{p[0]} << 16 | uint64_t{p[n >> 1]} << 8 | p[n - 1];
  }
  h = (h ^ tail) * 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 29;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 32;
  // The check word is never 0 (0 means unknown).
  return {name, static_cast<uint32_t>(h), static_cast<uint32_t>(h >> 32) | 1u, n};
}

// A fresh section entry for `name` from the table's pool, as the table's
// own constructor makes it; null (with the library's error) when the
// pool is out of memory.  The constructor is called only when it is
// another one.
tov_hash_entry *new_section_entry(tov_hash_table *table, const char *name) {
  if (table->new_entry != tov_section_hash_newfunc) return table->new_entry(nullptr, table, name);
  void *memory = objpool_zalloc(table->pool, sizeof(tov_section_entry));
  if (memory == nullptr) {
    tov_set_error(tov_error_no_memory);
    return nullptr;
  }
  return static_cast<tov_hash_entry *>(memory);
}

// Enters `key` as a new entry at the head of its bucket (the table's own
// insertion where the table grows, or is released).
tov_hash_entry *insert_section_key(tov_hash_table *table, const tov_hash_key &key) {
  if (table->buckets == nullptr ||
      (!table->frozen && uint64_t{table->count} + 1 > uint64_t{table->size} * 3 / 4))
    return tov_hash_insert_key(table, key);
  tov_hash_entry *e = new_section_entry(table, key.string);
  if (e == nullptr) return nullptr;
  e->string = key.string;
  e->hash = key.hash;
  e->check = key.check;
  link_at_head(table, e);
  ++table->count;
  return e;
}

// The entry of `name`, made when `create` asks for it and there is none;
// null when a released table (which finds and makes nothing) is asked,
// with "Memory exhausted" for a creation.
tov_hash_entry *section_lookup(tov_hash_table *table, const char *name, bool create) {
  if (table->buckets == nullptr) {
    if (create) tov_set_error(tov_error_no_memory);
    return nullptr;
  }
  const tov_hash_key key = section_key(name);
  if (tov_hash_entry *e = tov_hash_find_key(table, key)) return e;
  return create ? insert_section_key(table, key) : nullptr;
}

}  // namespace

bool tov_is_standard_section_name(const char *name) {
  return standard_section_named(name) != nullptr;
}

tov_hash_entry *tov_section_hash_newfunc(tov_hash_entry *memory,
                                         tov_hash_table *table,
                                         const char *string) {
  if (memory == nullptr) {
    // A fresh entry from the pool, zeroed only where the pool may have
    // handed the memory out before.
    memory = static_cast<tov_hash_entry *>(objpool_zalloc(table->pool, sizeof(tov_section_entry)));
    if (memory == nullptr) {
      tov_set_error(tov_error_no_memory);
      return nullptr;
    }
    return tov_hash_base_entry_new(memory, table, string);
  }
  tov_hash_base_entry_new(memory, table, string);
  std::memset(&as_section_entry(memory)->section, 0, sizeof(tov_section));
  return memory;
}

namespace {
constexpr uint32_t kSectionTableBuckets = 251;
}  // namespace

bool _tov_init_section_table(tov *file) {
  return tov_hash_table_init_with_size(&file->section_table,
                                       tov_section_hash_newfunc,
                                       sizeof(tov_section_entry), kSectionTableBuckets);
}

bool _tov_section_table_is_fresh(const tov *file) {
  return file->sections == nullptr && file->section_count == 0 &&
         file->section_table.buckets != nullptr && file->section_table.count == 0 &&
         file->section_table.size == kSectionTableBuckets;
}

tov_section *tov_section_for_name(tov *file, const char *name) {
  if (refuse_after_output(file)) return nullptr;
  // The standard sections are shared by every descriptor: no target may
  // set them up for one descriptor (a section symbol made in one file's
  // arena would outlive it), so they come back as they are.
  if (tov_section *std_section = standard_section_named(name)) return std_section;
  tov_hash_entry *e = section_lookup(&file->section_table, name, true);
  if (e == nullptr) return nullptr;
  tov_section *s = &as_section_entry(e)->section;
  if (s->name != nullptr) return s;
  return make_section(file, e, name, 0);
}

tov_section *tov_new_section_with_flags(tov *file, const char *name,
                                        uint32_t flags) {
  if (refuse_after_output(file)) return nullptr;
  if (standard_section_named(name) != nullptr) return nullptr;
  tov_hash_entry *e = section_lookup(&file->section_table, name, true);
  if (e == nullptr) return nullptr;
  if (as_section_entry(e)->section.name != nullptr) return nullptr;
  return make_section(file, e, name, flags);
}

tov_section *tov_new_section(tov *file, const char *name) {
  return tov_new_section_with_flags(file, name, 0);
}

tov_section *tov_append_section_with_flags(tov *file, const char *name,
                                           uint32_t flags) {
  if (refuse_after_output(file)) return nullptr;
  tov_hash_table *table = &file->section_table;
  const tov_hash_key key = section_key(name);
  tov_hash_entry *first = tov_hash_find_key(table, key);
  tov_hash_entry *e;
  if (first != nullptr) {
    // Same-named sections stand together: the new one right behind the
    // first.
    e = new_section_entry(table, name);
    if (e == nullptr) return nullptr;
    e->string = first->string;
    e->hash = first->hash;
    e->check = first->check;
    e->next = first->next;
    first->next = e;
  } else {
    e = insert_section_key(table, key);
    if (e == nullptr) return nullptr;
  }
  return make_section(file, e, name, flags);
}

tov_section *tov_append_section(tov *file, const char *name) {
  return tov_append_section_with_flags(file, name, 0);
}

bool _tov_generic_create_section_symbol(tov *file, tov_section *section) {
  tov_symbol *sym = file->target->new_empty_symbol(file);
  if (sym == nullptr) return false;
  sym->name = section->name;
  sym->value = 0;
  sym->flags = TOVSYM_SECTION_SYM;
  sym->section = section;
  section->symbol = sym;
  section->symbol_slot = &section->symbol;
  return true;
}

// ---------------------------------------------------------------------

tov_section *tov_section_by_name(tov *file, const char *name) {
  tov_hash_entry *e = section_lookup(&file->section_table, name, false);
  return e ? &as_section_entry(e)->section : nullptr;
}

tov_section *tov_next_section_with_same_name(tov_section *section) {
  if (section->owner == nullptr) return nullptr;  // a standard section
  tov_hash_entry *self = &entry_of(section)->root;
  for (tov_hash_entry *e = self->next; e != nullptr; e = e->next)
    if (e->hash == self->hash && std::strcmp(e->string, self->string) == 0)
      return &as_section_entry(e)->section;
  return nullptr;
}

tov_section *tov_linker_created_section_by_name(tov *file, const char *name) {
  for (tov_section *s = tov_section_by_name(file, name); s != nullptr;
       s = tov_next_section_with_same_name(s))
    if (s->flags & SEC_LINKER_CREATED) return s;
  return nullptr;
}

tov_section *tov_section_by_name_matching(tov *file, const char *name,
                                          tov_section_predicate pred,
                                          void *data) {
  tov_hash_entry *e = section_lookup(&file->section_table, name, false);
  if (e == nullptr) return nullptr;
  uint32_t hash = e->hash;
  // Same-named sections stand together in the chain.
  for (; e != nullptr && e->hash == hash && std::strcmp(e->string, name) == 0;
       e = e->next) {
    tov_section *s = &as_section_entry(e)->section;
    if (pred(file, s, data)) return s;
  }
  return nullptr;
}

tov_section *tov_first_section_matching(tov *file, tov_section_predicate pred,
                                        void *data) {
  for (tov_section *s = file->sections; s != nullptr; s = s->next)
    if (pred(file, s, data)) return s;
  return nullptr;
}

char *tov_get_unique_section_name(tov *file, const char *templ, int *counter) {
  long num = counter ? *counter : 1;
  std::string name;
  for (;; ++num) {
    if (num > 999999) TOV_ABORT("tov/section", "tov_get_unique_section_name");
    name = std::string(templ) + "." + std::to_string(num);
    if (tov_section_by_name(file, name.c_str()) == nullptr) break;
  }
  if (counter) *counter = static_cast<int>(num + 1);
  char *result = static_cast<char *>(tov_heap_alloc(name.size() + 1));
  if (result != nullptr) std::memcpy(result, name.c_str(), name.size() + 1);
  return result;
}

// ---------------------------------------------------------------------

void tov_map_over_sections(tov *file, tov_section_fn fn, void *data) {
  uint32_t visited = 0;
  for (tov_section *s = file->sections; s != nullptr; s = s->next, ++visited)
    fn(file, s, data);
  if (visited != file->section_count)
    TOV_ABORT("tov/section", "tov_map_over_sections");
}

void _tov_reset_section_list(tov *file) {
  file->sections = nullptr;
  file->section_last = nullptr;
  file->section_count = 0;
  tov_hash_table *t = &file->section_table;
  if (t->buckets != nullptr)
    std::memset(t->buckets, 0, sizeof(tov_hash_entry *) * t->size);
}

void tov_section_rename(tov *file, tov_section *section, const char *new_name) {
  section->name = new_name;
  if (section->owner == nullptr) return;
  // Out of its bucket, and in again at the head of the new name's one.
  tov_hash_table *table = &file->section_table;
  tov_hash_entry *entry = &entry_of(section)->root;
  if (!drop_entry(table, entry)) TOV_ABORT("tov/section", "tov_section_rename");
  const tov_hash_key key = section_key(new_name);
  entry->string = new_name;
  entry->hash = key.hash;
  entry->check = key.check;
  link_at_head(table, entry);
}

bool tov_store_section_flags(tov *, tov_section *section, uint32_t flags) {
  section->flags = flags;
  return true;
}

bool tov_store_section_size(tov *file, tov_section *section,
                            tov_size_type size) {
  if (refuse_after_output(file)) return false;
  section->size = size;
  return true;
}

// ---------------------------------------------------------------------

tov_size_type tov_section_read_bound(const tov *file, const tov_section *section) {
  if (file->direction != tov_dir_write && section->input_size != 0)
    return section->input_size;
  return section->size;
}

namespace {

bool range_exceeds(tov_file_ptr offset, tov_size_type count, tov_size_type bound) {
  return offset > bound || count > bound - offset;
}

// The generic read of `count` (not 0) bytes at `offset` inside the
// section's read bound.
bool read_from_file(tov *file, tov_section *section, void *buffer, tov_file_ptr offset,
                    tov_size_type count) {
  if (tov_section_compress_status(section) != TOV_COMPRESS_NONE) {
    _tov_error_handler("%B: unable to get decompressed section %A", file, section);
    tov_set_error(tov_error_invalid_operation);
    return false;
  }
  uint64_t where;
  if (tov_add_overflows(section->filepos, offset, &where) || where > INT64_MAX) {
    tov_set_error(tov_error_bad_value);
    return false;
  }
  if (tov_read_at_cached(file, where, buffer, count)) return true;
  if (tov_file_seek(file, static_cast<int64_t>(where), 0) != 0) return false;
  return tov_read_bytes(buffer, count, file) == static_cast<int64_t>(count);
}

}  // namespace

bool tov_read_section_contents(tov *file, tov_section *section, void *buffer,
                               tov_file_ptr offset, tov_size_type count) {
  if (section->flags & SEC_CONSTRUCTOR) {
    std::memset(buffer, 0, count);
    return true;
  }
  if (range_exceeds(offset, count, tov_section_read_bound(file, section))) {
    tov_set_error(tov_error_bad_value);
    return false;
  }
  if (count == 0) return true;
  if ((section->flags & SEC_HAS_CONTENTS) == 0) {
    std::memset(buffer, 0, count);
    return true;
  }
  if (section->flags & SEC_IN_MEMORY) {
    if (section->contents == nullptr) {
      section->flags &= ~SEC_IN_MEMORY;
      tov_set_error(tov_error_invalid_operation);
      return false;
    }
    std::memcpy(buffer, section->contents + offset, count);
    return true;
  }
  // The generic read without its call and its second range check.
  if (file->target->read_section_contents == _tov_generic_read_section_contents)
    return read_from_file(file, section, buffer, offset, count);
  return file->target->read_section_contents(file, section, buffer, offset, count);
}

bool tov_write_section_contents(tov *file, tov_section *section,
                                const void *data, tov_file_ptr offset,
                                tov_size_type count) {
  if ((section->flags & SEC_HAS_CONTENTS) == 0) {
    tov_set_error(tov_error_no_contents);
    return false;
  }
  if (range_exceeds(offset, count, section->size)) {
    tov_set_error(tov_error_bad_value);
    return false;
  }
  if (file->direction != tov_dir_write && file->direction != tov_dir_both) {
    tov_set_error(tov_error_invalid_operation);
    return false;
  }
  if (section->contents != nullptr && count != 0 &&
      static_cast<const void *>(section->contents + offset) != data)
    std::memmove(section->contents + offset, data, count);
  if (!file->target->write_section_contents(file, section, data, offset, count))
    return false;
  file->output_begun = 1;
  return true;
}

bool tov_read_section_contents_alloc(tov *file, tov_section *section,
                                     uint8_t **out) {
  *out = nullptr;
  return tov_get_full_section_contents(file, section, out);
}

bool _tov_generic_read_section_contents(tov *file, tov_section *section,
                                        void *buffer, tov_file_ptr offset,
                                        tov_size_type count) {
  if (count == 0) return true;
  // The compression check comes before the range check.
  if (tov_section_compress_status(section) == TOV_COMPRESS_NONE &&
      range_exceeds(offset, count, tov_section_read_bound(file, section))) {
    tov_set_error(tov_error_invalid_operation);
    return false;
  }
  return read_from_file(file, section, buffer, offset, count);
}

bool _tov_generic_write_section_contents(tov *file, tov_section *section,
                                         const void *data, tov_file_ptr offset,
                                         tov_size_type count) {
  if (count == 0) return true;
  uint64_t where;
  if (tov_add_overflows(section->filepos, offset, &where) || where > INT64_MAX) {
    tov_set_error(tov_error_bad_value);
    return false;
  }
  if (tov_file_seek(file, static_cast<int64_t>(where), 0) != 0) return false;
  return tov_write_bytes(data, count, file) == static_cast<int64_t>(count);
}

bool _tov_generic_get_section_contents_in_window(tov *, tov_section *, void *,
                                                 tov_file_ptr, tov_size_type) {
  TOV_ABORT("tov/section", "_tov_generic_get_section_contents_in_window");
}

bool _tov_generic_not_group_section(tov *, tov_section *) { return false; }
bool _tov_generic_keep_group(tov *, tov_section *) { return true; }
