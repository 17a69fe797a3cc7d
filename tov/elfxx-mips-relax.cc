// Relocated contents for debugging readers, and microMIPS relaxation (see
// tov/elfxx-mips-relax.h).
//
// The relaxation makes its decisions for one pass over a section against
// the section as it was when the pass began, and applies the pass's
// deletions together at its end: one sweep moves the contents, and every
// relocation offset, in-place addend against the section and symbol value
// goes down by the bytes deleted below it (a binary search in the sorted
// deletion points).  A pass over a section of n relocations and m symbols
// with k deletions so costs O(size + (n + m) log k), however many branches
// shrink.  Deletions only bring code closer, so what a deletion of this
// pass brings in range is taken by the next pass, which the driver runs
// while a pass changes something.
#include "tov/elfxx-mips-relax.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_set>
#include <vector>

#include "tov/compress.h"
#include "tov/elf.h"
#include "tov/elf32-mips.h"
#include "tov/elf-final.h"
#include "tov/elflink.h"
#include "tov/elfxx-mips-link.h"
#include "tov/elfxx-mips.h"
#include "tov/genlink.h"
#include "tov/libtov.h"
#include "tov/linker.h"
#include "tov/reloc.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"

namespace {
constexpr const char kModule[] = "tov/elfxx-mips";

// ---------------------------------------------------------------------
// Relocated contents.

// The output's _gp for an input of another format: found (and its value)
// or not.  Indirect and warning entries lead to the entry they stand for.
bool find_output_gp(tov_link_info *info, tov_vma *gp) {
  // Without a link or a hash table there is no `_gp` to find, and the caller then applies every
  // relocation the generic way.
  if (info == nullptr || info->hash == nullptr) return false;
  tov_link_hash_entry *h = tov_link_hash_lookup(info->hash, "_gp", false, false, false);
  // The step limit ends the walk if indirect entries form a loop; that counts as not found.
  for (int guard = 0; h != nullptr && guard < 64; ++guard) {
    switch (h->type) {
      case tov_link_hash_defined:
      case tov_link_hash_defweak:
        *gp = h->def_value;
        return true;
      case tov_link_hash_indirect:
      case tov_link_hash_warning:
        h = h->link;
        continue;
      default:
        return false;
    }
  }
  return false;
}

}  // namespace

// Applies the relocations of one link order to its contents and returns the buffer, or null on
// failure. The helper may replace `buffer` and hands back the relocation array, which this
// function frees at the end, on failure too.
uint8_t *_tov_elf_mips_get_relocated_section_contents(tov *output, tov_link_info *info,
                                                      tov_link_order *order, uint8_t *buffer,
                                                      bool relocatable, tov_symbol **symbols) {
  tov_section *in = nullptr;
  int32_t count = 0;
  tov_reloc_entry **relocs = tov_start_relocated_contents(order, &buffer, symbols, &in, &count);
  if (relocs == nullptr) return nullptr;
  tov *input = in->owner;

  tov_vma gp = 0;
  // The value of `_gp` is looked up only when input and output have different targets. It is then
  // passed just to relocations whose howto uses the GPREL16 function; the others take the generic
  // path.
  const bool gp_found = count != 0 && output->target != input->target && find_output_gp(info, &gp);
  uint8_t *result = buffer;
  for (int32_t i = 0; i < count && relocs[i] != nullptr && result != nullptr; ++i) {
    tov_reloc_entry *r = relocs[i];
    tov_symbol *sym = r->symbol_slot != nullptr ? *r->symbol_slot : nullptr;
    char *message = nullptr;
    tov_reloc_status st;
    if (sym == nullptr || sym->section == nullptr || r->howto == nullptr)
      st = tov_reloc_other;  // a relocation the reader could not resolve
    else if (gp_found && r->howto->special_function == mips_elf32_apply_gprel16_reloc)
      st = mips_elf_apply_gp_relative(input, sym, r, in, relocatable, buffer, gp);
    else
      st = tov_perform_relocation(input, r, buffer, in, relocatable ? output : nullptr, &message);
    // A relocatable link also keeps the relocation in the output section. This happens before its
    // status is examined, so a relocation that is reported below has already been appended.
    if (relocatable && in->output_section != nullptr &&
        !_tov_append_output_reloc(in->output_section, r)) {
      result = nullptr;
      break;
    }
    // Only a result of 1 lets the loop go on. A negative one stands for a status the reporter does
    // not handle, so this function prints its own message and sets the error before failing.
    int go_on = tov_report_relocated_contents_status(info, input, in, r, st, message);
    if (go_on < 0) {
      // A status these relocations never give comes from a broken input:
      // the read fails with a message instead of the process.
      _tov_error_handler("%B: %A+0x%lx: cannot apply relocation %s for the relocated contents",
                         input, in, static_cast<unsigned long>(r->address),
                         r->howto != nullptr && r->howto->name != nullptr ? r->howto->name
                                                                          : "(unknown)");
      tov_set_error(tov_error_bad_value);
    }
    if (go_on != 1) result = nullptr;
  }
  std::free(relocs);
  return result;
}

// ---------------------------------------------------------------------
// microMIPS relaxation.

