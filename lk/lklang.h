// The layout engine: the statement tree that the command line and the
// linker scripts build, with its builders; memory regions and output-section
// statements; input-file statements; the output target and the creation of
// the output file; version-script and dynamic-list records; program headers
// and INSERT statements.
//
// Callers: option parsing (lk/options.cc) and the script grammar add
// statements through the builders; the emulation adds statements and
// regions; the run sequence creates the output and (in later steps of the
// layout process) walks the tree to load, place, size and write.
//
// Sections of this header follow the engine's parts: statement tree,
// input files, regions and output statements, output target, versions,
// program headers and INSERT.  Placement, sizing and the layout process
// are added beside them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lk/lkexp.h"
#include "lk/lkversion.h"

struct tov;
struct tov_section;
struct tov_target;
struct tov_reloc_howto;
struct lk_segment_override;
struct lk_file_spec;
struct lk_wildcard_list;
struct lang_output_section_phdr_list;  // a `:phdr` name node of the grammar
struct lang_nocrossref;                // a NOCROSSREFS name node of the grammar

// =====================================================================
// Statement tree

// A fill pattern: a byte count followed by the bytes.
struct lang_fill_pattern {
  uint32_t size;
  uint8_t data[];
};
// A new pattern of `size` bytes (contents to be set by the caller).
lang_fill_pattern *lang_new_fill_pattern(uint32_t size);
// The default fill: no bytes.
extern lang_fill_pattern lang_default_fill;

enum lang_stmt_kind : int32_t {
  lang_output_section_kind = 0,
  lang_assignment_kind = 1,
  lang_input_file_kind = 2,
  lang_section_address_kind = 3,
  lang_wildcard_kind = 4,
  lang_input_section_kind = 5,
  lang_object_symbols_kind = 6,
  lang_fill_kind = 7,
  lang_data_kind = 8,
  lang_reloc_kind = 9,
  lang_target_kind = 10,
  lang_output_kind = 11,
  lang_padding_kind = 12,
  lang_group_kind = 13,
  lang_insert_kind = 14,
  lang_constructors_kind = 15,
};

struct lang_stmt_header {
  lang_stmt_header *next;
  lang_stmt_kind kind;
};

struct lang_stmt_chain {
  lang_stmt_header *head;
  lang_stmt_header **tail;
};

struct lang_region;

// Status bits of an output-section statement.
enum : uint32_t {
  LANG_OUTPUT_PROCESSED_VMA = 0x1,
  LANG_OUTPUT_PROCESSED_LMA = 0x2,
  LANG_OUTPUT_ALL_INPUT_READONLY = 0x4,
  LANG_OUTPUT_IGNORED = 0x8,
  LANG_OUTPUT_UPDATE_DOT = 0x10,
  LANG_OUTPUT_AFTER_END = 0x20,
};

// Section types of an output-section statement.
enum lang_section_type : int32_t {
  lang_normal_section = 0,
  lang_overlay_section = 1,
  lang_noload_section = 2,
  lang_noalloc_section = 3,
};

struct stmt_output_section {
  lang_stmt_header header;
  lang_stmt_chain children;
  stmt_output_section *next, *prev;  // lang_output_stmts
  const char *name;
  tov_section *os_section;
  lang_region *region;
  lang_region *lma_region;
  lang_fill_pattern *fill;
  lk_expr *addr_tree;
  lk_expr *load_base;
  lk_expr *update_dot_tree;
  lang_output_section_phdr_list *phdrs;
  uint32_t block_value;
  int32_t subsection_alignment;
  int32_t section_alignment;
  int32_t constraint;
  uint32_t flags;
  lang_section_type sectype;
  uint32_t status;
};

struct stmt_assignment {
  lang_stmt_header header;
  lk_expr *exp;
};

// Bits of lang_input_flags (first byte: copied from the current input
// flags; second byte: the statement's state).
enum : uint32_t {
  LANG_INPUT_MAYBE_ARCHIVE = 0x01,
  LANG_INPUT_SEARCH_DIRS = 0x02,
  LANG_INPUT_SYSROOT = 0x04,
  LANG_INPUT_JUST_SYMS = 0x08,
  LANG_INPUT_DYNAMIC = 0x10,
  LANG_INPUT_ADD_NEEDED = 0x20,
  LANG_INPUT_AS_NEEDED = 0x40,
  LANG_INPUT_WHOLE_ARCHIVE = 0x80,
  LANG_INPUT_LOADED = 0x0100,
  LANG_INPUT_REAL = 0x0200,
  LANG_INPUT_MISSING = 0x0400,
  LANG_INPUT_CLAIMED = 0x0800,
  LANG_INPUT_CLAIM_ARCHIVE = 0x1000,
  LANG_INPUT_RELOAD = 0x2000,
};

