// Writing an ELF32 output: the object writer the library runs when the
// output is closed (relocation tables, contents kept with headers,
// .shstrtab, the backend's last fixups, then the file header and the
// section-header table), section contents written during the link, the
// record writers of the size table, the symbol table of an output written
// without a link, and the digest over the output that the build-id note
// uses.
//
// A written relocatable object with one symbol, as llvm-readelf shows it:
//   [ 1] .text     PROGBITS  00000000 000034 000008 00  AX  0   0  4
//   [ 2] .shstrtab STRTAB    00000000 00003c 000017 00      0   0  1
//   [ 3] .symtab   SYMTAB    00000000 000078 000020 10      4   1  4
//   [ 4] .strtab   STRTAB    00000000 000098 000006 00      0   0  1
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "tov/elf-strtab.h"
#include "tov/elf-write.h"
#include "tov/libtov.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"
#include "tov/tovio.h"

namespace {

// Turns an ELF32 output's in-memory headers, sections, relocations and symbols into file bytes.
// The object writer drives the final stage: it ensures a layout exists, converts relocations,
// places their tables, writes the contents held by section headers and the section names, runs the
// back end's fixups and writes the headers last. Relocations refer to symbols by one-based indexes
// kept in user_data, which the symbol-table builder assigns, so the indexes must be set before
// relocations are converted. Section contents may arrive earlier and start the layout themselves.
// The digest feeds the same headers and contents to a callback instead of the file.
constexpr const char kModule[] = "tov/elf";

bool seek_to(tov *file, tov_file_ptr offset) {
  return tov_file_seek(file, static_cast<int64_t>(offset), 0) == 0;
}

// A short write counts as failure, since the returned count must equal the requested one.
bool write_all(tov *file, const void *bytes, uint64_t count) {
  return tov_write_bytes(bytes, static_cast<int64_t>(count), file) ==
         static_cast<int64_t>(count);
}

// Decides between the two address conventions: executables and shared objects use virtual
// addresses in symbol values and relocation offsets, relocatable objects use section offsets.
bool exec_or_dynamic(const tov *file) {
  return (file->flags & (TOV_EXEC_P | TOV_DYNAMIC)) != 0;
}

// Zero means that no index has been assigned, which works because entry 0 of an ELF symbol table
// is reserved and real indexes start at 1.
uintptr_t symbol_index_of(const tov_symbol *sym) {
  return reinterpret_cast<uintptr_t>(sym->user_data);
}

// The ELF record behind a library symbol, when its owner is an ELF file.
tov_elf_symbol *elf_view(tov_symbol *sym) {
  // The cast below holds only for symbols made by an ELF file, so the owner's flavour is tested
  // first. Callers must handle null, as a symbol without an owner or from another format has no
  // ELF size, visibility or recorded section index.
  tov *owner = sym->owner;
  if (owner == nullptr || owner->target == nullptr ||
      owner->target->flavour != tov_target_elf_flavour || owner->private_data == nullptr)
    return nullptr;
  return reinterpret_cast<tov_elf_symbol *>(sym);
}

}  // namespace

// ---------------------------------------------------------------------
// Record writers.

bool tov_elf32_write_headers(tov *output) {
  tov_elf_obj_data *t = tov_elf_data(output);
  const tov_elf_size_info *si = _tov_elf_out_backend(output)->size_info;
  tov_elf_internal_header *eh = &t->header;
  uint8_t ext[ELF32_EHDR_SIZE];
  tov_elf32_swap_header_out(output, eh, ext);
  if (!seek_to(output, 0) || !write_all(output, ext, sizeof ext)) return false;

  tov_elf_internal_section_header *zero = t->sections[0];
  // Counts too large for the 16-bit file header fields travel in section header 0, so they must be
  // stored before the section table is converted below. With 70000 sections, sh_size of header 0
  // holds 70000.
  if (eh->e_phnum >= 0xffff) zero->sh_info = eh->e_phnum;
  if (eh->e_shnum >= 0xff00) zero->sh_size = eh->e_shnum;
  if (eh->e_shstrndx >= 0xff00) zero->sh_link = eh->e_shstrndx;

  uint64_t bytes = uint64_t{eh->e_shnum} * si->sizeof_shdr;
  // At least one byte is requested, so that a null result means only that memory ran out.
  auto *buffer = static_cast<uint8_t *>(tov_pool_alloc(output, bytes ? bytes : 1));
  if (buffer == nullptr) return false;
  for (uint32_t i = 0; i < eh->e_shnum; ++i)
    tov_elf32_swap_section_header_out(output, t->sections[i], buffer + uint64_t{i} * si->sizeof_shdr);
  bool ok = seek_to(output, eh->e_shoff) && write_all(output, buffer, bytes);
  tov_pool_release_to(output, buffer);
  return ok;
}

