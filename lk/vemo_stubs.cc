// The emulation's side of the MIPS stubs: when output statements are made
// it hands the MIPS back end its switches and its stub-section maker
// `vemo_add_stub_section`, which the back end calls while sizing to get a
// section for t9-load stubs (tov/elfxx-mips-stubs.h).
//
// Stub sections live in one linker-made object, "linker stubs", and are put
// into the statement tree of their output section directly before the input
// section they serve (a ".text.stub.N" section before its function's
// section), or at the start of the output section (the shared ".text" stub
// section), so that the layout sizes and places them like any input.
#include <cstring>

#include "lk/config.h"
#include "lk/eelf32vemo.h"
#include "lk/lkfile.h"
#include "lk/lkinputs.h"
#include "lk/lklang.h"
#include "lk/lkplace.h"
#include "lk/messages.h"
#include "tov/elf.h"
#include "tov/elfxx-mips-link.h"
#include "tov/elfxx-mips-stubs.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"

namespace {

// Links `stub` in front of the input-section statement of `before` (of the
// first input-section statement when `before` is null) in the list that
// starts at *link, searching nested lists too.
bool hook_in_stub(lang_stmt_header **link, lang_stmt_header *stub, tov_section *before) {
  for (; *link != nullptr; link = &(*link)->next) {
    lang_stmt_header *s = *link;
    lang_stmt_header **child = nullptr;
    switch (s->kind) {
      case lang_output_section_kind:
        child = &reinterpret_cast<stmt_output_section *>(s)->children.head;
        break;
      case lang_wildcard_kind:
        child = &reinterpret_cast<stmt_wildcard *>(s)->children.head;
        break;
      case lang_group_kind:
        child = &reinterpret_cast<stmt_group *>(s)->children.head;
        break;
      case lang_constructors_kind:
        break;  // its statements are in their own list, searched by the caller
      case lang_input_section_kind:
        if (before == nullptr || reinterpret_cast<stmt_input_section *>(s)->section == before) {
          stub->next = s;
          *link = stub;
          return true;
        }
        break;
      case lang_assignment_kind: case lang_data_kind: case lang_reloc_kind:
      case lang_padding_kind: case lang_fill_kind: case lang_section_address_kind:
      case lang_target_kind: case lang_output_kind: case lang_input_file_kind:
      case lang_object_symbols_kind:
        break;
      default:
        LK_INTERNAL_ERROR("vemo_stubs");
        return false;
    }
    if (child != nullptr && hook_in_stub(child, stub, before)) return true;
  }
  return false;
}

// The "linker stubs" object, made on first use.
tov *stub_object() {
  if (vemo_stub_object != nullptr) return vemo_stub_object;
  tov *output = lk_link_info.output;
  vemo_stub_file = lang_queue_input_file("linker stubs", LANG_INPUT_FAKE, nullptr);
  tov *obj = tov_create_empty("linker stubs", output);
  if (obj == nullptr || output->target->set_arch_and_mach == nullptr ||
      !output->target->set_arch_and_mach(obj, static_cast<tov_architecture>(lk_output_architecture),
                                         lk_output_machine)) {
    lk_msg_to_stderr("%F%P: can not create TOV %E\n");
    return nullptr;
  }
  obj->flags |= TOV_LINKER_CREATED;
  vemo_stub_file->the_tov = obj;
  lang_register_input_object(vemo_stub_file);
  vemo_stub_object = obj;
  return obj;
}

}  // namespace

tov_section *vemo_add_stub_section(const char *name, tov_section *input_section,
                                   tov_section *output_section) {
  if (output_section == nullptr || tov_is_abs_section(output_section)) return nullptr;
  tov *obj = stub_object();
  if (obj == nullptr) return nullptr;
  tov_section *stub = tov_append_section_with_flags(obj, name, 0x20411b);
  stmt_output_section *os =
      stub != nullptr ? lang_get_output_section_stmt(output_section->name, 0, 0) : nullptr;
  if (os != nullptr) {
    lang_stmt_chain list{nullptr, nullptr};
    list.tail = &list.head;
    lang_attach_input_section(&list, stub, nullptr, os);
    if (list.head != nullptr && list.head->next == nullptr &&
        hook_in_stub(&os->children.head, list.head, input_section))
      return stub;
  }
  lk_msg_to_stderr("%X%P: can not make stub section: %E\n");
  return nullptr;
}

void ylkelf32vemo_make_output_statements(void) {
  tov *output = lk_link_info.output;
  if (output == nullptr || !tov_is_elf(output)) return;
  const tov_elf_obj_data *d = tov_elf_data(output);
  if (d == nullptr || d->private_data_id != MIPS_ELF_TARGET_ID) return;
  _tov_mips_elf_set_insn32_and_eh_reloc(&lk_link_info, vemo_insn32 != 0,
                                        vemo_eh_reloc_type);
  _tov_mips_elf_setup_t9_load_stubs(&lk_link_info, vemo_add_stub_section);
}
