// ELF32 byte-order conversion, object recognition, and the symbol and
// relocation table readers.
//
// Every ELF record of a file passes through the conversions here, in the
// byte order of the descriptor's target vector (recognition only accepts a
// file whose EI_DATA matches it).  The recogniser `tov_elf32_recognise_object`
// fills the object-recognition slot of every ELF32 vector: it checks the file
// header against the vector and its backend table, reads the section and
// program headers into the per-file data and turns the headers into library
// sections (tov/elf.cc).  The symbol reader turns SHT_SYMTAB/SHT_DYNSYM into
// `tov_elf_symbol` records, the relocation reader REL/RELA tables into
// `tov_reloc_entry` arrays.  All file bytes are read whole into buffers and
// taken apart through tov_bytes views; every count times a size is computed
// in 64 bits and checked against the file size first.
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/alloc.h"
#include "tov/arch.h"
#include "tov/bytes.h"
#include "tov/elf-final.h"
#include "tov/elf-read.h"
#include "tov/elf.h"
#include "tov/format.h"
#include "tov/libtov.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"
#include "tov/tovio.h"

namespace {

// Module name handed to TOV_ASSERT and TOV_ABORT below.
const char kModule[] = "tov/elfcode";

// Field access in the header byte order of the file's vector.
struct fields {
  // Supplies the header-order accessors through function pointers, so one set of conversions
  // serves both byte orders.
  const tov_target *t;
  // Start of the external record. The accessors add a byte offset to it without any bounds check,
  // so the caller must have made sure that the whole record is there.
  const uint8_t *p;
  uint32_t u16(int off) const { return t->read_header16(p + off); }
  uint32_t u32(int off) const { return t->read_header32(p + off); }
  int32_t s32(int off) const { return t->read_header_signed32(p + off); }
};
struct out_fields {
  const tov_target *t;
  uint8_t *p;
  void u16(int off, uint32_t v) const { t->write_header16(v, p + off); }
  void u32(int off, uint32_t v) const { t->write_header32(v, p + off); }
};

// A vector without a backend counts as not sign-extending, so addresses are then zero-extended.
bool sign_extends(tov *file) {
  const tov_elf_backend *b = tov_elf_backend_of(file);
  return b != nullptr && b->addresses_sign_extend;
}

// An address field.  Sign extension fills only bits wider than 32: a
// 32-bit tov_vma is the field's 32 bits either way, so the back end is
// not asked for every symbol and header.
tov_vma read_address(tov *file, const fields &f, int off) {
  // With a 32-bit tov_vma this branch is discarded at compile time. With a wider one, a
  // sign-extending backend would turn the field 0x80001000 into 0xffffffff80001000, where other
  // backends keep 0x80001000.
  if constexpr (sizeof(tov_vma) > 4) {
    if (sign_extends(file)) return static_cast<tov_vma>(f.s32(off));
  }
  return f.u32(off);
}

}  // namespace

// ---------------------------------------------------------------------
// Conversions.

void tov_elf32_swap_header_in(tov *file, const void *src, tov_elf_internal_header *dst) {
  fields f{file->target, static_cast<const uint8_t *>(src)};
  // The identification bytes have no byte order and are copied as they stand; the numeric fields
  // start at offset 16, right behind them.
  std::memcpy(dst->e_ident, f.p, EI_NIDENT);
  dst->e_type = static_cast<uint16_t>(f.u16(16));
  dst->e_machine = static_cast<uint16_t>(f.u16(18));
  dst->e_version = f.u32(20);
  dst->e_entry = read_address(file, f, 24);
  dst->e_phoff = f.u32(28);
  dst->e_shoff = f.u32(32);
  dst->e_flags = f.u32(36);
  dst->e_ehsize = f.u16(40);
  dst->e_phentsize = f.u16(42);
  // The three counts and indices read here may be escape values (e_phnum 0xffff, e_shnum 0,
  // e_shstrndx 0xffff). They are stored unresolved; the recogniser replaces them once it has read
  // section header 0.
  dst->e_phnum = f.u16(44);
  dst->e_shentsize = f.u16(46);
  dst->e_shnum = f.u16(48);
  dst->e_shstrndx = f.u16(50);
}

// Inverse of tov_elf32_swap_header_in, except that counts too large for their 16-bit fields are
// written as escape values. The real numbers are then expected in section header 0, which this
// function does not write.
void tov_elf32_swap_header_out(tov *file, const tov_elf_internal_header *src, void *dst) {
  out_fields f{file->target, static_cast<uint8_t *>(dst)};
  std::memcpy(f.p, src->e_ident, EI_NIDENT);
  f.u16(16, src->e_type);
  f.u16(18, src->e_machine);
  f.u32(20, src->e_version);
  f.u32(24, src->e_entry);
  f.u32(28, src->e_phoff);
  f.u32(32, src->e_shoff);
  f.u32(36, src->e_flags);
  f.u16(40, src->e_ehsize);
  f.u16(42, src->e_phentsize);
  // A count of 0x10000 or more becomes 0xffff, and a reader then takes the count from sh_info of
  // section 0.
  f.u16(44, src->e_phnum >= 0x10000 ? 0xffff : src->e_phnum);
  f.u16(46, src->e_shentsize);
  // Section numbers from 0xff00 up are reserved in ELF. A count of 0xff00 is therefore written as
  // 0 (real count in sh_size of section 0), while 0xfeff is still written directly.
  f.u16(48, src->e_shnum >= 0xff00 ? 0 : src->e_shnum);
  // The same limit applies to the string table index, but its escape is 0xffff, because 0 already
  // means that there is no section name table. The real index belongs in sh_link of section 0.
  f.u16(50, src->e_shstrndx >= 0xff00 ? 0xffff : src->e_shstrndx);
}

namespace {
// Ten words in the header byte order `Big`, loaded inline: every header of
// every input passes here.  The address is sign-extended only where
// tov_vma is wider than its 32 bits (as read_address does).
template <bool Big>
[[gnu::always_inline]] inline void swap_section_header_in(tov *file, const uint8_t *p,
                                                          tov_elf_internal_section_header *dst) {
  // `Big` is a compile-time constant, so the byte order is settled once per instantiation and not
  // tested for each of the ten words.
  auto u32 = [p](int off) { return tov_byte_order::load<uint32_t>(p + off, Big); };
  dst->sh_name = u32(0);
  dst->sh_type = u32(4);
  dst->sh_flags = u32(8);
  dst->sh_addr = u32(12);
  if constexpr (sizeof(tov_vma) > 4) {
    if (sign_extends(file)) dst->sh_addr = static_cast<tov_vma>(static_cast<int32_t>(u32(12)));
  }
  dst->sh_offset = u32(16);
  dst->sh_size = u32(20);
  dst->sh_link = u32(24);
  dst->sh_info = u32(28);
  dst->sh_addralign = u32(32);
  dst->sh_entsize = u32(36);
  // These two members have no counterpart in the file. They must be cleared here because the
  // recogniser converts into heap memory that it does not initialise itself.
  dst->section = nullptr;
  dst->contents = nullptr;
}
}  // namespace

void tov_elf32_swap_section_header_in(tov *file, const void *src,
                                      tov_elf_internal_section_header *dst) {
  const uint8_t *p = static_cast<const uint8_t *>(src);
  // The order is picked once per header here. The recogniser's loop over the table calls the
  // template directly and so avoids this entry point for every header after the first.
  if (file->target->header_byte_order == TOV_ENDIAN_BIG)
    swap_section_header_in<true>(file, p, dst);
  else
    swap_section_header_in<false>(file, p, dst);
}

void tov_elf32_swap_section_header_out(tov *file,
                                       const tov_elf_internal_section_header *src,
                                       void *dst) {
  out_fields f{file->target, static_cast<uint8_t *>(dst)};
  f.u32(0, src->sh_name);
  f.u32(4, src->sh_type);
  f.u32(8, src->sh_flags);
  f.u32(12, src->sh_addr);
  f.u32(16, static_cast<uint32_t>(src->sh_offset));
  f.u32(20, src->sh_size);
  f.u32(24, src->sh_link);
  f.u32(28, src->sh_info);
  f.u32(32, src->sh_addralign);
  f.u32(36, src->sh_entsize);
}

void tov_elf32_swap_program_header_in(tov *file, const void *src,
                                      tov_elf_internal_program_header *dst) {
  // Offsets follow the ELF32 program header, where p_flags comes after p_memsz; the ELF64 record
  // places it second, so these offsets cannot be shared with that class.
  fields f{file->target, static_cast<const uint8_t *>(src)};
  dst->p_type = f.u32(0);
  dst->p_offset = f.u32(4);
  dst->p_vaddr = read_address(file, f, 8);
  dst->p_paddr = read_address(file, f, 12);
  dst->p_filesz = f.u32(16);
  dst->p_memsz = f.u32(20);
  dst->p_flags = f.u32(24);
  dst->p_align = f.u32(28);
}

