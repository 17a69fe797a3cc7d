// Links untrusted bytes through the generic final link: the input is read
// as S-records, S-records with symbols, Intel hex or Tektronix hex (the
// first byte chooses), its symbols go into the generic link hash table,
// every section is placed into an output section of its own, packed one
// after the other, with a fill of a pattern taken from the input between
// them, and the output is written as one of the simple formats (the
// second byte chooses), optionally as a relocatable link.  None of it may
// read or write out of bounds, hang or abort.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/fuzz/simple_formats_fuzz.h"
#include "tov/genlink.h"
#include "tov/linker.h"

namespace {

const char *const kInputs[] = {"srec", "symbolsrec", "ihex", "tekhex"};
const char *const kOutputs[] = {"srec", "symbolsrec", "ihex", "tekhex", "binary"};

bool no_report(tov_link_info *, const char *, tov *, tov_section *, uint32_t) { return true; }
bool no_overflow(tov_link_info *, tov_link_hash_entry *, const char *, const char *, uint32_t,
                 tov *, tov_section *, uint32_t) {
  return true;
}
bool no_undefined(tov_link_info *, const char *, tov *, tov_section *, uint32_t, bool) {
  return true;
}
bool no_dangerous(tov_link_info *, const char *, tov *, tov_section *, uint32_t) { return true; }
void no_print(const char *, ...) {}

const tov_link_callbacks kCallbacks = {
    .add_archive_element = nullptr,
    .multiple_definition = nullptr,
    .multiple_common = nullptr,
    .add_to_set = nullptr,
    .constructor = nullptr,
    .warning = nullptr,
    .undefined_symbol = no_undefined,
    .reloc_overflow = no_overflow,
    .reloc_dangerous = no_dangerous,
    .unattached_reloc = no_report,
    .notice = nullptr,
    .print_error = no_print,
    .print_info = no_print,
    .print_map = no_print,
    .override_segment_assignment = nullptr,
};

tov *new_output(const char *target) {
  tov *o = tov_new_descriptor();
  if (o == nullptr) return nullptr;
  if (!tov_switch_to_memory_write(o)) {
    _tov_free_descriptor(o);
    return nullptr;
  }
  o->filename = "fuzz-out";
  if (tov_lookup_target(target, o) == nullptr || !tov_establish_format(o, tov_format_object)) {
    tov_close_no_write(o);
    return nullptr;
  }
  return o;
}

void link_once(const uint8_t *data, size_t size) {
  if (size < 3) return;
  const char *in_target = kInputs[data[0] % 4];
  const char *out_target = kOutputs[data[1] % 5];
  const bool relocatable = (data[2] & 1) != 0;
  const uint8_t *pattern = data + 2;
  const uint32_t pattern_size = data[2] % 5;  // 0 asks the architecture's fill
  tov *in = simple_fuzz::open_memory(in_target, data + 3, size - 3);
  if (in == nullptr) return;
  tov *out = new_output(out_target);
  if (out == nullptr) {
    tov_close_no_write(in);
    return;
  }
  tov_link_info info{};
  info.callbacks = &kCallbacks;
  info.relocatable = relocatable;
  info.discard = TOV_DISCARD_NONE;
  info.output = out;
  info.inputs = in;
  info.hash = out->target->create_link_hash_table(out);
  if (info.hash != nullptr && in->target->add_symbols_to_link(in, &info)) {
    tov_vma at = 0x1000;
    bool placed = true;
    for (tov_section *s = in->sections; s != nullptr && placed; s = s->next) {
      if (s->size > simple_fuzz::kMaxSection) continue;
      tov_section *os = tov_append_section_with_flags(out, s->name, s->flags | SEC_HAS_CONTENTS);
      if (os == nullptr) break;
      const tov_size_type gap = 3;
      os->vma = os->lma = at;
      os->size = s->size + gap;
      os->output_section = os;
      s->output_section = os;
      s->output_offset = gap;
      tov_link_order *fill = tov_new_link_order(out, os);
      tov_link_order *copy = tov_new_link_order(out, os);
      if (fill == nullptr || copy == nullptr) break;
      fill->kind = tov_data_link_order;
      fill->size = gap;
      fill->u.data.contents = pattern;
      fill->u.data.size = pattern_size;
      copy->kind = tov_indirect_link_order;
      copy->u.indirect.section = s;
      copy->offset = gap;
      copy->size = s->size;
      at += os->size;
    }
    if (out->target->final_link(out, &info)) out->target->finish_write[tov_format_object](out);
  }
  if (info.hash != nullptr) out->target->free_link_hash_table(info.hash);
  tov_close_no_write(out);
  tov_close_no_write(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = [] {
    tov_install_error_handler(simple_fuzz::quiet);
    tov_install_assert_handler([](const char *, const char *, const char *, int) {});
    return true;
  }();
  (void)once;
  link_once(data, size);
  return 0;
}
