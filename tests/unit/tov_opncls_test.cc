// Opening and closing descriptors: ids, opening failures, outputs over
// existing files, execute bits, arenas, linker-made in-memory objects,
// CRC-32 and the separate debugging-file search.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tov/arch.h"
#include "tov/format.h"
#include "tov/libtov.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "tov/tovio.h"

namespace {

// Runs the opening, closing and debug-link code against real files in a temporary directory that
// is made before each test and deleted after it. Tests that need no file work on bare descriptors
// and release them with _tov_free_descriptor; successfully opened files and in-memory objects end
// in one of the close calls. TovDebugLink extends the fixture by hanging a .gnu_debuglink section
// on a descriptor and letting tov_find_debug_file look for a file with the matching CRC. Several
// tests change process-wide state, such as the reserved-id counter, the default target or the
// umask, and put it back at their end.
struct TovOpncls : testing::Test {
  std::string dir;
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so it needs a writable array; dir takes a copy
    // before the array goes out of scope.
    char tmpl[] = "/tmp/tov_opncls_XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }
  std::string path(const std::string &name) { return dir + "/" + name; }
  // An existing file is truncated, and embedded NULs are kept because the length is passed. A
  // failed ASSERT leaves just this helper, not the test that called it.
  void write(const std::string &p, const std::string &bytes) {
    FILE *f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
};

TEST_F(TovOpncls, IdsRiseAndReservedIdsFall) {
  tov_reserved_id_counter = 0;  // other tests may have taken reserved ids
  tov *a = tov_new_descriptor();
  tov *b = tov_new_descriptor();
  EXPECT_EQ(b->id, a->id + 1);
  // One request covers one descriptor: c takes the reserved id, and d then carries on from b as if
  // c had not been made.
  tov_reserved_id_requests = 1;
  tov *c = tov_new_descriptor();
  tov *d = tov_new_descriptor();
  EXPECT_EQ(c->id, 0xFFFFFFFFu);  // -1
  EXPECT_EQ(d->id, b->id + 1);
  EXPECT_EQ(a->arch_info->arch, 0u);
  EXPECT_EQ(a->section_table.size, 251u);
  for (tov *t : {a, b, c, d}) _tov_free_descriptor(t);
  tov_reserved_id_counter = 0;
}

TEST_F(TovOpncls, OpeningAMissingFileFails) {
  tov_set_error(tov_error_no_error);
  EXPECT_EQ(tov_open_read(path("missing").c_str(), nullptr), nullptr);
  EXPECT_EQ(tov_last_error(), tov_error_system_call);
  // The file exists this time, so the error must come from the target name.
  write(path("here"), "x");
  EXPECT_EQ(tov_open_read(path("here").c_str(), "no-such-target"), nullptr);
  EXPECT_EQ(tov_last_error(), tov_error_invalid_target);
}

TEST_F(TovOpncls, OutputReplacesNonEmptyFileKeepsEmptyOne) {
  std::string full = path("full"), empty = path("empty");
  write(full, "old contents");
  write(empty, "");
  struct stat before_full, before_empty, st;
  stat(full.c_str(), &before_full);
  stat(empty.c_str(), &before_empty);
  // Keep the old inode of the full file alive so it cannot be reused.
  std::string keep = path("keep");
  ASSERT_EQ(link(full.c_str(), keep.c_str()), 0);
  tov *o = tov_open_write(full.c_str(), "srec");
  ASSERT_NE(o, nullptr);
  stat(full.c_str(), &st);
  // A new inode shows that the old file was unlinked and made afresh, not truncated in place.
  EXPECT_NE(st.st_ino, before_full.st_ino);
  EXPECT_EQ(st.st_size, 0);
  tov *e = tov_open_write(empty.c_str(), "srec");
  ASSERT_NE(e, nullptr);
  stat(empty.c_str(), &st);
  // An empty file has nothing to replace, so it is opened as it stands and keeps its inode.
  EXPECT_EQ(st.st_ino, before_empty.st_ino);
  EXPECT_TRUE(tov_close_no_write(o));
  EXPECT_TRUE(tov_close_no_write(e));
}

TEST_F(TovOpncls, ExecutableOutputGetsExecuteBits) {
  std::string out = path("a.out");
  // A fixed umask of 022 clears no execute bit, so all three must appear whatever mask the test
  // run inherited.
  mode_t mask = umask(022);
  tov *o = tov_open_write(out.c_str(), "srec");
  ASSERT_NE(o, nullptr);
  ASSERT_TRUE(tov_establish_format(o, tov_format_object));
  o->flags |= TOV_EXEC_P;
  EXPECT_TRUE(tov_close_file(o));
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0111u);
  // Opened for both reading and writing: the mode stays.
  std::string both = path("both");
  write(both, "");
  chmod(both.c_str(), 0644);
  tov *b = tov_open_with_mode(both.c_str(), "srec", "r+b", -1);
  ASSERT_NE(b, nullptr);
  b->flags |= TOV_EXEC_P;
  EXPECT_TRUE(tov_close_no_write(b));
  ASSERT_EQ(stat(both.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  umask(mask);
}

TEST_F(TovOpncls, Arena) {
  tov *f = tov_new_descriptor();
  void *a = tov_pool_alloc(f, 0);
  void *b = tov_pool_alloc(f, 1);
  // The zero-byte request still uses up an 8-byte slot, so the two allocations have different
  // addresses.
  EXPECT_EQ(static_cast<char *>(b) - static_cast<char *>(a), 8);
  tov_set_error(tov_error_no_error);
  // The product is 2^32; it must be refused here just as in the heap version.
  EXPECT_EQ(tov_pool_alloc_array(f, 0x10000, 0x10000), nullptr);
  EXPECT_EQ(tov_last_error(), tov_error_no_memory);
  auto *z = static_cast<uint8_t *>(tov_pool_zalloc_array(f, 4, 4));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(z[i], 0);
  // Releasing to b gives back b and what was allocated after it, including z, so neither may be
  // used until allocated again. The next request then gets b's address.
  tov_pool_release_to(f, b);
  EXPECT_EQ(tov_pool_alloc(f, 8), b);
  _tov_free_descriptor(f);
}

TEST_F(TovOpncls, CreateEmptyWithoutTemplateUsesTheDefaultTarget) {
  tov *f = tov_create_empty("made", nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->target, tov_default_target);
  EXPECT_EQ(f->format, tov_format_object);
  // The descriptor is neither reader nor writer yet; tov_switch_to_memory_write is what turns such
  // a descriptor into an output.
  EXPECT_EQ(f->direction, tov_dir_none);
  tov *g = tov_create_empty("copy", f);
  EXPECT_EQ(g->target, f->target);
  _tov_free_descriptor(f);
  _tov_free_descriptor(g);
}

// A target whose objects can be written in memory and read back: its
// writer puts a tag into the file and its recogniser looks for it.
const char *g_tag = "MEMOBJ";
// Writes whatever g_tag points to at the time, while recognise_tag keeps looking for the fixed
// text. Changing g_tag therefore produces contents that are written without trouble but not
// recognised. A short write counts as failure.
bool write_tag(tov *file) {
  return tov_write_bytes(g_tag, int64_t(std::strlen(g_tag)), file) == int64_t(std::strlen(g_tag));
}
// The recogniser is a plain function with no context argument, so the test leaves the address of
// its own target here. It is valid just while that test runs.
const tov_target *g_self;
// Answers the target on a match; otherwise sets tov_error_wrong_format and answers null. Fewer
// than six bytes count as a mismatch too.
const tov_target *recognise_tag(tov *file) {
  char buf[6] = {};
  if (tov_read_bytes(buf, 6, file) == 6 && std::memcmp(buf, "MEMOBJ", 6) == 0) return g_self;
  tov_set_error(tov_error_wrong_format);
  return nullptr;
}

TEST_F(TovOpncls, InMemoryObjectWrittenAndReopened) {
  tov_target mem = tov_make_refusing_target("test-mem", tov_target_srec_flavour, TOV_ENDIAN_LITTLE, 1);
  mem.finish_write[tov_format_object] = write_tag;
  mem.recognize_format[tov_format_object] = recognise_tag;
  g_self = &mem;
  // The list ends with a null pointer and replaces the built-in targets, so recognition has this
  // one target to try.
  const tov_target *list[] = {&mem, nullptr};
  _tov_set_target_list_for_testing(list);
  tov_default_target = &mem;

  tov *f = tov_create_empty("stack", nullptr);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(tov_switch_to_memory_write(f));
  EXPECT_NE(tov_new_section_with_flags(f, ".data", SEC_HAS_CONTENTS), nullptr);
  EXPECT_TRUE(tov_reopen_memory_read(f));
  EXPECT_EQ(f->direction, tov_dir_read);
  EXPECT_EQ(f->format, tov_format_object);
  EXPECT_EQ(f->target, &mem);
  // The .data section made while writing is gone: the reopened descriptor holds what recognition
  // set up, and recognise_tag creates no sections.
  EXPECT_EQ(f->section_count, 0u);
  EXPECT_NE(f->flags & TOV_IN_MEMORY, 0u);
  EXPECT_TRUE(tov_close_file(f));

  // Contents nobody recognises: the reopening answers false.
  g_tag = "OTHER!";
  tov *g = tov_create_empty("fill", nullptr);
  ASSERT_TRUE(tov_switch_to_memory_write(g));
  // The writer succeeds, as "OTHER!" has six bytes as well, and the failure comes from
  // recognition. The caller sees tov_error_file_not_recognized, not the recogniser's own
  // tov_error_wrong_format.
  EXPECT_FALSE(tov_reopen_memory_read(g));
  EXPECT_EQ(tov_last_error(), tov_error_file_not_recognized);
  EXPECT_FALSE(tov_reopen_memory_read(g));  // now a reader: invalid
  EXPECT_EQ(tov_last_error(), tov_error_invalid_operation);
  EXPECT_TRUE(tov_close_no_write(g));
  g_tag = "MEMOBJ";

  // A format the target cannot establish: no descriptor at all.
  mem.init_format[tov_format_object] = _tov_stub_false_invalid;
  EXPECT_EQ(tov_create_empty("none", nullptr), nullptr);

  // The list and the default target point into this stack frame, so both must be reset before the
  // function returns.
  _tov_set_target_list_for_testing(nullptr);
  tov_default_target = &tov_elf32_tradlittlemips_vec;
}

TEST(TovCrc, StandardCheckValueAndPieces) {
  // This is the well-known check value of the common CRC-32. The result of one call can be handed
  // to the next as its start, so a caller feeding pieces does no inversion of its own.
  EXPECT_EQ(tov_crc32_update(0, "123456789", 9), 0xCBF43926u);
  uint32_t c = tov_crc32_update(0, "1234", 4);
  EXPECT_EQ(tov_crc32_update(c, "56789", 5), 0xCBF43926u);
  EXPECT_EQ(tov_crc32_update(0, "", 0), 0u);
}

TEST(TovCrc, DebuglinkLayout) {
  // The name and its NUL are rounded up to a multiple of four: 5 + 1 gives 8, 4 + 1 gives 8, and 3
  // + 1 is already 4.
  EXPECT_EQ(tov_debuglink_crc_offset(5), 8u);
  EXPECT_EQ(tov_debuglink_crc_offset(4), 8u);
  EXPECT_EQ(tov_debuglink_crc_offset(3), 4u);
}

// Holds one descriptor, which TearDown frees unless the pointer is null. A test that frees it
// early must clear the pointer, and must do so before calling make again, since make overwrites
// it.
struct TovDebugLink : TovOpncls {
  tov *file = nullptr;
  std::string contents;
  void make(const std::string &section_bytes) {
    // The section points straight at these bytes, so they live in the fixture and must not change
    // while the descriptor is in use.
    contents = section_bytes;
    file = tov_new_descriptor();
    file->target = &tov_elf32_little_vec;
    file->direction = tov_dir_read;
    // The descriptor borrows the characters of its file name. A static string keeps them alive
    // after make returns; the next call replaces them.
    static std::string name;
    name = path("prog");
    file->filename = name.c_str();
    // SEC_IN_MEMORY makes the section's bytes come from memory, which is why "prog" itself is not
    // needed on disk.
    tov_section *s = tov_new_section_with_flags(file, ".gnu_debuglink",
                                                SEC_HAS_CONTENTS | SEC_IN_MEMORY);
    s->contents = reinterpret_cast<uint8_t *>(contents.data());
    s->size = static_cast<uint32_t>(contents.size());
  }
  // Builds a section: name, at least one NUL, padding to a multiple of four, then the CRC in
  // little-endian order to suit the target set by make. For "x" that is four bytes of name and
  // padding plus four of CRC, eight in all.
  static std::string link_bytes(const std::string &name, uint32_t crc) {
    std::string b = name;
    b.resize(tov_debuglink_crc_offset(name.size()), '\0');
    uint8_t w[4];
    tov_write_le32(crc, w);
    b.append(reinterpret_cast<char *>(w), 4);
    return b;
  }
  void TearDown() override {
    if (file) _tov_free_descriptor(file);
    TovOpncls::TearDown();
  }
};

TEST_F(TovDebugLink, FindsTheFileWithTheMatchingCrc) {
  const std::string debug = "debug info bytes";
  uint32_t crc = tov_crc32_update(0, debug.data(), debug.size());
  ASSERT_EQ(mkdir(path(".debug").c_str(), 0755), 0);
  write(path(".debug/prog.debug"), debug);
  // A decoy whose name merely begins with the wanted one.
  write(path("prog.debug.wrong"), "x");
  make(link_bytes("prog.debug", crc));
  char *found = tov_find_debug_file(file, nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), path(".debug/prog.debug"));
  // The path comes from malloc and belongs to the caller.
  std::free(found);
  // A file beside the input comes first; one with another CRC is passed by.
  write(path("prog.debug"), "other bytes");
  found = tov_find_debug_file(file, nullptr);
  EXPECT_EQ(std::string(found), path(".debug/prog.debug"));
  std::free(found);
  write(path("prog.debug"), debug);
  found = tov_find_debug_file(file, nullptr);
  EXPECT_EQ(std::string(found), path("prog.debug"));
  std::free(found);
}

TEST_F(TovDebugLink, GlobalDirectoryIsTriedLast) {
  const std::string debug = "global";
  uint32_t crc = tov_crc32_update(0, debug.data(), debug.size());
  char *canon = realpath(dir.c_str(), nullptr);
  std::string global = path("global");
  // The global search appends the input's resolved directory to the global one. The resolved path
  // starts with a slash, so no separator is added: /tmp/d gives /tmp/d/global/tmp/d. Nothing lies
  // beside the input or in .debug, so the search gets this far.
  std::string target_dir = global + canon;
  std::free(canon);
  std::string cmd = "mkdir -p '" + target_dir + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  write(target_dir + "/prog.dbg", debug);
  make(link_bytes("prog.dbg", crc));
  char *found = tov_find_debug_file(file, global.c_str());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), target_dir + "/prog.dbg");
  std::free(found);
}

