// The data-initialisation template's record rules, sizes and bounded
// writers, and the fill lengths and patterns (tov/dinit-layout.h): the
// rules the emulation's sizing and the MIPS final link's writer share.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "case_name.h"
#include "tov/dinit-layout.h"
#include "tov/section.h"

namespace {

constexpr uint32_t kData = SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_HAS_CONTENTS;
constexpr uint32_t kCode = SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_HAS_CONTENTS | SEC_READONLY;

tov_section section(const char *name, uint32_t flags, uint32_t size, uint32_t marks = 0) {
  tov_section s{};
  s.name = name;
  s.flags = flags;
  s.state = marks;
  s.size = size;
  return s;
}

struct record_case {
  const char *label;
  uint32_t flags;
  uint32_t marks;
  uint32_t size;
  uint64_t data_bytes;  // records in the data list
  uint64_t code_bytes;  // records in the code list
};

const record_case kRecordCases[] = {
    {"data_5_bytes", kData, 0, 5, 12 + 8, 0},
    {"data_4_bytes", kData, 0, 4, 12 + 4, 0},
    {"empty_data", kData, 0, 0, 0, 0},
    {"bss", SEC_ALLOC, 0, 0x100, 12, 0},
    {"empty_bss", SEC_ALLOC, 0, 0, 0, 0},
    {"readonly_bss", SEC_ALLOC | SEC_READONLY, 0, 0x10, 12, 0},
    {"persistent_bss", SEC_ALLOC, VEMO_MARK_PERSIST, 0x10, 0, 0},
    {"heap", SEC_ALLOC, VEMO_MARK_HEAP, 0x10, 0, 0},
    {"stack", SEC_ALLOC, VEMO_MARK_STACK, 0x10, 0, 0},
    {"bss_in_user_memory", SEC_ALLOC, VEMO_MARK_MEMORY, 0x10, 12, 0},
    {"noload_data", kData | SEC_NEVER_LOAD, 0, 8, 0, 0},
    {"excluded_data", kData | SEC_EXCLUDE, 0, 8, 0, 0},
    {"ramfunc_bss_form", SEC_ALLOC, VEMO_MARK_RAMFUNC, 6, 12 + 12 + 8, 0},
    {"ramfunc_code", kCode, VEMO_MARK_RAMFUNC, 6, 12 + 8, 12 + 8},
    {"code", kCode, 0, 6, 0, 12 + 8},
    {"code_in_user_memory", kCode, VEMO_MARK_MEMORY, 6, 0, 0},
    {"empty_code", kCode, 0, 0, 0, 0},
};

class DinitRecords : public ::testing::TestWithParam<record_case> {};

TEST_P(DinitRecords, BytesOfEachList) {
  const record_case &c = GetParam();
  tov_section s = section(c.label, c.flags, c.size, c.marks);
  EXPECT_EQ(vemo_dinit_data_section_bytes(&s), c.data_bytes);
  EXPECT_EQ(vemo_dinit_code_section_bytes(&s), c.code_bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, DinitRecords, ::testing::ValuesIn(kRecordCases),
                         case_named_by<&record_case::label>{});

// The build-id note is made by the linker after the template copied the
// data: it is never covered, whatever its flags say.
TEST(DinitRecords, LinkerMadeNoteIsPassedOver) {
  tov_section note = section(".note.gnu.build-id", kData | SEC_LINKER_CREATED, 36);
  EXPECT_TRUE(vemo_dinit_passed_over(&note));
  EXPECT_EQ(vemo_dinit_data_section_bytes(&note), 0u);
  tov_section own = section(".note.mine", kData, 36);
  EXPECT_EQ(vemo_dinit_data_section_bytes(&own), 12u + 36u);
}

// The loader fills the linker's .dynbss by copy relocations: start-up
// must not clear it, and the template reserves nothing for it.
TEST(DinitRecords, LinkerMadeDynbssIsPassedOver) {
  tov_section dynbss = section(".dynbss", SEC_ALLOC | SEC_LINKER_CREATED, 8);
  EXPECT_TRUE(vemo_dinit_passed_over(&dynbss));
  EXPECT_FALSE(vemo_dinit_needs_clear(&dynbss));
  EXPECT_EQ(vemo_dinit_data_section_bytes(&dynbss), 0u);
  tov_section own = section(".dynbss", SEC_ALLOC, 8);
  EXPECT_EQ(vemo_dinit_data_section_bytes(&own), 12u);
}

// A list: the head record, then entries; an entry without a section is
// passed over.
struct section_list {
  std::vector<vemo_section_node> nodes;
  explicit section_list(std::vector<tov_section *> sections) : nodes(sections.size() + 1) {
    for (size_t i = 0; i < sections.size(); ++i) {
      nodes[i].next = &nodes[i + 1];
      nodes[i + 1].section = sections[i];
    }
  }
  const vemo_section_node *head() const { return &nodes[0]; }
};

TEST(DinitSize, TemplateSizes) {
  section_list none({});
  EXPECT_EQ(vemo_dinit_round_size(vemo_dinit_needed_bytes(none.head(), none.head(), 0)), 16u);
  EXPECT_EQ(vemo_dinit_round_size(vemo_dinit_needed_bytes(none.head(), none.head(), 1)), 16u);
  EXPECT_EQ(vemo_dinit_round_size(vemo_dinit_needed_bytes(nullptr, nullptr, 0)), 16u);

  tov_section bss = section(".bss", SEC_ALLOC, 0x100);
  tov_section data = section(".data", kData, 5);
  section_list both({&bss, nullptr, &data});
  EXPECT_EQ(vemo_dinit_needed_bytes(both.head(), nullptr, 0), 12u + 20u + 4u);
  EXPECT_EQ(vemo_dinit_round_size(36), 48u);

  // The code list counts only with code-in-dinit, and adds the entry word.
  tov_section text = section(".text", kCode, 0x10);
  section_list code({&text});
  EXPECT_EQ(vemo_dinit_needed_bytes(both.head(), code.head(), 0), 36u);
  EXPECT_EQ(vemo_dinit_needed_bytes(both.head(), code.head(), 1), 36u + 28u + 4u);
}

// The writer's cursor: the example of the template's format, byte for
// byte, then a record that no longer fits is refused without a write.
TEST(DinitWriter, RecordsAreBoundedByTheTemplate) {
  std::vector<uint8_t> buffer(48, VEMO_DINIT_PAD);
  vemo_dinit_cursor c{buffer.data(), buffer.data() + buffer.size()};
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(vemo_dinit_put_record(&c, 0xA0000010, 5, VEMO_DINIT_COPY));
  ASSERT_TRUE(vemo_dinit_put_contents(&c, bytes, 5));
  ASSERT_TRUE(vemo_dinit_put_record(&c, 0xA0000100, 0x100, VEMO_DINIT_CLEAR));
  ASSERT_TRUE(vemo_dinit_put_word(&c, 0));
  const std::vector<uint8_t> expected = {
      0x10, 0x00, 0x00, 0xa0, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
      0x01, 0x02, 0x03, 0x04, 0x05, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0xa0,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22};
  EXPECT_EQ(buffer, expected);

  // 12 bytes are left: a record header fits, its 5 bytes do not.
  uint8_t *before = c.at;
  ASSERT_TRUE(vemo_dinit_put_record(&c, 0xA0000200, 5, VEMO_DINIT_COPY));
  EXPECT_FALSE(vemo_dinit_put_contents(&c, bytes, 5));
  EXPECT_FALSE(vemo_dinit_put_word(&c, 0));
  EXPECT_FALSE(vemo_dinit_put_record(&c, 0, 0, 0));
  EXPECT_EQ(c.at, before + 12);
  EXPECT_EQ(c.at, c.end);
}

// ---- fill -----------------------------------------------------------------

vemo_fill_region request(uint32_t start, uint32_t end, uint32_t width) {
  vemo_fill_region r{};
  r.range_start = start;
  r.range_end = end;
  r.width = width;
  return r;
}

TEST(FillLength, RangesAndUnits) {
  uint32_t n = 0;
  vemo_fill_region r = request(0x9d001000, 0x9d0010ff, 4);
  ASSERT_TRUE(vemo_fill_range_length(&r, &n));
  EXPECT_EQ(n, 0x100u);
  for (uint32_t width : {1u, 2u, 4u, 8u, 3u}) {
    r = request(0x9d001000, 0, width);
    ASSERT_TRUE(vemo_fill_range_length(&r, &n));
    EXPECT_EQ(n, width == 3 ? 4u : width);
  }
  // An end below the start would wrap to nearly 4 GiB.
  r = request(0x9d001000, 0x9d000fff, 4);
  EXPECT_FALSE(vemo_fill_range_length(&r, &n));
  r = request(0, 0xffffffff, 4);
  EXPECT_FALSE(vemo_fill_range_length(&r, &n));
}

TEST(FillLength, FreeBlocks) {
  uint32_t start = 0, length = 0;
  ASSERT_TRUE(vemo_fill_block_span(0x9d000102, 0x20, &start, &length));
  EXPECT_EQ(start, 0x9d000104u);
  EXPECT_EQ(length, 0x1Eu);
  ASSERT_TRUE(vemo_fill_block_span(0x9d000100, 0x20, &start, &length));
  EXPECT_EQ(length, 0x20u);
  // Shorter than its alignment gap: nothing to fill.
  EXPECT_FALSE(vemo_fill_block_span(0x9d000101, 3, &start, &length));
  EXPECT_FALSE(vemo_fill_block_span(0x9d000101, 2, &start, &length));
  // A block reaching the top of the address space.
  ASSERT_TRUE(vemo_fill_block_span(0xfffffff2, 0xe, &start, &length));
  EXPECT_EQ(start, 0xfffffff4u);
  EXPECT_EQ(length, 0xcu);
}

std::vector<uint8_t> fill(const vemo_fill_region &r, uint32_t length, uint64_t *position) {
  std::vector<uint8_t> b(length, 0x11);
  vemo_fill_write_pattern(&r, b.data(), length, position);
  return b;
}

TEST(FillPattern, CountingAndValueLists) {
  uint64_t p = 0;
  vemo_fill_region counting = request(0, 0, 2);
  counting.value = 0x1234;
  counting.increment = 1;
  EXPECT_EQ(fill(counting, 5, &p), (std::vector<uint8_t>{0x34, 0x12, 0x35, 0x12, 0x36}));

  // Width 1 wraps at the byte and starts again in every section.
  vemo_fill_region bytes = request(0, 0, 1);
  bytes.value = 0xff;
  bytes.increment = 1;
  EXPECT_EQ(fill(bytes, 3, &p), (std::vector<uint8_t>{0xff, 0x00, 0x01}));
  EXPECT_EQ(fill(bytes, 2, &p), (std::vector<uint8_t>{0xff, 0x00}));

  // A decrement, width 4.
  vemo_fill_region down = request(0, 0, 4);
  down.value = 1;
  down.increment = -1;
  EXPECT_EQ(fill(down, 8, &p), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));

  // A value list continues from one section of the request to the next.
  uint8_t values[] = {0x11, 0x22};
  vemo_fill_region list = request(0, 0, 1);
  list.values = values;
  list.value_count = 2;
  p = 0;
  EXPECT_EQ(fill(list, 3, &p), (std::vector<uint8_t>{0x11, 0x22, 0x11}));
  EXPECT_EQ(fill(list, 3, &p), (std::vector<uint8_t>{0x22, 0x11, 0x22}));
}

// ---- the header mark --------------------------------------------------------

TEST(DinitCover, NamesOfTheDataList) {
  tov_section data = section(".data", kData, 4);
  section_list list({&data});
  vemo_dinit_data_sections = const_cast<vemo_section_node *>(list.head());
  vemo_dinit_forget_names();
  EXPECT_EQ(vemo_dinit_output_cover(".data"), 0);  // no template made
  tov_section dinit = section(".dinit", kData, 16);
  vemo_dinit_section = &dinit;
  EXPECT_EQ(vemo_dinit_output_cover(".data"), 2);
  EXPECT_EQ(vemo_dinit_output_cover(".text"), 1);
  vemo_data_init_enabled = 0;
  EXPECT_EQ(vemo_dinit_output_cover(".data"), 0);
  vemo_data_init_enabled = 1;
  section_list empty({});
  vemo_dinit_data_sections = const_cast<vemo_section_node *>(empty.head());
  vemo_dinit_forget_names();
  EXPECT_EQ(vemo_dinit_output_cover(".data"), 0);
  vemo_dinit_data_sections = nullptr;
  vemo_dinit_section = nullptr;
  vemo_dinit_forget_names();
}

// The output's section names are answered from one walk of the list; any
// other name, and a list naming a candidate only by a longer name, still
// get the list's answer.
TEST(DinitCover, OutputNamesAndOtherNames) {
  tov output{};
  tov_section out_data = section(".data", kData, 4), out_text = section(".text", kData, 4),
              out_sdata = section(".sdata", kData, 4);
  output.sections = &out_data;
  out_data.next = &out_text;
  out_text.next = &out_sdata;
  out_data.owner = out_text.owner = out_sdata.owner = &output;
  tov_section dinit = section(".dinit", kData, 16);
  dinit.output_section = &out_data;
  tov_section d1 = section(".data", kData, 4), d2 = section(".sdata.x", kData, 4),
              d3 = section(".sbss", kData, 4);
  section_list list({&d1, &d2, nullptr, &d3});
  vemo_dinit_data_sections = const_cast<vemo_section_node *>(list.head());
  vemo_dinit_section = &dinit;
  vemo_dinit_forget_names();
  EXPECT_EQ(vemo_dinit_output_cover(".data"), 2);
  EXPECT_EQ(vemo_dinit_output_cover(".text"), 1);
  EXPECT_EQ(vemo_dinit_output_cover(".sdata"), 1);
  EXPECT_EQ(vemo_dinit_output_cover(".sbss"), 2);     // not an output section
  EXPECT_EQ(vemo_dinit_output_cover(".sdata.x"), 2);
  EXPECT_EQ(vemo_dinit_output_cover(".bss"), 1);
  EXPECT_EQ(vemo_dinit_output_cover(nullptr), 1);
  vemo_dinit_data_sections = nullptr;
  vemo_dinit_section = nullptr;
  vemo_dinit_forget_names();
}

}  // namespace

