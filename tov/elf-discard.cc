// Duplicate, merged and discarded sections of the ELF link (the interface
// and its callers are described in tov/elf-discard.h).
//
// The duplicate check runs once per input section while the linker maps
// sections, so it does no work per earlier section: each key's list in the
// already-linked table is walked only as far as the first match, and the
// symbol comparison of two sections binary-searches a per-input buffer of
// symbols sorted by section index, made once per input.
#include "tov/elf-discard.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tov/compress.h"
#include "tov/elf-eh-frame.h"
#include "tov/elf-final.h"
#include "tov/elf-gc.h"
#include "tov/elflink.h"
#include "tov/libtov.h"
#include "tov/merge.h"
#include "tov/opncls.h"
#include "tov/section-attributes.h"
#include "tov/stabs.h"

namespace {

// Decides which input sections the ELF link drops, which contents it merges, and what happens to
// references into dropped sections. A dropped section has the absolute section as its output
// section, and kept_section names its surviving copy where one is known; later relocation checks
// follow that pointer and narrow it down. Merging runs over every input in link order and can use
// contents copied earlier into the input's ELF data. The pass over unused information walks stabs
// and frame tables with a relocation cookie, which answers whether the relocation at an offset
// refers to a dropped section. Symbol comparison is shared by the duplicate check and by the
// search for a kept copy.
constexpr char kModule[] = "tov/elf-discard";

// Null for a null section, one without an owner, and one whose owner is not ELF, so callers can
// pass the end of a walk or a foreign section without testing first.
tov_elf_section_data *data_of(const tov_section *s) {
  return s != nullptr && s->owner != nullptr && tov_is_elf(s->owner) ? tov_elf_section_data_of(s)
                                                                      : nullptr;
}

// The next member of a group's circular list, or null.
tov_section *next_in_group(const tov_section *s) {
  // For a group section this gives the first member; for a member, the one after it, with the last
  // leading back to the first. A section outside any group gives null, which the duplicate check
  // uses to tell members from standalone sections.
  tov_elf_section_data *d = data_of(s);
  return d != nullptr ? d->next_in_group : nullptr;
}

bool is_group(const tov_section *s) { return (s->flags & SEC_GROUP) != 0; }

bool starts_with(const char *s, const char *prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

void fatal_table_error(tov_link_info *info) {
  if (info != nullptr && info->callbacks != nullptr && info->callbacks->print_error != nullptr)
    info->callbacks->print_error("%F%P: already_linked_table: %E\n");
}

// The key under which a link-once section or group is entered.
const char *once_key(tov_section *s) {
  // A group's name is stored with its first member, not with the group section. A group with no
  // members or no stored name falls through and is entered under its section name.
  if (is_group(s)) {
    tov_section *first = next_in_group(s);
    tov_elf_section_data *fd = data_of(first);
    if (fd != nullptr && fd->group.name != nullptr) return fd->group.name;
  }
  const char *name = s->name;
  if (starts_with(name, ".gnu.linkonce.")) {
    // The prefix is 14 characters long, so the search starts at the kind letter:
    // ".gnu.linkonce.t.foo" gives "foo", the same key as ".gnu.linkonce.r.foo" or a group named
    // "foo". With no further dot, as in ".gnu.linkonce.foo", the whole name is the key.
    const char *dot = std::strchr(name + 14, '.');
    return dot != nullptr ? dot + 1 : name;
  }
  return name;
}

void discard_as_copy_of(tov_section *s, tov_section *kept) {
  // The absolute output section is the mark of a dropped section that the rest of the link tests
  // for. kept_section may be a whole group here; _tov_elf_check_kept_section later replaces it
  // with the matching member.
  s->output_section = &tov_abs_section;
  s->kept_section = kept;
}

// A group with exactly one member: that member, else null.
tov_section *single_member(tov_section *group) {
  // In a circular list a sole member is its own successor. An empty group gives null as well.
  tov_section *m = next_in_group(group);
  return m != nullptr && next_in_group(m) == m ? m : nullptr;
}

}  // namespace

// Returns true when the section ends up dropped. Sections that find no earlier copy of their kind
// are entered in the table, so the order in which sections are offered decides which copy
// survives.
bool _tov_elf_check_duplicate_section(tov *input, tov_section *s, tov_link_info *info) {
  // A section already sent to the absolute section was decided before, and one without
  // SEC_LINK_ONCE has no duplicates to look for; neither is entered in the table.
  if (tov_is_abs_section(s->output_section) || (s->flags & SEC_LINK_ONCE) == 0) return false;
  // Members are decided through their group section.
  if (!is_group(s) && next_in_group(s) != nullptr) return false;

  tov_once_entry *entry = tov_once_table_lookup(once_key(s));
  if (entry == nullptr) {
    fatal_table_error(info);
    return false;
  }
  // Oldest first: the first copy offered is the one kept.
  for (tov_once_section_node *l = entry->sections; l != nullptr; l = l->next) {
    tov_section *ls = l->section;
    // Sharing a key is not enough. ".gnu.linkonce.t.foo" and ".gnu.linkonce.d.foo" are both under
    // "foo" but hold different things, so link-once sections must agree in their full name. Two
    // groups match by key alone, and an entry from a plugin file matches any kind.
    bool match = (is_group(s) && is_group(ls)) ||
                 (!is_group(s) && !is_group(ls) && std::strcmp(s->name, ls->name) == 0) ||
                 (ls->owner != nullptr && (ls->owner->flags & TOV_PLUGIN) != 0);
    if (!match) continue;
    // When the handler declines to drop the section, the check ends at once: the section stays in
    // the link and is not added to the list.
    if (!_tov_handle_already_linked(s, l, info)) return false;
    if (is_group(s)) {
      // Read from the node after the handler has run, not from ls, so that members point at
      // whatever section the node holds now.
      tov_section *kept = l->section;
      tov_section *first = next_in_group(s);
      // Members returned early from this function when offered themselves, so they are dropped
      // here along with their group. The list is circular: the walk ends on coming back to the
      // first member, and the null test covers an empty group.
      for (tov_section *m = first; m != nullptr;) {
        discard_as_copy_of(m, kept);
        m = next_in_group(m);
        if (m == first) break;
      }
    }
    return true;
  }

  // No copy of the same kind: a single-member group and a link-once
  // section stand for each other when they define the same symbols.
  if (tov_section *m = is_group(s) ? single_member(s) : nullptr) {
    // The new section is a one-member group. If an earlier link-once section defines the same
    // symbols, both the member and the group section are dropped; the member alone records the
    // kept copy, since references go to members.
    for (tov_once_section_node *l = entry->sections; l != nullptr; l = l->next)
      if (!is_group(l->section) && tov_elf_match_symbols_in_sections(l->section, m, info)) {
        discard_as_copy_of(m, l->section);
        s->output_section = &tov_abs_section;
        break;
      }
  } else if (!is_group(s)) {
    for (tov_once_section_node *l = entry->sections; l != nullptr; l = l->next) {
      // The mirror case: the new section is link-once and an earlier group has one member. The
      // member, not the group, becomes the kept section, so no later search through the group is
      // needed.
      tov_section *only = is_group(l->section) ? single_member(l->section) : nullptr;
      if (only != nullptr && tov_elf_match_symbols_in_sections(only, s, info)) {
        discard_as_copy_of(s, only);
        break;
      }
    }
  }

  // Read-only data of a link-once function goes with the function's input.
  if (!is_group(s) && starts_with(s->name, ".gnu.linkonce.r.")) {
    // The first ".gnu.linkonce.t." entry under the key stands for the function that was kept. If
    // it came from another input, this input's read-only data belongs to a dropped function and
    // goes too, without a kept copy. For example, ".gnu.linkonce.r.foo" of the second input goes
    // when the first supplied ".gnu.linkonce.t.foo".
    for (tov_once_section_node *l = entry->sections; l != nullptr; l = l->next) {
      tov_section *ls = l->section;
      if (is_group(ls) || !starts_with(ls->name, ".gnu.linkonce.t.")) continue;
      if (ls->owner != input) s->output_section = &tov_abs_section;
      break;
    }
  }

  // Reached also by a section just dropped by one of the cross-kind cases above, which is still
  // entered so that later sections of its own kind find a match.
  if (!tov_once_table_add_section(entry, s)) fatal_table_error(info);
  return tov_is_abs_section(s->output_section);
}

// ---------------------------------------------------------------------
// Symbol comparison.

tov_elf_section_symbols *_tov_elf_create_section_symbols(uint32_t count,
                                                         const tov_elf_internal_symbol *symbols) {
  // At least one slot is requested, so an empty table does not turn into a zero-byte request whose
  // null result would look like a failure. The array holds pointers into the caller's symbols and
  // lives only until the block is filled.
  auto **sorted = static_cast<const tov_elf_internal_symbol **>(
      tov_heap_alloc_array(count ? count : 1, sizeof(tov_elf_internal_symbol *)));
  if (sorted == nullptr) return nullptr;
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (symbols[i].st_shndx != SHN_UNDEF) sorted[n++] = &symbols[i];
  // Stable: the symbols of one section keep their table order, so the same
  // input always gives the same buffer.
  std::stable_sort(sorted, sorted + n,
                   [](const tov_elf_internal_symbol *a, const tov_elf_internal_symbol *b) {
                     return a->st_shndx < b->st_shndx;
                   });
  // Sorting has put equal section indexes side by side, so counting the changes of index gives the
  // number of heads needed.
  uint32_t groups = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (i == 0 || sorted[i]->st_shndx != sorted[i - 1]->st_shndx) ++groups;
  // One allocation holds everything: head 0, one head per section, then the compact symbols.
  // Symbols in sections 1, 1 and 3 give two groups, so three heads followed by three compact
  // symbols. A single free releases it all.
  size_t head_bytes = (size_t{groups} + 1) * sizeof(tov_elf_section_symbols);
  size_t bytes = head_bytes + size_t{n} * sizeof(tov_elf_compact_symbol);
  auto *block = static_cast<tov_elf_section_symbols *>(tov_heap_alloc(bytes));
  if (block == nullptr) {
    std::free(sorted);
    return nullptr;
  }
  auto *compact = reinterpret_cast<tov_elf_compact_symbol *>(
      reinterpret_cast<uint8_t *>(block) + head_bytes);
  // Head 0 describes the buffer itself: its count is the number of section heads that follow,
  // which find_head uses as the bound of its search.
  block[0] = {nullptr, groups, 0};
  uint32_t head = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // A change of section index opens the next head, pointing at its first compact symbol with a
    // count of zero; the line below then counts this symbol and each later one of the same
    // section. With sections 1, 1, 3 the heads end with counts 2 and 1.
    if (i == 0 || sorted[i]->st_shndx != sorted[i - 1]->st_shndx)
      block[++head] = {&compact[i], 0, sorted[i]->st_shndx};
    ++block[head].count;
    compact[i] = {sorted[i]->st_name, sorted[i]->st_info, sorted[i]->st_other};
  }
  TOV_ASSERT(kModule, head == groups);
  std::free(sorted);
  return block;
}

