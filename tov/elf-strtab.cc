// Reference-counted ELF string tables with tail sharing (see
// tov/elf-strtab.h).
//
// A finished .shstrtab holding ".text", ".rel.text" and ".data":
//   \0 .rel.text\0 .data\0        (".text" lives at the offset of ".rel.text" + 4)
#include "tov/elf-strtab.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tov/libtov.h"
#include "tov/tov.h"
#include "tov/tovio.h"

namespace {

// Keeps section-name style strings in a hash table, numbers them through an array, and later turns
// the numbers into byte offsets. The calls have an order: add strings and adjust references,
// assign offsets once, fetch a final offset for each reference, then write. An entry's length and
// its union change meaning on the way: the union holds the index, then for a tail the entry
// containing it, then the offset, while a negative length marks a tail. The last two functions
// serve a different table type, used for symbol names, and only create and write it.
constexpr const char kModule[] = "tov/elf-strtab";

// Hash-table callback that creates an entry, allocating only if no memory was passed in. A length
// of 0 marks a string without an index, which tov_elf_strtab_add_string tests for.
tov_hash_entry *strtab_new_entry(tov_hash_entry *memory, tov_hash_table *table,
                                 const char *string) {
  if (memory == nullptr)
    memory = static_cast<tov_hash_entry *>(
        tov_hash_allocate(table, sizeof(tov_elf_strtab_entry)));
  if (memory == nullptr) return nullptr;
  tov_hash_base_entry_new(memory, table, string);
  auto *e = reinterpret_cast<tov_elf_strtab_entry *>(memory);
  e->length = 0;
  e->refcount = 0;
  e->u.index = 0;
  return memory;
}

const char *text(const tov_elf_strtab_entry *e) { return e->root.string; }

// True when `longer` (of `llen` characters) ends with `shorter`.
bool ends_with(const char *longer, size_t llen, const char *shorter,
               size_t slen) {
  return slen <= llen && std::memcmp(longer + llen - slen, shorter, slen) == 0;
}

}  // namespace

tov_elf_strtab *tov_elf_strtab_create() {
  auto *t = static_cast<tov_elf_strtab *>(tov_heap_zalloc(sizeof(tov_elf_strtab)));
  if (t == nullptr) return nullptr;
  if (!tov_hash_table_init(&t->table, strtab_new_entry,
                           sizeof(tov_elf_strtab_entry))) {
    std::free(t);
    return nullptr;
  }
  // Slot 0 stands for the empty string and has no entry, so loops over the array start at 1.
  t->size = 1;
  t->alloced = 64;
  t->array = static_cast<tov_elf_strtab_entry **>(
      tov_heap_zalloc_array(t->alloced, sizeof(tov_elf_strtab_entry *)));
  if (t->array == nullptr) {
    tov_hash_table_release(&t->table);
    std::free(t);
    return nullptr;
  }
  return t;
}

void tov_elf_strtab_release(tov_elf_strtab *table) {
  if (table == nullptr) return;
  tov_hash_table_release(&table->table);
  std::free(table->array);
  std::free(table);
}

// Returns an index, not an offset. Adding ".text" twice to a new table gives index 1 both times
// and a count of 2. The empty string is always index 0 and is not counted.
uint32_t tov_elf_strtab_add_string(tov_elf_strtab *table, const char *string,
                                   bool copy) {
  if (*string == 0) return 0;
  TOV_ASSERT(kModule, table->sec_size == 0);
  auto *e = reinterpret_cast<tov_elf_strtab_entry *>(
      tov_hash_lookup(&table->table, string, true, copy));
  if (e == nullptr) return TOV_ELF_STRTAB_FAIL;
  e->refcount++;
  if (e->length != 0) return e->u.index;

  // The stored length includes the NUL and must fit a signed 32-bit value, because the sign is
  // used later to mark tails.
  size_t len = std::strlen(string) + 1;
  TOV_ASSERT(kModule, len <= INT32_MAX);
  if (table->size == table->alloced) {
    // A failed growth keeps the old array, so the table stays usable; the
    // entry is left unnumbered and a later add retries.
    if (table->alloced > UINT32_MAX / 2) {
      e->refcount--;
      tov_set_error(tov_error_no_memory);
      return TOV_ELF_STRTAB_FAIL;
    }
    uint32_t grown = table->alloced * 2;
    auto *array = static_cast<tov_elf_strtab_entry **>(tov_heap_realloc_array(
        table->array, grown, sizeof(tov_elf_strtab_entry *)));
    if (array == nullptr) {
      e->refcount--;
      return TOV_ELF_STRTAB_FAIL;
    }
    table->array = array;
    table->alloced = grown;
  }
  e->length = static_cast<int32_t>(len);
  e->u.index = table->size++;
  table->array[e->u.index] = e;
  return e->u.index;
}

// The empty string and the failure value are ignored, so a caller can pass on the result of an add
// unchecked.
void tov_elf_strtab_take_reference(tov_elf_strtab *table, uint32_t index) {
  if (index == 0 || index == TOV_ELF_STRTAB_FAIL) return;
  TOV_ASSERT(kModule, table->sec_size == 0);
  TOV_ASSERT(kModule, index < table->size);
  if (index >= table->size) return;
  table->array[index]->refcount++;
}

