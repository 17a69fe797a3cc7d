// Smart-io merging and the floating-point ABI filter (see lk/vemo_smartio.h).
#include "lk/vemo_smartio.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lk/config.h"
#include "lk/device.h"
#include "lk/eelf32vemo.h"
#include "lk/lklang.h"
#include "lk/messages.h"
#include "tov/elf-attrs.h"
#include "tov/elf.h"
#include "tov/linker.h"
#include "tov/section.h"

namespace {

// A recorded reference: a variant symbol that an archive member defines.
struct smart_io_ref {
  const char *symbol;  // borrowed
  const char *file;    // borrowed
};

struct family_row {
  const char *function;  // for reference; the merge works on the prefix
  const char *prefix;
  std::vector<smart_io_ref> refs;  // oldest first; walked newest first
  std::unordered_set<std::string_view> recorded;
};

family_row family_table[] = {
    {"do_print", "_do_print", {}, {}},     {"_ddo_print", "_do_print", {}, {}},
    {"printf", "_printf", {}, {}},         {"_printf", "__printf", {}, {}},
    {"_putfld", "__putfld", {}, {}},       {"_dprintf", "_printf", {}, {}},
    {"__dprintf", "__printf", {}, {}},     {"__dputfld", "__putfld", {}, {}},
    {"fprintf", "_fprintf", {}, {}},       {"_dfprintf", "_fprintf", {}, {}},
    {"sprintf", "_sprintf", {}, {}},       {"_dsprintf", "_sprintf", {}, {}},
    {"vprintf", "_vprintf", {}, {}},       {"_dvprintf", "_vprintf", {}, {}},
    {"vfprintf", "_vfprintf", {}, {}},     {"_dvfprintf", "_vfprintf", {}, {}},
    {"vsprintf", "_vsprintf", {}, {}},     {"_dvsprintf", "_vsprintf", {}, {}},
    {"snprintf", "_snprintf", {}, {}},     {"_dsnprintf", "_snprintf", {}, {}},
    {"vsnprintf", "_vsnprintf", {}, {}},   {"_dvsnprintf", "_vsnprintf", {}, {}},
    {"asprintf", "_asprintf", {}, {}},     {"_dasprintf", "_asprintf", {}, {}},
    {"vasprintf", "_vasprintf", {}, {}},   {"_dvasprintf", "_vasprintf", {}, {}},
    {"scanf", "_scanf", {}, {}},           {"_scanf", "__sscanf", {}, {}},
    {"_getfld", "__getfld", {}, {}},       {"_dscanf", "_scanf", {}, {}},
    {"__dscanf", "__sscanf", {}, {}},      {"__dgetfld", "__getfld", {}, {}},
    {"fscanf", "_fscanf", {}, {}},         {"_dfscanf", "_fscanf", {}, {}},
    {"sscanf", "_sscanf", {}, {}},         {"_dsscanf", "_sscanf", {}, {}},
    {"vsscanf", "_vsscanf", {}, {}},       {"_dvsscanf", "_vsscanf", {}, {}},
    {"vscanf", "_vscanf", {}, {}},         {"_dvscanf", "_vscanf", {}, {}},
    {"_ldtob", "__ldtob", {}, {}},         {"_genld", "__genld", {}, {}},
};
constexpr size_t kFamilyRows = sizeof family_table / sizeof family_table[0];
static_assert(kFamilyRows == 42, "the family table has 42 rows");

bool tracing() { return vemo_debug != 0; }

bool starts_with(const char *s, const char *prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}
bool ends_with(const char *s, const char *tail) {
  size_t n = std::strlen(s), m = std::strlen(tail);
  return n >= m && std::strcmp(s + n - m, tail) == 0;
}

// The first row of the prefix (references live there).
family_row *first_row_of(const char *prefix) {
  for (family_row &r : family_table)
    if (std::strcmp(r.prefix, prefix) == 0) return &r;
  return nullptr;
}

// One collected variant: its entry and the union of the sets so far.
struct mask_node {
  tov_link_hash_entry *entry;
  uint64_t set;
};

// One family's collection: the variants of its prefix in the order they
// are met, each with the union of the sets so far.
struct collect_state {
  const char *prefix;
  size_t prefix_length;
  std::vector<mask_node> masks;
};

// Every family's collection, in table order: rows sharing a prefix
// collect the same variants, so the first row of each prefix has one.
std::vector<collect_state> family_collections() {
  std::vector<collect_state> families;
  for (family_row &row : family_table)
    if (first_row_of(row.prefix) == &row)
      families.push_back({row.prefix, std::strlen(row.prefix), {}});
  return families;
}

// True for a character that starts some family prefix: most names start
// with none, and are passed over on their first character.
// (Made when the program starts, after the family table above: a walk of
// the link table asks it once per entry.)
const std::array<bool, 256> prefix_starts = [] {
  std::array<bool, 256> t{};
  for (const family_row &row : family_table) t[static_cast<unsigned char>(row.prefix[0])] = true;
  return t;
}();
bool starts_a_prefix(unsigned char c) { return prefix_starts[c]; }

// collect_variant for a name that starts a prefix.
[[gnu::noinline]] void collect_named_variant(std::vector<collect_state> &families, size_t from,
                                             tov_link_hash_entry *entry, const char *name) {
  for (size_t i = from; i < families.size(); ++i) {
    collect_state &st = families[i];
    if (std::strncmp(name, st.prefix, st.prefix_length) != 0) continue;
    uint64_t set = vemo_conversion_set(name + st.prefix_length);
    if (!st.masks.empty()) set |= st.masks.back().set;
    st.masks.push_back({entry, set});
  }
}

// Offers one entry to the collections from `from` on.  One pass over the
// table or the undefined list serves every family, and each family still
// sees its variants in that pass's order.
void collect_variant(std::vector<collect_state> &families, size_t from, tov_link_hash_entry *entry) {
  const char *name = entry->root.string;
  if (name == nullptr || !starts_a_prefix(static_cast<unsigned char>(name[0]))) return;
  collect_named_variant(families, from, entry, name);
}

struct table_walk {
  std::vector<collect_state> *families;
  size_t from;
};
bool collect_from_entry(tov_link_hash_entry *entry, void *data) {
  auto *w = static_cast<table_walk *>(data);
  collect_variant(*w->families, w->from, entry);
  return true;
}

// The collections from `from` on, emptied and filled by one walk over the
// link table.
void collect_from_table(tov_link_hash_table *hash, std::vector<collect_state> &families,
                        size_t from) {
  for (size_t i = from; i < families.size(); ++i) families[i].masks.clear();
  table_walk w{&families, from};
  tov_link_hash_walk(hash, collect_from_entry, &w);
}

// The collections from `from` on, emptied and filled by one walk over the
// undefined list up to its present tail.  True when the walk ended at the
// tail (not at a self-link or the list's end).
bool collect_from_undefs(tov_link_hash_table *hash, std::vector<collect_state> &families,
                         size_t from) {
  for (size_t i = from; i < families.size(); ++i) families[i].masks.clear();
  for (tov_link_hash_entry *h = hash->undefs, *tail = hash->undefs_tail; h; h = h->next_undef) {
    collect_variant(families, from, h);
    if (h == tail) return true;
    if (h->next_undef == h) break;
  }
  return false;
}

tov_link_hash_entry *follow(tov_link_hash_entry *h) {
  // Indirect and warning entries lead on; a cycle ends after as many steps
  // as any chain can have.
  for (int guard = 0; h && guard < 1 << 20 &&
                      (h->type == tov_link_hash_indirect || h->type == tov_link_hash_warning);
       ++guard)
    h = h->link;
  return h;
}

struct undefine_state {
  tov *object;
};
bool undefine_symbols_of(tov_link_hash_entry *h, void *data) {
  tov *object = static_cast<undefine_state *>(data)->object;
  if ((h->type == tov_link_hash_defined || h->type == tov_link_hash_defweak) &&
      h->def_section != nullptr && h->def_section->owner == object) {
    h->type = tov_link_hash_undefined;
    h->undef_file = nullptr;
  }
  return true;
}

// The object that defines a recorded variant, found through the variant's
// own definition (never by its file name alone: several members of
// different archives may share one).
tov *defining_object(const smart_io_ref &ref) {
  if (lk_link_info.hash == nullptr) return nullptr;
  tov_link_hash_entry *h = follow(tov_link_hash_lookup(lk_link_info.hash, ref.symbol, false, false, false));
  if (h == nullptr || (h->type != tov_link_hash_defined && h->type != tov_link_hash_defweak) ||
      h->def_section == nullptr)
    return nullptr;
  tov *owner = h->def_section->owner;
  if (owner == nullptr || owner->filename == nullptr || ref.file == nullptr ||
      std::strcmp(owner->filename, ref.file) != 0)
    return nullptr;
  return owner;
}

void remove_object(tov *object, const char *file) {
  if (tracing()) {
    std::printf("\nRemoving %s\n", file);
    std::printf("  %s had %d symbols\n", file, int(object->symbol_count));
  }
  undefine_state st{object};
  tov_link_hash_walk(lk_link_info.hash, undefine_symbols_of, &st);
  object->symbol_count = 0;
  _tov_reset_section_list(object);
}

// The final merge's second half for one merged name.  True when a variant
// pointed at the merged definition was a warning entry with a link: a walk
// over the table met its link in its place before, and meets it from now.
bool map_and_remove(const std::string &merged, tov_link_hash_entry *target,
                    const std::vector<mask_node> &masks) {
  // Which objects define the references is read before the variants are
  // pointed at the merged definition.
  struct pending {
    smart_io_ref ref;
    tov *object;
  };
  std::vector<pending> work;
  for (family_row &r : family_table) {
    if (first_row_of(r.prefix) != &r || !starts_with(merged.c_str(), r.prefix)) continue;
    for (auto it = r.refs.rbegin(); it != r.refs.rend(); ++it)
      work.push_back({*it, defining_object(*it)});
    r.refs.clear();
    r.recorded.clear();
  }
  bool walk_changed = false;
  for (const mask_node &m : masks) {
    if (tracing()) std::printf("\nMapping %s to %s\n", m.entry->root.string, merged.c_str());
    if (m.entry == target) continue;
    if (m.entry->type == tov_link_hash_warning && m.entry->link != nullptr) walk_changed = true;
    m.entry->type = tov_link_hash_defined;
    m.entry->def_section = target->def_section;
    m.entry->def_value = target->def_value;
  }
  const bool merged_s = ends_with(merged.c_str(), "_s");
  for (const pending &p : work) {
    if (merged_s && ends_with(p.ref.symbol, "_0")) {
      if (tracing()) std::fprintf(stderr, "*** Not removing %s\n", p.ref.file);
      continue;
    }
    if (merged == p.ref.symbol || p.object == nullptr) continue;
    // The object of the merged variant itself stays, whatever it is named.
    if (target->def_section && p.object == target->def_section->owner) continue;
    remove_object(p.object, p.ref.file);
  }
  return walk_changed;
}

}  // namespace

