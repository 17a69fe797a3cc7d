// MIPS relocation fields and the howto special functions P, H, G and L.
//
// The MIPS relocation of an input section (relocate_section) uses the
// field functions directly; the special functions serve the library's
// generic relocation engine, through which relocated contents of MIPS
// inputs are made for other consumers.  While a MIPS16 or microMIPS
// relocation is read or applied, the 4 bytes at its place hold one 32-bit
// word in the data byte order instead of the instruction's two halfwords;
// outside these windows the bytes are always in instruction form.
//
// Every place is checked before it is touched: the whole field (4 bytes
// for the rearranged forms, whatever their howto's size) must lie inside
// the section, so a relocation at the last bytes of a section can never
// write past it.
#include <cstdlib>

#include "tov/arch.h"
#include "tov/bytes.h"
#include "tov/elf32-mips.h"
#include "tov/elfxx-mips.h"
#include "tov/libtov.h"
#include "tov/linker.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"

namespace {

const char kModule[] = "tov/elfxx-mips";

const tov_reloc_howto *howto_of_type(tov *file, uint32_t type) {
  const tov_elf_backend *b = tov_elf_backend_of(file);
  if (b != nullptr && b->mips_reloc_howto != nullptr) return b->mips_reloc_howto(type, false);
  return mips_elf32_howto_for_type(type, false);
}

bool relocatable_output(const tov *output) { return output != nullptr; }

tov_vma output_base(const tov_section *s) {
  if (s == nullptr) return 0;
  return (s->output_section != nullptr ? s->output_section->vma : 0) + s->output_offset;
}

}  // namespace

// ---------------------------------------------------------------------
// Halfword access.

void micromips_put_insn32(const tov_target *target, uint32_t value, uint8_t *location) {
  target->write_data16(value >> 16, location);
  target->write_data16(value & 0xffff, location + 2);
}

uint32_t micromips_get_insn32(const tov_target *target, const uint8_t *location) {
  return (target->read_data16(location) << 16) | target->read_data16(location + 2);
}

void mips_elf_unpack_shuffled_field(tov *file, uint32_t type, bool jal_form,
                                    uint8_t *location) {
  const tov_target *t = file->target;
  uint32_t first = t->read_data16(location);
  uint32_t second = t->read_data16(location + 2);
  uint32_t word;
  if (type == R_MIPS16_26 && jal_form)
    word = ((first & 0xfc00) << 16) | ((first & 0x3e0) << 11) | ((first & 0x1f) << 21) | second;
  else if (type == R_MIPS16_26 || micromips_reloc_p(type))
    word = (first << 16) | second;
  else
    word = ((first & 0xf800) << 16) | ((second & 0xffe0) << 11) | ((first & 0x1f) << 11) |
           (first & 0x7e0) | (second & 0x1f);
  t->write_data32(word, location);
}

void mips_elf_repack_shuffled_field(tov *file, uint32_t type, bool jal_form,
                                    uint8_t *location) {
  const tov_target *t = file->target;
  uint32_t word = t->read_data32(location);
  uint32_t first, second;
  if (type == R_MIPS16_26 && jal_form) {
    first = ((word >> 16) & 0xfc00) | ((word >> 11) & 0x3e0) | ((word >> 21) & 0x1f);
    second = word & 0xffff;
  } else if (type == R_MIPS16_26 || micromips_reloc_p(type)) {
    first = word >> 16;
    second = word & 0xffff;
  } else {
    first = ((word >> 16) & 0xf800) | ((word >> 11) & 0x1f) | (word & 0x7e0);
    second = ((word >> 11) & 0xffe0) | (word & 0x1f);
  }
  t->write_data16(second, location + 2);
  t->write_data16(first, location);
}

// ---------------------------------------------------------------------
// Bounds.

