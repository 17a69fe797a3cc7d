// Shared objects added to a MIPS link table: the definitions, versions and
// weak aliases they bring, the DT_NEEDED entries of the output, the undo of
// an unused --as-needed library, and crafted shared objects whose counts
// and indices are refused before use.  Shared objects are made at test
// time with ld.lld (well-formed ones; only as inputs) and yaml2obj
// (crafted ones).  The dynamic sections exist already, as the first
// regular object of a dynamic link makes them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "tests/unit/case_name.h"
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
#include "mips_test_util.h"

namespace {

// Values of the notice calls that came without a symbol entry, in call order. The list is global
// and so outlives a test; SetUp empties it, or one test would see the values of the test before
// it.
std::vector<int> g_notices;
// Keeps the value of a call whose entry is null and lets calls about a single symbol pass
// unrecorded, so the expected lists stay short however many symbols a library has.
bool cb_notice(tov_link_info *, tov_link_hash_entry *entry, tov *, tov_section *, uint32_t value,
               uint32_t, const char *) {
  if (entry == nullptr) g_notices.push_back(static_cast<int>(value));
  return true;
}
tov_link_callbacks callbacks_with_notice() {
  // The braces value-initialise the callbacks that the tests do not set, instead of leaving them
  // with stray pointers.
  tov_link_callbacks cb{};
  cb.notice = cb_notice;
  return cb;
}
// At namespace scope because info.callbacks holds a pointer to it for the whole of a test.
const tov_link_callbacks kCallbacks = callbacks_with_notice();

// Asks the shell once per process: -1 means not asked yet, then 0 or 1 is kept. The commands are
// joined with &&, so one absent tool is enough to make the answer 0.
bool have_lld() {
  static int have = -1;
  if (have < 0)
    have = std::system("command -v ld.lld >/dev/null 2>&1 && command -v llvm-mc >/dev/null 2>&1 && "
                       "command -v yaml2obj >/dev/null 2>&1") == 0;
  return have == 1;
}

// Fixture that sets up by hand what a dynamic link has ready when its first shared object arrives:
// an output, a descriptor holding the dynamic sections, and a link hash table. A test makes files
// with the helpers, passes them to open() and then add(), and looks at the table through elf(),
// table() and needed_tags().
class ElfSharedAddTest : public ::testing::Test {
 protected:
  // Temporary directory for the files of one test. Empty means that SetUp skipped, which TearDown
  // relies on.
  std::string dir;
  tov_link_info info{};
  tov *out = nullptr, *dynobj = nullptr;
  // A deque, because push_back leaves the strings already in it where they are. In a vector a
  // reallocation could move them and leave the opened descriptors with dangling name pointers.
  std::deque<std::string> paths;
  // Descriptors that TearDown has to close, in the order they were opened.
  std::vector<tov *> opened;
  tov_error_handler_fn old_handler = nullptr;