bool tov_elf32_write_program_headers(tov *output,
                                     const tov_elf_internal_program_header *phdrs,
                                     uint32_t count) {
  // Records go out at the current file position, one after another; the caller must have
  // positioned the file. A failure part way leaves the earlier records written.
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t ext[ELF32_PHDR_SIZE];
    tov_elf32_swap_program_header_out(output, &phdrs[i], ext);
    if (!write_all(output, ext, sizeof ext)) return false;
  }
  return true;
}

// Returns the symbol's index in the output table, or -1 with the error set. The slot is a pointer
// to the symbol pointer, in the form relocation entries hold it.
int64_t _tov_elf_symbol_index(tov *output, tov_symbol **slot) {
  tov_symbol *sym = *slot;
  uintptr_t index = symbol_index_of(sym);
  if ((sym->flags & TOVSYM_SECTION_SYM) && index == 0 && sym->section != nullptr) {
    tov_section *sec = sym->section;
    // A section symbol from an input file is not itself in the table, so it is answered by the
    // symbol standing for the output section its section went into.
    if (sec->owner != output && sec->output_section != nullptr) sec = sec->output_section;
    tov_elf_obj_data *t = tov_elf_data(output);
    tov_elf_section_data *esd = tov_elf_section_data_of(sec);
    if (sec->owner == output && esd != nullptr && esd->this_idx < t->num_section_syms &&
        t->section_syms[esd->this_idx] != nullptr) {
      index = symbol_index_of(t->section_syms[esd->this_idx]);
      // Remembered in the symbol, so later relocations against it skip the lookup.
      sym->user_data = reinterpret_cast<void *>(index);
    }
  }
  // Still zero means the symbol is not in the output's table; writing 0 would silently bind the
  // relocation to the null symbol.
  if (index == 0) {
    _tov_error_handler("%B: symbol `%s' required but not present", output,
                       sym->name ? sym->name : "");
    tov_set_error(tov_error_no_symbols);
    return -1;
  }
  return static_cast<int64_t>(index);
}

