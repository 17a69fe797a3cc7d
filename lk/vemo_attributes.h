// Section attributes as the linker applies them: the rules for valid
// combinations of the attribute mask, and two text builders for messages.
//
// The mask itself, its bits and names and its mapping to and from a
// section's flags and marks belong to the object-file library
// (tov/section-attributes.h), which the ELF reader and writer use; this
// header brings them along for the linker's modules.  The linker core's
// attribute check calls vemo_is_valid_attributes and
// vemo_attributes_from_flags; the reports call the text builders.
#pragma once

#include "tov/section-attributes.h"

struct tov_section;

int vemo_is_valid_attributes(vemo_attribute_mask mask, int trace);
// New malloc'd texts (free()); null when memory cannot be had.
char *vemo_attribute_names(const tov_section *section);
char *vemo_size_text(const tov_section *section);