struct BadLink {
  std::string bytes;
  tov_error code;
};

TEST_F(TovDebugLink, MalformedSectionsAreRefused) {
  write(path("x"), "x");
  write(path("sub"), "");
  // Rows with embedded NULs pass a length, as conversion from a plain literal would stop at the
  // first one. In the third row the name ends early, but its CRC would occupy bytes 4 to 7 of a
  // four-byte section. The last three show that a name containing a slash or backslash is refused,
  // even when the CRC fits the contents "x".
  const BadLink cases[] = {
      {std::string("\0\0\0\0\0\0\0\0", 8), tov_error_no_debug_section},  // empty name
      {"prog.debug", tov_error_bad_value},                                 // no NUL inside
      {std::string("x\0\0\0", 4), tov_error_bad_value},                    // CRC past the end
      {link_bytes("../x", tov_crc32_update(0, "x", 1)), tov_error_bad_value},
      {link_bytes("sub/x", 0), tov_error_bad_value},
      {link_bytes("a\\x", 0), tov_error_bad_value},
  };
  for (const BadLink &c : cases) {
    make(c.bytes);
    tov_set_error(tov_error_no_error);
    EXPECT_EQ(tov_find_debug_file(file, nullptr), nullptr) << c.bytes;
    EXPECT_EQ(tov_last_error(), c.code) << c.bytes;
    _tov_free_descriptor(file);
    // Cleared so that TearDown does not free the last descriptor a second time.
    file = nullptr;
  }
}

