// Sizing of the dynamic symbol table and the hash sections of a dynamic
// output: bucket counts and bloom sizes as the symbol count grows, the
// hashed symbols last grouped by bucket, the leading section symbol of a
// shared output, the empty tables when nothing is numbered, and .dynamic's
// string size and closing entries.  The table, its dynamic object and the
// output sections are built directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tov/elf-dynsize.h"
#include "tov/elf-hash.h"
#include "tov/elf-strtab.h"
#include "tov/elf-versions.h"
#include "tov/elf.h"
#include "tov/elflink.h"
#include "tov/libtov.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "elf_dynobj_fixture.h"

namespace {

uint32_t le32(const uint8_t *p) { return tov_read_le32(p); }

class ElfDynsizeTest : public ElfDynobjFixture {
 protected:
  tov_section *text = nullptr;

  void SetUp() override {
    make("libout.so");
    info.emit_hash = 1;
    info.emit_gnu_hash = 1;
    table()->dynamic_sections_created = true;
    text = tov_append_section_with_flags(out, ".text", SEC_ALLOC | SEC_LOAD | SEC_CODE);
    ASSERT_NE(tov_append_section_with_flags(out, ".data", SEC_ALLOC | SEC_LOAD), nullptr);
    text->output_section = text;
  }
  void TearDown() override { release(); }
  tov_elf_link_hash_entry *dynamic(const std::string &name, bool defined = true) {
    auto *h = reinterpret_cast<tov_elf_link_hash_entry *>(
        tov_link_hash_lookup(info.hash, name.c_str(), true, true, false));
    if (defined) {
      h->generic.type = tov_link_hash_defined;
      h->generic.def_section = text;
      h->regular_def = 1;
    } else {
      h->generic.type = tov_link_hash_undefined;
    }
    EXPECT_TRUE(tov_elf_add_dynamic_symbol(&info, h));
    return h;
  }
};

TEST_F(ElfDynsizeTest, BucketCountsAndBloomSizesFollowTheSymbolCount) {
  const struct {
    int symbols;
    uint32_t buckets, maskwords, shift2;
  } cases[] = {{3, 3, 1, 5}, {10, 3, 2, 6}, {12, 3, 4, 7}, {16, 3, 4, 7}, {17, 17, 4, 7}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.symbols);
    TearDown();
    SetUp();
    for (int i = 0; i < c.symbols; ++i) dynamic("sym" + std::to_string(i));
    ASSERT_TRUE(tov_elf_size_dynsym_hash_dynstr(out, &info));
    // One section symbol (.text, the text index section) and the symbols.
    const uint32_t n = c.symbols + 2;
    EXPECT_EQ(table()->dynamic_symbol_count, n);
    EXPECT_EQ(section(".dynsym")->size, n * 16u);
    EXPECT_EQ(section(".gnu.version")->size, n * 2u);
    tov_section *h = section(".hash");
    EXPECT_EQ(le32(h->contents), c.buckets);
    EXPECT_EQ(le32(h->contents + 4), n);
    EXPECT_EQ(h->size, (2 + c.buckets + n) * 4u);
    tov_section *g = section(".gnu.hash");
    uint32_t gb = c.buckets < 2 ? 2 : c.buckets;
    EXPECT_EQ(le32(g->contents), gb);
    EXPECT_EQ(le32(g->contents + 4), 2u);  // symindx: after the section symbol
    EXPECT_EQ(le32(g->contents + 8), c.maskwords);
    EXPECT_EQ(le32(g->contents + 12), c.shift2);
    EXPECT_EQ(g->size, (4 + gb + c.symbols) * 4u + c.maskwords * 4);
  }
}

TEST_F(ElfDynsizeTest, HashedSymbolsComeLastGroupedByBucket) {
  std::vector<tov_elf_link_hash_entry *> defined, undefined;
  for (int i = 0; i < 9; ++i) {
    defined.push_back(dynamic("f" + std::to_string(i)));
    if (i % 3 == 0) undefined.push_back(dynamic("u" + std::to_string(i), false));
  }
  ASSERT_TRUE(tov_elf_size_dynsym_hash_dynstr(out, &info));
  const uint32_t n = table()->dynamic_symbol_count;
  ASSERT_EQ(n, 1u + 1 + 9 + 3);
  EXPECT_EQ(tov_elf_section_data_of(text)->dynindx, 1u);
  tov_section *g = section(".gnu.hash");
  const uint32_t nb = le32(g->contents), symindx = le32(g->contents + 4);
  EXPECT_EQ(symindx, n - 9);
  for (tov_elf_link_hash_entry *u : undefined) {
    EXPECT_GE(u->dynamic_index, 2);
    EXPECT_LT(u->dynamic_index, static_cast<int32_t>(symindx));
  }
  std::vector<uint32_t> bucket_of(n, 0);
  std::vector<bool> taken(n, false);
  for (tov_elf_link_hash_entry *h : defined) {
    uint32_t i = static_cast<uint32_t>(h->dynamic_index);
    ASSERT_GE(i, symindx);
    ASSERT_LT(i, n);
    EXPECT_FALSE(taken[i]);
    taken[i] = true;
    bucket_of[i] = tov_elf_djb_hash(h->generic.root.string) % nb;
  }
  for (uint32_t i = symindx + 1; i < n; ++i) EXPECT_LE(bucket_of[i - 1], bucket_of[i]) << i;
}

