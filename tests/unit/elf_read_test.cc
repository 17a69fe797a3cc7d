// The ELF reader against llvm-readelf.
//
// Objects are made at test time (clang for mipsel, llvm-mc, yaml2obj for
// big-endian files, other machines, groups and extended section numbering);
// each is read through the library and every section header, symbol and
// relocation is compared with what llvm-readelf reports for the same file
// (its LLVM output style, which names every field).  The tests skip when
// the tools are missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "lk/vemo_attributes.h"
#include "tests/unit/case_name.h"
#include "tov/elf.h"
#include "tov/format.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"

namespace {

// Runs a shell command and returns what it wrote to standard output; standard error is captured
// where the command redirects it. The status is the raw pclose value, so zero means a clean exit.
// If popen fails, *status is left alone, which is why callers start it at 1: a command that could
// not be started then reads as a failure.
std::string run(const std::string &cmd, int *status = nullptr) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status) *status = st;
  return out;
}

// The answer is kept in a static, with -1 for "not yet probed", so the shell probe runs once per
// process however many tests ask. The commands are joined with &&, so one missing tool makes the
// whole status nonzero.
bool have_tools() {
  static int have = -1;
  if (have < 0) {
    int st = 1;
    run("command -v llvm-readelf && command -v llvm-mc && command -v yaml2obj && "
        "command -v clang >/dev/null 2>&1",
        &st);
    have = st == 0;
  }
  return have == 1;
}

