// Tests of the generic linker: the link hash table and its lookups, the
// symbol-resolution state machine cell by cell, indirect, warning, common
// and constructor symbols, the archive search, link-once sections and
// common placement.
#include "tov/linker.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"

namespace {

// The tests feed symbols one at a time into a link hash table and check the entry that results and
// the callbacks made on the way. Two descriptors built in memory, a and b, play the input files,
// and short helpers turn a kind of symbol into the flags and section that select its row in the
// action table. Callbacks and the error handler append a line to g_calls, which joined() turns
// into one string to compare. Derived fixtures add a wrap set, the link-once table or an output
// file on top of the same set-up.
std::vector<std::string> g_calls;

bool cb_add_archive_element(tov_link_info *, tov *member, const char *name, tov **) {
  g_calls.push_back(std::string("add_archive_element ") + member->filename + " " + name);
  return true;
}
// Returning true lets the link go on after a clash, so the tests can look at the entry that was
// kept.
bool cb_multiple_definition(tov_link_info *, tov_link_hash_entry *e, tov *, tov_section *,
                            uint32_t) {
  g_calls.push_back(std::string("multiple_definition ") + e->root.string);
  return true;
}
// type and size describe the incoming symbol, not the entry already there. An 8-byte common logs
// "5 8", while a definition that meets a common logs "3 0".
bool cb_multiple_common(tov_link_info *, tov_link_hash_entry *e, tov *, int type,
                        uint32_t size) {
  g_calls.push_back("multiple_common " + std::string(e->root.string) + " " +
                    std::to_string(type) + " " + std::to_string(size));
  return true;
}
bool cb_add_to_set(tov_link_info *, tov_link_hash_entry *e, int code, tov *, tov_section *,
                   uint32_t) {
  g_calls.push_back("add_to_set " + std::string(e->root.string) + " " + std::to_string(code));
  return true;
}
bool cb_constructor(tov_link_info *, bool is_ctor, const char *name, tov *, tov_section *,
                    uint32_t) {
  g_calls.push_back(std::string("constructor ") + (is_ctor ? "I " : "D ") + name);
  return true;
}
// Null strings are replaced first, because adding a null pointer to a std::string is undefined
// behaviour.
bool cb_warning(tov_link_info *, const char *text, const char *symbol, tov *, tov_section *,
                uint32_t) {
  g_calls.push_back(std::string("warning ") + (text ? text : "(null)") + " " +
                    (symbol ? symbol : "(null)"));
  return true;
}
bool cb_notice(tov_link_info *, tov_link_hash_entry *e, tov *, tov_section *, uint32_t,
               unsigned, const char *) {
  g_calls.push_back(std::string("notice ") + e->root.string);
  return true;
}
// Logs the bare format without expanding its arguments, so expected strings contain %B and %A as
// they stand.
void cb_print_error(const char *fmt, ...) {
  g_calls.push_back(std::string("print_error ") + fmt);
}
// Installed as the library's error handler by SetUp(). It too keeps just the format, so an
// expected text does not depend on file or symbol names.
void capture_error(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  g_calls.push_back(std::string("error ") + fmt);
  va_end(ap);
}

// The hooks for undefined symbols and relocations stay null: these tests add symbols and place
// commons but never relocate section contents.
const tov_link_callbacks kCallbacks = {
    .add_archive_element = cb_add_archive_element,
    .multiple_definition = cb_multiple_definition,
    .multiple_common = cb_multiple_common,
    .add_to_set = cb_add_to_set,
    .constructor = cb_constructor,
    .warning = cb_warning,
    .undefined_symbol = nullptr,
    .reloc_overflow = nullptr,
    .reloc_dangerous = nullptr,
    .unattached_reloc = nullptr,
    .notice = cb_notice,
    .print_error = cb_print_error,
    .print_info = nullptr,
    .print_map = nullptr,
    .override_segment_assignment = nullptr,
};

// Keeps the order of the calls, so a single comparison checks their number, order and text. The
// result is empty when nothing was called.
std::string joined() {
  std::string s;
  for (const std::string &c : g_calls) s += (s.empty() ? "" : "; ") + c;
  return s;
}

// Base of the fixtures below. It owns the hash table, the descriptors made by make_file() and the
// wrap set if a derived class creates one, so a derived SetUp() must call this one first and a
// derived TearDown() must call this one last.
class LinkTest : public ::testing::Test {
 protected:
  // Value-initialised, so notice_all, wrap_set and the other options are zero or null until a test
  // sets them.
  tov_link_info info{};
  tov *a = nullptr;
  tov *b = nullptr;
  tov_section *text_a = nullptr;
  tov_section *text_b = nullptr;
  tov_error_handler_fn old_handler = nullptr;

  void SetUp() override {
    g_calls.clear();
    // The handler belongs to the whole process, so the old one is kept and put back in TearDown().
    old_handler = tov_install_error_handler(capture_error);
    info.callbacks = &kCallbacks;
    info.hash = _tov_generic_link_table_create(nullptr);
    ASSERT_NE(info.hash, nullptr);
    a = make_file("a.o");
    b = make_file("b.o");
    text_a = tov_section_for_name(a, ".text");
    text_b = tov_section_for_name(b, ".text");
    ASSERT_NE(text_a, nullptr);
    ASSERT_NE(text_b, nullptr);
  }
  void TearDown() override {
    _tov_generic_link_table_release(info.hash);
    for (tov *f : files) _tov_free_descriptor(f);
    // WrapTest is the one that fills this. The table's contents are released first, then the
    // struct itself, which came from new.
    if (info.wrap_set != nullptr) {
      tov_hash_table_release(info.wrap_set);
      delete info.wrap_set;
    }
    tov_install_error_handler(old_handler);
  }

  // Descriptors to free in TearDown(), including the output file that ExcludedTest makes.
  std::vector<tov *> files;
  // Builds an object descriptor without opening a file. The name is stored as a pointer, so it
  // must outlive the descriptor; the callers pass literals.
  tov *make_file(const char *name) {
    tov *f = tov_new_descriptor();
    f->filename = name;
    f->target = &tov_srec_vec;
    f->format = tov_format_object;
    files.push_back(f);
    return f;
  }

