// The MIPS ECOFF record codec.
//
// Converts every record kind of `.mdebug` between its file form and the
// in-memory records of tov/ecoff.h.  Plain fields go through the
// descriptor's header byte-order readers and writers; bit fields have a
// big-endian and a little-endian layout, chosen by the descriptor's header
// byte order.  Bits of the file form that no field covers are written as 0
// and ignored when read, so a reserved field of a file descriptor or an
// external symbol always decodes as 0.  Every converter copies its source
// first: callers convert in place.
#include "tov/ecoff.h"

#include <cstdlib>
#include <cstring>

#include "tov/targets.h"
#include "tov/tov.h"

namespace {

// A null descriptor or a null target counts as little-endian here, which matches the little-endian
// target that ops falls back to. The two must agree: otherwise the words of a record would be
// stored in one order and its bit fields laid out in the other.
bool header_is_big(const tov *file) {
  return file != nullptr && file->target != nullptr &&
         file->target->header_byte_order == TOV_ENDIAN_BIG;
}

// The header byte-order operations, with a little-endian fallback for a
// descriptor without a target.
const tov_target &ops(const tov *file) {
  if (file != nullptr && file->target != nullptr) return *file->target;
  return tov_elf32_tradlittlemips_vec;
}

// The signed readers are for fields where a negative value has a meaning, the unsigned ones for
// counts, indexes and masks. The 16-bit readers return 32-bit values, so callers narrow the result
// to the width of the field.
uint32_t r32(tov *f, const uint8_t *p) { return ops(f).read_header32(p); }
int32_t s32(tov *f, const uint8_t *p) { return ops(f).read_header_signed32(p); }
uint32_t r16(tov *f, const uint8_t *p) { return ops(f).read_header16(p); }
int32_t s16(tov *f, const uint8_t *p) { return ops(f).read_header_signed16(p); }
void w32(tov *f, uint32_t v, uint8_t *p) { ops(f).write_header32(v, p); }
void w16(tov *f, uint32_t v, uint8_t *p) { ops(f).write_header16(v, p); }

}  // namespace

// Reads exactly 96 bytes from ext: two halfwords, then 23 words, 4 + 23 * 4 = 96. The result is
// built in a local and stored last, so ext and in may overlap. Nothing is validated here. A count
// with its top bit set stays a large unsigned number, and it is _tov_mips_elf_load_mdebug that
// reinterprets it as signed and refuses it.
void mips_ecoff_decode_symhdr(tov *file, const void *ext, tov_ecoff_symhdr *in) {
  uint8_t e[96];
  std::memcpy(e, ext, sizeof e);
  tov_ecoff_symhdr h{};
  h.magic = static_cast<int16_t>(s16(file, e + 0));
  h.vstamp = static_cast<int16_t>(s16(file, e + 2));
  h.ilineMax = r32(file, e + 4);
  // This is the size in bytes of the line table, and the loader uses it as that table's count;
  // ilineMax plays no part in sizing the buffer.
  h.cbLine = s32(file, e + 8);
  h.cbLineOffset = s32(file, e + 12);
  h.idnMax = r32(file, e + 16);
  h.cbDnOffset = s32(file, e + 20);
  h.ipdMax = r32(file, e + 24);
  h.cbPdOffset = s32(file, e + 28);
  h.isymMax = r32(file, e + 32);
  h.cbSymOffset = s32(file, e + 36);
  h.ioptMax = r32(file, e + 40);
  h.cbOptOffset = s32(file, e + 44);
  h.iauxMax = r32(file, e + 48);
  h.cbAuxOffset = s32(file, e + 52);
  h.issMax = r32(file, e + 56);
  h.cbSsOffset = s32(file, e + 60);
  h.issExtMax = r32(file, e + 64);
  h.cbSsExtOffset = s32(file, e + 68);
  h.ifdMax = r32(file, e + 72);
  h.cbFdOffset = s32(file, e + 76);
  h.crfd = r32(file, e + 80);
  h.cbRfdOffset = s32(file, e + 84);
  h.iextMax = r32(file, e + 88);
  h.cbExtOffset = s32(file, e + 92);
  *in = h;
}

