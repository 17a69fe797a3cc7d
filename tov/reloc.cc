// The relocation engine: applying one relocation through its description
// (`tov_reloc_howto`) to section contents for a final or a relocatable link,
// the overflow checks, inserting and clearing fields, the built-in howtos,
// the relocation-code names and the dispatchers to a file's target.  The
// simple formats and the generic final link use it; the MIPS back end has
// its own relocation code but keeps to the same field-range rule: a field
// applies only when all of its bytes lie inside the section.
#include "tov/reloc.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tov/arch.h"
#include "tov/compress.h"
#include "tov/genlink.h"
#include "tov/libtov.h"
#include "tov/linker.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"

namespace {
constexpr const char kModule[] = "tov/reloc";

// A mask of the low n bits, built so that 32 gives all ones.
uint32_t low_ones(uint32_t n) {
  // The zero case needs its own return because n - 1 would wrap and make the shift below
  // undefined.
  if (n == 0) return 0;
  if (n >= 32) return 0xffffffffu;
  // The mask is built one bit short, doubled and given its last bit, so the shift count stays at
  // or below 30. For n = 16: 0x7fff becomes 0xfffe, then 0xffff.
  return (((uint32_t{1} << (n - 1)) - 1) << 1) | 1;
}

// Falls back to 32 when the file, its architecture or the width is missing, so the overflow checks
// still get a usable address mask.
uint32_t address_bits(const tov *file) {
  if (file == nullptr || file->arch_info == nullptr) return 32;
  uint32_t bits = tov_address_bits_of(file);
  return bits == 0 ? 32 : bits;
}

// A missing architecture or a count of zero gives 1. Callers multiply an address by this, and a
// factor of zero would move each relocation to the start of the section.
uint32_t octets_per_byte(const tov *file) {
  if (file == nullptr || file->arch_info == nullptr) return 1;
  uint32_t opb = tov_octets_per_byte_of(file);
  return opb == 0 ? 1 : opb;
}

// The section's bound in octets: the size before any change when there is
// one and the file is read, else the current size.
uint64_t section_bound(const tov *file, const tov_section *section) {
  // An input_size of zero means that no earlier size was recorded. Relocation addresses refer to
  // the contents as read, so the earlier size is the right bound for an input whose size has
  // changed since.
  if (file != nullptr && file->direction != tov_dir_write && section->input_size != 0)
    return section->input_size;
  return section->size;
}

// A missing file or target counts as little endian.
bool big_endian(const tov *file) {
  return file != nullptr && file->target != nullptr &&
         file->target->data_byte_order == TOV_ENDIAN_BIG;
}

// The target's own accessors win over the byte-order fallback. Callers must pass 1, 2 or 4, since
// any other width is read as four bytes. The bytes 12 34 give 0x1234 for a big-endian target and
// 0x3412 otherwise.
uint32_t read_field(const tov *file, const uint8_t *p, uint32_t bytes) {
  const tov_target *t = file != nullptr ? file->target : nullptr;
  switch (bytes) {
    case 1:
      return p[0];
    case 2:
      if (t != nullptr && t->read_data16 != nullptr) return t->read_data16(p);
      return big_endian(file) ? (uint32_t(p[0]) << 8 | p[1]) : (uint32_t(p[1]) << 8 | p[0]);
    default:
      if (t != nullptr && t->read_data32 != nullptr) return t->read_data32(p);
      return big_endian(file)
                 ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                 : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
  }
}

// Must choose accessor and byte order just as read_field does, because the callers read a field,
// change some bits and write it back. Bits of v above the field's width are dropped.
void write_field(const tov *file, uint8_t *p, uint32_t bytes, uint32_t v) {
  const tov_target *t = file != nullptr ? file->target : nullptr;
  switch (bytes) {
    case 1:
      p[0] = static_cast<uint8_t>(v);
      return;
    case 2:
      if (t != nullptr && t->write_data16 != nullptr) return t->write_data16(v, p);
      // Here i counts from the least significant byte, which lands in p[1] for big endian and in
      // p[0] for little endian.
      for (int i = 0; i < 2; ++i)
        p[big_endian(file) ? 1 - i : i] = static_cast<uint8_t>(v >> (8 * i));
      return;
    default:
      if (t != nullptr && t->write_data32 != nullptr) return t->write_data32(v, p);
      for (int i = 0; i < 4; ++i)
        p[big_endian(file) ? 3 - i : i] = static_cast<uint8_t>(v >> (8 * i));
      return;
  }
}

bool is_abs(const tov_section *s) { return tov_is_abs_section(s); }
}  // namespace

// A plain 32-bit word: no shift, no overflow check, and the whole word replaced. Since src_mask is
// all ones, a value already stored in the word is added to the result.
const tov_reloc_howto tov_ctor32_howto = {
    .type = 0,
    .rightshift = 0,
    .size = 2,
    .bitsize = 32,
    .pc_relative = false,
    .bitpos = 0,
    .complain_on_overflow = complain_overflow_dont,
    .special_function = nullptr,
    .name = "VRT32",
    .partial_inplace = false,
    .src_mask = 0xffffffff,
    .dst_mask = 0xffffffff,
    .pcrel_offset = true,
};

