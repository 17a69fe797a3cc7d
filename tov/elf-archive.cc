// Archive member selection of the ELF linker: the archive road of the ELF
// add-symbols operation (tov/elflink.cc).  The archive's symbol map is
// scanned in map order, pass after pass, and exactly the members that
// define a name the link still needs are loaded, each through its own
// target's add-symbols operation.  The emulation takes part through two
// hooks of tov/linker.h: the smart-io merge runs once before the map is
// searched, and the floating-point ABI filter may leave a member out of a
// pass.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "tov/archive.h"
#include "tov/elflink.h"
#include "tov/format.h"
#include "tov/libtov.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"

namespace {
// Any address that no entry can have.
tov_link_hash_entry lookup_failure_marker{};
}  // namespace

tov_link_hash_entry *const tov_elf_archive_lookup_failed = &lookup_failure_marker;

tov_link_hash_entry *_tov_elf_find_archive_symbol(tov *archive, tov_link_info *info,
                                                  const char *name) {
  tov_link_hash_entry *h = tov_link_hash_lookup(info->hash, name, false, false, true);
  if (h != nullptr) return h;
  // A default-version name base@@version also answers base@version and base.
  const char *at = std::strchr(name, '@');
  if (at == nullptr || at[1] != '@') return nullptr;
  size_t len = std::strlen(name);
  auto *copy = static_cast<char *>(tov_pool_alloc(archive, len + 1));
  if (copy == nullptr) return tov_elf_archive_lookup_failed;
  size_t base = static_cast<size_t>(at - name);
  std::memcpy(copy, name, base + 1);
  std::memcpy(copy + base + 1, at + 2, len - base - 1);  // drops one '@', keeps the NUL
  h = tov_link_hash_lookup(info->hash, copy, false, false, true);
  if (h == nullptr) {
    copy[base] = 0;
    h = tov_link_hash_lookup(info->hash, copy, false, false, true);
  }
  tov_pool_release_to(archive, copy);
  return h;
}

namespace {
bool is_function(const tov_elf_backend *b, uint32_t type) {
  if (b != nullptr && b->type_is_function != nullptr) return b->type_is_function(type);
  return _tov_elf_type_is_function(type);
}

// What a member's global symbols say, per name, of the first symbol of
// that name: whether it is a data definition (what a common meets).  A
// member is read once per archive search, however many of its map names
// meet commons.
using data_names = std::unordered_map<std::string, bool>;

void read_data_names(tov *member, data_names *names) {
  tov_elf_obj_data *d = tov_elf_data(member);
  const tov_elf_backend *b = tov_elf_backend_of(member);
  if (d == nullptr || b == nullptr) return;
  tov_elf_internal_section_header *hdr = &d->symtab_hdr;
  if ((member->flags & TOV_DYNAMIC) != 0 && d->dynsymtab_section != 0) hdr = &d->dynsymtab_hdr;
  uint32_t count = hdr->sh_size / ELF32_SYM_SIZE;
  uint32_t first = d->bad_symtab ? 0 : hdr->sh_info;
  if (first >= count) return;
  std::unique_ptr<tov_elf_internal_symbol, decltype(&free)> syms(
      tov_elf_get_elf_syms(member, hdr, count - first, first, nullptr, nullptr, nullptr), &free);
  if (syms == nullptr) return;
  for (uint32_t i = 0; i < count - first; ++i) {
    tov_elf_internal_symbol *s = &syms.get()[i];
    const char *n = tov_elf_section_string_at(member, hdr->sh_link, s->st_name);
    // A name that cannot be read ends the scan: no later symbol counts.
    if (n == nullptr) return;
    uint32_t bind = elf_st_bind(s->st_info);
    bool data = (bind == STB_GLOBAL || bind >= 10) && !is_function(b, elf_st_type(s->st_info)) &&
                s->st_shndx != SHN_UNDEF &&
                !(b->is_common_definition != nullptr ? b->is_common_definition(s)
                                                     : _tov_elf_sym_is_common(s)) &&
                !(s->st_shndx >= SHN_LORESERVE && s->st_shndx < SHN_ABS);
    names->emplace(n, data);  // the first symbol of a name decides
  }
}

// Whether a member defines `name` as data (a common meets only such a
// definition); every failure to tell counts as no.
bool defines_as_data(tov *archive, tov_file_ptr position, const char *name,
                     std::unordered_map<tov_file_ptr, data_names> *read) {
  tov *member = _tov_archive_member_at(archive, position);
  if (member == nullptr) return false;
  if (!tov_recognize_format(member, tov_format_object)) return false;
  if (member->search_pass == -1) return false;
  auto it = read->find(position);
  if (it == read->end()) {
    it = read->emplace(position, data_names{}).first;
    read_data_names(member, &it->second);
  }
  auto found = it->second.find(name);
  return found != it->second.end() && found->second;
}
}  // namespace

