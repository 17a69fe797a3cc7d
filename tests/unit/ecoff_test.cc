// ECOFF debugging records: the codec in both byte orders, the `.mdebug`
// reader on well-formed and hostile sections, and the merge of two inputs
// in a final and a relocatable link.  Sections are built by the test's own
// encoder (through the codec) inside in-memory descriptors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "mips_test_util.h"
#include "tov/ecoff.h"
#include "tov/elf.h"
#include "tov/elf32-mips.h"
#include "tov/elfxx-mips-mdebug.h"
#include "tov/format.h"
#include "tov/ecofflink.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "tov/tovio.h"

namespace {

// The section encoder below and the code under test share this table, so a round trip alone cannot
// tell a consistent layout from the right one. That is why BitFieldLayouts also compares against
// literal bytes.
const tov_ecoff_codec &C = mips_ecoff_codec_table;

// An in-memory descriptor of the target holding `bytes`, positioned at 0.
tov *memory_file(const tov_target *target, const std::vector<uint8_t> &bytes,
                 const char *name = "in.o") {
  // The descriptor starts in write mode so that the contents go in through the ordinary write
  // path. It is then flipped to reading by hand and rewound, because the write leaves the position
  // at the end. Callers that want to write must set the direction again, as merge_two does.
  tov *f = tov_new_descriptor();
  EXPECT_TRUE(tov_switch_to_memory_write(f));
  // The name is kept by pointer, so it has to outlive the descriptor; the callers pass string
  // literals.
  f->filename = name;
  f->target = target;
  if (!bytes.empty()) tov_write_bytes(bytes.data(), int64_t(bytes.size()), f);
  f->direction = tov_dir_read;
  tov_file_seek(f, 0, 0);
  return f;
}

// Two empty descriptors that exist to carry a target. The record codecs take their byte order from
// the descriptor, so no contents are needed.
struct descriptor_pair {
  tov *little = memory_file(&tov_elf32_tradlittlemips_vec, {});
  tov *big = memory_file(&tov_elf32_tradbigmips_vec, {});
  ~descriptor_pair() {
    tov_close_no_write(little);
    tov_close_no_write(big);
  }
};

// ---------------------------------------------------------------------
// Codec.

template <typename T, typename D, typename E>
std::vector<uint8_t> reencode(tov *f, const std::vector<uint8_t> &in, D decode, E encode) {
  // Left uninitialised on purpose of the check: decode has to set each field that encode reads, or
  // the output will not match the input.
  T rec;
  decode(f, in.data(), &rec);
  // The fill exposes bytes that encode fails to write. The test pattern i * 37 + 11 first reaches
  // 0xee at i = 103, beyond the 96 bytes used, so a skipped byte cannot match by chance.
  std::vector<uint8_t> out(in.size(), 0xee);
  encode(f, &rec, out.data());
  return out;
}

TEST(EcoffCodec, SizesAndMagic) {
  EXPECT_EQ(C.sym_magic, 0x7009u);
  EXPECT_EQ(C.debug_align, 4u);
  // The encoder and the offset arithmetic in this file use these sizes as plain numbers (96, 52,
  // 12, 72, 16), so a changed record size has to be changed there too.
  const uint32_t sizes[] = {C.external_hdr_size, C.external_dnr_size, C.external_pdr_size,
                            C.external_sym_size, C.external_opt_size, C.external_fdr_size,
                            C.external_rfd_size, C.external_ext_size};
  const uint32_t want[] = {96, 8, 52, 12, 12, 72, 4, 16};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(sizes[i], want[i]) << i;
  // These two checks tie the pieces together: the codec table must name the `.mdebug` reader, and
  // the MIPS backend must name this codec table.
  EXPECT_EQ(C.read_debug_info, &_tov_mips_elf_load_mdebug);
  EXPECT_EQ(mips_elf32_trad_backend.ecoff_debug_format, &mips_ecoff_codec_table);
}

// Records without reserved bits give back their bytes in both orders.
TEST(EcoffCodec, RoundTripsEveryRecordInBothOrders) {
  descriptor_pair d;
  std::vector<uint8_t> bytes(96);
  // The multiplier is odd, so the 96 bytes are all different (0x0b, 0x30, 0x55, ...). Two swapped
  // bytes or fields therefore always show up as a mismatch.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37 + 11);
  for (tov *f : {d.little, d.big}) {
    SCOPED_TRACE(f == d.big ? "big" : "little");
    auto sub = [&](size_t n) { return std::vector<uint8_t>(bytes.begin(), bytes.begin() + n); };
    EXPECT_EQ(reencode<tov_ecoff_symhdr>(f, sub(96), C.decode_symhdr, C.encode_symhdr), sub(96));
    EXPECT_EQ(reencode<tov_ecoff_pdr>(f, sub(52), C.decode_pdr, C.encode_pdr), sub(52));
    EXPECT_EQ(reencode<tov_ecoff_symr>(f, sub(12), C.decode_symr, C.encode_symr), sub(12));
    EXPECT_EQ(reencode<tov_ecoff_optr>(f, sub(12), C.decode_optr, C.encode_optr), sub(12));
    EXPECT_EQ(reencode<tov_ecoff_dnr>(f, sub(8), C.decode_dnr, C.encode_dnr), sub(8));
    EXPECT_EQ(reencode<tov_ecoff_rfd>(f, sub(4), C.decode_rfd, C.encode_rfd), sub(4));
    // File descriptor and external symbol: the covered bits only.
    std::vector<uint8_t> fdr = sub(72);
    // Of byte 61 just the two glevel bits survive a round trip, the top two in big-endian records
    // and the low two in little-endian ones. The reserved rest is written as 0, so it must be 0 in
    // the input for the comparison to hold.
    fdr[61] &= f == d.big ? 0xc0 : 0x03;
    fdr[62] = fdr[63] = 0;
    EXPECT_EQ(reencode<tov_ecoff_fdr>(f, fdr, C.decode_fdr, C.encode_fdr), fdr);
    std::vector<uint8_t> ext = sub(16);
    // The three flags jmptbl, cobol_main and weakext sit in the top bits of byte 0 for big-endian
    // and in the low bits for little-endian. The other bits of bytes 0 and 1 are reserved and come
    // back as 0.
    ext[0] &= f == d.big ? 0xe0 : 0x07;
    ext[1] = 0;
    EXPECT_EQ(reencode<tov_ecoff_extr>(f, ext, C.decode_extr, C.encode_extr), ext);
    // Type information and relative indices take the byte order as a flag, not from a descriptor,
    // so both orders can be run here without regard to the target of `f`.
    int big = f == d.big;
    for (const std::vector<uint8_t> &aux : {sub(4), std::vector<uint8_t>{0xff, 0x0f, 0xf0, 0x5a}}) {
      tov_ecoff_tir t;
      C.decode_tir(big, aux.data(), &t);
      std::vector<uint8_t> out(4);
      C.encode_tir(big, &t, out.data());
      EXPECT_EQ(out, aux);
      tov_ecoff_rndx r;
      C.decode_rndx(big, aux.data(), &r);
      C.encode_rndx(big, &r, out.data());
      EXPECT_EQ(out, aux);
    }
  }
}

// Field placement of the packed records, one case per layout.
TEST(EcoffCodec, BitFieldLayouts) {
  descriptor_pair d;
  // Bytes 8 to 11 pack st (6 bits), sc (5), reserved (1) and index (20). In the first case,
  // big-endian 0x19 0x7a gives st = 0x19 >> 2 = 6, sc = (0x19 & 3) << 3 | 0x7a >> 5 = 0x0b,
  // reserved = 1, and the index starts with the low nibble 0xa. In the little-endian case 0x86
  // 0xb6, st = 0x86 & 0x3f = 6, sc = 2 | (0xb6 & 7) << 2 = 0x1a, and the index nibble 0xb is the
  // lowest one. The third case isolates the reserved bit.
  struct symcase {
    bool big;
    uint8_t b8, b9, b10, b11;
    uint32_t st, sc, reserved, index;
  } cases[] = {
      {true, 0x19, 0x7a, 0xbc, 0xde, 6, 0x0b, 1, 0xabcde},
      {false, 0x86, 0xb6, 0xcd, 0xab, 6, 0x1a, 0, 0xabcdb},
      {false, 0x00, 0x08, 0x00, 0x00, 0, 0, 1, 0},
  };
  for (const symcase &c : cases) {
    tov *f = c.big ? d.big : d.little;
    // The first eight bytes hold iss and value. They are not checked field by field, but they take
    // part in the final byte comparison.
    uint8_t e[12] = {0, 0, 0, 1, 0, 0, 0, 2, c.b8, c.b9, c.b10, c.b11};
    tov_ecoff_symr s;
    C.decode_symr(f, e, &s);
    EXPECT_EQ(s.st, c.st);
    EXPECT_EQ(s.sc, c.sc);
    EXPECT_EQ(s.reserved, c.reserved);
    EXPECT_EQ(s.index, c.index);
    uint8_t back[12];
    C.encode_symr(f, &s, back);
    EXPECT_EQ(0, std::memcmp(back, e, 12));
  }
  // External symbol: ifd 0xffff is -1 and goes back to 0xffff.
  for (tov *f : {d.little, d.big}) {
    // All flags, all reserved bits and the 16-bit file index are set; the rest of the record is
    // zero. The index has to be sign-extended, or -1 (no file) would read as 65535.
    uint8_t e[16] = {0xff, 0xff, 0xff, 0xff};
    tov_ecoff_extr x;
    C.decode_extr(f, e, &x);
    EXPECT_EQ(x.ifd, -1);
    EXPECT_EQ(x.reserved, 0u);
    // Three one-bit flags add up to 3 just when each of them is set.
    EXPECT_EQ(x.jmptbl + x.cobol_main + x.weakext, 3u);
    uint8_t back[16];
    C.encode_extr(f, &x, back);
    EXPECT_EQ(back[1], 0);
    EXPECT_EQ(back[2], 0xff);
    EXPECT_EQ(back[3], 0xff);
  }
  // File descriptor: reserved bits read as 0 and are written as 0.
  for (tov *f : {d.little, d.big}) {
    uint8_t e[72] = {};
    // Byte 60 packs lang (5 bits) with three single-bit flags, so 0xff must give lang 31 and leave
    // no bit unused. That is why it comes back whole while bytes 61 to 63 lose their reserved
    // bits.
    e[60] = 0xff;
    e[61] = 0xff;
    e[62] = e[63] = 0xff;
    tov_ecoff_fdr fd;
    C.decode_fdr(f, e, &fd);
    EXPECT_EQ(fd.reserved, 0u);
    EXPECT_EQ(fd.lang, 31u);
    EXPECT_EQ(fd.fMerge, 1u);
    EXPECT_EQ(fd.glevel, 3u);
    uint8_t back[72];
    C.encode_fdr(f, &fd, back);
    EXPECT_EQ(back[60], 0xff);
    EXPECT_EQ(back[61], f == d.big ? 0xc0 : 0x03);
    EXPECT_EQ(back[62] | back[63], 0);
  }
  // Little-endian merge bit is byte 60 bit 5; big-endian bit 2.
  uint8_t e[72] = {};
  // One bit tells the two layouts apart. Little-endian keeps lang in bits 0 to 4, so 0x20 is the
  // merge flag; big-endian keeps lang in bits 3 to 7, so the same byte reads as lang 0x20 >> 3 =
  // 4.
  e[60] = 0x20;
  tov_ecoff_fdr fd;
  C.decode_fdr(d.little, e, &fd);
  EXPECT_EQ(fd.fMerge, 1u);
  EXPECT_EQ(fd.lang, 0u);
  C.decode_fdr(d.big, e, &fd);
  EXPECT_EQ(fd.fMerge, 0u);
  EXPECT_EQ(fd.lang, 4u);
  // Procedure descriptor: the in-memory bit fields stay 0.
  uint8_t p[52];
  std::memset(p, 0xff, sizeof p);
  tov_ecoff_pdr pd;
  // Filling the result with ones first proves that decode clears these bit fields itself and does
  // not merely leave them alone. They have no place in the external record.
  std::memset(&pd, 0xff, sizeof pd);
  C.decode_pdr(d.big, p, &pd);
  EXPECT_EQ(pd.prof + pd.gp_prologue + pd.gp_used + pd.reg_frame + pd.localoff + pd.reserved, 0u);
  // Optimisation value: 24 bits in the header byte order.
  uint8_t o[12] = {7, 1, 2, 3};
  tov_ecoff_optr op;
  C.decode_optr(d.big, o, &op);
  EXPECT_EQ(op.value, 0x010203u);
  C.decode_optr(d.little, o, &op);
  EXPECT_EQ(op.value, 0x030201u);
  EXPECT_EQ(op.ot, 7u);
}

// ---------------------------------------------------------------------
// An encoder of whole `.mdebug` sections.

struct mdebug_source {
  std::vector<uint8_t> line;
  std::vector<tov_ecoff_pdr> pdr;
  std::vector<tov_ecoff_symr> sym;
  std::vector<tov_ecoff_optr> opt;
  // Copied as they lie in memory, with no byte-order conversion, unlike the tables that pass
  // through the codec.
  std::vector<uint32_t> aux;
  // Both strings contain embedded NULs, so tests must build them with an explicit length; a plain
  // literal would stop at the first NUL.
  std::string ss, ssext;
  std::vector<tov_ecoff_fdr> fdr;
  std::vector<uint32_t> rfd;
  std::vector<tov_ecoff_extr> ext;