  // Adds one symbol; the row comes from flags and section.
  bool add(tov *file, const char *name, uint32_t flags, tov_section *section, uint32_t value,
           const char *string = nullptr, bool collect = false) {
    // Receives the entry that was used. The tests ignore it and look the name up again, which also
    // checks that the table can find it.
    tov_link_hash_entry *h = nullptr;
    return _tov_generic_link_add_one_symbol(&info, file, name, flags, section, value, string,
                                            true, collect, &h);
  }
  bool undef(tov *f, const char *n) { return add(f, n, 0, &tov_und_section, 0); }
  bool undefw(tov *f, const char *n) { return add(f, n, TOVSYM_WEAK, &tov_und_section, 0); }
  // The section follows the file: a gets its own .text and any other file gets b's. A test with a
  // third file has to call add() itself.
  bool def(tov *f, const char *n, uint32_t v = 0) {
    return add(f, n, TOVSYM_GLOBAL, f == a ? text_a : text_b, v);
  }
  bool defw(tov *f, const char *n, uint32_t v = 0) {
    return add(f, n, TOVSYM_WEAK, f == a ? text_a : text_b, v);
  }
  // For a common symbol the value argument carries the size, since it has no address yet.
  bool common(tov *f, const char *n, uint32_t size) {
    return add(f, n, TOVSYM_GLOBAL, &tov_com_section, size);
  }
  // The string argument names the symbol that n stands for.
  bool indr(tov *f, const char *n, const char *to) {
    return add(f, n, TOVSYM_INDIRECT, &tov_ind_section, 0, to);
  }
  // Here the string argument is the warning text, and n is the symbol whose use should trigger it.
  bool warn(tov *f, const char *n, const char *text) {
    return add(f, n, TOVSYM_WARNING, &tov_und_section, 0, text);
  }
  bool set(tov *f, const char *n) { return add(f, n, TOVSYM_CONSTRUCTOR, &tov_abs_section, 4); }

