// Cross-reference table: recording of symbol events per input file, the
// --cref printer and the as-needed save/restore.  See lk/lkcref.h.
#include "lk/lkcref.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lk/config.h"
#include "lk/lkcallbacks_pending.h"
#include "lk/lkgram.h"
#include "lk/lkinputs.h"
#include "lk/lklang.h"
#include "lk/messages.h"
#include "support/objpool.h"
#include "tov/linker.h"
#include "tov/reloc.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"
#include "tov/tov.h"

// Symbol events fill a hash table keyed by symbol name, whose entries list the files that
// mentioned the symbol, newest first. The table is made by the first event, so until then the
// other entry points find nothing to do, and the printer writes only its heading and a notice. The
// printer and the NOCROSSREFS check walk the table after the events are in and look each name up
// again in the linker's main hash table, which tells where the symbol ended up. Around an
// as-needed library, a save is followed by either a restore or a drop.
lk_cref_table_state lk_cref_table;

namespace {

// The printer's column: file names start at this column.
constexpr int kFileColumn = 50;

// Called by the hash table to make an entry. Null `memory` means the full lk_cref_entry must be
// allocated here, since the base initialiser fills in only the leading part. The count raised here
// must later agree with the number of entries lk_output_cref finds.
tov_hash_entry *cref_entry_new(tov_hash_entry *memory, tov_hash_table *table,
                               const char *string) {
  if (!memory) memory = static_cast<tov_hash_entry *>(tov_hash_allocate(table, sizeof(lk_cref_entry)));
  if (!memory) return nullptr;
  memory = tov_hash_base_entry_new(memory, table, string);
  if (!memory) return nullptr;
  lk_cref_entry *entry = reinterpret_cast<lk_cref_entry *>(memory);
  entry->demangled = nullptr;
  entry->refs = nullptr;
  entry->max_file_id = 0;
  ++lk_cref_table.symbol_count;
  return memory;
}

// The copy kept while an as-needed library is loaded.
struct saved_ref {
  // The address the node was copied from. A restore writes the value back to that address, so
  // pointers to the node from elsewhere stay good.
  lk_cref_ref *where;
  lk_cref_ref value;
};
// The copy includes the hash chain link in `root`, the head of the reference list and max_file_id,
// so writing it back undoes new chain links and references together.
struct saved_entry {
  lk_cref_entry *where;
  lk_cref_entry value;
};
// One level of saving only: a second save replaces the first. `valid` turns true only once the
// whole copy is complete.
struct saved_table {
  bool valid = false;
  std::vector<tov_hash_entry *> buckets;
  std::vector<saved_entry> entries;
  std::vector<saved_ref> refs;
  // The array the table used at the time of the save. Its contents are copied in `buckets`,
  // because entries added later change the chain heads in place.
  tov_hash_entry **bucket_array = nullptr;
  uint32_t size = 0, count = 0, symbol_count = 0;
  // A one-byte pool block taken before anything else is loaded. It marks the point back to which a
  // restore frees the pool.
  void *mark = nullptr;
};
saved_table saved;

// Writes nothing when `from` has already reached `to`, so a long symbol name pushes its first file
// name to the right instead of being cut.
void print_spaces(FILE *stream, int from, int to) {
  for (int i = from; i < to; ++i) std::fputc(' ', stream);
}

}  // namespace

// The traversal has to come before the table is released, because the entries that hold the
// demangled names lie in the table's pool.
void lk_cref_release(void) {
  if (lk_cref_table.initialised) {
    // Demangled names are malloc'd by the demangler; the rest is pool memory.
    tov_hash_traverse(
        &lk_cref_table.table,
        [](tov_hash_entry *h, void *) {
          lk_cref_entry *e = reinterpret_cast<lk_cref_entry *>(h);
          // Without a demangled form the printer stores the entry's own string here, which is pool
          // memory and must not be passed to free.
          if (e->demangled && e->demangled != h->string) std::free(const_cast<char *>(e->demangled));
          return true;
        },
        nullptr);
    tov_hash_table_release(&lk_cref_table.table);
  }
  lk_cref_table.initialised = false;
  lk_cref_table.symbol_count = 0;
  // The saved copy points into the pool just released, so it must not outlive the table.
  saved = saved_table();
}

