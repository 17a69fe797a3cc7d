// COMDAT lookup of generic COFF support (see tov/coffgen.h).
#include "tov/coffgen.h"

#include "tov/section.h"
#include "tov/targets.h"

// Reaches the record through the section's untyped format data, so the flavour is checked before
// the cast; a null file, target or format data yields null.
tov_coff_comdat_info *tov_coff_section_comdat(const tov *file,
                                              const tov_section *section) {
  if (file == nullptr || file->target == nullptr ||
      file->target->flavour != tov_target_coff_flavour ||
      section->format_data == nullptr)
    return nullptr;
  return static_cast<tov_coff_section_data *>(section->format_data)->comdat;
}
