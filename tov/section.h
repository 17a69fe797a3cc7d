// Sections of a descriptor.
//
// A `tov_section` describes one section of one file: name and flags,
// addresses and sizes, where its bytes are, where the link puts it.  Each
// lives inside an entry of its file's section name table (tov/hash.h) and
// is linked into the file's section list in creation order.  Four standard
// sections ("*COM*", "*UND*", "*ABS*", "*IND*") are process-wide records
// shared by every file.  Format readers create sections here, the linker
// finds, sizes and places them, writers put contents through here.
#pragma once

#include <cstdint>

#include "tov/tov.h"

struct tov_link_order;
struct tov_symbol;
struct tov_reloc_entry;

// Section flags.
enum : uint32_t {
  SEC_NO_FLAGS = 0,
  SEC_ALLOC = 0x1,
  SEC_LOAD = 0x2,
  SEC_RELOC = 0x4,
  SEC_READONLY = 0x8,
  SEC_CODE = 0x10,
  SEC_DATA = 0x20,
  SEC_ROM = 0x40,
  SEC_CONSTRUCTOR = 0x80,
  SEC_HAS_CONTENTS = 0x100,
  SEC_NEVER_LOAD = 0x200,
  SEC_THREAD_LOCAL = 0x400,
  SEC_IS_COMMON = 0x1000,
  SEC_DEBUGGING = 0x2000,
  SEC_IN_MEMORY = 0x4000,
  SEC_EXCLUDE = 0x8000,
  SEC_SORT_ENTRIES = 0x10000,
  SEC_LINK_ONCE = 0x20000,
  SEC_LINK_DUPLICATES = 0xC0000,
  SEC_LINK_DUPLICATES_DISCARD = 0,
  SEC_LINK_DUPLICATES_ONE_ONLY = 0x40000,
  SEC_LINK_DUPLICATES_SAME_SIZE = 0x80000,
  SEC_LINK_DUPLICATES_SAME_CONTENTS = 0xC0000,
  SEC_LINKER_CREATED = 0x100000,
  SEC_KEEP = 0x200000,
  SEC_SMALL_DATA = 0x400000,
  SEC_MERGE = 0x800000,
  SEC_STRINGS = 0x1000000,
  SEC_GROUP = 0x2000000,
};

// Marks of the state word.  The bits above 0x400 are the back ends' (the
// ELF reader's use-RELA bit, the emulation's attribute marks).
enum : uint32_t {
  SEC_STATE_USER_SET_VMA = 0x1,
  SEC_STATE_LINK_MARK = 0x2,
  SEC_STATE_HAS_LINKED_INPUT = 0x4,
  SEC_STATE_GC_MARK = 0x8,
  SEC_STATE_COMPRESS_MASK = 0x30,
  SEC_STATE_COMPRESS_SHIFT = 4,
  SEC_STATE_SEGMENT_MARK = 0x40,
  SEC_STATE_CONTENT_KIND_MASK = 0x380,
  SEC_STATE_CONTENT_KIND_SHIFT = 7,
};

// Values of the content kind.
enum tov_content_kind : uint32_t {
  sec_kind_plain = 0,
  sec_kind_stabs = 1,
  sec_kind_merge = 2,
  sec_kind_eh_frame = 3,
  sec_kind_just_syms = 4,
  sec_kind_eh_frame_entry = 5,
};

// Values of the compress status.
enum : uint32_t {
  TOV_COMPRESS_NONE = 0,      // plain contents in the file
  TOV_COMPRESS_IN_MEMORY = 1, // complete contents in `contents`
  TOV_COMPRESS_ZLIB = 2,      // compressed, waiting to be decompressed
};

struct tov_section {
  const char *name;
  int32_t id;
  int32_t index;
  tov_section *next, *prev;
  uint32_t flags;
  uint32_t state;  // SEC_STATE_* marks and the back ends' bits
  tov_vma vma;
  tov_vma lma;
  tov_size_type size;
  tov_size_type input_size;       // size before any change, 0 if never changed
  tov_vma output_offset;
  uint32_t alignment_power;
  tov_section *output_section;
  tov_reloc_entry *relocation;
  tov_reloc_entry **output_relocs;
  tov_file_ptr filepos;
  tov_file_ptr rel_filepos;
  void *user_data;
  uint8_t *contents;
  // The 32-bit fields sit together: one record exists per section of every
  // input, and a padding word beside each would cost a link of 100,000
  // sections megabytes of fresh pages.
  uint32_t reloc_count;
  uint32_t lineno_count;
  uint32_t entsize;
  int32_t target_index;
  tov_section *kept_section;
  void *format_data;
  tov *owner;
  tov_symbol *symbol;
  tov_symbol **symbol_slot;
  tov_link_order *first_link_order, *last_link_order;
};

// The name-table entry that holds a section.
struct tov_section_entry {
  tov_hash_entry root;
  tov_section section;
};

// Growth of these records is a decision: one exists per section.
static_assert(sizeof(tov_section) == 192, "tov_section grew");
static_assert(sizeof(tov_section_entry) == 216, "tov_section_entry grew");

// A walk of an input's section list waits on each record in turn.  The
// sections of an input are made one after another in its name table's
// pool, so the record a few places on in the list is most often a few
// entries on in memory: asking for that address early lets the misses
// overlap.  A prefetch of an address that holds no section costs nothing
// but the request.
[[gnu::always_inline]] inline void tov_prefetch_sections_ahead(const tov_section *s) {
  const char *ahead = reinterpret_cast<const char *>(s) + 4 * sizeof(tov_section_entry);
  __builtin_prefetch(ahead);
  __builtin_prefetch(ahead + 48);
}