void tov_elf32_write_relocs(tov *output, tov_section *s, void *data) {
  // As a callback run over the sections it returns nothing, so failure is reported through this
  // flag, and once it is set the remaining sections are skipped.
  bool *failed = static_cast<bool *>(data);
  if (*failed || !(s->flags & SEC_RELOC) || s->reloc_count == 0 || s->output_relocs == nullptr)
    return;
  tov_elf_section_data *esd = tov_elf_section_data_of(s);
  tov_elf_internal_section_header *h = esd->rela.hdr ? esd->rela.hdr : esd->rel.hdr;
  if (h == nullptr) {
    *failed = true;
    return;
  }
  // The product is formed in 64 bits so that it can be checked before it is narrowed to the 32-bit
  // sh_size; 3 RELA records of 12 bytes give 36.
  uint64_t size = uint64_t{s->reloc_count} * h->sh_entsize;
  if (size > UINT32_MAX) {
    tov_set_error(tov_error_file_too_big);
    *failed = true;
    return;
  }
  h->sh_size = static_cast<uint32_t>(size);
  h->contents = static_cast<uint8_t *>(tov_pool_alloc(output, size ? size : 1));
  if (h->contents == nullptr) {
    *failed = true;
    return;
  }
  bool rela;
  if (h->sh_type == SHT_RELA)
    rela = true;
  else if (h->sh_type == SHT_REL)
    rela = false;
  else
    TOV_ABORT(kModule, "tov_elf32_write_relocs");
  const uint32_t entsize = rela ? ELF32_RELA_SIZE : ELF32_REL_SIZE;
  // Relocation addresses are section offsets in memory. In an executable or shared object, offset
  // 0x10 in a section at 0x400000 is written as 0x400010.
  tov_vma bias = exec_or_dynamic(output) ? s->vma : 0;

  tov_symbol *previous = nullptr;
  int64_t previous_index = 0;
  for (uint32_t i = 0; i < s->reloc_count; ++i) {
    tov_reloc_entry *r = s->output_relocs[i];
    tov_symbol *sym = *r->symbol_slot;
    int64_t index;
    // Runs of relocations against one symbol reuse the last index found. The absolute-zero case
    // below leaves this memory alone, so it does not interrupt such a run.
    if (sym == previous) {
      index = previous_index;
    } else if (tov_is_abs_section(sym->section) && sym->value == 0) {
      // A plain absolute zero adds nothing to the result, so the null symbol serves and no table
      // entry is needed.
      index = 0;
    } else {
      index = _tov_elf_symbol_index(output, r->symbol_slot);
      if (index < 0) {
        *failed = true;
        return;
      }
      previous = sym;
      previous_index = index;
    }
    // A relocation made for another format needs a description of ours.
    if (sym->owner != nullptr && sym->owner->target != output->target &&
        !_tov_elf_validate_reloc(output, r)) {
      *failed = true;
      return;
    }
    tov_elf_internal_reloc out;
    out.r_offset = r->address + bias;
    // The symbol index goes above the 8-bit type: index 3 with type 4 gives 0x304. The addend set
    // next reaches the file only in RELA records, as REL records have no field for it.
    out.r_info = elf32_r_info(static_cast<uint32_t>(index), r->howto ? r->howto->type : 0);
    out.r_addend = static_cast<int32_t>(r->addend);
    uint8_t *slot = h->contents + uint64_t{i} * entsize;
    if (rela)
      tov_elf32_swap_rela_out(output, &out, slot);
    else
      tov_elf32_swap_rel_out(output, &out, slot);
  }
}

// ---------------------------------------------------------------------
// The object writer.

bool _tov_elf_write_object_file(tov *output) {
  tov_elf_obj_data *t = tov_elf_data(output);
  const tov_elf_backend *bed = _tov_elf_out_backend(output);
  // The layout may already have been made by an earlier section write; making it here covers an
  // output that had none.
  if (!output->output_begun && !_tov_elf_assign_output_layout(output, nullptr)) return false;

  bool failed = false;
  // Conversion comes before placement because it sets the size of each relocation table, and file
  // offsets cannot be given out without the sizes.
  tov_map_over_sections(output, tov_elf32_write_relocs, &failed);
  if (failed) return false;
  if (!_tov_elf_place_reloc_sections(output)) return false;

  // Starts at 1 because header 0 describes no section. The back end's hook sees a header before
  // its contents are written, so changes it makes to them take effect.
  for (uint32_t i = 1; i < t->section_count; ++i) {
    tov_elf_internal_section_header *h = t->sections[i];
    if (bed->on_section_header_write && !bed->on_section_header_write(output, h)) return false;
    // Null contents mean there is nothing held in memory to write here; ordinary section data goes
    // out through _tov_elf_write_section_bytes.
    if (h->contents != nullptr &&
        (!seek_to(output, h->sh_offset) || !write_all(output, h->contents, h->sh_size)))
      return false;
  }
  if (t->shstrtab != nullptr &&
      (!seek_to(output, t->shstrtab_hdr.sh_offset) || !tov_elf_strtab_write(output, t->shstrtab)))
    return false;
  if (bed->final_write_fixups) bed->final_write_fixups(output, t->linker);
  // Last: the headers may carry counts in section header 0.
  if (!tov_elf32_write_headers(output)) return false;
  // The section-name builder is heap memory; nothing reads it after this.
  tov_elf_strtab_release(t->shstrtab);
  // Cleared so that no later code uses or releases the freed table.
  t->shstrtab = nullptr;
  // Runs once the headers and contents have been written, and its result becomes the result of the
  // whole write.
  if (t->after_write_object_contents != nullptr) return t->after_write_object_contents(output);
  return true;
}

