// Shared by the archive tests and the archive fuzz target: a target vector
// with the archive operations in its slots (the way the ELF vectors fill
// them) and a tiny object format of its own, and builders of archive
// bytes.
//
// The object format: a member whose bytes begin with "\177ELF" is an
// object without symbols; one whose first line is "SYM: a b U:c" is an
// object defining the global symbols a and b and referring to c.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tov/archive.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"
#include "tov/tovio.h"

namespace archive_fixture {

inline const tov_target *test_vec();

inline bool read_first_line(tov *file, std::string *line) {
  if (tov_file_seek(file, 0, 0) != 0) return false;
  char buffer[256];
  int64_t got = tov_read_bytes(buffer, sizeof buffer, file);
  if (got < 4) return false;
  line->assign(buffer, static_cast<size_t>(got));
  size_t nl = line->find('\n');
  if (nl != std::string::npos) line->resize(nl);
  return true;
}

inline const tov_target *recognise_object(tov *file) {
  std::string line;
  if (!read_first_line(file, &line)) {
    tov_set_error(tov_error_wrong_format);
    return nullptr;
  }
  if (line.compare(0, 4, "\177ELF") == 0) return file->target;
  if (line.compare(0, 4, "SYM:") == 0) {
    file->flags |= TOV_HAS_SYMS;
    return file->target;
  }
  tov_set_error(tov_error_wrong_format);
  return nullptr;
}

inline std::vector<std::string> symbol_words(tov *file) {
  std::vector<std::string> words;
  std::string line;
  if (!read_first_line(file, &line) || line.compare(0, 4, "SYM:") != 0) return words;
  size_t i = 4;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    if (j > i) words.push_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

inline int64_t symtab_bound(tov *file) {
  return int64_t(symbol_words(file).size() + 1) * int64_t(sizeof(tov_symbol *));
}

inline int32_t read_symbols(tov *file, tov_symbol **out) {
  std::vector<std::string> words = symbol_words(file);
  int32_t n = 0;
  for (const std::string &w : words) {
    auto *s = static_cast<tov_symbol *>(tov_pool_zalloc(file, sizeof(tov_symbol)));
    bool undefined = w.compare(0, 2, "U:") == 0;
    std::string name = undefined ? w.substr(2) : w;
    auto *text = static_cast<char *>(tov_pool_alloc(file, name.size() + 1));
    if (s == nullptr || text == nullptr) return -1;  // tables already released
    std::memcpy(text, name.c_str(), name.size() + 1);
    s->owner = file;
    s->name = text;
    s->flags = undefined ? uint32_t{0} : uint32_t{TOVSYM_GLOBAL};
    s->section = undefined ? &tov_und_section : &tov_abs_section;
    out[n++] = s;
  }
  out[n] = nullptr;
  return n;
}

inline tov_target make_vec() {
  tov_target t = tov_make_refusing_target("elf32-artest", tov_target_elf_flavour,
                                          TOV_ENDIAN_LITTLE, 1);
  t.archive_name_pad_char = '/';
  t.archive_name_max_len = 15;
  t.recognize_format[tov_format_object] = recognise_object;
  t.recognize_format[tov_format_archive] = _tov_archive_recognize;
  t.init_format[tov_format_archive] = _tov_archive_init;
  t.finish_write[tov_format_archive] = _tov_archive_write_contents;
  t.close_and_release = _tov_archive_cleanup;
  t.release_cached_data = _tov_generic_release_memory;
  t.read_archive_map = _tov_archive_read_symbol_map;
  t.read_long_name_table = _tov_archive_read_long_names;
  t.build_long_name_table = _tov_archive_build_long_names_slashed;
  t.shorten_member_name = tov_dont_truncate_arname;
  t.write_archive_map = _tov_archive_write_coff_symbol_map;
  t.read_member_header = _tov_archive_read_header;
  t.write_member_header = _tov_archive_write_header;
  t.open_next_member = _tov_archive_next_member_generic;
  t.member_at_map_index = _tov_archive_member_for_symbol;
  t.stat_member = _tov_archive_stat_member;
  t.symtab_size_bound = symtab_bound;
  t.read_symbol_table = read_symbols;
  return t;
}

inline const tov_target *test_vec() {
  static const tov_target vec = make_vec();
  return &vec;
}

// Puts the test vector in place of the registry (and as the default
// target) while it lives.
struct registry_guard {
  const tov_target *list[2] = {test_vec(), nullptr};
  const tov_target *saved_default;
  registry_guard() : saved_default(tov_default_target) {
    _tov_set_target_list_for_testing(list);
    tov_default_target = test_vec();
  }
  ~registry_guard() {
    _tov_set_target_list_for_testing(nullptr);
    tov_default_target = saved_default;
  }
};

// ---------------------------------------------------------------------
// Archive bytes.

inline std::string field(const std::string &text, size_t width) {
  std::string f = text.substr(0, width);
  f.resize(width, ' ');
  return f;
}

inline std::string header(const std::string &name, uint64_t size,
                          const std::string &mode = "644") {
  return field(name, 16) + field("0", 12) + field("0", 6) + field("0", 6) +
         field(mode, 8) + field(std::to_string(size), 10) + "`\n";
}

// Header, data and the pad byte of odd data.
inline std::string member(const std::string &name, const std::string &data) {
  std::string m = header(name, data.size()) + data;
  if (data.size() & 1) m += '\n';
  return m;
}

inline std::string be32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
  return s;
}

inline std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// A COFF map naming `positions` with `names` (same order).
inline std::string coff_map(const std::vector<uint32_t> &positions,
                            const std::vector<std::string> &names) {
  std::string data = be32(static_cast<uint32_t>(positions.size()));
  for (uint32_t p : positions) data += be32(p);
  for (const std::string &n : names) data += n + '\0';
  return member("/", data);
}

// The data of a BSD map in little-endian words.
inline std::string bsd_map_data(const std::vector<uint32_t> &positions,
                                const std::vector<std::string> &names) {
  std::string strings;
  std::string entries;
  for (size_t i = 0; i < positions.size(); ++i) {
    entries += le32(static_cast<uint32_t>(strings.size())) + le32(positions[i]);
    strings += names[i] + '\0';
  }
  return le32(static_cast<uint32_t>(entries.size())) + entries +
         le32(static_cast<uint32_t>(strings.size())) + strings;
}

inline bool write_file(const std::string &path, const std::string &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The bytes of a member read through its descriptor.
inline std::string member_bytes(tov *m) {
  std::string out;
  if (tov_file_seek(m, 0, 0) != 0) return out;
  char buffer[4096];
  int64_t got;
  while ((got = tov_read_bytes(buffer, sizeof buffer, m)) > 0) out.append(buffer, size_t(got));
  return out;
}

}  // namespace archive_fixture
