// The 32-bit MIPS ELF module: relocation descriptions and their lookups,
// the gp-relative and 64-bit special functions, and the small hooks of the
// MIPS target vectors (recognition, local labels, global symbols).
//
// The tables are indexed by type minus the table's first type; gaps hold
// empty records (only the type set), so a lookup is a range test and an
// index.  The lookup by name walks the tables in type order and then the
// single records; the 64-bit constructor record is reached only through
// the constructor code.
#include "tov/elf32-mips.h"

#include <strings.h>

#include <cstring>
#include <initializer_list>

#include "tov/arch.h"
#include "tov/bytes.h"
#include "tov/ecoff.h"
#include "tov/elf-discard.h"
#include "tov/elf-dynsize.h"
#include "tov/elfxx-mips-flags.h"
#include "tov/elfxx-mips-gc.h"
#include "tov/elfxx-mips-output.h"
#include "tov/elfxx-mips-relocate.h"
#include "tov/elfxx-mips-stubs.h"
#include "tov/elfxx-mips.h"
#include "tov/elfxx-mips-link.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"

namespace {

// Turns the type numbers, generic codes and names of MIPS relocations into shared constant
// records, and applies the gp-relative and doubleword ones to section bytes. When a relocation is
// read, the type lookup attaches a record to its entry; later that record's special function does
// the arithmetic, taking a null output to mean a final link. The gp-relative functions first
// settle a gp for the output file and store it there, so later relocations reuse it. The smaller
// hooks answer the ELF layer about objects, symbols, core notes and the name table, and the
// backend table at the end ties them to that layer.
const char kModule[] = "tov/elf32-mips";

// The generic ELF special function: a relocatable link moves the address
// of relocations against non-section symbols that carry nothing in place;
// everything else is left to the generic relocation code.  (A module-local
// copy of the ELF layer's generic hook, which the ELF relocation module
// does not export yet.)
tov_reloc_status mips_elf_generic_reloc(tov *, tov_reloc_entry *entry, tov_symbol *symbol,
                                        void *, tov_section *input_section, tov *output,
                                        char **) {
  // A null output means a final link, which falls through to the generic code. The in-place test
  // matters for R_MIPS_EH, whose record has partial_inplace set: it takes the short way when its
  // addend is zero. The copy and jump-slot records have partial_inplace clear and pass that test
  // with any addend.
  if (output != nullptr && (symbol->flags & TOVSYM_SECTION_SYM) == 0 &&
      (!entry->howto->partial_inplace || entry->addend == 0)) {
    // Changes the address from an offset in the input section to an offset in the output section:
    // 0x10 in a section placed at 0x200 becomes 0x210. The section bytes are left alone because
    // the relocation stays attached to its symbol.
    entry->address += input_section->output_offset;
    return tov_reloc_ok;
  }
  // Continue asks the generic relocation code to do the actual work; ok would mean that this entry
  // is finished.
  return tov_reloc_continue;
}

// The vtable-entry record's special function: nothing to do.
tov_reloc_status mips_elf_vtable_reloc_noop(tov *, tov_reloc_entry *, tov_symbol *, void *,
                                            tov_section *, tov *, char **) {
  // Answering ok rather than continue reports the entry as finished, so the generic code has no
  // arithmetic left to do for a record that describes no bits.
  return tov_reloc_ok;
}

}  // namespace

// SIZE is a size code and not a byte count: 2 goes with 32-bit words, 4 with doublewords, and 3
// touches no bytes. PCREL fills both pc_relative and pcrel_offset, so the two agree in every
// record built here. The designated initialisers must stay in the order in which the structure
// declares its fields.
#define HOWTO(TYPE, RS, SIZE, BITS, PCREL, BITPOS, OVF, FN, NAME, PARTIAL, SRC, DST) \
  tov_reloc_howto {                                                                  \
    .type = TYPE, .rightshift = RS, .size = SIZE, .bitsize = BITS,                   \
    .pc_relative = PCREL, .bitpos = BITPOS, .complain_on_overflow = OVF,             \
    .special_function = FN, .name = NAME, .partial_inplace = PARTIAL,                \
    .src_mask = SRC, .dst_mask = DST, .pcrel_offset = PCREL                          \
  }
// Fills a gap so that the records after it keep their index. The name and the special function are
// null, so code that walks a table must test the name before comparing it, as the lookup by name
// does.
#define EMPTY(TYPE) \
  HOWTO(TYPE, 0, 0, 0, false, 0, complain_overflow_dont, nullptr, nullptr, false, 0, 0)

