// The linker's own option table: 158 rows, in the order the help lists
// them, each with its long name, short letter, argument, help text and how
// many dashes it takes.  Command-line parsing (lk/options.cc) builds the
// parser's tables from it and prints the help from it; the emulation adds
// its own options through its hooks.
//
// A row without help text is an alias of the nearest row above that has
// one and is printed in the same help entry.  A long name written with
// "=<...>" (as "hash-size=<NUMBER>") is matched through the parser's
// unique-prefix rule and shown as written.
#pragma once

// How a row's long name is shown and accepted.
enum lk_dash_control : int {
  LK_DASH_ONE = 0,       // shown with one dash, accepted with one or two
  LK_DASH_TWO = 1,       // shown with two dashes, accepted with one or two
  LK_DASH_TWO_ONLY = 2,  // accepted only with exactly two dashes
  LK_DASH_HIDDEN = 3,    // accepted like LK_DASH_TWO, never shown
};

struct lk_option {
  const char *long_name;   // without dashes, or null
  int arg_kind;            // OPTARG_NONE, OPTARG_REQUIRED, OPTARG_OPTIONAL
  int *flag;               // always null
  int code;                // the parser's answer for the long name; 0 for short-only rows
  int short_option;        // the letter, or 0
  const char *arg_name;    // shown in the help, or null
  const char *help;        // null: alias of the row above with help
  lk_dash_control dash;
};

enum : int { LK_OPTION_COUNT = 158 };
extern const lk_option lk_option_table[LK_OPTION_COUNT];

