// Feeds untrusted `.eh_frame` contents and relocations to the frame
// editor: the section is parsed, edited twice (the second edit must give
// the same size and offsets), every offset and a few past the end are
// mapped, and the edited section is written to an in-memory output.
// Nothing may read or write out of bounds, hang or abort.
//
// Layout: byte 0 the relocation count n (low 4 bits) and whether FDEs of
// odd relocation offsets count as discarded (bit 4); then n relocations of
// 2 bytes (offset, symbol index); the rest is the section.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tov/elf-eh-frame.h"
#include "tov/elf-strtab.h"
#include "tov/elflink.h"
#include "tov/format.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"

namespace {

void quiet(const char *, ...) {}

tov_link_callbacks make_callbacks() {
  tov_link_callbacks c{};
  c.print_error = quiet;
  return c;
}
const tov_link_callbacks kCallbacks = make_callbacks();

tov *memory_object(const char *name) {
  tov *f = tov_new_descriptor();
  if (f == nullptr) return nullptr;
  f->target = &tov_elf32_tradlittlemips_vec;
  f->filename = name;
  if (!tov_switch_to_memory_write(f) || !tov_establish_format(f, tov_format_object)) {
    tov_close_no_write(f);
    return nullptr;
  }
  return f;
}

bool odd_offsets_discarded(tov_vma offset, void *) { return (offset & 1) != 0; }
bool nothing_discarded(tov_vma, void *) { return false; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  tov_install_error_handler(quiet);
  size_t nrel = data[0] & 15;
  bool discard_odd = (data[0] & 16) != 0;
  if (size < 1 + 2 * nrel) return 0;
  std::vector<tov_elf_internal_reloc> relocs(nrel ? nrel : 1);
  for (size_t i = 0; i < nrel; ++i)
    relocs[i] = {uint32_t{data[1 + 2 * i]}, uint32_t{data[2 + 2 * i]} << 8 | 2, 0};
  std::sort(relocs.begin(), relocs.begin() + nrel,
            [](const tov_elf_internal_reloc &a, const tov_elf_internal_reloc &b) {
              return a.r_offset < b.r_offset;
            });
  std::vector<uint8_t> contents(data + 1 + 2 * nrel, data + size);
  if (contents.empty()) return 0;

  tov *in = memory_object("fuzz.o");
  tov *out = memory_object("out");
  if (in == nullptr || out == nullptr) {
    if (in) tov_close_no_write(in);
    if (out) tov_close_no_write(out);
    return 0;
  }
  tov_link_info info{};
  info.callbacks = &kCallbacks;
  info.executable = 1;
  info.output = out;
  info.inputs = in;
  info.hash = _tov_elf_create_link_hash_table(out);
  tov_section *osec = tov_new_section(out, ".eh_frame");
  tov_section *sec = tov_new_section(in, ".eh_frame");
  if (info.hash != nullptr && osec != nullptr && sec != nullptr) {
    osec->flags = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS;
    osec->size = contents.size();
    sec->flags = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_IN_MEMORY |
                 (nrel ? SEC_RELOC : 0);
    sec->contents = contents.data();
    sec->size = contents.size();
    sec->reloc_count = static_cast<uint32_t>(nrel);
    sec->output_section = osec;

    tov_elf_reloc_cookie cookie{};
    cookie.input = in;
    cookie.symbol_shift = 8;
    if (nrel) {
      cookie.relocs = cookie.current = relocs.data();
      cookie.end = relocs.data() + nrel;
    }
    tov_eh_begin_parsing(&info);
    tov_eh_parse_section(in, &info, sec, &cookie);
    tov_eh_end_parsing(&info);
    auto pred = discard_odd ? odd_offsets_discarded : nothing_discarded;
    tov_eh_edit_section(in, &info, sec, pred, &cookie);
    tov_size_type first = sec->size;
    std::vector<int64_t> mapped;
    for (int64_t o = 0; o < static_cast<int64_t>(contents.size()) + 8; ++o)
      mapped.push_back(tov_eh_map_offset(out, &info, sec, o));
    tov_eh_edit_section(in, &info, sec, pred, &cookie);
    if (sec->size != first) abort();
    for (int64_t o = 0; o < static_cast<int64_t>(contents.size()) + 8; ++o)
      if (tov_eh_map_offset(out, &info, sec, o) != mapped[o]) abort();
    if (sec->size > contents.size()) abort();
    std::vector<uint8_t> buffer = contents;
    _tov_elf_write_section_eh_frame(out, &info, sec, buffer.data());
  }
  if (sec != nullptr) sec->contents = nullptr;
  // Writing laid the output out; closing without writing keeps its
  // section-name table, which the harness frees itself.
  if (tov_elf_data(out)->shstrtab != nullptr) {
    tov_elf_strtab_release(tov_elf_data(out)->shstrtab);
    tov_elf_data(out)->shstrtab = nullptr;
  }
  if (info.hash != nullptr) _tov_elf_link_hash_table_release(info.hash);
  tov_close_no_write(in);
  tov_close_no_write(out);
  return 0;
}
