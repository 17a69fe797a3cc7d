// The link hash table as the expression evaluator's symbol table: the
// operations of lk_expr_symbols over `lk_link_info.hash`, so that script
// assignments define, and expressions read, the symbols of the link.
//
// Callers: the layout engine installs it once the output's link hash table
// exists (lang's output opening); tests.
#pragma once

// Installs the link table's operations in lk_expr_symbols.
void lk_expr_use_link_symbols();
