// Archive writing: the exact layout (map, long names, headers, padding),
// deterministic and ordinary headers, thin archives, members taken from
// other archives, failures reported against the member, and archives
// written here read back through the reader (and by llvm-ar).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/filenames.h"
#include "tests/unit/archive_fixture.h"
#include "tov/format.h"

using namespace archive_fixture;

namespace {

// Fixture for the tests below. Each test gets its own directory, and every tov in inputs is closed
// when the test ends. Inputs made by input() join that list only through write_archive() or an
// explicit push, so a test that builds its archive by hand must register its members exactly once.
struct ArchiveWrite : testing::Test {
  registry_guard guard;
  std::string dir;
  // Owns the file name text whose c_str() pointers are handed out. A deque leaves existing
  // elements in place on push_back; a vector could move the strings and leave those pointers
  // dangling.
  std::deque<std::string> names;
  std::vector<tov *> inputs;

  void SetUp() override {
    // mkdtemp() fills in the X characters in place, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/tov_arwrite_XXXXXX";
    dir = mkdtemp(tmpl);
    // Starts from a clean error state, so that a later tov_last_error() reflects this test and not
    // an earlier one.
    tov_set_error(tov_error_no_error);
  }
  void TearDown() override {
    // Reverse order closes archives opened by read_back() before the inputs that were registered
    // earlier. All of it happens before the directory is removed.
    for (auto it = inputs.rbegin(); it != inputs.rend(); ++it) tov_close_file(*it);
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }
  std::string path(const std::string &name) { return dir + "/" + name; }
  // Copies the text into names and returns a pointer that stays valid until the fixture is
  // destroyed.
  const char *keep(const std::string &text) {
    names.push_back(text);
    return names.back().c_str();
  }
  // Creates the file on disk and opens it for reading, without recognizing its format. The caller
  // decides who closes the result: it is not added to inputs here.
  tov *input(const std::string &name, const std::string &bytes) {
    EXPECT_TRUE(write_file(path(name), bytes));
    tov *f = tov_open_read(keep(path(name)), nullptr);
    EXPECT_NE(f, nullptr);
    return f;
  }
  // Writes an archive of the members (in order); they are closed with
  // the inputs at the end of the test.
  bool write_archive(const std::string &name, const std::vector<tov *> &members,
                     uint32_t flags, bool map, bool thin = false) {
    tov *a = tov_open_write(keep(path(name)), "elf32-artest");
    if (a == nullptr || !tov_establish_format(a, tov_format_archive)) return false;
    a->flags |= flags;
    a->has_map = map;
    a->thin_archive = thin;
    // Link always points at the slot to fill next: first_member to begin with, then the
    // next_member of the member just added. This keeps the order of the vector without a special
    // case for the first one.
    tov **link = &a->first_member;
    for (tov *m : members) {
      *link = m;
      link = &m->next_member;
      inputs.push_back(m);
    }
    // The archive is written by this close, so errors about members show up here and not while the
    // list is built. After success a must not be used again, while the members stay open until
    // TearDown.
    bool ok = tov_close_file(a);
    if (!ok) {
      // A failed close keeps the descriptor: take the members off it and
      // release it without writing.
      a->first_member = nullptr;
      tov_close_no_write(a);
    }
    return ok;
  }
  // Returns the raw bytes of a file in the test directory, or an empty string if it cannot be
  // opened, which then fails the caller's comparison.
  std::string contents(const std::string &name) {
    std::string out;
    FILE *f = std::fopen(path(name).c_str(), "rb");
    if (f == nullptr) return out;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, got);
    std::fclose(f);
    return out;
  }
  tov *read_back(const std::string &name) {
    tov *a = tov_open_read(keep(path(name)), nullptr);
    if (a == nullptr) return nullptr;
    // Registered before the format check, so that a file that is not recognized is still closed at
    // the end.
    inputs.push_back(a);
    return tov_recognize_format(a, tov_format_archive) ? a : nullptr;
  }
};

