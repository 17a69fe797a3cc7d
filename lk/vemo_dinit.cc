// The data-initialisation template, the fill sections and the linker-made
// objects that hold them (see lk/vemo_dinit.h).
#include "lk/vemo_dinit.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "lk/config.h"
#include "lk/eelf32vemo.h"
#include "lk/lkinputs.h"
#include "lk/lklang.h"
#include "lk/lkmain.h"
#include "lk/messages.h"
#include "lk/vemo_alloc.h"
#include "lk/vemo_finish.h"
#include "tov/arch.h"
#include "tov/dinit-layout.h"
#include "tov/elf.h"
#include "tov/elflink.h"
#include "tov/format.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"

tov *vemo_dinit_object = nullptr;

namespace {

constexpr const char kLinkerObjectTarget[] = "elf32-tradlittlemips";
// alloc, code, has-contents, in-memory, linker-created, keep.
constexpr uint32_t kLinkerObjectFlags = 0x304111;
// load, code, has-contents, in-memory: what a sized template or fill
// section gains.
constexpr uint32_t kFilledFlags = 0x4112;
constexpr uint32_t kMemoryAndKeep = SEC_LOAD | SEC_CODE | SEC_HAS_CONTENTS | SEC_IN_MEMORY | SEC_KEEP;

int fill_counter = 0;

bool tracing() { return vemo_debug != 0; }

// What the Parts end with the library's abort ends the link instead: the
// message, then the normal exit, which removes the unfinished output.
[[noreturn]] void fail(const char *text) {
  lk_msg_to_stderr("%F%s", text);
  LK_INTERNAL_ERROR("eelf32vemo");  // not reached: %F ends the run
}

char *pool_text(const char *text) {
  size_t n = std::strlen(text) + 1;
  auto *copy = static_cast<char *>(tov_pool_alloc(lang_output_tov, n));
  if (copy == nullptr) fail("Link Error: not enough memory for data template\n");
  std::memcpy(copy, text, n);
  return copy;
}

// The target of linker-made objects: the MIPS one for a MIPS output; an
// output of another ELF target (a generic one) links them as its own kind,
// since its link table takes no MIPS objects.
const tov_target *linker_object_target() {
  const tov_elf_backend *out = tov_elf_backend_of(lang_output_tov);
  if (out != nullptr && out->machine_code == EM_MIPS)
    return tov_lookup_target(kLinkerObjectTarget, nullptr);
  return lang_output_tov->target;
}

// A linker-made object: an in-memory MIPS ELF object made like the output,
// with one section (flags kLinkerObjectFlags, size 0) and its symbol,
// written and read back so that it links like an input.  `unreadable` is
// the message when it cannot be read back.
tov *make_linker_object(const char *filename, const char *section_name, uint32_t power,
                        const char *unreadable, uint32_t exact_flags = 0, uint32_t size = 0) {
  tov *object = tov_create_empty(pool_text(filename), lang_output_tov);
  const tov_target *target = linker_object_target();
  if (object == nullptr || target == nullptr) fail(unreadable);
  object->target = target;
  if (!tov_switch_to_memory_write(object) || !tov_establish_format(object, tov_format_object) ||
      !object->target->set_arch_and_mach(object, tov_arch_mips, 0))
    fail(unreadable);
  object->symbols = static_cast<tov_symbol **>(tov_pool_zalloc_array(object, 2, sizeof(tov_symbol *)));
  if (object->symbols == nullptr) fail(unreadable);
  object->symbol_count = 0;
  tov_section *s = vemo_make_linker_section(object, section_name, kLinkerObjectFlags, power);
  if (s == nullptr) fail(unreadable);
  if (exact_flags != 0) s->flags = exact_flags;
  s->size = size;
  if (!tov_set_output_symbols(object, object->symbols, object->symbol_count) ||
      !tov_reopen_memory_read(object))
    fail(unreadable);
  return object;
}

// The contents buffer of a template or fill section: `size` bytes of the
// output's pool, pre-filled.
uint8_t *filled_buffer(uint32_t size, const char *no_memory) {
  auto *buffer = static_cast<uint8_t *>(tov_pool_alloc(lang_output_tov, size ? size : 1));
  if (buffer == nullptr) fail(no_memory);
  std::memset(buffer, VEMO_DINIT_PREFILL, size);
  return buffer;
}

// The section of a linker-made object after it was read back.
tov_section *find_again(tov *object, const char *name) {
  tov_section *s = tov_section_by_name(object, name);
  if (s == nullptr && tracing()) std::printf("after_open: section %s not found\n", name);
  return s;
}

void give_contents(tov_section *s, uint8_t *buffer, uint32_t size) {
  s->flags |= kFilledFlags;
  s->contents = buffer;
  s->size = s->input_size = size;
}

// A fill object with the next counter: "fillN" holding "fill$.N".
tov *make_fill_object(tov_section **section) {
  char filename[32];
  std::snprintf(filename, sizeof filename, "fill%d", fill_counter);
  // Object "fillN" holds section "fill$.N": one counter numbers both.
  char name[32];
  std::snprintf(name, sizeof name, "fill$.%d", fill_counter);
  tov *object = make_linker_object(filename, name, 0, "Link Error: can't make fill readable\n");
  ++fill_counter;
  *section = find_again(object, name);
  vemo_register_linker_object(object, object->filename);
  return object;
}

void append_fill_section(vemo_fill_region *r, void *owner, tov_section *s) {
  if (r->fill_sections == nullptr) vemo_new_section_list(&r->fill_sections);
  vemo_append_section(r->fill_sections, owner, s);
}

// Data initialisation off: the listed data keeps its bytes in the file but
// is not loaded, and nobody copies it.
void leave_data_uninitialised() {
  for (vemo_section_node *e = vemo_dinit_data_sections ? vemo_dinit_data_sections->next : nullptr;
       e; e = e->next) {
    tov_section *s = e->sec();
    if (s == nullptr || !(s->flags & SEC_DATA) || s->size == 0) continue;
    s->flags = (s->flags & ~uint32_t{SEC_LOAD}) | SEC_NEVER_LOAD;
    lk_msg_to_stderr(
        "%P: Warning: data initialization has been turned off, therefore section %s will not "
        "be initialized using .dinit template.\n",
        s->name);
    if (tracing()) std::printf("  %s (skipped), size = %x\n", s->name, unsigned(s->size));
  }
}

// One walk of a template list: each section's records, with the trace and
// the messages the sizing gives; a copied section is no longer loaded (the
// start-up code copies it).  Returns the bytes of the records.
uint64_t size_list(vemo_section_node *list, bool code_list) {
  uint64_t total = 0;
  for (vemo_section_node *e = list ? list->next : nullptr; e; e = e->next) {
    tov_section *s = e->sec();
    if (vemo_dinit_passed_over(s)) continue;
    if (!code_list && vemo_dinit_not_initialised(s)) {
      if ((s->flags & SEC_DATA) && s->size != 0)
        lk_msg_to_stderr(
            "%P: Warning: initial values were specified for a non-loadable data section (%s). "
            "These values will be ignored.\n",
            s->name);
      if (tracing()) std::printf("  %s (skipped), size = %x bytes\n", s->name, unsigned(s->size));
      continue;
    }
    // Neither passed over nor (for the data list) left uninitialised: what
    // is left of the clear and copy rules.
    if (!code_list && vemo_dinit_clear_rule(s)) {
      total += VEMO_DINIT_HEADER_BYTES;
      if (tracing())
        std::printf("  %s (bss), size = %x bytes, template += %x bytes\n", s->name,
                    unsigned(s->size), unsigned(VEMO_DINIT_HEADER_BYTES));
    }
    if (code_list ? vemo_dinit_needs_code_copy(s) : vemo_dinit_data_copy_rule(s)) {
      uint64_t n = vemo_dinit_copy_record_bytes(s->size);
      total += n;
      s->flags &= ~uint32_t{SEC_LOAD};
      if (tracing())
        std::printf("  %s (data), size = %x bytes, template += %x bytes\n", s->name,
                    unsigned(s->size), unsigned(n));
    }
  }
  return total;
}

}  // namespace

