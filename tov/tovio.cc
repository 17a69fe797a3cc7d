// Descriptor-level I/O and the in-memory and caller-stream I/O vectors
// (see tov/tovio.h).  The file instance is the file cache's (tov/cache.cc).
//
// A descriptor's position is relative to its own start; for an archive
// member that is the start of its data, so every seek of a member is made
// absolute in the outermost file by adding the origins of the member and
// of each containing archive.
#include "tov/tovio.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "support/hostpath.h"
#include "tov/bytes.h"
#include "tov/cache.h"
#include "tov/libtov.h"

// Keeps a position for each descriptor on top of its I/O vector: reads, writes and seeks call the
// vector and then update `position`, and an archive member's offsets are shifted by the origins of
// its containers. The memory vector has no position of its own; it works from the descriptor's and
// leaves advancing it to these callers, so calling its read or write directly does not move on.
// The caller-stream vector advances a second position in its stream record. A descriptor without a
// vector reads nothing and reports size 0.
bool (*tov_member_data_size_hook)(const tov *member, uint64_t *size) = nullptr;

namespace {

// On false `size` may be unset, so callers must test the result before using it.
bool member_size(const tov *file, uint64_t *size) {
  return file->member_data != nullptr && tov_member_data_size_hook != nullptr &&
         tov_member_data_size_hook(file, size);
}

// Sum of the origins from the file out to the outermost archive (the
// outermost file's own origin is not counted: its stream is the file).
uint64_t origin_chain(const tov *file) {
  // A member with origin 100 in an archive that itself has origin 1000 in the outermost file gives
  // 1100.
  uint64_t sum = 0;
  for (const tov *f = file; f->archive != nullptr; f = f->archive)
    sum += f->origin;
  return sum;
}

}  // namespace

int64_t tov_read_bytes(void *buffer, int64_t count, tov *file) {
  uint64_t size;
  if (count < 0) return -1;
  // Clips at the member's end so that a read cannot run into the next member: with size 100 and
  // position 90, a request for 20 becomes 10, and at position 100 the result is 0. The negative
  // count is rejected first because the cast would turn it into a huge one.
  if (member_size(file, &size) && file->position + uint64_t(count) > size) {
    if (file->position >= size) return 0;
    count = static_cast<int64_t>(size - file->position);
  }
  int64_t got = file->io ? file->io->read(file, buffer, count) : 0;
  if (got != -1) file->position += got;
  return got;
}

// tov_view_at_cached and tov_read_at_cached are in tov/cache.cc, beside the
// images they read.

int64_t tov_write_bytes(const void *buffer, int64_t count, tov *file) {
  int64_t put = file->io ? file->io->write(file, buffer, count) : 0;
  // A short write still advances by what was written; only -1 leaves the position alone. Any
  // result other than `count` sets the error, and errno becomes ENOSPC whatever the vector left
  // there.
  if (put != -1) file->position += put;
  if (put != count) {
    errno = ENOSPC;
    tov_set_error(tov_error_system_call);
  }
  return put;
}

int64_t tov_file_position(tov *file) {
  if (file->io == nullptr) {
    file->position = 0;
    return 0;
  }
  // The vector's answer counts from the start of the outermost file, so the origins are taken off
  // again, and the descriptor's position is resynchronised with the result. A failed tell leaves
  // the position as it was.
  int64_t pos = file->io->tell(file);
  if (pos < 0) return pos;
  pos -= static_cast<int64_t>(origin_chain(file));
  file->position = static_cast<uint64_t>(pos);
  return pos;
}

int tov_file_seek(tov *file, int64_t offset, int whence) {
  if (whence != 0 && whence != 1) {
    _tov_assert_failed("tov/tovio", __LINE__);
    return -1;
  }
  if (whence == 1 && offset == 0) return 0;
  // Members and their archive may move one underlying stream, so an unchanged `position` does not
  // prove that the stream is still there. The shortcut below is therefore limited to files outside
  // archives.
  bool shares_stream = file->archive != nullptr || file->format == tov_format_archive;
  if (!shares_stream && whence == 0 && offset >= 0 &&
      uint64_t(offset) == file->position)
    return 0;
  int64_t target = offset;
  // Only absolute seeks need the origins; a relative one is the same distance in either numbering.
  if (whence == 0) target += static_cast<int64_t>(origin_chain(file));
  int result = file->io ? file->io->seek(file, target, whence) : -1;
  if (result == 0) {
    if (whence == 0)
      file->position = static_cast<uint64_t>(offset);
    else
      file->position += offset;
    return 0;
  }
  // The tell inside tov_file_position may change errno, so it is saved first. That call makes
  // `position` match where the vector really stands after the failed seek.
  int saved = errno;
  tov_file_position(file);
  if (saved == EINVAL) {
    tov_set_error(tov_error_file_truncated);
  } else {
    errno = saved;
    tov_set_error(tov_error_system_call);
  }
  return result;
}

