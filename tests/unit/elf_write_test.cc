// Writing ELF outputs: outputs are built through the library (sections,
// contents, symbols), written, and then read back both by a small ELF32
// reader here and by llvm-readelf, whose report must carry no warning.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "lk/vemo_attributes.h"
#include "tov/arch.h"
#include "tov/elf-strtab.h"
#include "tov/elf-write.h"
#include "tov/format.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"

namespace {

// elf32-little with the page size and machine of the vemo parts, so that
// demand-paged layout and the machine field show.
tov_elf_backend make_paged_backend() {
  tov_elf_backend b = elf32_generic_backend;
  b.architecture = tov_arch_mips;
  b.machine_code = EM_MIPS;
  b.max_page_size = 0x10000;
  return b;
}
// The target stores a pointer to this object, so it has to live as long as the target does, and it
// is defined before it.
const tov_elf_backend kPagedBackend = make_paged_backend();
tov_target make_paged_target() {
  tov_target t = tov_elf32_little_vec;
  // A name of its own, so that tests can select this target through tov_open_write.
  t.name = "elf32-pagedlittle";
  t.backend_data = &kPagedBackend;
  return t;
}
const tov_target kPagedTarget = make_paged_target();
// Ends with a null pointer. The fixture installs this list so that the paged target can be found
// by name.
const tov_target *const kTargets[] = {&kPagedTarget, &tov_elf32_little_vec,
                                      &tov_elf32_big_vec, &tov_elf32_tradlittlemips_vec,
                                      nullptr};

// Standard error is merged into the result because the tests search the report for "warning". If
// the command cannot be started, the result is empty.
std::string run(const std::string &command) {
  std::string out;
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Returns whole lines, so a line containing the word twice still counts once. A last line without
// a newline is included.
std::vector<std::string> lines_with(const std::string &text, const std::string &word) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (line.find(word) != std::string::npos) out.push_back(line);
    pos = end + 1;
  }
  return out;
}

// Every line must appear in the report.
void expect_lines(const std::string &report, std::initializer_list<const char *> lines) {
  // Looks for substrings in no particular order, which proves presence but not the absence of
  // further lines; tests that need that count lines separately.
  for (const char *line : lines)
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
}

// The few fields of a little-endian ELF32 file the tests check.
struct Elf32 {
  // The accessors take byte offsets into the file image and do not check bounds, so a test should
  // read only files it has finished successfully.
  std::vector<uint8_t> b;
  uint32_t u16(uint64_t o) const { return b[o] | b[o + 1] << 8; }
  uint32_t u32(uint64_t o) const {
    // The top byte is widened to unsigned first, since shifting it as an int could reach the sign
    // bit.
    return b[o] | b[o + 1] << 8 | b[o + 2] << 16 | uint32_t(b[o + 3]) << 24;
  }
  uint32_t shoff() const { return u32(32); }
  // A section header has 40 bytes and field is the byte offset inside it: 0 name, 8 flags, 12
  // address, 16 file offset, 20 size, 24 link, 28 info.
  uint32_t sh(uint32_t i, uint32_t field) const { return u32(shoff() + 40 * i + field); }
  // A zero count in the file header means that the real one is in the size field of section header
  // 0. The string table index below uses 0xffff and the link field in the same way.
  uint32_t shnum() const { return u16(48) ? u16(48) : sh(0, 20); }
  uint32_t shstrndx() const { return u16(50) == 0xffff ? sh(0, 24) : u16(50); }
  std::string name(uint32_t i) const {
    return reinterpret_cast<const char *>(&b[sh(shstrndx(), 16) + sh(i, 0)]);
  }
  // Returns the first match. Index 0 can mean "not found" because it is the reserved null header,
  // which the search skips.
  uint32_t find(const std::string &n) const {
    for (uint32_t i = 1; i < shnum(); ++i)
      if (name(i) == n) return i;
    return 0;
  }
};

// Owns one output and its temporary file. Tests add sections and symbols, install the symbols,
// fill the contents and call finish(), after which read() and readelf() look at the result.
class ElfOutput {
 public:
  explicit ElfOutput(const char *target, uint32_t flags) {
    char tmpl[] = "/tmp/elf_write_XXXXXX";
    // mkstemp reserves a unique name by creating the file. The descriptor is closed at once
    // because the library opens the path itself.
    int fd = mkstemp(tmpl);
    close(fd);
    path = tmpl;
    f = tov_open_write(path.c_str(), target);
    // Constructors cannot use fatal assertions, so EXPECT is used here.
    EXPECT_NE(f, nullptr);
    EXPECT_TRUE(tov_establish_format(f, tov_format_object));
    f->flags |= flags;
  }
  ~ElfOutput() {
    // finish() sets f to null, so this runs for tests that stop early or check the layout alone,
    // and discards the output without writing it.
    if (f != nullptr) tov_close_no_write(f);
    std::remove(path.c_str());
  }

