// Archive reading: COFF and BSD maps, SVR4 and BSD long names, "#1/n"
// names, thin and nested archives, the member cache, archives made by
// llvm-ar, and a table of malformed archives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/filenames.h"
#include "tests/unit/archive_fixture.h"
#include "tov/format.h"

using namespace archive_fixture;

namespace {

// Builds archives byte by byte, writes them to a temporary directory and reads them back through
// the library, comparing names, positions, contents and error codes. A test opens a file, has it
// recognised as an archive, and only then walks its members or looks them up through the symbol
// map. The fixture puts the small test vector in place of the registry and closes what was opened;
// the last test uses the real registry instead and cleans up for itself. Tests that need the llvm
// tools are skipped where those are missing.
const std::string kMagic = "!<arch>\n";
const std::string kThin = "!<thin>\n";

// The guard is the first field, so it is destroyed last: the test vector stays in place until
// TearDown has closed the files opened under it.
struct Archive : testing::Test {
  registry_guard guard;
  std::string dir;
  // A deque leaves its elements where they are on push_back. A vector would move its strings when
  // it grows, and a short string's characters move with it, leaving open descriptors with dangling
  // names.
  std::deque<std::string> names;  // descriptors keep their names by pointer
  // Holds just the descriptors opened by path. Members belong to their archive and are closed with
  // it, so adding one here would close it twice.
  std::vector<tov *> open_files;

  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the template must be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/tov_archive_XXXXXX";
    dir = mkdtemp(tmpl);
    // The error code outlives a test; clearing it keeps a code left by an earlier one from being
    // taken for this test's result.
    tov_set_error(tov_error_no_error);
  }
  void TearDown() override {
    // Closes the newest first, and before the directory goes. The names are still alive here,
    // since the fields are destroyed after TearDown.
    for (auto it = open_files.rbegin(); it != open_files.rend(); ++it) tov_close_file(*it);
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }
  std::string path(const std::string &name) { return dir + "/" + name; }

  tov *open_path(const std::string &p) {
    // The string is stored before the open, so that the pointer handed over is to the copy that
    // lives as long as the fixture, not to the caller's temporary.
    names.push_back(p);
    tov *a = tov_open_read(names.back().c_str(), nullptr);
    if (a != nullptr) open_files.push_back(a);
    return a;
  }
  // Writes the bytes to a file and opens it as an archive.
  tov *open_archive(const std::string &name, const std::string &bytes) {
    if (!write_file(path(name), bytes)) return nullptr;
    tov *a = open_path(path(name));
    // A file that opens but is not recognised gives null too, yet it is already in open_files, so
    // TearDown still closes it.
    if (a == nullptr || !tov_recognize_format(a, tov_format_archive)) return nullptr;
    return a;
  }
  // Null starts the walk, and each member found is the key to the next. The walk also stops at
  // null on an error, so a broken archive shows up as a list that is too short.
  static std::vector<std::string> member_names(tov *a) {
    std::vector<std::string> out;
    for (tov *m = tov_archive_next_member(a, nullptr); m != nullptr;
         m = tov_archive_next_member(a, m))
      out.push_back(m->filename);
    return out;
  }
};

// Turns a member's data position back into the position of its 60-byte header. Name bytes stored
// between header and data count as extra_size: with a 12-byte name, data at p1 + 72 gives p1 + 72
// - 60 - 12 = p1.
uint32_t header_position(tov *member) {
  return static_cast<uint32_t>(member->origin) - 60 -
         tov_archive_member_info_of(member)->extra_size;
}

