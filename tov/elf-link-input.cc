// Linking one ELF input object in the final link: its local symbols that
// belong in the output symbol table (with a FILE symbol made from the file
// name when it has none), then section by section its contents and
// relocations: relocations against symbols of discarded sections, complex
// (expression) symbols, the backend's `relocate_section`, the relocations
// kept in the output of a `-r` or `--emit-relocs` link (rewritten against
// the output's symbols, offsets relative to the output section in `-r`),
// `.ctors`/`.dtors` copied reversed into `.init_array`/`.fini_array`, and
// the contents written into the output section (a merged `.stab` compacted
// by the stabs module).
//
// Also here: the relocation reader of the ELF linker and the default
// `output_relocs` hook.  The driver (tov/elf-final.cc) calls
// `elf_link_input_tov` once per input, with work buffers sized for the
// largest input; every count read from the input is checked against them.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tov/bytes.h"
#include "tov/compress.h"
#include "tov/elf-discard.h"
#include "tov/elf-eh-frame.h"
#include "tov/elf-final.h"
#include "tov/elf-read.h"
#include "tov/elf-relc.h"
#include "tov/elf-write.h"
#include "tov/libtov.h"
#include "tov/linker.h"
#include "tov/merge.h"
#include "tov/opncls.h"
#include "tov/reloc.h"
#include "tov/section.h"
#include "tov/stabs.h"
#include "tov/tovio.h"

