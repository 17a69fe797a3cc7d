// Symbol classes, the flag printout, local labels, mini symbols,
// demangling for messages, whole-section reads and the refusal of
// compressed sections, and the object-state save around recognition.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tov/arch.h"
#include "tov/compress.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"

namespace {

// Checks symbol handling and section reads without opening a file, under a target that each test
// may alter, for instance in its symbol prefix. Symbols are built on the stack by sym and refer to
// sections of the descriptor or to the shared standard ones. The last two tests follow the
// sequence around recognition: take an arena mark, save the state, let an attempt create sections,
// then restore or drop the saved state. The mark has to come first, because restoring releases the
// arena back to it.
struct TovSymbols : testing::Test {
  tov_target target = tov_make_refusing_target("test-syms", tov_target_srec_flavour,
                                               TOV_ENDIAN_LITTLE, 0);
  tov *file = nullptr;
  void SetUp() override {
    file = tov_new_descriptor();
    file->target = &target;
  }
  void TearDown() override { _tov_free_descriptor(file); }
  // The symbol borrows its name and section, so both must outlive it. Its value is fixed at 0x10,
  // which the printout and symbol-info tests rely on.
  tov_symbol sym(const char *name, uint32_t flags, tov_section *section) {
    return tov_symbol{file, name, 0x10, flags, section, nullptr};
  }
};

struct ClassCase {
  const char *section;  // null: the symbol's section is given below
  uint32_t section_flags;
  uint32_t flags;
  char letter;
};

TEST_F(TovSymbols, Classes) {
  // Where the section decides the letter, upper case means global and lower case local. The weak
  // and unique flags override it: a weak global in .bss is 'W', not 'B'. A symbol marked neither
  // local nor global gives '?'.
  const ClassCase cases[] = {
      {".text", SEC_CODE, TOVSYM_GLOBAL, 'T'},
      {".text", SEC_CODE, TOVSYM_LOCAL, 't'},
      {".sdata2", SEC_DATA, TOVSYM_GLOBAL, 'G'},
      {"weird", SEC_DATA | SEC_READONLY | SEC_HAS_CONTENTS, TOVSYM_GLOBAL, 'R'},
      {"weird2", SEC_ALLOC, TOVSYM_LOCAL, 'b'},
      {"weird3", SEC_HAS_CONTENTS | SEC_READONLY, TOVSYM_LOCAL, 'n'},
      {".bss", 0, TOVSYM_GLOBAL | TOVSYM_WEAK, 'W'},
      {".data", SEC_DATA, TOVSYM_WEAK | TOVSYM_OBJECT, 'V'},
      {".data", SEC_DATA, 0, '?'},
      {".data", SEC_DATA, TOVSYM_GLOBAL | TOVSYM_GNU_UNIQUE, 'u'},
  };
  for (const ClassCase &c : cases) {
    tov_section *s = tov_section_for_name(file, c.section);
    // Rows that repeat a name get the same section back, so its flags are set anew for each row.
    s->flags = c.section_flags;
    tov_symbol y = sym("x", c.flags, s);
    EXPECT_EQ(tov_symbol_class(&y), c.letter) << c.section;
  }
  tov_symbol und = sym("u", TOVSYM_WEAK | TOVSYM_OBJECT, &tov_und_section);
  EXPECT_EQ(tov_symbol_class(&und), 'v');
  tov_symbol_info info;
  tov_fill_symbol_info(&und, &info);
  EXPECT_TRUE(tov_is_undefined_class(info.type));
  // The symbol's value is 0x10, but an undefined symbol has no address and is reported as zero.
  EXPECT_EQ(info.value, 0u);
  tov_symbol abs = sym("a", TOVSYM_GLOBAL, &tov_abs_section);
  EXPECT_EQ(tov_symbol_class(&abs), 'A');
  tov_symbol com = sym("c", TOVSYM_GLOBAL, &tov_com_section);
  EXPECT_EQ(tov_symbol_class(&com), 'C');
  tov_symbol ind = sym("i", TOVSYM_GLOBAL, &tov_ind_section);
  EXPECT_EQ(tov_symbol_class(&ind), 'I');
}

TEST_F(TovSymbols, FlagPrintout) {
  tov_section *text = tov_section_for_name(file, ".text");
  // The printed address is the section's address plus the symbol's value: 0x9d000000 + 0x10.
  text->vma = 0x9d000000;
  tov_symbol f = sym("main", TOVSYM_GLOBAL | TOVSYM_FUNCTION, text);
  char *buf = nullptr;
  size_t len = 0;
  FILE *mem = open_memstream(&buf, &len);
  tov_print_symbol_flags(file, mem, &f);
  // The stream must be flushed or closed before buf may be read; the buffer is then the test's to
  // free.
  std::fclose(mem);
  // Each flag has a fixed column and leaves a blank when unset, hence the five spaces between 'g'
  // and 'F'.
  EXPECT_EQ(std::string(buf), "9d000010 g     F");
  std::free(buf);
}

TEST_F(TovSymbols, LocalLabels) {
  tov_symbol l = sym(".L1", TOVSYM_LOCAL, &tov_abs_section);
  EXPECT_TRUE(tov_is_local_label(file, &l));
  tov_symbol g = sym(".L1", TOVSYM_GLOBAL, &tov_abs_section);
  EXPECT_FALSE(tov_is_local_label(file, &g));
  // With an underscore prefix, local labels begin with a plain "L". The same .L1 symbol stops
  // being one, and L1 becomes one.
  target.symbol_prefix_char = '_';
  EXPECT_FALSE(tov_is_local_label(file, &l));
  tov_symbol L = sym("L1", TOVSYM_LOCAL, &tov_abs_section);
  EXPECT_TRUE(tov_is_local_label(file, &L));
}

TEST_F(TovSymbols, OutputSymbolsAndMiniSymbols) {
  tov_symbol *list[1] = {nullptr};
  file->format = tov_format_object;
  file->direction = tov_dir_read;
  EXPECT_FALSE(tov_set_output_symbols(file, list, 0));
  file->direction = tov_dir_write;
  EXPECT_TRUE(tov_set_output_symbols(file, list, 0));
  void *mini = nullptr;
  uint32_t size = 0;
  // No symbols is an answer of 0, with the element size still filled in; -1 is kept for failure.
  EXPECT_EQ(_tov_generic_read_mini_symbols(file, false, &mini, &size), 0);
  EXPECT_EQ(size, sizeof(tov_symbol *));
  std::free(mini);
  EXPECT_EQ(_tov_generic_read_mini_symbols(file, true, &mini, &size), -1);
  EXPECT_EQ(tov_last_error(), tov_error_no_symbols);
}

TEST_F(TovSymbols, DemangleForMessages) {
  // The version suffix is set aside while the name is demangled and then put back. Leading dots
  // are treated the same way.
  char *d = tov_demangle_name(file, "_Z3fooi@VERS_1", 3);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d, "foo(int)@VERS_1");
  std::free(d);
  d = tov_demangle_name(file, "._Z3fooi", 3);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d, ".foo(int)");
  std::free(d);
  // Null means there was nothing to change, so a caller must fall back on the name it passed.
  EXPECT_EQ(tov_demangle_name(file, "plain", 3), nullptr);
  // Dropping the target's prefix counts as a change, so even a name that is not mangled gives a
  // result.
  target.symbol_prefix_char = '_';
  d = tov_demangle_name(file, "_plain", 3);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d, "plain");
  std::free(d);
}