  void SetUp() override {
    // GTEST_SKIP returns from SetUp here, before anything is created or installed, but TearDown
    // still runs.
    if (!have_lld()) GTEST_SKIP() << "ld.lld, llvm-mc or yaml2obj missing";
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/elflink_shared.XXXXXX";
    dir = mkdtemp(tmpl);
    mips_test::messages().clear();
    g_notices.clear();
    old_handler = tov_install_error_handler(mips_test::capture_error);
    out = new_mips_elf_output("out");
    dynobj = new_mips_elf_output("dynobj");
    ASSERT_TRUE(out && dynobj);
    info.output = out;
    info.executable = 1;
    info.callbacks = &kCallbacks;
    // The table comes from the output's target, so out has to exist first. table() reaches it
    // through info, so the lines that fill in dynobj must follow this one.
    info.hash = out->target->create_link_hash_table(out);
    ASSERT_NE(info.hash, nullptr);
    table()->dynamic_object = dynobj;
    // The section starts without entries; those that needed_tags() reads later are put there by
    // add().
    ASSERT_NE(tov_append_section_with_flags(dynobj, ".dynamic",
                                            SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS |
                                                SEC_IN_MEMORY | SEC_LINKER_CREATED),
              nullptr);
    table()->dynamic_sections_created = true;
  }
  void TearDown() override {
    // After a skip the other members still have their initial null values. Going on would install
    // the null old_handler in place of the real one.
    if (dir.empty()) return;
    // Inputs are closed newest first, while the table and the output still exist. The table goes
    // next, since freeing it calls through out->target, and the two descriptors made in SetUp go
    // last.
    for (auto it = opened.rbegin(); it != opened.rend(); ++it) tov_close_no_write(*it);
    if (info.hash != nullptr) out->target->free_link_hash_table(info.hash);
    _tov_free_descriptor(dynobj);
    _tov_free_descriptor(out);
    tov_install_error_handler(old_handler);
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  tov_elf_link_hash_table *table() { return tov_elf_hash_table_of(&info); }

  std::string write(const std::string &name, const std::string &text) {
    std::string p = dir + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file. The tool that runs next therefore reads the whole text.
    std::ofstream(p) << text;
    return p;
  }
  // An object assembled from `source`.
  std::string assemble(const std::string &name, const std::string &source) {
    // The source goes to name.s and the object to name itself. A failing assembler marks the test
    // as failed but does not stop it, and the path is returned either way.
    std::string s = write(name + ".s", source), o = dir + "/" + name;
    EXPECT_EQ(std::system(("llvm-mc -triple=mipsel -filetype=obj '" + s + "' -o '" + o + "'").c_str()), 0);
    return o;
  }
  // A shared object linked by ld.lld from `source` (and `extra` options).
  std::string shared(const std::string &name, const std::string &source,
                     const std::string &extra = "") {
    // The library's name is the stem of the other files: libx.so gives libx.so.o.s, then
    // libx.so.o, then libx.so. Two libraries in one test need different file names even when they
    // share a soname.
    std::string o = assemble(name + ".o", source), so = dir + "/" + name;
    EXPECT_EQ(std::system(("cd '" + dir + "' && ld.lld -shared -m elf32ltsmip " + extra + " '" + o +
                           "' -o '" + so + "'")
                              .c_str()),
              0);
    return so;
  }
  // Unlike shared(), this can write objects that a linker would not produce, such as wrong counts
  // and indices. The YAML is printed when yaml2obj rejects it.
  std::string yaml(const std::string &name, const std::string &text) {
    std::string y = write(name + ".yaml", text), o = dir + "/" + name;
    EXPECT_EQ(std::system(("yaml2obj '" + y + "' -o '" + o + "'").c_str()), 0) << text;
    return o;
  }
  // Opens and recognises `path`, which joins the link's inputs.
  tov *open(const std::string &path, uint32_t dyn_class = 0) {
    // The path is stored first and opened from its stored copy, so the pointer given to
    // tov_open_read stays valid until the fixture is destroyed.
    paths.push_back(path);
    tov *f = tov_open_read(paths.back().c_str(), "elf32-tradlittlemips");
    if (f == nullptr) return nullptr;
    // Recorded before recognition, so that a file whose format is refused is still closed by
    // TearDown.
    opened.push_back(f);
    if (!tov_recognize_format(f, tov_format_object)) return nullptr;
    // Walks the links themselves, not the objects, so an empty list needs no special case: tail
    // then points at info.inputs. Appending at the end keeps the inputs in the order of the open()
    // calls.
    tov **tail = &info.inputs;
    while (*tail != nullptr) tail = &(*tail)->next_input;
    *tail = f;
    // Set before add(), which acts on it. The tests pass 1 for an --as-needed library; 0 leaves
    // the class as recognition left it.
    if (dyn_class != 0) tov_elf_store_dynamic_library_class(f, dyn_class);
    return f;
  }
  // Adds the symbols of one input through its own target. False means refused, with the reason in
  // tov_get_error().
  bool add(tov *f) { return f->target->add_symbols_to_link(f, &info); }
  // Looks a name up without creating it, so null means that the table has no such entry. With
  // follow false the entry itself comes back and not the one it stands for, which is how a warning
  // entry can be seen. The cast needs the generic entry to be the first member of the ELF entry.
  tov_elf_link_hash_entry *elf(const char *name, bool follow = true) {
    return reinterpret_cast<tov_elf_link_hash_entry *>(
        tov_link_hash_lookup(info.hash, name, false, false, follow));
  }
  // The DT_NEEDED names of the output's .dynamic, in order.
  std::vector<std::string> needed_tags() {
    std::vector<std::string> names;
    tov_section *s = tov_linker_created_section_by_name(dynobj, ".dynamic");
    // A 32-bit dynamic entry is 8 bytes, a 4-byte tag and a 4-byte value. With size 16 the loop
    // reads offsets 0 and 8 and stops, because 16 + 8 is past the end. Null contents mean that
    // nothing was added yet, and the result is empty.
    for (uint64_t at = 0; s->contents != nullptr && at + 8 <= s->size; at += 8) {
      tov_elf_internal_dynamic d;
      tov_elf32_swap_dynamic_in(dynobj, s->contents + at, &d);
      if (d.d_tag != TOV_DT_NEEDED) continue;
      // At this stage d_val is an index into the array of the string table being built, not a byte
      // offset into a finished .dynstr.
      tov_elf_strtab_entry *e = table()->dynamic_strings->array[d.d_val];
      names.push_back(e->root.string);
    }
    return names;
  }
};

// References all five names and defines none of them, so they are undefined in the table until the
// library is added.
const char kMain[] =
    "  .text\n  .globl main\nmain:\n  jal f\n  nop\n  jal vfun\n  nop\n"
    "  lui $2, %hi(strong)\n  lui $3, %hi(weakone)\n  lui $4, %hi(old)\n";

// f@@V1, strong@@V2, a weak alias of strong, vfun@@V2, a hidden old@V1
// and a reference to dep_ref of libdep.so.
const char kLib[] =
    "  .text\n  .globl f\n  .type f,@function\nf: jr $ra\n  nop\n"
    "  .globl vfun\n  .type vfun,@function\nvfun: jr $ra\n  nop\n"
    "  .globl old_impl\n  .type old_impl,@function\nold_impl: jr $ra\n  nop\n"
    "  .symver old_impl, old@V1\n"
    "  .data\n  .word dep_ref\n  .globl strong\n  .type strong,@object\n  .size strong,4\nstrong: .word 1\n"
    "  .weak weakone\n  .type weakone,@object\n  .size weakone,4\n  .set weakone, strong\n"
    "  .weak lonely\n  .type lonely,@object\n  .size lonely,4\nlonely: .word 2\n";
// The local: * line hides names that are not listed, such as old_impl, so old@V1 is the one name
// under which that function is exported.
const char kMap[] =
    "V1 { global: f; old; local: *; };\nV2 { global: vfun; strong; weakone; lonely; } V1;\n";

class ElfSharedVersionsTest : public ElfSharedAddTest {
 protected:
  std::string dep_library() {
    // With the soname set, a library linked against this file records libdep.so as its need and
    // not the path in the temporary directory.
    return shared("libdep.so",
                   "  .text\n  .globl dep_ref\n  .type dep_ref,@function\ndep_ref: jr $ra\n  nop\n",
                  "-soname libdep.so");
  }
};

TEST_F(ElfSharedVersionsTest, DefinitionsVersionsAndTheNeededEntry) {
  std::string dep = dep_library();
  std::string lib = shared("libx.so", kLib,
                           "-soname libx.so --version-script " + write("v.map", kMap) + " " + dep);
  tov *main = open(assemble("main.o", kMain));
  tov *x = open(lib);
  ASSERT_TRUE(main && x);
  // main goes first, so that its references are waiting in the table when the library's
  // definitions arrive.
  ASSERT_TRUE(add(main)) << tov_errmsg(tov_get_error());
  ASSERT_TRUE(add(x)) << tov_errmsg(tov_get_error()) << mips_test::all_messages();

  // base@@VER answers base and base@VER; its version is recorded.
  tov_elf_link_hash_entry *f = elf("f");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f, elf("f@@V1"));
  EXPECT_EQ(f, elf("f@V1"));
  EXPECT_EQ(f->generic.type, tov_link_hash_defined);
  EXPECT_EQ(f->shared_def, 1u);
  // The reference is main's jal and the definition is the library's. A symbol shared between the
  // two sides like this needs a place among the dynamic symbols, and -1 would mean it has none.
  EXPECT_EQ(f->regular_ref, 1u);
  EXPECT_NE(f->dynamic_index, -1);
  ASSERT_NE(f->version_info, nullptr);
  EXPECT_STREQ(static_cast<tov_elf_internal_verdef *>(f->version_info)->vd_nodename, "V1");
  // A shared definition's value is relative to its section.
  EXPECT_EQ(f->generic.def_value, 0u);
  // A hidden version gets one '@' and no shorter names.
  tov_elf_link_hash_entry *old = elf("old@V1");
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->shared_def, 1u);
  // main refers to plain old, and the library offers just the hidden old@V1, so that reference
  // stays undefined.
  EXPECT_EQ(elf("old")->generic.type, tov_link_hash_undefined);
  // The shared object's reference.
  EXPECT_EQ(elf("dep_ref")->shared_ref, 1u);