uint64_t vemo_conversion_set(const char *letters) {
  uint64_t set = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(letters); *p; ++p) {
    const int c = *p;
    int bit;
    if (c == '_') continue;
    if (c == '0')
      bit = 0;
    else if (c >= 'A' && c <= 'Z')
      bit = c - 'A' + 1;
    else if (c >= 'a' && c <= 'z')
      bit = c - 'a' + 27;
    else
      bit = c - 64 <= 26 ? c - 64 : c - 70;
    // Characters below '@' give a negative bit: taken modulo 64 like the
    // others, never a negative shift.
    set |= uint64_t{1} << (((bit % 64) + 64) % 64);
  }
  return set;
}

std::string vemo_merged_variant_name(const char *prefix, uint64_t set) {
  std::string name = prefix;
  if ((set & ~uint64_t{1}) == 0) return name + "_0";
  // The library's variants use at most seventeen letters; a wider union
  // still gets its full name (held in a string, never a fixed area).
  name += '_';
  for (int i = 0; i < 26; ++i) {
    if (set & (uint64_t{1} << (27 + i))) name += char('a' + i);
    if (set & (uint64_t{1} << (1 + i))) name += char('A' + i);
  }
  return name;
}

tov_link_hash_entry *vemo_find_defined_symbol(const char *name) {
  if (lk_link_info.hash == nullptr) return nullptr;
  tov_link_hash_entry *h = follow(tov_link_hash_lookup(lk_link_info.hash, name, false, false, false));
  return h && h->type == tov_link_hash_defined ? h : nullptr;
}