// Owns a scratch directory for as long as the object lives. Hand it on by reference: the
// destructor of a copy would delete the directory while the original still uses it.
struct temp_dir {
  std::string path;
  temp_dir() {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/elf_read_test.XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~temp_dir() { run("rm -rf '" + path + "'"); }
  std::string write(const std::string &name, const std::string &text) const {
    std::string p = path + "/" + name;
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before the path is returned and a tool opens it.
    std::ofstream(p) << text;
    return p;
  }
  // A descriptor keeps the pointer to the name it was opened with, so a
  // name handed to it must outlive it: the directory holds such names.
  const std::string &keep(std::string name) { return kept.emplace_back(std::move(name)); }
  // A deque, because adding at its end leaves references to the earlier strings valid. A vector
  // would move its strings when it grows, and a pointer into a short name could then dangle.
  std::deque<std::string> kept;
};

// One "Key: value" block of llvm-readelf's LLVM style.
struct block {
  // Key to value text, without the spaces after the colon. If a key comes twice in one block, the
  // later value replaces the earlier one.
  std::map<std::string, std::string> fields;
  // An absent key gives an empty string, which num() turns into 0 and paren() into all ones.
  std::string get(const std::string &k) const {
    auto it = fields.find(k);
    return it == fields.end() ? "" : it->second;
  }
};

// Base 0 takes hexadecimal with 0x as well as decimal, and parsing stops at the first character
// that is not a digit. A minus sign is accepted too: "-8" becomes 2^64 - 8, which is -8 again once
// cast to int32_t, as the addend comparison does.
uint64_t num(const std::string &s) { return std::strtoull(s.c_str(), nullptr, 0); }
// "name (123)" -> 123; "Foo (0x12)" -> 0x12.
uint64_t paren(const std::string &s) {
  // The search runs from the right, so parentheses inside a name do no harm: "f(int) (12)" gives
  // 12. Text without a pair gives all ones, so that a missing number is not mistaken for a plain
  // zero.
  size_t a = s.rfind('('), b = s.rfind(')');
  if (a == std::string::npos || b == std::string::npos) return ~0ull;
  return num(s.substr(a + 1, b - a - 1));
}
// The counterpart of paren(): "name (123)" gives "name". An entry without a name is just "(0)",
// and text that starts with a parenthesis gives the empty string.
std::string before_paren(const std::string &s) {
  if (!s.empty() && s[0] == '(') return "";
  size_t a = s.rfind(" (");
  std::string r = a == std::string::npos ? s : s.substr(0, a);
  while (!r.empty() && r.back() == ' ') r.pop_back();
  return r;
}

// What llvm-readelf printed, in its order. Position matters: sections[i] is compared with header
// i, and symbols[0] is the null symbol. The map is ordered, so relocation tables are visited by
// rising section index.
struct readelf_view {
  std::vector<block> sections, symbols;
  // Per relocation section index: its relocations.
  std::map<uint64_t, std::vector<block>> relocs;
};

// Reads the listing line by line as a small state machine. `where` is the list being read,
// `target` the vector that the current block goes to, and `open` says whether a block is being
// filled. If the tool fails, its output is empty and so is the view, which compare_with_readelf
// rejects first thing.
readelf_view parse_readelf(const std::string &path) {
  readelf_view v;
  std::istringstream in(run("llvm-readelf --elf-output-style=LLVM -S -s -r --expand-relocs '" +
                            path + "' 2>/dev/null"));
  std::string line;
  std::vector<block> *target = nullptr;
  block cur;
  bool open = false;
  uint64_t reloc_section = 0;
  std::string where;
  while (std::getline(in, line)) {
    // Strips the indentation. A blank line has no first non-space character, so its own length is
    // used as the start; passing npos to substr would throw.
    std::string t = line.substr(line.find_first_not_of(' ') == std::string::npos
                                    ? line.size()
                                    : line.find_first_not_of(' '));
    if (t == "Sections [") where = "S";
    else if (t == "Symbols [") where = "s";
    else if (t == "Relocations [") where = "r";
    if (t == "Section {" && where == "S") {
      target = &v.sections;
      cur = block();
      open = true;
    } else if (t == "Symbol {" && where == "s") {
      target = &v.symbols;
      cur = block();
      open = true;
    } else if (where == "r" && t.rfind("Section (", 0) == 0) {
      // Relocations are grouped under lines such as "Section (5) .rel.text {". The prefix "Section
      // (" is nine characters long, so num() starts at the 5 and stops at the closing parenthesis.
      reloc_section = num(t.substr(9));
      // Indexing the map creates the entry, so a table that lists no relocations still appears,
      // with an empty vector.
      v.relocs[reloc_section];
    } else if (where == "r" && t == "Relocation {") {
      // The address of a vector inside a std::map stays valid when further tables are inserted, so
      // `target` can be held across lines.
      target = &v.relocs[reloc_section];
      cur = block();
      open = true;
    } else if (open && t == "}") {
      // With the indentation gone, the first lone "}" ends the block. The blocks read here must
      // therefore not contain braces of their own; bracketed lists inside them are harmless, since
      // their "]" has no colon and is ignored.
      target->push_back(cur);
      open = false;
    } else if (open) {
      // Splits at the first colon, so a value may contain colons itself. "Type: SHT_REL (0x9)" is
      // stored under "Type" as "SHT_REL (0x9)", ready for paren().
      size_t c = t.find(':');
      if (c != std::string::npos) {
        std::string val = t.substr(c + 1);
        size_t f = val.find_first_not_of(' ');
        cur.fields[t.substr(0, c)] = f == std::string::npos ? "" : val.substr(f);
      } else if (t.rfind("Flags [", 0) == 0) {
        // Section flags open a list instead of following a colon: "Flags [ (0x3)". Dropping the
        // seven characters of "Flags [" leaves " (0x3)", from which paren() takes the full value;
        // the flag names on the next lines are skipped.
        cur.fields["Flags"] = t.substr(7);
      }
    }
  }
  return v;
}

// Returns a descriptor already recognized as an object, or null after closing one that was not.
// The caller closes what it gets, and must keep `path` alive and unchanged until then, because the
// descriptor holds on to the characters and not a copy.
tov *open_object(const std::string &path) {
  tov *f = tov_open_read(path.c_str(), nullptr);
  if (f == nullptr) return nullptr;
  if (!tov_recognize_format(f, tov_format_object)) {
    tov_close_no_write(f);
    return nullptr;
  }
  return f;
}

// The library keeps reserved indices at the top of the 32-bit range, so 0xfff1 becomes 0xfffffff1
// and cannot be confused with section number 0xfff1. The conversion goes by value alone, so files
// compared this way must not place a symbol in a real section numbered 0xff00 to 0xffff.
uint32_t file_index(uint64_t readelf_index) {
  // readelf prints reserved indices as 16-bit values.
  if (readelf_index >= 0xff00 && readelf_index <= 0xffff)
    return static_cast<uint32_t>(readelf_index - 0x10000);
  return static_cast<uint32_t>(readelf_index);
}

// Compares everything the library read of `path` with llvm-readelf.
void compare_with_readelf(const std::string &path, const char *expect_target) {
  SCOPED_TRACE(path);
  readelf_view v = parse_readelf(path);
  // Without this check, a failed readelf run would leave nothing to compare. Note that the ASSERT
  // macros return from this helper alone; the calling test goes on with its own steps.
  ASSERT_FALSE(v.sections.empty());
  tov *f = open_object(path);
  ASSERT_NE(f, nullptr) << tov_errmsg(tov_get_error());
  EXPECT_STREQ(f->target->name, expect_target);
  tov_elf_obj_data *d = tov_elf_data(f);
  // Equal counts are required before the loop, since it indexes the library's header array with
  // readelf's positions.
  ASSERT_EQ(d->section_count, v.sections.size());

  for (size_t i = 0; i < v.sections.size(); ++i) {
    const block &b = v.sections[i];
    SCOPED_TRACE("section " + std::to_string(i));
    const tov_elf_internal_section_header *h = d->sections[i];
    // The number in parentheses is compared, not the name, so types and flags that readelf has no
    // name for are checked as well.
    EXPECT_EQ(h->sh_type, paren(b.get("Type")));
    EXPECT_EQ(h->sh_flags, paren(b.get("Flags")));
    EXPECT_EQ(h->sh_addr, num(b.get("Address")));
    EXPECT_EQ(h->sh_offset, num(b.get("Offset")));
    EXPECT_EQ(h->sh_size, num(b.get("Size")));
    EXPECT_EQ(h->sh_link, num(b.get("Link")));
    EXPECT_EQ(h->sh_info, num(b.get("Info")));
    EXPECT_EQ(h->sh_addralign, num(b.get("AddressAlignment")));
    EXPECT_EQ(h->sh_entsize, num(b.get("EntrySize")));
    std::string name = before_paren(b.get("Name"));
    uint32_t type = h->sh_type;
    // Sections that the library uses up itself and gives no tov_section: the null entry, the
    // symbol table with its extended indices, the string tables for section and symbol names, and
    // relocation tables that name a target. Another string table such as .dynstr, or a relocation
    // table with sh_info 0, is still expected as an ordinary section.
    bool table = type == SHT_NULL || type == SHT_SYMTAB || type == SHT_SYMTAB_SHNDX ||
                 (type == SHT_STRTAB && (i == d->header.e_shstrndx || i == d->strtab_section)) ||
                 ((type == SHT_REL || type == SHT_RELA) && h->sh_info != 0);
    tov_section *s = tov_elf_section_by_index(f, static_cast<uint32_t>(i));
    if (table) {
      EXPECT_EQ(s, nullptr);
      continue;
    }
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s->name), name);
    EXPECT_EQ(s->vma, h->sh_addr);
    // A group's relocation members have no section of their own and do
    // not count in its size.
    if (type == SHT_GROUP) EXPECT_LE(s->size, h->sh_size);
    else EXPECT_EQ(s->size, h->sh_size);
    EXPECT_EQ(s->filepos, h->sh_offset);
    // The library stores the alignment as an exponent: 4 becomes 2 and 16 becomes 4. ELF treats 0
    // and 1 alike as "no constraint", and both must give exponent 0.
    EXPECT_EQ(uint64_t{1} << s->alignment_power,
              h->sh_addralign ? std::max<uint64_t>(h->sh_addralign, 1) : 1);
    EXPECT_EQ(tov_elf_section_data_of(s)->this_idx, i);
  }

  // The bound is a size in bytes for an array of symbol pointers, not a count. It stays above zero
  // even for a file without symbols.
  int64_t bound = f->target->symtab_size_bound(f);
  ASSERT_GT(bound, 0);
  // This vector has to live until the relocations are checked, because each relocation refers to
  // its symbol through a slot in this array.
  std::vector<tov_symbol *> syms(static_cast<size_t>(bound) / sizeof(tov_symbol *) + 1);
  int32_t n = f->target->read_symbol_table(f, syms.data());
  ASSERT_GE(n, 0);
  // The library leaves out the null symbol at index 0 while readelf lists it, hence the one extra.
  // A file with no symbol table has no null symbol either, and both sides are then zero.
  ASSERT_EQ(static_cast<size_t>(n) + (v.symbols.empty() ? 0 : 1), v.symbols.size());
  for (int32_t i = 0; i < n; ++i) {
    const block &b = v.symbols[static_cast<size_t>(i) + 1];
    SCOPED_TRACE("symbol " + std::to_string(i + 1));
    // The cast depends on the generic symbol sitting at the very start of tov_elf_symbol. The
    // values compared below come from the ELF record inside it, not from the generic fields, which
    // the library may have adjusted.
    auto *es = reinterpret_cast<tov_elf_symbol *>(syms[i]);
    const tov_elf_internal_symbol &is = es->internal_elf_sym;
    EXPECT_EQ(std::string(syms[i]->name), before_paren(b.get("Name")));
    EXPECT_EQ(is.st_value, num(b.get("Value")));
    EXPECT_EQ(is.st_size, num(b.get("Size")));
    EXPECT_EQ(elf_st_bind(is.st_info), paren(b.get("Binding")));
    EXPECT_EQ(elf_st_type(is.st_info), paren(b.get("Type")));
    EXPECT_EQ(is.st_shndx, file_index(paren(b.get("Section"))));
    // Leaves out undefined symbols, reserved indices (which lie far above section_count in their
    // 32-bit form) and sections that have no tov_section. For the rest, the symbol must point at
    // the very section object that the index lookup returns.
    if (is.st_shndx != 0 && is.st_shndx < d->section_count &&
        tov_elf_section_by_index(f, is.st_shndx) != nullptr) {
      EXPECT_EQ(syms[i]->section, tov_elf_section_by_index(f, is.st_shndx));
    }
  }

  // Expected entries per target section: REL tables first, then RELA.
  std::map<uint32_t, std::vector<std::pair<const block *, bool>>> expected;
  // One section may have both a REL and a RELA table, and the library returns them as one list
  // with REL first. Two passes over the tables rebuild that order whatever their order in the
  // file.
  for (int pass = 0; pass < 2; ++pass)
    for (auto &[index, list] : v.relocs) {
      const tov_elf_internal_section_header *h = d->sections[index];
      if ((h->sh_type == SHT_RELA) != (pass == 1)) continue;
      // The pointers refer to blocks inside v.relocs, which is not changed from here on, so they
      // stay valid. The flag records whether the entry carries its own addend.
      for (const block &b : list) expected[h->sh_info].push_back({&b, pass == 1});
    }
  for (auto &[target_index, list] : expected) {
    SCOPED_TRACE("relocations of section " + std::to_string(target_index));
    tov_section *s = tov_elf_section_by_index(f, target_index);
    ASSERT_NE(s, nullptr);
    int64_t rbound = f->target->reloc_vector_size(f, s);
    std::vector<tov_reloc_entry *> rel(static_cast<size_t>(rbound) / sizeof(void *) + 1);
    int32_t rn = f->target->read_section_relocs(f, s, rel.data(), syms.data());
    ASSERT_EQ(static_cast<size_t>(rn), list.size());
    for (int32_t i = 0; i < rn; ++i) {
      const block &b = *list[static_cast<size_t>(i)].first;
      // The raw file offset can be compared directly because the inputs are relocatable objects.
      // In an executable the library subtracts the section's address, as the test on
      // section-relative values further down shows.
      EXPECT_EQ(rel[i]->address, num(b.get("Offset")));
      // Index 0 means "no symbol", which the library expresses with the absolute section's slot.
      // Otherwise the distance from the start of `syms`, plus one for the omitted null symbol, is
      // the file's index: a slot at position 2 is symbol 3.
      uint64_t symindex = paren(b.get("Symbol"));
      if (symindex == 0) EXPECT_EQ(rel[i]->symbol_slot, tov_abs_section.symbol_slot);
      else EXPECT_EQ(rel[i]->symbol_slot - syms.data() + 1, static_cast<long>(symindex));
      // A RELA addend is compared in its low 32 bits, so -8 and 0xfffffff8 count as equal. A REL
      // entry has no addend field, since its addend sits in the section contents, so the library
      // must report 0.
      if (list[static_cast<size_t>(i)].second)
        EXPECT_EQ(static_cast<int32_t>(rel[i]->addend), static_cast<int32_t>(num(b.get("Addend"))));
      else
        EXPECT_EQ(rel[i]->addend, 0u);
      // MIPS objects get their MIPS descriptions; other machines the
      // generic vectors' placeholder.
      if (std::strcmp(f->target->name, "elf32-tradlittlemips") == 0)
        EXPECT_EQ(rel[i]->howto->type, paren(b.get("Type")));
      else
        EXPECT_STREQ(rel[i]->howto->name, "UNKNOWN");
    }
  }
  tov_close_no_write(f);
}

// The fixture object is built anew for each test, and so is its directory, so fixed names such as
// a.o do not clash between tests. The directory goes when the fixture is destroyed, after the test
// body has finished.
class ElfRead : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests need no check of their own.
    if (!have_tools()) GTEST_SKIP() << "LLVM tools not found";
  }
  temp_dir dir;
};

// Gives the compiler a spread of symbol kinds: initialized data, a weak and a common variable, an
// undefined external function, a constant string, and a function placed in a section of its own.
const char kMipsC[] = R"(
int counter = 3;
static int hidden;
__attribute__((weak)) int weak_one;
int common_one __attribute__((common));
extern int ext(int);
const char greeting[] = "hello";
__attribute__((section(".text.hot"))) int hot(int x) { return ext(x) + counter + hidden; }
int main(void) { return hot(greeting[1]) + weak_one + common_one; }
)";

TEST_F(ElfRead, ClangMipselObjectMatchesReadelf) {
  std::string src = dir.write("a.c", kMipsC);
  std::string obj = dir.path + "/a.o";
  int st = 1;
  // -g adds the debugging sections and their relocations, which makes for many more entries to
  // compare than the few functions alone.
  run("clang --target=mipsel-none-elf -fcommon -O1 -g -c '" + src + "' -o '" + obj + "' 2>&1", &st);
  ASSERT_EQ(st, 0);
  compare_with_readelf(obj, "elf32-tradlittlemips");
}

