// Archive reading (see tov/archive.h).
//
// The layout read here, for an ordinary archive with a COFF map and SVR4
// long names ("`\n" ends every 60-byte header; data of odd length is
// followed by one pad byte so headers start at even offsets):
//   !<arch>\n
//   /               0           0     0     0       28        `\n
//     <count, big-endian positions, NUL-terminated names>
//   //                                              24        `\n
//     a-very-long-name.o/\n ...
//   /0              0           0     0     644     1234      `\n
//     <member data>
//
// Everything taken from the file is checked against what was actually
// read: map counts and name offsets against the map's size, long-name
// references against the table, "#1/n" name lengths against the member,
// and, in an ordinary archive, each member's size against the end of the
// archive.  A thin archive's member may not be the archive itself, and the
// archive that holds a nested member must be an ordinary one, so opening
// members never recurses without end.
#include "tov/archive.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "support/filenames.h"
#include "support/hostpath.h"
#include "support/oahash.h"
#include "tov/bytes.h"
#include "tov/format.h"
#include "tov/libtov.h"
#include "tov/opncls.h"
#include "tov/targets.h"
#include "tov/tovio.h"

const char tov_ar_magic[] = "!<arch>\n";
const char tov_ar_thin_magic[] = "!<thin>\n";
const char tov_ar_bout_magic[] = "!<bout>\n";

