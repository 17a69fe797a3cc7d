// Assignment passes: the walk over the statement tree that evaluates the
// script's assignments, data statements and relocation statements with the
// location counter, once per pass of the layout (mark, assigning, final),
// and the rule that attaches a symbol assigned outside any output section
// to an output section.
//
// Callers: the layout process (each pass), and the expression evaluator,
// which asks lang_section_for_dot where a dot-relative symbol belongs.
#pragma once

#include <cstdint>

#include "lk/lkexp.h"

struct lang_stmt_header;
struct stmt_output_section;
struct lang_fill_pattern;
struct tov_section;

// One pass over the whole tree in the given phase; counts the pass in
// lang_stmt_iteration.
void lang_run_assignments(lang_eval_phase phase);
// Walks the list from `first` inside the output statement with the fill;
// answers dot after the list.  *end_seen is set by an assignment to "end"
// (after any leading '_').
uint32_t lang_do_assignments_1(lang_stmt_header *first, stmt_output_section *os,
                               lang_fill_pattern *fill, uint32_t dot, int *end_seen);
// The output section that an assignment evaluated outside any output
// statement belongs to; the absolute section when none fits.
tov_section *lang_section_for_dot();
// Whether the name is "end" after any number of leading '_' characters.
bool lang_is_end_symbol(const char *name);
// Octets of a data statement: QUAD and SQUAD 8, LONG 4, SHORT 2, BYTE 1;
// another type is an internal abort naming `caller`.
uint32_t lang_data_statement_octets(int32_t type, const char *caller);
