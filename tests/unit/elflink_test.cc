// The ELF link hash table, symbol merging, the ELF symbol adder and the
// archive member selection.
//
// The merge is driven directly on an ELF table with hand-made descriptors
// (a table of cases: what the merge says, and what the entry becomes once
// the generic resolution has run); the adder and the archive search read
// objects and archives made at test time with yaml2obj and llvm-ar (the
// tests skip when the tools are missing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "tests/unit/case_name.h"
#include "tov/archive.h"
#include "tov/elf.h"
#include "tov/elflink.h"
#include "tov/format.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"

namespace {

// Both the installed error handler and the print_error callback append here, so a test sees their
// messages in one list, in order. Each fixture's SetUp clears it; a test that counts messages
// after some setup work of its own clears it again.
std::vector<std::string> g_messages;

// Only the format string is kept and the variable arguments are never read. Expected texts in the
// tests therefore still contain %s, %B and %A, and a test cannot tell from the message which file
// or section was reported.
void capture_error(const char *fmt, ...) { g_messages.push_back(fmt); }

// One "member file:symbol name" string per archive member pulled in, in load order, so a test can
// check both which members came in and which name pulled each of them.
std::vector<std::string> g_archive_loads;
bool cb_add_archive_element(tov_link_info *, tov *member, const char *name, tov **) {
  g_archive_loads.push_back(std::string(member->filename) + ":" + name);
  return true;
}
// Reset only by ElfMergeTest::SetUp. The archive and adder tests share the callback but not the
// reset, so a new test there that reads this count has to zero it first.
int g_multiple_common = 0;
bool cb_multiple_common(tov_link_info *, tov_link_hash_entry *, tov *, int, uint32_t) {
  ++g_multiple_common;
  return true;
}
// Returns success and records nothing, so a test that has to know whether a multiple definition
// was reported needs a callback of its own.
bool cb_true_def(tov_link_info *, tov_link_hash_entry *, tov *, tov_section *, uint32_t) {
  return true;
}
void cb_print(const char *fmt, ...) { g_messages.push_back(fmt); }

// Four callbacks are set and the rest are null. A new test that provokes a warning, an undefined
// symbol report or a relocation report has to supply the matching entry.
const tov_link_callbacks kCallbacks = {
    .add_archive_element = cb_add_archive_element,
    .multiple_definition = cb_true_def,
    .multiple_common = cb_multiple_common,
    .add_to_set = nullptr,
    .constructor = nullptr,
    .warning = nullptr,
    .undefined_symbol = nullptr,
    .reloc_overflow = nullptr,
    .reloc_dangerous = nullptr,
    .unattached_reloc = nullptr,
    .notice = nullptr,
    .print_error = cb_print,
    .print_info = nullptr,
    .print_map = nullptr,
    .override_segment_assignment = nullptr,
};

// The defaults describe an ordinary default-visibility symbol in section 1. The symbol's value
// stays zero here because add() takes the value as a separate argument, and the name is passed
// separately too.
tov_elf_internal_symbol make_sym(uint32_t bind, uint32_t type, uint32_t size = 0,
                                 uint8_t other = 0, uint32_t shndx = 1) {
  tov_elf_internal_symbol s{};
  // ELF packs the binding into the high four bits and the type into the low four. STB_WEAK (2)
  // with STT_OBJECT (1) gives 0x21.
  s.st_info = static_cast<uint8_t>((bind << 4) | type);
  s.st_size = size;
  s.st_other = other;
  s.st_shndx = shndx;
  return s;
}

// ---------------------------------------------------------------------
// The merge on an ELF table.

class ElfMergeTest : public ::testing::Test {
 protected:
  tov_link_info info{};
  // Owns every descriptor made by make_file(), the output included; TearDown frees them all, so
  // tests must not free one themselves.
  std::vector<tov *> files;
  tov *out = nullptr;
  tov_error_handler_fn old_handler = nullptr;

