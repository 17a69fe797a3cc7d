// The settings and state of one link, shared by the object-file library and
// the linker: the link-information record `tov_link_info` and the table of
// operations the library calls back into the linker, `tov_link_callbacks`.
//
// The linker owns the one instance of each (`lk_link_info` in lk/config.h,
// `lk_link_callbacks` with the link callbacks); the library reads the
// settings while it resolves symbols and writes the output, and reaches the
// linker only through the callbacks table.
//
// The second half of the header is the generic linker (tov/linker.cc): the
// link hash table with its undefined list and lookups, the symbol-resolution
// state machine every format's symbol adder goes through, the archive search
// through the symbol map, the already-linked table of link-once sections,
// common placement and the version-script lookup.
#pragma once

#include <cstdint>

#include "tov/hash.h"
#include "tov/tov.h"

struct tov;
struct tov_section;
struct tov_hash_table;
struct tov_link_hash_table;
struct tov_link_hash_entry;

// 2-bit strip setting.
enum tov_strip_mode : unsigned {
  TOV_STRIP_NONE = 0,
  TOV_STRIP_DEBUGGER = 1,  // debugging symbols only
  TOV_STRIP_SOME = 2,      // all but the names in `keep_set`
  TOV_STRIP_ALL = 3,
};

// 2-bit discard setting for local symbols.
enum tov_discard_mode : unsigned {
  TOV_DISCARD_SEC_MERGE = 0,  // temporary locals of merged sections only
  TOV_DISCARD_NONE = 1,
  TOV_DISCARD_LOCALS = 2,     // temporary (compiler-made) locals
  TOV_DISCARD_ALL = 3,        // every local symbol
};

// 2-bit report setting for unresolved symbols (in objects, in shared libs).
enum tov_report_mode : unsigned {
  TOV_REPORT_UNSET = 0,
  TOV_REPORT_IGNORE = 1,
  TOV_REPORT_WARN = 2,
  TOV_REPORT_ERROR = 3,
};

// The form of the link's `.eh_frame_hdr`: none, the sorted search table
// of FDEs (--eh-frame-hdr), or the header of compact frame tables (set
// when an input carries `.eh_frame_entry` tables).
enum tov_eh_hdr_form : unsigned {
  TOV_EH_HDR_NONE = 0,
  TOV_EH_HDR_TABLE = 1,
  TOV_EH_HDR_COMPACT = 2,
};

struct tov_link_info;

// The linker's operations, in slot order.  Each answers true to go on and
// false to fail the library's current operation, unless noted.
struct tov_link_callbacks {
  // An archive member is about to be linked because of `name`; the
  // callback may substitute another descriptor through `substitute`.
  bool (*add_archive_element)(tov_link_info *info, tov *member, const char *name, tov **substitute);
  // A second strong definition of `entry`.
  bool (*multiple_definition)(tov_link_info *info, tov_link_hash_entry *entry, tov *file,
                              tov_section *section, uint32_t value);
  // A common symbol meets a common, a definition or an indirect symbol.
  bool (*multiple_common)(tov_link_info *info, tov_link_hash_entry *entry, tov *file, int type,
                          uint32_t size);
  // An element of a constructor set.
  bool (*add_to_set)(tov_link_info *info, tov_link_hash_entry *entry, int reloc_code, tov *file,
                     tov_section *section, uint32_t value);
  // A global constructor or destructor was found.
  bool (*constructor)(tov_link_info *info, bool is_constructor, const char *name, tov *file,
                      tov_section *section, uint32_t value);
  // A warning attached to a symbol is due.
  bool (*warning)(tov_link_info *info, const char *warning, const char *symbol, tov *file,
                  tov_section *section, uint32_t address);
  // An undefined reference; false stops the link.
  bool (*undefined_symbol)(tov_link_info *info, const char *name, tov *file, tov_section *section,
                           uint32_t address, bool is_error);
  // A relocation value does not fit.
  bool (*reloc_overflow)(tov_link_info *info, tov_link_hash_entry *entry, const char *name,
                         const char *reloc_name, uint32_t addend, tov *file, tov_section *section,
                         uint32_t address);
  // A relocation that may be wrong.
  bool (*reloc_dangerous)(tov_link_info *info, const char *message, tov *file, tov_section *section,
                          uint32_t address);
  // A relocation against a symbol that has no definition.
  bool (*unattached_reloc)(tov_link_info *info, const char *name, tov *file, tov_section *section,
                           uint32_t address);
  // A noticed symbol was added (every symbol while `notice_all` is set).
  bool (*notice)(tov_link_info *info, tov_link_hash_entry *entry, tov *file, tov_section *section,
                 uint32_t value, unsigned flags, const char *string);
  // Printers with the linker's message directives: error stream, standard
  // output, map file.
  void (*print_error)(const char *format, ...);
  void (*print_info)(const char *format, ...);
  void (*print_map)(const char *format, ...);
  // May force a new segment for `section`; answers whether it does.
  bool (*override_segment_assignment)(tov_link_info *info, tov *output, void *current_segment,
                                      tov_section *section, bool is_new_segment);
};

