// The generic final link and link orders (see tov/genlink.h).
#include "tov/genlink.h"

#include "tov/linker.h"
#include "tov/section.h"
#include "tov/symbols.h"

tov_link_order *tov_new_link_order(tov *, tov_section *) {
  tov_set_error(tov_error_invalid_operation);
  return nullptr;
}
bool _tov_generic_final_link_run(tov *, tov_link_info *) {
  tov_set_error(tov_error_invalid_operation);
  return false;
}
bool _tov_generic_link_output_symbols(tov *, tov *, tov_link_info *, uint32_t *) { return false; }
bool _tov_generic_link_write_global_symbol(tov_link_hash_entry *, void *) { return true; }
void set_symbol_from_hash(tov_symbol *, tov_link_hash_entry *) {}
bool _tov_indirect_link_order(tov *, tov_link_info *, tov_section *, tov_link_order *, bool) {
  return false;
}
bool _tov_default_link_order(tov *, tov_link_info *, tov_section *, tov_link_order *) {
  return false;
}
bool _tov_generic_reloc_link_order(tov *, tov_link_info *, tov_section *, tov_link_order *) {
  return false;
}
bool _tov_generic_split_section_never(tov *, tov_section *) { return false; }
uint32_t _tov_count_reloc_link_orders(const tov_link_order *first) {
  uint32_t n = 0;
  for (const tov_link_order *l = first; l != nullptr; l = l->next)
    if (l->kind == tov_section_reloc_link_order || l->kind == tov_symbol_reloc_link_order) ++n;
  return n;
}
bool _tov_generic_append_output_symbol(tov *, uint32_t *, tov_symbol *) { return false; }
