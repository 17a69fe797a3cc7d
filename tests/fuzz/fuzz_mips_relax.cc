// Feeds untrusted relocations to the microMIPS relaxation: a code section
// of the first byte's size (its contents from the next bytes, in a heap
// buffer of exactly that size) and (type, offset, symbol) triples of the
// types the relaxation looks at and their partners, against four local
// symbols (the section's own symbol, a function, a microMIPS function, one
// of another section) and four link entries, relaxed pass after pass as
// the linker's driver does (at most 16 passes).  Nothing may read or write
// outside the section, hang or abort.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tov/elf.h"
#include "tov/elf32-mips.h"
#include "tov/elflink.h"
#include "tov/elfxx-mips-link.h"
#include "tov/elfxx-mips-relax.h"
#include "tov/elfxx-mips.h"
#include "tov/libtov.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "mips_fuzz_inputs.h"
#include "quiet_library.h"

namespace {

constexpr uint8_t kTypes[] = {R_MICROMIPS_26_S1, R_MICROMIPS_PC16_S1, R_MICROMIPS_HI16,
                              R_MICROMIPS_LO16,  R_MICROMIPS_GOT16,   R_MIPS_HI16,
                              R_MIPS_LO16,       R_MIPS_32,           R_MICROMIPS_PC10_S1,
                              R_MIPS_NONE};

void relax(const uint8_t *data, size_t size, tov *output, tov *input, bool insn32) {
  tov_link_info info{};
  info.hash = _tov_mips_elf_alloc_link_table(output);
  if (info.hash == nullptr) return;
  info.output = output;
  info.executable = 1;
  info.keep_memory = 1;
  _tov_mips_elf_set_insn32_and_eh_reloc(&info, insn32, R_MIPS_EH);

  uint32_t section_size = data[0] % 96;
  uint8_t *buffer = static_cast<uint8_t *>(std::malloc(section_size ? section_size : 1));
  size_t have = size - 1 < section_size ? size - 1 : section_size;
  std::memset(buffer, 0, section_size ? section_size : 1);
  std::memcpy(buffer, data + 1, have);

  tov_section out_text{}, out_data{}, text{}, data_sec{};
  out_text.vma = 0x9d000000;
  out_data.vma = 0x9d000800;
  text.name = ".text";
  text.owner = input;
  text.size = section_size;
  text.flags = SEC_CODE | SEC_RELOC | SEC_IN_MEMORY | SEC_HAS_CONTENTS;
  text.contents = buffer;
  text.output_section = &out_text;
  text.output_offset = 0x10;
  data_sec.name = ".data";
  data_sec.owner = input;
  data_sec.output_section = &out_data;
  tov_elf_section_data text_data{};
  tov_elf_internal_section_header rel_hdr{};
  rel_hdr.sh_entsize = 8;
  text_data.rel.hdr = &rel_hdr;
  text_data.this_idx = 1;
  text.format_data = &text_data;

  tov_elf_internal_symbol locals[4] = {};
  locals[1].st_info = STT_SECTION;
  locals[1].st_shndx = 1;
  locals[2].st_info = STT_FUNC;
  locals[2].st_shndx = 1;
  locals[2].st_value = 0x20;
  locals[3].st_info = STT_FUNC;
  locals[3].st_shndx = 1;
  locals[3].st_value = 0x30;
  locals[3].st_other = 0x80;
  tov_elf_link_hash_entry *globals[4] = {};
  const char *const names[4] = {"g", "m", "w", "a"};
  if (!fuzz::make_link_entries(info, names, globals)) {
    std::free(buffer);
    _tov_mips_elf_free_link_table(info.hash);
    return;
  }
  globals[0]->generic.type = tov_link_hash_defined;
  globals[0]->generic.def_section = &data_sec;
  globals[0]->generic.def_value = 0x40;
  globals[1]->generic.type = tov_link_hash_defined;
  globals[1]->generic.def_section = &text;
  globals[1]->generic.def_value = 0x13;
  globals[1]->st_other = 0x80;
  globals[2]->generic.type = tov_link_hash_undefweak;
  globals[3]->generic.type = tov_link_hash_defined;
  globals[3]->generic.def_section = &tov_abs_section;
  globals[3]->generic.def_value = 0x7ff0;
  tov_elf_obj_data *d = tov_elf_data(input);
  d->symtab_hdr.sh_info = 4;
  d->symtab_hdr.sh_entsize = 16;
  d->symtab_hdr.sh_size = 8 * 16;
  d->symtab_hdr.contents = reinterpret_cast<uint8_t *>(locals);
  d->sym_hashes = globals;

  std::vector<tov_elf_internal_reloc> rels;
  for (size_t i = 1 + section_size; i + 3 <= size; i += 3)
    rels.push_back({static_cast<uint32_t>(data[i + 1] % 100),
                    elf32_r_info(data[i + 2] % 8, kTypes[data[i] % sizeof kTypes]), 0});
  text.reloc_count = static_cast<uint32_t>(rels.size());
  rel_hdr.sh_size = text.reloc_count * 8;
  text_data.relocs = rels.data();
  if (!rels.empty()) {
    bool again = true;
    for (int pass = 0; again && pass < 16; ++pass)
      if (!_tov_mips_elf_shrink_micromips_code(input, &text, &info, &again)) break;
  }
  d->sym_hashes = nullptr;
  d->symtab_hdr.contents = nullptr;
  std::free(buffer);
  _tov_mips_elf_free_link_table(info.hash);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_library();
  if (size < 1) return 0;
  fuzz::with_mips_files([&](tov *output, tov *input) {
    tov_elf_data(input)->header.e_flags = 0x72ff1005u;
    relax(data, size, output, input, (data[0] & 0x80) != 0);
  });
  return 0;
}
