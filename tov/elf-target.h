// The target-vector operations every ELF32 vector shares, as one constant
// builder: a vector gets its name, byte order, match priority, twin of the
// other byte order and backend table, and every slot the generic ELF code
// fills.  The generic vectors (tov/elf32-gen.cc) use it as it stands; the
// MIPS vectors start from it and replace their own slots.
#pragma once

#include "tov/arch.h"
#include "tov/archive.h"
#include "tov/elf-discard.h"
#include "tov/elf-gc.h"
#include "tov/elf.h"
#include "tov/libtov.h"
#include "tov/opncls.h"
#include "tov/reloc.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"

// Slots with small bodies of their own (tov/elf32-gen.cc).
bool _tov_elf_set_arch_slot(tov *file, tov_architecture arch, uint32_t mach);
// The matching reader gets a bare pointer array with no capacity, so the caller has to size that
// array from this answer first. The builder installs the two as symtab_size_bound and
// read_symbol_table; a vector that replaces one of them must keep the pair in agreement.
int64_t _tov_elf_symtab_bound_slot(tov *file);
int32_t _tov_elf_read_symbols_slot(tov *file, tov_symbol **symbols);
// The dynamic table has its own bound and reader, installed as dynamic_symtab_size_bound and
// read_dynamic_symbols. An array sized from the static bound says nothing about the room the
// dynamic reader needs.
int64_t _tov_elf_dynamic_symtab_bound_slot(tov *file);
int32_t _tov_elf_read_dynamic_symbols_slot(tov *file, tov_symbol **symbols);
// Installed as synthesize_symbols. It works from symbol arrays the caller already holds, so both
// tables have to be read before the call, and each count must describe the array passed beside it.
// The result comes back through `out`, apart from the two input arrays.
int32_t _tov_elf_make_plt_symbols(tov *file, int32_t count, tov_symbol **symbols,
                                  int32_t dynamic_count, tov_symbol **dynamic_symbols,
                                  tov_symbol **out);
// Judges the name alone: no tov_symbol is passed, so the answer cannot depend on a symbol's
// section, flags or value.
bool _tov_elf_local_label_slot(tov *file, const char *name);
// Fills a record the caller supplies and returns nothing, so there is no failure result for the
// caller to test.
void _tov_elf_symbol_info_slot(tov *file, tov_symbol *symbol, tov_symbol_info *info);
// Answers the question only; what happens to a group is a separate slot, discard_group, which the
// builder fills with _tov_generic_keep_group.
bool _tov_elf_group_slot(tov *file, const tov_section *section);
// The result is untyped, so the caller must know the record type to cast it to. The builder puts
// it in get_line_numbers, apart from the find_nearest_line group of slots.
void *_tov_elf_get_lineno(tov *file, tov_symbol *symbol);

