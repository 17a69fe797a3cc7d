// Stabs lookup and linking (see tov/stabs.h).
//
// Lookup: on first use the entries are read, relocated and indexed by
// function (one row per N_FUN, one per source file without functions, a
// final row at 0xffffffff); a query is a binary search plus a scan of the
// row's entries, with a one-entry cache for consecutive queries.
//
// Linking: each input's strings go into one merged table; the entries of a
// header between N_BINCL and its N_EINCL are dropped when an identical copy
// (same names, type numbers aside) was seen before, the N_BINCL becoming an
// N_EXCL that carries the copy's character sum; only the first unit header
// of the link survives.
#include "tov/stabs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tov/bytes.h"
#include "tov/elf.h"
#include "tov/hash.h"
#include "tov/libtov.h"
#include "tov/opncls.h"
#include "tov/reloc.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"
#include "tov/tovio.h"

namespace {

constexpr const char *kModule = "tov/stabs";
constexpr uint32_t kStabSize = 12;

enum : uint8_t {
  N_UNDF = 0x00,
  N_FUN = 0x24,
  N_STSYM = 0x26,
  N_LCSYM = 0x28,
  N_SLINE = 0x44,
  N_DSLINE = 0x46,
  N_BSLINE = 0x48,
  N_SO = 0x64,
  N_BINCL = 0x82,
  N_SOL = 0x84,
  N_EINCL = 0xa2,
  N_EXCL = 0xc2,
};

struct stab_row {
  tov_vma address;
  uint64_t stab;     // offset of the entry that starts the row
  uint64_t strings;  // the unit's string base
  const char *directory_name;
  const char *file_name;
  const char *function_name;
};

struct stab_index {
  tov_section *stab_section = nullptr, *string_section = nullptr;
  std::vector<uint8_t> stabs, strings;
  std::vector<stab_row> index;
  const stab_row *cached_row = nullptr;
  tov_vma cached_address = 0;
  uint64_t cached_stab = 0;
  const char *cached_file_name = nullptr;
  std::string joined_name;
  bool has_joined = false;
};

struct stab {
  uint32_t strx;
  uint8_t type;
  uint8_t other;
  uint16_t desc;
  uint32_t value;
};

stab read_stab(const tov_target *t, const uint8_t *p) {
  return {t->read_data32(p), p[4], p[5], static_cast<uint16_t>(t->read_data16(p + 6)),
          t->read_data32(p + 8)};
}

tov_size_type section_size(const tov_section *s) {
  return s->input_size != 0 ? s->input_size : s->size;
}

// The string at `base + index` of the strings, or null when outside them.
const char *string_at(const std::vector<uint8_t> &strings, uint64_t base, uint64_t index) {
  uint64_t at;
  if (tov_add_overflows(base, index, &at) || at >= strings.size()) return nullptr;
  if (std::memchr(strings.data() + at, 0, strings.size() - at) == nullptr) return nullptr;
  return reinterpret_cast<const char *>(strings.data() + at);
}

bool is_absolute(const char *name) {
  return name[0] == '/' || name[0] == '\\' || (name[0] != '\0' && name[1] == ':');
}

// Applies the `.stab` relocations: plain 32-bit absolute ones only.
bool relocate_stabs(tov *file, stab_index *x, tov_symbol **symbols) {
  tov_section *s = x->stab_section;
  int64_t bytes = tov_reloc_vector_size(file, s);
  if (bytes < 0) return false;
  if (bytes == 0) return true;
  std::vector<tov_reloc_entry *> relocs(static_cast<size_t>(bytes) / sizeof(void *) + 1);
  int32_t count = tov_read_section_relocs(file, s, relocs.data(), symbols);
  if (count < 0) return false;
  const tov_target *t = file->target;
  for (int32_t i = 0; i < count && static_cast<size_t>(i) < relocs.size(); ++i) {
    tov_reloc_entry *r = relocs[i];
    if (r == nullptr || r->howto == nullptr) continue;
    const tov_reloc_howto *h = r->howto;
    if (h->dst_mask == 0) continue;
    if (h->rightshift != 0 || h->size != 2 || h->bitsize != 32 || h->pc_relative ||
        h->bitpos != 0 || h->dst_mask != 0xffffffffu) {
      _tov_error_handler("Unsupported .stab relocation");
      tov_set_error(tov_error_invalid_operation);
      return false;
    }
    if (!tov_range_fits(r->address, 4, x->stabs.size())) continue;
    tov_symbol *sym = r->symbol_slot != nullptr ? *r->symbol_slot : nullptr;
    uint8_t *p = x->stabs.data() + r->address;
    uint32_t word = t->read_data32(p) & h->src_mask;
    if (sym != nullptr) {
      word += sym->value;
      if (sym->section != nullptr) word += sym->section->vma;
    }
    word += r->addend;
    t->write_data32(word, p);
  }
  return true;
}

bool build_index(tov *file, stab_index *x, tov_symbol **symbols) {
  const tov_target *t = file->target;
  x->stabs.resize(section_size(x->stab_section));
  x->strings.resize(section_size(x->string_section));
  if (!tov_read_section_contents(file, x->stab_section, x->stabs.data(), 0,
                                 static_cast<tov_size_type>(x->stabs.size())) ||
      !tov_read_section_contents(file, x->string_section, x->strings.data(), 0,
                                 static_cast<tov_size_type>(x->strings.size())))
    return false;
  if ((x->stab_section->flags & SEC_RELOC) && !relocate_stabs(file, x, symbols)) return false;
  uint64_t count = x->stabs.size() / kStabSize;
  const uint8_t *base = x->stabs.data();

  // The walk that fills the rows; the rows are counted by the same walk.
  uint64_t strings = 0, unit_size = 0;
  const char *directory = nullptr, *file_name = nullptr;
  bool file_has_function = true;  // no file yet: nothing to close
  tov_vma file_address = 0;
  uint64_t file_stab = 0;
  std::vector<stab_row> rows;
  for (uint64_t i = 0; i < count; ++i) {
    stab e = read_stab(t, base + i * kStabSize);
    switch (e.type) {
      case N_UNDF:
        if (strings + unit_size + e.value <= x->strings.size() &&
            strings + unit_size <= x->strings.size()) {
          strings += unit_size;
          unit_size = e.value;
        }
        break;
      case N_SO: {
        if (e.strx == 0) {
          // The end of a source file.
          if (!file_has_function && file_name != nullptr)
            rows.push_back({file_address, file_stab, strings, directory, file_name, nullptr});
          file_has_function = true;
          directory = file_name = nullptr;
          break;
        }
        if (!file_has_function)
          rows.push_back({file_address, file_stab, strings, directory, file_name, nullptr});
        file_has_function = false;
        file_address = e.value;
        file_stab = i * kStabSize;
        directory = nullptr;
        file_name = string_at(x->strings, strings, e.strx);
        // A second N_SO right after: the first named the directory.
        if (i + 1 < count) {
          stab next = read_stab(t, base + (i + 1) * kStabSize);
          if (next.type == N_SO && next.strx != 0) {
            directory = file_name;
            file_name = string_at(x->strings, strings, next.strx);
            ++i;
          }
        }
        break;
      }
      case N_SOL:
        file_name = string_at(x->strings, strings, e.strx);
        break;
      case N_FUN:
        if (e.strx != 0) {
          const char *name = string_at(x->strings, strings, e.strx);
          if (name != nullptr && *name != '\0') {
            rows.push_back({e.value, i * kStabSize, strings, directory, file_name, name});
            file_has_function = true;
          }
        }
        break;
      default:
        break;
    }
  }
  if (!file_has_function && file_name != nullptr)
    rows.push_back({file_address, file_stab, strings, directory, file_name, nullptr});
  if (rows.empty()) return true;
  rows.push_back({0xffffffffu, count * kStabSize, 0, nullptr, nullptr, nullptr});
  std::stable_sort(rows.begin(), rows.end(),
                   [](const stab_row &a, const stab_row &b) { return a.address < b.address; });
  x->index = std::move(rows);
  return true;
}

}  // namespace