int tov_file_stat(tov *file, struct stat *status) {
  int r = file->io ? file->io->stat(file, status) : -1;
  if (r < 0) tov_set_error(tov_error_system_call);
  return r;
}

int tov_flush(tov *file) { return file->io ? file->io->flush(file) : 0; }

// Without `mtime_set` the host is asked on every call, since the flag is not set here. A failed
// stat reads as time 0.
int32_t tov_get_mtime(tov *file) {
  if (file->mtime_set) return file->mtime;
  if (file->io == nullptr) return 0;
  struct stat st;
  if (file->io->stat(file, &st) != 0) return 0;
  file->mtime = static_cast<int32_t>(st.st_mtime);
  return file->mtime;
}

int64_t tov_get_size(tov *file) {
  if (file->io == nullptr) return 0;
  struct stat st;
  if (file->io->stat(file, &st) != 0) return 0;
  return st.st_size;
}

void *tov_map_window(tov *file, void *address, int64_t length, int protection,
                     int flags, int64_t offset, void **mapped,
                     int64_t *mapped_length) {
  // Failure is the all-ones pointer, as with mmap, so callers must not test for null.
  if (file->io == nullptr) return reinterpret_cast<void *>(-1);
  return file->io->map(file, address, length, protection, flags, offset, mapped,
                       mapped_length);
}

// ---------------------------------------------------------------------
// Host streams.

