// The version-script tree: the pattern, version-node and dependency
// records of version scripts and dynamic lists.  The linker builds them
// (lk/lkversion.h: the grammar, registration, finalisation and the
// matcher); the library walks them when it looks a symbol up
// (tov_version_for_symbol in tov/linker.h) and the ELF linker marks them
// (LANG_VERSION_SYMVER, `used`, `name_indx`).  Each node and the dynamic
// list carry their matcher, so the library calls no linker function by
// name.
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
