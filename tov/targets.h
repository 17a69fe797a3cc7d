// Target vectors and the target registry.
//
// All format-specific behaviour is reached through a target vector,
// `tov_target`: a constant record of a few descriptive values and a fixed
// sequence of 101 operations, filled by designated initialisers.  Every
// descriptor points at one.  This module holds the stub operations that
// fill the slots a format does not support, the registry (the list of
// targets built into the program, in recognition order), the default
// target, the alias table of target triplets and the lookups by name.
//
// Formats that are not built yet stand in the registry as entries whose
// recognisers refuse every file (tov/targets.cc), so the list of names and
// the lookups answer as they will once the formats land.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tov/tov.h"
#include "tov/reloc.h"
#include "tov/libtov.h"
#include "tov/section.h"
#include "tov/symbols.h"

struct stat;
struct tov_link_info;
struct tov_link_hash_table;
struct tov_link_hash_entry;
struct tov_link_order;
struct tov_section_flag_info;
struct tov_symbol_info;
struct tov_archive_map_entry;
enum tov_architecture : uint32_t;

enum tov_flavour : uint32_t {
  tov_target_unknown_flavour = 0,
  tov_target_coff_flavour = 2,
  tov_target_ecoff_flavour = 3,
  tov_target_elf_flavour = 5,
  tov_target_tekhex_flavour = 9,
  tov_target_srec_flavour = 10,
  tov_target_verilog_flavour = 11,
  tov_target_ihex_flavour = 12,
};

enum tov_endian : uint32_t {
  TOV_ENDIAN_BIG = 0,
  TOV_ENDIAN_LITTLE = 1,
  TOV_ENDIAN_UNKNOWN = 2,
};

struct tov_target {
  const char *name;
  tov_flavour flavour;
  tov_endian data_byte_order;
  tov_endian header_byte_order;
  uint32_t allowed_file_flags;
  uint32_t allowed_section_flags;
  uint8_t symbol_prefix_char;
  uint8_t archive_name_pad_char;
  uint8_t archive_name_max_len;
  uint8_t match_priority;

  // 1-18: contents values in data_byte_order, then headers in
  // header_byte_order.
  uint64_t (*read_data64)(const void *p);
  int64_t (*read_data_signed64)(const void *p);
  void (*write_data64)(uint64_t v, void *p);
  uint32_t (*read_data32)(const void *p);
  int32_t (*read_data_signed32)(const void *p);
  void (*write_data32)(uint32_t v, void *p);
  uint32_t (*read_data16)(const void *p);
  int32_t (*read_data_signed16)(const void *p);
  void (*write_data16)(uint32_t v, void *p);
  uint64_t (*read_header64)(const void *p);
  int64_t (*read_header_signed64)(const void *p);
  void (*write_header64)(uint64_t v, void *p);
  uint32_t (*read_header32)(const void *p);
  int32_t (*read_header_signed32)(const void *p);
  void (*write_header32)(uint32_t v, void *p);
  uint32_t (*read_header16)(const void *p);
  int32_t (*read_header_signed16)(const void *p);
  void (*write_header16)(uint32_t v, void *p);

  // 19-30: one per format kind (unknown, object, archive, core).
  const tov_target *(*recognize_format[4])(tov *file);
  bool (*init_format[4])(tov *file);
  bool (*finish_write[4])(tov *file);

  // 31-47: generic and private data, core files.
  bool (*close_and_release)(tov *file);
  bool (*release_cached_data)(tov *file);
  bool (*init_new_section)(tov *file, tov_section *section);
  bool (*read_section_contents)(tov *file, tov_section *section, void *buffer,
                                tov_file_ptr offset, tov_size_type count);
  bool (*read_section_window)(tov *file, tov_section *section, void *window,
                              tov_file_ptr offset, tov_size_type count);
  bool (*copy_private_file_data)(tov *input, tov *output);
  bool (*merge_private_file_data)(tov *input, tov *output);
  bool (*init_private_section_data)(tov *input, tov_section *input_section,
                                    tov *output, tov_section *output_section,
                                    tov_link_info *info);
  bool (*copy_private_section_data)(tov *input, tov_section *input_section,
                                    tov *output, tov_section *output_section);
  bool (*copy_private_symbol_data)(tov *input, tov_symbol *input_symbol,
                                   tov *output, tov_symbol *output_symbol);
  bool (*copy_private_header_data)(tov *input, tov *output);
  bool (*set_private_flags)(tov *file, uint32_t flags);
  bool (*print_private_data)(tov *file, FILE *stream);
  char *(*core_failing_command)(tov *file);
  int (*core_failing_signal)(tov *file);
  bool (*core_matches_executable)(tov *core, tov *executable);
  int (*core_process_id)(tov *file);

