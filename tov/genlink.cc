// The generic final link and link orders: the `final_link` of the targets
// without a linker of their own (S-records, Intel hex, Tektronix hex,
// binary).  The output writer of the linker (lk/lkwrite.cc) has described
// every output section as a list of link orders; this module writes the
// output's symbol table from the inputs and the link hash table, sizes the
// output relocation arrays of a relocatable link, and then carries out the
// orders in list order: input sections go through the relocation engine
// (tov/reloc.cc) into the output, fills are expanded from their pattern,
// and relocation orders become output relocations.
//
// The symbol table is written in a fixed order: the symbols of each input
// in link order (locals and the odd global that must stay in place), then
// the globals not written yet in the order of the link hash table's walk.
#include "tov/genlink.h"

#include <cstdlib>
#include <cstring>
#include <numeric>
#include <unordered_set>

#include "tov/arch.h"
#include "tov/libtov.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"

namespace {
constexpr const char kModule[] = "tov/genlink";

// The first room of the output symbol array, in pointers.
constexpr uint32_t kFirstSymbolRoom = 124;

// The marker in the slot behind the last output relocation an array has
// room for (see _tov_alloc_output_relocs).
tov_reloc_entry array_end_marker{};
tov_reloc_entry *const kRelocArrayEnd = &array_end_marker;

uint32_t octets_per_byte(const tov *file) {
  if (file == nullptr || file->arch_info == nullptr) return 1;
  uint32_t opb = tov_octets_per_byte_of(file);
  return opb == 0 ? 1 : opb;
}

// Byte offset of a link order in its output section, or false when the
// product does not fit a file offset of the section's size type.
bool order_octets(const tov *output, const tov_link_order *order, tov_file_ptr *out) {
  uint64_t octets = uint64_t{order->offset} * octets_per_byte(output);
  if (octets > UINT32_MAX) {
    tov_set_error(tov_error_bad_value);
    return false;
  }
  *out = octets;
  return true;
}

bool name_kept(const tov_link_info *info, const char *name) {
  return info->keep_set != nullptr && name != nullptr &&
         tov_hash_lookup(info->keep_set, name, false, false) != nullptr;
}

// Strip mode 3, or mode 2 without the name in the keep set.
bool stripped_by_name(const tov_link_info *info, const char *name) {
  return info->strip == TOV_STRIP_ALL || (info->strip == TOV_STRIP_SOME && !name_kept(info, name));
}

tov_link_hash_entry *follow(tov_link_hash_entry *h) {
  // Bounded: a chain cannot be longer than the table has entries, and a
  // loop must not hang the link.
  for (uint64_t steps = 0; h != nullptr && (h->type == tov_link_hash_indirect ||
                                            h->type == tov_link_hash_warning);
       ++steps) {
    if (steps > UINT32_MAX) return nullptr;
    h = h->link;
  }
  return h;
}

// The link entry of an input symbol: the one remembered in its user data,
// else (not for constructor symbols) the one of its name.
tov_link_hash_entry *entry_of(tov *input, tov_link_info *info, tov_symbol *sym) {
  if (sym->user_data != nullptr) return static_cast<tov_link_hash_entry *>(sym->user_data);
  if ((sym->flags & TOVSYM_CONSTRUCTOR) != 0 || sym->name == nullptr) return nullptr;
  if (tov_is_und_section(sym->section))
    return tov_link_hash_lookup_wrapped(input, info, sym->name, false, false, true);
  return tov_link_hash_lookup(info->hash, sym->name, false, false, true);
}

bool takes_link_result(const tov_symbol *sym) {
  return (sym->flags & (TOVSYM_GLOBAL | TOVSYM_WEAK | TOVSYM_CONSTRUCTOR | TOVSYM_WARNING |
                        TOVSYM_INDIRECT)) != 0 ||
         tov_is_und_section(sym->section) || tov_is_ind_section(sym->section) ||
         tov_is_com_section(sym->section);
}

// A common symbol keeps its size as value and lives in a common section.
void make_common(tov_symbol *sym, tov_link_hash_entry *h) {
  sym->value = h->common_size;
  if (!tov_is_com_section(sym->section)) {
    TOV_ASSERT(kModule, tov_is_und_section(sym->section));
    sym->section = &tov_com_section;
  }
}

// Brings an input symbol up to date from its entry.
void update_from_entry(tov_symbol *sym, tov_link_hash_entry *h) {
  // A warning entry stands in front of the symbol it warns about.
  if (h->type == tov_link_hash_warning) {
    h = follow(h);
    if (h == nullptr) return;
  }
  switch (h->type) {
    case tov_link_hash_undefined:
      break;
    case tov_link_hash_undefweak:
      sym->flags |= TOVSYM_WEAK;
      break;
    case tov_link_hash_indirect:
      h = follow(h);
      if (h == nullptr || (h->type != tov_link_hash_defined && h->type != tov_link_hash_defweak))
        break;
      [[fallthrough]];
    case tov_link_hash_defined:
    case tov_link_hash_defweak:
      sym->flags |= h->type == tov_link_hash_defweak ? TOVSYM_WEAK : TOVSYM_GLOBAL;
      sym->flags &= ~TOVSYM_CONSTRUCTOR;
      sym->section = h->def_section;
      sym->value = h->def_value;
      break;
    case tov_link_hash_common:
      make_common(sym, h);
      sym->flags |= TOVSYM_GLOBAL;
      break;
    default:
      TOV_ABORT(kModule, "_tov_generic_link_output_symbols");
  }
}

// Whether a local symbol is written under the discard setting.
bool local_written(tov *input, tov_link_info *info, const tov_symbol *sym) {
  if ((sym->flags & TOVSYM_WARNING) != 0) return false;
  auto is_label = [&] {
    return input->target != nullptr && input->target->is_local_label_name != nullptr &&
           sym->name != nullptr && input->target->is_local_label_name(input, sym->name);
  };
  switch (info->discard) {
    case TOV_DISCARD_NONE:
      return true;
    case TOV_DISCARD_ALL:
      return false;
    case TOV_DISCARD_LOCALS:
      return !is_label();
    default:  // TOV_DISCARD_SEC_MERGE
      if (sym->section != nullptr && (sym->section->flags & SEC_MERGE) != 0 &&
          !info->relocatable)
        return !is_label();
      return true;
  }
}

// Whether an input symbol belongs in the output's symbol table.
bool symbol_written(tov *input, tov_link_info *info, const tov_symbol *sym) {
  if (stripped_by_name(info, sym->name)) return false;
  if ((sym->flags & (TOVSYM_GLOBAL | TOVSYM_WEAK)) != 0)
    return sym->owner == input && (sym->flags & TOVSYM_NOT_AT_END) != 0;
  if (tov_is_ind_section(sym->section)) return false;
  if ((sym->flags & TOVSYM_DEBUGGING) != 0) return info->strip == TOV_STRIP_NONE;
  if (tov_is_und_section(sym->section) || tov_is_com_section(sym->section)) return false;
  if ((sym->flags & TOVSYM_LOCAL) != 0) return local_written(input, info, sym);
  if ((sym->flags & TOVSYM_CONSTRUCTOR) != 0) return info->strip != TOV_STRIP_ALL;
  // A symbol of no known kind: reported, and left out rather than ending
  // the run on what a reader made of its input.
  _tov_assert_failed(kModule, __LINE__);
  return false;
}

struct output_context {
  tov *output;
  tov_link_info *info;
  uint32_t *array_size;
  const std::unordered_set<const tov_section *> *sections;  // the output's section list
};

bool output_symbols_of(const output_context &c, tov *input) {
  tov *output = c.output;
  tov_link_info *info = c.info;
  if (!_tov_generic_link_load_symbols(input)) return false;

  if (info->object_symbols_section != nullptr) {
    for (tov_section *s = input->sections; s != nullptr; s = s->next) {
      if (s->output_section != info->object_symbols_section) continue;
      tov_symbol *fs = input->target->new_empty_symbol(input);
      if (fs == nullptr) return false;
      fs->name = input->filename;
      fs->value = 0;
      fs->flags = TOVSYM_LOCAL | TOVSYM_FILE;
      fs->section = s;
      if (!_tov_generic_append_output_symbol(output, c.array_size, fs)) return false;
      break;
    }
  }

  tov_symbol **syms = input->symbols;
  const uint32_t count = input->symbol_count;
  for (uint32_t i = 0; i < count && syms != nullptr; ++i) {
    tov_symbol *sym = syms[i];
    if (sym == nullptr || sym->section == nullptr) continue;
    tov_link_hash_entry *h = nullptr;
    if (takes_link_result(sym)) {
      h = entry_of(input, info, sym);
      if (h != nullptr) {
        auto *g = reinterpret_cast<tov_generic_link_hash_entry *>(h);
        if (input->target == output->target && info->hash != nullptr &&
            info->hash->kind == tov_generic_link_hash_table && g->output_symbol != nullptr) {
          sym = g->output_symbol;
          syms[i] = sym;
        }
        update_from_entry(sym, h);
      }
    }
    if (!symbol_written(input, info, sym)) continue;
    if (!tov_is_abs_section(sym->section)) {
      const tov_section *os = sym->section->output_section;
      if (os == nullptr || c.sections->count(os) == 0) continue;
    }
    if (!_tov_generic_append_output_symbol(output, c.array_size, sym)) return false;
    if (h != nullptr && info->hash->kind == tov_generic_link_hash_table)
      reinterpret_cast<tov_generic_link_hash_entry *>(h)->written = 1;
  }
  return true;
}

std::unordered_set<const tov_section *> section_set(const tov *output) {
  std::unordered_set<const tov_section *> set;
  set.reserve(output->section_count * 2 + 1);
  for (const tov_section *s = output->sections; s != nullptr; s = s->next) set.insert(s);
  return set;
}

// Sizes the output relocation arrays of a relocatable link.
bool count_output_relocs(tov *output) {
  for (tov_section *o = output->sections; o != nullptr; o = o->next) {
    uint64_t count = 0;
    for (tov_link_order *p = o->first_link_order; p != nullptr; p = p->next) {
      if (p->kind == tov_section_reloc_link_order || p->kind == tov_symbol_reloc_link_order) {
        ++count;
      } else if (p->kind == tov_indirect_link_order) {
        tov_section *in = p->u.indirect.section;
        tov *file = in->owner;
        int64_t bytes = tov_reloc_vector_size(file, in);
        if (bytes < 0) return false;
        if (bytes == 0) continue;
        auto *scratch = static_cast<tov_reloc_entry **>(tov_heap_alloc((size_t)bytes));
        if (scratch == nullptr) return false;
        int32_t n = tov_read_section_relocs(file, in, scratch, file->symbols);
        free(scratch);
        if (n < 0) return false;
        TOV_ASSERT(kModule, (uint32_t)n == in->reloc_count);
        count += (uint32_t)n;
      }
    }
    if (count == 0) continue;
    if (count >= UINT32_MAX) {
      tov_set_error(tov_error_file_too_big);
      return false;
    }
    if (!_tov_alloc_output_relocs(output, o, (uint32_t)count)) return false;
  }
  return true;
}
}  // namespace