uint64_t mips_elf_section_limit(const tov_section *section) {
  uint64_t size = section->size;
  bool writing = section->owner != nullptr && section->owner->direction == tov_dir_write;
  // The size before relaxation bounds the relocations of a section that
  // was never shrunk below it; a shrunk section's contents end at its
  // current size, so the smaller of the two is what may be touched.
  if (!writing && section->input_size != 0 && section->input_size < size)
    size = section->input_size;
  // An edited .eh_frame or stabs section is relocated in its input bytes,
  // which its editor then moves: its input size bounds the relocations.
  uint32_t kind = tov_section_content_kind(section);
  if (!writing && section->input_size != 0 && (kind == sec_kind_eh_frame || kind == sec_kind_stabs))
    size = section->input_size;
  uint32_t octets = section->owner != nullptr ? tov_octets_per_byte_of(section->owner) : 1;
  return octets > 1 ? size / octets : size;
}

// ---------------------------------------------------------------------
// Reading and inserting.

namespace {

// The body of mips_elf_obtain_contents, inlined into the per-relocation
// readers below so that each field read costs no extra call.
inline uint32_t obtain_field(const tov_reloc_howto *howto, const uint8_t *location,
                             const tov *file) {
  switch (mips_elf_field_bytes(howto)) {
    case 1: return location[0];
    case 2: return file->target->read_data16(location);
    case 4: return file->target->read_data32(location);
    case 8: return static_cast<uint32_t>(file->target->read_data64(location));
    default: TOV_ABORT(kModule, "mips_elf_obtain_contents");
  }
}

}  // namespace

uint32_t mips_elf_obtain_contents(const tov_reloc_howto *howto,
                                  const tov_elf_internal_reloc *reloc, tov *file,
                                  const uint8_t *contents) {
  return obtain_field(howto, contents + reloc->r_offset, file);
}

bool mips_elf_read_field_addend(tov *file, const tov_elf_internal_reloc *reloc,
                                const tov_reloc_howto *howto, uint8_t *contents,
                                uint64_t size, tov_vma *addend) {
  if (!mips_elf_field_fits(howto, reloc->r_offset, size)) return false;
  uint32_t type = elf32_r_type(reloc->r_info);
  uint8_t *location = contents + reloc->r_offset;
  mips_elf_unpack_field(file, type, false, location);
  uint32_t field = obtain_field(howto, location, file);
  mips_elf_repack_field(file, type, false, location);
  *addend = field & howto->src_mask;
  return true;
}

bool mips_elf_add_paired_lo16_addend(tov *file, const tov_elf_internal_reloc *reloc,
                                     const tov_elf_internal_reloc *relend,
                                     uint8_t *contents, uint64_t size, tov_vma *addend) {
  uint32_t type = elf32_r_type(reloc->r_info);
  uint32_t lo16_type = mips16_reloc_p(type)      ? R_MIPS16_LO16
                       : micromips_reloc_p(type) ? R_MICROMIPS_LO16
                                                 : R_MIPS_LO16;
  uint32_t symbol_index = elf32_r_sym(reloc->r_info);
  const tov_elf_internal_reloc *lo = nullptr;
  for (const tov_elf_internal_reloc *r = reloc; r < relend; ++r) {
    if (elf32_r_type(r->r_info) == lo16_type && elf32_r_sym(r->r_info) == symbol_index) {
      lo = r;
      break;
    }
  }
  if (lo == nullptr) return false;
  return mips_elf_combine_lo16_addend(file, lo, howto_of_type(file, lo16_type), contents, size,
                                      addend);
}

bool mips_elf_combine_lo16_addend(tov *file, const tov_elf_internal_reloc *lo,
                                  const tov_reloc_howto *lo_howto, uint8_t *contents,
                                  uint64_t size, tov_vma *addend) {
  tov_vma lo_addend;
  if (lo_howto == nullptr ||
      !mips_elf_read_field_addend(file, lo, lo_howto, contents, size, &lo_addend))
    return false;
  lo_addend <<= lo_howto->rightshift;
  lo_addend = (lo_addend ^ 0x8000u) - 0x8000u;  // sign-extend from bit 15
  *addend = (*addend << 16) + lo_addend;
  return true;
}