  tov_section *section(const char *name, uint32_t flags, tov_vma vma, uint32_t size,
                       uint32_t align_power = 2, tov_vma lma = ~tov_vma{0}) {
    tov_section *s = tov_new_section_with_flags(f, name, flags);
    EXPECT_NE(s, nullptr);
    s->vma = vma;
    // The all-ones default means "load where it runs", so sections have equal addresses unless a
    // test passes an lma.
    s->lma = lma == ~tov_vma{0} ? vma : lma;
    s->size = size;
    s->alignment_power = align_power;
    // No link runs, so the section is its own output section.
    s->output_section = s;
    return s;
  }
  tov_symbol *symbol(const char *name, tov_section *s, tov_vma value, uint32_t flags) {
    tov_symbol *sym = f->target->new_empty_symbol(f);
    sym->name = name;
    sym->section = s;
    sym->value = value;
    sym->flags = flags;
    symbols.push_back(sym);
    return sym;
  }
  void install_symbols() {
    auto **array = static_cast<tov_symbol **>(
        tov_pool_alloc_array(f, symbols.size() + 1, sizeof(tov_symbol *)));
    for (size_t i = 0; i < symbols.size(); ++i) array[i] = symbols[i];
    ASSERT_TRUE(tov_set_output_symbols(f, array, static_cast<uint32_t>(symbols.size())));
  }
  // Fills a section with a byte pattern through the library.
  bool fill(tov_section *s, uint8_t byte) {
    // The first write lays the output out, so sections, symbols, relocations and flags must be
    // complete before the first call.
    std::vector<uint8_t> bytes(s->size, byte);
    return tov_write_section_contents(f, s, bytes.data(), 0, s->size);
  }
  bool finish() {
    bool ok = tov_close_file(f);
    // The descriptor is gone after closing, whether or not that succeeded. Clearing f keeps the
    // destructor from closing it again.
    f = nullptr;
    return ok;
  }
  Elf32 read() const {
    std::ifstream in(path, std::ios::binary);
    return Elf32{std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})};
  }
  std::string readelf(const char *options = "-a --wide") const {
    return run(std::string("llvm-readelf ") + options + " " + path);
  }

  std::string path;
  tov *f = nullptr;
  std::vector<tov_symbol *> symbols;
};

class ElfWrite : public ::testing::Test {
 protected:
  void SetUp() override { _tov_set_target_list_for_testing(kTargets); }
  void TearDown() override { _tov_set_target_list_for_testing(nullptr); }
};

constexpr uint32_t kCode = SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_HAS_CONTENTS | SEC_READONLY;
// SEC_DATA is what makes loaded contents writable in these tests: kData & ~SEC_DATA yields
// read-only sections, even though SEC_READONLY is not set.
constexpr uint32_t kData = SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_HAS_CONTENTS;
// Without contents or load flag, a section becomes NOBITS and takes no file space.
constexpr uint32_t kBss = SEC_ALLOC;

TEST_F(ElfWrite, RelocatableObjectHeadersSectionsAndSymbols) {
  ElfOutput out("elf32-little", TOV_HAS_SYMS);
  tov_section *text = out.section(".text", kCode, 0, 8);
  tov_section *data = out.section(".data", kData, 0, 4);
  out.section(".bss", kBss, 0, 16, 3);
  out.symbol("lfunc", text, 4, TOVSYM_LOCAL | TOVSYM_FUNCTION);
  out.symbol("main", text, 0, TOVSYM_GLOBAL | TOVSYM_FUNCTION);
  out.symbol("gvar", data, 0, TOVSYM_GLOBAL | TOVSYM_OBJECT);
  // No flags at all: the undefined section alone must make it a global reference.
  out.symbol("ext", &tov_und_section, 0, 0);
  out.install_symbols();
  ASSERT_TRUE(out.fill(text, 0x11));
  ASSERT_TRUE(out.fill(data, 0x22));
  ASSERT_TRUE(out.finish());

  std::string report = out.readelf();
  EXPECT_EQ(report.find("warning"), std::string::npos) << report;
  EXPECT_NE(report.find("  Type:                              REL (Relocatable file)"),
            std::string::npos) << report;
  EXPECT_NE(report.find("  Number of section headers:         7"), std::string::npos);
  EXPECT_NE(report.find("  Section header string table index: 4"), std::string::npos);
  // Offsets follow from the sizes. .text starts behind the 52-byte file header (0x34), and .bss
  // adds nothing, so .shstrtab is at 0x40. It ends at 0x6c, seven headers of 40 bytes reach 0x184,
  // and eight symbols of 16 bytes reach 0x204. The info value 5 of .symtab is the index of the
  // first global.
  expect_lines(report, {
      "  [ 1] .text             PROGBITS        00000000 000034 000008 00  AX  0   0  4",
      "  [ 2] .data             PROGBITS        00000000 00003c 000004 00  WA  0   0  4",
      "  [ 3] .bss              NOBITS          00000000 000040 000010 00  WA  0   0  8",
      "  [ 4] .shstrtab         STRTAB          00000000 000040 00002c 00      0   0  1",
      "  [ 5] .symtab           SYMTAB          00000000 000184 000080 10      6   5  4",
      "  [ 6] .strtab           STRTAB          00000000 000204 000015 00      0   0  1",
  });
  // Locals first (the named local, then one section symbol per section),
  // then the globals; the table holds exactly the entries it announces.
  EXPECT_NE(report.find("Symbol table '.symtab' contains 8 entries:"), std::string::npos);
  expect_lines(report, {
      "     1: 00000004     0 FUNC    LOCAL  DEFAULT     1 lfunc",
      "     2: 00000000     0 SECTION LOCAL  DEFAULT     1 .text",
      "     3: 00000000     0 SECTION LOCAL  DEFAULT     2 .data",
      "     4: 00000000     0 SECTION LOCAL  DEFAULT     3 .bss",
      "     5: 00000000     0 FUNC    GLOBAL DEFAULT     1 main",
      "     6: 00000000     0 OBJECT  GLOBAL DEFAULT     2 gvar",
      "     7: 00000000     0 NOTYPE  GLOBAL DEFAULT   UND ext",
  });
  // Five local entries, the null one included, and three global ones: this catches extra symbols,
  // which expect_lines would not notice.
  EXPECT_EQ(lines_with(report, "LOCAL").size() + lines_with(report, "GLOBAL").size(), 8u);

  Elf32 e = out.read();
  EXPECT_EQ(e.b[0x34], 0x11);
  EXPECT_EQ(e.b[0x3c], 0x22);
}

