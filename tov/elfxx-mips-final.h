// The MIPS final link (tov/elfxx-mips-final.cc), the `final_link` of the
// MIPS target vectors.
#pragma once

#include "tov/tov.h"

struct tov_link_info;

bool _tov_mips_elf_final_link(tov *output, tov_link_info *info);
// The ELF data an output section takes from its first input section
// (tov/elf-section-copy.cc).
bool _tov_elf_init_output_section_data(tov *input, tov_section *input_section, tov *output,
                                       tov_section *output_section, tov_link_info *info);