// The settings and state of one link.  The switches are single bits; the
// options that set them are the linker's.
struct tov_link_info {
  unsigned shared : 1;                    // shared output
  unsigned executable : 1;                // executable output
  unsigned pie : 1;                       // position-independent executable
  unsigned relocatable : 1;               // relocatable output (-r)
  unsigned symbolic : 1;                  // bind global references locally
  unsigned export_dynamic : 1;            // export all dynamic symbols
  unsigned create_default_symver : 1;     // create default symbol versions
  unsigned gc_sections : 1;               // garbage-collect sections
  unsigned notice_all : 1;                // every symbol goes to `notice`
  unsigned loading_plugin_outputs : 1;    // the inputs being added come from plug-ins
  unsigned strip_discarded : 1;           // strip symbols of discarded sections
  unsigned dynamic_data : 1;              // all data symbols dynamic
  unsigned dynamic : 1;                   // some symbols dynamic (dynamic list)
  unsigned keep_memory : 1;               // keep symbols in memory
  unsigned emit_relocs : 1;               // emit relocations into the output
  unsigned warn_shared_textrel : 1;       // warn on text relocations in a shared object
  unsigned default_imported_symver : 1;   // default versions for imported symbols
  unsigned reduce_memory_overheads : 1;
  unsigned traditional_format : 1;
  unsigned task_link : 1;
  unsigned allow_multiple_definition : 1;
  unsigned allow_undefined_version : 1;   // versions without definition allowed
  unsigned print_gc_sections : 1;         // list removed sections
  unsigned warn_alternate_em : 1;         // warn on alternate machine codes
  // Switches of the ELF back end.
  unsigned emit_hash : 1;                 // the classic ".hash" section
  unsigned emit_gnu_hash : 1;             // a ".gnu.hash" section
  unsigned combreloc : 1;                 // combine and sort dynamic relocations
  unsigned new_dtags : 1;
  unsigned execstack : 1;
  unsigned noexecstack : 1;
  unsigned optimize : 1;                  // table-size optimisation (-O)
  unsigned comdat_group_pass : 1;         // gates a COMDAT-group pass; never set
  unsigned eh_frame_hdr_type : 2;         // tov_eh_hdr_form of `.eh_frame_hdr`

  unsigned strip : 2;                     // tov_strip_mode
  unsigned discard : 2;                   // tov_discard_mode
  unsigned unresolved_syms_in_objects : 2;  // tov_report_mode
  unsigned unresolved_syms_in_shared_libs : 2;

  char wrap_char;       // may stand before a wrapped name besides the symbol prefix
  char path_separator;  // between archive and member name in script patterns

