// Merging of mergeable sections (see tov/merge.h).
//
// Every element of a registered section is entered in its group's table;
// the table's entry list (creation order) decides where each unique
// element is written, and so the output bytes.  Because a section's
// elements are recorded in one go, the entries a section owns form one run
// of that list.  String groups first sort the kept strings by their
// reversed bytes, so that every string lies next to the strings it may be
// a tail of, then fold each tail into the longest string that ends with it.
// Nothing here is ordered by an address: the sort compares bytes and
// lengths only, and distinct kept strings never compare equal, so the
// result does not depend on the sort algorithm.
#include "tov/merge.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tov/compress.h"
#include "tov/libtov.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/tovio.h"

namespace {

const char kModule[] = "tov/merge";
const uint32_t kInitialBuckets = 16699;

// Source lines the internal-error messages give for the impossible states.
const int kLineRegistration = 355;
const int kLineNotFoundConstant = 873;
const int kLineNotFoundNonZero = 877;
const int kLineNotFoundEmptyList = 879;

inline uint32_t mix(uint32_t h, uint32_t c) {
  h += c + (c << 17);
  h ^= h >> 2;
  return h;
}

bool all_zero(const uint8_t *p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

tov_hash_entry *new_merge_entry(tov_hash_entry *memory, tov_hash_table *table,
                                const char *) {
  if (memory == nullptr)
    memory = static_cast<tov_hash_entry *>(
        tov_hash_allocate(table, sizeof(tov_merge_entry)));
  if (memory == nullptr) return nullptr;
  auto *e = reinterpret_cast<tov_merge_entry *>(memory);
  e->len = 0;
  e->alignment = 0;
  e->u.suffix = nullptr;
  e->secinfo = nullptr;
  e->next = nullptr;
  return memory;
}

tov_merge_table *new_merge_table(uint32_t entsize, bool strings) {
  auto *t = static_cast<tov_merge_table *>(tov_heap_zalloc(sizeof(tov_merge_table)));
  if (t == nullptr) return nullptr;
  if (!tov_hash_table_init_with_size(&t->table, new_merge_entry,
                                     sizeof(tov_merge_entry), kInitialBuckets)) {
    std::free(t);
    return nullptr;
  }
  t->size = 0;
  t->first = t->last = nullptr;
  t->entsize = entsize;
  t->strings = strings;
  return t;
}

const uint8_t *entry_bytes(const tov_merge_entry *e) {
  return reinterpret_cast<const uint8_t *>(e->root.string);
}

// Looks up with create and gives a new entry its owner and its place at
// the end of the list.
tov_merge_entry *add_entry(tov_merge_table *t, const uint8_t *bytes,
                           uint64_t avail, uint32_t alignment,
                           tov_merge_section_info *secinfo) {
  tov_merge_entry *e = _tov_merge_lookup(t, bytes, avail, alignment, true);
  if (e == nullptr) return nullptr;
  if (e->secinfo == nullptr) {
    e->secinfo = secinfo;
    t->size++;
    if (t->first == nullptr)
      t->first = e;
    else
      t->last->next = e;
    t->last = e;
  }
  return e;
}

// Enters every element of one section.  False when an entry cannot be
// made (the caller gives up the group).
bool record_section(tov_merge_table *t, tov_merge_section_info *secinfo) {
  tov_section *sec = secinfo->sec;
  const uint8_t *base = tov_merge_contents(secinfo);
  const uint64_t end = secinfo->contents_size;
  const uint32_t n = t->entsize;
  // The copy has n zero bytes after the contents for strings.
  const uint64_t limit = end + (t->strings ? n : 0);
  const uint64_t align = uint64_t{1} << sec->alignment_power;
  const uint64_t mask = align - 1;

  if (!t->strings) {
    for (uint64_t o = 0; o + n <= end; o += n)
      if (add_entry(t, base + o, limit - o, 1, secinfo) == nullptr) return false;
    return true;
  }

  bool empty_added = false;
  for (uint64_t o = 0; o < end;) {
    // The lowest set bit of the offset, capped at the section's alignment.
    uint64_t eltalign = ((o ^ (o - 1)) + 1) >> 1;
    if (eltalign == 0 || eltalign > mask) eltalign = align;
    tov_merge_entry *e = add_entry(t, base + o, limit - o,
                                   static_cast<uint32_t>(eltalign), secinfo);
    if (e == nullptr) return false;
    // The entry may be one made earlier whose length is 0 once dropped;
    // the element's own length is what the walk needs.
    uint64_t len = e->len;
    if (len == 0) return false;
    o += len;
    // Skip the padding zeros; the first zero element at an aligned
    // offset is the section's empty string.
    while (o < end && all_zero(base + o, n)) {
      if (!empty_added && (o & mask) == 0) {
        empty_added = true;
        if (add_entry(t, base + o, limit - o, static_cast<uint32_t>(align),
                      secinfo) == nullptr)
          return false;
      }
      o += n;
    }
  }
  return true;
}

// Reversed comparison of two strings (terminators left out of `len`).
int compare_reversed(const tov_merge_entry *a, const tov_merge_entry *b) {
  uint32_t la = a->len, lb = b->len;
  uint32_t l = la < lb ? la : lb;
  const uint8_t *s = entry_bytes(a) + la;
  const uint8_t *u = entry_bytes(b) + lb;
  while (l-- != 0) {
    --s;
    --u;
    if (*s != *u) return static_cast<int>(*s) - static_cast<int>(*u);
  }
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

// The same, first by the lengths' remainders modulo the alignment they
// all share: a tail can only share bytes with a string whose length has
// its remainder.
int compare_reversed_aligned(const tov_merge_entry *a, const tov_merge_entry *b) {
  uint32_t m = a->alignment - 1;
  uint32_t ra = a->len & m, rb = b->len & m;
  if (ra != rb) return ra < rb ? -1 : 1;
  return compare_reversed(a, b);
}

bool is_suffix(const tov_merge_entry *longer, const tov_merge_entry *c) {
  if (longer->len <= c->len) return false;
  return std::memcmp(entry_bytes(longer) + (longer->len - c->len),
                     entry_bytes(c), c->len) == 0;
}

// Rounds up within 64 bits (the values here are at most 2^32 - 1 and
// alignments at most 2^31).
inline uint64_t round_up(uint64_t v, uint64_t align) {
  return (v + align - 1) & ~(align - 1);
}

// Gives each kept entry its offset inside its owner's output, and each
// owner its first entry and its size.  Returns the owner of the last kept
// entry (null when none is kept).
tov_merge_section_info *assign_offsets(tov_merge_table *t) {
  tov_merge_section_info *owner = nullptr;
  uint64_t size = 0;
  for (tov_merge_entry *e = t->first; e != nullptr; e = e->next) {
    if (e->alignment == 0) continue;
    if (e->secinfo != owner) {
      if (owner != nullptr) owner->sec->size = static_cast<tov_size_type>(size);
      owner = e->secinfo;
      owner->first_str = e;
      size = 0;
    }
    size = round_up(size, e->alignment);
    e->u.index = static_cast<tov_size_type>(size);
    size += e->len;
  }
  if (owner != nullptr) owner->sec->size = static_cast<tov_size_type>(size);
  return owner;
}

void merge_strings(tov_merge_table *t) {
  const uint32_t n = t->entsize;
  std::vector<tov_merge_entry *> kept;
  bool sorted = false;
  try {
    kept.reserve(t->size);
    sorted = true;
  } catch (...) {
    // Without the array the strings are written without tail sharing.
  }
  if (sorted) {
    uint32_t alignment = 0;
    bool one_alignment = true;
    for (tov_merge_entry *e = t->first; e != nullptr; e = e->next) {
      if (e->alignment == 0) continue;
      kept.push_back(e);
      e->len -= n;
      if (alignment == 0)
        alignment = e->alignment;
      else if (alignment != e->alignment)
        one_alignment = false;
    }
    t->size = static_cast<uint32_t>(kept.size());
    if (!kept.empty()) {
      auto cmp = (one_alignment && alignment > n) ? compare_reversed_aligned
                                                  : compare_reversed;
      std::sort(kept.begin(), kept.end(),
                [cmp](const tov_merge_entry *a, const tov_merge_entry *b) {
                  return cmp(a, b) < 0;
                });
      // From the end: the current entry is the longest string seen so far
      // of its run of tails, so "d", "bcd", "abcd" all land in "abcd".
      size_t i = kept.size() - 1;
      tov_merge_entry *cur = kept[i];
      cur->len += n;
      while (i-- != 0) {
        tov_merge_entry *c = kept[i];
        c->len += n;
        if (cur->alignment >= c->alignment &&
            ((cur->len - c->len) & (c->alignment - 1)) == 0 && is_suffix(cur, c)) {
          c->u.suffix = cur;
          c->alignment = 0;
        } else {
          cur = c;
        }
      }
    }
  }

  tov_merge_section_info *last = assign_offsets(t);
  if (last != nullptr && last->sec->alignment_power != 0) {
    uint64_t rounded = round_up(last->sec->size, uint64_t{1} << last->sec->alignment_power);
    if (rounded <= UINT32_MAX) last->sec->size = static_cast<tov_size_type>(rounded);
  }

  // Dropped and suffix entries leave the list (they stay in the table, so
  // offset translation still finds them); a suffix points into its string.
  tov_merge_entry **link = &t->first;
  tov_merge_entry *prev = nullptr;
  for (tov_merge_entry *e = t->first; e != nullptr; e = e->next) {
    if (e->alignment != 0) {
      *link = e;
      link = &e->next;
      prev = e;
      continue;
    }
    if (e->len != 0) {
      tov_merge_entry *target = e->u.suffix;
      e->secinfo = target->secinfo;
      e->alignment = target->alignment;
      e->u.index = target->u.index + (target->len - e->len);
    }
  }
  *link = nullptr;
  t->last = prev;
}

void merge_constants(tov_merge_table *t) { assign_offsets(t); }

// Writes `count` zero bytes.
bool write_zeros(tov *output, uint64_t count) {
  static const uint8_t zeros[4096] = {};
  while (count != 0) {
    uint64_t chunk = count < sizeof zeros ? count : sizeof zeros;
    if (tov_write_bytes(zeros, static_cast<int64_t>(chunk), output) !=
        static_cast<int64_t>(chunk))
      return false;
    count -= chunk;
  }
  return true;
}

}  // namespace

tov_merge_entry *_tov_merge_lookup(tov_merge_table *table, const uint8_t *bytes,
                                   uint64_t avail, uint32_t alignment,
                                   bool create) {
  const uint32_t n = table->entsize;
  uint32_t h = 0;
  uint64_t len;
  if (!table->strings) {
    if (avail < n) return nullptr;
    for (uint32_t i = 0; i < n; ++i) h = mix(h, bytes[i]);
    len = n;
  } else if (n == 1) {
    uint64_t l = 0;
    for (;; ++l) {
      if (l >= avail) return nullptr;  // no terminator inside the bound
      if (bytes[l] == 0) break;
      h = mix(h, bytes[l]);
    }
    h = mix(h, static_cast<uint32_t>(l));
    len = l + 1;
  } else {
    uint64_t units = 0;
    for (;; ++units) {
      uint64_t at = units * n;
      if (avail < n || at > avail - n) return nullptr;
      if (all_zero(bytes + at, n)) break;
      for (uint32_t i = 0; i < n; ++i) h = mix(h, bytes[at + i]);
    }
    h = mix(h, static_cast<uint32_t>(units));
    len = (units + 1) * n;
  }
  if (len > UINT32_MAX) return nullptr;

  tov_merge_entry *found = nullptr;
  if (table->table.buckets == nullptr) return nullptr;
  for (tov_hash_entry *he = table->table.buckets[tov_hash_bucket(&table->table, h)];
       he != nullptr; he = he->next) {
    auto *e = reinterpret_cast<tov_merge_entry *>(he);
    if (he->hash == h && e->len == len &&
        std::memcmp(he->string, bytes, static_cast<size_t>(len)) == 0) {
      found = e;
      break;
    }
  }
  if (found != nullptr) {
    if (found->alignment >= alignment) return found;
    if (!create) return nullptr;
    // The copy we have is not aligned enough: it is dropped and the new
    // one takes its place in the output.
    found->len = 0;
    found->alignment = 0;
  }
  if (!create) return nullptr;
  tov_hash_entry *he =
      tov_hash_insert_entry(&table->table, reinterpret_cast<const char *>(bytes), h);
  if (he == nullptr) return nullptr;
  auto *e = reinterpret_cast<tov_merge_entry *>(he);
  e->len = static_cast<uint32_t>(len);
  e->alignment = alignment;
  return e;
}

bool _tov_add_merge_section(tov *file, void **groups, tov_section *sec,
                            void **psecinfo, const uint8_t *contents) {
  if ((sec->owner != nullptr && (sec->owner->flags & TOV_DYNAMIC) != 0) ||
      (sec->flags & SEC_MERGE) == 0)
    _tov_internal_abort(kModule, kLineRegistration, "_tov_add_merge_section");

  const uint32_t n = sec->entsize;
  if (sec->size == 0 || (sec->flags & SEC_EXCLUDE) != 0 || n == 0 ||
      (sec->flags & SEC_RELOC) != 0)
    return true;
  // A table whose size is not a whole number of elements cannot be split
  // into elements; it is linked as it stands.
  if (sec->size % n != 0) return true;
  if (sec->alignment_power >= 32) return true;
  const uint64_t a = uint64_t{1} << sec->alignment_power;
  const bool pow2 = (n & (n - 1)) == 0;
  if (n < a && (!pow2 || (sec->flags & SEC_STRINGS) == 0)) return true;
  if (n > a && (n & (a - 1)) != 0) return true;

  const uint32_t kinds = SEC_MERGE | SEC_STRINGS;
  tov_merge_group *group = nullptr;
  for (auto *g = static_cast<tov_merge_group *>(*groups); g != nullptr; g = g->next) {
    tov_merge_section_info *last = g->chain;
    if (last != nullptr && ((last->sec->flags ^ sec->flags) & kinds) == 0 &&
        last->sec->entsize == n &&
        last->sec->alignment_power == sec->alignment_power &&
        last->sec->output_section == sec->output_section) {
      group = g;
      break;
    }
  }
  if (group == nullptr) {
    group = static_cast<tov_merge_group *>(tov_pool_alloc(file, sizeof(tov_merge_group)));
    if (group == nullptr) {
      *psecinfo = nullptr;
      return false;
    }
    group->next = static_cast<tov_merge_group *>(*groups);
    group->chain = nullptr;
    group->htab = nullptr;
    *groups = group;
    group->htab = new_merge_table(n, (sec->flags & SEC_STRINGS) != 0);
    if (group->htab == nullptr) {
      *psecinfo = nullptr;
      return false;
    }
  }

  const uint64_t extra = (sec->flags & SEC_STRINGS) ? n : 0;
  const uint64_t bytes = sizeof(tov_merge_section_info) + uint64_t{sec->size} + extra;
  auto *info = static_cast<tov_merge_section_info *>(
      bytes <= SIZE_MAX ? tov_pool_alloc(file, static_cast<size_t>(bytes)) : nullptr);
  if (info == nullptr) {
    *psecinfo = nullptr;
    return false;
  }
  info->next = nullptr;
  info->sec = sec;
  info->psecinfo = psecinfo;
  info->htab = group->htab;
  info->first_str = nullptr;
  info->contents_size = sec->size;
  sec->input_size = sec->size;
  uint8_t *copy = tov_merge_contents(info);
  if (extra != 0) std::memset(copy + sec->size, 0, static_cast<size_t>(extra));
  // The record joins the group only once its contents are in: a section
  // whose read failed must not give bytes to the merged output.
  if (sec->owner != nullptr && contents != nullptr)
    std::memcpy(copy, contents, static_cast<size_t>(sec->size));
  else if (sec->owner == nullptr || !tov_get_full_section_contents(sec->owner, sec, &copy)) {
    *psecinfo = nullptr;
    return false;
  }
  *psecinfo = info;
  if (group->chain != nullptr) {
    info->next = group->chain->next;
    group->chain->next = info;
  } else {
    info->next = info;
  }
  group->chain = info;
  return true;
}

bool _tov_merge_group_sections(tov *output, tov_link_info *, void *groups,
                               tov_merge_remove_hook remove_hook) {
  for (auto *g = static_cast<tov_merge_group *>(groups); g != nullptr; g = g->next) {
    if (g->chain == nullptr || g->htab == nullptr) continue;
    // Open the ring at the first registered record.
    tov_merge_section_info *last = g->chain;
    g->chain = last->next;
    last->next = nullptr;

    bool recorded = true;
    for (tov_merge_section_info *s = g->chain; s != nullptr; s = s->next) {
      if (s->sec->flags & SEC_EXCLUDE) {
        *s->psecinfo = nullptr;
        if (remove_hook != nullptr) remove_hook(output, s->sec);
        continue;
      }
      if (!record_section(g->htab, s)) {
        recorded = false;
        break;
      }
    }
    if (!recorded) {
      for (tov_merge_section_info *s = g->chain; s != nullptr; s = s->next)
        *s->psecinfo = nullptr;
      continue;
    }
    if (g->htab->first == nullptr) continue;

    if (g->htab->strings)
      merge_strings(g->htab);
    else
      merge_constants(g->htab);

    for (tov_merge_section_info *s = g->chain; s != nullptr; s = s->next)
      if (s->first_str == nullptr) s->sec->flags |= SEC_EXCLUDE | SEC_KEEP;
  }
  return true;
}

bool _tov_write_merged_section(tov *output, tov_section *sec, void *psecinfo) {
  auto *secinfo = static_cast<tov_merge_section_info *>(psecinfo);
  if (secinfo == nullptr) return false;
  if (secinfo->first_str == nullptr) return true;
  tov_section *out = sec->output_section;
  if (out == nullptr) {
    tov_set_error(tov_error_invalid_operation);
    return false;
  }
  uint64_t pos = out->filepos + uint64_t{sec->output_offset};
  if (pos < out->filepos || pos > INT64_MAX) {
    tov_set_error(tov_error_bad_value);
    return false;
  }
  if (tov_file_seek(output, static_cast<int64_t>(pos), 0) != 0) return false;

  // Padding comes from a fixed zero block, so an entry aligned more
  // strictly than the output section still gets all its padding.
  uint64_t off = 0;
  for (tov_merge_entry *e = secinfo->first_str; e != nullptr && e->secinfo == secinfo;
       e = e->next) {
    uint64_t pad = round_up(off, e->alignment) - off;
    if (pad != 0 && !write_zeros(output, pad)) return false;
    off += pad;
    if (tov_write_bytes(e->root.string, e->len, output) != static_cast<int64_t>(e->len))
      return false;
    off += e->len;
  }
  if (off > sec->size) {
    tov_set_error(tov_error_bad_value);
    return false;
  }
  return write_zeros(output, sec->size - off);
}

tov_vma _tov_merged_section_offset(tov *, tov_section **psec, void *psecinfo,
                                   tov_vma offset) {
  auto *secinfo = static_cast<tov_merge_section_info *>(psecinfo);
  if (secinfo == nullptr) return offset;
  const uint64_t raw = secinfo->contents_size;
  if (offset >= raw) {
    if (offset > raw) {
      const tov *owner = secinfo->sec->owner;
      _tov_error_handler("%s: access beyond end of merged section (%ld)",
                         owner != nullptr && owner->filename != nullptr
                             ? owner->filename
                             : "*unknown*",
                         static_cast<long>(offset));
    }
    return secinfo->first_str != nullptr ? secinfo->sec->size : 0;
  }

  tov_merge_table *t = secinfo->htab;
  const uint32_t n = t->entsize;
  const uint8_t *base = tov_merge_contents(secinfo);
  const uint64_t limit = raw + (t->strings ? n : 0);
  // Start of the element that holds the offset.
  int64_t p;
  if (!t->strings) {
    p = static_cast<int64_t>(offset / n) * n;
  } else if (n == 1) {
    p = static_cast<int64_t>(offset) - 1;
    while (p >= 0 && base[p] != 0) --p;
    ++p;
  } else {
    p = static_cast<int64_t>(offset / n) * n - n;
    while (p >= 0 && !all_zero(base + p, n)) p -= n;
    p += n;
  }

  tov_merge_entry *e =
      _tov_merge_lookup(t, base + p, limit - static_cast<uint64_t>(p), 0, false);
  if (e == nullptr) {
    if (!t->strings)
      _tov_internal_abort(kModule, kLineNotFoundConstant, "_tov_merged_section_offset");
    if (base[p] != 0)
      _tov_internal_abort(kModule, kLineNotFoundNonZero, "_tov_merged_section_offset");
    if (t->first == nullptr)
      _tov_internal_abort(kModule, kLineNotFoundEmptyList, "_tov_merged_section_offset");
    // The offset points into the zeros after a terminator: it reads as
    // the tail of the list's first entry, which ends in zeros too.
    e = t->first;
    p = static_cast<int64_t>((uint64_t{offset} / n + 1) * n) - static_cast<int64_t>(e->len);
  }
  *psec = e->secinfo->sec;
  return static_cast<tov_vma>(e->u.index + static_cast<uint64_t>(offset - p));
}

void _tov_merge_release_groups(void *groups) {
  for (auto *g = static_cast<tov_merge_group *>(groups); g != nullptr; g = g->next) {
    if (g->htab == nullptr) continue;
    tov_hash_table_release(&g->htab->table);
    std::free(g->htab);
    g->htab = nullptr;
    for (tov_merge_section_info *s = g->chain; s != nullptr; s = s->next) {
      s->htab = nullptr;
      // Before the merge the list is still a ring.
      if (s->next == g->chain) break;
    }
  }
}
