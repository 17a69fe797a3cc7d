// The file cache and the file I/O vector `tov_file_io` (see tov/cache.h).
//
// Invariant: exactly the outermost descriptors with an open stream are in
// the ring, `open_count` is their number, and from the head `cache_next`
// leads to ever less recently used descriptors (the head's `cache_prev`
// is the least recently used one).
#include "tov/cache.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "support/filenames.h"
#include "support/hostpath.h"
#include "tov/bytes.h"
#include "tov/tovio.h"

// The bytes of an input stream and the stream's position in the file
// (shared by the archive's members, like the stream itself): the whole
// file, or for a large file (an archive) a window of it that moves to
// where the reads go, so that a big archive of which a link needs a few
// members is neither read whole nor held whole.
struct tov_file_image {
  unsigned char *data;
  uint64_t base;      // file offset of data[0]
  uint64_t length;    // bytes of data valid from base
  uint64_t capacity;  // bytes data holds
  uint64_t position;
  int window_fd;      // the stream's descriptor for a window, else -1
  struct stat status;
};

namespace {

tov *ring_head = nullptr;
int open_count = 0;

constexpr int64_t kMaxPiece = 0x800000;

FILE *stream_of(tov *file) { return static_cast<FILE *>(file->stream); }

void insert_at_head(tov *file) {
  if (ring_head == nullptr) {
    file->cache_next = file;
    file->cache_prev = file;
  } else {
    file->cache_next = ring_head;
    file->cache_prev = ring_head->cache_prev;
    file->cache_prev->cache_next = file;
    file->cache_next->cache_prev = file;
  }
  ring_head = file;
}

// Makes a descriptor in the ring the most recently used: what unlinking
// and inserting at the head do, without the steps a ring of at least two
// with the descriptor in it, not at the head, never needs.
[[gnu::always_inline]] inline void to_head(tov *file) {
  tov *head = ring_head;
  if (file == head) return;
  tov *prev = file->cache_prev, *next = file->cache_next;
  prev->cache_next = next;
  next->cache_prev = prev;
  tov *last = head->cache_prev;  // after the unlink: `prev` when `file` was last
  file->cache_next = head;
  file->cache_prev = last;
  last->cache_next = file;
  head->cache_prev = file;
  ring_head = file;
}

void unlink_from_ring(tov *file) {
  file->cache_next->cache_prev = file->cache_prev;
  file->cache_prev->cache_next = file->cache_next;
  if (ring_head == file) {
    ring_head = file->cache_next;
    if (ring_head == file) ring_head = nullptr;
  }
  file->cache_next = file->cache_prev = nullptr;
}

// The stream of a descriptor for one I/O slot: the head's own stream
// directly (the common case of repeated I/O on one file), else a look-up.
FILE *stream_for(tov *file, int flags) {
  if (file == ring_head && file->stream != nullptr) return stream_of(file);
  return tov_cache_lookup_worker(file, flags);
}

// Inputs up to this size are read whole; larger ones through a window.
constexpr int64_t kWholeImage = int64_t{1} << 20;
constexpr uint64_t kWindow = uint64_t{1} << 18;

// The image of a stream that has none: not a regular file, open for
// writing, empty, or the whole read failed (the stream then serves, and
// reports, as before).
tov_file_image no_image{};

// Up to `count` bytes at `offset`: fewer only at the end of the file, -1
// when a read fails before any byte arrives.
int64_t read_at(int fd, unsigned char *out, uint64_t count, uint64_t offset) {
  uint64_t done = 0;
  while (done < count) {
    ssize_t got = pread(fd, out + done, static_cast<size_t>(count - done),
                        static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && done == 0) return -1;
    if (got <= 0) break;
    done += static_cast<uint64_t>(got);
  }
  return static_cast<int64_t>(done);
}

tov_file_image *make_image(tov *file);

// The image of an outermost descriptor whose stream is open, made at the
// first I/O after the stream was opened; null if it has none.
[[gnu::always_inline]] inline tov_file_image *image_of(tov *file) {
  if (file->image != nullptr) return file->image == &no_image ? nullptr : file->image;
  return make_image(file);
}

[[gnu::noinline]] tov_file_image *make_image(tov *file) {
  file->image = &no_image;
  if (file->direction != tov_dir_read && file->direction != tov_dir_none) return nullptr;
  FILE *f = stream_of(file);
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return nullptr;
  int64_t position = tov_stream_tell64(f);
  if (position < 0) return nullptr;
  bool whole = st.st_size <= kWholeImage;
  uint64_t capacity = whole ? static_cast<uint64_t>(st.st_size) : kWindow;
  auto *data = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(capacity)));
  if (data == nullptr) return nullptr;
  if (whole && read_at(fileno(f), data, capacity, 0) != static_cast<int64_t>(capacity)) {
    std::free(data);
    return nullptr;
  }
  auto *image = new (std::nothrow) tov_file_image{
      data, 0, whole ? capacity : 0, capacity, static_cast<uint64_t>(position),
      whole ? -1 : fileno(f), st};
  if (image == nullptr) {
    std::free(data);
    return nullptr;
  }
  file->image = image;
  return image;
}