  const tov_link_callbacks *callbacks;
  tov_link_hash_table *hash;
  tov_hash_table *keep_set;    // kept names when `strip` is TOV_STRIP_SOME
  tov_hash_table *notice_set;  // names reported through `notice`
  tov_hash_table *wrap_set;    // names given with --wrap
  tov *output;
  tov *inputs;                 // continues through each descriptor's next input
  tov **inputs_tail;           // where the next input is linked
  const char *build_id_style;  // the emulation's --build-id style, or null
  tov_section *object_symbols_section;
  void *gc_roots;              // names that root section garbage collection
  const char *init_function;
  const char *fini_function;
  int32_t relax_pass;
  int32_t relax_trip;
  int32_t auto_import;
  uint32_t spare_dynamic_tags;
  uint32_t flags;              // value of the DT_FLAGS dynamic entry
  uint32_t flags_1;            // value of the DT_FLAGS_1 dynamic entry
  uint32_t relro_start;
  uint32_t relro_end;
  void *dynamic_list;
  void *version_info;
};

// ---------------------------------------------------------------------
// Link hash table.

enum tov_link_hash_type : uint8_t {
  tov_link_hash_new = 0,
  tov_link_hash_undefined = 1,
  tov_link_hash_undefweak = 2,
  tov_link_hash_defined = 3,
  tov_link_hash_defweak = 4,
  tov_link_hash_common = 5,
  tov_link_hash_indirect = 6,
  tov_link_hash_warning = 7,
};

enum tov_link_hash_table_kind : uint32_t {
  tov_generic_link_hash_table = 0,
  // An ELF table (tov/elflink.h), whose entries carry the ELF fields.
  tov_elf_link_table_kind = 1,
};

// The record a common entry points at.
struct tov_link_common_info {
  uint32_t alignment_power;
  tov_section *section;
};

struct tov_link_hash_entry {
  tov_hash_entry root;
  uint8_t type;              // tov_link_hash_type
  unsigned non_ir_ref : 1;   // referenced from a real (not plug-in) object
  // Next on the undefined list; an entry off the list pointing at itself
  // has been referenced.
  tov_link_hash_entry *next_undef;
  // Two data words, by `type`.
  union {
    struct { tov *undef_file; };                          // (weak) undefined
    struct { tov_section *def_section; tov_vma def_value; };  // (weak) defined
    struct { tov_link_common_info *common_info; tov_size_type common_size; };
    struct { tov_link_hash_entry *link; const char *warning; };  // indirect, warning
  };
};

// The entry of the non-ELF targets.
struct tov_generic_link_hash_entry {
  tov_link_hash_entry root;
  int32_t written;              // already written to the output
  tov_symbol *output_symbol;    // represents the entry in the output
};

struct tov_link_hash_table {
  tov_hash_table table;
  tov_link_hash_entry *undefs;       // head of the undefined list
  tov_link_hash_entry *undefs_tail;
  tov_link_hash_table_kind kind;
  // Entries ever made common (a common entry that becomes defined is still
  // counted): while none was, no walk of the table can meet one.
  uint32_t commons_made;
};

// One of each exists per global symbol of the link.
static_assert(sizeof(tov_link_hash_entry) == 56, "tov_link_hash_entry grew");
static_assert(sizeof(tov_generic_link_hash_entry) == 72, "generic link entry grew");

bool _tov_link_hash_table_setup(tov_link_hash_table *table, tov *output,
                                tov_hash_newfunc new_entry, uint32_t entry_size);
tov_hash_entry *_tov_link_hash_entry_new(tov_hash_entry *entry, tov_hash_table *table,
                                         const char *name);
tov_hash_entry *_tov_generic_link_hash_entry_new(tov_hash_entry *entry,
                                                 tov_hash_table *table, const char *name);
tov_link_hash_table *_tov_generic_link_table_create(tov *output);
void _tov_generic_link_table_release(tov_link_hash_table *table);

// With `follow`, indirect and warning entries lead to the entry they stand for.
tov_link_hash_entry *tov_link_hash_lookup(tov_link_hash_table *table, const char *name,
                                          bool create, bool copy, bool follow);
