// The DWARF 2, 3 and 4 reader behind the nearest-line, symbol-line and
// inliner slots of the ELF and MIPS vectors (see tov/dwarf2.h).  Three
// parts: the cache and the query walk over compilation units; the unit
// reader (headers, abbreviations, attribute forms, functions, variables,
// range lists); the line-program decoder with its sorted sequences.
//
// Bounds: every read goes through `dw_reader`, a cursor over one bounded
// view (a unit, a line program, a section) that fails instead of reading
// past its end; a failed read makes the step that met it fail (a unit header
// fails the query, a unit's line program or entries mark the unit bad).
// Chains that data could make cyclic are bounded: abbreviation tables end
// at a repeated number or the end of the section, DW_AT_specification and
// DW_AT_abstract_origin are followed at most kMaxNameDepth steps, the entry
// walk keeps its nesting on the heap, and DW_FORM_indirect is a loop.
#include "tov/dwarf2.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tov/bytes.h"
#include "tov/elf.h"
#include "tov/format.h"
#include "tov/libtov.h"
#include "tov/opncls.h"
#include "tov/relocated-contents.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"

// Rows are picked by the TOV_DWARF2_ constants, as in `names[TOV_DWARF2_INFO]`, so a row's
// position is its meaning: moving or inserting one makes the reader load the wrong section. The
// null row closes the table.
const tov_dwarf2_section_names tov_dwarf2_debug_sections[22] = {
    {".debug_abbrev", ".zdebug_abbrev"},
    {".debug_aranges", ".zdebug_aranges"},
    {".debug_frame", ".zdebug_frame"},
    {".debug_info", ".zdebug_info"},
    {".debug_line", ".zdebug_line"},
    {".debug_loc", ".zdebug_loc"},
    {".debug_macinfo", ".zdebug_macinfo"},
    {".debug_macro", ".zdebug_macro"},
    {".debug_pubnames", ".zdebug_pubnames"},
    {".debug_pubtypes", ".zdebug_pubtypes"},
    {".debug_ranges", ".zdebug_ranges"},
    {".debug_static_func", ".zdebug_static_func"},
    {".debug_static_vars", ".zdebug_static_vars"},
    {".debug_str", ".zdebug_str"},
    {".debug_types", ".zdebug_types"},
    {".debug_sfnames", ".zdebug_sfnames"},
    {".debug_srcinfo", ".zdebug_srcinfo"},
    {".debug_funcnames", ".zdebug_funcnames"},
    {".debug_typenames", ".zdebug_typenames"},
    {".debug_varnames", ".zdebug_varnames"},
    {".debug_weaknames", ".zdebug_weaknames"},
    {nullptr, nullptr},
};