struct stmt_input_file {
  lang_stmt_header header;
  const char *filename;
  const char *local_sym_name;
  tov *the_tov;
  void *section_flag_list;
  stmt_input_file *next_loaded;  // lang_loaded_chain
  stmt_input_file *next_real;    // lang_input_chain
  const char *target;
  uint16_t flags;                // lang_input_flags
  int32_t optional;
  // The compact copy of the input's section list that the mapping of
  // inputs to outputs keeps while it runs (lk/lkplace.cc), or null.
  struct lang_section_heads *section_heads;
};

struct stmt_section_address {
  lang_stmt_header header;
  const char *section_name;
  lk_expr *address;
  lk_segment_override *segment;
};

struct tov_section_flag_info;
using lk_section_flag_info = tov_section_flag_info;
struct stmt_wildcard;
// The callback of a wildcard walk (lk/lkplace.h): (wildcard, section
// pattern or null, input section, section-flag list, input, data).
typedef void (*lang_wildcard_callback)(stmt_wildcard *wild, lk_wildcard_list *pattern,
                                       tov_section *section, lk_section_flag_info *flags,
                                       stmt_input_file *input, void *data);

struct stmt_wildcard {
  lang_stmt_header header;
  const char *filename;  // null for "*"
  int filenames_sorted;
  lk_wildcard_list *section_list;
  int keep_sections;
  lang_stmt_chain children;
  void (*walk_wild_section_handler)(stmt_wildcard *, stmt_input_file *, lang_wildcard_callback,
                                    void *);
  lk_wildcard_list *handler_data[4];
  void *tree;
  void *section_flag_list;
};

struct stmt_input_section {
  lang_stmt_header header;
  tov_section *section;
};

struct stmt_fill {
  lang_stmt_header header;
  lang_fill_pattern *fill;
  uint32_t size;
  tov_section *output_section;
};

struct stmt_data {
  lang_stmt_header header;
  int32_t type;  // QUAD 282, SQUAD 283, LONG 284, SHORT 285, BYTE 286
  lk_expr *exp;
  uint32_t value;
  tov_section *output_section;
  uint32_t output_offset;
};

struct stmt_reloc {
  lang_stmt_header header;
  int32_t reloc;
  const tov_reloc_howto *howto;
  tov_section *section;
  const char *name;
  lk_expr *addend_exp;
  uint32_t addend_value;
  tov_section *output_section;
  uint32_t output_offset;
};

struct stmt_target {
  lang_stmt_header header;
  const char *target;
};

struct stmt_output {
  lang_stmt_header header;
  const char *name;
};

struct stmt_padding {
  lang_stmt_header header;
  uint32_t output_offset;
  uint32_t size;
  tov_section *output_section;
  lang_fill_pattern *fill;
};

struct stmt_group {
  lang_stmt_header header;
  lang_stmt_chain children;
};

struct stmt_insert {
  lang_stmt_header header;
  const char *where;
  int32_t is_before;
};

// The root list, the list builders append to, the pass counter.
extern lang_stmt_chain lang_stmt_root;
extern lang_stmt_chain *lang_current_chain;
extern int lang_stmt_iteration;

// Memory of the layout engine: lives for the run, not zeroed.
void *lang_pool_alloc(size_t size);
// A copy of a text in the layout pool.
char *lang_pool_strdup(const char *text);
// A zeroed record of type T in the layout pool.
template <typename T>
T *lang_pool_new() {
  T *p = static_cast<T *>(lang_pool_alloc(sizeof(T)));
  std::memset(static_cast<void *>(p), 0, sizeof(T));
  return p;
}

lang_stmt_chain *lang_reset_stmt_chain(lang_stmt_chain *list);
void push_stat_ptr(lang_stmt_chain *list);
void pop_stat_ptr();
void lang_walk_stmt_chain(void (*fn)(lang_stmt_header *), lang_stmt_header *first);
void lang_walk_all_stmts(void (*fn)(lang_stmt_header *));

// Builders: each appends one record to the current list and returns it.
// An assignment needs an expression: a null one (a GROUP header without an
// address, say) builds nothing and answers null.
stmt_assignment *lang_build_assignment(lk_expr *expression);
stmt_section_address *lang_build_section_address(const char *section_name, lk_expr *address,
                                                 lk_segment_override *segment);
stmt_fill *lang_build_fill(lang_fill_pattern *fill);
stmt_data *lang_build_data(int type, lk_expr *expression);
stmt_reloc *lang_build_reloc(int reloc, const tov_reloc_howto *howto, tov_section *section,
                             const char *name, lk_expr *addend);
