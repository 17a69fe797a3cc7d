// The MIPS link table, the relocation scan and the GOT, driven directly:
// objects from clang -fPIC and llvm-mc are added to a MIPS link table, their
// relocations scanned, the GOT laid out and its offsets asked for as
// relocation would, with the GOT's output address and gp set by hand.
// Cases the assemblers cannot make (a symbol index past the table, more
// than 16377 GOT slots) come from yaml2obj or from the recording calls
// themselves.  The tests skip without the LLVM tools.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/oahash.h"
#include "tov/elf.h"
#include "tov/elf32-mips.h"
#include "tov/elflink.h"
#include "tov/elfxx-mips-got.h"
#include "tov/elfxx-mips-link.h"
#include "tov/format.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "mips_test_util.h"

namespace {

using mips_test::capture_error;
using mips_test::have_tools;
using mips_test::run;

bool cb_true_def(tov_link_info *, tov_link_hash_entry *, tov *, tov_section *, uint32_t) {
  return true;
}
bool cb_common(tov_link_info *, tov_link_hash_entry *, tov *, int, uint32_t) { return true; }
void cb_print(const char *, ...) {}

const tov_link_callbacks kCallbacks = {
    .add_archive_element = nullptr,
    .multiple_definition = cb_true_def,
    .multiple_common = cb_common,
    .add_to_set = nullptr,
    .constructor = nullptr,
    .warning = nullptr,
    .undefined_symbol = nullptr,
    .reloc_overflow = nullptr,
    .reloc_dangerous = nullptr,
    .unattached_reloc = nullptr,
    .notice = nullptr,
    .print_error = cb_print,
    .print_info = nullptr,
    .print_map = nullptr,
    .override_segment_assignment = nullptr,
};

// The header of the PIC objects made with yaml2obj.
const char kPicHeader[] = R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2LSB
  Type: ET_REL
  Machine: EM_MIPS
  Flags: [ EF_MIPS_PIC, EF_MIPS_CPIC, EF_MIPS_ABI_O32, EF_MIPS_ARCH_32R2 ]
)";

constexpr tov_vma kGotAddress = 0xa0000100;
constexpr tov_vma kGp = kGotAddress + 0x7ff0;

struct MipsGot : testing::Test {
  std::string dir;
  std::vector<tov *> inputs;
  std::list<std::string> paths;
  tov *out = nullptr;
  tov_section *out_got = nullptr;
  tov_link_info info{};
  tov_error_handler_fn old_handler = nullptr;

