// Sections: ids and indexes, the standard sections, same-named sections,
// unique names, and the range checks of reading and writing contents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"

namespace {

// Exercises section records on bare descriptors with no file behind them. The fixture gives each
// test its own target, whose init_new_section hook is a local function that counts set-ups or
// refuses them; the count is zeroed before each test. Sections are created by name, then found
// again through the descriptor's name table and its linked list. The later tests put contents in
// local arrays and set the direction by hand to reach the checks on reading and writing.
int g_init_calls;
bool counting_init(tov *, tov_section *) {
  ++g_init_calls;
  return true;
}
bool refusing_init(tov *, tov_section *) { return false; }

struct TovSection : testing::Test {
  // The descriptor keeps a pointer to this member, so it must last until TearDown has freed the
  // descriptor. Being a copy, it can be changed by a test without touching another test's target.
  tov_target target = tov_make_refusing_target("test-sections", tov_target_srec_flavour,
                                               TOV_ENDIAN_LITTLE, 0);
  tov *file = nullptr;
  void SetUp() override {
    target.init_new_section = counting_init;
    file = tov_new_descriptor();
    ASSERT_NE(file, nullptr);
    file->target = &target;
    g_init_calls = 0;
  }
  void TearDown() override { _tov_free_descriptor(file); }
};

TEST_F(TovSection, IdsRiseAndIndexesStartAtZero) {
  tov_section *a = tov_new_section(file, ".text");
  tov_section *b = tov_new_section(file, ".data");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The exact id is not fixed here, just its lower bound and the step of one. The standard
  // sections hold ids 0 to 3, well below it.
  EXPECT_GE(a->id, 16);
  EXPECT_EQ(b->id, a->id + 1);
  EXPECT_EQ(a->index, 0);
  EXPECT_EQ(b->index, 1);
  EXPECT_EQ(file->section_count, 2u);
  EXPECT_EQ(file->sections, a);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(file->section_last, b);
  EXPECT_EQ(a->owner, file);
  EXPECT_EQ(g_init_calls, 2);
}

TEST_F(TovSection, SameNameGivesSameRecordAppendGivesTwo) {
  tov_section *a = tov_section_for_name(file, ".bss");
  EXPECT_EQ(tov_section_for_name(file, ".bss"), a);
  // The three calls treat a taken name differently: tov_section_for_name returns the existing
  // record, tov_new_section refuses, and tov_append_section adds another record.
  EXPECT_EQ(tov_new_section(file, ".bss"), nullptr);
  tov_section *x = tov_append_section(file, ".rodata");
  tov_section *y = tov_append_section(file, ".rodata");
  ASSERT_NE(x, y);
  EXPECT_EQ(tov_section_by_name(file, ".rodata"), x);
  EXPECT_EQ(tov_next_section_with_same_name(x), y);
  EXPECT_EQ(tov_next_section_with_same_name(y), nullptr);
}

// Appending past the points where the name table grows (251 buckets at
// first): every name is found, and same-named sections stand together,
// the first appended first, each later one just behind it (so the rest
// follow newest first).
TEST_F(TovSection, AppendedSectionsStayFoundAcrossTableGrowth) {
  constexpr int kDistinct = 700;
  const char *const repeated_names[] = {".data", ".rodata"};
  std::vector<std::string> names;
  // The names are all built before the first is handed out, so no later push_back can move a
  // string whose characters are in use.
  for (int i = 0; i < kDistinct; ++i) names.push_back(".text.f" + std::to_string(i));
  std::vector<tov_section *> distinct, repeated[2];
  for (int i = 0; i < kDistinct; ++i) {
    distinct.push_back(tov_append_section(file, names[i].c_str()));
    ASSERT_NE(distinct.back(), nullptr);
    // Spreads 14 copies of both repeated names over the run, so that some are added before the
    // table grows and some after. The total is 700 + 28 sections.
    if (i % 50 == 0)
      for (int r = 0; r < 2; ++r) {
        repeated[r].push_back(tov_append_section(file, repeated_names[r]));
        ASSERT_NE(repeated[r].back(), nullptr);
      }
  }
  EXPECT_GT(file->section_table.size, 251u);
  EXPECT_EQ(file->section_count, uint32_t(kDistinct + repeated[0].size() + repeated[1].size()));
  for (int i = 0; i < kDistinct; ++i) {
    EXPECT_EQ(tov_section_by_name(file, names[i].c_str()), distinct[i]) << names[i];
    EXPECT_EQ(tov_next_section_with_same_name(distinct[i]), nullptr) << names[i];
  }
  for (int r = 0; r < 2; ++r) {
    SCOPED_TRACE(repeated_names[r]);
    std::vector<tov_section *> order{repeated[r].front()};
    // For copies 0, 1, 2, 3 the expected walk is 0, 3, 2, 1. Stopping one short of rend leaves out
    // the first copy, which is already in place.
    order.insert(order.end(), repeated[r].rbegin(), repeated[r].rend() - 1);
    tov_section *s = tov_section_by_name(file, repeated_names[r]);
    for (tov_section *want : order) {
      EXPECT_EQ(s, want);
      // Ends the walk after a mismatch with null, which could not be followed further.
      if (s == nullptr) break;
      s = tov_next_section_with_same_name(s);
    }
    EXPECT_EQ(s, nullptr);
  }
}

// Names of every length up to three words, each differing from the one
// before in one byte, are told apart, and found from another copy of the
// name; a rename moves the section to its new name only.
TEST_F(TovSection, NamesOfEveryLengthAreFoundByTheirText) {
  std::vector<std::string> names;
  for (size_t n = 0; n <= 24; ++n) {
    names.push_back(std::string(n, 'a'));
    if (n != 0) names.push_back(std::string(n - 1, 'a') + "b");
    // Skipped for length one, where it would give "b" a second time and tov_new_section would
    // refuse the duplicate.
    if (n > 1) names.push_back("b" + std::string(n - 1, 'a'));
  }
  std::vector<tov_section *> made;
  for (const std::string &name : names) {
    made.push_back(tov_new_section(file, name.c_str()));
    ASSERT_NE(made.back(), nullptr) << '"' << name << '"';
  }
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string copy = names[i];
    EXPECT_EQ(tov_section_by_name(file, copy.c_str()), made[i]) << '"' << copy << '"';
    EXPECT_EQ(tov_section_for_name(file, copy.c_str()), made[i]) << '"' << copy << '"';
  }
  // Entry 5 is "ba" and entry 6 is "aaa"; the neighbour must still be found after the rename.
  tov_section_rename(file, made[5], ".renamed.section");
  EXPECT_EQ(tov_section_by_name(file, names[5].c_str()), nullptr);
  EXPECT_EQ(tov_section_by_name(file, std::string(".renamed.section").c_str()), made[5]);
  EXPECT_EQ(tov_section_by_name(file, names[6].c_str()), made[6]);
}

