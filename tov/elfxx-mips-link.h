// The MIPS link table and its entries.
//
// Every link whose output goes through a MIPS vector keeps its global
// symbols in a `mips_link_table`: the ELF link table (tov/elflink.h) first,
// then what the MIPS back end needs while it scans relocations
// (tov/elfxx-mips-scan.cc), lays out the global offset table
// (tov/elfxx-mips-got.cc), makes stubs and PLT entries and writes dynamic
// sections.  Its entries are `mips_link_symbol` records, the ELF entry
// first.  The emulation sets three switches of the table (PLTs and copy
// relocations, 32-bit-only microMIPS instructions, the relocation type of
// exception-handling pointers); every MIPS link hook first checks that the
// link's table carries the MIPS target id 0x11.
//
// The MIPS private data of every section of a MIPS object is a
// `mips_section_extra`: the ELF section data and one more pointer.
//
// This header also declares the backend-table hooks of the MIPS link: the
// table constructor, the section-data hook, the relocation scan, the
// dynamic-section creator, the sizing hooks and the two finishing hooks
// (tov/elfxx-mips-dynamic.cc).
#pragma once

#include <cstdint>

#include "tov/elf.h"
#include "tov/elflink.h"
#include "tov/tov.h"

struct mips_got_state;
struct mips_t9_load_stub;
struct oahash_table;

// The target id of the MIPS link table.
constexpr uint32_t MIPS_ELF_TARGET_ID = 0x11;

// The ECOFF external-symbol record of one symbol, completed for `.mdebug`
// output.  `file_index` -2: not filled yet; -1: no file.  Only a link with
// `.mdebug` output makes these, one per symbol, on first use.
struct mips_ecoff_external {
  unsigned jump_table : 1;
  unsigned cobol_main : 1;
  unsigned weak_external : 1;
  unsigned reserved : 13;
  int32_t file_index;
  // The embedded local-symbol record.
  int32_t string_index;
  uint32_t value;
  unsigned symbol_type : 6;
  unsigned storage_class : 5;
  unsigned symbol_reserved : 1;
  unsigned index : 20;
};

// One per symbol that may need a PLT entry or a lazy-binding stub.  Each
// offset is all ones (0xffffffff) while absent.
struct mips_plt_slots {
  uint32_t stub_offset;        // of the lazy-binding stub in .MIPS.stubs
  uint32_t standard_offset;    // of the standard entry, behind the PLT header
  uint32_t compressed_offset;  // of the compressed entry, behind the standard ones
  uint32_t got_plt_index;      // of the .got.plt slot
  bool wants_standard;
  bool wants_compressed;
};
constexpr uint32_t MIPS_PLT_NONE = 0xffffffffu;

// Classes of a symbol's global GOT slot.
enum : uint8_t {
  MIPS_GOT_CLASS_NORMAL = 0,       // a global slot relocations use
  MIPS_GOT_CLASS_RELOC_ONLY = 1,   // present only because dynamic relocations name it
  MIPS_GOT_CLASS_NONE = 2,         // no global slot
};

// TLS kinds of a symbol or GOT slot.
enum : uint8_t {
  MIPS_TLS_GD = 0x1,          // general dynamic: two slots
  MIPS_TLS_LDM = 0x2,         // local dynamic: two slots shared by the GOT
  MIPS_TLS_IE = 0x4,          // initial exec: one slot
  MIPS_TLS_OFFSET_SET = 0x40, // the symbol's TLS offset is assigned
  MIPS_TLS_DONE = 0x80,       // the TLS slots are written
};

struct mips_link_symbol {
  tov_elf_link_hash_entry elf;
  // Null while not filled (as a record whose `file_index` is -2).
  mips_ecoff_external *ecoff_external;
  mips_t9_load_stub *t9_stub;
  // The symbol's PLT and lazy-stub record, or null.  (The ELF entry's
  // `plt` word is too narrow for a host pointer; this field stands for it.)
  mips_plt_slots *plt_slots;
  tov_section *mips16_entry_stub;    // .mips16.fn.
  tov_section *mips16_call_stub;     // .mips16.call.
  tov_section *mips16_call_fp_stub;  // .mips16.call.fp.
  // R_MIPS_32, R_MIPS_REL32 and R_MIPS_64 relocations against the symbol
  // that may become dynamic relocations.
  uint32_t dynamic_reloc_candidates;
  uint32_t tls_got_offset;  // of the TLS slots in a link with one GOT
  uint8_t tls_kinds;
  unsigned global_got_class : 2;
  unsigned got_calls_only : 1;
  unsigned dynamic_reloc_in_readonly : 1;
  unsigned static_reloc_seen : 1;
  unsigned address_taken : 1;
  unsigned mips16_entry_stub_needed : 1;
  unsigned non_pic_branch_seen : 1;
  unsigned lazy_stub_needed : 1;
  unsigned plt_is_address : 1;
  // PLT entry kinds the relocation scan saw jumps ask for (R_MIPS_26 the
  // standard one, the MIPS16 and microMIPS jumps the compressed one).  They
  // wait here for the PLT sizing, which makes the symbol's `plt_slots`
  // record only when the link has PLTs: a static link makes none.
  unsigned plt_wants_standard : 1;
  unsigned plt_wants_compressed : 1;
};
// One exists per global symbol of the link.
static_assert(sizeof(mips_link_symbol) == 176, "mips_link_symbol grew");

