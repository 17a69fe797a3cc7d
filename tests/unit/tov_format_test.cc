// Format recognition with test-only target vectors: priorities, the
// default target, explicit targets, partial matches and ambiguity.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tov/format.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "tov/tovio.h"

namespace {

// Each test target accepts a file whose first bytes carry its tag.  The
// tag "A?" also counts for the wildcard target W, and "Z" makes every
// target give a hard error.
struct TestTarget {
  tov_target vec;
  std::string tag;
};
// A recogniser receives nothing but the file, so what it needs to know about its target is found
// here by index. make() fills both arrays from the start.
TestTarget *targets[8];
int runs[8];

const tov_target *recognise(tov *file, int index) {
  ++runs[index];
  // One byte more than is read, all zero, so the text is terminated even when three bytes arrive.
  // An empty file gives no byte and counts as a wrong format.
  char head[4] = {};
  if (tov_read_bytes(head, 3, file) < 1) {
    tov_set_error(tov_error_wrong_format);
    return nullptr;
  }
  std::string h(head);
  // Tested before any tag, so each target that is asked gives the same error. Unlike a wrong
  // format, this code ends the search.
  if (h[0] == 'Z') {
    tov_set_error(tov_error_file_truncated);
    return nullptr;
  }
  const std::string &tag = targets[index]->tag;
  // Targets tagged P and Q know a "P" file but not as this kind: a
  // partial match.
  if (h[0] == 'P' && (tag == "P" || tag == "Q")) {
    tov_set_error(tov_error_wrong_object_format);
    return nullptr;
  }
  if (h.compare(0, tag.size(), tag) == 0) return &targets[index]->vec;
  if (tag == "W" && h[0] == 'A') return &targets[index]->vec;
  // Wrong format means only "not mine", and lets the search go on to the next target.
  tov_set_error(tov_error_wrong_format);
  return nullptr;
}
// Turns the index into a separate function for each slot, since the target vector holds plain
// function pointers without room for extra data.
template <int I>
const tov_target *recognise_n(tov *file) {
  return recognise(file, I);
}
// Six entries, so a test may pass at most six definitions to make().
const tov_target *(*const recognisers[])(tov *) = {recognise_n<0>, recognise_n<1>, recognise_n<2>,
                                                    recognise_n<3>, recognise_n<4>, recognise_n<5>};

struct TovFormat : testing::Test {
  std::vector<TestTarget> store;
  std::vector<const tov_target *> list;
  std::string dir;
  std::vector<std::string> paths;