TEST_F(TovSymbols, WholeSectionReadsAndCompression) {
  tov_section *s = tov_new_section_with_flags(file, ".debug_info", SEC_HAS_CONTENTS | SEC_IN_MEMORY);
  uint8_t bytes[100];
  for (int i = 0; i < 100; ++i) bytes[i] = uint8_t(i);
  std::memcpy(bytes, "ZLIB", 4);
  s->contents = bytes;
  s->input_size = 100;
  // The two sizes differ to show which one is used: an input is read at 100 bytes, so index 99
  // exists, while an output counts 80.
  s->size = 80;
  file->direction = tov_dir_read;
  // A null pointer asks the call to allocate the buffer, which the test then frees.
  uint8_t *buf = nullptr;
  ASSERT_TRUE(tov_read_section_contents_alloc(file, s, &buf));
  EXPECT_EQ(buf[99], 99);  // the size before relaxation for an input
  std::free(buf);
  EXPECT_TRUE(tov_section_starts_with_zlib(file, s));
  s->input_size = 8;  // shorter than the 12-byte header: not compressed
  EXPECT_FALSE(tov_section_starts_with_zlib(file, s));
  // A compressed section cannot be read.
  tov_set_section_compress_status(s, TOV_COMPRESS_ZLIB);
  uint8_t own[100];
  uint8_t *mine = own;
  tov_set_error(tov_error_no_error);
  EXPECT_FALSE(tov_get_full_section_contents(file, s, &mine));
  EXPECT_EQ(tov_last_error(), tov_error_invalid_operation);
  EXPECT_EQ(mine, own);  // a caller's buffer is used as given
  EXPECT_FALSE(tov_prepare_section_decompress(file, s));
  EXPECT_FALSE(tov_prepare_section_compress(file, s));
  // For an output the size counts.
  tov_set_section_compress_status(s, TOV_COMPRESS_NONE);
  s->input_size = 100;
  file->direction = tov_dir_write;
  EXPECT_EQ(tov_section_read_bound(file, s), 80u);
}