void mips_ecoff_encode_symhdr(tov *file, const tov_ecoff_symhdr *in, void *ext) {
  // With in and ext at the same address, the first write would destroy fields not yet encoded, so
  // all later reads come from this copy.
  tov_ecoff_symhdr h = *in;
  uint8_t *e = static_cast<uint8_t *>(ext);
  w16(file, static_cast<uint16_t>(h.magic), e + 0);
  w16(file, static_cast<uint16_t>(h.vstamp), e + 2);
  // The order of this list is the file layout: entry i lands at byte 4 + 4 * i. For example crfd
  // is entry 19 and goes to 4 + 76 = 80, where the decoder reads it. Inserting or swapping an
  // entry shifts fields without any compile error.
  const uint32_t words[] = {
      h.ilineMax, uint32_t(h.cbLine), uint32_t(h.cbLineOffset), h.idnMax,
      uint32_t(h.cbDnOffset), h.ipdMax, uint32_t(h.cbPdOffset), h.isymMax,
      uint32_t(h.cbSymOffset), h.ioptMax, uint32_t(h.cbOptOffset), h.iauxMax,
      uint32_t(h.cbAuxOffset), h.issMax, uint32_t(h.cbSsOffset), h.issExtMax,
      uint32_t(h.cbSsExtOffset), h.ifdMax, uint32_t(h.cbFdOffset), h.crfd,
      uint32_t(h.cbRfdOffset), h.iextMax, uint32_t(h.cbExtOffset)};
  for (size_t i = 0; i < sizeof words / sizeof words[0]; ++i) w32(file, words[i], e + 4 + 4 * i);
}

void mips_ecoff_decode_fdr(tov *file, const void *ext, tov_ecoff_fdr *in) {
  uint8_t e[72];
  std::memcpy(e, ext, sizeof e);
  tov_ecoff_fdr f{};
  f.adr = s32(file, e + 0);
  f.rss = r32(file, e + 4);
  f.issBase = r32(file, e + 8);
  f.cbSs = s32(file, e + 12);
  f.isymBase = r32(file, e + 16);
  f.csym = r32(file, e + 20);
  f.ilineBase = r32(file, e + 24);
  f.cline = r32(file, e + 28);
  f.ioptBase = r32(file, e + 32);
  f.copt = r32(file, e + 36);
  // Two neighbouring halfwords differ in sign: the bytes ff ff give 65535 for ipdFirst but -1 for
  // cpd.
  f.ipdFirst = static_cast<uint16_t>(r16(file, e + 40));
  f.cpd = static_cast<int16_t>(s16(file, e + 42));
  f.iauxBase = r32(file, e + 44);
  f.caux = r32(file, e + 48);
  f.rfdBase = r32(file, e + 52);
  f.crfd = r32(file, e + 56);
  // These bits are picked out of single bytes, so the byte-order readers cannot help and each
  // layout is spelled out. With lang 3, fMerge and fBigendian set and fReadin clear, the first
  // byte is 0x1d in the big-endian layout (3 << 3 | 1 << 2 | 1) and 0xa3 in the little-endian one
  // (3 | 1 << 5 | 1 << 7).
  uint8_t b0 = e[60], b1 = e[61];
  if (header_is_big(file)) {
    f.lang = b0 >> 3;
    f.fMerge = (b0 >> 2) & 1;
    f.fReadin = (b0 >> 1) & 1;
    f.fBigendian = b0 & 1;
    f.glevel = b1 >> 6;
  } else {
    f.lang = b0 & 0x1f;
    f.fMerge = (b0 >> 5) & 1;
    f.fReadin = (b0 >> 6) & 1;
    f.fBigendian = b0 >> 7;
    f.glevel = b1 & 3;
  }
  f.reserved = 0;
  f.cbLineOffset = s32(file, e + 64);
  f.cbLine = s32(file, e + 68);
  *in = f;
}

