// The MIPS link table: its constructor (the `create_link_hash_table`
// operation of the MIPS vectors), the constructor of its entries, the
// emulation's switches, the per-symbol PLT record and the MIPS private data
// of every section.  The GOT (tov/elfxx-mips-got.cc), the relocation scan
// (tov/elfxx-mips-scan.cc) and relocation itself reach the table through
// mips_link_table_checked, which refuses a link whose table is not the
// MIPS one.
#include "tov/elfxx-mips-link.h"

#include <cstdlib>
#include <cstring>

#include "support/oahash.h"
#include "tov/elfxx-mips-got.h"
#include "tov/linker.h"
#include "tov/opncls.h"

namespace {
constexpr const char kModule[] = "tov/elfxx-mips";

// Everything but the ELF part at its initial value.
void init_mips_fields(mips_link_table *t) {
  // The block comes from calloc, so nearly all of these stores repeat a zero; eh_reloc_type is the
  // one field that starts with another value.
  t->procedure_count = 0;
  t->compact_rel_size = 0;
  t->rld_obj_head_mode = false;
  t->rld_map_symbol = nullptr;
  t->use_plts_and_copy_relocs = false;
  t->insn32 = false;
  t->vxworks_mode = false;
  t->small_data_overflow_reported = false;
  t->dyn_rela_bss = t->dyn_bss = t->dyn_plt_relocs = t->dyn_plt_relocs_unloaded = nullptr;
  t->dyn_got_plt = t->dyn_plt = t->dyn_stubs = t->dyn_got = nullptr;
  t->master_got = nullptr;
  t->plt_header_size = t->plt_standard_entry_size = t->plt_compressed_entry_size = 0;
  t->plt_standard_next = t->plt_compressed_next = t->plt_got_next = 0;
  t->lazy_stub_count = t->lazy_stub_size = 0;
  t->reserved_got_count = 0;
  t->t9_stub_text_section = nullptr;
  t->t9_stubs = nullptr;
  t->add_stub_section = nullptr;
  t->eh_reloc_type = 249;  // R_MIPS_EH stands for itself
  t->mips16_stubs_attached = 0;
  // New entries start without a PLT record.
  t->elf.initial_plt_count = 0;
  t->elf.initial_plt_offset = 0;
}

// Builds the table that both public constructors share. The caller owns the result, and on failure
// it gets null with nothing left allocated here.
mips_link_table *make_table(tov *output) {
  auto *t = static_cast<mips_link_table *>(calloc(1, sizeof(mips_link_table)));
  if (t == nullptr) {
    tov_set_error(tov_error_no_memory);
    return nullptr;
  }
  // The entry constructor and the entry size must describe the same struct, because the size tells
  // the generic code how large the entries are. The target id stored here is what
  // mips_link_table_of compares before it casts.
  if (!_tov_elf_init_link_hash_table(&t->elf, output, _tov_mips_elf_new_link_symbol,
                                     sizeof(mips_link_symbol), MIPS_ELF_TARGET_ID)) {
    free(t);
    return nullptr;
  }
  // Runs after the ELF part is set up because it also stores the initial PLT values into that
  // part.
  init_mips_fields(t);
  return t;
}

// Carries a typed callback and its argument through the single data pointer of the generic walk.
// It lives on the stack of mips_link_table_walk, so it must not be kept beyond the walk.
struct walk_closure {
  mips_link_walk_fn fn;
  void *data;
};

// Hands the callback's result back unchanged, so the callback keeps control over whatever the
// generic walk does with it.
bool walk_thunk(tov_link_hash_entry *entry, void *data) {
  auto *c = static_cast<walk_closure *>(data);
  return c->fn(mips_link_symbol_of(entry), c->data);
}
}  // namespace

// ---------------------------------------------------------------------
// Reaching the table.

mips_link_table *mips_link_table_of(tov_link_info *info) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  // The target id has to match before the cast, since the table of another ELF target has no MIPS
  // fields behind its ELF part. A mismatch gives null without a report, which lets the switches
  // below ignore such links.
  if (t == nullptr || t->target_id != MIPS_ELF_TARGET_ID) return nullptr;
  return reinterpret_cast<mips_link_table *>(t);
}

mips_link_table *mips_link_table_checked(tov_link_info *info) {
  mips_link_table *t = mips_link_table_of(info);
  if (t == nullptr) {
    // The hook's FALSE must carry its reason.
    _tov_assert_failed(kModule, __LINE__);
    _tov_error_handler("a MIPS link operation met a link whose table is not the MIPS link table");
    tov_set_error(tov_error_bad_value);
  }
  return t;
}

// Follows indirect and warning entries to the symbol they stand for; a null symbol gives null. The
// hop limit ends a chain that loops: with 3 entries in the table the limit is 4, so four links are
// followed and a fifth yields null.
mips_link_symbol *mips_link_symbol_real(tov_link_info *info, mips_link_symbol *symbol) {
  // The count is widened before one is added, so the largest 32-bit count cannot wrap to a limit
  // of zero.
  uint64_t limit = info != nullptr && info->hash != nullptr ? uint64_t{info->hash->table.count} + 1
                                                            : UINT32_MAX;
  while (symbol != nullptr && (symbol->elf.generic.type == tov_link_hash_indirect ||
                               symbol->elf.generic.type == tov_link_hash_warning)) {
    if (limit-- == 0) return nullptr;
    symbol = mips_link_symbol_of(symbol->elf.generic.link);
  }
  return symbol;
}

