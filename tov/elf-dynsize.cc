// Dynamic symbol numbering and the sizing of .dynsym, .gnu.version, the
// hash sections and .dynstr (see tov/elf-dynsize.h).  The hash choices
// and layouts are tov/elf-hash.cc's; this module walks the link table.
#include "tov/elf-dynsize.h"

#include <cstring>
#include <vector>

#include "tov/elf-hash.h"
#include "tov/elf-strtab.h"
#include "tov/elf-versions.h"
#include "tov/elf-write.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"

namespace {

constexpr char kModule[] = "tov/elflink";

// The cast holds because the generic entry is the first member of the ELF entry and the walk below
// runs over an ELF table.
tov_elf_link_hash_entry *elf_entry(tov_link_hash_entry *e) {
  return reinterpret_cast<tov_elf_link_hash_entry *>(e);
}

// Walks the table's entries with a dynamic index, in walk order.
template <typename Fn>
void for_each_dynamic(tov_elf_link_hash_table *t, Fn fn) {
  // The callback captures nothing and gets `fn` through the walk's data pointer, so one plain
  // function serves callables of different types.
  tov_link_hash_walk(
      &t->generic,
      [](tov_link_hash_entry *e, void *data) {
        tov_elf_link_hash_entry *h = elf_entry(e);
        // An index of -1 means "not dynamic". Renumbering overwrites indices but does not touch a
        // -1, so each walk in this module visits the same set of symbols.
        if (h->dynamic_index != -1) (*static_cast<Fn *>(data))(h);
        return true;
      },
      &fn);
}

// A back end's own rule replaces the generic one entirely; the two are not combined.
bool gets_hash_entry(const tov_elf_backend *b, tov_elf_link_hash_entry *h) {
  return b != nullptr && b->symbol_gets_hash_entry != nullptr ? b->symbol_gets_hash_entry(h)
                                                              : _tov_elf_symbol_gets_hash_entry(h);
}

bool skips_section(const tov_elf_backend *b, tov *output, tov_link_info *info, tov_section *s) {
  return b != nullptr && b->skip_section_dynsym != nullptr
             ? b->skip_section_dynsym(output, info, s)
             : _tov_elf_omit_section_from_dynsym(output, info, s);
}

// Zeroed contents from the output's arena; FALSE on allocation failure.
bool zeroed(tov *output, tov_section *s, uint64_t size) {
  s->size = size;
  // An empty section succeeds without contents, so a caller may write through `contents` only when
  // it asked for a non-zero size.
  if (size == 0) return true;
  s->contents = static_cast<uint8_t *>(tov_pool_zalloc(output, size));
  if (s->contents == nullptr) return false;
  s->flags |= SEC_IN_MEMORY;
  return true;
}

// These tags hold a string index until the offsets of .dynstr are assigned. A string tag left out
// of this list would reach the output with its index in place of an offset.
bool is_string_tag(uint32_t tag) {
  switch (tag) {
    case TOV_DT_NEEDED: case TOV_DT_SONAME: case TOV_DT_RPATH: case TOV_DT_RUNPATH:
    case 0x7ffffffd /* DT_AUXILIARY */: case 0x7fffffff /* DT_FILTER */:
    case 0x6ffffefc /* DT_AUDIT */: case 0x6ffffefb /* DT_DEPAUDIT */:
      return true;
    default:
      return false;
  }
}

// Turns a string index at `p` into its final offset.
void convert_word(tov *file, tov_elf_strtab *strings, uint8_t *p) {
  // The conversion is done in place, so it must happen once per word: a second pass would take the
  // finished offset for an index.
  uint32_t index = file->target->read_data32(p);
  file->target->write_data32(tov_elf_strtab_final_offset(strings, index), p);
}

// The string indices of the version sections become offsets: every
// auxiliary name of .gnu.version_d, each file and auxiliary name of
// .gnu.version_r.  The offsets were written by tov/elf-versions.cc and
// are walked within the contents.
void convert_version_strings(tov *output, tov *dynobj, tov_elf_strtab *strings) {
  tov_elf_obj_data *od = tov_elf_data(output);
  const tov_target *tg = output->target;
  tov_section *vd = tov_linker_created_section_by_name(dynobj, ".gnu.version_d");
  if (od->cverdefs != 0 && vd != nullptr && vd->contents != nullptr) {
    uint64_t at = 0;
    // Besides the count, each step checks that a whole 20-byte definition still fits, so a bad
    // link cannot lead the walk past the contents.
    for (uint32_t i = 0; i < od->cverdefs && at + 20 <= vd->size; ++i) {
      uint8_t *d = vd->contents + at;
      uint32_t cnt = tg->read_data16(d + 6), aux = tg->read_data32(d + 12),
               next = tg->read_data32(d + 16);
      // The base and default definitions share one auxiliary: only a
      // definition whose auxiliary follows it owns it.
      if (aux == 20) {
        uint64_t a = at + aux;
        for (uint32_t k = 0; k < cnt && a + 8 <= vd->size; ++k) {
          convert_word(output, strings, vd->contents + a);
          uint32_t an = tg->read_data32(vd->contents + a + 4);
          // A zero link ends the auxiliary list even when `cnt` promises more; following it would
          // convert the same name again.
          if (an == 0) break;
          a += an;
        }
      }
      if (next == 0) break;
      at += next;
    }
  }
  tov_section *vr = tov_linker_created_section_by_name(dynobj, ".gnu.version_r");
  if (od->verref != nullptr && vr != nullptr && vr->contents != nullptr) {
    uint64_t at = 0;
    // The list in memory and the bytes are walked in step: the list says how many records there
    // are, `at` and `a` say where their name words lie.
    for (tov_elf_internal_verneed *n = od->verref; n != nullptr && at + 16 <= vr->size;
         n = n->vn_nextref) {
      convert_word(output, strings, vr->contents + at + 4);
      uint64_t a = at + 16;
      for (tov_elf_internal_vernaux *x = n->vn_auxptr; x != nullptr && a + 16 <= vr->size;
           x = x->vna_nextptr, a += 16)
        convert_word(output, strings, vr->contents + a + 8);
      // A needed file takes 16 bytes plus 16 for each auxiliary, so with two auxiliaries the next
      // file starts 16 * (2 + 1) = 48 bytes further on.
      at += 16 * (uint64_t{n->vn_cnt} + 1);
    }
  }
}

}  // namespace

