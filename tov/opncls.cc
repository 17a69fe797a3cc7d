// Opening and closing descriptors, arenas, CRC-32 and the separate
// debugging-file search (see tov/opncls.h).
//
// A ".gnu_debuglink" section holds the debugging file's base name, a NUL,
// zero padding to a multiple of 4 and the CRC-32 of the whole debugging
// file in the file's data byte order:
//   "prog.debug\0\0" then 4 CRC bytes  (12 + 4 = 16 bytes)
#include "tov/opncls.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/filenames.h"
#include "support/hostpath.h"
#include "support/objpool.h"
#include "tov/arch.h"
#include "tov/bytes.h"
#include "tov/cache.h"
#include "tov/format.h"
#include "tov/libtov.h"
#include "tov/section.h"
#include "tov/targets.h"

// Creates, opens, converts and destroys descriptors, hands out their arena memory, and writes or
// follows the link to a separate debugging file. Openers start from tov_new_descriptor, directly
// or through new_with_target, then fill in name, direction and stream, and free the descriptor
// again when a later step fails. For in-memory objects the direction field is the state that
// orders the calls: tov_switch_to_memory_write accepts only tov_dir_none and
// tov_reopen_memory_read only tov_dir_write. For a link section, tov_create_debug_link_section
// fixes the size first, tov_fill_debug_link_section writes the bytes later, and
// tov_find_debug_file reads them back.
uint32_t tov_id_counter = 0;
uint32_t tov_reserved_id_counter = 0;
uint32_t tov_reserved_id_requests = 0;

// The structure itself is zeroed heap memory, so fields not set here start as 0 or null; the arena
// is a separate allocation and can go away before the descriptor does. Null is returned with
// nothing left allocated.
tov *tov_new_descriptor() {
  auto *file = static_cast<tov *>(tov_heap_zalloc(sizeof(tov)));
  if (file == nullptr) return nullptr;
  if (tov_reserved_id_requests != 0) {
    --tov_reserved_id_requests;
    // The counter is unsigned and is decremented before use, so the first reserved id is 0 - 1 =
    // 0xFFFFFFFF, the next 0xFFFFFFFE. The request is used up here even if a later step of the
    // creation fails.
    file->id = --tov_reserved_id_counter;
  } else {
    file->id = tov_id_counter++;
  }
  file->arena = objpool_create();
  if (file->arena == nullptr) {
    tov_set_error(tov_error_no_memory);
    std::free(file);
    return nullptr;
  }
  file->arch_info = tov_default_arch_info();
  if (!_tov_init_section_table(file)) {
    objpool_destroy(file->arena);
    std::free(file);
    return nullptr;
  }
  return file;
}

// The member takes over the archive's target and I/O functions and keeps a plain pointer to the
// archive, so the archive must outlive it. Filename and stream are left null for the caller.
tov *_tov_new_contained_descriptor(tov *archive) {
  tov *file = tov_new_descriptor();
  if (file == nullptr) return nullptr;
  file->target = archive->target;
  file->io = archive->io;
  file->archive = archive;
  file->direction = tov_dir_read;
  file->target_from_default = archive->target_from_default;
  return file;
}

void _tov_free_descriptor(tov *file) {
  // A null arena means _tov_generic_release_memory has already released the section table and the
  // arena, so both must be skipped here.
  if (file->arena != nullptr) {
    tov_hash_table_release(&file->section_table);
    objpool_destroy(file->arena);
  }
  std::free(file->member_data);
  std::free(file);
}