  // Returns null for an unknown name, as it never creates one. Without follow it gives the
  // indirect or warning entry itself; with follow, the entry behind it.
  tov_link_hash_entry *entry(const char *n, bool follow = false) {
    return tov_link_hash_lookup(info.hash, n, false, false, follow);
  }
  // Stops at undefs_tail as well as at null, so the walk ends at the tail whatever its link holds.
  std::vector<std::string> undefs() {
    std::vector<std::string> v;
    for (tov_link_hash_entry *h = info.hash->undefs; h != nullptr; h = h->next_undef) {
      v.push_back(h->root.string);
      if (h == info.hash->undefs_tail) break;
    }
    return v;
  }
};

// ---------------------------------------------------------------------
// The table, cell by cell: each column's state is built from symbols, the
// row's symbol is added, and the entry's type (behind a warning entry, the
// type it stands for) and the callbacks made are checked.

enum Column { NEW, UND, UNDW, DEF, DEFW, COM, IND, WARNC };

// One cell of the table: the state that file a builds, the symbol that file b then adds, and what
// must come out.
struct Cell {
  tov_link_row row;
  Column column;
  int type;             // type of the entry for "sym" after the symbol (followed)
  const char *calls;    // callbacks of the second symbol
};

// Eight rows by eight columns. For the IND column the type is that of "other", since the lookup
// follows the link: a definition of sym there is reported as a clash and leaves "other" undefined.
// A weak definition does not displace a common, but a common displaces a weak definition. A
// warning put on a new name leaves a new entry behind it, which is why that cell expects
// tov_link_hash_new.
const Cell kCells[] = {
    // UNDEF row
    {TOV_LINK_ROW_UNDEF, NEW, tov_link_hash_undefined, ""},
    {TOV_LINK_ROW_UNDEF, UND, tov_link_hash_undefined, ""},
    {TOV_LINK_ROW_UNDEF, UNDW, tov_link_hash_undefined, ""},
    {TOV_LINK_ROW_UNDEF, DEF, tov_link_hash_defined, ""},
    {TOV_LINK_ROW_UNDEF, DEFW, tov_link_hash_defweak, ""},
    {TOV_LINK_ROW_UNDEF, COM, tov_link_hash_common, ""},
    {TOV_LINK_ROW_UNDEF, IND, tov_link_hash_undefined, ""},
    {TOV_LINK_ROW_UNDEF, WARNC, tov_link_hash_undefined, "warning careful sym"},
    // UNDEFW row
    {TOV_LINK_ROW_UNDEFW, NEW, tov_link_hash_undefweak, ""},
    {TOV_LINK_ROW_UNDEFW, UND, tov_link_hash_undefined, ""},
    {TOV_LINK_ROW_UNDEFW, UNDW, tov_link_hash_undefweak, ""},
    {TOV_LINK_ROW_UNDEFW, DEF, tov_link_hash_defined, ""},
    {TOV_LINK_ROW_UNDEFW, DEFW, tov_link_hash_defweak, ""},
    {TOV_LINK_ROW_UNDEFW, COM, tov_link_hash_common, ""},
    {TOV_LINK_ROW_UNDEFW, IND, tov_link_hash_undefined, ""},
    {TOV_LINK_ROW_UNDEFW, WARNC, tov_link_hash_undefweak, "warning careful sym"},
    // DEF row
    {TOV_LINK_ROW_DEF, NEW, tov_link_hash_defined, ""},
    {TOV_LINK_ROW_DEF, UND, tov_link_hash_defined, ""},
    {TOV_LINK_ROW_DEF, UNDW, tov_link_hash_defined, ""},
    {TOV_LINK_ROW_DEF, DEF, tov_link_hash_defined, "multiple_definition sym"},
    {TOV_LINK_ROW_DEF, DEFW, tov_link_hash_defined, ""},
    {TOV_LINK_ROW_DEF, COM, tov_link_hash_defined, "multiple_common sym 3 0"},
    {TOV_LINK_ROW_DEF, IND, tov_link_hash_undefined, "multiple_definition sym"},
    {TOV_LINK_ROW_DEF, WARNC, tov_link_hash_defined, ""},
    // DEFW row
    {TOV_LINK_ROW_DEFW, NEW, tov_link_hash_defweak, ""},
    {TOV_LINK_ROW_DEFW, UND, tov_link_hash_defweak, ""},
    {TOV_LINK_ROW_DEFW, UNDW, tov_link_hash_defweak, ""},
    {TOV_LINK_ROW_DEFW, DEF, tov_link_hash_defined, ""},
    {TOV_LINK_ROW_DEFW, DEFW, tov_link_hash_defweak, ""},
    {TOV_LINK_ROW_DEFW, COM, tov_link_hash_common, ""},
    {TOV_LINK_ROW_DEFW, IND, tov_link_hash_undefined, ""},
    {TOV_LINK_ROW_DEFW, WARNC, tov_link_hash_defweak, ""},
    // COMMON row
    {TOV_LINK_ROW_COMMON, NEW, tov_link_hash_common, ""},
    {TOV_LINK_ROW_COMMON, UND, tov_link_hash_common, ""},
    {TOV_LINK_ROW_COMMON, UNDW, tov_link_hash_common, ""},
    {TOV_LINK_ROW_COMMON, DEF, tov_link_hash_defined, "multiple_common sym 5 8"},
    {TOV_LINK_ROW_COMMON, DEFW, tov_link_hash_common, ""},
    {TOV_LINK_ROW_COMMON, COM, tov_link_hash_common, "multiple_common sym 5 8"},
    {TOV_LINK_ROW_COMMON, IND, tov_link_hash_common, ""},
    {TOV_LINK_ROW_COMMON, WARNC, tov_link_hash_common, "warning careful sym"},
    // INDR row (to "other"; the indirect column points there too, so its
  // cell is no conflict)
    {TOV_LINK_ROW_INDR, NEW, tov_link_hash_undefined, ""},
    {TOV_LINK_ROW_INDR, UND, tov_link_hash_undefined, ""},
    {TOV_LINK_ROW_INDR, UNDW, tov_link_hash_undefined, ""},
    {TOV_LINK_ROW_INDR, DEF, tov_link_hash_defined, "multiple_definition sym"},
    {TOV_LINK_ROW_INDR, DEFW, tov_link_hash_undefined, ""},
    {TOV_LINK_ROW_INDR, COM, tov_link_hash_undefined, "multiple_common sym 6 0"},
    {TOV_LINK_ROW_INDR, IND, tov_link_hash_undefined, ""},
    {TOV_LINK_ROW_INDR, WARNC, tov_link_hash_undefined, ""},
    // WARN row
    {TOV_LINK_ROW_WARN, NEW, tov_link_hash_new, ""},
    {TOV_LINK_ROW_WARN, UND, tov_link_hash_undefined, "warning beware sym"},
    {TOV_LINK_ROW_WARN, UNDW, tov_link_hash_undefweak, "warning beware sym"},
    {TOV_LINK_ROW_WARN, DEF, tov_link_hash_defined, ""},
    {TOV_LINK_ROW_WARN, DEFW, tov_link_hash_defweak, ""},
    {TOV_LINK_ROW_WARN, COM, tov_link_hash_common, "warning beware sym"},
    {TOV_LINK_ROW_WARN, IND, tov_link_hash_undefined, ""},
    {TOV_LINK_ROW_WARN, WARNC, tov_link_hash_new, ""},
    // SET row
    {TOV_LINK_ROW_SET, NEW, tov_link_hash_new, "add_to_set sym 525"},
    {TOV_LINK_ROW_SET, UND, tov_link_hash_undefined, "add_to_set sym 525"},
    {TOV_LINK_ROW_SET, UNDW, tov_link_hash_undefweak, "add_to_set sym 525"},
    {TOV_LINK_ROW_SET, DEF, tov_link_hash_defined, "add_to_set sym 525"},
    {TOV_LINK_ROW_SET, DEFW, tov_link_hash_defweak, "add_to_set sym 525"},
    {TOV_LINK_ROW_SET, COM, tov_link_hash_common, "add_to_set sym 525"},
    {TOV_LINK_ROW_SET, IND, tov_link_hash_undefined, "add_to_set other 525"},
    {TOV_LINK_ROW_SET, WARNC, tov_link_hash_new, "add_to_set sym 525"},
};

TEST_F(LinkTest, ActionTableCellByCell) {
  for (const Cell &c : kCells) {
    SCOPED_TRACE("row " + std::to_string(c.row) + " column " + std::to_string(c.column));
    // A new table for each cell, so that neither sym nor other carries state over from the cell
    // before.
    _tov_generic_link_table_release(info.hash);
    info.hash = _tov_generic_link_table_create(nullptr);
    ASSERT_NE(info.hash, nullptr);
    // Builds the column's state from file a. The second switch adds the row's symbol from file b
    // with another value, size or text, so the log shows which of the two was used.
    switch (c.column) {
      case NEW: break;
      case UND: ASSERT_TRUE(undef(a, "sym")); break;
      case UNDW: ASSERT_TRUE(undefw(a, "sym")); break;
      case DEF: ASSERT_TRUE(def(a, "sym", 1)); break;
      case DEFW: ASSERT_TRUE(defw(a, "sym", 1)); break;
      case COM: ASSERT_TRUE(common(a, "sym", 4)); break;
      case IND: ASSERT_TRUE(indr(a, "sym", "other")); break;
      case WARNC: ASSERT_TRUE(warn(a, "sym", "careful")); break;
    }
    // Drops calls made while the column was set up; the expected string covers the second symbol
    // alone.
    g_calls.clear();
    // Starts false, so a row that the switch does not handle fails instead of passing unseen.
    bool ok = false;
    switch (c.row) {
      case TOV_LINK_ROW_UNDEF: ok = undef(b, "sym"); break;
      case TOV_LINK_ROW_UNDEFW: ok = undefw(b, "sym"); break;
      case TOV_LINK_ROW_DEF: ok = def(b, "sym", 2); break;
      case TOV_LINK_ROW_DEFW: ok = defw(b, "sym", 2); break;
      case TOV_LINK_ROW_COMMON: ok = common(b, "sym", 8); break;
      case TOV_LINK_ROW_INDR: ok = indr(b, "sym", "other"); break;
      case TOV_LINK_ROW_WARN: ok = warn(b, "sym", "beware"); break;
      case TOV_LINK_ROW_SET: ok = set(b, "sym"); break;
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(joined(), c.calls);
    // Followed on purpose: for the warning and indirect columns the type of the entry behind is
    // what the table lists.
    tov_link_hash_entry *h = entry("sym", true);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->type, c.type);
  }
}

// Checks the chosen actions themselves, where the test above sees just their effects. The loop
// then asks for all 64 pairs of row and type, so a cell left at the failing action is found even
// if no symbol leads there.
TEST_F(LinkTest, TableCellsMatchActions) {
  EXPECT_EQ(tov_link_action_for(TOV_LINK_ROW_DEF, tov_link_hash_common), TOV_LINK_CDEF);
  EXPECT_EQ(tov_link_action_for(TOV_LINK_ROW_COMMON, tov_link_hash_common), TOV_LINK_BIG);
  EXPECT_EQ(tov_link_action_for(TOV_LINK_ROW_INDR, tov_link_hash_indirect), TOV_LINK_MIND);
  EXPECT_EQ(tov_link_action_for(TOV_LINK_ROW_WARN, tov_link_hash_defined), TOV_LINK_CWARN);
  EXPECT_EQ(tov_link_action_for(TOV_LINK_ROW_UNDEF, tov_link_hash_warning), TOV_LINK_WARNC);
  EXPECT_EQ(tov_link_action_for(TOV_LINK_ROW_SET, tov_link_hash_indirect), TOV_LINK_CYCLE);
  // No cell fails.
  for (uint32_t r = 0; r < 8; ++r)
    for (uint32_t t = 0; t < 8; ++t)
      EXPECT_NE(tov_link_action_for(static_cast<tov_link_row>(r), t), TOV_LINK_FAIL);
}

// The rows show the precedence when several flags are set: indirect, by flag or by section, beats
// warning, warning beats constructor, and constructor beats weak and undefined. A weak symbol in
// the common section counts as a weak definition, not as a common.
TEST_F(LinkTest, RowsFromFlagsAndSection) {
  struct { uint32_t flags; tov_section *sec; tov_link_row row; } rows[] = {
      {TOVSYM_WARNING, &tov_ind_section, TOV_LINK_ROW_INDR},
      {TOVSYM_INDIRECT | TOVSYM_WARNING, &tov_und_section, TOV_LINK_ROW_INDR},
      {TOVSYM_WARNING | TOVSYM_CONSTRUCTOR, &tov_und_section, TOV_LINK_ROW_WARN},
      {TOVSYM_CONSTRUCTOR | TOVSYM_WEAK, &tov_und_section, TOV_LINK_ROW_SET},
      {0, &tov_und_section, TOV_LINK_ROW_UNDEF},
      {TOVSYM_WEAK, &tov_und_section, TOV_LINK_ROW_UNDEFW},
      {TOVSYM_WEAK, &tov_com_section, TOV_LINK_ROW_DEFW},
      {TOVSYM_GLOBAL, &tov_com_section, TOV_LINK_ROW_COMMON},
      {TOVSYM_GLOBAL, &tov_abs_section, TOV_LINK_ROW_DEF},
  };
  for (auto &r : rows) EXPECT_EQ(tov_link_symbol_row(r.flags, r.sec), r.row);
}

// ---------------------------------------------------------------------
// Definitions, commons, references.

TEST_F(LinkTest, TwoStrongDefinitionsKeepTheFirst) {
  ASSERT_TRUE(def(a, "f", 4));
  ASSERT_TRUE(def(b, "f", 8));
  EXPECT_EQ(joined(), "multiple_definition f");
  tov_link_hash_entry *h = entry("f");
  // The clash is reported, yet section and value stay those of file a: 4, not 8.
  EXPECT_EQ(h->def_section, text_a);
  EXPECT_EQ(h->def_value, 4u);
}

TEST_F(LinkTest, WeakThenStrongReplacesStrongThenWeakKeeps) {
  ASSERT_TRUE(defw(a, "w", 4));
  ASSERT_TRUE(def(b, "w", 8));
  EXPECT_EQ(entry("w")->def_section, text_b);
  // The order is what matters here: once the strong definition is in place, a weak one with value
  // 12 changes nothing and is not reported.
  ASSERT_TRUE(defw(a, "w", 12));
  EXPECT_EQ(entry("w")->def_section, text_b);
  EXPECT_EQ(entry("w")->def_value, 8u);
  EXPECT_EQ(joined(), "");
}

// The 4-byte common from a grows to 8 bytes when b's arrives. Section and alignment go with the
// larger one, so the owner becomes b and the power becomes 3, as 2^3 = 8. The later definition
// replaces the common whatever its size.
TEST_F(LinkTest, CommonsGrowToTheLargerAndADefinitionWins) {
  ASSERT_TRUE(common(a, "c", 4));
  ASSERT_TRUE(common(b, "c", 8));
  tov_link_hash_entry *h = entry("c");
  EXPECT_EQ(h->type, tov_link_hash_common);
  EXPECT_EQ(h->common_size, 8u);
  EXPECT_EQ(h->common_info->alignment_power, 3u);
  ASSERT_NE(h->common_info->section, nullptr);
  EXPECT_STREQ(h->common_info->section->name, "COMMON");
  EXPECT_EQ(h->common_info->section->owner, b);
  EXPECT_NE(h->common_info->section->flags & SEC_ALLOC, 0u);
  EXPECT_EQ(joined(), "multiple_common c 5 8");
  ASSERT_TRUE(def(a, "c", 0));
  EXPECT_EQ(joined(), "multiple_common c 5 8; multiple_common c 3 0");
  EXPECT_EQ(entry("c")->type, tov_link_hash_defined);
  // A smaller common after a larger keeps size and section.
  ASSERT_TRUE(common(a, "d", 16));
  ASSERT_TRUE(common(b, "d", 2));
  EXPECT_EQ(entry("d")->common_size, 16u);
  EXPECT_EQ(entry("d")->common_info->section->owner, a);
}

// The power is the smallest one whose alignment covers the size, with a limit of 4: size 3 needs
// 2^2 = 4, size 5 needs 2^3 = 8, and 100 would need 7 but gets 4. Sizes 0 and 1 both give 0, and
// the largest 32-bit size must not overflow on the way.
TEST_F(LinkTest, CommonAlignmentPowerIsCappedAtFour) {
  struct { uint32_t size, power; } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2},
                                              {5, 3}, {16, 4}, {100, 4}, {0xffffffff, 4}};
  for (auto &c : cases) {
    // The size is part of the name, so each case makes a new entry instead of growing the last
    // one.
    std::string name = "c" + std::to_string(c.size);
    ASSERT_TRUE(common(a, name.c_str(), c.size));
    EXPECT_EQ(entry(name.c_str())->common_info->alignment_power, c.power) << c.size;
  }
}

