// The `elf32vemo` emulation: the emulation table through which the linker
// core reaches the vemo target, the emulation's link state, and the hook
// words that the object-file library reads directly.
//
// The core selects this table through lk_emulation_list (lk/emul.cc) and
// calls its slots through the lkemul_* forwarders.  The link state is a set
// of process-wide variables: the emulation's options (lk/vemo_options.cc)
// and hooks write them, and the layout process, the MIPS final link and the
// emulation's own steps read them.  Every variable starts zero or null unless
// its comment gives another start value.
#pragma once

#include <cstdint>

#include "lk/emul.h"
#include "tov/emulation-state.h"

struct tov;
struct tov_link_info;
struct vemo_fill_region;
struct vemo_section_node;
struct stmt_input_file;

// The emulation table; lk_emulation_list holds it alone.
extern const lk_emulation_ops ylkelf32vemo_emulation;

// ---- hook words read by the object-file library ---------------------------

// Floating-point ABI filter for archive members: 1 accepts the member, 0
// refuses it for this pass.
typedef int (*vemo_float_abi_hook_fn)(const char *symbol_name, tov *input,
                                      tov_link_info *info);
// Smart-io merge, run once before each archive's symbol map is searched.
typedef void (*vemo_smart_io_merge_hook_fn)(tov_link_info *info);
// Smart-io recorder: 1 when the symbol names a formatted-I/O variant.
typedef int (*vemo_smart_io_record_hook_fn)(const char *symbol_name,
                                            const char *file_name);

// They hold the operations of lk/vemo_smartio.h; set_defaults installs
// them into the library's hook pointers (tov/linker.h).
extern vemo_float_abi_hook_fn const vemo_float_abi_hook;
extern vemo_smart_io_merge_hook_fn const vemo_smart_io_merge_hook;
extern vemo_smart_io_record_hook_fn const vemo_smart_io_record_hook;

// ---- link state --------------------------------------------------------------

// vemo_debug, vemo_data_init_enabled, vemo_code_in_dinit, vemo_fill_enabled,
// vemo_fill_regions, vemo_dinit_section, vemo_dinit_size, vemo_dinit_buffer,
// the template's section lists and vemo_entry_symbol_name are in
// tov/emulation-state.h: the MIPS final link reads them.
extern int vemo_report_mem;              // memory report on the console too
extern const char *vemo_memory_summary_file;  // --memorysummary FILE
extern char *vemo_crypto_file;           // --crypto FILE (own copy)
extern int vemo_smart_io_enabled;        // on at start
extern int vemo_smart_io_given;
extern int vemo_data_init_given;
extern int vemo_code_in_dinit_given;
extern int vemo_dinit_in_serial_mem;
extern int vemo_dinit_in_serial_mem_given;
extern uint32_t vemo_dinit_address;
extern int vemo_dinit_address_given;
extern int vemo_hard_float;
extern int vemo_soft_float;
extern int vemo_insn32;
extern int vemo_eh_reloc_type;           // 249 (R_MIPS_EH) at start; 248 R_MIPS_PC32
extern char *vemo_build_id_style;        // null: no build-id note
extern int vemo_best_fit_enabled;        // on at start
extern int vemo_builtin_script_used;     // the link reads a built-in script
extern uint32_t vemo_heap_size;          // 16 at start
extern uint32_t vemo_stack_size;         // 16 at start
extern uint32_t vemo_stack_guard;        // 16 at start
extern stmt_input_file *vemo_stub_file;
extern tov *vemo_stub_object;

enum : int {
  VEMO_R_MIPS_EH = 249,
  VEMO_R_MIPS_PC32 = 248,
};

// ---- hooks -----------------------------------------------------------------

void ylkelf32vemo_set_defaults(void);
// Output statements made: the MIPS link table gets the insn32 and EH
// relocation switches and the stub-section maker (lk/vemo_stubs.cc).
void ylkelf32vemo_make_output_statements(void);
// A new stub section `name` placed in `output_section` directly before
// `input_section` (at its start when null), or null.
struct tov_section *vemo_add_stub_section(const char *name, struct tov_section *input_section,
                                          struct tov_section *output_section);
void ylkelf32vemo_post_parse(void);
void ylkelf32vemo_prepare_allocation(void);

// The kinds of built-in script, in the order the choice tries them.
enum vemo_script_kind : int {
  VEMO_SCRIPT_UR,        // -Ur: relocatable with constructors
  VEMO_SCRIPT_R,         // -r
  VEMO_SCRIPT_N,         // -N: text not read-only
  VEMO_SCRIPT_n,         // -n: not demand-paged
  VEMO_SCRIPT_PIE,       // -pie
  VEMO_SCRIPT_SHARED,    // --shared
  VEMO_SCRIPT_DEFAULT,
};
// The kind the link's mode asks for.
vemo_script_kind vemo_choose_script_kind(void);
// The built-in script's text; *is_file is set to 0.
const char *ylkelf32vemo_builtin_script(int *is_file);
