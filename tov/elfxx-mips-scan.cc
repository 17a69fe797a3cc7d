// Scanning the relocations of MIPS input sections, and the MIPS dynamic
// sections.
//
// The ELF symbol adder calls `_tov_mips_elf_scan_input_relocs` once for
// every input section with relocations, after the input's symbols are in
// the link table and before layout.  For each relocation it records what
// the link will need: GOT slots, page slots and TLS slots
// (tov/elfxx-mips-got.cc), dynamic-relocation candidates, PLT needs and the
// symbol marks that later choose between lazy-binding stubs, PLT entries
// and copy relocations.  The first GOT relocation makes the GOT, and its
// input becomes the link's dynamic object, also in a static link.
//
// This module also makes the MIPS dynamic sections, keeps the space of
// `.rel.dyn` and writes one dynamic relocation for a word relocation that
// is resolved at load time.
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "tov/elf-dynamic.h"
#include "tov/elf-gc.h"
#include "tov/elf32-mips.h"
#include "tov/elfxx-mips-got.h"
#include "tov/elfxx-mips-stubs.h"
#include "tov/elfxx-mips.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"

namespace {
constexpr const char kModule[] = "tov/elfxx-mips";

// DT_FLAGS bits and the 64-bit ELF class.
constexpr uint32_t kDfTextrel = 0x4;
constexpr uint32_t kDfStaticTls = 0x10;
constexpr uint8_t kElfClass64 = 2;

bool got_reloc_p(uint32_t type) {
  switch (type) {
    case R_MIPS_GOT16: case R_MIPS_CALL16: case R_MIPS_GOT_DISP: case R_MIPS_GOT_PAGE:
    case R_MIPS_GOT_OFST: case R_MIPS_GOT_HI16: case R_MIPS_GOT_LO16: case R_MIPS_CALL_HI16:
    case R_MIPS_CALL_LO16: case R_MIPS_TLS_GD: case R_MIPS_TLS_LDM: case R_MIPS_TLS_GOTTPREL:
    case R_MIPS16_GOT16: case R_MIPS16_CALL16: case R_MIPS16_TLS_GD: case R_MIPS16_TLS_LDM:
    case R_MIPS16_TLS_GOTTPREL: case R_MICROMIPS_GOT16: case R_MICROMIPS_CALL16:
    case R_MICROMIPS_GOT_DISP: case R_MICROMIPS_GOT_PAGE: case R_MICROMIPS_GOT_OFST:
    case R_MICROMIPS_GOT_HI16: case R_MICROMIPS_GOT_LO16: case R_MICROMIPS_CALL_HI16:
    case R_MICROMIPS_CALL_LO16: case R_MICROMIPS_TLS_GD: case R_MICROMIPS_TLS_LDM:
    case R_MICROMIPS_TLS_GOTTPREL: case R_MIPS_EH:
      return true;
    default:
      return false;
  }
}

bool word_reloc_p(uint32_t type) {
  return type == R_MIPS_32 || type == R_MIPS_REL32 || type == R_MIPS_64;
}

bool jump_or_branch_reloc_p(uint32_t type) {
  switch (type) {
    case R_MIPS_26: case R_MIPS_PC16: case R_MIPS16_26: case R_MICROMIPS_26_S1:
    case R_MICROMIPS_PC7_S1: case R_MICROMIPS_PC10_S1: case R_MICROMIPS_PC16_S1:
    case R_MICROMIPS_PC23_S2:
      return true;
    default:
      return false;
  }
}

bool call_reloc_p(uint32_t type) {
  switch (type) {
    case R_MIPS_CALL16: case R_MIPS16_CALL16: case R_MICROMIPS_CALL16: case R_MIPS_CALL_HI16:
    case R_MIPS_CALL_LO16: case R_MICROMIPS_CALL_HI16: case R_MICROMIPS_CALL_LO16:
    case R_MIPS_JALR: case R_MICROMIPS_JALR:
      return true;
    default:
      return false;
  }
}

bool got16_reloc_p(uint32_t type) {
  return type == R_MIPS_GOT16 || type == R_MIPS16_GOT16 || type == R_MICROMIPS_GOT16;
}

bool read_only_section(const tov_section *s) {
  return (s->flags & (SEC_ALLOC | SEC_LOAD | SEC_READONLY)) ==
         (SEC_ALLOC | SEC_LOAD | SEC_READONLY);
}

bool undefined_weak_with_visibility(const mips_link_symbol *h) {
  return h->elf.generic.type == tov_link_hash_undefweak && (h->elf.st_other & 3u) != 0;
}

uint32_t lo16_type_for(uint32_t type) {
  return mips16_reloc_p(type) ? R_MIPS16_LO16 : micromips_reloc_p(type) ? R_MICROMIPS_LO16
                                                                        : R_MIPS_LO16;
}

// The section's contents for reading in-place addends: the cached
// contents, else read once for this scan.
struct contents_reader {
  tov *input;
  tov_section *section;
  uint8_t *owned = nullptr;
  uint8_t *data = nullptr;
  bool tried = false;

