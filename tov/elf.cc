// Generic ELF reading: per-file data, string tables, sections from section
// headers, section groups and link orders, special sections, notes,
// version tables and the small symbol operations of the ELF vectors.
//
// The recogniser (tov/elfcode.cc) reads the section headers and calls
// tov_elf_section_from_header for each index; this module decides per
// header type whether it becomes a library section or one of the file's
// special tables (symbol, string, version, relocation tables), and fills
// the section's flags, attributes and load address.  Contents read here
// (string tables, group member lists, notes) come through the bounded
// readers of tov/elf-read.h and are taken apart through tov_bytes views.
#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "support/alloc.h"
#include "tov/archive.h"
#include "tov/bytes.h"
#include "tov/compress.h"
#include "tov/dwarf1.h"
#include "tov/dwarf2.h"
#include "tov/elf-attrs.h"
#include "tov/elf-read.h"
#include "tov/elf-strtab.h"
#include "tov/elf-target.h"
#include "tov/elf-write.h"
#include "tov/elf.h"
#include "tov/elfxx-mips-mdebug.h"
#include "tov/libtov.h"
#include "tov/opncls.h"
#include "tov/section-attributes.h"
#include "tov/section.h"
#include "tov/stabs.h"
#include "tov/symbols.h"
#include "tov/targets.h"
#include "tov/tovio.h"

namespace {
const char kModule[] = "tov/elf";
}

namespace {
// Declared ahead of its definition near the end of the namespace code, because
// tov_elf_allocate_object_data installs its address in tov_elf_hooks. The `extern` is needed: a
// const object declared without an initializer would not compile.
extern const tov_elf_services elf_services;
}

// ---------------------------------------------------------------------
// Per-file data.

bool tov_elf_allocate_object_data(tov *file, size_t size, uint32_t id) {
  // A caller may ask for a larger record that begins with tov_elf_obj_data. A smaller size is
  // raised on the next line, so that if the assertion lets execution go on, the fields set below
  // still lie inside the allocation.
  TOV_ASSERT(kModule, size >= sizeof(tov_elf_obj_data));
  if (size < sizeof(tov_elf_obj_data)) size = sizeof(tov_elf_obj_data);
  auto *d = static_cast<tov_elf_obj_data *>(tov_pool_zalloc(file, size));
  if (d == nullptr) return false;
  d->private_data_id = id;
  // The allocation is zeroed, and 0 could be a real size, so -1 keeps this field distinct from
  // one. The other fields not set here start as zero or null.
  d->program_header_size = -1;
  file->private_data = d;
  // From the first ELF file on, the generic accessors reach ELF data.
  if (tov_elf_hooks == nullptr) tov_elf_hooks = &elf_services;
  return true;
}

// Gives the file the plain ELF record with nothing added by a backend. A target without a backend
// table gets the id 0.
bool tov_elf_make_object_data(tov *file) {
  const tov_elf_backend *b = tov_elf_backend_of(file);
  return tov_elf_allocate_object_data(file, sizeof(tov_elf_obj_data),
                                      b != nullptr ? b->private_data_id : 0);
}

// A core file uses the same record as an object file: this runs the initializer that the target
// has for objects and passes on its result.
bool tov_elf_make_core_data(tov *file) {
  return file->target->init_format[tov_format_object](file);
}

// Releases what does not live in the file's pool: the section-name builder, the sorted symbols and
// the line readers' caches. The first two pointers are cleared, so a second call finds nothing to
// free twice. Files that are not ELF objects go straight to the archive cleanup, whose result is
// the result of the close.
bool _tov_elf_close_and_release(tov *file) {
  if (file->format == tov_format_object && tov_elf_data(file) != nullptr &&
      tov_is_elf(file)) {
    tov_elf_obj_data *d = tov_elf_data(file);
    if (d->shstrtab != nullptr) tov_elf_strtab_release(d->shstrtab);
    d->shstrtab = nullptr;
    // The sorted symbols of the duplicate check, when the link left them.
    std::free(d->symbuf);
    d->symbuf = nullptr;
    _tov_elf_release_line_caches(file);
  }
  return _tov_archive_cleanup(file);
}

// ---------------------------------------------------------------------
// String tables.

namespace {

// Loads a string table's contents (once) with a terminating zero added.
const uint8_t *load_string_table(tov *file, tov_elf_internal_section_header *h) {
  // A loaded table is remembered in its header, so the checks and the read below happen once per
  // table. The buffer comes from the file's pool and must not be freed by callers.
  if (h->contents != nullptr) return h->contents;
  if (h->sh_size == 0 || h->sh_size == 0xffffffff) return nullptr;
  uint64_t size = h->sh_size;
  uint64_t file_size = tov_elf_data(file)->file_size;
  // A file size of 0 means that the size is not known, and then the read itself has to find the
  // end. On failure sh_size is set to 0, which makes later calls return null at the test above
  // instead of reading again.
  if (file_size != 0 && !tov_range_fits(h->sh_offset, size, file_size)) {
    tov_set_error(tov_error_file_truncated);
    h->sh_size = 0;
    return nullptr;
  }
  // One byte more than the table holds. A table of 10 bytes gets 11, with buf[10] set to 0, so a
  // name starting at offset 9 ends inside the buffer even when the file's last byte is not zero.
  auto *buf = static_cast<uint8_t *>(tov_pool_alloc(file, size + 1));
  if (buf == nullptr) return nullptr;
  if (!_tov_elf_read_at(file, h->sh_offset, size, buf)) {
    // An error from the system is kept, as it says more than truncation does; any other failed
    // read is reported as a truncated file.
    if (tov_last_error() != tov_error_system_call) tov_set_error(tov_error_file_truncated);
    h->sh_size = 0;
    return nullptr;
  }
  buf[size] = 0;
  h->contents = buf;
  return buf;
}

}  // namespace

const char *tov_elf_string_from_section(tov *file, uint32_t strindex, uint32_t offset) {
  tov_elf_obj_data *d = tov_elf_data(file);
  if (d == nullptr || d->sections == nullptr || strindex >= d->section_count) return nullptr;
  tov_elf_internal_section_header *h = d->sections[strindex];
  if (h == nullptr) return nullptr;
  const uint8_t *contents = load_string_table(file, h);
  if (contents == nullptr) return nullptr;
  // The message wants the name of the table, which is itself a string of the section-name table.
  // That costs at most one nested call: there strindex equals shstrndx, and both branches for that
  // case settle the name without calling again.
  if (offset >= h->sh_size) {
    const char *name;
    uint32_t shstrndx = d->header.e_shstrndx;
    if (strindex == shstrndx && offset == h->sh_name) {
      name = ".shstrtab";
    } else {
      // The name of a broken table must not recurse through itself.
      name = (strindex == shstrndx) ? ""
                                    : tov_elf_string_from_section(file, shstrndx, h->sh_name);
      if (name == nullptr) name = "";
    }
    _tov_error_handler("%B: invalid string offset %u >= %lu for section `%s'", file, offset,
                       static_cast<unsigned long>(h->sh_size), name);
    return nullptr;
  }
  // The added terminator keeps every string inside the buffer.
  return reinterpret_cast<const char *>(contents + offset);
}

// Offset 0 is the empty name and is answered without touching the table, so it succeeds even when
// the table has a bad index or cannot be read. Null therefore means that a nonempty name could not
// be found.
const char *tov_elf_section_string_at(tov *file, uint32_t strindex, uint32_t offset) {
  if (offset == 0) return "";
  return tov_elf_string_from_section(file, strindex, offset);
}

// ---------------------------------------------------------------------
// Lookups.

tov_section *tov_elf_section_by_index(tov *file, uint32_t index) {
  // Null has several causes here: an index outside the header table, an empty slot, or a header
  // from which no library section was made, such as a symbol table that is only recorded.
  tov_elf_obj_data *d = tov_elf_data(file);
  if (d == nullptr || index >= d->section_count || d->sections[index] == nullptr)
    return nullptr;
  return d->sections[index]->section;
}

// Members form a circular list, so a group with one member has that member pointing to itself and
// the test still holds. It also holds for the group's own section once a member is placed, as
// join_group points that section at a member.
bool _tov_elf_section_in_group(tov *, const tov_section *section) {
  tov_elf_section_data *sd = tov_elf_section_data_of(section);
  return sd != nullptr && sd->next_in_group != nullptr;
}

// The name is given out only once sec_group is set. join_group sets it when the group's section
// exists by then; otherwise _tov_elf_setup_sections fills it in after the headers have been
// translated.
const char *tov_elf_group_name(const tov_section *section) {
  if (section == nullptr || section->owner == nullptr || !tov_is_elf(section->owner))
    return nullptr;
  tov_elf_section_data *sd = tov_elf_section_data_of(section);
  if (sd == nullptr || sd->sec_group == nullptr) return nullptr;
  return sd->group.name;
}

// ---------------------------------------------------------------------
// Section attributes carried by processor bits of sh_flags.

void tov_elf_attributes_from_section_flags(tov_section *s, uint32_t f) {
  // Most sections carry none of these bits: one test for them all.
  constexpr uint32_t kCarried = SHF_VEMO_MEMORY | SHF_VEMO_DMA | SHF_VEMO_NEAR | SHF_VEMO_PERSIST |
                                SHF_VEMO_ADDRESS | SHF_VEMO_REVERSE | SHF_VEMO_RAMFUNC |
                                SHF_VEMO_COHERENT | SHF_VEMO_KEEP;
  // SHF_VEMO_NOLOAD is left out of the mask on purpose of order: _tov_elf_make_section_from_header
  // applies that attribute itself, after it has worked out the load address.
  if (!(f & kCarried)) return;
  if (f & SHF_VEMO_MEMORY) vemo_set_attributes(s, VEMO_ATTR_MEMORY, 0);
  if (f & SHF_VEMO_DMA) vemo_set_attributes(s, VEMO_ATTR_DMA, 0);
  if (f & SHF_VEMO_NEAR) vemo_set_attributes(s, VEMO_ATTR_NEAR, 0);
  if (f & SHF_VEMO_PERSIST) vemo_set_attributes(s, VEMO_ATTR_PERSIST, 0);
  if (f & SHF_VEMO_ADDRESS) vemo_set_attributes(s, VEMO_ATTR_ADDRESS, 0);
  if (f & SHF_VEMO_REVERSE) vemo_set_attributes(s, VEMO_ATTR_REVERSE, 0);
  if (f & SHF_VEMO_RAMFUNC) vemo_set_attributes(s, VEMO_ATTR_RAMFUNC, 0);
  if (f & SHF_VEMO_COHERENT) vemo_set_attributes(s, VEMO_ATTR_COHERENT, 0);
  if (f & SHF_VEMO_KEEP) vemo_set_attributes(s, VEMO_ATTR_KEEP, 0);
}

// The reverse of tov_elf_attributes_from_section_flags, with SHF_VEMO_NOLOAD included. The result
// holds nothing but processor bits, so a caller has to combine it with the general sh_flags.
uint32_t tov_elf_section_flags_from_attributes(const tov_section *s) {
  vemo_attribute_mask m = vemo_attributes_from_flags(s);
  uint32_t f = 0;
  if (m & VEMO_ATTR_MEMORY) f |= SHF_VEMO_MEMORY;
  if (m & VEMO_ATTR_DMA) f |= SHF_VEMO_DMA;
  if (m & VEMO_ATTR_NOLOAD) f |= SHF_VEMO_NOLOAD;
  if (m & VEMO_ATTR_NEAR) f |= SHF_VEMO_NEAR;
  if (m & VEMO_ATTR_PERSIST) f |= SHF_VEMO_PERSIST;
  if (m & VEMO_ATTR_ADDRESS) f |= SHF_VEMO_ADDRESS;
  if (m & VEMO_ATTR_REVERSE) f |= SHF_VEMO_REVERSE;
  if (m & VEMO_ATTR_RAMFUNC) f |= SHF_VEMO_RAMFUNC;
  if (m & VEMO_ATTR_COHERENT) f |= SHF_VEMO_COHERENT;
  if (m & VEMO_ATTR_KEEP) f |= SHF_VEMO_KEEP;
  return f;
}

// ---------------------------------------------------------------------
// Groups.

