// The part of the emulation's link state that the object-file library
// reads: plain process-wide variables that the emulation's options and
// hooks write (lk/eelf32vemo.h lists the rest of the state), and the two
// records they point to.  They live in the library so that the library
// reads them without reaching into the linker; a library used without the
// emulation sees their start values.
//
// The MIPS final link reads the template and fill requests from here: the
// `.dinit` section and its buffer, the lists of sections the template
// covers, the code-in-dinit switch with the entry name, and the fill
// requests with the fill sections made for each.  The record format and the
// rules that decide which section gets which record are in
// tov/dinit-layout.h, shared by the emulation's sizing and the writer.
#pragma once

#include <cstdint>

#include "tov/section-attributes.h"

struct tov_section;
struct stmt_input_file;

// One entry of a section list of the emulation (the template's lists, the
// fill sections of a request, the allocator's lists).  Lists are singly
// linked and start with a head record whose fields are all zero; walks
// skip entries without a section.
struct vemo_section_node {
  vemo_section_node *next;
  vemo_attribute_mask attributes;  // the section's mask when the entry was made
  // The linker's input-file statement the section came from (null for
  // output sections).  In the allocator's region assignments: the region
  // name text.
  void *owner;
  // The section (input section, or output section in the allocator's list
  // of output sections).  In the region assignments: the section name text.
  void *section;
  // The allocator's list of output sections only: 1 for the run address
  // (VMA), 0 for the load address (LMA).
  int run_address;

  tov_section *sec() const { return static_cast<tov_section *>(section); }
  stmt_input_file *file() const { return static_cast<stmt_input_file *>(owner); }
};
static_assert(sizeof(vemo_section_node) == 40, "vemo_section_node grew");

// One --fill request.  vemo_fill_regions starts with a head record that
// carries no request; requests follow in the order given.
struct vemo_fill_region {
  vemo_fill_region *next;
  uint8_t *values;          // value_count x width bytes, little-endian; or null
  uint64_t value;           // the single value, or the first of an increment
  int64_t increment;        // added per unit; negative for "-="
  int32_t unused_memory;    // 1: fill unused program memory; 0: the range
  uint64_t range_start;     // only the low 32 bits come from the option
  uint64_t range_end;       // 0 when not given
  vemo_section_node *fill_sections;  // fill sections made for this request
  uint32_t width;           // 1, 2, 4 (default) or 8
  uint32_t value_count;     // values in the list; 0 without a list
};

// -D/--debug: trace lines on standard output.  0 at start.
extern int vemo_debug;

// --data-init (on at start) / --no-data-init: make the `.dinit` template.
extern int vemo_data_init_enabled;
// --code-in-dinit: the template copies code too and ends with the entry
// word.  0 at start; a device with serial memory switches it on.
extern int vemo_code_in_dinit;
// --fill was given; vemo_fill_regions holds the head record and requests.
extern int vemo_fill_enabled;
extern vemo_fill_region *vemo_fill_regions;

// The `.dinit` section of the linker-made object "data_init", its size (a
// multiple of 16) and its contents buffer of that size (in the output
// descriptor's pool, pre-filled with 0x11).  Null and 0 when no template
// was made.
extern tov_section *vemo_dinit_section;
extern uint32_t vemo_dinit_size;
extern uint8_t *vemo_dinit_buffer;
// The sections the template covers, in the link's input order: data and
// bss sections, and code sections (used with vemo_code_in_dinit).  Each is
// a list with a head record; null before the inputs are opened.
extern vemo_section_node *vemo_dinit_data_sections;
extern vemo_section_node *vemo_dinit_code_sections;

// The link's entry symbol name, handed over by the layout process before
// the inputs-opened hook.  Read it through vemo_entry_name().
extern const char *vemo_entry_symbol_name;
// The entry symbol's name for the template's entry word, or null when the
// link names none; an empty name counts as none.
const char *vemo_entry_name(void);