namespace {

// A virtual-table relocation (GNU_VTINHERIT, GNU_VTENTRY) only tells
// garbage collection which table slots are used and changes no byte; it
// may name a table that the collection removed because nothing else
// refers to it, which is no error.
bool is_vtable_annotation(tov *input, const tov_section *section,
                          const tov_elf_internal_reloc *r) {
  const tov_elf_backend *bed = tov_elf_backend_of(input);
  if (bed == nullptr) return false;
  auto to_howto = (section->state & SEC_STATE_USE_RELA) != 0 && bed->rela_info_to_howto != nullptr
                      ? bed->rela_info_to_howto
                      : bed->rel_info_to_howto;
  if (to_howto == nullptr) return false;
  tov_reloc_entry entry{};
  to_howto(input, &entry, r);
  const tov_reloc_howto *h = entry.howto;
  if (h == nullptr) return false;
  if (h->special_function == _tov_elf_vtable_reloc_noop) return true;
  // Back ends with their own records name them alike.
  auto ends_with = [](const char *name, const char *tail) {
    size_t n = std::strlen(name), t = std::strlen(tail);
    return n >= t && std::strcmp(name + n - t, tail) == 0;
  };
  return h->name != nullptr && h->dst_mask == 0 &&
         (ends_with(h->name, "_GNU_VTINHERIT") || ends_with(h->name, "_GNU_VTENTRY"));
}

constexpr const char kModule[] = "tov/elflink";

tov_elf_link_hash_entry *follow(tov_elf_link_hash_entry *h) {
  for (uint32_t depth = 0; depth < 1024 && h != nullptr; ++depth) {
    if (h->generic.type != tov_link_hash_indirect && h->generic.type != tov_link_hash_warning)
      return h;
    h = reinterpret_cast<tov_elf_link_hash_entry *>(h->generic.link);
  }
  return h;
}

bool starts_with(const char *s, const char *p) {
  return s != nullptr && std::strncmp(s, p, std::strlen(p)) == 0;
}

bool same(const char *a, const char *b) {
  return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

// The counts of one input's symbol table.
struct symtab_counts {
  uint32_t total;         // entries of the table
  uint32_t locals;        // local count
  uint32_t first_global;  // index of the first global
};

bool count_symbols(tov *input, symtab_counts *c) {
  tov_elf_obj_data *d = tov_elf_data(input);
  const tov_elf_internal_section_header *h = &d->symtab_hdr;
  c->total = h->sh_size / ELF32_SYM_SIZE;
  if (d->bad_symtab) {
    c->locals = c->total;
    c->first_global = 0;
  } else {
    c->locals = c->first_global = h->sh_info;
  }
  if (c->locals > c->total) {
    _tov_error_handler("%B: local symbol count %u exceeds the %u symbols of the table", input,
                       c->locals, c->total);
    tov_set_error(tov_error_bad_value);
    return false;
  }
  return true;
}

// The link hash entry of global symbol index `s`, links followed; null
// when the input has none there.
inline tov_elf_link_hash_entry *global_entry(tov *input, const symtab_counts &c, uint32_t s) {
  tov_elf_obj_data *d = tov_elf_data(input);
  if (d->sym_hashes == nullptr || s < c.first_global || s >= c.total) return nullptr;
  return follow(d->sym_hashes[s - c.first_global]);
}

// A local symbol's output copy: section index, value.  False on an
// unrepresentable section (the library error is set) or a TLS symbol the
// link has no TLS segment for.
bool local_output_value(tov_elf_final_link_info *f, tov *input, const char *name,
                        tov_elf_internal_symbol *out, tov_section *sec) {
  tov *output = f->output;
  tov_link_info *info = f->link_info;
  tov_section *os = sec->output_section;
  if (os == nullptr) {
    // A section the link did not place has no index in the output.
    tov_set_error(tov_error_nonrepresentable_section);
    return false;
  }
  out->st_shndx = _tov_elf_index_of_section(output, os);
  if (out->st_shndx == SHN_BAD) return false;
  out->st_value += sec->output_offset;
  if (!info->relocatable) {
    out->st_value += os->vma;
    if (elf_st_type(out->st_info) == STT_TLS) {
      tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
      if (t == nullptr || t->tls_section == nullptr) {
        // An address relative to a TLS segment that does not exist would
        // be wrong in the file: the link fails instead.
        _tov_assert_failed(kModule, __LINE__);
        _tov_error_handler("%B: TLS symbol `%s' in section `%A' without a TLS segment", input,
                           sec, name ? name : "");
        tov_set_error(tov_error_bad_value);
        return false;
      }
      out->st_value -= t->tls_section->vma;
    }
  }
  return true;
}

// Writes local symbol k of `input` now (a relocation of a kept section
// needs it) and records its output index.
bool write_local_now(tov_elf_final_link_info *f, tov *input, uint32_t k,
                     tov_elf_internal_symbol *isym, tov_section *sec) {
  tov_elf_obj_data *d = tov_elf_data(input);
  const char *name = tov_elf_section_string_at(input, d->symtab_hdr.sh_link, isym->st_name);
  if (name == nullptr) return false;
  tov_elf_internal_symbol out = *isym;
  if (!local_output_value(f, input, name, &out, sec)) return false;
  uint32_t index = f->output->symbol_count;
  int r = _tov_elf_output_symbol(f, name, &out, sec, nullptr);
  if (r == 0) return false;
  if (r != 1) TOV_ABORT(kModule, "elf_link_input_tov");
  f->symbol_indices[k] = static_cast<int32_t>(index);
  return true;
}

// The symbol of relocation `r`: type, name, and where its section
// reference lives.
struct reloc_symbol {
  bool global;
  tov_elf_link_hash_entry *entry;
  uint32_t type;
  const char *name;
  tov_section **section;  // a local's slot, or the entry's definition section
};

bool resolve_reloc_symbol(tov_elf_final_link_info *f, tov *input, tov_section *o,
                          const symtab_counts &c, const tov_elf_internal_reloc *r,
                          reloc_symbol *out) {
  tov_elf_obj_data *d = tov_elf_data(input);
  uint32_t s = elf32_r_sym(r->r_info);
  *out = reloc_symbol{};
  if (s >= c.locals || (d->bad_symtab && f->symbol_sections[s] == nullptr)) {
    out->global = true;
    out->entry = global_entry(input, c, s);
    if (out->entry == nullptr) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%08" PRIx32, r->r_info);
      _tov_error_handler(
          "error: %B contains a reloc (0x%s) for section %A that references a non-existent "
          "global symbol",
          input, o, buf);
      tov_set_error(tov_error_bad_value);
      return false;
    }
    out->type = out->entry->elf_type;
    out->name = out->entry->generic.root.string;
    if (out->entry->generic.type == tov_link_hash_defined ||
        out->entry->generic.type == tov_link_hash_defweak)
      out->section = &out->entry->generic.def_section;
    return true;
  }
  tov_elf_internal_symbol *isym = &f->internal_symbols[s];
  out->type = elf_st_type(isym->st_info);
  out->section = &f->symbol_sections[s];
  out->name = tov_elf_symbol_name_of(input, &d->symtab_hdr, isym, f->symbol_sections[s]);
  return true;
}

// Whether local symbol `sym` (not of a bad symbol table) is a section
// symbol whose name tov_elf_symbol_name_of finds without a message (in a
// section-name table already loaded, or empty), of a section that was
// not discarded: the check of relocations against discarded sections has
// nothing to do for it.
bool quiet_kept_section_symbol(const tov_elf_obj_data *d, const tov_elf_internal_symbol &sym,
                               const tov_section *sec) {
  if (sec == nullptr || d->sections == nullptr || sym.st_name != 0 ||
      elf_st_type(sym.st_info) != STT_SECTION ||
      sym.st_shndx == SHN_UNDEF || sym.st_shndx >= SHN_LORESERVE ||
      sym.st_shndx >= d->section_count || d->sections[sym.st_shndx] == nullptr)
    return false;
  const uint32_t name = d->sections[sym.st_shndx]->sh_name;
  if (name != 0) {
    const uint32_t strindex = d->header.e_shstrndx;
    const tov_elf_internal_section_header *names =
        strindex < d->section_count ? d->sections[strindex] : nullptr;
    if (names == nullptr || names->contents == nullptr || name >= names->sh_size) return false;
  }
  return !tov_elf_section_is_discarded(sec);
}

// relocate_section of a backend that has none: a `-r` link moves the
// addends of section-symbol relocations by the section's place in its
// output section; a final link applies 32-bit fields through the generic
// relocation engine.  Anything else needs the backend's own relocation.
int relocate_without_backend(tov_elf_final_link_info *f, tov *input, tov_section *o,
                             uint8_t *contents, tov_elf_internal_reloc *relocs, uint32_t count,
                             uint32_t rel_count, const symtab_counts &c) {
  const tov_elf_backend *bed = tov_elf_backend_of(input);
  tov_link_info *info = f->link_info;
  tov_size_type bound = tov_section_read_bound(input, o);
  for (uint32_t i = 0; i < count; ++i) {
    tov_elf_internal_reloc *r = &relocs[i];
    uint32_t type = elf32_r_type(r->r_info);
    uint32_t s = elf32_r_sym(r->r_info);
    bool rela = i >= rel_count;
    tov_reloc_entry entry{};
    if (rela ? bed->rela_info_to_howto : bed->rel_info_to_howto)
      (rela ? bed->rela_info_to_howto : bed->rel_info_to_howto)(input, &entry, r);
    const tov_reloc_howto *howto = entry.howto;
    if (type == 0 || howto == nullptr || howto->dst_mask == 0) continue;
    bool plain = howto->rightshift == 0 && tov_reloc_field_bytes(howto) == 4 &&
                 howto->bitsize == 32;
    if (!tov_reloc_field_inside(howto, r->r_offset, bound)) {
      _tov_error_handler("%B: relocation at offset 0x%lx lies outside section `%A'", input, o,
                         static_cast<unsigned long>(r->r_offset));
      tov_set_error(tov_error_bad_value);
      return 0;
    }
    if (info->relocatable) {
      if (s == 0 || s >= c.locals) continue;
      tov_elf_internal_symbol *isym = &f->internal_symbols[s];
      tov_section *sec = f->symbol_sections[s];
      if (elf_st_type(isym->st_info) != STT_SECTION || sec == nullptr) continue;
      if (sec->output_offset == 0) continue;
      if (rela) {
        r->r_addend += static_cast<int32_t>(sec->output_offset);
        continue;
      }
      if (!plain || !howto->partial_inplace) {
        _tov_error_handler("%B: relocation %s in section `%A' needs the MIPS relocation of sections",
                           input, o, howto->name);
        tov_set_error(tov_error_invalid_operation);
        return 0;
      }
      _tov_relocate_contents(howto, input, sec->output_offset, contents + r->r_offset);
      continue;
    }
    if (!plain) {
      _tov_error_handler("%B: relocation %s in section `%A' needs the MIPS relocation of sections",
                         input, o, howto->name);
      tov_set_error(tov_error_invalid_operation);
      return 0;
    }
    tov_vma value = 0;
    if (s != 0 && s < c.locals) {
      tov_section *sec = f->symbol_sections[s];
      if (sec == nullptr) continue;
      value = f->internal_symbols[s].st_value + sec->output_offset;
      if (sec->output_section != nullptr) value += sec->output_section->vma;
    } else if (s != 0) {
      tov_elf_link_hash_entry *h = global_entry(input, c, s);
      if (h == nullptr) continue;
      if (h->generic.type == tov_link_hash_defined || h->generic.type == tov_link_hash_defweak) {
        tov_section *sec = h->generic.def_section;
        value = h->generic.def_value + sec->output_offset;
        if (sec->output_section != nullptr) value += sec->output_section->vma;
      } else if (h->generic.type == tov_link_hash_undefined &&
                 !info->callbacks->undefined_symbol(info, h->generic.root.string, input, o,
                                                    r->r_offset, true)) {
        return 0;
      }
    }
    tov_reloc_status st = _tov_link_relocate_value(howto, input, o, contents, r->r_offset, value,
                                                   rela ? tov_vma(r->r_addend) : 0);
    if (st == tov_reloc_overflow &&
        !info->callbacks->reloc_overflow(info, nullptr, "", howto->name, 0, input, o,
                                         r->r_offset))
      return 0;
  }
  return 1;
}

}  // namespace

