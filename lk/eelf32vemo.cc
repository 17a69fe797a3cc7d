// The `elf32vemo` emulation table, the emulation's link state and its small
// hooks: the defaults set before option parsing, the check after parsing and
// the choice of the built-in linker script.
//
// The core reaches every slot through the lkemul_* forwarders (lk/emul.h).
// Slots whose work belongs to the placement, template and ELF steps hold the
// core's defaults or stay empty until those steps exist; the option slots
// are in lk/vemo_options.cc.
#include "lk/eelf32vemo.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "lk/config.h"
#include "lk/lkfile.h"
#include "lk/lklang.h"
#include "lk/messages.h"
#include "lk/vemo_alloc.h"
#include "lk/vemo_finish.h"
#include "lk/vemo_needed.h"
#include "lk/vemo_open.h"
#include "lk/vemo_options.h"
#include "lk/vemo_smartio.h"
#include "lk/vemo_scripts.h"
#include "tov/arch.h"
#include "tov/dinit-layout.h"
#include "tov/elf-dynamic.h"
#include "tov/elf-dynsize.h"
#include "tov/elf32-mips.h"
#include "tov/elfxx-mips-link.h"
#include "tov/elfxx-mips.h"

// ---- link state --------------------------------------------------------------

int vemo_report_mem = 0;
const char *vemo_memory_summary_file = nullptr;
char *vemo_crypto_file = nullptr;
int vemo_smart_io_enabled = 1;
int vemo_smart_io_given = 0;
int vemo_data_init_given = 0;
int vemo_code_in_dinit_given = 0;
int vemo_dinit_in_serial_mem = 0;
int vemo_dinit_in_serial_mem_given = 0;
uint32_t vemo_dinit_address = 0;
int vemo_dinit_address_given = 0;
int vemo_hard_float = 0;
int vemo_soft_float = 0;
int vemo_insn32 = 0;
int vemo_eh_reloc_type = VEMO_R_MIPS_EH;
char *vemo_build_id_style = nullptr;
int vemo_best_fit_enabled = 1;
int vemo_builtin_script_used = 0;
uint32_t vemo_heap_size = 16;
uint32_t vemo_stack_size = 16;
uint32_t vemo_stack_guard = 16;
stmt_input_file *vemo_stub_file = nullptr;
tov *vemo_stub_object = nullptr;

vemo_float_abi_hook_fn const vemo_float_abi_hook = vemo_check_float_abi;
vemo_smart_io_merge_hook_fn const vemo_smart_io_merge_hook = vemo_merge_smart_io;
vemo_smart_io_record_hook_fn const vemo_smart_io_record_hook = vemo_record_smart_io_ref;

// ---- small hooks ---------------------------------------------------------------

void ylkelf32vemo_set_defaults(void) {
  // The library calls the smart-io and floating-point filter hooks while it
  // reads the inputs; the header writer asks which sections the template
  // covers.
  vemo_install_library_hooks();
  mips_elf_dinit_hook = vemo_dinit_output_cover;
  // The output is a MIPS file: the architecture the output descriptor is
  // given when the layout creates it.
  lkfile_select_architecture("mips", tov_arch_mips);
  // --shared and -pie are accepted for this target.
  lk_config.shared_supported = 1;
  // Inputs link statically: -l finds archives unless -Bdynamic says
  // otherwise.
  lang_current_input_flags &= ~uint32_t(LANG_INPUT_DYNAMIC);
}

void ylkelf32vemo_post_parse(void) {
  if (lk_link_info.emit_gnu_hash) {
    lk_msg_to_stderr("%X%P: .gnu.hash is incompatible with the MIPS ABI\n");
    lk_link_info.emit_hash = 1;
    lk_link_info.emit_gnu_hash = 0;
  }
  lkemul_default_post_parse();
}