namespace {

// Accepts a flag word and at least one member: 12 bytes, for example, are the flags and two
// members. Both passes of scan_groups use this test, which is what keeps the count of the first
// equal to the entries stored by the second.
bool valid_group_header(const tov_elf_internal_section_header *h) {
  return h->sh_type == SHT_GROUP && h->sh_size >= 8 && h->sh_entsize == 4 &&
         h->sh_size % 4 == 0;
}

// The group list of a SHT_GROUP header after the scan: the flag word, then
// one pointer per member.  Kept in the header's `contents` (pointer-sized
// slots, so the room is counted in slots, not in sh_size bytes).
struct group_list {
  uint32_t flags;
  // Slots filled so far. It can stay below the number of slots reserved, so readers of the list go
  // by this and not by sh_size.
  uint32_t count;
  tov_section *placed;  // a member already in the group's circular list
  // The first slot of a longer array: scan_groups allocates the record with one pointer per member
  // of the file's list.
  tov_elf_internal_section_header *members[1];
};

// Valid for a group header alone, whose `contents` scan_groups has replaced by a list. It gives
// null before the scan and for a group that valid_group_header turned down; for a string table the
// same field holds raw bytes.
group_list *group_of(const tov_elf_internal_section_header *h) {
  return reinterpret_cast<group_list *>(h->contents);
}

// Runs once, when the first section with SHF_GROUP is made. num_group tells the state: 0 is not
// scanned yet, -1 is scanned without finding a group, and a positive value is the number of groups
// in group_sect_ptr.
bool scan_groups(tov *file) {
  tov_elf_obj_data *d = tov_elf_data(file);
  uint32_t n = 0;
  for (uint32_t i = 1; i < d->section_count; ++i)
    if (valid_group_header(d->sections[i])) ++n;
  if (n == 0) {
    d->num_group = -1;
    return true;
  }
  auto **list = static_cast<tov_elf_internal_section_header **>(
      tov_pool_zalloc_array(file, n, sizeof(tov_elf_internal_section_header *)));
  if (list == nullptr) return false;
  // Maps a section index to the number of its group, with -1 for none, so that join_group finds
  // the group of a section without searching the member lists.
  auto *group_of_index =
      static_cast<int32_t *>(tov_pool_alloc_array(file, d->section_count, sizeof(int32_t)));
  if (group_of_index == nullptr) return false;
  for (uint32_t i = 0; i < d->section_count; ++i) group_of_index[i] = -1;
  d->group_of_index = group_of_index;
  d->group_sect_ptr = list;
  d->num_group = static_cast<int32_t>(n);
  uint32_t g = 0;
  for (uint32_t i = 1; i < d->section_count && g < n; ++i) {
    tov_elf_internal_section_header *h = d->sections[i];
    if (!valid_group_header(h)) continue;
    list[g++] = h;
    uint32_t words = h->sh_size / 4;
    uint32_t members = words - 1;
    // The member list must be in the file before room is made for it.
    uint8_t *raw = _tov_elf_read_alloc(file, h->sh_offset, h->sh_size);
    if (raw == nullptr) {
      _tov_error_handler("%B: Corrupt size field in group section header: 0x%lx", file,
                         static_cast<unsigned long>(h->sh_size));
      return false;
    }
    // Room for the list record with `members` pointer slots: pointers of
    // this host, not the 4-byte words of the file.
    size_t bytes = offsetof(group_list, members) +
                   sizeof(tov_elf_internal_section_header *) * (members ? members : 1);
    // With 8-byte pointers a group of 12 file bytes has two members and takes 16 bytes for the
    // fixed fields plus 16 for the slots, 32 in all. The memory is zeroed, so `placed` starts as
    // null.
    auto *gl = static_cast<group_list *>(tov_pool_zalloc(file, bytes));
    if (gl == nullptr) {
      std::free(raw);
      _tov_error_handler("%B: Corrupt size field in group section header: 0x%lx", file,
                         static_cast<unsigned long>(h->sh_size));
      tov_set_error(tov_error_bad_value);
      return false;
    }
    tov_bytes view(raw, h->sh_size);
    bool big = file->target->header_byte_order == TOV_ENDIAN_BIG;
    uint32_t flags = 0;
    view.u32(0, big, &flags);
    gl->flags = flags;
    gl->count = 0;
    for (uint32_t m = 0; m < members; ++m) {
      uint32_t idx = 0;
      // Word 0 holds the flags, so member m is word m + 1: the first member is read at byte 4, the
      // second at byte 8.
      if (!view.u32(uint64_t{m + 1} * 4, big, &idx)) break;
      // Every store is checked against the slots reserved above.
      if (gl->count >= members) break;
      // A bad index is replaced by 0 and keeps its slot, which then holds the header of index 0.
      // No section is made from a null header, so _tov_elf_setup_sections comes upon the slot
      // later, reports it and fails.
      if (idx >= d->section_count) {
        _tov_error_handler("%B: invalid SHT_GROUP entry", file);
        idx = 0;
      }
      // The first group that lists a section keeps it; a later group listing it again does not
      // change the map. The group number is g - 1 because g was advanced when the header was
      // stored.
      if (idx != 0 && group_of_index[idx] < 0) group_of_index[idx] = static_cast<int32_t>(g - 1);
      gl->members[gl->count++] = d->sections[idx];
    }
    std::free(raw);
    h->contents = reinterpret_cast<uint8_t *>(gl);
    // This covers a group whose section was made before the scan. When the section comes later,
    // the SHT_GROUP case of section_from_header_by_type sets the flag from the stored list.
    if ((flags & GRP_COMDAT) && h->section != nullptr) h->section->flags |= SEC_LINK_ONCE;
  }
  return true;
}

// The name of symbol `index` of the symbol table at header `symtab_index`.
const char *group_signature(tov *file, uint32_t symtab_index, uint32_t index) {
  // The symbol table is translated first if need be, then a single entry is read into local
  // buffers instead of loading the whole table. Null means failure; a symbol without a name gives
  // an empty string.
  tov_elf_obj_data *d = tov_elf_data(file);
  if (symtab_index >= d->section_count) return nullptr;
  tov_elf_internal_section_header *h = d->sections[symtab_index];
  if (h == nullptr || h->sh_type != SHT_SYMTAB) return nullptr;
  if (!tov_elf_section_from_header(file, symtab_index)) return nullptr;
  // Fetched again because translating the table moves the entry: record_symtab makes this index
  // name the copy in the file's ELF data.
  h = d->sections[symtab_index];
  uint32_t count = h->sh_entsize ? h->sh_size / ELF32_SYM_SIZE : 0;
  if (index >= count) {
    tov_set_error(tov_error_bad_value);
    return nullptr;
  }
  tov_elf_internal_symbol sym;
  uint8_t ext[ELF32_SYM_SIZE];
  uint8_t shndx[4];
  if (tov_elf_get_elf_syms(file, h, 1, index, &sym, ext, shndx) == nullptr) return nullptr;
  return tov_elf_symbol_name_of(file, h, &sym, nullptr);
}

// Puts a new section into the circular list of its group. Placing A, B and C in turn gives A to A,
// then A to B to A, then A to B to C to A, with `placed` remembering the last one added. It fails
// when the group lists or the signature cannot be read.
bool join_group(tov *file, uint32_t index,
                tov_section *s) {
  tov_elf_obj_data *d = tov_elf_data(file);
  if (d->num_group == 0 && !scan_groups(file)) return false;
  tov_elf_section_data *sd = tov_elf_section_data_of(s);
  int32_t g = (d->num_group > 0 && index < d->section_count) ? d->group_of_index[index] : -1;
  if (g >= 0) {
    tov_elf_internal_section_header *gh = d->group_sect_ptr[g];
    group_list *gl = group_of(gh);
    // Another member already placed: join its circular list.
    tov_elf_section_data *prev =
        (gl != nullptr && gl->placed != nullptr) ? tov_elf_section_data_of(gl->placed) : nullptr;
    if (prev != nullptr) {
      sd->group.name = prev->group.name;
      sd->next_in_group = prev->next_in_group;
      prev->next_in_group = s;
    } else {
      // The first member placed looks up the signature, the symbol sh_info of the table sh_link.
      // Later members copy the pointer, so the whole list shares one name string.
      const char *sig = group_signature(file, gh->sh_link, gh->sh_info);
      if (sig == nullptr) return false;
      sd->group.name = sig;
      sd->next_in_group = s;
    }
    // The group's own section points at the member placed last. If that section is not made yet,
    // the SHT_GROUP case finds a placed member when it is.
    if (gh->section != nullptr) {
      sd->sec_group = gh->section;
      tov_elf_section_data_of(gh->section)->next_in_group = s;
    }
    if (gl != nullptr) gl->placed = s;
  }
  // A section that has SHF_GROUP but appears in no group is reported and kept as an ungrouped one;
  // this is not a failure.
  if (sd->group.name == nullptr) _tov_error_handler("%B: no group info for section %A", file, s);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------
// Attribute symbols.

namespace {
// Orders names by their text. The sort in tov_elf_read_symbols_for_attributes and the binary
// search in apply_ext_attr_scan have to use the same order.
bool name_less(const char *a, const char *b) { return std::strcmp(a, b) < 0; }
}  // namespace

namespace {
// Eleven characters; what follows them in a symbol name is the name of a section, as in
// "__ext_attr_foo" for the section "foo".
constexpr const char kExtAttrPart[] = "__ext_attr_";

// The file's symbols are read by the plain ELF read, which adds nothing to
// the file and reports nothing but bad names, and the bound accepts the
// table.  Anything else reads the table.
bool plain_symbol_read(tov *file) {
  if (!tov_is_elf(file)) return false;
  tov_elf_obj_data *d = tov_elf_data(file);
  const tov_elf_backend *b = tov_elf_backend_of(file);
  // The function pointers are compared to make sure that the target reads symbols in just the way
  // the scan below imitates. A backend hook, a plugin file or an extended index table could change
  // what a read does, so each of them sends the caller to the real read.
  if (d == nullptr || file->target->symtab_size_bound != _tov_elf_symtab_bound_slot ||
      file->target->read_symbol_table != _tov_elf_read_symbols_slot ||
      b->size_info->slurp_symbol_table != tov_elf32_read_symbol_table ||
      b->on_symbol_table_read != nullptr || (file->flags & TOV_PLUGIN) ||
      d->symtab_shndx_hdr.sh_size != 0)
    return false;
  const tov_elf_internal_section_header *hdr = &d->symtab_hdr;
  return d->file_size == 0 || tov_range_fits(hdr->sh_offset, hdr->sh_size, d->file_size);
}

// The symbol count the read sets.
void set_symbol_count_as_read(tov *file) {
  // The null symbol at index 0 is not counted: a table of 80 bytes has five entries of 16 and
  // gives a count of 4. An empty table gives 0 instead of wrapping below it.
  const uint32_t count = tov_elf_data(file)->symtab_hdr.sh_size / ELF32_SYM_SIZE;
  file->symbol_count = count ? count - 1 : 0;
}
}  // namespace

// True is a proof that no symbol name contains `part` and that reading the table would have
// nothing to report. False means only that the table has to be read. The string tables are
// searched whole instead of name by name, so a match in a string that no symbol uses gives false
// as well.
bool tov_elf_symbol_names_lack(tov *file, const char *part) {
  if (!plain_symbol_read(file)) return false;
  tov_elf_obj_data *d = tov_elf_data(file);
  tov_elf_internal_section_header *hdr = &d->symtab_hdr;
  const uint32_t count = hdr->sh_size / ELF32_SYM_SIZE;
  const uint64_t file_size = _tov_elf_file_size(file);
  if (file_size != 0 && !tov_range_fits(hdr->sh_offset, uint64_t{count} * ELF32_SYM_SIZE, file_size))
    return false;  // the read fails before it names a symbol
  // The string tables the names come from, each searched once, whole.
  const std::string_view needle(part);
  // The searcher keeps iterators into `part`, not a copy, so that text has to stay valid during
  // the scan.
  const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
  // Two places are enough for the two tables. When symbols and sections take their names from the
  // same table, the second use finds it here and is not searched again.
  const tov_elf_internal_section_header *searched[2] = {nullptr, nullptr};
  // What a name at a nonzero offset of one string table shows, found at
  // its first such name: every name reads "(null)" (no table, or one that
  // cannot be loaded: nothing changes after that), or names below `size`
  // are found without the part.  The names come from two tables only:
  // the symbol table's link and the section-name table.
  struct names_from {
    uint32_t strindex;
    bool known;
    bool unread;
    uint32_t size;
  };
  // True lets the scan go on, false asks for the real read. The state starts as known and unread,
  // so each early return that finds no usable table leaves it at the "(null)" case without further
  // work.
  auto learn = [&](names_from &t, uint32_t offset) {
    t.known = t.unread = true;
    if (d->sections == nullptr || t.strindex >= d->section_count) return true;
    tov_elf_internal_section_header *h = d->sections[t.strindex];
    if (h == nullptr) return true;
    const uint8_t *contents = load_string_table(file, h);
    if (contents == nullptr) return true;  // "(null)"
    t.unread = false;
    t.size = h->sh_size;
    if (offset >= h->sh_size) return false;  // the read reports the offset
    if (h == searched[0] || h == searched[1]) return true;
    const char *text = reinterpret_cast<const char *>(contents);
    if (std::search(text, text + h->sh_size, searcher) != text + h->sh_size) return false;
    searched[searched[0] == nullptr ? 0 : 1] = h;
    return true;
  };
  names_from symbol_names{hdr->sh_link, false, false, 0};
  names_from section_names{d->header.e_shstrndx, false, false, 0};
  // A name offset below a table's limit needs no look: 0 while the table
  // is not known yet, its size once read, above every offset when it
  // reads "(null)".  At or above the limit the general test decides.
  auto limit_of = [](const names_from &t) -> uint64_t {
    if (!t.known) return 0;
    // One above the largest 32-bit offset, so that every offset passes the quick test. This is why
    // the limits are held in 64 bits.
    return t.unread ? uint64_t{UINT32_MAX} + 1 : t.size;
  };
  uint64_t symbol_limit = 0, section_limit = 0;
  auto names_ok = [&](names_from &from, uint32_t offset, uint64_t &limit) {
    // Two cases in one condition: a table not looked at yet has to pass `learn`, and a known one
    // that could be loaded must still contain the offset. The limit is refreshed afterwards, so
    // the following names need a single comparison.
    if (!from.known ? !learn(from, offset) : !from.unread && offset >= from.size) return false;
    limit = limit_of(from);
    return true;
  };
  const bool big = file->target->header_byte_order == TOV_ENDIAN_BIG;
  // The entries in slices of a fixed buffer: no allocation per table.
  // Only the fields that decide the verdict are taken apart: the name,
  // the type and the section index (whose escape value has no extended
  // index table here, so its read fails).
  constexpr uint32_t kSlice = 256;
  constexpr uint16_t kRawXindex = 0xffff, kRawLoreserve = 0xff00;  // as in the file
  // One entry; false ends the scan with the verdict "read it".
  auto entry_ok = [&]<bool Big>(const uint8_t *one) {
    // Of the 16 bytes of an entry the scan uses the name at byte 0, the type in byte 12 and the
    // section index at byte 14.
    const uint32_t st_name = tov_byte_order::load<uint32_t>(one, Big);
    const uint16_t st_shndx = tov_byte_order::load<uint16_t>(one + 14, Big);
    if (st_shndx == kRawXindex) return false;
    if (st_name != 0) return st_name < symbol_limit || names_ok(symbol_names, st_name, symbol_limit);
    // A section symbol without a name has its section's; reserved
    // indices name no section header.
    if (elf_st_type(one[12]) != STT_SECTION || st_shndx >= kRawLoreserve ||
        st_shndx >= d->section_count)
      return true;  // ""
    const tov_elf_internal_section_header *named = d->sections[st_shndx];
    if (named == nullptr) return false;
    const uint32_t offset = named->sh_name;
    if (offset == 0) return true;  // ""
    return offset < section_limit || names_ok(section_names, offset, section_limit);
  };
  // The null symbol (index 0) is read, never named: only its index counts.
  auto slice_ok = [&]<bool Big>(const uint8_t *raw, uint32_t n, uint32_t first) {
    uint32_t j = 0;
    if (first == 0 && n != 0) {
      if (tov_byte_order::load<uint16_t>(raw + 14, Big) == kRawXindex) return false;
      j = 1;
    }
    for (; j < n; ++j)
      if (!entry_ok.template operator()<Big>(raw + j * ELF32_SYM_SIZE)) return false;
    return true;
  };
  // Sized for 256 entries of 16 bytes, 4096 bytes on the stack.
  uint8_t raw[kSlice * ELF32_SYM_SIZE];
  // A table of 600 entries is read as slices of 256, 256 and 88. `first` goes along to slice_ok so
  // that the null symbol is recognised in the first slice alone.
  for (uint32_t first = 0; first < count; first += kSlice) {
    const uint32_t n = std::min(kSlice, count - first);
    if (!_tov_elf_read_at(file, hdr->sh_offset + uint64_t{first} * ELF32_SYM_SIZE,
                          uint64_t{n} * ELF32_SYM_SIZE, raw))
      return false;
    if (!(big ? slice_ok.template operator()<true>(raw, n, first)
              : slice_ok.template operator()<false>(raw, n, first)))
      return false;
  }
  // Set on success alone. A caller that gets false goes on to the real read, which sets the count
  // itself.
  set_symbol_count_as_read(file);
  return true;
}

// Reuses the verdict that tov_elf_read_symbols_for_attributes left, provided the file still
// qualifies for the plain read. The symbol count is set on this path too, so both ways leave the
// file in the same state.
bool tov_elf_ext_attr_names_lack(tov *file) {
  if (plain_symbol_read(file) && tov_elf_data(file)->ext_attr_names_lacking) {
    set_symbol_count_as_read(file);
    return true;
  }
  return tov_elf_symbol_names_lack(file, kExtAttrPart);
}

// Finds the sections named by "__ext_attr_" symbols and clears SEC_DATA on them. Sections that
// exist by now are changed here; the sorted list of names stays with the file, and
// apply_ext_attr_scan consults it for sections made later. The quick scan comes first and often
// settles that there are no such names.
bool tov_elf_read_symbols_for_attributes(tov *file) {
  if (!(file->flags & TOV_HAS_SYMS)) return true;
  if (tov_elf_symbol_names_lack(file, kExtAttrPart)) {
    tov_elf_obj_data *d = tov_elf_data(file);
    d->ext_attr_names = nullptr;
    d->ext_attr_count = 0;
    d->ext_attr_names_lacking = true;
    return true;
  }
  int64_t bound = file->target->symtab_size_bound(file);
  // A bound of 0 is a file without symbols and counts as success; a negative one is a failure to
  // find the bound.
  if (bound <= 0) return bound == 0;
  auto **symbols = static_cast<tov_symbol **>(checked_malloc(static_cast<size_t>(bound)));
  int32_t n = file->target->read_symbol_table(file, symbols);
  std::vector<const char *> names;
  // A failed read returns a negative count. The loop then does nothing, the lists are left empty,
  // and the last line returns false.
  for (int32_t i = 0; i < n; ++i) {
    tov_symbol *sym = symbols[i];
    if (sym->name == nullptr || std::strstr(sym->name, "__ext_attr_") == nullptr) continue;
    // The section name follows the first eleven characters of the name.
    if (std::strlen(sym->name) < 11) continue;
    // The address includes that of the section, and its lowest bit is the mark: 0x2001 keeps the
    // name, 0x2000 does not. A symbol without a section is judged by its value alone.
    tov_vma value = sym->value + (sym->section ? sym->section->vma : 0);
    if (value & 1) names.push_back(sym->name + 11);
  }
  // This frees the array of pointers. The names collected above point into the strings of the
  // symbols and not into this array.
  std::free(symbols);
  // Sorting puts equal names next to each other for std::unique and gives the order that the later
  // binary search relies on.
  std::sort(names.begin(), names.end(), name_less);
  names.erase(std::unique(names.begin(), names.end(),
                          [](const char *a, const char *b) { return std::strcmp(a, b) == 0; }),
              names.end());
  tov_elf_obj_data *d = tov_elf_data(file);
  d->ext_attr_names = nullptr;
  d->ext_attr_count = 0;
  if (!names.empty()) {
    // The vector ends with this function, so the names needed for later sections are copied into
    // an array from the file's pool.
    auto **kept = static_cast<const char **>(
        tov_pool_alloc_array(file, names.size(), sizeof(const char *)));
    if (kept == nullptr) return false;
    std::copy(names.begin(), names.end(), kept);
    d->ext_attr_names = kept;
    d->ext_attr_count = static_cast<uint32_t>(names.size());
  }
  // Several sections may share a name, so the walk goes on through all sections of that name.
  for (const char *section_name : names)
    for (tov_section *s = tov_section_by_name(file, section_name); s != nullptr;
         s = tov_next_section_with_same_name(s))
      s->flags &= ~SEC_DATA;
  return n >= 0;
}

namespace {
// A section made after the scan: the scan's verdict for its name.
void apply_ext_attr_scan(tov_elf_obj_data *d, tov_section *s) {
  // Returns early when there are no names, so no search is made over a null array. lower_bound
  // gives the first name that is not less than the section's, which may be a different one, hence
  // the comparison for equality.
  if (d->ext_attr_count == 0) return;
  const char **end = d->ext_attr_names + d->ext_attr_count;
  const char **at = std::lower_bound(d->ext_attr_names, end, s->name, name_less);
  if (at != end && std::strcmp(*at, s->name) == 0) s->flags &= ~SEC_DATA;
}
}  // namespace

// ---------------------------------------------------------------------
// Making sections.

namespace {

// Compared inline: every section made asks up to six of these, and the
// second or third byte decides nearly all of them (a call of strncmp
// costs more).  The end of `s` is a mismatch, as no prefix holds a NUL.
bool starts_with(const char *s, std::string_view p) {
  for (size_t i = 0; i < p.size(); ++i)
    if (s[i] != p[i]) return false;
  return true;
}

// Matches by prefix: "debug" covers both ".debug" and ".debug_info". The caller asks for sections
// without SEC_ALLOC alone, so an allocated section with such a name is not marked as debugging.
bool debugging_name(const char *name) {
  return name[0] == '.' && (starts_with(name + 1, "debug") ||
                            starts_with(name + 1, "gnu.linkonce.wi.") ||
                            starts_with(name + 1, "line") || starts_with(name + 1, "stab") ||
                            starts_with(name + 1, "zdebug"));
}

// Replaces the default load address, which equals the virtual one, by an address derived from the
// first program header that contains the section. If there are no program headers, or none
// contains it, the default stays.
void set_load_address(tov *file, tov_section *s, const tov_elf_internal_section_header *h) {
  tov_elf_obj_data *d = tov_elf_data(file);
  uint32_t phnum = d->header.e_phnum;
  if (!(s->flags & SEC_ALLOC) || d->phdr == nullptr || phnum == 0) return;
  bool all_zero = true;
  uint32_t loads = 0;
  for (uint32_t i = 0; i < phnum; ++i) {
    if (d->phdr[i].p_paddr != 0) all_zero = false;
    if (d->phdr[i].p_type == PT_LOAD && d->phdr[i].p_memsz != 0) ++loads;
  }
  // With several nonempty load segments all at physical address 0, the addresses are taken as not
  // given, since they would put the segments on top of each other. With a single one, 0 is
  // accepted as a real address.
  if (all_zero && loads > 1) return;
  for (uint32_t i = 0; i < phnum; ++i) {
    const tov_elf_internal_program_header &p = d->phdr[i];
    // A thread-local section is looked for in the PT_TLS segment, any other in the PT_LOAD ones.
    uint32_t want = (h->sh_flags & SHF_TLS) ? PT_TLS : PT_LOAD;
    if (p.p_type != want) continue;
    // The section must lie in the segment's file range. A section of type SHT_NOBITS has no bytes
    // in the file, so for it the address test below decides alone. The sums are made in 64 bits,
    // so a large size cannot wrap around and seem to fit.
    if (h->sh_type != SHT_NOBITS &&
        !(h->sh_offset >= p.p_offset &&
          h->sh_offset - p.p_offset + uint64_t{h->sh_size} <= p.p_filesz))
      continue;
    if (!(h->sh_addr >= p.p_vaddr &&
          uint64_t{h->sh_addr} - p.p_vaddr + h->sh_size <= p.p_memsz))
      continue;
    // A loaded section is placed by its file offset: with p_offset 0x1000, p_paddr 0x8000 and
    // sh_offset 0x1200 the result is 0x8200. One without loaded contents is placed by address:
    // p_vaddr 0x2000 and sh_addr 0x2400 give 0x8400 for the same p_paddr.
    if (s->flags & SEC_LOAD)
      s->lma = static_cast<tov_vma>(p.p_paddr + h->sh_offset - p.p_offset);
    else
      s->lma = p.p_paddr + h->sh_addr - p.p_vaddr;
    if (p.p_vaddr <= h->sh_addr && uint64_t{h->sh_addr} + h->sh_size <= uint64_t{p.p_vaddr} + p.p_memsz)
      break;
  }
}

}  // namespace

// Makes the library section of one header and fills it in stages: position and size, flags, group,
// backend changes, attributes, notes, load address and compression. A header that has its section
// already is a success, which lets linked headers ask for each other in any order. On failure a
// section may have been added already, so the caller has to give up on the file.
bool _tov_elf_make_section_from_header(tov *file, tov_elf_internal_section_header *hdr,
                                       const char *name, uint32_t index) {
  if (hdr->section != nullptr) return true;
  tov_elf_obj_data *d = tov_elf_data(file);
  const tov_elf_backend *b = tov_elf_backend_of(file);

  // Bytes a section claims must lie in the file.
  if (hdr->sh_type != SHT_NOBITS && hdr->sh_size != 0 && d->file_size != 0 &&
      !tov_range_fits(hdr->sh_offset, hdr->sh_size, d->file_size)) {
    _tov_error_handler(
        "%B: section [index %u] extends past the end of the file (offset 0x%" PRIx64
        ", size 0x%" PRIx32 ")",
        file, index, static_cast<uint64_t>(hdr->sh_offset), hdr->sh_size);
    tov_set_error(tov_error_file_truncated);
    return false;
  }

  tov_section *s = tov_append_section(file, name);
  if (s == nullptr) return false;
  // Recorded before the stages that can translate other headers, such as the search for a group's
  // signature. A call that comes back to this header then ends at the first test and does not make
  // a second section.
  hdr->section = s;
  tov_elf_section_data *sd = tov_elf_section_data_of(s);
  // Copied after hdr->section is set, so the copy and the header agree in every field.
  // own_section_copy compares the two later and keeps one of them; setting the link after this
  // line would make that comparison fail.
  sd->this_hdr = *hdr;
  sd->this_idx = index;
  s->filepos = hdr->sh_offset;
  s->vma = s->lma = hdr->sh_addr;
  s->state |= SEC_STATE_USER_SET_VMA;
  if (!tov_store_section_size(file, s, hdr->sh_size)) return false;
  // The power of two, rounded up: 16 gives 32 - clz(15) = 4, and 12 gives 4 as well. Values 0 and
  // 1 both mean no alignment and are taken out first, because __builtin_clz(0) is undefined.
  s->alignment_power = hdr->sh_addralign <= 1 ? 0u : 32u - __builtin_clz(hdr->sh_addralign - 1u);

  uint32_t flags = 0;
  uint32_t f = hdr->sh_flags;
  if (hdr->sh_type != SHT_NOBITS && hdr->sh_size != 0) flags |= SEC_HAS_CONTENTS;
  // The member list itself is kept out of a link's output by SEC_EXCLUDE.
  if (hdr->sh_type == SHT_GROUP) flags |= SEC_GROUP | SEC_EXCLUDE;
  if (f & SHF_ALLOC) {
    flags |= SEC_ALLOC;
    // Allocated is not yet loaded: notes, sections without file bytes and those marked
    // SHF_VEMO_NOLOAD get SEC_ALLOC without SEC_LOAD.
    if (hdr->sh_type != SHT_NOTE && hdr->sh_type != SHT_NOBITS && !(f & SHF_VEMO_NOLOAD))
      flags |= SEC_LOAD;
  }
  if (!(f & SHF_WRITE)) flags |= SEC_READONLY;
  // Code wins over data. A SHF_VEMO_NOLOAD section did not get SEC_LOAD above, so it is named here
  // to count as data all the same, unless it is a note or has no file bytes.
  if (f & SHF_EXECINSTR) flags |= SEC_CODE;
  else if ((flags & SEC_LOAD) ||
           ((f & SHF_VEMO_NOLOAD) && hdr->sh_type != SHT_NOTE && hdr->sh_type != SHT_NOBITS))
    flags |= SEC_DATA;
  if (f & SHF_MERGE) {
    flags |= SEC_MERGE;
    s->entsize = hdr->sh_entsize;
    if (f & SHF_STRINGS) flags |= SEC_STRINGS;
  }
  if (f & SHF_TLS) flags |= SEC_THREAD_LOCAL;
  if (f & SHF_EXCLUDE) flags |= SEC_EXCLUDE;
  if (!(flags & SEC_ALLOC) && debugging_name(name)) flags |= SEC_DEBUGGING;
  // Stored before join_group, because looking up the signature can read the symbol table, and that
  // changes the flags of sections that exist by then.
  s->flags = flags;
  if (f & SHF_GROUP) {
    if (!join_group(file, index, s)) return false;
  }
  // The old naming scheme for duplicate sections counts only for a section outside a group. In a
  // group, the COMDAT flag of the group's section decides.
  if (name[0] == '.' && name[1] == 'g' && starts_with(name, ".gnu.linkonce") && !sd->next_in_group)
    s->flags |= SEC_LINK_ONCE;
  // Taken back from the section: join_group may have led to SEC_DATA being cleared, and the local
  // value from before would undo that.
  flags = s->flags;

  // The backend may change the flags or refuse the section. It runs after the general rules and
  // before the flags are stored.
  if (b->convert_section_flags != nullptr && !b->convert_section_flags(&flags, hdr))
    return false;
  if (!tov_store_section_flags(file, s, flags)) return false;
  if (hdr->sh_type == SHT_NOTE) {
    // Notes stay visible as read-only debugging data but lose SEC_ALLOC. This also makes
    // set_load_address leave them alone.
    s->flags &= ~SEC_ALLOC;
    s->flags |= SEC_READONLY | SEC_DEBUGGING;
  }

  tov_elf_attributes_from_section_flags(s, f);
  // Comes after the flags are stored, which would otherwise overwrite its result. It matters when
  // the symbol table was translated before this section; in the opposite order the symbol pass
  // itself changes the section.
  apply_ext_attr_scan(d, s);

  if (hdr->sh_type == SHT_NOTE) {
    uint8_t *contents = nullptr;
    // The contents are needed for the parse alone, since tov_elf_parse_notes copies what it keeps.
    // Its result is not looked at, so a malformed note does not make the section fail; unreadable
    // contents do. The -1 says that no file position is known.
    if (!tov_read_section_contents_alloc(file, s, &contents)) {
      std::free(contents);
      return false;
    }
    tov_elf_parse_notes(file, contents, s->size, -1);
    std::free(contents);
  }

  set_load_address(file, s, hdr);
  if (f & SHF_VEMO_NOLOAD) vemo_set_attributes(s, VEMO_ATTR_NOLOAD, 0);
  // For this note sh_info carries the load address. Other notes keep sh_addr, as set_load_address
  // passes over sections without SEC_ALLOC.
  if (hdr->sh_type == SHT_NOTE && starts_with(name, "__memory__")) s->lma = hdr->sh_info;

  if (name[0] == '.' && (starts_with(name + 1, "debug_") || starts_with(name + 1, "zdebug_"))) {
    // Compressed either way: "ZLIB" contents, or the ELF compression flag
    // with its compression header (which no reader here could skip).
    if ((hdr->sh_flags & SHF_COMPRESSED) ||
        ((s->flags & SEC_HAS_CONTENTS) && tov_section_starts_with_zlib(file, s))) {
      // A compressed section is prepared for decompression if the file was opened for it and is
      // otherwise left as it is. It does not reach the branch below, so it is not compressed a
      // second time.
      if ((file->flags & TOV_DECOMPRESS) && !tov_prepare_section_decompress(file, s)) {
        _tov_error_handler("%B: unable to initialize decompress status for section %s", file,
                           name);
        return false;
      }
    } else if ((file->flags & TOV_COMPRESS) && s->size != 0 &&
               !tov_prepare_section_compress(file, s)) {
      _tov_error_handler("%B: unable to initialize compress status for section %s", file, name);
      return false;
    }
  }
  return true;
}

bool _tov_elf_generic_section_from_header(tov *file, tov_elf_internal_section_header *hdr,
                                          const char *name, uint32_t index) {
  if (hdr->section != nullptr) return true;
  return _tov_elf_make_section_from_header(file, hdr, name, index);
}

// ---------------------------------------------------------------------
// Translation by type.

namespace {

// Keeps the first symbol table of its kind in the file's ELF data. True does not mean that this
// table was recorded: a later table of the kind and an empty one are passed over with success, so
// callers compare the recorded index with their own.
bool record_symtab(tov *file, uint32_t index, tov_elf_internal_section_header *hdr,
                   tov_elf_internal_section_header *copy, uint32_t *recorded) {
  tov_elf_obj_data *d = tov_elf_data(file);
  if (hdr->sh_entsize != ELF32_SYM_SIZE) {
    tov_set_error(tov_error_bad_value);
    return false;
  }
  // Count times size in 64 bits: a large sh_info must not wrap.
  if (uint64_t{hdr->sh_info} * hdr->sh_entsize > hdr->sh_size) {
    if (hdr->sh_size != 0) {
      tov_set_error(tov_error_bad_value);
      return false;
    }
    // An empty table with a leftover sh_info is tolerated and not recorded. With a size above 0
    // the same mismatch means a damaged header: sh_info 10 needs 160 bytes, and a size of 96 is
    // refused.
    hdr->sh_info = 0;
    return true;
  }
  TOV_ASSERT(kModule, *recorded == 0);
  if (*recorded != 0) return true;
  *recorded = index;
  *copy = *hdr;
  // From here on the index names the copy, while the caller's own pointer still refers to the old
  // entry. Code that needs the recorded header must go through d->sections[index].
  d->sections[index] = copy;
  return true;
}

// Header `index` was translated already, and translating it again would
// only find that: a recorded symbol table, or a section made from a header
// of a type that becomes a plain section.  Its name was read then, so
// reading it again can neither fail nor report.
[[gnu::always_inline]] inline bool already_translated(const tov_elf_obj_data *d, uint32_t index) {
  const tov_elf_internal_section_header *h = d->sections[index];
  switch (h->sh_type) {
    case SHT_SYMTAB:
      return d->symtab_section == index;
    case SHT_DYNSYM:
      return d->dynsymtab_section == index;
    case SHT_PROGBITS: case SHT_HASH: case SHT_NOTE: case SHT_NOBITS:
    case SHT_INIT_ARRAY: case SHT_FINI_ARRAY: case SHT_PREINIT_ARRAY:
    case SHT_GNU_HASH: case SHT_GNU_LIBLIST:
      return h->section != nullptr;
    // False means that the translation has to be asked, not that the header is untouched. String
    // and group headers end up here, for example, and their own cases find out whether there is
    // work left.
    default:
      return false;
  }
}

// The name of a header: inside the loaded section-name table it is taken
// directly (as tov_elf_string_from_section would give it), anything else
// asks that.
[[gnu::always_inline]] inline const char *section_name_of(tov *file, const tov_elf_obj_data *d,
                            const tov_elf_internal_section_header *hdr) {
  const uint32_t offset = hdr->sh_name;
  if (offset == 0) return "";
  const uint32_t shstrndx = d->header.e_shstrndx;
  if (shstrndx < d->section_count) {
    const tov_elf_internal_section_header *names = d->sections[shstrndx];
    if (names != nullptr && names->contents != nullptr && offset < names->sh_size)
      return reinterpret_cast<const char *>(names->contents + offset);
  }
  return tov_elf_string_from_section(file, shstrndx, offset);
}

}  // namespace

namespace {
// The types whose headers become plain sections, with nothing else to do.
// The low ones by a mask: one test where a switch took a table jump.
bool plain_section_type(uint32_t type) {
  constexpr uint32_t kLow = 1u << SHT_PROGBITS | 1u << SHT_HASH | 1u << SHT_NOTE |
                            1u << SHT_NOBITS | 1u << SHT_INIT_ARRAY | 1u << SHT_FINI_ARRAY |
                            1u << SHT_PREINIT_ARRAY;
  // A shift of a 32-bit value by 32 or more is undefined. SHT_PREINIT_ARRAY, with 16, is the
  // highest type in the mask, and the test below keeps larger types away from the shift.
  static_assert(SHT_PREINIT_ARRAY < 32);
  if (type < 32) return (kLow >> type) & 1u;
  return type == SHT_GNU_HASH || type == SHT_GNU_LIBLIST;
}

[[gnu::noinline]] bool section_from_header_by_type(tov *file, uint32_t index);
}  // namespace

// The entry point for one header. It may be called again for an index already done, and it is
// reached again from the cases that need a linked header first, so the order of the headers in the
// file does not matter. An index outside the table fails without setting an error.
bool tov_elf_section_from_header(tov *file, uint32_t index) {
  // Most headers are program data: made at once, without the frame of
  // the translation by type.
  tov_elf_obj_data *d = tov_elf_data(file);
  if (index >= d->section_count) return false;
  tov_elf_internal_section_header *hdr = d->sections[index];
  if (!plain_section_type(hdr->sh_type)) return section_from_header_by_type(file, index);
  const char *name = section_name_of(file, d, hdr);
  if (name == nullptr) {
    tov_set_error(tov_error_bad_value);
    return false;
  }
  return _tov_elf_make_section_from_header(file, hdr, name, index);
}

namespace {
bool section_from_header_by_type(tov *file, uint32_t index) {
  tov_elf_obj_data *d = tov_elf_data(file);
  const tov_elf_backend *b = tov_elf_backend_of(file);
  tov_elf_internal_section_header *hdr = d->sections[index];
  const char *name = section_name_of(file, d, hdr);
  if (name == nullptr) {
    tov_set_error(tov_error_bad_value);
    return false;
  }
  // `hdr` is captured by reference because the string-table case changes it before calling this;
  // the section then has to be made from the header that the index names now.
  auto make = [file, &hdr, name, index]() {
    return _tov_elf_make_section_from_header(file, hdr, name, index);
  };

  switch (hdr->sh_type) {
    case SHT_NULL:
    case SHT_SHLIB:
      return true;

    case SHT_PROGBITS: case SHT_HASH: case SHT_NOTE: case SHT_NOBITS:
    case SHT_INIT_ARRAY: case SHT_FINI_ARRAY: case SHT_PREINIT_ARRAY:
    case SHT_GNU_HASH: case SHT_GNU_LIBLIST:
      return make();

    case SHT_DYNAMIC: {
      if (!make()) return false;
      if (hdr->sh_link >= d->section_count) return false;
      tov_elf_internal_section_header *linked = d->sections[hdr->sh_link];
      if (linked == nullptr) return false;
      // When sh_link does not lead to a string table, the link of the dynamic symbol table is used
      // instead. That table may not be translated yet, hence the fallback to the first one
      // counted. The section's own copy of the header is changed along with the entry, so the two
      // agree.
      if (linked->sh_type != SHT_STRTAB) {
        uint32_t dynsym = d->dynsymtab_section;
        if (dynsym == 0) dynsym = d->first_dynsym_index;
        if (dynsym != 0) {
          tov_elf_section_data_of(hdr->section)->this_hdr.sh_link = d->sections[dynsym]->sh_link;
          hdr->sh_link = d->sections[dynsym]->sh_link;
        }
      }
      return true;
    }

    case SHT_SYMTAB: {
      if (d->symtab_section == index) return true;
      bool first = d->symtab_section == 0;
      if (!record_symtab(file, index, hdr, &d->symtab_hdr, &d->symtab_section)) return false;
      // Stops for a second symbol table and for an empty one that record_symtab passed over. What
      // follows applies to the recorded table alone.
      if (!first || d->symtab_section != index) return true;
      file->flags |= TOV_HAS_SYMS;
      if ((hdr->sh_flags & SHF_ALLOC) && (file->flags & TOV_DYNAMIC)) {
        // Made from the recorded copy, so that the link to the section is stored in the header
        // that the index names from now on.
        if (!_tov_elf_make_section_from_header(file, d->sections[index], name, index))
          return false;
      }
      // The headers were counted: without an index table there is none
      // to look for.
      if (d->shndx_table_count != 0 &&
          (d->symtab_shndx_section == 0 || d->symtab_shndx_hdr.sh_link != index)) {
        uint32_t found = 0;
        // Looks behind the symbol table first and then before it, and takes the first index table
        // that links to this one.
        for (uint32_t i = index + 1; i < d->section_count && found == 0; ++i)
          if (d->sections[i]->sh_type == SHT_SYMTAB_SHNDX && d->sections[i]->sh_link == index)
            found = i;
        for (uint32_t i = 1; i < index && found == 0; ++i)
          if (d->sections[i]->sh_type == SHT_SYMTAB_SHNDX && d->sections[i]->sh_link == index)
            found = i;
        // Must come before the symbols are read: symbols whose section index does not fit into 16
        // bits get it from this table, and plain_symbol_read checks its size to choose the way of
        // reading.
        if (found != 0 && !tov_elf_section_from_header(file, found)) return false;
      }
      return tov_elf_read_symbols_for_attributes(file);
    }

    case SHT_DYNSYM: {
      if (d->dynsymtab_section == index) return true;
      bool first = d->dynsymtab_section == 0;
      if (!record_symtab(file, index, hdr, &d->dynsymtab_hdr, &d->dynsymtab_section))
        return false;
      // The dynamic symbol table is both recorded and made into a section, unlike the ordinary
      // one, which becomes a section only when it is allocated in a dynamic file.
      if (!first || d->dynsymtab_section != index) return true;
      return _tov_elf_make_section_from_header(file, d->sections[index], name, index);
    }

    case SHT_SYMTAB_SHNDX:
      // One extended index table is kept. A further one is accepted and ignored, so it does not
      // make the file unreadable.
      if (d->symtab_shndx_section == index) return true;
      TOV_ASSERT(kModule, d->symtab_shndx_section == 0);
      if (d->symtab_shndx_section != 0) return true;
      d->symtab_shndx_section = index;
      d->symtab_shndx_hdr = *hdr;
      d->sections[index] = &d->symtab_shndx_hdr;
      return true;

    case SHT_STRTAB: {
      if (hdr->section != nullptr) return true;
      // Who uses a string table is known only once the symbol tables are recorded. The first round
      // tries what is known, then translates the symbol tables that link here, and the second
      // round tries again. A table that nobody claims becomes a plain section.
      for (int round = 0; round < 2; ++round) {
        // The section-name table is kept as a header of the file and gets no library section. The
        // same holds for the names of the ordinary symbol table below.
        if (d->header.e_shstrndx == index) {
          if (d->sections[index] != &d->shstrtab_hdr) {
            d->shstrtab_hdr = *hdr;
            d->sections[index] = &d->shstrtab_hdr;
            d->shstrtab_section = index;
          }
          return true;
        }
        if (d->symtab_section != 0 && d->symtab_hdr.sh_link == index) {
          d->strtab_hdr = *hdr;
          d->sections[index] = &d->strtab_hdr;
          d->strtab_section = index;
          return true;
        }
        if (d->dynsymtab_section != 0 && d->dynsymtab_hdr.sh_link == index) {
          d->dynstrtab_hdr = *hdr;
          d->sections[index] = &d->dynstrtab_hdr;
          // The index now names the dynamic string table's own record, so `make` has to work on
          // that one and store the section in it.
          hdr = d->sections[index];
          return make();
        }
        if (round == 1 || (d->symtab_section != 0 && d->dynsymtab_section != 0)) break;
        // A symbol table that links here may come later: translate it
        // first.  Only the first table of each kind is ever recorded, so
        // only those two need a look (a walk over all headers for every
        // string table would be quadratic).
        for (uint32_t i : {d->first_symtab_index, d->first_dynsym_index}) {
          if (i == 0 || d->sections[i]->sh_link != index) continue;
          if (i == index) return false;
          if (!tov_elf_section_from_header(file, i)) return false;
        }
        // Translating a symbol table may have changed this entry or made its section in the
        // meantime, so both are looked at again.
        hdr = d->sections[index];
        if (hdr->section != nullptr) return true;
      }
      return make();
    }

    case SHT_REL:
    case SHT_RELA: {
      uint32_t want = hdr->sh_type == SHT_REL ? ELF32_REL_SIZE : ELF32_RELA_SIZE;
      if (hdr->sh_entsize != want) {
        tov_set_error(tov_error_bad_value);
        return false;
      }
      // A link outside the table is reported, but the relocations are kept as a plain section
      // rather than making the whole file fail.
      if (hdr->sh_link >= d->section_count) {
        _tov_error_handler("%B: invalid link %lu for reloc section %s (index %u)", file,
                           static_cast<unsigned long>(hdr->sh_link), name, index);
        return make();
      }
      // In a relocatable file a link to something other than a symbol table is repaired if there
      // is exactly one table it can mean. With several, the link stays as it is and the tests
      // below make a plain section of it.
      if (!(file->flags & (TOV_EXEC_P | TOV_DYNAMIC))) {
        uint32_t lt = d->sections[hdr->sh_link]->sh_type;
        if (lt != SHT_SYMTAB && lt != SHT_DYNSYM) {
          if (d->symbol_table_count == 1)
            hdr->sh_link = d->first_symtab_index ? d->first_symtab_index : d->first_dynsym_index;
        }
      }
      uint32_t lt = d->sections[hdr->sh_link]->sh_type;
      // The comparison with d->symtab_section below has an answer only after the linked symbol
      // table is recorded, so it is translated first.
      if ((lt == SHT_SYMTAB || lt == SHT_DYNSYM) && hdr->sh_link != 0 &&
          !already_translated(d, hdr->sh_link) && !tov_elf_section_from_header(file, hdr->sh_link))
        return false;
      // Relocations become part of their target section only if they use the ordinary symbol table
      // and name a target that is not itself a relocation table. The others, such as those against
      // dynamic symbols, stay readable as plain sections.
      if (hdr->sh_link != d->symtab_section || hdr->sh_link == 0 || hdr->sh_info == 0 ||
          hdr->sh_info >= d->section_count || d->sections[hdr->sh_info]->sh_type == SHT_REL ||
          d->sections[hdr->sh_info]->sh_type == SHT_RELA)
        return make();
      if (!already_translated(d, hdr->sh_info) && !tov_elf_section_from_header(file, hdr->sh_info))
        return false;
      tov_section *target = tov_elf_section_by_index(file, hdr->sh_info);
      if (target == nullptr) {
        tov_set_error(tov_error_bad_value);
        return false;
      }
      tov_elf_section_data *tsd = tov_elf_section_data_of(target);
      // A section can have one table of each kind. Each keeps its own count in its slot, and the
      // section's reloc_count is the sum of both.
      tov_elf_reloc_data *rd = hdr->sh_type == SHT_REL ? &tsd->rel : &tsd->rela;
      if (rd->hdr != nullptr) {
        // Two tables of one kind for one section: their entries would be
        // counted once and read twice.
        _tov_error_handler("%B: section `%A' has more than one relocation section (index %u)",
                           file, target, index);
        tov_set_error(tov_error_bad_value);
        return false;
      }
      // The file's own entry for the table serves as the section's
      // relocation header (it moves with the entry once recognised, see
      // _tov_elf_keep_section_headers; a copy cost 64 bytes per table).
      rd->hdr = hdr;
      // A SHT_RELA table of 48 bytes with entries of 12 has 4 relocations. The division is never
      // by zero, as sh_entsize was compared with the entry size at the top of this case. The sum
      // is checked in 64 bits because reloc_count is meant to hold it in 32.
      uint32_t entries = hdr->sh_size / hdr->sh_entsize;
      if (uint64_t{target->reloc_count} + entries > UINT32_MAX) {
        tov_set_error(tov_error_bad_value);
        return false;
      }
      rd->count = entries;
      target->reloc_count += entries;
      target->flags |= SEC_RELOC;
      target->relocation = nullptr;
      target->rel_filepos = hdr->sh_offset;
      // An empty SHT_RELA table does not decide the kind of relocation the section uses.
      if (hdr->sh_type == SHT_RELA && hdr->sh_size != 0) target->state |= SEC_STATE_USE_RELA;
      file->flags |= TOV_HAS_RELOC;
      return true;
    }

    case SHT_GNU_verdef:
      // A nonzero index is the sign for _tov_elf_read_version_tables that there is a table to
      // read. It works from the header copied here, so nothing of the contents is read yet.
      d->dynverdef_section = index;
      d->dynverdef_hdr = *hdr;
      return make();

    case SHT_GNU_verneed:
      d->dynverref_section = index;
      d->dynverref_hdr = *hdr;
      return make();

    case SHT_GNU_versym:
      if (hdr->sh_entsize != 2) {
        tov_set_error(tov_error_bad_value);
        return false;
      }
      d->dynversym_section = index;
      d->dynversym_hdr = *hdr;
      return make();

    case SHT_GROUP: {
      // A group of 4 bytes, flags without members, is accepted as a section here, while
      // valid_group_header wants 8 and leaves it out of the lists.
      if (hdr->sh_size < 4 || hdr->sh_entsize != 4 || hdr->sh_size % 4 != 0) {
        tov_set_error(tov_error_bad_value);
        return false;
      }
      if (!make()) return false;
      group_list *gl = group_of(hdr);
      // Serves a group whose members were made first. The list is walked from its end to a member
      // that is already placed. If the group's section comes first, there may be no list yet, and
      // join_group makes the connection later.
      if (gl != nullptr && d->num_group > 0) {
        if (gl->flags & GRP_COMDAT) hdr->section->flags |= SEC_LINK_ONCE;
        for (uint32_t m = gl->count; m-- > 0;) {
          tov_elf_internal_section_header *mh = gl->members[m];
          if (mh->section != nullptr && tov_elf_section_data_of(mh->section)->next_in_group) {
            tov_elf_section_data_of(hdr->section)->next_in_group = mh->section;
            break;
          }
        }
      }
      return true;
    }

    default:
      break;
  }

  if (hdr->sh_type == SHT_GNU_ATTRIBUTES || hdr->sh_type == b->attr_section_type) {
    // The section is kept, and its attributes fill the file's tables.
    if (!make()) return false;
    _tov_elf_parse_attributes(file, hdr);
    return true;
  }
  // False from the backend means at this point that it does not claim the header, and the general
  // rules below get their turn.
  if (b->section_from_header != nullptr && b->section_from_header(file, hdr, name, index))
    return true;
  uint32_t t = hdr->sh_type;
  // An unknown type is judged by its range. An operating system type is kept unless the header
  // says that it needs special treatment, and an application type is kept unless it is allocated.
  // Whatever is left is reported with its number and makes the file fail.
  if (t >= SHT_LOPROC && t <= SHT_HIPROC) {
    _tov_error_handler("%B: don't know how to handle processor specific section `%s' [0x%8x]",
                       file, name, t);
  } else if (t >= SHT_LOOS && t <= SHT_HIOS) {
    if (!(hdr->sh_flags & SHF_OS_NONCONFORMING)) return make();
    _tov_error_handler("%B: don't know how to handle OS specific section `%s' [0x%8x]", file,
                       name, t);
  } else if (t >= SHT_LOUSER) {
    if (!(hdr->sh_flags & SHF_ALLOC)) return make();
    _tov_error_handler(
        "%B: don't know how to handle allocated, application specific section `%s' [0x%8x]",
        file, name, t);
  } else {
    _tov_error_handler("%B: don't know how to handle section `%s' [0x%8x]", file, name, t);
  }
  tov_set_error(tov_error_bad_value);
  return false;
}
}  // namespace

// ---------------------------------------------------------------------
// After all headers: link orders and group members.

bool _tov_elf_setup_sections(tov *file) {
  // Runs after the headers have been translated, because a link or a group may refer to a section
  // with a higher index. An error does not end the walk: the rest is still connected and reported,
  // and the result is false at the end.
  tov_elf_obj_data *d = tov_elf_data(file);
  const tov_elf_backend *b = tov_elf_backend_of(file);
  bool result = true;
  for (tov_section *s = file->sections; s != nullptr; s = s->next) {
    tov_elf_section_data *sd = tov_elf_section_data_of(s);
    if (sd == nullptr || !(sd->this_hdr.sh_flags & SHF_LINK_ORDER)) continue;
    uint32_t link = sd->this_hdr.sh_link;
    // A missing link is at most a warning from the backend and does not fail the file, while a
    // link to an index without a section does.
    if (link == 0) {
      if (b->link_order_error_report != nullptr)
        b->link_order_error_report("%B: warning: sh_link not set for section `%A'", file, s);
    } else if (link < d->section_count && d->sections[link]->section != nullptr) {
      sd->linked_to = d->sections[link]->section;
    } else {
      _tov_error_handler("%B: sh_link [%d] in section `%A' is incorrect", s->owner, s,
                         static_cast<int>(link));
      sd->linked_to = nullptr;
      result = false;
    }
  }
  if (d->num_group > 0) {
    for (int32_t g = 0; g < d->num_group; ++g) {
      tov_elf_internal_section_header *gh = d->group_sect_ptr[g];
      group_list *gl = group_of(gh);
      if (gl == nullptr) continue;
      for (uint32_t m = 0; m < gl->count; ++m) {
        tov_elf_internal_section_header *mh = gl->members[m];
        if (mh->section != nullptr) {
          // Completes what join_group could not do for members made before the group's section.
          if (gh->section != nullptr) tov_elf_section_data_of(mh->section)->sec_group = gh->section;
        } else if (mh->sh_type == SHT_REL || mh->sh_type == SHT_RELA) {
          // A relocation table listed in a group has no section of its own, so its 4-byte word is
          // taken off the group's size: flags and three members are 16 bytes, and 12 once one
          // member is such a table. The test keeps the size from wrapping below 0.
          if (gh->section != nullptr && gh->section->size >= 4) gh->section->size -= 4;
        } else {
          const char *mname = tov_elf_string_from_section(file, d->header.e_shstrndx, mh->sh_name);
          _tov_error_handler("%B: unknown [%d] section `%s' in group [%s]", file,
                             static_cast<int>(mh->sh_type), mname ? mname : "",
                             gh->section ? gh->section->name : "");
          result = false;
        }
      }
    }
  }
  return result;
}

// ---------------------------------------------------------------------
// Where the headers stay.

namespace {

bool same_header(const tov_elf_internal_section_header &a,
                 const tov_elf_internal_section_header &b) {
  // Compared field by field, so padding between the fields plays no part. The two pointers count
  // as well.
  return a.sh_name == b.sh_name && a.sh_type == b.sh_type && a.sh_flags == b.sh_flags &&
         a.sh_addr == b.sh_addr && a.sh_offset == b.sh_offset && a.sh_size == b.sh_size &&
         a.sh_link == b.sh_link && a.sh_info == b.sh_info && a.sh_addralign == b.sh_addralign &&
         a.sh_entsize == b.sh_entsize && a.section == b.section && a.contents == b.contents;
}

// The copy in the section's ELF data serves as the header of a section
// made from it (one copy instead of two, 64 bytes per section) when it
// is still the same and nothing writes either later: headers of program
// data, which no later reader takes for a string table or a group, and
// whose section's copy only output sections' writers change.
tov_elf_internal_section_header *own_section_copy(tov_elf_internal_section_header *h,
                                                  uint32_t index) {
  switch (h->sh_type) {
    case SHT_PROGBITS: case SHT_INIT_ARRAY: case SHT_FINI_ARRAY: case SHT_PREINIT_ARRAY:
      break;
    default:
      return nullptr;
  }
  if (h->section == nullptr) return nullptr;
  tov_elf_section_data *sd = tov_elf_section_data_of(h->section);
  // A difference shows that the entry was used after the section was made, for instance because
  // string contents were attached to it. Such an entry keeps a record of its own instead of being
  // merged with the section's copy.
  if (sd == nullptr || sd->this_idx != index || !same_header(sd->this_hdr, *h)) return nullptr;
  return &sd->this_hdr;
}

}  // namespace

// Moves the section headers out of the recogniser's temporary array, so that nothing in the file's
// data points into it afterwards. First the entries get their lasting places, then the other
// pointers to them are redirected by index.
bool _tov_elf_keep_section_headers(tov *file, tov_elf_internal_section_header *scratch,
                                   uint32_t n) {
  tov_elf_obj_data *d = tov_elf_data(file);
  // The bounds are compared as integers, because an ordering between pointers into different
  // objects is not defined by the language.
  const uintptr_t first = reinterpret_cast<uintptr_t>(scratch);
  const uintptr_t end = reinterpret_cast<uintptr_t>(scratch + n);
  auto in_scratch = [&](const tov_elf_internal_section_header *h) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(h);
    return at >= first && at < end;
  };
  // Entry i, when d->sections[i] still names it (else its index names a
  // record of its own already), moves to its section's copy or to one
  // array for the rest (relocation tables, string tables, the null
  // header).  A failure fails the recognition, which undoes every change.
  uint32_t rest = 0;
  for (uint32_t i = 0; i < n; ++i) {
    tov_elf_internal_section_header *h = d->sections[i];
    if (!in_scratch(h)) continue;
    if (tov_elf_internal_section_header *own = own_section_copy(h, i))
      d->sections[i] = own;
    else
      ++rest;
  }
  if (rest != 0) {
    auto *kept = static_cast<tov_elf_internal_section_header *>(
        tov_pool_alloc_array(file, rest, sizeof(tov_elf_internal_section_header)));
    if (kept == nullptr) return false;
    // Entries that moved to a section's copy no longer lie in the temporary array, so this loop
    // meets exactly the `rest` entries counted above and `kept` does not run past its array.
    for (uint32_t i = 0; i < n; ++i)
      if (in_scratch(d->sections[i])) {
        *kept = *d->sections[i];
        d->sections[i] = kept++;
      }
  }
  // What else names an entry (a section's relocation header, the group
  // lists, which are read only while the headers are translated) now
  // names the record of the same index.
  auto by_index = [&](tov_elf_internal_section_header *h) {
    // The distance from the start of the array is the section index. A null pointer lies outside
    // the array and comes back unchanged, so sections without relocations need no test of their
    // own.
    return in_scratch(h) ? d->sections[h - scratch] : h;
  };
  for (tov_section *s = file->sections; s != nullptr; s = s->next)
    if (tov_elf_section_data *sd = tov_elf_section_data_of(s)) {
      sd->rel.hdr = by_index(sd->rel.hdr);
      sd->rela.hdr = by_index(sd->rela.hdr);
    }
  // With num_group 0 or -1 the loop does not run. A moved group header keeps its list, because the
  // pointer in `contents` was copied with it.
  for (int32_t g = 0; g < d->num_group; ++g) {
    if (group_list *gl = group_of(d->group_sect_ptr[g]))
      for (uint32_t m = 0; m < gl->count; ++m) gl->members[m] = by_index(gl->members[m]);
    d->group_sect_ptr[g] = by_index(d->group_sect_ptr[g]);
  }
  return true;
}

// ---------------------------------------------------------------------
// Special sections.

namespace {

constexpr uint32_t W = SHF_WRITE, A = SHF_ALLOC, X = SHF_EXECINSTR, T = SHF_TLS,
                   E = SHF_EXCLUDE;

// A row holds the prefix, the length compared, the suffix rule, the type and the flags. The rule 0
// wants the exact name, -1 allows any continuation, -2 allows the exact name or a dot after it,
// and a positive number asks for that many closing characters. A null prefix ends the table.
const tov_elf_special_section special_b[] = {
    {".bss", 4, -2, SHT_NOBITS, W | A}, {nullptr, 0, 0, 0, 0}};
const tov_elf_special_section special_c[] = {
    {".comment", 8, 0, SHT_PROGBITS, 0}, {nullptr, 0, 0, 0, 0}};
// ".data1" needs its own row, as the rule -2 accepts ".data" and ".data.foo" but no other
// character after the prefix.
const tov_elf_special_section special_d[] = {
    {".data", 5, -2, SHT_PROGBITS, W | A},
    {".data1", 6, 0, SHT_PROGBITS, W | A},
    {".debug", 6, 0, SHT_PROGBITS, 0},
    {".debug_line", 11, 0, SHT_PROGBITS, 0},
    {".debug_info", 11, 0, SHT_PROGBITS, 0},
    {".debug_abbrev", 13, 0, SHT_PROGBITS, 0},
    {".debug_aranges", 14, 0, SHT_PROGBITS, 0},
    {".dynamic", 8, 0, SHT_DYNAMIC, A},
    {".dynstr", 7, 0, SHT_STRTAB, A},
    {".dynsym", 7, 0, SHT_DYNSYM, A},
    {nullptr, 0, 0, 0, 0}};
const tov_elf_special_section special_f[] = {
    {".fini", 5, 0, SHT_PROGBITS, A | X},
    {".fini_array", 11, 0, SHT_FINI_ARRAY, W | A},
    {nullptr, 0, 0, 0, 0}};
const tov_elf_special_section special_g[] = {
    {".gnu.linkonce.b", 15, -2, SHT_NOBITS, W | A},
    {".gnu.lto_", 9, -1, SHT_PROGBITS, E},
    {".got", 4, 0, SHT_PROGBITS, W | A},
    {".gnu.version", 12, 0, SHT_GNU_versym, 0},
    {".gnu.version_d", 14, 0, SHT_GNU_verdef, 0},
    {".gnu.version_r", 14, 0, SHT_GNU_verneed, 0},
    {".gnu.liblist", 12, 0, SHT_GNU_LIBLIST, A},
    {".gnu.conflict", 13, 0, SHT_RELA, A},
    {".gnu.hash", 9, 0, SHT_GNU_HASH, A},
    {nullptr, 0, 0, 0, 0}};
const tov_elf_special_section special_h[] = {
    {".hash", 5, 0, SHT_HASH, A}, {nullptr, 0, 0, 0, 0}};
const tov_elf_special_section special_i[] = {
    {".init", 5, 0, SHT_PROGBITS, A | X},
    {".init_array", 11, 0, SHT_INIT_ARRAY, W | A},
    {".interp", 7, 0, SHT_PROGBITS, 0},
    {nullptr, 0, 0, 0, 0}};
const tov_elf_special_section special_l[] = {
    {".line", 5, 0, SHT_PROGBITS, 0}, {nullptr, 0, 0, 0, 0}};
// The first match wins, so the stack note has to stand before ".note", whose rule -1 would take it
// as well and give it the type SHT_NOTE.
const tov_elf_special_section special_n[] = {
    {".note.GNU-stack", 15, 0, SHT_PROGBITS, 0},
    {".note", 5, -1, SHT_NOTE, 0},
    {nullptr, 0, 0, 0, 0}};
const tov_elf_special_section special_p[] = {
    {".preinit_array", 14, 0, SHT_PREINIT_ARRAY, W | A},
    {".plt", 4, 0, SHT_PROGBITS, A | X},
    {nullptr, 0, 0, 0, 0}};
// ".rela" stands before ".rel", because ".rela.text" also begins with the shorter prefix and would
// become SHT_REL.
const tov_elf_special_section special_r[] = {
    {".rodata", 7, -2, SHT_PROGBITS, A},
    {".rodata1", 8, 0, SHT_PROGBITS, A},
    {".rela", 5, -1, SHT_RELA, 0},
    {".rel", 4, -1, SHT_REL, 0},
    {nullptr, 0, 0, 0, 0}};
// The ".stabstr" row compares the first five characters, ".stab", and the last three, "str". It
// therefore matches ".stabstr" and also ".stab.indexstr", but not ".stab".
const tov_elf_special_section special_s[] = {
    {".shstrtab", 9, 0, SHT_STRTAB, 0},
    {".strtab", 7, 0, SHT_STRTAB, 0},
    {".symtab", 7, 0, SHT_SYMTAB, 0},
    {".stabstr", 5, 3, SHT_STRTAB, 0},
    {".stack", 6, 0, SHT_NOBITS, 0},
    {nullptr, 0, 0, 0, 0}};
const tov_elf_special_section special_t[] = {
    {".text", 5, -2, SHT_PROGBITS, A | X},
    {".tbss", 5, -2, SHT_NOBITS, W | A | T},
    {".tdata", 6, -2, SHT_PROGBITS, W | A | T},
    {nullptr, 0, 0, 0, 0}};
const tov_elf_special_section special_z[] = {
    {".zdebug_line", 12, 0, SHT_PROGBITS, 0},
    {".zdebug_info", 12, 0, SHT_PROGBITS, 0},
    {".zdebug_abbrev", 14, 0, SHT_PROGBITS, 0},
    {".zdebug_aranges", 15, 0, SHT_PROGBITS, 0},
    {nullptr, 0, 0, 0, 0}};

// Indexed by the second character of a name, 'b' to 'z'.
const tov_elf_special_section *const special_sections[25] = {
    special_b, special_c, special_d, nullptr,   special_f, special_g, special_h,
    special_i, nullptr,   nullptr,   special_l, nullptr,   special_n, nullptr,
    special_p, nullptr,   special_r, special_s, special_t, nullptr,   nullptr,
    nullptr,   nullptr,   nullptr,   special_z,
};

}  // namespace

const tov_elf_special_section *_tov_elf_match_special_section(
    const char *name, const tov_elf_special_section *table, bool use_rela) {
  // Returns the first row that fits, so the order of the rows is part of the rules. A null table
  // is allowed and matches nothing, which the index of tables by letter makes use of.
  size_t len = std::strlen(name);
  for (const tov_elf_special_section *e = table; e != nullptr && e->prefix != nullptr; ++e) {
    size_t plen = static_cast<size_t>(e->prefix_length);
    if (len < plen || std::memcmp(name, e->prefix, plen) != 0) continue;
    if (e->suffix_length > 0) {
      size_t slen = static_cast<size_t>(e->suffix_length);
      // Prefix and suffix must not overlap in the name, so it has to be at least as long as both
      // together.
      if (len < plen + slen) continue;
      if (std::memcmp(name + len - slen, e->prefix + plen, slen) != 0) continue;
      return e;
    }
    if (len == plen) return e;
    if (e->suffix_length == 0) continue;
    if (name[plen] == '.') return e;
    if (e->suffix_length == -2) continue;
    // Reached for a continuation that does not start with a dot. With use_rela, ".relfoo" is not
    // taken for SHT_REL, while ".rel.text" was accepted above whatever the section uses.
    if (e->type == SHT_REL && use_rela) continue;
    return e;
  }
  return nullptr;
}

const tov_elf_special_section *_tov_elf_lookup_special_section(tov *file, tov_section *s) {
  if (s->name == nullptr) return nullptr;
  bool use_rela = (s->state & SEC_STATE_USE_RELA) != 0;
  const tov_elf_backend *b = tov_elf_backend_of(file);
  // The backend's own table is asked first, so its rows override the general ones for the same
  // name.
  if (b != nullptr && b->special_section_table != nullptr) {
    const tov_elf_special_section *e =
        _tov_elf_match_special_section(s->name, b->special_section_table, use_rela);
    if (e != nullptr) return e;
  }
  // The second character selects the table, and this test keeps the index between 0 for 'b' and 24
  // for 'z'. A one-character name fails here too, as its terminating zero is below 'b'.
  if (s->name[0] != '.' || s->name[1] < 'b' || s->name[1] > 'z') return nullptr;
  return _tov_elf_match_special_section(s->name, special_sections[s->name[1] - 'b'], use_rela);
}

bool _tov_elf_init_new_section(tov *file, tov_section *s) {
  const tov_elf_backend *b = tov_elf_backend_of(file);
  // A backend that needs a larger record can have attached it before this call; then it is kept.
  if (s->format_data == nullptr) {
    s->format_data = tov_pool_zalloc(file, sizeof(tov_elf_section_data));
    if (s->format_data == nullptr) return false;
  }
  tov_elf_section_data *sd = tov_elf_section_data_of(s);
  // Must be set before the lookup below, which reads this bit to choose between the two kinds of
  // relocation section.
  if (b != nullptr && b->default_use_rela) s->state |= SEC_STATE_USE_RELA;
  if (file->direction != tov_dir_read || (s->flags & SEC_LINKER_CREATED)) {
    const tov_elf_special_section *e =
        b != nullptr && b->lookup_special_section ? b->lookup_special_section(file, s) : nullptr;
    // Names decide the type for new output and linker-made sections, not for sections read from a
    // file. If flags were given already, the name is ignored except for constructor and destructor
    // arrays, whose type cannot be told from the flags.
    if (e != nullptr &&
        (s->flags == 0 || (s->flags & SEC_LINKER_CREATED) || e->type == SHT_INIT_ARRAY ||
         e->type == SHT_FINI_ARRAY)) {
      sd->this_hdr.sh_type = e->type;
      sd->this_hdr.sh_flags = e->attr;
    }
  }
  return _tov_generic_create_section_symbol(file, s);
}

// ---------------------------------------------------------------------
// Symbols.

const char *tov_elf_symbol_name_of(tov *file, tov_elf_internal_section_header *symtab_hdr,
                                   const tov_elf_internal_symbol *sym, tov_section *section) {
  // Does not return null: a name that cannot be read becomes "(null)". A section symbol without a
  // name takes the one of its section header, and a name that is still empty falls back to
  // `section` if the caller gave one.
  tov_elf_obj_data *d = tov_elf_data(file);
  const char *name;
  if (sym->st_name == 0 && elf_st_type(sym->st_info) == STT_SECTION &&
      sym->st_shndx < d->section_count) {
    name = tov_elf_section_string_at(file, d->header.e_shstrndx,
                                     d->sections[sym->st_shndx]->sh_name);
  } else {
    name = tov_elf_section_string_at(file, symtab_hdr->sh_link, sym->st_name);
  }
  if (name == nullptr) name = "(null)";
  else if (*name == 0 && section != nullptr) name = section->name;
  return name;
}

tov_symbol *_tov_elf_new_symbol(tov *file) {
  // Callers hold the general part of a larger ELF record. _tov_elf_symbol_function_size casts it
  // back, so `symbol` has to stay the first member.
  auto *s = static_cast<tov_elf_symbol *>(tov_pool_zalloc(file, sizeof(tov_elf_symbol)));
  if (s == nullptr) return nullptr;
  s->symbol.owner = file;
  return &s->symbol;
}

void _tov_elf_symbol_info(tov *, tov_symbol *symbol, tov_symbol_info *info) {
  tov_fill_symbol_info(symbol, info);
}

bool _tov_elf_is_local_label_name(tov *, const char *name) {
  return starts_with(name, ".L") || starts_with(name, "..") || starts_with(name, "_.L_");
}

bool _tov_elf_type_is_function(uint32_t type) {
  return type == STT_FUNC || type == STT_GNU_IFUNC;
}

tov_size_type _tov_elf_symbol_function_size(const tov_symbol *symbol, const tov_section *section,
                                            tov_vma *address) {
  // A result of 0 means that the symbol is no function of this section, and *address is then left
  // alone. For this reason a function of unknown size is given as 1. The address is an offset
  // within the section, as the section's vma is not added.
  const uint32_t not_functions = TOVSYM_SECTION_SYM | TOVSYM_FILE | TOVSYM_OBJECT |
                                 TOVSYM_THREAD_LOCAL | TOVSYM_RELC | TOVSYM_SRELC;
  if ((symbol->flags & not_functions) || symbol->section != section) return 0;
  *address = symbol->value;
  // Synthetic symbols are answered before the cast, so no ELF fields are read from them.
  if (symbol->flags & TOVSYM_SYNTHETIC) return 1;
  auto *es = reinterpret_cast<const tov_elf_symbol *>(symbol);
  return es->internal_elf_sym.st_size ? es->internal_elf_sym.st_size : 1;
}

// ---------------------------------------------------------------------
// Nearest function and source positions.

namespace {

// The last lookup, reused while offsets stay inside its function.
struct function_cache {
  // There is one record for all files, so an answer belongs to a section and to a symbol array,
  // both compared by address.
  const tov_section *section = nullptr;
  tov_symbol **symbols = nullptr;
  tov_symbol *function = nullptr;
  tov_vma start = 0;
  tov_size_type size = 0;
  const char *file_name = nullptr;
} g_function_cache;

}  // namespace

bool _tov_elf_find_function(tov *file, tov_section *section, tov_symbol **symbols,
                            tov_vma offset, const char **file_name, const char **function) {
  if (symbols == nullptr) return false;
  function_cache &c = g_function_cache;
  // A function at 0x100 with size 0x20 answers for offsets 0x100 to 0x11f. `offset >= c.start` has
  // to come first, because the subtraction is unsigned.
  if (!(c.section == section && c.symbols == symbols && c.function != nullptr &&
        offset >= c.start &&
        offset - c.start < c.size)) {
    const tov_elf_backend *b = tov_elf_backend_of(file);
    c = function_cache();
    const char *current_file = nullptr;
    // File symbols name the source of the local symbols after them. Once one appears behind other
    // symbols, the table covers several sources, and a global function can no longer be given to
    // the file named last. Its file is then left null.
    bool file_after_symbols = false, seen_other = false;
    tov_vma best = 0;
    for (tov_symbol **p = symbols; *p != nullptr; ++p) {
      tov_symbol *sym = *p;
      if (sym->flags & TOVSYM_FILE) {
        current_file = sym->name;
        if (seen_other) file_after_symbols = true;
        continue;
      }
      seen_other = true;
      tov_vma address = 0;
      tov_size_type size = b != nullptr && b->function_symbol_size
                               ? b->function_symbol_size(sym, section, &address)
                               : _tov_elf_symbol_function_size(sym, section, &address);
      if (size == 0 || address > offset) continue;
      // The nearest start at or before the offset wins, and the larger size on a tie: with
      // functions at 0x100 and 0x140, offset 0x150 gives the second. The end is not checked, so an
      // offset behind the function's size still finds it, but the next lookup will not come from
      // the cache.
      if (c.function == nullptr || address > best || (address == best && size > c.size)) {
        c.function = sym;
        c.start = best = address;
        c.size = size;
        c.section = section;
        c.symbols = symbols;
        c.file_name = ((sym->flags & TOVSYM_LOCAL) || !file_after_symbols) ? current_file : nullptr;
      }
    }
    if (c.function == nullptr) {
      c = function_cache();
      return false;
    }
  }
  if (file_name != nullptr) *file_name = c.file_name;
  if (function != nullptr) *function = c.function->name;
  return true;
}

bool _tov_elf_locate_line_discriminator(tov *file, tov_section *section, tov_symbol **symbols,
                                        tov_vma offset, const char **file_name,
                                        const char **function, uint32_t *line,
                                        uint32_t *discriminator) {
  if (discriminator != nullptr) *discriminator = 0;
  const char *unused_file = nullptr, *unused_function = nullptr;
  uint32_t unused_line = 0;
  // Absent outputs are pointed at local variables, so the code below can read back what a reader
  // found without testing the pointers again.
  if (file_name == nullptr) file_name = &unused_file;
  if (function == nullptr) function = &unused_function;
  if (line == nullptr) line = &unused_line;
  tov_elf_obj_data *d = tov_is_elf(file) ? tov_elf_data(file) : nullptr;
  if (d != nullptr) {
    // The debugging readers in turn; a reader that finds a line but no
    // function leaves the function to the symbols.
    auto complete = [&]() {
      // A file name found by the debugging reader is kept: _tov_elf_find_function is given a place
      // for it only when it is still null.
      if (*function == nullptr)
        _tov_elf_find_function(file, section, symbols, offset,
                               *file_name == nullptr ? file_name : nullptr, function);
      return true;
    };
    if (_tov_dwarf1_nearest_line(file, section, symbols, offset, file_name, function, line,
                                 &d->dwarf1_info))
      return complete();
    if (_tov_dwarf2_nearest_line(file, tov_dwarf2_debug_sections, section, symbols, offset,
                                 file_name, function, line, discriminator, 0,
                                 &d->dwarf2_info))
      return complete();
    // Here the result and the finding are separate: false is a failure that ends the search, while
    // `found` staying false lets the symbols decide.
    bool found = false;
    if (!_tov_stab_nearest_line(file, symbols, section, offset, &found, file_name, function,
                                line, &d->line_info))
      return false;
    if (found && (*function != nullptr || *line != 0)) return true;
  }
  if (symbols == nullptr) return false;
  if (!_tov_elf_find_function(file, section, symbols, offset, file_name, function)) return false;
  // Symbols tell the function but no line, and 0 says so.
  if (line != nullptr) *line = 0;
  return true;
}

bool _tov_elf_locate_line(tov *file, tov_section *section, tov_symbol **symbols, tov_vma offset,
                          const char **file_name, const char **function, uint32_t *line) {
  return _tov_elf_locate_line_discriminator(file, section, symbols, offset, file_name, function,
                                            line, nullptr);
}

bool _tov_elf_locate_symbol_line(tov *file, tov_symbol **symbols, tov_symbol *symbol,
                                 const char **file_name, uint32_t *line) {
  tov_elf_obj_data *d = tov_is_elf(file) ? tov_elf_data(file) : nullptr;
  if (d == nullptr) return false;
  return _tov_dwarf2_symbol_line(file, symbols, symbol, file_name, line, nullptr, 0,
                                 &d->dwarf2_info);
}

bool _tov_elf_locate_inline_caller(tov *file, const char **file_name, const char **function,
                                   uint32_t *line) {
  tov_elf_obj_data *d = tov_is_elf(file) ? tov_elf_data(file) : nullptr;
  if (d == nullptr) return false;
  // Works on the same dwarf2_info record that the line lookup hands to its reader, and gives false
  // for a file that is not ELF.
  return _tov_dwarf2_inliner_step(file, file_name, function, line, &d->dwarf2_info);
}

// The readers' caches of a descriptor, freed when it is released.
void _tov_elf_release_line_caches(tov *file) {
  tov_elf_obj_data *d = tov_is_elf(file) ? tov_elf_data(file) : nullptr;
  if (d == nullptr) return;
  _tov_dwarf2_release(file, &d->dwarf2_info);
  _tov_dwarf1_release(&d->dwarf1_info);
  _tov_stab_release(&d->line_info);
  _tov_mips_elf_release_mdebug_lookup(file);
}

// ---------------------------------------------------------------------
// Library services the generic accessors reach through tov_elf_hooks.

namespace {

uint32_t elf_gp_size(tov *file) {
  return tov_is_elf(file) && tov_elf_data(file) ? tov_elf_data(file)->gp_size : 0;
}
void elf_set_gp_size(tov *file, uint32_t size) {
  if (tov_is_elf(file) && tov_elf_data(file)) tov_elf_data(file)->gp_size = size;
}
tov_vma elf_gp_value(tov *file) {
  return tov_is_elf(file) && tov_elf_data(file) ? tov_elf_data(file)->gp : 0;
}
void elf_set_gp_value(tov *file, tov_vma value) {
  if (tov_is_elf(file) && tov_elf_data(file)) tov_elf_data(file)->gp = value;
}
int elf_address_width(tov *) { return 32; }
int elf_sign_extend(tov *file) {
  const tov_elf_backend *b = tov_elf_backend_of(file);
  return b != nullptr && b->addresses_sign_extend;
}
bool elf_use_alternate_machine(tov *file, int which) {
  const tov_elf_backend *b = tov_elf_backend_of(file);
  tov_elf_obj_data *d = tov_elf_data(file);
  if (b == nullptr || d == nullptr) return false;
  // A code of 0 stands for a backend without that alternative, as well as for any `which` other
  // than 1 and 2. The header is then left unchanged.
  uint32_t code = which == 1 ? b->machine_code_alt1 : which == 2 ? b->machine_code_alt2 : 0;
  if (code == 0) return false;
  d->header.e_machine = static_cast<uint16_t>(code);
  return true;
}

const char *group_name_of(tov_section *section) { return tov_elf_group_name(section); }

const tov_elf_services elf_services = {
    .gp_size = elf_gp_size,
    .set_gp_size = elf_set_gp_size,
    .gp_value = elf_gp_value,
    .set_gp_value = elf_set_gp_value,
    .address_width = elf_address_width,
    .sign_extend_vma = elf_sign_extend,
    .record_phdr = _tov_elf_record_phdr,
    .use_alternate_machine_code = elf_use_alternate_machine,
    .section_group_name = group_name_of,
};

}  // namespace

// ---------------------------------------------------------------------
// Notes.

bool tov_elf_parse_notes(tov *file, const uint8_t *buffer, uint32_t size, int64_t offset) {
  // Walks notes made of a 12-byte header, a name and a descriptor, the last two padded to 4 bytes.
  // `offset` is the file position of the buffer, or -1 when there is none. Data worth keeping is
  // copied, so the caller may free the buffer. False means a damaged note or no memory.
  if (size == 0) return true;
  tov_bytes view(buffer, size);
  if (size < ELF32_NOTE_HEADER_SIZE) return false;
  bool big = file->target->header_byte_order == TOV_ENDIAN_BIG;
  tov_elf_obj_data *d = tov_elf_data(file);
  uint64_t at = 0;
  while (at < size) {
    uint32_t namesz, descsz, type;
    if (!view.u32(at, big, &namesz) || !view.u32(at + 4, big, &descsz) ||
        !view.u32(at + 8, big, &type))
      return false;
    uint64_t name_at = at + ELF32_NOTE_HEADER_SIZE;
    // The three reads above have shown that the header fits, so size - name_at cannot wrap.
    if (namesz > size - name_at) return false;
    // With a note at 0 and a name of 5 bytes, the name starts at 12 and ends at 17, and the
    // descriptor starts at 20. The rounding is done in 64 bits, so lengths near the 32-bit limit
    // do not wrap to a small offset.
    uint64_t desc_at = (name_at + namesz + 3) & ~uint64_t{3};
    if (descsz != 0 && !view.has(desc_at, descsz)) return false;
    tov_elf_internal_note note{type, namesz, reinterpret_cast<const char *>(buffer + name_at),
                               descsz, descsz ? buffer + desc_at : nullptr,
                               offset == -1 ? -1 : offset + static_cast<int64_t>(desc_at)};
    if (file->format == tov_format_object || file->format == tov_format_unknown) {
      if (note.namesz == 4 && std::memcmp(note.namedata, "GNU", 4) == 0 &&
          note.type == NT_GNU_BUILD_ID) {
        // One byte is asked for even when the descriptor is empty, so a null pointer means no
        // memory and nothing else. A later build id replaces an earlier one.
        auto *copy = static_cast<uint8_t *>(tov_pool_alloc(file, descsz ? descsz : 1));
        if (copy == nullptr) return false;
        if (descsz) std::memcpy(copy, note.descdata, descsz);
        d->build_id = copy;
        d->build_id_size = descsz;
      } else if (note.namesz == 8 && std::memcmp(note.namedata, "stapsdt", 8) == 0 &&
                 note.type == 3) {
        auto *rec = static_cast<tov_elf_stapsdt_note *>(
            tov_pool_alloc(file, offsetof(tov_elf_stapsdt_note, data) + (descsz ? descsz : 1)));
        if (rec == nullptr) return false;
        // New records go to the front, so the list is in the reverse order of the file.
        rec->next = d->stapsdt;
        rec->size = descsz;
        if (descsz) std::memcpy(rec->data, note.descdata, descsz);
        d->stapsdt = rec;
      }
    } else if (file->format != tov_format_core) {
      // Other formats have nothing to take from notes. A core file passes on to the next note, so
      // its notes are walked and checked without being stored.
      return true;
    }
    uint64_t next = (desc_at + descsz + 3) & ~uint64_t{3};
    // The padding after the last note may be absent: `next` is then beyond the size and the walk
    // ends well. A remainder too short for another header is an error.
    if (next >= size) return true;
    if (size - next < ELF32_NOTE_HEADER_SIZE) return false;
    at = next;
  }
  return true;
}

// ---------------------------------------------------------------------
// Version tables.

namespace {

// The string at `offset` of section `strindex`; "" for 0.
bool version_string(tov *file, uint32_t strindex, uint32_t offset, const char **out) {
  *out = tov_elf_section_string_at(file, strindex, offset);
  return *out != nullptr;
}

// Turns the chain of needed versions into arrays linked by pointers. *highest_other is raised to
// the largest version index seen, which read_verdef and its caller use to find a free index.
bool read_verneed(tov *file, uint32_t *highest_other) {
  tov_elf_obj_data *d = tov_elf_data(file);
  tov_elf_internal_section_header *h = &d->dynverref_hdr;
  uint32_t count = h->sh_info;
  d->cverrefs = count;
  if (count == 0) return true;
  auto drop = [&]() {
    d->verref = nullptr;
    d->cverrefs = 0;
    tov_set_error(tov_error_bad_value);
    return false;
  };
  // Every record takes at least 16 bytes of the section.
  if (h->sh_size < 16 || count > h->sh_size / 16) return drop();
  // The check above bounds this allocation by the section's size: 48 bytes can hold three records,
  // so a count of 4 has been refused.
  auto *refs = static_cast<tov_elf_internal_verneed *>(
      tov_pool_zalloc_array(file, count, sizeof(tov_elf_internal_verneed)));
  if (refs == nullptr) return false;
  uint8_t *raw = _tov_elf_read_alloc(file, h->sh_offset, h->sh_size);
  if (raw == nullptr) {
    d->cverrefs = 0;
    return false;
  }
  tov_bytes view(raw, h->sh_size);
  uint64_t at = 0;
  bool ok = true;
  for (uint32_t i = 0; i < count && ok; ++i) {
    tov_bytes one;
    if (!view.sub(at, 16, &one)) { ok = false; break; }
    tov_elf_internal_verneed *r = &refs[i];
    tov_elf_swap_verneed_in(file, one.data(), r);
    r->vn_tov = file;
    if (!version_string(file, h->sh_link, r->vn_file, &r->vn_filename)) { ok = false; break; }
    if (r->vn_cnt > h->sh_size / 16) { ok = false; break; }
    if (r->vn_cnt != 0) {
      auto *aux = static_cast<tov_elf_internal_vernaux *>(
          tov_pool_zalloc_array(file, r->vn_cnt, sizeof(tov_elf_internal_vernaux)));
      if (aux == nullptr) { ok = false; break; }
      r->vn_auxptr = aux;
      // Offsets in the chain count from the start of their own record, not from the section. They
      // can lead anywhere, so view.sub checks each entry before it is decoded.
      uint64_t aat = at + r->vn_aux;
      for (uint32_t j = 0; j < r->vn_cnt; ++j) {
        tov_bytes a1;
        if (!view.sub(aat, 16, &a1)) { ok = false; break; }
        tov_elf_swap_vernaux_in(file, a1.data(), &aux[j]);
        if (!version_string(file, h->sh_link, aux[j].vna_name, &aux[j].vna_nodename)) {
          ok = false;
          break;
        }
        aux[j].vna_nextptr = (j + 1 < r->vn_cnt) ? &aux[j + 1] : nullptr;
        // The top bit of the 16 is a flag and not part of the version index, so it is masked off:
        // 0x8003 counts as 3.
        if ((aux[j].vna_other & 0x7fff) > *highest_other) *highest_other = aux[j].vna_other & 0x7fff;
        aat += aux[j].vna_next;
      }
    }
    r->vn_nextref = (i + 1 < count) ? &refs[i + 1] : nullptr;
    // An offset of 0 ends the chain. If more records were announced, the same one would be read
    // again, so the table is refused.
    if (r->vn_next == 0 && i + 1 < count) ok = false;
    at += r->vn_next;
  }
  std::free(raw);
  if (!ok) return drop();
  // Attached after the last record was read without an error, so d->verref does not point to a
  // half-filled table.
  d->verref = refs;
  return true;
}

// Reads the version definitions in two passes: the first finds the highest index, the second
// stores each definition at its index minus one. With add_default one more record is reserved at
// the end for the caller to fill.
bool read_verdef(tov *file, bool add_default, uint32_t highest_other) {
  tov_elf_obj_data *d = tov_elf_data(file);
  tov_elf_internal_section_header *h = &d->dynverdef_hdr;
  uint32_t count = h->sh_info;
  auto drop = [&]() {
    d->verdef = nullptr;
    d->cverdefs = 0;
    tov_set_error(tov_error_bad_value);
    return false;
  };
  // Every definition takes at least 20 bytes of the section.
  if (count != 0 && (h->sh_size < 20 || count > h->sh_size / 20)) return drop();
  uint8_t *raw = _tov_elf_read_alloc(file, h->sh_offset, h->sh_size);
  if (raw == nullptr) return false;
  tov_bytes view(raw, h->sh_size);
  uint32_t highest = 0;
  uint64_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    tov_bytes one;
    if (!view.sub(at, 20, &one)) {
      std::free(raw);
      return drop();
    }
    tov_elf_internal_verdef v;
    tov_elf_swap_verdef_in(file, one.data(), &v);
    if ((v.vd_ndx & 0x7fffu) > highest) highest = v.vd_ndx & 0x7fff;
    at += v.vd_next;
  }
  uint32_t records = highest;
  // The extra record has to come after the indices of both tables: with 2 as the highest
  // definition and 4 as the highest needed version there are 5 records, and the last one is free.
  if (add_default) records = (highest_other > highest ? highest_other : highest) + 1;
  if (records == 0) {
    std::free(raw);
    d->cverdefs = 0;
    return true;
  }
  auto *defs = static_cast<tov_elf_internal_verdef *>(
      tov_pool_zalloc_array(file, records, sizeof(tov_elf_internal_verdef)));
  if (defs == nullptr) {
    std::free(raw);
    return false;
  }
  at = 0;
  bool ok = true;
  tov_elf_internal_verdef *last = nullptr;
  for (uint32_t i = 0; i < count && ok; ++i) {
    tov_bytes one;
    if (!view.sub(at, 20, &one)) { ok = false; break; }
    tov_elf_internal_verdef v{};
    tov_elf_swap_verdef_in(file, one.data(), &v);
    uint32_t ndx = v.vd_ndx & 0x7fff;
    // Index 3 goes to defs[2]. Index 0 has no place and is refused. Indices without a definition
    // keep their zeroed record.
    if (ndx == 0 || ndx > records) { ok = false; break; }
    tov_elf_internal_verdef *r = &defs[ndx - 1];
    *r = v;
    r->vd_tov = file;
    if (r->vd_cnt > h->sh_size / 8) { ok = false; break; }
    if (r->vd_cnt != 0) {
      auto *aux = static_cast<tov_elf_internal_verdaux *>(
          tov_pool_zalloc_array(file, r->vd_cnt, sizeof(tov_elf_internal_verdaux)));
      if (aux == nullptr) { ok = false; break; }
      r->vd_auxptr = aux;
      uint64_t aat = at + r->vd_aux;
      for (uint32_t j = 0; j < r->vd_cnt; ++j) {
        tov_bytes a1;
        if (!view.sub(aat, 8, &a1)) { ok = false; break; }
        tov_elf_swap_verdaux_in(file, a1.data(), &aux[j]);
        if (!version_string(file, h->sh_link, aux[j].vda_name, &aux[j].vda_nodename)) {
          ok = false;
          break;
        }
        aux[j].vda_nextptr = (j + 1 < r->vd_cnt) ? &aux[j + 1] : nullptr;
        aat += aux[j].vda_next;
      }
      if (!ok) break;
      // The first name entry is that of the version itself, so it serves as the name of the
      // definition.
      r->vd_nodename = aux[0].vda_nodename;
    }
    // Definitions are linked in the order of the file, which need not be the order of their
    // indices in the array.
    if (last != nullptr) last->vd_nextdef = r;
    last = r;
    at += v.vd_next;
  }
  std::free(raw);
  if (!ok) return drop();
  d->verdef = defs;
  d->cverdefs = records;
  return true;
}

}  // namespace

