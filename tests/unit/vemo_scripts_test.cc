// Built-in linker scripts: every one of the seven texts parses, with the
// procdefs.lk of each example device where it includes one, and each kind
// differs from the default script only where its link mode asks.
#include "lk/vemo_scripts.h"

#include <gtest/gtest.h>

#include <string>

#include "lk/emul.h"
#include "lk/lkgram.h"
#include "lk/lkfile.h"
#include "lk/lklang.h"
#include "lk/lklex.h"

namespace {

const char *const kDevices[] = {"VEMO200A", "VEMO210K", "VEMO220S", "VEMO230F"};

std::string inputs_dir() {
  std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/../../examples/devices/";
}

class VemoScripts : public testing::Test {
 protected:
  void TearDown() override {
    lex_reset();
    lang_reset_recorded();
  }
};

// Parses a built-in text as the run sequence does, with the device's
// directory on the library path.
void parse_builtin(int kind, const char *device) {
  lex_reset();
  lang_reset_recorded();
  lkfile_add_library_dir((inputs_dir() + device).c_str(), 1);
  lex_push_text(vemo_builtin_script_text(kind), "built in linker script", 1);
  lk_parser_input = LK_PARSE_SCRIPT_INPUT;
  ASSERT_EQ(lk_script_parse(), 0);
  EXPECT_EQ(lex_state_depth(), 0);
}

bool has_section(const char *name) { return lang_get_output_section_stmt(name, 0, 0) != nullptr; }

TEST_F(VemoScripts, EveryTextParsesWithEveryDevice) {
  for (int kind = 0; kind < kVemoBuiltinScriptCount; ++kind) {
    for (const char *device : kDevices) {
      SCOPED_TRACE(std::to_string(kind) + " " + device);
      testing::internal::CaptureStderr();
      parse_builtin(kind, device);
      std::string err = testing::internal::GetCapturedStderr();
      bool relocatable = kind == VEMO_BUILTIN_R || kind == VEMO_BUILTIN_UR;
      // The device's regions come from its procdefs.lk; the relocatable
      // scripts include none, and name the regions undeclared.
      EXPECT_EQ(lang_find_region("kseg1_boot_mem") != nullptr &&
                    lang_find_region("kseg1_boot_mem")->origin == 0xBFC00000,
                !relocatable);
      EXPECT_EQ(err.empty(), !relocatable) << err;
      EXPECT_TRUE(has_section(".vector_63"));
      EXPECT_TRUE(has_section(".gnu.attributes"));
    }
  }
  parse_builtin(VEMO_BUILTIN_DEFAULT, "VEMO210K");
  EXPECT_NE(lang_find_region("kseg0_data_mem"), nullptr);
  parse_builtin(VEMO_BUILTIN_DEFAULT, "VEMO220S");
  EXPECT_NE(lang_find_region("serial_mem"), nullptr);
}

std::string first_line(int kind) {
  std::string text = vemo_builtin_script_text(kind);
  return text.substr(0, text.find('\n'));
}

TEST_F(VemoScripts, FirstLines) {
  EXPECT_EQ(first_line(VEMO_BUILTIN_DEFAULT), "/* Default linker script, for normal executables */");
  EXPECT_EQ(first_line(VEMO_BUILTIN_n), "/* Script for -n: mix text and data on same page */");
  EXPECT_EQ(first_line(VEMO_BUILTIN_N),
            "/* Script for -N: mix text and data on same page; don't align data */");
  EXPECT_EQ(first_line(VEMO_BUILTIN_PIE), "/* Script for lk -pie: link position independent executable */");
  EXPECT_EQ(first_line(VEMO_BUILTIN_SHARED), "/* Script for lk --shared: link shared library */");
  EXPECT_EQ(first_line(VEMO_BUILTIN_R), "/* Script for lk -r: link without relocation */");
  EXPECT_EQ(first_line(VEMO_BUILTIN_UR),
            "/* Script for lk -Ur: link w/out relocation, do create constructors */");
  // An unknown kind is the default script, the same text every time.
  EXPECT_EQ(vemo_builtin_script_text(99), vemo_builtin_script_text(VEMO_BUILTIN_DEFAULT));
}

// -n, -N and -pie differ from the default in their first line only; the
// relocatable scripts discard the dynamic relocations that the others keep.
TEST_F(VemoScripts, OnlyTheFirstLineDiffers) {
  std::string base = vemo_builtin_script_text(VEMO_BUILTIN_DEFAULT);
  base = base.substr(base.find('\n'));
  for (int kind : {VEMO_BUILTIN_n, VEMO_BUILTIN_N, VEMO_BUILTIN_PIE}) {
    std::string text = vemo_builtin_script_text(kind);
    EXPECT_EQ(text.substr(text.find('\n')), base) << kind;
  }
  const std::string discard = "  /DISCARD/ :\n  {\n    *(.rel.dyn)\n  }\n";
  for (int kind : {VEMO_BUILTIN_DEFAULT, VEMO_BUILTIN_SHARED})
    EXPECT_EQ(std::string(vemo_builtin_script_text(kind)).find(discard), std::string::npos) << kind;
  for (int kind : {VEMO_BUILTIN_R, VEMO_BUILTIN_UR})
    EXPECT_NE(std::string(vemo_builtin_script_text(kind)).find(discard), std::string::npos) << kind;
}

size_t at(const std::string &text, const char *what) {
  size_t p = text.find(what);
  EXPECT_NE(p, std::string::npos) << what;
  return p;
}

TEST_F(VemoScripts, WhatEachKindChanges) {
  std::string normal = vemo_builtin_script_text(VEMO_BUILTIN_DEFAULT);
  EXPECT_LT(at(normal, "EXTERN (_min_stack_size _min_heap_size)\nPROVIDE(_min_stack_size = 0x400) ;\n"),
            at(normal, "INCLUDE procdefs.lk\n"));
  EXPECT_LT(at(normal, "  .rodata :"), at(normal, "  .sdata2 ALIGN(4) :"));
  // The GOT of a dynamic link starts where _gp - 0x7ff0 points; .got.plt
  // follows it.
  const char *got = "  .got (DEFINED (_DYNAMIC) ? ALIGN(16) : ALIGN(4)) :\n  {\n    *(.got) *(.got.plt)\n";
  EXPECT_LT(at(normal, "  .sdata2 ALIGN(4) :"), at(normal, got));
  EXPECT_LT(at(normal, "  _gp = ALIGN(16) + 0x7ff0;\n"), at(normal, got));
  at(normal,
     "  .vector_1 _ebase_address + 0x200 + (_vector_spacing << 5) * 1 :\n  {\n    KEEP(*(.vector_1))\n"
     "  } >exception_mem\n  ASSERT (_vector_spacing == 0 || SIZEOF(.vector_1) <= (_vector_spacing << 5),"
     " \"function at exception vector 1 too large\")\n");
  at(normal, "    . = ALIGN(. != 0 ? 4 : 1);\n");

  std::string shared = vemo_builtin_script_text(VEMO_BUILTIN_SHARED);
  EXPECT_LT(at(shared, got), at(shared, "  .sdata2 ALIGN(4) :"));
  EXPECT_LT(at(shared, "  .sbss2 ALIGN(4) :"), at(shared, "  .sdata ALIGN(4) :"));

  std::string r = vemo_builtin_script_text(VEMO_BUILTIN_R);
  for (const char *absent : {"INCLUDE", "EXTERN", "PROVIDE(", ". = ALIGN(4) ;", "_gp =", "\n  _end = . ;",
                             "_sdata_begin", "SORT(CONSTRUCTORS)", "*(.discard)"})
    EXPECT_EQ(r.find(absent), std::string::npos) << absent;
  at(r, "  .init 0 :");
  at(r, "  .rodata 0 :\n  {\n    *()\n    *(.rodata1)\n  }");
  at(r, "  . = ALIGN (4) ;\n  _data_end = . ;\n  .sbss ALIGN(4) :");
  at(r, "  _bmxdudba_address = LENGTH(kseg1_data_mem) ;");
  at(r, "  .got ALIGN(4) :\n  {\n    *(.got.plt) *(.got)\n  }");

  std::string ur = vemo_builtin_script_text(VEMO_BUILTIN_UR);
  at(ur, "  .data 0 :\n  {\n    *()\n    SORT(CONSTRUCTORS)\n    *(.data1)\n  }");
}

}  // namespace