  // 48-58: archives.
  bool (*read_archive_map)(tov *archive);
  bool (*read_long_name_table)(tov *archive);
  bool (*build_long_name_table)(tov *archive, char **table, tov_size_type *size,
                                const char **name);
  void (*shorten_member_name)(tov *archive, const char *path, char *header);
  bool (*write_archive_map)(tov *archive, uint32_t long_names_room,
                            tov_archive_map_entry *map, uint32_t count,
                            uint32_t names_size);
  void *(*read_member_header)(tov *archive);
  bool (*write_member_header)(tov *archive, tov *member);
  tov *(*open_next_member)(tov *archive, tov *previous);
  tov *(*member_at_map_index)(tov *archive, uint32_t index);
  int (*stat_member)(tov *member, struct stat *status);
  bool (*refresh_map_timestamp)(tov *archive);

  // 59-73: symbols.
  int64_t (*symtab_size_bound)(tov *file);
  int32_t (*read_symbol_table)(tov *file, tov_symbol **symbols);
  tov_symbol *(*new_empty_symbol)(tov *file);
  void (*print_symbol)(tov *file, FILE *stream, tov_symbol *symbol, int how);
  void (*get_symbol_info)(tov *file, tov_symbol *symbol, tov_symbol_info *info);
  bool (*is_local_label_name)(tov *file, const char *name);
  bool (*is_target_special_symbol)(tov *file, tov_symbol *symbol);
  void *(*get_line_numbers)(tov *file, tov_symbol *symbol);
  bool (*find_nearest_line)(tov *file, tov_section *section,
                            tov_symbol **symbols, tov_vma offset,
                            const char **file_name, const char **function,
                            uint32_t *line);
  bool (*find_nearest_line_with_discriminator)(
      tov *file, tov_section *section, tov_symbol **symbols, tov_vma offset,
      const char **file_name, const char **function, uint32_t *line,
      uint32_t *discriminator);
  bool (*find_symbol_line)(tov *file, tov_symbol **symbols, tov_symbol *symbol,
                           const char **file_name, uint32_t *line);
  bool (*find_inliner_info)(tov *file, const char **file_name,
                            const char **function, uint32_t *line);
  tov_symbol *(*make_debug_symbol)(tov *file, void *data, uint32_t size);
  int32_t (*read_mini_symbols)(tov *file, bool dynamic, void **out,
                               uint32_t *element_size);
  tov_symbol *(*mini_symbol_to_symbol)(tov *file, bool dynamic,
                                       const void *mini, tov_symbol *symbol);

  // 74-77: relocations.
  int64_t (*reloc_vector_size)(tov *file, tov_section *section);
  int32_t (*read_section_relocs)(tov *file, tov_section *section,
                                 tov_reloc_entry **relocs,
                                 tov_symbol **symbols);
  const tov_reloc_howto *(*howto_for_reloc_code)(tov *file,
                                                 tov_reloc_code code);
  const tov_reloc_howto *(*howto_for_reloc_name)(tov *file, const char *name);

  // 78-79: writing.
  bool (*set_arch_and_mach)(tov *file, tov_architecture arch, uint32_t mach);
  bool (*write_section_contents)(tov *file, tov_section *section,
                                 const void *data, tov_file_ptr offset,
                                 tov_size_type count);