// The image of the stream a descriptor's I/O uses (its outermost
// archive's), once stream_for has found or reopened that stream.
tov_file_image *image_for(tov *file) {
  while (file->archive != nullptr) file = file->archive;
  return image_of(file);
}

void drop_image(tov *file) {
  if (file->image != nullptr && file->image != &no_image) {
    std::free(file->image->data);
    delete file->image;
  }
  file->image = nullptr;
}

// Write-behind of one output file (a regular file open for writing): its
// writes gather in a few runs of contiguous bytes, each going out with
// pwrite at its offset when it is full, when its slot is wanted for a new
// run, when a write would touch its bytes other than by continuing it,
// and before any other use of the stream, which is then positioned where
// the writes left off (so the stream itself never holds written bytes
// meanwhile).  A final link seeks before each input section it writes,
// and the sections of one input go to several output sections: with one
// run, each input's code and data each cost a pwrite; through stdio each
// such seek of a read-write stream flushed the buffer and read a block
// back.  The waiting runs never overlap, so the order they go out in
// changes no byte; they go out oldest first.
//
// Reads of the file meanwhile (the final link reads sections back from
// the output to build its data-initialisation template) write every
// waiting run out first, as the stream would need, and are then served by
// pread through a window of the file that any later write forgets; they
// leave the writes behind as they are.
constexpr size_t kWriteBehind = size_t{1} << 18;
constexpr size_t kWriteRuns = 4;
constexpr size_t kRunBytes = kWriteBehind / kWriteRuns;
constexpr size_t kReadWindow = size_t{1} << 16;
struct write_run {
  uint64_t base = 0;     // file offset of the run's first byte
  size_t length = 0;     // bytes waiting; 0 for a free slot
  uint64_t started = 0;  // when the run began, for the order they go out in
  // No other waiting run begins at or after this run's end and before
  // `bound` (set when a run begins; a run that goes out meanwhile only
  // leaves it lower than it could be).
  uint64_t bound = 0;
};
struct write_behind_state {
  tov *file = nullptr;  // the file written behind, null when idle
  int fd = -1;
  uint64_t position = 0;  // the position the file's users see
  uint64_t runs_started = 0;
  write_run runs[kWriteRuns];
  unsigned char data[kWriteRuns][kRunBytes];
  uint64_t window_base = 0;  // file offset of window[0]
  size_t window_length = 0;  // bytes of the file in the window; 0 when none
  unsigned char window[kReadWindow];
};
write_behind_state wb;