tov_link_order *tov_new_link_order(tov *output, tov_section *section) {
  auto *order = static_cast<tov_link_order *>(tov_pool_zalloc(output, sizeof(tov_link_order)));
  if (order == nullptr) return nullptr;
  if (section->last_link_order != nullptr)
    section->last_link_order->next = order;
  else
    section->first_link_order = order;
  section->last_link_order = order;
  return order;
}

bool _tov_generic_append_output_symbol(tov *output, uint32_t *array_size, tov_symbol *symbol) {
  if (output->symbols == nullptr) *array_size = 0;
  // The slot at symbol_count takes the symbol, or the closing null.
  if (output->symbol_count >= *array_size) {
    uint32_t room = *array_size == 0 ? kFirstSymbolRoom : *array_size;
    while (output->symbol_count >= room) {
      if (room > UINT32_MAX / 2) {
        tov_set_error(tov_error_no_memory);
        return false;
      }
      room *= 2;
    }
    auto **grown = static_cast<tov_symbol **>(
        tov_pool_alloc_array(output, room, sizeof(tov_symbol *)));
    if (grown == nullptr) return false;
    if (output->symbols != nullptr && output->symbol_count != 0)
      memcpy(grown, output->symbols, sizeof(tov_symbol *) * output->symbol_count);
    output->symbols = grown;
    *array_size = room;
  }
  output->symbols[output->symbol_count] = symbol;
  if (symbol != nullptr) ++output->symbol_count;
  return true;
}