// Writes all 72 bytes of the record, the mirror of mips_ecoff_decode_fdr; an offset changed in one
// must be changed in the other.
void mips_ecoff_encode_fdr(tov *file, const tov_ecoff_fdr *in, void *ext) {
  tov_ecoff_fdr f = *in;
  uint8_t *e = static_cast<uint8_t *>(ext);
  w32(file, uint32_t(f.adr), e + 0);
  w32(file, f.rss, e + 4);
  w32(file, f.issBase, e + 8);
  w32(file, uint32_t(f.cbSs), e + 12);
  w32(file, f.isymBase, e + 16);
  w32(file, f.csym, e + 20);
  w32(file, f.ilineBase, e + 24);
  w32(file, f.cline, e + 28);
  w32(file, f.ioptBase, e + 32);
  w32(file, f.copt, e + 36);
  w16(file, f.ipdFirst, e + 40);
  w16(file, static_cast<uint16_t>(f.cpd), e + 42);
  w32(file, f.iauxBase, e + 44);
  w32(file, f.caux, e + 48);
  w32(file, f.rfdBase, e + 52);
  w32(file, f.crfd, e + 56);
  uint8_t b0, b1;
  // The fields are not masked before they are combined, so each must already fit the width the
  // decoder extracts: 5 bits for lang, 2 for glevel, 1 for each flag. In the little-endian layout
  // a lang of 32 would set the fMerge bit.
  if (header_is_big(file)) {
    b0 = uint8_t(f.lang << 3 | f.fMerge << 2 | f.fReadin << 1 | f.fBigendian);
    b1 = uint8_t(f.glevel << 6);
  } else {
    b0 = uint8_t(f.lang | f.fMerge << 5 | f.fReadin << 6 | f.fBigendian << 7);
    b1 = uint8_t(f.glevel);
  }
  e[60] = b0;
  e[61] = b1;
  // The destination may still hold old bytes, notably when converting in place, so the uncovered
  // bytes are cleared explicitly to keep the output dependent on the record alone.
  e[62] = e[63] = 0;
  w32(file, uint32_t(f.cbLineOffset), e + 64);
  w32(file, uint32_t(f.cbLine), e + 68);
}

void mips_ecoff_decode_pdr(tov *file, const void *ext, tov_ecoff_pdr *in) {
  uint8_t e[52];
  std::memcpy(e, ext, sizeof e);
  tov_ecoff_pdr p{};
  p.adr = s32(file, e + 0);
  p.isym = r32(file, e + 4);
  p.iline = r32(file, e + 8);
  p.regmask = r32(file, e + 12);
  p.regoffset = s32(file, e + 16);
  // Unlike isym and iline beside it, this index is read as signed, so a word of all ones arrives
  // as -1.
  p.iopt = s32(file, e + 20);
  p.fregmask = r32(file, e + 24);
  p.fregoffset = s32(file, e + 28);
  p.frameoffset = s32(file, e + 32);
  p.framereg = static_cast<uint16_t>(r16(file, e + 36));
  p.pcreg = static_cast<uint16_t>(r16(file, e + 38));
  p.lnLow = r32(file, e + 40);
  p.lnHigh = r32(file, e + 44);
  p.cbLineOffset = s32(file, e + 48);
  *in = p;
}