  // Builds a fresh ELF table for an executable link. The output descriptor must exist before the
  // table, which is created from it.
  void SetUp() override {
    g_messages.clear();
    g_multiple_common = 0;
    old_handler = tov_install_error_handler(capture_error);
    info.callbacks = &kCallbacks;
    info.executable = 1;
    out = make_file("out", false);
    info.output = out;
    info.hash = _tov_elf_create_link_hash_table(out);
    ASSERT_NE(info.hash, nullptr);
    // entry() casts generic entries to ELF entries without checking, which holds only for a table
    // of this kind.
    ASSERT_EQ(info.hash->kind, tov_elf_link_table_kind);
  }
  // The table goes first because its entries point at sections of the descriptors that are freed
  // next. The previous error handler is put back last, so messages during cleanup still go to
  // capture_error.
  void TearDown() override {
    _tov_elf_link_hash_table_release(info.hash);
    for (tov *f : files) _tov_free_descriptor(f);
    tov_install_error_handler(old_handler);
  }
  // Builds a descriptor that has no file behind it, so the target and format are set by hand
  // rather than found by recognition. TOV_DYNAMIC is the one thing that tells a shared object from
  // a regular one here.
  tov *make_file(const char *name, bool shared) {
    tov *f = tov_new_descriptor();
    f->filename = name;
    f->target = &tov_elf32_little_vec;
    f->format = tov_format_object;
    if (shared) f->flags |= TOV_DYNAMIC;
    files.push_back(f);
    return f;
  }
  // The flags are added to those the section already has, never removed. A null section is handed
  // on to the caller.
  tov_section *section(tov *f, const char *name, uint32_t flags = SEC_ALLOC | SEC_LOAD) {
    tov_section *s = tov_section_for_name(f, name);
    if (s != nullptr) s->flags |= flags;
    return s;
  }
  // What the adder does for one symbol: merge, then the generic resolution.
  bool add(tov *file, const char *name, tov_elf_internal_symbol sym, tov_section *sec,
           tov_vma value, tov_elf_merge_result *r = nullptr, uint32_t *old_align = nullptr) {
    // Callers that do not care about the merge result or the old alignment leave the pointers
    // null; the locals then take the values, so the calls below need no null checks.
    tov_elf_merge_result local{};
    if (r == nullptr) r = &local;
    uint32_t align = 0;
    if (old_align == nullptr) old_align = &align;
    tov_elf_link_hash_entry *h = nullptr;
    // The merge gets the addresses of sym, sec and value and may rewrite them. Everything after
    // this call must use the rewritten copies; the caller's own variables stay as they were, since
    // the three are passed to add() by value.
    if (!_tov_elf_merge_symbol(file, &info, name, &sym, &sec, &value, old_align, &h, r))
      return false;
    // A skipped symbol is a success that must not reach the generic resolution. This has to come
    // before h is used, because the merge may skip a symbol without having made an entry for it.
    if (r->skip) return true;
    uint32_t flags = 0;
    uint32_t bind = elf_st_bind(sym.st_info);
    // Weak is tested first so that a weak reference also carries TOVSYM_WEAK. A strong reference
    // or a common keeps flags at zero, its section alone telling what it is.
    if (bind == STB_WEAK) {
      flags = TOVSYM_WEAK;
    } else if (!tov_is_und_section(sec) && !tov_is_com_section(sec)) {
      flags = TOVSYM_GLOBAL;
    }
    // Hands the entry found by the merge to the generic resolution, so that both steps work on the
    // same entry.
    tov_link_hash_entry *e = &h->generic;
    if (!_tov_generic_link_add_one_symbol(&info, file, name, flags, sec, value, nullptr, false,
                                          false, &e))
      return false;
    // Looked up again by name instead of reusing h, because the lookup follows indirect entries
    // and the marks below belong on the entry the name finally leads to.
    tov_elf_link_hash_entry *real = entry(name);
    // A symbol without a type must not wipe out a type learned from an earlier file.
    if (real != nullptr && elf_st_type(sym.st_info) != STT_NOTYPE)
      real->elf_type = static_cast<uint8_t>(elf_st_type(sym.st_info));
    // After an override the new symbol no longer counts as a definition, so no definition or
    // reference mark, size or visibility is taken from it.
    if (real != nullptr && !r->override) {
      bool def = !tov_is_und_section(sec) && !tov_is_com_section(sec);
      if ((file->flags & TOV_DYNAMIC) != 0) {
        if (def) {
          // Both marks are set together for a shared definition;
          // HiddenRegularDefinitionLeavesNoSharedMarks checks that the merge later clears both.
          real->shared_def = real->shared_def_seen = 1;
          real->size = sym.st_size;
        } else {
          real->shared_ref = 1;
        }
      } else {
        if (def) {
          real->regular_def = 1;
        } else {
          real->regular_ref = 1;
        }
        // Visibility is merged only from regular files here; what a shared object says in st_other
        // leaves the entry unchanged.
        _tov_elf_merge_symbol_visibility(file, real, &sym, def, false);
      }
    }
    return true;
  }
  // The first two false arguments make this a pure query that never adds a name, so a null result
  // proves the name is not in the table. The last one follows indirect entries to their target.
  tov_elf_link_hash_entry *entry(const char *name) {
    return reinterpret_cast<tov_elf_link_hash_entry *>(
        tov_link_hash_lookup(info.hash, name, false, false, true));
  }
};

TEST_F(ElfMergeTest, NewEntriesCarryTheInitialElfFields) {
  tov *a = make_file("a.o", false);
  ASSERT_TRUE(add(a, "x", make_sym(STB_GLOBAL, STT_NOTYPE, 0, 0, SHN_UNDEF), &tov_und_section,
                  0));
  tov_elf_link_hash_entry *h = entry("x");
  ASSERT_NE(h, nullptr);
  // Both indices start at -1, the mark for "none given yet"; TearDown aside, it is also what
  // hiding a symbol puts back in dynamic_index.
  EXPECT_EQ(h->output_index, -1);
  EXPECT_EQ(h->dynamic_index, -1);
  EXPECT_EQ(h->got, -1);  // the generic backend does not count references
  EXPECT_EQ(h->plt, -1);
  EXPECT_EQ(h->from_non_elf, 0u);  // cleared by the first ELF merge
  EXPECT_EQ(h->generic.type, tov_link_hash_undefined);
}

// One row: a first symbol, then a second; what the merge of the second says
// and what the entry ends as.
struct merge_case {
  // The text doubles as the test name through case_named_by and as the printed parameter through
  // PrintTo. Give each row a distinct text, because gtest rejects a suite in which two parameters
  // get the same name.
  const char *what;
  // With same_file set, the second symbol goes to the first descriptor and second_shared is
  // ignored.
  bool first_shared, second_shared, same_file;
  uint32_t first_bind, first_type, first_kind;  // kind: 0 undefined, 1 defined, 2 common
  uint32_t second_bind, second_type, second_kind;
  // The low two bits are the ELF visibility, so the row that passes 2 makes the second symbol
  // hidden.
  uint8_t second_other;
  // These are compared with the merge result of the second symbol only; the first add's result is
  // thrown away.
  bool skip, override, type_ok, size_ok;
  uint8_t final_type;  // tov_link_hash_type after the second add
  bool final_in_second;  // the definition comes from the second file
};

// Without this, gtest would print a failing row as raw bytes, since merge_case has no stream
// operator.
void PrintTo(const merge_case &c, std::ostream *os) { *os << c.what; }

// To read a row, take "shared definition after regular definition is overridden". The first file
// defines the object in its .data, the shared second file does the same, the merge answers
// override without skip, and the entry must stay defined in the first file's section. By contrast,
// "weak redefinition is skipped" never reaches the generic resolution for its second symbol.
const merge_case kMergeCases[] = {
    {"weak after own symbol is left alone", false, false, true, STB_GLOBAL, STT_OBJECT, 1,
     STB_WEAK, STT_OBJECT, 1, 0, false, false, false, false, tov_link_hash_defined, false},
    {"weak redefinition is skipped", false, false, false, STB_GLOBAL, STT_OBJECT, 1, STB_WEAK,
     STT_OBJECT, 1, 0, true, false, true, true, tov_link_hash_defined, false},
    {"definition over undefined may change type and size", false, false, false, STB_GLOBAL,
     STT_NOTYPE, 0, STB_GLOBAL, STT_OBJECT, 1, 0, false, false, true, true,
     tov_link_hash_defined, true},
    {"weak undefined then definition", false, false, false, STB_WEAK, STT_NOTYPE, 0, STB_GLOBAL,
     STT_FUNC, 1, 0, false, false, true, true, tov_link_hash_defined, true},
    {"two functions may change type", false, false, false, STB_GLOBAL, STT_FUNC, 0, STB_GLOBAL,
     STT_FUNC, 0, 0, false, false, true, true, tov_link_hash_undefined, false},
    {"shared definition after regular definition is overridden", false, true, false,
     STB_GLOBAL, STT_OBJECT, 1, STB_GLOBAL, STT_OBJECT, 1, 0, false, true, false, true,
     tov_link_hash_defined, false},
    {"shared weak definition after common is overridden", false, true, false, STB_GLOBAL,
     STT_OBJECT, 2, STB_WEAK, STT_OBJECT, 1, 0, false, true, true, true, tov_link_hash_common,
     false},
    {"regular definition replaces a shared one", true, false, false, STB_GLOBAL, STT_OBJECT, 1,
     STB_GLOBAL, STT_OBJECT, 1, 0, false, false, false, true, tov_link_hash_defined, true},
    {"regular weak definition is strong against a shared one", true, false, false,
     STB_GLOBAL, STT_OBJECT, 1, STB_WEAK, STT_OBJECT, 1, 0, false, false, false, true,
     tov_link_hash_defweak, true},
    {"hidden regular definition withdraws a shared one", true, false, false, STB_GLOBAL,
     STT_OBJECT, 1, STB_GLOBAL, STT_OBJECT, 1, 2, false, false, false, false,
     tov_link_hash_defined, true},
    {"regular common replaces a shared weak definition", true, false, false, STB_WEAK,
     STT_OBJECT, 1, STB_GLOBAL, STT_OBJECT, 2, 0, false, false, true, true,
     tov_link_hash_common, true},
};

// Inheriting the fixture gives every row its own table and descriptors, which is why all rows can
// use the same symbol name.
class ElfMergeCases : public ElfMergeTest, public ::testing::WithParamInterface<merge_case> {};

TEST_P(ElfMergeCases, Row) {
  const merge_case &c = GetParam();
  tov *f1 = make_file("one", c.first_shared);
  // For a same-file row f2 is f1 itself, so the merge sees the old and new symbol coming from one
  // owner.
  tov *f2 = c.same_file ? f1 : make_file("two", c.second_shared);
  tov_section *s1 = section(f1, ".data");
  tov_section *s2 = section(f2, ".data");
  // Section and section index must agree on the kind, so this lambda and shndx_of below map the
  // same numbers: 0 gives the undefined section with SHN_UNDEF, 2 the common section with
  // SHN_COMMON, and 1 the file's .data with index 1.
  auto sec_of = [](uint32_t kind, tov_section *s) {
    return kind == 0 ? &tov_und_section : kind == 2 ? &tov_com_section : s;
  };
  auto shndx_of = [](uint32_t kind) -> uint32_t {
    if (kind == 0) return SHN_UNDEF;
    return kind == 2 ? uint32_t{SHN_COMMON} : 1u;
  };
  // For a common, the value argument carries its size, hence 4. For a definition it is the offset
  // in the section, and for a reference it is just zero.
  ASSERT_TRUE(add(f1, "s", make_sym(c.first_bind, c.first_type, 4, 0, shndx_of(c.first_kind)),
                  sec_of(c.first_kind, s1), c.first_kind == 2 ? 4 : 0));
  tov_elf_merge_result r{};
  ASSERT_TRUE(add(f2, "s",
                  make_sym(c.second_bind, c.second_type, 4, c.second_other,
                           shndx_of(c.second_kind)),
                  sec_of(c.second_kind, s2), c.second_kind == 2 ? 4 : 0, &r));
  EXPECT_EQ(r.skip, c.skip);
  EXPECT_EQ(r.override, c.override);
  EXPECT_EQ(r.type_change_ok, c.type_ok);
  EXPECT_EQ(r.size_change_ok, c.size_ok);
  tov_elf_link_hash_entry *h = entry("s");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->generic.type, c.final_type);
  // The section is compared only for defined types, since an undefined or common entry has no
  // defining section to compare.
  if (c.final_type == tov_link_hash_defined || c.final_type == tov_link_hash_defweak) {
    EXPECT_EQ(h->generic.def_section, c.final_in_second ? s2 : s1);
  }
  if (c.final_type == tov_link_hash_common && c.final_in_second) {
    // A common entry holds a section belonging to the file that supplied it, not the shared
    // tov_com_section, so the section's owner shows which file won.
    EXPECT_EQ(h->generic.common_info->section->owner, f2);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ElfMergeCases, ::testing::ValuesIn(kMergeCases),
                         case_named_by<&merge_case::what>{});

TEST_F(ElfMergeTest, HiddenRegularDefinitionLeavesNoSharedMarks) {
  tov *so = make_file("lib.so", true);
  tov *a = make_file("a.o", false);
  tov_section *ss = section(so, ".data");
  tov_section *sa = section(a, ".data");
  ASSERT_TRUE(add(so, "v", make_sym(STB_GLOBAL, STT_OBJECT, 8), ss, 0));
  // Checks that the mark was really set first; otherwise the zeros expected below would prove
  // nothing.
  ASSERT_EQ(entry("v")->shared_def, 1u);
  // Visibility 2 is hidden. The regular definition takes over section and type, and because a
  // hidden symbol cannot be bound to the shared object, the shared marks have to go as well.
  ASSERT_TRUE(add(a, "v", make_sym(STB_GLOBAL, STT_OBJECT, 4, 2), sa, 0));
  tov_elf_link_hash_entry *h = entry("v");
  EXPECT_EQ(h->generic.type, tov_link_hash_defined);
  EXPECT_EQ(h->generic.def_section, sa);
  EXPECT_EQ(h->shared_def, 0u);
  EXPECT_EQ(h->shared_def_seen, 0u);
  EXPECT_EQ(h->st_other & 3, 2);
}

// The message names the TLS side first, whichever file came first. In the last row the TLS
// reference is added first and the non-TLS definition second, and the text still begins with the
// TLS reference.
TEST_F(ElfMergeTest, TlsAgainstNonTlsFailsWithTheMatchingMessage) {
  struct row {
    uint32_t first_type, first_kind, second_type, second_kind;
    const char *message;
  } rows[] = {
      {STT_OBJECT, 1, STT_TLS, 1,
       "%s: TLS definition in %B section %A mismatches non-TLS definition in %B section %A"},
      {STT_TLS, 0, STT_OBJECT, 0, "%s: TLS reference in %B mismatches non-TLS reference in %B"},
      {STT_OBJECT, 0, STT_TLS, 1,
       "%s: TLS definition in %B section %A mismatches non-TLS reference in %B"},
      {STT_TLS, 0, STT_OBJECT, 1,
       "%s: TLS reference in %B mismatches non-TLS definition in %B section %A"},
  };
  int n = 0;
  for (const row &w : rows) {
    // All rows run against one table, so each needs its own name, t0 to t3. A reused name would
    // meet the entry left by the row before.
    std::string name = "t" + std::to_string(n++);
    tov *f1 = make_file("one", false);
    tov *f2 = make_file("two", false);
    tov_section *s1 = section(f1, ".tdata");
    tov_section *s2 = section(f2, ".tdata");
    ASSERT_TRUE(add(f1, name.c_str(),
                    make_sym(STB_GLOBAL, w.first_type, 4, 0, w.first_kind ? 1u : uint32_t{SHN_UNDEF}),
                    w.first_kind ? s1 : &tov_und_section, 0));
    // Drops anything the first add may have said, so the count of one below belongs to the
    // mismatch alone.
    g_messages.clear();
    EXPECT_FALSE(add(f2, name.c_str(),
                     make_sym(STB_GLOBAL, w.second_type, 4, 0, w.second_kind ? 1u : uint32_t{SHN_UNDEF}),
                     w.second_kind ? s2 : &tov_und_section, 0));
    EXPECT_EQ(tov_get_error(), tov_error_bad_value);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], w.message);
  }
}

