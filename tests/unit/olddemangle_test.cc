// Old-scheme demangler: names worked out by hand from the scheme's rules,
// decoded through demangle_symbol in each style.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/demangle.h"
#include "support/olddemangle.h"

namespace {

// Pairs a mangled name and an option word with the text the demangler has to return. The table
// tests pass arrays of these to run_table, which calls demangle_symbol for one entry after another
// and compares both sides through show, so that a failed decode can be compared as text. The limit
// tests build long names in code instead and go through demangled, which copies the result and
// frees it. Because a failure is a null result, an expected null is as much a checked outcome as
// an expected string.
struct demangle_case {
  const char *mangled;
  int options;
  const char *expected;  // null: does not demangle
};

// Constructing a std::string from a null pointer is undefined, so a null becomes the text
// "(null)". Failures then compare and print like any other result.
std::string show(const char *p) { return p ? std::string(p) : std::string("(null)"); }

// Uses EXPECT rather than ASSERT, so one wrong entry does not hide the ones after it. The message
// repeats the name and options because a failure in any entry is reported at the same source line.
void run_table(const demangle_case *cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const demangle_case &c = cases[i];
    char *got = demangle_symbol(c.mangled, c.options);
    EXPECT_EQ(show(got), show(c.expected)) << "name " << c.mangled << " options 0x" << std::hex
                                           << c.options;
    // The result is a malloc'ed string that the caller owns. free accepts null, so entries that
    // are expected to fail need no branch.
    std::free(got);
  }
}

// Both option bits matter to the expected texts: without DEMANGLE_PARAMS "foo__Fi" comes out as
// "foo", and without DEMANGLE_QUALIFIERS the parameter in "f__FCi" prints as "int" rather than
// "int const".
constexpr int kAuto = DEMANGLE_PARAMS | DEMANGLE_QUALIFIERS | DEMANGLE_STYLE_AUTO;

// A number counts the letters of the name after it: in "foo__3Bar" the 3 takes "Bar" as the class,
// and with no argument types left the list prints as "(void)". In "bar__3foo__Fi" the split falls
// at the last "__", so "bar__3foo" stays whole as the function name. "plainname" has nothing to
// split on and gives null.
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
  // std::size takes the count from the array itself, so a new entry runs without a number to
  // update.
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


constexpr int kYandu = DEMANGLE_PARAMS | DEMANGLE_QUALIFIERS | DEMANGLE_STYLE_YANDU;
// The style changes how the same letters are read: "count__3Bar" is a data member here because no
// F follows the class, while "foo__3Bar" under kAuto is a function taking void.
constexpr int kArm = DEMANGLE_PARAMS | DEMANGLE_QUALIFIERS | DEMANGLE_STYLE_ARM;
constexpr int kLucid = DEMANGLE_PARAMS | DEMANGLE_QUALIFIERS | DEMANGLE_STYLE_LUCID;
constexpr int kHp = DEMANGLE_PARAMS | DEMANGLE_QUALIFIERS | DEMANGLE_STYLE_HP;
constexpr int kEdg = DEMANGLE_PARAMS | DEMANGLE_QUALIFIERS | DEMANGLE_STYLE_EDG;
// DEMANGLE_JAVA takes the place of a DEMANGLE_STYLE flag, and qualifiers are not requested.
constexpr int kJava = DEMANGLE_PARAMS | DEMANGLE_JAVA;

