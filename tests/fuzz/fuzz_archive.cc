// Feeds untrusted bytes to the archive reader as an archive file: format
// recognition (symbol map, long-name table), a walk over the members with
// their names, sizes and bytes, the members named by the symbol map, and
// member status.  Every path must stay in bounds, end, and release what
// it opened.  Thin archives are left out: their members are host files.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/unit/archive_fixture.h"
#include "tov/format.h"

using namespace archive_fixture;

namespace {

void quiet(const char *, ...) {}

const std::string &scratch_path() {
  static const std::string path = "/tmp/fuzz_archive_" + std::to_string(getpid()) + ".a";
  return path;
}

void exercise(tov *a) {
  tov_archive_data *data = tov_archive_data_of(a);
  uint32_t n = 0;
  struct stat st;
  for (tov *m = tov_archive_next_member(a, nullptr); m != nullptr && n < 64;
       m = tov_archive_next_member(a, m), ++n) {
    (void)std::strlen(m->filename);
    _tov_archive_stat_member(m, &st);
    char buffer[512];
    tov_file_seek(m, 0, 0);
    tov_read_bytes(buffer, sizeof buffer, m);
    if (tov_recognize_format(m, tov_format_archive)) exercise(m);
  }
  if (a->has_map && data != nullptr) {
    for (uint32_t i = 0; i < data->symbol_count && i < 64; ++i) {
      (void)std::strlen(data->symbols[i].name);
      _tov_archive_member_for_symbol(a, i);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static registry_guard guard;
  // A thin archive names files of the host (any path, devices included):
  // the unit tests cover those with files of their own.
  if (size >= 8 && std::memcmp(data, "!<thin>\n", 8) == 0) return 0;
  tov_install_error_handler(quiet);
  const std::string &path = scratch_path();
  if (!write_file(path, std::string(reinterpret_cast<const char *>(data), size))) return 0;
  tov *a = tov_open_read(path.c_str(), nullptr);
  if (a == nullptr) return 0;
  if (tov_recognize_format(a, tov_format_archive)) exercise(a);
  tov_close_file(a);
  return 0;
}
