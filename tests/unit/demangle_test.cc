// The demangling entry: style table, style selection and dispatch to the
// decoders.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lk/config.h"
#include "lk/messages.h"
#include "support/demangle.h"

namespace {

// Checks what demangle_symbol returns for chosen styles and options, then what the linker's %T
// prints for the same kind of names. The current style is a global, so the fixtures save it before
// a test and restore it after. Options of 3 share no bit with the style mask 0xff04 and leave the
// choice to that global, while options with a style bit override it. Results are heap strings that
// pass through one helper, which frees them and turns a null into the text "(null)".
std::string take(char *p) {
  std::string s = p ? p : "(null)";
  std::free(p);
  return s;
}

// Puts the current style back after each test.
class DemangleEntry : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = demangle_current_style; }
  void TearDown() override { demangle_current_style = saved_; }
  int saved_ = 0;
};

TEST_F(DemangleEntry, StyleTable) {
  struct row {
    const char *name;
    int value;
    const char *description;
  };
  static const row expected[] = {
      {"none", -1, "Demangling disabled"},
      {"auto", 0x100, "Automatic selection based on executable"},
      {"yandu", 0x200, "Yandu (y++) style demangling"},
      {"lucid", 0x400, "Lucid (lcc) style demangling"},
      {"arm", 0x800, "ARM style demangling"},
      {"hp", 0x1000, "HP (aCC) style demangling"},
      {"edg", 0x2000, "EDG style demangling"},
      {"yandu-v3", 0x4000, "Yandu (y++) V3 ABI-style demangling"},
      {"java", 0x4, "Java style demangling"},
      {"gnat", 0x8000, "GNAT style demangling"},
  };
  size_t i = 0;
  for (; demangle_styles[i].name; ++i) {
    // Ends the test before expected[i] is read past its end if the table has grown; the count
    // check after the loop catches a table that has shrunk.
    ASSERT_LT(i, std::size(expected));
    EXPECT_STREQ(demangle_styles[i].name, expected[i].name);
    EXPECT_EQ(demangle_styles[i].value, expected[i].value);
    EXPECT_STREQ(demangle_styles[i].description, expected[i].description);
  }
  EXPECT_EQ(i, std::size(expected));
  // The entry that ends the table has a null name and the value 0, the same 0 that a failed lookup
  // returns.
  EXPECT_EQ(demangle_styles[i].value, 0);
  // The single-bit styles 0x100 to 0x8000 add up to 0xff00, and Java adds 0x4. The -1 of "none" is
  // no bit and stays out of the mask.
  EXPECT_EQ(DEMANGLE_STYLE_MASK, 0xff04);
}

TEST_F(DemangleEntry, StyleLookupAndSet) {
  EXPECT_EQ(demangle_style_from_name("yandu"), 0x200);
  EXPECT_EQ(demangle_style_from_name("none"), -1);
  EXPECT_EQ(demangle_style_from_name("bogus"), 0);
  // The lookup is case-sensitive, so a capital letter makes the name unknown.
  EXPECT_EQ(demangle_style_from_name("Yandu"), 0);
  EXPECT_EQ(demangle_style_from_name("gnat"), 0x8000);

  demangle_current_style = DEMANGLE_STYLE_AUTO;
  // 0x300 is auto and yandu together. A value must equal one table entry, and a refused one
  // returns 0 and leaves the current style alone.
  EXPECT_EQ(demangle_set_style(0x300), 0);
  EXPECT_EQ(demangle_current_style, DEMANGLE_STYLE_AUTO);
  // Zero is refused too, although the table's end entry holds that value.
  EXPECT_EQ(demangle_set_style(0), 0);
  EXPECT_EQ(demangle_current_style, DEMANGLE_STYLE_AUTO);
  EXPECT_EQ(demangle_set_style(0x800), 0x800);
  EXPECT_EQ(demangle_current_style, 0x800);
  EXPECT_EQ(demangle_set_style(-1), -1);
  EXPECT_EQ(demangle_current_style, -1);
  EXPECT_EQ(demangle_set_style(DEMANGLE_JAVA), DEMANGLE_JAVA);
}

TEST_F(DemangleEntry, NoneCopiesTheName) {
  demangle_set_style(DEMANGLE_STYLE_NONE);
  EXPECT_EQ(take(demangle_symbol("foo__Fi", 3)), "foo__Fi");
  EXPECT_EQ(take(demangle_symbol("plain", 3)), "plain");
  // An empty name is copied as well; under auto the same name gives null.
  EXPECT_EQ(take(demangle_symbol("", 3)), "");
}

