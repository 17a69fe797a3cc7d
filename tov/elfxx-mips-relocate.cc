// The MIPS relocation of an input section (`relocate_section` of every MIPS
// backend table), called by the ELF final link once per input section with
// relocations.
//
// One pass over the relocations.  For each: its type and description; its
// symbol (a local symbol of the input or a link entry, links followed);
// relocations against discarded sections are cleared; the addend comes from
// the field (REL) or the relocation (RELA), a HI16 or local GOT16 taking
// the low half of its matching LO16; a relocatable link rewrites the
// in-place addend for the output and goes on; a final link computes S, P,
// gp and any GOT offset, the value by type (mips_elf_calculate_value) and
// stores it, reporting overflows through the link callbacks:
//
//   in.o:(.text+0x8): relocation truncated to fit: R_MIPS_26 against `g'
//
// A relocation whose following relocation shares its offset hands its
// value on as that one's addend instead of storing it.
//
// The LO16 partner of each HI16 is looked for among the next few
// relocations, and otherwise in a table made once per section from its end
// backwards, so a section full of HI16s without partners stays linear.
//
// Most relocations of a static link (R_MIPS_32, R_MIPS_26, R_MIPS_HI16,
// R_MIPS_LO16 against plain defined symbols) are applied by a lean path
// (common_relocs) that gives up on anything else before it changes a byte;
// the general path then handles that relocation from the start.
#include "tov/elfxx-mips-relocate.h"
#include "tov/elfxx-mips-stubs.h"

#include <cstring>
#include <vector>

#include "tov/bytes.h"
#include "tov/elf32-mips.h"
#include "tov/elflink.h"
#include "tov/elfxx-mips-got.h"
#include "tov/elfxx-mips-link.h"
#include "tov/elfxx-mips.h"
#include "tov/libtov.h"
#include "tov/linker.h"
#include "tov/merge.h"
#include "tov/section.h"
#include "tov/targets.h"

namespace {

uint32_t sext(uint32_t x, unsigned bits) {
  if (bits >= 32) return x;
  uint32_t m = 1u << (bits - 1);
  x &= (1u << bits) - 1;
  return (x ^ m) - m;
}

bool in_signed_range(uint32_t v, int32_t low, int32_t high) {
  int32_t s = static_cast<int32_t>(v);
  return s >= low && s <= high;
}

// ((x + 0x8000) >> 16) & 0xffff: the high half that, added to the sign-
// extended low half, gives x.
uint32_t high(uint32_t x) { return ((x + 0x8000u) >> 16) & 0xffffu; }

bool hi16_type(uint32_t t) { return mips_hi16_reloc_p(t); }
bool lo16_type(uint32_t t) { return mips_lo16_reloc_p(t); }
bool got16_type(uint32_t t) { return mips_got16_reloc_p(t); }
bool gprel16_type(uint32_t t) {
  return t == R_MIPS_GPREL16 || t == R_MIPS_LITERAL || t == R_MIPS16_GPREL ||
         t == R_MICROMIPS_GPREL16 || t == R_MICROMIPS_LITERAL || t == R_MICROMIPS_GPREL7_S2;
}
bool higher_type(uint32_t t) {
  return t == R_MIPS_HIGHER || t == R_MIPS_HIGHEST || t == R_MICROMIPS_HIGHER ||
         t == R_MICROMIPS_HIGHEST;
}
// Types that are never computed or stored.
bool no_op_type(uint32_t t) {
  // The common types 1 to 34 are passed with one comparison.
  if (t - 1 < 34) return false;
  return t == R_MIPS_NONE || t == 35 || t == R_MIPS_GNU_VTINHERIT || t == R_MIPS_GNU_VTENTRY;
}

}  // namespace