TEST_F(TovSymbols, GenericReaderRefusesCompressedContents) {
  tov_section *s = tov_new_section_with_flags(file, ".zdebug_info", SEC_HAS_CONTENTS);
  s->size = 16;
  tov_set_section_compress_status(s, TOV_COMPRESS_ZLIB);
  // The name is there for the message. Four bytes at offset 0 lie within the section's 16, so the
  // refusal is due to the compression status and not the range.
  file->filename = "in.o";
  uint8_t buf[4];
  testing::internal::CaptureStderr();
  EXPECT_FALSE(_tov_generic_read_section_contents(file, s, buf, 0, 4));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "TOV: in.o: unable to get decompressed section .zdebug_info\n");
  EXPECT_EQ(tov_last_error(), tov_error_invalid_operation);
}

TEST_F(TovSymbols, ObjectStateSaveAndRestore) {
  tov_section *kept = tov_new_section(file, ".kept");
  // TOV_HAS_SYMS describes the object's contents and is cleared for the attempt; the other two
  // flags tell how the descriptor is handled and must survive the save.
  file->flags = TOV_IN_MEMORY | TOV_HAS_SYMS | TOV_DECOMPRESS;
  int private_data;
  file->private_data = &private_data;
  tov_saved_state save{};
  save.arena_mark = tov_pool_alloc(file, 1);
  ASSERT_TRUE(tov_save_object_state(file, &save));
  EXPECT_EQ(file->flags, uint32_t{TOV_IN_MEMORY | TOV_DECOMPRESS});
  EXPECT_EQ(file->private_data, nullptr);
  // After the save the descriptor looks empty to the attempt; .kept is set aside, not destroyed,
  // and the same record comes back later.
  EXPECT_EQ(file->section_count, 0u);
  EXPECT_EQ(tov_section_by_name(file, ".kept"), nullptr);
  // Stands in for a failed recognition that has already made a section and used arena memory; the
  // restore must undo both.
  tov_new_section(file, ".attempt");
  EXPECT_NE(tov_pool_alloc(file, 64), nullptr);
  // Copied now, because the restore clears the field in the saved state.
  void *mark = save.arena_mark;
  tov_restore_object_state(file, &save);
  EXPECT_EQ(file->section_count, 1u);
  EXPECT_EQ(tov_section_by_name(file, ".kept"), kept);
  EXPECT_EQ(tov_section_by_name(file, ".attempt"), nullptr);
  EXPECT_EQ(file->private_data, &private_data);
  EXPECT_EQ(file->flags, uint32_t{TOV_IN_MEMORY | TOV_HAS_SYMS | TOV_DECOMPRESS});
  EXPECT_EQ(save.arena_mark, nullptr);
  // The arena went back to the mark: it is handed out again.
  EXPECT_EQ(tov_pool_alloc(file, 1), mark);
}

// A fresh section table is lent to the attempt: a failed one leaves a fresh
// table again, a kept one keeps its sections.
TEST_F(TovSymbols, ObjectStateLendsAFreshSectionTable) {
  for (bool keep : {false, true}) {
    tov *f = tov_new_descriptor();
    ASSERT_NE(f, nullptr);
    // Unlike the descriptor in the test before, this one has no section yet, and that is the
    // condition for lending its table instead of setting it aside.
    ASSERT_TRUE(_tov_section_table_is_fresh(f));
    tov_saved_state save{};
    save.arena_mark = tov_pool_alloc(f, 1);
    ASSERT_TRUE(tov_save_object_state(f, &save));
    EXPECT_TRUE(save.lent_table);
    tov_section *s = tov_new_section(f, ".attempt");
    ASSERT_NE(s, nullptr);
    if (keep) {
      // Dropping the saved state accepts the attempt: its sections stay in the table and nothing
      // is rolled back.
      tov_drop_saved_object_state(&save);
      EXPECT_EQ(tov_section_by_name(f, ".attempt"), s);
    } else {
      tov_restore_object_state(f, &save);
      EXPECT_TRUE(_tov_section_table_is_fresh(f));
      EXPECT_EQ(tov_section_by_name(f, ".attempt"), nullptr);
      // The table must be usable after the restore, not merely look empty.
      EXPECT_NE(tov_new_section(f, ".again"), nullptr);
    }
    _tov_free_descriptor(f);
  }
}

}  // namespace
