// Shared body of the fuzz targets of the simple text formats: the input
// is recognised with the format named, every section is read (once from
// the file as it was recognised, once after its bytes changed under the
// descriptor), the symbols are read, and what was read is written back
// out through the same format.  None of it may read or write out of
// bounds, hang or abort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tov/format.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"
#include "tov/tovio.h"

namespace simple_fuzz {

constexpr uint32_t kMaxSection = 1u << 16;

inline void quiet(const char *, ...) {}

inline tov *open_memory(const char *target, const uint8_t *data, size_t size) {
  tov *f = tov_new_descriptor();
  if (f == nullptr) return nullptr;
  if (!tov_switch_to_memory_write(f)) {
    _tov_free_descriptor(f);
    return nullptr;
  }
  f->filename = "fuzz";
  tov_lookup_target(target, f);
  tov_write_bytes(data, static_cast<int64_t>(size), f);
  f->direction = tov_dir_read;
  tov_file_seek(f, 0, 0);
  if (!tov_recognize_format(f, tov_format_object)) {
    tov_close_no_write(f);
    return nullptr;
  }
  return f;
}

// The file's bytes become `data` rotated by half its length.
inline void change_bytes(tov *f, const uint8_t *data, size_t size) {
  auto *b = static_cast<tov_memory_buffer *>(f->stream);
  std::vector<uint8_t> rotated(data + size / 2, data + size);
  rotated.insert(rotated.end(), data, data + size / 2);
  std::memcpy(b->data, rotated.data(), rotated.size());
}

inline void read_all(tov *f, std::vector<std::vector<uint8_t>> *kept) {
  for (tov_section *s = f->sections; s != nullptr; s = s->next) {
    std::vector<uint8_t> bytes;
    if (s->size <= kMaxSection) {
      bytes.resize(s->size);
      if (!tov_read_section_contents(f, s, bytes.data(), 0, s->size)) bytes.clear();
      if (s->size > 2) tov_read_section_contents(f, s, bytes.data(), 1, s->size - 2);
    }
    if (kept) kept->push_back(bytes);
  }
  int64_t bound = f->target->symtab_size_bound(f);
  if (bound > 0 && bound < (1 << 24)) {
    std::vector<tov_symbol *> syms(static_cast<size_t>(bound) / sizeof(tov_symbol *) + 1);
    f->target->read_symbol_table(f, syms.data());
  }
}

inline void write_back(tov *in, const std::vector<std::vector<uint8_t>> &kept) {
  tov *o = tov_new_descriptor();
  if (o == nullptr) return;
  if (!tov_switch_to_memory_write(o)) {
    _tov_free_descriptor(o);
    return;
  }
  o->filename = "fuzz-out";
  o->target = in->target;
  if (!tov_establish_format(o, tov_format_object)) {
    tov_close_no_write(o);
    return;
  }
  std::vector<std::pair<tov_section *, const std::vector<uint8_t> *>> made;
  size_t i = 0;
  for (tov_section *s = in->sections; s != nullptr; s = s->next, ++i) {
    if (s->size > kMaxSection || kept[i].size() != s->size) continue;
    tov_section *n = tov_new_section_with_flags(o, s->name, s->flags);
    if (n == nullptr) continue;
    n->vma = s->vma;
    n->lma = s->lma;
    n->size = s->size;
    n->output_section = n;
    made.push_back({n, &kept[i]});
  }
  o->start_address = in->start_address;
  for (auto &[s, bytes] : made)
    tov_write_section_contents(o, s, bytes->data(), 0, static_cast<tov_size_type>(bytes->size()));
  o->target->finish_write[tov_format_object](o);
  tov_close_no_write(o);
}

inline void exercise(const char *target, const uint8_t *data, size_t size) {
  static bool once = [] {
    tov_install_error_handler(quiet);
    tov_install_assert_handler([](const char *, const char *, const char *, int) {});
    return true;
  }();
  (void)once;
  if (tov *f = open_memory(target, data, size)) {
    std::vector<std::vector<uint8_t>> kept;
    read_all(f, &kept);
    write_back(f, kept);
    tov_close_no_write(f);
  }
  if (tov *f = open_memory(target, data, size)) {
    change_bytes(f, data, size);
    read_all(f, nullptr);
    tov_close_no_write(f);
  }
}

}  // namespace simple_fuzz
