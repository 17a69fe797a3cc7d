// Placement: the fast wildcard scanners against the generic one on
// generated inputs, the choice of scanner, the sort orders and init
// priorities, archive:member patterns and EXCLUDE_FILE, KEEP marks,
// sorted placement, ONLY_IF_RO / ONLY_IF_RW, --sort-section, --unique,
// and the attachment of input sections with its attribute checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <algorithm>
#include <utility>
#include <string>
#include <vector>

#include "lk/config.h"
#include "lk/emul.h"
#include "lk/lkexp.h"
#include "lk/lkgram.h"
#include "lk/lklang.h"
#include "lk/lklayout.h"
#include "lk/lklex.h"
#include "lk/lkmain.h"
#include "lk/lkplace.h"
#include "lk/vemo_attributes.h"
#include "simple_formats_util.h"
#include "support/filenames.h"
#include "tov/linker.h"

namespace {

// The linker keeps its configuration, lexer position and recorded script statements in globals, so
// a run has to begin by resetting them. SetUp calls this before each test, and restart() calls it
// again between the cases of one test.
void start_run() {
  lk_program_name = "lk";
  lk_set_config_defaults();
  lex_reset();
  lang_reset_recorded();
  lk_expr_use_local_symbols();
  lkemul_choose("elf32vemo");
}

// ASSERT_EQ leaves only this function, not the test that called it: a script that fails to parse
// is recorded as a failure, but map() and the test body carry on with whatever was recorded up to
// then.
void parse(const char *text) {
  lex_push_text(text, "t", 1);
  lk_parser_input = LK_PARSE_SCRIPT_INPUT;
  ASSERT_EQ(lk_script_parse(), 0);
}

// Input files made in memory: descriptors with sections, their input
// statements on the loaded chain, optionally members of a named archive.
class PlaceTest : public testing::Test {
 protected:
  // Creation order matters here: tests index files and inputs by the order of their file() calls,
  // and chain_inputs() turns the same order into the order of the walk.
  std::vector<tov *> files;
  std::vector<stmt_input_file *> inputs;
  // Held apart from files because an archive contributes no sections of its own. It exists to be
  // pointed at by its members and to give them an archive name.
  std::vector<tov *> archives;
  tov *output = nullptr;

  void SetUp() override {
    start_run();
    output = simple_test::new_output("srec");
    lang_output_tov = output;
  }
  // The globals are cleared before the objects they point at are freed, so nothing global outlives
  // a test. The options that single tests change (section sorting, relocatable output, stripping)
  // go back to neutral values here, so a test need not restore them itself.
  void TearDown() override {
    lang_output_tov = nullptr;
    lang_loaded_chain = lang_input_chain = nullptr;
    for (stmt_input_file *i : inputs) std::free(i);
    for (tov *f : files) {
      // The link to the archive is cut before a member is closed. Archives are separate
      // descriptors that several members may share, and they are closed once, from their own list,
      // after all the members.
      f->archive = nullptr;
      tov_close_no_write(f);
    }
    for (tov *a : archives) tov_close_no_write(a);
    tov_close_no_write(output);
    lk_cmdline_state.sort_section = 0;
    lk_link_info.relocatable = 0;
    lk_link_info.strip = TOV_STRIP_NONE;
  }

  tov *archive(const char *name) {
    tov *a = simple_test::new_output("srec", name);
    archives.push_back(a);
    return a;
  }

  // A file of sections "name" or "name/alignment-power"; appended to the
  // loaded chain.
  tov *file(const char *name, const std::vector<std::string> &sections, tov *in_archive = nullptr,
            uint32_t flags = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS) {
    // The input statement keeps the name pointer as given, so the name must live as long as the
    // fixture. Literals do, and the generated names of the random tests are first copied with
    // lang_pool_strdup.
    tov *f = simple_test::new_output("srec", name);
    f->archive = in_archive;
    for (const std::string &entry : sections) {
      std::string n = entry;
      uint32_t align = 0;
      // An entry such as ".text.a/4" becomes a section named .text.a with alignment power 4, that
      // is 16 bytes. Without a slash the power is 0. What follows the slash must be a number,
      // since stoul throws otherwise.
      if (size_t slash = entry.find('/'); slash != std::string::npos) {
        n = entry.substr(0, slash);
        align = uint32_t(std::stoul(entry.substr(slash + 1)));
      }
      tov_section *s = tov_append_section_with_flags(f, lang_pool_strdup(n.c_str()), flags);
      s->alignment_power = align;
    }
    files.push_back(f);
    // calloc leaves the fields not set below at zero or null, including the chain links that
    // chain_inputs() fills in. The matching free is in TearDown.
    auto *input = static_cast<stmt_input_file *>(std::calloc(1, sizeof(stmt_input_file)));
    input->filename = name;
    input->local_sym_name = name;
    input->the_tov = f;
    input->flags = LANG_INPUT_REAL | LANG_INPUT_LOADED;
    f->user_data = input;
    inputs.push_back(input);
    chain_inputs();
    return f;
  }

  // The inputs on the chains of named and of loaded files, in order.
  void chain_inputs() {
    // Both chains are rebuilt from nothing whenever an input is added. Walking backwards and
    // pushing at the front leaves the first created file at the head. Testing i before
    // decrementing it lets the unsigned index stop at 0 and makes an empty list harmless.
    lang_loaded_chain = lang_input_chain = nullptr;
    for (size_t i = inputs.size(); i-- > 0;) {
      inputs[i]->next_loaded = lang_loaded_chain;
      inputs[i]->next_real = lang_input_chain;
      lang_loaded_chain = lang_input_chain = inputs[i];
    }
  }

  // A new run over the same inputs, none of their sections placed.
  void restart() {
    // A section that has an output section counts as placed and is passed over by later
    // statements, so the pointer must be cleared before another script can place it. The link
    // order pointers chain it to its neighbours in the old output section and go with it.
    for (tov *f : files)
      for (tov_section *s = f->sections; s; s = s->next) {
        s->output_section = nullptr;
        s->first_link_order = s->last_link_order = nullptr;
      }
    // The output descriptor and the input chains are globals too, so they are set after the reset,
    // whatever it did to them.
    start_run();
    lang_output_tov = output;
    chain_inputs();
  }

  // The final 0 asks for a lookup without creation: a statement that does not exist comes back as
  // null. The constraint tests depend on that to see that a statement was dropped.
  static stmt_output_section *os(const char *name, int constraint = 0) {
    return lang_get_output_section_stmt(name, constraint, 0);
  }

  // "file(section)" of every input section statement under the output
  // statement, in order.
  static std::string placed(const char *name, int constraint = 0) {
    // A missing statement gives a text of its own, so that it cannot be confused with a statement
    // that exists but received nothing, which gives an empty string.
    stmt_output_section *o = os(name, constraint);
    if (!o) return "(no statement)";
    std::string out;
    placed_in(o->children.head, out);
    return out;
  }
  // Sections placed by a pattern hang under the wildcard statement and not directly under the
  // output statement, hence the descent into its children. Other kinds, such as data and
  // assignments, add nothing to the text.
  static void placed_in(lang_stmt_header *s, std::string &out) {
    for (; s; s = s->next) {
      if (s->kind == lang_input_section_kind) {
        tov_section *sec = reinterpret_cast<stmt_input_section *>(s)->section;
        if (!out.empty()) out += " ";
        out += std::string(sec->owner->filename) + "(" + sec->name + ")";
      } else if (s->kind == lang_wildcard_kind) {
        placed_in(reinterpret_cast<stmt_wildcard *>(s)->children.head, out);
      }
    }
  }

