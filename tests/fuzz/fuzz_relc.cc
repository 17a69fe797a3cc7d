// Feeds untrusted complex-symbol names to the prefix-expression evaluator,
// in signed and unsigned evaluation, over an output with two sections and
// a link table with one symbol.  The text is handed over without a
// terminating NUL at its end, so a read past the text is a read past the
// buffer.  Nothing may read out of bounds, recurse without bound or abort.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tov/elf-relc.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"

namespace {

void quiet(const char *, ...) {}

struct world {
  tov *out;
  tov_link_info info{};
  tov_elf_complex_context context{};
  world() {
    tov_install_error_handler(quiet);
    out = tov_new_descriptor();
    tov_section *text = tov_section_for_name(out, ".text");
    text->vma = 0x1000;
    text->size = 0x40;
    tov_section_for_name(out, ".data")->vma = 0x2000;
    info.hash = _tov_generic_link_table_create(nullptr);
    tov_link_hash_entry *foo = tov_link_hash_lookup(info.hash, "foo", true, true, false);
    foo->type = tov_link_hash_defined;
    foo->def_section = &tov_abs_section;
    foo->def_value = 0x10;
    context.output = out;
    context.info = &info;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static world w;
  if (size == 0) return 0;
  bool signed_eval = (data[0] & 1) != 0;
  std::vector<char> text(data + 1, data + size);  // exactly the text, no NUL
  if (text.empty()) return 0;
  const char *pos = text.data();
  tov_vma value = 0;
  _tov_elf_eval_complex_symbol(&value, &pos, text.data() + text.size(), &w.context, 0x1010,
                               signed_eval);
  return 0;
}
