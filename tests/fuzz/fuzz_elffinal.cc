// Links untrusted bytes through the ELF final link: the bytes are read as
// a little-endian MIPS object, its symbols go into an ELF link hash table,
// every section with contents is placed into an output section of its own
// (each to a new address), and the output is written through the MIPS
// final link into memory; the size of the input chooses a relocatable or
// a final link.  Local symbols, relocation tables, group signatures and
// section indices all come from the bytes: nothing may read or write out
// of bounds, hang or abort.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/simple_formats_fuzz.h"
#include "tov/elflink.h"
#include "tov/genlink.h"
#include "tov/linker.h"

namespace {

bool no_report(tov_link_info *, const char *, tov *, tov_section *, uint32_t) { return true; }
bool no_overflow(tov_link_info *, tov_link_hash_entry *, const char *, const char *, uint32_t,
                 tov *, tov_section *, uint32_t) {
  return true;
}
bool no_undefined(tov_link_info *, const char *, tov *, tov_section *, uint32_t, bool) {
  return true;
}
bool no_dangerous(tov_link_info *, const char *, tov *, tov_section *, uint32_t) { return true; }
bool accept_def(tov_link_info *, tov_link_hash_entry *, tov *, tov_section *, uint32_t) {
  return true;
}
bool accept_common(tov_link_info *, tov_link_hash_entry *, tov *, int, uint32_t) { return true; }
bool accept_warning(tov_link_info *, const char *, const char *, tov *, tov_section *, uint32_t) {
  return true;
}
void no_print(const char *, ...) {}

const tov_link_callbacks kCallbacks = {
    .add_archive_element = nullptr,
    .multiple_definition = accept_def,
    .multiple_common = accept_common,
    .add_to_set = nullptr,
    .constructor = nullptr,
    .warning = accept_warning,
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

tov *new_output() {
  tov *o = tov_new_descriptor();
  if (o == nullptr) return nullptr;
  if (!tov_switch_to_memory_write(o)) {
    _tov_free_descriptor(o);
    return nullptr;
  }
  o->filename = "fuzz-out";
  if (tov_lookup_target("elf32-tradlittlemips", o) == nullptr ||
      !tov_establish_format(o, tov_format_object)) {
    tov_close_no_write(o);
    return nullptr;
  }
  return o;
}

void link_once(const uint8_t *data, size_t size) {
  tov *in = simple_fuzz::open_memory("elf32-tradlittlemips", data, size);
  if (in == nullptr) return;
  tov *out = new_output();
  if (out == nullptr) {
    tov_close_no_write(in);
    return;
  }
  tov_link_info info{};
  info.callbacks = &kCallbacks;
  info.relocatable = (size & 1) != 0;
  info.executable = !info.relocatable;
  info.discard = TOV_DISCARD_NONE;
  info.output = out;
  info.inputs = in;
  info.hash = out->target->create_link_hash_table(out);
  if (info.relocatable) out->flags |= TOV_HAS_RELOC;
  else out->flags |= TOV_EXEC_P;
  if (info.hash != nullptr && in->target->add_symbols_to_link(in, &info)) {
    tov_vma at = 0x1000;
    for (tov_section *s = in->sections; s != nullptr; s = s->next) {
      if (s->size > simple_fuzz::kMaxSection || !(s->flags & SEC_HAS_CONTENTS) ||
          (s->flags & SEC_GROUP))
        continue;
      tov_section *os = tov_append_section_with_flags(out, s->name, s->flags);
      if (os == nullptr) break;
      os->vma = os->lma = at;
      os->size = s->size;
      os->alignment_power = 2;
      os->output_section = os;
      s->output_section = os;
      s->output_offset = 0;
      tov_link_order *copy = tov_new_link_order(out, os);
      if (copy == nullptr) break;
      copy->kind = tov_indirect_link_order;
      copy->u.indirect.section = s;
      copy->size = s->size;
      at += (os->size + 15) & ~tov_size_type{15};
    }
    if (out->target->final_link(out, &info)) out->target->finish_write[tov_format_object](out);
  }
  if (info.hash != nullptr) out->target->free_link_hash_table(info.hash);
  // The ELF data of an output that was laid out but never written (the
  // section-name builder) goes with the target's release.
  out->target->close_and_release(out);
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