// ---- the writer's walk -------------------------------------------------------

namespace {

// Contents by section, as the final link would have written them.
struct fake_output {
  std::vector<std::pair<const tov_section *, std::vector<uint8_t>>> contents;
  bool fail_reads = false;
};
bool read_fake(tov_section *s, uint8_t *out, uint32_t count, void *data) {
  auto *o = static_cast<fake_output *>(data);
  if (o->fail_reads) return false;
  for (auto &[section, bytes] : o->contents)
    if (section == s && bytes.size() >= count) {
      std::memcpy(out, bytes.data(), count);
      return true;
    }
  return false;
}

std::vector<uint8_t> prefilled(uint32_t size) { return std::vector<uint8_t>(size, VEMO_DINIT_PREFILL); }

}  // namespace

// The template of a 5-byte .data at 0xA0000010 and a 0x100-byte .bss at
// 0xA0000100, sized by the sizing rules and built by the writer's walk.
TEST(DinitWriter, TemplateOfDataAndBss) {
  tov_section out_data = section(".data", kData, 5);
  out_data.vma = 0xA0000000;
  tov_section out_bss = section(".bss", SEC_ALLOC, 0x100);
  out_bss.vma = 0xA0000100;
  tov_section data = section(".data", kData, 5);
  data.output_section = &out_data;
  data.output_offset = 0x10;
  tov_section bss = section(".bss", SEC_ALLOC, 0x100);
  bss.output_section = &out_bss;
  tov_section dropped = section(".data", kData, 4);
  dropped.output_section = &tov_abs_section;
  section_list list({&data, &dropped, &bss});

  const uint64_t size = vemo_dinit_round_size(vemo_dinit_needed_bytes(list.head(), nullptr, 0));
  ASSERT_EQ(size, 64u);  // the discarded section's room stays padding
  fake_output o;
  o.contents.push_back({&data, {1, 2, 3, 4, 5}});
  std::vector<uint8_t> t = prefilled(uint32_t(size));
  vemo_dinit_result r =
      vemo_dinit_build_template(t.data(), uint32_t(size), list.head(), nullptr, 0, nullptr, read_fake, &o);
  ASSERT_EQ(r.status, VEMO_DINIT_DONE);
  EXPECT_EQ(r.used, 36u);
  std::vector<uint8_t> expected = {0x10, 0x00, 0x00, 0xa0, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00,
                                   0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x00, 0x00, 0x00,
                                   0x00, 0x01, 0x00, 0xa0, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  expected.resize(64, VEMO_DINIT_PAD);
  EXPECT_EQ(t, expected);
  // The copied section and its output section are no longer loaded.
  EXPECT_EQ(data.flags & (SEC_LOAD | SEC_NEVER_LOAD), uint32_t{SEC_NEVER_LOAD});
  EXPECT_EQ(out_data.flags & (SEC_LOAD | SEC_NEVER_LOAD), uint32_t{SEC_NEVER_LOAD});
  EXPECT_EQ(out_bss.flags & SEC_NEVER_LOAD, 0u);
}

TEST(DinitWriter, NoSectionsAndTheEntryWord) {
  section_list none({});
  std::vector<uint8_t> t = prefilled(16);
  vemo_dinit_result r = vemo_dinit_build_template(t.data(), 16, none.head(), none.head(), 0,
                                                  nullptr, read_fake, nullptr);
  ASSERT_EQ(r.status, VEMO_DINIT_DONE);
  std::vector<uint8_t> expected(16, VEMO_DINIT_PAD);
  std::memset(expected.data(), 0, 4);
  EXPECT_EQ(t, expected);

  // With code-in-dinit the entry address follows the terminator; without
  // an entry address the walk fails instead of leaving the pad there.
  const uint32_t entry = 0x9D001234;
  t = prefilled(16);
  r = vemo_dinit_build_template(t.data(), 16, none.head(), none.head(), 1, &entry, read_fake,
                                nullptr);
  ASSERT_EQ(r.status, VEMO_DINIT_DONE);
  const uint8_t words[] = {0, 0, 0, 0, 0x34, 0x12, 0x00, 0x9d};
  std::memcpy(expected.data(), words, 8);
  EXPECT_EQ(t, expected);
  t = prefilled(16);
  r = vemo_dinit_build_template(t.data(), 16, none.head(), none.head(), 1, nullptr, read_fake,
                                nullptr);
  EXPECT_EQ(r.status, VEMO_DINIT_NO_ENTRY);
}

// A template smaller than its records (a section that grew after the
// sizing) fails the walk; nothing is written past the buffer.
TEST(DinitWriter, RoomIsCheckedBeforeEachRecord) {
  tov_section out = section(".data", kData, 8);
  tov_section data = section(".data", kData, 8);
  data.output_section = &out;
  tov_section bss = section(".bss", SEC_ALLOC, 0x10);
  bss.output_section = &out;
  section_list list({&bss, &data});
  fake_output o;
  o.contents.push_back({&data, std::vector<uint8_t>(8, 0xab)});
  std::vector<uint8_t> t = prefilled(32);
  t.resize(48, 0x5a);  // a guard after the 16 bytes handed over
  vemo_dinit_result r =
      vemo_dinit_build_template(t.data(), 16, list.head(), nullptr, 0, nullptr, read_fake, &o);
  EXPECT_EQ(r.status, VEMO_DINIT_NO_ROOM);
  EXPECT_EQ(r.section, &data);
  EXPECT_EQ(r.used, 12u);
  for (size_t i = 16; i < 32; ++i) EXPECT_EQ(t[i], VEMO_DINIT_PREFILL);
  for (size_t i = 32; i < 48; ++i) EXPECT_EQ(t[i], 0x5a);

  o.fail_reads = true;
  t = prefilled(48);
  r = vemo_dinit_build_template(t.data(), 48, list.head(), nullptr, 0, nullptr, read_fake, &o);
  EXPECT_EQ(r.status, VEMO_DINIT_UNREADABLE);
  EXPECT_EQ(r.section, &data);
}

// A request's fill sections in turn: the value list carries over, and a
// section the output refuses is named.
TEST(FillPattern, RegionWriter) {
  uint8_t values[] = {0x11, 0x22};
  vemo_fill_region r = request(0, 0, 1);
  r.values = values;
  r.value_count = 2;
  std::vector<uint8_t> b1(3), b2(3);
  tov_section s1 = section("fill$.0", kCode, 3), s2 = section("fill$.1", kCode, 3);
  s1.contents = b1.data();
  s2.contents = b2.data();
  section_list list({&s1, nullptr, &s2});
  r.fill_sections = const_cast<vemo_section_node *>(list.head());
  std::vector<std::vector<uint8_t>> written;
  auto keep = [](tov_section *, const uint8_t *bytes, uint32_t n, void *data) {
    static_cast<std::vector<std::vector<uint8_t>> *>(data)->emplace_back(bytes, bytes + n);
    return true;
  };
  EXPECT_EQ(vemo_fill_write_region(&r, keep, &written), nullptr);
  EXPECT_EQ(written, (std::vector<std::vector<uint8_t>>{{0x11, 0x22, 0x11}, {0x22, 0x11, 0x22}}));
  auto refuse = [](tov_section *, const uint8_t *, uint32_t, void *) { return false; };
  EXPECT_EQ(vemo_fill_write_region(&r, refuse, nullptr), &s1);
}