TEST_F(ElfRead, LlvmMcObjectWithGroupsAndRela) {
  // Builds two groups: f_sig is a comdat with two members, g_sig has one member and is not a
  // comdat. The words that refer to f and g put relocations on .text.f, .data.f and .data, two of
  // which are group members themselves.
  std::string src = dir.write("g.s", R"(
        .section .text.f,"axG",@progbits,f_sig,comdat
        .globl f
f:      .long g
        .section .data.f,"awG",@progbits,f_sig,comdat
        .long f
        .section .text.g,"axG",@progbits,g_sig
        .globl g
g:      nop
        .data
        .long f
        .long g
        .bss
        .zero 16
        .section .note.test,"a",@note
        .long 4, 4, 1
        .asciz "abc"
        .long 7
)");
  std::string obj = dir.path + "/g.o";
  int st = 1;
  run("llvm-mc -triple=mipsel -filetype=obj '" + src + "' -o '" + obj + "' 2>&1", &st);
  ASSERT_EQ(st, 0);
  compare_with_readelf(obj, "elf32-tradlittlemips");

  tov *f = open_object(obj);
  ASSERT_NE(f, nullptr);
  tov_section *tf = tov_section_by_name(f, ".text.f");
  tov_section *df = tov_section_by_name(f, ".data.f");
  ASSERT_NE(tf, nullptr);
  ASSERT_NE(df, nullptr);
  EXPECT_STREQ(tov_elf_group_name(tf), "f_sig");
  EXPECT_STREQ(tov_elf_group_name(df), "f_sig");
  EXPECT_TRUE(f->target->is_group_section(f, tf));
  // The two members form one circular list.
  EXPECT_EQ(tov_elf_section_data_of(tov_elf_section_data_of(tf)->next_in_group)->next_in_group,
            tf);
  tov_section *group = tov_elf_section_data_of(tf)->sec_group;
  ASSERT_NE(group, nullptr);
  // SEC_LINK_ONCE is expected here because f_sig was declared comdat.
  EXPECT_TRUE(group->flags & SEC_LINK_ONCE);
  EXPECT_TRUE(group->flags & SEC_GROUP);
  EXPECT_STREQ(tov_elf_group_name(tov_section_by_name(f, ".text.g")), "g_sig");
  // A note section is read but not allocated.
  tov_section *note = tov_section_by_name(f, ".note.test");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->flags & (SEC_ALLOC | SEC_LOAD), 0u);
  EXPECT_TRUE(note->flags & SEC_DEBUGGING);
  // The headers outlast the recognition's scratch copy: a program-data
  // section's header is its own copy, a relocation table's header is the
  // file's entry for the table, and each entry still says what was read.
  tov_elf_obj_data *d = tov_elf_data(f);
  int relocation_tables = 0;
  // Starts at 1 because header 0 is the null entry, which would fail the type check below.
  for (uint32_t i = 1; i < d->section_count; ++i) {
    tov_elf_internal_section_header *h = d->sections[i];
    ASSERT_NE(h, nullptr);
    EXPECT_NE(h->sh_type, uint32_t{SHT_NULL}) << i;
    if (h->sh_type == SHT_PROGBITS && h->section != nullptr) {
      EXPECT_EQ(h, &tov_elf_section_data_of(h->section)->this_hdr) << i;
    }
    if (h->sh_type == SHT_REL || h->sh_type == SHT_RELA) {
      tov_section *target = tov_elf_section_by_index(f, h->sh_info);
      ASSERT_NE(target, nullptr) << i;
      tov_elf_section_data *tsd = tov_elf_section_data_of(target);
      EXPECT_EQ(h->sh_type == SHT_REL ? tsd->rel.hdr : tsd->rela.hdr, h) << i;
      EXPECT_EQ(target->rel_filepos, h->sh_offset) << i;
      ++relocation_tables;
    }
  }
  // The source places relocations on three sections, .text.f, .data.f and .data, so at least three
  // tables must have gone through the checks above. Without this, the loop could pass without
  // seeing any.
  EXPECT_GE(relocation_tables, 3);
  tov_close_no_write(f);
}

// Starts a yaml2obj document and ends inside the FileHeader mapping. Text appended next can add
// more header lines, indented by two spaces; the first unindented key, such as "Sections:", ends
// the header.
std::string yaml_header(const char *data, const char *machine, const char *type = "ET_REL") {
  return std::string("--- !ELF\nFileHeader:\n  Class: ELFCLASS32\n  Data: ") + data +
         "\n  Type: " + type + "\n  Machine: " + machine + "\n";
}

TEST_F(ElfRead, BigEndianOtherMachineWithRela) {
  std::string y = yaml_header("ELFDATA2MSB", "EM_PPC") + R"(Sections:
  - Name: .text
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    AddressAlign: 4
    Content: "0000000000000000"
  - Name: .rela.text
    Type: SHT_RELA
    Link: .symtab
    Info: .text
    Relocations:
      - Offset: 0x4
        Symbol: foo
        Type: R_PPC_ADDR32
        Addend: -8
  - Name: .data
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    Address: 0x1000
    Content: "01020304"
Symbols:
  - Name: foo
    Section: .data
    Value: 0x1000
    Binding: STB_GLOBAL
    Type: STT_OBJECT
    Size: 4
  - Name: abs
    Index: SHN_ABS
    Value: 0x1234
    Binding: STB_GLOBAL
  - Name: com
    Index: SHN_COMMON
    Value: 4
    Size: 16
    Binding: STB_GLOBAL
)";
  std::string obj = dir.path + "/be.o";
  int st = 1;
  // dir.write runs while the command string is being built, so the YAML file exists by the time
  // the shell starts.
  run("yaml2obj '" + dir.write("be.yaml", y) + "' -o '" + obj + "' 2>&1", &st);
  ASSERT_EQ(st, 0);
  compare_with_readelf(obj, "elf32-big");
  tov *f = open_object(obj);
  ASSERT_NE(f, nullptr);
  std::vector<tov_symbol *> syms(8);
  // Three symbols, as the null symbol is not counted. The buffer of eight leaves ample room for
  // them and the terminator.
  ASSERT_EQ(f->target->read_symbol_table(f, syms.data()), 3);
  EXPECT_EQ(syms[1]->section, &tov_abs_section);
  EXPECT_EQ(syms[2]->section, &tov_com_section);
  // The file keeps 4 in st_value, which for a common symbol is its alignment, and 16 in st_size.
  // The generic symbol reports the size.
  EXPECT_EQ(syms[2]->value, 16u);  // a common symbol's value is its size
  EXPECT_TRUE(syms[0]->flags & TOVSYM_GLOBAL);
  // A common symbol is told by its section, not by the global flag, although its binding in the
  // file is STB_GLOBAL.
  EXPECT_FALSE(syms[2]->flags & TOVSYM_GLOBAL);
  tov_close_no_write(f);
}

TEST_F(ElfRead, ExtendedSectionNumbering) {
  // 66000 sections, each with a symbol: e_shnum, e_shstrndx and symbol
  // indices all go through their escapes.
  std::string s;
  for (int i = 0; i < 66000; ++i) {
    s += ".section .s" + std::to_string(i) + ",\"a\"\n";
    // One section in a thousand gets a symbol: i = 999, 1999 and so on up to 65999, 66 in all. The
    // last two, 64999 and 65999, lie on either side of 0xff00 (65280), so both the plain and the
    // extended index form occur, while no symbol falls in the range that file_index() takes as
    // reserved.
    if (i % 1000 == 999) s += ".globl x" + std::to_string(i) + "\nx" + std::to_string(i) + ": .byte 1\n";
  }
  std::string obj = dir.path + "/many.o";
  int st = 1;
  run("llvm-mc -triple=mipsel -filetype=obj '" + dir.write("many.s", s) + "' -o '" + obj + "' 2>&1",
      &st);
  ASSERT_EQ(st, 0);
  compare_with_readelf(obj, "elf32-tradlittlemips");
  tov *f = open_object(obj);
  ASSERT_NE(f, nullptr);
  // A count of 0xff00 or more does not fit the 16-bit header field, so ELF stores it in section
  // header 0. The value seen here has to be the real count, not the escape.
  EXPECT_GT(tov_elf_data(f)->header.e_shnum, 0xff00u);
  EXPECT_NE(tov_elf_data(f)->symtab_shndx_section, 0u);
  tov_close_no_write(f);
}

// ---------------------------------------------------------------------
// Messages for odd inputs and refusals of bad ones.

std::string g_messages;
// Takes the place of the library's error handler and appends each message, with a newline, to
// g_messages, where tests search it as text.
void capture_handler(const char *fmt, ...) {
  char expanded[1200];
  va_list ap;
  va_start(ap, fmt);
  // The argument list is passed by address, so arguments used up while the format is expanded are
  // not seen again by vsnprintf, which formats what is left with the rewritten string. If the
  // expansion fails, the message is dropped.
  if (_tov_expand_section_and_file(fmt, &ap, expanded, sizeof expanded)) {
    char out[2000];
    // A longer message is cut to 1999 characters plus the terminator.
    vsnprintf(out, sizeof out, expanded, ap);
    g_messages += out;
    g_messages += '\n';
  }
  va_end(ap);
}

