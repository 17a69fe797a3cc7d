// Feeds untrusted bytes to the MIPS back end.  As a file: recognition
// through the two MIPS vectors (the MIPS section types, `.reginfo` and
// options records, the MIPS symbol indices and relocation descriptions).
// As a relocation run: a section of the first byte's size and a list of
// (type, address) pairs applied through the special functions, the field
// readers and the store, in a buffer exactly the section's size.  Nothing
// may read or write outside it, hang or abort.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tov/elf.h"
#include "tov/elf32-mips.h"
#include "tov/elfxx-mips.h"
#include "tov/format.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"
#include "tov/tovio.h"
#include "quiet_library.h"

namespace {

using fuzz::quiet;

void read_file(const uint8_t *data, size_t size, const tov_target *target) {
  tov *file = tov_new_descriptor();
  if (file == nullptr) return;
  if (!tov_switch_to_memory_write(file)) {
    _tov_free_descriptor(file);
    return;
  }
  file->filename = "fuzz.o";
  file->target = target;
  tov_write_bytes(data, static_cast<int64_t>(size), file);
  file->direction = tov_dir_read;
  tov_file_seek(file, 0, 0);
  if (target->recognize_format[tov_format_object](file) != nullptr) {
    file->format = tov_format_object;
    std::vector<tov_symbol *> syms;
    int64_t bound = target->symtab_size_bound(file);
    if (bound > 0 && bound < (int64_t{1} << 24)) {
      syms.resize(static_cast<size_t>(bound) / sizeof(tov_symbol *) + 1);
      if (target->read_symbol_table(file, syms.data()) < 0) syms.clear();
    }
    for (tov_section *s = file->sections; s != nullptr; s = s->next) {
      int64_t rbound = target->reloc_vector_size(file, s);
      if (rbound > 0 && rbound < (int64_t{1} << 24)) {
        std::vector<tov_reloc_entry *> rel(static_cast<size_t>(rbound) / sizeof(void *) + 1);
        target->read_section_relocs(file, s, rel.data(), syms.empty() ? nullptr : syms.data());
      }
    }
  }
  tov_close_no_write(file);
}

void run_relocations(const uint8_t *data, size_t size, const tov_target *target) {
  if (size < 2) return;
  tov *file = tov_new_descriptor();
  if (file == nullptr) return;
  file->filename = "fuzz.o";
  file->target = target;
  file->format = tov_format_object;
  if (!tov_elf_make_object_data(file)) {
    _tov_free_descriptor(file);
    return;
  }
  tov_elf_data(file)->header.e_flags = data[1] & 1 ? 0x10990000u : 0x70001005u;
  uint32_t section_size = data[0] % 48;
  std::vector<uint8_t> contents(data + 2, data + 2 + std::min<size_t>(size - 2, section_size));
  contents.resize(section_size);
  // Heap storage of exactly the section's size, so a stray access shows.
  uint8_t *buffer = static_cast<uint8_t *>(std::malloc(section_size ? section_size : 1));
  if (section_size) std::memcpy(buffer, contents.data(), section_size);

  tov_section out{};
  out.vma = 0x1000;
  tov_section sec{};
  sec.name = ".text";
  sec.owner = file;
  sec.size = section_size;
  sec.output_section = &out;
  tov_symbol sym{file, "s", 0x123, TOVSYM_LOCAL, &sec, nullptr};
  tov_link_info info{};

  std::vector<tov_elf_internal_reloc> rels;
  for (size_t i = 2 + section_size; i + 3 <= size; i += 3)
    rels.push_back({static_cast<uint32_t>(data[i + 1] % 64), elf32_r_info(1, data[i]),
                    static_cast<int32_t>(data[i + 2])});
  for (size_t i = 0; i < rels.size(); ++i) {
    const tov_elf_internal_reloc &r = rels[i];
    uint32_t type = elf32_r_type(r.r_info);
    const tov_reloc_howto *howto = mips_elf32_howto_for_type(type, false);
    if (howto == nullptr) continue;
    tov_vma addend = 0;
    mips_elf_read_field_addend(file, &r, howto, buffer, section_size, &addend);
    mips_elf_add_paired_lo16_addend(file, &r, rels.data() + rels.size(), buffer, section_size,
                                    &addend);
    info.relocatable = (r.r_addend & 1) != 0;
    mips_elf_perform_relocation(&info, howto, &r, addend + 0x1234, file, &sec, buffer,
                                (r.r_addend & 2) != 0);
    if (howto->special_function != nullptr) {
      tov_reloc_entry e{};
      tov_symbol *slot = &sym;
      e.symbol_slot = &slot;
      e.address = r.r_offset;
      e.addend = static_cast<tov_vma>(r.r_addend);
      e.howto = howto;
      char *message = nullptr;
      howto->special_function(file, &e, &sym, buffer, &sec, nullptr, &message);
    }
  }
  mips_elf_hi16_run_end();
  mips_elf_walk_options(file, buffer, section_size, ".options",
                        [](tov *, const uint8_t *, uint64_t, void *) {}, nullptr);
  std::free(buffer);
  _tov_free_descriptor(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_library();
  for (const tov_target *target : {&tov_elf32_tradlittlemips_vec, &tov_elf32_tradbigmips_vec}) {
    read_file(data, size, target);
    run_relocations(data, size, target);
  }
  return 0;
}
