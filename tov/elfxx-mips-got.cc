// The MIPS global offset table: recording slot requests during the
// relocation scan, laying the table out (and splitting it into several
// GOTs when one cannot be reached from one gp), handing out the offsets
// relocation asks for, writing TLS slots, and the dynamic-symbol order that
// ties the global part of the GOT to the dynamic symbol table.  See
// tov/elfxx-mips-got.h for the shape of the table.
#include "tov/elfxx-mips-got.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>

#include "support/oahash.h"
#include "tov/elf32-mips.h"
#include "tov/elfxx-mips.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"

namespace {
constexpr const char kModule[] = "tov/elfxx-mips";

// The spans of one page group by their low addend.
using span_index = std::map<int64_t, mips_addend_span *>;

// Each GOT entry is one 32-bit word. Counts and cursors such as local_next and tls_next are in
// slots; stored offsets are in bytes, so a cursor of 10 becomes offset 40.
constexpr uint32_t kSlotBytes = 4;

uint32_t input_id(const tov *input) { return input != nullptr ? input->id : 0; }

// A slot keyed by address also has symbol_index -1, but it has no input. The input test keeps such
// a slot from being read as a global one, whose symbol pointer would then be null.
bool is_global_slot(const mips_got_slot *s) {
  return s->input != nullptr && s->symbol_index == -1;
}

// ---------------------------------------------------------------------
// Hash and equality rules.  All terms are 32-bit; none is a host address.

uint32_t master_slot_hash(const void *p) {
  // The master table keeps the requests of each input apart, so even a slot for a global symbol
  // mixes in the input's id. That separation lets split_got hand out the slots input by input
  // later. The terms must stay in step with master_slot_equal: two slots it calls equal must hash
  // alike.
  const auto *s = static_cast<const mips_got_slot *>(p);
  uint32_t term;
  if (s->input == nullptr) term = s->value;
  else if (s->symbol_index >= 0) term = input_id(s->input) + s->value;
  else term = input_id(s->input) + s->symbol->elf.generic.root.hash;
  return static_cast<uint32_t>(s->symbol_index) + ((s->tls_kinds & MIPS_TLS_LDM) << 17) + term;
}

// Of the TLS kinds only the LDM bit takes part. GD and IE requests for the same symbol therefore
// meet in one slot, and the recording functions add the new kind to it instead of making a second
// slot.
int master_slot_equal(const void *stored, const void *wanted) {
  const auto *a = static_cast<const mips_got_slot *>(stored);
  const auto *b = static_cast<const mips_got_slot *>(wanted);
  if (((a->tls_kinds ^ b->tls_kinds) & MIPS_TLS_LDM) != 0) return 0;
  if (a->input != b->input || a->symbol_index != b->symbol_index) return 0;
  return is_global_slot(a) ? a->symbol == b->symbol : a->value == b->value;
}

// In the table of a per-input GOT, which may serve several inputs after merging, global slots hash
// by symbol alone and LDM slots by a constant, so requests from different inputs meet. The symbol
// index is added in each case, so LDM slots must use the same index everywhere to meet;
// mips_got_local_slot looks them up with index 0.
uint32_t input_slot_hash(const void *p) {
  const auto *s = static_cast<const mips_got_slot *>(p);
  uint32_t term;
  if (s->input == nullptr) term = s->value;
  else if (s->symbol_index < 0) term = s->symbol->elf.generic.root.hash;
  else if (s->tls_kinds & MIPS_TLS_LDM) term = 0x40000;
  else term = input_id(s->input) + s->value;
  return static_cast<uint32_t>(s->symbol_index) + term;
}

int input_slot_equal(const void *stored, const void *wanted) {
  const auto *a = static_cast<const mips_got_slot *>(stored);
  const auto *b = static_cast<const mips_got_slot *>(wanted);
  const bool a_ldm = (a->tls_kinds & MIPS_TLS_LDM) != 0, b_ldm = (b->tls_kinds & MIPS_TLS_LDM) != 0;
  // LDM is settled first because one module-wide pair serves a whole GOT: two LDM slots are equal
  // whatever their input, and an LDM slot never equals one of another kind.
  if (a_ldm || b_ldm) return a_ldm && b_ldm;
  if (a->symbol_index != b->symbol_index) return 0;
  if (a->input == nullptr || b->input == nullptr)
    return a->input == b->input && a->value == b->value;
  if (a->symbol_index >= 0) return a->input == b->input && a->value == b->value;
  // Both slots are global here. The input is left out on purpose, so two inputs that share a GOT
  // also share the symbol's slot.
  return a->symbol == b->symbol;
}

// Page groups stay separate for each pair of input and symbol index, in the master's table and in
// the per-input ones alike.
uint32_t page_group_hash(const void *p) {
  const auto *g = static_cast<const mips_got_page_group *>(p);
  return input_id(g->input) + static_cast<uint32_t>(g->symbol_index);
}

int page_group_equal(const void *stored, const void *wanted) {
  const auto *a = static_cast<const mips_got_page_group *>(stored);
  const auto *b = static_cast<const mips_got_page_group *>(wanted);
  return a->input == b->input && a->symbol_index == b->symbol_index;
}

uint32_t input_map_hash(const void *p) {
  return input_id(static_cast<const mips_input_got *>(p)->input);
}

int input_map_equal(const void *stored, const void *wanted) {
  return static_cast<const mips_input_got *>(stored)->input ==
         static_cast<const mips_input_got *>(wanted)->input;
}

void out_of_memory() { tov_set_error(tov_error_no_memory); }

// Gives back a slot that oahash_find_slot handed out for an insertion that
// then failed (it counts as a removed element).
void abandon_slot(oahash_table *table, void **slot) {
  *slot = OAHASH_DELETED;
  ++table->n_deleted;
}

// The slot of `key` in `table`: the one there, or a new copy of the key
// (offset -1) from the arena of `owner`, with *made set.  Null when memory
// runs out.
mips_got_slot *find_or_make_slot(oahash_table *table, const mips_got_slot &key, tov *owner,
                                 bool *made) {
  *made = false;
  // The key itself may live on the caller's stack; only the copy made below goes into the table.
  void **slot = oahash_find_slot(table, &key, OAHASH_INSERT);
  if (slot == nullptr) {
    tov_set_error(tov_error_no_memory);
    return nullptr;
  }
  if (*slot != OAHASH_EMPTY) return static_cast<mips_got_slot *>(*slot);
  auto *s = static_cast<mips_got_slot *>(tov_pool_alloc(owner, sizeof(mips_got_slot)));
  if (s == nullptr) {
    abandon_slot(table, slot);
    return nullptr;
  }
  *s = key;
  // -1 means that no place in the GOT has been given yet. Readers of the offset test for it before
  // they use the value.
  s->offset = -1;
  *slot = s;
  *made = true;
  return s;
}

// The master state of the link for recording; null (Bad value) without one.
mips_got_state *recording_master(tov_link_info *info) {
  mips_link_table *t = mips_link_table_checked(info);
  if (t != nullptr && t->master_got != nullptr) return t->master_got;
  _tov_error_handler("GOT entries were requested before the GOT was made");
  tov_set_error(tov_error_bad_value);
  return nullptr;
}

// Makes a GOT state's tables; FALSE (memory exhausted) when one cannot be made.
bool make_state_tables(mips_got_state *g, bool per_input) {
  // The choice of hash rules decides what counts as one slot: the master's rules keep inputs
  // apart, the per-input rules join them. A table must not be given the other kind's rules, or
  // merging would count shared symbols more than once.
  g->per_input = per_input;
  g->slot_table = per_input ? oahash_try_create(1, input_slot_hash, input_slot_equal, nullptr)
                            : oahash_try_create(1, master_slot_hash, master_slot_equal, nullptr);
  g->page_table = oahash_try_create(1, page_group_hash, page_group_equal, nullptr);
  if (g->slot_table == nullptr || g->page_table == nullptr) {
    if (g->slot_table) oahash_destroy(g->slot_table);
    if (g->page_table) oahash_destroy(g->page_table);
    // Both pointers go back to null, so a later mips_got_release does not destroy a table a second
    // time.
    g->slot_table = g->page_table = nullptr;
    out_of_memory();
    return false;
  }
  return true;
}

// local_dynamic_offset has three stages: -1 when no LDM pair was requested, -2 when
// mips_got_note_local has counted one, and a byte offset once place_tls_slot has placed it. Zero
// would read as a placed offset, so clearing the memory is not enough.
void clear_state(mips_got_state *g) {
  std::memset(static_cast<void *>(g), 0, sizeof(*g));
  g->local_dynamic_offset = -1;
}

// Gives the largest number of 64 KiB pages a span can touch when the base address is unknown. A
// single addend gives 0x1ffff >> 16 = 1; a distance of 1 gives 0x20000 >> 16 = 2, since the two
// addresses may lie on either side of a page boundary.
int64_t span_pages(const mips_addend_span *s) { return (s->high - s->low + 0x1ffff) >> 16; }

// Adds `delta` page slots to a group and to the GOT that counts them.
void add_pages(mips_got_page_group *group, mips_got_state *g, int64_t delta) {
  // The delta can be negative when two spans join. The sum is made in 64 bits and then narrowed,
  // and the group and its GOT change together so that page_count stays the sum of the groups'
  // pages.
  group->pages = static_cast<uint32_t>(group->pages + delta);
  g->page_count = static_cast<uint32_t>(g->page_count + delta);
}

// The address a TLS slot describes: the symbol's when it is defined in a
// section that reaches the output, else all ones.
tov_vma tls_symbol_value(mips_link_symbol *symbol) {
  const tov_link_hash_entry &h = symbol->elf.generic;
  if ((h.type == tov_link_hash_defined || h.type == tov_link_hash_defweak) &&
      h.def_section != nullptr && h.def_section->output_section != nullptr)
    return h.def_value + h.def_section->output_offset + h.def_section->output_section->vma;
  return MIPS_GOT_NO_OFFSET;
}

tov_vma got_output_address(const tov_section *got) {
  return got->output_section != nullptr ? got->output_section->vma + got->output_offset : 0;
}

// Stores one GOT word when it lies inside the contents.
bool put_got_word(tov *output, tov_section *got, tov_vma offset, tov_vma value) {
  // The end of the word is computed in 64 bits, so an offset near the top of the 32-bit range
  // cannot wrap round and pass the test.
  if (got->contents == nullptr || uint64_t{offset} + kSlotBytes > got->size) return false;
  output->target->write_data32(value, got->contents + offset);
  return true;
}

// A GOT entry that was never made: an error that fails the link.
tov_vma missing_entry(tov *input, mips_link_symbol *symbol) {
  _tov_error_handler("%B: no GOT entry was made for `%s'", input,
                     symbol != nullptr ? symbol->elf.generic.root.string : "a local symbol");
  tov_set_error(tov_error_bad_value);
  return MIPS_GOT_NO_OFFSET;
}

bool has_dynamic_sections(mips_link_table *t) { return t->elf.dynamic_sections_created; }

// ---------------------------------------------------------------------
// Walks of one GOT's slots.

struct tls_place_state {
  mips_got_state *g;
  // True when the link has a single GOT. The TLS offset of a global symbol is then kept in the
  // symbol; after a split the symbol may have a place in several GOTs, so it is kept in each slot
  // record.
  bool one_got;
};

// GD and LDM take a pair of words, IE one. A slot with both GD and IE takes three, the pair first;
// mips_got_tls_offset relies on that order.
void count_tls_next(mips_got_state *g, uint8_t kinds) {
  if (kinds & (MIPS_TLS_GD | MIPS_TLS_LDM)) g->tls_next += 2;
  if (kinds & MIPS_TLS_IE) g->tls_next += 1;
}

int place_tls_slot(void **slot, void *data) {
  auto *st = static_cast<tls_place_state *>(data);
  auto *s = static_cast<mips_got_slot *>(*slot);
  mips_got_state *g = st->g;
  // Slots without a TLS kind get their offsets elsewhere: from the dynamic symbol order, from
  // assign_global_offset, or on demand in mips_got_local_slot.
  if ((s->tls_kinds & (MIPS_TLS_GD | MIPS_TLS_LDM | MIPS_TLS_IE)) == 0) return 1;
  const int32_t next = static_cast<int32_t>(kSlotBytes * g->tls_next);
  if (is_global_slot(s) && st->one_got) {
    mips_link_symbol *h = s->symbol;
    // The master table holds one slot per input for the same symbol. The first one met places the
    // symbol and the flag makes the others pass, so the words are taken once.
    if (h->tls_kinds & MIPS_TLS_OFFSET_SET) return 1;
    h->tls_kinds |= MIPS_TLS_OFFSET_SET;
    h->tls_got_offset = static_cast<uint32_t>(next);
    // The symbol's own kinds are used, not those of this slot, since another input may have asked
    // for a different kind. With tls_next at 10 and kinds GD and IE, the offset is 40 and tls_next
    // becomes 13.
    count_tls_next(g, h->tls_kinds);
    return 1;
  }
  if (s->tls_kinds & MIPS_TLS_LDM) {
    // The first LDM slot fixes the pair for this GOT; later ones take the same offset without
    // advancing tls_next. Both -1 and -2 mean that it is not placed yet.
    if (g->local_dynamic_offset != -1 && g->local_dynamic_offset != -2) {
      s->offset = g->local_dynamic_offset;
      return 1;
    }
    g->local_dynamic_offset = next;
  }
  s->offset = next;
  count_tls_next(g, s->tls_kinds);
  return 1;
}

void place_tls_slots(mips_got_state *g, bool one_got) {
  tls_place_state st{g, one_got};
  oahash_traverse(g->slot_table, place_tls_slot, &st);
}

// Inserts `s` into the tables of `g` unless an equal slot is there: TRUE
// with *added when it went in; FALSE when memory ran out.
bool add_slot(mips_got_state *g, mips_got_slot *s, bool *added) {
  *added = false;
  // The record is entered by pointer, not copied, so an offset set through one table is also seen
  // through the others that hold it.
  void **slot = oahash_find_slot(g->slot_table, s, OAHASH_INSERT);
  if (slot == nullptr) {
    out_of_memory();
    return false;
  }
  // When an equal slot is present, the new record stays out and gets no offset from this GOT.
  // Lookups must therefore go through the GOT's table instead of keeping a pointer to the recorded
  // slot.
  if (*slot != OAHASH_EMPTY) return true;
  *slot = s;
  *added = true;
  return true;
}

// Counts a slot that joined a per-input GOT.
void count_slot(mips_got_state *g, const mips_got_slot *s) {
  // TLS words have a count of their own, so they are tested first and add nothing to the local or
  // global part. A global slot whose symbol class is NONE counts as local, which is why
  // classify_symbol must have run before slots are counted here.
  if (s->tls_kinds != 0) {
    if (s->tls_kinds & (MIPS_TLS_GD | MIPS_TLS_LDM)) g->tls_count += 2;
    if (s->tls_kinds & MIPS_TLS_IE) g->tls_count += 1;
  } else if (s->symbol_index >= 0 || s->symbol == nullptr ||
             s->symbol->global_got_class == MIPS_GOT_CLASS_NONE) {
    g->local_count += 1;
  } else {
    g->global_count += 1;
  }
}
}  // namespace