bool _tov_elf_omit_section_from_dynsym(tov *output, tov_link_info *info, tov_section *s) {
  tov_elf_section_data *esd = tov_elf_section_data_of(s);
  if (esd != nullptr) {
    uint32_t type = esd->this_hdr.sh_type;
    // Output sections of other types, such as symbol or string tables, get no section symbol.
    // SHT_NULL passes, so a header without a type is judged by the tests below.
    if (type != SHT_NULL && type != SHT_PROGBITS && type != SHT_NOBITS) return true;
  }
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  if (t == nullptr) return false;
  // This test comes before the index sections, so the TLS section keeps its symbol even when only
  // those two would otherwise be left.
  if (s == t->tls_section) return false;
  // Once a text index section is chosen, it and the data index section are the only other ones
  // kept, and the name test below is not reached.
  if (t->text_index_section != nullptr) return s != t->text_index_section && s != t->data_index_section;
  (void)output;
  for (const char *name : {".got", ".got.plt", ".plt"}) {
    if (s->name == nullptr || std::strcmp(s->name, name) != 0) continue;
    tov_section *made = t->dynamic_object != nullptr
                            ? tov_linker_created_section_by_name(t->dynamic_object, name)
                            : nullptr;
    // The name alone is not enough: an output section called .got loses its symbol only if the
    // linker's own .got was placed in it.
    if (made != nullptr && made->output_section == s) return true;
  }
  return false;
}

void _tov_elf_choose_first_index_section(tov *output, tov_link_info *info) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  // An earlier choice stands, so calling this again changes nothing.
  if (t == nullptr || t->text_index_section != nullptr) return;
  const tov_elf_backend *b = tov_elf_backend_of(output);
  // The text index section is still null during this loop, so the generic hook judges by type and
  // name. Setting it first would make the hook reject the other candidates.
  for (tov_section *s = output->sections; s != nullptr; s = s->next)
    if ((s->flags & (SEC_ALLOC | SEC_EXCLUDE)) == SEC_ALLOC && !skips_section(b, output, info, s)) {
      t->text_index_section = s;
      return;
    }
}

bool _tov_elf_symbol_gets_hash_entry(tov_elf_link_hash_entry *h) {
  if (h->forced_local) return false;
  uint8_t type = h->generic.type;
  // An undefined symbol is looked up elsewhere at run time, so finding it in this output's hash
  // table would be of no use.
  if (type == tov_link_hash_undefined || type == tov_link_hash_undefweak) return false;
  if ((type == tov_link_hash_defined || type == tov_link_hash_defweak) &&
      (h->generic.def_section == nullptr || h->generic.def_section->output_section == nullptr))
    return false;
  // Other types, common symbols among them, count as hashed.
  return true;
}