// Fills 52 bytes: nine words, two halfwords at 36 and 38, then three words from 40. Signed fields
// pass through uint32_t, which keeps their bit pattern, so -1 is written as all ones and decodes
// to -1 again.
void mips_ecoff_encode_pdr(tov *file, const tov_ecoff_pdr *in, void *ext) {
  tov_ecoff_pdr p = *in;
  uint8_t *e = static_cast<uint8_t *>(ext);
  w32(file, uint32_t(p.adr), e + 0);
  w32(file, p.isym, e + 4);
  w32(file, p.iline, e + 8);
  w32(file, p.regmask, e + 12);
  w32(file, uint32_t(p.regoffset), e + 16);
  w32(file, uint32_t(p.iopt), e + 20);
  w32(file, p.fregmask, e + 24);
  w32(file, uint32_t(p.fregoffset), e + 28);
  w32(file, uint32_t(p.frameoffset), e + 32);
  w16(file, p.framereg, e + 36);
  w16(file, p.pcreg, e + 38);
  w32(file, p.lnLow, e + 40);
  w32(file, p.lnHigh, e + 44);
  w32(file, uint32_t(p.cbLineOffset), e + 48);
}

void mips_ecoff_decode_symr(tov *file, const void *ext, tov_ecoff_symr *in) {
  uint8_t e[12];
  std::memcpy(e, ext, sizeof e);
  tov_ecoff_symr s{};
  s.iss = r32(file, e + 0);
  s.value = s32(file, e + 4);
  // The last four bytes pack 6 + 5 + 1 + 20 bits, and sc straddles bytes 8 and 9 in both layouts.
  // Take st 6, sc 9, reserved 0 and index 0x12345: the big-endian bytes are 19 21 23 45, the
  // little-endian ones 46 52 34 12. In the first, sc is (0x19 & 3) << 3 | 0x21 >> 5 = 8 + 1; in
  // the second, 0x46 >> 6 | (0x52 & 7) << 2 = 1 + 8.
  if (header_is_big(file)) {
    s.st = e[8] >> 2;
    s.sc = (e[8] & 3) << 3 | e[9] >> 5;
    // This bit survives a decode and encode round trip, whereas the reserved fields of file
    // descriptors and external symbols are set to 0.
    s.reserved = (e[9] >> 4) & 1;
    s.index = uint32_t(e[9] & 0xf) << 16 | uint32_t(e[10]) << 8 | e[11];
  } else {
    s.st = e[8] & 0x3f;
    s.sc = e[8] >> 6 | (e[9] & 7) << 2;
    s.reserved = (e[9] >> 3) & 1;
    s.index = uint32_t(e[9] >> 4) | uint32_t(e[10]) << 4 | uint32_t(e[11]) << 12;
  }
  *in = s;
}

void mips_ecoff_encode_symr(tov *file, const tov_ecoff_symr *in, void *ext) {
  tov_ecoff_symr s = *in;
  uint8_t *e = static_cast<uint8_t *>(ext);
  w32(file, s.iss, e + 0);
  w32(file, uint32_t(s.value), e + 4);
  // Index bits above the low 20 are dropped silently in both layouts. An st above 63 is not
  // masked, and in the little-endian layout it would run into the low bits of sc, so callers must
  // keep it in range.
  if (header_is_big(file)) {
    e[8] = uint8_t(s.st << 2 | s.sc >> 3);
    e[9] = uint8_t((s.sc & 7) << 5 | s.reserved << 4 | (s.index >> 16 & 0xf));
    e[10] = uint8_t(s.index >> 8);
    e[11] = uint8_t(s.index);
  } else {
    e[8] = uint8_t(s.st | (s.sc & 3) << 6);
    e[9] = uint8_t(s.sc >> 2 | s.reserved << 3 | (s.index & 0xf) << 4);
    e[10] = uint8_t(s.index >> 4);
    e[11] = uint8_t(s.index >> 12);
  }
}

