// Version scripts and dynamic lists (see lk/lkversion.h): building and
// registering patterns and version nodes, finalising pattern lists and
// matching symbol names against them.
//
// Records come from the layout pool and live for the run.
#include "lk/lkversion.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lk/config.h"
#include "lk/emul.h"
#include "lk/lklang.h"
#include "lk/messages.h"
#include "support/demangle.h"
#include "support/wildcard.h"

lang_version_node *lang_version_list;
lang_dynamic_list *lang_dynamic_list_head;

namespace {

int last_version_number;

// Literal patterns by text: the first of each run of same-text entries.
using literal_table = std::unordered_map<std::string, lang_version_pattern *>;
std::vector<std::unique_ptr<literal_table>> literal_tables;

uint8_t pattern_lang(const lang_version_pattern *p) { return p->flags & LANG_VERSION_LANG_MASK; }

bool has_wildcard(const char *p) {
  for (; *p; ++p) {
    if (*p == '\\' && p[1]) {
      ++p;
      continue;
    }
    if (*p == '?' || *p == '*' || *p == '[') return true;
  }
  return false;
}

char *unescaped(const char *p) {
  std::string out;
  for (; *p; ++p) {
    if (*p == '\\' && p[1]) ++p;
    out += *p;
  }
  return lang_pool_strdup(out.c_str());
}

}  // namespace

lang_version_pattern *lang_new_version_pattern(lang_version_pattern *previous,
                                               const char *pattern, const char *lang,
                                               int literal) {
  auto *p = lang_pool_new<lang_version_pattern>();
  p->next = previous;
  p->flags = 0;
  if (literal) {
    p->pattern = pattern;
    p->flags |= LANG_VERSION_LITERAL;
  } else if (has_wildcard(pattern)) {
    p->pattern = pattern;
  } else {
    p->pattern = std::strchr(pattern, '\\') ? unescaped(pattern) : pattern;
    p->flags |= LANG_VERSION_LITERAL;
  }
  if (!lang || strcasecmp(lang, "C") == 0) {
    p->flags |= LANG_VERSION_LANG_C;
  } else if (strcasecmp(lang, "C++") == 0) {
    p->flags |= LANG_VERSION_LANG_CPLUSPLUS;
  } else if (strcasecmp(lang, "Java") == 0) {
    p->flags |= LANG_VERSION_LANG_JAVA;
  } else {
    lk_msg_to_stderr("%X%P: unknown language `%s' in version information\n", lang);
    p->flags |= LANG_VERSION_LANG_C;
  }
  return lkemul_version_pattern(p);
}

lang_version_pattern *lang_version_pattern_concat(lang_version_pattern *list,
                                                  lang_version_pattern *tail) {
  if (!list) return tail;
  lang_version_pattern *last = list;
  while (last->next) last = last->next;
  last->next = tail;
  return list;
}

lang_version_node *lang_new_version_node(lang_version_pattern *globals,
                                         lang_version_pattern *locals) {
  auto *node = lang_pool_new<lang_version_node>();
  node->globals.list = globals;
  node->locals.list = locals;
  node->match = lang_version_match;
  node->name_indx = -1;
  return node;
}

lang_version_dependency *lang_add_version_dependency(lang_version_dependency *list,
                                                     const char *name) {
  auto *dep = lang_pool_new<lang_version_dependency>();
  dep->next = list;
  for (lang_version_node *v = lang_version_list; v; v = v->next)
    if (std::strcmp(v->name, name) == 0) {
      dep->version_needed = v;
      return dep;
    }
  lk_msg_to_stderr("%X%P: unable to find version dependency `%s'\n", name);
  dep->version_needed = nullptr;
  return dep;
}

void lang_finalize_version_patterns(lang_version_pattern_head *head) {
  unsigned literals = 0;
  for (lang_version_pattern *p = head->list; p; p = p->next) {
    head->mask |= pattern_lang(p);
    if (p->flags & LANG_VERSION_LITERAL) ++literals;
  }
  if (literals == 0) {
    head->remaining = head->list;
    return;
  }
  literal_tables.emplace_back(new literal_table());
  literal_table &table = *literal_tables.back();
  table.reserve(literals * 2);
  head->htab = &table;
  lang_version_pattern *lit_head = nullptr, **lit_tail = &lit_head;
  lang_version_pattern *rem_head = nullptr, **rem_tail = &rem_head;
  lang_version_pattern *next;
  for (lang_version_pattern *p = head->list; p; p = next) {
    next = p->next;
    p->next = nullptr;
    if (!(p->flags & LANG_VERSION_LITERAL)) {
      *rem_tail = p;
      rem_tail = &p->next;
      continue;
    }
    auto found = table.find(p->pattern);
    if (found == table.end()) {
      table.emplace(p->pattern, p);
      *lit_tail = p;
      lit_tail = &p->next;
      continue;
    }
    // Same text: dropped when the language repeats, else kept after the
    // last entry of that text.
    lang_version_pattern *last = found->second;
    bool same_lang = false;
    for (lang_version_pattern *q = found->second; q && std::strcmp(q->pattern, p->pattern) == 0;
         q = q->next) {
      if (pattern_lang(q) == pattern_lang(p)) same_lang = true;
      last = q;
    }
    if (same_lang) continue;
    p->next = last->next;
    last->next = p;
    if (lit_tail == &last->next) lit_tail = &p->next;
  }
  *lit_tail = rem_head;
  head->list = lit_head;
  head->remaining = rem_head;
}