// The same with the hashes of the name known.
tov_link_hash_entry *tov_link_hash_lookup_key(tov_link_hash_table *table, const tov_hash_key &key,
                                              bool create, bool copy, bool follow);
// The entry of `key`, made (its name not copied) if the table has none:
// the look-up above with `create` alone, inline for the symbol adder's
// once-per-symbol call.
inline tov_link_hash_entry *tov_link_hash_find_or_insert_key(tov_link_hash_table *table,
                                                             const tov_hash_key &key) {
  if (table == nullptr || key.string == nullptr) return nullptr;
  tov_hash_entry *e = tov_hash_find_key(&table->table, key);
  if (e == nullptr) e = tov_hash_insert_key(&table->table, key);
  return reinterpret_cast<tov_link_hash_entry *>(e);
}
// Where the indirect and warning links of an entry lead: what a lookup of
// the entry's own name with `follow` gives, without the look-up.
tov_link_hash_entry *tov_link_hash_follow(tov_link_hash_entry *entry);
// The lookup of undefined references and relocations: under --wrap, foo
// becomes __wrap_foo and __real_foo becomes foo (a leading symbol-prefix or
// wrap character kept in front).
tov_link_hash_entry *tov_link_hash_lookup_wrapped(tov *file, tov_link_info *info,
                                                  const char *name, bool create, bool copy,
                                                  bool follow);
typedef bool (*tov_link_hash_walk_fn)(tov_link_hash_entry *entry, void *data);
void tov_link_hash_walk(tov_link_hash_table *table, tov_link_hash_walk_fn fn, void *data);
void tov_link_hash_append_undef(tov_link_hash_table *table, tov_link_hash_entry *entry);
void tov_link_hash_prune_undefs(tov_link_hash_table *table);
tov *tov_link_hash_entry_owner(const tov_link_hash_entry *entry);

bool _tov_generic_link_load_symbols(tov *file);
void _tov_generic_symbols_only_section(tov_section *section, tov_link_info *info);
void _tov_generic_copy_symbol_kind_noop(tov *file, tov_link_hash_entry *from,
                                        tov_link_hash_entry *to);

// ---------------------------------------------------------------------
// Symbol resolution.

// Rows of the action table, in table order.
enum tov_link_row : uint32_t {
  TOV_LINK_ROW_UNDEF = 0,
  TOV_LINK_ROW_UNDEFW = 1,
  TOV_LINK_ROW_DEF = 2,
  TOV_LINK_ROW_DEFW = 3,
  TOV_LINK_ROW_COMMON = 4,
  TOV_LINK_ROW_INDR = 5,
  TOV_LINK_ROW_WARN = 6,
  TOV_LINK_ROW_SET = 7,
};

// Actions of the table, in their numbering.
enum tov_link_action : uint8_t {
  TOV_LINK_FAIL, TOV_LINK_UND, TOV_LINK_WEAK, TOV_LINK_DEF, TOV_LINK_DEFW,
  TOV_LINK_COM, TOV_LINK_REF, TOV_LINK_CREF, TOV_LINK_CDEF, TOV_LINK_NOACT,
  TOV_LINK_BIG, TOV_LINK_MDEF, TOV_LINK_MIND, TOV_LINK_IND, TOV_LINK_CIND,
  TOV_LINK_SET, TOV_LINK_MWARN, TOV_LINK_WARN, TOV_LINK_CWARN, TOV_LINK_CYCLE,
  TOV_LINK_REFC, TOV_LINK_WARNC,
};

// The row a symbol of these flags in this section takes.
tov_link_row tov_link_symbol_row(uint32_t flags, const tov_section *section);
// The cell of the action table.
tov_link_action tov_link_action_for(tov_link_row row, uint32_t entry_type);

// `string` is the target name of an indirect symbol and the text of a
// warning symbol.  `*entry_io` (when given) may hold the entry to use; it
// receives the entry the symbol landed on.
bool _tov_generic_link_add_one_symbol(tov_link_info *info, tov *file, const char *name,
                                      uint32_t flags, tov_section *section, tov_vma value,
                                      const char *string, bool copy, bool collect,
                                      tov_link_hash_entry **entry_io);
