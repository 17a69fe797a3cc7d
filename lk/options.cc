// Command-line parsing (see lk/options.h).  The parser's tables are built
// from lk_option_table: rows that take one or two dashes go into the main
// long table, matched in long-only mode so that "-Map" and "--Map" both
// work; rows that take exactly two dashes ("--omagic", "--output") go into
// a second table that is tried only when the first attempt fails, so that
// "-omagic" stays "-o magic".  The emulation sees every new word first
// through its parse_option hook, except the words that are the core's
// whatever the emulation would make of them: "--", the core's one-letter
// options ("-r" is no abbreviation of --report-mem) and single-dash words
// that exactly name a core long option ("-print-map" is not -p rint-map).
// Words after "--" are input files.
//
// Sample of the help text this module prints:
//
//   Usage: lk [options] file...
//   Options:
//     -a KEYWORD                  Shared library control for HP/UX compatibility
//     -d, -dc, -dp                Force common symbols to be defined
//     -N, --omagic                Do not page align data, do not make text readonly
#include "lk/options.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lk/emul.h"
#include "lk/lklang.h"
#include "lk/lklex.h"
#include "lk/lkplugin.h"
#include "lk/lkmain.h"
#include "lk/messages.h"
#include "lk/namesets.h"
#include "lk/version.h"
#include "support/alloc.h"
#include "support/demangle.h"
#include "support/filenames.h"
#include "support/hostpath.h"
#include "support/optparse.h"
#include "tov/targets.h"

int lk_unresolved_report_method = TOV_REPORT_ERROR;
int lk_main_script_read;
lk_segment_override *lk_segment_overrides;

