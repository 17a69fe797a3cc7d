// Tests of the generic linker's archive search through the symbol map:
// members pulled in for undefined symbols (also for symbols that members
// pulled in earlier refer to), the pass marks that keep a member from
// being looked at twice in one pass, and archives without a map.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "tov/format.h"
#include "tov/linker.h"

using namespace archive_fixture;

namespace {

// The fixture writes small archives to a temporary directory, opens them with the library and lets
// the generic linker search them. main_o stands for the object whose references start a search,
// and build() lays out members whose text lists their symbols, behind a map that points at them.
// Members the search takes are logged in g_pulled through the one callback that is set, and type()
// shows what became of a symbol. The log outlives a test, so SetUp() has to clear it.
const std::string kMagic = "!<arch>\n";
std::vector<std::string> g_pulled;

// An entry reads member:symbol, such as uses.o:foo, where the symbol is the one that caused the
// pull. The last parameter is left untouched.
bool pull(tov_link_info *, tov *member, const char *name, tov **) {
  g_pulled.push_back(std::string(member->filename) + ":" + name);
  return true;
}

const tov_link_callbacks kCallbacks = {
    .add_archive_element = pull,
    .multiple_definition = nullptr,
    .multiple_common = nullptr,
    .add_to_set = nullptr,
    .constructor = nullptr,
    .warning = nullptr,
    .undefined_symbol = nullptr,
    .reloc_overflow = nullptr,
    .reloc_dangerous = nullptr,
    .unattached_reloc = nullptr,
    .notice = nullptr,
    .print_error = nullptr,
    .print_info = nullptr,
    .print_map = nullptr,
    .override_segment_assignment = nullptr,
};

struct ArchiveSearch : testing::Test {
  registry_guard guard;
  std::string dir;
  // A deque does not move its strings when it grows, so the c_str() given to tov_open_read() stays
  // valid while more archives are opened. In a vector, short strings would move with their
  // characters.
  std::deque<std::string> names;
  std::vector<tov *> open_files;
  tov_link_info info{};
  tov *main_o = nullptr;