namespace {

// Addend pairing of in-place HI16/GOT16/LO16 fields while addends are
// adjusted after deletions; lives for the process.
struct relax_addend_pairing {
  // High values are stored already shifted left by 16, so that a later LO16 against the same
  // symbol index can simply add them.
  uint32_t hi16_symbol = 0;
  uint32_t hi16_value = 0;
  uint32_t got16_symbol = 0;
  uint32_t got16_value = 0;
  // Set by a GOT16 and cleared by a HI16 or by an adjusted in-place field of another kind, but not
  // by a LO16, so several LO16s can follow one GOT16.
  bool got16_pending = false;
};
relax_addend_pairing mips_relax_addend_pairing;

// Instruction patterns.
constexpr uint32_t kLuiMatch = 0x41a00000, kLuiMask = 0xffe00000;
constexpr uint32_t kAddiuMatch = 0x30000000, kAddiuMask = 0xfc000000;
constexpr uint32_t kAddiupc = 0x78000000;
constexpr uint32_t kJalMatch = 0xf4000000, kJalMask = 0xfc000000;
constexpr uint32_t kJals = 0x74000000;
constexpr uint32_t kNop32 = 0x00000000;
constexpr uint16_t kNop16 = 0x0c00;
// A 32-bit register move is an ADDU or an OR whose second source is $0. The mask demands that zero
// and leaves the two real register fields free.
constexpr uint32_t kMoveMask = 0xffe007ff, kMove1 = 0x00000150, kMove2 = 0x00000290;
constexpr uint32_t kBeq = 0x94000000, kBne = 0xb4000000;
constexpr uint32_t kBeqzc = 0x40e00000, kBnezc = 0x40a00000;
constexpr uint16_t kB16 = 0xcc00;
constexpr uint16_t kBeqz16 = 0x8c00, kBnez16 = 0xac00;


// BEQ/BNE against zero: family R has the register in bits 20:16, family T
// in bits 25:21.  0 no match, 1 EQ, 2 NE.
int zero_branch_r(uint32_t op) {
  // The mask covers bits 25:21, so the other operand must be $0. An opcode with both registers
  // zero matches this family and family T alike.
  uint32_t m = op & 0xffe00000;
  return m == kBeq ? 1 : m == kBne ? 2 : 0;
}
int zero_branch_t(uint32_t op) {
  uint32_t m = op & 0xfc1f0000;
  return m == kBeq ? 1 : m == kBne ? 2 : 0;
}
bool unconditional_branch(uint32_t op) {
  // The whole upper halfword must match, registers included: BGEZ on $0 or BEQ of $0 with $0, both
  // of which are taken whatever the registers hold.
  uint32_t m = op & 0xffff0000;
  return m == 0x40400000 || m == 0x94000000;
}
// The 3-bit code of a register, or -1.
int reg3_code(uint32_t r) {
  // Registers 2 to 7 keep their number and 16 and 17 become 0 and 1, so $17 is encoded as 1. Other
  // registers cannot appear in the short forms that use this code.
  if (r >= 2 && r <= 7) return static_cast<int>(r);
  if (r == 16 || r == 17) return static_cast<int>(r - 16);
  return -1;
}

// True when the halfword looks like a 16-bit jump or branch with a delay slot. The mask 0xdc00
// ignores bit 13, the one in which kBeqz16 and kBnez16 differ. The halfword may really be the
// second half of a 32-bit instruction, which the caller has to sort out.
bool branch16_before(uint16_t h) {
  return (h & 0xffc0) == 0x45c0 || (h & 0xfc00) == 0xcc00 || (h & 0xdc00) == 0x8c00 ||
         (h & 0xffe0) == 0x4580;
}
bool branch32_before(uint32_t w) {
  return (w & 0xf8000000) == 0xf0000000 || (w & 0xfc00efff) == 0x00000f3c ||
         (w & 0xffa00000) == 0x40200000 || (w & 0xfc000000) == 0x74000000 ||
         (w & 0xfc00efff) == 0x00004f3c || (w & 0xffa00000) == 0x42200000 ||
         (w & 0xff200000) == 0x40000000 || (w & 0xdc000000) == 0x94000000 ||
         (w & 0xfc000000) == 0xd4000000;
}
// Asks whether a 16-bit branch may stand between the LUI and its LO16 instruction. It may when it
// neither reads register t nor, as a linking jump, writes it through $31; otherwise dropping the
// LUI would change what the branch or the code after it sees.
bool allowed_branch16_between(uint16_t h, uint32_t t) {
  if ((h & 0xfc00) == 0xcc00) return true;
  if ((h & 0xffe0) == 0x4580) return (h & 0x1fu) != t;
  if ((h & 0xdc00) == 0x8c00) {
    // A register without a 3-bit code cannot be the one this short branch tests, so the branch is
    // allowed.
    int code = reg3_code(t);
    return code < 0 || static_cast<uint32_t>((h >> 7) & 7) != static_cast<uint32_t>(code);
  }
  if ((h & 0xffe0) == 0x45c0) return (h & 0x1fu) != t && t != 31;
  return false;
}
// The 32-bit counterpart: the branch must not read t in either register field, and a linking form
// is refused when t is $31. An opcode that is not in the list is refused, so an ordinary
// instruction between the pair stops the removal.
bool allowed_branch32_between(uint32_t w, uint32_t t) {
  const uint32_t rs = (w >> 16) & 0x1f, rt = (w >> 21) & 0x1f;
  if ((w & 0xfc000000) == 0xd4000000) return true;
  if ((w & 0xfec30000) == 0x42800000) return true;
  if ((w & 0xf8000000) == 0xf0000000) return t != 31;
  if ((w & 0xff200000) == 0x40000000) return rs != t;
  if ((w & 0xffa00000) == 0x40200000) return rs != t && t != 31;
  if ((w & 0xfc00efff) == 0x00000f3c || (w & 0xdc000000) == 0x94000000)
    return rs != t && rt != t;
  return false;
}

// Everything one pass over one section needs. The own_ flags say which buffers this call read
// itself and must release or hand over; a pointer without its flag belongs to a cache.
struct relax_run {
  tov *input;
  tov_section *section;
  tov_link_info *info;
  tov_elf_obj_data *data;
  const tov_elf_backend *backend;
  const tov_target *target;
  tov_elf_internal_reloc *relocs = nullptr;
  uint32_t count = 0;
  uint32_t rel_entries = 0;  // entries below this index are REL entries
  uint8_t *contents = nullptr;
  bool own_contents = false;
  tov_elf_internal_symbol *locals = nullptr;
  uint32_t local_count = 0;
  bool own_locals = false;
  uint64_t size = 0;
  uint32_t section_index = 0;
  bool insn32 = false;
  bool second_phase = false;
  // Deletions of this pass: point -> byte count, in the pass's coordinates,
  // and the byte ranges already rewritten.
  std::map<uint32_t, uint32_t> deletions;
  // Ranges never overlap, because claim() refuses a range that touches an earlier one, and this
  // keeps two rewrites from working on the same bytes. Positions here and in `deletions` are those
  // from before the pass and stay valid until apply_deletions().
  std::map<uint32_t, uint32_t> claimed;  // start -> end
  std::unordered_set<uint32_t> pc16_offsets;
  bool pc16_offsets_made = false;