// Keeps one reference node per symbol and file, and adds a kind bit to it for each event. If the
// table, entry or node cannot be made, a message is given and the event is dropped.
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
  // Walking the list for every event would be quadratic in the number of
  // files that refer to one symbol; a file newer than all of them is new.
  uint32_t id = file ? file->id : 0;
  lk_cref_ref *ref = nullptr;
  // With files 3 and 7 recorded, an event from file 9 skips the walk and gets a new node. One from
  // file 3 walks and finds its node; one from file 5 walks, finds nothing and gets a new node too.
  if (entry->refs && id <= entry->max_file_id) {
    ref = entry->refs;
    while (ref && ref->file != file) ref = ref->next;
  }
  if (!ref) {
    ref = static_cast<lk_cref_ref *>(tov_hash_allocate(&lk_cref_table.table, sizeof(lk_cref_ref)));
    if (!ref) {
      lk_msg_to_stderr("%X%P: cref alloc failed: %E\n");
      return;
    }
    ref->next = entry->refs;
    ref->file = file;
    ref->kind = 0;
    // Files may arrive out of id order, so the maximum is kept: adding file 5 after file 7 leaves
    // it at 7. Lowering it would make a later event from file 7 skip the walk and add a duplicate
    // node.
    entry->max_file_id = ref->next ? std::max(entry->max_file_id, id) : id;
    entry->refs = ref;
  }
  if (tov_is_und_section(section))
    ref->kind |= LK_CREF_UNDEFINED;
  else if (tov_is_com_section(section))
    ref->kind |= LK_CREF_COMMON;
  else
    ref->kind |= LK_CREF_DEFINED;
}