TEST_F(LinkTest, CommonInAnotherFilesSectionGetsASectionOfItsOwn) {
  tov_section *scom = tov_section_for_name(b, ".scommon");
  scom->flags |= SEC_IS_COMMON;
  // The symbol comes from a but its section belongs to b, so a gets a section with the same name.
  // Below, t comes from b itself and keeps the section it was given.
  ASSERT_TRUE(add(a, "s", TOVSYM_GLOBAL, scom, 4));
  tov_section *s = entry("s")->common_info->section;
  EXPECT_EQ(s->owner, a);
  EXPECT_STREQ(s->name, ".scommon");
  EXPECT_NE(s->flags & SEC_ALLOC, 0u);
  ASSERT_TRUE(add(b, "t", TOVSYM_GLOBAL, scom, 4));
  EXPECT_EQ(entry("t")->common_info->section, scom);
}

// next_undef serves two purposes: it links the undefined list, and an entry off the list that
// points to itself counts as referenced. d was defined before anything asked for it, so the
// reference from b sets that mark and leaves the list alone.
TEST_F(LinkTest, ReferenceToADefinitionOffTheListMarksItself) {
  ASSERT_TRUE(undef(a, "u"));
  ASSERT_TRUE(def(a, "d"));
  ASSERT_TRUE(undef(b, "d"));
  tov_link_hash_entry *d = entry("d");
  EXPECT_EQ(d->next_undef, d);
  EXPECT_EQ(undefs(), (std::vector<std::string>{"u"}));
  // The tail of the list is not marked: it is already "referenced".
  ASSERT_TRUE(def(a, "u"));
  ASSERT_TRUE(undef(b, "u"));
  // A null link is right here, as u is the tail. Pointing it at itself would turn the list into an
  // endless loop.
  EXPECT_EQ(entry("u")->next_undef, nullptr);
}

