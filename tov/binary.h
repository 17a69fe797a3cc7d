// Raw binary: the `binary` target vector.
//
// As an input, used only when the caller names this target (format
// guessing never picks it), a file is one section ".data" holding all of
// its bytes at address 0, with three symbols that tell a program where
// the data starts and ends and how large it is:
//
//   _binary_data_logo_png_start   0          in .data
//   _binary_data_logo_png_end     the size   in .data
//   _binary_data_logo_png_size    the size   absolute
//
// As an output the file is a memory image: every section with loaded
// contents is written at its load address less the lowest load address of
// those sections.
#pragma once

#include <cstdint>

#include "tov/section.h"
#include "tov/targets.h"
#include "tov/tov.h"

const tov_target *binary_recognize(tov *file);
bool binary_read_section_contents(tov *file, tov_section *section, void *buffer,
                                  tov_file_ptr offset, tov_size_type count);
int64_t binary_symtab_bound(tov *file);
int32_t binary_read_symbol_table(tov *file, tov_symbol **symbols);
// "_binary_<file name>_<suffix>" with every character that is not an ASCII
// letter or digit turned into '_'; the empty text when the arena is full.
const char *binary_symbol_name(tov *file, const char *suffix);
bool binary_record_contents(tov *file, tov_section *section, const void *bytes,
                            tov_file_ptr offset, tov_size_type count);
// Whether a section is part of the output image: it has contents, is
// allocated and loaded, is not marked never-load and is not empty.  Only
// these sections give the lowest load address, and only these are written.
bool binary_section_in_image(const tov_section *section);