inline uint32_t tov_section_compress_status(const tov_section *s) {
  return (s->state & SEC_STATE_COMPRESS_MASK) >> SEC_STATE_COMPRESS_SHIFT;
}
inline void tov_set_section_compress_status(tov_section *s, uint32_t v) {
  s->state = (s->state & ~SEC_STATE_COMPRESS_MASK) |
             ((v << SEC_STATE_COMPRESS_SHIFT) & SEC_STATE_COMPRESS_MASK);
}
inline uint32_t tov_section_content_kind(const tov_section *s) {
  return (s->state & SEC_STATE_CONTENT_KIND_MASK) >> SEC_STATE_CONTENT_KIND_SHIFT;
}
inline void tov_set_section_content_kind(tov_section *s, uint32_t v) {
  s->state = (s->state & ~SEC_STATE_CONTENT_KIND_MASK) |
             ((v << SEC_STATE_CONTENT_KIND_SHIFT) & SEC_STATE_CONTENT_KIND_MASK);
}

// ---------------------------------------------------------------------
// The four standard sections.

extern tov_section tov_com_section;  // "*COM*", id 0
extern tov_section tov_und_section;  // "*UND*", id 1
extern tov_section tov_abs_section;  // "*ABS*", id 2
extern tov_section tov_ind_section;  // "*IND*", id 3

inline bool tov_is_abs_section(const tov_section *s) { return s == &tov_abs_section; }
inline bool tov_is_und_section(const tov_section *s) { return s == &tov_und_section; }
inline bool tov_is_ind_section(const tov_section *s) { return s == &tov_ind_section; }
// Any section with the common flag counts as common.
inline bool tov_is_com_section(const tov_section *s) {
  return s != nullptr && (s->flags & SEC_IS_COMMON) != 0;
}
bool tov_is_standard_section_name(const char *name);

// The entry constructor of every section name table.
tov_hash_entry *tov_section_hash_newfunc(tov_hash_entry *memory,
                                         tov_hash_table *table,
                                         const char *string);
// Sets up a descriptor's section table (251 buckets, section entries).
bool _tov_init_section_table(tov *file);
// The file's section table is as _tov_init_section_table made it: no
// section was ever entered and it never grew.
bool _tov_section_table_is_fresh(const tov *file);

// ---------------------------------------------------------------------
// Creation.  All refuse with code 5 once the file's output has begun.

tov_section *tov_section_for_name(tov *file, const char *name);
tov_section *tov_new_section_with_flags(tov *file, const char *name,
                                        uint32_t flags);
tov_section *tov_new_section(tov *file, const char *name);
tov_section *tov_append_section_with_flags(tov *file, const char *name,
                                           uint32_t flags);
tov_section *tov_append_section(tov *file, const char *name);
bool _tov_generic_create_section_symbol(tov *file, tov_section *section);

// ---------------------------------------------------------------------
// Lookup.

tov_section *tov_section_by_name(tov *file, const char *name);
tov_section *tov_next_section_with_same_name(tov_section *section);
tov_section *tov_linker_created_section_by_name(tov *file, const char *name);
typedef bool (*tov_section_predicate)(tov *file, tov_section *section,
                                      void *data);
tov_section *tov_section_by_name_matching(tov *file, const char *name,
                                          tov_section_predicate pred,
                                          void *data);
tov_section *tov_first_section_matching(tov *file, tov_section_predicate pred,
                                        void *data);
// "template.N", N from *counter (1 without one); caller frees (free()).
char *tov_get_unique_section_name(tov *file, const char *templ, int *counter);

// ---------------------------------------------------------------------
// Enumeration and changes.

typedef void (*tov_section_fn)(tov *file, tov_section *section, void *data);
void tov_map_over_sections(tov *file, tov_section_fn fn, void *data);
void _tov_reset_section_list(tov *file);
void tov_section_rename(tov *file, tov_section *section, const char *new_name);
bool tov_store_section_flags(tov *file, tov_section *section, uint32_t flags);
bool tov_store_section_size(tov *file, tov_section *section, tov_size_type size);

// ---------------------------------------------------------------------
// Contents.

bool tov_read_section_contents(tov *file, tov_section *section, void *buffer,
                               tov_file_ptr offset, tov_size_type count);
bool tov_write_section_contents(tov *file, tov_section *section,
                                const void *data, tov_file_ptr offset,
                                tov_size_type count);
// Whole contents into a new heap buffer (free()); *out is null on failure.
bool tov_read_section_contents_alloc(tov *file, tov_section *section,
                                     uint8_t **out);
bool _tov_generic_read_section_contents(tov *file, tov_section *section,
                                        void *buffer, tov_file_ptr offset,
                                        tov_size_type count);
bool _tov_generic_write_section_contents(tov *file, tov_section *section,
                                         const void *data, tov_file_ptr offset,
                                         tov_size_type count);
bool _tov_generic_get_section_contents_in_window(tov *file,
                                                 tov_section *section,
                                                 void *window,
                                                 tov_file_ptr offset,
                                                 tov_size_type count);
// The bound a read of the section is checked against: the size before
// relaxation for files read, else the size.
tov_size_type tov_section_read_bound(const tov *file, const tov_section *section);

bool _tov_generic_not_group_section(tov *file, tov_section *section);
bool _tov_generic_keep_group(tov *file, tov_section *section);