int vemo_record_smart_io_ref(const char *symbol_name, const char *file_name) {
  if (symbol_name == nullptr) return 0;
  family_row *row = nullptr;
  for (family_row &r : family_table)
    if (starts_with(symbol_name, r.prefix)) {
      row = first_row_of(r.prefix);
      break;
    }
  if (row == nullptr) return 0;
  if (file_name != nullptr && row->recorded.insert(symbol_name).second)
    row->refs.push_back({symbol_name, file_name});
  return 1;
}

void vemo_merge_smart_io(tov_link_info *info) {
  tov_link_hash_table *hash = info ? info->hash : lk_link_info.hash;
  if (hash == nullptr) return;
  if (info != nullptr && hash->undefs == nullptr) return;
  // Every family is collected by one pass; a family's collection is what a
  // pass of its own would see at its turn, as what the earlier families do
  // is brought in (a merged name appended, a walk changed).
  std::vector<collect_state> families = family_collections();
  bool reached_tail = false;
  if (info != nullptr)
    reached_tail = collect_from_undefs(hash, families, 0);
  else
    collect_from_table(hash, families, 0);
  for (size_t i = 0; i < families.size(); ++i) {
    const collect_state &st = families[i];
    if (info != nullptr && tracing() && hash->undefs->next_undef == nullptr)
      lk_msg_to_stderr("Warning: undef list incomplete for smart IO merging\n");
    if (st.masks.empty()) continue;
    const std::string merged = vemo_merged_variant_name(st.prefix, st.masks.back().set);
    if (info != nullptr) {
      // The walk stops at the tail: entries appended meanwhile (a merged
      // name) wait for the next call, but the later families' walks reach
      // them.
      if (tov_link_hash_lookup(hash, merged.c_str(), false, false, false) != nullptr) continue;
      if (tracing()) {
        std::fprintf(stderr, "Adding %s to undef\n", merged.c_str());
        for (const mask_node &m : st.masks) std::fprintf(stderr, "  because of: %s\n", m.entry->root.string);
      }
      tov_link_hash_entry *const old_tail = hash->undefs_tail;
      tov_link_hash_entry *const head = hash->undefs;
      tov_link_hash_entry *h = tov_link_hash_lookup(hash, merged.c_str(), true, true, false);
      if (h == nullptr) continue;
      h->type = tov_link_hash_undefined;
      h->undef_file = nullptr;
      tov_link_hash_append_undef(hash, h);
      if (reached_tail && old_tail != nullptr && old_tail->next_undef == h && hash->undefs == head)
        collect_variant(families, i + 1, h);  // the next walks end at it
      else
        reached_tail = collect_from_undefs(hash, families, i + 1);
      continue;
    }
    tov_link_hash_entry *target = vemo_find_defined_symbol(merged.c_str());
    if (target == nullptr) {
      if (tracing()) std::fprintf(stderr, " no hash for %s\n", merged.c_str());
      continue;
    }
    if (map_and_remove(merged, target, st.masks)) collect_from_table(hash, families, i + 1);
  }
}