// The name field of a header is 16 bytes and a stored name ends in "/". Fifteen characters plus
// the slash just fit; sixteen do not, and the name moves to the long name table.
const std::string kName15 = "fifteen-chars.o";    // 15 characters
const std::string kName16 = "sixteen-chars.oo";   // 16 characters

// Compares the whole file byte by byte. The members are chosen to cover a name that just fits, one
// that just does not, odd and even sizes, and a member without symbols.
TEST_F(ArchiveWrite, DeterministicLayoutIsExact) {
  tov *m1 = input(kName15, "SYM: one two U:ext\n");   // 19 bytes: odd
  tov *m2 = input(kName16, "plain bytes\n");          // 12 bytes
  tov *m3 = input("c.o", "SYM: three\n");             // 11 bytes
  ASSERT_TRUE(write_archive("det.a", {m1, m2, m3}, TOV_DETERMINISTIC_OUTPUT, true))
      << tov_error_text(tov_last_error());

  // Map: 3 symbols, names "one two three" (14 bytes): 4 + 12 + 14 = 30.
  // Long names: "sixteen-chars.oo/\n" (18 bytes).
  uint32_t p1 = 8 + 60 + 30 + 60 + 18;
  // Positions in the map are file offsets of member headers. The 19 bytes of m1 take 20 with
  // padding, so p1 = 176, p2 = 176 + 60 + 20 = 256 and p3 = 256 + 60 + 12 = 328.
  uint32_t p2 = p1 + 60 + 20;
  uint32_t p3 = p2 + 60 + 12;
  // The map holds p1 twice, for "one" and "two", and p3 for "three". m2 defines no symbol and
  // "U:ext" gets no entry, so p2 serves only to reach p3. The explicit length 14 keeps the NUL
  // bytes inside the names, and field("//", 48) leaves date, owner, group and mode blank.
  std::string want = "!<arch>\n" +
                     field("/", 16) + field("0", 12) + field("0", 6) + field("0", 6) +
                     field("0", 8) + field("30", 10) + "`\n" + be32(3) + be32(p1) + be32(p1) +
                     be32(p3) + std::string("one\0two\0three\0", 14) +
                     field("//", 48) + field("18", 10) + "`\n" + kName16 + "/\n" +
                     header(kName15 + "/", 19) + "SYM: one two U:ext\n" + "\n" +
                     header("/0", 12) + "plain bytes\n" +
                     header("c.o/", 11) + "SYM: three\n" + "\n";
  std::string got = contents("det.a");
  EXPECT_EQ(got, want);

  // Read back: map and members agree.
  tov *a = read_back("det.a");
  ASSERT_NE(a, nullptr) << tov_error_text(tov_last_error());
  ASSERT_TRUE(a->has_map);
  tov_archive_data *data = tov_archive_data_of(a);
  ASSERT_EQ(data->symbol_count, 3u);
  EXPECT_STREQ(data->symbols[2].name, "three");
  // Index 2 is "three", so this lookup has to follow p3 past the two other members.
  tov *three = _tov_archive_member_for_symbol(a, 2);
  ASSERT_NE(three, nullptr);
  EXPECT_STREQ(three->filename, "c.o");
  EXPECT_EQ(member_bytes(three), "SYM: three\n");
  tov *first = tov_archive_next_member(a, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(first->filename), kName15);
  tov *second = tov_archive_next_member(a, first);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std::string(second->filename), kName16);
  EXPECT_EQ(member_bytes(second), "plain bytes\n");
}