// The position of a row is its type, so a new row must replace the EMPTY of that number and
// nothing may be inserted or reordered; the TYPE argument is not checked against the position.
// Rightshift drops low bits that the field does not hold: R_MIPS_26 stores target 0x400010 as
// 0x100004. R_MIPS_SHIFT5 has its five bits at bit 6, giving the mask 0x1f << 6 = 0x7c0, and
// R_MIPS_SHIFT6 adds bit 2 for its sixth, giving 0x7c4.
const tov_reloc_howto mips_reloc_howtos[R_MIPS_max] = {
    HOWTO(0, 0, 0, 0, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MIPS_NONE", false, 0x0, 0x0),
    HOWTO(1, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MIPS_16", true, 0xffff, 0xffff),
    HOWTO(2, 0, 2, 32, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MIPS_32", true, 0xffffffff, 0xffffffff),
    HOWTO(3, 0, 2, 32, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MIPS_REL32", true, 0xffffffff, 0xffffffff),
    HOWTO(4, 2, 2, 26, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MIPS_26", true, 0x3ffffff, 0x3ffffff),
    HOWTO(5, 16, 2, 16, false, 0, complain_overflow_dont, _tov_mips_elf_queue_hi16_reloc, "R_MIPS_HI16", true, 0xffff, 0xffff),
    HOWTO(6, 0, 2, 16, false, 0, complain_overflow_dont, _tov_mips_elf_pair_lo16_reloc, "R_MIPS_LO16", true, 0xffff, 0xffff),
    HOWTO(7, 0, 2, 16, false, 0, complain_overflow_signed, mips_elf32_apply_gprel16_reloc, "R_MIPS_GPREL16", true, 0xffff, 0xffff),
    HOWTO(8, 0, 2, 16, false, 0, complain_overflow_signed, mips_elf32_apply_gprel16_reloc, "R_MIPS_LITERAL", true, 0xffff, 0xffff),
    HOWTO(9, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_route_got16_reloc, "R_MIPS_GOT16", true, 0xffff, 0xffff),
    HOWTO(10, 2, 2, 16, true, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MIPS_PC16", true, 0xffff, 0xffff),
    HOWTO(11, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MIPS_CALL16", true, 0xffff, 0xffff),
    HOWTO(12, 0, 2, 32, false, 0, complain_overflow_dont, mips_elf32_apply_gprel32_reloc, "R_MIPS_GPREL32", true, 0xffffffff, 0xffffffff),
    EMPTY(13),
    EMPTY(14),
    EMPTY(15),
    HOWTO(16, 0, 2, 5, false, 6, complain_overflow_bitfield, _tov_mips_elf_apply_plain_reloc, "R_MIPS_SHIFT5", true, 0x7c0, 0x7c0),
    HOWTO(17, 0, 2, 6, false, 6, complain_overflow_bitfield, _tov_mips_elf_apply_plain_reloc, "R_MIPS_SHIFT6", true, 0x7c4, 0x7c4),
    HOWTO(18, 0, 4, 64, false, 0, complain_overflow_dont, mips_elf32_apply_sign_extended_64_reloc, "R_MIPS_64", true, 0xffffffff, 0xffffffff),
    HOWTO(19, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MIPS_GOT_DISP", true, 0xffff, 0xffff),
    HOWTO(20, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MIPS_GOT_PAGE", true, 0xffff, 0xffff),
    HOWTO(21, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MIPS_GOT_OFST", true, 0xffff, 0xffff),
    HOWTO(22, 0, 2, 16, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MIPS_GOT_HI16", true, 0xffff, 0xffff),
    HOWTO(23, 0, 2, 16, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MIPS_GOT_LO16", true, 0xffff, 0xffff),
    HOWTO(24, 0, 4, 64, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MIPS_SUB", true, 0xffffffff, 0xffffffff),
    EMPTY(25),
    EMPTY(26),
    EMPTY(27),
    HOWTO(28, 0, 2, 16, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MIPS_HIGHER", true, 0xffff, 0xffff),
    HOWTO(29, 0, 2, 16, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MIPS_HIGHEST", true, 0xffff, 0xffff),
    HOWTO(30, 0, 2, 16, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MIPS_CALL_HI16", true, 0xffff, 0xffff),
    HOWTO(31, 0, 2, 16, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MIPS_CALL_LO16", true, 0xffff, 0xffff),
    HOWTO(32, 0, 2, 32, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MIPS_SCN_DISP", true, 0xffffffff, 0xffffffff),
    EMPTY(33),
    EMPTY(34),
    EMPTY(35),
    EMPTY(36),
    HOWTO(37, 0, 2, 32, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MIPS_JALR", false, 0x0, 0x0),
    HOWTO(38, 0, 2, 32, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MIPS_TLS_DTPMOD32", true, 0xffffffff, 0xffffffff),
    HOWTO(39, 0, 2, 32, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MIPS_TLS_DTPREL32", true, 0xffffffff, 0xffffffff),
    EMPTY(40),
    EMPTY(41),
    HOWTO(42, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MIPS_TLS_GD", true, 0xffff, 0xffff),
    HOWTO(43, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MIPS_TLS_LDM", true, 0xffff, 0xffff),
    HOWTO(44, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MIPS_TLS_DTPREL_HI16", true, 0xffff, 0xffff),
    HOWTO(45, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MIPS_TLS_DTPREL_LO16", true, 0xffff, 0xffff),
    HOWTO(46, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MIPS_TLS_GOTTPREL", true, 0xffff, 0xffff),
    HOWTO(47, 0, 2, 32, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MIPS_TLS_TPREL32", true, 0xffffffff, 0xffffffff),
    EMPTY(48),
    HOWTO(49, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MIPS_TLS_TPREL_HI16", true, 0xffff, 0xffff),
    HOWTO(50, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MIPS_TLS_TPREL_LO16", true, 0xffff, 0xffff),
    HOWTO(51, 0, 2, 32, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MIPS_GLOB_DAT", false, 0x0, 0xffffffff),
};

// Row 0 is type 100, so type 104 is found at index 4. The masks describe a 16-bit immediate in one
// piece, while an extended MIPS16 instruction scatters those bits; gprel16_common therefore
// unpacks the field before applying R_MIPS16_GPREL and repacks it afterwards.
const tov_reloc_howto mips16_reloc_howtos[R_MIPS16_max - R_MIPS16_min] = {
    HOWTO(100, 2, 2, 26, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MIPS16_26", true, 0x3ffffff, 0x3ffffff),
    HOWTO(101, 0, 2, 16, false, 0, complain_overflow_signed, mips_elf32_apply_mips16_gprel_reloc, "R_MIPS16_GPREL", true, 0xffff, 0xffff),
    HOWTO(102, 0, 2, 16, false, 0, complain_overflow_dont, _tov_mips_elf_route_got16_reloc, "R_MIPS16_GOT16", true, 0xffff, 0xffff),
    HOWTO(103, 0, 2, 16, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MIPS16_CALL16", true, 0xffff, 0xffff),
    HOWTO(104, 16, 2, 16, false, 0, complain_overflow_dont, _tov_mips_elf_queue_hi16_reloc, "R_MIPS16_HI16", true, 0xffff, 0xffff),
    HOWTO(105, 0, 2, 16, false, 0, complain_overflow_dont, _tov_mips_elf_pair_lo16_reloc, "R_MIPS16_LO16", true, 0xffff, 0xffff),
    HOWTO(106, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MIPS16_TLS_GD", true, 0xffff, 0xffff),
    HOWTO(107, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MIPS16_TLS_LDM", true, 0xffff, 0xffff),
    HOWTO(108, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MIPS16_TLS_DTPREL_HI16", true, 0xffff, 0xffff),
    HOWTO(109, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MIPS16_TLS_DTPREL_LO16", true, 0xffff, 0xffff),
    HOWTO(110, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MIPS16_TLS_GOTTPREL", true, 0xffff, 0xffff),
    HOWTO(111, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MIPS16_TLS_TPREL_HI16", true, 0xffff, 0xffff),
    HOWTO(112, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MIPS16_TLS_TPREL_LO16", true, 0xffff, 0xffff),
};

// Row 0 is type 130, so R_MICROMIPS_GPREL7_S2, type 172, sits at index 42. That record shows how
// shift and width combine: seven signed bits counted in words reach from -64 * 4 = -256 to 63 * 4
// = 252 bytes around gp. The PC7, PC10 and GPREL7 records use size code 1 because they patch
// 16-bit instructions.
const tov_reloc_howto micromips_reloc_howtos[R_MICROMIPS_max - R_MICROMIPS_min] = {
    EMPTY(130),
    EMPTY(131),
    EMPTY(132),
    HOWTO(133, 1, 2, 26, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MICROMIPS_26_S1", true, 0x3ffffff, 0x3ffffff),
    HOWTO(134, 16, 2, 16, false, 0, complain_overflow_dont, _tov_mips_elf_queue_hi16_reloc, "R_MICROMIPS_HI16", true, 0xffff, 0xffff),
    HOWTO(135, 0, 2, 16, false, 0, complain_overflow_dont, _tov_mips_elf_pair_lo16_reloc, "R_MICROMIPS_LO16", true, 0xffff, 0xffff),
    HOWTO(136, 0, 2, 16, false, 0, complain_overflow_signed, mips_elf32_apply_gprel16_reloc, "R_MICROMIPS_GPREL16", true, 0xffff, 0xffff),
    HOWTO(137, 0, 2, 16, false, 0, complain_overflow_signed, mips_elf32_apply_gprel16_reloc, "R_MICROMIPS_LITERAL", true, 0xffff, 0xffff),
    HOWTO(138, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_route_got16_reloc, "R_MICROMIPS_GOT16", true, 0xffff, 0xffff),
    HOWTO(139, 1, 1, 7, true, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MICROMIPS_PC7_S1", true, 0x7f, 0x7f),
    HOWTO(140, 1, 1, 10, true, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MICROMIPS_PC10_S1", true, 0x3ff, 0x3ff),
    HOWTO(141, 1, 2, 16, true, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MICROMIPS_PC16_S1", true, 0xffff, 0xffff),
    HOWTO(142, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MICROMIPS_CALL16", true, 0xffff, 0xffff),
    EMPTY(143),
    EMPTY(144),
    HOWTO(145, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MICROMIPS_GOT_DISP", true, 0xffff, 0xffff),
    HOWTO(146, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MICROMIPS_GOT_PAGE", true, 0xffff, 0xffff),
    HOWTO(147, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MICROMIPS_GOT_OFST", true, 0xffff, 0xffff),
    HOWTO(148, 0, 2, 16, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MICROMIPS_GOT_HI16", true, 0xffff, 0xffff),
    HOWTO(149, 0, 2, 16, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MICROMIPS_GOT_LO16", true, 0xffff, 0xffff),
    HOWTO(150, 0, 4, 64, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MICROMIPS_SUB", true, 0xffffffff, 0xffffffff),
    HOWTO(151, 0, 2, 16, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MICROMIPS_HIGHER", true, 0xffff, 0xffff),
    HOWTO(152, 0, 2, 16, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MICROMIPS_HIGHEST", true, 0xffff, 0xffff),
    HOWTO(153, 0, 2, 16, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MICROMIPS_CALL_HI16", true, 0xffff, 0xffff),
    HOWTO(154, 0, 2, 16, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MICROMIPS_CALL_LO16", true, 0xffff, 0xffff),
    HOWTO(155, 0, 2, 32, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MICROMIPS_SCN_DISP", true, 0xffffffff, 0xffffffff),
    HOWTO(156, 0, 2, 32, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MICROMIPS_JALR", false, 0x0, 0x0),
    HOWTO(157, 0, 2, 16, false, 0, complain_overflow_dont, _tov_mips_elf_apply_plain_reloc, "R_MICROMIPS_HI0_LO16", true, 0xffff, 0xffff),
    EMPTY(158),
    EMPTY(159),
    EMPTY(160),
    EMPTY(161),
    HOWTO(162, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MICROMIPS_TLS_GD", true, 0xffff, 0xffff),
    HOWTO(163, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MICROMIPS_TLS_LDM", true, 0xffff, 0xffff),
    HOWTO(164, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MICROMIPS_TLS_DTPREL_HI16", true, 0xffff, 0xffff),
    HOWTO(165, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MICROMIPS_TLS_DTPREL_LO16", true, 0xffff, 0xffff),
    HOWTO(166, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MICROMIPS_TLS_GOTTPREL", true, 0xffff, 0xffff),
    EMPTY(167),
    EMPTY(168),
    HOWTO(169, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MICROMIPS_TLS_TPREL_HI16", true, 0xffff, 0xffff),
    HOWTO(170, 0, 2, 16, false, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MICROMIPS_TLS_TPREL_LO16", true, 0xffff, 0xffff),
    EMPTY(171),
    HOWTO(172, 2, 1, 7, false, 0, complain_overflow_signed, mips_elf32_apply_gprel16_reloc, "R_MICROMIPS_GPREL7_S2", true, 0x7f, 0x7f),
    HOWTO(173, 2, 2, 23, true, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MICROMIPS_PC23_S2", true, 0x7fffff, 0x7fffff),
};

// The type numbers of this record and the six after it lie outside the ranges of the three tables,
// so each stands alone and is reached through single_howto. Both masks are zero here: the record
// describes no bits to patch in the section.
const tov_reloc_howto mips_copy_howto = 
    HOWTO(126, 0, 0, 0, false, 0, complain_overflow_bitfield, mips_elf_generic_reloc, "R_MIPS_COPY", false, 0x0, 0x0);
const tov_reloc_howto mips_jump_slot_howto = 
    HOWTO(127, 0, 2, 32, false, 0, complain_overflow_bitfield, mips_elf_generic_reloc, "R_MIPS_JUMP_SLOT", false, 0x0, 0x0);
const tov_reloc_howto mips_pc32_howto = 
    HOWTO(248, 0, 2, 32, true, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MIPS_PC32", true, 0xffffffff, 0xffffffff);
// Unlike the copy and jump-slot records, this one keeps its value in place, so
// mips_elf_generic_reloc hands it to the generic code whenever the entry also carries an addend.
const tov_reloc_howto mips_eh_howto = 
    HOWTO(249, 0, 2, 32, false, 0, complain_overflow_signed, mips_elf_generic_reloc, "R_MIPS_EH", true, 0xffffffff, 0xffffffff);
// Describes the same field as R_MIPS_PC16, a signed 16-bit word distance from the place, under
// another number. The lookup by generic code answers TOV_RELOC_16_PCREL_S2 with R_MIPS_PC16, so
// this record is found by its type or its name.
const tov_reloc_howto mips_gnu_rel16_s2_howto = 
    HOWTO(250, 2, 2, 16, true, 0, complain_overflow_signed, _tov_mips_elf_apply_plain_reloc, "R_MIPS_GNU_REL16_S2", true, 0xffff, 0xffff);
// Has no special function at all, whereas the vtable-entry record names one that reports success.
// Code that calls special_function must allow for null here, as for the gap records.
const tov_reloc_howto mips_gnu_vtinherit_howto = 
    HOWTO(253, 0, 2, 0, false, 0, complain_overflow_dont, nullptr, "R_MIPS_GNU_VTINHERIT", false, 0x0, 0x0);
const tov_reloc_howto mips_gnu_vtentry_howto = 
    HOWTO(254, 0, 2, 0, false, 0, complain_overflow_dont, mips_elf_vtable_reloc_noop, "R_MIPS_GNU_VTENTRY", false, 0x0, 0x0);
// Shares type 18 and its name with the R_MIPS_64 row of the main table, but treats the value as a
// signed 32-bit one that the special function then widens. Lookups by type or name return the
// table row, so the two records must not be told apart by their type field.
const tov_reloc_howto mips_ctor64_howto =
    HOWTO(18, 0, 4, 32, false, 0, complain_overflow_signed, mips_elf32_apply_sign_extended_64_reloc, "R_MIPS_64", true, 0xffffffff, 0xffffffff);

// ---------------------------------------------------------------------
// Lookup by type.

namespace {

// Null means that the type is not one of the scattered numbers and the tables must be tried. A new
// single record needs a case here, and an entry in the list of the lookup by name if it is to be
// found that way.
const tov_reloc_howto *single_howto(uint32_t type) {
  switch (type) {
    case R_MIPS_COPY: return &mips_copy_howto;
    case R_MIPS_JUMP_SLOT: return &mips_jump_slot_howto;
    case R_MIPS_PC32: return &mips_pc32_howto;
    case R_MIPS_EH: return &mips_eh_howto;
    case R_MIPS_GNU_REL16_S2: return &mips_gnu_rel16_s2_howto;
    case R_MIPS_GNU_VTINHERIT: return &mips_gnu_vtinherit_howto;
    case R_MIPS_GNU_VTENTRY: return &mips_gnu_vtentry_howto;
    default: return nullptr;
  }
}

// The record a relocation of an unknown type gets while being read: it
// touches no bytes (size code 3) and has no name, so every consumer sees
// it as unsupported.
constexpr tov_reloc_howto unsupported_howto =
    HOWTO(0, 0, 3, 0, false, 0, complain_overflow_dont, nullptr, nullptr, false, 0, 0);

}  // namespace

// Tries the scattered numbers first and then the ranges, so type 136 becomes microMIPS index 136 -
// 130 = 6, R_MICROMIPS_GPREL16. A type that falls in a gap, such as 13, still yields a non-null
// record, one without name or special function. The unnamed flag has no effect on the answer.
const tov_reloc_howto *mips_elf32_howto_for_type(uint32_t type, bool) {
  if (const tov_reloc_howto *h = single_howto(type)) return h;
  if (micromips_reloc_p(type)) return &micromips_reloc_howtos[type - R_MICROMIPS_min];
  if (mips16_reloc_p(type)) return &mips16_reloc_howtos[type - R_MIPS16_min];
  if (type < R_MIPS_max) return &mips_reloc_howtos[type];
  // Reached by numbers between or beyond the ranges, such as 60. The null that follows is a normal
  // answer for callers, and mips_elf32_set_howto_from_rel replaces it with unsupported_howto.
  _tov_assert_failed(kModule, __LINE__);
  return nullptr;
}

// Chooses the record of an entry that is being read and, for gp-relative types against a section
// symbol, prepares the addend for the later arithmetic. The entry's symbol slot must be set before
// the call, because the second step depends on the symbol's flags.
void mips_elf32_set_howto_from_rel(tov *file, tov_reloc_entry *entry,
                                   const tov_elf_internal_reloc *reloc) {
  uint32_t type = elf32_r_type(reloc->r_info);
  const tov_elf_backend *b = tov_elf_backend_of(file);
  // The backend's own lookup has priority, so another MIPS backend can supply different records;
  // the lookup of this module serves when the backend or its hook is absent.
  const tov_reloc_howto *howto = b != nullptr && b->mips_reloc_howto != nullptr
                                     ? b->mips_reloc_howto(type, false)
                                     : mips_elf32_howto_for_type(type, false);
  // The entry never leaves here with a null record, so later code can read entry->howto without a
  // test, though the name and special function inside it may still be null.
  entry->howto = howto != nullptr ? howto : &unsupported_howto;
  tov_symbol *symbol = entry->symbol_slot != nullptr ? *entry->symbol_slot : nullptr;
  if (symbol == nullptr || (symbol->flags & TOVSYM_SECTION_SYM) == 0) return;
  switch (type) {
    case R_MIPS_GPREL16: case R_MIPS_LITERAL: case R_MIPS16_GPREL:
    case R_MICROMIPS_GPREL16: case R_MICROMIPS_LITERAL: case R_MICROMIPS_GPREL7_S2:
      // The offset stored in the object was computed against that object's own gp, so this gp is
      // added back here and the output's gp is subtracted later. With an input gp of 0x8000, the
      // section placed at 0x10000 and an output gp of 0x18000, mips_elf_apply_gp_relative gets
      // 0x8000 + 0x10000 - 0x18000 = 0: the section and gp moved together and the stored offset
      // needs no change.
      if (tov_is_elf(file) && tov_elf_data(file) != nullptr) entry->addend = tov_elf_data(file)->gp;
      break;
    default:
      break;
  }
}

void mips_elf32_set_howto_from_rela(tov *file, tov_reloc_entry *entry,
                                    const tov_elf_internal_reloc *reloc) {
  // The type sits in r_info in both record forms, so one routine serves both, including its
  // seeding of the addend for section symbols.
  mips_elf32_set_howto_from_rel(file, entry, reloc);
}

// ---------------------------------------------------------------------
// Lookup by generic code.

namespace {

// The type must belong to the table that goes with the map holding the pair, because the lookup
// subtracts that table's first type and indexes without a range test.
struct code_pair {
  tov_reloc_code code;
  uint32_t type;
};

// The search is linear and the first match wins, so a code should appear once across the three
// maps and the switch that follows them. The rows marked as empty records give the caller a
// non-null record without a name, and no error is set for them.
constexpr code_pair mips_reloc_code_map[] = {
    {TOV_RELOC_NONE, R_MIPS_NONE},
    {TOV_RELOC_16, R_MIPS_16},
    {TOV_RELOC_32, R_MIPS_32},
    {TOV_RELOC_64, R_MIPS_64},
    {TOV_RELOC_MIPS_JMP, R_MIPS_26},
    {TOV_RELOC_HI16_S, R_MIPS_HI16},
    {TOV_RELOC_LO16, R_MIPS_LO16},
    {TOV_RELOC_GPREL16, R_MIPS_GPREL16},
    {TOV_RELOC_MIPS_LITERAL, R_MIPS_LITERAL},
    {TOV_RELOC_MIPS_GOT16, R_MIPS_GOT16},
    {TOV_RELOC_16_PCREL_S2, R_MIPS_PC16},
    {TOV_RELOC_MIPS_CALL16, R_MIPS_CALL16},
    {TOV_RELOC_GPREL32, R_MIPS_GPREL32},
    {TOV_RELOC_MIPS_GOT_HI16, R_MIPS_GOT_HI16},
    {TOV_RELOC_MIPS_GOT_LO16, R_MIPS_GOT_LO16},
    {TOV_RELOC_MIPS_CALL_HI16, R_MIPS_CALL_HI16},
    {TOV_RELOC_MIPS_CALL_LO16, R_MIPS_CALL_LO16},
    {TOV_RELOC_MIPS_SUB, R_MIPS_SUB},
    {TOV_RELOC_MIPS_GOT_PAGE, R_MIPS_GOT_PAGE},
    {TOV_RELOC_MIPS_GOT_OFST, R_MIPS_GOT_OFST},
    {TOV_RELOC_MIPS_GOT_DISP, R_MIPS_GOT_DISP},
    {TOV_RELOC_MIPS_JALR, R_MIPS_JALR},
    {TOV_RELOC_MIPS_TLS_DTPMOD32, R_MIPS_TLS_DTPMOD32},
    {TOV_RELOC_MIPS_TLS_DTPREL32, R_MIPS_TLS_DTPREL32},
    {TOV_RELOC_MIPS_TLS_DTPMOD64, 40},  // empty record
    {TOV_RELOC_MIPS_TLS_DTPREL64, 41},  // empty record
    {TOV_RELOC_MIPS_TLS_GD, R_MIPS_TLS_GD},
    {TOV_RELOC_MIPS_TLS_LDM, R_MIPS_TLS_LDM},
    {TOV_RELOC_MIPS_TLS_DTPREL_HI16, R_MIPS_TLS_DTPREL_HI16},
    {TOV_RELOC_MIPS_TLS_DTPREL_LO16, R_MIPS_TLS_DTPREL_LO16},
    {TOV_RELOC_MIPS_TLS_GOTTPREL, R_MIPS_TLS_GOTTPREL},
    {TOV_RELOC_MIPS_TLS_TPREL32, R_MIPS_TLS_TPREL32},
    {TOV_RELOC_MIPS_TLS_TPREL64, 48},  // empty record
    {TOV_RELOC_MIPS_TLS_TPREL_HI16, R_MIPS_TLS_TPREL_HI16},
    {TOV_RELOC_MIPS_TLS_TPREL_LO16, R_MIPS_TLS_TPREL_LO16},
};
// Stops the build when a row is lost or added without the count being changed on purpose. The two
// maps below are guarded in the same way.
static_assert(sizeof mips_reloc_code_map / sizeof mips_reloc_code_map[0] == 35);

// Has a row for each of the thirteen records of the MIPS16 table, types 100 to 112.
constexpr code_pair mips16_reloc_code_map[] = {
    {TOV_RELOC_MIPS16_JMP, R_MIPS16_26},
    {TOV_RELOC_MIPS16_GPREL, R_MIPS16_GPREL},
    {TOV_RELOC_MIPS16_GOT16, R_MIPS16_GOT16},
    {TOV_RELOC_MIPS16_CALL16, R_MIPS16_CALL16},
    {TOV_RELOC_MIPS16_HI16_S, R_MIPS16_HI16},
    {TOV_RELOC_MIPS16_LO16, R_MIPS16_LO16},
    {TOV_RELOC_MIPS16_TLS_GD, R_MIPS16_TLS_GD},
    {TOV_RELOC_MIPS16_TLS_LDM, R_MIPS16_TLS_LDM},
    {TOV_RELOC_MIPS16_TLS_DTPREL_HI16, R_MIPS16_TLS_DTPREL_HI16},
    {TOV_RELOC_MIPS16_TLS_DTPREL_LO16, R_MIPS16_TLS_DTPREL_LO16},
    {TOV_RELOC_MIPS16_TLS_GOTTPREL, R_MIPS16_TLS_GOTTPREL},
    {TOV_RELOC_MIPS16_TLS_TPREL_HI16, R_MIPS16_TLS_TPREL_HI16},
    {TOV_RELOC_MIPS16_TLS_TPREL_LO16, R_MIPS16_TLS_TPREL_LO16},
};
static_assert(sizeof mips16_reloc_code_map / sizeof mips16_reloc_code_map[0] == 13);

// R_MICROMIPS_HI0_LO16, R_MICROMIPS_GPREL7_S2 and R_MICROMIPS_PC23_S2 have records but no row
// here, so they can be reached by type or by name and not through a generic code.
constexpr code_pair micromips_reloc_code_map[] = {
    {TOV_RELOC_MICROMIPS_JMP, R_MICROMIPS_26_S1},
    {TOV_RELOC_MICROMIPS_HI16_S, R_MICROMIPS_HI16},
    {TOV_RELOC_MICROMIPS_LO16, R_MICROMIPS_LO16},
    {TOV_RELOC_MICROMIPS_GPREL16, R_MICROMIPS_GPREL16},
    {TOV_RELOC_MICROMIPS_LITERAL, R_MICROMIPS_LITERAL},
    {TOV_RELOC_MICROMIPS_GOT16, R_MICROMIPS_GOT16},
    {TOV_RELOC_MICROMIPS_7_PCREL_S1, R_MICROMIPS_PC7_S1},
    {TOV_RELOC_MICROMIPS_10_PCREL_S1, R_MICROMIPS_PC10_S1},
    {TOV_RELOC_MICROMIPS_16_PCREL_S1, R_MICROMIPS_PC16_S1},
    {TOV_RELOC_MICROMIPS_CALL16, R_MICROMIPS_CALL16},
    {TOV_RELOC_MICROMIPS_GOT_DISP, R_MICROMIPS_GOT_DISP},
    {TOV_RELOC_MICROMIPS_GOT_PAGE, R_MICROMIPS_GOT_PAGE},
    {TOV_RELOC_MICROMIPS_GOT_OFST, R_MICROMIPS_GOT_OFST},
    {TOV_RELOC_MICROMIPS_GOT_HI16, R_MICROMIPS_GOT_HI16},
    {TOV_RELOC_MICROMIPS_GOT_LO16, R_MICROMIPS_GOT_LO16},
    {TOV_RELOC_MICROMIPS_SUB, R_MICROMIPS_SUB},
    {TOV_RELOC_MICROMIPS_HIGHER, R_MICROMIPS_HIGHER},
    {TOV_RELOC_MICROMIPS_HIGHEST, R_MICROMIPS_HIGHEST},
    {TOV_RELOC_MICROMIPS_CALL_HI16, R_MICROMIPS_CALL_HI16},
    {TOV_RELOC_MICROMIPS_CALL_LO16, R_MICROMIPS_CALL_LO16},
    {TOV_RELOC_MICROMIPS_SCN_DISP, R_MICROMIPS_SCN_DISP},
    {TOV_RELOC_MICROMIPS_JALR, R_MICROMIPS_JALR},
    {TOV_RELOC_MICROMIPS_TLS_GD, R_MICROMIPS_TLS_GD},
    {TOV_RELOC_MICROMIPS_TLS_LDM, R_MICROMIPS_TLS_LDM},
    {TOV_RELOC_MICROMIPS_TLS_DTPREL_HI16, R_MICROMIPS_TLS_DTPREL_HI16},
    {TOV_RELOC_MICROMIPS_TLS_DTPREL_LO16, R_MICROMIPS_TLS_DTPREL_LO16},
    {TOV_RELOC_MICROMIPS_TLS_GOTTPREL, R_MICROMIPS_TLS_GOTTPREL},
    {TOV_RELOC_MICROMIPS_TLS_TPREL_HI16, R_MICROMIPS_TLS_TPREL_HI16},
    {TOV_RELOC_MICROMIPS_TLS_TPREL_LO16, R_MICROMIPS_TLS_TPREL_LO16},
};
static_assert(sizeof micromips_reloc_code_map / sizeof micromips_reloc_code_map[0] == 29);

// Taking the map by reference lets the compiler deduce its length, so one function serves three
// maps of different sizes. The result points into a constant map and stays valid for the whole
// run.
template <size_t N>
const code_pair *find_code(const code_pair (&map)[N], tov_reloc_code code) {
  for (const code_pair &p : map)
    if (p.code == code) return &p;
  return nullptr;
}

}  // namespace

// Goes through the three maps, each paired with its own table, and then the codes that have single
// records. File matters for the constructor code alone and may be null.
const tov_reloc_howto *mips_elf32_howto_for_reloc_code(tov *file, tov_reloc_code code) {
  if (const code_pair *p = find_code(mips_reloc_code_map, code)) return &mips_reloc_howtos[p->type];
  if (const code_pair *p = find_code(mips16_reloc_code_map, code))
    return &mips16_reloc_howtos[p->type - R_MIPS16_min];
  if (const code_pair *p = find_code(micromips_reloc_code_map, code))
    return &micromips_reloc_howtos[p->type - R_MICROMIPS_min];
  switch (code) {
    case TOV_RELOC_32_PCREL: return &mips_pc32_howto;
    case TOV_RELOC_MIPS_EH: return &mips_eh_howto;
    case TOV_RELOC_MIPS_COPY: return &mips_copy_howto;
    case TOV_RELOC_MIPS_JUMP_SLOT: return &mips_jump_slot_howto;
    case TOV_RELOC_VTABLE_INHERIT: return &mips_gnu_vtinherit_howto;
    case TOV_RELOC_VTABLE_ENTRY: return &mips_gnu_vtentry_howto;
    // This code has no fixed record, because the width of a constructor pointer depends on the ABI
    // recorded in the object's header flags. Without ELF data to ask, the flags count as 0 and the
    // 32-bit record is chosen.
    case TOV_RELOC_CTOR: {
      // The 64-bit-address ABIs (O64, EABI32, EABI64) store constructor
      // pointers as doublewords.
      uint32_t flags = file != nullptr && tov_is_elf(file) && tov_elf_data(file) != nullptr
                           ? tov_elf_data(file)->header.e_flags
                           : 0;
      // The mask tests two bits of the ABI field. O32 has 0x1000 there, and 0x1000 & 0x6000 is 0,
      // so it gets R_MIPS_32; O64 (0x2000), EABI32 (0x3000) and EABI64 (0x4000) each leave a bit
      // set and get the doubleword record.
      if (flags & 0x6000) return &mips_ctor64_howto;
      return &mips_reloc_howtos[R_MIPS_32];
    }
    default:
      // An unknown code is reported through the error state as well as by null, unlike the lookup
      // by name, which returns null and leaves the error as it was.
      tov_set_error(tov_error_bad_value);
      return nullptr;
  }
}

// ---------------------------------------------------------------------
// Lookup by name.

const tov_reloc_howto *mips_elf32_find_howto_by_name(tov *, const char *name) {
  if (name == nullptr) return nullptr;
  // Gap records have a null name, which strcasecmp cannot take, so the name is tested first. Case
  // is ignored: "r_mips_32" finds R_MIPS_32.
  auto match = [name](const tov_reloc_howto &h) {
    return h.name != nullptr && strcasecmp(h.name, name) == 0;
  };
  for (const tov_reloc_howto &h : mips_reloc_howtos)
    if (match(h)) return &h;
  for (const tov_reloc_howto &h : mips16_reloc_howtos)
    if (match(h)) return &h;
  for (const tov_reloc_howto &h : micromips_reloc_howtos)
    if (match(h)) return &h;
  // The doubleword constructor record is left out on purpose of uniqueness: its name is R_MIPS_64
  // too, and the table walk above has already answered that name with the ordinary row.
  for (const tov_reloc_howto *h :
       {&mips_pc32_howto, &mips_gnu_rel16_s2_howto, &mips_gnu_vtinherit_howto,
        &mips_gnu_vtentry_howto, &mips_copy_howto, &mips_jump_slot_howto, &mips_eh_howto})
    if (match(*h)) return h;
  return nullptr;
}

// ---------------------------------------------------------------------
// gp-relative special functions.

namespace {

const char kNoGp[] = "GP relative relocation when _gp not defined";
const char kLiteralExternal[] = "literal relocation occurs for an external symbol";
const char kGprel32External[] = "32bits gp relative relocation occurs for an external symbol";

void set_message(char **message, const char *text) {
  // The caller receives a pointer to constant text with the const cast away, so it must neither
  // write to the message nor free it. A caller that wants no text passes null.
  if (message != nullptr) *message = const_cast<char *>(text);
}

// The relocatable-link rule of the gp-relative functions applies to local
// symbols that are not section symbols.
bool local_non_section(const tov_symbol *symbol) {
  // Both flags are tested because a section symbol may be marked local as well, and section
  // symbols need the opposite treatment: their distance to gp is recomputed even in a relocatable
  // link.
  return (symbol->flags & TOVSYM_LOCAL) != 0 && (symbol->flags & TOVSYM_SECTION_SYM) == 0;
}

// A section without an output section counts as placed at 0. The section pointer itself must not
// be null.
tov_vma section_output_address(const tov_section *s) {
  return s->output_section != nullptr ? s->output_section->vma : 0;
}

// The output whose gp a final link uses: the owner of the output section
// of the symbol's section.
tov *final_output_of(const tov_symbol *symbol) {
  // Null comes back when the symbol has no section or its section was given no place in an output.
  // mips_elf32_resolve_output_gp turns that null into tov_reloc_undefined, so the arithmetic is
  // not reached.
  const tov_section *s = symbol->section;
  return s != nullptr && s->output_section != nullptr ? s->output_section->owner : nullptr;
}

// The address must still be an offset in the input section, so this check has to come before a
// relocatable link adds output_offset to it.
bool fits_at(const tov_reloc_entry *entry, const tov_section *input_section) {
  return mips_elf_field_fits(entry->howto, entry->address,
                             mips_elf_section_limit(input_section));
}

}  // namespace

// Finds the gp that relocations of this output are measured from and remembers it in the output.
// It tries the stored value first, then, in a relocatable link, the address of a section symbol's
// section, and in a final link the output's _gp symbol. Every return path sets *gp, but the value
// is meant for use when the status is ok.
tov_reloc_status mips_elf32_resolve_output_gp(tov *output, tov_symbol *symbol,
                                              bool relocatable, char **message,
                                              tov_vma *gp) {
  // Tested before the output, since an undefined symbol in a final link has no address whatever
  // the output is. A relocatable link goes on, because the symbol may still be defined later.
  if (tov_is_und_section(symbol->section) && !relocatable) {
    *gp = 0;
    return tov_reloc_undefined;
  }
  if (output == nullptr) {
    // A defined symbol whose section reaches no output has no gp to be
    // relative to.
    *gp = 0;
    return tov_reloc_undefined;
  }
  *gp = mips_elf_gp_value(output);
  // Zero stands for "not settled yet", so a nonzero stored value ends the search here, and this is
  // how the symbol scan below is avoided for later relocations.
  if (*gp != 0) return tov_reloc_ok;
  // A relocatable link has no final _gp, so for a section symbol the output address of its section
  // serves as a made-up one, stored so that the rest of the output agrees on it. For other symbols
  // gp stays 0 with status ok, which does no harm because the callers leave gp out of their sum in
  // that case.
  if (relocatable) {
    if (symbol->flags & TOVSYM_SECTION_SYM) {
      *gp = section_output_address(symbol->section);
      mips_elf_set_gp_value(output, *gp);
    }
    return tov_reloc_ok;
  }
  // Looks for _gp among the output's own symbols. Their sections belong to the output, so vma is
  // already the final address and no output_offset is added: a value of 0x7ff0 in a section at
  // 0x10010000 gives 0x10017ff0.
  for (uint32_t i = 0; output->symbols != nullptr && i < output->symbol_count; ++i) {
    tov_symbol *s = output->symbols[i];
    // The symbol array may contain null slots and nameless symbols, and both are skipped before
    // the comparison.
    if (s == nullptr || s->name == nullptr || std::strcmp(s->name, "_gp") != 0) continue;
    *gp = s->value + (s->section != nullptr ? s->section->vma : 0);
    mips_elf_set_gp_value(output, *gp);
    return tov_reloc_ok;
  }
  // Storing 4 keeps later relocations of this output from reporting again.
  *gp = 4;
  mips_elf_set_gp_value(output, *gp);
  set_message(message, kNoGp);
  // The callers in this module stop at a status other than ok, so the field of this relocation is
  // not changed. Because 4 is now stored, the next one passes the nonzero test above and is
  // computed against it.
  return tov_reloc_dangerous;
}

// Adds the symbol's distance from gp to a field that has already been unpacked, or to the addend
// when the record keeps nothing in place. The symbol must have a section, and gp must come from
// mips_elf32_resolve_output_gp with status ok.
tov_reloc_status mips_elf_apply_gp_relative(tov *file, tov_symbol *symbol,
                                            tov_reloc_entry *entry,
                                            tov_section *input_section, bool relocatable,
                                            void *data, tov_vma gp) {
  const tov_section *s = symbol->section;
  // The value of a common symbol is its size and not an address, so it is left out. Otherwise a
  // value of 0x10 in a section placed 0x100 into an output section at 0x10000000 gives 0x10000110,
  // which lies -0x7ee0 from a gp of 0x10007ff0.
  tov_vma relocation = (tov_is_com_section(s) ? 0 : symbol->value) + s->output_offset +
                       section_output_address(s);
  if (!fits_at(entry, input_section)) return tov_reloc_outofrange;
  tov_vma val = entry->addend;
  // In a relocatable link an ordinary symbol keeps its relocation, and the final link will add the
  // distance; adding it now would count it twice. A section symbol is adjusted now, because its
  // section has moved within the output.
  if (!relocatable || (symbol->flags & TOVSYM_SECTION_SYM)) val += relocation - gp;
  if (entry->howto->partial_inplace) {
    tov_reloc_status status = mips_elf_insert_field(
        entry->howto, file, val, static_cast<uint8_t *>(data) + entry->address);
    // Returning here leaves entry->address as it was, so a failed entry still names its place in
    // the input section.
    if (status != tov_reloc_ok) return status;
  } else {
    entry->addend = val;
  }
  // Comes last because the field above was located with the input-section address.
  if (relocatable) entry->address += input_section->output_offset;
  return tov_reloc_ok;
}

namespace {

// R16 and M16 after their own relocatable-link rules.
tov_reloc_status gprel16_common(tov *file, tov_reloc_entry *entry, tov_symbol *symbol,
                                void *data, tov_section *input_section, tov *output,
                                char **message) {
  // The rearrangement touches 4 bytes at the place: check before anything.
  if (!fits_at(entry, input_section)) return tov_reloc_outofrange;
  // Must be recorded before output is replaced on the next line, since afterwards a non-null
  // output no longer tells a relocatable link from a final one.
  bool relocatable = output != nullptr;
  if (!relocatable) output = final_output_of(symbol);
  tov_vma gp;
  tov_reloc_status status =
      mips_elf32_resolve_output_gp(output, symbol, relocatable, message, &gp);
  // Leaves before the field is unpacked, so the instruction bytes are still in their original
  // order when gp cannot be settled.
  if (status != tov_reloc_ok) return status;
  // Taken now because a relocatable link moves entry->address inside mips_elf_apply_gp_relative,
  // and the repacking must go back to the same bytes.
  uint8_t *location = static_cast<uint8_t *>(data) + entry->address;
  mips_elf_unpack_field(file, entry->howto->type, false, location);
  status = mips_elf_apply_gp_relative(file, symbol, entry, input_section, relocatable, data, gp);
  // Runs whatever the status is: leaving after a failed insertion would keep the instruction in
  // its unpacked order in the section.
  mips_elf_repack_field(file, entry->howto->type, !relocatable, location);
  return status;
}

}  // namespace

tov_reloc_status mips_elf32_apply_gprel16_reloc(tov *file, tov_reloc_entry *entry,
                                                tov_symbol *symbol, void *data,
                                                tov_section *input_section, tov *output,
                                                char **message) {
  uint32_t type = entry->howto->type;
  // Refuses literal relocations against local symbols that are not section symbols while the
  // output is relocatable, before any byte is touched. The other types that share this function,
  // such as R_MIPS_GPREL16 and R_MICROMIPS_GPREL7_S2, go straight to the common path.
  if ((type == R_MIPS_LITERAL || type == R_MICROMIPS_LITERAL) && output != nullptr &&
      local_non_section(symbol)) {
    set_message(message, kLiteralExternal);
    return tov_reloc_outofrange;
  }
  return gprel16_common(file, entry, symbol, data, input_section, output, message);
}

tov_reloc_status mips_elf32_apply_mips16_gprel_reloc(tov *file, tov_reloc_entry *entry,
                                                     tov_symbol *symbol, void *data,
                                                     tov_section *input_section,
                                                     tov *output, char **message) {
  // Where the literal types are refused, this one is passed through: the bytes stay as they are
  // and the place moves with its section, so 0x20 in a section placed at 0x300 becomes 0x320. gp
  // is neither needed nor settled on this path.
  if (output != nullptr && local_non_section(symbol)) {
    entry->address += input_section->output_offset;
    return tov_reloc_ok;
  }
  return gprel16_common(file, entry, symbol, data, input_section, output, message);
}

// Handles a whole data word, so nothing has to be unpacked, and the sum is written directly
// instead of through mips_elf_insert_field. No overflow is reported, which agrees with the
// record's overflow setting.
tov_reloc_status mips_elf32_apply_gprel32_reloc(tov *file, tov_reloc_entry *entry,
                                                tov_symbol *symbol, void *data,
                                                tov_section *input_section, tov *output,
                                                char **message) {
  bool relocatable = output != nullptr;
  if (relocatable && local_non_section(symbol)) {
    set_message(message, kGprel32External);
    return tov_reloc_outofrange;
  }
  if (!fits_at(entry, input_section)) return tov_reloc_outofrange;
  // As in gprel16_common, the kind of link was saved above before output is given its second
  // meaning.
  if (!relocatable) output = final_output_of(symbol);
  tov_vma gp;
  tov_reloc_status status =
      mips_elf32_resolve_output_gp(output, symbol, relocatable, message, &gp);
  // Both the section bytes and the entry are still unchanged at this point.
  if (status != tov_reloc_ok) return status;
  const tov_section *s = symbol->section;
  tov_vma relocation = (tov_is_com_section(s) ? 0 : symbol->value) + s->output_offset +
                       section_output_address(s);
  uint8_t *location = static_cast<uint8_t *>(data) + entry->address;
  tov_vma val = entry->addend;
  // The word already in the section is part of the addend. With 0x20 in place, the symbol at
  // 0x10010000 and gp at 0x10017ff0, the sum is 0x20 - 0x7ff0 = -0x7fd0, and 0xffff8030 is
  // written.
  if (entry->howto->partial_inplace) val += file->target->read_data32(location);
  // Same rule as in mips_elf_apply_gp_relative: a relocatable link leaves the distance of an
  // ordinary symbol to the final link.
  if (!relocatable || (symbol->flags & TOVSYM_SECTION_SYM)) val += relocation - gp;
  if (entry->howto->partial_inplace) file->target->write_data32(val, location);
  else entry->addend = val;
  if (relocatable) entry->address += input_section->output_offset;
  return tov_reloc_ok;
}

// Computes a doubleword as a 32-bit relocation of its low half followed by a sign extension into
// its high half, because addresses in this format have 32 bits.
tov_reloc_status mips_elf32_apply_sign_extended_64_reloc(tov *file, tov_reloc_entry *entry,
                                                         tov_symbol *symbol, void *data,
                                                         tov_section *input_section,
                                                         tov *output, char **message) {
  // The whole doubleword must lie inside the section.
  if (!tov_range_fits(entry->address, 8, mips_elf_section_limit(input_section)))
    return tov_reloc_outofrange;
  bool big = file->target->data_byte_order == TOV_ENDIAN_BIG;
  // Works on a copy, so the record can be exchanged for R_MIPS_32 and the address moved to the low
  // half while the caller's entry keeps its own type.
  tov_reloc_entry low = *entry;
  low.howto = &mips_reloc_howtos[R_MIPS_32];
  // The low half comes second in big-endian data: for a doubleword at 0x40 it is the word at 0x44,
  // while in little-endian data it is the word at 0x40.
  if (big) low.address += 4;
  tov_reloc_status status = tov_reloc_ok;
  // As the library's relocation engine would: a relocatable link leaves
  // relocations against absolute symbols alone; everything else goes to
  // the R_MIPS_32 record's own special function.
  if (!(output != nullptr && tov_is_abs_section(symbol->section)))
    status = low.howto->special_function(file, &low, symbol, data, input_section, output,
                                         message);
  uint8_t *base = static_cast<uint8_t *>(data) + entry->address;
  uint32_t word = file->target->read_data32(base + (big ? 4 : 0));
  // Must follow the 32-bit step, since it copies the top bit of the finished low word: 0x80001000
  // gets a high half of 0xffffffff and 0x00401000 gets 0. It also runs for the absolute symbols
  // skipped above, where the word in place is the one extended.
  file->target->write_data32((word & 0x80000000u) ? 0xffffffffu : 0, base + (big ? 0 : 4));
  return status;
}

// ---------------------------------------------------------------------
// Small hooks.

bool mips_elf32_recognise_object(tov *file) {
  tov_elf_obj_data *d = tov_elf_data(file);
  uint32_t flags = d->header.e_flags;
  if (flags & EF_MIPS_ABI2) return false;  // n32 is not a 32-bit-address ABI here
  // Placed after the ABI test, so an object that is turned down there does not count as
  // position-independent input.
  if (flags & EF_MIPS_PIC) mips_note_pic_seen();
  return tov_default_set_arch_and_mach(file, tov_arch_mips,
                                       _tov_mips_elf_machine_from_flags(flags));
}

bool mips_elf32_is_compiler_label(tov *, const char *name) {
  if (name == nullptr) return false;
  // Examples are "$L5", ".L3", "..x" and "_.L_a". Any name that begins with a dollar sign matches,
  // whatever follows it, and an empty name matches none of the prefixes.
  return name[0] == '$' || std::strncmp(name, ".L", 2) == 0 ||
         std::strncmp(name, "..", 2) == 0 || std::strncmp(name, "_.L_", 4) == 0;
}

bool mips_elf32_symbol_counts_as_global(tov *file, tov_symbol *symbol) {
  // For the IRIX target names the flags for binding do not matter: whatever is not a section
  // symbol counts as global.
  if (mips_elf32_is_irix_target(file)) return (symbol->flags & TOVSYM_SECTION_SYM) == 0;
  // Undefined and common symbols are recognised by their section as well, so they count as global
  // even when none of the three binding flags is set.
  return (symbol->flags & (TOVSYM_GLOBAL | TOVSYM_WEAK | TOVSYM_GNU_UNIQUE)) != 0 ||
         tov_is_und_section(symbol->section) || tov_is_com_section(symbol->section);
}

int mips_elf32_is_irix_target(tov *file) {
  if (file == nullptr || file->target == nullptr || file->target->name == nullptr) return 0;
  const char *n = file->target->name;
  // Asked for every symbol a MIPS object adds: the answer for the last
  // target name asked about is kept (target names are constant texts).
  static const char *last_name = nullptr;
  static int last_answer = 0;
  // Compares addresses and not texts, which works as long as equal addresses mean equal names. The
  // name is not null here while last_name starts as null, so the first call always computes the
  // answer.
  if (n != last_name) {
    last_answer = std::strcmp(n, "elf32-bigmips") == 0 || std::strcmp(n, "elf32-littlemips") == 0;
    last_name = n;
  }
  return last_answer;
}

// ---------------------------------------------------------------------
// Core notes.

namespace {

// A new arena string of the text at `p`, at most `max` bytes, ending at
// the first NUL.
char *core_string(tov *file, const uint8_t *p, size_t max) {
  // The field in the note need not end in a NUL, so the scan stops at max, and the extra byte
  // allocated below makes room for the terminator: a full 16-byte field takes 17 bytes.
  size_t n = 0;
  while (n < max && p[n] != 0) ++n;
  auto *s = static_cast<char *>(tov_pool_alloc(file, n + 1));
  if (s == nullptr) return nullptr;
  std::memcpy(s, p, n);
  s[n] = 0;
  return s;
}

}  // namespace

bool mips_elf32_read_core_process_info(tov *file, tov_elf_internal_note *note) {
  if (note->descsz != 128 || note->descdata == nullptr) return false;
  tov_elf_obj_data *d = tov_elf_data(file);
  d->core_program = core_string(file, note->descdata + 32, 16);
  d->core_command = core_string(file, note->descdata + 48, 80);
  // One trailing blank of the command line is dropped.
  if (d->core_command != nullptr) {
    // The length test keeps the index n - 1 in range for an empty command line. With two blanks at
    // the end, one remains.
    size_t n = std::strlen(d->core_command);
    if (n > 0 && d->core_command[n - 1] == ' ') d->core_command[n - 1] = 0;
  }
  return true;
}

// ---------------------------------------------------------------------
// Name table of the ELF symbol adder.

namespace {

// The generic entry has to stay the first member, because mips_elf32_new_name_entry converts
// between pointers to it and to the whole record.
struct mips_name_entry {
  tov_hash_entry root;
  uint32_t words[3];
};

struct mips_name_table {
  tov_hash_table table;
  void *after;  // cleared; kept for the record's layout
};

}  // namespace

tov_hash_entry *mips_elf32_new_name_entry(tov_hash_entry *entry, tov_hash_table *table,
                                          const char *name) {
  // A null entry asks for a new block of the full record size. A non-null one comes from a caller
  // that has already allocated it, and must be at least as large as mips_name_entry.
  if (entry == nullptr) {
    entry = static_cast<tov_hash_entry *>(tov_hash_allocate(table, sizeof(mips_name_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = tov_hash_base_entry_new(entry, table, name);
  if (entry == nullptr) return nullptr;
  auto *e = reinterpret_cast<mips_name_entry *>(entry);
  // Done after the generic part is set up, so that every new name starts with its three words at
  // zero whatever the allocated block contained.
  e->words[0] = e->words[1] = e->words[2] = 0;
  return entry;
}

tov_hash_table *mips_elf32_create_symbol_name_table(tov_link_info *info) {
  // The output must exist before the table is made, because the table's memory comes from the
  // output's arena and belongs to it.
  if (info == nullptr || info->output == nullptr) return nullptr;
  auto *t = static_cast<mips_name_table *>(tov_pool_alloc(info->output, sizeof(mips_name_table)));
  if (t == nullptr) return nullptr;
  // The record size given here must match what mips_elf32_new_name_entry allocates, so both use
  // sizeof(mips_name_entry).
  if (!tov_hash_table_init_with_size(&t->table, mips_elf32_new_name_entry,
                                     sizeof(mips_name_entry), 20))
    return nullptr;  // the arena block is simply left
  t->after = nullptr;
  // The caller sees just the generic table inside the larger record.
  return &t->table;
}

// ---------------------------------------------------------------------
// MIPS special sections, searched before the generic lists.

const tov_elf_special_section mips_special_sections[] = {
    {".lit4", 5, 0, SHT_PROGBITS, 0x10000003},
    {".lit8", 5, 0, SHT_PROGBITS, 0x10000003},
    {".mdebug", 7, 0, SHT_MIPS_DEBUG, 0},
    {".sbss", 5, -2, SHT_NOBITS, 0x10000003},
    {".sdata", 6, -2, SHT_PROGBITS, 0x10000003},
    {".ucode", 6, 0, SHT_MIPS_UCODE, 0},
    {nullptr, 0, 0, 0, 0},
};

#undef HOWTO
#undef EMPTY

// ---------------------------------------------------------------------
// The backend table of the trad vectors.  A null hook means the generic
// ELF behaviour; the hooks of the MIPS link (relocating sections, the
// GOT, stubs, dynamic sections, output headers, flag merging) join this
// table as those modules land.

const tov_elf_backend mips_elf32_trad_backend = {
    .architecture = tov_arch_mips,
    .private_data_id = 0x11,
    .machine_code = EM_MIPS,
    .os_abi = 0,
    .max_page_size = 0x10000,
    .min_page_size = 0x1000,
    .common_page_size = 0x1000,
    .dynamic_section_flags = 0x104103,
    .target_data = nullptr,
    .rela_info_to_howto = mips_elf32_set_howto_from_rela,
    .rel_info_to_howto = mips_elf32_set_howto_from_rel,
    .symbol_is_global = mips_elf32_symbol_counts_as_global,
    .on_object_recognised = mips_elf32_recognise_object,
    .on_symbol_read = _tov_mips_elf_classify_input_symbol,
    .on_symbol_table_read = nullptr,
    .symbol_type_hook = nullptr,
    .archive_symbol_lookup = nullptr,
    .name_local_section_symbols = _tov_mips_elf_want_named_section_symbols,
    .on_section_header_write = _tov_mips_elf_patch_output_section_header,
    .section_from_header = _tov_mips_elf_make_section_from_header,
    .convert_section_flags = nullptr,
    .lookup_special_section = _tov_elf_lookup_special_section,
    .section_from_segment = nullptr,
    .set_section_header = _tov_mips_elf_type_output_section,
    .section_index_hook = _tov_mips_elf_special_section_index,
    .on_symbol_added = _tov_mips_elf_adjust_added_symbol,
    // Only a compressed code mark (MIPS16 or microMIPS, both with the top
    // bit) changes such a symbol.
    .symbol_added_acts_on_other = 0x80,
    .on_symbol_output = _tov_mips_elf_adjust_output_symbol,
    .create_dynamic_sections = _tov_mips_elf_create_dynamic_sections,
    .skip_section_dynsym = _tov_elf_omit_section_from_dynsym,
    .reloc_formats_compatible = nullptr,
    .scan_relocs = _tov_mips_elf_scan_input_relocs,
    .scan_rel_table_quick = _tov_mips_elf_scan_rel_table_quick,
    .process_directives = nullptr,
    .drop_unneeded_library = nullptr,
    .adjust_dynamic_symbol = _tov_mips_elf_settle_dynamic_symbol,
    .size_sections_always = _tov_mips_elf_presize_sections,
    .size_dynamic_sections = _tov_mips_elf_lay_out_dynamic_sections,
    .choose_index_sections = _tov_elf_choose_first_index_section,
    .relocate_section = _tov_mips_elf_relocate_section,
    .finish_dynamic_symbol = _tov_mips_elf_emit_dynamic_symbol_entries,
    .finish_dynamic_sections = _tov_mips_elf_complete_dynamic_sections,
    .before_layout = nullptr,
    .final_write_fixups = _tov_mips_elf_complete_output_headers,
    .extra_program_headers = _tov_mips_elf_count_extra_segments,
    .adjust_segment_map = _tov_mips_elf_insert_mips_segments,
    .adjust_program_headers = nullptr,
    .gc_keep_roots = nullptr,
    .gc_keep_dynamic_refs = nullptr,
    .gc_reloc_target_section = _tov_mips_elf_gc_reloc_target_section,
    .gc_keep_extra_sections = _tov_mips_elf_gc_keep_extra_sections,
    .gc_after_sweep = _tov_mips_elf_gc_release_nothing,
    .finish_file_header = _tov_mips_elf_mark_abi_version,
    .print_symbol_text = nullptr,
    .output_local_arch_symbols = nullptr,
    .output_arch_symbols = nullptr,
    .merge_indirect_symbol = _tov_mips_elf_fold_indirect_symbol,
    .hide_symbol = nullptr,
    .fix_symbol = nullptr,
    .merge_symbol_other = _tov_mips_elf_merge_symbol_other_bits,
    .dynamic_tag_name = _tov_mips_elf_dynamic_tag_name,
    .ignore_undefined_symbol = _tov_mips_elf_undefined_is_optional,
    .output_relocs = nullptr,
    .count_output_relocs = nullptr,
    .read_prstatus_note = nullptr,
    .read_psinfo_note = mips_elf32_read_core_process_info,
    .write_core_note = nullptr,
    .section_flag_from_name = nullptr,
    .reloc_class = _tov_elf_plain_reloc_class,
    .discard_info = nullptr,
    .keep_relocs_to_discarded = _tov_mips_elf_tolerate_discarded_relocs,
    .discarded_reloc_action = _tov_elf_discarded_reloc_action,
    .eh_frame_address_size = _tov_mips_elf_eh_frame_pointer_bytes,
    .eh_frame_fde_may_be_relative = nullptr,
    .eh_frame_lsda_may_be_relative = nullptr,
    .encode_eh_address = nullptr,
    .write_section = _tov_mips_elf_write_compacted_pdr,
    .mips_irix_mode = mips_elf32_is_irix_target,
    .mips_reloc_howto = mips_elf32_howto_for_type,
    .ecoff_debug_format = &mips_ecoff_codec_table,
    .image_from_memory = nullptr,
    .plt_symbol_value = nullptr,
    .is_common_definition = _tov_mips_elf_is_common_section_index,
    .common_symbol_index = nullptr,
    .common_symbol_section = nullptr,
    .merge_symbol_hook = nullptr,
    .symbol_gets_hash_entry = nullptr,
    .type_is_function = nullptr,
    .function_symbol_size = nullptr,
    .link_order_error_report = _tov_default_error_handler,
    .plt_reloc_section_name = nullptr,
    .machine_code_alt1 = 0,
    .machine_code_alt2 = 0,
    .size_info = &elf32_size_info,
    .special_section_table = mips_special_sections,
    .got_reserved_bytes = 8,
    .got_entry_size = nullptr,
    .attr_vendor_name = nullptr,
    .attr_section_name = nullptr,
    .attr_arg_type = nullptr,
    .attr_section_type = 0x6ffffff5,
    .attr_order = nullptr,
    .attr_unknown_tag = nullptr,
    .compact_eh_table_encoding = _tov_mips_elf_compact_eh_encoding,
    .tls_segment_alignment = 1,
    .collect_constructors = 1,
    .allow_symbol_type_change = 1,
    .may_use_rel = 1,
    .may_use_rela = 0,
    .default_use_rela = 0,
    .rela_for_plt_and_copy = 0,
    .unused_bit6 = 0,
    .addresses_sign_extend = 1,
    .wants_got_plt = 0,
    .plt_read_only = 1,
    .defines_plt_symbol = 0,
    .plt_not_loaded = 0,
    .plt_alignment_log2 = 2,
    .supports_gc_sections = 1,
    .supports_refcount = 0,
    .defines_got_symbol = 1,
    .has_dynamic_bss = 1,
    .zero_segment_physical_address = 0,
    .default_executable_stack = 1,
};