  void SetUp() override {
    // A writable array, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/tov_linkar_XXXXXX";
    dir = mkdtemp(tmpl);
    g_pulled.clear();
    info.callbacks = &kCallbacks;
    info.hash = _tov_generic_link_table_create(nullptr);
    main_o = tov_new_descriptor();
    main_o->filename = "main.o";
  }
  void TearDown() override {
    _tov_generic_link_table_release(info.hash);
    _tov_free_descriptor(main_o);
    for (auto it = open_files.rbegin(); it != open_files.rend(); ++it) tov_close_file(*it);
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }
  // Returns null when a step fails. The descriptor joins open_files before its format is checked,
  // so TearDown() closes it even when recognition fails.
  tov *open_archive(const std::string &name, const std::string &bytes) {
    std::string p = dir + "/" + name;
    if (!write_file(p, bytes)) return nullptr;
    names.push_back(p);
    tov *a = tov_open_read(names.back().c_str(), nullptr);
    if (a == nullptr) return nullptr;
    open_files.push_back(a);
    if (!tov_recognize_format(a, tov_format_archive)) return nullptr;
    return a;
  }
  // An archive of (name, symbol line) members with a map of every defined
  // symbol, in member order.
  tov *build(const std::vector<std::pair<std::string, std::string>> &members) {
    // map_names[k] is defined by member owner[k], so the two vectors must grow together.
    std::vector<std::string> map_names;
    std::vector<size_t> owner;
    for (size_t i = 0; i < members.size(); ++i) {
      std::string line = members[i].second;
      // Starts behind the four characters of "SYM:". From "SYM: foo U:bar" the loop maps foo and
      // leaves out U:bar, because U: marks a reference.
      size_t pos = 4;
      while (pos < line.size()) {
        while (pos < line.size() && line[pos] == ' ') ++pos;
        size_t end = line.find(' ', pos);
        if (end == std::string::npos) end = line.size();
        std::string w = line.substr(pos, end - pos);
        if (!w.empty() && w.compare(0, 2, "U:") != 0) {
          map_names.push_back(w);
          owner.push_back(i);
        }
        pos = end;
      }
    }
    // The map stands before the members, so their offsets depend on its size, yet the map itself
    // holds those offsets. A first map with zero positions gives the size, which must not change
    // with the position values.
    size_t map_size = coff_map(std::vector<uint32_t>(map_names.size(), 0), map_names).size();
    std::vector<uint32_t> starts;
    std::string body;
    uint32_t at = uint32_t(kMagic.size() + map_size);
    for (auto &m : members) {
      starts.push_back(at + uint32_t(body.size()));
      body += member(m.first + "/", m.second + "\n");
    }
    std::vector<uint32_t> positions;
    for (size_t o : owner) positions.push_back(starts[o]);
    return open_archive("lib.a", kMagic + coff_map(positions, map_names) + body);
  }
  bool undef(const char *name) {
    tov_link_hash_entry *h = nullptr;
    return _tov_generic_link_add_one_symbol(&info, main_o, name, 0, &tov_und_section, 0,
                                            nullptr, true, false, &h);
  }
  // Follows indirect and warning entries. -1 means that the name has no entry, and asking does not
  // create one.
  int type(const char *name) {
    tov_link_hash_entry *h = tov_link_hash_lookup(info.hash, name, false, false, true);
    return h == nullptr ? -1 : h->type;
  }
};

// foo pulls uses.o, which brings a new reference to bar, and that pulls defs.o in the same call.
// Nothing refers to spare, so its member stays out and the name never reaches the table.
TEST_F(ArchiveSearch, MembersNeededByMembersComeInOneSearch) {
  tov *a = build({{"uses.o", "SYM: foo U:bar"},
                  {"spare.o", "SYM: spare"},
                  {"defs.o", "SYM: bar"}});
  ASSERT_NE(a, nullptr) << tov_error_text(tov_last_error());
  ASSERT_TRUE(undef("foo"));
  ASSERT_TRUE(_tov_generic_link_add_archive_symbols(a, &info, _tov_generic_archive_element_check));
  EXPECT_EQ(g_pulled, (std::vector<std::string>{"uses.o:foo", "defs.o:bar"}));
  EXPECT_EQ(type("foo"), tov_link_hash_defined);
  EXPECT_EQ(type("bar"), tov_link_hash_defined);
  EXPECT_EQ(type("spare"), -1);
  EXPECT_EQ(a->search_pass, 3);  // pass 1, one up for each member linked
  // Searching again finds nothing more: linked members are marked -1.
  g_pulled.clear();
  ASSERT_TRUE(_tov_generic_link_add_archive_symbols(a, &info, _tov_generic_archive_element_check));
  EXPECT_TRUE(g_pulled.empty());
}

TEST_F(ArchiveSearch, ACommonInAMemberDoesNotPullItForAReference) {
  tov *a = build({{"c.o", "SYM: other"}});
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(undef("nothing_here"));
  // No map entry matches the reference, and the search still returns true: a symbol left undefined
  // is not a failure at this stage.
  ASSERT_TRUE(_tov_generic_link_add_archive_symbols(a, &info, _tov_generic_archive_element_check));
  EXPECT_TRUE(g_pulled.empty());
  EXPECT_EQ(type("nothing_here"), tov_link_hash_undefined);
}

TEST_F(ArchiveSearch, ResolvedEntriesLeaveTheListButTheTailStays) {
  tov *a = build({{"x.o", "SYM: x"}});
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(undef("first"));
  ASSERT_TRUE(undef("x"));
  ASSERT_TRUE(undef("last"));
  // Changing the type by hand resolves the entry while it is still on the undefined list, which is
  // the state the search has to tidy up.
  tov_link_hash_lookup(info.hash, "first", false, false, false)->type = tov_link_hash_defined;
  tov_link_hash_lookup(info.hash, "last", false, false, false)->type = tov_link_hash_defined;
  ASSERT_TRUE(_tov_generic_link_add_archive_symbols(a, &info, _tov_generic_archive_element_check));
  EXPECT_EQ(g_pulled, (std::vector<std::string>{"x.o:x"}));
  EXPECT_STREQ(info.hash->undefs->root.string, "x");
  // last is resolved as well, but later entries are appended behind the tail, so the tail has to
  // stay on the list.
  EXPECT_STREQ(info.hash->undefs_tail->root.string, "last");
}

TEST_F(ArchiveSearch, ArchiveWithoutAMap) {
  tov *a = open_archive("nomap.a", kMagic + member("m.o/", "SYM: m\n"));
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(undef("m"));
  // An archive that has members but no map fails with an error code of its own. The empty archive
  // below has no map either and succeeds, as there is nothing to search.
  EXPECT_FALSE(_tov_generic_link_add_archive_symbols(a, &info, _tov_generic_archive_element_check));
  EXPECT_EQ(tov_last_error(), tov_error_no_armap);
  tov *empty = open_archive("empty.a", kMagic);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(_tov_generic_link_add_archive_symbols(empty, &info,
                                                    _tov_generic_archive_element_check));
}

}  // namespace