void tov_elf32_swap_program_header_out(tov *file,
                                       const tov_elf_internal_program_header *src,
                                       void *dst) {
  const tov_elf_backend *b = tov_elf_backend_of(file);
  out_fields f{file->target, static_cast<uint8_t *>(dst)};
  f.u32(0, src->p_type);
  f.u32(4, src->p_offset);
  f.u32(8, src->p_vaddr);
  // Some backends want the physical address written as zero whatever the internal header holds. A
  // vector without a backend keeps p_paddr.
  f.u32(12, (b != nullptr && b->zero_segment_physical_address) ? 0 : src->p_paddr);
  f.u32(16, src->p_filesz);
  f.u32(20, src->p_memsz);
  f.u32(24, src->p_flags);
  f.u32(28, src->p_align);
}

namespace {
// The fields of one symbol in the vector's header byte order, loaded
// inline (every symbol of every input passes here); the 16-bit section
// index is returned for the caller to widen.
inline uint32_t load_symbol_fields(const uint8_t *p, bool big, tov_elf_internal_symbol *internal) {
  // The value is loaded as 32 plain bits without asking the backend about sign extension. The
  // assertion stops the build if tov_vma is ever widened, since addresses of sign-extending
  // backends would then come out wrong.
  static_assert(sizeof(tov_vma) == 4, "a wider address would need the back end's sign extension");
  internal->st_name = tov_byte_order::load<uint32_t>(p, big);
  internal->st_value = tov_byte_order::load<uint32_t>(p + 4, big);
  internal->st_size = tov_byte_order::load<uint32_t>(p + 8, big);
  // st_info and st_other are single bytes, so byte order does not matter for them.
  internal->st_info = p[12];
  internal->st_other = p[13];
  internal->st_target_internal = 0;
  return tov_byte_order::load<uint16_t>(p + 14, big);
}

// The section index of a 16-bit field: reserved values widen to 32 bits,
// 0xffff takes the extended index (false when there is none).
inline bool widen_symbol_index(tov *file, uint32_t index, const void *shndx,
                               tov_elf_internal_symbol *internal) {
  // 0xffff says that the index did not fit 16 bits and stands in the parallel table of 32-bit
  // words, of which `shndx` is this symbol's entry.
  if (index == 0xffff) {
    if (shndx == nullptr) return false;
    index = file->target->read_header32(shndx);
  } else if (index >= 0xff00) {
    // The subtraction wraps modulo 2^32: 0xfff1 (SHN_ABS) becomes 0xfffffff1. Reserved indices
    // thus move to the top of the 32-bit range and cannot be confused with a real section numbered
    // 0xfff1, which arrives through the extended table.
    index -= 0x10000;
  }
  internal->st_shndx = index;
  return true;
}
}  // namespace

// Converts one symbol, with `shndx` pointing at its extended-index entry or null. On false the
// other fields are already filled, but st_shndx has not been set.
bool tov_elf32_swap_symbol_in(tov *file, const void *external, const void *shndx,
                              tov_elf_internal_symbol *internal) {
  const bool big = file->target->header_byte_order == TOV_ENDIAN_BIG;
  const uint32_t index =
      load_symbol_fields(static_cast<const uint8_t *>(external), big, internal);
  return widen_symbol_index(file, index, shndx, internal);
}

void tov_elf32_swap_symbol_out(tov *file, const tov_elf_internal_symbol *internal,
                               void *external, void *shndx) {
  out_fields f{file->target, static_cast<uint8_t *>(external)};
  f.u32(0, internal->st_name);
  f.u32(4, internal->st_value);
  f.u32(8, internal->st_size);
  f.p[12] = internal->st_info;
  f.p[13] = internal->st_other;
  uint32_t index = internal->st_shndx;
  // Real section numbers that collide with the 16-bit reserved range go to the extended table.
  // Widened reserved values start at 0xffffff00 and skip this branch: SHN_ABS, held as 0xfffffff1,
  // is masked below to 0xfff1. Section 0xff05 is written as 0xffff with 0xff05 in `shndx`.
  if (index >= 0xff00 && index <= 0xfffffeff) {
    // The caller has to provide an extended-index slot whenever such a section number can occur;
    // there is no way to write the symbol without one.
    if (shndx == nullptr) TOV_ABORT(kModule, "tov_elf32_swap_symbol_out");
    file->target->write_header32(index, shndx);
    index = 0xffff;
  }
  f.u16(14, index & 0xffff);
}

void tov_elf32_swap_rel_in(tov *file, const void *src, tov_elf_internal_reloc *dst) {
  const tov_target *t = file->target;
  const uint8_t *p = static_cast<const uint8_t *>(src);
  // A little-endian file's two words are loaded inline, without two calls
  // through the target.
  if (t->read_header32 == tov_read_le32) {
    dst->r_offset = tov_read_le32(p);
    dst->r_info = tov_read_le32(p + 4);
  } else {
    dst->r_offset = t->read_header32(p);
    dst->r_info = t->read_header32(p + 4);
  }
  // A REL record has no addend field. The addend is set to zero so that code handling both kinds
  // of record never sees an uninitialised member.
  dst->r_addend = 0;
}

void tov_elf32_swap_rela_in(tov *file, const void *src, tov_elf_internal_reloc *dst) {
  fields f{file->target, static_cast<const uint8_t *>(src)};
  dst->r_offset = f.u32(0);
  dst->r_info = f.u32(4);
  // The addend is a signed quantity: the field 0xfffffffc must arrive as -4, so it is read with
  // the signed accessor.
  dst->r_addend = f.s32(8);
}

// r_addend is not written, because a REL record has no place for it; a caller with a nonzero
// addend must store it elsewhere.
void tov_elf32_swap_rel_out(tov *file, const tov_elf_internal_reloc *src, void *dst) {
  out_fields f{file->target, static_cast<uint8_t *>(dst)};
  f.u32(0, src->r_offset);
  f.u32(4, src->r_info);
}

void tov_elf32_swap_rela_out(tov *file, const tov_elf_internal_reloc *src, void *dst) {
  out_fields f{file->target, static_cast<uint8_t *>(dst)};
  f.u32(0, src->r_offset);
  f.u32(4, src->r_info);
  f.u32(8, static_cast<uint32_t>(src->r_addend));
}

void tov_elf32_swap_dynamic_in(tov *file, const void *src, tov_elf_internal_dynamic *dst) {
  fields f{file->target, static_cast<const uint8_t *>(src)};
  // A dynamic entry is a tag and one word. The word is an address or a plain number depending on
  // the tag, and both are carried through d_val unchanged.
  dst->d_tag = f.u32(0);
  dst->d_val = f.u32(4);
}

void tov_elf32_swap_dynamic_out(tov *file, const tov_elf_internal_dynamic *src, void *dst) {
  out_fields f{file->target, static_cast<uint8_t *>(dst)};
  f.u32(0, src->d_tag);
  f.u32(4, src->d_val);
}

// The version records consist of 16-bit and 32-bit fields with the same layout in both ELF
// classes, which is why these conversions carry no 32 in their names.
void tov_elf_swap_verdef_in(tov *file, const void *src, tov_elf_internal_verdef *dst) {
  fields f{file->target, static_cast<const uint8_t *>(src)};
  dst->vd_version = static_cast<uint16_t>(f.u16(0));
  dst->vd_flags = static_cast<uint16_t>(f.u16(2));
  dst->vd_ndx = static_cast<uint16_t>(f.u16(4));
  dst->vd_cnt = static_cast<uint16_t>(f.u16(6));
  dst->vd_hash = f.u32(8);
  // vd_aux and vd_next are byte distances from the start of this record, not file offsets. They
  // are passed on unchecked, so whoever walks the chain must bound each step against the section.
  dst->vd_aux = f.u32(12);
  dst->vd_next = f.u32(16);
}

void tov_elf_swap_verdef_out(tov *file, const tov_elf_internal_verdef *src, void *dst) {
  out_fields f{file->target, static_cast<uint8_t *>(dst)};
  f.u16(0, src->vd_version);
  f.u16(2, src->vd_flags);
  f.u16(4, src->vd_ndx);
  f.u16(6, src->vd_cnt);
  f.u32(8, src->vd_hash);
  f.u32(12, src->vd_aux);
  f.u32(16, src->vd_next);
}

void tov_elf_swap_verdaux_in(tov *file, const void *src, tov_elf_internal_verdaux *dst) {
  fields f{file->target, static_cast<const uint8_t *>(src)};
  // vda_name is an offset into the linked string table, and vda_next is the distance to the next
  // auxiliary record, with zero ending the chain.
  dst->vda_name = f.u32(0);
  dst->vda_next = f.u32(4);
}