tov *vemo_make_linker_object(const char *filename, const char *section_name, uint32_t flags,
                             uint32_t alignment_power, uint32_t size, const char *unreadable) {
  return make_linker_object(filename, section_name, alignment_power, unreadable, flags, size);
}

bool vemo_template_applies(void) {
  if (lk_link_info.relocatable || lk_link_info.shared || lk_link_info.pie) return false;
  return lang_output_tov != nullptr && lang_output_tov->target != nullptr &&
         lang_output_tov->target->flavour == tov_target_elf_flavour && vemo_is_device_link();
}

tov_section *vemo_make_linker_section(tov *object, const char *name, uint32_t flags,
                                      uint32_t alignment_power) {
  if (tracing()) std::printf("\nCreating input section \"%s\"\n", name);
  tov_section *s = tov_append_section(object, name);
  if (s == nullptr) return nullptr;
  s->flags = flags | SEC_ALLOC | SEC_LINKER_CREATED | SEC_KEEP;
  s->state |= SEC_STATE_GC_MARK;
  s->alignment_power = alignment_power;
  s->output_section = s;
  tov_symbol *sym = object->target->new_empty_symbol(object);
  if (sym == nullptr) return nullptr;
  sym->section = s;
  sym->name = s->name;
  sym->flags = TOVSYM_LOCAL;
  sym->value = 0;
  object->symbols[object->symbol_count++] = sym;
  return s;
}