  ~contents_reader() {
    if (owned != nullptr) free(owned);
  }
  uint8_t *get() {
    if (!tried) {
      tried = true;
      if (section->contents != nullptr) {
        data = section->contents;
      } else if (tov_read_section_contents_alloc(input, section, &owned)) {
        data = owned;
      }
    }
    return data;
  }
};

// For every GOT16 of the section, the index of its LO16 partner (the
// first later LO16 of the matching kind against the same symbol), found in
// one backward pass so that many unpaired GOT16s stay linear.
std::vector<uint32_t> lo16_partners(const tov_elf_internal_reloc *relocs, uint32_t count) {
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> partner;
  bool any = false;
  for (uint32_t i = 0; i < count && !any; ++i) any = got16_reloc_p(elf32_r_type(relocs[i].r_info));
  if (!any) return partner;
  partner.assign(count, kNone);
  std::unordered_map<uint64_t, uint32_t> next_lo16;
  for (uint32_t i = count; i-- > 0;) {
    const uint32_t type = elf32_r_type(relocs[i].r_info);
    const uint64_t sym = elf32_r_sym(relocs[i].r_info);
    if (type == R_MIPS_LO16 || type == R_MIPS16_LO16 || type == R_MICROMIPS_LO16) {
      next_lo16[(uint64_t{type} << 32) | sym] = i;
    } else if (got16_reloc_p(type)) {
      auto it = next_lo16.find((uint64_t{lo16_type_for(type)} << 32) | sym);
      if (it != next_lo16.end()) partner[i] = it->second;
    }
  }
  return partner;
}

// The addend a page request of a REL relocation uses: its field, combined
// with the LO16 partner for GOT16, or shifted by the howto's right shift.
bool rel_page_addend(tov *input, tov_section *section, contents_reader &contents,
                     const tov_elf_internal_reloc *relocs, uint32_t index,
                     const std::vector<uint32_t> &partners, int64_t *addend) {
  const tov_elf_internal_reloc *rel = &relocs[index];
  const uint32_t type = elf32_r_type(rel->r_info);
  const tov_elf_backend *b = tov_elf_backend_of(input);
  const tov_reloc_howto *howto =
      b != nullptr && b->mips_reloc_howto != nullptr ? b->mips_reloc_howto(type, false) : nullptr;
  uint8_t *data = contents.get();
  if (data == nullptr) return false;
  const uint64_t size = mips_elf_section_limit(section);
  tov_vma field = 0;
  if (howto == nullptr || !mips_elf_read_field_addend(input, rel, howto, data, size, &field)) {
    _tov_error_handler("%B: %A+0x%lx: relocation %s lies outside the section", input, section,
                       static_cast<unsigned long>(rel->r_offset),
                       howto != nullptr && howto->name != nullptr ? howto->name : "(unknown)");
    tov_set_error(tov_error_bad_value);
    return false;
  }
  if (got16_reloc_p(type)) {
    const uint32_t lo = index < partners.size() ? partners[index] : UINT32_MAX;
    // A GOT16 without its LO16 asks for the page of its own field.
    if (lo == UINT32_MAX ||
        !mips_elf_add_paired_lo16_addend(input, &relocs[lo], &relocs[lo] + 1, data, size, &field))
      field <<= 16;
  } else {
    field <<= howto->rightshift;
  }
  *addend = static_cast<int32_t>(field);
  return true;
}

bool shared_refusal(tov *input, const tov_elf_internal_reloc *rel, uint32_t type,
                    mips_link_symbol *h) {
  const tov_elf_backend *b = tov_elf_backend_of(input);
  const tov_reloc_howto *howto =
      b != nullptr && b->mips_reloc_howto != nullptr ? b->mips_reloc_howto(type, false) : nullptr;
  (void)rel;
  _tov_error_handler(
      "%B: relocation %s against `%s' can not be used when making a shared object; "
      "recompile with -fPIC",
      input, howto != nullptr && howto->name != nullptr ? howto->name : "(unknown)",
      h != nullptr ? h->elf.generic.root.string : "a local symbol");
  tov_set_error(tov_error_bad_value);
  return false;
}

// Whether a section name may be one of the few the scan treats apart
// (".mips16.fn.*", ".mips16.call.*", ".pdr"): the first two bytes decide
// for nearly every section, before the full comparisons.
bool may_be_special_section_name(const char *name) {
  return name != nullptr && name[0] == '.' && (name[1] == 'm' || name[1] == 'p');
}

// The relocation types whose records in a link that is neither shared nor
// VxWorks follow from their class alone (see scan_quick_run): no GOT, TLS,
// call, virtual-table or shared-object handling applies to them.
constexpr uint32_t kQuickTypes =
    (1u << R_MIPS_NONE) | (1u << R_MIPS_16) | (1u << R_MIPS_32) | (1u << R_MIPS_REL32) |
    (1u << R_MIPS_26) | (1u << R_MIPS_HI16) | (1u << R_MIPS_LO16) | (1u << R_MIPS_GPREL16) |
    (1u << R_MIPS_LITERAL) | (1u << R_MIPS_PC16) | (1u << R_MIPS_GPREL32) | (1u << R_MIPS_64);
constexpr uint32_t kWordTypes = (1u << R_MIPS_32) | (1u << R_MIPS_REL32) | (1u << R_MIPS_64);
static_assert(R_MIPS_64 < 32 && R_MIPS_GPREL32 < 32, "quick types fit the mask");

// What a run of quick relocations needs, fixed for the section.
struct quick_scan {
  tov_link_info *info;
  tov_elf_link_hash_entry *const *slots;  // the input's global symbol slots
  uint32_t first_global;
  uint32_t global_end;    // a global index at or past this is malformed
  uint32_t quick_global;  // the quick types against a global (words only when
                          // never dynamic)
  bool non_pic_input;     // jumps may want t9-load stubs
  bool entry_stubs;       // the section does not take MIPS16 references
  bool words_record_use;  // neither debugging information nor .pdr
  bool jumps_may_want_plt;
};

// The relocation words of the loaded records, and of a little-endian REL
// table read in place (8-byte records, the word at +4).
struct loaded_infos {
  const tov_elf_internal_reloc *relocs;
  uint32_t operator[](uint32_t i) const { return relocs[i].r_info; }
};
struct rel_table_infos {
  const uint8_t *records;
  uint32_t operator[](uint32_t i) const { return tov_read_le32(records + size_t{i} * 8 + 4); }
};

// Records what the general scan would for each relocation from `i` on
// while it is of a quick type against a local symbol or a plain global;
// returns the index of the first one it leaves to the general scan (a
// malformed index, an indirect or warning symbol, another type), or
// `count`.  Kept out of line so that its few values stay in registers
// rather than sharing the general scan's frame; they are copied into
// locals because the marks are stores the compiler must assume may
// change `q`.
template <typename Infos>
[[gnu::noinline]] uint32_t scan_quick_run(const quick_scan &q, Infos infos, uint32_t i,
                                          uint32_t count) {
  tov_elf_link_hash_entry *const *const slots = q.slots;
  const uint32_t first_global = q.first_global, global_end = q.global_end;
  const uint32_t quick_global = q.quick_global;
  const bool non_pic_input = q.non_pic_input, entry_stubs = q.entry_stubs;
  const bool words_record_use = q.words_record_use, jumps_may_want_plt = q.jumps_may_want_plt;
  // The word of a LO16 against the symbol of the HI16 just before (no
  // type is 255 here, so the first relocation cannot match): it records
  // what that HI16 did.
  static_assert(R_MIPS_LO16 == R_MIPS_HI16 + 1, "a LO16's word follows its HI16's");
  uint32_t pairing_lo16 = 0xff;
  for (; i < count; ++i) {
    const uint32_t info_word = infos[i];
    const uint32_t r_symndx = elf32_r_sym(info_word);
    const uint32_t type = elf32_r_type(info_word);
    if (type >= 32) return i;
    if (info_word == pairing_lo16) continue;
    pairing_lo16 = type == R_MIPS_HI16 ? info_word + 1 : 0xff;
    const uint32_t bit = 1u << type;
    if (r_symndx < first_global) {
      // Against a local symbol these record nothing.
      if ((kQuickTypes & bit) == 0) return i;
      continue;
    }
    if (r_symndx >= global_end || (quick_global & bit) == 0) return i;
    mips_link_symbol *h = mips_link_symbol_of(slots[r_symndx - first_global]);
    if (h == nullptr) continue;
    if (h->elf.generic.type == tov_link_hash_indirect ||
        h->elf.generic.type == tov_link_hash_warning)
      return i;
    if ((bit & ((1u << R_MIPS_26) | (1u << R_MIPS_PC16))) != 0) {
      h->static_reloc_seen = 1;
      if (non_pic_input) h->non_pic_branch_seen = 1;
      // Asked only while unset: the binding test has no effects.
      if (type == R_MIPS_26 && jumps_may_want_plt && !h->plt_wants_standard &&
          !mips_symbol_binds_locally(q.info, h, true) && !undefined_weak_with_visibility(h))
        h->plt_wants_standard = 1;
    } else if ((bit & kWordTypes) == 0 || words_record_use) {
      h->elf.needs_pointer_equality = 1;
      h->static_reloc_seen = 1;
    }
    if (entry_stubs) h->mips16_entry_stub_needed = 1;
    h->address_taken = 1;
  }
  return count;
}

bool n32_or_64(tov *input) {
  const tov_elf_obj_data *d = tov_elf_data(input);
  return d != nullptr && ((d->header.e_flags & EF_MIPS_ABI2) != 0 ||
                          d->header.e_ident[EI_CLASS] == kElfClass64);
}

// The fixed values of the quick runs over `section` of `input` (whose ELF
// data exists) in a link that is neither shared nor VxWorks.  A word
// relocation becomes a dynamic candidate only against a global, in an
// allocated section that is not read-only non-PIC code (the general scan
// then decides).
[[gnu::always_inline]] inline quick_scan quick_scan_for(tov *input, tov_link_info *info,
                                                   tov_section *section, bool vxworks,
                          bool special_name, bool takes_mips16_refs) {
  const tov_elf_obj_data *d = tov_elf_data(input);
  // Counted as the symbol adder counted them when it sized the slots.
  const uint32_t entries = d->symtab_hdr.sh_size / ELF32_SYM_SIZE;
  const bool pic_input = (d->header.e_flags & EF_MIPS_PIC) != 0;
  const bool word_may_be_dynamic =
      (section->flags & SEC_ALLOC) != 0 && !(!pic_input && read_only_section(section));
  return quick_scan{
      .info = info,
      .slots = d->sym_hashes,
      .first_global = d->bad_symtab ? 0 : d->symtab_hdr.sh_info,
      .global_end = d->sym_hashes != nullptr ? entries : 0,
      .quick_global = word_may_be_dynamic ? kQuickTypes & ~kWordTypes : kQuickTypes,
      .non_pic_input = !pic_input,
      .entry_stubs = !takes_mips16_refs,
      .words_record_use = !((section->flags & SEC_DEBUGGING) != 0 ||
                            (special_name && std::strcmp(section->name, ".pdr") == 0)),
      .jumps_may_want_plt = !n32_or_64(input) && !vxworks && !info->shared,
  };
}
}  // namespace