  // Section bytes for a section at file offset `base`.
  std::vector<uint8_t> encode(tov *f, uint32_t base) const {
    // Space for the header comes first, but it is encoded last, once each table has reported its
    // offset.
    std::vector<uint8_t> out(96);
    tov_ecoff_symhdr h{};
    h.magic = 0x7009;
    // Appends one table and records its file offset; an empty table adds nothing and keeps offset
    // 0. With base 0x40 and four line bytes, the line table goes to 0x40 + 96 = 0xa0 and a symbol
    // table right after it to 0xa4. No padding is added, so tables can start at unaligned offsets.
    auto table = [&](uint32_t count, uint32_t size, int32_t *offset, auto fill) {
      if (count == 0) return;
      *offset = int32_t(base + out.size());
      // The position is saved as an index because the resize can move the vector's storage; the
      // record pointers are computed after it.
      size_t at = out.size();
      out.resize(at + size_t(count) * size);
      for (uint32_t i = 0; i < count; ++i) fill(i, out.data() + at + size_t(i) * size);
    };
    // The count is a number of bytes, not of source lines. The order of the calls from here on is
    // the order of the tables in the section.
    h.cbLine = int32_t(line.size());
    table(uint32_t(line.size()), 1, &h.cbLineOffset, [&](uint32_t i, uint8_t *p) { *p = line[i]; });
    h.ipdMax = uint32_t(pdr.size());
    table(h.ipdMax, 52, &h.cbPdOffset, [&](uint32_t i, uint8_t *p) { C.encode_pdr(f, &pdr[i], p); });
    h.isymMax = uint32_t(sym.size());
    table(h.isymMax, 12, &h.cbSymOffset, [&](uint32_t i, uint8_t *p) { C.encode_symr(f, &sym[i], p); });
    h.ioptMax = uint32_t(opt.size());
    table(h.ioptMax, 12, &h.cbOptOffset, [&](uint32_t i, uint8_t *p) { C.encode_optr(f, &opt[i], p); });
    h.iauxMax = uint32_t(aux.size());
    table(h.iauxMax, 4, &h.cbAuxOffset, [&](uint32_t i, uint8_t *p) { std::memcpy(p, &aux[i], 4); });
    h.issMax = uint32_t(ss.size());
    table(h.issMax, 1, &h.cbSsOffset, [&](uint32_t i, uint8_t *p) { *p = uint8_t(ss[i]); });
    h.issExtMax = uint32_t(ssext.size());
    table(h.issExtMax, 1, &h.cbSsExtOffset, [&](uint32_t i, uint8_t *p) { *p = uint8_t(ssext[i]); });
    h.ifdMax = uint32_t(fdr.size());
    table(h.ifdMax, 72, &h.cbFdOffset, [&](uint32_t i, uint8_t *p) { C.encode_fdr(f, &fdr[i], p); });
    h.crfd = uint32_t(rfd.size());
    table(h.crfd, 4, &h.cbRfdOffset, [&](uint32_t i, uint8_t *p) { C.encode_rfd(f, &rfd[i], p); });
    h.iextMax = uint32_t(ext.size());
    table(h.iextMax, 16, &h.cbExtOffset, [&](uint32_t i, uint8_t *p) { C.encode_extr(f, &ext[i], p); });
    C.encode_symhdr(f, &h, out.data());
    return out;
  }
};

// An input object: `pad` bytes, then the `.mdebug` section; a `.text`
// section placed at `text_out` in the output.
struct input_object {
  tov *file = nullptr;
  tov_section *mdebug = nullptr;
  tov_section text_out{};
  input_object(const tov_target *target, const mdebug_source &src, uint32_t pad = 0x40,
               uint32_t text_address = 0, const char *name = "in.o") {
    // The encoder needs a descriptor just for the byte order, and the real one cannot exist before
    // its contents do, so a temporary stands in.
    tov *probe = memory_file(target, {});
    std::vector<uint8_t> bytes(pad, 0);
    // Encoding with base `pad` makes the header offsets agree with the `pad` filler bytes placed
    // in front of the section.
    std::vector<uint8_t> sec = src.encode(probe, pad);
    tov_close_no_write(probe);
    bytes.insert(bytes.end(), sec.begin(), sec.end());
    init(target, bytes, pad, uint32_t(sec.size()), text_address, name);
  }
  // Takes finished file bytes, so a test can damage a header or give a section size that differs
  // from what the file holds.
  input_object(const tov_target *target, const std::vector<uint8_t> &bytes, uint32_t filepos,
               uint32_t size) {
    init(target, bytes, filepos, size, 0, "in.o");
  }
  void init(const tov_target *target, const std::vector<uint8_t> &bytes, uint32_t filepos,
            uint32_t size, uint32_t text_address, const char *name) {
    file = memory_file(target, bytes, name);
    mdebug = tov_new_section_with_flags(file, ".mdebug", SEC_HAS_CONTENTS | SEC_DEBUGGING);
    mdebug->filepos = filepos;
    mdebug->size = size;
    tov_section *text = tov_new_section_with_flags(file, ".text", SEC_HAS_CONTENTS | SEC_CODE);
    // The merge moves text symbols by the distance from the input `.text` to its place in the
    // output. The input section sits at 0 with output offset 0, so the distance is `text_address`
    // itself.
    text_out.vma = text_address;
    text->output_section = &text_out;
    text->output_offset = 0;
  }
  ~input_object() { tov_close_no_write(file); }
};

// A local symbol whose index is nil, meaning no auxiliary entry. `iss` counts from the string base
// of the owning file descriptor, not from the start of the string table.
tov_ecoff_symr sym(uint32_t iss, int32_t value, uint32_t st, uint32_t sc) {
  tov_ecoff_symr s{};
  s.iss = iss;
  s.value = value;
  s.st = st;
  s.sc = sc;
  s.index = ECOFF_INDEX_NIL;
  return s;
}

// A file descriptor that owns `csym` symbols from `isym` on. All other ranges start empty, so the
// caller adds strings, lines and procedures as needed.
tov_ecoff_fdr fdr(uint32_t rss, uint32_t isym, uint32_t csym, bool merge) {
  tov_ecoff_fdr f{};
  f.rss = rss;
  f.isymBase = isym;
  f.csym = csym;
  f.fMerge = merge;
  return f;
}

// ---------------------------------------------------------------------
// Reader.

TEST(MdebugReader, ReadsEveryTable) {
  mdebug_source s;
  s.line = {0x01, 0x12, 0x80, 0x00};
  s.sym = {sym(1, 4, ECOFF_ST_PROC, ECOFF_SC_TEXT)};
  s.ss = std::string("\0main\0", 6);
  s.fdr = {fdr(0, 0, 1, false)};
  s.rfd = {0};
  input_object in(&tov_elf32_tradlittlemips_vec, s);
  mips_mdebug_tables t;
  ASSERT_TRUE(_tov_mips_elf_load_mdebug(in.file, in.mdebug, &t));
  EXPECT_EQ(t.symbolic_header.magic, 0x7009);
  EXPECT_EQ(t.symbolic_header.isymMax, 1u);
  ASSERT_NE(t.line, nullptr);
  EXPECT_EQ(t.line[2], 0x80);
  // String index 1 belongs to the symbol, since byte 0 of the table is the empty name.
  ASSERT_NE(t.ss, nullptr);
  EXPECT_STREQ(t.ss + 1, "main");
  // A table with count 0 gives a null pointer, not an empty buffer.
  EXPECT_EQ(t.external_pdr, nullptr);
  // The file descriptors are present in the section but stay in external form in external_fdr. The
  // reader does not fill the decoded `fdr` array, so it is null even here.
  EXPECT_EQ(t.fdr, nullptr);
  mips_mdebug_free_tables(&t);
}

TEST(MdebugReader, AllZeroHeaderHasNoTables) {
  // The 16 bytes in front make the file larger than the section and give it a nonzero position. A
  // zero magic is accepted as well.
  input_object in(&tov_elf32_tradlittlemips_vec, std::vector<uint8_t>(96 + 16, 0), 16, 96);
  mips_mdebug_tables t;
  // The garbage fill proves that the reader sets these pointers itself, so callers may pass
  // uninitialised tables.
  std::memset(&t, 0xa5, sizeof t);
  ASSERT_TRUE(_tov_mips_elf_load_mdebug(in.file, in.mdebug, &t));
  void *ptrs[] = {t.line, t.external_dnr, t.external_pdr, t.external_sym, t.external_opt,
                  t.external_aux, t.ss, t.ssext, t.external_fdr, t.external_rfd,
                  t.external_ext, t.fdr, t.ifdmap};
  for (void *p : ptrs) EXPECT_EQ(p, nullptr);
}

// Hostile headers: each table must lie inside the section, from a
// non-negative count; a refused read leaves no buffer.
TEST(MdebugReader, RefusesTablesOutsideTheSection) {
  // Each case overwrites one header word by its byte offset: 8 is cbLine, 32 isymMax, 36
  // cbSymOffset, 60 cbSsOffset and 72 ifdMax. For the overflow case, 0x7fffffff * 72 wraps to
  // 0xffffffb8 in 32 bits, so the size has to be computed wider. An offset of 0 lies inside the
  // file but before the section at 0x40, so a check against the file alone would let it through.
  struct hostile {
    const char *what;
    uint32_t field_offset, value;  // header word to overwrite
    const char *table;
  } cases[] = {
      {"local strings past the end of the file", 60, 0x100000, "local strings"},
      {"negative count", 32, 0x80000000u, "local symbols"},
      {"count that overflows 32 bits", 72, 0x7fffffffu, "file descriptors"},
      {"negative offset", 36, 0xfffffff0u, "local symbols"},
      {"offset before the section", 36, 0, "local symbols"},
      {"line bytes past the section", 8, 0x1000, "line numbers"},
  };
  mdebug_source s;
  s.line = {1, 2, 3, 4};
  s.sym = {sym(1, 4, ECOFF_ST_PROC, ECOFF_SC_TEXT)};
  s.ss = std::string("\0main\0", 6);
  s.fdr = {fdr(0, 0, 1, false)};
  tov *probe = memory_file(&tov_elf32_tradlittlemips_vec, {});
  std::vector<uint8_t> sec = s.encode(probe, 0x40);
  tov_close_no_write(probe);
  // Because the file goes on after the section, the end of the section and the end of the file are
  // different limits.
  std::vector<uint8_t> tail(0x40, 0x77);  // bytes of the file after the section
  for (const hostile &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes(0x40, 0);
    bytes.insert(bytes.end(), sec.begin(), sec.end());
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    // Damage is limited to a single word on a fresh copy, so the table named in the refusal can be
    // traced to that word.
    tov_write_le32(c.value, bytes.data() + 0x40 + c.field_offset);
    input_object in(&tov_elf32_tradlittlemips_vec, bytes, 0x40, uint32_t(sec.size()));
    mips_mdebug_tables t;
    // Clears what an earlier case left behind, so the bad_value checked below comes from this
    // read.
    tov_set_error(tov_error_no_error);
    EXPECT_FALSE(_tov_mips_elf_load_mdebug(in.file, in.mdebug, &t));
    EXPECT_EQ(tov_get_error(), tov_error_bad_value);
    // The refused tables still say which table was at fault. mips_mdebug_report_unreadable relies
    // on that, as the next test shows.
    ASSERT_NE(t.bad_table, nullptr);
    EXPECT_STREQ(t.bad_table, c.table);
    void *ptrs[] = {t.line, t.external_pdr, t.external_sym, t.ss, t.ssext, t.external_fdr,
                    t.external_rfd, t.external_ext};
    for (void *p : ptrs) EXPECT_EQ(p, nullptr);
  }
}

TEST(MdebugReader, ReportsTheRefusedTable) {
  // A section that is nothing but a header: eight string bytes are claimed at 0x1000 in a section
  // that ends at 96.
  std::vector<uint8_t> bytes(96, 0);
  tov_write_le32(8, bytes.data() + 56);        // issMax
  tov_write_le32(0x1000, bytes.data() + 60);   // cbSsOffset
  input_object in(&tov_elf32_tradlittlemips_vec, bytes, 0, 96);
  mips_mdebug_tables t;
  EXPECT_FALSE(_tov_mips_elf_load_mdebug(in.file, in.mdebug, &t));
  // The capturing handler is in place just for the two reports and is restored before the checks,
  // so a failed check cannot leave it installed.
  tov_error_handler_fn old = tov_install_error_handler(mips_test::capture_error);
  mips_test::messages().clear();
  // The flag picks the wording: true gives a warning that `.mdebug` is ignored, false gives the
  // plain error without that ending.
  mips_mdebug_report_unreadable(in.file, &t, true);
  mips_mdebug_report_unreadable(in.file, &t, false);
  tov_install_error_handler(old);
  EXPECT_EQ(mips_test::all_messages(),
            "in.o: warning: .mdebug table of local strings (offset 0x1000, size 0x8) lies "
            "outside the section; ignoring .mdebug\n"
            "in.o: .mdebug table of local strings (offset 0x1000, size 0x8) lies outside the "
            "section\n");
}

// ---------------------------------------------------------------------
// Merge.

struct merged {
  std::vector<uint8_t> bytes;  // the written section
  tov_ecoff_symhdr header{};
  uint32_t size = 0;
  // For each file descriptor of b.o, its index in the output.
  std::vector<uint32_t> map_b;
  // The merged tables as the copying accessors give them.
  std::vector<uint8_t> symbols, procedures, strings;
  bool ok = false;
};

// Two inputs, merged and written at offset `where` of the output.
merged merge_two(const mdebug_source &a, const mdebug_source &b, bool relocatable,
                 const tov_target *target_b = &tov_elf32_tradlittlemips_vec,
                 uint32_t where = 0x34) {
  merged r;
  // The different pads give the two inputs different header offsets, and the different text
  // addresses show which input's adjustment a symbol received. Both objects outlive the link, as
  // they are destroyed when the function returns.
  input_object ia(&tov_elf32_tradlittlemips_vec, a, 0x40, 0x1000, "a.o");
  input_object ib(target_b, b, 0x80, 0x2000, "b.o");
  tov *out = memory_file(&tov_elf32_tradlittlemips_vec, {}, "out");
  // memory_file leaves the descriptor in read mode, and this one is about to be written.
  out->direction = tov_dir_write;
  tov_link_info info{};
  info.relocatable = relocatable;
  mips_mdebug_tables od{};
  // The output header is otherwise zero; the tests find this magic again in the written section.
  od.symbolic_header.magic = int16_t(C.sym_magic);
  tov_ecoff_accumulation *h = tov_ecoff_debug_init(out, &od, &C, &info);
  EXPECT_NE(h, nullptr);
  mips_mdebug_tables ta, tb;
  EXPECT_TRUE(_tov_mips_elf_load_mdebug(ia.file, ia.mdebug, &ta));
  EXPECT_TRUE(_tov_mips_elf_load_mdebug(ib.file, ib.mdebug, &tb));
  // The order of the inputs matters: a.o comes first, so its "hdr.h" is the copy that is kept. If
  // a.o is refused, b.o is not tried.
  r.ok = tov_ecoff_debug_accumulate(h, out, &od, &C, ia.file, &ta, &C, &info) &&
         tov_ecoff_debug_accumulate(h, out, &od, &C, ib.file, &tb, &C, &info);
  if (r.ok) {
    // One external symbol that belongs to no file (ifd -1). It is added after the inputs and makes
    // up the whole external table.
    tov_ecoff_extr x{};
    x.ifd = -1;
    x.asym = sym(0, 0x1000, ECOFF_ST_LOCAL, ECOFF_SC_TEXT);
    EXPECT_TRUE(tov_ecoff_debug_one_external(out, &od, &C, ".text", &x));
    // The map is filled in while b.o is accumulated and belongs to `tb`, so it is copied before
    // those tables are freed.
    r.map_b.assign(tb.ifdmap, tb.ifdmap + tb.symbolic_header.ifdMax);
    // Asked before writing, so that the tests can compare the promised size with the number of
    // bytes that really arrive.
    r.size = tov_ecoff_debug_size(out, &od, &C);
    EXPECT_TRUE(tov_ecoff_write_accumulated_debug(h, out, &od, &C, &info, where));
    auto *mb = static_cast<tov_memory_buffer *>(out->stream);
    // Everything from `where` to the end of the buffer is taken as the section, which works
    // because nothing is written after it.
    r.bytes.assign(mb->data + where, mb->data + mb->size);
    C.decode_symhdr(out, r.bytes.data(), &r.header);
    r.symbols.resize(size_t(od.symbolic_header.isymMax) * 12);
    r.procedures.resize(size_t(od.symbolic_header.ipdMax) * 52);
    EXPECT_TRUE(tov_ecoff_get_symbols(h, r.symbols.data()));
    EXPECT_TRUE(tov_ecoff_get_procedures(h, r.procedures.data()));
    // The strings are fetched for a final link alone, where names are shared in one new table; a
    // relocatable link copies the input strings.
    if (!relocatable) {
      r.strings.resize(od.symbolic_header.issMax);
      EXPECT_TRUE(tov_ecoff_get_strings(h, r.strings.data()));
    }
  }
  // Reached after a refusal too, so each path releases the input tables first, then the
  // accumulation, then the output tables and the descriptor.
  mips_mdebug_free_tables(&ta);
  mips_mdebug_free_tables(&tb);
  tov_ecoff_debug_free(h, out, &od, &C, &info);
  mips_mdebug_free_tables(&od);
  tov_close_no_write(out);
  return r;
}

// a.o: "hdr.h" (mergeable, one symbol) and "a.c" (line numbers, "main").
// b.o: "hdr.h" again, "b.c" without the merge bit ("main"), and "c.c" with
// no name.
void two_inputs(mdebug_source *a, mdebug_source *b) {
  // The first 12 bytes are the strings of "hdr.h" and the next 9 those of "a.c". Symbol index 4 in
  // the second file is byte 12 + 4 = 16, "main".
  a->ss = std::string("hdr.h\0h_var\0a.c\0main\0", 21);
  a->sym = {sym(6, 8, ECOFF_ST_GLOBAL, ECOFF_SC_DATA), sym(0, 0, ECOFF_ST_LABEL, ECOFF_SC_TEXT),
            sym(4, 0x10, ECOFF_ST_PROC, ECOFF_SC_TEXT)};
  a->line = {0x01, 0x11, 0x21};
  // The name index and the first symbol's index both count from string base 0, so 0 is "hdr.h" and
  // 6 is "h_var".
  tov_ecoff_fdr a0 = fdr(0, 0, 1, true);
  a0.cbSs = 12;
  tov_ecoff_fdr a1 = fdr(0, 1, 2, true);
  a1.issBase = 12;
  a1.cbSs = 9;
  a1.cbLine = 3;
  a1.cline = 3;
  a1.cpd = 1;
  a->fdr = {a0, a1};
  tov_ecoff_pdr p{};
  p.adr = 0x10;
  p.lnLow = 7;
  a->pdr = {p};

  b->ss = std::string("hdr.h\0h_var\0b.c\0main\0", 21);
  // Symbol 0 belongs to "hdr.h", 1 and 2 to "b.c", and 3 to the file without a name.
  b->sym = {sym(6, 8, ECOFF_ST_GLOBAL, ECOFF_SC_DATA), sym(0, 0, ECOFF_ST_LABEL, ECOFF_SC_TEXT),
            sym(4, 0x20, ECOFF_ST_PROC, ECOFF_SC_TEXT), sym(0, 0x30, ECOFF_ST_STATIC, ECOFF_SC_TEXT)};
  tov_ecoff_fdr b0 = fdr(0, 0, 1, true);
  b0.cbSs = 12;
  // Without the merge bit the file has to be copied even if an equal one has been seen.
  tov_ecoff_fdr b1 = fdr(0, 1, 2, false);
  b1.issBase = 12;
  b1.cbSs = 9;
  // A name index of -1 means no name. The merge bit is set all the same, to show that a file
  // without a name is copied and not matched.
  tov_ecoff_fdr b2 = fdr(uint32_t(-1), 3, 1, true);
  b->fdr = {b0, b1, b2};
  // No file descriptor claims this entry, since their crfd stays 0, yet it has to reach the output
  // with its value translated through b's map.
  b->rfd = {1};
}

// The offsets in the written header count from the start of the output, while `bytes` starts at
// the section, hence the 0x34. This and the two helpers below fit just the default `where` of
// merge_two.
std::vector<tov_ecoff_fdr> output_fdrs(const merged &m) {
  tov *f = memory_file(&tov_elf32_tradlittlemips_vec, {});
  std::vector<tov_ecoff_fdr> v(m.header.ifdMax);
  for (uint32_t i = 0; i < v.size(); ++i)
    C.decode_fdr(f, m.bytes.data() + (m.header.cbFdOffset - 0x34) + 72 * i, &v[i]);
  tov_close_no_write(f);
  return v;
}

// `i` counts through the whole merged symbol table, not within one file.
tov_ecoff_symr output_sym(const merged &m, uint32_t i) {
  tov *f = memory_file(&tov_elf32_tradlittlemips_vec, {});
  tov_ecoff_symr s;
  C.decode_symr(f, m.bytes.data() + (m.header.cbSymOffset - 0x34) + 12 * i, &s);
  tov_close_no_write(f);
  return s;
}

// `iss` is taken from the start of the string table. After a final link that is the stored index;
// after a relocatable link the caller has to add the file's issBase.
std::string output_string(const merged &m, uint32_t iss) {
  return std::string(reinterpret_cast<const char *>(m.bytes.data()) + (m.header.cbSsOffset - 0x34) + iss);
}

TEST(EcoffMerge, FinalLinkMergesHeaderFilesAndSharesStrings) {
  mdebug_source a, b;
  two_inputs(&a, &b);
  merged m = merge_two(a, b, false);
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.header.magic, 0x7009);
  // b's "hdr.h" is not copied: its map entry points at a's copy.
  EXPECT_EQ(m.header.ifdMax, 4u);
  EXPECT_EQ(m.map_b, (std::vector<uint32_t>{0, 2, 3}));
  // Symbols: a's 1 + 2, b's 2 + 1; none of b's header-file symbols.
  EXPECT_EQ(m.header.isymMax, 6u);
  // One NUL, then each distinct name once, in first-seen order.
  const char strings[] = "\0h_var\0a.c\0main\0b.c\0";
  // Subtracting 1 drops the literal's own terminator and leaves 20 bytes, with "h_var" at 1, "a.c"
  // at 7, "main" at 11 and "b.c" at 16.
  ASSERT_GE(m.header.issMax, sizeof strings - 1);
  EXPECT_EQ(0, std::memcmp(m.bytes.data() + (m.header.cbSsOffset - 0x34), strings, sizeof strings - 1));
  EXPECT_EQ(m.header.issMax % 4, 0u);
  std::vector<tov_ecoff_fdr> f = output_fdrs(m);
  ASSERT_EQ(f.size(), 4u);
  // Shared strings have no owner, so indices count from the start of the table and each base must
  // be 0.
  for (const tov_ecoff_fdr &x : f) EXPECT_EQ(x.issBase, 0u);
  EXPECT_EQ(output_string(m, f[1].rss), "a.c");
  EXPECT_EQ(output_string(m, f[2].rss), "b.c");
  EXPECT_EQ(f[3].rss, uint32_t(-1));  // no name: copied, name kept absent
  EXPECT_EQ(f[0].cbSs, 7);            // string space reached at its copy: "\0h_var\0"
  // "main" of both files shares one string; text symbols gain the text
  // adjustment of their input, a.o 0x1000 and b.o 0x2000.
  EXPECT_EQ(output_sym(m, 2).iss, output_sym(m, 4).iss);
  // The merged order is h_var, a.c's label and main (0 to 2), b.c's label and main (3 and 4), then
  // c.c's static (5). Here 0x10 + 0x1000 = 0x1010, and for b.o 0x20 + 0x2000 = 0x2020.
  EXPECT_EQ(output_sym(m, 2).value, 0x1010);
  EXPECT_EQ(output_sym(m, 4).value, 0x2020);
  EXPECT_EQ(output_sym(m, 5).value, 0x2030);
  EXPECT_EQ(output_sym(m, 0).value, 8);  // data: no .data section, no adjustment
  // Line numbers and the procedure come through as they are.
  EXPECT_EQ(m.header.cbLine, 4);  // 3 bytes aligned to 4
  // The file keeps its true length of 3; the padding byte shows just in the header total.
  EXPECT_EQ(f[1].cbLine, 3);
  EXPECT_EQ(m.header.ipdMax, 1u);
  // b.c has no relative file descriptors of its own: it uses b's map.
  EXPECT_EQ(f[2].rfdBase, 2u);
  EXPECT_EQ(f[2].crfd, 3u);
  // Relative file descriptors: a's map, b's map, b's own entry mapped.
  EXPECT_EQ(m.header.crfd, 2u + 3u + 1u);
  const uint8_t *rfd = m.bytes.data() + (m.header.cbRfdOffset - 0x34);
  std::vector<uint32_t> rfds;
  for (uint32_t i = 0; i < m.header.crfd; ++i) rfds.push_back(tov_read_le32(rfd + 4 * i));
  // The last entry was 1 in b.o and becomes map_b[1] = 2. Before it come a's map {0, 1} and b's
  // map {0, 2, 3}.
  EXPECT_EQ(rfds, (std::vector<uint32_t>{0, 1, 0, 2, 3, 2}));
  // Layout: every table on a multiple of 4 from the section start, and the
  // size equals the bytes written.
  const int32_t offsets[] = {m.header.cbLineOffset, m.header.cbDnOffset, m.header.cbPdOffset,
                             m.header.cbSymOffset, m.header.cbOptOffset, m.header.cbAuxOffset,
                             m.header.cbSsOffset, m.header.cbSsExtOffset, m.header.cbFdOffset,
                             m.header.cbRfdOffset, m.header.cbExtOffset};
  // Offset 0 marks an empty table and is exempt from the alignment rule.
  for (int32_t o : offsets) EXPECT_EQ(o == 0 ? 0 : (o - 0x34) % 4, 0) << o;
  EXPECT_EQ(m.header.cbDnOffset, 0);
  EXPECT_EQ(m.header.cbOptOffset, 0);
  EXPECT_EQ(m.size, m.bytes.size());
  // The copying accessors give the tables as written.
  auto written = [&m](int32_t offset, size_t n) {
    return std::vector<uint8_t>(m.bytes.begin() + (offset - 0x34), m.bytes.begin() + (offset - 0x34) + n);
  };
  EXPECT_EQ(m.symbols, written(m.header.cbSymOffset, m.symbols.size()));
  EXPECT_EQ(m.procedures, written(m.header.cbPdOffset, m.procedures.size()));
  EXPECT_EQ(0, std::memcmp(m.strings.data(), strings, sizeof strings - 1));
  EXPECT_EQ(m.header.iextMax, 1u);
  // The external symbols are the last table, so its single 16-byte record must end exactly at the
  // computed size.
  EXPECT_EQ(uint32_t(m.header.cbExtOffset - 0x34 + 16), m.size);
}