void tov_elf_strtab_drop_reference(tov_elf_strtab *table, uint32_t index) {
  if (index == 0 || index == TOV_ELF_STRTAB_FAIL) return;
  TOV_ASSERT(kModule, table->sec_size == 0);
  TOV_ASSERT(kModule, index < table->size);
  if (index >= table->size) return;
  TOV_ASSERT(kModule, table->array[index]->refcount > 0);
  if (table->array[index]->refcount > 0) table->array[index]->refcount--;
}

// Strings and indexes survive, so references can be taken again. A string whose count is still 0
// when offsets are assigned gets no bytes.
void tov_elf_strtab_forget_references(tov_elf_strtab *table) {
  for (uint32_t i = 1; i < table->size; ++i) table->array[i]->refcount = 0;
}

// Until offsets are assigned the result is the number of slots, slot 0 included; only afterwards
// is it a count of bytes.
uint32_t _tov_elf_strtab_byte_size(const tov_elf_strtab *table) {
  return table->sec_size != 0 ? table->sec_size : table->size;
}

// Compares from the last character backwards. ".text" and ".rel.text" agree on five characters, so
// the shorter sorts first; this is what places a string before those that end with it.
int _tov_elf_strtab_suffix_order(const tov_elf_strtab_entry *a,
                                 const tov_elf_strtab_entry *b) {
  // During assignment `length` is the text length.
  uint32_t alen = static_cast<uint32_t>(a->length);
  uint32_t blen = static_cast<uint32_t>(b->length);
  uint32_t n = std::min(alen, blen);
  const unsigned char *as = reinterpret_cast<const unsigned char *>(text(a)) + alen;
  const unsigned char *bs = reinterpret_cast<const unsigned char *>(text(b)) + blen;
  for (uint32_t i = 0; i < n; ++i) {
    int d = int(*--as) - int(*--bs);
    if (d != 0) return d;
  }
  return alen < blen ? -1 : alen > blen ? 1 : 0;
}

// Drops unreferenced strings, finds tails, then places the whole strings and finally the tails. If
// the sort array cannot be allocated, sharing is skipped and each string gets its own bytes, which
// gives a larger but valid table.
void tov_elf_strtab_assign_offsets(tov_elf_strtab *table) {
  auto **sorted = static_cast<tov_elf_strtab_entry **>(tov_heap_alloc_array(
      table->size, sizeof(tov_elf_strtab_entry *)));
  uint32_t count = 0;
  for (uint32_t i = 1; i < table->size; ++i) {
    tov_elf_strtab_entry *e = table->array[i];
    if (e->refcount == 0) {
      e->length = 0;
    } else if (sorted != nullptr) {
      // Takes the NUL off for the comparison; the loop below puts it back for each sorted entry.
      e->length--;
      sorted[count++] = e;
    }
  }

  if (sorted != nullptr) {
    // Sorted by reversed text, a string is followed by the strings it is a
    // tail of; walking from the end, the current entry is the longest text
    // of the run that earlier entries can share.
    std::sort(sorted, sorted + count,
              [](const tov_elf_strtab_entry *a, const tov_elf_strtab_entry *b) {
                return _tov_elf_strtab_suffix_order(a, b) < 0;
              });
    if (count > 0) {
      tov_elf_strtab_entry *current = sorted[count - 1];
      current->length++;
      for (uint32_t i = count - 1; i-- > 0;) {
        tov_elf_strtab_entry *e = sorted[i];
        e->length++;
        // With ".data", ".text" and ".rel.text" sorted in that order, ".rel.text" is current with
        // length 10, ".text" becomes its tail with length -6, and ".data" does not match and
        // becomes current.
        if (current->length > e->length &&
            ends_with(text(current), size_t(current->length) - 1, text(e),
                      size_t(e->length) - 1)) {
          e->u.suffix = current;
          e->length = -e->length;
        } else {
          current = e;
        }
      }
    }
    std::free(sorted);
  }

  // Byte 0 is the NUL of the empty string.
  uint32_t offset = 1;
  for (uint32_t i = 1; i < table->size; ++i) {
    tov_elf_strtab_entry *e = table->array[i];
    if (e->refcount != 0 && e->length > 0) {
      e->u.offset = offset;
      offset += static_cast<uint32_t>(e->length);
    }
  }
  table->sec_size = offset;
  // Tails point at entries with positive lengths, whose offsets are final.
  for (uint32_t i = 1; i < table->size; ++i) {
    tov_elf_strtab_entry *e = table->array[i];
    if (e->refcount != 0 && e->length < 0) {
      tov_elf_strtab_entry *whole = e->u.suffix;
      // Adding the negative length steps back from the end of the whole string. If ".rel.text" is
      // at 1 with length 10, ".text" with length -6 gets 1 + 10 - 6 = 5.
      e->u.offset = whole->u.offset + static_cast<uint32_t>(whole->length) +
                    static_cast<uint32_t>(e->length);
    }
  }
}

