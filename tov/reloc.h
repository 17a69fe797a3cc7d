// Relocation records shared by every format: the description of a
// relocation kind (`tov_reloc_howto`), a relocation entry, the status of
// applying one, and the generic relocation codes that the format back ends
// map to their own howtos.  The relocation engine itself is built on these
// records elsewhere; this header only fixes their layout.
#pragma once

#include <cstdint>

#include "tov/tov.h"

enum tov_reloc_status {
  tov_reloc_ok = 0,
  tov_reloc_overflow = 1,
  tov_reloc_outofrange = 2,
  tov_reloc_continue = 3,
  tov_reloc_notsupported = 4,
  tov_reloc_other = 5,
  tov_reloc_undefined = 6,
  tov_reloc_dangerous = 7,
};

enum tov_complain_overflow : uint32_t {
  complain_overflow_dont = 0,
  complain_overflow_bitfield = 1,
  complain_overflow_signed = 2,
  complain_overflow_unsigned = 3,
};

struct tov_reloc_entry;

typedef tov_reloc_status (*tov_reloc_special_fn)(tov *file,
                                                 tov_reloc_entry *entry,
                                                 tov_symbol *symbol,
                                                 void *data,
                                                 tov_section *input_section,
                                                 tov *output,
                                                 char **message);

struct tov_reloc_howto {
  uint32_t type;
  uint32_t rightshift;
  int32_t size;  // 0 byte, 1 half, 2 word, 3 none, 4 eight, 8 sixteen; -1/-2 negated
  uint32_t bitsize;
  bool pc_relative;
  uint32_t bitpos;
  tov_complain_overflow complain_on_overflow;
  tov_reloc_special_fn special_function;
  const char *name;
  bool partial_inplace;
  uint32_t src_mask;
  uint32_t dst_mask;
  bool pcrel_offset;
};

struct tov_reloc_entry {
  tov_symbol **symbol_slot;
  tov_vma address;
  tov_vma addend;
  const tov_reloc_howto *howto;
};

static_assert(sizeof(tov_reloc_entry) == 24, "tov_reloc_entry grew");

