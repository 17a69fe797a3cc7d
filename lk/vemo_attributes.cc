// Section attributes of the vemo family (see vemo_attributes.h).
//
// The mask is derived on demand from the flags and the marks; setting a
// mask only adds what each bit stands for (and clears what the bit's rule
// says), so a reader can apply attributes one at a time.  Trace lines go to
// standard output when the caller asks for them or -D is on.
#include "lk/vemo_attributes.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tov/section.h"

// The emulation's -D switch.  Weak so that the object-file layer (and its
// fuzz build, which has no emulation) can use this module on its own.
extern int vemo_debug __attribute__((weak));

namespace {

bool tracing(int trace) { return trace != 0 || (&vemo_debug != nullptr && vemo_debug != 0); }

constexpr uint32_t kBssForm = SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_DATA | SEC_HAS_CONTENTS;

bool has_mark(const tov_section *s, uint32_t mark) { return (s->state & mark) != 0; }

struct type_rule {
  uint32_t type;
  uint32_t allowed;
};
constexpr type_rule kTypeRules[] = {
    {VEMO_ATTR_CODE, 0x10f31},    {VEMO_ATTR_DATA, 0x31ff0},
    {VEMO_ATTR_BSS, 0x31bf1},     {VEMO_ATTR_PERSIST, 0x313e1},
    {VEMO_ATTR_HEAP, 0x30121},    {VEMO_ATTR_STACK, 0x30121},
    {VEMO_ATTR_RAMFUNC, 0x10f01}, {VEMO_ATTR_SERIAL_MEM, 0x10f31},
};

constexpr uint32_t kAboveDefined = ~uint32_t{0x7ffff};

struct exclusion {
  uint32_t modifier;
  uint32_t excludes;
};
constexpr exclusion kExclusions[] = {
    {VEMO_ATTR_ADDRESS, VEMO_ATTR_REVERSE | VEMO_ATTR_ALIGN | VEMO_ATTR_MERGE | VEMO_ATTR_INFO},
    {VEMO_ATTR_NEAR, VEMO_ATTR_INFO | VEMO_ATTR_DMA},
    {VEMO_ATTR_REVERSE, VEMO_ATTR_MEMORY | VEMO_ATTR_ADDRESS | VEMO_ATTR_ALIGN | VEMO_ATTR_INFO},
    {VEMO_ATTR_ALIGN, VEMO_ATTR_REVERSE | VEMO_ATTR_INFO},
    {VEMO_ATTR_NOLOAD, VEMO_ATTR_MERGE | VEMO_ATTR_INFO},
    {VEMO_ATTR_MERGE, VEMO_ATTR_MEMORY | VEMO_ATTR_ADDRESS | VEMO_ATTR_NOLOAD | VEMO_ATTR_DMA |
                          VEMO_ATTR_COHERENT},
    {VEMO_ATTR_INFO, VEMO_ATTR_MEMORY | VEMO_ATTR_ADDRESS | VEMO_ATTR_NEAR | VEMO_ATTR_REVERSE |
                         VEMO_ATTR_ALIGN | VEMO_ATTR_NOLOAD | VEMO_ATTR_DMA | VEMO_ATTR_COHERENT},
    {VEMO_ATTR_DMA, VEMO_ATTR_NEAR | VEMO_ATTR_MERGE | VEMO_ATTR_INFO | VEMO_ATTR_COHERENT},
    {VEMO_ATTR_KEEP, 0},
    {VEMO_ATTR_COHERENT, VEMO_ATTR_MERGE | VEMO_ATTR_INFO | VEMO_ATTR_DMA},
    {VEMO_ATTR_MEMORY, VEMO_ATTR_REVERSE | VEMO_ATTR_MERGE | VEMO_ATTR_INFO},
};

}  // namespace

const char *const vemo_attribute_name_table[19] = {
    "code",  "data",   "bss",   "persist", "memory", "address", "near",
    "reverse", "align", "noload", "merge", "info",  "dma",     "heap",
    "stack", "ramfunc", "keep", "coherent", "serial_mem",
};

vemo_attribute_mask vemo_attributes_from_flags(const tov_section *s) {
  uint32_t f = s->flags;
  vemo_attribute_mask m = 0;
  bool memory = has_mark(s, VEMO_MARK_MEMORY);
  bool bss_form = (f & kBssForm) == SEC_ALLOC;
  if ((f & SEC_ALLOC) && (f & SEC_CODE) && !memory) m |= VEMO_ATTR_CODE;
  if ((f & SEC_ALLOC) && (f & SEC_DATA) && !memory) m |= VEMO_ATTR_DATA;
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
  return vemo_attributes_from_flags(s) >> VEMO_ATTR_EXTENDED_SHIFT;
}

