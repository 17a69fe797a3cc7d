// Reading the .dynamic of a shared input (see tov/elf-shared.h).
#include "tov/elf-shared.h"

#include <cstdlib>
#include <cstring>

#include "tov/elf-read.h"
#include "tov/opncls.h"

namespace {

// Decodes a .dynamic section into names and linked lists that live in the file's arena.
// _tov_elf_read_shared_dynamic locates the section, checks its shape and string table, then turns
// each entry of interest into a copied string, using append to keep the lists in file order.
// tov_elf_read_needed_entries runs the same decoder and reverses the list of needed names. A
// failure part way clears the result, so callers see either a complete answer or an empty one.
enum : uint32_t { kDtAudit = 0x6ffffefc };

// A copy of `s` in the file's arena.
const char *keep(tov *file, const char *s) {
  size_t n = std::strlen(s) + 1;
  char *p = static_cast<char *>(tov_pool_alloc(file, n));
  if (p != nullptr) std::memcpy(p, s, n);
  return p;
}

// The casts make each number match the %lu and %lx in the messages, whatever its own width.
// Returning false lets a caller report and leave in one statement.
template <typename... Args>
bool bad(tov *file, const char *why, Args... args) {
  _tov_error_handler(why, file, static_cast<unsigned long>(args)...);
  tov_set_error(tov_error_bad_value);
  return false;
}

// The tail always addresses the link to fill next, at first the list head itself, so appending
// needs no walk.
bool append(tov *file, tov_elf_needed_entry ***tail, const char *name) {
  auto *n = static_cast<tov_elf_needed_entry *>(tov_pool_zalloc(file, sizeof(tov_elf_needed_entry)));
  if (n == nullptr) return false;
  n->owner = file;
  n->name = name;
  **tail = n;
  *tail = &n->next;
  return true;
}

}  // namespace

bool _tov_elf_read_shared_dynamic(tov *file, tov_elf_shared_dynamic_info *info) {
  *info = tov_elf_shared_dynamic_info{};
  tov_elf_obj_data *d = tov_elf_data(file);
  if (d == nullptr || d->sections == nullptr) return true;
  const tov_elf_internal_section_header *dyn = nullptr;
  // Index 0 is the reserved null header in ELF; the first dynamic section found is the one used.
  for (uint32_t i = 1; i < d->section_count && dyn == nullptr; ++i)
    if (d->sections[i] != nullptr && d->sections[i]->sh_type == SHT_DYNAMIC) dyn = d->sections[i];
  if (dyn == nullptr || dyn->sh_size == 0) return true;

  const tov_elf_backend *b = tov_elf_backend_of(file);
  // Without a backend the ELF32 entry size applies: a four-byte tag and a four-byte value.
  const uint32_t entry = b != nullptr ? uint32_t{b->size_info->sizeof_dyn} : 8u;
  if (dyn->sh_size % entry != 0)
    return bad(file, "%B: .dynamic size 0x%lx is not a whole number of %lu-byte entries",
               dyn->sh_size, entry);
  const uint32_t link = dyn->sh_link;
  if (link == 0 || link >= d->section_count || d->sections[link] == nullptr ||
      d->sections[link]->sh_type != SHT_STRTAB)
    return bad(file, "%B: .dynamic links to section %lu, which is not a string table",
               link);

  uint8_t *raw = _tov_elf_read_alloc(file, dyn->sh_offset, dyn->sh_size);
  if (raw == nullptr) return false;
  tov_elf_needed_entry **needed_tail = &info->needed;
  tov_elf_needed_entry *rpath = nullptr, *runpath = nullptr;
  tov_elf_needed_entry **rpath_tail = &rpath, **runpath_tail = &runpath;
  bool ok = true;
  const uint64_t count = dyn->sh_size / entry;
  for (uint64_t i = 0; i < count && ok; ++i) {
    tov_elf_internal_dynamic e;
    tov_elf32_swap_dynamic_in(file, raw + i * entry, &e);
    if (e.d_tag == TOV_DT_NULL) break;
    // Other tags carry addresses or plain numbers, so they must be skipped before the value is
    // checked as a string offset.
    if (e.d_tag != TOV_DT_SONAME && e.d_tag != TOV_DT_NEEDED && e.d_tag != TOV_DT_RUNPATH &&
        e.d_tag != TOV_DT_RPATH && e.d_tag != kDtAudit)
      continue;
    const uint64_t strsz = d->sections[link]->sh_size;
    if (e.d_val >= strsz) {
      _tov_error_handler(
          "%B: .dynamic entry %lu (tag %lu) names string offset 0x%lx outside its string table",
          file, static_cast<unsigned long>(i), static_cast<unsigned long>(e.d_tag),
          static_cast<unsigned long>(e.d_val));
      tov_set_error(tov_error_bad_value);
      ok = false;
      break;
    }
    const char *s = tov_elf_string_from_section(file, link, e.d_val);
    const char *copy = s != nullptr ? keep(file, s) : nullptr;
    if (copy == nullptr) {
      if (s == nullptr) tov_set_error(tov_error_bad_value);
      ok = false;
      break;
    }
    switch (e.d_tag) {
      // If a soname or audit entry repeats, the last one wins.
      case TOV_DT_SONAME: info->soname = copy; break;
      case kDtAudit: info->audit = copy; break;
      case TOV_DT_NEEDED: ok = append(file, &needed_tail, copy); break;
      case TOV_DT_RUNPATH: ok = append(file, &runpath_tail, copy); break;
      case TOV_DT_RPATH:
        // Once a DT_RUNPATH has been seen, later DT_RPATH entries are ignored; those collected
        // earlier lose out when run_path is chosen.
        if (runpath == nullptr) ok = append(file, &rpath_tail, copy);
        break;
    }
  }
  std::free(raw);
  if (!ok) {
    *info = tov_elf_shared_dynamic_info{};
    return false;
  }
  info->run_path = runpath != nullptr ? runpath : rpath;
  return true;
}

bool tov_elf_read_needed_entries(tov *file, tov_elf_needed_entry **list) {
  *list = nullptr;
  tov_elf_shared_dynamic_info info;
  if (!_tov_elf_read_shared_dynamic(file, &info)) return false;
  // Last first: each name is pushed at the front.
  for (tov_elf_needed_entry *n = info.needed; n != nullptr;) {
    tov_elf_needed_entry *next = n->next;
    // The next link was saved first because this overwrites it. Names a, b, c come out as c, b, a.
    n->next = *list;
    *list = n;
    n = next;
  }
  return true;
}