stmt_target *lang_build_target(const char *target);                 // TARGET, -b
lang_stmt_header *lang_build_marker(int kind);                       // 6 or 15
stmt_insert *lang_build_insert(const char *where, int is_before);
void lang_open_group();                                              // GROUP, -(
void lang_close_group();                                             // -)
stmt_output *lang_append_output_stmt();

// Settings kept by the layout engine.
void lang_set_output_name(const char *name, int from_script);       // OUTPUT, -o
void lang_set_entry(const char *name, int from_cmdline);             // ENTRY, -e
void lang_set_default_entry(const char *name);
void lang_add_undefined_name(const char *name, int from_cmdline);   // EXTERN, -u
void lang_declare_undefined(const char *name);
void lang_set_startup_file(const char *name);
void lang_add_nocrossrefs(lang_nocrossref *names);
void lang_set_feature(char *text);
void lang_map_command(const char *text);
void lang_float_command(int value);
void lang_add_unique_name(const char *pattern);                     // --unique=

// The entry name and its marks; the forced-undefined names (newest first).
extern const char *lang_entry_symbol;
extern int lang_entry_from_cmdline;
extern const char *lang_default_entry_symbol;
extern int lang_undefined_from_cmdline;
struct lang_undef_name {
  lang_undef_name *next;
  const char *name;
};
extern lang_undef_name *lang_undefined_names;
struct lang_nocrossrefs_node {
  lang_nocrossrefs_node *next;
  lang_nocrossref *list;
};
extern lang_nocrossrefs_node *lang_nocrossrefs_list;
struct lang_unique_name {
  lang_unique_name *next;
  const char *pattern;
};
extern lang_unique_name *lang_unique_names;

// =====================================================================
// Input files

// Kinds of input-file statement.
enum lang_input_file_kind : int {
  LANG_INPUT_SEARCH_LIBRARY = 0,   // -l name; ":name" asks for the exact file
  LANG_INPUT_SYMBOLS_ONLY = 1,     // -R file
  LANG_INPUT_MARKER = 2,
  LANG_INPUT_FAKE = 3,
  LANG_INPUT_SEARCH_FILE = 4,
  LANG_INPUT_COMMAND_LINE = 5,     // a file named on the command line
  LANG_INPUT_OPTIONAL_LIBRARY = 6,
  LANG_INPUT_OPTIONAL_FILE = 7,
};

// The current input flags that every following input file copies.
extern uint32_t lang_current_input_flags;
// Every input-file statement in creation order; the loaded ones.
extern stmt_input_file *lang_input_chain;
extern stmt_input_file *lang_loaded_chain;

stmt_input_file *lang_new_input_stmt(const char *name, int kind, const char *target,
                                     int add_to_list);
// Queues an input file (appended to the current statement list); sets
// `lk_input_seen`.
stmt_input_file *lang_queue_input_file(const char *name, int kind, const char *target);
// Finds the input chain's tail again after a caller relinked the chain
// (the layout process splices in what plug-ins added).
void lang_refind_input_chain_tail();
// Removes the statement from lang_input_chain (never its first element):
// 0 when removed, 1 when not found.
int lang_drop_input_file(stmt_input_file *entry);

// =====================================================================
// Memory regions and output-section statements

struct lang_region_alias {
  const char *name;
  lang_region_alias *next;
};

struct lang_region {
  lang_region_alias names;  // own name, then the aliases (newest first)
  lang_region *next;        // lang_region_list
  uint32_t origin;
  uint32_t length;
  uint32_t current;
  stmt_output_section *last_os;
  uint32_t flags;
  uint32_t not_flags;
  int had_full_message;
};

// Section constraints (the grammar's token codes).
enum : int32_t {
  LANG_CONSTRAINT_ONLY_IF_RO = 378,
  LANG_CONSTRAINT_ONLY_IF_RW = 379,
  LANG_CONSTRAINT_SPECIAL = 380,
};

extern lang_region *lang_region_list;
int lang_region_is_declared(const char *name);
lang_region *lang_find_or_make_region(const char *name, int create);
// The region whose name or alias is `name`, or null; never creates.
lang_region *lang_find_region(const char *name);
void lang_add_region_alias(const char *alias, const char *region_name);
void lang_parse_region_attributes(lang_region *region, const char *letters, int negated);
// The region an output section goes to when its statement names none (or
// names the default one): the first declared region whose attributes fit
// the section's flags, else "*default*".
lang_region *lang_region_for_section(tov_section *section);
void lang_region_set_origin(lang_region *region, uint32_t origin);
void lang_region_set_length(lang_region *region, uint32_t length);

