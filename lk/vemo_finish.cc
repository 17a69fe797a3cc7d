// The vemo emulation's layout finish (see lk/vemo_finish.h): the segment
// loop, the empty-section strip, the heap and stack reservation, the
// derived symbols and the call of the reports.
#include "lk/vemo_finish.h"

#include <cstdio>
#include <cstring>

#include "lk/config.h"
#include "lk/device.h"
#include "lk/eelf32vemo.h"
#include "lk/emul.h"
#include "lk/lkexp.h"
#include "lk/lklang.h"
#include "lk/lksize.h"
#include "lk/messages.h"
#include "lk/vemo_alloc.h"
#include "lk/vemo_report.h"
#include "tov/elf-discard.h"
#include "tov/elf-write.h"
#include "tov/elf.h"
#include "tov/linker.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"

uint32_t vemo_heap_base = 0;
uint32_t vemo_heap_end = 0;
uint32_t vemo_stack_limit = 0;
uint32_t vemo_stack_top = 0;
int vemo_user_stack = 0;

tov *vemo_stack_object = nullptr;
int vemo_heap_required = 0;
int vemo_heap_section_seen = 0;

namespace {

// map_segments gives up after this many passes.
constexpr int kMaxSegmentPasses = 10;
// From this pass on the program headers may only grow.
constexpr int kFirstGrowOnlyPass = 5;
// A heap that does not fit its block keeps this many bytes of it free.
constexpr uint32_t kHeapShortfallReserve = 128;
// A block start of all ones marks a block that is not to be used.
constexpr uint32_t kUnusableBlockStart = 0xFFFFFFFFu;

uint32_t round_up_8(uint32_t v) { return (v & 7u) ? (v | 7u) + 1 : v; }
uint32_t round_down_8(uint32_t v) { return v & ~uint32_t{7}; }

// The address a defined entry stands for: its value in its section, plus
// where that section lies in the output.
uint32_t symbol_address(const tov_link_hash_entry *h) {
  const tov_section *s = h->def_section;
  if (s == nullptr || tov_is_abs_section(s)) return h->def_value;
  // An input section lies at its offset in its output section; an output
  // section is its own output section.
  if (s->output_section != nullptr && s->output_section != s)
    return h->def_value + s->output_section->vma + s->output_offset;
  return h->def_value + s->vma;
}

// Defines NAME = VALUE with the -D line "Creating NAME = VALUE" when
// TRACE_FORMAT is given.
void define_traced(const char *name, uint32_t value, const char *trace_format,
                   tov *owner = nullptr) {
  if (vemo_debug && trace_format) std::printf(trace_format, value);
  vemo_define_absolute_symbol(name, value, owner);
}

bool output_is_elf(const tov *output) {
  return output != nullptr && output->target != nullptr &&
         output->target->flavour == tov_target_elf_flavour && tov_elf_data(output) != nullptr;
}

// Steps 1 to 3 of the finish for both link kinds: the sizes the link
// defines take over the defaults.
void take_min_stack_size() {
  if (tov_link_hash_entry *h = vemo_defined_symbol("_min_stack_size"))
    vemo_stack_size = symbol_address(h);
}
void check_heap_required() {
  if (vemo_heap_required && !vemo_heap_section_seen && !vemo_defined_symbol("_min_heap_size"))
    lk_msg_to_stderr("%P%X Error: A heap is required, but has not been specified\n");
}
void take_min_heap_size() {
  if (tov_link_hash_entry *h = vemo_defined_symbol("_min_heap_size"))
    vemo_heap_size = symbol_address(h);
}

// Gives the linker-made ".stack" section its size and the stack limit as
// its address, and its output section the same.  False when the ".stack"
// statement has no output section.
bool place_stack_section() {
  // Without the stack object (the processing after the inputs are opened
  // makes it) there is no section to place, and no ".stack" statement is
  // made for it.
  if (!vemo_stack_object) return true;
  tov_section *stack = tov_section_by_name(vemo_stack_object, ".stack");
  if (stack) stack->size = vemo_stack_size;
  stmt_output_section *os = lang_get_output_section_stmt(".stack", 0, 1);
  if (os == nullptr || os->os_section == nullptr) {
    // No stack is no program: the link fails.
    lk_msg_to_stderr("%XLink Error: Unable to allocate stack\n");
    return false;
  }
  tov_section *out = os->os_section;
  if (stack) {
    tov_store_section_size(stack->owner, stack, vemo_stack_size);
    stack->vma = stack->lma = vemo_stack_limit;
    stack->state |= SEC_STATE_USER_SET_VMA;
    out->size = stack->size;
    stack->flags |= SEC_LINKER_CREATED;
    out->flags = stack->flags;
  }
  out->vma = out->lma = vemo_stack_limit;
  os->addr_tree = lk_expr_int(vemo_stack_limit);
  return true;
}

// Step 5: heap and stack in the largest free block of data memory.
void reserve_heap_and_stack() {
  vemo_free_block *block = vemo_largest_free_block(vemo_data_free_blocks);
  uint32_t start = block ? block->start : 0;
  uint32_t length = block ? block->length : 0;
  vemo_heap_stack_plan plan =
      vemo_plan_heap_and_stack(start, length, vemo_heap_size, vemo_stack_guard);
  if (plan.heap_too_big)
    lk_msg_to_stderr("%P%X Error: Not enough memory for heap (%d bytes needed, %d bytes available)\n",
                     int(vemo_heap_size), int(length - kHeapShortfallReserve));
  vemo_heap_base = plan.heap;
  vemo_heap_end = plan.heap_end;
  vemo_stack_limit = plan.stack_limit;
  vemo_stack_top = plan.stack_top;
  if (vemo_debug) {
    std::printf("  selecting block at %lx\n", (unsigned long)start);
    std::printf("  heap base = %x, heap limit = %x\n", vemo_heap_base, vemo_heap_end);
    std::printf("  stack base = %x, stack limit = %x\n", vemo_stack_limit, vemo_stack_top);
  }
  // The block is taken; the list's head block stays.
  if (block && block != vemo_data_free_blocks) vemo_remove_free_block(block);

  define_traced("_heap", vemo_heap_base, "Creating _heap = %x\n");
  define_traced("_eheap", vemo_heap_end, "Creating _eheap = %x\n");
  define_traced("_splim", vemo_stack_limit, "Creating _splim = %x\n");
  define_traced("_SPLIM", vemo_stack_limit, nullptr);

  if (!place_stack_section()) return;
  define_traced("_stack", vemo_stack_top, "Creating _stack = %x\n", vemo_stack_object);
}

// Step 8: the bus-matrix partition symbols, from the data region's length,
// where the link has not defined them.
void define_bus_matrix_symbols() {
  // Neither data region declared: the allocator has said so.
  lang_region *region = vemo_choose_data_region();
  uint32_t length = region ? region->length : 0;
  if (!vemo_defined_symbol("_ramfunc_begin")) vemo_define_absolute_symbol("_ramfunc_begin", 0);
  static const char *const kPartitions[] = {"_bmxdkpba_address", "_bmxdudba_address",
                                            "_bmxdupba_address"};
  for (const char *name : kPartitions)
    if (!vemo_defined_symbol(name)) vemo_define_absolute_symbol(name, length);
}

// Step 9: where the data-initialisation template lies and how long it is.
void define_template_symbols() {
  if (!vemo_data_init_enabled || !vemo_dinit_section || !vemo_dinit_section->output_section)
    return;
  define_traced("_dinit_addr",
                vemo_dinit_section->output_section->lma + vemo_dinit_section->output_offset,
                "Creating _dinit_addr= %x\n");
  define_traced("_dinit_size", vemo_dinit_size, "Creating _dinit_size= %x\n");
}

}  // namespace

