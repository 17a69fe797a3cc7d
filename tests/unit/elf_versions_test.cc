// Symbol versions of a dynamic output: the assignment walk (script nodes,
// names with one or two '@'), the undefined-version check, the contents
// of .gnu.version_d and .gnu.version_r decoded word by word, and the
// checked reading of a shared input's .gnu.version.  The link table and
// its dynamic object are built directly; no link runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tov/elf-hash.h"
#include "tov/elf-strtab.h"
#include "tov/elf-versions.h"
#include "tov/elf.h"
#include "tov/elflink.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "elf_dynobj_fixture.h"
#include "elf_yaml_inputs.h"
#include "mips_test_util.h"

namespace {

// Serves as a resumable search: a null prev starts at the head of the list, and a previous result
// continues behind it. A caller can thus enumerate equal patterns until null comes back.
// Comparison is exact, without wildcards.
lang_version_pattern *literal_match(lang_version_pattern_head *head, lang_version_pattern *prev,
                                    const char *name) {
  for (lang_version_pattern *p = prev != nullptr ? prev->next : head->list; p != nullptr;
       p = p->next)
    if (std::strcmp(p->pattern, name) == 0) return p;
  return nullptr;
}

// A version tree the test owns.
struct Tree {
  // Deques, because nodes and patterns are linked by raw pointers and tests keep what add()
  // returns. Growing a deque at its end leaves existing elements in place; a vector could move
  // them.
  std::deque<lang_version_node> nodes;
  std::deque<lang_version_pattern> patterns;
  // Appends to the chain in call order. The caller supplies vernum, so it must follow the
  // numbering the test expects from the library; nothing here computes it. The name pointer is
  // stored as given and must outlive the tree.
  lang_version_node *add(const char *name, int32_t vernum) {
    nodes.push_back(lang_version_node{});
    lang_version_node *n = &nodes.back();
    n->name = name;
    n->vernum = vernum;
    n->name_indx = -1;
    n->match = literal_match;
    // The new node is already in the deque, so its predecessor sits at size() - 2. The first node
    // has none.
    if (nodes.size() > 1) nodes[nodes.size() - 2].next = n;
    return n;
  }
  // Prepends: adding "foo" and then "missing" leaves the list as missing, foo.
  void global(lang_version_node *n, const char *text) {
    patterns.push_back(lang_version_pattern{n->globals.list, text, LANG_VERSION_LITERAL});
    n->globals.list = &patterns.back();
  }
  lang_version_node *root() { return nodes.empty() ? nullptr : &nodes.front(); }
};

uint32_t le32(const uint8_t *p) { return tov_read_le32(p); }
// Returns 32 bits so that results compare with unsigned literals without sign warnings. The bytes
// 02 80 give 0x8002.
uint32_t le16(const uint8_t *p) { return p[0] | (p[1] << 8); }

class ElfVersionsTest : public ElfDynobjFixture {
 protected:
  tov_error_handler_fn old_handler = nullptr;

