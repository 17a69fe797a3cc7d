// The processing after the inputs are opened (see lk/vemo_open.h).
#include "lk/vemo_open.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "lk/config.h"
#include "lk/eelf32vemo.h"
#include "lk/emul.h"
#include "lk/lklang.h"
#include "lk/messages.h"
#include "lk/vemo_alloc.h"
#include "lk/vemo_buildid.h"
#include "lk/vemo_dinit.h"
#include "lk/vemo_eh_frame_hdr.h"
#include "lk/vemo_finish.h"
#include "lk/vemo_needed.h"
#include "lk/vemo_smartio.h"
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

namespace {

constexpr const char kExtAttrPrefix[] = "__ext_attr_";
constexpr size_t kExtAttrPrefixLength = sizeof kExtAttrPrefix - 1;
constexpr const char kMemoryPrefix[] = "__memory_";
constexpr size_t kMemoryPrefixLength = sizeof kMemoryPrefix - 1;
constexpr uint32_t kBssForm = SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_DATA | SEC_HAS_CONTENTS;

int user_memory_count = 0;

// The ends of the template's lists while they are built: sections come to
// both lists in turns, so each keeps its own end.
struct list_end {
  vemo_section_node *list = nullptr;
  vemo_section_node *tail = nullptr;
};
list_end data_end, code_end;

void append_to(list_end &end, vemo_section_node *list, stmt_input_file *f, tov_section *s) {
  if (end.list != list || end.tail == nullptr) {
    end.list = list;
    end.tail = list;
    while (end.tail && end.tail->next) end.tail = end.tail->next;
  }
  end.tail = vemo_append_section_after(end.tail, f, s);
}

bool tracing() { return vemo_debug != 0; }

bool is_bss_form(const tov_section *s) { return (s->flags & kBssForm) == SEC_ALLOC; }
bool has_mark(const tov_section *s, uint32_t mark) { return (s->state & mark) != 0; }

bool strongly_defined(const char *name) {
  if (!lk_link_info.hash) return false;
  tov_link_hash_entry *h = tov_link_hash_lookup(lk_link_info.hash, name, false, false, false);
  return h && h->type == tov_link_hash_defined;
}

// An input's symbols, read through its target; a failure ends the link.
std::vector<tov_symbol *> read_symbols(tov *object) {
  std::vector<tov_symbol *> symbols;
  if (object->target->symtab_size_bound == nullptr) return symbols;
  int64_t bound = object->target->symtab_size_bound(object);
  if (bound < 0) lk_msg_to_stderr("%F%B: could not read symbols: %E\n", object);
  symbols.resize(size_t(bound) / sizeof(tov_symbol *) + 1);
  int32_t count = object->target->read_symbol_table(object, symbols.data());
  if (count < 0) lk_msg_to_stderr("%F%B: could not read symbols: %E\n", object);
  symbols.resize(size_t(count));
  return symbols;
}

// Step 6.3: the (section name, value) pairs of the object's __ext_attr_
// symbols.
std::vector<std::pair<std::string, uint32_t>> extended_attributes(
    const std::vector<tov_symbol *> &symbols) {
  std::vector<std::pair<std::string, uint32_t>> table;
  for (tov_symbol *sym : symbols) {
    if (sym == nullptr || sym->name == nullptr) continue;
    const char *at = std::strstr(sym->name, kExtAttrPrefix);
    if (at == nullptr) continue;
    // The section name follows the first eleven characters of the name.
    const char *section = std::strlen(sym->name) >= kExtAttrPrefixLength
                              ? sym->name + kExtAttrPrefixLength
                              : "";
    uint32_t value = sym->value + (sym->section ? sym->section->vma : 0);
    table.emplace_back(section, value);
    if (tracing())
      std::printf("    extended attributes for section %s: 0x%lx\n", section,
                  static_cast<unsigned long>(value));
  }
  return table;
}

}  // namespace

void vemo_check_heap_section(const tov_section *s) {
  if (!is_bss_form(s) || !has_mark(s, VEMO_MARK_HEAP) || s->size == 0) return;
  if (vemo_heap_section_seen) {
    lk_msg_to_stderr("%P%X: Error: Multiple heap sections defined\n");
    return;
  }
  vemo_heap_section_seen = 1;
  if (vemo_heap_size != 0 && vemo_heap_size != s->size)
    lk_msg_to_stderr(
        "%P%X: Error: Size of heap requested (%d bytes) does not match heap defined in section "
        "'%s'  (%d bytes)\n",
        int(vemo_heap_size), s->name, int(s->size));
}

