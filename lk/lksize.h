// Section sizing: the walk over the statement tree that gives every output
// section its address, load address and size, every input section its
// offset in its output section, every data and relocation statement its
// place and every memory region its fill level.  It inserts padding where
// alignment or an assignment to dot leaves a gap, checks that output
// sections fit their regions, drives the target's relaxation passes, strips
// output sections that stayed empty, and saves a page of the data segment
// when a DATA_SEGMENT_ALIGN ... DATA_SEGMENT_END pair allows it.
//
// Callers: the layout process (before and after the emulation's allocator),
// the core defaults of the prepare-allocation and sections-placed hooks
// (lk/emul.cc), and the emulation's segment mapping, which sizes again
// through lang_run_relaxation.
#pragma once

#include <cstdint>

struct lang_stmt_header;
struct lang_fill_pattern;
struct lang_region;
struct lk_expr;
struct stmt_output_section;
struct tov_section;

// Octets per target byte as a shift (0 for the vemo targets): an address
// difference is turned into octets by shifting left, a size into an address
// step by shifting right.
extern unsigned lang_octets_shift;
// Sets lang_octets_shift from the output architecture's octets per byte.
void lang_update_octets_shift();

// Sizes the list whose head pointer is *prev inside output statement `os`
// with the current fill, starting at `dot`; answers the new dot.  `relax`
// (or null) is set when a section asks for another relaxation pass; regions
// are checked when check_regions is non-zero.
uint32_t lang_size_sections_1(lang_stmt_header **prev, stmt_output_section *os,
                              lang_fill_pattern *fill, uint32_t dot, bool *relax,
                              int check_regions);
// One pass over the whole tree (counted in lang_stmt_iteration).
void lang_size_pass(bool *relax, int check_regions);
// A pass in the allocating phase, then the data-segment adjustment.
void lang_size_all_sections(bool *relax, int check_regions);
// Regions back to their origins, output sizes saved as "size before
// relaxation" and cleared, processed marks cleared; overflow marks stay.
void lang_reset_regions_and_sizes();
// The relaxation driver; with relaxation off it sizes once more when
// need_final_sizing is non-zero.  Relaxation trips are bounded by
// kLangMaxRelaxTrips per pass; past that the link ends with a message.
constexpr int kLangMaxRelaxTrips = 100;
void lang_run_relaxation(int need_final_sizing);
// Removes empty output sections that nothing keeps (before allocation).
void lang_strip_excluded_outputs();
// Records a gap of `size` octets at *where, reusing a padding statement of
// the same output section that stands there or just before.  `where` is
// the head of the root list or the next field of a statement.
void lang_insert_padding(lang_stmt_header **where, lang_fill_pattern *fill, uint32_t size,
                         tov_section *output_section, uint32_t dot);
// Checks that the region's current address lies inside it; reports the
// first overflow of each region, and an output section with an address
// expression that does not lie inside its region.
void lang_check_region_fit(stmt_output_section *os, lang_region *region, lk_expr *addr_tree,
                           uint32_t base);

// Set once excluded output sections have been stripped: from then on
// attaching input sections no longer keeps the output sections' map lists.
extern int lang_excluded_outputs_stripped;

// Back to the start of a run: shift 0, not stripped, the once-per-run
// warnings and the per-statement reports armed again.
void lang_sizing_reset();