lang_version_pattern *lang_version_match(lang_version_pattern_head *head,
                                         lang_version_pattern *previous, const char *name) {
  const char *c_form = name;
  char *cxx_form = nullptr;
  char *java_form = nullptr;
  if (head->mask & LANG_VERSION_LANG_CPLUSPLUS)
    cxx_form = demangle_symbol(name, DEMANGLE_PARAMS | DEMANGLE_QUALIFIERS);
  if (head->mask & LANG_VERSION_LANG_JAVA)
    java_form = demangle_symbol(name, DEMANGLE_JAVA);
  auto form_for = [&](uint8_t lang) -> const char * {
    if (lang == LANG_VERSION_LANG_CPLUSPLUS) return cxx_form ? cxx_form : name;
    if (lang == LANG_VERSION_LANG_JAVA) return java_form ? java_form : name;
    return c_form;
  };
  lang_version_pattern *match = nullptr;
  if (head->htab && (!previous || (previous->flags & LANG_VERSION_LITERAL))) {
    auto &table = *static_cast<literal_table *>(head->htab);
    static const uint8_t langs[] = {LANG_VERSION_LANG_C, LANG_VERSION_LANG_CPLUSPLUS,
                                    LANG_VERSION_LANG_JAVA};
    unsigned start = 0;
    if (previous)
      for (unsigned i = 0; i < 3; ++i)
        if (pattern_lang(previous) == langs[i]) start = i + 1;
    for (unsigned i = start; i < 3 && !match; ++i) {
      if (!(head->mask & langs[i])) continue;
      auto found = table.find(form_for(langs[i]));
      if (found == table.end()) continue;
      for (lang_version_pattern *q = found->second;
           q && std::strcmp(q->pattern, found->second->pattern) == 0; q = q->next)
        if (pattern_lang(q) == langs[i]) {
          match = q;
          break;
        }
    }
  }
  if (!match) {
    lang_version_pattern *p =
        !previous || (previous->flags & LANG_VERSION_LITERAL) ? head->remaining : previous->next;
    for (; p; p = p->next) {
      if (std::strcmp(p->pattern, "*") == 0 ||
          wildcard_match(p->pattern, form_for(pattern_lang(p)), 0) == 0) {
        match = p;
        break;
      }
    }
  }
  std::free(cxx_form);
  std::free(java_form);
  return match;
}

namespace {

// Text and language of `p` among the local (or global) patterns of `head`.
bool head_has_pattern(lang_version_pattern_head *head, const lang_version_pattern *p) {
  if (p->flags & LANG_VERSION_LITERAL) {
    if (!head->htab) return false;
    auto &table = *static_cast<literal_table *>(head->htab);
    auto found = table.find(p->pattern);
    if (found == table.end()) return false;
    for (lang_version_pattern *q = found->second; q && std::strcmp(q->pattern, p->pattern) == 0;
         q = q->next)
      if (pattern_lang(q) == pattern_lang(p)) return true;
    return false;
  }
  for (lang_version_pattern *q = head->remaining; q; q = q->next)
    if (std::strcmp(q->pattern, p->pattern) == 0 && pattern_lang(q) == pattern_lang(p))
      return true;
  return false;
}

}  // namespace

void lang_register_version(const char *name, lang_version_node *node,
                           lang_version_dependency *dependencies) {
  if (!name) name = "";
  if (lang_version_list && (name[0] == '\0' || lang_version_list->name[0] == '\0')) {
    lk_msg_to_stderr("%X%P: anonymous version tag cannot be combined with other version tags\n");
    return;
  }
  for (lang_version_node *t = lang_version_list; t; t = t->next)
    if (std::strcmp(t->name, name) == 0)
      lk_msg_to_stderr("%X%P: duplicate version tag `%s'\n", name);
  lang_finalize_version_patterns(&node->globals);
  lang_finalize_version_patterns(&node->locals);
  for (lang_version_pattern *g = node->globals.list; g; g = g->next)
    for (lang_version_node *t = lang_version_list; t; t = t->next)
      if (head_has_pattern(&t->locals, g))
        lk_msg_to_stderr("%X%P: duplicate expression `%s' in version information\n", g->pattern);
  for (lang_version_pattern *l = node->locals.list; l; l = l->next)
    for (lang_version_node *t = lang_version_list; t; t = t->next)
      if (head_has_pattern(&t->globals, l))
        lk_msg_to_stderr("%X%P: duplicate expression `%s' in version information\n", l->pattern);
  node->deps = dependencies;
  node->name = name;
  node->vernum = name[0] ? ++last_version_number : 0;
  lang_version_node **tail = &lang_version_list;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
  lk_link_info.version_info = lang_version_list;
}

void lang_append_dynamic_list(lang_version_pattern *patterns) {
  if (lang_dynamic_list_head) {
    lang_dynamic_list_head->head.list =
        lang_version_pattern_concat(patterns, lang_dynamic_list_head->head.list);
    return;
  }
  lang_dynamic_list_head = lang_pool_new<lang_dynamic_list>();
  lang_dynamic_list_head->head.list = patterns;
  lang_dynamic_list_head->match = lang_version_match;
  lk_link_info.dynamic_list = lang_dynamic_list_head;
}

namespace {

void append_cxx_patterns(const char *first, const char *second) {
  // Built newest first, so the list reads first, second.
  lang_version_pattern *list = lang_new_version_pattern(nullptr, second, "C++", 0);
  list = lang_new_version_pattern(list, first, "C++", 0);
  lang_append_dynamic_list(list);
}

}  // namespace

void lang_dynamic_list_cpp_typeinfo() {
  lang_record_call("dynamic_list_cpp_typeinfo");
  append_cxx_patterns("typeinfo for*", "typeinfo name for*");
}

void lang_dynamic_list_cpp_new() {
  lang_record_call("dynamic_list_cpp_new");
  append_cxx_patterns("operator delete*", "operator new*");
}

void lang_version_reset() {
  lang_version_list = nullptr;
  lang_dynamic_list_head = nullptr;
  last_version_number = 0;
}
