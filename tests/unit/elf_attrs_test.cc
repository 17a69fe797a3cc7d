// Object attributes: the `.gnu.attributes` reader over a table of
// well-formed and hostile sections, the set operations and their sorted
// list, copying, the compatibility check of tag 32, and the exact bytes
// the writer gives.  One test reads an object assembled by llvm-mc through
// the ELF reader (skipped without the tool).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "tov/elf-attrs.h"
#include "tov/elf.h"
#include "tov/format.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "mips_test_util.h"

namespace {

using bytes = std::vector<uint8_t>;

// A descriptor with ELF data to hold attributes.
struct attr_file {
  std::string path;
  tov *f = nullptr;
  tov_section *section = nullptr;
  // The default target stores its length words little-endian; a test that needs the other byte
  // order passes another target name.
  explicit attr_file(const char *target = "elf32-tradlittlemips") {
    char tmpl[] = "/tmp/elf_attrs_XXXXXX";
    // mkstemp creates the file to reserve a unique name. The descriptor is closed at once because
    // tov_open_write opens the file again by its path.
    int fd = mkstemp(tmpl);
    close(fd);
    path = tmpl;
    f = tov_open_write(path.c_str(), target);
    EXPECT_NE(f, nullptr);
    EXPECT_TRUE(tov_establish_format(f, tov_format_object));
    // The section gets no contents of its own. It is handed to the parser beside the bytes, and
    // its name is the one the warnings quote.
    section = tov_new_section(f, ".gnu.attributes");
  }
  ~attr_file() {
    tov_close_no_write(f);
    std::remove(path.c_str());
  }
  // Calls add up: a second parse on the same file merges into the attributes already there, which
  // the test with two sections relies on.
  void parse(const bytes &b) { _tov_elf_parse_attribute_contents(f, section, b.data(), b.size()); }
  // The size must be asked for first, since the writer accepts only a buffer of exactly that
  // length. With no attribute to write the result is empty, without even the format byte.
  bytes write() {
    bytes out(tov_elf_obj_attr_section_size(f));
    EXPECT_TRUE(tov_elf_set_obj_attr_contents(f, out.data(), out.size()));
    return out;
  }
};

// Every attribute of a file that has a type, as "tag=number" /
// "tag='text'" / "tag=number,'text'", known tags first, vendor by vendor.
std::string dump(const tov *f) {
  const tov_elf_obj_data *d = tov_elf_data(f);
  std::string s;
  // The type bits decide what is printed. A number alone gives "4=2", a string alone "5='abc'",
  // and both bits together give "32=1,'gnu'".
  auto one = [&](int vendor, uint32_t tag, const tov_elf_obj_attribute &a) {
    if (a.type == 0) return;
    if (!s.empty()) s += ";";
    if (vendor == TOV_OBJ_ATTR_PROC) s += "proc:";
    s += std::to_string(tag) + "=";
    if (a.type & TOV_ATTR_TYPE_INT) s += std::to_string(a.i);
    if ((a.type & TOV_ATTR_TYPE_INT) && (a.type & TOV_ATTR_TYPE_STR)) s += ",";
    // A null string prints like an empty one, so the dump cannot tell the two apart.
    if (a.type & TOV_ATTR_TYPE_STR) s += "'" + std::string(a.s ? a.s : "") + "'";
  };
  for (int v = 0; v < TOV_OBJ_ATTR_VENDORS; ++v) {
    // Known tags sit in an array indexed by tag and higher ones in a linked list. The list is
    // printed in its own order, not sorted here, so a wrongly ordered list shows up in the
    // comparison.
    for (uint32_t t = 1; t < TOV_OBJ_ATTR_KNOWN; ++t) one(v, t, tov_elf_known_obj_attr(d, v, t));
    for (const tov_elf_obj_attribute_list *l = d->other_obj_attributes[v]; l; l = l->next)
      one(v, l->tag, l->attr);
  }
  return s;
}

// Least significant byte first: 15 becomes 0f 00 00 00.
void le32(bytes *b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(uint8_t(v >> (8 * i)));
}
// Most significant byte first: 15 becomes 00 00 00 0f.
void be32(bytes *b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b->push_back(uint8_t(v >> (8 * i)));
}
void append(bytes *b, const bytes &more) { b->insert(b->end(), more.begin(), more.end()); }
// Unlike the overload for bytes, this one adds the terminating NUL. Cases that need an
// unterminated name pass bytes instead.
void append(bytes *b, const std::string &text) {
  b->insert(b->end(), text.begin(), text.end());
  b->push_back(0);
}

// A vendor subsection with one file-scope sub-subsection of `attrs`.
bytes vendor(const std::string &name, const bytes &attrs, bool big = false) {
  bytes b;
  auto word = big ? be32 : le32;
  // The outer length counts its own four bytes, the name with its NUL, the scope byte, the inner
  // size word and the attributes. For "gnu" with {4, 2} that is 4 + 3 + 1 + 1 + 4 + 2 = 15.
  word(&b, uint32_t(4 + name.size() + 1 + 1 + 4 + attrs.size()));
  append(&b, name);
  b.push_back(1);
  // The inner size starts counting at the scope byte and includes itself, so two attribute bytes
  // give 1 + 4 + 2 = 7.
  word(&b, uint32_t(1 + 4 + attrs.size()));
  append(&b, attrs);
  return b;
}
bytes section(const std::vector<bytes> &subsections) {
  // The format byte stands once at the front and the subsections follow without padding. With one
  // "gnu" subsection the scope byte is therefore at offset 9, the inner size at 10 and the first
  // tag at 14 (0xe).
  bytes b{'A'};
  for (const bytes &s : subsections) append(&b, s);
  return b;
}
bytes str(const std::string &s) {
  bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}
bytes cat(std::initializer_list<bytes> parts) {
  bytes b;
  for (const bytes &p : parts) append(&b, p);
  return b;
}

struct ElfAttrs : testing::Test {
  tov_error_handler_fn old_handler = nullptr;
  void SetUp() override {
    // Messages are collected in a list shared by the tests, so leftovers of an earlier test must
    // go before the handler is installed.
    mips_test::messages().clear();
    old_handler = tov_install_error_handler(mips_test::capture_error);
  }
  void TearDown() override { tov_install_error_handler(old_handler); }
};

struct parse_case {
  const char *what;
  bytes contents;
  const char *attributes;
  const char *warning;  // part of the one warning expected, or null
};

TEST_F(ElfAttrs, ReaderTable) {
  bytes gnu42 = vendor("gnu", {4, 2});
  bytes clipped = section({gnu42});
  // This changes the low byte of the length from 15 to 255 while the section has only 16 bytes.
  // The reader is expected to cut the length back and still find tag 4.
  clipped[1] = 0xff;  // subsection length far beyond the section
  bytes scope_big = section({gnu42});
  // Offset 10 holds the low byte of the inner size, which goes from 7 to 64.
  scope_big[10] = 0x40;  // sub-subsection size beyond its subsection
  bytes no_name{'A'};
  // Length 7 covers the length word and three letters exactly, so the missing NUL is the only
  // thing wrong.
  le32(&no_name, 7);
  append(&no_name, bytes{'g', 'n', 'u'});
  bytes zero_len{'A', 0, 0, 0, 0, 'g', 'n', 'u', 0};
  bytes short_len{'A', 3, 0, 0, 0, 'g', 'n', 'u', 0};
  // Scope 1 with a size of 0 after the name.
  bytes zero_scope{'A'};
  // The outer length of 13 is correct, which leaves the inner size of 0 as the single error. It is
  // reported at offset 9, where the scope byte stands.
  le32(&zero_scope, 4 + 4 + 1 + 4);
  append(&zero_scope, std::string("gnu"));
  zero_scope.push_back(1);
  le32(&zero_scope, 0);
  // A number whose ULEB128 crosses the end of its sub-subsection (the
  // section goes on behind it).
  bytes crossing = section({vendor("gnu", {4, 0x81}), vendor("gnu", {6, 1})});

  // Tags and numbers are ULEB128, seven bits a byte with the lowest first: 0xac 0x02 is 0x2c + 2 *
  // 128 = 300. In these cases even tags carry a number, odd ones a string and tag 32 both.
  // Attributes read before an error stay, as in "4=2" with a warning at 0x10, the offset just
  // after the tag at 0xe and its number at 0xf.
  const parse_case cases[] = {
      {"only the format byte", {'A'}, "", nullptr},
      {"empty section", {}, "", nullptr},
      {"format byte not A", cat({{'B'}, gnu42}), "", nullptr},
      {"number and string", section({vendor("gnu", cat({{4, 1, 5}, str("abc")}))}),
       "4=1;5='abc'", nullptr},
      {"compatibility tag", section({vendor("gnu", cat({{32, 1}, str("gnu")}))}), "32=1,'gnu'",
       nullptr},
      {"subsection length clipped", clipped, "4=2", nullptr},
      {"sub-subsection size clipped", scope_big, "4=2", nullptr},
      {"unknown vendor skipped", section({vendor("foo", {4, 9}), vendor("gnu", {4, 3})}), "4=3",
       nullptr},
      {"empty file scope", section({vendor("gnu", {})}), "", nullptr},
      {"high tags sorted, equal tags in order",
       section({vendor("gnu", cat({{0xad, 0x02}, str("x"), {0xac, 0x02, 5, 0xac, 0x02, 6}}))}),
       "300=5;300=6;301='x'", nullptr},
      {"long number keeps its low 32 bits",
       section({vendor("gnu", {4, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f})}),
       "4=4294967295", nullptr},
      {"tag 2^31 is a high tag, not a known one",
       section({vendor("gnu", {0x80, 0x80, 0x80, 0x80, 0x08, 1})}), "2147483648=1", nullptr},
      {"tag 2^32+4 never aliases tag 4",
       section({vendor("gnu", {6, 1, 0x84, 0x80, 0x80, 0x80, 0x10, 2})}), "6=1",
       "at offset 0x10: tag of 2^32 or more"},
      {"tag runs past the end", section({vendor("gnu", {4, 2, 0x80, 0x80})}), "4=2",
       "at offset 0x10: tag runs past its sub-subsection"},
      {"number runs past the end", section({vendor("gnu", {4})}), "",
       "at offset 0xf: number runs past its sub-subsection"},
      {"number crosses its sub-subsection", crossing, "",
       "at offset 0xf: number runs past its sub-subsection"},
      {"string without terminator",
       section({vendor("gnu", {4, 2, 5, 'a', 'b', 'c'})}), "4=2",
       "at offset 0x11: string without its terminator"},
      {"vendor name without terminator", no_name, "",
       "at offset 0x1: vendor name without its terminator"},
      {"subsection length 0", zero_len, "", "subsection length smaller than its header"},
      {"subsection length 3", short_len, "", "subsection length smaller than its header"},
      {"subsection length cut off", {'A', 9, 0}, "", "subsection length runs past the end"},
      {"scope size 0", zero_scope, "", "at offset 0x9: scope size smaller than its header"},
      {"scope size cut off", {'A', 9, 0, 0, 0, 'g', 'n', 'u', 0, 1, 0, 0}, "",
       "at offset 0x9: scope size runs past its subsection"},
  };
  for (const parse_case &c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp runs once for the whole table, so the messages are cleared again for each case. The
    // fresh attr_file below likewise keeps one case's attributes out of the next.
    mips_test::messages().clear();
    attr_file a;
    a.parse(c.contents);
    EXPECT_EQ(dump(a.f), c.attributes);
    if (c.warning == nullptr) {
      EXPECT_TRUE(mips_test::messages().empty()) << mips_test::all_messages();
    } else {
      // One corrupt section must give a single warning, not a series of follow-up errors. The
      // fatal assertion also guards the index 0 used below.
      ASSERT_EQ(mips_test::messages().size(), 1u) << mips_test::all_messages();
      EXPECT_NE(mips_test::messages()[0].find(c.warning), std::string::npos)
          << mips_test::messages()[0];
      EXPECT_NE(mips_test::messages()[0].find(": warning: attribute section `.gnu.attributes' "
                                              "is corrupt"),
                std::string::npos)
          << mips_test::messages()[0];
    }
  }
}

TEST_F(ElfAttrs, ReaderSkipsOtherScopes) {
  // A section-scope (2) sub-subsection, then the file scope.
  bytes sub{'A'};
  // The body is built first because its size goes into the length word in front of it: 4 + 4 + 7 +
  // 7 = 22.
  bytes body;
  append(&body, std::string("gnu"));
  body.push_back(2);
  // The size of a scope is what lets the reader step over one it does not use: 7 bytes from the
  // scope byte on lead to the next scope byte.
  le32(&body, 1 + 4 + 2);
  append(&body, bytes{4, 7});
  body.push_back(1);
  le32(&body, 1 + 4 + 2);
  append(&body, bytes{4, 3});
  le32(&sub, uint32_t(4 + body.size()));
  append(&sub, body);
  attr_file a;
  a.parse(sub);
  EXPECT_EQ(dump(a.f), "4=3");
  EXPECT_TRUE(mips_test::messages().empty()) << mips_test::all_messages();
}

TEST_F(ElfAttrs, ReaderBigEndian) {
  // Only the two length words depend on the target's byte order; tags and numbers are byte
  // sequences and stay the same. Read little-endian, the length 00 00 00 0f would be 0x0f000000.
  attr_file a("elf32-big");
  a.parse(section({vendor("gnu", {4, 3}, true)}));
  EXPECT_EQ(dump(a.f), "4=3");
  EXPECT_EQ(a.write(), section({vendor("gnu", {4, 3}, true)}));
}

TEST_F(ElfAttrs, TwoSectionsOfOneFileKeepTheListSorted) {
  attr_file a;
  a.parse(section({vendor("gnu", {0xac, 0x02, 1, 0xae, 0x02, 3})}));
  // The second section brings tags 300, 304 and 128. Tag 300 must go behind the equal tag of the
  // first section, and 128, although read last, to the very front.
  a.parse(section({vendor("gnu", {0xac, 0x02, 2, 0xb0, 0x02, 4, 0x80, 0x01, 5})}));
  EXPECT_EQ(dump(a.f), "128=5;300=1;300=2;302=3;304=4");
}

TEST_F(ElfAttrs, WriterBytes) {
  attr_file a;
  EXPECT_EQ(tov_elf_obj_attr_section_size(a.f), 0u);
  ASSERT_TRUE(tov_elf_set_attr_int(a.f, TOV_OBJ_ATTR_GNU, Tag_GNU_MIPS_ABI_FP, 2));
  // The bytes are the format byte, length 15, the name with its NUL, scope 1, size 7, then tag 4
  // with number 2.
  EXPECT_EQ(a.write(), (bytes{0x41, 0x0f, 0, 0, 0, 'g', 'n', 'u', 0, 0x01, 0x07, 0, 0, 0, 4, 2}));
  EXPECT_EQ(tov_elf_mips_fp_abi(a.f), 2u);
}

TEST_F(ElfAttrs, WriterSkipsEmptyAndLowTags) {
  attr_file a;
  // Tags below 4, zero numbers and empty strings are not written.
  ASSERT_TRUE(tov_elf_set_attr_int(a.f, TOV_OBJ_ATTR_GNU, 2, 9));
  ASSERT_TRUE(tov_elf_set_attr_int(a.f, TOV_OBJ_ATTR_GNU, 4, 0));
  ASSERT_TRUE(tov_elf_set_attr_string(a.f, TOV_OBJ_ATTR_GNU, 5, ""));
  ASSERT_TRUE(tov_elf_set_attr_int(a.f, TOV_OBJ_ATTR_GNU, 400, 0));
  EXPECT_EQ(tov_elf_obj_attr_section_size(a.f), 0u);
  // The always-written bit writes an empty one.
  tov_elf_known_obj_attr_for_write(a.f, TOV_OBJ_ATTR_GNU, 6)->type |= TOV_ATTR_TYPE_NO_DEFAULT |
                                                                     TOV_ATTR_TYPE_INT;
  // Only tag 6 appears, with an explicit zero; the empty attributes set above still stay out.
  EXPECT_EQ(a.write(), section({vendor("gnu", {6, 0})}));
}

TEST_F(ElfAttrs, WriterRoundTrip) {
  attr_file a;
  ASSERT_TRUE(tov_elf_set_attr_int(a.f, TOV_OBJ_ATTR_GNU, 4, 300));
  ASSERT_TRUE(tov_elf_set_attr_string(a.f, TOV_OBJ_ATTR_GNU, 5, "abc"));
  ASSERT_TRUE(tov_elf_set_attr_int_string(a.f, TOV_OBJ_ATTR_GNU, 32, 1, "gnu"));
  // Tag 302 is set before 300 on purpose: the output must follow the sorted list, not the order of
  // the calls.
  ASSERT_TRUE(tov_elf_set_attr_int(a.f, TOV_OBJ_ATTR_GNU, 302, 7));
  ASSERT_TRUE(tov_elf_set_attr_int(a.f, TOV_OBJ_ATTR_GNU, 300, 8));
  bytes expected = section({vendor(
      "gnu", cat({{4, 0xac, 0x02, 5}, str("abc"), {32, 1}, str("gnu"), {0xac, 0x02, 8},
                  {0xae, 0x02, 7}}))});
  bytes out = a.write();
  EXPECT_EQ(out, expected);
  attr_file b;
  b.parse(out);
  // Equal dumps alone would also pass if both files had lost the same attribute, so the next line
  // compares with the literal text too.
  EXPECT_EQ(dump(b.f), dump(a.f));
  EXPECT_EQ(dump(b.f), "4=300;5='abc';32=1,'gnu';300=8;302=7");
}

TEST_F(ElfAttrs, WriterRefusesAWrongSize) {
  attr_file a;
  ASSERT_TRUE(tov_elf_set_attr_int(a.f, TOV_OBJ_ATTR_GNU, 4, 2));
  // The full section needs 16 bytes. The 0xee filling shows whether a refused call has written
  // anything into the buffer.
  bytes small(15, 0xee);
  // Clearing the error first makes sure that the value read below comes from this call.
  tov_set_error(tov_error_no_error);
  EXPECT_FALSE(tov_elf_set_obj_attr_contents(a.f, small.data(), small.size()));
  EXPECT_EQ(tov_get_error(), tov_error_bad_value);
  EXPECT_EQ(small, bytes(15, 0xee));
}

TEST_F(ElfAttrs, CopyKeepsTheMarkAndNonEmptyTexts) {
  attr_file in, out;
  // The bytes 5, 0 are tag 5 with an empty string. Tag 4 and tag 7 exist only in the input, while
  // tags 5 and 300 exist on both sides.
  in.parse(section({vendor("gnu", cat({{4, 3, 5, 0, 7}, str("in"), {0xac, 0x02, 1}}))}));
  // Only the output is marked. The two checks after the copy show that the copy neither clears
  // this mark nor sets one on the input.
  tov_elf_mark_obj_attrs_set_up(out.f);
  ASSERT_TRUE(tov_elf_set_attr_string(out.f, TOV_OBJ_ATTR_GNU, 5, "kept"));
  ASSERT_TRUE(tov_elf_set_attr_int(out.f, TOV_OBJ_ATTR_GNU, 300, 9));
  ASSERT_TRUE(_tov_elf_copy_obj_attributes(in.f, out.f));
  EXPECT_TRUE(tov_elf_obj_attrs_set_up(out.f));
  EXPECT_FALSE(tov_elf_obj_attrs_set_up(in.f));
  // The empty text of tag 5 leaves the output's; the list copy goes after
  // the output's own tag 300.
  EXPECT_EQ(dump(out.f), "4=3;5='kept';7='in';300=9;300=1");
}

TEST_F(ElfAttrs, CompatibilityMerge) {
  struct compat_case {
    uint32_t in_number;
    const char *in_text;
    uint32_t out_number;
    const char *out_text;
    const char *message;
  };
  // A pair of 0 and null means that tag 32 is not set, and messages show it as '0, '. The last
  // case has equal pairs on both sides and still fails, because its vendor text is not "gnu".
  const compat_case cases[] = {
      {0, nullptr, 0, nullptr, nullptr},
      {1, "gnu", 1, "gnu", nullptr},
      {1, "gnu", 0, nullptr, "error: %s: Object tag '1, gnu' is incompatible with tag '0, '"},
      {0, nullptr, 2, "gnu", "error: %s: Object tag '0, ' is incompatible with tag '2, gnu'"},
      {1, "arm", 1, "arm",
       "error: %s: Object has vendor-specific contents that must be processed by the 'arm' "
       "toolchain"},
  };
  for (const compat_case &c : cases) {
    mips_test::messages().clear();
    attr_file in, out;
    if (c.in_text || c.in_number)
      tov_elf_set_attr_int_string(in.f, TOV_OBJ_ATTR_GNU, 32, c.in_number, c.in_text);
    if (c.out_text || c.out_number)
      tov_elf_set_attr_int_string(out.f, TOV_OBJ_ATTR_GNU, 32, c.out_number, c.out_text);
    // The function returns true exactly in the cases that give no message.
    EXPECT_EQ(_tov_elf_merge_attr_compatibility(in.f, out.f), c.message == nullptr);
    if (c.message == nullptr) {
      EXPECT_TRUE(mips_test::messages().empty());
    } else {
      char expected[300];
      // The %s takes the input's path, so the complaint names the input even where the output
      // holds the tag.
      std::snprintf(expected, sizeof expected, c.message, in.path.c_str());
      EXPECT_EQ(mips_test::all_messages(), std::string(expected) + "\n");
    }
  }
}

TEST_F(ElfAttrs, ManyHighTagsStayLinear) {
  // 200,000 high tags in descending order: each goes to the front of the
  // list; the read must not walk the list once per tag.
  bytes attrs;
  // The loop runs from 200100 down to 101, which gives 200,000 attributes.
  for (uint32_t t = 200100; t > 100; --t) {
    // Clearing the lowest bit makes each tag even, so a number follows it; neighbouring values
    // then share a tag, as 200099 and 200098 do. The loop writes ULEB128 with the top bit set on
    // all but the last byte: 200100 becomes a4 9b 0c.
    for (uint32_t v = t & ~1u; ; v >>= 7) {
      attrs.push_back(uint8_t((v & 0x7f) | (v >= 0x80 ? 0x80 : 0)));
      if (v < 0x80) break;
    }
    attrs.push_back(1);
  }
  attr_file a;
  a.parse(section({vendor("gnu", attrs)}));
  uint32_t count = 0, last = 0;
  bool sorted = true;
  for (const tov_elf_obj_attribute_list *l = tov_elf_data(a.f)->other_obj_attributes[1]; l;
       l = l->next, ++count) {
    // Equal neighbours are allowed because most tags occur twice.
    sorted = sorted && l->tag >= last;
    last = l->tag;
  }
  EXPECT_EQ(count, 200000u);
  EXPECT_TRUE(sorted);
}

TEST_F(ElfAttrs, ObjectReadThroughTheElfReader) {
  if (!mips_test::have_tools()) GTEST_SKIP() << "LLVM tools not found";
  // mkdtemp writes the final name into its argument, so this has to be a modifiable array.
  char tmpl[] = "/tmp/elf_attrs_obj.XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string src = dir + "/a.s", obj = dir + "/a.o";
  FILE *s = std::fopen(src.c_str(), "w");
  // The directives spell out the same layout as the helpers: length 15, size 7, then tag 4 with
  // number 3. The number differs from the 2 used elsewhere.
  std::fputs(".section .gnu.attributes,\"\",@0x6ffffff5\n"
             ".byte 0x41\n.4byte 15\n.asciz \"gnu\"\n.byte 1\n.4byte 7\n.byte 4, 3\n"
             ".text\nnop\n",
             s);
  std::fclose(s);
  // Starting at 1 makes the test fail if the run does not set a status.
  int st = 1;
  std::string out = mips_test::run("llvm-mc -triple=mipsel -filetype=obj '" + src + "' -o '" +
                                       obj + "' 2>&1",
                                   &st);
  ASSERT_EQ(st, 0) << out;
  tov *f = tov_open_read(obj.c_str(), nullptr);
  ASSERT_NE(f, nullptr);
  // The test calls no attribute parser itself: recognising the object must have read the section
  // by the time the ABI value is asked for.
  ASSERT_TRUE(tov_recognize_format(f, tov_format_object));
  EXPECT_EQ(tov_elf_mips_fp_abi(f), 3u);
  EXPECT_NE(tov_section_by_name(f, ".gnu.attributes"), nullptr);
  EXPECT_TRUE(mips_test::messages().empty()) << mips_test::all_messages();
  tov_close_no_write(f);
  mips_test::run("rm -rf '" + dir + "'");
}

}  // namespace