namespace {

// Where the help text moves to: the option column is this wide.
constexpr int kHelpColumn = 30;

struct parser_tables {
  char *short_options;
  optparse_long_option *long_options;      // one or two dashes
  optparse_long_option *two_dash_options;  // exactly two dashes
};

parser_tables build_tables() {
  parser_tables t;
  t.short_options = static_cast<char *>(checked_malloc(2 + 3 * LK_OPTION_COUNT));
  t.long_options = static_cast<optparse_long_option *>(
      checked_calloc(LK_OPTION_COUNT + 1, sizeof(optparse_long_option)));
  t.two_dash_options = static_cast<optparse_long_option *>(
      checked_calloc(LK_OPTION_COUNT + 1, sizeof(optparse_long_option)));

  // The leading '-' makes the parser return each non-option word in place.
  char *s = t.short_options;
  *s++ = '-';
  int long_rows = 0, two_dash_rows = 0;
  for (const lk_option &row : lk_option_table) {
    if (row.short_option) {
      *s++ = static_cast<char>(row.short_option);
      if (row.arg_kind != OPTARG_NONE) *s++ = ':';
      if (row.arg_kind == OPTARG_OPTIONAL) *s++ = ':';
    }
    if (row.long_name) {
      optparse_long_option &out = row.dash == LK_DASH_TWO_ONLY
                                      ? t.two_dash_options[two_dash_rows++]
                                      : t.long_options[long_rows++];
      out = {row.long_name, row.arg_kind, row.flag, row.code};
    }
  }
  *s = '\0';
  // Both tables already end with a zeroed row.
  lkemul_extend_options(static_cast<int>(s - t.short_options), &t.short_options, long_rows,
                        &t.long_options, two_dash_rows, &t.two_dash_options);
  return t;
}

// Argument words the parser would misread: -G on its own means --shared
// unless a number follows; -pie is the long option; -lNAME becomes
// --library=NAME so that the long-only matching cannot take it for one of
// the long names that begin with "l".  Words after "--" are file names and
// stay as they are.
void rewrite_arguments(int argc, char **argv) {
  if (argc < 2) return;
  for (int i = 1; i < argc; ++i) {
    const char *word = argv[i];
    if (std::strcmp(word, "--") == 0) break;
    if (std::strcmp(word, "-G") == 0) {
      if (i + 1 >= argc || argv[i + 1][0] < '0' || argv[i + 1][0] > '9')
        argv[i] = checked_strdup("--shared");
    } else if (std::strcmp(word, "-pie") == 0) {
      argv[i] = checked_strdup("--pic-executable");
    } else if (word[0] == '-' && word[1] == 'l' && word[2] != '\0') {
      std::string rewritten = std::string("--library=") + (word + 2);
      argv[i] = checked_strdup(rewritten.c_str());
    }
  }
}

// The name part of a long-option word or row: up to '=' or the end.
size_t name_length(const char *text) { return std::strcspn(text, "="); }

// True when the word belongs to the core whatever the emulation would make
// of it: "--" (the words after it are files), a single letter that is one
// of the core's short options ("-r", "-m"; the emulation's long-only
// matching would take them for abbreviations of its own long names, "-r"
// for --report-mem), or a single-dash word whose name (up to '=') is
// exactly one of the core's long names ("-print-map", "-plugin=x"; the
// emulation would read them as -p with a processor name).
bool is_core_word(const char *word, const parser_tables &t) {
  if (std::strcmp(word, "--") == 0) return true;
  if (word[0] != '-' || word[1] == '-' || word[1] == '\0') return false;
  if (word[2] == '\0' && word[1] != ':' && std::strchr(t.short_options + 1, word[1])) return true;
  const char *name = word + 1;
  const optparse_long_option *table = t.long_options;
  size_t length = name_length(name);
  for (const optparse_long_option *row = table; row->name; ++row)
    if (name_length(row->name) == length && std::strncmp(row->name, name, length) == 0)
      return true;
  return false;
}

// Reads a number whose base comes from its prefix (0x hex, 0 octal, else
// decimal), or a hexadecimal number for base 16.  Fails on an empty text,
// text left over, a sign, or a value beyond 32 bits.
bool read_number(const char *text, int base, uint32_t *value) {
  if (!text || text[0] == '\0' || text[0] == '-' || text[0] == '+' || text[0] == ' ' ||
      (text[0] >= '\t' && text[0] <= '\r'))
    return false;
  char *end;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, base);
  if (*end != '\0' || errno == ERANGE || v > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

uint32_t number_or_fatal(const char *text) {
  uint32_t value = 0;
  if (!read_number(text, 0, &value)) lk_msg_to_stderr("%P%F: invalid number `%s'\n", text);
  return value;
}

char *join_paths(const char *list, const char *path) {
  if (!list) return checked_strdup(path);
  std::string joined = std::string(list) + lk_config.rpath_separator + path;
  char *result = checked_strdup(joined.c_str());
  std::free(const_cast<char *>(list));
  return result;
}

// --rpath: add the path unless it is already one of the list's elements.
void add_rpath(const char *path) {
  const char *list = lk_cmdline_state.rpath;
  if (list) {
    size_t length = std::strlen(path);
    for (const char *p = list;;) {
      const char *end = std::strchr(p, lk_config.rpath_separator);
      size_t element = end ? static_cast<size_t>(end - p) : std::strlen(p);
      if (element == length && std::strncmp(p, path, length) == 0) return;
      if (!end) break;
      p = end + 1;
    }
  }
  lk_cmdline_state.rpath = join_paths(list, path);
}

void add_auxiliary_filter(const char *name) {
  size_t count = 0;
  if (lk_cmdline_state.auxiliary_filters)
    while (lk_cmdline_state.auxiliary_filters[count]) ++count;
  auto **filters = static_cast<const char **>(checked_realloc(
      lk_cmdline_state.auxiliary_filters, (count + 2) * sizeof(const char *)));
  filters[count] = name;
  filters[count + 1] = nullptr;
  lk_cmdline_state.auxiliary_filters = filters;
}

void set_input_flag(uint32_t bit, bool on) {
  if (on)
    lang_current_input_flags |= bit;
  else
    lang_current_input_flags &= ~bit;
}

// -r, -Ur and --task-link: a relocatable link, linked statically.
void set_relocatable(int build_constructors) {
  lk_link_info.relocatable = 1;
  lk_config.build_constructors = build_constructors;
  lk_config.page_align_data = 0;
  lk_config.text_read_only = 0;
  set_input_flag(LANG_INPUT_DYNAMIC, false);
}

// -T, -c, --version-script and --dynamic-list: the file is read now, while
// its option is met, so that what it says takes its place among the
// options.
void read_script_file(const char *name, int input_kind) {
  lkfile_open_script(name);
  lk_parser_input = input_kind;
  lk_script_parse();
}

// -T and -c: the script is read now and becomes the main script, unless it
// holds INSERT.
void read_main_script(const char *name, int input_kind) {
  lkfile_open_script(name);
  lk_begin_main_script();
  lk_parser_input = input_kind;
  lk_script_parse();
  lk_main_script_read = lang_main_script_handle != nullptr;
}

// The dynamic-list options replace an earlier -Bsymbolic.
void use_dynamic_list(int kind) {
  if (kind == LK_DYNAMIC_LIST_DATA || lk_cmdline_state.dynamic_list_kind != LK_DYNAMIC_LIST_DATA)
    lk_cmdline_state.dynamic_list_kind = kind;
  if (lk_cmdline_state.symbolic == LK_SYMBOLIC) lk_cmdline_state.symbolic = LK_SYMBOLIC_UNSET;
}

void set_report_method(unsigned method, unsigned from) {
  lk_unresolved_report_method = static_cast<int>(method);
  if (lk_link_info.unresolved_syms_in_objects == from)
    lk_link_info.unresolved_syms_in_objects = method;
  if (lk_link_info.unresolved_syms_in_shared_libs == from)
    lk_link_info.unresolved_syms_in_shared_libs = method;
}

// Unresolved-symbol reports still unset take `value`.
void default_unresolved_reports(unsigned value) {
  if (lk_link_info.unresolved_syms_in_objects == TOV_REPORT_UNSET)
    lk_link_info.unresolved_syms_in_objects = value;
  if (lk_link_info.unresolved_syms_in_shared_libs == TOV_REPORT_UNSET)
    lk_link_info.unresolved_syms_in_shared_libs = value;
}

void require_shared_support(const char *message) {
  if (!lk_config.shared_supported) lk_msg_to_stderr(message);
}

// --section-start SECTION=ADDRESS.
void section_start(const char *argument) {
  const char *equals = std::strchr(argument, '=');
  if (!equals) lk_msg_to_stderr("%P%F: invalid argument to option \"--section-start\"\n");
  if (equals == argument || equals[1] == '\0')
    lk_msg_to_stderr("%P%F: missing argument(s) to option \"--section-start\"\n");
  uint32_t address = 0;
  if (!read_number(equals + 1, 16, &address))
    lk_msg_to_stderr("%P%F: invalid hex number `%s'\n", equals + 1);
  std::string name(argument, equals);
  lang_build_section_address(checked_strdup(name.c_str()), lk_expr_int(address), nullptr);
}

void unresolved_symbols(const char *how) {
  auto method = static_cast<unsigned>(lk_unresolved_report_method);
  unsigned objects, shared_libs;
  if (std::strcmp(how, "ignore-all") == 0) {
    objects = shared_libs = TOV_REPORT_IGNORE;
  } else if (std::strcmp(how, "report-all") == 0) {
    objects = shared_libs = method;
  } else if (std::strcmp(how, "ignore-in-object-files") == 0) {
    objects = TOV_REPORT_IGNORE;
    shared_libs = method;
  } else if (std::strcmp(how, "ignore-in-shared-libs") == 0) {
    objects = method;
    shared_libs = TOV_REPORT_IGNORE;
  } else {
    lk_msg_to_stderr("%P%F: bad --unresolved-symbols option: %s\n", how);
    return;
  }
  lk_link_info.unresolved_syms_in_objects = objects;
  lk_link_info.unresolved_syms_in_shared_libs = shared_libs;
}

// State of one option loop.
struct loop_state {
  int mark = -1;           // index of the word the current option began at
  int group_depth = 0;     // groups -( left open
  const char *y_path = nullptr;  // the last -Y text
  unsigned defsym_line = 0;
};

// The word the option at `mark` began with (a restarted parser is at 0,
// which stands for the first argument).
const char *word_at(char **argv, int index) { return argv[index < 1 ? 1 : index]; }

// Applies one option code; false when the code has no meaning here.
bool apply_option(int code, const char *arg, loop_state &st) {
  switch (code) {
    case 1:  // a word that is no option
      lang_queue_input_file(arg, LANG_INPUT_COMMAND_LINE, nullptr);
      break;
    case 'a':
      if (std::strcmp(arg, "archive") == 0)
        set_input_flag(LANG_INPUT_DYNAMIC, false);
      else if (std::strcmp(arg, "shared") == 0 || std::strcmp(arg, "default") == 0)
        set_input_flag(LANG_INPUT_DYNAMIC, true);
      else
        lk_msg_to_stderr("%P%F: unrecognized -a option `%s'\n", arg);
      break;
    case 'A':
    case LK_OPT_ARCHITECTURE: lkfile_add_arch_suffix(arg); break;
    case 'b':
    case LK_OPT_FORMAT: lang_build_target(arg); break;
    case 'c':
    case LK_OPT_MRI_SCRIPT:
      read_main_script(arg, LK_PARSE_MRI_SCRIPT);
      break;
    case 'd':
    case LK_OPT_DC: lk_cmdline_state.force_common_definition = 1; break;
    case 'e':
    case LK_OPT_ENTRY: lang_set_entry(arg, 1); break;
    case 'E':
    case LK_OPT_EXPORT_DYNAMIC: lk_link_info.export_dynamic = 1; break;
    case LK_OPT_NO_EXPORT_DYNAMIC: lk_link_info.export_dynamic = 0; break;
    case LK_OPT_EB: lk_cmdline_state.endian = LK_ENDIAN_BIG; break;
    case LK_OPT_EL: lk_cmdline_state.endian = LK_ENDIAN_LITTLE; break;
    case 'f':
    case LK_OPT_AUXILIARY: add_auxiliary_filter(arg); break;
    case 'F':
    case LK_OPT_FILTER: lk_cmdline_state.filter_shlib = arg; break;
    case 'g': break;
    case 'G':
    case LK_OPT_GPSIZE: gp_size = static_cast<int>(number_or_fatal(arg)); break;
    case 'h':
    case LK_OPT_SONAME: lk_cmdline_state.soname = arg; break;
    case 'I':
    case LK_OPT_DYNAMIC_LINKER: lk_cmdline_state.interpreter = arg; break;
    case 'l':
    case LK_OPT_LIBRARY: lang_queue_input_file(arg, LANG_INPUT_SEARCH_LIBRARY, nullptr); break;
    case 'L':
    case LK_OPT_LIBRARY_PATH: lkfile_add_library_dir(arg, 1); break;
    case LK_OPT_SYSROOT:
      // Start-up refuses "--sysroot=DIR"; the value given as a word of its
      // own ("--sysroot DIR") is refused here the same way.
      if (arg && arg[0]) lk_msg_to_stderr("%P%F: this linker was not configured to use sysroots\n");
      break;
    case 'm':  // the emulation was chosen at start-up
      break;
    case 'M':
    case LK_OPT_PRINT_MAP: lk_config.map_filename = "-"; break;
    case 'n':
    case LK_OPT_NMAGIC:
      lk_config.page_align_data = 0;
      set_input_flag(LANG_INPUT_DYNAMIC, false);
      break;
    case 'N':
    case LK_OPT_OMAGIC:
      lk_config.text_read_only = 0;
      lk_config.page_align_data = 0;
      set_input_flag(LANG_INPUT_DYNAMIC, false);
      break;
    case LK_OPT_NO_OMAGIC:
      lk_config.text_read_only = 1;
      lk_config.page_align_data = 1;
      break;
    case 'o':
    case LK_OPT_OUTPUT: lang_set_output_name(arg, 0); break;
    case 'O': {
      uint32_t level = 0;
      read_number(arg, 0, &level);
      lk_link_info.optimize = level != 0;
      break;
    }
    case LK_OPT_PLUGIN:
      if (plugin_load(arg) != 0) lk_msg_to_stderr("%P%F: %s: error loading plugin\n", arg);
      break;
    case LK_OPT_PLUGIN_OPT:
      if (plugin_add_option(arg) != 0) lk_msg_to_stderr("%P%F: bad -plugin-opt option\n");
      break;
    case LK_OPT_FLTO: break;  // also -flto-partition=, -Qy, -qmagic
    case 'q':
    case LK_OPT_EMIT_RELOCS: lk_link_info.emit_relocs = 1; break;
    case 'r':
    case 'i':
    case LK_OPT_RELOCATABLE:
      // "-rpath,DIR" reads as -r followed by more letters of the same word.
      if (optparse_index == (st.mark < 1 ? 1 : st.mark))
        lk_msg_to_stderr("%P%F: bad -rpath option\n");
      set_relocatable(0);
      break;
    case 'R':
    case LK_OPT_JUST_SYMBOLS: {
      struct stat st_buf;
      if (hostpath_stat(arg, &st_buf) == 0 && !S_ISDIR(st_buf.st_mode))
        lang_queue_input_file(arg, LANG_INPUT_SYMBOLS_ONLY, nullptr);
      else
        add_rpath(arg);
      break;
    }
    case 's':
    case LK_OPT_STRIP_ALL: lk_link_info.strip = TOV_STRIP_ALL; break;
    case 'S':
    case LK_OPT_STRIP_DEBUG: lk_link_info.strip = TOV_STRIP_DEBUGGER; break;
    case LK_OPT_STRIP_DISCARDED: lk_link_info.strip_discarded = 1; break;
    case LK_OPT_NO_STRIP_DISCARDED: lk_link_info.strip_discarded = 0; break;
    case 't':
    case LK_OPT_TRACE: trace_files = 1; break;
    case 'T':
    case LK_OPT_SCRIPT:
      read_main_script(arg, LK_PARSE_SCRIPT);
      break;
    case LK_OPT_DEFAULT_SCRIPT: lk_cmdline_state.default_script = arg; break;
    case 'u':
    case LK_OPT_UNDEFINED: lang_add_undefined_name(arg, 1); break;
    case LK_OPT_UNIQUE:
      if (arg)
        lang_add_unique_name(arg);
      else
        lk_config.unique_orphans = 1;
      break;
    case LK_OPT_UR: set_relocatable(1); break;
    case 'v':
      lk_print_version(0);
      lk_version_printed = 1;
      break;
    case LK_OPT_VERSION:
      lk_print_version(LK_VERSION_WITH_NOTICE);
      exit_with_cleanup(0);
      break;
    case 'V':
      lk_print_version(LK_VERSION_WITH_EMULATIONS);
      lk_version_printed = 1;
      break;
    case 'x':
    case LK_OPT_DISCARD_ALL: lk_link_info.discard = TOV_DISCARD_ALL; break;
    case 'X':
    case LK_OPT_DISCARD_LOCALS: lk_link_info.discard = TOV_DISCARD_LOCALS; break;
    case LK_OPT_DISCARD_NONE: lk_link_info.discard = TOV_DISCARD_NONE; break;
    case 'y':
    case LK_OPT_TRACE_SYMBOL: add_trace_symbol(arg); break;
    case 'Y':
      st.y_path = std::strncmp(arg, "P,", 2) == 0 ? arg + 2 : arg;
      break;
    case '(':
    case LK_OPT_START_GROUP:
      lang_open_group();
      ++st.group_depth;
      break;
    case ')':
    case LK_OPT_END_GROUP:
      if (st.group_depth == 0)
        lk_msg_to_stderr("%P%F: group ended before it began (--help for usage)\n");
      lang_close_group();
      --st.group_depth;
      break;
    case LK_OPT_ACCEPT_UNKNOWN_INPUT_ARCH: lk_cmdline_state.accept_unknown_input_arch = 1; break;
    case LK_OPT_NO_ACCEPT_UNKNOWN_INPUT_ARCH:
      lk_cmdline_state.accept_unknown_input_arch = 0;
      break;
    case LK_OPT_ADD_NEEDED: set_input_flag(LANG_INPUT_ADD_NEEDED, true); break;
    case LK_OPT_NO_ADD_NEEDED: set_input_flag(LANG_INPUT_ADD_NEEDED, false); break;
    case LK_OPT_AS_NEEDED: set_input_flag(LANG_INPUT_AS_NEEDED, true); break;
    case LK_OPT_NO_AS_NEEDED: set_input_flag(LANG_INPUT_AS_NEEDED, false); break;
    case LK_OPT_ASSERT:
      if (std::strcmp(arg, "definitions") != 0 && std::strcmp(arg, "nodefinitions") != 0 &&
          std::strcmp(arg, "nosymbolic") != 0 && std::strcmp(arg, "pure-text") != 0)
        lk_msg_to_stderr("%P%F: unrecognized -assert option `%s'\n", arg);
      break;
    case LK_OPT_BDYNAMIC: set_input_flag(LANG_INPUT_DYNAMIC, true); break;
    case LK_OPT_BSTATIC: set_input_flag(LANG_INPUT_DYNAMIC, false); break;
    case LK_OPT_BSYMBOLIC: lk_cmdline_state.symbolic = LK_SYMBOLIC; break;
    case LK_OPT_BSYMBOLIC_FUNCTIONS: lk_cmdline_state.symbolic = LK_SYMBOLIC_FUNCTIONS; break;
    case LK_OPT_CHECK_SECTIONS: lk_cmdline_state.check_section_addresses = 1; break;
    case LK_OPT_NO_CHECK_SECTIONS: lk_cmdline_state.check_section_addresses = 0; break;
    case LK_OPT_CREF:
      lk_cmdline_state.cref = 1;
      lk_link_info.notice_all = 1;
      break;
    case LK_OPT_DEFSYM:
      // Each --defsym is its own source, numbered by its place.
      lex_push_text(arg, "--defsym", ++st.defsym_line);
      lk_parser_input = LK_PARSE_DEFSYM;
      lk_script_parse();
      break;
    case LK_OPT_DEMANGLE:
      demangle = 1;
      if (arg && arg[0]) {
        int style = demangle_style_from_name(arg);
        if (style == 0) lk_msg_to_stderr("%F%P: unknown demangling style `%s'\n", arg);
        demangle_set_style(style);
      }
      break;
    case LK_OPT_EMBEDDED_RELOCS: lk_cmdline_state.embedded_relocs = 1; break;
    case LK_OPT_FATAL_WARNINGS: lk_config.fatal_warnings = 1; break;
    case LK_OPT_NO_FATAL_WARNINGS: lk_config.fatal_warnings = 0; break;
    case LK_OPT_FINI: lk_link_info.fini_function = arg; break;
    case LK_OPT_FORCE_EXE_SUFFIX: lk_cmdline_state.force_exe_suffix = 1; break;
    case LK_OPT_GC_SECTIONS: lk_link_info.gc_sections = 1; break;
    case LK_OPT_NO_GC_SECTIONS: lk_link_info.gc_sections = 0; break;
    case LK_OPT_PRINT_GC_SECTIONS: lk_link_info.print_gc_sections = 1; break;
    case LK_OPT_NO_PRINT_GC_SECTIONS: lk_link_info.print_gc_sections = 0; break;
    case LK_OPT_HASH_SIZE: {
      uint32_t size = 0;
      if (!read_number(arg, 0, &size) || size == 0)
        lk_msg_to_stderr("%P%X: --hash-size needs a numeric argument\n");
      else
        lk_config.hash_table_size = size;
      break;
    }
    case LK_OPT_HELP:
      lk_print_help(stdout);
      exit_with_cleanup(0);
      break;
    case LK_OPT_INIT: lk_link_info.init_function = arg; break;
    case LK_OPT_MAP: lk_config.map_filename = arg; break;
    case LK_OPT_NO_DEFINE_COMMON: lk_cmdline_state.inhibit_common_definition = 1; break;
    case LK_OPT_NO_DEMANGLE: demangle = 0; break;
    case LK_OPT_NO_KEEP_MEMORY: lk_link_info.keep_memory = 0; break;
    case LK_OPT_NO_UNDEFINED:
      lk_link_info.unresolved_syms_in_objects = static_cast<unsigned>(lk_unresolved_report_method);
      break;
    case LK_OPT_ALLOW_SHLIB_UNDEFINED:
      lk_link_info.unresolved_syms_in_shared_libs = TOV_REPORT_IGNORE;
      break;
    case LK_OPT_NO_ALLOW_SHLIB_UNDEFINED:
      lk_link_info.unresolved_syms_in_shared_libs =
          static_cast<unsigned>(lk_unresolved_report_method);
      break;
    case LK_OPT_ALLOW_MULTIPLE_DEFINITION: lk_link_info.allow_multiple_definition = 1; break;
    case LK_OPT_NO_UNDEFINED_VERSION: lk_link_info.allow_undefined_version = 0; break;
    case LK_OPT_DEFAULT_SYMVER: lk_link_info.create_default_symver = 1; break;
    case LK_OPT_DEFAULT_IMPORTED_SYMVER: lk_link_info.default_imported_symver = 1; break;
    case LK_OPT_NO_WARN_MISMATCH: lk_cmdline_state.warn_mismatch = 0; break;
    case LK_OPT_NO_WARN_SEARCH_MISMATCH: lk_cmdline_state.warn_search_mismatch = 0; break;
    case LK_OPT_NO_WHOLE_ARCHIVE: set_input_flag(LANG_INPUT_WHOLE_ARCHIVE, false); break;
    case LK_OPT_NOINHIBIT_EXEC: lk_noinhibit_exec = 1; break;
    case LK_OPT_NOSTDLIB: lk_config.only_cmdline_lib_dirs = 1; break;
    case LK_OPT_OFORMAT: lang_set_output_format(arg, nullptr, nullptr, 0); break;
    case LK_OPT_PRINT_OUTPUT_FORMAT: lk_cmdline_state.print_output_format = 1; break;
    case LK_OPT_REDUCE_MEMORY_OVERHEADS:
      lk_link_info.reduce_memory_overheads = 1;
      if (lk_config.hash_table_size == 0) lk_config.hash_table_size = 1021;
      break;
    case LK_OPT_RELAX: lk_cmdline_state.relax = 0; break;
    case LK_OPT_NO_RELAX: lk_cmdline_state.relax = 1; break;
    case LK_OPT_RETAIN_SYMBOLS_FILE: read_retain_symbols_file(arg); break;
    case LK_OPT_RPATH: add_rpath(arg); break;
    case LK_OPT_RPATH_LINK:
      lk_cmdline_state.rpath_link = join_paths(lk_cmdline_state.rpath_link, arg);
      break;
    case LK_OPT_SHARED:
      require_shared_support("%P%F: -shared not supported\n");
      lk_link_info.shared = 1;
      default_unresolved_reports(TOV_REPORT_IGNORE);
      break;
    case LK_OPT_PIE:
      require_shared_support("%P%F: -pie not supported\n");
      lk_link_info.shared = 1;
      lk_link_info.pie = 1;
      break;
    case LK_OPT_SORT_COMMON:
      if (!arg || std::strcmp(arg, "descending") == 0)
        lk_config.sort_common = 2;
      else if (std::strcmp(arg, "ascending") == 0)
        lk_config.sort_common = 1;
      else
        lk_msg_to_stderr("%P%F: invalid common section sorting option: %s\n", arg);
      break;
    case LK_OPT_SORT_SECTION:
      if (std::strcmp(arg, "name") == 0)
        lk_cmdline_state.sort_section = LK_SORT_SECTION_NAME;
      else if (std::strcmp(arg, "alignment") == 0)
        lk_cmdline_state.sort_section = LK_SORT_SECTION_ALIGNMENT;
      else
        lk_msg_to_stderr("%P%F: invalid section sorting option: %s\n", arg);
      break;
    case LK_OPT_SPARE_DYNAMIC_TAGS: lk_link_info.spare_dynamic_tags = number_or_fatal(arg); break;
    case LK_OPT_SPLIT_BY_FILE:
      lk_config.split_by_file = arg ? number_or_fatal(arg) : 1;
      break;
    case LK_OPT_SPLIT_BY_RELOC:
      lk_config.split_by_reloc = arg ? number_or_fatal(arg) : 32768;
      break;
    case LK_OPT_STATS: lk_config.stats = 1; break;
    case LK_OPT_TARGET_HELP:
      // Ends before any output exists, so without the exit clean-up.
      lkemul_print_options_help(stdout);
      std::fflush(stdout);
      std::exit(0);
    case LK_OPT_TASK_LINK:
      lk_link_info.task_link = 1;
      set_relocatable(1);
      break;
    case LK_OPT_TRADITIONAL_FORMAT: lk_link_info.traditional_format = 1; break;
    case LK_OPT_SECTION_START: section_start(arg); break;
    case LK_OPT_TBSS: lk_set_segment_start(".bss", arg); break;
    case LK_OPT_TDATA: lk_set_segment_start(".data", arg); break;
    case LK_OPT_TTEXT: lk_set_segment_start(".text", arg); break;
    case LK_OPT_TTEXT_SEGMENT: lk_set_segment_start(".text-segment", arg); break;
    case LK_OPT_UNRESOLVED_SYMBOLS: unresolved_symbols(arg); break;
    case LK_OPT_VERBOSE: {
      uint32_t level = 1;
      if (arg) level = number_or_fatal(arg);
      lk_print_version(LK_VERSION_WITH_EMULATIONS);
      lk_version_printed = 1;
      verbose = 1;
      if (level > 1) verbose_level_2 = 1;
      lk_reloc_overflow_budget = -2;
      break;
    }
    case LK_OPT_VERSION_SCRIPT: read_script_file(arg, LK_PARSE_VERSION_SCRIPT); break;
    case LK_OPT_VERSION_EXPORTS_SECTION: lk_cmdline_state.version_exports_section = arg; break;
    case LK_OPT_DYNAMIC_LIST_DATA: use_dynamic_list(LK_DYNAMIC_LIST_DATA); break;
    case LK_OPT_DYNAMIC_LIST_CPP_NEW:
      lang_dynamic_list_cpp_new();
      use_dynamic_list(LK_DYNAMIC_LIST);
      break;
    case LK_OPT_DYNAMIC_LIST_CPP_TYPEINFO:
      lang_dynamic_list_cpp_typeinfo();
      use_dynamic_list(LK_DYNAMIC_LIST);
      break;
    case LK_OPT_DYNAMIC_LIST:
      read_script_file(arg, LK_PARSE_DYNAMIC_LIST);
      use_dynamic_list(LK_DYNAMIC_LIST);
      break;
    case LK_OPT_WARN_COMMON: lk_config.warn_common = 1; break;
    case LK_OPT_WARN_CONSTRUCTORS: lk_config.warn_constructors = 1; break;
    case LK_OPT_WARN_MULTIPLE_GP: lk_config.warn_multiple_gp = 1; break;
    case LK_OPT_WARN_ONCE: lk_config.warn_once = 1; break;
    case LK_OPT_WARN_SECTION_ALIGN: lk_config.warn_section_align = 1; break;
    case LK_OPT_WARN_SHARED_TEXTREL: lk_link_info.warn_shared_textrel = 1; break;
    case LK_OPT_WARN_ALTERNATE_EM: lk_link_info.warn_alternate_em = 1; break;
    case LK_OPT_WARN_UNRESOLVED_SYMBOLS: set_report_method(TOV_REPORT_WARN, TOV_REPORT_ERROR); break;
    case LK_OPT_ERROR_UNRESOLVED_SYMBOLS: set_report_method(TOV_REPORT_ERROR, TOV_REPORT_WARN); break;
    case LK_OPT_WHOLE_ARCHIVE: set_input_flag(LANG_INPUT_WHOLE_ARCHIVE, true); break;
    case LK_OPT_WRAP: add_wrap_symbol(arg); break;
    case LK_OPT_NO_POISON_SYSTEM_DIRECTORIES: lk_cmdline_state.poison_system_directories = 0; break;
    case LK_OPT_ERROR_POISON_SYSTEM_DIRECTORIES:
      lk_cmdline_state.error_poison_system_directories = 1;
      break;
    default:
      return false;
  }
  return true;
}

// The checks and consequences of the whole command line.
void finish_options(loop_state &st) {
  // Groups left open end with the command line.
  for (; st.group_depth > 0; --st.group_depth) lang_close_group();

  if (st.y_path) {
    // A list of directories, separated as the host separates PATH.
    const char separator = filename_host_profile().path_list_separator;
    std::string path = st.y_path;
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find(separator, start);
      if (end == std::string::npos) end = path.size();
      if (end > start) lkfile_add_library_dir(checked_strdup(path.substr(start, end - start).c_str()), 1);
      start = end + 1;
    }
  }

  default_unresolved_reports(static_cast<unsigned>(lk_unresolved_report_method));

  if (lk_link_info.relocatable) {
    if (lk_cmdline_state.check_section_addresses < 0) lk_cmdline_state.check_section_addresses = 0;
    if (lk_link_info.shared) lk_msg_to_stderr("%P%F: -r and -shared may not be used together\n");
  }

  if (lk_cmdline_state.symbolic == LK_SYMBOLIC && lk_link_info.shared) {
    lk_link_info.symbolic = 1;
    lk_link_info.dynamic_list = nullptr;
    lk_cmdline_state.dynamic_list_kind = LK_DYNAMIC_LIST_UNSET;
  } else if (lk_cmdline_state.symbolic == LK_SYMBOLIC_FUNCTIONS && lk_link_info.shared) {
    lk_cmdline_state.dynamic_list_kind = LK_DYNAMIC_LIST_DATA;
  }
  if (lk_cmdline_state.dynamic_list_kind == LK_DYNAMIC_LIST_DATA) {
    lk_link_info.dynamic_data = 1;
    lk_link_info.dynamic = 1;
  } else if (lk_cmdline_state.dynamic_list_kind == LK_DYNAMIC_LIST) {
    lk_link_info.dynamic = 1;
  }

  if (!lk_link_info.shared) {
    if (lk_cmdline_state.filter_shlib)
      lk_msg_to_stderr("%P%F: -F may not be used without -shared\n");
    if (lk_cmdline_state.auxiliary_filters)
      lk_msg_to_stderr("%P%F: -f may not be used without -shared\n");
  }

  lk_link_info.executable = !(lk_link_info.shared && !lk_link_info.pie);

  if (lk_link_info.relocatable && lk_link_info.strip == TOV_STRIP_ALL) {
    lk_link_info.strip = TOV_STRIP_DEBUGGER;
    if (lk_link_info.discard == TOV_DISCARD_SEC_MERGE) lk_link_info.discard = TOV_DISCARD_ALL;
  }
}

}  // namespace

