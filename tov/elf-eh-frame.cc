// `.eh_frame` parsing, editing, offset mapping and writing (see
// tov/elf-eh-frame.h).  Parsing reads every record through a bounded view
// and checks the relocation cursor of the section at each field; editing
// decides which entries stay and where; writing moves the kept entries to
// their new offsets and corrects the fields that depend on them (lengths,
// CIE pointers, pc-relative pointers).
#include "tov/elf-eh-frame.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tov/bytes.h"
#include "tov/elf-dynamic.h"
#include "tov/elf-gc.h"
#include "tov/elflink.h"
#include "tov/genlink.h"
#include "tov/libtov.h"
#include "tov/opncls.h"
#include "tov/section.h"

// What CIE merging compares: every field that reaches the output, as one
// byte string.
struct tov_eh_cie_record {
  std::string key;           // fields before the personality is resolved
  uint32_t personality;      // index of the personality relocation
  bool has_personality;
  bool never_merge;          // initial instructions longer than 50 bytes
  bool augmentation_z;       // FDEs carry an augmentation length
  // The entry this record describes. The entry points back through `record` until the section's
  // first edit.
  tov_eh_frame_entry *cie_entry;
};

struct tov_eh_frame_hdr_info {
  // Maps a full key, with output section and resolved personality, to the first CIE kept for it.
  // It spans all input sections, which is how a CIE of one file can serve FDEs of another.
  std::unordered_map<std::string, tov_eh_frame_entry *> cie_table;  // looked up only
  std::unordered_set<const tov_section *> last_sections;             // looked up only
  tov_section *hdr_section = nullptr;
  // The compact `.eh_frame_entry` tables of this round, ordered by the
  // address of their code once parsing ends.
  std::vector<tov_section *> entry_sections;
  std::unordered_set<const tov_section *> unrecordable;  // reported once; looked up only
  bool merge_cies = false;
  // Once set, further `.eh_frame` sections are not parsed; the compact tables are still recorded
  // anew each round.
  bool parsed = false;
  // The search table of --eh-frame-hdr: cleared by a section that could
  // not be parsed or an FDE whose initial location cannot be decoded.
  bool table = true;
  // Compared at the end with the number of rows in `fdes`: a difference means that the rows do not
  // fit the space laid out.
  uint32_t table_count = 0;  // FDEs the header was sized for
  struct fde_address {
    uint32_t initial_location, fde;
  };
  std::vector<fde_address> fdes;      // filled while `.eh_frame` is written
  tov_section *eh_frame_output = nullptr;  // the output section of the first kept FDE
  bool symbol_defined = false;             // __GNU_EH_FRAME_HDR
};

tov_eh_frame_hdr_info *tov_eh_frame_info_of(tov_link_info *info) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  if (t == nullptr) return nullptr;
  // Created on first use and owned by the hash table. Null comes back only for a table that is not
  // ELF, so callers need no separate setup step.
  if (t->eh_frame_info == nullptr) t->eh_frame_info = new tov_eh_frame_hdr_info;
  return static_cast<tov_eh_frame_hdr_info *>(t->eh_frame_info);
}

void tov_eh_release_frame_info(void *eh_frame_info) {
  // The hash table holds a void pointer because the type is private to this module; it must be
  // deleted here, where its destructor is known.
  delete static_cast<tov_eh_frame_hdr_info *>(eh_frame_info);
}

// ---------------------------------------------------------------------
// Encodings and instructions.

namespace {

constexpr uint8_t DW_EH_PE_omit = 0xff;
constexpr uint8_t DW_EH_PE_absptr = 0x00;
constexpr uint8_t DW_EH_PE_pcrel = 0x10;
constexpr uint8_t DW_EH_PE_datarel = 0x30;
constexpr uint8_t DW_EH_PE_aligned = 0x50;

// Returns value and length, with length 0 for a number that does not end before `end` or does not
// fit 32 bits. The bytes e5 8e 26 give 0x65 + (0x0e << 7) + (0x26 << 14) = 624485 with length 3.
tov_eh_uleb leb(const uint8_t *p, const uint8_t *end, bool is_signed) {
  uint32_t v = 0;
  unsigned shift = 0;
  for (const uint8_t *q = p; q < end; ++q) {
    uint8_t b = *q;
    // 32 bits of result: a fifth byte may place only the top four bits.
    if (shift >= 32 || (shift == 28 && (b & 0x70) != 0 &&
                        (!is_signed || (b & 0x70) != 0x70)))
      return {0, 0};
    v |= uint32_t(b & 0x7f) << shift;
    shift += 7;
    if ((b & 0x80) == 0) {
      // Bit 0x40 of the last byte is the sign. The byte 7c gives 124 with shift 7, and setting the
      // bits from 7 up makes it -4. The test on `shift` avoids shifting a 32-bit value by 32 or
      // more.
      if (is_signed && shift < 32 && (b & 0x40)) v |= ~uint32_t{0} << shift;
      return {v, static_cast<uint32_t>(q - p + 1)};
    }
  }
  return {0, 0};
}

}  // namespace

tov_eh_uleb tov_eh_get_uleb128(const uint8_t *p, const uint8_t *end) { return leb(p, end, false); }
tov_eh_uleb tov_eh_get_sleb128(const uint8_t *p, const uint8_t *end) { return leb(p, end, true); }

uint32_t tov_eh_encoding_width(uint8_t encoding, uint32_t pointer_size) {
  // This refuses the two highest application values, and with them the "omit" encoding 0xff.
  // Callers take width 0 to mean that the field cannot be read.
  if ((encoding & 0x60) == 0x60) return 0;
  // The mask drops the sign bit 0x08, so 0x03 and 0x0b both give 4 bytes. LEB128 formats have no
  // fixed width and end in the default case.
  switch (encoding & 7) {
    case 0: return pointer_size;
    case 2: return 2;
    case 3: return 4;
    case 4: return 8;
    default: return 0;
  }
}

// Returns the length of the instruction with its opcode byte, or 0 if it is unknown or runs past
// `end`. `width` is the size of an encoded address in the entry being read.
uint32_t tov_eh_skip_cfa_instruction(const uint8_t *p, const uint8_t *end, uint32_t width) {
  if (p >= end) return 0;
  const uint8_t *q = p + 1;
  auto skip_leb = [&]() {
    // Operands are skipped, not used: any length is accepted up to the end.
    while (q < end && (*q & 0x80)) ++q;
    // The loop above stopped at the end of the bytes, so the last byte of the number is absent and
    // the instruction is cut short.
    if (q >= end) return false;
    ++q;
    return true;
  };
  auto skip_bytes = [&](uint64_t n) {
    // The count is compared with the bytes left before `q` moves, so a huge block length cannot
    // carry the pointer past the end.
    if (n > static_cast<uint64_t>(end - q)) return false;
    q += n;
    return true;
  };
  uint8_t op = *p;
  // In these two groups the low six bits of the opcode hold the operand and no further byte is
  // needed.
  if ((op & 0xc0) == 0x40 || (op & 0xc0) == 0xc0) return 1;
  // Here the low six bits hold one operand and a LEB128 number follows as the other.
  if ((op & 0xc0) == 0x80) return skip_leb() ? static_cast<uint32_t>(q - p) : 0;
  bool ok;
  // The remaining opcodes are grouped by the shape of their operands, not by meaning: none, one or
  // two LEB128 numbers, fixed bytes, or a counted block.
  switch (op) {
    case 0x00: case 0x0a: case 0x0b: case 0x2d:
      ok = true; break;
    case 0x06: case 0x07: case 0x08: case 0x0d: case 0x0e: case 0x13: case 0x2e:
      ok = skip_leb(); break;
    case 0x05: case 0x09: case 0x0c: case 0x11: case 0x12: case 0x14: case 0x15: case 0x2f:
      ok = skip_leb() && skip_leb(); break;
    // The operand is an address in the FDE's encoding, so it cannot be skipped when that width is
    // unknown.
    case 0x01: ok = width != 0 && skip_bytes(width); break;
    case 0x02: ok = skip_bytes(1); break;
    case 0x03: ok = skip_bytes(2); break;
    case 0x04: ok = skip_bytes(4); break;
    case 0x1d: ok = skip_bytes(8); break;
    case 0x0f: {
      tov_eh_uleb n = tov_eh_get_uleb128(q, end);
      // The comma steps over the length before the block is skipped. For 0f 03 aa bb cc the result
      // is 1 + 1 + 3 = 5.
      ok = n.length != 0 && (q += n.length, skip_bytes(n.value));
      break;
    }
    case 0x10: case 0x16: {
      // One number comes ahead of the counted block in this group.
      if (!skip_leb()) return 0;
      tov_eh_uleb n = tov_eh_get_uleb128(q, end);
      ok = n.length != 0 && (q += n.length, skip_bytes(n.value));
      break;
    }
    default: ok = false;
  }
  return ok ? static_cast<uint32_t>(q - p) : 0;
}

uint32_t _tov_elf_eh_frame_pointer_size(tov *file, tov_section *) {
  // Byte 4 of the ELF identification is the file class, and 2 means 64-bit. A file that is not ELF
  // gets 4.
  return tov_is_elf(file) && tov_elf_data(file)->header.e_ident[4] == 2 ? 8 : 4;
}