bool _tov_generic_link_add_file_symbols(tov *file, tov_link_info *info);
bool _tov_generic_link_add_file_symbols_collect(tov *file, tov_link_info *info);
bool _tov_generic_link_add_object_symbols(tov *file, tov_link_info *info, bool collect);

// Says whether an archive member is needed by the link (and adds it then).
typedef bool (*tov_archive_element_check_fn)(tov *member, tov_link_info *info,
                                             bool *needed);
bool _tov_generic_link_add_archive_symbols(tov *archive, tov_link_info *info,
                                           tov_archive_element_check_fn check);
bool _tov_generic_archive_element_check(tov *member, tov_link_info *info, bool *needed);

// Hooks of the target emulation's smart-io support; null calls nothing.
// The merge hook runs before each archive's symbol map is searched; the
// recorder says whether a symbol of a member names a formatted-I/O variant.
extern void (*tov_smart_io_merge_hook)(tov_link_info *info);
extern int (*tov_smart_io_record_hook)(const char *symbol_name, const char *file_name);
// The floating-point ABI filter of the ELF archive search: answers 0 to
// leave `member` out of the current pass although it defines `symbol_name`.
extern int (*tov_float_abi_hook)(const char *symbol_name, tov *member, tov_link_info *info);

// ---------------------------------------------------------------------
// INPUT_SECTION_FLAGS of a linker script: made by the script parser,
// resolved and matched by the target of each input section.

struct tov_flag_name {
  int with;            // 0: the section must have the flag; 1: must not
  const char *name;    // without a leading '!'
  int valid;           // 0 until the flag name is resolved
  tov_flag_name *next;
};

struct tov_section_flag_info {
  uint32_t only_with_flags;  // computed when the names are resolved
  uint32_t not_with_flags;
  tov_flag_name *flag_list;
  int initialised;
};

// ---------------------------------------------------------------------
// Link-once sections.

struct tov_once_section_node {
  tov_once_section_node *next;
  tov_section *section;
};

// A key's sections, oldest first: the first copy offered is the one kept.
struct tov_once_entry {
  tov_hash_entry root;
  tov_once_section_node *sections;
  tov_once_section_node *last;
};

bool tov_once_table_init();
void tov_once_table_release();
tov_once_entry *tov_once_table_lookup(const char *name);
bool tov_once_table_add_section(tov_once_entry *entry, tov_section *section);
typedef bool (*tov_once_walk_fn)(tov_once_entry *entry, void *data);
void tov_once_table_walk(tov_once_walk_fn fn, void *data);
bool _tov_generic_note_link_once_section(tov *file, tov_section *section, tov_link_info *info);
bool _tov_handle_already_linked(tov_section *section, tov_once_section_node *first,
                                tov_link_info *info);

// ---------------------------------------------------------------------
// Commons and removed output sections.

bool _tov_generic_place_common_symbol(tov *output, tov_link_info *info,
                                      tov_link_hash_entry *entry);
void tov_move_symbols_of_excluded_sections(tov *output, tov_link_info *info);
tov_section *tov_nearest_kept_output_section(tov *output, tov_section *removed,
                                             tov_vma address);

// ---------------------------------------------------------------------
// Version-script lookup.  The linker builds the tree (lk/lkversion.h); its
// records are the library's (tov/version-tree.h), and only those records
// and each node's match operation are used here.

struct lang_version_node;

// The node of the version tree that applies to `name`, or null.  `*hide`
// says whether the symbol is made local (a local match, or a global match
// of a node that also holds an explicitly versioned pattern for it); it is
// left alone when nothing matches.  Matched global patterns are marked used.
lang_version_node *tov_version_for_symbol(lang_version_node *tree, const char *name,
                                          bool *hide);
bool tov_symbol_hidden_by_version(lang_version_node *tree, const char *name);