// The message for a relocation record whose symbol index is out of range
// (`nsyms` symbols, none when 0); always false.
bool _tov_elf_report_bad_reloc_symbol(tov *input, tov_section *section,
                                      const tov_elf_internal_reloc *r, uint32_t nsyms) {
  const uint32_t s = elf32_r_sym(r->r_info);
  if (nsyms > 0)
    _tov_error_handler(
        "%B: bad reloc symbol index (0x%lx >= 0x%lx) for offset 0x%lx in section `%A'", input,
        section, static_cast<unsigned long>(s), static_cast<unsigned long>(nsyms),
        static_cast<unsigned long>(r->r_offset));
  else
    _tov_error_handler(
        "%B: non-zero symbol index (0x%lx) for offset 0x%lx in section `%A' when the object "
        "file has no symbol table",
        input, section, static_cast<unsigned long>(s), static_cast<unsigned long>(r->r_offset));
  tov_set_error(tov_error_bad_value);
  return false;
}

// ---------------------------------------------------------------------
// Reading relocations.

bool _tov_elf_read_relocs_from_section(tov *input, tov_section *section,
                                       tov_elf_internal_section_header *table, void *external,
                                       tov_elf_internal_reloc *internal) {
  const tov_elf_backend *bed = tov_elf_backend_of(input);
  const tov_elf_size_info *si = bed->size_info;
  if (table->sh_size == 0) return true;
  tov_elf_obj_data *d = tov_elf_data(input);
  // REL records of the table's own size in a table found inside the file
  // are decoded straight from the file cache's image (the view lasts until
  // the next read, after the loop); anything else, or bytes the cache does
  // not hold, is read into `external` first.
  const uint8_t *p = nullptr;
  if (table->sh_entsize == si->sizeof_rel && d->file_size != 0 &&
      tov_range_fits(table->sh_offset, table->sh_size, d->file_size))
    p = tov_view_at_cached(input, table->sh_offset, table->sh_size);
  if (p == nullptr) {
    if (!_tov_elf_read_at(input, table->sh_offset, table->sh_size, external)) return false;
    p = static_cast<const uint8_t *>(external);
  }
  void (*swap)(tov *, const void *, tov_elf_internal_reloc *);
  if (table->sh_entsize == si->sizeof_rel)
    swap = si->swap_reloc_in;
  else if (table->sh_entsize == si->sizeof_rela)
    swap = si->swap_reloca_in;
  else {
    tov_set_error(tov_error_wrong_format);
    return false;
  }
  uint32_t nsyms = d->symtab_hdr.sh_entsize ? d->symtab_hdr.sh_size / d->symtab_hdr.sh_entsize
                                            : 0;
  const uint32_t entries = table->sh_size / table->sh_entsize;
  // The library's own REL swap of a little-endian file is done inline:
  // the same two loads without two calls through the target per record.
  const bool le_rel =
      swap == tov_elf32_swap_rel_in && input->target->read_header32 == tov_read_le32;
  // A symbol index is good below the table's count; without a table only
  // index 0 is.
  const uint32_t index_bound = nsyms > 0 ? nsyms : 1;
  if (le_rel && si->int_rels_per_ext_rel == 1) {
    // The common case in one tight loop: REL records of a little-endian
    // file, one internal record each.
    // The entry size in a local: the stores below could otherwise be it.
    const uint32_t entsize = table->sh_entsize;
    for (uint32_t i = 0; i < entries; ++i, p += entsize) {
      tov_elf_internal_reloc *r = internal + i;
      const uint32_t info_word = tov_read_le32(p + 4);
      r->r_offset = tov_read_le32(p);
      r->r_info = info_word;
      r->r_addend = 0;
      if (elf32_r_sym(info_word) >= index_bound)
        return _tov_elf_report_bad_reloc_symbol(input, section, r, nsyms);
    }
    return true;
  }
  for (uint32_t i = 0; i < entries; ++i, p += table->sh_entsize) {
    tov_elf_internal_reloc *r = internal + uint64_t{i} * si->int_rels_per_ext_rel;
    if (le_rel) {
      r->r_offset = tov_read_le32(p);
      r->r_info = tov_read_le32(p + 4);
      r->r_addend = 0;
    } else {
      swap(input, p, r);
    }
    for (uint32_t k = 1; k < si->int_rels_per_ext_rel; ++k) r[k] = tov_elf_internal_reloc{};
    if (elf32_r_sym(r->r_info) >= index_bound)
      return _tov_elf_report_bad_reloc_symbol(input, section, r, nsyms);
  }
  return true;
}