TEST_F(Archive, CoffMapLongNamesAndTheMemberCache) {
  const std::string long_name = "a-very-long-member-name.o";
  // The entry is 25 letters, a slash and a newline, 27 bytes in all; with the pad byte and the
  // header the table member takes 88.
  std::string table = member("//", long_name + "/\n");  // odd: padded
  std::string m1 = member("/0", "SYM: foo\n");
  std::string m2 = member("short.o/", "SYM: bar baz\n");
  // The positions depend on the map's size, and the map holds the positions. Its size does not
  // depend on their values, so a map of zeros is measured first: 60 + 4 + 3 * 4 + 12 = 88 bytes.
  size_t map_size = coff_map({0, 0, 0}, {"foo", "bar", "baz"}).size();
  // 8 bytes of magic, 88 of map and 88 of table put the first member at 184. It takes 60 + 9 + 1
  // bytes, so the second is at 254.
  uint32_t p1 = uint32_t(8 + map_size + table.size());
  uint32_t p2 = uint32_t(p1 + m1.size());
  // p2 stands twice because one member defines both bar and baz; the cache checks below rest on
  // that.
  std::string bytes = kMagic + coff_map({p1, p2, p2}, {"foo", "bar", "baz"}) + table + m1 + m2;
  tov *a = open_archive("lib.a", bytes);
  ASSERT_NE(a, nullptr) << tov_error_text(tov_last_error());
  EXPECT_TRUE(a->has_map);
  tov_archive_data *data = tov_archive_data_of(a);
  ASSERT_EQ(data->symbol_count, 3u);
  EXPECT_STREQ(data->symbols[0].name, "foo");
  EXPECT_STREQ(data->symbols[2].name, "baz");
  EXPECT_EQ(data->symbols[0].file_offset, p1);
  EXPECT_EQ(data->symbols[1].file_offset, p2);
  // The map and the long-name table are not members to the walk, which begins behind both.
  EXPECT_EQ(data->first_member_position, p1);

  EXPECT_EQ(member_names(a), (std::vector<std::string>{long_name, "short.o"}));
  // Entry 1 is bar, whose position p2 leads to short.o. The walk above has already opened that
  // member, so the lookup can meet it in the cache.
  tov *bar = _tov_archive_member_for_symbol(a, 1);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(member_bytes(bar), "SYM: bar baz\n");
  // The same header position gives the same descriptor.
  EXPECT_EQ(_tov_archive_member_for_symbol(a, 2), bar);
  EXPECT_EQ(_tov_archive_member_at(a, p2), bar);
  // Walking on from the first member must reach the descriptor that the map lookup gave, so both
  // ways in share one cache keyed by header position.
  EXPECT_EQ(tov_archive_next_member(a, _tov_archive_member_at(a, p1)), bar);
  EXPECT_EQ(tov_archive_next_member(a, bar), nullptr);
  // The end of the archive is told by null together with this code, which sets it apart from a
  // malformed member.
  EXPECT_EQ(tov_last_error(), tov_error_no_more_archived_files);

  tov_archive_symbol *entry = nullptr;
  // The index passed is that of the previous entry: -1 asks for the first, and 2, the last of
  // three, has no successor and gives -1.
  EXPECT_EQ(tov_archive_next_map_entry(a, -1, &entry), 0);
  EXPECT_EQ(entry, &data->symbols[0]);
  EXPECT_EQ(tov_archive_next_map_entry(a, 2, &entry), -1);
}