// The generic relocation codes this system uses, with their row numbers in
// the code table.
enum tov_reloc_code : uint32_t {
  TOV_RELOC_64 = 1,
  TOV_RELOC_32 = 2,
  TOV_RELOC_26 = 3,
  TOV_RELOC_24 = 4,
  TOV_RELOC_16 = 5,
  TOV_RELOC_14 = 6,
  TOV_RELOC_8 = 7,
  TOV_RELOC_64_PCREL = 8,
  TOV_RELOC_32_PCREL = 9,
  TOV_RELOC_24_PCREL = 10,
  TOV_RELOC_16_PCREL = 11,
  TOV_RELOC_12_PCREL = 12,
  TOV_RELOC_8_PCREL = 13,
  TOV_RELOC_32_PCREL_S2 = 62,
  TOV_RELOC_16_PCREL_S2 = 63,
  TOV_RELOC_GPREL16 = 67,
  TOV_RELOC_GPREL32 = 68,
  TOV_RELOC_NONE = 70,
  TOV_RELOC_MIPS_JMP = 191,
  TOV_RELOC_MICROMIPS_JMP = 192,
  TOV_RELOC_MIPS16_JMP = 193,
  TOV_RELOC_MIPS16_GPREL = 194,
  TOV_RELOC_HI16 = 195,
  TOV_RELOC_HI16_S = 196,
  TOV_RELOC_LO16 = 197,
  TOV_RELOC_HI16_PCREL = 198,
  TOV_RELOC_HI16_S_PCREL = 199,
  TOV_RELOC_LO16_PCREL = 200,
  TOV_RELOC_MIPS16_GOT16 = 201,
  TOV_RELOC_MIPS16_CALL16 = 202,
  TOV_RELOC_MIPS16_HI16 = 203,
  TOV_RELOC_MIPS16_HI16_S = 204,
  TOV_RELOC_MIPS16_LO16 = 205,
  TOV_RELOC_MIPS16_TLS_GD = 206,
  TOV_RELOC_MIPS16_TLS_LDM = 207,
  TOV_RELOC_MIPS16_TLS_DTPREL_HI16 = 208,
  TOV_RELOC_MIPS16_TLS_DTPREL_LO16 = 209,
  TOV_RELOC_MIPS16_TLS_GOTTPREL = 210,
  TOV_RELOC_MIPS16_TLS_TPREL_HI16 = 211,
  TOV_RELOC_MIPS16_TLS_TPREL_LO16 = 212,
  TOV_RELOC_MIPS_LITERAL = 213,
  TOV_RELOC_MICROMIPS_LITERAL = 214,
  TOV_RELOC_MICROMIPS_7_PCREL_S1 = 215,
  TOV_RELOC_MICROMIPS_10_PCREL_S1 = 216,
  TOV_RELOC_MICROMIPS_16_PCREL_S1 = 217,
  TOV_RELOC_MICROMIPS_GPREL16 = 218,
  TOV_RELOC_MICROMIPS_HI16 = 219,
  TOV_RELOC_MICROMIPS_HI16_S = 220,
  TOV_RELOC_MICROMIPS_LO16 = 221,
  TOV_RELOC_MIPS_GOT16 = 222,
  TOV_RELOC_MICROMIPS_GOT16 = 223,
  TOV_RELOC_MIPS_CALL16 = 224,
  TOV_RELOC_MICROMIPS_CALL16 = 225,
  TOV_RELOC_MIPS_GOT_HI16 = 226,
  TOV_RELOC_MICROMIPS_GOT_HI16 = 227,
  TOV_RELOC_MIPS_GOT_LO16 = 228,
  TOV_RELOC_MICROMIPS_GOT_LO16 = 229,
  TOV_RELOC_MIPS_CALL_HI16 = 230,
  TOV_RELOC_MICROMIPS_CALL_HI16 = 231,
  TOV_RELOC_MIPS_CALL_LO16 = 232,
  TOV_RELOC_MICROMIPS_CALL_LO16 = 233,
  TOV_RELOC_MIPS_SUB = 234,
  TOV_RELOC_MICROMIPS_SUB = 235,
  TOV_RELOC_MIPS_GOT_PAGE = 236,
  TOV_RELOC_MICROMIPS_GOT_PAGE = 237,
  TOV_RELOC_MIPS_GOT_OFST = 238,
  TOV_RELOC_MICROMIPS_GOT_OFST = 239,
  TOV_RELOC_MIPS_GOT_DISP = 240,
  TOV_RELOC_MICROMIPS_GOT_DISP = 241,
  TOV_RELOC_MIPS_SHIFT5 = 242,
  TOV_RELOC_MIPS_SHIFT6 = 243,
  TOV_RELOC_MIPS_INSERT_A = 244,
  TOV_RELOC_MIPS_INSERT_B = 245,
  TOV_RELOC_MIPS_DELETE = 246,
  TOV_RELOC_MIPS_HIGHEST = 247,
  TOV_RELOC_MICROMIPS_HIGHEST = 248,
  TOV_RELOC_MIPS_HIGHER = 249,
  TOV_RELOC_MICROMIPS_HIGHER = 250,
  TOV_RELOC_MIPS_SCN_DISP = 251,
  TOV_RELOC_MICROMIPS_SCN_DISP = 252,
  TOV_RELOC_MIPS_REL16 = 253,
  TOV_RELOC_MIPS_RELGOT = 254,
  TOV_RELOC_MIPS_JALR = 255,
  TOV_RELOC_MICROMIPS_JALR = 256,
  TOV_RELOC_MIPS_TLS_DTPMOD32 = 257,
  TOV_RELOC_MIPS_TLS_DTPREL32 = 258,
  TOV_RELOC_MIPS_TLS_DTPMOD64 = 259,
  TOV_RELOC_MIPS_TLS_DTPREL64 = 260,
  TOV_RELOC_MIPS_TLS_GD = 261,
  TOV_RELOC_MICROMIPS_TLS_GD = 262,
  TOV_RELOC_MIPS_TLS_LDM = 263,
  TOV_RELOC_MICROMIPS_TLS_LDM = 264,
  TOV_RELOC_MIPS_TLS_DTPREL_HI16 = 265,
  TOV_RELOC_MICROMIPS_TLS_DTPREL_HI16 = 266,
  TOV_RELOC_MIPS_TLS_DTPREL_LO16 = 267,
  TOV_RELOC_MICROMIPS_TLS_DTPREL_LO16 = 268,
  TOV_RELOC_MIPS_TLS_GOTTPREL = 269,
  TOV_RELOC_MICROMIPS_TLS_GOTTPREL = 270,
  TOV_RELOC_MIPS_TLS_TPREL32 = 271,
  TOV_RELOC_MIPS_TLS_TPREL64 = 272,
  TOV_RELOC_MIPS_TLS_TPREL_HI16 = 273,
  TOV_RELOC_MICROMIPS_TLS_TPREL_HI16 = 274,
  TOV_RELOC_MIPS_TLS_TPREL_LO16 = 275,
  TOV_RELOC_MICROMIPS_TLS_TPREL_LO16 = 276,
  TOV_RELOC_MIPS_EH = 277,
  TOV_RELOC_MIPS_COPY = 278,
  TOV_RELOC_MIPS_JUMP_SLOT = 279,
  TOV_RELOC_CTOR = 525,
  TOV_RELOC_VTABLE_INHERIT = 1122,
  TOV_RELOC_VTABLE_ENTRY = 1123,
  TOV_RELOC_UNUSED = 1762,
};

// ---------------------------------------------------------------------
// The relocation engine (tov/reloc.cc).

struct tov_target;

