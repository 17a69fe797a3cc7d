// Feeds untrusted section tables to the merger of mergeable sections:
// entry size, alignment, kind and contents come from the input.  Each
// section is registered, the groups merged, every offset of every section
// (and a few past its end) translated, and the merged contents written to
// an in-memory output.  Nothing may read out of bounds, hang or abort.
//
// Layout: byte 0 entry size, byte 1 alignment power (low 3 bits) and
// strings flag (0x8), byte 2 section count (1-4); then for each section
// one length byte and that many content bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tov/merge.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "tov/tovio.h"

namespace {

void quiet(const char *, ...) {}
bool accept_section(tov *, tov_section *) { return true; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const uint32_t entsize = data[0] % 17;
  const uint32_t align_power = data[1] & 7;
  const bool strings = (data[1] & 8) != 0;
  const size_t count = 1 + data[2] % 4;
  size_t at = 3;

  static tov_target target = [] {
    tov_target t = tov_make_refusing_target("fuzz-merge", tov_target_srec_flavour,
                                            TOV_ENDIAN_LITTLE, 0);
    t.init_new_section = accept_section;
    return t;
  }();
  tov_install_error_handler(quiet);
  tov *in = tov_new_descriptor();
  tov *out = tov_new_descriptor();
  if (in == nullptr || out == nullptr) return 0;
  in->target = out->target = &target;
  in->filename = "fuzz.o";
  tov_switch_to_memory_write(out);
  tov_section *osec = tov_new_section(out, ".rodata");

  std::vector<std::vector<uint8_t>> contents;
  std::vector<tov_section *> secs;
  contents.reserve(count);
  for (size_t i = 0; i < count && at < size; ++i) {
    size_t len = data[at++];
    if (len > size - at) len = size - at;
    contents.emplace_back(data + at, data + at + len);
    at += len;
    tov_section *sec = tov_append_section(in, ".rodata.str");
    if (sec == nullptr) break;
    sec->flags = SEC_ALLOC | SEC_HAS_CONTENTS | SEC_IN_MEMORY | SEC_MERGE |
                 (strings ? SEC_STRINGS : 0u);
    sec->contents = contents.back().data();
    sec->size = static_cast<uint32_t>(len);
    sec->entsize = entsize;
    // Sections alternate between two alignments so groups split too.
    sec->alignment_power = (i & 1) ? align_power : 0;
    sec->output_section = osec;
    secs.push_back(sec);
  }
  std::vector<void *> slots(secs.size(), nullptr);
  void *groups = nullptr;
  for (size_t i = 0; i < secs.size(); ++i)
    _tov_add_merge_section(in, &groups, secs[i], &slots[i]);
  _tov_merge_group_sections(out, nullptr, groups, nullptr);

  uint32_t offset = 0;
  for (size_t i = 0; i < secs.size(); ++i) {
    if (slots[i] == nullptr || (secs[i]->flags & SEC_EXCLUDE)) continue;
    secs[i]->output_offset = offset;
    offset += secs[i]->size;
    _tov_write_merged_section(out, secs[i], slots[i]);
  }
  for (size_t i = 0; i < secs.size(); ++i)
    for (uint32_t o = 0; o < contents[i].size() + 3; ++o) {
      tov_section *s = secs[i];
      _tov_merged_section_offset(out, &s, slots[i], o);
    }
  _tov_merge_release_groups(groups);
  _tov_free_descriptor(in);
  tov_close_no_write(out);
  return 0;
}