bool _tov_elf_add_archive_members(tov *archive, tov_link_info *info) {
  tov_archive_data *data = tov_archive_data_of(archive);
  if (!archive->has_map || data == nullptr) {
    if (tov_archive_next_member(archive, nullptr) == nullptr &&
        tov_last_error() == tov_error_no_more_archived_files) {
      tov_set_error(tov_error_no_error);
      return true;
    }
    tov_set_error(tov_error_no_armap);
    return false;
  }
  const uint32_t n = data->symbol_count;
  if (n == 0) return true;
  std::unique_ptr<bool[]> defined(new (std::nothrow) bool[n]());
  std::unique_ptr<bool[]> included(new (std::nothrow) bool[n]());
  if (defined == nullptr || included == nullptr) {
    tov_set_error(tov_error_no_memory);
    return false;
  }

  if (tov_smart_io_merge_hook != nullptr) tov_smart_io_merge_hook(info);

  const tov_elf_backend *backend = tov_elf_backend_of(archive);
  auto lookup = [&](const char *name) {
    if (backend != nullptr && backend->archive_symbol_lookup != nullptr)
      return backend->archive_symbol_lookup(archive, info, name);
    return _tov_elf_find_archive_symbol(archive, info, name);
  };

  std::unordered_map<tov_file_ptr, data_names> member_names;
  bool again;
  do {
    again = false;
    bool have_last = false;
    tov_file_ptr last = 0;
    for (uint32_t i = 0; i < n; ++i) {
      if (defined[i] || included[i]) continue;
      const tov_archive_symbol &entry = data->symbols[i];
      if (have_last && entry.file_offset == last) {
        included[i] = true;
        continue;
      }
      if (entry.name == nullptr) continue;
      tov_link_hash_entry *h = lookup(entry.name);
      if (h == tov_elf_archive_lookup_failed) return false;
      if (h == nullptr) continue;
      if (h->type == tov_link_hash_common) {
        if (!defines_as_data(archive, entry.file_offset, entry.name, &member_names)) continue;
      } else if (h->type != tov_link_hash_undefined) {
        if (h->type != tov_link_hash_undefweak) defined[i] = true;
        continue;
      }

      tov *member = _tov_archive_member_at(archive, entry.file_offset);
      if (member == nullptr) return false;
      if (!tov_recognize_format(member, tov_format_object)) return false;
      if (member->search_pass == -1) {
        tov_set_error(tov_error_bad_value);
        return false;
      }
      if (tov_float_abi_hook != nullptr && tov_float_abi_hook(entry.name, member, info) == 0)
        continue;
      member->search_pass = -1;
      tov_link_hash_entry *tail = info->hash->undefs_tail;
      tov *substitute = nullptr;
      const tov_link_callbacks *cb = info->callbacks;
      if (cb != nullptr && cb->add_archive_element != nullptr &&
          !cb->add_archive_element(info, member, entry.name, &substitute))
        return false;
      tov *use = substitute != nullptr ? substitute : member;
      if (use->target == nullptr || use->target->add_symbols_to_link == nullptr ||
          !use->target->add_symbols_to_link(use, info))
        return false;
      if (info->hash->undefs_tail != tail) again = true;
      included[i] = true;
      for (uint32_t j = i; j > 0 && data->symbols[j - 1].file_offset == entry.file_offset; --j)
        included[j - 1] = true;
      have_last = true;
      last = entry.file_offset;
    }
  } while (again);
  return true;
}
