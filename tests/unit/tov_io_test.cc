// Descriptor I/O: the in-memory vector, the caller-stream vector, member
// clipping and origins, and the file cache with more inputs than it keeps
// open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tov/cache.h"
#include "tov/opncls.h"
#include "tov/targets.h"
#include "tov/tovio.h"

namespace {

std::string temp_dir() {
  char tmpl[] = "/tmp/tov_io_XXXXXX";
  char *d = mkdtemp(tmpl);
  return d ? d : "/tmp";
}

void write_file(const std::string &path, const std::string &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

TEST(TovMemoryIo, GrowsInBlocksOf128AndZeroes) {
  tov *f = tov_new_descriptor();
  ASSERT_TRUE(tov_switch_to_memory_write(f));
  auto *b = static_cast<tov_memory_buffer *>(f->stream);
  EXPECT_EQ(tov_write_bytes("x", 1, f), 1);
  EXPECT_EQ(b->size, 1u);
  for (int i = 1; i < 128; ++i) EXPECT_EQ(b->data[i], 0) << i;
  EXPECT_EQ(tov_file_seek(f, 300, 0), 0);
  EXPECT_EQ(tov_write_bytes("y", 1, f), 1);
  EXPECT_EQ(b->size, 301u);
  EXPECT_EQ(b->data[200], 0);
  EXPECT_EQ(b->data[300], 'y');
  EXPECT_EQ(tov_file_position(f), 301);
  struct stat st;
  EXPECT_EQ(tov_file_stat(f, &st), 0);
  EXPECT_EQ(st.st_size, 301);
  // As an input: reading past the end is cut and reports truncation,
  // seeking past the end fails and leaves the position at the end.
  f->direction = tov_dir_read;
  EXPECT_EQ(tov_file_seek(f, 299, 0), 0);
  char buf[8];
  tov_set_error(tov_error_no_error);
  EXPECT_EQ(tov_read_bytes(buf, 8, f), 2);
  EXPECT_EQ(tov_last_error(), tov_error_file_truncated);
  EXPECT_NE(tov_file_seek(f, 1000, 0), 0);
  EXPECT_EQ(tov_last_error(), tov_error_file_truncated);
  EXPECT_EQ(f->position, 301u);
  EXPECT_TRUE(tov_close_no_write(f));
}

TEST(TovMemoryIo, SwitchNeedsNoDirection) {
  tov *f = tov_new_descriptor();
  f->direction = tov_dir_read;
  tov_set_error(tov_error_no_error);
  EXPECT_FALSE(tov_switch_to_memory_write(f));
  EXPECT_EQ(tov_last_error(), tov_error_invalid_operation);
  _tov_free_descriptor(f);
}

TEST(TovIo, SeekByZeroTouchesNothing) {
  tov *f = tov_new_descriptor();
  EXPECT_EQ(tov_file_seek(f, 0, 1), 0);
  EXPECT_EQ(tov_file_position(f), 0);
  EXPECT_EQ(tov_flush(f), 0);
  _tov_free_descriptor(f);
}

int64_t pread_from_string(tov *, void *stream, void *buffer, int64_t count, int64_t pos) {
  auto *s = static_cast<std::string *>(stream);
  if (pos >= int64_t(s->size())) return 0;
  int64_t n = std::min<int64_t>(count, int64_t(s->size()) - pos);
  std::memcpy(buffer, s->data() + pos, n);
  return n;
}

TEST(TovStreamIo, CallerBytesReadOnly) {
  static std::string bytes = "caller bytes";
  tov *f = tov_open_with_callbacks("mem", "srec", [](tov *, void *arg) { return arg; }, &bytes,
                                   pread_from_string, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  char buf[6] = {};
  EXPECT_EQ(tov_read_bytes(buf, 6, f), 6);
  EXPECT_EQ(std::string(buf, 6), "caller");
  EXPECT_EQ(tov_write_bytes("x", 1, f), -1);
  EXPECT_EQ(f->io->seek(f, 0, 2), -1);
  EXPECT_TRUE(tov_close_no_write(f));
}

// Members report their data size through the archive reader's accessor.
bool fake_member_size(const tov *, uint64_t *size) {
  *size = 120;
  return true;
}

// An archive file of 268 bytes with one member of 120 bytes at 68.
struct archive_with_member {
  std::string dir = temp_dir();
  std::string path = dir + "/archive";
  std::string bytes;
  tov *archive = nullptr;
  tov *member = nullptr;

  archive_with_member() {
    bytes.assign(68, 'h');
    for (int i = 0; i < 200; ++i) bytes += char('a' + i % 26);
    write_file(path, bytes);
    archive = tov_open_read(path.c_str(), "srec");
    if (archive == nullptr) return;
    archive->format = tov_format_archive;
    member = _tov_new_contained_descriptor(archive);
    member->origin = 68;
    member->member_data = std::malloc(8);
    tov_member_data_size_hook = fake_member_size;
  }
  ~archive_with_member() {
    tov_member_data_size_hook = nullptr;
    if (member != nullptr) _tov_free_descriptor(member);
    if (archive != nullptr) {
      EXPECT_TRUE(tov_close_no_write(archive));
    }
    std::remove(path.c_str());
    rmdir(dir.c_str());
  }
};

TEST(TovIo, MemberReadsAreClippedAndSeeksAbsolute) {
  archive_with_member a;
  ASSERT_NE(a.archive, nullptr);
  tov *archive = a.archive, *member = a.member;

  ASSERT_EQ(tov_file_seek(member, 0, 0), 0);
  // The shared stream (served from the mapped file) is at the absolute offset.
  EXPECT_EQ(archive->io->tell(archive), 68);
  EXPECT_EQ(tov_file_position(member), 0);
  char buf[100];
  ASSERT_EQ(tov_file_seek(member, 90, 0), 0);
  EXPECT_EQ(tov_read_bytes(buf, 100, member), 30);
  EXPECT_EQ(buf[0], char('a' + 90 % 26));
  EXPECT_EQ(member->position, 120u);
  EXPECT_EQ(tov_read_bytes(buf, 100, member), 0);
  EXPECT_EQ(member->position, 120u);

}

TEST(TovCache, ManyInputsReadInTurn) {
  std::string dir = temp_dir();
  const int kFiles = 14;
  std::vector<std::string> paths;
  std::vector<tov *> files;
  for (int i = 0; i < kFiles; ++i) {
    paths.push_back(dir + "/in" + std::to_string(i));
    std::string content = "file" + std::to_string(i) + std::string(64, char('A' + i));
    write_file(paths.back(), content);
  }
  int before = tov_cache_open_count();
  for (int i = 0; i < kFiles; ++i) {
    tov *f = tov_open_read(paths[i].c_str(), "srec");
    ASSERT_NE(f, nullptr) << i;
    files.push_back(f);
    EXPECT_LE(tov_cache_open_count(), kTovCacheMaxOpen);
  }
  EXPECT_EQ(tov_cache_open_count(), kTovCacheMaxOpen);
  // Opening the eleventh closed the least recently used one: the first.
  EXPECT_EQ(files[0]->stream, nullptr);
  EXPECT_NE(files[kFiles - 1]->stream, nullptr);

  // Read every file in turn, twice, with a seek in between: each read of a
  // closed file reopens it at its saved position.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kFiles; ++i) {
      tov *f = files[i];
      char buf[5] = {};
      if (round == 0) {
        ASSERT_EQ(tov_file_seek(f, 0, 0), 0);
        ASSERT_EQ(tov_read_bytes(buf, 4, f), 4) << i;
        EXPECT_EQ(std::string(buf, 4), "file");
      } else {
        // The position saved at eviction is where the reader left it.
        ASSERT_EQ(tov_file_seek(f, 10, 0), 0);
        ASSERT_EQ(tov_read_bytes(buf, 1, f), 1);
        EXPECT_EQ(buf[0], char('A' + i)) << i;
      }
      EXPECT_LE(tov_cache_open_count(), kTovCacheMaxOpen);
      EXPECT_NE(f->stream, nullptr);
    }
  }
  // A closed stream remembers where it stood.
  tov *first = files[0];
  EXPECT_EQ(first->stream, nullptr);
  char c;
  ASSERT_EQ(tov_read_bytes(&c, 1, first), 1);
  EXPECT_EQ(c, 'A');
  EXPECT_EQ(tov_file_position(first), 12);

  for (tov *f : files) EXPECT_TRUE(tov_close_no_write(f));
  EXPECT_EQ(tov_cache_open_count(), before);
  for (auto &p : paths) std::remove(p.c_str());
  rmdir(dir.c_str());
  EXPECT_TRUE(tov_close_all_cached());
}

// Streams close least recently used first, however the uses alternate:
// two files in turn (as a final link reads an input and writes the
// output), in a ring of two and of many, then others between them.
TEST(TovCache, StreamsCloseLeastRecentlyUsedFirst) {
  std::string dir = temp_dir();
  const int kFiles = kTovCacheMaxOpen + 6;
  std::vector<std::string> paths;
  std::vector<tov *> files(kFiles, nullptr);
  for (int i = 0; i < kFiles; ++i) {
    paths.push_back(dir + "/f" + std::to_string(i));
    write_file(paths.back(), std::string(64, char('a' + i)));
  }
  ASSERT_EQ(tov_cache_open_count(), 0);
  std::vector<int> order;  // open streams, most recently used first
  int uses = 0;
  // A read of file i: a view of the cache's image or a seek and a read
  // (in turn), the latter when its stream must be opened or reopened.
  auto use = [&](int i) {
    const bool listed = std::find(order.begin(), order.end(), i) != order.end();
    if (files[i] == nullptr) {
      files[i] = tov_open_read(paths[i].c_str(), "srec");  // opens its stream
      ASSERT_NE(files[i], nullptr) << i;
    } else {
      EXPECT_EQ(files[i]->stream != nullptr, listed) << i;
    }
    const bool open = files[i]->stream != nullptr;
    char c = 0;
    if (open && ++uses % 2 == 0) {
      ASSERT_TRUE(tov_read_at_cached(files[i], 7, &c, 1)) << i;
    } else {
      ASSERT_EQ(tov_file_seek(files[i], 7, 0), 0) << i;
      ASSERT_EQ(tov_read_bytes(&c, 1, files[i]), 1) << i;
    }
    EXPECT_EQ(c, char('a' + i));
    if (!listed && order.size() == static_cast<size_t>(kTovCacheMaxOpen)) {
      // The least recently used stream was closed, no other.
      EXPECT_EQ(files[order.back()]->stream, nullptr) << i << " " << order.back();
      order.pop_back();
    }
    std::erase(order, i);
    order.insert(order.begin(), i);
    for (int j : order) EXPECT_NE(files[j]->stream, nullptr) << i << " " << j;
  };
  // Two in turn in a ring of two, then more files than stay open, with
  // pairs in turn (some of them closed and reopened meanwhile), a new
  // file right after them, and others between.
  for (int turn = 0; turn < 5; ++turn) use(turn % 2);
  for (int i = 2; i < kTovCacheMaxOpen; ++i) use(i);
  const int in_turn[][2] = {{3, 4}, {0, 1}, {7, 2}, {2, 9}, {5, 0}, {1, 12}};
  int next = kTovCacheMaxOpen;
  for (const auto &pair : in_turn) {
    for (int turn = 0; turn < 3 + (pair[0] & 1); ++turn) use(pair[turn % 2]);
    use(next++);  // right after the two in turn
    use(order[order.size() / 2]);
    use(order.back());
    use(pair[1]);
  }
  ASSERT_EQ(next, kFiles);
  for (tov *f : files) EXPECT_TRUE(tov_close_no_write(f));
  EXPECT_EQ(tov_cache_open_count(), 0);
  for (auto &p : paths) std::remove(p.c_str());
  rmdir(dir.c_str());
}

TEST(TovCache, OutputReopenedForUpdateKeepsItsBytes) {
  std::string dir = temp_dir();
  std::string out = dir + "/out";
  tov *o = tov_open_write(out.c_str(), "srec");
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(tov_write_bytes("0123456789", 10, o), 10);
  // Push the output out of the cache with ten inputs.
  std::vector<tov *> inputs;
  std::vector<std::string> paths;
  for (int i = 0; i < kTovCacheMaxOpen; ++i) {
    paths.push_back(dir + "/i" + std::to_string(i));
    write_file(paths.back(), "x");
    inputs.push_back(tov_open_read(paths.back().c_str(), "srec"));
  }
  EXPECT_EQ(o->stream, nullptr);
  ASSERT_EQ(tov_write_bytes("AB", 2, o), 2);  // reopened "r+b" at offset 10
  ASSERT_EQ(tov_file_seek(o, 0, 0), 0);
  char buf[12];
  ASSERT_EQ(tov_read_bytes(buf, 12, o), 12);
  EXPECT_EQ(std::string(buf, 12), "0123456789AB");
  for (tov *f : inputs) tov_close_no_write(f);
  EXPECT_TRUE(tov_close_no_write(o));
  for (auto &p : paths) std::remove(p.c_str());
  std::remove(out.c_str());
  rmdir(dir.c_str());
}

TEST(TovCache, ReopenFailureNamesTheFile) {
  std::string dir = temp_dir();
  std::vector<std::string> paths;
  std::vector<tov *> files;
  for (int i = 0; i <= kTovCacheMaxOpen; ++i) {
    paths.push_back(dir + "/g" + std::to_string(i));
    write_file(paths.back(), "data");
    files.push_back(tov_open_read(paths.back().c_str(), "srec"));
  }
  ASSERT_EQ(files[0]->stream, nullptr);
  std::remove(paths[0].c_str());
  tov_set_message_program_name("lk");
  testing::internal::CaptureStderr();
  char c;
  EXPECT_EQ(tov_read_bytes(&c, 1, files[0]), 0);
  std::string err = testing::internal::GetCapturedStderr();
  tov_set_message_program_name(nullptr);
  EXPECT_EQ(err, "lk: reopening " + paths[0] + ": No such file or directory\n\n");
  for (tov *f : files) tov_close_no_write(f);
  for (auto &p : paths) std::remove(p.c_str());
  rmdir(dir.c_str());
}

TEST(TovIo, FailedSeekResynchronisesAndReportsTruncation) {
  std::string dir = temp_dir();
  std::string path = dir + "/seek";
  write_file(path, "0123456789");
  tov *f = tov_open_read(path.c_str(), "srec");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(tov_file_seek(f, 4, 0), 0);
  tov_set_error(tov_error_no_error);
  EXPECT_NE(tov_file_seek(f, -20, 1), 0);  // before the start: "invalid argument"
  EXPECT_EQ(tov_last_error(), tov_error_file_truncated);
  EXPECT_EQ(f->position, 4u);
  EXPECT_TRUE(tov_close_no_write(f));
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

// A read served straight from the cache's image lands where a seek and a
// read would, positions included; one it cannot serve (past a member's
// end, a closed stream) changes nothing and leaves the work to them.
TEST(TovIo, CachedReadAtIsASeekAndARead) {
  archive_with_member a;
  ASSERT_NE(a.archive, nullptr);
  tov *archive = a.archive, *member = a.member;
  const std::string &bytes = a.bytes;

  char buf[40] = {};
  ASSERT_TRUE(tov_read_at_cached(member, 90, buf, 30));
  EXPECT_EQ(std::string(buf, 30), bytes.substr(68 + 90, 30));
  EXPECT_EQ(member->position, 120u);
  EXPECT_EQ(archive->io->tell(archive), 68 + 120);
  // The next plain read goes on from there: the member's end.
  EXPECT_EQ(tov_read_bytes(buf, 1, member), 0);
  // Past the member's end (120 bytes): nothing read, nothing moved.
  ASSERT_EQ(tov_file_seek(member, 5, 0), 0);
  EXPECT_FALSE(tov_read_at_cached(member, 100, buf, 21));
  EXPECT_FALSE(tov_read_at_cached(member, 0, buf, 0));
  EXPECT_EQ(member->position, 5u);
  EXPECT_EQ(archive->io->tell(archive), 68 + 5);
  // The archive itself, at its start.
  ASSERT_TRUE(tov_read_at_cached(archive, 0, buf, 4));
  EXPECT_EQ(std::string(buf, 4), "hhhh");
  EXPECT_EQ(archive->position, 4u);

  // A closed stream is left to the ordinary read, which reopens it.
  ASSERT_TRUE(_tov_cache_close_stream(archive));
  EXPECT_FALSE(tov_read_at_cached(member, 0, buf, 4));
  EXPECT_EQ(archive->stream, nullptr);

}

TEST(TovCache, MemberOfAnEvictedArchiveReopensIt) {
  std::string dir = temp_dir();
  std::string path = dir + "/lib.a";
  write_file(path, std::string(68, 'h') + "member-bytes");
  tov *archive = tov_open_read(path.c_str(), "srec");
  ASSERT_NE(archive, nullptr);
  archive->format = tov_format_archive;
  tov *member = _tov_new_contained_descriptor(archive);
  member->filename = "m.o";
  member->origin = 68;
  std::vector<std::string> paths;
  std::vector<tov *> others;
  for (int i = 0; i < kTovCacheMaxOpen; ++i) {
    paths.push_back(dir + "/o" + std::to_string(i));
    write_file(paths.back(), "o");
    others.push_back(tov_open_read(paths.back().c_str(), "srec"));
  }
  ASSERT_EQ(archive->stream, nullptr);
  char buf[6] = {};
  ASSERT_EQ(tov_file_seek(member, 0, 0), 0);
  ASSERT_EQ(tov_read_bytes(buf, 6, member), 6);
  EXPECT_EQ(std::string(buf, 6), "member");
  EXPECT_NE(archive->stream, nullptr);
  EXPECT_EQ(member->stream, nullptr);  // members never hold a stream
  EXPECT_LE(tov_cache_open_count(), kTovCacheMaxOpen);

  // Evict the archive again and take its file away: the message names the
  // archive and the member.
  for (tov *o : others) {
    char c;
    ASSERT_EQ(tov_file_seek(o, 0, 0), 0);
    tov_read_bytes(&c, 1, o);
  }
  tov *extra = tov_open_read(paths[0].c_str(), "srec");
  ASSERT_EQ(archive->stream, nullptr);
  std::remove(path.c_str());
  testing::internal::CaptureStderr();
  EXPECT_NE(tov_file_seek(member, 0, 0), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "TOV: reopening " + path + "(m.o): No such file or directory\n\n");

  _tov_free_descriptor(member);
  tov_close_no_write(archive);
  tov_close_no_write(extra);
  for (tov *o : others) tov_close_no_write(o);
  for (auto &p : paths) std::remove(p.c_str());
  rmdir(dir.c_str());
}

// An input's image outlives the closing of its stream; at the reopening it
// serves again only if the file is the one it shows.  A file rewritten
// meanwhile (shorter, then same length with other bytes) reads as it is
// now, and one rewritten in place of the mapped one reads whole.
TEST(TovCache, ReopenedInputThatChangedReadsItsNewBytes) {
  std::string dir = temp_dir();
  std::string path = dir + "/changing";
  write_file(path, "first-version-bytes");
  tov *f = tov_open_read(path.c_str(), "srec");
  ASSERT_NE(f, nullptr);
  char buf[32] = {};
  ASSERT_EQ(tov_read_bytes(buf, 5, f), 5);
  EXPECT_EQ(std::string(buf, 5), "first");
  std::vector<std::string> paths;
  std::vector<tov *> others;
  auto evict = [&] {
    for (int i = 0; i < kTovCacheMaxOpen; ++i) {
      if (paths.size() <= size_t(i)) {
        paths.push_back(dir + "/e" + std::to_string(i));
        write_file(paths.back(), "e");
        others.push_back(tov_open_read(paths.back().c_str(), "srec"));
      } else {
        char c;
        ASSERT_EQ(tov_file_seek(others[i], 0, 0), 0);
        ASSERT_EQ(tov_read_bytes(&c, 1, others[i]), 1);
      }
    }
    ASSERT_EQ(f->stream, nullptr);
  };
  evict();
  // Unchanged: the same bytes from the saved position.
  ASSERT_EQ(tov_read_bytes(buf, 9, f), 9);
  EXPECT_EQ(std::string(buf, 9), "-version-");
  evict();
  write_file(path, "second");
  ASSERT_EQ(tov_file_seek(f, 0, 0), 0);
  tov_set_error(tov_error_no_error);
  EXPECT_EQ(tov_read_bytes(buf, 10, f), 6);
  EXPECT_EQ(std::string(buf, 6), "second");
  EXPECT_EQ(tov_last_error(), tov_error_file_truncated);
  struct stat st;
  ASSERT_EQ(tov_file_stat(f, &st), 0);
  EXPECT_EQ(st.st_size, 6);
  evict();
  // Same length, other bytes, another modification time.
  struct timespec later[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec + 5, 0}};
  write_file(path, "SECOND");
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  ASSERT_EQ(tov_file_seek(f, 0, 0), 0);
  ASSERT_EQ(tov_read_bytes(buf, 6, f), 6);
  EXPECT_EQ(std::string(buf, 6), "SECOND");

  EXPECT_TRUE(tov_close_no_write(f));
  for (tov *o : others) tov_close_no_write(o);
  for (auto &p : paths) std::remove(p.c_str());
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

TEST(TovCache, CloseAllOnEmptyRing) { EXPECT_TRUE(tov_close_all_cached()); }

}  // namespace

namespace {

std::string read_whole(const std::string &path) {
  std::string bytes;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) != 0;) bytes.append(buf, n);
  std::fclose(f);
  return bytes;
}

