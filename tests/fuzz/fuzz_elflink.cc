// Feeds untrusted bytes to the ELF symbol adder: the bytes as an object or
// as an archive of the generic little-endian ELF vector are added to a
// link, once with the library's generic link hash table and once with an
// ELF table (where every symbol also goes through the ELF merge), each
// twice so that the second round meets the entries of the first; then
// once more through the MIPS vector and its link table, where a shared
// object gets the MIPS dynamic sections and its needed entry.  An
// object's sections then go through the duplicate check twice (the second
// offer of each is a duplicate of the first, single-member groups compare
// symbols), the kept-section lookup, the symbol comparison of section pairs
// and a relocation cookie.  Nothing may read out of bounds, hang or abort.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "tov/elf-discard.h"
#include "tov/elf.h"
#include "tov/elflink.h"
#include "tov/format.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/targets.h"
#include "tov/tovio.h"

namespace {

void quiet(const char *, ...) {}
bool accept_member(tov_link_info *, tov *, const char *, tov **) { return true; }
bool accept_def(tov_link_info *, tov_link_hash_entry *, tov *, tov_section *, uint32_t) {
  return true;
}
bool accept_common(tov_link_info *, tov_link_hash_entry *, tov *, int, uint32_t) { return true; }
bool accept_warning(tov_link_info *, const char *, const char *, tov *, tov_section *, uint32_t) {
  return true;
}

const tov_link_callbacks kCallbacks = {
    .add_archive_element = accept_member,
    .multiple_definition = accept_def,
    .multiple_common = accept_common,
    .add_to_set = nullptr,
    .constructor = nullptr,
    .warning = accept_warning,
    .undefined_symbol = nullptr,
    .reloc_overflow = nullptr,
    .reloc_dangerous = nullptr,
    .unattached_reloc = nullptr,
    .notice = nullptr,
    .print_error = quiet,
    .print_info = quiet,
    .print_map = quiet,
    .override_segment_assignment = nullptr,
};

bool is_thin_archive(const uint8_t *data, size_t size) {
  return size >= 8 && std::memcmp(data, "!<thin>\n", 8) == 0;
}

// The discard side over the sections of one object.
void check_sections(tov *file, tov_link_info *info) {
  tov_once_table_init();
  for (int round = 0; round < 2; ++round)
    for (tov_section *s = file->sections; s != nullptr; s = s->next)
      _tov_elf_check_duplicate_section(file, s, info);
  int n = 0;
  for (tov_section *a = file->sections; a != nullptr && n < 8; a = a->next, ++n) {
    if (tov_elf_section_is_discarded(a)) _tov_elf_check_kept_section(a, info);
    for (tov_section *b = file->sections; b != nullptr; b = b->next)
      tov_elf_match_symbols_in_sections(a, b, info);
  }
  tov_elf_reloc_cookie cookie;
  if (_tov_elf_init_reloc_cookie(&cookie, info, file)) {
    tov_elf_internal_reloc relocs[3] = {{0, 0x102, 0}, {4, 0xffff02, 0}, {4, 0x202, 0}};
    cookie.relocs = cookie.current = relocs;
    cookie.end = relocs + 3;
    for (tov_vma offset : {0u, 4u, 8u}) _tov_elf_reloc_target_discarded(offset, &cookie);
    _tov_elf_free_reloc_cookie(&cookie);
  }
  _tov_elf_free_section_symbols(file);
  tov_once_table_release();
}

// With `mips` the bytes go through the MIPS vector and its link table,
// whose back end makes the dynamic sections for a shared input that is
// not --as-needed (the MIPS GOT, .dynamic and the needed entry).
void link_once(const uint8_t *data, size_t size, bool elf_table, bool mips = false) {
  const tov_target *vec = mips ? &tov_elf32_tradlittlemips_vec : &tov_elf32_little_vec;
  tov *file = tov_new_descriptor();
  if (file == nullptr) return;
  if (!tov_switch_to_memory_write(file)) {
    _tov_free_descriptor(file);
    return;
  }
  file->filename = "fuzz.o";
  file->target = vec;
  tov_write_bytes(data, static_cast<int64_t>(size), file);
  file->direction = tov_dir_read;
  tov_file_seek(file, 0, 0);
  bool ok = false;
  if (vec->recognize_format[tov_format_object](file) != nullptr) {
    file->format = tov_format_object;
    ok = true;
  } else if (!is_thin_archive(data, size) && tov_file_seek(file, 0, 0) == 0 &&
             vec->recognize_format[tov_format_archive](file) != nullptr) {
    file->format = tov_format_archive;
    ok = true;
  }
  if (ok) {
    tov *out = tov_new_descriptor();
    tov_link_info info{};
    info.callbacks = &kCallbacks;
    info.executable = 1;
    if (out != nullptr) {
      out->target = vec;
      out->filename = "out";
      out->format = tov_format_object;
      info.output = out;
      if (mips)
        info.hash = tov_elf_make_object_data(out) ? vec->create_link_hash_table(out) : nullptr;
      else
        info.hash = elf_table ? _tov_elf_create_link_hash_table(out)
                              : _tov_generic_link_table_create(out);
    }
    if (info.hash != nullptr) {
      // A shared object comes in --as-needed: the generic back end makes
      // no dynamic sections, and an unused one puts the table back.
      if (!mips && file->format == tov_format_object && (file->flags & TOV_DYNAMIC) != 0)
        tov_elf_store_dynamic_library_class(file, 1);
      for (int round = 0; round < 2; ++round) tov_elf_add_input_symbols(file, &info);
      if (elf_table && file->format == tov_format_object) check_sections(file, &info);
      if (mips)
        vec->free_link_hash_table(info.hash);
      else if (elf_table)
        _tov_elf_link_hash_table_release(info.hash);
      else
        _tov_generic_link_table_release(info.hash);
    }
    if (out != nullptr) _tov_free_descriptor(out);
  }
  tov_close_no_write(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = [] {
    tov_install_error_handler(quiet);
    return true;
  }();
  (void)once;
  link_once(data, size, false);
  link_once(data, size, true);
  link_once(data, size, true, true);
  return 0;
}
