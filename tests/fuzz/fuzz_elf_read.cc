// Feeds untrusted bytes to the ELF reader: recognition through the generic
// ELF vectors (headers, sections, groups, notes, string tables), then the
// symbol tables, the version tables, every section's relocations and
// contents, the private-data dump (program headers, .dynamic, versions)
// and the program-header copy into an output whose sections repeat the
// input's, as they are and moved; an archive's members the same way.  None may read out of bounds, hang or abort.
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tov/elf-private.h"
#include "tov/elf-shared.h"
#include "tov/elf-versions.h"
#include "tov/elf.h"
#include "tov/format.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "tov/tovio.h"

namespace {

void quiet(const char *, ...) {}

// The program-header copy into an output of the same vector whose
// sections repeat the input's; with `moved` every other one lies 64 KiB
// further, so the map is rebuilt.
void copy_program_headers(tov *file, bool moved) {
  tov_elf_obj_data *d = tov_elf_data(file);
  uint64_t sections = 0;
  for (tov_section *s = file->sections; s != nullptr; s = s->next) ++sections;
  // Each segment is matched against each section.
  if (d == nullptr || d->phdr == nullptr || uint64_t{d->header.e_phnum} * sections > 100000) return;
  tov *out = tov_new_descriptor();
  if (out == nullptr) return;
  out->filename = "copy";
  out->target = file->target;
  out->format = tov_format_object;
  if (tov_elf_make_object_data(out)) {
    int i = 0;
    for (tov_section *s = file->sections; s != nullptr; s = s->next, ++i) {
      tov_section *o = tov_append_section_with_flags(out, s->name, s->flags);
      if (o == nullptr) break;
      o->vma = s->vma;
      o->lma = s->lma + (moved && i % 2 != 0 ? 0x10000 : 0);
      o->size = s->size;
      o->input_size = s->input_size;
      o->alignment_power = s->alignment_power;
      s->output_section = o;
    }
    _tov_elf_copy_file_header_data(file, out);
  }
  for (tov_section *s = file->sections; s != nullptr; s = s->next) s->output_section = nullptr;
  _tov_free_descriptor(out);
}

void read_everything(tov *file) {
  const tov_target *t = file->target;
  std::vector<tov_symbol *> syms, dyn;
  int64_t bound = t->symtab_size_bound(file);
  if (bound > 0 && bound < (int64_t{1} << 24)) {
    syms.resize(static_cast<size_t>(bound) / sizeof(tov_symbol *) + 1);
    if (t->read_symbol_table(file, syms.data()) < 0) syms.clear();
  }
  int64_t dbound = t->dynamic_symtab_size_bound(file);
  if (dbound > 0 && dbound < (int64_t{1} << 24)) {
    dyn.resize(static_cast<size_t>(dbound) / sizeof(tov_symbol *) + 1);
    t->read_dynamic_symbols(file, dyn.data());
  }
  for (tov_section *s = file->sections; s != nullptr; s = s->next) {
    int64_t rbound = t->reloc_vector_size(file, s);
    if (rbound > 0 && rbound < (int64_t{1} << 24)) {
      std::vector<tov_reloc_entry *> rel(static_cast<size_t>(rbound) / sizeof(void *) + 1);
      t->read_section_relocs(file, s, rel.data(), syms.empty() ? nullptr : syms.data());
    }
    if (s->size < (1u << 20)) {
      uint8_t *contents = nullptr;
      tov_read_section_contents_alloc(file, s, &contents);
      std::free(contents);
    }
  }
  // A shared object's .dynamic and version indices, as the symbol adder
  // of shared inputs reads them.
  if (tov_elf_obj_data *d = tov_elf_data(file)) {
    tov_elf_shared_dynamic_info info;
    _tov_elf_read_shared_dynamic(file, &info);
    bool dropped = false;
    std::free(_tov_elf_read_version_indices(
        file, static_cast<uint32_t>(d->dynsymtab_hdr.sh_size / ELF32_SYM_SIZE), &dropped));
  }
  static FILE *sink = std::fopen("/dev/null", "w");
  if (sink != nullptr) _tov_elf_dump_private_data(file, sink);
  for (bool moved : {false, true}) copy_program_headers(file, moved);
  int64_t drbound = t->dynamic_reloc_size_bound(file);
  if (drbound > 0 && drbound < (int64_t{1} << 24) && !dyn.empty()) {
    std::vector<tov_reloc_entry *> rel(static_cast<size_t>(drbound) / sizeof(void *) + 1);
    t->read_dynamic_relocs(file, rel.data(), dyn.data());
  }
}

// A thin archive names its members as files of their own, which this
// target leaves to the archive module's own fuzzing.
bool is_thin_archive(const uint8_t *data, size_t size) {
  return size >= 8 && std::memcmp(data, "!<thin>\n", 8) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = [] {
    tov_install_error_handler(quiet);
    return true;
  }();
  (void)once;
  for (const tov_target *target : {&tov_elf32_little_vec, &tov_elf32_big_vec}) {
    tov *file = tov_new_descriptor();
    if (file == nullptr) return 0;
    if (!tov_switch_to_memory_write(file)) {
      _tov_free_descriptor(file);
      return 0;
    }
    file->filename = "fuzz.o";
    file->target = target;
    tov_write_bytes(data, static_cast<int64_t>(size), file);
    file->direction = tov_dir_read;
    tov_file_seek(file, 0, 0);
    if (target->recognize_format[tov_format_object](file) != nullptr) {
      file->format = tov_format_object;
      read_everything(file);
    } else if (!is_thin_archive(data, size) && tov_file_seek(file, 0, 0) == 0 &&
               target->recognize_format[tov_format_archive](file) != nullptr) {
      // An archive of ELF members: each member as an object.
      file->format = tov_format_archive;
      int n = 0;
      for (tov *m = target->open_next_member(file, nullptr); m != nullptr && n < 8;
           m = target->open_next_member(file, m), ++n) {
        if (tov_recognize_format(m, tov_format_object)) read_everything(m);
      }
    }
    tov_close_no_write(file);
  }
  return 0;
}
