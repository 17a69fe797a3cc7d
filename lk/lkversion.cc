// Version scripts and dynamic lists (see lk/lkversion.h): building and
// registering patterns and version nodes, finalising pattern lists and
// matching symbol names against them.
//
// Records come from the layout pool and live for the run; the tables of
// literal patterns come from guarded allocation and are given back when
// the run's versions are forgotten (lang_version_reset).
//
// A finalised head, for the script
//   V1 { global: foo; extern "C++" { "foo"; ns::*; }; bar*; local: *; };
// holds in its list the literals foo (C) and foo (C++) side by side, then
// the wildcards bar* and ns::* (C++); the table finds the first foo.
#include "lk/lkversion.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lk/config.h"
#include "lk/emul.h"
#include "lk/lklang.h"
#include "lk/messages.h"
#include "support/demangle.h"
#include "support/oahash.h"
#include "support/wildcard.h"
#include "tov/symbols.h"
#include "tov/targets.h"
#include "tov/tov.h"

lang_version_node *lang_version_list;
lang_dynamic_list *lang_dynamic_list_head;

namespace {

int last_version_number;

// Every literal table made in this run, for lang_version_reset (which
// static initialisers reach, hence a function-local record).
std::vector<oahash_table *> &literal_tables() {
  static std::vector<oahash_table *> tables;
  return tables;
}

uint8_t pattern_lang(const lang_version_pattern *p) { return p->flags & LANG_VERSION_LANG_MASK; }

// ----- The table of literal patterns, keyed by pattern text.

uint32_t pattern_hash(const void *element) {
  uint32_t h = 0;
  for (const unsigned char *c =
           reinterpret_cast<const unsigned char *>(static_cast<const lang_version_pattern *>(element)->pattern);
       *c; ++c)
    h = h * 67 + *c - 113;
  return h;
}

int pattern_equal(const void *stored, const void *wanted) {
  return std::strcmp(static_cast<const lang_version_pattern *>(stored)->pattern,
                     static_cast<const lang_version_pattern *>(wanted)->pattern) == 0;
}

// The first literal of `text` in the head's table, or null.  Entries of
// one text follow it in the list.
lang_version_pattern *find_literal(const lang_version_pattern_head *head, const char *text) {
  if (!head->htab) return nullptr;
  lang_version_pattern key{nullptr, text, 0};
  return static_cast<lang_version_pattern *>(oahash_find(head->htab, &key));
}

// The entry of language `lang` among the same-text entries from `first`.
lang_version_pattern *same_text_of_lang(lang_version_pattern *first, uint8_t lang) {
  for (lang_version_pattern *q = first; q && std::strcmp(q->pattern, first->pattern) == 0;
       q = q->next)
    if (pattern_lang(q) == lang) return q;
  return nullptr;
}

// ----- Pattern texts.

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

// `p` without its escaping backslashes: each backslash followed by a
// character stands for that character.
char *unescaped(const char *p) {
  std::string out;
  for (; *p; ++p) {
    if (*p == '\\' && p[1]) ++p;
    out += *p;
  }
  return lang_pool_strdup(out.c_str());
}

// ----- The forms of a symbol name that the patterns of each language see.

// The C form is the name as the library's demangler gives it with
// demangling switched off: the name itself, less a leading symbol prefix
// character of the output target.  That is worked out here directly.
char output_prefix_char() {
  const tov *output = lang_output_tov;
  return output && output->target ? static_cast<char>(output->target->symbol_prefix_char) : 0;
}

const char *c_form_of(const char *name) {
  char prefix = output_prefix_char();
  return prefix != 0 && name[0] == prefix ? name + 1 : name;
}

// The C++ and Java forms of the last name asked for.  The linkers match
// one name against every pattern list in turn, so each form is decoded
// once per name, not once per list and pattern.
struct decoded_forms {
  std::string name;
  char prefix = 0;  // of the output target, which decoding drops
  int style = 0;
  bool made[2] = {false, false};  // C++, Java
  bool decoded[2] = {false, false};
  std::string text[2];
};
// A function-local record: the layout engine is reset from static
// initialisers, before the statics of this file may be constructed.
decoded_forms &last_forms() {
  static decoded_forms forms;
  return forms;
}

// A form that cannot be made is the name itself.
const char *form_of(const char *name, uint8_t lang) {
  if (lang != LANG_VERSION_LANG_CPLUSPLUS && lang != LANG_VERSION_LANG_JAVA) return c_form_of(name);
  decoded_forms &f = last_forms();
  if (f.name != name || f.prefix != output_prefix_char() || f.style != demangle_current_style) {
    f.name = name;
    f.prefix = output_prefix_char();
    f.style = demangle_current_style;
    f.made[0] = f.made[1] = false;
  }
  unsigned i = lang == LANG_VERSION_LANG_CPLUSPLUS ? 0 : 1;
  if (!f.made[i]) {
    // --demangle=none is about how messages print names; C++ and Java
    // patterns still see the decoded names.
    int saved = demangle_current_style;
    if (saved == DEMANGLE_STYLE_NONE) demangle_current_style = DEMANGLE_STYLE_AUTO;
    char *text = tov_demangle_name(lang_output_tov, name,
                                   i == 0 ? DEMANGLE_PARAMS | DEMANGLE_QUALIFIERS : DEMANGLE_JAVA);
    demangle_current_style = saved;
    f.made[i] = true;
    f.decoded[i] = text != nullptr;
    f.text[i] = text ? text : "";
    std::free(text);
  }
  return f.decoded[i] ? f.text[i].c_str() : name;
}

// How many patterns of `head` (finalised) have the text and language of
// `p`: a literal is sought among its same-text literals (at most one per
// language is kept), a wildcard among its wildcards, which finalising does
// not fold, so an equal one written twice counts twice.
unsigned head_pattern_count(const lang_version_pattern_head *head, const lang_version_pattern *p) {
  if (p->flags & LANG_VERSION_LITERAL) {
    lang_version_pattern *first = find_literal(head, p->pattern);
    return first && same_text_of_lang(first, pattern_lang(p)) ? 1 : 0;
  }
  unsigned count = 0;
  for (const lang_version_pattern *q = head->remaining; q; q = q->next)
    if (std::strcmp(q->pattern, p->pattern) == 0 && pattern_lang(q) == pattern_lang(p)) ++count;
  return count;
}

// Reports each pattern of `patterns` once for every pattern of the same
// text and language that a registered node has in the opposite binding
// (`other` picks that node's head).
void report_duplicates(const lang_version_pattern *patterns,
                       lang_version_pattern_head lang_version_node::*other) {
  for (const lang_version_pattern *p = patterns; p; p = p->next)
    for (lang_version_node *t = lang_version_list; t; t = t->next)
      for (unsigned n = head_pattern_count(&(t->*other), p); n != 0; --n)
        lk_msg_to_stderr("%X%P: duplicate expression `%s' in version information\n", p->pattern);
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
  head->htab = oahash_create(2 * static_cast<size_t>(literals), pattern_hash, pattern_equal,
                             nullptr);
  literal_tables().push_back(head->htab);
  // The literal list keeps the entries of one text together: the table
  // finds the first of them and the matcher walks on while the text holds.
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
    void **slot = oahash_find_slot(head->htab, p, OAHASH_INSERT);
    if (*slot == OAHASH_EMPTY) {
      *slot = p;
      *lit_tail = p;
      lit_tail = &p->next;
      continue;
    }
    // Same text: dropped when the language repeats, else kept after the
    // last entry of that text.
    auto *first = static_cast<lang_version_pattern *>(*slot);
    if (same_text_of_lang(first, pattern_lang(p))) continue;
    lang_version_pattern *last = first;
    while (last->next && std::strcmp(last->next->pattern, p->pattern) == 0) last = last->next;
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
  bool after_literal = !previous || (previous->flags & LANG_VERSION_LITERAL);
  if (head->htab && after_literal) {
    // Literals by language, C then C++ then Java, continuing after the
    // language of the previous literal match.
    static const uint8_t langs[] = {LANG_VERSION_LANG_C, LANG_VERSION_LANG_CPLUSPLUS,
                                    LANG_VERSION_LANG_JAVA};
    unsigned start = 0;
    if (previous)
      for (unsigned i = 0; i < 3; ++i)
        if (pattern_lang(previous) == langs[i]) start = i + 1;
    for (unsigned i = start; i < 3; ++i) {
      if (!(head->mask & langs[i])) continue;
      lang_version_pattern *first = find_literal(head, form_of(name, langs[i]));
      if (!first) continue;
      if (lang_version_pattern *match = same_text_of_lang(first, langs[i])) return match;
    }
  }
  for (lang_version_pattern *p = after_literal ? head->remaining : previous->next; p; p = p->next)
    if (std::strcmp(p->pattern, "*") == 0 || wildcard_match(p->pattern, form_of(name, pattern_lang(p)), 0) == 0)
      return p;
  return nullptr;
}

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
  report_duplicates(node->globals.list, &lang_version_node::locals);
  report_duplicates(node->locals.list, &lang_version_node::globals);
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
  lk_link_info.version_info = nullptr;
  lk_link_info.dynamic_list = nullptr;
  last_version_number = 0;
  for (oahash_table *table : literal_tables()) oahash_destroy(table);
  literal_tables().clear();
  last_forms() = decoded_forms{};
}