bool _tov_elf_eh_frame_may_be_relative(tov *, tov_link_info *, tov_section *) { return true; }

namespace {

uint32_t pointer_size_of(tov *file, tov_section *section) {
  const tov_elf_backend *b = tov_elf_backend_of(file);
  // Zero says that there is no ELF back end. Parsing and writing both refuse to go on with it,
  // since padding and pointer widths depend on this size.
  if (b == nullptr) return 0;
  if (b->eh_frame_address_size != nullptr) return b->eh_frame_address_size(file, section);
  return _tov_elf_eh_frame_pointer_size(file, section);
}

bool big_endian(const tov *file) { return tov_is_elf(file) && tov_elf_data(file)->header.e_ident[5] == 2; }

int64_t get_encoded(const uint8_t *p, uint32_t width, bool is_signed, bool big) {
  uint64_t v = 0;
  // The most significant byte is taken first, which in a little-endian file is the last one. The
  // bytes fe ff with width 2 give 0xfffe, or -2 when signed.
  for (uint32_t i = 0; i < width; ++i) v = (v << 8) | p[big ? i : width - 1 - i];
  // Eight-byte values already fill the result; leaving them out also avoids a shift by 64.
  if (is_signed && width < 8 && (v >> (width * 8 - 1)) & 1) v |= ~uint64_t{0} << (width * 8);
  return static_cast<int64_t>(v);
}

void put_encoded(uint8_t *p, uint32_t width, uint64_t v, bool big) {
  // Only the low `width` bytes are stored, so a negative distance passed as unsigned comes out in
  // two's complement.
  for (uint32_t i = 0; i < width; ++i) p[big ? width - 1 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}

void parse_error(tov_link_info *info, tov *input, tov_section *section) {
  // The flag is cleared even when no message can be printed, and nothing in this module sets it
  // again: one bad section costs the whole link its search table.
  if (tov_eh_frame_hdr_info *hi = tov_eh_frame_info_of(info)) hi->table = false;
  if (info != nullptr && info->callbacks != nullptr && info->callbacks->print_error != nullptr)
    info->callbacks->print_error("%P: error in %B(%A); no .eh_frame_hdr table will be created.\n",
                                 input, section);
}

// The relocation cursor while parsing.
struct reloc_cursor {
  // The cursor moves the caller's cookie itself, because the hook that finds a relocation's target
  // reads the current position from there.
  tov_elf_reloc_cookie *c;
  // A relocation whose info word is zero counts as absent here, wherever it points.
  bool none_before(uint64_t p) const {
    return c->current == nullptr || c->current >= c->end || c->current->r_offset >= p ||
           c->current->r_info == 0;
  }
  void skip_before(uint64_t p) {
    while (c->current != nullptr && c->current < c->end && c->current->r_offset < p) ++c->current;
  }
  bool at(uint64_t p) const {
    return c->current != nullptr && c->current < c->end && c->current->r_offset == p;
  }
  // An index outlives the cookie's pointers: later passes add it to their own relocation array to
  // start at the right place.
  uint32_t index() const { return c->relocs != nullptr ? static_cast<uint32_t>(c->current - c->relocs) : 0; }
};

// Values go into the key in host byte order, which is enough because keys are compared only within
// one link.
void append(std::string *key, const void *p, size_t n) { key->append(static_cast<const char *>(p), n); }
template <class T> void append_value(std::string *key, T v) { append(key, &v, sizeof v); }

// The parse proper; false on any failed requirement.
bool parse(tov *input, tov_link_info *info, tov_section *sec, tov_elf_reloc_cookie *cookie,
           const uint8_t *data, uint64_t size, tov_eh_frame_hdr_info *hi,
           tov_eh_frame_section_info **out, std::vector<tov_eh_cie_record> *records) {
  tov_bytes v(data, size);
  bool big = big_endian(input);
  uint32_t ptr = pointer_size_of(input, sec);
  if (ptr == 0) return false;

  // Count.
  uint32_t entries = 0, cies = 0;
  for (uint64_t off = 0; off < size;) {
    uint32_t len, id;
    // A length of 0xffffffff announces the 64-bit record format, which is not handled; the section
    // is then refused as a whole.
    if (!v.u32(off, big, &len) || len == 0xffffffffu) return false;
    ++entries;
    // Counting stops at the terminator. The second pass then insists that the terminator is the
    // end of the section.
    if (len == 0) break;
    if (!v.u32(off + 4, big, &id)) return false;
    // In `.eh_frame` an id of zero marks a CIE; in an FDE the same word is the distance back to
    // its CIE.
    if (id == 0) ++cies;
    // Kept entries are written padded to the pointer size: a record that
    // does not fill its padding would grow past its own bytes.
    if ((uint64_t{len} + 4) % ptr != 0) return false;
    if (!v.has(off + 4, len)) return false;
    off += 4 + uint64_t{len};
  }
  auto *si = static_cast<tov_eh_frame_section_info *>(
      tov_pool_zalloc(input, sizeof(tov_eh_frame_section_info)));
  // The count is set before the second pass because clean-up after a failure uses it to tell which
  // list entries belong to this section. It needs the full array, not just the part filled so far.
  if (si != nullptr) si->count = entries;
  auto *ents = static_cast<tov_eh_frame_entry *>(
      tov_pool_zalloc_array(input, entries ? entries : 1, sizeof(tov_eh_frame_entry)));
  if (si == nullptr || ents == nullptr) return false;
  records->clear();
  // Entries will hold pointers to these records, so the vector must not reallocate. The first pass
  // counted the CIEs, which makes this reservation large enough.
  records->reserve(cies);
  si->entries = ents;
  *out = si;
  // CIEs by offset, for the FDEs that name them.
  std::unordered_map<uint64_t, std::pair<tov_eh_frame_entry *, size_t>> cie_at;  // looked up only

  reloc_cursor rc{cookie};
  const uint8_t *end = data + size;
  uint32_t n = 0;
  for (uint64_t off = 0; off < size && n < entries;) {
    tov_eh_frame_entry *e = &ents[n];
    e->offset = static_cast<uint32_t>(off);
    uint32_t len;
    if (!v.u32(off, big, &len) || !v.has(off + 4, len)) return false;
    // The first relocation not yet consumed when the record starts. Marking and editing go back to
    // it to find the relocations of this entry.
    e->reloc_index = rc.index();
    // For now the size covers the whole record; it is cut back to the last real instruction
    // further down. A terminator keeps size 4, and that value identifies it from then on.
    e->size = len + 4;
    uint64_t rec_end = off + 4 + uint64_t{len};
    if (len == 0) {
      // A terminator in the middle would hide the records after it from readers, so it must close
      // the section.
      if (rec_end != size || !rc.none_before(rec_end)) return false;
      ++n;
      break;
    }
    uint32_t id;
    if (!v.u32(off + 4, big, &id)) return false;
    // Skips the length word and the id word. Offsets of fields inside a record are counted from
    // this position.
    uint64_t p = off + 8;
    uint8_t fde_width = 0;
    const uint8_t *insns;
    if (id == 0) {
      e->is_cie = 1;
      records->emplace_back();
      tov_eh_cie_record &r = records->back();
      r.cie_entry = e;
      cie_at[off] = {e, records->size() - 1};
      uint8_t version;
      if (!v.u8(p, &version) || (version != 1 && version != 3 && version != 4)) return false;
      ++p;
      std::string_view aug;
      // The string must end inside its own record, not merely inside the section.
      if (!v.cstring(p, &aug) || aug.size() >= 20 || p + aug.size() + 1 > rec_end) return false;
      p += aug.size() + 1;
      // No relocation is expected in the version and the string. The cursor must not lag behind
      // either, or the exact match for the personality would fail.
      if (!rc.none_before(p)) return false;
      bool eh = aug.size() >= 2 && aug[0] == 'e' && aug[1] == 'h';
      if (eh) {
        // This old augmentation places one pointer-sized word before the alignment factors. Its
        // value is not used, so its relocations are only stepped over.
        if (!tov_range_fits(p, ptr, rec_end)) return false;
        p += ptr;
        rc.skip_before(p);
      }
      if (version == 4) {
        uint8_t as, ss;
        // Version 4 states the address size itself. It must agree with the back end's size,
        // because field widths are computed from the latter.
        if (!v.u8(p, &as) || !v.u8(p + 1, &ss) || as != ptr || ss != 0) return false;
        p += 2;
      }
      tov_eh_uleb code = tov_eh_get_uleb128(data + p, data + rec_end);
      if (code.length == 0) return false;
      p += code.length;
      tov_eh_uleb dalign = tov_eh_get_sleb128(data + p, data + rec_end);
      if (dalign.length == 0) return false;
      p += dalign.length;
      uint32_t ra;
      // The return address column is a single byte in version 1 and a LEB128 number in the later
      // versions.
      if (version == 1) {
        uint8_t b;
        if (p >= rec_end || !v.u8(p, &b)) return false;
        ra = b;
        ++p;
      } else {
        tov_eh_uleb u = tov_eh_get_uleb128(data + p, data + rec_end);
        if (u.length == 0) return false;
        ra = u.value;
        p += u.length;
      }
      if (!rc.none_before(p)) return false;
      uint8_t pers_enc = DW_EH_PE_omit, lsda_enc = DW_EH_PE_omit, fde_enc = DW_EH_PE_omit;
      uint32_t aug_size = 0;
      if (!eh) {
        size_t i = 0;
        // A leading 'z' says that a byte count comes before the augmentation data, and that each
        // FDE of this CIE carries such a count too.
        if (!aug.empty() && aug[0] == 'z') {
          tov_eh_uleb u = tov_eh_get_uleb128(data + p, data + rec_end);
          if (u.length == 0) return false;
          aug_size = u.value;
          p += u.length;
          if (!rc.none_before(p)) return false;
          i = 1;
        }
        for (; i < aug.size(); ++i) {
          // The letters are taken in order, and each says what comes next in the data: 'L' and 'R'
          // one encoding byte, 'P' an encoding and a pointer, 'S' nothing. An unknown letter
          // fails, since the size of its data is unknown.
          char ch = aug[i];
          if (ch == 'L' || ch == 'R') {
            uint8_t enc;
            if (p >= rec_end || !v.u8(p, &enc)) return false;
            ++p;
            // A usable fixed width is required here, so the fields of the FDEs can later be
            // located without decoding them.
            if (!rc.none_before(p) || tov_eh_encoding_width(enc, ptr) == 0) return false;
            (ch == 'L' ? lsda_enc : fde_enc) = enc;
          } else if (ch == 'S') {
          } else if (ch == 'P') {
            if (p >= rec_end || !v.u8(p, &pers_enc)) return false;
            ++p;
            uint32_t w = tov_eh_encoding_width(pers_enc, ptr);
            if (w == 0) return false;
            // Aligned pointers start at a multiple of their width from the start of the section:
            // with p = 21 and w = 4 the pointer is read at 24.
            if ((pers_enc & 0x70) == DW_EH_PE_aligned) p = (p + w - 1) / w * w;
            // The offset is kept in 8 bits: a pointer further away is refused.
            if (p - (off + 8) > 0xff) return false;
            e->personality_offset = static_cast<uint8_t>(p - (off + 8));
            // The personality routine is identified by its relocation, so one must sit exactly on
            // the pointer. Its index is kept because the symbol is resolved only when CIEs are
            // merged.
            if (!rc.at(p)) return false;
            r.personality = rc.index();
            r.has_personality = true;
            while (rc.at(p)) ++cookie->current;
            // Relocations on the pointer have been passed by now, so the cursor is ready for the
            // checks on the fields that follow.
            if (!tov_range_fits(p, w, rec_end)) return false;
            p += w;
          } else {
            return false;
          }
        }
      }
      // Without an 'R' letter the FDEs use plain absolute pointers, which is encoding 0.
      if (fde_enc == DW_EH_PE_omit) fde_enc = 0;
      e->fde_encoding = fde_enc;
      e->lsda_encoding = lsda_enc;
      e->personality_relative = (pers_enc & 0x70) == DW_EH_PE_pcrel;
      // The key of the fields that reach the output; the instructions and
      // the resolved personality are added below and at editing.
      append_value(&r.key, version);
      r.key.append(aug.data(), aug.size() + 0);
      // The zero byte ends the string within the key; without it, the end of one string and the
      // start of the next field could look like another combination.
      r.key.push_back('\0');
      r.augmentation_z = !aug.empty() && aug[0] == 'z';
      append_value(&r.key, code.value);
      append_value(&r.key, dalign.value);
      append_value(&r.key, ra);
      append_value(&r.key, aug_size);
      append_value(&r.key, pers_enc);
      append_value(&r.key, lsda_enc);
      append_value(&r.key, fde_enc);
      insns = data + p;
      // The initial instructions of a CIE may carry no relocation, so comparing their bytes is
      // enough to tell whether two CIEs agree.
      if (!rc.none_before(rec_end)) return false;
      fde_width = static_cast<uint8_t>(tov_eh_encoding_width(fde_enc, ptr));
      if (hi->merge_cies) e->record = &r;  // fixed up below: the vector does not move
    } else {
      // An FDE: its CIE lies `id` bytes back from the id field.
      uint64_t cie_off = off + 4 - uint64_t{id};
      // A distance larger than the position would wrap around in the subtraction above; it is
      // refused before the result is used.
      if (uint64_t{id} > off + 4) return false;
      auto found = cie_at.find(cie_off);
      // Offsets enter the map as CIEs are read, so an FDE can name only a CIE that comes before
      // it. For an FDE at 24 with id 28 the lookup is 24 + 4 - 28 = 0.
      if (found == cie_at.end()) return false;
      tov_eh_frame_entry *cie = found->second.first;
      bool z = (*records)[found->second.second].augmentation_z;
      e->cie = cie;
      e->make_relative = cie->make_relative;
      e->add_augmentation_size = cie->add_augmentation_size;
      if (!rc.none_before(p)) return false;
      // A section made by the linker has no relocations to name the function. Its FDEs go on no
      // code section's list, and editing judges them by their address range instead.
      bool linker_made = (sec->flags & SEC_LINKER_CREATED) && cookie->relocs == nullptr;
      if (!linker_made) {
        // In other sections the relocation on the initial location is the only link to the
        // function, so an FDE without one cannot be edited.
        if (!rc.at(p)) return false;
        tov_section *code = _tov_elf_gc_mark_reloc_target(
            info, sec,
            tov_elf_backend_of(input)->gc_reloc_target_section != nullptr
                ? tov_elf_backend_of(input)->gc_reloc_target_section
                : _tov_elf_gc_reloc_target_section,
            cookie);
        if (code != nullptr) {
          // The clean-up after a failed parse searches only the sections of this input, so FDEs
          // may be listed only there.
          if (code->owner != input) return false;
          tov_elf_section_data *cd = tov_elf_section_data_of(code);
          if (cd != nullptr) {
            // The FDE is put at the head of the list of the code it describes. Garbage collection
            // follows that list once the code is known to be needed.
            e->next_fde = static_cast<tov_eh_frame_entry *>(cd->fde_list);
            cd->fde_list = e;
          }
        }
      }
      uint32_t w = tov_eh_encoding_width(cie->fde_encoding, ptr);
      // The initial location and the address range are stored one after the other in the same
      // width.
      if (w == 0 || !tov_range_fits(p, 2 * uint64_t{w}, rec_end)) return false;
      uint64_t initial = p;
      p += 2 * w;
      uint64_t aug_len = 0;
      if (z) {
        tov_eh_uleb u = tov_eh_get_uleb128(data + p, data + rec_end);
        if (u.length == 0) return false;
        p += u.length;
        aug_len = u.value;
      }
      if (cie->lsda_encoding != DW_EH_PE_omit) {
        rc.skip_before(p);
        if (p - initial > 0xff) return false;
        // The LSDA offset is counted from the initial location and kept in 8 bits, hence the limit
        // just above.
        e->lsda_offset = static_cast<uint8_t>(p - initial);
        // With no length given, all that is left of the record is taken as augmentation data, and
        // no instructions are looked for.
        if (!z) aug_len = rec_end - p;
      }
      if (!tov_range_fits(p, aug_len, rec_end)) return false;
      p += aug_len;
      insns = data + p;
      rc.skip_before(p);
      fde_width = static_cast<uint8_t>(w);
    }
    // Instructions: trailing nops are not part of the entry's size.
    uint32_t set_locs = 0;
    const uint8_t *last_real = insns;
    std::vector<uint32_t> set_loc_at;
    for (const uint8_t *q = insns; q < data + rec_end;) {
      // Zero bytes are padding instructions. `last_real` does not move over them, so those between
      // two real instructions stay in the size while those at the end drop out.
      if (*q == 0) {
        ++q;
        continue;
      }
      if (*q == 0x01) {
        if (e->is_cie) return false;
        ++set_locs;
        set_loc_at.push_back(static_cast<uint32_t>(q + 1 - (data + off + 8)));
      }
      // The walk has to understand each instruction to find the next one, so an unknown opcode
      // fails the whole section.
      uint32_t step = tov_eh_skip_cfa_instruction(q, data + rec_end, fde_width);
      if (step == 0) return false;
      q += step;
      last_real = q;
    }
    (void)end;
    // A 24-byte record ending in three padding bytes gets size 21. When it is written, rounding to
    // 4-byte pointers brings it back to 24.
    e->size = static_cast<uint32_t>(last_real - (data + off));
    if (e->is_cie) {
      tov_eh_cie_record &r = records->back();
      uint64_t insn_len = static_cast<uint64_t>(last_real - insns);
      uint32_t length = e->size - 4;
      // The length in the key is the one without padding, so CIEs that differ only in their
      // trailing zero bytes can still be merged.
      r.key.insert(0, reinterpret_cast<const char *>(&length), sizeof length);
      if (insn_len <= 50) {
        // At most 50 instruction bytes reach this point, so the length fits one byte.
        append_value(&r.key, static_cast<uint8_t>(insn_len));
        append(&r.key, insns, insn_len);
      } else {
        r.never_merge = true;
      }
    }
    if (set_locs != 0 && (e->fde_encoding & 0x70) == DW_EH_PE_pcrel) {
      auto *block = static_cast<uint32_t *>(
          tov_pool_alloc_array(input, set_locs + 1, sizeof(uint32_t)));
      if (block == nullptr) return false;
      block[0] = set_locs;
      for (uint32_t k = 0; k < set_locs; ++k) block[k + 1] = set_loc_at[k];
      e->set_loc_offsets = block;
    }
    // Entries start out as removed. Editing brings back the FDEs whose code stays, and a CIE
    // returns only when such an FDE asks for it.
    e->removed = 1;
    if (!e->is_cie) {
      // The FDE keeps its own copy of the encodings, so writing it does not depend on which CIE it
      // ends up with.
      e->fde_encoding = e->cie->fde_encoding;
      e->lsda_encoding = e->cie->lsda_encoding;
    }
    ++n;
    // The next record starts after the full length, padding included, not after the shortened
    // size.
    off = rec_end;
  }
  si->count = n;
  *out = si;
  return true;
}

using cie_records = std::vector<tov_eh_cie_record>;

// The code section a compact `.eh_frame_entry` table describes.
tov_section *entry_code(tov_section *entry) {
  // `sec_info` holds different types depending on the content kind, so the kind is checked before
  // the pointer is cast.
  if (tov_section_content_kind(entry) != sec_kind_eh_frame_entry) return nullptr;
  tov_elf_section_data *d = tov_elf_section_data_of(entry);
  return d != nullptr ? static_cast<tov_section *>(d->sec_info) : nullptr;
}

uint64_t output_address(const tov_section *s) {
  if (s == nullptr || s->output_section == nullptr) return 0;
  return uint64_t{s->output_section->vma} + s->output_offset;
}

uint64_t entry_code_address(tov_section *entry) { return output_address(entry_code(entry)); }

// Null tells callers that the section was not parsed; they then copy it as it is and leave its
// offsets alone.
tov_eh_frame_section_info *info_of(tov_section *s) {
  if (tov_section_content_kind(s) != sec_kind_eh_frame) return nullptr;
  tov_elf_section_data *d = tov_elf_section_data_of(s);
  return d != nullptr ? static_cast<tov_eh_frame_section_info *>(d->sec_info) : nullptr;
}

uint32_t output_entry_size(const tov_eh_frame_entry *e, uint32_t ptr) {
  if (e->removed) return 0;
  // The terminator is a bare zero word. Padding it to 8 bytes would add a second one.
  if (e->size == 4) return 4;
  uint32_t size = e->size;
  if (e->is_cie) size += 2 * (e->add_augmentation_size + e->add_fde_encoding);
  else size += e->add_augmentation_size;
  // Rounds up to the pointer size: 26 bytes with 8-byte pointers become 32. A pointer size of zero
  // leaves the size unrounded.
  return ptr ? (size + ptr - 1) / ptr * ptr : size;
}

}  // namespace

// ---------------------------------------------------------------------

void tov_eh_begin_parsing(tov_link_info *info) {
  tov_eh_frame_hdr_info *hi = tov_eh_frame_info_of(info);
  if (hi == nullptr) return;
  // Merging is limited to final links. In a relocatable link the records are dropped after
  // parsing, and each CIE in use is kept.
  hi->merge_cies = !info->relocatable;
  // Each round records its tables again: a table is listed once.
  hi->entry_sections.clear();
}

bool tov_eh_end_parsing(tov_link_info *info) {
  tov_eh_frame_hdr_info *hi = tov_eh_frame_info_of(info);
  if (hi == nullptr) return false;
  hi->parsed = true;
  // The search-table kind of header needs no work here; true is returned only when compact tables
  // were recorded and their sizes set.
  if (info->eh_frame_hdr_type != TOV_EH_HDR_COMPACT || hi->entry_sections.empty()) return false;
  std::vector<tov_section *> &v = hi->entry_sections;
  // The tables must follow the order of their code for lookup. A stable sort leaves tables with
  // equal addresses in input order, so the output does not vary.
  std::stable_sort(v.begin(), v.end(), [](tov_section *a, tov_section *b) {
    return entry_code_address(a) < entry_code_address(b);
  });
  // A terminator closes a table whose code is not followed directly (at
  // the next code's alignment) by the code of the next table.  The size is
  // computed from the input size, so that a later round gives the same.
  for (size_t i = 0; i < v.size(); ++i) {
    bool terminate = true;
    // The last table has no successor to mark the end of its code, so it is terminated in any
    // case.
    if (i + 1 < v.size()) {
      tov_section *code = entry_code(v[i]);
      tov_section *next = entry_code(v[i + 1]);
      uint64_t end = entry_code_address(v[i]) + (code != nullptr ? code->size : 0);
      uint64_t align = next != nullptr && next->alignment_power < 32
                           ? uint64_t{1} << next->alignment_power
                           : 1;
      // If the code ends at 0x1006 and the next section is aligned to 4, the result is 0x1008. A
      // next section that starts right there needs no terminator; any other start leaves a gap
      // that must be closed.
      uint64_t rounded = (end + align - 1) & ~(align - 1);
      // Addresses are 32 bits wide in the output, so an end beyond them, or one that wrapped, is
      // held at the highest address.
      if (rounded > UINT32_MAX || rounded < end) rounded = UINT32_MAX;
      terminate = rounded != entry_code_address(v[i + 1]);
    }
    // The original size is saved only once. Starting from it each time keeps the 8 bytes from
    // piling up over several rounds.
    if (v[i]->input_size == 0) v[i]->input_size = v[i]->size;
    v[i]->size = v[i]->input_size + (terminate ? 8 : 0);
  }
  return true;
}

void tov_eh_parse_entry_section(tov *input, tov_link_info *info, tov_section *sec,
                                tov_elf_reloc_cookie *cookie, bool record) {
  tov_eh_frame_hdr_info *hi = tov_eh_frame_info_of(info);
  tov_elf_section_data *sd = tov_elf_section_data_of(sec);
  if (hi == nullptr || sd == nullptr) return;
  // A table removed by garbage collection or not placed has no place
  // behind the header.
  if ((sec->flags & SEC_EXCLUDE) || (record && sec->output_section == nullptr) ||
      tov_is_abs_section(sec->output_section))
    return;
  // The table was linked to its code in an earlier call, so it only has to be listed again for
  // this round.
  if (tov_section_content_kind(sec) == sec_kind_eh_frame_entry) {
    if (record) hi->entry_sections.push_back(sec);
    return;
  }
  // A section whose kind is already set has its `sec_info` in use for something else, so it is
  // left alone.
  if (sec->size == 0 || tov_section_content_kind(sec) != sec_kind_plain) return;
  // The first relocation names the function the table describes.
  tov_section *code = nullptr;
  if (cookie != nullptr && cookie->relocs != nullptr && cookie->relocs < cookie->end) {
    // The symbol index occupies the bits above `symbol_shift`. It is checked against the counts
    // below before it is used to index an array.
    uint32_t k = cookie->relocs[0].r_info >> cookie->symbol_shift;
    uint64_t symbols = tov_elf_data(input)->symtab_hdr.sh_size / ELF32_SYM_SIZE;
    if (k == 0) {
      // no function
    } else if (k < cookie->local_count && cookie->local_symbols != nullptr) {
      if (elf_st_bind(cookie->local_symbols[k].st_info) == STB_LOCAL)
        code = tov_elf_section_by_index(input, cookie->local_symbols[k].st_shndx);
    } else if (k >= cookie->first_global && k < symbols && cookie->symbol_entries != nullptr) {
      tov_elf_link_hash_entry *e = cookie->symbol_entries[k - cookie->first_global];
      tov_link_hash_entry *h = e != nullptr ? &e->generic : nullptr;
      // Indirect and warning entries stand in front of the real symbol; the section is known only
      // at the end of the chain.
      while (h != nullptr && (h->type == tov_link_hash_indirect || h->type == tov_link_hash_warning))
        h = h->link;
      if (h != nullptr && (h->type == tov_link_hash_defined || h->type == tov_link_hash_defweak))
        code = h->def_section;
    }
  }
  tov_elf_section_data *cd = code != nullptr ? tov_elf_section_data_of(code) : nullptr;
  if (cd == nullptr || code->owner == nullptr || !tov_is_elf(code->owner)) {
    // The insertion succeeds only the first time, so a table that is looked at in several rounds
    // is reported once.
    if (hi->unrecordable.insert(sec).second)
      _tov_error_handler("%B: failed to precoess .eh_frame_entry", sec->owner);
    return;
  }
  // The link is made in both directions: the code names its table, and the table names its code
  // through `sec_info`. `entry_code` can use the second only after the kind is set.
  cd->eh_frame_entry = sec;
  if (record) hi->entry_sections.push_back(sec);
  tov_set_section_content_kind(sec, sec_kind_eh_frame_entry);
  sd->sec_info = code;
}

void tov_eh_parse_section(tov *input, tov_link_info *info, tov_section *sec,
                          tov_elf_reloc_cookie *cookie) {
  tov_eh_frame_hdr_info *hi = tov_eh_frame_info_of(info);
  if (hi == nullptr || hi->parsed || sec->size == 0 || tov_section_content_kind(sec) != 0 ||
      tov_is_abs_section(sec->output_section) || tov_elf_section_data_of(sec) == nullptr)
    return;
  uint8_t *data = nullptr;
  if (!tov_read_section_contents_alloc(input, sec, &data) || data == nullptr) {
    parse_error(info, input, sec);
    return;
  }
  uint64_t size = tov_section_read_bound(input, sec);
  // A section that holds just a terminator has nothing to edit. It is passed over without an
  // error, so the search table is not lost because of it.
  uint32_t first = 0;
  if (size >= 4 && tov_bytes(data, size).u32(0, big_endian(input), &first) && first == 0 &&
      cookie->relocs == nullptr) {
    std::free(data);
    return;
  }
  // Parsing moves the cursor inside the cookie. The caller gets it back unchanged, whether or not
  // the parse succeeds.
  tov_elf_reloc_cookie saved = *cookie;
  std::vector<tov_eh_cie_record> records;
  tov_eh_frame_section_info *si = nullptr;
  bool ok = parse(input, info, sec, cookie, data, size, hi, &si, &records);
  // The entries hold offsets and the keys hold copies, so nothing refers to the contents after
  // this.
  std::free(data);
  *cookie = saved;
  if (!ok) {
    // FDE lists of code sections may hold entries of this section: take
    // them off again, so that nothing points into a section left unparsed.
    if (si != nullptr) {
      for (tov_section *s = input->sections; s != nullptr; s = s->next) {
        tov_elf_section_data *d = tov_elf_section_data_of(s);
        if (d == nullptr) continue;
        auto **link = reinterpret_cast<tov_eh_frame_entry **>(&d->fde_list);
        while (*link != nullptr) {
          // When an entry is unlinked, `link` stays where it is, because it now leads to the
          // following entry, which may have to go as well.
          if (*link >= si->entries && *link < si->entries + si->count) *link = (*link)->next_fde;
          else link = &(*link)->next_fde;
        }
      }
    }
    parse_error(info, input, sec);
    return;
  }
  for (auto &r : records)
    if (hi->merge_cies) r.cie_entry->record = &r;
  tov_elf_section_data_of(sec)->sec_info = si;
  // The kind is set only after `sec_info` is in place; from here on `info_of` returns the parsed
  // entries.
  tov_set_section_content_kind(sec, sec_kind_eh_frame);
  // The records stay with the section until its first edit; the pointers
  // above move with the vector's buffer.
  if (hi->merge_cies) {
    si->cie_records = new (std::nothrow) cie_records(std::move(records));
    // Without records the CIEs are simply not merged, which costs space but gives the same unwind
    // information. The pointers must be cleared because the local vector is about to go.
    if (si->cie_records == nullptr)
      for (uint32_t i = 0; i < si->count; ++i) si->entries[i].record = nullptr;
  }
}

bool tov_eh_mark_fdes(tov_link_info *info, tov_section *code, tov_section *eh,
                      bool (*mark_reloc)(tov_link_info *, tov_section *, void *,
                                         tov_elf_reloc_cookie *),
                      void *mark_hook, tov_elf_reloc_cookie *c) {
  tov_elf_section_data *d = tov_elf_section_data_of(code);
  // Without relocations in `eh` there is nothing that could keep further sections alive.
  if (d == nullptr || c->relocs == nullptr) return true;
  auto mark_entry = [&](const tov_eh_frame_entry *e) {
    // Marks the relocations that lie inside one entry, starting from the index noted at parsing
    // and stopping at the first one past its end.
    for (c->current = c->relocs + e->reloc_index;
         c->current < c->end && c->current->r_offset < uint64_t{e->offset} + e->size; ++c->current)
      if (!mark_reloc(info, eh, mark_hook, c)) return false;
    return true;
  };
  for (auto *e = static_cast<tov_eh_frame_entry *>(d->fde_list); e != nullptr; e = e->next_fde) {
    if (!mark_entry(e)) return false;
    if (e->cie != nullptr && !e->cie->gc_mark) {
      // Many FDEs share a CIE, so its relocations, the personality among them, are followed once.
      // The mark is set first, so coming back here during marking does not repeat the work.
      e->cie->gc_mark = 1;
      if (!mark_entry(e->cie)) return false;
    }
  }
  return true;
}

namespace {

// The CIE an FDE of `sec` uses in the output: `cie` itself or the equal
// CIE kept before it.
tov_eh_frame_entry *choose_cie(tov_eh_frame_hdr_info *hi, tov *input, tov_section *sec,
                               tov_eh_frame_entry *cie, tov_elf_reloc_cookie *c) {
  // An FDE that named a CIE already merged away is sent on to the CIE that replaced it.
  if (cie->merged) return cie->cie;
  if (cie->kept) return cie;
  cie->kept = 1;
  cie->removed = 0;
  // FDEs of other sections may come to use this CIE, and writing them needs to know in which
  // section it lies.
  cie->section = sec;
  tov_eh_cie_record *r = cie->record;
  if (r == nullptr || r->never_merge) return cie;
  std::string key = r->key;
  // An FDE finds its CIE by a distance within one output section, so CIEs are shared only when
  // they go to the same one.
  append_value(&key, sec->output_section);
  if (r->has_personality) {
    // Whenever the personality cannot be resolved, the CIE is kept but not entered in the table,
    // since nothing could prove it equal to another.
    if (c->relocs == nullptr || r->personality >= static_cast<uint64_t>(c->end - c->relocs))
      return cie;
    const tov_elf_internal_reloc *rel = c->relocs + r->personality;
    uint32_t k = rel->r_info >> c->symbol_shift;
    if (k < c->local_count && c->local_symbols != nullptr &&
        elf_st_bind(c->local_symbols[k].st_info) == STB_LOCAL) {
      tov_section *s = tov_elf_section_by_index(input, c->local_symbols[k].st_shndx);
      // If the section was dropped as a duplicate, the copy that was kept stands in for it, so
      // that both inputs arrive at the same address.
      if (s != nullptr && s->kept_section != nullptr) s = s->kept_section;
      if (s == nullptr || s->output_section == nullptr) return cie;
      // A local routine is compared by its final address: value 0x10 in a section at offset 0x200
      // of an output section at 0x8000 gives 0x8210.
      uint64_t value = c->local_symbols[k].st_value + s->output_offset + s->output_section->vma;
      // The letter keeps the two forms of key apart, because an address and a symbol pointer could
      // happen to have the same bytes.
      key.push_back('l');
      append_value(&key, value);
    } else {
      if (k < c->first_global || c->symbol_entries == nullptr ||
          k - c->first_global >= tov_elf_data(input)->symtab_hdr.sh_size / ELF32_SYM_SIZE)
        return cie;
      tov_elf_link_hash_entry *e = c->symbol_entries[k - c->first_global];
      tov_link_hash_entry *h = e != nullptr ? &e->generic : nullptr;
      while (h != nullptr &&
             (h->type == tov_link_hash_indirect || h->type == tov_link_hash_warning))
        h = h->link;
      key.push_back('g');
      // A global routine is compared by its hash entry after links are followed, so references
      // through different aliases still match.
      append_value(&key, h);
    }
  }
  auto found = hi->cie_table.find(key);
  // The first CIE seen with a key stays, and later equal ones point to it.
  if (found == hi->cie_table.end()) {
    hi->cie_table.emplace(std::move(key), cie);
    return cie;
  }
  tov_eh_frame_entry *other = found->second;
  cie->removed = 1;
  // A merged CIE reuses its `cie` field for the replacement, and `removed` takes it out of the
  // layout again.
  cie->merged = 1;
  cie->cie = other;
  if (cie->make_lsda_relative) other->make_lsda_relative = 1;
  return other;
}

// Which `.eh_frame` input sections end their output section's list (the
// only ones that keep their terminator): the last of each output section
// in input order.
void note_last_sections(tov_eh_frame_hdr_info *hi, tov_link_info *info) {
  hi->last_sections.clear();
  // Each later section overwrites the earlier one for its output section, so the last in input
  // order remains.
  std::unordered_map<const tov_section *, const tov_section *> last;  // looked up only
  for (tov *in = info->inputs; in != nullptr; in = in->next_input) {
    if (!tov_is_elf(in) || in->format != tov_format_object) continue;
    for (tov_section *s = in->sections; s != nullptr; s = s->next)
      if (s->output_section != nullptr && !tov_is_abs_section(s->output_section) &&
          (s->flags & SEC_EXCLUDE) == 0 && std::strcmp(s->name, ".eh_frame") == 0)
        last[s->output_section] = s;
  }
  for (auto &p : last) hi->last_sections.insert(p.second);
}

}  // namespace

bool tov_eh_edit_section(tov *input, tov_link_info *info, tov_section *sec,
                         tov_eh_discarded_fn discarded, tov_elf_reloc_cookie *c) {
  tov_eh_frame_section_info *si = info_of(sec);
  tov_eh_frame_hdr_info *hi = tov_eh_frame_info_of(info);
  if (si == nullptr || hi == nullptr) return false;
  uint32_t ptr = pointer_size_of(input, sec);
  // The set covers the whole link, so it is computed at the first edit and then reused.
  if (hi->last_sections.empty()) note_last_sections(hi, info);
  bool big = big_endian(input);
  bool linker_made = (sec->flags & SEC_LINKER_CREATED) && c->relocs == nullptr;
  uint8_t *data = nullptr;
  // If the contents cannot be read, the view used below is empty and the FDEs of this section are
  // dropped, not kept unexamined.
  if (linker_made && !tov_read_section_contents_alloc(input, sec, &data)) data = nullptr;
  for (uint32_t i = 0; i < si->count; ++i) {
    tov_eh_frame_entry *e = &si->entries[i];
    if (e->size == 4) {
      // Readers stop at a terminator, so one left in an earlier section would hide the sections
      // placed after it.
      e->removed = hi->last_sections.count(sec) == 0;
      continue;
    }
    // CIEs are not judged on their own; they follow from the FDEs that are kept.
    if (e->is_cie) continue;
    bool keep;
    if (linker_made) {
      uint32_t w = tov_eh_encoding_width(e->fde_encoding, ptr);
      // The address range comes right after the initial location. With 4-byte pointers it is at
      // offset 8 + 4 = 12 of the entry, and a range of zero means that the FDE covers nothing.
      uint64_t at = uint64_t{e->offset} + 8 + w;
      tov_bytes v(data, data ? tov_section_read_bound(input, sec) : 0);
      keep = w != 0 && v.has(at, w) && get_encoded(data + at, w, false, big) != 0;
    } else {
      // The cursor is placed at the entry's first relocation, and the callback is asked about the
      // initial location, 8 bytes into the entry.
      c->current = c->relocs != nullptr ? c->relocs + e->reloc_index : nullptr;
      keep = !discarded(uint64_t{e->offset} + 8, c);
    }
    if (!keep) {
      e->removed = 1;
      continue;
    }
    e->removed = 0;
    // From here on the FDE's CIE may belong to another section or even another input.
    e->cie = choose_cie(hi, input, sec, e->cie, c);
  }
  std::free(data);
  // The records are no longer needed once every CIE was chosen or not.
  delete static_cast<cie_records *>(si->cie_records);
  si->cie_records = nullptr;
  // A CIE first chosen in a later edit has no record any more, so it is kept without being merged.
  for (uint32_t i = 0; i < si->count; ++i) si->entries[i].record = nullptr;

  uint64_t sum = 0;
  for (uint32_t i = 0; i < si->count; ++i) {
    tov_eh_frame_entry *e = &si->entries[i];
    // Removed entries take no space. With entries of 24, 32 and 28 bytes and the second one
    // removed, the third moves from 56 to 24 and the section shrinks to 52.
    if (e->removed) continue;
    e->new_offset = static_cast<uint32_t>(sum);
    sum += output_entry_size(e, ptr);
  }
  // The size before the first edit is saved once; mapping offsets and writing both rely on it to
  // know that the section was edited.
  if (sec->input_size == 0) sec->input_size = sec->size;
  tov_size_type before = sec->size;
  sec->size = static_cast<tov_size_type>(sum);
  // Compared with the size before this call, not with the original one, so a repeated edit that
  // changes nothing returns false.
  return sum != before;
}

int64_t tov_eh_map_offset(tov *, tov_link_info *, tov_section *sec, int64_t offset) {
  tov_eh_frame_section_info *si = info_of(sec);
  if (si == nullptr || sec->input_size == 0 || si->count == 0) return offset;
  // Offsets at or past the old end keep their distance from the end, so a symbol that marks the
  // end of the section still does.
  if (offset >= static_cast<int64_t>(sec->input_size))
    return offset - static_cast<int64_t>(sec->input_size) + static_cast<int64_t>(sec->size);
  // The last entry that starts at or before the offset.
  uint32_t lo = 0, hi = si->count;
  // Entries are in offset order, so a binary search works. With starts 0, 24 and 56, offset 30
  // ends the loop with lo = 2, and the entry before it, at 24, is taken.
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (si->entries[mid].offset <= offset) lo = mid + 1;
    else hi = mid;
  }
  tov_eh_frame_entry *e = &si->entries[lo > 0 ? lo - 1 : 0];
  // -1 tells the caller that the place no longer exists.
  if (e->removed) return -1;
  uint32_t inserted = e->is_cie ? 2 * (e->add_augmentation_size + e->add_fde_encoding)
                                : e->add_augmentation_size;
  // Offset 60 in an entry moved from 56 to 24 becomes 60 - 56 + 24 = 28 when no bytes are
  // inserted.
  return offset - e->offset + e->new_offset + inserted;
}

