// Section sizing (see lk/lksize.h).  Compiling stand-ins until the walk
// lands.
#include "lk/lksize.h"

unsigned lang_octets_shift = 0;
int lang_excluded_outputs_stripped = 0;

void lang_update_octets_shift() {}
uint32_t lang_size_sections_1(lang_stmt_header **, stmt_output_section *, lang_fill_pattern *,
                              uint32_t dot, bool *, int) {
  return dot;
}
void lang_size_pass(bool *, int) {}
void lang_size_all_sections(bool *, int) {}
void lang_reset_regions_and_sizes() {}
void lang_run_relaxation(int) {}
void lang_strip_excluded_outputs() {}
void lang_insert_padding(lang_stmt_header **, lang_fill_pattern *, uint32_t, tov_section *,
                         uint32_t) {}
void lang_check_region_fit(stmt_output_section *, lang_region *, lk_expr *, uint32_t) {}