// w is absent at first because a weak reference does not join the list. It comes last, since it
// joins when b's strong reference arrives, after c. The second reference to x adds no duplicate.
TEST_F(LinkTest, UndefinedListOrderAndCommonsJoinIt) {
  ASSERT_TRUE(undef(a, "x"));
  ASSERT_TRUE(undefw(a, "w"));
  ASSERT_TRUE(common(a, "c", 4));
  ASSERT_TRUE(undef(b, "x"));
  ASSERT_TRUE(undef(b, "w"));  // weak undefined becomes undefined and joins
  EXPECT_EQ(undefs(), (std::vector<std::string>{"x", "c", "w"}));
  // The first file that referred to x is kept, although b refers to it later.
  EXPECT_EQ(entry("x")->undef_file, a);
}

TEST_F(LinkTest, PruneRemovesWeakAndNewEntries) {
  ASSERT_TRUE(undefw(a, "w"));
  tov_link_hash_entry *w = entry("w");
  // Put on the list by hand, since adding a weak reference does not do it.
  tov_link_hash_append_undef(info.hash, w);
  tov_link_hash_prune_undefs(info.hash);
  EXPECT_EQ(info.hash->undefs, nullptr);
  EXPECT_EQ(info.hash->undefs_tail, nullptr);
  // The link has to be cleared as well, or the removed entry would still look as if it were listed
  // or referenced.
  EXPECT_EQ(w->next_undef, nullptr);

  ASSERT_TRUE(undef(a, "x"));
  ASSERT_TRUE(undef(a, "y"));
  // Turns the tail into an entry that must go, so pruning has to move undefs_tail back to x as
  // well as unlink y.
  entry("y")->type = tov_link_hash_undefweak;
  tov_link_hash_prune_undefs(info.hash);
  EXPECT_EQ(undefs(), (std::vector<std::string>{"x"}));
  EXPECT_EQ(info.hash->undefs_tail, entry("x"));
}

TEST_F(LinkTest, WalkOfAnEmptyTableCallsNothing) {
  int calls = 0;
  tov_link_hash_walk(
      info.hash, [](tov_link_hash_entry *, void *d) { ++*static_cast<int *>(d); return true; },
      &calls);
  EXPECT_EQ(calls, 0);
}

// One call is expected for x, with the undefined entry that the warning stands in front of. A
// walker therefore does not have to unwrap warnings itself.
TEST_F(LinkTest, WalkPassesTheEntryBehindAWarning) {
  ASSERT_TRUE(undef(a, "x"));
  ASSERT_TRUE(warn(a, "x", "careful"));
  std::vector<int> types;
  tov_link_hash_walk(
      info.hash,
      [](tov_link_hash_entry *h, void *d) {
        static_cast<std::vector<int> *>(d)->push_back(h->type);
        return true;
      },
      &types);
  EXPECT_EQ(types, (std::vector<int>{tov_link_hash_undefined}));
}

TEST_F(LinkTest, NoticeAllAndNoticeSet) {
  // With this set, a plain reference is enough to cause a notice, without the name being in any
  // set.
  info.notice_all = 1;
  ASSERT_TRUE(undef(a, "n"));
  EXPECT_EQ(joined(), "notice n");
}

// The owner comes from a different place for each kind: the referring file for an undefined
// symbol, the owner of the section for a definition or a common. An indirect entry has neither, so
// it gives null.
TEST_F(LinkTest, OwnerFollowsTheKinds) {
  ASSERT_TRUE(undef(a, "u"));
  ASSERT_TRUE(def(b, "d"));
  ASSERT_TRUE(common(a, "c", 4));
  ASSERT_TRUE(indr(a, "i", "u"));
  EXPECT_EQ(tov_link_hash_entry_owner(entry("u")), a);
  EXPECT_EQ(tov_link_hash_entry_owner(entry("d")), b);
  EXPECT_EQ(tov_link_hash_entry_owner(entry("c")), a);
  EXPECT_EQ(tov_link_hash_entry_owner(entry("i")), nullptr);
}

// ---------------------------------------------------------------------
// Indirect and warning symbols.

TEST_F(LinkTest, IndirectMakesItsTargetUndefinedAndPushesReferencesDown) {
  // The reference is made before the alias exists, so turning alias into an indirect entry has to
  // hand it on to real, which did not exist either and is created as undefined.
  ASSERT_TRUE(undef(a, "alias"));
  ASSERT_TRUE(indr(b, "alias", "real"));
  tov_link_hash_entry *alias = entry("alias");
  EXPECT_EQ(alias->type, tov_link_hash_indirect);
  tov_link_hash_entry *real = entry("real");
  EXPECT_EQ(alias->link, real);
  EXPECT_EQ(real->type, tov_link_hash_undefined);
  EXPECT_EQ(entry("alias", true), real);
  ASSERT_TRUE(def(a, "real", 3));
  // The alias holds a link and no copy, so defining real later shows through it at once.
  EXPECT_EQ(entry("alias", true)->type, tov_link_hash_defined);
}

