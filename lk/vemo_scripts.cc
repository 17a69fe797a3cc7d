// The built-in linker scripts (see lk/vemo_scripts.h).  The seven texts
// share almost every line, so they are assembled once, on first use, from
// the pieces below; each kind differs only where its link mode asks:
//
//   -n, -N, -pie  the first line only;
//   --shared      as -pie, and .sdata2 and .sbss2 follow .got instead of
//                 .rodata;
//   -r, -Ur       no stack-size, EXTERN, PROVIDE or INCLUDE lines, address
//                 0 for the table and data sections, no alignment padding,
//                 fewer input patterns and symbols; -Ur also keeps
//                 SORT(CONSTRUCTORS) in .data.
// Every non-relocatable text keeps .rel.dyn (placed as an orphan) for the
// dynamic relocations of a link with shared objects, and aligns .got to
// 16 bytes, as _gp, in such a link (see data_sections).
#include "lk/vemo_scripts.h"

#include <string>

namespace {

struct script_flavour {
  const char *first_line;
  bool relocatable;   // -r and -Ur
  bool constructors;  // -Ur: SORT(CONSTRUCTORS) in a relocatable .data
  bool shared;        // --shared
};

const script_flavour kFlavours[kVemoBuiltinScriptCount] = {
    {"/* Script for lk -Ur: link w/out relocation, do create constructors */", true, true, false},
    {"/* Script for lk -r: link without relocation */", true, false, false},
    {"/* Script for -N: mix text and data on same page; don't align data */", false, false, false},
    {"/* Script for -n: mix text and data on same page */", false, false, false},
    {"/* Script for lk -pie: link position independent executable */", false, false, false},
    {"/* Script for lk --shared: link shared library */", false, false, true},
    {"/* Default linker script, for normal executables */", false, false, false},
};

// One output section: its header between the name and the colon (address,
// type), its body lines, its region (none when empty) and a constraint
// after the colon.
void section(std::string &out, const std::string &name, const std::string &header,
             std::initializer_list<std::string> body, const char *region,
             const char *constraint = nullptr) {
  out += "  " + name + (header.empty() ? "" : " " + header) + " :" +
         (constraint ? std::string(" ") + constraint : "") + "\n  {\n";
  for (const std::string &line : body)
    if (!line.empty()) out += "    " + line + "\n";
  out += "  }";
  if (region && *region) out += " >" + std::string(region);
  out += "\n";
}

// A section that takes the input sections of its own name.
void own_name(std::string &out, const std::string &name, const std::string &header, bool keep) {
  std::string pattern = "*(" + name + ")";
  section(out, name, header, {keep ? "KEEP(" + pattern + ")" : pattern}, "");
}

class builder {
 public:
  explicit builder(const script_flavour &f) : f_(f) {}

  std::string build() {
    header();
    out_ += "SECTIONS\n{\n";
    boot_sections();
    vectors();
    program_sections();
    data_sections();
    debug_sections();
    out_ += "}\n";
    return out_;
  }

 private:
  // ". = ALIGN(4) ;" inside or between sections: left out of relocatable
  // links, which do no placement of their own.
  std::string align4() const { return f_.relocatable ? "" : ". = ALIGN(4) ;"; }
  // Address 0 for the sections that a relocatable link starts afresh.
  std::string zero() const { return f_.relocatable ? "0" : ""; }

  void header() {
    out_ += f_.first_line;
    out_ += "\nOUTPUT_FORMAT(\"elf32-tradlittlemips\")\nOUTPUT_ARCH(vemo)\nENTRY(_reset)\n";
    if (f_.relocatable) {
      out_ += "\n";
      return;
    }
    out_ +=
        "/*\n"
        " * Provide for a minimum stack and heap size\n"
        " * - _min_stack_size - represents the minimum space that must be made\n"
        " *                     available for the stack.  Can be overridden from\n"
        " *                     the command line using the linker's --defsym option.\n"
        " * - _min_heap_size  - represents the minimum space that must be made\n"
        " *                     available for the heap.  Can be overridden from\n"
        " *                     the command line using the linker's --defsym option.\n"
        " */\n"
        "EXTERN (_min_stack_size _min_heap_size)\n"
        "PROVIDE(_min_stack_size = 0x400) ;\n"
        "/* PROVIDE(_min_heap_size = 0) ; Defined on the command line */\n"
        "\n"
        "INCLUDE procdefs.lk\n"
        "\n"
        "PROVIDE(_DBG_CODE_ADDR = 0xBFC02000) ;\n"
        "PROVIDE(_DBG_CODE_SIZE = 0xFF0) ;\n"
        "\n";
  }