void mips_link_table_walk(mips_link_table *table, mips_link_walk_fn fn, void *data) {
  walk_closure c{fn, data};
  tov_link_hash_walk(&table->elf.generic, walk_thunk, &c);
}

// ---------------------------------------------------------------------
// Constructors.

tov_link_hash_table *_tov_mips_elf_alloc_link_table(tov *output) {
  mips_link_table *t = make_table(output);
  return t != nullptr ? &t->elf.generic : nullptr;
}

// The two switches are set after make_table because init_mips_fields clears both.
tov_link_hash_table *_tov_mips_elf_vxworks_alloc_link_table(tov *output) {
  mips_link_table *t = make_table(output);
  if (t == nullptr) return nullptr;
  t->use_plts_and_copy_relocs = true;
  t->vxworks_mode = true;
  return &t->elf.generic;
}

void _tov_mips_elf_free_link_table(tov_link_hash_table *table) {
  if (table == nullptr) return;
  // The kind is tested first because target_id exists only in an ELF table. A table of another
  // kind skips the MIPS cleanup but still reaches the release call at the end.
  if (table->kind == tov_elf_link_table_kind &&
      reinterpret_cast<tov_elf_link_hash_table *>(table)->target_id == MIPS_ELF_TARGET_ID) {
    auto *t = reinterpret_cast<mips_link_table *>(table);
    // The GOT tables and the stub table are separate allocations reached only through this table,
    // so they go before the table itself.
    mips_got_release(t->master_got);
    if (t->t9_stubs != nullptr) oahash_destroy(t->t9_stubs);
    t->t9_stubs = nullptr;
  }
  _tov_elf_link_hash_table_release(table);
}

tov_hash_entry *_tov_mips_elf_new_link_symbol(tov_hash_entry *entry, tov_hash_table *table,
                                              const char *name) {
  // A null entry means this is the outermost constructor, so it allocates the full MIPS size. A
  // caller with a larger entry type passes its own block, which must hold at least a
  // mips_link_symbol at its start.
  if (entry == nullptr) {
    entry = static_cast<tov_hash_entry *>(tov_hash_allocate(table, sizeof(mips_link_symbol)));
    if (entry == nullptr) return nullptr;
  }
  entry = _tov_elf_new_link_hash_entry(entry, table, name);
  if (entry == nullptr) return nullptr;
  auto *s = reinterpret_cast<mips_link_symbol *>(entry);
  // Everything past the ELF entry starts null or zero (one store run, not
  // a store per bit field) but for the two fields set after it.
  std::memset(reinterpret_cast<char *>(s) + sizeof(tov_elf_link_hash_entry), 0,
              sizeof(mips_link_symbol) - sizeof(tov_elf_link_hash_entry));
  s->global_got_class = MIPS_GOT_CLASS_NONE;
  s->got_calls_only = 1;
  return entry;
}

// ---------------------------------------------------------------------
// Switches.

void _tov_mips_elf_enable_plt_and_copy_relocs(tov_link_info *info) {
  if (mips_link_table *t = mips_link_table_of(info)) t->use_plts_and_copy_relocs = true;
}

void _tov_mips_elf_set_insn32_and_eh_reloc(tov_link_info *info, bool insn32,
                                           uint32_t eh_reloc_type) {
  // Both values are replaced together, so a caller that wants to change only insn32 must still
  // pass the EH relocation type to keep, 249 by default.
  if (mips_link_table *t = mips_link_table_of(info)) {
    t->insn32 = insn32;
    t->eh_reloc_type = eh_reloc_type;
  }
}

void _tov_mips_elf_set_add_stub_section(tov_link_info *info, mips_add_stub_section_fn fn) {
  if (mips_link_table *t = mips_link_table_of(info)) t->add_stub_section = fn;
}

// ---------------------------------------------------------------------
// Records.

mips_plt_slots *mips_plt_slots_new(tov *owner, mips_plt_slots **slot) {
  // The new record replaces whatever the slot held, so callers check for an existing one first.
  // When allocation fails the slot is left as it was. The record belongs to the owner's pool and
  // is not freed on its own.
  if (slot == nullptr) {
    _tov_assert_failed(kModule, __LINE__);
    return nullptr;
  }
  auto *p = static_cast<mips_plt_slots *>(tov_pool_alloc(owner, sizeof(mips_plt_slots)));
  if (p == nullptr) return nullptr;
  // Zero is a valid offset, so unassigned positions are marked with MIPS_PLT_NONE instead.
  p->stub_offset = p->standard_offset = p->compressed_offset = p->got_plt_index = MIPS_PLT_NONE;
  p->wants_standard = p->wants_compressed = false;
  *slot = p;
  return p;
}

bool _tov_mips_elf_attach_section_data(tov *file, tov_section *section) {
  // Data that is already attached is kept, so a second call does not discard it. The block is
  // attached before the generic ELF initialiser runs, so that code finds format_data already set
  // to one of the MIPS size.
  if (section->format_data == nullptr) {
    section->format_data = tov_pool_zalloc(file, sizeof(mips_section_extra));
    if (section->format_data == nullptr) return false;
  }
  return _tov_elf_init_new_section(file, section);
}