mips_calc_result mips_elf_calculate_value(const mips_reloc_values &v, uint32_t *value) {
  using R = mips_calc_result;
  const uint32_t S = v.S, A = v.A, P = v.P, GP = v.GP, GP0 = v.GP0, G = v.G;
  const uint32_t mask = v.howto != nullptr ? v.howto->dst_mask : 0xffffffffu;
  uint32_t x = 0;
  R result = R::ok;
  *value = 0;

  if (no_op_type(v.type)) return R::skip;
  if (v.gp_disp && !hi16_type(v.type) && !lo16_type(v.type) &&
      v.type != R_MICROMIPS_HI0_LO16)
    return R::unsupported;
  if (mips_reloc_uses_got(v.type) && !v.got_ok) return R::out_of_range;

  switch (v.type) {
    case R_MIPS_16:
      x = S + sext(A, 16);
      if (!in_signed_range(x, -0x8000, 0x7fff)) result = R::overflow;
      break;
    case R_MIPS_32:
    case R_MIPS_64:
      x = (S + A) & mask;
      break;
    case R_MIPS_REL32:
      x = A & mask;
      break;
    case R_MIPS_26:
    case R_MIPS16_26:
    case R_MICROMIPS_26_S1: {
      unsigned shift = v.type == R_MICROMIPS_26_S1 && !v.cross_isa ? 1 : 2;
      if (v.cross_isa && (S & 3) != (v.type == R_MIPS_26 ? 1u : 0u)) return R::out_of_range;
      if (v.local)
        x = (S + (A | ((P + 4) & (0xfc000000u << shift)))) >> shift;
      else
        x = (S + sext(A, 26 + shift)) >> shift;
      if (!v.local && !v.undefined_weak && (x >> 26) != ((P + 4) >> (26 + shift)))
        result = R::overflow;
      x &= mask;
      break;
    }
    case R_MIPS_HI16:
    case R_MIPS16_HI16:
    case R_MICROMIPS_HI16:
      if (!v.gp_disp) {
        x = high(S + A) & mask;
      } else {
        if (v.type == R_MIPS16_HI16)
          x = (A + GP - ((P + 4) & ~3u) + 0x8000u) >> 16;
        else if (v.type == R_MICROMIPS_HI16)
          x = (A + GP - P + 0x7fffu) >> 16;
        else
          x = (A + GP - P + 0x8000u) >> 16;
        if (x > 0x7fff) result = R::overflow;
      }
      break;
    case R_MIPS_LO16:
    case R_MIPS16_LO16:
    case R_MICROMIPS_LO16:
    case R_MICROMIPS_HI0_LO16:
      if (!v.gp_disp)
        x = (S + A) & mask;
      else if (v.type == R_MIPS16_LO16)
        x = A + GP - (P & ~3u);
      else if (v.type == R_MIPS_LO16)
        x = A + GP - P + 4;
      else
        x = A + GP - P + 3;
      break;
    case R_MIPS_GPREL16:
    case R_MIPS_LITERAL:
    case R_MIPS16_GPREL:
    case R_MICROMIPS_GPREL16:
    case R_MICROMIPS_LITERAL:
    case R_MICROMIPS_GPREL7_S2: {
      uint32_t a = v.howto != nullptr && v.howto->partial_inplace ? sext(A, 16) : A;
      x = S + a - GP;
      if (v.local) x += GP0;
      if (!in_signed_range(x, -0x8000, 0x7fff)) result = R::overflow;
      break;
    }
    case R_MIPS_GOT16:
    case R_MIPS_CALL16:
    case R_MIPS16_GOT16:
    case R_MIPS16_CALL16:
    case R_MICROMIPS_GOT16:
    case R_MICROMIPS_CALL16:
    case R_MIPS_GOT_DISP:
    case R_MIPS_TLS_GD:
    case R_MIPS_TLS_LDM:
    case R_MIPS_TLS_GOTTPREL:
    case R_MIPS16_TLS_GD:
    case R_MIPS16_TLS_LDM:
    case R_MIPS16_TLS_GOTTPREL:
    case R_MICROMIPS_GOT_DISP:
    case R_MICROMIPS_TLS_GD:
    case R_MICROMIPS_TLS_LDM:
    case R_MICROMIPS_TLS_GOTTPREL:
      x = G;
      if (!in_signed_range(x, -0x8000, 0x7fff)) result = R::overflow;
      break;
    case R_MIPS_PC16:
    case R_MIPS_GNU_REL16_S2: {
      uint32_t d = S + sext(A, 18) - P;
      x = (d >> 2) & mask;
      if (!in_signed_range(d, -0x20000, 0x1ffff)) result = R::overflow;
      break;
    }
    case R_MIPS_GPREL32:
      x = A + S + GP0 - GP;
      break;
    case R_MIPS_GOT_PAGE:
    case R_MICROMIPS_GOT_PAGE:
      // Only a locally binding symbol arrives here (the others became
      // GOT_DISP); G is the offset of the page slot.
      if (!v.got_ok) return R::out_of_range;
      x = G;
      if (!in_signed_range(x, -0x8000, 0x7fff)) result = R::overflow;
      break;
    case R_MIPS_GOT_OFST:
    case R_MICROMIPS_GOT_OFST:
      if (v.binds_locally) {
        if (!v.got_ok) return R::out_of_range;
        x = S + A - v.got_page;
      } else {
        x = A;
      }
      if (!in_signed_range(x, -0x8000, 0x7fff)) result = R::overflow;
      break;
    case R_MIPS_GOT_HI16:
    case R_MIPS_CALL_HI16:
    case R_MICROMIPS_GOT_HI16:
    case R_MICROMIPS_CALL_HI16:
      x = high(G) & mask;
      break;
    case R_MIPS_GOT_LO16:
    case R_MIPS_CALL_LO16:
    case R_MICROMIPS_GOT_LO16:
    case R_MICROMIPS_CALL_LO16:
      x = G & mask;
      break;
    case R_MIPS_SUB:
    case R_MICROMIPS_SUB:
      x = (S - A) & mask;
      break;
    case R_MIPS_SCN_DISP:
    case R_MICROMIPS_SCN_DISP:
      x = (S + A - v.section_offset) & mask;
      break;
    case R_MIPS_JALR:
    case R_MICROMIPS_JALR:
      if (v.has_entry && !v.call_binds_locally) return R::skip;
      x = S + A;
      break;
    case R_MIPS_TLS_DTPREL32:
    case R_MIPS_TLS_DTPREL_LO16:
    case R_MIPS16_TLS_DTPREL_LO16:
    case R_MICROMIPS_TLS_DTPREL_LO16:
    case 41:
      x = (S + A - (v.tls_base + 0x8000u)) & mask;
      break;
    case R_MIPS_TLS_DTPREL_HI16:
    case R_MIPS16_TLS_DTPREL_HI16:
    case R_MICROMIPS_TLS_DTPREL_HI16:
      x = high(S + A - (v.tls_base + 0x8000u)) & mask;
      break;
    case R_MIPS_TLS_TPREL32:
    case R_MIPS_TLS_TPREL_LO16:
    case R_MIPS16_TLS_TPREL_LO16:
    case R_MICROMIPS_TLS_TPREL_LO16:
    case 48:
      x = (S + A - (v.tls_base + 0x7000u)) & mask;
      break;
    case R_MIPS_TLS_TPREL_HI16:
    case R_MIPS16_TLS_TPREL_HI16:
    case R_MICROMIPS_TLS_TPREL_HI16:
      x = high(S + A - (v.tls_base + 0x7000u)) & mask;
      break;
    case R_MICROMIPS_PC7_S1: {
      uint32_t d = S - P + sext(A, 8);
      x = (d >> 1) & mask;
      if (!in_signed_range(d, -0x80, 0x7f)) result = R::overflow;
      break;
    }
    case R_MICROMIPS_PC10_S1: {
      uint32_t d = S - P + sext(A, 11);
      x = (d >> 1) & mask;
      if (!in_signed_range(d, -0x400, 0x3ff)) result = R::overflow;
      break;
    }
    case R_MICROMIPS_PC16_S1: {
      uint32_t d = S - P + sext(A, 17);
      x = (d >> 1) & mask;
      if (!in_signed_range(d, -0x10000, 0xffff)) result = R::overflow;
      break;
    }
    case R_MICROMIPS_PC23_S2: {
      uint32_t d = S - (P & ~3u) + sext(A, 25);
      x = (d >> 2) & mask;
      if (!in_signed_range(d, -0x1000000, 0xffffff)) result = R::overflow;
      break;
    }
    case R_MIPS_PC32:
      x = (S - P + A) & mask;
      break;
    case R_MIPS_EH:
      x = G;
      break;
    default:
      // R_MIPS_HIGHER/HIGHEST (a 32-bit link cannot compute them) and every
      // type without a formula.
      return R::unsupported;
  }
  *value = x;
  return result;
}

// ---------------------------------------------------------------------
// The hook.

namespace {

const char kModule[] = "tov/elfxx-mips";

tov_vma output_base(const tov_section *s) {
  if (s == nullptr || s->output_section == nullptr) return 0;
  return s->output_section->vma + s->output_offset;
}

// The LO16 partner of every HI16 and GOT16 of one section: for relocation
// i, the index of the first relocation at or after it with the matching
// LO16 type and the same symbol, or -1.  Made once, from the end
// backwards, the first time a pairing is asked for.
class lo16_partners {
 public:
  lo16_partners(const tov_elf_internal_reloc *relocs, uint32_t count)
      : relocs_(relocs), count_(count) {}

  int64_t find(uint32_t index) {
    const uint32_t info = relocs_[index].r_info;
    return find_info(index, elf32_r_info(elf32_r_sym(info), lo16_of(elf32_r_type(info))));
  }

  // The same, for a relocation whose partner's r_info is known to be
  // `lo_info`.
  int64_t find_info(uint32_t index, uint32_t lo_info) {
    // A partner is nearly always among the next few relocations: those
    // are searched first, and the table is made only for a HI16 whose
    // partner lies farther away (or that has none).  Both give the first
    // match after `index`.
    if (!built_) {
      const uint32_t end = count_ - index > kNear ? index + kNear + 1 : count_;
      for (uint32_t j = index + 1; j < end; ++j)
        if (relocs_[j].r_info == lo_info) return j;
      build();
    }
    return next_[index];
  }

 private:
  static uint32_t lo16_of(uint32_t type) {
    return mips16_reloc_p(type) ? R_MIPS16_LO16
           : micromips_reloc_p(type) ? R_MICROMIPS_LO16
                                     : R_MIPS_LO16;
  }
  static uint64_t key(uint32_t lo_type, uint32_t symbol) {
    return (static_cast<uint64_t>(symbol) << 8) | lo_type;
  }
  void build() {
    built_ = true;
    next_.assign(count_, -1);
    // The latest LO16 of each (type, symbol) so far, in an open-addressed
    // table at most half full whose space every section reuses.
    static std::vector<std::pair<uint64_t, int64_t>> latest;  // key + 1, 0 empty
    size_t capacity = 16;
    while (capacity < 2 * size_t{count_}) capacity <<= 1;
    latest.assign(capacity, {0, -1});
    auto slot = [&](uint64_t k) -> std::pair<uint64_t, int64_t> & {
      size_t at = static_cast<size_t>((k * 0x9e3779b97f4a7c15ull) >> 32) & (capacity - 1);
      while (latest[at].first != 0 && latest[at].first != k + 1) at = (at + 1) & (capacity - 1);
      return latest[at];
    };
    for (uint32_t i = count_; i-- > 0;) {
      uint32_t type = elf32_r_type(relocs_[i].r_info);
      uint32_t symbol = elf32_r_sym(relocs_[i].r_info);
      if (lo16_type(type)) {
        std::pair<uint64_t, int64_t> &e = slot(key(type, symbol));
        e = {key(type, symbol) + 1, i};
      } else if (hi16_type(type) || got16_type(type)) {
        const std::pair<uint64_t, int64_t> &e = slot(key(lo16_of(type), symbol));
        if (e.first != 0) next_[i] = e.second;
      }
    }
  }

