// MIPS output-side hooks of the backend table and the MIPS target vectors.
//
// The ELF writer calls `_tov_mips_elf_complete_output_headers` once the
// section headers are final; the segment mapper asks how many program
// headers the MIPS back end adds and lets it insert them into the map, so
// an executable with a loaded `.reginfo` gets, for example:
//
//   Type           Offset   VirtAddr   ...
//   REGINFO        0x0100f4 0xa0000000 ...  (`.reginfo` alone)
//   LOAD           ...
//
// The ELF link of one input calls the `.pdr` writer before its generic
// writer; the MIPS vectors' section-contents writer keeps a copy of what
// goes into an options section for the header patch (tov/elfxx-mips.cc).
#include "tov/elfxx-mips-output.h"

#include <cstring>
#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <set>
#include <vector>

#include "tov/arch.h"
#include "tov/bytes.h"
#include "tov/elf-write.h"
#include "tov/elf32-mips.h"
#include "tov/elflink.h"
#include "tov/genlink.h"
#include "tov/elfxx-mips-link.h"
#include "tov/elfxx-mips.h"
#include "tov/libtov.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"

namespace {

const char kModule[] = "tov/elfxx-mips";

constexpr uint32_t PT_MIPS_REGINFO = 0x70000000;

bool same(const char *a, const char *b) { return a != nullptr && std::strcmp(a, b) == 0; }
bool starts_with(const char *s, const char *prefix) {
  return s != nullptr && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

int irix_mode(tov *file) {
  const tov_elf_backend *b = tov_elf_backend_of(file);
  return b != nullptr && b->mips_irix_mode != nullptr ? b->mips_irix_mode(file) : 0;
}

// The first output section named `name`.  The allocator's pieces carry
// a '%' and a counter behind the name until the MIPS final link cuts it,
// and the name table keeps the uncut names, so the list is searched and
// each name compared up to its '%'.
tov_section *output_section_named(tov *file, const char *name) {
  size_t n = std::strlen(name);
  for (tov_section *s = file->sections; s != nullptr; s = s->next)
    if (s->name != nullptr && std::strncmp(s->name, name, n) == 0 &&
        (s->name[n] == 0 || s->name[n] == '%'))
      return s;
  return nullptr;
}

// The ELF index of the output section named `name`, or 0.
uint32_t index_of_section(tov *file, const char *name) {
  tov_section *s = output_section_named(file, name);
  const tov_elf_section_data *d = s != nullptr ? tov_elf_section_data_of(s) : nullptr;
  return d != nullptr ? d->this_idx : 0;
}

// For a header whose section is named `prefix` + X: the index of section
// X.  A header without a section, a name without the prefix or a missing
// partner is reported and keeps its field.
bool partner_index(tov *file, const tov_elf_internal_section_header *hdr, const char *prefix,
                   uint32_t *index) {
  const char *name = hdr->section != nullptr ? hdr->section->name : nullptr;
  if (!starts_with(name, prefix)) {
    TOV_ASSERT(kModule, false);
    return false;
  }
  uint32_t i = index_of_section(file, name + std::strlen(prefix));
  if (i == 0) {
    TOV_ASSERT(kModule, false);
    return false;
  }
  *index = i;
  return true;
}

tov_elf_segment_map *new_segment(tov *file, uint32_t type, uint32_t count) {
  size_t size = sizeof(tov_elf_segment_map) +
                (count > 1 ? count - 1 : 0) * sizeof(tov_section *);
  auto *m = static_cast<tov_elf_segment_map *>(tov_pool_zalloc(file, size));
  if (m == nullptr) return nullptr;
  m->p_type = type;
  m->count = count;
  return m;
}

bool map_has(const tov_elf_segment_map *m, uint32_t type) {
  for (; m != nullptr; m = m->next)
    if (m->p_type == type) return true;
  return false;
}

const char *options_section_name(tov *file) { return mips_elf_options_section_name(file); }

bool is_mips_section(const tov_section *s) {
  if (s == nullptr || s->owner == nullptr || s->format_data == nullptr) return false;
  const tov_elf_backend *b = tov_elf_backend_of(s->owner);
  return b != nullptr && b->private_data_id == MIPS_ELF_TARGET_ID;
}

}  // namespace

uint32_t mips_elf_isa_flags_of_machine(uint32_t machine) {
  switch (machine) {
    case 3000: return 0;
    case 6000: return 0x10000000;
    case 4000: case 4300: case 4400: case 4600: return 0x20000000;
    case 3900: return 0x00810000;
    case 4010: return 0x20820000;
    case 4100: return 0x20830000;
    case 4111: return 0x20880000;
    case 4120: return 0x20870000;
    case 4650: return 0x20850000;
    case 3001: return 0x20a00000;
    case 3002: return 0x20a10000;
    case 3003: return 0x60a20000;
    case 12310201: return 0x608a0000;
    case 5000: case 7000: case 8000: case 10000: case 12000: case 14000: case 16000:
      return 0x30000000;
    case 5400: return 0x30910000;
    case 5500: return 0x30980000;
    case 9000: return 0x30990000;
    case 5: return 0x40000000;
    case 32: return 0x50000000;
    case 64: return 0x60000000;
    case 33: return 0x70000000;
    case 65: return 0x80000000;
    case 6501: case 6601: return 0x808b0000;
    case 6502: return 0x808d0000;
    case 887680: return 0x808e0000;
    case 887682: return 0x608c0000;
    default: return 0x70ff0000;
  }
}

void _tov_mips_elf_complete_output_headers(tov *file, bool) {
  if (file == nullptr || !tov_is_elf(file)) return;
  tov_elf_obj_data *d = tov_elf_data(file);
  uint32_t &flags = d->header.e_flags;
  if ((flags & EF_MIPS_MACH) == 0)
    flags = (flags & ~(EF_MIPS_ARCH | EF_MIPS_MACH)) |
            mips_elf_isa_flags_of_machine(tov_mach_of(file));

  for (uint32_t i = 1; i < d->section_count && d->sections != nullptr; ++i) {
    tov_elf_internal_section_header *hdr = d->sections[i];
    if (hdr == nullptr) continue;
    uint32_t index = 0;
    switch (hdr->sh_type) {
      case SHT_MIPS_LIBLIST:
      case SHT_MIPS_MSYM:
        if ((index = index_of_section(file, ".dynstr")) != 0) hdr->sh_link = index;
        break;
      case SHT_MIPS_GPTAB:
        if (partner_index(file, hdr, ".gptab", &index)) hdr->sh_info = index;
        break;
      case SHT_MIPS_CONTENT:
        if (partner_index(file, hdr, ".MIPS.content", &index)) hdr->sh_link = index;
        break;
      case SHT_MIPS_SYMBOL_LIB:
        if ((index = index_of_section(file, ".dynsym")) != 0) hdr->sh_link = index;
        if ((index = index_of_section(file, ".liblist")) != 0) hdr->sh_info = index;
        break;
      case SHT_MIPS_EVENTS: {
        const char *name = hdr->section != nullptr ? hdr->section->name : nullptr;
        const char *prefix = starts_with(name, ".MIPS.post_rel") ? ".MIPS.post_rel"
                                                                  : ".MIPS.events";
        if (partner_index(file, hdr, prefix, &index)) hdr->sh_link = index;
        break;
      }
      default:
        break;
    }
  }
}

int _tov_mips_elf_count_extra_segments(tov *file, tov_link_info *) {
  int count = 0;
  tov_section *reginfo = output_section_named(file, ".reginfo");
  if (reginfo != nullptr && (reginfo->flags & SEC_LOAD) != 0) ++count;
  int irix = irix_mode(file);
  bool dynamic = output_section_named(file, ".dynamic") != nullptr;
  if (irix == 2 && output_section_named(file, options_section_name(file)) != nullptr) ++count;
  if (irix == 1 && dynamic && output_section_named(file, ".mdebug") != nullptr) ++count;
  if (irix == 0 && dynamic) ++count;
  return count;
}

bool _tov_mips_elf_insert_mips_segments(tov *file, tov_link_info *info) {
  if (file == nullptr || !tov_is_elf(file)) return true;
  tov_elf_obj_data *d = tov_elf_data(file);

  // After the leading PT_PHDR and PT_INTERP nodes.
  auto after_leading = [d]() {
    tov_elf_segment_map **at = &d->segment_map;
    while (*at != nullptr && ((*at)->p_type == PT_PHDR || (*at)->p_type == PT_INTERP))
      at = &(*at)->next;
    return at;
  };

  tov_section *reginfo = output_section_named(file, ".reginfo");
  if (reginfo != nullptr && (reginfo->flags & SEC_LOAD) != 0 &&
      !map_has(d->segment_map, PT_MIPS_REGINFO)) {
    tov_elf_segment_map *m = new_segment(file, PT_MIPS_REGINFO, 1);
    if (m == nullptr) return false;
    m->sections[0] = reginfo;
    tov_elf_segment_map **at = after_leading();
    m->next = *at;
    *at = m;
  }

  // The IRIX program headers (PT_MIPS_OPTIONS, PT_MIPS_RTPROC and the
  // widened PT_DYNAMIC) belong to vectors no link reaches; what follows is
  // the ordinary ABI's.
  int irix = irix_mode(file);
  bool dynamic = output_section_named(file, ".dynamic") != nullptr;
  if (irix == 0 && dynamic) {
    for (tov_elf_segment_map *m = d->segment_map; m != nullptr; m = m->next) {
      if (m->p_type != PT_DYNAMIC) continue;
      m->p_flags = 7;  // read, write, execute
      m->p_flags_valid = 1;
      break;
    }
    if (info != nullptr && !map_has(d->segment_map, PT_NULL)) {
      // A spare header for tools that add segments later.
      tov_elf_segment_map *m = new_segment(file, PT_NULL, 0);
      if (m == nullptr) return false;
      tov_elf_segment_map **at = &d->segment_map;
      while (*at != nullptr) at = &(*at)->next;
      *at = m;
    }
  }
  return true;
}

bool _tov_mips_elf_gc_release_nothing(tov *, tov_link_info *, tov_section *,
                                      const tov_elf_internal_reloc *) {
  return true;
}

void _tov_mips_elf_fold_indirect_symbol(tov_link_info *info, tov_elf_link_hash_entry *direct,
                                        tov_elf_link_hash_entry *indirect) {
  _tov_elf_merge_indirect_symbol(info, direct, indirect);
  mips_link_symbol *d = mips_link_symbol_of(direct);
  mips_link_symbol *i = mips_link_symbol_of(indirect);
  d->static_reloc_seen |= i->static_reloc_seen;
  if (indirect->generic.type != tov_link_hash_indirect) return;
  d->dynamic_reloc_candidates += i->dynamic_reloc_candidates;
  d->dynamic_reloc_in_readonly |= i->dynamic_reloc_in_readonly;
  d->address_taken |= i->address_taken;
  d->non_pic_branch_seen |= i->non_pic_branch_seen;
  for (tov_section *mips_link_symbol::*stub :
       {&mips_link_symbol::mips16_entry_stub, &mips_link_symbol::mips16_call_stub,
        &mips_link_symbol::mips16_call_fp_stub}) {
    if (i->*stub != nullptr) {
      d->*stub = i->*stub;
      i->*stub = nullptr;
    }
  }
  if (i->mips16_entry_stub_needed) {
    d->mips16_entry_stub_needed = 1;
    i->mips16_entry_stub_needed = 0;
  }
  if (i->global_got_class < d->global_got_class) d->global_got_class = i->global_got_class;
  if (i->global_got_class < MIPS_GOT_CLASS_NONE) i->global_got_class = MIPS_GOT_CLASS_NONE;
  if (d->tls_kinds == 0) d->tls_kinds = i->tls_kinds;
}

bool _tov_mips_elf_tolerate_discarded_relocs(tov_section *section) {
  return section != nullptr && same(section->name, ".pdr");
}

bool mips_elf_record_pdr_marks(tov_section *pdr, uint8_t *marks, uint32_t record_count) {
  if (!is_mips_section(pdr) || marks == nullptr || pdr->size != record_count * 32u) return false;
  uint32_t dropped = 0;
  for (uint32_t i = 0; i < record_count; ++i) dropped += marks[i] != 0;
  if (dropped == 0) return false;
  mips_section_extra_of(pdr)->extra_contents = marks;
  if (pdr->input_size == 0) pdr->input_size = pdr->size;
  pdr->size -= dropped * 32u;
  return true;
}

bool _tov_mips_elf_write_compacted_pdr(tov *output, tov_link_info *, tov_section *section,
                                       uint8_t *contents) {
  // Asked of every section the final link writes: the first letters
  // decide before any compare.
  const char *name = section->name;
  if (name == nullptr || name[0] != '.' || name[1] != 'p' || std::strcmp(name, ".pdr") != 0 ||
      !is_mips_section(section))
    return false;
  auto *marks = static_cast<const uint8_t *>(mips_section_extra_of(section)->extra_contents);
  if (marks == nullptr || contents == nullptr) return false;
  // The contents hold every record of the unshortened section; the kept
  // ones move down over the dropped ones, in order.
  uint32_t records = section->input_size / 32u;
  uint32_t to = 0;
  for (uint32_t from = 0; from < records; ++from) {
    if (marks[from] != 0) continue;
    if (to != from) std::memmove(contents + to * 32u, contents + from * 32u, 32);
    ++to;
  }
  uint32_t size = to * 32u;
  if (size != section->size) {
    TOV_ASSERT(kModule, size == section->size);
    if (size > section->size) size = section->size;
  }
  return tov_write_section_contents(output, section->output_section, contents,
                                    section->output_offset, size);
}

bool _tov_mips_elf_is_special_local_symbol(tov *, tov_symbol *symbol) {
  const char *name = symbol != nullptr ? symbol->name : nullptr;
  return starts_with(name, ".L") || starts_with(name, "..") || starts_with(name, "_.L_");
}

namespace {
// ".MIPS.options" or ".options": most sections written are told apart by
// their second character.
bool is_options_name(const char *name) {
  return name != nullptr && name[0] == '.' &&
         ((name[1] == 'M' && std::strcmp(name + 2, "IPS.options") == 0) ||
          (name[1] == 'o' && std::strcmp(name + 2, "ptions") == 0));
}
}  // namespace

const uint8_t *mips_elf_kept_options_contents(const tov_section *section) {
  if (!is_mips_section(section)) return nullptr;
  return static_cast<const uint8_t *>(mips_section_extra_of(section)->extra_contents);
}

namespace {
// The copy an options section keeps of the bytes written into it; false
// (the error set) when the range or the copy fails.  Out of line: the
// store below is asked for every section written.
[[gnu::noinline]] bool keep_options_bytes(tov *output, tov_section *section, const void *data,
                                          tov_file_ptr offset, tov_size_type count) {
  if (!tov_range_fits(offset, count, section->size)) {
    tov_set_error(tov_error_bad_value);
    return false;
  }
  if (is_mips_section(section)) {
    mips_section_extra *x = mips_section_extra_of(section);
    if (x->extra_contents == nullptr) {
      x->extra_contents = tov_pool_zalloc(output, section->size != 0 ? section->size : 1);
      if (x->extra_contents == nullptr) return false;
    }
    std::memcpy(static_cast<uint8_t *>(x->extra_contents) + offset, data, count);
  }
  return true;
}
}  // namespace

bool _tov_mips_elf_store_section_bytes(tov *output, tov_section *section, const void *data,
                                       tov_file_ptr offset, tov_size_type count) {
  if (section != nullptr && is_options_name(section->name) &&
      !keep_options_bytes(output, section, data, offset, count))
    return false;
  return _tov_elf_write_section_bytes(output, section, data, offset, count);
}

// ---------------------------------------------------------------------
// The MIPS output sections of the final link.

namespace {

bool gp_relative_output_section(const tov_section *s) {
  const tov_elf_section_data *d = tov_elf_section_data_of(s);
  if (d != nullptr && (d->this_hdr.sh_flags & SHF_MIPS_GPREL) != 0) return true;
  const char *n = s->name;
  return same(n, ".got") || same(n, ".srdata") || same(n, ".sdata") || same(n, ".sbss") ||
         same(n, ".lit4") || same(n, ".lit8");
}

void set_output_gp(tov *output, tov_link_info *info) {
  if (mips_elf_gp_value(output) != 0) return;
  tov_link_hash_entry *h =
      info->hash != nullptr ? tov_link_hash_lookup(info->hash, "_gp", false, false, true)
                            : nullptr;
  if (h != nullptr && h->type == tov_link_hash_defined) {
    tov_section *s = h->def_section;
    tov_vma base = s != nullptr && s->output_section != nullptr
                       ? s->output_section->vma + s->output_offset
                       : 0;
    mips_elf_set_gp_value(output, h->def_value + base);
    return;
  }
  if (!info->relocatable) return;
  bool found = false;
  tov_vma low = 0;
  for (tov_section *s = output->sections; s != nullptr; s = s->next) {
    if (!gp_relative_output_section(s)) continue;
    if (!found || s->vma < low) low = s->vma;
    found = true;
  }
  if (found) mips_elf_set_gp_value(output, low + 0x7ff0);
}

void unlink_section(tov *output, tov_section *s) {
  if (s->prev != nullptr) s->prev->next = s->next;
  else output->sections = s->next;
  if (s->next != nullptr) s->next->prev = s->prev;
  else output->section_last = s->prev;
  s->next = s->prev = nullptr;
  if (output->section_count != 0) --output->section_count;
}

// The register masks of every input `.reginfo` piece, ORed.
bool merge_reginfo(tov *output, tov_section *s, mips_final_sections *state) {
  mips_elf32_reginfo merged{};
  for (tov_link_order *p = s->first_link_order; p != nullptr; p = p->next) {
    if (p->kind == tov_data_link_order) continue;
    if (p->kind != tov_indirect_link_order) TOV_ABORT(kModule, "_tov_mips_elf_final_link");
    tov_section *in = p->u.indirect.section;
    uint8_t raw[MIPS_REGINFO32_SIZE];
    if (in->size < sizeof raw) {
      _tov_error_handler("%B: section `%A' of %lu bytes is too small for register information",
                         in->owner, in, static_cast<unsigned long>(in->size));
      tov_set_error(tov_error_bad_value);
      return false;
    }
    if (!tov_read_section_contents(in->owner, in, raw, 0, sizeof raw)) return false;
    mips_elf32_reginfo r;
    mips_elf32_read_reginfo(in->owner, raw, &r);
    merged.ri_gprmask |= r.ri_gprmask;
    for (int k = 0; k < 4; ++k) merged.ri_cprmask[k] |= r.ri_cprmask[k];
    in->flags &= ~SEC_HAS_CONTENTS;
  }
  TOV_ASSERT(kModule, s->size == MIPS_REGINFO32_SIZE);
  s->first_link_order = s->last_link_order = nullptr;
  mips_final_sections::reginfo_record record{s, {}};
  mips_elf32_write_reginfo(output, &merged, record.bytes.data());
  state->reginfo.push_back(record);
  return true;
}

struct gptab_entry {
  uint32_t value;  // -G value
  uint32_t bytes;
};

// Sums of additions to every position from some index on: add to a suffix,
// read one position, each in O(log n).
class suffix_adds {
 public:
  explicit suffix_adds(size_t n) : tree_(n + 1, 0) {}
  void add_from(size_t index, uint32_t delta) {
    for (size_t i = index + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
  }
  uint32_t at(size_t index) const {
    uint32_t sum = 0;
    for (size_t i = index + 1; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return sum;
  }

 private:
  std::vector<uint32_t> tree_;
};

// Merges the `.gptab` tables of the pieces of a -r output section.  Each
// input entry {g, bytes} adds bytes (less the input's previous entry's) to
// every merged entry of g or more, and a new g takes the bytes of the
// merged entry just below it.  The -G values of all inputs are known
// first, so those additions are suffix sums over the sorted values and a
// table of many entries stays O(n log n).
bool merge_gptab(tov *output, tov_section *s, int which, mips_final_sections *state) {
  std::vector<std::vector<gptab_entry>> inputs;
  std::vector<uint32_t> values;
  for (tov_link_order *p = s->first_link_order; p != nullptr; p = p->next) {
    if (p->kind == tov_data_link_order) continue;
    if (p->kind != tov_indirect_link_order) TOV_ABORT(kModule, "_tov_mips_elf_final_link");
    tov_section *in = p->u.indirect.section;
    std::vector<uint8_t> raw(in->size);
    if (in->size != 0 && !tov_read_section_contents(in->owner, in, raw.data(), 0, in->size))
      return false;
    const tov_target *t = in->owner->target;
    std::vector<gptab_entry> &entries = inputs.emplace_back();
    for (uint64_t off = 8; off + 8 <= raw.size(); off += 8) {
      entries.push_back({t->read_data32(&raw[off]), t->read_data32(&raw[off + 4])});
      values.push_back(entries.back().value);
    }
    in->flags &= ~SEC_HAS_CONTENTS;
  }
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());

  suffix_adds adds(values.size());
  std::vector<uint32_t> initial(values.size()), base(values.size());
  std::set<size_t> present;
  auto bytes_of = [&](size_t k) { return initial[k] + (adds.at(k) - base[k]); };
  for (const std::vector<gptab_entry> &entries : inputs) {
    uint32_t last = 0;
    for (const gptab_entry &e : entries) {
      uint32_t add = e.bytes - last;
      last = e.bytes;
      size_t k = static_cast<size_t>(std::lower_bound(values.begin(), values.end(), e.value) -
                                     values.begin());
      adds.add_from(k, add);
      if (present.count(k) != 0) continue;
      // The size for the next smaller -G value is implied by this one.
      auto below = present.lower_bound(k);
      initial[k] = add + (below != present.begin() ? bytes_of(*std::prev(below)) : 0);
      base[k] = adds.at(k);
      present.insert(k);
    }
  }

  std::vector<uint8_t> &contents = state->gptab_contents[which];
  contents.assign((present.size() + 1) * 8, 0);
  output->target->write_data32(tov_elf_data(output)->gp_size, &contents[0]);
  size_t at = 8;
  for (size_t k : present) {
    output->target->write_data32(values[k], &contents[at]);
    output->target->write_data32(bytes_of(k), &contents[at + 4]);
    at += 8;
  }
  s->size = static_cast<tov_size_type>(contents.size());
  s->first_link_order = s->last_link_order = nullptr;
  state->gptab[which] = s;
  return true;
}

}  // namespace

bool mips_elf_prepare_final_sections(tov *output, tov_link_info *info,
                                     mips_final_sections *state) {
  set_output_gp(output, info);
  for (tov_section *s = output->sections, *next = nullptr; s != nullptr; s = next) {
    next = s->next;
    if (same(s->name, ".reginfo")) {
      if (!merge_reginfo(output, s, state)) return false;
    } else if (starts_with(s->name, ".gptab.")) {
      if (!info->relocatable) {
        for (tov_link_order *p = s->first_link_order; p != nullptr; p = p->next)
          if (p->kind == tov_indirect_link_order)
            p->u.indirect.section->flags &= ~SEC_HAS_CONTENTS;
        s->first_link_order = s->last_link_order = nullptr;
        unlink_section(output, s);
        continue;
      }
      bool small_data = same(s->name, ".gptab.sdata");
      if (!small_data && !same(s->name, ".gptab.sbss")) {
        _tov_error_handler("%s: illegal section name `%s'", output->filename, s->name);
        tov_set_error(tov_error_nonrepresentable_section);
        return false;
      }
      if (output_section_named(output, small_data ? ".sdata" : ".sbss") == nullptr) {
        s->name = small_data ? ".gptab.data" : ".gptab.bss";
        TOV_ASSERT(kModule, output_section_named(output, small_data ? ".data" : ".bss"));
      }
      if (!merge_gptab(output, s, small_data ? 0 : 1, state)) return false;
    }
  }
  return true;
}

bool mips_elf_write_final_sections(tov *output, mips_final_sections *state) {
  for (const auto &r : state->reginfo)
    if (!tov_write_section_contents(output, r.section, r.bytes.data(), 0, MIPS_REGINFO32_SIZE))
      return false;
  for (int k = 0; k < 2; ++k)
    if (state->gptab[k] != nullptr &&
        !tov_write_section_contents(output, state->gptab[k], state->gptab_contents[k].data(), 0,
                                    state->gptab[k]->size))
      return false;
  return true;
}