TEST_F(LinkTest, IndirectLoopIsReported) {
  ASSERT_TRUE(indr(a, "p", "q"));
  // q already exists as the target of p, so linking it back would make a lookup that follows links
  // run for ever. The symbol is refused and the add returns false, unlike a clash of definitions,
  // which is reported and then accepted.
  EXPECT_FALSE(indr(a, "q", "p"));
  EXPECT_EQ(joined(), "error %B: indirect symbol `%s' to `%s' is a loop");
  EXPECT_EQ(tov_get_error(), tov_error_invalid_operation);
  g_calls.clear();
  EXPECT_FALSE(indr(a, "self", "self"));
  EXPECT_EQ(joined(), "error %B: indirect symbol `%s' to `%s' is a loop");
}

// Two indirect symbols agree if they name the same target, even from different files. Pointing p
// at r as well is a real conflict and is reported as a multiple definition.
TEST_F(LinkTest, SameIndirectTwiceIsNoConflict) {
  ASSERT_TRUE(indr(a, "p", "q"));
  ASSERT_TRUE(indr(b, "p", "q"));
  EXPECT_EQ(joined(), "");
  ASSERT_TRUE(indr(b, "p", "r"));
  EXPECT_EQ(joined(), "multiple_definition p");
}

// The chain is a, then the warning entry b, then the entry behind the warning. The link stored in
// a must be the warning entry, so that the warning is not bypassed, while a followed lookup passes
// both and reaches the same entry from either name.
TEST_F(LinkTest, LookupFollowsIndirectThroughWarning) {
  ASSERT_TRUE(warn(a, "b", "careful"));
  ASSERT_TRUE(indr(a, "a", "b"));
  EXPECT_EQ(entry("a")->link, entry("b"));
  tov_link_hash_entry *behind = entry("b", true);
  EXPECT_EQ(behind->type, tov_link_hash_new);
  EXPECT_EQ(entry("a", true), behind);
  EXPECT_EQ(entry("b", false)->type, tov_link_hash_warning);
}

// Placing the warning prints nothing, as nobody has used the name yet. The first reference gives
// it and goes through to the entry behind, which becomes undefined; the second reference is silent
// even though it comes from another file.
TEST_F(LinkTest, WarningOnANewNameIsGivenOnceOnReference) {
  ASSERT_TRUE(warn(a, "old_api", "old_api is deprecated"));
  EXPECT_EQ(entry("old_api")->type, tov_link_hash_warning);
  EXPECT_EQ(joined(), "");
  ASSERT_TRUE(undef(b, "old_api"));
  EXPECT_EQ(joined(), "warning old_api is deprecated old_api");
  g_calls.clear();
  ASSERT_TRUE(undef(a, "old_api"));
  EXPECT_EQ(joined(), "");
  EXPECT_EQ(entry("old_api", true)->type, tov_link_hash_undefined);
}

TEST_F(LinkTest, WarningOnAReferencedDefinitionWarnsAtOnce) {
  ASSERT_TRUE(def(a, "d"));
  ASSERT_TRUE(warn(a, "d", "not yet"));
  EXPECT_EQ(joined(), "");  // not referenced: a warning entry waits
  ASSERT_TRUE(def(a, "e"));
  // This reference is what sets e apart from d. It is already known when the warning symbol
  // arrives, so the text goes out at once instead of waiting for a later use.
  ASSERT_TRUE(undef(b, "e"));
  ASSERT_TRUE(warn(a, "e", "now"));
  EXPECT_EQ(joined(), "warning now e");
}

// ---------------------------------------------------------------------
// Constructors.

TEST_F(LinkTest, ConstructorNamesWithCollect) {
  struct { const char *name; const char *calls; } cases[] = {
      {"__GLOBAL_$I$main", "constructor I __GLOBAL_$I$main"},
      {"_GLOBAL_.D.x", "constructor D _GLOBAL_.D.x"},
      {"__GLOBAL_$I.main", ""},
      {"__GLOBAL_$X$main", ""},
      {"__GLOBAL_", ""},
      {"__GLOBAL_$", ""},
      {"GLOBAL_$I$main", ""},
  };
  for (auto &c : cases) {
    g_calls.clear();
    // The last argument turns the name check on. The same kind of name added without it, below,
    // makes no constructor call.
    ASSERT_TRUE(add(a, c.name, TOVSYM_GLOBAL, text_a, 0, nullptr, true));
    EXPECT_EQ(joined(), c.calls) << c.name;
  }
  g_calls.clear();
  ASSERT_TRUE(add(a, "__GLOBAL_$I$other", TOVSYM_GLOBAL, text_a, 0, nullptr, false));
  EXPECT_EQ(joined(), "");
}

// The weak definition has already reported the constructor. The strong one replaces its section
// with b's but must not report again, or the function would be listed twice.
TEST_F(LinkTest, WeakThenStrongConstructorIsReportedOnceAndGoesOn) {
  ASSERT_TRUE(add(a, "__GLOBAL_$I$f", TOVSYM_WEAK, text_a, 0, nullptr, true));
  EXPECT_EQ(joined(), "constructor I __GLOBAL_$I$f");
  ASSERT_TRUE(add(b, "__GLOBAL_$I$f", TOVSYM_GLOBAL, text_b, 0, nullptr, true));
  EXPECT_EQ(joined(), "constructor I __GLOBAL_$I$f");
  EXPECT_EQ(entry("__GLOBAL_$I$f")->def_section, text_b);
}

// A common is not a constructor, so the first symbol reports nothing. The check happens when the
// definition takes its place, after the clash with the common has been reported.
TEST_F(LinkTest, CommonThenConstructorDefinitionIsChecked) {
  ASSERT_TRUE(common(a, "__GLOBAL_$D$g", 4));
  ASSERT_TRUE(add(b, "__GLOBAL_$D$g", TOVSYM_GLOBAL, text_b, 0, nullptr, true));
  EXPECT_EQ(joined(), "multiple_common __GLOBAL_$D$g 3 0; constructor D __GLOBAL_$D$g");
}

// ---------------------------------------------------------------------
// --wrap lookups.

