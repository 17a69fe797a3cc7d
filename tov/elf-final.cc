// The driver of the ELF final link: counts the relocations every output
// section keeps and the largest input of the link, lays the output out
// once, writes the null and section symbols, links every input object
// once at its first section in output order (tov/elf-link-input.cc),
// turns the linker script's relocation statements into output relocations,
// writes the globals (tov/elf-outsyms.cc), .symtab_shndx and .strtab,
// patches the symbol index of every kept relocation against a global, and
// writes the merged .stabstr last.
//
// The output's section headers (tov/elf-headers.cc) put .shstrtab,
// .symtab and .strtab last and each `.rel.X` right after X; the symbol
// table is written behind the laid-out contents, the relocation tables
// after it.  A relocatable link of 70,000 sections as llvm-readelf shows
// its header:
//   Number of section headers:         0 (70006)
//   Section header string table index: 65535 (70003)
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tov/elf-attrs.h"
#include "tov/elf-eh-frame.h"
#include "tov/elf-final.h"
#include "tov/elf-strtab.h"
#include "tov/elf-write.h"
#include "tov/libtov.h"
#include "tov/opncls.h"
#include "tov/reloc.h"
#include "tov/section.h"
#include "tov/stabs.h"
#include "tov/tovio.h"

namespace {

constexpr const char kModule[] = "tov/elflink";

bool same(const char *a, const char *b) {
  return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

// An input section of an ELF object of the output's class.
bool elf_input_of_class(const tov_section *s, const tov_elf_backend *bed) {
  if (s->owner == nullptr || !tov_is_elf(s->owner)) return false;
  const tov_elf_backend *ib = tov_elf_backend_of(s->owner);
  return ib->size_info->elfclass == bed->size_info->elfclass;
}

// The largest input of the link, for the work buffers.
struct link_maxima {
  uint64_t contents = 0;
  uint64_t reloc_bytes = 0;
  uint64_t reloc_count = 0;
  uint32_t locals = 0;
  uint32_t shndx_locals = 0;
  bool any_shndx = false;
};

uint32_t input_local_count(tov *input) {
  tov_elf_obj_data *d = tov_elf_data(input);
  uint32_t total = d->symtab_hdr.sh_size / ELF32_SYM_SIZE;
  uint32_t locals = d->bad_symtab ? total : d->symtab_hdr.sh_info;
  // A local count past the table is refused when the input is linked.
  return locals > total ? total : locals;
}

struct rel_tables {
  uint64_t rel, rela;
};

rel_tables entry_counts(tov_section *s) {
  tov_elf_section_data *esd = tov_elf_section_data_of(s);
  rel_tables t{0, 0};
  if (esd == nullptr) return t;
  if (esd->rel.hdr && esd->rel.hdr->sh_entsize)
    t.rel = esd->rel.hdr->sh_size / esd->rel.hdr->sh_entsize;
  if (esd->rela.hdr && esd->rela.hdr->sh_entsize)
    t.rela = esd->rela.hdr->sh_size / esd->rela.hdr->sh_entsize;
  return t;
}

bool count_relocations(tov *output, tov_link_info *info, link_maxima *m, bool *merged) {
  const tov_elf_backend *bed = _tov_elf_out_backend(output);
  const bool emit = info->relocatable || info->emit_relocs;
  for (tov_section *o = output->sections; o != nullptr; o = o->next) {
    tov_elf_section_data *osd = _tov_elf_output_section_data(output, o);
    if (osd == nullptr) return false;
    uint64_t total = 0;
    for (tov_link_order *p = o->first_link_order; p != nullptr; p = p->next) {
      uint64_t count = 0;
      if (p->kind == tov_section_reloc_link_order || p->kind == tov_symbol_reloc_link_order) {
        count = 1;
      } else if (p->kind == tov_indirect_link_order) {
        tov_section *s = p->u.indirect.section;
        s->state |= SEC_STATE_LINK_MARK;
        if (s->flags & SEC_MERGE) *merged = true;
        uint32_t type = osd->this_hdr.sh_type;
        if (type == SHT_REL || type == SHT_RELA)
          count = 0;
        else if (emit)
          count = s->reloc_count;
        else if (bed->count_output_relocs)
          count = bed->count_output_relocs(info, s);
        tov_size_type size = s->input_size > s->size ? s->input_size : s->size;
        m->contents = std::max<uint64_t>(m->contents, size);
        tov *in = s->owner;
        if (in != nullptr && tov_is_elf(in) && !(in->flags & TOV_DYNAMIC) &&
            tov_elf_data(in) != nullptr) {
          uint32_t locals = input_local_count(in);
          m->locals = std::max(m->locals, locals);
          if (tov_elf_data(in)->symtab_shndx_hdr.sh_size != 0) {
            m->any_shndx = true;
            m->shndx_locals = std::max(m->shndx_locals, locals);
          }
          tov_elf_section_data *esd = tov_elf_section_data_of(s);
          if ((s->flags & SEC_RELOC) && esd != nullptr &&
              !_tov_elf_reloc_tables_in_file(in, s))
            return false;
          if ((s->flags & SEC_RELOC) && esd != nullptr) {
            uint64_t bytes = uint64_t{esd->rel.hdr ? esd->rel.hdr->sh_size : 0u} +
                             (esd->rela.hdr ? esd->rela.hdr->sh_size : 0u);
            m->reloc_bytes = std::max(m->reloc_bytes, bytes);
            m->reloc_count = std::max<uint64_t>(m->reloc_count, s->reloc_count);
          }
        }
      }
      if (count == 0) continue;
      total += count;
      if (p->kind == tov_indirect_link_order && emit) {
        rel_tables t = entry_counts(p->u.indirect.section);
        if (uint64_t{osd->rel.count} + t.rel > UINT32_MAX ||
            uint64_t{osd->rela.count} + t.rela > UINT32_MAX) {
          tov_set_error(tov_error_file_too_big);
          return false;
        }
        osd->rel.count += static_cast<uint32_t>(t.rel);
        osd->rela.count += static_cast<uint32_t>(t.rela);
      } else {
        tov_elf_reloc_data *rd = (o->state & SEC_STATE_USE_RELA) ? &osd->rela : &osd->rel;
        if (uint64_t{rd->count} + count > UINT32_MAX) {
          tov_set_error(tov_error_file_too_big);
          return false;
        }
        rd->count += static_cast<uint32_t>(count);
      }
    }
    if (total > UINT32_MAX) {
      tov_set_error(tov_error_file_too_big);
      return false;
    }
    o->reloc_count = static_cast<uint32_t>(total);
    if (total > 0)
      o->flags |= SEC_RELOC;
    else
      o->flags &= ~uint32_t{SEC_RELOC};
    if (!(o->flags & SEC_ALLOC) && !(o->state & SEC_STATE_USER_SET_VMA)) o->vma = 0;
  }
  return true;
}

// SHF_LINK_ORDER: the sections of an output section that link to others
// are ordered by the address of those.
struct ordered_piece {
  tov_vma address;
  tov_link_order *order;
};

bool order_linked_sections(tov *output, tov_section *o) {
  const tov_elf_backend *bed = _tov_elf_out_backend(output);
  tov_section *ordered = nullptr, *unordered = nullptr;
  bool seen_ordered = false, seen_unordered = false;
  uint32_t count = 0;
  for (tov_link_order *p = o->first_link_order; p != nullptr; p = p->next) {
    ++count;
    bool is_ordered = false;
    if (p->kind == tov_indirect_link_order) {
      tov_section *s = p->u.indirect.section;
      if (elf_input_of_class(s, bed)) {
        uint32_t index = _tov_elf_index_of_section(s->owner, s);
        tov_elf_obj_data *d = tov_elf_data(s->owner);
        tov_elf_section_data *esd = tov_elf_section_data_of(s);
        if (index != 0 && index < d->section_count && esd != nullptr &&
            (esd->this_hdr.sh_flags & SHF_LINK_ORDER) && esd->this_hdr.sh_link < d->section_count)
          is_ordered = true;
      }
      if (is_ordered) {
        if (ordered == nullptr) ordered = s;
      } else if (unordered == nullptr) {
        unordered = s;
      }
    }
    (is_ordered ? seen_ordered : seen_unordered) = true;
    if (seen_ordered && seen_unordered) {
      if (ordered != nullptr && unordered != nullptr)
        _tov_error_handler("%A has both ordered [`%A' in %B] and unordered [`%A' in %B] sections",
                           o, ordered, ordered->owner, unordered, unordered->owner);
      else
        _tov_error_handler("%A has both ordered and unordered sections", o);
      tov_set_error(tov_error_bad_value);
      return false;
    }
  }
  if (!seen_ordered) return true;
  std::vector<ordered_piece> pieces;
  pieces.reserve(count);
  for (tov_link_order *p = o->first_link_order; p != nullptr; p = p->next) {
    tov_section *s = p->u.indirect.section;
    tov_elf_section_data *esd = tov_elf_section_data_of(s);
    tov_section *to = esd->linked_to;
    if (to == nullptr) {
      to = tov_elf_section_by_index(s->owner, esd->this_hdr.sh_link);
    }
    tov_vma address = 0;
    if (esd->this_hdr.sh_link == 0 || to == nullptr) {
      if (bed->link_order_error_report)
        bed->link_order_error_report("%B: warning: sh_link not set for section `%A'", s->owner,
                                     s);
    } else if (to->output_section == nullptr || tov_is_abs_section(to->output_section)) {
      // The section it links to has no place in the output: its order
      // cannot be decided.
      _tov_error_handler("%B: section `%A' links to section `%A', which is not in the output",
                         s->owner, s, to);
      tov_set_error(tov_error_bad_value);
      return false;
    } else {
      address = to->output_section->vma + to->output_offset;
    }
    pieces.push_back({address, p});
  }
  std::stable_sort(pieces.begin(), pieces.end(), [](const ordered_piece &a,
                                                    const ordered_piece &b) {
    return a.address < b.address;
  });
  // The new order may need more alignment padding than the script's; the
  // output section's size and file place are fixed by now, so a layout
  // that would not fit is refused rather than written past its end.
  uint64_t offset = 0;
  for (const ordered_piece &piece : pieces) {
    tov_section *s = piece.order->u.indirect.section;
    uint64_t align = s->alignment_power < 32 ? uint64_t{1} << s->alignment_power : 1;
    offset = (offset + align - 1) / align * align + piece.order->size;
  }
  if (offset > o->size) {
    _tov_error_handler("%A: its SHF_LINK_ORDER sections in address order need 0x%lx bytes, "
                       "more than its size 0x%lx",
                       o, static_cast<unsigned long>(offset), static_cast<unsigned long>(o->size));
    tov_set_error(tov_error_bad_value);
    return false;
  }
  offset = 0;
  for (const ordered_piece &piece : pieces) {
    tov_section *s = piece.order->u.indirect.section;
    uint64_t align = s->alignment_power < 32 ? uint64_t{1} << s->alignment_power : 1;
    offset = (offset + align - 1) / align * align;
    s->output_offset = static_cast<tov_vma>(offset);
    piece.order->offset = static_cast<tov_vma>(offset);
    offset += piece.order->size;
  }
  return true;
}

struct work_buffers {
  tov_elf_final_link_info *f;
  ~work_buffers() {
    for (tov_section *o = f->output->sections; o != nullptr; o = o->next) {
      tov_elf_section_data *osd = tov_elf_section_data_of(o);
      if (osd == nullptr) continue;
      std::free(osd->rel.hashes);
      osd->rel.hashes = nullptr;
      std::free(osd->rela.hashes);
      osd->rela.hashes = nullptr;
    }
    std::free(f->contents);
    std::free(f->external_relocs);
    std::free(f->internal_relocs);
    std::free(f->external_symbols);
    std::free(f->symbol_shndx_in);
    std::free(f->internal_symbols);
    std::free(f->symbol_indices);
    std::free(f->symbol_sections);
    std::free(f->symbol_buffer);
    std::free(f->shndx_buffer);
    if (f->symbol_strings != nullptr) _tov_strtab_release(f->symbol_strings);
    f->symbol_strings = nullptr;
  }
};

// Hidden and internal globals bind locally in a final link: they are
// forced local before the symbols are written (the rule the dynamic
// symbol adjustment applies to every entry).
struct hide_walk {
  tov_link_info *info;
  const tov_elf_backend *bed;
};

bool hide_by_visibility(tov_link_hash_entry *entry, void *data) {
  auto *w = static_cast<hide_walk *>(data);
  auto *h = reinterpret_cast<tov_elf_link_hash_entry *>(entry);
  uint32_t visibility = h->st_other & 3;
  if ((visibility == 1 || visibility == 2) && !h->forced_local &&
      (entry->type == tov_link_hash_defined || entry->type == tov_link_hash_defweak)) {
    if (w->bed->hide_symbol != nullptr)
      w->bed->hide_symbol(w->info, h, true);
    else
      _tov_elf_hide_link_symbol(w->info, h, true);
  }
  return true;
}

// The walk that writes the locals, hiding each entry (as the hiding walk
// would: a warning entry's own entry) just before it is written.  Only
// without dynamic sections: there a symbol's record depends on no other
// symbol's visibility, so hiding one entry at a time gives the records that
// hiding them all first gives, and the link table is walked once less.
struct hide_and_output {
  hide_walk hide;
  tov_elf_outext_info *outext;
};

bool hide_then_output_local(tov_hash_entry *entry, void *data) {
  auto *c = static_cast<hide_and_output *>(data);
  auto *h = reinterpret_cast<tov_link_hash_entry *>(entry);
  if (h->type == tov_link_hash_warning && h->link != nullptr) h = h->link;
  hide_by_visibility(h, &c->hide);
  // The local pass passes over an entry that is not forced local (after
  // the warning entry's link, as it takes it): most entries end here.
  const auto *e = reinterpret_cast<const tov_elf_link_hash_entry *>(entry);
  if (e->generic.type == tov_link_hash_warning)
    e = reinterpret_cast<const tov_elf_link_hash_entry *>(e->generic.link);
  if (e == nullptr || e->generic.type == tov_link_hash_new || !e->forced_local) return true;
  return elf_link_output_extsym(entry, c->outext);
}

// Writes every linker-made section of the dynamic object that has
// contents and a place in the output: .dynstr from the table's dynamic
// strings, any other from its contents at its output offset.
bool write_dynamic_object_sections(tov *output, tov_elf_link_hash_table *table) {
  // The merged .stabstr may have been made in the dynamic object; the
  // stabs module writes it.
  const tov_section *stabstr =
      table->stab_info != nullptr ? static_cast<tov_stab_link_info *>(table->stab_info)->stabstr
                                  : nullptr;
  for (tov_section *o = table->dynamic_object->sections; o != nullptr; o = o->next) {
    if ((o->flags & (SEC_HAS_CONTENTS | SEC_LINKER_CREATED)) !=
            (SEC_HAS_CONTENTS | SEC_LINKER_CREATED) ||
        o->size == 0 || o->output_section == nullptr || tov_is_abs_section(o->output_section) ||
        (o->flags & SEC_EXCLUDE) != 0 || o == stabstr)
      continue;
    if (std::strcmp(o->name, ".dynstr") == 0) {
      if (table->dynamic_strings == nullptr) continue;
      tov_elf_section_data *osd = tov_elf_section_data_of(o->output_section);
      if (osd == nullptr ||
          tov_file_seek(output, static_cast<int64_t>(osd->this_hdr.sh_offset), 0) != 0 ||
          !tov_elf_strtab_write(output, table->dynamic_strings))
        return false;
      continue;
    }
    if (o->contents == nullptr) continue;
    if (!tov_write_section_contents(output, o->output_section, o->contents, o->output_offset,
                                    o->size))
      return false;
  }
  return true;
}

void *buffer_of(uint64_t count, size_t size) {
  if (count == 0) return nullptr;
  return tov_heap_alloc_array(static_cast<size_t>(count), size);
}

}  // namespace

bool _tov_elf_report_too_many_sections(tov *output) {
  _tov_error_handler("%B: Too many sections: %d (>= %d)", output,
                     static_cast<int>(tov_elf_data(output)->section_count), 0xff00);
  tov_set_error(tov_error_nonrepresentable_section);
  return false;
}

tov_vma _tov_elf_linked_section_address(tov_link_order *p) {
  tov_section *s = p->u.indirect.section;
  tov_elf_section_data *esd = tov_elf_section_data_of(s);
  if (esd == nullptr || esd->this_hdr.sh_link == 0) {
    const tov_elf_backend *bed = s->owner ? tov_elf_backend_of(s->owner) : nullptr;
    if (bed != nullptr && bed->link_order_error_report)
      bed->link_order_error_report("%B: warning: sh_link not set for section `%A'", s->owner, s);
    return 0;
  }
  tov_section *to = tov_elf_section_by_index(s->owner, esd->this_hdr.sh_link);
  if (to == nullptr || to->output_section == nullptr) return 0;
  return to->output_section->vma + to->output_offset;
}

int _tov_elf_compare_link_orders(const tov_link_order *a, const tov_link_order *b) {
  tov_vma x = _tov_elf_linked_section_address(const_cast<tov_link_order *>(a));
  tov_vma y = _tov_elf_linked_section_address(const_cast<tov_link_order *>(b));
  return x < y ? -1 : x > y ? 1 : 0;
}

bool _tov_elf_size_reloc_section(tov *output, tov_elf_reloc_data *rd) {
  tov_elf_internal_section_header *h = rd->hdr;
  uint64_t size = uint64_t{h->sh_entsize} * rd->count;
  if (size > UINT32_MAX) {
    tov_set_error(tov_error_file_too_big);
    return false;
  }
  h->sh_size = static_cast<uint32_t>(size);
  h->contents = static_cast<uint8_t *>(tov_pool_zalloc(output, size ? size : 1));
  if (h->contents == nullptr && size != 0) return false;
  if (rd->hashes == nullptr && rd->count != 0) {
    rd->hashes = static_cast<tov_elf_link_hash_entry **>(
        tov_heap_zalloc_array(rd->count, sizeof(tov_elf_link_hash_entry *)));
    if (rd->hashes == nullptr) return false;
  }
  return true;
}

void elf_link_adjust_relocs(tov *output, tov_elf_reloc_data *rd) {
  const tov_elf_size_info *si = _tov_elf_out_backend(output)->size_info;
  tov_elf_internal_section_header *h = rd->hdr;
  void (*in)(tov *, const void *, tov_elf_internal_reloc *);
  void (*out)(tov *, const tov_elf_internal_reloc *, void *);
  if (h->sh_entsize == si->sizeof_rel) {
    in = si->swap_reloc_in;
    out = si->swap_reloc_out;
  } else if (h->sh_entsize == si->sizeof_rela) {
    in = si->swap_reloca_in;
    out = si->swap_reloca_out;
  } else {
    TOV_ABORT(kModule, "elf_link_adjust_relocs");
  }
  if (si->int_rels_per_ext_rel > 3) TOV_ABORT(kModule, "elf_link_adjust_relocs");
  if (rd->hashes == nullptr || h->contents == nullptr) return;
  for (uint32_t i = 0; i < rd->count; ++i) {
    tov_elf_link_hash_entry *e = rd->hashes[i];
    if (e == nullptr) continue;
    TOV_ASSERT(kModule, e->output_index >= 0);
    tov_elf_internal_reloc r[3];
    uint8_t *p = h->contents + uint64_t{i} * h->sh_entsize;
    in(output, p, r);
    r[0].r_info = elf32_r_info(static_cast<uint32_t>(e->output_index), elf32_r_type(r[0].r_info));
    out(output, r, p);
  }
}

bool elf_reloc_link_order(tov *output, tov_link_info *info, tov_section *os,
                          tov_link_order *order) {
  const tov_elf_size_info *si = _tov_elf_out_backend(output)->size_info;
  tov_link_order_reloc *req = order->u.reloc.p;
  const tov_reloc_howto *howto = tov_howto_for_reloc_code(output, req->reloc);
  if (howto == nullptr) {
    tov_set_error(tov_error_bad_value);
    return false;
  }
  tov_vma addend = req->addend;
  tov_elf_section_data *osd = tov_elf_section_data_of(os);
  tov_elf_reloc_data *rd = osd->rel.hdr != nullptr ? &osd->rel : &osd->rela;
  if (rd->hdr == nullptr || rd->hashes == nullptr || rd->count >= rd->hdr->sh_size / rd->hdr->sh_entsize) {
    tov_set_error(tov_error_bad_value);
    return false;
  }
  tov_elf_link_hash_entry **slot = rd->hashes + rd->count;
  uint32_t index = 0;
  const char *target_name;
  if (order->kind == tov_section_reloc_link_order) {
    tov_section *s = req->u.section;
    target_name = s->name;
    index = static_cast<uint32_t>(s->target_index);
    TOV_ASSERT(kModule, index != 0);
    *slot = nullptr;
  } else {
    target_name = req->u.name;
    auto *h = reinterpret_cast<tov_elf_link_hash_entry *>(
        tov_link_hash_lookup_wrapped(output, info, req->u.name, false, false, true));
    if (h != nullptr && (h->generic.type == tov_link_hash_defined ||
                         h->generic.type == tov_link_hash_defweak)) {
      tov_section *s = h->generic.def_section;
      tov_section *o = s->output_section ? s->output_section : s;
      index = static_cast<uint32_t>(o->target_index);
      *slot = nullptr;
      addend += o->vma + s->output_offset;
    } else if (h != nullptr) {
      h->output_index = -2;
      *slot = h;
      index = 0;
    } else {
      if (!info->callbacks->unattached_reloc(info, req->u.name, nullptr, nullptr, 0))
        return false;
      *slot = nullptr;
      index = 0;
    }
  }

  if (howto->partial_inplace && addend != 0) {
    uint32_t bytes = tov_get_reloc_size(howto);
    auto *buf = static_cast<uint8_t *>(tov_heap_zalloc(bytes ? bytes : 1));
    if (buf == nullptr) return false;
    bool ok = true;
    if (bytes != 0) {
      tov_reloc_status st = _tov_relocate_contents(howto, output, addend, buf);
      if (st == tov_reloc_overflow) {
        ok = info->callbacks->reloc_overflow(info, nullptr, target_name, howto->name, addend,
                                             nullptr, nullptr, 0);
      } else if (st != tov_reloc_ok) {
        std::free(buf);
        TOV_ABORT(kModule, "elf_reloc_link_order");
      }
      if (ok) ok = tov_write_section_contents(output, os, buf, order->offset, bytes);
    }
    std::free(buf);
    if (!ok) return false;
  }

  tov_elf_internal_reloc r[3] = {};
  uint32_t n = si->int_rels_per_ext_rel > 3 ? 3 : si->int_rels_per_ext_rel;
  tov_vma offset = order->offset + (info->relocatable ? 0 : os->vma);
  for (uint32_t i = 0; i < n; ++i) r[i].r_offset = offset;
  r[0].r_info = elf32_r_info(index, howto->type);
  uint8_t *p = rd->hdr->contents + uint64_t{rd->count} * rd->hdr->sh_entsize;
  if (rd->hdr->sh_type == SHT_REL) {
    si->swap_reloc_out(output, r, p);
  } else {
    r[0].r_addend = static_cast<int32_t>(addend);
    si->swap_reloca_out(output, r, p);
  }
  ++rd->count;
  return true;
}

bool tov_elf_perform_final_link(tov *output, tov_link_info *info) {
  // 1.
  tov_elf_link_hash_table *table = tov_elf_hash_table_of(info);
  if (table == nullptr) {
    tov_set_error(tov_error_invalid_operation);
    return false;
  }
  const tov_elf_backend *bed = _tov_elf_out_backend(output);
  const tov_elf_size_info *si = bed->size_info;
  tov_elf_obj_data *t = tov_elf_data(output);

  // 2.-3.
  if (info->shared) output->flags |= TOV_DYNAMIC;
  const bool dynamic = table->dynamic_sections_created;
  tov *dynobj = table->dynamic_object;
  tov_elf_final_link_info f{};
  f.link_info = info;
  f.output = output;
  // The globals' names are new names of the table (each link-table name is
  // written once); the other names (the inputs' locals, at most) take
  // entries.
  uint64_t locals = 0;
  for (tov *in = info->inputs; in != nullptr; in = in->next_input)
    if (tov_is_elf(in) && !(in->flags & TOV_DYNAMIC) && tov_elf_data(in) != nullptr)
      locals += input_local_count(in);
  f.symbol_strings = tov_elf_new_symbol_string_table(
      static_cast<uint32_t>(std::min<uint64_t>(locals, UINT32_MAX)),
      info->hash != nullptr ? info->hash->table.count : 0);
  if (f.symbol_strings == nullptr) return false;
  work_buffers owner{&f};
  if (dynamic && dynobj != nullptr) {
    f.dynsym_section = tov_linker_created_section_by_name(dynobj, ".dynsym");
    f.hash_section = tov_linker_created_section_by_name(dynobj, ".hash");
    f.versym_section = tov_linker_created_section_by_name(dynobj, ".gnu.version");
  }

  // 4. The object-attribute section is sized from the merged attributes;
  // its input sections are not copied.
  tov_section *attr_section = nullptr;
  const char *attr_name = bed->attr_section_name ? bed->attr_section_name : ".gnu.attributes";
  for (tov_section *o = output->sections; o != nullptr; o = o->next) {
    if (!same(o->name, attr_name) && !same(o->name, ".gnu.attributes")) continue;
    for (tov_link_order *p = o->first_link_order; p != nullptr; p = p->next)
      if (p->kind == tov_indirect_link_order)
        p->u.indirect.section->flags &= ~uint32_t{SEC_HAS_CONTENTS};
    tov_size_type size = tov_elf_obj_attr_section_size(output);
    if (size == 0) {
      o->flags |= SEC_EXCLUDE;
    } else {
      if (!tov_store_section_size(output, o, size)) return false;
      o->first_link_order = o->last_link_order = nullptr;
      attr_section = o;
    }
  }

  // 5.
  link_maxima m;
  bool merged = false;
  if (!count_relocations(output, info, &m, &merged)) return false;

  // 6.
  if (!info->relocatable && merged)
    _tov_elf_adjust_merged_symbol_values(info->hash, output);

  // 7. The layout of everything but the symbol and relocation tables.
  // Kept relocations need the table even when all symbols are stripped:
  // without it their sh_link would name no symbol table.
  const bool emit = info->relocatable || info->emit_relocs;
  output->symbol_count = (info->strip == TOV_STRIP_ALL && !emit) ? 0 : 1;
  TOV_ASSERT(kModule, !output->output_begun);
  if (!_tov_elf_assign_output_layout(output, info)) return false;

  // 8.
  for (tov_section *o = output->sections; o != nullptr; o = o->next) {
    tov_elf_section_data *osd = tov_elf_section_data_of(o);
    if (osd == nullptr || !(o->flags & SEC_RELOC)) continue;
    if (osd->rel.hdr && !_tov_elf_size_reloc_section(output, &osd->rel)) return false;
    if (osd->rela.hdr && !_tov_elf_size_reloc_section(output, &osd->rela)) return false;
  }
  for (tov_section *o = output->sections; o != nullptr; o = o->next) {
    tov_elf_section_data *osd = tov_elf_section_data_of(o);
    if (osd == nullptr) continue;
    osd->rel.count = 0;
    osd->rela.count = 0;
  }
  if (!_tov_elf_place_reloc_sections(output)) return false;

  // 9.
  output->symbol_count = 0;
  tov_elf_internal_section_header *symtab = &t->symtab_hdr;
  symtab->sh_type = SHT_SYMTAB;
  symtab->sh_entsize = si->sizeof_sym;
  symtab->sh_addralign = uint32_t{1} << si->log_file_align;
  symtab->sh_size = 0;
  symtab->contents = nullptr;
  tov_file_ptr off = _tov_elf_place_section_at(symtab, t->next_file_pos, true);
  if (off == TOV_ELF_UNPLACED) return false;

  // 10.
  // Symbols go to the file a buffer at a time: at least 1,024 of them
  // (16 KiB) a write.
  f.symbol_buffer_size = (info->keep_memory && m.locals >= 1024) ? m.locals : 1024;
  f.symbol_buffer =
      static_cast<uint8_t *>(buffer_of(f.symbol_buffer_size, si->sizeof_sym));
  if (f.symbol_buffer == nullptr) return false;
  if (t->section_count > 0xff00) {
    uint64_t entries = uint64_t{m.locals} * 2 + t->section_count + 1000;
    if (entries > UINT32_MAX / 4) {
      tov_set_error(tov_error_file_too_big);
      return false;
    }
    f.shndx_buffer_size = static_cast<uint32_t>(entries);
    f.shndx_buffer = static_cast<uint8_t *>(tov_heap_zalloc_array(entries, 4));
    if (f.shndx_buffer == nullptr) return false;
  }

  // 11. The null symbol and one section symbol per output section.
  if (info->strip != TOV_STRIP_ALL || emit) {
    tov_elf_internal_symbol sym{};
    if (_tov_elf_output_symbol(&f, nullptr, &sym, &tov_und_section, nullptr) != 1) return false;
    for (uint32_t i = 1; i < t->section_count; ++i) {
      tov_section *s = t->sections[i]->section;
      if (s == nullptr) continue;
      s->target_index = static_cast<int32_t>(output->symbol_count);
      sym = tov_elf_internal_symbol{};
      sym.st_info = elf_st_info(STB_LOCAL, STT_SECTION);
      sym.st_shndx = i;
      sym.st_value = info->relocatable ? 0 : s->vma;
      if (_tov_elf_output_symbol(&f, nullptr, &sym, s, nullptr) != 1) return false;
    }
  }

  // 12. Work buffers, once for the largest input.
  f.contents_size = m.contents;
  f.contents = static_cast<uint8_t *>(buffer_of(m.contents, 1));
  f.external_relocs_size = m.reloc_bytes;
  f.external_relocs = static_cast<uint8_t *>(buffer_of(m.reloc_bytes, 1));
  f.internal_relocs_count = m.reloc_count * si->int_rels_per_ext_rel;
  f.internal_relocs = static_cast<tov_elf_internal_reloc *>(
      buffer_of(f.internal_relocs_count, sizeof(tov_elf_internal_reloc)));
  if ((m.contents && !f.contents) || (m.reloc_bytes && !f.external_relocs) ||
      (f.internal_relocs_count && !f.internal_relocs))
    return false;
  if (m.locals > 0) {
    f.local_capacity = m.locals;
    f.external_symbols = static_cast<uint8_t *>(buffer_of(m.locals, si->sizeof_sym));
    f.internal_symbols = static_cast<tov_elf_internal_symbol *>(
        buffer_of(m.locals, sizeof(tov_elf_internal_symbol)));
    f.symbol_indices = static_cast<int32_t *>(buffer_of(m.locals, sizeof(int32_t)));
    f.symbol_sections = static_cast<tov_section **>(buffer_of(m.locals, sizeof(tov_section *)));
    if (!f.external_symbols || !f.internal_symbols || !f.symbol_indices || !f.symbol_sections)
      return false;
    if (m.any_shndx) {
      f.symbol_shndx_in = static_cast<uint8_t *>(buffer_of(m.locals, 4));
      if (f.symbol_shndx_in == nullptr) return false;
    }
  }

  // 13. Thread-local size.
  if (table->tls_section != nullptr) {
    tov_section *first = table->tls_section;
    tov_vma end = first->vma;
    for (tov_section *o = first; o != nullptr && (o->flags & SEC_THREAD_LOCAL); o = o->next) {
      tov_size_type size = o->size;
      if (size == 0 && !(o->flags & SEC_HAS_CONTENTS) && o->last_link_order != nullptr)
        size = o->last_link_order->offset + o->last_link_order->size;
      end = o->vma + size;
    }
    if (bed->tls_segment_alignment == 1 && first->alignment_power < 32) {
      tov_vma align = tov_vma{1} << first->alignment_power;
      end = (end + align - 1) & ~(align - 1);
    }
    table->tls_size = end - first->vma;
  }

  // 14.
  for (tov_section *o = output->sections; o != nullptr; o = o->next)
    if (!order_linked_sections(output, o)) return false;

  // 15. The compact frame tables take their places behind their header.
  if (!info->relocatable) _tov_elf_fixup_eh_frame_hdr(info);

  // 16. Each input is linked once, at its first section in output order.
  for (tov *in = info->inputs; in != nullptr; in = in->next_input) in->output_begun = 0;
  // The input linked last: the sections of one input mostly follow each
  // other, and for its further ones there is nothing left to do.
  const tov *linked_last = nullptr;
  for (tov_section *o = output->sections; o != nullptr; o = o->next) {
    for (tov_link_order *p = o->first_link_order; p != nullptr; p = p->next) {
      if (p->kind == tov_indirect_link_order && p->u.indirect.section->owner == linked_last &&
          linked_last != nullptr)
        continue;
      if (p->kind == tov_indirect_link_order &&
          elf_input_of_class(p->u.indirect.section, bed)) {
        tov *in = p->u.indirect.section->owner;
        if (!in->output_begun) {
          if (!elf_link_input_tov(&f, in)) return false;
          in->output_begun = 1;
        }
        linked_last = in;
      } else if (p->kind == tov_section_reloc_link_order ||
                 p->kind == tov_symbol_reloc_link_order) {
        if (!elf_reloc_link_order(output, info, o, p)) return false;
      } else if (!_tov_default_link_order(output, info, o, p)) {
        if (p->kind == tov_indirect_link_order) {
          tov *in = p->u.indirect.section->owner;
          if (in != nullptr && tov_is_elf(in)) {
            tov_set_error(tov_error_wrong_format);
            _tov_error_handler("%B: file class %s incompatible with %s", in, "ELFCLASS64",
                               "ELFCLASS32");
          }
        }
        return false;
      }
    }
  }

  // 17. The sorted symbol buffers of the duplicate-section check.
  if (!info->reduce_memory_overheads)
    for (tov *in = info->inputs; in != nullptr; in = in->next_input)
      if (tov_is_elf(in) && tov_elf_data(in) != nullptr) {
        std::free(tov_elf_data(in)->symbuf);
        tov_elf_data(in)->symbuf = nullptr;
      }

  // 18. Globals that became local, behind a FILE marker.
  const bool hide_while_writing = !info->relocatable && !dynamic;
  if (!info->relocatable && !hide_while_writing && _tov_elf_local_binding_noted()) {
    hide_walk w{info, bed};
    tov_link_hash_walk(info->hash, hide_by_visibility, &w);
  }
  {
    tov_elf_internal_symbol marker{};
    marker.st_info = elf_st_info(STB_LOCAL, STT_FILE);
    marker.st_shndx = SHN_ABS;
    if (f.file_symbol_count > 1 &&
        _tov_elf_output_symbol(&f, nullptr, &marker, &tov_und_section, nullptr) == 0)
      return false;
    tov_elf_outext_info eoinfo{false, true, false, false, &f};
    // The local pass writes only forced-local entries, and hides only
    // hidden and internal ones: a link that made none walks the table once
    // less.
    const bool locals = _tov_elf_local_binding_noted();
    if (locals && hide_while_writing) {
      hide_and_output c{{info, bed}, &eoinfo};
      _tov_elf_walk_symbols_behind(info->hash, hide_then_output_local, &c, false);
    } else if (locals) {
      _tov_elf_walk_symbols_behind(info->hash, elf_link_output_extsym, &eoinfo, false);
    }
    if (eoinfo.failed) return false;
    if (f.file_symbol_count == 1) {
      marker = tov_elf_internal_symbol{};
      marker.st_info = elf_st_info(STB_LOCAL, STT_FILE);
      marker.st_shndx = SHN_ABS;
      if (_tov_elf_output_symbol(&f, nullptr, &marker, &tov_und_section, nullptr) == 0)
        return false;
    }
    if (eoinfo.need_second_pass) {
      eoinfo.second_pass = true;
      _tov_elf_walk_symbols_behind(info->hash, elf_link_output_extsym, &eoinfo, true);
      if (eoinfo.failed) return false;
    }
  }

  // 19.
  if (bed->output_local_arch_symbols &&
      !bed->output_local_arch_symbols(output, info, &f,
                                      reinterpret_cast<void *>(_tov_elf_output_symbol)))
    return false;

  // 20. From here the symbols are globals.
  symtab->sh_info = output->symbol_count;

  // 21. Section symbols of .dynsym.
  if (dynamic && !_tov_elf_output_section_dynsyms(&f)) return false;

  // 22.
  {
    tov_elf_outext_info eoinfo{false, false, false, false, &f};
    _tov_elf_walk_symbols_behind(info->hash, elf_link_output_extsym, &eoinfo, true);
    if (eoinfo.failed) return false;
  }

  // 23.
  if (bed->output_arch_symbols &&
      !bed->output_arch_symbols(output, info, &f, reinterpret_cast<void *>(_tov_elf_output_symbol)))
    return false;
  if (!_tov_elf_flush_output_symbols(&f, si)) return false;
  off = symtab->sh_offset + uint64_t{symtab->sh_size};

  // 24.
  if (t->symtab_shndx_section != 0 && f.shndx_buffer != nullptr) {
    tov_elf_internal_section_header *x = &t->symtab_shndx_hdr;
    x->sh_type = SHT_SYMTAB_SHNDX;
    x->sh_entsize = 4;
    x->sh_addralign = 4;
    x->sh_size = output->symbol_count * 4;
    off = _tov_elf_place_section_at(x, off, true);
    if (off == TOV_ELF_UNPLACED) return false;
    if (tov_file_seek(output, static_cast<int64_t>(x->sh_offset), 0) != 0 ||
        tov_write_bytes(f.shndx_buffer, x->sh_size, output) != int64_t{x->sh_size})
      return false;
  }

  // 25.
  tov_elf_internal_section_header *strtab = &t->strtab_hdr;
  strtab->sh_type = SHT_STRTAB;
  strtab->sh_flags = 0;
  strtab->sh_addr = 0;
  strtab->sh_size = _tov_strtab_total_size(f.symbol_strings);
  strtab->sh_entsize = 0;
  strtab->sh_link = 0;
  strtab->sh_info = 0;
  strtab->sh_addralign = 1;
  off = _tov_elf_place_section_at(strtab, off, true);
  if (off == TOV_ELF_UNPLACED) return false;
  t->next_file_pos = off;
  if (output->symbol_count > 0 &&
      (tov_file_seek(output, static_cast<int64_t>(strtab->sh_offset), 0) != 0 ||
       !tov_elf_write_symbol_strings(output, f.symbol_strings)))
    return false;

  // 26. Global symbol indices into the kept relocations.
  for (tov_section *o = output->sections; o != nullptr; o = o->next) {
    tov_elf_section_data *osd = tov_elf_section_data_of(o);
    if (osd == nullptr || !(o->flags & SEC_RELOC)) continue;
    if (osd->rel.hdr) elf_link_adjust_relocs(output, &osd->rel);
    if (osd->rela.hdr) elf_link_adjust_relocs(output, &osd->rela);
    o->reloc_count = 0;
  }

  // 27.-28. The dynamic relocations and the .dynamic values.
  if (dynamic && dynobj != nullptr) {
    tov_section *chosen = nullptr;
    uint32_t relative = info->combreloc ? _tov_elf_sort_dynamic_relocs(output, info, &chosen) : 0;
    if (!_tov_elf_finish_dynamic_entries(output, info, relative, chosen)) return false;
  }

  // 29.
  if (dynobj != nullptr && bed->finish_dynamic_sections &&
      !bed->finish_dynamic_sections(output, info))
    return false;
  if (info->warn_shared_textrel && info->shared) _tov_elf_report_text_relocations(info, false);
  // The linker-made sections of the dynamic object (the MIPS .got of a
  // static link, say) are complete only now: written last.
  if (dynobj != nullptr && !write_dynamic_object_sections(output, table)) return false;

  // 32. The `.eh_frame_hdr` table, from the FDEs just written.
  if (!info->relocatable && !_tov_elf_write_section_eh_frame_hdr(output, info)) return false;

  // 30. Group sections of a relocatable link.
  if (info->relocatable) {
    for (auto &g : f.group_signatures) {
      tov_elf_section_data *gsd = tov_elf_section_data_of(g.first);
      if (g.second->output_index < 0) {
        _tov_error_handler("%B: group signature `%s' was not written", output,
                           g.second->generic.root.string);
        tov_set_error(tov_error_bad_value);
        return false;
      }
      gsd->this_hdr.sh_info = static_cast<uint32_t>(g.second->output_index);
    }
    bool failed = false;
    tov_map_over_sections(output, tov_elf_set_group_contents, &failed);
    if (failed) return false;
  }

  // 31. The merged stabs strings.
  if (table != nullptr && table->stab_info != nullptr &&
      !_tov_stab_write_strings(output, static_cast<tov_stab_link_info *>(table->stab_info)))
    return false;

  // 33. (The buffers and entry arrays go with `owner`.)
  t->linker = true;
  if (attr_section != nullptr) {
    tov_size_type size = attr_section->size;
    auto *contents = static_cast<uint8_t *>(tov_heap_alloc(size));
    if (contents == nullptr) return false;
    // A failed attribute write fails the link: the section would hold
    // garbage.
    bool ok = tov_elf_set_obj_attr_contents(output, contents, size) &&
              tov_write_section_contents(output, attr_section, contents, 0, size);
    std::free(contents);
    if (!ok) return false;
  }
  return true;
}