  // Weak data symbols find the strong definition at their address.
  tov_elf_link_hash_entry *weak = elf("weakone");
  ASSERT_NE(weak, nullptr);
  EXPECT_EQ(weak->weak_alias, elf("strong"));
  // lonely is weak too, but no strong symbol lies at its address, so it gets no alias.
  EXPECT_EQ(elf("lonely")->weak_alias, nullptr);

  // Its needed name, its own needs, its DT_NEEDED entry, no sections.
  EXPECT_STREQ(tov_elf_needed_name(x), "libx.so");
  tov_elf_needed_entry *needed = tov_elf_needed_list(x, &info);
  ASSERT_NE(needed, nullptr);
  EXPECT_STREQ(needed->name, "libdep.so");
  EXPECT_EQ(needed->owner, x);
  EXPECT_EQ(needed->next, nullptr);
  // libdep.so is a need of libx.so and stays on that library's own list; the output names just the
  // library that was added to the link.
  EXPECT_EQ(needed_tags(), (std::vector<std::string>{"libx.so"}));
  EXPECT_EQ(x->sections, nullptr);
  ASSERT_NE(table()->loaded_list, nullptr);
  // New inputs go to the front of the list: main was added before x, yet x is the head.
  EXPECT_EQ(table()->loaded_list->file, x);
  EXPECT_TRUE(mips_test::messages().empty()) << mips_test::all_messages();
}