bool _tov_alloc_output_relocs(tov *output, tov_section *section, uint32_t count) {
  auto **array = static_cast<tov_reloc_entry **>(
      tov_pool_zalloc_array(output, uint64_t{count} + 1, sizeof(tov_reloc_entry *)));
  if (array == nullptr) return false;
  array[count] = kRelocArrayEnd;
  section->output_relocs = array;
  section->flags |= SEC_RELOC;
  section->reloc_count = 0;
  return true;
}

bool _tov_append_output_reloc(tov_section *section, tov_reloc_entry *entry) {
  if (section->output_relocs == nullptr ||
      section->output_relocs[section->reloc_count] == kRelocArrayEnd) {
    // More relocations than were counted for the section.
    _tov_assert_failed(kModule, __LINE__);
    tov_set_error(tov_error_bad_value);
    return false;
  }
  section->output_relocs[section->reloc_count++] = entry;
  return true;
}

bool _tov_generic_link_output_symbols(tov *output, tov *input, tov_link_info *info,
                                      uint32_t *array_size) {
  std::unordered_set<const tov_section *> sections = section_set(output);
  output_context c{output, info, array_size, &sections};
  return output_symbols_of(c, input);
}

void set_symbol_from_hash(tov_symbol *sym, tov_link_hash_entry *h) {
  switch (h->type) {
    case tov_link_hash_new:
      // A constructor symbol seen while no constructors are built.
      if (sym->section != nullptr) {
        TOV_ASSERT(kModule, (sym->flags & TOVSYM_CONSTRUCTOR) != 0);
      } else {
        sym->flags |= TOVSYM_CONSTRUCTOR;
        sym->section = &tov_abs_section;
        sym->value = 0;
      }
      break;
    case tov_link_hash_undefined:
      sym->section = &tov_und_section;
      sym->value = 0;
      break;
    case tov_link_hash_undefweak:
      sym->section = &tov_und_section;
      sym->value = 0;
      sym->flags |= TOVSYM_WEAK;
      break;
    case tov_link_hash_defweak:
      sym->flags |= TOVSYM_WEAK;
      [[fallthrough]];
    case tov_link_hash_defined:
      sym->section = h->def_section;
      sym->value = h->def_value;
      break;
    case tov_link_hash_common:
      if (sym->section == nullptr) sym->section = &tov_und_section;
      make_common(sym, h);
      break;
    case tov_link_hash_indirect:
    case tov_link_hash_warning:
      break;
    default:
      TOV_ABORT(kModule, "set_symbol_from_hash");
  }
}