namespace {

// Whether a relocation table (or none) lies inside a file of `file_size`
// bytes (0: a size not known, nothing to check against).
inline bool reloc_table_in_file(const tov_elf_internal_section_header *h, uint64_t file_size) {
  return h == nullptr || h->sh_size == 0 || file_size == 0 ||
         tov_range_fits(h->sh_offset, h->sh_size, file_size);
}

[[gnu::cold, gnu::noinline]] bool report_reloc_table_past_end(
    tov *input, tov_section *o, const tov_elf_internal_section_header *h) {
  _tov_error_handler("%B: relocations of section `%A' extend past the end of the file "
                     "(offset 0x%lx, size 0x%lx)",
                     input, o, static_cast<unsigned long>(h->sh_offset),
                     static_cast<unsigned long>(h->sh_size));
  tov_set_error(tov_error_file_truncated);
  return false;
}

}  // namespace

bool _tov_elf_reloc_tables_in_file(tov *input, tov_section *o) {
  const tov_elf_section_data *esd = tov_elf_section_data_of(o);
  if (esd == nullptr) return true;
  const uint64_t file_size = tov_elf_data(input)->file_size;
  const tov_elf_internal_section_header *rel = esd->rel.hdr, *rela = esd->rela.hdr;
  const bool rel_fits = reloc_table_in_file(rel, file_size);
  if (rel_fits && reloc_table_in_file(rela, file_size)) return true;
  // The REL table is reported first, as the tables are read.
  return report_reloc_table_past_end(input, o, rel_fits ? rela : rel);
}

tov_elf_internal_reloc *_tov_elf_load_section_relocs(tov *input, tov_section *o, void *external,
                                                     tov_elf_internal_reloc *internal,
                                                     bool keep) {
  tov_elf_section_data *esd = tov_elf_section_data_of(o);
  if (esd == nullptr || o->reloc_count == 0) return nullptr;
  if (esd->relocs != nullptr) return esd->relocs;
  // Nothing is sized from a table the file does not hold.
  if (!_tov_elf_reloc_tables_in_file(input, o)) return nullptr;
  const tov_elf_size_info *si = tov_elf_backend_of(input)->size_info;
  tov_elf_internal_section_header *rel = esd->rel.hdr, *rela = esd->rela.hdr;
  uint64_t rel_entries = rel && rel->sh_entsize ? rel->sh_size / rel->sh_entsize : 0;
  uint64_t rela_entries = rela && rela->sh_entsize ? rela->sh_size / rela->sh_entsize : 0;
  // The counted relocations are exactly the entries of the two tables.
  if (rel_entries + rela_entries != o->reloc_count) {
    tov_set_error(tov_error_bad_value);
    return nullptr;
  }
  uint64_t n = uint64_t{o->reloc_count} * si->int_rels_per_ext_rel;
  tov_elf_internal_reloc *own_internal = nullptr;
  if (internal == nullptr) {
    own_internal = static_cast<tov_elf_internal_reloc *>(
        keep ? tov_pool_alloc_array(input, n, sizeof(tov_elf_internal_reloc))
             : tov_heap_alloc_array(n, sizeof(tov_elf_internal_reloc)));
    if (own_internal == nullptr) return nullptr;
    internal = own_internal;
  }
  uint8_t *own_external = nullptr;
  if (external == nullptr) {
    uint64_t bytes = uint64_t{rel ? rel->sh_size : 0u} + (rela ? rela->sh_size : 0u);
    own_external = static_cast<uint8_t *>(tov_heap_alloc(bytes ? bytes : 1));
    if (own_external == nullptr) {
      if (own_internal && keep) tov_pool_release_to(input, own_internal);
      else std::free(own_internal);
      return nullptr;
    }
    external = own_external;
  }
  bool ok = (rel == nullptr || _tov_elf_read_relocs_from_section(input, o, rel, external, internal)) &&
            (rela == nullptr ||
             _tov_elf_read_relocs_from_section(input, o, rela, external,
                                               internal + rel_entries * si->int_rels_per_ext_rel));
  std::free(own_external);
  if (!ok) {
    if (own_internal && keep) tov_pool_release_to(input, own_internal);
    else if (own_internal) std::free(own_internal);
    return nullptr;
  }
  if (keep) esd->relocs = internal;
  return internal;
}

