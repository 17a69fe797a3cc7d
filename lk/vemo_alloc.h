// The best-fit allocator of the vemo emulation: the section lists and free
// blocks it works on, and the allocation driver run after the linker core
// has placed and sized what the linker script places.
//
// While the core maps input sections, every allocated section that no
// script statement matched is offered to ylkelf32vemo_place_unmapped_section,
// which keeps it in vemo_unassigned_sections.  After the core's first sizing,
// ylkelf32vemo_sections_placed takes those sections by attribute, pass by
// pass (data memory: RAM functions, fixed-address sections, near sections,
// the rest; serial memory; program memory; each user-defined region), and
// places each at the best-fitting free address of its region.  Every placed
// piece gets an output-section statement of its own, named after the section
// with '%' and a counter (".data%1"), so that two inputs' ".data" can lie
// apart; at the end, pieces that follow each other with equal names (up to
// the '%') and equal attributes are merged back into one output section.
//
// The free blocks left in data memory and in program memory survive the
// driver: the heap and stack reservation and the fill of unused program
// memory take them from vemo_data_free_blocks and vemo_program_free_blocks.
//
// Lists are singly linked and start with a head record whose fields are all
// zero; walks skip entries without a section.  Free-block lists are sorted
// by increasing length (equal lengths in order of arrival).
#pragma once

#include <cstdint>

#include "lk/vemo_attributes.h"
#include "tov/emulation-state.h"

struct lang_region;
struct lang_stmt_header;
struct lk_expr;
struct stmt_input_file;
struct stmt_output_section;
struct tov;
struct tov_section;

// ---- records -----------------------------------------------------------------

// vemo_section_node (one entry of a section list) is in
// tov/emulation-state.h: the MIPS final link walks the template's lists.

// One free address block of a region.
struct vemo_free_block {
  vemo_free_block *next;
  uint32_t start;   // first free address
  uint32_t length;  // number of free bytes
  uint32_t offset;  // where in the block the chosen placement begins
};
static_assert(sizeof(vemo_free_block) == 24, "vemo_free_block grew");

// ---- lists (process-wide) ---------------------------------------------------------

// The output sections as the script placed them, load-address and
// run-address entries in address order; rebuilt for each allocation.
extern vemo_section_node *vemo_section_list;
// Allocated input sections that no script statement placed.
extern vemo_section_node *vemo_unassigned_sections;
// User-memory marker sections ("__memory_" + region name).
extern vemo_section_node *vemo_user_memory_sections;
extern int vemo_user_memory_seen;
// The sections to place in the current region, largest first.
extern vemo_section_node *vemo_allocation_list;
// (region name, section name) pairs: owner and section hold the texts.
extern vemo_section_node *vemo_region_assignments;
// Free blocks of the region being allocated.
extern vemo_free_block *vemo_free_blocks;
// Free blocks left after the data and program passes (heads included).
extern vemo_free_block *vemo_data_free_blocks;
extern vemo_free_block *vemo_program_free_blocks;

// Placement options of the current pass: bit 0 switches the top-down
// candidate off, bit 1 the bottom-up one, bit 2 requires each section to
// end at or below vemo_exclude_address.
enum : uint32_t {
  VEMO_LOCATE_NO_TOP_DOWN = 1,
  VEMO_LOCATE_NO_BOTTOM_UP = 2,
  VEMO_LOCATE_BELOW_EXCLUDE = 4,
};
extern uint32_t vemo_locate_options;
extern uint32_t vemo_exclude_address;
extern uint32_t vemo_ramfunc_begin;
extern int vemo_ramfunc_group_done;
// Set once the allocator has made an output-section statement for a piece:
// the finish then strips the empty pieces whatever the kind of link.
extern int vemo_pieces_placed;

// A near section must end at or below this address.
inline constexpr uint32_t kVemoNearLimit = 0xA0010000;
// A coherent section is placed at its chosen address with this bit set.
inline constexpr uint32_t kVemoCoherentBit = 0x20000000;

// ---- section lists ------------------------------------------------------------------

void vemo_new_section_list(vemo_section_node **list);
// Appends (owner, section) with the section's current mask; nothing when
// the list is null.
void vemo_append_section(vemo_section_node *list, void *owner, void *section);
// Links (owner, section) in after `tail` (the last entry of a list whose
// end the caller keeps) and answers the new entry; null when tail is null.
vemo_section_node *vemo_append_section_after(vemo_section_node *tail, void *owner,
                                             void *section);