// Writes `bytes` at `at` of `o` and into `expect`, the file's bytes as a
// plain file would hold them.
void put_at(tov *o, std::string &expect, uint64_t at, const std::string &bytes) {
  ASSERT_EQ(tov_file_seek(o, static_cast<int64_t>(at), 0), 0);
  ASSERT_EQ(tov_write_bytes(bytes.data(), static_cast<int64_t>(bytes.size()), o),
            static_cast<int64_t>(bytes.size()));
  if (expect.size() < at + bytes.size()) expect.resize(at + bytes.size(), '\0');
  expect.replace(at, bytes.size(), bytes);
}

}  // namespace

// Writes go out behind the output's users: seeks back and forth, a gap
// past the end, a piece larger than the gathering buffer, a read back in
// the middle and the position the users see all give what the same
// operations on a plain file give.
TEST(TovCache, OutputWrittenBehindMatchesItsWrites) {
  std::string dir = temp_dir();
  std::string out = dir + "/behind";
  tov *o = tov_open_write(out.c_str(), "srec");
  ASSERT_NE(o, nullptr);
  std::string expect(16, '\0');
  auto put = [&](uint64_t at, const std::string &bytes) { put_at(o, expect, at, bytes); };
  put(0, "header..");
  put(100, "text-a");
  put(8, "HEAD");
  put(106, "text-b");   // continues the run written two steps before
  put(5000, "data");    // past the end: a hole of zeros
  EXPECT_EQ(tov_file_position(o), 5004);
  char mid[6] = {};
  ASSERT_EQ(tov_file_seek(o, 100, 0), 0);
  ASSERT_EQ(tov_read_bytes(mid, 6, o), 6);  // the bytes waiting are written first
  EXPECT_EQ(std::string(mid, 6), "text-a");
  put(106, "TEXT-B");
  put(7, std::string(600000, 'z'));  // larger than the buffer
  put(600007, "tail");
  struct stat st;
  ASSERT_EQ(tov_file_stat(o, &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), expect.size());
  EXPECT_TRUE(tov_close_no_write(o));
  EXPECT_EQ(read_whole(out), expect);
  std::remove(out.c_str());
  rmdir(dir.c_str());
}