// The two built-in descriptions: the 32-bit constructor howto ("VRT32")
// and the empty "unused" howto that discarded relocations are pointed at.
extern const tov_reloc_howto tov_ctor32_howto;
extern const tov_reloc_howto tov_unused_howto;

// Bytes of the field of a size code (0 for code 3); an unknown code (and
// the negated half-word -1) is an internal error.
uint32_t tov_get_reloc_size(const tov_reloc_howto *howto);
// Bytes of the field, negated codes included; 0 for size code 3 and for
// codes no field exists for.
uint32_t tov_reloc_field_bytes(const tov_reloc_howto *howto);
// Whether a field of the howto at `octet_offset` lies wholly inside a
// section of `bound` octets.
bool tov_reloc_field_inside(const tov_reloc_howto *howto, uint64_t octet_offset,
                            uint64_t bound);
tov_reloc_status tov_check_overflow(tov_complain_overflow kind, uint32_t bitsize,
                                    uint32_t rightshift, uint32_t address_bits,
                                    tov_vma value);
// With `output` the link is relocatable, without it final.
tov_reloc_status tov_perform_relocation(tov *file, tov_reloc_entry *entry, void *data,
                                        tov_section *input_section, tov *output,
                                        char **message);
tov_reloc_status _tov_relocate_contents(const tov_reloc_howto *howto, tov *file,
                                        tov_vma value, uint8_t *location);
tov_reloc_status _tov_link_relocate_value(const tov_reloc_howto *howto, tov *file,
                                          tov_section *input_section, uint8_t *contents,
                                          tov_vma address, tov_vma value, tov_vma addend);
void _tov_clear_contents(const tov_reloc_howto *howto, tov *file, tov_section *section,
                         uint8_t *location);

int64_t tov_reloc_vector_size(tov *file, tov_section *section);
int32_t tov_read_section_relocs(tov *file, tov_section *section, tov_reloc_entry **relocs,
                                tov_symbol **symbols);
const tov_reloc_howto *tov_howto_for_reloc_code(tov *file, tov_reloc_code code);
const tov_reloc_howto *tov_howto_for_reloc_name(tov *file, const char *name);
const tov_reloc_howto *_tov_default_howto_for_reloc_code(tov *file, tov_reloc_code code);
// The row of the code table ("TOV_RELOC_32", ...); null above the last row.
const char *tov_reloc_code_display_name(uint32_t code);

// Relocated contents of the input section of a link order.
struct tov_link_info;
struct tov_link_order;
struct tov_section_flag_info;
// The `relocated_section_contents` of the target of the section's file (of
// the output's target for orders without a file).
uint8_t *tov_relocate_contents_for_link(tov *output, tov_link_info *info, tov_link_order *order,
                                        uint8_t *buffer, bool relocatable, tov_symbol **symbols);
// The `relocated_section_contents` of the simple formats and the generic
// ELF targets: reads the contents into `buffer` (room for the larger of
// the section's size and input size) and applies the relocations; in a
// relocatable link each relocation is appended to the output section's
// output relocations.  Null on failure.
uint8_t *tov_generic_get_relocated_section_contents(tov *output, tov_link_info *info,
                                                    tov_link_order *order, uint8_t *buffer,
                                                    bool relocatable, tov_symbol **symbols);

// The relocations of an input section read into a new vector (free it)
// for its relocated contents, with their number in *count; null with the
// error code set on failure.
tov_reloc_entry **tov_read_relocs_for_contents(tov *input, tov_section *section,
                                               tov_symbol **symbols, int32_t *count);
// The common start of a relocated-contents operation: the input section of
// an indirect link order, its whole contents in *buffer (allocated when
// null) and its relocations.  Null with the error code set on failure
// (Invalid operation for a link order that is not an input section).
tov_reloc_entry **tov_start_relocated_contents(tov_link_order *order, uint8_t **buffer,
                                               tov_symbol **symbols, tov_section **section,
                                               int32_t *count);
// The link callback for one relocation's status while relocated contents
// are made: 1 go on, 0 the callback stopped the link, -1 a status the
// callbacks do not cover (the caller reports it).
int tov_report_relocated_contents_status(tov_link_info *info, tov *input, tov_section *section,
                                         const tov_reloc_entry *entry, tov_reloc_status status,
                                         const char *message);

// Generic slots of the non-ELF targets.
// relax_section: refuses -r (fatal message), else nothing to relax.
bool _tov_generic_relax_refuse_relocatable(tov *file, tov_section *section,
                                           tov_link_info *info, bool *again);
bool _tov_generic_gc_noop(tov *output, tov_link_info *info);
bool _tov_generic_merge_noop(tov *output, tov_link_info *info);
// check_input_section_flags: a flag requirement cannot be met here.
bool _tov_generic_input_section_flags_check(tov_link_info *info, tov_section_flag_info *flag_info,
                                            tov_section *section);
