// The template's record rules and bounded writers, and the fill patterns
// (see tov/dinit-layout.h).
#include "tov/dinit-layout.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tov/elf.h"
#include "tov/linker.h"
#include "tov/section.h"

namespace {

constexpr uint32_t kBssForm = SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_DATA | SEC_HAS_CONTENTS;

bool has_attribute(const tov_section *s, vemo_attribute_mask bits) {
  return (vemo_attributes_from_flags(s) & bits) != 0;
}

void put32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

uint64_t round_up(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

size_t room(const vemo_dinit_cursor *c) {
  return c->at != nullptr && c->end > c->at ? size_t(c->end - c->at) : 0;
}

// The data list's names for the header mark, made on the first question.
// The questions are about the output's sections, a handful against the
// tens of thousands of names a large link's data list holds: the first
// question takes the output's section names as the candidates and walks
// the list once, looking up only the names whose length some candidate
// has.  A question about any other name (an output section made or renamed
// since) is answered from a table of all the list's names, made then: one
// open-addressed array of (hash, name), sized once for the list.
struct cover_names {
  bool built = false;
  size_t count = 0;  // names in the list
  // The output's section names, and whether the list names each.
  std::vector<std::string> candidate_names;
  std::unordered_map<std::string_view, bool> candidates;
  uint64_t candidate_lengths = 0;  // bit n: a candidate of length n (63: 63 or more)
  bool all_built = false;
  std::vector<std::pair<uint32_t, const char *>> slots;  // empty: null name

  static uint64_t length_bit(size_t n) { return uint64_t{1} << (n < 63 ? n : 63); }
  static uint32_t hash(const char *name) {
    uint32_t h = 2166136261u;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
      h = (h ^ *p) * 16777619u;
    return h;
  }
  // The slot of `name`: where it is, or the empty slot where it goes.
  std::pair<uint32_t, const char *> &slot(const char *name, uint32_t h) {
    const size_t mask = slots.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      auto &e = slots[i];
      if (e.second == nullptr || (e.first == h && std::strcmp(e.second, name) == 0)) return e;
    }
  }
  void build(const vemo_section_node *list, const tov *output) {
    candidate_names.clear();
    candidates.clear();
    candidate_lengths = 0;
    for (const tov_section *os = output ? output->sections : nullptr; os; os = os->next)
      if (os->name != nullptr) candidate_names.emplace_back(os->name);
    candidates.reserve(candidate_names.size());
    for (const std::string &n : candidate_names) {
      candidates.emplace(n, false);
      candidate_lengths |= length_bit(n.size());
    }
    count = 0;
    for (const vemo_section_node *e = list; e; e = e->next) {
      if (e->section == nullptr || e->sec()->name == nullptr) continue;
      ++count;
      const std::string_view name(e->sec()->name);
      if (!(candidate_lengths & length_bit(name.size()))) continue;
      auto at = candidates.find(name);
      if (at != candidates.end()) at->second = true;
    }
    built = true;
  }
  void build_all(const vemo_section_node *list) {
    size_t size = 16;
    while (size < 2 * count) size *= 2;
    slots.assign(size, {0, nullptr});
    for (const vemo_section_node *e = list; e; e = e->next) {
      if (e->section == nullptr || e->sec()->name == nullptr) continue;
      const char *name = e->sec()->name;
      uint32_t h = hash(name);
      auto &at = slot(name, h);
      if (at.second == nullptr) at = {h, name};
    }
    all_built = true;
  }
  bool contains(const char *name, const vemo_section_node *list) {
    if (count == 0) return false;
    auto at = candidates.find(std::string_view(name));
    if (at != candidates.end()) return at->second;
    if (!all_built) build_all(list);
    return slot(name, hash(name)).second != nullptr;
  }
  void clear() {
    candidate_names.clear();
    candidates.clear();
    candidate_lengths = 0;
    slots.clear();
    count = 0;
    built = all_built = false;
  }
};
cover_names &cover() {
  static cover_names c;
  return c;
}

}  // namespace

