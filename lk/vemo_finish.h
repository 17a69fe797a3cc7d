// The end of the vemo emulation's layout: the `layout_finished` hook and the
// heap, stack and derived symbols it defines.
//
// The layout process calls ylkelf32vemo_layout_finished (emulation slot 12)
// once, after the final assignments and before the overlap check.  The hook
// sizes the sections again and maps them to segments until the ELF program
// headers stop growing (map_segments, also run at the start of the
// allocator), drops empty output sections, stops a link that has already
// failed, reserves the heap and the stack in the largest block of data
// memory the allocator left free, defines the symbols through which the
// target's start-up code finds them and writes the reports (lk/vemo_report.h).
//
// For the largest free block at 0xA0000200 of 0x7E00 bytes, a heap of 16
// and a stack of 0x400 bytes, the link gets
//
//   _heap   = 0xA0000208   _eheap = 0xA0000218
//   _splim  = 0xA0000230   (.stack placed there, 0x400 bytes)
//   _stack  = 0xA0007FF8
//
// The heap and stack steps and the reports belong to links for a vemo
// device (a processor given with -p, or a script that declares the data
// memory); a link of the simple formats with a script of its own has no
// data memory to reserve in, and its finish is the core's.
#pragma once

#include <cstdint>

struct tov;
struct tov_link_hash_entry;
struct vemo_free_block;

// ---- results -----------------------------------------------------------------

extern uint32_t vemo_heap_base;    // _heap
extern uint32_t vemo_heap_end;     // _eheap
extern uint32_t vemo_stack_limit;  // _splim: the low end of the stack
extern uint32_t vemo_stack_top;    // _stack: the initial stack pointer
extern int vemo_user_stack;        // the link defined _stack itself

// ---- inputs of the processing after the inputs are opened -----------------
// Set while the inputs are opened: the linker-made object holding the
// ".stack" section, whether a heap must be made (an "sbrk.o" was linked)
// and whether an input brought a heap section.  Defined here until that
// processing has a module of its own.
extern tov *vemo_stack_object;
extern int vemo_heap_required;
extern int vemo_heap_section_seen;

// ---- symbols -----------------------------------------------------------------

// The link hash table's entry of NAME when it is defined and not weak
// (indirect links followed), else null.  No entry is created.
tov_link_hash_entry *vemo_defined_symbol(const char *name);
// Defines NAME as a global absolute symbol of VALUE, owned by OWNER (the
// output when null).  False when the library refused it (the link is then
// marked failed with a message).
bool vemo_define_absolute_symbol(const char *name, uint32_t value, tov *owner = nullptr);

// ---- heap and stack ------------------------------------------------------------

// Where the heap and the stack go in one free block.
struct vemo_heap_stack_plan {
  uint32_t heap;         // rounded up to 8
  uint32_t heap_end;     // rounded up to 8
  uint32_t stack_limit;  // heap end + guard + 1, rounded up to 8
  uint32_t stack_top;    // heap + length - guard + 1, rounded down to 8
  bool heap_too_big;     // the heap did not fit: heap end = heap + length - 128
};
// The reservation in the block (start, length) for a heap of HEAP and a
// guard of GUARD bytes.  Pure: the unit tests drive it with tables.
vemo_heap_stack_plan vemo_plan_heap_and_stack(uint32_t start, uint32_t length,
                                              uint32_t heap, uint32_t guard);

// The largest free block of LIST (the last whose start is not 0xFFFFFFFF;
// the list is in increasing order of length), or null.
vemo_free_block *vemo_largest_free_block(vemo_free_block *list);

// True for a link to which the device steps of the finish apply: a
// processor was selected, or kseg0_data_mem or kseg1_data_mem is declared.
bool vemo_is_device_link();

// The finish steps for executables (and relocatable links) and for shared
// and position-independent links, from the stack size to the template
// symbols; the reports are not part of them.
void vemo_finish_executable();
void vemo_finish_shared();

// ---- the hook ------------------------------------------------------------------

// The relaxation/sizing and segment-mapping loop: at most ten passes, until
// the ELF program-header size is stable.
void map_segments(int need_layout);

// Unlinks every output section of size zero after the first one, unless the
// first one is linker-made or kept.
void vemo_strip_empty_output_sections(tov *output);

// The memory-usage reports, the --crypto list and the XML summary.
void vemo_write_reports();

// Emulation slot 12.
void ylkelf32vemo_layout_finished(void);

// Puts the results and the inputs above back to their start values (the
// unit tests run several links in one process).
void vemo_finish_reset();