bool _tov_elf_write_section_relocs(tov *output, tov_section *o,
                                   tov_elf_internal_section_header *table,
                                   tov_elf_internal_reloc *relocs) {
  const tov_elf_size_info *si = _tov_elf_out_backend(output)->size_info;
  tov_section *os = o->output_section;
  tov_elf_section_data *osd = tov_elf_section_data_of(os);
  tov_elf_reloc_data *rd;
  void (*swap)(tov *, const tov_elf_internal_reloc *, void *);
  if (osd->rel.hdr != nullptr && osd->rel.hdr->sh_entsize == table->sh_entsize) {
    rd = &osd->rel;
    swap = si->swap_reloc_out;
  } else if (osd->rela.hdr != nullptr && osd->rela.hdr->sh_entsize == table->sh_entsize) {
    rd = &osd->rela;
    swap = si->swap_reloca_out;
  } else {
    _tov_error_handler("%B: relocation size mismatch in %B section %A", output, o->owner, o);
    tov_set_error(tov_error_wrong_format);
    return false;
  }
  uint32_t entries = table->sh_size / table->sh_entsize;
  uint64_t end = (uint64_t{rd->count} + entries) * rd->hdr->sh_entsize;
  if (rd->hdr->contents == nullptr || end > rd->hdr->sh_size) {
    // More relocations than were counted for the output section.
    tov_set_error(tov_error_bad_value);
    return false;
  }
  uint8_t *p = rd->hdr->contents + uint64_t{rd->count} * rd->hdr->sh_entsize;
  for (uint32_t i = 0; i < entries; ++i, p += rd->hdr->sh_entsize)
    swap(output, relocs + uint64_t{i} * si->int_rels_per_ext_rel, p);
  rd->count += entries;
  return true;
}

// ---------------------------------------------------------------------
// One input.

