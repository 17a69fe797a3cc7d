// Raw binary (see tov/binary.h).
#include "tov/binary.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "tov/opncls.h"
#include "tov/simple.h"
#include "tov/symbols.h"
#include "tov/tovio.h"

namespace {

// Includes the three flags binary_section_in_image looks for, so a section carrying these flags
// unchanged counts as part of an image unless it is empty.
constexpr uint32_t kDataFlags = SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_HAS_CONTENTS;
constexpr uint32_t kSymbolCount = 3;

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

// Decides both where the image starts and what gets written. Empty sections are left out, so one
// at a low address can't pull the start down and shift the rest.
bool binary_section_in_image(const tov_section *s) {
  constexpr uint32_t wanted = SEC_HAS_CONTENTS | SEC_LOAD | SEC_ALLOC;
  return (s->flags & wanted) == wanted && (s->flags & SEC_NEVER_LOAD) == 0 &&
         s->size != 0;
}

// Raw data has no magic to check, so any file of acceptable size would match; a target that was
// merely defaulted is therefore refused.
const tov_target *binary_recognize(tov *file) {
  if (file->target_from_default) {
    tov_set_error(tov_error_wrong_format);
    return nullptr;
  }
  struct stat st;
  if (tov_file_stat(file, &st) != 0) {
    tov_set_error(tov_error_system_call);
    return nullptr;
  }
  // Section sizes are 32-bit; a larger file cannot be one section.
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > UINT32_MAX) {
    tov_set_error(tov_error_file_too_big);
    return nullptr;
  }
  tov_recognition_guard guard;
  if (!guard.begin(file)) return nullptr;
  tov_section *s = tov_new_section_with_flags(file, ".data", kDataFlags);
  if (s == nullptr) {
    guard.restore(file);
    return nullptr;
  }
  guard.keep();
  s->vma = s->lma = 0;
  // The range check above keeps this cast exact: 4294967295 bytes still fit, one more is refused.
  s->size = static_cast<tov_size_type>(st.st_size);
  s->filepos = 0;
  // binary_read_symbol_table takes the section from here and fails if it is null.
  file->private_data = s;
  file->symbol_count = kSymbolCount;
  return &tov_binary_vec;
}

bool binary_read_section_contents(tov *file, tov_section *, void *buffer,
                                  tov_file_ptr offset, tov_size_type count) {
  // The section is ignored because its data starts at file position 0, so section and file offsets
  // agree. Offsets above INT64_MAX would turn negative in the cast. A short read counts as
  // failure.
  if (offset > INT64_MAX || tov_file_seek(file, static_cast<int64_t>(offset), 0) != 0)
    return false;
  return tov_read_bytes(buffer, count, file) == static_cast<int64_t>(count);
}

int64_t binary_symtab_bound(tov *) {
  // One slot more than the symbols, for the null that ends the list.
  return int64_t{kSymbolCount + 1} * int64_t{sizeof(tov_symbol *)};
}

const char *binary_symbol_name(tov *file, const char *suffix) {
  const char *filename = file->filename ? file->filename : "";
  // The 10 covers "_binary_" (8), the second underscore and the NUL. For "a.bin" and "end" that is
  // 5 + 3 + 10 = 18, exactly "_binary_a_bin_end" and its NUL.
  size_t size = std::strlen(filename) + std::strlen(suffix) + 10;
  auto *name = static_cast<char *>(tov_pool_alloc(file, size));
  if (name == nullptr) return "";
  std::snprintf(name, size, "_binary_%s_%s", filename, suffix);
  // Directory separators are replaced too, and names such as "a.b" and "a-b" end up the same.
  for (char *p = name; *p != '\0'; ++p)
    if (!is_alnum(*p)) *p = '_';
  return name;
}

int32_t binary_read_symbol_table(tov *file, tov_symbol **symbols) {
  auto *data = static_cast<tov_section *>(file->private_data);
  auto *syms = static_cast<tov_symbol *>(tov_pool_alloc_array(file, kSymbolCount, sizeof(tov_symbol)));
  if (syms == nullptr || data == nullptr) return -1;
  tov_vma size = data->size;
  syms[0] = {.owner = file, .name = binary_symbol_name(file, "start"), .value = 0,
             .flags = TOVSYM_GLOBAL, .section = data, .user_data = nullptr};
  syms[1] = {.owner = file, .name = binary_symbol_name(file, "end"), .value = size,
             .flags = TOVSYM_GLOBAL, .section = data, .user_data = nullptr};
  // A length must not move with the section, so this one is absolute. A 16-byte file gives start 0
  // and end 16 in the section, and size 16.
  syms[2] = {.owner = file, .name = binary_symbol_name(file, "size"), .value = size,
             .flags = TOVSYM_GLOBAL, .section = &tov_abs_section, .user_data = nullptr};
  for (uint32_t i = 0; i < kSymbolCount; ++i) symbols[i] = &syms[i];
  symbols[kSymbolCount] = nullptr;
  return static_cast<int32_t>(kSymbolCount);
}

bool binary_record_contents(tov *file, tov_section *section, const void *bytes,
                            tov_file_ptr offset, tov_size_type count) {
  if (!file->output_begun) {
    // The image starts at the lowest section in it; every section's file
    // position is fixed once, here, before the first bytes go out.  This
    // runs even for a write of no bytes: the caller marks the output as
    // begun after any write, and the positions would never be set.
    bool found = false;
    tov_vma low = 0;
    for (tov_section *s = file->sections; s != nullptr; s = s->next) {
      if (!binary_section_in_image(s)) continue;
      // Without the found test, low would stay 0 and no unsigned address could replace it.
      if (!found || s->lma < low) low = s->lma;
      found = true;
    }
    // Load addresses 0x1000 and 0x1200 give positions 0 and 0x200. Later writes skip this block,
    // so addresses must be final before the first one.
    for (tov_section *s = file->sections; s != nullptr; s = s->next)
      s->filepos = static_cast<tov_vma>(s->lma - low);
    file->output_begun = 1;
  }
  // Exactly the sections that gave the lowest address are written: any
  // other one could lie below it and land near 4 GiB into the file.
  if (count == 0 || !binary_section_in_image(section)) return true;
  return _tov_generic_write_section_contents(file, section, bytes, offset, count);
}

namespace {

constexpr tov_target binary_vector() {
  tov_target t = tov_simple_target("binary", tov_target_unknown_flavour, 0x2, 0x17b, 255);
  t.recognize_format[tov_format_object] = binary_recognize;
  t.read_section_contents = binary_read_section_contents;
  t.symtab_size_bound = binary_symtab_bound;
  t.read_symbol_table = binary_read_symbol_table;
  t.write_section_contents = binary_record_contents;
  t.set_arch_and_mach = _tov_generic_set_arch;
  return tov_with_generic_link(t);
}

}  // namespace

// Built at compile time, so the table is ready before any dynamic initializer runs.
constinit const tov_target tov_binary_vec = binary_vector();
