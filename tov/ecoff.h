// ECOFF symbolic debugging records and their codec.
//
// A MIPS ELF object may carry debugging information in the MIPS ECOFF
// symbol-table format, in a section named `.mdebug`: a 96-byte symbolic
// header whose counts and absolute file offsets locate eleven tables (line
// numbers, dense numbers, procedure descriptors, local symbols, optimisation
// records, auxiliary entries, local strings, external strings, file
// descriptors, relative file descriptors, external symbols).  This header
// fixes the in-memory records, the codec table `mips_ecoff_codec_table`
// that converts each record kind between its file form (in either byte
// order) and memory, and the record of all tables of one object,
// `mips_mdebug_tables`.  The reader (tov/ecoff-read.cc), the merge and the
// line lookup (tov/ecofflink.h) go through the codec only, so the byte
// order and the bit-field layouts live in one place (tov/ecoff.cc).
#pragma once

#include <cstdint>

struct tov;
struct tov_section;

// Symbolic header.
struct tov_ecoff_symhdr {
  int16_t magic;
  int16_t vstamp;
  uint32_t ilineMax;
  int32_t cbLine;
  int32_t cbLineOffset;
  uint32_t idnMax;
  int32_t cbDnOffset;
  uint32_t ipdMax;
  int32_t cbPdOffset;
  uint32_t isymMax;
  int32_t cbSymOffset;
  uint32_t ioptMax;
  int32_t cbOptOffset;
  uint32_t iauxMax;
  int32_t cbAuxOffset;
  uint32_t issMax;
  int32_t cbSsOffset;
  uint32_t issExtMax;
  int32_t cbSsExtOffset;
  uint32_t ifdMax;
  int32_t cbFdOffset;
  uint32_t crfd;
  int32_t cbRfdOffset;
  uint32_t iextMax;
  int32_t cbExtOffset;
};

// File descriptor.
struct tov_ecoff_fdr {
  int32_t adr;
  uint32_t rss;  // file name in the file's strings; (uint32_t)-1: no name
  uint32_t issBase;
  int32_t cbSs;
  uint32_t isymBase;
  uint32_t csym;
  uint32_t ilineBase;
  uint32_t cline;
  uint32_t ioptBase;
  uint32_t copt;
  uint16_t ipdFirst;
  int16_t cpd;
  uint32_t iauxBase;
  uint32_t caux;
  uint32_t rfdBase;
  uint32_t crfd;
  uint32_t lang : 5;
  uint32_t fMerge : 1;
  uint32_t fReadin : 1;
  uint32_t fBigendian : 1;
  uint32_t glevel : 2;
  uint32_t reserved : 22;
  int32_t cbLineOffset;
  int32_t cbLine;
};

// Procedure descriptor.  The 32-bit file form has no bit fields; they stay
// 0 after decoding.
struct tov_ecoff_pdr {
  int32_t adr;
  uint32_t isym;
  uint32_t iline;
  uint32_t regmask;
  int32_t regoffset;
  int32_t iopt;
  uint32_t fregmask;
  int32_t fregoffset;
  int32_t frameoffset;
  uint16_t framereg;
  uint16_t pcreg;
  uint32_t lnLow;
  uint32_t lnHigh;
  int32_t cbLineOffset;
  uint32_t gp_prologue : 8;
  uint32_t gp_used : 1;
  uint32_t reg_frame : 1;
  uint32_t prof : 1;
  uint32_t reserved : 13;
  uint32_t localoff : 8;
};

// Local symbol.
struct tov_ecoff_symr {
  uint32_t iss;
  int32_t value;
  uint32_t st : 6;
  uint32_t sc : 5;
  uint32_t reserved : 1;
  uint32_t index : 20;
};

// External symbol: flags, the file index (-1: none; -2 in the MIPS link
// table: not filled yet) and the symbol proper.
struct tov_ecoff_extr {
  uint32_t jmptbl : 1;
  uint32_t cobol_main : 1;
  uint32_t weakext : 1;
  uint32_t reserved : 13;
  int32_t ifd;
  tov_ecoff_symr asym;
};

// Relative index (auxiliary entry and optimisation records).
struct tov_ecoff_rndx {
  uint32_t rfd : 12;
  uint32_t index : 20;
};

