// Script grammar: every input kind, the actions' effect on the layout
// engine (the statement tree, regions, program headers, versions and the
// trace of the recorded builders), the timing of the scanner-state switches
// and the syntax-error messages.
#include "lk/lkgram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lk/config.h"
#include "lk/emul.h"
#include "lk/lkexp.h"
#include "lk/lklang.h"
#include "lk/lklex.h"
#include "lk/mri.h"

namespace {

// Every test leaves the scanner and the emulation as it found them, so
// that later tests see no script position.
class ScannerTest : public testing::Test {
 protected:
  void TearDown() override {
    lex_reset();
    lk_current_emulation = saved_emulation_;
  }
  // The initializer runs when the fixture is constructed, before the test body, so it holds the
  // emulation that was current before parse() installs test_emulation.
  const lk_emulation_ops *saved_emulation_ = lk_current_emulation;
};
class Grammar : public ScannerTest {};
// Google Test runs suites whose name ends in DeathTest before the others, so their child processes
// start before other tests have changed global state. Grammar has a few exit checks of its own
// where they belong beside a passing case.
class GrammarDeathTest : public ScannerTest {};


// A null name prints as "null", because building a std::string from a null pointer is undefined.
// The expected texts rely on it, as in "at>null" for a section without a load region.
std::string str(const char *s) { return s ? s : "null"; }

// An expression as the map printer writes it.
std::string expr(lk_expr *e) {
  // An expression the script did not give is a null pointer, so "addr=null" means that no address
  // was written, while an address of zero prints as 0x0.
  if (!e) return "null";
  // The printer writes to stdout, so its text has to be captured. Google Test allows one stdout
  // capture at a time: a test must not call expr(), or parse() which reaches it through state(),
  // while it captures stdout itself. Capturing stderr at the same time is fine.
  testing::internal::CaptureStdout();
  lk_expr_print(e);
  return testing::internal::GetCapturedStdout();
}

// Prints the pattern byte by byte in stored order: =0x1234 is two bytes and gives "fill=1234",
// =0x1 is one byte and gives "fill=01". A null pattern means that no fill was given.
std::string fill_text(const lang_fill_pattern *f) {
  if (!f) return "nofill";
  std::string out = "fill=";
  // Room for two digits and the terminator. The %02x keeps the leading zero of small bytes,
  // without which 0x01 0x23 and 0x12 0x03 would both print as "123".
  char hex[4];
  for (uint32_t i = 0; i < f->size; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", f->data[i]);
    out += hex;
  }
  return out;
}

// Declared ahead because the two functions call each other: dump() descends into the children of
// sections and groups through dump_chain(), which calls dump() for each element.
void dump_chain(const lang_stmt_header *s, std::string &out, const std::string &indent);

// Appends the text of one statement to out. The kind tag selects the struct to cast to, so each
// case must name the struct that goes with its kind; the casts depend on the header standing at
// the start of every statement struct.
void dump(const lang_stmt_header *s, std::string &out, const std::string &indent) {
  switch (s->kind) {
    case lang_output_section_kind: {
      auto *os = reinterpret_cast<const stmt_output_section *>(s);
      // The built-in section is recognised by its address and not by its name, so a section that a
      // script itself calls "*ABS*" would still be printed.
      if (os == lang_abs_output_stmt) break;
      // Both alignments are printed as the stored power of two: ALIGN(4) shows as align=2 and
      // SUBALIGN(8) as subalign=3. A value of -1 means that the script gave none. The constraint
      // and type are printed as bare numbers, so renumbering their constants changes the expected
      // texts.
      out += indent + "section " + str(os->name) + " addr=" + expr(os->addr_tree) +
             " type=" + std::to_string(os->sectype) + " align=" + std::to_string(os->section_alignment) +
             " subalign=" + std::to_string(os->subsection_alignment) + " at=" + expr(os->load_base) +
             " constraint=" + std::to_string(os->constraint) + " " + fill_text(os->fill) + " >" +
             (os->region ? str(os->region->names.name) : "null") + " at>" +
             (os->lma_region ? str(os->lma_region->names.name) : "null");
      // The list is printed as it is linked, which is newest first: a section ending in ":p1 :p2"
      // prints " :p2 :p1".
      for (auto *p = os->phdrs; p; p = p->next) out += " :" + str(p->name);
      out += "\n";
      dump_chain(os->children.head, out, indent + "  ");
      break;
    }
    case lang_assignment_kind:
      out += indent + "assign " + expr(reinterpret_cast<const stmt_assignment *>(s)->exp) + "\n";
      break;
    // Only the name is shown here, without the -l of a library: -lm prints as "input m". The flags
    // that tell the two kinds apart appear in the "queue_input_file" trace line.
    case lang_input_file_kind:
      out += indent + "input " + str(reinterpret_cast<const stmt_input_file *>(s)->filename) + "\n";
      break;
    case lang_fill_kind:
      out += indent + fill_text(reinterpret_cast<const stmt_fill *>(s)->fill) + "\n";
      break;
    // The type is the number the parser stored for the data keyword, so LONG(1) prints as "data
    // 284 0x1" and BYTE(2) as "data 286 0x2". A change in that numbering shows up here.
    case lang_data_kind: {
      auto *d = reinterpret_cast<const stmt_data *>(s);
      out += indent + "data " + std::to_string(d->type) + " " + expr(d->exp) + "\n";
      break;
    }
    case lang_target_kind:
      out += indent + "target " + str(reinterpret_cast<const stmt_target *>(s)->target) + "\n";
      break;
    // Members are indented by two more spaces, which is how the expected text tells an input
    // inside GROUP from one that follows it.
    case lang_group_kind:
      out += indent + "group\n";
      dump_chain(reinterpret_cast<const stmt_group *>(s)->children.head, out, indent + "  ");
      break;
    case lang_insert_kind: {
      auto *i = reinterpret_cast<const stmt_insert *>(s);
      out += indent + (i->is_before ? "insert before " : "insert after ") + str(i->where) + "\n";
      break;
    }
    case lang_wildcard_kind:  // shown by its "build_wildcard" trace line
      break;
    // A kind without a case of its own prints its number, so nothing in the tree goes unnoticed.
    // CONSTRUCTORS shows as "kind 15" and CREATE_OBJECT_SYMBOLS as "kind 6"; giving either a case
    // above means changing the expected text too.
    default:
      out += indent + "kind " + std::to_string(s->kind) + "\n";
      break;
  }
}

// A null head prints nothing, so an empty section body or group is just its own heading line.
void dump_chain(const lang_stmt_header *s, std::string &out, const std::string &indent) {
  for (; s; s = s->next) dump(s, out, indent);
}

// Each pattern brings its own leading space, so an empty list leaves "global:" with nothing behind
// it. "=" marks a literal and "C++:" a C++ pattern. In the version cases literals come before
// wildcards, newest literal first: x, then ns::f* and "exact" in a C++ block, gives "C++:=exact =x
// C++:ns::f*".
std::string patterns(const lang_version_pattern *p) {
  std::string out;
  for (; p; p = p->next) {
    out += " ";
    if (p->flags & LANG_VERSION_LANG_CPLUSPLUS) out += "C++:";
    if (p->flags & LANG_VERSION_LITERAL) out += "=";
    out += str(p->pattern);
  }
  return out;
}

// Everything the parse left: the statement tree (the output statements of
// the tree only, not the built-in "*ABS*" one), regions, program headers,
// versions, the dynamic list and the trace of recorded builders.
std::string state() {
  // The sections of the text have a fixed order that is not the script's. In the case that starts
  // with ENTRY(start), "target srec" therefore comes first, since it is in the statement tree, and
  // the "set_entry" line follows with the rest of the trace.
  std::string out;
  dump_chain(lang_stmt_root.head, out, "");
  for (lang_region *r = lang_region_list; r; r = r->next) {
    // The default region is left out of the list, though a section that names no region still
    // shows it as ">*default*". Regions that a section names without a MEMORY entry do appear,
    // with origin 0 and length 0xffffffff.
    if (std::string(str(r->names.name)) == "*default*") continue;
    // Output longer than 159 characters is cut by snprintf. Only the name and the fixed numeric
    // fields go through this buffer; aliases are appended to the string afterwards and can have
    // any length.
    char line[160];
    std::snprintf(line, sizeof line, "region %s origin=0x%x length=0x%x flags=0x%x not=0x%x",
                  str(r->names.name).c_str(), r->origin, r->length, r->flags, r->not_flags);
    out += line;
    // The region's own name is the first element of the name list, so the aliases start at its
    // next pointer.
    for (lang_region_alias *a = r->names.next; a; a = a->next) out += " alias " + str(a->name);
    out += "\n";
  }
  for (lang_phdr *p = lang_phdr_list; p; p = p->next) {
    char line[160];
    std::snprintf(line, sizeof line, "phdr %s type=0x%x filehdr=%d phdrs=%d", str(p->name).c_str(),
                  p->type, p->filehdr, p->phdrs);
    // The two expressions are added outside the buffer, since their printed length has no bound.
    out += line + std::string(" at=") + expr(p->at) + " flags=" + expr(p->flags) + "\n";
  }
  // The link info holds the version list as an untyped pointer, so the cast must name the node
  // type that the grammar stores there. With no version script the pointer is null and the loop
  // prints nothing.
  for (auto *v = static_cast<lang_version_node *>(lk_link_info.version_info); v; v = v->next) {
    out += "version " + str(v->name) + " " + std::to_string(v->vernum) + " global:" + patterns(v->globals.list) +
           " local:" + patterns(v->locals.list);
    // Dependencies are also linked newest first, so "V3 { ... } V1 V2;" prints " dep:V2 dep:V1".
    for (lang_version_dependency *d = v->deps; d; d = d->next)
      out += " dep:" + (d->version_needed ? str(d->version_needed->name) : "null");
    out += "\n";
  }
  // Several braced lists in one input end up in a single list, with the last pattern read at its
  // head: foo, bar, baz and q print as "=q C++:=baz =bar =foo".
  if (auto *dl = static_cast<lang_dynamic_list *>(lk_link_info.dynamic_list))
    out += "dynamic_list" + patterns(dl->head.list) + "\n";
  // The second text is bracketed only when there is one. The space before "]" is written here,
  // while a space after "[" belongs to the recorded text: the format case gives "[b,lit ]" and the
  // wildcard cases "[ .text .text.* ]".
  for (const lang_recorded_call &c : lang_recorded_calls)
    out += c.op + " " + c.text + (c.text2.empty() ? "" : " [" + c.text2 + " ]") + " " +
           std::to_string(c.value) + "\n";
  return out;
}

// HLL and SYSLIB reach the emulation; these record what they were given.
void hll(const char *name) { lang_record_call("hll", name); }
void syslib(const char *name) { lang_record_call("syslib", name); }
// Only these two hooks and the name are set. A script under test that leads to another emulation
// hook needs that hook added here first.
const lk_emulation_ops test_emulation = {
    .syslib_command = syslib,
    .hll_command = hll,
    .name = "test",
};

// Parses a text as the given input kind and answers what it built.
std::string parse(int kind, const char *text) {
  // The emulation has to be in place before the parse, because HLL and SYSLIB call its hooks while
  // the script is being read. TearDown puts the former one back.
  lk_current_emulation = &test_emulation;
  lex_reset();
  lang_reset_recorded();
  // state() prints both pointers whenever they are set. Actions runs all its cases within one
  // test, so without these two lines a VERSION case could show its nodes in the text of the next
  // case.
  lk_link_info.version_info = nullptr;
  lk_link_info.dynamic_list = nullptr;
  lex_push_text(text, "t", 1);
  // The input kind chooses the grammar for the same scanner text, so it must be set before
  // lk_script_parse() is called.
  lk_parser_input = kind;
  // An EXPECT and not an ASSERT, since the latter returns without a value and does not compile in
  // a function that returns a string.
  EXPECT_EQ(lk_script_parse(), 0);
  // Each scanner state the grammar enters has to be left again by the end of the text. A missing
  // pop would not change the tree, so it is checked here for every text that parses.
  EXPECT_EQ(lex_state_depth(), 0) << text;
  return state();
}

std::string script(const char *text) { return parse(LK_PARSE_SCRIPT_INPUT, text); }

struct grammar_case {
  int kind;
  const char *text;
  // The whole of state(), compared exactly, line ends included. Statements that leave nothing
  // there, such as OUTPUT_ARCH, NOCROSSREFS, STARTUP and MAP, are checked only for being accepted.
  const char *calls;
};

// Some results differ in form from their script. Constants are folded, so 0x100+4 becomes 0x104,
// while b-1 stays a tree. "a += 4" is stored as a plain assignment of (a + 0x4). A length of 4K is
// 0x1000. HIDDEN prints like an ordinary assignment and PROVIDE_HIDDEN like PROVIDE, so the text
// does not tell these pairs apart.
std::vector<grammar_case> action_cases() {
  return {
      {LK_PARSE_DEFSYM_INPUT, "sym=0x100+4",
       "assign sym = 0x104\n"},
      {LK_PARSE_DEFSYM_INPUT, "a=b-1",
       "assign a = (b - 0x1)\n"},
      {LK_PARSE_SCRIPT_INPUT, "a += 4;",
       "assign a = (a + 0x4)\n"},
      {LK_PARSE_SCRIPT_INPUT, "x <<= 2 ; y |= z;",
       "assign x = (x << 0x2)\n"
       "assign y = (y | z)\n"},
      {LK_PARSE_SCRIPT_INPUT, "a = b - c - d; e = f < g << h; k = -m * n;",
       "assign a = ((b - c) - d)\n"
       "assign e = (f < (g << h))\n"
       "assign k = (- (m) * n)\n"},
      {LK_PARSE_SCRIPT_INPUT, "a = b ? c : d ? e : f;",
       "assign a = b?c:d?e:f\n"},
      {LK_PARSE_SCRIPT_INPUT, "HIDDEN(h = 1); PROVIDE(p = 2); PROVIDE_HIDDEN(q = 3);",
       "assign h = 0x1\n"
       "assign PROVIDE (p, 0x2)\n"
       "assign PROVIDE (q, 0x3)\n"},
      {LK_PARSE_SCRIPT_INPUT, "r = DATA_SEGMENT_RELRO_END(a, b); s = SEGMENT_START(\"text\", 0x10);",
       "assign r = DATA_SEGMENT_RELRO_END (b, a)\n"
       "assign s = 0x10\n"},
      {LK_PARSE_SCRIPT_INPUT, "t = ALIGN(8) + BLOCK(4) + ALIGN(x, 2) + MAX(a, b) + SIZEOF(.s) + SIZEOF_HEADERS;",
       "assign t = (((((ALIGN (0x8) + ALIGN (0x4)) + ALIGN (x, 0x2)) + MAX (a, b)) + SIZEOF (.s)) + SIZEOF_HEADERS)\n"},
      {LK_PARSE_SCRIPT_INPUT, "ASSERT(x, \"x is zero\")",
       "assign ASSERT (x, x is zero)\n"},
      {LK_PARSE_SCRIPT_INPUT, "ENTRY(start) OUTPUT(out.elf) TARGET(srec) SEARCH_DIR(/lib)",
       "target srec\n"
       "set_entry start 0\n"
       "set_output_name out.elf 1\n"
       "build_target srec 0\n"
       "add_library_dir /lib 0\n"},
      {LK_PARSE_SCRIPT_INPUT, "OUTPUT_FORMAT(a) OUTPUT_FORMAT(d , b , lit) OUTPUT_ARCH(vemo)",
       "set_output_format a 1\n"
       "set_output_format d [b,lit ] 1\n"},
      {LK_PARSE_SCRIPT_INPUT, "INPUT(a.o -lm AS_NEEDED(b.o) c.o) GROUP(x.a y.a) OPTIONAL(o1 o2 -lopt)",
       "input a.o\n"
       "input m\n"
       "input b.o\n"
       "input c.o\n"
       "group\n"
       "  input x.a\n"
       "  input y.a\n"
       "group\n"
       "  input o1\n"
       "  input o2\n"
       "  input opt\n"
       "queue_input_file a.o 4\n"
       "queue_input_file m 0\n"
       "queue_input_file b.o 4\n"
       "queue_input_file c.o 4\n"
       "open_group  0\n"
       "queue_input_file x.a 4\n"
       "queue_input_file y.a 4\n"
       "close_group  0\n"
       "open_group  0\n"
       "queue_input_file o1 7\n"
       "queue_input_file o2 7\n"
       "queue_input_file opt 6\n"
       "close_group  0\n"},
      {LK_PARSE_SCRIPT_INPUT, "EXTERN(a b, c) NOCROSSREFS(.t , .d .e) INSERT AFTER .text INSERT BEFORE .data",
       "insert after .text\n"
       "insert before .data\n"
       "add_undefined_name a 0\n"
       "add_undefined_name b 0\n"
       "add_undefined_name c 0\n"},
      {LK_PARSE_SCRIPT_INPUT, "STARTUP(crt0.o) SYSLIB() SYSLIB(a b) HLL() HLL(c, d) FLOAT NOFLOAT MAP(m) LK_FEATURE(SANE_EXPR)",
       "syslib a 0\n"
       "syslib b 0\n"
       "hll  0\n"
       "hll c, 0\n"
       "hll d 0\n"},
      {LK_PARSE_SCRIPT_INPUT, "MEMORY { rom (rx!w) : ORIGIN = 0x1000, LENGTH = 4K ram : o = 2, l = 3 } REGION_ALIAS(a , rom)",
       "region rom origin=0x1000 length=0x1000 flags=0x18 not=0x20 alias a\n"
       "region ram origin=0x2 length=0x3 flags=0x0 not=0x0\n"},
      {LK_PARSE_SCRIPT_INPUT, "SECTIONS { .text 0x100 (NOLOAD) : AT(0x200) ALIGN(4) SUBALIGN(8) ONLY_IF_RO { *(.text .text.*) KEEP(*(.init)) x.o y.o(.d) } >rom AT>lma :p1 :p2 =0x1234 , }",
       "section .text addr=0x100 type=2 align=2 subalign=3 at=0x200 constraint=378 fill=1234 >rom at>lma :p2 :p1\n"
       "region lma origin=0x0 length=0xffffffff flags=0x0 not=0x0\n"
       "region rom origin=0x0 length=0xffffffff flags=0x0 not=0x0\n"
       "build_wildcard * [ .text .text.* ] 0\n"
       "build_wildcard * [ .init ] 1\n"
       "build_wildcard x.o 0\n"
       "build_wildcard y.o [ .d ] 0\n"},
      {LK_PARSE_SCRIPT_INPUT, "SECTIONS { .s : { *(SORT(SORT_BY_ALIGNMENT(.a*))) *(SORT_BY_ALIGNMENT(SORT(.b*))) *(SORT_NONE(.c) SORT_BY_INIT_PRIORITY(.d)) *(EXCLUDE_FILE(*x.o *y.o) .e) *(SORT(EXCLUDE_FILE(z.o) .f)) [ .g ] INPUT_SECTION_FLAGS(SHF_A & SHF_B) *(.h) } }",
       "section .s addr=null type=0 align=-1 subalign=-1 at=null constraint=0 nofill >*default* at>null\n"
       "build_wildcard * [ sort3:.a* ] 0\n"
       "build_wildcard * [ sort4:.b* ] 0\n"
       "build_wildcard * [ sort5:.c sort6:.d ] 0\n"
       "build_wildcard * [ !*y.o:!*x.o:.e ] 0\n"
       "build_wildcard * [ sort1:!z.o:.f ] 0\n"
       "build_wildcard  [ .g ] 0\n"
       "build_wildcard * flagSHF_B flagSHF_A [ .h ] 0\n"},
      {LK_PARSE_SCRIPT_INPUT, "SECTIONS { .d : { LONG(1) BYTE(2) FILL(0x90) CONSTRUCTORS SORT(CONSTRUCTORS) CREATE_OBJECT_SYMBOLS ; . = ALIGN(4); ASSERT(. > 0, \"m\"); } }",
       "section .d addr=null type=0 align=-1 subalign=-1 at=null constraint=0 nofill >*default* at>null\n"
       "  data 284 0x1\n"
       "  data 286 0x2\n"
       "  fill=90\n"
       "  kind 15\n"
       "  kind 15\n"
       "  kind 6\n"
       "  assign . = ALIGN (0x4)\n"
       "  assign ASSERT ((. > 0x0), m)\n"},
      {LK_PARSE_SCRIPT_INPUT, "SECTIONS { OVERLAY 0x1000 : NOCROSSREFS AT(0x4000) { .o1 { *(.o1) } :h =0x1 .o2 { } } >r :ph }",
       "section .o1 addr=0x1000 type=0 align=-1 subalign=-1 at=0x4000 constraint=0 fill=01 >r at>null :h\n"
       "assign PROVIDE (__load_start_o1, LOADADDR (.o1))\n"
       "assign PROVIDE (__load_stop_o1, (LOADADDR (.o1) + SIZEOF (.o1)))\n"
       "section .o2 addr=ADDR (.o1) type=1 align=-1 subalign=-1 at=null constraint=0 nofill >r at>null :ph\n"
       "assign PROVIDE (__load_start_o2, LOADADDR (.o2))\n"
       "assign PROVIDE (__load_stop_o2, (LOADADDR (.o2) + SIZEOF (.o2)))\n"
       "region r origin=0x0 length=0xffffffff flags=0x0 not=0x0\n"
       "build_wildcard * [ .o1 ] 0\n"},
      {LK_PARSE_SCRIPT_INPUT, "SECTIONS { GROUP 0x10 : { .a : { } } GROUP : { } }",
       "assign . = 0x10\n"
       "section .a addr=null type=0 align=-1 subalign=-1 at=null constraint=0 nofill >*default* at>null\n"},
      {LK_PARSE_SCRIPT_INPUT, "SECTIONS { .b BIND(0x8) BLOCK(4) (COPY) : { } }",
       "section .b addr=0x8 type=3 align=-1 subalign=-1 at=null constraint=0 nofill >*default* at>null\n"},
      {LK_PARSE_SCRIPT_INPUT, "PHDRS { text PT_LOAD FILEHDR PHDRS ; d 0x6474e551 FLAGS(6) AT(0x10) ; s PT_GNU_STACK; }",
       "phdr text type=0x1 filehdr=1 phdrs=1 at=null flags=null\n"
       "phdr d type=0x6474e551 filehdr=0 phdrs=0 at=0x10 flags=0x6\n"
       "phdr s type=0x6474e551 filehdr=0 phdrs=0 at=null flags=null\n"},
      {LK_PARSE_SCRIPT_INPUT, "VERSION { V1 { global: a; b*; local: *; }; V2 { c; } V1; }",
       "version V1 1 global: =a b* local: *\n"
       "version V2 2 global: =c local: dep:V1\n"},
      {LK_PARSE_VERSION_INPUT, "{ global: x; extern \"C++\" { ns::f*; \"exact\"; }; local: *; };",
       "version  0 global: C++:=exact =x C++:ns::f* local: *\n"},
      {LK_PARSE_VERSION_INPUT, "V1 { }; V2 { global: global; extern; }; V3 { local: local; } V1 V2;",
       "version V1 1 global: local:\n"
       "version V2 2 global: =extern =global local:\n"
       "version V3 3 global: local: =local dep:V2 dep:V1\n"},
      {LK_PARSE_DYNAMIC_LIST_INPUT, "{ foo; \"bar\"; extern \"C++\" { baz; }; }; { q; };",
       "dynamic_list =q C++:=baz =bar =foo\n"},
      {LK_PARSE_MRI_INPUT, "* comment\nSECT .text 0x1000\nORDER .data, .text\nPUBLIC sym = 4\nstart main\n\nEND\n",
       "assign sym = 0x4\n"
       "section .data addr=. type=0 align=-1 subalign=-1 at=null constraint=0 nofill >*default* at>null\n"
       "section .text addr=0x1000 type=0 align=-1 subalign=-1 at=null constraint=0 nofill >*default* at>null\n"
       "set_entry main 0\n"
       "build_wildcard  [ .data ] 0\n"
       "build_wildcard  [ .text ] 0\n"},
  };
}

TEST_F(Grammar, Actions) {
  // A mismatch does not stop the loop, and the script is printed with it, because the line number
  // of the failure is the same for all cases.
  for (const grammar_case &c : action_cases()) EXPECT_EQ(parse(c.kind, c.text), c.calls) << c.text;
}

// The token after an expression is scanned in the expression state and the
// token after an output section in the state of the section's tail, so
// "b=1" is a name at the top of SECTIONS but an assignment after a section.
TEST_F(Grammar, StateSwitchTiming) {
  EXPECT_EQ(script("SECTIONS { .a : { } b=1; }"),
            "section .a addr=null type=0 align=-1 subalign=-1 at=null constraint=0 nofill >*default* at>null\n"
            "assign b = 0x1\n");
  // EXPECT_EXIT runs the script in a child process, since a syntax error ends the program with
  // status 1. The parent's scanner is untouched, and the pattern only has to match somewhere in
  // the child's stderr.
  EXPECT_EXIT(script("SECTIONS { b=1; }"), ::testing::ExitedWithCode(1), ":t:1: syntax error\n");
  // After "a = 1" the ";" ends the expression; "b=2" is read at the top level.
  EXPECT_EXIT(script("a = 1; b=2;"), ::testing::ExitedWithCode(1), ":t:1: syntax error\n");
  // VERSION is read in the script state, its brace in the version state.
  EXPECT_EQ(script("VERSION { { a; }; } x = 1;"), "assign x = 0x1\nversion  0 global: =a local:\n");
}

TEST_F(GrammarDeathTest, SyntaxErrorsNameTheContext) {
  // After "global" a colon or a semicolon could follow, but not another name, so the error is
  // found at "a" on the second line.
  EXPECT_EXIT(parse(LK_PARSE_VERSION_INPUT, "V1 {\n global a; };"), ::testing::ExitedWithCode(1),
              ":t:2: syntax error in VERSION script\n");
  // A dynamic list has to open with a brace, so its very first token is already wrong.
  EXPECT_EXIT(parse(LK_PARSE_DYNAMIC_LIST_INPUT, "foo;"), ::testing::ExitedWithCode(1),
              ":t:1: syntax error in dynamic list\n");
  // The newline that shows the error has been counted.
  EXPECT_EXIT(parse(LK_PARSE_MRI_INPUT, "SECT\n"), ::testing::ExitedWithCode(1),
              ":t:2: syntax error in MRI style script\n");
  // An unknown MRI command has a message of its own that quotes the word, in place of the general
  // syntax error.
  EXPECT_EXIT(parse(LK_PARSE_MRI_INPUT, "bogus x\n"), ::testing::ExitedWithCode(1),
              "unrecognised keyword in MRI style script 'bogus'\n");
  EXPECT_EXIT(parse(LK_PARSE_SCRIPT_INPUT, "SECTIONS {\n\n .t : { *(.t) }\n"), ::testing::ExitedWithCode(1),
              ":t:4: syntax error\n");
}

TEST_F(Grammar, PhdrsSemanticErrorsGoOn) {
  // Captures stderr around the parse alone. The captured text is fetched before the checks, so
  // that their own failure output is not swallowed.
  testing::internal::CaptureStderr();
  std::string calls = script("PHDRS { a PT_BOGUS; b PT_LOAD FILEHDR(1) FLAGS; c (PT_NOTE); }");
  std::string err = testing::internal::GetCapturedStderr();
  // Each entry is still created, without the part that was refused: the unknown type name leaves
  // type 0, FILEHDR with an argument does not set filehdr, and FLAGS without one leaves no flags.
  // The third entry is correct and shows that a type may be any expression, here in parentheses.
  EXPECT_EQ(calls,
            "phdr a type=0x0 filehdr=0 phdrs=0 at=null flags=null\n"
            "phdr b type=0x1 filehdr=0 phdrs=0 at=null flags=null\n"
            "phdr c type=0x4 filehdr=0 phdrs=0 at=null flags=null\n");
  // Searched for within the output, because the message has a prefix before the position and all
  // three errors share one capture.
  EXPECT_NE(err.find(":t:1: unknown phdr type `PT_BOGUS' (try integer literal)\n"), std::string::npos) << err;
  EXPECT_NE(err.find(":t:1: PHDRS syntax error at `FILEHDR'\n"), std::string::npos) << err;
  EXPECT_NE(err.find(":t:1: PHDRS syntax error at `FLAGS'\n"), std::string::npos) << err;
}

TEST_F(Grammar, DeepNestingGrowsTheStacks) {
  // Far more nested parentheses than the scanner's twenty states and the
  // parser's first 200 entries.
  std::string text = "x = ";
  for (int i = 0; i < 3000; ++i) text += "(";
  text += "1";
  for (int i = 0; i < 3000; ++i) text += ")";
  text += ";";
  // Parentheses leave no node in the tree, so 3000 pairs around 1 print as the bare constant.
  EXPECT_EQ(script(text.c_str()), "assign x = 0x1\n");
}

TEST_F(GrammarDeathTest, ParserStackHasALimit) {
  std::string text = "x = ";
  // No closing parentheses are needed: the parser gives up on its stack before it could reach the
  // end of the text and report a syntax error. The count must stay above the parser's limit, as
  // the 3000 of the test before must stay below it.
  for (int i = 0; i < 20000; ++i) text += "(";
  EXPECT_EXIT(script(text.c_str()), ::testing::ExitedWithCode(1), ":t:1: memory exhausted\n");
}

}  // namespace