TEST_F(ElfMergeTest, TlsSymbolOfASymbolsOnlyFileIsSkipped) {
  tov *a = make_file("a.o", false);
  tov_section *s = section(a, ".tdata");
  // This content kind is what makes the merge skip the TLS symbol. The section is otherwise the
  // same kind that the mismatch test adds without a skip.
  tov_set_section_content_kind(s, 4);
  tov_elf_merge_result r{};
  ASSERT_TRUE(add(a, "tl", make_sym(STB_GLOBAL, STT_TLS, 4), s, 0, &r));
  EXPECT_TRUE(r.skip);
  // The skip happens before an entry is made, so the name must be absent and not merely undefined.
  EXPECT_EQ(entry("tl"), nullptr);
}

// Calls the merge directly instead of through add(), because the point is what it writes back to
// value and old_align, and add() would go on to resolve the symbol and change the entry.
TEST_F(ElfMergeTest, CommonTakesTheLargerSharedSizeAndItsAlignment) {
  tov *so = make_file("lib.so", true);
  tov *a = make_file("a.o", false);
  tov_section *bss = section(so, ".bss", SEC_ALLOC);
  // The alignment is a power of two, so 4 means 16 bytes.
  bss->alignment_power = 4;
  ASSERT_TRUE(add(so, "c", make_sym(STB_GLOBAL, STT_OBJECT, 32), bss, 0));
  tov_elf_merge_result r{};
  uint32_t old_align = 0;
  tov_section *sec = &tov_com_section;
  tov_vma value = 8;
  tov_elf_internal_symbol sym = make_sym(STB_GLOBAL, STT_OBJECT, 8, 0, SHN_COMMON);
  tov_elf_link_hash_entry *h = nullptr;
  ASSERT_TRUE(_tov_elf_merge_symbol(a, &info, "c", &sym, &sec, &value, &old_align, &h, &r));
  // The common asks for 8 bytes and the shared definition has 32, so the merge raises the value,
  // which is a common's size, to 32. A smaller common would leave users of the shared object's
  // symbol short of space.
  EXPECT_EQ(value, 32u);
  EXPECT_EQ(old_align, 4u);
  EXPECT_EQ(g_multiple_common, 1);
  // Only the merge has run. It has turned the shared definition back into an undefined entry,
  // ready for the generic resolution to enter the common.
  EXPECT_EQ(entry("c")->generic.type, tov_link_hash_undefined);
  EXPECT_TRUE(r.size_change_ok && r.type_change_ok);
}

