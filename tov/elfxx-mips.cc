// MIPS section and symbol hooks of the backend tables.
//
// They teach the generic ELF layer the MIPS section types and the names
// each requires, read the gp value an input records in `.reginfo` (24
// bytes: general mask, four coprocessor masks, gp) or in a register
// information record of `.MIPS.options`/`.options`, type output sections
// and write the final gp into the output's `.reginfo` and option records,
// map the MIPS symbol section indices (allocated and small common, text,
// data, small undefined) to sections, mark odd-valued functions as MIPS16
// or microMIPS, and derive the machine number from the header flags.
//
// An options section is a sequence of records, each 1 byte kind, 1 byte
// size (header included), 2 bytes section index, 4 bytes info, then its
// data; a kind-1 record carries register information.  Records are walked
// only while they lie wholly inside the section.
#include <cstdlib>
#include <cstring>

#include "tov/arch.h"
#include "tov/bytes.h"
#include "tov/elf32-mips.h"
#include "tov/elfxx-mips-output.h"
#include "tov/elfxx-mips.h"
#include "tov/libtov.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"
#include "tov/tovio.h"

namespace {

// Moves MIPS facts from input headers and symbols into the file's ELF data, and turns them back
// into header fields and bytes on output. The gp value is the main shared state: making an input
// section from its header stores it, and the output header patch writes it back at the same record
// offsets. One options walker serves both directions, with take_gp as the reading callback and
// write_gp_into_option as the writing one. Symbol hooks translate reserved section indices into
// pseudo-sections or per-file sections and back. They also move the compressed-ISA mark between
// st_other and the low address bit.
const char kModule[] = "tov/elfxx-mips";

// A name equal to the prefix matches too, since only the prefix's length is compared. Neither this
// nor same accepts null, so callers test the name first.
bool starts_with(const char *s, const char *prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}
bool same(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// New-ABI objects (n32, or ELF class 64) name their options ".MIPS.options".
bool new_abi(tov *file) {
  tov_elf_obj_data *d = tov_elf_data(file);
  return (d->header.e_flags & EF_MIPS_ABI2) != 0 || d->header.e_ident[EI_CLASS] == 2;
}
bool elf_class64(tov *file) { return tov_elf_data(file)->header.e_ident[EI_CLASS] == 2; }

int irix_mode(tov *file) {
  // Yields 0 when the backend table or its hook is absent. Callers use the answer in two ways: any
  // nonzero value turns on IRIX output rules, while the value 2 alone keeps small commons out of
  // .scommon.
  const tov_elf_backend *b = tov_elf_backend_of(file);
  return b != nullptr && b->mips_irix_mode != nullptr ? b->mips_irix_mode(file) : 0;
}

}  // namespace

// ---------------------------------------------------------------------
// gp value of a file.

tov_vma mips_elf_gp_value(tov *file) {
  if (tov_elf_hooks == nullptr && tov_is_elf(file) && tov_elf_data(file) != nullptr)
    return tov_elf_data(file)->gp;
  return _tov_gp_value(file);
}

void mips_elf_set_gp_value(tov *file, tov_vma gp) {
  // This condition has to stay the same as the one in mips_elf_gp_value. If the two differed, a
  // value could be stored in one place and looked up in another.
  if (tov_elf_hooks == nullptr && tov_is_elf(file) && tov_elf_data(file) != nullptr)
    tov_elf_data(file)->gp = gp;
  else
    _tov_set_gp_value(file, gp);
}

// ---------------------------------------------------------------------
// Machine number.

uint32_t _tov_mips_elf_machine_from_flags(uint32_t flags) {
  // The machine field is tried first and wins over the architecture level in the top four bits. A
  // field of 0x8b gives 6501 whatever the level is, while flags 0x80000000 have a zero field,
  // match no case here and go on to the second switch, which gives 65.
  switch ((flags & EF_MIPS_MACH) >> 16) {
    case 0x81: return 3900;
    case 0x82: return 4010;
    case 0x83: return 4100;
    case 0x85: return 4650;
    case 0x87: return 4120;
    case 0x88: return 4111;
    case 0x8a: return 12310201;
    case 0x8b: return 6501;
    case 0x8c: return 887682;
    case 0x8d: return 6502;
    case 0x8e: return 887680;
    case 0x91: return 5400;
    case 0x98: return 5500;
    case 0x99: return 9000;
    case 0xa0: return 3001;
    case 0xa1: return 3002;
    case 0xa2: return 3003;
    case 0xff: return tov_mach_mips_vemo;
    default: break;
  }
  // Reached only when the machine field is zero or unlisted. Levels 9 to 15 get the same answer as
  // level 0, so the function returns a number for any flags.
  switch (flags >> 28) {
    case 0x0: return 3000;
    case 0x1: return 6000;
    case 0x2: return 4000;
    case 0x3: return 8000;
    case 0x4: return 5;
    case 0x5: return 32;
    case 0x6: return 64;
    case 0x7: return 33;
    case 0x8: return 65;
    default: return 3000;
  }
}

// ---------------------------------------------------------------------
// Records.

void mips_elf32_read_reginfo(tov *file, const uint8_t *ex, mips_elf32_reginfo *in) {
  // The external layout is the mask at 0, four coprocessor masks at 4, 8, 12 and 16, and gp at 20,
  // 24 bytes in all. Nothing here checks the length, so the caller must supply that many bytes.
  const tov_target *t = file->target;
  in->ri_gprmask = t->read_header32(ex);
  for (int i = 0; i < 4; ++i) in->ri_cprmask[i] = t->read_header32(ex + 4 + 4 * i);
  in->ri_gp_value = t->read_header32(ex + 20);
}

void mips_elf32_write_reginfo(tov *file, const mips_elf32_reginfo *in, uint8_t *ex) {
  const tov_target *t = file->target;
  t->write_header32(in->ri_gprmask, ex);
  for (int i = 0; i < 4; ++i) t->write_header32(in->ri_cprmask[i], ex + 4 + 4 * i);
  t->write_header32(in->ri_gp_value, ex + 20);
}

void mips_elf64_read_reginfo(tov *file, const uint8_t *ex, mips_elf64_reginfo *in) {
  const tov_target *t = file->target;
  in->ri_gprmask = t->read_header32(ex);
  // The pad word moves the coprocessor masks to 8 through 23 and puts the 8-byte gp at offset 24,
  // for 32 bytes in all. It is kept in the struct so that writing a record back reproduces it.
  in->ri_pad = t->read_header32(ex + 4);
  for (int i = 0; i < 4; ++i) in->ri_cprmask[i] = t->read_header32(ex + 8 + 4 * i);
  in->ri_gp_value = t->read_header64(ex + 24);
}

void mips_elf64_write_reginfo(tov *file, const mips_elf64_reginfo *in, uint8_t *ex) {
  const tov_target *t = file->target;
  t->write_header32(in->ri_gprmask, ex);
  t->write_header32(in->ri_pad, ex + 4);
  for (int i = 0; i < 4; ++i) t->write_header32(in->ri_cprmask[i], ex + 8 + 4 * i);
  t->write_header64(in->ri_gp_value, ex + 24);
}

void mips_elf_read_option_header(tov *file, const uint8_t *ex, mips_elf_option_header *in) {
  // Kind and size are single bytes and need no byte-order conversion; the other two fields do. An
  // 8-bit size also limits a record to 255 bytes, header included.
  in->kind = ex[0];
  in->size = ex[1];
  in->section = static_cast<uint16_t>(file->target->read_header16(ex + 2));
  in->info = file->target->read_header32(ex + 4);
}

void mips_elf_write_option_header(tov *file, const mips_elf_option_header *in, uint8_t *ex) {
  ex[0] = in->kind;
  ex[1] = in->size;
  file->target->write_header16(in->section, ex + 2);
  file->target->write_header32(in->info, ex + 4);
}

const char *mips_elf_options_section_name(tov *file) {
  // Within the hooks below, this name only fills in the walker's warnings. The section type checks
  // accept either spelling whatever the ABI.
  return new_abi(file) ? ".MIPS.options" : ".options";
}

void mips_elf_walk_options(tov *file, const uint8_t *contents, uint64_t size,
                           const char *section_name,
                           void (*fn)(tov *, const uint8_t *, uint64_t, void *), void *data) {
  uint32_t reginfo_size = elf_class64(file) ? MIPS_REGINFO64_SIZE : MIPS_REGINFO32_SIZE;
  uint64_t offset = 0;
  // The unsigned subtraction cannot wrap, because offset only advances by a size already checked
  // to fit. A tail shorter than 8 bytes ends the walk without a warning.
  while (size - offset >= MIPS_OPTION_HEADER_SIZE) {
    mips_elf_option_header h;
    mips_elf_read_option_header(file, contents + offset, &h);
    // This test also guarantees progress: a record of size 0 would otherwise leave offset
    // unchanged and the loop would never end.
    if (h.size < MIPS_OPTION_HEADER_SIZE) {
      _tov_error_handler("%B: Warning: bad `%s' option size %u smaller than its header", file,
                         section_name, static_cast<unsigned>(h.size));
      return;
    }
    if (!tov_range_fits(offset, h.size, size)) {
      _tov_error_handler("%B: Warning: `%s' option of size %u at offset 0x%lx runs past the "
                         "end of the section",
                         file, section_name, static_cast<unsigned>(h.size),
                         static_cast<unsigned long>(offset));
      return;
    }
    if (h.kind == ODK_REGINFO) {
      // The least accepted size is 8 + 24 = 32 for a 32-bit file and 8 + 32 = 40 for a 64-bit one.
      // Larger records pass, and their extra bytes are ignored.
      if (h.size < MIPS_OPTION_HEADER_SIZE + reginfo_size) {
        _tov_error_handler("%B: Warning: bad `%s' register information option size %u",
                           file, section_name, static_cast<unsigned>(h.size));
        return;
      }
      // The pointer is past the header, but the offset is that of the record itself. A callback
      // that computes a file position therefore has to add the header size again, as
      // write_gp_into_option does.
      fn(file, contents + offset + MIPS_OPTION_HEADER_SIZE, offset, data);
    }
    offset += h.size;
  }
}

// ---------------------------------------------------------------------
// Pseudo-sections of the MIPS common symbols.

namespace {

tov_symbol acommon_symbol = {nullptr, ".acommon", 0, TOVSYM_SECTION_SYM, nullptr, nullptr};
tov_symbol scommon_symbol = {nullptr, ".scommon", 0, TOVSYM_SECTION_SYM, nullptr, nullptr};
tov_section acommon_record{};
tov_section scommon_record{};

// Ids 4 and 5 lie between the standard sections' ids and those of made
// sections, so these records never share an id with another.
tov_section *init_pseudo(tov_section *s, tov_symbol *sym, const char *name, int32_t id,
                         uint32_t flags) {
  // A null name marks a record not yet set up. Later calls return the same record untouched, so
  // its address can be compared to recognise the section.
  if (s->name == nullptr) {
    s->name = name;
    s->id = id;
    s->flags = flags;
    // The section is its own output section, and section and symbol point at each other, so code
    // following any of these links from a pseudo-section finds no null.
    s->output_section = s;
    s->symbol = sym;
    s->symbol_slot = &s->symbol;
    sym->section = s;
  }
  return s;
}

}  // namespace

tov_section *mips_acommon_section() {
  // This section carries SEC_ALLOC, not SEC_IS_COMMON, so a test of the common flag holds for the
  // small common section below but not for this one.
  return init_pseudo(&acommon_record, &acommon_symbol, ".acommon", 4, SEC_ALLOC);
}
tov_section *mips_scommon_section() {
  return init_pseudo(&scommon_record, &scommon_symbol, ".scommon", 5, SEC_IS_COMMON);
}

// ---------------------------------------------------------------------
// Symbols.

void _tov_mips_elf_classify_input_symbol(tov *file, tov_symbol *symbol) {
  // The cast relies on the generic symbol being the first member of tov_elf_symbol, so this must
  // be called only with symbols allocated as ELF symbols.
  auto *es = reinterpret_cast<tov_elf_symbol *>(symbol);
  tov_elf_internal_symbol &is = es->internal_elf_sym;
  tov_elf_obj_data *d = tov_elf_data(file);
  switch (is.st_shndx) {
    case SHN_MIPS_ACOMMON:
      symbol->section = mips_acommon_section();
      break;
    case SHN_MIPS_TEXT:
    case SHN_MIPS_DATA: {
      tov_section *s =
          tov_section_by_name(file, is.st_shndx == SHN_MIPS_TEXT ? ".text" : ".data");
      // The symbol's value is an address and becomes relative to the section: with a vma of
      // 0x400000, 0x400120 becomes 0x120. If the file has no such section, the symbol keeps the
      // section and value it came with.
      if (s != nullptr) {
        symbol->section = s;
        symbol->value -= s->vma;
      }
      break;
    }
    case SHN_MIPS_SUNDEFINED:
      symbol->section = &tov_und_section;
      break;
    case SHN_COMMON:
      // For a common symbol the value compared here is its size. The limit is inclusive: with a
      // gp_size of 8, an 8-byte common goes on to the small common section and a 12-byte one stays
      // an ordinary common.
      if (symbol->value > d->gp_size) break;
      if (elf_st_type(is.st_info) == STT_TLS) return;
      if (irix_mode(file) == 2) break;
      [[fallthrough]];
    case SHN_MIPS_SCOMMON:
      symbol->section = mips_scommon_section();
      // A common symbol carries its size in the value field, so the small common form does the
      // same.
      symbol->value = is.st_size;
      break;
    default:
      break;
  }
  // An odd function address marks compressed code. The bit is removed from the value, so 0x401
  // becomes 0x400, and the mark moves to st_other. Which ISA it names is decided by the header
  // flags for the file as a whole, not per symbol.
  if (elf_st_type(is.st_info) == STT_FUNC && (symbol->value & 1) != 0) {
    symbol->value &= ~tov_vma{1};
    if (d->header.e_flags & EF_MIPS_ARCH_ASE_MICROMIPS)
      is.st_other = mips_elf_st_set_micromips(is.st_other);
    else
      is.st_other = mips_elf_st_set_mips16(is.st_other);
  }
}

namespace {

// The object's ".text" or ".data" pseudo-section for the symbols of the
// MIPS text and data indices, made once from the object's arena.
tov_section *pseudo_section(tov *file, bool text) {
  tov_elf_obj_data *d = tov_elf_data(file);
  // References to the per-file cache slots, so the assignments at the end store the new section
  // and symbol for later calls.
  tov_section *&slot = text ? d->elf_text_section : d->elf_data_section;
  void *&symslot = text ? d->elf_text_symbol : d->elf_data_symbol;
  if (slot != nullptr) return slot;
  auto *s = static_cast<tov_section *>(tov_pool_zalloc(file, sizeof(tov_section)));
  auto *sym = static_cast<tov_elf_symbol *>(tov_pool_zalloc(file, sizeof(tov_elf_symbol)));
  // The slots are still empty here, so a failed allocation leaves no half-made section behind and
  // a later call tries again.
  if (s == nullptr || sym == nullptr) return nullptr;
  s->name = text ? ".text" : ".data";
  s->owner = file;
  // The text and data pseudo-sections share this id, so an id cannot tell them apart.
  s->id = -1;
  sym->symbol.owner = file;
  sym->symbol.name = s->name;
  sym->symbol.flags = TOVSYM_SECTION_SYM | TOVSYM_DYNAMIC;
  sym->symbol.section = s;
  s->symbol = &sym->symbol;
  s->symbol_slot = &s->symbol;
  slot = s;
  symslot = sym;
  return s;
}

}  // namespace

namespace {
// The added-symbol hook for a shared object's symbol or a reserved index.
[[gnu::noinline]] bool adjust_special_symbol(tov *file, tov_elf_internal_symbol *sym,
                                             const char **name, tov_section **section,
                                             tov_vma *value) {
  tov_elf_obj_data *d = tov_elf_data(file);
  // The IRIX answer costs a look at the target's name: asked last, only of
  // a shared object's "_rld_new_interface".
  if ((file->flags & TOV_DYNAMIC) && *name != nullptr && same(*name, "_rld_new_interface") &&
      irix_mode(file)) {
    *name = nullptr;
    return true;
  }
  // In the old MIPS ABI, _gp_disp stands for the distance from a function to gp rather than a real
  // address. Its name is cleared and the hook succeeds without touching section or value. New-ABI
  // files treat the name as an ordinary symbol.
  if (sym->st_shndx == SHN_ABS && !new_abi(file) && *name != nullptr &&
      same(*name, "_gp_disp")) {
    *name = nullptr;
    return true;
  }
  switch (sym->st_shndx) {
    case SHN_MIPS_ACOMMON:
    case SHN_MIPS_DATA:
    case SHN_MIPS_TEXT: {
      // Only the text index selects the text section, so allocated commons share the data
      // pseudo-section here. The classify hook instead gives them the .acommon section.
      tov_section *s = pseudo_section(file, sym->st_shndx == SHN_MIPS_TEXT);
      if (s == nullptr) return false;
      *section = s;
      break;
    }
    case SHN_MIPS_SUNDEFINED:
      *section = &tov_und_section;
      break;
    case SHN_COMMON:
      // When one of these conditions holds, the section and value passed in by the caller stay as
      // they are, and the symbol remains an ordinary common.
      if (sym->st_size > d->gp_size || elf_st_type(sym->st_info) == STT_TLS ||
          irix_mode(file) == 2)
        break;
      [[fallthrough]];
    case SHN_MIPS_SCOMMON: {
      // This is a section of the file itself, unlike the process-wide record the classify hook
      // uses. Both are named .scommon, which is what the output hooks look for.
      tov_section *s = tov_section_for_name(file, ".scommon");
      if (s == nullptr) return false;
      s->flags |= SEC_IS_COMMON;
      *section = s;
      *value = sym->st_size;
      break;
    }
    default:
      break;
  }
  // The IRIX loader's object-head symbol belongs to the IRIX vectors,
  // which no link reaches.
  if (mips_elf_st_is_compressed(sym->st_other)) ++*value;
  return true;
}
}  // namespace

bool _tov_mips_elf_adjust_added_symbol(tov *file, tov_link_info *, tov_elf_internal_symbol *sym,
                                       const char **name, uint32_t *, tov_section **section,
                                       tov_vma *value) {
  // A regular object's symbol in one of its own sections (nearly all of
  // them) is none of the special cases: decided before anything is saved.
  if ((file->flags & TOV_DYNAMIC) == 0 && sym->st_shndx < SHN_LORESERVE) {
    // Puts the ISA mark into the address: a microMIPS or MIPS16 function at 0x400 is entered into
    // the link as 0x401. The output symbol hook clears the bit again.
    if (mips_elf_st_is_compressed(sym->st_other)) ++*value;
    return true;
  }
  return adjust_special_symbol(file, sym, name, section, value);
}

int _tov_mips_elf_adjust_output_symbol(tov_link_info *, const char *,
                                       tov_elf_internal_symbol *sym, tov_section *input_section,
                                       tov_elf_link_hash_entry *) {
  // Common symbols from .scommon get the small common index back, so that they are not written as
  // ordinary commons. The match is by section name.
  if (sym->st_shndx == SHN_COMMON && input_section != nullptr &&
      input_section->name != nullptr && same(input_section->name, ".scommon"))
    sym->st_shndx = SHN_MIPS_SCOMMON;
  if (mips_elf_st_is_compressed(sym->st_other)) sym->st_value &= ~tov_vma{1};
  return 1;
}

bool _tov_mips_elf_special_section_index(tov *, tov_section *section, uint32_t *index) {
  if (section->name == nullptr) return false;
  // Matching by name rather than by address maps both the shared pseudo-section and a file's own
  // .scommon section to one index. For other names, index is left unwritten and the result is
  // false.
  if (same(section->name, ".scommon")) {
    *index = SHN_MIPS_SCOMMON;
    return true;
  }
  if (same(section->name, ".acommon")) {
    *index = SHN_MIPS_ACOMMON;
    return true;
  }
  return false;
}

bool _tov_mips_elf_want_named_section_symbols(tov *file) { return irix_mode(file) != 0; }

// ---------------------------------------------------------------------
// Input sections.

namespace {

// Called by the options walker, which has already checked that the record is large enough for the
// file's class. If a section holds several register records, the last one walked sets gp.
void take_gp(tov *file, const uint8_t *reginfo, uint64_t, void *) {
  tov_elf_obj_data *d = tov_elf_data(file);
  if (elf_class64(file)) {
    mips_elf64_reginfo r;
    mips_elf64_read_reginfo(file, reginfo, &r);
    d->gp = static_cast<tov_vma>(r.ri_gp_value);
  } else {
    mips_elf32_reginfo r;
    mips_elf32_read_reginfo(file, reginfo, &r);
    d->gp = r.ri_gp_value;
  }
}

// The name a MIPS section type requires, or true for types without one.
bool name_fits_type(uint32_t type, const char *name, uint32_t size) {
  switch (type) {
    case SHT_MIPS_LIBLIST: return same(name, ".liblist");
    case SHT_MIPS_MSYM: return same(name, ".msym");
    case SHT_MIPS_CONFLICT: return same(name, ".conflict");
    case SHT_MIPS_GPTAB: return starts_with(name, ".gptab.");
    case SHT_MIPS_UCODE: return same(name, ".ucode");
    case SHT_MIPS_DEBUG: return same(name, ".mdebug");
    // The exact size matters beyond validation: the caller later reads this section into a fixed
    // 24-byte buffer.
    case SHT_MIPS_REGINFO: return same(name, ".reginfo") && size == MIPS_REGINFO32_SIZE;
    case SHT_MIPS_IFACE: return same(name, ".MIPS.interfaces");
    case SHT_MIPS_CONTENT: return starts_with(name, ".MIPS.content");
    case SHT_MIPS_OPTIONS: return same(name, ".MIPS.options") || same(name, ".options");
    case SHT_MIPS_DWARF: return starts_with(name, ".debug_") || starts_with(name, ".zdebug_");
    case SHT_MIPS_SYMBOL_LIB: return same(name, ".MIPS.symlib");
    case SHT_MIPS_EVENTS:
      return starts_with(name, ".MIPS.events") || starts_with(name, ".MIPS.post_rel");
    default: return true;
  }
}

}  // namespace

bool _tov_mips_elf_make_section_from_header(tov *file, tov_elf_internal_section_header *hdr,
                                            const char *name, uint32_t index) {
  // The name is checked before the generic code runs, so a mismatch fails without creating a
  // section.
  if (name == nullptr || !name_fits_type(hdr->sh_type, name, hdr->sh_size)) return false;
  if (!_tov_elf_make_section_from_header(file, hdr, name, index)) return false;
  tov_section *s = hdr->section;
  if (s == nullptr) return false;
  if (hdr->sh_type == SHT_MIPS_DEBUG)
    tov_store_section_flags(file, s, s->flags | SEC_DEBUGGING);
  // Every input carries its own register-information and ABI-flags
  // record; the output keeps one of each, the first input's (the
  // register masks of the others are ORed in by the final link).
  if (hdr->sh_type == SHT_MIPS_REGINFO || hdr->sh_type == SHT_MIPS_ABIFLAGS)
    tov_store_section_flags(file, s, s->flags | SEC_LINK_ONCE | SEC_LINK_DUPLICATES_SAME_SIZE);

  // The 32-bit layout is used whatever the file's class, since .reginfo has this one form; the
  // 64-bit layout appears only in option records.
  if (hdr->sh_type == SHT_MIPS_REGINFO) {
    uint8_t raw[MIPS_REGINFO32_SIZE];
    if (!tov_read_section_contents(file, s, raw, 0, sizeof raw)) return false;
    mips_elf32_reginfo r;
    mips_elf32_read_reginfo(file, raw, &r);
    tov_elf_data(file)->gp = r.ri_gp_value;
  } else if (hdr->sh_type == SHT_MIPS_OPTIONS) {
    uint8_t *contents = nullptr;
    // The buffer belongs to this function and is released on the failure path as well, where it
    // may be null or already allocated.
    if (!tov_read_section_contents_alloc(file, s, &contents)) {
      std::free(contents);
      return false;
    }
    // Malformed records only produce warnings. The walker returns nothing, so the section is still
    // accepted and gp keeps whatever was read before the bad record.
    mips_elf_walk_options(file, contents, s->size, mips_elf_options_section_name(file), take_gp,
                          nullptr);
    std::free(contents);
  }
  return true;
}

// ---------------------------------------------------------------------
// Output sections.

bool _tov_mips_elf_type_output_section(tov *file, tov_elf_internal_section_header *hdr,
                                       tov_section *section) {
  const char *name = section->name;
  // An unnamed section keeps its header as it came. No path in this hook fails; names that match
  // nothing are also left alone.
  if (name == nullptr) return true;
  bool irix = irix_mode(file) != 0;
  bool dynamic_output = (file->flags & TOV_DYNAMIC) != 0;
  if (same(name, ".liblist")) {
    hdr->sh_type = SHT_MIPS_LIBLIST;
    // Records the number of 20-byte library entries, so a 100-byte section gives 5.
    hdr->sh_info = section->size / 20;
  } else if (same(name, ".conflict")) {
    hdr->sh_type = SHT_MIPS_CONFLICT;
  } else if (starts_with(name, ".gptab.")) {
    hdr->sh_type = SHT_MIPS_GPTAB;
    hdr->sh_entsize = 8;
  } else if (same(name, ".ucode")) {
    hdr->sh_type = SHT_MIPS_UCODE;
  } else if (same(name, ".mdebug")) {
    hdr->sh_type = SHT_MIPS_DEBUG;
    hdr->sh_entsize = irix && dynamic_output ? 0 : 1;
  } else if (same(name, ".reginfo")) {
    hdr->sh_type = SHT_MIPS_REGINFO;
    // The entry size is 1 for IRIX output that is not dynamic and 24 otherwise. The .mdebug case
    // above tests the opposite: it uses 0 for dynamic IRIX output and 1 otherwise.
    hdr->sh_entsize = irix && !dynamic_output ? 1u : uint32_t{MIPS_REGINFO32_SIZE};
  } else if (irix && (same(name, ".hash") || same(name, ".dynamic") || same(name, ".dynstr"))) {
    hdr->sh_entsize = 0;
  } else if (same(name, ".got") || same(name, ".srdata") || same(name, ".sdata") ||
             same(name, ".sbss") || same(name, ".lit4") || same(name, ".lit8")) {
    // Only the gp-relative flag is added; the section type stays as the caller set it.
    hdr->sh_flags |= SHF_MIPS_GPREL;
  } else if (same(name, ".MIPS.interfaces")) {
    hdr->sh_type = SHT_MIPS_IFACE;
    hdr->sh_flags |= SHF_MIPS_NOSTRIP;
  } else if (starts_with(name, ".MIPS.content")) {
    hdr->sh_type = SHT_MIPS_CONTENT;
    hdr->sh_flags |= SHF_MIPS_NOSTRIP;
  } else if (same(name, ".MIPS.options") || same(name, ".options")) {
    hdr->sh_type = SHT_MIPS_OPTIONS;
    hdr->sh_entsize = 1;
    hdr->sh_flags |= SHF_MIPS_NOSTRIP;
  } else if (starts_with(name, ".debug_") || starts_with(name, ".zdebug_")) {
    hdr->sh_type = SHT_MIPS_DWARF;
    if (irix && starts_with(name, ".debug_frame")) hdr->sh_flags |= SHF_MIPS_NOSTRIP;
  } else if (same(name, ".MIPS.symlib")) {
    hdr->sh_type = SHT_MIPS_SYMBOL_LIB;
  } else if (starts_with(name, ".MIPS.events") || starts_with(name, ".MIPS.post_rel")) {
    hdr->sh_type = SHT_MIPS_EVENTS;
    hdr->sh_flags |= SHF_MIPS_NOSTRIP;
  } else if (same(name, ".msym")) {
    hdr->sh_type = SHT_MIPS_MSYM;
    hdr->sh_flags |= SHF_ALLOC;
    hdr->sh_entsize = 8;
  }
  return true;
}

// The header patch reads the copy of an options section's records that
// the MIPS vectors' contents writer keeps (tov/elfxx-mips-output.cc).
namespace {

// State handed through the walker's untyped data pointer. The callback cannot return a result, so
// write errors are collected in failed and read once the walk is over.
struct gp_patch {
  tov *file;
  tov_file_ptr sh_offset;
  bool failed;
};

void write_gp_into_option(tov *file, const uint8_t *, uint64_t offset, void *data) {
  auto *p = static_cast<gp_patch *>(data);
  // The walker cannot be stopped from here, so after one failed write the remaining records are
  // skipped.
  if (p->failed) return;
  uint8_t buf[8];
  tov_vma gp = mips_elf_gp_value(file);
  int64_t at;
  int64_t n;
  if (elf_class64(file)) {
    file->target->write_header64(gp, buf);
    // The position is section offset, plus record offset, plus the 8-byte header, plus gp's place
    // in the record. For a section at 0x1000 and a record at 0x20 this gives 0x1040, or 0x103c in
    // the 32-bit case, where gp lies at 20.
    at = static_cast<int64_t>(p->sh_offset + offset + MIPS_OPTION_HEADER_SIZE + 24);
    n = 8;
  } else {
    file->target->write_header32(gp, buf);
    at = static_cast<int64_t>(p->sh_offset + offset + MIPS_OPTION_HEADER_SIZE + 20);
    n = 4;
  }
  if (tov_file_seek(file, at, SEEK_SET) != 0 || tov_write_bytes(buf, n, file) != n)
    p->failed = true;
}

}  // namespace

int (*mips_elf_dinit_hook)(const char *section_name) = nullptr;

bool _tov_mips_elf_patch_output_section_header(tov *file,
                                               tov_elf_internal_section_header *hdr) {
  if (hdr->sh_type == SHT_MIPS_REGINFO && hdr->sh_size != 0) {
    TOV_ASSERT(kModule, hdr->sh_size == MIPS_REGINFO32_SIZE);
    TOV_ASSERT(kModule, hdr->contents == nullptr);
    // The gp word lies at offset 20: a section of another size has no
    // place for it, and writing there would land in whatever follows.
    if (hdr->sh_size != MIPS_REGINFO32_SIZE) return true;
    uint8_t buf[4];
    // The gp word is written straight into the output file, so both gp and the section's file
    // offset must be final before this hook runs.
    file->target->write_header32(mips_elf_gp_value(file), buf);
    if (tov_file_seek(file, static_cast<int64_t>(hdr->sh_offset + 20), SEEK_SET) != 0 ||
        tov_write_bytes(buf, 4, file) != 4)
      return false;
  }
  if (hdr->sh_type == SHT_MIPS_OPTIONS && hdr->section != nullptr) {
    // The kept copy is used only to find the records; the new gp goes to the file, not into the
    // copy. Without a kept copy the section is left as written.
    if (const uint8_t *kept = mips_elf_kept_options_contents(hdr->section)) {
      gp_patch p{file, hdr->sh_offset, false};
      mips_elf_walk_options(file, kept, hdr->section->size, mips_elf_options_section_name(file),
                            write_gp_into_option, &p);
      if (p.failed) return false;
    }
  }
  if (hdr->section == nullptr || hdr->section->name == nullptr) return true;

  const char *name = hdr->section->name;
  if (same(name, ".sdata") || same(name, ".lit8") || same(name, ".lit4")) {
    hdr->sh_flags |= 0x10000003u;  // gp-relative, alloc, write
    hdr->sh_type = SHT_PROGBITS;
  } else if (same(name, ".srdata")) {
    hdr->sh_flags |= 0x10000002u;  // gp-relative, alloc
    hdr->sh_type = SHT_PROGBITS;
  } else if (same(name, ".compact_rel")) {
    hdr->sh_flags = 0;
    hdr->sh_type = SHT_PROGBITS;
  } else if (same(name, ".rtproc")) {
    // Rounds the size up to a multiple of the alignment: 10 bytes at alignment 4 become (10 + 3) /
    // 4 * 4 = 12. The zero test guards the division.
    if (hdr->sh_addralign != 0 && hdr->sh_entsize == 0) {
      uint32_t a = hdr->sh_addralign;
      hdr->sh_size = (hdr->sh_size + a - 1) / a * a;
    }
  }

  // This runs after the name cases above because .compact_rel has its flags reset to 0 there;
  // setting the mark earlier would lose it.
  if (mips_elf_dinit_hook != nullptr) {
    int cover = mips_elf_dinit_hook(name);
    // An answer of 2 marks any section, whereas 1 marks only the small-data prefixes: .sbss is
    // marked, .data is not.
    if (cover == 2 ||
        (cover == 1 && (starts_with(name, ".sdata") || starts_with(name, ".sbss") ||
                        starts_with(name, ".pbss"))))
      hdr->sh_flags |= SHF_MIPS_DINIT;
  }
  return true;
}

uint32_t _tov_mips_elf_eh_frame_pointer_bytes(tov *file, tov_section *section) {
  if (elf_class64(file)) return 8;
  // Outside the EABI64 ABI, a 32-bit class file has 4-byte pointers. EABI64 allows either width,
  // so the evidence below is needed.
  if ((tov_elf_data(file)->header.e_flags & EF_MIPS_ABI) != E_MIPS_ABI_EABI64) return 4;
  bool long32 = tov_section_by_name(file, ".gcc_compiled_long32") != nullptr;
  bool long64 = tov_section_by_name(file, ".gcc_compiled_long64") != nullptr;
  // Contradictory markers give 0, meaning the width could not be determined. The same answer is
  // returned at the end when there is no marker and the first relocation is not a 64-bit one.
  if (long32 && long64) return 0;
  if (long32) return 4;
  if (long64) return 8;
  // With no marker section, the type of the first relocation decides. The tests run in this order
  // so that nothing is dereferenced before it is known to exist.
  if (section != nullptr && section->reloc_count != 0 && section->relocation != nullptr &&
      section->relocation[0].howto != nullptr && section->relocation[0].howto->type == R_MIPS_64)
    return 8;
  return 0;
}