void tov_elf_swap_verdaux_out(tov *file, const tov_elf_internal_verdaux *src, void *dst) {
  out_fields f{file->target, static_cast<uint8_t *>(dst)};
  f.u32(0, src->vda_name);
  f.u32(4, src->vda_next);
}

void tov_elf_swap_verneed_in(tov *file, const void *src, tov_elf_internal_verneed *dst) {
  fields f{file->target, static_cast<const uint8_t *>(src)};
  dst->vn_version = static_cast<uint16_t>(f.u16(0));
  dst->vn_cnt = static_cast<uint16_t>(f.u16(2));
  // vn_file is the string table offset of the needed library's name; vn_aux and vn_next are byte
  // distances from this record, as in the definition records.
  dst->vn_file = f.u32(4);
  dst->vn_aux = f.u32(8);
  dst->vn_next = f.u32(12);
}

void tov_elf_swap_verneed_out(tov *file, const tov_elf_internal_verneed *src, void *dst) {
  out_fields f{file->target, static_cast<uint8_t *>(dst)};
  f.u16(0, src->vn_version);
  f.u16(2, src->vn_cnt);
  f.u32(4, src->vn_file);
  f.u32(8, src->vn_aux);
  f.u32(12, src->vn_next);
}

void tov_elf_swap_vernaux_in(tov *file, const void *src, tov_elf_internal_vernaux *dst) {
  fields f{file->target, static_cast<const uint8_t *>(src)};
  dst->vna_hash = f.u32(0);
  dst->vna_flags = static_cast<uint16_t>(f.u16(4));
  // vna_other holds the version index that entries of the version symbol table refer to.
  dst->vna_other = static_cast<uint16_t>(f.u16(6));
  dst->vna_name = f.u32(8);
  dst->vna_next = f.u32(12);
}

void tov_elf_swap_vernaux_out(tov *file, const tov_elf_internal_vernaux *src, void *dst) {
  out_fields f{file->target, static_cast<uint8_t *>(dst)};
  f.u32(0, src->vna_hash);
  f.u16(4, src->vna_flags);
  f.u16(6, src->vna_other);
  f.u32(8, src->vna_name);
  f.u32(12, src->vna_next);
}

void tov_elf_swap_versym_in(tov *file, const void *src, tov_elf_internal_versym *dst) {
  fields f{file->target, static_cast<const uint8_t *>(src)};
  // The whole 16-bit value is kept, including the top bit that marks a hidden version. A user who
  // wants the bare index has to mask it.
  dst->vs_vers = static_cast<uint16_t>(f.u16(0));
}

void tov_elf_swap_versym_out(tov *file, const tov_elf_internal_versym *src, void *dst) {
  out_fields f{file->target, static_cast<uint8_t *>(dst)};
  f.u16(0, src->vs_vers);
}

// ---------------------------------------------------------------------
// Bounded reads of file bytes.

uint64_t _tov_elf_file_size(tov *file) {
  uint64_t size = 0;
  // For a file with member data the hook is asked first; if it is absent or declines, the ordinary
  // size is used.
  if (file->member_data != nullptr && tov_member_data_size_hook != nullptr &&
      tov_member_data_size_hook(file, &size))
    return size;
  int64_t s = tov_get_size(file);
  // A negative size, as an error result would be, is folded into the "unknown" value 0.
  return s > 0 ? static_cast<uint64_t>(s) : 0;
}

// Reads exactly `size` bytes at `offset` or fails with an error set; a short read is never
// reported as success. The file position afterwards should not be relied on, since a successful
// cached read returns before the seek.
bool _tov_elf_read_at(tov *file, uint64_t offset, uint64_t size, void *buffer) {
  uint64_t file_size = _tov_elf_file_size(file);
  if (file_size != 0 && !tov_range_fits(offset, size, file_size)) {
    tov_set_error(tov_error_file_truncated);
    return false;
  }
  // The seek and read calls below take signed 64-bit arguments, so larger values must be refused
  // before the casts. This matters mainly when the file size is unknown and the range check was
  // skipped.
  if (offset > INT64_MAX || size > INT64_MAX) {
    tov_set_error(tov_error_file_too_big);
    return false;
  }
  if (tov_read_at_cached(file, offset, buffer, size)) return true;
  if (tov_file_seek(file, static_cast<int64_t>(offset), 0) != 0) return false;
  if (size == 0) return true;
  int64_t got = tov_read_bytes(buffer, static_cast<int64_t>(size), file);
  if (got != static_cast<int64_t>(size)) {
    // A system call error is the more exact reason and is kept; any other short read means that
    // the file ended early.
    if (tov_last_error() != tov_error_system_call) tov_set_error(tov_error_file_truncated);
    return false;
  }
  return true;
}

// The caller owns the returned buffer and releases it with std::free.
uint8_t *_tov_elf_read_alloc(tov *file, uint64_t offset, uint64_t size) {
  uint64_t file_size = _tov_elf_file_size(file);
  // _tov_elf_read_at makes the same check, but it has to come before the allocation too: a header
  // claiming 3 GiB in a 1 KiB file must fail here and not first request 3 GiB.
  if (file_size != 0 && !tov_range_fits(offset, size, file_size)) {
    tov_set_error(tov_error_file_truncated);
    return nullptr;
  }
  if (size > SIZE_MAX - 1) {
    tov_set_error(tov_error_file_too_big);
    return nullptr;
  }
  // An empty read still allocates one byte, so a null result means failure and nothing else.
  uint8_t *buffer = static_cast<uint8_t *>(tov_heap_alloc(static_cast<size_t>(size ? size : 1)));
  if (buffer == nullptr) return nullptr;
  if (!_tov_elf_read_at(file, offset, size, buffer)) {
    std::free(buffer);
    return nullptr;
  }
  return buffer;
}

// ---------------------------------------------------------------------
// Recognition.

namespace {

// Undoes a recognition attempt.  `wrong` also sets "File in wrong format".
struct attempt {
  tov *file;
  tov_saved_state save{};
  // Set once the old state has been saved. Failures before that point have nothing to restore, and
  // `save` would not yet hold a usable state.
  bool saved = false;
  // Returns null so that a caller can write `return a.fail(...)`. With `wrong` false the error
  // already set by the failing step is left in place.
  const tov_target *fail(bool wrong) {
    if (wrong) tov_set_error(tov_error_wrong_format);
    if (saved) tov_restore_object_state(file, &save);
    return nullptr;
  }
};

bool machine_accepted(const tov_elf_backend *b, uint32_t machine) {
  if (b->machine_code == machine) return true;
  // An alternative code of 0 means that there is none. Without this test, a file whose e_machine
  // is 0 would match every backend that leaves the field empty.
  if (b->machine_code_alt1 != 0 && b->machine_code_alt1 == machine) return true;
  if (b->machine_code_alt2 != 0 && b->machine_code_alt2 == machine) return true;
  // A backend with machine code 0 is the generic one and takes any machine.
  return b->machine_code == 0;
}

// The registry lists a machine's vector in one byte order only; its twin of
// the other byte order is reachable only through the twin link.  The twin
// (not listed itself) whose header byte order is `order` and whose backend
// names `machine`, or null.
const tov_target *unlisted_twin_for(tov_endian order, uint32_t machine) {
  for (const tov_target *const *tp = tov_target_list; *tp != nullptr; ++tp) {
    const tov_target *twin = (*tp)->other_byte_order_target;
    if (twin == nullptr || twin->flavour != tov_target_elf_flavour ||
        twin->header_byte_order != order)
      continue;
    // The twin must be missing from the list itself; a listed twin gets its own turn in the
    // registry search and needs no detour.
    bool listed = false;
    for (const tov_target *const *lp = tov_target_list; *lp != nullptr; ++lp)
      listed = listed || *lp == twin;
    const tov_elf_backend *b = tov_elf_backend_of_target(twin);
    // machine_code must be nonzero because machine_accepted says yes to everything for a generic
    // backend, and a generic twin would then be chosen for any machine.
    if (!listed && b != nullptr && b->machine_code != 0 && machine_accepted(b, machine))
      return twin;
  }
  return nullptr;
}

}  // namespace