namespace {

// The '+' is looked for only as the second character: "r+b" gives both directions, "rb" read, and
// "wb" or "ab" write.
tov_direction direction_of_mode(const char *mode) {
  if ((mode[0] == 'r' || mode[0] == 'w' || mode[0] == 'a') && mode[1] == '+')
    return tov_dir_both;
  if (mode[0] == 'r') return tov_dir_read;
  return tov_dir_write;
}

// An output written as an executable gets the execute bits the process's
// file-creation mask allows.  In-memory descriptors have no file: a disk
// file that happens to carry their name is left alone.
void add_execute_bits(tov *file, bool closed) {
  if (!closed || file->direction != tov_dir_write ||
      (file->flags & (TOV_EXEC_P | TOV_DYNAMIC)) == 0 ||
      (file->flags & TOV_IN_MEMORY) != 0 || tov_host_path(file) == nullptr)
    return;
  const char *path = tov_host_path(file);
  struct stat st;
  if (hostpath_stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return;
  // The mask can only be read by setting it, so it is set to 0 and put back at once; for that
  // moment it is changed for the whole process.
  mode_t mask = umask(0);
  umask(mask);
  // With mode 0644 and mask 022 the result is 0755; with mask 077 only the owner's bit is added,
  // giving 0744. The final 0777 keeps file-type and set-id bits out of the chmod.
  chmod(path, (st.st_mode | (0111 & ~mask)) & 0777);
}

// A new descriptor with the named (or default) target, or null.
tov *new_with_target(const char *target) {
  tov *file = tov_new_descriptor();
  if (file != nullptr && tov_lookup_target(target, file) == nullptr) {
    _tov_free_descriptor(file);
    return nullptr;
  }
  return file;
}

}  // namespace

// An `fd` other than -1 belongs to this function from the call on: every failure path closes it,
// directly before fdopen has succeeded and through fclose afterwards. `filename` is kept by
// pointer and must outlive the descriptor.
tov *tov_open_with_mode(const char *filename, const char *target,
                        const char *mode, int fd) {
  tov *file = new_with_target(target);
  if (file == nullptr) {
    if (fd != -1) close(fd);
    return nullptr;
  }
  FILE *stream = fd != -1 ? fdopen(fd, mode) : tov_stream_open(filename, mode);
  if (stream == nullptr) {
    // close may overwrite errno, so the value from the failed open is saved around it for whoever
    // reports the system error.
    int saved = errno;
    if (fd != -1) close(fd);
    errno = saved;
    tov_set_error(tov_error_system_call);
    _tov_free_descriptor(file);
    return nullptr;
  }
  file->stream = stream;
  file->filename = filename;
  file->direction = direction_of_mode(mode);
  if (!_tov_cache_add(file)) {
    std::fclose(stream);
    _tov_free_descriptor(file);
    return nullptr;
  }
  file->was_opened_before = 1;
  // Only a file opened by name is marked cacheable; for a caller's fd, opening the name again need
  // not reach the same file.
  file->cacheable = fd == -1;
  return file;
}

tov *tov_open_read(const char *filename, const char *target) {
  return tov_open_with_mode(filename, target, "rb", -1);
}

tov *tov_open_fd_read(const char *filename, const char *target, int fd) {
  return tov_open_with_mode(filename, target, "r+b", fd);
}

// On failure only the descriptor is freed; `stream` is not closed here and stays with the caller.
tov *tov_open_stream_read(const char *filename, const char *target,
                          FILE *stream) {
  tov *file = new_with_target(target);
  if (file == nullptr) return nullptr;
  file->stream = stream;
  file->filename = filename;
  file->direction = tov_dir_read;
  if (!_tov_cache_add(file)) {
    _tov_free_descriptor(file);
    return nullptr;
  }
  return file;
}

tov *tov_open_write(const char *filename, const char *target) {
  return tov_open_write_at(filename, nullptr, target);
}

tov *tov_open_write_at(const char *filename, const char *host_path,
                       const char *target) {
  tov *file = new_with_target(target);
  if (file == nullptr) return nullptr;
  file->filename = filename;
  file->host_path = host_path;
  file->direction = tov_dir_write;
  // Both names and the direction are set before this call because it receives nothing but the
  // descriptor.
  if (tov_open_backing_file(file) == nullptr) {
    tov_set_error(tov_error_system_call);
    _tov_free_descriptor(file);
    return nullptr;
  }
  return file;
}

tov *tov_open_with_callbacks(const char *filename, const char *target,
                             tov_open_callback open, void *open_arg,
                             tov_pread_fn pread, tov_stream_close_fn close,
                             tov_stream_stat_fn stat) {
  tov *file = new_with_target(target);
  if (file == nullptr) return nullptr;
  file->filename = filename;
  file->direction = tov_dir_read;
  // The callback runs after target, name and direction are set, so it can consult them. A null
  // return abandons the open, and no error code is set here for it.
  void *stream = open(file, open_arg);
  if (stream == nullptr) {
    _tov_free_descriptor(file);
    return nullptr;
  }
  auto *record =
      static_cast<tov_stream_record *>(tov_pool_zalloc(file, sizeof(tov_stream_record)));
  if (record == nullptr) {
    _tov_free_descriptor(file);
    return nullptr;
  }
  // The caller's functions are gathered in one record that takes the place of a FILE in `stream`;
  // tov_stream_io must be installed with it, since the two fields have to agree on what `stream`
  // points at.
  record->stream = stream;
  record->pread = pread;
  record->close = close;
  record->stat = stat;
  file->stream = record;
  file->io = &tov_stream_io;
  return file;
}

tov *tov_create_empty(const char *filename, tov *templ) {
  tov *file = tov_new_descriptor();
  if (file == nullptr) return nullptr;
  file->filename = filename;
  if (templ != nullptr) {
    file->target = templ->target;
  } else {
    // No template: the library's default target.
    tov_lookup_target("default", file);
  }
  // No direction yet: this is the state tov_switch_to_memory_write demands. The target test below
  // also catches a failed default lookup, whose result is not looked at above.
  file->direction = tov_dir_none;
  if (file->target == nullptr || !tov_establish_format(file, tov_format_object)) {
    _tov_free_descriptor(file);
    return nullptr;
  }
  return file;
}

bool tov_switch_to_memory_write(tov *file) {
  if (file->direction != tov_dir_none) {
    tov_set_error(tov_error_invalid_operation);
    return false;
  }
  // The zeroed buffer comes from the heap, not the arena, so it does not go away with the arena
  // when an output is reopened as an input.
  auto *buffer = static_cast<tov_memory_buffer *>(tov_heap_zalloc(sizeof(tov_memory_buffer)));
  if (buffer == nullptr) return false;
  file->stream = buffer;
  file->flags |= TOV_IN_MEMORY;
  file->io = &tov_memory_io;
  file->origin = 0;
  file->direction = tov_dir_write;
  file->position = 0;
  return true;
}

// Finishes the output into its buffer, drops what the writer built, then resets the fields so that
// recognition starts as for a new input. Stream and I/O functions are left as they are, since they
// lead to the bytes just written. A failure in either of the first two steps returns before any
// reset.
bool tov_reopen_memory_read(tov *file) {
  if (file->direction != tov_dir_write || (file->flags & TOV_IN_MEMORY) == 0) {
    tov_set_error(tov_error_invalid_operation);
    return false;
  }
  if (!file->target->finish_write[file->format](file)) return false;
  if (!file->target->close_and_release(file)) return false;

  file->arch_info = tov_default_arch_info();
  file->position = 0;
  file->format = tov_format_unknown;
  file->archive = nullptr;
  file->origin = 0;
  file->was_opened_before = 0;
  file->cacheable = 0;
  file->mtime_set = 0;
  file->output_begun = 0;
  file->target_from_default = 1;
  file->user_data = nullptr;
  // Only the in-memory bit survives; the other flags described the output and recognition has to
  // find them anew.
  file->flags &= TOV_IN_MEMORY;
  file->direction = tov_dir_read;
  file->symbol_count = 0;
  file->symbols = nullptr;
  file->private_data = nullptr;
  _tov_reset_section_list(file);
  return tov_recognize_format(file, tov_format_object);
}

// The order matters: contents are written while sections and private data still exist, then the
// target releases them, then the stream is closed, and only then is the mode of the file changed.
// When writing or releasing fails, the function returns false before the descriptor is freed,
// whereas a failed stream close still frees it.
bool tov_close_file(tov *file) {
  if (file->direction == tov_dir_write || file->direction == tov_dir_both) {
    if (!file->target->finish_write[file->format](file)) return false;
  }
  if (!file->target->close_and_release(file)) return false;
  bool closed = file->io == nullptr || file->io->close(file) != 0;
  add_execute_bits(file, closed);
  _tov_free_descriptor(file);
  return closed;
}

bool tov_close_no_write(tov *file) {
  // For the in-memory case below, `closed` stands last in the && so that the buffer's close runs
  // even if this call reported failure.
  bool closed = tov_cache_close_descriptor(file);
  // An in-memory file's buffer belongs to the descriptor alone: free it
  // here too, or closing without writing would leak it.
  if (file->io == &tov_memory_io && file->stream != nullptr)
    closed = file->io->close(file) != 0 && closed;
  add_execute_bits(file, closed);
  _tov_free_descriptor(file);
  return closed;
}

// Nulling the arena makes a second call, and the later _tov_free_descriptor, skip the release; the
// other pointers are cleared so that nothing still refers to released data. The descriptor itself
// stays valid.
bool _tov_generic_release_memory(tov *file) {
  if (file->arena != nullptr) {
    tov_hash_table_release(&file->section_table);
    objpool_destroy(file->arena);
  }
  file->sections = nullptr;
  file->section_last = nullptr;
  file->symbols = nullptr;
  file->private_data = nullptr;
  file->user_data = nullptr;
  file->arena = nullptr;
  return true;
}

// ---------------------------------------------------------------------
// Arena.

namespace {
// count * size of an array is refused above 4 GiB.
bool array_too_big(size_t count, size_t size) {
  // When both factors are below 0x10000 the product is at most 0xFFFF * 0xFFFF = 0xFFFE0001, which
  // fits 32 bits, so the division is skipped. Otherwise dividing avoids computing a product that
  // could wrap: count 0x10000 with size 0x10000 is refused because 0x10000 > 0xFFFF.
  return (count >= 0x10000 || size >= 0x10000) && size != 0 && count > UINT32_MAX / size;
}
}  // namespace

void *tov_pool_alloc_array(tov *file, size_t count, size_t size) {
  if (array_too_big(count, size)) {
    tov_set_error(tov_error_no_memory);
    return nullptr;
  }
  return tov_pool_alloc(file, count * size);
}

void *tov_pool_zalloc_array(tov *file, size_t count, size_t size) {
  if (array_too_big(count, size)) {
    tov_set_error(tov_error_no_memory);
    return nullptr;
  }
  return tov_pool_zalloc(file, count * size);
}

void tov_pool_release_to(tov *file, void *block) {
  objpool_free_from(file->arena, block);
}

// ---------------------------------------------------------------------
// CRC-32.

namespace {

struct crc_table {
  uint32_t entries[256];
  constexpr crc_table() : entries{} {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Each step shifts out one bit and applies the polynomial if that bit was set. For i = 128
      // seven plain shifts leave 1 and the eighth gives 0xEDB88320.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[i] = c;
    }
  }
};
constexpr crc_table crc32_table;

constexpr size_t kCrcPiece = 8192;

// CRC-32 of a whole file, or false when it cannot be opened or read.
bool crc_of_file(const char *path, uint32_t *crc) {
  FILE *f = tov_stream_open(path, "rb");
  if (f == nullptr) return false;
  unsigned char buffer[kCrcPiece];
  uint32_t c = 0;
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) c = tov_crc32_update(c, buffer, n);
  // fread returns 0 both at the end and on an error, so the stream is asked which it was, before
  // fclose makes it unusable. An empty file succeeds with CRC 0.
  bool ok = !std::ferror(f);
  std::fclose(f);
  *crc = c;
  return ok;
}