bool _tov_elf_write_corefile(tov *output) { return _tov_elf_write_object_file(output); }

bool _tov_elf_write_section_bytes(tov *output, tov_section *section, const void *data,
                                  tov_file_ptr offset, tov_size_type count) {
  // The section's file offset is unknown until the layout is made, so the first write has to
  // trigger it.
  if (!output->output_begun && !_tov_elf_assign_output_layout(output, nullptr)) return false;
  tov_elf_section_data *esd = tov_elf_section_data_of(section);
  if (esd == nullptr) {
    tov_set_error(tov_error_invalid_operation);
    return false;
  }
  const tov_file_ptr at = esd->this_hdr.sh_offset + offset;
  // A non-negative answer is final, with 1 for success; a negative one means the cached path did
  // not take the data, and it is written directly.
  const int cached = tov_write_at_cached(output, at, data, count);
  if (cached >= 0) return cached == 1;
  return seek_to(output, at) && write_all(output, data, count);
}

// ---------------------------------------------------------------------
// Digest.

bool tov_elf32_digest_contents(tov *output,
                               void (*process)(const void *, size_t, void *), void *data) {
  tov_elf_obj_data *t = tov_elf_data(output);
  // Works on a copy with the file offsets zeroed, so that the digest does not depend on where the
  // tables lie and the real header is untouched. Section headers get the same treatment below.
  tov_elf_internal_header h = t->header;
  h.e_phoff = 0;
  h.e_shoff = 0;
  uint8_t eh[ELF32_EHDR_SIZE];
  tov_elf32_swap_header_out(output, &h, eh);
  process(eh, sizeof eh, data);
  for (uint32_t i = 0; i < t->header.e_phnum && t->phdr != nullptr; ++i) {
    uint8_t ph[ELF32_PHDR_SIZE];
    tov_elf32_swap_program_header_out(output, &t->phdr[i], ph);
    process(ph, sizeof ph, data);
  }
  bool complete = true;
  for (uint32_t i = 0; i < t->section_count; ++i) {
    tov_elf_internal_section_header sh = *t->sections[i];
    sh.sh_offset = 0;
    uint8_t ext[ELF32_SHDR_SIZE];
    tov_elf32_swap_section_header_out(output, &sh, ext);
    process(ext, sizeof ext, data);
    // Bytes held by the header take precedence over the library section. SHT_NOBITS sections
    // occupy no file space, so only their header is digested.
    if (t->sections[i]->contents != nullptr) {
      process(t->sections[i]->contents, sh.sh_size, data);
    } else if (sh.sh_type != SHT_NOBITS) {
      tov_section *s = t->sections[i]->section;
      // Without a library section there are no further bytes to fetch; the header has been
      // digested already.
      if (s == nullptr) continue;
      if (s->contents == nullptr) {
        // A digest that leaves out a section's bytes would not identify
        // the output: an unreadable section fails it.
        s->flags &= ~SEC_IN_MEMORY;
        uint8_t *buffer = nullptr;
        if (!tov_read_section_contents_alloc(output, s, &buffer)) {
          // The walk goes on after a failed read, but the false result tells the caller that the
          // digest is incomplete.
          std::free(buffer);
          complete = false;
          continue;
        }
        // The section keeps the buffer, so a later use finds the contents without reading them
        // again.
        s->contents = buffer;
      }
      process(s->contents, sh.sh_size, data);
    }
  }
  return complete;
}

// ---------------------------------------------------------------------
// The symbol table of an output written without a link.