uint32_t _tov_elf_renumber_dynamic_symbols(tov *output, tov_link_info *info,
                                           uint32_t *section_symbols) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  // `last` is the index given out most recently. It is raised before use, which leaves index 0 to
  // the null symbol.
  uint32_t last = 0;
  *section_symbols = 0;
  if (t == nullptr) return 0;
  const tov_elf_backend *b = tov_elf_backend_of(output);
  if (info->shared || t->relocatable_executable) {
    for (tov_section *s = output->sections; s != nullptr; s = s->next) {
      tov_elf_section_data *esd = _tov_elf_output_section_data(output, s);
      if (esd == nullptr) continue;
      if ((s->flags & (SEC_ALLOC | SEC_EXCLUDE)) == SEC_ALLOC &&
          !skips_section(b, output, info, s)) {
        esd->dynindx = ++last;
        ++*section_symbols;
      } else {
        // Zero records that the section has no symbol, and clears what an earlier numbering may
        // have left.
        esd->dynindx = 0;
      }
    }
  }
  // Forced-local symbols first (no local symbol of an input is dynamic
  // here), then the others.
  for_each_dynamic(t, [&](tov_elf_link_hash_entry *h) {
    // ELF wants local symbols ahead of global ones, hence two walks: the walk order itself mixes
    // the two kinds.
    if (h->forced_local) h->dynamic_index = static_cast<int32_t>(++last);
  });
  for_each_dynamic(t, [&](tov_elf_link_hash_entry *h) {
    if (!h->forced_local) h->dynamic_index = static_cast<int32_t>(++last);
  });
  // The null symbol is counted too: two section symbols, one forced-local and three others give
  // last = 6 and a count of 7. With nothing numbered the count is 0 and .dynsym stays empty.
  t->dynamic_symbol_count = last != 0 ? last + 1 : 0;
  return t->dynamic_symbol_count;
}