// Type information record (auxiliary entry).
struct tov_ecoff_tir {
  uint32_t fBitfield : 1;
  uint32_t continued : 1;
  uint32_t bt : 6;
  uint32_t tq4 : 4;
  uint32_t tq5 : 4;
  uint32_t tq0 : 4;
  uint32_t tq1 : 4;
  uint32_t tq2 : 4;
  uint32_t tq3 : 4;
};

// Optimisation record.
struct tov_ecoff_optr {
  uint32_t ot : 8;
  uint32_t value : 24;
  tov_ecoff_rndx rndx;
  uint32_t offset;
};

// Dense number.
struct tov_ecoff_dnr {
  uint32_t rfd;
  uint32_t index;
};

// Relative file descriptor: one output file index.
typedef uint32_t tov_ecoff_rfd;

// Symbol types and storage classes the library looks at.
enum : uint32_t {
  ECOFF_ST_NIL = 0,
  ECOFF_ST_GLOBAL = 1,
  ECOFF_ST_STATIC = 2,
  ECOFF_ST_LOCAL = 4,
  ECOFF_ST_LABEL = 5,
  ECOFF_ST_PROC = 6,
  ECOFF_ST_STATICPROC = 14,
};
enum : uint32_t {
  ECOFF_SC_NIL = 0,
  ECOFF_SC_TEXT = 1,
  ECOFF_SC_DATA = 2,
  ECOFF_SC_BSS = 3,
  ECOFF_SC_ABS = 5,
  ECOFF_SC_UNDEFINED = 6,
  ECOFF_SC_SDATA = 13,
  ECOFF_SC_SBSS = 14,
  ECOFF_SC_RDATA = 15,
  ECOFF_SC_COMMON = 17,
  ECOFF_SC_SCOMMON = 18,
  ECOFF_SC_SUNDEFINED = 21,
  ECOFF_SC_INIT = 22,
  ECOFF_SC_FINI = 26,
  ECOFF_SC_RCONST = 27,
};
constexpr uint32_t ECOFF_INDEX_NIL = 0xfffff;
constexpr int32_t ECOFF_LINE_NIL = -1;
constexpr uint32_t ECOFF_STAB_MASK = 0xfff00;
constexpr uint32_t ECOFF_STAB_CODE = 0x8f300;

// All tables of one object (an input read by `_tov_mips_elf_load_mdebug`,
// or the output being merged).  Raw tables are in file form.
struct mips_mdebug_tables {
  tov_ecoff_symhdr symbolic_header;
  uint8_t *line;
  uint8_t *external_dnr;
  uint8_t *external_pdr;
  uint8_t *external_sym;
  uint8_t *external_opt;
  uint8_t *external_aux;
  char *ss;
  char *ssext;  // growable (output)
  uint8_t *external_fdr;
  uint8_t *external_rfd;
  uint8_t *external_ext;  // growable (output)
  char *ssext_end;          // capacity end of `ssext`
  uint8_t *external_ext_end;  // capacity end of `external_ext`
  uint32_t *ifdmap;         // input file index -> output file index (merge)
  tov_ecoff_fdr *fdr;       // decoded file descriptors, or null
  // What the reader refused, for the caller's message: the table's name
  // (null when the read failed for another reason), its file offset and
  // byte size as the header gives them.
  const char *bad_table;
  uint64_t bad_offset;
  uint64_t bad_size;
};

// Frees the heap tables the reader made (and the output's growable
// buffers) and clears the pointers.
void mips_mdebug_free_tables(mips_mdebug_tables *tables);

