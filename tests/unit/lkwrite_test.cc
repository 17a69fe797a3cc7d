// The output writer: the link orders it makes from statements (data
// statements in each byte order, never-loaded input sections, relocation
// statements, padding) and the splitting of output sections by relocation
// count and by size.
#include "lk/lkwrite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lk/config.h"
#include "lk/lklang.h"
#include "simple_formats_util.h"
#include "tov/genlink.h"
#include "tov/linker.h"
#include "tov/section.h"
#include "tov/targets.h"

using namespace simple_test;

namespace {

// Replaces the final link in a copied target, reporting success without touching its arguments.
// Each test builds an output, hand-made statements and input sections, threads the statements into
// the root list, calls lk_write_output, and then reads the orders left on the output sections. The
// writer takes its input from globals such as lk_link_info, lk_config and lang_stmt_root, so these
// have to be filled in before the call and reset after it.
bool final_link_ok(tov *, tov_link_info *) { return true; }

// S-records whose final link only succeeds, so the tests see the orders
// the writer leaves.
const tov_target kNoFinalLink = [] {
  // Works on a copy, so tov_srec_vec itself keeps its own final link for the descriptors that
  // input() points at it.
  tov_target t = tov_srec_vec;
  t.final_link = final_link_ok;
  return t;
}();

// Formats n bytes as uppercase pairs, high digit first: the bytes 0x44 and 0x33 give "44 33". With
// n of 0 the result is an empty string.
std::string hex(const uint8_t *p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    // The separator goes in front of every byte but the first, so no trailing space upsets the
    // comparison with the expected text.
    if (!s.empty()) s += ' ';
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

class WriteTest : public ::testing::Test {
 protected:
  tov *out = nullptr;
  std::vector<tov *> files;
  // Statements in the order they were made, which write() turns into list order. Neither SetUp nor
  // TearDown empties this, so a test that restarts the fixture in a loop has to clear it itself.
  std::vector<lang_stmt_header *> stmts;

  void SetUp() override {
    lang_reset_tree();
    lk_set_config_defaults();
  }
  // Releases the hash table while the output it was created for is still open, and resets the
  // global pointers before the descriptors are closed. Every released pointer is nulled and the
  // file list emptied, so the looping tests can call this themselves before gtest calls it again
  // at the end.
  void TearDown() override {
    if (lk_link_info.hash != nullptr) _tov_generic_link_table_release(lk_link_info.hash);
    lk_link_info.hash = nullptr;
    lk_link_info.output = nullptr;
    // A test may have chained input statements that live on its own stack. They are gone by now,
    // so the global must not keep pointing at them.
    lang_input_chain = nullptr;
    for (tov *f : files) tov_close_no_write(f);
    if (out != nullptr) tov_close_no_write(out);
    files.clear();
    out = nullptr;
    lang_reset_tree();
    lk_set_config_defaults();
  }
  // Has to run before section() is used on out. The writer takes no arguments and finds the output
  // and its hash table through lk_link_info.
  void make_output(const char *target) {
    out = new_output(target);
    lk_link_info.output = out;
    lk_link_info.hash = _tov_generic_link_table_create(out);
  }
  // Appends a new section even when the name is already in use, which the split tests need for
  // their three inputs of one name. The default flags describe ordinary loaded contents.
  tov_section *section(tov *f, const char *name, uint32_t size,
                       uint32_t flags = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS) {
    tov_section *s = tov_append_section_with_flags(f, name, flags);
    s->size = size;
    return s;
  }
  // Makes an object descriptor by hand, with no file behind it. It goes into files so that
  // TearDown closes it; a test that cares about byte order replaces the target afterwards.
  tov *input(const char *name) {
    tov *f = tov_new_descriptor();
    f->filename = name;
    f->target = &tov_srec_vec;
    f->format = tov_format_object;
    files.push_back(f);
    return f;
  }
  template <class T>
  T *stmt(lang_stmt_kind kind) {
    // Pool memory is not freed here one statement at a time. The assignment that follows clears
    // every field, so a member the test leaves unset, such as a relocation's name or section,
    // reads as null.
    T *s = static_cast<T *>(lang_pool_alloc(sizeof(T)));
    *s = T{};
    s->header.kind = kind;
    stmts.push_back(&s->header);
    return s;
  }
  // The value has 32 bits even for the eight-byte types, so their upper half has to come from the
  // writer. The offset may stay 0 when a test looks only at contents and order.
  stmt_data *data(tov_section *os, int type, uint32_t value, uint32_t offset = 0) {
    auto *d = stmt<stmt_data>(lang_data_kind);
    d->type = type;
    d->value = value;
    d->output_section = os;
    d->output_offset = offset;
    return d;
  }
  // The placement is stored in the input section, not in the statement, so a section can be placed
  // only once per run.
  stmt_input_section *placed(tov_section *in, tov_section *os, uint32_t offset) {
    auto *s = stmt<stmt_input_section>(lang_input_section_kind);
    s->section = in;
    in->output_section = os;
    in->output_offset = offset;
    return s;
  }
  // Links the statements into the root list and runs the writer.
  void write() {
    // Points at the link to fill next, first the list head and then the next field of the latest
    // statement. This way the first statement needs no special case, and an empty list just leaves
    // the head null.
    lang_stmt_header **tail = &lang_stmt_root.head;
    for (lang_stmt_header *h : stmts) {
      *tail = h;
      tail = &h->next;
    }
    *tail = nullptr;
    // The root's tail is the address of the last link, not of the last statement; for an empty
    // list it is the address of head.
    lang_stmt_root.tail = tail;
    lk_write_output();
  }
  std::vector<std::string> section_names() {
    std::vector<std::string> names;
    for (tov_section *s = out->sections; s != nullptr; s = s->next) names.push_back(s->name);
    return names;
  }
};

// Type numbers for data statements. The cases below expect them to produce 8, 8, 4, 2 and 1 bytes,
// in this order.
enum { kQuad = 282, kSquad = 283, kLong = 284, kShort = 285, kByte = 286 };

TEST_F(WriteTest, DataStatementsInALittleEndianOutput) {
  make_output("elf32-tradlittlemips");
  // The copy is static because TearDown closes the output after the test body has returned, and
  // the descriptor still points at this target then.
  out->target = [] {
    static tov_target t = tov_elf32_tradlittlemips_vec;
    t.final_link = final_link_ok;
    return &t;
  }();
  tov_section *os = section(out, ".data", 32);
  struct data_case {
    int type;
    uint32_t value;
    const char *expected;
  };
  // Narrow types keep the low bytes of the value. The two eight-byte types differ in the upper
  // half: kQuad fills it with zeros, while kSquad extends the sign, so 0xffffffff becomes eight FF
  // bytes.
  const data_case cases[] = {
      {kByte, 0x11223344, "44"},
      {kShort, 0x11223344, "44 33"},
      {kLong, 0x11223344, "44 33 22 11"},
      {kQuad, 0x11223344, "44 33 22 11 00 00 00 00"},
      {kSquad, 0xffffffff, "FF FF FF FF FF FF FF FF"},
  };
  for (const auto &c : cases) data(os, c.type, c.value);
  write();
  const tov_link_order *o = os->first_link_order;
  // Orders come out in statement order, so the cases and the order list are walked in step.
  for (const auto &c : cases) {
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->kind, tov_data_link_order);
    EXPECT_EQ(hex(o->u.data.contents, o->size), c.expected) << c.type;
    EXPECT_EQ(o->u.data.size, o->size);
    o = o->next;
  }
}

TEST_F(WriteTest, DataWordOrderOfAnOutputWithoutByteOrder) {
  // S-records store words big-endian; a link of little-endian inputs
  // swaps them first, -EB keeps them, -EL swaps them.
  struct order_case {
    const char *what;
    int endian;
    const char *input_target;  // null: no input file
    const char *long_bytes;
    const char *short_bytes;
  };
  const order_case cases[] = {
      {"little-endian input", LK_ENDIAN_UNSET, "elf32-tradlittlemips", "44 33 22 11", "44 33"},
      {"big-endian input", LK_ENDIAN_UNSET, "elf32-tradbigmips", "11 22 33 44", "33 44"},
      {"no input", LK_ENDIAN_UNSET, nullptr, "11 22 33 44", "33 44"},
      {"-EB", LK_ENDIAN_BIG, "elf32-tradlittlemips", "11 22 33 44", "33 44"},
      {"-EL", LK_ENDIAN_LITTLE, "elf32-tradbigmips", "44 33 22 11", "44 33"},
  };
  for (const auto &c : cases) {
    // Each case needs fresh globals and a fresh output, so the fixture is restarted by hand. The
    // statement list is emptied as well, since its entries refer to the output section of the
    // previous case.
    TearDown();
    SetUp();
    stmts.clear();
    make_output("srec");
    out->target = &kNoFinalLink;
    lk_cmdline_state.endian = c.endian;
    // These live on the stack and stay valid through write() in the same pass; the next TearDown
    // drops the chain that points at them.
    stmt_input_file first{};
    stmt_input_file second{};
    if (c.input_target != nullptr) {
      tov *f = input("in.o");
      f->target = tov_find_target_by_name(c.input_target);
      // The first statement has no file yet; the second one decides.
      first.next_real = &second;
      second.the_tov = f;
      lang_input_chain = &first;
    }
    tov_section *os = section(out, ".data", 8);
    data(os, kLong, 0x11223344);
    // A short keeps the low half, 0x3344, so it reads 33 44 unswapped and 44 33 swapped. Swapping
    // the whole long first and then cutting it would give the wrong half.
    data(os, kShort, 0x11223344, 4);
    write();
    ASSERT_NE(os->first_link_order, nullptr) << c.what;
    EXPECT_EQ(hex(os->first_link_order->u.data.contents, 4), c.long_bytes) << c.what;
    EXPECT_EQ(hex(os->last_link_order->u.data.contents, 2), c.short_bytes) << c.what;
    EXPECT_EQ(os->last_link_order->offset, 4u) << c.what;
  }
}

TEST_F(WriteTest, InputSectionsBecomeOrdersOrAreLeftOut) {
  make_output("srec");
  out->target = &kNoFinalLink;
  tov *f = input("a.o");
  tov_section *os = section(out, ".text", 64);
  tov_section *bss_out = section(out, ".bss", 16, SEC_ALLOC);  // no contents: no orders
  tov_section *code = section(f, ".text", 8);
  tov_section *noload = section(f, ".noload", 4, SEC_ALLOC | SEC_NEVER_LOAD | SEC_HAS_CONTENTS);
  tov_section *excluded = section(f, ".gone", 4, SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_EXCLUDE);
  tov_section *syms_only = section(f, ".syms", 4);
  // Its flags equal those of the code section, so the content kind alone has to keep it out of the
  // orders.
  tov_set_section_content_kind(syms_only, sec_kind_just_syms);
  tov_section *bss = section(f, ".bss", 16, SEC_ALLOC);
  placed(code, os, 0);
  placed(noload, os, 8);
  placed(excluded, os, 12);
  placed(syms_only, os, 12);
  placed(bss, bss_out, 0);
  write();
  const tov_link_order *o = os->first_link_order;
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->kind, tov_indirect_link_order);
  EXPECT_EQ(o->u.indirect.section, code);
  EXPECT_EQ(o->size, 8u);
  o = o->next;
  ASSERT_NE(o, nullptr);
  // Never loaded: one zero byte, repeated over the section's size.
  EXPECT_EQ(o->kind, tov_data_link_order);
  EXPECT_EQ(o->offset, 8u);
  EXPECT_EQ(o->size, 4u);
  EXPECT_EQ(hex(o->u.data.contents, o->u.data.size), "00");
  // The list ends after two orders, so neither the excluded nor the symbols-only section left one.
  EXPECT_EQ(o->next, nullptr);
  EXPECT_EQ(bss_out->first_link_order, nullptr);
}