bool vemo_dinit_is_bss_like(const tov_section *s) { return (s->flags & kBssForm) == SEC_ALLOC; }

bool vemo_dinit_passed_over(const tov_section *s) {
  if (s == nullptr || (s->flags & SEC_EXCLUDE)) return true;
  // The loader fills .dynbss by copy relocations before start-up runs:
  // clearing it there would undo them.
  return (s->flags & SEC_LINKER_CREATED) && s->name != nullptr &&
         (std::strncmp(s->name, ".note", 5) == 0 || std::strcmp(s->name, ".dynbss") == 0);
}

bool vemo_dinit_not_initialised(const tov_section *s) {
  if (s->flags & SEC_NEVER_LOAD) return true;
  return vemo_dinit_is_bss_like(s) && has_attribute(s, VEMO_ATTR_PERSIST);
}

bool vemo_dinit_clear_rule(const tov_section *s) {
  return s->size != 0 && vemo_dinit_is_bss_like(s) &&
         !has_attribute(s, VEMO_ATTR_PERSIST | VEMO_ATTR_HEAP | VEMO_ATTR_STACK);
}

bool vemo_dinit_data_copy_rule(const tov_section *s) {
  const uint32_t f = s->flags;
  return s->size != 0 && ((f & (SEC_ALLOC | SEC_DATA)) == (SEC_ALLOC | SEC_DATA) ||
                          ((f & SEC_ALLOC) && has_attribute(s, VEMO_ATTR_RAMFUNC)));
}

bool vemo_dinit_needs_clear(const tov_section *s) {
  if (vemo_dinit_passed_over(s) || vemo_dinit_not_initialised(s)) return false;
  return vemo_dinit_clear_rule(s);
}

bool vemo_dinit_needs_data_copy(const tov_section *s) {
  if (vemo_dinit_passed_over(s) || vemo_dinit_not_initialised(s)) return false;
  return vemo_dinit_data_copy_rule(s);
}

// The code list is not checked for never-load: a code section is copied
// whenever it is allocated code outside user-defined memory.
bool vemo_dinit_needs_code_copy(const tov_section *s) {
  if (vemo_dinit_passed_over(s) || s->size == 0) return false;
  return (s->flags & (SEC_ALLOC | SEC_CODE)) == (SEC_ALLOC | SEC_CODE) &&
         !has_attribute(s, VEMO_ATTR_MEMORY);
}

uint64_t vemo_dinit_copy_record_bytes(uint64_t count) {
  return VEMO_DINIT_HEADER_BYTES + round_up(count, 4);
}

uint64_t vemo_dinit_data_section_bytes(const tov_section *s) {
  if (vemo_dinit_passed_over(s) || vemo_dinit_not_initialised(s)) return 0;
  uint64_t n = 0;
  if (vemo_dinit_clear_rule(s)) n += VEMO_DINIT_HEADER_BYTES;
  if (vemo_dinit_data_copy_rule(s)) n += vemo_dinit_copy_record_bytes(s->size);
  return n;
}

uint64_t vemo_dinit_code_section_bytes(const tov_section *s) {
  return vemo_dinit_needs_code_copy(s) ? vemo_dinit_copy_record_bytes(s->size) : 0;
}

uint64_t vemo_dinit_tail_bytes(int code_in_dinit) {
  return code_in_dinit ? 2 * VEMO_DINIT_WORD_BYTES : VEMO_DINIT_WORD_BYTES;
}

uint64_t vemo_dinit_round_size(uint64_t used) { return round_up(used, VEMO_DINIT_SIZE_ALIGN); }

uint64_t vemo_dinit_needed_bytes(const vemo_section_node *data, const vemo_section_node *code,
                                 int code_in_dinit) {
  uint64_t n = 0;
  for (const vemo_section_node *e = data ? data->next : nullptr; e; e = e->next)
    if (e->section) n += vemo_dinit_data_section_bytes(e->sec());
  if (code_in_dinit)
    for (const vemo_section_node *e = code ? code->next : nullptr; e; e = e->next)
      if (e->section) n += vemo_dinit_code_section_bytes(e->sec());
  return n + vemo_dinit_tail_bytes(code_in_dinit);
}

