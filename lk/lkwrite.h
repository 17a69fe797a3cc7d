// The output writer: after the layout process has placed and sized every
// section, lk_write_output turns the statement tree into the object-file
// library's link orders (one list per output section), splits output
// sections that grow too large when --split-by-reloc or --split-by-file
// asks for it, and has the output's target perform the final link.
// Called once by the run sequence (lk/lkmain.cc), after lang_run_layout.
#pragma once

struct lang_stmt_header;

// Builds the link orders, splits sections when asked, runs the final link.
// A failing final link ends the run ("final link failed").
void lk_write_output();

// The step for one statement; called for every statement of the tree in
// tree order.
void build_link_order(lang_stmt_header *statement);