// The family's own forms: operators, conversions, special names.
TEST(OldDemangle, OwnSchemeCorpus) {
  // In a member function the class itself is type 0, so "foo__3BarFiT0" ends in Bar and T1 is the
  // int. "foo__H1Zi_X01_X01" binds one template parameter to int and then uses it as the argument
  // and as the return type. The last three entries drop option bits; the const of a member
  // function still prints without DEMANGLE_QUALIFIERS, but the const of a parameter does not.
  static const demangle_case cases[] = {
      {"__thunk_4_foo__3Bar", kAuto, "virtual function thunk (delta:-4) for Bar::foo(void)"},
      {"_imp__foo__Fi", kAuto, "import stub for foo(int)"},
      {"__imp_foo__Fi", kAuto, "import stub for foo(int)"},
      {"__nw__FUi", kAuto, "operator new(unsigned int)"},
      {"__dl__FPv", kAuto, "operator delete(void *)"},
      {"__as__3FooRC3Foo", kAuto, "Foo::operator=(Foo const &)"},
      {"__apl__3Fooi", kAuto, "Foo::operator+=(int)"},
      {"__vc__3Fooi", kAuto, "Foo::operator[](int)"},
      {"__cl__3Fooii", kAuto, "Foo::operator()(int, int)"},
      {"__opi__3Foo", kAuto, "Foo::operator int(void)"},
      {"op$plus__3Fooi", kAuto, "Foo::operator+(int)"},
      {"op$assign_plus__3Fooi", kAuto, "Foo::operator+=(int)"},
      {"type$i__3Foo", kAuto, "Foo::operator int(void)"},
      {"_vt$3Foo$3Bar", kAuto, "Foo::Bar virtual table"},
      {"__vt_3Foo", kAuto, "Foo virtual table"},
      {"_Q23Foo3Bar$count", kAuto, "Foo::Bar::count"},
      {"_t3Vec1Zi$count", kAuto, "Vec<int>::count"},
      {"__tiQ23Foo3Bar", kAuto, "Foo::Bar type_info node"},
      {"__tfi", kAuto, "int type_info function"},
      {"__tiPi", kAuto, "int * type_info node"},
      {"__tfi3Foo", kAuto, nullptr},  // the type must reach the end
      {"_GLOBAL_$D$foo", kAuto, "global destructors keyed to foo"},
      {"_GLOBAL_.I.__3Foo", kAuto, "global constructors keyed to Foo::Foo(void)"},
      {"_GLOBAL_$I$_3Foo$bar", kAuto, "global constructors keyed to Foo::bar"},
      {"foo__S3Bari", kAuto, "Bar::foo(int) static"},
      {"foo__CV3Bar", kAuto, "Bar::foo(void) const volatile"},
      {"foo__H1Zi_X01_X01", kAuto, "int foo(int)"},
      {"foo__t3Vec1Zi", kAuto, "Vec<int>::foo(void)"},
      {"__t3Vec1Zii", kAuto, "Vec<int>::Vec(int)"},
      {"_$_t3Vec1Zi", kAuto, "Vec<int>::~Vec(void)"},
      {"__Q23Foo3Bari", kAuto, "Foo::Bar::Bar(int)"},
      {"_$_Q23Foo3Bar", kAuto, "Foo::Bar::~Bar(void)"},
      {"foo__Q23Foo3Bari", kAuto, "Foo::Bar::foo(int)"},
      {"size__Ct3Vec1Zi", kAuto, "Vec<int>::size(void) const"},
      {"foo__3BarFiT0", kAuto, "Bar::foo(int, Bar)"},
      {"foo__3BarFiT1", kAuto, "Bar::foo(int, int)"},
      {"foo__3BarB0", kAuto, "Bar::foo(Bar)"},
      {"foo__Fi_i", kAuto, "foo(int)"},
      {"foo__Fi", kYandu, "foo(int)"},
      {"foo__3Bar", kYandu, "Bar::foo(void)"},
      {"foo__Fi", DEMANGLE_STYLE_AUTO, "foo"},
      {"foo__C3Bari", DEMANGLE_PARAMS | DEMANGLE_STYLE_AUTO, "Bar::foo(int) const"},
      {"f__FCi", DEMANGLE_PARAMS | DEMANGLE_STYLE_AUTO, "f(int)"},
  };
  run_table(cases, std::size(cases));
}