// Returns the vector that accepted the file (possibly a twin of the one asked) or null with an
// error set. The header is checked from the raw bytes first; only then is the file's state saved
// and replaced. From there on each failure goes through `attempt::fail`, which puts the old state
// back so that another vector can be tried.
const tov_target *tov_elf32_recognise_object(tov *file) {
  const tov_target *target = file->target;
  const tov_elf_backend *backend = tov_elf_backend_of_target(target);
  attempt a{file};
  if (backend == nullptr) return a.fail(true);

  // Kept so that the twin vector can read the file header again from the same place.
  int64_t start = tov_file_position(file);
  uint8_t raw[ELF32_EHDR_SIZE];
  int64_t got = tov_read_bytes(raw, sizeof raw, file);
  if (got != static_cast<int64_t>(sizeof raw)) {
    // A file too short for the header is simply not this format, but a real I/O error is passed on
    // unchanged.
    return a.fail(tov_last_error() != tov_error_system_call);
  }
  tov_bytes ident(raw, sizeof raw);
  // The literal is split because a hexadecimal escape takes every hex digit that follows: in one
  // piece, the E of "ELF" would become part of the escape.
  if (!ident.starts_with("\x7f" "ELF") || raw[EI_CLASS] != ELFCLASS32 ||
      raw[EI_VERSION] != EV_CURRENT)
    return a.fail(true);
  bool little_header = target->header_byte_order == TOV_ENDIAN_LITTLE;
  bool big_header = target->header_byte_order == TOV_ENDIAN_BIG;
  if (!((raw[EI_DATA] == ELFDATA2LSB && little_header) ||
        (raw[EI_DATA] == ELFDATA2MSB && big_header)))
    return a.fail(true);

  // A generic vector asked during ordinary recognition (the default
  // target's, or the registry search after a named input target refused
  // the file) hands a file of a machine with its own (unlisted) twin
  // vector to that twin, so a big-endian MIPS object is read with the MIPS
  // backend; when the twin refuses it, the generic vector goes on as usual.
  if (backend->machine_code == 0 &&
      (file->target_from_default || tov_format_registry_search(file))) {
    // The header has not been converted yet, so e_machine is put together by hand from bytes 18
    // and 19. In a big-endian file the bytes 00 08 give 8, the MIPS machine code.
    uint32_t machine = little_header ? uint32_t{raw[18]} | uint32_t{raw[19]} << 8
                                     : uint32_t{raw[19]} | uint32_t{raw[18]} << 8;
    const tov_target *twin = unlisted_twin_for(target->header_byte_order, machine);
    if (twin != nullptr && tov_file_seek(file, start, 0) == 0) {
      // The twin's recogniser looks at file->target, so the target must be switched before the
      // call. If that recogniser is this function again, it does not enter this block a second
      // time, because unlisted_twin_for returns only vectors with a nonzero machine code.
      file->target = twin;
      const tov_target *r = twin->recognize_format[tov_format_object](file);
      // On success file->target stays on the twin, which is also the vector reported to the
      // caller.
      if (r != nullptr) return r;
      file->target = target;
      // The position is put back to just behind the file header, where it stood before the twin
      // was tried.
      if (tov_file_seek(file, start + sizeof raw, 0) != 0) return a.fail(false);
    }
  }

  // A small arena block marks where this attempt's allocations begin.
  a.save.arena_mark = tov_pool_alloc(file, 1);
  // The mark has to be taken before the state is saved, and both before init_format gives the file
  // fresh ELF data.
  if (a.save.arena_mark == nullptr || !tov_save_object_state(file, &a.save))
    return a.fail(false);
  a.saved = true;
  if (!target->init_format[tov_format_object](file)) return a.fail(false);
  tov_elf_obj_data *d = tov_elf_data(file);
  // Stored once because the later size checks on symbol and relocation tables read it from here; 0
  // still means unknown.
  d->file_size = _tov_elf_file_size(file);
  tov_elf_internal_header *h = &d->header;
  tov_elf32_swap_header_in(file, raw, h);

  if (h->e_type == ET_CORE) return a.fail(true);
  // A relocatable object is described entirely by its sections, so one without a section header
  // table has nothing to offer.
  if (h->e_type == ET_REL && h->e_shoff == 0) return a.fail(true);
  // The table is walked in steps of ELF32_SHDR_SIZE, so any other entry size would put every
  // header after the first in the wrong place.
  if (h->e_shentsize != ELF32_SHDR_SIZE && h->e_shnum != 0) return a.fail(true);
  if (h->e_shoff == 0 && h->e_shnum != 0) return a.fail(true);
  // Program headers of another size would be read as garbage.
  if (h->e_phnum != 0 && h->e_phentsize != ELF32_PHDR_SIZE) return a.fail(true);
  if (backend->size_info->arch_size != 32) return a.fail(true);
  if (!machine_accepted(backend, h->e_machine)) return a.fail(true);

  if (h->e_type == ET_EXEC) file->flags |= TOV_EXEC_P;
  else if (h->e_type == ET_DYN) file->flags |= TOV_DYNAMIC;
  // Only a first guess: the section loop below withdraws the mark if a loaded section's address
  // and offset do not agree modulo the page size.
  if (h->e_phnum != 0) file->flags |= TOV_D_PAGED;

  bool arch_ok = tov_default_set_arch_and_mach(
      file, static_cast<tov_architecture>(backend->architecture), 0);
  // A specific backend must find its architecture. The generic one may carry on without it, since
  // the file's machine may be unknown to the library.
  if (!arch_ok && backend->machine_code != 0) return a.fail(false);
  // The OS ABI byte is compared only when the backend names one; backends with os_abi 0 accept any
  // value.
  if (arch_ok && backend->machine_code != 0 && backend->os_abi != 0 &&
      raw[EI_OSABI] != backend->os_abi)
    return a.fail(true);

  // Zeroed so that it is well defined when the file has no section headers.
  tov_elf_internal_section_header shdr0{};
  // A section-header table that would end beyond 4 GiB cannot be an ELF32
  // file's; its position must not wrap.
  if (h->e_shoff != 0 && h->e_shnum != 0 &&
      uint64_t{h->e_shoff} + uint64_t{h->e_shnum} * ELF32_SHDR_SIZE > UINT32_MAX + uint64_t{1}) {
    tov_set_error(tov_error_file_too_big);
    return a.fail(false);
  }
  // Section header 0 is read by itself first, because it may hold the true counts, and the size of
  // the table is not known until these are resolved.
  if (h->e_shoff != 0) {
    uint8_t sraw[ELF32_SHDR_SIZE];
    if (!_tov_elf_read_at(file, h->e_shoff, sizeof sraw, sraw)) return a.fail(false);
    tov_elf32_swap_section_header_in(file, sraw, &shdr0);
    if (h->e_shnum == 0) {
      // Extended numbering: e_shnum 0 with a table present means that the count is in sh_size of
      // section 0, for example 70000 for a file with that many sections. A zero there as well
      // leaves the table without a length, and the file is refused.
      h->e_shnum = shdr0.sh_size;
      if (h->e_shnum == 0 || h->e_shnum > 0xfffffeff) return a.fail(true);
    }
    if (h->e_shstrndx == 0xffff) h->e_shstrndx = shdr0.sh_link;
    // A zero sh_info carries no extended count, so 0xffff is then taken as the literal number of
    // program headers.
    if (h->e_phnum == 0xffff && shdr0.sh_info != 0) h->e_phnum = shdr0.sh_info;
    if (h->e_shnum != 1) {
      if (h->e_shnum > 76695844u) return a.fail(true);
      // The whole table must lie inside the file; it is read below.
      uint64_t table_end = uint64_t{h->e_shoff} + uint64_t{h->e_shnum} * ELF32_SHDR_SIZE;
      // Repeated from above because e_shnum may just have been replaced by the much larger
      // extended count, which the first check did not see.
      if (table_end > UINT32_MAX + uint64_t{1}) {
        tov_set_error(tov_error_file_too_big);
        return a.fail(false);
      }
      if (d->file_size != 0 && table_end > d->file_size) {
        tov_set_error(tov_error_file_truncated);
        return a.fail(false);
      }
    }
  }

  // Headers are read into scratch memory, then moved where they last
  // (_tov_elf_keep_section_headers): most keep only their section's copy.
  std::unique_ptr<void, decltype(&std::free)> scratch(nullptr, &std::free);
  if (h->e_shnum == 0) {
    // Without sections there can be no section name table, so a nonzero index contradicts the rest
    // of the header.
    if (h->e_shstrndx != 0) return a.fail(true);
  } else {
    uint32_t n = h->e_shnum;
    scratch.reset(tov_heap_alloc_array(n, sizeof(tov_elf_internal_section_header)));
    auto *headers = static_cast<tov_elf_internal_section_header *>(scratch.get());
    // The pointer table comes from the file's pool, unlike the headers it points to, because it
    // stays in use after the scratch block is gone.
    auto **table = static_cast<tov_elf_internal_section_header **>(
        tov_pool_zalloc_array(file, n, sizeof(tov_elf_internal_section_header *)));
    if (headers == nullptr || table == nullptr) return a.fail(false);
    // From here until _tov_elf_keep_section_headers the entries point into `scratch`, so that call
    // must come before any successful return.
    d->sections = table;
    d->section_count = n;
    headers[0] = shdr0;
    table[0] = &headers[0];
    uint8_t *raw_table = nullptr;
    if (n > 1) {
      // Header 0 was read above, so the read starts one entry later and covers n - 1 entries.
      raw_table = _tov_elf_read_alloc(file, uint64_t{h->e_shoff} + ELF32_SHDR_SIZE,
                                      uint64_t{n - 1} * ELF32_SHDR_SIZE);
      if (raw_table == nullptr) return a.fail(false);
    }
    // With n equal to 1 nothing was read; the view is empty and the loop below does not run.
    tov_bytes view(raw_table, uint64_t{n - 1} * ELF32_SHDR_SIZE);
    uint32_t min_page = backend->min_page_size ? backend->min_page_size : 1;
    for (uint32_t i = 1; i < n; ++i) {
      tov_bytes one;
      if (!view.sub(uint64_t{i - 1} * ELF32_SHDR_SIZE, ELF32_SHDR_SIZE, &one)) {
        std::free(raw_table);
        return a.fail(false);
      }
      tov_elf_internal_section_header *s = &headers[i];
      if (big_header)
        swap_section_header_in<true>(file, one.data(), s);
      else
        swap_section_header_in<false>(file, one.data(), s);
      table[i] = s;
      if (s->sh_type == SHT_SYMTAB_SHNDX) ++d->shndx_table_count;
      if (s->sh_type == SHT_SYMTAB || s->sh_type == SHT_DYNSYM) {
        ++d->symbol_table_count;
        uint32_t *first = s->sh_type == SHT_SYMTAB ? &d->first_symtab_index : &d->first_dynsym_index;
        // Index 0 can stand for "none seen yet" because the loop starts at 1. Only the first table
        // of each kind is recorded.
        if (*first == 0) *first = i;
      }
      // sh_link is an index into this same table. Refusing bad values here keeps later code from
      // indexing past `table`.
      if (s->sh_link >= n) {
        std::free(raw_table);
        return a.fail(true);
      }
      // sh_info is a section index only in these cases. In a symbol table, for instance, it is one
      // more than the index of the last local symbol and may well exceed the section count, so it
      // must not be checked in general.
      if (((s->sh_flags & SHF_INFO_LINK) || s->sh_type == SHT_RELA ||
           s->sh_type == SHT_REL) &&
          s->sh_info >= n) {
        std::free(raw_table);
        return a.fail(true);
      }
      // (Asked only while the mark stands: the division is the loop's
      // dearest step, and an object without program headers never has it.)
      if ((file->flags & TOV_D_PAGED) && (s->sh_flags & SHF_ALLOC) && s->sh_type != SHT_NOBITS &&
          s->sh_size != 0) {
        // Demand paging needs address and file offset to be congruent modulo the page size. With
        // 0x1000 pages, address 0x8049100 at offset 0x1100 differs by 0x8048000, a multiple, and
        // is fine; at offset 0x1200 the difference is 0x8047f00 and the mark is dropped. Signed
        // 64-bit arithmetic keeps an offset above the address from wrapping.
        int64_t diff = int64_t{s->sh_addr} - static_cast<int64_t>(s->sh_offset);
        if (diff % static_cast<int64_t>(min_page) != 0) file->flags &= ~TOV_D_PAGED;
      }
    }
    std::free(raw_table);
    if (h->e_shstrndx >= d->section_count) {
      _tov_error_handler("warning: %s has a corrupt string table index - ignoring",
                         file->filename);
      // Index 0 means that there is no name table. The file is still accepted, but the step below
      // that makes sections from the headers is then skipped.
      h->e_shstrndx = 0;
    }
  }

  if (h->e_phnum != 0) {
    // Computed in 64 bits, since e_phnum may have come from the 32-bit sh_info of section 0.
    uint64_t bytes = uint64_t{h->e_phnum} * ELF32_PHDR_SIZE;
    if (uint64_t{h->e_phoff} + bytes > UINT32_MAX + uint64_t{1}) {
      tov_set_error(tov_error_file_too_big);
      return a.fail(false);
    }
    uint8_t *raw_ph = _tov_elf_read_alloc(file, h->e_phoff, bytes);
    if (raw_ph == nullptr) return a.fail(false);
    // The converted headers stay with the file, so they live in its pool; the raw bytes are
    // temporary and are freed after the loop.
    auto *ph = static_cast<tov_elf_internal_program_header *>(tov_pool_zalloc_array(
        file, h->e_phnum, sizeof(tov_elf_internal_program_header)));
    if (ph == nullptr) {
      std::free(raw_ph);
      return a.fail(false);
    }
    tov_bytes view(raw_ph, bytes);
    for (uint32_t i = 0; i < h->e_phnum; ++i) {
      tov_bytes one;
      if (!view.sub(uint64_t{i} * ELF32_PHDR_SIZE, ELF32_PHDR_SIZE, &one)) {
        std::free(raw_ph);
        return a.fail(false);
      }
      tov_elf32_swap_program_header_in(file, one.data(), &ph[i]);
    }
    std::free(raw_ph);
    d->phdr = ph;
  }

  // Library sections are made only when there is a usable name table. Index 0 is the null section
  // and gets none.
  if (h->e_shstrndx != 0 && h->e_shoff != 0) {
    for (uint32_t i = 1; i < d->section_count; ++i) {
      if (!tov_elf_section_from_header(file, i)) return a.fail(false);
    }
    if (!_tov_elf_setup_sections(file)) return a.fail(true);
  }
  // Must follow the creation of the sections, as the headers' `section` links are known only then,
  // and must come before `scratch` is released on return.
  if (scratch && !_tov_elf_keep_section_headers(
                     file, static_cast<tov_elf_internal_section_header *>(scratch.get()), d->section_count))
    return a.fail(false);

  // The backend sees the file with its headers and sections in place and can still refuse it; the
  // saved state is then restored like for any other mismatch.
  if (backend->on_object_recognised != nullptr && !backend->on_object_recognised(file))
    return a.fail(true);

  tov_store_start_address(file, h->e_entry);

  // A relocation table of a debugging section is debugging too.
  for (uint32_t i = 1; i < d->section_count; ++i) {
    tov_elf_internal_section_header *s = d->sections[i];
    // Entries of `sections` may be null by now, so this is checked before the type is read.
    if (s == nullptr || (s->sh_type != SHT_REL && s->sh_type != SHT_RELA)) continue;
    // For relocation sections sh_info names the section to which the relocations apply.
    tov_section *target_section = tov_elf_section_by_index(file, s->sh_info);
    if (target_section != nullptr && (target_section->flags & SEC_DEBUGGING) &&
        s->section != nullptr)
      s->section->flags |= SEC_DEBUGGING;
  }

  // After this the old state can no longer be brought back, so no step that can fail may follow.
  tov_drop_saved_object_state(&a.save);
  return target;
}

