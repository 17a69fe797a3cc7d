// Section attributes as the linker applies them (see vemo_attributes.h):
// the validity rules of a mask and the message texts.  Trace lines go to
// standard output when the caller asks for them or -D is on.
#include "lk/vemo_attributes.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tov/emulation-state.h"
#include "tov/section.h"

namespace {

// Judges whether a section's attribute mask is legal and words a section's attributes and size for
// messages. A mask must pass three tests: at most one type bit, no modifier its type disallows,
// and no two modifiers that exclude each other. Untraced answers are kept in a small table shared
// by all calls, while traced calls go round it so that their lines are printed each time. The text
// builders work from the section alone and do not ask whether its mask is valid.
bool tracing(int trace) { return trace != 0 || vemo_debug != 0; }

struct type_rule {
  uint32_t type;
  // Type bits in this value have no effect, because the check adds VEMO_ATTR_TYPE_MASK to it.
  uint32_t allowed;
};
constexpr type_rule kTypeRules[] = {
    {VEMO_ATTR_CODE, 0x10f31},    {VEMO_ATTR_DATA, 0x31ff0},
    {VEMO_ATTR_BSS, 0x31bf1},     {VEMO_ATTR_PERSIST, 0x313e1},
    {VEMO_ATTR_HEAP, 0x30121},    {VEMO_ATTR_STACK, 0x30121},
    {VEMO_ATTR_RAMFUNC, 0x10f01}, {VEMO_ATTR_SERIAL_MEM, 0x10f31},
};

// Bits 19 and up; a mask with one of them set is rejected whatever its type.
constexpr uint32_t kAboveDefined = ~uint32_t{0x7ffff};

struct exclusion {
  uint32_t modifier;
  uint32_t excludes;
};
// Each row is tested, so a pair listed on one side is enough: ADDRESS names ALIGN but ALIGN does
// not name ADDRESS, and the two together still fail.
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

// The rules, with the trace when `t`.
int check_attributes(vemo_attribute_mask mask, bool t) {
  uint32_t type = mask & VEMO_ATTR_TYPE_MASK;
  if (t) {
    std::printf("--> vemo_is_valid_attributes::begin\n");
    std::printf("    vemo_is_valid_attributes::mask = %x\n", mask);
    std::printf("    vemo_is_valid_attributes::type = %x\n", type);
  }
  bool valid_type;
  if (type == 0) {
    // Only this copy of the mask gains the data type; the caller gets just the verdict.
    mask |= VEMO_ATTR_DATA;
    type = VEMO_ATTR_DATA;
    valid_type = true;
    if (t) std::printf("    vemo_is_valid_attributes::no type specified, default = data\n");
  } else {
    // Clearing the lowest set bit leaves zero only for a single type: binary 110 & 101 gives 100,
    // so two types together fail.
    valid_type = (type & (type - 1)) == 0;
  }
  if (t) std::printf("    vemo_is_valid_attributes::valid_type = %s\n", valid_type ? "true" : "false");

  bool valid_modifiers = false;
  if (valid_type) {
    // Stays zero for a type without a row in kTypeRules, which then accepts no modifier at all.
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

// The answers for the last masks asked: every input section attached to an
// output section is checked twice, and a link has few distinct masks.
// Slot by a multiplicative hash of the mask; -1 marks a free slot.
struct memo_slot {
  vemo_attribute_mask mask = 0;
  int answer = -1;
};
memo_slot memo[8];

}  // namespace

int vemo_is_valid_attributes(vemo_attribute_mask mask, int trace) {
  bool t = tracing(trace);
  if (t) return check_attributes(mask, true);
  // The top three bits of the 32-bit product pick one of the eight slots: mask 1 goes to slot 4,
  // mask 2 to slot 1.
  memo_slot &slot = memo[(mask * 0x9e3779b1u) >> 29];
  // An unused slot holds mask 0, so the answer must be tested too, or mask 0 would match a slot
  // never filled. A colliding mask simply replaces the old entry.
  if (slot.answer < 0 || slot.mask != mask) slot = {mask, check_attributes(mask, false)};
  return slot.answer;
}

char *vemo_attribute_names(const tov_section *s) {
  std::string text = "attributes = ";
  vemo_attribute_mask m = vemo_attributes_from_flags(s);
  for (unsigned bit = 0; bit < 19; ++bit)
    if (m & (uint32_t{1} << bit)) {
      text += vemo_attribute_name_table[bit];
      text += ' ';
    }
  // Long lists are cut at 119 characters, possibly in the middle of a name.
  if (text.size() > 119) text.resize(119);
  return strdup(text.c_str());
}

char *vemo_size_text(const tov_section *s) {
  char buffer[80];
  // A nonzero input_size takes precedence over size.
  uint32_t size = s->input_size != 0 ? s->input_size : s->size;
  std::snprintf(buffer, sizeof buffer, "size = %" PRIu32 " bytes", size);
  return strdup(buffer);
}