namespace {

bool is_memory_marker(const tov_section *s) {
  return (s->flags & SEC_DEBUGGING) && s->name &&
         std::strncmp(s->name, kMemoryPrefix, kMemoryPrefixLength) == 0;
}

void user_memory_marker(tov *object, tov_section *s) {
  const char *rest = s->name + kMemoryPrefixLength;
  if (const char *at = std::strchr(rest, '@')) {
    // "__memory_" region "@" section: the section goes to that region.
    std::string region(rest, size_t(at - rest));
    char *region_text = static_cast<char *>(tov_pool_alloc(object, region.size() + 1));
    if (region_text == nullptr) lk_msg_to_stderr("%F%P: out of memory\n");
    std::memcpy(region_text, region.c_str(), region.size() + 1);
    vemo_append_region_assignment(region_text, at + 1);
    return;
  }
  ++user_memory_count;
  if (strongly_defined(rest)) return;
  if (tracing()) std::printf("  ..creating global symbol for user-defined memory %s\n", rest);
  vemo_define_absolute_symbol(rest, uint32_t(user_memory_count), object);
}

void adjust_data_flags(tov_section *s) {
  const uint32_t want = SEC_ALLOC | SEC_LOAD | SEC_DATA;
  if ((s->flags & want) != want || (s->flags & SEC_HAS_CONTENTS)) return;
  uint32_t old = s->flags;
  s->flags |= SEC_HAS_CONTENTS;
  if (tracing()) std::printf("   adjust flags: %s %x --> %x\n", s->name, old, s->flags);
}

// Step 6 for one loaded object.
void process_object(tov *object) {
  if (object->filename && std::strcmp(object->filename, "sbrk.o") == 0) vemo_heap_required = 1;
  // Most objects name no attributes: their symbols need not be read.
  std::vector<std::pair<std::string, uint32_t>> attrs;
  if (!tov_elf_ext_attr_names_lack(object))
    attrs = extended_attributes(read_symbols(object));
  for (tov_section *s = object->sections; s; s = s->next) {
    tov_prefetch_sections_ahead(s);
    for (const auto &[name, value] : attrs)
      if (s->name && name == s->name) vemo_set_extended_attributes(s, value, 0);
    vemo_check_heap_section(s);
    if (is_memory_marker(s)) {
      user_memory_marker(object, s);
      continue;
    }
    adjust_data_flags(s);
  }
}

void warn_rodata_made_code(const tov *object) {
  if (object->archive)
    lk_msg_to_stderr("%P: Warning: %s of %s needs to be compiled with Tamsor Norv.\n",
                     object->archive->filename, object->filename);
  else
    lk_msg_to_stderr("%P: Warning: %s needs to be compiled with Tamsor Norv.\n", object->filename);
}

// While the walk of the loaded objects sorts each object right after its
// step 6, the warnings of the ".rodata" rule wait here for the end of the
// walk: every message of step 6 comes before them, as when the sorting
// was a walk of its own.
std::vector<const tov *> *deferred_rodata_warnings = nullptr;

// The ".rodata" rule: a ".rodata" that claims to be initialised data is
// made code (read-only data lives in program memory), with a warning.
bool rodata_made_code(tov *object, tov_section *s) {
  if (s->name == nullptr || s->name[0] != '.' || s->name[1] != 'r' ||
      std::strcmp(s->name, ".rodata") != 0)
    return false;
  if ((s->flags & (SEC_ALLOC | SEC_DATA)) != (SEC_ALLOC | SEC_DATA) || s->size == 0 ||
      has_mark(s, VEMO_MARK_MEMORY))
    return false;
  s->flags = (s->flags & ~uint32_t{SEC_DATA}) | SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_HAS_CONTENTS;
  s->state &= ~uint32_t{VEMO_MARK_HEAP | VEMO_MARK_STACK};
  if (deferred_rodata_warnings)
    deferred_rodata_warnings->push_back(object);
  else
    warn_rodata_made_code(object);
  return true;
}

}  // namespace

void vemo_sort_for_template(stmt_input_file *f, tov *object, tov_section *s) {
  if (vemo_is_object_record_section(s)) return;
  const uint32_t fl = s->flags;
  const bool alloc = fl & SEC_ALLOC;
  const bool memory = has_mark(s, VEMO_MARK_MEMORY);
  const bool data = alloc && (fl & SEC_DATA);
  if (alloc && has_mark(s, VEMO_MARK_RAMFUNC)) {
    if (!(data && !memory && rodata_made_code(object, s)))
      append_to(data_end, vemo_dinit_data_sections, f, s);
    return;
  }
  if (data && s->size != 0) {
    if (!memory && rodata_made_code(object, s)) return;
    append_to(data_end, vemo_dinit_data_sections, f, s);
    return;
  }
  if (is_bss_form(s) && !has_mark(s, VEMO_MARK_PERSIST | VEMO_MARK_HEAP | VEMO_MARK_STACK)) {
    append_to(data_end, vemo_dinit_data_sections, f, s);
    return;
  }
  if (alloc && (fl & SEC_CODE) && !memory && s->size != 0)
    append_to(code_end, vemo_dinit_code_sections, f, s);
}