TEST(EcoffMerge, RelocatableLinkCopiesStringsAsTheyAre) {
  mdebug_source a, b;
  two_inputs(&a, &b);
  merged m = merge_two(a, b, true);
  ASSERT_TRUE(m.ok);
  std::vector<tov_ecoff_fdr> f = output_fdrs(m);
  ASSERT_EQ(f.size(), 4u);
  // Without sharing, each copied file keeps its own run of strings, and just the base moves. Files
  // are still merged: b's "hdr.h" is dropped and its 12 string bytes are not copied.
  EXPECT_EQ(f[0].issBase, 0u);
  EXPECT_EQ(f[1].issBase, 12u);
  EXPECT_EQ(f[2].issBase, 21u);  // after a's 21 bytes: b.c's own strings
  EXPECT_EQ(f[3].issBase, 0u);   // c.c has no strings of its own: left as it is
  EXPECT_EQ(output_string(m, f[2].issBase + f[2].rss), "b.c");
  // b.c's "main" stays index 4 and is found at 21 + 4 = 25 in the merged strings.
  EXPECT_EQ(output_sym(m, 4).iss, 4u);  // names keep their indices
  EXPECT_EQ(m.header.issMax, 32u);      // 21 + 9, aligned
  EXPECT_EQ(m.size, m.bytes.size());
}