bool _tov_generic_link_write_global_symbol(tov_link_hash_entry *h, void *data) {
  auto *wd = static_cast<tov_generic_write_data *>(data);
  auto *g = reinterpret_cast<tov_generic_link_hash_entry *>(h);
  if (g->written) return true;
  g->written = 1;
  tov_link_info *info = wd->info;
  if (stripped_by_name(info, h->root.string)) return true;
  tov *output = info->output;
  tov_symbol *sym = g->output_symbol;
  if (sym == nullptr) {
    sym = output->target->new_empty_symbol(output);
    if (sym == nullptr) TOV_ABORT(kModule, "_tov_generic_link_write_global_symbol");
    sym->name = h->root.string;
    sym->flags = 0;
  }
  set_symbol_from_hash(sym, h);
  // An indirect entry leaves a new symbol without any place; writers need
  // a section for every symbol they are given.
  if (sym->section == nullptr) return true;
  sym->flags |= TOVSYM_GLOBAL;
  if (!_tov_generic_append_output_symbol(output, wd->array_size, sym))
    TOV_ABORT(kModule, "_tov_generic_link_write_global_symbol");
  return true;
}

bool _tov_generic_final_link_run(tov *output, tov_link_info *info) {
  output->symbols = nullptr;
  output->symbol_count = 0;
  uint32_t array_size = 0;

  for (tov_section *o = output->sections; o != nullptr; o = o->next)
    for (tov_link_order *p = o->first_link_order; p != nullptr; p = p->next)
      if (p->kind == tov_indirect_link_order) p->u.indirect.section->state |= SEC_STATE_LINK_MARK;

  {
    std::unordered_set<const tov_section *> sections = section_set(output);
    output_context c{output, info, &array_size, &sections};
    for (tov *input = info->inputs; input != nullptr; input = input->next_input)
      if (!output_symbols_of(c, input)) return false;
  }

  if (info->hash != nullptr && info->hash->kind == tov_generic_link_hash_table) {
    tov_generic_write_data wd{info, &array_size};
    tov_link_hash_walk(info->hash, _tov_generic_link_write_global_symbol, &wd);
  }
  if (!_tov_generic_append_output_symbol(output, &array_size, nullptr)) return false;

  if (info->relocatable && !count_output_relocs(output)) return false;

  for (tov_section *o = output->sections; o != nullptr; o = o->next) {
    for (tov_link_order *p = o->first_link_order; p != nullptr; p = p->next) {
      bool ok;
      switch (p->kind) {
        case tov_indirect_link_order:
          ok = _tov_indirect_link_order(output, info, o, p, true);
          break;
        case tov_section_reloc_link_order:
        case tov_symbol_reloc_link_order:
          ok = _tov_generic_reloc_link_order(output, info, o, p);
          break;
        default:
          ok = _tov_default_link_order(output, info, o, p);
          break;
      }
      if (!ok) return false;
    }
  }
  return true;
}