// K picks a prefix of a qualified name seen earlier: after Q23Foo3Bar, K0 is Foo and K1 is
// Foo::Bar. B0 repeats a remembered class name. The width between underscores in "I_80_" is
// hexadecimal too, 128 bits, and without the closing underscore the name fails.
TEST(OldDemangle, TypeCorpus) {
  // A lower-case n repeats the argument just before it: "in2" is one int plus 2 more. A count of
  // two digits needs a closing underscore, so "in12_" gives 13 ints and "in12" fails.
  static const demangle_case cases[] = {
      {"f__FQ_2_3Foo3Bar", kAuto, "f(Foo::Bar)"},
      {"f__FQ2_3Foo3Bar", kAuto, "f(Foo::Bar)"},
      {"f__FQ23Foo3BarK0", kAuto, "f(Foo::Bar, Foo)"},
      {"f__FQ23Foo3BarK1", kAuto, "f(Foo::Bar, Foo::Bar)"},
      {"f__F3FooB0", kAuto, "f(Foo, Foo)"},
      {"f__FPA10_i", kAuto, "f(int (*)[10])"},
      {"f__FRFi_v", kAuto, "f(void (&)(int))"},
      {"f__FPPc", kAuto, "f(char **)"},
      {"f__FRCPc", kAuto, "f(char *const &)"},
      {"f__FG3Foo", kAuto, "f(Foo)"},
      {"f__FJd", kAuto, "f(__complex double)"},
      {"f__FUcSc", kAuto, "f(unsigned char, signed char)"},
      {"f__FCiViui", kAuto, "f(int const, int volatile, int __restrict)"},
      {"f__FxlsbwrdfUx", kAuto,
       "f(long long, long, short, bool, wchar_t, long double, double, float, unsigned long long)"},
      {"f__FI_80_", kAuto, "f(int128_t)"},
      {"f__FI_80", kAuto, nullptr},
      {"f__FUG140", kAuto, "f(unsigned int64_t)"},
      {"f__Fe", kAuto, "f(...)"},
      {"f__Fv", kAuto, "f(void)"},
      {"f__Fin2", kAuto, "f(int, int, int)"},
      {"f__Fin12_", kAuto, "f(int, int, int, int, int, int, int, int, int, int, int, int, int)"},
      {"f__Fin12", kAuto, nullptr},
      {"f__FN21i", kAuto, nullptr},
      {"f__FPM3FooCFi_v", kAuto, "f(void (Foo::*)(int) const)"},
      {"f__FPO3Foo_i", kAuto, "f(int (Foo::*))"},
      {"f__FPM3FooFi", kAuto, nullptr},  // no '_' and return type
      {"f__FPFPFi_v_i", kAuto, "f(int (*)(void (*)(int)))"},
      // Types of a nested list are not remembered: T1 is the outer list's second.
      {"f__FPFi_viT1", kAuto, "f(void (*)(int), int, int)"},
  };
  run_table(cases, std::size(cases));
}

// After t come the counted name, the number of arguments, and the arguments: Z and a type, or a
// type followed by a value. "t3Foo1i3" is Foo with one int argument of value 3. An m makes the
// value negative, and longer numbers stand between underscores, as in "i_m12_". A char is given by
// its code, so c65 prints as 'A'; a bool takes 0 or 1, and 2 fails.
TEST(OldDemangle, TemplateCorpus) {
  // A pointer argument carries a counted symbol, which is demangled in turn: the 7 in "7bar__Fi"
  // covers "bar__Fi", printed as &bar(int). A reference prints the symbol without the &. X01 and
  // Y00 have no bound argument to stand for here, so they print as T0.
  static const demangle_case cases[] = {
      {"f__Ft3Foo1i3", kAuto, "f(Foo<3>)"},
      {"f__Ft3Foo1im3", kAuto, "f(Foo<-3>)"},
      {"f__Ft3Foo1i_m12_", kAuto, "f(Foo<-12>)"},
      {"f__Ft3Foo1i_12_", kAuto, "f(Foo<12>)"},
      {"f__Ft3Foo1b1", kAuto, "f(Foo<true>)"},
      {"f__Ft3Foo1b0", kAuto, "f(Foo<false>)"},
      {"f__Ft3Foo1b2", kAuto, nullptr},
      {"f__Ft3Foo1c65", kAuto, "f(Foo<'A'>)"},
      {"f__Ft3Foo1c0", kAuto, nullptr},
      {"f__Ft3Foo1f1.5e3", kAuto, "f(Foo<1.5e3>)"},
      {"f__Ft3Foo1dm2", kAuto, "f(Foo<-2>)"},
      {"f__Ft3Foo1Pi3bar", kAuto, "f(Foo<&bar>)"},
      {"f__Ft3Foo1PFi_v7bar__Fi", kAuto, "f(Foo<&bar(int)>)"},
      {"f__Ft3Foo1Pi0", kAuto, "f(Foo<0>)"},
      {"f__Ft3Foo1Ri3bar", kAuto, "f(Foo<bar>)"},
      {"f__Ft3Foo1Pi9bar", kAuto, nullptr},  // the name runs past the end
      {"f__Ft3Foo1iE1pl2W", kAuto, "f(Foo<(1 + 2)>)"},
      {"f__Ft3Foo1iE1pl2", kAuto, nullptr},  // no closing 'W'
      {"f__Ft3Foo1iY00", kAuto, "f(Foo<T0>)"},
      {"f__Ft3Foo2ZiZc", kAuto, "f(Foo<int, char>)"},
      {"f__Ft3Foo2Zii7", kAuto, "f(Foo<int, 7>)"},
      {"f__Ft3Foo1z1Z3Bar", kAuto, "f(Foo<template <class> class Bar>)"},
      {"f__Ft3Foo0", kAuto, nullptr},
      {"f__Ft3Foo1ZX01", kAuto, "f(Foo<T0>)"},
  };
  run_table(cases, std::size(cases));
}

