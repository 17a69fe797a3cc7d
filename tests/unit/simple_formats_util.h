// Test helpers for the simple formats: an output written to memory from
// a table of sections, an input read from text in memory, and the library
// messages of a test collected as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tov/format.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"
#include "tov/tovio.h"

namespace simple_test {

struct out_section {
  const char *name;
  tov_vma lma;
  std::vector<uint8_t> bytes;
  uint32_t flags = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS;
};

inline std::vector<uint8_t> filled(size_t n, uint8_t value) {
  return std::vector<uint8_t>(n, value);
}
inline std::vector<uint8_t> counting(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

inline std::string memory_text(tov *file) {
  auto *b = static_cast<tov_memory_buffer *>(file->stream);
  return b && b->data ? std::string(reinterpret_cast<char *>(b->data), b->size) : std::string();
}

// A fresh in-memory output of the target, its format set up.
inline tov *new_output(const char *target, const char *filename = "out") {
  tov *o = tov_new_descriptor();
  EXPECT_TRUE(tov_switch_to_memory_write(o));
  o->filename = filename;
  EXPECT_NE(tov_lookup_target(target, o), nullptr) << target;
  EXPECT_TRUE(tov_establish_format(o, tov_format_object));
  return o;
}

inline tov_section *add_section(tov *o, const out_section &s) {
  tov_section *sec = tov_new_section_with_flags(o, s.name, s.flags);
  EXPECT_NE(sec, nullptr) << s.name;
  sec->vma = sec->lma = s.lma;
  sec->size = static_cast<tov_size_type>(s.bytes.size());
  return sec;
}

// Writes the sections (all made first, then their contents in table
// order), then finishes the file; the file's text, or "<failed>".
inline std::string write_output(const char *target, const std::vector<out_section> &sections,
                                tov_vma start = 0, const char *filename = "out") {
  tov *o = new_output(target, filename);
  std::vector<tov_section *> made;
  for (const auto &s : sections) made.push_back(add_section(o, s));
  o->start_address = start;
  bool ok = true;
  for (size_t i = 0; i < sections.size(); ++i)
    if (!sections[i].bytes.empty())
      ok = tov_write_section_contents(o, made[i], sections[i].bytes.data(), 0,
                                      static_cast<tov_size_type>(sections[i].bytes.size())) && ok;
  ok = ok && o->target->finish_write[tov_format_object](o);
  std::string text = ok ? memory_text(o) : "<failed>";
  tov_close_no_write(o);
  return text;
}

// An in-memory input holding `bytes`, recognised with the named target
// (null: by guessing).  Null when it is not recognised.
inline tov *read_input(const std::string &bytes, const char *target,
                       const char *filename = "in") {
  tov *f = tov_new_descriptor();
  EXPECT_TRUE(tov_switch_to_memory_write(f));
  f->filename = filename;
  tov_lookup_target(target ? target : "default", f);
  tov_write_bytes(bytes.data(), static_cast<int64_t>(bytes.size()), f);
  f->direction = tov_dir_read;
  tov_file_seek(f, 0, 0);
  if (!tov_recognize_format(f, tov_format_object)) {
    tov_close_no_write(f);
    return nullptr;
  }
  return f;
}

// Runs one recogniser on an in-memory file holding `bytes`, as format
// recognition would; its answer.  The file is closed.
inline const tov_target *recognize_directly(const tov_target *(*recognize)(tov *),
                                            const std::string &bytes,
                                            const char *filename = "in") {
  tov *f = tov_new_descriptor();
  EXPECT_TRUE(tov_switch_to_memory_write(f));
  f->filename = filename;
  tov_write_bytes(bytes.data(), static_cast<int64_t>(bytes.size()), f);
  f->direction = tov_dir_read;
  f->format = tov_format_object;
  tov_file_seek(f, 0, 0);
  const tov_target *t = recognize(f);
  tov_error code = tov_last_error();
  tov_close_no_write(f);
  tov_set_error(code);
  return t;
}

// Replaces the bytes of an in-memory input, as if the file changed after
// it was recognised.
inline void replace_bytes(tov *f, const std::string &bytes) {
  auto *b = static_cast<tov_memory_buffer *>(f->stream);
  std::free(b->data);
  b->data = static_cast<uint8_t *>(std::calloc(bytes.size() + 128, 1));
  std::memcpy(b->data, bytes.data(), bytes.size());
  b->size = static_cast<uint32_t>(bytes.size());
}

inline std::string contents(tov *f, tov_section *s) {
  std::string out(s->size, '\0');
  if (!tov_read_section_contents(f, s, out.data(), 0, s->size)) return "<failed>";
  return out;
}

// The messages printed through the library's error handler while alive.
struct message_log {
  static std::string &text() {
    static std::string t;
    return t;
  }
  static void handler(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char expanded[1000];
    std::string line;
    if (_tov_expand_section_and_file(fmt, &ap, expanded, sizeof expanded)) {
      char buf[2000];
      std::vsnprintf(buf, sizeof buf, expanded, ap);
      line = buf;
    }
    va_end(ap);
    text() += line;
    if (line.empty() || line.back() != '\n') text() += '\n';
  }
  tov_error_handler_fn old;
  message_log() : old(tov_install_error_handler(handler)) { text().clear(); }
  ~message_log() { tov_install_error_handler(old); }
};

}  // namespace simple_test