TEST_F(Archive, MemberClosedOnItsOwnLeavesTheCache) {
  std::string bytes = kMagic + member("a.o/", "AAAA") + member("b.o/", "BB");
  tov *a = open_archive("lib.a", bytes);
  ASSERT_NE(a, nullptr);
  tov *first = tov_archive_next_member(a, nullptr);
  ASSERT_NE(first, nullptr);
  tov *second = tov_archive_next_member(a, first);
  ASSERT_NE(second, nullptr);
  // Closing a member must take its entry out of the archive's cache; otherwise the next lookup at
  // position 8 would return a released descriptor.
  EXPECT_TRUE(tov_close_file(first));
  EXPECT_EQ(_tov_archive_cache_lookup(a, 8), nullptr);
  // The first member takes 60 + 4 bytes, so the second's header is at 8 + 64 = 72. Its entry must
  // survive the removal of its neighbour.
  EXPECT_EQ(_tov_archive_cache_lookup(a, 8 + 64), second);
  // With the entry gone, the walk has to read the header at 8 again and make a new descriptor,
  // which must still reach the same data.
  tov *again = tov_archive_next_member(a, nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(member_bytes(again), "AAAA");
  // Closing the archive closes `again` and `second` (the sanitizers of the
  // fuzz build would see a leak or a double close).
}

TEST_F(Archive, BsdMapAndBsdNames) {
  // #1/12, size 112: a 100-byte member named by the 12 bytes behind the
  // header; its data starts 72 bytes behind the header.
  std::string data100(100, 'd');
  // The size field counts the name as well as the data: 12 + 100 = 112.
  std::string bsd_member = header("#1/12", 112) + "twelve_chars" + data100;
  std::string plain = member("x.o/", "xyz");
  // The position 0 is never followed. Here the data only serves to measure the map: 4 + 8 + 4 + 4
  // = 20 bytes behind a 60-byte header, so p1 is 88. The second archive below reuses it and checks
  // just the symbol count.
  std::string map_data = bsd_map_data({0}, {"sym"});
  std::string map = member("__.SYMDEF", map_data);
  uint32_t p1 = uint32_t(8 + map.size());
  std::string bytes = kMagic + member("__.SYMDEF", bsd_map_data({p1}, {"sym"})) + bsd_member + plain;
  tov *a = open_archive("lib.a", bytes);
  ASSERT_NE(a, nullptr) << tov_error_text(tov_last_error());
  ASSERT_TRUE(a->has_map);
  tov_archive_data *data = tov_archive_data_of(a);
  ASSERT_EQ(data->symbol_count, 1u);
  EXPECT_STREQ(data->symbols[0].name, "sym");
  EXPECT_EQ(data->symbols[0].file_offset, p1);

  tov *m = tov_archive_next_member(a, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->filename, "twelve_chars");
  // The parsed size is that of the data alone, 112 less the 12 name bytes, or reading the member
  // would run 12 bytes into the next header.
  EXPECT_EQ(tov_archive_member_info_of(m)->parsed_size, 100u);
  EXPECT_EQ(m->origin, p1 + 72u);
  EXPECT_EQ(member_bytes(m), data100);
  tov *next = tov_archive_next_member(a, m);
  ASSERT_NE(next, nullptr);
  // The step to the next header must use the stored size, 112, and not the 100 left after the
  // name: 88 + 60 + 112 = 260.
  EXPECT_EQ(header_position(next), p1 + 60 + 112);
  EXPECT_EQ(member_bytes(next), "xyz");

  // The "#1/20" form of the map name.
  std::string named_map = header("#1/20", 20 + map_data.size()) +
                          std::string("__.SYMDEF SORTED\0\0\0\0", 20) + map_data;
  // The name takes 16 letters and 4 NULs, and the map data another 20 bytes. The size of 40 is
  // even, so the next header follows without a pad byte.
  tov *b = open_archive("lib2.a", kMagic + named_map + member("y.o/", "yy"));
  ASSERT_NE(b, nullptr) << tov_error_text(tov_last_error());
  EXPECT_TRUE(b->has_map);
  EXPECT_EQ(tov_archive_data_of(b)->symbol_count, 1u);
  // The map member is recognised by its inline name and left out of the walk.
  EXPECT_EQ(member_names(b), std::vector<std::string>{"y.o"});
}

// Each row is a whole archive and the names its walk must give, in order. A "/0" or " 0" name is
// an offset into the table member before it, while other names are cut at a slash, at a space or
// after fifteen letters. In the row with the 3-byte member, data from 68 to 71 is followed by a
// pad byte, so the next header is at 72.
TEST_F(Archive, NameFormsAndLayoutRules) {
  struct Case {
    const char *what;
    std::string bytes;
    std::vector<std::string> names;
  } cases[] = {
      {"SVR4 entry ends with a slash and a newline",
       kMagic + member("//", "first-long-name.o/\n") + member("/0", "x"),
       {"first-long-name.o"}},
      {"entry ends with a newline alone",
       kMagic + member("ARFILENAMES/", "first-long-name.o\n") + member("/0", "x"),
       {"first-long-name.o"}},
      {"' ' then a number refers to the table too",
       kMagic + member("//", "abcdefghijklmnopq/\n") + member(" 0", "x"), {"abcdefghijklmnopq"}},
      {"backslashes in the table become slashes",
       kMagic + member("//", "dir\\sub\\long-name.o/\n") + member("/0", "x"),
       {"dir/sub/long-name.o"}},
      {"plain name ends at the slash", kMagic + member("a.o/", "x"), {"a.o"}},
      {"plain name ends at a space", kMagic + member("b.o", "x"), {"b.o"}},
      {"sixteen letters give the first fifteen", kMagic + member("abcdefghijklmnop", "x"),
       {"abcdefghijklmno"}},
      {"3-byte member: the next header is read at its data start + 4",
       kMagic + member("a/", "abc") + member("b/", "x"), {"a", "b"}},
      {"a second '/' member behind the COFF map is skipped",
       kMagic + coff_map({0}, {"s"}) + member("/", std::string(8, '\0')) + member("third/", "x"),
       {"third"}},
      {"bout magic reads as an ordinary archive", "!<bout>\n" + member("o.o/", "x"), {"o.o"}},
  };
  // Numbers the files so that each row has its own: the earlier archives stay open until TearDown,
  // and rewriting one would change bytes under an open descriptor.
  int n = 0;
  for (const Case &c : cases) {
    tov *a = open_archive("case" + std::to_string(n++) + ".a", c.bytes);
    ASSERT_NE(a, nullptr) << c.what << ": " << tov_error_text(tov_last_error());
    EXPECT_EQ(member_names(a), c.names) << c.what;
  }
}

// Eight bytes of magic are a valid archive without members: recognition succeeds, and the first
// step of the walk reports the ordinary end.
TEST_F(Archive, OnlyTheMagic) {
  tov *a = open_archive("empty.a", kMagic);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(a->has_map);
  // Clears what recognition may have left, so the code checked below comes from the walk.
  tov_set_error(tov_error_no_error);
  EXPECT_EQ(tov_archive_next_member(a, nullptr), nullptr);
  EXPECT_EQ(tov_last_error(), tov_error_no_more_archived_files);
}

// The file is opened but never recognised as an archive, so the walk must refuse it before it
// touches archive data that was not set up.
TEST_F(Archive, WalkingSomethingThatIsNotAnArchiveRead) {
  ASSERT_TRUE(write_file(path("plain"), "SYM: x\n"));
  tov *f = open_path(path("plain"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(tov_archive_next_member(f, nullptr), nullptr);
  EXPECT_EQ(tov_last_error(), tov_error_invalid_operation);
}

TEST_F(Archive, StatMember) {
  // Written out field by field because header() puts 0 in the date and both ids, which could not
  // show that each field is read from its own place.
  std::string h = field("m.o/", 16) + field("1234567", 12) + field("12", 6) + field("34", 6) +
                  field("100755", 8) + field("3", 10) + "`\n";
  // The newline is the pad byte of the 3-byte member; st_size must remain 3.
  tov *a = open_archive("s.a", kMagic + h + "abc\n");
  ASSERT_NE(a, nullptr);
  tov *m = tov_archive_next_member(a, nullptr);
  ASSERT_NE(m, nullptr);
  struct stat st;
  ASSERT_EQ(_tov_archive_stat_member(m, &st), 0);
  EXPECT_EQ(st.st_mtime, 1234567);
  EXPECT_EQ(st.st_uid, 12u);
  EXPECT_EQ(st.st_gid, 34u);
  // The mode field is read as octal, unlike the decimal date, ids and size beside it.
  EXPECT_EQ(st.st_mode, 0100755u);
  EXPECT_EQ(st.st_size, 3);
  // The archive itself has no member header to report on, so it is refused and not answered with
  // the file's own data.
  EXPECT_EQ(_tov_archive_stat_member(a, &st), -1);
  EXPECT_EQ(tov_last_error(), tov_error_invalid_operation);
}

TEST_F(Archive, ThinMembersAreFilesBesideTheArchive) {
  ASSERT_EQ(mkdir(path("lib").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("lib/sub").c_str(), 0755), 0);
  ASSERT_TRUE(write_file(path("lib/sub/x.o"), "SYM: x\n"));
  ASSERT_TRUE(write_file(path("lib/y.o"), "\177ELF..."));
  // In a thin archive no data follows a member's header, so the two headers stand side by side.
  // "sub/x.o/" and its newline take 9 bytes, which makes "/9" the entry y.o. Both files are 7
  // bytes long, as their headers say.
  std::string bytes = kThin + member("//", "sub/x.o/\ny.o/\n") + header("/0", 7) + header("/9", 7);
  tov *a = open_archive("lib/t.a", bytes);
  ASSERT_NE(a, nullptr) << tov_error_text(tov_last_error());
  EXPECT_TRUE(a->thin_archive);
  tov *x = tov_archive_next_member(a, nullptr);
  ASSERT_NE(x, nullptr);
  // The table's name is taken relative to the archive's directory, lib, and not to the working
  // directory.
  EXPECT_EQ(std::string(x->filename), path("lib/sub/x.o"));
  // The member is a file of its own, so its data starts at 0 and it has no containing archive.
  EXPECT_EQ(x->origin, 0u);
  EXPECT_EQ(x->archive, nullptr);
  EXPECT_EQ(member_bytes(x), "SYM: x\n");
  tov *y = tov_archive_next_member(a, x);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(std::string(y->filename), path("lib/y.o"));
  EXPECT_EQ(tov_archive_next_member(a, y), nullptr);
}

TEST_F(Archive, ThinArchiveReachesMembersOfANestedArchive) {
  ASSERT_EQ(mkdir(path("lib").c_str(), 0755), 0);
  // Header position 68 of n.a is its second member.
  std::string nested = kMagic + member("e.o/", "") + member("in.o/", "INNER");
  ASSERT_TRUE(write_file(path("lib/n.a"), nested));
  // "/0:68" means the file named at table offset 0 and the header at 68 within it. The second
  // member is asked for first, so the number has to pick the member and not the order inside n.a.
  std::string bytes = kThin + member("//", "n.a/\n") + header("/0:68", 5) + header("/0:8", 0);
  tov *a = open_archive("lib/t.a", bytes);
  ASSERT_NE(a, nullptr) << tov_error_text(tov_last_error());
  tov *in = tov_archive_next_member(a, nullptr);
  ASSERT_NE(in, nullptr) << tov_error_text(tov_last_error());
  // The name comes from the nested archive's header; the thin archive's table only names the file
  // that holds it.
  EXPECT_STREQ(in->filename, "in.o");
  EXPECT_EQ(member_bytes(in), "INNER");
  ASSERT_NE(a->nested_archives, nullptr);
  EXPECT_EQ(in->archive, a->nested_archives);
  EXPECT_EQ(std::string(a->nested_archives->filename), path("lib/n.a"));
  tov *e = tov_archive_next_member(a, in);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->filename, "e.o");
  // Both came from the one nested archive, opened once.
  EXPECT_EQ(e->archive, a->nested_archives);
  // Opened nested archives are chained through next_member. A null here shows that the second
  // reference added no second entry.
  EXPECT_EQ(a->nested_archives->next_member, nullptr);
}

// deep.o's data lies 68 bytes into inner.a but 198 bytes into outer.a: 70 for the magic and x.o,
// 60 for inner.a's header, then 68. Reading it right takes positions counted from the start of the
// inner archive.
TEST_F(Archive, MemberOfAnArchiveInsideAnArchive) {
  std::string inner = kMagic + member("deep.o/", "DEEP!");
  tov *a = open_archive("outer.a", kMagic + member("x.o/", "xx") + member("inner.a/", inner));
  ASSERT_NE(a, nullptr);
  tov *x = tov_archive_next_member(a, nullptr);
  tov *in = tov_archive_next_member(a, x);
  ASSERT_NE(in, nullptr);
  // A member is not treated as an archive until it has been recognised as one; the walk below
  // needs the data that this sets up.
  ASSERT_TRUE(tov_recognize_format(in, tov_format_archive));
  tov *deep = tov_archive_next_member(in, nullptr);
  ASSERT_NE(deep, nullptr);
  EXPECT_STREQ(deep->filename, "deep.o");
  EXPECT_EQ(member_bytes(deep), "DEEP!");
  EXPECT_EQ(tov_archive_next_member(in, deep), nullptr);
}

// ---------------------------------------------------------------------
// Archives made by llvm-ar.

bool have_tools() {
  // The shell gives status 0 only if both programs are found; the output is thrown away so that
  // only the status counts.
  return std::system("command -v llvm-ar >/dev/null 2>&1 && command -v llvm-mc >/dev/null 2>&1") == 0;
}

TEST_F(Archive, ArchivesMadeByLlvmAr) {
  if (!have_tools()) GTEST_SKIP() << "llvm-ar or llvm-mc missing";
  const char *sources[][2] = {
      {"a.o", ".globl alpha\nalpha: nop\n"},
      {"a-member-with-a-long-name.o", ".globl beta\n.globl gamma\nbeta: nop\ngamma: nop\n"},
      {"c.o", ".data\n.globl delta\ndelta: .word 1\n"},
  };
  // Collects bare quoted names, since llvm-ar is run from inside the directory. That also keeps
  // the temporary path out of the archives' member names.
  std::string objects;
  for (auto &s : sources) {
    std::string src = path(std::string(s[0]) + ".s");
    ASSERT_TRUE(write_file(src, s[1]));
    std::string cmd = "llvm-mc -triple=mipsel-unknown-elf -filetype=obj -o '" + path(s[0]) +
                      "' '" + src + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    objects += " '" + std::string(s[0]) + "'";
  }
  struct Kind {
    const char *name;
    const char *flags;
  } kinds[] = {{"gnu.a", "--format=gnu rcs"}, {"bsd.a", "--format=bsd rcs"},
               {"thin.a", "--format=gnu rcsT"}};
  // The three archives hold the same objects, so one set of expectations must fit GNU, BSD and
  // thin layouts alike.
  for (const Kind &k : kinds) {
    std::string cmd = "cd '" + dir + "' && llvm-ar " + k.flags + " " + k.name + objects;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // The file already exists, so it is opened by path; open_archive would overwrite it.
    tov *a = open_path(path(k.name));
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(tov_recognize_format(a, tov_format_archive)) << k.name << ": "
                                                             << tov_error_text(tov_last_error());
    ASSERT_TRUE(a->has_map) << k.name;
    tov_archive_data *data = tov_archive_data_of(a);
    std::vector<std::string> syms;
    for (uint32_t i = 0; i < data->symbol_count; ++i) syms.push_back(data->symbols[i].name);
    // The map follows the order of the members and, within one, of their symbols: beta and gamma
    // both come from the second object.
    EXPECT_EQ(syms, (std::vector<std::string>{"alpha", "beta", "gamma", "delta"})) << k.name;
    std::vector<std::string> names;
    for (tov *m = tov_archive_next_member(a, nullptr); m != nullptr;
         m = tov_archive_next_member(a, m)) {
      // A thin member's filename carries the directory, while the others have the bare name. The
      // base name lets one comparison serve both.
      std::string base = pathname_base(m->filename);
      names.push_back(base);
      std::string want;
      FILE *f = std::fopen(path(base).c_str(), "rb");
      ASSERT_NE(f, nullptr) << base;
      char buffer[4096];
      size_t got;
      while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) want.append(buffer, got);
      std::fclose(f);
      // Compares with the object on disk, so a wrong data start, a name counted as data or a pad
      // byte taken in would show.
      EXPECT_EQ(member_bytes(m), want) << k.name << " " << base;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a.o", "a-member-with-a-long-name.o", "c.o"}))
        << k.name;
    // The map's positions lead to the members that define the symbols.
    tov *beta = _tov_archive_member_for_symbol(a, 1);
    ASSERT_NE(beta, nullptr) << k.name;
    EXPECT_EQ(std::string(pathname_base(beta->filename)), "a-member-with-a-long-name.o");
    // beta and gamma share a member, so entries 1 and 2 must give one descriptor.
    EXPECT_EQ(_tov_archive_member_for_symbol(a, 2), beta);
  }
}

// ---------------------------------------------------------------------
// Malformed archives.

struct Malformed {
  // Names the row in failure messages.
  const char *what;
  std::string bytes;
  bool recognised;   // recognition succeeds; the first member then fails
  // The code expected from the step that fails: from the recogniser itself when recognised is
  // false, else from the first step of the walk.
  tov_error code;
};

// A fault in the map or the long-name table is found while the archive is being recognised; one in
// an ordinary member's header is found only when the walk reads it. Each row is wrong in its own
// way and says at which of the two steps it must be refused, and with which code.
TEST_F(Archive, MalformedArchives) {
  // The length 11 covers three names and the two NULs between them, and leaves out the NUL that
  // ends the literal.
  std::string names3 = std::string("foo\0bar\0baz", 11);  // no final NUL
  std::string big_header = header("x.o/", 1000) + "short";
  // The fields before the size take 48 bytes and those before the trailer 58, hence the two substr
  // lengths. The COFF count of 1000 would need 4000 bytes of positions in a map of 8. Of the stubs
  // at the end, 11 bytes cannot fill the 16-byte name and fail at once, whereas 20 bytes pass
  // recognition and fail in the walk.
  std::vector<Malformed> cases = {
      {"COFF map count runs past the map",
       kMagic + member("/", be32(1000) + be32(8)), false, tov_error_wrong_format},
      {"COFF map count above the limit",
       kMagic + member("/", be32(0x10000000) + be32(8)), false, tov_error_wrong_format},
      {"COFF map names without a terminator",
       kMagic + member("/", be32(3) + be32(8) + be32(8) + be32(8) + names3), false,
       tov_error_wrong_format},
      {"COFF map with fewer names than its count",
       kMagic + member("/", be32(3) + be32(8) + be32(8) + be32(8) + std::string("a\0b\0", 4)),
       false, tov_error_wrong_format},
      {"COFF map size past the end of the file", kMagic + header("/", 5000) + be32(1) + be32(8),
       false, tov_error_wrong_format},
      {"BSD map entry count runs past the map",
       kMagic + member("__.SYMDEF", le32(800) + le32(0) + le32(8)), false,
       tov_error_wrong_format},
      {"BSD map name offset past the string block",
       kMagic + member("__.SYMDEF", le32(8) + le32(50) + le32(8) + le32(4) + "abc\0"), false,
       tov_error_wrong_format},
      {"BSD map string size past the map",
       kMagic + member("__.SYMDEF", le32(8) + le32(0) + le32(8) + le32(400) + "abc\0"), false,
       tov_error_wrong_format},
      {"BSD map name without a terminator",
       kMagic + member("__.SYMDEF", le32(8) + le32(0) + le32(8) + le32(4) + "abcd"), false,
       tov_error_wrong_format},
      {"BSD map shorter than its count word", kMagic + member("__.SYMDEF", "ab"), false,
       tov_error_wrong_format},
      {"64-bit map", kMagic + member("/SYM64/", be32(0)), false, tov_error_wrong_format},
      {"long-name table size past the end", kMagic + header("//", 9000) + "abc/\n", false,
       tov_error_wrong_format},
      {"map header cut short", kMagic + "/               0   ", false, tov_error_wrong_format},
      {"bad trailer", kMagic + header("x.o/", 2).substr(0, 58) + "`x" + "ab", true,
       tov_error_malformed_archive},
      {"size with a letter in it",
       kMagic + header("x.o/", 2).substr(0, 48) + field("1a", 10) + "`\nab", true,
       tov_error_malformed_archive},
      {"negative size", kMagic + header("x.o/", 2).substr(0, 48) + field("-2", 10) + "`\nab",
       true, tov_error_malformed_archive},
      {"size of spaces", kMagic + header("x.o/", 2).substr(0, 48) + field("", 10) + "`\nab",
       true, tov_error_malformed_archive},
      {"size past the end of the file", kMagic + big_header, true, tov_error_malformed_archive},
      {"#1/n name longer than the member", kMagic + header("#1/50", 10) + std::string(60, 'n'),
       true, tov_error_malformed_archive},
      {"#1/n name past the end of the file", kMagic + header("#1/5", 5) + "abc", true,
       tov_error_malformed_archive},
      {"long-name reference past the table",
       kMagic + member("//", "long-name-entry.o/\n") + member("/999", "x"), true,
       tov_error_malformed_archive},
      {"first 16 bytes cut short", kMagic + "x.o/   0   ", false, tov_error_wrong_format},
      {"member header cut short", kMagic + "x.o/            0   ", true,
       tov_error_no_more_archived_files},
  };
  int n = 0;
  for (const Malformed &c : cases) {
    std::string name = "bad" + std::to_string(n++) + ".a";
    ASSERT_TRUE(write_file(path(name), c.bytes));
    tov *a = open_path(path(name));
    ASSERT_NE(a, nullptr);
    // Without this, a code left by the row before could satisfy the check on this one.
    tov_set_error(tov_error_no_error);
    if (!c.recognised) {
      // The recogniser's own code; through the registry the file is then
      // "not recognised" by any target.
      EXPECT_EQ(_tov_archive_recognize(a), nullptr) << c.what;
      EXPECT_EQ(tov_last_error(), c.code) << c.what;
      // A refusal must leave nothing of its own on the descriptor, because other recognisers, and
      // the second attempt just below, start from the same one.
      EXPECT_EQ(a->private_data, nullptr) << c.what;
      EXPECT_FALSE(tov_recognize_format(a, tov_format_archive)) << c.what;
      EXPECT_EQ(tov_last_error(), tov_error_file_not_recognized) << c.what;
      continue;
    }
    bool ok = tov_recognize_format(a, tov_format_archive);
    ASSERT_TRUE(ok) << c.what << ": " << tov_error_text(tov_last_error());
    tov_set_error(tov_error_no_error);
    // Recognition did not look into this member's header; reading it here is what brings the fault
    // out.
    EXPECT_EQ(tov_archive_next_member(a, nullptr), nullptr) << c.what;
    EXPECT_EQ(tov_last_error(), c.code) << c.what;
  }
}

// Following these references without a check could open archives without end. Each must be refused
// when the member is asked for, with the code for a malformed archive.
TEST_F(Archive, ThinArchivesThatWouldRecurse) {
  ASSERT_EQ(mkdir(path("lib").c_str(), 0755), 0);
  // A thin archive that names itself, directly and as a nested archive.
  ASSERT_TRUE(write_file(path("lib/self.a"), kThin + member("//", "self.a/\n") + header("/0", 10)));
  ASSERT_TRUE(write_file(path("lib/selfn.a"),
                         kThin + member("//", "selfn.a/\n") + header("/0:68", 10)));
  // A thin archive whose nested archive is another thin archive.
  ASSERT_TRUE(write_file(path("lib/inner.a"), kThin + member("//", "z.o/\n") + header("/0", 3) +
                                                  header("/0:68", 3)));
  // The nested file is a thin archive too, whose own members may point to further files; one level
  // of nesting is the limit.
  ASSERT_TRUE(write_file(path("lib/outer.a"),
                         kThin + member("//", "inner.a/\n") + header("/0:68", 3)));
  // The part behind the colon must be a number, so "x" is refused although inner.a exists.
  ASSERT_TRUE(write_file(path("lib/badorigin.a"),
                         kThin + member("//", "inner.a/\n") + header("/0:x", 3)));
  for (const char *name : {"lib/self.a", "lib/selfn.a", "lib/outer.a", "lib/badorigin.a"}) {
    tov *a = open_path(path(name));
    ASSERT_NE(a, nullptr);
    // Recognition succeeds because it does not follow the members' references; only the walk does.
    ASSERT_TRUE(tov_recognize_format(a, tov_format_archive)) << name;
    tov_set_error(tov_error_no_error);
    EXPECT_EQ(tov_archive_next_member(a, nullptr), nullptr) << name;
    EXPECT_EQ(tov_last_error(), tov_error_malformed_archive) << name;
  }
  // A thin member that cannot be opened.
  tov *missing = open_archive("lib/missing.a", kThin + member("//", "nothere.o/\n") + header("/0", 3));
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(tov_archive_next_member(missing, nullptr), nullptr);
  // The failed open of the member's file is reported as a fault of the archive that names it.
  EXPECT_EQ(tov_last_error(), tov_error_malformed_archive);
}

// The registry's own ELF vectors read llvm-ar's archives of MIPS objects
// and write archives of them whose map llvm-nm reads back.
TEST(ArchiveElf, RegistryVectorsReadAndWriteMipsArchives) {
  // A plain TEST without the fixture: no guard replaces the registry, so the library's own vectors
  // do the work.
  if (!have_tools() || std::system("command -v llvm-nm >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "llvm tools missing";
  char tmpl[] = "/tmp/tov_archive_elf_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  // The second name has 20 letters, more than a header's name field can hold, so it has to go
  // through the long-name table both when read and when written.
  std::string a_o = dir + "/a.o", b_o = dir + "/a-long-object-name.o", lib = dir + "/lib.a";
  ASSERT_TRUE(write_file(dir + "/a.s", ".globl alpha\nalpha: nop\n.data\n.globl beta\nbeta: .word 1\n"));
  ASSERT_TRUE(write_file(dir + "/b.s", ".globl gamma\ngamma: jal alpha\n"));
  std::string cmd = "cd '" + dir + "' && llvm-mc -triple=mipsel-unknown-elf -filetype=obj -o a.o a.s"
                    " && llvm-mc -triple=mipsel-unknown-elf -filetype=obj -o a-long-object-name.o b.s"
                    " && llvm-ar rcs lib.a a.o a-long-object-name.o";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  tov *a = tov_open_read(lib.c_str(), nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(tov_recognize_format(a, tov_format_archive)) << tov_error_text(tov_last_error());
  // No target was named at the open, so this is the one that recognition settled on.
  EXPECT_STREQ(a->target->name, "elf32-tradlittlemips");
  ASSERT_TRUE(a->has_map);
  // alpha, beta and gamma. The second object also mentions alpha, but only as a reference, and the
  // map lists definitions.
  EXPECT_EQ(tov_archive_data_of(a)->symbol_count, 3u);
  tov *gamma = _tov_archive_member_for_symbol(a, 2);
  ASSERT_NE(gamma, nullptr);
  EXPECT_STREQ(gamma->filename, "a-long-object-name.o");
  ASSERT_TRUE(tov_recognize_format(gamma, tov_format_object)) << tov_error_text(tov_last_error());

  // Write a deterministic copy with the members of the archive just read.
  std::string copy = dir + "/copy.a";
  tov *out = tov_open_write(copy.c_str(), "elf32-tradlittlemips");
  ASSERT_NE(out, nullptr);
  // The format is set before the flags and the member list, which are read when the archive is
  // written at close.
  ASSERT_TRUE(tov_establish_format(out, tov_format_archive));
  out->flags |= TOV_DETERMINISTIC_OUTPUT;
  out->has_map = 1;
  tov *first = tov_archive_next_member(a, nullptr);
  ASSERT_NE(first, nullptr);
  // The output's members are a chain through next_member, starting at first_member. They are
  // borrowed from the archive being read, which therefore has to stay open until the output is
  // closed.
  out->first_member = first;
  first->next_member = tov_archive_next_member(a, first);
  ASSERT_NE(first->next_member, nullptr);
  // Closing is what writes the archive, so faults in writing the map, the long names or the
  // members appear here.
  ASSERT_TRUE(tov_close_file(out)) << tov_error_text(tov_last_error());
  // The link served only the output's list, so it is undone before the source archive closes its
  // members.
  first->next_member = nullptr;
  EXPECT_TRUE(tov_close_file(a));

  std::string listing = dir + "/armap.txt";
  // llvm-nm reads the copy independently of the library, so a mistake made alike by its writer and
  // its reader cannot pass. Its error output goes to the same file and so into the failure
  // message.
  cmd = "llvm-nm --print-armap '" + copy + "' > '" + listing + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string text;
  FILE *f = std::fopen(listing.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
  std::fclose(f);
  EXPECT_NE(text.find("alpha in a.o"), std::string::npos) << text;
  EXPECT_NE(text.find("beta in a.o"), std::string::npos) << text;
  EXPECT_NE(text.find("gamma in a-long-object-name.o"), std::string::npos) << text;

  // And the copy reads back through the reader with the same map.
  tov *back = tov_open_read(copy.c_str(), nullptr);
  ASSERT_NE(back, nullptr);
  ASSERT_TRUE(tov_recognize_format(back, tov_format_archive));
  ASSERT_TRUE(back->has_map);
  EXPECT_EQ(tov_archive_data_of(back)->symbol_count, 3u);
  // Entry 2 is gamma in the copy as in the original, so the order of the map survived, and its
  // rewritten position leads to the right member.
  tov *g = _tov_archive_member_for_symbol(back, 2);
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(g->filename, "a-long-object-name.o");
  EXPECT_TRUE(tov_close_file(back));
  std::string rm = "rm -rf '" + dir + "'";
  EXPECT_EQ(std::system(rm.c_str()), 0);
}

}  // namespace