namespace {

// The input objects of the link in load order, archive members included.
template <typename Fn>
void for_each_object(Fn fn) {
  for (stmt_input_file *f = lang_loaded_chain; f; f = f->next_loaded) {
    tov *object = f->the_tov;
    if (object == nullptr || object->format != tov_format_object) continue;
    fn(f, object);
  }
}

// Step 8: the linker-made object holding ".stack", which the finish places
// once it knows where the stack goes.
void make_stack_object() {
  if (lk_link_info.shared || lk_link_info.pie || vemo_stack_object || vemo_stack_size == 0) return;
  if (!vemo_template_applies()) return;
  if (tracing()) std::printf("\nCreating stack of size %x\n", vemo_stack_size);
  vemo_stack_object = vemo_make_linker_object("stack", ".stack", SEC_LINKER_CREATED | SEC_KEEP,
                                              1, 8, "Link Error: can't make stack readable\n");
  if (vemo_stack_object->sections)
    vemo_stack_object->sections->flags = SEC_LINKER_CREATED | SEC_KEEP;
  vemo_register_linker_object(vemo_stack_object, vemo_stack_object->filename);
}

// The built-in scripts of executables keep `.rel.dyn` for a link against
// shared objects.  A static link has no loader: the room that the MIPS
// back end reserves there for symbols that a loader might have bound
// (weak definitions referenced by data words) is dropped, as the scripts'
// own /DISCARD/ of `*(.rel.dyn)` used to drop it.
void discard_static_dynamic_relocs() {
  if (!vemo_builtin_script_used || lk_link_info.relocatable || lk_link_info.shared ||
      lk_link_info.pie)
    return;
  const tov_elf_link_hash_table *table = tov_elf_hash_table_of(&lk_link_info);
  if (table != nullptr && table->dynamic_sections_created) return;
  for_each_object([](stmt_input_file *, tov *object) {
    for (tov_section *s = object->sections; s; s = s->next)
      if (s->output_section == nullptr && std::strcmp(s->name, ".rel.dyn") == 0)
        s->output_section = &tov_abs_section;
  });
}

}  // namespace

void ylkelf32vemo_inputs_opened(void) {
  if (vemo_smart_io_enabled) {                                  // 1
    if (tracing()) std::printf("\nMerging smart-io functions:\n");
    vemo_merge_smart_io(nullptr);
  }
  if (lk_link_info.shared || lk_link_info.pie) vemo_best_fit_enabled = 0;  // 2
  lkemul_default_inputs_opened();                               // 3
  // The note needs an ELF output, whose writer fills it, not the ELF link
  // table: the generic ELF targets link with the generic table.
  if (lang_output_tov != nullptr && tov_is_elf(lang_output_tov)) vemo_prepare_build_id();  // 4
  vemo_prepare_eh_frame_hdr();  // the .eh_frame_hdr section
  // The libraries the shared inputs of an executable need.
  if (!lk_link_info.relocatable && lk_link_info.executable &&
      tov_elf_hash_table_of(&lk_link_info) != nullptr)
    vemo_search_needed_libraries();

  discard_static_dynamic_relocs();

  vemo_free_section_list(&vemo_region_assignments);             // 5
  vemo_new_section_list(&vemo_region_assignments);
  vemo_new_section_list(&vemo_dinit_data_sections);
  vemo_new_section_list(&vemo_dinit_code_sections);
  data_end = code_end = {};
  vemo_dinit_forget_names();
  // Steps 6 and 7 in one walk: the sorting of a section reads only what
  // step 6 did to that section's own object, so each object is sorted
  // right after its step 6, while its sections are still in the cache.
  std::vector<const tov *> rodata_warnings;
  deferred_rodata_warnings = &rodata_warnings;
  for_each_object([](stmt_input_file *f, tov *object) {
    process_object(object);                                     // 6
    for (tov_section *s = object->sections; s; s = s->next)     // 7
      vemo_sort_for_template(f, object, s);
  });
  deferred_rodata_warnings = nullptr;
  for (const tov *object : rodata_warnings) warn_rodata_made_code(object);

  make_stack_object();                                          // 8
}

void vemo_open_reset(void) {
  user_memory_count = 0;
  data_end = code_end = {};
}
