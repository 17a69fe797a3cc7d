// Archive writing (see tov/archive.h).
//
// Closing an archive opened for writing lays out its chained members the
// way the reader reads them.  With an ELF vector, deterministic output and
// members "short.o" (12 bytes) and "a-sixteen-char.o" (3 bytes):
//   !<arch>\n
//   /               0           0     0     0       28        `\n   map
//   //                                              20        `\n   names
//   a-sixteen-char.o/\n\n                                               (odd: pad)
//   short.o/        0           0     0     644     12        `\n
//   ...12 bytes...
//   /0              0           0     0     644     3         `\n
//   ...3 bytes...\n
// The map holds, for each exported symbol in member order, the header
// position of its member (big-endian) and then the names.  Without the
// deterministic flag dates, owners, groups and modes come from the
// members' files.
#include "tov/archive.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/filenames.h"
#include "support/hostpath.h"
#include "tov/format.h"
#include "tov/libtov.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"
#include "tov/tovio.h"

namespace {

// Member data goes through one buffer of this size, so copying a large member never needs memory
// for all of it.
constexpr uint32_t kCopyPiece = 8192;

// Adding one and clearing the lowest bit takes 7 to 8 and leaves 8 as it is. Headers must start at
// even offsets, so sizes and positions pass through here.
uint64_t round_even(uint64_t n) { return (n + 1) & ~uint64_t{1}; }

// A short write counts as failure, so callers need no byte counts of their own.
bool write_all(tov *archive, const void *bytes, uint64_t size) {
  return tov_write_bytes(bytes, static_cast<int64_t>(size), archive) == int64_t(size);
}

// The pad byte is not part of the member's recorded size. Position arithmetic elsewhere must count
// it in the same way, or the map would point between headers.
bool write_pad_if_odd(tov *archive, uint64_t size) {
  return (size & 1) == 0 || write_all(archive, "\n", 1);
}

// An error while handling a member is reported as an error on that input.
bool fail_on_input(tov *member, tov_error inner) {
  if (inner >= tov_error_on_input) inner = tov_error_bad_value;  // never nests
  tov_set_error(tov_error_on_input, member, inner);
  return false;
}

// The member's own target decides the pad character when it has one; the archive's target is the
// fallback, also for a null member.
uint8_t pad_char_of(tov *archive, tov *member) {
  const tov_target *t = member != nullptr && member->target != nullptr ? member->target
                                                                        : archive->target;
  return t->archive_name_pad_char;
}

// Puts name (len characters) at the start of the 16-byte name field,
// spaces behind it, and the pad character when the rule asks for one.
void put_name(char *field, const char *name, size_t len, uint32_t max_len, char pad) {
  std::memset(field, ' ', 16);
  std::memcpy(field, name, len);
  if (len < max_len || (len == max_len && len < 16)) field[len] = pad;
}

// A header record for a member that has none: from its file's status,
// or (in memory) the current time and its buffer's size.
bool make_header(tov *archive, tov *member) {
  int64_t date, uid, gid, mode;
  uint64_t size;
  if (member->flags & TOV_IN_MEMORY) {
    date = static_cast<int64_t>(std::time(nullptr));
    uid = gid = 0;
    mode = 0644;
    size = static_cast<tov_memory_buffer *>(member->stream)->size;
  } else {
    struct stat st;
    if (member->filename == nullptr || hostpath_stat(member->filename, &st) != 0) {
      tov_set_error(tov_error_system_call);
      return false;
    }
    date = static_cast<int64_t>(st.st_mtime);
    uid = st.st_uid;
    gid = st.st_gid;
    mode = st.st_mode;
    size = static_cast<uint64_t>(st.st_size);
  }
  // This comes after the file's status is read, so only the size still depends on the file.
  if (archive->flags & TOV_DETERMINISTIC_OUTPUT) {
    date = uid = gid = 0;
    mode = 0644;
  }
  // The record keeps the size in 32 bits, so a larger member is refused here rather than cut by
  // the cast below.
  if (size > UINT32_MAX) {
    tov_set_error(tov_error_file_too_big);
    return false;
  }
  // The extra zeroed byte behind the record serves as an empty, terminated name for
  // info->filename.
  auto *info = static_cast<tov_archive_member_info *>(
      tov_heap_zalloc(sizeof(tov_archive_member_info) + 1));
  if (info == nullptr) return false;
  char *h = info->raw_header;
  // The name field must be blank before shorten_member_name runs, because tov_dont_truncate_arname
  // leaves it untouched when a name is too long.
  std::memset(h, ' ', kTovArHeaderSize);
  _tov_archive_fill_field(h + 16, 12, "%-12" PRId64, date);
  _tov_archive_fill_field(h + 28, 6, "%" PRId64, uid);
  _tov_archive_fill_field(h + 34, 6, "%" PRId64, gid);
  _tov_archive_fill_field(h + 40, 8, "%-8" PRIo64, mode);
  if (!_tov_archive_fill_size_field(h + 48, 10, size)) {
    // Nothing else points to the record yet, so it has to be freed here.
    std::free(info);
    return false;
  }
  h[58] = '`';
  h[59] = '\n';
  info->header = h;
  info->parsed_size = static_cast<uint32_t>(size);
  info->filename = reinterpret_cast<char *>(info + 1);
  archive->target->shorten_member_name(archive, member->filename, h);
  member->member_data = info;
  return true;
}

// The name a thin archive records for a member: its own file's name, or
// for a member of an ordinary archive that archive's name.
const char *thin_member_name(tov *member) {
  if (member->archive != nullptr && !member->archive->thin_archive)
    return member->archive->filename;
  return member->filename;
}

// A drive prefix such as "C:" counts as absolute even without a separator behind it. An empty path
// is relative, and the test for it keeps path[1] from being read past the end.
bool is_relative(const char *path) {
  return path[0] != '/' && path[0] != '\\' && !(path[0] != '\0' && path[1] == ':');
}

// Full path with "." and ".." folded away; the canonical path when the
// file exists, else the name joined to the working directory.
std::string full_path(const char *path) {
  std::string p;
  if (char *canon = canonical_path(path)) {
    p = canon;
    std::free(canon);
  } else {
    p = path;
  }
  if (is_relative(p.c_str())) {
    const char *cwd = working_dir_cached();
    p = std::string(cwd ? cwd : "") + "/" + p;
  }
  std::vector<std::string> parts;
  size_t i = 0;
  // The bound includes p.size() so that the last component is handled even without a separator
  // behind it; substr at the very end just gives an empty part, which is dropped.
  while (i <= p.size()) {
    size_t j = i;
    while (j < p.size() && !filename_is_separator(p[j])) ++j;
    std::string part = p.substr(i, j - i);
    if (part == "..") {
      // A ".." at the root has nothing to remove and is ignored. "/a/b/../c" leaves the parts "a"
      // and "c" and gives "/a/c".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string &part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

}  // namespace

// The format must take one 64-bit value. Text longer than the field keeps only its leading
// characters, and no terminating NUL is stored, since header fields lie back to back.
void _tov_archive_fill_field(char *field, uint32_t width, const char *format, int64_t value) {
  char buffer[32];
  int n = std::snprintf(buffer, sizeof buffer, format, value);
  if (n < 0) n = 0;
  // snprintf returns the length it wanted, not the length it stored, so the count is limited to
  // what the buffer really holds.
  size_t len = static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1;
  if (len > width) len = width;
  std::memcpy(field, buffer, len);
  std::memset(field + len, ' ', width - len);
}

// Unlike the other fields a size is never cut, because a reader uses it to find the next header.
// Ten digits fit, so each 32-bit size does. The format pads to ten characters, so width must be at
// least 10.
bool _tov_archive_fill_size_field(char *field, uint32_t width, uint64_t size) {
  char buffer[32];
  int n = std::snprintf(buffer, sizeof buffer, "%-10" PRIu64, size);
  if (n < 0 || static_cast<uint32_t>(n) > width) {
    tov_set_error(tov_error_file_too_big);
    return false;
  }
  std::memcpy(field, buffer, static_cast<size_t>(n));
  std::memset(field + n, ' ', width - static_cast<uint32_t>(n));
  return true;
}

// The order of steps matters: headers first, then the name table, which edits those headers, then
// the map, which needs the table's size, and last the members. Any failure ends the write at once,
// with whatever was already written left in the file.
bool _tov_archive_write_contents(tov *archive) {
  bool has_objects = false;
  // Contents are read back from the members below, so one that is open for writing is refused
  // before any output is made.
  for (tov *m = archive->first_member; m != nullptr; m = m->next_member) {
    if (m->direction == tov_dir_write || m->direction == tov_dir_both)
      return fail_on_input(m, tov_error_invalid_operation);
    if (m->member_data == nullptr) {
      if (!make_header(archive, m)) return fail_on_input(m, tov_last_error());
    } else {
      // A member taken from another archive keeps its header, but a
      // "#1/n" name is not written behind it: the size is the data's.
      tov_archive_member_info *info = tov_archive_member_info_of(m);
      if (info->extra_size != 0) {
        if (!_tov_archive_fill_size_field(info->header + 48, 10, info->parsed_size))
          return fail_on_input(m, tov_last_error());
        info->extra_size = 0;
      }
    }
    // Recognition stops mattering after the first object, so the test is skipped from then on. An
    // archive without any object gets no map, even if one was asked for.
    if (archive->has_map && !has_objects && tov_recognize_format(m, tov_format_object))
      has_objects = true;
  }

  char *table = nullptr;
  tov_size_type table_size = 0;
  const char *table_name = nullptr;
  // This must come before any header is written: it puts the final names or table offsets into the
  // members' headers, and the map's positions depend on the table's size.
  if (!archive->target->build_long_name_table(archive, &table, &table_size, &table_name))
    return false;

  if (tov_file_seek(archive, 0, 0) != 0) return false;
  if (!write_all(archive, archive->thin_archive ? tov_ar_thin_magic : tov_ar_magic,
                 kTovArMagicSize))
    return false;

  bool map_written = false;
  if (archive->has_map && has_objects) {
    if (!_tov_archive_compute_and_write_map(archive, table_size)) return false;
    map_written = true;
  }

  if (table_size != 0) {
    char h[kTovArHeaderSize];
    std::memset(h, ' ', sizeof h);
    std::memcpy(h, table_name, std::strlen(table_name));
    // The recorded size includes the pad byte: a table of 7 bytes is announced as 8, and the pad
    // written behind it makes that true.
    if (!_tov_archive_fill_size_field(h + 48, 10, round_even(table_size))) return false;
    h[58] = '`';
    h[59] = '\n';
    if (!write_all(archive, h, sizeof h) || !write_all(archive, table, table_size) ||
        !write_pad_if_odd(archive, table_size))
      return false;
  }

  std::vector<uint8_t> buffer(kCopyPiece);
  for (tov *m = archive->first_member; m != nullptr; m = m->next_member) {
    if (!archive->target->write_member_header(archive, m)) return false;
    // A thin archive holds only headers; the data stays in the members' own files.
    if (archive->thin_archive) continue;
    // The copy follows the size in the header, not the file's present length. A file that has
    // shrunk since then gives a short read and an error, and bytes added to it are left out.
    uint32_t remaining = tov_archive_member_info_of(m)->parsed_size;
    if (tov_file_seek(m, 0, 0) != 0) return fail_on_input(m, tov_last_error());
    while (remaining > 0) {
      uint32_t piece = remaining < kCopyPiece ? remaining : kCopyPiece;
      if (tov_read_bytes(buffer.data(), piece, m) != int64_t(piece)) {
        // A short read without a system error means that the input ended too early, so it is
        // reported as truncated.
        tov_error inner = tov_last_error() == tov_error_system_call ? tov_error_system_call
                                                                    : tov_error_file_truncated;
        return fail_on_input(m, inner);
      }
      // A failed write concerns the output, so it is not reported as an error on the input member.
      if (!write_all(archive, buffer.data(), piece)) return false;
      remaining -= piece;
    }
    if (!write_pad_if_odd(archive, tov_archive_member_info_of(m)->parsed_size)) return false;
  }

  if (map_written) {
    // A false result means the date was rewritten and has to be checked again, since that write
    // may itself change the file's time. After five tries the archive is accepted as it stands.
    for (int tries = 0; tries < 5; ++tries) {
      if (archive->target->refresh_map_timestamp(archive)) break;
      _tov_error_handler("Warning: writing archive was slow: rewriting timestamp\n");
    }
  }
  return true;
}

bool _tov_archive_compute_and_write_map(tov *archive, uint32_t long_names_size) {
  // The space the name table will take behind the map, header included: 18 bytes of names need 18
  // + 60 = 78. Without a table it is 0.
  uint32_t room = 0;
  if (long_names_size != 0)
    room = static_cast<uint32_t>(round_even(uint64_t(long_names_size) + kTovArHeaderSize));
  std::vector<tov_archive_map_entry> entries;
  entries.reserve(1024);
  // The one-byte allocation marks a place in the archive's pool, and releasing back to it drops
  // the symbol names copied below. The long-name table was allocated earlier, so it survives and
  // can still be written after the map.
  void *mark = tov_pool_alloc(archive, 1);
  if (mark == nullptr) return false;

  // An old map member is not copied: the map is made anew.
  while (archive->first_member != nullptr && archive->first_member->filename != nullptr &&
         std::strcmp(archive->first_member->filename, "__.SYMDEF") == 0)
    archive->first_member = archive->first_member->next_member;

  std::vector<tov_symbol *> symbols;
  uint32_t names_size = 0;
  bool ok = true;
  // Errors in this loop set ok and break instead of returning, so that the pool is released at the
  // end in every case. Entries are added in chain order, which emit_positions relies on.
  for (tov *m = archive->first_member; ok && m != nullptr; m = m->next_member) {
    if (!tov_recognize_format(m, tov_format_object) || (m->flags & TOV_HAS_SYMS) == 0) continue;
    int64_t bound = m->target->symtab_size_bound(m);
    if (bound < 0) {
      ok = false;
      break;
    }
    // The bound is in bytes; it is turned into a number of pointers, with one slot to spare.
    symbols.assign(static_cast<size_t>(bound) / sizeof(tov_symbol *) + 1, nullptr);
    int32_t count = m->target->read_symbol_table(m, symbols.data());
    if (count < 0) {
      ok = false;
      break;
    }
    for (int32_t i = 0; i < count; ++i) {
      tov_symbol *s = symbols[i];
      // Symbols in a common section count as exported even without one of these flags. Undefined
      // ones are left out whatever their flags, because the map must lead to a member that defines
      // the name.
      bool exported = (s->flags & (TOVSYM_GLOBAL | TOVSYM_WEAK | TOVSYM_INDIRECT |
                                   TOVSYM_GNU_UNIQUE)) != 0 ||
                      tov_is_com_section(s->section);
      if (!exported || tov_is_und_section(s->section)) continue;
      size_t len = std::strlen(s->name);
      // The name is copied because the member's cached data is released before the map is written.
      auto *copy = static_cast<char *>(tov_pool_alloc(archive, len + 1));
      if (copy == nullptr) {
        ok = false;
        break;
      }
      std::memcpy(copy, s->name, len + 1);
      // The offset is the names' total before this one is added: "main" gets 0, a following "f"
      // gets 5, and the total becomes 7 with both NULs.
      entries.push_back({copy, m, names_size});
      names_size += static_cast<uint32_t>(len + 1);
    }
    if (ok && !m->target->release_cached_data(m)) ok = false;
  }
  if (ok)
    ok = archive->target->write_archive_map(archive, room, entries.data(),
                                            static_cast<uint32_t>(entries.size()), names_size);
  tov_pool_release_to(archive, mark);
  return ok;
}

namespace {

// The header position of each member in chain order, as the writer will
// lay them out behind the map and the long-name table; false with code
// 17 when one no longer fits 32 bits.
template <class Emit>
bool emit_positions(tov *archive, uint64_t first, tov_archive_map_entry *map,
                    uint32_t count, Emit emit) {
  // With first = 174 and ordinary members of 12 and 3 bytes, the headers lie at 174 and 174 + 60 +
  // 12 = 246, and the next position is 246 + 60 + 3 = 309, rounded to 310. In a thin archive
  // headers follow each other every 60 bytes.
  uint64_t position = first;
  uint32_t i = 0;
  for (tov *m = archive->first_member; m != nullptr; m = m->next_member) {
    // One index runs through the map beside the chain, so entries must be grouped by member in
    // chain order. An entry out of order would stop the index, and the rest would never be
    // emitted.
    for (; i < count && map[i].member == m; ++i) {
      // The limit is checked only where a position is to be stored, so members without map entries
      // may lie beyond it.
      if (position > UINT32_MAX) {
        tov_set_error(tov_error_file_truncated);
        return false;
      }
      if (!emit(i, static_cast<uint32_t>(position))) return false;
    }
    position += kTovArHeaderSize;
    if (!archive->thin_archive) {
      position += tov_archive_member_info_of(m)->parsed_size;
      if (position & 1) ++position;
    }
  }
  return true;
}

// A map member's header: owner and group 0, mode 0.
bool write_map_header(tov *archive, const char *name, int64_t date, uint64_t map_size) {
  char h[kTovArHeaderSize];
  std::memset(h, ' ', sizeof h);
  std::memcpy(h, name, std::strlen(name));
  _tov_archive_fill_field(h + 16, 12, "%" PRId64, date);
  _tov_archive_fill_field(h + 28, 6, "%" PRId64, 0);
  _tov_archive_fill_field(h + 34, 6, "%" PRId64, 0);
  _tov_archive_fill_field(h + 40, 8, "%-7" PRIo64, 0);
  if (!_tov_archive_fill_size_field(h + 48, 10, map_size)) return false;
  h[58] = '`';
  h[59] = '\n';
  return write_all(archive, h, sizeof h);
}

// The order must be that of the entries, because the COFF map stores no name offsets and a reader
// pairs names with positions by counting.
bool write_map_names(tov *archive, tov_archive_map_entry *map, uint32_t count,
                     uint32_t names_size) {
  for (uint32_t i = 0; i < count; ++i)
    if (!write_all(archive, map[i].name, std::strlen(map[i].name) + 1)) return false;
  // Writing one byte of an empty string literal emits its NUL, so the names are padded with NUL,
  // not with the newline used behind members.
  return (names_size & 1) == 0 || write_all(archive, "", 1);
}

}  // namespace

bool _tov_archive_write_coff_symbol_map(tov *archive, uint32_t long_names_room,
                                        tov_archive_map_entry *map, uint32_t count,
                                        uint32_t names_size) {
  // The count word, one word for each symbol, and the names made even: "main" and "f" give 4 + 8 +
  // 7 + 1 = 20. It must match what is written below exactly, since it goes into the header and
  // into the positions.
  uint64_t map_size = 4 + uint64_t(count) * 4 + names_size + (names_size & 1);
  int64_t date = (archive->flags & TOV_DETERMINISTIC_OUTPUT) ? 0 : int64_t(std::time(nullptr));
  if (!write_map_header(archive, "/", date, map_size)) return false;
  if (!tov_write_be32_to_file(archive, count)) return false;
  // The first member's header follows the magic, the map's header, the map and the name table:
  // with a map of 28 bytes and 78 for the table, 8 + 60 + 28 + 78 = 174.
  uint64_t first = kTovArMagicSize + kTovArHeaderSize + map_size + long_names_room;
  if (!emit_positions(archive, first, map, count, [archive](uint32_t, uint32_t pos) {
        return tov_write_be32_to_file(archive, pos);
      }))
    return false;
  return write_map_names(archive, map, count, names_size);
}

bool _tov_archive_write_bsd_symbol_map(tov *archive, uint32_t long_names_room,
                                       tov_archive_map_entry *map, uint32_t count,
                                       uint32_t names_size) {
  // Here the pad byte counts as part of the string block, so the size word in front of the names
  // includes it.
  uint32_t padded_names = names_size + (names_size & 1);
  // A word for the size of the pairs, 8 bytes for each symbol, a word for the names' size, and the
  // names: two symbols with 7 bytes of names give 4 + 16 + 4 + 8 = 32.
  uint64_t map_size = 4 + uint64_t(count) * 8 + 4 + padded_names;
  tov_archive_data *data = tov_archive_data_of(archive);
  int64_t date = 0;
  if ((archive->flags & TOV_DETERMINISTIC_OUTPUT) == 0) {
    struct stat st;
    // The date is set a minute ahead of the file's time, so that the writes still to come do not
    // normally make the file newer than its map. If the status cannot be read, the date stays 0.
    if (tov_file_stat(archive, &st) == 0) date = int64_t(st.st_mtime) + 60;
  }
  if (data != nullptr) {
    data->map_timestamp = date;
    // The map is the first member, so its date field lies behind the 8-byte magic and the 16-byte
    // name field.
    data->map_date_position = 24;
  }
  if (!write_map_header(archive, "__.SYMDEF", date, map_size)) return false;
  uint8_t word[4];
  // This word holds the size of the pairs in bytes, not their number; the reader divides it by 8.
  // Words go through the target's write_header32 here, whereas the COFF map is big-endian for each
  // target.
  archive->target->write_header32(count * 8, word);
  if (!write_all(archive, word, 4)) return false;
  uint64_t first = kTovArMagicSize + kTovArHeaderSize + map_size + long_names_room;
  if (!emit_positions(archive, first, map, count, [archive, map](uint32_t i, uint32_t pos) {
        uint8_t pair[8];
        archive->target->write_header32(map[i].name_offset, pair);
        archive->target->write_header32(pos, pair + 4);
        return write_all(archive, pair, 8);
      }))
    return false;
  archive->target->write_header32(padded_names, word);
  if (!write_all(archive, word, 4)) return false;
  return write_map_names(archive, map, count, names_size);
}

// True means that no further check is needed, which includes failures: they are only reported, and
// the finished archive is kept. False means that a new date was written and the caller should look
// again.
bool _tov_archive_refresh_bsd_map_timestamp(tov *archive) {
  if (archive->flags & TOV_DETERMINISTIC_OUTPUT) return true;
  tov_archive_data *data = tov_archive_data_of(archive);
  // Buffered output must reach the file first, or its modification time would not yet show the
  // last writes.
  tov_flush(archive);
  struct stat st;
  if (tov_file_stat(archive, &st) != 0) {
    _tov_error_handler("%B: %s: %s\n", archive, "Reading archive file mod timestamp",
                       tov_error_text(tov_error_system_call));
    return true;
  }
  // With a map date of 1060, a file time of 1005 needs nothing; a file time of 1100 leads to a new
  // date of 1160 and another check.
  if (data == nullptr || int64_t(st.st_mtime) <= data->map_timestamp) return true;
  data->map_timestamp = int64_t(st.st_mtime) + 60;
  char field[12];
  _tov_archive_fill_field(field, 12, "%" PRId64, data->map_timestamp);
  if (tov_file_seek(archive, static_cast<int64_t>(data->map_date_position), 0) != 0 ||
      !write_all(archive, field, sizeof field)) {
    _tov_error_handler("%B: %s: %s\n", archive, "Writing updated armap timestamp",
                       tov_error_text(tov_error_system_call));
    return true;
  }
  return false;
}

// The first pass adds up the table's size, the second fills it and points the headers at it. Both
// must skip and shorten names by the same rules, or the second would not fit the space allocated.
// Each member must already have its header record.
bool _tov_archive_build_long_names(tov *archive, bool trailing_slash, char **table,
                                   tov_size_type *size) {
  uint32_t max_len = archive->target->archive_name_max_len;
  bool traditional = (archive->flags & TOV_TRADITIONAL_FORMAT) != 0;
  // A path is rewritten relative to the archive's directory only when both it and the archive's
  // name are relative; otherwise it is recorded as given.
  bool relative_archive = archive->filename != nullptr && is_relative(archive->filename);
  uint32_t extra = trailing_slash ? 2 : 1;

  // The name each member is recorded under (thin: a path, ordinary: the
  // base name), or null for an ordinary member whose name fits the header.
  auto recorded = [&](tov *m, std::string *out) -> bool {
    if (archive->thin_archive) {
      const char *name = thin_member_name(m);
      if (name == nullptr) name = "";
      if (relative_archive && is_relative(name)) {
        const char *rel = _tov_archive_relative_path(name, archive->filename);
        *out = rel != nullptr ? rel : name;
      } else {
        *out = name;
      }
      return true;
    }
    const char *base = pathname_base(m->filename != nullptr ? m->filename : "");
    size_t len = std::strlen(base);
    // In traditional format the name is cut to the limit, so no ordinary member reaches the table.
    if (len > max_len && traditional) len = max_len;
    if (len > max_len) {
      *out = base;
      return true;
    }
    // Short enough for the header's own name field.
    tov_archive_member_info *info = tov_archive_member_info_of(m);
    char pad = static_cast<char>(pad_char_of(archive, m));
    char want[16];
    put_name(want, base, len, max_len, pad);
    // This changes the header as a side effect of sizing, so short names are put right even when
    // no table is needed and the second pass never runs. In traditional format the header keeps
    // the name it has.
    if (std::memcmp(info->header, want, 16) != 0 && !traditional)
      std::memcpy(info->header, want, 16);
    return false;
  };

  uint64_t total = 0;
  const char *previous = nullptr;
  std::string name;
  for (tov *m = archive->first_member; m != nullptr; m = m->next_member) {
    if (archive->thin_archive) {
      const char *own = thin_member_name(m);
      // Neighbouring thin members with the same recorded name, such as several from one ordinary
      // archive, share one table entry. Only the name just before is compared, so the same name
      // further on gets a new entry.
      if (previous != nullptr && own != nullptr && pathname_compare(own, previous) == 0) continue;
      previous = own;
    }
    if (recorded(m, &name)) total += name.size() + extra;
  }
  if (total == 0) {
    *table = nullptr;
    *size = 0;
    return true;
  }
  if (total > UINT32_MAX) {
    tov_set_error(tov_error_file_too_big);
    return false;
  }
  // The table belongs to the archive's pool, so the caller does not free it.
  auto *out = static_cast<char *>(tov_pool_alloc(archive, total));
  if (out == nullptr) return false;

  uint64_t at = 0, previous_offset = 0;
  previous = nullptr;
  for (tov *m = archive->first_member; m != nullptr; m = m->next_member) {
    uint64_t offset;
    const char *own = archive->thin_archive ? thin_member_name(m) : nullptr;
    // The same test as in the first pass; a repeated name adds nothing to the table and takes over
    // the offset of the entry before it.
    if (archive->thin_archive && previous != nullptr && own != nullptr &&
        pathname_compare(own, previous) == 0) {
      offset = previous_offset;
    } else {
      if (!recorded(m, &name)) continue;
      offset = at;
      std::memcpy(out + at, name.data(), name.size());
      at += name.size();
      if (trailing_slash) out[at++] = '/';
      out[at++] = '\n';
      previous = own;
      previous_offset = offset;
    }
    char *field = tov_archive_member_info_of(m)->header;
    char text[40];
    // For a member inside an ordinary archive the header also says where to find it there. The
    // origin is where its data starts, but the reader seeks to the header 60 bytes before: an
    // origin of 68 and table offset 0 give "0:8" behind the pad character.
    if (archive->thin_archive && m->archive != nullptr && !m->archive->thin_archive &&
        m->origin >= kTovArHeaderSize)
      std::snprintf(text, sizeof text, "%" PRIu64 ":%" PRIu64, offset,
                    uint64_t(m->origin - kTovArHeaderSize));
    else
      std::snprintf(text, sizeof text, "%" PRIu64, offset);
    std::memset(field, ' ', 16);
    field[0] = static_cast<char>(pad_char_of(archive, m));
    size_t len = std::strlen(text);
    // The pad character takes the first place of the name field, so one character less is left for
    // the number.
    size_t room = max_len > 1 ? max_len - 1 : 0;
    std::memcpy(field + 1, text, len < room ? len : room);
  }
  *table = out;
  *size = static_cast<tov_size_type>(total);
  return true;
}

bool _tov_archive_build_long_names_slashed(tov *archive, char **table,
                                           tov_size_type *size, const char **name) {
  *name = "//";
  return _tov_archive_build_long_names(archive, true, table, size);
}

bool _tov_archive_build_long_names_plain(tov *archive, char **table,
                                         tov_size_type *size, const char **name) {
  *name = "ARFILENAMES/";
  return _tov_archive_build_long_names(archive, false, table, size);
}

bool _tov_archive_write_header(tov *archive, tov *member) {
  tov_archive_member_info *info = tov_archive_member_info_of(member);
  // The header is written as it stands in the record, so names and sizes must be final by now.
  return info != nullptr && write_all(archive, info->header, kTovArHeaderSize);
}

void tov_dont_truncate_arname(tov *archive, const char *path, char *header) {
  if (archive->flags & TOV_TRADITIONAL_FORMAT) {
    _tov_archive_truncate_name(archive, path, header);
    return;
  }
  const char *base = pathname_base(path != nullptr ? path : "");
  size_t len = std::strlen(base);
  uint32_t max_len = archive->target->archive_name_max_len;
  // A longer name leaves the field as the caller prepared it; the long-name pass later puts a
  // table offset there.
  if (len <= max_len)
    put_name(header, base, len, max_len, static_cast<char>(archive->target->archive_name_pad_char));
}

// The name is cut to the target's limit without any error, so two long names with the same
// beginning end up alike. The pad character is added only when the name is shorter than the limit.
void _tov_archive_truncate_name(tov *archive, const char *path, char *header) {
  const char *base = pathname_base(path != nullptr ? path : "");
  size_t len = std::strlen(base);
  uint32_t max_len = archive->target->archive_name_max_len;
  if (len > max_len) len = max_len;
  std::memset(header, ' ', 16);
  std::memcpy(header, base, len);
  if (len < max_len) header[len] = static_cast<char>(archive->target->archive_name_pad_char);
}

const char *_tov_archive_relative_path(const char *path, const char *archive_path) {
  // The returned pointer refers to this shared string and holds only until the next call, so
  // callers must copy the text at once, as the long-name pass does.
  static std::string result;
  std::string full = full_path(path);
  std::string archive_full = full_path(archive_path);
  // Skip the directories both share.
  size_t common = 0;
  // The shared part ends behind the last separator both have in common, not at the last equal
  // character, so "obj" and "object" are not taken for the same directory.
  for (size_t i = 0; i < full.size() && i < archive_full.size(); ++i) {
    if (pathname_ncompare(full.c_str() + i, archive_full.c_str() + i, 1) != 0) break;
    if (filename_is_separator(full[i])) common = i + 1;
  }
  std::string prefix;
  for (size_t i = common; i < archive_full.size(); ++i)
    if (filename_is_separator(archive_full[i])) prefix += "../";
  // One "../" stands for each directory left in the archive's path: "/w/obj/a.o" seen from
  // "/w/lib/x.a" shares "/w/" and becomes "../obj/a.o".
  result = prefix + full.substr(common);
  return result.c_str();
}