// ---------------------------------------------------------------------
// Symbols.

tov_link_hash_entry *vemo_defined_symbol(const char *name) {
  if (lk_link_info.hash == nullptr || name == nullptr) return nullptr;
  tov_link_hash_entry *h = tov_link_hash_lookup(lk_link_info.hash, name, false, false, true);
  return h != nullptr && h->type == tov_link_hash_defined ? h : nullptr;
}

bool vemo_define_absolute_symbol(const char *name, uint32_t value, tov *owner) {
  if (lk_link_info.hash == nullptr) return false;
  if (owner == nullptr) owner = lk_link_info.output;
  if (_tov_generic_link_add_one_symbol(&lk_link_info, owner, name, TOVSYM_GLOBAL,
                                       &tov_abs_section, value, nullptr, true, false, nullptr))
    return true;
  lk_msg_to_stderr("%P%X: cannot define symbol `%s': %E\n", name);
  return false;
}

// ---------------------------------------------------------------------
// Heap and stack.

vemo_heap_stack_plan vemo_plan_heap_and_stack(uint32_t start, uint32_t length, uint32_t heap,
                                              uint32_t guard) {
  vemo_heap_stack_plan p{};
  p.heap = start + 1;
  // Signed: a length of 0x80000000 or more counts as negative, as the
  // start-up code's 32-bit arithmetic does.  A size of 0x80000000 or more
  // never fits either: signed it would count as negative and "fit", with
  // the heap end wrapped below the heap.
  if (int32_t(heap) > int32_t(length) || heap > length) {
    p.heap_too_big = true;
    p.heap_end = p.heap + length - kHeapShortfallReserve;
  } else {
    p.heap_end = p.heap + heap;
  }
  p.heap = round_up_8(p.heap);
  p.heap_end = round_up_8(p.heap_end);
  p.stack_limit = round_up_8(p.heap_end + guard + 1);
  p.stack_top = round_down_8(p.heap + length - guard + 1);
  return p;
}