// Captures messages for the length of a scope: the constructor swaps in the handler and empties
// the buffer, the destructor puts the earlier handler back. Create it before the library call
// whose messages matter, and do not nest two, since the inner one clears what the outer one has
// gathered.
struct captured {
  tov_error_handler_fn old;
  captured() : old(tov_install_error_handler(capture_handler)) { g_messages.clear(); }
  ~captured() { tov_install_error_handler(old); }
};

// One malformed or odd file with its expected outcome. A case marked tov_error_no_error must be
// recognized but may still print a message, then or when its tables are read. A null message means
// that the output is not checked.
struct bad_case {
  const char *name;
  const char *yaml;       // after the file header
  const char *header_extra;  // more FileHeader lines
  tov_error error;        // tov_error_no_error: accepted
  const char *message;    // a line the library prints, or null
};

// Several values sit just past a limit. An sh_info of 0x20000000 times an entry size of 16 is
// 2^33, too large for 32 bits. Two 32-byte program headers at 0xffffffe8 end beyond 4 GiB, as do
// section headers at 0xfffffff0. The name offset 0x7000 is the 28672 in its message, and the five
// version entries face three symbols because the null symbol counts beside a and b.
const bad_case kBadCases[] = {
    {"section past the end of the file",
     "Sections:\n  - Name: .data\n    Type: SHT_PROGBITS\n    Flags: [ SHF_ALLOC ]\n"
     "    Content: \"00\"\n    ShOffset: 0x100000\n",
     "", tov_error_file_truncated, "section [index 1] extends past the end of the file"},
    {"section size past the end of the file",
     "Sections:\n  - Name: .data\n    Type: SHT_PROGBITS\n    Content: \"00\"\n"
     "    ShSize: 0xfffffff0\n",
     "", tov_error_file_truncated, nullptr},
    {"symbol table whose sh_info times entsize overflows",
     "Sections:\n  - Name: .symtab\n    Type: SHT_SYMTAB\n    Info: 0x20000000\n"
     "    EntSize: 16\n    Size: 32\n",
     "", tov_error_bad_value, nullptr},
    {"group signature past its symbol table",
     "Sections:\n  - Name: .group\n    Type: SHT_GROUP\n    Link: .symtab\n    Info: 99\n"
     "    Members:\n      - SectionOrType: GRP_COMDAT\n      - SectionOrType: .text.a\n"
     "  - Name: .text.a\n    Type: SHT_PROGBITS\n    Flags: [ SHF_ALLOC, SHF_GROUP ]\n"
     "Symbols:\n  - Name: s\n",
     "", tov_error_bad_value, nullptr},
    {"program headers of another size", "Sections: []\n", "  EPhEntSize: 20\n  EPhNum: 1\n",
     tov_error_file_not_recognized, nullptr},
    {"section headers of another size", "Sections: []\n", "  EShEntSize: 44\n",
     tov_error_file_not_recognized, nullptr},
    {"string index past its table",
     "Sections:\n  - Name: .data\n    Type: SHT_PROGBITS\n    ShName: 0x7000\n",
     "", tov_error_bad_value, "invalid string offset 28672 >= "},
    {"corrupt string-table index", "Sections:\n  - Name: .data\n    Type: SHT_PROGBITS\n",
     "  EShStrNdx: 0x50\n", tov_error_no_error, "has a corrupt string table index - ignoring"},
    {"two relocation tables for one section",
     "Sections:\n  - Name: .text\n    Type: SHT_PROGBITS\n    Size: 8\n"
     "  - Name: .rel.text\n    Type: SHT_REL\n    Link: .symtab\n    Info: .text\n"
     "    Relocations:\n      - Offset: 0\n        Type: 0\n"
     "  - Name: .rel.text2\n    Type: SHT_REL\n    Link: .symtab\n    Info: .text\n"
     "    Relocations:\n      - Offset: 4\n        Type: 0\n"
     "Symbols: []\n",
     "", tov_error_bad_value, "has more than one relocation section"},
    {"version table not matching the symbol count",
     "Sections:\n  - Name: .dynstr\n    Type: SHT_STRTAB\n"
     "  - Name: .gnu.version\n    Type: SHT_GNU_versym\n    Link: .dynsym\n"
     "    Entries: [ 0, 1, 1, 1, 1 ]\n"
     "DynamicSymbols:\n  - Name: a\n  - Name: b\n",
     "", tov_error_no_error, "version count (5) does not match symbol count (3)"},
    {"note sizes running past the section",
     "Sections:\n  - Name: .note.x\n    Type: SHT_NOTE\n    Content: \"04000000ffff000001000000\"\n",
     "", tov_error_no_error, nullptr},
    {"relocation with an invalid symbol index",
     "Sections:\n  - Name: .text\n    Type: SHT_PROGBITS\n    Size: 8\n"
     "  - Name: .rel.text\n    Type: SHT_REL\n    Link: .symtab\n    Info: .text\n"
     "    Content: \"0000000000050000\"\n"
     "Symbols: []\n",
     "", tov_error_no_error, "relocation 0 has invalid symbol index 5"},
    {"extended index table shorter than the symbol table",
     "Sections:\n  - Name: .text\n    Type: SHT_PROGBITS\n"
     "  - Name: .symtab_shndx\n    Type: SHT_SYMTAB_SHNDX\n    Link: .symtab\n"
     "    Entries: [ 0 ]\n"
     "Symbols:\n  - Name: a\n    Index: SHN_XINDEX\n  - Name: b\n    Index: SHN_XINDEX\n",
     "", tov_error_bad_value, "symbol number 1 references nonexistent SHT_SYMTAB_SHNDX section"},
    {"section headers ending past 4 GiB", "Sections: []\n",
     "  EShOff: 0xfffffff0\n  EShNum: 2\n", tov_error_file_too_big, nullptr},
    {"program headers ending past 4 GiB", "Sections: []\n",
     "  EPhOff: 0xffffffe8\n  EPhNum: 2\n  EPhEntSize: 32\n", tov_error_file_too_big, nullptr},
    {"group member index past the section count",
     "Sections:\n  - Name: .group\n    Type: SHT_GROUP\n    Link: .symtab\n    Info: 1\n"
     "    Members:\n      - SectionOrType: GRP_COMDAT\n      - SectionOrType: 0x999\n"
     "      - SectionOrType: .text.a\n"
     "  - Name: .text.a\n    Type: SHT_PROGBITS\n    Flags: [ SHF_ALLOC, SHF_GROUP ]\n"
     "Symbols:\n  - Name: s\n",
     "", tov_error_file_not_recognized, "invalid SHT_GROUP entry"},
    {"group larger than the file",
     "Sections:\n  - Name: .text.a\n    Type: SHT_PROGBITS\n    Flags: [ SHF_ALLOC, SHF_GROUP ]\n"
     "  - Name: .group\n    Type: SHT_GROUP\n    Link: .symtab\n    Info: 1\n"
     "    Members:\n      - SectionOrType: GRP_COMDAT\n      - SectionOrType: .text.a\n"
     "    ShSize: 0xfffffff0\n"
     "Symbols:\n  - Name: s\n",
     "", tov_error_file_truncated, "Corrupt size field in group section header: 0xfffffff0"},
    // Refused before a buffer is sized from the claimed size (4 GiB here).
    {"symbol table larger than the file",
     "Sections:\n  - Name: .symtab\n    Type: SHT_SYMTAB\n    Link: .strtab\n"
     "    ShSize: 0xfdfffff0\n"
     "Symbols:\n  - Name: s\n",
     "", tov_error_file_truncated, nullptr},
    {"relocation table larger than the file",
     "Sections:\n  - Name: .text\n    Type: SHT_PROGBITS\n    Size: 8\n"
     "  - Name: .rel.text\n    Type: SHT_REL\n    Link: .symtab\n    Info: .text\n"
     "    Relocations:\n      - Offset: 0\n        Type: 0\n    ShSize: 0xfffffff8\n"
     "Symbols: []\n",
     "", tov_error_no_error, nullptr},
};

// GoogleTest finds this overload by argument type and prints the case's name in reports in place
// of the raw bytes of the struct.
void PrintTo(const bad_case &c, std::ostream *os) { *os << c.name; }

// ElfRead brings the scratch directory and the skip when tools are missing; WithParamInterface
// adds GetParam(). ElfRead already derives from testing::Test, so the plain interface is used and
// not TestWithParam.
class ElfBadInput : public ElfRead, public ::testing::WithParamInterface<bad_case> {};

