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
#include <new>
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
// Four bytes of string index, one of type, one of other, two of desc and four of value.
constexpr uint32_t kStabSize = 12;

// Only the types this code acts on. The lookup passes over other types, and linking gives them
// merged string indexes like the rest.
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

// A row covers the addresses from its own up to that of the next row, so using one needs a row
// behind it. The name pointers lead into the strings of the owning stab_index.
struct stab_row {
  tov_vma address;
  uint64_t stab;     // offset of the entry that starts the row
  uint64_t strings;  // the unit's string base
  const char *directory_name;
  const char *file_name;
  const char *function_name;
};

// Kept in the caller's slot between queries. The rows point into `strings` and cached_row into
// `index`, so neither vector may be resized once the index is built.
struct stab_index {
  tov_section *stab_section = nullptr, *string_section = nullptr;
  std::vector<uint8_t> stabs, strings;
  std::vector<stab_row> index;
  // The cache describes the line entry accepted last: its row, address, offset in the entries and
  // file name. The next query can resume the scan there.
  const stab_row *cached_row = nullptr;
  tov_vma cached_address = 0;
  uint64_t cached_stab = 0;
  const char *cached_file_name = nullptr;
  // Backs the file name returned to the caller, which stays valid until a query joins a different
  // name or the index is released.
  std::string joined_name;
  bool has_joined = false;
};

struct stab_entry {
  uint32_t strx;
  uint8_t type;
  uint8_t other;
  uint16_t desc;
  uint32_t value;
};

// Needs 12 readable bytes at p. The multi-byte fields go through the target's readers, so the
// file's byte order is respected.
stab_entry read_stab(const tov_target *t, const uint8_t *p) {
  return {t->read_data32(p), p[4], p[5], static_cast<uint16_t>(t->read_data16(p + 6)),
          t->read_data32(p + 8)};
}

// Linking shrinks `size` but keeps the original in input_size, and the entries have to be read at
// their original length.
tov_size_type section_size(const tov_section *s) {
  return s->input_size != 0 ? s->input_size : s->size;
}

// The string at `base + index` of the strings, or null when outside them.
const char *string_at(const std::vector<uint8_t> &strings, uint64_t base, uint64_t index) {
  // The offset is checked for overflow and range before the search. Requiring a zero byte inside
  // the vector lets callers treat the result as a C string.
  uint64_t at;
  if (tov_add_overflows(base, index, &at) || at >= strings.size()) return nullptr;
  if (std::memchr(strings.data() + at, 0, strings.size() - at) == nullptr) return nullptr;
  return reinterpret_cast<const char *>(strings.data() + at);
}

bool is_absolute(const char *name) {
  // Takes "/a", "\a" and "C:..." as absolute. The second character is read only when the first is
  // not the terminator.
  return name[0] == '/' || name[0] == '\\' || (name[0] != '\0' && name[1] == ':');
}