int vemo_check_float_abi(const char *symbol_name, tov *member, tov_link_info *info) {
  vemo_record_smart_io_ref(symbol_name, member ? member->filename : nullptr);
  tov *output = info ? info->output : nullptr;
  if (output == nullptr || member == nullptr || !tov_is_elf(output) || !tov_is_elf(member))
    return 1;
  if (tov_elf_obj_attrs_set_up(output)) return 1;
  _tov_elf_copy_obj_attributes(member, output);
  tov_elf_mark_obj_attrs_set_up(output);
  const uint32_t fp = tov_elf_mips_fp_abi(member);
  const bool device = vemo_selected_device != nullptr;
  if (vemo_hard_float || (device && vemo_device_has_fpu(vemo_selected_device) && !vemo_soft_float)) {
    tov_elf_set_attr_int(output, TOV_OBJ_ATTR_GNU, Tag_GNU_MIPS_ABI_FP, 4);
    return fp == 0 || fp == 4;
  }
  if (vemo_soft_float || device) {
    tov_elf_set_attr_int(output, TOV_OBJ_ATTR_GNU, Tag_GNU_MIPS_ABI_FP, 3);
    return fp == 0 || fp == 3;
  }
  return 1;
}

void vemo_install_library_hooks(void) {
  tov_smart_io_merge_hook = vemo_smart_io_merge_hook;
  tov_smart_io_record_hook = vemo_smart_io_record_hook;
  tov_float_abi_hook = vemo_float_abi_hook;
}

void vemo_smartio_reset(void) {
  for (family_row &r : family_table) {
    r.refs.clear();
    r.recorded.clear();
  }
}
