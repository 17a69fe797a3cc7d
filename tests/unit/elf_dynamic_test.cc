// The operations around dynamic linking that static links run too: the
// stack flags of the planning step, script assignments, linker-made section
// symbols, the TLS segment start, local binding, dynamic indices, and the
// relocation scan that the symbol adder hands to the back end.  Objects are
// made with yaml2obj at test time where files are needed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "tov/elf-dynamic.h"
#include "tov/elf-strtab.h"
#include "tov/elf.h"
#include "tov/elflink.h"
#include "tov/format.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "elf_yaml_inputs.h"

namespace {

class ElfDynamicTest : public ::testing::Test {
 protected:
  elf_yaml_inputs files;
  tov_link_info info{};
  tov *out = nullptr;

  void SetUp() override {
    out = new_mips_elf_output("out");
    ASSERT_NE(out, nullptr);
    info.output = out;
    info.executable = 1;
    info.hash = out->target->create_link_hash_table(out);
    ASSERT_NE(info.hash, nullptr);
  }
  void TearDown() override {
    out->target->free_link_hash_table(info.hash);
    _tov_free_descriptor(out);
  }
  bool tools() { return elf_yaml_inputs::available(); }
  tov *input(const std::string &name, const std::string &sections,
             const std::string &symbols = "") {
    return files.open(&info, name, mips_object_yaml(sections, symbols));
  }
  tov_elf_link_hash_entry *entry(const char *name, bool create = false) {
    return reinterpret_cast<tov_elf_link_hash_entry *>(
        tov_link_hash_lookup(info.hash, name, create, true, false));
  }
  tov_elf_link_hash_table *table() { return tov_elf_hash_table_of(&info); }
};

const char kNote[] = "  - { Name: .note.GNU-stack, Type: SHT_PROGBITS }\n";
const char kExecNote[] =
    "  - { Name: .note.GNU-stack, Type: SHT_PROGBITS, Flags: [ SHF_EXECINSTR ] }\n";
const char kText[] =
    "  - { Name: .text, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC, SHF_EXECINSTR ], Size: 4 }\n";

TEST_F(ElfDynamicTest, StackFlagsComeFromTheSwitchesOrTheInputsNotes) {
  if (!tools()) GTEST_SKIP() << "yaml2obj missing";
  const struct {
    std::vector<const char *> inputs;
    bool execstack, noexecstack;
    uint32_t flags;
  } cases[] = {
      {{kText}, false, false, 0},                  // no note anywhere: no PT_GNU_STACK
      {{kNote}, false, false, 6},                  // RW
      {{kExecNote}, false, false, 7},              // RWX
      {{kNote, kText}, false, false, 7},           // a file without a note asks for X here
      {{kNote, kNote}, false, false, 6},
      {{kText}, true, false, 7},
      {{kExecNote}, false, true, 6},
  };
  int n = 0;
  for (const auto &c : cases) {
    info.inputs = nullptr;  // this case's inputs only
    for (const char *s : c.inputs) ASSERT_NE(input("in" + std::to_string(n++), s), nullptr);
    info.execstack = c.execstack;
    info.noexecstack = c.noexecstack;
    tov_elf_data(out)->stack_flags = 0;
    tov_section *interp = out->sections;  // must be reset
    ASSERT_TRUE(tov_elf_plan_dynamic_sections(out, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, &info, &interp));
    EXPECT_EQ(interp, nullptr);
    EXPECT_EQ(tov_elf_data(out)->stack_flags, c.flags) << n;
  }
}

TEST_F(ElfDynamicTest, AssignmentsBecomeRegularDefinitions) {
  // An undefined reference leaves the undefined list.
  tov_elf_link_hash_entry *u = entry("u", true);
  u->generic.type = tov_link_hash_undefined;
  u->generic.undef_file = out;
  ASSERT_TRUE(tov_elf_record_link_assignment(out, &info, "u", false, false));
  EXPECT_EQ(u->generic.type, tov_link_hash_new);
  EXPECT_EQ(u->regular_def, 1u);

  // A PROVIDE of an unknown name makes nothing and succeeds.
  ASSERT_TRUE(tov_elf_record_link_assignment(out, &info, "nobody", true, false));
  EXPECT_EQ(entry("nobody"), nullptr);
  // A plain assignment creates the entry.
  ASSERT_TRUE(tov_elf_record_link_assignment(out, &info, "fresh", false, true));
  ASSERT_NE(entry("fresh"), nullptr);
  EXPECT_EQ(entry("fresh")->st_other & 3, 2);  // hidden
  EXPECT_EQ(entry("fresh")->forced_local, 1u);

  // A PROVIDE over a shared object's definition forces the script value.
  tov_elf_link_hash_entry *s = entry("shared", true);
  s->generic.type = tov_link_hash_defined;
  s->generic.def_section = &tov_abs_section;
  s->shared_def = 1;
  ASSERT_TRUE(tov_elf_record_link_assignment(out, &info, "shared", true, false));
  EXPECT_EQ(s->generic.type, tov_link_hash_undefined);
  EXPECT_EQ(s->regular_def, 1u);
  EXPECT_NE(s->dynamic_index, -1);  // still seen by the shared object

  // Not an ELF table: nothing to record.
  tov_link_info plain{};
  plain.hash = _tov_generic_link_table_create(nullptr);
  EXPECT_TRUE(tov_elf_record_link_assignment(out, &plain, "x", false, false));
  _tov_generic_link_table_release(plain.hash);
}

TEST_F(ElfDynamicTest, IndirectVersionedEntryTakesTheAssignment) {
  tov_elf_link_hash_entry *v = entry("f@@V1", true), *f = entry("f", true);
  v->generic.type = tov_link_hash_defined;
  v->generic.def_section = &tov_abs_section;
  v->shared_def = 1;
  v->regular_ref = 1;
  f->generic.type = tov_link_hash_indirect;
  f->generic.link = &v->generic;
  ASSERT_TRUE(tov_elf_record_link_assignment(out, &info, "f", false, false));
  EXPECT_EQ(v->generic.type, tov_link_hash_indirect);
  EXPECT_EQ(v->generic.link, &f->generic);
  EXPECT_EQ(f->regular_ref, 1u);  // the marks came along
  EXPECT_EQ(f->regular_def, 1u);
}

TEST_F(ElfDynamicTest, DynamicIndicesSkipHiddenDefinitionsAndVersions) {
  tov_elf_link_hash_entry *h = entry("hid", true);
  h->generic.type = tov_link_hash_defined;
  h->generic.def_section = &tov_abs_section;
  h->st_other = 2;
  ASSERT_TRUE(tov_elf_add_dynamic_symbol(&info, h));
  EXPECT_EQ(h->dynamic_index, -1);
  EXPECT_EQ(h->forced_local, 1u);
  // A hidden undefined reference still gets one.
  tov_elf_link_hash_entry *u = entry("hid_und", true);
  u->generic.type = tov_link_hash_undefined;
  u->st_other = 2;
  ASSERT_TRUE(tov_elf_add_dynamic_symbol(&info, u));
  EXPECT_EQ(u->dynamic_index, 1);  // after the null symbol
  // The version stays out of .dynstr.
  tov_elf_link_hash_entry *v = entry("name@VERS_1", true);
  v->generic.type = tov_link_hash_undefined;
  ASSERT_TRUE(tov_elf_add_dynamic_symbol(&info, v));
  EXPECT_EQ(v->dynamic_index, 2);
  tov_elf_strtab *strings = table()->dynamic_strings;
  EXPECT_EQ(tov_elf_strtab_add_string(strings, "name", true), v->dynstr_offset);
}

TEST_F(ElfDynamicTest, LinkerSectionSymbolIsAHiddenObject) {
  tov_section *dyn = tov_section_for_name(out, ".dynamic");
  tov_elf_link_hash_entry *old = entry("_DYNAMIC", true);
  old->generic.type = tov_link_hash_defined;  // left by a dropped library
  old->generic.def_section = &tov_abs_section;
  tov_elf_link_hash_entry *h = _tov_elf_define_linker_section_symbol(out, &info, dyn, "_DYNAMIC");
  ASSERT_EQ(h, old);
  EXPECT_EQ(h->generic.type, tov_link_hash_defined);
  EXPECT_EQ(h->generic.def_section, dyn);
  EXPECT_EQ(h->generic.def_value, 0u);
  EXPECT_EQ(h->elf_type, uint8_t(STT_OBJECT));
  EXPECT_EQ(h->st_other & 3, 2);
  EXPECT_EQ(h->regular_def, 1u);
  EXPECT_EQ(h->forced_local, 1u);
}

TEST_F(ElfDynamicTest, TlsSegmentStartTakesTheRunsLargestAlignment) {
  EXPECT_EQ(tov_elf_find_tls_segment_start(out, &info), nullptr);
  const struct {
    const char *name;
    uint32_t flags, align;
  } sections[] = {{".text", SEC_ALLOC | SEC_CODE, 4},
                  {".tdata", SEC_ALLOC | SEC_THREAD_LOCAL, 2},
                  {".tbss", SEC_ALLOC | SEC_THREAD_LOCAL, 3},
                  {".data", SEC_ALLOC, 5},
                  {".tlate", SEC_ALLOC | SEC_THREAD_LOCAL, 6}};
  for (const auto &s : sections) {
    tov_section *sec = tov_section_for_name(out, s.name);
    sec->flags = s.flags;
    sec->alignment_power = s.align;
  }
  tov_section *tls = tov_elf_find_tls_segment_start(out, &info);
  ASSERT_NE(tls, nullptr);
  EXPECT_STREQ(tls->name, ".tdata");
  EXPECT_EQ(tls->alignment_power, 3u);  // .tlate is past a gap
  EXPECT_EQ(table()->tls_section, tls);
}

TEST_F(ElfDynamicTest, LocalBindingByVisibilityDefinitionAndOutput) {
  EXPECT_TRUE(_tov_elf_symbol_binds_locally(nullptr, &info, false));
  tov_elf_link_hash_entry h{};
  h.dynamic_index = 3;
  h.generic.type = tov_link_hash_defined;
  const struct {
    uint8_t vis;
    bool regular_def, shared_def, executable, forced_local, protected_local, func;
    int dynamic_index;
    bool local;
  } cases[] = {
      {2, false, true, false, false, false, false, 3, true},   // hidden
      {0, false, true, false, false, false, false, 3, false},  // shared definition
      {0, false, false, false, false, false, false, 3, false}, // common made a definition, default
      {0, true, false, false, false, false, false, -1, true},  // no dynamic index
      {0, true, false, false, true, false, false, 3, true},    // forced local
      {0, true, false, true, false, false, false, 3, true},    // executable
      {0, true, false, false, false, false, false, 3, false},  // default in a shared output
      {3, true, false, false, false, false, false, 3, true},   // protected data
      {3, true, false, false, false, false, true, 3, false},   // protected function
      {3, true, false, false, false, true, true, 3, true},     // ... when asked local
  };
  for (const auto &c : cases) {
    h.st_other = c.vis;
    h.regular_def = c.regular_def;
    h.shared_def = c.shared_def;
    h.forced_local = c.forced_local;
    h.dynamic_index = c.dynamic_index;
    h.elf_type = c.func ? STT_FUNC : STT_OBJECT;
    info.executable = c.executable;
    info.shared = !c.executable;
    EXPECT_EQ(_tov_elf_symbol_binds_locally(&h, &info, c.protected_local), c.local)
        << int(&c - cases);
  }
}

// A back end with a relocation scan: the adder hands it each section's
// relocations once, REL and RELA alike, and a bad symbol index fails.
int g_scans = 0;
uint32_t g_last_info = 0;
bool count_scan(tov *, tov_link_info *, tov_section *s, const tov_elf_internal_reloc *r) {
  ++g_scans;
  g_last_info = r[s->reloc_count - 1].r_info;
  return true;
}

TEST_F(ElfDynamicTest, AdderHandsEachRelocatedSectionToTheBackendScan) {
  if (!tools()) GTEST_SKIP() << "yaml2obj missing";
  static tov_elf_backend backend = *tov_elf_backend_of_target(&tov_elf32_tradlittlemips_vec);
  backend.scan_relocs = count_scan;
  backend.reloc_formats_compatible = nullptr;
  static tov_target vec = tov_elf32_tradlittlemips_vec;
  vec.backend_data = &backend;
  out->target = &vec;
  table()->target_id = backend.private_data_id;
  std::string relocated =
      std::string(kText) +
      "  - Name: .rel.text\n    Type: SHT_REL\n    Info: .text\n    Relocations:\n"
      "      - { Offset: 0, Symbol: g, Type: R_MIPS_32 }\n";
  tov *good = input("good.o", relocated, "  - { Name: g, Binding: STB_GLOBAL }\n");
  ASSERT_NE(good, nullptr);
  good->target = &vec;
  g_scans = 0;
  ASSERT_TRUE(tov_elf_add_input_symbols(good, &info)) << tov_errmsg(tov_get_error());
  EXPECT_EQ(g_scans, 1);
  EXPECT_EQ(elf32_r_sym(g_last_info), 1u);
  // A discarded section is not scanned.
  tov_section_by_name(good, ".text")->output_section = &tov_abs_section;
  g_scans = 0;
  ASSERT_TRUE(tov_elf_add_input_symbols(good, &info));
  EXPECT_EQ(g_scans, 0);
}

}  // namespace
