// Version scripts and dynamic lists: the pattern, version-node and
// dependency records that the script grammar builds, their registration on
// the link's version list and dynamic list (both reachable from
// lk_link_info), the finalisation that splits a pattern list into a table
// of literal names and a list of wildcards, and the matcher that the
// library's version lookup and the ELF linker call for each symbol name.
//
// Callers: the grammar (version scripts, VERSION in a linker script,
// dynamic lists), option parsing (--dynamic-list-cpp-new/-typeinfo), the
// layout process (it finalises the dynamic list and registers the node
// built from .exports sections), and the generic and ELF linkers, which
// walk lang_version_list through each node's `match`.
#pragma once

#include <cstdint>

struct oahash_table;

// One pattern of a version script or dynamic list.  The list that the
// grammar builds holds the patterns newest first.
struct lang_version_pattern {
  lang_version_pattern *next;
  const char *pattern;  // a wildcard as written, or a literal name unescaped
  uint8_t flags;        // LANG_VERSION_*
};
enum : uint8_t {
  // No wildcard characters: matched by text through the head's table.
  LANG_VERSION_LITERAL = 0x01,
  // Set by the ELF linker when name@VERSION is defined for this literal
  // global pattern; the version lookup then hides the unversioned name.
  LANG_VERSION_SYMVER = 0x02,
  // Set by the version lookup when the pattern matched a symbol; the ELF
  // linker does not report such patterns as undefined versions.
  LANG_VERSION_SCRIPT = 0x04,
  // Language of the pattern (bits 3 to 5): which form of a symbol name it
  // is matched against.
  LANG_VERSION_LANG_C = 0x08,
  LANG_VERSION_LANG_CPLUSPLUS = 0x10,
  LANG_VERSION_LANG_JAVA = 0x20,
  LANG_VERSION_LANG_MASK = 0x38,
};

// A list of patterns with what finalisation derives from it.  Before
// lang_finalize_version_patterns only `list` is set.  After it, `list`
// holds the distinct literal patterns (same-text entries of different
// languages next to each other), then the wildcard patterns, which
// `remaining` points at; `htab` finds the first literal of a text (null
// when there are none); `mask` is the OR of the patterns' languages.
struct lang_version_pattern_head {
  lang_version_pattern *list;
  oahash_table *htab;
  lang_version_pattern *remaining;
  uint8_t mask;
};

// The matcher of a node or dynamic list: the next pattern of `head` after
// `previous` (null: from the start) that matches the symbol name, or null.
// Calling it again with the last answer walks every matching pattern.
using lang_version_matcher = lang_version_pattern *(*)(lang_version_pattern_head *head,
                                                       lang_version_pattern *previous,
                                                       const char *name);

struct lang_version_dependency;
// One version of a version script.  The anonymous version has the name ""
// and number 0; named ones are numbered 1, 2, ... in registration order.
struct lang_version_node {
  lang_version_node *next;
  const char *name;
  int32_t vernum;
  lang_version_pattern_head globals;
  lang_version_pattern_head locals;
  lang_version_dependency *deps;
  int32_t name_indx;  // the output's string index of the name; -1 until assigned
  int32_t used;       // set by the ELF linker when a symbol takes this version
  lang_version_matcher match;
};

struct lang_version_dependency {
  lang_version_dependency *next;
  lang_version_node *version_needed;  // null when no such version was registered
};

// The symbols that stay dynamic (--dynamic-list and the C++ lists).
struct lang_dynamic_list {
  lang_version_pattern_head head;
  lang_version_matcher match;
};

// The link's version list (registration order) and dynamic list; also in
// lk_link_info.version_info and lk_link_info.dynamic_list.
extern lang_version_node *lang_version_list;
extern lang_dynamic_list *lang_dynamic_list_head;

// A new pattern in front of `previous`.  Unless `literal` is set, a
// pattern with an unescaped '?', '*' or '[' is a wildcard and any other is
// a literal name, stored without its escaping backslashes.  `lang` is
// null, "C", "C++" or "Java" (any case); another name is reported and
// taken as C.  The emulation's version_pattern hook sees the pattern last.
lang_version_pattern *lang_new_version_pattern(lang_version_pattern *previous,
                                               const char *pattern, const char *lang,
                                               int literal);
// Links `tail` after the last pattern of `list`; answers `list`.
lang_version_pattern *lang_version_pattern_concat(lang_version_pattern *list,
                                                  lang_version_pattern *tail);
// A zeroed node with the two lists, the matcher lang_version_match and
// name index -1.
lang_version_node *lang_new_version_node(lang_version_pattern *globals,
                                         lang_version_pattern *locals);
// A dependency on the registered version `name` in front of `list`.
lang_version_dependency *lang_add_version_dependency(lang_version_dependency *list,
                                                     const char *name);
// Registers `node` under `name` (null: anonymous): checks the tag against
// the registered ones, finalises both pattern lists, reports patterns that
// are global in one version and local in another, numbers the node and
// appends it to the version list.
void lang_register_version(const char *name, lang_version_node *node,
                           lang_version_dependency *dependencies);
// Puts `patterns` in front of the dynamic list, making the list on first use.
void lang_append_dynamic_list(lang_version_pattern *patterns);
// --dynamic-list-cpp-new: the C++ patterns "operator delete*", "operator new*".
void lang_dynamic_list_cpp_new();
// --dynamic-list-cpp-typeinfo: "typeinfo for*", "typeinfo name for*".
void lang_dynamic_list_cpp_typeinfo();
// Splits `head->list` into the literal table and the wildcard list (see
// lang_version_pattern_head).  Registration does it for version nodes; the
// layout process does it for the dynamic list before inputs are opened,
// when the link still has one (-Bsymbolic with --shared drops it from
// lk_link_info):
//   if (lk_link_info.dynamic_list) lang_finalize_version_patterns(&lang_dynamic_list_head->head);
void lang_finalize_version_patterns(lang_version_pattern_head *head);
// The matcher of every node and of the dynamic list (lang_version_matcher).
// Literal patterns are tried first, by language C, C++, Java; then the
// wildcard patterns in list order ("*" matches any name).  C patterns see
// the name less the output target's symbol prefix character, C++ patterns
// its demangled form with parameters, Java patterns its Java form; a name
// that does not demangle is its own form.
lang_version_pattern *lang_version_match(lang_version_pattern_head *head,
                                         lang_version_pattern *previous, const char *name);

// Forgets every registered version and the dynamic list, and gives back
// the literal tables (start of a run).
void lang_version_reset();
