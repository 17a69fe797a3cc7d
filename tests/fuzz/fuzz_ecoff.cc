// Feeds untrusted bytes to the `.mdebug` reader, the line lookup and the
// merge.  The first byte picks the byte order and a relocatable or final
// link; the rest is a file whose `.mdebug` section starts at offset 16 and
// runs to the end.  Tables that were read are looked up at a few addresses,
// merged twice into one output and written to memory.  Nothing may read or
// write outside a buffer, hang or abort.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "tov/ecoff.h"
#include "tov/ecofflink.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "tov/tovio.h"

namespace {

void quiet(const char *, ...) {}
void quiet_assert(const char *, const char *, const char *, int) {}

tov *memory_file(const tov_target *target, const uint8_t *data, size_t size) {
  tov *f = tov_new_descriptor();
  if (f == nullptr) return nullptr;
  if (!tov_switch_to_memory_write(f)) {
    _tov_free_descriptor(f);
    return nullptr;
  }
  f->filename = "fuzz.o";
  f->target = target;
  if (size) tov_write_bytes(data, int64_t(size), f);
  tov_file_seek(f, 0, 0);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = [] {
    tov_install_error_handler(quiet);
    tov_install_assert_handler(quiet_assert);
    return true;
  }();
  (void)once;
  if (size < 1 + 16) return 0;
  const tov_target *target = (data[0] & 1) ? &tov_elf32_tradbigmips_vec : &tov_elf32_tradlittlemips_vec;
  bool relocatable = (data[0] & 2) != 0;
  tov *in = memory_file(target, data + 1, size - 1);
  if (in == nullptr) return 0;
  in->direction = tov_dir_read;
  tov_section *mdebug = tov_new_section_with_flags(in, ".mdebug", SEC_HAS_CONTENTS);
  tov_section *text = tov_new_section_with_flags(in, ".text", SEC_HAS_CONTENTS | SEC_CODE);
  tov_section text_out{};
  text_out.vma = 0x1000;
  if (mdebug != nullptr && text != nullptr) {
    text->output_section = &text_out;
    mdebug->filepos = 16;
    mdebug->size = uint32_t(size - 1 - 16);
    mips_mdebug_tables t;
    if (_tov_mips_elf_load_mdebug(in, mdebug, &t)) {
      tov_ecoff_line_cache cache{};
      const char *file, *function;
      uint32_t line;
      for (uint32_t addr : {0u, 0x100u, 0x400000u, 0xfffffffcu})
        tov_ecoff_lookup_line(in, text, addr, &t, &mips_ecoff_codec_table, &cache, &file, &function,
                              &line);
      std::free(cache.find_buffer);
      t.fdr = nullptr;  // lives in the descriptor's pool

      tov *out = memory_file(&tov_elf32_tradlittlemips_vec, nullptr, 0);
      if (out != nullptr) {
        tov_link_info info{};
        info.relocatable = relocatable;
        mips_mdebug_tables od{};
        const tov_ecoff_codec *c = &mips_ecoff_codec_table;
        tov_ecoff_accumulation *h = tov_ecoff_debug_init(out, &od, c, &info);
        if (h != nullptr) {
          bool ok = tov_ecoff_debug_accumulate(h, out, &od, c, in, &t, c, &info) &&
                    tov_ecoff_debug_accumulate(h, out, &od, c, in, &t, c, &info);
          tov_ecoff_extr x{};
          x.ifd = -1;
          if (ok && tov_ecoff_debug_one_external(out, &od, c, ".text", &x)) {
            tov_ecoff_debug_size(out, &od, c);
            tov_ecoff_write_accumulated_debug(h, out, &od, c, &info, 0);
          }
          tov_ecoff_debug_free(h, out, &od, c, &info);
        }
        mips_mdebug_free_tables(&od);
        tov_close_no_write(out);
      }
      mips_mdebug_free_tables(&t);
    }
  }
  tov_close_no_write(in);
  return 0;
}