  void boot_sections() {
    out_ +=
        "  /* Boot Sections */\n"
        "  /* The start-up code now lives in .reset.startup; .startup remains\n"
        "   * for older start-up code. */\n";
    section(out_, ".reset", "_RESET_ADDR", {"KEEP(*(.reset))", "KEEP(*(.reset.startup))"},
            "kseg1_boot_mem");
    section(out_, ".bev_excpt", "_BEV_EXCPT_ADDR", {"KEEP(*(.bev_handler))"}, "kseg1_boot_mem");
    section(out_, ".dbg_excpt", "_DBG_EXCPT_ADDR (NOLOAD)",
            {". += (DEFINED (_DEBUGGER) ? 0x8 : 0x0);"}, "kseg1_boot_mem");
    section(out_, ".dbg_code", "_DBG_CODE_ADDR (NOLOAD)",
            {". += (DEFINED (_DEBUGGER) ? _DBG_CODE_SIZE : 0x0);"}, "debug_exec_mem");
    section(out_, ".app_excpt", "_GEN_EXCPT_ADDR", {"KEEP(*(.gen_handler))"}, "exception_mem");
  }

  // .vector_0 to .vector_63, each _vector_spacing << 5 bytes after the
  // previous one and checked not to overrun it.
  void vectors() {
    out_ += "  /* Interrupt vector table with vector offsets */\n";
    for (int n = 0; n < 64; ++n) {
      std::string number = std::to_string(n);
      std::string name = ".vector_" + number;
      std::string address = "_ebase_address + 0x200";
      if (n > 0) address += " + (_vector_spacing << 5) * " + number;
      section(out_, name, address, {"KEEP(*(" + name + "))"}, "exception_mem");
      out_ += "  ASSERT (_vector_spacing == 0 || SIZEOF(" + name +
              ") <= (_vector_spacing << 5), \"function at exception vector " + number +
              " too large\")\n";
    }
  }

  // The constructor and destructor tables keep crtbegin.o first.
  void table(const char *name) {
    std::string n = name;
    section(out_, n, zero(),
            {"KEEP (*crtbegin.o(" + n + "))", "KEEP (*crtbegin?.o(" + n + "))",
             "KEEP (*(EXCLUDE_FILE (*crtend.o *crtend?.o ) " + n + "))",
             "KEEP (*(SORT(" + n + ".*)))", "KEEP (*(" + n + "))", align4()},
            "kseg0_program_mem");
  }

  void array(const char *kind) {
    std::string k = kind;
    section(out_, "." + k + "_array", zero(),
            {"PROVIDE_HIDDEN (__" + k + "_array_start = .);",
             "KEEP (*(SORT(." + k + "_array.*)))", "KEEP (*(." + k + "_array))",
             "PROVIDE_HIDDEN (__" + k + "_array_end = .);", align4()},
            "kseg0_program_mem");
  }

  void small_read_only_data() {
    const char *region = "kseg0_program_mem";
    if (f_.relocatable) {
      section(out_, ".sdata2", "ALIGN(4)", {"*(.sdata2)"}, region);
      section(out_, ".sbss2", "ALIGN(4)", {"*(.sbss2)"}, region);
    } else {
      section(out_, ".sdata2", "ALIGN(4)", {"*(.sdata2 .sdata2.* .gnu.linkonce.s2.*)", align4()}, region);
      section(out_, ".sbss2", "ALIGN(4)", {"*(.sbss2 .sbss2.* .gnu.linkonce.sb2.*)", align4()}, region);
    }
  }