namespace {

// Records the output addresses of a written FDE and of the code it
// describes for the search table.  `value` is the initial location as
// written (pc-relative ones already moved with the entry); the table can
// hold only absolute and pc-relative locations of 4 bytes or fewer.
void note_fde_address(tov_eh_frame_hdr_info *hi, tov_section *sec, const tov_eh_frame_entry *e,
                      uint32_t width, int64_t value) {
  if (!hi->table) return;
  uint64_t fde = sec->output_section->vma + uint64_t{sec->output_offset} + e->new_offset;
  uint64_t location;
  switch (e->fde_encoding & 0x70) {
    case DW_EH_PE_absptr: location = static_cast<uint64_t>(value); break;
    // The value is relative to its own field, which is 8 bytes into the FDE: with the FDE at
    // 0x2000 and a value of -0xff8 the code is at 0x1010.
    case DW_EH_PE_pcrel: location = static_cast<uint64_t>(value) + fde + 8; break;
    default: hi->table = false; return;
  }
  // Wide or indirect locations cannot be put into rows of two 32-bit words. The link goes on, but
  // the header will say that it has no table.
  if (width == 0 || width > 4 || (e->fde_encoding & 0x80) != 0) {
    hi->table = false;
    return;
  }
  if (hi->eh_frame_output == nullptr) hi->eh_frame_output = sec->output_section;
  hi->fdes.push_back({static_cast<uint32_t>(location), static_cast<uint32_t>(fde)});
}

}  // namespace