// Returns the vector by value, so a target can copy the result and overwrite single slots without
// touching the other vectors. The name, twin and backend are kept as pointers and must live as
// long as the vector. Two vectors can name each other as twins, because only the address is stored
// and a declaration of the other one is enough. The initializers are designated: they must stay in
// the order in which tov_target declares its members, and a member left out becomes zero or null,
// so a new slot needs an entry here if callers call it unchecked.
constexpr tov_target tov_elf32_target(const char *name, tov_endian order, uint8_t priority,
                                      const tov_target *twin, const tov_elf_backend *backend) {
  // One flag selects the accessors for section data and for headers, so the two cannot disagree:
  // with TOV_ENDIAN_LITTLE both read_data32 and read_header32 become tov_read_le32. Any order
  // other than TOV_ENDIAN_LITTLE gets the big-endian functions, while data_byte_order and
  // header_byte_order store the argument as given.
  bool little = order == TOV_ENDIAN_LITTLE;
  // The three format tables are indexed alike: entry 0 is a stub, then come object, archive and
  // core, so an entry must keep its place in all of them. Core files can be recognised and set up,
  // but their finish_write entry is a stub. Slots such as create_link_hash_table, final_link and
  // howto_for_reloc_code also hold failing stubs here; a target that supports those operations has
  // to replace them. An archive name of 15 characters plus the '/' pad fills the 16-byte name
  // field of an ar header.
  return tov_target{
      .name = name,
      .flavour = tov_target_elf_flavour,
      .data_byte_order = order,
      .header_byte_order = order,
      .allowed_file_flags = 0x181ff,
      .allowed_section_flags = 0x03c1a13f,
      .symbol_prefix_char = 0,
      .archive_name_pad_char = '/',
      .archive_name_max_len = 15,
      .match_priority = priority,
      .read_data64 = little ? tov_read_le64 : tov_read_be64,
      .read_data_signed64 = little ? tov_read_le64_signed : tov_read_be64_signed,
      .write_data64 = little ? tov_write_le64 : tov_write_be64,
      .read_data32 = little ? tov_read_le32 : tov_read_be32,
      .read_data_signed32 = little ? tov_read_le32_signed : tov_read_be32_signed,
      .write_data32 = little ? tov_write_le32 : tov_write_be32,
      .read_data16 = little ? tov_read_le16 : tov_read_be16,
      .read_data_signed16 = little ? tov_read_le16_signed : tov_read_be16_signed,
      .write_data16 = little ? tov_write_le16 : tov_write_be16,
      .read_header64 = little ? tov_read_le64 : tov_read_be64,
      .read_header_signed64 = little ? tov_read_le64_signed : tov_read_be64_signed,
      .write_header64 = little ? tov_write_le64 : tov_write_be64,
      .read_header32 = little ? tov_read_le32 : tov_read_be32,
      .read_header_signed32 = little ? tov_read_le32_signed : tov_read_be32_signed,
      .write_header32 = little ? tov_write_le32 : tov_write_be32,
      .read_header16 = little ? tov_read_le16 : tov_read_be16,
      .read_header_signed16 = little ? tov_read_le16_signed : tov_read_be16_signed,
      .write_header16 = little ? tov_write_le16 : tov_write_be16,
      .recognize_format = {_tov_stub_wrong_format, tov_elf32_recognise_object,
                           _tov_archive_recognize, tov_elf32_recognise_core},
      .init_format = {_tov_stub_false_invalid, tov_elf_make_object_data,
                      _tov_archive_init, tov_elf_make_core_data},
      .finish_write = {_tov_stub_false_invalid, _tov_elf_write_object_file,
                       _tov_archive_write_contents, _tov_stub_false_invalid},
      .close_and_release = _tov_elf_close_and_release,
      .release_cached_data = _tov_generic_release_memory,
      .init_new_section = _tov_elf_init_new_section,
      .read_section_contents = _tov_generic_read_section_contents,
      .read_section_window = _tov_generic_get_section_contents_in_window,
      .copy_private_file_data = _tov_stub_true,
      .merge_private_file_data = _tov_stub_true,
      .init_private_section_data = _tov_stub_section_init_true,
      .copy_private_section_data = _tov_stub_true,
      .copy_private_symbol_data = _tov_stub_true,
      .copy_private_header_data = _tov_stub_true,
      .set_private_flags = _tov_stub_true,
      .print_private_data = _tov_stub_true,
      .core_failing_command = _tov_core_stub_command,
      .core_failing_signal = _tov_core_stub_signal,
      .core_matches_executable = _tov_core_stub_matches,
      .core_process_id = _tov_core_stub_pid,
      // Archives: the symbol map in the COFF form, long names ending in
      // "/", member names never shortened.
      .read_archive_map = _tov_archive_read_symbol_map,
      .read_long_name_table = _tov_archive_read_long_names,
      .build_long_name_table = _tov_archive_build_long_names_slashed,
      .shorten_member_name = tov_dont_truncate_arname,
      .write_archive_map = _tov_archive_write_coff_symbol_map,
      .read_member_header = _tov_archive_read_header,
      .write_member_header = _tov_archive_write_header,
      .open_next_member = _tov_archive_next_member_generic,
      .member_at_map_index = _tov_archive_member_for_symbol,
      .stat_member = _tov_archive_stat_member,
      .refresh_map_timestamp = _tov_stub_true,
      .symtab_size_bound = _tov_elf_symtab_bound_slot,
      .read_symbol_table = _tov_elf_read_symbols_slot,
      .new_empty_symbol = _tov_elf_new_symbol,
      .print_symbol = _tov_stub_void,
      .get_symbol_info = _tov_elf_symbol_info_slot,
      .is_local_label_name = _tov_elf_local_label_slot,
      .is_target_special_symbol = _tov_stub_false_invalid,
      .get_line_numbers = _tov_elf_get_lineno,
      .find_nearest_line = _tov_elf_locate_line,
      .find_nearest_line_with_discriminator = _tov_elf_locate_line_discriminator,
      .find_symbol_line = _tov_elf_locate_symbol_line,
      .find_inliner_info = _tov_elf_locate_inline_caller,
      .make_debug_symbol = _tov_stub_null_invalid,
      .read_mini_symbols = _tov_generic_read_mini_symbols,
      .mini_symbol_to_symbol = _tov_generic_mini_symbol_to_symbol,
      .reloc_vector_size = _tov_elf_reloc_bound,
      .read_section_relocs = _tov_elf_collect_section_relocs,
      .howto_for_reloc_code = _tov_stub_null_invalid,
      .howto_for_reloc_name = _tov_stub_null_invalid,
      .set_arch_and_mach = _tov_elf_set_arch_slot,
      .write_section_contents = _tov_elf_write_section_bytes,
      .header_size = _tov_elf_header_bytes,
      .relocated_section_contents = tov_generic_get_relocated_section_contents,
      .relax_section = _tov_stub_false_invalid,
      .create_link_hash_table = _tov_stub_null_invalid,
      .free_link_hash_table = _tov_stub_void,
      .add_symbols_to_link = _tov_elf32_generic_add_symbols,
      .link_symbols_only = _tov_generic_symbols_only_section,
      .copy_symbol_type = _tov_elf_copy_symbol_type,
      .final_link = _tov_stub_false_invalid,
      .split_section = _tov_stub_false_invalid,
      .gc_sections = tov_elf_collect_unused_sections,
      .check_input_section_flags = tov_elf_resolve_input_section_flags,
      .merge_sections = _tov_elf_merge_mergeable_sections,
      .is_group_section = _tov_elf_group_slot,
      .discard_group = _tov_generic_keep_group,
      .note_already_linked = _tov_elf_check_duplicate_section,
      .define_common_symbol = _tov_stub_false_invalid,
      .dynamic_symtab_size_bound = _tov_elf_dynamic_symtab_bound_slot,
      .read_dynamic_symbols = _tov_elf_read_dynamic_symbols_slot,
      .synthesize_symbols = _tov_elf_make_plt_symbols,
      .dynamic_reloc_size_bound = _tov_elf_dynamic_reloc_bound,
      .read_dynamic_relocs = _tov_elf_collect_dynamic_relocs,
      .other_byte_order_target = twin,
      .backend_data = backend,
  };
}