  void program_sections() {
    const char *region = "kseg0_program_mem";
    section(out_, ".startup", "ORIGIN(kseg0_boot_mem)", {"KEEP(*(.startup))"}, "kseg0_boot_mem");
    out_ +=
        "  /* Code Sections - Note that input sections *(.text) and *(.text.*)\n"
        "   * are not mapped here.  The best-fit allocator locates them, so that\n"
        "   * .text may flow around absolute sections as needed. */\n";
    if (f_.relocatable)
      section(out_, ".text", "", {"*(.stub)", "KEEP (*(.text.*personality*))", "*(.gnu.warning)"}, region);
    else
      section(out_, ".text", "",
              {"*(.stub .gnu.linkonce.t.*)", "KEEP (*(.text.*personality*))", "*(.mips16.fn.*)",
               "*(.mips16.call.*)", "*(.gnu.warning)", align4()},
              region);
    out_ += "  /* Global-namespace object initialization */\n";
    section(out_, ".init", zero(),
            {"KEEP (*crti.o(.init))", "KEEP (*crtbegin.o(.init))",
             "KEEP (*(EXCLUDE_FILE (*crtend.o *crtend?.o *crtn.o ).init))", "KEEP (*crtend.o(.init))",
             "KEEP (*crtn.o(.init))", align4()},
            region);
    section(out_, ".fini", zero(), {"KEEP (*(.fini))", align4()}, region);
    section(out_, ".preinit_array", zero(),
            {"PROVIDE_HIDDEN (__preinit_array_start = .);", "KEEP (*(.preinit_array))",
             "PROVIDE_HIDDEN (__preinit_array_end = .);", align4()},
            region);
    array("init");
    array("fini");
    out_ += "  /* crtbegin.o must come first among the constructors */\n";
    table(".ctors");
    table(".dtors");
    out_ +=
        "  /* Read-only sections - Note that input sections *(.rodata) and\n"
        "   * *(.rodata.*) are not mapped here; the best-fit allocator locates them. */\n";
    if (f_.relocatable)
      section(out_, ".rodata", zero(), {"*()", "*(.rodata1)"}, region);
    else
      section(out_, ".rodata", zero(), {"*( .gnu.linkonce.r.*)", "*(.rodata1)", align4()}, region);
    out_ +=
        "  /* Small initialized constant global and static data can be placed in\n"
        "   * the .sdata2 section; they stay together for gp-relative addressing. */\n";
    if (!f_.shared) small_read_only_data();
    section(out_, ".eh_frame_hdr", zero(), {"*(.eh_frame_hdr)"}, region);
    if (!f_.relocatable) out_ += "  " + align4() + "\n";
    section(out_, f_.relocatable ? ".eh_frame" : ".eh_frame  ", zero(), {"KEEP (*(.eh_frame))", align4()},
            region, "ONLY_IF_RO");
    section(out_, f_.relocatable ? ".gcc_except_table" : ".gcc_except_table  ", zero(),
            {"*(.gcc_except_table .gcc_except_table.*)", align4()}, region, "ONLY_IF_RO");
  }

  void data_sections() {
    const char *region = "kseg1_data_mem";
    out_ +=
        "  /* Persistent data, small data, heap, stack and RAM functions: the\n"
        "   * .data*, .bss* and RAM-function sections are placed by the linker,\n"
        "   * which also defines _ramfunc_begin and _bmxdkpba_address (RAM\n"
        "   * functions need a 2 KB alignment for the bus-matrix register). */\n";
    section(out_, ".dbg_data", "(NOLOAD)", {". += (DEFINED (_DEBUGGER) ? 0x200 : 0x0);"}, region);
    section(out_, ".jcr", zero(), {"KEEP (*(.jcr))", align4()}, region);
    section(out_, f_.relocatable ? ".eh_frame" : ".eh_frame   ", zero(), {"KEEP (*(.eh_frame))", align4()},
            region, "ONLY_IF_RW");
    section(out_, f_.relocatable ? ".gcc_except_table" : ".gcc_except_table   ", zero(),
            {"*(.gcc_except_table .gcc_except_table.*)", align4()}, region, "ONLY_IF_RW");
    section(out_, ".persist", zero(),
            {"_persist_begin = .;", "*(.persist .persist.*)", "*(.pbss .pbss.*)", align4(),
             "_persist_end = .;"},
            region);
    if (f_.relocatable)
      section(out_, ".data", zero(), {"*()", f_.constructors ? "SORT(CONSTRUCTORS)" : "", "*(.data1)"}, region);
    else
      section(out_, ".data", zero(), {"*( .gnu.linkonce.d.*)", "SORT(CONSTRUCTORS)", "*(.data1)", align4()},
              region);
    if (!f_.relocatable) out_ += "  . = .;\n  _gp = ALIGN(16) + 0x7ff0;\n";
    // A dynamic link's GOT starts at _gp - 0x7ff0, where its lazy-binding
    // stubs and the loader (through DT_PLTGOT) find GOT[0]: .got is aligned
    // as _gp is, and .got.plt, which only PLT entries reach, follows it.
    // Static links (no _DYNAMIC) keep their layout.
    if (f_.relocatable)
      section(out_, ".got", "ALIGN(4)", {"*(.got.plt) *(.got)"}, region);
    else
      section(out_, ".got", "(DEFINED (_DYNAMIC) ? ALIGN(16) : ALIGN(4))",
              {"*(.got) *(.got.plt)", align4()}, region);
    out_ += "  /* AT>kseg0_program_mem */\n";
    if (f_.shared) small_read_only_data();
    if (f_.relocatable)
      section(out_, ".sdata", "ALIGN(4)", {"*(.sdata)"}, region);
    else
      section(out_, ".sdata", "ALIGN(4)",
              {"_sdata_begin = . ;", "*(.sdata .sdata.* .gnu.linkonce.s.*)", align4(), "_sdata_end = . ;"},
              region);
    section(out_, ".lit8", zero(), {"*(.lit8)"}, region);
    section(out_, ".lit4", zero(), {"*(.lit4)"}, region);
    out_ += "  . = ALIGN (4) ;\n  _data_end = . ;\n";
    if (!f_.relocatable) out_ += "  _bss_begin = . ;\n";
    if (f_.relocatable)
      section(out_, ".sbss", "ALIGN(4)", {"*(.dynsbss)", "*(.sbss)", "*(.scommon)"}, region);
    else
      section(out_, ".sbss", "ALIGN(4)",
              {"_sbss_begin = . ;", "*(.dynsbss)", "*(.sbss .sbss.* .gnu.linkonce.sb.*)", "*(.scommon)",
               "_sbss_end = . ;", align4()},
              region);
    section(out_, ".bss", zero(),
            {"*(.dynbss)", "*(COMMON)", f_.relocatable ? "" : ". = ALIGN(. != 0 ? 4 : 1);"}, region);
    if (!f_.relocatable) out_ += "  . = ALIGN(4) ;\n  _end = . ;\n  _bss_end = . ;\n";
    out_ +=
        "  _bmxdudba_address = LENGTH(kseg1_data_mem) ;\n"
        "  _bmxdupba_address = LENGTH(kseg1_data_mem) ;\n";
  }