  static constexpr uint32_t kNear = 8;
  const tov_elf_internal_reloc *relocs_;
  uint32_t count_;
  bool built_ = false;
  // Space every section reuses, like the table of `build`: one section
  // is relocated at a time.
  static inline std::vector<int64_t> next_;
};

// The howtos of the last few relocation types of one section: a
// section's relocations use a handful of types over and over.  A type
// without a howto is asked again each time (it ends the section).
class howto_memo {
 public:
  using lookup_fn = const tov_reloc_howto *(*)(uint32_t, bool);
  explicit howto_memo(lookup_fn lookup) : lookup_(lookup) {}

  const tov_reloc_howto *of(uint32_t type) {
    const uint32_t k = type % kSlots;
    slot &s = slots_[k];
    if ((filled_ & (1u << k)) == 0 || s.type != type || s.howto == nullptr) {
      s = {type, lookup_(type, false)};
      filled_ |= 1u << k;
    }
    return s.howto;
  }

 private:
  static constexpr uint32_t kSlots = 8;
  // A slot not yet filled, or without a howto, is asked again whatever
  // its type; the slots themselves are left unset, as most sections never
  // ask.
  struct slot {
    uint32_t type;
    const tov_reloc_howto *howto;
  };
  lookup_fn lookup_;
  uint32_t filled_ = 0;  // one bit per slot
  slot slots_[kSlots];
};

// One run of the hook over one section.
struct section_run {
  tov *output;
  tov_link_info *info;
  tov *input;
  tov_section *section;
  uint8_t *contents;
  tov_elf_internal_reloc *relocs;
  tov_elf_internal_symbol *local_syms;
  tov_section **local_sections;

  tov_elf_obj_data *data;
  mips_link_table *table;  // null when the link has no MIPS table
  uint32_t count;          // relocations
  uint32_t rel_count;      // of them from the REL table
  uint32_t symbol_count;
  uint32_t first_global;   // index of the first global symbol
  uint64_t limit;          // bytes of the section a field may touch
  bool new_abi;
  bool output_new_abi;
  bool big_endian;
};

const char *howto_name(const tov_reloc_howto *howto) {
  return howto != nullptr && howto->name != nullptr ? howto->name : "(unknown)";
}

// Ends the section after its message: the final link reports "Bad value".
int fail_bad_value() {
  tov_set_error(tov_error_bad_value);
  return 0;
}

int report_outside(const section_run &r, const tov_elf_internal_reloc *rel,
                   const tov_reloc_howto *howto) {
  _tov_error_handler("%B: %A+0x%lx: relocation %s lies outside the section", r.input, r.section,
                     static_cast<unsigned long>(rel->r_offset), howto_name(howto));
  return fail_bad_value();
}

int report_unsupported(const section_run &r, const tov_elf_internal_reloc *rel,
                       const char *name) {
  if (r.info != nullptr && r.info->callbacks != nullptr && r.info->callbacks->warning != nullptr)
    r.info->callbacks->warning(r.info, "internal error: unsupported relocation error", name,
                               r.input, r.section, rel->r_offset);
  else
    _tov_error_handler("%B: %A+0x%lx: internal error: unsupported relocation error", r.input,
                       r.section, static_cast<unsigned long>(rel->r_offset));
  return fail_bad_value();
}

bool old_abi_flags(const tov *file) {
  const tov_elf_obj_data *d = tov_is_elf(file) ? tov_elf_data(file) : nullptr;
  return d == nullptr || (d->header.e_flags & EF_MIPS_ABI2) == 0;
}

// Stores a 64-bit field of the old ABIs as the 32-bit value and its sign
// word, in the input's byte order.  `offset` is the relocation's own
// offset (not moved to the low word).
void store_sign_extended64(const section_run &r, uint32_t offset, uint32_t value) {
  uint8_t *at = r.contents + offset;
  uint32_t sign = (value & 0x80000000u) ? 0xffffffffu : 0;
  const tov_target *t = r.input->target;
  if (r.big_endian) {
    t->write_data32(sign, at);
    t->write_data32(value, at + 4);
  } else {
    t->write_data32(value, at);
    t->write_data32(sign, at + 4);
  }
}

// Whether a global's name is `name`, whose hash is `hash`: the entry's own
// hash turns away every other name without a first touch of the name.
bool global_named(const tov_hash_entry &root, const char *name,
                  uint32_t hash) {
  return root.string != nullptr && root.hash == hash && std::strcmp(root.string, name) == 0;
}

// The symbol of a relocation: a local symbol of the input or a link entry.
struct reloc_symbol {
  bool local = false;
  tov_elf_internal_symbol *sym = nullptr;  // local
  mips_link_symbol *entry = nullptr;       // global, links followed
  tov_section *section = nullptr;          // the defining section, or null

