// Version scripts and dynamic lists: the pattern, version-node and
// dependency records (declared in the library, tov/version-tree.h, which
// walks them) that the script grammar builds, their registration on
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

#include "tov/version-tree.h"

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
