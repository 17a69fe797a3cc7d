// The output writer (see lk/lkwrite.h).
#include "lk/lkwrite.h"

#include "lk/lklang.h"

void build_link_order(lang_stmt_header *) {}

void lk_write_output() { lang_walk_all_stmts(build_link_order); }
