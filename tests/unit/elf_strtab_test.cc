// The ELF string-table builder: reference counts, dropped strings, tail
// sharing, growth of the index array and the written bytes; the writer of
// the output's symbol-name table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tov/elf-strtab.h"
#include "tov/opncls.h"
#include "tov/tovio.h"

namespace {

int g_asserts;
// Returns instead of aborting, which lets a test go on after a misuse and look at the state that
// is left.
void count_assert(const char *, const char *, const char *, int) { ++g_asserts; }

// Counts assertions within one scope. The destructor puts the previous handler back even when an
// ASSERT leaves the test early.
struct AssertCounter {
  tov_assert_handler_fn previous;
  AssertCounter() : previous(tov_install_assert_handler(count_assert)) { g_asserts = 0; }
  ~AssertCounter() { tov_install_assert_handler(previous); }
};

// The table's bytes as written into an in-memory descriptor.
std::string written(tov_elf_strtab *t) {
  // Callers assign offsets first, since the layout being written is settled by that step.
  tov *f = tov_new_descriptor();
  EXPECT_TRUE(tov_switch_to_memory_write(f));
  EXPECT_TRUE(tov_elf_strtab_write(f, t));
  auto *b = static_cast<tov_memory_buffer *>(f->stream);
  // The bytes contain zeros, so the length is passed explicitly, and they are copied before the
  // descriptor is closed.
  std::string out(reinterpret_cast<const char *>(b->data), b->size);
  tov_close_no_write(f);
  return out;
}

// Adding returns an index, not an offset; offsets exist only after assignment. Index 0 belongs to
// the empty string, so the first real string gets 1, and adding an equal string returns the old
// index and raises its count.
TEST(ElfStrtab, SameStringSameIndexEmptyStringIsZero) {
  tov_elf_strtab *t = tov_elf_strtab_create();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(tov_elf_strtab_add_string(t, "", false), 0u);
  EXPECT_EQ(t->size, 1u);
  uint32_t a = tov_elf_strtab_add_string(t, "abc", true);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(tov_elf_strtab_add_string(t, "abc", false), a);
  EXPECT_EQ(t->array[a]->refcount, 2u);
  // The same function answers in two units: entries before assignment, here the empty string and
  // "abc", and bytes afterwards.
  EXPECT_EQ(_tov_elf_strtab_byte_size(t), 2u);  // the entry count before assignment
  tov_elf_strtab_release(t);
}

// Tails share the bytes of the longer string; a string that is only a
// middle part does not.
TEST(ElfStrtab, TailsShareLongerStrings) {
  // A tail's offset is that of its host plus the difference in length: ".rel.text" is at 1 and
  // ".text" is 4 shorter, so it is at 5. ".data" follows at 1 + 9 + 1 = 11. In the second case
  // "bc" ends differently from "abcd" and needs its own bytes at 6.
  struct Case {
    const char *strings[4];
    uint32_t offsets[4];
    std::string bytes;
  } cases[] = {
      {{"abcd", "bcd", "d", nullptr}, {1, 2, 4}, std::string("\0abcd\0", 6)},
      {{"abcd", "bc", nullptr}, {1, 6}, std::string("\0abcd\0bc\0", 9)},
      {{".text", ".rel.text", ".data", nullptr}, {5, 1, 11},
       std::string("\0.rel.text\0.data\0", 17)},
      {{"x", "x", nullptr}, {1, 1}, std::string("\0x\0", 3)},
  };
  for (const Case &c : cases) {
    tov_elf_strtab *t = tov_elf_strtab_create();
    uint32_t idx[4];
    int n = 0;
    for (; n < 4 && c.strings[n]; ++n) idx[n] = tov_elf_strtab_add_string(t, c.strings[n], false);
    // This has to come after the last add and before the size, the offsets and the bytes are asked
    // for.
    tov_elf_strtab_assign_offsets(t);
    EXPECT_EQ(_tov_elf_strtab_byte_size(t), c.bytes.size()) << c.strings[0];
    // Each query uses up one reference. That is why the two adds of "x" allow two queries of the
    // same index, and the table can still be written afterwards.
    for (int i = 0; i < n; ++i)
      EXPECT_EQ(tov_elf_strtab_final_offset(t, idx[i]), c.offsets[i]) << c.strings[i];
    EXPECT_EQ(written(t), c.bytes);
    tov_elf_strtab_release(t);
  }
}

TEST(ElfStrtab, DroppedStringsTakeNoBytes) {
  AssertCounter asserts;
  tov_elf_strtab *t = tov_elf_strtab_create();
  uint32_t gone = tov_elf_strtab_add_string(t, "gone", false);
  uint32_t kept = tov_elf_strtab_add_string(t, "kept", false);
  // The count falls to 0 but the index stays taken. The string is left out when offsets are
  // assigned, so "kept" moves up to offset 1.
  tov_elf_strtab_drop_reference(t, gone);
  tov_elf_strtab_drop_reference(t, 0);   // ignored
  tov_elf_strtab_drop_reference(t, TOV_ELF_STRTAB_FAIL);  // ignored
  tov_elf_strtab_assign_offsets(t);
  EXPECT_EQ(tov_elf_strtab_final_offset(t, kept), 1u);
  EXPECT_EQ(written(t), std::string("\0kept\0", 6));
  EXPECT_EQ(g_asserts, 0);
  tov_elf_strtab_release(t);
}

// Forgetting clears the counts without removing entries, so old indexes stay usable. ".b" had two
// references and needs just one new one to be written; ".a" gets none and takes no bytes.
TEST(ElfStrtab, ForgetThenReferenceKeepsOnlyTheReferenced) {
  tov_elf_strtab *t = tov_elf_strtab_create();
  uint32_t a = tov_elf_strtab_add_string(t, ".a", false);
  uint32_t b = tov_elf_strtab_add_string(t, ".b", false);
  tov_elf_strtab_add_string(t, ".b", false);
  tov_elf_strtab_forget_references(t);
  tov_elf_strtab_take_reference(t, b);
  tov_elf_strtab_assign_offsets(t);
  EXPECT_EQ(tov_elf_strtab_final_offset(t, b), 1u);
  EXPECT_EQ(written(t), std::string("\0.b\0", 4));
  (void)a;
  tov_elf_strtab_release(t);
}

TEST(ElfStrtab, EmptyTableIsOneZeroByte) {
  tov_elf_strtab *t = tov_elf_strtab_create();
  tov_elf_strtab_assign_offsets(t);
  EXPECT_EQ(_tov_elf_strtab_byte_size(t), 1u);
  EXPECT_EQ(written(t), std::string("\0", 1));
  tov_elf_strtab_release(t);
}

// Slot 0 holds the empty string, so 63 strings fill the 64 slots and the next add has to double
// the array.
TEST(ElfStrtab, IndexArrayDoublesAtTheSixtyFourthString) {
  tov_elf_strtab *t = tov_elf_strtab_create();
  EXPECT_EQ(t->alloced, 64u);
  for (int i = 1; i <= 63; ++i)
    EXPECT_EQ(tov_elf_strtab_add_string(t, ("s" + std::to_string(i)).c_str(), true), uint32_t(i));
  EXPECT_EQ(t->alloced, 64u);
  EXPECT_EQ(tov_elf_strtab_add_string(t, "s64", true), 64u);
  EXPECT_EQ(t->alloced, 128u);
  // The string passed in was a temporary that is gone by now, so this reads the table's own copy.
  EXPECT_STREQ(t->array[64]->root.string, "s64");
  tov_elf_strtab_release(t);
}

// Misuse is reported through the assertion handler and work goes on.
TEST(ElfStrtab, MisuseIsAssertedNotFatal) {
  AssertCounter asserts;
  tov_elf_strtab *t = tov_elf_strtab_create();
  uint32_t a = tov_elf_strtab_add_string(t, "a", false);
  tov_elf_strtab_drop_reference(t, a);
  // The count must stay at 0 here and not wrap, because the single reference taken below has to
  // bring it to exactly 1.
  tov_elf_strtab_drop_reference(t, a);  // count already 0
  EXPECT_EQ(g_asserts, 1);
  // The table has two entries, so index 99 must be rejected before the array is read.
  tov_elf_strtab_take_reference(t, 99);  // past the entries
  EXPECT_EQ(g_asserts, 2);
  tov_elf_strtab_take_reference(t, a);
  tov_elf_strtab_assign_offsets(t);
  tov_elf_strtab_add_string(t, "late", false);  // after assignment
  EXPECT_EQ(g_asserts, 3);
  EXPECT_EQ(tov_elf_strtab_final_offset(t, a), 1u);
  // The query just before used the only reference, so this one has nothing left to consume.
  tov_elf_strtab_final_offset(t, a);  // no reference left
  EXPECT_EQ(g_asserts, 4);
  tov_elf_strtab_release(t);
}

// Strings are compared from their last byte backwards, and when one is a tail of the other the
// shorter sorts first. That puts a tail next to strings that can hold it. "xa" precedes "b"
// because a is less than b, whatever comes before. As signed chars, 0xff would be -1 and sort
// below z.
TEST(ElfStrtab, SuffixOrder) {
  tov_elf_strtab_entry a{}, b{};
  auto cmp = [&](const char *x, const char *y) {
    a.root.string = x;
    a.length = int32_t(std::strlen(x));
    b.root.string = y;
    b.length = int32_t(std::strlen(y));
    return _tov_elf_strtab_suffix_order(&a, &b);
  };
  EXPECT_LT(cmp("d", "abcd"), 0);
  EXPECT_GT(cmp("abcd", "bcd"), 0);
  EXPECT_LT(cmp("xa", "b"), 0);
  EXPECT_GT(cmp("a\xff", "zz"), 0);  // bytes compare unsigned
}

// The leading zero byte lets offset 0 mean no name, so the first real name starts at 1.
TEST(ElfStrtab, SymbolStringTableStartsWithEmptyString) {
  tov_strtab *t = tov_elf_new_symbol_string_table();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(_tov_strtab_total_size(t), 1u);
  EXPECT_EQ(_tov_strtab_add_string(t, "main", true, false), 1u);
  _tov_strtab_release(t);
}

// The symbol-name table written in large pieces holds the bytes of the
// string-at-a-time writer: around the piece size, a name longer than a
// piece, and repeated names (kept once).
TEST(ElfStrtab, SymbolNamesWrittenInPiecesAsOneByOne) {
  const size_t piece = 64 * 1024;
  // The sizes put the long name just below, at and above one piece, and beyond three.
  for (size_t big : {size_t{10}, piece - 3, piece, piece + 1, 3 * piece + 7}) {
    tov_strtab *t = tov_elf_new_symbol_string_table();
    ASSERT_NE(t, nullptr);
    std::vector<std::string> names;
    // Since 31 and 5000 share no factor, the first 5000 steps give 5000 different names and the
    // other 4000 repeat them.
    for (int i = 0; i < 9000; ++i) names.push_back("name" + std::to_string(i * 31 % 5000));
    names.push_back(std::string(big, 'x'));
    for (int i = 0; i < 3000; ++i) names.push_back("after" + std::to_string(i));
    for (const std::string &n : names)
      ASSERT_NE(_tov_strtab_add_string(t, n.c_str(), true, true), static_cast<uint32_t>(-1));
    std::string one_by_one, pieces;
    // Both writers run on the same table, so the first must leave it unchanged for the second.
    for (auto [write, out] : {std::pair{0, &one_by_one}, std::pair{1, &pieces}}) {
      tov *f = tov_new_descriptor();
      ASSERT_TRUE(tov_switch_to_memory_write(f));
      EXPECT_TRUE(write == 0 ? _tov_strtab_write(f, t) : tov_elf_write_symbol_strings(f, t));
      auto *b = static_cast<tov_memory_buffer *>(f->stream);
      out->assign(reinterpret_cast<const char *>(b->data), b->size);
      tov_close_no_write(f);
    }
    EXPECT_EQ(pieces.size(), _tov_strtab_total_size(t)) << big;
    EXPECT_TRUE(pieces == one_by_one) << big;
    _tov_strtab_release(t);
  }
}

// Names added as new names (without an entry until an add of another kind
// enters them) get the offsets and bytes of plain adds: an earlier equal
// plain name is shared, a later plain add finds the new name, unhashed
// adds and the writers keep the order, and the room grows past its
// reservation.
TEST(ElfStrtab, NewNamesGiveTheOffsetsOfPlainAdds) {
  // A plain add looks for an equal name and can be found later, an unhashed add takes new bytes
  // even for a known name, and a fresh add uses the new-name call with a precomputed hash key.
  enum kind { plain, unhashed, fresh };
  struct step {
    kind how;
    std::string name;
  };
  // In the second case "x" gets offset 1 and the fresh "x" shares it, "y" gets 3 and its plain
  // repeat also 3, then "z" gets 5 and "w" 7.
  std::vector<std::vector<step>> cases = {
      {{fresh, "a"}, {fresh, "b"}, {fresh, "c"}},
      {{plain, "x"}, {fresh, "x"}, {fresh, "y"}, {plain, "y"}, {plain, "z"}, {fresh, "w"}},
      {{fresh, "g1"}, {unhashed, "g1"}, {fresh, "g2"}, {plain, "g2"}, {plain, "g1"}},
      {{plain, "p"}, {fresh, "q"}, {plain, "q"}, {fresh, "r"}, {fresh, "p"}},
  };
  std::vector<step> many;
  // Every seventh name is plain, so runs of six new names are broken by an add of another kind.
  // The final plain "n1" must find a new name entered near the start.
  for (int i = 0; i < 3000; ++i) many.push_back({i % 7 == 6 ? plain : fresh, "n" + std::to_string(i)});
  many.push_back({plain, "n1"});
  cases.push_back(many);
  // No reservation, one that even three new names outgrow, and one larger than the longest case.
  for (uint32_t reserve : {0u, 2u, 5000u}) {
    for (size_t c = 0; c < cases.size(); ++c) {
      // The reference table takes the same steps in the same order, with a plain add in place of
      // each fresh one, so its offsets are the expected ones.
      tov_strtab *ref = tov_elf_new_symbol_string_table();
      tov_strtab *t = tov_elf_new_symbol_string_table(0, reserve);
      ASSERT_NE(ref, nullptr);
      ASSERT_NE(t, nullptr);
      for (const step &s : cases[c]) {
        // The names belong to cases, which outlives both tables, so the pointers stay good even if
        // a table keeps them.
        const char *n = s.name.c_str();
        const uint32_t want = _tov_strtab_add_string(ref, n, s.how != unhashed, false);
        const uint32_t got = s.how == fresh ? _tov_strtab_add_new_name(t, tov_hash_key_of(n))
                                            : _tov_strtab_add_string(t, n, s.how != unhashed, false);
        EXPECT_EQ(got, want) << "case " << c << " " << s.name;
      }
      EXPECT_EQ(_tov_strtab_total_size(t), _tov_strtab_total_size(ref));
      // Slot 0 is the reference table, slot 1 the new-name table from the same writer, and slot 2
      // that table written string by string.
      std::string bytes[3];
      for (int w = 0; w < 3; ++w) {
        tov *f = tov_new_descriptor();
        ASSERT_TRUE(tov_switch_to_memory_write(f));
        EXPECT_TRUE(w == 0   ? tov_elf_write_symbol_strings(f, ref)
                    : w == 1 ? tov_elf_write_symbol_strings(f, t)
                             : _tov_strtab_write(f, t));
        auto *b = static_cast<tov_memory_buffer *>(f->stream);
        bytes[w].assign(reinterpret_cast<const char *>(b->data), b->size);
        tov_close_no_write(f);
      }
      EXPECT_TRUE(bytes[1] == bytes[0]) << "case " << c;
      EXPECT_TRUE(bytes[2] == bytes[0]) << "case " << c;
      _tov_strtab_release(ref);
      _tov_strtab_release(t);
    }
  }
}

}  // namespace