// Resetting the pointer after the free makes a second call harmless and lets a later comparison
// build the buffer again.
void _tov_elf_free_section_symbols(tov *input) {
  tov_elf_obj_data *d = input != nullptr && tov_is_elf(input) ? tov_elf_data(input) : nullptr;
  if (d == nullptr) return;
  std::free(d->symbuf);
  d->symbuf = nullptr;
}

namespace {

// What the comparison looks at in a symbol. Value and size are left out, so two sections match
// even if their symbols lie at different offsets.
struct named_symbol {
  const char *name;
  uint8_t info, other;
};

uint32_t symbol_count(tov *file) {
  return tov_elf_data(file)->symtab_hdr.sh_size / ELF32_SYM_SIZE;
}

tov_elf_internal_symbol *read_all_symbols(tov *file) {
  tov_elf_obj_data *d = tov_elf_data(file);
  // The result is a heap array covering the whole table, including entry 0, and the caller must
  // free it.
  return tov_elf_get_elf_syms(file, &d->symtab_hdr, symbol_count(file), 0, nullptr, nullptr,
                              nullptr);
}

const tov_elf_section_symbols *find_head(const void *buffer, uint32_t shndx) {
  auto *block = static_cast<const tov_elf_section_symbols *>(buffer);
  const tov_elf_section_symbols *first = block + 1, *last = first + block[0].count;
  // The search relies on heads 1 to count being in ascending order of section index, as the
  // builder leaves them. A section that defines no symbols has no head and gives null.
  const tov_elf_section_symbols *it = std::lower_bound(
      first, last, shndx,
      [](const tov_elf_section_symbols &h, uint32_t v) { return h.shndx < v; });
  return it != last && it->shndx == shndx ? it : nullptr;
}

// Names the symbols; false when a name cannot be read (the sections then
// count as different).
bool name_symbols(tov *file, std::vector<named_symbol> *out) {
  uint32_t strtab = tov_elf_data(file)->symtab_hdr.sh_link;
  for (named_symbol &s : *out) {
    // Turns the stored offset back into a number and replaces it with the string. On failure the
    // vector is left holding a mix of strings and offsets, so its names must not be read
    // afterwards; same_symbols returns at once in that case.
    s.name = tov_elf_string_from_section(file, strtab, static_cast<uint32_t>(
                                                           reinterpret_cast<uintptr_t>(s.name)));
    if (s.name == nullptr) return false;
  }
  // The two files may list the same symbols in different orders, so both sides are sorted by name
  // before they are compared pairwise.
  std::sort(out->begin(), out->end(), [](const named_symbol &a, const named_symbol &b) {
    return std::strcmp(a.name, b.name) < 0;
  });
  return true;
}

// The name offset rides in the name pointer until the names are looked up.
named_symbol unnamed(uint32_t st_name, uint8_t info, uint8_t other) {
  return {reinterpret_cast<const char *>(static_cast<uintptr_t>(st_name)), info, other};
}

bool same_symbols(tov *f1, std::vector<named_symbol> &a, tov *f2, std::vector<named_symbol> &b) {
  // Two sections without symbols count as different: with nothing to compare, there is no evidence
  // that they are copies. Comparing the sizes first also saves looking up names that could not all
  // match.
  if (a.empty() || a.size() != b.size()) return false;
  if (!name_symbols(f1, &a) || !name_symbols(f2, &b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].info != b[i].info || a[i].other != b[i].other || std::strcmp(a[i].name, b[i].name))
      return false;
  return true;
}

void from_buffer(const tov_elf_section_symbols *head, std::vector<named_symbol> *out) {
  for (uint32_t i = 0; i < head->count; ++i) {
    const tov_elf_compact_symbol &c = head->symbols[i];
    out->push_back(unnamed(c.st_name, c.st_info, c.st_other));
  }
}

void from_table(const tov_elf_internal_symbol *syms, uint32_t count, uint32_t shndx,
                std::vector<named_symbol> *out) {
  for (uint32_t i = 0; i < count; ++i)
    if (syms[i].st_shndx == shndx) out->push_back(unnamed(syms[i].st_name, syms[i].st_info,
                                                          syms[i].st_other));
}

}  // namespace