// ---------------------------------------------------------------------
// Predicates of relocation types.

bool mips_tls_ldm_reloc_p(uint32_t type) {
  // Each TLS access model has three relocation types, one each for the standard, MIPS16 and
  // microMIPS instruction encodings; the GOT treats them alike.
  return type == R_MIPS_TLS_LDM || type == R_MIPS16_TLS_LDM || type == R_MICROMIPS_TLS_LDM;
}
bool mips_tls_gd_reloc_p(uint32_t type) {
  return type == R_MIPS_TLS_GD || type == R_MIPS16_TLS_GD || type == R_MICROMIPS_TLS_GD;
}
bool mips_tls_gottprel_reloc_p(uint32_t type) {
  return type == R_MIPS_TLS_GOTTPREL || type == R_MIPS16_TLS_GOTTPREL ||
         type == R_MICROMIPS_TLS_GOTTPREL;
}
bool mips_tls_reloc_p(uint32_t type) {
  // The ranges rely on the numeric order of the relocation types. The last two microMIPS types lie
  // outside their range and are named one by one. Types that need no GOT slot are included too, so
  // mips_got_tls_offset tests again for the three models it can serve.
  return (type >= R_MIPS_TLS_DTPMOD32 && type <= R_MIPS_TLS_TPREL_LO16) ||
         (type >= R_MIPS16_TLS_GD && type <= R_MIPS16_TLS_TPREL_LO16) ||
         (type >= R_MICROMIPS_TLS_GD && type <= R_MICROMIPS_TLS_GOTTPREL) ||
         type == R_MICROMIPS_TLS_TPREL_HI16 || type == R_MICROMIPS_TLS_TPREL_LO16;
}

// Decides whether the dynamic linker may bind a symbol to another module's definition. The tests
// run from the strongest reason to the weakest: visibility, lack of a definition here, absence
// from the dynamic symbol table, the kind of output, and last the protected case.
mips_binding mips_symbol_binding(tov_link_info *info, mips_link_symbol *symbol) {
  using B = mips_binding;
  if (symbol == nullptr) return B::local;
  const tov_elf_link_hash_entry &h = symbol->elf;
  const uint32_t visibility = h.st_other & 3u;
  if (visibility == 1 || visibility == 2) return B::local;  // internal, hidden
  const bool defined =
      h.generic.type == tov_link_hash_defined || h.generic.type == tov_link_hash_defweak;
  // A common that became a definition is neither regular nor shared.
  if (!h.regular_def && (!defined || h.shared_def)) return B::preemptible;
  if (h.forced_local || h.dynamic_index == -1) return B::local;
  // In an executable, or with symbolic binding, a definition of our own wins over those of other
  // modules.
  if (!info->shared || info->symbolic) return B::local;
  if (visibility == 0) return B::preemptible;
  // Protected.
  if (!_tov_elf_type_is_function(h.elf_type)) return B::local;
  // A protected function has its own answer because calls can go to the local definition, while
  // its address may have to compare equal to the one another module uses. The caller says which of
  // the two matters.
  return B::protected_function;
}

bool mips_symbol_binds_locally(tov_link_info *info, mips_link_symbol *symbol,
                               bool protected_functions_local) {
  mips_binding b = mips_symbol_binding(info, symbol);
  return b == mips_binding::local ||
         (b == mips_binding::protected_function && protected_functions_local);
}

// ---------------------------------------------------------------------
// Creation and recording.