bool _tov_elf_write_section_eh_frame(tov *output, tov_link_info *info, tov_section *sec,
                                     uint8_t *contents) {
  tov_eh_frame_section_info *si = info_of(sec);
  // A section that was never edited has its bytes in their old places, so none of the corrections
  // below apply.
  if (si == nullptr || sec->input_size == 0)
    return tov_write_section_contents(output, sec->output_section, contents, sec->output_offset,
                                      sec->size);
  uint32_t ptr = pointer_size_of(output, sec);
  if (ptr == 0) {
    _tov_error_handler("%B: cannot write %A: the output's pointer size is unknown", sec->owner,
                       sec);
    tov_set_error(tov_error_bad_value);
    return false;
  }
  bool big = big_endian(output);
  // Only the search-table kind of header needs the addresses; with `hi` null none are collected.
  tov_eh_frame_hdr_info *hi =
      info != nullptr && info->eh_frame_hdr_type == TOV_EH_HDR_TABLE ? tov_eh_frame_info_of(info)
                                                                     : nullptr;
  // Move the kept entries: those going up from the last, those going down
  // from the first, so that no entry overwrites one not yet moved.
  for (uint32_t i = si->count; i-- > 0;) {
    tov_eh_frame_entry *e = &si->entries[i];
    if (!e->removed && e->new_offset > e->offset)
      std::memmove(contents + e->new_offset, contents + e->offset, e->size);
  }
  for (uint32_t i = 0; i < si->count; ++i) {
    tov_eh_frame_entry *e = &si->entries[i];
    if (!e->removed && e->new_offset < e->offset)
      std::memmove(contents + e->new_offset, contents + e->offset, e->size);
  }
  for (uint32_t i = 0; i < si->count; ++i) {
    tov_eh_frame_entry *e = &si->entries[i];
    if (e->removed || e->size == 4) continue;
    uint8_t *buf = contents + e->new_offset;
    uint32_t out_size = output_entry_size(e, ptr);
    // The length field does not count its own 4 bytes.
    put_encoded(buf, 4, out_size - 4, big);
    // The entry was moved without its padding, so the gap may hold bytes of a neighbour. Zeros are
    // valid padding instructions and fill it.
    std::memset(buf + e->size, 0, out_size - e->size);
    if (e->is_cie) continue;
    tov_eh_frame_entry *cie = e->cie;
    // `section` is set when a CIE is kept; the fallback is the FDE's own section.
    tov_section *cie_sec = cie->section != nullptr ? cie->section : sec;
    // The CIE pointer is the distance from the id word back to the CIE. An FDE at 0x118 of the
    // output section with its CIE at 0x100 gets 0x11c - 0x100 = 0x1c.
    uint64_t here = uint64_t{e->new_offset} + sec->output_offset + 4;
    uint64_t there = uint64_t{cie->new_offset} + cie_sec->output_offset;
    put_encoded(buf + 4, 4, here - there, big);
    // How far the entry moved towards the start. A pc-relative value has to grow by the same
    // amount to reach the same target: from 56 to 24 adds 32.
    int64_t delta = int64_t{e->offset} - int64_t{e->new_offset};
    uint32_t w = tov_eh_encoding_width(e->fde_encoding, ptr);
    int64_t value = 0;
    if (w != 0 && 8 + uint64_t{w} <= e->size) {
      value = get_encoded(buf + 8, w, (e->fde_encoding & 0x08) != 0, big);
      // A zero is left as it is, because adding the distance would turn an empty pointer into one
      // that leads somewhere.
      if (value != 0) {
        if ((e->fde_encoding & 0x70) == DW_EH_PE_pcrel) {
          value += delta;
          put_encoded(buf + 8, w, static_cast<uint64_t>(value), big);
        } else if ((e->fde_encoding & 0x70) == DW_EH_PE_datarel && info != nullptr &&
                   info->callbacks != nullptr && info->callbacks->print_error != nullptr) {
          info->callbacks->print_error("%P: DW_EH_PE_datarel unspecified for this architecture.\n");
        }
      }
    }
    // This comes after the correction above, since the address is computed from the entry's new
    // place.
    if (hi != nullptr && hi->hdr_section != nullptr) note_fde_address(hi, sec, e, w, value);
    uint32_t lw = tov_eh_encoding_width(e->lsda_encoding, ptr);
    // The pointer to the language data moved along with the entry and needs the same correction,
    // and again zero stays zero, for "no data".
    if ((e->lsda_encoding & 0x70) == DW_EH_PE_pcrel && lw != 0 &&
        8 + uint64_t{e->lsda_offset} + lw <= e->size) {
      uint8_t *at = buf + 8 + e->lsda_offset;
      int64_t value = get_encoded(at, lw, (e->lsda_encoding & 0x08) != 0, big);
      if (value != 0) put_encoded(at, lw, static_cast<uint64_t>(value + delta), big);
    }
    if (e->set_loc_offsets != nullptr && (e->fde_encoding & 0x70) == DW_EH_PE_pcrel && w != 0) {
      for (uint32_t k = 1; k <= e->set_loc_offsets[0]; ++k) {
        uint64_t at = uint64_t{8} + e->set_loc_offsets[k];
        if (at + w > e->size) continue;
        int64_t value = get_encoded(buf + at, w, (e->fde_encoding & 0x08) != 0, big);
        if (value != 0) put_encoded(buf + at, w, static_cast<uint64_t>(value + delta), big);
      }
    }
  }
  return tov_write_section_contents(output, sec->output_section, contents, sec->output_offset,
                                    sec->size);
}