void mips_ecoff_decode_extr(tov *file, const void *ext, tov_ecoff_extr *in) {
  uint8_t e[16];
  std::memcpy(e, ext, sizeof e);
  tov_ecoff_extr x{};
  if (header_is_big(file)) {
    x.jmptbl = e[0] >> 7;
    x.cobol_main = (e[0] >> 6) & 1;
    x.weakext = (e[0] >> 5) & 1;
  } else {
    x.jmptbl = e[0] & 1;
    x.cobol_main = (e[0] >> 1) & 1;
    x.weakext = (e[0] >> 2) & 1;
  }
  x.reserved = 0;
  // The signed reader turns a stored 0xffff into -1. Byte 1, just before this halfword, is
  // skipped.
  x.ifd = s16(file, e + 2);
  // The embedded symbol takes the remaining 12 of the 16 bytes. It is decoded from the local copy
  // into the local record, so in is not touched until everything has been read.
  mips_ecoff_decode_symr(file, e + 4, &x.asym);
  *in = x;
}

void mips_ecoff_encode_extr(tov *file, const tov_ecoff_extr *in, void *ext) {
  // The copy matters twice here: the flag and ifd writes come before the symbol is encoded, and
  // that last step reads x.asym rather than the caller's possibly overwritten record.
  tov_ecoff_extr x = *in;
  uint8_t *e = static_cast<uint8_t *>(ext);
  if (header_is_big(file))
    e[0] = uint8_t(x.jmptbl << 7 | x.cobol_main << 6 | x.weakext << 5);
  else
    e[0] = uint8_t(x.jmptbl | x.cobol_main << 1 | x.weakext << 2);
  e[1] = 0;
  w16(file, static_cast<uint16_t>(x.ifd), e + 2);
  mips_ecoff_encode_symr(file, &x.asym, e + 4);
}

// The byte order is an argument rather than taken from a descriptor, so the caller decides it; the
// optimisation record converters pass the header's order. The four bytes split into a 12-bit rfd
// and a 20-bit index. For rfd 0x123 and index 0x45678 the big-endian bytes are 12 34 56 78 and the
// little-endian ones 23 81 67 45.
void _tov_ecoff_decode_rndx(int big_endian, const void *ext, tov_ecoff_rndx *in) {
  uint8_t e[4];
  std::memcpy(e, ext, sizeof e);
  tov_ecoff_rndx r{};
  if (big_endian) {
    r.rfd = uint32_t(e[0]) << 4 | e[1] >> 4;
    r.index = uint32_t(e[1] & 0xf) << 16 | uint32_t(e[2]) << 8 | e[3];
  } else {
    r.rfd = e[0] | uint32_t(e[1] & 0xf) << 8;
    r.index = uint32_t(e[1] >> 4) | uint32_t(e[2]) << 4 | uint32_t(e[3]) << 12;
  }
  *in = r;
}

// Values too wide for their fields are cut, not reported: an rfd of 0x1fff is written as 0xfff,
// and only the low 20 bits of index are kept.
void _tov_ecoff_encode_rndx(int big_endian, const tov_ecoff_rndx *in, void *ext) {
  tov_ecoff_rndx r = *in;
  uint8_t *e = static_cast<uint8_t *>(ext);
  if (big_endian) {
    e[0] = uint8_t(r.rfd >> 4);
    e[1] = uint8_t((r.rfd & 0xf) << 4 | (r.index >> 16 & 0xf));
    e[2] = uint8_t(r.index >> 8);
    e[3] = uint8_t(r.index);
  } else {
    e[0] = uint8_t(r.rfd);
    e[1] = uint8_t((r.rfd >> 8 & 0xf) | (r.index & 0xf) << 4);
    e[2] = uint8_t(r.index >> 4);
    e[3] = uint8_t(r.index >> 12);
  }
}