TEST_F(ElfMergeTest, ProtectedSymbolDefinedByASharedObjectIsSkippedAndMadeDynamic) {
  tov *a = make_file("a.o", false);
  tov *so = make_file("lib.so", true);
  // Visibility 3 is protected. The reference alone puts it on the entry, through the visibility
  // merge at the end of add().
  ASSERT_TRUE(add(a, "p", make_sym(STB_GLOBAL, STT_OBJECT, 4, 3, SHN_UNDEF), &tov_und_section, 0));
  tov_elf_merge_result r{};
  ASSERT_TRUE(add(so, "p", make_sym(STB_GLOBAL, STT_OBJECT, 4), section(so, ".data"), 0, &r));
  EXPECT_TRUE(r.skip);
  tov_elf_link_hash_entry *h = entry("p");
  EXPECT_EQ(h->shared_ref, 1u);
  // The entry started at -1 and is the first symbol made dynamic, so it gets 1; index 0 of an ELF
  // symbol table is the reserved null symbol.
  EXPECT_EQ(h->dynamic_index, 1);
  // The shared definition was skipped, so it does not satisfy the protected reference.
  EXPECT_EQ(h->generic.type, tov_link_hash_undefined);
}

TEST_F(ElfMergeTest, VisibilityTakesTheMostConstrainingAndIndirectMergeMovesCounts) {
  tov *a = make_file("a.o", false);
  tov_elf_link_hash_entry h{};
  // The bit above the visibility must survive each merge, so the expected values keep 0x80 while
  // only the low two bits change.
  h.st_other = 0x80 | 3;
  tov_elf_internal_symbol s = make_sym(STB_GLOBAL, STT_OBJECT, 0, 2);
  // Among the nonzero visibilities the smaller number is the tighter one, so hidden (2) replaces
  // protected (3). Zero is the default and the loosest, which is why a plain minimum would be
  // wrong.
  _tov_elf_merge_symbol_visibility(a, &h, &s, true, false);
  EXPECT_EQ(h.st_other, 0x80 | 2);
  s.st_other = 3;
  // Protected after hidden must not loosen the entry, so the order in which files arrive does not
  // matter.
  _tov_elf_merge_symbol_visibility(a, &h, &s, true, false);
  EXPECT_EQ(h.st_other, 0x80 | 2);
  // With no_export set, even a default visibility of 0 on both sides ends as hidden.
  a->no_export = 1;
  h.st_other = 0;
  s.st_other = 0;
  _tov_elf_merge_symbol_visibility(a, &h, &s, true, false);
  EXPECT_EQ(h.st_other & 3, 2);  // excluded libraries export nothing

  // Here d is the entry that stays and i the indirect one that is merged into it. Both are built
  // by hand outside the table, so every field the merge reads is set explicitly or zero.
  tov_elf_link_hash_entry d{}, i{};
  d.got = -1;
  i.generic.type = tov_link_hash_indirect;
  i.got = 3;
  i.regular_ref = 1;
  i.dynamic_index = 7;
  i.dynstr_offset = 5;
  d.dynamic_index = -1;
  // Counts, reference marks and the dynamic index move from i to d. The source goes back to -1 and
  // string offset 0, so that the two entries never claim the same dynamic symbol.
  _tov_elf_merge_indirect_symbol(&info, &d, &i);
  EXPECT_EQ(d.got, 3);
  EXPECT_EQ(i.got, -1);
  EXPECT_EQ(d.regular_ref, 1u);
  EXPECT_EQ(d.dynamic_index, 7);
  EXPECT_EQ(i.dynamic_index, -1);
  EXPECT_EQ(i.dynstr_offset, 0u);

  d.plt_needed = 1;
  // With the last argument true the symbol becomes local to the output. It loses its need for a
  // plt entry and gives up the dynamic index 7 that it has just taken over.
  _tov_elf_hide_link_symbol(&info, &d, true);
  EXPECT_EQ(d.plt_needed, 0u);
  EXPECT_EQ(d.forced_local, 1u);
  EXPECT_EQ(d.dynamic_index, -1);
}

// ---------------------------------------------------------------------
// The adder and the archive search on real files.

int run(const std::string &cmd) { return std::system(cmd.c_str()); }

// The answer is kept in a static, with -1 for "not asked yet", so the shell is started only once
// per process however many tests ask.
bool have_tools() {
  static int have = -1;
  if (have < 0)
    have = run("command -v yaml2obj >/dev/null 2>&1 && command -v llvm-ar >/dev/null 2>&1") == 0;
  return have == 1;
}

// An empty sections argument leaves out the whole Sections key, which the objects holding only
// commons or references use. Both arguments are pasted in as ready YAML list items and must end in
// a newline.
std::string object_yaml(const std::string &sections, const std::string &symbols) {
  return "--- !ELF\nFileHeader: { Class: ELFCLASS32, Data: ELFDATA2LSB, Type: ET_REL, "
         "Machine: EM_NONE }\n" +
         (sections.empty() ? std::string() : "Sections:\n" + sections) + "Symbols:\n" + symbols;
}

// Four bytes of contents, so the tests can define symbols at offsets 0 and 2 and have them fall
// inside the section.
const char kData[] =
    "  - { Name: .data, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC, SHF_WRITE ], AddressAlign: 4, "
    "Content: \"01020304\" }\n";

class ElfAddTest : public ::testing::Test {
 protected:
  // Stays empty when SetUp skipped the test, and both TearDown methods use that to know there is
  // nothing to undo.
  std::string dir;
  tov_link_info info{};
  // Every file that opened, whether or not its format was recognized. TearDown closes them, latest
  // first.
  std::vector<tov *> opened;
  tov_error_handler_fn old_handler = nullptr;

