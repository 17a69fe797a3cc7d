// The miniature self-link behind tov_relocated_section_contents (see
// tov/relocated-contents.h).  While it runs, each debugging section (and
// each section without an output section) is its own output section at
// offset 0, so that a relocation against `.debug_abbrev` gives an offset
// within `.debug_abbrev` and one against code gives the code's own address.
#include "tov/relocated-contents.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "tov/compress.h"
#include "tov/genlink.h"
#include "tov/libtov.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/reloc.h"
#include "tov/section.h"
#include "tov/targets.h"

namespace {

// Returns a section's bytes, running the relocation step over them first when both the file and
// the section carry relocations. The file serves as input and output of its own link, so each
// section's output placement is overridden for the run and restored afterwards. The callbacks
// print nothing and those that return a value return true, so a bad relocation is not reported
// through them. Set-up goes in order: link table, link record, link order, buffer, placement,
// symbols, then the target's relocation.
bool _tov_quiet_warning(tov_link_info *, const char *, const char *, tov *, tov_section *,
                        uint32_t) {
  return true;
}
bool _tov_quiet_undefined_symbol(tov_link_info *, const char *, tov *, tov_section *, uint32_t,
                                 bool) {
  return true;
}
bool _tov_quiet_reloc_overflow(tov_link_info *, tov_link_hash_entry *, const char *,
                               const char *, uint32_t, tov *, tov_section *, uint32_t) {
  return true;
}
bool _tov_quiet_reloc_dangerous(tov_link_info *, const char *, tov *, tov_section *, uint32_t) {
  return true;
}
bool _tov_quiet_unattached_reloc(tov_link_info *, const char *, tov *, tov_section *,
                                 uint32_t) {
  return true;
}
bool _tov_quiet_multiple_definition(tov_link_info *, tov_link_hash_entry *, tov *,
                                    tov_section *, uint32_t) {
  return true;
}
void _tov_quiet_einfo(const char *, ...) {}

// The link record keeps the address of this table, hence its static lifetime. A null entry has no
// handler, so the relocation step must not reach one.
constexpr tov_link_callbacks kQuietCallbacks = {
    .add_archive_element = nullptr,
    .multiple_definition = _tov_quiet_multiple_definition,
    .multiple_common = nullptr,
    .add_to_set = nullptr,
    .constructor = nullptr,
    .warning = _tov_quiet_warning,
    .undefined_symbol = _tov_quiet_undefined_symbol,
    .reloc_overflow = _tov_quiet_reloc_overflow,
    .reloc_dangerous = _tov_quiet_reloc_dangerous,
    .unattached_reloc = _tov_quiet_unattached_reloc,
    .notice = nullptr,
    .print_error = _tov_quiet_einfo,
    .print_info = _tov_quiet_einfo,
    .print_map = _tov_quiet_einfo,
    .override_segment_assignment = nullptr,
};

struct saved_output {
  tov_section *section;
  tov_vma output_offset;
  tov_section *output_section;
};

// Puts every section's output section and offset back when it goes out of
// scope, on every way out of the call.
struct output_restorer {
  // Each section is recorded once, so the order of restoring does not matter.
  std::vector<saved_output> saved;
  ~output_restorer() {
    for (const saved_output &s : saved) {
      s.section->output_offset = s.output_offset;
      s.section->output_section = s.output_section;
    }
  }
};

}  // namespace

uint8_t *tov_relocated_section_contents(tov *file, tov_section *section, uint8_t *buffer,
                                        tov_symbol **symbols) {
  // An executable or dynamic file takes the plain read even if it has TOV_HAS_RELOC.
  bool plain_relocatable =
      (file->flags & TOV_HAS_RELOC) != 0 && (file->flags & (TOV_EXEC_P | TOV_DYNAMIC)) == 0;
  if (!plain_relocatable || (section->flags & SEC_RELOC) == 0) {
    // The local copy lets the read put its own block here when the caller gave no buffer.
    uint8_t *data = buffer;
    if (!tov_get_full_section_contents(file, section, &data)) return nullptr;
    return data;
  }

  // From here on each return has to release this table.
  tov_link_hash_table *hash = _tov_generic_link_table_create(file);
  if (hash == nullptr) return nullptr;
  tov_link_info info{};
  info.output = file;
  info.inputs = file;
  info.inputs_tail = &file->next_input;
  info.hash = hash;
  info.callbacks = &kQuietCallbacks;
  // One order covers the whole section, from offset 0 for its current size.
  tov_link_order order{};
  order.kind = tov_indirect_link_order;
  order.offset = 0;
  order.size = section->size;
  order.u.indirect.section = section;

  uint8_t *data = buffer;
  bool allocated = false;
  if (data == nullptr) {
    // Room for the larger of the two sizes, and at least one byte: sizes 64 and 48 give 64, while
    // an empty section gives 1, so null can mean failure alone.
    data = static_cast<uint8_t *>(
        tov_heap_alloc(std::max<size_t>({section->input_size, section->size, 1})));
    if (data == nullptr) {
      _tov_generic_link_table_release(hash);
      return nullptr;
    }
    allocated = true;
  }

  uint8_t *result = nullptr;
  {
    // The inner scope ends before the clean-up below, so the placements are back before the table
    // is released.
    output_restorer restore;
    restore.saved.reserve(file->section_count);
    for (tov_section *s = file->sections; s != nullptr; s = s->next) {
      // Saved before the override: a debugging section at output offset 0x200 is relocated as if
      // at 0 and gets 0x200 back.
      restore.saved.push_back({s, s->output_offset, s->output_section});
      if ((s->flags & SEC_DEBUGGING) != 0 || s->output_section == nullptr) {
        s->output_section = s;
        s->output_offset = 0;
      }
    }
    bool ok = true;
    if (symbols == nullptr) {
      // The symbol table read here lives in the file's arena.
      ok = _tov_generic_link_add_file_symbols(file, &info);
      // A failed symbol add becomes a negative bound, so both failures take one path.
      int64_t bound = ok ? file->target->symtab_size_bound(file) : -1;
      if (bound < 0) ok = false;
      if (ok) {
        // One pointer more than the bound is reserved. The array belongs to the file's pool and is
        // not freed here.
        symbols = static_cast<tov_symbol **>(
            tov_pool_alloc(file, static_cast<size_t>(bound) + sizeof(tov_symbol *)));
        if (symbols == nullptr || file->target->read_symbol_table(file, symbols) < 0) ok = false;
      }
    }
    if (ok) result = tov_relocate_contents_for_link(file, &info, &order, data, false, symbols);
  }
  // A caller's buffer is left to the caller, though a failed run may have changed its bytes.
  if (result == nullptr && allocated) std::free(data);
  _tov_generic_link_table_release(hash);
  return result;
}
