// The per-section steps of the processing after the inputs are opened:
// the heap check and the sorting into the template's lists with the
// ".rodata" rule.
#include "lk/vemo_open.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lk/eelf32vemo.h"
#include "lk/vemo_alloc.h"
#include "lk/vemo_finish.h"
#include "tov/dinit-layout.h"
#include "tov/section.h"
#include "tov/tov.h"

namespace {

// Contents and load flags are what set these two apart from the bss rows below, which have
// SEC_ALLOC alone.
constexpr uint32_t kData = SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_HAS_CONTENTS;
constexpr uint32_t kCode = SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_HAS_CONTENTS | SEC_READONLY;

// The marks go into state, apart from the flags. Every other field is zero, so the section has no
// owner and no output section.
tov_section section(const char *name, uint32_t flags, uint32_t size, uint32_t marks = 0) {
  tov_section s{};
  s.name = name;
  s.flags = flags;
  s.state = marks;
  s.size = size;
  return s;
}

// The list begins with a head that holds no section, so the walk starts at its successor. A null
// list gives an empty result.
std::vector<std::string> names(const vemo_section_node *list) {
  std::vector<std::string> out;
  for (const vemo_section_node *e = list ? list->next : nullptr; e; e = e->next)
    if (e->section) out.push_back(e->sec()->name);
  return out;
}

TEST(VemoOpen, HeapSections) {
  // The flag and the size are globals that outlive a test. They are set here so that the outcome
  // does not depend on what ran before.
  vemo_heap_section_seen = 0;
  vemo_heap_size = 16;
  tov_section heap = section(".heap", SEC_ALLOC, 16, VEMO_MARK_HEAP);
  tov_section other = section(".heap2", SEC_ALLOC, 32, VEMO_MARK_HEAP);
  tov_section empty = section(".heap3", SEC_ALLOC, 0, VEMO_MARK_HEAP);
  testing::internal::CaptureStderr();
  // The empty section goes first on purpose. If it counted as a heap, the next call would report a
  // second one.
  vemo_check_heap_section(&empty);
  vemo_check_heap_section(&heap);
  std::string first = testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, "");
  EXPECT_EQ(vemo_heap_section_seen, 1);
  testing::internal::CaptureStderr();
  // This section is both a second heap and of the wrong size, so the text is searched for one
  // message and not compared whole.
  vemo_check_heap_section(&other);
  std::string second = testing::internal::GetCapturedStderr();
  EXPECT_NE(second.find("Error: Multiple heap sections defined\n"), std::string::npos) << second;

  // With the flag cleared the same section passes as the first heap, which leaves the size check:
  // 16 bytes requested against 32 in the section.
  vemo_heap_section_seen = 0;
  testing::internal::CaptureStderr();
  vemo_check_heap_section(&other);
  std::string size = testing::internal::GetCapturedStderr();
  EXPECT_NE(size.find("Error: Size of heap requested (16 bytes) does not match heap defined in "
                      "section '.heap2'  (32 bytes)\n"),
            std::string::npos)
      << size;
  vemo_heap_section_seen = 0;
}

TEST(VemoOpen, TemplateLists) {
  vemo_new_section_list(&vemo_dinit_data_sections);
  vemo_new_section_list(&vemo_dinit_code_sections);
  vemo_open_reset();
  tov object{};
  object.filename = "a.o";
  // The rows come in pairs that differ in one property. Empty data is dropped but empty bss is
  // kept, and so is an empty RAM function. Persistent, heap and stack sections stay out. A memory
  // mark keeps code out of the code list but does not keep data or bss out of the data list.
  std::vector<tov_section> s = {
      section(".data", kData, 4),
      section(".emptydata", kData, 0),
      section(".bss", SEC_ALLOC, 0x10),
      section(".emptybss", SEC_ALLOC, 0),
      section(".pbss", SEC_ALLOC, 0x10, VEMO_MARK_PERSIST),
      section(".heap", SEC_ALLOC, 0x10, VEMO_MARK_HEAP),
      section(".stack", SEC_ALLOC, 0x10, VEMO_MARK_STACK),
      section(".membss", SEC_ALLOC, 0x10, VEMO_MARK_MEMORY),
      section(".memdata", kData, 4, VEMO_MARK_MEMORY),
      section(".ramfunc", kCode, 0, VEMO_MARK_RAMFUNC),
      section(".text", kCode, 8),
      section(".memtext", kCode, 8, VEMO_MARK_MEMORY),
      section(".emptytext", kCode, 0),
      section(".rodata.str", kData, 4),
      section(".debug_info", SEC_DEBUGGING | SEC_HAS_CONTENTS, 4),
  };
  // The expected lists have the order of these calls, so a new row must be added at the matching
  // place below.
  for (tov_section &x : s) vemo_sort_for_template(nullptr, &object, &x);
  EXPECT_EQ(names(vemo_dinit_data_sections),
            (std::vector<std::string>{".data", ".bss", ".emptybss", ".membss", ".memdata",
                                      ".ramfunc", ".rodata.str"}));
  // The other two code rows fail for different reasons: .memtext has the memory mark and
  // .emptytext has size 0.
  EXPECT_EQ(names(vemo_dinit_code_sections), (std::vector<std::string>{".text"}));
  vemo_free_section_list(&vemo_dinit_data_sections);
  vemo_free_section_list(&vemo_dinit_code_sections);
}

// A ".rodata" that claims to be data becomes code, in neither list.
TEST(VemoOpen, RodataBecomesCode) {
  vemo_new_section_list(&vemo_dinit_data_sections);
  vemo_new_section_list(&vemo_dinit_code_sections);
  vemo_open_reset();
  tov archive{};
  archive.filename = "libc.a";
  tov member{};
  member.filename = "m.o";
  member.archive = &archive;
  // The heap mark is there to be removed: the change to code has to clear it along with SEC_DATA.
  tov_section rodata = section(".rodata", kData, 4, VEMO_MARK_HEAP);
  testing::internal::CaptureStderr();
  vemo_sort_for_template(nullptr, &member, &rodata);
  std::string err = testing::internal::GetCapturedStderr();
  // For an archive member the message gives the archive first and the member second.
  EXPECT_NE(err.find("Warning: libc.a of m.o needs to be compiled with Tamsor Norv.\n"),
            std::string::npos)
      << err;
  // SEC_CODE takes the place of SEC_DATA, while the load and contents flags must survive the
  // change.
  EXPECT_EQ(rodata.flags & (SEC_DATA | SEC_CODE | SEC_LOAD | SEC_HAS_CONTENTS),
            uint32_t{SEC_CODE | SEC_LOAD | SEC_HAS_CONTENTS});
  EXPECT_EQ(rodata.state & VEMO_MARK_HEAP, 0u);
  EXPECT_TRUE(names(vemo_dinit_data_sections).empty());
  EXPECT_TRUE(names(vemo_dinit_code_sections).empty());

  // An empty one, or one in user memory, is left alone.
  tov_section empty = section(".rodata", kData, 0);
  tov_section memory = section(".rodata", kData, 4, VEMO_MARK_MEMORY);
  testing::internal::CaptureStderr();
  vemo_sort_for_template(nullptr, &member, &empty);
  vemo_sort_for_template(nullptr, &member, &memory);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The one entry is the section in user memory, which is sorted as ordinary data. The other has
  // size 0 and is dropped, like .emptydata in TemplateLists.
  EXPECT_EQ(names(vemo_dinit_data_sections), (std::vector<std::string>{".rodata"}));
  vemo_free_section_list(&vemo_dinit_data_sections);
  vemo_free_section_list(&vemo_dinit_code_sections);
}

}  // namespace
