// The map file's body (see lk/lkmap.h).  Not written yet: every operation
// is a placeholder so that the run sequence can call it.
#include "lk/lkmap.h"

uint32_t lang_map_print_dot;

void lang_write_map() {}
void print_map_statement(lang_stmt_header *, stmt_output_section *) {}
void lang_map_input_section(tov_section *, bool) {}
void lang_map_symbol_line(tov_link_hash_entry *) {}
void lang_map_init_section(tov *, tov_section *) {}
bool lang_map_collect_symbol(tov_link_hash_entry *, void *) { return true; }
int lang_expr_mentions(const char *, const lk_expr *) { return 0; }
void lang_print_region_flags(uint32_t) {}
void lang_debug_print_statements(lang_stmt_header *, int) {}
void lang_map_release() {}