// Both masks are zero, so applying this howto writes back the bits it read. Size code 0 still
// stands for a one-byte field, so an entry that uses it remains subject to the bounds check.
const tov_reloc_howto tov_unused_howto = {
    .type = 0,
    .rightshift = 0,
    .size = 0,
    .bitsize = 0,
    .pc_relative = false,
    .bitpos = 0,
    .complain_on_overflow = complain_overflow_dont,
    .special_function = nullptr,
    .name = "unused",
    .partial_inplace = false,
    .src_mask = 0,
    .dst_mask = 0,
    .pcrel_offset = false,
};

uint32_t tov_get_reloc_size(const tov_reloc_howto *howto) {
  switch (howto->size) {
    case 0: return 1;
    case 1: return 2;
    case 2: case -2: return 4;
    case 3: return 0;
    case 4: return 8;
    case 8: return 16;
    default: TOV_ABORT(kModule, "tov_get_reloc_size");
  }
}

// Never aborts, unlike tov_get_reloc_size. An unknown code gives 0 just as code 3 does, so callers
// that need a real field must test the width themselves.
uint32_t tov_reloc_field_bytes(const tov_reloc_howto *howto) {
  switch (howto->size) {
    case 0: return 1;
    case 1: case -1: return 2;
    case 2: case -2: return 4;
    case 4: return 8;
    case 8: return 16;
    default: return 0;
  }
}

bool tov_reloc_field_inside(const tov_reloc_howto *howto, uint64_t octet_offset,
                            uint64_t bound) {
  uint64_t bytes = tov_reloc_field_bytes(howto);
  // Comparing with the room left avoids the sum offset + bytes, which could wrap. The first test
  // must come first, as it keeps the subtraction from going below zero. With a bound of 10, a
  // four-byte field fits at offset 6 (4 <= 4) but not at 7 (4 > 3). A field of zero bytes passes
  // at any offset up to the bound itself.
  return octet_offset <= bound && bytes <= bound - octet_offset;
}

// Looks at the value after the right shift and asks whether the bits above the field carry
// information that would be lost. For a 16-bit field, no shift and 32 address bits, signed takes
// -0x8000 to 0x7fff, unsigned takes 0 to 0xffff, and bitfield takes both views, -0x10000 to
// 0xffff.
tov_reloc_status tov_check_overflow(tov_complain_overflow kind, uint32_t bitsize,
                                    uint32_t rightshift, uint32_t address_bits,
                                    tov_vma value) {
  if (kind == complain_overflow_dont) return tov_reloc_ok;
  const uint32_t fieldmask = low_ones(bitsize);
  uint32_t signmask = ~fieldmask;
  // A shift by 32 or more is undefined on a 32-bit value, hence the cap.
  const uint32_t shift = rightshift < 32 ? rightshift : 31;
  // Bits beyond the address width are ignored, except those that the shifted field itself covers.
  const uint32_t addrmask = low_ones(address_bits) | (fieldmask << shift);
  const uint32_t a = (value & addrmask) >> shift;
  switch (kind) {
    case complain_overflow_signed:
      // Halving the field mask moves the field's top bit into signmask, so the sign bit has to
      // agree with the bits above it.
      signmask = ~(fieldmask >> 1);
      [[fallthrough]];
    case complain_overflow_bitfield:
      // The high bits must be all clear or all set. "All set" is measured against the shifted
      // address mask because the shift brings in zeros at the top. For -4 with shift 2 and a
      // signed 16-bit field, a is 0x3fffffff, and both sides give 0x3fff8000, so it fits.
      if ((a & signmask) != 0 && (a & signmask) != (signmask & (addrmask >> shift)))
        return tov_reloc_overflow;
      return tov_reloc_ok;
    case complain_overflow_unsigned:
      return (a & signmask) != 0 ? tov_reloc_overflow : tov_reloc_ok;
    default:
      TOV_ABORT(kModule, "tov_check_overflow");
  }
}

