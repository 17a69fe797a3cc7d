// The ELF linker's symbol side: the ELF link hash table and its entries,
// the rules by which an incoming ELF symbol meets the entry of its name,
// the ELF add-symbols operation for objects and archives, and the archive
// member selection through the symbol map.
//
// The generic ELF vectors (tov/elf32-gen.cc) call the adder with the
// library's generic link hash table: every ELF-only step first checks the
// table's kind, so such a link only enters names, sections, values and
// commons.  A back end with a table of its own embeds the ELF table and
// entry first and initialises them with `_tov_elf_init_link_hash_table`.
// The emulation reaches the needed-library accessors at the end.
#pragma once

#include <cstdint>

#include "tov/elf.h"
#include "tov/linker.h"

struct tov_elf_strtab;

// The virtual-table record of section garbage collection.
struct tov_elf_vtable_info {
  tov_elf_link_hash_entry *parent;
  uint32_t size;
  bool *used;
};

struct tov_elf_link_hash_entry {
  tov_link_hash_entry generic;
  int32_t output_index;   // in the output symbol table, -1 none
  int32_t dynamic_index;  // in .dynsym, -1 none
  int32_t got;            // reference count, later offset or backend record
  int32_t plt;
  uint32_t size;
  uint8_t elf_type;
  uint8_t st_other;       // low two bits: visibility
  uint8_t target_bits;
  unsigned regular_ref : 1;
  unsigned regular_def : 1;
  unsigned shared_ref : 1;
  unsigned shared_def : 1;
  unsigned regular_strong_ref : 1;
  unsigned adjusted_for_dynamic : 1;
  unsigned copy_reloc_needed : 1;
  unsigned plt_needed : 1;
  unsigned from_non_elf : 1;
  unsigned hidden_version : 1;
  unsigned forced_local : 1;
  unsigned forced_dynamic : 1;
  unsigned gc_marked : 1;
  unsigned non_got_reference : 1;
  unsigned shared_def_seen : 1;
  unsigned shared_weak_only : 1;
  unsigned needs_pointer_equality : 1;
  unsigned unique_binding : 1;
  uint32_t dynstr_offset;
  union {
    tov_elf_link_hash_entry *weak_alias;
    uint32_t hash_value;
  };
  void *version_info;  // shared: version definition read; regular: script node
  tov_elf_vtable_info *vtable_info;
};
// One exists per global symbol of the link.
static_assert(sizeof(tov_elf_link_hash_entry) == 112, "tov_elf_link_hash_entry grew");

struct tov_elf_needed_entry {
  tov_elf_needed_entry *next;
  tov *owner;
  const char *name;
};

struct tov_elf_loaded_entry {
  tov_elf_loaded_entry *next;
  tov *file;
};

struct tov_elf_link_hash_table {
  tov_link_hash_table generic;  // kind tov_elf_link_table_kind
  uint32_t target_id;           // 0x11 MIPS, 0x1f generic
  bool dynamic_sections_created;
  bool relocatable_executable;
  tov *dynamic_object;
  int32_t initial_got_count, initial_plt_count;
  int32_t initial_got_offset, initial_plt_offset;
  uint32_t dynamic_symbol_count;  // next dynamic index; 0 is the null symbol
  tov_elf_strtab *dynamic_strings;
  uint32_t bucket_count;
  tov_elf_needed_entry *needed_list;
  tov_section *text_index_section, *data_index_section;
  tov_elf_link_hash_entry *got_symbol, *plt_symbol;
  void *merge_info;
  void *stab_info;
  void *eh_frame_info;
  void *local_dynamic_list;
  tov_elf_needed_entry *run_path_list;
  tov_section *tls_section;
  uint32_t tls_size;
  tov_elf_loaded_entry *loaded_list;
  tov_section *got_section, *got_plt_section, *got_reloc_section, *plt_section,
      *plt_reloc_section;
  tov_section *ifunc_sections[4];  // never filled in this system
};

// The ELF table of a link, or null when the link uses another kind.
inline tov_elf_link_hash_table *tov_elf_hash_table_of(tov_link_info *info) {
  if (info == nullptr || info->hash == nullptr || info->hash->kind != tov_elf_link_table_kind)
    return nullptr;
  return reinterpret_cast<tov_elf_link_hash_table *>(info->hash);
}

// ---------------------------------------------------------------------
// Table and entries.

tov_hash_entry *_tov_elf_new_link_hash_entry(tov_hash_entry *entry, tov_hash_table *table,
                                             const char *name);
bool _tov_elf_init_link_hash_table(tov_elf_link_hash_table *table, tov *file,
                                   tov_hash_newfunc new_entry, uint32_t entry_size,
                                   uint32_t target_id);