void lk_parse_command_line(int argc, char **argv) {
  parser_tables tables = build_tables();
  rewrite_arguments(argc, argv);

  lk_unresolved_report_method = TOV_REPORT_ERROR;
  loop_state st;
  // A fresh scan of this vector.
  optparse_index = 0;
  for (;;) {
    if (optparse_index != st.mark) {
      int at = optparse_index < 1 ? 1 : optparse_index;
      const char *next = at < argc ? argv[at] : nullptr;
      if (!(next && is_core_word(next, tables)) && lkemul_parse_option(argc, argv)) continue;
      st.mark = optparse_index;
    }

    optparse_print_errors = 0;
    int code = optparse_long_only(argc, argv, tables.short_options, tables.long_options, nullptr);
    if (code == '?') {
      optparse_index = st.mark;
      code = optparse_long(argc, argv, "-", tables.two_dash_options, nullptr);
    }
    if (lkemul_handle_extended_option(code)) continue;
    if (code == -1) break;
    if (code == '?') {
      lk_msg_to_stderr("%P: unrecognized option '%s'\n", word_at(argv, st.mark));
      lk_msg_to_stderr("%P%F: use the --help option for usage information\n");
    }
    if (!apply_option(code, optparse_argument, st))
      lk_msg_to_stderr("%P%F: use the --help option for usage information\n");
  }

  // Every word after "--" names an input file.
  for (int i = optparse_index < 1 ? 1 : optparse_index; i < argc; ++i)
    lang_queue_input_file(argv[i], LANG_INPUT_COMMAND_LINE, nullptr);

  finish_options(st);
}