// The same inputs give the same bytes.
TEST_F(ElfWrite, SameInputsSameBytes) {
  std::vector<uint8_t> first;
  // Each round uses a new temporary name, so the comparison also shows that the path does not leak
  // into the bytes.
  for (int round = 0; round < 2; ++round) {
    ElfOutput out("elf32-pagedlittle", TOV_EXEC_P | TOV_D_PAGED | TOV_HAS_SYMS);
    tov_section *text = out.section(".text", kCode, 0x9d000000, 0x40, 4);
    tov_section *data = out.section(".data", kData, 0xa0000000, 0x10, 2, 0x9d000040);
    out.symbol("start", text, 0, TOVSYM_GLOBAL | TOVSYM_FUNCTION);
    out.symbol("x", data, 4, TOVSYM_LOCAL | TOVSYM_OBJECT);
    out.install_symbols();
    ASSERT_TRUE(out.fill(text, 1));
    ASSERT_TRUE(out.fill(data, 2));
    ASSERT_TRUE(out.finish());
    Elf32 e = out.read();
    if (round == 0)
      first = e.b;
    else
      EXPECT_EQ(first, e.b);
  }
}

// Demand-paged executable: segments by address, file offsets congruent to
// addresses modulo the page size, the headers inside the first segment,
// bss in the data segment, PT_NOTE for a loaded note.
TEST_F(ElfWrite, ExecutableSegmentsAndPageCongruence) {
  ElfOutput out("elf32-pagedlittle", TOV_EXEC_P | TOV_D_PAGED);
  tov_section *text = out.section(".text", kCode, 0x9d000100, 0x100, 4);
  // Dropping SEC_DATA puts .rodata into a segment without write permission.
  tov_section *rodata = out.section(".rodata", kData & ~SEC_DATA, 0x9d010000, 0x20, 2);
  tov_section *data = out.section(".data", kData, 0xa0000010, 0x30, 3);
  out.section(".bss", kBss, 0xa0000040, 0x100, 3);
  // Created after .data and .bss but addressed right behind .rodata, so it must join that segment:
  // 0x20 + 0x18 gives the 0x38 bytes expected below.
  tov_section *note = out.section(".note.vemo", kData & ~SEC_DATA, 0x9d010020, 0x18, 2);
  tov_store_start_address(out.f, 0x9d000100);
  ASSERT_TRUE(tov_default_set_arch_and_mach(out.f, tov_arch_mips, 0));
  ASSERT_TRUE(out.fill(text, 0xaa));
  ASSERT_TRUE(out.fill(rodata, 0xbb));
  ASSERT_TRUE(out.fill(data, 0xcc));
  ASSERT_TRUE(out.fill(note, 0));
  ASSERT_TRUE(out.finish());

  std::string report = out.readelf();
  EXPECT_EQ(report.find("warning"), std::string::npos) << report;
  EXPECT_NE(report.find("  Type:                              EXEC (Executable file)"),
            std::string::npos);
  EXPECT_NE(report.find("  Machine:                           MIPS R3000"), std::string::npos);
  EXPECT_NE(report.find("  Entry point address:               0x9D000100"), std::string::npos);
  // .text keeps offset 0x100, so the first segment can start at offset 0 and cover the headers.
  // .data needs an offset ending in 0x0010, and the next one past 0x10038 is 0x20010. Its memory
  // size adds .bss: 0x30 + 0x100 = 0x130. The note is covered twice, by LOAD and by NOTE.
  expect_lines(report, {
      "  LOAD           0x000000 0x9d000000 0x9d000000 0x00200 0x00200 R E 0x10000",
      "  LOAD           0x010000 0x9d010000 0x9d010000 0x00038 0x00038 R   0x10000",
      "  LOAD           0x020010 0xa0000010 0xa0000010 0x00030 0x00130 RW  0x10000",
      "  NOTE           0x010020 0x9d010020 0x9d010020 0x00018 0x00018 R   0x4",
  });
  EXPECT_EQ(lines_with(report, "  LOAD ").size(), 3u) << report;

  Elf32 e = out.read();
  for (uint32_t i = 1; i < e.shnum(); ++i) {
    // Sections that are not loaded have no address to agree with.
    if (!(e.sh(i, 8) & SHF_ALLOC)) continue;
    EXPECT_EQ(e.sh(i, 12) % 0x10000, e.sh(i, 16) % 0x10000) << e.name(i);
  }
  EXPECT_EQ(e.b[0x100], 0xaa);
  EXPECT_EQ(e.b[0x10000], 0xbb);
  EXPECT_EQ(e.b[0x20010], 0xcc);
  // No symbols and no relocations: no symbol table.
  EXPECT_EQ(e.find(".symtab"), 0u);
  EXPECT_EQ(e.name(e.shnum() - 1), ".shstrtab");
}