// ---------------------------------------------------------------------
// The `.eh_frame_hdr` search table (--eh-frame-hdr).
//
// Layout: version 1; the encodings of the `.eh_frame` pointer (pc-relative
// signed 4 bytes), of the FDE count (unsigned 4 bytes) and of the table
// (relative to the header, signed 4 bytes), or omitted (0xff) when there
// is no table; the `.eh_frame` pointer; then the count and the pairs
// (initial location, FDE address) sorted by initial location.

namespace {

constexpr uint8_t DW_EH_PE_udata4 = 0x03;
constexpr uint8_t DW_EH_PE_sdata4 = 0x0b;

// The stripping and the sizing of the header share this test, so both look at the same sections.
bool is_edited_frame(const tov_section *s) {
  return std::strcmp(s->name, ".eh_frame") == 0 && (s->flags & SEC_EXCLUDE) == 0 &&
         s->output_section != nullptr && !tov_is_abs_section(s->output_section);
}

}  // namespace

void tov_eh_set_header_section(tov_link_info *info, tov_section *section) {
  if (tov_eh_frame_hdr_info *hi = tov_eh_frame_info_of(info)) hi->hdr_section = section;
}

tov_section *tov_eh_header_section(tov_link_info *info) {
  tov_eh_frame_hdr_info *hi = tov_elf_hash_table_of(info) != nullptr ? tov_eh_frame_info_of(info)
                                                                     : nullptr;
  return hi != nullptr ? hi->hdr_section : nullptr;
}