  // The message buffer is shared between tests, so it is emptied first. The capturing handler goes
  // in before make(), so that reports from building the fixture are collected too.
  void SetUp() override {
    mips_test::messages().clear();
    old_handler = tov_install_error_handler(mips_test::capture_error);
    make("dir/libout.so");
  }
  // Releases while the capturing handler is still installed, then puts the saved one back for the
  // next test.
  void TearDown() override {
    release();
    tov_install_error_handler(old_handler);
  }
  // A regular definition (with a dynamic index when `dynamic`).
  tov_elf_link_hash_entry *define(const char *name, bool dynamic = true) {
    auto *h = reinterpret_cast<tov_elf_link_hash_entry *>(
        tov_link_hash_lookup(info.hash, name, true, true, false));
    h->generic.type = tov_link_hash_defined;
    // The absolute section gives the symbol a definition without a section having to be created
    // for it.
    h->generic.def_section = &tov_abs_section;
    h->regular_def = 1;
    if (dynamic) {
      // EXPECT rather than ASSERT: a fatal assertion returns without a value, which this function
      // cannot do.
      EXPECT_TRUE(tov_elf_add_dynamic_symbol(&info, h));
    }
    return h;
  }
  // The .dynamic entries appended so far.
  std::vector<std::pair<uint32_t, uint32_t>> tags() {
    std::vector<std::pair<uint32_t, uint32_t>> v;
    tov_section *s = section(".dynamic");
    // An entry is two words, tag and value. The bound o + 8 <= size ignores a trailing partial
    // entry, and an empty section gives an empty list.
    for (uint64_t o = 0; o + 8 <= s->size; o += 8)
      v.emplace_back(le32(s->contents + o), le32(s->contents + o + 4));
    return v;
  }
  bool assign(Tree &t) {
    // The callback reports trouble through the third member, so the outcome is read from w.failed
    // after the walk and not from a return value.
    tov_elf_version_walk w{&info, t.root(), false};
    tov_link_hash_walk(info.hash, _tov_elf_assign_symbol_version, &w);
    return !w.failed;
  }
};

TEST_F(ElfVersionsTest, NamesWithOneOrTwoAtSigns) {
  Tree t;
  lang_version_node *v1 = t.add("VER_1", 1);
  tov_elf_link_hash_entry *hidden = define("old@VER_1");
  tov_elf_link_hash_entry *dflt = define("new@@VER_1");
  tov_elf_link_hash_entry *bare_hidden = define("odd@");
  tov_elf_link_hash_entry *bare_default = define("even@@");
  ASSERT_TRUE(assign(t));
  EXPECT_EQ(hidden->version_info, v1);
  EXPECT_EQ(hidden->hidden_version, 1u);
  EXPECT_EQ(dflt->version_info, v1);
  EXPECT_EQ(dflt->hidden_version, 0u);
  // Two symbols name VER_1, yet the field is 1: it is a mark and not a count.
  EXPECT_EQ(v1->used, 1);
  // A single '@' with nothing after it hides without a version; two leave
  // the symbol as it was.
  EXPECT_EQ(bare_hidden->version_info, nullptr);
  EXPECT_EQ(bare_hidden->hidden_version, 1u);
  EXPECT_EQ(bare_default->version_info, nullptr);
  EXPECT_EQ(bare_default->hidden_version, 0u);
}

TEST_F(ElfVersionsTest, AVersionWithoutNodeFailsASharedLink) {
  Tree t;
  // The tree knows VER_2 alone, so looking up VER_1 finds nothing. The failure has to show in
  // three places: the walk's flag, the error code and the message, which starts with the output's
  // full name.
  t.add("VER_2", 1);
  define("base@VER_1");
  EXPECT_FALSE(assign(t));
  EXPECT_EQ(tov_get_error(), tov_error_bad_value);
  EXPECT_EQ(mips_test::all_messages(),
            "dir/libout.so: version node not found for symbol base@VER_1\n");
}

TEST_F(ElfVersionsTest, AnExecutableMakesTheMissingNode) {
  info.shared = 0;
  info.executable = 1;
  Tree t;
  t.add("", 0);  // the anonymous node does not count
  t.add("VER_2", 1);
  tov_elf_link_hash_entry *h = define("base@VER_1");
  tov_elf_link_hash_entry *local = define("plain@VER_3", false);
  tov_elf_version_walk w{&info, t.root(), false};
  tov_link_hash_walk(info.hash, _tov_elf_assign_symbol_version, &w);
  ASSERT_FALSE(w.failed);
  // For a definition in the output version_info points to a script node; for a symbol from a
  // shared object it points to a verdef, as in the requirements test below. The cast must match
  // the kind of symbol.
  auto *made = static_cast<lang_version_node *>(h->version_info);
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->name, "VER_1");
  // One counted node (VER_2, number 1) precedes it, so the new one gets 2. Counting the anonymous
  // node as well would give 3.
  EXPECT_EQ(made->vernum, 2);
  EXPECT_EQ(made->used, 1);
  // The created node is linked behind the last one in the chain, although the tree's deque does
  // not hold it.
  EXPECT_EQ(t.nodes[1].next, made);
  // Without a dynamic index nothing is made.
  EXPECT_EQ(local->version_info, nullptr);
}