namespace {

constexpr const char *kModule = "tov/dwarf2";
// Matched as a prefix; sections whose names begin with it are read as further `.debug_info`
// sections.
constexpr const char *kLinkonceInfo = ".gnu.linkonce.wi.";
// Deepest chain of DW_AT_specification references followed for a name.
constexpr int kMaxNameDepth = 16;
// Symbol queries answered by the unit walk before the name tables exist.
constexpr uint32_t kWalkQueries = 100;

// DWARF constants used here.
enum : uint32_t {
  DW_TAG_entry_point = 0x03,
  DW_TAG_compile_unit = 0x11,
  DW_TAG_inlined_subroutine = 0x1d,
  DW_TAG_subprogram = 0x2e,
  DW_TAG_variable = 0x34,
  DW_AT_location = 0x02,
  DW_AT_name = 0x03,
  DW_AT_stmt_list = 0x10,
  DW_AT_low_pc = 0x11,
  DW_AT_high_pc = 0x12,
  DW_AT_comp_dir = 0x1b,
  DW_AT_abstract_origin = 0x31,
  DW_AT_decl_file = 0x3a,
  DW_AT_decl_line = 0x3b,
  DW_AT_external = 0x3f,
  DW_AT_specification = 0x47,
  DW_AT_ranges = 0x55,
  DW_AT_call_file = 0x58,
  DW_AT_call_line = 0x59,
  DW_AT_linkage_name = 0x6e,
  DW_AT_MIPS_linkage_name = 0x2007,
  DW_FORM_addr = 0x01,
  DW_FORM_block2 = 0x03,
  DW_FORM_block4 = 0x04,
  DW_FORM_data2 = 0x05,
  DW_FORM_data4 = 0x06,
  DW_FORM_data8 = 0x07,
  DW_FORM_string = 0x08,
  DW_FORM_block = 0x09,
  DW_FORM_block1 = 0x0a,
  DW_FORM_data1 = 0x0b,
  DW_FORM_flag = 0x0c,
  DW_FORM_sdata = 0x0d,
  DW_FORM_strp = 0x0e,
  DW_FORM_udata = 0x0f,
  DW_FORM_ref_addr = 0x10,
  DW_FORM_ref1 = 0x11,
  DW_FORM_ref2 = 0x12,
  DW_FORM_ref4 = 0x13,
  DW_FORM_ref8 = 0x14,
  DW_FORM_ref_udata = 0x15,
  DW_FORM_indirect = 0x16,
  DW_FORM_sec_offset = 0x17,
  DW_FORM_exprloc = 0x18,
  DW_FORM_flag_present = 0x19,
  DW_FORM_ref_sig8 = 0x20,
  DW_OP_addr = 0x03,
};

void dwarf_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 511 characters is cut by `vsnprintf`. Doubling the percent signs turns a section
// name such as `a%b` into `a%%b`, which the handler prints as it was.
void dwarf_error(const char *fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  // The text may hold a section name; the handler reads '%' as a directive.
  std::string escaped;
  for (const char *p = text; *p; ++p) {
    if (*p == '%') escaped += '%';
    escaped += *p;
  }
  _tov_error_handler(escaped.c_str());
}

void bad_value(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Reports the message and also sets the library error, for failures that end a step. The finished
// text is passed as an argument to "%s", so a percent sign inside it is not read as a directive a
// second time.
void bad_value(const char *fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  dwarf_error("%s", text);
  tov_set_error(tov_error_bad_value);
}

// A cursor over bytes [0, end) of a buffer, reading through the target's
// byte order.  A read past `end` fails and leaves `ok` false.
struct dw_reader {
  const uint8_t *base = nullptr;
  uint64_t end = 0;
  uint64_t pos = 0;
  const tov_target *t = nullptr;
  // Sticky: after one failed read the later ones return 0 or null and do not move `pos`. Callers
  // can therefore read several fields in a row and test `ok` once, before they use the values.
  bool ok = true;

  bool need(uint64_t n) {
    if (!ok || !tov_range_fits(pos, n, end)) {
      ok = false;
      return false;
    }
    return true;
  }
  uint8_t u8() {
    if (!need(1)) return 0;
    return base[pos++];
  }
  uint32_t u16() {
    if (!need(2)) return 0;
    uint32_t v = t->read_data16(base + pos);
    pos += 2;
    return v;
  }
  uint32_t u32() {
    if (!need(4)) return 0;
    uint32_t v = t->read_data32(base + pos);
    pos += 4;
    return v;
  }
  uint64_t u64() {
    if (!need(8)) return 0;
    uint64_t v = t->read_data64(base + pos);
    pos += 8;
    return v;
  }
  uint64_t offset(uint32_t size) { return size == 8 ? u64() : u32(); }
  // A decoded length of 0 is taken as failure; otherwise `pos` moves by the bytes the number took
  // up. `sleb` reinterprets the same 64 bits as signed.
  uint64_t leb(bool is_signed) {
    if (!ok || pos >= end) {
      ok = false;
      return 0;
    }
    tov_leb128 r = tov_decode_leb128(base + pos, end - pos, is_signed);
    if (r.length == 0) {
      ok = false;
      return 0;
    }
    pos += r.length;
    return r.value;
  }
  uint64_t uleb() { return leb(false); }
  int64_t sleb() { return static_cast<int64_t>(leb(true)); }
  // The NUL-terminated string here, which must end before `end`.
  const char *cstr() {
    if (!ok || pos >= end) {
      ok = false;
      return nullptr;
    }
    // The string is handed out in place, so it lives as long as the section buffer. Null means
    // failure; an empty string comes back as a pointer to its NUL, which lets the line header
    // loops recognise the end of their tables.
    const void *nul = std::memchr(base + pos, 0, end - pos);
    if (nul == nullptr) {
      ok = false;
      return nullptr;
    }
    const char *s = reinterpret_cast<const char *>(base + pos);
    pos = static_cast<const uint8_t *>(nul) - base + 1;
    return s;
  }
  bool skip(uint64_t n) {
    if (!need(n)) return false;
    pos += n;
    return true;
  }
};

struct dw_range {
  tov_vma low, high;
};

// The first range is held in the owner; further ranges follow it in the
// order the list gives them (new ones right after the first).
struct dw_ranges {
  std::vector<dw_range> r;
  // A first range whose `high` is 0 counts as not set, which is why `add_range` overwrites such an
  // entry instead of adding beside it.
  bool has() const { return !r.empty() && r[0].high != 0; }
  bool covers(tov_vma a) const {
    for (const dw_range &x : r)
      if (x.low <= a && a < x.high) return true;
    return false;
  }
  // The size of the first range alone; the function searches measure a new candidate against this
  // value of the best one so far.
  tov_vma first_size() const { return r.empty() ? 0 : r[0].high - r[0].low; }
};

// Empty ranges are dropped, and a range that touches a known one extends it. With 0x10-0x20 held,
// adding 0x20-0x30 gives 0x10-0x30, while adding 0x40-0x50 creates a second range at index 1.
// Overlapping ranges are not merged, and the first range keeps its place because `has` and
// `first_size` look at it.
void add_range(dw_ranges *list, tov_vma low, tov_vma high) {
  if (low == high) return;
  if (list->r.empty() || list->r[0].high == 0) {
    if (list->r.empty())
      list->r.push_back({low, high});
    else
      list->r[0] = {low, high};
    return;
  }
  for (dw_range &x : list->r) {
    if (x.high == low) {
      x.high = high;
      return;
    }
    if (x.low == high) {
      x.low = low;
      return;
    }
  }
  list->r.insert(list->r.begin() + 1, dw_range{low, high});
}

// The pairs stay in table order, because an entry's values follow one another in that order with
// nothing between them to tell them apart.
struct dw_abbrev {
  uint32_t number = 0, tag = 0;
  bool has_children = false;
  std::vector<std::pair<uint32_t, uint32_t>> attrs;  // (name, form)
};
using dw_abbrev_table = std::unordered_map<uint32_t, dw_abbrev>;

struct dw_blob {
  uint64_t size;
  const uint8_t *data;
};

// `form` is the form the value was really stored in, after DW_FORM_indirect has been resolved; the
// high_pc handling depends on it. `str` and `blob` point into section buffers.
struct dw_attr {
  uint32_t name = 0, form = 0;
  uint64_t val = 0;
  const char *str = nullptr;
  dw_blob blob{0, nullptr};
};

// `name` points into a section buffer, but the file names are joined strings owned here.
// `caller_func` is set for inlined entries and points at another function of the same unit. `sec`
// stays null until a symbol query matches the function.
struct dw_func {
  dw_func *caller_func = nullptr;
  std::string caller_file;
  bool has_caller_file = false;
  uint32_t caller_line = 0;
  std::string file;
  bool has_file = false;
  uint32_t line = 0;
  uint32_t tag = 0;
  const char *name = nullptr;
  dw_ranges ranges;
  tov_section *sec = nullptr;
};

struct dw_var {
  std::string file;
  bool has_file = false;
  uint32_t line = 0;
  uint32_t tag = 0;
  const char *name = nullptr;
  tov_vma addr = 0;
  tov_section *sec = nullptr;
  // Assumed true until the entry proves external or has a location that starts with DW_OP_addr.
  // Symbol lookups pass over variables that still have it set.
  bool stack = true;
};

struct dw_row {
  tov_vma address;
  const char *file;  // null: none
  uint32_t line, column, discriminator;
  uint32_t order;  // insertion number, for ties
  uint8_t op_index;
  uint8_t end_sequence;
};

// R1 sorts after R2: higher address; equal and higher operation index; both
// equal and a lower end flag (an end row sorts below a plain row).
bool row_after(const dw_row &a, const dw_row &b) {
  if (a.address != b.address) return a.address > b.address;
  if (a.op_index != b.op_index) return a.op_index > b.op_index;
  return a.end_sequence < b.end_sequence;
}

struct dw_sequence {
  tov_vma low = 0;
  std::vector<dw_row> rows;  // while open: insertion order; closed: ascending
  size_t top = 0;            // the highest row while open
  // Valid as the highest address once `order_rows` has run; in an open sequence the last row need
  // not be the highest.
  tov_vma end() const { return rows.empty() ? 0 : rows.back().address; }
};

struct dw_file_entry {
  const char *name;  // null: defined with an empty name
  uint32_t dir;
};

struct dw_lines {
  const char *comp_dir = nullptr;
  std::vector<const char *> dirs;
  std::vector<dw_file_entry> files;
  std::vector<dw_sequence> sequences;  // sorted, non-overlapping
  // A deque, because rows keep `c_str()` pointers into these strings: growing a vector would move
  // the strings, and short ones hold their characters inside the object.
  std::deque<std::string> names;       // the joined names rows point at
};

struct dw_cache;

// `start`, `first_child` and `end` are positions in the entries buffer, where several sections may
// have been joined; `section_start` is where the unit's own section begins there. The line table,
// functions and variables stay empty until `prepare_unit` runs.
struct dw_unit {
  dw_ranges ranges;
  const char *name = nullptr;
  std::shared_ptr<const dw_abbrev_table> abbrevs;
  // Stays set: a unit whose line program or entries failed once is not tried again.
  bool error = false;
  const char *comp_dir = nullptr;
  bool stmtlist = false;
  uint64_t start = 0, section_start = 0, first_child = 0, end = 0;
  uint32_t line_offset = 0;
  std::unique_ptr<dw_lines> line_table;
  // Deques keep element addresses stable while they grow. `caller_func`, the name tables and
  // `inline_chain` hold pointers to these elements.
  std::deque<dw_func> funcs;  // in read order; "newest first" walks backwards
  std::deque<dw_var> vars;
  dw_cache *cache = nullptr;
  uint16_t version = 0;
  uint8_t addr_size = 0, offset_size = 0;
  tov_vma base_address = 0;
  // Set once the unit's functions and variables are in the name tables; the scan asserts that it
  // is still clear before it adds any.
  bool entered = false;
};

struct dw_buffer {
  uint8_t *data = nullptr;
  uint64_t size = 0;
  bool loaded = false;
};

struct dw_cache {
  std::vector<std::unique_ptr<dw_unit>> units;  // oldest first
  const tov_dwarf2_section_names *names = nullptr;
  bool reading = false;  // false: nothing more to read
  uint64_t pos = 0;      // next unit header in the entries buffer
  tov *debug_file = nullptr;
  tov_section *current_section = nullptr;
  uint64_t current_start = 0;
  dw_buffer info;
  tov_symbol **symbols = nullptr;
  dw_buffer abbrev, line, str, ranges;
  dw_func *inline_chain = nullptr;
  bool placement_done = false;
  // Sections of a relocatable object with the address each gets during a query; computed once and
  // applied again on each later query.
  std::vector<std::pair<tov_section *, tov_vma>> placed;
  uint32_t symbol_queries = 0;
  std::unordered_map<std::string, std::vector<dw_func *>> func_table;
  std::unordered_map<std::string, std::vector<dw_var *>> var_table;
  size_t named_units = 0;  // units (oldest first) entered in the tables
  int name_state = 0;      // 0 not built, 1 in use, 2 given up
  // True when `load_info` opened a separate debug file, which the cache then owns and closes.
  // Otherwise `debug_file` is the caller's own descriptor and must stay open.
  bool close_debug_file = false;
  std::unordered_map<uint64_t, std::shared_ptr<const dw_abbrev_table>> abbrev_tables;

  // Names in units, functions and line tables point into these buffers, so results of earlier
  // queries end here too.
  ~dw_cache() {
    std::free(info.data);
    std::free(abbrev.data);
    std::free(line.data);
    std::free(str.data);
    std::free(ranges.data);
    if (close_debug_file && debug_file != nullptr) tov_close_file(debug_file);
  }
};

tov_size_type section_size(const tov_section *s) {
  return s->input_size != 0 ? s->input_size : s->size;
}

// ---------------------------------------------------------------------
// Sections.

tov_section *find_named(tov *file, const tov_dwarf2_section_names &row, const char **found) {
  tov_section *s = tov_section_by_name(file, row.name);
  *found = row.name;
  if (s == nullptr && row.compressed_name != nullptr) {
    s = tov_section_by_name(file, row.compressed_name);
    *found = row.compressed_name;
  }
  return s;
}

bool is_info_like(const tov_section *s, const tov_dwarf2_section_names *names) {
  const tov_dwarf2_section_names &row = names[TOV_DWARF2_INFO];
  return std::strcmp(s->name, row.name) == 0 ||
         (row.compressed_name != nullptr && std::strcmp(s->name, row.compressed_name) == 0) ||
         std::strncmp(s->name, kLinkonceInfo, std::strlen(kLinkonceInfo)) == 0;
}

tov_section *first_info_section(tov *file, const tov_dwarf2_section_names *names) {
  const char *found;
  // The plainly named section is preferred even if a linkonce section stands earlier in the list.
  if (tov_section *s = find_named(file, names[TOV_DWARF2_INFO], &found)) return s;
  for (tov_section *s = file->sections; s != nullptr; s = s->next)
    if (std::strncmp(s->name, kLinkonceInfo, std::strlen(kLinkonceInfo)) == 0) return s;
  return nullptr;
}

tov_section *next_info_section(tov_section *after, const tov_dwarf2_section_names *names) {
  for (tov_section *s = after->next; s != nullptr; s = s->next)
    if (is_info_like(s, names)) return s;
  return nullptr;
}

// Reads one debugging section once and checks `offset` against its size.
bool load_section(dw_cache *c, uint32_t row, uint64_t offset, dw_buffer *buf) {
  const char *found = c->names[row].name;
  // `loaded` is set at the very end, so a failed attempt leaves the buffer empty and the next call
  // tries again.
  if (!buf->loaded) {
    tov *file = c->debug_file;
    tov_section *s = find_named(file, c->names[row], &found);
    if (s == nullptr) {
      bad_value("Dwarf Error: Can't find %s section.", c->names[row].name);
      return false;
    }
    uint64_t size = section_size(s);
    uint8_t *data = nullptr;
    // With a symbol table at hand the contents are relocated; without one they are read as they
    // stand.
    if (c->symbols != nullptr) {
      data = tov_relocated_section_contents(file, s, nullptr, c->symbols);
    } else {
      // At least one byte is requested, so a null pointer here means a failed allocation and not
      // an empty section.
      data = static_cast<uint8_t *>(tov_heap_alloc(size != 0 ? size : 1));
      if (data != nullptr && !tov_read_section_contents(file, s, data, 0, size)) {
        std::free(data);
        data = nullptr;
      }
    }
    if (data == nullptr) return false;
    buf->data = data;
    buf->size = size;
    buf->loaded = true;
  }
  // Offset 0 passes even for an empty section; the first read then fails in the reader. With a
  // size of 100, offset 99 is accepted and 100 is refused.
  if (offset != 0 && offset >= buf->size) {
    bad_value("Dwarf Error: Offset (%lu) greater than or equal to %s size (%lu).",
              static_cast<unsigned long>(offset & 0xffffffffu), found,
              static_cast<unsigned long>(buf->size));
    return false;
  }
  return true;
}

// The view covers the whole section. Callers that work in one unit or one line program lower `end`
// themselves.
dw_reader reader_of(const dw_buffer &b, const dw_cache *c) {
  dw_reader r;
  r.base = b.data;
  r.end = b.size;
  r.t = c->debug_file->target;
  return r;
}

tov_vma read_address(const dw_cache *c, dw_reader *r, uint32_t size) {
  const tov_elf_backend *b = tov_elf_backend_of(c->debug_file);
  bool sign = b != nullptr && b->addresses_sign_extend;
  switch (size) {
    case 8:
      return static_cast<tov_vma>(r->u64());
    case 4:
      return r->u32();
    // On targets whose addresses sign-extend, a 2-byte 0xfffe becomes -2 across the full width of
    // `tov_vma`; on others it stays 0xfffe.
    case 2: {
      uint32_t v = r->u16();
      return sign ? static_cast<tov_vma>(static_cast<int16_t>(v)) : v;
    }
    // A width with no reading rule fails the reader, so the caller's usual `ok` test catches it.
    default:
      r->ok = false;
      return 0;
  }
}

// ---------------------------------------------------------------------
// Abbreviations and attributes.

std::shared_ptr<const dw_abbrev_table> read_abbrevs(dw_cache *c, uint64_t offset) {
  if (!load_section(c, TOV_DWARF2_ABBREV, offset, &c->abbrev)) return nullptr;
  // Units that share an offset read the same table; it is read once.
  auto known = c->abbrev_tables.find(offset);
  if (known != c->abbrev_tables.end()) return known->second;
  auto table = std::make_shared<dw_abbrev_table>();
  dw_reader r = reader_of(c->abbrev, c);
  r.pos = offset;
  uint32_t number = static_cast<uint32_t>(r.uleb());
  // Each record consumes bytes, so the walk ends with the section.
  while (r.ok && number != 0) {
    dw_abbrev a;
    a.number = number;
    a.tag = static_cast<uint32_t>(r.uleb());
    a.has_children = r.u8() != 0;
    for (;;) {
      uint32_t name = static_cast<uint32_t>(r.uleb());
      uint32_t form = static_cast<uint32_t>(r.uleb());
      // A zero name ends the record's list. The form is read before the test because the closing
      // pair has two numbers, and both must be consumed.
      if (!r.ok || name == 0) break;
      a.attrs.emplace_back(name, form);
    }
    if (!r.ok) break;  // a record cut off by the end of the section is dropped
    (*table)[number] = std::move(a);
    if (r.pos >= r.end) break;
    number = static_cast<uint32_t>(r.uleb());
    if (table->count(number)) break;
  }
  // The units hold the table through a shared pointer, and a table that ended early is kept like
  // any other. An entry that uses a number missing from it fails later, in the lookup.
  c->abbrev_tables[offset] = table;
  return table;
}

const dw_abbrev *find_abbrev(const dw_unit *u, uint32_t number) {
  auto it = u->abbrevs->find(number);
  return it == u->abbrevs->end() ? nullptr : &it->second;
}

// Decodes one attribute value of `form` at the reader's position.
bool take_attribute(dw_attr *attr, uint32_t form, dw_unit *u, dw_reader *r) {
  dw_cache *c = u->cache;
  // DW_FORM_indirect names the form in the data; each step reads a byte.
  while (form == DW_FORM_indirect) {
    // The form number comes from the entry's own bytes, so the loop ends with the data at the
    // latest.
    form = static_cast<uint32_t>(r->uleb());
    if (!r->ok) return false;
  }
  attr->form = form;
  attr->str = nullptr;
  attr->val = 0;
  attr->blob = {0, nullptr};
  // The length argument is read before the lambda runs, so the `ok` test catches a length that was
  // itself cut off. The blob refers to the buffer in place.
  auto blob_of = [&](uint64_t size) {
    if (!r->ok || !r->need(size)) return false;
    attr->blob = {size, r->base + r->pos};
    r->pos += size;
    return true;
  };
  switch (form) {
    case DW_FORM_addr:
      attr->val = read_address(c, r, u->addr_size);
      break;
    case DW_FORM_block2:
      if (!blob_of(r->u16())) return false;
      break;
    case DW_FORM_block4:
      if (!blob_of(r->u32())) return false;
      break;
    case DW_FORM_data2:
    case DW_FORM_ref2:
      attr->val = r->u16();
      break;
    case DW_FORM_data4:
    case DW_FORM_ref4:
      attr->val = r->u32();
      break;
    case DW_FORM_data8:
    case DW_FORM_ref8:
    case DW_FORM_ref_sig8:
      attr->val = r->u64();
      break;
    case DW_FORM_string: {
      const char *s = r->cstr();
      // An empty string is stored as null, so callers treat the entry as unnamed.
      attr->str = s != nullptr && *s != '\0' ? s : nullptr;
      break;
    }
    case DW_FORM_block:
    case DW_FORM_exprloc:
      if (!blob_of(r->uleb())) return false;
      break;
    case DW_FORM_block1:
      if (!blob_of(r->u8())) return false;
      break;
    case DW_FORM_data1:
    case DW_FORM_flag:
    case DW_FORM_ref1:
      attr->val = r->u8();
      break;
    case DW_FORM_sdata:
      attr->val = static_cast<uint64_t>(r->sleb());
      break;
    case DW_FORM_strp: {
      uint64_t off = r->offset(u->offset_size);
      if (!r->ok) return false;
      attr->val = off;
      // A missing string section or a bad offset does not fail the attribute. The offset has
      // already been consumed, so the next attribute can still be decoded; `str` just stays null.
      if (load_section(c, TOV_DWARF2_STR, off, &c->str)) {
        tov_bytes v(c->str.data, c->str.size);
        std::string_view s;
        if (v.cstring(off, &s) && !s.empty()) attr->str = s.data();
      }
      break;
    }
    case DW_FORM_udata:
    case DW_FORM_ref_udata:
      attr->val = r->uleb();
      break;
    case DW_FORM_ref_addr:
      // Version 2 stores this form with the width of an address, later versions with the width of
      // an offset. The wrong width would shift every attribute after it.
      attr->val = u->version == 2 ? read_address(c, r, u->addr_size) : r->offset(u->offset_size);
      break;
    case DW_FORM_sec_offset:
      attr->val = r->offset(u->offset_size);
      break;
    case DW_FORM_flag_present:
      // This form takes no bytes in the entry; its presence is the value.
      attr->val = 1;
      break;
    default:
      // The size of an unknown form cannot be told, so nothing after it in the entry could be
      // located: decoding has to stop.
      bad_value("Dwarf Error: Invalid or unhandled FORM value: %u.", form);
      return false;
  }
  return r->ok;
}

// The name of the entry a DW_AT_abstract_origin or DW_AT_specification
// refers to, following DW_AT_specification at most `depth` more times.
const char *find_abstract_instance_name(dw_unit *u, const dw_attr &ref, int depth) {
  dw_cache *c = u->cache;
  dw_reader r = reader_of(c->info, c);
  if (ref.form == DW_FORM_ref_addr) {
    // A section-relative 0 names no entry.
    if (ref.val == 0 || tov_add_overflows(u->section_start, ref.val, &r.pos)) return nullptr;
  } else {
    // Forms other than DW_FORM_ref_addr count from the unit header: a reference of 0x35 in a unit
    // at 0x200 leads to 0x235. The reader is also confined to the unit, so such a reference cannot
    // leave it.
    if (tov_add_overflows(u->start, ref.val, &r.pos)) return nullptr;
    r.end = u->end;
  }
  if (r.pos >= r.end) return nullptr;
  uint32_t number = static_cast<uint32_t>(r.uleb());
  if (!r.ok || number == 0) return nullptr;
  const dw_abbrev *a = find_abbrev(u, number);
  if (a == nullptr) {
    bad_value("Dwarf Error: Could not find abbrev number %u.", number);
    return nullptr;
  }
  const char *name = nullptr;
  for (const auto &[attr_name, form] : a->attrs) {
    dw_attr attr;
    attr.name = attr_name;
    // An attribute that cannot be decoded ends the search but does not discard a name found before
    // it.
    if (!take_attribute(&attr, form, u, &r)) return name;
    switch (attr_name) {
      case DW_AT_name:
        // A plain name fills an empty slot, whereas a linkage name replaces whatever is there. The
        // linkage name therefore wins in either attribute order.
        if (name == nullptr) name = attr.str;
        break;
      case DW_AT_linkage_name:
      case DW_AT_MIPS_linkage_name:
        name = attr.str;
        break;
      case DW_AT_specification:
        if (depth > 0) name = find_abstract_instance_name(u, attr, depth - 1);
        break;
      default:
        break;
    }
  }
  return name;
}

bool load_ranges(dw_unit *u, dw_ranges *list, uint64_t offset) {
  dw_cache *c = u->cache;
  // Loaded with offset 0, so the list's own offset is not checked here. If it lies past the
  // section, the first read fails and the list stays as it was.
  if (!load_section(c, TOV_DWARF2_RANGES, 0, &c->ranges)) return false;
  dw_reader r = reader_of(c->ranges, c);
  r.pos = offset;
  tov_vma base = u->base_address;
  // Each pair consumes bytes: the list ends with the section at the latest.
  for (;;) {
    tov_vma low = read_address(c, &r, u->addr_size);
    tov_vma high = read_address(c, &r, u->addr_size);
    if (!r.ok) return true;  // a list cut off by the section's end ends there
    if (low == 0 && high == 0) return true;
    // A low value of 0xffffffff is no range but sets the base for the pairs after it. With base
    // 0x1000 the pair 0x10, 0x20 gives 0x1010-0x1020; after the pair 0xffffffff, 0x4000 the same
    // one gives 0x4010-0x4020.
    if (low == 0xffffffffu && high != 0xffffffffu) {
      base = high;
      continue;
    }
    add_range(list, base + low, base + high);
  }
}

// ---------------------------------------------------------------------
// Line programs.

std::string join_file_name(const dw_lines *t, uint64_t number, bool *known) {
  *known = false;
  // File numbers start at 1. Number 0 gives "<unknown>" silently, a number past the table also
  // prints a message, and in neither case does the caller fail.
  if (number == 0 || number > t->files.size()) {
    if (number != 0) dwarf_error("Dwarf Error: mangled line number section (bad file number).");
    return "<unknown>";
  }
  const dw_file_entry &f = t->files[number - 1];
  if (f.name == nullptr) return "<unknown>";
  *known = true;
  // A leading slash or backslash counts as absolute, and so does a second character ':' as in
  // "c:x".
  auto absolute = [](const char *s) {
    return s[0] == '/' || s[0] == '\\' || (s[0] != '\0' && s[1] == ':');
  };
  std::string name = f.name;
  if (absolute(f.name)) return name;
  const char *dir = nullptr;
  // Directory 0, or a number past the table, leaves `dir` null, and the name is then joined to the
  // compilation directory alone.
  if (f.dir != 0 && f.dir <= t->dirs.size()) dir = t->dirs[f.dir - 1];
  if (dir == nullptr) {
    if (t->comp_dir != nullptr) return std::string(t->comp_dir) + "/" + name;
    return name;
  }
  if (absolute(dir) || t->comp_dir == nullptr) return std::string(dir) + "/" + name;
  // For compilation directory "/src", directory "lib" and file "a.c" the result is "/src/lib/a.c".
  return std::string(t->comp_dir) + "/" + dir + "/" + name;
}

// Appends a row to the open sequence (or opens a new one).
void add_row(dw_lines *t, std::vector<dw_sequence> *seqs, const dw_row &row) {
  if (!seqs->empty()) {
    dw_sequence &s = seqs->back();
    dw_row &top = s.rows[s.top];
    // A row equal to the top one in address, operation index and end flag replaces it, so the last
    // line given for a place wins. The old insertion number is kept so that the row's rank among
    // ties does not change.
    if (top.address == row.address && top.op_index == row.op_index &&
        top.end_sequence == row.end_sequence) {
      uint32_t order = top.order;
      top = row;
      top.order = order;
      return;
    }
    // A sequence stays open until its highest row is an end row; the row after that starts a new
    // sequence below.
    if (!top.end_sequence) {
      if (row.address > top.address ||
          (row.address == top.address && row.op_index > top.op_index)) {
        s.rows.push_back(row);
        s.top = s.rows.size() - 1;
      } else {
        s.rows.push_back(row);
        // A row below the top is stored but does not become the top. After addresses 0x10, 0x20
        // and 0x18 the top is still the row at 0x20; `order_rows` later puts them in place.
        if (row.address < s.low) s.low = row.address;
      }
      return;
    }
  }
  (void)t;
  dw_sequence s;
  s.low = row.address;
  s.rows.push_back(row);
  s.top = 0;
  seqs->push_back(std::move(s));
}

// Puts a sequence's rows in their chain order, lowest first: by the row
// order, and among equal rows the later-added one lower.
void order_rows(dw_sequence *s) {
  // `std::sort` does not preserve the order of equal elements, so the insertion number decides
  // between them and makes the result definite.
  std::sort(s->rows.begin(), s->rows.end(), [](const dw_row &a, const dw_row &b) {
    if (row_after(b, a)) return true;
    if (row_after(a, b)) return false;
    return a.order > b.order;
  });
}

void sort_sequences(dw_lines *t, std::vector<dw_sequence> *seqs) {
  // The rows must be ordered first, because `end()` and the comparison below read the last row as
  // the highest.
  for (dw_sequence &s : *seqs) order_rows(&s);
  std::stable_sort(seqs->begin(), seqs->end(), [](const dw_sequence &a, const dw_sequence &b) {
    if (a.low != b.low) return a.low < b.low;
    // Of two sequences with the same start the longer comes first, so the shorter one is found
    // inside it and dropped.
    if (a.end() != b.end()) return a.end() > b.end();
    return a.rows.back().op_index > b.rows.back().op_index;
  });
  std::vector<dw_sequence> kept;
  kept.reserve(seqs->size());
  tov_vma last_end = 0;
  for (size_t i = 0; i < seqs->size(); ++i) {
    dw_sequence &s = (*seqs)[i];
    if (i == 0) {
      last_end = s.end();
      kept.push_back(std::move(s));
      continue;
    }
    // The kept sequences must not overlap, or the binary search in `lines_lookup` could go the
    // wrong way. After 0x10-0x40, a sequence 0x20-0x30 is dropped and 0x30-0x50 is trimmed to
    // start at 0x40. Trimming changes `low` alone; the rows stay.
    if (s.low < last_end) {
      if (s.end() <= last_end) continue;  // inside the one before: dropped
      s.low = last_end;
    }
    last_end = s.end();
    kept.push_back(std::move(s));
  }
  t->sequences = std::move(kept);
}

// Returns null on failure, with the error already reported, and `prepare_unit` then marks the unit
// bad. Besides building the table it adds the address range of each finished sequence to the
// unit's ranges.
std::unique_ptr<dw_lines> run_line_program(dw_unit *u) {
  dw_cache *c = u->cache;
  if (!load_section(c, TOV_DWARF2_LINE, u->line_offset, &c->line)) return nullptr;
  auto t = std::make_unique<dw_lines>();
  t->comp_dir = u->comp_dir;
  dw_reader r = reader_of(c->line, c);
  r.pos = u->line_offset;
  auto mangled = [&]() -> std::unique_ptr<dw_lines> {
    bad_value("Dwarf Error: mangled line number section.");
    return nullptr;
  };
  uint64_t length = r.u32();
  uint32_t offset_size = 4;
  // The value 0xffffffff announces the 64-bit layout: the length follows in 8 bytes, and the
  // header length field is 8 bytes wide as well.
  if (length == 0xffffffffu) {
    length = r.u64() & 0xffffffffu;
    offset_size = 8;
  }
  if (!r.ok) return mangled();
  uint64_t program_end;
  if (tov_add_overflows(r.pos, length, &program_end) || program_end > r.end)
    program_end = r.end;  // a program cut off by the section's end stops there
  // From here on reads are bounded by this program, so a damaged one cannot run on into the next.
  r.end = program_end;
  uint32_t version = r.u16();
  if (!r.ok) return mangled();
  if (version < 2 || version > 4) {
    bad_value("Dwarf Error: Unhandled .debug_line version %d.", static_cast<int>(version));
    return nullptr;
  }
  r.offset(offset_size);  // header length: the program follows the file table
  uint32_t min_inst = r.u8();
  // Headers before version 4 have no such field; 1 stands for one operation per instruction. A
  // stored 0 is refused because `advance` divides by it.
  uint32_t max_ops = 1;
  if (version >= 4) {
    max_ops = r.u8();
    if (r.ok && max_ops == 0) {
      bad_value("Dwarf Error: Invalid maximum operations per instruction.");
      return nullptr;
    }
  }
  r.u8();  // default is-statement
  // A signed byte: 0xfb means -5, which lets special opcodes move the line backwards.
  int32_t line_base = static_cast<int8_t>(r.u8());
  uint32_t line_range = r.u8();
  uint32_t opcode_base = r.u8();
  // A zero line range is refused because the special opcodes and opcode 8 divide by it.
  if (!r.ok || line_range == 0) return mangled();
  // One element is kept even when `opcode_base` is 0, since index 0 is written next. A standard
  // opcode is below `opcode_base`, so indexing with it stays inside the vector.
  std::vector<uint8_t> lengths(opcode_base > 0 ? opcode_base : 1, 0);
  lengths[0] = 1;
  for (uint32_t i = 1; i < opcode_base; ++i) lengths[i] = r.u8();
  for (;;) {
    const char *dir = r.cstr();
    // Tested before `*dir` is read, because a failed `cstr` returns null.
    if (!r.ok) return mangled();
    if (*dir == '\0') break;
    t->dirs.push_back(dir);
  }
  for (;;) {
    const char *name = r.cstr();
    if (!r.ok) return mangled();
    if (*name == '\0') break;
    uint32_t dir = static_cast<uint32_t>(r.uleb());
    // Modification time and length are read merely to step over them.
    r.uleb();
    r.uleb();
    if (!r.ok) return mangled();
    t->files.push_back({name, dir});
  }

  std::vector<dw_sequence> seqs;
  uint32_t order = 0;
  // Joins the name once per file change and keeps it in the table, so rows can share a plain
  // pointer that stays valid.
  auto intern = [&](uint64_t number) -> const char * {
    bool known;
    std::string name = join_file_name(t.get(), number, &known);
    if (name.empty()) return nullptr;
    t->names.push_back(std::move(name));
    return t->names.back().c_str();
  };
  // Each pass decodes one sequence; every opcode consumes bytes.
  while (r.pos < r.end) {
    tov_vma address = 0;
    uint32_t op_index = 0;
    const char *file = t->files.empty() ? nullptr : intern(1);
    uint32_t line = 1, column = 0, discriminator = 0;
    tov_vma low = 0xffffffffu, high = 0;
    bool end_seq = false;
    auto append = [&](bool end) {
      dw_row row{address, file, line, column, discriminator, order++,
                 static_cast<uint8_t>(op_index), static_cast<uint8_t>(end)};
      add_row(t.get(), &seqs, row);
      if (address < low) low = address;
      if (address > high) high = address;
    };
    auto advance = [&](uint64_t n) {
      if (max_ops == 1) {
        address += static_cast<tov_vma>(n * min_inst);
      } else {
        // With several operations per instruction the operation index carries over into the
        // address. At index 2 with 3 operations, advancing by 5 gives a total of 7: the address
        // grows by 2 instructions and the index becomes 1.
        uint64_t total = op_index + n;
        address += static_cast<tov_vma>((total / max_ops) * min_inst);
        op_index = static_cast<uint32_t>(total % max_ops);
      }
    };
    while (!end_seq && r.pos < r.end) {
      uint32_t op = r.u8();
      if (op >= opcode_base) {
        // One special opcode moves both address and line. With opcode base 13, line base -5 and
        // line range 14, opcode 75 gives 62: the advance is 62 / 14 = 4 and the line changes by -5
        // + 62 % 14 = +1.
        uint32_t adjusted = op - opcode_base;
        advance(adjusted / line_range);
        line += static_cast<uint32_t>(line_base + static_cast<int32_t>(adjusted % line_range));
        append(false);
        discriminator = 0;
        continue;
      }
      switch (op) {
        case 0: {
          uint64_t len = r.uleb();
          // Taken before the sub-opcode byte, because `len` counts that byte too; case 0x80 uses
          // this position to jump over its contents.
          uint64_t sub_pos = r.pos;
          uint32_t sub = r.u8();
          if (!r.ok) return mangled();
          switch (sub) {
            case 1:
              // Must come before `add_range`: it raises `high` to the end address, so the
              // half-open range takes in the last instruction.
              append(true);
              add_range(&u->ranges, low, high);
              end_seq = true;
              break;
            case 2:
              // The unit's address size is used, since the line header read above does not give
              // one.
              address = read_address(c, &r, u->addr_size);
              op_index = 0;
              break;
            case 3: {
              const char *name = r.cstr();
              uint32_t dir = static_cast<uint32_t>(r.uleb());
              r.uleb();
              r.uleb();
              if (!r.ok) return mangled();
              // Appended to the file table, so later file numbers can refer to it. An empty name
              // is kept as null to hold its number, and `join_file_name` reports it as unknown.
              t->files.push_back({*name != '\0' ? name : nullptr, dir});
              break;
            }
            case 4:
              discriminator = static_cast<uint32_t>(r.uleb());
              break;
            case 0x80: {
              uint64_t to;
              if (tov_add_overflows(sub_pos, len, &to) || to > r.end) return mangled();
              r.pos = to;
              break;
            }
            default:
              return mangled();
          }
          break;
        }
        case 1:
          append(false);
          discriminator = 0;
          break;
        case 2:
          advance(r.uleb());
          break;
        case 3:
          line += static_cast<uint32_t>(r.sleb());
          break;
        case 4:
          file = intern(r.uleb());
          break;
        case 5:
          column = static_cast<uint32_t>(r.uleb());
          break;
        case 6:
        case 7:
          break;
        case 8:
          // Advances as special opcode 255 would, but adds no row and leaves the line alone. With
          // opcode base 13 and line range 14 that is 242 / 14 = 17.
          advance((255 - opcode_base) / line_range);
          break;
        case 9:
          // The operand is added as it is, without scaling by the minimum instruction length,
          // unlike the other advances.
          address += r.u16();
          op_index = 0;
          break;
        default:
          // A standard opcode unknown here can still be passed over, because the header says how
          // many LEB128 operands it takes.
          for (uint32_t i = 0; i < lengths[op]; ++i) r.uleb();
          break;
      }
      if (!r.ok) return mangled();
    }
  }
  if (!seqs.empty()) sort_sequences(t.get(), &seqs);
  return t;
}

bool lines_lookup(const dw_lines *t, tov_vma addr, const char **file, uint32_t *line,
                  uint32_t *discriminator) {
  size_t lo = 0, hi = t->sequences.size();
  const dw_sequence *seq = nullptr;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    const dw_sequence &s = t->sequences[mid];
    if (addr < s.low)
      hi = mid;
    else if (addr >= s.end())
      lo = mid + 1;
    else {
      seq = &s;
      break;
    }
  }
  // The last row marks the end of the sequence, so at least one more is needed to describe any
  // code.
  if (seq == nullptr || seq->rows.size() < 2) return false;
  // The highest row below the last one whose address is at or below addr.
  auto first = seq->rows.begin(), last = seq->rows.end() - 1;
  // `upper_bound` finds the first row above the address, so the row before it is the match. With
  // rows at 0x10, 0x18 and an end at 0x20, address 0x1a gets the row at 0x18.
  auto it = std::upper_bound(first, last, addr,
                             [](tov_vma a, const dw_row &r) { return a < r.address; });
  if (it == first) return false;
  const dw_row &row = *(it - 1);
  if (row.end_sequence) return false;
  *file = row.file;
  *line = row.line;
  if (discriminator != nullptr) *discriminator = row.discriminator;
  return true;
}

// ---------------------------------------------------------------------
// Units.

// Reads the unit header at the cache's position.  `*skipped` is set for a
// zero length (no unit here).
std::unique_ptr<dw_unit> parse_unit(dw_cache *c, bool *skipped) {
  *skipped = false;
  dw_reader r = reader_of(c->info, c);
  r.pos = c->pos;
  uint64_t start = r.pos;
  uint64_t length = r.u32();
  uint32_t offset_size = 4;
  if (length == 0xffffffffu) {
    length = r.u64() & 0xffffffffu;
    offset_size = 8;
  } else if (length == 0 && r.ok) {
    // A leading zero word is followed by the real length in a second word, with 8-byte offsets in
    // the unit. If the second word is zero too, there is no unit here and the walk resumes after
    // both.
    length = r.u32();
    offset_size = 8;
  }
  if (!r.ok) {
    // With no complete length there is no way to find another unit, so the position moves to the
    // end and later queries read nothing more.
    c->pos = c->info.size;
    return nullptr;
  }
  uint64_t end;
  if (tov_add_overflows(r.pos, length, &end) || end > c->info.size) end = c->info.size;
  // A unit that cannot be read is passed over by later queries.
  c->pos = end;
  if (length == 0) {
    c->pos = r.pos;
    *skipped = true;
    return nullptr;
  }
  r.end = end;
  uint32_t version = r.u16();
  uint64_t abbrev_offset = r.offset(offset_size);
  uint32_t addr_size = r.u8();
  if (!r.ok) {
    bad_value("Dwarf Error: mangled unit header.");
    return nullptr;
  }
  if (version < 2 || version > 4) {
    bad_value("Dwarf Error: found dwarf version '%u', this reader only handles version 2, 3 "
              "and 4 information.",
              version);
    return nullptr;
  }
  if (addr_size > 4) {
    bad_value("Dwarf Error: found address size '%u', this reader can not handle sizes greater "
              "than '%u'.",
              addr_size, 4u);
    return nullptr;
  }
  if (addr_size != 2 && addr_size != 4) {
    bad_value("Dwarf Error: found address size '%u', this reader can only handle address "
              "sizes '2', '4' and '8'.",
              addr_size);
    return nullptr;
  }
  auto abbrevs = read_abbrevs(c, abbrev_offset);
  if (abbrevs == nullptr) return nullptr;
  uint32_t number = static_cast<uint32_t>(r.uleb());
  if (!r.ok) return nullptr;
  if (number == 0) {
    bad_value("Dwarf Error: Bad abbrev number: %u.", 0u);
    return nullptr;
  }
  auto found = abbrevs->find(number);
  if (found == abbrevs->end()) {
    bad_value("Dwarf Error: Could not find abbrev number %u.", number);
    return nullptr;
  }
  const dw_abbrev &a = found->second;
  auto u = std::make_unique<dw_unit>();
  u->version = static_cast<uint16_t>(version);
  u->addr_size = static_cast<uint8_t>(addr_size);
  u->offset_size = static_cast<uint8_t>(offset_size);
  u->abbrevs = abbrevs;
  u->end = end;
  u->cache = c;
  // The position of the header itself, not of the first entry: unit-relative references count from
  // here.
  u->start = start;
  u->section_start = c->current_start;
  tov_vma low = 0, high = 0;
  bool relative = false;
  for (const auto &[name, form] : a.attrs) {
    dw_attr attr;
    attr.name = name;
    if (!take_attribute(&attr, form, u.get(), &r)) return nullptr;
    switch (name) {
      case DW_AT_stmt_list:
        u->stmtlist = true;
        u->line_offset = static_cast<uint32_t>(attr.val);
        break;
      case DW_AT_name:
        u->name = attr.str;
        break;
      case DW_AT_low_pc:
        low = static_cast<tov_vma>(attr.val);
        // Offsets in range lists are added to this base.
        if (a.tag == DW_TAG_compile_unit) u->base_address = low;
        break;
      case DW_AT_high_pc:
        high = static_cast<tov_vma>(attr.val);
        // A high_pc in any form but DW_FORM_addr is a size, not an address. The sum waits until
        // the loop is over because low_pc may come after it: low 0x1000 and high 0x40 give
        // 0x1000-0x1040.
        relative = attr.form != DW_FORM_addr;
        break;
      case DW_AT_comp_dir: {
        const char *dir = attr.str;
        if (dir != nullptr) {
          // "host.:/path": the host prefix is dropped.
          const char *colon = std::strchr(dir, ':');
          if (colon != nullptr && colon != dir && colon[-1] == '.' && colon[1] == '/')
            dir = colon + 1;
        }
        u->comp_dir = dir;
        break;
      }
      case DW_AT_ranges:
        if (!load_ranges(u.get(), &u->ranges, attr.val)) return nullptr;
        break;
      default:
        break;
    }
  }
  if (relative) high += low;
  if (high != 0) add_range(&u->ranges, low, high);
  // The reader now stands behind the unit's own entry, where its children begin.
  u->first_child = r.pos;
  return u;
}

bool scan_unit_for_symbols(dw_unit *u) {
  dw_cache *c = u->cache;
  dw_reader r = reader_of(c->info, c);
  r.pos = u->first_child;
  r.end = u->end;
  // Enclosing functions by nesting level; the walk keeps it on the heap.
  std::vector<dw_func *> stack(32, nullptr);
  // Level 1 holds the unit's direct children and index 0 is not used for functions. A zero number
  // closes a level, and closing level 1 ends the scan.
  size_t level = 1;
  while (r.pos < r.end) {
    uint32_t number = static_cast<uint32_t>(r.uleb());
    if (!r.ok) return true;  // entries cut off by the unit's end stop there
    if (number == 0) {
      if (--level == 0) return true;
      continue;
    }
    const dw_abbrev *a = find_abbrev(u, number);
    if (a == nullptr) {
      bad_value("Dwarf Error: Could not find abbrev number %u.", number);
      return false;
    }
    dw_func *func = nullptr;
    dw_var *var = nullptr;
    if (a->tag == DW_TAG_subprogram || a->tag == DW_TAG_entry_point ||
        a->tag == DW_TAG_inlined_subroutine) {
      TOV_ASSERT(kModule, !u->entered);
      u->funcs.emplace_back();
      func = &u->funcs.back();
      func->tag = a->tag;
      if (a->tag == DW_TAG_inlined_subroutine) {
        // Searches outwards for the nearest enclosing function. For an inlined call at level 3
        // inside a plain block at level 2, the null at level 2 is skipped and the function at
        // level 1 becomes the caller.
        for (size_t i = level - 1; i >= 1; --i)
          if (stack[i] != nullptr) {
            func->caller_func = stack[i];
            break;
          }
      }
      stack[level] = func;
    } else {
      if (a->tag == DW_TAG_variable) {
        TOV_ASSERT(kModule, !u->entered);
        u->vars.emplace_back();
        var = &u->vars.back();
        var->tag = a->tag;
      }
      // Clears what an earlier sibling left at this level; otherwise inlined calls below this
      // entry would be credited to that sibling.
      stack[level] = nullptr;
    }
    tov_vma low = 0, high = 0;
    bool relative = false;
    for (const auto &[name, form] : a->attrs) {
      dw_attr attr;
      attr.name = name;
      if (!take_attribute(&attr, form, u, &r)) return false;
      if (func != nullptr) {
        switch (name) {
          case DW_AT_name:
            if (func->name == nullptr) func->name = attr.str;
            break;
          case DW_AT_linkage_name:
          case DW_AT_MIPS_linkage_name:
            func->name = attr.str;
            break;
          case DW_AT_abstract_origin:
          case DW_AT_specification:
            func->name = find_abstract_instance_name(u, attr, kMaxNameDepth);
            break;
          case DW_AT_decl_file: {
            bool known;
            // Needs the line table for its file list, which is why `prepare_unit` runs the line
            // program before this scan.
            func->file = join_file_name(u->line_table.get(), attr.val, &known);
            func->has_file = true;
            break;
          }
          case DW_AT_decl_line:
            func->line = static_cast<uint32_t>(attr.val);
            break;
          case DW_AT_call_file: {
            bool known;
            func->caller_file = join_file_name(u->line_table.get(), attr.val, &known);
            func->has_caller_file = true;
            break;
          }
          case DW_AT_call_line:
            func->caller_line = static_cast<uint32_t>(attr.val);
            break;
          case DW_AT_low_pc:
            low = static_cast<tov_vma>(attr.val);
            break;
          case DW_AT_high_pc:
            high = static_cast<tov_vma>(attr.val);
            relative = attr.form != DW_FORM_addr;
            break;
          case DW_AT_ranges:
            if (!load_ranges(u, &func->ranges, attr.val)) return false;
            break;
          default:
            break;
        }
      } else if (var != nullptr) {
        switch (name) {
          case DW_AT_name:
            var->name = attr.str;
            break;
          case DW_AT_decl_file: {
            bool known;
            var->file = join_file_name(u->line_table.get(), attr.val, &known);
            var->has_file = true;
            break;
          }
          case DW_AT_decl_line:
            var->line = static_cast<uint32_t>(attr.val);
            break;
          case DW_AT_external:
            if (attr.val != 0) var->stack = false;
            break;
          case DW_AT_location:
            switch (attr.form) {
              case DW_FORM_block1:
              case DW_FORM_block2:
              case DW_FORM_block4:
              case DW_FORM_block:
              case DW_FORM_exprloc:
                if (attr.blob.size != 0 && attr.blob.data[0] == DW_OP_addr) {
                  var->stack = false;
                  // A static address is one opcode byte plus the address, 5 bytes for 4-byte
                  // addresses. A longer expression still marks the variable as not on the stack,
                  // but its address stays 0.
                  if (attr.blob.size == uint64_t{u->addr_size} + 1) {
                    dw_reader b;
                    b.base = attr.blob.data;
                    b.end = attr.blob.size;
                    b.pos = 1;
                    b.t = r.t;
                    var->addr = read_address(c, &b, u->addr_size);
                  }
                }
                break;
              default:
                break;
            }
            break;
          default:
            break;
        }
      }
    }
    if (func != nullptr) {
      if (relative) high += low;
      if (high != 0) add_range(&func->ranges, low, high);
    }
    if (a->has_children) {
      ++level;
      if (level >= stack.size()) stack.resize(stack.size() * 2, nullptr);
      stack[level] = nullptr;
    }
  }
  return true;
}

// Does the costly reading once per unit. The line program must come first, since the entry scan
// resolves file numbers through its table. A unit without a line program is marked bad.
bool prepare_unit(dw_unit *u) {
  if (u->error) return false;
  if (u->line_table != nullptr) return true;
  if (!u->stmtlist) {
    u->error = true;
    return false;
  }
  u->line_table = run_line_program(u);
  if (u->line_table == nullptr) {
    u->error = true;
    return false;
  }
  if (u->first_child < u->end && !scan_unit_for_symbols(u)) {
    u->error = true;
    return false;
  }
  return true;
}

dw_func *function_lookup(dw_unit *u, tov_vma addr) {
  dw_func *best = nullptr;
  for (auto it = u->funcs.rbegin(); it != u->funcs.rend(); ++it) {
    for (const dw_range &x : it->ranges.r) {
      // The narrower range wins, so an inlined call beats the function around it: for 0x124,
      // 0x120-0x130 is chosen over 0x100-0x200. The strict comparison leaves ties with the
      // function read later, as the walk runs backwards.
      if (x.low <= addr && addr < x.high &&
          (best == nullptr || x.high - x.low < best->ranges.first_size())) {
        best = &*it;
      }
    }
  }
  return best;
}

bool unit_lookup(dw_unit *u, tov_vma addr, const char **file, const char **function,
                 uint32_t *line, uint32_t *discriminator) {
  if (!prepare_unit(u)) return false;
  dw_func *f = function_lookup(u, addr);
  if (f != nullptr) {
    *function = f->name;
    // Remembers where `_tov_dwarf2_inliner_step` has to start; for a function that was not inlined
    // the chain stays empty.
    if (f->tag == DW_TAG_inlined_subroutine) u->cache->inline_chain = f;
  }
  bool found_line = lines_lookup(u->line_table.get(), addr, file, line, discriminator);
  if (!found_line) *file = nullptr;
  // Either half is enough for success, so a caller may get a function without a line or a line
  // without a function.
  return f != nullptr || found_line;
}

bool unit_symbol_line(dw_unit *u, tov_symbol *sym, tov_vma addr, const char **file,
                      uint32_t *line) {
  if (!prepare_unit(u)) return false;
  const char *name = sym->name != nullptr ? sym->name : "";
  if (sym->flags & TOVSYM_FUNCTION) {
    dw_func *best = nullptr;
    for (auto it = u->funcs.rbegin(); it != u->funcs.rend(); ++it) {
      dw_func &f = *it;
      if ((f.sec != nullptr && f.sec != sym->section) || f.name == nullptr ||
          std::strcmp(f.name, name) != 0)
        continue;
      for (const dw_range &x : f.ranges.r)
        if (x.low <= addr && addr < x.high &&
            (best == nullptr || x.high - x.low < best->ranges.first_size()))
          best = &f;
    }
    if (best == nullptr) return false;
    // Ties the function to the section of its first match. Later queries for a symbol of the same
    // name in another section then pass it over.
    best->sec = sym->section;
    *file = best->has_file ? best->file.c_str() : nullptr;
    *line = best->line;
    return true;
  }
  for (auto it = u->vars.rbegin(); it != u->vars.rend(); ++it) {
    dw_var &v = *it;
    // The address must match exactly, as no size is kept for variables, and an entry without a
    // declaration file could give no useful answer.
    if (v.stack || !v.has_file || v.name == nullptr || v.addr != addr ||
        (v.sec != nullptr && v.sec != sym->section) || std::strcmp(v.name, name) != 0)
      continue;
    v.sec = sym->section;
    *file = v.file.c_str();
    *line = v.line;
    return true;
  }
  return false;
}

bool build_name_tables(dw_cache *c) {
  // Units parsed since the last build, oldest first.
  for (size_t i = c->named_units; i < c->units.size(); ++i) {
    dw_unit *u = c->units[i].get();
    TOV_ASSERT(kModule, c->name_state != 2);
    if (!prepare_unit(u)) {
      // The tables are given up; every later symbol query walks the units.
      c->name_state = 2;
      return false;
    }
    TOV_ASSERT(kModule, !u->entered);
    for (dw_func &f : u->funcs)
      if (f.name != nullptr) c->func_table[f.name].push_back(&f);
    for (dw_var &v : u->vars)
      if (!v.stack && v.has_file && v.name != nullptr) c->var_table[v.name].push_back(&v);
    u->entered = true;
  }
  c->named_units = c->units.size();
  return true;
}

// Creates the cache on the first query.
bool load_info(tov *file, const tov_dwarf2_section_names *names, tov_symbol **symbols,
               void **slot) {
  // A filled slot is enough, even one left by a failed load: its `info.data` is null, so
  // `find_line` answers false without searching for the sections again.
  if (*slot != nullptr) return true;
  auto *c = new dw_cache;
  c->names = names;
  c->symbols = symbols;
  *slot = c;
  tov *debug = file;
  tov_section *first = first_info_section(debug, names);
  if (first == nullptr) {
    char *path = tov_find_debug_file(file, nullptr);
    if (path == nullptr) return false;
    debug = tov_open_read(path, nullptr);
    if (debug == nullptr) {
      std::free(path);
      return false;
    }
    if (!tov_recognize_format(debug, tov_format_object) ||
        (first = first_info_section(debug, names)) == nullptr) {
      tov_close_file(debug);
      std::free(path);
      return false;
    }
    // Set after the last failure path, since the paths above close the file themselves.
    c->close_debug_file = true;
  }
  c->debug_file = debug;
  size_t count = 0;
  uint64_t total = 0;
  for (tov_section *s = first; s != nullptr; s = next_info_section(s, names)) {
    ++count;
    total += s->size;
  }
  if (count == 1) {
    if (!load_section(c, TOV_DWARF2_INFO, 0, &c->info)) return false;
  } else {
    // Several sections are joined into one buffer in list order, so the unit walk can treat them
    // as one. `current_section` and `current_start` keep track of which part a unit came from.
    auto *buffer = static_cast<uint8_t *>(tov_heap_alloc(total != 0 ? total : 1));
    if (buffer == nullptr) return false;
    uint64_t at = 0;
    for (tov_section *s = first; s != nullptr; s = next_info_section(s, names)) {
      if (s->size == 0) continue;
      uint8_t *part = tov_relocated_section_contents(debug, s, nullptr, symbols);
      if (part == nullptr) {
        std::free(buffer);
        return false;
      }
      std::memcpy(buffer + at, part, s->size);
      std::free(part);
      at += s->size;
    }
    c->info = {buffer, total, true};
  }
  c->reading = c->info.size != 0;
  c->pos = 0;
  c->current_section = first;
  c->current_start = 0;
  return true;
}

// The temporary addresses the sections of a relocatable object get for the
// time of one query; the destructor puts them back.
struct placement_guard {
  dw_cache *c;
  bool active = false;
  ~placement_guard() {
    if (!active) return;
    // Zero is the right value to restore, because `place_sections` leaves out sections that
    // already had an address.
    for (auto &[s, address] : c->placed) s->vma = 0;
  }
};

bool place_sections(tov *file, dw_cache *c, placement_guard *guard) {
  // Executables and shared objects have final addresses. In a relocatable object the sections may
  // all start at 0 and would be indistinguishable by address.
  if (file->flags & (TOV_EXEC_P | TOV_DYNAMIC)) return true;
  if (!c->placement_done) {
    tov_vma running = 0, debug_running = 0;
    bool first = true;
    for (tov_section *s = file->sections; s != nullptr; s = s->next) {
      if (s->vma != 0 || section_size(s) == 0) continue;
      bool info = std::strcmp(s->name, c->names[TOV_DWARF2_INFO].name) == 0 ||
                  std::strncmp(s->name, kLinkonceInfo, std::strlen(kLinkonceInfo)) == 0;
      if (!info && !(s->flags & SEC_LOAD)) continue;
      tov_vma address;
      if (info) {
        TOV_ASSERT(kModule, s->alignment_power == 0);
        // Entry sections are laid end to end from 0 on a count of their own, so they take no room
        // among the loaded sections.
        address = debug_running;
        debug_running += section_size(s);
      } else if (first) {
        address = 0;
        running = section_size(s);
        first = false;
      } else {
        uint32_t power = s->alignment_power < 32 ? s->alignment_power : 31;
        tov_vma align = tov_vma{1} << power;
        // Rounds up to the alignment: with `running` at 0x13 and power 2 this is (0x13 + 3) & ~3 =
        // 0x14.
        address = (running + align - 1) & ~(align - 1);
        running = address + section_size(s);
      }
      c->placed.emplace_back(s, address);
    }
    c->placement_done = true;
  }
  // Set before the first address is changed, so each way out of the query restores them.
  guard->active = true;
  for (auto &[s, address] : c->placed) s->vma = address;
  return true;
}

enum class mode { nearest, symbol };

bool find_line(tov *file, tov_section *section, tov_vma offset, tov_symbol *symbol,
               const char **out_file, const char **out_function, uint32_t *out_line,
               uint32_t *out_discriminator, void **slot) {
  mode m;
  if (section != nullptr && out_function != nullptr && symbol == nullptr)
    m = mode::nearest;
  else if (symbol != nullptr && section == nullptr && offset == 0 && out_function == nullptr)
    m = mode::symbol;
  else
    TOV_ABORT(kModule, "find_line");
  auto *c = static_cast<dw_cache *>(*slot);
  placement_guard guard{c};
  if (!place_sections(file, c, &guard)) return false;
  if (m == mode::symbol) {
    offset = symbol->value;
    section = symbol->section;
  }
  if (section == nullptr) return false;
  tov_vma addr = offset;
  // A section already assigned to an output section is addressed by its place there, otherwise by
  // its own address, which may be the temporary one just set.
  if (section->output_section != nullptr)
    addr += section->output_offset + section->output_section->vma;
  else
    addr += section->vma;
  if (c->info.data == nullptr) return false;
  // Cleared so that inliner steps after this query cannot continue the chain of an earlier one.
  c->inline_chain = nullptr;
  const char *unused_function = nullptr;
  const char **function = out_function != nullptr ? out_function : &unused_function;

  bool is_function = m == mode::symbol && (symbol->flags & TOVSYM_FUNCTION) != 0;
  if (m == mode::symbol) {
    if (c->name_state == 0) {
      // The first 100 symbol queries walk the units; the next one switches to the name tables,
      // whose building has to prepare all units parsed so far.
      if (c->symbol_queries < kWalkQueries) {
        ++c->symbol_queries;
      } else {
        c->name_state = 1;
      }
    }
    // Runs on each symbol query in this state, to enter units parsed since the last one. If it
    // fails, the state is 2 and control falls through to the walk below.
    if (c->name_state == 1 && build_name_tables(c)) {
      const char *name = symbol->name != nullptr ? symbol->name : "";
      if (is_function) {
        auto it = c->func_table.find(name);
        dw_func *best = nullptr;
        if (it != c->func_table.end()) {
          for (auto f = it->second.rbegin(); f != it->second.rend(); ++f) {
            if ((*f)->sec != nullptr && (*f)->sec != symbol->section) continue;
            for (const dw_range &x : (*f)->ranges.r)
              if (x.low <= addr && addr < x.high &&
                  (best == nullptr || x.high - x.low < best->ranges.first_size()))
                best = *f;
          }
        }
        if (best != nullptr) {
          best->sec = symbol->section;
          *out_file = best->has_file ? best->file.c_str() : nullptr;
          *out_line = best->line;
          return true;
        }
      } else {
        auto it = c->var_table.find(name);
        if (it != c->var_table.end()) {
          for (auto v = it->second.rbegin(); v != it->second.rend(); ++v) {
            if ((*v)->addr != addr || ((*v)->sec != nullptr && (*v)->sec != symbol->section))
              continue;
            (*v)->sec = symbol->section;
            *out_file = (*v)->file.c_str();
            *out_line = (*v)->line;
            return true;
          }
        }
      }
      goto read_more;  // the parsed units are all in the tables
    }
  }

  // The units parsed so far, newest first.
  for (auto it = c->units.rbegin(); it != c->units.rend(); ++it) {
    dw_unit *u = it->get();
    if (m == mode::symbol) {
      // The unit's ranges describe code, so they can rule out a function but not a variable. A
      // unit without ranges has to be tried.
      if (is_function && u->ranges.has() && (u->error || !u->ranges.covers(addr))) continue;
      if (unit_symbol_line(u, symbol, addr, out_file, out_line)) return true;
    } else {
      if (u->ranges.has() && (u->error || !u->ranges.covers(addr))) continue;
      if (unit_lookup(u, addr, out_file, function, out_line, out_discriminator)) return true;
    }
  }

read_more:
  while (c->reading && c->pos < c->info.size) {
    bool skipped = false;
    std::unique_ptr<dw_unit> parsed = parse_unit(c, &skipped);
    // A bad header fails this query, but `parse_unit` has in general moved the position on, so the
    // next query resumes behind the bad unit.
    if (parsed == nullptr && !skipped) return false;
    dw_unit *u = parsed.get();
    // Stored before the lookup, so the unit is kept whatever the result. `u` stays valid because
    // the move hands over the pointer and not the unit.
    if (u != nullptr) c->units.push_back(std::move(parsed));
    // The next `.debug_info`-like section starts where this one ends.
    if (c->current_section != nullptr && c->pos - c->current_start == c->current_section->size) {
      c->current_section = next_info_section(c->current_section, c->names);
      // Units parsed from now on take this as `section_start`, the base for section-relative
      // references.
      c->current_start = c->pos;
    }
    if (u == nullptr) continue;
    if (m == mode::symbol) {
      if (is_function && u->ranges.has() && (u->error || !u->ranges.covers(addr))) continue;
      if (unit_symbol_line(u, symbol, addr, out_file, out_line)) return true;
    } else {
      if (u->ranges.has() && (u->error || !u->ranges.covers(addr))) continue;
      if (unit_lookup(u, addr, out_file, function, out_line, out_discriminator)) return true;
    }
  }
  return false;
}

void check_addr_size(uint32_t addr_size) {
  TOV_ASSERT(kModule, addr_size == 0 || addr_size == 4 || addr_size == 8);
}

}  // namespace