TEST_F(TovSection, StandardSectionsAreSharedAndNeverSetUp) {
  // A standard name cannot be used for a new section; asking for it with tov_section_for_name
  // gives the shared record instead.
  EXPECT_EQ(tov_new_section(file, "*ABS*"), nullptr);
  const char *names[] = {"*ABS*", "*COM*", "*UND*", "*IND*"};
  tov_section *expect[] = {&tov_abs_section, &tov_com_section, &tov_und_section, &tov_ind_section};
  for (int i = 0; i < 4; ++i) {
    tov_symbol *sym = expect[i]->symbol;
    EXPECT_EQ(tov_section_for_name(file, names[i]), expect[i]);
    // The shared record keeps its own constant symbol: no target ran its
    // section set-up on it for this one file.
    EXPECT_EQ(expect[i]->symbol, sym);
    // The ids do not follow the order of the arrays: common is 0, undefined 1, absolute 2 and
    // indirect 3.
    EXPECT_EQ(expect[i]->id, i == 0 ? 2 : i == 1 ? 0 : i == 2 ? 1 : 3);
    EXPECT_EQ(expect[i]->output_section, expect[i]);
    // These records belong to no single descriptor, so they have no owner and act as their own
    // output section.
    EXPECT_EQ(expect[i]->owner, nullptr);
    EXPECT_STREQ(sym->name, names[i]);
    EXPECT_EQ(sym->flags, uint32_t{TOVSYM_SECTION_SYM});
  }
  EXPECT_EQ(g_init_calls, 0);
  EXPECT_EQ(file->section_count, 0u);
  EXPECT_TRUE(tov_is_com_section(&tov_com_section));
}

