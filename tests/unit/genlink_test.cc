// The generic final link: link orders and their lists, fills, input
// sections copied with their relocations applied, the output symbol table
// (which symbols are written, how they take their link result, how the
// array grows), set_symbol_from_hash for every entry kind, and relocation
// orders of a relocatable link.  Outputs are written to memory; a binary
// output shows the bytes exactly as placed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "simple_formats_util.h"
#include "tov/genlink.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/reloc.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"

using namespace simple_test;

namespace {

// Log of the linker callbacks made during a test, one string per call and in call order. SetUp
// clears it, so a test can check both that a callback came and, with an empty log, that none did.
std::vector<std::string> g_calls;

// Records the name and reports success. The by-name case in
// RelocatableLinkCopiesRelocationsAndBuildsRelocOrders still expects the link step to fail, so a
// true result here does not turn an unattached relocation into a success.
bool cb_unattached(tov_link_info *, const char *name, tov *, tov_section *, uint32_t) {
  g_calls.push_back(std::string("unattached ") + name);
  return true;
}
// The address goes into the log in decimal, so an overflow of ABS32 against "a" at 0x10 would read
// "overflow a ABS32 @16".
bool cb_overflow(tov_link_info *, tov_link_hash_entry *, const char *name, const char *howto,
                 uint32_t, tov *, tov_section *, uint32_t address) {
  g_calls.push_back(std::string("overflow ") + name + " " + howto + " @" +
                    std::to_string(address));
  return true;
}
bool cb_undefined(tov_link_info *, const char *name, tov *, tov_section *, uint32_t address,
                  bool) {
  g_calls.push_back(std::string("undefined ") + name + " @" + std::to_string(address));
  return true;
}
// Keeps the format string alone and drops the arguments. Expected texts in the tests therefore
// still hold their directives, such as %B and %R, unexpanded.
void cb_print_error(const char *format, ...) { g_calls.push_back(std::string("error ") + format); }

// A test that wants to observe one of the null entries, a multiple definition for example, has to
// supply a function for it here first.
const tov_link_callbacks kCallbacks = {
    .add_archive_element = nullptr,
    .multiple_definition = nullptr,
    .multiple_common = nullptr,
    .add_to_set = nullptr,
    .constructor = nullptr,
    .warning = nullptr,
    .undefined_symbol = cb_undefined,
    .reloc_overflow = cb_overflow,
    .reloc_dangerous = nullptr,
    .unattached_reloc = cb_unattached,
    .notice = nullptr,
    .print_error = cb_print_error,
    .print_info = nullptr,
    .print_map = nullptr,
    .override_segment_assignment = nullptr,
};

// A 32-bit absolute relocation whose field receives the value (big-endian,
// as the simple formats store words).
const tov_reloc_howto kAbs32 = {
    .type = 1, .rightshift = 0, .size = 2, .bitsize = 32, .pc_relative = false, .bitpos = 0,
    .complain_on_overflow = complain_overflow_bitfield, .special_function = nullptr,
    .name = "ABS32", .partial_inplace = false, .src_mask = 0, .dst_mask = 0xffffffff,
    .pcrel_offset = false};
// A 16-bit field that keeps its addend in the contents.
const tov_reloc_howto kInplace16 = {
    .type = 2, .rightshift = 0, .size = 1, .bitsize = 16, .pc_relative = false, .bitpos = 0,
    .complain_on_overflow = complain_overflow_bitfield, .special_function = nullptr,
    .name = "IN16", .partial_inplace = true, .src_mask = 0xffff, .dst_mask = 0xffff,
    .pcrel_offset = false};

// Relocations a test input hands out for its first section: {address,
// symbol index in the input's symbols (-1: the section's own symbol of
// `against`), addend}.
struct test_reloc {
  tov_vma address;
  // Pointer to a symbol pointer, the form a relocation entry uses to name its symbol. The tests
  // get it from symbol_slot(), and it is copied into the entry as it stands.
  tov_symbol **slot;
  tov_vma addend;
  const tov_reloc_howto *howto;
};
// Set by a test before link() and emptied by SetUp. The list is not tied to a section: whichever
// section has a nonzero reloc_count receives all of it, so give just one section per test a count.
std::vector<test_reloc> g_relocs;
// Backing store for the entries whose addresses test_read_relocs hands out. It has to outlive the
// link, because tests look at the entries afterwards. Another read overwrites what an earlier one
// handed out.
std::vector<tov_reloc_entry> g_entries;

// Gives the size in bytes of the pointer array the caller must provide, with one extra pointer for
// the closing null. Two relocations need three pointers, 24 bytes where a pointer takes 8.
int64_t test_reloc_bound(tov *, tov_section *section) {
  // Even a section without relocations needs room for the null that test_read_relocs stores in
  // out[0].
  if (section->reloc_count == 0) return sizeof(tov_reloc_entry *);
  return static_cast<int64_t>((g_relocs.size() + 1) * sizeof(tov_reloc_entry *));
}
// Fills the caller's array with pointers into g_entries, ends it with null and returns the count
// without that null. The section's reloc_count is tested for zero only; the number delivered comes
// from g_relocs.
int32_t test_read_relocs(tov *, tov_section *section, tov_reloc_entry **out, tov_symbol **) {
  if (section->reloc_count == 0) {
    out[0] = nullptr;
    return 0;
  }
  // The vector gets its final size before any address is taken. Growing it inside the loop could
  // move the entries and leave pointers already stored in out dangling.
  g_entries.assign(g_relocs.size(), tov_reloc_entry{});
  for (size_t i = 0; i < g_relocs.size(); ++i) {
    // The entry takes the symbol slot first and the address second, the reverse of test_reloc, so
    // the fields are named one by one.
    g_entries[i] = {g_relocs[i].slot, g_relocs[i].address, g_relocs[i].addend,
                    g_relocs[i].howto};
    out[i] = &g_entries[i];
  }
  out[g_relocs.size()] = nullptr;
  return static_cast<int32_t>(g_relocs.size());
}
// Lookup used when a relocation is requested by code instead of being read from an input. Null
// means that the target has no such relocation.
const tov_reloc_howto *test_howto(tov *, tov_reloc_code code) {
  if (code == TOV_RELOC_32) return &kAbs32;
  if (code == TOV_RELOC_16) return &kInplace16;
  return nullptr;
}

// S-records with relocations and howtos of their own.
const tov_target kRelocSrec = [] {
  // Starts from a full copy, so reading, writing and symbol handling stay those of S-records and
  // only the three relocation hooks differ. Tests assign this target after the file has been
  // opened as plain "srec".
  tov_target t = tov_srec_vec;
  t.reloc_vector_size = test_reloc_bound;
  t.read_section_relocs = test_read_relocs;
  t.howto_for_reloc_code = test_howto;
  return t;
}();

std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  // The bytes are taken as unsigned: with a signed char, 0xAB would be negative and c >> 4 would
  // index before the digits.
  for (unsigned char c : bytes) {
    if (!s.empty()) s += ' ';
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// Fixture that builds a link by hand. A test calls make_output first, since add_input needs the
// hash table, then adds inputs, creates output sections, attaches orders with place and fill, and
// runs link(). The order of place and fill calls is the order of the section's link orders.
class GenLink : public ::testing::Test {
 protected:
  tov_link_info info{};
  tov *out = nullptr;
  // Keeps the opened inputs for TearDown to close. The linker itself walks the chain that starts
  // at info.inputs.
  std::vector<tov *> inputs;

  void SetUp() override {
    g_calls.clear();
    g_relocs.clear();
    info.callbacks = &kCallbacks;
    info.discard = TOV_DISCARD_NONE;
    // The tail starts at the head pointer, so the first add_input stores its file in info.inputs
    // without a special case for an empty list.
    info.inputs_tail = &info.inputs;
  }
  // Frees the hash table while the output is still open, because the call goes through
  // out->target. Everything is reset at the end, so table tests can run TearDown and SetUp before
  // each case and the framework's own final call still finds a consistent state; on a fresh
  // fixture nothing is freed.
  void TearDown() override {
    if (info.hash != nullptr) out->target->free_link_hash_table(info.hash);
    for (tov *f : inputs) tov_close_no_write(f);
    if (out != nullptr) tov_close_no_write(out);
    info = tov_link_info{};
    inputs.clear();
    out = nullptr;
  }

  // A failed assertion here leaves this helper only, and the calling test would carry on.
  void make_output(const char *target) {
    out = new_output(target);
    info.output = out;
    info.hash = out->target->create_link_hash_table(out);
    ASSERT_NE(info.hash, nullptr);
  }
  // Opens text as a file of the given format, appends it to the link's inputs and enters its
  // symbols in the hash table at once. Symbols a test attaches to the file later are therefore not
  // in the table.
  tov *add_input(const std::string &text, const char *target, const char *name = "in") {
    tov *f = read_input(text, target, name);
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return nullptr;
    inputs.push_back(f);
    *info.inputs_tail = f;
    // The tail now points at the new file's own link field, which keeps the inputs in the order
    // they were added.
    info.inputs_tail = &f->next_input;
    EXPECT_TRUE(f->target->add_symbols_to_link(f, &info));
    return f;
  }
  tov_section *out_section(const char *name, tov_vma vma, tov_size_type size,
                           uint32_t flags = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS) {
    tov_section *s = tov_new_section_with_flags(out, name, flags);
    EXPECT_NE(s, nullptr);
    s->vma = s->lma = vma;
    s->size = size;
    // The section is its own output section, so code that maps a symbol's section to its output
    // section also works for symbols defined in the output.
    s->output_section = s;
    return s;
  }
  // Describes the placement twice, and both must agree: the input section's output_section and
  // output_offset give its symbols their final addresses, while the order's offset and size say
  // where its bytes go. The size is taken now, so the input section must already have its final
  // size.
  tov_link_order *place(tov_section *in, tov_section *os, tov_vma offset) {
    in->output_section = os;
    in->output_offset = offset;
    tov_link_order *o = tov_new_link_order(out, os);
    o->kind = tov_indirect_link_order;
    o->u.indirect.section = in;
    o->offset = offset;
    o->size = in->size;
    return o;
  }
  // A null pattern leaves the contents and size of the zeroed order at zero, as does an empty
  // vector for the size; that selects the architecture's fill.
  tov_link_order *fill(tov_section *os, tov_vma offset, tov_size_type size,
                       const std::vector<uint8_t> *pattern) {
    tov_link_order *o = tov_new_link_order(out, os);
    o->kind = tov_data_link_order;
    o->offset = offset;
    o->size = size;
    if (pattern != nullptr) {
      // The order borrows the vector's bytes, so the pattern must stay alive and unchanged until
      // link() has returned.
      o->u.data.contents = pattern->data();
      o->u.data.size = static_cast<uint32_t>(pattern->size());
    }
    return o;
  }
  // Runs the final link and writes the file; its bytes, or "<failed>".
  std::string link() {
    if (!out->target->final_link(out, &info)) return "<failed>";
    if (!out->target->finish_write[tov_format_object](out)) return "<failed>";
    return memory_text(out);
  }
  // A slot holding a new symbol at `value` in `section` of `file`.
  tov_symbol **symbol_slot(tov *file, tov_section *section, tov_vma value, const char *name) {
    // Symbol and slot come from the file's pool and live until the file is closed, so no test
    // frees them.
    auto *sym = static_cast<tov_symbol *>(tov_pool_zalloc(file, sizeof(tov_symbol)));
    *sym = {file, name, value, TOVSYM_LOCAL, section, nullptr};
    auto **slot = static_cast<tov_symbol **>(tov_pool_zalloc(file, sizeof(tov_symbol *)));
    *slot = sym;
    return slot;
  }
  std::vector<std::string> output_symbol_names() {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < out->symbol_count; ++i) names.push_back(out->symbols[i]->name);
    return names;
  }
};

TEST_F(GenLink, NewOrdersAreZeroedAndAppended) {
  make_output("binary");
  tov_section *s = out_section(".text", 0, 16);
  tov_link_order *a = tov_new_link_order(out, s);
  tov_link_order *b = tov_new_link_order(out, s);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(s->first_link_order, a);
  EXPECT_EQ(s->last_link_order, b);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(b->next, nullptr);
  EXPECT_EQ(b->kind, tov_undefined_link_order);
  EXPECT_EQ(b->offset, 0u);
  EXPECT_EQ(b->size, 0u);
  EXPECT_EQ(b->u.reloc.p, nullptr);
  a->kind = tov_section_reloc_link_order;
  b->kind = tov_symbol_reloc_link_order;
  tov_new_link_order(out, s)->kind = tov_data_link_order;
  // Both relocation kinds count, the section one and the symbol one; the data order just appended
  // does not, which gives 2 out of 3.
  EXPECT_EQ(_tov_count_reloc_link_orders(s->first_link_order), 2u);
  EXPECT_FALSE(_tov_generic_split_section_never(out, s));
}

TEST_F(GenLink, FillsRepeatTheirPattern) {
  struct fill_case {
    const char *what;
    tov_size_type size;
    std::vector<uint8_t> pattern;
    const char *expected;
  };
  const fill_case cases[] = {
      {"4-byte pattern over 10 bytes, cut at the end", 10, {1, 2, 3, 4},
       "01 02 03 04 01 02 03 04 01 02"},
      {"1-byte pattern sets every byte", 5, {0xAB}, "AB AB AB AB AB"},
      {"pattern as long as the piece", 3, {7, 8, 9}, "07 08 09"},
      {"pattern longer than the piece", 2, {7, 8, 9}, "07 08"},
      {"no pattern: the architecture's fill", 4, {}, "00 00 00 00"},
  };
  for (const auto &c : cases) {
    // Each case needs a new output, as the link orders and the written bytes of the previous one
    // would otherwise remain.
    TearDown();
    SetUp();
    make_output("binary");
    tov_section *s = out_section(".data", 0x100, c.size);
    fill(s, 0, c.size, &c.pattern);
    EXPECT_EQ(hex(link()), c.expected) << c.what;
  }
}

TEST_F(GenLink, LongFillMatchesThePatternEverywhere) {
  // Longer than the writer's block, with a pattern that does not divide it.
  make_output("binary");
  // 200001 is 7 * 28571 + 4, so the last repeat is cut after the byte 4. A writer that restarted
  // the pattern at each block would soon be out of step with i % 7.
  const tov_size_type size = 200001;
  const std::vector<uint8_t> pattern = {1, 2, 3, 4, 5, 6, 7};
  tov_section *s = out_section(".data", 0, size);
  fill(s, 0, size, &pattern);
  std::string bytes = link();
  ASSERT_EQ(bytes.size(), size);
  for (tov_size_type i = 0; i < size; ++i)
    ASSERT_EQ(static_cast<uint8_t>(bytes[i]), pattern[i % pattern.size()]) << i;
}

TEST_F(GenLink, LongFillMakesTheSameRecordsAsOneWrite) {
  // S-records are cut per write: the blocks of a long fill must not move
  // a record boundary.
  make_output("srec");
  const tov_size_type size = 70001;
  const std::vector<uint8_t> pattern = {0xA, 0xB, 0xC};
  tov_section *s = out_section(".data", 0x100, size);
  fill(s, 0, size, &pattern);
  std::vector<uint8_t> whole(size);
  for (tov_size_type i = 0; i < size; ++i) whole[i] = pattern[i % 3];
  // The expected text comes from handing all 70001 bytes over in one write, so a record cut in a
  // different place shows up as a difference even when the data is right.
  EXPECT_EQ(link(), write_output("srec", {{".data", 0x100, whole}}));
}

TEST_F(GenLink, LongGapWithoutPatternIsZeros) {
  // The architecture's fill over more than one block.
  make_output("binary");
  const tov_size_type size = 150000;
  tov_section *s = out_section(".data", 0, size + 1);
  fill(s, 0, size, nullptr);
  // A nonzero marker just after the gap. The search below returns exactly size only if all 150000
  // gap bytes are zero and the marker sits directly behind them.
  const std::vector<uint8_t> one = {1};
  fill(s, size, 1, &one);
  std::string bytes = link();
  ASSERT_EQ(bytes.size(), size + 1);
  EXPECT_EQ(bytes.find_first_not_of('\0'), size);
}

TEST_F(GenLink, EmptyFillAndEmptySectionWriteNothing) {
  make_output("binary");
  tov *in = add_input(write_output("srec", {}), "srec");
  ASSERT_NE(in, nullptr);
  tov_section *s = out_section(".data", 0, 0);
  fill(s, 0, 0, nullptr);
  tov_section *empty = tov_new_section_with_flags(in, ".empty", SEC_ALLOC | SEC_LOAD);
  place(empty, s, 0);
  // An empty string also proves success, since a failed link would return "<failed>".
  EXPECT_EQ(link(), "");
}

TEST_F(GenLink, InputSectionsAndFillsLandAtTheirOffsets) {
  make_output("binary");
  tov *in = add_input(write_output("srec", {{"a", 0x1000, {1, 2, 3, 4}}}), "srec");
  ASSERT_NE(in, nullptr);
  // The section was written as "a", but the S-record reader hands it back under a numbered name:
  // .sec1 for the first, .sec2 for the second.
  tov_section *sec1 = tov_section_by_name(in, ".sec1");
  ASSERT_NE(sec1, nullptr);
  // The pieces cover bytes 0-3, 4-7 and 8-9, all 10 of the section. Its address of 0x2000 adds no
  // leading bytes to the binary output.
  tov_section *os = out_section(".text", 0x2000, 10);
  const std::vector<uint8_t> ee = {0xEE};
  fill(os, 0, 4, &ee);
  place(sec1, os, 4);
  fill(os, 8, 2, &ee);
  EXPECT_EQ(hex(link()), "EE EE EE EE 01 02 03 04 EE EE");
  EXPECT_NE(sec1->state & SEC_STATE_LINK_MARK, 0u);
}

TEST_F(GenLink, SrecToSrecKeepsBytesAndAddresses) {
  make_output("srec");
  tov *in = add_input(write_output("srec", {{"a", 0x1000, {1, 2, 3, 4}}}), "srec");
  ASSERT_NE(in, nullptr);
  tov_section *os = out_section(".text", 0x2000, 4);
  place(tov_section_by_name(in, ".sec1"), os, 0);
  // The data record carries the output address 2000, not the input's 1000. Its count 07 is two
  // address bytes, four data bytes and the checksum; those before the checksum add up to 31 with
  // the count, and the complement of 31 is CE.
  EXPECT_EQ(link(), "S00600006F7574A1\r\nS107200001020304CE\r\nS9030000FC\r\n");
}

TEST_F(GenLink, GlobalsTakeTheirLinkResult) {
  make_output("symbolsrec");
  // foo is absolute; bar is defined by the second input and referenced by
  // nothing; both are written once, after the inputs' own symbols.
  tov *a = add_input("$$ a\r\n  foo $1004\r\n$$ \r\nS9030000FC\r\n", "symbolsrec", "a");
  tov *b = add_input("$$ b\r\n  bar $20\r\n  foo2 $0\r\n$$ \r\nS9030000FC\r\n", "symbolsrec", "b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  out->start_address = 0;
  std::string text = link();
  // The three names occur both in the inputs' symbol arrays and in the hash table, so a count of 3
  // shows that none was written a second time.
  EXPECT_EQ(output_symbol_names().size(), 3u);
  // The array ends with a null that symbol_count leaves out.
  EXPECT_EQ(out->symbols[out->symbol_count], nullptr);
  EXPECT_NE(text.find("  foo $1004\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  bar $20\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  foo2 $0\r\n"), std::string::npos) << text;
}

TEST_F(GenLink, TekhexSymbolsAreWrittenAtTheirOutputAddresses) {
  // The symbols of a binary input stay in its .data section; the Tektronix
  // hex writer names the output section and the output address.
  make_output("tekhex");
  tov *in = add_input("ABC", "binary", "e.bin");
  ASSERT_NE(in, nullptr);
  tov_section *os = out_section(".data", 0x3000, 5,
                                SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_DATA);
  const std::vector<uint8_t> zero = {0};
  fill(os, 0, 2, &zero);
  place(tov_section_by_name(in, ".data"), os, 2);
  std::string text = link();
  // The three input bytes follow two fill bytes, so the start symbol is at 0x3000 + 2 = 0x3002 and
  // the end symbol at 0x3005. The size symbol is absolute and stays 3, unaffected by the
  // placement. Names are cut to 16 characters, which is why _start appears as _st.
  EXPECT_NE(text.find("%223EF5.data40_binary_e_bin_st43002\n"), std::string::npos) << text;
  EXPECT_NE(text.find("%223DE5.data40_binary_e_bin_en43005\n"), std::string::npos) << text;
  EXPECT_NE(text.find("%1F33E5*ABS*20_binary_e_bin_si13\n"), std::string::npos) << text;
}

TEST_F(GenLink, IndirectEntryWithoutPlaceIsNotWritten) {
  make_output("symbolsrec");
  add_input("$$ a\r\n  foo $1004\r\n$$ \r\nS9030000FC\r\n", "symbolsrec", "a");
  tov_link_hash_entry *target = tov_link_hash_lookup(info.hash, "foo", false, false, false);
  // The create argument is true here, as no input mentions "alias". The entry is then turned into
  // an indirect one by hand, so no input symbol exists that could give it a place in the output.
  tov_link_hash_entry *alias = tov_link_hash_lookup(info.hash, "alias", true, false, false);
  ASSERT_NE(target, nullptr);
  ASSERT_NE(alias, nullptr);
  alias->type = tov_link_hash_indirect;
  alias->link = target;
  std::string text = link();
  EXPECT_EQ(output_symbol_names(), (std::vector<std::string>{"foo"}));
  EXPECT_EQ(text, "$$ out\r\n  foo $1004\r\n$$ \r\nS00600006F7574A1\r\nS9030000FC\r\n");
}

TEST_F(GenLink, StripSomeWithEmptyKeepSetWritesNoGlobal) {
  make_output("symbolsrec");
  add_input("$$ a\r\n  foo $1004\r\n$$ \r\nS9030000FC\r\n", "symbolsrec", "a");
  info.strip = TOV_STRIP_SOME;
  tov_hash_table keep{};
  ASSERT_TRUE(tov_hash_table_init(&keep, tov_hash_base_entry_new, sizeof(tov_hash_entry)));
  // The set is a local of this test, so it must stay initialised through link() and is released
  // only afterwards.
  info.keep_set = &keep;
  link();
  EXPECT_EQ(out->symbol_count, 0u);
  tov_hash_table_release(&keep);
}

// Which symbols of an input are written, by kind and by the strip and
// discard settings.
TEST_F(GenLink, SymbolSelectionTable) {
  struct sel_case {
    const char *what;
    const char *name;
    uint32_t flags;
    bool in_merge_section;
    unsigned strip, discard;
    bool relocatable;
    bool written;
  };
  // Rows come in near pairs that differ in one setting, so a failure points at one rule. With
  // TOV_DISCARD_SEC_MERGE, ".L1" is dropped only when the section is merged and the link is final;
  // changing either one keeps it.
  const sel_case cases[] = {
      {"plain local", "loc", TOVSYM_LOCAL, false, TOV_STRIP_NONE, TOV_DISCARD_NONE, false, true},
      {"discard all drops locals", "loc", TOVSYM_LOCAL, false, TOV_STRIP_NONE, TOV_DISCARD_ALL,
       false, false},
      {"discard locals drops labels", ".L1", TOVSYM_LOCAL, false, TOV_STRIP_NONE,
       TOV_DISCARD_LOCALS, false, false},
      {"discard locals keeps others", "loc", TOVSYM_LOCAL, false, TOV_STRIP_NONE,
       TOV_DISCARD_LOCALS, false, true},
      {"label in merged section, final link", ".L1", TOVSYM_LOCAL, true, TOV_STRIP_NONE,
       TOV_DISCARD_SEC_MERGE, false, false},
      {"label in merged section, relocatable", ".L1", TOVSYM_LOCAL, true, TOV_STRIP_NONE,
       TOV_DISCARD_SEC_MERGE, true, true},
      {"label elsewhere, final link", ".L1", TOVSYM_LOCAL, false, TOV_STRIP_NONE,
       TOV_DISCARD_SEC_MERGE, false, true},
      {"debugging kept without strip", "d", TOVSYM_DEBUGGING, false, TOV_STRIP_NONE,
       TOV_DISCARD_NONE, false, true},
      {"debugging stripped", "d", TOVSYM_DEBUGGING, false, TOV_STRIP_DEBUGGER, TOV_DISCARD_NONE,
       false, false},
      {"strip all", "loc", TOVSYM_LOCAL, false, TOV_STRIP_ALL, TOV_DISCARD_NONE, false, false},
      {"warning local never", "w", TOVSYM_LOCAL | TOVSYM_WARNING, false, TOV_STRIP_NONE,
       TOV_DISCARD_NONE, false, false},
      {"constructor", "c", TOVSYM_CONSTRUCTOR, false, TOV_STRIP_NONE, TOV_DISCARD_NONE, false,
       true},
  };
  for (const auto &c : cases) {
    TearDown();
    SetUp();
    make_output("srec");
    tov *in = add_input(write_output("srec", {{"a", 0x10, {1, 2}}}), "srec");
    ASSERT_NE(in, nullptr);
    tov_section *sec1 = tov_section_by_name(in, ".sec1");
    if (c.in_merge_section) sec1->flags |= SEC_MERGE;
    tov_section *os = out_section(".text", 0, 2);
    place(sec1, os, 0);
    auto *sym = static_cast<tov_symbol *>(tov_pool_zalloc(in, sizeof(tov_symbol)));
    sym->owner = in;
    sym->name = c.name;
    sym->flags = c.flags;
    sym->section = sec1;
    auto **array = static_cast<tov_symbol **>(tov_pool_zalloc(in, 2 * sizeof(tov_symbol *)));
    // The hand-made array replaces the input's symbols, and its zeroed second element is the
    // closing null. The symbol never entered the hash table, so the count below depends on the
    // pass over the input's own symbols alone.
    array[0] = sym;
    in->symbols = array;
    in->symbol_count = 1;
    info.strip = c.strip;
    info.discard = c.discard;
    info.relocatable = c.relocatable;
    ASSERT_TRUE(out->target->final_link(out, &info)) << c.what;
    EXPECT_EQ(out->symbol_count, c.written ? 1u : 0u) << c.what;
  }
}

TEST_F(GenLink, SymbolsOfRemovedOutputSectionsAreNotWritten) {
  make_output("srec");
  tov *in = add_input(write_output("srec", {{"a", 0x10, {1, 2}}}), "srec");
  tov_section *sec1 = tov_section_by_name(in, ".sec1");
  // The input section went to an output section that is no longer listed.
  tov_section *gone = out_section(".gone", 0, 2);
  // Emptying the list does not free the section, which belongs to the output, so sec1 can still
  // point at it. No link order is made either: only the symbol pass meets this section.
  _tov_reset_section_list(out);
  sec1->output_section = gone;
  auto *sym = static_cast<tov_symbol *>(tov_pool_zalloc(in, sizeof(tov_symbol)));
  *sym = {in, "loc", 0, TOVSYM_LOCAL, sec1, nullptr};
  auto **array = static_cast<tov_symbol **>(tov_pool_zalloc(in, 2 * sizeof(tov_symbol *)));
  array[0] = sym;
  in->symbols = array;
  in->symbol_count = 1;
  ASSERT_TRUE(out->target->final_link(out, &info));
  EXPECT_EQ(out->symbol_count, 0u);
}

TEST_F(GenLink, SymbolArrayGrowsByDoubling) {
  make_output("srec");
  // Capacity of out->symbols, kept by the caller and updated by each append. Zero means that no
  // array has been allocated yet. The first append makes room for 124, the 125th doubles that to
  // 248.
  uint32_t room = 0;
  tov_symbol dummy{};
  for (int i = 0; i < 124; ++i) ASSERT_TRUE(_tov_generic_append_output_symbol(out, &room, &dummy));
  EXPECT_EQ(room, 124u);
  for (int i = 124; i < 200; ++i) ASSERT_TRUE(_tov_generic_append_output_symbol(out, &room, &dummy));
  // Appending null closes the array: it takes slot 200 but is not counted, so symbol_count stays
  // at 200.
  ASSERT_TRUE(_tov_generic_append_output_symbol(out, &room, nullptr));
  EXPECT_EQ(room, 248u);
  EXPECT_EQ(out->symbol_count, 200u);
  EXPECT_EQ(out->symbols[200], nullptr);
}

// set_symbol_from_hash for each kind of entry.
TEST_F(GenLink, SetSymbolFromHashTable) {
  make_output("srec");
  tov_section *text = out_section(".text", 0x100, 4);
  struct hash_case {
    const char *what;
    tov_link_hash_type type;
    tov_section *start_section;
    uint32_t start_flags;
    tov_section *want_section;
    tov_vma want_value;
    uint32_t want_flags;
  };
  // Each symbol starts with value 7, so a wanted value of 7 means the entry left it alone. A
  // defined entry gives its section and 0x10; a common one gives its size, 12, as the value.
  const hash_case cases[] = {
      {"new without section", tov_link_hash_new, nullptr, 0, &tov_abs_section, 0,
       TOVSYM_CONSTRUCTOR},
      {"new constructor keeps its section", tov_link_hash_new, text, TOVSYM_CONSTRUCTOR, text, 7,
       TOVSYM_CONSTRUCTOR},
      {"undefined", tov_link_hash_undefined, text, 0, &tov_und_section, 0, 0},
      {"weak undefined", tov_link_hash_undefweak, text, 0, &tov_und_section, 0, TOVSYM_WEAK},
      {"defined", tov_link_hash_defined, &tov_und_section, 0, text, 0x10, 0},
      {"weak defined", tov_link_hash_defweak, &tov_und_section, 0, text, 0x10, TOVSYM_WEAK},
      {"common from undefined", tov_link_hash_common, &tov_und_section, 0, &tov_com_section, 12,
       0},
      {"indirect unchanged", tov_link_hash_indirect, text, 0, text, 7, 0},
      {"warning unchanged", tov_link_hash_warning, text, 0, text, 7, 0},
  };
  for (const auto &c : cases) {
    tov_link_hash_entry h{};
    h.type = c.type;
    // Only the fields that belong to the entry's type are filled in; the remaining kinds keep the
    // zeroed entry.
    if (c.type == tov_link_hash_defined || c.type == tov_link_hash_defweak) {
      h.def_section = text;
      h.def_value = 0x10;
    } else if (c.type == tov_link_hash_common) {
      h.common_size = 12;
    }
    tov_symbol sym{out, "s", 7, c.start_flags, c.start_section, nullptr};
    set_symbol_from_hash(&sym, &h);
    EXPECT_EQ(sym.section, c.want_section) << c.what;
    EXPECT_EQ(sym.value, c.want_value) << c.what;
    EXPECT_EQ(sym.flags, c.want_flags) << c.what;
  }
}

TEST_F(GenLink, RelocationsOfAnInputAreApplied) {
  make_output("binary");
  tov *in = add_input(write_output("srec", {{"a", 0x0, filled(8, 0)}, {"b", 0x100, {9, 9}}}),
                      "srec");
  ASSERT_NE(in, nullptr);
  // Switched after add_input, which read the file and added its symbols through the plain S-record
  // target.
  in->target = &kRelocSrec;
  tov_section *sec1 = tov_section_by_name(in, ".sec1");
  tov_section *sec2 = tov_section_by_name(in, ".sec2");
  // A nonzero count makes the test hooks deliver g_relocs for this section; .sec2 keeps zero and
  // gets none.
  sec1->reloc_count = 2;
  tov_section *os = out_section(".text", 0x4000, 10);
  place(sec1, os, 0);
  place(sec2, os, 8);
  // Symbols at the start of .sec2 (output address 0x4008) and .sec1.
  g_relocs = {{0, symbol_slot(in, sec2, 0, "b"), 1, &kAbs32},
              {4, symbol_slot(in, sec1, 0, "a"), 0, &kAbs32}};
  // The first field is 0x4000 + 8 for the place of .sec2, plus the addend 1, giving 0x4009. The
  // second is the start of .sec1, 0x4000. The bytes of .sec2 follow unchanged.
  EXPECT_EQ(hex(link()), "00 00 40 09 00 00 40 00 09 09");
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(GenLink, RelocationOutOfRangeFailsTheLink) {
  make_output("binary");
  tov *in = add_input(write_output("srec", {{"a", 0x0, filled(8, 0)}}), "srec");
  in->target = &kRelocSrec;
  tov_section *sec1 = tov_section_by_name(in, ".sec1");
  sec1->reloc_count = 1;
  tov_section *os = out_section(".text", 0, 8);
  place(sec1, os, 0);
  g_relocs = {{6, symbol_slot(in, sec1, 0, "a"), 0, &kAbs32}};  // 4 bytes at 6 pass the end
  EXPECT_EQ(link(), "<failed>");
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0], "error %X%P: %B(%A): relocation \"%R\" goes out of range\n");
}

TEST_F(GenLink, RelocationAgainstDiscardedSectionClearsTheField) {
  make_output("binary");
  tov *in = add_input(write_output("srec", {{"a", 0x0, filled(4, 0x55)}, {"b", 0x100, {9}}}),
                      "srec");
  in->target = &kRelocSrec;
  tov_section *sec1 = tov_section_by_name(in, ".sec1");
  tov_section *sec2 = tov_section_by_name(in, ".sec2");
  sec1->reloc_count = 1;
  // An input section that is not itself absolute but has the absolute section as its output counts
  // as dropped from the link.
  sec2->output_section = &tov_abs_section;  // discarded
  tov_section *os = out_section(".text", 0, 4);
  place(sec1, os, 0);
  g_relocs = {{0, symbol_slot(in, sec2, 0, "b"), 0, &kAbs32}};
  EXPECT_EQ(hex(link()), "00 00 00 00");
  // The entry is changed in place, visible here because the linker works on the pointers into
  // g_entries. The old contents 55 are overwritten with zeros, not kept as an addend.
  EXPECT_EQ(g_entries[0].howto, &tov_unused_howto);
}

TEST_F(GenLink, RelocatableLinkCopiesRelocationsAndBuildsRelocOrders) {
  make_output("srec");
  // The output needs the relocation hooks too, as the howto for a relocation order is looked up by
  // code. TearDown can still free the hash table through this target, since it is a copy of the
  // S-record one.
  out->target = &kRelocSrec;
  tov *in = add_input(write_output("srec", {{"a", 0x0, filled(8, 0)}}), "srec");
  in->target = &kRelocSrec;
  info.relocatable = true;
  tov_section *sec1 = tov_section_by_name(in, ".sec1");
  sec1->reloc_count = 1;
  tov_section *os = out_section(".text", 0, 12);
  place(sec1, os, 0);
  g_relocs = {{4, symbol_slot(in, sec1, 0, "a"), 0, &kAbs32}};

  // A section relocation with its addend in the contents, and a symbol
  // relocation against a name that was never written.
  tov_link_order_reloc in_place{TOV_RELOC_16, {}, 0x1234};
  in_place.u.section = os;
  tov_link_order *r1 = tov_new_link_order(out, os);
  r1->kind = tov_section_reloc_link_order;
  r1->offset = 8;
  r1->size = 2;
  r1->u.reloc.p = &in_place;
  ASSERT_TRUE(out->target->final_link(out, &info));
  // One relocation copied from .sec1 and one built from the order, in link order. This total is
  // also the room counted for output_relocs, on which the last part of the test relies.
  ASSERT_EQ(os->reloc_count, 2u);
  EXPECT_EQ(os->output_relocs[0]->address, 4u);
  EXPECT_EQ(os->output_relocs[1]->address, 8u);
  // TOV_RELOC_16 maps to a howto that keeps its addend in the contents, so 0x1234 belongs in the
  // two bytes at offset 8 and the entry's own addend is zero.
  EXPECT_EQ(os->output_relocs[1]->addend, 0u);
  EXPECT_EQ(os->output_relocs[1]->symbol_slot, os->symbol_slot);
  EXPECT_NE(os->flags & SEC_RELOC, 0u);

  tov_link_order_reloc by_name{TOV_RELOC_32, {}, 5};
  by_name.u.name = "nowhere";
  // This order is not in the section's list. It is passed directly to the function after the link
  // has finished, so it was not counted when the room was made.
  tov_link_order sym_order{};
  sym_order.kind = tov_symbol_reloc_link_order;
  sym_order.u.reloc.p = &by_name;
  EXPECT_FALSE(_tov_generic_reloc_link_order(out, &info, os, &sym_order));
  EXPECT_EQ(tov_last_error(), tov_error_bad_value);
  ASSERT_FALSE(g_calls.empty());
  EXPECT_EQ(g_calls.back(), "unattached nowhere");

  // The counted room is full: one more relocation is refused, not written
  // past the array.
  tov_link_order_reloc more{TOV_RELOC_32, {}, 0};
  more.u.section = os;
  tov_link_order extra{};
  extra.kind = tov_section_reloc_link_order;
  extra.u.reloc.p = &more;
  EXPECT_FALSE(_tov_generic_reloc_link_order(out, &info, os, &extra));
  EXPECT_EQ(os->reloc_count, 2u);
}

TEST_F(GenLink, ReloctableLinkRefusesInputRelocsWithoutOutputArray) {
  make_output("binary");
  tov *in = add_input(write_output("srec", {{"a", 0x0, filled(4, 0)}}), "srec");
  tov_section *sec1 = tov_section_by_name(in, ".sec1");
  sec1->reloc_count = 1;  // the srec reader reports none, so no array is made
  info.relocatable = true;
  tov_section *os = out_section(".text", 0, 4);
  // The order is kept because the test calls the copying step directly instead of running the
  // whole final link.
  tov_link_order *o = place(sec1, os, 0);
  message_log log;
  EXPECT_FALSE(_tov_indirect_link_order(out, &info, os, o, true));
  EXPECT_EQ(log.text(), "Attempt to do relocatable link with srec input and binary output\n");
  EXPECT_EQ(tov_last_error(), tov_error_wrong_format);
}

TEST_F(GenLink, UnknownRelocationCodeFailsWithBadValue) {
  make_output("srec");
  info.relocatable = true;
  tov_section *os = out_section(".text", 0, 4);
  // Room for one relocation is made first, so the failure below comes from the unknown code and
  // not from a full array. Plain "srec" is used here, without the howto lookup of kRelocSrec.
  ASSERT_TRUE(_tov_alloc_output_relocs(out, os, 1));
  tov_link_order_reloc req{TOV_RELOC_32, {}, 0};
  req.u.section = os;
  tov_link_order o{};
  o.kind = tov_section_reloc_link_order;
  o.u.reloc.p = &req;
  EXPECT_FALSE(_tov_generic_reloc_link_order(out, &info, os, &o));
  EXPECT_EQ(tov_last_error(), tov_error_bad_value);
}

}  // namespace