bool tov_elf_size_dynsym_hash_dynstr(tov *output, tov_link_info *info) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  if (t == nullptr) return true;
  const tov_elf_backend *b = tov_elf_backend_of(output);
  // The hook must run before the numbering, which asks the index sections who keeps a symbol. It
  // runs even when there are no dynamic sections.
  if (b != nullptr && b->choose_index_sections != nullptr) b->choose_index_sections(output, info);
  if (!t->dynamic_sections_created || t->dynamic_object == nullptr) return true;
  tov *dynobj = t->dynamic_object;
  const tov_target *tg = output->target;

  uint32_t section_symbols = 0;
  const uint32_t n = _tov_elf_renumber_dynamic_symbols(output, info, &section_symbols);

  tov_section *versym = tov_linker_created_section_by_name(dynobj, ".gnu.version");
  TOV_ASSERT(kModule, versym != nullptr);
  if (versym != nullptr) {
    if (n == 0) {
      versym->flags |= SEC_EXCLUDE;
    } else if ((versym->flags & SEC_EXCLUDE) == 0) {
      // One 16-bit version per symbol, the null symbol included: 5 symbols take 10 bytes. The tag
      // is added only along with the contents.
      if (!zeroed(output, versym, uint64_t{n} * 2) ||
          !_tov_elf_append_dynamic_tag(info, TOV_DT_VERSYM, 0))
        return false;
    }
  }
  tov_section *dynsym = tov_linker_created_section_by_name(dynobj, ".dynsym");
  TOV_ASSERT(kModule, dynsym != nullptr);
  if (dynsym != nullptr && !zeroed(output, dynsym, uint64_t{n} * 16)) return false;

  const uint32_t entry_size = b != nullptr ? b->size_info->sizeof_hash_entry : 4u;
  t->bucket_count = 0;
  if (info->emit_hash) {
    std::vector<uint32_t> codes;
    for_each_dynamic(t, [&](tov_elf_link_hash_entry *h) {
      h->hash_value = tov_elf_sysv_hash_unversioned(h->generic.root.string);
      codes.push_back(h->hash_value);
    });
    uint32_t nb = _tov_elf_choose_bucket_count(codes.data(), codes.size(), n, entry_size,
                                               info->optimize, false);
    // A bucket count of zero is taken as failure; lookups divide by this number.
    if (nb == 0) return false;
    t->bucket_count = nb;
    tov_section *hash = tov_linker_created_section_by_name(dynobj, ".hash");
    TOV_ASSERT(kModule, hash != nullptr);
    if (hash != nullptr) {
      // The words below are written as 32 bits, so another entry size would give a table that does
      // not match its own size.
      if (entry_size != 4) TOV_ABORT(kModule, "tov_elf_size_dynsym_hash_dynstr");
      // Two header words, one word per bucket and one chain word per symbol: 3 buckets and 5
      // symbols give (2 + 3 + 5) * 4 = 40 bytes.
      if (!zeroed(output, hash, (2 + uint64_t{nb} + n) * entry_size)) return false;
      // Just the two counts are filled in here; the buckets and chains stay zero.
      tg->write_data32(nb, hash->contents);
      tg->write_data32(n, hash->contents + 4);
    }
  }

  if (info->emit_gnu_hash) {
    std::vector<tov_elf_gnu_hash_symbol> syms;
    std::vector<tov_elf_link_hash_entry *> owners;
    std::vector<uint32_t> codes;
    for_each_dynamic(t, [&](tov_elf_link_hash_entry *h) {
      bool hashed = gets_hash_entry(b, h);
      uint32_t code = hashed ? tov_elf_djb_hash_unversioned(h->generic.root.string) : 0;
      // Unhashed symbols do not influence the bucket count, but they still go into `syms`, since
      // the layout needs the index of each dynamic symbol.
      if (hashed) codes.push_back(code);
      syms.push_back({static_cast<uint32_t>(h->dynamic_index), code, hashed});
      owners.push_back(h);
    });
    uint32_t nb = _tov_elf_choose_bucket_count(codes.data(), codes.size(), n, entry_size,
                                               info->optimize, true);
    if (nb == 0) return false;
    tov_section *gnu = tov_linker_created_section_by_name(dynobj, ".gnu.hash");
    TOV_ASSERT(kModule, gnu != nullptr);
    if (gnu != nullptr) {
      std::vector<uint8_t> bytes;
      if (!_tov_elf_lay_out_gnu_hash(syms, n, nb, tg->write_data32, &bytes)) {
        TOV_ASSERT(kModule, false);
        return false;
      }
      if (!zeroed(output, gnu, bytes.size())) return false;
      std::memcpy(gnu->contents, bytes.data(), bytes.size());
      // The layout may have given symbols new indices, which are copied back by position, so
      // `syms` must keep the order of `owners`. The number of symbols is unchanged, and the sizes
      // computed above stay right.
      for (size_t i = 0; i < owners.size(); ++i)
        owners[i]->dynamic_index = static_cast<int32_t>(syms[i].dynamic_index);
    }
  }

  // .dynstr is final: the string indices become offsets.
  tov_section *dynstr = tov_linker_created_section_by_name(dynobj, ".dynstr");
  TOV_ASSERT(kModule, dynstr != nullptr);
  if (t->dynamic_strings == nullptr) {
    t->dynamic_strings = tov_elf_strtab_create();
    if (t->dynamic_strings == nullptr) return false;
  }
  tov_elf_strtab *strings = t->dynamic_strings;
  // This has to come before any final offset or the byte size is asked for, and after the last
  // string was added.
  tov_elf_strtab_assign_offsets(strings);
  const uint32_t strsz = _tov_elf_strtab_byte_size(strings);
  tov_section *dyn = tov_linker_created_section_by_name(dynobj, ".dynamic");
  if (dyn != nullptr && dyn->contents != nullptr) {
    const uint32_t dyn_size = b != nullptr ? b->size_info->sizeof_dyn : 8u;
    // Entries are rewritten in place and a partial entry at the end is left alone. Tags other than
    // DT_STRSZ and the string tags keep their bytes.
    for (uint64_t at = 0; at + dyn_size <= dyn->size; at += dyn_size) {
      tov_elf_internal_dynamic d;
      tov_elf32_swap_dynamic_in(dynobj, dyn->contents + at, &d);
      if (d.d_tag == TOV_DT_STRSZ)
        d.d_val = strsz;
      else if (is_string_tag(d.d_tag))
        d.d_val = tov_elf_strtab_final_offset(strings, d.d_val);
      else
        continue;
      tov_elf32_swap_dynamic_out(dynobj, &d, dyn->contents + at);
    }
  }
  // The field changes meaning here, from string index to byte offset. This is one reason why the
  // whole function may run only once per link.
  for_each_dynamic(t, [&](tov_elf_link_hash_entry *h) {
    h->dynstr_offset = tov_elf_strtab_final_offset(strings, h->dynstr_offset);
  });
  convert_version_strings(output, dynobj, strings);
  // Only the size is set; no contents are allocated for the strings at this point.
  if (dynstr != nullptr) dynstr->size = strsz;

  // The `<=` gives one DT_NULL more than the spare count, so the array is terminated even with no
  // spares: 0 gives one entry, 5 gives six. They are appended last because readers stop at the
  // first.
  for (uint32_t i = 0; i <= info->spare_dynamic_tags; ++i)
    if (!_tov_elf_append_dynamic_tag(info, TOV_DT_NULL, 0)) return false;
  return true;
}
