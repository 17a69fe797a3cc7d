// MIPS output-side and symbol hooks: the header flags' machine fields and
// the links of MIPS special sections, the MIPS program headers, folding an
// indirect symbol, `.pdr` compaction, the options-section copy, the
// st_other merge, optional undefined symbols, the common indices, the ABI
// version byte and the compact EH encoding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tov/arch.h"
#include "tov/elf-write.h"
#include "tov/elf.h"
#include "tov/elf32-mips.h"
#include "tov/elflink.h"
#include "tov/elfxx-mips-link.h"
#include "tov/elfxx-mips-output.h"
#include "tov/elfxx-mips.h"
#include "tov/libtov.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"

namespace {

// The handler is a plain function with no context argument, so its count has to be a global. SetUp
// clears it for each test.
int g_asserts;
void count_assert(const char *, const char *, const char *, int) { ++g_asserts; }

// Bytes handed to the output's section-contents writer.
struct written_bytes {
  tov_section *section;
  uint64_t offset;
  std::vector<uint8_t> bytes;
};
std::vector<written_bytes> g_written;
// Stands in for a target's write_section_contents hook. The bytes are copied into the record, so a
// test can look at them after the caller's buffer is gone.
bool record_contents(tov *, tov_section *section, const void *data, tov_file_ptr offset,
                     tov_size_type count) {
  auto *p = static_cast<const uint8_t *>(data);
  g_written.push_back({section, offset, std::vector<uint8_t>(p, p + count)});
  return true;
}

// Gives each test a fresh output descriptor with ELF data and a MIPS machine already set. The
// assert handler is process-wide, so TearDown puts the previous one back.
struct MipsOutput : testing::Test {
  tov *file = nullptr;
  tov_assert_handler_fn old_assert = nullptr;
  // A writable copy of the target, so that one test can replace its writer. It is a member because
  // the descriptor holds only a pointer to it.
  tov_target recording_target{};