const tov_target *tov_elf32_recognise_core(tov *) {
  // Core files are never asked for; refuse like any non-core file.
  tov_set_error(tov_error_wrong_format);
  return nullptr;
}

// ---------------------------------------------------------------------
// Raw symbols.

tov_elf_internal_symbol *tov_elf_get_elf_syms(tov *file,
                                              tov_elf_internal_section_header *symtab_hdr,
                                              uint32_t count, uint32_t first,
                                              tov_elf_internal_symbol *internal,
                                              void *external, void *shndx) {
  if (tov_elf_backend_of(file) == nullptr) TOV_ABORT("tov/elf", "tov_elf_get_elf_syms");
  // A request for zero symbols returns `internal` as it came, which may be null. Null therefore
  // means failure only when count is nonzero.
  if (count == 0) return internal;
  tov_elf_obj_data *d = tov_elf_data(file);
  const tov_elf_internal_section_header *shndx_hdr = nullptr;
  // The extended indices belong to the static symbol table, recognised by the address of its
  // header in the file's data. A copy of that header, or the dynamic table's, gets no extended
  // indices.
  if (symtab_hdr == &d->symtab_hdr && d->symtab_shndx_hdr.sh_size != 0)
    shndx_hdr = &d->symtab_shndx_hdr;

  uint64_t sym_bytes = uint64_t{count} * ELF32_SYM_SIZE;
  uint64_t sym_pos = symtab_hdr->sh_offset + uint64_t{first} * ELF32_SYM_SIZE;
  uint8_t *ext = static_cast<uint8_t *>(external);
  uint8_t *own_ext = nullptr, *own_shndx = nullptr;
  tov_elf_internal_symbol *own_internal = nullptr;
  tov_elf_internal_symbol *result = nullptr;
  // Releases the temporary buffers on every way out. The symbol array made here is freed only on
  // failure; on success it passes to the caller, who must std::free it when `internal` was null.
  auto done = [&](tov_elf_internal_symbol *r) {
    std::free(own_ext);
    std::free(own_shndx);
    if (r == nullptr) std::free(own_internal);
    return r;
  };
  if (ext == nullptr) {
    own_ext = _tov_elf_read_alloc(file, sym_pos, sym_bytes);
    if (own_ext == nullptr) return done(nullptr);
    ext = own_ext;
  } else if (!_tov_elf_read_at(file, sym_pos, sym_bytes, ext)) {
    // A buffer passed in `external` is filled, not taken as input: it must have room for count *
    // ELF32_SYM_SIZE bytes.
    return done(nullptr);
  }
  tov_bytes sym_view(ext, sym_bytes);
  uint8_t *ix = static_cast<uint8_t *>(shndx);
  tov_bytes ix_view;
  if (shndx_hdr != nullptr) {
    // Only the entries inside the extended-index section are read; a
    // symbol beyond them has no entry and is refused below.
    uint64_t ix_bytes = uint64_t{count} * 4;
    uint64_t ix_skip = uint64_t{first} * 4;
    uint64_t ix_avail = shndx_hdr->sh_size > ix_skip ? shndx_hdr->sh_size - ix_skip : 0;
    // Shortened to what is there, in whole 4-byte entries. For 10 symbols and a 30-byte section,
    // 28 bytes are read and symbols 0 to 6 have an entry; symbols 7 to 9 fail only if their index
    // field is 0xffff.
    if (ix_bytes > ix_avail) ix_bytes = ix_avail & ~uint64_t{3};
    uint64_t ix_pos = shndx_hdr->sh_offset + ix_skip;
    if (ix_bytes == 0) {
      // Nothing to read: every symbol that needs an entry is refused.
    } else if (ix == nullptr) {
      own_shndx = _tov_elf_read_alloc(file, ix_pos, ix_bytes);
      if (own_shndx == nullptr) return done(nullptr);
      ix = own_shndx;
    } else if (!_tov_elf_read_at(file, ix_pos, ix_bytes, ix)) {
      return done(nullptr);
    }
    ix_view = tov_bytes(ix, ix_bytes);
  }
  result = internal;
  if (result == nullptr) {
    own_internal = static_cast<tov_elf_internal_symbol *>(
        tov_heap_alloc_array(count, sizeof(tov_elf_internal_symbol)));
    if (own_internal == nullptr) return done(nullptr);
    result = own_internal;
  }
  // The entries' bytes are checked once, as a whole: entry i of the view
  // lies inside it for every i < count.
  tov_bytes all;
  if (!sym_view.sub(0, uint64_t{count} * ELF32_SYM_SIZE, &all)) return done(nullptr);
  const bool big = file->target->header_byte_order == TOV_ENDIAN_BIG;
  // The entries' start in a local whose address is not taken: the byte
  // stores into `result` could otherwise change it for the compiler, and
  // it would be read again for every symbol.
  const uint8_t *const entries = all.data();
  // The plain run (16-bit indices below the reserved ones) in the byte
  // order fixed for the loop; the first other index ends it.
  auto plain_run = [entries, result, count]<bool Big>(uint32_t from) {
    uint32_t i = from;
    for (; i < count; ++i) {
      const uint32_t index =
          load_symbol_fields(entries + size_t{i} * ELF32_SYM_SIZE, Big, &result[i]);
      // The fields of the stopping symbol have been stored already, but its st_shndx has not; the
      // outer loop deals with that symbol and starts the next run behind it.
      if (index >= 0xff00) break;
      result[i].st_shndx = index;
    }
    return i;
  };
  for (uint32_t i = 0; i < count; ++i) {
    // Runs of ordinary symbols are converted here, and only a symbol with a reserved or extended
    // index reaches the code below. If symbol 5 of 8 is SHN_ABS, the run returns 5, that symbol is
    // widened, and the next run starts at 6.
    i = big ? plain_run.template operator()<true>(i) : plain_run.template operator()<false>(i);
    if (i == count) break;
    const uint32_t index =
        load_symbol_fields(entries + size_t{i} * ELF32_SYM_SIZE, big, &result[i]);
    tov_bytes one_ix;
    const void *ix_entry = nullptr;
    if (shndx_hdr != nullptr && ix_view.sub(uint64_t{i} * 4, 4, &one_ix))
      ix_entry = one_ix.data();
    if (!widen_symbol_index(file, index, ix_entry, &result[i])) {
      _tov_error_handler("%B symbol number %lu references nonexistent SHT_SYMTAB_SHNDX section",
                         file, static_cast<unsigned long>(first) + i);
      // One symbol without its extended index fails the whole request, because no section can be
      // named for it.
      tov_set_error(tov_error_bad_value);
      return done(nullptr);
    }
  }
  return done(result);
}