// The codec of one ECOFF flavour.  Decoders: (descriptor, file form,
// memory); encoders: (descriptor, memory, file form).  The byte order is
// the descriptor's header byte order.  Each converter copies its source
// first, so a record may be converted in place.
struct tov_ecoff_codec {
  uint32_t sym_magic;
  uint32_t debug_align;
  uint32_t external_hdr_size;
  uint32_t external_dnr_size;
  uint32_t external_pdr_size;
  uint32_t external_sym_size;
  uint32_t external_opt_size;
  uint32_t external_fdr_size;
  uint32_t external_rfd_size;
  uint32_t external_ext_size;
  void (*decode_symhdr)(tov *, const void *, tov_ecoff_symhdr *);
  void (*decode_dnr)(tov *, const void *, tov_ecoff_dnr *);
  void (*decode_pdr)(tov *, const void *, tov_ecoff_pdr *);
  void (*decode_symr)(tov *, const void *, tov_ecoff_symr *);
  void (*decode_optr)(tov *, const void *, tov_ecoff_optr *);
  void (*decode_fdr)(tov *, const void *, tov_ecoff_fdr *);
  void (*decode_rfd)(tov *, const void *, tov_ecoff_rfd *);
  void (*decode_extr)(tov *, const void *, tov_ecoff_extr *);
  void (*decode_tir)(int big_endian, const void *, tov_ecoff_tir *);
  void (*decode_rndx)(int big_endian, const void *, tov_ecoff_rndx *);
  void (*encode_symhdr)(tov *, const tov_ecoff_symhdr *, void *);
  void (*encode_dnr)(tov *, const tov_ecoff_dnr *, void *);
  void (*encode_pdr)(tov *, const tov_ecoff_pdr *, void *);
  void (*encode_symr)(tov *, const tov_ecoff_symr *, void *);
  void (*encode_optr)(tov *, const tov_ecoff_optr *, void *);
  void (*encode_fdr)(tov *, const tov_ecoff_fdr *, void *);
  void (*encode_rfd)(tov *, const tov_ecoff_rfd *, void *);
  void (*encode_extr)(tov *, const tov_ecoff_extr *, void *);
  void (*encode_tir)(int big_endian, const tov_ecoff_tir *, void *);
  void (*encode_rndx)(int big_endian, const tov_ecoff_rndx *, void *);
  bool (*read_debug_info)(tov *, tov_section *, mips_mdebug_tables *);
};

// The codec of every MIPS vector (backend table member `ecoff_debug_format`).
extern const tov_ecoff_codec mips_ecoff_codec_table;

void mips_ecoff_decode_symhdr(tov *file, const void *ext, tov_ecoff_symhdr *in);
void mips_ecoff_decode_dnr(tov *file, const void *ext, tov_ecoff_dnr *in);
void mips_ecoff_decode_pdr(tov *file, const void *ext, tov_ecoff_pdr *in);
void mips_ecoff_decode_symr(tov *file, const void *ext, tov_ecoff_symr *in);
void mips_ecoff_decode_optr(tov *file, const void *ext, tov_ecoff_optr *in);
void mips_ecoff_decode_fdr(tov *file, const void *ext, tov_ecoff_fdr *in);
void mips_ecoff_decode_rfd(tov *file, const void *ext, tov_ecoff_rfd *in);
void mips_ecoff_decode_extr(tov *file, const void *ext, tov_ecoff_extr *in);
void mips_ecoff_encode_symhdr(tov *file, const tov_ecoff_symhdr *in, void *ext);
void mips_ecoff_encode_dnr(tov *file, const tov_ecoff_dnr *in, void *ext);
void mips_ecoff_encode_pdr(tov *file, const tov_ecoff_pdr *in, void *ext);
void mips_ecoff_encode_symr(tov *file, const tov_ecoff_symr *in, void *ext);
void mips_ecoff_encode_optr(tov *file, const tov_ecoff_optr *in, void *ext);
void mips_ecoff_encode_fdr(tov *file, const tov_ecoff_fdr *in, void *ext);
void mips_ecoff_encode_rfd(tov *file, const tov_ecoff_rfd *in, void *ext);
void mips_ecoff_encode_extr(tov *file, const tov_ecoff_extr *in, void *ext);
void _tov_ecoff_decode_tir(int big_endian, const void *ext, tov_ecoff_tir *in);
void _tov_ecoff_encode_tir(int big_endian, const tov_ecoff_tir *in, void *ext);
void _tov_ecoff_decode_rndx(int big_endian, const void *ext, tov_ecoff_rndx *in);
void _tov_ecoff_encode_rndx(int big_endian, const tov_ecoff_rndx *in, void *ext);

// Reads the header and every table of an input's `.mdebug` (tov/ecoff-read.cc).
bool _tov_mips_elf_load_mdebug(tov *file, tov_section *section,
                               mips_mdebug_tables *tables);
// Prints why the tables of `section` could not be read, through the
// library's error handler: as a warning (the lookup goes on without them)
// or as an error (a merge that needs them fails).
void mips_mdebug_report_unreadable(tov *file, const mips_mdebug_tables *tables,
                                   bool warning);
