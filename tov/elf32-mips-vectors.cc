// The MIPS target vectors: `elf32-tradlittlemips`, the first entry of the
// target registry, the default target and the target of the registry's
// aliases, and its twin of the other byte order `elf32-tradbigmips`,
// which recognition reaches for big-endian MIPS objects.  Both take the
// shared ELF32 operations and the trad backend table, with the MIPS
// relocation lookups and local-label test in their own slots.
//
// The IRIX, FreeBSD and VxWorks variants are not built: nothing in the
// system selects them, and the IRIX test answers 0 for every vector here.
#include "tov/elf-private.h"
#include "tov/elf-final.h"
#include "tov/elfxx-mips-final.h"
#include "tov/elf-target.h"
#include "tov/elf32-mips.h"
#include "tov/elfxx-mips-flags.h"
#include "tov/elfxx-mips-lines.h"
#include "tov/elfxx-mips-link.h"
#include "tov/elfxx-mips-output.h"
#include "tov/elfxx-mips-relax.h"

namespace {

constexpr tov_target mips_trad_vector(const char *name, tov_endian order,
                                      const tov_target *twin) {
  tov_target t = tov_elf32_target(name, order, 1, twin, &mips_elf32_trad_backend);
  // The ELF link: symbols through the ELF adder into the MIPS link table
  // (an ELF table), the output through the MIPS final link.
  t.create_link_hash_table = _tov_mips_elf_alloc_link_table;
  t.free_link_hash_table = _tov_mips_elf_free_link_table;
  t.add_symbols_to_link = tov_elf_add_input_symbols;
  t.final_link = _tov_mips_elf_final_link;
  // Relocated contents (for debugging readers and the generic final link
  // into the simple formats) through the generic engine with the output's
  // _gp.
  t.relocated_section_contents = _tov_elf_mips_get_relocated_section_contents;
  t.relax_section = _tov_mips_elf_shrink_micromips_code;
  t.init_private_section_data = _tov_elf_init_output_section_data;
  t.copy_private_file_data = _tov_elf_copy_private_file_data;
  t.copy_private_section_data = _tov_elf_copy_section_data;
  t.copy_private_symbol_data = _tov_elf_copy_symbol_data;
  t.copy_private_header_data = _tov_elf_copy_file_header_data;
  t.print_symbol = _tov_elf_show_symbol;
  t.is_target_special_symbol = _tov_mips_elf_is_special_local_symbol;
  t.write_section_contents = _tov_mips_elf_store_section_bytes;
  t.define_common_symbol = _tov_generic_place_common_symbol;

  t.is_local_label_name = mips_elf32_is_compiler_label;
  t.howto_for_reloc_code = mips_elf32_howto_for_reloc_code;
  t.howto_for_reloc_name = mips_elf32_find_howto_by_name;
  t.init_new_section = _tov_mips_elf_attach_section_data;
  t.merge_private_file_data = _tov_mips_elf_reconcile_input_flags;
  t.set_private_flags = _tov_mips_elf_store_private_flags;
  t.print_private_data = _tov_mips_elf_describe_private_flags;
  t.find_nearest_line = _tov_mips_elf_locate_source_line;
  t.find_inliner_info = _tov_mips_elf_find_inlining_caller;
  t.relocated_section_contents = _tov_elf_mips_get_relocated_section_contents;
  return t;
}

}  // namespace

constinit const tov_target tov_elf32_tradlittlemips_vec =
    mips_trad_vector("elf32-tradlittlemips", TOV_ENDIAN_LITTLE, &tov_elf32_tradbigmips_vec);
constinit const tov_target tov_elf32_tradbigmips_vec =
    mips_trad_vector("elf32-tradbigmips", TOV_ENDIAN_BIG, &tov_elf32_tradlittlemips_vec);