// ---------------------------------------------------------------------
// Scanning.

bool _tov_mips_elf_scan_rel_table_quick(tov *input, tov_link_info *info, tov_section *section,
                                        const uint8_t *records, uint32_t count,
                                        uint32_t symbol_limit) {
  // Only a link the quick runs serve, and only for a back end whose scan
  // this is (a table copied from this one may put another in its place);
  // a MIPS16 stub section is first attached to its function by the
  // general scan.
  if (info->relocatable || info->shared || count == 0 ||
      tov_elf_backend_of(input)->scan_relocs != _tov_mips_elf_scan_input_relocs)
    return false;
  mips_link_table *t = mips_link_table_checked(info);
  if (t == nullptr || t->vxworks_mode || tov_elf_data(input) == nullptr) return false;
  const bool special_name = may_be_special_section_name(section->name);
  if (special_name && mips_is_mips16_stub_section(section->name)) return false;
  const quick_scan quick =
      quick_scan_for(input, info, section, false, special_name,
                     special_name && mips_section_takes_mips16_refs(section->name));
  // The run stops at an index at or past the global end and passes only
  // locals below the first global: with both within the limit, a run
  // that reaches the end has met no index the reading would refuse.
  if (quick.first_global > symbol_limit || quick.global_end > symbol_limit) return false;
  return scan_quick_run(quick, rel_table_infos{records}, 0, count) == count;
}

