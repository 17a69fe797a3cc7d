// The map file's body: discarded input sections, the memory configuration,
// and the whole statement tree with addresses, sizes and the symbols of
// every input section.  The run sequence calls lang_write_map once the
// output has been written; archive-member, common-symbol, constructor-set
// and memory-usage lines are written earlier by their own producers.
//
// A sample of what it writes:
//
//   Memory Configuration
//
//   Name             Origin             Length             Attributes
//   rom              0x00001000         0x00000400         xr
//   *default*        0x00000000         0xffffffff
//
//   Linker script and memory map
//
//   LOAD a.srec
//
//   .text           0x00001000       0x10
//    *(.text)
//    .sec1          0x00001000       0x10 a.srec
//                   0x00001000                start
//                   0x00001010                end = .
//
// Symbols are collected per input section once (one walk of the link hash
// table into per-section lists from an object stack) and each section's
// list is sorted once when the section is printed, so the map is linear
// in sections and n log n in symbols (with --reduce-memory-overheads one
// walk of the table files the symbols by section instead).
#pragma once

#include <cstdint>
#include <cstdio>

#include "lk/lklang.h"

struct tov;
struct tov_section;
struct tov_link_hash_entry;
struct lk_expr;

// Column of the address after a section name.
constexpr int kLangMapColumn = 16;

// One symbol on a section's list.
struct lang_map_entry {
  tov_link_hash_entry *entry;
  lang_map_entry *next;
};
static_assert(sizeof(lang_map_entry) == 2 * sizeof(void *), "map entry grew");

// The symbol list a section's user data points at while the map is
// written (output sections get theirs when they are made).
struct lang_map_list {
  lang_map_entry *first;
  lang_map_entry *last;
  uint32_t count;
};
static_assert(sizeof(lang_map_list) == 2 * sizeof(void *) + 8, "map list grew");

// Writes the body of the map file to the configured map stream.
void lang_write_map();
// Prints one statement (lists recursively); `os` is the output statement
// the statement belongs to (lang_abs_output_stmt at the outer level).
void print_map_statement(lang_stmt_header *statement, stmt_output_section *os);
// One input-section line with its symbols; `discarded` for the list of
// discarded sections.
void lang_map_input_section(tov_section *section, bool discarded);
// One symbol line.
void lang_map_symbol_line(tov_link_hash_entry *entry);
// Gives a section an empty symbol list; a section with user data already
// is an internal error.
void lang_map_init_section(tov *object, tov_section *section);
// Link-hash walk function: appends a defined or weak-defined symbol to its
// section's list.  Always answers true (go on).
bool lang_map_collect_symbol(tov_link_hash_entry *entry, void *data);
// 1 when the expression refers to `name`.
int lang_expr_mentions(const char *name, const lk_expr *tree);
// The region attribute letters, in the fixed order a, x, r, w, l.
void lang_print_region_flags(uint32_t flags);

// Debugging: prints a statement list (all of it when count is negative,
// else its first `count` statements) to the standard error stream in the
// map's formats.
void lang_debug_print_statements(lang_stmt_header *first, int count);

// The print dot, for tests.
extern uint32_t lang_map_print_dot;
// Releases the map's object stack and the sections' symbol lists (the
// end of a run, tests).
void lang_map_release();