  void SetUp() override {
    // Leaves SetUp before anything is created. gtest still calls TearDown after a skip, so that
    // method has to cope with a fixture that was never set up.
    if (!have_tools()) GTEST_SKIP() << "yaml2obj or llvm-ar missing";
    // Must be a writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/elflink_test.XXXXXX";
    dir = mkdtemp(tmpl);
    g_messages.clear();
    g_archive_loads.clear();
    old_handler = tov_install_error_handler(capture_error);
    info.callbacks = &kCallbacks;
    info.executable = 1;
    info.hash = _tov_generic_link_table_create(nullptr);
  }
  void TearDown() override {
    if (dir.empty()) return;
    for (auto it = opened.rbegin(); it != opened.rend(); ++it) tov_close_no_write(*it);
    _tov_generic_link_table_release(info.hash);
    tov_install_error_handler(old_handler);
    // The hooks are globals. Without the reset, a lambda installed by one test would still be
    // called in the next one.
    tov_float_abi_hook = nullptr;
    tov_smart_io_merge_hook = nullptr;
    run("rm -rf '" + dir + "'");
  }
  // The name is also the member name once the file goes into an archive, so the load strings such
  // as "b.o:top" come from here.
  std::string object(const std::string &name, const std::string &yaml) {
    std::string y = dir + "/" + name + ".yaml", o = dir + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before yaml2obj reads it.
    std::ofstream(y) << yaml;
    // A failed conversion prints the YAML and marks the test failed, but the path is still
    // returned; ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(run("yaml2obj '" + y + "' -o '" + o + "' 2>/dev/null"), 0) << yaml;
    return o;
  }
  // Names the target outright, so the generic little-endian vector is used instead of one chosen
  // from the file. A null result covers both a failed open and a failed recognition.
  tov *open(const std::string &path, tov_format_kind kind) {
    tov *f = tov_open_read(path.c_str(), "elf32-little");
    if (f == nullptr) return nullptr;
    // Recorded before the format check, so that a file of the wrong format is still closed by
    // TearDown.
    opened.push_back(f);
    if (!tov_recognize_format(f, kind)) return nullptr;
    return f;
  }
  tov_link_hash_entry *entry(const char *name) {
    return tov_link_hash_lookup(info.hash, name, false, false, true);
  }
};

TEST_F(ElfAddTest, GlobalsEnterTheGenericTable) {
  tov *f = open(object("a.o", object_yaml(kData,
                                          "  - { Name: loc, Section: .data }\n"
                                          "  - { Name: d, Section: .data, Value: 2, Binding: STB_GLOBAL }\n"
                                          "  - { Name: w, Section: .data, Binding: STB_WEAK }\n"
                                          "  - { Name: u, Binding: STB_GLOBAL }\n"
                                          "  - { Name: a, Index: SHN_ABS, Value: 0x55, Binding: STB_GLOBAL }\n"
                                          "  - { Name: far, Index: 0x40, Value: 9, Binding: STB_GLOBAL }\n"
                                          "  - { Name: c, Index: SHN_COMMON, Value: 8, Size: 12, Binding: STB_GLOBAL }\n")),
                tov_format_object);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->target->add_symbols_to_link(f, &info)) << tov_errmsg(tov_get_error());
  // Local symbols do not enter the link table at all.
  EXPECT_EQ(entry("loc"), nullptr);
  tov_section *data = tov_section_by_name(f, ".data");
  ASSERT_NE(entry("d"), nullptr);
  EXPECT_EQ(entry("d")->type, tov_link_hash_defined);
  EXPECT_EQ(entry("d")->def_section, data);
  EXPECT_EQ(entry("d")->def_value, 2u);
  EXPECT_EQ(entry("w")->type, tov_link_hash_defweak);
  EXPECT_EQ(entry("u")->type, tov_link_hash_undefined);
  EXPECT_EQ(entry("a")->def_section, &tov_abs_section);
  EXPECT_EQ(entry("far")->def_section, &tov_abs_section);  // no such section: absolute
  EXPECT_EQ(entry("far")->def_value, 9u);
  ASSERT_EQ(entry("c")->type, tov_link_hash_common);
  EXPECT_EQ(entry("c")->common_size, 12u);
  // ELF keeps a common's alignment in its value, so Value 8 becomes the power 3 while the size of
  // 12 comes from the Size field.
  EXPECT_EQ(entry("c")->common_info->alignment_power, 3u);
}

// Size and alignment are maximized separately. The first file gives size 4 with alignment 16, the
// second size 8 with alignment 2, and the result is size 8 from the second with power 4, that is
// 16 bytes, from the first.
TEST_F(ElfAddTest, CommonKeepsTheStrictestAlignment) {
  tov *a = open(object("a.o", object_yaml("", "  - { Name: c, Index: SHN_COMMON, Value: 16, Size: 4, Binding: STB_GLOBAL }\n")),
                tov_format_object);
  tov *b = open(object("b.o", object_yaml("", "  - { Name: c, Index: SHN_COMMON, Value: 2, Size: 8, Binding: STB_GLOBAL }\n")),
                tov_format_object);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->target->add_symbols_to_link(a, &info));
  ASSERT_TRUE(b->target->add_symbols_to_link(b, &info));
  ASSERT_EQ(entry("c")->type, tov_link_hash_common);
  EXPECT_EQ(entry("c")->common_size, 8u);
  EXPECT_EQ(entry("c")->common_info->alignment_power, 4u);
}

TEST_F(ElfAddTest, SymbolOfADiscardedSectionIsAReference) {
  tov *f = open(object("a.o", object_yaml(kData, "  - { Name: d, Section: .data, Binding: STB_GLOBAL }\n")),
                tov_format_object);
  ASSERT_NE(f, nullptr);
  // An output section set to the absolute section marks the input section as discarded. It has to
  // be set before the add, which reads it to decide that d is only a reference.
  tov_section_by_name(f, ".data")->output_section = &tov_abs_section;
  ASSERT_TRUE(f->target->add_symbols_to_link(f, &info));
  EXPECT_EQ(entry("d")->type, tov_link_hash_undefined);
}

TEST_F(ElfAddTest, WarningSectionWithoutContentsGivesAnEmptyTextAtNoCost) {
  // A header alone claims 3.75 GiB of zeros: the text is the empty string,
  // and nothing of that size is allocated or cleared.
  tov *f = open(object("w.o", object_yaml("  - { Name: .gnu.warning.w, Type: SHT_NOBITS, "
                                          "Size: 0xF0000000 }\n",
                                          "  - { Name: other, Binding: STB_GLOBAL }\n")),
                tov_format_object);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->target->add_symbols_to_link(f, &info)) << tov_errmsg(tov_get_error());
  // Looked up without following, because the fixture's entry() would go past the warning entry to
  // the symbol behind it.
  tov_link_hash_entry *w = tov_link_hash_lookup(info.hash, "w", false, false, false);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->type, tov_link_hash_warning);
  ASSERT_NE(w->warning, nullptr);
  EXPECT_STREQ(w->warning, "");
  // The section size is dropped to zero once the text has been taken, so the warning section adds
  // no bytes to the output.
  EXPECT_EQ(tov_section_by_name(f, ".gnu.warning.w")->size, 0u);
}

TEST_F(ElfAddTest, NameBeyondTheStringTableFailsWithBadValue) {
  // The name offset of 4096 lies far outside the string table of this small object, while the
  // first symbol is well formed; the bad one must fail the whole add.
  tov *f = open(object("bad.o", object_yaml(kData, "  - { Name: ok, Section: .data, Binding: STB_GLOBAL }\n"
                                                   "  - { Name: n, StName: 0x1000, Index: SHN_ABS, Binding: STB_GLOBAL }\n")),
                tov_format_object);
  ASSERT_NE(f, nullptr);
  // Clears any earlier error, so the value checked below was set by this add.
  tov_set_error(tov_error_no_error);
  EXPECT_FALSE(f->target->add_symbols_to_link(f, &info));
  EXPECT_EQ(tov_get_error(), tov_error_bad_value);
  ASSERT_FALSE(g_messages.empty());
  EXPECT_EQ(g_messages.back(), "%B: invalid string offset %u >= %lu for section `%s'");
}