int64_t tov_stream_tell64(FILE *stream) {
  off_t pos = ftello(stream);
  return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

int tov_stream_seek64(FILE *stream, int64_t offset, int whence) {
  return fseeko(stream, static_cast<off_t>(offset), whence);
}

FILE *tov_stream_open(const char *path, const char *mode) {
  return hostpath_fopen(path, mode);
}

// ---------------------------------------------------------------------
// In-memory instance.

namespace {

constexpr uint64_t kMemoryGranule = 128;

uint64_t round_capacity(uint64_t size) {
  // Works because the granule is a power of two: 0 stays 0, 128 stays 128 and 129 becomes 256.
  return (size + kMemoryGranule - 1) & ~(kMemoryGranule - 1);
}

tov_memory_buffer *buffer_of(tov *file) {
  return static_cast<tov_memory_buffer *>(file->stream);
}

// Grows the buffer to hold new_size bytes, zeroing the new tail.  On
// failure the buffer is left empty (size 0, no data).
bool grow_memory(tov_memory_buffer *b, uint64_t new_size) {
  // The size field has 32 bits. Failure discards the existing contents too, not just the growth.
  if (new_size > UINT32_MAX) {
    std::free(b->data);
    b->data = nullptr;
    b->size = 0;
    return false;
  }
  uint64_t old_cap = round_capacity(b->size);
  uint64_t new_cap = round_capacity(new_size);
  if (new_cap > old_cap || b->data == nullptr) {
    uint8_t *p = static_cast<uint8_t *>(std::realloc(b->data, new_cap ? new_cap : kMemoryGranule));
    if (p == nullptr) {
      std::free(b->data);
      b->data = nullptr;
      b->size = 0;
      return false;
    }
    // Capacity is not stored but derived from the size, so clearing from the old capacity covers
    // exactly the added bytes. Growing from 100 to 300 clears bytes 128 to 383.
    std::memset(p + old_cap, 0, new_cap - old_cap);
    b->data = p;
  }
  // Bytes between the old and the new size are zero already: the tail
  // beyond the size is kept zero.
  b->size = static_cast<uint32_t>(new_size);
  return true;
}

int64_t memory_read(tov *file, void *buffer, int64_t count) {
  tov_memory_buffer *b = buffer_of(file);
  if (count < 0) return -1;
  uint64_t pos = file->position;
  // A read past the end still delivers the bytes that exist and returns their count, with the
  // truncation error set beside it.
  if (pos + uint64_t(count) > b->size) {
    tov_set_error(tov_error_file_truncated);
    count = pos >= b->size ? 0 : static_cast<int64_t>(b->size - pos);
  }
  if (count > 0) std::memcpy(buffer, b->data + pos, static_cast<size_t>(count));
  return count;
}

int64_t memory_write(tov *file, const void *buffer, int64_t count) {
  tov_memory_buffer *b = buffer_of(file);
  if (count < 0) return -1;
  uint64_t pos = file->position;
  // The 0 returned on failure differs from a non-zero count, so tov_write_bytes reports it as an
  // error.
  if (pos + uint64_t(count) > b->size && !grow_memory(b, pos + uint64_t(count)))
    return 0;
  if (count > 0) std::memcpy(b->data + pos, buffer, static_cast<size_t>(count));
  return count;
}

int64_t memory_tell(tov *file) { return static_cast<int64_t>(file->position); }

int memory_seek(tov *file, int64_t offset, int whence) {
  tov_memory_buffer *b = buffer_of(file);
  int64_t target = whence == 0 ? offset : static_cast<int64_t>(file->position) + offset;
  if (target < 0) {
    file->position = 0;
    errno = EINVAL;
    return -1;
  }
  if (uint64_t(target) <= b->size) return 0;
  // A writable buffer is extended with zeros up to the target, so later writes may leave gaps. On
  // success `position` is not touched here; tov_file_seek stores it.
  if (file->direction == tov_dir_write || file->direction == tov_dir_both) {
    if (!grow_memory(b, uint64_t(target))) {
      errno = EINVAL;
      return -1;
    }
    return 0;
  }
  // A read-only buffer stops at its end. EINVAL is what makes tov_file_seek report a truncated
  // file.
  file->position = b->size;
  errno = EINVAL;
  tov_set_error(tov_error_file_truncated);
  return -1;
}

int memory_close(tov *file) {
  tov_memory_buffer *b = buffer_of(file);
  if (b != nullptr) {
    // Both the bytes and the record are released with free, so they must come from the malloc
    // family.
    std::free(b->data);
    std::free(b);
  }
  file->stream = nullptr;
  return 1;
}

int memory_flush(tov *) { return 0; }

int memory_stat(tov *file, struct stat *st) {
  std::memset(st, 0, sizeof *st);
  // Only the size is filled in; the other fields, modification time included, stay 0.
  st->st_size = buffer_of(file)->size;
  return 0;
}

void *no_map(tov *, void *, int64_t, int, int, int64_t, void **, int64_t *) {
  return reinterpret_cast<void *>(-1);
}

// ---------------------------------------------------------------------
// Caller-stream instance.

tov_stream_record *record_of(tov *file) {
  return static_cast<tov_stream_record *>(file->stream);
}

int64_t stream_read(tov *file, void *buffer, int64_t count) {
  tov_stream_record *r = record_of(file);
  // The callback receives an explicit position, so it need not remember one between reads.
  int64_t got = r->pread(file, r->stream, buffer, count, r->position);
  if (got >= 0) r->position += got;
  return got;
}

// Caller streams are read-only; tov_write_bytes turns the -1 into a system-call error.
int64_t stream_write(tov *, const void *, int64_t) { return -1; }

int64_t stream_tell(tov *file) { return record_of(file)->position; }

int stream_seek(tov *file, int64_t offset, int whence) {
  tov_stream_record *r = record_of(file);
  // No bounds are checked, so a seek past the end succeeds and only a later read can show it.
  if (whence == 0) {
    r->position = offset;
    return 0;
  }
  if (whence == 1) {
    r->position += offset;
    return 0;
  }
  return -1;
}

int stream_close(tov *file) {
  tov_stream_record *r = record_of(file);
  int result = r && r->close ? r->close(file, r->stream) : 0;
  file->stream = nullptr;
  return result;
}

int stream_flush(tov *) { return 0; }

int stream_stat(tov *file, struct stat *st) {
  std::memset(st, 0, sizeof *st);
  tov_stream_record *r = record_of(file);
  // Without a stat callback this succeeds with a zeroed record, so tov_get_size gives 0.
  return r->stat ? r->stat(file, r->stream, st) : 0;
}

}  // namespace

const tov_io_ops tov_memory_io = {
    .read = memory_read,
    .write = memory_write,
    .tell = memory_tell,
    .seek = memory_seek,
    .close = memory_close,
    .flush = memory_flush,
    .stat = memory_stat,
    .map = no_map,
};

const tov_io_ops tov_stream_io = {
    .read = stream_read,
    .write = stream_write,
    .tell = stream_tell,
    .seek = stream_seek,
    .close = stream_close,
    .flush = stream_flush,
    .stat = stream_stat,
    .map = no_map,
};