class WrapTest : public LinkTest {
 protected:
  // The base comes first, since it creates the table the tests use. The set made here is freed by
  // the base TearDown().
  void SetUp() override {
    LinkTest::SetUp();
    info.wrap_set = new tov_hash_table;
    ASSERT_TRUE(tov_hash_table_init(info.wrap_set, tov_hash_base_entry_new,
                                    sizeof(tov_hash_entry)));
    // Looking up with creation allowed is how a name gets into the set; the returned entry is not
    // needed.
    tov_hash_lookup(info.wrap_set, "foo", true, true);
  }
};

// A reference to foo goes to __wrap_foo and one to __real_foo goes to foo, while a definition of
// foo is not redirected. So foo ends up defined through its own name, and __real_foo never gets an
// entry.
TEST_F(WrapTest, UndefinedReferencesAreRedirected) {
  ASSERT_TRUE(undef(a, "foo"));
  ASSERT_TRUE(undef(a, "__real_foo"));
  ASSERT_TRUE(def(a, "foo"));
  EXPECT_EQ(entry("__wrap_foo")->type, tov_link_hash_undefined);
  EXPECT_EQ(entry("foo")->type, tov_link_hash_defined);  // reference of __real_foo, then def
  EXPECT_EQ(entry("__real_foo"), nullptr);
  EXPECT_EQ(undefs(), (std::vector<std::string>{"__wrap_foo", "foo"}));
}

TEST_F(WrapTest, PrefixCharacterIsKept) {
  // Names may start with this extra character. It is taken off before the set is searched and put
  // back in front of the result: _foo becomes _ + __wrap_ + foo, and ___real_foo becomes _foo. bar
  // is not in the set, so both bar and __real_bar stay as they are.
  info.wrap_char = '_';
  tov_link_hash_entry *h = tov_link_hash_lookup_wrapped(a, &info, "_foo", true, false, false);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h->root.string, "___wrap_foo");
  h = tov_link_hash_lookup_wrapped(a, &info, "___real_foo", true, false, false);
  EXPECT_STREQ(h->root.string, "_foo");
  h = tov_link_hash_lookup_wrapped(a, &info, "bar", true, false, false);
  EXPECT_STREQ(h->root.string, "bar");
  h = tov_link_hash_lookup_wrapped(a, &info, "__real_bar", true, false, false);
  EXPECT_STREQ(h->root.string, "__real_bar");
}

// ---------------------------------------------------------------------
// Common placement.

TEST_F(LinkTest, PlaceCommonRoundsTheSectionAndGrowsIt) {
  // The section holds 4 bytes and the symbol needs an alignment of 2^3 = 8, so it is placed at
  // offset 8 and the 6 bytes bring the size to 8 + 6 = 14.
  ASSERT_TRUE(common(a, "c", 6));
  tov_link_hash_entry *h = entry("c");
  h->common_info->alignment_power = 3;
  tov_section *s = h->common_info->section;
  s->size = 4;
  // Set so that the check below can show the flag being cleared: once a symbol is placed, the
  // section is an ordinary allocated one.
  s->flags |= SEC_IS_COMMON;
  ASSERT_TRUE(_tov_generic_place_common_symbol(a, &info, h));
  EXPECT_EQ(h->type, tov_link_hash_defined);
  EXPECT_EQ(h->def_value, 8u);
  EXPECT_EQ(h->def_section, s);
  EXPECT_EQ(s->size, 14u);
  // At least 3, not exactly: the section may already ask for more, and placing a symbol must not
  // lower that.
  EXPECT_GE(s->alignment_power, 3u);
  EXPECT_EQ(s->flags & SEC_IS_COMMON, 0u);
  EXPECT_NE(s->flags & SEC_ALLOC, 0u);
}

// ---------------------------------------------------------------------
// Link-once sections.

class OnceTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    // The link-once table is separate from info.hash, so it needs its own set-up and release
    // around each test.
    ASSERT_TRUE(tov_once_table_init());
  }
  void TearDown() override {
    // Released before the base frees the descriptors, because its entries point at their sections.
    tov_once_table_release();
    LinkTest::TearDown();
  }
  // The policy bits are added to the flags beside SEC_LINK_ONCE, so a section that already exists
  // keeps its other flags.
  tov_section *once(tov *f, const char *name, uint32_t policy, uint32_t size) {
    tov_section *s = tov_section_for_name(f, name);
    s->flags |= SEC_LINK_ONCE | policy;
    s->size = size;
    return s;
  }
};

// The second section is dropped in each row, whatever the policy; the policy decides just which
// message goes out. With 0x00000 even sizes 4 and 8 pass in silence, with 0x40000 equal sizes are
// still reported, and with 0x80000 the message depends on the sizes being different.
TEST_F(OnceTest, Policies) {
  struct { uint32_t policy; uint32_t size_b; const char *calls; } cases[] = {
      {0x00000, 8, ""},
      {0x40000, 4, "print_error %B: ignoring duplicate section `%A'\n"},
      {0x80000, 4, ""},
      {0x80000, 8, "print_error %B: duplicate section `%A' has different size\n"},
      {0xC0000, 8, "print_error %B: duplicate section `%A' has different size\n"},
  };
  int n = 0;
  for (auto &c : cases) {
    // The table lives through the whole loop, so each row needs a name of its own or it would
    // match a section from the row before.
    std::string name = ".gnu.linkonce.t." + std::to_string(n++);
    g_calls.clear();
    tov_section *first = once(a, name.c_str(), c.policy, 4);
    tov_section *second = once(b, name.c_str(), c.policy, c.size_b);
    // false means that the section is the first of its name and is kept; true means a duplicate
    // that has been dropped.
    EXPECT_FALSE(_tov_generic_note_link_once_section(a, first, &info));
    EXPECT_TRUE(_tov_generic_note_link_once_section(b, second, &info));
    EXPECT_EQ(joined(), c.calls) << name;
    // A dropped section is sent to the absolute section and remembers the one kept in its place,
    // so symbols in it can still be traced.
    EXPECT_EQ(second->output_section, &tov_abs_section);
    EXPECT_EQ(second->kept_section, first);
  }
}