// True when both sections define the same set of symbols, by name, type, binding and visibility.
// Section contents are not compared. Anything that prevents the comparison, such as an unreadable
// table, gives false, which leaves the sections as different.
bool tov_elf_match_symbols_in_sections(tov_section *s1, tov_section *s2, tov_link_info *info) {
  tov_elf_section_data *sd1 = data_of(s1), *sd2 = data_of(s2);
  if (sd1 == nullptr || sd2 == nullptr || s1->owner->format != tov_format_object ||
      s2->owner->format != tov_format_object)
    return false;
  if (sd1->this_hdr.sh_type != sd2->this_hdr.sh_type) return false;
  uint32_t shndx1 = sd1->this_idx, shndx2 = sd2->this_idx;
  // Index 0 is the undefined section and SHN_BAD marks a section without an index; neither can be
  // looked up among the symbols.
  if (shndx1 == 0 || shndx2 == 0 || shndx1 == SHN_BAD || shndx2 == SHN_BAD) return false;
  tov *b1 = s1->owner, *b2 = s2->owner;
  uint32_t n1 = symbol_count(b1), n2 = symbol_count(b2);
  if (n1 == 0 || n2 == 0) return false;
  tov_elf_obj_data *d1 = tov_elf_data(b1), *d2 = tov_elf_data(b2);
  // Sorted buffers stay with the inputs for later comparisons unless the link was asked to save
  // memory; then the tables are read for this call and freed at its end.
  bool keep = info == nullptr || !info->reduce_memory_overheads;

  tov_elf_internal_symbol *syms1 = nullptr, *syms2 = nullptr;
  // Every exit after this point goes through here, because either table may have been read by
  // then. The buffers kept in symbuf copy what they need and do not point into these tables.
  auto done = [&](bool result) {
    std::free(syms1);
    std::free(syms2);
    return result;
  };
  if (d1->symbuf == nullptr) {
    if ((syms1 = read_all_symbols(b1)) == nullptr) return done(false);
    if (keep) d1->symbuf = _tov_elf_create_section_symbols(n1, syms1);
  }
  // After this step either both buffers exist or syms2 has been read, which the fallback below
  // depends on. The second buffer is made only when the first exists, since the fast path needs
  // both.
  if (d1->symbuf == nullptr || d2->symbuf == nullptr) {
    if ((syms2 = read_all_symbols(b2)) == nullptr) return done(false);
    if (d1->symbuf != nullptr && keep && d2->symbuf == nullptr)
      d2->symbuf = _tov_elf_create_section_symbols(n2, syms2);
  }

  std::vector<named_symbol> a, b;
  if (d1->symbuf != nullptr && d2->symbuf != nullptr) {
    const tov_elf_section_symbols *h1 = find_head(d1->symbuf, shndx1);
    const tov_elf_section_symbols *h2 = find_head(d2->symbuf, shndx2);
    // Comparing the counts in the heads rejects most unequal pairs before any vector is filled or
    // name looked up.
    if (h1 == nullptr || h2 == nullptr || h1->count == 0 || h1->count != h2->count)
      return done(false);
    from_buffer(h1, &a);
    from_buffer(h2, &b);
  } else {
    // syms1 is still null when the first input already had a buffer but the second could not get
    // one, so its table is read now.
    if (syms1 == nullptr && (syms1 = read_all_symbols(b1)) == nullptr) return done(false);
    from_table(syms1, n1, shndx1, &a);
    from_table(syms2, n2, shndx2, &b);
  }
  return done(same_symbols(b1, a, b2, b));
}