// Computes symbol + addend, less the place for pc-relative kinds, then either patches the contents
// or, in a relocatable link, rewrites the entry for the output file, or does both. It changes the
// entry's address or addend along the way, so one entry must not be applied twice. An undefined or
// overflow status does not stop the field from being written.
tov_reloc_status tov_perform_relocation(tov *file, tov_reloc_entry *entry, void *data,
                                        tov_section *input_section, tov *output,
                                        char **message) {
  const tov_reloc_howto *howto = entry->howto;
  tov_symbol *symbol = entry->symbol_slot != nullptr ? *entry->symbol_slot : nullptr;
  if (howto == nullptr || symbol == nullptr || symbol->section == nullptr)
    return tov_reloc_other;
  const bool relocatable = output != nullptr;

  // In a relocatable link an absolute symbol does not move, so the contents stay as they are and
  // the entry is just rebased to the output section.
  if (relocatable && is_abs(symbol->section)) {
    entry->address += input_section->output_offset;
    return tov_reloc_ok;
  }

  tov_reloc_status flag = tov_reloc_ok;
  // The status is noted and the work goes on, so the field still gets a value. Weak undefined
  // symbols are not reported, and a relocatable link leaves undefined ones for a later link.
  if (!relocatable && tov_is_und_section(symbol->section) &&
      (symbol->flags & TOVSYM_WEAK) == 0)
    flag = tov_reloc_undefined;

  // The special function runs before the bounds check and may do the whole job. A status other
  // than tov_reloc_continue is final and replaces the undefined status noted above.
  if (howto->special_function != nullptr) {
    tov_reloc_status cont = howto->special_function(file, entry, symbol, data, input_section,
                                                    output, message);
    if (cont != tov_reloc_continue) return cont;
  }

  // The whole field must lie inside the section.
  const uint32_t opb = octets_per_byte(file);
  // The offset is taken now because entry->address is rebased further down, while data is still
  // laid out as the input section. Widening first forms the product in 64 bits.
  const uint64_t octets = uint64_t{entry->address} * opb;
  if (!tov_reloc_field_inside(howto, octets, section_bound(file, input_section)))
    return tov_reloc_outofrange;

  // The value of a symbol in a common section is not used as an offset; just the section's
  // placement and the addend count.
  tov_vma relocation = tov_is_com_section(symbol->section) ? 0 : symbol->value;
  tov_section *ssec = symbol->section;
  tov_vma output_base = 0;
  // A relocatable link that keeps the addend in the entry leaves out the output section's address,
  // so the result is relative to that section.
  if ((!relocatable || howto->partial_inplace) && ssec->output_section != nullptr)
    output_base = ssec->output_section->vma;
  relocation += output_base + ssec->output_offset;
  relocation += entry->addend;

  // The place is where the input section lands in the output; pcrel_offset decides whether the
  // field's own address is subtracted too. With the section placed at 0x1020, a field at 4 and a
  // target of 0x1100, the result is 0xe0 without it and 0xdc with it. This must precede the
  // rebasing of entry->address.
  if (howto->pc_relative) {
    tov_vma place = input_section->output_offset;
    if (input_section->output_section != nullptr) place += input_section->output_section->vma;
    relocation -= place;
    if (howto->pcrel_offset) relocation -= entry->address;
  }

  if (relocatable) {
    entry->address += input_section->output_offset;
    // The entry carries the complete result, so the contents are not touched and no overflow check
    // is made.
    if (!howto->partial_inplace) {
      entry->addend = relocation;
      return flag;
    }
    const tov_target *t = file != nullptr ? file->target : nullptr;
    if (t != nullptr && t->flavour == tov_target_coff_flavour &&
        strcmp(t->name, "coff-Intel-little") != 0 && strcmp(t->name, "coff-Intel-big") != 0) {
      // For these COFF targets the entry's addend is taken back out before it is zeroed, so the
      // field receives just the symbol's part. Swapping the two lines would leave the addend in
      // the field.
      relocation -= entry->addend;
      entry->addend = 0;
    } else {
      entry->addend = relocation;
    }
  } else {
    // In a final link the addend has gone into the value for the field, so the entry is left with
    // none.
    entry->addend = 0;
  }

  // An undefined status is kept and not replaced by overflow. This check sees the new value alone,
  // whereas _tov_relocate_contents also counts the addend stored in the field.
  if (howto->complain_on_overflow != complain_overflow_dont && flag == tov_reloc_ok)
    flag = tov_check_overflow(howto->complain_on_overflow, howto->bitsize, howto->rightshift,
                              address_bits(file), relocation);

  const uint32_t rs = howto->rightshift < 32 ? howto->rightshift : 31;
  const uint32_t bp = howto->bitpos < 32 ? howto->bitpos : 31;
  // The right shift drops low bits that the field does not store, and the left shift moves the
  // rest to the field's first bit.
  relocation = (relocation >> rs) << bp;

  uint8_t *where = static_cast<uint8_t *>(data) + octets;
  uint32_t bytes;
  bool negate = false;
  // The negated codes subtract the relocation from the field's old value. Code 3 has no field and
  // ends here, after the entry has been updated. A code unknown to tov_reloc_field_bytes passes
  // the bounds check as zero bytes wide and is turned down here.
  switch (howto->size) {
    case 0: bytes = 1; break;
    case 1: bytes = 2; break;
    case 2: bytes = 4; break;
    case -1: bytes = 2; negate = true; break;
    case -2: bytes = 4; negate = true; break;
    case 3: return flag;
    case 4: TOV_ABORT(kModule, "tov_perform_relocation");
    default: return tov_reloc_other;
  }
  uint32_t x = read_field(file, where, bytes);
  uint32_t v = negate ? (x & howto->src_mask) - relocation : (x & howto->src_mask) + relocation;
  // src_mask picks the addend stored in the field and dst_mask picks the bits to replace, so
  // opcode bits outside it survive. With both masks 0x03ffffff, a word of 0x0c000010 and a
  // relocation of 0x100, v is 0x110 and the word becomes 0x0c000110.
  x = (x & ~howto->dst_mask) | (v & howto->dst_mask);
  write_field(file, where, bytes, x);
  return flag;
}