bool _tov_indirect_link_order(tov *output, tov_link_info *info, tov_section *output_section,
                              tov_link_order *order, bool generic) {
  TOV_ASSERT(kModule, (output_section->flags & SEC_HAS_CONTENTS) != 0);
  tov_section *in = order->u.indirect.section;
  if (in->size == 0) return true;
  TOV_ASSERT(kModule, in->output_section == output_section);
  TOV_ASSERT(kModule, in->output_offset == order->offset);
  TOV_ASSERT(kModule, in->size == order->size);
  tov *input = in->owner;

  if (info->relocatable && in->reloc_count > 0 && output_section->output_relocs == nullptr) {
    _tov_error_handler("Attempt to do relocatable link with %s input and %s output",
                       input->target->name, output->target->name);
    tov_set_error(tov_error_wrong_format);
    return false;
  }

  if (!generic) {
    // The symbols of an input the generic final link has not visited.
    if (!_tov_generic_link_load_symbols(input)) return false;
    for (uint32_t i = 0; i < input->symbol_count && input->symbols != nullptr; ++i) {
      tov_symbol *sym = input->symbols[i];
      if (sym == nullptr || sym->section == nullptr || !takes_link_result(sym)) continue;
      tov_link_hash_entry *h = entry_of(input, info, sym);
      if (h != nullptr) set_symbol_from_hash(sym, h);
    }
  }

  tov_file_ptr at;
  if (!order_octets(output, order, &at)) return false;

  if ((output_section->flags & (SEC_GROUP | SEC_LINKER_CREATED)) == SEC_GROUP) {
    // A section group's contents were prepared in memory.
    if (!output->output_begun && !tov_write_section_contents(output, output_section, "", 0, 1))
      return false;
    TOV_ASSERT(kModule, output_section->contents != nullptr);
    if (output_section->contents == nullptr) {
      tov_set_error(tov_error_invalid_operation);
      return false;
    }
    return tov_write_section_contents(output, output_section, output_section->contents, at,
                                      in->size);
  }

  tov_size_type room = in->size > in->input_size ? in->size : in->input_size;
  auto *buffer = static_cast<uint8_t *>(tov_heap_alloc(room));
  if (buffer == nullptr) return false;
  uint8_t *contents = tov_relocate_contents_for_link(output, info, order, buffer,
                                                     info->relocatable, input->symbols);
  bool ok = contents != nullptr &&
            tov_write_section_contents(output, output_section, contents, at, in->size);
  free(buffer);
  return ok;
}

bool _tov_default_link_order(tov *output, tov_link_info *info, tov_section *section,
                             tov_link_order *order) {
  switch (order->kind) {
    case tov_indirect_link_order:
      return _tov_indirect_link_order(output, info, section, order, false);
    case tov_data_link_order:
      break;
    default:
      TOV_ABORT(kModule, "_tov_default_link_order");
  }

  TOV_ASSERT(kModule, (section->flags & SEC_HAS_CONTENTS) != 0);
  const tov_size_type size = order->size;
  if (size == 0) return true;
  tov_file_ptr at;
  if (!order_octets(output, order, &at)) return false;

  const uint8_t *pattern = order->u.data.contents;
  uint32_t pattern_size = order->u.data.size;
  if (pattern != nullptr && pattern_size >= size)
    return tov_write_section_contents(output, section, pattern, at, size);

  // The piece is written in blocks, so that a large gap never needs a
  // buffer of its own size.  A block holds a whole number of patterns, so
  // every block starts with the pattern's first byte, and a multiple of 16
  // bytes, so that writers that make records of up to 16 bytes per write
  // (S-records, Intel hex) cut their records exactly as for one write.
  constexpr uint32_t kBlock = 1u << 16;
  constexpr uint32_t kRecordBytes = 16;
  uint8_t *block;
  uint64_t block_bytes;
  if (pattern_size == 0 || pattern == nullptr) {
    // The architecture's fill, which repeats with a period (an
    // instruction) that divides the block.
    const tov_arch_info *arch = tov_arch_info_of(output);
    bool big = output->target->data_byte_order == TOV_ENDIAN_BIG;
    bool code = (section->flags & SEC_CODE) != 0;
    block_bytes = size < kBlock ? size : kBlock;
    uint32_t n = static_cast<uint32_t>(block_bytes);
    block = static_cast<uint8_t *>(arch != nullptr && arch->fill != nullptr
                                       ? arch->fill(n, big, code)
                                       : tov_arch_zero_fill(n, big, code));
    if (block == nullptr) return false;
  } else {
    uint64_t unit = std::lcm(uint64_t{pattern_size}, uint64_t{kRecordBytes});
    block_bytes = unit >= kBlock ? unit : kBlock / unit * unit;
    if (block_bytes > size) block_bytes = size;
    block = static_cast<uint8_t *>(tov_heap_alloc((size_t)block_bytes));
    if (block == nullptr) return false;
    if (pattern_size == 1) {
      memset(block, pattern[0], (size_t)block_bytes);
    } else {
      for (uint64_t i = 0; i < block_bytes; i += pattern_size) {
        uint64_t n = block_bytes - i < pattern_size ? block_bytes - i : pattern_size;
        memcpy(block + i, pattern, (size_t)n);
      }
    }
  }
  bool ok = true;
  for (uint64_t done = 0; ok && done < size; done += block_bytes) {
    uint64_t n = size - done < block_bytes ? size - done : block_bytes;
    ok = tov_write_section_contents(output, section, block, at + done, (tov_size_type)n);
  }
  free(block);
  return ok;
}

