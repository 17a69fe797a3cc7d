// S-records: the exact records written (types by address width, record
// lengths, checksums, the header and termination records, the symbol
// block), the sections, start address and symbols read, the round trip
// between writer and reader, and a table of malformed files, including a
// file that changes after it was recognised.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "simple_formats_util.h"
#include "tov/srec.h"

using namespace simple_test;

namespace {

// One writer run: the sections, start address and file name go in, and the whole file must match
// the expected text byte for byte, including the CR LF line ends.
struct write_case {
  const char *what;
  std::vector<out_section> sections;
  tov_vma start;
  const char *filename;
  const char *expected;
};

TEST(Srec, WritesExactRecords) {
  // The header record holds at most 40 characters of the file name, so the five b's must vanish.
  // Its count is then 0x2B = 43: 2 address bytes, 40 characters and the checksum.
  const std::string name40(40, 'a');
  const std::string name45 = name40 + "bbbbb";
  // The count covers address, data and checksum, and the checksum is the complement of the low
  // byte of the sum. In S104FFFFAB52 the count is 2 + 1 + 1 = 4, and 04 + FF + FF + AB = 0x2AD,
  // whose low byte AD inverts to 52. One record type serves the whole file, chosen by the highest
  // address, and the termination record matches it: S9 with S1, S8 with S2, S7 with S3.
  const write_case cases[] = {
      {"last byte at 0xFFFF: S1 and S9", {{"a", 0xFFFF, {0xAB}}}, 0, "out",
       "S00600006F7574A1\r\nS104FFFFAB52\r\nS9030000FC\r\n"},
      {"one byte at 0x10000: S2 and S8", {{"a", 0x10000, {0xAB}}}, 0, "out",
       "S00600006F7574A1\r\nS205010000AB4E\r\nS804000000FB\r\n"},
      {"above 0xFFFFFF: S3 and S7", {{"a", 0x1000000, {0xAB}}}, 0, "out",
       "S00600006F7574A1\r\nS30601000000AB4D\r\nS70500000000FA\r\n"},
      {"40 bytes: records of 16, 16 and 8; the start address", {{"a", 0, counting(40)}},
       0x1234, "out",
       "S00600006F7574A1\r\n"
       "S1130000000102030405060708090A0B0C0D0E0F74\r\n"
       "S1130010101112131415161718191A1B1C1D1E1F64\r\n"
       "S10B00202021222324252627B8\r\n"
       "S9031234B6\r\n"},
      {"checksum of 16 zero bytes at 0 is EC", {{"a", 0, filled(16, 0)}}, 0, "",
       "S0030000FC\r\nS113000000000000000000000000000000000000EC\r\nS9030000FC\r\n"},
      {"file name cut to 40 characters", {}, 0, name45.c_str(),
       "S02B000061616161616161616161616161616161616161616161616161616161616161616161616161616161AC\r\n"
       "S9030000FC\r\n"},
      {"one high section switches every record to S2",
       {{"low", 0x100, {1, 2}}, {"high", 0x10000, {3}}}, 0, "out",
       "S00600006F7574A1\r\nS2060001000102F5\r\nS20501000003F6\r\nS804000000FB\r\n"},
      {"written out of order, written in address order",
       {{"high", 0x10000, {3}}, {"low", 0x100, {1, 2}}}, 0, "out",
       "S00600006F7574A1\r\nS2060001000102F5\r\nS20501000003F6\r\nS804000000FB\r\n"},
      {"a section not loaded writes nothing",
       {{"bss", 0x100, {1, 2}, SEC_ALLOC | SEC_HAS_CONTENTS}}, 0, "out",
       "S00600006F7574A1\r\nS9030000FC\r\n"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(write_output("srec", c.sections, c.start, c.filename), c.expected) << c.what;
}

TEST(Srec, SymbolBlockBeforeTheRecords) {
  tov *o = new_output("symbolsrec", "prog");
  tov_section *text = add_section(o, {"text", 0x1000, {0x11}});
  // No linker runs here, so the section is made its own output section. The symbol main, at offset
  // 0x10 in a section at 0x1000, is then expected as $1010.
  text->output_section = text;
  // One symbol of each kind that matters: a global in a section, a global absolute one whose value
  // stands as it is, a local one and a debugging one. The last two must be missing from the symbol
  // block.
  tov_symbol syms[] = {
      {o, "main", 0x10, TOVSYM_GLOBAL, text, nullptr},
      {o, "zero", 0, TOVSYM_GLOBAL, &tov_abs_section, nullptr},
      {o, ".L1", 4, TOVSYM_LOCAL, text, nullptr},
      {o, "debug", 8, TOVSYM_DEBUGGING | TOVSYM_LOCAL, text, nullptr},
  };
  tov_symbol *table[] = {&syms[0], &syms[1], &syms[2], &syms[3]};
  ASSERT_TRUE(tov_set_output_symbols(o, table, 4));
  ASSERT_TRUE(tov_write_section_contents(o, text, "\x11", 0, 1));
  ASSERT_TRUE(symbolsrec_write_file(o));
  // The file name appears twice, on the opening $$ line and as the data of the S0 record. A bare
  // $$ line closes the block, and the ordinary records follow it.
  EXPECT_EQ(memory_text(o),
            "$$ prog\r\n"
            "  main $1010\r\n"
            "  zero $0\r\n"
            "$$ \r\n"
            "S007000070726F6740\r\n"
            "S104100011DA\r\n"
            "S9030000FC\r\n");
  tov_close_no_write(o);
}

// What the reader should produce for one section. The vma is checked against the section's lma as
// well, since a record carries a single address. The byte strings are built from C literals, which
// end at the first zero, so the cases use nonzero data.
struct read_section {
  const char *name;
  tov_vma vma;
  std::string bytes;
};

// One input text and what must be read from it. An empty symbol list also means that the file must
// be recognised as plain srec, a filled one as symbolsrec.
struct read_case {
  const char *what;
  const char *target;  // null: found by guessing
  std::string text;
  std::vector<read_section> sections;
  tov_vma start;
  std::vector<std::pair<std::string, tov_vma>> symbols;
};

TEST(Srec, ReadsSectionsStartAndSymbols) {
  // Sections follow from the addresses: S107 at 0x1000 carries 7 - 2 - 1 = 4 bytes, so a record at
  // 0x1004 continues .sec1, while one at 0x2000 opens .sec2. A record of another kind in between
  // breaks the run even if the addresses join. Symbol values are hexadecimal with or without the
  // $, so "other 20" reads as 0x20.
  const read_case cases[] = {
      {"one record", nullptr, "S107100001020304DE\r\n", {{".sec1", 0x1000, "\1\2\3\4"}}, 0, {}},
      {"a record at the next address extends the section; another starts .sec2", nullptr,
       "S107100001020304DE\r\nS10510040506DB\r\nS104200007D4\r\nS9031000EC\r\n",
       {{".sec1", 0x1000, "\1\2\3\4\5\6"}, {".sec2", 0x2000, "\7"}}, 0x1000, {}},
      {"an S0 record between adjacent records starts a new section", nullptr,
       "S107100001020304DE\r\nS00600006F7574A1\r\nS10510040506DB\r\n",
       {{".sec1", 0x1000, "\1\2\3\4"}, {".sec2", 0x1004, "\5\6"}}, 0, {}},
      {"the rest of the file after the termination record is not read", nullptr,
       "S104200007D4\nS9031000EC\ngarbage",
       {{".sec1", 0x2000, "\7"}}, 0x1000, {}},
      {"symbols: two on a line separated by a tab, values with and without $", nullptr,
       "$$ prog\r\n  main $1010\tother 20\r\n  zero $0\r\n$$ \r\nS104200007D4\r\n",
       {{".sec1", 0x2000, "\7"}}, 0,
       {{"main", 0x1010}, {"other", 0x20}, {"zero", 0}}},
  };
  for (const auto &c : cases) {
    tov *f = read_input(c.text, c.target);
    ASSERT_NE(f, nullptr) << c.what;
    EXPECT_EQ(f->target, c.symbols.empty() ? &tov_srec_vec : &tov_symbolsrec_vec) << c.what;
    // Counts the sections found. The check inside the loop stops a surplus section from indexing
    // past the table, and the one after the loop catches a missing section.
    size_t i = 0;
    for (tov_section *s = f->sections; s != nullptr; s = s->next, ++i) {
      ASSERT_LT(i, c.sections.size()) << c.what;
      EXPECT_STREQ(s->name, c.sections[i].name) << c.what;
      EXPECT_EQ(s->vma, c.sections[i].vma) << c.what;
      EXPECT_EQ(s->lma, c.sections[i].vma) << c.what;
      EXPECT_EQ(s->flags, 0x103u) << c.what;
      EXPECT_EQ(contents(f, s), c.sections[i].bytes) << c.what;
    }
    EXPECT_EQ(i, c.sections.size()) << c.what;
    EXPECT_EQ(f->start_address, c.start) << c.what;
    // The bound is in bytes and includes room for a closing null pointer, so the vector has at
    // least one slot even without symbols. The returned count leaves that null out, which is why
    // the slot at symbols.size() can be checked below.
    std::vector<tov_symbol *> syms(f->target->symtab_size_bound(f) / sizeof(tov_symbol *));
    ASSERT_EQ(f->target->read_symbol_table(f, syms.data()), int32_t(c.symbols.size())) << c.what;
    for (size_t k = 0; k < c.symbols.size(); ++k) {
      EXPECT_EQ(syms[k]->name, c.symbols[k].first) << c.what;
      EXPECT_EQ(syms[k]->value, c.symbols[k].second) << c.what;
      EXPECT_EQ(syms[k]->flags, TOVSYM_GLOBAL) << c.what;
      // The symbol block gives plain addresses and no section, so the symbols read belong to the
      // absolute section.
      EXPECT_EQ(syms[k]->section, &tov_abs_section) << c.what;
    }
    EXPECT_EQ(syms[c.symbols.size()], nullptr);
    EXPECT_EQ((f->flags & TOV_HAS_SYMS) != 0, !c.symbols.empty()) << c.what;
    tov_close_no_write(f);
  }

  // Hex digits of either case read the same.
  tov *mixed = read_input("S107100001020304de\nS10510040506db\n", nullptr);
  ASSERT_NE(mixed, nullptr);
  EXPECT_EQ(contents(mixed, mixed->sections), "\1\2\3\4\5\6");
  tov_close_no_write(mixed);
}

// One refused input. The recogniser is called directly, so the error code and message are its own
// and not those of a search through the targets. An empty message means that nothing may be
// printed.
struct bad_case {
  const char *what;
  const tov_target *(*recognize)(tov *);
  std::string text;
  tov_error code;
  const char *message;
};

TEST(Srec, MalformedFilesAreRefusedWithTheirMessage) {
  // Three outcomes are kept apart. A file that does not begin like the format gives wrong_format,
  // and one that stops inside a record gives file_truncated, both silently; bad content gives
  // bad_value with the file name and line. The smallest valid count is the address size plus the
  // checksum: 3 for an S1, so S101 is refused, and 5 for an S7, so S703 is refused although more
  // digits follow.
  const bad_case cases[] = {
      {"bad checksum of a data record", srec_recognize, "S107100001020304DF\r\n", tov_error_bad_value,
       "in:1: Bad checksum in S-record file\n"},
      {"bad checksum of the termination record", srec_recognize, "S107100001020304DE\nS9031000ED\n",
       tov_error_bad_value, "in:2: Bad checksum in S-record file\n"},
      {"unexpected character at the start of a line", srec_recognize, "S107100001020304DE\nX\n",
       tov_error_bad_value, "in:2: Unexpected character `X' in S-record file\n"},
      {"a byte that is not printable", srec_recognize, "S107100001020304DE\n\x01",
       tov_error_bad_value, "in:2: Unexpected character `\\001' in S-record file\n"},
      {"a count digit that is not hex", srec_recognize, "S107100001020304DE\nS1G7100001020304DE\n",
       tov_error_bad_value, "in:2: Unexpected character `G' in S-record file\n"},
      {"a data digit that is not hex", srec_recognize, "S107100001Z20304DE\n", tov_error_bad_value,
       "in:1: Unexpected character `Z' in S-record file\n"},
      {"record shorter than its count", srec_recognize, "S1131000000102", tov_error_file_truncated, ""},
      {"record ends after its type", srec_recognize, "S107100001020304DE\nS1", tov_error_file_truncated,
       ""},
      {"count smaller than the address of an S1", srec_recognize, "S101FE\n", tov_error_bad_value,
       "in:1: byte count 1 of S-record is smaller than its address\n"},
      {"count of 0 for an S3", srec_recognize, "S300\n", tov_error_bad_value,
       "in:1: byte count 0 of S-record is smaller than its address\n"},
      {"count smaller than the address of an S7", srec_recognize, "S70300FCAA\n", tov_error_bad_value,
       "in:1: byte count 3 of S-record is smaller than its address\n"},
      {"symbol line ends in the middle", symbolsrec_recognize, "$$ x\n  main $10", tov_error_file_truncated,
       ""},
      {"symbol line with a bad end", symbolsrec_recognize, "$$ x\n  main $10;\n", tov_error_bad_value,
       "in:2: Unexpected character `;' in S-record file\n"},
      {"module line without its end", symbolsrec_recognize, "$$ x", tov_error_file_truncated, ""},
      {"not an S-record file", srec_recognize, "X107100001020304DE\n", tov_error_wrong_format, ""},
      {"not a symbolsrec file", symbolsrec_recognize, "S107100001020304DE\n", tov_error_wrong_format, ""},
      {"too short to tell", srec_recognize, "S1", tov_error_wrong_format, ""},
  };
  for (const auto &c : cases) {
    // Being made anew in each pass, the log empties the collected text and puts the previous
    // handler back at the end, so no message leaks into the next case.
    message_log log;
    // Clears the code left by the case before, which could otherwise pass for this one's result.
    tov_set_error(tov_error_no_error);
    EXPECT_EQ(recognize_directly(c.recognize, c.text), nullptr) << c.what;
    EXPECT_EQ(tov_last_error(), c.code) << c.what;
    EXPECT_EQ(message_log::text(), c.message) << c.what;
  }
}

TEST(Srec, FailedRecognitionLeavesTheFileAsItWas) {
  message_log log;
  tov *f = tov_new_descriptor();
  ASSERT_TRUE(tov_switch_to_memory_write(f));
  f->filename = "in";
  // The first record is good and the second has a wrong checksum, D5 where 04 + 20 + 00 + 07 =
  // 0x2B calls for D4. The failure thus comes after a valid record has been read, and whatever was
  // set up for it has to be undone.
  std::string text = "S107100001020304DE\nS104200007D5\n";
  tov_write_bytes(text.data(), int64_t(text.size()), f);
  f->direction = tov_dir_read;
  // A value that reading this text would not produce, so the check below shows whether the old
  // count was kept or restored.
  f->symbol_count = 7;
  EXPECT_EQ(srec_recognize(f), nullptr);
  EXPECT_EQ(f->sections, nullptr);
  EXPECT_EQ(f->section_count, 0u);
  EXPECT_EQ(f->private_data, nullptr);
  EXPECT_EQ(f->symbol_count, 7u);
  tov_close_no_write(f);
}

// The file changes after it was recognised: the decoder reads the records
// again and never stores past the section's size.
TEST(Srec, DecodingAChangedFileNeverOverrunsTheSection) {
  // Each text replaces a file whose section was fixed at 4 bytes when it was recognised. Longer
  // data would run past the buffer and shorter or missing data would leave part of it unfilled, so
  // all of these must fail, with bad_value, rather than return a partial result.
  struct change_case {
    const char *what;
    std::string later;
  } cases[] = {
      {"the record now holds 16 bytes", "S1131000000102030405060708090A0B0C0D0E0F64\r\n"},
      {"the record now holds 2 bytes", "S10510000102E7\r\n"},
      {"the record is gone", "S9031000EC\r\n"},
      {"the record now has a bad digit", "S107100001Z20304DE\r\n"},
      {"the count now is smaller than the address", "S101FE\r\n"},
  };
  for (const auto &c : cases) {
    message_log log;
    tov *f = read_input("S107100001020304DE\r\n", "srec");
    ASSERT_NE(f, nullptr);
    // The size settled at recognition is what later reads are measured against. The buffer below
    // has exactly this many bytes, with no room for the 16 that the first case offers.
    ASSERT_EQ(f->sections->size, 4u);
    // The swap must come after recognition and before the first read of the contents, so that the
    // decoder meets text that differs from what was scanned.
    replace_bytes(f, c.later);
    std::string buffer(4, '\0');
    tov_set_error(tov_error_no_error);
    EXPECT_FALSE(tov_read_section_contents(f, f->sections, buffer.data(), 0, 4)) << c.what;
    EXPECT_EQ(tov_last_error(), tov_error_bad_value) << c.what;
    tov_close_no_write(f);
  }
}

TEST(Srec, ReadsBeyondTheSectionAreRefused) {
  tov *f = read_input("S107100001020304DE\r\n", "srec");
  ASSERT_NE(f, nullptr);
  char buffer[8];
  tov_set_error(tov_error_no_error);
  // Calls the format's own reader, so its range check is the one tested. Offset 2 plus 4 bytes is
  // 6, past the section's 4.
  EXPECT_FALSE(srec_read_section_contents(f, f->sections, buffer, 2, 4));
  EXPECT_EQ(tov_last_error(), tov_error_invalid_operation);
  // The largest 64-bit offset plus 2 wraps around to 1, which would seem to lie inside the
  // section, so the check must withstand overflow of the sum.
  EXPECT_FALSE(srec_read_section_contents(f, f->sections, buffer, ~uint64_t{0}, 2));
  // Offset 2 plus 2 bytes ends exactly at the section's end and is allowed. It also shows that the
  // refused reads left the section usable.
  EXPECT_TRUE(srec_read_section_contents(f, f->sections, buffer, 2, 2));
  EXPECT_EQ(std::string(buffer, 2), "\3\4");
  tov_close_no_write(f);
}

TEST(Srec, WrittenFilesReadBack) {
  for (const char *target : {"srec", "symbolsrec"}) {
    tov *o = new_output(target, "prog");
    // Section a has 40 = 0x28 bytes, so b at 0x9D000028 follows it without a gap, while c starts
    // further on. The file stores no section names or borders, so the reader joins a and b into
    // one section of 43 bytes and finds two sections in all.
    tov_section *a = add_section(o, {"a", 0x9D000000, counting(40)});
    tov_section *b = add_section(o, {"b", 0x9D000028, counting(3, 0x80)});
    tov_section *c = add_section(o, {"c", 0x9D001000, counting(5, 0x40)});
    for (tov_section *s : {a, b, c}) s->output_section = s;
    tov_symbol syms[] = {{o, "start", 4, TOVSYM_GLOBAL, a, nullptr},
                         {o, ".Llocal", 8, TOVSYM_LOCAL, a, nullptr}};
    tov_symbol *table[] = {&syms[0], &syms[1]};
    ASSERT_TRUE(tov_set_output_symbols(o, table, 2));
    o->start_address = 0x9D000004;
    // Contents arrive in pieces and out of order.
    auto bytes_a = counting(40), bytes_b = counting(3, 0x80), bytes_c = counting(5, 0x40);
    ASSERT_TRUE(tov_write_section_contents(o, c, bytes_c.data(), 0, 5));
    ASSERT_TRUE(tov_write_section_contents(o, a, bytes_a.data() + 20, 20, 20));
    ASSERT_TRUE(tov_write_section_contents(o, a, bytes_a.data(), 0, 20));
    ASSERT_TRUE(tov_write_section_contents(o, b, bytes_b.data(), 0, 3));
    ASSERT_TRUE(o->target->finish_write[tov_format_object](o));
    // The text is copied out before the descriptor is closed, as the memory stream belongs to it.
    std::string text = memory_text(o);
    tov_close_no_write(o);

    // Read back by guessing, so the text alone must lead to the right target: a symbolsrec file
    // has its symbol block in front, a plain one starts with records.
    tov *f = read_input(text, nullptr);
    ASSERT_NE(f, nullptr) << target;
    EXPECT_STREQ(f->target->name, target);
    ASSERT_EQ(f->section_count, 2u) << text;
    std::string run(bytes_a.begin(), bytes_a.end());
    run.append(bytes_b.begin(), bytes_b.end());
    EXPECT_EQ(f->sections->vma, 0x9D000000u);
    EXPECT_EQ(contents(f, f->sections), run);
    EXPECT_EQ(f->sections->next->vma, 0x9D001000u);
    EXPECT_EQ(contents(f, f->sections->next), std::string(bytes_c.begin(), bytes_c.end()));
    EXPECT_EQ(f->start_address, 0x9D000004u);
    std::vector<tov_symbol *> out(f->target->symtab_size_bound(f) / sizeof(tov_symbol *));
    int32_t n = f->target->read_symbol_table(f, out.data());
    // Both runs are given the same symbols, but the plain format has no place for them and reads
    // back none. In the other, start returns as the absolute address 0x9D000000 + 4 and the local
    // symbol is gone.
    if (std::string(target) == "symbolsrec") {
      ASSERT_EQ(n, 1);
      EXPECT_STREQ(out[0]->name, "start");
      EXPECT_EQ(out[0]->value, 0x9D000004u);
    } else {
      EXPECT_EQ(n, 0);
    }
    tov_close_no_write(f);
  }
}

// An output whose sections come in another order than their addresses
// (program memory high, data memory low, as a script may list them): the
// low section's many pieces each find their place after the piece written
// before them, not by a walk from the first chunk, and the file still
// comes out in address order.
TEST(Srec, ManyChunksBelowAnEarlierHighOneAreKeptInOrderQuickly) {
  constexpr uint32_t kPieces = 100000;
  tov *o = new_output("srec");
  tov_section *high = add_section(o, {"high", 0x9D000000, {0xAA}});
  // The low section ends at 0x1000 + 100000 = 0x196A0, far below the high one, so each of its
  // pieces belongs before the chunk that was written first.
  std::vector<uint8_t> low_bytes(kPieces, 0);
  tov_section *low = add_section(o, {"low", 0x1000, low_bytes});
  const uint8_t one = 0x11;
  ASSERT_TRUE(tov_write_section_contents(o, high, &one, 0, 1));
  const auto begin = std::chrono::steady_clock::now();
  // Single bytes at rising offsets give one chunk per call. Each belongs right after the chunk of
  // the previous call, and not at the tail, which the high chunk holds throughout.
  for (uint32_t i = 0; i < kPieces; ++i)
    ASSERT_TRUE(tov_write_section_contents(o, low, &one, i, 1));
  // A walk from the first chunk per piece takes seconds here; the
  // insertion after the previous piece takes milliseconds.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
  // Looks at the writer's own chunk list instead of the finished text. The list must be in address
  // order already, before any record is written.
  const auto *d = static_cast<const srec_data *>(o->private_data);
  uint32_t n = 0;
  tov_vma last = 0;
  for (const srec_chunk *c = d->chunk_head; c != nullptr; c = c->next, ++n) {
    EXPECT_GE(c->address, last);
    last = c->address;
  }
  // The 100000 low pieces and the one high byte each keep a chunk of their own: adjacent pieces
  // are not merged, and none is lost.
  EXPECT_EQ(n, kPieces + 1);
  EXPECT_EQ(d->chunk_tail->address, 0x9D000000u);
  tov_close_no_write(o);
}

}  // namespace