void _tov_ecoff_decode_tir(int big_endian, const void *ext, tov_ecoff_tir *in) {
  uint8_t e[4];
  std::memcpy(e, ext, sizeof e);
  tov_ecoff_tir t{};
  // The tq4 and tq5 pair sits in byte 1, ahead of tq0 to tq3. Between the layouts the two halves
  // of a byte trade places: tq0 1 with tq1 2 is 0x12 big-endian and 0x21 little-endian. In byte 0,
  // a bt of 6 with only fBitfield set is 0x86 or 0x19.
  if (big_endian) {
    t.fBitfield = e[0] >> 7;
    t.continued = (e[0] >> 6) & 1;
    t.bt = e[0] & 0x3f;
    t.tq4 = e[1] >> 4;
    t.tq5 = e[1] & 0xf;
    t.tq0 = e[2] >> 4;
    t.tq1 = e[2] & 0xf;
    t.tq2 = e[3] >> 4;
    t.tq3 = e[3] & 0xf;
  } else {
    t.fBitfield = e[0] & 1;
    t.continued = (e[0] >> 1) & 1;
    t.bt = e[0] >> 2;
    t.tq4 = e[1] & 0xf;
    t.tq5 = e[1] >> 4;
    t.tq0 = e[2] & 0xf;
    t.tq1 = e[2] >> 4;
    t.tq2 = e[3] & 0xf;
    t.tq3 = e[3] >> 4;
  }
  *in = t;
}

// Nothing is masked, so bt must fit 6 bits and each tq value 4. A larger one would spill into its
// neighbour, as a tq5 of 16 would set the lowest bit of tq4 in the big-endian layout.
void _tov_ecoff_encode_tir(int big_endian, const tov_ecoff_tir *in, void *ext) {
  tov_ecoff_tir t = *in;
  uint8_t *e = static_cast<uint8_t *>(ext);
  if (big_endian) {
    e[0] = uint8_t(t.fBitfield << 7 | t.continued << 6 | t.bt);
    e[1] = uint8_t(t.tq4 << 4 | t.tq5);
    e[2] = uint8_t(t.tq0 << 4 | t.tq1);
    e[3] = uint8_t(t.tq2 << 4 | t.tq3);
  } else {
    e[0] = uint8_t(t.fBitfield | t.continued << 1 | t.bt << 2);
    e[1] = uint8_t(t.tq4 | t.tq5 << 4);
    e[2] = uint8_t(t.tq0 | t.tq1 << 4);
    e[3] = uint8_t(t.tq2 | t.tq3 << 4);
  }
}

void mips_ecoff_decode_optr(tov *file, const void *ext, tov_ecoff_optr *in) {
  uint8_t e[12];
  std::memcpy(e, ext, sizeof e);
  tov_ecoff_optr o{};
  bool big = header_is_big(file);
  o.ot = e[0];
  // The value is 24 bits wide, which no header reader covers, so it is assembled by hand; the
  // first byte, ot, is the same in both orders.
  o.value = big ? uint32_t(e[1]) << 16 | uint32_t(e[2]) << 8 | e[3]
                : e[1] | uint32_t(e[2]) << 8 | uint32_t(e[3]) << 16;
  _tov_ecoff_decode_rndx(big, e + 4, &o.rndx);
  o.offset = r32(file, e + 8);
  *in = o;
}

void mips_ecoff_encode_optr(tov *file, const tov_ecoff_optr *in, void *ext) {
  tov_ecoff_optr o = *in;
  uint8_t *e = static_cast<uint8_t *>(ext);
  bool big = header_is_big(file);
  e[0] = uint8_t(o.ot);
  // Only the outer two bytes change places with the byte order. A value of 0x123456 is written as
  // 12 34 56 or 56 34 12, and bits above the low 24 are lost.
  e[1] = uint8_t(big ? o.value >> 16 : o.value);
  e[2] = uint8_t(o.value >> 8);
  e[3] = uint8_t(big ? o.value : o.value >> 16);
  _tov_ecoff_encode_rndx(big, &o.rndx, e + 4);
  w32(file, o.offset, e + 8);
}

// Two plain words, rfd and then index. Here they are full 32-bit numbers, not the packed 12 and 20
// bits of a tov_ecoff_rndx.
void mips_ecoff_decode_dnr(tov *file, const void *ext, tov_ecoff_dnr *in) {
  uint8_t e[8];
  std::memcpy(e, ext, sizeof e);
  *in = tov_ecoff_dnr{r32(file, e), r32(file, e + 4)};
}