tov_reloc_status mips_elf_insert_field(const tov_reloc_howto *howto, tov *file,
                                       tov_vma value, uint8_t *location) {
  // The 8-byte records have their own special functions; an 8-byte field
  // reaching the generic insertion is refused rather than half-written.
  if (mips_elf_field_bytes(howto) == 8) return tov_reloc_notsupported;
  return _tov_relocate_contents(howto, file, value, location);
}

// ---------------------------------------------------------------------
// Storing a relocated value.

namespace {

bool jump_type(uint32_t type) {
  return type == R_MIPS_26 || type == R_MIPS16_26 || type == R_MICROMIPS_26_S1;
}


}  // namespace

bool mips_elf_perform_relocation(tov_link_info *info, const tov_reloc_howto *howto,
                                 const tov_elf_internal_reloc *reloc, tov_vma value,
                                 tov *input, tov_section *input_section, uint8_t *contents,
                                 bool cross_isa_jump) {
  return mips_elf_perform_relocation_within(info, howto, reloc, value, input, input_section,
                                            contents, mips_elf_section_limit(input_section),
                                            cross_isa_jump);
}

bool mips_elf_perform_relocation_within(tov_link_info *info, const tov_reloc_howto *howto,
                                        const tov_elf_internal_reloc *reloc, tov_vma value,
                                        tov *input, tov_section *input_section,
                                        uint8_t *contents, uint64_t limit, bool cross_isa_jump) {
  // R_MIPS_EH becomes the EH relocation type of the link (248 or 249); both
  // are plain 32-bit fields, so the store below is the same for either.
  uint32_t type = elf32_r_type(reloc->r_info);
  if (!mips_elf_field_fits(howto, reloc->r_offset, limit)) {
    _tov_error_handler("%B: %A+0x%lx: relocation %s lies outside the section", input,
                       input_section, static_cast<unsigned long>(reloc->r_offset),
                       howto != nullptr && howto->name != nullptr ? howto->name : "(unknown)");
    tov_set_error(tov_error_bad_value);
    return false;
  }
  bool relocatable = info != nullptr && info->relocatable;
  uint8_t *location = contents + reloc->r_offset;
  mips_elf_unpack_field(input, type, false, location);
  uint32_t x = obtain_field(howto, location, input);
  x = (x & ~howto->dst_mask) | (value & howto->dst_mask);

  if (cross_isa_jump && jump_type(type)) {
    uint32_t opcode = x >> 26;
    uint32_t jal, jalx;
    if (type == R_MIPS_26) { jal = 3; jalx = 29; }
    else if (type == R_MIPS16_26) { jal = 6; jalx = 7; }
    else { jal = 61; jalx = 60; }
    if (opcode != jal && opcode != jalx) {
      // Put the instruction back as it was read; nothing is stored.
      mips_elf_repack_field(input, type, false, location);
      _tov_error_handler(
          "%B: %A+0x%lx: Unsupported jump between ISA modes; consider recompiling with "
          "interlinking enabled (-minterlink-compressed).",
          input, input_section, static_cast<unsigned long>(reloc->r_offset));
      tov_set_error(tov_error_bad_value);
      return false;
    }
    x = (jalx << 26) | (x & 0x3ffffff);
  } else if (!cross_isa_jump && !relocatable) {
    tov_vma place = output_base(input_section) + reloc->r_offset + 4;
    bool candidate = false;
    tov_vma dest = 0;
    // Only a JAL (R_MIPS_26) asks for the input's header flags.
    auto mach_9000 = [input] {
      tov_elf_obj_data *d = tov_is_elf(input) ? tov_elf_data(input) : nullptr;
      return d != nullptr && (d->header.e_flags & EF_MIPS_MACH) == E_MIPS_MACH_9000;
    };
    if (type == R_MIPS_26 && (x >> 26) == 3 && mach_9000()) {
      dest = (value << 2) | (place & 0xf0000000u);
      candidate = true;
    } else if (type == R_MIPS_JALR && (x == 0x03200008u || x == 0x0320f809u)) {
      dest = value;
      candidate = true;
    }
    if (candidate) {
      int32_t off = static_cast<int32_t>(dest - place);
      if (off >= -0x20000 && off <= 0x1ffff) {
        uint32_t field = (static_cast<uint32_t>(off) >> 2) & 0xffff;
        x = (x == 0x03200008u ? 0x10000000u : 0x04110000u) | field;
      }
    }
  }

  switch (mips_elf_field_bytes(howto)) {
    case 1: location[0] = static_cast<uint8_t>(x); break;
    case 2: input->target->write_data16(x, location); break;
    case 4: input->target->write_data32(x, location); break;
    case 8: input->target->write_data64(x, location); break;
    default: TOV_ABORT(kModule, "mips_elf_perform_relocation");
  }
  mips_elf_repack_field(input, type, !relocatable, location);
  return true;
}