// ---------------------------------------------------------------------
// Symbol tables.

int32_t tov_elf32_read_symbol_table(tov *file, tov_symbol **symbols, bool dynamic) {
  tov_elf_obj_data *d = tov_elf_data(file);
  const tov_elf_backend *backend = tov_elf_backend_of(file);
  tov_elf_internal_section_header *hdr;
  const tov_elf_internal_section_header *verhdr = nullptr;
  if (!dynamic) {
    hdr = &d->symtab_hdr;
  } else {
    hdr = &d->dynsymtab_hdr;
    // Version definitions and references are loaded on the first dynamic read; the null tests keep
    // a later call from loading them again.
    if ((d->dynverdef_section != 0 && d->verdef == nullptr) ||
        (d->dynverref_section != 0 && d->verref == nullptr)) {
      if (!_tov_elf_read_version_tables(file, false)) return -1;
    }
    if (d->dynversym_section != 0) verhdr = &d->dynversym_hdr;
  }

  uint32_t count = hdr->sh_size / ELF32_SYM_SIZE;
  tov_elf_symbol *records = nullptr;
  tov_elf_internal_symbol *isyms = nullptr;
  if (count != 0) {
    isyms = tov_elf_get_elf_syms(file, hdr, count, 0, nullptr, nullptr, nullptr);
    if (isyms == nullptr) return -1;
    records = static_cast<tov_elf_symbol *>(
        tov_pool_zalloc_array(file, count, sizeof(tov_elf_symbol)));
    if (records == nullptr) {
      std::free(isyms);
      return -1;
    }
  }

  uint8_t *versions = nullptr;
  tov_bytes ver_view;
  if (count != 0 && verhdr != nullptr) {
    uint64_t entries = verhdr->sh_size / 2;
    // Version entries run parallel to the symbols, one 16-bit word each. If the numbers differ, no
    // pairing can be trusted, so the symbols are read without versions after a warning.
    if (entries == count) {
      versions = _tov_elf_read_alloc(file, verhdr->sh_offset, verhdr->sh_size);
      if (versions == nullptr) {
        std::free(isyms);
        return -1;
      }
      ver_view = tov_bytes(versions, verhdr->sh_size);
    } else {
      _tov_error_handler("%s: version count (%ld) does not match symbol count (%ld)",
                         file->filename, static_cast<long>(entries), static_cast<long>(count));
    }
  }

  // In executables and shared objects st_value is an address, while tov_symbol values are relative
  // to their section. Relocatable files already store section offsets.
  bool relative = (file->flags & (TOV_EXEC_P | TOV_DYNAMIC)) != 0;
  for (uint32_t i = 1; i < count; ++i) {
    // Symbol 0 is the reserved null entry and gets no record, so ELF symbol i is found at
    // records[i - 1]. The relocation reader relies on the same shift.
    tov_elf_symbol *rec = &records[i - 1];
    const tov_elf_internal_symbol &is = isyms[i];
    rec->internal_elf_sym = is;
    tov_symbol *sym = &rec->symbol;
    sym->owner = file;
    sym->name = tov_elf_symbol_name_of(file, hdr, &is, nullptr);
    sym->value = is.st_value;
    if (is.st_shndx == SHN_UNDEF) {
      sym->section = &tov_und_section;
    } else if (is.st_shndx == SHN_ABS) {
      sym->section = &tov_abs_section;
    } else if (is.st_shndx == SHN_COMMON) {
      sym->section = &tov_com_section;
      if (file->flags & TOV_PLUGIN) {
        tov_section *c = tov_section_by_name(file, "COMMON");
        if (c == nullptr) {
          c = tov_new_section_with_flags(file, "COMMON", 0x209001);
          if (c == nullptr) {
            std::free(isyms);
            std::free(versions);
            return -1;
          }
        }
        sym->section = c;
      }
      // For a common symbol st_value holds the alignment. The library symbol carries the size
      // instead; the alignment remains available in internal_elf_sym.
      sym->value = is.st_size;
    } else {
      sym->section = tov_elf_section_by_index(file, is.st_shndx);
      // An index that leads to no library section falls back to the absolute section, so
      // sym->section is never null for the subtraction below.
      if (sym->section == nullptr) sym->section = &tov_abs_section;
    }
    // For example, st_value 0x8049010 in a section at 0x8049000 becomes 0x10.
    if (relative) sym->value -= sym->section->vma;

    switch (elf_st_bind(is.st_info)) {
      case STB_LOCAL: sym->flags |= TOVSYM_LOCAL; break;
      case STB_GLOBAL:
        // Undefined and common symbols get no global flag, since their section already tells what
        // they are.
        if (is.st_shndx != SHN_UNDEF && is.st_shndx != SHN_COMMON) sym->flags |= TOVSYM_GLOBAL;
        break;
      case STB_WEAK: sym->flags |= TOVSYM_WEAK; break;
      case STB_GNU_UNIQUE: sym->flags |= TOVSYM_GNU_UNIQUE; break;
    }
    switch (elf_st_type(is.st_info)) {
      case STT_OBJECT: case STT_COMMON: sym->flags |= TOVSYM_OBJECT; break;
      case STT_FUNC: sym->flags |= TOVSYM_FUNCTION; break;
      case STT_SECTION: sym->flags |= TOVSYM_SECTION_SYM | TOVSYM_DEBUGGING; break;
      case STT_FILE: sym->flags |= TOVSYM_FILE | TOVSYM_DEBUGGING; break;
      case STT_TLS: sym->flags |= TOVSYM_THREAD_LOCAL; break;
      case STT_RELC: sym->flags |= TOVSYM_RELC; break;
      case STT_SRELC: sym->flags |= TOVSYM_SRELC; break;
      case STT_GNU_IFUNC: sym->flags |= TOVSYM_GNU_INDIRECT_FUNCTION; break;
      default: break;
    }
    if (dynamic) sym->flags |= TOVSYM_DYNAMIC;
    if (versions != nullptr) {
      tov_bytes one;
      if (ver_view.sub(uint64_t{i} * 2, 2, &one)) {
        tov_elf_internal_versym v;
        tov_elf_swap_versym_in(file, one.data(), &v);
        rec->version = v.vs_vers;
      }
    }
    // Called after section, value, flags and version are set, so the backend can adjust the
    // finished symbol.
    if (backend->on_symbol_read != nullptr) backend->on_symbol_read(file, sym);
  }
  if (backend->on_symbol_table_read != nullptr)
    backend->on_symbol_table_read(file, records, count);

  uint32_t n = count ? count - 1 : 0;
  if (symbols != nullptr) {
    for (uint32_t i = 0; i < n; ++i) symbols[i] = &records[i].symbol;
    // The array ends with a null pointer, even when the table is empty.
    symbols[n] = nullptr;
  }
  std::free(versions);
  std::free(isyms);
  return static_cast<int32_t>(n);
}