// The cfront family and EDG: explicit 'F', 1-based back references,
// parameterized names, the cfront special names.
TEST(OldDemangle, CfrontFamilyCorpus) {
  // The outer length covers the whole parameterized name: the 12 in "12Vec__pt__2_i" spans
  // "Vec__pt__2_i", and the inner 2 spans "_i". Since back references start at 1 in this style,
  // "foo__3BarFiT1" repeats the int and T0 fails. In the HP entries S or U gives the signedness
  // and P, N or M the kind of value, so "UN7" is -7U and "SM" the smallest 32-bit int.
  static const demangle_case cases[] = {
      {"foo__3BarFi", kArm, "Bar::foo(int)"},
      {"foo__3BarFPCc", kArm, "Bar::foo(char const *)"},
      {"foo__3BarFiT1", kArm, "Bar::foo(int, int)"},
      {"foo__3BarFiT0", kArm, nullptr},
      {"f__FiN21", kArm, "f(int, int, int)"},
      {"count__3Bar", kArm, "Bar::count"},
      {"__ct__3BarFi", kArm, "Bar::Bar(int)"},
      {"__dt__3BarFv", kArm, "Bar::~Bar(void)"},
      {"__ct__Q23Foo3BarFi", kArm, "Foo::Bar::Bar(int)"},
      {"__ct__12Vec__pt__2_iFi", kArm, "Vec<int>::Vec(int)"},
      {"__ls__3BarFRC3Bar", kArm, "Bar::operator<<(Bar const &)"},
      {"__vtbl__3Bar", kArm, "Bar virtual table"},
      {"__vtbl__3Foo__3Bar", kArm, "Bar::Foo virtual table"},
      {"__vtbl__9Bar", kArm, nullptr},
      {"Vec__pt__2_i", kArm, "Vec<int>"},
      {"f__F12Vec__pt__2_i", kArm, "f(Vec<int>)"},
      {"f__F13Vec__pt__3_L5", kArm, "f(Vec<5>)"},
      {"f__F15Vec__pt__5_XiL5", kArm, "f(Vec<(int)5>)"},
      {"__sti__foo", kArm, "global constructors keyed to foo"},
      {"__std__foo", kArm, "global destructors keyed to foo"},
      {"_$_3Bar", kArm, nullptr},
      {"__1xfoo", kLucid, "xfoo"},
      {"foo__3BarFi", kLucid, "Bar::foo(int)"},
      {"foo__3BarFi", kHp, "Bar::foo(int)"},
      {"foo__XTi_Fi", kHp, "foo<int>(int)"},
      {"f__F3FooXTi_", kHp, "f(Foo<int>)"},
      {"f__F3FooXSP5_", kHp, "f(Foo<5>)"},
      {"f__F3FooXUN7_", kHp, "f(Foo<-7U>)"},
      {"f__F3FooXSM_", kHp, "f(Foo<-2147483648>)"},
      {"f__F3FooXTiTc_", kHp, "f(Foo<int,char>)"},
      {"f__F3FooXA3bar_", kHp, "f(Foo<&bar>)"},
      {"f__F8Tmpl<#1>XTi_", kHp, "f(Tmpl<int>)"},  // pseudo-arguments left out
      {"foo__3BarFi_2", kHp, "Bar::foo(int)"},
      {"foo__L1_3BarFi", kHp, "Bar::foo(int)"},
      {"foo__3BarFi_i", kEdg, "Bar::foo(int)"},
      {"foo__3Bari", kEdg, "Bar::foo(int)"},
      {"f__FQ23Foo3Bar", kEdg, "f(Foo::Bar)"},
      {"f__F12Vec__tm__2_i", kEdg, "f(Vec<int>)"},
      {"f__F12Vec__tm__2_i", kAuto, "f(Vec<int>)"},
      {"f__F12Vec__ps__2_i", kEdg, "f(Vec<int>)"},
      {"f__F9Vec__S2_i", kAuto, "f(Vec<int>)"},
      {"f__F14_GLOBAL_$N$foo", kAuto, "f({anonymous})"},
      // Java: "." as the scope, pointers not printed, Java arrays.
      {"foo__3BarFPi", kJava, "Bar.foo(int)"},
      {"foo__3BarFt6JArray1Zi", kJava, "Bar.foo(int[])"},
      {"f__FQ23Foo3Bar", kJava, "f(Foo.Bar)"},
  };
  run_table(cases, std::size(cases));
}