TEST_F(ArchiveWrite, OrdinaryHeadersComeFromTheFiles) {
  tov *m = input("m.o", "SYM: s\n");
  // The mode changes after the file was opened, so the expected 100640 also shows that the header
  // takes the mode as it is afterwards. The value is octal and includes the regular file type
  // bits.
  ASSERT_EQ(chmod(path("m.o").c_str(), 0640), 0);
  struct stat st;
  ASSERT_EQ(stat(path("m.o").c_str(), &st), 0);
  ASSERT_TRUE(write_archive("ord.a", {m}, 0, true));
  std::string bytes = contents("ord.a");
  // Makes sure the substr() calls below stay inside the data; substr() throws if its start lies
  // past the end.
  ASSERT_GE(bytes.size(), 8u + 60 + 12 + 60);
  // Map data: count, one position, "s\0" = 10 bytes.
  std::string h = bytes.substr(8 + 60 + 10, 60);
  EXPECT_EQ(h.substr(0, 16), field("m.o/", 16));
  EXPECT_EQ(h.substr(16, 12), field(std::to_string(st.st_mtime), 12));
  EXPECT_EQ(h.substr(28, 6), field(std::to_string(st.st_uid), 6));
  EXPECT_EQ(h.substr(34, 6), field(std::to_string(st.st_gid), 6));
  EXPECT_EQ(h.substr(40, 8), field("100640", 8));
  // The map's date is the time of writing, not 0.
  EXPECT_NE(bytes.substr(8 + 16, 12), field("0", 12));
  tov *a = read_back("ord.a");
  ASSERT_NE(a, nullptr);
  tov *back = tov_archive_next_member(a, nullptr);
  ASSERT_NE(back, nullptr);
  struct stat mst;
  // The reverse direction: date and mode parsed from the header must equal what stat() gave for
  // the original file.
  ASSERT_EQ(_tov_archive_stat_member(back, &mst), 0);
  EXPECT_EQ(mst.st_mtime, st.st_mtime);
  EXPECT_EQ(mst.st_mode, st.st_mode);
}

TEST_F(ArchiveWrite, NoMapWithoutObjectsOrWithoutWish) {
  tov *a1 = input("a.txt", "not an object");
  // A map is asked for, but the only member is not an object, so none is written and the member
  // header follows the magic directly. The 13 bytes get one newline of padding that the size field
  // does not count.
  ASSERT_TRUE(write_archive("noobj.a", {a1}, TOV_DETERMINISTIC_OUTPUT, true));
  EXPECT_EQ(contents("noobj.a"), "!<arch>\n" + header("a.txt/", 13) + "not an object\n");
  tov *b1 = input("b.o", "SYM: b\n");
  ASSERT_TRUE(write_archive("nomap.a", {b1}, TOV_DETERMINISTIC_OUTPUT, false));
  EXPECT_EQ(contents("nomap.a"), "!<arch>\n" + header("b.o/", 7) + "SYM: b\n\n");
  tov *back = read_back("nomap.a");
  ASSERT_NE(back, nullptr);
  EXPECT_FALSE(back->has_map);
}

TEST_F(ArchiveWrite, OddLongNameTableIsPadded) {
  tov *m = input("a-name-of-twenty.o", "x");    // entry of 20 bytes
  tov *n = input("another-long-name.o", "yy");  // entry of 21 bytes
  ASSERT_TRUE(write_archive("odd.a", {m, n}, TOV_DETERMINISTIC_OUTPUT, false));
  // The table is 41 bytes, so a newline brings it to 42. Unlike member padding, this byte is
  // counted in the size field. The second name starts at offset 20, hence "/20".
  std::string table = "a-name-of-twenty.o/\nanother-long-name.o/\n";  // 41 bytes
  EXPECT_EQ(contents("odd.a"), "!<arch>\n" + field("//", 48) + field("42", 10) + "`\n" + table +
                                   "\n" + header("/0", 1) + "x\n" + header("/20", 2) + "yy");
  tov *a = read_back("odd.a");
  ASSERT_NE(a, nullptr);
  tov *first = tov_archive_next_member(a, nullptr);
  ASSERT_NE(first, nullptr);
  tov *second = tov_archive_next_member(a, first);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->filename, "another-long-name.o");
  EXPECT_EQ(member_bytes(second), "yy");
}