// Applies the `.stab` relocations: plain 32-bit absolute ones only.
bool relocate_stabs(tov *file, stab_index *x, tov_symbol **symbols) {
  // Works in place on the copy in `x->stabs`, so the contents must have been read before.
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
    // A relocation with an empty destination mask changes nothing and is passed over before the
    // test for supported kinds, which would reject it.
    if (h->dst_mask == 0) continue;
    if (h->rightshift != 0 || h->size != 2 || h->bitsize != 32 || h->pc_relative ||
        h->bitpos != 0 || h->dst_mask != 0xffffffffu) {
      _tov_error_handler("Unsupported .stab relocation");
      tov_set_error(tov_error_invalid_operation);
      return false;
    }
    // Entries that point outside the section are skipped, so the four bytes read and written below
    // are inside the vector.
    if (!tov_range_fits(r->address, 4, x->stabs.size())) continue;
    tov_symbol *sym = r->symbol_slot != nullptr ? *r->symbol_slot : nullptr;
    uint8_t *p = x->stabs.data() + r->address;
    // The source mask selects the part of the addend stored in the section. With nothing stored, a
    // symbol value of 0x10, a section at 0x1000 and an addend of 4, the word becomes 0x1014.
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

// The relocations must be applied before the walk, because the values it copies into the rows are
// addresses.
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
  // The division drops an incomplete entry at the end.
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
    stab_entry e = read_stab(t, base + i * kStabSize);
    switch (e.type) {
      case N_UNDF:
        // A unit's strings start where the previous unit's end. Headers with values 100 and 50
        // give the bases 0 and 100. A header whose strings would not fit the section is ignored
        // and the old base stays in use.
        if (strings + unit_size + e.value <= x->strings.size() &&
            strings + unit_size <= x->strings.size()) {
          strings += unit_size;
          unit_size = e.value;
        }
        break;
      case N_SO: {
        // An N_SO without a name closes the current file. If the file had no function it gets its
        // row now, so that its line entries can still be found.
        if (e.strx == 0) {
          // The end of a source file.
          if (!file_has_function && file_name != nullptr)
            rows.push_back({file_address, file_stab, strings, directory, file_name, nullptr});
          file_has_function = true;
          directory = file_name = nullptr;
          break;
        }
        // The previous file was not closed by an empty N_SO, so its row is added when the next
        // file starts.
        if (!file_has_function)
          rows.push_back({file_address, file_stab, strings, directory, file_name, nullptr});
        file_has_function = false;
        file_address = e.value;
        file_stab = i * kStabSize;
        directory = nullptr;
        file_name = string_at(x->strings, strings, e.strx);
        // A second N_SO right after: the first named the directory.
        if (i + 1 < count) {
          stab_entry next = read_stab(t, base + (i + 1) * kStabSize);
          // For "/src/" followed by "main.c" the first becomes the directory and the second the
          // file. The extra step of `i` keeps the second from being taken as a new file.
          if (next.type == N_SO && next.strx != 0) {
            directory = file_name;
            file_name = string_at(x->strings, strings, next.strx);
            ++i;
          }
        }
        break;
      }
      case N_SOL:
        // Functions that follow get this name in their rows, until the next N_SOL or N_SO.
        file_name = string_at(x->strings, strings, e.strx);
        break;
      case N_FUN:
        // An N_FUN without a name marks the end of a function and starts no row.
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
  // Without rows the index stays empty, which makes _tov_stab_nearest_line report nothing found.
  if (rows.empty()) return true;
  // The closing row gives each real row a successor, whose address and entry offset serve as
  // limits in the lookup.
  rows.push_back({0xffffffffu, count * kStabSize, 0, nullptr, nullptr, nullptr});
  // Being stable, the sort keeps rows of equal address in file order and the closing row last. Of
  // several rows at one address, the search then matches the last.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const stab_row &a, const stab_row &b) { return a.address < b.address; });
  x->index = std::move(rows);
  return true;
}

}  // namespace