bool tov_eh_keep_or_strip_header(tov_link_info *info) {
  tov_eh_frame_hdr_info *hi = tov_elf_hash_table_of(info) != nullptr ? tov_eh_frame_info_of(info)
                                                                     : nullptr;
  // Having no header is not an error: it may not have been asked for, or an earlier round stripped
  // it.
  if (hi == nullptr || hi->hdr_section == nullptr) return true;
  tov_section *hdr = hi->hdr_section;
  bool keep = false;
  if (info->eh_frame_hdr_type == TOV_EH_HDR_COMPACT && hdr->output_section != nullptr &&
      !tov_is_abs_section(hdr->output_section)) {
    // The tables follow the header in its output section: every one must
    // be placed there.
    for (tov *in = info->inputs; in != nullptr; in = in->next_input) {
      if (!tov_is_elf(in) || in->format != tov_format_object) continue;
      for (tov_section *s = in->sections; s != nullptr; s = s->next) {
        // Only the first 15 characters are compared, so names with a suffix, such as
        // ".eh_frame_entry.f", are covered too.
        if (std::strncmp(s->name, ".eh_frame_entry", 15) != 0 || s->output_section == nullptr ||
            tov_is_abs_section(s->output_section))
          continue;
        if (std::strncmp(s->output_section->name, ".eh_frame_hdr", 13) == 0) {
          keep = true;
          continue;
        }
        _tov_error_handler(
            "error: an '.eh_frame_entry' input section that is not mapped to the "
            "'.eh_frame_hdr' output section was seen");
        _tov_error_handler(
            "note: try adding '*(.eh_frame_entry .eh_frame_entry.*)' to the "
            "'.eh_frame_hdr' output section description in the linker script");
        tov_set_error(tov_error_invalid_operation);
        // Reported once: a later round finds no header.
        hdr->flags |= SEC_EXCLUDE;
        hi->hdr_section = nullptr;
        return false;
      }
    }
  }
  if (info->eh_frame_hdr_type == TOV_EH_HDR_TABLE && hdr->output_section != nullptr &&
      !tov_is_abs_section(hdr->output_section)) {
    for (tov *in = info->inputs; in != nullptr && !keep; in = in->next_input) {
      if (!tov_is_elf(in) || in->format != tov_format_object) continue;
      // One non-empty `.eh_frame` section is enough to justify the header, so both loops stop at
      // the first.
      for (tov_section *s = in->sections; s != nullptr && !keep; s = s->next)
        keep = is_edited_frame(s) && s->size != 0;
    }
  }
  if (!keep) {
    // Clearing the pointer as well as excluding the section makes the later sizing and writing
    // steps skip the header.
    hdr->flags |= SEC_EXCLUDE;
    hi->hdr_section = nullptr;
    return true;
  }
  // The header's address for run-time code that finds the table without
  // the program headers; hidden, defined once.
  if (!hi->symbol_defined) {
    // The symbol is defined only for a header that stays, and the flag keeps a repeated round from
    // defining it twice.
    if (_tov_elf_define_linker_section_symbol(hdr->owner, info, hdr, "__GNU_EH_FRAME_HDR") ==
        nullptr)
      return false;
    hi->symbol_defined = true;
  }
  return true;
}

