// Creating, opening and closing descriptors, and their arenas.
//
// Every descriptor comes from `tov_new_descriptor` and leaves through
// `tov_close_file` (which writes an output) or `tov_close_no_write`.  The
// linker opens its inputs with tov_open_read, creates its output with
// tov_open_write, and makes its own objects (fill sections, the data
// initialisation template, the stack object) in memory with
// tov_create_empty, tov_switch_to_memory_write and tov_reopen_memory_read.
// The module also holds the standard CRC-32 and the search for a separate
// debugging file named by a ".gnu_debuglink" section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "support/objpool.h"
#include "tov/tov.h"
#include "tov/tovio.h"

// Library-wide id counters.  The plug-in code sets the request count to 1
// just before it creates a claimed file's descriptor, which then gets an
// id from the falling range (-1, -2, ...).
extern uint32_t tov_id_counter;
extern uint32_t tov_reserved_id_counter;
extern uint32_t tov_reserved_id_requests;

tov *tov_new_descriptor();
tov *_tov_new_contained_descriptor(tov *archive);
void _tov_free_descriptor(tov *file);

tov *tov_open_with_mode(const char *filename, const char *target,
                        const char *mode, int fd);
tov *tov_open_read(const char *filename, const char *target);
tov *tov_open_fd_read(const char *filename, const char *target, int fd);
tov *tov_open_stream_read(const char *filename, const char *target,
                          FILE *stream);
tov *tov_open_write(const char *filename, const char *target);
// Like tov_open_write, but the file created (and reopened after the cache
// closed it, and given its execute bits at close) is `host_path`, while
// `filename` stays the name the descriptor reports and writes into the
// output.  A null `host_path` is tov_open_write.  Both are kept by pointer.
tov *tov_open_write_at(const char *filename, const char *host_path,
                       const char *target);
typedef void *(*tov_open_callback)(tov *file, void *open_arg);
tov *tov_open_with_callbacks(const char *filename, const char *target,
                             tov_open_callback open, void *open_arg,
                             tov_pread_fn pread, tov_stream_close_fn close,
                             tov_stream_stat_fn stat);

// A linker-made object: the template's target, or the default target
// without a template; null when its object format cannot be established.
tov *tov_create_empty(const char *filename, tov *templ);
bool tov_switch_to_memory_write(tov *file);
// The in-memory output becomes an input; answers whether it is then
// recognised as an object.
bool tov_reopen_memory_read(tov *file);

bool tov_close_file(tov *file);
bool tov_close_no_write(tov *file);
bool _tov_generic_release_memory(tov *file);

// Arena allocation: rounded up to 8 (0 takes 8); null with code 6.
// Inline: every section, symbol and record of an input is one of these.
inline void *tov_pool_alloc(tov *file, size_t size) {
  void *p = file->arena ? objpool_alloc(file->arena, size) : nullptr;
  if (p == nullptr) tov_set_error(tov_error_no_memory);
  return p;
}
// The pool clears only memory that may have been written before.
inline void *tov_pool_zalloc(tov *file, size_t size) {
  void *p = file->arena ? objpool_zalloc(file->arena, size) : nullptr;
  if (p == nullptr) tov_set_error(tov_error_no_memory);
  return p;
}
void *tov_pool_alloc_array(tov *file, size_t count, size_t size);
void *tov_pool_zalloc_array(tov *file, size_t count, size_t size);
void tov_pool_release_to(tov *file, void *block);

// The standard CRC-32 (IEEE 802.3, reflected, 0xEDB88320); a file's CRC
// starts at 0 and continues over its pieces.
uint32_t tov_crc32_update(uint32_t crc, const void *bytes, size_t length);

// Path of the separate debugging file named by the file's
// ".gnu_debuglink" section whose CRC matches, or null (free() the result).
char *tov_find_debug_file(tov *file, const char *global_dir);
bool _tov_debug_file_matches(const char *path, uint32_t crc);
tov_section *tov_create_debug_link_section(tov *file, const char *path);
bool tov_fill_debug_link_section(tov *file, tov_section *section,
                                 const char *path);
// Size of a ".gnu_debuglink" section for a base name of this length, and
// where its CRC word lies.
inline uint32_t tov_debuglink_crc_offset(size_t name_length) {
  return static_cast<uint32_t>((name_length + 4) & ~size_t{3});
}