TEST_F(WriteTest, RelocationAndPaddingStatements) {
  make_output("srec");
  out->target = &kNoFinalLink;
  tov *f = input("a.o");
  tov_section *os = section(out, ".ctors", 16);
  tov_section *in = section(f, ".text", 8);
  in->output_section = os;
  in->output_offset = 4;
  auto *by_section = stmt<stmt_reloc>(lang_reloc_kind);
  by_section->reloc = TOV_RELOC_CTOR;
  by_section->howto = &tov_ctor32_howto;
  by_section->section = in;
  by_section->addend_value = 2;
  by_section->output_section = os;
  by_section->output_offset = 0;
  // Has a name and no section, which selects the symbol form of the order.
  auto *by_name = stmt<stmt_reloc>(lang_reloc_kind);
  by_name->reloc = TOV_RELOC_32;
  by_name->howto = &tov_ctor32_howto;
  by_name->name = "init";
  by_name->addend_value = 1;
  by_name->output_section = os;
  by_name->output_offset = 4;
  lang_fill_pattern *pattern = lang_new_fill_pattern(2);
  pattern->data[0] = 0xAA;
  pattern->data[1] = 0xBB;
  auto *pad = stmt<stmt_padding>(lang_padding_kind);
  pad->output_offset = 8;
  pad->size = 8;
  pad->output_section = os;
  pad->fill = pattern;
  write();
  const tov_link_order *o = os->first_link_order;
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->kind, tov_section_reloc_link_order);
  EXPECT_EQ(o->size, 4u);
  EXPECT_EQ(o->u.reloc.p->reloc, TOV_RELOC_CTOR);
  // An input section is replaced by its output section, the addend moved
  // by the input's place in it.
  EXPECT_EQ(o->u.reloc.p->u.section, os);
  // The statement's addend 2 plus the input's output offset 4 gives 6.
  EXPECT_EQ(o->u.reloc.p->addend, 6u);
  o = o->next;
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->kind, tov_symbol_reloc_link_order);
  EXPECT_STREQ(o->u.reloc.p->u.name, "init");
  EXPECT_EQ(o->u.reloc.p->addend, 1u);
  EXPECT_EQ(o->offset, 4u);
  o = o->next;
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->kind, tov_data_link_order);
  EXPECT_EQ(o->offset, 8u);
  EXPECT_EQ(o->size, 8u);
  // The order covers 8 bytes but carries only the 2-byte pattern, which is to be repeated to fill
  // them.
  EXPECT_EQ(hex(o->u.data.contents, o->u.data.size), "AA BB");
}