bool tov_eh_size_header(tov *output, tov_link_info *info) {
  tov_eh_frame_hdr_info *hi = tov_elf_hash_table_of(info) != nullptr ? tov_eh_frame_info_of(info)
                                                                     : nullptr;
  if (hi == nullptr) return false;
  // Sizing may be repeated after further edits. Merge candidates and rows of an earlier round must
  // not leak into this one.
  hi->cie_table.clear();
  hi->fdes.clear();
  hi->eh_frame_output = nullptr;
  if (!tov_eh_keep_or_strip_header(info)) {
    // The tables cannot be placed: the link fails.
    if (info->callbacks != nullptr && info->callbacks->print_error != nullptr)
      info->callbacks->print_error("%X");
    return false;
  }
  if (hi->hdr_section == nullptr) return false;
  if (info->eh_frame_hdr_type == TOV_EH_HDR_COMPACT) {
    // The compact header has a fixed size; its tables are sections of their own and are sized
    // separately.
    hi->hdr_section->size = 8;
    if (tov_elf_obj_data *od = tov_elf_data(output)) od->eh_frame_hdr = hi->hdr_section;
    return true;
  }
  // One table row per kept FDE of the edited sections.
  uint64_t count = 0;
  for (tov *in = info->inputs; in != nullptr; in = in->next_input) {
    if (!tov_is_elf(in) || in->format != tov_format_object) continue;
    for (tov_section *s = in->sections; s != nullptr; s = s->next) {
      if (!is_edited_frame(s)) continue;
      tov_eh_frame_section_info *si = info_of(s);
      if (si == nullptr) {
        if (s->size != 0) hi->table = false;  // copied unedited: its FDEs are unknown
        continue;
      }
      for (uint32_t i = 0; i < si->count; ++i) {
        const tov_eh_frame_entry &e = si->entries[i];
        // This must select the same entries that the writer later notes, or the row count will not
        // match and the table is dropped.
        if (!e.removed && !e.is_cie && e.size != 4) ++count;
      }
    }
  }
  // The size is held in 32 bits, so this limit keeps 12 + 8 * count from overflowing.
  if (count > (UINT32_MAX - 12) / 8) hi->table = false;
  hi->table_count = hi->table ? static_cast<uint32_t>(count) : 0;
  // With a table, 12 fixed bytes and 8 per FDE: three FDEs need 36. Without one the header is 8
  // bytes and holds just the frame pointer.
  tov_size_type size = hi->table ? 12 + 8 * static_cast<tov_size_type>(count) : 8;
  hi->hdr_section->size = size;
  if (tov_elf_obj_data *od = tov_elf_data(output)) od->eh_frame_hdr = hi->hdr_section;
  return true;
}