namespace {

constexpr char kModule[] = "tov/archive";

// Sets `code` unless a system-call error is already recorded (its errno
// text says more than any code of ours).
void set_error_unless_system(tov_error code) {
  if (tov_last_error() != tov_error_system_call) tov_set_error(code);
}

bool field_is(const char *field, const char *text) {
  return std::memcmp(field, text, 16) == 0;
}

uint64_t round_even(uint64_t n) { return (n + 1) & ~uint64_t{1}; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number at field[0..width): leading spaces, then digits, and
// only spaces after them.  Anything else ("12a4", "-5", a number that does
// not fit 32 bits, a field of spaces) is not a number.
bool parse_field(const char *field, size_t width, unsigned base, uint32_t *out) {
  size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  uint64_t v = 0;
  size_t digits = 0;
  for (; i < width && field[i] >= '0' && field[i] < char('0' + base); ++i, ++digits) {
    v = v * base + unsigned(field[i] - '0');
    if (v > UINT32_MAX) return false;
  }
  if (digits == 0) return false;
  for (; i < width; ++i)
    if (field[i] != ' ') return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Digits at text[0..width) up to the first non-digit; false without a
// digit or when the number does not fit 64 bits.
bool leading_number(const char *text, size_t width, uint64_t *out, size_t *used) {
  uint64_t v = 0;
  size_t i = 0;
  for (; i < width && is_digit(text[i]); ++i) {
    if (v > (UINT64_MAX - 9) / 10) return false;
    v = v * 10 + unsigned(text[i] - '0');
  }
  if (i == 0) return false;
  *out = v;
  *used = i;
  return true;
}

// Bytes of the archive from its current position to its end, or false
// when that cannot be told (then no check is made).  A member that is an
// archive itself ends where its data ends.
bool bytes_left(tov *archive, uint64_t *left) {
  uint64_t end;
  if (archive->member_data != nullptr) {
    end = tov_archive_member_info_of(archive)->parsed_size;
  } else {
    int64_t size = tov_get_size(archive);
    if (size <= 0) return false;
    end = static_cast<uint64_t>(size);
  }
  int64_t pos = tov_file_position(archive);
  if (pos < 0) return false;
  *left = uint64_t(pos) <= end ? end - uint64_t(pos) : 0;
  return true;
}

// False with "Malformed archive" when `size` bytes do not follow the
// current position.
bool fits_in_archive(tov *archive, uint64_t size) {
  uint64_t left;
  if (bytes_left(archive, &left) && size > left) {
    tov_set_error(tov_error_malformed_archive);
    return false;
  }
  return true;
}

bool read_exact(tov *archive, void *buffer, uint64_t size) {
  return tov_read_bytes(buffer, static_cast<int64_t>(size), archive) == int64_t(size);
}

uint32_t cache_hash(const void *e) {
  return static_cast<uint32_t>(static_cast<const tov_archive_cache_entry *>(e)->position);
}
int cache_equal(const void *a, const void *b) {
  return static_cast<const tov_archive_cache_entry *>(a)->position ==
         static_cast<const tov_archive_cache_entry *>(b)->position;
}
void *cache_calloc(size_t count, size_t size) { return tov_heap_zalloc_array(count, size); }
void cache_free(void *block) { std::free(block); }

bool member_size_of_record(const tov *member, uint64_t *size) {
  *size = static_cast<const tov_archive_member_info *>(member->member_data)->parsed_size;
  return true;
}

int close_cached_member(void **slot, void *) {
  tov *member = static_cast<tov_archive_cache_entry *>(*slot)->member;
  // A member opened as an archive has members of its own to close first.
  if (member->format == tov_format_archive) _tov_archive_cleanup(member);
  tov_close_no_write(member);
  return 1;
}

// Closes the members cached so far and drops the cache (recognition that
// fails after it looked at the first member, or data being replaced).
void drop_cache(tov_archive_data *data) {
  if (data == nullptr || data->cache == nullptr) return;
  oahash_traverse_noresize(data->cache, close_cached_member, nullptr);
  oahash_destroy(data->cache);
  data->cache = nullptr;
}

char *arena_copy(tov *file, std::string_view text) {
  auto *copy = static_cast<char *>(tov_pool_alloc(file, text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

bool is_absolute(const char *path) {
  return path[0] == '/' || path[0] == '\\' || (path[0] != '\0' && path[1] == ':');
}

// Whether the file at `path` is the archive's own file.
bool names_archive_itself(tov *archive, const char *path) {
  struct stat own, other;
  if (tov_file_stat(archive, &own) != 0) return false;
  if (hostpath_stat(path, &other) != 0) return false;
  return own.st_dev == other.st_dev && own.st_ino == other.st_ino;
}

const char *target_name_for_members(tov *archive) {
  return archive->target_from_default ? nullptr : archive->target->name;
}

// The COFF map: count, positions and names (see the file comment).
bool read_coff_map(tov *archive, tov_archive_data *data) {
  auto *info = static_cast<tov_archive_member_info *>(archive->target->read_member_header(archive));
  if (info == nullptr) return false;
  uint32_t map_size = info->parsed_size;
  std::free(info);

  uint8_t word[4];
  if (!read_exact(archive, word, 4)) {
    set_error_unless_system(tov_error_malformed_archive);
    return false;
  }
  uint32_t count = tov_read_be32(word);
  // The count and the positions must lie inside the map.
  if (count > 0x0FFFFFFF || uint64_t(count) * 4 + 4 > map_size) {
    tov_set_error(tov_error_malformed_archive);
    return false;
  }
  uint32_t names_size = map_size - 4 * count - 4;
  if (!fits_in_archive(archive, uint64_t(map_size) - 4)) return false;

  auto *symbols = static_cast<tov_archive_symbol *>(
      tov_pool_zalloc(archive, sizeof(tov_archive_symbol) * count + names_size + 1));
  if (symbols == nullptr) return false;
  char *names = reinterpret_cast<char *>(symbols + count);
  auto *raw = static_cast<uint8_t *>(tov_pool_alloc(archive, uint64_t(count) * 4));
  if (raw == nullptr) {
    tov_pool_release_to(archive, symbols);
    return false;
  }
  if (!read_exact(archive, raw, uint64_t(count) * 4) || !read_exact(archive, names, names_size)) {
    set_error_unless_system(tov_error_malformed_archive);
    tov_pool_release_to(archive, symbols);
    return false;
  }
  names[names_size] = '\0';
  tov_bytes positions(raw, uint64_t(count) * 4);
  tov_bytes block(names, names_size);
  uint64_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t pos = 0;
    positions.u32(uint64_t(i) * 4, true, &pos);
    std::string_view name;
    // Every name must end inside the block.
    if (!block.cstring(at, &name)) {
      tov_set_error(tov_error_malformed_archive);
      tov_pool_release_to(archive, symbols);
      return false;
    }
    symbols[i].name = names + at;
    symbols[i].file_offset = pos;
    at += name.size() + 1;
  }
  data->symbols = symbols;
  data->symbol_count = count;
  int64_t here = tov_file_position(archive);
  data->first_member_position = round_even(here < 0 ? 0 : uint64_t(here));
  archive->has_map = 1;
  tov_pool_release_to(archive, raw);

  // A second map member ("/ ") right behind the first is skipped.
  if (tov_file_seek(archive, static_cast<int64_t>(data->first_member_position), 0) == 0) {
    tov_error saved = tov_last_error();
    auto *next = static_cast<tov_archive_member_info *>(archive->target->read_member_header(archive));
    if (next != nullptr) {
      if (next->header[0] == '/' && next->header[1] == ' ')
        data->first_member_position =
            (data->first_member_position + next->parsed_size + kTovArHeaderSize + 1) & ~uint64_t{1};
      std::free(next);
    }
    tov_set_error(saved);
  }
  return true;
}

}  // namespace

bool _tov_archive_init(tov *file) {
  auto *data = static_cast<tov_archive_data *>(tov_pool_zalloc(file, sizeof(tov_archive_data)));
  if (data == nullptr) return false;
  file->private_data = data;
  return true;
}

const tov_target *_tov_archive_recognize(tov *file) {
  char magic[kTovArMagicSize];
  if (tov_read_bytes(magic, kTovArMagicSize, file) != int64_t(kTovArMagicSize)) {
    set_error_unless_system(tov_error_wrong_format);
    return nullptr;
  }
  bool thin = std::memcmp(magic, tov_ar_thin_magic, kTovArMagicSize) == 0;
  if (!thin && std::memcmp(magic, tov_ar_magic, kTovArMagicSize) != 0 &&
      std::memcmp(magic, tov_ar_bout_magic, kTovArMagicSize) != 0)
    return nullptr;
  file->thin_archive = thin;
  file->has_map = 0;

  void *old = file->private_data;
  auto *data = static_cast<tov_archive_data *>(tov_pool_zalloc(file, sizeof(tov_archive_data)));
  if (data == nullptr) {
    file->private_data = old;
    return nullptr;
  }
  data->first_member_position = kTovArMagicSize;
  file->private_data = data;

  if (!file->target->read_archive_map(file) || !file->target->read_long_name_table(file)) {
    set_error_unless_system(tov_error_wrong_format);
    file->has_map = 0;
    tov_pool_release_to(file, data);
    file->private_data = old;
    return nullptr;
  }

  if (file->target_from_default && file->has_map) {
    tov *first = tov_archive_next_member(file, nullptr);
    if (first != nullptr) {
      first->target_from_default = 0;
      if (tov_recognize_format(first, tov_format_object) && first->target != file->target) {
        tov_set_error(tov_error_wrong_object_format);
        // The member cached above belongs to data that is given up.
        drop_cache(data);
        file->private_data = old;
        return nullptr;
      }
    }
  }
  // An earlier recognition of this descriptor as an archive (by another
  // target) leaves its members cached; they are not reachable any more.
  if (old != nullptr && old != data && file->format == tov_format_archive)
    drop_cache(static_cast<tov_archive_data *>(old));
  return file->target;
}

bool _tov_archive_read_symbol_map(tov *archive) {
  char name[16];
  int64_t got = tov_read_bytes(name, 16, archive);
  if (got == 0) return true;
  if (got != 16) return false;
  if (tov_file_seek(archive, -16, 1) != 0) return false;
  tov_archive_data *data = tov_archive_data_of(archive);

  if (field_is(name, "__.SYMDEF       ") || field_is(name, "__.SYMDEF/      "))
    return _tov_archive_read_bsd_map(archive);
  if (field_is(name, "/               ")) return read_coff_map(archive, data);
  if (field_is(name, "/SYM64/         ")) {
    tov_set_error(tov_error_wrong_format);
    return false;
  }
  // A BSD map may carry its name behind the header: "#1/20" with
  // "__.SYMDEF SORTED", or (llvm-ar) "#1/12" with "__.SYMDEF" and NULs.
  uint64_t name_length;
  size_t used;
  if (std::memcmp(name, "#1/", 3) == 0 && leading_number(name + 3, 13, &name_length, &used) &&
      name_length >= 9) {
    char both[kTovArHeaderSize + 9];
    if (!read_exact(archive, both, sizeof both)) return false;
    if (tov_file_seek(archive, -int64_t(sizeof both), 1) != 0) return false;
    if (std::memcmp(both + kTovArHeaderSize, "__.SYMDEF", 9) == 0)
      return _tov_archive_read_bsd_map(archive);
  }
  archive->has_map = 0;
  return true;
}

bool _tov_archive_read_bsd_map(tov *archive) {
  tov_archive_data *data = tov_archive_data_of(archive);
  auto *info = static_cast<tov_archive_member_info *>(archive->target->read_member_header(archive));
  if (info == nullptr) return false;
  uint32_t size = info->parsed_size;
  std::free(info);
  if (!fits_in_archive(archive, size)) return false;

  auto *raw = static_cast<uint8_t *>(tov_pool_zalloc(archive, size));
  if (raw == nullptr) return false;
  if (!read_exact(archive, raw, size)) {
    set_error_unless_system(tov_error_malformed_archive);
    tov_pool_release_to(archive, raw);
    return false;
  }
  bool big = archive->target->header_byte_order == TOV_ENDIAN_BIG;
  tov_bytes map(raw, size);
  uint32_t entry_bytes = 0;
  // The entries and the string-size word behind them must lie in the map.
  if (!map.u32(0, big, &entry_bytes) || uint64_t(entry_bytes / 8) * 8 + 8 > size) {
    tov_set_error(tov_error_wrong_format);
    tov_pool_release_to(archive, raw);
    return false;
  }
  uint32_t count = entry_bytes / 8;
  uint64_t strings_at = 4 + uint64_t(count) * 8 + 4;
  uint32_t strings_size = 0;
  map.u32(strings_at - 4, big, &strings_size);
  tov_bytes strings;
  if (!map.sub(strings_at, strings_size, &strings)) {
    tov_set_error(tov_error_malformed_archive);
    tov_pool_release_to(archive, raw);
    return false;
  }

  data->cache = nullptr;
  auto *symbols = static_cast<tov_archive_symbol *>(
      tov_pool_alloc_array(archive, count ? count : 1, sizeof(tov_archive_symbol)));
  if (symbols == nullptr) {
    tov_pool_release_to(archive, raw);
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t name_at = 0, pos = 0;
    map.u32(4 + uint64_t(i) * 8, big, &name_at);
    map.u32(8 + uint64_t(i) * 8, big, &pos);
    std::string_view name;
    // A name offset past the string block, or a name that runs to its end
    // without a NUL, is refused.
    if (!strings.cstring(name_at, &name)) {
      tov_set_error(tov_error_malformed_archive);
      tov_pool_release_to(archive, raw);
      return false;
    }
    symbols[i].name = reinterpret_cast<const char *>(strings.data()) + name_at;
    symbols[i].file_offset = pos;
  }
  data->symbols = symbols;
  data->symbol_count = count;
  int64_t here = tov_file_position(archive);
  data->first_member_position = round_even(here < 0 ? 0 : uint64_t(here));
  archive->has_map = 1;
  return true;
}

bool _tov_archive_read_long_names(tov *archive) {
  tov_archive_data *data = tov_archive_data_of(archive);
  if (tov_file_seek(archive, static_cast<int64_t>(data->first_member_position), 0) != 0)
    return false;
  char name[16];
  if (tov_read_bytes(name, 16, archive) != 16) return true;
  if (tov_file_seek(archive, -16, 1) != 0) return false;
  if (!field_is(name, "ARFILENAMES/    ") && !field_is(name, "//              ")) {
    data->long_names = nullptr;
    data->long_names_size = 0;
    return true;
  }
  auto *info = static_cast<tov_archive_member_info *>(archive->target->read_member_header(archive));
  if (info == nullptr) return false;
  uint32_t size = info->parsed_size;
  std::free(info);
  if (size == UINT32_MAX || !fits_in_archive(archive, size)) return false;
  auto *table = static_cast<char *>(tov_pool_zalloc(archive, uint64_t(size) + 1));
  if (table == nullptr) return false;
  if (!read_exact(archive, table, size)) {
    set_error_unless_system(tov_error_malformed_archive);
    tov_pool_release_to(archive, table);
    data->long_names = nullptr;
    data->long_names_size = 0;
    return false;
  }
  // Entries end with "/\n" (SVR4) or "\n"; both become NUL-terminated.
  for (uint32_t i = 0; i < size; ++i) {
    if (table[i] == '\n') {
      if (i > 0 && table[i - 1] == '/')
        table[i - 1] = '\0';
      else
        table[i] = '\0';
    } else if (table[i] == '\\') {
      table[i] = '/';
    }
  }
  table[size] = '\0';
  data->long_names = table;
  data->long_names_size = size;
  int64_t here = tov_file_position(archive);
  data->first_member_position = round_even(here < 0 ? 0 : uint64_t(here));
  return true;
}

void *_tov_archive_read_header(tov *archive) {
  return _tov_archive_read_header_magic(archive, nullptr);
}

void *_tov_archive_read_header_magic(tov *archive, const char *trailer) {
  char hdr[kTovArHeaderSize];
  if (!read_exact(archive, hdr, kTovArHeaderSize)) {
    set_error_unless_system(tov_error_no_more_archived_files);
    return nullptr;
  }
  if (std::memcmp(hdr + 58, "`\n", 2) != 0 &&
      (trailer == nullptr || std::memcmp(hdr + 58, trailer, 2) != 0)) {
    tov_set_error(tov_error_malformed_archive);
    return nullptr;
  }
  uint32_t size;
  if (!parse_field(hdr + 48, 10, 10, &size)) {
    tov_set_error(tov_error_malformed_archive);
    return nullptr;
  }
  tov_archive_data *data = tov_archive_data_of(archive);
  uint32_t max_len = archive->target->archive_name_max_len;
  if (max_len > 16) max_len = 16;

  uint32_t parsed_size = size, extra_size = 0;
  uint64_t origin = 0;
  const char *long_name = nullptr;
  char name_text[256 + 1];
  std::string_view name;
  char *bsd_name = nullptr;

  bool no_slash = std::memchr(hdr, '/', max_len) == nullptr;
  if (data != nullptr && data->long_names != nullptr &&
      (hdr[0] == '/' || (hdr[0] == ' ' && no_slash)) && is_digit(hdr[1])) {
    uint64_t index;
    size_t used;
    if (!leading_number(hdr + 1, 15, &index, &used) || index >= data->long_names_size) {
      tov_set_error(tov_error_malformed_archive);
      return nullptr;
    }
    if (archive->thin_archive && used + 1 < 16 && hdr[1 + used] == ':') {
      size_t used2;
      if (!leading_number(hdr + 2 + used, 16 - 2 - used, &origin, &used2)) {
        tov_set_error(tov_error_malformed_archive);
        return nullptr;
      }
    }
    long_name = data->long_names + index;
  } else if (std::memcmp(hdr, "#1/", 3) == 0 && is_digit(hdr[3])) {
    uint64_t n;
    size_t used;
    // The name is counted in the size: it cannot be longer than it.
    if (!leading_number(hdr + 3, 13, &n, &used) || n > size) {
      tov_set_error(tov_error_malformed_archive);
      return nullptr;
    }
    if (!fits_in_archive(archive, n)) return nullptr;
    bsd_name = static_cast<char *>(tov_heap_alloc(n + 1));
    if (bsd_name == nullptr) return nullptr;
    if (!read_exact(archive, bsd_name, n)) {
      std::free(bsd_name);
      set_error_unless_system(tov_error_no_more_archived_files);
      return nullptr;
    }
    bsd_name[n] = '\0';
    parsed_size = size - static_cast<uint32_t>(n);
    extra_size = static_cast<uint32_t>(n);
    name = std::string_view(bsd_name, n);
  } else {
    size_t len = max_len;
    const void *nul = std::memchr(hdr, '\0', max_len);
    const void *slash = std::memchr(hdr, '/', max_len);
    const void *space = std::memchr(hdr, ' ', max_len);
    if (nul != nullptr)
      len = static_cast<const char *>(nul) - hdr;
    else if (slash != nullptr)
      len = static_cast<const char *>(slash) - hdr;
    else if (space != nullptr)
      len = static_cast<const char *>(space) - hdr;
    std::memcpy(name_text, hdr, len);
    name = std::string_view(name_text, len);
  }

  // In an ordinary archive the data follows the header: it must end
  // inside the archive.
  if (!archive->thin_archive && !fits_in_archive(archive, parsed_size)) {
    std::free(bsd_name);
    return nullptr;
  }

  size_t text_size = long_name != nullptr ? 0 : name.size() + 1;
  auto *info = static_cast<tov_archive_member_info *>(
      tov_heap_zalloc(sizeof(tov_archive_member_info) + text_size));
  if (info == nullptr) {
    std::free(bsd_name);
    tov_set_error(tov_error_no_memory);
    return nullptr;
  }
  std::memcpy(info->raw_header, hdr, kTovArHeaderSize);
  info->header = info->raw_header;
  info->parsed_size = parsed_size;
  info->extra_size = extra_size;
  info->nested_origin = origin;
  if (long_name != nullptr) {
    info->filename = long_name;
  } else {
    char *text = reinterpret_cast<char *>(info + 1);
    std::memcpy(text, name.data(), name.size());
    text[name.size()] = '\0';
    info->filename = text;
  }
  std::free(bsd_name);
  return info;
}

tov *_tov_archive_member_at(tov *archive, tov_file_ptr position) {
  if (tov *cached = _tov_archive_cache_lookup(archive, position)) return cached;
  if (tov_file_seek(archive, static_cast<int64_t>(position), 0) != 0) return nullptr;
  auto *info = static_cast<tov_archive_member_info *>(archive->target->read_member_header(archive));
  if (info == nullptr) return nullptr;

  tov *member;
  if (archive->thin_archive) {
    const char *path = info->filename;
    if (!is_absolute(path)) {
      path = _tov_archive_member_path(archive, path);
      if (path == nullptr) {
        std::free(info);
        return nullptr;
      }
    }
    // A member that is the archive itself would be read again and again.
    if (names_archive_itself(archive, path)) {
      tov_set_error(tov_error_malformed_archive);
      std::free(info);
      return nullptr;
    }
    if (info->nested_origin > 0) {
      tov *nested = archive->nested_archives;
      while (nested != nullptr && pathname_compare(nested->filename, path) != 0)
        nested = nested->next_member;
      if (nested == nullptr) {
        // The descriptor keeps its name by pointer: give it a copy that
        // lives as long as the thin archive.
        const char *kept = arena_copy(archive, path);
        if (kept == nullptr) {
          std::free(info);
          return nullptr;
        }
        nested = tov_open_read(kept, target_name_for_members(archive));
        if (nested == nullptr) {
          std::free(info);
          return nullptr;
        }
        nested->next_member = archive->nested_archives;
        archive->nested_archives = nested;
      }
      if (!tov_recognize_format(nested, tov_format_archive)) {
        std::free(info);
        return nullptr;
      }
      // Nested members live in ordinary archives only: a thin archive
      // named here could name this one again.
      if (nested->thin_archive) {
        tov_set_error(tov_error_malformed_archive);
        std::free(info);
        return nullptr;
      }
      tov_file_ptr origin = info->nested_origin;
      std::free(info);
      member = _tov_archive_member_at(nested, origin);
      if (member == nullptr) return nullptr;
      int64_t here = tov_file_position(archive);
      member->header_end_position = here < 0 ? 0 : uint64_t(here);
      return member;
    }
    member = tov_open_read(path, target_name_for_members(archive));
    if (member == nullptr) {
      tov_set_error(tov_error_malformed_archive);
      std::free(info);
      return nullptr;
    }
  } else {
    // A contained member shares its archive's stream; only the file I/O
    // vector finds the outermost archive's stream for it (the memory and
    // caller-stream vectors read the member's own, which it has not).
    if (archive->io != &tov_file_io) {
      tov_set_error(tov_error_invalid_operation);
      std::free(info);
      return nullptr;
    }
    member = _tov_new_contained_descriptor(archive);
    if (member == nullptr) {
      std::free(info);
      return nullptr;
    }
  }

  int64_t here = tov_file_position(archive);
  member->header_end_position = here < 0 ? 0 : uint64_t(here);
  if (archive->thin_archive) {
    member->origin = 0;
  } else {
    member->origin = member->header_end_position;
    member->filename = info->filename;
  }
  member->member_data = info;
  member->flags |= archive->flags & (TOV_COMPRESS | TOV_DECOMPRESS);
  tov_member_data_size_hook = member_size_of_record;
  if (!_tov_archive_cache_add(archive, position, member)) {
    tov_close_no_write(member);  // frees the record with the descriptor
    return nullptr;
  }
  return member;
}

tov *_tov_archive_next_member_generic(tov *archive, tov *previous) {
  tov_archive_data *data = tov_archive_data_of(archive);
  if (data == nullptr) {
    tov_set_error(tov_error_invalid_operation);
    return nullptr;
  }
  tov_file_ptr position;
  if (previous == nullptr) {
    position = data->first_member_position;
  } else {
    position = previous->header_end_position;
    if (!archive->thin_archive && previous->member_data != nullptr)
      position += tov_archive_member_info_of(previous)->parsed_size;
    position = round_even(position);
  }
  return _tov_archive_member_at(archive, position);
}

tov *tov_archive_next_member(tov *archive, tov *previous) {
  if (archive->format != tov_format_archive || archive->direction == tov_dir_write) {
    tov_set_error(tov_error_invalid_operation);
    return nullptr;
  }
  return archive->target->open_next_member(archive, previous);
}

tov *_tov_archive_member_for_symbol(tov *archive, uint32_t index) {
  tov_archive_data *data = tov_archive_data_of(archive);
  if (data == nullptr || !archive->has_map || index >= data->symbol_count) {
    tov_set_error(tov_error_invalid_operation);
    return nullptr;
  }
  return _tov_archive_member_at(archive, data->symbols[index].file_offset);
}

int _tov_archive_stat_member(tov *member, struct stat *status) {
  tov_archive_member_info *info = tov_archive_member_info_of(member);
  if (info == nullptr) {
    tov_set_error(tov_error_invalid_operation);
    return -1;
  }
  // Leading digits count; a field in which none converts is refused.
  auto number = [](const char *field, size_t width, unsigned base, int64_t *out) {
    size_t i = 0;
    while (i < width && field[i] == ' ') ++i;
    bool negative = i < width && field[i] == '-';
    if (negative) ++i;
    int64_t v = 0;
    size_t digits = 0;
    for (; i < width && field[i] >= '0' && field[i] < char('0' + base); ++i, ++digits)
      v = v * base + (field[i] - '0');
    *out = negative ? -v : v;
    return digits > 0;
  };
  int64_t date, uid, gid, mode;
  const char *h = info->header;
  if (!number(h + 16, 12, 10, &date) || !number(h + 28, 6, 10, &uid) ||
      !number(h + 34, 6, 10, &gid) || !number(h + 40, 8, 8, &mode))
    return -1;
  std::memset(status, 0, sizeof *status);
  status->st_mtime = static_cast<time_t>(date);
  status->st_uid = static_cast<uid_t>(uid);
  status->st_gid = static_cast<gid_t>(gid);
  status->st_mode = static_cast<mode_t>(mode);
  status->st_size = info->parsed_size;
  return 0;
}

bool _tov_archive_cleanup(tov *file) {
  if ((file->direction == tov_dir_read || file->direction == tov_dir_both) &&
      file->format == tov_format_archive) {
    tov *nested = file->nested_archives;
    while (nested != nullptr) {
      tov *next = nested->next_member;
      tov_close_file(nested);
      nested = next;
    }
    file->nested_archives = nullptr;
    drop_cache(tov_archive_data_of(file));
  } else if (file->member_data != nullptr) {
    tov_archive_member_info *info = tov_archive_member_info_of(file);
    if (info->cache != nullptr) {
      tov_archive_cache_entry key{info->key, nullptr};
      void **slot = oahash_find_slot(info->cache, &key, OAHASH_NO_INSERT);
      if (slot != nullptr) {
        TOV_ASSERT(kModule, static_cast<tov_archive_cache_entry *>(*slot)->member == file);
        oahash_clear_slot(info->cache, slot);
      }
      info->cache = nullptr;
    }
  }
  return true;
}

tov *_tov_archive_cache_lookup(tov *archive, tov_file_ptr position) {
  tov_archive_data *data = tov_archive_data_of(archive);
  if (data == nullptr || data->cache == nullptr) return nullptr;
  tov_archive_cache_entry key{position, nullptr};
  auto *entry = static_cast<tov_archive_cache_entry *>(oahash_find(data->cache, &key));
  return entry != nullptr ? entry->member : nullptr;
}

bool _tov_archive_cache_add(tov *archive, tov_file_ptr position, tov *member) {
  tov_archive_data *data = tov_archive_data_of(archive);
  if (data == nullptr) return false;
  if (data->cache == nullptr) {
    data->cache = oahash_create_with_allocator(16, cache_hash, cache_equal, nullptr,
                                               cache_calloc, cache_free);
    if (data->cache == nullptr) return false;
  }
  auto *entry = static_cast<tov_archive_cache_entry *>(
      tov_pool_zalloc(archive, sizeof(tov_archive_cache_entry)));
  if (entry == nullptr) return false;
  entry->position = position;
  entry->member = member;
  void **slot = oahash_find_slot(data->cache, entry, OAHASH_INSERT);
  if (slot == nullptr) return false;
  *slot = entry;
  if (tov_archive_member_info *info = tov_archive_member_info_of(member)) {
    info->cache = data->cache;
    info->key = position;
  }
  return true;
}

const char *_tov_archive_member_path(tov *archive, const char *name) {
  const char *base = pathname_base(archive->filename);
  if (base == archive->filename) return name;
  std::string path(archive->filename, static_cast<size_t>(base - archive->filename));
  path += name;
  return arena_copy(archive, path);
}

int32_t tov_archive_next_map_entry(tov *archive, int32_t previous,
                                   tov_archive_symbol **entry) {
  tov_archive_data *data = tov_archive_data_of(archive);
  if (!archive->has_map || data == nullptr) {
    tov_set_error(tov_error_invalid_operation);
    return -1;
  }
  int64_t index = previous < 0 ? 0 : int64_t(previous) + 1;
  if (index >= data->symbol_count) return -1;
  *entry = &data->symbols[index];
  return static_cast<int32_t>(index);
}

tov *_tov_archive_new_member_shell(tov *archive) {
  return _tov_new_contained_descriptor(archive);
}

bool tov_set_archive_head(tov *archive, tov *first) {
  archive->first_member = first;
  return true;
}