// Codes of the long options, counting from 150 so that they differ from
// every short-option letter and from the codes the emulation adds; an alias
// row returns the code of the row it stands for.
enum lk_option_code : int {
  LK_OPT_ARCHITECTURE = 150,  // row 1
  LK_OPT_FORMAT,  // row 2
  LK_OPT_MRI_SCRIPT,  // row 3
  LK_OPT_DC,  // row 4
  LK_OPT_ENTRY,  // row 6
  LK_OPT_EXPORT_DYNAMIC,  // row 7
  LK_OPT_NO_EXPORT_DYNAMIC,  // row 8
  LK_OPT_EB,  // row 9
  LK_OPT_EL,  // row 10
  LK_OPT_AUXILIARY,  // row 11
  LK_OPT_FILTER,  // row 12
  LK_OPT_GPSIZE,  // row 14
  LK_OPT_SONAME,  // row 15
  LK_OPT_DYNAMIC_LINKER,  // row 16
  LK_OPT_LIBRARY,  // row 17
  LK_OPT_LIBRARY_PATH,  // row 18
  LK_OPT_SYSROOT,  // row 19
  LK_OPT_PRINT_MAP,  // row 21
  LK_OPT_NMAGIC,  // row 22
  LK_OPT_OMAGIC,  // row 23
  LK_OPT_NO_OMAGIC,  // row 24
  LK_OPT_OUTPUT,  // row 25
  LK_OPT_PLUGIN,  // row 27
  LK_OPT_PLUGIN_OPT,  // row 28
  LK_OPT_FLTO,  // row 29
  LK_OPT_EMIT_RELOCS,  // row 32
  LK_OPT_RELOCATABLE,  // row 33
  LK_OPT_JUST_SYMBOLS,  // row 35
  LK_OPT_STRIP_ALL,  // row 36
  LK_OPT_STRIP_DEBUG,  // row 37
  LK_OPT_STRIP_DISCARDED,  // row 38
  LK_OPT_NO_STRIP_DISCARDED,  // row 39
  LK_OPT_TRACE,  // row 40
  LK_OPT_SCRIPT,  // row 41
  LK_OPT_DEFAULT_SCRIPT,  // row 42
  LK_OPT_UNDEFINED,  // row 44
  LK_OPT_UNIQUE,  // row 45
  LK_OPT_UR,  // row 46
  LK_OPT_VERSION,  // row 47
  LK_OPT_DISCARD_ALL,  // row 49
  LK_OPT_DISCARD_LOCALS,  // row 50
  LK_OPT_DISCARD_NONE,  // row 51
  LK_OPT_TRACE_SYMBOL,  // row 52
  LK_OPT_START_GROUP,  // row 54
  LK_OPT_END_GROUP,  // row 55
  LK_OPT_ACCEPT_UNKNOWN_INPUT_ARCH,  // row 56
  LK_OPT_NO_ACCEPT_UNKNOWN_INPUT_ARCH,  // row 57
  LK_OPT_ADD_NEEDED,  // row 58
  LK_OPT_NO_ADD_NEEDED,  // row 59
  LK_OPT_AS_NEEDED,  // row 60
  LK_OPT_NO_AS_NEEDED,  // row 61
  LK_OPT_ASSERT,  // row 62
  LK_OPT_BDYNAMIC,  // row 63
  LK_OPT_BSTATIC,  // row 66
  LK_OPT_BSYMBOLIC,  // row 70
  LK_OPT_BSYMBOLIC_FUNCTIONS,  // row 71
  LK_OPT_CHECK_SECTIONS,  // row 72
  LK_OPT_NO_CHECK_SECTIONS,  // row 73
  LK_OPT_CREF,  // row 76
  LK_OPT_DEFSYM,  // row 77
  LK_OPT_DEMANGLE,  // row 78
  LK_OPT_EMBEDDED_RELOCS,  // row 79
  LK_OPT_FATAL_WARNINGS,  // row 80
  LK_OPT_NO_FATAL_WARNINGS,  // row 81
  LK_OPT_FINI,  // row 82
  LK_OPT_FORCE_EXE_SUFFIX,  // row 83
  LK_OPT_GC_SECTIONS,  // row 84
  LK_OPT_NO_GC_SECTIONS,  // row 85
  LK_OPT_PRINT_GC_SECTIONS,  // row 86
  LK_OPT_NO_PRINT_GC_SECTIONS,  // row 87
  LK_OPT_HASH_SIZE,  // row 88
  LK_OPT_HELP,  // row 89
  LK_OPT_INIT,  // row 90
  LK_OPT_MAP,  // row 91
  LK_OPT_NO_DEFINE_COMMON,  // row 92
  LK_OPT_NO_DEMANGLE,  // row 93
  LK_OPT_NO_KEEP_MEMORY,  // row 94
  LK_OPT_NO_UNDEFINED,  // row 95
  LK_OPT_ALLOW_SHLIB_UNDEFINED,  // row 96
  LK_OPT_NO_ALLOW_SHLIB_UNDEFINED,  // row 97
  LK_OPT_ALLOW_MULTIPLE_DEFINITION,  // row 98
  LK_OPT_NO_UNDEFINED_VERSION,  // row 99
  LK_OPT_DEFAULT_SYMVER,  // row 100
  LK_OPT_DEFAULT_IMPORTED_SYMVER,  // row 101
  LK_OPT_NO_WARN_MISMATCH,  // row 102
  LK_OPT_NO_WARN_SEARCH_MISMATCH,  // row 103
  LK_OPT_NO_WHOLE_ARCHIVE,  // row 104
  LK_OPT_NOINHIBIT_EXEC,  // row 105
  LK_OPT_NOSTDLIB,  // row 107
  LK_OPT_OFORMAT,  // row 108
  LK_OPT_PRINT_OUTPUT_FORMAT,  // row 109
  LK_OPT_REDUCE_MEMORY_OVERHEADS,  // row 111
  LK_OPT_RELAX,  // row 112
  LK_OPT_NO_RELAX,  // row 113
  LK_OPT_RETAIN_SYMBOLS_FILE,  // row 114
  LK_OPT_RPATH,  // row 115
  LK_OPT_RPATH_LINK,  // row 116
  LK_OPT_SHARED,  // row 117
  LK_OPT_PIE,  // row 119
  LK_OPT_SORT_COMMON,  // row 121
  LK_OPT_SORT_SECTION,  // row 123
  LK_OPT_SPARE_DYNAMIC_TAGS,  // row 124
  LK_OPT_SPLIT_BY_FILE,  // row 125
  LK_OPT_SPLIT_BY_RELOC,  // row 126
  LK_OPT_STATS,  // row 127
  LK_OPT_TARGET_HELP,  // row 128
  LK_OPT_TASK_LINK,  // row 129
  LK_OPT_TRADITIONAL_FORMAT,  // row 130
  LK_OPT_SECTION_START,  // row 131
  LK_OPT_TBSS,  // row 132
  LK_OPT_TDATA,  // row 133
  LK_OPT_TTEXT,  // row 134
  LK_OPT_TTEXT_SEGMENT,  // row 135
  LK_OPT_UNRESOLVED_SYMBOLS,  // row 136
  LK_OPT_VERBOSE,  // row 137
  LK_OPT_VERSION_SCRIPT,  // row 139
  LK_OPT_VERSION_EXPORTS_SECTION,  // row 140
  LK_OPT_DYNAMIC_LIST_DATA,  // row 141
  LK_OPT_DYNAMIC_LIST_CPP_NEW,  // row 142
  LK_OPT_DYNAMIC_LIST_CPP_TYPEINFO,  // row 143
  LK_OPT_DYNAMIC_LIST,  // row 144
  LK_OPT_WARN_COMMON,  // row 145
  LK_OPT_WARN_CONSTRUCTORS,  // row 146
  LK_OPT_WARN_MULTIPLE_GP,  // row 147
  LK_OPT_WARN_ONCE,  // row 148
  LK_OPT_WARN_SECTION_ALIGN,  // row 149
  LK_OPT_WARN_SHARED_TEXTREL,  // row 150
  LK_OPT_WARN_ALTERNATE_EM,  // row 151
  LK_OPT_WARN_UNRESOLVED_SYMBOLS,  // row 152
  LK_OPT_ERROR_UNRESOLVED_SYMBOLS,  // row 153
  LK_OPT_WHOLE_ARCHIVE,  // row 154
  LK_OPT_WRAP,  // row 155
  LK_OPT_NO_POISON_SYSTEM_DIRECTORIES,  // row 156
  LK_OPT_ERROR_POISON_SYSTEM_DIRECTORIES,  // row 157
};
