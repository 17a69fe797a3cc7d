// Smart-io merging and the floating-point ABI filter (see lk/vemo_smartio.h).
#include "lk/vemo_smartio.h"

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

struct collect_state {
  const char *prefix;
  std::vector<mask_node> masks;
};

bool parse_conversion_letters(tov_link_hash_entry *entry, void *data) {
  auto *st = static_cast<collect_state *>(data);
  const char *name = entry->root.string;
  if (name == nullptr || !starts_with(name, st->prefix)) return true;
  uint64_t set = vemo_conversion_set(name + std::strlen(st->prefix));
  if (!st->masks.empty()) set |= st->masks.back().set;
  st->masks.push_back({entry, set});
  return true;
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

// The final merge's second half for one merged name.
void map_and_remove(const std::string &merged, tov_link_hash_entry *target,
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
  for (const mask_node &m : masks) {
    if (tracing()) std::printf("\nMapping %s to %s\n", m.entry->root.string, merged.c_str());
    if (m.entry == target) continue;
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
  for (family_row &row : family_table) {
    // Rows sharing a prefix collect the same variants: the first does it.
    if (first_row_of(row.prefix) != &row) continue;
    collect_state st{row.prefix, {}};
    if (info != nullptr) {
      if (hash->undefs == nullptr) return;
      if (tracing() && hash->undefs->next_undef == nullptr)
        lk_msg_to_stderr("Warning: undef list incomplete for smart IO merging\n");
      // The walk stops at the tail: entries appended meanwhile (a merged
      // name) wait for the next call.
      for (tov_link_hash_entry *h = hash->undefs, *tail = hash->undefs_tail; h; h = h->next_undef) {
        parse_conversion_letters(h, &st);
        if (h == tail || h->next_undef == h) break;
      }
    } else {
      tov_link_hash_walk(hash, parse_conversion_letters, &st);
    }
    if (st.masks.empty()) continue;
    const std::string merged = vemo_merged_variant_name(row.prefix, st.masks.back().set);
    if (info != nullptr) {
      if (tov_link_hash_lookup(hash, merged.c_str(), false, false, false) != nullptr) continue;
      if (tracing()) {
        std::fprintf(stderr, "Adding %s to undef\n", merged.c_str());
        for (const mask_node &m : st.masks) std::fprintf(stderr, "  because of: %s\n", m.entry->root.string);
      }
      tov_link_hash_entry *h = tov_link_hash_lookup(hash, merged.c_str(), true, true, false);
      if (h == nullptr) continue;
      h->type = tov_link_hash_undefined;
      h->undef_file = nullptr;
      tov_link_hash_append_undef(hash, h);
      continue;
    }
    tov_link_hash_entry *target = vemo_find_defined_symbol(merged.c_str());
    if (target == nullptr) {
      if (tracing()) std::fprintf(stderr, " no hash for %s\n", merged.c_str());
      continue;
    }
    map_and_remove(merged, target, st.masks);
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
