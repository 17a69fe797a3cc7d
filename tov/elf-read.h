// Bounded reads of ELF file bytes, shared by the ELF readers.
//
// Every read of a table or a section names its offset and size; the range
// is checked against the size of the file (of the archive member) before
// anything is read, so a header that claims more than the file holds is
// refused with "File truncated" instead of being read short or past a
// buffer.  The bytes then go through tov_bytes views.
#pragma once

#include <cstdint>

#include "tov/tov.h"

// Size of the file or archive member, 0 when it cannot be told.
uint64_t _tov_elf_file_size(tov *file);
// Reads `size` bytes at `offset` of the file into `buffer`.
bool _tov_elf_read_at(tov *file, uint64_t offset, uint64_t size, void *buffer);
// The same into a new heap buffer (free()); null on failure.
uint8_t *_tov_elf_read_alloc(tov *file, uint64_t offset, uint64_t size);