  bool is_rel(uint32_t i) const { return i < rel_entries; }
  const tov_reloc_howto *howto(uint32_t type, bool rela) const {
    return backend != nullptr && backend->mips_reloc_howto != nullptr
               ? backend->mips_reloc_howto(type, rela)
               : nullptr;
  }
  tov_vma section_base() const {
    return section->output_section->vma + section->output_offset;
  }
  uint32_t get32(uint64_t at) const { return micromips_get_insn32(target, contents + at); }
  uint16_t get16(uint64_t at) const {
    return static_cast<uint16_t>(target->read_data16(contents + at));
  }
  void put32(uint64_t at, uint32_t v) { micromips_put_insn32(target, v, contents + at); }
  void put16(uint64_t at, uint16_t v) { target->write_data16(v, contents + at); }

  // Marks [start, end) as rewritten by this pass; false when a part of it
  // already is (two relocations at one instruction of a broken input).
  bool claim(uint32_t start, uint32_t end) {
    // Only the neighbours in the sorted map need a look. With [8, 14) claimed, claim(12, 16) fails
    // because the previous range ends at 14, while claim(14, 18) succeeds.
    auto it = claimed.lower_bound(start);
    if (it != claimed.end() && it->first < end) return false;
    if (it != claimed.begin() && std::prev(it)->second > start) return false;
    claimed.emplace(start, end);
    return true;
  }
  bool pc16_at(uint32_t offset) {
    // The set is built on first use, so a pass that never asks pays nothing. Only the LUI phase
    // asks, and that phase changes no PC16 relocation, so the set stays true for the pass.
    if (!pc16_offsets_made) {
      pc16_offsets_made = true;
      for (uint32_t i = 0; i < count; ++i)
        if (elf32_r_type(relocs[i].r_info) == R_MICROMIPS_PC16_S1)
          pc16_offsets.insert(relocs[i].r_offset);
    }
    return pc16_offsets.count(offset) != 0;
  }
};

// The target address and whether it is microMIPS code; false when the
// relocation is to be skipped.
bool resolve_target(relax_run &r, const tov_elf_internal_reloc *rel, tov_vma *S, bool *micro) {
  const uint32_t index = elf32_r_sym(rel->r_info);
  // Indices below local_count are local symbols, and the caller must have loaded `locals` before
  // this. A section without an output section has no address, so its relocations are skipped.
  if (index < r.local_count) {
    const tov_elf_internal_symbol &sym = r.locals[index];
    tov_section *sec;
    if (sym.st_shndx == SHN_UNDEF)
      sec = &tov_und_section;
    else if (sym.st_shndx == SHN_ABS)
      sec = &tov_abs_section;
    else if (sym.st_shndx == SHN_COMMON)
      sec = &tov_com_section;
    else
      sec = tov_elf_section_by_index(r.input, sym.st_shndx);
    if (sec == nullptr || sec->output_section == nullptr) return false;
    *S = sym.st_value + sec->output_section->vma + sec->output_offset;
    *micro = mips_elf_st_is_micromips(sym.st_other);
    return true;
  }
  const uint32_t entries = static_cast<uint32_t>(r.data->symtab_hdr.sh_size / ELF32_SYM_SIZE);
  if (index >= entries || r.data->sym_hashes == nullptr) return false;
  tov_elf_link_hash_entry *e = r.data->sym_hashes[index - r.local_count];
  TOV_ASSERT(kModule, e != nullptr);
  if (e == nullptr) return false;
  // Only a defined symbol has an address to measure against. A symbol that needs a PLT entry is
  // reported as not microMIPS whatever its st_other says, which keeps a JAL to it from becoming a
  // JALS.
  tov_link_hash_entry &g = e->generic;
  if (g.type != tov_link_hash_defined && g.type != tov_link_hash_defweak) return false;
  if (g.def_section == nullptr || g.def_section->output_section == nullptr) return false;
  *S = g.def_value + g.def_section->output_section->vma + g.def_section->output_offset;
  *micro = !e->plt_needed && mips_elf_st_is_micromips(e->st_other);
  return true;
}

// The addend of relocation i: the in-place field (sign-extended for the
// PC16 and HI16 forms, shifted) or r_addend.
bool read_addend(relax_run &r, uint32_t i, uint32_t type, tov_vma *A) {
  const tov_elf_internal_reloc *rel = &r.relocs[i];
  if (!r.is_rel(i)) {
    *A = rel->r_addend;
    return true;
  }
  const tov_reloc_howto *h = r.howto(type, false);
  if (h == nullptr) return false;
  tov_vma field = 0;
  if (!mips_elf_read_field_addend(r.input, rel, h, r.contents, r.size, &field)) return false;
  if (type == R_MICROMIPS_PC16_S1 || type == R_MICROMIPS_HI16 || type == R_MICROMIPS_LO16) {
    // Sign extension without a branch: flipping the top bit of the field and subtracting it again.
    // With a mask of 0xffff, m is 0x8000 and a field of 0xfffe becomes -2; a right shift of 1 in
    // the howto then makes the addend -4.
    uint32_t m = (h->src_mask + 1) >> 1;
    field = static_cast<uint32_t>((static_cast<uint32_t>(field) ^ m) - m);
  }
  *A = static_cast<uint32_t>(field << h->rightshift);
  return true;
}

void delete_bytes(relax_run &r, uint32_t point, uint32_t bytes) {
  // The bytes stay in place for now; only the point and the count are noted. Each caller has
  // claimed the range first, so a point is not entered twice.
  TOV_ASSERT(kModule, (point & 1) == 0);
  r.deletions.emplace(point, bytes);
}

// First phase: compact branches, 16-bit branches, JALS.
void convert_branch_or_jump(relax_run &r, uint32_t i, uint32_t type, uint32_t opcode, tov_vma A,
                            uint32_t pcrel, bool micro) {
  tov_elf_internal_reloc *rel = &r.relocs[i];
  const uint32_t off = rel->r_offset;
  const bool rel_entry = r.is_rel(i);
  if (type == R_MICROMIPS_PC16_S1) {
    // Shrinkings are tried in a fixed order: first a compact branch that drops a NOP delay slot,
    // then the 16-bit unconditional branch, then the 16-bit branch on zero. The first one that
    // applies ends the work on this relocation for the pass.
    int eq = zero_branch_r(opcode);
    if (eq == 0) eq = zero_branch_t(opcode);
    const uint32_t reg = ((opcode >> 16) & 0x1f) != 0 ? (opcode >> 16) & 0x1f : (opcode >> 21) & 0x1f;
    // The compact branch has no delay slot, so a NOP there can go, 2 or 4 bytes of it. The bounds
    // checks make sure the whole NOP lies inside the section before it is read.
    if (eq != 0 && uint64_t{off} + 5 < r.size) {
      uint32_t nop_bytes = 0;
      if (!r.insn32 && r.get16(uint64_t{off} + 4) == kNop16)
        nop_bytes = 2;
      else if (uint64_t{off} + 7 < r.size && r.get32(uint64_t{off} + 4) == kNop32)
        nop_bytes = 4;
      if (nop_bytes != 0 && r.claim(off, off + 4 + nop_bytes)) {
        // The offset bits and the relocation stay as they are, since the branch keeps its place
        // and its 32-bit size. Only the opcode and the register position change.
        r.put32(off, (opcode & 0xffff) | (eq == 1 ? kBeqzc : kBnezc) | (reg << 16));
        delete_bytes(r, off + 4, nop_bytes);
        return;
      }
    }
    if (r.insn32) return;
    // A 16-bit branch counts from 2 bytes after itself instead of 4, so distance and addend both
    // grow by 2: an addend of -4 becomes -2. The distance is unsigned, so one below -2 wraps to a
    // huge number, fails the test and leaves the branch at 32 bits.
    if (pcrel + 2 <= 0x3ff && unconditional_branch(opcode)) {
      if (!r.claim(off, off + 4)) return;
      rel->r_info = elf32_r_info(elf32_r_sym(rel->r_info), R_MICROMIPS_PC10_S1);
      uint16_t insn = kB16;
      if (rel_entry)
        insn |= static_cast<uint16_t>(((A + 2) >> 1) & 0x3ff);
      else
        rel->r_addend = A + 2;
      r.put16(off, insn);
      delete_bytes(r, off + 2, 2);
      return;
    }
    // The same change with a 7-bit field, which also needs a register with a 3-bit code. For EQ on
    // $17 with an in-place addend of -4 the result is 0x8c00 | 0x80 | 0x7f = 0x8cff.
    if (pcrel + 2 <= 0x7f) {
      int e = zero_branch_r(opcode);
      int code = -1;
      if (e != 0) {
        code = reg3_code((opcode >> 16) & 0x1f);
      } else if ((e = zero_branch_t(opcode)) != 0) {
        code = reg3_code((opcode >> 21) & 0x1f);
      }
      if (e == 0 || code < 0 || reg3_code(reg) < 0 || !r.claim(off, off + 4)) return;
      rel->r_info = elf32_r_info(elf32_r_sym(rel->r_info), R_MICROMIPS_PC7_S1);
      uint16_t imm = 0;
      if (rel_entry)
        imm = static_cast<uint16_t>(((A + 2) >> 1) & 0x7f);
      else
        rel->r_addend = A + 2;
      r.put16(off, static_cast<uint16_t>((e == 1 ? kBeqz16 : kBnez16) | imm |
                                         (reg3_code(reg) << 7)));
      delete_bytes(r, off + 2, 2);
    }
    return;
  }
  // R_MICROMIPS_26_S1: JAL to JALS.
  if (r.insn32 || !micro || uint64_t{off} + 7 >= r.size) return;
  if ((opcode & kJalMask) != kJalMatch) return;
  // JALS expects a 16-bit delay slot, so only a NOP or a register move, which both have a short
  // form, qualify. The move 0x00102150 ($4 from $16) turns into 0x0c90.
  const uint32_t slot = r.get32(uint64_t{off} + 4);
  uint16_t slot16;
  if (slot == kNop32)
    slot16 = kNop16;
  else if ((slot & kMoveMask) == kMove1 || (slot & kMoveMask) == kMove2)
    slot16 = static_cast<uint16_t>(kNop16 | (((slot >> 11) & 0x1f) << 5) | ((slot >> 16) & 0x1f));
  else
    return;
  // Jump and delay slot are claimed together, because both are rewritten and the last two bytes of
  // the slot are deleted.
  if (!r.claim(off, off + 8)) return;
  r.put16(uint64_t{off} + 4, slot16);
  r.put32(off, (opcode & 0x3ffffff) | kJals);
  delete_bytes(r, off + 6, 2);
}

// Second phase: LUI removal.
void remove_lui(relax_run &r, uint32_t i, uint32_t opcode, tov_vma S, tov_vma A, uint32_t pcrel,
                bool micro) {
  tov_elf_internal_reloc *rel = &r.relocs[i];
  const uint32_t off = rel->r_offset;
  const uint32_t sym = elf32_r_sym(rel->r_info);
  if ((opcode & kLuiMask) != kLuiMatch) return;
  const uint32_t T = (opcode >> 16) & 0x1f;
  auto same = [&](uint32_t k, uint32_t type) {
    return k < r.count && elf32_r_type(r.relocs[k].r_info) == type &&
           elf32_r_sym(r.relocs[k].r_info) == sym;
  };
  // The LUI may go only when one HI16 is followed by exactly one LO16 against the same symbol.
  // With a second HI16 or LO16 beside them, another instruction could still depend on the register
  // the LUI sets.
  if (i > 0 && same(i - 1, R_MICROMIPS_HI16)) return;
  if (!same(i + 1, R_MICROMIPS_LO16)) return;
  if (same(i + 2, R_MICROMIPS_LO16)) return;
  tov_elf_internal_reloc *lo = &r.relocs[i + 1];
  // Explicit addends must agree, or the two halves would not describe one address.
  if (!r.is_rel(i) && lo->r_addend != rel->r_addend) return;

  // The LUI must not sit in a delay slot.
  if (off >= 2 && branch16_before(r.get16(off - 2))) {
    if (off < 4) return;
    // The halfword before the LUI may be the offset half of a compact branch and only look like a
    // 16-bit branch. A BEQZC or BNEZC opcode that also carries a PC16 relocation settles it: such
    // a branch has no delay slot, so the LUI is not in one.
    uint32_t before = r.get32(off - 4);
    uint32_t m = before & 0xffe00000;
    if (!((m == kBeqzc || m == kBnezc) && r.pc16_at(off - 4))) return;
  } else if (off >= 4 && branch32_before(r.get32(off - 4))) {
    return;
  }

  // A gap of 4 means the pair is adjacent; 6 or 8 leaves room for one 16-bit or one 32-bit branch,
  // with the LO16 instruction in its delay slot. The difference is unsigned, so a LO16 that lies
  // before the LUI fails here.
  const uint32_t gap = lo->r_offset - off;
  if (gap != 4 && gap != 6 && gap != 8) return;
  if (uint64_t{lo->r_offset} + 4 > r.size) return;
  if (gap == 6 && !allowed_branch16_between(r.get16(uint64_t{off} + 4), T)) return;
  if (gap == 8 && !allowed_branch32_between(r.get32(uint64_t{off} + 4), T)) return;
  const uint32_t next = r.get32(lo->r_offset);
  // The LO16 instruction must use the LUI's register as its base, otherwise it does not consume
  // the value that is being removed.
  if (((next >> 16) & 0x1f) != T) return;

  // In-place addends are split over the two instructions. A holds only the high part so far, so
  // the low part is added here, to the distance as well, before either is tested.
  if (r.is_rel(i + 1)) {
    tov_vma lo_addend = 0;
    if (!read_addend(r, i + 1, R_MICROMIPS_LO16, &lo_addend)) return;
    A = static_cast<uint32_t>(A + lo_addend);
    pcrel = static_cast<uint32_t>(pcrel + lo_addend);
  }
  // The claim covers the LUI, whatever lies between and the LO16 instruction. When neither
  // replacement fits, it is erased again below; nothing has been written at that point.
  if (!r.claim(off, lo->r_offset + 4)) return;
  const uint32_t address = static_cast<uint32_t>(S + A);
  // Up to 0x7fff the upper half of the address is zero, so $0 can serve as the base. Clearing the
  // low five bits of the first halfword does that: 0x3084 (addiu $4, $4) becomes 0x3080.
  if (address <= 0x7fff) {
    lo->r_info = elf32_r_info(sym, R_MICROMIPS_HI0_LO16);
    r.put16(lo->r_offset, static_cast<uint16_t>((next >> 16) & ~0x1fu));
  } else {
    // The distance as the ADDIUPC will see it once the LUI is gone and it has moved up 4 bytes,
    // with its own address rounded down to a word. With a gap of 4 and a pcrel of 0x102 the result
    // is 0x104. A backward distance wraps and exceeds the limit below.
    const uint32_t v = ((pcrel - gap + 3) & ~3u) + 4;
    const uint32_t reg = (next >> 16) & 0x1f;
    // ADDIUPC needs a word-aligned target that is not microMIPS code, and it can only replace an
    // ADDIU that writes the register it reads, one with a 3-bit code. A load or store with the
    // LO16 therefore keeps its LUI here.
    if (micro || ((S | A) & 3) != 0 || v > 0xffffff ||
        (r.is_rel(i + 1) && static_cast<uint32_t>(A) > 0xffffff) ||
        (next & kAddiuMask) != kAddiuMatch || ((next >> 21) & 0x1f) != reg ||
        reg3_code(reg) < 0) {
      r.claimed.erase(off);
      return;
    }
    lo->r_info = elf32_r_info(sym, R_MICROMIPS_PC23_S2);
    uint32_t field = 0;
    if (r.is_rel(i + 1))
      field = static_cast<uint32_t>(A);
    else
      lo->r_addend = A;
    // The 3-bit register code goes into bits 25:23, so $4 with an empty field gives 0x7a000000.
    // With an explicit addend the field stays zero.
    r.put32(lo->r_offset, kAddiupc | ((field >> 2) & 0x7fffff) |
                              (static_cast<uint32_t>(reg3_code(reg)) << 23));
  }
  // The HI16 entry stays in the array as a null relocation, so indices and counts do not change.
  // Its type is not wanted by later passes, its symbol 0 is skipped when addends are adjusted, and
  // its offset lies beyond the code.
  rel->r_info = 0;
  rel->r_offset = 0xffffffff;
  delete_bytes(r, off, 4);
}

// Bytes deleted below `x` (at points < x), from the sorted points and
// their running sums.
struct deletion_index {
  std::vector<uint32_t> points;
  std::vector<uint32_t> before;  // before[k]: bytes deleted at points[0..k)
  explicit deletion_index(const std::map<uint32_t, uint32_t> &d) {
    points.reserve(d.size());
    before.reserve(d.size() + 1);
    before.push_back(0);
    for (const auto &[p, n] : d) {
      points.push_back(p);
      before.push_back(before.back() + n);
    }
  }
  uint32_t below(uint32_t x) const {
    // The search is strict: an address exactly at a deletion point does not count that deletion
    // and so ends up on the first byte kept after it. With 2 bytes gone at 0x10 and 4 at 0x20,
    // below(0x10) is 0, below(0x11) is 2 and below(0x40) is 6.
    size_t k = static_cast<size_t>(std::lower_bound(points.begin(), points.end(), x) - points.begin());
    return before[k];
  }
};

// Writes `value` into the relocation's field under the destination mask.
void rewrite_field(relax_run &r, const tov_elf_internal_reloc *rel, const tov_reloc_howto *h,
                   uint32_t type, uint32_t value) {
  uint8_t *at = r.contents + rel->r_offset;
  // The mask applies to the unpacked layout of the field, so unpacking has to come before the read
  // and repacking after the write.
  mips_elf_unpack_field(r.input, type, false, at);
  uint32_t old = mips_elf_obtain_contents(h, rel, r.input, r.contents);
  uint32_t v = (old & ~h->dst_mask) | (value & h->dst_mask);
  switch (tov_reloc_field_bytes(h)) {
    case 1: *at = static_cast<uint8_t>(v); break;
    case 2: r.target->write_data16(v, at); break;
    case 4: r.target->write_data32(v, at); break;
    case 8:
      r.target->write_data32(v, at);
      r.target->write_data32(0, at + 4);
      break;
    default: break;
  }
  mips_elf_repack_field(r.input, type, false, at);
}

// In-place addends and r_addends against this section's symbol move with
// the code they point at.
void adjust_section_addends(relax_run &r, const deletion_index &di) {
  // Runs after contents and relocation offsets have moved, so fields are read at their new place,
  // while the addends in them still name old addresses, which is what the index expects.
  auto &pairing = mips_relax_addend_pairing;
  for (uint32_t i = 0; i < r.count; ++i) {
    tov_elf_internal_reloc *rel = &r.relocs[i];
    const uint32_t index = elf32_r_sym(rel->r_info);
    if (index == 0 || index >= r.local_count) continue;
    const tov_elf_internal_symbol &sym = r.locals[index];
    // Only the section's own section symbol matters here. References through other symbols follow
    // when the symbol's value is adjusted.
    if (elf_st_type(sym.st_info) != STT_SECTION || sym.st_shndx != r.section_index) continue;
    const uint32_t type = elf32_r_type(rel->r_info);
    const tov_reloc_howto *h = r.howto(type, !r.is_rel(i));
    if (h == nullptr || h->src_mask == 0) continue;
    if (!r.is_rel(i)) {
      const uint32_t a = static_cast<uint32_t>(rel->r_addend);
      rel->r_addend = a - di.below(a);
      continue;
    }
    if (!mips_elf_field_fits(h, rel->r_offset, r.size)) continue;
    tov_vma F = 0;
    if (!mips_elf_read_field_addend(r.input, rel, h, r.contents, r.size, &F)) continue;
    uint32_t W;
    const bool high = mips_hi16_reloc_p(type) || mips_got16_reloc_p(type);
    if (high) {
      // The high half alone does not say how many deletions lie below the address, so the
      // following LO16 is added first. Fields of 1 and 0x8010 mean 0x8010; with 0x20 bytes deleted
      // below, the address is 0x7ff0 and the high field becomes 0.
      const uint32_t hi = static_cast<uint32_t>(F << 16);
      if (mips_hi16_reloc_p(type)) {
        pairing.hi16_symbol = index;
        pairing.hi16_value = hi;
        pairing.got16_pending = false;
      } else {
        pairing.got16_symbol = index;
        pairing.got16_value = hi;
        pairing.got16_pending = true;
      }
      tov_vma combined = F;  // (F << 16) + the LO16's addend when one pairs
      W = mips_elf_add_paired_lo16_addend(r.input, rel, r.relocs + r.count, r.contents,
                                          r.size, &combined)
              ? static_cast<uint32_t>(combined)
              : static_cast<uint32_t>(F);
    } else if (mips_lo16_reloc_p(type)) {
      // The low half is signed and is joined with the high value saved before its rewrite, so both
      // halves arrive at the same old address. A pending GOT16 for the symbol takes precedence
      // over a HI16.
      W = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(F)));
      if (pairing.got16_pending && index == pairing.got16_symbol)
        W += pairing.got16_value;
      else if (index == pairing.hi16_symbol)
        W += pairing.hi16_value;
    } else {
      W = static_cast<uint32_t>(F << h->rightshift);
      pairing.got16_pending = false;
    }
    const uint32_t moved = di.below(W);
    // Fields with nothing deleted below their address are left untouched.
    if (moved == 0) continue;
    W -= moved;
    rewrite_field(r, rel, h, type, high ? (W + 0x8000) >> 16 : W >> h->rightshift);
  }
}