  // 80-96: linking.
  int (*header_size)(tov *file, tov_link_info *info);
  uint8_t *(*relocated_section_contents)(tov *output, tov_link_info *info,
                                         tov_link_order *order, uint8_t *buffer,
                                         bool relocatable,
                                         tov_symbol **symbols);
  bool (*relax_section)(tov *file, tov_section *section, tov_link_info *info,
                        bool *again);
  tov_link_hash_table *(*create_link_hash_table)(tov *output);
  void (*free_link_hash_table)(tov_link_hash_table *table);
  bool (*add_symbols_to_link)(tov *file, tov_link_info *info);
  void (*link_symbols_only)(tov_section *section, tov_link_info *info);
  void (*copy_symbol_type)(tov *file, tov_link_hash_entry *from,
                           tov_link_hash_entry *to);
  bool (*final_link)(tov *output, tov_link_info *info);
  bool (*split_section)(tov *file, tov_section *section);
  bool (*gc_sections)(tov *output, tov_link_info *info);
  // `flag_info` is the script's INPUT_SECTION_FLAGS requirement (a
  // `tov_section_flag_info`), or null; true when `section` satisfies it.
  bool (*check_input_section_flags)(tov_link_info *info, tov_section_flag_info *flag_info,
                                    tov_section *section);
  bool (*merge_sections)(tov *output, tov_link_info *info);
  bool (*is_group_section)(tov *file, const tov_section *section);
  bool (*discard_group)(tov *file, tov_section *section);
  bool (*note_already_linked)(tov *file, tov_section *section,
                              tov_link_info *info);
  bool (*define_common_symbol)(tov *output, tov_link_info *info,
                               tov_link_hash_entry *entry);

  // 97-101: dynamic data.
  int64_t (*dynamic_symtab_size_bound)(tov *file);
  int32_t (*read_dynamic_symbols)(tov *file, tov_symbol **symbols);
  int32_t (*synthesize_symbols)(tov *file, int32_t symbol_count,
                                tov_symbol **symbols, int32_t dynamic_count,
                                tov_symbol **dynamic_symbols,
                                tov_symbol **out_symbols);
  int64_t (*dynamic_reloc_size_bound)(tov *file);
  int32_t (*read_dynamic_relocs)(tov *file, tov_reloc_entry **relocs,
                                 tov_symbol **symbols);

  const tov_target *other_byte_order_target;
  const void *backend_data;
};

// ---------------------------------------------------------------------
// Stub operations for slots a format does not support.  Each stub below
// converts to a function pointer of any slot's signature (a separate
// instance per signature), so one name fills every slot that gives the same
// answer: `.close_and_release = _tov_stub_true`.

template <class R, class... A>
using tov_slot_fn = R (*)(A...);

#define TOV_DEFINE_STUB(NAME, BODY)                                         \
  struct NAME##_stub {                                                      \
    template <class R, class... A>                                          \
    static R fn(A...) { BODY }                                              \
    template <class R, class... A>                                          \
    constexpr operator tov_slot_fn<R, A...>() const { return &fn<R, A...>; } \
  };                                                                        \
  inline constexpr NAME##_stub NAME {}

void _tov_stub_set_error(tov_error code);

// TRUE.
TOV_DEFINE_STUB(_tov_stub_true, return R(1););
// FALSE (or null) and code 5.
TOV_DEFINE_STUB(_tov_stub_false_invalid,
                _tov_stub_set_error(tov_error_invalid_operation); return R(0););
// Null and code 5.
TOV_DEFINE_STUB(_tov_stub_null_invalid,
                _tov_stub_set_error(tov_error_invalid_operation); return R(0););
// 0.
TOV_DEFINE_STUB(_tov_stub_zero, return R(0););
// 0 symbols.
TOV_DEFINE_STUB(_tov_stub_no_symbols, return R(0););
// -1 and code 5.
TOV_DEFINE_STUB(_tov_stub_minus_one_invalid,
                _tov_stub_set_error(tov_error_invalid_operation); return R(-1););
// Nothing.
TOV_DEFINE_STUB(_tov_stub_void, return R(););
// FALSE, no error code (line lookups of formats without line data).
TOV_DEFINE_STUB(_tov_stub_find_line_none, return R(0););
TOV_DEFINE_STUB(_tov_stub_nearest_line_none, return R(0););
// TRUE (init_private_section_data of the simple formats).
TOV_DEFINE_STUB(_tov_stub_section_init_true, return R(1););

