// The DWARF 1 reader (see tov/dwarf1.h).  An entry of `.debug` is a 32-bit
// length (counting itself), then, for a length of 6 or more, a 16-bit tag
// and attributes up to the entry's end; each attribute is a 16-bit code
// whose low 4 bits give the form of its value.  A line block of `.line` is a
// 32-bit total length, a 32-bit base address and 10-byte entries (line,
// position in the line, address offset).
#include "tov/dwarf1.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tov/bytes.h"
#include "tov/relocated-contents.h"
#include "tov/section.h"
#include "tov/targets.h"

namespace {

enum : uint32_t {
  TAG_entry_point = 0x03,
  TAG_global_subroutine = 0x06,
  TAG_compile_unit = 0x11,
  TAG_subroutine = 0x14,
  TAG_inlined_subroutine = 0x1d,
  // Each AT_ value is the full 16-bit code, form included, so matching one also fixes how its
  // value is stored: 0x38 & 0xf is 8, FORM_string, and 0x111 & 0xf is 1, FORM_addr.
  AT_sibling = 0x12,
  AT_name = 0x38,
  AT_stmt_list = 0x106,
  AT_low_pc = 0x111,
  AT_high_pc = 0x121,
  FORM_addr = 0x1,
  FORM_ref = 0x2,
  FORM_block2 = 0x3,
  FORM_block4 = 0x4,
  FORM_data2 = 0x5,
  FORM_data4 = 0x6,
  FORM_data8 = 0x7,
  FORM_string = 0x8,
};

// Zero or null in a field means that the entry did not carry the attribute. `name` points into the
// `.debug` buffer and is not a copy.
struct d1_entry {
  uint32_t length = 0;
  uint32_t sibling = 0;
  uint32_t low_pc = 0, high_pc = 0;
  uint32_t line_offset = 0;
  const char *name = nullptr;
  bool has_line = false;
  uint32_t tag = 0;
};

struct d1_line {
  uint32_t address, line;
};

struct d1_func {
  const char *name;
  uint32_t low_pc, high_pc;
};

// The fields up to `has_first_child` are filled when the unit's entry is read; the line and
// function lists wait for the first query that lands in the range and has a use for them.
struct d1_unit {
  const char *name = nullptr;
  uint32_t low_pc = 0, high_pc = 0;
  bool has_line = false;
  uint32_t line_offset = 0;
  uint64_t first_child = 0;
  bool has_first_child = false;
  bool lines_read = false;
  std::vector<d1_line> lines;
  bool funcs_read = false;
  std::vector<d1_func> funcs;  // newest last
};

// Owns both section buffers. The unit and function names point into `debug`, so they last as long
// as the cache does.
struct d1_cache {
  tov *file = nullptr;
  tov_symbol **symbols = nullptr;
  std::vector<std::unique_ptr<d1_unit>> units;  // oldest first
  uint8_t *debug = nullptr;
  uint64_t debug_size = 0;
  uint8_t *line = nullptr;
  uint64_t line_size = 0;
  bool line_tried = false;
  uint64_t next = 0;
  ~d1_cache() {
    std::free(debug);
    std::free(line);
  }
};

uint32_t read16(const tov_target *t, const uint8_t *p) { return t->read_data16(p); }
uint32_t read32(const tov_target *t, const uint8_t *p) { return t->read_data32(p); }

// Reads the entry at `pos`; every read stays inside the entry.
bool read_entry(const tov_target *t, d1_entry *e, const uint8_t *debug, uint64_t pos,
                uint64_t end) {
  *e = d1_entry();
  if (!tov_range_fits(pos, 4, end)) return false;
  e->length = read32(t, debug + pos);
  // A zero length is refused because both walks step by length or sibling and would stay at the
  // same position.
  if (e->length == 0 || !tov_range_fits(pos, e->length, end) || pos + e->length >= end)
    return false;
  if (e->length < 6) return true;  // a filler entry
  uint64_t entry_end = pos + e->length;
  uint64_t p = pos + 4;
  e->tag = read16(t, debug + p);
  p += 2;
  while (p < entry_end) {
    if (!tov_range_fits(p, 2, entry_end)) break;
    uint32_t attr = read16(t, debug + p);
    p += 2;
    // Captures `p` by reference, so it tests the position reached at the time of the call.
    auto fits = [&](uint64_t n) { return tov_range_fits(p, n, entry_end); };
    switch (attr & 0xf) {
      case FORM_addr:
      case FORM_ref:
      case FORM_data4: {
        // A value cut off by the entry's end stops the decoding but still returns true: the
        // attributes read before it are kept.
        if (!fits(4)) return true;
        uint32_t v = read32(t, debug + p);
        if (attr == AT_sibling && (attr & 0xf) == FORM_ref) e->sibling = v;
        if (attr == AT_stmt_list && (attr & 0xf) == FORM_data4) {
          e->line_offset = v;
          e->has_line = true;
        }
        if (attr == AT_low_pc) e->low_pc = v;
        if (attr == AT_high_pc) e->high_pc = v;
        p += 4;
        break;
      }
      case FORM_block2:
        if (!fits(2)) return true;
        // The length is widened to 64 bits, so a huge block moves `p` past `entry_end` instead of
        // wrapping, and the loop condition then ends the entry.
        p += 2 + uint64_t{read16(t, debug + p)};
        break;
      case FORM_block4:
        if (!fits(4)) return true;
        p += 4 + uint64_t{read32(t, debug + p)};
        break;
      case FORM_data2:
        p += 2;
        break;
      case FORM_data8:
        p += 8;
        break;
      case FORM_string: {
        const void *nul = p < entry_end ? std::memchr(debug + p, 0, entry_end - p) : nullptr;
        if (nul == nullptr) return true;
        if (attr == AT_name) e->name = reinterpret_cast<const char *>(debug + p);
        p = static_cast<const uint8_t *>(nul) - debug + 1;
        break;
      }
      default:
        break;
    }
  }
  return true;
}

bool unit_lookup(d1_cache *c, d1_unit *u, uint32_t addr, const char **file,
                 const char **function, uint32_t *line) {
  // Without a line block offset the unit gives no answer at all, not even a function name.
  if (addr < u->low_pc || addr >= u->high_pc || !u->has_line) return false;
  const tov_target *t = c->file->target;
  if (!u->lines_read) {
    if (!c->line_tried) {
      // Set before the lookup, so a missing or unreadable `.line` is tried once for the whole
      // cache and not again for each unit.
      c->line_tried = true;
      tov_section *s = tov_section_by_name(c->file, ".line");
      if (s != nullptr) {
        c->line = tov_relocated_section_contents(c->file, s, nullptr, c->symbols);
        c->line_size = s->input_size != 0 ? s->input_size : s->size;
      }
    }
    if (c->line == nullptr) return false;
    u->lines_read = true;
    if (tov_range_fits(u->line_offset, 8, c->line_size)) {
      uint64_t at = u->line_offset;
      uint32_t total = read32(t, c->line + at);
      uint32_t base = read32(t, c->line + at + 4);
      // The total counts the 8 header bytes: 48 gives (48 - 8) / 10 = 4 entries. A total below 8
      // would wrap in the subtraction, so it counts as no entries.
      uint64_t count = total >= 8 ? (total - 8) / 10 : 0;
      // Entries past the end of `.line` are not read.
      uint64_t room = (c->line_size - at - 8) / 10;
      if (count > room) count = room;
      u->lines.reserve(count);
      for (uint64_t i = 0; i < count; ++i) {
        const uint8_t *e = c->line + at + 8 + i * 10;
        u->lines.push_back({base + read32(t, e + 6), read32(t, e)});
      }
    }
  }
  if (!u->funcs_read && u->has_first_child) {
    // Set before the walk: if an entry cannot be read, this query fails, and later ones use the
    // functions gathered up to there.
    u->funcs_read = true;
    uint64_t pos = u->first_child;
    // Each step moves forward (a sibling behind the entry is refused), so
    // the walk ends with `.debug`.
    while (pos < c->debug_size) {
      d1_entry e;
      if (!read_entry(t, &e, c->debug, pos, c->debug_size)) return false;
      if (e.tag == TAG_entry_point || e.tag == TAG_global_subroutine ||
          e.tag == TAG_subroutine || e.tag == TAG_inlined_subroutine)
        u->funcs.push_back({e.name, e.low_pc, e.high_pc});
      // The walk goes from sibling to sibling and does not descend into children; an entry without
      // a sibling ends the list.
      if (e.sibling == 0 || e.sibling <= pos) break;
      pos = e.sibling;
    }
  }
  bool found_line = false;
  // An entry covers the addresses up to the next one, so the last entry merely closes the range.
  // With entries at 0x100 and 0x108, 0x104 gets the first and 0x108 gets none. Writing `i + 1 <
  // size` also keeps an empty list from underflowing.
  for (size_t i = 0; i + 1 < u->lines.size(); ++i) {
    if (u->lines[i].address <= addr && addr < u->lines[i + 1].address) {
      *file = u->name;
      *line = u->lines[i].line;
      found_line = true;
      break;
    }
  }
  bool found_function = false;
  // Where ranges overlap, the function read later wins.
  for (auto it = u->funcs.rbegin(); it != u->funcs.rend(); ++it) {
    if (it->low_pc <= addr && addr < it->high_pc) {
      *function = it->name;
      found_function = true;
      break;
    }
  }
  return found_line || found_function;
}

}  // namespace