namespace {
// Room for the symbols of a table, or -1 ("File truncated") when the table
// does not lie inside the file: a crafted size must not size the buffer.
int64_t symbol_pointer_bound(tov *file, const tov_elf_internal_section_header &hdr) {
  uint64_t file_size = tov_elf_data(file)->file_size;
  if (file_size != 0 && !tov_range_fits(hdr.sh_offset, hdr.sh_size, file_size)) {
    tov_set_error(tov_error_file_truncated);
    return -1;
  }
  // The file's count includes the null symbol, whose place serves for the closing null pointer: a
  // 160-byte table has 10 entries, giving 9 pointers and the terminator. An empty table still
  // needs one slot.
  uint64_t n = hdr.sh_size / ELF32_SYM_SIZE;
  return static_cast<int64_t>((n > 0 ? n : 1) * sizeof(tov_symbol *));
}
}  // namespace

int64_t _tov_elf_symbol_table_bound(tov *file) {
  return symbol_pointer_bound(file, tov_elf_data(file)->symtab_hdr);
}

int64_t _tov_elf_dynamic_symbol_table_bound(tov *file) {
  tov_elf_obj_data *d = tov_elf_data(file);
  // Section index 0 means that the file has no dynamic symbol table, and asking for one is an
  // error, not an empty result.
  if (d->dynsymtab_section == 0) {
    tov_set_error(tov_error_invalid_operation);
    return -1;
  }
  return symbol_pointer_bound(file, d->dynsymtab_hdr);
}

int32_t _tov_elf_collect_symbols(tov *file, tov_symbol **symbols) {
  const tov_elf_backend *b = tov_elf_backend_of(file);
  int32_t n = b->size_info->slurp_symbol_table(file, symbols, false);
  // Stored only on success. The relocation reader checks symbol indices against this count, so the
  // symbols have to be collected before the relocations.
  if (n >= 0) file->symbol_count = static_cast<uint32_t>(n);
  return n;
}

int32_t _tov_elf_collect_dynamic_symbols(tov *file, tov_symbol **symbols) {
  tov_elf_obj_data *d = tov_elf_data(file);
  if (d->dynsymtab_section == 0) {
    tov_set_error(tov_error_invalid_operation);
    return -1;
  }
  const tov_elf_backend *b = tov_elf_backend_of(file);
  int32_t n = b->size_info->slurp_symbol_table(file, symbols, true);
  if (n >= 0) file->dynamic_symbol_count = static_cast<uint32_t>(n);
  return n;
}

// ---------------------------------------------------------------------
// Relocations.

namespace {

bool read_reloc_section(tov *file, tov_section *section,
                        const tov_elf_internal_section_header *rel_hdr, uint32_t count,
                        tov_reloc_entry *out, tov_symbol **symbols, bool dynamic) {
  const tov_elf_backend *b = tov_elf_backend_of(file);
  uint64_t bytes = rel_hdr->sh_size;
  // The count must fit the table's size. The product is formed in 64 bits, so it cannot wrap and
  // slip past the test.
  if (rel_hdr->sh_entsize != 0 && uint64_t{count} * rel_hdr->sh_entsize > bytes) {
    tov_set_error(tov_error_bad_value);
    return false;
  }
  uint8_t *raw = _tov_elf_read_alloc(file, rel_hdr->sh_offset, bytes);
  if (raw == nullptr) return false;
  TOV_ASSERT(kModule, rel_hdr->sh_entsize == ELF32_RELA_SIZE ||
                          rel_hdr->sh_entsize == ELF32_REL_SIZE);
  // The entry size, not the section type, decides whether the records carry an addend.
  bool rela = rel_hdr->sh_entsize == ELF32_RELA_SIZE;
  uint32_t entsize = rela ? ELF32_RELA_SIZE : ELF32_REL_SIZE;
  uint32_t symcount = dynamic ? file->dynamic_symbol_count : file->symbol_count;
  // Static relocations of a linked file hold addresses and are made relative to the section they
  // apply to. For dynamic ones `section` is the relocation table itself, so its vma would be the
  // wrong base and the address is kept.
  bool relative = !dynamic && (file->flags & (TOV_EXEC_P | TOV_DYNAMIC)) != 0;
  tov_bytes view(raw, bytes);
  for (uint32_t i = 0; i < count; ++i) {
    tov_bytes one;
    // Entries are spaced by the header's sh_entsize, while the number of bytes looked at is that
    // of the record layout chosen above.
    if (!view.sub(uint64_t{i} * rel_hdr->sh_entsize, entsize, &one)) {
      std::free(raw);
      tov_set_error(tov_error_bad_value);
      return false;
    }
    tov_elf_internal_reloc r;
    if (rela) tov_elf32_swap_rela_in(file, one.data(), &r);
    else tov_elf32_swap_rel_in(file, one.data(), &r);
    tov_reloc_entry *e = &out[i];
    e->address = r.r_offset;
    if (relative) e->address -= section->vma;
    uint32_t symindex = elf32_r_sym(r.r_info);
    if (symindex == 0) {
      // Symbol index 0 means that the relocation uses no symbol; the absolute section's symbol
      // stands in for it.
      e->symbol_slot = tov_abs_section.symbol_slot;
    } else if (symindex > symcount || symbols == nullptr) {
      _tov_error_handler("%s(%s): relocation %d has invalid symbol index %ld",
                         file->filename, section->name, static_cast<int>(i),
                         static_cast<long>(symindex));
      e->symbol_slot = tov_abs_section.symbol_slot;
    } else {
      // The entry points into the caller's array and not at the symbol itself, so that array must
      // live as long as the relocations are used.
      e->symbol_slot = &symbols[symindex - 1];
    }
    e->addend = static_cast<tov_vma>(r.r_addend);
    // The backend hook matching the record kind is preferred. If it is missing, the other one is
    // used; with neither, the entry keeps the state it has here.
    if (rela && b->rela_info_to_howto != nullptr) b->rela_info_to_howto(file, e, &r);
    else if (b->rel_info_to_howto != nullptr) b->rel_info_to_howto(file, e, &r);
    else if (b->rela_info_to_howto != nullptr) b->rela_info_to_howto(file, e, &r);
  }
  std::free(raw);
  return true;
}

// A missing header or an entry size of 0 counts as an empty table, which also avoids a division by
// zero.
uint32_t entries_of(const tov_elf_internal_section_header *h) {
  return (h == nullptr || h->sh_entsize == 0) ? 0 : h->sh_size / h->sh_entsize;
}

}  // namespace