// Writes that alternate between several places of the output (as the
// sections of one input go to several output sections), more places than
// the writes wait in, runs that fill up, and writes over bytes still
// waiting in another run: the file holds every write, later ones over
// earlier ones.
TEST(TovCache, OutputWrittenBehindInSeveralRuns) {
  std::string dir = temp_dir();
  std::string out = dir + "/runs";
  tov *o = tov_open_write(out.c_str(), "srec");
  ASSERT_NE(o, nullptr);
  std::string expect;
  auto put = [&](uint64_t at, const std::string &bytes) { put_at(o, expect, at, bytes); };
  uint64_t next[6] = {0, 300000, 600000, 900000, 1200000, 1500000};
  uint32_t seed = 12345;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int place = i % 7 == 6 ? 5 : static_cast<int>(seed >> 16) % (i < 1500 ? 2 : 6);
    const size_t size = 1 + (seed >> 8) % 700;
    put(next[place], std::string(size, static_cast<char>('a' + (i % 26))));
    next[place] += size;
    if (i % 97 == 0) put(next[0] > 50 ? next[0] - 50 : 0, "over-a-waiting-run");
    if (i % 331 == 0) put(next[1] > 10 ? next[1] - 10 : 0, std::string(70000, 'B'));
    if (i % 500 == 0) {
      next[1] = next[1] > 10 ? next[1] + 69990 : 70000;
    }
  }
  EXPECT_TRUE(tov_close_no_write(o));
  EXPECT_TRUE(read_whole(out) == expect);
  std::remove(out.c_str());
  rmdir(dir.c_str());
}

