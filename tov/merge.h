// Merging of mergeable sections (SEC_MERGE constants and strings).
//
// Input sections flagged SEC_MERGE hold a table of equal-sized constants,
// or of zero-terminated strings when SEC_STRINGS is set too, elements of
// `entsize` bytes (strings: units of `entsize` bytes ending in an all-zero
// unit).  All such sections that go to one output section and agree in
// flags, entry size and alignment form a group; the group keeps every
// distinct element once, and a string that is the tail of a longer one
// shares that string's bytes.  The merged group is written at the place of
// the first section that contributes entries; sections left without
// entries become excluded.
//
// The ELF linker drives the phases:
//   - `_tov_add_merge_section` for each mergeable input section as the
//     inputs are known (it copies the section's contents);
//   - `_tov_merge_group_sections` once, after all inputs are loaded;
//   - `_tov_merged_section_offset` while relocating and when adjusting
//     symbol values, to translate an input offset into the merged output;
//   - `_tov_write_merged_section` during the final link.
// Groups and section records live in the arena of the descriptor given to
// registration; merge tables in the library heap.  All stay until the end
// of the link.
#pragma once

#include <cstdint>

#include "tov/hash.h"
#include "tov/tov.h"

struct tov_section;
struct tov_link_info;
struct tov_merge_section_info;

// One unique element.  `root.string` points at its bytes inside some
// section's contents copy (they are not copied); `root.hash` is the
// element hash.
struct tov_merge_entry {
  tov_hash_entry root;
  uint32_t len;        // bytes, the terminator included for strings
  uint32_t alignment;  // 0: dropped (len 0) or a suffix of another entry
  union {
    tov_size_type index;       // offset inside its owner's output
    tov_merge_entry *suffix;   // the entry this one is a suffix of
  } u;
  tov_merge_section_info *secinfo;  // the section that owns it in the output
  tov_merge_entry *next;            // entry list, in order of creation
};

// The elements of one group.
struct tov_merge_table {
  tov_hash_table table;  // of tov_merge_entry, 16699 buckets at start
  uint32_t size;         // entries kept
  tov_merge_entry *first, *last;
  uint32_t entsize;
  bool strings;
};

// One registered section, followed in memory by a copy of its contents
// (for strings, with one all-zero entry appended so that an unterminated
// last string still ends).
struct tov_merge_section_info {
  // Circular while registering (from the group's last record), a
  // null-terminated list in registration order after the merge.
  tov_merge_section_info *next;
  tov_section *sec;
  void **psecinfo;               // the caller's slot; cleared when dropped
  tov_merge_table *htab;
  tov_merge_entry *first_str;    // first entry this section writes, or null
  tov_size_type contents_size;   // bytes copied (the section's raw size)
};

// One group of like sections.
struct tov_merge_group {
  tov_merge_group *next;
  tov_merge_section_info *chain;  // the last registered section
  tov_merge_table *htab;
};

// Growth of these records is a decision: one exists per mergeable section
// and one per unique element.
static_assert(sizeof(tov_merge_section_info) == 48, "tov_merge_section_info grew");
static_assert(sizeof(tov_merge_entry) == 56, "tov_merge_entry grew");

// The copied contents that follow a section record.
inline uint8_t *tov_merge_contents(tov_merge_section_info *info) {
  return reinterpret_cast<uint8_t *>(info + 1);
}

// Registers `sec` with the group of like sections in the list at `*groups`
// (a `tov_merge_group *`, null at start) and copies its contents; `*psecinfo`
// receives the section's record.  Sections that cannot be merged (empty,
// excluded, with relocations, entry size 0 or not dividing the size, an
// entry size that does not fit the alignment) are left alone: true with
// the slot untouched.  False with the slot cleared when memory or the read
// fails.  Allocation is from `file`'s arena.  `contents`, when not null,
// holds the section's `size` bytes as its input gives them (a copy the
// caller read earlier); they are taken instead of reading the input.
bool _tov_add_merge_section(tov *file, void **groups, tov_section *sec,
                            void **psecinfo, const uint8_t *contents = nullptr);

// Merges every group of the list.  Sections that became excluded before
// the merge are dropped (their slot cleared) and handed to `remove_hook`
// when given.  A group whose elements cannot be recorded is left unmerged
// with every slot cleared.  Always true.
typedef void (*tov_merge_remove_hook)(tov *output, tov_section *sec);
bool _tov_merge_group_sections(tov *output, tov_link_info *info, void *groups,
                               tov_merge_remove_hook remove_hook);

// Writes the entries owned by the section (record `secinfo`) at its place
// in the output: the output section's file position plus the section's
// output offset.  False without a record or when a write fails.
bool _tov_write_merged_section(tov *output, tov_section *sec, void *secinfo);

// The offset in the merged output for `offset` in the merged input section
// whose record is `secinfo`; `*psec` becomes the section that now holds the
// byte.  Without a record the offset is returned unchanged.  An offset past
// the section's end is reported and gives the end of its output.
tov_vma _tov_merged_section_offset(tov *output, tov_section **psec,
                                   void *secinfo, tov_vma offset);

// Gives back the merge tables of the group list (the groups and section
// records go with their descriptor's arena).  After this no translation or
// writing of the list's sections may happen.
void _tov_merge_release_groups(void *groups);

// Element lookup, exposed for tests: the entry whose bytes equal those at
// `bytes` (at most `avail` bytes are read), with at least `alignment`;
// with `create` a missing one is made.  Null when none (or no memory).
tov_merge_entry *_tov_merge_lookup(tov_merge_table *table, const uint8_t *bytes,
                                   uint64_t avail, uint32_t alignment,
                                   bool create);