TEST_F(DemangleEntry, AutoFallsBackToTheOldScheme) {
  demangle_set_style(DEMANGLE_STYLE_AUTO);
  EXPECT_EQ(take(demangle_symbol("_Z3fooi", 3)), "foo(int)");
  EXPECT_EQ(take(demangle_symbol("foo__Fi", 3)), "foo(int)");
  // Null means that no decoder took the name, so the caller has to print the original itself.
  EXPECT_EQ(take(demangle_symbol("main", 3)), "(null)");
  EXPECT_EQ(take(demangle_symbol(nullptr, 3)), "(null)");
}

// Plain names are refused before the decoders run; names that hold "__"
// or start with '_' still reach them.
TEST_F(DemangleEntry, AutoRefusesPlainNamesAndKeepsTheOthers) {
  demangle_set_style(DEMANGLE_STYLE_AUTO);
  // One underscore between letters is not enough; "__" or a leading '_' is needed to get past the
  // early refusal.
  EXPECT_EQ(take(demangle_symbol("f0_0", 3)), "(null)");
  EXPECT_EQ(take(demangle_symbol("a_b_c", 3)), "(null)");
  EXPECT_EQ(take(demangle_symbol("", 3)), "(null)");
  // No argument text follows the class, and the old scheme then prints "(void)", while the V3 name
  // below prints "()".
  EXPECT_EQ(take(demangle_symbol("count__3Bar", 3)), "Bar::count(void)");
  EXPECT_EQ(take(demangle_symbol("_$_3Bar", 3)), "Bar::~Bar(void)");
  EXPECT_EQ(take(demangle_symbol("_Z1fv", 3)), "f()");
}

TEST_F(DemangleEntry, V3OnlyRefusesOldNames) {
  demangle_set_style(DEMANGLE_STYLE_YANDU_V3);
  // The name that auto decodes through the old scheme is refused here, so there is no fallback
  // under this style.
  EXPECT_EQ(take(demangle_symbol("foo__Fi", 3)), "(null)");
  EXPECT_EQ(take(demangle_symbol("_Z3fooi", 3)), "foo(int)");
}

TEST_F(DemangleEntry, JavaStyle) {
  demangle_set_style(DEMANGLE_JAVA);
  // The Java front first: "." between the parts.
  EXPECT_EQ(take(demangle_symbol("_ZN3foo3barEv", 3)), "foo.bar()");
  // Options with the Java bit alone ignore the current style too.
  demangle_set_style(DEMANGLE_STYLE_GNAT);
  EXPECT_EQ(take(demangle_symbol("_ZN3foo3barEv", DEMANGLE_JAVA)), "foo.bar()");
}

TEST_F(DemangleEntry, OwnStyleBitsIgnoreTheCurrentStyle) {
  demangle_set_style(DEMANGLE_STYLE_GNAT);
  // The old scheme in the cfront style, whatever the current style.
  EXPECT_EQ(take(demangle_symbol("foo__3BarFi", 3 | DEMANGLE_STYLE_ARM)), "Bar::foo(int)");
  // The Java bit alone: the old scheme with "." as the scope text.
  EXPECT_EQ(take(demangle_symbol("foo__3BarFi", DEMANGLE_PARAMS | DEMANGLE_JAVA)),
            "Bar.foo(int)");
  // The current style gnat applies when the options carry no style.
  EXPECT_EQ(take(demangle_symbol("pkg__proc", 3)), "pkg.proc");
  // The gnat decoder does not answer null for a name it cannot decode but returns it in angle
  // brackets.
  EXPECT_EQ(take(demangle_symbol("foo__Fi", 3)), "<foo__Fi>");
}