  // The order is fixed: parsing records the patterns, --sort-section then changes the sort order
  // stored in them, and only then may the mapping read that order to place the sections. Tests
  // that want to look at the statements before anything is placed call parse() alone.
  void map(const char *script) {
    parse(script);
    lang_apply_sort_section(lang_stmt_root.head);
    lang_map_inputs_to_outputs(lang_stmt_root.head, nullptr);
  }
};

// ---------------------------------------------------------------------
// Fast scanners against the generic one

struct recorded {
  std::vector<std::string> calls;
};

// Has the signature of a walk callback, so it can stand in for the placing function. Writing out
// the three pointers makes two recordings equal only if the same patterns reported the same
// sections of the same files in the same order.
void record(stmt_wildcard *, lk_wildcard_list *pattern, tov_section *section,
            lk_section_flag_info *, stmt_input_file *input, void *data) {
  auto *r = static_cast<recorded *>(data);
  // Enough for three 64-bit pointers printed as 0x and 16 digits: 3 * 18 characters, two colons
  // and the final null make 57.
  char text[64];
  std::snprintf(text, sizeof text, "%p:%p:%p", static_cast<void *>(pattern),
                static_cast<void *>(section), static_cast<void *>(input));
  r->calls.push_back(text);
}

lk_wildcard_list *pattern_node(const std::string &name, lk_name_list *excluded = nullptr) {
  auto *p = static_cast<lk_wildcard_list *>(lang_pool_alloc(sizeof(lk_wildcard_list)));
  *p = {};
  // The name is copied into the pool because the node outlives the string passed in, which is
  // often a temporary or a loop variable. The node was cleared just before, so it starts unsorted
  // and unlinked.
  p->filespec.name = lang_pool_strdup(name.c_str());
  p->filespec.exclude_name_list = excluded;
  return p;
}

// Puts the new name in front of next and returns the new head, so a longer list is made by passing
// the previous result back in.
lk_name_list *exclude_node(const std::string &name, lk_name_list *next) {
  auto *x = static_cast<lk_name_list *>(lang_pool_alloc(sizeof(lk_name_list)));
  x->name = lang_pool_strdup(name.c_str());
  x->next = next;
  return x;
}

// Builds a wildcard of the patterns (source order) for any file.
stmt_wildcard *build(const std::vector<lk_wildcard_list *> &patterns) {
  // lang_build_wildcard takes its list last pattern first, so the patterns are pushed one by one
  // onto the front. This overwrites each node's next, so a node can belong to only one wildcard at
  // a time.
  lk_wildcard_list *reversed = nullptr;
  for (lk_wildcard_list *p : patterns) {
    p->next = reversed;
    reversed = p;
  }
  lang_build_wildcard(nullptr, reversed, 0);
  // The chain's tail is the address of the next field in the last statement. Subtracting the
  // offset of next gives the header, and subtracting the offset of the header gives the wildcard.
  // This holds only while the wildcard just built is still the last statement on the chain.
  return reinterpret_cast<stmt_wildcard *>(
      reinterpret_cast<char *>(lang_current_chain->tail) - offsetof(lang_stmt_header, next) -
      offsetof(stmt_wildcard, header));
}

// Turns the chosen handler into a word, so that a failed expectation reads as a scanner name and
// not as a function address. A handler missing from this list shows up as "?".
const char *scanner_name(const stmt_wildcard *w) {
  auto h = w->walk_wild_section_handler;
  if (h == lang_scan_generic) return "generic";
  if (h == lang_scan_one_literal) return "one_literal";
  if (h == lang_scan_one_prefix) return "one_prefix";
  if (h == lang_scan_literal_prefix) return "literal_prefix";
  if (h == lang_scan_literal_two_prefixes) return "literal_two_prefixes";
  if (h == lang_scan_two_literals_prefix) return "two_literals_prefix";
  if (h == lang_scan_two_prefixes) return "two_prefixes";
  if (h == lang_scan_two_literals_two_prefixes) return "two_literals_two_prefixes";
  return "?";
}

// The arguments column is what handler_data must hold: literals first, then prefixes, each group
// in source order. The list .data.* .rodata .sdata.* therefore gives .rodata, .data.*, .sdata.*.
// An empty column goes with the generic scanner, which is handed no patterns this way.
TEST_F(PlaceTest, ScannerChoice) {
  struct {
    std::vector<std::string> patterns;
    const char *scanner;
    std::vector<std::string> arguments;
  } cases[] = {
      {{".text"}, "one_literal", {".text"}},
      {{".text.*"}, "one_prefix", {".text.*"}},
      {{".text.*", ".text"}, "literal_prefix", {".text", ".text.*"}},
      {{".data.*", ".rodata", ".sdata.*"}, "literal_two_prefixes", {".rodata", ".data.*", ".sdata.*"}},
      {{".a1234*", ".b", ".c1234*", ".d"}, "two_literals_two_prefixes", {".b", ".d", ".a1234*", ".c1234*"}},
      {{".bss", ".bss.*", "COMMON"}, "two_literals_prefix", {".bss", "COMMON", ".bss.*"}},
      {{".text.f2*", ".text.f3*"}, "two_prefixes", {".text.f2*", ".text.f3*"}},
      {{".tx*"}, "generic", {}},            // fewer than four literal characters
      {{".te?t*"}, "generic", {}},          // a wildcard before the end
      {{".text*", ".text.*"}, "generic", {}},  // one literal part starts the other
      {{".text", ".text*"}, "generic", {}},
      {{"*"}, "generic", {}},
      {{".a", ".b"}, "generic", {}},        // two literals: no scanner of its own
      {{".a", ".b", ".c", ".d", ".e"}, "generic", {}},
      {{".te\\xt*"}, "generic", {}},        // an escape keeps the matcher's meaning
  };
  for (const auto &c : cases) {
    std::vector<lk_wildcard_list *> nodes;
    for (const std::string &p : c.patterns) nodes.push_back(pattern_node(p));
    stmt_wildcard *w = build(nodes);
    EXPECT_STREQ(scanner_name(w), c.scanner) << c.patterns[0];
    // All four slots are checked, including those past the expected arguments, which must be null.
    for (size_t i = 0; i < 4; ++i) {
      if (i < c.arguments.size()) {
        ASSERT_NE(w->handler_data[i], nullptr);
        EXPECT_STREQ(w->handler_data[i]->filespec.name, c.arguments[i].c_str());
      } else {
        EXPECT_EQ(w->handler_data[i], nullptr);
      }
    }
  }
}

// The shapes that only unsorted lists take to a fast scanner: a sorted
// first pattern would send the list through the sort tree instead.
TEST_F(PlaceTest, SortedListsOfTheNewShapesStayGeneric) {
  const std::vector<std::vector<std::string>> shapes = {{".bss", ".bss.*", "COMMON"},
                                                        {".text.f2*", ".text.f3*"}};
  for (const auto &shape : shapes)
    for (size_t sorted = 0; sorted < shape.size(); ++sorted) {
      // New nodes for each variant, because the previous one left its links and its sort mark in
      // the old nodes. One pattern at a time is sorted, so the two shapes give 3 + 2 = 5 lists,
      // and a sorted pattern in any position must rule out the fast scanner.
      std::vector<lk_wildcard_list *> nodes;
      for (const std::string &p : shape) nodes.push_back(pattern_node(p));
      nodes[sorted]->filespec.sorted = LANG_SORT_BY_NAME;
      EXPECT_STREQ(scanner_name(build(nodes)), "generic") << shape[0] << " sorted " << sorted;
    }
}

// Random files of sections from a small alphabet of names and random
// pattern lists made from those names: whatever scanner a list gets, it
// reports exactly the generic scanner's callbacks.
TEST_F(PlaceTest, FastScannersMatchTheGenericScanner) {
  // A fixed seed makes each run generate the same lists, so a failing round can be reached again.
  // The numbers are reduced with % because the standard fixes the output of mt19937 but not that
  // of its distributions.
  std::mt19937 rng(20261221);
  // The names are close relatives on purpose: .rodat stops one letter short of .rodata, .text.
  // ends exactly where the wildcard of .text.* begins, and .r is too short to give a prefix of
  // four characters.
  const std::vector<std::string> names = {
      ".text", ".text.a", ".text.b", ".text.hot.x", ".textx", ".data", ".data.rel",
      ".data1", ".rodata", ".rodata.str", ".bss", ".bss.z", ".sdata", ".sbss", ".init",
      ".fini", ".text.", ".dataXY", ".rodat", ".r"};
  auto pick = [&](size_t n) { return size_t(rng() % n); };
  tov *lib = archive("lib.a");
  // Files 3, 7 and 11 become members of lib.a. A file gets 0 to 8 sections drawn with repetition,
  // so empty files and files with several sections of one name both occur.
  for (int f = 0; f < 12; ++f) {
    std::vector<std::string> secs;
    size_t count = pick(9);
    for (size_t i = 0; i < count; ++i) secs.push_back(names[pick(names.size())]);
    std::string fname = "f" + std::to_string(f) + ".o";
    file(lang_pool_strdup(fname.c_str()), secs, f % 4 == 3 ? lib : nullptr);
  }
  // Plain names, wildcards, whole archives, single members and a name that matches no file. f3.o
  // and f7.o are in the archive, and f1?.o covers f10.o and f11.o but not f1.o.
  const char *file_names[] = {"f1.o", "f*.o", "lib.a:", "lib.a:f3.o", "*:f7.o", "nothing", "f1?.o"};

  // Counted so that the comparison cannot become hollow: if the choice of scanner sent everything
  // to the generic one, the loop would compare it with itself and still pass.
  int fast = 0, generic_only = 0;
  for (int round = 0; round < 4000; ++round) {
    std::vector<lk_wildcard_list *> nodes;
    size_t count = 1 + pick(4);
    for (size_t i = 0; i < count; ++i) {
      std::string base = names[pick(names.size())];
      std::string pattern;
      // Half of the patterns are literals. A quarter keep 4 to 7 characters before the star,
      // enough for a prefix scanner unless the base name is shorter, and the last quarter keep 1
      // to 6, which is often too few. With base .r both kinds end up as .r*.
      switch (pick(4)) {
        case 0:
        case 1:
          pattern = base;
          break;
        case 2: {
          size_t keep = std::min(base.size(), size_t(4 + pick(4)));
          pattern = base.substr(0, keep) + "*";
          break;
        }
        default:
          pattern = base.substr(0, std::min(base.size(), size_t(1 + pick(6)))) + "*";
          break;
      }
      // About one pattern in five gets an excluded file, and one in eight gets another in front of
      // it, so lists of none, one and two names all occur.
      lk_name_list *excluded = nullptr;
      if (pick(5) == 0) excluded = exclude_node(file_names[pick(std::size(file_names))], excluded);
      if (pick(8) == 0) excluded = exclude_node(file_names[pick(std::size(file_names))], excluded);
      nodes.push_back(pattern_node(pattern, excluded));
    }
    stmt_wildcard *w = build(nodes);
    if (w->walk_wild_section_handler == lang_scan_generic)
      ++generic_only;
    else
      ++fast;
    for (stmt_input_file *input : inputs) {
      recorded by_choice, by_generic;
      // The chosen scanner and the generic one run on the same wildcard and file. Recording places
      // nothing, so the first scan cannot change what the second one sees.
      w->walk_wild_section_handler(w, input, record, &by_choice);
      lang_scan_generic(w, input, record, &by_generic);
      ASSERT_EQ(by_choice.calls, by_generic.calls)
          << "round " << round << " scanner " << scanner_name(w) << " file " << input->filename;
    }
  }
  // Both kinds of list were generated in numbers.
  EXPECT_GT(fast, 1000);
  EXPECT_GT(generic_only, 500);
}

// Two sections of one file share the name .text, so looking the literal up by name would find just
// one of them. Both must be placed, in section order. The wildcard still has its literal_prefix
// scanner: the fallback happens during the scan of such a file, not when the scanner is chosen.
TEST_F(PlaceTest, DuplicateLiteralSectionsFallBackToTheGenericScan) {
  file("a.o", {".text", ".data", ".text", ".text.x"});
  map("SECTIONS { .t : { *(.text .text.*) } }");
  EXPECT_STREQ(scanner_name(reinterpret_cast<stmt_wildcard *>(os(".t")->children.head)),
               "literal_prefix");
  EXPECT_EQ(placed(".t"), "a.o(.text) a.o(.text) a.o(.text.x)");
}

// .text lies between two sections that match the prefix. A scan that finished the literal before
// turning to the prefix would wrongly place .text first.
TEST_F(PlaceTest, LiteralAndPrefixComeInSectionOrder) {
  file("a.o", {".text.b", ".text", ".data", ".text.a"});
  map("SECTIONS { .t : { *(.text .text.*) } }");
  EXPECT_EQ(placed(".t"), "a.o(.text.b) a.o(.text) a.o(.text.a)");
}

// ---------------------------------------------------------------------
// Names, archives and excluded files

TEST_F(PlaceTest, ArchiveSeparator) {
  // Under the DOS profile a letter and a colon at the start are a drive: in c:lib.a:x.o the
  // separator is then the colon at offset 7, not the one at 1, and c:x.o has none. A digit is no
  // drive letter, so 1:x.o keeps its separator at 1.
  struct {
    const char *pattern;
    int dos;
    int offset;  // -1: none
  } cases[] = {
      {"lib.a:x.o", 0, 5}, {"x.o", 0, -1}, {":x.o", 0, 0}, {"lib.a:", 0, 5},
      {"c:lib.a:x.o", 0, 1}, {"c:lib.a:x.o", 1, 7}, {"c:x.o", 1, -1}, {"1:x.o", 1, 1},
  };
  for (const auto &c : cases) {
    filename_select_profile(c.dos ? filename_profile_dos : filename_profile_posix);
    const char *sep = lang_find_archive_separator(c.pattern);
    EXPECT_EQ(sep ? int(sep - c.pattern) : -1, c.offset) << c.pattern << " dos " << c.dos;
  }
  // The profile and the separator character are global. The check below turns the separator off
  // with 0, and both are left at the values the other tests expect.
  filename_select_profile(filename_profile_posix);
  lk_link_info.path_separator = 0;
  EXPECT_EQ(lang_find_archive_separator("lib.a:x.o"), nullptr);
  lk_link_info.path_separator = ':';
}

// Either side of the colon may be empty. An empty member part accepts any member of the archive,
// and an empty archive part accepts only files outside an archive. So ":" matches main.o but not
// sin.o, while "*:*" does the opposite.
TEST_F(PlaceTest, ArchiveSpecMatches) {
  tov *lib = archive("libm.a");
  file("sin.o", {".text"}, lib);
  file("main.o", {".text"});
  stmt_input_file *member = inputs[0], *plain = inputs[1];
  struct {
    const char *pattern;
    int member, plain;
  } cases[] = {
      {"libm.a:sin.o", 1, 0}, {"libm.a:", 1, 0}, {"lib*.a:", 1, 0}, {"libc.a:", 0, 0},
      {"*:sin.o", 1, 0},      {":main.o", 0, 1}, {":sin.o", 0, 0},  {":", 0, 1},
      {"libm.a:cos.o", 0, 0}, {"*:*", 1, 0},
  };
  for (const auto &c : cases) {
    const char *sep = lang_find_archive_separator(c.pattern);
    ASSERT_NE(sep, nullptr);
    EXPECT_EQ(lang_archive_spec_matches(c.pattern, sep, member), c.member) << c.pattern;
    EXPECT_EQ(lang_archive_spec_matches(c.pattern, sep, plain), c.plain) << c.pattern;
  }
}

// An exclusion belongs to the pattern it is written with: in the last case a.o is refused by the
// first wildcard and picked up by the second, which puts it after the others. A file pattern
// without a colon is also tried on the archive's name, so libx.a shuts out both members.
TEST_F(PlaceTest, ExcludeFile) {
  tov *lib = archive("libx.a");
  file("a.o", {".text"});
  file("b.o", {".text"});
  file("m1.o", {".text"}, lib);
  file("m2.o", {".text"}, lib);
  struct {
    const char *script;
    const char *placed;
  } cases[] = {
      {"*(EXCLUDE_FILE(b.o) .text)", "a.o(.text) m1.o(.text) m2.o(.text)"},
      {"*(EXCLUDE_FILE(*.o) .text)", ""},
      {"*(EXCLUDE_FILE(libx.a:) .text)", "a.o(.text) b.o(.text)"},
      {"*(EXCLUDE_FILE(libx.a:m2.o) .text)", "a.o(.text) b.o(.text) m1.o(.text)"},
      {"*(EXCLUDE_FILE(libx.a) .text)", "a.o(.text) b.o(.text)"},  // the archive's name
      {"*(EXCLUDE_FILE(a.o b.o) .text)", "m1.o(.text) m2.o(.text)"},
      {"*(EXCLUDE_FILE(a.o) .text) *(.text)", "b.o(.text) m1.o(.text) m2.o(.text) a.o(.text)"},
  };
  for (const auto &c : cases) {
    // Without a new run the sections placed by the previous case would still count as placed, and
    // this one would find nothing.
    restart();
    std::string script = std::string("SECTIONS { .t : { ") + c.script + " } }";
    map(script.c_str());
    EXPECT_EQ(placed(".t"), c.placed) << c.script;
  }
}

// ?.o matches both a.o and b.o, but .2 has already taken the section of b.o, so .3 gets a.o alone.
// m1.o has one character too many for the pattern.
TEST_F(PlaceTest, FilePatterns) {
  tov *lib = archive("libx.a");
  file("a.o", {".text"});
  file("b.o", {".text"});
  file("m1.o", {".text"}, lib);
  map("SECTIONS { .1 : { libx.a:m1.o(.text) } .2 : { b.o(.text) } .3 : { ?.o(.text) } }");
  EXPECT_EQ(placed(".1"), "m1.o(.text)");
  EXPECT_EQ(placed(".2"), "b.o(.text)");
  EXPECT_EQ(placed(".3"), "a.o(.text)");
  EXPECT_EQ(lk_input_seen, 1);  // "b.o" names a file
}

// ---------------------------------------------------------------------
// Sorting

TEST(PlaceSort, InitPriority) {
  // For .ctors and .dtors the number counts down from 65535, so .ctors.200 gives 65535 - 200 =
  // 65335 and .dtors.65535 gives 0. A missing, partly numeric or too large number and an unrelated
  // section name give 0 as well.
  struct {
    const char *name;
    uint32_t priority;
  } cases[] = {
      {".init_array.100", 100}, {".fini_array.7", 7},   {".ctors.200", 65335},
      {".dtors.65535", 0},      {".init_array", 0},     {".init_array.", 0},
      {".init_array.12x", 0},   {".ctors.1a", 0},       {".text.100", 0},
      {".init_array.99999999999", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(lang_init_priority(c.name), c.priority) << c.name;
}

TEST(PlaceSort, CompareSection) {
  tov_section a{}, b{};
  // Only the sign of compare_section is part of its contract here, so the result is reduced to -1,
  // 0 or 1 before it is compared with the table.
  auto cmp = [&](lang_sort_kind kind, const char *na, uint32_t aa, const char *nb, uint32_t ab) {
    a.name = na;
    a.alignment_power = aa;
    b.name = nb;
    b.alignment_power = ab;
    int r = compare_section(kind, &a, &b);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
  };
  // Alignment sorts downwards and names upwards, and in the combined kinds the second key counts
  // only when the first is equal. For .ctors.200 against .ctors.100 the priorities are 65335 and
  // 65435, so the higher number in the name comes first.
  struct {
    lang_sort_kind kind;
    const char *a;
    uint32_t aa;
    const char *b;
    uint32_t ab;
    int result;
  } cases[] = {
      {LANG_SORT_BY_NAME, ".a", 0, ".b", 4, -1},
      {LANG_SORT_BY_NAME, ".b", 0, ".b", 4, 0},
      {LANG_SORT_BY_ALIGNMENT, ".a", 2, ".b", 3, 1},  // larger alignment first
      {LANG_SORT_BY_ALIGNMENT, ".z", 3, ".b", 3, 0},
      {LANG_SORT_BY_NAME_ALIGNMENT, ".a", 0, ".a", 3, 1},
      {LANG_SORT_BY_NAME_ALIGNMENT, ".a", 0, ".b", 3, -1},
      {LANG_SORT_BY_ALIGNMENT_NAME, ".b", 3, ".a", 3, 1},
      {LANG_SORT_BY_ALIGNMENT_NAME, ".b", 4, ".a", 3, -1},
      {LANG_SORT_BY_INIT_PRIORITY, ".init_array.200", 0, ".init_array.100", 0, 1},
      {LANG_SORT_BY_INIT_PRIORITY, ".ctors.200", 0, ".ctors.100", 0, -1},
      {LANG_SORT_BY_INIT_PRIORITY, ".init_array.5", 0, ".init_array", 0, 1},  // by name
      {LANG_SORT_BY_INIT_PRIORITY, ".init_array.b", 0, ".init_array.a", 0, 1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(cmp(c.kind, c.a, c.aa, c.b, c.ab), c.result) << c.kind << " " << c.a << " " << c.b;
}

// There is no order to apply for LANG_SORT_NONE, so callers must test for it before they compare.
// The comparison ends the process with status 1, and EXPECT_EXIT runs it in a child process so
// that the test program survives.
TEST(PlaceSortDeath, NoneIsAnInternalError) {
  tov_section a{}, b{};
  a.name = b.name = ".a";
  EXPECT_EXIT(compare_section(LANG_SORT_NONE, &a, &b), testing::ExitedWithCode(1),
              "compare_section");
}

TEST_F(PlaceTest, SortedPlacement) {
  // b.o is created before a.o, so walk order and file name order differ. The alignment powers 4,
  // 3, 2 and 1 also disagree with the name order. Each sort key therefore gives an order of its
  // own, and the two .text.a sections show that a tie keeps the walk order.
  file("b.o", {".text.c/2", ".text.a/4", ".init_array.200", ".ctors.200"});
  file("a.o", {".text.b/3", ".text.a/1", ".init_array.100", ".ctors.100", ".init_array"});
  struct {
    const char *rule;
    // Here 1 sorts by name and 2 by alignment, as --sort-section would. The setting affects
    // patterns that carry no order of their own and refines SORT, while SORT_NONE shields a
    // pattern from it.
    int sort_section;
    const char *placed;
  } cases[] = {
      {"*(.text.*)", 0, "b.o(.text.c) b.o(.text.a) a.o(.text.b) a.o(.text.a)"},
      {"*(SORT(.text.*))", 0, "b.o(.text.a) a.o(.text.a) a.o(.text.b) b.o(.text.c)"},
      {"*(SORT_BY_ALIGNMENT(.text.*))", 0, "b.o(.text.a) a.o(.text.b) b.o(.text.c) a.o(.text.a)"},
      {"*(SORT_BY_NAME(SORT_BY_ALIGNMENT(.text.*)))", 0,
       "b.o(.text.a) a.o(.text.a) a.o(.text.b) b.o(.text.c)"},
      {"*(SORT_BY_ALIGNMENT(SORT_BY_NAME(.text.*)))", 0,
       "b.o(.text.a) a.o(.text.b) b.o(.text.c) a.o(.text.a)"},
      {"SORT(*)(.text.*)", 0, "a.o(.text.b) a.o(.text.a) b.o(.text.c) b.o(.text.a)"},
      {"SORT(*)(SORT(.text.*))", 0, "a.o(.text.a) a.o(.text.b) b.o(.text.a) b.o(.text.c)"},
      {"*(SORT_NONE(.text.*))", 2, "b.o(.text.c) b.o(.text.a) a.o(.text.b) a.o(.text.a)"},
      {"*(.text.*)", 1, "b.o(.text.a) a.o(.text.a) a.o(.text.b) b.o(.text.c)"},
      {"*(.text.*)", 2, "b.o(.text.a) a.o(.text.b) b.o(.text.c) a.o(.text.a)"},
      // --sort-section=alignment makes SORT_BY_NAME by name then alignment.
      {"*(SORT(.text.*))", 2, "b.o(.text.a) a.o(.text.a) a.o(.text.b) b.o(.text.c)"},
      {"*(SORT_BY_INIT_PRIORITY(.init_array.*))", 0,
       "a.o(.init_array.100) b.o(.init_array.200)"},
      {"*(SORT_BY_INIT_PRIORITY(.ctors.*))", 0, "b.o(.ctors.200) a.o(.ctors.100)"},
      // Sorted and unsorted patterns in one wildcard.
      {"*(SORT(.text.*) .init_array)", 0,
       "b.o(.text.a) a.o(.text.a) a.o(.text.b) b.o(.text.c) a.o(.init_array)"},
      {"*(SORT_BY_ALIGNMENT(.text.*) .init_array)", 0,
       "b.o(.text.a) a.o(.text.b) b.o(.text.c) a.o(.text.a) a.o(.init_array)"},
  };
  for (const auto &c : cases) {
    restart();
    // Set after restart(), which puts the configuration back to its defaults, and before map(),
    // which copies the setting into the patterns.
    lk_cmdline_state.sort_section = c.sort_section;
    std::string script = std::string("SECTIONS { .t : { ") + c.rule + " } }";
    map(script.c_str());
    EXPECT_EQ(placed(".t"), c.placed) << c.rule << " --sort-section " << c.sort_section;
  }
}

// Sorting by name would place .init.a first. Inside the output section .init the option is not
// applied, so the order of the input file stands.
TEST_F(PlaceTest, SortSectionLeavesInitAndFini) {
  file("a.o", {".init.b", ".init.a"});
  lk_cmdline_state.sort_section = LK_SORT_SECTION_NAME;
  map("SECTIONS { .init : { *(.init.*) } }");
  EXPECT_EQ(placed(".init"), "a.o(.init.b) a.o(.init.a)");
}

// Many sections through each sorted path, against the plain rule: each
// section in callback order goes before the first placed section it sorts
// before (the indexes stand in for that walk).
TEST_F(PlaceTest, ManySortedSections) {
  std::vector<std::string> secs;
  for (int i = 0; i < 3000; ++i) {
    char name[40];
    // 7919 and 3000 have no common factor, so n takes each value from 0 to 2999 once, in scattered
    // order. For i = 3 it is 23757 % 3000 = 2757, which gives .text.f02757 with alignment 3. The
    // moduli 700 and 50 used further down make names repeat, and so produce ties.
    int n = (i * 7919) % 3000;
    if (i % 3 == 0)
      std::snprintf(name, sizeof name, ".text.f%05d/%d", n, i % 5);
    else if (i % 3 == 1)
      std::snprintf(name, sizeof name, ".init_array.%d/%d", n % 700, i % 3);
    else
      std::snprintf(name, sizeof name, ".init_array.x%d", n % 50);  // no priority
    secs.push_back(name);
  }
  file("a.o", secs);
  // .text.f00007 has to be inserted in the middle: the .text numbers in a.o are multiples of 3, so
  // it belongs between f00006 and f00009. The two .init_array.5 sections tie with each other and
  // with those of a.o, and must come after them.
  file("b.o", {".text.f00007", ".init_array.5", ".init_array.5"});
  struct {
    const char *rule;
    lang_sort_kind kind;
    bool files;
  } cases[] = {{"*(SORT(.text.*))", LANG_SORT_BY_NAME, false},
               {"*(SORT_BY_ALIGNMENT(.text.*))", LANG_SORT_BY_ALIGNMENT, false},
               {"*(SORT_BY_ALIGNMENT(SORT_BY_NAME(.text.*)))", LANG_SORT_BY_ALIGNMENT_NAME, false},
               {"*(SORT(.text.*) .bss)", LANG_SORT_BY_NAME, false},
               {"SORT(*)(SORT_BY_ALIGNMENT(.text.*))", LANG_SORT_BY_ALIGNMENT, true},
               {"*(SORT_BY_INIT_PRIORITY(.init_array.1*) SORT_BY_INIT_PRIORITY(.init_array.2*))",
                LANG_SORT_BY_INIT_PRIORITY, false},
               {"*(SORT_BY_INIT_PRIORITY(.init_array.*))", LANG_SORT_BY_INIT_PRIORITY, false}};
  for (const auto &c : cases) {
    restart();
    map((std::string("SECTIONS { .t : { ") + c.rule + " } }").c_str());
    std::vector<tov_section *> expect;
    const char *prefix = c.kind == LANG_SORT_BY_INIT_PRIORITY ? ".init_array." : ".text.";
    // This rule takes only priorities that start with 1 or 2, so the expected list must skip the
    // other .init_array sections, for example .init_array.5 and the .x names.
    bool two = std::string(c.rule).find(".init_array.1*") != std::string::npos;
    for (tov *f : {files[0], files[1]})
      for (tov_section *s = f->sections; s; s = s->next) {
        std::string n = s->name;
        if (n.rfind(prefix, 0) != 0) continue;
        if (two && n.rfind(".init_array.1", 0) != 0 && n.rfind(".init_array.2", 0) != 0) continue;
        auto at = expect.begin();
        // Stops at the first placed section that the new one must precede. The comparison is
        // strict, so equal sections are passed and ties stay in callback order. When file names
        // are sorted they decide first, and the section order is asked only within one file.
        while (at != expect.end()) {
          int r = c.files ? std::strcmp((*at)->owner->filename, s->owner->filename) : 0;
          if (r > 0) break;
          if (r == 0 && compare_section(c.kind, s, *at) < 0) break;
          ++at;
        }
        expect.insert(at, s);
      }
    std::vector<tov_section *> got;
    auto *w = reinterpret_cast<stmt_wildcard *>(os(".t")->children.head);
    for (lang_stmt_header *h = w->children.head; h; h = h->next)
      got.push_back(reinterpret_cast<stmt_input_section *>(h)->section);
    EXPECT_EQ(got.size(), expect.size()) << c.rule;
    // Compares section pointers and not names, so two sections of the same name in the wrong order
    // are still caught.
    EXPECT_TRUE(got == expect) << c.rule;
  }
}

// Wildcards whose patterns mix sort orders (and unsorted patterns, with
// and without sorted file names, init priorities of both classes), on
// random inputs: each section, in callback order, goes before the first
// placed section it sorts before.
TEST_F(PlaceTest, MixedSortOrdersFollowThePlainRule) {
  std::mt19937 rng(7);
  auto pick = [&](size_t n) { return size_t(rng() % n); };
  const char *names[] = {".text.a", ".text.b", ".text.c", ".text.ab", ".init_array.5",
                         ".init_array.10", ".init_array.200", ".init_array.x", ".ctors.5",
                         ".ctors.100", ".ctors", ".data.q", ".data.r"};
  tov *lib = archive("lib.a");
  for (int f = 0; f < 8; ++f) {
    std::vector<std::string> secs;
    // The count is drawn once, in the loop header. With 20 to 59 sections and only 13 names, each
    // file is certain to hold duplicates.
    for (size_t i = 0, n = 20 + pick(40); i < n; ++i)
      secs.push_back(std::string(names[pick(std::size(names))]) + "/" + std::to_string(pick(4)));
    // Odd files start with z and even ones with m, so sorting by file name regroups them. Files 2
    // and 5 go into lib.a.
    std::string fname = std::string(f % 2 ? "z" : "m") + std::to_string(f) + ".o";
    file(lang_pool_strdup(fname.c_str()), secs, f % 3 == 2 ? lib : nullptr);
  }
  const char *patterns[] = {".text.*", ".init_array.*", ".ctors*", ".data.*", "*", ".text.a"};
  const char *sorts[] = {"", "SORT(", "SORT_BY_ALIGNMENT(", "SORT_BY_NAME(SORT_BY_ALIGNMENT(",
                         "SORT_BY_ALIGNMENT(SORT_BY_NAME(", "SORT_NONE(", "SORT_BY_INIT_PRIORITY("};
  // A member sorts by its archive's name first and by its own name second, which keeps an
  // archive's members together. m2.o has the key (lib.a, m2.o) and so comes before m0.o, whose key
  // is (m0.o, m0.o).
  auto file_key = [](const tov_section *s) {
    const tov *o = s->owner;
    return std::make_pair(std::string(o->archive ? o->archive->filename : o->filename),
                          std::string(o->filename));
  };
  for (int round = 0; round < 300; ++round) {
    restart();
    // This test calls the walk itself and does not go through map(), so it also resets the
    // placement state itself before each round.
    lang_place_reset();
    bool files_sorted = pick(2);
    std::string rule = files_sorted ? "SORT(*)(" : "*(";
    for (size_t i = 0, n = 1 + pick(4); i < n; ++i) {
      size_t k = pick(std::size(sorts));
      std::string open = sorts[k];
      // One closing parenthesis for each opening one: SORT_BY_NAME(SORT_BY_ALIGNMENT( needs two,
      // and an unsorted pattern needs none.
      std::string close(size_t(std::count(open.begin(), open.end(), '(')), ')');
      rule += " " + open + patterns[pick(std::size(patterns))] + close;
    }
    rule += " )";
    parse(("SECTIONS { .t : { " + rule + " } }").c_str());
    stmt_output_section *o = os(".t");
    auto *w = reinterpret_cast<stmt_wildcard *>(o->children.head);

    // The plain rule, over the callbacks of the walk.
    struct call {
      lk_wildcard_list *pattern;
      tov_section *section;
    };
    std::vector<call> calls;
    // This first walk only collects the callbacks. The sections stay unplaced, so the placing walk
    // further down meets exactly the same ones. The lambda captures nothing, because it must
    // convert to a plain function pointer, and reaches the vector through data.
    lang_walk_wildcard(
        w,
        [](stmt_wildcard *, lk_wildcard_list *p, tov_section *sec, lk_section_flag_info *,
           stmt_input_file *, void *data) {
          static_cast<std::vector<call> *>(data)->push_back({p, sec});
        },
        &calls);
    std::vector<tov_section *> expect;
    std::set<tov_section *> seen;
    for (const call &c : calls) {
      // Overlapping patterns can report a section more than once. The first report wins, and its
      // pattern decides how the section is sorted.
      if (!seen.insert(c.section).second) continue;
      lang_sort_kind kind = c.pattern ? c.pattern->filespec.sorted : LANG_SORT_NONE;
      bool sorts = kind != LANG_SORT_NONE && kind != LANG_SORT_NONE_FORCED;
      // A section with no order of its own, and no file order either, goes to the end. With sorted
      // files it still has to walk, passing the earlier files and everything already placed from
      // its own file.
      auto at = expect.end();
      if (files_sorted || sorts)
        for (at = expect.begin(); at != expect.end(); ++at) {
          if (files_sorted && file_key(c.section) != file_key(*at)) {
            if (file_key(c.section) < file_key(*at)) break;
            continue;
          }
          // The new section is compared by its own pattern's order, even against sections that
          // came in through another one. The list as a whole therefore need not be sorted by any
          // single key, and only this front to back walk defines the right position.
          if (sorts && compare_section(kind, c.section, *at) < 0) break;
        }
      expect.insert(at, c.section);
    }

    // The output statement is passed as the callback's data, which is how the placing function
    // learns where the sections go.
    lang_walk_wildcard(w, lang_place_wild_section, o);
    std::vector<tov_section *> got;
    for (lang_stmt_header *h = w->children.head; h; h = h->next)
      got.push_back(reinterpret_cast<stmt_input_section *>(h)->section);
    ASSERT_TRUE(got == expect) << rule;
  }
  // Clears the placement state of the last round, which has no following round to do it.
  lang_place_reset();
}

// ---------------------------------------------------------------------
// KEEP, constraints, unique sections, COMMON

TEST_F(PlaceTest, KeepMarksOnlyKeepWildcards) {
  // The script is parsed but not mapped, since the marks are set directly from the KEEP
  // statements. .text stays unmarked although it shares an output section with .init, so the mark
  // follows the wildcard and not the output section.
  tov *f = file("a.o", {".init", ".text", ".fini"});
  parse("SECTIONS { .t : { KEEP(*(.init)) *(.text) } .f : { KEEP(*(.fini)) } }");
  lang_keep_marked_sections(lang_stmt_root.head);
  std::string kept;
  for (tov_section *s = f->sections; s; s = s->next)
    kept += std::string(s->name) + ((s->flags & SEC_KEEP) ? "=kept " : " ");
  EXPECT_EQ(kept, ".init=kept .text .fini=kept ");
}

// Two statements may share a name and differ in their constraint, so the lookups below must give
// both. When a constraint fails, the statement is dropped before it takes any section, which
// leaves .ro1 and .ro2 free for the second .x.
TEST_F(PlaceTest, OnlyIfConstraints) {
  file("a.o", {".ro1", ".ro2"}, nullptr, SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_READONLY);
  file("b.o", {".rw1"});
  map("SECTIONS { .x : ONLY_IF_RW { *(.ro*) } .x : ONLY_IF_RO { *(.ro*) }"
      " .y : ONLY_IF_RO { *(.rw1) } .y : ONLY_IF_RW { *(.rw1) } .z : ONLY_IF_RO { *(.rw1) } }");
  EXPECT_EQ(os(".x", LANG_CONSTRAINT_ONLY_IF_RW), nullptr);  // dropped
  EXPECT_EQ(placed(".x", LANG_CONSTRAINT_ONLY_IF_RO), "a.o(.ro1) a.o(.ro2)");
  EXPECT_EQ(os(".y", LANG_CONSTRAINT_ONLY_IF_RO), nullptr);
  EXPECT_EQ(placed(".y", LANG_CONSTRAINT_ONLY_IF_RW), "b.o(.rw1)");
  // .z saw only a section that was placed already: all read-only.
  EXPECT_EQ(placed(".z", LANG_CONSTRAINT_ONLY_IF_RO), "");
}

// The section is writable, because the default flags of file() do not include SEC_READONLY, so the
// only statement that names it is dropped. The section must stay unplaced, free to be handled as
// an orphan.
TEST_F(PlaceTest, DroppedConstraintLeavesOrphans) {
  tov *f = file("a.o", {".w"});
  map("SECTIONS { .w : ONLY_IF_RO { *(.w) } }");
  EXPECT_EQ(f->sections->output_section, nullptr);
}

// The same name is added twice to show that the list keeps one entry. A section matching it is
// refused even by a wildcard that fits it: *(.text.*) takes .text.a and leaves .text.u1 and
// .text.u2.
TEST_F(PlaceTest, UniqueSections) {
  lang_add_unique_name(".text.u*");
  lang_add_unique_name(".text.u*");
  int count = 0;
  for (lang_unique_name *u = lang_unique_names; u; u = u->next) ++count;
  EXPECT_EQ(count, 1);
  tov *f = file("a.o", {".text.a", ".text.u1", ".text.u2"});
  map("SECTIONS { .t : { *(.text.*) } }");
  EXPECT_EQ(placed(".t"), "a.o(.text.a)");
  tov_section *u1 = f->sections->next;
  EXPECT_EQ(u1->output_section, nullptr);  // left for orphan placement
  EXPECT_EQ(lang_is_unique_section(u1, nullptr), 1);
  EXPECT_EQ(lang_is_unique_section(f->sections, nullptr), 0);
}

// In a relocatable link, members of section groups are unique unless the
// statement discards them.
TEST_F(PlaceTest, GroupMembersAreUniqueInRelocatableLinks) {
  tov *f = file("a.o", {".text.g"});
  // A copy of the target, so that replacing one function does not change the shared table used by
  // the other descriptors.
  tov_target grouping = *f->target;
  grouping.is_group_section = [](tov *, const tov_section *) { return true; };
  f->target = &grouping;
  stmt_output_section *discard = lang_get_output_section_stmt("/DISCARD/", 0, 1);
  EXPECT_EQ(lang_is_unique_section(f->sections, nullptr), 0);
  lk_link_info.relocatable = 1;
  EXPECT_EQ(lang_is_unique_section(f->sections, nullptr), 1);
  EXPECT_EQ(lang_is_unique_section(f->sections, discard), 0);
  // The copied target lives on this function's stack, while the file is closed later, in TearDown.
  // The shared target must be back by then. The output was made with the same format, so its
  // target is the right one.
  f->target = output->target;
}

TEST_F(PlaceTest, CommonPatternNamesTheCommonStatement) {
  // Cleared first so that the pointer checked below can only come from this script. Both .bss and
  // .b2 name COMMON, and the first of them is the one recorded.
  lang_common_output_stmt = nullptr;
  file("a.o", {".bss"});
  map("SECTIONS { .data : { *(.data) } .bss : { *(.bss) *(COMMON) } .b2 : { *(COMMON) } }");
  ASSERT_NE(lang_common_output_stmt, nullptr);
  EXPECT_STREQ(lang_common_output_stmt->name, ".bss");
}

TEST_F(PlaceTest, DataAndAssignmentsMakeOutputSections) {
  // There are no input files, so each output section here is made for another reason: data in .d
  // and .n, an assignment in .a, and the mention in SIZEOF for the otherwise empty .s.
  map("SECTIONS { .d : { LONG(1) } .n (NOLOAD) : { BYTE(1) } .a : { x = SIZEOF(.s); } .s : { } }");
  ASSERT_NE(os(".d")->os_section, nullptr);
  EXPECT_EQ(os(".d")->os_section->flags & (SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS),
            uint32_t(SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS));
  // Not an ELF output: never-load plus contents.
  EXPECT_EQ(os(".n")->os_section->flags & (SEC_NEVER_LOAD | SEC_HAS_CONTENTS | SEC_ALLOC),
            uint32_t(SEC_NEVER_LOAD | SEC_HAS_CONTENTS));
  ASSERT_NE(os(".a")->os_section, nullptr);
  ASSERT_NE(os(".s")->os_section, nullptr);  // named by SIZEOF
}

// ---------------------------------------------------------------------
// Attachment

TEST_F(PlaceTest, AttachMergesFlagsAndKeepsTheInputList) {
  // The largest alignment power, 4, sits in the middle, so neither the first nor the last input
  // could give the expected result by chance. The read-only flag is removed from the same section
  // before mapping, because attaching is what merges the flags.
  file("a.o", {".t1/2", ".t2/4", ".t3/1"}, nullptr,
       SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_READONLY | SEC_CODE);
  tov_section *t2 = files[0]->sections->next;
  t2->flags &= ~SEC_READONLY;
  map("SECTIONS { .t : { *(.t1) *(.t2) *(.t3) } }");
  tov_section *out = os(".t")->os_section;
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->alignment_power, 4u);
  EXPECT_EQ(out->flags & SEC_READONLY, 0u);  // one input was writable
  std::string list;
  // Follows the list of attached inputs forwards from its head. The two checks after it take the
  // tail and one step back, so both directions of the links are covered.
  for (tov_section *s = lang_map_head(out); s; s = lang_map_next(s)) list += s->name;
  EXPECT_EQ(list, ".t1.t2.t3");
  EXPECT_STREQ(lang_map_tail(out)->name, ".t3");
  EXPECT_STREQ(lang_map_prev(lang_map_tail(out))->name, ".t2");
}

// Three ways for a section to be left out: the /DISCARD/ statement, stripping of debugging
// sections, and the exclude flag. In each case the output section becomes tov_abs_section and not
// null, so the section counts as dealt with and is not taken for an orphan.
TEST_F(PlaceTest, DiscardStripAndExclude) {
  tov *f = file("a.o", {".x", ".debug_info", ".e"});
  f->sections->next->flags |= SEC_DEBUGGING;
  f->sections->next->next->flags |= SEC_EXCLUDE;
  lk_link_info.strip = TOV_STRIP_DEBUGGER;
  map("SECTIONS { /DISCARD/ : { *(.x) } .k : { *(.debug_info) *(.e) } }");
  for (tov_section *s = f->sections; s; s = s->next)
    EXPECT_EQ(s->output_section, &tov_abs_section) << s->name;
  EXPECT_EQ(placed(".k"), "");
}

TEST_F(PlaceTest, NoloadClearsContentsAndMarksNeverLoad) {
  file("a.o", {".b"});
  map("SECTIONS { .n (NOLOAD) : { *(.b) } }");
  tov_section *out = os(".n")->os_section;
  EXPECT_NE(out->flags & SEC_NEVER_LOAD, 0u);
  EXPECT_EQ(out->flags & SEC_LOAD, 0u);
}

// Two inputs may both ask for an address as long as it is the same one, and the output section
// then takes it as if the user had set it. .n1 carries the near mark and .n2 does not, so the mark
// is gone once .n2 has been attached.
TEST_F(PlaceTest, AttributeMarksAndAddresses) {
  file("a.o", {".a1", ".a2", ".n1", ".n2"});
  tov_section *a1 = files[0]->sections, *a2 = a1->next, *n1 = a2->next;
  a1->state |= VEMO_MARK_ADDRESS;
  a1->vma = 0x1000;
  a2->state |= VEMO_MARK_ADDRESS;
  a2->vma = 0x1000;
  n1->state |= VEMO_MARK_NEAR;
  map("SECTIONS { .a : { *(.a1) *(.a2) } .n : { *(.n1) *(.n2) } }");
  tov_section *a = os(".a")->os_section, *n = os(".n")->os_section;
  EXPECT_EQ(a->vma, 0x1000u);
  EXPECT_NE(a->state & SEC_STATE_USER_SET_VMA, 0u);
  EXPECT_EQ(n->state & VEMO_MARK_NEAR, 0u);  // the last input decides
}

using PlaceDeathTest = PlaceTest;

// The alias gives the suite a name ending in DeathTest, and googletest runs such suites before the
// others. The messages are regular expressions, which is why the parentheses around the addresses
// are escaped.
TEST_F(PlaceDeathTest, AttributeMessages) {
  struct {
    const char *what;
    const char *message;
  } cases[] = {
      {"invalid", "lk: Link Error: invalid attributes for section '.cb'\n"},
      {"conflict",
       "lk: Link Error: attributes for input section '.d' conflict with output section '.t'\n"},
      {"address",
       "lk: Link Error: address for input section '.a2' \\(2000\\) conflicts with address of "
       "output section '.a' \\(1000\\) \n"},
  };
  for (const auto &c : cases) {
    // The whole statement runs in a child process, so the files it makes never reach this
    // fixture's lists. If no error stops the link, the exit with status 0 at its end fails the
    // expectation of status 1.
    EXPECT_EXIT(
        {
          if (c.what[0] == 'i') {
            // Code and data at once.
            file("a.o", {".cb"}, nullptr, SEC_ALLOC | SEC_CODE | SEC_DATA);
            map("SECTIONS { .t : { *(.cb) } }");
          } else if (c.what[0] == 'c') {
            // .c is attached first and makes .t a code section, so the data section .d is the one
            // reported.
            file("a.o", {".c"}, nullptr, SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_CODE);
            file("b.o", {".d"}, nullptr, SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_DATA);
            map("SECTIONS { .t : { *(.c) *(.d) } }");
          } else {
            // Same layout as the agreeing addresses in the previous test, except that the second
            // input asks for 0x2000. The message prints both values in hexadecimal without a
            // prefix.
            file("a.o", {".a1", ".a2"});
            files[0]->sections->state |= VEMO_MARK_ADDRESS;
            files[0]->sections->vma = 0x1000;
            files[0]->sections->next->state |= VEMO_MARK_ADDRESS;
            files[0]->sections->next->vma = 0x2000;
            map("SECTIONS { .a : { *(.a1) *(.a2) } }");
          }
          std::exit(0);
        },
        testing::ExitedWithCode(1), c.message)
        << c.what;
  }
}

}  // namespace

namespace {

// .text.f1 and .text.f2 match both patterns but must appear once each. The literal part of .text.*
// starts that of .text.f*, so no fast scanner applies, and the sections come in file order.
TEST_F(PlaceTest, OverlappingPrefixesPlaceEachSectionOnce) {
  file("a.o", {".text.f1", ".text.x", ".text.f2"});
  map("SECTIONS { .t : { *(.text.* .text.f*) } }");
  EXPECT_STREQ(scanner_name(reinterpret_cast<stmt_wildcard *>(os(".t")->children.head)),
               "generic");
  EXPECT_EQ(placed(".t"), "a.o(.text.f1) a.o(.text.x) a.o(.text.f2)");
}

// An ELF output: a NOLOAD statement's input loses its contents, the output
// section is never loaded but stays allocated.
TEST_F(PlaceTest, NoloadForElfOutput) {
  // This descriptor is not in the fixture's lists, so the test closes it itself. The global output
  // is switched back before that, so it does not point at a closed descriptor.
  tov *elf = simple_test::new_output("elf32-tradlittlemips");
  lang_output_tov = elf;
  file("a.o", {".b"});
  map("SECTIONS { .n (NOLOAD) : { *(.b) } .d (NOLOAD) : { LONG(0) } }");
  tov_section *out = os(".n")->os_section;
  EXPECT_EQ(out->flags & (SEC_NEVER_LOAD | SEC_LOAD | SEC_HAS_CONTENTS | SEC_ALLOC),
            uint32_t(SEC_NEVER_LOAD | SEC_ALLOC));
  // The same rule holds for a section filled by a data statement and not by an input: LONG(0) must
  // not leave it with contents.
  EXPECT_EQ(os(".d")->os_section->flags & (SEC_NEVER_LOAD | SEC_ALLOC | SEC_HAS_CONTENTS),
            uint32_t(SEC_NEVER_LOAD | SEC_ALLOC));
  lang_output_tov = output;
  tov_close_no_write(elf);
}

}  // namespace

namespace {

TEST_F(PlaceTest, OrphanNeighbourByKind) {
  parse("SECTIONS { .text : { } .rodata : { } .data : { } .bss : { } .text2 : { } }");
  struct {
    const char *os;
    uint32_t flags;
  } made[] = {{".text", SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_READONLY},
              {".rodata", SEC_ALLOC | SEC_LOAD | SEC_READONLY},
              {".data", SEC_ALLOC | SEC_LOAD | SEC_DATA},
              {".bss", SEC_ALLOC},
              {".text2", SEC_ALLOC | SEC_LOAD | SEC_CODE}};
  // Parsing alone gives the empty statements no output sections, and the search for a neighbour
  // goes by section flags, so the sections are made by hand with the flags of the table.
  for (const auto &m : made) lang_make_output_section(os(m.os), m.flags);
  struct {
    uint32_t flags;
    // For writable code the answer is .text2 and not .text: it comes later, and its flags are the
    // orphan's own. Null means no suitable neighbour, as for small data, which no statement holds,
    // and for a section that is not allocated.
    const char *best;
  } cases[] = {{SEC_ALLOC | SEC_LOAD | SEC_CODE, ".text2"},
               {SEC_ALLOC | SEC_LOAD | SEC_READONLY, ".rodata"},
               {SEC_ALLOC | SEC_LOAD, ".data"},
               {SEC_ALLOC, ".bss"},
               {SEC_ALLOC | SEC_LOAD | SEC_SMALL_DATA, nullptr},
               {SEC_HAS_CONTENTS, nullptr}};
  for (const auto &c : cases) {
    stmt_output_section *best = lang_output_stmt_for_orphan(c.flags);
    EXPECT_STREQ(best ? best->name : nullptr, c.best) << std::hex << c.flags;
  }
}

TEST_F(PlaceTest, OrphanAfterAChosenStatement) {
  tov *f = file("a.o", {".text", "my_orphan", ".x.y"});
  map("SECTIONS { .text : { *(.text) } .data : { } }");
  // .data is empty, so its output section is made by hand. The order checks at the end need one
  // that existed before the orphan was placed.
  lang_make_output_section(os(".data"), SEC_ALLOC | SEC_LOAD);
  stmt_output_section *text = os(".text");
  // The first orphan is given a statement to follow. The second is given none and goes to the end
  // of the list.
  stmt_output_section *o = lang_place_orphan_after(text, f->sections->next, 0);
  stmt_output_section *p = lang_place_orphan_after(nullptr, f->sections->next->next, 0);
  // The root list: .text, __start_my_orphan, my_orphan, __stop_my_orphan,
  // .data, then .x.y (no symbols: not a C identifier).
  std::string order;
  for (lang_stmt_header *s = lang_stmt_root.head; s; s = s->next) {
    if (s->kind == lang_output_section_kind) {
      auto *st = reinterpret_cast<stmt_output_section *>(s);
      // The statement for absolute sections is on the root list as well, but it belongs to no
      // script line, so it is left out of the text.
      if (st != lang_abs_output_stmt) order += std::string(st->name) + " ";
    } else if (s->kind == lang_assignment_kind) {
      order += std::string(reinterpret_cast<stmt_assignment *>(s)->exp->store.dst) + " ";
    }
  }
  EXPECT_EQ(order, ".text __start_my_orphan my_orphan __stop_my_orphan .data .x.y ");
  EXPECT_EQ(placed("my_orphan"), "a.o(my_orphan)");
  EXPECT_EQ(p, os(".x.y"));
  // In the output, my_orphan follows .text.
  ASSERT_NE(o->os_section, nullptr);
  // .data already had its output section when my_orphan got one, so the new section must be moved
  // in between and not just appended. The last check makes sure that the end of the section list
  // was kept up to date as well.
  EXPECT_EQ(text->os_section->next, o->os_section);
  EXPECT_EQ(o->os_section->next, os(".data")->os_section);
  EXPECT_EQ(output->section_last, p->os_section);
}

}  // namespace