// ---------------------------------------------------------------------
// Special functions.

namespace {

struct mips_pending_hi16 {
  mips_pending_hi16 *next;
  uint8_t *data;
  tov_section *input_section;
  tov_reloc_entry entry;
  const char *symbol_name;  // kept for the report of an unmatched HI16
};

// Newest first.  Holds only nodes of the current run over one section.
mips_pending_hi16 *mips_pending_hi16_list = nullptr;

void report_unmatched(const mips_pending_hi16 *n) {
  tov_section *s = n->input_section;
  _tov_error_handler("%B: Can't find matching LO16 reloc against `%s' for %s at 0x%lx in "
                     "section `%A'",
                     s->owner, s, n->symbol_name != nullptr ? n->symbol_name : "",
                     n->entry.howto != nullptr && n->entry.howto->name != nullptr
                         ? n->entry.howto->name
                         : "",
                     static_cast<unsigned long>(n->entry.address));
}

// Reports and frees the waiting nodes when they belong to other section
// data than (section, data): they are what an earlier run left behind.
// Every node is pushed after this check, so the list only ever holds the
// nodes of one section and the head tells for all of them.
void drop_foreign_nodes(tov_section *section, const uint8_t *data) {
  mips_pending_hi16 *head = mips_pending_hi16_list;
  if (head == nullptr || (head->input_section == section && head->data == data)) return;
  mips_elf_hi16_run_end();
}

bool address_fits(const tov_reloc_entry *entry, const tov_section *input_section) {
  return mips_elf_field_fits(entry->howto, entry->address,
                             mips_elf_section_limit(input_section));
}

}  // namespace

void mips_elf_hi16_run_end() {
  while (mips_pending_hi16_list != nullptr) {
    mips_pending_hi16 *n = mips_pending_hi16_list;
    mips_pending_hi16_list = n->next;
    report_unmatched(n);
    std::free(n);
  }
}

uint32_t mips_elf_hi16_pending_count() {
  uint32_t n = 0;
  for (mips_pending_hi16 *p = mips_pending_hi16_list; p != nullptr; p = p->next) ++n;
  return n;
}

tov_reloc_status _tov_mips_elf_apply_plain_reloc(tov *file, tov_reloc_entry *entry,
                                                 tov_symbol *symbol, void *data,
                                                 tov_section *input_section, tov *output,
                                                 char **) {
  const tov_reloc_howto *howto = entry->howto;
  if (!address_fits(entry, input_section)) return tov_reloc_outofrange;
  bool relocatable = relocatable_output(output);
  tov_vma val = 0;
  if (!relocatable || (symbol->flags & TOVSYM_SECTION_SYM)) val = output_base(symbol->section);
  if (!relocatable) {
    val += symbol->value;
    if (howto->pc_relative) val -= output_base(input_section) + entry->address;
  }
  if (relocatable && !howto->partial_inplace) {
    entry->addend += val;
    entry->address += input_section->output_offset;
    return tov_reloc_ok;
  }
  val += entry->addend;
  uint8_t *location = static_cast<uint8_t *>(data) + entry->address;
  mips_elf_unpack_field(file, howto->type, false, location);
  tov_reloc_status status = mips_elf_insert_field(howto, file, val, location);
  mips_elf_repack_field(file, howto->type, false, location);
  if (status != tov_reloc_ok) return status;
  if (relocatable) entry->address += input_section->output_offset;
  return tov_reloc_ok;
}