TEST_F(TovSection, RefusedSetUpLeavesNoSection) {
  target.init_new_section = refusing_init;
  // A refused set-up has to be undone completely. If the name stayed in the table, the second
  // attempt below would be turned away as a duplicate.
  EXPECT_EQ(tov_new_section(file, ".text"), nullptr);
  EXPECT_EQ(tov_section_by_name(file, ".text"), nullptr);
  EXPECT_EQ(file->section_count, 0u);
  target.init_new_section = counting_init;
  EXPECT_NE(tov_new_section(file, ".text"), nullptr);
}

TEST_F(TovSection, CreationRefusedOnceOutputBegun) {
  // Set by hand here; a successful tov_write_section_contents sets it as well. From then on no
  // section may be added, by either call.
  file->output_begun = 1;
  tov_set_error(tov_error_no_error);
  EXPECT_EQ(tov_section_for_name(file, ".text"), nullptr);
  EXPECT_EQ(tov_last_error(), tov_error_invalid_operation);
  EXPECT_EQ(tov_append_section(file, ".text"), nullptr);
}

TEST_F(TovSection, UniqueNames) {
  tov_new_section(file, ".text");
  tov_new_section(file, ".text.1");
  // Suffixes are tried from 1 upwards; .text.1 is taken, so the answer is .text.2. The string is
  // the caller's to free.
  char *n = tov_get_unique_section_name(file, ".text", nullptr);
  EXPECT_STREQ(n, ".text.2");
  std::free(n);
  // With a counter, the search starts at its value and leaves the next number to try in it: 1 is
  // taken, 2 is used, 3 is stored. Repeated calls thus need not start over.
  int counter = 1;
  n = tov_get_unique_section_name(file, ".text", &counter);
  EXPECT_STREQ(n, ".text.2");
  EXPECT_EQ(counter, 3);
  std::free(n);
}

TEST_F(TovSection, DeathUniqueNameRangeExhaustedAborts) {
  // This start value is already beyond the permitted range, so the call ends the child process
  // with status 1. The pattern leaves the line number open, so that edits to the source do not
  // break the test.
  int counter = 1000000;
  EXPECT_EXIT(tov_get_unique_section_name(file, ".x", &counter), testing::ExitedWithCode(1),
              "internal error, aborting at tov/section line [0-9]+ in tov_get_unique_section_name");
}

TEST_F(TovSection, ReadRanges) {
  tov_section *s = tov_new_section_with_flags(file, ".data", SEC_HAS_CONTENTS | SEC_IN_MEMORY);
  uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  s->contents = bytes;
  s->size = 10;
  file->direction = tov_dir_read;
  uint8_t buf[8];
  tov_set_error(tov_error_no_error);
  // The last two arguments are offset and count. 8 + 4 passes the size of 10 and fails; 10 + 0 is
  // an empty read right at the end and is allowed; 6 + 4 ends exactly at the size and yields the
  // byte 7 first.
  EXPECT_FALSE(tov_read_section_contents(file, s, buf, 8, 4));
  EXPECT_EQ(tov_last_error(), tov_error_bad_value);
  EXPECT_TRUE(tov_read_section_contents(file, s, buf, 10, 0));
  EXPECT_TRUE(tov_read_section_contents(file, s, buf, 6, 4));
  EXPECT_EQ(buf[0], 7);
  // An offset that wraps the range check.
  EXPECT_FALSE(tov_read_section_contents(file, s, buf, ~uint64_t{0}, 2));
  // Contents in memory but none there: refused, and later reads go to the file.
  s->contents = nullptr;
  EXPECT_FALSE(tov_read_section_contents(file, s, buf, 0, 1));
  EXPECT_EQ(tov_last_error(), tov_error_invalid_operation);
  EXPECT_EQ(s->flags & SEC_IN_MEMORY, 0u);
}