bool _tov_elf_symbol_is_global(tov *file, tov_symbol *sym) {
  const tov_elf_backend *bed = _tov_elf_out_backend(file);
  if (bed->symbol_is_global) return bed->symbol_is_global(file, sym);
  // Undefined and common symbols count as global even without a binding flag, because they must be
  // resolved against other files. A back end hook, when present, replaces this test entirely.
  return (sym->flags & (TOVSYM_GLOBAL | TOVSYM_WEAK | TOVSYM_GNU_UNIQUE)) != 0 ||
         tov_is_und_section(sym->section) || tov_is_com_section(sym->section);
}

namespace {

bool ignored_section_symbol(tov *output, const tov_symbol *sym) {
  // Ordinary symbols are kept; only section symbols can be dropped.
  if (!(sym->flags & TOVSYM_SECTION_SYM)) return false;
  const tov_section *sec = sym->section;
  if (sec == nullptr) return true;
  if (sec->owner == output || tov_is_abs_section(sec)) return false;
  // An input section's symbol can stand for the output section only if the input begins it. At
  // output offset 0x20 it would name the wrong place, so it is left out.
  return !(sec->output_section != nullptr && sec->output_section->owner == output &&
           sec->output_offset == 0);
}

uint8_t symbol_type(tov_symbol *sym) {
  uint32_t f = sym->flags;
  uint32_t type;
  // The order sets the priority when several flags are present: thread-local wins over function,
  // and function over object.
  if (f & TOVSYM_THREAD_LOCAL) type = STT_TLS;
  else if (f & TOVSYM_GNU_INDIRECT_FUNCTION) type = STT_GNU_IFUNC;
  else if (f & TOVSYM_FUNCTION) type = STT_FUNC;
  else if (f & TOVSYM_OBJECT) type = STT_OBJECT;
  else if (f & TOVSYM_RELC) type = STT_RELC;
  else if (f & TOVSYM_SRELC) type = STT_SRELC;
  else type = STT_NOTYPE;
  // Being in a thread-local section overrides the flags, so even an untyped symbol there becomes
  // STT_TLS.
  if (sym->section != nullptr && (sym->section->flags & SEC_THREAD_LOCAL)) type = STT_TLS;
  return static_cast<uint8_t>(type);
}

}  // namespace