// Adds a finished value to the field at location. There is no bounds check here: the caller must
// know that the whole field lies inside the buffer, as _tov_link_relocate_value does. On overflow
// the truncated value is still written and the status tells the caller.
tov_reloc_status _tov_relocate_contents(const tov_reloc_howto *howto, tov *file,
                                        tov_vma relocation, uint8_t *location) {
  // Negating first lets the overflow check judge the value that is really added.
  if (howto->size < 0) relocation = 0u - relocation;
  uint32_t bytes;
  // Code 3, the 8- and 16-byte fields and unknown codes abort, since the arithmetic below holds at
  // most 32 bits.
  switch (tov_reloc_field_bytes(howto)) {
    case 1: bytes = 1; break;
    case 2: bytes = 2; break;
    case 4: bytes = 4; break;
    default: TOV_ABORT(kModule, "_tov_relocate_contents");
  }
  uint32_t x = read_field(file, location, bytes);
  tov_reloc_status flag = tov_reloc_ok;
  const uint32_t rs = howto->rightshift < 32 ? howto->rightshift : 31;
  const uint32_t bp = howto->bitpos < 32 ? howto->bitpos : 31;
  if (howto->complain_on_overflow != complain_overflow_dont) {
    const uint32_t fieldmask = low_ones(howto->bitsize);
    uint32_t signmask = ~fieldmask;
    uint32_t addrmask = low_ones(address_bits(file)) | (fieldmask << rs);
    // Both operands are brought to the field's own units: a is the new value after its right
    // shift, b the stored addend moved down from bitpos. The address mask is then shifted as well,
    // to match a.
    uint32_t a = (relocation & addrmask) >> rs;
    uint32_t b = (x & howto->src_mask & addrmask) >> bp;
    addrmask >>= rs;
    switch (howto->complain_on_overflow) {
      case complain_overflow_signed:
        signmask = ~(fieldmask >> 1);
        [[fallthrough]];
      case complain_overflow_bitfield: {
        // Tests the new value alone, by the same rule as tov_check_overflow; the sum is tested
        // separately below.
        if ((a & signmask) != 0 && (a & signmask) != (addrmask & signmask))
          flag = tov_reloc_overflow;
        // The addend held in the field is signed in the field's width.
        uint32_t ss = ((~howto->src_mask) >> 1) & howto->src_mask;
        ss >>= bp;
        b = (b ^ ss) - ss;
        uint32_t sum = a + b;
        // A sum overflows when both operands have the same sign and the result has the other. In a
        // signed 16-bit field, 0x7fff + 1 gives 0x8000, where bit 15 differs from both operands,
        // so it is flagged.
        if (((~(a ^ b)) & (a ^ sum)) & signmask & addrmask) flag = tov_reloc_overflow;
        break;
      }
      case complain_overflow_unsigned: {
        uint32_t sum = (a + b) & addrmask;
        // The operands are tested along with the sum because the sum can wrap to a small number:
        // 0xffffffff + 1 gives 0, yet a alone shows the overflow.
        if ((a | b | sum) & signmask) flag = tov_reloc_overflow;
        break;
      }
      default:
        TOV_ABORT(kModule, "_tov_relocate_contents");
    }
  }
  relocation = (relocation >> rs) << bp;
  x = (x & ~howto->dst_mask) | (((x & howto->src_mask) + relocation) & howto->dst_mask);
  write_field(file, location, bytes, x);
  return flag;
}

// The variant for callers that have already resolved the symbol to a value and have no entry to
// update. It checks the bounds, makes the value pc-relative where needed and leaves the field to
// _tov_relocate_contents. The address counts from the start of the input section, as contents
// does.
tov_reloc_status _tov_link_relocate_value(const tov_reloc_howto *howto, tov *file,
                                          tov_section *input_section, uint8_t *contents,
                                          tov_vma address, tov_vma value, tov_vma addend) {
  const uint64_t octets = uint64_t{address} * octets_per_byte(file);
  if (!tov_reloc_field_inside(howto, octets, section_bound(file, input_section)))
    return tov_reloc_outofrange;
  tov_vma relocation = value + addend;
  if (howto->pc_relative) {
    tov_vma place = input_section->output_offset;
    if (input_section->output_section != nullptr) place += input_section->output_section->vma;
    relocation -= place;
    if (howto->pcrel_offset) relocation -= address;
  }
  return _tov_relocate_contents(howto, file, relocation, contents + octets);
}

// Zeroes just the dst_mask bits, so the rest of an instruction word survives. The caller must have
// checked the bounds, and a field that is not 1, 2 or 4 bytes wide aborts.
void _tov_clear_contents(const tov_reloc_howto *howto, tov *file, tov_section *section,
                         uint8_t *location) {
  uint32_t bytes = tov_reloc_field_bytes(howto);
  if (bytes != 1 && bytes != 2 && bytes != 4) TOV_ABORT(kModule, "_tov_clear_contents");
  uint32_t x = read_field(file, location, bytes);
  x &= ~howto->dst_mask;
  // A zero pair ends a range list: a cleared entry keeps bit 0 set.
  if (section != nullptr && section->name != nullptr &&
      strcmp(section->name, ".debug_ranges") == 0 && (howto->dst_mask & 1) != 0)
    x |= 1;
  write_field(file, location, bytes, x);
}

