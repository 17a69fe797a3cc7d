// The linker's link callbacks: `lk_link_callbacks`, the one table through
// which the object-file library reports what happens while symbols are
// resolved and relocations applied.  lk_main puts its address into
// `lk_link_info`; the library calls its slots.  The callbacks turn library
// events into the linker's messages, keep the limits on repeated messages
// (undefined references, relocation overflows, --warn-once), take archive
// members into the link with their map-file lines, record constructors
// and set elements, and feed the symbol trace and cross references.
#pragma once

#include "tov/linker.h"

extern const tov_link_callbacks lk_link_callbacks;

// Forgets the state the callbacks keep between calls (the last undefined
// name and its repeat count, the warn-once set, the map's archive header),
// as at the start of a run.  The overflow budget lives in lk/config.h.
void lk_callbacks_reset(void);
