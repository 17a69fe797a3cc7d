// Section attributes of the vemo family (see tov/section-attributes.h).
//
// The mask is derived on demand from the flags and the marks; setting a
// mask only adds what each bit stands for (and clears what the bit's rule
// says), so a reader can apply attributes one at a time.
#include "tov/section-attributes.h"

#include <cstdio>

#include "tov/emulation-state.h"
#include "tov/section.h"

namespace {

// Translates between a section's attribute mask and the flag word and marks that stand for it.
// Reading tests flags and marks and builds a fresh mask; setting walks the mask from bit 0 to bit
// 18 and edits both words in place. Since some bits clear what others set, the higher bit wins
// within one call, and the mask read back can differ from the one set. The extended pair does the
// same for the part of the mask from bit 18 up.
bool tracing(int trace) { return trace != 0 || vemo_debug != 0; }

// The flags that decide the bss form: of these five, SEC_ALLOC alone may be set. Flags outside the
// set, such as SEC_KEEP, have no influence.
constexpr uint32_t kBssForm = SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_DATA | SEC_HAS_CONTENTS;

// True when at least one bit of `mark` is set, so a combined argument asks for any of its marks.
bool has_mark(const tov_section *s, uint32_t mark) { return (s->state & mark) != 0; }

}  // namespace

bool vemo_merge_attribute_given = false;

// The index is the bit number: VEMO_ATTR_RAMFUNC, 0x8000, is bit 15 and so entry 15.
const char *const vemo_attribute_name_table[19] = {
    "code",  "data",   "bss",   "persist", "memory", "address", "near",
    "reverse", "align", "noload", "merge", "info",  "dma",     "heap",
    "stack", "ramfunc", "keep", "coherent", "serial_mem",
};

// The whole rule; sections without marks take the shifts in the header.
vemo_attribute_mask vemo_marked_attributes(const tov_section *s) {
  uint32_t f = s->flags;
  vemo_attribute_mask m = 0;
  bool memory = has_mark(s, VEMO_MARK_MEMORY);
  bool bss_form = (f & kBssForm) == SEC_ALLOC;
  // The memory mark hides code, data and serial_mem, so such a section does not report those types
  // beside memory.
  if ((f & SEC_ALLOC) && (f & SEC_CODE) && !memory) m |= VEMO_ATTR_CODE;
  if ((f & SEC_ALLOC) && (f & SEC_DATA) && !memory) m |= VEMO_ATTR_DATA;
  // Heap, stack and persist sections share the bss form and differ by mark alone: SEC_ALLOC with
  // the heap mark gives 0x2000, not 0x2004.
  if (bss_form && !has_mark(s, VEMO_MARK_PERSIST | VEMO_MARK_MEMORY | VEMO_MARK_HEAP |
                                   VEMO_MARK_STACK))
    m |= VEMO_ATTR_BSS;
  if (bss_form && has_mark(s, VEMO_MARK_PERSIST)) m |= VEMO_ATTR_PERSIST;
  if (memory) m |= VEMO_ATTR_MEMORY;
  if (has_mark(s, VEMO_MARK_ADDRESS)) m |= VEMO_ATTR_ADDRESS;
  if (has_mark(s, VEMO_MARK_NEAR)) m |= VEMO_ATTR_NEAR;
  if (has_mark(s, VEMO_MARK_REVERSE)) m |= VEMO_ATTR_REVERSE;
  if (f & SEC_NEVER_LOAD) m |= VEMO_ATTR_NOLOAD;
  if (f & SEC_MERGE) m |= VEMO_ATTR_MERGE;
  if (f & SEC_DEBUGGING) m |= VEMO_ATTR_INFO;
  if (has_mark(s, VEMO_MARK_DMA)) m |= VEMO_ATTR_DMA;
  if (bss_form && has_mark(s, VEMO_MARK_HEAP)) m |= VEMO_ATTR_HEAP;
  if (bss_form && has_mark(s, VEMO_MARK_STACK)) m |= VEMO_ATTR_STACK;
  if ((f & SEC_ALLOC) && has_mark(s, VEMO_MARK_RAMFUNC)) m |= VEMO_ATTR_RAMFUNC;
  if (f & SEC_KEEP) m |= VEMO_ATTR_KEEP;
  if (has_mark(s, VEMO_MARK_COHERENT)) m |= VEMO_ATTR_COHERENT;
  if ((f & SEC_ALLOC) && has_mark(s, VEMO_MARK_SERIAL_MEM) && !memory)
    m |= VEMO_ATTR_SERIAL_MEM;
  return m;
}

vemo_attribute_mask vemo_extended_attributes_from_flags(const tov_section *s) {
  // With a 19-bit mask this leaves 0 or 1: 0x40002 gives 1.
  return vemo_attributes_from_flags(s) >> VEMO_ATTR_EXTENDED_SHIFT;
}