bool put_at(const unsigned char *from, size_t count, uint64_t offset) {
  size_t done = 0;
  while (done < count) {
    ssize_t put = pwrite(wb.fd, from + done, count - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      tov_set_error(tov_error_system_call);
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

// The run's waiting bytes go out; its slot is free again.
bool write_out_run(size_t r) {
  bool ok = put_at(wb.data[r], wb.runs[r].length, wb.runs[r].base);
  wb.runs[r].length = 0;
  return ok;
}

// The waiting run that began first, or kWriteRuns when none waits.
size_t oldest_run() {
  size_t oldest = kWriteRuns;
  for (size_t r = 0; r < kWriteRuns; ++r)
    if (wb.runs[r].length != 0 &&
        (oldest == kWriteRuns || wb.runs[r].started < wb.runs[oldest].started))
      oldest = r;
  return oldest;
}

// Every waiting run goes out, oldest first; one that fails does not keep
// the later ones back.
bool write_out() {
  bool ok = true;
  for (size_t r = oldest_run(); r != kWriteRuns; r = oldest_run()) ok = write_out_run(r) && ok;
  return ok;
}

// Before any use of `file`'s stream other than a write or a seek: the
// waiting bytes are written and the stream is positioned where its users
// are.  False (the error set) when either fails.
bool settle(tov *file) {
  if (file == nullptr || wb.file != file) return true;
  wb.window_length = 0;
  bool ok = write_out();
  if (tov_stream_seek64(stream_of(file), static_cast<int64_t>(wb.position), SEEK_SET) != 0) {
    tov_set_error(tov_error_system_call);
    ok = false;
  }
  wb.file = nullptr;
  return ok;
}

// Writes `file` behind if it is an output file and no other is; false when
// it goes through its stream instead.
bool start_write_behind(tov *file, FILE *f) {
  if (wb.file == file) return true;
  if (wb.file != nullptr || file->archive != nullptr || file->direction != tov_dir_write)
    return false;
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || std::fflush(f) != 0) return false;
  int64_t position = tov_stream_tell64(f);
  if (position < 0) return false;
  wb.file = file;
  wb.fd = fileno(f);
  wb.position = static_cast<uint64_t>(position);
  wb.window_length = 0;
  for (write_run &r : wb.runs) r.length = 0;
  return true;
}

bool runs_wait() {
  size_t lengths = 0;
#pragma GCC unroll 4
  for (const write_run &r : wb.runs) lengths |= r.length;
  return lengths != 0;
}

// Whether the read window holds the `count` bytes at `at`.
[[gnu::always_inline]] inline bool window_holds(uint64_t at, uint64_t count) {
  return at >= wb.window_base && at - wb.window_base <= wb.window_length &&
         count <= wb.window_length - (at - wb.window_base);
}

// The `count` bytes at `at` of the file written behind, through the read
// window (loaded there when it does not hold them); null when the file
// ends before them, the range is larger than the window, or the read
// fails.  No run may wait.
const unsigned char *window_range(uint64_t at, uint64_t count) {
  if (count > kReadWindow) return nullptr;
  if (!window_holds(at, count)) {
    wb.window_length = 0;
    const int64_t got = read_at(wb.fd, wb.window, kReadWindow, at);
    if (got < 0) return nullptr;
    wb.window_base = at;
    wb.window_length = static_cast<size_t>(got);
    if (count > wb.window_length) return nullptr;
  }
  return wb.window + (at - wb.window_base);
}

// A read of the file written behind at its position: what the stream
// gives once the waiting runs are written, short only at the end of the
// file (the error then says truncated), -1 when the read fails.
int64_t read_written(void *buffer, int64_t count) {
  const uint64_t want = static_cast<uint64_t>(count);
  int64_t got;
  if (const unsigned char *bytes = window_range(wb.position, want)) {
    std::memcpy(buffer, bytes, static_cast<size_t>(want));
    got = count;
  } else {
    // Larger than the window, or the file ends inside the range (or the
    // window's read failed): the range is read by itself.
    got = read_at(wb.fd, static_cast<unsigned char *>(buffer), want, wb.position);
  }
  if (got < 0) {
    tov_set_error(tov_error_system_call);
    return -1;
  }
  wb.position += static_cast<uint64_t>(got);
  if (static_cast<uint64_t>(got) < want) tov_set_error(tov_error_file_truncated);
  return got;
}

// The bound of every waiting run, after a run began.
void bound_runs() {
  for (write_run &w : wb.runs) {
    if (w.length == 0) continue;
    const uint64_t end = w.base + w.length;
    w.bound = UINT64_MAX;
    for (const write_run &q : wb.runs)
      if (&q != &w && q.length != 0 && q.base >= end && q.base < w.bound) w.bound = q.base;
  }
}

[[gnu::always_inline]] inline int64_t write_behind(const void *buffer, int64_t count) {
  const auto *from = static_cast<const unsigned char *>(buffer);
  const size_t n = static_cast<size_t>(count);
  const uint64_t at = wb.position;
  wb.window_length = 0;
  // Mostly a write continues a run, reaches no other run's bytes (none
  // begins before its end: the run's bound) and fits: it joins the run.
  for (write_run &w : wb.runs) {
    if (w.length == 0 || w.base + w.length != at) continue;
    if (n > w.bound - at || w.length + n > kRunBytes || n >= kRunBytes) break;
    std::memcpy(wb.data[&w - wb.runs] + w.length, from, n);
    w.length += n;
    wb.position += n;
    return count;
  }
  // The run this write continues, and whether it touches the bytes of any
  // other: those must go out first, or they would land over it.
  // (Two waiting runs never end at one offset: they would overlap.)
  size_t run = kWriteRuns;
  bool touches = false;
  const uint64_t last = at + n;
#pragma GCC unroll 4
  for (size_t r = 0; r < kWriteRuns; ++r) {
    const write_run &w = wb.runs[r];
    const uint64_t end = w.base + w.length;
    const bool waits = w.length != 0;
    run = waits && end == at ? r : run;
    touches |= waits && at < end && w.base < last;
  }
  if (touches) {
    if (!write_out()) return -1;
    run = kWriteRuns;
  }
  if (n >= kRunBytes) {
    if (!put_at(from, n, at)) return -1;
    wb.position += n;
    return count;
  }
  if (run != kWriteRuns && wb.runs[run].length + n > kRunBytes) {
    if (!write_out_run(run)) return -1;
    run = kWriteRuns;
  }
  if (run == kWriteRuns) {
    // A new run: a free slot, or the oldest run's.
    for (size_t r = 0; r < kWriteRuns && run == kWriteRuns; ++r)
      if (wb.runs[r].length == 0) run = r;
    if (run == kWriteRuns) {
      run = oldest_run();  // every slot waits
      if (!write_out_run(run)) return -1;
    }
    wb.runs[run].base = at;
    wb.runs[run].started = ++wb.runs_started;
    std::memcpy(wb.data[run], from, n);
    wb.runs[run].length = n;
    wb.position += n;
    bound_runs();
    return count;
  }
  std::memcpy(wb.data[run] + wb.runs[run].length, from, n);
  wb.runs[run].length += n;
  wb.position += n;
  return count;
}

}  // namespace

int tov_cache_open_count() { return open_count; }

bool _tov_cache_add(tov *file) {
  if (file->stream == nullptr) {
    _tov_assert_failed("tov/cache", __LINE__);
    return false;
  }
  if (open_count >= kTovCacheMaxOpen && !_tov_cache_close_lru()) return false;
  file->io = &tov_file_io;
  insert_at_head(file);
  ++open_count;
  return true;
}

bool _tov_cache_close_lru() {
  if (ring_head == nullptr) return true;
  tov *candidate = ring_head->cache_prev;
  while (!candidate->cacheable) {
    if (candidate == ring_head) return true;  // nothing can be closed
    candidate = candidate->cache_prev;
  }
  if (!settle(candidate)) return false;
  tov_file_image *image = candidate->image != &no_image ? candidate->image : nullptr;
  int64_t pos = image != nullptr ? static_cast<int64_t>(image->position)
                                 : tov_stream_tell64(stream_of(candidate));
  if (pos >= 0) candidate->position = static_cast<uint64_t>(pos);
  return _tov_cache_close_stream(candidate);
}

bool _tov_cache_close_stream(tov *file) {
  bool ok = settle(file);
  drop_image(file);
  if (std::fclose(stream_of(file)) != 0) {
    bool read_only_ok = errno == EROFS && (file->direction == tov_dir_none ||
                                           file->direction == tov_dir_read);
    if (!read_only_ok) {
      tov_set_error(tov_error_system_call);
      ok = false;
    }
  }
  unlink_from_ring(file);
  file->stream = nullptr;
  --open_count;
  return ok;
}

bool tov_cache_close_descriptor(tov *file) {
  if (file->io == &tov_file_io && file->stream != nullptr)
    return _tov_cache_close_stream(file);
  return true;
}

bool tov_close_all_cached() {
  bool ok = true;
  while (ring_head != nullptr) ok &= _tov_cache_close_stream(ring_head);
  return ok;
}

FILE *tov_open_backing_file(tov *file) {
  file->cacheable = 1;
  if (open_count >= kTovCacheMaxOpen && !_tov_cache_close_lru()) return nullptr;
  const char *path = tov_host_path(file);
  FILE *stream = nullptr;
  switch (file->direction) {
    case tov_dir_none:
    case tov_dir_read:
      stream = tov_stream_open(path, "rb");
      break;
    case tov_dir_write:
    case tov_dir_both:
      if (file->was_opened_before) {
        stream = tov_stream_open(path, "r+b");
        if (stream == nullptr) stream = tov_stream_open(path, "w+b");
      } else {
        // Remove a non-empty file first so that a file that is linked
        // elsewhere (hard links, a running program) is not rewritten in
        // place; only regular files are removed.
        struct stat st;
        if (hostpath_stat(path, &st) == 0 && st.st_size != 0)
          remove_regular_file(path);
        stream = tov_stream_open(path, "w+b");
        file->was_opened_before = 1;
      }
      break;
  }
  if (stream == nullptr) {
    tov_set_error(tov_error_system_call);
    return nullptr;
  }
  file->stream = stream;
  if (!_tov_cache_add(file)) {
    std::fclose(stream);
    file->stream = nullptr;
    return nullptr;
  }
  return stream;
}

FILE *tov_cache_lookup_worker(tov *file, int flags) {
  if (file->flags & TOV_IN_MEMORY)
    TOV_ABORT("tov/cache", "tov_cache_lookup_worker");
  tov *outer = file;
  while (outer->archive != nullptr) outer = outer->archive;

  if (outer->stream != nullptr) {
    to_head(outer);
    return stream_of(outer);
  }
  if (flags & TOV_CACHE_NO_OPEN) return nullptr;

  FILE *stream = tov_open_backing_file(outer);
  if (stream != nullptr) {
    if (flags & TOV_CACHE_NO_SEEK) return stream;
    if (tov_stream_seek64(stream, static_cast<int64_t>(outer->position), SEEK_SET) == 0 ||
        (flags & TOV_CACHE_NO_SEEK_ERROR))
      return stream;
    tov_set_error(tov_error_system_call);
  }
  _tov_error_handler("reopening %B: %s\n", file, tov_error_text(tov_last_error()));
  return nullptr;
}

namespace {

// The range of the file written behind through its read window, which
// is loaded with it; the file's position moves behind it.
[[gnu::noinline]] const unsigned char *written_range_loaded(uint64_t at, uint64_t count) {
  const unsigned char *bytes = window_range(at, count);
  if (bytes != nullptr) wb.position = at + count;
  return bytes;
}

// image_range for the file written behind.
[[gnu::noinline]] const unsigned char *written_range(tov *outer, uint64_t at, uint64_t count) {
  // With runs waiting, the read itself writes them out (and reports).
  if (runs_wait()) return nullptr;
  // What the look-up of the open stream does.
  to_head(outer);
  // Mostly the window holds the range already.
  if (count <= kReadWindow && window_holds(at, count)) {
    wb.position = at + count;
    return wb.window + (at - wb.window_base);
  }
  return written_range_loaded(at, count);
}

// tov_cache_image_range with the outermost file found.
[[gnu::always_inline]] inline const unsigned char *image_range(tov *outer, uint64_t at,
                                                                uint64_t count) {
  if (outer->stream == nullptr) return nullptr;
  if (wb.file == outer) return written_range(outer, at, count);
  // What the look-up of the open stream does.
  to_head(outer);
  tov_file_image *image = image_of(outer);
  if (image == nullptr || at < image->base || at - image->base > image->length ||
      count > image->length - (at - image->base))
    return nullptr;
  image->position = at + count;
  return image->data + (at - image->base);
}

}  // namespace

const unsigned char *tov_cache_image_range(tov *file, uint64_t at, uint64_t count) {
  if ((file->flags & TOV_IN_MEMORY) || file->io != &tov_file_io) return nullptr;
  tov *outer = file;
  while (outer->archive != nullptr) outer = outer->archive;
  return image_range(outer, at, count);
}

namespace {

// view_at for an archive member (or any descriptor with member data):
// the member's size clips the range, and the origins from the member out
// to the outermost archive place it (the outermost file's own origin is
// not counted: its stream is the file).
[[gnu::noinline]] const unsigned char *member_view(tov *file, uint64_t offset, uint64_t count) {
  uint64_t size;
  if (file->member_data != nullptr && tov_member_data_size_hook != nullptr &&
      tov_member_data_size_hook(file, &size) && (offset > size || count > size - offset))
    return nullptr;
  tov *outer = file;
  uint64_t origins = 0;
  for (; outer->archive != nullptr; outer = outer->archive) origins += outer->origin;
  uint64_t at;
  if (tov_add_overflows(origins, offset, &at)) return nullptr;
  const unsigned char *bytes = image_range(outer, at, count);
  if (bytes == nullptr) return nullptr;
  file->position = offset + count;
  return bytes;
}

// tov_view_at_cached.  A file that is no member is its own outermost
// file, at origin 0 (the offset, at most INT64_MAX, cannot overflow).
[[gnu::always_inline]] inline const unsigned char *view_at(tov *file, uint64_t offset,
                                                            uint64_t count) {
  if (count == 0 || count > INT64_MAX || offset > INT64_MAX || file->io != &tov_file_io ||
      (file->flags & TOV_IN_MEMORY))
    return nullptr;
  if (file->archive != nullptr || file->member_data != nullptr)
    return member_view(file, offset, count);
  const unsigned char *bytes = image_range(file, offset, count);
  if (bytes == nullptr) return nullptr;
  file->position = offset + count;
  return bytes;
}

}  // namespace

// (Both declared in tov/tovio.h.)  Here, so that the range is found in
// the image without another call: every section and table read of an open
// input comes here.
const unsigned char *tov_view_at_cached(tov *file, uint64_t offset, uint64_t count) {
  return view_at(file, offset, count);
}

bool tov_read_at_cached(tov *file, uint64_t offset, void *buffer, uint64_t count) {
  const unsigned char *bytes = view_at(file, offset, count);
  if (bytes == nullptr) return false;
  std::memcpy(buffer, bytes, static_cast<size_t>(count));
  return true;
}

// ---------------------------------------------------------------------
// The file I/O vector.

namespace {

// A read from the image: what fread gives on a regular file.  A window
// that does not hold the range moves to it first, unless the range is
// larger than the window, which is read directly.
int64_t image_read(tov_file_image *image, void *buffer, int64_t count) {
  uint64_t want = uint64_t(count);
  uint64_t pos = image->position;
  if (image->window_fd >= 0 &&
      !(pos >= image->base && pos - image->base <= image->length &&
        want <= image->length - (pos - image->base))) {
    unsigned char *into = want >= image->capacity ? static_cast<unsigned char *>(buffer)
                                                  : image->data;
    int64_t got = read_at(image->window_fd, into, into == image->data ? image->capacity : want,
                          pos);
    if (got < 0) {
      tov_set_error(tov_error_system_call);
      return -1;
    }
    if (into != image->data) {
      image->position += static_cast<uint64_t>(got);
      if (uint64_t(got) < want) tov_set_error(tov_error_file_truncated);
      return got;
    }
    image->base = pos;
    image->length = static_cast<uint64_t>(got);
  }
  uint64_t offset = pos - image->base;
  uint64_t left = pos >= image->base && offset < image->length ? image->length - offset : 0;
  uint64_t got = want < left ? want : left;
  if (got != 0) std::memcpy(buffer, image->data + offset, static_cast<size_t>(got));
  image->position += got;
  if (got < want) tov_set_error(tov_error_file_truncated);
  return static_cast<int64_t>(got);
}

int64_t cache_read(tov *file, void *buffer, int64_t count) {
  if (count <= 0) return 0;
  if (wb.file == file) {
    // A failure to write the runs ends the writing behind, as it did.
    if (!write_out()) {
      settle(file);
      return -1;
    }
    to_head(file);
    return read_written(buffer, count);
  }
  if (!settle(file)) return -1;
  FILE *f = stream_for(file, 0);
  if (f != nullptr)
    if (tov_file_image *image = image_for(file)) return image_read(image, buffer, count);
  int64_t total = 0;
  char *out = static_cast<char *>(buffer);
  while (total < count) {
    int64_t want = count - total;
    if (want > kMaxPiece) want = kMaxPiece;
    if (total != 0) f = stream_for(file, 0);
    int64_t got = 0;
    if (f != nullptr) {
      got = static_cast<int64_t>(std::fread(out + total, 1, static_cast<size_t>(want), f));
      if (got < want) {
        if (std::ferror(f)) {
          tov_set_error(tov_error_system_call);
          got = -1;
        } else {
          tov_set_error(tov_error_file_truncated);
        }
      }
    }
    if (got <= 0) {
      if (total == 0) total = got;
      break;
    }
    total += got;
    if (got < want) break;
  }
  return total;
}

int64_t cache_write(tov *file, const void *buffer, int64_t count) {
  // The file written behind has its stream open and is outermost: what
  // the look-up would do is to make it the most recently used.
  if (wb.file == file && count > 0) {
    to_head(file);
    return write_behind(buffer, count);
  }
  FILE *f = stream_for(file, 0);
  if (f == nullptr) return 0;
  if (count > 0 && start_write_behind(file, f)) return write_behind(buffer, count);
  size_t put = std::fwrite(buffer, 1, static_cast<size_t>(count), f);
  if (static_cast<int64_t>(put) < count && std::ferror(f)) {
    tov_set_error(tov_error_system_call);
    return -1;
  }
  return static_cast<int64_t>(put);
}

}  // namespace

int tov_write_at_cached(tov *file, uint64_t offset, const void *data, uint64_t count) {
  // What tov_file_seek and cache_seek do for the file written behind (its
  // origin is 0: it is no archive member), then tov_write_bytes and
  // cache_write.
  if (wb.file != file || file->io != &tov_file_io || file->archive != nullptr ||
      file->format == tov_format_archive || count == 0 || count > INT64_MAX || offset > INT64_MAX)
    return -1;
  if (offset != file->position) {
    wb.position = offset;
    file->position = offset;
  }
  to_head(file);
  if (write_behind(data, static_cast<int64_t>(count)) < 0) {
    errno = ENOSPC;
    tov_set_error(tov_error_system_call);
    return 0;
  }
  file->position += count;
  return 1;
}

namespace {

int64_t cache_tell(tov *file) {
  if (wb.file == file) return static_cast<int64_t>(wb.position);
  FILE *f = stream_for(file, TOV_CACHE_NO_OPEN);
  if (f == nullptr) return static_cast<int64_t>(file->position);
  if (tov_file_image *image = image_for(file))
    return static_cast<int64_t>(image->position);
  return tov_stream_tell64(f);
}

// Moves a position the cache keeps itself (an input image's, or that of
// an output written behind) as fseeko moves a regular file's: any
// position at or past the end is fine, a negative one is refused.
int seek_position(uint64_t *position, int64_t offset, int whence) {
  const int64_t base = whence == SEEK_CUR ? static_cast<int64_t>(*position) : 0;
  if (offset < 0 && base < -offset) {
    errno = EINVAL;
    return -1;
  }
  *position = static_cast<uint64_t>(base + offset);
  return 0;
}

int cache_seek(tov *file, int64_t offset, int whence) {
  if (wb.file == file) return seek_position(&wb.position, offset, whence);
  FILE *f = stream_for(file, whence == SEEK_CUR ? 0 : TOV_CACHE_NO_SEEK);
  if (f == nullptr) return -1;
  if (tov_file_image *image = image_for(file))
    return seek_position(&image->position, offset, whence);
  return tov_stream_seek64(f, offset, whence);
}

int cache_close(tov *file) { return tov_cache_close_descriptor(file) ? 1 : 0; }

int cache_flush(tov *file) {
  if (!settle(file)) return -1;
  FILE *f = stream_for(file, TOV_CACHE_NO_OPEN);
  if (f == nullptr) return 0;
  int r = std::fflush(f);
  if (r < 0) tov_set_error(tov_error_system_call);
  return r;
}

int cache_stat(tov *file, struct stat *st) {
  if (!settle(file)) return -1;
  FILE *f = stream_for(file, TOV_CACHE_NO_SEEK_ERROR);
  if (f == nullptr) return -1;
  if (tov_file_image *image = image_for(file)) {
    *st = image->status;
    return 0;
  }
  int r = fstat(fileno(f), st);
  if (r < 0) tov_set_error(tov_error_system_call);
  return r;
}

void *cache_bmmap(tov *file, void *, int64_t, int, int, int64_t, void **,
                  int64_t *) {
  if (file->flags & TOV_IN_MEMORY) TOV_ABORT("tov/cache", "cache_bmmap");
  return reinterpret_cast<void *>(-1);
}

}  // namespace

const tov_io_ops tov_file_io = {
    .read = cache_read,
    .write = cache_write,
    .tell = cache_tell,
    .seek = cache_seek,
    .close = cache_close,
    .flush = cache_flush,
    .stat = cache_stat,
    .map = cache_bmmap,
};
