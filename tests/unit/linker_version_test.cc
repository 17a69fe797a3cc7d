// Tests of the version-script lookup of the generic linker: which node a
// symbol name gets and whether it is hidden, over small trees of literal
// and wildcard patterns.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

#include "lk/lklang.h"
#include "tov/linker.h"

namespace {

// A null prev starts at the head of the list and a non-null one resumes after it, so passing back
// the last hit steps through all matches in list order.
lang_version_pattern *match(lang_version_pattern_head *head, lang_version_pattern *prev,
                            const char *name) {
  for (lang_version_pattern *p = prev != nullptr ? prev->next : head->list; p != nullptr;
       p = p->next) {
    bool hit = (p->flags & LANG_VERSION_LITERAL) != 0 ? strcmp(p->pattern, name) == 0
                                                      : fnmatch(p->pattern, name, 0) == 0;
    if (hit) return p;
  }
  return nullptr;
}

// The nodes and patterns link to each other by raw pointers, so they live in deques: push_back
// there leaves the addresses of earlier elements valid, which a growing vector would not.
struct Tree {
  std::deque<lang_version_node> nodes;
  std::deque<lang_version_pattern> patterns;
  lang_version_node *add(const char *name) {
    nodes.push_back(lang_version_node{});
    lang_version_node *n = &nodes.back();
    n->name = name;
    n->match = match;
    if (nodes.size() > 1) nodes[nodes.size() - 2].next = n;
    return n;
  }
  // Text without any of * ? [ is marked literal, so match compares it with strcmp. Appending at
  // the tail keeps the patterns in the order the test added them.
  void pattern(lang_version_pattern_head *head, const char *text, uint8_t flags = 0) {
    if (strpbrk(text, "*?[") == nullptr) flags |= LANG_VERSION_LITERAL;
    patterns.push_back(lang_version_pattern{nullptr, text, flags});
    lang_version_pattern **tail = &head->list;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = &patterns.back();
  }
  lang_version_node *root() { return nodes.empty() ? nullptr : &nodes.front(); }
};

struct Case {
  const char *name;
  const char *node;  // null: no node
  bool hide;
};

// When no node is expected the hide flag is not compared.
void check(Tree &t, const Case &c) {
  bool hide = false;
  lang_version_node *n = tov_version_for_symbol(t.root(), c.name, &hide);
  if (c.node == nullptr) {
    EXPECT_EQ(n, nullptr) << c.name;
    return;
  }
  ASSERT_NE(n, nullptr) << c.name;
  EXPECT_STREQ(n->name, c.node) << c.name;
  EXPECT_EQ(hide, c.hide) << c.name;
}

TEST(VersionLookup, LiteralGlobalAndStarLocal) {
  Tree t;
  lang_version_node *a = t.add("A");
  lang_version_node *b = t.add("B");
  t.pattern(&a->globals, "foo");
  t.pattern(&b->locals, "*");
  check(t, {"foo", "A", false});
  check(t, {"bar", "B", true});
  // The pattern was added with the literal flag alone, so this bit was set by the lookups.
  EXPECT_NE(t.patterns[0].flags & LANG_VERSION_SCRIPT, 0);
}

TEST(VersionLookup, LiteralLocalBeatsGlobalWildcard) {
  Tree t;
  lang_version_node *a = t.add("A");
  lang_version_node *b = t.add("B");
  t.pattern(&a->globals, "f*");
  t.pattern(&b->locals, "foo");
  // The exact name wins although its node comes second; "fab" only fits f* and stays global.
  check(t, {"foo", "B", true});
  check(t, {"fab", "A", false});
}

TEST(VersionLookup, LocalWildcardBeatsGlobalStar) {
  Tree t;
  lang_version_node *a = t.add("A");
  lang_version_node *b = t.add("B");
  t.pattern(&a->globals, "*");
  t.pattern(&b->locals, "b*");
  // Both patterns match "bar", and the narrower b* beats the lone star of the earlier node.
  check(t, {"bar", "B", true});
  check(t, {"zed", "A", false});
}

TEST(VersionLookup, VersionedPatternHidesAndNothingMatches) {
  Tree t;
  lang_version_node *a = t.add("A");
  t.pattern(&a->globals, "v*", LANG_VERSION_SYMVER);
  // The pattern is global, yet its LANG_VERSION_SYMVER flag makes the symbol hidden.
  check(t, {"val", "A", true});
  // Starts as true so that a stray write of false would show.
  bool hide = true;
  EXPECT_EQ(tov_version_for_symbol(t.root(), "other", &hide), nullptr);
  EXPECT_TRUE(hide);  // left alone
  EXPECT_FALSE(tov_symbol_hidden_by_version(t.root(), "other"));
  EXPECT_EQ(tov_version_for_symbol(nullptr, "x", &hide), nullptr);
}

}  // namespace