namespace {

// Every assignment of the script to a symbol (not to "."), PROVIDEs
// included, is recorded with the ELF linker before allocation, in the
// order the expression holds them.
void record_expression_assignments(lk_expr *e) {
  if (e == nullptr) return;
  switch (e->node_class) {
    case xn_store:
    case xn_provide:
    case xn_provided:
      if (std::strcmp(e->store.dst, ".") != 0 &&
          !tov_elf_record_link_assignment(lk_link_info.output, &lk_link_info, e->store.dst,
                                          e->node_class != xn_store, e->store.hidden != 0))
        lk_msg_to_stderr("%P%F: failed to record assignment to %s: %E\n", e->store.dst);
      record_expression_assignments(e->store.src);
      break;
    case xn_binop:
      record_expression_assignments(e->binary.left);
      record_expression_assignments(e->binary.right);
      break;
    case xn_cond:
      record_expression_assignments(e->cond.condition);
      record_expression_assignments(e->cond.if_true);
      record_expression_assignments(e->cond.if_false);
      break;
    case xn_unop:
      record_expression_assignments(e->unary.operand);
      break;
    default:
      break;
  }
}

void record_statement_assignments(lang_stmt_header *s) {
  if (s->kind == lang_assignment_kind)
    record_expression_assignments(reinterpret_cast<stmt_assignment *>(s)->exp);
}

// A .gnu.warning section of an input is a warning of the link as a whole:
// printed once, and the section takes no room in the output.
void report_link_warnings() {
  for (stmt_input_file *f = lang_loaded_chain; f != nullptr; f = f->next_loaded) {
    tov *file = f->the_tov;
    if (file == nullptr || (f->flags & LANG_INPUT_JUST_SYMS)) continue;
    tov_section *s = tov_section_by_name(file, ".gnu.warning");
    if (s == nullptr) continue;
    // A section without contents in the file (NOBITS) reads as empty
    // text: its header's size is not taken as the size to allocate.
    const tov_size_type size = (s->flags & SEC_HAS_CONTENTS) != 0 ? s->size : 0;
    std::string text(static_cast<size_t>(size), '\0');
    if (size != 0 && !tov_read_section_contents(file, s, text.data(), 0, size))
      lk_msg_to_stderr("%F%B: Can't read contents of section .gnu.warning: %E\n", file);
    if (!lk_link_info.callbacks->warning(&lk_link_info, text.c_str(), nullptr, file, nullptr, 0))
      LK_INTERNAL_ERROR("eelf32vemo");
    if (s->output_section != nullptr && s->output_section->input_size >= s->size)
      s->output_section->input_size -= s->size;
    s->size = 0;
    s->flags |= SEC_EXCLUDE | SEC_KEEP;
  }
}

}  // namespace

// Before allocation: the TLS segment start, the script's assignments and
// the ELF planning step (stack flags, the back end's sizing) run first.
void ylkelf32vemo_prepare_allocation(void) {
  tov *output = lk_link_info.output;
  // Non-PIC abicalls code (CPIC without PIC) may take PLT entries and copy
  // relocations, and its executables say so in their ABI version.
  if (output != nullptr && !lk_link_info.shared && output->target != nullptr &&
      output->target->flavour == tov_target_elf_flavour && tov_elf_data(output) != nullptr) {
    uint32_t flags = tov_elf_data(output)->header.e_flags;
    if ((flags & (EF_MIPS_CPIC | EF_MIPS_PIC)) == EF_MIPS_CPIC)
      _tov_mips_elf_enable_plt_and_copy_relocs(&lk_link_info);
  }
  if (output != nullptr && tov_elf_hash_table_of(&lk_link_info) != nullptr) {
    tov_elf_find_tls_segment_start(output, &lk_link_info);
    lang_walk_all_stmts(record_statement_assignments);
    const char *rpath = lk_cmdline_state.rpath != nullptr ? lk_cmdline_state.rpath : std::getenv("LK_RUN_PATH");
    tov_section *interp = nullptr;
    vemo_collect_dependency_audit();
    if (!tov_elf_plan_dynamic_sections(output, lk_cmdline_state.soname, rpath, lk_cmdline_state.filter_shlib,
                                       nullptr, vemo_dependency_audit, lk_cmdline_state.auxiliary_filters,
                                       &lk_link_info, &interp))
      lk_msg_to_stderr("%P%F: failed to set dynamic section sizes: %E\n");
    if (lk_cmdline_state.interpreter != nullptr && interp != nullptr) {
      interp->contents = reinterpret_cast<uint8_t *>(const_cast<char *>(lk_cmdline_state.interpreter));
      interp->size = static_cast<tov_size_type>(std::strlen(lk_cmdline_state.interpreter) + 1);
    }
    report_link_warnings();
  }
  lkemul_default_prepare_allocation();
  // Numbers the dynamic symbols and sizes their tables (nothing in a link
  // without dynamic sections), once the excluded output sections are gone:
  // only the output sections that stay get section symbols.
  if (output != nullptr && tov_elf_hash_table_of(&lk_link_info) != nullptr &&
      !tov_elf_size_dynsym_hash_dynstr(output, &lk_link_info))
    lk_msg_to_stderr("%P%F: failed to set dynamic section sizes: %E\n");
}