  void SetUp() override {
    if (!have_tools()) GTEST_SKIP() << "LLVM tools not found";
    char tmpl[] = "/tmp/mips_got_test.XXXXXX";
    dir = mkdtemp(tmpl);
    mips_test::messages().clear();
    old_handler = tov_install_error_handler(capture_error);
    out = tov_open_write((dir + "/out").c_str(), "elf32-tradlittlemips");
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(tov_establish_format(out, tov_format_object));
    info.callbacks = &kCallbacks;
    info.executable = 1;
    info.output = out;
    info.hash = out->target->create_link_hash_table(out);
    ASSERT_NE(info.hash, nullptr);
    out_got = tov_new_section(out, ".got");
    ASSERT_NE(out_got, nullptr);
    out_got->vma = kGotAddress;
    out_got->flags = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS;
  }
  void TearDown() override {
    if (info.hash != nullptr) out->target->free_link_hash_table(info.hash);
    for (tov *f : inputs) tov_close_no_write(f);
    if (out != nullptr) tov_close_no_write(out);
    if (old_handler) tov_install_error_handler(old_handler);
    if (!dir.empty()) run("rm -rf '" + dir + "'");
  }
  mips_link_table *table() { return mips_link_table_of(&info); }
  std::string write(const std::string &name, const std::string &text) {
    std::string p = dir + "/" + name;
    std::ofstream(p) << text;
    return p;
  }
  // Runs `tool` on a source written under `name`.`ext`; the object's path.
  std::string make(const std::string &tool, const std::string &name, const char *ext,
                   const std::string &src) {
    std::string obj = dir + "/" + name + ".o";
    int st = 1;
    std::string o = run(tool + " '" + write(name + ext, src) + "' -o '" + obj + "' 2>&1", &st);
    EXPECT_EQ(st, 0) << o;
    return obj;
  }
  std::string cc(const std::string &name, const std::string &src) {
    return make("clang --target=mipsel-none-elf -fPIC -O1 -c", name, ".c", src);
  }
  std::string as(const std::string &name, const std::string &src) {
    return make("llvm-mc -triple=mipsel -filetype=obj", name, ".s", src);
  }
  std::string yaml(const std::string &name, const std::string &text) {
    return make("yaml2obj", name, ".yaml", text);
  }
  // Opens an object and adds its symbols to the link.
  // With `added`, the adder's answer is left to the caller: the adder may
  // scan the relocations itself, and a scan may refuse them.
  tov *add(const std::string &file, bool *added = nullptr) {
    // Descriptors keep their name by pointer.
    paths.push_back(file);
    const std::string &path = paths.back();
    tov *f = tov_open_read(path.c_str(), nullptr);
    if (f == nullptr) return nullptr;
    if (!tov_recognize_format(f, tov_format_object)) {
      tov_close_no_write(f);
      return nullptr;
    }
    inputs.push_back(f);
    f->next_input = nullptr;
    if (inputs.size() > 1) inputs[inputs.size() - 2]->next_input = f;
    else info.inputs = f;
    const bool ok = tov_elf_add_input_symbols(f, &info);
    if (added != nullptr) *added = ok;
    else EXPECT_TRUE(ok) << tov_errmsg(tov_get_error()) << mips_test::all_messages();
    return f;
  }
  // The relocations of one section, read from the file as the ELF linker
  // reads them.
  std::vector<tov_elf_internal_reloc> relocs_of(tov *f, tov_section *s) {
    std::vector<tov_elf_internal_reloc> v;
    const tov_elf_section_data *sd = tov_elf_section_data_of(s);
    if (sd == nullptr || sd->rel.hdr == nullptr) return v;
    std::ifstream in(f->filename, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const tov_elf_internal_section_header *h = sd->rel.hdr;
    if (uint64_t{h->sh_offset} + h->sh_size > bytes.size()) return v;
    for (uint32_t off = 0; off + 8 <= h->sh_size; off += 8) {
      tov_elf_internal_reloc r{};
      tov_elf32_swap_rel_in(f, bytes.data() + h->sh_offset + off, &r);
      v.push_back(r);
    }
    return v;
  }
  // Scans every section with relocations; FALSE at the first failure.
  bool scan(tov *f) {
    for (tov_section *s = f->sections; s != nullptr; s = s->next) {
      if (s->reloc_count == 0) continue;
      std::vector<tov_elf_internal_reloc> r = relocs_of(f, s);
      if (r.empty()) continue;
      if (!_tov_mips_elf_scan_input_relocs(f, &info, s, r.data())) return false;
    }
    return true;
  }
  // Sizes the GOT and places it at kGotAddress with gp = kGp.
  void lay_out() {
    ASSERT_TRUE(_tov_mips_elf_lay_out_dynamic_sections(out, &info))
        << mips_test::all_messages();
    tov_section *got = table()->dyn_got;
    ASSERT_NE(got, nullptr);
    got->output_section = out_got;
    got->output_offset = 0;
    out_got->size = got->size;
    _tov_set_gp_value(out, kGp);
  }
  mips_link_symbol *symbol(const char *name) {
    return mips_link_symbol_of(tov_link_hash_lookup(info.hash, name, false, false, true));
  }
  uint32_t got_word(uint32_t offset) {
    const uint8_t *p = table()->dyn_got->contents + offset;
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
  }
};

// ---------------------------------------------------------------------
// The table.

TEST_F(MipsGot, TheMipsVectorsMakeTheMipsTable) {
  mips_link_table *t = table();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->elf.target_id, 0x11u);
  EXPECT_EQ(t->eh_reloc_type, 249u);
  EXPECT_FALSE(t->use_plts_and_copy_relocs);
  mips_link_symbol *h =
      mips_link_symbol_of(tov_link_hash_lookup(info.hash, "s", true, true, false));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->global_got_class, MIPS_GOT_CLASS_NONE);
  EXPECT_EQ(h->got_calls_only, 1u);
  EXPECT_EQ(h->ecoff_external, nullptr);  // not filled yet
  EXPECT_EQ(h->plt_slots, nullptr);

  _tov_mips_elf_enable_plt_and_copy_relocs(&info);
  _tov_mips_elf_set_insn32_and_eh_reloc(&info, true, 248);
  EXPECT_TRUE(t->use_plts_and_copy_relocs);
  EXPECT_TRUE(t->insn32);
  EXPECT_EQ(t->eh_reloc_type, 248u);

  // A generic ELF table is left alone by the switches.
  tov_link_info other{};
  other.hash = _tov_elf_create_link_hash_table(out);
  _tov_mips_elf_enable_plt_and_copy_relocs(&other);
  _tov_mips_elf_set_insn32_and_eh_reloc(&other, true, 248);
  EXPECT_EQ(mips_link_table_of(&other), nullptr);
  // A MIPS hook that meets it fails with a reason.
  EXPECT_FALSE(_tov_mips_elf_lay_out_dynamic_sections(out, &other));
  EXPECT_EQ(tov_get_error(), tov_error_bad_value);
  EXPECT_NE(mips_test::all_messages().find("not the MIPS link table"), std::string::npos);
  _tov_elf_link_hash_table_release(other.hash);

  mips_plt_slots *p = nullptr;
  ASSERT_NE(mips_plt_slots_new(out, &p), nullptr);
  EXPECT_EQ(p->stub_offset, MIPS_PLT_NONE);
  EXPECT_EQ(p->got_plt_index, MIPS_PLT_NONE);
  EXPECT_FALSE(p->wants_standard);

  // Every section of a MIPS descriptor carries the MIPS section data.
  tov_section *s = tov_new_section(out, ".x");
  ASSERT_NE(s, nullptr);
  ASSERT_NE(mips_section_extra_of(s), nullptr);
  EXPECT_EQ(mips_section_extra_of(s)->extra_contents, nullptr);
}

// ---------------------------------------------------------------------
// A static link of PIC objects.