  void SetUp() override {
    g_asserts = 0;
    g_written.clear();
    old_assert = tov_install_assert_handler(count_assert);
    file = tov_new_descriptor();
    file->filename = "out";
    file->target = &tov_elf32_tradlittlemips_vec;
    file->format = tov_format_object;
    ASSERT_TRUE(tov_elf_make_object_data(file));
    ASSERT_TRUE(tov_default_set_arch_and_mach(file, tov_arch_mips, 3122));
  }
  void TearDown() override {
    tov_install_assert_handler(old_assert);
    _tov_free_descriptor(file);
  }
  // Flags are added to those the section already has. The index must be the position its header
  // will take, since the link tests expect to read it back from sh_link and sh_info.
  tov_section *section(const char *name, uint32_t index, uint32_t flags = 0) {
    tov_section *s = tov_section_for_name(file, name);
    EXPECT_NE(s, nullptr);
    s->flags |= flags;
    tov_elf_section_data_of(s)->this_idx = index;
    return s;
  }
  // Section headers 0..n-1 for the given sections (index 0 empty).
  std::vector<tov_elf_internal_section_header> headers;
  std::vector<tov_elf_internal_section_header *> header_ptrs;
  // Entry i of the list lands in header i + 1, so the indices given to section() must count from 1
  // in list order. The 77 in both link fields is a marker: a field that still holds it was not
  // touched.
  void set_headers(const std::vector<std::pair<tov_section *, uint32_t>> &list) {
    headers.assign(list.size() + 1, tov_elf_internal_section_header{});
    header_ptrs.clear();
    for (size_t i = 0; i < list.size(); ++i) {
      headers[i + 1].section = list[i].first;
      headers[i + 1].sh_type = list[i].second;
      headers[i + 1].sh_link = 77;
      headers[i + 1].sh_info = 77;
    }
    // The pointers are taken only after the vector has its final size; growing it later would
    // leave them dangling.
    for (auto &h : headers) header_ptrs.push_back(&h);
    tov_elf_data(file)->sections = header_ptrs.data();
    tov_elf_data(file)->section_count = static_cast<uint32_t>(headers.size());
  }
  // The descriptor borrows the fixture's vectors, so a test that called set_headers detaches them
  // before the descriptor is freed.
  void TearDownHeaders() {
    tov_elf_data(file)->sections = nullptr;
    tov_elf_data(file)->section_count = 0;
  }
  // The entry comes zeroed from the descriptor's pool: next is null and count is 0 until a test or
  // the hook sets them, and no test frees it.
  tov_elf_segment_map *segment(uint32_t type) {
    auto *m = static_cast<tov_elf_segment_map *>(tov_pool_zalloc(file, sizeof(tov_elf_segment_map)));
    m->p_type = type;
    return m;
  }
  std::vector<uint32_t> segment_types() {
    std::vector<uint32_t> types;
    for (tov_elf_segment_map *m = tov_elf_data(file)->segment_map; m; m = m->next)
      types.push_back(m->p_type);
    return types;
  }
};

// ---------------------------------------------------------------------
// Header flags and section links.

TEST_F(MipsOutput, MachineFieldsComeFromTheMachineWhenTheFlagsHaveNone) {
  // The machine's bits are merged with the low flags, as in 0x00001007 becoming 0x70001007 for
  // machine 33. The top digit is replaced and not just added to: for machine 3000, 0x10001000
  // becomes 0x00001000. When a machine field is already present, the whole value stays as it was.
  struct {
    uint32_t mach, in, out;
  } rows[] = {
      {3122, 0x00001000, 0x70ff1000},  // the vemo family
      {3122, 0x70ff1005, 0x70ff1005},  // a machine field already there
      {32, 0x00001000, 0x50001000},    {33, 0x00001007, 0x70001007},
      {3000, 0x10001000, 0x00001000},  {5400, 0x00000000, 0x30910000},
      {887682, 0x00000001, 0x608c0001},
  };
  for (const auto &r : rows) {
    ASSERT_TRUE(tov_default_set_arch_and_mach(file, tov_arch_mips, r.mach));
    tov_elf_data(file)->header.e_flags = r.in;
    _tov_mips_elf_complete_output_headers(file, true);
    EXPECT_EQ(tov_elf_data(file)->header.e_flags, r.out) << r.mach << std::hex << " " << r.in;
  }
}

// The partner is the section named by the rest of the name: .gptab.sbss belongs to .sbss and
// .MIPS.content.text to .text. A gptab section puts its partner's index in sh_info, the others use
// sh_link.
TEST_F(MipsOutput, SpecialSectionsAreLinkedToTheirPartners) {
  tov_section *sbss = section(".sbss", 1);
  tov_section *gptab = section(".gptab.sbss", 2);
  tov_section *dynstr = section(".dynstr", 3);
  tov_section *liblist = section(".liblist", 4);
  tov_section *content = section(".MIPS.content.text", 5);
  tov_section *text = section(".text", 6);
  tov_section *lonely = section(".gptab.nothing", 7);
  set_headers({{sbss, SHT_NOBITS},
               {gptab, SHT_MIPS_GPTAB},
               {dynstr, SHT_STRTAB},
               {liblist, SHT_MIPS_LIBLIST},
               {content, SHT_MIPS_CONTENT},
               {text, SHT_PROGBITS},
               {lonely, SHT_MIPS_GPTAB}});
  _tov_mips_elf_complete_output_headers(file, true);
  EXPECT_EQ(headers[2].sh_info, 1u);   // .gptab.sbss -> .sbss
  EXPECT_EQ(headers[4].sh_link, 3u);   // .liblist -> .dynstr
  EXPECT_EQ(headers[5].sh_link, 6u);   // .MIPS.content.text -> .text
  EXPECT_EQ(headers[7].sh_info, 77u);  // no partner: kept, reported
  // Only .gptab.nothing lacks a partner, so exactly one assertion is counted, and the call still
  // carries on past it.
  EXPECT_EQ(g_asserts, 1);
  TearDownHeaders();
}

// ---------------------------------------------------------------------
// Program headers.

TEST_F(MipsOutput, LoadedReginfoGetsItsProgramHeaderAfterPhdrAndInterp) {
  // The count is asked for with a null link info, which the hook must accept. With no sections
  // yet, no extra header is needed.
  EXPECT_EQ(_tov_mips_elf_count_extra_segments(file, nullptr), 0);
  tov_section *reginfo = section(".reginfo", 1, SEC_ALLOC | SEC_LOAD);
  EXPECT_EQ(_tov_mips_elf_count_extra_segments(file, nullptr), 1);
  tov_elf_segment_map *phdr = segment(PT_PHDR), *interp = segment(PT_INTERP),
                      *load = segment(PT_LOAD);
  // The new entry has to go after PT_PHDR and PT_INTERP but before the first PT_LOAD, so the chain
  // is built by hand with all three.
  phdr->next = interp;
  interp->next = load;
  tov_elf_data(file)->segment_map = phdr;
  tov_link_info info{};
  ASSERT_TRUE(_tov_mips_elf_insert_mips_segments(file, &info));
  EXPECT_EQ(segment_types(), (std::vector<uint32_t>{PT_PHDR, PT_INTERP, 0x70000000, PT_LOAD}));
  EXPECT_EQ(interp->next->count, 1u);
  EXPECT_EQ(interp->next->sections[0], reginfo);
  // Another round of the segment mapper adds no second one.
  ASSERT_TRUE(_tov_mips_elf_insert_mips_segments(file, &info));
  EXPECT_EQ(segment_types().size(), 4u);
}

// The section exists but has neither SEC_ALLOC nor SEC_LOAD, so its name alone earns no header.
// There is no .dynamic section either, so no spare entry appears.
TEST_F(MipsOutput, UnloadedReginfoAndStaticLinksGetNoMipsHeaders) {
  section(".reginfo", 1, SEC_HAS_CONTENTS);
  tov_elf_data(file)->segment_map = segment(PT_LOAD);
  tov_link_info info{};
  EXPECT_EQ(_tov_mips_elf_count_extra_segments(file, &info), 0);
  ASSERT_TRUE(_tov_mips_elf_insert_mips_segments(file, &info));
  EXPECT_EQ(segment_types(), (std::vector<uint32_t>{PT_LOAD}));
}

// The PT_DYNAMIC entry is already in the map, so the one extra header counted is the PT_NULL
// spare, added at the end.
TEST_F(MipsOutput, DynamicOutputsGetAnExecutableDynamicHeaderAndASpare) {
  section(".dynamic", 1, SEC_ALLOC | SEC_LOAD);
  tov_elf_segment_map *load = segment(PT_LOAD), *dyn = segment(PT_DYNAMIC);
  load->next = dyn;
  tov_elf_data(file)->segment_map = load;
  EXPECT_EQ(_tov_mips_elf_count_extra_segments(file, nullptr), 1);
  tov_link_info info{};
  ASSERT_TRUE(_tov_mips_elf_insert_mips_segments(file, &info));
  EXPECT_EQ(segment_types(), (std::vector<uint32_t>{PT_LOAD, PT_DYNAMIC, PT_NULL}));
  // Flags 7 are read, write and execute together. They are set on the existing entry, along with
  // the mark that makes them valid.
  EXPECT_EQ(dyn->p_flags, 7u);
  EXPECT_TRUE(dyn->p_flags_valid);
}

// ---------------------------------------------------------------------
// .pdr and options contents.

TEST_F(MipsOutput, PdrRecordsOfDiscardedFunctionsAreLeftOut) {
  tov *input = tov_new_descriptor();
  input->target = &tov_elf32_tradlittlemips_vec;
  input->format = tov_format_object;
  ASSERT_TRUE(tov_elf_make_object_data(input));
  tov_section *pdr = tov_section_for_name(input, ".pdr");
  tov_section *out = section(".pdr", 1, SEC_HAS_CONTENTS);
  out->size = 0x100;
  file->direction = tov_dir_write;
  // The size of 96 bytes is three records of 32 bytes, one for each mark.
  pdr->size = 96;
  pdr->output_section = out;
  pdr->output_offset = 0x40;
  // A nonzero mark drops its record, so here only the middle one goes.
  uint8_t marks[3] = {0, 1, 0};
  EXPECT_FALSE(mips_elf_record_pdr_marks(pdr, marks, 2));  // not the section's count
  uint8_t none[3] = {0, 0, 0};
  // With nothing to drop the marks are not recorded, and the section keeps its full size.
  EXPECT_FALSE(mips_elf_record_pdr_marks(pdr, none, 3));
  ASSERT_TRUE(mips_elf_record_pdr_marks(pdr, marks, 3));
  // The size falls to the two records kept, 2 * 32 = 64, while input_size still tells how many
  // bytes the uncompacted contents have.
  EXPECT_EQ(pdr->size, 64u);
  EXPECT_EQ(pdr->input_size, 96u);
  EXPECT_TRUE(_tov_mips_elf_tolerate_discarded_relocs(pdr));
  EXPECT_FALSE(_tov_mips_elf_tolerate_discarded_relocs(section(".pdr.x", 2)));

  std::vector<uint8_t> contents(96);
  // Every byte holds its record's number, 1, 2 or 3, so the output shows which records survived.
  for (int i = 0; i < 96; ++i) contents[i] = static_cast<uint8_t>(i / 32 + 1);
  // The real target is copied first, so all its other hooks still work while the writer is
  // replaced.
  recording_target = *file->target;
  recording_target.write_section_contents = record_contents;
  file->target = &recording_target;
  ASSERT_TRUE(_tov_mips_elf_write_compacted_pdr(file, nullptr, pdr, contents.data()));
  file->target = &tov_elf32_tradlittlemips_vec;
  ASSERT_EQ(g_written.size(), 1u);
  EXPECT_EQ(g_written[0].section, out);
  // The compacted bytes are written at the section's output_offset within the output section, in a
  // single call.
  EXPECT_EQ(g_written[0].offset, 0x40u);
  ASSERT_EQ(g_written[0].bytes.size(), 64u);
  EXPECT_EQ(g_written[0].bytes[0], 1);
  // Byte 32 begins the second record written. It holds 3, so the third input record has moved up
  // over the dropped one.
  EXPECT_EQ(g_written[0].bytes[32], 3);
  mips_section_extra_of(pdr)->extra_contents = nullptr;
  _tov_free_descriptor(input);
}

TEST_F(MipsOutput, PdrWithoutMarksIsLeftToTheGenericWriter) {
  tov_section *pdr = section(".pdr", 1);
  pdr->size = 64;
  uint8_t contents[64] = {};
  // False means that the section was not handled here and that its contents still have to be
  // written the usual way.
  EXPECT_FALSE(_tov_mips_elf_write_compacted_pdr(file, nullptr, pdr, contents));
  EXPECT_TRUE(g_written.empty());
}

TEST_F(MipsOutput, OptionsContentsAreKeptForTheGpPatch) {
  tov_section *options = section(".MIPS.options", 1);
  options->size = 8;
  tov_section *text = section(".text", 2);
  text->size = 8;
  EXPECT_EQ(mips_elf_kept_options_contents(options), nullptr);
  // Writing fails (the output has no file) after the copy is kept.
  uint8_t rec[4] = {1, 2, 3, 4};
  // Offset 4 plus 4 bytes exactly fills the 8-byte section. The result is ignored because only the
  // kept copy matters here.
  _tov_mips_elf_store_section_bytes(file, options, rec, 4, 4);
  const uint8_t *kept = mips_elf_kept_options_contents(options);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(std::memcmp(kept + 4, rec, 4), 0);
  // The first half has not been stored yet, and the copy reads as zero there.
  EXPECT_EQ(kept[0], 0);
  // The same store into .text leaves no copy behind: keeping the bytes is particular to the
  // options section.
  _tov_mips_elf_store_section_bytes(file, text, rec, 0, 4);
  EXPECT_EQ(mips_elf_kept_options_contents(text), nullptr);
  // Bytes past the section are refused, not copied.
  EXPECT_FALSE(_tov_mips_elf_store_section_bytes(file, options, rec, 6, 4));
}

TEST_F(MipsOutput, SpecialLocalSymbolNames) {
  // The special names start with ".L", ".." or "_.L_". A leading dot is not enough, as .text
  // shows, and the empty name must be handled too.
  struct {
    const char *name;
    bool special;
  } rows[] = {{".L1", true}, {"..x", true}, {"_.L_3", true}, {"$L1", false},
              {"L1", false}, {".text", false}, {"", false}};
  for (const auto &r : rows) {
    tov_symbol s{};
    s.name = r.name;
    EXPECT_EQ(_tov_mips_elf_is_special_local_symbol(file, &s), r.special) << r.name;
  }
}

// ---------------------------------------------------------------------
// Symbols.

struct MipsLinkSymbols : MipsOutput {
  tov_link_info info{};
  mips_link_table *table = nullptr;
  void SetUp() override {
    MipsOutput::SetUp();
    info.hash = _tov_mips_elf_alloc_link_table(file);
    ASSERT_NE(info.hash, nullptr);
    info.output = file;
    table = mips_link_table_of(&info);
    ASSERT_NE(table, nullptr);
  }
  void TearDown() override {
    _tov_mips_elf_free_link_table(info.hash);
    MipsOutput::TearDown();
  }
  // Creates the symbol the first time its name is asked for, so tests can name symbols freely
  // without adding them beforehand.
  mips_link_symbol *entry(const char *name) {
    return mips_link_symbol_of(tov_link_hash_lookup(info.hash, name, true, true, false));
  }
};

// A definition brings in its ISA bits while the visibility in the low two bits stays: 3 and 0x80
// give 0x83. From a reference, 0xf0 changes nothing, but the optional bit 0x04 is taken over and
// gives 0x87. Only then does the undefined symbol count as optional.
TEST_F(MipsLinkSymbols, StOtherBitsOfDefinitionsAndOptionalReferences) {
  mips_link_symbol *e = entry("f");
  e->elf.st_other = 3;  // protected
  tov_elf_internal_symbol def{};
  def.st_other = 0x80;  // microMIPS
  _tov_mips_elf_merge_symbol_other_bits(&e->elf, &def, true, false);
  EXPECT_EQ(e->elf.st_other, 0x83);
  tov_elf_internal_symbol ref{};
  ref.st_other = 0xf0;  // a reference leaves the ISA marks alone
  _tov_mips_elf_merge_symbol_other_bits(&e->elf, &ref, false, false);
  EXPECT_EQ(e->elf.st_other, 0x83);
  EXPECT_FALSE(_tov_mips_elf_undefined_is_optional(&e->elf));
  ref.st_other = 0x04;
  _tov_mips_elf_merge_symbol_other_bits(&e->elf, &ref, false, false);
  EXPECT_EQ(e->elf.st_other, 0x87);
  EXPECT_TRUE(_tov_mips_elf_undefined_is_optional(&e->elf));
}

// The MIPS small and allocated common indices count as common beside the standard one.
// SHN_MIPS_TEXT is also a MIPS special index but is not common, so being special is not the test.
TEST_F(MipsLinkSymbols, CommonSectionIndices) {
  for (uint32_t index : {uint32_t{SHN_COMMON}, uint32_t{SHN_MIPS_ACOMMON},
                         uint32_t{SHN_MIPS_SCOMMON}}) {
    tov_elf_internal_symbol s{};
    s.st_shndx = index;
    EXPECT_TRUE(_tov_mips_elf_is_common_section_index(&s)) << std::hex << index;
  }
  for (uint32_t index : {0u, 1u, uint32_t{SHN_ABS}, uint32_t{SHN_MIPS_TEXT}}) {
    tov_elf_internal_symbol s{};
    s.st_shndx = index;
    EXPECT_FALSE(_tov_mips_elf_is_common_section_index(&s)) << std::hex << index;
  }
}

// The version byte stays 0 while the table does not use PLTs, and also when there is no link info
// to ask. The flag is set last because the byte would keep its 1 for the later checks.
TEST_F(MipsLinkSymbols, AbiVersionOneOnlyWithPlts) {
  _tov_mips_elf_mark_abi_version(file, &info);
  EXPECT_EQ(tov_elf_data(file)->header.e_ident[EI_ABIVERSION], 0);
  _tov_mips_elf_mark_abi_version(file, nullptr);
  EXPECT_EQ(tov_elf_data(file)->header.e_ident[EI_ABIVERSION], 0);
  table->use_plts_and_copy_relocs = true;
  _tov_mips_elf_mark_abi_version(file, &info);
  EXPECT_EQ(tov_elf_data(file)->header.e_ident[EI_ABIVERSION], 1);
}

// The first check reads the table as it was allocated, with no relocation type chosen by the test.
TEST_F(MipsLinkSymbols, CompactEhEncodingFollowsTheEhRelocationType) {
  EXPECT_EQ(_tov_mips_elf_compact_eh_encoding(&info), 0xbbu);
  table->eh_reloc_type = 248;
  EXPECT_EQ(_tov_mips_elf_compact_eh_encoding(&info), 0x1bu);
}

TEST_F(MipsLinkSymbols, FoldingAnIndirectSymbolMovesItsMipsData) {
  mips_link_symbol *d = entry("direct");
  mips_link_symbol *i = entry("indirect");
  // Both the type and the link are set by hand, since the fold treats an entry as indirect by its
  // type.
  i->elf.generic.type = tov_link_hash_indirect;
  i->elf.generic.link = &d->elf.generic;
  tov_section stub{};
  i->mips16_call_stub = &stub;
  // Counts are added together, 2 + 1 = 3, so neither symbol's candidates are lost.
  i->dynamic_reloc_candidates = 2;
  d->dynamic_reloc_candidates = 1;
  i->static_reloc_seen = 1;
  i->address_taken = 1;
  i->global_got_class = MIPS_GOT_CLASS_NORMAL;
  i->tls_kinds = MIPS_TLS_GD;
  _tov_mips_elf_fold_indirect_symbol(&info, &d->elf, &i->elf);
  EXPECT_EQ(d->mips16_call_stub, &stub);
  // The stub and the GOT class are moved and not copied: the indirect entry ends with a null stub
  // and MIPS_GOT_CLASS_NONE, so nothing is accounted for twice.
  EXPECT_EQ(i->mips16_call_stub, nullptr);
  EXPECT_EQ(d->dynamic_reloc_candidates, 3u);
  EXPECT_TRUE(d->static_reloc_seen);
  EXPECT_TRUE(d->address_taken);
  EXPECT_EQ(d->global_got_class, MIPS_GOT_CLASS_NORMAL);
  EXPECT_EQ(i->global_got_class, MIPS_GOT_CLASS_NONE);
  EXPECT_EQ(d->tls_kinds, MIPS_TLS_GD);

  // An entry that is not indirect only passes on the static-reloc mark.
  mips_link_symbol *w = entry("weak");
  mips_link_symbol *x = entry("other");
  x->static_reloc_seen = 1;
  // The 5 candidates must stay with their own entry; the target's count is expected to remain 0.
  x->dynamic_reloc_candidates = 5;
  _tov_mips_elf_fold_indirect_symbol(&info, &w->elf, &x->elf);
  EXPECT_TRUE(w->static_reloc_seen);
  EXPECT_EQ(w->dynamic_reloc_candidates, 0u);
}

}  // namespace

namespace {

// The allocator's pieces keep a '%' and a counter behind their name until
// the final link cuts it.
TEST_F(MipsOutput, AllocatorPiecesAreFoundByTheNameBeforeTheirPercent) {
  tov_section *reginfo = section(".reginfo%2", 1, SEC_ALLOC | SEC_LOAD);
  section(".reginfox", 2, SEC_ALLOC | SEC_LOAD);
  EXPECT_EQ(_tov_mips_elf_count_extra_segments(file, nullptr), 1);
  // With no PT_PHDR or PT_INTERP to stay behind, the new entry becomes the head of the map.
  tov_elf_data(file)->segment_map = segment(PT_LOAD);
  ASSERT_TRUE(_tov_mips_elf_insert_mips_segments(file, nullptr));
  ASSERT_EQ(segment_types(), (std::vector<uint32_t>{0x70000000, PT_LOAD}));
  EXPECT_EQ(tov_elf_data(file)->segment_map->sections[0], reginfo);
}

}  // namespace