// Room for the terminating null of an empty relocation vector.
int64_t _tov_stub_empty_reloc_bound(tov *file, tov_section *section);
int32_t _tov_stub_no_relocs(tov *file, tov_section *section,
                            tov_reloc_entry **relocs, tov_symbol **symbols);
char *_tov_core_stub_command(tov *file);
int _tov_core_stub_signal(tov *file);
bool _tov_core_stub_matches(tov *core, tov *executable);
int _tov_core_stub_pid(tov *file);
const tov_target *_tov_stub_wrong_format(tov *file);  // null, code 3

// ---------------------------------------------------------------------
// The registry.

// The targets built into the program, in recognition order, ended by null.
extern const tov_target *const *tov_target_list;
// Number of entries of the list (the terminator not counted).
uint32_t tov_target_count();

// The process-wide default target (initially elf32-tradlittlemips).
extern const tov_target *tov_default_target;

// The registry's entries by name, for code that needs a particular one.
extern const tov_target tov_elf32_tradlittlemips_vec;
extern const tov_target tov_elf32_tradbigmips_vec;
extern const tov_target tov_elf32_little_vec;
extern const tov_target tov_elf32_big_vec;
extern const tov_target tov_srec_vec;
extern const tov_target tov_symbolsrec_vec;
extern const tov_target tov_verilog_vec;
extern const tov_target tov_tekhex_vec;
extern const tov_target tov_binary_vec;
extern const tov_target tov_ihex_vec;

const tov_target *tov_lookup_target(const char *name, tov *file);
const tov_target *tov_find_target_by_name(const char *name);
bool tov_choose_default_target(const char *name);
// New null-terminated array of names (free() the array only); null, code 6.
const char **tov_list_target_names();
typedef int (*tov_target_predicate)(const tov_target *target, void *data);
const tov_target *tov_find_target_if(tov_target_predicate pred, void *data);
const tov_target *tov_describe_target(const char *name, tov *file,
                                      bool *big_endian, int *prefix_char,
                                      const char **arch_name);

// Page sizes of ELF targets; they reach the ELF back end through the hooks
// below, which the ELF layer fills.
uint32_t tov_target_page_size_max(const char *name);
uint32_t tov_target_page_size_common(const char *name);
void tov_target_store_page_size_max(const char *name, uint32_t size);
void tov_target_store_page_size_common(const char *name, uint32_t size);
struct tov_elf_page_services {
  uint32_t (*get_max)(const tov_target *target);
  uint32_t (*get_common)(const tov_target *target);
  void (*set_max)(const tov_target *target, uint32_t size);
  void (*set_common)(const tov_target *target, uint32_t size);
};
extern const tov_elf_page_services *tov_elf_page_hooks;

// Test support: the unit tests put test-only vectors into the list in
// place of the built-in one.  Pass null to restore the built-in list.
void _tov_set_target_list_for_testing(const tov_target *const *list);

// The refusing vector as a constant expression.  Format modules start
// their vectors from it and fill their own slots, so that every vector of
// the registry stays constant-initialised.  Its helpers:
// A file without symbols: room for the terminating null, and the null.
int64_t _tov_empty_symtab_bound(tov *file);
int32_t _tov_no_symbols_read(tov *file, tov_symbol **symbols);

// tov_fill_symbol_info in the slot's shape.
void _tov_generic_symbol_info(tov *file, tov_symbol *symbol, tov_symbol_info *info);

bool _tov_generic_set_arch(tov *file, tov_architecture arch, uint32_t mach);

bool _tov_never_group(tov *file, const tov_section *section);