  // The name for messages; a local symbol's is read from the string table
  // only when asked for, and a global's taken from its entry then too.
  const char *name() {
    if (name_ == nullptr) {
      if (local)
        name_ = input != nullptr ? tov_elf_symbol_name_of(input, &tov_elf_data(input)->symtab_hdr,
                                                          sym, section)
                                 : "";
      else
        name_ = entry != nullptr && entry->elf.generic.root.string != nullptr
                    ? entry->elf.generic.root.string
                    : "";
    }
    return name_;
  }
  tov *input = nullptr;
  const char *name_ = nullptr;
};

tov_vma section_address(const tov_section *s) {
  return s->output_section != nullptr ? s->output_section->vma + s->output_offset : 0;
}

bool input_has_call_fp_stub(tov *input) {
  for (const tov_section *o = input->sections; o != nullptr; o = o->next)
    if (o->name != nullptr && std::strncmp(o->name, ".mips16.call.fp.", 16) == 0) return true;
  return false;
}

// Sends a relocation to the MIPS16 entry stub, the MIPS16 call stub or the
// t9-load stub that stands for its target (tov/elfxx-mips-stubs.h).
void redirect_to_stubs(const section_run &r, const tov_elf_internal_reloc *rel,
                       const reloc_symbol &sym, uint32_t type, uint32_t *S, bool *target_mips16) {
  const uint32_t index = elf32_r_sym(rel->r_info);
  mips_link_symbol *h = sym.local ? nullptr : sym.entry;
  // 32-bit code calling a MIPS16 function goes through its entry stub,
  // except from a section that takes such references itself (its name is
  // asked only when there is a stub to go through).
  tov_section *local_stub = nullptr;
  bool global_stub = false;
  if (type != R_MIPS16_26) {
    local_stub = sym.local ? mips_local_entry_stub(r.input, index) : nullptr;
    global_stub = h != nullptr && h->mips16_entry_stub != nullptr &&
                  (type != R_MIPS16_CALL16 || h->mips16_entry_stub_needed);
  }
  if ((local_stub != nullptr || global_stub) && !mips_section_takes_mips16_refs(r.section->name)) {
    if (local_stub != nullptr) {
      *S = static_cast<uint32_t>(section_address(local_stub));
      *target_mips16 = false;
      return;
    }
    if (global_stub) {
      TOV_ASSERT(kModule, h->mips16_entry_stub_needed);
      if (h->t9_stub != nullptr)
        *S = static_cast<uint32_t>(section_address(h->t9_stub->section) + h->t9_stub->offset);
      else
        *S = static_cast<uint32_t>(section_address(h->mips16_entry_stub));
      *target_mips16 = false;
      return;
    }
  }
  // MIPS16 code calling a 32-bit function goes through its call stub.
  if (type == R_MIPS16_26) {
    tov_section *stub = nullptr;
    if (sym.local) {
      stub = mips_local_call_stub(r.input, index);
    } else if (h != nullptr && (h->mips16_call_stub != nullptr || h->mips16_call_fp_stub != nullptr)) {
      if (h->mips16_call_stub != nullptr && h->mips16_call_fp_stub != nullptr)
        stub = input_has_call_fp_stub(r.input) ? h->mips16_call_fp_stub : h->mips16_call_stub;
      else
        stub = h->mips16_call_stub != nullptr ? h->mips16_call_stub : h->mips16_call_fp_stub;
    }
    if (stub != nullptr && (!*target_mips16 || (h != nullptr && h->plt_is_address))) {
      TOV_ASSERT(kModule, stub->size != 0);
      *S = static_cast<uint32_t>(section_address(stub));
      return;
    }
  }
  // Non-PIC code jumping to a PIC function goes through its t9-load stub.
  if (h != nullptr && h->t9_stub != nullptr && h->t9_stub->section != nullptr &&
      (r.data->header.e_flags & EF_MIPS_PIC) == 0 &&
      mips_reloc_wants_t9_stub(type, *target_mips16)) {
    *S = static_cast<uint32_t>(section_address(h->t9_stub->section) + h->t9_stub->offset);
  }
}

bool find_symbol(const section_run &r, const tov_elf_internal_reloc *rel, reloc_symbol *out) {
  uint32_t index = elf32_r_sym(rel->r_info);
  bool bad = r.data->bad_symtab;
  if (r.symbol_count != 0 && index >= r.symbol_count) {
    _tov_error_handler("%B: bad reloc symbol index (0x%lx >= 0x%lx) for offset 0x%lx in "
                       "section `%A'",
                       r.input, r.section, static_cast<unsigned long>(index),
                       static_cast<unsigned long>(r.symbol_count),
                       static_cast<unsigned long>(rel->r_offset));
    return false;
  }
  out->local = index < r.first_global ||
               (bad && r.local_sections != nullptr && r.local_sections[index] != nullptr);
  if (out->local) {
    if (r.local_syms == nullptr) {
      _tov_error_handler("%B: %A+0x%lx: relocation against local symbol %lu without a symbol "
                         "table",
                         r.input, r.section, static_cast<unsigned long>(rel->r_offset),
                         static_cast<unsigned long>(index));
      return false;
    }
    out->sym = &r.local_syms[index];
    out->section = r.local_sections != nullptr ? r.local_sections[index] : nullptr;
    out->input = r.input;
    return true;
  }
  uint32_t g = index - r.first_global;
  tov_elf_link_hash_entry *h = r.data->sym_hashes != nullptr ? r.data->sym_hashes[g] : nullptr;
  if (h == nullptr) {
    _tov_error_handler("error: %B contains a reloc (0x%08lx) for section %A that references a "
                       "non-existent global symbol",
                       r.input, r.section, static_cast<unsigned long>(rel->r_info));
    return false;
  }
  // Indirect and warning entries lead to the entry they stand for; a chain
  // longer than the table has entries would be a loop.
  for (uint32_t steps = 0; h->generic.type == tov_link_hash_indirect ||
                           h->generic.type == tov_link_hash_warning;
       ++steps) {
    if (steps > r.symbol_count + 64 || h->generic.link == nullptr) {
      _tov_error_handler("%B: %A+0x%lx: the symbol of a relocation leads nowhere", r.input,
                         r.section, static_cast<unsigned long>(rel->r_offset));
      return false;
    }
    h = reinterpret_cast<tov_elf_link_hash_entry *>(h->generic.link);
  }
  out->entry = mips_link_symbol_of(h);
  if (h->generic.type == tov_link_hash_defined || h->generic.type == tov_link_hash_defweak)
    out->section = h->generic.def_section;
  return true;
}

// Clears the destination bits of a field against a discarded section.  The
// rearranged MIPS16 and microMIPS fields are cleared in their 32-bit form,
// and an 8-byte field (R_MIPS_SUB) in its low word, which the library's
// clearing of 1, 2 and 4-byte fields does not reach.
void clear_field(const section_run &r, const tov_reloc_howto *howto, uint32_t type,
                 uint32_t offset) {
  uint8_t *at = r.contents + offset;
  if (tov_reloc_field_bytes(howto) == 8) {
    uint8_t *low = at + (r.big_endian ? 4 : 0);
    r.input->target->write_data32(r.input->target->read_data32(low) & ~howto->dst_mask, low);
    return;
  }
  mips_elf_unpack_field(r.input, type, false, at);
  _tov_clear_contents(howto, r.input, r.section, at);
  mips_elf_repack_field(r.input, type, false, at);
}

// Adds to a relocation's addend field with 32-bit wrap-around.
void add_to_addend(tov_elf_internal_reloc *rel, uint32_t delta) {
  rel->r_addend = static_cast<int32_t>(static_cast<uint32_t>(rel->r_addend) + delta);
}

// Whether a symbol is MIPS16 or microMIPS code.  Both set the top bit of
// st_other, which most symbols leave clear: one test decides those.
bool compressed_symbol(uint8_t other) {
  return (other & 0x80) != 0 && mips_elf_st_is_compressed(other);
}

bool discarded(const tov_section *s) {
  if (s == nullptr || tov_is_abs_section(s) || s->output_section == nullptr) return false;
  uint32_t kind = tov_section_content_kind(s);
  return tov_is_abs_section(s->output_section) && kind != sec_kind_merge &&
         kind != sec_kind_just_syms;
}

}  // namespace