// Gives the bytes needed for the vector that tov_read_section_relocs fills, so it has to be called
// first. Zero is a valid answer; -1 is failure.
int64_t tov_reloc_vector_size(tov *file, tov_section *section) {
  if (file->format != tov_format_object || file->target == nullptr ||
      file->target->reloc_vector_size == nullptr) {
    tov_set_error(tov_error_invalid_operation);
    return -1;
  }
  return file->target->reloc_vector_size(file, section);
}

// The caller supplies relocs with the room that tov_reloc_vector_size asked for. The result is the
// number of entries, or -1 if the file is not an object or its target has no reader.
int32_t tov_read_section_relocs(tov *file, tov_section *section, tov_reloc_entry **relocs,
                                tov_symbol **symbols) {
  if (file->format != tov_format_object || file->target == nullptr ||
      file->target->read_section_relocs == nullptr) {
    tov_set_error(tov_error_invalid_operation);
    return -1;
  }
  return file->target->read_section_relocs(file, section, relocs, symbols);
}

// Null means that no howto was found or that the target has no lookup; unlike the two dispatchers
// above, this one sets no error code itself.
const tov_reloc_howto *tov_howto_for_reloc_code(tov *file, tov_reloc_code code) {
  if (file == nullptr || file->target == nullptr || file->target->howto_for_reloc_code == nullptr)
    return nullptr;
  return file->target->howto_for_reloc_code(file, code);
}

const tov_reloc_howto *tov_howto_for_reloc_name(tov *file, const char *name) {
  if (file == nullptr || file->target == nullptr || file->target->howto_for_reloc_name == nullptr)
    return nullptr;
  return file->target->howto_for_reloc_name(file, name);
}

// The fallback lookup knows just the constructor code. A file without an architecture counts as
// 32-bit and so gets the VRT32 howto; widths other than 32 and 64 give null.
const tov_reloc_howto *_tov_default_howto_for_reloc_code(tov *file, tov_reloc_code code) {
  if (code == TOV_RELOC_CTOR) {
    switch (address_bits(file)) {
      case 32:
        return &tov_ctor32_howto;
      case 64:
        TOV_ASSERT(kModule, address_bits(file) != 64);
        return &tov_ctor32_howto;
      default:
        break;
    }
  }
  TOV_ASSERT(kModule, code == TOV_RELOC_CTOR);
  return nullptr;
}

