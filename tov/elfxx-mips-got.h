// The MIPS global offset table.
//
// Position-independent MIPS code reaches addresses through `.got`, a table
// of 32-bit words addressed from gp with signed 16-bit offsets.  The
// relocation scan (tov/elfxx-mips-scan.cc) records the slots every input
// needs (global symbols, local values, page requests, TLS slots); the
// dynamic sizing hook lays the table out once: two reserved words, the
// local slots (recorded locals, an estimate of page slots, the slots that
// relocation hands out by value), the global slots in dynamic-index order
// and the TLS slots.  A table larger than 65519 bytes (more than 16377
// slots besides the reserved ones) is split into several GOTs, each of
// which the code of its inputs reaches from its own gp value; relocation
// (tov/elfxx-mips-relocate.cc) then asks here for the offset of a slot and
// converts it to an offset from the input's gp.
//
// The GOT of a link with `lw $2, %got(x)($28)` and `x` at 0x9d000100:
//   .got  +0 00000000  +4 80000000  (reserved)   +8 9d000100  (local slot of x)
// and the GOT16 field holds (.got + 8 - _gp) & 0xffff.
//
// Tables are support-library open-addressing tables whose hashes come from
// descriptor ids, symbol indices, addends, target addresses and symbol name
// hashes, never from host addresses, so every walk (which decides merge
// order and slot offsets of a split GOT) is the same from run to run.
#pragma once

#include <cstdint>

#include "tov/elfxx-mips-link.h"

struct oahash_table;

// One GOT slot request.
struct mips_got_slot {
  tov *input;            // the requesting input, or null for a slot keyed by an address
  int32_t symbol_index;  // local symbol index; -1 for a global symbol; 0 for local dynamic TLS
  // The key: the addend (local symbol) or the address (no input) in
  // `value`, the symbol (global) in `symbol`.
  tov_vma value;
  mips_link_symbol *symbol;
  uint8_t tls_kinds;  // MIPS_TLS_*
  int32_t offset;     // GOT byte offset, -1 until assigned
};
// One exists per GOT reference an input makes.
static_assert(sizeof(mips_got_slot) == 32, "mips_got_slot grew");

// A range of addends of one (input, local symbol) pair whose page slots
// are counted together.
struct mips_addend_span {
  mips_addend_span *next;
  int64_t low, high;
};

// The page requests of one (input, local symbol) pair.
struct mips_got_page_group {
  tov *input;
  int32_t symbol_index;
  mips_addend_span *spans;  // in increasing order, more than 0xffff apart
  void *index;              // the spans by their low addend (heap; mips_got_release)
  uint32_t pages;           // page slots the spans need
};

// One entry of a split GOT's input map.
struct mips_input_got {
  tov *input;
  mips_got_state *got_state;
};

struct mips_got_state {
  mips_link_symbol *first_global_symbol;  // lowest dynamic index among GOT symbols
  uint32_t global_count;
  uint32_t reloc_only_count;
  uint32_t tls_count;
  uint32_t tls_next;
  uint32_t local_count;  // after layout: reserved, local and page slots
  uint32_t page_count;   // upper bound of page slots
  uint32_t local_next;   // next local slot handed out
  oahash_table *slot_table;   // of mips_got_slot
  oahash_table *page_table;   // of mips_got_page_group
  oahash_table *input_map;    // master of a split GOT: of mips_input_got; else null
  mips_got_state *next;
  // GOT byte offset of this GOT's local-dynamic TLS pair: -1 none,
  // -2 requested but not yet placed.
  int32_t local_dynamic_offset;
  // Set on the per-input states (tables with the per-input hash rules).
  bool per_input;
};

// One GOT holds at most this many bytes (0x7ff0 below gp, 0x7fff above).
constexpr uint32_t MIPS_GOT_MAX_BYTES = 0xffef;
// Offsets and slots that could not be found or made.
constexpr tov_vma MIPS_GOT_NO_OFFSET = 0xffffffffu;

// ---------------------------------------------------------------------
// Creation and recording (the relocation scan).

// Makes `.got` (and `.got.plt`) in the dynamic object, defines
// _GLOBAL_OFFSET_TABLE_ and the master state.  Nothing when `.got` exists.
bool mips_got_make_sections(tov *dynobj, tov_link_info *info);
bool mips_got_note_global(mips_link_symbol *symbol, tov *input, tov_link_info *info,
                          bool for_call, uint8_t tls_kind);
bool mips_got_note_local(tov *input, int32_t symbol_index, tov_vma addend,
                         tov_link_info *info, uint8_t tls_kind);