bool vemo_dinit_put_record(vemo_dinit_cursor *c, uint32_t address, uint32_t count,
                           uint32_t kind) {
  if (room(c) < VEMO_DINIT_HEADER_BYTES) return false;
  put32(c->at, address);
  put32(c->at + 4, count);
  put32(c->at + 8, kind);
  c->at += VEMO_DINIT_HEADER_BYTES;
  return true;
}

bool vemo_dinit_put_contents(vemo_dinit_cursor *c, const uint8_t *bytes, uint32_t count) {
  const uint64_t padded = round_up(count, 4);
  if (room(c) < padded || (count != 0 && bytes == nullptr)) return false;
  if (count != 0) std::memcpy(c->at, bytes, count);
  std::memset(c->at + count, 0, size_t(padded - count));
  c->at += padded;
  return true;
}

bool vemo_dinit_put_word(vemo_dinit_cursor *c, uint32_t word) {
  if (room(c) < VEMO_DINIT_WORD_BYTES) return false;
  put32(c->at, word);
  c->at += VEMO_DINIT_WORD_BYTES;
  return true;
}

void vemo_dinit_mark_copied(tov_section *s) {
  if (s == nullptr) return;
  s->flags = (s->flags & ~uint32_t{SEC_LOAD}) | SEC_NEVER_LOAD;
  tov_section *os = s->output_section;
  if (os == nullptr || tov_is_abs_section(os)) return;
  os->flags = (os->flags & ~uint32_t{SEC_LOAD}) | SEC_NEVER_LOAD;
  if (tov_elf_section_data *esd = tov_elf_section_data_of(os))
    esd->this_hdr.sh_flags |= SHF_VEMO_NOLOAD;
}

namespace {

bool in_output(const tov_section *s) {
  return s->output_section != nullptr && !tov_is_abs_section(s->output_section);
}

uint32_t run_address(const tov_section *s) { return s->output_section->vma + s->output_offset; }

struct template_walk {
  const uint8_t *start;
  vemo_dinit_cursor cursor;
  vemo_dinit_read_fn read;
  void *read_data;
  vemo_dinit_result result;

  bool fail(vemo_dinit_status status, tov_section *s) {
    result.status = status;
    result.section = s;
    return false;
  }

  uint32_t offset() const { return uint32_t(cursor.at - start); }

  // With -D each record is traced with the template offset it goes to.
  void trace(const tov_section *s, const char *kind) const {
    if (vemo_debug)
      std::printf("  %s (%s), size = %x bytes, template addr = %x\n", s->name, kind,
                  unsigned(s->size), unsigned(offset()));
  }

  bool copy(tov_section *s) {
    const uint32_t n = s->size;
    trace(s, "data");
    // With room for the record the bytes are read straight into their
    // place behind its header (a read fills all it is asked for or fails,
    // and a failed template is never written out); only a record that does
    // not fit goes through a buffer, so that an unreadable section is still
    // told from a full template.
    const uint64_t record = vemo_dinit_copy_record_bytes(n);
    if (size_t(cursor.end - cursor.at) >= record) {
      uint8_t *bytes = cursor.at + VEMO_DINIT_HEADER_BYTES;
      if (!read(s, bytes, n, read_data)) return fail(VEMO_DINIT_UNREADABLE, s);
      vemo_dinit_put_record(&cursor, run_address(s), n, VEMO_DINIT_COPY);
      std::memset(bytes + n, 0, size_t(record - VEMO_DINIT_HEADER_BYTES - n));
      cursor.at += record - VEMO_DINIT_HEADER_BYTES;
      vemo_dinit_mark_copied(s);
      return true;
    }
    std::vector<uint8_t> bytes;
    try {
      bytes.resize(n);
    } catch (const std::bad_alloc &) {
      return fail(VEMO_DINIT_NO_MEMORY, s);
    }
    if (!read(s, bytes.data(), n, read_data)) return fail(VEMO_DINIT_UNREADABLE, s);
    // The header and the bytes go in together or not at all.
    if (size_t(cursor.end - cursor.at) < vemo_dinit_copy_record_bytes(n))
      return fail(VEMO_DINIT_NO_ROOM, s);
    vemo_dinit_put_record(&cursor, run_address(s), n, VEMO_DINIT_COPY);
    vemo_dinit_put_contents(&cursor, bytes.data(), n);
    vemo_dinit_mark_copied(s);
    return true;
  }

