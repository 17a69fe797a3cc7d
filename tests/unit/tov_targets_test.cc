// The target registry: lookups, the alias table, YANDUTARGET, the list of
// names, the default target and the stub slots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tov/arch.h"
#include "tov/opncls.h"
#include "tov/targets.h"

namespace {

// Lookups with a null name read YANDUTARGET, so a value from the caller's shell or an earlier test
// would change the results. The default target is a global too, and ChooseDefault replaces it, so
// it is put back after each test.
struct TovTargets : testing::Test {
  void SetUp() override { unsetenv("YANDUTARGET"); }
  void TearDown() override {
    unsetenv("YANDUTARGET");
    tov_default_target = &tov_elf32_tradlittlemips_vec;
  }
};

TEST_F(TovTargets, NullNameGivesDefaultAndMarksDescriptor) {
  tov *f = tov_new_descriptor();
  EXPECT_EQ(tov_lookup_target(nullptr, f), &tov_elf32_tradlittlemips_vec);
  EXPECT_EQ(f->target, &tov_elf32_tradlittlemips_vec);
  EXPECT_TRUE(f->target_from_default);
  // The descriptor is used again on purpose: a lookup by an explicit name has to clear the flag
  // that the default lookup set.
  EXPECT_EQ(tov_lookup_target("elf32-big", f), &tov_elf32_big_vec);
  EXPECT_FALSE(f->target_from_default);
  _tov_free_descriptor(f);
}

TEST_F(TovTargets, EnvironmentNamesTheTarget) {
  setenv("YANDUTARGET", "srec", 1);
  tov *f = tov_new_descriptor();
  // A target named by the environment counts as chosen, so the flag stays clear. The value
  // "default" leads back to the default target and sets it.
  EXPECT_EQ(tov_lookup_target(nullptr, f), &tov_srec_vec);
  EXPECT_FALSE(f->target_from_default);
  setenv("YANDUTARGET", "default", 1);
  EXPECT_EQ(tov_lookup_target(nullptr, f), &tov_elf32_tradlittlemips_vec);
  EXPECT_TRUE(f->target_from_default);
  _tov_free_descriptor(f);
}

struct NameCase {
  const char *name;
  const tov_target *expect;
};

TEST_F(TovTargets, NamesAndAliases) {
  const NameCase cases[] = {
      {"elf32-tradlittlemips", &tov_elf32_tradlittlemips_vec},
      {"vemo-zunt-elf", &tov_elf32_tradlittlemips_vec},
      {"vemo32-zunt-elf", &tov_elf32_tradlittlemips_vec},
      {"vemo-zunt-elf32", nullptr},
      {"mipsel-unknown-netbsdelf", &tov_elf32_tradlittlemips_vec},
      {"mipsisa32el-sde-elf", &tov_elf32_tradlittlemips_vec},
      {"ELF32-LITTLE", nullptr},
      {"elf32-little", &tov_elf32_little_vec},
      {"ihex", &tov_ihex_vec},
      {"binary", &tov_binary_vec},
      {"elf32-tradbigmips", nullptr},  // reached only through the twin link
      {"", nullptr},
  };
  for (const NameCase &c : cases) {
    tov_set_error(tov_error_no_error);
    tov *f = tov_new_descriptor();
    // The descriptor starts with a target that no case expects and with the flag set, so the
    // checks can tell a field that was written from one that was left alone.
    f->target = &tov_srec_vec;
    f->target_from_default = 1;
    EXPECT_EQ(tov_lookup_target(c.name, f), c.expect) << c.name;
    EXPECT_FALSE(f->target_from_default) << c.name;
    if (c.expect == nullptr) {
      EXPECT_EQ(tov_last_error(), tov_error_invalid_target) << c.name;
      EXPECT_EQ(f->target, &tov_srec_vec) << c.name;  // left unchanged
    }
    _tov_free_descriptor(f);
  }
}

TEST_F(TovTargets, ListOfNames) {
  // The array ends with a null pointer and is the caller's to free. The names are copied into
  // strings first, so the comparison does not depend on it.
  const char **names = tov_list_target_names();
  std::vector<std::string> got;
  for (const char **n = names; *n; ++n) got.push_back(*n);
  std::free(names);
  // The order is part of the check, and elf32-tradlittlemips comes up once although it is also the
  // default. elf32-tradbigmips is absent, as it cannot be looked up by name either.
  const std::vector<std::string> expect = {"elf32-tradlittlemips", "elf32-little", "elf32-big",
                                           "srec", "symbolsrec", "verilog", "tekhex", "binary",
                                           "ihex"};
  EXPECT_EQ(got, expect);
}

TEST_F(TovTargets, ChooseDefault) {
  EXPECT_TRUE(tov_choose_default_target("vemo-zunt-elf"));
  EXPECT_EQ(tov_default_target, &tov_elf32_tradlittlemips_vec);
  EXPECT_TRUE(tov_choose_default_target("srec"));
  // The name "default" follows the current choice, and the lookup accepts a null descriptor.
  EXPECT_EQ(tov_lookup_target("default", nullptr), &tov_srec_vec);
  EXPECT_FALSE(tov_choose_default_target("no-such-target"));
  // A name that is not found leaves the previous choice in force.
  EXPECT_EQ(tov_default_target, &tov_srec_vec);
}

TEST_F(TovTargets, RegistryRecords) {
  EXPECT_EQ(tov_elf32_tradlittlemips_vec.other_byte_order_target, &tov_elf32_tradbigmips_vec);
  EXPECT_EQ(tov_elf32_tradbigmips_vec.other_byte_order_target, &tov_elf32_tradlittlemips_vec);
  EXPECT_EQ(tov_elf32_little_vec.other_byte_order_target, &tov_elf32_big_vec);
  EXPECT_EQ(tov_elf32_tradlittlemips_vec.match_priority, 1);
  EXPECT_EQ(tov_elf32_big_vec.match_priority, 2);
  EXPECT_EQ(tov_binary_vec.match_priority, 255);
  EXPECT_EQ(tov_elf32_little_vec.allowed_file_flags, 0x181ffu);
  EXPECT_EQ(tov_elf32_little_vec.allowed_section_flags, 0x3c1a13fu);
  EXPECT_EQ(tov_elf32_little_vec.archive_name_pad_char, '/');
  EXPECT_EQ(tov_elf32_little_vec.archive_name_max_len, 15);
  EXPECT_EQ(tov_srec_vec.archive_name_max_len, 16);
  EXPECT_EQ(tov_binary_vec.allowed_file_flags, 0x2u);
  EXPECT_EQ(tov_ihex_vec.allowed_section_flags, 0x103u);
  uint8_t b[4] = {1, 2, 3, 4};
  // Little-endian takes the last byte as the highest, so 1, 2, 3, 4 reads as 0x04030201;
  // big-endian reads the same bytes as 0x01020304.
  EXPECT_EQ(tov_elf32_little_vec.read_data32(b), 0x04030201u);
  EXPECT_EQ(tov_elf32_big_vec.read_data32(b), 0x01020304u);
  EXPECT_EQ(tov_srec_vec.read_header16(b), 0x0102u);  // no byte order: big-endian
}

TEST_F(TovTargets, RefusingRecognisersAndStubs) {
  const tov_target refusing = tov_make_refusing_target(
      "test-refusing", tov_target_elf_flavour, TOV_ENDIAN_LITTLE, 1);
  tov *f = tov_new_descriptor();
  // The descriptor points at a local record, so it is freed before the record goes out of scope.
  f->target = &refusing;
  tov_set_error(tov_error_no_error);
  EXPECT_EQ(f->target->recognize_format[tov_format_object](f), nullptr);
  EXPECT_EQ(tov_last_error(), tov_error_wrong_format);
  // The error is cleared between the two calls, so the next check cannot pass on the value the
  // recogniser left.
  tov_set_error(tov_error_no_error);
  EXPECT_FALSE(f->target->add_symbols_to_link(f, nullptr));
  EXPECT_EQ(tov_last_error(), tov_error_invalid_operation);
  EXPECT_EQ(f->target->dynamic_symtab_size_bound(f), -1);
  // Even the stub asks for room for one pointer, while the dynamic symbol table bound reports
  // failure as -1.
  EXPECT_EQ(f->target->reloc_vector_size(f, nullptr), int64_t(sizeof(void *)));
  EXPECT_TRUE(f->target->gc_sections(f, nullptr));
  EXPECT_EQ(f->target->header_size(f, nullptr), 0);
  _tov_free_descriptor(f);
}

TEST_F(TovTargets, DescribeTarget) {
  bool big = true;
  int prefix = 0;
  const char *arch = nullptr;
  EXPECT_EQ(tov_describe_target("elf32-big", nullptr, &big, &prefix, &arch), &tov_elf32_big_vec);
  EXPECT_TRUE(big);
  EXPECT_EQ(prefix, 0);
  EXPECT_EQ(arch, nullptr);  // "big" and "elf32-big" name no architecture
  EXPECT_EQ(tov_describe_target("nope", nullptr, &big, &prefix, &arch), nullptr);
  // A failed lookup still writes the prefix: it goes from 0 to -1.
  EXPECT_EQ(prefix, -1);
}

// With no page hooks installed, the sizes read as 0 even for an ELF target.
TEST_F(TovTargets, PageSizesNeedTheElfBackEnd) {
  EXPECT_EQ(tov_target_page_size_max("elf32-little"), 0u);
  EXPECT_EQ(tov_target_page_size_common("srec"), 0u);
}

// The setters below record here which targets they were called for, in call order. These are
// globals because lambdas that become plain function pointers cannot capture.
std::vector<const tov_target *> g_set;
uint32_t g_size;
const tov_elf_page_services fake_pages = {
    .get_max = [](const tov_target *) -> uint32_t { return 0x10000; },
    .get_common = [](const tov_target *) -> uint32_t { return g_size; },
    .set_max = [](const tov_target *t, uint32_t) { g_set.push_back(t); },
    .set_common = [](const tov_target *t, uint32_t size) {
      g_set.push_back(t);
      g_size = size;
    },
};

TEST_F(TovTargets, PageSizeReachesTheWholeTwinRing) {
  tov_elf_page_hooks = &fake_pages;
  tov_target_store_page_size_common("elf32-little", 0x1000);
  // The store begins at the named target and follows other_byte_order_target until it is back at
  // the start, so each of the two twins is set once.
  EXPECT_EQ(g_set, (std::vector<const tov_target *>{&tov_elf32_little_vec, &tov_elf32_big_vec}));
  EXPECT_EQ(tov_target_page_size_common("elf32-big"), 0x1000u);
  EXPECT_EQ(tov_target_page_size_max("elf32-little"), 0x10000u);
  // Emptied so that a call made for srec would show up.
  g_set.clear();
  tov_target_store_page_size_max("srec", 1);  // not ELF: nothing happens
  EXPECT_TRUE(g_set.empty());
  EXPECT_EQ(tov_target_page_size_max("srec"), 0u);
  // The hooks are global and TearDown does not touch them; the test above counts on there being
  // none.
  tov_elf_page_hooks = nullptr;
}

}  // namespace