TEST_F(ElfVersionsTest, ScriptNodesGiveVersionsAndUndefinedOnesAreReported) {
  Tree t;
  lang_version_node *v1 = t.add("VER_1", 1);
  t.global(v1, "foo");
  t.global(v1, "missing");
  tov_elf_link_hash_entry *foo = define("foo");
  ASSERT_TRUE(assign(t));
  EXPECT_EQ(foo->version_info, v1);
  _tov_elf_mark_versioned_patterns(&info, t.root(), 0);
  // "foo" matched through the lookup; "missing" has no definition.
  EXPECT_FALSE(_tov_elf_check_undefined_versions(&info, t.root()));
  EXPECT_EQ(mips_test::all_messages(), "missing: undefined version: VER_1\n");
  // The same unmatched pattern is accepted once the link option permits it; the tree is not
  // changed between the two checks.
  info.allow_undefined_version = 1;
  EXPECT_TRUE(_tov_elf_check_undefined_versions(&info, t.root()));
}

TEST_F(ElfVersionsTest, AVersionedDefinitionMarksItsPattern) {
  Tree t;
  lang_version_node *v1 = t.add("VER_1", 1);
  t.global(v1, "sym");
  define("sym@@VER_1");
  // No assignment walk runs here, so the mark on the pattern can come from this call alone. It has
  // to relate "sym@@VER_1" to the pattern "sym" of node VER_1, and that mark is enough for the
  // check to pass.
  _tov_elf_mark_versioned_patterns(&info, t.root(), 0);
  EXPECT_NE(v1->globals.list->flags & LANG_VERSION_SYMVER, 0);
  EXPECT_TRUE(_tov_elf_check_undefined_versions(&info, t.root()));
}

TEST_F(ElfVersionsTest, DefinitionsOfTheScriptsNodes) {
  Tree t;
  t.add("", 0);
  lang_version_node *weak = t.add("VER_0", 1);  // no patterns, unused
  lang_version_node *v1 = t.add("VER_1", 2);
  t.global(v1, "foo");
  // Set by hand because the assignment walk, which normally does it, is not run. VER_0 stays
  // unused and without patterns and is therefore expected with the weak flag, 2.
  v1->used = 1;
  lang_version_dependency dep{nullptr, weak};
  v1->deps = &dep;
  ASSERT_TRUE(_tov_elf_build_version_definitions(out, &info, nullptr, t.root()));
  tov_section *s = section(".gnu.version_d");
  // A record takes 20 bytes plus 8 for each auxiliary. The base and VER_0 have one auxiliary (28),
  // VER_1 has two, its own name and its dependency (36): 92 bytes in total.
  ASSERT_EQ(s->size, 28u + 28u + 36u);
  const uint8_t *p = s->contents;
  // Expected records in file order. The base definition has index 1 and the output's name without
  // its directory; a node's index is its vernum + 1, so VER_0 gets 2 and VER_1 gets 3.
  struct Def {
    uint32_t flags, index, count, aux, next;
    const char *name;
  } want[] = {{1, 1, 1, 20, 28, "libout.so"}, {2, 2, 1, 20, 28, "VER_0"},
              {0, 3, 2, 20, 0, "VER_1"}};
  uint64_t at = 0;
  tov_elf_strtab *strings = table()->dynamic_strings;
  for (const Def &d : want) {
    SCOPED_TRACE(d.name);
    EXPECT_EQ(le16(p + at), 1u);
    EXPECT_EQ(le16(p + at + 2), d.flags);
    EXPECT_EQ(le16(p + at + 4), d.index);
    EXPECT_EQ(le16(p + at + 6), d.count);
    EXPECT_EQ(le32(p + at + 8), tov_elf_sysv_hash(d.name));
    EXPECT_EQ(le32(p + at + 12), d.aux);
    EXPECT_EQ(le32(p + at + 16), d.next);
    uint32_t name_index = le32(p + at + d.aux);
    // At this stage the name word is an index into the table's entry array and not a byte offset,
    // so it is bounded before it is used as a subscript.
    ASSERT_LT(name_index, strings->size);
    EXPECT_STREQ(strings->array[name_index]->root.string, d.name);
    // Steps through 0, 28 and 56. The last record's link is 0, so the offset stays at 56.
    at += d.next;
  }
  // VER_1's dependency names VER_0 in a second auxiliary.
  EXPECT_EQ(le32(p + 56 + 20 + 4), 8u);
  // add() starts name_indx at -1, so a match also shows that the builder stored VER_0's index
  // before VER_1's dependency used it. The second auxiliary lies at 56 + 28 = 84.
  EXPECT_EQ(le32(p + 56 + 28), static_cast<uint32_t>(weak->name_indx));
  EXPECT_EQ(le32(p + 56 + 28 + 4), 0u);
  EXPECT_EQ(tags(), (std::vector<std::pair<uint32_t, uint32_t>>{{TOV_DT_VERDEF, 0},
                                                                 {TOV_DT_VERDEFNUM, 3}}));
  EXPECT_EQ(tov_elf_data(out)->cverdefs, 3u);
  // The version names are dynamic symbols of their own versions.
  auto *h = reinterpret_cast<tov_elf_link_hash_entry *>(
      tov_link_hash_lookup(info.hash, "VER_1", false, false, false));
  ASSERT_NE(h, nullptr);
  EXPECT_NE(h->dynamic_index, -1);
  EXPECT_EQ(h->version_info, v1);
}