// The result is false only when building the index fails. A query without an answer returns true
// with `*found` false and the file's own name in `*file_name`.
bool _tov_stab_nearest_line(tov *file, tov_symbol **symbols, tov_section *section,
                            tov_vma offset, bool *found, const char **file_name,
                            const char **function, uint32_t *line, void **slot) {
  *found = false;
  *file_name = file->filename;
  *function = nullptr;
  *line = 0;
  // Without a slot there is nowhere to keep the index, so no search is made.
  if (slot == nullptr) return true;
  auto *x = static_cast<stab_index *>(*slot);
  if (x == nullptr) {
    // The index goes into the slot before it is filled. A file without stabs, or with unreadable
    // ones, is thus remembered, and later queries return early with nothing found.
    x = new stab_index;
    *slot = x;
    x->stab_section = tov_section_by_name(file, ".stab");
    x->string_section = tov_section_by_name(file, ".stabstr");
    // The two sections are only useful as a pair, so if either is absent both are looked up under
    // the other names.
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
  // A filled index has at least one real row and the closing row.
  if (x->index.size() < 2) return true;
  tov_vma addr = offset + section->vma;
  const std::vector<stab_row> &rows = x->index;
  const stab_row *row = nullptr;
  uint64_t scan;
  const char *current_file;
  // The cached position serves addresses from the cached line entry up to the end of its row. A
  // lower address may belong to an earlier entry and needs the full search.
  if (x->cached_row != nullptr && x->cached_address <= addr && addr < (x->cached_row + 1)->address) {
    row = x->cached_row;
    scan = x->cached_stab;
    current_file = x->cached_file_name;
  } else {
    // `high` starts at the closing row and `mid` stays below `high`, so rows[mid + 1] exists. An
    // address below the first row ends the loop without a match.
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
    // Starts behind the entry that opened the row, which would otherwise count as the start of
    // another function or file.
    scan = row->stab + kStabSize;
    current_file = row->file_name;
  }
  const tov_target *t = file->target;
  uint64_t stop = (row + 1)->stab;
  bool saw_line = false, saw_other = false;
  for (; scan + kStabSize <= stop && scan + kStabSize <= x->stabs.size(); scan += kStabSize) {
    stab_entry e = read_stab(t, x->stabs.data() + scan);
    if (e.type == N_SOL) {
      // A switch of file counts only if it happens at or below the address. The line found so far
      // belonged to the previous file and is reset.
      if (e.value <= addr) {
        current_file = string_at(x->strings, row->strings, e.strx);
        *line = 0;
      }
    } else if (e.type == N_SLINE || e.type == N_DSLINE || e.type == N_BSLINE) {
      // Inside a function the line entries hold offsets from its start: value 0x24 in a function
      // at 0x1000 means 0x1024. In a row without a function the value is the address itself.
      tov_vma at = e.value + (row->function_name != nullptr ? row->address : 0);
      // With lines at 0x1000, 0x1008 and 0x1014, a query for 0x1010 takes the first two and stops
      // at the third, keeping the second. The first line entry is accepted even above the address,
      // so code before it still gets a line.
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
      // One such entry is let through before any line has been seen, for instance the second N_SO
      // of a directory and file pair. A further one, or one after a line, ends the scan.
      if (saw_line || saw_other) break;
      saw_other = true;
    }
  }
  *found = true;
  const char *dir = row->directory_name;
  // The directory is used only for a relative name. The two are joined without adding a separator,
  // so "/src/" and "main.c" give "/src/main.c".
  if (current_file == nullptr || is_absolute(current_file) || dir == nullptr) {
    *file_name = current_file;
  } else {
    std::string joined = std::string(dir) + current_file;
    // An unchanged name is not replaced, so a pointer returned earlier for the same file remains
    // valid.
    if (!x->has_joined || x->joined_name != joined) {
      x->joined_name = std::move(joined);
      x->has_joined = true;
    }
    *file_name = x->joined_name.c_str();
  }
  if (row->function_name != nullptr) {
    // The name is cut at its type description, in the index's own copy.
    char *colon = std::strchr(const_cast<char *>(row->function_name), ':');
    // "main:F(0,1)" becomes "main". A later query for the same row finds no colon and leaves the
    // name alone.
    if (colon != nullptr) *colon = '\0';
    *function = row->function_name;
  }
  return true;
}

// Names returned by _tov_stab_nearest_line that point into the index end with it. Clearing the
// slot makes a second call do nothing and lets a later query build a new index.
void _tov_stab_release(void **slot) {
  if (slot == nullptr || *slot == nullptr) return;
  delete static_cast<stab_index *>(*slot);
  *slot = nullptr;
}

// ---------------------------------------------------------------------
// Linking.

namespace {

// The same value _tov_strtab_add_string returns on failure, so an index that was stored after a
// successful add cannot be mistaken for it.
constexpr uint32_t kDropped = 0xffffffffu;
constexpr uint32_t kExcludedKept = SEC_EXCLUDE | SEC_KEEP;
constexpr uint32_t kStabstrFlags = SEC_HAS_CONTENTS | SEC_READONLY | SEC_DEBUGGING | SEC_LINKER_CREATED;

// One copy of a header's stabs: the characters of its entries' strings.
struct include_totals {
  uint32_t sum;
  std::string chars;
};
using include_table = std::map<std::string, std::vector<include_totals>>;

// The link info holds the table as an untyped pointer, so it has to be deleted through this
// function for its destructor to run.
include_table *includes_of(tov_stab_link_info *info) {
  return static_cast<include_table *>(info->includes);
}

bool read_whole(tov *file, tov_section *s, std::vector<uint8_t> *out) {
  out->resize(s->size);
  return s->size == 0 || tov_read_section_contents(file, s, out->data(), 0, s->size);
}

// A section without an output section does not count as discarded.
bool discarded(const tov_section *s) {
  return s->output_section != nullptr && tov_is_abs_section(s->output_section);
}

// Entry i gets the number of bytes dropped before it: with entries 1 and 2 of four dropped, the
// array is 0, 0, 12, 24. A second call refills the same array, so it covers the drops of linking
// and of _tov_stab_discard_entries together.
void build_skips(tov *file, tov_section *stab, tov_stab_section_info *si, int line) {
  if (si->cumulative_skips == nullptr)
    si->cumulative_skips =
        static_cast<uint32_t *>(tov_pool_alloc_array(file, si->count, sizeof(uint32_t)));
  if (si->cumulative_skips == nullptr) return;
  uint32_t offset = 0;
  for (uint32_t i = 0; i < si->count; ++i) {
    si->cumulative_skips[i] = offset;
    if (si->stridxs[i] == kDropped) offset += kStabSize;
  }
  (void)stab;
  // Callers come here only after dropping something, so a total of 0 means their count and the
  // marks disagree.
  if (offset == 0) _tov_assert_failed(kModule, line);
}

}  // namespace

bool _tov_stab_link_section(tov *file, tov_stab_link_info *info, tov_section *stab,
                            tov_section *stabstr, void **section_info, uint32_t *string_offset) {
  // An input that fails these tests is left alone, with no section info set, and
  // _tov_stab_write_section then writes it unchanged.
  if (stab->size == 0 || stabstr->size == 0 || stab->size % kStabSize != 0 ||
      (stabstr->flags & SEC_RELOC) != 0 || discarded(stab) || discarded(stabstr))
    return true;
  bool first = false;
  // The first usable input sets up what the whole link shares: the string table, the header table
  // and the output string section.
  if (info->stabstr == nullptr) {
    // A failed start leaves nothing behind: the next input starts again.
    auto give_up = [info]() {
      if (info->strings != nullptr) _tov_strtab_release(info->strings);
      info->strings = nullptr;
      delete includes_of(info);
      info->includes = nullptr;
      return false;
    };
    info->strings = _tov_strtab_create();
    if (info->strings == nullptr) return give_up();
    if (_tov_strtab_add_string(info->strings, "", true, true) == 0xffffffffu) return give_up();
    info->includes = new (std::nothrow) include_table;
    if (info->includes == nullptr) return give_up();
    // This comes last because a non-null info->stabstr is the mark that the shared state is
    // complete.
    info->stabstr = tov_append_section_with_flags(file, ".stabstr", kStabstrFlags);
    if (info->stabstr == nullptr) return give_up();
    first = true;
  }
  // The output .stabstr has the merged table's size on every return, also
  // when this input fails part-way with some of its strings added: the
  // strings writer must find room for all of them.
  struct stabstr_size_keeper {
    tov_stab_link_info *info;
    ~stabstr_size_keeper() { info->stabstr->size = _tov_strtab_total_size(info->strings); }
  } size_keeper{info};
  uint32_t count = stab->size / kStabSize;
  // The struct already contains one string index, hence the count less one. The zeroed memory
  // matters: an index of 0 means the entry has not been dealt with.
  auto *si = static_cast<tov_stab_section_info *>(tov_pool_zalloc(
      file, sizeof(tov_stab_section_info) + sizeof(uint32_t) * (count > 0 ? count - 1 : 0)));
  if (si == nullptr) return false;
  si->count = count;
  *section_info = si;
  // Keeps the original size before `size` is reduced below; reading, writing and offset mapping
  // rely on it to see all entries.
  stab->input_size = stab->size;
  std::vector<uint8_t> stabs, strings;
  if (!read_whole(file, stab, &stabs) || !read_whole(file, stabstr, &strings)) return false;
  const tov_target *t = file->target;
  include_table *includes = includes_of(info);

  uint64_t stroff = 0;
  // With a string_offset the unit bases carry on from where the previous call left them; without
  // one they start at 0.
  uint64_t next = string_offset != nullptr ? *string_offset : 0;
  uint32_t skip = 0;
  // The string of entry `e` at the current unit's base, or null.
  auto string_of = [&](const stab_entry &e) -> const char * {
    return string_at(strings, stroff, e.strx);
  };
  for (uint32_t i = 0; i < count; ++i) {
    // A nonzero index here is a mark set by an earlier duplicate header in this loop. The entry
    // was counted in `skip` at that time.
    if (si->stridxs[i] != 0) continue;
    const uint8_t *p = stabs.data() + uint64_t{i} * kStabSize;
    stab_entry e = read_stab(t, p);
    if (e.type == N_UNDF) {
      // Each unit header moves the string base past the strings of the unit before, whether or not
      // the header itself is kept.
      stroff = next;
      next += e.value;
      if (string_offset != nullptr) *string_offset = static_cast<uint32_t>(next);
      // Only a header at the very start of the first input is kept; _tov_stab_write_section later
      // fills in the totals of the whole link there.
      if (!(first && i == 0)) {
        si->stridxs[i] = kDropped;
        ++skip;
        continue;
      }
    }
    const char *name = string_of(e);
    if (name == nullptr) {
      _tov_error_handler("%B(%A+0x%lx): Stabs entry has invalid string index.", file, stab,
                         static_cast<unsigned long>(uint64_t{i} * kStabSize));
      tov_set_error(tov_error_bad_value);
      return false;
    }
    uint32_t index = _tov_strtab_add_string(info->strings, name, true, true);
    if (index == 0xffffffffu) return false;
    si->stridxs[i] = index;
    if (e.type != N_BINCL) continue;

    // The header's characters, type numbers after '(' left out.
    uint32_t sum = 0;
    std::string chars;
    int nest = 0;
    for (uint32_t j = i + 1; j < count; ++j) {
      stab_entry x = read_stab(t, stabs.data() + uint64_t{j} * kStabSize);
      // The next unit has another string base, so a header's entries are not followed across it.
      if (x.type == N_UNDF) break;
      if (x.type == N_BINCL) {
        ++nest;
      } else if (x.type == N_EINCL) {
        if (nest == 0) break;
        --nest;
      } else if (x.type != N_EXCL && nest == 0) {
        // Only entries directly inside this header count. Those of nested headers are left out,
        // since a nested header is compared on its own.
        const char *s = string_of(x);
        if (s == nullptr) continue;
        for (const char *c = s;; ++c) {
          // The terminating zero is stored as well, so the strings "ab", "c" differ from "a", "bc"
          // although their sums are equal.
          chars.push_back(*c);
          // Bytes are added as signed values whatever the host's char is: 0xE9 counts as -23,
          // modulo 2^32.
          sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*c)));
          if (*c == '\0') break;
          // The digits after '(' differ between inputs for the same type, so "x:(12,3)" is stored
          // as "x:(,3)".
          if (*c == '(') {
            while (c[1] >= '0' && c[1] <= '9') ++c;
          }
        }
      }
    }
    auto *excl = static_cast<tov_stab_excl *>(tov_pool_alloc(file, sizeof(tov_stab_excl)));
    if (excl == nullptr) return false;
    // The offset refers to the original contents, which is why the writer applies these records
    // before it moves any entry.
    excl->offset = i * kStabSize;
    excl->value = sum;
    // A first copy also gets a record, keeping its type but receiving the sum as its value.
    excl->type = N_BINCL;
    excl->next = si->excls;
    si->excls = excl;
    std::vector<include_totals> &copies = (*includes)[name];
    bool seen = false;
    for (const include_totals &c : copies)
      if (c.sum == sum && c.chars == chars) seen = true;
    // The first copy is remembered and stays whole. A header of the same name with other contents
    // is kept too, as a further variant.
    if (!seen) {
      copies.push_back({sum, std::move(chars)});
      continue;
    }
    // The N_BINCL entry stays as the reference. For a header with two entries inside, those two
    // and the N_EINCL go, and 48 bytes shrink to 12.
    excl->type = N_EXCL;
    nest = 0;
    for (uint32_t j = i + 1; j < count; ++j) {
      stab_entry x = read_stab(t, stabs.data() + uint64_t{j} * kStabSize);
      if (x.type == N_EINCL) {
        if (nest == 0) {
          // The matching N_EINCL goes too, as an N_EXCL has no closing entry.
          si->stridxs[j] = kDropped;
          ++skip;
          break;
        }
        --nest;
      } else if (x.type == N_BINCL) {
        // A nested header keeps its entries here; the outer loop reaches it later and decides from
        // its own contents.
        ++nest;
      } else if (x.type == N_EXCL) {
        continue;  // existing marks are kept
      } else if (nest == 0) {
        si->stridxs[j] = kDropped;
        ++skip;
      }
    }
  }
  stab->size = (count - skip) * kStabSize;
  if (stab->size == 0) stab->flags |= kExcludedKept;
  // The input's strings now live in the merged table, so its own string section is kept out of the
  // output.
  stabstr->flags |= kExcludedKept;
  if (skip != 0) build_skips(file, stab, si, 491);
  return true;
}