namespace {

// S of a defined link symbol whose PLT entry is its address (links with
// PLTs only); also redefines the symbol in `.plt`.
bool plt_address(const section_run &r, mips_link_symbol *entry, uint32_t type, uint32_t *S,
                 bool *target_mips16, bool *target_micromips) {
  mips_link_table *t = r.table;
  mips_plt_slots *p = entry->plt_slots;
  if (t == nullptr || p == nullptr || t->dyn_plt == nullptr) {
    TOV_ASSERT(kModule, p != nullptr);
    return false;
  }
  bool compressed = p->standard_offset == MIPS_PLT_NONE ||
                    (p->compressed_offset != MIPS_PLT_NONE &&
                     (type == R_MIPS16_26 || type == R_MICROMIPS_26_S1));
  uint32_t offset = compressed ? t->plt_header_size + t->plt_standard_next + p->compressed_offset
                               : t->plt_header_size + p->standard_offset;
  uint32_t isa = compressed ? 1 : 0;
  bool micromips_output =
      (tov_elf_data(r.output)->header.e_flags & EF_MIPS_ARCH_ASE_MICROMIPS) != 0;
  *target_mips16 = compressed && !micromips_output;
  *target_micromips = compressed && micromips_output;
  TOV_ASSERT(kModule, offset < t->dyn_plt->size);
  *S = output_base(t->dyn_plt) + offset + isa;
  entry->elf.generic.def_section = t->dyn_plt;
  entry->elf.generic.def_value = p->standard_offset == MIPS_PLT_NONE ? offset + 1 : offset;
  return true;
}

// Writes S into a global GOT slot of a link without dynamic sections.
void write_global_slot(const section_run &r, tov_vma offset, uint32_t S) {
  tov_section *got = r.table != nullptr ? r.table->dyn_got : nullptr;
  if (got == nullptr || got->contents == nullptr || !tov_range_fits(offset, 4, got->size)) {
    TOV_ASSERT(kModule, false);
    return;
  }
  r.output->target->write_data32(S, got->contents + offset);
}

bool is_got16_or_call16(uint32_t t) {
  return got16_type(t) || t == R_MIPS_CALL16 || t == R_MIPS16_CALL16 || t == R_MICROMIPS_CALL16;
}

// Finds G (and the page for GOT_OFST) of a GOT relocation of a final link;
// false when no slot could be found or made.
bool find_got(const section_run &r, const tov_elf_internal_reloc *rel, const reloc_symbol &sym,
              mips_reloc_values &v) {
  mips_link_table *t = r.table;
  if (t == nullptr || t->master_got == nullptr) return false;
  uint32_t type = v.type;
  tov_vma offset = MIPS_GOT_NO_OFFSET;
  auto page_slot = [&](uint32_t slot_type) -> tov_vma {
    uint32_t page = (v.S + v.A + 0x8000u) & 0xffff0000u;
    v.got_page = page;
    mips_got_slot *slot =
        mips_got_local_slot(r.output, r.info, r.input, page, 0, nullptr, slot_type);
    return slot != nullptr && slot->offset >= 0 ? static_cast<tov_vma>(slot->offset)
                                                : MIPS_GOT_NO_OFFSET;
  };
  if (type == R_MIPS_GOT_PAGE || type == R_MICROMIPS_GOT_PAGE) {
    offset = page_slot(R_MIPS_GOT_PAGE);
  } else if (type == R_MIPS_GOT_OFST || type == R_MICROMIPS_GOT_OFST) {
    if (!v.binds_locally) return true;
    return page_slot(R_MIPS_GOT_PAGE) != MIPS_GOT_NO_OFFSET;
  } else if (type == R_MIPS_TLS_LDM || type == R_MIPS16_TLS_LDM ||
             type == R_MICROMIPS_TLS_LDM) {
    offset = mips_got_local_offset(r.output, r.input, r.info, 0, 0, nullptr, type);
  } else if (!v.binds_locally) {
    TOV_ASSERT(kModule, v.A == 0);
    offset = mips_got_global_offset(r.output, r.input, sym.entry, type, r.info);
    if (offset != MIPS_GOT_NO_OFFSET && !t->elf.dynamic_sections_created &&
        sym.entry->tls_kinds == 0)
      write_global_slot(r, offset, v.S);
  } else if (is_got16_or_call16(type)) {
    uint32_t value = sym.local ? (v.S + v.A + 0x8000u) & 0xffff0000u : v.S + v.A;
    mips_got_slot *slot =
        mips_got_local_slot(r.output, r.info, r.input, value, 0, nullptr, R_MIPS_GOT16);
    if (slot != nullptr && slot->offset >= 0) offset = static_cast<tov_vma>(slot->offset);
  } else {
    offset = mips_got_local_offset(r.output, r.input, r.info, v.S + v.A,
                                   elf32_r_sym(rel->r_info), sym.entry, type);
  }
  if (offset == MIPS_GOT_NO_OFFSET) return false;
  v.G = mips_got_index_to_gp_offset(r.info, r.output, r.input, offset);
  return true;
}

// Types 2, 3 and 18 that become dynamic relocations.
bool wants_dynamic_reloc(const section_run &r, const tov_elf_internal_reloc *rel,
                         const reloc_symbol &sym) {
  if ((r.section->flags & SEC_ALLOC) == 0 || elf32_r_sym(rel->r_info) == 0) return false;
  mips_link_symbol *e = sym.entry;
  bool weak_hidden = e != nullptr && e->elf.generic.type == tov_link_hash_undefweak &&
                     (e->elf.st_other & 3) != 0;
  if (r.info->shared && !weak_hidden) return true;
  return r.table != nullptr && r.table->elf.dynamic_sections_created && e != nullptr &&
         e->elf.shared_def && !e->elf.regular_def && !e->static_reloc_seen && !weak_hidden;
}

uint32_t eh_type(const section_run &r) {
  return r.table != nullptr && r.table->eh_reloc_type != 0 ? r.table->eh_reloc_type : R_MIPS_EH;
}

// The relocations most of a static link consists of, applied without the
// general machinery: R_MIPS_32, R_MIPS_26, R_MIPS_HI16 and R_MIPS_LO16 of a
// REL table in a little-endian final link, against a defined symbol of
// the standard instruction set with no stub, PLT entry or special name,
// in a kept section that is not merged.  Whatever else might apply to a
// relocation (a value handed on to the next one, a dynamic relocation, a
// JAL that may become a branch, an overflow, a missing LO16, a field out
// of the section) sends it the general way, which then does everything
// again from the start: nothing is changed here before a relocation is
// known to be one of these.
class common_relocs {
 public:
  // Decides once per section whether any relocation of it can be taken
  // here.  Kept inline: called once per section, its call would cost
  // about what it does.
  [[gnu::always_inline]] common_relocs(const section_run &r, bool relocatable,
                                       bool may_make_dynamic_relocs,
                                       howto_memo::lookup_fn lookup, uint32_t section_base) {
    const tov_target *t = r.input->target;
    usable_ = !relocatable && !r.data->bad_symtab && r.local_syms != nullptr &&
              r.symbol_count != 0 && r.data->local_stubs == nullptr &&
              t->read_data32 == tov_read_le32 && t->write_data32 == tov_write_le32;
    if (!usable_) return;
    // Whether the howtos of the four types suit this path, asked again
    // only when another table of howtos is in use.
    static howto_memo::lookup_fn memo_lookup = nullptr;
    static bool memo_fits = false;
    if (memo_lookup != lookup) {
      memo_lookup = lookup;
      memo_fits = true;
      for (uint32_t k = 0; k < 4; ++k) {
        const tov_reloc_howto *h = lookup(kTypes[k], false);
        // A 4-byte field of a type that is not rearranged: exactly the
        // field the general way checks and touches.  The loop below has
        // the masks and shifts of the standard howtos built in.
        if (h == nullptr || h->name == nullptr || h->size != 2 || h->type != kTypes[k] ||
            h->src_mask != kMasks[k] || h->dst_mask != kMasks[k] ||
            (k != 2 && h->rightshift != kShifts[k]))
          memo_fits = false;
      }
    }
    if (!memo_fits) {
      usable_ = false;
      return;
    }
    const uint32_t flags = r.data->header.e_flags;
    jal_may_shorten_ = (flags & EF_MIPS_MACH) == E_MIPS_MACH_9000;
    may_be_dynamic_ = may_make_dynamic_relocs;
    base_ = section_base;
  }

  bool usable() const { return usable_; }
  // Called when a relocation went the general way, which may change what
  // a symbol resolves to.
  void forget() { last_index_ = UINT32_MAX; }

