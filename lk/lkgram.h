// The linker-script grammar: one LALR(1) parser, lk_script_parse, reads
// linker scripts (-T, the default and built-in scripts, INCLUDEd files,
// inputs that are not objects), MRI scripts (-c), version scripts
// (--version-script), dynamic lists (--dynamic-list) and --defsym texts.
// The caller hands the input to the scanner (lk/lklex.h) and sets
// lk_parser_input; the scanner turns that into a first pseudo-token on
// which the top rule branches.  The actions build expression trees and call
// the statement builders of the layout engine; they also steer the
// scanner's states, timed to the parser's lookahead.
//
// The token codes below are fixed: expression nodes use them as operators,
// data statements store QUAD..BYTE, and section constraints are
// ONLY_IF_RO, ONLY_IF_RW and SPECIAL.  Single characters are their own
// codes.
#pragma once

#include <cstdint>

#include "tov/linker.h"

struct lk_expr;
struct lang_region;

enum lk_token : int {
  INT = 258, NAME, LNAME, OREQ, ANDEQ, RSHIFTEQ, LSHIFTEQ, DIVEQ, MULTEQ,
  MINUSEQ, PLUSEQ, OROR, ANDAND, NE, EQ, GE, LE, RSHIFT, LSHIFT, UNARY,
  END, ALIGN_K, BLOCK, BIND, QUAD, SQUAD, LONG, SHORT, BYTE, SECTIONS,
  PHDRS, INSERT_K, AFTER, BEFORE, DATA_SEGMENT_ALIGN, DATA_SEGMENT_RELRO_END,
  DATA_SEGMENT_END, SORT_BY_NAME, SORT_BY_ALIGNMENT, SORT_NONE,
  SORT_BY_INIT_PRIORITY, SIZEOF_HEADERS, OUTPUT_FORMAT,
  FORCE_COMMON_ALLOCATION, OUTPUT_ARCH, INHIBIT_COMMON_ALLOCATION,
  SEGMENT_START, INCLUDE, MEMORY, REGION_ALIAS, LK_FEATURE, NOLOAD, DSECT,
  COPY, INFO, OVERLAY, DEFINED, TARGET_K, SEARCH_DIR, MAP, ENTRY, NEXT,
  SIZEOF, ALIGNOF, ADDR, LOADADDR, MAX_K, MIN_K, STARTUP, HLL, SYSLIB,
  FLOAT, NOFLOAT, NOCROSSREFS, ORIGIN, FILL, LENGTH, CREATE_OBJECT_SYMBOLS,
  INPUT, OPTIONAL, GROUP, OUTPUT, CONSTRUCTORS, ALIGNMOD, AT, SUBALIGN,
  HIDDEN, PROVIDE, PROVIDE_HIDDEN, AS_NEEDED, CHIP, LIST, SECT, ABSOLUTE,
  LOAD, NEWLINE, ENDWORD, ORDER, NAMEWORD, ASSERT_K, FORMAT, PUBLIC,
  DEFSYMEND, BASE, ALIAS, TRUNCATE, REL, INPUT_SCRIPT, INPUT_MRI_SCRIPT,
  INPUT_DEFSYM, CASE, EXTERN, START, VERS_TAG, VERS_IDENTIFIER, GLOBAL,
  LOCAL, VERSIONK, INPUT_VERSION_SCRIPT, KEEP, ONLY_IF_RO, ONLY_IF_RW,
  SPECIAL, INPUT_SECTION_FLAGS, EXCLUDE_FILE, CONSTANT, INPUT_DYNAMIC_LIST,
};
static_assert(INPUT_DYNAMIC_LIST == 384 && QUAD == 282 && SPECIAL == 380);

// lk_parser_input values.
enum lk_parse_kind : int {
  LK_PARSE_SCRIPT_INPUT = 1,
  LK_PARSE_MRI_INPUT = 2,
  LK_PARSE_VERSION_INPUT = 3,
  LK_PARSE_DYNAMIC_LIST_INPUT = 4,
  LK_PARSE_DEFSYM_INPUT = 5,
};

// Sort kinds of an input-section pattern.
enum lang_sort_kind : int {
  LANG_SORT_NONE = 0,
  LANG_SORT_BY_NAME = 1,
  LANG_SORT_BY_ALIGNMENT = 2,
  LANG_SORT_BY_NAME_ALIGNMENT = 3,
  LANG_SORT_BY_ALIGNMENT_NAME = 4,
  LANG_SORT_NONE_FORCED = 5,
  LANG_SORT_BY_INIT_PRIORITY = 6,
};

// An INPUT_SECTION_FLAGS list and its entries: the library's records
// (tov/linker.h), which the input section's target resolves and matches.
using lk_flag_name = tov_flag_name;
using lk_section_flag_info = tov_section_flag_info;

struct lk_name_list {           // an excluded-file node
  const char *name;
  lk_name_list *next;
};

struct lk_file_spec {
  const char *name;                   // file or section name pattern
  lk_name_list *exclude_name_list;
  lang_sort_kind sorted;
  lk_section_flag_info *section_flag_list;
};

struct lk_wildcard_list {       // a section-pattern node
  lk_wildcard_list *next;
  lk_file_spec filespec;
};

struct lk_phdr_qualifiers {
  int filehdr;
  int phdrs;
  lk_expr *at;
  lk_expr *flags;
};

struct lang_output_section_phdr_list {  // a :name suffix
  lang_output_section_phdr_list *next;
  const char *name;
  int used;
};

struct lang_nocrossref {        // one NOCROSSREFS name
  lang_nocrossref *next;
  const char *name;
};

struct lang_version_pattern;
struct lang_version_node;
struct lang_version_dependency;
struct lang_fill_pattern;

// The semantic value of every parser stack entry.
union lk_script_value {
  int token;              // keyword tokens carry their own code
  char *name;             // NAME, LNAME, VERS_TAG, VERS_IDENTIFIER
  struct {
    uint32_t value;
    char *text;           // the digits of a "0x" literal, else null
  } integer;
  lk_expr *etree;
  lk_file_spec wildcard;
  lk_wildcard_list *wildcard_list;
  lk_name_list *name_list;
  lk_flag_name *flag_name;
  lk_section_flag_info *flag_info;
  lk_phdr_qualifiers phdr;
  lang_output_section_phdr_list *section_phdr;
  lang_nocrossref *nocrossref;
  lang_version_pattern *versyms;
  lang_version_node *versnode;
  lang_version_dependency *deflist;
  lang_fill_pattern *fill;
};

// Parses the scanner's input as lk_parser_input says.  Returns 0 when the
// input was accepted; every syntax error ends the run.
int lk_script_parse(void);
// The parser's error reporter ("syntax error", "memory exhausted").
[[noreturn]] void lk_script_syntax_error(const char *message);

// The parse-context stack: the innermost name goes into syntax errors
// ("syntax error in VERSION script").
constexpr int kLkParseContextSlots = 20;
struct lk_parse_context_stack {
  const char *names[kLkParseContextSlots];
  int depth;
};
extern lk_parse_context_stack lk_parse_context;
void lk_push_parse_context(const char *name);
void lk_pop_parse_context(void);

// Parser globals the layout engine reads.
extern lang_region *lk_current_region;  // the MEMORY line being read
extern int lk_current_section_type;   // set by an output-section header
extern int lk_in_keep;                // inside KEEP ( ... )
extern const char *lk_version_lang;   // extern "lang" { ... } of version scripts
extern int constructors_by_name;      // SORT_BY_NAME(CONSTRUCTORS) was seen
