// The generic linker: the link hash table and its undefined list, the
// plain and --wrap lookups, the symbol-resolution state machine that every
// symbol of every input passes through, the symbol adder and archive search
// of the non-ELF targets, the already-linked table of link-once sections,
// common placement and moving symbols off removed output sections.
//
// The ELF linker, the MIPS back end and the emulation call
// `_tov_generic_link_add_one_symbol` for each symbol they add; conflicts go
// back to the linker through the `tov_link_callbacks` of the link.
#include "tov/linker.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/objpool.h"

#include "tov/archive.h"
#include "tov/arch.h"
#include "tov/format.h"
#include "tov/reloc.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"
#include "tov/version-tree.h"

namespace {
constexpr const char kModule[] = "tov/linker";
}

// Called, when set, at the start of each archive search, before the map is read.
void (*tov_smart_io_merge_hook)(tov_link_info *info) = nullptr;
// Consulted for the non-common symbols of an archive member; a nonzero answer brings the member in
// even when no entry wants the symbol.
int (*tov_smart_io_record_hook)(const char *symbol_name, const char *file_name) = nullptr;
int (*tov_float_abi_hook)(const char *symbol_name, tov *member, tov_link_info *info) = nullptr;

// ---------------------------------------------------------------------
// Table and entries.

tov_hash_entry *_tov_link_hash_entry_new(tov_hash_entry *entry, tov_hash_table *table,
                                         const char *name) {
  // Entry constructors are chained. A null entry means this level is the outermost and allocates
  // its own size; a larger entry type allocates first and passes its storage down.
  if (entry == nullptr) {
    entry = static_cast<tov_hash_entry *>(tov_hash_allocate(table, sizeof(tov_link_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = tov_hash_base_entry_new(entry, table, name);
  if (entry == nullptr) return nullptr;
  auto *h = reinterpret_cast<tov_link_hash_entry *>(entry);
  // The table gives uninitialised meaning to no field: type new selects the first column of the
  // action table, and a null next_undef says the entry is not on the undefined list.
  h->type = tov_link_hash_new;
  h->non_ir_ref = 0;
  h->next_undef = nullptr;
  h->link = nullptr;
  h->warning = nullptr;
  return entry;
}

tov_hash_entry *_tov_generic_link_hash_entry_new(tov_hash_entry *entry, tov_hash_table *table,
                                                 const char *name) {
  // The larger size must be allocated here, before the call below, which would otherwise reserve
  // room for a plain link entry and leave the two extra fields outside it.
  if (entry == nullptr) {
    entry = static_cast<tov_hash_entry *>(
        tov_hash_allocate(table, sizeof(tov_generic_link_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = _tov_link_hash_entry_new(entry, table, name);
  if (entry == nullptr) return nullptr;
  auto *g = reinterpret_cast<tov_generic_link_hash_entry *>(entry);
  g->written = 0;
  g->output_symbol = nullptr;
  return entry;
}

bool _tov_link_hash_table_setup(tov_link_hash_table *table, tov *, tov_hash_newfunc new_entry,
                                uint32_t entry_size) {
  // An empty undefined list has both head and tail null; tov_link_hash_append_undef relies on the
  // tail to tell an empty list from a filled one.
  table->undefs = nullptr;
  table->undefs_tail = nullptr;
  table->kind = tov_generic_link_hash_table;
  table->commons_made = 0;
  return tov_hash_table_init(&table->table, new_entry, entry_size);
}

tov_link_hash_table *_tov_generic_link_table_create(tov *output) {
  auto *table = static_cast<tov_link_hash_table *>(calloc(1, sizeof(tov_link_hash_table)));
  if (table == nullptr) {
    tov_set_error(tov_error_no_memory);
    return nullptr;
  }
  if (!_tov_link_hash_table_setup(table, output, _tov_generic_link_hash_entry_new,
                                  sizeof(tov_generic_link_hash_entry))) {
    // The inner table was not set up, so just the outer block is given back.
    free(table);
    return nullptr;
  }
  return table;
}

void _tov_generic_link_table_release(tov_link_hash_table *table) {
  if (table == nullptr) return;
  // The inner table goes first, since its bookkeeping lies inside the block freed next.
  tov_hash_table_release(&table->table);
  free(table);
}

// Steps over indirect and warning entries to the first entry of another type. A null link along
// the way gives null, so a caller that asks to follow must test the result even for a name that
// exists.
static tov_link_hash_entry *follow_links(tov_link_hash_entry *h) {
  // A chain of links is bounded by the table's size; a loop (which the
  // indirect rule refuses to build) must still not hang the lookup.
  for (uint64_t steps = 0; h != nullptr && (h->type == tov_link_hash_indirect ||
                                            h->type == tov_link_hash_warning);
       ++steps) {
    if (steps > (uint64_t)UINT32_MAX) return nullptr;
    h = h->link;
  }
  return h;
}

tov_link_hash_entry *tov_link_hash_lookup(tov_link_hash_table *table, const char *name,
                                          bool create, bool copy, bool follow) {
  if (table == nullptr || name == nullptr) return nullptr;
  return tov_link_hash_lookup_key(table, tov_hash_key_of(name), create, copy, follow);
}

tov_link_hash_entry *tov_link_hash_lookup_key(tov_link_hash_table *table, const tov_hash_key &key,
                                              bool create, bool copy, bool follow) {
  if (table == nullptr || key.string == nullptr) return nullptr;
  // A name met before (most are) is found inline; a new one is inserted
  // without a second walk of its chain unless its key is to be copied.
  tov_link_hash_entry *h;
  if (create && !copy) {
    h = tov_link_hash_find_or_insert_key(table, key);
  } else {
    // The first look never creates, so a name already present is not copied again; the second call
    // inserts the copied key only after a miss.
    tov_hash_entry *e = tov_hash_find_key(&table->table, key);
    if (e == nullptr && create) e = tov_hash_lookup_key(&table->table, key, true, true);
    h = reinterpret_cast<tov_link_hash_entry *>(e);
  }
  // Following comes after creation. A fresh entry has type new and is returned as it is.
  if (h != nullptr && follow) h = follow_links(h);
  return h;
}

tov_link_hash_entry *tov_link_hash_follow(tov_link_hash_entry *entry) {
  return follow_links(entry);
}

static const char kWrapPrefix[] = "__wrap_";
static const char kRealPrefix[] = "__real_";

// With "malloc" in the wrap set, a lookup of malloc goes to __wrap_malloc and one of __real_malloc
// goes to malloc; other names are looked up unchanged. add_one_symbol uses this for references and
// for the targets of indirect symbols, not for ordinary definitions.
tov_link_hash_entry *tov_link_hash_lookup_wrapped(tov *file, tov_link_info *info,
                                                  const char *name, bool create, bool copy,
                                                  bool follow) {
  if (info == nullptr) return nullptr;
  if (info->wrap_set == nullptr || name == nullptr)
    return tov_link_hash_lookup(info->hash, name, create, copy, follow);
  char prefix = 0;
  const char *base = name;
  char sym_prefix = 0;
  if (file != nullptr && file->target != nullptr)
    sym_prefix = static_cast<char>(file->target->symbol_prefix_char);
  // One leading prefix character is set aside so that the wrap set can hold plain names, and is
  // put back in front of the result. With prefix '_', "_malloc" becomes "_" + "__wrap_" +
  // "malloc", that is "___wrap_malloc".
  if (*base != 0 && ((sym_prefix != 0 && *base == sym_prefix) ||
                     (info->wrap_char != 0 && *base == info->wrap_char))) {
    prefix = *base;
    ++base;
  }
  std::string target;
  // A name that is itself in the wrap set is wrapped before the __real_ form is considered.
  if (tov_hash_lookup(info->wrap_set, base, false, false) != nullptr) {
    if (prefix != 0) target += prefix;
    target += kWrapPrefix;
    target += base;
  } else if (strncmp(base, kRealPrefix, sizeof kRealPrefix - 1) == 0 &&
             tov_hash_lookup(info->wrap_set, base + sizeof kRealPrefix - 1, false, false) !=
                 nullptr) {
    if (prefix != 0) target += prefix;
    target += base + sizeof kRealPrefix - 1;
  } else {
    return tov_link_hash_lookup(info->hash, name, create, copy, follow);
  }
  // The made-up name lives only here: it is always copied into the table.
  return tov_link_hash_lookup(info->hash, target.c_str(), create, true, follow);
}

void tov_link_hash_walk(tov_link_hash_table *table, tov_link_hash_walk_fn fn, void *data) {
  if (table == nullptr) return;
  tov_hash_walk_each(&table->table, [fn, data](tov_hash_entry *entry) {
    auto *h = reinterpret_cast<tov_link_hash_entry *>(entry);
    // A warning entry has taken the real symbol's place in the chain, so the callback is given the
    // symbol behind it. Code that needs the warning entry itself cannot get it from this walk.
    if (h->type == tov_link_hash_warning && h->link != nullptr) h = h->link;
    return fn(h, data);
  });
}

// The tail has a null next_undef like an unlisted entry, hence the second test. An entry marked by
// mark_referenced also passes, because it points at itself; make_undefined clears that mark before
// asking.
static bool on_undef_list(const tov_link_hash_table *table, const tov_link_hash_entry *h) {
  return h->next_undef != nullptr || table->undefs_tail == h;
}

// The entry must not be on the list yet. Callers either ask on_undef_list first or append entries
// that were still of type new.
void tov_link_hash_append_undef(tov_link_hash_table *table, tov_link_hash_entry *entry) {
  TOV_ASSERT(kModule, entry->next_undef == nullptr);
  if (table->undefs_tail != nullptr)
    table->undefs_tail->next_undef = entry;
  else
    table->undefs = entry;
  table->undefs_tail = entry;
}

// Takes new and weak undefined entries off the list. `pun` is the address of the pointer that
// leads to the current entry, so unlinking works the same at the head and in the middle, and after
// a removal it already leads to the next one.
void tov_link_hash_prune_undefs(tov_link_hash_table *table) {
  tov_link_hash_entry **pun = &table->undefs;
  tov_link_hash_entry *prev = nullptr;
  while (*pun != nullptr) {
    tov_link_hash_entry *h = *pun;
    if (h->type == tov_link_hash_new || h->type == tov_link_hash_undefweak) {
      *pun = h->next_undef;
      // Clearing the link makes the entry count as unlisted, so it can be appended again later.
      h->next_undef = nullptr;
      // Removing the tail hands that role to the last entry kept. For A (undefined) then B (new),
      // A becomes the tail; if nothing was kept, both ends become null.
      if (h == table->undefs_tail) {
        table->undefs_tail = prev;
        if (prev == nullptr) table->undefs = nullptr;
        break;
      }
    } else {
      prev = h;
      pun = &h->next_undef;
    }
  }
}

// The entry's type decides which fields are meaningful, so they are read only under the matching
// case. New and indirect entries have no owner here and give null.
tov *tov_link_hash_entry_owner(const tov_link_hash_entry *h) {
  for (uint32_t depth = 0; h != nullptr && depth < 1024; ++depth) {
    switch (h->type) {
      case tov_link_hash_undefined:
      case tov_link_hash_undefweak:
        return h->undef_file;
      case tov_link_hash_defined:
      case tov_link_hash_defweak:
        return h->def_section != nullptr ? h->def_section->owner : nullptr;
      case tov_link_hash_common:
        return h->common_info != nullptr && h->common_info->section != nullptr
                   ? h->common_info->section->owner
                   : nullptr;
      case tov_link_hash_warning:
        // A warning entry speaks for the symbol it links to; the depth bound ends the walk if such
        // links form a ring.
        h = h->link;
        continue;
      default:
        return nullptr;
    }
  }
  return nullptr;
}

bool _tov_generic_link_load_symbols(tov *file) {
  // A non-null table means the symbols were read before, even if there were none, so repeated
  // calls cost nothing.
  if (file->symbols != nullptr) return true;
  if (file->target == nullptr || file->target->symtab_size_bound == nullptr ||
      file->target->read_symbol_table == nullptr) {
    tov_set_error(tov_error_invalid_operation);
    return false;
  }
  // The bound is a size in bytes, not a number of symbols; a negative one reports failure.
  int64_t bound = file->target->symtab_size_bound(file);
  if (bound < 0) return false;
  tov_symbol **symbols = nullptr;
  if (bound > 0) {
    symbols = static_cast<tov_symbol **>(objpool_alloc(file->arena, (size_t)bound));
    if (symbols == nullptr) {
      tov_set_error(tov_error_no_memory);
      return false;
    }
  } else {
    // An empty table still needs a slot for the closing null.
    symbols = static_cast<tov_symbol **>(objpool_alloc(file->arena, sizeof(tov_symbol *)));
    if (symbols == nullptr) {
      tov_set_error(tov_error_no_memory);
      return false;
    }
    symbols[0] = nullptr;
  }
  int32_t count = file->target->read_symbol_table(file, symbols);
  if (count < 0) return false;
  // The file's fields are set only after a successful read, so a failed call leaves `symbols` null
  // and a later call tries again.
  file->symbols = symbols;
  file->symbol_count = static_cast<uint32_t>(count);
  return true;
}

void _tov_generic_symbols_only_section(tov_section *section, tov_link_info *) {
  section->output_section = &tov_abs_section;
  tov_set_section_content_kind(section, 4);
  // Placing the section at its own vma within the absolute section keeps its symbols at the
  // addresses the input gave them.
  section->output_offset = section->vma;
}

void _tov_generic_copy_symbol_kind_noop(tov *, tov_link_hash_entry *, tov_link_hash_entry *) {}

// ---------------------------------------------------------------------
// The action table.

namespace {
// The order of the tests decides for symbols that fit several rows. Indirect, warning and
// constructor come before the section tests, and weak comes before common, so a weak symbol in a
// common section is row DEFW.
inline tov_link_row symbol_row(uint32_t flags, const tov_section *section) {
  if (tov_is_ind_section(section) || (flags & TOVSYM_INDIRECT) != 0) return TOV_LINK_ROW_INDR;
  if ((flags & TOVSYM_WARNING) != 0) return TOV_LINK_ROW_WARN;
  if ((flags & TOVSYM_CONSTRUCTOR) != 0) return TOV_LINK_ROW_SET;
  if (tov_is_und_section(section))
    return (flags & TOVSYM_WEAK) != 0 ? TOV_LINK_ROW_UNDEFW : TOV_LINK_ROW_UNDEF;
  if ((flags & TOVSYM_WEAK) != 0) return TOV_LINK_ROW_DEFW;
  if (tov_is_com_section(section)) return TOV_LINK_ROW_COMMON;
  return TOV_LINK_ROW_DEF;
}
}  // namespace

tov_link_row tov_link_symbol_row(uint32_t flags, const tov_section *section) {
  return symbol_row(flags, section);
}

namespace {
// The row is the kind of the incoming symbol and the column is the entry's present type. Both
// index the table directly, so rows and columns must stay in the order of their enumerations. A
// DEF symbol meeting an undefined entry gives DEF; meeting a defined one it gives MDEF.
#define A(x) TOV_LINK_##x
// Columns: new, undefined, weak undefined, defined, weak defined, common,
// indirect, warning.
const tov_link_action kActionTable[8][8] = {
    /* UNDEF  */ {A(UND), A(NOACT), A(UND), A(REF), A(REF), A(NOACT), A(REFC), A(WARNC)},
    /* UNDEFW */ {A(WEAK), A(NOACT), A(NOACT), A(REF), A(REF), A(NOACT), A(REFC), A(WARNC)},
    /* DEF    */ {A(DEF), A(DEF), A(DEF), A(MDEF), A(DEF), A(CDEF), A(MDEF), A(CYCLE)},
    /* DEFW   */ {A(DEFW), A(DEFW), A(DEFW), A(NOACT), A(NOACT), A(NOACT), A(NOACT), A(CYCLE)},
    /* COMMON */ {A(COM), A(COM), A(COM), A(CREF), A(COM), A(BIG), A(REFC), A(WARNC)},
    /* INDR   */ {A(IND), A(IND), A(IND), A(MDEF), A(IND), A(CIND), A(MIND), A(CYCLE)},
    /* WARN   */ {A(MWARN), A(WARN), A(WARN), A(CWARN), A(CWARN), A(WARN), A(CWARN), A(NOACT)},
    /* SET    */ {A(SET), A(SET), A(SET), A(SET), A(SET), A(SET), A(CYCLE), A(CYCLE)},
};
#undef A

// Ceiling log2, at most 4: the alignment a common of this size gets.
uint32_t common_alignment_power(uint32_t size) {
  uint32_t power = 0;
  while (power < 32 && (uint64_t{1} << power) < size) ++power;
  // Size 5 gives 3, an 8-byte alignment. Size 100 would give 7 and is cut to 4, a 16-byte
  // alignment.
  return power > 4 ? 4 : power;
}

// The section a common of `file` whose symbol sits in `section` goes to.
tov_section *common_section_for(tov *file, tov_section *section) {
  // The shared common section belongs to no single file, so the symbol is given a section named
  // "COMMON" in its own file, marked to take up memory.
  if (section == &tov_com_section) {
    tov_section *s = tov_section_for_name(file, "COMMON");
    if (s != nullptr) s->flags |= SEC_ALLOC;
    return s;
  }
  // A section owned elsewhere is likewise stood in for by one of the same name in this file. A
  // section the file already owns is used directly with its flags untouched.
  if (section->owner != file) {
    tov_section *s = tov_section_for_name(file, section->name);
    if (s != nullptr) s->flags |= SEC_ALLOC;
    return s;
  }
  return section;
}

bool apply_common_size(tov_link_hash_entry *h, tov *file, tov_section *section,
                       tov_vma value) {
  // Used for a new common and for one that grows, so common_info must already be allocated. Size,
  // alignment and section change together: the entry moves to the section of the file that
  // supplied this size.
  h->common_size = value;
  h->common_info->alignment_power = common_alignment_power(value);
  tov_section *s = common_section_for(file, section);
  if (s == nullptr) return false;
  h->common_info->section = s;
  return true;
}

// Records a reference to an entry that is not on the undefined list by pointing next_undef at
// itself. Listed entries, including the tail, are left alone, because overwriting their link would
// cut the list. The mark is what has_been_referenced sees when a warning symbol arrives later.
void mark_referenced(tov_link_hash_table *table, tov_link_hash_entry *h) {
  if (h->next_undef == nullptr && table->undefs_tail != h) h->next_undef = h;
}

// The UND cell: the entry becomes an undefined reference of `file`.
void make_undefined(tov_link_hash_table *table, tov_link_hash_entry *h, tov *file) {
  h->type = tov_link_hash_undefined;
  h->undef_file = file;
  // An entry a reference had only marked (pointing at itself) is put on
  // the list properly; one already on it stays where it is.
  if (h->next_undef == h) h->next_undef = nullptr;
  if (!on_undef_list(table, h)) tov_link_hash_append_undef(table, h);
}

// The DEF and DEFW cells.
void define(tov_link_hash_entry *h, tov_link_action action, tov_section *section,
            tov_vma value) {
  // Actions other than DEFW make a strong definition, including CDEF, which falls through to here.
  // The entry is not taken off the undefined list; the archive search drops it when it comes past.
  h->type = action == TOV_LINK_DEFW ? tov_link_hash_defweak : tov_link_hash_defined;
  h->def_section = section;
  h->def_value = value;
}

// Here a self-pointing mark and real membership of the undefined list both count: either way some
// file has already referred to the symbol.
bool has_been_referenced(const tov_link_hash_table *table, const tov_link_hash_entry *h) {
  return h->next_undef != nullptr || table->undefs_tail == h;
}

// The constructor check after a definition: names of the shape
// _..._GLOBAL_$I$tail (any character standing for '$', I or D) report a
// global constructor or destructor.  The part after the first '_' is out
// of line: the first character alone settles nearly every name, inline.
__attribute__((noinline)) bool check_constructor_tail(tov_link_info *info, tov_link_hash_entry *h,
                                                      uint32_t old_type, tov *file,
                                                      tov_section *section, tov_vma value) {
  const char *name = h->root.string;
  // The inline caller has checked that the first character is '_', so starting at the second
  // cannot pass the end of the string.
  const char *s = name + 1;
  while (*s == '_') ++s;
  static const char kPrefix[] = "GLOBAL_";
  const size_t n = sizeof kPrefix - 1;
  if (strncmp(s, kPrefix, n) != 0) return true;
  // For "_GLOBAL_$I$x" the character c is '$', the kind is 'I' and the one after it must be '$'
  // again. The tests run left to right and stop at a terminator, so none reads beyond it.
  char c = s[n];
  if (c == 0) return true;
  char kind = s[n + 1];
  if ((kind != 'I' && kind != 'D') || s[n + 2] != c) return true;
  // The weak definition before this one was reported already; a strong one
  // replacing it must not report the constructor a second time.
  if (old_type == tov_link_hash_defweak) return true;
  if (info->callbacks == nullptr || info->callbacks->constructor == nullptr) return true;
  // The callback's answer becomes the result of adding the symbol; a missing callback counts as
  // agreement.
  return info->callbacks->constructor(info, kind == 'I', h->root.string, file, section, value);
}

inline bool check_constructor(tov_link_info *info, tov_link_hash_entry *h, uint32_t old_type,
                              tov *file, tov_section *section, tov_vma value) {
  const char *name = h->root.string;
  if (name == nullptr || name[0] != '_') return true;
  return check_constructor_tail(info, h, old_type, file, section, value);
}

// Without `copy` the caller's text is stored as it is and must live as long as the table. Null can
// mean either no text or no memory, so make_warning_entry compares the result with its input.
const char *copy_text(tov_link_hash_table *table, const char *text, bool copy) {
  if (!copy || text == nullptr) return text;
  size_t len = strlen(text) + 1;
  char *p = static_cast<char *>(tov_hash_allocate(&table->table, (uint32_t)len));
  if (p == nullptr) return nullptr;
  memcpy(p, text, len);
  return p;
}

// Replaces `h` in the table's chain by a warning entry that links to it.
tov_link_hash_entry *make_warning_entry(tov_link_hash_table *table, tov_link_hash_entry *h,
                                        const char *text, bool copy) {
  // The constructor is called directly rather than through a lookup, which would find `h` again.
  // This makes storage of the table's full entry size that is not yet in a chain.
  tov_hash_entry *raw = table->table.new_entry(nullptr, &table->table, h->root.string);
  if (raw == nullptr) return nullptr;
  auto *sub = reinterpret_cast<tov_link_hash_entry *>(raw);
  *sub = *h;
  // The structure copy above brought the key and the chain fields along; type, link and text are
  // then set to turn the copy into a warning.
  sub->type = tov_link_hash_warning;
  sub->link = h;
  sub->warning = copy_text(table, text, copy);
  if (text != nullptr && sub->warning == nullptr) return nullptr;
  // Replacement comes last, so a failed allocation leaves the table as it was. From here on `h` is
  // reached through the new entry's link.
  tov_hash_replace(&table->table, &h->root, &sub->root);
  return sub;
}
}  // namespace

tov_link_action tov_link_action_for(tov_link_row row, uint32_t entry_type) {
  // The bounds test precedes the indexing. An out-of-range row or type yields FAIL, on which
  // add_one_symbol aborts.
  if (row > TOV_LINK_ROW_SET || entry_type > tov_link_hash_warning) return TOV_LINK_FAIL;
  return kActionTable[row][entry_type];
}

namespace {
// Every cell of the action table, with the look-up and the notice
// callbacks.
bool add_one_symbol(tov_link_info *info, tov *file, const char *name, uint32_t flags,
                    tov_section *section, tov_vma value, const char *string, bool copy,
                    bool collect, tov_link_hash_entry **entry_io) {
  if (section == nullptr) {
    TOV_ASSERT(kModule, section != nullptr);
    section = &tov_und_section;
  }
  tov_link_hash_table *table = info->hash;
  const tov_link_callbacks *cb = info->callbacks;
  tov_link_row row = tov_link_symbol_row(flags, section);

  tov_link_hash_entry *h = nullptr;
  // An entry supplied by the caller is used without any lookup, so the caller must have applied
  // wrapping itself if it wants it.
  if (entry_io != nullptr && *entry_io != nullptr) {
    h = *entry_io;
  } else {
    // References go through the wrap names while definitions keep their own, so a file can still
    // define the function being wrapped. Neither lookup follows links, because indirect and
    // warning entries have columns of their own in the table.
    if (row == TOV_LINK_ROW_UNDEF || row == TOV_LINK_ROW_UNDEFW)
      h = tov_link_hash_lookup_wrapped(file, info, name, true, copy, false);
    else
      h = tov_link_hash_lookup(table, name, true, copy, false);
    if (h == nullptr) {
      if (entry_io != nullptr) *entry_io = nullptr;
      return false;
    }
  }

  // The notice is given before the entry's state changes, so the callback sees the old type. A
  // refusal ends the call there.
  if (info->notice_all ||
      (info->notice_set != nullptr &&
       tov_hash_lookup(info->notice_set, name, false, false) != nullptr)) {
    if (cb != nullptr && cb->notice != nullptr &&
        !cb->notice(info, h, file, section, value, flags, string))
      return false;
  }

  // The caller receives the entry for the name itself, not the one reached after following links;
  // only a new warning entry replaces it later.
  if (entry_io != nullptr) *entry_io = h;

  // Each round either ends the call or steps along a link (indirect and
  // warning entries) or, once, redoes an indirect entry as a reference;
  // the bound keeps a corrupt chain from hanging the link.
  for (uint64_t rounds = 0;; ++rounds) {
    if (rounds > (uint64_t)table->table.count + 4) {
      TOV_ASSERT(kModule, rounds <= (uint64_t)table->table.count + 4);
      tov_set_error(tov_error_invalid_operation);
      return false;
    }
    // The action is chosen afresh each round, since `h` or `row` may have changed in the one
    // before.
    tov_link_action action = tov_link_action_for(row, h->type);
    switch (action) {
      case TOV_LINK_FAIL:
        TOV_ABORT(kModule, "_tov_generic_link_add_one_symbol");

      case TOV_LINK_NOACT:
        return true;

      case TOV_LINK_UND:
        make_undefined(table, h, file);
        return true;

      case TOV_LINK_WEAK:
        // A weak reference is not put on the undefined list, so it does not by itself make an
        // archive search load a member.
        h->type = tov_link_hash_undefweak;
        h->undef_file = file;
        return true;

      case TOV_LINK_CDEF:
        // A definition takes over a common symbol. The callback runs while the entry still holds
        // the common's data.
        if (cb != nullptr && cb->multiple_common != nullptr &&
            !cb->multiple_common(info, h, file, tov_link_hash_defined, 0))
          return false;
        [[fallthrough]];
      case TOV_LINK_DEF:
      case TOV_LINK_DEFW: {
        // The old type must be saved before define() overwrites it: check_constructor uses it to
        // avoid a second report when a strong definition replaces a weak one.
        uint32_t old_type = h->type;
        define(h, action, section, value);
        if (collect && !check_constructor(info, h, old_type, file, section, value))
          return false;
        return true;
      }

      case TOV_LINK_COM: {
        // Commons count as wanted in an archive search, so a new one joins the undefined list. An
        // entry that was undefined is there already and must not be appended twice.
        if (h->type == tov_link_hash_new) tov_link_hash_append_undef(table, h);
        h->type = tov_link_hash_common;
        ++table->commons_made;
        auto *ci = static_cast<tov_link_common_info *>(
            tov_hash_allocate(&table->table, sizeof(tov_link_common_info)));
        if (ci == nullptr) {
          tov_set_error(tov_error_no_memory);
          return false;
        }
        // apply_common_size fills in both fields. If it fails, the null section remains, which
        // tov_link_hash_entry_owner and _tov_generic_place_common_symbol both test for.
        ci->alignment_power = 0;
        ci->section = nullptr;
        h->common_info = ci;
        return apply_common_size(h, file, section, value);
      }

      case TOV_LINK_REF:
        // The definition stands; only the fact that it was referenced is kept.
        mark_referenced(table, h);
        return true;

      case TOV_LINK_CREF:
        // A common symbol meeting a strong definition changes nothing in the entry; the callback
        // is told of it and may stop the link by returning false.
        return cb == nullptr || cb->multiple_common == nullptr ||
               cb->multiple_common(info, h, file, tov_link_hash_common, value);

      case TOV_LINK_BIG:
        // The callback comes first so that it can compare the incoming size with the old one still
        // in the entry.
        if (cb != nullptr && cb->multiple_common != nullptr &&
            !cb->multiple_common(info, h, file, tov_link_hash_common, value))
          return false;
        // The larger common wins. A 4-byte entry meeting 16 becomes 16 bytes with alignment power
        // 4; a 16-byte entry meeting 4 stays as it is.
        if (value > h->common_size) return apply_common_size(h, file, section, value);
        return true;

      case TOV_LINK_MIND:
        // Two indirect symbols of one name with the same target agree, and the second is ignored.
        // Any other pair is reported as a multiple definition.
        if (h->link != nullptr && string != nullptr &&
            strcmp(h->link->root.string, string) == 0)
          return true;
        [[fallthrough]];
      case TOV_LINK_MDEF:
        // The existing definition is kept; the callback only decides whether the link goes on.
        return cb == nullptr || cb->multiple_definition == nullptr ||
               cb->multiple_definition(info, h, file, section, value);

      case TOV_LINK_CIND:
        if (cb != nullptr && cb->multiple_common != nullptr &&
            !cb->multiple_common(info, h, file, tov_link_hash_indirect, 0))
          return false;
        [[fallthrough]];
      case TOV_LINK_IND: {
        if (string == nullptr) {
          tov_set_error(tov_error_bad_value);
          return false;
        }
        // `string` names the target. Pointing at it is a reference, so the wrap names apply, and
        // the target entry is created if it does not exist.
        tov_link_hash_entry *inh =
            tov_link_hash_lookup_wrapped(file, info, string, true, copy, false);
        if (inh == nullptr) return false;
        // If b is already indirect to a, making a indirect to b would close a ring that no lookup
        // could leave, so it is refused before the entry is changed.
        if (inh->type == tov_link_hash_indirect && inh->link == h) {
          _tov_error_handler("%B: indirect symbol `%s' to `%s' is a loop", file, name, string);
          tov_set_error(tov_error_invalid_operation);
          return false;
        }
        if (inh == h) {
          // An indirect symbol to itself is the shortest loop.
          _tov_error_handler("%B: indirect symbol `%s' to `%s' is a loop", file, name, string);
          tov_set_error(tov_error_invalid_operation);
          return false;
        }
        // A target not met before becomes an undefined symbol of this file and goes on the list,
        // so that a later archive can supply it.
        if (inh->type == tov_link_hash_new) {
          inh->type = tov_link_hash_undefined;
          inh->undef_file = file;
          tov_link_hash_append_undef(table, inh);
        }
        // Taken before the type is overwritten. A new entry has no earlier reference to hand on,
        // so the work ends there.
        bool was_new = h->type == tov_link_hash_new;
        h->type = tov_link_hash_indirect;
        h->link = inh;
        h->warning = nullptr;
        if (was_new) return true;
        // The entry had been referenced: push that reference down to the
        // target (the UNDEF row on an indirect entry is referenced-then-follow).
        row = TOV_LINK_ROW_UNDEF;
        continue;
      }

      case TOV_LINK_SET:
        // The entry's type is not changed here. If the callback does not change it either, a new
        // entry stays new, which _tov_generic_link_add_object_symbols looks for afterwards.
        return cb == nullptr || cb->add_to_set == nullptr ||
               cb->add_to_set(info, h, TOV_RELOC_CTOR, file, section, value);

      case TOV_LINK_CWARN:
        // A symbol already referred to gets its warning at once. Otherwise a warning entry is put
        // in place to give it at the first reference.
        if (!has_been_referenced(table, h)) goto new_warning;
        [[fallthrough]];
      case TOV_LINK_WARN:
        return cb == nullptr || cb->warning == nullptr ||
               cb->warning(info, string, h->root.string, tov_link_hash_entry_owner(h), nullptr,
                           0);

      case TOV_LINK_MWARN:
      new_warning: {
        tov_link_hash_entry *sub = make_warning_entry(table, h, string, copy);
        if (sub == nullptr) {
          tov_set_error(tov_error_no_memory);
          return false;
        }
        // The table now holds the warning entry under this name, so the caller's pointer must
        // change to it.
        if (entry_io != nullptr) *entry_io = sub;
        return true;
      }

      case TOV_LINK_REFC:
        // The reference is noted on the indirect entry and then applied to its target with the
        // same row, so every entry along the chain learns of it.
        mark_referenced(table, h);
        h = h->link;
        if (h == nullptr) return true;
        continue;

      case TOV_LINK_WARNC:
        // A warning is given at most once: the text is cleared after the callback accepts it, and
        // later references pass straight through to the real symbol.
        if (h->warning != nullptr) {
          if (cb != nullptr && cb->warning != nullptr &&
              !cb->warning(info, h->warning, h->root.string, file, nullptr, 0))
            return false;
          h->warning = nullptr;
        }
        h = h->link;
        if (h == nullptr) return true;
        continue;

      case TOV_LINK_CYCLE:
        // The same row is tried on the linked entry, so a definition that meets a warning entry
        // lands on the real symbol behind it. Nothing is marked on the way.
        h = h->link;
        if (h == nullptr) return true;
        continue;
    }
  }
}
}  // namespace

// Adds one symbol to the link table. `entry_io`, when given, may carry in an entry already looked
// up, and carries out the entry for the name. False means an error or a callback that refused, and
// the caller should stop. With `collect`, definitions named like global constructors are reported
// too.
bool _tov_generic_link_add_one_symbol(tov_link_info *info, tov *file, const char *name,
                                      uint32_t flags, tov_section *section, tov_vma value,
                                      const char *string, bool copy, bool collect,
                                      tov_link_hash_entry **entry_io) {
  // Most symbols of a big link are a reference or a definition meeting an
  // entry the caller has looked up already, with nobody to notice: those
  // cells are done here, the same as the general loop does them; any other
  // cell goes there with nothing changed yet.
  if (section != nullptr && entry_io != nullptr && *entry_io != nullptr && !info->notice_all &&
      info->notice_set == nullptr) {
    tov_link_hash_entry *h = *entry_io;
    const tov_link_row row = symbol_row(flags, section);
    // This test relies on the rows UNDEF, UNDEFW, DEF and DEFW coming first in the enumeration.
    // The type test keeps the index inside the table.
    if (row <= TOV_LINK_ROW_DEFW && h->type <= tov_link_hash_warning) {
      const tov_link_action action = kActionTable[row][h->type];
      switch (action) {
        case TOV_LINK_NOACT:
          return true;
        case TOV_LINK_REF:
          mark_referenced(info->hash, h);
          return true;
        case TOV_LINK_UND:
          make_undefined(info->hash, h, file);
          return true;
        case TOV_LINK_DEF:
        case TOV_LINK_DEFW: {
          // As in the general loop, the old type has to be read before define() replaces it.
          const uint32_t old_type = h->type;
          define(h, action, section, value);
          return !collect || check_constructor(info, h, old_type, file, section, value);
        }
        // Cells such as MDEF, CDEF and REFC need callbacks or links. They leave the switch with
        // the entry untouched and are handled from the start by add_one_symbol.
        default:
          break;
      }
    }
  }
  return add_one_symbol(info, file, name, flags, section, value, string, copy, collect,
                        entry_io);
}

// ---------------------------------------------------------------------
// Adding the symbols of a file.

static bool symbol_takes_part(const tov_symbol *sym) {
  // Purely local symbols never enter the link table. Undefined, indirect and common symbols are
  // recognised by their section even when none of these flags is set.
  return (sym->flags & (TOVSYM_GLOBAL | TOVSYM_WEAK | TOVSYM_CONSTRUCTOR | TOVSYM_WARNING |
                        TOVSYM_INDIRECT)) != 0 ||
         tov_is_und_section(sym->section) || tov_is_ind_section(sym->section) ||
         tov_is_com_section(sym->section);
}

bool _tov_generic_link_add_object_symbols(tov *file, tov_link_info *info, bool collect) {
  if (!_tov_generic_link_load_symbols(file)) return false;
  tov_symbol **syms = file->symbols;
  const uint32_t count = file->symbol_count;
  // The per-entry output symbol is recorded only for files of the output's own target, since their
  // symbols can be used in the output directly.
  const bool same_target = info->output != nullptr && file->target == info->output->target;
  for (uint32_t i = 0; i < count; ++i) {
    tov_symbol *p = syms[i];
    if (p == nullptr || p->section == nullptr || !symbol_takes_part(p)) continue;
    const char *name = p->name;
    const char *string = name;
    if (((p->flags & TOVSYM_INDIRECT) != 0 || tov_is_ind_section(p->section)) &&
        i + 1 < count && syms[i + 1] != nullptr) {
      // An indirect symbol is followed by a symbol whose name is the target. Advancing i here
      // consumes it, so the loop does not add it as a symbol of its own.
      string = syms[++i]->name;
    } else if ((p->flags & TOVSYM_WARNING) != 0 && i + 1 < count && syms[i + 1] != nullptr) {
      // The warning symbol's own name is the text; the next names the symbol.
      name = syms[++i]->name;
    }
    if (name == nullptr) continue;

    // Starting from null forces a lookup by name. The names are not copied into the table, so the
    // file's symbol strings must outlive it.
    tov_link_hash_entry *h = nullptr;
    if (!_tov_generic_link_add_one_symbol(info, file, name, p->flags, p->section, p->value,
                                          string, false, collect, &h))
      return false;

    // The entry is still new, so the set callback gave it no definition; the symbol is left
    // without a link entry.
    if ((p->flags & TOVSYM_CONSTRUCTOR) != 0 &&
        (h == nullptr || h->type == tov_link_hash_new)) {
      p->user_data = nullptr;
      continue;
    }

    if (same_target && h != nullptr) {
      auto *g = reinterpret_cast<tov_generic_link_hash_entry *>(h);
      // The first symbol seen is taken. A later definition replaces it, a later common replaces
      // only an undefined one, and a later undefined symbol replaces nothing. So an undefined
      // symbol followed by a common and then a definition ends with the definition.
      if (g->output_symbol == nullptr ||
          (!tov_is_und_section(p->section) &&
           (!tov_is_com_section(p->section) || tov_is_und_section(g->output_symbol->section)))) {
        g->output_symbol = p;
        if (tov_is_com_section(p->section)) p->flags |= TOVSYM_OLD_COMMON;
      }
    }
    // Leaves a way from the input symbol back to its link entry.
    p->user_data = h;
  }
  return true;
}

static bool add_file_symbols(tov *file, tov_link_info *info, bool collect) {
  switch (file->format) {
    case tov_format_object:
      return _tov_generic_link_add_object_symbols(file, info, collect);
    case tov_format_archive:
      return _tov_generic_link_add_archive_symbols(file, info,
                                                   _tov_generic_archive_element_check);
    default:
      tov_set_error(tov_error_wrong_format);
      return false;
  }
}

bool _tov_generic_link_add_file_symbols(tov *file, tov_link_info *info) {
  return add_file_symbols(file, info, false);
}

// Differs from the plain form in that definitions in object files named like global constructors
// are reported through the constructor callback.
bool _tov_generic_link_add_file_symbols_collect(tov *file, tov_link_info *info) {
  return add_file_symbols(file, info, true);
}

// ---------------------------------------------------------------------
// Archive search.

namespace {
// A name of the archive map with the first of its map indices; further
// indices of the same name chain through `next_index`.
struct map_name_entry {
  // Must stay the first member: the hash table hands out pointers to it that are cast back to the
  // whole entry.
  tov_hash_entry root;
  // UINT32_MAX stands for no index here, in `last` and in the chain.
  uint32_t first;
  // Kept so that another index of the same name can be joined on without walking the chain.
  uint32_t last;
};

tov_hash_entry *map_name_new(tov_hash_entry *entry, tov_hash_table *table, const char *name) {
  if (entry == nullptr) {
    entry = static_cast<tov_hash_entry *>(tov_hash_allocate(table, sizeof(map_name_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = tov_hash_base_entry_new(entry, table, name);
  if (entry == nullptr) return nullptr;
  auto *m = reinterpret_cast<map_name_entry *>(entry);
  m->first = UINT32_MAX;
  m->last = UINT32_MAX;
  return entry;
}

struct map_table {
  tov_hash_table table{};
  // Set once the table is initialised, so that the destructor does not release a table that was
  // never set up, whichever return is taken.
  bool live = false;
  // One slot for each symbol of the map: the next map index with the same name, or UINT32_MAX at
  // the end.
  std::vector<uint32_t> next_index;
  ~map_table() {
    if (live) tov_hash_table_release(&table);
  }
};

bool is_wanted(const tov_link_hash_entry *h) {
  // A common is still wanted because a member may hold a real definition or a larger common for
  // it.
  return h->type == tov_link_hash_undefined || h->type == tov_link_hash_common;
}

tov *member_at(tov *archive, uint32_t index) {
  if (archive->target != nullptr && archive->target->member_at_map_index != nullptr)
    return archive->target->member_at_map_index(archive, index);
  return _tov_archive_member_for_symbol(archive, index);
}
}  // namespace

// Walks the undefined list once and looks each name up in the archive map. A member that is loaded
// appends its own new undefined symbols to the tail, so the same walk reaches them and
// dependencies between members are resolved whatever their order in the archive.
bool _tov_generic_link_add_archive_symbols(tov *archive, tov_link_info *info,
                                           tov_archive_element_check_fn check) {
  if (tov_smart_io_merge_hook != nullptr) tov_smart_io_merge_hook(info);

  tov_archive_data *data = tov_archive_data_of(archive);
  if (!archive->has_map || data == nullptr) {
    // Without a map the only acceptable archive is an empty one. The attempt to open the first
    // member tells the cases apart, and its error is cleared when the archive is indeed empty.
    if (tov_archive_next_member(archive, nullptr) == nullptr) {
      // An empty archive needs no index; any other failure to open the first
      // member is the reader's error.
      if (tov_get_error() == tov_error_no_more_archived_files) {
        tov_set_error(tov_error_no_error);
        return true;
      }
      return false;
    }
    tov_set_error(tov_error_no_armap);
    return false;
  }

  map_table names;
  if (!tov_hash_table_init(&names.table, map_name_new, sizeof(map_name_entry))) return false;
  names.live = true;
  names.next_index.assign(data->symbol_count, UINT32_MAX);
  // Builds the name chains in map order. For the names foo, bar, foo, the entry foo gets first = 0
  // and last = 2, and next_index[0] becomes 2.
  for (uint32_t i = 0; i < data->symbol_count; ++i) {
    const char *n = data->symbols[i].name;
    if (n == nullptr) continue;
    auto *m = reinterpret_cast<map_name_entry *>(tov_hash_lookup(&names.table, n, true, false));
    if (m == nullptr) return false;
    if (m->first == UINT32_MAX)
      m->first = i;
    else
      names.next_index[m->last] = i;
    m->last = i;
  }

  tov_link_hash_table *table = info->hash;
  // A member stamped with the current pass was checked and not needed since the last load, so it
  // is skipped. Each load raises the number, which lets rejected members be checked again, and
  // starting one above the stored value outdates the stamps of earlier searches.
  int32_t pass = archive->search_pass + 1;
  // As in tov_link_hash_prune_undefs, this is the address of the link to the current entry, so an
  // entry can be unlinked without knowing its predecessor.
  tov_link_hash_entry **pundef = &table->undefs;
  while (*pundef != nullptr) {
    tov_link_hash_entry *h = *pundef;
    if (!is_wanted(h)) {
      // Resolved since it was listed: drop it, except the tail, which the
      // appending end of the list needs.
      if (h == table->undefs_tail) {
        pundef = &h->next_undef;
      } else {
        *pundef = h->next_undef;
        h->next_undef = nullptr;
      }
      continue;
    }
    auto *m = reinterpret_cast<map_name_entry *>(
        tov_hash_lookup(&names.table, h->root.string, false, false));
    // With auto-import on, a name missing from the map is tried once more with "__imp_" in front,
    // so a reference to foo can be met by a member that provides __imp_foo.
    if (m == nullptr && info->auto_import != 0) {
      std::string imp = std::string("__imp_") + h->root.string;
      m = reinterpret_cast<map_name_entry *>(
          tov_hash_lookup(&names.table, imp.c_str(), false, false));
    }
    if (m != nullptr) {
      // Members offering the name are tried in map order until the entry is no longer wanted. An
      // entry that stays common goes on to the remaining ones.
      for (uint32_t idx = m->first; idx != UINT32_MAX && is_wanted(h);
           idx = names.next_index[idx]) {
        tov *member = member_at(archive, idx);
        if (member == nullptr) return false;
        // The stamp -1 marks a member that was loaded or is not an object file; neither is looked
        // at again.
        if (member->search_pass == -1 || member->search_pass == pass) continue;
        if (!tov_recognize_format(member, tov_format_object)) {
          member->search_pass = -1;
          continue;
        }
        bool needed = false;
        if (!check(member, info, &needed)) return false;
        if (needed) {
          member->search_pass = -1;
          ++pass;
        } else {
          member->search_pass = pass;
        }
      }
    }
    // The link is read only after the members were handled, because loading one may have appended
    // entries behind this one.
    pundef = &h->next_undef;
  }
  // Stored so that the next search of this archive starts with a fresh number.
  archive->search_pass = pass;
  return true;
}

// Looks for one symbol that makes the member necessary. The first one found settles it: the whole
// member is added and the scan ends. Returning true with `needed` false means that the member was
// examined and is not wanted.
bool _tov_generic_archive_element_check(tov *member, tov_link_info *info, bool *needed) {
  *needed = false;
  if (!_tov_generic_link_load_symbols(member)) return false;
  const tov_link_callbacks *cb = info->callbacks;
  for (uint32_t i = 0; i < member->symbol_count; ++i) {
    tov_symbol *p = member->symbols[i];
    if (p == nullptr || p->section == nullptr || p->name == nullptr) continue;
    bool common = tov_is_com_section(p->section);
    // Common symbols are considered whatever their flags; others must be global, weak or indirect.
    if (!common && (p->flags & (TOVSYM_GLOBAL | TOVSYM_WEAK | TOVSYM_INDIRECT)) == 0) continue;

    // Nothing is created, so examining a member leaves no trace of its names. Links are followed
    // so that the state tested is that of the real symbol.
    tov_link_hash_entry *h = tov_link_hash_lookup(info->hash, p->name, false, false, true);
    bool recorded = !common && tov_smart_io_record_hook != nullptr &&
                    tov_smart_io_record_hook(p->name, member->filename) != 0;
    if (!recorded) {
      if (h == nullptr || !is_wanted(h)) continue;
      if (common) {
        // A common symbol does not load the member by itself. The undefined entry is turned into a
        // common of the right size and the scan goes on, as another symbol may still require the
        // member.
        if (h->type == tov_link_hash_undefined) {
          tov *ref = h->undef_file;
          if (ref == nullptr) {
            // A name the linker itself made undefined: the common member is
            // linked for it, its symbols added by the ordinary path.
            tov *sub = nullptr;
            if (cb != nullptr && cb->add_archive_element != nullptr &&
                !cb->add_archive_element(info, member, p->name, &sub))
              return false;
            *needed = true;
            return true;
          }
          tov_vma size = p->value + p->section->vma;
          auto *ci = static_cast<tov_link_common_info *>(
              tov_hash_allocate(&info->hash->table, sizeof(tov_link_common_info)));
          if (ci == nullptr) {
            tov_set_error(tov_error_no_memory);
            return false;
          }
          h->type = tov_link_hash_common;
          ++info->hash->commons_made;
          h->common_info = ci;
          h->common_size = size;
          ci->alignment_power = common_alignment_power(size);
          // The space is reserved in the file that made the reference, because the member itself
          // may never become part of the link.
          tov_section *s = tov_section_for_name(
              ref, p->section == &tov_com_section ? "COMMON" : p->section->name);
          if (s == nullptr) return false;
          s->flags |= SEC_ALLOC;
          ci->section = s;
        } else {
          tov_vma size = p->value + p->section->vma;
          // An entry that is common already only takes the larger of the two sizes; 4 meeting 16
          // becomes 16.
          if (size > h->common_size) h->common_size = size;
        }
        continue;
      }
    }
    // This member defines a symbol the link needs.
    tov *sub = nullptr;
    // The callback learns of the member before its symbols are added and may hand back another
    // file in `sub`, whose symbols are then added in its place.
    if (cb != nullptr && cb->add_archive_element != nullptr &&
        !cb->add_archive_element(info, member, p->name, &sub))
      return false;
    tov *use = sub != nullptr ? sub : member;
    if (!_tov_generic_link_load_symbols(use)) return false;
    if (!_tov_generic_link_add_object_symbols(use, info, false)) return false;
    *needed = true;
    return true;
  }
  return true;
}

// ---------------------------------------------------------------------
// Link-once sections.

namespace {
// There is a single table for the whole process, shared by the functions below. It is set up by
// the first lookup if nobody did so earlier.
tov_hash_table g_once_table;
bool g_once_live = false;

tov_hash_entry *once_entry_new(tov_hash_entry *entry, tov_hash_table *table, const char *name) {
  if (entry == nullptr) {
    entry = static_cast<tov_hash_entry *>(tov_hash_allocate(table, sizeof(tov_once_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = tov_hash_base_entry_new(entry, table, name);
  if (entry == nullptr) return nullptr;
  reinterpret_cast<tov_once_entry *>(entry)->sections = nullptr;
  reinterpret_cast<tov_once_entry *>(entry)->last = nullptr;
  return entry;
}

// The mask covers two bits and the four values below are all their combinations, so the switch in
// _tov_handle_already_linked needs no default.
constexpr uint32_t kLinkOnceMask = 0xC0000;
constexpr uint32_t kLinkOnceDiscard = 0x0;
constexpr uint32_t kLinkOnceOneOnly = 0x40000;
constexpr uint32_t kLinkOnceSameSize = 0x80000;
constexpr uint32_t kLinkOnceSameContents = 0xC0000;

bool claimed_by_plugin(const tov_section *s) {
  return s != nullptr && s->owner != nullptr && (s->owner->flags & TOV_PLUGIN) != 0;
}

void print_error(tov_link_info *info, const char *fmt, tov *file, tov_section *section) {
  if (info != nullptr && info->callbacks != nullptr && info->callbacks->print_error != nullptr)
    info->callbacks->print_error(fmt, file, section);
}
}  // namespace

// May be called again to start afresh: the old entries are released first. The live flag follows
// the result, so a failed set-up is not released later.
bool tov_once_table_init() {
  if (g_once_live) tov_hash_table_release(&g_once_table);
  g_once_live = tov_hash_table_init_with_size(&g_once_table, once_entry_new,
                                              sizeof(tov_once_entry), 42);
  return g_once_live;
}

void tov_once_table_release() {
  if (g_once_live) tov_hash_table_release(&g_once_table);
  g_once_live = false;
}

tov_once_entry *tov_once_table_lookup(const char *name) {
  if (!g_once_live && !tov_once_table_init()) return nullptr;
  // Creates the entry when the name is new, and does not copy the name, which must therefore last
  // as long as the table. An entry without sections tells the caller that this is the first
  // occurrence.
  return reinterpret_cast<tov_once_entry *>(tov_hash_lookup(&g_once_table, name, true, false));
}

// Nodes are appended, so the list keeps the order in which the sections arrived and its first node
// is the section that was kept.
bool tov_once_table_add_section(tov_once_entry *entry, tov_section *section) {
  auto *node = static_cast<tov_once_section_node *>(
      tov_hash_allocate(&g_once_table, sizeof(tov_once_section_node)));
  if (node == nullptr) return false;
  node->section = section;
  node->next = nullptr;
  if (entry->last != nullptr)
    entry->last->next = node;
  else
    entry->sections = node;
  entry->last = node;
  return true;
}

namespace {
// Carries the caller's typed function and its data through the untyped pointer of the hash walk.
struct once_walk_closure {
  tov_once_walk_fn fn;
  void *data;
};
bool once_walk_one(tov_hash_entry *e, void *data) {
  auto *c = static_cast<once_walk_closure *>(data);
  return c->fn(reinterpret_cast<tov_once_entry *>(e), c->data);
}
}  // namespace

void tov_once_table_walk(tov_once_walk_fn fn, void *data) {
  if (!g_once_live) return;
  once_walk_closure c{fn, data};
  tov_hash_walk(&g_once_table, once_walk_one, &c);
}

// Decides the fate of a section whose name is already in the table. True means it is dropped in
// favour of the kept one; false means that it took the kept one's place and is to be linked.
bool _tov_handle_already_linked(tov_section *section, tov_once_section_node *first,
                                tov_link_info *info) {
  tov_section *kept = first->section;
  tov *file = section->owner;
  switch (section->flags & kLinkOnceMask) {
    case kLinkOnceDiscard:
      // The kept section came from a file claimed by a plugin and the plugin's outputs are now
      // being loaded, so the new section replaces it in the node.
      if (info != nullptr && info->loading_plugin_outputs && claimed_by_plugin(kept)) {
        first->section = section;
        return false;
      }
      break;
    case kLinkOnceOneOnly:
      print_error(info, "%B: ignoring duplicate section `%A'\n", file, section);
      break;
    case kLinkOnceSameSize:
      // The size of a section from a plugin-claimed file is not compared, and no difference is
      // reported for it.
      if (!claimed_by_plugin(kept) && section->size != kept->size)
        print_error(info, "%B: duplicate section `%A' has different size\n", file, section);
      break;
    case kLinkOnceSameContents:
      if (claimed_by_plugin(kept)) break;
      // Sizes are compared before contents, so the memcmp below stays within both buffers. Two
      // empty sections are equal without any reading.
      if (section->size != kept->size) {
        print_error(info, "%B: duplicate section `%A' has different size\n", file, section);
      } else if (section->size != 0) {
        // Both pointers start as null so that the two free() calls are correct even when a read
        // fails before the second buffer exists.
        uint8_t *a = nullptr, *b = nullptr;
        if (!tov_read_section_contents_alloc(file, section, &a))
          print_error(info, "%B: could not read contents of section `%A'\n", file, section);
        else if (!tov_read_section_contents_alloc(kept->owner, kept, &b))
          print_error(info, "%B: could not read contents of section `%A'\n", kept->owner, kept);
        else if (memcmp(a, b, section->size) != 0)
          print_error(info, "%B: duplicate section `%A' has different contents\n", file,
                      section);
        free(a);
        free(b);
      }
      break;
  }
  // The differences reported above do not save the section. It is sent to the absolute section,
  // and kept_section records which one stands for it.
  section->output_section = &tov_abs_section;
  section->kept_section = kept;
  return true;
}

bool _tov_generic_note_link_once_section(tov *, tov_section *section, tov_link_info *info) {
  // Members of a section group are left out here even if they are also marked link-once.
  if ((section->flags & (SEC_LINK_ONCE | SEC_GROUP)) != SEC_LINK_ONCE) return false;
  tov_once_entry *e = tov_once_table_lookup(section->name);
  if (e == nullptr) {
    if (info != nullptr && info->callbacks != nullptr && info->callbacks->print_error != nullptr)
      info->callbacks->print_error("%F%P: already_linked_table: %E\n");
    return false;
  }
  // The first section of a name is recorded and linked; later ones are judged against it.
  if (e->sections != nullptr) return _tov_handle_already_linked(section, e->sections, info);
  // Failing to record the section is reported but does not drop it, so the result is still false.
  if (!tov_once_table_add_section(e, section)) {
    if (info != nullptr && info->callbacks != nullptr && info->callbacks->print_error != nullptr)
      info->callbacks->print_error("%F%P: already_linked_table: %E\n");
  }
  return false;
}

// ---------------------------------------------------------------------
// Commons and removed output sections.

bool _tov_generic_place_common_symbol(tov *output, tov_link_info *, tov_link_hash_entry *h) {
  TOV_ASSERT(kModule, h->type == tov_link_hash_common);
  if (h->type != tov_link_hash_common || h->common_info == nullptr ||
      h->common_info->section == nullptr)
    return false;
  // Size, alignment and section are read out before the entry is rewritten as a definition.
  tov_size_type size = h->common_size;
  uint32_t power = h->common_info->alignment_power;
  tov_section *s = h->common_info->section;
  uint32_t opb = output != nullptr ? tov_octets_per_byte_of(output) : 1;
  // The alignment is counted in octets: with one octet per byte, power 3 gives 8. A shift of 32 or
  // more is replaced by 0, which the check below turns into 1.
  uint64_t align = power < 32 ? (uint64_t)opb << power : 0;
  TOV_ASSERT(kModule, align != 0 && (align & (align - 1)) == 0);
  if (align == 0 || (align & (align - 1)) != 0) align = 1;
  // Target sizes are 32-bit and wrap as the target's do.
  tov_size_type start = (tov_size_type)(((uint64_t)s->size + align - 1) & ~(align - 1));
  // The section grows to the aligned start and then by the symbol's size. With size 10, alignment
  // 8 and a 4-byte common, the start is (10 + 7) & ~7 = 16, the symbol's value is 16 and the
  // section ends at 20.
  s->size = start;
  // The section must be at least as strictly aligned as its strictest common, or the aligned
  // offsets would not be aligned addresses.
  if (s->alignment_power < power) s->alignment_power = power;
  h->type = tov_link_hash_defined;
  h->def_section = s;
  h->def_value = start;
  s->size = start + size;
  s->flags |= SEC_ALLOC;
  s->flags &= ~SEC_IS_COMMON;
  return true;
}

namespace {
// Walks from the head of the list, since a section taken out may still have neighbour pointers of
// its own.
bool in_output_list(tov *output, const tov_section *s) {
  for (tov_section *p = output->sections; p != nullptr; p = p->next)
    if (p == s) return true;
  return false;
}

bool kept(tov *output, const tov_section *s) {
  return (s->flags & SEC_EXCLUDE) == 0 && in_output_list(output, s);
}
}  // namespace

// Chooses the section that takes over the symbols of a removed one: the nearest kept section on
// either side, preferring the side whose flags resemble the removed section's and then deciding by
// address.
tov_section *tov_nearest_kept_output_section(tov *output, tov_section *removed,
                                             tov_vma address) {
  tov_section *before = nullptr;
  for (tov_section *p = removed->prev; p != nullptr; p = p->prev)
    if (kept(output, p)) {
      before = p;
      break;
    }
  tov_section *after = nullptr;
  // The removed section may no longer be on the list, so the forward search starts from its
  // predecessor's present successor, or from the head when it had no predecessor.
  tov_section *start = removed->prev != nullptr ? removed->prev->next : output->sections;
  for (tov_section *p = start; p != nullptr; p = p->next)
    if (kept(output, p)) {
      after = p;
      break;
    }
  if (before == nullptr && after == nullptr) return &tov_abs_section;
  if (before == nullptr) return after;
  if (after == nullptr) return before;
  const uint32_t f = removed->flags;
  const uint32_t fb = before->flags, fa = after->flags;
  // Flags matter only where the two neighbours differ. In this first group the section before wins
  // if the one after disagrees with the removed section, or if only the one before is loaded.
  if (((fb ^ fa) & 0x403) != 0) {
    if (((fa ^ f) & 0x401) != 0 || ((fb & SEC_LOAD) != 0 && (fa & SEC_LOAD) == 0))
      return before;
    return after;
  }
  // Of two neighbours that differ, the one matching the removed section is taken. If it was
  // read-only and the section after is writable, the section before is chosen; the next line
  // treats code the same way.
  if (((fb ^ fa) & SEC_READONLY) != 0) return ((fa ^ f) & SEC_READONLY) != 0 ? before : after;
  if (((fb ^ fa) & SEC_CODE) != 0) return ((fa ^ f) & SEC_CODE) != 0 ? before : after;
  // With equal flags the address decides: if the later section starts at 0x2000, address 0x1ff0
  // goes to the one before and 0x2000 to the one after.
  return address < after->vma ? before : after;
}

namespace {
struct move_closure {
  tov *output;
};
bool move_one(tov_link_hash_entry *h, void *data) {
  auto *c = static_cast<move_closure *>(data);
  if (h->type != tov_link_hash_defined && h->type != tov_link_hash_defweak) return true;
  tov_section *s = h->def_section;
  if (s == nullptr || s->output_section == nullptr) return true;
  tov_section *os = s->output_section;
  // A section has to be both marked excluded and absent from the output list before its symbols
  // are moved.
  if ((os->flags & SEC_EXCLUDE) == 0 || in_output_list(c->output, os)) return true;
  // The address is worked out from the old placement before the section changes. Value 4 at offset
  // 0x10 in a section at 0x1000 is 0x1014; moved to a section at 0x800 the value becomes 0x814,
  // which is the same address.
  tov_vma address = h->def_value + s->output_offset + os->vma;
  tov_section *to = tov_nearest_kept_output_section(c->output, os, address);
  h->def_section = to;
  h->def_value = address - to->vma;
  return true;
}
}  // namespace

// Addresses are computed from the vma and output offsets as they stand at the time of the call, so
// these must be set before it.
void tov_move_symbols_of_excluded_sections(tov *output, tov_link_info *info) {
  move_closure c{output};
  tov_link_hash_walk(info->hash, move_one, &c);
}

// ---------------------------------------------------------------------
// Version-script lookup.

namespace {
// A pattern marked literal is not a wildcard even when its text is "*".
bool is_star(const lang_version_pattern *p) {
  return (p->flags & LANG_VERSION_LITERAL) == 0 && p->pattern != nullptr &&
         strcmp(p->pattern, "*") == 0;
}
}  // namespace

// Finds the version node for a name. An exact match ends the search; after that come a global
// wildcard, a local one, a global "*" and a local "*". With global foo* and local *, foobar is
// global and bar is local and hidden.
lang_version_node *tov_version_for_symbol(lang_version_node *tree, const char *name,
                                          bool *hide) {
  lang_version_node *global = nullptr, *star_global = nullptr, *versioned = nullptr;
  lang_version_node *local = nullptr, *star_local = nullptr;
  for (lang_version_node *t = tree; t != nullptr; t = t->next) {
    if (t->match == nullptr) continue;
    lang_version_pattern *d = nullptr;
    if (t->globals.list != nullptr) {
      // The matcher is given its previous result and returns the next match, so a name may match
      // several patterns of a node; the last wildcard seen is the one remembered.
      while ((d = t->match(&t->globals, d, name)) != nullptr) {
        if (is_star(d))
          star_global = t;
        else
          global = t;
        if ((d->flags & LANG_VERSION_SYMVER) != 0) versioned = t;
        d->flags |= LANG_VERSION_SCRIPT;  // the pattern was used
        // A wildcard match may yet be beaten by a more explicit one.
        if ((d->flags & LANG_VERSION_LITERAL) != 0) break;
      }
      // The pattern is non-null here only after the break on a literal match, which ends the
      // search through the remaining nodes too.
      if (d != nullptr) break;
    }
    if (t->locals.list != nullptr) {
      while ((d = t->match(&t->locals, d, name)) != nullptr) {
        if (is_star(d))
          star_local = t;
        else
          local = t;
        if ((d->flags & LANG_VERSION_LITERAL) != 0) {
          // An exact local match overrides any global wildcard.
          global = nullptr;
          star_global = nullptr;
          break;
        }
      }
      if (d != nullptr) break;
    }
  }
  // A lone "*" among the globals counts only when no more specific pattern matched on either side.
  if (global == nullptr && local == nullptr) global = star_global;
  // A global symbol is hidden only when the node chosen is also the last one matched through a
  // pattern marked LANG_VERSION_SYMVER.
  if (global != nullptr) {
    *hide = versioned == global;
    return global;
  }
  if (local == nullptr) local = star_local;
  if (local != nullptr) {
    *hide = true;
    return local;
  }
  // Without a match `hide` is not written, so callers must give it a value first, as
  // tov_symbol_hidden_by_version does.
  return nullptr;
}

bool tov_symbol_hidden_by_version(lang_version_node *tree, const char *name) {
  bool hide = false;
  tov_version_for_symbol(tree, name, &hide);
  return hide;
}
