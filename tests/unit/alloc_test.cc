// Checked allocation: the zero-size rules, the failure message, and the
// exit registry's order and single run.
#include "support/alloc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Checks that zero-size requests still give a writable byte, that a failed allocation ends the
// process with status 1 and a set message, and that exit routines run newest first and once. The
// cases that end the process run in a death-test child, so the program name and routines they set
// do not reach later tests.
TEST(Alloc, ZeroSizesGiveOneUsableByte) {
  char *p = static_cast<char *>(checked_malloc(0));
  p[0] = 'x';
  free(p);
  for (auto [count, size] : {std::pair<size_t, size_t>{0, 16}, {16, 0}}) {
    char *z = static_cast<char *>(checked_calloc(count, size));
    EXPECT_EQ(z[0], 0);
    free(z);
  }
  char *r = static_cast<char *>(checked_realloc(nullptr, 4));
  memcpy(r, "abc", 4);
  r = static_cast<char *>(checked_realloc(r, 0));
  r[0] = 'y';
  free(r);
  char *s = checked_strdup("text");
  EXPECT_STREQ(s, "text");
  free(s);
}

TEST(AllocDeathTest, FailureMessageWithAndWithoutName) {
  EXPECT_EXIT(
      {
        alloc_set_program_name("");
        alloc_report_failure(100);
      },
      testing::ExitedWithCode(1), "^\nout of memory allocating 100 bytes\n$");
  EXPECT_EXIT(
      {
        alloc_set_program_name("lk");
        alloc_report_failure(100);
      },
      testing::ExitedWithCode(1), "^\nlk: out of memory allocating 100 bytes\n$");
  // 2 to the power 62 is 4611686018427387904 bytes, more than an allocator can supply, so this
  // takes the real failure path instead of calling the reporter directly.
  EXPECT_EXIT(
      {
        alloc_set_program_name("lk");
        checked_malloc(static_cast<size_t>(1) << 62);
      },
      testing::ExitedWithCode(1), "lk: out of memory allocating 4611686018427387904 bytes");
}

namespace {
int run_order[40];
int runs;
template <int N>
void record() {
  run_order[runs++] = N;
}
void fail_in_cleanup() {
  fputs("cleanup\n", stderr);
  exit_with_cleanup(3);  // must not run the clean-up again
}
template <int... N>
void register_all(std::integer_sequence<int, N...>) {
  (register_exit_function(record<N + 1>), ...);
}
}  // namespace

// record<1> is registered first and record<33> last, so run_order must read 33, 32 and so on down
// to 1.
TEST(AllocDeathTest, ThirtyThreeRoutinesRunNewestFirst) {
  EXPECT_EXIT(
      {
        register_all(std::make_integer_sequence<int, 33>());
        run_exit_functions();
        bool ok = runs == 33;
        for (int i = 0; i < 33; ++i) ok = ok && run_order[i] == 33 - i;
        fputs(ok ? "order ok\n" : "order wrong\n", stderr);
        exit(0);
      },
      testing::ExitedWithCode(0), "order ok");
}

TEST(AllocDeathTest, CleanupRunsOnceEvenWhenItFails) {
  // The routine's own exit with 3 replaces the 0 first asked for.
  EXPECT_EXIT(
      {
        register_exit_function(fail_in_cleanup);
        exit_with_cleanup(0);
      },
      testing::ExitedWithCode(3), "^cleanup\n$");
  EXPECT_EXIT(exit_with_cleanup(7), testing::ExitedWithCode(7), "");
}