TEST_P(ElfBadInput, RefusedOrReported) {
  const bad_case &c = GetParam();
  // The order matters: the extra lines continue the FileHeader mapping and must come before the
  // first top-level key of the case's own YAML.
  std::string y = yaml_header("ELFDATA2LSB", "EM_MIPS") + c.header_extra + c.yaml;
  std::string obj = dir.path + "/bad.o";
  int st = 1;
  std::string err = run("yaml2obj '" + dir.write("bad.yaml", y) + "' -o '" + obj + "' 2>&1", &st);
  // yaml2obj has to accept the description even though the object it writes is malformed. A
  // failure here means that the case is badly written, not that the library refused it.
  ASSERT_EQ(st, 0) << err;
  // Installed before the file is opened, so that messages printed during recognition are caught
  // along with those from the later reads.
  captured cap;
  tov *f = tov_open_read(obj.c_str(), nullptr);
  // Opening is expected to succeed for these files too; the contents are judged by the recognition
  // step that follows.
  ASSERT_NE(f, nullptr);
  bool ok = tov_recognize_format(f, tov_format_object);
  if (c.error == tov_error_no_error) {
    EXPECT_TRUE(ok) << tov_errmsg(tov_get_error());
    if (ok) {
      // Reading everything must stay inside the file too.
      std::vector<tov_symbol *> syms(64);
      // The limit is in bytes, 64 slots of eight bytes each, matching the vector above. If a table
      // claims more, the read is skipped and the slots stay null.
      if (f->target->symtab_size_bound(f) <= 64 * 8) f->target->read_symbol_table(f, syms.data());
      if (tov_elf_data(f)->dynsymtab_section != 0) f->target->read_dynamic_symbols(f, syms.data());
      for (tov_section *s = f->sections; s != nullptr; s = s->next) {
        int64_t bound = f->target->reloc_vector_size(f, s);
        if (bound < 0) continue;  // a table past the end sizes nothing
        std::vector<tov_reloc_entry *> rel(static_cast<size_t>(bound) / 8 + 1);
        // The result is ignored on purpose: a read may fail on these inputs. What counts is the
        // message it prints, for instance about an invalid symbol index, which is checked below.
        f->target->read_section_relocs(f, s, rel.data(), syms.data());
      }
    }
  } else {
    EXPECT_FALSE(ok);
    EXPECT_EQ(tov_get_error(), c.error) << tov_errmsg(tov_get_error());
  }
  // Checked after the reads, since some messages appear only when symbols or relocations are
  // loaded. The text is matched as a substring, so file names and prefixes do not matter.
  if (c.message != nullptr) {
    EXPECT_NE(g_messages.find(c.message), std::string::npos) << g_messages;
  }
  tov_close_no_write(f);
}

// Turns each table row into a test of its own, named through its `name` member, so a failing case
// can be picked out and run alone.
INSTANTIATE_TEST_SUITE_P(Table, ElfBadInput, ::testing::ValuesIn(kBadCases),
                         case_named_by<&bad_case::name>{});

// ---------------------------------------------------------------------
// Section flags, attributes and notes.

tov *make_yaml_object(temp_dir &dir, const std::string &body,
                      const char *machine = "EM_MIPS", const char *type = "ET_REL",
                      const char *data = "ELFDATA2LSB") {
  // The name is stored in `dir` because the returned descriptor outlives this function and keeps
  // pointing at it. Every call writes the same y.o, so close the previous object before making
  // another in the same test.
  const std::string &obj = dir.keep(dir.path + "/y.o");
  int st = 1;
  std::string err = run("yaml2obj '" +
                            dir.write("y.yaml", yaml_header(data, machine, type) + body) +
                            "' -o '" + obj + "' 2>&1",
                        &st);
  // EXPECT and not ASSERT, because fatal assertions need a function that returns void. After a
  // failure the function carries on and tries to open whatever is there.
  EXPECT_EQ(st, 0) << err;
  return open_object(obj);
}

TEST_F(ElfRead, ProcessorFlagsBecomeAttributes) {
  // Each row gives the raw sh_flags and what should follow: section flags that must all be set,
  // flags that must all be clear, and the attribute mask. Zero in both flag columns, as for .dma
  // and .mem, leaves only the attributes to be checked.
  struct row {
    const char *name;
    const char *type;
    uint32_t sh_flags;
    uint32_t flags_set, flags_clear;
    vemo_attribute_mask mask;
  } rows[] = {
      {".data", "SHT_PROGBITS", 0x3, SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_HAS_CONTENTS, 0,
       VEMO_ATTR_DATA},
      {".persist", "SHT_NOBITS", 0x00800003, SEC_ALLOC, SEC_LOAD | SEC_DATA, VEMO_ATTR_PERSIST},
      {".noload", "SHT_PROGBITS", 0x00200003, SEC_ALLOC | SEC_DATA | SEC_NEVER_LOAD, SEC_LOAD,
       VEMO_ATTR_DATA | VEMO_ATTR_NOLOAD},
      {".ramfunc", "SHT_PROGBITS", 0x04000007, SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS,
       SEC_CODE | SEC_DATA, VEMO_ATTR_RAMFUNC},
      {".near", "SHT_NOBITS", 0x00400003, SEC_ALLOC, SEC_LOAD, VEMO_ATTR_BSS | VEMO_ATTR_NEAR},
      {".kept", "SHT_PROGBITS", 0x10000006, SEC_KEEP | SEC_CODE, 0,
       VEMO_ATTR_CODE | VEMO_ATTR_KEEP},
      {".dma", "SHT_PROGBITS", 0x08100003, 0, 0,
       VEMO_ATTR_DATA | VEMO_ATTR_DMA | VEMO_ATTR_COHERENT},
      {".mem", "SHT_PROGBITS", 0x03080003, 0, 0,
       VEMO_ATTR_MEMORY | VEMO_ATTR_ADDRESS | VEMO_ATTR_REVERSE},
      {".note.a", "SHT_NOTE", 0x2, SEC_READONLY | SEC_DEBUGGING, SEC_ALLOC | SEC_LOAD,
       VEMO_ATTR_INFO},
  };
  std::string body = "Sections:\n";
  for (const row &r : rows)
    body += std::string("  - Name: ") + r.name + "\n    Type: " + r.type +
            "\n    ShFlags: " + std::to_string(r.sh_flags) + "\n    Size: 8\n";
  tov *f = make_yaml_object(dir, body);
  ASSERT_NE(f, nullptr) << tov_errmsg(tov_get_error());
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    tov_section *s = tov_section_by_name(f, r.name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->flags & r.flags_set, r.flags_set);
    EXPECT_EQ(s->flags & r.flags_clear, 0u);
    EXPECT_EQ(vemo_attributes_from_flags(s), r.mask);
    // The output side turns the attributes back into the same bits.
    EXPECT_EQ(tov_elf_section_flags_from_attributes(s), r.sh_flags & 0x1ff80000u);
  }
  tov_close_no_write(f);
}