void vemo_register_linker_object(tov *object, const char *filename) {
  stmt_input_file *statement = lang_queue_input_file(filename, LANG_INPUT_FAKE, nullptr);
  statement->the_tov = object;
  statement->flags |= LANG_INPUT_LOADED;
  lang_register_input_object(statement);
  if (object->target->add_symbols_to_link == nullptr ||
      !object->target->add_symbols_to_link(object, &lk_link_info))
    lk_msg_to_stderr("%F%B: could not add symbols: %E\n", object);
}

// An executable linked against shared objects is loaded by the dynamic
// loader, which maps its data and then writes the R_MIPS_REL32 words and
// copy-relocated objects into .data and .bss: a template copied or cleared
// at start-up would undo them.  Such a link has no template, as shared and
// position-independent links have none.
namespace {
bool dynamic_link() {
  const tov_elf_link_hash_table *table = tov_elf_hash_table_of(&lk_link_info);
  return table != nullptr && table->dynamic_sections_created;
}
}  // namespace

void vemo_create_data_init_template(void) {
  if (!vemo_template_applies() || dynamic_link()) return;
  if (!vemo_data_init_enabled) {
    leave_data_uninitialised();
    return;
  }

  vemo_dinit_object = make_linker_object("data_init", ".dinit", 2,
                                         "Link Error: can't make data init readable\n");
  vemo_register_linker_object(vemo_dinit_object, vemo_dinit_object->filename);

  uint64_t used = size_list(vemo_dinit_data_sections, false);
  if (vemo_code_in_dinit) used += size_list(vemo_dinit_code_sections, true);
  used += vemo_dinit_tail_bytes(vemo_code_in_dinit);
  const uint64_t size = vemo_dinit_round_size(used);
  if (size > 0xFFFFFFF0u) fail("Link Error: not enough memory for data template\n");
  vemo_dinit_size = uint32_t(size);
  vemo_dinit_buffer =
      filled_buffer(vemo_dinit_size, "Link Error: not enough memory for data template\n");

  tov_section *s = find_again(vemo_dinit_object, ".dinit");
  if (s == nullptr) return;
  s->flags |= kMemoryAndKeep;
  give_contents(s, vemo_dinit_buffer, vemo_dinit_size);
  vemo_dinit_section = s;

  if (vemo_dinit_address_given) {
    s->state |= SEC_STATE_USER_SET_VMA;
    vemo_set_attributes(s, VEMO_ATTR_ADDRESS, 0);
    s->vma = s->lma = vemo_dinit_address;
  }
  if (vemo_dinit_in_serial_mem) {
    s->flags = (s->flags & ~uint32_t{SEC_CODE}) | SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS;
    s->state &= ~uint32_t{VEMO_MARK_HEAP | VEMO_MARK_STACK};
    s->state |= VEMO_MARK_SERIAL_MEM;
    std::string name = std::string("__ext_attr_") + s->name;
    vemo_define_absolute_symbol(pool_text(name.c_str()), vemo_extended_attributes_from_flags(s),
                                lang_output_tov);
  }
}

