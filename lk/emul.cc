// Emulation dispatch: the list of built-in emulations, the selection made
// once at start-up, the forwarders through which the core calls every hook,
// and the core's default hooks.  See lk/emul.h for the slot table.
//
// The selected table is checked once, when it is chosen, for its mandatory
// slots, so that the forwarders of mandatory hooks can call straight
// through; optional slots are tested on every call.
#include "lk/emul.h"

#include <cstdlib>
#include <cstring>

#include "lk/config.h"
#include "lk/eelf32vemo.h"
#include "lk/lkfile.h"
#include "lk/lklang.h"
#include "lk/lksize.h"
#include "lk/messages.h"
#include "tov/linker.h"
#include "tov/targets.h"
#include "tov/tov.h"

const lk_emulation_ops *const lk_emulation_list[] = {
    &ylkelf32vemo_emulation,
    nullptr,
};

const lk_emulation_ops *lk_current_emulation = nullptr;

namespace {

// The tables of the list in order.
template <typename Fn>
void for_each_emulation(Fn fn) {
  for (const lk_emulation_ops *const *ops = lk_emulation_list; *ops; ++ops)
    fn(**ops);
}

bool has_mandatory_slots(const lk_emulation_ops &ops) {
  return ops.set_defaults && ops.syslib_command && ops.hll_command &&
         ops.post_parse && ops.inputs_opened && ops.sections_placed &&
         ops.select_output_arch && ops.output_target &&
         ops.prepare_allocation && ops.builtin_script && ops.name &&
         ops.target_name && ops.layout_finished;
}

// The selected table; calling a hook before the selection is a fault of the
// run sequence.
const lk_emulation_ops &current() {
  if (!lk_current_emulation) LK_INTERNAL_ERROR("emul");
  return *lk_current_emulation;
}

}  // namespace

// ---------------------------------------------------------------------
// Selection and listing.

void lkemul_choose(const char *name) {
  if (std::strncmp(name, "ylk", 3) == 0) name += 3;
  const lk_emulation_ops *chosen = nullptr;
  for_each_emulation([&](const lk_emulation_ops &ops) {
    if (!chosen && ops.name && std::strcmp(ops.name, name) == 0) chosen = &ops;
  });
  if (!chosen) {
    lk_msg_to_stderr("%P: unrecognised emulation mode: %s\n", name);
    lk_msg_to_stderr("Supported emulations: ");
    lkemul_list_names(stderr);
    lk_msg_to_stderr("%F\n");
  }
  if (!has_mandatory_slots(*chosen)) LK_INTERNAL_ERROR("emul");
  lk_current_emulation = chosen;
}

void lkemul_list_names(FILE *stream) {
  bool first = true;
  for_each_emulation([&](const lk_emulation_ops &ops) {
    std::fprintf(stream, "%s%s", first ? "" : " ", ops.name);
    first = false;
  });
}

void lkemul_print_options_help(FILE *stream) {
  bool any = false;
  for_each_emulation([&](const lk_emulation_ops &ops) {
    if (!ops.print_options_help) return;
    std::fprintf(stream, "%s: \n", ops.name);
    ops.print_options_help(stream);
    any = true;
  });
  if (!any) std::fputs("  no emulation specific options.\n", stream);
}

// ---------------------------------------------------------------------
// Forwarders.

void lkemul_set_defaults(void) { current().set_defaults(); }
void lkemul_syslib_command(const char *file_name) {
  current().syslib_command(file_name);
}
void lkemul_hll_command(const char *name) { current().hll_command(name); }
void lkemul_post_parse(void) { current().post_parse(); }
void lkemul_inputs_opened(void) { current().inputs_opened(); }
void lkemul_sections_placed(void) { current().sections_placed(); }
void lkemul_select_output_arch(void) { current().select_output_arch(); }
const char *lkemul_output_target(int argc, char **argv) {
  return current().output_target(argc, argv);
}
void lkemul_prepare_allocation(void) { current().prepare_allocation(); }
const char *lkemul_builtin_script(int *is_file) {
  return current().builtin_script(is_file);
}
void lkemul_layout_finished(void) { current().layout_finished(); }