extern stmt_output_section *lang_output_stmts;      // first of the list ("*ABS*")
// Finds the list's last statement again after a caller relinked the list
// (INSERT moves statements of an augmenting script).
void lang_refind_last_output_stmt();
extern stmt_output_section *lang_abs_output_stmt;
stmt_output_section *lang_get_output_section_stmt(const char *name, int constraint, int create);
void lang_make_output_section(stmt_output_section *os, uint32_t flags);
void lang_prepare_expr_sections(lk_expr *tree);
stmt_output_section *lang_open_output_section_stmt(const char *name, lk_expr *address,
                                                   int section_type, lk_expr *align,
                                                   lk_expr *subalign, lk_expr *load_address,
                                                   int constraint);
void lang_close_output_section_stmt(lang_fill_pattern *fill, const char *region_name,
                                    lang_output_section_phdr_list *phdrs,
                                    const char *load_region_name);
void lang_resolve_regions(lang_region **region, lang_region **lma_region,
                          const char *region_name, const char *lma_region_name,
                          int have_lma, int have_vma);
void lang_open_overlay(lk_expr *address, lk_expr *subalign);
void lang_open_overlay_section(const char *name);
void lang_close_overlay_section(lang_fill_pattern *fill, lang_output_section_phdr_list *phdrs);
void lang_close_overlay(lk_expr *load_address, int nocrossrefs, lang_fill_pattern *fill,
                        const char *region_name, lang_output_section_phdr_list *phdrs,
                        const char *load_region_name);
// The output statement being opened or filled.
extern stmt_output_section *lang_current_output_stmt;
// Link callback: whether two sections must go to different segments.
bool lang_regions_force_new_segment(tov_section *current, tov_section *previous,
                                    bool new_segment);

// =====================================================================
// Output file and target

extern const char *lang_output_target;
extern const char *lang_current_target;
extern tov *lang_output_tov;
void lang_set_output_format(const char *name, const char *big, const char *little,
                            int from_script);                     // OUTPUT_FORMAT, --oformat
const char *lang_pick_output_target();
// Walks the tree: TARGET statements set the current target; the OUTPUT
// statement creates the output.
void lang_create_output_file(lang_stmt_header *statement);
void lang_open_output(const char *name);
int lang_target_closeness(const char *a, const char *b);
int lang_endian_target_probe(const tov_target *target, void *requested);

// =====================================================================
// Program headers and INSERT

struct lang_phdr {
  lang_phdr *next;
  const char *name;
  uint32_t type;
  int filehdr;
  int phdrs;
  lk_expr *at;
  lk_expr *flags;
};
extern lang_phdr *lang_phdr_list;
// Where statements moved by INSERT go after output statement `os`: the
// address of the next field to insert after.
lang_stmt_header **lang_find_insert_point(stmt_output_section *os);
void lang_add_phdr(const char *name, lk_expr *type, int filehdr, int phdrs, lk_expr *at,
                   lk_expr *flags);
// Hands the declared program headers, each with the output sections that
// name it, to the output (after the prepare-allocation hook of the layout
// process); then reports section names of headers that do not exist.
void lang_record_phdrs();

// The run sequence's main-script handle, which INSERT sets back (an
// augmenting script does not replace the default one).  Set before each
// script is read.
extern void *lang_main_script_handle;
extern void *lang_previous_script_handle;

// =====================================================================
// Definedness of script symbols (for DEFINED).

void lang_defined_table_add(const char *name);
int lang_defined_table_iteration(const char *name);
void lang_defined_table_touch(const char *name, lk_sym_kind previous_kind);

// =====================================================================
// Start of a run

// The statement tree's share of lang_setup (lk/lklayout.h): an empty tree
// (the root list current) holding only the "*ABS*" output statement, no
// regions, versions or settings, an empty definedness table.  Tests start
// from here.
void lang_reset_tree();
// Frees the table that finds output statements by name (end of the run).
void lang_free_output_stmt_table();

// A trace of what the builders that option parsing reaches were given, in
// call order: the operation's name, its text arguments and its number
// argument (tests read it).
struct lang_recorded_call {
  std::string op;
  std::string text;
  std::string text2;
  long value;
};
extern std::vector<lang_recorded_call> lang_recorded_calls;
void lang_record_call(const char *op, const char *text = nullptr, const char *text2 = nullptr,
                      long value = 0);
// Forgets the trace and resets the statement tree (lang_reset_tree).
void lang_reset_recorded();

// Scripts reach the layout engine through the scanner and the grammar,
// which option parsing and the run sequence call with these values of
// lk_parser_input.
enum lk_parser_input_kind : int {
  LK_PARSE_SCRIPT = 1,
  LK_PARSE_MRI_SCRIPT = 2,
  LK_PARSE_VERSION_SCRIPT = 3,
  LK_PARSE_DYNAMIC_LIST = 4,
  LK_PARSE_DEFSYM = 5,
};

#include "lk/lkfile.h"
#include "lk/lkgram.h"
#include "lk/lklex.h"