namespace {
struct code_name {
  uint32_t code;
  const char *name;
};
// The numbers repeat the values of tov_reloc_code and must change with them. Each is used as an
// index into the name rows, so none may exceed TOV_RELOC_UNUSED.
const code_name kCodeNames[] = {
    {1, "TOV_RELOC_64"},
    {2, "TOV_RELOC_32"},
    {3, "TOV_RELOC_26"},
    {4, "TOV_RELOC_24"},
    {5, "TOV_RELOC_16"},
    {6, "TOV_RELOC_14"},
    {7, "TOV_RELOC_8"},
    {8, "TOV_RELOC_64_PCREL"},
    {9, "TOV_RELOC_32_PCREL"},
    {10, "TOV_RELOC_24_PCREL"},
    {11, "TOV_RELOC_16_PCREL"},
    {12, "TOV_RELOC_12_PCREL"},
    {13, "TOV_RELOC_8_PCREL"},
    {62, "TOV_RELOC_32_PCREL_S2"},
    {63, "TOV_RELOC_16_PCREL_S2"},
    {67, "TOV_RELOC_GPREL16"},
    {68, "TOV_RELOC_GPREL32"},
    {70, "TOV_RELOC_NONE"},
    {191, "TOV_RELOC_MIPS_JMP"},
    {192, "TOV_RELOC_MICROMIPS_JMP"},
    {193, "TOV_RELOC_MIPS16_JMP"},
    {194, "TOV_RELOC_MIPS16_GPREL"},
    {195, "TOV_RELOC_HI16"},
    {196, "TOV_RELOC_HI16_S"},
    {197, "TOV_RELOC_LO16"},
    {198, "TOV_RELOC_HI16_PCREL"},
    {199, "TOV_RELOC_HI16_S_PCREL"},
    {200, "TOV_RELOC_LO16_PCREL"},
    {201, "TOV_RELOC_MIPS16_GOT16"},
    {202, "TOV_RELOC_MIPS16_CALL16"},
    {203, "TOV_RELOC_MIPS16_HI16"},
    {204, "TOV_RELOC_MIPS16_HI16_S"},
    {205, "TOV_RELOC_MIPS16_LO16"},
    {206, "TOV_RELOC_MIPS16_TLS_GD"},
    {207, "TOV_RELOC_MIPS16_TLS_LDM"},
    {208, "TOV_RELOC_MIPS16_TLS_DTPREL_HI16"},
    {209, "TOV_RELOC_MIPS16_TLS_DTPREL_LO16"},
    {210, "TOV_RELOC_MIPS16_TLS_GOTTPREL"},
    {211, "TOV_RELOC_MIPS16_TLS_TPREL_HI16"},
    {212, "TOV_RELOC_MIPS16_TLS_TPREL_LO16"},
    {213, "TOV_RELOC_MIPS_LITERAL"},
    {214, "TOV_RELOC_MICROMIPS_LITERAL"},
    {215, "TOV_RELOC_MICROMIPS_7_PCREL_S1"},
    {216, "TOV_RELOC_MICROMIPS_10_PCREL_S1"},
    {217, "TOV_RELOC_MICROMIPS_16_PCREL_S1"},
    {218, "TOV_RELOC_MICROMIPS_GPREL16"},
    {219, "TOV_RELOC_MICROMIPS_HI16"},
    {220, "TOV_RELOC_MICROMIPS_HI16_S"},
    {221, "TOV_RELOC_MICROMIPS_LO16"},
    {222, "TOV_RELOC_MIPS_GOT16"},
    {223, "TOV_RELOC_MICROMIPS_GOT16"},
    {224, "TOV_RELOC_MIPS_CALL16"},
    {225, "TOV_RELOC_MICROMIPS_CALL16"},
    {226, "TOV_RELOC_MIPS_GOT_HI16"},
    {227, "TOV_RELOC_MICROMIPS_GOT_HI16"},
    {228, "TOV_RELOC_MIPS_GOT_LO16"},
    {229, "TOV_RELOC_MICROMIPS_GOT_LO16"},
    {230, "TOV_RELOC_MIPS_CALL_HI16"},
    {231, "TOV_RELOC_MICROMIPS_CALL_HI16"},
    {232, "TOV_RELOC_MIPS_CALL_LO16"},
    {233, "TOV_RELOC_MICROMIPS_CALL_LO16"},
    {234, "TOV_RELOC_MIPS_SUB"},
    {235, "TOV_RELOC_MICROMIPS_SUB"},
    {236, "TOV_RELOC_MIPS_GOT_PAGE"},
    {237, "TOV_RELOC_MICROMIPS_GOT_PAGE"},
    {238, "TOV_RELOC_MIPS_GOT_OFST"},
    {239, "TOV_RELOC_MICROMIPS_GOT_OFST"},
    {240, "TOV_RELOC_MIPS_GOT_DISP"},
    {241, "TOV_RELOC_MICROMIPS_GOT_DISP"},
    {242, "TOV_RELOC_MIPS_SHIFT5"},
    {243, "TOV_RELOC_MIPS_SHIFT6"},
    {244, "TOV_RELOC_MIPS_INSERT_A"},
    {245, "TOV_RELOC_MIPS_INSERT_B"},
    {246, "TOV_RELOC_MIPS_DELETE"},
    {247, "TOV_RELOC_MIPS_HIGHEST"},
    {248, "TOV_RELOC_MICROMIPS_HIGHEST"},
    {249, "TOV_RELOC_MIPS_HIGHER"},
    {250, "TOV_RELOC_MICROMIPS_HIGHER"},
    {251, "TOV_RELOC_MIPS_SCN_DISP"},
    {252, "TOV_RELOC_MICROMIPS_SCN_DISP"},
    {253, "TOV_RELOC_MIPS_REL16"},
    {254, "TOV_RELOC_MIPS_RELGOT"},
    {255, "TOV_RELOC_MIPS_JALR"},
    {256, "TOV_RELOC_MICROMIPS_JALR"},
    {257, "TOV_RELOC_MIPS_TLS_DTPMOD32"},
    {258, "TOV_RELOC_MIPS_TLS_DTPREL32"},
    {259, "TOV_RELOC_MIPS_TLS_DTPMOD64"},
    {260, "TOV_RELOC_MIPS_TLS_DTPREL64"},
    {261, "TOV_RELOC_MIPS_TLS_GD"},
    {262, "TOV_RELOC_MICROMIPS_TLS_GD"},
    {263, "TOV_RELOC_MIPS_TLS_LDM"},
    {264, "TOV_RELOC_MICROMIPS_TLS_LDM"},
    {265, "TOV_RELOC_MIPS_TLS_DTPREL_HI16"},
    {266, "TOV_RELOC_MICROMIPS_TLS_DTPREL_HI16"},
    {267, "TOV_RELOC_MIPS_TLS_DTPREL_LO16"},
    {268, "TOV_RELOC_MICROMIPS_TLS_DTPREL_LO16"},
    {269, "TOV_RELOC_MIPS_TLS_GOTTPREL"},
    {270, "TOV_RELOC_MICROMIPS_TLS_GOTTPREL"},
    {271, "TOV_RELOC_MIPS_TLS_TPREL32"},
    {272, "TOV_RELOC_MIPS_TLS_TPREL64"},
    {273, "TOV_RELOC_MIPS_TLS_TPREL_HI16"},
    {274, "TOV_RELOC_MICROMIPS_TLS_TPREL_HI16"},
    {275, "TOV_RELOC_MIPS_TLS_TPREL_LO16"},
    {276, "TOV_RELOC_MICROMIPS_TLS_TPREL_LO16"},
    {277, "TOV_RELOC_MIPS_EH"},
    {278, "TOV_RELOC_MIPS_COPY"},
    {279, "TOV_RELOC_MIPS_JUMP_SLOT"},
    {525, "TOV_RELOC_CTOR"},
    {1122, "TOV_RELOC_VTABLE_INHERIT"},
    {1123, "TOV_RELOC_VTABLE_ENTRY"},
};
}  // namespace