bool mips_got_make_sections(tov *dynobj, tov_link_info *info) {
  mips_link_table *t = mips_link_table_checked(info);
  if (t == nullptr) return false;  // the check set the error
  // A second call finds the section and does nothing, so callers need not track whether the GOT
  // has been made.
  if (t->dyn_got != nullptr) return true;
  constexpr uint32_t kFlags =
      SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_IN_MEMORY | SEC_LINKER_CREATED;
  tov_section *got = tov_append_section_with_flags(dynobj, ".got", kFlags);
  if (got == nullptr) return false;
  // The power 2 gives an alignment of 4 bytes, the size of one slot.
  got->alignment_power = 2;
  t->dyn_got = got;

  const tov_elf_backend *b = tov_elf_backend_of(dynobj);
  tov_link_hash_entry *h = nullptr;
  if (!_tov_generic_link_add_one_symbol(info, dynobj, "_GLOBAL_OFFSET_TABLE_", TOVSYM_GLOBAL, got,
                                        0, nullptr, false,
                                        b != nullptr && b->collect_constructors, &h))
    return false;
  // The cast relies on the generic entry standing at the start of the ELF hash entry.
  auto *eh = reinterpret_cast<tov_elf_link_hash_entry *>(h);
  // Marked as defined by a regular object; otherwise mips_symbol_binding could take the symbol for
  // one that another module provides.
  eh->regular_def = 1;
  eh->from_non_elf = 0;
  eh->elf_type = STT_OBJECT;
  t->elf.got_symbol = eh;
  if (info->shared && !tov_elf_add_dynamic_symbol(info, eh)) return false;

  auto *g = static_cast<mips_got_state *>(tov_pool_alloc(dynobj, sizeof(mips_got_state)));
  if (g == nullptr) return false;
  clear_state(g);
  if (!make_state_tables(g, false)) return false;
  // Published only after both tables exist, so recording_master never hands out a state without
  // tables.
  t->master_got = g;

  if (tov_elf_section_data_of(got) != nullptr)
    tov_elf_section_data_of(got)->this_hdr.sh_flags |= SHF_WRITE | SHF_ALLOC | SHF_MIPS_GPREL;

  // The loader writes the resolved addresses into .got.plt.
  tov_section *got_plt = tov_append_section_with_flags(dynobj, ".got.plt", kFlags | SEC_DATA);
  if (got_plt == nullptr) return false;
  t->dyn_got_plt = got_plt;
  return true;
}

bool mips_got_note_global(mips_link_symbol *symbol, tov *input, tov_link_info *info,
                          bool for_call, uint8_t tls_kind) {
  mips_got_state *g = recording_master(info);
  if (g == nullptr) return false;
  // The flag only ever goes from set to clear here: one use that is not a call is enough, whatever
  // the order of the requests. classify_symbol reads it to decide whether a protected function may
  // have a local slot.
  if (!for_call) symbol->got_calls_only = 0;
  // The global part of the GOT runs parallel to the end of the dynamic symbol table, so a symbol
  // that asks for a slot needs a dynamic index.
  if (symbol->elf.dynamic_index == -1) {
    const uint32_t visibility = symbol->elf.st_other & 3u;
    if (visibility == 1 || visibility == 2) _tov_elf_hide_link_symbol(info, &symbol->elf, true);
    if (!tov_elf_add_dynamic_symbol(info, &symbol->elf)) return false;
  }
  mips_got_slot key{};
  key.input = input;
  key.symbol_index = -1;
  key.symbol = symbol;
  bool made = false;
  mips_got_slot *s = find_or_make_slot(g->slot_table, key, input, &made);
  if (s == nullptr) return false;
  // No TLS words are counted here. Several inputs may name the same symbol, so mips_got_lay_out
  // counts them once per symbol from the symbol's own kinds.
  s->tls_kinds |= tls_kind;
  if (made && tls_kind == 0) symbol->global_got_class = MIPS_GOT_CLASS_NORMAL;
  return true;
}

bool mips_got_note_local(tov *input, int32_t symbol_index, tov_vma addend, tov_link_info *info,
                         uint8_t tls_kind) {
  mips_got_state *g = recording_master(info);
  if (g == nullptr) return false;
  mips_got_slot key{};
  key.input = input;
  key.symbol_index = symbol_index;
  key.value = addend;
  key.tls_kinds = tls_kind;
  bool made = false;
  mips_got_slot *s = find_or_make_slot(g->slot_table, key, input, &made);
  if (s == nullptr) return false;
  // A repeated request costs words only for a kind the slot lacks. GD followed by IE raises
  // tls_count by 2 and then by 1; another GD adds nothing. LDM needs no case here, because an LDM
  // slot never equals one of another kind.
  if (!made) {
    if ((tls_kind & MIPS_TLS_GD) && !(s->tls_kinds & MIPS_TLS_GD)) {
      s->tls_kinds |= MIPS_TLS_GD;
      g->tls_count += 2;
    }
    if ((tls_kind & MIPS_TLS_IE) && !(s->tls_kinds & MIPS_TLS_IE)) {
      s->tls_kinds |= MIPS_TLS_IE;
      g->tls_count += 1;
    }
    return true;
  }
  if (tls_kind != 0) {
    if (tls_kind & MIPS_TLS_IE) g->tls_count += 1;
    if (tls_kind & MIPS_TLS_GD) g->tls_count += 2;
    // One LDM pair is reserved for the whole link, by the first input that asks. The -2 keeps
    // later inputs from reserving again and still tells place_tls_slot that no offset exists.
    if ((tls_kind & MIPS_TLS_LDM) && g->local_dynamic_offset == -1) {
      g->tls_count += 2;
      g->local_dynamic_offset = -2;
    }
  } else {
    // A running count only: relocation hands out local slots by value.
    s->offset = static_cast<int32_t>(g->local_count);
    g->local_count += 1;
  }
  return true;
}

// Records that a page address near symbol plus addend is needed. Final addresses are unknown
// during the scan, so each group keeps ordered spans of addends, and their worst-case page counts
// add up to the slots to reserve.
bool mips_got_note_page(tov_link_info *info, tov *input, int32_t symbol_index, int64_t addend) {
  mips_got_state *g = recording_master(info);
  if (g == nullptr) return false;
  mips_got_page_group key{};
  key.input = input;
  key.symbol_index = symbol_index;
  void **slot = oahash_find_slot(g->page_table, &key, OAHASH_INSERT);
  if (slot == nullptr) {
    out_of_memory();
    return false;
  }
  if (*slot == OAHASH_EMPTY) {
    auto *group =
        static_cast<mips_got_page_group *>(tov_pool_alloc(input, sizeof(mips_got_page_group)));
    if (group == nullptr) {
      abandon_slot(g->page_table, slot);
      return false;
    }
    *group = key;
    *slot = group;
  }
  auto *group = static_cast<mips_got_page_group *>(*slot);

  // The index finds the first span that ends (with the reach of one
  // page) at or above the addend without walking the list: spans are
  // ordered and more than 0xffff apart, so it is the last span starting at
  // or below the addend when that one reaches it, else the next one.
  auto *index = static_cast<span_index *>(group->index);
  if (index == nullptr) {
    index = new (std::nothrow) span_index;
    if (index == nullptr) {
      out_of_memory();
      return false;
    }
    // The index comes from the heap while groups and spans come from the input's arena. It
    // therefore has to be deleted one by one, which mips_got_release does.
    group->index = index;
  }
  // With spans at 0 and 0x20000, addend 0x8000 first finds the upper span and steps back, since 0
  // + 0xffff reaches it. Addend 0x18000 is out of that reach, stays with the upper span and
  // extends it downwards.
  auto pos = index->upper_bound(addend);
  if (pos != index->begin() && std::prev(pos)->second->high + 0xffff >= addend) --pos;
  mips_addend_span *span = pos != index->end() ? pos->second : nullptr;
  // The addend is more than 0xffff away from both neighbours, so it starts a span of its own and
  // costs one page. The new span is linked in front of the one found, which keeps the list in
  // ascending order.
  if (span == nullptr || addend < span->low - 0xffff) {
    auto *n = static_cast<mips_addend_span *>(tov_pool_alloc(input, sizeof(mips_addend_span)));
    if (n == nullptr) return false;
    n->low = n->high = addend;
    n->next = span;
    mips_addend_span *before = pos != index->begin() ? std::prev(pos)->second : nullptr;
    (before != nullptr ? before->next : group->spans) = n;
    index->emplace_hint(pos, addend, n);
    add_pages(group, g, 1);
    return true;
  }
  int64_t old = span_pages(span);
  // Extending downwards cannot run into the previous span: had that one reached the addend, it
  // would have been chosen above. The map is keyed by the low end, so the entry is taken out
  // before the low end changes and put back under the new key.
  if (addend < span->low) {
    index->erase(pos);
    span->low = addend;
    index->emplace(addend, span);
  } else if (addend > span->high) {
    mips_addend_span *next = span->next;
    // Growing upwards may close the gap to the next span. The two are then joined, or the rule
    // that spans lie more than 0xffff apart would break and the index lookup with it. The addend
    // lies below next->low, so next->high is the new end.
    if (next != nullptr && addend >= next->low - 0xffff) {
      old += span_pages(next);
      span->high = next->high;
      span->next = next->next;
      index->erase(next->low);
    } else {
      span->high = addend;
    }
  }
  // Joining can lower the estimate. Spans 0..1 and 0x10001..0x10002 count 2 pages each; addend
  // 0x5000 joins them into 0..0x10002, which counts 3, so the delta is -1.
  const int64_t now = span_pages(span);
  if (now != old) add_pages(group, g, now - old);
  return true;
}