  void debug_sections() {
    section(out_, "/DISCARD/", "", {"*(.pdr)"}, "");
    section(out_, ".gptab.sdata", "", {"*(.gptab.data) *(.gptab.sdata)"}, "");
    section(out_, ".gptab.sbss", "", {"*(.gptab.bss) *(.gptab.sbss)"}, "");
    for (const char *name : {".mdebug.abi32", ".mdebug.abiN32", ".mdebug.abi64", ".mdebug.abiO64",
                             ".mdebug.eabi32", ".mdebug.eabi64", ".gcc_compiled_long32",
                             ".gcc_compiled_long64"})
      own_name(out_, name, "", true);
    out_ += "  /* Stabs debugging sections.  */\n";
    for (const char *name : {".stab", ".stabstr", ".stab.excl", ".stab.exclstr", ".stab.index",
                             ".stab.indexstr", ".comment"})
      own_name(out_, name, "0", false);
    out_ +=
        "  /* DWARF debug sections.\n"
        "     Symbols in the DWARF debugging sections are relative to the beginning\n"
        "     of the section so we begin them at 0.  */\n";
    for (const char *name : {".debug", ".line", ".debug_srcinfo", ".debug_sfnames", ".debug_aranges",
                             ".debug_pubnames"})
      own_name(out_, name, "0", false);
    section(out_, ".debug_info", "0", {"*(.debug_info .gnu.linkonce.wi.*)"}, "");
    for (const char *name : {".debug_abbrev", ".debug_line", ".debug_frame", ".debug_str", ".debug_loc",
                             ".debug_macinfo", ".debug_weaknames", ".debug_funcnames", ".debug_typenames",
                             ".debug_varnames", ".debug_pubtypes", ".debug_ranges"})
      own_name(out_, name, "0", false);
    // Executables keep .rel.dyn: a link against shared objects needs its
    // dynamic relocations, and the emulation drops the section of a static
    // link (lk/vemo_open.cc).
    if (f_.relocatable) section(out_, "/DISCARD/", "", {"*(.rel.dyn)"}, "");
    section(out_, ".gnu.attributes", "0", {"KEEP (*(.gnu.attributes))"}, "");
    if (!f_.relocatable) {
      section(out_, "/DISCARD/", "", {"*(.note.GNU-stack)"}, "");
      section(out_, "/DISCARD/", "", {"*(.note.GNU-stack) *(.gnu_debuglink) *(.gnu.lto_*) *(.discard)"}, "");
    }
  }

  const script_flavour &f_;
  std::string out_;
};

}  // namespace

const char *vemo_builtin_script_text(int kind) {
  static const std::string *texts[kVemoBuiltinScriptCount];
  if (kind < 0 || kind >= kVemoBuiltinScriptCount) kind = VEMO_BUILTIN_DEFAULT;
  if (!texts[kind]) texts[kind] = new std::string(builder(kFlavours[kind]).build());
  return texts[kind]->c_str();
}
