// The file cache.
//
// A link can open far more inputs than the host lets one process keep
// open.  The cache keeps at most ten host streams open: descriptors with
// an open stream form a ring from the most to the least recently used;
// when an eleventh stream is needed the least recently used cacheable one
// is closed (its position saved), and the next I/O on it reopens the file
// ("rb" for inputs, "r+b" for an output created already) and seeks back,
// so readers never notice.  Archive members use the stream of their
// outermost archive.  The open operations (tov/opncls.h) enter
// descriptors; the linker's exit clean-up calls tov_close_all_cached.
//
// An input opened for reading from a regular file is read whole into
// memory at the first I/O after its stream was opened (a file above 1 MiB,
// an archive, through a 256 KiB window that moves to where the reads go),
// and its reads, seeks and stats are served from that image and one saved
// stat until the stream is closed: a link reads each section with a seek
// and a read, and on a stdio stream each of those was a system call.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tov/tov.h"

// At most this many streams are open at once.
constexpr int kTovCacheMaxOpen = 10;

// Look-up flags.
enum : int {
  TOV_CACHE_NO_OPEN = 1,          // do not reopen a closed file
  TOV_CACHE_NO_SEEK = 2,          // after reopening, do not seek back
  TOV_CACHE_NO_SEEK_ERROR = 4,    // a failed seek after reopening is no error
};

bool _tov_cache_add(tov *file);
FILE *tov_open_backing_file(tov *file);
FILE *tov_cache_lookup_worker(tov *file, int flags);
bool _tov_cache_close_stream(tov *file);
bool _tov_cache_close_lru();
bool tov_cache_close_descriptor(tov *file);
bool tov_close_all_cached();

// Number of streams open now (for tests and statistics).
int tov_cache_open_count();

// The `count` bytes at `at` of the stream `file` uses (`at` in the
// outermost file), straight from the image its open stream holds, with
// the image's position moved past them as a seek and a read would; null,
// with nothing changed, when the stream is closed or its image does not
// hold the whole range (the ordinary seek and read then serve, reopening
// and reporting as they do).
const unsigned char *tov_cache_image_range(tov *file, uint64_t at, uint64_t count);
