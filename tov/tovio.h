// I/O vectors and descriptor-level I/O.
//
// Every byte the library reads or writes goes through the descriptor's I/O
// vector `tov_io_ops`.  Three instances exist: `tov_file_io` for files on
// disk (through the file cache, tov/cache.h), `tov_memory_io` for files
// whose bytes live in a growing memory buffer (the linker's own objects)
// and `tov_stream_io` for bytes a caller supplies through callbacks.  The
// descriptor-level operations above them keep the descriptor's position,
// translate positions inside archive members into positions in the
// outermost file, clip reads at the end of a member and turn host failures
// into library error codes.  Format readers and writers use only these.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tov/tov.h"

struct stat;

struct tov_io_ops {
  int64_t (*read)(tov *file, void *buffer, int64_t count);
  int64_t (*write)(tov *file, const void *buffer, int64_t count);
  int64_t (*tell)(tov *file);
  int (*seek)(tov *file, int64_t offset, int whence);
  int (*close)(tov *file);  // non-zero on success
  int (*flush)(tov *file);
  int (*stat)(tov *file, struct stat *status);
  void *(*map)(tov *file, void *address, int64_t length, int protection,
               int flags, int64_t offset, void **mapped, int64_t *mapped_length);
};

extern const tov_io_ops tov_file_io;
extern const tov_io_ops tov_memory_io;
extern const tov_io_ops tov_stream_io;

// The stream of an in-memory descriptor.  The allocated capacity is the
// size rounded up to 128; bytes between size and capacity are zero.
struct tov_memory_buffer {
  uint32_t size;
  uint8_t *data;
};

// The stream of a caller-supplied descriptor (in the descriptor's arena).
typedef int64_t (*tov_pread_fn)(tov *file, void *stream, void *buffer,
                                int64_t count, int64_t position);
typedef int (*tov_stream_close_fn)(tov *file, void *stream);
typedef int (*tov_stream_stat_fn)(tov *file, void *stream, struct stat *status);
struct tov_stream_record {
  void *stream;
  tov_pread_fn pread;
  tov_stream_close_fn close;
  tov_stream_stat_fn stat;
  int64_t position;
};

int64_t tov_read_bytes(void *buffer, int64_t count, tov *file);
// Reads the `count` bytes at `offset` of `file` (from the start of this
// file) as tov_file_seek and tov_read_bytes would, positions included,
// when the file cache holds them in memory: one copy and none of the
// layers of a seek and a read.  False, with nothing changed, when it
// cannot; the caller then seeks and reads (which reopens the file and
// reports failures as always).
bool tov_read_at_cached(tov *file, uint64_t offset, void *buffer, uint64_t count);
// The same bytes without the copy: a view into the cache's image, valid
// only until the next read of any file (which may move the image's
// window); null, with nothing changed, when tov_read_at_cached would fail.
const unsigned char *tov_view_at_cached(tov *file, uint64_t offset, uint64_t count);
int64_t tov_write_bytes(const void *buffer, int64_t count, tov *file);
// Writes the `count` bytes at `offset` of `file` as tov_file_seek (from
// the start) and tov_write_bytes would, positions and errors included,
// when the file is the output the cache writes behind: none of the layers
// of a seek and a write.  1 when written, 0 when the write failed (the
// error set); -1, with nothing changed, when it cannot: the caller then
// seeks and writes.
int tov_write_at_cached(tov *file, uint64_t offset, const void *data, uint64_t count);
int64_t tov_file_position(tov *file);
// whence 0 (from the start of this file) or 1; 0 on success.
int tov_file_seek(tov *file, int64_t offset, int whence);
int tov_file_stat(tov *file, struct stat *status);
int tov_flush(tov *file);
int32_t tov_get_mtime(tov *file);
int64_t tov_get_size(tov *file);
void *tov_map_window(tov *file, void *address, int64_t length, int protection,
                     int flags, int64_t offset, void **mapped,
                     int64_t *mapped_length);

// The size of an archive member's data, read from its header record; the
// archive reader installs the accessor.  Null reads as "not a member".
extern bool (*tov_member_data_size_hook)(const tov *member, uint64_t *size);

// Host stream operations.
int64_t tov_stream_tell64(FILE *stream);
int tov_stream_seek64(FILE *stream, int64_t offset, int whence);
FILE *tov_stream_open(const char *path, const char *mode);