TEST(EcoffMerge, OtherByteOrderConvertsProcedures) {
  mdebug_source a, b;
  two_inputs(&a, &b);
  tov_ecoff_pdr p{};
  p.adr = 0x44;
  p.lnLow = 9;
  b.pdr = {p};
  // The file descriptor has to claim the procedure, since an unclaimed one would belong to no
  // file.
  b.fdr[1].cpd = 1;
  merged m = merge_two(a, b, false, &tov_elf32_tradbigmips_vec);
  ASSERT_TRUE(m.ok);
  ASSERT_EQ(m.header.ipdMax, 2u);
  // a.o contributes the first 52-byte record, so this is the one from b.o. The address at offset 0
  // and lnLow at offset 40 must read back in the output's byte order, and the address stays 0x44
  // with no text adjustment.
  const uint8_t *pd = m.bytes.data() + (m.header.cbPdOffset - 0x34) + 52;
  EXPECT_EQ(tov_read_le32(pd), 0x44u);
  EXPECT_EQ(tov_read_le32(pd + 40), 9u);
}

// Descriptor ranges and relative file indices are checked before use.
TEST(EcoffMerge, RefusesRangesOutsideTheInputTables) {
  // Each case starts from the good pair and breaks one thing in b.o. For example, 1 + 40 symbols
  // exceed the 4 present, strings 12 + 100 exceed 21 bytes, index 3 is one past the files 0 to 2,
  // and the overlap case gives c.c the symbols 1 and 2 that b.c already owns.
  struct bad {
    const char *what;
    void (*spoil)(mdebug_source *);
    const char *message;
  } cases[] = {
      {"symbols", [](mdebug_source *s) { s->fdr[1].csym = 40; },
       "b.o: malformed .mdebug: file descriptor 1: symbols outside the local symbols"},
      {"procedures", [](mdebug_source *s) { s->fdr[1].cpd = 2; },
       "b.o: malformed .mdebug: file descriptor 1: procedures outside the procedure descriptors"},
      {"name", [](mdebug_source *s) { s->fdr[0].rss = 0x7fffffff; },
       "b.o: malformed .mdebug: file descriptor 0: file name outside the local strings"},
      {"strings", [](mdebug_source *s) { s->fdr[1].cbSs = 100; },
       "b.o: malformed .mdebug: file descriptor 1: strings outside the local strings"},
      {"lines", [](mdebug_source *s) { s->fdr[1].cbLine = 1; },
       "b.o: malformed .mdebug: file descriptor 1: line numbers outside their table"},
      {"aux", [](mdebug_source *s) { s->fdr[1].caux = 1; },
       "b.o: malformed .mdebug: file descriptor 1: auxiliary entries outside their table"},
      {"relative index", [](mdebug_source *s) { s->rfd = {3}; },
       "b.o: malformed .mdebug: file descriptor 0: relative file index 3 outside the 3 files"},
      {"overlapping descriptors", [](mdebug_source *s) { s->fdr[2].isymBase = 1, s->fdr[2].csym = 2; },
       "b.o: malformed .mdebug: file descriptor 0: file descriptors overlap in the tables"},
      {"own relative range", [](mdebug_source *s) { s->fdr[2].crfd = 2; },
       "b.o: malformed .mdebug: file descriptor 2: relative file descriptors outside their table"},
  };
  for (const bad &c : cases) {
    SCOPED_TRACE(c.what);
    mdebug_source a, b;
    two_inputs(&a, &b);
    c.spoil(&b);
    tov_error_handler_fn old = tov_install_error_handler(mips_test::capture_error);
    mips_test::messages().clear();
    // a.o is intact and is accepted first, so the single message has to name b.o.
    merged m = merge_two(a, b, false);
    tov_install_error_handler(old);
    EXPECT_FALSE(m.ok);
    EXPECT_EQ(mips_test::all_messages(), std::string(c.message) + "\n");
    EXPECT_EQ(tov_get_error(), tov_error_bad_value);
  }
}