// Makes a stub section: (stub section name, input section or null,
// output section) -> the new section or null.
typedef tov_section *(*mips_add_stub_section_fn)(const char *name, tov_section *input_section,
                                                 tov_section *output_section);

struct mips_link_table {
  tov_elf_link_hash_table elf;
  uint32_t procedure_count;   // IRIX compatibility only
  uint32_t compact_rel_size;  // IRIX compatibility only
  bool rld_obj_head_mode;
  mips_link_symbol *rld_map_symbol;
  bool use_plts_and_copy_relocs;  // switch
  bool insn32;                    // switch
  bool vxworks_mode;
  bool small_data_overflow_reported;
  tov_section *dyn_rela_bss;
  tov_section *dyn_bss;
  tov_section *dyn_plt_relocs;
  tov_section *dyn_plt_relocs_unloaded;
  tov_section *dyn_got_plt;
  tov_section *dyn_plt;
  tov_section *dyn_stubs;
  tov_section *dyn_got;
  mips_got_state *master_got;
  uint32_t plt_header_size;
  uint32_t plt_standard_entry_size;
  uint32_t plt_compressed_entry_size;
  uint32_t plt_standard_next;
  uint32_t plt_compressed_next;
  uint32_t plt_got_next;
  uint32_t lazy_stub_count;
  uint32_t lazy_stub_size;
  uint32_t reserved_got_count;  // 2 (3 in VxWorks mode), set by the GOT layout
  tov_section *t9_stub_text_section;
  oahash_table *t9_stubs;
  mips_add_stub_section_fn add_stub_section;
  uint32_t eh_reloc_type;  // switch: what R_MIPS_EH stands for, 249 or 248
  // MIPS16 stub sections ever attached to a symbol of the table (moves
  // between symbols not counted): while it is 0 no symbol has one.
  uint32_t mips16_stubs_attached;
};

// The MIPS private data of every section of a MIPS descriptor.
struct mips_section_extra {
  tov_elf_section_data elf;
  void *extra_contents;  // .pdr discard marks, the copy of .MIPS.options
};

// ---------------------------------------------------------------------
// Reaching the table.

// The MIPS table of a link, or null when the link's table is not one
// (no ELF table, or another target id).  No assertion.
mips_link_table *mips_link_table_of(tov_link_info *info);
// The same for a hook: a link whose table is not the MIPS one reports an
// assertion (tov/elfxx-mips) and a message, sets "Bad value" and gets null.
mips_link_table *mips_link_table_checked(tov_link_info *info);

inline mips_link_symbol *mips_link_symbol_of(tov_link_hash_entry *entry) {
  return reinterpret_cast<mips_link_symbol *>(entry);
}
inline mips_link_symbol *mips_link_symbol_of(tov_elf_link_hash_entry *entry) {
  return reinterpret_cast<mips_link_symbol *>(entry);
}
// Follows indirect and warning links to the entry they stand for (null
// when a chain does not end: a loop in the table).
mips_link_symbol *mips_link_symbol_real(tov_link_info *info, mips_link_symbol *symbol);

// Walks every entry of the table (tov_link_hash_walk over the ELF part).
typedef bool (*mips_link_walk_fn)(mips_link_symbol *symbol, void *data);
void mips_link_table_walk(mips_link_table *table, mips_link_walk_fn fn, void *data);

// ---------------------------------------------------------------------
// Constructors and switches.

// The `create_link_hash_table` operation of the MIPS vectors.
tov_link_hash_table *_tov_mips_elf_alloc_link_table(tov *output);
// The VxWorks form (no vector the registry offers uses it).
tov_link_hash_table *_tov_mips_elf_vxworks_alloc_link_table(tov *output);
// The `free_link_hash_table` operation: releases the GOT tables, the
// t9-load stubs and the table itself.
void _tov_mips_elf_free_link_table(tov_link_hash_table *table);
tov_hash_entry *_tov_mips_elf_new_link_symbol(tov_hash_entry *entry, tov_hash_table *table,
                                              const char *name);

