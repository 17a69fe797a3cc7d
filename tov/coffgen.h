// Generic COFF support.
//
// No target of this program has the COFF flavour, so of the operations
// COFF-flavoured targets share only the COMDAT lookup is built: the
// library's error handler and the linker's message formatter ask it for
// every section they print with %A.  In this program it always answers
// null, and %A prints the bare section name.
#pragma once

#include <cstdint>

#include "tov/tov.h"

// The COMDAT record of a COFF section, hung off the section's format data.
struct tov_coff_comdat_info {
  const char *name;
  int32_t symbol;
};

// The per-section format data of a COFF file, as far as the COMDAT lookup
// reads it.
struct tov_coff_section_data {
  tov_coff_comdat_info *comdat;
};

// The COMDAT record of a section of a COFF-flavoured file, or null.
tov_coff_comdat_info *tov_coff_section_comdat(const tov *file,
                                              const tov_section *section);