// DEMANGLE_QUALIFIERS chooses between two sets of codes for the same operator: "ls" with it,
// "alshift" without. Word operators are looked up with their leading space, just as they follow
// "operator" in the printed name.
TEST(OldDemangle, OperatorQueries) {
  EXPECT_STREQ(demangle_operator_code("<<", DEMANGLE_QUALIFIERS), "ls");
  EXPECT_STREQ(demangle_operator_code("<<", 0), "alshift");
  EXPECT_STREQ(demangle_operator_code(" new", DEMANGLE_QUALIFIERS), "nw");
  EXPECT_STREQ(demangle_operator_code(" new", 0), "new");
  EXPECT_EQ(demangle_operator_code("<=>", 0), nullptr);

  char buf[32];
  EXPECT_EQ(demangle_operator_name("__ls", buf, sizeof buf, 0), 1);
  EXPECT_STREQ(buf, "operator<<");
  EXPECT_EQ(demangle_operator_name("__apl", buf, sizeof buf, 0), 1);
  EXPECT_STREQ(buf, "operator+=");
  // The "assign_" prefix adds "=" to the operator it precedes, so mult becomes "*=".
  EXPECT_EQ(demangle_operator_name("op$assign_mult", buf, sizeof buf, 0), 1);
  EXPECT_STREQ(buf, "operator*=");
  EXPECT_EQ(demangle_operator_name("op.nw", buf, sizeof buf, 0), 1);
  EXPECT_STREQ(buf, "operator new");
  EXPECT_EQ(demangle_operator_name("__zz", buf, sizeof buf, 0), 0);
  // "operator" alone fills 8 characters, which leaves no room for the rest or the terminating
  // null; the call has to return 0.
  EXPECT_EQ(demangle_operator_name("__vd", buf, 8, 0), 0);  // does not fit
}

// Changes the source after copying, since a copy that shared storage would look right until then.
TEST(OldDemangle, WorkCopyIsDeep) {
  demangle_work a;
  a.options = 3;
  a.types = {"i", "3Foo"};
  a.previous_argument = std::make_unique<std::string>("int");
  demangle_work b;
  olddem_work_copy(&b, &a);
  // If b shared its list or string with a, the checks below would see "c" and "char" instead of
  // the copied values.
  a.types[0] = "c";
  *a.previous_argument = "char";
  EXPECT_EQ(b.options, 3);
  EXPECT_EQ(b.types[0], "i");
  // ASSERT stops the test here, because a null pointer would be dereferenced two lines down.
  ASSERT_TRUE(b.previous_argument);
  EXPECT_EQ(*b.previous_argument, "int");
  olddem_free_work_extras(&b);
  EXPECT_TRUE(b.types.empty());
  EXPECT_FALSE(b.previous_argument);
}