TEST_F(TovDebugLink, NoSectionOrNoName) {
  file = tov_new_descriptor();
  file->target = &tov_elf32_little_vec;
  file->direction = tov_dir_read;
  EXPECT_EQ(tov_find_debug_file(file, nullptr), nullptr);
  EXPECT_EQ(tov_last_error(), tov_error_invalid_operation);  // no file name
  file->filename = "prog";
  EXPECT_EQ(tov_find_debug_file(file, nullptr), nullptr);  // no section
}

TEST_F(TovDebugLink, CreateAndFillTheSection) {
  std::string debug = path("prog.debug");
  write(debug, "the debugging file");
  tov *out = tov_new_descriptor();
  out->target = &tov_elf32_little_vec;
  out->direction = tov_dir_write;
  tov_section *s = tov_create_debug_link_section(out, debug.c_str());
  ASSERT_NE(s, nullptr);
  // Just the last component of the path is stored, although the full path was passed.
  EXPECT_EQ(s->size, 16u);  // "prog.debug" (10) + NUL + pad to 12, + CRC
  EXPECT_EQ(s->flags, SEC_HAS_CONTENTS | SEC_READONLY | SEC_DEBUGGING);
  // The descriptor already has such a section, so a second one is refused.
  EXPECT_EQ(tov_create_debug_link_section(out, debug.c_str()), nullptr);
  uint8_t held[16] = {};
  s->contents = held;
  out->output_begun = 0;
  // A copy of the shared target gets a write hook that merely reports success, so filling needs no
  // output file. The bytes can then be checked in held, which the section uses as its contents.
  tov_target t = tov_elf32_little_vec;
  t.write_section_contents = _tov_stub_true;
  out->target = &t;
  ASSERT_TRUE(tov_fill_debug_link_section(out, s, debug.c_str()));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(held)), "prog.debug");
  EXPECT_EQ(tov_read_le32(held + 12), tov_crc32_update(0, "the debugging file", 18));
  _tov_free_descriptor(out);
}

}  // namespace