  // Applies the relocations from `i` on while they are ones this path
  // takes (up to `end`): the index of the first that is not, or `end`.
  // Kept out of line: inside the general loop its values would compete
  // with that loop's for registers.
  [[gnu::noinline]] uint32_t apply_run(const section_run &r, lo16_partners &partners, uint32_t i, uint32_t end,
                     uint32_t gp_disp_hash, uint32_t local_gp_hash) {
    // The section's facts are held in locals: a byte stored into the
    // contents could otherwise be any of them, read again for every
    // relocation.
    tov_elf_internal_reloc *const relocs = r.relocs;
    uint8_t *const contents = r.contents;
    const uint32_t count = r.count;
    const uint32_t symbol_count = r.symbol_count;
    const uint32_t first_global = r.first_global;
    tov_elf_link_hash_entry **const sym_hashes = r.data->sym_hashes;
    // A 4-byte field at `offset` fits when offset <= last_field.
    if (r.limit < 4) return i;
    const uint64_t last_field = r.limit - 4;
    const uint32_t base = base_;
    // The types taken, one bit each: not R_MIPS_32 when it may become a
    // dynamic relocation, nor R_MIPS_26 when a JAL may become a branch.
    static_assert(R_MIPS_32 < 32 && R_MIPS_26 < 32 && R_MIPS_HI16 < 32 && R_MIPS_LO16 < 32);
    const uint32_t taken = (may_be_dynamic_ ? 0 : 1u << R_MIPS_32) |
                           (jal_may_shorten_ ? 0 : 1u << R_MIPS_26) | (1u << R_MIPS_HI16) |
                           (1u << R_MIPS_LO16);
    uint32_t last_index = last_index_;
    uint32_t last_S = last_S_;
    tov_section *last_section_symbol_of = last_section_symbol_of_;

    for (; i < end; ++i) {
      tov_elf_internal_reloc *rel = &relocs[i];
      const uint32_t info = rel->r_info;
      const uint32_t type = elf32_r_type(info);
      if (type >= 32 || ((taken >> type) & 1) == 0) goto done;
      {
        const uint32_t offset = rel->r_offset;
        if (offset > last_field) goto done;
        // A value handed on to the next relocation is never stored.
        if (i + 1 < count && relocs[i + 1].r_offset == offset &&
            elf32_r_type(relocs[i + 1].r_info) != R_MIPS_NONE)
          goto done;

        // S, and the section whose place in its output a section symbol's
        // addend moves by.
        const uint32_t index = elf32_r_sym(info);
        if (index >= symbol_count) goto done;
        const bool local = index < first_global;
        tov_section *section_symbol_of;
        uint32_t S;
        if (index == last_index) {
          // The symbol of the previous relocation, typically a LO16 after
          // its HI16.
          S = last_S;
          section_symbol_of = last_section_symbol_of;
        } else {
          if (!resolve(r, sym_hashes, first_global, index, local, gp_disp_hash, local_gp_hash,
                       &S, &section_symbol_of))
            goto done;
          last_index = index;
          last_S = S;
          last_section_symbol_of = section_symbol_of;
        }

        // A, from the field (a HI16 with the low half of its LO16), and the
        // value, as mips_elf_calculate_value computes them for these types.
        uint8_t *location = contents + offset;
        const uint32_t field = tov_read_le32(location);
        uint32_t mask, value;
        switch (type) {
          case R_MIPS_26: {
            mask = 0x03ffffffu;
            const uint32_t A = (field & mask) << 2;
            const uint32_t P = base + offset;
            uint32_t x;
            if (local) {
              x = (S + (A | ((P + 4) & (0xfc000000u << 2)))) >> 2;
            } else {
              x = (S + sext(A, 28)) >> 2;
              if ((x >> 26) != ((P + 4) >> 28)) goto done;  // reported the general way
            }
            value = x & mask;
            break;
          }
          case R_MIPS_HI16: {
            mask = 0xffffu;
            // The partner: a LO16 against the same symbol, mostly the next
            // relocation (which is then the first match either way).
            const uint32_t lo_info = elf32_r_info(index, R_MIPS_LO16);
            const int64_t lo = i + 1 < count && relocs[i + 1].r_info == lo_info
                                   ? int64_t{i} + 1
                                   : partners.find_info(i, lo_info);
            if (lo < 0) goto done;
            const uint32_t lo_offset = relocs[lo].r_offset;
            if (lo_offset > last_field) goto done;
            uint32_t lo_addend = tov_read_le32(contents + lo_offset) & 0xffffu;
            lo_addend = (lo_addend ^ 0x8000u) - 0x8000u;
            const uint32_t A = ((field & mask) << 16) + lo_addend;
            value = high(S + A);
            break;
          }
          case R_MIPS_LO16:
            mask = 0xffffu;
            value = (S + (field & mask)) & mask;
            break;
          default:  // R_MIPS_32
            mask = 0xffffffffu;
            value = S + field;
            break;
        }

        // From here the relocation is applied.
        if (section_symbol_of != nullptr) add_to_addend(rel, section_symbol_of->output_offset);
        tov_write_le32((field & ~mask) | value, location);
      }
    }
  done:
    last_index_ = last_index;
    last_S_ = last_S;
    last_section_symbol_of_ = last_section_symbol_of;
    return i;
  }

 private:
  // S of symbol `index` and the section a section symbol's addend moves
  // by, when the symbol is one this path takes.
  bool resolve(const section_run &r, tov_elf_link_hash_entry **sym_hashes, uint32_t first_global,
               uint32_t index, bool local, uint32_t gp_disp_hash, uint32_t local_gp_hash,
               uint32_t *S_out, tov_section **section_symbol_out) {
    tov_section *sec;
    tov_section *section_symbol_of = nullptr;
    uint32_t S;
    if (local) {
      const tov_elf_internal_symbol &ls = r.local_syms[index];
      sec = r.local_sections != nullptr ? r.local_sections[index] : nullptr;
      if (compressed_symbol(ls.st_other)) return false;
      const bool section_sym = elf_st_type(ls.st_info) == STT_SECTION;
      if (section_sym && sec != nullptr && (sec->flags & SEC_MERGE) != 0) return false;
      S = static_cast<uint32_t>(output_base(sec));
      if (section_sym)
        section_symbol_of = sec;
      else
        S += ls.st_value;
    } else {
      tov_elf_link_hash_entry *h =
          sym_hashes != nullptr ? sym_hashes[index - first_global] : nullptr;
      // Defined or weakly defined (so neither indirect nor a warning).
      if (h == nullptr || (h->generic.type != tov_link_hash_defined &&
                           h->generic.type != tov_link_hash_defweak))
        return false;
      sec = h->generic.def_section;
      const mips_link_symbol *e = mips_link_symbol_of(h);
      if (sec == nullptr || e->plt_is_address || e->mips16_entry_stub != nullptr ||
          e->t9_stub != nullptr || compressed_symbol(e->elf.st_other))
        return false;
      // _gp_disp and __gnu_local_gp have values of their own.
      const uint32_t hash = h->generic.root.hash;
      if (hash == gp_disp_hash || hash == local_gp_hash) return false;
      S = h->generic.def_value + static_cast<uint32_t>(output_base(sec));
    }
    if (discarded(sec)) return false;
    *S_out = S;
    *section_symbol_out = section_symbol_of;
    return true;
  }

  static constexpr uint32_t kTypes[4] = {R_MIPS_32, R_MIPS_26, R_MIPS_HI16, R_MIPS_LO16};
  // The fields and shifts of those types (a HI16's addend is its field
  // above the low half of its LO16, whatever its howto's shift).
  static constexpr uint32_t kMasks[4] = {0xffffffffu, 0x03ffffffu, 0xffffu, 0xffffu};
  static constexpr uint32_t kShifts[4] = {0, 2, 16, 0};
  uint32_t base_ = 0;
  bool usable_ = false;
  bool jal_may_shorten_ = false;
  bool may_be_dynamic_ = false;
  uint32_t last_index_ = UINT32_MAX;  // the symbol resolved last, or none
  uint32_t last_S_ = 0;
  tov_section *last_section_symbol_of_ = nullptr;
};

}  // namespace

