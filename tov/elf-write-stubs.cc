// Stand-ins for the ELF writer's entries of the size table and the ELF
// vectors, so that the readers link before the writer exists.  Each
// refuses with "Invalid operation".  The writer's own module replaces this
// file (and deletes it) when it lands.
#include "tov/elf.h"

bool tov_elf32_write_program_headers(tov *, const tov_elf_internal_program_header *,
                                     uint32_t) {
  tov_set_error(tov_error_invalid_operation);
  return false;
}
bool tov_elf32_write_headers(tov *) {
  tov_set_error(tov_error_invalid_operation);
  return false;
}
bool tov_elf32_digest_contents(tov *, void (*)(const void *, size_t, void *), void *) {
  tov_set_error(tov_error_invalid_operation);
  return false;
}
void tov_elf32_write_relocs(tov *, tov_section *, void *data) {
  if (data != nullptr) *static_cast<bool *>(data) = true;
  tov_set_error(tov_error_invalid_operation);
}
bool _tov_elf_write_object_file(tov *) {
  tov_set_error(tov_error_invalid_operation);
  return false;
}
int _tov_elf_header_bytes(tov *, tov_link_info *) { return 0; }
bool _tov_elf_write_section_bytes(tov *, tov_section *, const void *, tov_file_ptr,
                                  tov_size_type) {
  tov_set_error(tov_error_invalid_operation);
  return false;
}