namespace {
int release_page_index(void **slot, void *) {
  auto *group = static_cast<mips_got_page_group *>(*slot);
  delete static_cast<span_index *>(group->index);
  group->index = nullptr;
  return 1;
}

int release_input_tables(void **slot, void *) {
  mips_got_state *g = static_cast<mips_input_got *>(*slot)->got_state;
  // Several map entries may name one merged GOT; its tables go once.
  if (g->slot_table != nullptr) oahash_destroy(g->slot_table);
  if (g->page_table != nullptr) oahash_destroy(g->page_table);
  g->slot_table = g->page_table = nullptr;
  return 1;
}
}  // namespace

// Frees only what came from the heap: span indexes, tables and the input map. Records and GOT
// states belong to arenas. Pointers are reset, so a second call finds nothing to do.
void mips_got_release(mips_got_state *master) {
  if (master == nullptr) return;
  // Every page group is in the master's table, also after a split.
  if (master->page_table != nullptr)
    oahash_traverse_noresize(master->page_table, release_page_index, nullptr);
  if (master->input_map != nullptr) {
    oahash_traverse_noresize(master->input_map, release_input_tables, nullptr);
    oahash_destroy(master->input_map);
    master->input_map = nullptr;
  }
  if (master->slot_table != nullptr) oahash_destroy(master->slot_table);
  if (master->page_table != nullptr) oahash_destroy(master->page_table);
  master->slot_table = master->page_table = nullptr;
}

// ---------------------------------------------------------------------
// Layout.