bool _tov_dwarf2_nearest_line(tov *file, const tov_dwarf2_section_names *names,
                              tov_section *section, tov_symbol **symbols, tov_vma offset,
                              const char **file_name, const char **function, uint32_t *line,
                              uint32_t *discriminator, uint32_t addr_size, void **slot) {
  *file_name = nullptr;
  if (function != nullptr) *function = nullptr;
  *line = 0;
  if (discriminator != nullptr) *discriminator = 0;
  check_addr_size(addr_size);
  // `file_name` and `line` were already written above and must not be null; `discriminator` may
  // be. A null `function` is refused here because `find_line` uses it to tell the two kinds of
  // query apart.
  if (file == nullptr || slot == nullptr || section == nullptr || function == nullptr)
    return false;
  if (names == nullptr) names = tov_dwarf2_debug_sections;
  if (!load_info(file, names, symbols, slot)) return false;
  return find_line(file, section, offset, nullptr, file_name, function, line, discriminator,
                   slot);
}

bool _tov_dwarf2_symbol_line(tov *file, tov_symbol **symbols, tov_symbol *symbol,
                             const char **file_name, uint32_t *line, uint32_t *discriminator,
                             uint32_t addr_size, void **slot) {
  *file_name = nullptr;
  *line = 0;
  if (discriminator != nullptr) *discriminator = 0;
  check_addr_size(addr_size);
  if (file == nullptr || slot == nullptr || symbol == nullptr) return false;
  if (!load_info(file, tov_dwarf2_debug_sections, symbols, slot)) return false;
  // The null section, zero offset and null function select the symbol mode of `find_line`, which
  // takes the section and the offset from the symbol.
  return find_line(file, nullptr, 0, symbol, file_name, nullptr, line, discriminator, slot);
}

// Each call reports one call site and moves outwards, starting from the last nearest-line query.
// If `g` was inlined into `f`, the first call gives `f` with the line of the call, and the second
// returns false because `f` has no caller.
bool _tov_dwarf2_inliner_step(tov *, const char **file_name, const char **function,
                              uint32_t *line, void **slot) {
  if (slot == nullptr || *slot == nullptr) return false;
  auto *c = static_cast<dw_cache *>(*slot);
  dw_func *f = c->inline_chain;
  if (f == nullptr || f->caller_func == nullptr) return false;
  *file_name = f->has_caller_file ? f->caller_file.c_str() : nullptr;
  *function = f->caller_func->name;
  *line = f->caller_line;
  c->inline_chain = f->caller_func;
  return true;
}

// Frees the whole cache, and closes the separate debug file if one was opened. File and function
// names returned by earlier queries point into the cache and end with it.
void _tov_dwarf2_release(tov *file, void **slot) {
  if (file == nullptr || slot == nullptr || *slot == nullptr) return;
  delete static_cast<dw_cache *>(*slot);
  *slot = nullptr;
}
