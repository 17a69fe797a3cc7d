// Old-scheme demangler: names worked out by hand from the scheme's rules,
// decoded through demangle_symbol in each style.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/demangle.h"
#include "support/olddemangle.h"

namespace {

struct demangle_case {
  const char *mangled;
  int options;
  const char *expected;  // null: does not demangle
};

std::string show(const char *p) { return p ? std::string(p) : std::string("(null)"); }

void run_table(const demangle_case *cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const demangle_case &c = cases[i];
    char *got = demangle_symbol(c.mangled, c.options);
    EXPECT_EQ(show(got), show(c.expected)) << "name " << c.mangled << " options 0x" << std::hex
                                           << c.options;
    std::free(got);
  }
}

constexpr int kAuto = DEMANGLE_PARAMS | DEMANGLE_QUALIFIERS | DEMANGLE_STYLE_AUTO;

TEST(OldDemangle, NamesAndSignatures) {
  static const demangle_case cases[] = {
      {"foo__Fi", kAuto, "foo(int)"},
      {"foo__3Bar", kAuto, "Bar::foo(void)"},
      {"foo__C3Bari", kAuto, "Bar::foo(int) const"},
      {"__3Bar", kAuto, "Bar::Bar(void)"},
      {"_$_3Bar", kAuto, "Bar::~Bar(void)"},
      {"__ls__3BarRC3Bar", kAuto, "Bar::operator<<(Bar const &)"},
      {"_vt$3Bar", kAuto, "Bar virtual table"},
      {"_3Bar$count", kAuto, "Bar::count"},
      {"__tf3Bar", kAuto, "Bar type_info function"},
      {"_GLOBAL_$I$foo", kAuto, "global constructors keyed to foo"},
      {"bar__3foo__Fi", kAuto, "bar__3foo(int)"},
      {"plainname", kAuto, nullptr},
  };
  run_table(cases, std::size(cases));
}

TEST(OldDemangle, TypesArgumentsTemplates) {
  static const demangle_case cases[] = {
      {"f__FPCc", kAuto, "f(char const *)"},
      {"f__FRi", kAuto, "f(int &)"},
      {"f__FPFi_v", kAuto, "f(void (*)(int))"},
      {"f__FUiUlSc", kAuto, "f(unsigned int, unsigned long, signed char)"},
      {"f__FiT0", kAuto, "f(int, int)"},
      {"f__FiN20", kAuto, "f(int, int, int)"},
      {"f__FPCce", kAuto, "f(char const *,...)"},
      {"f__FA10_i", kAuto, "f(int [10])"},
      {"f__FQ23Foo3Bar", kAuto, "f(Foo::Bar)"},
      {"f__Ft3Vec1Zi", kAuto, "f(Vec<int>)"},
      {"f__Ft3Vec1Zt3Vec1Zi", kAuto, "f(Vec<Vec<int> >)"},
      {"f__FPM3FooFi_v", kAuto, "f(void (Foo::*)(int))"},
      {"f__FI20", kAuto, "f(int32_t)"},
      {"f__FT0", kAuto, nullptr},
  };
  run_table(cases, std::size(cases));
}

}  // namespace
