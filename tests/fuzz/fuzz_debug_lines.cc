// Feeds untrusted bytes to the source-position readers: the input is cut
// into the debugging sections of one descriptor (`.debug_info`,
// `.debug_abbrev`, `.debug_line`, `.debug_str`, `.debug_ranges` for DWARF 2,
// `.debug` and `.line` for DWARF 1, `.stab` and `.stabstr` for stabs), then
// nearest-line, inliner and symbol-line queries run at a few offsets.  None
// may read out of bounds, hang, recurse without bound or abort.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/unit/debug_sections.h"
#include "tov/dwarf1.h"
#include "tov/dwarf2.h"
#include "tov/stabs.h"
#include "tov/symbols.h"

namespace {
void quiet(const char *, ...) {}
const char *const kNames[] = {".debug_info", ".debug_abbrev", ".debug_line", ".debug_str",
                              ".debug_ranges", ".debug", ".line", ".stab", ".stabstr"};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tov_install_error_handler(quiet);
  constexpr size_t kCount = sizeof kNames / sizeof kNames[0];
  if (size < 2 * kCount) return 0;
  // Each section's length is a 16-bit number at the start; the bytes follow.
  size_t at = 2 * kCount;
  debug_test::File f;
  for (size_t i = 0; i < kCount; ++i) {
    size_t length = data[2 * i] | (size_t{data[2 * i + 1]} << 8);
    if (length > size - at) length = size - at;
    if (length != 0) f.add(kNames[i], std::vector<uint8_t>(data + at, data + at + length));
    at += length;
  }
  tov_section *text = f.code(".text", 0x1000);
  void *dwarf2 = nullptr, *dwarf1 = nullptr, *stabs = nullptr;
  for (uint32_t offset : {0u, 4u, 0x10u, 0x100u, 0x800u, 0xfffu}) {
    const char *file = nullptr, *function = nullptr;
    uint32_t line = 0, discriminator = 0;
    _tov_dwarf2_nearest_line(f.file, tov_dwarf2_debug_sections, text, nullptr, offset, &file,
                             &function, &line, &discriminator, 0, &dwarf2);
    for (int steps = 0; steps < 64 && _tov_dwarf2_inliner_step(f.file, &file, &function, &line,
                                                               &dwarf2);
         ++steps) {
    }
    _tov_dwarf1_nearest_line(f.file, text, nullptr, offset, &file, &function, &line, &dwarf1);
    bool found = false;
    _tov_stab_nearest_line(f.file, nullptr, text, offset, &found, &file, &function, &line,
                           &stabs);
    tov_symbol fn{f.file, "main", offset, TOVSYM_FUNCTION | TOVSYM_GLOBAL, text, nullptr};
    _tov_dwarf2_symbol_line(f.file, nullptr, &fn, &file, &line, nullptr, 0, &dwarf2);
  }
  _tov_dwarf2_release(f.file, &dwarf2);
  _tov_dwarf1_release(&dwarf1);
  _tov_stab_release(&stabs);
  return 0;
}