void mips_ecoff_encode_dnr(tov *file, const tov_ecoff_dnr *in, void *ext) {
  tov_ecoff_dnr d = *in;
  w32(file, d.rfd, static_cast<uint8_t *>(ext));
  w32(file, d.index, static_cast<uint8_t *>(ext) + 4);
}

void mips_ecoff_decode_rfd(tov *file, const void *ext, tov_ecoff_rfd *in) {
  uint8_t e[4];
  std::memcpy(e, ext, sizeof e);
  *in = r32(file, e);
}

// The record is a single number, so one header-order word is the whole conversion.
void mips_ecoff_encode_rfd(tov *file, const tov_ecoff_rfd *in, void *ext) {
  tov_ecoff_rfd v = *in;
  w32(file, v, static_cast<uint8_t *>(ext));
}

// Works on a partly filled record, because std::free accepts null; the loader depends on this when
// a table fails midway. The pointers are nulled afterwards, so a second call does nothing. The
// symbolic header and the bad_table details are left alone, and the loader clears them itself.
void mips_mdebug_free_tables(mips_mdebug_tables *t) {
  // These are the eleven buffers the loader can fill through table_slot. A table added there must
  // be added here too, or its buffer leaks.
  void *buffers[] = {t->line, t->external_dnr, t->external_pdr, t->external_sym,
                     t->external_opt, t->external_aux, t->ss, t->ssext,
                     t->external_fdr, t->external_rfd, t->external_ext};
  for (void *b : buffers) std::free(b);
  t->line = t->external_dnr = t->external_pdr = t->external_sym = nullptr;
  t->external_opt = t->external_aux = t->external_fdr = t->external_rfd = nullptr;
  // The end pointers are cleared along with their buffers but not freed, so that no pointer into
  // released memory stays in the record.
  t->external_ext = t->external_ext_end = nullptr;
  t->ss = t->ssext = t->ssext_end = nullptr;
}

// The sizes must equal the local arrays in the matching decoders, since the loader multiplies a
// table's count by them to size its buffer: 10 procedure descriptors take 10 * 52 = 520 bytes. The
// header size must also not exceed the loader's own 96-byte buffer. The tir and rndx entries take
// a byte-order flag where the others take a descriptor.
const tov_ecoff_codec mips_ecoff_codec_table = {
    .sym_magic = 0x7009,
    .debug_align = 4,
    .external_hdr_size = 96,
    .external_dnr_size = 8,
    .external_pdr_size = 52,
    .external_sym_size = 12,
    .external_opt_size = 12,
    .external_fdr_size = 72,
    .external_rfd_size = 4,
    .external_ext_size = 16,
    .decode_symhdr = mips_ecoff_decode_symhdr,
    .decode_dnr = mips_ecoff_decode_dnr,
    .decode_pdr = mips_ecoff_decode_pdr,
    .decode_symr = mips_ecoff_decode_symr,
    .decode_optr = mips_ecoff_decode_optr,
    .decode_fdr = mips_ecoff_decode_fdr,
    .decode_rfd = mips_ecoff_decode_rfd,
    .decode_extr = mips_ecoff_decode_extr,
    .decode_tir = _tov_ecoff_decode_tir,
    .decode_rndx = _tov_ecoff_decode_rndx,
    .encode_symhdr = mips_ecoff_encode_symhdr,
    .encode_dnr = mips_ecoff_encode_dnr,
    .encode_pdr = mips_ecoff_encode_pdr,
    .encode_symr = mips_ecoff_encode_symr,
    .encode_optr = mips_ecoff_encode_optr,
    .encode_fdr = mips_ecoff_encode_fdr,
    .encode_rfd = mips_ecoff_encode_rfd,
    .encode_extr = mips_ecoff_encode_extr,
    .encode_tir = _tov_ecoff_encode_tir,
    .encode_rndx = _tov_ecoff_encode_rndx,
    .read_debug_info = _tov_mips_elf_load_mdebug,
};
