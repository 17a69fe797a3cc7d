// Script scanner: the tokens of each state, the tie rules between numbers,
// names, keywords and operators, the version-script brace switches, the
// include stack and the state stack.
#include "lk/lklex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lk/emul.h"
#include "lk/lkgram.h"

// The scanner leaves the value of the latest token here, so it has to be read before the next call
// of yylex.
extern lk_script_value yylval;

namespace {

// Every test leaves the scanner and the emulation as it found them, so
// that later tests see no script position.
class ScannerTest : public testing::Test {
 protected:
  // Drops pushed inputs and states even when a test stopped halfway, and undoes any change of
  // emulation.
  void TearDown() override {
    lex_reset();
    lk_current_emulation = saved_emulation_;
  }
  // Set while the fixture object is built, before the test body runs, so it holds the value from
  // before the test.
  const lk_emulation_ops *saved_emulation_ = lk_current_emulation;
};
class Lexer : public ScannerTest {};
// googletest runs suites whose names end in DeathTest before the others, so the tests that fork
// are kept in a suite of their own.
class LexerDeathTest : public ScannerTest {};


// Entry i names the token with code 258 + i, so the order must follow the token numbers of the
// grammar. A token added in the middle of the grammar needs its name at the same place here, or
// the names after it shift.
const char *const kTokenNames[] = {
    "INT", "NAME", "LNAME", "OREQ", "ANDEQ", "RSHIFTEQ", "LSHIFTEQ", "DIVEQ", "MULTEQ",
    "MINUSEQ", "PLUSEQ", "OROR", "ANDAND", "NE", "EQ", "GE", "LE", "RSHIFT", "LSHIFT", "UNARY",
    "END", "ALIGN_K", "BLOCK", "BIND", "QUAD", "SQUAD", "LONG", "SHORT", "BYTE", "SECTIONS",
    "PHDRS", "INSERT_K", "AFTER", "BEFORE", "DATA_SEGMENT_ALIGN", "DATA_SEGMENT_RELRO_END",
    "DATA_SEGMENT_END", "SORT_BY_NAME", "SORT_BY_ALIGNMENT", "SORT_NONE",
    "SORT_BY_INIT_PRIORITY", "SIZEOF_HEADERS", "OUTPUT_FORMAT", "FORCE_COMMON_ALLOCATION",
    "OUTPUT_ARCH", "INHIBIT_COMMON_ALLOCATION", "SEGMENT_START", "INCLUDE", "MEMORY",
    "REGION_ALIAS", "LK_FEATURE", "NOLOAD", "DSECT", "COPY", "INFO", "OVERLAY", "DEFINED",
    "TARGET_K", "SEARCH_DIR", "MAP", "ENTRY", "NEXT", "SIZEOF", "ALIGNOF", "ADDR", "LOADADDR",
    "MAX_K", "MIN_K", "STARTUP", "HLL", "SYSLIB", "FLOAT", "NOFLOAT", "NOCROSSREFS", "ORIGIN",
    "FILL", "LENGTH", "CREATE_OBJECT_SYMBOLS", "INPUT", "OPTIONAL", "GROUP", "OUTPUT",
    "CONSTRUCTORS", "ALIGNMOD", "AT", "SUBALIGN", "HIDDEN", "PROVIDE", "PROVIDE_HIDDEN",
    "AS_NEEDED", "CHIP", "LIST", "SECT", "ABSOLUTE", "LOAD", "NEWLINE", "ENDWORD", "ORDER",
    "NAMEWORD", "ASSERT_K", "FORMAT", "PUBLIC", "DEFSYMEND", "BASE", "ALIAS", "TRUNCATE",
    "REL", "INPUT_SCRIPT", "INPUT_MRI_SCRIPT", "INPUT_DEFSYM", "CASE", "EXTERN", "START",
    "VERS_TAG", "VERS_IDENTIFIER", "GLOBAL", "LOCAL", "VERSIONK", "INPUT_VERSION_SCRIPT",
    "KEEP", "ONLY_IF_RO", "ONLY_IF_RW", "SPECIAL", "INPUT_SECTION_FLAGS", "EXCLUDE_FILE",
    "CONSTANT", "INPUT_DYNAMIC_LIST",
};

// One token as text: a character token as itself, NAME-like tokens with
// their text, INT with its value and literal text.
std::string show(int code) {
  // Codes below 256 are single characters, which stand for themselves; 258 is the first named
  // token.
  if (code < 256) return std::string(1, static_cast<char>(code));
  std::string name = kTokenNames[code - 258];
  switch (code) {
    case NAME: case LNAME: case VERS_TAG: case VERS_IDENTIFIER:
      return name + "(" + yylval.name + ")";
    // The literal text is present only for some numbers: 0x1000 shows as INT(4096,1000), but 4K as
    // INT(4096), because its text is null.
    case INT:
      return "INT(" + std::to_string(yylval.integer.value) +
             (yylval.integer.text ? std::string(",") + yylval.integer.text : "") + ")";
    default:
      return name;
  }
}

// Indexed by the LEX_ state constants, so the order must match them. The first slot is null
// because no case starts in that state, and the version body has no entry because scan reaches it
// another way.
void (*const kEnter[])(void) = {
    nullptr, lex_enter_script, lex_enter_expression, lex_enter_script_file,
    lex_enter_defsym, lex_enter_mri, lex_enter_version_open, lex_enter_version_tags,
};

// The tokens of a text scanned in one state, separated by spaces.
std::string scan(int state, const char *text) {
  // Clears what an earlier scan left, so that the result depends only on the state and text given.
  lex_reset();
  if (state == LEX_VERSION_BODY) {
    // The body is entered through a tag's brace.
    std::string full = std::string("{") + text;
    lex_push_text(full.c_str(), "test", 1);
    lex_enter_version_tags();
    // Reads the added brace, which moves the scanner from the tags into the body. Its token is
    // thrown away and so does not appear in the result.
    yylex();
  } else {
    lex_push_text(text, "test", 1);
    kEnter[state]();
  }
  std::string out;
  // Zero marks the end of the input. Characters that the scanner rejects give no token, so they
  // leave no gap in the output.
  for (int code; (code = yylex()) != 0;) {
    if (!out.empty()) out += " ";
    out += show(code);
  }
  return out;
}

struct scan_case {
  int state;
  const char *text;
  const char *tokens;
};

// The same text can scan differently in each state: at the top level of a script a=1 is one name,
// while in a defsym sym=0x100+4 splits at its operators. Each row gives the starting state, the
// text and the tokens as show writes them.
TEST_F(Lexer, TokensByState) {
  // In expressions a run of hex digits ending in a base letter is a number: 10b is 2 and cafeH is
  // 51966. So ab becomes 0 and not a name, while abc, which ends in no base letter, stays a name.
  // K and M multiply, as in 0X1fK = 31 * 1024 = 31744. A number too large for 32 bits becomes
  // 4294967295, though its hex text is kept whole.
  const scan_case cases[] = {
      // Names may hold = and , at the top level of a script.
      {LEX_SCRIPT_FILE, "a=1;", "NAME(a=1) ;"},
      {LEX_SCRIPT_FILE, "a = 1;", "NAME(a) = INT(1) ;"},
      {LEX_SCRIPT_FILE, "o l ox org len", "ORIGIN LENGTH NAME(ox) ORIGIN LENGTH"},
      {LEX_SCRIPT, "o l", "ORIGIN LENGTH"},
      {LEX_SCRIPT, "*(.text)", "* ( NAME(.text) )"},
      {LEX_SCRIPT, ".text* /DISCARD/ ^", "NAME(.text*) NAME(/DISCARD/) NAME(^)"},
      {LEX_SCRIPT, "0b 1.5 0x10", "NAME(0b) NAME(1.5) INT(16,10)"},
      {LEX_SCRIPT, "-lfoo -", "LNAME(foo) -"},
      {LEX_SCRIPT, "*crt?.o(.init) SORT(x)", "NAME(*crt?.o) ( NAME(.init) ) SORT_BY_NAME ( NAME(x) )"},
      // Only a run that starts with the opener is a comment.
      {LEX_SCRIPT, ".a/*c*/ .b /*c*/x", "NAME(.a/*c*/) NAME(.b) NAME(x)"},
      {LEX_SCRIPT, "x /*c*/.b", "NAME(x) NAME(.b)"},
      {LEX_SCRIPT, "\"a b\" \"\"", "NAME(a b) NAME()"},
      {LEX_EXPRESSION, "ab abc bad cafeH 10b", "INT(0) NAME(abc) INT(0) INT(51966) INT(2)"},
      {LEX_EXPRESSION, "0x1000 4K 2m 010 $ff 0X1fK",
       "INT(4096,1000) INT(4096) INT(2097152) INT(8) INT(255) INT(31744)"},
      {LEX_EXPRESSION, "0xffffffffff 99999999999", "INT(4294967295,ffffffffff) INT(4294967295)"},
      {LEX_EXPRESSION, "MAX MIN ENTRY SORT", "MAX_K MIN_K NAME(ENTRY) NAME(SORT)"},
      {LEX_EXPRESSION, "a<<=b>>=c||d==e!=f>=g<=h<<i>>j",
       "NAME(a) LSHIFTEQ NAME(b) RSHIFTEQ NAME(c) OROR NAME(d) EQ NAME(e) NE NAME(f) GE NAME(g) LE "
       "NAME(h) LSHIFT NAME(i) RSHIFT NAME(j)"},
      {LEX_EXPRESSION, "+= -= *= /= &= |= && ?:[]%~!",
       "PLUSEQ MINUSEQ MULTEQ DIVEQ ANDEQ OREQ ANDAND ? : [ ] % ~ !"},
      {LEX_EXPRESSION, "ALIGN absolute ABSOLUTE sizeof_headers", "ALIGN_K ABSOLUTE ABSOLUTE SIZEOF_HEADERS"},
      {LEX_SCRIPT_FILE, "MAX INSERT VERSION TARGET ASSERT", "MAX_K INSERT_K VERSIONK TARGET_K ASSERT_K"},
      {LEX_DEFSYM, "sym=0x100+4", "NAME(sym) = INT(256,100) + INT(4)"},
      {LEX_DEFSYM, "a-b", "NAME(a) - NAME(b)"},
      {LEX_MRI, "SECT .text 0x1000\nload a.o\n", "SECT NAME(.text) INT(4096,1000) NEWLINE LOAD NAME(a.o) NEWLINE"},
      {LEX_MRI, "* comment\n*=\n;x\n#c\nEND", "NEWLINE MULTEQ NEWLINE NEWLINE ENDWORD"},
      {LEX_MRI, "LIST anything at all\nname x", "LIST NEWLINE NAMEWORD NAME(x)"},
      {LEX_MRI, "ALIGN align alignmod ABSOLUTE 12h", "ALIGN_K ALIGN_K ALIGNMOD ABSOLUTE INT(18)"},
      {LEX_VERSION_TAGS, "VERS_1.0 { x }", "VERS_TAG(VERS_1.0) { VERS_IDENTIFIER(x) }"},
      {LEX_VERSION_BODY, "foo::bar* a:b global local extern globalx \"q r\" #c\n;",
       "VERS_IDENTIFIER(foo::bar*) VERS_IDENTIFIER(a) : VERS_IDENTIFIER(b) GLOBAL LOCAL EXTERN "
       "VERS_IDENTIFIER(globalx) NAME(q r) ;"},
      // Braces inside a node nest; the closing one returns to the tags.
      {LEX_VERSION_BODY, "{ a } } T", "{ VERS_IDENTIFIER(a) } } VERS_TAG(T)"},
      {LEX_VERSION_OPEN, "/*x*/ # c\n{ V {", "{ VERS_TAG(V) {"},
  };
  for (const scan_case &c : cases) EXPECT_EQ(scan(c.state, c.text), c.tokens) << c.text;
}

TEST_F(Lexer, LinesAndPositions) {
  lex_reset();
  lex_push_text("a\n/* x\ny */ b \"s\nt\" c", "here", 7);
  lex_enter_script();
  EXPECT_STREQ(lex_current_filename(), "here");
  EXPECT_EQ(yylex(), NAME);
  EXPECT_EQ(lk_lineno, 7u);
  EXPECT_EQ(yylex(), NAME);
  EXPECT_EQ(lk_lineno, 9u);
  EXPECT_EQ(yylex(), NAME);  // a quoted newline is part of the string
  EXPECT_EQ(yylex(), NAME);
  EXPECT_EQ(lk_lineno, 9u);
  EXPECT_EQ(yylex(), 0);
}

// A selector makes the first call of yylex return a token that is not in the text, which tells the
// parser what kind of input follows. It is cleared by that call, so the second call reads the x.
TEST_F(Lexer, InputSelectorIsReadOnce) {
  const int selectors[] = {INPUT_SCRIPT, INPUT_MRI_SCRIPT, INPUT_VERSION_SCRIPT,
                           INPUT_DYNAMIC_LIST, INPUT_DEFSYM};
  // The kinds count from 1, since 0 means that no selector is waiting; hence the index kind - 1.
  for (int kind = 1; kind <= 5; ++kind) {
    lex_reset();
    lex_push_text("x", "t", 1);
    lex_enter_script();
    lk_parser_input = kind;
    EXPECT_EQ(yylex(), selectors[kind - 1]);
    EXPECT_EQ(lk_parser_input, 0);
    EXPECT_EQ(yylex(), NAME);
  }
}

TEST_F(Lexer, IncludeStackReturnsEnd) {
  lex_reset();
  lex_push_text("outer1 outer2", "outer", 1);
  lex_enter_script();
  EXPECT_EQ(yylex(), NAME);
  // Pushed after only the first outer name was read, so the rest of the outer text has to wait
  // until the inner one ends.
  lex_push_text("inner", "inner", 5);
  EXPECT_STREQ(lex_current_filename(), "inner");
  EXPECT_EQ(yylex(), NAME);
  EXPECT_STREQ(yylval.name, "inner");
  // The end of an included text gives END, and only the end of the outermost one gives 0. The file
  // name and line of the outer text come back with END: the line is 1 again and not 5.
  EXPECT_EQ(yylex(), END);
  EXPECT_STREQ(lex_current_filename(), "outer");
  EXPECT_EQ(lk_lineno, 1u);
  EXPECT_EQ(yylex(), NAME);
  EXPECT_STREQ(yylval.name, "outer2");
  EXPECT_EQ(yylex(), 0);
}

TEST_F(Lexer, StateStackGrowsPastTwentyAndUnwinds) {
  lex_reset();
  lex_push_text("", "t", 1);
  // Even turns enter the expression state and odd ones the script state, so the last turn, 999,
  // leaves the script state on top.
  for (int i = 0; i < 1000; ++i) (i % 2 ? lex_enter_script : lex_enter_expression)();
  EXPECT_EQ(lex_state_depth(), 1000);
  EXPECT_EQ(lex_current_state(), LEX_SCRIPT);
  // After 999 pops only the state entered by turn 0 remains, which is the expression state. One
  // more pop leads back to the initial state.
  for (int i = 0; i < 999; ++i) lex_pop_state();
  EXPECT_EQ(lex_current_state(), LEX_EXPRESSION);
  lex_pop_state();
  EXPECT_EQ(lex_current_state(), LEX_INITIAL);
  // A pop with nothing pushed stays in the first state.
  lex_pop_state();
  EXPECT_EQ(lex_current_state(), LEX_INITIAL);
}

// EXPECT_EXIT runs each block in a child process, so the exit of the scanner does not end the test
// program. The text is matched against the standard error of the child.
TEST_F(LexerDeathTest, FatalInputErrors) {
  // The error appears only when the scanner reaches the open comment, so the loop reads on past
  // the first name.
  EXPECT_EXIT(
      {
        lex_reset();
        lex_push_text("a /* never closed", "t", 1);
        lex_enter_script();
        while (yylex()) {
        }
      },
      ::testing::ExitedWithCode(1), "EOF in comment");
  // Here the error comes from pushing alone, before any token is read.
  EXPECT_EXIT(
      {
        lex_reset();
        for (int i = 0; i < 11; ++i) lex_push_text("x", "t", 1);
      },
      ::testing::ExitedWithCode(1), "macros nested too deeply");
}

// A rejected character is reported and skipped, and scanning goes on with the next one. Whether it
// is rejected depends on the state: ^ is a name in a script but invalid in an expression, and a
// blank is invalid in a defsym.
TEST_F(Lexer, InvalidCharacters) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(scan(LEX_EXPRESSION, "a ^ b"), "NAME(a) NAME(b)");
  EXPECT_EQ(scan(LEX_SCRIPT_FILE, "\x01"), "");
  EXPECT_EQ(scan(LEX_DEFSYM, "a =1"), "NAME(a) = INT(1)");
  EXPECT_EQ(scan(LEX_SCRIPT, "@"), "");
  std::string err = testing::internal::GetCapturedStderr();
  // Each message is searched for without its start, which comes before the first colon. The
  // control character is printed as an octal escape and not as itself.
  for (const char *expected : {":test:1: ignoring invalid character `^' in expression\n",
                               ":test:1: ignoring invalid character `\\001' in expression\n",
                               ":test:1: ignoring invalid character ` ' in expression\n",
                               ":test:1: ignoring invalid character `@' in script\n"})
    EXPECT_NE(err.find(expected), std::string::npos) << expected << " in " << err;
}

}  // namespace

namespace {

// A token far longer than the scanner's buffer scans whole; each refill
// fills the grown buffer, so the token is not rescanned once per read.
TEST_F(Lexer, LongTokenFromAFile) {
  // 8 << 20 is 8388608 characters without a blank, so the whole file is a single name.
  std::string text(8 << 20, 'x');
  FILE *stream = tmpfile();
  ASSERT_NE(stream, nullptr);
  std::fwrite(text.data(), 1, text.size(), stream);
  std::rewind(stream);
  lex_reset();
  // The test still owns the stream and closes it only after yylex has reported the end of the
  // input.
  lex_push_script_file(stream, "long", 0);
  lex_enter_script();
  ASSERT_EQ(yylex(), NAME);
  // Comparing the sizes shows that no part was lost or doubled when the buffer grew.
  EXPECT_EQ(std::string(yylval.name).size(), text.size());
  EXPECT_EQ(yylex(), 0);
  std::fclose(stream);
}

}  // namespace
