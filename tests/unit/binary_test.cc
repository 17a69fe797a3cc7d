// Raw binary: a file read only when the target is named, its ".data"
// section and the three _binary_ symbols; the image written from exactly
// the sections that give its lowest load address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simple_formats_util.h"
#include "tov/binary.h"

using namespace simple_test;

namespace {

TEST(Binary, ReadsAFileWithItsSymbols) {
  struct {
    const char *filename;
    size_t size;
    const char *prefix;
  } cases[] = {
      {"data/logo.png", 1000, "_binary_data_logo_png_"},
      {"empty", 0, "_binary_empty_"},
      {"../a-b c", 3, "_binary____a_b_c_"},
  };
  for (const auto &c : cases) {
    std::string bytes(c.size, '\0');
    for (size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<char>(i * 7);
    tov *f = read_input(bytes, "binary", c.filename);
    ASSERT_NE(f, nullptr) << c.filename;
    EXPECT_EQ(f->target, &tov_binary_vec);
    ASSERT_EQ(f->section_count, 1u);
    tov_section *data = f->sections;
    EXPECT_STREQ(data->name, ".data");
    EXPECT_EQ(data->flags, 0x123u);
    EXPECT_EQ(data->vma, 0u);
    EXPECT_EQ(data->size, c.size);
    EXPECT_EQ(contents(f, data), bytes);
    EXPECT_EQ(f->symbol_count, 3u);
    std::vector<tov_symbol *> syms(f->target->symtab_size_bound(f) / sizeof(tov_symbol *));
    ASSERT_EQ(syms.size(), 4u);
    ASSERT_EQ(f->target->read_symbol_table(f, syms.data()), 3);
    const std::string prefix = c.prefix;
    EXPECT_EQ(syms[0]->name, prefix + "start");
    EXPECT_EQ(syms[0]->value, 0u);
    EXPECT_EQ(syms[0]->section, data);
    EXPECT_EQ(syms[1]->name, prefix + "end");
    EXPECT_EQ(syms[1]->value, c.size);
    EXPECT_EQ(syms[1]->section, data);
    EXPECT_EQ(syms[2]->name, prefix + "size");
    EXPECT_EQ(syms[2]->value, c.size);
    EXPECT_EQ(syms[2]->section, &tov_abs_section);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(syms[i]->flags, TOVSYM_GLOBAL);
    EXPECT_EQ(syms[3], nullptr);
    tov_close_no_write(f);
  }
}

TEST(Binary, NeverChosenByGuessing) {
  tov *f = read_input("just some bytes", nullptr);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(tov_last_error(), tov_error_file_not_recognized);
  tov *g = tov_new_descriptor();
  g->target_from_default = 1;
  tov_set_error(tov_error_no_error);
  EXPECT_EQ(binary_recognize(g), nullptr);
  EXPECT_EQ(tov_last_error(), tov_error_wrong_format);
  _tov_free_descriptor(g);
}

constexpr uint32_t kLoaded = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS;

TEST(Binary, WritesAMemoryImageFromTheLowestSection) {
  std::string text = write_output(
      "binary", {{"a", 0x9D000000, filled(0x100, 0xAA)}, {"b", 0x9D001000, filled(0x10, 0xBB)}});
  ASSERT_EQ(text.size(), 0x1010u);
  EXPECT_EQ(text.substr(0, 0x100), std::string(0x100, '\xAA'));
  EXPECT_EQ(text.substr(0x100, 0xF00), std::string(0xF00, '\0'));
  EXPECT_EQ(text.substr(0x1000), std::string(0x10, '\xBB'));
}

// Sections outside the image neither move its start nor are written: one
// below the image would otherwise land near 4 GiB into the file.
TEST(Binary, OnlyTheImageSectionsAreWritten) {
  struct {
    const char *what;
    out_section outside;
  } cases[] = {
      {"allocated, not loaded", {"bss", 0x9C000000, filled(8, 0xEE), SEC_ALLOC | SEC_HAS_CONTENTS}},
      {"loaded, not allocated", {"note", 0x9C000000, filled(8, 0xEE), SEC_LOAD | SEC_HAS_CONTENTS}},
      {"never loaded", {"nl", 0x9C000000, filled(8, 0xEE), kLoaded | SEC_NEVER_LOAD}},
  };
  for (const auto &c : cases) {
    std::string text = write_output(
        "binary", {c.outside, {"a", 0x9D000000, filled(4, 0xAA)}, {"b", 0x9D000010, filled(4, 0xBB)}});
    EXPECT_EQ(text, std::string(4, '\xAA') + std::string(12, '\0') + std::string(4, '\xBB'))
        << c.what;
  }
  // A section of size 0 does not move the start either.
  tov *o = new_output("binary");
  tov_section *empty = add_section(o, {"empty", 0x100, {}});
  tov_section *a = add_section(o, {"a", 0x200, {1, 2}});
  ASSERT_TRUE(tov_write_section_contents(o, a, "\1\2", 0, 2));
  EXPECT_EQ(a->filepos, 0u);
  EXPECT_EQ(empty->filepos, static_cast<tov_vma>(0x100 - 0x200));
  EXPECT_EQ(memory_text(o), "\1\2");
  tov_close_no_write(o);
}

// An empty section written first, with no bytes, still leaves the file
// positions to be fixed: the image keeps its layout.
TEST(Binary, AFirstWriteOfNoBytesKeepsTheLayout) {
  tov *o = new_output("binary");
  tov_section *empty = add_section(o, {"empty", 0x9D000000, {}});
  tov_section *a = add_section(o, {"a", 0x9D000000, {1, 2}});
  tov_section *b = add_section(o, {"b", 0x9D000010, {3}});
  ASSERT_TRUE(tov_write_section_contents(o, empty, "", 0, 0));
  ASSERT_TRUE(tov_write_section_contents(o, b, "\3", 0, 1));
  ASSERT_TRUE(tov_write_section_contents(o, a, "\1\2", 0, 2));
  EXPECT_EQ(b->filepos, 0x10u);
  EXPECT_EQ(memory_text(o), std::string("\1\2") + std::string(14, '\0') + "\3");
  tov_close_no_write(o);
}

}  // namespace