// The external-string buffer keeps room for the alignment padding even when
// one name is longer than the growth step.
TEST(EcoffMerge, ExternalStringsKeepRoomForPadding) {
  tov *out = memory_file(&tov_elf32_tradlittlemips_vec, {}, "out");
  // Adding an external symbol needs neither an accumulation nor inputs; zeroed tables are a valid
  // empty start.
  mips_mdebug_tables od{};
  std::string name(4064 * 2 + 6, 'x');  // with its NUL: 2 bytes short of 4
  tov_ecoff_extr x{};
  x.ifd = -1;
  ASSERT_TRUE(tov_ecoff_debug_one_external(out, &od, &C, name.c_str(), &x));
  EXPECT_EQ(od.symbolic_header.issExtMax, name.size() + 1);
  // A name of n bytes needs its NUL and up to three padding bytes, hence n + 4.
  EXPECT_GE(size_t(od.ssext_end - od.ssext), name.size() + 4);
  // Computing the size also pads the tables in place, which is why issExtMax is a multiple of 4
  // from here on.
  uint32_t size = tov_ecoff_debug_size(out, &od, &C);
  EXPECT_EQ(od.symbolic_header.issExtMax % 4, 0u);
  // Header, padded external strings and one external symbol; the other tables are empty and add
  // nothing.
  EXPECT_EQ(size, 96 + od.symbolic_header.issExtMax + 16);
  EXPECT_EQ(od.ssext[name.size()], 0);
  // A short name after it grows the buffer by at least the growth step.
  size_t before = size_t(od.ssext_end - od.ssext);
  // A name as long as the whole present buffer cannot fit in what is left of it, so this call must
  // grow the buffer.
  std::string big(before, 'y');
  ASSERT_TRUE(tov_ecoff_debug_one_external(out, &od, &C, big.c_str(), &x));
  EXPECT_GE(size_t(od.ssext_end - od.ssext), before + 4064);
  mips_mdebug_free_tables(&od);
  tov_close_no_write(out);
}