TEST_F(ElfAddTest, RelocationsAreRefusedByTheGenericVectors) {
  // Written out in full because object_yaml() always uses EM_NONE and has no place for a
  // relocation section with its own list.
  std::string y =
      "--- !ELF\nFileHeader: { Class: ELFCLASS32, Data: ELFDATA2LSB, Type: ET_REL, Machine: 40 }\n"
      "Sections:\n"
      "  - { Name: .text, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC ], Content: \"00000000\" }\n"
      "  - Name: .rel.text\n    Type: SHT_REL\n    Info: .text\n    Relocations:\n"
      "      - { Offset: 0, Symbol: s, Type: 2 }\n"
      "Symbols:\n  - { Name: s, Section: .text, Binding: STB_GLOBAL }\n";
  tov *f = open(object("rel.o", y), tov_format_object);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->target->add_symbols_to_link(f, &info));
  EXPECT_EQ(tov_get_error(), tov_error_wrong_format);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], "%B: Relocations in generic ELF (EM: %d)");
  // The refusal comes before any symbol is entered, so a rejected file leaves no trace in the
  // table.
  EXPECT_EQ(entry("s"), nullptr);
}

TEST_F(ElfAddTest, MipsObjectsAddThroughTheElfAdder) {
  std::string y =
      "--- !ELF\nFileHeader: { Class: ELFCLASS32, Data: ELFDATA2LSB, Type: ET_REL, "
      "Machine: EM_MIPS }\nSections:\n" + std::string(kData) +
      "Symbols:\n  - { Name: m, Section: .data, Binding: STB_GLOBAL }\n";
  std::string path = object("mips.o", y);
  // Passing no target name lets recognition pick the vector from the file, which open() would
  // prevent. The file is therefore also added to the list of opened files by hand.
  tov *f = tov_open_read(path.c_str(), nullptr);
  ASSERT_NE(f, nullptr);
  opened.push_back(f);
  ASSERT_TRUE(tov_recognize_format(f, tov_format_object));
  ASSERT_STREQ(f->target->name, "elf32-tradlittlemips");
  ASSERT_TRUE(f->target->add_symbols_to_link(f, &info)) << tov_errmsg(tov_get_error());
  ASSERT_NE(entry("m"), nullptr);
  EXPECT_EQ(entry("m")->type, tov_link_hash_defined);
}

// The adder with an ELF table, as a back end with a table of its own links.
class ElfTableAddTest : public ElfAddTest {
 protected:
  tov *out = nullptr;
  // Runs the base setup and then swaps the generic table for an ELF one. The output descriptor has
  // to be complete and stored in info before that table is created.
  void SetUp() override {
    ElfAddTest::SetUp();
    // A skip in the base only returns from the base's SetUp, so without this check the code below
    // would run on a fixture without a table.
    if (IsSkipped()) return;
    out = tov_new_descriptor();
    out->target = &tov_elf32_little_vec;
    out->filename = "out";
    info.output = out;
    _tov_generic_link_table_release(info.hash);
    info.hash = _tov_elf_create_link_hash_table(out);
  }
  void TearDown() override {
    if (!dir.empty()) {
      for (auto it = opened.rbegin(); it != opened.rend(); ++it) tov_close_no_write(*it);
      // Empties the list so that the base TearDown does not close the same files a second time.
      opened.clear();
      _tov_elf_link_hash_table_release(info.hash);
      // The base TearDown releases info.hash with the generic release function, so it must find a
      // generic table here and not the ELF one just released.
      info.hash = _tov_generic_link_table_create(nullptr);
      _tov_free_descriptor(out);
    }
    ElfAddTest::TearDown();
  }
  // The cast is valid only because this fixture has put an ELF table in info.hash.
  tov_elf_link_hash_entry *elf(const char *name) {
    return reinterpret_cast<tov_elf_link_hash_entry *>(entry(name));
  }
};

TEST_F(ElfTableAddTest, SizesTypesVisibilityAndReferenceMarks) {
  tov *a = open(object("a.o", object_yaml(kData,
                                          "  - { Name: v, Section: .data, Type: STT_OBJECT, Size: 4, Binding: STB_GLOBAL, Other: [ STV_HIDDEN ] }\n"
                                          "  - { Name: r, Binding: STB_WEAK }\n")),
                tov_format_object);
  tov *b = open(object("b.o", object_yaml(kData,
                                          "  - { Name: r, Section: .data, Type: STT_FUNC, Size: 2, Binding: STB_GLOBAL }\n"
                                          "  - { Name: v, Type: STT_FUNC, Binding: STB_GLOBAL }\n")),
                tov_format_object);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->target->add_symbols_to_link(a, &info)) << tov_errmsg(tov_get_error());
  ASSERT_TRUE(b->target->add_symbols_to_link(b, &info)) << tov_errmsg(tov_get_error());
  // File a defines v and weakly references r, while b does the reverse, so each entry must combine
  // one definition with one reference that arrived on either side of it.
  tov_elf_link_hash_entry *v = elf("v"), *r = elf("r");
  ASSERT_TRUE(v && r);
  EXPECT_EQ(v->size, 4u);
  EXPECT_EQ(v->elf_type, STT_OBJECT);  // a reference does not retype a definition
  EXPECT_EQ(v->st_other & 3, 2);
  EXPECT_EQ(v->regular_def, 1u);
  EXPECT_EQ(v->regular_ref, 1u);
  EXPECT_EQ(r->elf_type, STT_FUNC);
  EXPECT_EQ(r->size, 2u);
  EXPECT_EQ(r->regular_strong_ref, 0u);  // only weakly referenced
  EXPECT_EQ(r->generic.type, tov_link_hash_defined);
  tov_elf_obj_data *d = tov_elf_data(b);
  ASSERT_NE(d->sym_hashes, nullptr);
  // The slots cover the global symbols in file order, so slot 0 of b belongs to r.
  EXPECT_EQ(d->sym_hashes[0], r);
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(&info);
  ASSERT_NE(t->loaded_list, nullptr);
  // The list is headed by the newest file, and b was added after a.
  EXPECT_EQ(t->loaded_list->file, b);
}

TEST_F(ElfTableAddTest, DefinitionOfAnotherSizeThanACommonWarns) {
  // A common of 4 bytes meets a definition of 8. The definition wins with its own size, and the
  // change is reported exactly once.
  tov *a = open(object("a.o", object_yaml("", "  - { Name: c, Index: SHN_COMMON, Value: 4, Size: 4, Binding: STB_GLOBAL }\n")),
                tov_format_object);
  tov *b = open(object("b.o", object_yaml(kData,
                                          "  - { Name: c, Section: .data, Type: STT_OBJECT, Size: 8, Binding: STB_GLOBAL }\n")),
                tov_format_object);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->target->add_symbols_to_link(a, &info)) << tov_errmsg(tov_get_error());
  ASSERT_TRUE(b->target->add_symbols_to_link(b, &info)) << tov_errmsg(tov_get_error());
  ASSERT_EQ(elf("c")->generic.type, tov_link_hash_defined);
  EXPECT_EQ(elf("c")->size, 8u);
  EXPECT_EQ(std::count(g_messages.begin(), g_messages.end(),
                       "Warning: size of symbol `%s' changed from %lu in %B to %lu in %B"),
            1);
}