void lkemul_make_output_statements(void) {
  if (current().make_output_statements) current().make_output_statements();
}
int lkemul_open_shared_library(const char *arch_suffix, lk_search_dir *dir,
                               stmt_input_file *input) {
  auto hook = current().open_shared_library;
  return hook ? hook(arch_suffix, dir, input) : 0;
}
stmt_output_section *lkemul_place_unmapped_section(stmt_input_file *input,
                                                   tov_section *section,
                                                   const char *output_name,
                                                   int placement) {
  auto hook = current().place_unmapped_section;
  return hook ? hook(input, section, output_name, placement) : nullptr;
}
void lkemul_define_symbols(void) {
  if (current().define_symbols) current().define_symbols();
}
int lkemul_parse_option(int argc, char **argv) {
  auto hook = current().parse_option;
  return hook ? hook(argc, argv) : 0;
}
void lkemul_extend_options(int short_length, char **short_options,
                           int long_rows, optparse_long_option **long_options,
                           int two_dash_rows,
                           optparse_long_option **two_dash_options) {
  if (auto hook = current().extend_options)
    hook(short_length, short_options, long_rows, long_options, two_dash_rows,
         two_dash_options);
}
int lkemul_handle_extended_option(int code) {
  auto hook = current().handle_extended_option;
  return hook ? hook(code) : 0;
}
int lkemul_unknown_file(stmt_input_file *input) {
  auto hook = current().unknown_file;
  return hook ? hook(input) : 0;
}
int lkemul_known_file(stmt_input_file *input) {
  auto hook = current().known_file;
  return hook ? hook(input) : 0;
}
int lkemul_extra_libraries(const char *arch_suffix, stmt_input_file *input) {
  auto hook = current().extra_libraries;
  return hook ? hook(arch_suffix, input) : 0;
}
lang_version_pattern *lkemul_version_pattern(lang_version_pattern *pattern) {
  auto hook = current().version_pattern;
  return hook ? hook(pattern) : pattern;
}

// ---------------------------------------------------------------------
// Core defaults.

void lkemul_default_syslib_command(const char *) {
  lk_msg_to_stdout("%S SYSLIB ignored\n", nullptr);
}

void lkemul_default_hll_command(const char *) {
  lk_msg_to_stdout("%S HLL ignored\n", nullptr);
}

// The entry symbol is made undefined so that the archives are searched for
// it.  An entry given on the command line as a number ("-e 0x1000") is an
// address, not a symbol.  A link that makes no executable needs the entry
// only when the user named it.
void lkemul_default_post_parse(void) {
  const char *entry = lang_entry_symbol;
  if (!entry) return;
  bool add;
  if (lang_entry_from_cmdline) {
    const char *end = entry;
    tov_parse_vma(entry, &end, 0);
    add = *end != '\0';
  } else {
    add = lk_link_info.executable;
  }
  if (add) lang_add_undefined_name(entry, 0);
}

void lkemul_default_inputs_opened(void) {}

// Relaxation passes, then the final sizing when relaxation is on.
void lkemul_default_sections_placed(void) { lang_run_relaxation(0); }

// The output descriptor takes the architecture chosen for the output, and
// its target the page sizes of the configuration (-z max-page-size=).
void lkemul_default_select_output_arch(void) {
  tov *output = lk_link_info.output;
  if (!output || !output->target) return;
  if (output->target->set_arch_and_mach)
    output->target->set_arch_and_mach(
        output, static_cast<tov_architecture>(lk_output_architecture),
        lk_output_machine);
  tov_target_store_page_size_max(output->target->name, lk_config.max_page_size);
  tov_target_store_page_size_common(output->target->name, lk_config.common_page_size);
}

const char *lkemul_default_output_target(int, char **) {
  if (const char *target = std::getenv("YANDUTARGET")) return target;
  return current().target_name;
}

// Output sections that stayed empty are dropped before addresses are
// given; a relocatable output keeps them.
void lkemul_default_prepare_allocation(void) {
  if (!lk_link_info.relocatable) lang_strip_excluded_outputs();
}

// Symbols of dropped output sections move to a section that stays.
void lkemul_default_layout_finished(void) {
  if (!lk_link_info.relocatable && lk_link_info.output)
    tov_move_symbols_of_excluded_sections(lk_link_info.output, &lk_link_info);
}