  bool data_section(tov_section *s) {
    if (vemo_dinit_passed_over(s) || !in_output(s)) return true;
    if (vemo_dinit_not_initialised(s)) {
      if (vemo_debug) std::printf("  %s (skipped), size = %x\n", s->name, unsigned(s->size));
      return true;
    }
    // Neither passed over nor uninitialised: what is left of each rule.
    if (vemo_dinit_clear_rule(s)) {
      trace(s, "bss");
      if (!vemo_dinit_put_record(&cursor, run_address(s), s->size, VEMO_DINIT_CLEAR))
        return fail(VEMO_DINIT_NO_ROOM, s);
    }
    return !vemo_dinit_data_copy_rule(s) || copy(s);
  }

  bool code_section(tov_section *s) {
    if (vemo_dinit_passed_over(s) || !in_output(s)) return true;
    return !vemo_dinit_needs_code_copy(s) || copy(s);
  }
};

}  // namespace

vemo_dinit_result vemo_dinit_build_template(uint8_t *buffer, uint32_t size,
                                            const vemo_section_node *data,
                                            const vemo_section_node *code, int code_in_dinit,
                                            const uint32_t *entry, vemo_dinit_read_fn read,
                                            void *read_data) {
  // Every byte shifted left by one, eight at a time (the bit shifted out
  // of each byte is masked off its neighbour), then the rest.
  uint32_t i = 0;
  for (; size - i >= 8; i += 8) {
    uint64_t word;
    std::memcpy(&word, buffer + i, 8);
    word = (word << 1) & 0xfefefefefefefefeull;
    std::memcpy(buffer + i, &word, 8);
  }
  for (; i < size; ++i) buffer[i] = uint8_t(buffer[i] << 1);
  template_walk w{buffer, {buffer, buffer + size}, read, read_data, {VEMO_DINIT_DONE, nullptr, 0}};
  bool ok = true;
  for (const vemo_section_node *e = data ? data->next : nullptr; ok && e; e = e->next)
    if (e->section) ok = w.data_section(e->sec());
  if (code_in_dinit && ok && vemo_debug) std::printf("\nProcessing data sections:\n");
  if (code_in_dinit)
    for (const vemo_section_node *e = code ? code->next : nullptr; ok && e; e = e->next)
      if (e->section) ok = w.code_section(e->sec());
  if (ok && !vemo_dinit_put_word(&w.cursor, 0)) ok = w.fail(VEMO_DINIT_NO_ROOM, nullptr);
  if (ok && code_in_dinit) {
    if (entry == nullptr)
      ok = w.fail(VEMO_DINIT_NO_ENTRY, nullptr);
    else if (!vemo_dinit_put_word(&w.cursor, *entry))
      ok = w.fail(VEMO_DINIT_NO_ROOM, nullptr);
  }
  w.result.used = uint32_t(w.cursor.at - buffer);
  return w.result;
}

bool vemo_dinit_entry_address(tov_link_info *info, uint32_t *address) {
  const char *name = vemo_entry_name();
  if (name == nullptr || info == nullptr || info->hash == nullptr) return false;
  tov_link_hash_entry *h = tov_link_hash_lookup(info->hash, name, false, false, true);
  if (h == nullptr || (h->type != tov_link_hash_defined && h->type != tov_link_hash_defweak))
    return false;
  const tov_section *s = h->def_section;
  if (s == nullptr || s->output_section == nullptr) return false;
  *address = h->def_value + s->output_offset + s->output_section->vma;
  return true;
}