namespace {

// Carries the running sums through the symbol and slot walks of mips_got_lay_out.
struct layout_walk {
  tov_link_info *info;
  mips_got_state *g;
  uint32_t tls_total;
  uint32_t relocs;
  bool failed;
};

// Settles where each symbol's slot goes once binding is known. A symbol that cannot be preempted
// moves from the global to the local part and loses its class; one that was there only for
// relocations needs no local slot in exchange.
bool classify_symbol(mips_link_symbol *h, void *data) {
  auto *w = static_cast<layout_walk *>(data);
  if (h->global_got_class == MIPS_GOT_CLASS_NONE) return true;
  if (h->elf.dynamic_index == -1 || mips_symbol_binds_locally(w->info, h, h->got_calls_only)) {
    if (h->global_got_class != MIPS_GOT_CLASS_RELOC_ONLY) w->g->local_count += 1;
    h->global_got_class = MIPS_GOT_CLASS_NONE;
    return true;
  }
  w->g->global_count += 1;
  if (h->global_got_class == MIPS_GOT_CLASS_RELOC_ONLY) w->g->reloc_only_count += 1;
  return true;
}

// Runs over symbols rather than slots, so a symbol used by ten inputs still adds its words once.
bool count_symbol_tls(mips_link_symbol *h, void *data) {
  auto *w = static_cast<layout_walk *>(data);
  if (h->tls_kinds & MIPS_TLS_GD) w->tls_total += 2;
  if (h->tls_kinds & MIPS_TLS_IE) w->tls_total += 1;
  return true;
}

bool count_symbol_tls_relocs(mips_link_symbol *h, void *data) {
  auto *w = static_cast<layout_walk *>(data);
  w->relocs += mips_tls_dynamic_reloc_count(w->info, h->tls_kinds, h);
  return true;
}

int count_slot_tls_relocs(void **slot, void *data) {
  auto *w = static_cast<layout_walk *>(data);
  auto *s = static_cast<mips_got_slot *>(*slot);
  // Slots of global symbols are skipped, as count_symbol_tls_relocs counts those per symbol;
  // counting them here as well would add them again for each input.
  if (s->input != nullptr && s->symbol_index != -1)
    w->relocs += mips_tls_dynamic_reloc_count(w->info, s->tls_kinds, nullptr);
  return 1;
}

struct rebuild_state {
  oahash_table *table;
  bool failed;
  bool needed;
};

int find_indirect_slot(void **slot, void *data) {
  auto *st = static_cast<rebuild_state *>(data);
  auto *s = static_cast<mips_got_slot *>(*slot);
  if (is_global_slot(s) && (s->symbol->elf.generic.type == tov_link_hash_indirect ||
                            s->symbol->elf.generic.type == tov_link_hash_warning)) {
    st->needed = true;
    // Zero ends the walk, since one such slot is enough to require a new table.
    return 0;
  }
  return 1;
}

int move_resolved_slot(void **slot, void *data) {
  auto *st = static_cast<rebuild_state *>(data);
  auto *s = static_cast<mips_got_slot *>(*slot);
  if (is_global_slot(s)) {
    uint32_t steps = 0;
    mips_link_symbol *h = s->symbol;
    // Indirect and warning entries may be chained, so the links are followed until a real symbol
    // is reached. The step counter ends the walk with an error when it wraps, and a missing link
    // does the same.
    while (h->elf.generic.type == tov_link_hash_indirect ||
           h->elf.generic.type == tov_link_hash_warning) {
      TOV_ASSERT(kModule, h->global_got_class == MIPS_GOT_CLASS_NONE);
      h = mips_link_symbol_of(h->elf.generic.link);
      if (h == nullptr || ++steps == 0) {
        st->failed = true;
        tov_set_error(tov_error_bad_value);
        return 0;
      }
    }
    // Changing the symbol changes the slot's hash, so its position in the old table is no longer
    // valid. For that reason the slots go into a new table instead of being altered where they
    // are.
    s->symbol = h;
  }
  void **dst = oahash_find_slot(st->table, s, OAHASH_INSERT);
  if (dst == nullptr) {
    st->failed = true;
    out_of_memory();
    return 0;
  }
  if (*dst == OAHASH_EMPTY) *dst = s;
  return 1;
}

// Global slots of indirect and warning symbols move to the symbols they
// stand for; slots that then meet an equal one are dropped.
bool resolve_indirect_slots(mips_got_state *g) {
  rebuild_state st{nullptr, false, false};
  oahash_traverse_noresize(g->slot_table, find_indirect_slot, &st);
  // Without indirect or warning symbols the existing table stays, which saves the rebuild.
  if (!st.needed) return true;
  st.table = oahash_try_create(oahash_slot_count(g->slot_table), master_slot_hash,
                               master_slot_equal, nullptr);
  if (st.table == nullptr) {
    out_of_memory();
    return false;
  }
  oahash_traverse_noresize(g->slot_table, move_resolved_slot, &st);
  if (st.failed) {
    oahash_destroy(st.table);
    return false;
  }
  // The old table goes only after the new one is complete. The records are shared between the two
  // and live on in their arenas.
  oahash_destroy(g->slot_table);
  g->slot_table = st.table;
  return true;
}

// The page-slot estimate: one page per 64 KiB of allocated input, and five more.
uint32_t page_estimate(tov_link_info *info, const mips_link_table *t) {
  if (t->vxworks_mode) return 0;
  uint64_t sum = 0;
  for (tov *in = info->inputs; in != nullptr; in = in->next_input)
    for (tov_section *s = in->sections; s != nullptr; s = s->next)
      if (s->flags & SEC_ALLOC) sum += (uint64_t{s->size} + 15) & ~uint64_t{15};
  // Sections are rounded up to 16 bytes each before they are added. A sum of 0x32000 gives 3 + 5 =
  // 8 pages. The caller takes the smaller of this and the count from the recorded addends.
  const uint64_t pages = (sum >> 16) + 5;
  return static_cast<uint32_t>(std::min<uint64_t>(pages, UINT32_MAX));
}

// ---------------------------------------------------------------------
// The split.

struct split_state {
  tov *output;
  tov_link_info *info;
  mips_link_table *table;
  mips_got_state *master;
  // The GOT that holds a slot for every global symbol. Its global part is addressed through
  // dynamic symbol indexes, which only one GOT can follow.
  mips_got_state *primary;
  // The newest secondary GOT and head of their chain; the older ones follow through next.
  mips_got_state *current;
  // The number of slots one GOT may have, without the reserved ones.
  uint32_t slot_limit;
  uint32_t page_limit;
  // The global symbols of the whole link, charged in full to the primary GOT.
  uint32_t global_count;
  bool failed;
};

// Returns the GOT of an input, making an empty one on first use. The map entry is filled and
// stored last, so a failure leaves no half-made GOT in the map.
mips_got_state *got_for_input_make(split_state *st, tov *input) {
  mips_input_got key{input, nullptr};
  void **slot = oahash_find_slot(st->master->input_map, &key, OAHASH_INSERT);
  if (slot == nullptr) {
    out_of_memory();
    return nullptr;
  }
  if (*slot != OAHASH_EMPTY) return static_cast<mips_input_got *>(*slot)->got_state;
  auto *entry = static_cast<mips_input_got *>(tov_pool_alloc(st->output, sizeof(mips_input_got)));
  auto *g = static_cast<mips_got_state *>(tov_pool_alloc(st->output, sizeof(mips_got_state)));
  if (entry == nullptr || g == nullptr) {
    abandon_slot(st->master->input_map, slot);
    return nullptr;
  }
  clear_state(g);
  // Not a usable slot number yet; split_got sets the real start once it knows the order of the
  // GOTs.
  g->local_next = MIPS_GOT_NO_OFFSET;
  if (!make_state_tables(g, true)) {
    abandon_slot(st->master->input_map, slot);
    return nullptr;
  }
  entry->input = input;
  entry->got_state = g;
  *slot = entry;
  return g;
}

int distribute_slot(void **slot, void *data) {
  auto *st = static_cast<split_state *>(data);
  auto *s = static_cast<mips_got_slot *>(*slot);
  mips_got_state *g = got_for_input_make(st, s->input);
  bool added = false;
  if (g == nullptr || !add_slot(g, s, &added)) {
    st->failed = true;
    return 0;
  }
  // Counted only when it went in, so the counts always match the contents of the table.
  if (added) count_slot(g, s);
  return 1;
}

int distribute_page_group(void **slot, void *data) {
  auto *st = static_cast<split_state *>(data);
  auto *group = static_cast<mips_got_page_group *>(*slot);
  mips_got_state *g = got_for_input_make(st, group->input);
  if (g == nullptr) {
    st->failed = true;
    return 0;
  }
  void **dst = oahash_find_slot(g->page_table, group, OAHASH_INSERT);
  if (dst == nullptr) {
    out_of_memory();
    st->failed = true;
    return 0;
  }
  if (*dst == OAHASH_EMPTY) {
    *dst = group;
    // A group belongs to one input, so groups from different inputs never coincide and their pages
    // simply add up, here as in move_group_into.
    g->page_count += group->pages;
  }
  return 1;
}

struct merge_move {
  mips_got_state *to;
  bool failed;
};

int move_slot_into(void **slot, void *data) {
  auto *m = static_cast<merge_move *>(data);
  auto *s = static_cast<mips_got_slot *>(*slot);
  bool added = false;
  if (!add_slot(m->to, s, &added)) {
    m->failed = true;
    return 0;
  }
  // A symbol that both GOTs use is already there and is not counted again. The merged GOT can
  // therefore turn out smaller than try_merge estimated, but not larger.
  if (added) count_slot(m->to, s);
  return 1;
}

int move_group_into(void **slot, void *data) {
  auto *m = static_cast<merge_move *>(data);
  auto *group = static_cast<mips_got_page_group *>(*slot);
  void **dst = oahash_find_slot(m->to->page_table, group, OAHASH_INSERT);
  if (dst == nullptr) {
    out_of_memory();
    m->failed = true;
    return 0;
  }
  if (*dst == OAHASH_EMPTY) {
    *dst = group;
    m->to->page_count += group->pages;
  }
  return 1;
}

// 1 merged, 0 refused, -1 failed.
int try_merge(split_state *st, mips_input_got *entry, mips_got_state *from, mips_got_state *to) {
  // The pages of a merged GOT never need more than the link-wide estimate, so the sum is capped by
  // it.
  const uint64_t pages =
      std::min<uint64_t>(st->page_limit, uint64_t{from->page_count} + to->page_count);
  // The primary must have room for the global symbols of the whole link, whichever inputs were
  // merged into it. Any other GOT needs only its own; a symbol that both sides use counts twice
  // here, which errs on the large side.
  const uint64_t globals = to == st->primary ? uint64_t{st->global_count}
                                             : uint64_t{from->global_count} + to->global_count;
  const uint64_t estimate = pages + uint64_t{from->local_count} + to->local_count +
                            from->tls_count + to->tls_count + globals;
  if (estimate > st->slot_limit) return 0;
  // Changing this one map entry is enough. A GOT takes in others only after its own entry was
  // visited, so no second entry can name `from` yet.
  entry->got_state = to;
  merge_move m{to, false};
  oahash_traverse_noresize(from->slot_table, move_slot_into, &m);
  if (!m.failed) oahash_traverse_noresize(from->page_table, move_group_into, &m);
  if (m.failed) return -1;
  oahash_destroy(from->slot_table);
  oahash_destroy(from->page_table);
  // Null tables mark the state as emptied.
  from->slot_table = from->page_table = nullptr;
  return 1;
}

// Packs greedily: the first GOT that fits becomes the primary, later ones are tried against the
// primary and then against the newest secondary, and what fits neither starts a new secondary.
// Older secondaries are not tried again.
int merge_input_got(void **slot, void *data) {
  auto *st = static_cast<split_state *>(data);
  auto *entry = static_cast<mips_input_got *>(*slot);
  mips_got_state *g = entry->got_state;
  // Entries of GOTs merged earlier in this walk name their new GOT.
  if (g->slot_table == nullptr) return 1;
  // TLS words come after the global part. In the primary that part holds the symbols of the whole
  // link, so a GOT with TLS slots is charged for all of them before it may become or join the
  // primary.
  const uint64_t estimate = std::min<uint64_t>(st->page_limit, g->page_count) +
                            uint64_t{g->local_count} + g->tls_count +
                            (g->tls_count != 0 ? st->global_count : g->global_count);
  if (estimate <= st->slot_limit && st->primary == nullptr) {
    st->primary = g;
    return 1;
  }
  if (estimate <= st->slot_limit) {
    int r = try_merge(st, entry, g, st->primary);
    if (r < 0) {
      st->failed = true;
      return 0;
    }
    if (r > 0) return 1;
  }
  if (st->current != nullptr) {
    int r = try_merge(st, entry, g, st->current);
    if (r < 0) {
      st->failed = true;
      return 0;
    }
    if (r > 0) return 1;
  }
  g->next = st->current;
  st->current = g;
  return 1;
}

struct class_walk {
  uint8_t to;
};

int set_slot_class(void **slot, void *data) {
  auto *c = static_cast<class_walk *>(data);
  auto *s = static_cast<mips_got_slot *>(*slot);
  // Symbols of class NONE have been moved to the local part, and the split must not turn them back
  // into global ones.
  if (is_global_slot(s) && s->symbol->global_got_class != MIPS_GOT_CLASS_NONE)
    s->symbol->global_got_class = c->to;
  return 1;
}

int forbid_lazy_stub(void **slot, void *data) {
  auto *t = static_cast<mips_link_table *>(data);
  auto *s = static_cast<mips_got_slot *>(*slot);
  // Clearing the flag together with the count makes sure that a symbol found in several secondary
  // GOTs lowers lazy_stub_count only once.
  if (is_global_slot(s) && s->symbol->lazy_stub_needed) {
    s->symbol->lazy_stub_needed = 0;
    t->lazy_stub_count -= 1;
  }
  return 1;
}

struct global_offset_walk {
  tov_link_info *info;
  mips_link_table *table;
  mips_got_state *g;
  uint32_t relocs;
};

// Used for secondary GOTs, whose global slots do not follow the dynamic symbol order. They are
// numbered in table order, and the resulting offset is kept in the slot record, where
// mips_got_global_offset finds it.
int assign_global_offset(void **slot, void *data) {
  auto *w = static_cast<global_offset_walk *>(data);
  auto *s = static_cast<mips_got_slot *>(*slot);
  if (s->tls_kinds != 0)
    w->relocs += mips_tls_dynamic_reloc_count(w->info, s->tls_kinds,
                                              is_global_slot(s) ? s->symbol : nullptr);
  if (is_global_slot(s) && s->symbol->global_got_class != MIPS_GOT_CLASS_NONE) {
    s->offset = static_cast<int32_t>(kSlotBytes * w->g->local_next++);
    const tov_elf_link_hash_entry &h = s->symbol->elf;
    // The word needs a dynamic relocation when the output is shared, or when the definition comes
    // only from a shared library.
    if (w->info->shared ||
        (has_dynamic_sections(w->table) && h.shared_def && !h.regular_def))
      w->relocs += 1;
  }
  return 1;
}

// The index of the first slot behind a GOT. After the split local_count is no plain count but the
// absolute index where the local part ends, so the sum gives a position within the whole section.
uint32_t range_end(const mips_got_state *g) { return g->local_count + g->global_count + g->tls_count; }

bool split_got(tov *output, tov_link_info *info, mips_link_table *t, uint32_t pages) {
  mips_got_state *master = t->master_got;
  split_state st{};
  st.output = output;
  st.info = info;
  st.table = t;
  st.master = master;
  master->input_map = oahash_try_create(1, input_map_hash, input_map_equal, nullptr);
  if (master->input_map == nullptr) {
    out_of_memory();
    return false;
  }
  // Slots go first and page groups second; each step creates the GOT of an input that has none
  // yet. Merging starts only when both are complete, because it decides from the final counts.
  oahash_traverse(master->slot_table, distribute_slot, &st);
  if (!st.failed) oahash_traverse(master->page_table, distribute_page_group, &st);
  if (st.failed) return false;

  st.slot_limit = MIPS_GOT_MAX_BYTES / kSlotBytes - t->reserved_got_count;
  st.page_limit = pages;
  st.global_count = master->global_count;
  oahash_traverse(master->input_map, merge_input_got, &st);
  if (st.failed) return false;

  // No input's GOT was small enough to be the primary, or there was none. An empty one is made so
  // that the global symbols have a place.
  if (st.primary == nullptr) {
    auto *g = static_cast<mips_got_state *>(tov_pool_alloc(output, sizeof(mips_got_state)));
    if (g == nullptr) return false;
    clear_state(g);
    if (!make_state_tables(g, true)) return false;
    st.primary = g;
  }
  mips_got_state *primary = st.primary;
  master->next = primary;
  primary->next = st.current;
  {
    // The output file is mapped to the primary as well. mips_got_local_slot falls back on this
    // entry for an input that recorded no slots of its own.
    mips_input_got key{output, nullptr};
    void **slot = oahash_find_slot(master->input_map, &key, OAHASH_INSERT);
    if (slot == nullptr) {
      out_of_memory();
      return false;
    }
    TOV_ASSERT(kModule, *slot == OAHASH_EMPTY);
    if (*slot == OAHASH_EMPTY) {
      auto *entry =
          static_cast<mips_input_got *>(tov_pool_alloc(output, sizeof(mips_input_got)));
      if (entry == nullptr) {
        abandon_slot(master->input_map, slot);
        return false;
      }
      entry->input = output;
      entry->got_state = primary;
      *slot = entry;
    }
  }

  // Every GOT lists the global symbols its inputs use; the primary holds
  // them all, and those only the secondary GOTs use are relocation-only.
  master->reloc_only_count = master->global_count - primary->global_count;
  // Overwrites the primary's own count, so the number of relocation-only symbols had to be taken
  // before it.
  primary->global_count = master->global_count;
  class_walk cw{MIPS_GOT_CLASS_RELOC_ONLY};
  // The order of the two walks matters: every symbol is first marked relocation-only, then those
  // in the primary are set back to normal. The other way round, the second walk would wipe out the
  // first.
  oahash_traverse(master->slot_table, set_slot_class, &cw);
  cw.to = MIPS_GOT_CLASS_NORMAL;
  oahash_traverse(primary->slot_table, set_slot_class, &cw);

  // The master's counts make the range behind it end at 0, so the gp
  // bias of the primary GOT is 0.
  master->local_count = 0u - primary->global_count;
  master->global_count = primary->global_count;
  master->tls_count = 0;
  // The ring starts with the master alone; the loop below inserts each GOT directly behind it.
  master->next = master;

  uint32_t assign = 0;
  mips_got_state *g = primary;
  while (g != nullptr) {
    assign += t->reserved_got_count;
    // With 2 reserved slots, a primary of 10 local, 3 page, 5 global and 4 TLS slots gets
    // local_next 2, local_count 2 + 10 + 3 = 15 and an end of 24. The next GOT then starts its
    // local slots at 26.
    g->local_next = assign;
    g->local_count += assign + std::min(pages, g->page_count);
    assign = range_end(g);
    mips_got_state *old_next = g->next;
    // Each GOT goes in front of the one laid out before it, so next names the preceding GOT and
    // the primary's next is the master. mips_got_gp_bias depends on that order, and master->next
    // ends up as the last GOT in the section.
    g->next = master->next;
    master->next = g;
    g->tls_next = g->local_count + g->global_count;
    place_tls_slots(g, false);
    g = old_next;
    // Only GOTs behind the primary get here, since g has already moved on. A symbol with a slot in
    // one of them loses its lazy stub.
    if (g != nullptr) oahash_traverse(g->slot_table, forbid_lazy_stub, t);
  }
  t->dyn_got->size = uint64_t{range_end(master->next)} * kSlotBytes;

  global_offset_walk w{info, t, nullptr, 0};
  // Stops before the primary, the one GOT whose next is the master. Its global slots are found by
  // dynamic symbol index and get no offsets here.
  for (g = master->next; g->next != master; g = g->next) {
    // local_next serves for a moment as the cursor for global slots. It must be restored, because
    // mips_got_local_slot later hands out local slots from it.
    const uint32_t saved = g->local_next;
    g->local_next = g->local_count;
    w.g = g;
    oahash_traverse(g->slot_table, assign_global_offset, &w);
    TOV_ASSERT(kModule, g->local_next - g->local_count <= g->global_count);
    g->local_next = saved;
    if (info->shared) {
      TOV_ASSERT(kModule, g->local_next == range_end(g->next) + t->reserved_got_count);
      // The loader adjusts the local part of the primary GOT by itself, but knows nothing of the
      // secondary ones. In a shared output each of their local slots therefore needs a relocation
      // of its own.
      w.relocs += g->local_count - g->local_next;
    }
  }
  if (w.relocs != 0) mips_dynamic_reloc_reserve(output, info, w.relocs);
  return true;
}
}  // namespace

