// Cross-reference table: recording of symbol events per input file, the
// --cref printer and the as-needed save/restore.  See lk/lkcref.h.
#include "lk/lkcref.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lk/config.h"
#include "lk/lklang.h"
#include "lk/messages.h"
#include "support/objpool.h"
#include "tov/linker.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/tov.h"

lk_cref_table_state lk_cref_table;

namespace {

// The printer's column: file names start at this column.
constexpr int kFileColumn = 50;

tov_hash_entry *cref_entry_new(tov_hash_entry *memory, tov_hash_table *table,
                               const char *string) {
  if (!memory) memory = static_cast<tov_hash_entry *>(tov_hash_allocate(table, sizeof(lk_cref_entry)));
  if (!memory) return nullptr;
  memory = tov_hash_base_entry_new(memory, table, string);
  if (!memory) return nullptr;
  lk_cref_entry *entry = reinterpret_cast<lk_cref_entry *>(memory);
  entry->demangled = nullptr;
  entry->refs = nullptr;
  ++lk_cref_table.symbol_count;
  return memory;
}

// The copy kept while an as-needed library is loaded.
struct saved_ref {
  lk_cref_ref *where;
  lk_cref_ref value;
};
struct saved_entry {
  lk_cref_entry *where;
  lk_cref_entry value;
};
struct saved_table {
  bool valid = false;
  std::vector<tov_hash_entry *> buckets;
  std::vector<saved_entry> entries;
  std::vector<saved_ref> refs;
  tov_hash_entry **bucket_array = nullptr;
  uint32_t size = 0, count = 0, symbol_count = 0;
  void *mark = nullptr;
};
saved_table saved;

void print_spaces(FILE *stream, int from, int to) {
  for (int i = from; i < to; ++i) std::fputc(' ', stream);
}

}  // namespace

void lk_cref_release(void) {
  if (lk_cref_table.initialised) {
    // Demangled names are malloc'd by the demangler; the rest is pool memory.
    tov_hash_traverse(
        &lk_cref_table.table,
        [](tov_hash_entry *h, void *) {
          lk_cref_entry *e = reinterpret_cast<lk_cref_entry *>(h);
          if (e->demangled && e->demangled != h->string) std::free(const_cast<char *>(e->demangled));
          return true;
        },
        nullptr);
    tov_hash_table_release(&lk_cref_table.table);
  }
  lk_cref_table.initialised = false;
  lk_cref_table.symbol_count = 0;
  saved = saved_table();
}

void lk_cref_add_ref(const char *name, tov *file, tov_section *section, uint32_t) {
  if (!lk_cref_table.initialised) {
    if (!tov_hash_table_init(&lk_cref_table.table, cref_entry_new, sizeof(lk_cref_entry))) {
      lk_msg_to_stderr("%X%P: tov_hash_table_init of cref table failed: %E\n");
      return;
    }
    lk_cref_table.symbol_count = 0;
    lk_cref_table.initialised = true;
  }
  lk_cref_entry *entry =
      reinterpret_cast<lk_cref_entry *>(tov_hash_lookup(&lk_cref_table.table, name, true, true));
  if (!entry) {
    lk_msg_to_stderr("%X%P: cref_hash_lookup failed: %E\n");
    return;
  }
  lk_cref_ref *ref = entry->refs;
  while (ref && ref->file != file) ref = ref->next;
  if (!ref) {
    ref = static_cast<lk_cref_ref *>(tov_hash_allocate(&lk_cref_table.table, sizeof(lk_cref_ref)));
    if (!ref) {
      lk_msg_to_stderr("%X%P: cref alloc failed: %E\n");
      return;
    }
    ref->next = entry->refs;
    ref->file = file;
    ref->kind = 0;
    entry->refs = ref;
  }
  if (tov_is_und_section(section))
    ref->kind |= LK_CREF_UNDEFINED;
  else if (tov_is_com_section(section))
    ref->kind |= LK_CREF_COMMON;
  else
    ref->kind |= LK_CREF_DEFINED;
}