void vemo_create_specific_fill_sections(void) {
  if (!vemo_template_applies() || vemo_fill_regions == nullptr) return;
  for (vemo_fill_region *r = vemo_fill_regions->next; r; r = r->next) {
    if (r->unused_memory) continue;
    uint32_t length;
    if (!vemo_fill_range_length(r, &length)) {
      lk_msg_to_stderr(
          "%P: Warning: Bad location specified for fill option. Option will be ignored.\n");
      continue;
    }
    tov_section *s;
    make_fill_object(&s);
    uint8_t *buffer = filled_buffer(length, "Link Error: not enough memory for fill template\n");
    if (s == nullptr) continue;
    // The pattern goes in now, so every final link copies it like any
    // contents; the MIPS final link's fill writer puts the same bytes.
    uint64_t position = 0;
    vemo_fill_write_pattern(r, buffer, length, &position);
    s->vma = s->lma = uint32_t(r->range_start);
    vemo_set_attributes(s, VEMO_ATTR_ADDRESS, 0);
    give_contents(s, buffer, length);
    append_fill_section(r, nullptr, s);
  }
}

void vemo_create_unused_program_sections(void) {
  if (!vemo_template_applies() || vemo_fill_regions == nullptr) return;
  vemo_free_block *blocks = vemo_program_free_blocks;
  if (blocks == nullptr || blocks->next == nullptr) {
    lk_msg_to_stderr("%P: Warning: There is not any free program memory to fill.\n");
    return;
  }
  for (vemo_fill_region *r = vemo_fill_regions->next; r; r = r->next) {
    if (!r->unused_memory) continue;
    uint64_t position = 0;  // a value list runs on from block to block
    for (vemo_free_block *b = vemo_program_free_blocks->next, *next; b; b = next) {
      next = b->next;
      if (b->start == 0 && b->length == 0) continue;
      uint32_t start, length;
      if (!vemo_fill_block_span(b->start, b->length, &start, &length)) {
        // Nothing of the block is left once its start is aligned.
        lk_msg_to_stderr(
            "%P: Warning: Bad location specified for fill option. Option will be ignored.\n");
        continue;
      }
      tov_section *s;
      tov *object = make_fill_object(&s);
      if (s == nullptr) continue;
      s->vma = s->lma = start;
      s->size = s->input_size = length;
      stmt_input_file *owner = static_cast<stmt_input_file *>(object->user_data);
      vemo_section_node *entry = nullptr;
      vemo_new_section_list(&entry);
      vemo_append_section(entry, owner, s);
      uint8_t *buffer = filled_buffer(length, "Link Error: not enough memory for fill template\n");
      vemo_fill_write_pattern(r, buffer, length, &position);
      give_contents(s, buffer, length);
      s->alignment_power = 2;
      vemo_get_region("kseg0_program_mem");
      vemo_place_section(start, entry->next);
      append_fill_section(r, owner, s);
      vemo_remove_free_block(b);
    }
  }
}

void vemo_dinit_reset(void) {
  vemo_dinit_object = nullptr;
  vemo_dinit_section = nullptr;
  vemo_dinit_size = 0;
  vemo_dinit_buffer = nullptr;
  fill_counter = 0;
}
