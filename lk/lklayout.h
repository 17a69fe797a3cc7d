// The layout process: the fixed sequence of steps that takes a link from
// the statement tree (read from the command line and the scripts) to an
// output whose sections all have their addresses and sizes, ready for the
// output writer.  It creates the output file, opens and loads the inputs,
// gives the emulation its hooks at fixed points, maps input sections to
// output sections, places the orphans, allocates common symbols, sizes the
// sections twice around the emulation's allocator, defines the
// section-boundary symbols (.startof.X, .sizeof.X, .endof.X), runs the final
// assignments, checks overlaps and region overflow and sets the start
// address.
//
// The run sequence (lk/lkmain.cc) calls lang_setup once before option
// parsing, lang_run_layout once after every script is read, and
// lang_release at the very end.  The pieces below the layout process are
// exposed for the unit tests and for the emulation.
//
// The common-symbol lines it writes into the map file look like:
//
//   Allocating common symbols
//   Common symbol       size              file
//
//   buffer              0x100             main.o
#pragma once

#include <cstdint>

#include "lk/lklang.h"

struct tov_link_hash_entry;

// Sets the layout engine to the start of a run: the layout pool, an empty
// root list (made current), the output-statement table, empty input,
// loaded and output-statement lists, the startup marker input, the
// "*ABS*" output statement and the definedness table.
void lang_setup();

// The layout process, from creating the output file to setting its start
// address.  Fatal problems end the run through the message printers;
// others mark the link failed and the process goes on.
void lang_run_layout();

// Frees what the layout engine keeps for the run (called last).
void lang_release();

// The startup marker: the first input-file statement (STARTUP names it).
extern stmt_input_file *lang_startup_input;

// The output statement that receives COMMON sections no script statement
// placed ("COMMON" in a wildcard names it; else ".bss" is made).  Null
// until needed.
extern stmt_output_section *lang_common_output_stmt;

// The entry record as the data-initialisation template reads it, copied
// just before the emulation's inputs-opened hook: `name` is the entry
// symbol's name (null when none was named), `next` the forced-undefined
// names.
extern lang_undef_name lang_dinit_entry_record;

// Common symbols: one traversal step over the link hash table.  `power`
// is the traversal's alignment power, or kLangAnyAlignment for a traversal
// that takes every common symbol; the sort order comes from
// lk_config.sort_common.  Answers true (the walk goes on).
constexpr uint32_t kLangAnyAlignment = 0xFFFFFFFFu;
bool lang_define_one_common(tov_link_hash_entry *entry, uint32_t power);
// Every traversal that sort_common asks for.
void lang_define_commons();

// Defines .startof.X, .sizeof.X and .endof.X for every output section X
// whose symbol is referenced and still undefined.
void lang_define_section_boundary_symbols();

// Reports output sections whose load address ranges overlap and the
// regions that overflowed (only for an output with several sections).
void lang_check_section_addresses();

// Sets the output's start address from the entry symbol, a number, or the
// address of ".text", with the warnings the link mode asks for.
void lang_set_start_address();

// Places the sections that no wildcard statement placed (orphans).
void lang_place_orphans();