// Two different files carry the soname libs.so. Adding the second succeeds but brings nothing in;
// t, which it alone defines, shows whether its symbols were read.
TEST_F(ElfSharedAddTest, SonameTwiceAddsOnce) {
  std::string a = shared("libs_a.so", "  .data\n  .globl s\ns: .word 1\n", "-soname libs.so");
  std::string b = shared("libs_b.so", "  .data\n  .globl s\n  .globl t\ns: .word 1\nt: .word 2\n",
                         "-soname libs.so");
  tov *first = open(a), *second = open(b);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(add(first)) << tov_errmsg(tov_get_error());
  ASSERT_TRUE(add(second)) << tov_errmsg(tov_get_error());
  EXPECT_EQ(needed_tags(), (std::vector<std::string>{"libs.so"}));
  EXPECT_NE(elf("s"), nullptr);
  EXPECT_EQ(elf("t"), nullptr);
  EXPECT_EQ(table()->loaded_list->file, first);
  EXPECT_EQ(table()->loaded_list->next, nullptr);
}

// The bytes of every entry of the table, by name.
std::vector<std::string> table_image(tov_link_info *info) {
  // Copies entry_size raw bytes of each entry, chain pointers included, so a changed flag, a moved
  // entry or a reordered bucket makes two images differ. The name in front tells which entry it
  // was.
  std::vector<std::string> image;
  tov_hash_table *ht = &info->hash->table;
  for (uint32_t i = 0; i < ht->size; ++i)
    for (tov_hash_entry *p = ht->buckets[i]; p != nullptr; p = p->next)
      image.push_back(std::string(p->string) + ":" +
                      std::string(reinterpret_cast<const char *>(p), ht->entry_size));
  return image;
}