TEST_F(TovSection, NoContentsReadsZeros) {
  tov_section *s = tov_new_section_with_flags(file, ".bss", SEC_ALLOC);
  s->size = 16;
  uint8_t buf[16];
  // Filled with a non-zero pattern so that the zeros can only have come from the read.
  std::memset(buf, 0xaa, sizeof buf);
  EXPECT_TRUE(tov_read_section_contents(file, s, buf, 4, 12));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(buf[i], 0);
  // The test gives this section no size and marks it as having contents, so the zeros are due to
  // SEC_CONSTRUCTOR.
  tov_section *c = tov_new_section_with_flags(file, ".ctors", SEC_CONSTRUCTOR | SEC_HAS_CONTENTS);
  std::memset(buf, 0xaa, sizeof buf);
  EXPECT_TRUE(tov_read_section_contents(file, c, buf, 100, 16));  // zeros, no range check
  EXPECT_EQ(buf[15], 0);
}

TEST_F(TovSection, WriteChecks) {
  tov_section *s = tov_new_section_with_flags(file, ".data", SEC_HAS_CONTENTS);
  s->size = 4;
  tov_section *n = tov_new_section_with_flags(file, ".bss", SEC_ALLOC);
  n->size = 4;
  uint8_t data[4] = {1, 2, 3, 4};
  // Each refusal has its own error: a descriptor open for reading, a section without
  // SEC_HAS_CONTENTS, and a range of 2 + 4 in a section of size 4. The test removes one obstacle
  // at a time to reach the next.
  file->direction = tov_dir_read;
  EXPECT_FALSE(tov_write_section_contents(file, s, data, 0, 4));
  EXPECT_EQ(tov_last_error(), tov_error_invalid_operation);
  file->direction = tov_dir_write;
  EXPECT_FALSE(tov_write_section_contents(file, n, data, 0, 4));
  EXPECT_EQ(tov_last_error(), tov_error_no_contents);
  EXPECT_FALSE(tov_write_section_contents(file, s, data, 2, 4));
  EXPECT_EQ(tov_last_error(), tov_error_bad_value);
  uint8_t held[4] = {};
  // When the section has contents in memory, a write updates them as well as calling the target,
  // whose hook just reports success here.
  s->contents = held;
  target.write_section_contents = _tov_stub_true;
  EXPECT_TRUE(tov_write_section_contents(file, s, data, 0, 4));
  EXPECT_EQ(held[3], 4);
  EXPECT_TRUE(file->output_begun);
  // Output has begun with the write above, so the section's size can no longer be changed.
  EXPECT_FALSE(tov_store_section_size(file, s, 8));
}

// The mapping call passes its last argument through untouched, here a pointer to the caller's
// counter.
void count_section(tov *, tov_section *, void *data) { ++*static_cast<int *>(data); }

TEST_F(TovSection, MapRenameAndReset) {
  tov_section *a = tov_new_section(file, ".a");
  tov_new_section(file, ".b");
  int n = 0;
  tov_map_over_sections(file, count_section, &n);
  EXPECT_EQ(n, 2);
  tov_section_rename(file, a, ".z");
  EXPECT_EQ(tov_section_by_name(file, ".a"), nullptr);
  EXPECT_EQ(tov_section_by_name(file, ".z"), a);
  // The lookup needs both the name and this flag; .b has the name asked for but not the flag, and
  // is not returned.
  a->flags |= SEC_LINKER_CREATED;
  EXPECT_EQ(tov_linker_created_section_by_name(file, ".z"), a);
  EXPECT_EQ(tov_linker_created_section_by_name(file, ".b"), nullptr);
  // Clears the linked list and the name table together, so no lookup can reach a section that has
  // left the list.
  _tov_reset_section_list(file);
  EXPECT_EQ(file->sections, nullptr);
  EXPECT_EQ(tov_section_by_name(file, ".b"), nullptr);
}

}  // namespace
