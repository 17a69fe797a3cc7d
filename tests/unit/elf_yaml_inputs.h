// MIPS ELF objects made from YAML at test time (yaml2obj) and linked in as
// the linker links its inputs: each opened object joins the link's input
// list.  Tests skip when yaml2obj is missing.
#pragma once

#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tov/elf.h"
#include "tov/format.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/targets.h"

// A relocatable little-endian MIPS object with these section and symbol
// lines (YAML list items).
inline std::string mips_object_yaml(const std::string &sections, const std::string &symbols = "") {
  return "--- !ELF\nFileHeader: { Class: ELFCLASS32, Data: ELFDATA2LSB, Type: ET_REL, "
         "Machine: EM_MIPS, Flags: [ EF_MIPS_ARCH_32 ] }\nSections:\n" +
         sections + (symbols.empty() ? std::string() : "Symbols:\n" + symbols);
}

// An empty little-endian MIPS ELF output with its ELF data, or null.
inline tov *new_mips_elf_output(const char *name) {
  tov *out = tov_new_descriptor();
  out->filename = name;
  out->target = &tov_elf32_tradlittlemips_vec;
  out->format = tov_format_object;
  if (!tov_elf_make_object_data(out)) {
    _tov_free_descriptor(out);
    return nullptr;
  }
  return out;
}

class elf_yaml_inputs {
 public:
  ~elf_yaml_inputs() {
    for (auto it = opened_.rbegin(); it != opened_.rend(); ++it) tov_close_no_write(*it);
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  static bool available() { return std::system("command -v yaml2obj >/dev/null 2>&1") == 0; }
  // The object made from `yaml`, recognised and appended to `info`'s inputs.
  tov *open(tov_link_info *info, const std::string &name, const std::string &yaml) {
    if (dir_.empty()) {
      char tmpl[] = "/tmp/elf_yaml_inputs.XXXXXX";
      dir_ = mkdtemp(tmpl);
    }
    std::string y = dir_ + "/" + name + ".yaml", o = dir_ + "/" + name;
    std::ofstream(y) << yaml;
    EXPECT_EQ(std::system(("yaml2obj '" + y + "' -o '" + o + "'").c_str()), 0) << yaml;
    paths_.push_back(o);  // the descriptor keeps pointing at its name
    tov *f = tov_open_read(paths_.back().c_str(), "elf32-tradlittlemips");
    if (f == nullptr) return nullptr;
    opened_.push_back(f);
    if (!tov_recognize_format(f, tov_format_object)) return nullptr;
    f->next_input = nullptr;
    tov **tail = &info->inputs;
    while (*tail != nullptr) tail = &(*tail)->next_input;
    *tail = f;
    return f;
  }
  const std::string &dir() const { return dir_; }

 private:
  std::string dir_;
  std::deque<std::string> paths_;
  std::vector<tov *> opened_;
};
