// Ada name decoding: each row is a GNAT name and its Ada form, worked out by
// hand from the encoding's rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/ada-demangle.h"

namespace {

struct ada_case {
  const char *mangled;
  const char *expected;
};

TEST(AdaDemangle, Table) {
  static const ada_case cases[] = {
      {"_ada_main", "main"},
      {"pkg__proc", "pkg.proc"},
      {"pkg__proc__2", "pkg.proc"},
      {"pkg__Oadd", "pkg.\"+\""},
      {"pkg__tSR", "pkg.t'Read"},
      {"pkg__tDF", "pkg.t.Finalize"},
      {"pkg___elabb", "pkg'Elab_Body"},
      {"Pkg__proc", "<Pkg__proc>"},
      {"<x>", "<x>"},
      {"pkg__taskTKB", "pkg.task"},
      // Expansions longer than their encodings.
      {"a__bSO", "a.b'Output"},
      {"a__bSI", "a.b'Input"},
      {"a__bSW", "a.b'Write"},
      {"a___elabs", "a'Elab_Spec"},
      {"a___alignment", "a'Alignment"},
      {"a___assign", "a.\":=\""},
      {"x__Osubtract", "x.\"-\""},
      {"x__Oexpon", "x.\"**\""},
      {"x__One", "x.\"/=\""},
      {"a__bDA", "a.b.Adjust"},
      {"a__bDZ", "<a__bDZ>"},
      {"a__bSZ", "<a__bSZ>"},
      // Names with digits and single underscores.
      {"my_pkg__do_it2", "my_pkg.do_it2"},
      // Task and protected forms.
      {"pkg__tskTK__entry", "pkg.tsk.entry"},
      {"pkg__tskTKX", "<pkg__tskTKX>"},
      {"pkg__objP", "pkg.obj"},
      {"pkg__objN", "pkg.obj"},
      {"pkg__errE", "<pkg__errE>"},
      {"pkg__sS", "<pkg__sS>"},
      // Body suffix, overloading numbers and nested numbers.
      {"pkg__procX", "pkg.proc"},
      {"pkg__procXnb", "pkg.proc"},
      {"pkg__proc__2_1", "pkg.proc"},
      {"pkg__proc__3Xb", "pkg.proc"},
      {"pkg__proc.5", "pkg.proc"},
      {"pkg__proc_B12s", "pkg.proc"},
      {"pkg__proc_E3s", "pkg.proc"},
      {"pkg__proc_B12", "<pkg__proc_B12>"},
      {"pkg___bogus", "<pkg___bogus>"},
      {"pkg____x", "<pkg____x>"},
      {"pkg_", "<pkg_>"},
      {"pkg$x", "<pkg$x>"},
      {"", "<>"},
      {"_ada_", "<>"},
      {"_ada_Main", "<Main>"},
  };
  for (const ada_case &c : cases) {
    char *got = demangle_ada(c.mangled);
    ASSERT_NE(got, nullptr) << c.mangled;
    EXPECT_EQ(std::string(got), c.expected) << "name " << c.mangled;
    std::free(got);
  }
}

// Every expansion at once: the text grows well past the name's length + 8.
TEST(AdaDemangle, LongExpansionGrows) {
  std::string name = "a";
  std::string expected = "a";
  for (int i = 0; i < 50; ++i) {
    name += "__b";
    expected += ".b";
  }
  name += "SO";
  expected += "'Output";
  char *got = demangle_ada(name.c_str());
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got), expected);
  std::free(got);

  // Each stream attribute is five characters longer than its code: the
  // text outgrows the name's length + 8.
  got = demangle_ada("aSO__bSO__cSO__dDF");
  EXPECT_EQ(std::string(got), "a'Output.b'Output.c'Output.d.Finalize");
  std::free(got);

  got = demangle_ada("x___elabb");
  EXPECT_EQ(std::string(got), "x'Elab_Body");
  std::free(got);
}

}  // namespace