// ---------------------------------------------------------------------
// SEC_MERGE.

namespace {

// The kept contents of the input's mergeable sections are this small at
// most: the merge copies them again, and a bigger section pays for the
// reopening of its input by itself.
constexpr tov_size_type kKeptMergeBudget = 0x10000;

// The flags that decide what a read of the contents gives.
constexpr uint32_t kReadFlags = SEC_HAS_CONTENTS | SEC_IN_MEMORY | SEC_CONSTRUCTOR;

bool keepable_merge_section(const tov_section *s) {
  // The contents must come from the file: not already in memory, not constructor data, not
  // compressed. A nonzero input_size means size no longer stands alone for the stored bytes, so
  // such a section is left to the normal read.
  return (s->flags & SEC_MERGE) != 0 && (s->flags & kReadFlags) == SEC_HAS_CONTENTS &&
         s->size != 0 && s->input_size == 0 &&
         tov_section_compress_status(s) == TOV_COMPRESS_NONE;
}

// The kept copy of `s`'s contents if it is still what a read would give;
// `*next` walks the kept records, which follow the section order.
const uint8_t *kept_merge_contents(tov_elf_obj_data *d, const tov_section *s, uint32_t *next) {
  // Starting at *next makes a whole pass linear as long as sections are asked for in list order. A
  // section with no record leaves *next where it was, so the records after it are still found.
  for (uint32_t i = *next; i < d->kept_merge_count; ++i) {
    const tov_elf_kept_contents &k = d->kept_merge_contents[i];
    if (k.section != s) continue;
    *next = i + 1;
    // Size, read flags and compression are checked again because they may have changed since the
    // copy was made. Null then tells the merge to read the contents itself.
    const bool same = k.size == s->size && (s->flags & kReadFlags) == k.flags &&
                      tov_section_compress_status(s) == TOV_COMPRESS_NONE;
    return same ? k.bytes : nullptr;
  }
  return nullptr;
}

}  // namespace