TEST_F(ElfSharedAddTest, UnusedAsNeededLibraryLeavesTheTableAsBefore) {
  // The library references main's f and defines g, which nobody uses.
  std::string lib = shared("libu.so",
                           "  .text\n  .globl g\n  .type g,@function\ng: jr $ra\n  nop\n"
                           "  .data\n  .globl gd\ngd: .word f\n",
                           "-soname libu.so");
  // f gives the library something to refer to, a mark that has to be undone. The undefined h keeps
  // the list of undefined symbols from being empty and is what libh.so satisfies later.
  tov *main = open(assemble("main.o",
                            "  .text\n  .globl f\n  .type f,@function\nf: jal h\n  nop\n"));
  tov *u = open(lib, 1);
  ASSERT_TRUE(main && u);
  ASSERT_TRUE(add(main)) << tov_errmsg(tov_get_error());
  // Taken after main and before the library, this is the state that add(u) must restore. The image
  // covers the entries; the counts and the two undefs pointers live outside them and are saved
  // separately.
  const std::vector<std::string> before = table_image(&info);
  const uint32_t count = info.hash->table.count, dynamic = table()->dynamic_symbol_count;
  const tov_link_hash_entry *undefs = info.hash->undefs, *tail = info.hash->undefs_tail;
  ASSERT_TRUE(add(u)) << tov_errmsg(tov_get_error());
  EXPECT_EQ(table_image(&info), before);
  EXPECT_EQ(info.hash->table.count, count);
  EXPECT_EQ(table()->dynamic_symbol_count, dynamic);
  EXPECT_EQ(info.hash->undefs, undefs);
  EXPECT_EQ(info.hash->undefs_tail, tail);
  EXPECT_EQ(elf("g"), nullptr);
  EXPECT_EQ(elf("f")->shared_ref, 0u);
  EXPECT_TRUE(needed_tags().empty());
  // The dropped library keeps its class 1, while a used one has it cleared to 0, as libh.so shows
  // below.
  EXPECT_EQ(tov_elf_dynamic_library_class(u), 1u);
  ASSERT_NE(table()->loaded_list, nullptr);
  EXPECT_EQ(table()->loaded_list->file, main);
  // Both libraries start with a notice of 0. The second value tells the outcome: 1 for libu.so,
  // which was dropped, and 2 for libh.so, which stays.
  EXPECT_EQ(g_notices, (std::vector<int>{0, 1}));

  // A used one becomes needed and stays.
  std::string used = shared("libh.so", "  .text\n  .globl h\n  .type h,@function\nh: jr $ra\n  nop\n",
                            "-soname libh.so");
  tov *hl = open(used, 1);
  ASSERT_TRUE(add(hl)) << tov_errmsg(tov_get_error());
  EXPECT_EQ(needed_tags(), (std::vector<std::string>{"libh.so"}));
  EXPECT_EQ(tov_elf_dynamic_library_class(hl), 0u);
  EXPECT_EQ(elf("h")->shared_def, 1u);
  EXPECT_NE(elf("h")->dynamic_index, -1);
  EXPECT_EQ(g_notices, (std::vector<int>{0, 1, 0, 2}));
}

TEST_F(ElfSharedAddTest, NeedsOfAnUnusedAsNeededLibraryAreNobodys) {
  // libc.so refers to b without naming libb.so; the unused --as-needed
  // liba.so names it, but is not in the link: libb.so becomes needed.
  std::string b = shared("libb.so", "  .data\n  .globl b\nb: .word 0\n", "-soname libb.so");
  std::string a = shared("liba.so", "  .data\n  .globl a\na: .word b\n", "-soname liba.so " + b);
  // Linked without libb.so on the command line, so its reference to b is left undefined and it
  // records no need for libb.so.
  std::string c = shared("libc.so", "  .data\n  .globl c\nc: .word b\n", "-soname libc.so");
  tov *lc = open(c), *la = open(a, 1), *lb = open(b, 1);
  ASSERT_TRUE(lc && la && lb);
  // The && operators add the three from left to right, and the order matters: the reference from
  // libc.so must be in the table before libb.so is judged, and liba.so must have been dropped by
  // then.
  ASSERT_TRUE(add(lc) && add(la) && add(lb)) << tov_errmsg(tov_get_error());
  EXPECT_EQ(needed_tags(), (std::vector<std::string>{"libc.so", "libb.so"}));
  EXPECT_EQ(elf("b")->shared_def, 1u);
}