// Runs on a section that _tov_stab_link_section has processed and returns true only when it
// dropped something. The callback receives the offset of an entry's value field in the original
// contents.
bool _tov_stab_discard_entries(tov *file, tov_section *stab, void *section_info,
                               tov_stab_deleted_fn deleted, void *cookie) {
  auto *si = static_cast<tov_stab_section_info *>(section_info);
  if (stab->size == 0 || stab->size % kStabSize != 0 || discarded(stab) || si == nullptr)
    return false;
  tov_size_type raw = stab->input_size != 0 ? stab->input_size : stab->size;
  std::vector<uint8_t> stabs(raw);
  if (!tov_read_section_contents(file, stab, stabs.data(), 0, raw)) return false;
  const tov_target *t = file->target;
  uint32_t count = std::min<uint32_t>(si->count, raw / kStabSize);
  uint32_t skip = 0;
  // Three states: -1 outside a function, 0 inside a kept one and 1 inside a deleted one.
  int deleting = -1;  // outside a function
  auto drop = [&](uint32_t i) {
    si->stridxs[i] = kDropped;
    ++skip;
  };
  for (uint32_t i = 0; i < count; ++i) {
    // These entries have already been taken off the section's size and must not be counted again.
    if (si->stridxs[i] == kDropped) continue;
    stab_entry e = read_stab(t, stabs.data() + uint64_t{i} * kStabSize);
    tov_vma value_field = i * kStabSize + 8;
    if (e.type == N_FUN && e.strx == 0) {
      // The closing N_FUN goes with a deleted function, and also when no function is open; it
      // stays only for a kept one.
      if (deleting != 0) drop(i);
      deleting = -1;
    } else if (e.type == N_FUN) {
      deleting = deleted(value_field, cookie) ? 1 : 0;
      if (deleting == 1) drop(i);
    } else if (deleting == 1) {
      drop(i);
    } else if (deleting == -1 && (e.type == N_STSYM || e.type == N_LCSYM)) {
      // Static variables outside functions are judged one by one; those inside share the fate of
      // the function.
      if (deleted(value_field, cookie)) drop(i);
    }
  }
  if (skip == 0) return false;
  stab->size -= std::min<tov_size_type>(stab->size, skip * kStabSize);
  if (stab->size == 0) stab->flags |= kExcludedKept;
  // The marks have changed, so the offsets must be computed anew before _tov_stab_offset_map uses
  // them.
  build_skips(file, stab, si, 645);
  return true;
}