TEST_F(ElfVersionsTest, OnlyAnAnonymousNodeWritesNoDefinitions) {
  Tree t;
  t.add("", 0);
  ASSERT_TRUE(_tov_elf_build_version_definitions(out, &info, nullptr, t.root()));
  EXPECT_NE(section(".gnu.version_d")->flags & SEC_EXCLUDE, 0u);
  EXPECT_TRUE(tags().empty());
}

TEST_F(ElfVersionsTest, RequirementsAreGroupedPerSharedObject) {
  tov *liba = new_mips_elf_output("libs/liba.so");
  tov *libb = new_mips_elf_output("libs/libb.so");
  // liba has a recorded needed name, which must win over its path. libb has none, so its file name
  // "libb.so" is expected instead.
  tov_elf_store_needed_name(liba, "liba.so.1");
  static const char v1[] = "A_1", v2[] = "A_2", b1[] = "B_1";
  tov_elf_internal_verdef defs[3] = {};
  defs[0].vd_tov = liba, defs[0].vd_nodename = v1;
  defs[1].vd_tov = liba, defs[1].vd_nodename = v2, defs[1].vd_flags = TOV_VER_FLG_WEAK;
  defs[2].vd_tov = libb, defs[2].vd_nodename = b1;
  // a1 and a1b use the same version, so four symbols must yield three auxiliaries.
  struct {
    const char *name;
    int def;
  } uses[] = {{"a1", 0}, {"a1b", 0}, {"a2", 1}, {"b", 2}};
  for (const auto &u : uses) {
    auto *h = reinterpret_cast<tov_elf_link_hash_entry *>(
        tov_link_hash_lookup(info.hash, u.name, true, true, false));
    h->generic.type = tov_link_hash_defined;
    h->generic.def_section = &tov_abs_section;
    h->shared_def = 1;
    h->version_info = &defs[u.def];
    ASSERT_TRUE(tov_elf_add_dynamic_symbol(&info, h));
  }
  ASSERT_TRUE(_tov_elf_build_version_requirements(out, &info));
  tov_section *s = section(".gnu.version_r");
  // Two records, three auxiliaries: two versions of liba share one record.
  ASSERT_EQ(s->size, 2 * 16u + 3 * 16u);
  EXPECT_EQ(tov_elf_data(out)->cverrefs, 2u);
  const uint8_t *p = s->contents;
  tov_elf_strtab *strings = table()->dynamic_strings;
  auto str = [&](uint32_t i) { return std::string(strings->array[i]->root.string); };
  std::vector<std::string> seen;
  std::vector<uint32_t> others;
  uint64_t at = 0;
  for (int rec = 0; rec < 2; ++rec) {
    EXPECT_EQ(le16(p + at), 1u);
    uint32_t cnt = le16(p + at + 2);
    std::string file = str(le32(p + at + 4));
    uint32_t aux = le32(p + at + 8), next = le32(p + at + 12);
    EXPECT_EQ(aux, 16u);
    // The link skips the record and its auxiliaries: 48 bytes for liba with two, 32 for libb with
    // one. Which comes first depends on the hash walk, so the results are collected and sorted
    // before comparing.
    EXPECT_EQ(next, rec == 0 ? 16 * (cnt + 1) : 0u);
    std::vector<std::string> names;
    uint64_t a = at + aux;
    for (uint32_t i = 0; i < cnt; ++i) {
      std::string name = str(le32(p + a + 8));
      EXPECT_EQ(le32(p + a), tov_elf_sysv_hash(name.c_str()));
      // Name and flags in one string: the weak A_2 becomes "A_2/2", the others end in "/0".
      names.push_back(name + "/" + std::to_string(le16(p + a + 4)));
      others.push_back(le16(p + a + 6));
      EXPECT_EQ(le32(p + a + 12), i + 1 < cnt ? 16u : 0u);
      a += 16;
    }
    std::sort(names.begin(), names.end());
    std::string line = file + ":";
    for (const std::string &n : names) line += " " + n;
    seen.push_back(line);
    at += next;
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"liba.so.1: A_1/0 A_2/2", "libb.so: B_1/0"}));
  // Version indices 2, 3 and 4 (none are defined here), each once.
  std::sort(others.begin(), others.end());
  EXPECT_EQ(others, (std::vector<uint32_t>{2, 3, 4}));
  EXPECT_EQ(tags(), (std::vector<std::pair<uint32_t, uint32_t>>{{TOV_DT_VERNEED, 0},
                                                                 {TOV_DT_VERNEEDNUM, 2}}));
  _tov_free_descriptor(libb);
  _tov_free_descriptor(liba);
}

