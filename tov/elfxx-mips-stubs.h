// T9-load stubs and MIPS16 stubs: small code fragments through which code of
// one calling convention calls code of another.
//
// A position-independent (PIC) function expects $25 to hold its own
// address on entry.  Non-PIC code that jumps or branches to one goes
// through a t9-load stub: the relocation scan marks the symbols such code
// jumps to (`non_pic_branch_seen`); before sizing, `mips_check_link_symbol`
// decides which of them need a stub, has the emulation make the stub
// section and defines the local symbol ".pic.<name>" for it; the MIPS final
// link writes the instructions (`mips_t9_stub_write`) and the relocation of
// the jumps sends them to the stub.  The 8-byte form sits in its own
// section ".text.stub.N" directly before the function and falls into it:
//
//   .pic.f:  lui   $25, %hi(f)      3c19 9d00
//            addiu $25, $25, %lo(f) 2739 0400
//   f:       ...
//
// the 16-byte form (a function not at its section's start, or in a
// section aligned to 32 bytes or more) lives in one shared ".text" stub
// section and jumps to the function with the addiu in the delay slot.
//
// MIPS16 stubs are sections the compiler emits: ".mips16.fn.F" (the 32-bit
// entry through which 32-bit code calls MIPS16 F) and ".mips16.call.F" /
// ".mips16.call.fp.F" (through which MIPS16 code calls 32-bit F).  The scan
// attaches each to its function (`mips_attach_mips16_stub_section`) and
// drops duplicates and unneeded ones; the check before sizing removes
// stubs no caller needs; relocation uses the kept ones.
#pragma once

#include <cstdint>

#include "tov/elf.h"
#include "tov/elfxx-mips-link.h"
#include "tov/tov.h"

struct tov_link_info;

struct mips_t9_load_stub {
  tov_section *section;        // the stub section
  tov_vma offset;              // of the stub in it
  mips_link_symbol *symbol;    // the target
};

// Stores the emulation's stub-section maker and makes the stub table; FALSE
// (nothing done) when the link's table is not the MIPS table, or when the
// table cannot be made.
bool _tov_mips_elf_setup_t9_load_stubs(tov_link_info *info, mips_add_stub_section_fn fn);

// Whether a jump or branch of this type from non-PIC code needs a t9-load
// stub in front of its target.
bool mips_reloc_wants_t9_stub(uint32_t type, bool target_is_mips16);
// Whether relocations in a section of this name may refer to a MIPS16
// function directly (the MIPS16 stub sections and .pdr).
bool mips_section_takes_mips16_refs(const char *name);
// The place a stub loads into $25: offset in *section.
tov_vma mips_t9_stub_target(const mips_t9_load_stub *stub, tov_section **section);

// Data of the link-table walk before sizing and of the stub-table walk of
// the final link.
struct mips_stub_walk_data {
  tov_link_info *info;
  tov *output;
  bool error;
};
// Prunes the symbol's MIPS16 stubs and makes its t9-load stub when non-PIC
// code jumps to it (or, in -r, gives a local PIC function the PIC mark).
bool mips_check_link_symbol(mips_link_symbol *symbol, void *data);
// Writes one t9-load stub into its section's contents.
bool mips_t9_stub_write(mips_t9_load_stub *stub, void *data);
// Runs `mips_check_link_symbol` over the link table / `mips_t9_stub_write`
// over the stub table; FALSE when one failed.
bool mips_check_link_symbols(tov *output, tov_link_info *info);
bool mips_write_t9_stubs(tov *output, tov_link_info *info);

// Notes that a PIC mark (st_other) or a PIC file header was met: the check
// before sizing asks whether one may lie behind a symbol before it walks
// the link table.  The note is never taken back, so it may stand for a
// file of an earlier link: it only makes that check walk.
void mips_note_pic_seen();
// Whether a definition carrying the PIC mark was merged or a MIPS file
// with the PIC header flag was read or made.
bool mips_pic_seen();

// ".mips16.<name>" at the symbol's place; ".pic.<name>" at section+value.
bool mips_make_mips16_shadow_symbol(tov_link_info *info, mips_link_symbol *symbol);
bool mips_make_stub_symbol(tov_link_info *info, mips_link_symbol *symbol, tov_section *section,
                           tov_vma value, uint32_t size);

// Attaching a MIPS16 stub section to its function at the start of the
// section's relocation scan: `go_on` scans its relocations as usual,
// `done` ends the scan of the section successfully, `failed` fails it.
enum class mips16_attach_result { go_on, done, failed };
bool mips_is_mips16_stub_section(const char *name);
mips16_attach_result mips_attach_mips16_stub_section(tov *input, tov_link_info *info,
                                                     tov_section *section,
                                                     const tov_elf_internal_reloc *relocs,
                                                     uint32_t count);
// The input's local entry stub (".mips16.fn.") and local call stub
// (".mips16.call." / ".mips16.call.fp.") of a local symbol, or null.
tov_section *mips_local_entry_stub(tov *input, uint32_t index);
tov_section *mips_local_call_stub(tov *input, uint32_t index);