bool _tov_mips_elf_scan_input_relocs(tov *input, tov_link_info *info, tov_section *section,
                                     const tov_elf_internal_reloc *relocs) {
  return mips_elf_scan_relocs_range(input, info, section, relocs,
                                    relocs != nullptr ? relocs + section->reloc_count : nullptr);
}

bool mips_elf_scan_relocs_range(tov *input, tov_link_info *info, tov_section *section,
                                const tov_elf_internal_reloc *relocs,
                                const tov_elf_internal_reloc *relend) {
  if (info->relocatable) return true;
  mips_link_table *t = mips_link_table_checked(info);
  tov_elf_obj_data *d = tov_elf_data(input);
  if (t == nullptr || d == nullptr) {
    tov_set_error(tov_error_bad_value);
    return false;
  }
  const uint32_t count =
      relocs != nullptr && relend > relocs ? static_cast<uint32_t>(relend - relocs) : 0;
  // A MIPS16 stub section is first attached to its function; that may
  // drop the section and end its scan here.
  const bool special_name = may_be_special_section_name(section->name);
  if (special_name && mips_is_mips16_stub_section(section->name)) {
    switch (mips_attach_mips16_stub_section(input, info, section, relocs, count)) {
      case mips16_attach_result::failed: return false;
      case mips16_attach_result::done: return true;
      case mips16_attach_result::go_on: break;
    }
  }
  if (count == 0) return true;
  const bool takes_mips16_refs = special_name && mips_section_takes_mips16_refs(section->name);

  // Symbols: indices below the first global are locals; the rest index
  // the input's global slots.
  const tov_elf_internal_section_header &symtab = d->symtab_hdr;
  // Counted as the symbol adder counted them when it sized the slots.
  const uint32_t entries = symtab.sh_size / ELF32_SYM_SIZE;
  const uint32_t first_global = d->bad_symtab ? 0 : symtab.sh_info;
  const bool pic_input = (d->header.e_flags & EF_MIPS_PIC) != 0;
  // What is the same for every relocation of the link or of the input.
  const bool new_abi_input = n32_or_64(input);
  const bool gott_possible = t->vxworks_mode && info->shared;
  const bool vxworks = t->vxworks_mode;
  const bool jumps_may_want_plt = !new_abi_input && !vxworks && !info->shared;

  const bool quick_link = !info->shared && !vxworks;
  const quick_scan quick = quick_scan_for(input, info, section, vxworks, special_name,
                                          takes_mips16_refs);
  // Most sections end in their first run and need nothing below.
  const uint32_t first_general = quick_link ? scan_quick_run(quick, loaded_infos{relocs}, 0, count) : 0;
  if (first_general == count) return true;

  // The loaded relocations hold the section's REL table first, then its
  // RELA table; only REL entries keep their addend in the contents.
  const tov_elf_section_data *sd = tov_elf_section_data_of(section);
  const tov_elf_internal_section_header *rel_hdr = sd != nullptr ? sd->rel.hdr : nullptr;
  const uint32_t rel_count =
      rel_hdr != nullptr && rel_hdr->sh_entsize != 0 ? rel_hdr->sh_size / rel_hdr->sh_entsize : 0;

  contents_reader contents{input, section};
  // The GOT16 partners, found when the first GOT page addend needs them.
  std::vector<uint32_t> partners;
  bool partners_found = false;

  for (uint32_t i = first_general; i < count; ++i) {
    if (quick_link && i != first_general) {
      i = scan_quick_run(quick, loaded_infos{relocs}, i, count);
      if (i == count) break;
    }
    const tov_elf_internal_reloc *rel = &relocs[i];
    uint32_t r_symndx = elf32_r_sym(rel->r_info);
    uint32_t type = elf32_r_type(rel->r_info);
    if (type == R_MIPS_EH) type = t->eh_reloc_type;

    mips_link_symbol *h = nullptr;
    if (r_symndx >= first_global) {
      // Only the input's own entries may be named: an index past them
      // would reach beyond the input's symbol slots.
      if (r_symndx >= entries || d->sym_hashes == nullptr) {
        _tov_error_handler("%B: Malformed reloc detected for section %s", input, section->name);
        tov_set_error(tov_error_bad_value);
        return false;
      }
      h = mips_link_symbol_of(d->sym_hashes[r_symndx - first_global]);
      if (h != nullptr && (h->elf.generic.type == tov_link_hash_indirect ||
                           h->elf.generic.type == tov_link_hash_warning)) {
        h = mips_link_symbol_real(info, h);
        if (h == nullptr) {
          _tov_error_handler("%B: Malformed reloc detected for section %s", input,
                             section->name);
          tov_set_error(tov_error_bad_value);
          return false;
        }
      }
    }

    // Virtual-table records for garbage collection; they need nothing else.
    if (type == R_MIPS_GNU_VTINHERIT) {
      if (!tov_elf_note_vtable_parent(input, section, h != nullptr ? &h->elf : nullptr,
                                      rel->r_offset))
        return false;
      continue;
    }
    if (type == R_MIPS_GNU_VTENTRY) {
      if (h != nullptr &&
          !tov_elf_note_vtable_entry_use(input, section, &h->elf,
                                         static_cast<uint32_t>(rel->r_addend)))
        return false;
      continue;
    }

    bool can_make_dynamic = false;
    if (got_reloc_p(type)) {
      if (t->elf.dynamic_object == nullptr) t->elf.dynamic_object = input;
      if (!mips_got_make_sections(t->elf.dynamic_object, info)) return false;
      if (t->vxworks_mode && !info->shared) {
        _tov_error_handler("%B: GOT reloc at 0x%lx not expected in executables", input,
                           static_cast<unsigned long>(rel->r_offset));
        tov_set_error(tov_error_bad_value);
        return false;
      }
    } else if (type == R_MIPS_JALR || type == R_MICROMIPS_JALR) {
      // Nothing to record: a hint for relocation.
    } else if (word_reloc_p(type)) {
      const bool copy_relocs_allowed = true;  // no option forbids them
      if ((section->flags & SEC_ALLOC) &&
          (info->shared ||
           (h != nullptr && !t->vxworks_mode &&
            std::strcmp(h->elf.generic.root.string, "__gnu_local_gp") != 0)) &&
          !(copy_relocs_allowed && !pic_input && read_only_section(section))) {
        can_make_dynamic = true;
        if (t->elf.dynamic_object == nullptr) t->elf.dynamic_object = input;
      } else if ((section->flags & SEC_DEBUGGING) || std::strcmp(section->name, ".pdr") == 0) {
        // Debugging information is never resolved at load time.
      } else if (h != nullptr) {
        h->elf.needs_pointer_equality = 1;
        h->static_reloc_seen = 1;
      }
    } else if (jump_or_branch_reloc_p(type)) {
      if (h != nullptr) h->static_reloc_seen = 1;
    } else if (h != nullptr) {
      h->elf.needs_pointer_equality = 1;
      h->static_reloc_seen = 1;
    }

    if (h != nullptr) {
      if (gott_possible && mips_is_gott_symbol(info, h)) {
        if (mips_dynamic_reloc_section(t, true) == nullptr) return false;
        mips_dynamic_reloc_reserve(input, info, 1);
        if (read_only_section(section)) info->flags |= kDfTextrel;
      }
    } else if (type == R_MIPS_CALL_LO16 || type == R_MICROMIPS_CALL_LO16 ||
               type == R_MIPS_GOT_LO16 || type == R_MICROMIPS_GOT_LO16 ||
               type == R_MIPS_GOT_DISP || type == R_MICROMIPS_GOT_DISP || type == R_MIPS_EH ||
               (t->vxworks_mode && got16_reloc_p(type))) {
      if (!mips_got_note_local(input, static_cast<int32_t>(r_symndx),
                               static_cast<tov_vma>(rel->r_addend), info, 0))
        return false;
    }

    // Jumps from non-PIC code to PIC functions go through t9-load stubs.
    if (h != nullptr && !pic_input &&
        mips_reloc_wants_t9_stub(type, mips_elf_st_is_mips16(h->elf.st_other)))
      h->non_pic_branch_seen = 1;
    // Anything but a MIPS16 call, outside the sections that may refer to
    // MIPS16 code directly, needs the function's 32-bit entry stub.
    if (h != nullptr && type != R_MIPS16_26 && type != R_MIPS16_CALL16 && !takes_mips16_refs)
      h->mips16_entry_stub_needed = 1;

    uint8_t tls_kind = 0;
    bool got_disp = false;
    switch (type) {
      case R_MIPS_CALL16:
      case R_MIPS16_CALL16:
      case R_MICROMIPS_CALL16:
        if (h == nullptr) {
          _tov_error_handler("%B: CALL16 reloc at 0x%lx not against global symbol", input,
                             static_cast<unsigned long>(rel->r_offset));
          tov_set_error(tov_error_bad_value);
          return false;
        }
        [[fallthrough]];
      case R_MIPS_CALL_HI16:
      case R_MIPS_CALL_LO16:
      case R_MICROMIPS_CALL_HI16:
      case R_MICROMIPS_CALL_LO16:
        if (h != nullptr) {
          if (!mips_got_note_global(h, input, info, true, 0)) return false;
          h->elf.plt_needed = 1;
          h->elf.elf_type = STT_FUNC;
        }
        break;

      case R_MIPS_GOT_PAGE:
      case R_MICROMIPS_GOT_PAGE:
        if (h != nullptr && h->elf.regular_def &&
            !(info->shared && !info->symbolic && !h->elf.forced_local))
          h = nullptr;
        [[fallthrough]];
      case R_MIPS_GOT16:
      case R_MIPS16_GOT16:
      case R_MICROMIPS_GOT16:
      case R_MIPS_GOT_HI16:
      case R_MIPS_GOT_LO16:
      case R_MICROMIPS_GOT_HI16:
      case R_MICROMIPS_GOT_LO16:
        if (h == nullptr || type == R_MIPS_GOT_PAGE || type == R_MICROMIPS_GOT_PAGE) {
          int64_t addend;
          if (i < rel_count) {
            if (!partners_found) {
              partners = lo16_partners(relocs, count);
              partners_found = true;
            }
            if (!rel_page_addend(input, section, contents, relocs, i, partners, &addend))
              return false;
          } else {
            addend = rel->r_addend;
          }
          if (!mips_got_note_page(info, input, static_cast<int32_t>(r_symndx), addend))
            return false;
        }
        got_disp = true;
        break;

      case R_MIPS_GOT_DISP:
      case R_MICROMIPS_GOT_DISP:
      case R_MIPS_EH:
        got_disp = true;
        break;

      case R_MIPS_TLS_GOTTPREL:
      case R_MIPS16_TLS_GOTTPREL:
      case R_MICROMIPS_TLS_GOTTPREL:
        if (info->shared) info->flags |= kDfStaticTls;
        tls_kind = MIPS_TLS_IE;
        break;
      case R_MIPS_TLS_LDM:
      case R_MIPS16_TLS_LDM:
      case R_MICROMIPS_TLS_LDM:
        r_symndx = 0;
        h = nullptr;
        tls_kind = MIPS_TLS_LDM;
        break;
      case R_MIPS_TLS_GD:
      case R_MIPS16_TLS_GD:
      case R_MICROMIPS_TLS_GD:
        tls_kind = MIPS_TLS_GD;
        break;

      case R_MIPS_32:
      case R_MIPS_REL32:
      case R_MIPS_64:
        if (can_make_dynamic) {
          if (mips_dynamic_reloc_section(t, true) == nullptr) return false;
          if (info->shared && h == nullptr) {
            mips_dynamic_reloc_reserve(input, info, 1);
            if (read_only_section(section)) info->flags |= kDfTextrel;
          } else if (h != nullptr) {
            h->dynamic_reloc_candidates += 1;
            if (read_only_section(section)) h->dynamic_reloc_in_readonly = 1;
          }
        }
        break;

      default:
        // Virtual-table relocations are recorded by section garbage
        // collection, which this link does not run over MIPS inputs.
        break;
    }
    if (got_disp && h != nullptr && !mips_got_note_global(h, input, info, false, 0))
      return false;
    if (tls_kind != 0) {
      if (h != nullptr) {
        h->tls_kinds |= tls_kind;
        if (!mips_got_note_global(h, input, info, false, tls_kind)) return false;
      } else {
        TOV_ASSERT(kModule, r_symndx != 0 || tls_kind == MIPS_TLS_LDM);
        if (!mips_got_note_local(input, static_cast<int32_t>(r_symndx),
                                 static_cast<tov_vma>(rel->r_addend), info, tls_kind))
          return false;
      }
    }

    // PLT needs of jumps.
    if (h != nullptr && jumps_may_want_plt &&
        (type == R_MIPS_26 || type == R_MIPS16_26 || type == R_MICROMIPS_26_S1) &&
        !mips_symbol_binds_locally(info, h, true) && !undefined_weak_with_visibility(h)) {
      if (type == R_MIPS_26) h->plt_wants_standard = 1;
      else h->plt_wants_compressed = 1;
    }
    if (h != nullptr && !vxworks && !call_reloc_p(type)) h->address_taken = 1;

    if (info->shared) {
      switch (type) {
        case R_MIPS_HI16: case R_MIPS_HIGHER: case R_MIPS_HIGHEST: case R_MIPS16_HI16:
        case R_MICROMIPS_HI16: case R_MICROMIPS_HIGHER: case R_MICROMIPS_HIGHEST:
          if (r_symndx == 0) break;
          if (!new_abi_input && h != nullptr &&
              std::strcmp(h->elf.generic.root.string, "_gp_disp") == 0)
            break;
          if (h != nullptr && gott_possible && mips_is_gott_symbol(info, h)) break;
          return shared_refusal(input, rel, type, h);
        case R_MIPS_26: case R_MIPS16_26: case R_MICROMIPS_26_S1:
          return shared_refusal(input, rel, type, h);
        default:
          break;
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------
// Dynamic sections.

tov_section *mips_dynamic_reloc_section(mips_link_table *table, bool create) {
  tov *dynobj = table->elf.dynamic_object;
  if (dynobj == nullptr) return nullptr;
  const char *name = table->vxworks_mode ? ".rela.dyn" : ".rel.dyn";
  tov_section *s = tov_linker_created_section_by_name(dynobj, name);
  if (s == nullptr && create) {
    s = tov_append_section_with_flags(dynobj, name,
                                      SEC_ALLOC | SEC_LOAD | SEC_READONLY | SEC_HAS_CONTENTS |
                                          SEC_IN_MEMORY | SEC_LINKER_CREATED);
    if (s != nullptr) s->alignment_power = 2;
  }
  return s;
}

void mips_dynamic_reloc_reserve(tov *, tov_link_info *info, uint32_t count) {
  mips_link_table *t = mips_link_table_checked(info);
  tov_section *s = t != nullptr ? mips_dynamic_reloc_section(t, false) : nullptr;
  if (s == nullptr) {
    _tov_assert_failed(kModule, __LINE__);
    return;
  }
  if (t->vxworks_mode) {
    s->size += uint64_t{count} * 12;
    return;
  }
  if (s->size == 0) {
    s->size += 8;  // the null record
    s->reloc_count += 1;
  }
  s->size += uint64_t{count} * 8;
}

bool mips_reserve_symbol_dynamic_relocs(mips_link_symbol *h, tov_link_info *info) {
  mips_link_table *t = mips_link_table_of(info);
  if (t == nullptr || (t->vxworks_mode && !info->shared)) return true;
  tov_elf_link_hash_entry &e = h->elf;
  if (e.generic.type == tov_link_hash_indirect || info->relocatable ||
      h->dynamic_reloc_candidates == 0)
    return true;
  // A regular definition of an executable needs no load-time relocation.
  if (!(e.generic.type == tov_link_hash_defweak || !e.regular_def || info->shared)) return true;
  if (undefined_weak_with_visibility(h)) return true;
  if (e.dynamic_index == -1 && !e.forced_local && !tov_elf_add_dynamic_symbol(info, &e))
    return false;
  if (!t->vxworks_mode) {
    // Dynamic relocations name the symbol: the ABI wants it among the GOT
    // symbols.
    if (h->global_got_class == MIPS_GOT_CLASS_NONE)
      h->global_got_class = MIPS_GOT_CLASS_RELOC_ONLY;
    h->got_calls_only = 0;
  }
  mips_dynamic_reloc_reserve(t->elf.dynamic_object, info, h->dynamic_reloc_candidates);
  if (h->dynamic_reloc_in_readonly) info->flags |= kDfTextrel;
  return true;
}

bool mips_is_gott_symbol(tov_link_info *info, mips_link_symbol *symbol) {
  mips_link_table *t = mips_link_table_of(info);
  if (t == nullptr || !t->vxworks_mode || !info->shared || symbol == nullptr) return false;
  const char *name = symbol->elf.generic.root.string;
  return std::strcmp(name, "__GOTT_BASE__") == 0 || std::strcmp(name, "__GOTT_INDEX__") == 0;
}

bool _tov_mips_elf_create_dynamic_sections(tov *dynobj, tov_link_info *info) {
  mips_link_table *t = mips_link_table_checked(info);
  if (t == nullptr) {
    _tov_error_handler("%B: dynamic sections of a MIPS link need the MIPS link table", dynobj);
    tov_set_error(tov_error_bad_value);
    return false;
  }
  if (!t->vxworks_mode) {
    if (tov_section *dyn = tov_linker_created_section_by_name(dynobj, ".dynamic"))
      dyn->flags = SEC_ALLOC | SEC_LOAD | SEC_READONLY | SEC_HAS_CONTENTS | SEC_IN_MEMORY |
                   SEC_LINKER_CREATED;
  }
  if (!mips_got_make_sections(dynobj, info)) return false;
  if (mips_dynamic_reloc_section(t, true) == nullptr) return false;
  tov_section *stubs = tov_linker_created_section_by_name(dynobj, ".MIPS.stubs");
  if (stubs == nullptr) {
    stubs = tov_append_section_with_flags(dynobj, ".MIPS.stubs",
                                          SEC_ALLOC | SEC_LOAD | SEC_READONLY | SEC_CODE |
                                              SEC_HAS_CONTENTS | SEC_IN_MEMORY |
                                              SEC_LINKER_CREATED);
    if (stubs == nullptr) return false;
    stubs->alignment_power = 2;
  }
  t->dyn_stubs = stubs;

  // An executable tells the loader where to put its map of loaded objects:
  // a word the loader writes, so the section is data.
  if (!info->shared && tov_linker_created_section_by_name(dynobj, ".rld_map") == nullptr) {
    tov_section *map = tov_append_section_with_flags(dynobj, ".rld_map",
                                                     SEC_ALLOC | SEC_LOAD | SEC_DATA |
                                                         SEC_HAS_CONTENTS | SEC_IN_MEMORY |
                                                         SEC_LINKER_CREATED);
    if (map == nullptr) return false;
    map->alignment_power = 2;
  }

  if (!info->shared) {
    const tov_elf_backend *b = tov_elf_backend_of(dynobj);
    const bool collect = b != nullptr && b->collect_constructors;
    auto define = [&](const char *name, tov_section *section, uint8_t type) -> mips_link_symbol * {
      tov_link_hash_entry *e = nullptr;
      if (!_tov_generic_link_add_one_symbol(info, dynobj, name, TOVSYM_GLOBAL, section, 0,
                                            nullptr, false, collect, &e))
        return nullptr;
      mips_link_symbol *h = mips_link_symbol_of(e);
      h->elf.regular_def = 1;
      h->elf.from_non_elf = 0;
      h->elf.elf_type = type;
      if (!tov_elf_add_dynamic_symbol(info, &h->elf)) return nullptr;
      return h;
    };
    if (define("_DYNAMIC_LINKING", &tov_abs_section, STT_SECTION) == nullptr) return false;
    if (!t->rld_obj_head_mode) {
      tov_section *map = tov_linker_created_section_by_name(dynobj, ".rld_map");
      TOV_ASSERT(kModule, map != nullptr);
      if (map != nullptr) {
        t->rld_map_symbol = define("__RLD_MAP", map, STT_OBJECT);
        if (t->rld_map_symbol == nullptr) return false;
      }
    }
  }

  // The generic PLT, copy-relocation and PLT-relocation sections.
  if (!_tov_elf_make_plt_and_copy_sections(dynobj, info)) return false;
  t->dyn_plt = tov_linker_created_section_by_name(dynobj, ".plt");
  t->dyn_bss = tov_linker_created_section_by_name(dynobj, ".dynbss");
  t->dyn_plt_relocs = tov_linker_created_section_by_name(dynobj, t->vxworks_mode ? ".rela.plt"
                                                                                 : ".rel.plt");
  if (t->vxworks_mode) t->dyn_rela_bss = tov_linker_created_section_by_name(dynobj, ".rela.bss");
  if (t->dyn_plt == nullptr || t->dyn_bss == nullptr || t->dyn_plt_relocs == nullptr ||
      (t->vxworks_mode && !info->shared && t->dyn_rela_bss == nullptr))
    TOV_ABORT(kModule, "_tov_mips_elf_create_dynamic_sections");

  if (t->vxworks_mode) {
    // The VxWorks PLT is sized by its own hooks, which no link selects.
    t->plt_standard_entry_size = info->shared ? 8 : 32;
  } else if (!info->shared) {
    t->plt_standard_entry_size = 16;
    const tov_elf_obj_data *d = tov_elf_data(dynobj);
    const bool micromips = d != nullptr && (d->header.e_flags & EF_MIPS_ARCH_ASE_MICROMIPS) != 0;
    t->plt_compressed_entry_size = !micromips ? 20 : t->insn32 ? 16 : 12;
  }
  return true;
}

bool mips_elf_create_dynamic_relocation(tov *output, tov_link_info *info,
                                        const tov_elf_internal_reloc *reloc,
                                        mips_link_symbol *symbol, tov_section *symbol_section,
                                        tov_vma symbol_value, tov_vma *addend,
                                        tov_section *input_section) {
  mips_link_table *t = mips_link_table_checked(info);
  tov_section *rel = t != nullptr ? mips_dynamic_reloc_section(t, false) : nullptr;
  if (rel == nullptr || rel->contents == nullptr ||
      (uint64_t{rel->reloc_count} + 1) * 8 > rel->size) {
    _tov_error_handler("%B: %A+0x%lx: no room for a dynamic relocation in .rel.dyn",
                       input_section->owner, input_section,
                       static_cast<unsigned long>(reloc->r_offset));
    tov_set_error(tov_error_bad_value);
    return false;
  }
  // A field the output dropped needs no record; one that became a
  // relative value (an edited .eh_frame) takes the symbol's value.
  const int64_t mapped =
      _tov_elf_map_section_offset(output, info, input_section, int64_t{reloc->r_offset});
  if (mapped == -1) return true;
  if (mapped == -2) {
    *addend += symbol_value;
    return true;
  }
  const tov_vma offset = static_cast<tov_vma>(mapped);
  uint32_t index = 0;
  if (symbol != nullptr && !mips_symbol_binds_locally(info, symbol, false)) {
    TOV_ASSERT(kModule, symbol->global_got_class != MIPS_GOT_CLASS_NONE);
    index = static_cast<uint32_t>(symbol->elf.dynamic_index);
  } else {
    if (symbol_section == nullptr || (!tov_is_abs_section(symbol_section) &&
                                      symbol_section->owner == nullptr)) {
      _tov_error_handler("%B: %A+0x%lx: dynamic relocation against a symbol without a section",
                         input_section->owner, input_section,
                         static_cast<unsigned long>(reloc->r_offset));
      tov_set_error(tov_error_bad_value);
      return false;
    }
    // A plain relative relocation.
    index = 0;
    if (elf32_r_type(reloc->r_info) != R_MIPS_REL32) *addend += symbol_value;
  }
  tov_section *osec = input_section->output_section;
  const tov_vma where = offset + input_section->output_offset + (osec != nullptr ? osec->vma : 0);
  mips_dynamic_reloc_write(output, rel, rel->reloc_count++, index, R_MIPS_REL32, where);
  if (osec != nullptr && tov_elf_section_data_of(osec) != nullptr)
    tov_elf_section_data_of(osec)->this_hdr.sh_flags |= SHF_WRITE;
  if (read_only_section(input_section)) info->flags |= kDfTextrel;
  return true;
}
