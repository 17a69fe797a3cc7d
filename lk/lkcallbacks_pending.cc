// Stand-ins of the link callbacks for modules still to come (see the
// header).  They do the least that keeps a link going: plug-ins
// never claim.  The relocation readers are complete: they call the file's target
// directly.
#include "lk/lkcallbacks_pending.h"

#include <cstdio>

#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"
#include "tov/tov.h"

std::vector<std::string> lk_pending_calls;

bool lk_pending_plugins_claiming(void) { return false; }

bool lk_pending_plugin_claim_file(const char *, int, int64_t, tov *, tov **) { return false; }

int64_t lk_pending_reloc_vector_size(tov *file, tov_section *section) {
  const tov_target *target = file->target;
  if (!target || !target->reloc_vector_size) {
    tov_set_error(tov_error_invalid_operation);
    return -1;
  }
  return target->reloc_vector_size(file, section);
}

int32_t lk_pending_read_section_relocs(tov *file, tov_section *section, tov_reloc_entry **relocs,
                                       tov_symbol **symbols) {
  const tov_target *target = file->target;
  if (!target || !target->read_section_relocs) {
    tov_set_error(tov_error_invalid_operation);
    return -1;
  }
  return target->read_section_relocs(file, section, relocs, symbols);
}
