// _tov_elf_mips_get_relocated_section_contents (see the header).  Its one
// MIPS addition: when the input's format differs from the output's, the
// output's `_gp` is looked up in the link's hash table and handed to the
// gp-relative code directly.
#include "tov/elfxx-mips-relocated.h"

#include <cstdlib>

#include "tov/compress.h"
#include "tov/elf32-mips.h"
#include "tov/genlink.h"
#include "tov/libtov.h"
#include "tov/linker.h"
#include "tov/reloc.h"
#include "tov/section.h"
#include "tov/symbols.h"

namespace {

constexpr const char *kModule = "tov/elfxx-mips";

// The output's gp from `_gp` of the link table; false when not found.
bool find_link_gp(tov_link_info *info, tov_vma *gp) {
  // With no hash table the answer is "not found", and `*gp` is left unwritten, as on every other
  // false return.
  if (info->hash == nullptr) return false;
  tov_link_hash_entry *h = tov_link_hash_lookup(info->hash, "_gp", false, false, false);
  // Indirect and warning entries lead on; each step follows one link, and a
  // chain longer than the table is a cycle.
  for (int steps = 0; h != nullptr && steps < 1 << 20; ++steps) {
    switch (h->type) {
      case tov_link_hash_defined:
      case tov_link_hash_defweak:
        *gp = h->def_value;
        return true;
      // An entry of these types has no definition to take a value from, so the search ends and the
      // caller relocates without a link-wide gp.
      case tov_link_hash_undefined:
      case tov_link_hash_undefweak:
      case tov_link_hash_common:
        return false;
      case tov_link_hash_indirect:
      case tov_link_hash_warning:
        h = h->link;
        break;
      default:
        TOV_ABORT(kModule, "_tov_elf_mips_get_relocated_section_contents");
    }
  }
  // Reached when a link in the chain is null, or after 1 << 20 (1,048,576) steps.
  return false;
}

}  // namespace

// Returns `buffer` filled with the relocated contents, or null on failure, when the buffer may
// already be partly written. The caller supplies the buffer and keeps ownership of it on both
// paths; the relocation vector is freed here before every return that follows its allocation.
uint8_t *_tov_elf_mips_get_relocated_section_contents(tov *output, tov_link_info *info,
                                                      tov_link_order *order, uint8_t *buffer,
                                                      bool relocatable, tov_symbol **symbols) {
  if (order->kind != tov_indirect_link_order || order->u.indirect.section == nullptr ||
      order->u.indirect.section->owner == nullptr) {
    tov_set_error(tov_error_invalid_operation);
    return nullptr;
  }
  tov_section *in = order->u.indirect.section;
  tov *input = in->owner;
  if (buffer == nullptr) {
    tov_set_error(tov_error_invalid_operation);
    return nullptr;
  }
  int64_t bytes = tov_reloc_vector_size(input, in);
  if (bytes < 0) return nullptr;
  // An empty vector still asks for one byte, so a null result can only mean that the allocation
  // failed.
  auto *relocs = static_cast<tov_reloc_entry **>(tov_heap_alloc(bytes > 0 ? bytes : 1));
  if (relocs == nullptr) return nullptr;
  // A nonzero `input_size` takes precedence over `size`; the buffer must have room for whichever
  // is chosen.
  tov_size_type length = in->input_size != 0 ? in->input_size : in->size;
  if (!tov_read_section_contents(input, in, buffer, 0, length)) {
    std::free(relocs);
    return nullptr;
  }
  int32_t count = tov_read_section_relocs(input, in, relocs, symbols);
  // `bytes` also bounds the loop below: with 8-byte pointers, 40 bytes give 5 slots, so a count of
  // 6 is refused. A negative count keeps the error already set by the reader.
  if (count < 0 || (uint64_t)count > (uint64_t)bytes / sizeof(tov_reloc_entry *)) {
    std::free(relocs);
    if (count >= 0) tov_set_error(tov_error_bad_value);
    return nullptr;
  }
  tov_vma gp = 0;
  // The lookup runs only when the two targets differ. Otherwise `gp_found` is false and the 0 in
  // `gp` is never used.
  bool gp_found = output->target != input->target && find_link_gp(info, &gp);
  const tov_link_callbacks *cb = info->callbacks;
  for (int32_t i = 0; i < count; ++i) {
    tov_reloc_entry *r = relocs[i];
    if (r == nullptr) break;
    tov_symbol *sym = r->symbol_slot != nullptr ? *r->symbol_slot : nullptr;
    tov_reloc_status st;
    char *message = nullptr;
    // This test must come first: the branches below read `r->howto`, and so does the overflow
    // report. The status chosen here leads to the default case.
    if (sym == nullptr || r->howto == nullptr) {
      st = tov_reloc_other;
    } else if (gp_found && r->howto->special_function == mips_elf32_apply_gprel16_reloc) {
      // The relocation is recognised by its handler's address, not by its type number, and gets
      // the gp found above.
      st = mips_elf_apply_gp_relative(input, sym, r, in, relocatable, buffer, gp);
    } else {
      // A non-null output tells the generic code that the link is relocatable; a final link passes
      // null.
      st = tov_perform_relocation(input, r, buffer, in, relocatable ? output : nullptr,
                                  &message);
    }
    // The entry is appended before its status is examined, so one that is then reported as a
    // problem is already in the output section's list.
    if (relocatable && in->output_section != nullptr &&
        !_tov_append_output_reloc(in->output_section, r)) {
      std::free(relocs);
      return nullptr;
    }
    const char *name = sym != nullptr && sym->name != nullptr ? sym->name : "";
    bool go_on = true;
    switch (st) {
      case tov_reloc_ok:
        break;
      case tov_reloc_undefined:
        go_on = cb->undefined_symbol(info, name, input, in, r->address, true);
        break;
      case tov_reloc_dangerous:
        // The empty string stands in after a failed assertion, so the callback is never handed a
        // null message.
        TOV_ASSERT(kModule, message != nullptr);
        go_on = cb->reloc_dangerous(info, message != nullptr ? message : "", input, in,
                                    r->address);
        break;
      case tov_reloc_overflow:
        go_on = cb->reloc_overflow(info, nullptr, name, r->howto->name, r->addend, input, in,
                                   r->address);
        break;
      default:
        // A relocation the reader made from a broken input: no contents,
        // instead of ending the process.
        _tov_assert_failed(kModule, __LINE__);
        tov_set_error(tov_error_bad_value);
        go_on = false;
        break;
    }
    // A callback that returns false stops the section at this relocation; one that returns true
    // lets the loop go on despite the reported problem.
    if (!go_on) {
      std::free(relocs);
      return nullptr;
    }
  }
  // Only the array of pointers is released, not the entries, which the output section may now
  // refer to.
  std::free(relocs);
  return buffer;
}
