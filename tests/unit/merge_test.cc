// Merging of mergeable sections on synthetic in-memory sections:
// constants of each entry size, strings with and without tail sharing,
// element alignment, offset translation inside, at and past the end,
// sections that are left alone, writing, and repeatability.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/unit/case_name.h"
#include "tov/merge.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "tov/tovio.h"

namespace {

std::string g_messages;
void capture_error(const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  g_messages += buf;
  g_messages += '\n';
}

bool accept_section(tov *, tov_section *) { return true; }

std::vector<uint8_t> bytes(const std::string &s) { return {s.begin(), s.end()}; }

// Little-endian elements of `size` bytes.
std::vector<uint8_t> words(unsigned size, std::initializer_list<uint64_t> values) {
  std::vector<uint8_t> out;
  for (uint64_t v : values)
    for (unsigned i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

// UTF-16 little-endian units of an ASCII text, with a terminator unit.
std::vector<uint8_t> utf16(const std::string &s) {
  std::vector<uint8_t> out;
  for (char c : s) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

struct SectionShape {
  std::vector<uint8_t> contents;
  uint32_t entsize;
  uint32_t align_power = 0;
  uint32_t extra_flags = 0;  // SEC_STRINGS, SEC_RELOC, ...
};

// One link: an input file with mergeable sections going to one output
// section of an in-memory output file.
struct Link {
  tov_target target = tov_make_refusing_target("test-merge", tov_target_srec_flavour,
                                               TOV_ENDIAN_LITTLE, 0);
  tov *in = nullptr;
  tov *out = nullptr;
  tov_section *osec = nullptr;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> buffers;
  std::vector<tov_section *> secs;
  std::vector<void *> slots;
  void *groups = nullptr;
  std::vector<tov_section *> removed;

  Link() {
    target.init_new_section = accept_section;
    in = tov_new_descriptor();
    in->target = &target;
    in->filename = "in.o";
    out = tov_new_descriptor();
    out->target = &target;
    tov_switch_to_memory_write(out);
    osec = tov_new_section(out, ".rodata");
    osec->filepos = 16;
  }
  ~Link() {
    _tov_merge_release_groups(groups);
    _tov_free_descriptor(in);
    tov_close_no_write(out);
  }

  // Adds and registers all sections; the results of registration.
  std::vector<bool> add(const std::vector<SectionShape> &specs) {
    std::vector<bool> ok;
    slots.assign(specs.size(), nullptr);
    for (size_t i = 0; i < specs.size(); ++i) {
      const SectionShape &s = specs[i];
      buffers.push_back(std::make_unique<std::vector<uint8_t>>(s.contents));
      tov_section *sec =
          tov_append_section(in, (".rodata.m" + std::to_string(i)).c_str());
      sec->flags = SEC_ALLOC | SEC_LOAD | SEC_READONLY | SEC_HAS_CONTENTS |
                   SEC_IN_MEMORY | SEC_MERGE | s.extra_flags;
      sec->contents = buffers.back()->data();
      sec->size = static_cast<uint32_t>(s.contents.size());
      sec->entsize = s.entsize;
      sec->alignment_power = s.align_power;
      sec->output_section = osec;
      secs.push_back(sec);
    }
    for (size_t i = 0; i < specs.size(); ++i)
      ok.push_back(_tov_add_merge_section(in, &groups, secs[i], &slots[i]));
    return ok;
  }

  static Link *current;
  static void hook(tov *, tov_section *sec) { current->removed.push_back(sec); }

  void merge() {
    current = this;
    EXPECT_TRUE(_tov_merge_group_sections(out, nullptr, groups, hook));
  }

  // The merged output: sections placed one after the other at their
  // alignment, as the layout would place them.
  std::vector<uint8_t> write() {
    uint32_t at = 0;
    for (size_t i = 0; i < secs.size(); ++i) {
      tov_section *s = secs[i];
      if (s->flags & SEC_EXCLUDE) continue;
      uint32_t a = 1u << s->alignment_power;
      at = (at + a - 1) & ~(a - 1);
      s->output_offset = at;
      at += s->size;
      if (osec->alignment_power < s->alignment_power)
        osec->alignment_power = s->alignment_power;
    }
    for (size_t i = 0; i < secs.size(); ++i) {
      if (secs[i]->flags & SEC_EXCLUDE) continue;
      EXPECT_TRUE(_tov_write_merged_section(out, secs[i], slots[i])) << i;
    }
    auto *b = static_cast<tov_memory_buffer *>(out->stream);
    if (b->size < 16) return {};
    return std::vector<uint8_t>(b->data + 16, b->data + b->size);
  }

  // (section index that holds the byte, offset there) for an offset in
  // section i.
  std::pair<int, uint32_t> translate(size_t i, uint32_t offset) {
    tov_section *s = secs[i];
    uint32_t r = _tov_merged_section_offset(out, &s, slots[i], offset);
    int where = -1;
    for (size_t j = 0; j < secs.size(); ++j)
      if (secs[j] == s) where = static_cast<int>(j);
    return {where, r};
  }
};
Link *Link::current = nullptr;

struct Translation {
  size_t section;
  uint32_t offset;
  int to_section;
  uint32_t to_offset;
};

struct MergeCase {
  const char *name;
  std::vector<SectionShape> sections;
  std::vector<uint8_t> output;     // merged bytes as laid out by Link::write
  std::vector<uint32_t> sizes;     // section sizes after the merge
  std::vector<bool> excluded;
  std::vector<Translation> translations;
};

const uint32_t S = SEC_STRINGS;

std::vector<MergeCase> merge_cases() {
  return {
      {"constants1",
       {{bytes("abca"), 1}, {bytes("cd"), 1}},
       bytes("abcd"), {3, 1}, {false, false},
       {{0, 3, 0, 0}, {1, 0, 0, 2}, {1, 1, 1, 0}}},
      {"constants2",
       {{words(2, {0x1234, 0x5678, 0x1234}), 2, 1}, {words(2, {0x5678}), 2, 1}},
       words(2, {0x1234, 0x5678}), {4, 4}, {false, true},
       {{0, 4, 0, 0}, {0, 5, 0, 1}, {1, 0, 0, 2}, {1, 1, 0, 3}}},
      // The example of the design: 1,2,1 as words give 1,2; offset 8 maps to 0.
      {"constants4",
       {{words(4, {1, 2, 1}), 4, 2}},
       words(4, {1, 2}), {8}, {false},
       {{0, 8, 0, 0}, {0, 10, 0, 2}, {0, 4, 0, 4}}},
      {"constants8",
       {{words(8, {7, 9}), 8, 3}, {words(8, {9, 7, 11}), 8, 3}},
       words(8, {7, 9, 11}), {16, 8}, {false, false},
       {{1, 0, 0, 8}, {1, 8, 0, 0}, {1, 16, 1, 0}, {1, 20, 1, 4}}},
      // "bc" is the tail of "abc": one 4-byte output, offset 0 of the
      // second section is offset 1 of the first.
      {"strings-suffix",
       {{bytes(std::string("abc\0", 4)), 1, 0, S}, {bytes(std::string("bc\0", 3)), 1, 0, S}},
       bytes(std::string("abc\0", 4)), {4, 3}, {false, true},
       {{1, 0, 0, 1}, {1, 1, 0, 2}, {1, 2, 0, 3}, {0, 2, 0, 2}}},
      {"strings-no-suffix",
       {{bytes(std::string("abc\0abd\0", 8)), 1, 0, S}, {bytes(std::string("abd\0xy\0", 7)), 1, 0, S}},
       bytes(std::string("abc\0abd\0xy\0", 11)), {8, 3}, {false, false},
       {{1, 0, 0, 4}, {1, 5, 1, 1}, {0, 6, 0, 6}}},
      // Tails of tails land in the longest string.
      {"strings-chain",
       {{bytes(std::string("d\0bcd\0abcd\0", 11)), 1, 0, S}},
       bytes(std::string("abcd\0", 5)), {5}, {false},
       {{0, 0, 0, 3}, {0, 2, 0, 1}, {0, 6, 0, 0}, {0, 8, 0, 2}}},
      // A last string without terminator reads as if it had one.
      {"strings-unterminated",
       {{bytes("xyz"), 1, 0, S}, {bytes(std::string("yz\0", 3)), 1, 0, S}},
       bytes(std::string("xyz\0", 4)), {4, 3}, {false, true},
       {{0, 2, 0, 2}, {1, 0, 0, 1}}},
      // Entry size 2: tails are whole units.
      {"strings-utf16",
       {{utf16("hello"), 2, 1, S}, {utf16("llo"), 2, 1, S}, {utf16("x"), 2, 1, S}},
       [] {
         auto v = utf16("hello");
         auto x = utf16("x");
         v.insert(v.end(), x.begin(), x.end());
         return v;
       }(),
       {12, 8, 4}, {false, true, false},
       {{1, 0, 0, 4}, {1, 3, 0, 7}, {2, 2, 2, 2}}},
      // The same string at a 2-aligned and a 4-aligned place: only the
      // 4-aligned copy stays.  Offset 5 is padding and reads as the
      // terminator of the list's first entry.
      {"strings-alignment",
       {{bytes(std::string("x\0ab\0\0\0\0ab\0", 11)), 1, 2, S}},
       bytes(std::string("x\0\0\0ab\0\0", 8)), {8}, {false},
       {{0, 2, 0, 4}, {0, 8, 0, 4}, {0, 9, 0, 5}, {0, 5, 0, 1}, {0, 10, 0, 6}}},
      // A tail at an odd distance from the end of a 2-aligned string is
      // not shared; the empty string shares the terminator of "bc".
      {"strings-misaligned-tail",
       {{bytes(std::string("abc\0\0\0bc\0", 9)), 1, 1, S}},
       bytes(std::string("abc\0bc\0\0", 8)), {8}, {false},
       {{0, 6, 0, 4}, {0, 7, 0, 5}, {0, 4, 0, 6}, {0, 5, 0, 6}, {0, 1, 0, 1}}},
  };
}

void PrintTo(const MergeCase &c, std::ostream *os) { *os << c.name; }

class MergeTable : public testing::TestWithParam<MergeCase> {};

TEST_P(MergeTable, MergesWritesAndTranslates) {
  const MergeCase &c = GetParam();
  Link link;
  for (bool ok : link.add(c.sections)) EXPECT_TRUE(ok);
  for (void *slot : link.slots) EXPECT_NE(slot, nullptr);
  link.merge();
  for (size_t i = 0; i < c.sizes.size(); ++i) {
    EXPECT_EQ(link.secs[i]->input_size, c.sections[i].contents.size()) << i;
    EXPECT_EQ((link.secs[i]->flags & SEC_EXCLUDE) != 0, c.excluded[i]) << i;
    if (!c.excluded[i]) {
      EXPECT_EQ(link.secs[i]->size, c.sizes[i]) << i;
    }
  }
  EXPECT_EQ(link.write(), c.output);
  for (const Translation &t : c.translations) {
    auto [where, off] = link.translate(t.section, t.offset);
    EXPECT_EQ(where, t.to_section) << "section " << t.section << " offset " << t.offset;
    EXPECT_EQ(off, t.to_offset) << "section " << t.section << " offset " << t.offset;
  }
  EXPECT_TRUE(link.removed.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeTable, testing::ValuesIn(merge_cases()),
                         case_named_by<&MergeCase::name>{});

// Offsets at and past the end of a section: no read outside the copy, a
// message only past the end, the end of the output as result.
TEST(MergeOffsets, AtAndPastTheEnd) {
  struct Case {
    uint32_t offset;
    size_t section;
    uint32_t expect;
    bool message;
  } cases[] = {
      {4, 0, 4, false},          // at the end of the contributing section
      {5, 0, 4, true},           // past it
      {0xffffffffu, 0, 4, true}, // far past it
      {3, 1, 0, false},          // at the end of a section left empty
      {100, 1, 0, true},
  };
  for (const Case &c : cases) {
    Link link;
    link.add({{bytes(std::string("abc\0", 4)), 1, 0, S}, {bytes(std::string("bc\0", 3)), 1, 0, S}});
    link.merge();
    g_messages.clear();
    tov_error_handler_fn old = tov_install_error_handler(capture_error);
    tov_section *sec = link.secs[c.section];
    uint32_t r = _tov_merged_section_offset(link.out, &sec, link.slots[c.section], c.offset);
    tov_install_error_handler(old);
    EXPECT_EQ(r, c.expect) << c.offset;
    EXPECT_EQ(sec, link.secs[c.section]) << c.offset;
    if (c.message)
      EXPECT_EQ(g_messages, "in.o: access beyond end of merged section (" +
                                std::to_string(static_cast<long>(c.offset)) + ")\n");
    else
      EXPECT_EQ(g_messages, "");
  }
}

TEST(MergeOffsets, NoRecordLeavesTheOffset) {
  Link link;
  tov_section *sec = link.osec;
  EXPECT_EQ(_tov_merged_section_offset(link.out, &sec, nullptr, 1234), 1234u);
  EXPECT_EQ(sec, link.osec);
}

// Sections that are not merged: registration succeeds and leaves the slot
// and the group list alone.
TEST(MergeRegistration, SectionsLeftAlone) {
  struct Case {
    const char *what;
    SectionShape shape;
  } cases[] = {
      {"entry size 0", {bytes("abcd"), 0}},
      {"size not a multiple of the entry size", {bytes("abcde"), 4, 2}},
      {"strings not a multiple of the entry size", {bytes(std::string("ab\0", 3)), 2, 1, S}},
      {"with relocations", {bytes("abcd"), 1, 0, SEC_RELOC}},
      {"excluded", {bytes("abcd"), 1, 0, SEC_EXCLUDE}},
      {"constants smaller than the alignment", {bytes("abcd"), 2, 2}},
      {"strings of an odd size below the alignment", {bytes(std::string("ab\0abc", 6)), 3, 2, S}},
      {"entry size not a multiple of the alignment", {bytes("abcdefghijkl"), 6, 2}},
      {"empty", {{}, 1}},
  };
  for (const Case &c : cases) {
    Link link;
    std::vector<bool> ok = link.add({c.shape});
    EXPECT_TRUE(ok[0]) << c.what;
    EXPECT_EQ(link.slots[0], nullptr) << c.what;
    EXPECT_EQ(link.groups, nullptr) << c.what;
  }
}

// Different entry sizes, kinds or alignments never share a group.
TEST(MergeRegistration, UnlikeSectionsStayApart) {
  Link link;
  link.add({{words(2, {5, 6}), 2, 1},
            {words(4, {5, 6}), 4, 2},
            {words(2, {5, 6}), 2, 1, S},
            {words(2, {5, 6}), 2, 0},
            {words(2, {6, 5}), 2, 1}});
  int groups = 0;
  for (auto *g = static_cast<tov_merge_group *>(link.groups); g; g = g->next) ++groups;
  EXPECT_EQ(groups, 4);
  link.merge();
  EXPECT_EQ(link.secs[0]->size, 4u);
  EXPECT_EQ(link.secs[1]->size, 8u);
  EXPECT_EQ(link.secs[3]->size, 4u);
  EXPECT_TRUE(link.secs[4]->flags & SEC_EXCLUDE);  // 6,5 already in section 0
  EXPECT_EQ(link.translate(4, 0), std::make_pair(0, 2u));
}

TEST(MergeRegistration, ExcludedBeforeTheMergeGoesToTheHook) {
  Link link;
  link.add({{bytes("ab"), 1}, {bytes("bc"), 1}});
  link.secs[0]->flags |= SEC_EXCLUDE;
  link.merge();
  ASSERT_EQ(link.removed.size(), 1u);
  EXPECT_EQ(link.removed[0], link.secs[0]);
  EXPECT_EQ(link.slots[0], nullptr);
  EXPECT_EQ(link.secs[1]->size, 2u);
  EXPECT_FALSE(link.secs[1]->flags & SEC_EXCLUDE);
}

TEST(MergeWrite, NoRecordFailsNoEntriesWritesNothing) {
  Link link;
  EXPECT_FALSE(_tov_write_merged_section(link.out, link.osec, nullptr));
  link.add({{bytes("ab"), 1}, {bytes("ba"), 1}});
  link.merge();
  EXPECT_TRUE(link.secs[1]->flags & SEC_EXCLUDE);
  EXPECT_TRUE(_tov_write_merged_section(link.out, link.secs[1], link.slots[1]));
  EXPECT_EQ(static_cast<tov_memory_buffer *>(link.out->stream)->size, 0u);
}

// Strings aligned more strictly than the output section still get their
// padding.
TEST(MergeWrite, PaddingBeyondTheOutputAlignment) {
  Link link;
  link.add({{bytes(std::string("x\0\0\0yz\0", 7)), 1, 2, S}});
  link.merge();
  link.secs[0]->output_offset = 0;
  link.osec->alignment_power = 0;
  ASSERT_TRUE(_tov_write_merged_section(link.out, link.secs[0], link.slots[0]));
  auto *b = static_cast<tov_memory_buffer *>(link.out->stream);
  ASSERT_EQ(b->size, 16u + 8u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b->data + 16), 8),
            std::string("x\0\0\0yz\0\0", 8));
}

// Two runs over the same inputs give the same bytes and the same offsets.
TEST(MergeDeterminism, TwoRunsGiveIdenticalBytes) {
  auto run = [] {
    std::vector<SectionShape> specs;
    uint32_t seed = 12345;
    for (int s = 0; s < 6; ++s) {
      std::string text;
      for (int i = 0; i < 300; ++i) {
        seed = seed * 1103515245u + 12345u;
        int len = static_cast<int>((seed >> 16) % 5);
        for (int k = 0; k < len; ++k) {
          seed = seed * 1103515245u + 12345u;
          text += static_cast<char>('a' + (seed >> 16) % 3);
        }
        text += '\0';
      }
      specs.push_back({bytes(text), 1, static_cast<uint32_t>(s % 2), S});
    }
    Link link;
    link.add(specs);
    link.merge();
    std::vector<uint8_t> out = link.write();
    for (size_t i = 0; i < specs.size(); ++i)
      for (uint32_t o = 0; o < specs[i].contents.size(); o += 7) {
        auto t = link.translate(i, o);
        out.push_back(static_cast<uint8_t>(t.first));
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(t.second >> (8 * k)));
      }
    return out;
  };
  std::vector<uint8_t> a = run();
  std::vector<uint8_t> b = run();
  EXPECT_GT(a.size(), 0u);
  EXPECT_EQ(a, b);
}

// Every translated string offset reads back the same string from the
// merged output.
TEST(MergeDeterminism, TranslatedOffsetsReadTheSameStrings) {
  std::string t1("abc\0bc\0c\0\0\0xabc\0", 16), t2("bc\0zz\0abc\0", 10);
  Link link;
  link.add({{bytes(t1), 1, 0, S}, {bytes(t2), 1, 0, S}});
  link.merge();
  std::vector<uint8_t> out = link.write();
  const std::string *texts[] = {&t1, &t2};
  for (size_t i = 0; i < 2; ++i)
    for (uint32_t o = 0; o < texts[i]->size(); ++o) {
      auto [where, off] = link.translate(i, o);
      ASSERT_GE(where, 0);
      uint32_t at = link.secs[where]->output_offset + off;
      ASSERT_LT(at, out.size());
      std::string want(texts[i]->c_str() + o);
      std::string got(reinterpret_cast<const char *>(out.data() + at));
      EXPECT_EQ(got, want) << i << " " << o;
    }
}

}  // namespace

namespace {

// A section whose contents cannot be read fails registration with its slot
// cleared, and gives no bytes to the group it would have joined.
TEST(MergeRegistration, ReadFailureKeepsTheSectionOut) {
  Link link;
  link.add({{bytes("ab"), 1}});
  tov_section *bad = tov_append_section(link.in, ".rodata.bad");
  bad->flags = SEC_ALLOC | SEC_HAS_CONTENTS | SEC_IN_MEMORY | SEC_MERGE;
  bad->contents = nullptr;  // in memory, but nothing there: the read fails
  bad->size = 2;
  bad->entsize = 1;
  bad->output_section = link.osec;
  void *slot = reinterpret_cast<void *>(1);
  EXPECT_FALSE(_tov_add_merge_section(link.in, &link.groups, bad, &slot));
  EXPECT_EQ(slot, nullptr);
  link.merge();
  auto *g = static_cast<tov_merge_group *>(link.groups);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->next, nullptr);
  EXPECT_EQ(g->chain, link.slots[0]);
  EXPECT_EQ(g->chain->next, nullptr);
  EXPECT_EQ(link.secs[0]->size, 2u);
}

}  // namespace