tov_link_hash_table *_tov_elf_create_link_hash_table(tov *file);
// Frees an ELF table made by the constructor above (with its .dynstr).
void _tov_elf_link_hash_table_release(tov_link_hash_table *table);

// ---------------------------------------------------------------------
// Symbol merging.

void tov_elf_mark_dynamic_symbol(tov_link_info *info, tov_elf_link_hash_entry *entry,
                                 const tov_elf_internal_symbol *symbol);
// Gives the entry a dynamic index (and its name a .dynstr reference)
// unless it has one or is forced local.
bool tov_elf_add_dynamic_symbol(tov_link_info *info, tov_elf_link_hash_entry *entry);

// The results of a merge besides the entry.
struct tov_elf_merge_result {
  bool skip;                 // ignore this symbol
  bool override;             // the existing definition wins
  bool type_change_ok;
  bool size_change_ok;
  tov *undef_file;  // the reference's file when the entry found was undefined
};

// `old_alignment` null marks the extra names of a default-versioned symbol.
// `key`, when its string is `name`, holds the name's hashes already made.
bool _tov_elf_merge_symbol(tov *file, tov_link_info *info, const char *name,
                           const tov_elf_internal_symbol *symbol, tov_section **section,
                           tov_vma *value, uint32_t *old_alignment,
                           tov_elf_link_hash_entry **entry, tov_elf_merge_result *result,
                           const tov_hash_key *key = nullptr);
void _tov_elf_merge_symbol_visibility(tov *file, tov_elf_link_hash_entry *entry,
                                      const tov_elf_internal_symbol *symbol, bool definition,
                                      bool shared);
void _tov_elf_merge_indirect_symbol(tov_link_info *info, tov_elf_link_hash_entry *direct,
                                    tov_elf_link_hash_entry *indirect);
// Notes that some link entry was given a local binding (forced local) or
// hidden or internal visibility.  Never taken back, and shared by every
// link of the run: until it is noted, the final link's local pass over the
// link table (which writes only such entries) has nothing to do.
void _tov_elf_note_local_binding();
bool _tov_elf_local_binding_noted();
void _tov_elf_hide_link_symbol(tov_link_info *info, tov_elf_link_hash_entry *entry,
                               bool force_local);
// The backend's `hide_symbol` / `merge_indirect_symbol` hook, or the generic
// one above when the backend has none.
void _tov_elf_call_hide_symbol(tov_link_info *info, const tov_elf_backend *backend,
                               tov_elf_link_hash_entry *entry, bool force_local);
void _tov_elf_call_merge_indirect_symbol(tov_link_info *info, const tov_elf_backend *backend,
                                         tov_elf_link_hash_entry *direct,
                                         tov_elf_link_hash_entry *indirect);
bool _tov_elf_relocs_compatible_if_same_target(const tov_target *input,
                                               const tov_target *output);
// Common-symbol hooks of the generic backend.
bool _tov_elf_sym_is_common(tov_elf_internal_symbol *symbol);
tov_section *_tov_elf_library_common_section(tov_section *section);

// ---------------------------------------------------------------------
// Adding symbols and archive members.

bool tov_elf_add_input_symbols(tov *file, tov_link_info *info);

// The failure marker of the archive-map lookup (never a real entry).
extern tov_link_hash_entry *const tov_elf_archive_lookup_failed;
tov_link_hash_entry *_tov_elf_find_archive_symbol(tov *archive, tov_link_info *info,
                                                  const char *name);
bool _tov_elf_add_archive_members(tov *archive, tov_link_info *info);

// Order of weak-alias candidates: value, section id, size.
int _tov_elf_compare_weak_candidates(const tov_elf_link_hash_entry *a,
                                     const tov_elf_link_hash_entry *b);

// ---------------------------------------------------------------------
// Needed-library accessors of the emulation.

void tov_elf_store_needed_name(tov *file, const char *name);
const char *tov_elf_needed_name(tov *file);
void tov_elf_store_dynamic_library_class(tov *file, uint32_t dyn_class);
uint32_t tov_elf_dynamic_library_class(tov *file);
tov_elf_needed_entry *tov_elf_needed_list(tov *file, tov_link_info *info);

// Makes sure the output names `name` in a DT_NEEDED entry (with `do_it`:
// the dynamic sections are created and the entry appended; without it
// only the test is made).  -1 on failure (error set), 1 when the output
// already has that entry, 0 otherwise.  Defined in tov/elflink-shared.cc.
int _tov_elf_add_needed_tag(tov *file, tov_link_info *info, const char *name, bool do_it);