vemo_free_block *vemo_largest_free_block(vemo_free_block *list) {
  vemo_free_block *best = nullptr;
  for (vemo_free_block *b = list; b != nullptr; b = b->next)
    if (b->start != kUnusableBlockStart) best = b;
  return best;
}

bool vemo_is_device_link() {
  return vemo_processor_selected || lang_region_is_declared("kseg0_data_mem") ||
         lang_region_is_declared("kseg1_data_mem");
}

void vemo_finish_executable() {
  take_min_stack_size();                           // 1
  check_heap_required();                           // 2
  take_min_heap_size();                            // 3
  if (tov_link_hash_entry *h = vemo_defined_symbol("_stack")) {  // 4
    vemo_user_stack = 1;
    vemo_stack_limit = symbol_address(h);
  } else {
    reserve_heap_and_stack();                      // 5
    // 6.  With a _stack of the link's own the stack top is not known, so
    // there is nothing to check it against.
    // The unsigned test catches a size of 0x80000000 or more, which the
    // signed one would take for negative and let through.
    uint32_t room = vemo_stack_top - vemo_stack_limit;
    if (int32_t(room) < int32_t(vemo_stack_size) ||
        (int32_t(vemo_stack_size) < 0 && (int32_t(room) < 0 || vemo_stack_size > room)))
      lk_msg_to_stderr(
          "%P%X Error: Not enough memory for stack (%d bytes needed, %d bytes available)\n",
          int(vemo_stack_size + vemo_stack_guard),
          int(vemo_stack_top - vemo_stack_limit + vemo_stack_guard));
  }
  // 7
  define_traced("__MIN_STACK_SIZE", vemo_stack_size, "Creating __MIN_STACK_SIZE = %x\n");
  define_traced("_min_stack_size", vemo_stack_size, "Creating _min_stack_size = %x\n");
  define_traced("__MIN_HEAP_SIZE", vemo_heap_size, "Creating __MIN_HEAP_SIZE = %x\n");
  define_traced("_min_heap_size", vemo_heap_size, "Creating _min_heap_size = %x\n");
  define_bus_matrix_symbols();                     // 8
  define_template_symbols();                       // 9
}

void vemo_finish_shared() {
  check_heap_required();
  take_min_heap_size();
  if (!vemo_defined_symbol("__MIN_HEAP_SIZE"))
    define_traced("__MIN_HEAP_SIZE", vemo_heap_size, "Creating __MIN_HEAP_SIZE = %x\n");
  if (!vemo_defined_symbol("_heap"))
    define_traced("_heap", vemo_heap_base, "Creating _heap = %x\n");
  if (!vemo_defined_symbol("_eheap"))
    define_traced("_eheap", vemo_heap_end, "Creating _eheap = %x\n");
  define_template_symbols();
}

// ---------------------------------------------------------------------
// The hook.