// Applies the pass's deletions and caches what was read, so that later
// passes and the final link see the shortened section.
void apply_deletions(relax_run &r) {
  const deletion_index di(r.deletions);
  // Contents: keep every byte not deleted, in order.
  uint64_t to = 0, from = 0;
  // The map is sorted, so one forward sweep is enough. Source and destination may overlap, hence
  // memmove.
  for (const auto &[p, n] : r.deletions) {
    if (p > from) {
      std::memmove(r.contents + to, r.contents + from, p - from);
      to += p - from;
    }
    from = uint64_t{p} + n;
  }
  if (from < r.size) {
    std::memmove(r.contents + to, r.contents + from, r.size - from);
    to += r.size - from;
  }
  const uint32_t total = di.before.back();
  r.section->size -= total;
  r.size = r.section->size;

  // Offsets must move before the addends are adjusted, because adjust_section_addends() finds each
  // in-place field through them in the shortened contents.
  for (uint32_t i = 0; i < r.count; ++i) r.relocs[i].r_offset -= di.below(r.relocs[i].r_offset);
  adjust_section_addends(r, di);
  for (uint32_t k = 0; k < r.local_count; ++k) {
    tov_elf_internal_symbol &s = r.locals[k];
    if (s.st_shndx == r.section_index) s.st_value -= di.below(static_cast<uint32_t>(s.st_value));
  }
  const uint32_t entries = static_cast<uint32_t>(r.data->symtab_hdr.sh_size / ELF32_SYM_SIZE);
  if (r.data->sym_hashes != nullptr)
    for (uint32_t k = 0; k + r.local_count < entries; ++k) {
      tov_elf_link_hash_entry *e = r.data->sym_hashes[k];
      if (e == nullptr) continue;
      tov_link_hash_entry &g = e->generic;
      if ((g.type != tov_link_hash_defined && g.type != tov_link_hash_defweak) ||
          g.def_section != r.section)
        continue;
      // A microMIPS symbol may carry the ISA bit in its value. Without the mask, a symbol of value
      // 0x21 would count a deletion at 0x20, its own first byte, and move too far.
      uint32_t v = static_cast<uint32_t>(g.def_value);
      if (mips_elf_st_is_micromips(e->st_other)) v &= ~1u;
      g.def_value -= di.below(v);
    }

  // From here the section's shortened state is what every reader uses.
  tov_elf_section_data *sd = tov_elf_section_data_of(r.section);
  // The section and symbol table caches take over the buffers, which is why the own_ flags are
  // cleared. The caller must not free them afterwards, and the next pass finds the shortened state
  // there.
  if (sd != nullptr) sd->relocs = r.relocs;
  r.section->contents = r.contents;
  r.section->flags |= SEC_IN_MEMORY;
  r.own_contents = false;
  if (r.locals != nullptr) {
    r.data->symtab_hdr.contents = reinterpret_cast<uint8_t *>(r.locals);
    r.own_locals = false;
  }
  r.deletions.clear();
}

}  // namespace