// Length of the directory part of a path, its last separator (under the
// host profile) included.
size_t directory_length(const char *path) {
  size_t len = 0;
  for (size_t i = 0; path[i] != '\0'; ++i)
    if (filename_is_separator(path[i])) len = i + 1;
  return len;
}

const char kDebuglinkName[] = ".gnu_debuglink";

}  // namespace

uint32_t tov_crc32_update(uint32_t crc, const void *bytes, size_t length) {
  const uint8_t *p = static_cast<const uint8_t *>(bytes);
  // The complement here undoes the one made on return, which is what lets a CRC continue over
  // pieces: the result of one call is the `crc` of the next. With length 0 the value comes back
  // unchanged.
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) crc = crc32_table.entries[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

bool _tov_debug_file_matches(const char *path, uint32_t crc) {
  if (path == nullptr) {
    _tov_assert_failed("tov/opncls", __LINE__);
    return false;
  }
  uint32_t file_crc;
  // `file_crc` is set only if the file could be opened, so the comparison must stay behind the &&.
  // A missing file simply does not match.
  return crc_of_file(path, &file_crc) && file_crc == crc;
}

// Reads name and CRC from the link section, builds three candidate paths and returns the first
// whose whole contents have that CRC. Null without an error set here means there is no link
// section or no candidate matched.
char *tov_find_debug_file(tov *file, const char *global_dir) {
  if (file == nullptr) {
    _tov_assert_failed("tov/opncls", __LINE__);
    return nullptr;
  }
  if (global_dir == nullptr) global_dir = ".";
  if (file->filename == nullptr) {
    tov_set_error(tov_error_invalid_operation);
    return nullptr;
  }
  tov_section *link = tov_section_by_name(file, kDebuglinkName);
  if (link == nullptr) return nullptr;
  uint8_t *contents = nullptr;
  if (!tov_read_section_contents_alloc(file, link, &contents)) return nullptr;

  // The name must end inside the section and be a plain base name: a
  // name with a directory in it (under either profile's separators) would
  // send the search anywhere on the host.  The CRC word must lie inside
  // the section too.
  tov_bytes view(contents, tov_section_read_bound(file, link));
  std::string_view name_view;
  if (!view.cstring(0, &name_view)) {
    std::free(contents);
    tov_set_error(tov_error_bad_value);
    return nullptr;
  }
  if (name_view.empty()) {
    std::free(contents);
    tov_set_error(tov_error_no_debug_section);
    return nullptr;
  }
  std::string name(name_view);
  // Adding 4 before rounding down leaves room for at least one NUL: a length of 11 gives offset
  // 12, while 12 gives 16 with four zero bytes between name and CRC.
  uint32_t crc_offset = tov_debuglink_crc_offset(name.size());
  if (name.find_first_of("/\\") != std::string::npos || !view.has(crc_offset, 4)) {
    std::free(contents);
    tov_set_error(tov_error_bad_value);
    return nullptr;
  }
  uint32_t crc = file->target->read_data32(contents + crc_offset);
  std::free(contents);

  std::string dir(file->filename, directory_length(file->filename));
  std::string canon;
  // If the path cannot be resolved, `canon` stays empty and the third candidate is the name
  // directly below the global directory.
  if (char *full = canonical_path(file->filename)) {
    canon.assign(full, directory_length(full));
    std::free(full);
  }

  // For "/usr/bin/ld", link name "ld.debug" and global directory "/usr/lib/debug" these become
  // "/usr/bin/ld.debug", "/usr/bin/.debug/ld.debug" and "/usr/lib/debug/usr/bin/ld.debug", tried
  // in that order.
  std::string candidates[3];
  candidates[0] = dir + name;
  candidates[1] = dir + ".debug/" + name;
  candidates[2] = global_dir;
  size_t glen = std::strlen(global_dir);
  // A canonical directory that begins with '/' brings its own separator, so none is added for it.
  if (glen > 1 && global_dir[glen - 1] != '/' && (canon.empty() || canon[0] != '/'))
    candidates[2] += '/';
  candidates[2] += canon + name;

  for (const std::string &c : candidates) {
    if (_tov_debug_file_matches(c.c_str(), crc)) {
      char *result = static_cast<char *>(tov_heap_alloc(c.size() + 1));
      if (result != nullptr) std::memcpy(result, c.c_str(), c.size() + 1);
      return result;
    }
  }
  return nullptr;
}

// Only reserves the section; a file that already has one is refused. The size depends on the base
// name's length, so the later fill must be given a path whose base name is equally long.
tov_section *tov_create_debug_link_section(tov *file, const char *path) {
  if (file == nullptr || path == nullptr ||
      tov_section_by_name(file, kDebuglinkName) != nullptr) {
    tov_set_error(tov_error_invalid_operation);
    return nullptr;
  }
  tov_section *section = tov_new_section_with_flags(
      file, kDebuglinkName, SEC_HAS_CONTENTS | SEC_READONLY | SEC_DEBUGGING);
  if (section == nullptr) return nullptr;
  size_t len = std::strlen(pathname_base(path));
  section->size = tov_debuglink_crc_offset(len) + 4;
  section->alignment_power = 2;
  return section;
}

bool tov_fill_debug_link_section(tov *file, tov_section *section,
                                 const char *path) {
  if (file == nullptr || section == nullptr || path == nullptr) {
    tov_set_error(tov_error_invalid_operation);
    return false;
  }
  // The checksum is taken from the file as it is now, so the debugging file must be complete
  // before this call; a later change to it would make tov_find_debug_file reject it.
  uint32_t crc;
  if (!crc_of_file(path, &crc)) {
    tov_set_error(tov_error_system_call);
    return false;
  }
  const char *base = pathname_base(path);
  size_t len = std::strlen(base);
  uint32_t crc_offset = tov_debuglink_crc_offset(len);
  uint32_t size = crc_offset + 4;
  // Zeroed memory supplies the terminating NUL and the padding, since only the name's own bytes
  // are copied.
  auto *contents = static_cast<uint8_t *>(tov_heap_zalloc(size));
  if (contents == nullptr) return false;
  std::memcpy(contents, base, len);
  // Written with the target's data byte order, matching the read_data32 in tov_find_debug_file.
  file->target->write_data32(crc, contents + crc_offset);
  bool ok = tov_write_section_contents(file, section, contents, 0, size);
  std::free(contents);
  return ok;
}