constexpr tov_target tov_refusing_target_constant(const char *name, tov_flavour flavour,
                                     tov_endian order, uint8_t priority,
                                     uint32_t file_flags, uint32_t section_flags,
                                     uint8_t pad, uint8_t max_len,
                                     const tov_target *twin) {
  bool little = order == TOV_ENDIAN_LITTLE;
  return tov_target{
      .name = name,
      .flavour = flavour,
      .data_byte_order = order,
      .header_byte_order = order,
      .allowed_file_flags = file_flags,
      .allowed_section_flags = section_flags,
      .symbol_prefix_char = 0,
      .archive_name_pad_char = pad,
      .archive_name_max_len = max_len,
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
      .recognize_format = {_tov_stub_wrong_format, _tov_stub_wrong_format,
                           _tov_stub_wrong_format, _tov_stub_wrong_format},
      .init_format = {_tov_stub_false_invalid, _tov_stub_true,
                      _tov_stub_false_invalid, _tov_stub_false_invalid},
      .finish_write = {_tov_stub_false_invalid, _tov_stub_true,
                       _tov_stub_false_invalid, _tov_stub_false_invalid},
      .close_and_release = _tov_stub_true,
      .release_cached_data = _tov_stub_true,
      .init_new_section = _tov_stub_true,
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
      .read_archive_map = _tov_stub_false_invalid,
      .read_long_name_table = _tov_stub_false_invalid,
      .build_long_name_table = _tov_stub_false_invalid,
      .shorten_member_name = _tov_stub_void,
      .write_archive_map = _tov_stub_false_invalid,
      .read_member_header = _tov_stub_null_invalid,
      .write_member_header = _tov_stub_false_invalid,
      .open_next_member = _tov_stub_null_invalid,
      .member_at_map_index = _tov_stub_null_invalid,
      .stat_member = _tov_stub_minus_one_invalid,
      .refresh_map_timestamp = _tov_stub_true,
      .symtab_size_bound = _tov_empty_symtab_bound,
      .read_symbol_table = _tov_no_symbols_read,
      .new_empty_symbol = _tov_generic_new_symbol,
      .print_symbol = _tov_stub_void,
      .get_symbol_info = _tov_generic_symbol_info,
      .is_local_label_name = _tov_generic_is_local_label,
      .is_target_special_symbol = _tov_stub_false_invalid,
      .get_line_numbers = _tov_stub_null_invalid,
      .find_nearest_line = _tov_stub_false_invalid,
      .find_nearest_line_with_discriminator = _tov_stub_nearest_line_none,
      .find_symbol_line = _tov_stub_find_line_none,
      .find_inliner_info = _tov_stub_false_invalid,
      .make_debug_symbol = _tov_stub_null_invalid,
      .read_mini_symbols = _tov_generic_read_mini_symbols,
      .mini_symbol_to_symbol = _tov_generic_mini_symbol_to_symbol,
      .reloc_vector_size = _tov_stub_empty_reloc_bound,
      .read_section_relocs = _tov_stub_no_relocs,
      .howto_for_reloc_code = _tov_stub_null_invalid,
      .howto_for_reloc_name = _tov_stub_null_invalid,
      .set_arch_and_mach = _tov_generic_set_arch,
      .write_section_contents = _tov_generic_write_section_contents,
      .header_size = _tov_stub_zero,
      .relocated_section_contents = _tov_stub_null_invalid,
      .relax_section = _tov_stub_false_invalid,
      .create_link_hash_table = _tov_stub_null_invalid,
      .free_link_hash_table = _tov_stub_void,
      .add_symbols_to_link = _tov_stub_false_invalid,
      .link_symbols_only = _tov_stub_void,
      .copy_symbol_type = _tov_stub_void,
      .final_link = _tov_stub_false_invalid,
      .split_section = _tov_stub_false_invalid,
      .gc_sections = _tov_stub_true,
      .check_input_section_flags = _tov_stub_true,
      .merge_sections = _tov_stub_true,
      .is_group_section = _tov_never_group,
      .discard_group = _tov_generic_keep_group,
      .note_already_linked = _tov_stub_false_invalid,
      .define_common_symbol = _tov_stub_false_invalid,
      .dynamic_symtab_size_bound = _tov_stub_minus_one_invalid,
      .read_dynamic_symbols = _tov_stub_minus_one_invalid,
      .synthesize_symbols = _tov_stub_minus_one_invalid,
      .dynamic_reloc_size_bound = _tov_stub_minus_one_invalid,
      .read_dynamic_relocs = _tov_stub_minus_one_invalid,
      .other_byte_order_target = twin,
      .backend_data = nullptr,
  };
}

// A vector every slot of which refuses or does nothing, for formats not
// built yet and for tests that change a few slots.
tov_target tov_make_refusing_target(const char *name, tov_flavour flavour,
                                    tov_endian order, uint8_t match_priority);