TEST_F(MipsGot, PicObjectsGetAGotWithLocallyBindingGlobalsInLocalSlots) {
  tov *a = add(cc("a", "extern int x; int g(void);\n"
                       "int f(void) { return x; }\n"
                       "int h(void) { return g(); }\n"));
  tov *b = add(cc("b", "int x = 3; int g(void) { return 1; }\n"));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(scan(a)) << mips_test::all_messages();
  ASSERT_TRUE(scan(b));
  mips_link_table *t = table();
  ASSERT_NE(t->dyn_got, nullptr);
  EXPECT_EQ(t->elf.dynamic_object, a);
  EXPECT_EQ(t->dyn_got->owner, a);
  EXPECT_EQ(t->dyn_got->flags, 0x104103u);
  EXPECT_EQ(tov_elf_section_data_of(t->dyn_got)->this_hdr.sh_flags & 0x10000003u, 0x10000003u);
  EXPECT_NE(t->dyn_got_plt, nullptr);
  ASSERT_NE(t->elf.got_symbol, nullptr);
  EXPECT_STREQ(t->elf.got_symbol->generic.root.string, "_GLOBAL_OFFSET_TABLE_");
  EXPECT_EQ(symbol("x")->global_got_class, MIPS_GOT_CLASS_NORMAL);
  EXPECT_EQ(symbol("g")->global_got_class, MIPS_GOT_CLASS_NORMAL);
  EXPECT_EQ(symbol("g")->got_calls_only, 1u);
  EXPECT_EQ(symbol("x")->got_calls_only, 0u);
  EXPECT_EQ(symbol("g")->elf.plt_needed, 1u);

  lay_out();
  // x and g are defined here: they bind locally and take local slots.
  mips_got_state *g = t->master_got;
  EXPECT_EQ(g->global_count, 0u);
  EXPECT_EQ(symbol("x")->global_got_class, MIPS_GOT_CLASS_NONE);
  EXPECT_EQ(g->local_count, 4u);  // 2 reserved + x + g, no page requests
  EXPECT_EQ(t->dyn_got->size, 16u);
  // .got.plt stays empty and leaves the output.
  EXPECT_TRUE(t->dyn_got_plt->flags & SEC_EXCLUDE);
  ASSERT_NE(t->dyn_got->contents, nullptr);

  // Relocation asks for the slot of each value: one slot per value.
  tov_vma off = mips_got_local_offset(out, a, &info, 0x9d000100, 5, symbol("x"), R_MIPS_GOT16);
  EXPECT_EQ(off, 8u);
  EXPECT_EQ(got_word(8), 0x9d000100u);
  EXPECT_EQ(mips_got_local_offset(out, b, &info, 0x9d000100, 0, nullptr, R_MIPS_GOT16), 8u);
  EXPECT_EQ(mips_got_index_to_gp_offset(&info, out, a, off) & 0xffff, (kGotAddress + 8 - kGp) & 0xffff);
  EXPECT_EQ(mips_got_local_offset(out, a, &info, 0x9d000200, 0, nullptr, R_MIPS_CALL16), 12u);

  // The laid-out slots are all used: one more value is an error.
  EXPECT_EQ(mips_got_local_slot(out, &info, a, 0x9d000300, 0, nullptr, R_MIPS_GOT16), nullptr);
  EXPECT_EQ(mips_test::all_messages(), "not enough GOT space for local GOT entries\n");
  EXPECT_EQ(tov_get_error(), tov_error_bad_value);
  EXPECT_EQ(mips_got_local_offset(out, a, &info, 0x9d000300, 0, nullptr, R_MIPS_GOT16),
            MIPS_GOT_NO_OFFSET);

  ASSERT_TRUE(_tov_mips_elf_complete_dynamic_sections(out, &info));
  EXPECT_EQ(got_word(0), 0u);
  EXPECT_EQ(got_word(4), 0x80000000u);
  EXPECT_EQ(tov_elf_section_data_of(out_got)->this_hdr.sh_entsize, 4u);
}

TEST_F(MipsGot, AnUndefinedWeakSymbolKeepsAGlobalSlot) {
  tov *a = add(cc("w", "extern int w __attribute__((weak)); extern int v;\n"
                       "int *f(void) { return &w; }\nint *e(void) { return &v; }\n"
                       "int v = 1;\n"));
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(scan(a)) << mips_test::all_messages();
  lay_out();
  mips_got_state *g = table()->master_got;
  EXPECT_EQ(g->global_count, 1u);
  EXPECT_EQ(g->local_count, 3u);  // reserved + v
  EXPECT_EQ(table()->dyn_got->size, 16u);
  // The static link's layout gave the GOT symbols their order.
  EXPECT_EQ(g->first_global_symbol, symbol("w"));
  // The global part starts behind the local slots.
  EXPECT_EQ(mips_got_global_offset(out, a, symbol("w"), R_MIPS_GOT16, &info), 12u);
  EXPECT_TRUE(mips_test::messages().empty());

  // A symbol that never got a GOT entry is an error, not a wild offset.
  EXPECT_EQ(mips_got_global_offset(out, a, symbol("f"), R_MIPS_GOT16, &info),
            MIPS_GOT_NO_OFFSET);
  EXPECT_NE(mips_test::all_messages().find("no GOT entry was made for `f'"), std::string::npos)
      << mips_test::all_messages();
  EXPECT_EQ(tov_get_error(), tov_error_bad_value);
}