// Copies the contents of small mergeable sections while the input is open, so that the merge need
// not go back to the file for them. This is an optimisation: returning early leaves the merge to
// do its own reading.
void _tov_elf_keep_merge_contents(tov *file) {
  if (file == nullptr || file->format != tov_format_object || (file->flags & TOV_DYNAMIC) != 0 ||
      !tov_is_elf(file))
    return;
  tov_elf_obj_data *d = tov_elf_data(file);
  if (d == nullptr || d->kept_merge_contents != nullptr) return;
  const tov *outer = file;
  while (outer->archive != nullptr) outer = outer->archive;
  // An archive member is read through its outermost archive, so that descriptor decides. With the
  // data in memory, or no open stream, copying ahead gains nothing.
  if ((outer->flags & TOV_IN_MEMORY) != 0 || outer->stream == nullptr) return;

  uint32_t count = 0, sections = 0, mergeable = 0;
  tov_size_type budget = kKeptMergeBudget;
  for (const tov_section *s = file->sections; s != nullptr; s = s->next) {
    ++sections;
    if ((s->flags & SEC_MERGE) != 0) ++mergeable;
    // A section too big for the remaining budget is passed over, and smaller later ones may still
    // fit. Sizes 0xc000, 0x8000 and 0x4000 keep the first and third, which use up the 0x10000
    // exactly.
    if (keepable_merge_section(s) && s->size <= budget) {
      budget -= s->size;
      ++count;
    }
  }
  // The kept records name every mergeable section of the input: so says
  // the list as it is now.
  auto note_all_kept = [&]() {
    // If the list and the section count disagree, nothing is recorded, and the merge walks the
    // full section list of this input.
    if (sections != file->section_count) return;
    d->merge_known_count = sections;
    d->merge_known_last = file->section_last;
  };
  if (count == 0) {
    // With no mergeable section at all, the empty set of records is complete, and the merge can
    // skip this input's list.
    if (mergeable == 0) note_all_kept();
    return;
  }
  auto *kept = static_cast<tov_elf_kept_contents *>(
      tov_pool_alloc(file, sizeof(tov_elf_kept_contents) * count));
  if (kept == nullptr) return;
  // A read that fails leaves the merge to read (and report) as it would
  // have; the error state is left as it was.
  const tov_error saved_error = tov_last_error();
  const int saved_errno = errno;
  bool failed = false;
  uint32_t n = 0;
  // The second pass starts from the same budget and charges it even for reads that fail, so it
  // selects the sections the first pass counted and cannot overrun the array.
  budget = kKeptMergeBudget;
  for (tov_section *s = file->sections; s != nullptr && n < count; s = s->next) {
    if (!keepable_merge_section(s) || s->size > budget) continue;
    budget -= s->size;
    auto *bytes = static_cast<uint8_t *>(tov_pool_alloc(file, static_cast<size_t>(s->size)));
    if (bytes == nullptr || !tov_get_full_section_contents(file, s, &bytes)) {
      failed = true;
      continue;
    }
    kept[n++] = tov_elf_kept_contents{s, bytes, s->size, s->flags & kReadFlags};
  }
  if (failed) {
    if (saved_error != tov_error_on_input) tov_set_error(saved_error);
    errno = saved_errno;
  }
  d->kept_merge_contents = kept;
  d->kept_merge_count = n;
  // Every mergeable section has a record only if none was too big, unsuitable or unreadable;
  // otherwise the merge must still walk the list to find the rest.
  if (n == mergeable) note_all_kept();
}

// Hands every mergeable section still in the link to the merge code, then has the collected
// sections grouped. False means the output has no ELF link table or a section could not be added.
bool _tov_elf_merge_mergeable_sections(tov *output, tov_link_info *info) {
  tov_elf_link_hash_table *table = tov_elf_hash_table_of(info);
  if (table == nullptr) return false;
  for (tov *in = info->inputs; in != nullptr; in = in->next_input) {
    if ((in->flags & TOV_DYNAMIC) != 0 || !tov_is_elf(in)) continue;
    tov_elf_obj_data *od = in->format == tov_format_object ? tov_elf_data(in) : nullptr;
    uint32_t next_kept = 0;
    // Returns true also for sections it skips; false is kept for a failure that must stop the
    // merge. The drop test requires the duplicate check to have run before.
    auto add = [&](tov_section *s) {
      if ((s->flags & SEC_MERGE) == 0 || tov_is_abs_section(s->output_section)) return true;
      tov_elf_section_data *d = tov_elf_section_data_of(s);
      if (d == nullptr) return true;
      const uint8_t *kept = od != nullptr ? kept_merge_contents(od, s, &next_kept) : nullptr;
      if (!_tov_add_merge_section(output, &table->merge_info, s, &d->sec_info, kept))
        return false;
      // The section counts as merged only once the merge code has attached its record. The hook
      // below undoes this for a section taken out again.
      if (d->sec_info != nullptr) tov_set_section_content_kind(s, sec_kind_merge);
      return true;
    };
    // When the kept records name every mergeable section (in list order)
    // and the list is as it was then, only those sections can be
    // mergeable now, unless an attribute has made one so since.
    if (od != nullptr && od->merge_known_count != 0 &&
        od->merge_known_count == in->section_count && od->merge_known_last == in->section_last &&
        !vemo_merge_attribute_given) {
      // Records are in list order, so the merge sees sections in the same order as in the full
      // walk. Dropped sections and flags changed since are still checked inside add.
      for (uint32_t i = 0; i < od->kept_merge_count; ++i)
        if (!add(od->kept_merge_contents[i].section)) return false;
      continue;
    }
    for (tov_section *s = in->sections; s != nullptr; s = s->next)
      if (!add(s)) return false;
  }
  if (table->merge_info != nullptr)
    _tov_merge_group_sections(output, info, table->merge_info, _tov_elf_merge_removed_hook);
  return true;
}

void _tov_elf_merge_removed_hook(tov *, tov_section *section) {
  TOV_ASSERT(kModule, tov_section_content_kind(section) == sec_kind_merge);
  tov_set_section_content_kind(section, sec_kind_plain);
}

// ---------------------------------------------------------------------
// INPUT_SECTION_FLAGS.