bool tov_elf32_read_relocs(tov *file, tov_section *section, tov_symbol **symbols,
                           bool dynamic) {
  // Relocations are read once per section. A later call returns the same entries even if it passes
  // another `symbols` array, so their slots still point into the first one.
  if (section->relocation != nullptr) return true;
  tov_elf_section_data *sd = tov_elf_section_data_of(section);
  const tov_elf_internal_section_header *rel_hdr, *rela_hdr;
  uint32_t rel_count, rela_count;
  if (!dynamic) {
    if (!(section->flags & SEC_RELOC) || section->reloc_count == 0) return true;
    rel_hdr = sd->rel.hdr;
    rela_hdr = sd->rela.hdr;
    rel_count = entries_of(rel_hdr);
    rela_count = entries_of(rela_hdr);
    // reloc_count was set when the section was made and must agree with the tables, because
    // callers size their pointer arrays from it.
    TOV_ASSERT(kModule, uint64_t{rel_count} + rela_count == section->reloc_count);
    TOV_ASSERT(kModule, (rel_hdr != nullptr && section->rel_filepos == rel_hdr->sh_offset) ||
                            (rela_hdr != nullptr && section->rel_filepos == rela_hdr->sh_offset));
  } else {
    if (section->size == 0 || sd == nullptr) return true;
    // In dynamic mode the section is the relocation table, so its own header describes the
    // entries, whether REL or RELA.
    rel_hdr = &sd->this_hdr;
    rel_count = entries_of(rel_hdr);
    rela_hdr = nullptr;
    rela_count = 0;
  }
  // The tables must lie in the file before room is made for their entries.
  uint64_t file_size = tov_elf_data(file)->file_size;
  for (const tov_elf_internal_section_header *h : {rel_hdr, rela_hdr}) {
    if (h != nullptr && entries_of(h) != 0 && file_size != 0 &&
        !tov_range_fits(h->sh_offset, h->sh_size, file_size)) {
      tov_set_error(tov_error_file_truncated);
      return false;
    }
  }
  uint64_t total = uint64_t{rel_count} + rela_count;
  auto *entries = static_cast<tov_reloc_entry *>(
      tov_pool_zalloc_array(file, total ? total : 1, sizeof(tov_reloc_entry)));
  if (entries == nullptr) return false;
  if (rel_hdr != nullptr && rel_count != 0 &&
      !read_reloc_section(file, section, rel_hdr, rel_count, entries, symbols, dynamic))
    return false;
  // When a section has both kinds of table, the RELA entries follow the REL entries in one array:
  // with 3 REL and 2 RELA records they take slots 3 and 4.
  if (rela_hdr != nullptr && rela_count != 0 &&
      !read_reloc_section(file, section, rela_hdr, rela_count, entries + rel_count, symbols,
                          dynamic))
    return false;
  // Set only after both tables were read, so that a failed attempt is not mistaken for a finished
  // one by the test at the top.
  section->relocation = entries;
  if (dynamic) section->reloc_count = static_cast<uint32_t>(total);
  return true;
}

int64_t _tov_elf_reloc_bound(tov *file, tov_section *section) {
  // A table the file does not hold sizes nothing (the caller would
  // allocate for a count the file cannot back).
  if (!_tov_elf_reloc_tables_in_file(file, section)) return -1;
  // One pointer per relocation plus the closing null; three relocations need four pointers.
  return (int64_t{section->reloc_count} + 1) * static_cast<int64_t>(sizeof(tov_reloc_entry *));
}

int32_t _tov_elf_collect_section_relocs(tov *file, tov_section *section,
                                        tov_reloc_entry **relocs, tov_symbol **symbols) {
  const tov_elf_backend *b = tov_elf_backend_of(file);
  if (!b->size_info->slurp_reloc_table(file, section, symbols, false)) return -1;
  // The section may have been left without entries although the read succeeded, and reloc_count
  // must not be used to index a null array.
  uint32_t n = section->relocation != nullptr ? section->reloc_count : 0;
  for (uint32_t i = 0; i < n; ++i) relocs[i] = &section->relocation[i];
  relocs[n] = nullptr;
  return static_cast<int32_t>(n);
}

namespace {
bool is_dynamic_reloc_section(tov_elf_obj_data *d, tov_section *s) {
  tov_elf_section_data *sd = tov_elf_section_data_of(s);
  // Dynamic relocation tables are recognised by their link to the dynamic symbol table. The
  // REL/RELA test is needed because other sections, such as the hash and version tables, link
  // there too.
  return sd != nullptr && sd->this_hdr.sh_link == d->dynsymtab_section &&
         (sd->this_hdr.sh_type == SHT_REL || sd->this_hdr.sh_type == SHT_RELA);
}
}  // namespace

int64_t _tov_elf_dynamic_reloc_bound(tov *file) {
  tov_elf_obj_data *d = tov_elf_data(file);
  if (d->dynsymtab_section == 0) {
    tov_set_error(tov_error_invalid_operation);
    return -1;
  }
  // Starts at 1 for the closing null pointer, so a file without dynamic relocations still gets
  // room for it.
  int64_t total = 1;
  for (tov_section *s = file->sections; s != nullptr; s = s->next)
    if (is_dynamic_reloc_section(d, s)) total += entries_of(&tov_elf_section_data_of(s)->this_hdr);
  return total * static_cast<int64_t>(sizeof(tov_reloc_entry *));
}

// Gathers the relocations of every dynamic table into one list in section order. It chooses tables
// by the same test as _tov_elf_dynamic_reloc_bound, so an array of that size holds the entries and
// the terminator. The dynamic symbols must have been collected first, since their count limits the
// valid symbol indices.
int32_t _tov_elf_collect_dynamic_relocs(tov *file, tov_reloc_entry **relocs,
                                        tov_symbol **symbols) {
  tov_elf_obj_data *d = tov_elf_data(file);
  if (d->dynsymtab_section == 0) {
    tov_set_error(tov_error_invalid_operation);
    return -1;
  }
  const tov_elf_backend *b = tov_elf_backend_of(file);
  int32_t total = 0;
  for (tov_section *s = file->sections; s != nullptr; s = s->next) {
    if (!is_dynamic_reloc_section(d, s)) continue;
    if (!b->size_info->slurp_reloc_table(file, s, symbols, true)) return -1;
    uint32_t n = s->relocation != nullptr ? s->reloc_count : 0;
    for (uint32_t i = 0; i < n; ++i) relocs[total++] = &s->relocation[i];
  }
  relocs[total] = nullptr;
  return total;
}

// Puts every relocation in the same class, 0, whatever the record holds.
int _tov_elf_plain_reloc_class(const tov_elf_internal_reloc *) { return 0; }

// ---------------------------------------------------------------------
// The ELF32 size table.

const tov_elf_size_info elf32_size_info = {
    .sizeof_ehdr = ELF32_EHDR_SIZE,
    .sizeof_phdr = ELF32_PHDR_SIZE,
    .sizeof_shdr = ELF32_SHDR_SIZE,
    .sizeof_rel = ELF32_REL_SIZE,
    .sizeof_rela = ELF32_RELA_SIZE,
    .sizeof_sym = ELF32_SYM_SIZE,
    .sizeof_dyn = ELF32_DYN_SIZE,
    .sizeof_note = 13,
    .sizeof_hash_entry = 4,
    .int_rels_per_ext_rel = 1,
    .arch_size = 32,
    .log_file_align = 2,
    .elfclass = ELFCLASS32,
    .ev_current = EV_CURRENT,
    .write_out_phdrs = tov_elf32_write_program_headers,
    .write_shdrs_and_ehdr = tov_elf32_write_headers,
    .checksum_contents = tov_elf32_digest_contents,
    .write_relocs = tov_elf32_write_relocs,
    .swap_symbol_in = tov_elf32_swap_symbol_in,
    .swap_symbol_out = tov_elf32_swap_symbol_out,
    .slurp_reloc_table = tov_elf32_read_relocs,
    .slurp_symbol_table = tov_elf32_read_symbol_table,
    .swap_dyn_in = tov_elf32_swap_dynamic_in,
    .swap_dyn_out = tov_elf32_swap_dynamic_out,
    .swap_reloc_in = tov_elf32_swap_rel_in,
    .swap_reloc_out = tov_elf32_swap_rel_out,
    .swap_reloca_in = tov_elf32_swap_rela_in,
    .swap_reloca_out = tov_elf32_swap_rela_out,
};