TEST_F(ElfSharedAddTest, ReferenceToALibraryOnlyAnotherNeedsFails) {
  std::string lib = shared("libn.so", "  .text\n  .globl n\n  .type n,@function\nn: jr $ra\n  nop\n",
                           "-soname libn.so");
  tov *main = open(assemble("main.o", "  .text\n  jal n\n  nop\n"));
  // With these class bits the library may not satisfy main's jal n by itself: add() fails and
  // reports the object holding the reference and the library defining the symbol.
  tov *n = open(lib, 2 | 4 | 8);
  ASSERT_TRUE(main && n);
  ASSERT_TRUE(add(main));
  EXPECT_FALSE(add(n));
  EXPECT_EQ(tov_get_error(), tov_error_invalid_operation);
  const std::string where = dir + "/";
  EXPECT_EQ(mips_test::messages(),
            (std::vector<std::string>{
                where + "main.o: undefined reference to symbol 'n'",
                "note: 'n' is defined in DSO " + where +
                    "libn.so so try adding it to the linker command line"}));
}

TEST_F(ElfSharedAddTest, SharedObjectInARelocatableLinkIsRefused) {
  tov *s = open(shared("libr.so", "  .data\n  .globl r\nr: .word 0\n"));
  ASSERT_NE(s, nullptr);
  // The fixture sets up an executable link, so both flags are changed to describe one consistent
  // kind of output.
  info.relocatable = 1;
  info.executable = 0;
  EXPECT_FALSE(add(s));
  EXPECT_EQ(tov_get_error(), tov_error_invalid_operation);
}

TEST_F(ElfSharedAddTest, ManyWeakAliasesCostNLogN) {
  // 20,000 strong definitions with a weak alias each.
  std::string src = "  .data\n";
  // Large enough to expose a quadratic search: comparing each weak name with each strong one would
  // take 20,000 x 20,000 = 400 million steps.
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    std::string s = "s" + std::to_string(i), w = "w" + std::to_string(i);
    src += "  .globl " + s + "\n  .type " + s + ",@object\n  .size " + s + ",4\n" + s +
           ": .word 0\n  .weak " + w + "\n  .type " + w + ",@object\n  .size " + w +
           ",4\n  .set " + w + ", " + s + "\n";
  }
  tov *lib = open(shared("libmany.so", src, "-soname libmany.so"));
  ASSERT_NE(lib, nullptr);
  // clock() counts the processor time of this process, so the assembler and linker runs, which are
  // over by now, do not enter into the limit.
  const clock_t start = clock();
  ASSERT_TRUE(add(lib)) << tov_errmsg(tov_get_error());
  const double seconds = double(clock() - start) / CLOCKS_PER_SEC;
  // Samples both ends and the middle: 0, 1, 10000 and 19999. The strong symbols lie 4 bytes apart,
  // so each weak one has exactly one strong symbol at its address.
  for (int i : {0, 1, n / 2, n - 1}) {
    std::string s = "s" + std::to_string(i), w = "w" + std::to_string(i);
    ASSERT_NE(elf(w.c_str()), nullptr);
    EXPECT_EQ(elf(w.c_str())->weak_alias, elf(s.c_str())) << w;
  }
  EXPECT_LT(seconds, 2.0);
}

TEST_F(ElfSharedAddTest, DefaultImportedVersionIsTheLibraryName) {
  tov *lib = open(shared("libd.so", "  .data\n  .globl s\ns: .word 1\n", "-soname libd.so"));
  ASSERT_NE(lib, nullptr);
  // The library has no version script, so its symbols carry no version of their own. With this
  // flag its soname takes that place, and s answers to the same three forms as a symbol with a
  // real default version.
  info.default_imported_symver = 1;
  ASSERT_TRUE(add(lib)) << tov_errmsg(tov_get_error());
  ASSERT_NE(elf("s@@libd.so"), nullptr);
  EXPECT_EQ(elf("s"), elf("s@@libd.so"));
  EXPECT_EQ(elf("s@libd.so"), elf("s@@libd.so"));
}