// Copies the text before freeing the malloc'ed result, so the returned string owns its characters
// and can be used inside an expectation.
std::string demangled(const std::string &name, int options = kAuto) {
  char *got = demangle_symbol(name.c_str(), options);
  std::string s = show(got);
  std::free(got);
  return s;
}

// Nesting beyond the depth limit fails instead of exhausting the stack.
TEST(OldDemangleLimits, DeepNestingFails) {
  // Each "PF" opens a pointer to function and each "_v" closes one with a void return. The counts
  // match, so the name is well formed and 100000 levels of depth are the reason it must fail.
  std::string name = "f__F";
  for (int i = 0; i < 100000; ++i) name += "PF";
  name += "i";
  for (int i = 0; i < 100000; ++i) name += "_v";
  EXPECT_EQ(demangled(name), "(null)");

  // A modest depth still decodes.
  EXPECT_EQ(demangled("f__FPFPFPFi_v_v_v"), "f(void (*)(void (*)(void (*)(int))))");

  // A template argument needs no closing mark, so the single "i" completes all 50000 levels. This
  // takes the recursion through templates instead of function types.
  std::string templates = "f__F";
  for (int i = 0; i < 50000; ++i) templates += "t3Vec1Z";
  templates += "i";
  EXPECT_EQ(demangled(templates), "(null)");
}

// Repeats and back references that would build an enormous text fail.
TEST(OldDemangleLimits, OutputLengthAndWorkFail) {
  // Sixteen characters that ask for a billion ints; the length of the input alone is no bound on
  // the output.
  EXPECT_EQ(demangled("f__Fin999999999_"), "(null)");
  EXPECT_EQ(demangled("f__FiN9999999990_"), "(null)");
  // Every argument type prints the previous one twice: 2^40 copies.
  std::string doubling = "f__Fi";
  // Argument i is a pointer to a function taking two arguments of type i-1: the first step yields
  // "void (*)(int, int)". The underscore after each index lets it grow past 9. The finished name
  // is 465 characters long.
  for (int i = 1; i <= 40; ++i)
    doubling += "PFT" + std::to_string(i - 1) + "_T" + std::to_string(i - 1) + "_" + "_v";
  EXPECT_EQ(demangled(doubling), "(null)");
  EXPECT_EQ(demangled(doubling, DEMANGLE_STYLE_AUTO), "(null)");  // nothing printed, still bounded

  // A long but reasonable result comes out whole.
  std::string expected = "f(int";
  // One int plus 999 repeats makes 1000 parameters and 5001 characters, so a limit lowered below
  // that length shows up here.
  for (int i = 0; i < 999; ++i) expected += ", int";
  expected += ")";
  EXPECT_EQ(demangled("f__Fin999_"), expected);
}

// Counts are checked against the text that is left.
TEST(OldDemangleLimits, CountsPastTheEndFail) {
  // These names stop before what they promise: "f__F99Foo" claims 99 letters with 3 left, and
  // "__thunk_4" ends before the underscore and the function name.
  static const char *const names[] = {
      "__thunk_4",          "__thunk_",           "f__FQ_999999999_3Foo",
      "f__Ft3Foo999999999_Zi", "f__F3FooXA9bar_", "f__FPM3Foo",
      "f__FA",              "f__F99Foo",          "_vt$99Foo$",
      "f__Ft99Foo1Zi",      "f__FM",
      "f__Fn",              "f__FX",              "f__FB99",
      "_99Foo$x",           "f__FQ5_3Foo",        "f__Ft3Fooz",
  };
  for (const char *name : names) EXPECT_EQ(demangled(name), "(null)") << name;
  // The same bounds in other styles: Q2 announces two names, and the first claims 9 letters where
  // "Foo" has 3.
  EXPECT_EQ(demangled("f__FQ29Foo", kEdg), "(null)");
  EXPECT_EQ(demangled("__vtbl__3Foo__99Bar", kArm), "(null)");
}

}  // namespace
