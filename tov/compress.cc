// Whole-section reads and the refusal of compressed sections (see
// tov/compress.h).
#include "tov/compress.h"

#include <cstdlib>
#include <cstring>

#include "tov/libtov.h"
#include "tov/section.h"

// Fills a caller's or newly allocated buffer with a section's contents, from the file or from
// memory as the compress status decides. Requests to compress or decompress only set an error and
// return false.
bool tov_get_full_section_contents(tov *file, tov_section *section,
                                   uint8_t **buffer) {
  tov_size_type size = tov_section_read_bound(file, section);
  // An empty section succeeds with *buffer untouched, so a null pointer stays null despite the
  // true answer.
  if (size == 0) return true;
  switch (tov_section_compress_status(section)) {
    case TOV_COMPRESS_NONE: {
      uint8_t *p = *buffer;
      bool allocated = false;
      if (p == nullptr) {
        p = static_cast<uint8_t *>(tov_heap_alloc(size));
        if (p == nullptr) return false;
        allocated = true;
      }
      if (!tov_read_section_contents(file, section, p, 0, size)) {
        // *buffer is assigned only after a successful read, so freeing here leaves the caller no
        // dangling pointer.
        if (allocated) std::free(p);
        return false;
      }
      *buffer = p;
      return true;
    }
    case TOV_COMPRESS_IN_MEMORY: {
      // Tested before the allocation, so this failure has nothing to release.
      if (section->contents == nullptr) {
        tov_set_error(tov_error_invalid_operation);
        return false;
      }
      if (*buffer == nullptr) {
        *buffer = static_cast<uint8_t *>(tov_heap_alloc(size));
        if (*buffer == nullptr) return false;
      }
      std::memcpy(*buffer, section->contents, size);
      return true;
    }
    case TOV_COMPRESS_ZLIB:
      tov_set_error(tov_error_invalid_operation);
      return false;
    default:
      TOV_ABORT("tov/compress", "tov_get_full_section_contents");
  }
}

bool tov_section_starts_with_zlib(tov *file, tov_section *section) {
  uint8_t header[12];
  // All 12 bytes (4 of magic, 8 of size) must be readable though only the magic is compared; a
  // failed read also answers false.
  if (!tov_read_section_contents(file, section, header, 0, sizeof header))
    return false;
  return std::memcmp(header, "ZLIB", 4) == 0;
}

bool tov_prepare_section_decompress(tov *, tov_section *) {
  tov_set_error(tov_error_invalid_operation);
  return false;
}

bool tov_prepare_section_compress(tov *, tov_section *) {
  tov_set_error(tov_error_invalid_operation);
  return false;
}

bool tov_compress_section_contents(tov *, tov_section *, uint8_t *, uint32_t) {
  tov_set_error(tov_error_invalid_operation);
  return false;
}