// With no table yet, a save has nothing to copy and succeeds. If the library's own symbols then
// create the table, the restore finds no valid copy and releases the table whole.
bool lk_cref_asneeded(tov *, int action) {
  if (!lk_cref_table.initialised) return true;
  tov_hash_table &table = lk_cref_table.table;
  switch (action) {
    case 0: {
      saved = saved_table();
      // The mark must be allocated before the library adds entries, so that everything the library
      // takes from the pool is newer than it.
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
      tov_hash_set_size(&table, saved.size);
      table.count = saved.count;
      // Entries made since the save drop out of the chains, so their count goes too; otherwise the
      // check in lk_output_cref would fail.
      lk_cref_table.symbol_count = saved.symbol_count;
      std::copy(saved.buckets.begin(), saved.buckets.end(), table.buckets);
      // If the library put its node L before an existing node A, this makes the entry start at A
      // again. The next loop does the same for the nodes themselves.
      for (const saved_entry &e : saved.entries) *e.where = e.value;
      for (const saved_ref &r : saved.refs) *r.where = r.value;
      // Freed last, when no chain or reference list leads to anything newer than the mark.
      objpool_free_from(table.pool, saved.mark);
      saved = saved_table();
      return true;
    case 2:
      // The library stays in the link, so the table is kept as it has grown and only the copy
      // goes.
      saved = saved_table();
      return true;
    default:
      return false;
  }
}

namespace {

// A null file counts as not dynamic.
bool from_dynamic(const tov *file) { return file && (file->flags & TOV_DYNAMIC); }

// Prints one symbol with its files. A symbol missing from the main hash table is reported but
// still printed from the recorded references.
void output_one(FILE *stream, lk_cref_entry *entry) {
  tov_link_hash_entry *h = nullptr;
  if (lk_link_info.hash)
    h = tov_link_hash_lookup(lk_link_info.hash, entry->root.string, false, false, true);
  if (!h) {
    lk_msg_to_stderr("%P: symbol `%T' missing from main hash table\n", entry->root.string);
  } else if (h->type == tov_link_hash_defined || h->type == tov_link_hash_defweak) {
    tov_section *section = h->def_section;
    // The defining section was given no place in the output, so the symbol is left out of the
    // table.
    if (section && !section->output_section) return;
    // A symbol defined in a shared library is listed only if at least one file that is not a
    // shared library mentions it; traffic between libraries alone is left out.
    if (section && from_dynamic(section->owner)) {
      bool all_dynamic = true;
      for (lk_cref_ref *r = entry->refs; r; r = r->next)
        if (!from_dynamic(r->file)) all_dynamic = false;
      if (all_dynamic) return;
    }
  }
  std::fputs(entry->demangled, stream);
  std::fputc(' ', stream);
  // Counts the space just written. For `main` the column is 5, so 45 more spaces bring the first
  // file name to column 50, counted from zero.
  int column = static_cast<int>(std::strlen(entry->demangled)) + 1;
  // The first pass prints the files that define the symbol, the second all the others. A file with
  // both the defined and the undefined bit appears once, in the first pass.
  for (int pass = 0; pass < 2; ++pass)
    for (lk_cref_ref *r = entry->refs; r; r = r->next) {
      bool defined = (r->kind & LK_CREF_DEFINED) != 0;
      if (defined != (pass == 0)) continue;
      print_spaces(stream, column, kFileColumn);
      lk_msg_to_file(stream, "%B\n", r->file);
      // Further files start on a fresh line and get the full indent.
      column = 0;
    }
  // The column starts at 1 or more and becomes 0 with the first file printed, so a nonzero value
  // here means an entry without references.
  if (column != 0) LK_INTERNAL_ERROR("lkcref");
}

}  // namespace

void lk_output_cref(FILE *stream) {
  std::fputs("\nCross Reference Table\n\n", stream);
  std::fputs("Symbol", stream);
  // 6 is the length of `Symbol`, which puts the `File` heading above the file names.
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
        // The name is made once and kept in the entry, so a second print reuses it and
        // lk_cref_release can free it.
        if (!e->demangled) {
          char *d = demangle ? tov_demangle_name(lang_output_tov, h->string, 3) : nullptr;
          e->demangled = d ? d : h->string;
        }
        list->push_back(e);
        return true;
      },
      &entries);
  if (entries.size() != lk_cref_table.symbol_count) LK_INTERNAL_ERROR("lkcref");
  // Sorts by the name as printed. Names that demangle to the same text keep the order of the
  // traversal.
  std::stable_sort(entries.begin(), entries.end(), [](lk_cref_entry *a, lk_cref_entry *b) {
    return std::strcmp(a->demangled, b->demangled) < 0;
  });
  for (lk_cref_entry *e : entries) output_one(stream, e);
}

// ---------------------------------------------------------------------
// NOCROSSREFS: no output section of a list may refer to a symbol defined
// in another output section of the same list.

