// Section attributes of the vemo family: the 19-bit attribute mask, the
// eleven attribute marks, the attribute names, and the mapping between a
// mask and a section's flag word and marks.
//
// The attributes are not a field of their own: they are derived from the
// section flags and from eleven one-bit marks kept in the section's state
// word.  The ELF reader sets them from processor bits of sh_flags and the
// ELF writer turns them back into those bits, so the mask and its mapping
// belong to the object-file library.  The rules for valid combinations and
// the message texts are the linker's (lk/vemo_attributes.h); the linker
// core's attribute check, the allocator, the template and fill builders and
// the reports read the mask through this module.
#pragma once

#include <cstdint>

#include "tov/section.h"

typedef uint32_t vemo_attribute_mask;

enum : uint32_t {
  VEMO_ATTR_CODE = 0x1,
  VEMO_ATTR_DATA = 0x2,
  VEMO_ATTR_BSS = 0x4,
  VEMO_ATTR_PERSIST = 0x8,
  VEMO_ATTR_MEMORY = 0x10,
  VEMO_ATTR_ADDRESS = 0x20,
  VEMO_ATTR_NEAR = 0x40,
  VEMO_ATTR_REVERSE = 0x80,
  VEMO_ATTR_ALIGN = 0x100,
  VEMO_ATTR_NOLOAD = 0x200,
  VEMO_ATTR_MERGE = 0x400,
  VEMO_ATTR_INFO = 0x800,
  VEMO_ATTR_DMA = 0x1000,
  VEMO_ATTR_HEAP = 0x2000,
  VEMO_ATTR_STACK = 0x4000,
  VEMO_ATTR_RAMFUNC = 0x8000,
  VEMO_ATTR_KEEP = 0x10000,
  VEMO_ATTR_COHERENT = 0x20000,
  VEMO_ATTR_SERIAL_MEM = 0x40000,
  VEMO_ATTR_TYPE_MASK = 0x4e00f,
  VEMO_ATTR_EXTENDED_SHIFT = 18,
};

// The eleven attribute marks, in the section's state word.
enum : uint32_t {
  VEMO_MARK_NEAR = 0x1000,
  VEMO_MARK_PERSIST = 0x2000,
  VEMO_MARK_ADDRESS = 0x4000,
  VEMO_MARK_REVERSE = 0x8000,
  VEMO_MARK_DMA = 0x10000,
  VEMO_MARK_MEMORY = 0x20000,
  VEMO_MARK_HEAP = 0x40000,
  VEMO_MARK_STACK = 0x80000,
  VEMO_MARK_RAMFUNC = 0x100000,
  VEMO_MARK_COHERENT = 0x200000,
  VEMO_MARK_SERIAL_MEM = 0x400000,
  VEMO_MARK_ALL = 0x7ff000,
};

// Attribute names in bit order (19 entries).
extern const char *const vemo_attribute_name_table[19];

// The mask of a section that carries attribute marks.
vemo_attribute_mask vemo_marked_attributes(const tov_section *section);

inline vemo_attribute_mask vemo_attributes_from_flags(const tov_section *s) {
  // Nearly every section carries no mark: its mask comes from the flags
  // alone, by shifts, here where the callers (the placement of every input
  // section, the template, the allocator) can fold it into their own code.
  // vemo_marked_attributes holds the whole rule.
  if ((s->state & VEMO_MARK_ALL) != 0) return vemo_marked_attributes(s);
  const uint32_t f = s->flags;
  constexpr uint32_t code = SEC_CODE, data = SEC_DATA, never = SEC_NEVER_LOAD,
                     merge = SEC_MERGE, debug = SEC_DEBUGGING, keep = SEC_KEEP;
  static_assert(code >> 4 == VEMO_ATTR_CODE && data >> 4 == VEMO_ATTR_DATA &&
                never == VEMO_ATTR_NOLOAD && merge >> 13 == VEMO_ATTR_MERGE &&
                debug >> 2 == VEMO_ATTR_INFO && keep >> 5 == VEMO_ATTR_KEEP &&
                SEC_ALLOC == 1 && VEMO_ATTR_BSS == 4);
  constexpr uint32_t bss_form = SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_DATA | SEC_HAS_CONTENTS;
  const uint32_t alloc = 0u - (f & SEC_ALLOC);
  return (((f >> 4) & (VEMO_ATTR_CODE | VEMO_ATTR_DATA)) & alloc) |
         (uint32_t((f & bss_form) == SEC_ALLOC) << 2) | (f & SEC_NEVER_LOAD) |
         ((f >> 13) & VEMO_ATTR_MERGE) | ((f >> 2) & VEMO_ATTR_INFO) | ((f >> 5) & VEMO_ATTR_KEEP);
}
vemo_attribute_mask vemo_extended_attributes_from_flags(const tov_section *section);
// Adds what each bit of `mask` stands for to the section's flags and marks
// (and clears what the bit's rule says).  Trace lines go to standard output
// when `trace` is set or the emulation's -D switch (vemo_debug) is on.
void vemo_set_attributes(tov_section *section, vemo_attribute_mask mask, int trace);
// Set once an attribute has made a section mergeable: the merge of
// mergeable sections then looks at every input again (tov/elf-discard.cc).
extern bool vemo_merge_attribute_given;
void vemo_set_extended_attributes(tov_section *section, uint32_t value, int trace);