void vemo_set_attributes(tov_section *s, vemo_attribute_mask mask, int trace) {
  bool t = tracing(trace);
  if (t) std::printf("--> vemo_set_attributes::begin\n");
  // Ascending order is part of the rule, and bits above 18 are ignored. With bss and heap together
  // (0x2004), bss clears the heap mark first and heap then sets it, so heap stays.
  for (unsigned bit = 0; bit <= 18; ++bit) {
    uint32_t v = uint32_t{1} << bit;
    if (!(mask & v)) continue;
    if (t) std::printf("    vemo_set_attributes::setting bit %x\n", bit);
    uint32_t &f = s->flags;
    uint32_t &st = s->state;
    switch (v) {
      case VEMO_ATTR_CODE:
        f |= 0x113;
        st &= ~(VEMO_MARK_HEAP | VEMO_MARK_STACK);
        break;
      case VEMO_ATTR_DATA:
        f |= 0x123;
        st &= ~(VEMO_MARK_HEAP | VEMO_MARK_STACK);
        break;
      case VEMO_ATTR_BSS:
        // SEC_CODE is not cleared, and a section that has it does not read back as bss.
        f |= SEC_ALLOC;
        f &= ~(SEC_LOAD | SEC_DATA | SEC_HAS_CONTENTS);
        st &= ~(VEMO_MARK_HEAP | VEMO_MARK_STACK);
        break;
      case VEMO_ATTR_PERSIST:
        f |= SEC_ALLOC;
        // Unlike bss, this keeps SEC_HAS_CONTENTS; while that flag is set, the mark alone does not
        // make the section report persist.
        f &= ~(SEC_LOAD | SEC_DATA);
        st |= VEMO_MARK_PERSIST;
        break;
      case VEMO_ATTR_MEMORY: st |= VEMO_MARK_MEMORY; break;
      case VEMO_ATTR_ADDRESS: st |= VEMO_MARK_ADDRESS; break;
      case VEMO_ATTR_NEAR: st |= VEMO_MARK_NEAR; break;
      case VEMO_ATTR_REVERSE: st |= VEMO_MARK_REVERSE; break;
      // Accepted without effect: no flag or mark stands for it, and a derived mask never contains
      // it.
      case VEMO_ATTR_ALIGN: break;
      case VEMO_ATTR_NOLOAD:
        f |= SEC_NEVER_LOAD;
        f &= ~SEC_LOAD;
        break;
      case VEMO_ATTR_MERGE:
        f |= SEC_MERGE;
        vemo_merge_attribute_given = true;
        break;
      case VEMO_ATTR_INFO:
        f |= 0x2008;
        // Code, data and the bss forms need SEC_ALLOC to be reported, so code with info (0x801)
        // reads back without code.
        f &= ~SEC_ALLOC;
        break;
      case VEMO_ATTR_DMA: st |= VEMO_MARK_DMA; break;
      case VEMO_ATTR_HEAP:
        f |= SEC_ALLOC;
        f &= ~(SEC_LOAD | SEC_DATA | SEC_HAS_CONTENTS);
        st |= VEMO_MARK_HEAP;
        break;
      case VEMO_ATTR_STACK:
        f |= SEC_ALLOC;
        f &= ~(SEC_LOAD | SEC_DATA | SEC_HAS_CONTENTS);
        st |= VEMO_MARK_STACK;
        break;
      case VEMO_ATTR_RAMFUNC:
        f |= 0x103;
        // Code set by bit 0 of the same mask is removed again here, so the section reports ramfunc
        // without code.
        f &= ~(SEC_CODE | SEC_DATA);
        st |= VEMO_MARK_RAMFUNC;
        break;
      case VEMO_ATTR_KEEP: f |= SEC_KEEP; break;
      case VEMO_ATTR_COHERENT: st |= VEMO_MARK_COHERENT; break;
      case VEMO_ATTR_SERIAL_MEM:
        f |= 0x103;
        st |= VEMO_MARK_SERIAL_MEM;
        // As the last bit handled, this also drops heap and stack marks set earlier in the same
        // call.
        st &= ~(VEMO_MARK_HEAP | VEMO_MARK_STACK);
        break;
    }
  }
  if (t) std::printf("<-- vemo_set_attributes::end\n");
}

void vemo_set_extended_attributes(tov_section *s, uint32_t value, int trace) {
  // The wrapper's own lines follow `trace` alone, while the inner call also prints when vemo_debug
  // is on. Value 1 becomes 0x40000; higher bits of `value` fall outside the loop and do nothing.
  bool t = trace != 0;
  if (t) std::printf("--> vemo_set_extended_attributes::begin\n");
  vemo_set_attributes(s, value << VEMO_ATTR_EXTENDED_SHIFT, trace);
  if (t) std::printf("<-- vemo_set_extended_attributes::end\n");
}