// Each call uses up one reference, so it should run once per reference taken; tov_elf_strtab_write
// asserts that none are left over.
uint32_t tov_elf_strtab_final_offset(tov_elf_strtab *table, uint32_t index) {
  if (index == 0) return 0;
  TOV_ASSERT(kModule, index < table->size);
  if (index >= table->size) return 0;
  TOV_ASSERT(kModule, table->sec_size != 0);
  tov_elf_strtab_entry *e = table->array[index];
  TOV_ASSERT(kModule, e->refcount > 0);
  if (e->refcount > 0) e->refcount--;
  return e->u.offset;
}

bool tov_elf_strtab_write(tov *file, tov_elf_strtab *table) {
  uint64_t written = 1;
  if (tov_write_bytes("", 1, file) != 1) return false;
  // Goes in index order, the same order in which offsets were handed out, so each string lands at
  // its offset. Unused strings and tails have lengths of 0 or less and are skipped.
  for (uint32_t i = 1; i < table->size; ++i) {
    tov_elf_strtab_entry *e = table->array[i];
    TOV_ASSERT(kModule, e->refcount == 0);
    if (e->length <= 0) continue;
    if (tov_write_bytes(text(e), e->length, file) != e->length) return false;
    written += static_cast<uint32_t>(e->length);
  }
  TOV_ASSERT(kModule, written == table->sec_size);
  return true;
}

tov_strtab *tov_elf_new_symbol_string_table(uint32_t entered, uint32_t new_names) {
  tov_strtab *t = _tov_strtab_create_for(entered);
  if (t == nullptr) return nullptr;
  // The empty string has to come first: a symbol name offset of 0 means no name in ELF.
  uint32_t offset = _tov_strtab_add_string(t, "", true, false);
  if (offset == static_cast<uint32_t>(-1)) {
    _tov_strtab_release(t);
    return nullptr;
  }
  TOV_ASSERT("tov/elf", offset == 0);
  // Only a hint: without the room the names grow their arrays or take
  // entries.
  (void)_tov_strtab_reserve_new_names(t, new_names);
  return t;
}

bool tov_elf_write_symbol_strings(tov *file, const tov_strtab *table) {
  if (table->length_prefix) return _tov_strtab_write(file, const_cast<tov_strtab *>(table));
  // Each string's length with its NUL is the distance to the next offset
  // (the strings with entries come first, then the new names): the names
  // are not read twice, and a name some strings ahead is asked for while
  // this one is copied (they lie in no memory order).
  constexpr uint32_t kAhead = 16;
  constexpr size_t kChunk = 64 * 1024;
  std::unique_ptr<char[]> chunk(new char[kChunk]);
  size_t used = 0;
  // Empties the chunk and treats a short write as failure; with nothing buffered it succeeds
  // without writing.
  auto flush = [&]() {
    bool ok = used == 0 || tov_write_bytes(chunk.get(), static_cast<int64_t>(used), file) ==
                               static_cast<int64_t>(used);
    used = 0;
    return ok;
  };
  // Offsets 1 and 7 mean six bytes, five characters and the NUL. The chunk is flushed when the
  // string does not fit. A string larger than the whole chunk always triggers that flush first, so
  // writing it directly keeps the order.
  auto put = [&](const char *s, uint32_t offset, uint32_t end) {
    TOV_ASSERT(kModule, end > offset);
    const size_t n = end - offset;
    if (used + n > kChunk && !flush()) return false;
    if (n > kChunk)
      return tov_write_bytes(s, static_cast<int64_t>(n), file) == static_cast<int64_t>(n);
    std::memcpy(chunk.get() + used, s, n);
    used += n;
    return true;
  };
  // The last entry ends where the first new name begins, or at the end of the table if there are
  // no new names.
  const uint32_t entries_end = table->new_count != 0 ? table->new_offsets[0] : table->total_size;
  // Runs kAhead entries in front of the copy loop. It affects speed alone, not the bytes written.
  const tov_strtab_entry *lead = table->first;
  for (uint32_t i = 0; i < kAhead && lead != nullptr; ++i, lead = lead->next_in_order)
    __builtin_prefetch(lead->root.string);
  for (const tov_strtab_entry *e = table->first; e != nullptr; e = e->next_in_order) {
    if (lead != nullptr) {
      __builtin_prefetch(lead->root.string);
      lead = lead->next_in_order;
    }
    const uint32_t end = e->next_in_order != nullptr ? e->next_in_order->offset : entries_end;
    if (!put(e->root.string, e->offset, end)) return false;
  }
  const uint32_t count = table->new_count;
  for (uint32_t i = 0; i < kAhead && i < count; ++i) __builtin_prefetch(table->new_names[i]);
  for (uint32_t i = 0; i < count; ++i) {
    if (i + kAhead < count) __builtin_prefetch(table->new_names[i + kAhead]);
    const uint32_t end = i + 1 < count ? table->new_offsets[i + 1] : table->total_size;
    if (!put(table->new_names[i], table->new_offsets[i], end)) return false;
  }
  // Whatever is still in the chunk goes out here; without this the end of the table would be lost.
  return flush();
}