bool elf_link_input_tov(tov_elf_final_link_info *f, tov *input) {
  if (input->flags & TOV_DYNAMIC) return true;
  tov *output = f->output;
  tov_link_info *info = f->link_info;
  tov_elf_obj_data *d = tov_elf_data(input);
  const tov_elf_backend *bed = tov_elf_backend_of(input);
  const tov_elf_backend *obed = _tov_elf_out_backend(output);
  const tov_elf_size_info *si = obed->size_info;
  const bool emit = info->relocatable || info->emit_relocs;

  symtab_counts c{};
  if (!count_symbols(input, &c)) return false;
  if (c.locals > f->local_capacity) {
    // The driver sized the buffers from this very count.
    tov_set_error(tov_error_bad_value);
    return false;
  }
  // Local symbols a relaxation of the input's code moved are cached in
  // the symbol-table header (first-global count of internal records).
  const bool cached_locals = d->symtab_hdr.contents != nullptr && c.locals <= d->symtab_hdr.sh_info;
  if (cached_locals && c.locals != 0)
    std::memcpy(f->internal_symbols, d->symtab_hdr.contents,
                sizeof(tov_elf_internal_symbol) * size_t{c.locals});
  if (c.locals != 0 && !cached_locals &&
      tov_elf_get_elf_syms(input, &d->symtab_hdr, c.locals, 0, f->internal_symbols,
                           f->external_symbols,
                           d->symtab_shndx_hdr.sh_size != 0 ? f->symbol_shndx_in : nullptr) ==
          nullptr)
    return false;

  // Local symbols.
  bool has_file_symbol = false;
  for (uint32_t k = 0; k < c.locals; ++k) {
    tov_elf_internal_symbol *isym = &f->internal_symbols[k];
    f->symbol_indices[k] = -1;
    f->symbol_sections[k] = nullptr;
    if (d->bad_symtab && elf_st_bind(isym->st_info) != STB_LOCAL) continue;
    tov_section *sec;
    if (isym->st_shndx == SHN_UNDEF)
      sec = &tov_und_section;
    else if (isym->st_shndx == SHN_ABS)
      sec = &tov_abs_section;
    else if (isym->st_shndx == SHN_COMMON)
      sec = &tov_com_section;
    else
      sec = tov_elf_section_by_index(input, isym->st_shndx);
    if (sec == nullptr) continue;
    if (tov_section_content_kind(sec) == sec_kind_merge &&
        elf_st_type(isym->st_info) != STT_SECTION) {
      tov_elf_section_data *esd = tov_elf_section_data_of(sec);
      isym->st_value = _tov_merged_section_offset(output, &sec, esd ? esd->sec_info : nullptr,
                                                  isym->st_value);
    }
    f->symbol_sections[k] = sec;
    if (k == 0 || elf_st_type(isym->st_info) == STT_SECTION) continue;
    if (info->strip == TOV_STRIP_ALL || info->discard == TOV_DISCARD_ALL) continue;
    if (isym->st_shndx != SHN_UNDEF && isym->st_shndx < SHN_LORESERVE &&
        (sec->output_section == nullptr ||
         _tov_elf_output_section_removed(output, sec->output_section)))
      continue;
    if (isym->st_shndx != SHN_UNDEF && isym->st_shndx < SHN_LORESERVE &&
        sec->output_section != nullptr && tov_is_abs_section(sec->output_section) &&
        tov_elf_section_is_discarded(sec))
      continue;  // the symbol's section is not in the output
    const char *name = tov_elf_section_string_at(input, d->symtab_hdr.sh_link, isym->st_name);
    if (name == nullptr) return false;
    if (info->strip == TOV_STRIP_SOME &&
        (info->keep_set == nullptr || tov_hash_lookup(info->keep_set, name, false, false) == nullptr))
      continue;
    if ((info->discard == TOV_DISCARD_LOCALS ||
         (info->discard == TOV_DISCARD_SEC_MERGE && (sec->flags & SEC_MERGE) &&
          !info->relocatable)) &&
        input->target->is_local_label_name(input, name))
      continue;

    if (elf_st_type(isym->st_info) == STT_FILE) {
      ++f->file_symbol_count;
      has_file_symbol = true;
    }
    if (!has_file_symbol) {
      ++f->file_symbol_count;
      tov_elf_internal_symbol fs{};
      fs.st_info = elf_st_info(STB_LOCAL, STT_FILE);
      fs.st_shndx = SHN_ABS;
      if (_tov_elf_output_symbol(f, input->filename, &fs, &tov_abs_section, nullptr) == 0)
        return false;
      has_file_symbol = true;
    }
    tov_elf_internal_symbol out = *isym;
    if (!local_output_value(f, input, name, &out, sec)) return false;
    uint32_t index = output->symbol_count;
    int r = _tov_elf_output_symbol(f, name, &out, sec, nullptr);
    if (r == 0) return false;
    if (r == 1) f->symbol_indices[k] = static_cast<int32_t>(index);
  }

  // Sections.
  for (tov_section *o = input->sections; o != nullptr; o = o->next) {
    if (!(o->state & SEC_STATE_LINK_MARK)) continue;
    tov_elf_section_data *esd = tov_elf_section_data_of(o);
    tov_section *os = o->output_section;

    if (info->relocatable && (o->flags & (SEC_GROUP | SEC_LINKER_CREATED)) == SEC_GROUP &&
        esd != nullptr && os != nullptr && !tov_is_abs_section(os)) {
      tov_elf_section_data *osd = tov_elf_section_data_of(os);
      uint32_t s = esd->this_hdr.sh_info;
      if (s >= c.total) {
        _tov_error_handler("%B: group section `%A' names symbol %u of %u", input, o, s, c.total);
        tov_set_error(tov_error_bad_value);
        return false;
      }
      if (s >= c.locals || (d->bad_symtab && f->symbol_sections[s] == nullptr)) {
        tov_elf_link_hash_entry *h = global_entry(input, c, s);
        if (h == nullptr) {
          tov_set_error(tov_error_bad_value);
          return false;
        }
        h->output_index = -2;
        osd->this_hdr.sh_info = static_cast<uint32_t>(-2);
        f->group_signatures.push_back({os, h});
      } else if (elf_st_type(f->internal_symbols[s].st_info) == STT_SECTION) {
        tov_section *ss = f->symbol_sections[s];
        tov_section *sos = ss != nullptr ? ss->output_section : nullptr;
        osd->this_hdr.sh_info = sos != nullptr ? static_cast<uint32_t>(sos->target_index) : 0;
      } else {
        tov_section *ss = f->symbol_sections[s];
        if (f->symbol_indices[s] == -1) {
          if (ss == nullptr) {
            tov_set_error(tov_error_bad_value);
            return false;
          }
          tov_elf_internal_symbol out = f->internal_symbols[s];
          const char *name =
              tov_elf_section_string_at(input, d->symtab_hdr.sh_link, out.st_name);
          if (name == nullptr) return false;
          if (ss->output_section == nullptr) {
            tov_set_error(tov_error_nonrepresentable_section);
            return false;
          }
          out.st_shndx = _tov_elf_index_of_section(output, ss->output_section);
          if (out.st_shndx == SHN_BAD) return false;
          out.st_value += o->output_offset;
          uint32_t index = output->symbol_count;
          int r = _tov_elf_output_symbol(f, name, &out, o, nullptr);
          if (r == 0) return false;
          if (r != 1) TOV_ABORT(kModule, "elf_link_input_tov");
          f->symbol_indices[s] = static_cast<int32_t>(index);
        }
        osd->this_hdr.sh_info = static_cast<uint32_t>(f->symbol_indices[s]);
      }
    }

    if (!(o->flags & SEC_HAS_CONTENTS)) continue;
    if (o->size == 0 && !(o->flags & SEC_RELOC)) continue;
    if (o->flags & SEC_LINKER_CREATED) continue;
    if (os == nullptr) continue;

    uint8_t *contents = o->contents;
    if (contents == nullptr || !(o->flags & SEC_IN_MEMORY)) {
      tov_size_type bound = tov_section_read_bound(input, o);
      if (bound > f->contents_size) {
        tov_set_error(tov_error_bad_value);
        return false;
      }
      contents = f->contents;
      if (bound != 0 && !tov_read_section_contents(input, o, contents, 0, bound)) return false;
      // A section that grew past what its file holds writes zeros there,
      // not the previous section's bytes.
      if (o->size > bound) std::memset(contents + bound, 0, o->size - bound);
    }

    const bool reverse_candidate =
        o->size > 4 &&
        ((starts_with(o->name, ".ctors") && same(os->name, ".init_array")) ||
         (starts_with(o->name, ".dtors") && same(os->name, ".fini_array"))) &&
        (o->name[6] == '\0' || o->name[6] == '.');

    if ((o->flags & SEC_RELOC) && esd != nullptr) {
      if (uint64_t{o->reloc_count} * si->int_rels_per_ext_rel > f->internal_relocs_count) {
        tov_set_error(tov_error_bad_value);
        return false;
      }
      tov_elf_internal_reloc *relocs =
          _tov_elf_load_section_relocs(input, o, f->external_relocs, f->internal_relocs, false);
      if (relocs == nullptr && o->reloc_count != 0) return false;
      const uint64_t nrel = uint64_t{o->reloc_count} * si->int_rels_per_ext_rel;
      const uint32_t rel_count =
          esd->rel.hdr && esd->rel.hdr->sh_entsize
              ? (esd->rel.hdr->sh_size / esd->rel.hdr->sh_entsize) * si->int_rels_per_ext_rel
              : 0;

      if (reverse_candidate) {
        if (o->size != uint64_t{o->reloc_count} * 4) {
          _tov_error_handler("error: %B: size of section %A is not multiple of address size",
                             input, o);
          tov_set_error(tov_error_on_input, input, tov_error_bad_value);
          return false;
        }
        o->flags |= SEC_ELF_REVERSE_COPY;
      }

      // What to do about a reference to a discarded section is asked only
      // when there is one.
      uint32_t action = 0;
      bool have_action = false;
      // The global passed last (0 for none): a LO16 mostly names the
      // symbol of the HI16 before it.
      uint32_t passed = 0;
      tov_elf_link_hash_entry **const sym_hashes = d->sym_hashes;
      // Symbol s is a global with an entry when s - c.locals < globals;
      // the globals then start at the local count (a table whose locals
      // cannot be trusted has none here).
      const uint32_t globals_from = c.locals;
      const uint32_t globals =
          sym_hashes != nullptr && c.total > c.locals ? c.total - c.locals : 0;
      for (uint64_t i = 0; i < nrel; ++i) {
        tov_elf_internal_reloc *r = &relocs[i];
        uint32_t s = elf32_r_sym(r->r_info);
        if (s == 0 || s == passed) continue;
        // Most relocations name a global of no complex type that is not
        // defined in a discarded section: nothing to do for them.  Every
        // other one (a local symbol's name is looked up, which reports a
        // broken string table) goes the general way below.
        if (s - globals_from < globals) {
          const tov_elf_link_hash_entry *h = sym_hashes[s - globals_from];
          if (h != nullptr && h->generic.type != tov_link_hash_indirect &&
              h->generic.type != tov_link_hash_warning && h->elf_type != STT_RELC &&
              h->elf_type != STT_SRELC &&
              ((h->generic.type != tov_link_hash_defined &&
                h->generic.type != tov_link_hash_defweak) ||
               !tov_elf_section_is_discarded(h->generic.def_section))) {
            passed = s;
            continue;
          }
        }
        // So do most of the rest: a section symbol of a kept section whose
        // name is found without a message.  Nothing changes for them.
        if (s < c.locals && !d->bad_symtab &&
            quiet_kept_section_symbol(d, f->internal_symbols[s], f->symbol_sections[s]))
          continue;
        // What the general way does may change any symbol.
        passed = 0;
        reloc_symbol rs;
        if (!resolve_reloc_symbol(f, input, o, c, r, &rs)) return false;
        if ((rs.type == STT_RELC || rs.type == STT_SRELC) && !info->relocatable) {
          tov_elf_complex_context cx{output, info, input, f->internal_symbols, c.locals,
                                     f->symbol_sections};
          tov_vma dot = r->r_offset + o->output_offset + os->vma;
          tov_vma value;
          if (!tov_elf_eval_complex_name(&value, rs.name ? rs.name : "", &cx, dot,
                                         rs.type == STT_SRELC))
            return false;
          tov_elf_internal_symbol *local = rs.global ? nullptr : &f->internal_symbols[s];
          if (local != nullptr && elf_st_bind(local->st_info) != STB_LOCAL && !d->bad_symtab) {
            // A non-local symbol below the local count: neither the local
            // nor a global slot may take the value.
            _tov_assert_failed(kModule, __LINE__);
            _tov_error_handler("%B: complex symbol %u below the local count is not local", input,
                               s);
            tov_set_error(tov_error_bad_value);
            return false;
          }
          tov_link_hash_entry *entry = nullptr;
          if (local == nullptr || elf_st_bind(local->st_info) != STB_LOCAL) {
            tov_elf_obj_data *id = tov_elf_data(input);
            uint32_t at = d->bad_symtab ? s : s - c.locals;
            if (id->sym_hashes != nullptr && s >= (d->bad_symtab ? 0u : c.locals) &&
                at < c.total - c.first_global)
              entry = &id->sym_hashes[at]->generic;
            local = nullptr;
          }
          if (!tov_elf_apply_complex_value(local, entry, value)) return false;
          if (local != nullptr) f->symbol_sections[s] = &tov_abs_section;
          continue;
        }
        // Only a symbol of a discarded section has anything to check.
        if (rs.section != nullptr && *rs.section != nullptr &&
            tov_elf_section_is_discarded(*rs.section) && !is_vtable_annotation(input, o, r)) {
          if (!have_action) {
            action = tov_elf_discarded_reloc_action_for(output, input, o);
            have_action = true;
          }
          tov_elf_check_reloc_to_discarded(info, input, o, action, rs.name, rs.section);
        }
      }

      int ret;
      if (bed->relocate_section != nullptr)
        ret = bed->relocate_section(output, info, input, o, contents, relocs,
                                    f->internal_symbols, f->symbol_sections);
      else
        ret = relocate_without_backend(f, input, o, contents, relocs,
                                       static_cast<uint32_t>(nrel), rel_count, c);
      if (ret == 0) return false;

      if (ret == 2 || emit) {
        tov_elf_section_data *osd = tov_elf_section_data_of(os);
        // The entry slots must lie inside the arrays sized for the counted
        // relocations of the output section.
        auto room = [](const tov_elf_reloc_data &rd) -> uint64_t {
          return rd.hdr != nullptr && rd.hdr->sh_entsize != 0 && rd.hashes != nullptr
                     ? rd.hdr->sh_size / rd.hdr->sh_entsize
                     : 0;
        };
        uint64_t rel_ext = rel_count / si->int_rels_per_ext_rel;
        uint64_t rela_ext = (nrel - rel_count) / si->int_rels_per_ext_rel;
        if ((rel_ext != 0 && osd->rel.count + rel_ext > room(osd->rel)) ||
            (rela_ext != 0 && osd->rela.count + rela_ext > room(osd->rela))) {
          _tov_error_handler("%B: more relocations in section `%A' than its output section counted",
                             input, o);
          tov_set_error(tov_error_bad_value);
          return false;
        }
        tov_elf_link_hash_entry **slot =
            osd->rel.hashes != nullptr ? osd->rel.hashes + osd->rel.count : nullptr;
        tov_vma last = o->output_offset + (info->relocatable ? 0 : os->vma);
        for (uint64_t i = 0; i < nrel; ++i) {
          tov_elf_internal_reloc *r = &relocs[i];
          if (i == rel_count)
            slot = osd->rela.hashes != nullptr ? osd->rela.hashes + osd->rela.count : nullptr;
          bool first_of_external = i % si->int_rels_per_ext_rel == 0;
          int64_t mapped = _tov_elf_map_section_offset(output, info, o, r->r_offset);
          if (mapped == -1 || mapped == -2) {
            r->r_offset = static_cast<uint32_t>(last);
            r->r_info = 0;
            r->r_addend = 0;
            if (first_of_external && slot) *slot++ = nullptr;
            continue;
          }
          r->r_offset = static_cast<uint32_t>(mapped + o->output_offset +
                                              (info->relocatable ? 0 : os->vma));
          last = r->r_offset;
          uint32_t s = elf32_r_sym(r->r_info);
          if (s == 0) {
            if (first_of_external && slot) *slot++ = nullptr;
            continue;
          }
          reloc_symbol rs;
          if (!resolve_reloc_symbol(f, input, o, c, r, &rs)) return false;
          if (rs.global) {
            TOV_ASSERT(kModule, rs.entry->output_index < 0);
            rs.entry->output_index = -2;
            if (first_of_external && slot) *slot++ = rs.entry;
            continue;
          }
          if (first_of_external && slot) *slot++ = nullptr;
          tov_elf_internal_symbol *isym = &f->internal_symbols[s];
          uint32_t index = 0;
          if (elf_st_type(isym->st_info) == STT_SECTION) {
            tov_section *sec = f->symbol_sections[s];
            if (sec == nullptr || (!tov_is_abs_section(sec) && sec->owner == nullptr)) {
              tov_set_error(tov_error_bad_value);
              return false;
            }
            if (!tov_is_abs_section(sec)) {
              tov_section *target = sec->output_section;
              if (target != nullptr && tov_is_abs_section(target) &&
                  sec->kept_section != nullptr && sec->kept_section->output_section != nullptr) {
                target = sec->kept_section->output_section;
                r->r_addend -= static_cast<int32_t>(target->vma);
              }
              if (target != nullptr && !tov_is_abs_section(target)) {
                index = static_cast<uint32_t>(target->target_index);
                if (index == 0) {
                  r->r_addend += static_cast<int32_t>(target->vma);
                  tov_section *near = tov_nearest_kept_output_section(output, target, target->vma);
                  if (near != nullptr) {
                    r->r_addend -= static_cast<int32_t>(near->vma);
                    index = static_cast<uint32_t>(near->target_index);
                  }
                }
              }
            }
          } else {
            if (f->symbol_indices[s] == -1) {
              if (info->strip == TOV_STRIP_ALL) {
                tov_set_error(tov_error_invalid_operation);
                return false;
              }
              tov_section *sec = f->symbol_sections[s];
              if (sec == nullptr) {
                tov_set_error(tov_error_bad_value);
                return false;
              }
              if (!write_local_now(f, input, s, isym, sec)) return false;
            }
            index = static_cast<uint32_t>(f->symbol_indices[s]);
          }
          r->r_info = elf32_r_info(index, elf32_r_type(r->r_info));
        }
        auto output_relocs = obed->output_relocs ? obed->output_relocs
                                                 : _tov_elf_write_section_relocs;
        if (esd->rel.hdr != nullptr && esd->rel.hdr->sh_size != 0 &&
            !output_relocs(output, o, esd->rel.hdr, relocs))
          return false;
        if (esd->rela.hdr != nullptr && esd->rela.hdr->sh_size != 0 &&
            !output_relocs(output, o, esd->rela.hdr, relocs + rel_count))
          return false;
      }
    }

    // Writing.
    if (obed->write_section != nullptr && obed->write_section(output, info, o, contents))
      continue;
    switch (tov_section_content_kind(o)) {
      case sec_kind_merge:
        if (!_tov_write_merged_section(output, o, esd ? esd->sec_info : nullptr)) return false;
        continue;
      case sec_kind_stabs: {
        // The compacted entries with their merged string indexes; the
        // adder shrank the section to their size.
        tov_elf_link_hash_table *table = tov_elf_hash_table_of(info);
        if (table == nullptr || table->stab_info == nullptr || esd == nullptr) {
          tov_set_error(tov_error_bad_value);
          return false;
        }
        if (!_tov_stab_write_section(output, static_cast<tov_stab_link_info *>(table->stab_info),
                                     o, &esd->sec_info, contents))
          return false;
        continue;
      }
      case sec_kind_eh_frame:
        if (o->flags & SEC_EXCLUDE) continue;
        if (!_tov_elf_write_section_eh_frame(output, info, o, contents)) return false;
        continue;
      case sec_kind_eh_frame_entry:
        if (o->flags & SEC_EXCLUDE) continue;
        if (!tov_eh_write_entry_section(output, o, contents)) return false;
        continue;
      default:
        break;
    }
    if (o->flags & SEC_EXCLUDE) continue;
    if (o->size == 0) continue;
    if (o->size > f->contents_size && contents == f->contents) {
      tov_set_error(tov_error_bad_value);
      return false;
    }
    if (o->flags & SEC_ELF_REVERSE_COPY) {
      // The words go in reverse order: the last entry at the output
      // offset, the first at the highest address.
      uint32_t words = static_cast<uint32_t>(o->size / 4);
      for (uint32_t w = 0; w < words; ++w) {
        if (!tov_write_section_contents(output, os, contents + uint64_t{words - 1 - w} * 4,
                                        o->output_offset + uint64_t{w} * 4, 4))
          return false;
      }
    } else if (!tov_write_section_contents(output, os, contents, o->output_offset, o->size)) {
      return false;
    }
  }
  return true;
}