void _tov_elf_fixup_eh_frame_hdr(tov_link_info *info) {
  tov_eh_frame_hdr_info *hi = tov_elf_hash_table_of(info) != nullptr ? tov_eh_frame_info_of(info)
                                                                     : nullptr;
  if (hi == nullptr || hi->hdr_section == nullptr ||
      info->eh_frame_hdr_type != TOV_EH_HDR_COMPACT || hi->entry_sections.empty())
    return;
  // The tables are laid out in the output section of the first one; the check in
  // `tov_eh_keep_or_strip_header` requires placed tables to be in a `.eh_frame_hdr` section.
  tov_section *out = hi->entry_sections.front()->output_section;
  if (out == nullptr) return;
  for (tov_link_order *p = out->first_link_order; p != nullptr; p = p->next)
    if (p->kind != tov_indirect_link_order) TOV_ABORT("tov/elf-eh-frame", "_tov_elf_fixup_eh_frame_hdr");
  // The header first, then the tables in the order of their code; the
  // other pieces of the section (a table that could not be recorded, say)
  // follow in their own order, so that nothing overlaps.
  std::unordered_set<const tov_section *> placed(hi->entry_sections.begin(),
                                                 hi->entry_sections.end());
  // Offsets are handed out without gaps, so the tables form one array: a header of 8 bytes and
  // tables of 16 and 24 start at 0, 8 and 24 and end at 48.
  tov_vma offset = 0;
  if (hi->hdr_section->output_section == out) {
    hi->hdr_section->output_offset = 0;
    offset = static_cast<tov_vma>(hi->hdr_section->size);
    placed.insert(hi->hdr_section);
  }
  for (tov_section *s : hi->entry_sections) {
    s->output_offset = offset;
    offset += static_cast<tov_vma>(s->size);
  }
  for (tov_link_order *p = out->first_link_order; p != nullptr; p = p->next) {
    tov_section *s = p->u.indirect.section;
    if (placed.count(s) != 0) continue;
    // The other pieces do get their own alignment; a power of 32 or more cannot be expressed in
    // the shift and counts as 1.
    tov_vma align = s->alignment_power < 32 ? tov_vma{1} << s->alignment_power : 1;
    offset = (offset + align - 1) & ~(align - 1);
    s->output_offset = offset;
    offset += static_cast<tov_vma>(s->size);
  }
  // The section's size was fixed by the layout, so a new order may use less room but not more.
  TOV_ASSERT("tov/elf-eh-frame", offset <= out->size);
  // The link orders carry their own copy of the offset, which has to agree with the sections after
  // the move.
  for (tov_link_order *p = out->first_link_order; p != nullptr; p = p->next)
    p->offset = p->u.indirect.section->output_offset;
}

bool tov_eh_write_entry_section(tov *output, tov_section *sec, uint8_t *contents) {
  if (sec->input_size == 0) sec->input_size = sec->size;
  TOV_ASSERT("tov/elf-eh-frame", tov_section_content_kind(sec) == sec_kind_eh_frame_entry);
  tov_section *code = entry_code(sec);
  tov_size_type raw = sec->input_size;
  if (sec->output_section == nullptr || code == nullptr || contents == nullptr) {
    tov_set_error(tov_error_bad_value);
    return false;
  }
  // Only the bytes that came from the input are written here; `contents` does not include the
  // terminator, which is written separately at the end.
  if (!tov_write_section_contents(output, sec->output_section, contents, sec->output_offset, raw))
    return false;
  bool big = big_endian(output);
  // Starts as signed distances from the entry's own word, checked in 64
  // bits so that no wrap-around hides a fault.
  int64_t last = INT64_MIN;
  for (uint64_t off = 0; off + 8 <= raw; off += 8) {
    uint32_t word = 0;
    tov_bytes(contents, raw).u32(off, big, &word);
    // Each word is relative to its own place. Adding the offset makes them comparable: 0x100 at
    // offset 0 and 0xfc at offset 8 are starts 0x100 and 0x104.
    int64_t start = int64_t{static_cast<int32_t>(word)} + static_cast<int64_t>(off);
    // Starts must rise strictly, so two entries for the same start are refused as well.
    if (start <= last) {
      _tov_error_handler("%B: %s not in order", sec->owner, sec->name);
      tov_set_error(tov_error_bad_value);
      return false;
    }
    last = start;
  }
  // The lowest bit of the end address is cleared, so the distance stored in the terminator is even
  // when the table itself is at an even address.
  int64_t code_end = static_cast<int64_t>((output_address(code) + code->size) & ~uint64_t{1});
  int64_t here = static_cast<int64_t>(output_address(sec));
  // The distance is counted from the terminator's own first word, which lies `raw` bytes into the
  // section.
  int64_t end = code_end - (here + static_cast<int64_t>(raw));
  // Adding `raw` puts the end of the code on the same base as `last`, the start of the section. A
  // start exactly at the end is refused too.
  if (raw >= 8 && last >= end + static_cast<int64_t>(raw)) {
    _tov_error_handler("%B: %s points past end of text section", sec->owner, sec->name);
    tov_set_error(tov_error_bad_value);
    return false;
  }
  // The size grew by 8 only if parsing decided on a terminator.
  if (sec->size == raw) return true;
  TOV_ASSERT("tov/elf-eh-frame", sec->size == raw + 8);
  TOV_ASSERT("tov/elf-eh-frame", (end & 1) == 0);
  uint8_t terminator[8];
  put_encoded(terminator, 4, static_cast<uint64_t>(end), big);
  put_encoded(terminator + 4, 4, 0x015d5d01, big);
  return tov_write_section_contents(output, sec->output_section, terminator,
                                    sec->output_offset + raw, 8);
}

bool _tov_elf_write_section_eh_frame_hdr(tov *output, tov_link_info *info) {
  tov_eh_frame_hdr_info *hi = tov_elf_hash_table_of(info) != nullptr ? tov_eh_frame_info_of(info)
                                                                     : nullptr;
  if (hi == nullptr || hi->hdr_section == nullptr) return true;
  tov_section *hdr = hi->hdr_section;
  if (hdr->output_section == nullptr || tov_is_abs_section(hdr->output_section)) return true;
  tov_size_type size = hdr->size;
  if (size < 8) return true;  // never sized: no discarding pass ran
  // The buffer begins as zeros, so bytes that are not set below are written as zero.
  std::vector<uint8_t> buf(size, 0);
  bool big = big_endian(output);
  if (info->eh_frame_hdr_type == TOV_EH_HDR_COMPACT) {
    // Version, the table encoding of the back end, the entry count.
    if (size != 8) TOV_ABORT("tov/elf-eh-frame", "_tov_elf_write_section_eh_frame_hdr");
    const tov_elf_backend *b = tov_elf_backend_of(output);
    bool has = b != nullptr && b->compact_eh_table_encoding != nullptr;
    buf[0] = has ? 2 : 0xff;
    buf[1] = has ? static_cast<uint8_t>(b->compact_eh_table_encoding(info)) : 0;
    tov_size_type out_size = hdr->output_section->size;
    // The count comes from the size of the output section: 48 bytes less the 8-byte header make 5
    // entries of 8 bytes.
    put_encoded(&buf[4], 4, out_size >= 8 ? (out_size - 8) / 8 : 0, big);
    return tov_write_section_contents(output, hdr->output_section, buf.data(), hdr->output_offset,
                                      size);
  }
  uint64_t here = hdr->output_section->vma + uint64_t{hdr->output_offset};
  // The table stands only when every kept FDE was written and decoded, in
  // the space the header was sized for.
  bool table = hi->table && hi->fdes.size() == hi->table_count &&
               size == 12 + 8 * tov_size_type{hi->table_count};
  tov_section *eh = hi->eh_frame_output;
  // No FDE address was noted, so the output section is looked up by name; the header can point to
  // it even without a table.
  if (eh == nullptr) eh = tov_section_by_name(output, ".eh_frame");
  buf[0] = 1;
  if (eh != nullptr) {
    buf[1] = DW_EH_PE_pcrel | DW_EH_PE_sdata4;
    // The pointer is relative to its own field at offset 4: with the header at 0x1800 and the
    // frames at 0x2000 it is 0x2000 - 0x1804 = 0x7fc.
    put_encoded(&buf[4], 4, eh->vma - (here + 4), big);
  } else {
    buf[1] = DW_EH_PE_omit;
  }
  if (table) {
    buf[2] = DW_EH_PE_udata4;
    buf[3] = DW_EH_PE_datarel | DW_EH_PE_sdata4;
    std::vector<tov_eh_frame_hdr_info::fde_address> rows = hi->fdes;
    // Readers use a binary search on the initial location. Ordering equal locations by FDE address
    // makes the result independent of the order of writing.
    std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
      return a.initial_location != b.initial_location ? a.initial_location < b.initial_location
                                                      : a.fde < b.fde;
    });
    put_encoded(&buf[8], 4, rows.size(), big);
    for (size_t i = 0; i < rows.size(); ++i) {
      // Both words are relative to the start of the header, not to their own place, and a target
      // below the header gives a negative number in 32 bits.
      put_encoded(&buf[12 + 8 * i], 4, rows[i].initial_location - here, big);
      put_encoded(&buf[16 + 8 * i], 4, rows[i].fde - here, big);
    }
  } else {
    // The size is already laid out and cannot shrink, so the room meant for rows stays zero while
    // the encodings tell readers to ignore it.
    buf[2] = buf[3] = DW_EH_PE_omit;
  }
  return tov_write_section_contents(output, hdr->output_section, buf.data(), hdr->output_offset,
                                    size);
}