void map_segments(int need_layout) {
  for (int pass = 1;; ++pass) {
    lang_run_relaxation(need_layout);
    need_layout = 0;
    tov *output = lk_link_info.output;
    if (output_is_elf(output) && !lk_link_info.relocatable) {
      tov_elf_obj_data *elf = tov_elf_data(output);
      int64_t old_size = elf->program_header_size;
      if (lang_phdr_list == nullptr) elf->segment_map = nullptr;
      if (!_tov_elf_build_segment_map(output, &lk_link_info))
        lk_msg_to_stderr("%F%P: map sections to segments failed: %E\n");
      if (elf->program_header_size != old_size) {
        if (pass < kFirstGrowOnlyPass || elf->program_header_size > old_size) {
          need_layout = 1;
        } else {
          // Shrinking late could go on for ever: keep the larger headers.
          elf->program_header_size = old_size;
          break;
        }
      }
    }
    if (!need_layout) break;
    if (pass == kMaxSegmentPasses) lk_msg_to_stderr("%P%F: looping in map_segments");
  }
}

void vemo_strip_empty_output_sections(tov *output) {
  if (vemo_debug) std::printf("\nLooking for zero-length sections:\n");
  if (output == nullptr || output->sections == nullptr) return;
  tov_section *first = output->sections;
  // A kept or linker-made section stays even when empty.  That is a
  // property of each section: a kept first section (a device's `.reset`)
  // does not keep the empty sections after it, which would otherwise stay
  // at address 0 with an empty segment for them.
  for (tov_section *s = first->next; s != nullptr;) {
    tov_section *next = s->next;
    if (s->size == 0 && !(s->flags & (SEC_LINKER_CREATED | SEC_KEEP))) {
      if (vemo_debug) std::printf("  Stripping section %s\n", s->name);
      s->prev->next = next;  // s is never the first, so it has a prev
      if (next)
        next->prev = s->prev;
      else
        output->section_last = s->prev;
      s->next = s->prev = nullptr;
      --output->section_count;
      // Excluded and out of the list: the core's finish moves the symbols
      // defined in it to a section that stays.
      s->flags |= SEC_EXCLUDE;
    }
    s = next;
  }
}

void vemo_write_reports() {
  if (lk_config.map_file) vemo_report_memory_usage(lk_config.map_file);
  if (vemo_report_mem) vemo_report_memory_usage(stdout);
  if (vemo_crypto_file) vemo_write_section_list();
  if (vemo_memory_summary_file) vemo_write_memory_summary(vemo_memory_summary_file);
}

void ylkelf32vemo_layout_finished(void) {
  tov *output = lk_link_info.output;
  int need_layout = tov_elf_discard_unused_info(output, &lk_link_info);  // 1
  map_segments(need_layout);                                     // 2
  const bool device = vemo_is_device_link();
  // The allocator's empty pieces (".text%z1" and so on) go in any link it
  // placed pieces in, not only in a device link.
  if (device || vemo_pieces_placed) {
    uint32_t before = output != nullptr ? output->section_count : 0;
    vemo_strip_empty_output_sections(output);                    // 3
    // The segments were mapped with the sections just stripped: without
    // PHDRS they are mapped again, so that no segment is left holding
    // only sections that are gone (an empty PT_LOAD at address 0).
    if (output != nullptr && output->section_count != before && lang_phdr_list == nullptr &&
        output_is_elf(output) && !lk_link_info.relocatable) {
      tov_elf_data(output)->segment_map = nullptr;
      if (!_tov_elf_build_segment_map(output, &lk_link_info))
        lk_msg_to_stderr("%F%P: map sections to segments failed: %E\n");
    }
  }
  if (device) {
    if (!lk_config.make_executable)                              // 4
      lk_msg_to_stderr("%P%F: Link terminated due to previous error(s).\n");
    // 5.  A relocatable output is placed in no memory (the allocator does
    // not run for it): the final link that takes it reserves the heap and
    // the stack.
    if (lk_link_info.shared || lk_link_info.pie)
      vemo_finish_shared();
    else if (!lk_link_info.relocatable)
      vemo_finish_executable();
    vemo_write_reports();                                        // 6
  }
  lkemul_default_layout_finished();                              // 7
}

void vemo_finish_reset() {
  vemo_heap_base = vemo_heap_end = vemo_stack_limit = vemo_stack_top = 0;
  vemo_user_stack = 0;
  vemo_stack_object = nullptr;
  vemo_heap_required = 0;
  vemo_heap_section_seen = 0;
}
