// The settings and state of one link, shared by the object-file library and
// the linker: the link-information record `tov_link_info` and the table of
// operations the library calls back into the linker, `tov_link_callbacks`.
//
// The linker owns the one instance of each (`lk_link_info` in lk/config.h,
// `lk_link_callbacks` with the link callbacks); the library reads the
// settings while it resolves symbols and writes the output, and reaches the
// linker only through the callbacks table.  This header holds the records;
// the link hash table and its operations come with their own module.
#pragma once

#include <cstdint>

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
