// Constructor sets: adding elements, refusals, and the priority order.
#include "lk/lkctor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lk/lkgram.h"
#include "tov/linker.h"
#include "tov/reloc.h"
#include "tov/section.h"

namespace {

tov_link_hash_entry make_set_entry(const char *name) {
  tov_link_hash_entry entry{};
  entry.root.string = name;
  return entry;
}

std::vector<std::string> names(const lk_set *set) {
  std::vector<std::string> out;
  for (const lk_set_element *e = set->elements; e; e = e->next) out.push_back(e->name ? e->name : "");
  return out;
}

class CtorTest : public ::testing::Test {
 protected:
  void SetUp() override { lk_sets = nullptr; }
  void TearDown() override { lk_sets = nullptr; }
  tov_section text{};
};

TEST_F(CtorTest, ElementsAreAppendedAndCounted) {
  tov_link_hash_entry a = make_set_entry("__a"), b = make_set_entry("__b");
  EXPECT_EQ(lk_add_set_element(&a, TOV_RELOC_CTOR, "x", &text, 1), 1u);
  EXPECT_EQ(lk_add_set_element(&b, TOV_RELOC_32, nullptr, &text, 2), 1u);
  EXPECT_EQ(lk_add_set_element(&a, TOV_RELOC_CTOR, "y", &text, 3), 2u);
  EXPECT_EQ(lk_add_set_element(&a, TOV_RELOC_CTOR, "z", &text, 4), 3u);
  // The newest set is in front.
  ASSERT_NE(lk_sets, nullptr);
  EXPECT_EQ(lk_sets->entry, &b);
  ASSERT_NE(lk_sets->next, nullptr);
  const lk_set *set = lk_sets->next;
  EXPECT_EQ(set->entry, &a);
  EXPECT_EQ(set->count, 3u);
  EXPECT_EQ(set->reloc, TOV_RELOC_CTOR);
  EXPECT_EQ(names(set), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(set->elements->next->value, 3u);
  EXPECT_EQ(set->next, nullptr);
}

TEST(CtorPriority, Table) {
  struct Case {
    const char *name;
    long priority;
  } cases[] = {
      {"_GLOBAL_.I.65000foo", 65000}, {"_GLOBAL_$D$100bar", 100}, {"GLOBAL_.I.7", 7},
      {"___GLOBAL_.I.0042x", 42},     {"_GLOBAL_.I.foo", -1},      {"_GLOBAL_.I$1", -1},
      {"_GLOBAL_.X.1", -1},           {"_GLOBAL__I_main", -1},     {"main", -1},
      {"", -1},                       {"_GLOBAL_", -1},            {nullptr, -1},
      {"_GLOBAL_.I.99999999999999999999", 0x7fffffffL},
  };
  for (const Case &c : cases)
    EXPECT_EQ(lk_ctor_priority(c.name), c.priority) << (c.name ? c.name : "(null)");
}

TEST_F(CtorTest, SortIsByPriorityHighFirstAndStable) {
  tov_link_hash_entry a = make_set_entry("__CTOR_LIST__");
  const char *input[] = {"plain1", "_GLOBAL_.I.100bar", nullptr, "_GLOBAL_.I.65000foo",
                         "plain2", "_GLOBAL_.I.100baz"};
  for (const char *name : input) lk_add_set_element(&a, TOV_RELOC_CTOR, name, &text, 0);
  lk_sort_set_elements();
  EXPECT_EQ(names(lk_sets), (std::vector<std::string>{"_GLOBAL_.I.65000foo", "_GLOBAL_.I.100bar",
                                                      "_GLOBAL_.I.100baz", "plain1", "",
                                                      "plain2"}));
  EXPECT_EQ(lk_sets->count, 6u);
}

TEST_F(CtorTest, BuildSortsOnlyWithSortByName) {
  tov_link_hash_entry a = make_set_entry("__CTOR_LIST__");
  lk_add_set_element(&a, TOV_RELOC_CTOR, "plain", &text, 0);
  lk_add_set_element(&a, TOV_RELOC_CTOR, "_GLOBAL_.I.5x", &text, 0);
  constructors_by_name = 1;
  lk_build_constructor_sets();
  constructors_by_name = 0;
  EXPECT_EQ(names(lk_sets), (std::vector<std::string>{"_GLOBAL_.I.5x", "plain"}));
}

}  // namespace