TEST_F(ArchiveWrite, LlvmArReadsWhatWeWrite) {
  if (std::system("command -v llvm-ar >/dev/null 2>&1") != 0) GTEST_SKIP() << "no llvm-ar";
  // One name comes from the long name table and one from the header itself. The 3 bytes of b.o are
  // padded in the archive, and the extracted copy must not contain that padding.
  tov *m1 = input(kName16, "SYM: x\n");
  tov *m2 = input("b.o", "odd");
  ASSERT_TRUE(write_archive("ours.a", {m1, m2}, TOV_DETERMINISTIC_OUTPUT, true));
  std::string cmd = "llvm-ar t '" + path("ours.a") + "' > '" + path("list") + "' && llvm-ar p '" +
                    path("ours.a") + "' b.o > '" + path("b.out") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(contents("list"), kName16 + "\nb.o\n");
  EXPECT_EQ(contents("b.out"), "odd");
}

TEST_F(ArchiveWrite, ThinArchiveNamesMembersRelativeToIt) {
  ASSERT_EQ(mkdir(path("lib").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("obj").c_str(), 0755), 0);
  tov *m1 = input("obj/x.o", "SYM: x\n");
  tov *m2 = input("lib/y.o", "yy");
  // The archive's name is relative: the members' names become relative to
  // its directory.
  char *cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  // The inputs were opened by full path; now they get names relative to the new working directory,
  // in the same form as the archive's own name. The strings live in names so that the pointers
  // outlast this test body.
  names.push_back("obj/x.o");
  m1->filename = names.back().c_str();
  names.push_back("lib/y.o");
  m2->filename = names.back().c_str();
  tov *a = tov_open_write("lib/t.a", "elf32-artest");
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(tov_establish_format(a, tov_format_archive));
  a->thin_archive = 1;
  a->flags |= TOV_DETERMINISTIC_OUTPUT;
  a->first_member = m1;
  m1->next_member = m2;
  inputs.push_back(m1);
  inputs.push_back(m2);
  bool ok = tov_close_file(a);
  // The working directory is restored before ok is checked, so a failed write does not leave later
  // tests running in this directory.
  ASSERT_EQ(chdir(cwd), 0);
  std::free(cwd);
  ASSERT_TRUE(ok) << tov_error_text(tov_last_error());
  // In a thin archive the short name y.o goes through the table as well. The entries take 12 and 5
  // bytes, padded to 18, so the second name is at offset 12. Headers follow each other directly:
  // sizes 7 and 2 are recorded but no member data is stored.
  EXPECT_EQ(contents("lib/t.a"), "!<thin>\n" + field("//", 48) + field("18", 10) + "`\n" +
                                     "../obj/x.o/\ny.o/\n" + "\n" + header("/0", 7) +
                                     header("/12", 2));
  // Opened by full path from a different working directory, so the members are found only if their
  // names are resolved against the archive's directory.
  tov *back = read_back("lib/t.a");
  ASSERT_NE(back, nullptr);
  tov *x = tov_archive_next_member(back, nullptr);
  ASSERT_NE(x, nullptr) << tov_error_text(tov_last_error());
  EXPECT_EQ(member_bytes(x), "SYM: x\n");
  tov *y = tov_archive_next_member(back, x);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(member_bytes(y), "yy");
}

TEST_F(ArchiveWrite, MembersOfAnotherArchiveKeepTheirHeaders) {
  // A BSD archive with a "#1/n" name: copied, the member gets an ordinary
  // name and its size no longer counts the name.
  std::string bsd = "!<arch>\n" + header("#1/20", 25) + "a-bsd-member-name.ox" + "HELLO" + "\n" +
                    header("short.o/", 4, "600") + "abcd";
  ASSERT_TRUE(write_file(path("bsd.a"), bsd));
  tov *src = tov_open_read(keep(path("bsd.a")), nullptr);
  ASSERT_NE(src, nullptr);
  ASSERT_TRUE(tov_recognize_format(src, tov_format_archive));
  tov *b1 = tov_archive_next_member(src, nullptr);
  ASSERT_NE(b1, nullptr);
  tov *b2 = tov_archive_next_member(src, b1);
  ASSERT_NE(b2, nullptr);
  tov *a = tov_open_write(keep(path("copy.a")), "elf32-artest");
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(tov_establish_format(a, tov_format_archive));
  // No deterministic flag is set, so the copied fields, such as the mode 600 of short.o, have to
  // come from the source archive's headers.
  a->first_member = b1;
  b1->next_member = b2;
  ASSERT_TRUE(tov_close_file(a)) << tov_error_text(tov_last_error());
  // Undoes the link made for the output list before src is closed. The members came from src and
  // are not in inputs, so the test closes only src.
  b1->next_member = nullptr;
  EXPECT_EQ(contents("copy.a"), "!<arch>\n" + field("//", 48) + field("22", 10) + "`\n" +
                                    "a-bsd-member-name.ox/\n" + header("/0", 5) + "HELLO\n" +
                                    header("short.o/", 4, "600") + "abcd");
  tov_close_file(src);
}

