// Feeds untrusted relocations to the MIPS relocation of an input section:
// a section of the first byte's size (its contents from the next bytes,
// in a heap buffer of exactly that size) and (type, offset, symbol) triples
// against four local symbols (a section symbol, a function, a microMIPS
// function, one of a discarded section) and four link entries (defined,
// microMIPS, undefined weak, undefined), relocated once in a final link
// and once in a relocatable one.  Nothing may read or write outside the
// section, hang or abort.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tov/elf.h"
#include "tov/elf32-mips.h"
#include "tov/elflink.h"
#include "tov/elfxx-mips-link.h"
#include "tov/elfxx-mips-relocate.h"
#include "tov/elfxx-mips.h"
#include "tov/libtov.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "mips_fuzz_inputs.h"
#include "quiet_library.h"

namespace {

using fuzz::quiet;
// The three handlers ignore their arguments and answer true, whatever is reported.
bool yes_warning(tov_link_info *, const char *, const char *, tov *, tov_section *, uint32_t) {
  return true;
}
bool yes_undefined(tov_link_info *, const char *, tov *, tov_section *, uint32_t, bool) {
  return true;
}
bool yes_overflow(tov_link_info *, tov_link_hash_entry *, const char *, const char *, uint32_t,
                  tov *, tov_section *, uint32_t) {
  return true;
}

// Built once during static initialisation and shared by both links; members not set here stay
// value-initialised.
const tov_link_callbacks kCallbacks = [] {
  tov_link_callbacks c{};
  c.warning = yes_warning;
  c.undefined_symbol = yes_undefined;
  c.reloc_overflow = yes_overflow;
  c.print_error = quiet;
  return c;
}();

// Relocates the input once. Each call builds its own link table, sections and copy of the
// contents, so the relocatable run does not start from bytes the final one patched. Only the two
// descriptors carry over between calls. Needs size >= 1, or size - 1 below would wrap.
void relocate(const uint8_t *data, size_t size, tov *output, tov *input, bool relocatable) {
  tov_link_info info{};
  info.hash = _tov_mips_elf_alloc_link_table(output);
  if (info.hash == nullptr) return;
  info.output = output;
  info.callbacks = &kCallbacks;
  info.executable = !relocatable;
  info.relocatable = relocatable;

  // With data[0] = 0x85 (133) the size is 5: contents come from data[1] to data[5] and triples
  // start at data[6].
  uint32_t section_size = data[0] % 64;
  // malloc(0) may return null, so an empty section still gets one byte.
  uint8_t *buffer = static_cast<uint8_t *>(std::malloc(section_size ? section_size : 1));
  // A short input fills only the front of the section and the rest stays zero: size 4 with section
  // size 10 copies 3 bytes and leaves no triples.
  size_t have = size - 1 < section_size ? size - 1 : section_size;
  std::memset(buffer, 0, section_size ? section_size : 1);
  std::memcpy(buffer, data + 1, have);

  tov_section out_text{}, out_data{}, text{}, data_sec{}, gone{};
  out_text.vma = 0x9d000000;
  // In another 256 MB region than .text, so a MIPS region jump from .text cannot reach it.
  out_data.vma = 0xa0000000;
  text.name = ".text";
  text.owner = input;
  text.size = section_size;
  text.output_section = &out_text;
  text.output_offset = 0x10;
  data_sec.name = ".data";
  data_sec.owner = input;
  data_sec.output_section = &out_data;
  gone.name = ".gone";
  gone.owner = input;
  gone.output_section = &tov_abs_section;
  tov_elf_section_data text_data{};
  tov_elf_internal_section_header rel_hdr{};
  rel_hdr.sh_entsize = 8;
  text_data.rel.hdr = &rel_hdr;
  text.format_data = &text_data;

  tov_elf_internal_symbol locals[4] = {};
  locals[1].st_info = STT_SECTION;
  locals[2].st_info = STT_FUNC;
  locals[2].st_value = 0x20;
  locals[3].st_info = STT_FUNC;
  locals[3].st_value = 0x31;
  locals[3].st_other = 0x80;
  // Runs parallel to locals: entry i is the section of locals[i], with the undefined section for
  // the null symbol 0.
  tov_section *local_sections[4] = {&tov_und_section, &data_sec, &text, &gone};
  tov_elf_link_hash_entry *globals[4] = {};
  const char *const names[4] = {"g", "m", "w", "u"};
  if (!fuzz::make_link_entries(info, names, globals)) {
    std::free(buffer);
    _tov_mips_elf_free_link_table(info.hash);
    return;
  }
  globals[0]->generic.type = tov_link_hash_defined;
  globals[0]->generic.def_section = &data_sec;
  globals[0]->generic.def_value = 0x40;
  globals[0]->regular_def = 1;
  globals[1]->generic.type = tov_link_hash_defined;
  globals[1]->generic.def_section = &text;
  globals[1]->generic.def_value = 0x103;
  globals[1]->regular_def = 1;
  globals[1]->st_other = 0x80;
  globals[2]->generic.type = tov_link_hash_undefweak;
  globals[3]->generic.type = tov_link_hash_undefined;
  tov_elf_obj_data *d = tov_elf_data(input);
  // Symbols 0-3 are the locals and 4-7 the link entries, so number 6 means globals[2], the
  // undefined weak one. The size covers all eight at 16 bytes each.
  d->symtab_hdr.sh_info = 4;
  d->symtab_hdr.sh_entsize = 16;
  d->symtab_hdr.sh_size = 8 * 16;
  d->sym_hashes = globals;

  std::vector<tov_elf_internal_reloc> rels;
  // A trailing group of one or two bytes is dropped. Offsets reach 71 while the section has at
  // most 63 bytes, so some lie past its end. Bytes 04 50 06 give type 4, offset 80 % 72 = 8,
  // symbol 6.
  for (size_t i = 1 + section_size; i + 3 <= size; i += 3)
    rels.push_back({static_cast<uint32_t>(data[i + 1] % 72),
                    elf32_r_info(data[i + 2] % 8, data[i]), 0});
  text.reloc_count = static_cast<uint32_t>(rels.size());
  rel_hdr.sh_size = text.reloc_count * 8;
  if (!rels.empty())
    _tov_mips_elf_relocate_section(output, &info, input, &text, buffer, rels.data(), locals,
                                   local_sections);
  // globals lives on this stack frame but the descriptor outlives it, so the pointer must be
  // cleared before returning.
  d->sym_hashes = nullptr;
  std::free(buffer);
  _tov_mips_elf_free_link_table(info.hash);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_library();
  if (size < 1) return 0;
  fuzz::with_mips_files([&](tov *output, tov *input) {
    // Bit 0x80 does not affect the section size, since 128 is a multiple of 64, so either flags
    // value can meet any size.
    tov_elf_data(input)->header.e_flags = data[0] & 0x80 ? 0x72ff1005u : 0x70001005u;
    relocate(data, size, output, input, false);
    relocate(data, size, output, input, true);
  });
  return 0;
}