// A run that grows up to the first byte of a later run, then over it and
// over a third, and writes that land inside waiting runs, some through
// tov_write_at_cached: the file holds every write, later ones over
// earlier ones, and the position follows each write.
TEST(TovCache, OutputRunsThatGrowIntoEachOther) {
  std::string dir = temp_dir();
  std::string out = dir + "/grow";
  tov *o = tov_open_write(out.c_str(), "srec");
  ASSERT_NE(o, nullptr);
  std::string expect;
  // Not yet written behind: the caller is to seek and write.
  EXPECT_EQ(tov_write_at_cached(o, 0, "x", 1), -1);
  auto put = [&](uint64_t at, const std::string &bytes) { put_at(o, expect, at, bytes); };
  auto put_cached = [&](uint64_t at, const std::string &bytes) {
    ASSERT_EQ(tov_write_at_cached(o, at, bytes.data(), bytes.size()), 1);
    EXPECT_EQ(tov_file_position(o), static_cast<int64_t>(at + bytes.size()));
    if (expect.size() < at + bytes.size()) expect.resize(at + bytes.size(), '\0');
    expect.replace(at, bytes.size(), bytes);
  };
  put(0, std::string(100, 'a'));
  put(150, std::string(50, 'b'));
  put_cached(100, std::string(50, 'c'));  // up to the next run's first byte
  put_cached(300, std::string(10, 'd'));
  put_cached(400, std::string(10, 'e'));
  put_cached(200, std::string(120, 'f'));  // over the run at 300
  put(320, std::string(100, 'g'));         // over the run at 400
  put_cached(420, std::string(5, 'h'));
  put_cached(60, std::string(20, 'i'));  // inside bytes already written
  put_cached(150, std::string(3, 'j'));
  put(425, std::string(3, 'k'));
  EXPECT_TRUE(tov_close_no_write(o));
  EXPECT_EQ(read_whole(out), expect);
  std::remove(out.c_str());
  rmdir(dir.c_str());
}