// `contents` holds the section at its original size and is modified in place: first the header
// marks, then the dropped entries are squeezed out.
bool _tov_stab_write_section(tov *output, tov_stab_link_info *info, tov_section *stab,
                             void **section_info, uint8_t *contents) {
  auto *si = section_info != nullptr ? static_cast<tov_stab_section_info *>(*section_info)
                                     : nullptr;
  if (si == nullptr)
    return tov_write_section_contents(output, stab->output_section, contents,
                                      stab->output_offset, stab->size);
  tov_size_type raw = stab->input_size != 0 ? stab->input_size : stab->size;
  for (tov_stab_excl *e = si->excls; e != nullptr; e = e->next) {
    if (!tov_range_fits(e->offset, kStabSize, raw)) {
      _tov_assert_failed(kModule, 683);
      continue;
    }
    output->target->write_data32(e->value, contents + e->offset + 8);
    contents[e->offset + 4] = e->type;
  }
  const tov_target *t = output->target;
  uint8_t *to = contents;
  uint32_t count = std::min<uint32_t>(si->count, raw / kStabSize);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t *from = contents + uint64_t{i} * kStabSize;
    if (si->stridxs[i] == kDropped) continue;
    // `to` does not get ahead of `from`, so moving an entry down cannot overwrite one still to be
    // read.
    if (to != from) std::memmove(to, from, kStabSize);
    // The index from the input's own strings is replaced by the one in the merged table.
    t->write_data32(si->stridxs[i], to);
    if (to[4] == N_UNDF) {
      if (to != contents) _tov_assert_failed(kModule, 709);
      // The one surviving unit header describes the whole output: its value is the size of the
      // merged strings, its desc the number of entries after it. An output section of 1200 bytes
      // has 100 entries and stores 99.
      t->write_data32(_tov_strtab_total_size(info->strings), to + 8);
      uint32_t entries = stab->output_section != nullptr ? stab->output_section->size / kStabSize
                                                         : 0;
      t->write_data16(entries - 1, to + 6);
    }
    to += kStabSize;
  }
  // The entries kept here must add up to the size computed while linking, on which the output
  // layout rests.
  if (static_cast<tov_size_type>(to - contents) != stab->size) _tov_assert_failed(kModule, 721);
  return tov_write_section_contents(output, stab->output_section, contents, stab->output_offset,
                                    std::min<tov_size_type>(stab->size, to - contents));
}