tov_reloc_status _tov_mips_elf_queue_hi16_reloc(tov *, tov_reloc_entry *entry,
                                                tov_symbol *symbol, void *data,
                                                tov_section *input_section, tov *output,
                                                char **) {
  if (!address_fits(entry, input_section)) return tov_reloc_outofrange;
  drop_foreign_nodes(input_section, static_cast<uint8_t *>(data));
  auto *n = static_cast<mips_pending_hi16 *>(tov_heap_alloc(sizeof(mips_pending_hi16)));
  if (n == nullptr) return tov_reloc_outofrange;
  n->data = static_cast<uint8_t *>(data);
  n->input_section = input_section;
  n->entry = *entry;
  n->symbol_name = symbol != nullptr ? symbol->name : nullptr;
  n->next = mips_pending_hi16_list;
  mips_pending_hi16_list = n;
  if (relocatable_output(output)) entry->address += input_section->output_offset;
  return tov_reloc_ok;
}

tov_reloc_status _tov_mips_elf_route_got16_reloc(tov *file, tov_reloc_entry *entry,
                                                 tov_symbol *symbol, void *data,
                                                 tov_section *input_section, tov *output,
                                                 char **message) {
  bool local = (symbol->flags & (TOVSYM_GLOBAL | TOVSYM_WEAK)) == 0 &&
               !tov_is_und_section(symbol->section) && !tov_is_com_section(symbol->section);
  if (local)
    return _tov_mips_elf_queue_hi16_reloc(file, entry, symbol, data, input_section, output,
                                          message);
  return _tov_mips_elf_apply_plain_reloc(file, entry, symbol, data, input_section, output,
                                         message);
}

tov_reloc_status _tov_mips_elf_pair_lo16_reloc(tov *file, tov_reloc_entry *entry,
                                               tov_symbol *symbol, void *data,
                                               tov_section *input_section, tov *output,
                                               char **message) {
  if (!address_fits(entry, input_section)) return tov_reloc_outofrange;
  drop_foreign_nodes(input_section, static_cast<uint8_t *>(data));
  uint8_t *location = static_cast<uint8_t *>(data) + entry->address;
  uint32_t type = entry->howto->type;
  mips_elf_unpack_field(file, type, false, location);
  uint32_t vallo = file->target->read_data32(location) & 0xffff;
  mips_elf_repack_field(file, type, false, location);

  while (mips_pending_hi16_list != nullptr) {
    mips_pending_hi16 *n = mips_pending_hi16_list;
    // GOT16 against a local symbol is applied as a HI16 so that its right
    // shift of 16 takes effect.
    uint32_t hi_type = n->entry.howto->type;
    if (hi_type == R_MIPS_GOT16) n->entry.howto = howto_of_type(file, R_MIPS_HI16);
    else if (hi_type == R_MIPS16_GOT16) n->entry.howto = howto_of_type(file, R_MIPS16_HI16);
    else if (hi_type == R_MICROMIPS_GOT16)
      n->entry.howto = howto_of_type(file, R_MICROMIPS_HI16);
    // The sign of the low part carries into the high part.
    n->entry.addend += (vallo + 0x8000) & 0xffff;
    tov_reloc_status status = _tov_mips_elf_apply_plain_reloc(
        file, &n->entry, symbol, n->data, n->input_section, output, message);
    // The node is consumed either way: its field may already be written,
    // and applying it again would add its value twice.
    mips_pending_hi16_list = n->next;
    std::free(n);
    if (status != tov_reloc_ok) return status;
  }
  return _tov_mips_elf_apply_plain_reloc(file, entry, symbol, data, input_section, output,
                                         message);
}