// Three ways a member can fail while the archive is being closed. The error code is
// tov_error_on_input each time; for the first two the text is also checked, and it must carry the
// member's path and the underlying cause.
TEST_F(ArchiveWrite, FailuresNameTheMember) {
  // A member open for writing.
  tov *w = tov_open_write(keep(path("w.o")), "elf32-artest");
  ASSERT_NE(w, nullptr);
  tov *a = tov_open_write(keep(path("f1.a")), "elf32-artest");
  ASSERT_TRUE(tov_establish_format(a, tov_format_archive));
  a->first_member = w;
  EXPECT_FALSE(tov_close_file(a));
  EXPECT_EQ(tov_last_error(), tov_error_on_input);
  EXPECT_EQ(std::string(tov_error_text(tov_error_on_input)),
            "Error reading " + path("w.o") + ": Invalid operation");
  a->first_member = nullptr;
  tov_close_no_write(a);
  tov_close_no_write(w);

  // A member whose file shrank after its header was made.
  tov *m = input("shrinks.o", "0123456789");
  tov *b = tov_open_write(keep(path("f2.a")), "elf32-artest");
  ASSERT_TRUE(tov_establish_format(b, tov_format_archive));
  b->first_member = m;
  inputs.push_back(m);
  // The header records 10 bytes; then the file shrinks.
  auto *info = static_cast<tov_archive_member_info *>(
      std::calloc(1, sizeof(tov_archive_member_info) + 1));
  std::string h = header("shrinks.o/", 10);
  std::memcpy(info->raw_header, h.data(), 60);
  // Header points into the same allocation, so it is valid just as long as info is.
  info->header = info->raw_header;
  info->parsed_size = 10;
  m->member_data = info;
  ASSERT_EQ(truncate(path("shrinks.o").c_str(), 4), 0);
  EXPECT_FALSE(tov_close_file(b));
  EXPECT_EQ(tov_last_error(), tov_error_on_input);
  EXPECT_EQ(std::string(tov_error_text(tov_error_on_input)),
            "Error reading " + path("shrinks.o") + ": File truncated");
  b->first_member = nullptr;
  tov_close_no_write(b);

  // A member whose file is gone.
  tov *gone = input("gone.o", "x");
  // The file was opened successfully before it is removed, so the failure appears only when the
  // archive is written.
  ASSERT_EQ(unlink(path("gone.o").c_str()), 0);
  EXPECT_FALSE(write_archive("f3.a", {gone}, 0, false));
  EXPECT_EQ(tov_last_error(), tov_error_on_input);
}