// Switches of the emulation; each acts only for a MIPS link table.
void _tov_mips_elf_enable_plt_and_copy_relocs(tov_link_info *info);
void _tov_mips_elf_set_insn32_and_eh_reloc(tov_link_info *info, bool insn32,
                                           uint32_t eh_reloc_type);
// The emulation's stub-section maker.
void _tov_mips_elf_set_add_stub_section(tov_link_info *info, mips_add_stub_section_fn fn);

// Makes the record with all offsets absent and stores it in *slot;
// allocated from the arena of `owner`.  Null on allocation failure.
mips_plt_slots *mips_plt_slots_new(tov *owner, mips_plt_slots **slot);

// The `init_new_section` operation of the MIPS vectors: attaches a zeroed
// `mips_section_extra`, then the ELF section set-up.
bool _tov_mips_elf_attach_section_data(tov *file, tov_section *section);
inline mips_section_extra *mips_section_extra_of(const tov_section *section) {
  return static_cast<mips_section_extra *>(section->format_data);
}

// ---------------------------------------------------------------------
// Hooks of the backend table (the relocation scan: tov/elfxx-mips-scan.cc;
// sizing and finishing: tov/elfxx-mips-dynamic.cc).

// `scan_relocs`: records what the link needs for each relocation of one
// input section (GOT slots, page slots, stubs and PLT needs, dynamic
// relocation candidates).  `relocs` holds the section's relocation count
// of records.
bool _tov_mips_elf_scan_input_relocs(tov *input, tov_link_info *info, tov_section *section,
                                     const tov_elf_internal_reloc *relocs);
// `scan_rel_table_quick`: the same for a section whose relocations are one
// little-endian REL table read in place (`count` 8-byte records at
// `records`), where every relocation takes the quick road of a link that
// is neither shared nor VxWorks.  True when all are recorded (each symbol
// index then below `symbol_limit`); false, with nothing reported, when the
// section must take the general path, which sets again any mark set here.
bool _tov_mips_elf_scan_rel_table_quick(tov *input, tov_link_info *info, tov_section *section,
                                        const uint8_t *records, uint32_t count,
                                        uint32_t symbol_limit);
// The same with an explicit end.
bool mips_elf_scan_relocs_range(tov *input, tov_link_info *info, tov_section *section,
                                const tov_elf_internal_reloc *relocs,
                                const tov_elf_internal_reloc *relend);
// `create_dynamic_sections`: makes .got, .rel.dyn, .MIPS.stubs, the
// loader map .rld_map of an executable with _DYNAMIC_LINKING and __RLD_MAP,
// and the generic .plt, .rel.plt and .dynbss; sets the PLT entry sizes.
bool _tov_mips_elf_create_dynamic_sections(tov *dynobj, tov_link_info *info);
// `size_sections_always`: `.reginfo` gets its 24 bytes.
bool _tov_mips_elf_presize_sections(tov *output, tov_link_info *info);
// `adjust_dynamic_symbol`: a function only called through the GOT gets a
// lazy-binding stub, a function whose address non-PIC code takes (or
// jumps to) a PLT entry, data a shared object defines and non-PIC code
// references a copy relocation into .dynbss.  FALSE with "non-dynamic
// relocations refer to dynamic symbol %s" when copy relocations are not
// allowed.
bool _tov_mips_elf_settle_dynamic_symbol(tov_link_info *info, tov_elf_link_hash_entry *entry);
// `size_dynamic_sections`: .interp, the PLT header, the dynamic relocations
// of the symbols, the lazy stubs, the GOT, the zeroed contents of the
// linker-made sections of the dynamic object (empty ones get SEC_EXCLUDE)
// and, with dynamic sections, the MIPS dynamic tags.  In a link without
// dynamic sections it also orders the GOT symbols (mips_dynsym_sort).
bool _tov_mips_elf_lay_out_dynamic_sections(tov *output, tov_link_info *info);
// `finish_dynamic_symbol`: writes a dynamic symbol's PLT entry (with its
// .got.plt slot and JUMP_SLOT record) or lazy-binding stub, its GOT slots
// (and their dynamic relocations in secondary GOTs), its copy relocation,
// and adjusts its `.dynsym` fields.  FALSE with a message naming the
// symbol when a dynamic index does not fit its stub or an entry has no
// place in its section.
bool _tov_mips_elf_emit_dynamic_symbol_entries(tov *output, tov_link_info *info,
                                               tov_elf_link_hash_entry *entry,
                                               tov_elf_internal_symbol *symbol);
