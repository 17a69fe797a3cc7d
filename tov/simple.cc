// Shared pieces of the simple formats (see tov/simple.h).
#include "tov/simple.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/tovio.h"

// Hands a descriptor's bytes to scanners out of a block buffer, creates numbered data sections,
// and brackets a recognition scan so that its effects on the descriptor can be undone or kept. A
// reader needs start() first, which seeks and empties the buffer; get() and get_bytes() then drain
// it and call refill() once next reaches length. A guard's begin() is paired with restore() or
// keep(), and whichever runs first clears active, so the other then does nothing.
bool tov_text_reader::start(tov *f, uint64_t offset) {
  file = f;
  length = next = 0;
  base = offset;
  at_end = failed = false;
  if (offset > INT64_MAX || tov_file_seek(f, static_cast<int64_t>(offset), 0) != 0) {
    failed = true;
    return false;
  }
  return true;
}

bool tov_text_reader::refill() {
  if (at_end || failed) return false;
  // Must come before length is cleared, or position() would fall behind: after a full first block
  // from offset 0, base becomes 4096.
  base += length;
  length = next = 0;
  int64_t got = tov_read_bytes(buffer, sizeof buffer, file);
  if (got < 0) {
    failed = true;
    return false;
  }
  length = static_cast<size_t>(got);
  if (length == 0) {
    // A read that ends inside an archive member stops without a code of
    // its own; the end of the data is the end of the file either way.
    at_end = true;
    tov_set_error(tov_error_file_truncated);
    return false;
  }
  return true;
}

int tov_text_reader::get() {
  if (next == length && !refill()) return -1;
  return buffer[next++];
}

size_t tov_text_reader::get_bytes(uint8_t *out, size_t count) {
  size_t done = 0;
  while (done < count) {
    if (next == length && !refill()) break;
    // A request may span blocks: with 4 bytes left and 10 wanted, this copies 4, refills, then
    // copies 6.
    size_t n = length - next;
    if (n > count - done) n = count - done;
    std::memcpy(out + done, buffer + next, n);
    next += n;
    done += n;
  }
  return done;
}

void tov_text_char_name(int c, char out[5]) {
  if (c >= 0x20 && c < 0x7f) {
    out[0] = static_cast<char>(c);
    out[1] = '\0';
  } else {
    // The mask keeps the value to three octal digits, so the text and its terminator exactly fill
    // 5 bytes; a newline gives \012.
    std::snprintf(out, 5, "\\%03o", static_cast<unsigned>(c) & 0xffu);
  }
}

tov_section *tov_simple_new_data_section(tov *file, tov_vma address, tov_size_type size,
                                         uint64_t filepos) {
  char name[16];
  std::snprintf(name, sizeof name, ".sec%" PRIu32, file->section_count + 1);
  // The name is built on the stack, so the section is given a pool copy that outlives this call.
  auto *copy = static_cast<char *>(tov_pool_alloc(file, std::strlen(name) + 1));
  if (copy == nullptr) return nullptr;
  std::strcpy(copy, name);
  tov_section *s =
      tov_new_section_with_flags(file, copy, SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS);
  if (s == nullptr) return nullptr;
  s->vma = s->lma = address;
  s->size = size;
  s->filepos = filepos;
  return s;
}

bool tov_simple_select_arch(tov *file, tov_architecture arch, uint32_t mach) {
  if (arch != tov_arch_unknown) return tov_default_set_arch_and_mach(file, arch, mach);
  tov_store_arch_info(file, tov_default_arch_info());
  return true;
}

bool tov_recognition_guard::begin(tov *file) {
  // This one-byte allocation only marks a place in the pool, to which a failed save releases.
  save.arena_mark = tov_pool_alloc(file, 1);
  if (save.arena_mark == nullptr) return false;
  if (!tov_save_object_state(file, &save)) {
    tov_pool_release_to(file, save.arena_mark);
    return false;
  }
  symbol_count = file->symbol_count;
  start_address = file->start_address;
  active = true;
  return true;
}

void tov_recognition_guard::restore(tov *file) {
  if (!active) return;
  tov_restore_object_state(file, &save);
  file->symbol_count = symbol_count;
  file->start_address = start_address;
  active = false;
}

void tov_recognition_guard::keep() {
  if (!active) return;
  tov_drop_saved_object_state(&save);
  active = false;
}

bool tov_read_magic(tov *file, uint8_t *out, size_t count) {
  if (tov_file_seek(file, 0, 0) != 0) return false;
  int64_t got = tov_read_bytes(out, static_cast<int64_t>(count), file);
  if (got == static_cast<int64_t>(count)) return true;
  // Only a short read becomes a format mismatch; a negative result leaves the error code as the
  // read set it.
  if (got >= 0) tov_set_error(tov_error_wrong_format);
  return false;
}