// .shstrtab stores a name that ends a longer one inside the longer one.
TEST_F(ElfWrite, SectionNamesShareTails) {
  ElfOutput out("elf32-little", TOV_HAS_RELOC);
  tov_section *text = out.section(".text", kCode | SEC_RELOC, 0, 8);
  out.section(".data.text", kData, 0, 4);
  tov_symbol *target = out.symbol("callee", &tov_und_section, 0, 0);
  out.install_symbols();
  // Static because the relocation holds a pointer to it that is read later, when the output is
  // written.
  static tov_reloc_howto howto{};
  howto.type = 2;
  howto.name = "R_TEST_32";
  auto *r = static_cast<tov_reloc_entry *>(tov_pool_zalloc(out.f, sizeof(tov_reloc_entry)));
  // Points into the symbols vector, so no symbol may be added from here on: growth could move the
  // elements.
  r->symbol_slot = &out.symbols[0];
  r->address = 4;
  r->addend = 0xfffffffc;
  r->howto = &howto;
  // Two zeroed slots: the relocation and a null terminator.
  auto **relocs = static_cast<tov_reloc_entry **>(tov_pool_zalloc(out.f, 2 * sizeof(void *)));
  relocs[0] = r;
  text->output_relocs = relocs;
  text->reloc_count = 1;
  (void)target;
  ASSERT_TRUE(out.fill(text, 0));
  ASSERT_TRUE(out.finish());

  Elf32 e = out.read();
  uint32_t t = e.find(".text"), rt = e.find(".rela.text"), dt = e.find(".data.text");
  ASSERT_NE(t, 0u);
  ASSERT_NE(rt, 0u);
  ASSERT_NE(dt, 0u);
  // ".text" lies inside ".rela.text" and ".data.text"; one copy only.
  uint32_t ofs = e.sh(t, 0);
  // ".rela" and ".data" both have five characters, so the shared ".text" starts 5 bytes into
  // whichever name holds it.
  EXPECT_TRUE(ofs == e.sh(rt, 0) + 5 || ofs == e.sh(dt, 0) + 5) << ofs;
  EXPECT_EQ(e.sh(rt, 24), e.find(".symtab"));  // sh_link
  EXPECT_EQ(e.sh(rt, 28), t);                  // sh_info
  std::string report = out.readelf("-S -r -s --wide");
  EXPECT_EQ(report.find("warning"), std::string::npos) << report;
  // Info 0x302 is symbol 3 and type 2: the null entry and two section symbols come before callee.
  // The addend 0xfffffffc reads as -4.
  EXPECT_NE(report.find("00000004  00000302 Unknown                00000000   callee - 4"),
            std::string::npos) << report;
  // The section headers end with .shstrtab, .symtab, .strtab, then only
  // the relocation table follows in the file.
  EXPECT_EQ(e.name(e.shnum() - 3), ".shstrtab");
  EXPECT_EQ(e.name(e.shnum() - 2), ".symtab");
  EXPECT_EQ(e.name(e.shnum() - 1), ".strtab");
}

// The processor bits of sh_flags written from the attribute mask.
TEST_F(ElfWrite, AttributeFlagsFromTheMask) {
  ElfOutput out("elf32-pagedlittle", TOV_EXEC_P);
  struct Case {
    const char *name;
    uint32_t flags;
    vemo_attribute_mask attributes;
    uint32_t sh_flags;
  } cases[] = {
      {".near", kData, VEMO_ATTR_DATA | VEMO_ATTR_NEAR, SHF_ALLOC | SHF_WRITE | SHF_VEMO_NEAR},
      {".persist", kBss, VEMO_ATTR_PERSIST, SHF_ALLOC | SHF_WRITE | SHF_VEMO_PERSIST},
      {".ramfunc", kData, VEMO_ATTR_RAMFUNC,
       SHF_ALLOC | SHF_EXECINSTR | SHF_VEMO_RAMFUNC},
      {".keepdma", kData, VEMO_ATTR_DATA | VEMO_ATTR_KEEP | VEMO_ATTR_DMA,
       SHF_ALLOC | SHF_WRITE | SHF_VEMO_KEEP | SHF_VEMO_DMA},
  };
  tov_vma vma = 0xa0000000;
  for (const Case &c : cases) {
    tov_section *s = out.section(c.name, c.flags, vma, 0x10);
    vemo_set_attributes(s, c.attributes, 0);
    vma += 0x100;
  }
  // .persist has no contents, so it is skipped; writing is for sections with file bytes.
  for (tov_section *s = out.f->sections; s; s = s->next)
    if (s->flags & SEC_HAS_CONTENTS) {
      ASSERT_TRUE(out.fill(s, 0));
    }
  ASSERT_TRUE(out.finish());
  Elf32 e = out.read();
  for (const Case &c : cases) {
    uint32_t i = e.find(c.name);
    ASSERT_NE(i, 0u) << c.name;
    EXPECT_EQ(e.sh(i, 8), c.sh_flags) << c.name;
  }
}

