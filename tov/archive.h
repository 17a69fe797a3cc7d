// Archives (libraries of object files) in the common "ar" layout.
//
// Reading (tov/archive.cc): recognition of "!<arch>\n", "!<thin>\n" and
// "!<bout>\n" archives, their COFF ("/") or BSD ("__.SYMDEF") symbol map,
// their SVR4 ("//") or BSD ("ARFILENAMES/") long-name table and "#1/n"
// names, and member descriptors handed out on demand: the next member for
// a sequential walk (tov_archive_next_member), or the member at a header
// position for a symbol-driven search (_tov_archive_member_at).  Members
// are cached per archive by header position, so the same position always
// gives the same descriptor; a thin archive's members are separate files,
// opened by path relative to the archive, and its nested archives are
// opened once and closed with it.
//
// Writing (tov/archive-write.cc): an archive descriptor opened for writing
// gets its members chained through `first_member`/`next_member`; closing
// it writes the magic, a COFF symbol map when one is wanted, the long-name
// table, then each member's header and data.  The deterministic-output
// flag writes zero dates, owners and groups and mode 644.
//
// The ELF target vectors put these operations into their archive slots;
// the ELF and generic linkers read the symbol map from tov_archive_data.
// Every byte read from an archive is untrusted: counts, offsets, name
// lengths and sizes are checked before use, and bad input fails with
// "Malformed archive" (or the code the operation documents).
#pragma once

#include <cstdint>

#include "tov/tov.h"

struct oahash_table;
struct stat;

// The 60-byte member header.
constexpr uint32_t kTovArHeaderSize = 60;
constexpr uint32_t kTovArMagicSize = 8;
extern const char tov_ar_magic[];       // "!<arch>\n"
extern const char tov_ar_thin_magic[];  // "!<thin>\n"
extern const char tov_ar_bout_magic[];  // "!<bout>\n"

// One symbol of the archive's symbol map.
struct tov_archive_symbol {
  const char *name;           // in the archive's arena
  tov_file_ptr file_offset;   // header position of the defining member
};

// The archive's `private_data`.
struct tov_archive_data {
  tov_file_ptr first_member_position;  // behind map and long names; even
  oahash_table *cache;                 // members by header position, or null
  tov_archive_symbol *symbols;
  uint32_t symbol_count;
  char *long_names;                    // fixed-up copy, one NUL more
  tov_size_type long_names_size;
  int64_t map_timestamp;               // BSD map writing
  tov_file_ptr map_date_position;
};

// A member's `member_data`: one heap block holding the record, the header
// as read and the name text.
struct tov_archive_member_info {
  char *header;                 // the 60-byte header copy (raw_header)
  tov_size_type parsed_size;    // data size (less a "#1/n" name)
  tov_size_type extra_size;     // length of a "#1/n" name, else 0
  const char *filename;         // name text, or into the long-name table
  tov_file_ptr nested_origin;   // thin archives: header position inside
                                // the nested archive, else 0
  oahash_table *cache;          // the containing archive's member cache
  tov_file_ptr key;             // and this member's key in it
  char raw_header[kTovArHeaderSize];
  // The name text with its NUL follows the record.
};

// An entry of the cache of an archive's members.
struct tov_archive_cache_entry {
  tov_file_ptr position;
  tov *member;
};

// One exported symbol while a map is being written.
struct tov_archive_map_entry {
  const char *name;   // arena copy
  tov *member;
  uint32_t name_offset;  // offset of the name in the map's string block
};

static_assert(sizeof(tov_archive_symbol) == 16, "one per archive-map symbol");
static_assert(sizeof(tov_archive_cache_entry) == 16, "one per cached member");

// ---------------------------------------------------------------------
// Reading.

const tov_target *_tov_archive_recognize(tov *file);
bool _tov_archive_init(tov *file);
bool _tov_archive_read_symbol_map(tov *archive);
bool _tov_archive_read_bsd_map(tov *archive);
bool _tov_archive_read_long_names(tov *archive);
// Both return a new heap record (tov_archive_member_info *) or null.
void *_tov_archive_read_header(tov *archive);
void *_tov_archive_read_header_magic(tov *archive, const char *trailer);
tov *tov_archive_next_member(tov *archive, tov *previous);
tov *_tov_archive_next_member_generic(tov *archive, tov *previous);
tov *_tov_archive_member_for_symbol(tov *archive, uint32_t index);
tov *_tov_archive_member_at(tov *archive, tov_file_ptr position);
int _tov_archive_stat_member(tov *member, struct stat *status);
bool _tov_archive_cleanup(tov *file);
tov *_tov_archive_cache_lookup(tov *archive, tov_file_ptr position);
bool _tov_archive_cache_add(tov *archive, tov_file_ptr position, tov *member);
const char *_tov_archive_member_path(tov *archive, const char *name);
// Index of the map entry after `previous` (0 after -1) and the entry, or
// -1 past the last; -1 with code 5 without a map.
int32_t tov_archive_next_map_entry(tov *archive, int32_t previous,
                                   tov_archive_symbol **entry);
tov *_tov_archive_new_member_shell(tov *archive);
bool tov_set_archive_head(tov *archive, tov *first);

inline tov_archive_data *tov_archive_data_of(const tov *archive) {
  return static_cast<tov_archive_data *>(archive->private_data);
}
inline tov_archive_member_info *tov_archive_member_info_of(const tov *member) {
  return static_cast<tov_archive_member_info *>(member->member_data);
}

// ---------------------------------------------------------------------
// Writing.

bool _tov_archive_write_contents(tov *archive);
bool _tov_archive_compute_and_write_map(tov *archive, uint32_t long_names_size);
bool _tov_archive_write_coff_symbol_map(tov *archive, uint32_t long_names_room,
                                        tov_archive_map_entry *map, uint32_t count,
                                        uint32_t names_size);
bool _tov_archive_write_bsd_symbol_map(tov *archive, uint32_t long_names_room,
                                       tov_archive_map_entry *map, uint32_t count,
                                       uint32_t names_size);
bool _tov_archive_refresh_bsd_map_timestamp(tov *archive);
bool _tov_archive_build_long_names(tov *archive, bool trailing_slash, char **table,
                                   tov_size_type *size);
bool _tov_archive_build_long_names_slashed(tov *archive, char **table,
                                           tov_size_type *size, const char **name);
bool _tov_archive_build_long_names_plain(tov *archive, char **table,
                                         tov_size_type *size, const char **name);
bool _tov_archive_write_header(tov *archive, tov *member);
void tov_dont_truncate_arname(tov *archive, const char *path, char *header);
void _tov_archive_truncate_name(tov *archive, const char *path, char *header);
// The returned text lives in a buffer reused by the next call.
const char *_tov_archive_relative_path(const char *path, const char *archive_path);
void _tov_archive_fill_field(char *field, uint32_t width, const char *format,
                             int64_t value);
bool _tov_archive_fill_size_field(char *field, uint32_t width, uint64_t size);