TEST_F(MipsGot, Call16AgainstALocalSymbolFailsTheScan) {
  bool added = false;
  tov *a = add(as("l", "f:\n nop\n lw $25, %call16(f)($28)\n"), &added);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(added && scan(a));
  ASSERT_EQ(mips_test::messages().size(), 1u);
  EXPECT_EQ(mips_test::messages()[0], std::string(a->filename) +
                                          ": CALL16 reloc at 0x4 not against global symbol");
  EXPECT_EQ(tov_get_error(), tov_error_bad_value);
}

TEST_F(MipsGot, ASymbolIndexPastTheTableIsAMalformedReloc) {
  tov *a = add(as("a", "lw $2, %got(x)($28)\n.globl x\n"));
  ASSERT_NE(a, nullptr);
  tov_section *text = tov_section_by_name(a, ".text");
  std::vector<tov_elf_internal_reloc> r = relocs_of(a, text);
  ASSERT_EQ(r.size(), 1u);
  // The first index past the input's symbols, and one far beyond.
  const uint32_t entries = tov_elf_data(a)->symtab_hdr.sh_size / ELF32_SYM_SIZE;
  for (uint32_t index : {entries, entries + 1000}) {
    mips_test::messages().clear();
    tov_elf_internal_reloc bad = r[0];
    bad.r_info = (index << 8) | R_MIPS_GOT16;
    EXPECT_FALSE(mips_elf_scan_relocs_range(a, &info, text, &bad, &bad + 1));
    ASSERT_EQ(mips_test::messages().size(), 1u);
    EXPECT_EQ(mips_test::messages()[0],
              std::string(a->filename) + ": Malformed reloc detected for section .text");
    EXPECT_EQ(tov_get_error(), tov_error_bad_value);
  }
}

// What the scan marks on a symbol for a static link.
struct scan_marks {
  unsigned static_reloc_seen, address_taken, entry_stub, non_pic_branch, plt_standard,
      pointer_equality, dynamic_candidates;
  bool operator==(const scan_marks &) const = default;
};
scan_marks marks_of(mips_link_symbol *h) {
  return {h->static_reloc_seen, h->address_taken,       h->mips16_entry_stub_needed,
          h->non_pic_branch_seen, h->plt_wants_standard, h->elf.needs_pointer_equality,
          h->dynamic_reloc_candidates};
}
void clear_marks(mips_link_symbol *h) {
  h->static_reloc_seen = h->address_taken = h->mips16_entry_stub_needed = 0;
  h->non_pic_branch_seen = h->plt_wants_standard = h->elf.needs_pointer_equality = 0;
  h->dynamic_reloc_candidates = 0;
}
// A section's relocations as the 8-byte little-endian REL records of its table.
std::vector<uint8_t> rel_records(const std::vector<tov_elf_internal_reloc> &r) {
  std::vector<uint8_t> bytes;
  for (const tov_elf_internal_reloc &e : r)
    for (uint32_t word : {e.r_offset, e.r_info})
      for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(word >> (8 * k)));
  return bytes;
}