// Past 0xff00 sections the counts move into section header 0 and symbol
// section indices into .symtab_shndx.
TEST_F(ElfWrite, ExtendedSectionNumbering) {
  ElfOutput out("elf32-little", TOV_HAS_SYMS);
  const int kSections = 70000;
  // Sized once and never grown, because the sections are given pointers into these strings.
  std::vector<std::string> names(kSections);
  tov_section *last = nullptr;
  for (int i = 0; i < kSections; ++i) {
    names[i] = ".s" + std::to_string(i);
    last = out.section(names[i].c_str(), kData, 0, 4);
  }
  out.symbol("far", last, 0, TOVSYM_GLOBAL);
  out.install_symbols();
  // One filled section is enough, and the last is chosen because the symbol refers to it.
  ASSERT_TRUE(out.fill(last, 7));
  ASSERT_TRUE(out.finish());

  Elf32 e = out.read();
  EXPECT_EQ(e.u16(48), 0u);             // e_shnum escaped
  EXPECT_EQ(e.u16(50), 0xffffu);        // e_shstrndx escaped
  // The five extra headers are the null one, .shstrtab, .symtab, .symtab_shndx and .strtab.
  EXPECT_EQ(e.sh(0, 20), uint32_t(kSections + 5));  // real count in sh_size
  EXPECT_EQ(e.name(e.shstrndx()), ".shstrtab");
  uint32_t shndx = e.find(".symtab_shndx");
  ASSERT_NE(shndx, 0u);
  EXPECT_EQ(e.sh(shndx, 24), e.find(".symtab"));
  std::string report = out.readelf("-h -s --wide");
  EXPECT_EQ(report.find("warning"), std::string::npos) << report.substr(0, 2000);
  EXPECT_NE(report.find("  Number of section headers:         0 (70005)"), std::string::npos)
      << report.substr(0, 2000);
  EXPECT_NE(report.find("  Section header string table index: 65535 (70001)"),
            std::string::npos) << report.substr(0, 2000);
  // The last section has index 70000, which does not fit the symbol's 16-bit field, so the reader
  // can know it only through .symtab_shndx.
  EXPECT_NE(report.find("     0 NOTYPE  GLOBAL DEFAULT   70000 far"), std::string::npos)
      << report.substr(report.size() - 500);
}

// An output whose file positions would pass 4 GiB fails with "File too
// big" instead of wrapping onto earlier bytes.
TEST_F(ElfWrite, PositionsPastFourGigabytesAreRefused) {
  // Covers both ways of placing sections: one after the other in a relocatable file, and by
  // segment in a paged executable.
  struct Case {
    uint32_t flags;
    tov_vma second_vma;
  } cases[] = {{0, 0}, {TOV_EXEC_P | TOV_D_PAGED, 0x10}};
  for (const Case &c : cases) {
    ElfOutput out("elf32-pagedlittle", c.flags);
    // 0xfffff000 + 0x2000 is 0x100001000, past 32 bits. No contents are written, so the huge size
    // costs nothing.
    out.section(".big", kData, 0, 0xfffff000, 2);
    out.section(".more", kData, c.second_vma, 0x2000, 2, c.second_vma + 0x10000);
    // Cleared so that the code checked below stems from this call and not from the previous case.
    tov_set_error(tov_error_no_error);
    EXPECT_FALSE(_tov_elf_assign_output_layout(out.f, nullptr)) << c.flags;
    EXPECT_EQ(tov_last_error(), tov_error_file_too_big) << c.flags;
    // A refused layout must not count as begun, or later writes would go ahead with unusable
    // positions.
    EXPECT_FALSE(out.f->output_begun);
  }
}

// A digest that could not read a section's bytes fails instead of
// quietly covering part of the output.
TEST_F(ElfWrite, DigestReportsUnreadableContents) {
  ElfOutput out("elf32-little", 0);
  tov_section *s = out.section(".data", kData, 0, 16);
  ASSERT_TRUE(out.fill(s, 5));  // lays the output out
  uint64_t fed = 0;
  // Counts the bytes handed over and ignores their values. Without captures the lambda converts to
  // a plain function pointer; the counter travels through the last argument.
  auto count = [](const void *, size_t n, void *d) { *static_cast<uint64_t *>(d) += n; };
  tov_file_ptr place = s->filepos;
  // The section has no contents in memory, so the digest must read them from the file. This
  // position lies far beyond its end and makes that read fail.
  s->filepos = tov_file_ptr{1} << 40;  // the bytes cannot be read back
  EXPECT_FALSE(tov_elf32_digest_contents(out.f, count, &fed));
  s->filepos = place;
  fed = 0;
  EXPECT_TRUE(tov_elf32_digest_contents(out.f, count, &fed));
  // 52 + 120 + 16 = 188 bytes. The three headers are the null one, .data and .shstrtab.
  EXPECT_EQ(fed, 52u + 3 * 40 + 16) << "file header, three section headers, .data";
  EXPECT_EQ(s->contents[0], 5);
  // The successful digest leaves the bytes it read attached to the section. The test frees them
  // and clears the pointer so that closing the output does not see a stale one.
  std::free(s->contents);
  s->contents = nullptr;
}