bool lk_cref_asneeded(tov *, int action) {
  if (!lk_cref_table.initialised) return true;
  tov_hash_table &table = lk_cref_table.table;
  switch (action) {
    case 0: {
      saved = saved_table();
      saved.mark = tov_hash_allocate(&table, 1);
      if (!saved.mark) return false;
      saved.buckets.assign(table.buckets, table.buckets + table.size);
      for (uint32_t i = 0; i < table.size; ++i)
        for (tov_hash_entry *h = table.buckets[i]; h; h = h->next) {
          lk_cref_entry *e = reinterpret_cast<lk_cref_entry *>(h);
          saved.entries.push_back({e, *e});
          for (lk_cref_ref *r = e->refs; r; r = r->next) saved.refs.push_back({r, *r});
        }
      saved.bucket_array = table.buckets;
      saved.size = table.size;
      saved.count = table.count;
      saved.symbol_count = lk_cref_table.symbol_count;
      saved.valid = true;
      return true;
    }
    case 1:
      if (!saved.valid) {
        lk_cref_release();
        return true;
      }
      // A grown table got a new bucket array; the saved one is put back.
      table.buckets = saved.bucket_array;
      table.size = saved.size;
      table.count = saved.count;
      lk_cref_table.symbol_count = saved.symbol_count;
      std::copy(saved.buckets.begin(), saved.buckets.end(), table.buckets);
      for (const saved_entry &e : saved.entries) *e.where = e.value;
      for (const saved_ref &r : saved.refs) *r.where = r.value;
      objpool_free_from(table.pool, saved.mark);
      saved = saved_table();
      return true;
    case 2:
      saved = saved_table();
      return true;
    default:
      return false;
  }
}

namespace {

bool from_dynamic(const tov *file) { return file && (file->flags & TOV_DYNAMIC); }

void output_one(FILE *stream, lk_cref_entry *entry) {
  tov_link_hash_entry *h = nullptr;
  if (lk_link_info.hash)
    h = tov_link_hash_lookup(lk_link_info.hash, entry->root.string, false, false, true);
  if (!h) {
    lk_msg_to_stderr("%P: symbol `%T' missing from main hash table\n", entry->root.string);
  } else if (h->type == tov_link_hash_defined || h->type == tov_link_hash_defweak) {
    tov_section *section = h->def_section;
    if (section && !section->output_section) return;
    if (section && from_dynamic(section->owner)) {
      bool all_dynamic = true;
      for (lk_cref_ref *r = entry->refs; r; r = r->next)
        if (!from_dynamic(r->file)) all_dynamic = false;
      if (all_dynamic) return;
    }
  }
  std::fputs(entry->demangled, stream);
  std::fputc(' ', stream);
  int column = static_cast<int>(std::strlen(entry->demangled)) + 1;
  for (int pass = 0; pass < 2; ++pass)
    for (lk_cref_ref *r = entry->refs; r; r = r->next) {
      bool defined = (r->kind & LK_CREF_DEFINED) != 0;
      if (defined != (pass == 0)) continue;
      print_spaces(stream, column, kFileColumn);
      lk_msg_to_file(stream, "%B\n", r->file);
      column = 0;
    }
  if (column != 0) LK_INTERNAL_ERROR("lkcref");
}

}  // namespace

void lk_output_cref(FILE *stream) {
  std::fputs("\nCross Reference Table\n\n", stream);
  std::fputs("Symbol", stream);
  print_spaces(stream, 6, kFileColumn);
  std::fputs("File\n", stream);
  if (!lk_cref_table.initialised) {
    std::fputs("No symbols\n", stream);
    return;
  }
  std::vector<lk_cref_entry *> entries;
  tov_hash_traverse(
      &lk_cref_table.table,
      [](tov_hash_entry *h, void *data) {
        auto *list = static_cast<std::vector<lk_cref_entry *> *>(data);
        lk_cref_entry *e = reinterpret_cast<lk_cref_entry *>(h);
        if (!e->demangled) {
          char *d = demangle ? tov_demangle_name(lang_output_bfd, h->string, 3) : nullptr;
          e->demangled = d ? d : h->string;
        }
        list->push_back(e);
        return true;
      },
      &entries);
  if (entries.size() != lk_cref_table.symbol_count) LK_INTERNAL_ERROR("lkcref");
  std::stable_sort(entries.begin(), entries.end(), [](lk_cref_entry *a, lk_cref_entry *b) {
    return std::strcmp(a->demangled, b->demangled) < 0;
  });
  for (lk_cref_entry *e : entries) output_one(stream, e);
}