// The steps build on each other: indirect symbols are resolved, symbols are divided into local and
// global, pages and TLS words are added, and only then is the size known that decides on a split.
// TLS slots are placed last, because they lie behind the final local and global counts.
bool mips_got_lay_out(tov *output, tov_link_info *info) {
  mips_link_table *t = mips_link_table_checked(info);
  if (t == nullptr) return false;  // the check set the error
  tov_section *got = t->dyn_got;
  if (got == nullptr) return true;
  mips_got_state *g = t->master_got;
  // Layout adds to counts already in the state and so must run only once; a cursor other than 0
  // would mean that it has run before.
  TOV_ASSERT(kModule, g->local_next == 0);
  t->reserved_got_count = t->vxworks_mode ? 3 : 2;
  g->local_count += t->reserved_got_count;
  g->local_next = t->reserved_got_count;

  if (!resolve_indirect_slots(g)) return false;

  layout_walk w{info, g, 0, 0, false};
  mips_link_table_walk(t, classify_symbol, &w);

  // Both numbers are upper bounds, one from the size of the input and one from the recorded
  // addends, so the smaller is enough.
  const uint32_t pages = std::min(page_estimate(info, t), g->page_count);
  g->local_count += pages;

  uint64_t size = got->size + (uint64_t{g->local_count} + g->global_count) * kSlotBytes;
  mips_link_table_walk(t, count_symbol_tls, &w);
  // Words for local symbols and the LDM pair were counted while recording; those of global symbols
  // join here, once per symbol.
  g->tls_count += w.tls_total;
  size += uint64_t{g->tls_count} * kSlotBytes;
  got->size = size;

  if (t->vxworks_mode) {
    // One relocation for every slot except the reserved ones. The VxWorks path ends here, without
    // a split and without placing TLS slots.
    const uint32_t n = g->global_count + g->local_count - t->reserved_got_count;
    if (info->shared && n != 0) mips_dynamic_reloc_reserve(output, info, n);
    return true;
  }
  if (size > MIPS_GOT_MAX_BYTES) return split_got(output, info, t, pages);

  g->tls_next = g->global_count + g->local_count;
  place_tls_slots(g, true);
  w.relocs = 0;
  oahash_traverse(g->slot_table, count_slot_tls_relocs, &w);
  mips_link_table_walk(t, count_symbol_tls_relocs, &w);
  if (w.relocs != 0) mips_dynamic_reloc_reserve(output, info, w.relocs);
  return true;
}

// ---------------------------------------------------------------------
// Offsets.

mips_got_state *mips_got_for_input(mips_got_state *master, tov *input) {
  if (master == nullptr) return nullptr;
  // Without a map the link has one GOT, and the master serves each input. With a map, null means
  // that this input has no GOT of its own, and the caller chooses the fallback.
  if (master->input_map == nullptr) return master;
  mips_input_got key{input, nullptr};
  auto *entry = static_cast<mips_input_got *>(oahash_find(master->input_map, &key));
  return entry != nullptr ? entry->got_state : nullptr;
}

mips_got_slot *mips_got_local_slot(tov *output, tov_link_info *info, tov *input, tov_vma value,
                                   uint32_t symbol_index, mips_link_symbol *symbol,
                                   uint32_t type) {
  mips_link_table *t = mips_link_table_checked(info);
  if (t == nullptr || t->master_got == nullptr || t->dyn_got == nullptr) {
    missing_entry(input, symbol);
    return nullptr;
  }
  mips_got_state *g = mips_got_for_input(t->master_got, input);
  if (g == nullptr) g = mips_got_for_input(t->master_got, output);
  if (g == nullptr) {
    _tov_assert_failed(kModule, __LINE__);
    missing_entry(input, symbol);
    return nullptr;
  }
  TOV_ASSERT(kModule, symbol == nullptr || symbol->global_got_class == MIPS_GOT_CLASS_NONE);

  // Without TLS the key is the address alone, so relocations from different inputs or symbols that
  // need the same value share one slot in this GOT.
  mips_got_slot key{};
  key.input = nullptr;
  key.symbol_index = -1;
  key.value = value;
  if (mips_tls_reloc_p(type)) {
    key.input = input;
    if (mips_tls_ldm_reloc_p(type)) {
      // The index and value 0 must match what was recorded for LDM, since the master's rules
      // compare both even for LDM slots.
      key.symbol_index = 0;
      key.value = 0;
      key.tls_kinds = MIPS_TLS_LDM;
    } else if (symbol == nullptr) {
      key.symbol_index = static_cast<int32_t>(symbol_index);
      // The TLS slot of a local symbol is looked up with addend 0, so it is found only when it was
      // recorded with addend 0.
      key.value = 0;
    } else {
      key.symbol = symbol;
    }
    // TLS slots were counted and placed during layout, so they are only looked up here; making one
    // now would have no space behind it.
    auto *s = static_cast<mips_got_slot *>(oahash_find(g->slot_table, &key));
    if (s == nullptr) {
      _tov_assert_failed(kModule, __LINE__);
      missing_entry(input, symbol);
    }
    return s;
  }

  bool made = false;
  mips_got_slot *s = find_or_make_slot(g->slot_table, key, output, &made);
  if (s == nullptr || !made) return s;
  // Local slots are handed out on first use, in the order of the relocations, from the range
  // reserved in layout.
  s->offset = static_cast<int32_t>(kSlotBytes * g->local_next++);
  // With local_count 15, slot 14 is the last one: taking it moves the cursor to 15, which still
  // passes. One more would move it to 16 and run into the global part.
  if (g->local_next > g->local_count) {
    // The record stays in the table after a failure. A later request for the same value finds it
    // with offset -1, which mips_got_local_offset turns into MIPS_GOT_NO_OFFSET.
    s->offset = -1;
    _tov_error_handler("not enough GOT space for local GOT entries");
    tov_set_error(tov_error_bad_value);
    return nullptr;
  }
  if (!put_got_word(output, t->dyn_got, static_cast<tov_vma>(s->offset), value)) {
    s->offset = -1;
    _tov_error_handler("%B: GOT slot at 0x%lx lies outside .got", input,
                       static_cast<unsigned long>(kSlotBytes * (g->local_next - 1)));
    tov_set_error(tov_error_bad_value);
    return nullptr;
  }
  return s;
}