// The rules that start a new loadable segment.
TEST_F(ElfWrite, SegmentRules) {
  struct Sec {
    const char *name;
    uint32_t flags;
    tov_vma vma, lma;
    uint32_t size;
  };
  // segment_sizes holds the number of sections in each loadable segment, in order: {1, 1} is a
  // split and {2} a shared segment. The page size is 0x10000. In "load offset differs" vma - lma
  // is 0x3000000 for .a but 0x2ffff10 for .b, so one segment cannot describe both.
  struct Case {
    const char *what;
    std::vector<Sec> sections;
    std::vector<int> segment_sizes;
  } cases[] = {
      {"code on two pages", {{".a", kCode, 0x9d000000, 0x9d000000, 0x100},
                             {".b", kCode, 0x9d010000, 0x9d010000, 0x10}}, {1, 1}},
      {"code on one page", {{".a", kCode, 0x9d000000, 0x9d000000, 0x100},
                            {".b", kCode, 0x9d000100, 0x9d000100, 0x10}}, {2}},
      {"data after bss", {{".bss", kBss, 0xa0000000, 0xa0000000, 0x10},
                          {".data", kData, 0xa0000010, 0xa0000010, 0x10}}, {1, 1}},
      {"bss after data", {{".data", kData, 0xa0000000, 0xa0000000, 0x10},
                          {".bss", kBss, 0xa0000010, 0xa0000010, 0x10}}, {2}},
      {"load offset differs", {{".a", kData, 0xa0000000, 0x9d000000, 0x10},
                               {".b", kData, 0xa0000010, 0x9d000100, 0x10}}, {1, 1}},
      {"writable segment spans pages", {{".data", kData, 0xa0000000, 0xa0000000, 0x10},
                                        {".more", kData, 0xa0010000, 0xa0010000, 0x10}}, {2}},
  };
  for (const Case &c : cases) {
    ElfOutput out("elf32-pagedlittle", TOV_EXEC_P | TOV_D_PAGED);
    for (const Sec &s : c.sections) out.section(s.name, s.flags, s.vma, s.size, 2, s.lma);
    tov_elf_data(out.f)->program_header_size = 0x1000;  // keep the headers out
    ASSERT_TRUE(_tov_elf_build_segment_map(out.f, nullptr)) << c.what;
    std::vector<int> sizes;
    // Counts loadable segments alone, since the map may hold other kinds. The map is examined
    // directly and no file is laid out.
    for (tov_elf_segment_map *m = tov_elf_data(out.f)->segment_map; m; m = m->next)
      if (m->p_type == PT_LOAD) sizes.push_back(static_cast<int>(m->count));
    EXPECT_EQ(sizes, c.segment_sizes) << c.what;
  }
}

}  // namespace

namespace {

// Big-endian output, a reserved program-header area larger than the map
// (PT_NULL entries after the real ones) and a group section.
TEST_F(ElfWrite, BigEndianGroupsAndReservedProgramHeaders) {
  {
    ElfOutput out("elf32-big", TOV_HAS_SYMS);
    // 12 bytes: one flag word and one index word for each of the two members. The test does not
    // fill it, so the contents must come from the writer.
    tov_section *group = out.section(".group", SEC_GROUP | SEC_LINK_ONCE, 0, 12);
    tov_section *f = out.section(".text.f", kCode, 0, 4);
    tov_section *d = out.section(".data.f", kData, 0, 4);
    tov_symbol *sig = out.symbol("f", f, 0, TOVSYM_GLOBAL | TOVSYM_FUNCTION);
    tov_elf_section_data *gd = tov_elf_section_data_of(group);
    gd->group.id = reinterpret_cast<tov_elf_symbol *>(sig);
    // The group points to its first member and the members form a ring, f to d and back to f, so a
    // walk ends when it meets the first one again.
    gd->next_in_group = f;
    tov_elf_section_data_of(f)->next_in_group = d;
    tov_elf_section_data_of(d)->next_in_group = f;
    tov_elf_section_data_of(f)->group.name = "f";
    tov_elf_section_data_of(d)->group.name = "f";
    out.install_symbols();
    ASSERT_TRUE(out.fill(f, 1));
    ASSERT_TRUE(out.fill(d, 2));
    ASSERT_TRUE(out.finish());
    std::string report = out.readelf("-h -S -g -s --wide");
    EXPECT_EQ(report.find("warning"), std::string::npos) << report;
    EXPECT_NE(report.find("big endian"), std::string::npos);
    EXPECT_NE(report.find("COMDAT group section [    1] `.group' [f] contains 2 sections:"),
              std::string::npos) << report;
    // Link 5 is .symtab. Info 4 is the signature symbol "f", which follows the null entry and
    // three section symbols.
    EXPECT_NE(report.find("  [ 1] .group            GROUP           00000000 000034 00000c 04      5   4  4"),
              std::string::npos) << report;
  }
  {
    ElfOutput out("elf32-pagedlittle", TOV_EXEC_P | TOV_D_PAGED);
    tov_section *text = out.section(".text", kCode, 0x9d001000, 0x10);
    // Reserves room for four headers of 32 bytes, set before fill() because that fixes the layout.
    // One segment needs a header, so three stay spare.
    tov_elf_data(out.f)->program_header_size = 4 * 32;
    ASSERT_TRUE(out.fill(text, 3));
    ASSERT_TRUE(out.finish());
    Elf32 e = out.read();
    EXPECT_EQ(e.u16(44), 1u);  // e_phnum counts the real segment
    for (uint32_t i = 1; i < 4; ++i) EXPECT_EQ(e.u32(52 + 32 * i), PT_NULL) << i;
    EXPECT_EQ(e.u32(52 + 4), 0u);  // the headers lie in the segment
    std::string report = out.readelf();
    EXPECT_EQ(report.find("warning"), std::string::npos) << report;
    // .text sits at offset 0x1000, so the 52 + 128 bytes of headers fit in front of it and the
    // segment covers 0x1000 + 0x10 bytes.
    EXPECT_NE(report.find("  LOAD           0x000000 0x9d000000 0x9d000000 0x01010 0x01010 R E 0x10000"),
              std::string::npos) << report;
  }
}

}  // namespace