void vemo_set_attributes(tov_section *s, vemo_attribute_mask mask, int trace) {
  bool t = tracing(trace);
  if (t) std::printf("--> vemo_set_attributes::begin\n");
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
        f |= SEC_ALLOC;
        f &= ~(SEC_LOAD | SEC_DATA | SEC_HAS_CONTENTS);
        st &= ~(VEMO_MARK_HEAP | VEMO_MARK_STACK);
        break;
      case VEMO_ATTR_PERSIST:
        f |= SEC_ALLOC;
        f &= ~(SEC_LOAD | SEC_DATA);
        st |= VEMO_MARK_PERSIST;
        break;
      case VEMO_ATTR_MEMORY: st |= VEMO_MARK_MEMORY; break;
      case VEMO_ATTR_ADDRESS: st |= VEMO_MARK_ADDRESS; break;
      case VEMO_ATTR_NEAR: st |= VEMO_MARK_NEAR; break;
      case VEMO_ATTR_REVERSE: st |= VEMO_MARK_REVERSE; break;
      case VEMO_ATTR_ALIGN: break;
      case VEMO_ATTR_NOLOAD:
        f |= SEC_NEVER_LOAD;
        f &= ~SEC_LOAD;
        break;
      case VEMO_ATTR_MERGE: f |= SEC_MERGE; break;
      case VEMO_ATTR_INFO:
        f |= 0x2008;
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
        f &= ~(SEC_CODE | SEC_DATA);
        st |= VEMO_MARK_RAMFUNC;
        break;
      case VEMO_ATTR_KEEP: f |= SEC_KEEP; break;
      case VEMO_ATTR_COHERENT: st |= VEMO_MARK_COHERENT; break;
      case VEMO_ATTR_SERIAL_MEM:
        f |= 0x103;
        st |= VEMO_MARK_SERIAL_MEM;
        st &= ~(VEMO_MARK_HEAP | VEMO_MARK_STACK);
        break;
    }
  }
  if (t) std::printf("<-- vemo_set_attributes::end\n");
}

void vemo_set_extended_attributes(tov_section *s, uint32_t value, int trace) {
  bool t = trace != 0;
  if (t) std::printf("--> vemo_set_extended_attributes::begin\n");
  vemo_set_attributes(s, value << VEMO_ATTR_EXTENDED_SHIFT, trace);
  if (t) std::printf("<-- vemo_set_extended_attributes::end\n");
}

int vemo_is_valid_attributes(vemo_attribute_mask mask, int trace) {
  bool t = tracing(trace);
  uint32_t type = mask & VEMO_ATTR_TYPE_MASK;
  if (t) {
    std::printf("--> vemo_is_valid_attributes::begin\n");
    std::printf("    vemo_is_valid_attributes::mask = %x\n", mask);
    std::printf("    vemo_is_valid_attributes::type = %x\n", type);
  }
  bool valid_type;
  if (type == 0) {
    mask |= VEMO_ATTR_DATA;
    type = VEMO_ATTR_DATA;
    valid_type = true;
    if (t) std::printf("    vemo_is_valid_attributes::no type specified, default = data\n");
  } else {
    valid_type = (type & (type - 1)) == 0;
  }
  if (t) std::printf("    vemo_is_valid_attributes::valid_type = %s\n", valid_type ? "true" : "false");

  bool valid_modifiers = false;
  if (valid_type) {
    uint32_t allowed = 0;
    for (const type_rule &r : kTypeRules)
      if (r.type == type) allowed = r.allowed;
    if (t) std::printf("    vemo_is_valid_attributes::modifier_mask = %x\n", allowed);
    valid_modifiers = (mask & ~(allowed | VEMO_ATTR_TYPE_MASK)) == 0 && (mask & kAboveDefined) == 0;
  }
  if (t)
    std::printf("    vemo_is_valid_attributes::valid_modifiers = %s\n",
                valid_modifiers ? "true" : "false");

  bool valid_combination = true;
  for (const exclusion &e : kExclusions)
    if ((mask & e.modifier) && (mask & (e.excludes | kAboveDefined))) valid_combination = false;
  if (t) {
    std::printf("    vemo_is_valid_attributes::valid_combination = %s\n",
                valid_combination ? "true" : "false");
    std::printf("<-- vemo_is_valid_attributes::exit\n");
  }
  return (valid_type && valid_modifiers && valid_combination) ? 1 : 0;
}

char *vemo_attribute_names(const tov_section *s) {
  std::string text = "attributes = ";
  vemo_attribute_mask m = vemo_attributes_from_flags(s);
  for (unsigned bit = 0; bit < 19; ++bit)
    if (m & (uint32_t{1} << bit)) {
      text += vemo_attribute_name_table[bit];
      text += ' ';
    }
  if (text.size() > 119) text.resize(119);
  return strdup(text.c_str());
}

char *vemo_size_text(const tov_section *s) {
  char buffer[80];
  uint32_t size = s->input_size != 0 ? s->input_size : s->size;
  std::snprintf(buffer, sizeof buffer, "size = %" PRIu32 " bytes", size);
  return strdup(buffer);
}