// The rows are built on the first call and then kept, so the returned pointers stay valid and must
// not be freed. Code 2 gives "TOV_RELOC_32", code 14 has no table row and gives
// "TOV_RELOC_OTHER_14", and 1763 gives null.
const char *tov_reloc_code_display_name(uint32_t code) {
  static const std::vector<std::string> rows = [] {
    // One extra row makes TOV_RELOC_UNUSED itself a valid index.
    std::vector<std::string> v(TOV_RELOC_UNUSED + 1);
    v[0] = "@@uninitialized@@";
    // Codes of other processor families: nothing in this system makes them.
    for (uint32_t i = 1; i < TOV_RELOC_UNUSED; ++i) v[i] = "TOV_RELOC_OTHER_" + std::to_string(i);
    // Must follow the placeholder loop, which would otherwise overwrite the real names.
    for (const code_name &c : kCodeNames) v[c.code] = c.name;
    v[TOV_RELOC_UNUSED] = "@@overflow: TOV_RELOC_UNUSED@@";
    return v;
  }();
  if (code > TOV_RELOC_UNUSED) return nullptr;
  return rows[code].c_str();
}

bool _tov_generic_relax_refuse_relocatable(tov *, tov_section *, tov_link_info *info,
                                           bool *again) {
  // The refusal is made through the callback alone: the function returns true either way and
  // clears *again so that no further pass is asked for.
  if (info != nullptr && info->relocatable && info->callbacks != nullptr &&
      info->callbacks->print_error != nullptr)
    info->callbacks->print_error("%P%F: --relax and -r may not be used together\n");
  *again = false;
  return true;
}

// Reports success without doing anything, as does the merge slot below.
bool _tov_generic_gc_noop(tov *, tov_link_info *) { return true; }
bool _tov_generic_merge_noop(tov *, tov_link_info *) { return true; }

bool _tov_generic_input_section_flags_check(tov_link_info *, tov_section_flag_info *flag_info,
                                            tov_section *) {
  // Without a flag requirement there is nothing to refuse.
  if (flag_info == nullptr) return true;
  _tov_error_handler("INPUT_SECTION_FLAGS are not supported.\n");
  return false;
}

uint8_t *tov_relocate_contents_for_link(tov *output, tov_link_info *info, tov_link_order *order,
                                        uint8_t *buffer, bool relocatable, tov_symbol **symbols) {
  const tov_target *t = output->target;
  // An input section may come from a file of another format than the output, so its own target has
  // to interpret its relocations. The union member is read only after the kind has been checked.
  if (order->kind == tov_indirect_link_order && order->u.indirect.section->owner != nullptr)
    t = order->u.indirect.section->owner->target;
  if (t == nullptr || t->relocated_section_contents == nullptr) {
    tov_set_error(tov_error_invalid_operation);
    return nullptr;
  }
  return t->relocated_section_contents(output, info, order, buffer, relocatable, symbols);
}

namespace {
// Applies one relocation read from an input section; in a relocatable
// link the entry then goes to the output section's relocations.
tov_reloc_status apply_one(tov *output, tov *input, tov_section *in, tov_reloc_entry *r,
                           uint8_t *data, bool relocatable, char **message) {
  tov_symbol *sym = r->symbol_slot != nullptr ? *r->symbol_slot : nullptr;
  if (sym == nullptr || sym->section == nullptr || r->howto == nullptr) return tov_reloc_other;
  tov_section *ssec = sym->section;
  const uint32_t kind = tov_section_content_kind(ssec);
  // A section counts as discarded when it is not absolute itself but its output section is. Merge
  // and just-syms sections can look the same without being discarded, so they take the normal
  // path.
  if (!is_abs(ssec) && ssec->output_section != nullptr && is_abs(ssec->output_section) &&
      kind != sec_kind_merge && kind != sec_kind_just_syms) {
    // Against a discarded section: the field is cleared and the entry
    // points at nothing.
    const uint64_t octets = uint64_t{r->address} * octets_per_byte(input);
    const uint32_t bytes = tov_reloc_field_bytes(r->howto);
    // Other widths would make _tov_clear_contents abort, so their contents are left alone and just
    // the entry is neutralised.
    if (bytes == 1 || bytes == 2 || bytes == 4) {
      if (!tov_reloc_field_inside(r->howto, octets, section_bound(input, in)))
        return tov_reloc_outofrange;
      _tov_clear_contents(r->howto, input, in, data + octets);
    }
    // The howto is swapped only now because the clearing above needs the old one. In a relocatable
    // link this neutral entry is still appended to the output.
    r->symbol_slot = tov_abs_section.symbol_slot;
    r->addend = 0;
    r->howto = &tov_unused_howto;
    return tov_reloc_ok;
  }
  // The engine takes a null output as the sign of a final link.
  return tov_perform_relocation(input, r, data, in, relocatable ? output : nullptr, message);
}
}  // namespace