// ---------------------------------------------------------------------
// Line lookup.

tov_ecoff_symr stab(uint32_t iss, int32_t value, uint32_t code) {
  tov_ecoff_symr s = sym(iss, value, ECOFF_ST_NIL, ECOFF_SC_NIL);
  s.index = ECOFF_STAB_CODE + code;
  return s;
}

// Holds its own copies of the names, so an answer stays good when a later lookup reuses the cache.
struct lookup_answer {
  bool ok;
  std::string file, function;
  uint32_t line;
};

lookup_answer ask(input_object &in, mips_mdebug_tables *t, tov_ecoff_line_cache *c, uint32_t addr) {
  // Static, so that all lookups made with one cache pass the same section.
  static tov_section text{};  // at address 0: offsets are addresses
  tov_section *section = &text;
  const char *f = nullptr, *fn = nullptr;
  uint32_t line = 0;
  bool ok = tov_ecoff_lookup_line(in.file, section, addr, t, &C, c, &f, &fn, &line);
  // A std::string cannot be built from a null pointer, so a missing name becomes visible text.
  return {ok, f ? f : "(null)", fn ? fn : "(null)", line};
}

TEST(EcoffLookup, EcoffLinesAndStabs) {
  mdebug_source s;
  // File 0: ECOFF "a.c", procedure "main" at 0x100 from line 10.
  // File 1: stabs "b.c" in directory "/src/", function main:F1 at 0x200.
  s.ss = std::string("\0a.c\0main\0", 10) + std::string("\0@stabs\0/src/\0b.c\0main:F1\0next:F1\0", 35);
  // The second file's indices count from its string base 10: "@stabs" is at 1, "/src/" at 8, "b.c"
  // at 14, "main:F1" at 18 and "next:F1" at 26. A second symbol named "@stabs" is what marks the
  // file as stabs. A directory and a file name follow as two 0x64 entries and are joined in the
  // answer.
  s.sym = {sym(1, 0x100, ECOFF_ST_GLOBAL, ECOFF_SC_TEXT), sym(5, 0x100, ECOFF_ST_PROC, ECOFF_SC_TEXT),
           sym(0, 0, ECOFF_ST_NIL, ECOFF_SC_NIL), sym(1, 0, ECOFF_ST_NIL, ECOFF_SC_NIL),
           stab(8, 0, 0x64), stab(14, 0, 0x64), stab(18, 0x200, 0x24),
           sym(0, 0x204, ECOFF_ST_LABEL, ECOFF_SC_TEXT), sym(0, 0x20c, ECOFF_ST_LABEL, ECOFF_SC_TEXT),
           stab(26, 0x300, 0x24)};
  // In a stabs file a label carries its line number in the index field: 42 from 0x204 and 43 from
  // 0x20c.
  s.sym[7].index = 42;
  s.sym[8].index = 43;
  s.line = {0x01, 0x20, 0x80, 0x00, 0x10, 0xf0};
  tov_ecoff_fdr a = fdr(1, 0, 2, false);
  a.adr = 0x100;
  a.cpd = 1;
  a.cbLine = 6;
  a.cbSs = 10;
  tov_ecoff_fdr b = fdr(0, 2, 8, false);
  b.adr = 0x200;
  b.issBase = 10;
  b.cpd = 1;
  b.ipdFirst = 1;
  s.fdr = {a, b};
  tov_ecoff_pdr p{};
  p.adr = 0x100;
  // Counted from the file's first symbol, so this is "main".
  p.isym = 1;
  p.lnLow = 10;
  tov_ecoff_pdr q{};
  q.adr = 0x200;
  s.pdr = {p, q};
  input_object in(&tov_elf32_tradlittlemips_vec, s);
  mips_mdebug_tables t;
  ASSERT_TRUE(_tov_mips_elf_load_mdebug(in.file, in.mdebug, &t));
  // One zeroed cache serves all rows, so each lookup must also cope with what the previous one
  // left, including the switch from ECOFF lines to stabs.
  tov_ecoff_line_cache c{};
  struct row {
    uint32_t addr;
    bool ok;
    const char *file, *function;
    uint32_t line;
  } rows[] = {
      {0xfc, false, "", "", 0},
      {0x100, true, "a.c", "main", 10},
      {0x107, true, "a.c", "main", 10},
      {0x108, true, "a.c", "main", 12},
      {0x10c, true, "a.c", "main", 28},  // 0x8N: the delta from the next two bytes
      {0x110, true, "a.c", "main", 27},  // 0xfN: delta -1
      {0x208, true, "/src/b.c", "main", 42},
      {0x20c, true, "/src/b.c", "main", 43},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.addr);
    lookup_answer a = ask(in, &t, &c, r.addr);
    EXPECT_EQ(a.ok, r.ok);
    // Names and line are not compared for an address below the first file, as the lookup reports
    // no answer there.
    if (!r.ok) continue;
    EXPECT_EQ(a.file, r.file);
    EXPECT_EQ(a.function, r.function);
    EXPECT_EQ(a.line, r.line);
  }
  // The cache answers inside the last ECOFF line range.
  EXPECT_EQ(ask(in, &t, &c, 0x104).line, 10u);
  // The cached range begins at the address asked for, not at the 0x100 where the line starts, and
  // ends before the next line at 0x108.
  EXPECT_EQ(c.start, 0x104u);
  EXPECT_EQ(c.stop, 0x108u);
  // The cache is a plain struct, so its buffer has to be released by whoever owns the cache, after
  // the last use of the names.
  std::free(c.find_buffer);
  mips_mdebug_free_tables(&t);
}