namespace {

// The file's symbols, read once into its arena.
bool file_symbols(tov *file) {
  // A non-null array means the symbols were read already, so callers may ask as often as they
  // like.
  if (file->symbols) return true;
  const tov_target *target = file->target;
  if (!target || !target->symtab_size_bound || !target->read_symbol_table) return false;
  int64_t bytes = target->symtab_size_bound(file);
  if (bytes < 0) return false;
  // A bound of zero still allocates one slot, so that a file without symbols gets a non-null array
  // and is not read again.
  auto **symbols = static_cast<tov_symbol **>(
      objpool_alloc(file->arena, bytes > 0 ? static_cast<size_t>(bytes) : sizeof(tov_symbol *)));
  if (!symbols) return false;
  int32_t count = target->read_symbol_table(file, symbols);
  if (count < 0) return false;
  // Set only after the read succeeded; a failed read leaves the file as unread.
  file->symbols = symbols;
  file->symbol_count = static_cast<uint32_t>(count);
  return true;
}

bool in_list(const lang_nocrossref *list, const char *name) {
  for (; list; list = list->next)
    if (list->name && std::strcmp(list->name, name) == 0) return true;
  return false;
}

bool in_any_list(const char *name) {
  for (const lang_nocrossrefs_node *n = lang_nocrossrefs_list; n; n = n->next)
    if (in_list(n->list, name)) return true;
  return false;
}

// The relocations of one file that a check can meet, read once per run of
// lk_check_nocrossrefs: walking every section of the file again for every
// symbol checked would be quadratic in the sections of a file.  Only
// sections placed in an output section of some list are read (a check
// looks at no others); each hit keeps the order of the walk, sections in
// file order and relocations in section order.
struct reloc_hit {
  tov_section *section;
  tov_reloc_entry *reloc;
};
struct file_relocs {
  // The keys are views of the symbols' own names, not copies, so the index must not outlive the
  // files' symbols.
  std::unordered_map<std::string_view, std::vector<reloc_hit>> by_name;
  // Relocations against a section symbol, by the symbol's section.
  std::unordered_map<const tov_section *, std::vector<reloc_hit>> by_section_symbol;
  std::vector<std::vector<tov_reloc_entry *>> vectors;
};
// Per file; only looked up, never walked.
std::unordered_map<const tov *, file_relocs> relocs_of_files;

// Runs for each section of a file. The file's symbols must have been read before, as the
// relocations are resolved against file->symbols; check_refs sees to that.
void read_file_relocs(tov *file, tov_section *section, void *data) {
  auto *index = static_cast<file_relocs *>(data);
  if (!section->output_section || !section->output_section->name ||
      !in_any_list(section->output_section->name))
    return;
  int64_t bytes = tov_reloc_vector_size(file, section);
  if (bytes < 0) lk_msg_to_stderr("%B%F: could not read relocs: %E\n", file);
  if (bytes == 0) return;
  // The size is in bytes. With 8-byte pointers, 24 bytes give 3 slots and one to spare.
  std::vector<tov_reloc_entry *> relocs(static_cast<size_t>(bytes) / sizeof(tov_reloc_entry *) + 1);
  int32_t count = tov_read_section_relocs(file, section, relocs.data(), file->symbols);
  if (count < 0) lk_msg_to_stderr("%B%F: could not read relocs: %E\n", file);
  for (int32_t i = 0; i < count && static_cast<size_t>(i) < relocs.size(); ++i) {
    tov_reloc_entry *r = relocs[static_cast<size_t>(i)];
    if (!r || !r->symbol_slot || !*r->symbol_slot) continue;
    const tov_symbol *sym = *r->symbol_slot;
    // A named section symbol goes into both maps, since a check may look for it by name or by
    // section.
    if (sym->name) index->by_name[sym->name].push_back({section, r});
    if (sym->flags & TOVSYM_SECTION_SYM) index->by_section_symbol[sym->section].push_back({section, r});
  }
  index->vectors.push_back(std::move(relocs));
}

// Only the call that inserts the file reads its relocations. The returned reference stays good
// while other files are added, as unordered_map does not move its elements.
const file_relocs &relocs_of(tov *file) {
  auto [it, made] = relocs_of_files.try_emplace(file);
  if (made) tov_map_over_sections(file, read_file_relocs, &it->second);
  return it->second;
}

// Reports every relocation of `file` that refers to `name` (a section
// symbol of `defsec` when name is null) from an output section of `list`
// other than the one `defsec` went to.
void check_refs(const char *name, bool global, tov_section *defsec, tov *file,
                const lang_nocrossref *list) {
  if (!file_symbols(file)) lk_msg_to_stderr("%B%F: could not read symbols: %E\n", file);
  const file_relocs &index = relocs_of(file);
  const std::vector<reloc_hit> *hits = nullptr;
  if (name) {
    auto it = index.by_name.find(name);
    if (it != index.by_name.end()) hits = &it->second;
  } else {
    auto it = index.by_section_symbol.find(defsec);
    if (it != index.by_section_symbol.end()) hits = &it->second;
  }
  // A definition without an output section cannot break a list.
  if (!hits || !defsec->output_section) return;
  const char *def = defsec->output_section->name;
  for (const reloc_hit &hit : *hits) {
    tov_section *section = hit.section;
    const char *out = section->output_section->name;
    // The index covers sections of every list, so membership of this one is tested again. With
    // .text and .data listed and the definition in .data, a reference from .text is reported, but
    // not one from .data or .bss.
    if (!def || std::strcmp(out, def) == 0 || !in_list(list, out)) continue;
    const tov_symbol *sym = *hit.reloc->symbol_slot;
    // A matching name is not enough. A global check must not catch a local symbol of the same
    // name, and a local check needs the same section, because one file can hold several locals
    // with equal names.
    bool qualifies =
        global ? (tov_is_und_section(sym->section) || tov_is_com_section(sym->section) ||
                  (sym->flags & (TOVSYM_WEAK | TOVSYM_GLOBAL)) != 0)
               : ((sym->flags & (TOVSYM_LOCAL | TOVSYM_SECTION_SYM)) != 0 &&
                  sym->section == defsec);
    if (!qualifies) continue;
    lk_msg_to_stderr("%X%C: prohibited cross reference from %s to `%T' in %s\n", file, section,
                     hit.reloc->address, out, sym->name, def);
  }
}

// Checks one recorded global symbol. It returns true on every path, so one symbol that is skipped
// or reported does not stop the traversal.
bool check_nocrossref_entry(tov_hash_entry *h, void *) {
  lk_cref_entry *entry = reinterpret_cast<lk_cref_entry *>(h);
  tov_link_hash_entry *sym =
      lk_link_info.hash ? tov_link_hash_lookup(lk_link_info.hash, h->string, false, false, true)
                        : nullptr;
  if (!sym) {
    lk_msg_to_stderr("%P: symbol `%T' missing from main hash table\n", h->string);
    return true;
  }
  if (sym->type != tov_link_hash_defined && sym->type != tov_link_hash_defweak) return true;
  tov_section *defsec = sym->def_section;
  if (!defsec || !defsec->output_section || !defsec->output_section->name) return true;
  // Each list is checked by itself, so a reference that breaks two lists is reported for both.
  for (lang_nocrossrefs_node *n = lang_nocrossrefs_list; n; n = n->next)
    if (in_list(n->list, defsec->output_section->name))
      for (lk_cref_ref *r = entry->refs; r; r = r->next)
        check_refs(h->string, true, defsec, r->file, n->list);
  return true;
}

// Covers what the symbol table of the link does not: local symbols and section symbols. Only
// relocations of the same file are looked at, since no other file can refer to its locals.
void check_local_xrefs(stmt_input_file *input) {
  tov *file = input->the_tov;
  if (!file) return;
  if (!file_symbols(file)) lk_msg_to_stderr("%B%F: could not read symbols: %E\n", file);
  for (uint32_t i = 0; i < file->symbol_count; ++i) {
    tov_symbol *sym = file->symbols[i];
    if (!sym) continue;
    if (!(sym->flags & (TOVSYM_LOCAL | TOVSYM_SECTION_SYM))) continue;
    if (sym->flags & (TOVSYM_GLOBAL | TOVSYM_WARNING | TOVSYM_INDIRECT | TOVSYM_FILE)) continue;
    tov_section *section = sym->section;
    if (!section || !section->output_section || !section->output_section->name) continue;
    // A section symbol is passed with a null name, which makes check_refs search by section
    // instead.
    for (lang_nocrossrefs_node *n = lang_nocrossrefs_list; n; n = n->next)
      if (in_list(n->list, section->output_section->name))
        check_refs((sym->flags & TOVSYM_SECTION_SYM) ? nullptr : sym->name, false, section, file,
                   n->list);
  }
}

}  // namespace

void lk_check_nocrossrefs(void) {
  if (!lk_cref_table.initialised) return;
  // The index holds pointers into the input files, so it is emptied before and after the run and
  // serves both walks in between.
  relocs_of_files.clear();
  tov_hash_traverse(&lk_cref_table.table, check_nocrossref_entry, nullptr);
  lang_walk_loaded_files(check_local_xrefs);
  relocs_of_files.clear();
}