// Two group sections with the same name both return false, so neither replaces the other here. An
// ordinary .text without SEC_LINK_ONCE is passed over as well.
TEST_F(OnceTest, GroupMembersAndOrdinarySectionsTakeNoPart) {
  tov_section *g = once(a, ".g", 0, 4);
  g->flags |= SEC_GROUP;
  EXPECT_FALSE(_tov_generic_note_link_once_section(a, g, &info));
  tov_section *g2 = once(b, ".g", 0, 4);
  g2->flags |= SEC_GROUP;
  EXPECT_FALSE(_tov_generic_note_link_once_section(b, g2, &info));
  EXPECT_FALSE(_tov_generic_note_link_once_section(a, text_a, &info));
}

// The first section comes from a file marked as claimed by a plugin, so while plugin outputs are
// loaded the second one takes over its place in the table. Both calls return false because neither
// section is a dropped duplicate.
TEST_F(OnceTest, PluginClaimedSectionIsReplaced) {
  info.loading_plugin_outputs = 1;
  a->flags |= TOV_PLUGIN;
  tov_section *first = once(a, ".lo", 0, 4);
  tov_section *second = once(b, ".lo", 0, 4);
  EXPECT_FALSE(_tov_generic_note_link_once_section(a, first, &info));
  EXPECT_FALSE(_tov_generic_note_link_once_section(b, second, &info));
  EXPECT_EQ(tov_once_table_lookup(".lo")->sections->section, second);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------
// Symbols of removed output sections.

class ExcludedTest : public LinkTest {
 protected:
  // Made with make_file(), so the base TearDown() frees it. Output sections are appended in the
  // order of the calls, and that order decides which ones are neighbours.
  tov *out = nullptr;
  tov_section *add_out(const char *name, uint32_t flags, uint32_t vma) {
    tov_section *s = tov_append_section_with_flags(out, name, flags);
    s->vma = vma;
    return s;
  }
  void SetUp() override {
    LinkTest::SetUp();
    out = make_file("out");
  }
};

TEST_F(ExcludedTest, NearestKeptSection) {
  const uint32_t code = SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_READONLY;
  const uint32_t data = SEC_ALLOC | SEC_LOAD;
  tov_section *text = add_out(".text", code, 0x100);
  tov_section *gone = add_out(".gone", data | SEC_EXCLUDE, 0x200);
  tov_section *dat = add_out(".data", data, 0x300);
  // Same flags as the one after: the one after wins for addresses at it.
  EXPECT_EQ(tov_nearest_kept_output_section(out, gone, 0x200), dat);
  // With the flags of .text instead of .data, the neighbour with matching flags wins: the choice
  // moves from the section after to the one before.
  gone->flags = code | SEC_EXCLUDE;
  EXPECT_EQ(tov_nearest_kept_output_section(out, gone, 0x200), text);
  // Only a section before.
  dat->flags |= SEC_EXCLUDE;
  EXPECT_EQ(tov_nearest_kept_output_section(out, gone, 0x200), text);
  text->flags |= SEC_EXCLUDE;
  // With no kept section left on either side, the absolute section is the fallback, so a caller
  // gets a section and not null.
  EXPECT_EQ(tov_nearest_kept_output_section(out, gone, 0x200), &tov_abs_section);
}

TEST_F(ExcludedTest, SymbolsMoveToTheNeighbour) {
  tov_section *text = add_out(".text", SEC_ALLOC | SEC_LOAD | SEC_CODE, 0x100);
  tov_section removed{};
  removed.name = ".gone";
  removed.flags = SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_EXCLUDE;
  removed.vma = 0x180;
  // This section is not in the output's list. The link back to .text alone gives the search a
  // neighbour, and next stays null.
  removed.prev = text;
  text_a->output_section = &removed;
  text_a->output_offset = 0x10;
  ASSERT_TRUE(def(a, "moved", 4));
  tov_move_symbols_of_excluded_sections(out, &info);
  tov_link_hash_entry *h = entry("moved");
  EXPECT_EQ(h->def_section, text);
  // The address must survive the move: 0x180 + 0x10 + 4 = 0x194, and less the 0x100 where .text
  // starts the new value is 0x94.
  EXPECT_EQ(h->def_value, 0x180u + 0x10 + 4 - 0x100);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------
// Adding an object's symbols.

TEST_F(LinkTest, ObjectSymbolsPairIndirectAndWarningSymbols) {
  // Indirect and warning symbols come in pairs with the symbol that follows: alias takes target as
  // the name it points to, and the text "deprecated!" applies to old. The order of the arrays is
  // therefore part of the test.
  tov_symbol syms[6] = {};
  const char *names[6] = {"local", "alias", "target", "deprecated!", "old", "def"};
  uint32_t flags[6] = {TOVSYM_LOCAL, TOVSYM_INDIRECT, 0, TOVSYM_WARNING, 0, TOVSYM_GLOBAL};
  tov_section *secs[6] = {text_a, &tov_ind_section, &tov_und_section, &tov_und_section,
                          &tov_und_section, text_a};
  // Room for six pointers and a closing null, which symbol_count does not include.
  tov_symbol *table[7];
  for (int i = 0; i < 6; ++i) {
    syms[i].owner = a;
    syms[i].name = names[i];
    syms[i].flags = flags[i];
    syms[i].section = secs[i];
    table[i] = &syms[i];
  }
  table[6] = nullptr;
  a->symbols = table;
  a->symbol_count = 6;
  info.output = b;
  b->target = a->target;
  ASSERT_TRUE(_tov_generic_link_add_object_symbols(a, &info, false));
  EXPECT_EQ(entry("local"), nullptr);
  EXPECT_EQ(entry("alias")->type, tov_link_hash_indirect);
  EXPECT_STREQ(entry("alias")->link->root.string, "target");
  EXPECT_EQ(entry("old")->type, tov_link_hash_warning);
  EXPECT_STREQ(entry("old")->warning, "deprecated!");
  // The input symbol points to its entry and the entry points back to the symbol below, so either
  // can be reached from the other.
  EXPECT_EQ(syms[5].user_data, entry("def"));
  // The cast relies on the table having been made by _tov_generic_link_table_create(), whose
  // entries are the larger generic kind.
  auto *g = reinterpret_cast<tov_generic_link_hash_entry *>(entry("def"));
  EXPECT_EQ(g->output_symbol, &syms[5]);
  // The consumed partners carry no entry of their own.
  EXPECT_EQ(entry("deprecated!"), nullptr);
  // The array lives on this function's stack, while TearDown() frees the descriptor after the
  // function has returned, so the pointer is taken out first.
  a->symbols = nullptr;
  a->symbol_count = 0;
}

}  // namespace