// On success the caller owns the string table in names_out and must release it. On failure it is
// left null, because it is assigned only at the very end.
bool _tov_elf_write_symbol_table(tov *output, tov_strtab **names_out) {
  tov_elf_obj_data *t = tov_elf_data(output);
  const tov_elf_backend *bed = _tov_elf_out_backend(output);
  const tov_elf_size_info *si = bed->size_info;
  *names_out = nullptr;

  // 1. The order: locals, then globals; each section gets one section
  // symbol, the output's own when it has one.
  uint32_t max_index = 0;
  for (tov_section *s = output->sections; s != nullptr; s = s->next) {
    tov_elf_section_data *esd = tov_elf_section_data_of(s);
    if (esd && esd->this_idx > max_index) max_index = esd->this_idx;
  }
  // Slots are indexed by section header number, so a highest index of 5 needs 6 slots, with slot 0
  // standing for the null header.
  uint32_t num_sect = output->sections ? max_index + 1 : 1;
  auto **sect_syms = static_cast<tov_symbol **>(
      tov_pool_zalloc_array(output, num_sect, sizeof(tov_symbol *)));
  if (sect_syms == nullptr) return false;

  const uint32_t given = output->symbol_count;
  tov_symbol **list = output->symbols;
  uint32_t nlocal = 0, nglobal = 0;
  for (uint32_t i = 0; i < given; ++i) {
    tov_symbol *sym = list[i];
    bool ignore = ignored_section_symbol(output, sym);
    if (!ignore && (sym->flags & TOVSYM_SECTION_SYM) && sym->value == 0 &&
        !tov_is_abs_section(sym->section) && sym->section->output_section != nullptr) {
      tov_section *sec = sym->section;
      // The size before relaxation is preferred, so a section that shrank to nothing still counts
      // as having had contents.
      tov_size_type before_relax = sec->input_size ? sec->input_size : sec->size;
      if (before_relax != 0) {
        tov_section *target = sec->owner != output ? sec->output_section : sec;
        tov_elf_section_data *esd = tov_elf_section_data_of(target);
        // A later symbol for the same section replaces an earlier one here, though both remain in
        // the list.
        if (esd != nullptr && esd->this_idx < num_sect) sect_syms[esd->this_idx] = sym;
      }
    }
    if (ignore) continue;
    if (_tov_elf_symbol_is_global(output, sym))
      ++nglobal;
    else
      ++nlocal;
  }
  for (tov_section *s = output->sections; s != nullptr; s = s->next) {
    tov_elf_section_data *esd = tov_elf_section_data_of(s);
    // Sections not yet represented fall back on their own symbol, which adds to the totals.
    if (esd == nullptr || esd->this_idx >= num_sect || sect_syms[esd->this_idx] != nullptr ||
        s->symbol == nullptr)
      continue;
    sect_syms[esd->this_idx] = s->symbol;
    if (_tov_elf_symbol_is_global(output, s->symbol))
      ++nglobal;
    else
      ++nlocal;
  }
  // This is an upper bound. The symbol of an empty section that is also in the given list is
  // counted by both loops but placed once.
  const uint32_t count = nlocal + nglobal;
  auto **syms = static_cast<tov_symbol **>(
      tov_pool_alloc_array(output, count ? count : 1, sizeof(tov_symbol *)));
  if (syms == nullptr) return false;
  // Gives a quick test for section symbols that the caller's list already supplies, so that they
  // are not placed twice.
  std::unordered_set<const tov_symbol *> listed(list, list + given);
  uint32_t placed = 0;
  // ELF requires local symbols to precede the others, hence one pass for locals and a second for
  // globals.
  for (int pass = 0; pass < 2; ++pass) {
    bool want_global = pass == 1;
    for (uint32_t i = 0; i < given; ++i) {
      tov_symbol *sym = list[i];
      if (ignored_section_symbol(output, sym) ||
          _tov_elf_symbol_is_global(output, sym) != want_global)
        continue;
      syms[placed++] = sym;
    }
    for (tov_section *s = output->sections; s != nullptr; s = s->next) {
      tov_elf_section_data *esd = tov_elf_section_data_of(s);
      if (esd == nullptr || esd->this_idx >= num_sect || s->symbol == nullptr ||
          sect_syms[esd->this_idx] != s->symbol ||
          _tov_elf_symbol_is_global(output, s->symbol) != want_global)
        continue;
      // The section's own symbol, unless it was in the list already.
      if (listed.count(s->symbol) == 0) syms[placed++] = s->symbol;
    }
  }
  TOV_ASSERT(kModule, placed <= count);
  // Numbering starts at 1 because entry 0 is the null symbol: the first symbol placed gets index
  // 1. _tov_elf_symbol_index reads these values.
  for (uint32_t i = 0; i < placed; ++i) syms[i]->user_data = reinterpret_cast<void *>(uintptr_t{i} + 1);
  if (!tov_set_output_symbols(output, syms, placed)) return false;
  // Published for _tov_elf_symbol_index, which uses them to resolve section symbols of input
  // files.
  t->section_syms = sect_syms;
  t->num_section_syms = num_sect;

  // 2. The tables.
  tov_strtab *names = tov_elf_new_symbol_string_table();
  if (names == nullptr) return false;
  // Only the string table needs releasing by hand; the arrays and buffers come from the output's
  // pool.
  auto fail = [&]() {
    _tov_strtab_release(names);
    return false;
  };
  // Counted again from the final order, since the earlier totals may include a symbol twice.
  uint32_t locals = 0;
  for (uint32_t i = 0; i < placed; ++i)
    if (!_tov_elf_symbol_is_global(output, syms[i])) ++locals;
  t->local_symbol_count = locals;
  t->global_symbol_count = placed - locals;

  // One extra entry makes room for the null symbol: 5 symbols of 16 bytes take 96 bytes.
  uint64_t table_bytes = (uint64_t{placed} + 1) * si->sizeof_sym;
  tov_elf_internal_section_header *symtab = &t->symtab_hdr;
  symtab->sh_type = SHT_SYMTAB;
  symtab->sh_entsize = si->sizeof_sym;
  // By ELF rule this is the index of the first non-local symbol: with 4 locals at 1 to 4 it is 5.
  symtab->sh_info = locals + 1;
  symtab->sh_addralign = uint32_t{1} << si->log_file_align;
  symtab->contents = static_cast<uint8_t *>(tov_pool_zalloc(output, table_bytes));
  if (symtab->contents == nullptr || table_bytes > UINT32_MAX) return fail();
  uint8_t *shndx = nullptr;
  // Present only when the layout gave the output an extended index section. It runs parallel to
  // the symbol table, with 4 bytes per symbol, for section numbers too large for the 16-bit field.
  if (t->symtab_shndx_section != 0) {
    tov_elf_internal_section_header *x = &t->symtab_shndx_hdr;
    uint64_t bytes = (uint64_t{placed} + 1) * 4;
    x->sh_type = SHT_SYMTAB_SHNDX;
    x->contents = static_cast<uint8_t *>(tov_pool_zalloc(output, bytes));
    if (x->contents == nullptr) return fail();
    x->sh_size = static_cast<uint32_t>(bytes);
    x->sh_entsize = 4;
    x->sh_addralign = 4;
    shndx = x->contents;
  }

  const bool name_sections = bed->name_local_section_symbols
                                 ? bed->name_local_section_symbols(output)
                                 : false;
  uint32_t written = 1;  // entry 0 stays all zero
  for (uint32_t i = 0; i < placed; ++i) {
    tov_symbol *sym = syms[i];
    tov_elf_internal_symbol out{};
    bool global = _tov_elf_symbol_is_global(output, sym);
    // Local section symbols normally go without a name, as their section identifies them; the back
    // end can ask for names.
    if ((sym->flags & TOVSYM_SECTION_SYM) && !global && !name_sections) {
      out.st_name = 0;
    } else {
      uint32_t off = _tov_strtab_add_string(names, sym->name ? sym->name : "", true, false);
      if (off == static_cast<uint32_t>(-1)) return fail();
      out.st_name = off;
    }
    tov_elf_symbol *view = elf_view(sym);
    tov_section *sec = sym->section;
    if (!(sym->flags & TOVSYM_SECTION_SYM) && tov_is_com_section(sec)) {
      // For a common symbol the library value is its size, while ELF keeps the size in st_size and
      // the required alignment in st_value.
      out.st_size = sym->value;
      if (view != nullptr && view->internal_elf_sym.st_value != 0) {
        out.st_value = view->internal_elf_sym.st_value;
      } else if (sym->value < 16) {
        // With no recorded alignment, the size is rounded up to a power of two: 5 gives 8 and 0
        // gives 1. Sizes of 16 and above use 16.
        tov_vma v = 1;
        while (v < sym->value) v <<= 1;
        out.st_value = v;
      } else {
        out.st_value = 16;
      }
      out.st_shndx = _tov_elf_index_of_section(output, sec);
    } else {
      tov_section *place = sec->output_section ? sec->output_section : sec;
      // Value 0x8 in an input section at output offset 0x20 gives 0x28; in an executable whose
      // output section is at 0x400000 it becomes 0x400028.
      out.st_value = sym->value + sec->output_offset;
      if (exec_or_dynamic(output)) out.st_value += place->vma;
      out.st_size = view ? view->internal_elf_sym.st_size : 0;
      if (view != nullptr && tov_is_abs_section(sec) && view->internal_elf_sym.st_shndx != 0) {
        uint32_t recorded = view->internal_elf_sym.st_shndx;
        // These markers name a table rather than a fixed index, so they are replaced by the
        // position that table has in this output; other recorded indexes pass through.
        switch (recorded) {
          case 0xffffff40: recorded = t->symtab_section; break;
          case 0xffffff41: recorded = t->dynsymtab_section; break;
          case 0xffffff42: recorded = t->strtab_section; break;
          case 0xffffff43: recorded = t->shstrtab_section; break;
          case 0xffffff44: recorded = t->symtab_shndx_section; break;
          default: break;
        }
        out.st_shndx = recorded;
      } else {
        uint32_t index = _tov_elf_index_of_section(output, place);
        if (index == SHN_BAD) {
          // A section with no index of its own may still have a namesake in the output, which is
          // accepted in its place; failing that, the table cannot be written.
          tov_section *same = tov_section_by_name(output, place->name);
          index = same ? _tov_elf_index_of_section(output, same) : SHN_BAD;
          if (index == SHN_BAD) {
            _tov_error_handler(
                "Unable to find equivalent output section for symbol '%s' from section '%s'",
                sym->name ? sym->name : "<Local sym>", place->name ? place->name : "");
            tov_set_error(tov_error_invalid_operation);
            return fail();
          }
        }
        out.st_shndx = index;
      }
    }
    uint8_t type = symbol_type(sym);
    // The back end has the last word on the type, but only for symbols that carry an ELF record.
    if (view != nullptr && bed->symbol_type_hook)
      type = static_cast<uint8_t>(bed->symbol_type_hook(&view->internal_elf_sym, type));
    uint32_t bind;
    // Section, common, undefined and file symbols are settled before the ordinary flags are looked
    // at, so a common symbol is written global even if it is also marked weak.
    if (sym->flags & TOVSYM_SECTION_SYM) {
      out.st_info = global ? elf_st_info(STB_GLOBAL, STT_SECTION) : elf_st_info(STB_LOCAL, STT_SECTION);
    } else if (tov_is_com_section(sec)) {
      out.st_info = elf_st_info(STB_GLOBAL, type);
    } else if (tov_is_und_section(sec)) {
      out.st_info = elf_st_info((sym->flags & TOVSYM_WEAK) ? STB_WEAK : STB_GLOBAL, type);
    } else if (sym->flags & TOVSYM_FILE) {
      out.st_info = elf_st_info(STB_LOCAL, STT_FILE);
    } else {
      // The order resolves conflicting flags: a symbol marked both weak and global is written
      // weak, and one with no binding flag is written local.
      if (sym->flags & TOVSYM_LOCAL) bind = STB_LOCAL;
      else if (sym->flags & TOVSYM_GNU_UNIQUE) bind = STB_GNU_UNIQUE;
      else if (sym->flags & TOVSYM_WEAK) bind = STB_WEAK;
      else if (sym->flags & TOVSYM_GLOBAL) bind = STB_GLOBAL;
      else bind = STB_LOCAL;
      out.st_info = elf_st_info(bind, type);
    }
    // Visibility and target details exist only in ELF records; for other symbols they stay zero.
    if (view != nullptr) {
      out.st_other = view->internal_elf_sym.st_other;
      out.st_target_internal = view->internal_elf_sym.st_target_internal;
    }
    tov_elf32_swap_symbol_out(output, &out, symtab->contents + uint64_t{written} * si->sizeof_sym,
                              shndx ? shndx + uint64_t{written} * 4 : nullptr);
    ++written;
  }
  // The table announces exactly the entries written.
  symtab->sh_size = static_cast<uint32_t>(uint64_t{written} * si->sizeof_sym);
  if (shndx != nullptr) t->symtab_shndx_hdr.sh_size = written * 4;

  tov_elf_internal_section_header *strtab = &t->strtab_hdr;
  strtab->sh_type = SHT_STRTAB;
  // The size is taken only now, because every name added above could have enlarged the table.
  strtab->sh_size = _tov_strtab_total_size(names);
  strtab->sh_flags = 0;
  strtab->sh_addr = 0;
  strtab->sh_entsize = 0;
  strtab->sh_link = 0;
  strtab->sh_info = 0;
  strtab->sh_addralign = 1;
  *names_out = names;
  return true;
}