namespace {

// A value of 0 is not usable for a flag, because flag_value returns 0 for an unknown name.
struct flag_spelling {
  const char *name;
  uint32_t value;
};
constexpr flag_spelling kSectionFlags[] = {
    {"SHF_WRITE", 0x1},         {"SHF_ALLOC", 0x2},         {"SHF_EXECINSTR", 0x4},
    {"SHF_MERGE", 0x10},        {"SHF_STRINGS", 0x20},      {"SHF_INFO_LINK", 0x40},
    {"SHF_LINK_ORDER", 0x80},   {"SHF_OS_NONCONFORMING", 0x100},
    {"SHF_GROUP", 0x200},       {"SHF_TLS", 0x400},         {"SHF_MASKOS", 0xff00000},
    {"SHF_EXCLUDE", 0x80000000},
};

uint32_t flag_value(const tov_elf_backend *backend, const char *name) {
  // The backend is asked first, so its reading of a name wins over the table; 0 from it means the
  // name is not its own.
  if (backend != nullptr && backend->section_flag_from_name != nullptr)
    if (uint32_t v = backend->section_flag_from_name(name)) return v;
  for (const flag_spelling &f : kSectionFlags)
    if (std::strcmp(f.name, name) == 0) return f.value;
  return 0;
}

}  // namespace

bool tov_elf_resolve_input_section_flags(tov_link_info *info, tov_section_flag_info *flags,
                                         tov_section *section) {
  if (flags == nullptr) return true;
  // The names are turned into masks on the first call and reused for later sections. The masks and
  // the mark are stored after the whole list has resolved, so an unknown name leaves them unset
  // and the next call tries again.
  if (!flags->initialised) {
    const tov_elf_backend *backend =
        info != nullptr && info->output != nullptr ? tov_elf_backend_of(info->output) : nullptr;
    uint32_t with = 0, without = 0;
    for (tov_flag_name *f = flags->flag_list; f != nullptr; f = f->next) {
      uint32_t v = f->name != nullptr ? flag_value(backend, f->name) : 0;
      if (v == 0) {
        if (info != nullptr && info->callbacks != nullptr &&
            info->callbacks->print_error != nullptr)
          info->callbacks->print_error("Unrecognized INPUT_SECTION_FLAG %s\n",
                                       f->name != nullptr ? f->name : "");
        return false;
      }
      f->valid = 1;
      (f->with == 0 ? with : without) |= v;
    }
    flags->only_with_flags |= with;
    flags->not_with_flags |= without;
    flags->initialised = 1;
  }
  tov_elf_section_data *d = data_of(section);
  // A section without ELF data counts as having no flags: it fails any required flag but passes a
  // list made up of excluded ones.
  uint32_t sh_flags = d != nullptr ? d->this_hdr.sh_flags : 0;
  // All required bits must be set and no excluded one. Requiring SHF_ALLOC and SHF_EXECINSTR gives
  // 0x6, excluding SHF_WRITE gives 0x1: flags 0x6 pass, 0x7 fail on the write bit, and 0x2 fail
  // for lack of 0x4.
  return (sh_flags & flags->only_with_flags) == flags->only_with_flags &&
         (sh_flags & flags->not_with_flags) == 0;
}

void _tov_elf_copy_symbol_type(tov *, tov_link_hash_entry *from, tov_link_hash_entry *to) {
  // Both entries must come from an ELF link table, since the casts reach fields beyond the generic
  // entry.
  auto *f = reinterpret_cast<tov_elf_link_hash_entry *>(from);
  auto *t = reinterpret_cast<tov_elf_link_hash_entry *>(to);
  t->elf_type = f->elf_type;
  t->target_bits = f->target_bits;
}

// ---------------------------------------------------------------------
// Relocation cookies and discarded targets.

bool _tov_elf_init_reloc_cookie(tov_elf_reloc_cookie *c, tov_link_info *info, tov *input) {
  *c = tov_elf_reloc_cookie{};
  tov_elf_obj_data *d = tov_elf_data(input);
  c->input = input;
  c->symbol_entries = d->sym_hashes;
  c->bad_symtab = d->bad_symtab;
  // In 32-bit ELF the symbol index sits above the low 8 bits of r_info: 0x502 is symbol 5 with
  // type 2.
  c->symbol_shift = 8;
  uint32_t count = symbol_count(input);
  // With a bad symbol table, locals and globals are mixed, so the whole table is read and
  // symbol_entries is indexed from 0. Otherwise sh_info separates them: with sh_info 10, symbols 0
  // to 9 are local and symbol 12 is entry 2 of symbol_entries.
  if (c->bad_symtab) {
    c->local_count = count;
    c->first_global = 0;
  } else {
    c->local_count = c->first_global = d->symtab_hdr.sh_info;
  }
  if (c->local_count > count) {
    // A local count beyond the table: nothing sound can be read.
    tov_set_error(tov_error_bad_value);
  } else if (c->local_count == 0) {
    return true;
  } else {
    c->local_symbols = tov_elf_get_elf_syms(input, &d->symtab_hdr, c->local_count, 0, nullptr,
                                            nullptr, nullptr);
    c->own_symbols = c->local_symbols != nullptr;
    if (c->local_symbols != nullptr) return true;
  }
  // Clearing the counts keeps a failed cookie from claiming locals it does not hold.
  c->local_count = c->first_global = 0;
  if (info != nullptr && info->callbacks != nullptr && info->callbacks->print_error != nullptr)
    info->callbacks->print_error("%P%X: can not read symbols: %E\n");
  return false;
}

void _tov_elf_free_reloc_cookie(tov_elf_reloc_cookie *c) {
  // Clearing both fields allows a repeated call and keeps the lookup from reading freed symbols.
  if (c->own_symbols) std::free(c->local_symbols);
  c->local_symbols = nullptr;
  c->own_symbols = false;
}