// An ELF object made by yaml2obj whose `.mdebug` (at file offset 0x100)
// holds the given bytes.
tov *object_with_mdebug(const std::string &path, const std::vector<uint8_t> &mdebug) {
  std::string hex;
  char two[3];
  for (uint8_t b : mdebug) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before yaml2obj reads it.
  std::ofstream(path + ".yaml")
      << "--- !ELF\n"
         "FileHeader: { Class: ELFCLASS32, Data: ELFDATA2LSB, Type: ET_REL, Machine: EM_MIPS }\n"
         "Sections:\n"
         "  - { Name: .text, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC, SHF_EXECINSTR ], "
         "AddressAlign: 4, Content: \"0000000000000000\" }\n"
         "  - { Name: .mdebug, Type: 0x70000005, Offset: 0x100, Content: \"" << hex << "\" }\n";
  int st = 1;
  std::string out = mips_test::run("yaml2obj '" + path + ".yaml' -o '" + path + "' 2>&1", &st);
  EXPECT_EQ(st, 0) << out;
  // A list does not move its elements when it grows, so pointers taken earlier stay valid, and
  // being static it outlives the descriptors.
  static std::list<std::string> names;  // the descriptor keeps the name by pointer
  names.push_back(path);
  tov *f = tov_open_read(names.back().c_str(), nullptr);
  EXPECT_NE(f, nullptr);
  EXPECT_TRUE(f != nullptr && tov_recognize_format(f, tov_format_object));
  return f;
}