// Reads of an output while it is written behind (the read-back of the
// data-initialisation template): read as a seek and a read and through
// tov_read_at_cached, between writes that change what was read, larger
// than the read window, across the end of the file (short, "truncated")
// and at its end; each gives the bytes and positions a plain file gives.
TEST(TovCache, OutputReadWhileWrittenBehind) {
  std::string dir = temp_dir();
  std::string out = dir + "/readback";
  tov *o = tov_open_write(out.c_str(), "srec");
  ASSERT_NE(o, nullptr);
  std::string expect;
  auto put = [&](uint64_t at, const std::string &bytes) { put_at(o, expect, at, bytes); };
  auto read = [&](uint64_t at, size_t n, bool cached) {
    std::string got(n, '?');
    if (cached && tov_read_at_cached(o, at, got.data(), n)) return got;
    EXPECT_EQ(tov_file_seek(o, static_cast<int64_t>(at), 0), 0);
    tov_set_error(tov_error_no_error);
    const int64_t r = tov_read_bytes(got.data(), static_cast<int64_t>(n), o);
    EXPECT_GE(r, 0);
    got.resize(r < 0 ? 0 : static_cast<size_t>(r));
    return got;
  };
  std::string big;
  for (int i = 0; i < 30000; ++i) big += std::to_string(i % 10);
  put(0, big);
  put(40000, "data-words");
  for (bool cached : {false, true}) {
    for (uint64_t at : {uint64_t{0}, uint64_t{7}, uint64_t{29990}, uint64_t{40002}}) {
      EXPECT_EQ(read(at, 8, cached), expect.substr(at, 8)) << at;
      EXPECT_EQ(static_cast<uint64_t>(tov_file_position(o)), at + 8);
    }
    put(29992, cached ? "NEW" : "new");  // over bytes the window holds
    EXPECT_EQ(read(29990, 8, cached), expect.substr(29990, 8));
  }
  const std::string huge(100000, 'H');
  put(50000, huge);
  EXPECT_EQ(read(45000, 100000, true), expect.substr(45000, 100000));  // larger than the window
  EXPECT_EQ(read(149990, 20, false), expect.substr(149990));  // the file ends inside
  EXPECT_EQ(tov_last_error(), tov_error_file_truncated);
  EXPECT_EQ(tov_file_position(o), 150000);
  EXPECT_FALSE(tov_read_at_cached(o, 149990, big.data(), 20));
  EXPECT_EQ(read(150000, 4, false), "");
  EXPECT_EQ(tov_last_error(), tov_error_file_truncated);
  put(150000, "end");
  EXPECT_EQ(read(149999, 4, true), expect.substr(149999));
  EXPECT_TRUE(tov_close_no_write(o));
  EXPECT_TRUE(read_whole(out) == expect);
  std::remove(out.c_str());
  rmdir(dir.c_str());
}

// A write that fails while it waits (here past the file-size limit) fails
// the close: it is never taken for written.
TEST(TovCache, OutputWrittenBehindReportsAFailedWrite) {
  std::string dir = temp_dir();
  std::string out = dir + "/limited";
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  tov *o = tov_open_write(out.c_str(), "srec");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(tov_write_bytes("0123456789", 10, o), 10);
  ASSERT_EQ(tov_file_seek(o, 8192, 0), 0);
  EXPECT_EQ(tov_write_bytes("x", 1, o), 1);  // waits in the buffer
  tov_set_error(tov_error_no_error);
  EXPECT_FALSE(tov_close_no_write(o));
  EXPECT_EQ(tov_last_error(), tov_error_system_call);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(read_whole(out), "0123456789");
  std::remove(out.c_str());
  rmdir(dir.c_str());
}