const char *vemo_dinit_failure_text(vemo_dinit_status status) {
  switch (status) {
    case VEMO_DINIT_DONE: return "";
    case VEMO_DINIT_NO_ROOM: return "Link Error: data template %s has no room left for its records\n";
    case VEMO_DINIT_UNREADABLE: return "Link Error: can't load section %s contents\n";
    case VEMO_DINIT_NO_MEMORY: return "Link Error: not enough memory for section contents\n";
    case VEMO_DINIT_NO_ENTRY:
      return "Link Error: --code-in-dinit needs the address of the entry symbol %s, which is "
             "not defined\n";
  }
  return "";
}

int vemo_dinit_output_cover(const char *name) {
  // No template was made (data initialisation off, or a link the template
  // does not apply to): nothing is covered.
  if (!vemo_data_init_enabled || vemo_dinit_section == nullptr ||
      vemo_dinit_data_sections == nullptr)
    return 0;
  cover_names &c = cover();
  const vemo_section_node *list = vemo_dinit_data_sections->next;
  if (!c.built) {
    const tov_section *os = vemo_dinit_section->output_section;
    c.build(list, os != nullptr && !tov_is_abs_section(os) ? os->owner : nullptr);
  }
  if (c.count == 0) return 0;
  return name != nullptr && c.contains(name, list) ? 2 : 1;
}

void vemo_dinit_forget_names(void) { cover().clear(); }

// ---- fill ----------------------------------------------------------------

uint32_t vemo_fill_unit_bytes(uint32_t width) {
  return width == 1 || width == 2 || width == 8 ? width : 4;
}

bool vemo_fill_range_length(const vemo_fill_region *r, uint32_t *length) {
  const uint32_t start = uint32_t(r->range_start), end = uint32_t(r->range_end);
  if (end == 0) {
    *length = vemo_fill_unit_bytes(r->width);
    return true;
  }
  // A range up to the top of the address space holds 2^32 bytes, which no
  // section can: it is as bad as an end below the start.
  if (end < start || (start == 0 && end == 0xFFFFFFFFu)) return false;
  *length = end - start + 1;
  return true;
}

bool vemo_fill_block_span(uint32_t start, uint32_t length, uint32_t *fill_start,
                          uint32_t *fill_length) {
  const uint64_t end = uint64_t(start) + length;
  const uint64_t s = round_up(start, 4);
  if (s >= end) return false;
  *fill_start = uint32_t(s);
  *fill_length = uint32_t(end - s);
  return true;
}

void vemo_fill_write_pattern(const vemo_fill_region *r, uint8_t *buffer, uint32_t length,
                             uint64_t *position) {
  const uint64_t list = uint64_t(r->width) * r->value_count;
  if (r->values != nullptr && list != 0) {
    uint64_t p = *position % list;
    for (uint32_t i = 0; i < length; ++i) {
      buffer[i] = r->values[p];
      if (++p == list) p = 0;
    }
    *position = p;
    return;
  }
  const uint32_t unit = vemo_fill_unit_bytes(r->width);
  const uint64_t mask = unit == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * unit)) - 1;
  const uint64_t step = uint64_t(r->increment) & mask;
  uint64_t v = r->value;
  for (uint64_t at = 0; at < length; at += unit, v += step)
    for (uint32_t b = 0; b < unit && at + b < length; ++b) buffer[at + b] = uint8_t(v >> (8 * b));
}

tov_section *vemo_fill_write_region(const vemo_fill_region *r, vemo_fill_write_fn write,
                                    void *data) {
  uint64_t position = 0;
  for (const vemo_section_node *e = r->fill_sections ? r->fill_sections->next : nullptr; e;
       e = e->next) {
    tov_section *s = e->sec();
    if (s == nullptr || s->contents == nullptr) continue;
    vemo_fill_write_pattern(r, s->contents, s->size, &position);
    if (!write(s, s->contents, s->size, data)) return s;
  }
  return nullptr;
}