bool mips_got_note_page(tov_link_info *info, tov *input, int32_t symbol_index, int64_t addend);

// Releases the support-library tables and span indices of every GOT of the
// link (the link table's free operation).
void mips_got_release(mips_got_state *master);

// ---------------------------------------------------------------------
// Layout (the dynamic sizing hook).

bool mips_got_lay_out(tov *output, tov_link_info *info);

// ---------------------------------------------------------------------
// Offsets (relocation and finishing).

// The master without an input map, else the input's GOT or null.
mips_got_state *mips_got_for_input(mips_got_state *master, tov *input);
// The local slot of `value` (made when new); null after an error report
// ("not enough GOT space for local GOT entries", "Bad value").
mips_got_slot *mips_got_local_slot(tov *output, tov_link_info *info, tov *input, tov_vma value,
                                   uint32_t symbol_index, mips_link_symbol *symbol,
                                   uint32_t type);
// The GOT byte offset of that slot, or MIPS_GOT_NO_OFFSET.
tov_vma mips_got_local_offset(tov *output, tov *input, tov_link_info *info, tov_vma value,
                              uint32_t symbol_index, mips_link_symbol *symbol, uint32_t type);
// The GOT byte offset of a global symbol's slot; `file` supplies the word
// size and byte order (the output, or the dynamic object).  Passing the
// output as `input` selects the primary GOT.  MIPS_GOT_NO_OFFSET with an
// error report ("Bad value") when the symbol has no slot in that GOT.
tov_vma mips_got_global_offset(tov *file, tov *input, mips_link_symbol *symbol, uint32_t type,
                               tov_link_info *info);
// The offset of the TLS slots at `got_offset`, written (with their dynamic
// relocations) the first time.
tov_vma mips_got_tls_offset(tov *output, tov_vma got_offset, uint8_t *tls_kinds, uint32_t type,
                            tov_link_info *info, mips_link_symbol *symbol, tov_vma value);
// Bytes from the start of the primary GOT's range to that of the input's.
tov_vma mips_got_gp_bias(tov *output, mips_got_state *master, tov *input);
// A GOT offset as an offset from the input's gp.
tov_vma mips_got_index_to_gp_offset(tov_link_info *info, tov *output, tov *input,
                                    tov_vma got_offset);
// The GOT byte offset of the global slot of `symbol` that `input` asks
// for in the GOT `got` (one GOT of a split table), or MIPS_GOT_NO_OFFSET
// when that GOT has none.  No report.
tov_vma mips_got_symbol_slot_in(mips_got_state *got, tov *input, mips_link_symbol *symbol);
// VxWorks mode: the symbol's .got.plt slot relative to _GLOBAL_OFFSET_TABLE_.
tov_vma mips_got_plt_gp_offset(tov_link_info *info, mips_link_symbol *symbol);

// ---------------------------------------------------------------------
// Dynamic symbols and relocations.

// Gives the GOT symbols the highest dynamic indices, in the order the
// global part of the GOT needs (the MIPS final link calls it first).
bool mips_dynsym_sort(tov *output, tov_link_info *info);
// Output sections that get a dynamic section symbol: 0 unless the output
// is shared or a relocatable executable.
uint32_t mips_count_section_dynsyms(tov *output, tov_link_info *info);
// Dynamic relocations that a set of TLS slots of these kinds needs.
uint32_t mips_tls_dynamic_reloc_count(tov_link_info *info, uint8_t tls_kinds,
                                      mips_link_symbol *symbol);
// Writes one 8-byte REL record at record_index * 8 of the section.
void mips_dynamic_reloc_write(tov *output, tov_section *rel_section, uint32_t record_index,
                              uint32_t symbol_index, uint32_t type, tov_vma offset);

// TRUE for the TLS relocation types of the three instruction sets.
bool mips_tls_reloc_p(uint32_t type);
bool mips_tls_ldm_reloc_p(uint32_t type);
bool mips_tls_gd_reloc_p(uint32_t type);
bool mips_tls_gottprel_reloc_p(uint32_t type);

// How a link symbol binds: locally, not locally, or locally for calls
// only (a protected function).
enum class mips_binding { local, preemptible, protected_function };
mips_binding mips_symbol_binding(tov_link_info *info, mips_link_symbol *symbol);

// Local binding of a link symbol (with `protected_functions_local`,
// protected functions count as local).
bool mips_symbol_binds_locally(tov_link_info *info, mips_link_symbol *symbol,
                               bool protected_functions_local);
