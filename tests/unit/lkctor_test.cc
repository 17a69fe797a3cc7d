// Constructor sets: adding elements, refusals, and the priority order.
#include "lk/lkctor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lk/lkgram.h"
#include "tov/linker.h"
#include "tov/reloc.h"
#include "lk/config.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "tov/tov.h"

namespace {

// Only the name is filled in, the rest stays zero, so a test that cares about the symbol's type
// sets it itself. A set keeps the address of the entry, so the entry must live as long as the set.
tov_link_hash_entry make_set_entry(const char *name) {
  tov_link_hash_entry entry{};
  entry.root.string = name;
  return entry;
}

// A null element name comes out as "", so the result can't tell the two apart.
std::vector<std::string> names(const lk_set *set) {
  std::vector<std::string> out;
  for (const lk_set_element *e = set->elements; e; e = e->next) out.push_back(e->name ? e->name : "");
  return out;
}

class CtorTest : public ::testing::Test {
 protected:
  // The sets hang off a global list and point to entries that are locals of a test, so the list is
  // cleared on both sides of each test.
  void SetUp() override { lk_ctor_reset(); }
  void TearDown() override {
    lk_ctor_reset();
    // FakeOutput points this global at a local of the test body, which is gone by now.
    lk_link_info.output = nullptr;
  }
  tov_section text{};
};

TEST_F(CtorTest, ElementsAreAppendedAndCounted) {
  tov_link_hash_entry a = make_set_entry("__a"), b = make_set_entry("__b");
  // The return value is the new count of the set that was added to, not a total: b gets 1 while a
  // goes on to 2 and 3.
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
  // The middle element is "y", so its value 3 shows that each value stays with the name it was
  // added with.
  EXPECT_EQ(set->elements->next->value, 3u);
  EXPECT_EQ(set->next, nullptr);
}

TEST(CtorPriority, Table) {
  struct Case {
    const char *name;
    // -1 stands for a name without a priority.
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

// The two elements of priority 100 keep the order they were added in, bar before baz. Names
// without a priority, the null one among them, follow the numbered ones, also in their old order.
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
  // An element added after sorting goes to the end of the sorted list.
  lk_add_set_element(&a, TOV_RELOC_CTOR, "late", &text, 0);
  // The last element added before the sort, 100baz, is now third. Appending after that one instead
  // of the real end would lose the plain elements or put "late" in the middle.
  EXPECT_EQ(names(lk_sets).back(), "late");
  EXPECT_EQ(names(lk_sets).size(), 7u);
}

TEST_F(CtorTest, BuildSortsOnlyWithSortByName) {
  tov_link_hash_entry a = make_set_entry("__CTOR_LIST__");
  lk_add_set_element(&a, TOV_RELOC_CTOR, "plain", &text, 0);
  lk_add_set_element(&a, TOV_RELOC_CTOR, "_GLOBAL_.I.5x", &text, 0);
  // The flag is global and the fixture does not restore it, so the test clears it again right
  // after the build.
  constructors_by_name = 1;
  lk_build_constructor_sets();
  constructors_by_name = 0;
  EXPECT_EQ(names(lk_sets), (std::vector<std::string>{"_GLOBAL_.I.5x", "plain"}));
}

// Statement kinds and data types of the built list, one word each.
std::vector<std::string> built_kinds() {
  std::vector<std::string> out;
  // The cast to stmt_data is valid only for a data statement, so the kind is checked before the
  // type is read.
  for (lang_stmt_header *s = lang_constructor_list.head; s; s = s->next) {
    if (s->kind == lang_assignment_kind)
      out.push_back("assign");
    else if (s->kind == lang_data_kind)
      out.push_back("data" + std::to_string(reinterpret_cast<stmt_data *>(s)->type));
    else
      out.push_back("kind" + std::to_string(s->kind));
  }
  return out;
}

// The target's hook is a plain function pointer and can't carry state, so the answer sits in this
// global. It keeps its fields from test to test, so each test sets the ones it depends on before
// building.
tov_reloc_howto howto_of_size;
const tov_reloc_howto *any_code(tov *, tov_reloc_code) { return &howto_of_size; }

// An output file whose target describes every code by howto_of_size.
struct FakeOutput {
  // The target and the file must outlive the build, because the file and lk_link_info.output hold
  // pointers into this object. A copy would still point at the first one.
  tov_target target{};
  tov file{};
  FakeOutput() {
    target.howto_for_reloc_code = any_code;
    file.target = &target;
    lk_link_info.output = &file;
  }
};

// The howto size is a code and not a byte count: 2 selects LONG and 4 selects QUAD. At size 4 a
// signed overflow check turns QUAD into SQUAD. Three elements give two assignments and then five
// data statements, two more than there are elements.
TEST_F(CtorTest, SetStatementsHaveTheRightSizesAndKinds) {
  struct Case {
    int32_t howto_size;
    tov_complain_overflow complain;
    int type;
  } cases[] = {
      {0, complain_overflow_dont, BYTE},  {1, complain_overflow_dont, SHORT},
      {2, complain_overflow_dont, LONG},  {4, complain_overflow_dont, QUAD},
      {4, complain_overflow_signed, SQUAD},
  };
  for (const Case &c : cases) {
    // SetUp runs once for the whole table, so each round drops the set of the round before, whose
    // entry no longer exists.
    lk_ctor_reset();
    FakeOutput out;
    howto_of_size.size = c.howto_size;
    howto_of_size.complain_on_overflow = c.complain;
    // Hides the fixture's section, so that SEC_KEEP starts unset in every round and the check
    // below can't pass on an earlier round's flag.
    tov_section text{};
    tov_link_hash_entry set = make_set_entry("__CTOR_LIST__");
    set.type = tov_link_hash_undefined;
    for (uint32_t v : {0u, 4u, 8u}) lk_add_set_element(&set, TOV_RELOC_CTOR, "f", &text, v);
    lk_build_constructor_sets();
    std::string d = "data" + std::to_string(c.type);
    EXPECT_EQ(built_kinds(), (std::vector<std::string>{"assign", "assign", d, d, d, d, d}))
        << c.howto_size;
    EXPECT_TRUE(text.flags & SEC_KEEP);
  }
}

TEST_F(CtorTest, ASetItsObjectDefinesGetsNoStatements) {
  FakeOutput out;
  howto_of_size.size = 2;
  tov_link_hash_entry set = make_set_entry("__CTOR_LIST__");
  // This type is what differs from the test above, where the undefined set gets its statements.
  set.type = tov_link_hash_defined;
  lk_add_set_element(&set, TOV_RELOC_CTOR, "f", &text, 0);
  lk_build_constructor_sets();
  EXPECT_TRUE(built_kinds().empty());
}

// Sets are listed newest first, so b comes before a. Symbols start at column 20: the 13 characters
// of __CTOR_LIST__ are padded with 7 spaces, while the 22 of the long name force a new line with
// 20 spaces.
TEST_F(CtorTest, MapHeadingOnceThenOneLinePerElement) {
  FakeOutput out;
  howto_of_size.size = 2;
  howto_of_size.complain_on_overflow = complain_overflow_dont;
  tov_link_hash_entry a = make_set_entry("__CTOR_LIST__");
  tov_link_hash_entry b = make_set_entry("__a_very_long_set_name");
  lk_add_set_element(&a, TOV_RELOC_CTOR, "f", &text, 0);
  lk_add_set_element(&b, TOV_RELOC_CTOR, "g", &text, 0);
  lk_add_set_element(&b, TOV_RELOC_CTOR, "h", &text, 0);
  char *buffer = nullptr;
  size_t length = 0;
  FILE *map = open_memstream(&buffer, &length);
  ASSERT_NE(map, nullptr);
  lk_config.map_file = map;
  lk_build_constructor_sets();
  lk_config.map_file = nullptr;
  // open_memstream sets buffer and length reliably only on a flush or close, so the stream is
  // closed before they are read. The buffer then belongs to the test, which frees it.
  std::fclose(map);
  EXPECT_EQ(std::string(buffer, length),
            "\nSet                 Symbol\n\n"
            "__a_very_long_set_name\n                    g\n"
            "__a_very_long_set_name\n                    h\n"
            "__CTOR_LIST__       f\n");
  std::free(buffer);
}

}  // namespace

namespace {

// A null howto is how the target says that it lacks the relocation.
const tov_reloc_howto *no_code(tov *, tov_reloc_code) { return nullptr; }

// A relocatable link into a target without the set's relocation: the
// message names the relocation code as the library spells it, and the set
// gets no statements.
TEST_F(CtorTest, AnUnsupportedRelocationIsNamed) {
  tov_target target{};
  target.name = "plain";
  target.howto_for_reloc_code = no_code;
  tov output{};
  output.target = &target;
  lk_link_info.output = &output;
  lk_link_info.relocatable = 1;
  tov_link_hash_entry set = make_set_entry("__SET16");
  set.type = tov_link_hash_undefined;
  lk_add_set_element(&set, TOV_RELOC_16, "f", &text, 0);
  testing::internal::CaptureStderr();
  lk_build_constructor_sets();
  std::string text_out = testing::internal::GetCapturedStderr();
  // The fixture resets neither of these two globals, so they are set here for the tests that
  // follow.
  lk_link_info.relocatable = 0;
  lk_config.make_executable = 1;
  EXPECT_NE(text_out.find("plain does not support reloc TOV_RELOC_16 for set __SET16\n"),
            std::string::npos)
      << text_out;
  // Not even the leading assignments are left behind when the relocation is refused.
  EXPECT_TRUE(built_kinds().empty());
}

}  // namespace
