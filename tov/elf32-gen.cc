// The generic ELF32 targets `elf32-little` and `elf32-big`: the generic
// backend table, its placeholder relocation description, the add-symbols
// operation that refuses inputs with relocations, and the small slot
// bodies every ELF vector shares (tov/elf-target.h).
//
// Having no relocation of their own, the generic vectors link like the
// simple formats: the generic link hash table and the generic final link;
// only their symbols are added by the ELF symbol adder (tov/elflink.h).
//
// A file of any machine that no MIPS vector takes is read through these
// vectors; their relocations all show the description "UNKNOWN".
#include "tov/elf-target.h"

#include "tov/arch.h"
#include "tov/elf-discard.h"
#include "tov/elf.h"
#include "tov/elflink.h"
#include "tov/simple.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"

const tov_reloc_howto elf32_generic_howto = {
    .type = 0,
    .rightshift = 0,
    .size = 0,
    .bitsize = 0,
    .pc_relative = false,
    .bitpos = 0,
    .complain_on_overflow = complain_overflow_dont,
    .special_function = nullptr,
    .name = "UNKNOWN",
    .partial_inplace = false,
    .src_mask = 0,
    .dst_mask = 0,
    .pcrel_offset = false,
};

void _tov_elf32_generic_info_to_howto(tov *, tov_reloc_entry *entry,
                                      const tov_elf_internal_reloc *) {
  entry->howto = &elf32_generic_howto;
}

void _tov_elf32_generic_info_to_howto_rel(tov *, tov_reloc_entry *entry,
                                          const tov_elf_internal_reloc *) {
  entry->howto = &elf32_generic_howto;
}

namespace {

struct reloc_check {
  bool failed;
};

void refuse_relocated_section(tov *file, tov_section *section, void *data) {
  if (!(section->flags & SEC_RELOC)) return;
  _tov_error_handler("%B: Relocations in generic ELF (EM: %d)", file,
                     static_cast<int>(tov_elf_data(file)->header.e_machine));
  tov_set_error(tov_error_wrong_format);
  static_cast<reloc_check *>(data)->failed = true;
}

}  // namespace

bool _tov_elf32_generic_add_symbols(tov *file, tov_link_info *info) {
  reloc_check check{false};
  tov_map_over_sections(file, refuse_relocated_section, &check);
  if (check.failed) return false;
  // The MIPS vectors share this slot until the MIPS link table exists: the
  // MIPS symbol hooks need it, so their objects are not added through the
  // generic table.  Archives are searched all the same: each member is
  // added through its own vector.
  if (file->format == tov_format_object && tov_elf_backend_of(file) != &elf32_generic_backend) {
    tov_set_error(tov_error_invalid_operation);
    return false;
  }
  return tov_elf_add_input_symbols(file, info);
}

bool _tov_elf_choose_arch_mach(tov *file, uint32_t arch, uint32_t mach) {
  const tov_elf_backend *b = tov_elf_backend_of(file);
  if (arch != 0 && b != nullptr && b->architecture != 0 && b->architecture != arch) return false;
  return tov_default_set_arch_and_mach(file, static_cast<tov_architecture>(arch), mach);
}

// ---------------------------------------------------------------------
// Slot bodies shared by the ELF vectors.

bool _tov_elf_set_arch_slot(tov *file, tov_architecture arch, uint32_t mach) {
  return _tov_elf_choose_arch_mach(file, arch, mach);
}
int64_t _tov_elf_symtab_bound_slot(tov *file) { return _tov_elf_symbol_table_bound(file); }
int32_t _tov_elf_read_symbols_slot(tov *file, tov_symbol **symbols) {
  return _tov_elf_collect_symbols(file, symbols);
}
int64_t _tov_elf_dynamic_symtab_bound_slot(tov *file) {
  return _tov_elf_dynamic_symbol_table_bound(file);
}
int32_t _tov_elf_read_dynamic_symbols_slot(tov *file, tov_symbol **symbols) {
  return _tov_elf_collect_dynamic_symbols(file, symbols);
}
int32_t _tov_elf_make_plt_symbols(tov *, int32_t, tov_symbol **, int32_t, tov_symbol **,
                                  tov_symbol **out) {
  // No backend of this system gives "@plt" symbol values.
  if (out != nullptr) *out = nullptr;
  return 0;
}
bool _tov_elf_local_label_slot(tov *file, const char *name) {
  return _tov_elf_is_local_label_name(file, name);
}
void _tov_elf_symbol_info_slot(tov *file, tov_symbol *symbol, tov_symbol_info *info) {
  _tov_elf_symbol_info(file, symbol, info);
}
bool _tov_elf_group_slot(tov *file, const tov_section *section) {
  return _tov_elf_section_in_group(file, section);
}
void *_tov_elf_get_lineno(tov *, tov_symbol *) {
  TOV_ABORT("tov/elf", "_tov_elf_get_lineno");
}

// ---------------------------------------------------------------------
// The generic backend and its two vectors.