TEST_F(ElfSharedAddTest, WarningSectionAboutADefinedSymbolIsIgnored) {
  // Builds a library with a warning section for a and one for b; the symbol is named by what
  // follows .gnu.warning. in the section name.
  auto library = [&](const char *name) {
    return open(yaml(name,
                     "--- !ELF\nFileHeader: { Class: ELFCLASS32, Data: ELFDATA2LSB, Type: ET_DYN, "
                     "Machine: EM_MIPS, Flags: [ EF_MIPS_ARCH_32 ] }\nSections:\n"
                     "  - { Name: .gnu.warning.a, Type: SHT_PROGBITS, Content: '686900' }\n"
                     "  - { Name: .gnu.warning.b, Type: SHT_PROGBITS, Content: '686900' }\n"
                     "DynamicSymbols:\n  - { Name: a, Binding: STB_GLOBAL }\n"));
  };
  tov *main = open(assemble("main.o", "  .data\n  .globl a\na: .word 0\n"));
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(add(main));
  tov *lib = library("libw.so");
  ASSERT_NE(lib, nullptr);
  // Fetched before add(), because an added shared object ends with an empty section list and a
  // later search by name would not find it.
  tov_section *wa = tov_section_by_name(lib, ".gnu.warning.a");
  ASSERT_NE(wa, nullptr);
  ASSERT_TRUE(add(lib)) << tov_errmsg(tov_get_error());
  // a is defined: nothing to warn about; b is not: it becomes a warning.
  EXPECT_EQ(wa->size, 0u);
  // follow is false here so that a warning entry would show itself instead of the symbol behind
  // it.
  EXPECT_EQ(elf("a", false)->generic.type, tov_link_hash_defined);
  ASSERT_NE(elf("b", false), nullptr);
  EXPECT_EQ(elf("b", false)->generic.type, tov_link_hash_warning);
}

// ---------------------------------------------------------------------
// Crafted shared objects.

// A MIPS shared object with .data at 0x1000, two dynamic symbols a and b,
// the given .gnu.version entries and two version definitions (1 the
// base, 2 "V1"); `extra` adds or replaces section lines.
std::string crafted(const std::string &versym, const std::string &extra = "",
                    const std::string &symbols = "") {
  // versym needs one entry per dynamic symbol, counting the null symbol at index 0: "0, 1, 2"
  // gives a version 1 and b version 2. The default symbols lie at 0x1000 and 0x1004, inside the 16
  // bytes of .data.
  return "--- !ELF\nFileHeader: { Class: ELFCLASS32, Data: ELFDATA2LSB, Type: ET_DYN, "
         "Machine: EM_MIPS, Flags: [ EF_MIPS_ARCH_32 ] }\nSections:\n"
         "  - { Name: .data, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC, SHF_WRITE ], Address: 0x1000, "
         "Size: 16 }\n"
         "  - { Name: .gnu.version, Type: SHT_GNU_versym, Flags: [ SHF_ALLOC ], Link: .dynsym, "
         "AddressAlign: 2, Entries: [ " +
         versym +
         " ] }\n"
         "  - Name: .gnu.version_d\n    Type: SHT_GNU_verdef\n    Flags: [ SHF_ALLOC ]\n"
         "    Link: .dynstr\n    AddressAlign: 4\n    Info: 2\n    Entries:\n"
         "      - { Version: 1, Flags: 1, VersionNdx: 1, Hash: 0, Names: [ libc.so ] }\n"
         "      - { Version: 1, Flags: 0, VersionNdx: 2, Hash: 0, Names: [ V1 ] }\n" +
         extra + "DynamicSymbols:\n" +
         (symbols.empty()
              ? "  - { Name: a, Type: STT_OBJECT, Section: .data, Value: 0x1000, Size: 4, "
                "Binding: STB_GLOBAL }\n"
                "  - { Name: b, Type: STT_OBJECT, Section: .data, Value: 0x1004, Size: 4, "
                "Binding: STB_GLOBAL }\n"
              : symbols);
}

