// Feeds untrusted bytes to the object-file library core's own readers: a
// ".gnu_debuglink" section, the bounded view's loads and LEB128 numbers,
// an in-memory file read and sought at positions taken from the input, and
// format recognition over it.  None may read out of bounds, hang or abort.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tov/bytes.h"
#include "tov/format.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "tov/tovio.h"

namespace {

void quiet(const char *, ...) {}

// Searches for a debug file using the input as the link section's contents. The directories are
// meant not to exist, so the result does not depend on files of the machine.
void debuglink(const uint8_t *data, size_t size) {
  tov *file = tov_new_descriptor();
  if (file == nullptr) return;
  file->filename = "/nonexistent-dir/prog";
  file->target = &tov_elf32_little_vec;
  file->direction = tov_dir_read;
  tov_section *s = tov_new_section_with_flags(file, ".gnu_debuglink",
                                              SEC_HAS_CONTENTS | SEC_IN_MEMORY);
  // The section borrows this copy, which lives until after the descriptor is freed.
  std::vector<uint8_t> copy(data, data + size);
  if (s != nullptr) {
    s->contents = copy.data();
    s->size = static_cast<uint32_t>(copy.size());
    if (char *found = tov_find_debug_file(file, "/nonexistent-global")) std::free(found);
  }
  _tov_free_descriptor(file);
}

// Treats each byte as one read: the top two bits choose the kind, the low six times 3 give the
// position (0 to 189), and bit 0 is also passed as the flag of the fixed-width loads. 0x45 is a
// u64 at 15 with the flag set. Positions may lie past the end; results are discarded.
void view(const uint8_t *data, size_t size) {
  tov_bytes v(data, size);
  uint64_t off = 0;
  while (off < size) {
    uint8_t op;
    if (!v.u8(off, &op)) break;
    uint64_t at = (op & 0x3f) * 3;
    uint32_t w;
    uint64_t q;
    size_t len;
    int64_t sv;
    std::string_view str;
    switch (op >> 6) {
      case 0: v.u32(at, op & 1, &w); break;
      case 1: v.u64(at, op & 1, &q); break;
      case 2: v.uleb128(at, &q, &len); v.sleb128(at, &sv, &len); break;
      case 3: v.cstring(at, &str); break;
    }
    ++off;
  }
}

void memory_file(const uint8_t *data, size_t size) {
  tov *file = tov_new_descriptor();
  if (file == nullptr) return;
  if (!tov_switch_to_memory_write(file)) {
    _tov_free_descriptor(file);
    return;
  }
  file->filename = "memory";
  tov_lookup_target("default", file);
  tov_write_bytes(data, static_cast<int64_t>(size), file);
  // The bytes just written become the file to read.
  file->direction = tov_dir_read;
  uint8_t buf[64];
  // At most 32 pairs: a seek to 0-1785 in steps of 7, then a read of 0-63 bytes, which fits buf.
  for (size_t i = 0; i + 2 <= size && i < 64; i += 2) {
    tov_file_seek(file, data[i] * 7, 0);
    tov_read_bytes(buf, data[i + 1] % sizeof buf, file);
  }
  // Stays null unless the call sets it, and freeing null does nothing. Only the array is freed,
  // not the names.
  const char **names = nullptr;
  tov_recognize_format_candidates(file, tov_format_object, &names);
  std::free(names);
  tov_close_no_write(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = [] {
    tov_install_error_handler(quiet);
    return true;
  }();
  (void)once;
  debuglink(data, size);
  view(data, size);
  memory_file(data, size);
  return 0;
}