bool _tov_mips_elf_shrink_micromips_code(tov *input, tov_section *sec, tov_link_info *info,
                                         bool *again) {
  *again = false;
  tov_elf_obj_data *d = tov_elf_data(input);
  // Sections that cannot be relaxed count as success with *again false, so the driver moves on.
  if (d == nullptr || d->bad_symtab || info->relocatable) return true;
  if (!(sec->flags & SEC_RELOC) || sec->reloc_count == 0 || !(sec->flags & SEC_CODE)) return true;
  if (sec->output_section == nullptr) return true;
  mips_link_table *t = mips_link_table_of(info);

  relax_run r;
  r.input = input;
  r.section = sec;
  r.info = info;
  r.data = d;
  r.backend = tov_elf_backend_of(input);
  r.target = input->target;
  r.insn32 = t != nullptr && t->insn32;
  // The phase is kept in the section's state between calls: branches and jumps first, LUI removal
  // once a pass of the first phase has nothing left to delete.
  r.second_phase = (sec->state & SEC_STATE_MICROMIPS_RELAX_PHASE) != 0;
  r.size = sec->size;
  const tov_elf_section_data *sd = tov_elf_section_data_of(sec);
  r.section_index = sd != nullptr ? sd->this_idx : 0;
  const bool cached_relocs = sd != nullptr && sd->relocs != nullptr;
  r.relocs = _tov_elf_load_section_relocs(input, sec, nullptr, nullptr, info->keep_memory);
  if (r.relocs == nullptr) return false;
  const bool own_relocs = !cached_relocs && (sd == nullptr || sd->relocs != r.relocs);
  const uint32_t per = r.backend != nullptr && r.backend->size_info != nullptr
                           ? r.backend->size_info->int_rels_per_ext_rel
                           : 1;
  r.count = sec->reloc_count * per;
  const tov_elf_internal_section_header *rel_hdr = sd != nullptr ? sd->rel.hdr : nullptr;
  // The array holds the REL entries first, then the RELA ones, and this is the index where they
  // change over. Without a REL header it is 0 and every entry carries its own addend.
  r.rel_entries = rel_hdr != nullptr && rel_hdr->sh_entsize != 0
                      ? rel_hdr->sh_size / rel_hdr->sh_entsize * per
                      : 0;
  r.local_count = d->symtab_hdr.sh_info;

  bool ok = true, loaded = false;
  for (uint32_t i = 0; i < r.count && ok; ++i) {
    tov_elf_internal_reloc *rel = &r.relocs[i];
    const uint32_t type = elf32_r_type(rel->r_info);
    const bool wanted = r.second_phase
                            ? type == R_MICROMIPS_HI16
                            : type == R_MICROMIPS_26_S1 || type == R_MICROMIPS_PC16_S1;
    if (!wanted) continue;
    // Contents and local symbols are loaded at the first relocation of interest, so a section
    // without candidates is never read. A failed load leaves the loop and reaches the release code
    // below.
    if (!loaded) {
      loaded = true;
      if (sec->contents != nullptr) {
        r.contents = sec->contents;
      } else if (tov_read_section_contents_alloc(input, sec, &r.contents)) {
        r.own_contents = true;
      } else {
        ok = false;
        break;
      }
      if (r.local_count != 0) {
        if (d->symtab_hdr.contents != nullptr) {
          r.locals = reinterpret_cast<tov_elf_internal_symbol *>(d->symtab_hdr.contents);
        } else {
          r.locals = tov_elf_get_elf_syms(input, &d->symtab_hdr, r.local_count, 0, nullptr,
                                          nullptr, nullptr);
          if (r.locals == nullptr) {
            ok = false;
            break;
          }
          r.own_locals = true;
        }
      }
    }
    tov_vma S = 0;
    bool micro = false;
    if (!resolve_target(r, rel, &S, &micro)) continue;
    // Guarantees that the 32-bit opcode can be read; the conversions check for themselves any
    // bytes beyond it.
    if (uint64_t{rel->r_offset} + 4 > r.size) continue;
    const uint32_t opcode = r.get32(rel->r_offset);
    tov_vma A = 0;
    if (!read_addend(r, i, type, &A)) continue;
    // Distance from the start of the instruction, modulo 2^32, so a backward target appears as a
    // large number.
    const uint32_t pcrel =
        static_cast<uint32_t>(S + A - (r.section_base() + rel->r_offset));
    if (r.second_phase)
      remove_lui(r, i, opcode, S, A, pcrel, micro);
    else
      convert_branch_or_jump(r, i, type, opcode, A, pcrel, micro);
  }

  if (ok) {
    // Deletions are applied only after the whole section has been walked without error. A
    // first-phase pass without deletions still asks for another call, since the phase bit it sets
    // gives that call different work; the second phase ends with its first pass that deletes
    // nothing.
    if (!r.deletions.empty()) {
      apply_deletions(r);
      *again = true;
    } else if (!r.second_phase) {
      sec->state |= SEC_STATE_MICROMIPS_RELAX_PHASE;
      *again = true;
    }
  }
  // What this call read and nobody caches is released.
  if (r.own_contents) {
    // Reached with the flag still set only when nothing was deleted. The buffer is then cached if
    // memory is to be kept, and freed otherwise.
    if (ok && info->keep_memory) {
      sec->contents = r.contents;
      sec->flags |= SEC_IN_MEMORY;
    } else {
      std::free(r.contents);
    }
  }
  if (r.own_locals) {
    if (ok && info->keep_memory)
      d->symtab_hdr.contents = reinterpret_cast<uint8_t *>(r.locals);
    else
      std::free(r.locals);
  }
  // After deletions the section data already points at this array, so it is neither stored again
  // nor freed.
  if (own_relocs && tov_elf_section_data_of(sec)->relocs != r.relocs) {
    if (ok && info->keep_memory)
      tov_elf_section_data_of(sec)->relocs = r.relocs;
    else if (!info->keep_memory)
      std::free(r.relocs);
  }
  return ok;
}