TEST_F(ElfDynsizeTest, NothingNumberedGivesEmptyTables) {
  info.shared = 0;
  info.executable = 1;
  ASSERT_TRUE(tov_elf_size_dynsym_hash_dynstr(out, &info));
  EXPECT_EQ(table()->dynamic_symbol_count, 0u);
  EXPECT_NE(section(".gnu.version")->flags & SEC_EXCLUDE, 0u);
  EXPECT_EQ(section(".dynsym")->size, 0u);
  tov_section *g = section(".gnu.hash");
  ASSERT_EQ(g->size, 24u);
  EXPECT_EQ(le32(g->contents), 1u);
  EXPECT_EQ(le32(g->contents + 4), 1u);
  EXPECT_EQ(le32(g->contents + 8), 1u);
  EXPECT_EQ(le32(g->contents + 12), 0u);
}

TEST_F(ElfDynsizeTest, OnlyUndefinedSymbolsGiveTheEmptyGnuHash) {
  // The section symbol and two undefined symbols are numbered, none is
  // hashed: the 24-byte form, and nobody is renumbered.
  tov_elf_link_hash_entry *u = dynamic("u", false), *v = dynamic("v", false);
  ASSERT_TRUE(tov_elf_size_dynsym_hash_dynstr(out, &info));
  ASSERT_EQ(table()->dynamic_symbol_count, 4u);
  tov_section *g = section(".gnu.hash");
  ASSERT_EQ(g->size, 24u);
  const uint32_t expect[6] = {1, 1, 1, 0, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(le32(g->contents + 4 * i), expect[i]) << i;
  // (The walk order of the table numbers them.)
  EXPECT_EQ(std::min(u->dynamic_index, v->dynamic_index), 2);
  EXPECT_EQ(std::max(u->dynamic_index, v->dynamic_index), 3);
  // .hash still holds every numbered symbol.
  EXPECT_EQ(le32(section(".hash")->contents + 4), 4u);
}

TEST_F(ElfDynsizeTest, DynamicStringsBecomeOffsets) {
  info.spare_dynamic_tags = 2;
  tov_elf_link_hash_entry *a = dynamic("alpha");
  tov_elf_link_hash_entry *b = dynamic("beta@@V1");
  ASSERT_TRUE(_tov_elf_append_dynamic_tag(&info, TOV_DT_STRSZ, 0));
  uint32_t soname = tov_elf_strtab_add_string(table()->dynamic_strings, "libout.so", false);
  ASSERT_TRUE(_tov_elf_append_dynamic_tag(&info, TOV_DT_SONAME, soname));
  ASSERT_TRUE(tov_elf_size_dynsym_hash_dynstr(out, &info));
  // "" alpha beta libout.so, each NUL-terminated.
  const uint32_t strsz = 1 + 6 + 5 + 10;
  EXPECT_EQ(section(".dynstr")->size, strsz);
  tov_section *d = section(".dynamic");
  // STRSZ, SONAME, VERSYM (.gnu.version was not excluded) and 1 + 2
  // closing DT_NULL entries.
  ASSERT_EQ(d->size, 6u * 8);
  EXPECT_EQ(le32(d->contents), TOV_DT_STRSZ);
  EXPECT_EQ(le32(d->contents + 4), strsz);
  EXPECT_EQ(le32(d->contents + 8), TOV_DT_SONAME);
  std::vector<uint32_t> offsets = {le32(d->contents + 12), a->dynstr_offset, b->dynstr_offset};
  for (uint32_t o : offsets) EXPECT_LT(o, strsz);
  EXPECT_NE(offsets[0], offsets[1]);
  EXPECT_NE(offsets[1], offsets[2]);
  EXPECT_EQ(le32(d->contents + 16), TOV_DT_VERSYM);
  for (int i = 3; i < 6; ++i) EXPECT_EQ(le32(d->contents + 8 * i), TOV_DT_NULL);
  // A versioned name hashes without its version.
  EXPECT_EQ(b->hash_value, tov_elf_sysv_hash("beta"));
}

}  // namespace

namespace {

// The whole sizing of a shared output's tables for `count` exported
// symbols, in milliseconds.
class ElfDynsizeScale : public ElfDynobjFixture {
 protected:
  double size_exports(uint32_t count, bool optimize) {
    ElfDynsizeScale &f = *this;
  f.make("libbig.so");
  f.info.emit_hash = 1;
  f.info.emit_gnu_hash = 1;
  f.info.optimize = optimize;
  f.table()->dynamic_sections_created = true;
  tov_section *text = tov_append_section_with_flags(f.out, ".text", SEC_ALLOC | SEC_CODE);
  text->output_section = text;
  for (uint32_t i = 0; i < count; ++i) {
    auto *h = reinterpret_cast<tov_elf_link_hash_entry *>(tov_link_hash_lookup(
        f.info.hash, ("exported_function_" + std::to_string(i)).c_str(), true, true, false));
    h->generic.type = tov_link_hash_defined;
    h->generic.def_section = text;
    h->regular_def = 1;
    EXPECT_TRUE(tov_elf_add_dynamic_symbol(&f.info, h));
  }
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(tov_elf_size_dynsym_hash_dynstr(f.out, &f.info));
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  f.release();
  return ms;
}
};

TEST_F(ElfDynsizeScale, TwentyThousandExportsSizeInNearLinearTime) {
  for (bool optimize : {false, true}) {
    double small = size_exports(20000, optimize), big = size_exports(80000, optimize);
    std::printf("dynamic sizing%s: 20000 exports %.1f ms, 80000 exports %.1f ms\n",
                optimize ? " with -O" : "", small, big);
    // Generous bounds: the point is that nothing grows quadratically
    // (80,000 symbols would take minutes).
    EXPECT_LT(small, 2000.0);
    EXPECT_LT(big, 8000.0);
  }
}

}  // namespace