// Appends the pair (region name, section name) to vemo_region_assignments
// (made when missing); the texts are borrowed.
void vemo_append_region_assignment(const char *region, const char *section);
// tov_map_over_sections callbacks over the output (data: the list head):
// a load-address entry, and a run-address entry when VMA and LMA differ.
void vemo_build_section_list(tov *output, tov_section *section, void *list);
void vemo_build_section_list_vma(tov *output, tov_section *section, void *list);
// Rebuilds vemo_section_list from the output's sections.
void vemo_rebuild_section_list(tov *output);
void vemo_insert_section_by_size(vemo_section_node *list, vemo_section_node *entry);
void vemo_remove_section(vemo_section_node *list, vemo_section_node *entry);
void vemo_free_section_list(vemo_section_node **list);
void vemo_dump_section_list(vemo_section_node *list, const char *title);
// Moves the unassigned sections whose mask shares a bit with `mask` into a
// new vemo_allocation_list, largest first.
void vemo_build_allocation_list(vemo_attribute_mask mask);

// The place_unmapped_section hook: 1 when the allocator took the section.
int vemo_collect_unmapped_section(stmt_input_file *input, tov_section *section);
// `.reginfo` and `.MIPS.abiflags`: records that describe the objects, not
// the program.  LLVM marks them allocated, but they take no memory and the
// data-initialisation template never covers them.
bool vemo_is_object_record_section(const tov_section *section);
// The emulation slot's form of it (the core tests the answer for null).
stmt_output_section *ylkelf32vemo_place_unmapped_section(stmt_input_file *input,
                                                         tov_section *section,
                                                         const char *output_name,
                                                         int constraint);

// ---- free blocks --------------------------------------------------------------------

// Inserts (start, length) by length, after blocks of equal length.
void vemo_insert_free_block(vemo_free_block *list, uint32_t start, uint32_t length);
// Inserts the remainders before and after a placement of `size` bytes at
// block start + offset.
void vemo_split_free_block(vemo_free_block *list, vemo_free_block *block, uint32_t size);
// Unlinks the block from vemo_free_blocks (or, once handed over, from
// vemo_data_free_blocks or vemo_program_free_blocks).  Head blocks stay.
// The allocator's blocks are held in a pool of its own until
// vemo_alloc_reset, so a list may also be made of blocks of the caller's.
void vemo_remove_free_block(vemo_free_block *block);
// Drops the list (clears the pointer); its blocks go with the pool.
void vemo_free_free_blocks(vemo_free_block **list);
// A new list: a head block of zeros.
void vemo_new_free_block_list(vemo_free_block **list);
// Builds vemo_free_blocks from vemo_section_list for the region.
void vemo_build_free_blocks(lang_region *region);

// ---- placement -----------------------------------------------------------------------

// New texts: "NAME%n" (one counter), "NAME%zn" (a counter of its own).
char *vemo_make_output_name(const char *section_name);
char *vemo_make_empty_output_name(const char *section_name);
void vemo_place_section(uint32_t address, vemo_section_node *entry);
void vemo_place_ramfunc_group(uint32_t address, vemo_section_node *first);
// The statement's output section takes the input section's addresses, and
// its address expression becomes that VMA.
void vemo_set_output_address(tov_section *section, tov_section *output, lk_expr **addr_tree);

// The region of that name; an undefined standard region gets its default
// range (with a warning).  Never null.
lang_region *vemo_get_region(const char *name);
// The data region of the selected device: kseg0_data_mem when the device
// has data memory in kseg0 (with its default range when undeclared, unless
// kseg1_data_mem is declared); otherwise the declared one of the two, the
// longer when both are (kseg1 on a tie); null when neither is declared.
lang_region *vemo_choose_data_region(void);
// 1 when a section of the pass could not be placed and that is an error.
int vemo_locate_sections(vemo_attribute_mask include, vemo_attribute_mask exclude,
                         lang_region *region);
// The chosen block with its offset set, or null.
vemo_free_block *vemo_best_fit(vemo_section_node *entry, uint32_t size);
void vemo_report_allocation_failure(tov_section *section);
int vemo_compare_memory_sections(const void *a, const void *b);

// Merges the pieces, among the statements from `first` on, that follow each
// other with equal names up to their '%' and equal attributes.
void vemo_merge_placed_pieces(lang_stmt_header *first);

// The sections_placed hook: the allocation driver.
void ylkelf32vemo_sections_placed(void);

// Clears every list and switch (start of a run; tests).
// A pass over one named region: fixed-address sections, then the rest,
// with the region's free blocks in vemo_free_blocks.  A region that does
// not exist (vemo_get_region has said so) takes nothing: the sections
// waiting in the allocation list are reported as not allocated.
int vemo_locate_in_region(lang_region *region);

// The passes over the user-defined regions that the "__memory_" markers
// describe (origin in the VMA, length in the LMA), with the sections the
// region assignments give them.
void vemo_allocate_user_regions();

void vemo_alloc_reset(void);
