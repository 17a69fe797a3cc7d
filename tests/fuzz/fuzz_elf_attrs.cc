// Feeds untrusted `.gnu.attributes` contents to the attribute reader of an
// ELF descriptor, then sizes and writes the attributes read, reads the
// written section into a second descriptor and checks that it writes the
// same bytes again.  Nothing may read out of bounds, hang or abort.
// Byte 0 selects the byte order (bit 0: big-endian); the rest is the
// section.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tov/elf-attrs.h"
#include "tov/format.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"

namespace {

void quiet(const char *, ...) {}

tov *attribute_holder(bool big) {
  tov *f = tov_new_descriptor();
  if (f == nullptr) return nullptr;
  f->target = big ? &tov_elf32_big_vec : &tov_elf32_little_vec;
  f->filename = "fuzz.o";
  if (!tov_switch_to_memory_write(f) || !tov_establish_format(f, tov_format_object)) {
    tov_close_no_write(f);
    return nullptr;
  }
  return f;
}

std::vector<uint8_t> written(tov *f) {
  std::vector<uint8_t> out(tov_elf_obj_attr_section_size(f));
  if (!out.empty() && !tov_elf_set_obj_attr_contents(f, out.data(), out.size())) abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  tov_install_error_handler(quiet);
  bool big = data[0] & 1;
  tov *a = attribute_holder(big);
  tov *b = attribute_holder(big);
  if (a != nullptr && b != nullptr) {
    tov_section *sa = tov_new_section(a, ".gnu.attributes");
    tov_section *sb = tov_new_section(b, ".gnu.attributes");
    _tov_elf_parse_attribute_contents(a, sa, data + 1, size - 1);
    std::vector<uint8_t> first = written(a);
    _tov_elf_parse_attribute_contents(b, sb, first.data(), first.size());
    if (written(b) != first) abort();
  }
  if (a != nullptr) tov_close_no_write(a);
  if (b != nullptr) tov_close_no_write(b);
  return 0;
}
