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

struct lang_version_pattern {
  lang_version_pattern *next;
  const char *pattern;
  uint8_t flags;  // LANG_VERSION_*
};
enum : uint8_t {
  LANG_VERSION_LITERAL = 0x01,
  LANG_VERSION_SYMVER = 0x02,
  LANG_VERSION_SCRIPT = 0x04,
  LANG_VERSION_LANG_C = 0x08,
  LANG_VERSION_LANG_CPLUSPLUS = 0x10,
  LANG_VERSION_LANG_JAVA = 0x20,
  LANG_VERSION_LANG_MASK = 0x38,
};

struct lang_version_pattern_head {
  lang_version_pattern *list;
  void *htab;  // literal patterns by text
  lang_version_pattern *remaining;
  uint8_t mask;
};

struct lang_version_dependency;
struct lang_version_node {
  lang_version_node *next;
  const char *name;
  int32_t vernum;
  lang_version_pattern_head globals;
  lang_version_pattern_head locals;
  lang_version_dependency *deps;
  int32_t name_indx;
  int32_t used;
  lang_version_pattern *(*match)(lang_version_pattern_head *, lang_version_pattern *,
                                 const char *);
};

struct lang_version_dependency {
  lang_version_dependency *next;
  lang_version_node *version_needed;
};

struct lang_dynamic_list {
  lang_version_pattern_head head;
  lang_version_pattern *(*match)(lang_version_pattern_head *, lang_version_pattern *,
                                 const char *);
};

// The link's version list (registration order) and dynamic list.
extern lang_version_node *lang_version_list;
extern lang_dynamic_list *lang_dynamic_list_head;

lang_version_pattern *lang_new_version_pattern(lang_version_pattern *previous,
                                               const char *pattern, const char *lang,
                                               int literal);
// Links `tail` after the last pattern of `list`; answers `list`.
lang_version_pattern *lang_version_pattern_concat(lang_version_pattern *list,
                                                  lang_version_pattern *tail);
lang_version_node *lang_new_version_node(lang_version_pattern *globals,
                                         lang_version_pattern *locals);
lang_version_dependency *lang_add_version_dependency(lang_version_dependency *list,
                                                     const char *name);
void lang_register_version(const char *name, lang_version_node *node,
                           lang_version_dependency *dependencies);
void lang_append_dynamic_list(lang_version_pattern *patterns);
void lang_dynamic_list_cpp_new();
void lang_dynamic_list_cpp_typeinfo();
void lang_finalize_version_patterns(lang_version_pattern_head *head);
lang_version_pattern *lang_version_match(lang_version_pattern_head *head,
                                         lang_version_pattern *previous, const char *name);


// Forgets every registered version and the dynamic list (start of a run).
void lang_version_reset();
