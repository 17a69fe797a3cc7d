// Version scripts and dynamic lists: how patterns are read (literal or
// wildcard, escapes, languages), what finalising a pattern list leaves,
// which patterns a symbol name matches and in what order (C names, C++
// and Java names in demangled form), registration and its messages, the
// dynamic lists, and whole version scripts read through the grammar and
// looked up the way the linkers do it.
#include "lk/lkversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lk/config.h"
#include "lk/emul.h"
#include "lk/lkgram.h"
#include "lk/lklang.h"
#include "lk/lklex.h"
#include "lk/lkmain.h"
#include "support/demangle.h"
#include "support/wildcard.h"
#include "tov/linker.h"
#include "tov/targets.h"
#include "tov/tov.h"

namespace {

class Versions : public testing::Test {
 protected:
  void SetUp() override {
    lk_program_name = "lk";
    lk_set_config_defaults();
    lkemul_choose("elf32vemo");
    lang_reset_recorded();
  }
  void TearDown() override {
    lex_reset();
    demangle_current_style = saved_style_;
    lang_reset_recorded();
  }
  int saved_style_ = demangle_current_style;
};

// One pattern as written: text, language (null: C), quoted.
struct pat {
  const char *text;
  const char *lang = nullptr;
  int literal = 0;
};

// A list as the grammar builds it from patterns written in this order:
// newest first.
lang_version_pattern *list_of(const std::vector<pat> &written) {
  lang_version_pattern *list = nullptr;
  for (const pat &p : written) list = lang_new_version_pattern(list, p.text, p.lang, p.literal);
  return list;
}

std::string lang_name(const lang_version_pattern *p) {
  switch (p->flags & LANG_VERSION_LANG_MASK) {
    case LANG_VERSION_LANG_C: return "C";
    case LANG_VERSION_LANG_CPLUSPLUS: return "C++";
    case LANG_VERSION_LANG_JAVA: return "Java";
    default: return "?";
  }
}

// "C:=foo C++:ns::*": language, '=' for a literal, text, in list order.
std::string describe(const lang_version_pattern *p, const lang_version_pattern *end = nullptr) {
  std::string out;
  for (; p != end; p = p->next) {
    if (!out.empty()) out += " ";
    out += lang_name(p) + ":" + (p->flags & LANG_VERSION_LITERAL ? "=" : "") + p->pattern;
  }
  return out;
}

// Every pattern of `head` that matches `name`, in the order the matcher
// hands them out.
std::string matches(lang_version_pattern_head *head, const char *name) {
  std::string out;
  int guard = 0;
  for (lang_version_pattern *m = lang_version_match(head, nullptr, name); m;
       m = lang_version_match(head, m, name)) {
    if (!out.empty()) out += " ";
    out += lang_name(m) + ":" + m->pattern;
    if (++guard > 20) break;
  }
  return out;
}

std::string stderr_of(void (*fn)()) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

// ---------------------------------------------------------------------
// Reading one pattern

TEST_F(Versions, PatternTextAndKind) {
  struct row {
    pat in;
    const char *stored;
    bool literal;
  } rows[] = {
      {{"foo"}, "foo", true},
      {{"foo*"}, "foo*", false},
      {{"f?o"}, "f?o", false},
      {{"[ab]x"}, "[ab]x", false},
      // An escaped wildcard character is a literal, stored unescaped.
      {{"foo\\*"}, "foo*", true},
      {{"a\\?b\\[c"}, "a?b[c", true},
      {{"x\\yz"}, "xyz", true},
      // One escaped and one plain wildcard: still a wildcard, as written.
      {{"a\\*b*"}, "a\\*b*", false},
      // A quoted name is taken as it is, wildcard characters and all.
      {{"a*b", nullptr, 1}, "a*b", true},
      {{"a\\*b", nullptr, 1}, "a\\*b", true},
      {{"ns::f", "C++"}, "ns::f", true},
  };
  for (const row &r : rows) {
    lang_version_pattern *p = list_of({r.in});
    EXPECT_STREQ(p->pattern, r.stored) << r.in.text;
    EXPECT_EQ((p->flags & LANG_VERSION_LITERAL) != 0, r.literal) << r.in.text;
    EXPECT_EQ(p->flags & (LANG_VERSION_SYMVER | LANG_VERSION_SCRIPT), 0) << r.in.text;
  }
}

TEST_F(Versions, PatternLanguages) {
  struct row {
    const char *lang;
    const char *name;
    const char *message;
  } rows[] = {
      {nullptr, "C", ""},
      {"C", "C", ""},
      {"c", "C", ""},
      {"C++", "C++", ""},
      {"c++", "C++", ""},
      {"Java", "Java", ""},
      {"JAVA", "Java", ""},
      {"Fortran", "C", "lk: unknown language `Fortran' in version information\n"},
      {"", "C", "lk: unknown language `' in version information\n"},
  };
  for (const row &r : rows) {
    testing::internal::CaptureStderr();
    lang_version_pattern *p = lang_new_version_pattern(nullptr, "x", r.lang, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message) << (r.lang ? r.lang : "null");
    EXPECT_EQ(lang_name(p), r.name);
  }
}

// ---------------------------------------------------------------------
// Finalising a list

TEST_F(Versions, FinaliseSplitsLiteralsFromWildcards) {
  struct row {
    std::vector<pat> written;
    const char *list;       // after finalising
    const char *remaining;  // the wildcard part
    uint8_t mask;
    bool table;
  } rows[] = {
      {{}, "", "", 0, false},
      {{{"a*"}, {"b?"}}, "C:b? C:a*", "C:b? C:a*", LANG_VERSION_LANG_C, false},
      // Literals first (in list order), wildcards after them.
      {{{"a"}, {"x*"}, {"b"}, {"y*"}}, "C:=b C:=a C:y* C:x*", "C:y* C:x*", LANG_VERSION_LANG_C,
       true},
      // A repeated literal of one language is dropped.
      {{{"a"}, {"b"}, {"a"}}, "C:=a C:=b", "", LANG_VERSION_LANG_C, true},
      // The same text in another language stays, next to the first.
      {{{"f"}, {"g"}, {"f", "C++"}, {"f", "Java"}, {"f", "C++"}},
       "C++:=f Java:=f C:=f C:=g", "",
       LANG_VERSION_LANG_C | LANG_VERSION_LANG_CPLUSPLUS | LANG_VERSION_LANG_JAVA, true},
      // Repeated wildcards are all kept.
      {{{"a*"}, {"a*"}}, "C:a* C:a*", "C:a* C:a*", LANG_VERSION_LANG_C, false},
      {{{"ns::*", "C++"}, {"x"}}, "C:=x C++:ns::*", "C++:ns::*",
       LANG_VERSION_LANG_C | LANG_VERSION_LANG_CPLUSPLUS, true},
  };
  for (const row &r : rows) {
    lang_version_pattern_head head{};
    head.list = list_of(r.written);
    lang_finalize_version_patterns(&head);
    EXPECT_EQ(describe(head.list), r.list);
    EXPECT_EQ(describe(head.remaining), r.remaining) << r.list;
    EXPECT_EQ(head.mask, r.mask) << r.list;
    EXPECT_EQ(head.htab != nullptr, r.table) << r.list;
  }
}

// ---------------------------------------------------------------------
// Matching

TEST_F(Versions, MatchOrder) {
  struct row {
    std::vector<pat> written;
    const char *name;
    const char *matched;  // every match, in the matcher's order
  } rows[] = {
      // C names: literal or glob, exact text only.
      {{{"foo"}}, "foo", "C:foo"},
      {{{"foo"}}, "foo1", ""},
      {{{"foo"}}, "Foo", ""},
      {{{"foo?"}}, "foo1", "C:foo?"},
      {{{"foo?"}}, "foo", ""},
      {{{"f[a-c]o"}}, "fbo", "C:f[a-c]o"},
      {{{"f[!a-c]o"}}, "fbo", ""},
      // The exact name comes before any wildcard, whatever the order written.
      {{{"foo*"}, {"foo"}, {"f*"}}, "foo", "C:foo C:f* C:foo*"},
      {{{"*"}, {"foo"}}, "foo", "C:foo C:*"},
      // "*" matches any name, also the empty one.
      {{{"*"}}, "", "C:*"},
      // An escaped wildcard is matched as a plain character.
      {{{"foo\\*"}}, "foo*", "C:foo*"},
      {{{"foo\\*"}}, "foox", ""},
      {{{"a*", nullptr, 1}}, "a*", "C:a*"},
      {{{"a*", nullptr, 1}}, "abc", ""},
      // C patterns see the mangled name.
      {{{"_Z3fooi"}}, "_Z3fooi", "C:_Z3fooi"},
      {{{"foo*"}}, "_Z3fooi", ""},
      // C++ patterns see the demangled name, with parameters.
      {{{"foo(int)", "C++"}}, "_Z3fooi", "C++:foo(int)"},
      {{{"foo", "C++"}}, "_Z3fooi", ""},
      {{{"_Z3fooi", "C++"}}, "_Z3fooi", ""},
      {{{"ns::*", "C++"}}, "_ZN2ns3barEv", "C++:ns::*"},
      {{{"ns::bar()", "C++", 1}}, "_ZN2ns3barEv", "C++:ns::bar()"},
      {{{"Foo::get() const", "C++", 1}}, "_ZNK3Foo3getEv", "C++:Foo::get() const"},
      {{{"foo(char const\\*)", "C++"}}, "_Z3fooPKc", "C++:foo(char const*)"},
      // A name that does not demangle is its own C++ form.
      {{{"main", "C++"}}, "main", "C++:main"},
      {{{"ma*", "C++"}}, "main", "C++:ma*"},
      // Java patterns see the Java form.
      {{{"java.lang.Object.toString()", "Java"}}, "_ZN4java4lang6Object8toStringEv",
       "Java:java.lang.Object.toString()"},
      {{{"java.lang.*", "Java"}}, "_ZN4java4lang6Object8toStringEv", "Java:java.lang.*"},
      {{{"java::lang::*", "Java"}}, "_ZN4java4lang6Object8toStringEv", ""},
      // Mixed languages: literals by language (C, C++, Java), then the
      // wildcards in list order (newest first).
      {{{"x*"}, {"foo(int)", "C++"}, {"_Z3fooi"}, {"foo*", "C++"}, {"_Z*"}},
       "_Z3fooi", "C:_Z3fooi C++:foo(int) C:_Z* C++:foo*"},
      {{{"Foo.bar()", "Java"}, {"Foo::bar()", "C++"}, {"_ZN3Foo3barEv"}}, "_ZN3Foo3barEv",
       "C:_ZN3Foo3barEv C++:Foo::bar() Java:Foo.bar()"},
  };
  for (const row &r : rows) {
    lang_version_pattern_head head{};
    head.list = list_of(r.written);
    lang_finalize_version_patterns(&head);
    EXPECT_EQ(matches(&head, r.name), r.matched) << describe(head.list) << " / " << r.name;
  }
}

// Random lists over a small alphabet against a plain model of the rules:
// the distinct literals (by text and language), one per language in the
// order C, C++, Java, then every matching wildcard in list order.  Names of
// a and b do not demangle, so every language sees the name itself.
TEST_F(Versions, MatchAgreesWithAModelOnRandomLists) {
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  static const char *const langs[] = {nullptr, "C++", "Java"};
  static const char alphabet[] = "ab*?\\";
  for (int round = 0; round < 3000; ++round) {
    lang_reset_recorded();
    std::vector<pat> written;
    std::vector<std::string> texts;
    texts.reserve(8);
    unsigned count = next(7);
    for (unsigned i = 0; i < count; ++i) {
      std::string text;
      for (unsigned n = 1 + next(3); n; --n) text += alphabet[next(sizeof alphabet - 1)];
      texts.push_back(text);
      written.push_back({texts.back().c_str(), langs[next(3)], next(4) == 0 ? 1 : 0});
    }
    lang_version_pattern_head head{};
    head.list = list_of(written);
    // The model, from the list before finalising (newest first).
    std::vector<const lang_version_pattern *> literals, wildcards;
    for (const lang_version_pattern *p = head.list; p; p = p->next)
      (p->flags & LANG_VERSION_LITERAL ? literals : wildcards).push_back(p);
    lang_finalize_version_patterns(&head);
    std::string name;
    for (unsigned n = next(4); n; --n) name += "ab"[next(2)];
    std::string expected;
    auto add = [&expected](const lang_version_pattern *p) {
      if (!expected.empty()) expected += " ";
      expected += lang_name(p) + ":" + p->pattern;
    };
    for (uint8_t lang : {LANG_VERSION_LANG_C, LANG_VERSION_LANG_CPLUSPLUS, LANG_VERSION_LANG_JAVA})
      for (const lang_version_pattern *p : literals)
        if ((p->flags & LANG_VERSION_LANG_MASK) == lang && name == p->pattern) {
          add(p);
          break;
        }
    for (const lang_version_pattern *p : wildcards)
      if (std::string(p->pattern) == "*" || wildcard_match(p->pattern, name.c_str(), 0) == 0)
        add(p);
    ASSERT_EQ(matches(&head, name.c_str()), expected) << describe(head.list) << " / " << name;
  }
}

TEST_F(Versions, MatchOfAnEmptyHead) {
  lang_version_pattern_head head{};
  lang_finalize_version_patterns(&head);
  EXPECT_EQ(lang_version_match(&head, nullptr, "foo"), nullptr);
}

// The option --demangle=none changes how messages print names, not which
// symbols a C++ pattern names.
TEST_F(Versions, CxxPatternsIgnoreTheMessageDemanglingStyle) {
  lang_version_pattern_head head{};
  head.list = list_of({{"foo(int)", "C++"}, {"ns::*", "C++"}});
  lang_finalize_version_patterns(&head);
  demangle_set_style(DEMANGLE_STYLE_NONE);
  EXPECT_EQ(matches(&head, "_Z3fooi"), "C++:foo(int)");
  EXPECT_EQ(matches(&head, "_ZN2ns1fEv"), "C++:ns::*");
  EXPECT_EQ(demangle_current_style, DEMANGLE_STYLE_NONE);
}

// Each form is decoded once per name; a change of the demangling style
// between two calls is seen.
TEST_F(Versions, FormsFollowTheDemanglingStyle) {
  lang_version_pattern_head head{};
  head.list = list_of({{"foo(int)", "C++"}});
  lang_finalize_version_patterns(&head);
  // Automatic: the new ABI first, then the older schemes.
  EXPECT_EQ(matches(&head, "_Z3fooi"), "C++:foo(int)");
  EXPECT_EQ(matches(&head, "foo__Fi"), "C++:foo(int)");
  demangle_set_style(demangle_style_from_name("yandu-v3"));
  EXPECT_EQ(matches(&head, "foo__Fi"), "");
  EXPECT_EQ(matches(&head, "_Z3fooi"), "C++:foo(int)");
  // The family's older scheme only: the new-ABI name no longer decodes.
  demangle_set_style(demangle_style_from_name("yandu"));
  EXPECT_EQ(matches(&head, "_Z3fooi"), "");
  EXPECT_EQ(matches(&head, "foo__Fi"), "C++:foo(int)");
}

// C patterns name C symbols without the output target's symbol prefix.
TEST_F(Versions, CFormDropsTheSymbolPrefix) {
  tov_target target{};
  target.symbol_prefix_char = '_';
  tov output{};
  output.target = &target;
  tov *saved = lang_output_tov;
  lang_output_tov = &output;
  lang_version_pattern_head head{};
  head.list = list_of({{"foo"}, {"ba*"}, {"foo(int)", "C++"}});
  lang_finalize_version_patterns(&head);
  EXPECT_EQ(matches(&head, "_foo"), "C:foo");
  EXPECT_EQ(matches(&head, "_bar"), "C:ba*");
  EXPECT_EQ(matches(&head, "foo"), "C:foo");  // no prefix to drop
  EXPECT_EQ(matches(&head, "__foo"), "");
  EXPECT_EQ(matches(&head, "__Z3fooi"), "C++:foo(int)");
  lang_output_tov = saved;
}

// ---------------------------------------------------------------------
// Registration

TEST_F(Versions, RegistrationNumbersAndAppends) {
  lang_version_node *a = lang_new_version_node(list_of({{"a"}}), nullptr);
  lang_version_node *b = lang_new_version_node(nullptr, list_of({{"*"}}));
  EXPECT_EQ(a->name_indx, -1);
  EXPECT_EQ(a->match, lang_version_match);
  EXPECT_EQ(stderr_of([] {}), "");
  lang_register_version("VA", a, nullptr);
  lang_register_version("VB", b, lang_add_version_dependency(nullptr, "VA"));
  EXPECT_EQ(lang_version_list, a);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(lk_link_info.version_info, a);
  EXPECT_EQ(a->vernum, 1);
  EXPECT_EQ(b->vernum, 2);
  ASSERT_NE(b->deps, nullptr);
  EXPECT_EQ(b->deps->version_needed, a);
  EXPECT_STREQ(b->name, "VB");
  // Registration finalised both heads.
  EXPECT_EQ(describe(b->locals.remaining), "C:*");
  EXPECT_NE(a->globals.htab, nullptr);
}

TEST_F(Versions, RegistrationMessages) {
  struct row {
    void (*script)();
    const char *messages;
    int registered;
  } rows[] = {
      // Both tags of one name stay registered.
      {[] {
         lang_register_version("V1", lang_new_version_node(nullptr, nullptr), nullptr);
         lang_register_version("V1", lang_new_version_node(nullptr, nullptr), nullptr);
       },
       "lk: duplicate version tag `V1'\n", 2},
      // An anonymous node after a named one, or a named one after an
      // anonymous one, is refused.
      {[] {
         lang_register_version("V1", lang_new_version_node(nullptr, nullptr), nullptr);
         lang_register_version(nullptr, lang_new_version_node(nullptr, nullptr), nullptr);
       },
       "lk: anonymous version tag cannot be combined with other version tags\n", 1},
      {[] {
         lang_register_version(nullptr, lang_new_version_node(nullptr, nullptr), nullptr);
         lang_register_version("V1", lang_new_version_node(nullptr, nullptr), nullptr);
         lang_register_version("", lang_new_version_node(nullptr, nullptr), nullptr);
       },
       "lk: anonymous version tag cannot be combined with other version tags\n"
       "lk: anonymous version tag cannot be combined with other version tags\n",
       1},
      // A dependency on a version not registered (yet).
      {[] {
         lang_version_dependency *d = lang_add_version_dependency(nullptr, "V2");
         EXPECT_EQ(d->version_needed, nullptr);
         lang_register_version("V1", lang_new_version_node(nullptr, nullptr), d);
         lang_register_version("V2", lang_new_version_node(nullptr, nullptr), nullptr);
       },
       "lk: unable to find version dependency `V2'\n", 2},
      // Global in one version and local in another: once per such pair of
      // equal language, literal against literal, wildcard against wildcard.
      {[] {
         lang_register_version("V1", lang_new_version_node(list_of({{"foo"}, {"b*"}}), nullptr),
                               nullptr);
         lang_register_version("V2", lang_new_version_node(nullptr, list_of({{"foo"}, {"b*"}})),
                               nullptr);
       },
       "lk: duplicate expression `foo' in version information\n"
       "lk: duplicate expression `b*' in version information\n",
       2},
      {[] {
         lang_register_version("V1", lang_new_version_node(nullptr, list_of({{"foo"}})), nullptr);
         lang_register_version("V2", lang_new_version_node(list_of({{"foo"}}), nullptr), nullptr);
         lang_register_version("V3", lang_new_version_node(list_of({{"foo"}}), nullptr), nullptr);
       },
       "lk: duplicate expression `foo' in version information\n"
       "lk: duplicate expression `foo' in version information\n",
       3},
      // Wildcards are not folded like literals: a global wildcard meets
      // each of two equal local ones, a global literal one local literal
      // written twice.
      {[] {
         lang_register_version(
             "V1", lang_new_version_node(nullptr, list_of({{"b*"}, {"foo"}, {"b*"}, {"foo"}})),
             nullptr);
         lang_register_version("V2", lang_new_version_node(list_of({{"b*"}, {"foo"}}), nullptr),
                               nullptr);
       },
       "lk: duplicate expression `foo' in version information\n"
       "lk: duplicate expression `b*' in version information\n"
       "lk: duplicate expression `b*' in version information\n",
       2},
      // Another language, a literal against a wildcard of the same text, or
      // both bindings inside one version: no message.
      {[] {
         lang_register_version("V1", lang_new_version_node(list_of({{"foo"}, {"x*"}}), nullptr),
                               nullptr);
         lang_register_version(
             "V2", lang_new_version_node(nullptr, list_of({{"foo", "C++"}, {"x*", nullptr, 1}})),
             nullptr);
         lang_register_version(
             "V3", lang_new_version_node(list_of({{"y"}}), list_of({{"y"}})), nullptr);
       },
       "", 3},
  };
  for (const row &r : rows) {
    lang_reset_recorded();
    EXPECT_EQ(stderr_of(r.script), r.messages);
    int count = 0;
    for (lang_version_node *v = lang_version_list; v; v = v->next) ++count;
    EXPECT_EQ(count, r.registered) << r.messages;
  }
}

// ---------------------------------------------------------------------
// Dynamic lists

TEST_F(Versions, DynamicListAppendsInFront) {
  EXPECT_EQ(lang_dynamic_list_head, nullptr);
  lang_append_dynamic_list(list_of({{"a"}, {"b"}}));
  ASSERT_NE(lang_dynamic_list_head, nullptr);
  EXPECT_EQ(lk_link_info.dynamic_list, lang_dynamic_list_head);
  EXPECT_EQ(lang_dynamic_list_head->match, lang_version_match);
  lang_append_dynamic_list(list_of({{"c"}, {"d"}}));
  EXPECT_EQ(describe(lang_dynamic_list_head->head.list), "C:=d C:=c C:=b C:=a");
  lang_dynamic_list_cpp_new();
  lang_dynamic_list_cpp_typeinfo();
  EXPECT_EQ(describe(lang_dynamic_list_head->head.list),
            "C++:typeinfo for* C++:typeinfo name for* C++:operator delete* C++:operator new* "
            "C:=d C:=c C:=b C:=a");
}

TEST_F(Versions, DynamicListsForCxx) {
  struct row {
    const char *name;
    const char *matched;
  } rows[] = {
      {"_Znwj", "C++:operator new*"},
      {"_Znaj", "C++:operator new*"},
      {"_ZdlPv", "C++:operator delete*"},
      {"_ZdaPv", "C++:operator delete*"},
      {"_ZTI3Foo", "C++:typeinfo for*"},
      {"_ZTS3Foo", "C++:typeinfo name for*"},
      {"_ZTV3Foo", ""},  // vtable for Foo
      {"operator_new", ""},
      {"_Z3fooi", ""},
      {"main", ""},
  };
  lang_dynamic_list_cpp_typeinfo();
  lang_dynamic_list_cpp_new();
  lang_finalize_version_patterns(&lang_dynamic_list_head->head);
  for (const row &r : rows)
    EXPECT_EQ(matches(&lang_dynamic_list_head->head, r.name), r.matched) << r.name;
}

// ---------------------------------------------------------------------
// Whole scripts, read by the grammar and looked up as the linkers do

void parse(int kind, const char *text) {
  lex_reset();
  lex_push_text(text, "t", 1);
  lk_parser_input = kind;
  EXPECT_EQ(lk_script_parse(), 0);
}

TEST_F(Versions, ScriptLookup) {
  struct row {
    const char *script;
    const char *name;
    const char *version;  // null: no version
    bool hide;
  } rows[] = {
      // A global literal beats a local "*" of the same version.
      {"V1 { global: foo; local: *; };", "foo", "V1", false},
      {"V1 { global: foo; local: *; };", "bar", "V1", true},
      // A local literal beats a global wildcard of an earlier version.
      {"V1 { global: f*; }; V2 { local: foo; };", "foo", "V2", true},
      {"V1 { global: f*; }; V2 { local: foo; };", "fx", "V1", false},
      // A local wildcard beats a global "*".
      {"V1 { global: *; }; V2 { local: b*; };", "bar", "V2", true},
      {"V1 { global: *; }; V2 { local: b*; };", "car", "V1", false},
      // A global wildcard beats a local "*".
      {"V1 { global: b*; local: *; };", "bar", "V1", false},
      // C++ names in demangled form, in an extern block.
      {"V1 { global: extern \"C++\" { ns::*; \"Foo::get() const\"; }; local: *; };",
       "_ZN2ns3barEv", "V1", false},
      {"V1 { global: extern \"C++\" { ns::*; \"Foo::get() const\"; }; local: *; };",
       "_ZNK3Foo3getEv", "V1", false},
      {"V1 { global: extern \"C++\" { ns::*; \"Foo::get() const\"; }; local: *; };",
       "_ZN3Foo3getEv", "V1", true},
      // Patterns after the extern block are C again.
      {"V1 { global: extern \"C++\" { foo*; }; bar*; };", "_Z3fooi", "V1", false},
      {"V1 { global: extern \"C++\" { foo*; }; bar*; };", "bar1", "V1", false},
      {"V1 { global: extern \"C++\" { foo*; }; bar*; };", "_Z4bar1i", nullptr, false},
      // An escaped star names itself only.
      {"V1 { global: foo\\*; local: *; };", "foo*", "V1", false},
      {"V1 { global: foo\\*; local: *; };", "foox", "V1", true},
      // The anonymous version.
      {"{ global: api_*; local: *; };", "api_open", "", false},
      {"{ global: api_*; local: *; };", "helper", "", true},
      {"V1 { a; };", "b", nullptr, false},
  };
  for (const row &r : rows) {
    lang_reset_recorded();
    parse(LK_PARSE_VERSION_INPUT, r.script);
    bool hide = false;
    lang_version_node *v =
        tov_version_for_symbol(static_cast<lang_version_node *>(lk_link_info.version_info), r.name,
                               &hide);
    if (!r.version) {
      EXPECT_EQ(v, nullptr) << r.script << " / " << r.name;
      continue;
    }
    ASSERT_NE(v, nullptr) << r.script << " / " << r.name;
    EXPECT_STREQ(v->name, r.version) << r.script << " / " << r.name;
    EXPECT_EQ(hide, r.hide) << r.script << " / " << r.name;
  }
}

TEST_F(Versions, DynamicListFileThroughTheGrammar) {
  parse(LK_PARSE_DYNAMIC_LIST_INPUT,
        "{ foo; bar*; extern \"C++\" { \"ns::f(int)\"; ns::g*; }; };\n{ baz; };");
  ASSERT_NE(lang_dynamic_list_head, nullptr);
  lang_finalize_version_patterns(&lang_dynamic_list_head->head);
  lang_version_pattern_head *head = &lang_dynamic_list_head->head;
  EXPECT_EQ(matches(head, "foo"), "C:foo");
  EXPECT_EQ(matches(head, "baz"), "C:baz");
  EXPECT_EQ(matches(head, "bar2"), "C:bar*");
  EXPECT_EQ(matches(head, "_ZN2ns1fEi"), "C++:ns::f(int)");
  EXPECT_EQ(matches(head, "_ZN2ns2g2Ev"), "C++:ns::g*");
  EXPECT_EQ(matches(head, "_ZN2ns1fEv"), "");
}

TEST_F(Versions, ResetForgetsEverything) {
  lang_register_version("V1", lang_new_version_node(list_of({{"a"}}), nullptr), nullptr);
  lang_dynamic_list_cpp_new();
  lang_version_reset();
  EXPECT_EQ(lang_version_list, nullptr);
  EXPECT_EQ(lang_dynamic_list_head, nullptr);
  EXPECT_EQ(lk_link_info.version_info, nullptr);
  EXPECT_EQ(lk_link_info.dynamic_list, nullptr);
  lang_version_node *v = lang_new_version_node(nullptr, nullptr);
  lang_register_version("V2", v, nullptr);
  EXPECT_EQ(v->vernum, 1);
}

}  // namespace