TEST(EcoffLookup, ThroughAnObjectsMdebug) {
  if (!mips_test::have_tools()) GTEST_SKIP() << "LLVM tools not found";
  mdebug_source s;
  s.ss = std::string("\0a.c\0main\0", 10);
  s.sym = {sym(1, 0, ECOFF_ST_GLOBAL, ECOFF_SC_TEXT), sym(5, 0, ECOFF_ST_PROC, ECOFF_SC_TEXT)};
  s.line = {0x01, 0x20, 0, 0};
  tov_ecoff_fdr a = fdr(1, 0, 2, false);
  a.cpd = 1;
  a.cbLine = 2;
  a.cbSs = 10;
  s.fdr = {a};
  tov_ecoff_pdr p{};
  p.isym = 1;
  p.lnLow = 5;
  s.pdr = {p};
  tov *probe = memory_file(&tov_elf32_tradlittlemips_vec, {});
  std::vector<uint8_t> good = s.encode(probe, 0x100);
  tov_close_no_write(probe);
  std::string dir = ::testing::TempDir();
  tov *f = object_with_mdebug(dir + "/mdebug-good.o", good);
  ASSERT_NE(f, nullptr);
  tov_section *text = tov_section_by_name(f, ".text");
  const char *file = nullptr, *function = nullptr;
  uint32_t line = 0;
  ASSERT_TRUE(_tov_mips_elf_mdebug_nearest_line(f, text, 4, &file, &function, &line));
  EXPECT_STREQ(file, "a.c");
  EXPECT_STREQ(function, "main");
  EXPECT_EQ(line, 5u);
  ASSERT_TRUE(_tov_mips_elf_mdebug_nearest_line(f, text, 8, &file, &function, &line));
  EXPECT_EQ(line, 7u);
  // The same through the vector's nearest-line slot.
  line = 0;
  // The line is reset first, so that the 7 of the direct call cannot pass for an answer from this
  // one.
  ASSERT_TRUE(f->target->find_nearest_line(f, text, nullptr, 8, &file, &function, &line));
  EXPECT_STREQ(file, "a.c");
  EXPECT_EQ(line, 7u);
  // The lookup keeps its tables with the descriptor between calls, so they are released while it
  // is still open.
  _tov_mips_elf_release_mdebug_lookup(f);
  tov_close_no_write(f);

  // Local strings said to lie past the section: one warning, then the
  // lookup goes on without `.mdebug`.
  std::vector<uint8_t> bad = good;
  // The ten string bytes are moved to start 4 bytes before the end of the section, so they run 6
  // bytes past it. Offset 60 is cbSsOffset.
  tov_write_le32(0x100 + uint32_t(bad.size()) - 4, bad.data() + 60);
  tov *g = object_with_mdebug(dir + "/mdebug-bad.o", bad);
  ASSERT_NE(g, nullptr);
  text = tov_section_by_name(g, ".text");
  tov_error_handler_fn old = tov_install_error_handler(mips_test::capture_error);
  mips_test::messages().clear();
  EXPECT_FALSE(_tov_mips_elf_mdebug_nearest_line(g, text, 4, &file, &function, &line));
  // The second lookup must fail silently: the refusal is remembered, so the warning is not
  // repeated for each address.
  EXPECT_FALSE(_tov_mips_elf_mdebug_nearest_line(g, text, 8, &file, &function, &line));
  tov_install_error_handler(old);
  char want[200];
  std::snprintf(want, sizeof want,
                "%s/mdebug-bad.o: warning: .mdebug table of local strings (offset 0x%zx, size 0xa) "
                "lies outside the section; ignoring .mdebug\n",
                dir.c_str(), 0x100 + bad.size() - 4);
  EXPECT_EQ(mips_test::all_messages(), want);
  tov_close_no_write(g);
}

}  // namespace