TEST_F(DemangleEntry, StyleChoosesTheOldSchemeRules) {
  struct row {
    int style;
    const char *mangled;
    const char *expected;
  };
  // A null in the last column stands for a refused name and is compared as "(null)".
  static const row cases[] = {
      {DEMANGLE_STYLE_YANDU, "foo__Fi", "foo(int)"},
      {DEMANGLE_STYLE_YANDU, "_$_3Bar", "Bar::~Bar(void)"},
      // The cfront family has no own special forms and no implicit
      // argument list.
      {DEMANGLE_STYLE_ARM, "_$_3Bar", nullptr},
      // A cfront static data member.
      {DEMANGLE_STYLE_ARM, "count__3Bar", "Bar::count"},
      {DEMANGLE_STYLE_ARM, "__ct__3BarFi", "Bar::Bar(int)"},
      {DEMANGLE_STYLE_LUCID, "__dt__3BarFv", "Bar::~Bar(void)"},
      {DEMANGLE_STYLE_EDG, "foo__3BarFi", "Bar::foo(int)"},
      {DEMANGLE_STYLE_HP, "foo__3BarFi", "Bar::foo(int)"},
  };
  for (const row &c : cases) {
    demangle_set_style(c.style);
    EXPECT_EQ(take(demangle_symbol(c.mangled, 3)), c.expected ? c.expected : "(null)")
        << c.mangled << " style 0x" << std::hex << c.style;
  }
}

// The linker's %T: the demangling switch (COLLECT_NO_DEMANGLE, --demangle,
// --no-demangle) and the current style (--demangle=STYLE) decide what a
// symbol name prints as.
class DemangleInMessages : public DemangleEntry {
 protected:
  void SetUp() override {
    // The base goes first so that it saves the style from before the switch to auto below.
    DemangleEntry::SetUp();
    // The variable must be gone before the defaults are set, since they read it to choose the
    // value of demangle.
    unsetenv("COLLECT_NO_DEMANGLE");
    lk_set_config_defaults();
    lk_msg_demangle_hook = lk_msg_demangle_symbol;
    demangle_set_style(DEMANGLE_STYLE_AUTO);
  }
  void TearDown() override {
    // Same order as in SetUp, so a test that set the variable or changed demangle leaves the
    // default behind.
    unsetenv("COLLECT_NO_DEMANGLE");
    lk_set_config_defaults();
    DemangleEntry::TearDown();
  }
  static std::string symbol(const char *name) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    lk_msg_to_file(stream, "`%T'", name);
    // The stream has to be closed before buffer and size are read, because open_memstream brings
    // them up to date only on a flush or close. The buffer is then the caller's to free.
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
  }
};

TEST_F(DemangleInMessages, OnByDefault) {
  EXPECT_EQ(demangle, 1);
  EXPECT_EQ(symbol("_Z3foov"), "`foo()'");
  EXPECT_EQ(symbol("foo__C3Bari"), "`Bar::foo(int) const'");
  // The version suffix is kept as it is and only the part before "@@" is decoded.
  EXPECT_EQ(symbol("_ZN3Bar3getEv@@V1"), "`Bar::get()@@V1'");
  // A name the decoder refuses is printed unchanged, so the null from demangle_symbol does not
  // reach the output.
  EXPECT_EQ(symbol("main"), "`main'");
  EXPECT_EQ(symbol(""), "`no symbol'");
}

TEST_F(DemangleInMessages, CollectNoDemangleTurnsItOff) {
  setenv("COLLECT_NO_DEMANGLE", "1", 1);
  // Setting the variable alone changes nothing; it takes effect when the defaults are set again.
  lk_set_config_defaults();
  EXPECT_EQ(demangle, 0);
  EXPECT_EQ(symbol("_Z3foov"), "`_Z3foov'");
  // --demangle puts it back on.
  demangle = 1;
  EXPECT_EQ(symbol("_Z3foov"), "`foo()'");
  // --no-demangle.
  demangle = 0;
  EXPECT_EQ(symbol("foo__Fi"), "`foo__Fi'");
}

TEST_F(DemangleInMessages, StyleChoosesTheDecoder) {
  demangle_set_style(demangle_style_from_name("gnat"));
  EXPECT_EQ(symbol("pkg__proc"), "`pkg.proc'");
  demangle_set_style(demangle_style_from_name("yandu-v3"));
  // Refused by the V3-only style and therefore printed raw, with the demangling switch still on.
  EXPECT_EQ(symbol("foo__Fi"), "`foo__Fi'");
  EXPECT_EQ(symbol("_Z3foov"), "`foo()'");
  demangle_set_style(demangle_style_from_name("arm"));
  EXPECT_EQ(symbol("__ct__3BarFi"), "`Bar::Bar(int)'");
  demangle_set_style(demangle_style_from_name("none"));
  EXPECT_EQ(symbol("_Z3foov"), "`_Z3foov'");
}

}  // namespace