// Each input has 2 relocations and the limit is 2, so a second input would bring a piece to 4 and
// has to open a new one. Three inputs therefore give three pieces of 4 bytes, at 0x100, 0x104 and
// 0x108.
TEST_F(WriteTest, SplitByRelocationCount) {
  make_output("srec");
  out->target = &kNoFinalLink;
  lk_link_info.relocatable = 1;
  lk_config.split_by_reloc = 2;
  tov *f = input("a.o");
  tov_section *os = section(out, ".text", 12);
  os->vma = os->lma = 0x100;
  // An output section names itself as its output section; the pieces split off are expected to do
  // the same.
  os->output_section = os;
  tov_section *in[3];
  for (int i = 0; i < 3; ++i) {
    in[i] = section(f, ".text", 4);
    in[i]->reloc_count = 2;
    placed(in[i], os, 4 * i);
  }
  write();
  EXPECT_EQ(section_names(), (std::vector<std::string>{".text", ".text.1", ".text.2"}));
  tov_section *s1 = os->next;
  tov_section *s2 = s1->next;
  EXPECT_EQ(os->size, 4u);
  EXPECT_EQ(s1->size, 4u);
  EXPECT_EQ(s2->size, 4u);
  EXPECT_EQ(s1->vma, 0x104u);
  EXPECT_EQ(s2->vma, 0x108u);
  EXPECT_EQ(s2->lma, 0x108u);
  EXPECT_EQ(in[1]->output_section, s1);
  EXPECT_EQ(in[2]->output_section, s2);
  // The offset was 8 in the unsplit section and is counted from the start of the new piece, which
  // also begins at 8, so it becomes 0.
  EXPECT_EQ(in[2]->output_offset, 0u);
  EXPECT_EQ(os->first_link_order->next, nullptr);
  EXPECT_EQ(s2->first_link_order->offset, 0u);
  EXPECT_EQ(s2->output_section, s2);
  // Each piece has a symbol of its name at its start.
  tov_link_hash_entry *h = tov_link_hash_lookup(lk_link_info.hash, ".text.2", false, false, false);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->type, tov_link_hash_defined);
  EXPECT_EQ(h->def_section, s2);
}

TEST_F(WriteTest, SplitByFileAndUnsplittableSections) {
  struct split_case {
    const char *name;
    std::vector<std::string> expected;
  };
  // The pieces of ".data2" are numbered on the stem ".data", without the sixth character. The two
  // string sections stay whole although their sizes and inputs are the same.
  const split_case cases[] = {
      {".data2", {".data2", ".data.1", ".data.2"}},
      {".stabstr", {".stabstr"}},
      {"$GDB_STRINGS$", {"$GDB_STRINGS$"}},
  };
  for (const auto &c : cases) {
    TearDown();
    SetUp();
    stmts.clear();
    make_output("srec");
    out->target = &kNoFinalLink;
    lk_config.split_by_file = 1;  // --split-by-file without a value
    tov *f = input("a.o");
    tov_section *os = section(out, c.name, 12);
    os->output_section = os;
    // Each 4-byte input already exceeds the limit of 1, so every one ends up in a piece of its
    // own.
    for (int i = 0; i < 3; ++i) placed(section(f, c.name, 4), os, 4 * i);
    write();
    EXPECT_EQ(section_names(), c.expected) << c.name;
  }
}

}  // namespace