// Tells whether the relocation at an offset refers to something dropped. The position in the
// cookie is kept between calls, so with a sound table the relocations must be sorted and offsets
// asked for in ascending order.
bool _tov_elf_reloc_target_discarded(tov_vma offset, void *cookie) {
  auto *c = static_cast<tov_elf_reloc_cookie *>(cookie);
  if (c->relocs == nullptr) return false;
  // With a bad symbol table the order of relocations is not relied on either: each question scans
  // from the start, and a larger offset does not end the scan.
  if (c->bad_symtab) c->current = c->relocs;
  uint32_t count = symbol_count(c->input);
  for (; c->current < c->end; ++c->current) {
    const tov_elf_internal_reloc *r = c->current;
    if (!c->bad_symtab && r->r_offset > offset) return false;
    if (r->r_offset != offset) continue;
    uint32_t k = r->r_info >> c->symbol_shift;
    // A relocation at this offset that names no symbol counts as referring to something dropped.
    if (k == 0) return true;
    // An index past the locals is global. In a bad table every index in range is below
    // local_count, so the binding of the symbol itself decides.
    bool global = k >= c->local_count ||
                  (c->bad_symtab && c->local_symbols != nullptr &&
                   elf_st_bind(c->local_symbols[k].st_info) != STB_LOCAL);
    if (global) {
      if (k < c->first_global || k >= count || c->symbol_entries == nullptr) return false;
      tov_elf_link_hash_entry *e = c->symbol_entries[k - c->first_global];
      if (e == nullptr) return false;
      tov_link_hash_entry *h = &e->generic;
      while (h->type == tov_link_hash_indirect || h->type == tov_link_hash_warning) h = h->link;
      return (h->type == tov_link_hash_defined || h->type == tov_link_hash_defweak) &&
             tov_elf_section_is_discarded(h->def_section);
    }
    // A local, also one whose binding is not local in a sound table.
    if (c->local_symbols == nullptr) return false;
    tov_section *s = tov_elf_section_by_index(c->input, c->local_symbols[k].st_shndx);
    return s != nullptr && tov_elf_section_is_discarded(s);
  }
  return false;
}

uint32_t _tov_elf_discarded_reloc_action(tov_section *section) {
  if ((section->flags & SEC_DEBUGGING) != 0) return TOV_ELF_DISCARDED_PRETEND;
  // A result of 0 asks for neither a message nor a replacement section: these tables may refer to
  // dropped code.
  if (std::strcmp(section->name, ".eh_frame") == 0 ||
      std::strcmp(section->name, ".gcc_except_table") == 0)
    return 0;
  return TOV_ELF_DISCARDED_COMPLAIN | TOV_ELF_DISCARDED_PRETEND;
}

uint32_t tov_elf_discarded_reloc_action_for(tov *output, tov *input, tov_section *section) {
  uint32_t kind = tov_section_content_kind(section);
  // Stabs and frame sections that were taken over for editing have had their dropped entries dealt
  // with there. Next the input's backend may exempt a section, then the output's may choose the
  // action, and the default comes last.
  if (kind == sec_kind_stabs || kind == sec_kind_eh_frame) return TOV_ELF_DISCARDED_UNCHECKED;
  const tov_elf_backend *in = tov_elf_backend_of(input);
  if (in != nullptr && in->keep_relocs_to_discarded != nullptr &&
      in->keep_relocs_to_discarded(section))
    return TOV_ELF_DISCARDED_UNCHECKED;
  const tov_elf_backend *out = output != nullptr ? tov_elf_backend_of(output) : nullptr;
  if (out != nullptr && out->discarded_reloc_action != nullptr)
    return out->discarded_reloc_action(section);
  return _tov_elf_discarded_reloc_action(section);
}

namespace {
tov_size_type raw_size(const tov_section *s) { return s->input_size != 0 ? s->input_size : s->size; }
}  // namespace

// Finds the section that can stand in for a dropped one. The answer is written back to
// kept_section, so a group is searched once and a failed search is not repeated.
tov_section *_tov_elf_check_kept_section(tov_section *section, tov_link_info *info) {
  tov_section *kept = section->kept_section;
  if (kept == nullptr) return nullptr;
  if (is_group(kept)) {
    tov_section *first = next_in_group(kept), *found = nullptr;
    for (tov_section *m = first; m != nullptr;) {
      if (tov_elf_match_symbols_in_sections(m, section, info)) {
        found = m;
        break;
      }
      m = next_in_group(m);
      if (m == first) break;
    }
    kept = found;
  }
  // Offsets into the dropped section are applied to the kept one, which makes sense only if both
  // have the same size before any editing; otherwise there is no substitute.
  if (kept != nullptr && raw_size(kept) != raw_size(section)) kept = nullptr;
  section->kept_section = kept;
  return kept;
}

// True means that the target was dropped, even if *symbol_section now names a kept copy. The
// caller must look at *symbol_section again to tell the two cases apart.
bool tov_elf_check_reloc_to_discarded(tov_link_info *info, tov *input, tov_section *section,
                                      uint32_t action, const char *name,
                                      tov_section **symbol_section) {
  if (action == TOV_ELF_DISCARDED_UNCHECKED || symbol_section == nullptr) return false;
  tov_section *target = *symbol_section;
  if (!tov_elf_section_is_discarded(target)) return false;
  if ((action & TOV_ELF_DISCARDED_COMPLAIN) != 0 && info != nullptr &&
      info->callbacks != nullptr && info->callbacks->print_error != nullptr)
    info->callbacks->print_error(
        "%X`%s' referenced in section `%A' of %B: defined in discarded section `%A' of %B\n",
        name != nullptr ? name : "", section, input, target, target->owner);
  if ((action & TOV_ELF_DISCARDED_PRETEND) != 0)
    if (tov_section *kept = _tov_elf_check_kept_section(target, info)) *symbol_section = kept;
  return true;
}