bool _tov_dwarf1_nearest_line(tov *file, tov_section *section, tov_symbol **symbols,
                              tov_vma offset, const char **file_name, const char **function,
                              uint32_t *line, void **slot) {
  *file_name = nullptr;
  *function = nullptr;
  *line = 0;
  if (file == nullptr || section == nullptr || slot == nullptr) return false;
  uint32_t addr = section->vma + offset;
  if (*slot == nullptr) {
    // The cache goes into the slot before anything is loaded. If `.debug` is missing, `debug`
    // stays null and later queries stop at that test without searching again.
    auto *c = new d1_cache;
    *slot = c;
    tov_section *s = tov_section_by_name(file, ".debug");
    if (s == nullptr) return false;
    c->debug = tov_relocated_section_contents(file, s, nullptr, symbols);
    if (c->debug == nullptr) return false;
    c->debug_size = s->input_size != 0 ? s->input_size : s->size;
    c->file = file;
    c->symbols = symbols;
  }
  auto *c = static_cast<d1_cache *>(*slot);
  if (c->debug == nullptr) return false;
  // The first known unit that covers the address settles the query, even when its lookup finds
  // nothing.
  for (auto it = c->units.rbegin(); it != c->units.rend(); ++it) {
    d1_unit *u = it->get();
    if (u->low_pc <= addr && addr < u->high_pc)
      return unit_lookup(c, u, addr, file_name, function, line);
  }
  const tov_target *t = file->target;
  while (c->next < c->debug_size) {
    d1_entry e;
    uint64_t pos = c->next;
    if (!read_entry(t, &e, c->debug, pos, c->debug_size)) return false;
    d1_unit *u = nullptr;
    if (e.tag == TAG_compile_unit) {
      c->units.push_back(std::make_unique<d1_unit>());
      u = c->units.back().get();
      u->name = e.name;
      u->low_pc = e.low_pc;
      u->high_pc = e.high_pc;
      u->has_line = e.has_line;
      u->line_offset = e.line_offset;
      uint64_t after = pos + e.length;
      // A sibling equal to the next entry means there are no children. For an entry at 0 of length
      // 40, sibling 200 puts the first child at 40, while sibling 40 leaves the unit without one.
      if (e.sibling != 0 && after < c->debug_size && after != e.sibling) {
        u->first_child = after;
        u->has_first_child = true;
      }
    }
    // A sibling at or before this entry would walk back: step past it.
    if (e.sibling != 0 && e.sibling > pos)
      c->next = e.sibling;
    else
      c->next = pos + e.length;
    if (u != nullptr && u->low_pc <= addr && addr < u->high_pc)
      return unit_lookup(c, u, addr, file_name, function, line);
  }
  return false;
}

// The file and function names handed out by queries point into the freed buffers, so callers must
// be done with them.
void _tov_dwarf1_release(void **slot) {
  if (slot == nullptr || *slot == nullptr) return;
  delete static_cast<d1_cache *>(*slot);
  *slot = nullptr;
}