tov_vma mips_got_local_offset(tov *output, tov *input, tov_link_info *info, tov_vma value,
                              uint32_t symbol_index, mips_link_symbol *symbol, uint32_t type) {
  mips_got_slot *s = mips_got_local_slot(output, info, input, value, symbol_index, symbol, type);
  if (s == nullptr) return MIPS_GOT_NO_OFFSET;
  if (mips_tls_reloc_p(type)) {
    // A global symbol's TLS slots in a link with one GOT are placed in the
    // symbol, not in the slot record.
    mips_link_table *t = mips_link_table_of(info);
    if (is_global_slot(s) && t->master_got->input_map == nullptr) {
      if (!(s->symbol->tls_kinds & MIPS_TLS_OFFSET_SET)) return missing_entry(input, symbol);
      return mips_got_tls_offset(output, s->symbol->tls_got_offset, &s->symbol->tls_kinds, type,
                                 info, s->symbol, value);
    }
    if (s->offset < 0) return missing_entry(input, symbol);
    return mips_got_tls_offset(output, static_cast<tov_vma>(s->offset), &s->tls_kinds, type,
                               info, symbol, value);
  }
  if (s->offset < 0) return MIPS_GOT_NO_OFFSET;
  return static_cast<tov_vma>(s->offset);
}

tov_vma mips_got_global_offset(tov *file, tov *input, mips_link_symbol *symbol, uint32_t type,
                               tov_link_info *info) {
  mips_link_table *t = mips_link_table_checked(info);
  if (t == nullptr || t->master_got == nullptr || t->dyn_got == nullptr)
    return missing_entry(input, symbol);
  mips_got_state *master = t->master_got;
  const bool tls = mips_tls_reloc_p(type);
  tov_vma offset;
  mips_got_state *g = master;
  if (master->input_map != nullptr && input != nullptr) {
    TOV_ASSERT(kModule, symbol->elf.dynamic_index != -1);
    g = mips_got_for_input(master, input);
    if (g == nullptr) return missing_entry(input, symbol);
  }
  // Secondary GOTs, and TLS slots after a split, keep their offsets in slot records. Plain slots
  // of the primary are computed from the dynamic symbol index below.
  if (master->input_map != nullptr && input != nullptr && (g->next != master || tls)) {
    mips_got_slot key{};
    key.input = input;
    key.symbol_index = -1;
    key.symbol = symbol;
    auto *s = static_cast<mips_got_slot *>(oahash_find(g->slot_table, &key));
    // Offset 0 belongs to a reserved slot, so it can never be a symbol's and counts as missing,
    // just like -1.
    if (s == nullptr || s->offset <= 0) return missing_entry(input, symbol);
    offset = static_cast<tov_vma>(s->offset);
    if (tls)
      offset = mips_got_tls_offset(file, offset, &s->tls_kinds, type, info, symbol,
                                   tls_symbol_value(symbol));
  } else {
    // The primary GOT is the input's here, or the last of the ring (the
    // one whose next is the master) when no input is named.
    if (master->input_map != nullptr && input == nullptr) {
      g = master->next;
      while (g->next != master) g = g->next;
    }
    // The dynamic index that matches the first global slot, as set by mips_dynsym_sort; sorting
    // must therefore come before offsets are asked for.
    const int32_t base = master->first_global_symbol != nullptr
                             ? master->first_global_symbol->elf.dynamic_index
                             : 0;
    if (tls) {
      offset = mips_got_tls_offset(file, symbol->tls_got_offset, &symbol->tls_kinds, type, info,
                                   symbol, tls_symbol_value(symbol));
    } else {
      // A symbol without a global slot would be addressed outside the
      // global part of the GOT.
      if (symbol->global_got_class == MIPS_GOT_CLASS_NONE || symbol->elf.dynamic_index < base)
        return missing_entry(input, symbol);
      // With base 50, local_count 15 and a symbol at index 57, the slot is 7 + 15 = 22 and the
      // offset 88.
      offset = (static_cast<tov_vma>(symbol->elf.dynamic_index - base) + g->local_count) *
               kSlotBytes;
    }
  }
  if (offset == MIPS_GOT_NO_OFFSET) return offset;
  if (uint64_t{offset} + kSlotBytes > t->dyn_got->size) return missing_entry(input, symbol);
  return offset;
}

// Fills the TLS words of a slot on the first call and returns the offset for the requested model
// on each call. The caller passes the kinds of the slot or of the symbol, whichever holds the
// offset, since the done mark is kept there.
tov_vma mips_got_tls_offset(tov *output, tov_vma got_offset, uint8_t *tls_kinds, uint32_t type,
                            tov_link_info *info, mips_link_symbol *symbol, tov_vma value) {
  mips_link_table *t = mips_link_table_checked(info);
  if (t == nullptr || t->dyn_got == nullptr) return MIPS_GOT_NO_OFFSET;
  const bool gd = mips_tls_gd_reloc_p(type), ldm = mips_tls_ldm_reloc_p(type),
             ie = mips_tls_gottprel_reloc_p(type);
  if (!gd && !ldm && !ie) {
    _tov_assert_failed(kModule, __LINE__);
    return MIPS_GOT_NO_OFFSET;
  }
  tov_section *got = t->dyn_got;
  // Index 0 means that the relocation names no symbol and refers to this module. The condition is
  // the same as in mips_tls_dynamic_reloc_count and the two must change together, or the records
  // written would not match the space reserved.
  uint32_t index = 0;
  if (symbol != nullptr && has_dynamic_sections(t) &&
      (info->shared || !symbol->elf.forced_local) &&
      (symbol->elf.dynamic_index != -1 || symbol->elf.forced_local) &&
      (!info->shared || !mips_symbol_binds_locally(info, symbol, false)) &&
      symbol->elf.dynamic_index > 0)
    index = static_cast<uint32_t>(symbol->elf.dynamic_index);

  // Writing twice would also append the relocations twice, so the mark lets only the first call
  // through.
  if (!(*tls_kinds & MIPS_TLS_DONE)) {
    // An undefined weak symbol that is not visible outside can never be given a definition at run
    // time, so its words need no relocation.
    const bool undef_weak_hidden = symbol != nullptr &&
                                   (symbol->elf.st_other & 3u) != 0 &&
                                   symbol->elf.generic.type == tov_link_hash_undefweak;
    const bool need_relocs = (info->shared || index != 0) && !undef_weak_hidden;
    TOV_ASSERT(kModule, value != MIPS_GOT_NO_OFFSET || (index != 0 && need_relocs) ||
                            (symbol != nullptr &&
                             symbol->elf.generic.type == tov_link_hash_undefweak));
    const tov_vma tls_base = t->elf.tls_section != nullptr ? t->elf.tls_section->vma : 0;
    const tov_vma got_address = got_output_address(got);
    tov_section *rel = need_relocs ? mips_dynamic_reloc_section(t, false) : nullptr;
    auto add_reloc = [&](tov_vma slot, uint32_t rtype) {
      if (rel == nullptr) return;
      // Records are appended in call order, with reloc_count as the next free index. The place is
      // the run-time address of the GOT word, not its offset.
      mips_dynamic_reloc_write(output, rel, rel->reloc_count++, index, rtype, got_address + slot);
    };
    tov_vma o = got_offset;
    if (*tls_kinds & MIPS_TLS_GD) {
      if (need_relocs) {
        add_reloc(o, R_MIPS_TLS_DTPMOD32);
        // A preemptible symbol leaves its offset to the loader as well. Otherwise only the module
        // number is unknown and the offset is written now: a symbol 0x10 into the TLS segment
        // gives 0x10 - 0x8000 = 0xffff8010.
        if (index != 0) add_reloc(o + 4, R_MIPS_TLS_DTPREL32);
        else put_got_word(output, got, o + 4, value - (tls_base + 0x8000));
      } else {
        // The module number of the executable itself is always 1, so both words are final and no
        // relocation is needed.
        put_got_word(output, got, o, 1);
        put_got_word(output, got, o + 4, value - (tls_base + 0x8000));
      }
      // Moves past the GD pair, so an IE word in the same slot lands at got_offset + 8.
      o += 8;
    }
    if (*tls_kinds & MIPS_TLS_IE) {
      if (need_relocs) {
        // With a relocation the word is only the addend, so it holds the plain distance from the
        // TLS base, or 0 when a symbol is named. Without one it is the final thread-pointer
        // offset, bias included: 0x10 becomes 0xffff9010.
        put_got_word(output, got, o, index != 0 ? 0 : value - tls_base);
        add_reloc(o, R_MIPS_TLS_TPREL32);
      } else {
        put_got_word(output, got, o, value - (tls_base + 0x7000));
      }
    }
    if (*tls_kinds & MIPS_TLS_LDM) {
      // LDM describes the module and no single symbol, so the offset word is 0. Only the module
      // number differs: 1 in an executable, left to the loader in a shared output.
      put_got_word(output, got, got_offset + 4, 0);
      if (!info->shared) put_got_word(output, got, got_offset, 1);
      else add_reloc(got_offset, R_MIPS_TLS_DTPMOD32);
    }
    *tls_kinds |= MIPS_TLS_DONE;
  }
  if (ie) {
    TOV_ASSERT(kModule, (*tls_kinds & MIPS_TLS_IE) != 0);
    // The IE word stands behind the GD pair when the slot has both, in line with the order used
    // for writing.
    return (*tls_kinds & MIPS_TLS_GD) ? got_offset + 8 : got_offset;
  }
  TOV_ASSERT(kModule, (*tls_kinds & (gd ? MIPS_TLS_GD : MIPS_TLS_LDM)) != 0);
  return got_offset;
}