// Call this after the last _tov_stab_write_section, which still asks the string table for its
// size.
bool _tov_stab_write_strings(tov *output, tov_stab_link_info *info) {
  if (info->stabstr == nullptr || info->strings == nullptr) return true;
  tov_section *s = info->stabstr;
  bool ok = true;
  if (s->output_section != nullptr && !tov_is_abs_section(s->output_section)) {
    if (_tov_strtab_total_size(info->strings) > s->size) _tov_assert_failed(kModule, 739);
    ok = tov_file_seek(output, static_cast<int64_t>(s->output_section->filepos + s->output_offset),
                       SEEK_SET) == 0 &&
         _tov_strtab_write(output, info->strings);
  } else if (s->output_section != nullptr) {
    // The tables are left in place here; _tov_stab_free_link_info releases them.
    return true;  // discarded
  }
  // Released after a failed write as well. The null pointers make a second call return at once and
  // keep _tov_stab_free_link_info from releasing them twice.
  _tov_strtab_release(info->strings);
  info->strings = nullptr;
  delete includes_of(info);
  info->includes = nullptr;
  return ok;
}

// Works at any stage of the link, since tables already released are null. The info itself is
// deleted too and must not be used afterwards.
void _tov_stab_free_link_info(tov_stab_link_info *info) {
  if (info == nullptr) return;
  if (info->strings != nullptr) _tov_strtab_release(info->strings);
  delete includes_of(info);
  delete info;
}

// Maps an offset in the original contents to the shrunken section, with -1 for a dropped entry.
// With entries 1 and 2 dropped, offset 44 in entry 3 becomes 44 - 24 = 20.
int64_t _tov_stab_offset_map(tov_section *stab, void *section_info, tov_vma offset) {
  auto *si = static_cast<tov_stab_section_info *>(section_info);
  if (si == nullptr) return offset;
  tov_size_type raw = stab->input_size != 0 ? stab->input_size : stab->size;
  // An offset at or past the original end moves down by the total shrinkage, so the old end maps
  // to the new end.
  if (offset >= raw) return int64_t{offset} - raw + stab->size;
  if (si->cumulative_skips != nullptr) {
    uint32_t i = offset / kStabSize;
    if (i >= si->count) return offset;
    if (si->stridxs[i] == kDropped) return -1;
    return int64_t{offset} - si->cumulative_skips[i];
  }
  return offset;
}

// Gives 0 before the first input has been linked and again once _tov_stab_write_strings has
// released the table.
uint32_t _tov_stab_strings_size(const tov_stab_link_info *info) {
  return info->strings != nullptr ? _tov_strtab_total_size(info->strings) : 0;
}