// Hooks the generic code answers itself when they are null stay null;
// flag word 0x2c2038.
const tov_elf_backend elf32_generic_backend = {
    .architecture = 0,
    .private_data_id = 0x1f,
    .machine_code = 0,
    .os_abi = 0,
    .max_page_size = 1,
    .min_page_size = 1,
    .common_page_size = 1,
    .dynamic_section_flags = 0x104103,
    .target_data = nullptr,
    .rela_info_to_howto = _tov_elf32_generic_info_to_howto,
    .rel_info_to_howto = _tov_elf32_generic_info_to_howto_rel,
    .symbol_is_global = nullptr,
    .on_object_recognised = nullptr,
    .on_symbol_read = nullptr,
    .on_symbol_table_read = nullptr,
    .symbol_type_hook = nullptr,
    .archive_symbol_lookup = _tov_elf_find_archive_symbol,
    .name_local_section_symbols = nullptr,
    .on_section_header_write = nullptr,
    .section_from_header = _tov_elf_generic_section_from_header,
    .convert_section_flags = nullptr,
    .lookup_special_section = _tov_elf_lookup_special_section,
    .section_from_segment = nullptr,
    .set_section_header = nullptr,
    .section_index_hook = nullptr,
    .on_symbol_added = nullptr,
    .symbol_added_acts_on_other = 0,
    .on_symbol_output = nullptr,
    .create_dynamic_sections = nullptr,
    .skip_section_dynsym = nullptr,
    .reloc_formats_compatible = _tov_elf_relocs_compatible_if_same_target,
    .scan_relocs = nullptr,
    .scan_rel_table_quick = nullptr,
    .process_directives = nullptr,
    .drop_unneeded_library = nullptr,
    .adjust_dynamic_symbol = nullptr,
    .size_sections_always = nullptr,
    .size_dynamic_sections = nullptr,
    .choose_index_sections = _tov_stub_void,
    .relocate_section = nullptr,
    .finish_dynamic_symbol = nullptr,
    .finish_dynamic_sections = nullptr,
    .before_layout = nullptr,
    .final_write_fixups = nullptr,
    .extra_program_headers = nullptr,
    .adjust_segment_map = nullptr,
    .adjust_program_headers = nullptr,
    .gc_keep_roots = nullptr,
    .gc_keep_dynamic_refs = nullptr,
    .gc_reloc_target_section = nullptr,
    .gc_keep_extra_sections = nullptr,
    .gc_after_sweep = nullptr,
    .finish_file_header = nullptr,
    .print_symbol_text = nullptr,
    .output_local_arch_symbols = nullptr,
    .output_arch_symbols = nullptr,
    .merge_indirect_symbol = _tov_elf_merge_indirect_symbol,
    .hide_symbol = _tov_elf_hide_link_symbol,
    .fix_symbol = nullptr,
    .merge_symbol_other = nullptr,
    .dynamic_tag_name = nullptr,
    .ignore_undefined_symbol = nullptr,
    .output_relocs = nullptr,
    .count_output_relocs = nullptr,
    .read_prstatus_note = nullptr,
    .read_psinfo_note = nullptr,
    .write_core_note = nullptr,
    .section_flag_from_name = nullptr,
    .reloc_class = _tov_elf_plain_reloc_class,
    .discard_info = nullptr,
    .keep_relocs_to_discarded = nullptr,
    .discarded_reloc_action = _tov_elf_discarded_reloc_action,
    .eh_frame_address_size = nullptr,
    .eh_frame_fde_may_be_relative = nullptr,
    .eh_frame_lsda_may_be_relative = nullptr,
    .encode_eh_address = nullptr,
    .write_section = nullptr,
    .mips_irix_mode = nullptr,
    .mips_reloc_howto = nullptr,
    .ecoff_debug_format = nullptr,
    .image_from_memory = nullptr,
    .plt_symbol_value = nullptr,
    .is_common_definition = _tov_elf_sym_is_common,
    .common_symbol_index = nullptr,
    .common_symbol_section = _tov_elf_library_common_section,
    .merge_symbol_hook = nullptr,
    .symbol_gets_hash_entry = nullptr,
    .type_is_function = _tov_elf_type_is_function,
    .function_symbol_size = _tov_elf_symbol_function_size,
    .link_order_error_report = _tov_default_error_handler,
    .plt_reloc_section_name = nullptr,
    .machine_code_alt1 = 0,
    .machine_code_alt2 = 0,
    .size_info = &elf32_size_info,
    .special_section_table = nullptr,
    .got_reserved_bytes = 0,
    .got_entry_size = nullptr,
    .attr_vendor_name = nullptr,
    .attr_section_name = nullptr,
    .attr_arg_type = nullptr,
    .attr_section_type = SHT_GNU_ATTRIBUTES,
    .attr_order = nullptr,
    .attr_unknown_tag = nullptr,
    .compact_eh_table_encoding = nullptr,
    .tls_segment_alignment = 1,
    .collect_constructors = 0,
    .allow_symbol_type_change = 0,
    .may_use_rel = 0,
    .may_use_rela = 1,
    .default_use_rela = 1,
    .rela_for_plt_and_copy = 1,
    .unused_bit6 = 0,
    .addresses_sign_extend = 0,
    .wants_got_plt = 0,
    .plt_read_only = 0,
    .defines_plt_symbol = 0,
    .plt_not_loaded = 0,
    .plt_alignment_log2 = 2,
    .supports_gc_sections = 0,
    .supports_refcount = 0,
    .defines_got_symbol = 1,
    .has_dynamic_bss = 1,
    .zero_segment_physical_address = 0,
    .default_executable_stack = 1,
};

namespace {

constexpr tov_target generic_elf_vector(const char *name, tov_endian order,
                                        const tov_target *twin) {
  tov_target t = tov_with_generic_link(
      tov_elf32_target(name, order, 2, twin, &elf32_generic_backend));
  t.add_symbols_to_link = _tov_elf32_generic_add_symbols;
  // Collection is an ELF operation of every ELF vector; over the generic
  // table it only warns that the option is ignored.
  t.gc_sections = tov_elf_collect_unused_sections;
  t.howto_for_reloc_code = _tov_default_howto_for_reloc_code;
  return t;
}

}  // namespace

constinit const tov_target tov_elf32_little_vec =
    generic_elf_vector("elf32-little", TOV_ENDIAN_LITTLE, &tov_elf32_big_vec);
constinit const tov_target tov_elf32_big_vec =
    generic_elf_vector("elf32-big", TOV_ENDIAN_BIG, &tov_elf32_little_vec);