TEST_F(MipsGot, TheInPlaceScanMarksWhatTheGeneralScanMarks) {
  // Jumps, branches, HI16/LO16 pairs (the LO16 right after its HI16, and a
  // pair against another symbol between, a HI16 right after a jump, with
  // its LO16 and without (the assembler puts that HI16 last), words in read-only data and in
  // .pdr, against undefined and defined globals and a local.  A word in
  // writable data may become a dynamic relocation: the general scan
  // decides that.
  tov *a = add(as("q", R"(.text
.globl f
f: jal g
 nop
 lui $5, %hi(g)
 addiu $5, $5, %lo(g)
 lui $6, %hi(k)
 b g
 nop
 lui $2, %hi(d)
 addiu $2, $2, %lo(d)
 lui $3, %hi(e)
 lui $4, %hi(d)
 lw $4, %lo(d)($4)
 lw $3, %lo(e)($3)
 jal l
 nop
l: jr $31
 nop
 jal k
 nop
.section .rodata,"a",@progbits
.word g, d, l
.section .pdr,"",@progbits
.word f
.data
.word l, g
)"));
  ASSERT_NE(a, nullptr);
  const char *names[] = {"f", "g", "d", "e", "k"};
  const uint32_t limit = tov_elf_data(a)->symtab_hdr.sh_size / ELF32_SYM_SIZE;
  int sections = 0;
  for (tov_section *s = a->sections; s != nullptr; s = s->next) {
    std::vector<tov_elf_internal_reloc> r = relocs_of(a, s);
    if (r.empty()) continue;
    ++sections;
    std::vector<uint8_t> bytes = rel_records(r);
    for (const char *n : names) clear_marks(symbol(n));
    const bool decided = _tov_mips_elf_scan_rel_table_quick(
        a, &info, s, bytes.data(), static_cast<uint32_t>(r.size()), limit);
    ASSERT_EQ(decided, std::strcmp(s->name, ".data") != 0) << s->name;
    if (!decided) continue;
    std::vector<scan_marks> quick;
    for (const char *n : names) quick.push_back(marks_of(symbol(n)));
    // Each record alone: nothing passed for following the one before.
    for (const char *n : names) clear_marks(symbol(n));
    for (size_t i = 0; i < r.size(); ++i)
      ASSERT_TRUE(
          _tov_mips_elf_scan_rel_table_quick(a, &info, s, bytes.data() + 8 * i, 1, limit));
    for (size_t k = 0; k < std::size(names); ++k)
      EXPECT_TRUE(quick[k] == marks_of(symbol(names[k]))) << s->name << " " << names[k];
    for (const char *n : names) clear_marks(symbol(n));
    ASSERT_TRUE(mips_elf_scan_relocs_range(a, &info, s, r.data(), r.data() + r.size()));
    for (size_t k = 0; k < std::size(names); ++k)
      EXPECT_TRUE(quick[k] == marks_of(symbol(names[k]))) << s->name << " " << names[k];
  }
  EXPECT_EQ(sections, 4);
  EXPECT_TRUE(mips_test::messages().empty()) << mips_test::all_messages();
}

TEST_F(MipsGot, TheScanLeavesTheInputAtTheEndOfItsLastRelocationTable) {
  // The last table scanned in place, and one whose section goes the
  // general way (a word in writable data) after tables scanned in place.
  for (const char *tail : {".section .rodata,\"a\",@progbits\n.word g\n",
                           ".data\n.word g\n"}) {
    tov *a = add(as(std::string("p") + tail[10], std::string(".text\njal g\nnop\n") + tail));
    ASSERT_NE(a, nullptr);
    const tov_elf_internal_section_header *last = nullptr;
    for (tov_section *s = a->sections; s != nullptr; s = s->next)
      if (s->reloc_count != 0) last = tov_elf_section_data_of(s)->rel.hdr;
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(a->position, uint64_t{last->sh_offset} + last->sh_size) << tail;
  }
}

TEST_F(MipsGot, TheInPlaceScanLeavesAnythingUnusualToTheGeneralPath) {
  tov *a = add(as("u", ".text\n.globl f\nf: jal g\n nop\n lui $2, %hi(d)\n"));
  ASSERT_NE(a, nullptr);
  tov_section *text = tov_section_by_name(a, ".text");
  std::vector<tov_elf_internal_reloc> r = relocs_of(a, text);
  ASSERT_EQ(r.size(), 2u);
  const uint32_t entries = tov_elf_data(a)->symtab_hdr.sh_size / ELF32_SYM_SIZE;
  const uint32_t first_global = tov_elf_data(a)->symtab_hdr.sh_info;
  struct variant {
    const char *what;
    uint32_t info_word;  // of the second relocation
    uint32_t limit;
    const char *name;
    bool shared;
    bool decided;
  };
  const uint32_t lo16 = (elf32_r_sym(r[1].r_info) << 8) | R_MIPS_LO16;
  const variant variants[] = {
      {"plain", lo16, entries, nullptr, false, true},
      {"index at the table's end", (entries << 8) | R_MIPS_LO16, entries, nullptr, false, false},
      {"index far past it", ((entries + 1000) << 8) | R_MIPS_32, entries, nullptr, false, false},
      {"a GOT relocation", (elf32_r_sym(r[1].r_info) << 8) | R_MIPS_GOT16, entries, nullptr,
       false, false},
      {"a type past the quick ones", (elf32_r_sym(r[1].r_info) << 8) | 200, entries, nullptr,
       false, false},
      {"a bound below the first global", lo16, first_global - 1, nullptr, false, false},
      {"a MIPS16 stub section", lo16, entries, ".mips16.fn.f", false, false},
      {"a shared link", lo16, entries, nullptr, true, false},
  };
  const char *old_name = text->name;
  for (const variant &v : variants) {
    std::vector<tov_elf_internal_reloc> records = r;
    records[1].r_info = v.info_word;
    std::vector<uint8_t> bytes = rel_records(records);
    text->name = v.name != nullptr ? v.name : old_name;
    info.shared = v.shared;
    EXPECT_EQ(_tov_mips_elf_scan_rel_table_quick(a, &info, text, bytes.data(), 2, v.limit),
              v.decided)
        << v.what;
    EXPECT_TRUE(mips_test::messages().empty()) << v.what << ": " << mips_test::all_messages();
  }
  text->name = old_name;
  info.shared = 0;
}

TEST_F(MipsGot, AnAddendOutsideTheSectionFailsTheScan) {
  bool added = false;
  tov *a = add(yaml("out", std::string(kPicHeader) + R"(Sections:
  - Name: .text
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    Size: 4
  - Name: .data
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    Size: 4
  - Name: .rel.text
    Type: SHT_REL
    Info: .text
    Relocations:
      - Offset: 2
        Symbol: .data
        Type: R_MIPS_GOT16
Symbols:
  - Name: .data
    Type: STT_SECTION
    Section: .data
)"), &added);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(added && scan(a));
  ASSERT_FALSE(mips_test::messages().empty());
  EXPECT_EQ(mips_test::messages().back(),
            std::string(a->filename) + ": .text+0x2: relocation R_MIPS_GOT16 lies outside the section");
  EXPECT_EQ(tov_get_error(), tov_error_bad_value);
}

TEST_F(MipsGot, Got16PageRequestsTakeTheirLo16Partners) {
  // Three GOT16s against .data with addends 0x10, 0x28010 and 0x20010:
  // two spans, three page slots.
  tov *p = add(as("p", R"(
  .text
  lw $2, %got(y)($28)
  addiu $2, $2, %lo(y)
  lw $3, %got(y+0x20000)($28)
  lw $4, %got(y+0x28000)($28)
  addiu $4, $4, %lo(y+0x28000)
  addiu $3, $3, %lo(y+0x20000)
  .data
  .space 16
y:
  .word 1
  .space 0x30000
)"));
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(scan(p)) << mips_test::all_messages();
  mips_got_state *g = table()->master_got;
  EXPECT_EQ(g->page_count, 3u);
  lay_out();
  EXPECT_EQ(g->local_count, 5u);
  EXPECT_EQ(table()->dyn_got->size, 20u);
}

TEST_F(MipsGot, PageAddendsOfRelaAndUnpairedGot16) {
  // A RELA GOT_PAGE takes its addend from the record; a REL GOT16 without
  // an LO16 asks for the page of its own field (here 2 << 16).
  tov *a = add(yaml("rela", std::string(kPicHeader) + R"(Sections:
  - Name: .text
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    Content: "0200828f0000828f"
  - Name: .data
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    Size: 16
  - Name: .rel.text
    Type: SHT_REL
    Info: .text
    Relocations:
      - Offset: 0
        Symbol: .data
        Type: R_MIPS_GOT16
  - Name: .rela.text
    Type: SHT_RELA
    Info: .text
    Relocations:
      - Offset: 4
        Symbol: .data
        Type: R_MIPS_GOT_PAGE
        Addend: 0x50000
Symbols:
  - Name: .data
    Type: STT_SECTION
    Section: .data
)"));
  ASSERT_NE(a, nullptr);
  tov_section *text = tov_section_by_name(a, ".text");
  ASSERT_NE(text, nullptr);
  // The ELF linker hands the scan the REL entries first, then the RELA ones.
  std::vector<tov_elf_internal_reloc> r = relocs_of(a, text);
  ASSERT_EQ(r.size(), 1u);
  tov_elf_internal_reloc page{4, (1u << 8) | R_MIPS_GOT_PAGE, 0x50000};
  r.push_back(page);
  ASSERT_TRUE(mips_elf_scan_relocs_range(a, &info, text, r.data(), r.data() + r.size()))
      << mips_test::all_messages();
  mips_got_page_group key{a, 1, nullptr, nullptr, 0};
  auto *group =
      static_cast<mips_got_page_group *>(oahash_find(table()->master_got->page_table, &key));
  ASSERT_NE(group, nullptr);
  ASSERT_NE(group->spans, nullptr);
  EXPECT_EQ(group->spans->low, 0x20000);
  ASSERT_NE(group->spans->next, nullptr);
  EXPECT_EQ(group->spans->next->low, 0x50000);
  EXPECT_EQ(group->pages, 2u);
}

TEST_F(MipsGot, TlsSlotsOfAStaticLink) {
  tov *a = add(as("tls", R"(
  .text
  addiu $4, $28, %tlsgd(t)
  addiu $4, $28, %tlsldm(u)
  lw $2, %gottprel(t)($28)
  .section .tbss,"awT",@nobits
  .globl t
t: .space 4
u: .space 4
)"));
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(scan(a)) << mips_test::all_messages();
  mips_link_symbol *t = symbol("t");
  EXPECT_EQ(t->tls_kinds, MIPS_TLS_GD | MIPS_TLS_IE);
  EXPECT_EQ(t->global_got_class, MIPS_GOT_CLASS_NONE);
  lay_out();
  // Reserved words, then t's general-dynamic pair and initial-exec word,
  // and the local-dynamic pair (in the order the slot table walks).
  mips_got_state *g = table()->master_got;
  EXPECT_EQ(g->tls_count, 5u);
  EXPECT_EQ(table()->dyn_got->size, 28u);
  EXPECT_TRUE(t->tls_kinds & MIPS_TLS_OFFSET_SET);
  const uint32_t gd = t->tls_got_offset;
  const uint32_t ldm = static_cast<uint32_t>(g->local_dynamic_offset);
  EXPECT_TRUE((gd == 8 && ldm == 20) || (ldm == 8 && gd == 16)) << gd << " " << ldm;

  tov_section tls{};
  tls.vma = 0xa0001000;
  table()->elf.tls_section = &tls;
  EXPECT_EQ(mips_got_local_offset(out, a, &info, 0xa0001000, 2, t, R_MIPS_TLS_GD), gd);
  EXPECT_EQ(mips_got_local_offset(out, a, &info, 0xa0001000, 2, t, R_MIPS_TLS_GOTTPREL),
            gd + 8);
  EXPECT_EQ(mips_got_local_offset(out, a, &info, 0, 0, nullptr, R_MIPS_TLS_LDM), ldm);
  // Without dynamic relocations the words are final: module 1, the
  // offsets from the TLS block (biased by 0x8000 and 0x7000).
  EXPECT_EQ(got_word(gd), 1u);
  EXPECT_EQ(got_word(gd + 4), 0xffff8000u);
  EXPECT_EQ(got_word(gd + 8), 0xffff9000u);
  EXPECT_EQ(got_word(ldm), 1u);
  EXPECT_EQ(got_word(ldm + 4), 0u);
  table()->elf.tls_section = nullptr;
}

// ---------------------------------------------------------------------
// Recording, with the requests made directly.

TEST_F(MipsGot, PageSpansGrowMergeAndSplit) {
  tov *a = add(as("a", "lw $2, %got(x)($28)\n.globl x\n"));
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(scan(a));
  mips_got_state *g = table()->master_got;
  ASSERT_NE(g, nullptr);
  struct row {
    int32_t symbol_index;
    std::vector<int64_t> addends;
    uint32_t pages;
  };
  const row rows[] = {
      {1, {0, 0x8000, 0x10000}, 2},
      {2, {0, 0x8000, 0x10000, 0x20000}, 3},
      {3, {0, 0x18000}, 2},
      {4, {0x18000, 0}, 2},
      {5, {0, 0x1c000, 0xe000}, 3},  // the last addend joins both spans
      {6, {-0x10000, 0x7fff, -0x8000}, 3},
  };
  uint32_t total = g->page_count;
  for (const row &r : rows) {
    for (int64_t addend : r.addends) ASSERT_TRUE(mips_got_note_page(&info, a, r.symbol_index, addend));
    mips_got_page_group key{a, r.symbol_index, nullptr, nullptr, 0};
    auto *group = static_cast<mips_got_page_group *>(oahash_find(g->page_table, &key));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->pages, r.pages) << r.symbol_index;
    total += r.pages;
    EXPECT_EQ(g->page_count, total) << r.symbol_index;
  }
  // Rising addends far apart append one span each.
  for (int64_t i = 0; i < 1000; ++i) ASSERT_TRUE(mips_got_note_page(&info, a, 9, i * 0x20000));
  mips_got_page_group key{a, 9, nullptr, nullptr, 0};
  EXPECT_EQ(static_cast<mips_got_page_group *>(oahash_find(g->page_table, &key))->pages, 1000u);

  // Addends in any order count what the plain walk over an ordered list
  // of spans counts.
  struct span {
    int64_t low, high;
  };
  std::vector<span> model;
  auto pages_of = [](const span &x) { return (x.high - x.low + 0x1ffff) >> 16; };
  auto note = [&](int64_t addend) {
    size_t i = 0;
    while (i < model.size() && model[i].high + 0xffff < addend) ++i;
    if (i == model.size() || addend < model[i].low - 0xffff) {
      model.insert(model.begin() + static_cast<long>(i), span{addend, addend});
    } else if (addend < model[i].low) {
      model[i].low = addend;
    } else if (addend > model[i].high) {
      if (i + 1 < model.size() && addend >= model[i + 1].low - 0xffff) {
        model[i].high = model[i + 1].high;
        model.erase(model.begin() + static_cast<long>(i) + 1);
      } else {
        model[i].high = addend;
      }
    }
  };
  uint32_t seed = 12345;
  for (int i = 0; i < 4000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int64_t addend = static_cast<int64_t>(seed >> 8) % 0x800000 - 0x400000;
    note(addend);
    ASSERT_TRUE(mips_got_note_page(&info, a, 10, addend));
  }
  int64_t expected = 0;
  for (const span &x : model) expected += pages_of(x);
  mips_got_page_group key10{a, 10, nullptr, nullptr, 0};
  auto *group10 = static_cast<mips_got_page_group *>(oahash_find(g->page_table, &key10));
  ASSERT_NE(group10, nullptr);
  EXPECT_EQ(group10->pages, static_cast<uint32_t>(expected));
  // The list holds the model's spans in order.
  size_t n = 0;
  for (const mips_addend_span *x = group10->spans; x != nullptr; x = x->next, ++n) {
    ASSERT_LT(n, model.size());
    EXPECT_EQ(x->low, model[n].low);
    EXPECT_EQ(x->high, model[n].high);
  }
  EXPECT_EQ(n, model.size());
}

TEST_F(MipsGot, TlsRequestsShareTheirSlots) {
  tov *a = add(as("a", "lw $2, %got(x)($28)\n.globl x\n"));
  tov *b = add(as("b", "nop\n"));
  ASSERT_TRUE(scan(a));
  mips_got_state *g = table()->master_got;
  // Local dynamic: two slots per GOT, however many inputs ask.
  ASSERT_TRUE(mips_got_note_local(a, 0, 0, &info, MIPS_TLS_LDM));
  ASSERT_TRUE(mips_got_note_local(b, 0, 0, &info, MIPS_TLS_LDM));
  EXPECT_EQ(g->tls_count, 2u);
  EXPECT_EQ(g->local_dynamic_offset, -2);
  // General dynamic and initial exec of one local: one record, three slots.
  ASSERT_TRUE(mips_got_note_local(a, 3, 0, &info, MIPS_TLS_GD));
  ASSERT_TRUE(mips_got_note_local(a, 3, 0, &info, MIPS_TLS_IE));
  ASSERT_TRUE(mips_got_note_local(a, 3, 0, &info, MIPS_TLS_GD));
  EXPECT_EQ(g->tls_count, 5u);
  // Plain locals count as they come.
  const uint32_t locals = g->local_count;
  ASSERT_TRUE(mips_got_note_local(a, 4, 8, &info, 0));
  ASSERT_TRUE(mips_got_note_local(a, 4, 8, &info, 0));
  EXPECT_EQ(g->local_count, locals + 1);
}

// ---------------------------------------------------------------------
// More than 16377 slots: the split.

TEST_F(MipsGot, MoreThan16377SlotsSplitTheGot) {
  tov *a = add(as("a", "lw $2, %got(x)($28)\n.globl x\n"));
  tov *b = add(as("b", "nop\n"));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(scan(a));
  mips_link_table *t = table();
  for (uint32_t i = 0; i < 10000; ++i) {
    ASSERT_TRUE(mips_got_note_local(a, 1, i * 4, &info, 0));
    ASSERT_TRUE(mips_got_note_local(b, 1, i * 4, &info, 0));
  }
  // Both inputs reach the undefined x through the GOT.
  ASSERT_TRUE(mips_got_note_global(symbol("x"), b, &info, false, 0));
  lay_out();
  mips_got_state *master = t->master_got;
  ASSERT_NE(master->input_map, nullptr);
  mips_got_state *ga = mips_got_for_input(master, a);
  mips_got_state *gb = mips_got_for_input(master, b);
  ASSERT_NE(ga, nullptr);
  ASSERT_NE(gb, nullptr);
  ASSERT_NE(ga, gb);
  // One of them is the primary (placed first, gp bias 0), the other a
  // secondary GOT behind it with its own two reserved words.
  mips_got_state *primary = mips_got_gp_bias(out, master, a) == 0 ? ga : gb;
  mips_got_state *secondary = primary == ga ? gb : ga;
  tov *second_input = primary == ga ? b : a;
  EXPECT_EQ(mips_got_for_input(master, out), primary);
  EXPECT_EQ(primary->next, master);
  EXPECT_EQ(master->next, secondary);
  EXPECT_EQ(secondary->next, primary);
  const uint32_t primary_end = primary->local_count + primary->global_count + primary->tls_count;
  // The undefined x takes a global slot in the primary GOT.
  EXPECT_GE(primary_end, 10002u);
  EXPECT_EQ(mips_got_gp_bias(out, master, second_input), primary_end * 4);
  EXPECT_EQ(secondary->local_next, primary_end + 2);
  EXPECT_EQ(t->dyn_got->size,
            uint64_t{secondary->local_count + secondary->global_count + secondary->tls_count} * 4);
  EXPECT_GT(t->dyn_got->size, 65519u);

  // A secondary GOT's slots are addressed from its own gp.
  tov_vma off = mips_got_local_offset(out, second_input, &info, 0x1234, 0, nullptr, R_MIPS_GOT16);
  EXPECT_EQ(off, (primary_end + 2) * 4);
  EXPECT_EQ(mips_got_index_to_gp_offset(&info, out, second_input, off), kGotAddress + 8 - kGp);

  // x has a global slot in each GOT, behind that GOT's local slots.
  tov *first_input = second_input == a ? b : a;
  EXPECT_EQ(mips_got_global_offset(out, first_input, symbol("x"), R_MIPS_GOT16, &info),
            primary->local_count * 4);
  EXPECT_EQ(mips_got_global_offset(out, second_input, symbol("x"), R_MIPS_GOT16, &info),
            secondary->local_count * 4);
  EXPECT_EQ(secondary->global_count, 1u);
  EXPECT_EQ(symbol("x")->global_got_class, MIPS_GOT_CLASS_NORMAL);

  ASSERT_TRUE(_tov_mips_elf_complete_dynamic_sections(out, &info));
  EXPECT_EQ(got_word(0), 0u);
  EXPECT_EQ(got_word(4), 0x80000000u);
  EXPECT_EQ(got_word(primary_end * 4), 0u);
  EXPECT_EQ(got_word(primary_end * 4 + 4), 0x80000000u);
}

TEST_F(MipsGot, AGotOf65519BytesStaysWhole) {
  tov *a = add(as("a", "lw $2, %got(x)($28)\n.globl x\n"));
  ASSERT_TRUE(scan(a));
  // 2 reserved + x + n locals = 16379 slots = 65516 bytes.
  const uint32_t n = 16379 - 3;
  for (uint32_t i = 0; i < n; ++i) ASSERT_TRUE(mips_got_note_local(a, 1, i * 4, &info, 0));
  lay_out();
  EXPECT_EQ(table()->dyn_got->size, 65516u);
  EXPECT_EQ(table()->master_got->input_map, nullptr);
}

TEST_F(MipsGot, AGotOf65520BytesIsSplit) {
  tov *a = add(as("a", "lw $2, %got(x)($28)\n.globl x\n"));
  ASSERT_TRUE(scan(a));
  const uint32_t n = 16380 - 3;
  for (uint32_t i = 0; i < n; ++i) ASSERT_TRUE(mips_got_note_local(a, 1, i * 4, &info, 0));
  lay_out();
  mips_got_state *master = table()->master_got;
  ASSERT_NE(master->input_map, nullptr);
  // The only input's GOT is too big for the primary, which stays empty
  // but for the global slot of x; the input's GOT comes behind it.
  mips_got_state *ga = mips_got_for_input(master, a);
  mips_got_state *primary = mips_got_for_input(master, out);
  ASSERT_NE(ga, nullptr);
  ASSERT_NE(primary, nullptr);
  EXPECT_NE(ga, primary);
  EXPECT_EQ(primary->local_count + primary->global_count + primary->tls_count, 3u);
  EXPECT_EQ(mips_got_gp_bias(out, master, a), 12u);
}

}  // namespace