vemo_script_kind vemo_choose_script_kind(void) {
  if (lk_link_info.relocatable)
    return lk_config.build_constructors ? VEMO_SCRIPT_UR : VEMO_SCRIPT_R;
  if (!lk_config.text_read_only) return VEMO_SCRIPT_N;
  if (!lk_config.page_align_data) return VEMO_SCRIPT_n;
  if (lk_link_info.pie) return VEMO_SCRIPT_PIE;
  if (lk_link_info.shared) return VEMO_SCRIPT_SHARED;
  return VEMO_SCRIPT_DEFAULT;
}

// The built-in script of the link's kind (lk/vemo_scripts.h); the kinds of
// both enumerations are numbered alike.
static_assert(int(VEMO_SCRIPT_UR) == VEMO_BUILTIN_UR && int(VEMO_SCRIPT_R) == VEMO_BUILTIN_R &&
              int(VEMO_SCRIPT_N) == VEMO_BUILTIN_N && int(VEMO_SCRIPT_n) == VEMO_BUILTIN_n &&
              int(VEMO_SCRIPT_PIE) == VEMO_BUILTIN_PIE &&
              int(VEMO_SCRIPT_SHARED) == VEMO_BUILTIN_SHARED &&
              int(VEMO_SCRIPT_DEFAULT) == VEMO_BUILTIN_DEFAULT);
const char *ylkelf32vemo_builtin_script(int *is_file) {
  *is_file = 0;
  vemo_builtin_script_used = 1;
  return vemo_builtin_script_text(vemo_choose_script_kind());
}

// ---- the table -------------------------------------------------------------------

extern const lk_emulation_ops ylkelf32vemo_emulation = {
    .set_defaults = ylkelf32vemo_set_defaults,
    .syslib_command = lkemul_default_syslib_command,
    .hll_command = lkemul_default_hll_command,
    .post_parse = ylkelf32vemo_post_parse,
    .inputs_opened = ylkelf32vemo_inputs_opened,
    .sections_placed = ylkelf32vemo_sections_placed,
    .select_output_arch = lkemul_default_select_output_arch,
    .output_target = lkemul_default_output_target,
    .prepare_allocation = ylkelf32vemo_prepare_allocation,
    .builtin_script = ylkelf32vemo_builtin_script,
    .name = "elf32vemo",
    .target_name = "elf32-tradlittlemips",
    .layout_finished = ylkelf32vemo_layout_finished,
    .make_output_statements = ylkelf32vemo_make_output_statements,
    .open_shared_library = ylkelf32vemo_open_shared_library,
    .place_unmapped_section = ylkelf32vemo_place_unmapped_section,
    .define_symbols = nullptr,
    .parse_option = ylkelf32vemo_parse_option,
    .extend_options = ylkelf32vemo_extend_options,
    .handle_extended_option = ylkelf32vemo_handle_extended_option,
    .unknown_file = nullptr,
    .print_options_help = ylkelf32vemo_print_options_help,
    .known_file = ylkelf32vemo_known_file,
    .extra_libraries = nullptr,
    .version_pattern = nullptr,
};
