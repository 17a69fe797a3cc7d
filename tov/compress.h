// Compressed sections.
//
// Debugging sections may come compressed (".zdebug" names, contents that
// begin "ZLIB" and an 8-byte big-endian uncompressed size).  The library
// has no decompressor: it can tell that a section is compressed, and every
// request to decompress or compress fails with code 5, so an input with
// such a section is refused.  `tov_get_full_section_contents` is the
// reader of a section's whole contents that the section readers, merging
// and the debugging readers share.
#pragma once

#include <cstdint>

#include "tov/tov.h"

// Reads the whole section into *buffer (allocated when *buffer is null; a
// caller's buffer is used as given and never freed).
bool tov_get_full_section_contents(tov *file, tov_section *section,
                                   uint8_t **buffer);
bool tov_section_starts_with_zlib(tov *file, tov_section *section);
bool tov_prepare_section_decompress(tov *file, tov_section *section);
bool tov_prepare_section_compress(tov *file, tov_section *section);
bool tov_compress_section_contents(tov *file, tov_section *section,
                                   uint8_t *contents, uint32_t size);