  // name, tag, priority
  void make(std::initializer_list<std::tuple<const char *, const char *, int>> defs) {
    store.reserve(defs.size());
    int i = 0;
    for (auto &[name, tag, prio] : defs) {
      // Each target starts out refusing everything, and only its object recogniser is replaced
      // below. Archives stay refused.
      store.push_back({tov_make_refusing_target(name, tov_target_srec_flavour,
                                                TOV_ENDIAN_LITTLE, uint8_t(prio)),
                       tag});
      store.back().vec.recognize_format[tov_format_object] = recognisers[i];
      ++i;
    }
    // Addresses are taken only after every target has been stored, because a growing vector could
    // move its elements and leave the pointers dangling.
    for (size_t k = 0; k < store.size(); ++k) {
      targets[k] = &store[k];
      list.push_back(&store[k].vec);
      runs[k] = 0;
    }
    // The null marks the end of the list for the library.
    list.push_back(nullptr);
    // The library is given the vector's own storage, so the list must stay unchanged until
    // TearDown takes it away again.
    _tov_set_target_list_for_testing(list.data());
  }
  void SetUp() override {
    // A writable array, since mkdtemp puts the chosen name into it.
    char tmpl[] = "/tmp/tov_format_XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override {
    // Null brings back the built-in targets. This and the default target must be reset before the
    // fixture is destroyed, as both may point into its vectors.
    _tov_set_target_list_for_testing(nullptr);
    tov_default_target = &tov_elf32_tradlittlemips_vec;
    // The files go first, because rmdir fails on a directory that is not empty.
    for (auto &p : paths) std::remove(p.c_str());
    rmdir(dir.c_str());
  }
  tov *open(const std::string &content, const char *target = nullptr) {
    // The number of earlier files makes the name unique, so one test can have several files open:
    // f0, then f1.
    paths.push_back(dir + "/f" + std::to_string(paths.size()));
    FILE *f = std::fopen(paths.back().c_str(), "wb");
    std::fputs(content.c_str(), f);
    std::fclose(f);
    return tov_open_read(paths.back().c_str(), target);
  }
};

TEST_F(TovFormat, DefaultTargetWinsAtOnce) {
  make({{"one", "A", 1}, {"two", "A", 1}, {"three", "A", 1}});
  // All three targets would accept the file at equal priority, which would be ambiguous; being the
  // default settles it for the second.
  tov_default_target = &store[1].vec;
  tov *f = open("A file");
  ASSERT_TRUE(tov_recognize_format(f, tov_format_object));
  EXPECT_EQ(f->target, &store[1].vec);
  EXPECT_EQ(f->format, tov_format_object);
  EXPECT_EQ(runs[2], 0);  // never asked
  tov_close_no_write(f);
}

TEST_F(TovFormat, LowestPriorityWins) {
  make({{"generic", "A", 2}, {"specific", "A", 1}, {"other", "B", 1}});
  // The default refuses an "A" file, so the whole list has to be searched. The generic target
  // accepts first at 2, yet the specific one at 1 replaces it: the lower number is better.
  tov_default_target = &store[2].vec;
  tov *f = open("A file");
  ASSERT_TRUE(tov_recognize_format(f, tov_format_object));
  EXPECT_EQ(f->target, &store[1].vec);
  // The winner did not run last... it did here; the generic one ran first.
  tov_close_no_write(f);
}

TEST_F(TovFormat, EqualBestPriorityIsAmbiguousWithNames) {
  // For an "A" file, "first" and "second" accept at 1 and tie. "other" has the better priority 0
  // but refuses, and "worse" accepts at 2 and is beaten, so neither is named among the candidates.
  make({{"first", "A", 1}, {"other", "B", 0}, {"second", "W", 1}, {"worse", "W", 2}});
  tov_default_target = &store[1].vec;
  tov *f = open("A file");
  // Kept to show that a failed recognition puts the descriptor's target back.
  const tov_target *before = f->target;
  const char **names = nullptr;
  EXPECT_FALSE(tov_recognize_format_candidates(f, tov_format_object, &names));
  EXPECT_EQ(tov_last_error(), tov_error_file_ambiguously_recognized);
  ASSERT_NE(names, nullptr);
  std::vector<std::string> got;
  // The names are copied out before the array is freed, and a null ends them.
  for (const char **n = names; *n; ++n) got.push_back(*n);
  std::free(names);
  EXPECT_EQ(got, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(f->format, tov_format_unknown);
  EXPECT_EQ(f->target, before);
  EXPECT_STREQ(tov_error_text(tov_last_error()), "File format is ambiguous");
  tov_close_no_write(f);
}

TEST_F(TovFormat, NothingAcceptsGivesNotRecognised) {
  make({{"one", "A", 1}, {"two", "B", 1}});
  tov *f = open("text file");
  const tov_target *before = f->target;
  EXPECT_FALSE(tov_recognize_format(f, tov_format_object));
  EXPECT_EQ(tov_last_error(), tov_error_file_not_recognized);
  EXPECT_EQ(f->format, tov_format_unknown);
  EXPECT_EQ(f->target, before);
  tov_close_no_write(f);
}

TEST_F(TovFormat, ExplicitTargetFirstThenTheOthers) {
  make({{"one", "A", 1}, {"two", "B", 1}});
  tov *f = open("B file", "one");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(tov_recognize_format(f, tov_format_object));
  EXPECT_EQ(f->target, &store[1].vec);
  // The explicit target refused the "B" file at the start, and the search through the list then
  // left it out.
  EXPECT_EQ(runs[0], 1);  // the explicit target was not asked twice
  tov_close_no_write(f);
  tov *g = open("A file", "one");
  ASSERT_TRUE(tov_recognize_format(g, tov_format_object));
  EXPECT_EQ(g->target, &store[0].vec);
  // The counters run on through both files: this 1 comes from the first file, so the second one
  // added nothing.
  EXPECT_EQ(runs[1], 1);  // the others were not asked
  tov_close_no_write(g);
}

TEST_F(TovFormat, PartialMatchWhenNothingAcceptsFully) {
  // "one" reports a wrong format and drops out, while "partial" reports a wrong object format. As
  // the only partial match it is taken, and recognition succeeds although no recogniser returned a
  // target.
  make({{"one", "A", 1}, {"partial", "P", 1}});
  tov *f = open("P file");
  ASSERT_TRUE(tov_recognize_format(f, tov_format_object));
  EXPECT_EQ(f->target, &store[1].vec);
  tov_close_no_write(f);
}

TEST_F(TovFormat, TwoPartialMatchesAreAmbiguous) {
  make({{"p", "P", 1}, {"q", "Q", 1}});
  tov *f = open("P file");
  const char **names = nullptr;
  // Partial matches tie in the same way as full ones, and the candidates come in list order.
  EXPECT_FALSE(tov_recognize_format_candidates(f, tov_format_object, &names));
  EXPECT_EQ(tov_last_error(), tov_error_file_ambiguously_recognized);
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[0], "p");
  EXPECT_STREQ(names[1], "q");
  EXPECT_EQ(names[2], nullptr);
  std::free(names);
  tov_close_no_write(f);
}

TEST_F(TovFormat, HardErrorEndsRecognition) {
  make({{"one", "A", 1}, {"two", "B", 1}});
  tov *f = open("Z file");
  EXPECT_FALSE(tov_recognize_format(f, tov_format_object));
  // The recogniser's own error reaches the caller and is not turned into "not recognized". The
  // second target is never asked.
  EXPECT_EQ(tov_last_error(), tov_error_file_truncated);
  EXPECT_EQ(runs[1], 0);
  tov_close_no_write(f);
}

TEST_F(TovFormat, KnownFormatAnswersWithoutReading) {
  make({{"one", "A", 1}});
  tov *f = open("A file");
  ASSERT_TRUE(tov_recognize_format(f, tov_format_object));
  int before = runs[0];
  // Once the format is known, a further call only compares it with the one asked for, so asking
  // for an archive fails without running a recogniser.
  EXPECT_FALSE(tov_recognize_format(f, tov_format_archive));
  EXPECT_TRUE(tov_recognize_format(f, tov_format_object));
  EXPECT_EQ(runs[0], before);
  tov_close_no_write(f);
}

TEST_F(TovFormat, BuiltInTargetsRefuseEveryFile) {
  // No make() here, so the built-in list is in force. The literal is split because E and F are hex
  // digits and the escape would otherwise take in the E.
  tov *f = open("\x7f" "ELF");
  const char **names = nullptr;
  EXPECT_FALSE(tov_recognize_format_candidates(f, tov_format_object, &names));
  EXPECT_EQ(tov_last_error(), tov_error_file_not_recognized);
  // The candidate list is filled only for an ambiguous file; after this failure there is nothing
  // to free.
  EXPECT_EQ(names, nullptr);
  tov_close_no_write(f);
}

TEST_F(TovFormat, EstablishFormat) {
  tov *f = tov_new_descriptor();
  f->target = &tov_srec_vec;
  f->direction = tov_dir_read;
  // A format can be established only on a file being written; a reading descriptor is turned away.
  EXPECT_FALSE(tov_establish_format(f, tov_format_object));
  EXPECT_EQ(tov_last_error(), tov_error_invalid_operation);
  f->direction = tov_dir_write;
  EXPECT_FALSE(tov_establish_format(f, tov_format_archive));  // refused by the vector
  EXPECT_EQ(f->format, tov_format_unknown);
  EXPECT_TRUE(tov_establish_format(f, tov_format_object));
  // The format is already fixed as object by the call above, so asking for a different one fails.
  EXPECT_FALSE(tov_establish_format(f, tov_format_archive));
  EXPECT_STREQ(tov_format_name(tov_format_archive), "archive");
  EXPECT_STREQ(tov_format_name(static_cast<tov_format_kind>(7)), "invalid");
  _tov_free_descriptor(f);
}

}  // namespace