int _tov_mips_elf_relocate_section(tov *output, tov_link_info *info, tov *input,
                                   tov_section *section, uint8_t *contents,
                                   tov_elf_internal_reloc *relocs,
                                   tov_elf_internal_symbol *local_syms,
                                   tov_section **local_sections) {
  if (output == nullptr || info == nullptr || input == nullptr || section == nullptr ||
      !tov_is_elf(input) || (section->reloc_count != 0 && (relocs == nullptr || contents == nullptr)))
    return fail_bad_value();
  section_run r{};
  r.output = output;
  r.info = info;
  r.input = input;
  r.section = section;
  r.contents = contents;
  r.relocs = relocs;
  r.local_syms = local_syms;
  r.local_sections = local_sections;
  r.data = tov_elf_data(input);
  r.table = mips_link_table_checked(info);
  const tov_elf_backend *backend = tov_elf_backend_of(input);
  uint32_t per_ext = backend != nullptr && backend->size_info != nullptr
                         ? backend->size_info->int_rels_per_ext_rel
                         : 1;
  r.count = section->reloc_count * (per_ext ? per_ext : 1);
  const tov_elf_section_data *sd = tov_elf_section_data_of(section);
  if (sd != nullptr && sd->rel.hdr != nullptr && sd->rel.hdr->sh_entsize != 0)
    r.rel_count = sd->rel.hdr->sh_size / sd->rel.hdr->sh_entsize * (per_ext ? per_ext : 1);
  const tov_elf_internal_section_header &symtab = r.data->symtab_hdr;
  r.symbol_count = symtab.sh_entsize != 0 ? symtab.sh_size / symtab.sh_entsize : 0;
  r.first_global = r.data->bad_symtab ? 0 : symtab.sh_info;
  r.limit = mips_elf_section_limit(section);
  r.new_abi = !old_abi_flags(input);
  r.output_new_abi = !old_abi_flags(output);
  r.big_endian = input->target->data_byte_order == TOV_ENDIAN_BIG;
  const bool relocatable = info->relocatable;

  // The gp values, the TLS base and the section's address stay the same
  // for every relocation of the section.
  // The two gp values are read when the first relocation that may need
  // them comes (the lean path needs none).
  bool have_gp = false;
  uint32_t input_gp = 0, output_gp = 0, gp = 0;
  uint32_t gp_bias = 0, tls_base = 0, section_base = 0;
  if (!relocatable) {
    if (r.table != nullptr && r.table->master_got != nullptr)
      gp_bias = static_cast<uint32_t>(mips_got_gp_bias(output, r.table->master_got, input));
    tov_elf_link_hash_table *elf_table = tov_elf_hash_table_of(info);
    if (elf_table != nullptr && elf_table->tls_section != nullptr)
      tls_base = static_cast<uint32_t>(elf_table->tls_section->vma);
    section_base = static_cast<uint32_t>(output_base(section));
  }

  lo16_partners partners(relocs, r.count);
  const howto_memo::lookup_fn lookup = backend != nullptr && backend->mips_reloc_howto != nullptr
                                           ? backend->mips_reloc_howto
                                           : mips_elf32_howto_for_type;
  howto_memo howtos(lookup);
  bool use_saved_addend = false;
  uint32_t saved_addend = 0;
  // The hashes of the special global names, first asked for here once per
  // section rather than once per relocation.
  // (One guarded initialisation for the three.)
  struct special_hashes {
    uint32_t gp_disp, local_gp, dynamic_linking;
  };
  static const special_hashes special = {tov_hash_string("_gp_disp"),
                                         tov_hash_string("__gnu_local_gp"),
                                         tov_hash_string("_DYNAMIC_LINKING")};
  const uint32_t gp_disp_hash = special.gp_disp;
  const uint32_t local_gp_hash = special.local_gp;
  const uint32_t dynamic_linking_hash = special.dynamic_linking;
  // wants_dynamic_reloc is false for every relocation of a link that is
  // neither shared nor has dynamic sections.
  const bool may_make_dynamic_relocs =
      info->shared || (r.table != nullptr && r.table->elf.dynamic_sections_created);
  common_relocs common(r, relocatable, may_make_dynamic_relocs, lookup, section_base);

  // The lean path takes relocations of the REL table only.
  const uint32_t lean_end = r.rel_count < r.count ? r.rel_count : r.count;
  for (uint32_t i = 0; i < r.count; ++i) {
    if (common.usable() && !use_saved_addend && i < lean_end) {
      i = common.apply_run(r, partners, i, lean_end, gp_disp_hash, local_gp_hash);
      if (i == r.count) break;
      common.forget();
    }
    if (!have_gp) {
      input_gp = static_cast<uint32_t>(mips_elf_gp_value(input));
      output_gp = static_cast<uint32_t>(mips_elf_gp_value(output));
      gp = output_gp + gp_bias;
      have_gp = true;
    }
    tov_elf_internal_reloc *rel = &relocs[i];
    const uint32_t original_offset = rel->r_offset;

    // Type and description.
    uint32_t type = elf32_r_type(rel->r_info);
    if (type == R_MIPS_EH) type = eh_type(r);
    const tov_reloc_howto *howto = howtos.of(type);

    // Symbol.
    reloc_symbol sym;
    if (!find_symbol(r, rel, &sym)) return fail_bad_value();

    if (no_op_type(type)) {
      use_saved_addend = false;
      continue;
    }
    if (howto == nullptr || howto->name == nullptr) return report_unsupported(r, rel, sym.name());

    // R_MIPS_64 of a 32-bit ABI relocates the low word of its doubleword.
    bool low_word_of_64 = false;
    if (type == R_MIPS_64 && !r.new_abi) {
      if (!tov_range_fits(rel->r_offset, 8, r.limit)) return report_outside(r, rel, howto);
      howto = &mips_reloc_howtos[R_MIPS_32];
      low_word_of_64 = true;
      if (r.big_endian) rel->r_offset += 4;
    }
    if (!mips_elf_field_fits(howto, rel->r_offset, r.limit)) return report_outside(r, rel, howto);

    // Relocations against discarded sections are cleared.
    if (discarded(sym.section)) {
      clear_field(r, howto, type, rel->r_offset);
      rel->r_offset = original_offset;
      rel->r_info = 0;
      rel->r_addend = 0;
      use_saved_addend = false;
      continue;
    }

    // Addend.
    const bool rela = i >= r.rel_count;
    uint32_t A = 0;
    if (use_saved_addend) {
      A = saved_addend;
    } else if (!rela) {
      tov_vma field = 0;
      if (!mips_elf_read_field_addend(input, rel, howto, contents, r.limit, &field))
        return report_outside(r, rel, howto);
      A = field;
      if (hi16_type(type) || (got16_type(type) && sym.local)) {
        int64_t lo = partners.find(i);
        tov_vma combined = A;
        // The partner is always a LO16 of the family and symbol of this
        // relocation, so only the combining step is left to do.
        if (lo < 0 ||
            !mips_elf_combine_lo16_addend(input, &relocs[lo],
                                          howtos.of(elf32_r_type(relocs[lo].r_info)), contents,
                                          r.limit, &combined)) {
          _tov_error_handler("%B: Can't find matching LO16 reloc against `%s' for %s at 0x%lx "
                             "in section `%A'",
                             input, section, sym.name(), howto_name(howto),
                             static_cast<unsigned long>(rel->r_offset));
        } else {
          A = combined;
        }
      } else {
        A <<= howto->rightshift;
      }
    } else {
      A = static_cast<uint32_t>(rel->r_addend);
    }
    if (sym.local) {
      uint32_t t = type;
      if (gprel16_type(t) || t == R_MIPS_GPREL32 || t == R_MIPS_EH)
        add_to_addend(rel, input_gp - output_gp);
      if (elf_st_type(sym.sym->st_info) == STT_SECTION && sym.section != nullptr)
        add_to_addend(rel, sym.section->output_offset);
    }

    // Relocatable link: the in-place addend is rewritten for the output.
    if (relocatable) {
      if (low_word_of_64 && r.big_endian && !r.output_new_abi) rel->r_offset -= 4;
      if (rela || rel->r_addend == 0) {
        rel->r_offset = original_offset;
        continue;
      }
      A += static_cast<uint32_t>(rel->r_addend);
      if (hi16_type(type) || got16_type(type)) {
        A = high(A);
      } else if (higher_type(type)) {
        return report_unsupported(r, rel, sym.name());
      } else {
        A >>= howto->rightshift;
      }
      A &= howto->src_mask;
      if (low_word_of_64 && !r.output_new_abi) {
        store_sign_extended64(r, original_offset, A);
      } else if (!mips_elf_perform_relocation_within(info, howto, rel, A, input, section,
                                                     contents, r.limit, false)) {
        return fail_bad_value();
      }
      rel->r_offset = original_offset;
      continue;
    }

    // A value handed on becomes the next relocation's addend.
    bool hand_on = i + 1 < r.count && relocs[i + 1].r_offset == original_offset &&
                   elf32_r_type(relocs[i + 1].r_info) != R_MIPS_NONE;

    // Symbol value.
    mips_reloc_values v{};
    v.type = type;
    v.howto = howto;
    v.A = A;
    v.P = section_base + rel->r_offset;
    v.local = sym.local;
    v.has_entry = sym.entry != nullptr;
    v.GP0 = input_gp;
    v.GP = gp;
    v.tls_base = tls_base;
    bool target_mips16 = false, target_micromips = false;
    if (sym.local) {
      const tov_elf_internal_symbol *ls = sym.sym;
      tov_section *sec = sym.section;
      v.S = static_cast<uint32_t>(output_base(sec));
      bool section_sym = elf_st_type(ls->st_info) == STT_SECTION;
      if (!section_sym) v.S += ls->st_value;
      if (section_sym && sec != nullptr && (sec->flags & SEC_MERGE) != 0 &&
          tov_section_content_kind(sec) == sec_kind_merge) {
        v.S += ls->st_value;
        tov_section *msec = sec;
        const tov_elf_section_data *msd = tov_elf_section_data_of(sec);
        tov_vma merged = _tov_merged_section_offset(output, &msec,
                                                    msd != nullptr ? msd->sec_info : nullptr,
                                                    ls->st_value + A);
        v.A = merged + static_cast<uint32_t>(output_base(msec)) - v.S;
      }
      target_mips16 = mips_elf_st_is_mips16(ls->st_other);
      target_micromips = mips_elf_st_is_micromips(ls->st_other);
      if (target_mips16 || target_micromips) v.S += 1;
      if (sec != nullptr) v.section_offset = sec->output_offset;
    } else {
      mips_link_symbol *e = sym.entry;
      tov_link_hash_entry &g = e->elf.generic;
      uint8_t visibility = e->elf.st_other & 3;
      if (!r.new_abi && global_named(g.root, "_gp_disp", gp_disp_hash)) {
        if (!hi16_type(type) && !lo16_type(type)) return report_unsupported(r, rel, sym.name());
        v.gp_disp = true;
      } else if (global_named(g.root, "__gnu_local_gp", local_gp_hash)) {
        v.S = v.GP;
      } else if ((g.type == tov_link_hash_defined || g.type == tov_link_hash_defweak) &&
                 g.def_section != nullptr) {
        if (!(e->plt_is_address &&
              plt_address(r, e, type, &v.S, &target_mips16, &target_micromips))) {
          v.S = g.def_value + static_cast<uint32_t>(output_base(g.def_section));
          target_mips16 = mips_elf_st_is_mips16(e->elf.st_other);
          target_micromips = mips_elf_st_is_micromips(e->elf.st_other);
        }
        v.section_offset = g.def_section->output_offset;
      } else if (g.type == tov_link_hash_undefweak) {
        v.S = 0;
        v.undefined_weak = true;
      } else if (info->unresolved_syms_in_objects == TOV_REPORT_IGNORE && visibility == 0) {
        v.S = 0;
      } else if (global_named(g.root, "_DYNAMIC_LINKING", dynamic_linking_hash)) {
        TOV_ASSERT(kModule, !info->shared);
        v.S = 0;
      } else if ((e->elf.st_other & 4) != 0) {
        v.S = 0;
      } else {
        bool error = info->unresolved_syms_in_objects == TOV_REPORT_ERROR || visibility != 0;
        bool go_on = info->callbacks != nullptr && info->callbacks->undefined_symbol != nullptr &&
                     info->callbacks->undefined_symbol(info, sym.name(), input, section,
                                                       rel->r_offset, error);
        if (!go_on) return report_unsupported(r, rel, sym.name());
        use_saved_addend = false;
        continue;
      }
    }

    // Stub redirections.
    redirect_to_stubs(r, rel, sym, type, &v.S, &target_mips16);

    // Instruction-set checks.
    if ((type == R_MIPS16_26 && target_micromips) ||
        ((type == R_MICROMIPS_26_S1 || type == R_MICROMIPS_PC7_S1 ||
          type == R_MICROMIPS_PC10_S1 || type == R_MICROMIPS_PC16_S1) &&
         target_mips16)) {
      _tov_error_handler("MIPS16 and microMIPS functions cannot call each other");
      return report_unsupported(r, rel, sym.name());
    }
    v.cross_isa = !v.undefined_weak &&
                  ((type == R_MIPS16_26 && !target_mips16) ||
                   (type == R_MICROMIPS_26_S1 && !target_micromips) ||
                   ((type == R_MIPS_26 || type == R_MIPS_JALR) &&
                    (target_mips16 || target_micromips)));

    // gp and GOT slot.
    const mips_binding binding = mips_symbol_binding(info, sym.entry);
    v.call_binds_locally = binding != mips_binding::preemptible;
    v.binds_locally = binding == mips_binding::local ||
                      (binding == mips_binding::protected_function && sym.entry->got_calls_only);
    if ((type == R_MIPS_GOT_PAGE || type == R_MICROMIPS_GOT_PAGE) && !v.binds_locally) {
      v.A = 0;
      v.type = type = type == R_MIPS_GOT_PAGE ? R_MIPS_GOT_DISP : R_MICROMIPS_GOT_DISP;
    }
    if (mips_reloc_uses_got(type) || type == R_MIPS_GOT_PAGE || type == R_MICROMIPS_GOT_PAGE ||
        type == R_MIPS_GOT_OFST || type == R_MICROMIPS_GOT_OFST)
      v.got_ok = find_got(r, rel, sym, v);

    // Value.
    uint32_t value = 0;
    mips_calc_result result;
    if (may_make_dynamic_relocs &&
        (type == R_MIPS_32 || type == R_MIPS_REL32 || type == R_MIPS_64) &&
        wants_dynamic_reloc(r, rel, sym)) {
      tov_vma addend = v.A;
      // The message is printed: a relocation left unapplied would leave
      // a broken output behind a successful link.
      if (!mips_elf_create_dynamic_relocation(output, info, rel, sym.entry, sym.section, v.S,
                                              &addend, section))
        return 0;
      value = addend & howto->dst_mask;
      result = mips_calc_result::ok;
    } else {
      result = mips_elf_calculate_value(v, &value);
    }

    // Outcome.
    switch (result) {
      case mips_calc_result::skip:
        rel->r_offset = original_offset;
        use_saved_addend = false;
        continue;
      case mips_calc_result::unsupported:
        return report_unsupported(r, rel, sym.name());
      case mips_calc_result::out_of_range:
        if (type == R_MIPS_26 || type == R_MIPS16_26 || type == R_MICROMIPS_26_S1) {
          if (info->callbacks != nullptr && info->callbacks->warning != nullptr)
            info->callbacks->warning(info, "JALX to a non-word-aligned address", sym.name(), input,
                                     section, rel->r_offset);
          return fail_bad_value();
        }
        _tov_error_handler("%B: %A+0x%lx: no GOT entry could be made for %s against `%s'",
                           input, section, static_cast<unsigned long>(rel->r_offset),
                           howto_name(howto), sym.name());
        return fail_bad_value();
      case mips_calc_result::overflow:
        if (hand_on) break;
        if (gprel16_type(type) && r.table != nullptr &&
            !r.table->small_data_overflow_reported) {
          if (info->callbacks != nullptr && info->callbacks->print_error != nullptr)
            info->callbacks->print_error(
                "%P: %s\n",
                "small-data section exceeds 64KB; lower small-data size limit (see option -G)");
          r.table->small_data_overflow_reported = true;
        }
        if (info->callbacks == nullptr || info->callbacks->reloc_overflow == nullptr ||
            !info->callbacks->reloc_overflow(info, nullptr, sym.name(), howto_name(howto), 0, input,
                                             section, rel->r_offset))
          return fail_bad_value();
        break;
      case mips_calc_result::ok:
        break;
    }

    // Storing.
    if (hand_on) {
      use_saved_addend = true;
      saved_addend = value;
      rel->r_offset = original_offset;
      continue;
    }
    use_saved_addend = false;
    if (low_word_of_64 && !r.output_new_abi) {
      store_sign_extended64(r, original_offset, value);
    } else if (!mips_elf_perform_relocation_within(info, howto, rel, value, input, section,
                                                   contents, r.limit, v.cross_isa)) {
      return fail_bad_value();
    }
    rel->r_offset = original_offset;
  }
  return 1;
}