namespace {

// Header types and flags chosen from the section's flags.
TEST_F(ElfWrite, HeaderTypesAndFlags) {
  ElfOutput out("elf32-pagedlittle", 0);
  tov_section *was_nobits = out.section(".d", kData, 0x100, 8);
  // Preset against the section's flags: it has contents, so the type must be corrected and the
  // change reported. .b has the same preset but no contents, so it keeps it.
  tov_elf_section_data_of(was_nobits)->this_hdr.sh_type = SHT_NOBITS;
  tov_section *bss = out.section(".b", kBss, 0x200, 8);
  tov_elf_section_data_of(bss)->this_hdr.sh_type = SHT_NOBITS;
  // Not allocated, yet its addresses must be kept: the vma goes to sh_addr and the lma to sh_info.
  tov_section *memory = out.section("__memory__x", SEC_DEBUGGING, 0x1000, 0, 0, 0x9d000000);
  tov_section *strings = out.section(".rodata.str", kData | SEC_MERGE | SEC_STRINGS, 0x300, 8);
  strings->entsize = 1;
  // Like kData but without SEC_DATA, hence no SHF_WRITE in the expected flags.
  tov_section *loaded = out.section(".ro", SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS, 0x400, 4);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(_tov_elf_assign_output_layout(out.f, nullptr));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "warning: section `.d' type changed to PROGBITS\n"),
            std::string::npos);
  struct Case {
    tov_section *s;
    uint32_t type, flags, addr, info, entsize;
  } cases[] = {
      {was_nobits, SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0x100, 0, 0},
      {bss, SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 0x200, 0, 0},
      {memory, SHT_NOTE, 0, 0x1000, 0x9d000000, 0},
      {strings, SHT_PROGBITS, SHF_ALLOC | SHF_WRITE | SHF_MERGE | SHF_STRINGS, 0x300, 0, 1},
      {loaded, SHT_PROGBITS, SHF_ALLOC, 0x400, 0, 0},
  };
  for (const Case &c : cases) {
    const tov_elf_internal_section_header &h = tov_elf_section_data_of(c.s)->this_hdr;
    EXPECT_EQ(h.sh_type, c.type) << c.s->name;
    EXPECT_EQ(h.sh_flags, c.flags) << c.s->name;
    EXPECT_EQ(h.sh_addr, c.addr) << c.s->name;
    EXPECT_EQ(h.sh_info, c.info) << c.s->name;
    EXPECT_EQ(h.sh_entsize, c.entsize) << c.s->name;
  }
}

}  // namespace

namespace {

// Relocations of an executable are written at addresses; consecutive
// relocations share one symbol lookup; an absolute zero needs no symbol.
// Common symbols take their alignment as value.
TEST_F(ElfWrite, RelocationsAndCommonSymbols) {
  ElfOutput out("elf32-pagedlittle", TOV_EXEC_P | TOV_D_PAGED | TOV_HAS_SYMS);
  ASSERT_TRUE(tov_default_set_arch_and_mach(out.f, tov_arch_mips, 0));
  tov_section *text = out.section(".text", kCode | SEC_RELOC, 0x9d001000, 0x10);
  tov_symbol *target = out.symbol("target", text, 8, TOVSYM_GLOBAL | TOVSYM_FUNCTION);
  // For a common symbol the value given here is its size. The written value is the alignment: 6
  // rounds up to 8, while 24 gives 16 and not 32.
  out.symbol("big_common", &tov_com_section, 24, TOVSYM_GLOBAL);
  out.symbol("small_common", &tov_com_section, 6, TOVSYM_GLOBAL);
  out.install_symbols();
  // An absolute symbol of value 0 that is not among the output's symbols. Its relocation must be
  // written with symbol index 0 instead of failing the lookup.
  static tov_symbol zero{};
  zero.section = &tov_abs_section;
  static tov_symbol *zero_slot = &zero;
  static tov_reloc_howto howto{};
  howto.type = 2;
  tov_symbol **target_slot = &out.symbols[0];
  (void)target;
  // The first two share a slot, which exercises the reuse of the last lookup; the third must not
  // inherit its result.
  struct {
    tov_symbol **slot;
    tov_vma address;
  } entries[] = {{target_slot, 0}, {target_slot, 4}, {&zero_slot, 8}};
  auto **relocs = static_cast<tov_reloc_entry **>(tov_pool_zalloc(out.f, 4 * sizeof(void *)));
  for (int i = 0; i < 3; ++i) {
    relocs[i] = static_cast<tov_reloc_entry *>(tov_pool_zalloc(out.f, sizeof(tov_reloc_entry)));
    relocs[i]->symbol_slot = entries[i].slot;
    // Relative to the section here; the report shows it with .text's address added, so 4 becomes
    // 0x9d001004.
    relocs[i]->address = entries[i].address;
    relocs[i]->howto = &howto;
  }
  text->output_relocs = relocs;
  text->reloc_count = 3;
  ASSERT_TRUE(out.fill(text, 0));
  ASSERT_TRUE(out.finish());

  std::string report = out.readelf("-r -s --wide");
  EXPECT_EQ(report.find("warning"), std::string::npos) << report;
  // Info 0x202 is symbol 2, behind the null entry and the section symbol, with type 2. The symbol
  // value is 0x9d001000 + 8.
  expect_lines(report, {
      "9d001000  00000202 R_MIPS_32              9d001008   target + 0",
      "9d001004  00000202 R_MIPS_32              9d001008   target + 0",
      "9d001008  00000002 R_MIPS_32                         0",
      "00000010    24 NOTYPE  GLOBAL DEFAULT   COM big_common",
      "00000008     6 NOTYPE  GLOBAL DEFAULT   COM small_common",
  });
}

}  // namespace