// ---------------------------------------------------------------------
// Unused information.

namespace {

// The input's merged ".stab" that still has entries in the output, or null.
tov_section *linked_stab_section(tov *input) {
  tov_section *stab = tov_section_by_name(input, ".stab");
  if (stab == nullptr || stab->size == 0 || stab->output_section == nullptr ||
      tov_is_abs_section(stab->output_section) ||
      tov_section_content_kind(stab) != sec_kind_stabs)
    return nullptr;
  return stab;
}

// Drops the stabs of functions and statics whose sections were removed;
// true when any went.  Relocations the final link will not read again are
// freed here.
bool discard_stabs(tov *input, tov_section *stab, tov_elf_reloc_cookie *cookie,
                   tov_link_info *info) {
  tov_elf_section_data *esd = tov_elf_section_data_of(stab);
  const tov_elf_backend *backend = tov_elf_backend_of(input);
  if (esd == nullptr || backend == nullptr || stab->reloc_count == 0) return false;
  tov_elf_internal_reloc *relocs =
      _tov_elf_load_section_relocs(input, stab, nullptr, nullptr, info->keep_memory);
  if (relocs == nullptr) return false;
  cookie->relocs = cookie->current = relocs;
  // One external relocation may become several internal ones, so the end is scaled: 10 relocations
  // at 3 each give 30 records.
  cookie->end = relocs + uint64_t{stab->reloc_count} * backend->size_info->int_rels_per_ext_rel;
  bool changed = _tov_stab_discard_entries(input, stab, esd->sec_info,
                                           _tov_elf_reloc_target_discarded, cookie);
  // Relocations cached in the section's data belong to it and stay; any other array is owned here.
  // The cookie is cleared afterwards so that it does not keep a pointer to freed memory.
  if (esd->relocs != relocs) std::free(relocs);
  cookie->relocs = cookie->current = cookie->end = nullptr;
  return changed;
}

}  // namespace

// Removes debug and unwind entries that describe dropped code, and returns true when a size or
// contents changed, so that the caller knows its layout is out of date. Duplicates must have been
// dropped and stabs merged before.
bool tov_elf_discard_unused_info(tov *output, tov_link_info *info) {
  if (info == nullptr || info->traditional_format || tov_elf_hash_table_of(info) == nullptr)
    return false;
  bool changed = false;
  tov_eh_begin_parsing(info);
  for (tov *in = info->inputs; in != nullptr; in = in->next_input) {
    if (!tov_is_elf(in) || in->format != tov_format_object) continue;
    const tov_elf_backend *backend = tov_elf_backend_of(in);
    if (backend == nullptr) continue;
    tov_section *stab = linked_stab_section(in);
    tov_section *eh = nullptr;
    // The input's section table says whether it has a .eh_frame at all
    // (most have none); only then is every section's name compared.
    if (!info->relocatable && tov_section_by_name(in, ".eh_frame") != nullptr)
      for (tov_section *s = in->sections; s != nullptr && eh == nullptr; s = s->next)
        if (std::strcmp(s->name, ".eh_frame") == 0 && s->size != 0 &&
            !tov_is_abs_section(s->output_section))
          eh = s;
    bool wants_backend = backend->discard_info != nullptr;
    bool compact = false;
    // The 15 characters compared are the whole of ".eh_frame_entry", so names with a suffix after
    // it match too.
    if (!info->relocatable && info->eh_frame_hdr_type == TOV_EH_HDR_COMPACT)
      for (tov_section *s = in->sections; s != nullptr && !compact; s = s->next)
        compact = std::strncmp(s->name, ".eh_frame_entry", 15) == 0;
    if (stab == nullptr && eh == nullptr && !wants_backend && !compact) continue;
    tov_elf_reloc_cookie cookie;
    if (!_tov_elf_init_reloc_cookie(&cookie, info, in)) return false;
    // Compact tables, listed for ordering behind the header.
    for (tov_section *s = compact ? in->sections : nullptr; s != nullptr; s = s->next) {
      if (std::strncmp(s->name, ".eh_frame_entry", 15) != 0) continue;
      if (!_tov_elf_init_reloc_cookie_relocs(&cookie, info, in, s)) continue;
      tov_eh_parse_entry_section(in, info, s, &cookie, true);
      _tov_elf_free_reloc_cookie_relocs(&cookie, s);
    }
    if (stab != nullptr && discard_stabs(in, stab, &cookie, info)) changed = true;
    // The first such .eh_frame and every later one of the input.
    for (tov_section *s = eh; s != nullptr; s = s->next) {
      if (std::strcmp(s->name, ".eh_frame") != 0) continue;
      if (!_tov_elf_init_reloc_cookie_relocs(&cookie, info, in, s)) break;
      tov_eh_parse_section(in, info, s, &cookie);
      if (tov_eh_edit_section(in, info, s, _tov_elf_reloc_target_discarded, &cookie))
        changed = true;
      _tov_elf_free_reloc_cookie_relocs(&cookie, s);
    }
    if (wants_backend && backend->discard_info(in, &cookie, info)) changed = true;
    _tov_elf_free_reloc_cookie(&cookie);
  }
  // Frame parsing is closed after the last input, and the header is sized after that, since its
  // size can depend on what was kept.
  if (tov_eh_end_parsing(info)) changed = true;
  if (tov_section *hdr = tov_eh_header_section(info)) {
    tov_size_type before = hdr->size;
    if (tov_eh_size_header(output, info) && hdr->size != before) changed = true;
  }
  return changed;
}