TEST_F(ElfTableAddTest, DefaultVersionAnswersBothShorterNames) {
  tov *a = open(object("a.o", object_yaml(kData,
                                          "  - { Name: 'vs@@V1', Section: .data, Value: 2, Type: STT_OBJECT, Size: 2, Binding: STB_GLOBAL }\n")),
                tov_format_object);
  tov *b = open(object("b.o", object_yaml(kData,
                                          "  - { Name: vs, Binding: STB_GLOBAL }\n"
                                          "  - { Name: 'vs@V1', Binding: STB_GLOBAL }\n")),
                tov_format_object);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->target->add_symbols_to_link(a, &info)) << tov_errmsg(tov_get_error());
  ASSERT_TRUE(b->target->add_symbols_to_link(b, &info)) << tov_errmsg(tov_get_error());
  tov_link_hash_entry *full = entry("vs@@V1");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->type, tov_link_hash_defined);
  EXPECT_EQ(full->def_value, 2u);
  // Both short names are references from the second file. They resolve to the versioned entry
  // instead of creating undefined entries of their own.
  EXPECT_EQ(entry("vs"), full);
  EXPECT_EQ(entry("vs@V1"), full);
  // Without following, the bare name shows what it really is, an indirect entry and not a second
  // definition.
  EXPECT_EQ(tov_link_hash_lookup(info.hash, "vs", false, false, false)->type,
            tov_link_hash_indirect);
}

TEST_F(ElfTableAddTest, BareNameOfANonDefaultVersionAliasBecomesIndirect) {
  // The pair f and f@V1 share section and value 0, so the bare name counts as an alias. For g the
  // values differ, 2 against 0, and it must stay a definition of its own.
  tov *a = open(object("a.o", object_yaml(kData,
                                          "  - { Name: 'f@V1', Section: .data, Binding: STB_GLOBAL }\n"
                                          "  - { Name: f, Section: .data, Binding: STB_GLOBAL }\n"
                                          "  - { Name: 'g@V1', Section: .data, Binding: STB_GLOBAL }\n"
                                          "  - { Name: g, Section: .data, Value: 2, Binding: STB_GLOBAL }\n")),
                tov_format_object);
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(a->target->add_symbols_to_link(a, &info)) << tov_errmsg(tov_get_error());
  tov_elf_link_hash_entry *bare = reinterpret_cast<tov_elf_link_hash_entry *>(
      tov_link_hash_lookup(info.hash, "f", false, false, false));
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->generic.type, tov_link_hash_indirect);
  EXPECT_EQ(bare->forced_local, 1u);
  EXPECT_EQ(entry("f"), entry("f@V1"));
  // Slot 1 was filled for the bare f and must be redirected to the versioned entry, or later users
  // of the slot would still hold the entry that has become indirect.
  EXPECT_EQ(tov_elf_data(a)->sym_hashes[1], elf("f@V1"));
  // Another value: no alias.
  EXPECT_EQ(tov_link_hash_lookup(info.hash, "g", false, false, false)->type,
            tov_link_hash_defined);
}

TEST_F(ElfTableAddTest, ManyVersionAliasesCostLinearTime) {
  // 30,000 symbols f<i>@V1 each with its bare alias f<i>: every bare name
  // becomes indirect and every slot of a bare name leads to its versioned
  // entry, without a walk of all slots per alias.
  const int n = 30000;
  std::string syms;
  for (int i = 0; i < n; ++i) {
    // Steps of 4 give each pair a value of its own, so a bare name can match only its own
    // versioned symbol. The largest, 4 * 29999 = 119996, still fits in the 0x20000 (131072) bytes
    // of .data.
    std::string v = std::to_string(4 * i);
    syms += "  - { Name: 'f" + std::to_string(i) + "@V1', Section: .data, Value: " + v +
            ", Binding: STB_GLOBAL }\n  - { Name: f" + std::to_string(i) +
            ", Section: .data, Value: " + v + ", Binding: STB_GLOBAL }\n";
  }
  tov *a = open(object("many.o",
                       object_yaml("  - { Name: .data, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC ], "
                                   "Size: 0x20000 }\n",
                                   syms)),
                tov_format_object);
  ASSERT_NE(a, nullptr);
  // Timing starts after the object is built and opened, so only the add is measured, and clock()
  // counts processor time, not waiting.
  const clock_t start = clock();
  ASSERT_TRUE(a->target->add_symbols_to_link(a, &info)) << tov_errmsg(tov_get_error());
  const double seconds = double(clock() - start) / CLOCKS_PER_SEC;
  tov_elf_link_hash_entry **slots = tov_elf_data(a)->sym_hashes;
  for (int i = 0; i < n; ++i) {
    // The symbols were written in pairs, so slot 2i holds the versioned name and slot 2i + 1 its
    // bare alias; both must lead to one entry.
    ASSERT_EQ(slots[2 * i + 1], slots[2 * i]) << i;
    ASSERT_EQ(slots[2 * i]->generic.type, tov_link_hash_defined) << i;
  }
  // Walking all 60,000 slots for each of the 30,000 aliases would take 1.8 billion steps, which is
  // what the bound is there to catch.
  EXPECT_LT(seconds, 0.5) << "adding took " << seconds << " s";
}

class ElfArchiveTest : public ElfAddTest {
 protected:
  // Changes into the directory so that members are given by plain file name, in the order listed.
  // The "s" in the default flags writes the symbol map that the search needs; a test passes "rcS"
  // to leave it out. The archive name is fixed, so a second call in one test works on the same
  // archive.
  std::string archive(const std::vector<std::string> &members, const char *flags = "rcs") {
    std::string a = dir + "/lib.a", cmd = std::string("cd '") + dir + "' && llvm-ar " + flags +
                                          " lib.a";
    for (const std::string &m : members) cmd += " " + m;
    EXPECT_EQ(run(cmd), 0);
    return a;
  }
  tov *main_object(const std::string &symbols) {
    return open(object("main.o", object_yaml(kData, symbols)), tov_format_object);
  }
};

// One 4-byte global in .data. The type matters to the search, because a common is replaced by a
// data definition but not by a function.
std::string defines(const char *name, const char *type = "STT_OBJECT") {
  return object_yaml(kData, std::string("  - { Name: ") + name +
                                ", Section: .data, Type: " + type +
                                ", Size: 4, Binding: STB_GLOBAL }\n");
}