// Changes the count and leaves the two entries alone. Two definitions with one name each take 2 x
// (20 + 8) = 56 bytes, while 40 would need at least 800. The searched text must match the line in
// crafted() exactly, or find() returns npos and replace() throws.
std::string with_verdef_count(std::string yaml, int count) {
  const std::string from = "    Info: 2\n";
  yaml.replace(yaml.find(from), from.size(), "    Info: " + std::to_string(count) + "\n");
  return yaml;
}

struct CraftedCase {
  // Used both as the file name and in the test name, so it must be unique in the table and made of
  // letters, digits and underscores.
  const char *name;
  std::string yaml;
  bool accepted;
  // Compared when the row is refused; accepted rows put tov_error_no_error here as a filler.
  tov_error error;
  std::string message;  // after "<file>: ", empty for none
};

// Each row runs as a test of its own, with a new hash table, so a refused object cannot affect the
// next row.
class ElfSharedCrafted : public ElfSharedAddTest,
                         public ::testing::WithParamInterface<CraftedCase> {};

TEST_P(ElfSharedCrafted, Row) {
  const CraftedCase &c = GetParam();
  tov *so = open(yaml(std::string(c.name) + ".so", c.yaml));
  // Recognition must succeed in every row, so that the refusal under test comes from add() and not
  // from opening the file.
  ASSERT_NE(so, nullptr);
  const bool ok = add(so);
  EXPECT_EQ(ok, c.accepted) << tov_errmsg(tov_get_error());
  if (!c.accepted) {
    EXPECT_EQ(tov_get_error(), c.error);
  }
  const std::string where = dir + "/" + c.name + ".so: ";
  if (c.message.empty())
    EXPECT_TRUE(mips_test::messages().empty()) << mips_test::all_messages();
  else
    EXPECT_EQ(mips_test::messages(), (std::vector<std::string>{where + c.message}));
}

// The messages follow from the numbers in the rows. Two version entries stand against three
// symbols, the null one included; version 9 is above the highest definition, 2; version 3 on the
// undefined u has no needed version to match; and StName 0x7000 is 28672, far past a 16-byte
// .dynstr.
const CraftedCase kCrafted[] = {
    {"good", crafted("0, 1, 2"), true, tov_error_no_error, ""},
    // A .gnu.version of another size than the dynamic symbols: versions
    // dropped with a warning, the symbols still come in.
    {"short_versym", crafted("0, 1"), true, tov_error_no_error,
     "version count (2) does not match symbol count (3)"},
    {"bad_version", crafted("0, 1, 9"), false, tov_error_bad_value, "b: invalid version 9 (max 2)"},
    {"bad_needed_version",
     crafted("0, 1, 3", "",
             "  - { Name: a, Type: STT_OBJECT, Section: .data, Value: 0x1000, Size: 4, "
             "Binding: STB_GLOBAL }\n  - { Name: u, Binding: STB_GLOBAL }\n"),
     false, tov_error_bad_value, "u: invalid needed version 3"},
    // More version definitions than the section can hold.
    {"verdef_count", with_verdef_count(crafted("0, 1, 2"), 40), false, tov_error_bad_value, ""},
    // A symbol name past the end of .dynstr.
    {"name_offset",
     crafted("0, 1, 2", "",
             "  - { Name: a, Type: STT_OBJECT, Section: .data, Value: 0x1000, Size: 4, "
             "Binding: STB_GLOBAL }\n  - { Name: b, StName: 0x7000, Section: .data, "
             "Binding: STB_GLOBAL }\n"),
     false, tov_error_bad_value, "invalid string offset 28672 >= 16 for section `.dynstr'"},
};
INSTANTIATE_TEST_SUITE_P(Table, ElfSharedCrafted, ::testing::ValuesIn(kCrafted),
                         case_named_by<&CraftedCase::name>{});

}  // namespace