// `finish_dynamic_sections`: fills the dynamic tag values, writes the
// reserved words of every GOT (0 and 0x80000000) and gives `.got`'s output
// section entry size 4, makes the dynamic relocations of the local slots of
// secondary GOTs, sorts `.rel.dyn` and writes the PLT header.
bool _tov_mips_elf_complete_dynamic_sections(tov *output, tov_link_info *info);

// The dynamic tags of a MIPS dynamic output, all with value 0 for the
// finishing step to fill: DT_MIPS_RLD_MAP (not shared), DT_DEBUG
// (executables), DT_TEXTREL (when text relocations were counted; the
// mark is cleared to be set again as they are written), DT_PLTGOT, the
// .rel.dyn tags when it has a size, DT_MIPS_RLD_VERSION, DT_MIPS_FLAGS,
// DT_MIPS_BASE_ADDRESS, DT_MIPS_LOCAL_GOTNO, DT_MIPS_SYMTABNO,
// DT_MIPS_UNREFEXTNO, DT_MIPS_GOTSYM, and the PLT tags when .plt has a
// size.  (VxWorks mode has .rela.dyn tags instead of the MIPS ones.)
bool mips_elf_add_dynamic_tags(tov *output, tov_link_info *info);

// Fills the values of the dynamic tags at the end of the final link (the
// GOT's and the symbol table's counts, addresses of .got, .got.plt and
// .rel.plt, DT_MIPS_RLD_VERSION 1, DT_MIPS_FLAGS RHF_NOTPOT, the base
// address, DT_STRSZ, DT_RELSZ from the records written); DT_TEXTREL
// without text relocations and DT_MIPS_RLD_MAP without its symbol are
// removed, the later entries moving down.
bool mips_elf_fill_dynamic_tags(tov *output, tov_link_info *info);

// Sorts the records of `.rel.dyn` written so far after its leading null
// record: by symbol index, then by offset (unsigned).
void mips_sort_dynamic_relocs(tov *output, tov_section *rel);

// The forms of a lazy-binding stub.
enum mips_lazy_stub_form : uint8_t {
  MIPS_LAZY_STUB_STANDARD,        // 16 bytes, 20 when big
  MIPS_LAZY_STUB_MICROMIPS,       // 12 bytes, 16 when big
  MIPS_LAZY_STUB_MICROMIPS_INSN32,  // 16 bytes, 20 when big
};
// The bytes of the lazy-binding stub of dynamic symbol `index` into
// `out` (room for 20): load the resolver from the GOT's first slot, save
// the return address, call it with the index in $24.  A big stub (links
// of more than 0x10000 dynamic symbols) loads the high half with lui.
// microMIPS instructions go out as halfwords, high half first.  The
// size written, or 0 when the index does not fit the form (above 0xffff
// without big, or bit 31 set).
uint32_t mips_lazy_stub_bytes(uint8_t *out, uint32_t index, mips_lazy_stub_form form, bool big,
                              void (*put16)(uint32_t, void *), void (*put32)(uint32_t, void *));

// `.rel.dyn` of the dynamic object, made when missing and `create` is set.
tov_section *mips_dynamic_reloc_section(mips_link_table *table, bool create);
// Reserves `count` dynamic relocation records (and the null record first).
void mips_dynamic_reloc_reserve(tov *owner, tov_link_info *info, uint32_t count);
// Reserves the dynamic relocations the word relocations against one
// symbol will need (the dynamic sizing walks every symbol); gives the
// symbol a dynamic index and a relocation-only GOT slot when it had none.
// FALSE when the dynamic index cannot be given.
bool mips_reserve_symbol_dynamic_relocs(mips_link_symbol *symbol, tov_link_info *info);
// TRUE only in VxWorks shared links for __GOTT_BASE__ and __GOTT_INDEX__.
bool mips_is_gott_symbol(tov_link_info *info, mips_link_symbol *symbol);
// Writes the dynamic relocation of a word relocation that is resolved at
// load time; FALSE (with "Bad value" and a message) when it cannot.
bool mips_elf_create_dynamic_relocation(tov *output, tov_link_info *info,
                                        const tov_elf_internal_reloc *reloc,
                                        mips_link_symbol *symbol, tov_section *symbol_section,
                                        tov_vma symbol_value, tov_vma *addend,
                                        tov_section *input_section);