TEST_F(ArchiveWrite, FieldsAndRelativePaths) {
  char f[10];
  // The largest value that fits in ten digits fills the field completely, leaving no room for a
  // terminating NUL; that is why the strings here are built with a length. One more needs eleven
  // digits and is refused.
  EXPECT_TRUE(_tov_archive_fill_size_field(f, 10, 9999999999ull));
  EXPECT_EQ(std::string(f, 10), "9999999999");
  tov_set_error(tov_error_no_error);
  EXPECT_FALSE(_tov_archive_fill_size_field(f, 10, 10000000000ull));
  EXPECT_EQ(tov_last_error(), tov_error_file_too_big);
  char g[6];
  // Unlike the size field, this one cuts a value that is too long: 12345678 becomes "123456".
  // Short values are padded with spaces.
  _tov_archive_fill_field(g, 6, "%" PRId64, 12345678);
  EXPECT_EQ(std::string(g, 6), "123456");
  _tov_archive_fill_field(g, 6, "%" PRId64, 7);
  EXPECT_EQ(std::string(g, 6), "7     ");

  // Results are relative to the directory holding the archive: one ".." for each directory to
  // leave, then the rest of the member's path. From /a/lib/sub to /a takes two. The last case
  // shows that "." and ".." are resolved before comparing.
  struct {
    const char *path, *archive, *want;
  } cases[] = {
      {"/a/b/x.o", "/a/b/t.a", "x.o"},
      {"/a/obj/x.o", "/a/lib/t.a", "../obj/x.o"},
      {"/a/x.o", "/a/lib/sub/t.a", "../../x.o"},
      {"/a/lib/sub/x.o", "/a/lib/t.a", "sub/x.o"},
      {"/a/./lib/../obj/x.o", "/a/lib/t.a", "../obj/x.o"},
  };
  for (auto &c : cases)
    EXPECT_STREQ(_tov_archive_relative_path(c.path, c.archive), c.want) << c.path;
}

TEST_F(ArchiveWrite, BsdMapReadsBack) {
  // A copy of the test target with only the two map functions replaced. It is static, so it
  // outlives every archive that points to it.
  static tov_target bsd_vec = [] {
    tov_target t = *test_vec();
    t.write_archive_map = _tov_archive_write_bsd_symbol_map;
    t.refresh_map_timestamp = _tov_archive_refresh_bsd_map_timestamp;
    return t;
  }();
  for (uint32_t flags : {uint32_t{TOV_DETERMINISTIC_OUTPUT}, uint32_t{0}}) {
    // The writer releases the members' symbol tables: fresh ones each time.
    tov *m1 = input("one.o", "SYM: first second\n");
    tov *m2 = input("two.o", "SYM: third\n");
    inputs.push_back(m1);
    inputs.push_back(m2);
    std::string name = flags ? "bsd-det.a" : "bsd.a";
    tov *a = tov_open_write(keep(path(name)), "elf32-artest");
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(tov_establish_format(a, tov_format_archive));
    // Switches the target after the format is set up but before the close, which is when the map
    // is written.
    a->target = &bsd_vec;
    a->flags |= flags;
    a->has_map = 1;
    a->first_member = m1;
    m1->next_member = m2;
    ASSERT_TRUE(tov_close_file(a)) << tov_error_text(tov_last_error());
    m1->next_member = nullptr;
    std::string bytes = contents(name);
    ASSERT_GE(bytes.size(), 68u);
    EXPECT_EQ(bytes.substr(8, 16), field("__.SYMDEF", 16));
    if (flags) {
      EXPECT_EQ(bytes.substr(24, 12), field("0", 12));
    } else {
      struct stat st;
      ASSERT_EQ(stat(path(name).c_str(), &st), 0);
      // An upper bound only: the stored date may be at most 60 seconds ahead of the file's
      // modification time. stoll() stops at the spaces that pad the field.
      EXPECT_LE(std::stoll(bytes.substr(24, 12)), int64_t(st.st_mtime) + 60);
    }
    tov *back = read_back(name);
    ASSERT_NE(back, nullptr) << tov_error_text(tov_last_error());
    ASSERT_TRUE(back->has_map);
    tov_archive_data *data = tov_archive_data_of(back);
    ASSERT_EQ(data->symbol_count, 3u);
    EXPECT_STREQ(data->symbols[1].name, "second");
    // Index 2 is the first symbol of the second member, so the stored position must lead past
    // one.o to two.o.
    tov *third = _tov_archive_member_for_symbol(back, 2);
    ASSERT_NE(third, nullptr);
    EXPECT_STREQ(third->filename, "two.o");
    EXPECT_EQ(member_bytes(third), "SYM: third\n");
  }
}

}  // namespace