bool _tov_elf_read_version_tables(tov *file, bool add_default) {
  tov_elf_obj_data *d = tov_elf_data(file);
  uint32_t highest_other = 0;
  // Needed versions are read first, because the size of the definition table depends on their
  // highest index.
  if (d->dynverref_section != 0 && !read_verneed(file, &highest_other)) return false;
  if (d->dynverdef_section != 0) {
    if (!read_verdef(file, add_default, highest_other)) return false;
  } else if (add_default) {
    // Without a definition table there are at least 3 records, and otherwise one more than the
    // highest needed version: 5 gives 6, and the default definition below then has the index 6.
    uint32_t records = highest_other < 3 ? 3 : highest_other + 1;
    auto *defs = static_cast<tov_elf_internal_verdef *>(
        tov_pool_zalloc_array(file, records, sizeof(tov_elf_internal_verdef)));
    if (defs == nullptr) return false;
    d->verdef = defs;
    d->cverdefs = records;
  }
  if (add_default && d->cverdefs != 0) {
    // The default definition is named after the file's own dynamic name, so without that name it
    // cannot be made.
    if (d->dt_name == nullptr) {
      tov_set_error(tov_error_bad_value);
      return false;
    }
    // The last record was left free for this purpose in both ways of making the table. Its index
    // is the record count, in keeping with the rule that index n lies at n - 1.
    tov_elf_internal_verdef *r = &d->verdef[d->cverdefs - 1];
    auto *aux = static_cast<tov_elf_internal_verdaux *>(
        tov_pool_zalloc(file, sizeof(tov_elf_internal_verdaux)));
    if (aux == nullptr) return false;
    r->vd_version = 1;
    r->vd_flags = 0;
    r->vd_ndx = static_cast<uint16_t>(d->cverdefs);
    r->vd_cnt = 1;
    r->vd_tov = file;
    r->vd_nodename = d->dt_name;
    r->vd_nextdef = nullptr;
    r->vd_auxptr = aux;
    aux->vda_nodename = d->dt_name;
  }
  return true;
}
