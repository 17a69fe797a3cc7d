// Defaults of the linker's settings (see lk/config.h).  lk_main calls
// lk_set_config_defaults once at start-up, before the emulation and the
// command line change anything.
#include "lk/config.h"

#include <cstdlib>

// Holds the storage for the linker's global settings and one function that puts them back to their
// defaults. The function replaces the two records whole, then resets the link information and sets
// its non-zero members one by one. The plain ints follow last. Anything stored earlier in these is
// lost, so option parsing must come after the call.
lk_config_t lk_config;
lk_cmdline_state_t lk_cmdline_state;
tov_link_info lk_link_info;

int demangle;
int verbose;
int verbose_level_2;
int trace_files;
int gp_size = 8;
const char *default_output_target;
int lk_noinhibit_exec;
int lk_sysroot_length = -1;
int32_t lk_reloc_overflow_budget = 10;

// default_output_target is not touched here, so it stays null until assigned elsewhere.
void lk_set_config_defaults() {
  lk_config = lk_config_t{
      .page_align_data = 1,
      .make_executable = 1,
      .shared_supported = 0,
      .build_constructors = 1,
      .warn_constructors = 0,
      .warn_common = 0,
      .warn_once = 0,
      .warn_multiple_gp = 0,
      .warn_section_align = 0,
      .fatal_warnings = 0,
      .sort_common = 0,
      .text_read_only = 1,
      .stats = 0,
      .unique_orphans = 0,
      .only_cmdline_lib_dirs = 0,
      .sane_expr = 0,
      .rpath_separator = ':',
      .map_filename = nullptr,
      .map_file = nullptr,
      .split_by_reloc = 0xFFFFFFFFu,
      .split_by_file = 0xFFFFFFFFu,
      .hash_table_size = 0,
      // The output target's page sizes are stored by lk_main once the
      // target is known.
      .max_page_size = 0,
      .common_page_size = 0,
  };

  // Zero-filled storage would not do as a default here: relax 0 means on, and
  // check_section_addresses 0 means off.
  lk_cmdline_state = lk_cmdline_state_t{
      .force_common_definition = 0,
      .inhibit_common_definition = 0,
      .relax = -1,
      .embedded_relocs = 0,
      .force_exe_suffix = 0,
      .cref = 0,
      .warn_mismatch = 1,
      .warn_search_mismatch = 1,
      .check_section_addresses = -1,
      .accept_unknown_input_arch = 0,
      .poison_system_directories = 1,
      .error_poison_system_directories = 0,
      .print_output_format = 0,
      .endian = LK_ENDIAN_UNSET,
      .symbolic = LK_SYMBOLIC_UNSET,
      .dynamic_list_kind = LK_DYNAMIC_LIST_UNSET,
      .interpreter = nullptr,
      .soname = nullptr,
      .rpath = nullptr,
      .rpath_link = nullptr,
      .filter_shlib = nullptr,
      .auxiliary_filters = nullptr,
      .version_exports_section = nullptr,
      .default_script = nullptr,
      .sort_section = LK_SORT_SECTION_NONE,
  };

  // This also drops any callbacks table already installed, so the table must go in afterwards.
  lk_link_info = tov_link_info{};
  lk_link_info.inputs = nullptr;
  // The empty list's tail points at the head pointer itself, so storing through it sets inputs
  // without a special case. A copied struct's tail would still point into this one.
  lk_link_info.inputs_tail = &lk_link_info.inputs;
  lk_link_info.init_function = "_init";
  lk_link_info.fini_function = "_fini";
  lk_link_info.relax_pass = 1;
  lk_link_info.spare_dynamic_tags = 5;
  lk_link_info.path_separator = ':';
  lk_link_info.keep_memory = 1;
  lk_link_info.emit_hash = 1;
  lk_link_info.allow_undefined_version = 1;
  lk_link_info.combreloc = 1;
  lk_link_info.strip_discarded = 1;
  // Import-thunk lookup stays on for the generic archive search.
  lk_link_info.auto_import = -1;

  // Only presence counts: COLLECT_NO_DEMANGLE=0, or an empty value, also turns demangling off.
  demangle = std::getenv("COLLECT_NO_DEMANGLE") == nullptr;
  verbose = 0;
  verbose_level_2 = 0;
  trace_files = 0;
  // Repeats the initialiser at the definition; change both together.
  gp_size = 8;
  lk_noinhibit_exec = 0;
  lk_sysroot_length = -1;
  lk_reloc_overflow_budget = 10;
}