namespace {

// The element hashes: strings of entry size 1 hash as the library's string
// tables do; constants mix every byte and no length; wider strings mix the
// bytes of the non-zero units and then the unit count.
TEST(MergeLookup, ElementHashes) {
  auto mix = [](uint32_t h, uint32_t c) {
    h += c + (c << 17);
    return h ^ (h >> 2);
  };
  struct Case {
    uint32_t entsize;
    bool strings;
    std::vector<uint8_t> element;
    uint32_t len;
  } cases[] = {
      {1, true, bytes(std::string("abc\0", 4)), 4},
      {1, true, bytes(std::string("\0", 1)), 1},
      {4, false, words(4, {0x01020304}), 4},
      {2, true, utf16("hi"), 6},
  };
  for (const Case &c : cases) {
    Link link;
    link.add({{c.element, c.entsize, 0, c.strings ? S : 0u}});
    ASSERT_NE(link.slots[0], nullptr);
    auto *info = static_cast<tov_merge_section_info *>(link.slots[0]);
    tov_merge_entry *e = _tov_merge_lookup(info->htab, c.element.data(),
                                           c.element.size(), 1, true);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->len, c.len);
    uint32_t h = 0;
    if (!c.strings) {
      for (uint8_t b : c.element) h = mix(h, b);
    } else {
      uint32_t units = c.len / c.entsize - 1;
      for (uint32_t i = 0; i < units * c.entsize; ++i) h = mix(h, c.element[i]);
      h = mix(h, units);
    }
    EXPECT_EQ(e->root.hash, h) << c.len;
    if (c.strings && c.entsize == 1) {
      EXPECT_EQ(e->root.hash,
                tov_hash_string(reinterpret_cast<const char *>(c.element.data())));
    }
    // Found again without create; a stricter alignment is not met.
    EXPECT_EQ(_tov_merge_lookup(info->htab, c.element.data(), c.element.size(), 1, false), e);
    EXPECT_EQ(_tov_merge_lookup(info->htab, c.element.data(), c.element.size(), 2, false),
              nullptr);
  }
}

}  // namespace