namespace {

// Program headers given by a script: a bss section before data in one
// segment is written as zeros so the data lands at its address; headers
// asked for where there is no room refuse the layout.
TEST_F(ElfWrite, ScriptProgramHeaders) {
  {
    ElfOutput out("elf32-pagedlittle", TOV_EXEC_P | TOV_D_PAGED);
    tov_section *bss = out.section(".bss", kBss, 0xa0000000, 0x20);
    tov_section *data = out.section(".data", kData, 0xa0000020, 0x10);
    // The order in this array is the order inside the segment, with .bss in front of .data.
    tov_section *both[] = {bss, data};
    ASSERT_TRUE(_tov_elf_record_phdr(out.f, PT_LOAD, false, 0, false, 0, false, false, 2, both));
    ASSERT_TRUE(out.fill(data, 0xdd));
    ASSERT_TRUE(out.finish());
    std::string report = out.readelf();
    EXPECT_EQ(report.find("warning"), std::string::npos) << report;
    // File and memory size are both 0x30 because the 0x20 bytes of .bss take up file space here.
    // That puts .data at 0x10020, matching its address.
    expect_lines(report, {
        "  LOAD           0x010000 0xa0000000 0xa0000000 0x00030 0x00030 RW  0x10000",
        "  [ 1] .bss              NOBITS          a0000000 010000 000020 00  WA  0   0  4",
        "  [ 2] .data             PROGBITS        a0000020 010020 000010 00  WA  0   0  4",
    });
    Elf32 e = out.read();
    EXPECT_EQ(e.b[0x1001f], 0);
    EXPECT_EQ(e.b[0x10020], 0xdd);
  }
  {
    ElfOutput out("elf32-pagedlittle", TOV_EXEC_P | TOV_D_PAGED);
    // Only 0x40 bytes lie below this address, while the file header and one program header need 52
    // + 32 = 84 (0x54).
    tov_section *text = out.section(".text", kCode, 0x40, 0x10);
    ASSERT_TRUE(_tov_elf_record_phdr(out.f, PT_LOAD, false, 0, false, 0, true, true, 1, &text));
    tov_set_error(tov_error_no_error);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(_tov_elf_assign_output_layout(out.f, nullptr));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(tov_last_error(), tov_error_bad_value);
    EXPECT_NE(err.find("Not enough room for program headers, try linking with -N"),
              std::string::npos) << err;
  }
}

}  // namespace

namespace {

// The linker's own target writes through the same code with its
// backend's hooks.
TEST_F(ElfWrite, MipsTargetExecutable) {
  ElfOutput out("elf32-tradlittlemips", TOV_EXEC_P | TOV_D_PAGED | TOV_HAS_SYMS);
  ASSERT_TRUE(tov_default_set_arch_and_mach(out.f, tov_arch_mips, 0));
  tov_section *text = out.section(".text", kCode, 0x9d001000, 0x20, 4);
  // Runs at 0xa0000000 but is loaded directly behind .text, at 0x9d001000 + 0x20.
  tov_section *data = out.section(".data", kData, 0xa0000000, 0x10, 2, 0x9d001020);
  out.section(".bss", kBss, 0xa0000010, 0x40, 3);
  out.symbol("_start", text, 0, TOVSYM_GLOBAL | TOVSYM_FUNCTION);
  out.install_symbols();
  tov_store_start_address(out.f, 0x9d001000);
  ASSERT_TRUE(out.fill(text, 0));
  ASSERT_TRUE(out.fill(data, 1));
  ASSERT_TRUE(out.finish());
  std::string report = out.readelf();
  EXPECT_EQ(report.find("warning"), std::string::npos) << report;
  // .bss moves with its address, .data is loaded elsewhere: three segments.
  expect_lines(report, {
      "  LOAD           0x000000 0x9d000000 0x9d000000 0x01020 0x01020 R E 0x10000",
      "  LOAD           0x010000 0xa0000000 0x9d001020 0x00010 0x00010 RW  0x10000",
      "  LOAD           0x010010 0xa0000010 0xa0000010 0x00000 0x00040 RW  0x10000",
      "  Machine:                           MIPS R3000",
  });
}

}  // namespace