bool _tov_generic_reloc_link_order(tov *output, tov_link_info *info, tov_section *section,
                                   tov_link_order *order) {
  if (!info->relocatable || section->output_relocs == nullptr)
    TOV_ABORT(kModule, "_tov_generic_reloc_link_order");
  const tov_link_order_reloc *req = order->u.reloc.p;
  auto *r = static_cast<tov_reloc_entry *>(tov_pool_zalloc(output, sizeof(tov_reloc_entry)));
  if (r == nullptr) return false;
  r->address = order->offset;
  r->howto = tov_howto_for_reloc_code(output, req->reloc);
  if (r->howto == nullptr) {
    tov_set_error(tov_error_bad_value);
    return false;
  }

  const char *target_name;
  if (order->kind == tov_section_reloc_link_order) {
    r->symbol_slot = req->u.section->symbol_slot;
    target_name = req->u.section->name;
  } else {
    target_name = req->u.name;
    tov_link_hash_entry *h =
        tov_link_hash_lookup_wrapped(output, info, req->u.name, false, false, true);
    auto *g = reinterpret_cast<tov_generic_link_hash_entry *>(h);
    if (h == nullptr || info->hash->kind != tov_generic_link_hash_table || !g->written) {
      if (info->callbacks->unattached_reloc(info, req->u.name, nullptr, nullptr, 0))
        tov_set_error(tov_error_bad_value);
      return false;
    }
    r->symbol_slot = &g->output_symbol;
  }

  if (r->howto->partial_inplace) {
    const uint32_t bytes = tov_get_reloc_size(r->howto);
    tov_file_ptr at;
    if (!order_octets(output, order, &at)) return false;
    auto *buf = static_cast<uint8_t *>(tov_heap_alloc(bytes == 0 ? 1 : bytes));
    if (buf == nullptr) return false;
    memset(buf, 0, bytes == 0 ? 1 : bytes);
    bool ok = true;
    if (bytes != 0) {
      tov_reloc_status st = _tov_relocate_contents(r->howto, output, req->addend, buf);
      switch (st) {
        case tov_reloc_ok:
          break;
        case tov_reloc_overflow:
          ok = info->callbacks->reloc_overflow(info, nullptr, target_name, r->howto->name, 0,
                                               nullptr, nullptr, 0);
          break;
        default:
          free(buf);
          TOV_ABORT(kModule, "_tov_generic_reloc_link_order");
      }
      if (ok) ok = tov_write_section_contents(output, section, buf, at, bytes);
    }
    free(buf);
    if (!ok) return false;
    r->addend = 0;
  } else {
    r->addend = req->addend;
  }
  return _tov_append_output_reloc(section, r);
}

bool _tov_generic_split_section_never(tov *, tov_section *) { return false; }

uint32_t _tov_count_reloc_link_orders(const tov_link_order *first) {
  uint32_t n = 0;
  for (const tov_link_order *l = first; l != nullptr; l = l->next)
    if (l->kind == tov_section_reloc_link_order || l->kind == tov_symbol_reloc_link_order) ++n;
  return n;
}