tov_vma mips_got_gp_bias(tov *, mips_got_state *master, tov *input) {
  if (master == nullptr || master->input_map == nullptr) return 0;
  mips_got_state *g = mips_got_for_input(master, input);
  // An input without a GOT of its own uses the primary, whose bias is 0 as well.
  if (g == nullptr) return 0;
  if (g->next == nullptr) {
    _tov_assert_failed(kModule, __LINE__);
    return 0;
  }
  // next names the GOT laid out before this one, so its end is where this one begins. If the
  // primary ends at slot 24, the second GOT has a bias of 96 bytes; for the primary the master's
  // counts add up to 0.
  return range_end(g->next) * kSlotBytes;
}

tov_vma mips_got_index_to_gp_offset(tov_link_info *info, tov *output, tov *input,
                                    tov_vma got_offset) {
  mips_link_table *t = mips_link_table_checked(info);
  if (t == nullptr || t->dyn_got == nullptr) return got_offset;
  // The result is relative to the gp the input's code will use, which is the output's gp moved by
  // the bias of that input's GOT. The same word therefore has a different offset when seen from an
  // input with another GOT.
  return got_output_address(t->dyn_got) + got_offset -
         (mips_elf_gp_value(output) + mips_got_gp_bias(output, t->master_got, input));
}

// A plain query: unlike mips_got_global_offset it reports no error when the symbol has no placed
// slot in this GOT. An offset of 0 would be a reserved slot and counts as none.
tov_vma mips_got_symbol_slot_in(mips_got_state *got, tov *input, mips_link_symbol *symbol) {
  if (got == nullptr || got->slot_table == nullptr) return MIPS_GOT_NO_OFFSET;
  mips_got_slot key{};
  key.input = input;
  key.symbol_index = -1;
  key.symbol = symbol;
  auto *s = static_cast<mips_got_slot *>(oahash_find(got->slot_table, &key));
  if (s == nullptr || s->offset <= 0) return MIPS_GOT_NO_OFFSET;
  return static_cast<tov_vma>(s->offset);
}

tov_vma mips_got_plt_gp_offset(tov_link_info *info, mips_link_symbol *symbol) {
  mips_link_table *t = mips_link_table_checked(info);
  if (t == nullptr || t->dyn_got_plt == nullptr || symbol->plt_slots == nullptr ||
      symbol->plt_slots->got_plt_index == MIPS_PLT_NONE) {
    _tov_assert_failed(kModule, __LINE__);
    return 0;
  }
  const tov_vma slot = got_output_address(t->dyn_got_plt) + 4 * symbol->plt_slots->got_plt_index;
  tov_elf_link_hash_entry *gs = t->elf.got_symbol;
  tov_vma gotsym = 0;
  if (gs != nullptr && gs->generic.def_section != nullptr &&
      gs->generic.def_section->output_section != nullptr)
    gotsym = gs->generic.def_value + gs->generic.def_section->output_offset +
             gs->generic.def_section->output_section->vma;
  // The distance from _GLOBAL_OFFSET_TABLE_ to the symbol's word in .got.plt. When that symbol has
  // no place in the output its address counts as 0, and the result is the absolute address of the
  // word.
  return slot - gotsym;
}

// ---------------------------------------------------------------------
// Dynamic symbols and relocations.

namespace {
// The global GOT symbols fill the end of the dynamic symbol table. Normal ones are numbered
// downwards from a dividing index and relocation-only ones upwards from it, while the rest grow
// from the start.
struct sort_state {
  mips_link_symbol *low;
  uint32_t min_got_index;
  uint32_t max_reloc_only_index;
  uint32_t next_non_got_index;
};

bool sort_symbol(mips_link_symbol *h, void *data) {
  auto *st = static_cast<sort_state *>(data);
  // Symbols outside the dynamic symbol table take no number.
  if (h->elf.dynamic_index == -1) return true;
  switch (h->global_got_class) {
    case MIPS_GOT_CLASS_NONE:
      h->elf.dynamic_index = static_cast<int32_t>(st->next_non_got_index++);
      break;
    case MIPS_GOT_CLASS_NORMAL:
      TOV_ASSERT(kModule, h->tls_kinds == 0);
      h->elf.dynamic_index = static_cast<int32_t>(--st->min_got_index);
      // Numbers fall, so the latest normal symbol always has the lowest index and replaces the
      // earlier choice.
      st->low = h;
      break;
    default:
      TOV_ASSERT(kModule, h->tls_kinds == 0);
      // The two indexes are equal only while no symbol of either GOT class has been seen. A
      // relocation-only symbol is then the lowest for now; a normal one that follows takes its
      // place.
      if (st->max_reloc_only_index == st->min_got_index) st->low = h;
      h->elf.dynamic_index = static_cast<int32_t>(st->max_reloc_only_index++);
      break;
  }
  return true;
}
}  // namespace

uint32_t mips_count_section_dynsyms(tov *output, tov_link_info *info) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  // Section symbols are needed in the dynamic table only when the output can be moved at load
  // time.
  if (!info->shared && (t == nullptr || !t->relocatable_executable)) return 0;
  const tov_elf_backend *b = tov_elf_backend_of(output);
  uint32_t n = 0;
  for (tov_section *s = output->sections; s != nullptr; s = s->next)
    if ((s->flags & SEC_ALLOC) && !(s->flags & SEC_EXCLUDE) &&
        !(b != nullptr && b->skip_section_dynsym != nullptr &&
          b->skip_section_dynsym(output, info, s)))
      ++n;
  return n;
}

bool mips_dynsym_sort(tov *output, tov_link_info *info) {
  mips_link_table *t = mips_link_table_checked(info);
  if (t == nullptr) return false;  // the check set the error
  mips_got_state *g = t->master_got;
  const uint32_t count = t->elf.dynamic_symbol_count;
  if (count == 0 || g == nullptr) return true;
  sort_state st{};
  // With 20 symbols, 8 global slots and 3 of them relocation-only, both start at 17.
  // Relocation-only symbols take 17 to 19, normal ones 16 down to 12, and 20 - 12 = 8 matches
  // global_count.
  st.min_got_index = st.max_reloc_only_index = count - g->reloc_only_count;
  // Index 0 is the null symbol that ELF requires, and the section symbols come right behind it.
  st.next_non_got_index = mips_count_section_dynsyms(output, info) + 1;
  mips_link_table_walk(t, sort_symbol, &st);
  TOV_ASSERT(kModule, st.next_non_got_index <= st.min_got_index);
  TOV_ASSERT(kModule, st.max_reloc_only_index == count);
  TOV_ASSERT(kModule, count - st.min_got_index == g->global_count);
  g->first_global_symbol = st.low;
  return true;
}

uint32_t mips_tls_dynamic_reloc_count(tov_link_info *info, uint8_t tls_kinds,
                                      mips_link_symbol *symbol) {
  mips_link_table *t = mips_link_table_of(info);
  if (t == nullptr) return 0;
  uint32_t index = 0;
  if (symbol != nullptr && has_dynamic_sections(t) &&
      (info->shared || !symbol->elf.forced_local) &&
      (symbol->elf.dynamic_index != -1 || symbol->elf.forced_local) &&
      (!info->shared || !mips_symbol_binds_locally(info, symbol, false)) &&
      symbol->elf.dynamic_index > 0)
    index = static_cast<uint32_t>(symbol->elf.dynamic_index);
  const bool undef_weak_hidden = symbol != nullptr && (symbol->elf.st_other & 3u) != 0 &&
                                 symbol->elf.generic.type == tov_link_hash_undefweak;
  if (!((info->shared || index != 0) && !undef_weak_hidden)) return 0;
  uint32_t n = 0;
  // With a symbol index both words of the pair are left to the loader; without one only the module
  // number is.
  if (tls_kinds & MIPS_TLS_GD) n += index != 0 ? 2 : 1;
  if (tls_kinds & MIPS_TLS_IE) n += 1;
  // In an executable the module number is known to be 1, so the LDM pair needs no relocation
  // there.
  if ((tls_kinds & MIPS_TLS_LDM) && info->shared) n += 1;
  return n;
}

void mips_dynamic_reloc_write(tov *output, tov_section *rel_section, uint32_t record_index,
                              uint32_t symbol_index, uint32_t type, tov_vma offset) {
  // A REL record has 8 bytes, the place and the info word. The position is computed in 64 bits, so
  // a large index cannot wrap and pass the bounds test.
  const uint64_t at = uint64_t{record_index} * 8;
  if (rel_section == nullptr || rel_section->contents == nullptr || at + 8 > rel_section->size) {
    _tov_assert_failed(kModule, __LINE__);
    return;
  }
  output->target->write_data32(offset, rel_section->contents + at);
  // The info word holds the symbol index above the 8-bit type: index 5 with type 3 gives 0x503.
  // There is no addend field; the addend is whatever stands in the relocated word.
  output->target->write_data32((symbol_index << 8) | (type & 0xff), rel_section->contents + at + 4);
}