bool _tov_stab_nearest_line(tov *file, tov_symbol **symbols, tov_section *section,
                            tov_vma offset, bool *found, const char **file_name,
                            const char **function, uint32_t *line, void **slot) {
  *found = false;
  *file_name = file->filename;
  *function = nullptr;
  *line = 0;
  if (slot == nullptr) return true;
  auto *x = static_cast<stab_index *>(*slot);
  if (x == nullptr) {
    x = new stab_index;
    *slot = x;
    x->stab_section = tov_section_by_name(file, ".stab");
    x->string_section = tov_section_by_name(file, ".stabstr");
    if (x->stab_section == nullptr || x->string_section == nullptr) {
      x->stab_section = tov_section_by_name(file, "$GDB_SYMBOLS$");
      x->string_section = tov_section_by_name(file, "$GDB_STRINGS$");
    }
    if (x->stab_section == nullptr || x->string_section == nullptr) {
      x->stab_section = x->string_section = nullptr;
      return true;
    }
    if (!build_index(file, x, symbols)) {
      x->index.clear();
      x->stab_section = x->string_section = nullptr;
      return false;
    }
  }
  if (x->index.size() < 2) return true;
  tov_vma addr = offset + section->vma;
  const std::vector<stab_row> &rows = x->index;
  const stab_row *row = nullptr;
  uint64_t scan;
  const char *current_file;
  if (x->cached_row != nullptr && x->cached_address <= addr && addr < (x->cached_row + 1)->address) {
    row = x->cached_row;
    scan = x->cached_stab;
    current_file = x->cached_file_name;
  } else {
    size_t low = 0, high = rows.size() - 1;
    while (low != high) {
      size_t mid = (low + high) / 2;
      if (rows[mid].address <= addr && addr < rows[mid + 1].address) {
        row = &rows[mid];
        break;
      }
      if (rows[mid].address > addr)
        high = mid;
      else
        low = mid + 1;
    }
    if (row == nullptr) return true;
    scan = row->stab + kStabSize;
    current_file = row->file_name;
  }
  const tov_target *t = file->target;
  uint64_t stop = (row + 1)->stab;
  bool saw_line = false, saw_other = false;
  for (; scan + kStabSize <= stop && scan + kStabSize <= x->stabs.size(); scan += kStabSize) {
    stab e = read_stab(t, x->stabs.data() + scan);
    if (e.type == N_SOL) {
      if (e.value <= addr) {
        current_file = string_at(x->strings, row->strings, e.strx);
        *line = 0;
      }
    } else if (e.type == N_SLINE || e.type == N_DSLINE || e.type == N_BSLINE) {
      tov_vma at = e.value + (row->function_name != nullptr ? row->address : 0);
      if (!saw_line || at <= addr) {
        *line = e.desc;
        x->cached_row = row;
        x->cached_address = at;
        x->cached_stab = scan;
        x->cached_file_name = current_file;
      }
      if (at > addr) break;
      saw_line = true;
    } else if (e.type == N_FUN || e.type == N_SO) {
      if (saw_line || saw_other) break;
      saw_other = true;
    }
  }
  *found = true;
  const char *dir = row->directory_name;
  if (current_file == nullptr || is_absolute(current_file) || dir == nullptr) {
    *file_name = current_file;
  } else {
    std::string joined = std::string(dir) + current_file;
    if (!x->has_joined || x->joined_name != joined) {
      x->joined_name = std::move(joined);
      x->has_joined = true;
    }
    *file_name = x->joined_name.c_str();
  }
  if (row->function_name != nullptr) {
    // The name is cut at its type description, in the index's own copy.
    char *colon = std::strchr(const_cast<char *>(row->function_name), ':');
    if (colon != nullptr) *colon = '\0';
    *function = row->function_name;
  }
  return true;
}

void _tov_stab_release(void **slot) {
  if (slot == nullptr || *slot == nullptr) return;
  delete static_cast<stab_index *>(*slot);
  *slot = nullptr;
}