tov_reloc_entry **tov_read_relocs_for_contents(tov *input, tov_section *in, tov_symbol **symbols,
                                               int32_t *count) {
  *count = 0;
  int64_t bytes = tov_reloc_vector_size(input, in);
  if (bytes < 0) return nullptr;
  // At least one byte is requested, so that a section without relocations gives a vector the
  // caller can free and null is left to mean failure.
  auto *relocs = static_cast<tov_reloc_entry **>(tov_heap_alloc(bytes != 0 ? (size_t)bytes : 1));
  if (relocs == nullptr) return nullptr;
  int32_t n = bytes != 0 ? tov_read_section_relocs(input, in, relocs, symbols) : 0;
  // The reader must not claim more entries than the vector it sized holds.
  if (n >= 0 && (uint64_t)n > (uint64_t)bytes / sizeof(tov_reloc_entry *)) {
    tov_set_error(tov_error_bad_value);
    n = -1;
  }
  if (n < 0) {
    free(relocs);
    return nullptr;
  }
  *count = n;
  return relocs;
}

// Turns a status into the matching linker callback. Out-of-range has no callback here and gives
// -1, so the caller has to deal with it beforehand.
int tov_report_relocated_contents_status(tov_link_info *info, tov *input, tov_section *in,
                                         const tov_reloc_entry *r, tov_reloc_status status,
                                         const char *message) {
  const tov_link_callbacks *cb = info->callbacks;
  tov_symbol *sym = r->symbol_slot != nullptr ? *r->symbol_slot : nullptr;
  // The callbacks get an empty name, not null, for a relocation without a named symbol.
  const char *name = sym != nullptr && sym->name != nullptr ? sym->name : "";
  switch (status) {
    case tov_reloc_ok:
      return 1;
    case tov_reloc_overflow:
      return cb->reloc_overflow(info, nullptr, name,
                                r->howto != nullptr ? r->howto->name : "", r->addend, input, in,
                                r->address)
                 ? 1
                 : 0;
    case tov_reloc_undefined:
      return cb->undefined_symbol(info, name, input, in, r->address, true) ? 1 : 0;
    case tov_reloc_dangerous:
      TOV_ASSERT(kModule, message != nullptr);
      return cb->reloc_dangerous(info, message != nullptr ? message : "", input, in, r->address)
                 ? 1
                 : 0;
    default:
      return -1;
  }
}

tov_reloc_entry **tov_start_relocated_contents(tov_link_order *order, uint8_t **buffer,
                                               tov_symbol **symbols, tov_section **section,
                                               int32_t *count) {
  if (order == nullptr || order->kind != tov_indirect_link_order ||
      order->u.indirect.section == nullptr || order->u.indirect.section->owner == nullptr) {
    tov_set_error(tov_error_invalid_operation);
    return nullptr;
  }
  tov_section *in = order->u.indirect.section;
  tov *input = in->owner;
  *section = in;
  // Asked before the contents are loaded, so a file whose relocations cannot be read fails early.
  if (tov_reloc_vector_size(input, in) < 0) return nullptr;
  // The whole section (its size before relaxation when that is set), also
  // when it is in memory.
  if (!tov_get_full_section_contents(input, in, buffer)) return nullptr;
  *count = 0;
  return tov_read_relocs_for_contents(input, in, symbols, count);
}

// Loads the contents and relocations, then applies the entries in order until one fails. A failed
// callback, an out-of-range field or an unexpected status gives null, but the buffer may already
// have been partly relocated by then.
uint8_t *tov_generic_get_relocated_section_contents(tov *output, tov_link_info *info,
                                                    tov_link_order *order, uint8_t *buffer,
                                                    bool relocatable, tov_symbol **symbols) {
  tov_section *in = nullptr;
  int32_t count = 0;
  tov_reloc_entry **relocs = tov_start_relocated_contents(order, &buffer, symbols, &in, &count);
  if (relocs == nullptr) return nullptr;
  tov *input = in->owner;

  const tov_link_callbacks *cb = info->callbacks;
  uint8_t *result = buffer;
  for (int32_t i = 0; i < count && result != nullptr; ++i) {
    tov_reloc_entry *r = relocs[i];
    if (r == nullptr) continue;
    char *message = nullptr;
    tov_reloc_status st = apply_one(output, input, in, r, buffer, relocatable, &message);
    // Appending comes after apply_one because that call rewrites the entry's address, addend or
    // howto for the output. It also comes before the status is examined, so an entry with an
    // overflow is appended too.
    if (relocatable && in->output_section != nullptr &&
        !_tov_append_output_reloc(in->output_section, r)) {
      result = nullptr;
      break;
    }
    // Handled ahead of the status report, which would answer -1 and treat it as an internal
    // inconsistency.
    if (st == tov_reloc_outofrange) {
      cb->print_error("%X%P: %B(%A): relocation \"%R\" goes out of range\n", output, in, r);
      result = nullptr;
      break;
    }
    int go_on = tov_report_relocated_contents_status(info, input, in, r, st, message);
    if (go_on < 0) {
      // A status no relocation of these formats gives (an unsupported
      // field size, a relocation without symbol or description): the
      // reader made it from a broken input, so the link fails instead
      // of the process.
      _tov_assert_failed(kModule, __LINE__);
      tov_set_error(tov_error_bad_value);
    }
    // Clearing the result also ends the loop through its condition, so the vector is still freed
    // below.
    if (go_on != 1) result = nullptr;
  }
  // Just the vector of pointers is released here, not the entries it points to.
  free(relocs);
  return result;
}
