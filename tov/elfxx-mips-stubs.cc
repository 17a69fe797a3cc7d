// T9-load stubs and MIPS16 stubs (see tov/elfxx-mips-stubs.h for what each
// stub is and who calls what).
//
// Life of a t9-load stub: the emulation hands its stub-section maker over
// when output statements are made (`_tov_mips_elf_setup_t9_load_stubs`);
// the scan sets `non_pic_branch_seen`; the size-always hook walks the link
// table with `mips_check_link_symbol`, which makes the stubs, their
// sections and their ".pic." symbols; the MIPS final link writes them
// before the ELF final link copies their sections out.
#include "tov/elfxx-mips-stubs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/oahash.h"
#include "tov/elf-final.h"
#include "tov/elf32-mips.h"
#include "tov/elfxx-mips.h"
#include "tov/libtov.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"

namespace {
constexpr const char kModule[] = "tov/elfxx-mips";

constexpr const char kFnPrefix[] = ".mips16.fn.";
constexpr const char kCallPrefix[] = ".mips16.call.";
constexpr const char kCallFpPrefix[] = ".mips16.call.fp.";

bool starts_with(const char *s, const char *prefix) {
  return s != nullptr && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Stub instruction words.
constexpr uint32_t kLuiT9 = 0x3c190000, kAddiuT9 = 0x27390000, kJ = 0x08000000;
constexpr uint32_t kMicroLuiT9 = 0x41b90000, kMicroAddiuT9 = 0x33390000, kMicroJ = 0xd4000000;

bool st_is_pic(uint8_t other) { return (other & 0x3c) == 0x20; }
uint8_t st_set_pic(uint8_t other) { return static_cast<uint8_t>((other & 0xc3) | 0x20); }

// Two symbols at one address share one stub: the key is the target's
// definition section and value.
uint32_t stub_hash(const void *element) {
  const auto *stub = static_cast<const mips_t9_load_stub *>(element);
  const tov_link_hash_entry &g = stub->symbol->elf.generic;
  return static_cast<uint32_t>(g.def_section->id) + static_cast<uint32_t>(g.def_value);
}
int stub_equal(const void *stored, const void *wanted) {
  const tov_link_hash_entry &a = static_cast<const mips_t9_load_stub *>(stored)->symbol->elf.generic;
  const tov_link_hash_entry &b = static_cast<const mips_t9_load_stub *>(wanted)->symbol->elf.generic;
  return a.def_section == b.def_section && a.def_value == b.def_value;
}

// Local symbols an input has stub slots for: all its entries when locals
// and globals are mixed.
uint32_t local_slot_count(const tov_elf_obj_data *d) {
  return d->bad_symtab ? static_cast<uint32_t>(d->symtab_hdr.sh_size / ELF32_SYM_SIZE)
                       : d->symtab_hdr.sh_info;
}

tov_section **local_slots(tov *input, void **field, bool create) {
  tov_elf_obj_data *d = tov_elf_data(input);
  if (*field == nullptr && create) {
    uint32_t n = local_slot_count(d);
    if (n == 0) return nullptr;
    *field = tov_pool_zalloc(input, sizeof(tov_section *) * size_t{n});
  }
  return static_cast<tov_section **>(*field);
}

tov_section *local_stub_at(tov *input, bool call, uint32_t index) {
  tov_elf_obj_data *d = tov_elf_data(input);
  if (d == nullptr || index >= local_slot_count(d)) return nullptr;
  tov_section **slots = local_slots(input, call ? &d->local_call_stubs : &d->local_stubs, false);
  return slots != nullptr ? slots[index] : nullptr;
}

void discard_stub_section(tov_section *s) {
  s->size = 0;
  s->flags &= ~SEC_RELOC;
  s->reloc_count = 0;
  s->flags |= SEC_EXCLUDE;
}

// Whether some other section of the input, one that may not refer to
// MIPS16 code directly, has a relocation against local symbol `index`
// that passes `wanted`.  -1 on a read failure.
template <typename Pred>
int local_reference_exists(tov *input, tov_link_info *info, tov_section *stub, uint32_t index,
                           Pred wanted) {
  for (tov_section *o = input->sections; o != nullptr; o = o->next) {
    if (o == stub || !(o->flags & SEC_RELOC) || o->reloc_count == 0) continue;
    if (mips_section_takes_mips16_refs(o->name)) continue;
    tov_elf_internal_reloc *relocs =
        _tov_elf_load_section_relocs(input, o, nullptr, nullptr, info->keep_memory);
    if (relocs == nullptr) return -1;
    bool found = false;
    for (uint32_t k = 0; k < o->reloc_count && !found; ++k)
      found = elf32_r_sym(relocs[k].r_info) == index && wanted(elf32_r_type(relocs[k].r_info));
    const tov_elf_section_data *sd = tov_elf_section_data_of(o);
    if (sd == nullptr || sd->relocs != relocs) std::free(relocs);
    if (found) return 1;
  }
  return 0;
}

// ".pic." / ".mips16." followed by the symbol's name, forced local.
tov_link_hash_entry *add_local_symbol(tov_link_info *info, tov *owner, const char *prefix,
                                      const char *name, tov_section *section, tov_vma value) {
  std::string full = std::string(prefix) + name;
  tov_link_hash_entry *entry = nullptr;
  if (!_tov_generic_link_add_one_symbol(info, owner, full.c_str(), TOVSYM_LOCAL, section, value,
                                        nullptr, true, false, &entry) ||
      entry == nullptr)
    return nullptr;
  return entry;
}

void force_local(tov_link_info *info, tov *owner, tov_elf_link_hash_entry *e) {
  _tov_elf_call_hide_symbol(info, tov_elf_backend_of(owner), e, true);
}

bool fail_walk(mips_stub_walk_data *w) {
  w->error = true;
  return false;
}

// Makes the t9-load stub of `h` (step 5 of the check).
bool add_t9_stub(mips_stub_walk_data *w, mips_link_table *t, mips_link_symbol *h) {
  mips_t9_load_stub key{nullptr, 0, h};
  void **slot = oahash_find_slot(t->t9_stubs, &key, OAHASH_INSERT);
  if (slot == nullptr) {
    tov_set_error(tov_error_no_memory);
    return fail_walk(w);
  }
  if (*slot != OAHASH_EMPTY) {
    h->t9_stub = static_cast<mips_t9_load_stub *>(*slot);
    return true;
  }
  auto *stub = static_cast<mips_t9_load_stub *>(tov_heap_alloc(sizeof(mips_t9_load_stub)));
  if (stub == nullptr) {
    oahash_clear_slot(t->t9_stubs, slot);
    return fail_walk(w);
  }
  *stub = key;
  *slot = stub;
  tov_section *target = nullptr;
  tov_vma target_offset = mips_t9_stub_target(stub, &target);
  tov_section *out = target != nullptr ? target->output_section : nullptr;
  h->t9_stub = stub;

  // A microMIPS value carries the ISA bit: the function starts its
  // section when the rest of its offset is 0.
  if (mips_elf_st_is_micromips(h->elf.st_other)) target_offset &= ~tov_vma{1};
  const bool long_form = target_offset != 0 || target->alignment_power > 4;
  tov_section *s;
  uint32_t stub_size;
  if (long_form) {
    if (t->t9_stub_text_section == nullptr) {
      t->t9_stub_text_section = t->add_stub_section(".text", nullptr, out);
      if (t->t9_stub_text_section == nullptr) return fail_walk(w);
      t->t9_stub_text_section->alignment_power = 4;
    }
    s = t->t9_stub_text_section;
    stub_size = 16;
  } else {
    // The name lives as long as the section.
    char *name = static_cast<char *>(tov_heap_alloc(23));
    if (name == nullptr) return fail_walk(w);
    std::snprintf(name, 23, ".text.stub.%d", static_cast<int>(oahash_live_count(t->t9_stubs)));
    s = t->add_stub_section(name, target, out);
    if (s == nullptr) return fail_walk(w);
    s->alignment_power = target->alignment_power;
    // The stub ends exactly where the aligned function starts.
    if (s->alignment_power > 3) s->size = (tov_size_type{1} << s->alignment_power) - 8;
    stub_size = 8;
  }
  tov_vma value = s->size;
  if (mips_elf_st_is_micromips(h->elf.st_other)) value |= 1;
  if (!mips_make_stub_symbol(w->info, h, s, value, stub_size)) return fail_walk(w);
  stub->section = s;
  stub->offset = s->size;
  s->size += stub_size;
  return true;
}

}  // namespace

bool _tov_mips_elf_setup_t9_load_stubs(tov_link_info *info, mips_add_stub_section_fn fn) {
  mips_link_table *t = mips_link_table_of(info);
  if (t == nullptr) return false;
  t->add_stub_section = fn;
  if (t->t9_stubs == nullptr) t->t9_stubs = oahash_try_create(1, stub_hash, stub_equal, nullptr);
  return t->t9_stubs != nullptr;
}

bool mips_reloc_wants_t9_stub(uint32_t type, bool target_is_mips16) {
  switch (type) {
    case R_MIPS_26: case R_MIPS_PC16: case R_MICROMIPS_26_S1: case R_MICROMIPS_PC7_S1:
    case R_MICROMIPS_PC10_S1: case R_MICROMIPS_PC16_S1: case R_MICROMIPS_PC23_S2:
      return true;
    case R_MIPS16_26:
      return !target_is_mips16;
    default:
      return false;
  }
}

bool mips_section_takes_mips16_refs(const char *name) {
  return starts_with(name, kFnPrefix) || starts_with(name, kCallPrefix) ||
         (name != nullptr && std::strcmp(name, ".pdr") == 0);
}

bool mips_is_mips16_stub_section(const char *name) {
  return starts_with(name, kFnPrefix) || starts_with(name, kCallPrefix);
}

tov_vma mips_t9_stub_target(const mips_t9_load_stub *stub, tov_section **section) {
  mips_link_symbol *h = stub->symbol;
  if (mips_elf_st_is_mips16(h->elf.st_other)) {
    TOV_ASSERT(kModule, h->mips16_entry_stub_needed);
    *section = h->mips16_entry_stub;
    return 0;
  }
  *section = h->elf.generic.def_section;
  return h->elf.generic.def_value;
}

tov_section *mips_local_entry_stub(tov *input, uint32_t index) {
  return local_stub_at(input, false, index);
}
tov_section *mips_local_call_stub(tov *input, uint32_t index) {
  return local_stub_at(input, true, index);
}

bool mips_make_stub_symbol(tov_link_info *info, mips_link_symbol *symbol, tov_section *section,
                           tov_vma value, uint32_t size) {
  tov_link_hash_entry *entry = add_local_symbol(info, section->owner, ".pic.",
                                                symbol->elf.generic.root.string, section, value);
  if (entry == nullptr) return false;
  auto *e = reinterpret_cast<tov_elf_link_hash_entry *>(entry);
  e->elf_type = STT_FUNC;
  e->size = size;
  // A stub of a microMIPS function is microMIPS code (its value has the
  // ISA bit), so the output symbol gets the mark and an even value.
  if (value & 1) e->st_other = mips_elf_st_set_micromips(e->st_other);
  force_local(info, section->owner, e);
  return true;
}

bool mips_make_mips16_shadow_symbol(tov_link_info *info, mips_link_symbol *symbol) {
  tov_link_hash_entry &g = symbol->elf.generic;
  TOV_ASSERT(kModule, g.type == tov_link_hash_defined || g.type == tov_link_hash_defweak);
  if (g.type != tov_link_hash_defined && g.type != tov_link_hash_defweak) return true;
  tov_link_hash_entry *entry = add_local_symbol(info, g.def_section->owner, ".mips16.",
                                                g.root.string, g.def_section, g.def_value);
  if (entry == nullptr) return false;
  auto *e = reinterpret_cast<tov_elf_link_hash_entry *>(entry);
  e->elf_type = symbol->elf.elf_type;
  e->st_other = symbol->elf.st_other;
  e->size = symbol->elf.size;
  force_local(info, g.def_section->owner, e);
  return true;
}

mips16_attach_result mips_attach_mips16_stub_section(tov *input, tov_link_info *info,
                                                     tov_section *section,
                                                     const tov_elf_internal_reloc *relocs,
                                                     uint32_t count) {
  tov_elf_obj_data *d = tov_elf_data(input);
  if (d == nullptr) return mips16_attach_result::go_on;
  uint32_t index = 0;
  if (count != 0) {
    index = elf32_r_sym(relocs[0].r_info);
    for (uint32_t k = 0; k < count; ++k)
      if (elf32_r_type(relocs[k].r_info) == R_MIPS_NONE) {
        index = elf32_r_sym(relocs[k].r_info);
        break;
      }
  }
  if (index == 0) {
    _tov_error_handler("%B: Warning: cannot determine the target function for stub section `%s'",
                       input, section->name);
    tov_set_error(tov_error_bad_value);
    return mips16_attach_result::failed;
  }
  const uint32_t entries = static_cast<uint32_t>(d->symtab_hdr.sh_size / ELF32_SYM_SIZE);
  const uint32_t first_global = d->bad_symtab ? 0 : d->symtab_hdr.sh_info;
  mips_link_symbol *h = nullptr;
  if (index >= first_global && index < entries && d->sym_hashes != nullptr)
    h = mips_link_symbol_of(d->sym_hashes[index - first_global]);

  const bool entry_stub = starts_with(section->name, kFnPrefix);
  if (h == nullptr) {
    // A local function: the stub is needed only when some section that
    // may not call MIPS16 code directly refers to the function in a way
    // the stub serves (a call for the call stubs, anything else for the
    // entry stub).
    int found = local_reference_exists(input, info, section, index, [&](uint32_t type) {
      return entry_stub ? type != R_MIPS16_26 && type != R_MIPS16_CALL16 : type == R_MIPS16_26;
    });
    if (found < 0) return mips16_attach_result::failed;
    if (found == 0) {
      section->flags |= SEC_EXCLUDE;
      return mips16_attach_result::done;
    }
    section->flags |= SEC_KEEP;
    if (index < local_slot_count(d)) {
      tov_section **slots =
          local_slots(input, entry_stub ? &d->local_stubs : &d->local_call_stubs, true);
      if (slots == nullptr) return mips16_attach_result::failed;
      slots[index] = section;
    }
    return mips16_attach_result::done;
  }

  tov_section **slot;
  if (entry_stub) {
    h = mips_link_symbol_real(info, h);
    if (h == nullptr) return mips16_attach_result::go_on;
    slot = &h->mips16_entry_stub;
  } else {
    slot = starts_with(section->name, kCallFpPrefix) ? &h->mips16_call_fp_stub
                                                     : &h->mips16_call_stub;
  }
  if (*slot != nullptr) {
    section->flags |= SEC_EXCLUDE;
    return mips16_attach_result::done;
  }
  section->flags |= SEC_KEEP;
  *slot = section;
  if (mips_link_table *t = mips_link_table_of(info)) ++t->mips16_stubs_attached;
  return mips16_attach_result::go_on;
}

bool mips_check_link_symbol(mips_link_symbol *h, void *data) {
  auto *w = static_cast<mips_stub_walk_data *>(data);
  tov_link_info *info = w->info;
  mips_link_table *t = mips_link_table_of(info);
  if (t == nullptr) return true;

  if (!info->relocatable) {
    // Dynamic symbols keep the standard calling convention.
    if (h->mips16_entry_stub != nullptr && h->elf.dynamic_index != -1) {
      if (!mips_make_mips16_shadow_symbol(info, h)) return fail_walk(w);
      h->mips16_entry_stub_needed = 1;
    }
    if (h->mips16_entry_stub != nullptr && !h->mips16_entry_stub_needed)
      discard_stub_section(h->mips16_entry_stub);
    if (mips_elf_st_is_mips16(h->elf.st_other)) {
      if (h->mips16_call_stub != nullptr) discard_stub_section(h->mips16_call_stub);
      if (h->mips16_call_fp_stub != nullptr) discard_stub_section(h->mips16_call_fp_stub);
    }
  }

  // Outside a relocatable link only a jump from non-PIC code leads to work
  // below: asking that first spares every symbol no such jump reaches (all
  // data) the first touch of its section and of that section's file.
  if (!info->relocatable &&
      (!h->non_pic_branch_seen || t->t9_stubs == nullptr || t->add_stub_section == nullptr))
    return true;
  tov_link_hash_entry &g = h->elf.generic;
  if (g.type != tov_link_hash_defined && g.type != tov_link_hash_defweak) return true;
  if (!h->elf.regular_def || g.def_section == nullptr || tov_is_abs_section(g.def_section))
    return true;
  if (mips_elf_st_is_mips16(h->elf.st_other) &&
      !(h->mips16_entry_stub != nullptr && h->mips16_entry_stub_needed))
    return true;
  const tov_elf_obj_data *owner = tov_elf_data(g.def_section->owner);
  const bool pic_owner = owner != nullptr && (owner->header.e_flags & EF_MIPS_PIC) != 0;
  if (!pic_owner && !st_is_pic(h->elf.st_other)) return true;

  tov_section *out = g.def_section->output_section;
  if (out != nullptr && tov_is_abs_section(out)) return true;  // removed by gc

  if (info->relocatable) {
    const tov_elf_obj_data *od = tov_elf_data(w->output);
    if (od != nullptr && (od->header.e_flags & EF_MIPS_PIC) == 0)
      h->elf.st_other = st_set_pic(h->elf.st_other);
    return true;
  }

  // A section not placed yet has no output section to put a stub in.
  tov_section *probe = g.def_section;
  if (mips_elf_st_is_mips16(h->elf.st_other)) probe = h->mips16_entry_stub;
  if (probe->output_section == nullptr) {
    _tov_error_handler("%B: warning: %A is not placed yet; no t9-load stub for `%s'",
                       probe->owner, probe, g.root.string);
    return true;
  }
  return add_t9_stub(w, t, h);
}

bool mips_t9_stub_write(mips_t9_load_stub *stub, void *data) {
  auto *w = static_cast<mips_stub_walk_data *>(data);
  tov_section *s = stub->section;
  if (s == nullptr) return true;
  if (s->contents == nullptr) {
    auto *buf = static_cast<uint8_t *>(tov_heap_alloc(s->size != 0 ? s->size : 1));
    if (buf == nullptr) return fail_walk(w);
    std::memset(buf, 0, s->size);
    s->contents = buf;
    s->flags |= SEC_IN_MEMORY;
  }
  tov_section *target = nullptr;
  tov_vma offset = mips_t9_stub_target(stub, &target);
  if (target == nullptr || target->output_section == nullptr) return true;
  const uint32_t T =
      static_cast<uint32_t>(offset + target->output_offset + target->output_section->vma);
  const uint32_t hi = ((T + 0x8000) >> 16) & 0xffff, lo = T & 0xffff;
  const bool micro = mips_elf_st_is_micromips(stub->symbol->elf.st_other);
  const tov_target *tt = w->output->target;
  auto put = [&](uint32_t word, uint64_t at) {
    if (at + 4 > s->size) return;
    if (micro)
      micromips_put_insn32(tt, word, s->contents + at);
    else
      tt->write_data32(word, s->contents + at);
  };
  mips_link_table *t = mips_link_table_of(w->info);
  if (t != nullptr && s == t->t9_stub_text_section) {
    put((micro ? kMicroLuiT9 : kLuiT9) | hi, stub->offset);
    put(micro ? kMicroJ | ((T >> 1) & 0x3ffffff) : kJ | ((T >> 2) & 0x3ffffff), stub->offset + 4);
    put((micro ? kMicroAddiuT9 : kAddiuT9) | lo, stub->offset + 8);
    put(0, stub->offset + 12);
  } else {
    if (stub->offset <= s->size) std::memset(s->contents, 0, stub->offset);
    put((micro ? kMicroLuiT9 : kLuiT9) | hi, stub->offset);
    put((micro ? kMicroAddiuT9 : kAddiuT9) | lo, stub->offset + 4);
  }
  return true;
}

namespace {
bool pic_seen_note = false;

bool file_may_be_pic(const tov *file) {
  if (file == nullptr || file->private_data == nullptr) return false;
  if (!tov_is_elf(file)) return true;  // asked as ELF data by the check all the same
  return (tov_elf_data(file)->header.e_flags & EF_MIPS_PIC) != 0;
}

// Whether the walk of mips_check_link_symbol can change anything.  Outside
// a relocatable link a symbol is worked on only for a MIPS16 stub attached
// to it, or for a t9-load stub, which needs the stub maker and a PIC
// target: the PIC mark of a merged definition, or a PIC file defining it
// (every input and the output are asked; every MIPS file read or made with
// the flag is noted).  The walk costs a cache miss per symbol of the link.
bool check_walk_needed(const mips_link_table *t, tov *output, tov_link_info *info) {
  if (info->relocatable || t->mips16_stubs_attached != 0) return true;
  if (t->t9_stubs == nullptr || t->add_stub_section == nullptr) return false;
  if (mips_pic_seen() || file_may_be_pic(output) || file_may_be_pic(info->output)) return true;
  for (const tov *f = info->inputs; f != nullptr; f = f->next_input)
    if (file_may_be_pic(f)) return true;
  return false;
}
}  // namespace

void mips_note_pic_seen() { pic_seen_note = true; }
bool mips_pic_seen() { return pic_seen_note; }

bool mips_check_link_symbols(tov *output, tov_link_info *info) {
  mips_link_table *t = mips_link_table_of(info);
  if (t == nullptr) return true;
  if (!check_walk_needed(t, output, info)) return true;
  mips_stub_walk_data w{info, output, false};
  mips_link_table_walk(t, mips_check_link_symbol, &w);
  return !w.error;
}

namespace {
int write_one(void **slot, void *data) {
  auto *w = static_cast<mips_stub_walk_data *>(data);
  return mips_t9_stub_write(static_cast<mips_t9_load_stub *>(*slot), w) ? 1 : 0;
}
}  // namespace

bool mips_write_t9_stubs(tov *output, tov_link_info *info) {
  mips_link_table *t = mips_link_table_of(info);
  if (t == nullptr || t->t9_stubs == nullptr) return true;
  mips_stub_walk_data w{info, output, false};
  oahash_traverse_noresize(t->t9_stubs, write_one, &w);
  return !w.error;
}