TEST_F(ElfVersionsTest, NoRequirementExcludesTheSection) {
  define("own");
  ASSERT_TRUE(_tov_elf_build_version_requirements(out, &info));
  EXPECT_NE(section(".gnu.version_r")->flags & SEC_EXCLUDE, 0u);
}

TEST_F(ElfVersionsTest, VersionIndicesAreReadOnlyWhenTheirCountFits) {
  if (!elf_yaml_inputs::available()) GTEST_SKIP() << "yaml2obj missing";
  elf_yaml_inputs files;
  const std::string yaml =
      "--- !ELF\nFileHeader: { Class: ELFCLASS32, Data: ELFDATA2LSB, Type: ET_DYN, "
      "Machine: EM_MIPS }\nSections:\n"
      "  - { Name: .gnu.version, Type: SHT_GNU_versym, Flags: [ SHF_ALLOC ], "
      "Entries: [ 0, 1, 0x8002 ] }\n";
  tov_link_info plain{};
  tov *so = files.open(&plain, "lib.so", yaml);
  ASSERT_NE(so, nullptr);
  // Starts as true so that the later EXPECT_FALSE proves the reader wrote to it.
  bool dropped = true;
  uint16_t *v = _tov_elf_read_version_indices(so, 3, &dropped);
  ASSERT_NE(v, nullptr);
  EXPECT_FALSE(dropped);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], 1);
  // The high bit marks a hidden version and the low bits hold index 2; the reader must hand back
  // both unchanged.
  EXPECT_EQ(v[2], 0x8002);
  // The returned array belongs to the caller and is released with free.
  std::free(v);
  // Four dynamic symbols but three indices: the versions are dropped.
  mips_test::messages().clear();
  EXPECT_EQ(_tov_elf_read_version_indices(so, 4, &dropped), nullptr);
  EXPECT_TRUE(dropped);
  EXPECT_EQ(mips_test::all_messages(),
            files.dir() + "/lib.so: version count (3) does not match symbol count (4)\n");
}

}  // namespace