TEST_F(ElfArchiveTest, PassesRepeatUntilNothingNewAndWeakRefsPullNothing) {
  // The member order is chosen so that one pass is not enough. c.o stands before b.o, but deep is
  // first referenced by b.o, so c.o can load only when the map is gone through again; hence the
  // expected order b.o, i.o, c.o.
  object("c.o", defines("deep"));
  object("b.o", object_yaml(kData, "  - { Name: top, Section: .data, Binding: STB_GLOBAL }\n"
                                   "  - { Name: deep, Binding: STB_GLOBAL }\n"));
  object("w.o", defines("weakly"));
  object("f.o", defines("fn", "STT_FUNC"));
  object("i.o", defines("data"));
  tov *lib = open(archive({"c.o", "w.o", "b.o", "f.o", "i.o"}), tov_format_archive);
  tov *m = main_object("  - { Name: top, Binding: STB_GLOBAL }\n"
                       "  - { Name: weakly, Binding: STB_WEAK }\n"
                       "  - { Name: fn, Index: SHN_COMMON, Value: 4, Size: 4, Binding: STB_GLOBAL }\n"
                       "  - { Name: data, Index: SHN_COMMON, Value: 4, Size: 4, Binding: STB_GLOBAL }\n");
  ASSERT_TRUE(lib && m);
  int merges = 0;
  // A lambda converts to a plain function pointer only if it captures nothing, so the counter is
  // reached through a static pointer.
  static int *merge_count;
  merge_count = &merges;
  tov_smart_io_merge_hook = [](tov_link_info *) { ++*merge_count; };
  // The main object goes first, because the search only loads members for names the table already
  // wants.
  ASSERT_TRUE(m->target->add_symbols_to_link(m, &info));
  ASSERT_TRUE(lib->target->add_symbols_to_link(lib, &info)) << tov_errmsg(tov_get_error());
  // Three members are loaded over more than one pass, yet the hook runs once for the search.
  EXPECT_EQ(merges, 1);
  std::vector<std::string> want = {"b.o:top", "i.o:data", "c.o:deep"};
  EXPECT_EQ(g_archive_loads, want);
  EXPECT_EQ(entry("weakly")->type, tov_link_hash_undefweak);
  // The member offers fn as a function, which does not pull it in for a data common, so the common
  // stays.
  EXPECT_EQ(entry("fn")->type, tov_link_hash_common);
  EXPECT_EQ(entry("data")->type, tov_link_hash_defined);
  // Searching again loads nothing twice.
  g_archive_loads.clear();
  ASSERT_TRUE(lib->target->add_symbols_to_link(lib, &info));
  EXPECT_TRUE(g_archive_loads.empty());
}

TEST_F(ElfArchiveTest, FloatAbiFilterLeavesAMemberOutOfThePass) {
  object("x.o", defines("x"));
  tov *lib = open(archive({"x.o"}), tov_format_archive);
  tov *m = main_object("  - { Name: x, Binding: STB_GLOBAL }\n");
  ASSERT_TRUE(lib && m);
  // Returning 0 keeps the member out, but the search itself still succeeds and x simply stays
  // undefined.
  tov_float_abi_hook = [](const char *, tov *, tov_link_info *) { return 0; };
  ASSERT_TRUE(m->target->add_symbols_to_link(m, &info));
  ASSERT_TRUE(lib->target->add_symbols_to_link(lib, &info));
  EXPECT_TRUE(g_archive_loads.empty());
  EXPECT_EQ(entry("x")->type, tov_link_hash_undefined);
  // The refusal is not remembered. With the hook now accepting, a second search of the same
  // archive loads the member.
  tov_float_abi_hook = [](const char *, tov *, tov_link_info *) { return 1; };
  ASSERT_TRUE(lib->target->add_symbols_to_link(lib, &info));
  EXPECT_EQ(entry("x")->type, tov_link_hash_defined);
}

TEST_F(ElfArchiveTest, CommonsMetByCommonsOfAMemberReadItsSymbolsOnce) {
  // The link has 6,000 commons; one member has the same names as commons
  // too, but defines the last one as data.  Only that name pulls the
  // member in, and the member's symbol table is not read again for every
  // one of its map names.
  const int n = 6000;
  // The 5,999 names c0 to c5998 are commons in both objects. Only c5999 differs, being data in the
  // member and a common in the main object.
  std::string commons;
  for (int i = 0; i < n - 1; ++i)
    commons += "  - { Name: c" + std::to_string(i) +
               ", Index: SHN_COMMON, Value: 4, Size: 4, Binding: STB_GLOBAL }\n";
  const std::string last = "c" + std::to_string(n - 1);
  object("m.o", object_yaml(kData, commons + "  - { Name: " + last +
                                       ", Section: .data, Type: STT_OBJECT, Size: 4, "
                                       "Binding: STB_GLOBAL }\n"));
  tov *lib = open(archive({"m.o"}), tov_format_archive);
  tov *m = open(object("main.o", object_yaml("", commons + "  - { Name: " + last +
                                                     ", Index: SHN_COMMON, Value: 4, Size: 4, "
                                                     "Binding: STB_GLOBAL }\n")),
                tov_format_object);
  ASSERT_TRUE(lib && m);
  ASSERT_TRUE(m->target->add_symbols_to_link(m, &info));
  const clock_t start = clock();
  ASSERT_TRUE(lib->target->add_symbols_to_link(lib, &info)) << tov_errmsg(tov_get_error());
  const double seconds = double(clock() - start) / CLOCKS_PER_SEC;
  ASSERT_EQ(g_archive_loads.size(), 1u);
  // The name recorded with the load shows that the data definition pulled the member in, not one
  // of the commons ahead of it in the map.
  EXPECT_NE(g_archive_loads[0].find(":" + last), std::string::npos) << g_archive_loads[0];
  EXPECT_EQ(entry(last.c_str())->type, tov_link_hash_defined);
  EXPECT_EQ(entry("c0")->type, tov_link_hash_common);
  // Reading the member's 6,000 symbols again for each of its 6,000 map names would mean 36 million
  // symbol reads.
  EXPECT_LT(seconds, 0.5) << "the search took " << seconds << " s";
}

TEST_F(ElfArchiveTest, ArchiveWithoutMapFailsAndDefaultVersionNamesAreFound) {
  object("x.o", defines("x"));
  // The capital S keeps llvm-ar from writing a symbol map, and the search must fail with its own
  // error instead of finding nothing.
  tov *lib = open(archive({"x.o"}, "rcS"), tov_format_archive);
  ASSERT_NE(lib, nullptr);
  EXPECT_FALSE(lib->target->add_symbols_to_link(lib, &info));
  EXPECT_EQ(tov_get_error(), tov_error_no_armap);

  // Creates the name in the table, since the lookup tests below only ask for names that are
  // already there.
  tov_link_hash_entry *h = tov_link_hash_lookup(info.hash, "sym", true, true, false);
  ASSERT_NE(h, nullptr);
  // "sym@@V1" itself is not in the table, so the search falls back to shorter forms and finds the
  // bare name.
  EXPECT_EQ(_tov_elf_find_archive_symbol(lib, &info, "sym@@V1"), h);
  tov_link_hash_entry *v = tov_link_hash_lookup(info.hash, "sym@V1", true, true, false);
  // With both short forms present, the one that keeps the version wins over the bare name.
  EXPECT_EQ(_tov_elf_find_archive_symbol(lib, &info, "sym@@V1"), v);
  // A single @ marks a version that is not the default, so it is not shortened to "sym" even
  // though that entry exists.
  EXPECT_EQ(_tov_elf_find_archive_symbol(lib, &info, "sym@V2"), nullptr);
  EXPECT_EQ(_tov_elf_find_archive_symbol(lib, &info, "other@@V1"), nullptr);
}

}  // namespace