TEST_F(ElfRead, NotesAndLoadAddresses) {
  tov *f = make_yaml_object(dir, R"(Sections:
  - Name: .note.gnu.build-id
    Type: SHT_NOTE
    Notes:
      - Name: GNU
        Type: 3
        Desc: 0102030405060708090a0b0c0d0e0f1011121314
  - Name: .note.stapsdt
    Type: SHT_NOTE
    Notes:
      - Name: stapsdt
        Type: 3
        Desc: aa
      - Name: stapsdt
        Type: 3
        Desc: bbcc
      - Name: GNU
        Type: 1
        Desc: ff
  - Name: __memory__x
    Type: SHT_PROGBITS
    ShType: SHT_NOTE
    Info: 0x9d000000
    Size: 0
  - Name: .note.odd
    Type: SHT_NOTE
    Content: "00000000000000000000000000"
)");
  ASSERT_NE(f, nullptr) << tov_errmsg(tov_get_error());
  tov_elf_obj_data *d = tov_elf_data(f);
  // The descriptor's forty hex digits make 20 bytes, the last of them 0x14, so size and final byte
  // together show that the whole note was kept.
  ASSERT_EQ(d->build_id_size, 20u);
  EXPECT_EQ(d->build_id[19], 0x14);
  ASSERT_NE(d->stapsdt, nullptr);
  // Notes are put at the front of the list, so the two-byte "bbcc" comes before the one-byte "aa"
  // that precedes it in the file. The GNU note in the same section must not join the list.
  EXPECT_EQ(d->stapsdt->size, 2u);  // the newest first
  ASSERT_NE(d->stapsdt->next, nullptr);
  EXPECT_EQ(d->stapsdt->next->size, 1u);
  EXPECT_EQ(d->stapsdt->next->next, nullptr);
  // For a section with this name prefix the load address comes from sh_info, which the YAML sets
  // to 0x9d000000.
  EXPECT_EQ(tov_section_by_name(f, "__memory__x")->lma, 0x9d000000u);
  // One complete empty note and a stray byte: the note is parsed, then false.
  uint8_t odd[13] = {};
  EXPECT_FALSE(tov_elf_parse_notes(f, odd, sizeof odd, -1));
  // Twelve zero bytes are exactly one note header, three 32-bit words giving name size, descriptor
  // size and type, with nothing after it. That is a complete note, so the parse succeeds.
  EXPECT_TRUE(tov_elf_parse_notes(f, odd, 12, -1));
  // The second word claims a descriptor of 8 bytes, but only 4 of the 16 bytes follow the 12-byte
  // header (12 + 8 = 20), so the parse must fail without reading past the array.
  uint8_t past[16] = {0, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_FALSE(tov_elf_parse_notes(f, past, sizeof past, -1));
  tov_close_no_write(f);
}

TEST_F(ElfRead, ExtendedAttributeSymbolClearsData) {
  tov *f = make_yaml_object(dir, R"(Sections:
  - Name: .foo
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    Size: 4
  - Name: .bar
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    Size: 4
Symbols:
  - Name: __ext_attr_.foo
    Index: SHN_ABS
    Value: 1
  - Name: __ext_attr_.bar
    Index: SHN_ABS
    Value: 2
)");
  ASSERT_NE(f, nullptr) << tov_errmsg(tov_get_error());
  // An absolute symbol named __ext_attr_ plus a section name acts on that section. The value 1
  // takes SEC_DATA away from .foo, while the value 2 leaves .bar as it was.
  EXPECT_FALSE(tov_section_by_name(f, ".foo")->flags & SEC_DATA);
  EXPECT_TRUE(tov_section_by_name(f, ".bar")->flags & SEC_DATA);
  // Closed before the next object is made, because that one is written to the same file.
  tov_close_no_write(f);

  // The symbol table ahead of the sections: those made after the scan.
  f = make_yaml_object(dir, R"(Sections:
  - Name: .symtab
    Type: SHT_SYMTAB
  - Name: .foo
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    Size: 4
  - Name: .bar
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    Size: 4
Symbols:
  - Name: __ext_attr_.foo
    Index: SHN_ABS
    Value: 3
)");
  ASSERT_NE(f, nullptr) << tov_errmsg(tov_get_error());
  // The result must not depend on section order: here the symbol table comes first, so the
  // sections do not exist yet when it is scanned. The value 3 clears SEC_DATA as 1 does, and .bar,
  // which has no such symbol, keeps it.
  EXPECT_FALSE(tov_section_by_name(f, ".foo")->flags & SEC_DATA);
  EXPECT_TRUE(tov_section_by_name(f, ".bar")->flags & SEC_DATA);
  tov_close_no_write(f);
}

// The check that lets a reader of attribute names skip the symbol table:
// where it says the names lack the part, the read itself succeeds, reports
// nothing, gives that many symbols and no such name.
TEST_F(ElfRead, SymbolNamesLackPartAgreesWithTheRead) {
  struct row {
    const char *label;
    const char *yaml;
    // True means that the symbol table may be skipped. False covers more than a name that holds
    // the part: it is also the answer when reading the table would fail or report something, so
    // that the real read takes place and its outcome is not lost.
    bool lacks;
    // The default lets little-endian rows end at `lacks`.
    const char *data = "ELFDATA2LSB";
  } rows[] = {
      {"plain names",
       "Sections:\n  - Name: .text\n    Type: SHT_PROGBITS\n    Flags: [ SHF_ALLOC ]\n"
       "    Size: 4\nSymbols:\n  - { Name: f, Section: .text }\n"
       "  - { Type: STT_SECTION, Section: .text }\n"
       "  - { Name: g, Section: .text, Binding: STB_GLOBAL }\n"
       "  - { Name: u, Binding: STB_GLOBAL }\n",
       true},
      {"no symbols", "Sections:\n  - Name: .text\n    Type: SHT_PROGBITS\nSymbols: []\n", true},
      {"a global's name holds it",
       "Symbols:\n  - { Name: x__ext_attr_y, Index: SHN_ABS, Binding: STB_GLOBAL }\n", false},
      {"a section symbol's section name holds it",
       "Sections:\n  - Name: .a__ext_attr_b\n    Type: SHT_PROGBITS\n"
       "Symbols:\n  - { Type: STT_SECTION, Section: .a__ext_attr_b }\n",
       false},
      {"a name offset past the string table",
       "Symbols:\n  - { Name: f, StName: 0x7fff, Index: SHN_ABS }\n", false},
      {"an extended index without its table",
       "Symbols:\n  - { Name: f, Index: 0xffff }\n", false},
      {"a later name offset past the string table",
       "Symbols:\n  - { Name: f, Index: SHN_ABS }\n  - { Name: g, Index: SHN_ABS }\n"
       "  - { Name: h, StName: 0x7fff, Index: SHN_ABS }\n",
       false},
      {"names from a string table that cannot be read",
       "Sections:\n  - Name: .symtab\n    Type: SHT_SYMTAB\n    Link: .empty\n"
       "  - Name: .empty\n    Type: SHT_STRTAB\n    Size: 0\n"
       "Symbols:\n  - { Name: f, Index: SHN_ABS }\n  - { Name: x__ext_attr_y, Index: SHN_ABS }\n",
       true},
      {"an extended index on the null symbol",
       "Symbols:\n  - { Index: 0xffff }\n  - { Name: f, Index: SHN_ABS }\n", false},
      {"big-endian plain names",
       "Sections:\n  - Name: .text\n    Type: SHT_PROGBITS\n    Flags: [ SHF_ALLOC ]\n"
       "    Size: 4\n  - Name: .data\n    Type: SHT_PROGBITS\nSymbols:\n"
       "  - { Name: f, Section: .text }\n  - { Type: STT_SECTION, Section: .text }\n"
       "  - { Type: STT_SECTION, Section: .data }\n"
       "  - { Name: g, Section: .text, Binding: STB_GLOBAL }\n",
       true, "ELFDATA2MSB"},
      {"big-endian name holding it",
       "Symbols:\n  - { Name: f, Index: SHN_ABS }\n"
       "  - { Name: x__ext_attr_y, Index: SHN_ABS, Binding: STB_GLOBAL }\n",
       false, "ELFDATA2MSB"},
      {"big-endian name offset past the string table",
       "Symbols:\n  - { Name: f, Index: SHN_ABS }\n  - { Name: g, StName: 0x7fff, Index: SHN_ABS }\n",
       false, "ELFDATA2MSB"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    captured cap;
    tov *f = make_yaml_object(dir, r.yaml, "EM_MIPS", "ET_REL", r.data);
    if (f == nullptr) {
      // Refused at recognition (whose own read failed): nothing to skip.
      EXPECT_FALSE(r.lacks);
      continue;
    }
    // Discards what recognition printed, so that the emptiness check below covers the name check
    // alone.
    g_messages.clear();
    // An arbitrary count that none of these files has. When the answer is "lacks", the check must
    // overwrite it with the true number of symbols; if it did not, 12345 would reach the
    // comparison with the read below. The 777 further down does the same for the reused verdict.
    f->symbol_count = 12345;
    const bool lacks = tov_elf_symbol_names_lack(f, "__ext_attr_");
    EXPECT_EQ(lacks, r.lacks);
    EXPECT_EQ(g_messages, "");
    const uint32_t skipped_count = f->symbol_count;
    // The recognition's verdict, reused, agrees.
    f->symbol_count = 777;
    EXPECT_EQ(tov_elf_ext_attr_names_lack(f), r.lacks);
    if (r.lacks) {
      EXPECT_EQ(f->symbol_count, skipped_count);
    }
    std::vector<tov_symbol *> symbols(size_t(f->target->symtab_size_bound(f)) / sizeof(tov_symbol *) + 1);
    int32_t n = f->target->read_symbol_table(f, symbols.data());
    // Only a "lacks" answer makes a promise, so only then is the read held to it: no messages, a
    // count that is not negative and equals the one the check stored, and no name with the part in
    // it. After the other answer the read may fail or report.
    if (lacks) {
      EXPECT_EQ(g_messages, "");
      ASSERT_GE(n, 0);
      EXPECT_EQ(skipped_count, uint32_t(n));
      for (int32_t i = 0; i < n; ++i) EXPECT_EQ(std::strstr(symbols[i]->name, "__ext_attr_"), nullptr);
    }
    tov_close_no_write(f);
  }
}

TEST_F(ElfRead, RelocationsInGenericElfAreRefused) {
  captured cap;
  tov *f = make_yaml_object(dir, R"(Sections:
  - Name: .text
    Type: SHT_PROGBITS
    Size: 8
  - Name: .rel.text
    Type: SHT_REL
    Link: .symtab
    Info: .text
    Relocations:
      - Offset: 0
        Type: 0
Symbols: []
)", "EM_SPARC");
  ASSERT_NE(f, nullptr) << tov_errmsg(tov_get_error());
  EXPECT_STREQ(f->target->name, "elf32-little");
  // The object itself is recognized; the refusal comes when its symbols are added to a link. A
  // SPARC machine number with little-endian data falls to the generic elf32-little vector, and the
  // 2 in the message is the value of EM_SPARC.
  EXPECT_FALSE(f->target->add_symbols_to_link(f, nullptr));
  EXPECT_EQ(tov_get_error(), tov_error_wrong_format);
  EXPECT_NE(g_messages.find(": Relocations in generic ELF (EM: 2)"), std::string::npos)
      << g_messages;
  tov_close_no_write(f);
}

TEST_F(ElfRead, ExecutableSymbolsAndRelocationsAreSectionRelative) {
  tov *f = make_yaml_object(dir, R"(ProgramHeaders:
  - Type: PT_LOAD
    VAddr: 0x9d000000
    PAddr: 0x1d000000
    FirstSec: .text
    LastSec: .text
Sections:
  - Name: .text
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    Address: 0x9d000000
    AddressAlign: 0x1000
    Size: 0x2000
  - Name: .rel.text
    Type: SHT_REL
    Link: .symtab
    Info: .text
    Relocations:
      - Offset: 0x9d000010
        Symbol: f
        Type: 0
Symbols:
  - Name: f
    Section: .text
    Value: 0x9d001000
    Binding: STB_GLOBAL
)", "EM_MIPS", "ET_EXEC");
  ASSERT_NE(f, nullptr) << tov_errmsg(tov_get_error());
  EXPECT_TRUE(f->flags & TOV_EXEC_P);
  tov_section *text = tov_section_by_name(f, ".text");
  // The segment maps virtual 0x9d000000 to physical 0x1d000000 and .text lies at its start, so the
  // load address equals the segment's physical address.
  EXPECT_EQ(text->lma, 0x1d000000u);
  std::vector<tov_symbol *> syms(4);
  ASSERT_EQ(f->target->read_symbol_table(f, syms.data()), 1);
  // In an executable the file stores absolute addresses, and the library subtracts the section's
  // own: 0x9d001000 - 0x9d000000 = 0x1000 for the symbol, and likewise 0x9d000010 gives 0x10 for
  // the relocation.
  EXPECT_EQ(syms[0]->value, 0x1000u);
  std::vector<tov_reloc_entry *> rel(4);
  ASSERT_EQ(f->target->read_section_relocs(f, text, rel.data(), syms.data()), 1);
  EXPECT_EQ(rel[0]->address, 0x10u);
  tov_close_no_write(f);
}

TEST_F(ElfRead, DynamicSymbolsWithVersions) {
  tov *f = make_yaml_object(dir, R"(Sections:
  - Name: .gnu.version_d
    Type: SHT_GNU_verdef
    Flags: [ SHF_ALLOC ]
    Link: .dynstr
    AddressAlign: 4
    Entries:
      - Version: 1
        Flags: 1
        VersionNdx: 1
        Hash: 0
        Names:
          - libx.so
      - VersionNdx: 2
        Names:
          - V1
  - Name: .gnu.version_r
    Type: SHT_GNU_verneed
    Flags: [ SHF_ALLOC ]
    Link: .dynstr
    AddressAlign: 4
    Dependencies:
      - Version: 1
        File: libc.so
        Entries:
          - Name: GLIBC_2.0
            Hash: 1
            Flags: 0
            Other: 3
  - Name: .gnu.version
    Type: SHT_GNU_versym
    Flags: [ SHF_ALLOC ]
    Link: .dynsym
    Entries: [ 0, 2, 3 ]
DynamicSymbols:
  - Name: a
    Binding: STB_GLOBAL
  - Name: b
    Binding: STB_GLOBAL
)", "EM_ARM", "ET_DYN");
  ASSERT_NE(f, nullptr) << tov_errmsg(tov_get_error());
  EXPECT_TRUE(f->flags & TOV_DYNAMIC);
  int64_t bound = f->target->dynamic_symtab_size_bound(f);
  // Two symbols and the closing null pointer make three slots, given in bytes.
  ASSERT_EQ(bound, int64_t{3 * sizeof(tov_symbol *)});
  std::vector<tov_symbol *> dyn(3);
  ASSERT_EQ(f->target->read_dynamic_symbols(f, dyn.data()), 2);
  EXPECT_STREQ(dyn[0]->name, "a");
  EXPECT_TRUE(dyn[0]->flags & TOVSYM_DYNAMIC);
  // The version table has one entry per symbol, the null symbol included, so [ 0, 2, 3 ] gives 2
  // to a and 3 to b. Index 2 is the definition V1, and 3 is the needed GLIBC_2.0, whose vna_other
  // holds the same 3.
  EXPECT_EQ(reinterpret_cast<tov_elf_symbol *>(dyn[0])->version, 2);
  EXPECT_EQ(reinterpret_cast<tov_elf_symbol *>(dyn[1])->version, 3);
  tov_elf_obj_data *d = tov_elf_data(f);
  ASSERT_EQ(d->cverdefs, 2u);
  EXPECT_STREQ(d->verdef[0].vd_nodename, "libx.so");
  EXPECT_STREQ(d->verdef[1].vd_nodename, "V1");
  // The definitions lie in one array and are also chained through vd_nextdef, so code can reach
  // them either way.
  EXPECT_EQ(d->verdef[0].vd_nextdef, &d->verdef[1]);
  ASSERT_EQ(d->cverrefs, 1u);
  EXPECT_STREQ(d->verref[0].vn_filename, "libc.so");
  ASSERT_EQ(d->verref[0].vn_cnt, 1);
  EXPECT_STREQ(d->verref[0].vn_auxptr[0].vna_nodename, "GLIBC_2.0");
  EXPECT_EQ(d->verref[0].vn_auxptr[0].vna_other, 3);
  // The static table is absent: one pointer of room, no symbols.
  EXPECT_EQ(f->target->symtab_size_bound(f), int64_t{sizeof(tov_symbol *)});
  tov_close_no_write(f);
}

TEST_F(ElfRead, ArchiveMembersAreElfObjects) {
  std::string a = dir.path + "/a.o", b = dir.path + "/b.o", lib = dir.path + "/libab.a";
  int st = 1;
  // The commands are joined with &&, so a failure of either assembly or of the archiver shows up
  // in the single status.
  run("llvm-mc -triple=mips -filetype=obj '" +
          dir.write("a.s", ".globl alpha\nalpha: .long 1\n") + "' -o '" + a + "' && llvm-mc "
          "-triple=mips -filetype=obj '" + dir.write("b.s", ".globl beta\nbeta: .long alpha\n") +
          "' -o '" + b + "' && llvm-ar rcs '" + lib + "' '" + a + "' '" + b + "' 2>&1",
      &st);
  ASSERT_EQ(st, 0);
  tov *ar = tov_open_read(lib.c_str(), nullptr);
  ASSERT_NE(ar, nullptr);
  ASSERT_TRUE(tov_recognize_format(ar, tov_format_archive)) << tov_errmsg(tov_get_error());
  // The mips triple is big-endian, and the archive is given the generic big-endian ELF vector.
  EXPECT_STREQ(ar->target->name, "elf32-big");
  int members = 0;
  // Iteration starts with a null member, and each later call passes the member just returned,
  // until null marks the end.
  for (tov *m = ar->target->open_next_member(ar, nullptr); m != nullptr;
       m = ar->target->open_next_member(ar, m)) {
    ASSERT_TRUE(tov_recognize_format(m, tov_format_object)) << tov_errmsg(tov_get_error());
    std::vector<tov_symbol *> syms(8);
    // At least one, since the counts differ: b.o also refers to alpha and so has a symbol more
    // than its own beta.
    ASSERT_GE(m->target->read_symbol_table(m, syms.data()), 1);
    EXPECT_STREQ(syms[0]->name, members == 0 ? "alpha" : "beta");
    ++members;
  }
  EXPECT_EQ(members, 2);
  tov_close_no_write(ar);
}

// ---------------------------------------------------------------------
// Records and conversions without files.

TEST(ElfRecords, SectionIndexEscapes) {
  // A descriptor with nothing set but its target is enough for the record conversions, which take
  // the byte order from the target.
  tov file{};
  file.target = &tov_elf32_little_vec;
  // An index as held in memory, as written to the 16-bit field, and as written to the extended
  // table. Section 0xff00 needs the 0xffff escape although it fits 16 bits, because the file would
  // otherwise read it as reserved. The reserved 0xffffff00 is simply cut to 0xff00.
  struct row {
    uint32_t in_memory;
    uint16_t written;
    uint32_t extended;
  } rows[] = {
      {SHN_ABS, 0xfff1, 0},      {SHN_COMMON, 0xfff2, 0},      {70000, 0xffff, 70000},
      {0xff00, 0xffff, 0xff00},  {0xffffff00, 0xff00, 0},      {5, 5, 0},
  };
  for (const row &r : rows) {
    tov_elf_internal_symbol in{}, back{};
    in.st_shndx = r.in_memory;
    uint8_t ext[16], ix[4] = {};
    tov_elf32_swap_symbol_out(&file, &in, ext, ix);
    // In the 16-byte symbol record the section index is the last two bytes, low byte first for
    // this little-endian target.
    EXPECT_EQ(ext[14] | (ext[15] << 8), r.written);
    ASSERT_TRUE(tov_elf32_swap_symbol_in(&file, ext, ix, &back));
    EXPECT_EQ(back.st_shndx, r.in_memory);
    if (r.written == 0xffff) {
      EXPECT_EQ(uint32_t(ix[0] | ix[1] << 8 | ix[2] << 16 | ix[3] << 24), r.extended);
      // With the escape but no extended entry the real index cannot be known, so the conversion
      // must report failure and not return 0xffff as a section.
      EXPECT_FALSE(tov_elf32_swap_symbol_in(&file, ext, nullptr, &back));
    }
  }
}

TEST(ElfRecords, RelocationsAndHeaders) {
  EXPECT_EQ(elf32_r_sym(0x105), 1u);
  EXPECT_EQ(elf32_r_type(0x105), 5u);
  // The symbol index goes into the upper 24 bits and the type into the low 8. A type wider than
  // that is cut so it cannot spill into the symbol: 0x1ff becomes 0xff, and 0x12345 shifted by 8
  // supplies the rest.
  EXPECT_EQ(elf32_r_info(0x12345, 0x1ff), 0x012345ffu);
  tov file{};
  file.target = &tov_elf32_big_vec;
  tov_elf_internal_reloc r{0x10, 0x105, -4}, back{};
  uint8_t ext[12];
  tov_elf32_swap_rela_out(&file, &r, ext);
  tov_elf32_swap_rela_in(&file, ext, &back);
  EXPECT_EQ(back.r_addend, -4);
  EXPECT_EQ(ext[0], 0);  // big-endian
  EXPECT_EQ(ext[3], 0x10);
  // Reads the same bytes again as a REL record, into the same variable. The conversion has to
  // store 0 as the addend, or the -4 from the RELA read would remain.
  tov_elf32_swap_rel_in(&file, ext, &back);
  EXPECT_EQ(back.r_addend, 0);

  tov_elf_internal_header h{}, hb{};
  // All three values are too large for their 16-bit fields, so their escapes are written: 0 for
  // the section count, 0xffff for the string table index and for the program header count. Reading
  // the header alone gives the escapes back; the true values belong in section header 0, which is
  // not part of this conversion.
  h.e_shnum = 70000;
  h.e_shstrndx = 0xff05;
  h.e_phnum = 0x10000;
  uint8_t eh[52];
  tov_elf32_swap_header_out(&file, &h, eh);
  tov_elf32_swap_header_in(&file, eh, &hb);
  EXPECT_EQ(hb.e_shnum, 0u);
  EXPECT_EQ(hb.e_shstrndx, 0xffffu);
  EXPECT_EQ(hb.e_phnum, 0xffffu);
}

TEST(ElfRecords, SpecialSectionMatching) {
  // The rows show how names match. A known name may be followed by a dot and a suffix, so
  // .text.foo matches and .textfoo does not. The .rel entry also takes a suffix without a dot, but
  // not when the section uses RELA; with the dot, .rel.dyn matches either way.
  struct row {
    const char *name;
    bool rela;
    uint32_t type;  // 0: no match
  } rows[] = {
      {".text.foo", false, SHT_PROGBITS}, {".textfoo", false, 0},   {".relx", false, SHT_REL},
      {".relx", true, 0},                 {".rel.dyn", true, SHT_REL}, {".rela.dyn", false, SHT_RELA},
      {".stack", false, SHT_NOBITS},      {".stabstr", false, SHT_STRTAB},
      {".stab.indexstr", false, SHT_STRTAB}, {".bss", false, SHT_NOBITS}, {".note.x", false, SHT_NOTE},
  };
  for (const row &r : rows) {
    tov_section s{};
    s.name = r.name;
    if (r.rela) s.state |= SEC_STATE_USE_RELA;
    tov file{};
    file.target = &tov_elf32_little_vec;
    const tov_elf_special_section *e = _tov_elf_lookup_special_section(&file, &s);
    // A null result is turned into 0, which is also SHT_NULL, so "no match" can share the type
    // column.
    EXPECT_EQ(e ? e->type : 0u, r.type) << r.name << (r.rela ? " rela" : "");
  }
}

TEST(ElfRecords, NearestFunction) {
  tov file{};
  file.target = &tov_elf32_little_vec;
  tov_section text{};
  text.name = ".text";
  tov_elf_symbol syms[5] = {};
  const char *names[5] = {"a.c", "small", "large", "later", "data"};
  // Worked against these values: `small` covers 0x10 to 0x13 and `large` 0x10 to 0x2f, so the
  // offset 0x14 lies in `large` alone. `later` starts at 0x40 and is picked for 0x44 although it
  // has no function flag.
  uint32_t values[5] = {0, 0x10, 0x10, 0x40, 0x20};
  uint32_t sizes[5] = {0, 4, 0x20, 8, 4};
  uint32_t flags[5] = {TOVSYM_FILE | TOVSYM_LOCAL, TOVSYM_GLOBAL | TOVSYM_FUNCTION,
                       TOVSYM_LOCAL | TOVSYM_FUNCTION, TOVSYM_GLOBAL, TOVSYM_OBJECT};
  tov_symbol *list[6];
  for (int i = 0; i < 5; ++i) {
    syms[i].symbol.name = names[i];
    syms[i].symbol.value = values[i];
    syms[i].symbol.flags = flags[i];
    syms[i].symbol.section = i == 0 ? &tov_abs_section : &text;
    syms[i].internal_elf_sym.st_size = sizes[i];
    list[i] = &syms[i].symbol;
  }
  // The lookups get no count, so the list has to end with a null pointer.
  list[5] = nullptr;
  const char *fn = nullptr, *fname = nullptr;
  // Two functions at one address: the larger wins.
  ASSERT_TRUE(_tov_elf_find_function(&file, &text, list, 0x14, &fname, &fn));
  EXPECT_STREQ(fn, "large");
  EXPECT_STREQ(fname, "a.c");
  // A later symbol at a higher address below the offset replaces it.
  ASSERT_TRUE(_tov_elf_find_function(&file, &text, list, 0x44, &fname, &fn));
  EXPECT_STREQ(fn, "later");
  // Offset 0x4 lies below the first function at 0x10, so there is nothing to report.
  EXPECT_FALSE(_tov_elf_find_function(&file, &text, list, 0x4, &fname, &fn));
  // Preset to a value other than 0 to show that the call stores 0, meaning that the function is
  // known but the line is not.
  uint32_t line = 7;
  ASSERT_TRUE(file.target->find_nearest_line(&file, &text, list, 0x18, &fname, &fn, &line));
  EXPECT_EQ(line, 0u);
}

TEST(ElfRecords, SharedRelocationOperations) {
  tov out{};
  out.target = &tov_elf32_little_vec;
  tov_section input{};
  input.output_offset = 0x100;
  input.size = 0x100;
  tov_symbol plain{}, section_sym{};
  section_sym.flags = TOVSYM_SECTION_SYM;
  tov_reloc_entry e{};
  e.howto = &elf32_generic_howto;
  e.address = 0x10;
  // The fifth argument pair decides the outcome. When output goes to another object file and the
  // symbol is not a section symbol, the hook only moves the address by the section's output
  // offset, 0x10 + 0x100 = 0x110, and the work is done. For a section symbol with a zero addend,
  // or with no output descriptor, it returns "continue" and leaves the address as it was.
  EXPECT_EQ(tov_elf_generic_reloc_hook(&out, &e, &section_sym, nullptr, &input, &out, nullptr),
            tov_reloc_continue);
  EXPECT_EQ(e.address, 0x10u);
  EXPECT_EQ(tov_elf_generic_reloc_hook(&out, &e, &plain, nullptr, &input, &out, nullptr),
            tov_reloc_ok);
  EXPECT_EQ(e.address, 0x110u);
  EXPECT_EQ(tov_elf_generic_reloc_hook(&out, &e, &plain, nullptr, &input, nullptr, nullptr),
            tov_reloc_continue);

  EXPECT_EQ(_tov_elf_map_section_offset(&out, nullptr, &input, 0x10), 0x10);
  input.flags |= SEC_ELF_REVERSE_COPY;
  // In a section copied in reverse, a four-byte word is mirrored from the far end: 0x100 - 0x10 -
  // 4 = 0xec.
  EXPECT_EQ(_tov_elf_map_section_offset(&out, nullptr, &input, 0x10), 0xec);

  // A foreign relocation of a width with no generic code is refused.
  captured cap;
  tov other{};
  other.target = &tov_elf32_big_vec;
  // A relocation counts as foreign when its symbol's owner has a different target from the output
  // file. Giving `plain` a big-endian owner brings that about.
  plain.owner = &other;
  tov_symbol *slot = &plain;
  tov_reloc_howto twenty = elf32_generic_howto;
  twenty.bitsize = 20;
  twenty.name = "R_TWENTY";
  e.symbol_slot = &slot;
  e.howto = &twenty;
  out.filename = "out.elf";
  EXPECT_FALSE(_tov_elf_validate_reloc(&out, &e));
  EXPECT_EQ(tov_get_error(), tov_error_bad_value);
  EXPECT_NE(g_messages.find("unsupported relocation type R_TWENTY"), std::string::npos)
      << g_messages;
  // One of the output's own target passes unchanged.
  plain.owner = &out;
  // The same 20-bit description is accepted now, because no translation is needed when both
  // targets agree.
  EXPECT_TRUE(_tov_elf_validate_reloc(&out, &e));
}

TEST(ElfRecords, LocalLabels) {
  // The prefixes .L, .. and _.L_ mark labels that are local to the assembler's output. The match
  // is exact: _L1 lacks the dot and .l1 has the wrong case. These calls pass no descriptor, so the
  // function must work from the name alone.
  EXPECT_TRUE(_tov_elf_is_local_label_name(nullptr, ".L12"));
  EXPECT_TRUE(_tov_elf_is_local_label_name(nullptr, "..x"));
  EXPECT_TRUE(_tov_elf_is_local_label_name(nullptr, "_.L_x"));
  EXPECT_FALSE(_tov_elf_is_local_label_name(nullptr, "_L1"));
  EXPECT_FALSE(_tov_elf_is_local_label_name(nullptr, ".l1"));
}

}  // namespace