void lk_begin_main_script(void) {
  lang_previous_script_handle = lang_main_script_handle;
  const char *name = lex_current_filename();
  lang_main_script_handle = name ? checked_strdup(name) : nullptr;
}

const char *lk_main_script_name(void) {
  return static_cast<const char *>(lang_main_script_handle);
}

void lk_set_segment_start(const char *section_name, const char *hex_text) {
  uint32_t address = 0;
  if (!read_number(hex_text, 16, &address))
    lk_msg_to_stderr("%P%F: invalid hex number `%s'\n", hex_text);
  const char *name = section_name + 1;
  for (lk_segment_override *seg = lk_segment_overrides; seg; seg = seg->next) {
    if (std::strcmp(seg->name, name) == 0) {
      seg->address = address;
      return;
    }
  }
  auto *seg = static_cast<lk_segment_override *>(checked_malloc(sizeof(lk_segment_override)));
  *seg = {lk_segment_overrides, name, address, 0};
  lk_segment_overrides = seg;
  lang_build_section_address(section_name, lk_expr_int(address), seg);
}

void lk_print_help(FILE *stream) {
  std::fprintf(stream, "Usage: %s [options] file...\n", lk_program_name);
  std::fprintf(stream, "Options:\n");
  for (int i = 0; i < LK_OPTION_COUNT; ++i) {
    if (!lk_option_table[i].help) continue;
    // One entry: this row and the alias rows after it.
    int end = i + 1;
    while (end < LK_OPTION_COUNT && !lk_option_table[end].help) ++end;

    std::string column = "  ";
    bool printed = false;
    for (int j = i; j < end; ++j) {
      const lk_option &row = lk_option_table[j];
      if (!row.short_option || row.dash == LK_DASH_HIDDEN) continue;
      if (printed) column += ", ";
      column += '-';
      column += static_cast<char>(row.short_option);
      if (row.arg_name) {
        // An optional argument follows the letter directly.
        if (row.arg_kind != OPTARG_OPTIONAL) column += ' ';
        column += row.arg_name;
      }
      printed = true;
    }
    for (int j = i; j < end; ++j) {
      const lk_option &row = lk_option_table[j];
      if (!row.long_name || row.dash == LK_DASH_HIDDEN) continue;
      if (printed) column += ", ";
      column += row.dash == LK_DASH_ONE ? "-" : "--";
      column += row.long_name;
      if (row.arg_name) {
        column += ' ';
        column += row.arg_name;
      }
      printed = true;
    }
    if (column.size() >= kHelpColumn) column = column + "\n";
    size_t width = column.size() - (column.back() == '\n' ? column.size() : 0);
    std::fputs(column.c_str(), stream);
    std::fprintf(stream, "%*s%s\n", static_cast<int>(kHelpColumn - width), "",
                 lk_option_table[i].help);
  }
  std::fprintf(stream, "  @FILE%23sRead options from FILE\n", "");

  std::fprintf(stream, "%s: supported targets:", lk_program_name);
  if (const char **names = tov_list_target_names()) {
    for (const char **name = names; *name; ++name) std::fprintf(stream, " %s", *name);
    std::free(static_cast<void *>(names));
  }
  std::fprintf(stream, "\n");
  std::fprintf(stream, "%s: supported emulations: ", lk_program_name);
  lkemul_list_names(stream);
  std::fprintf(stream, "\n");
  std::fprintf(stream, "%s: emulation specific options:\n", lk_program_name);
  lkemul_print_options_help(stream);
  std::fprintf(stream, "\n");
  std::fprintf(stream, "Report bugs to %s\n", "<lk-bugs@yandu.example>");
}
