// The vemo emulation's options: parsing of its own options, the rows it adds
// to the core's tables, the -z keywords, the --fill grammar and its help
// lines.  See lk/vemo_options.h for how the core calls these hooks.
//
// The --fill grammar is [w<width>:]<values>[@<where>]:
//   --fill=0xff                      width 4, value 0xff, unused memory
//   --fill=w2:1,2,3@0x9d001000:0x9d0010ff
//                                    width 2, bytes 01 00 02 00 03 00, range
//   --fill=0x10+=4@unused            value 0x10, +4 per unit, unused memory
#include "lk/vemo_options.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lk/config.h"
#include "lk/device.h"
#include "lk/eelf32vemo.h"
#include "lk/messages.h"
#include "support/alloc.h"
#include "support/optparse.h"

// ---- the emulation's own options ----------------------------------------------

static const char kShortOptions[] = "-Dp:";

static const optparse_long_option kLongOptions[] = {
    {"debug", OPTARG_NONE, nullptr, VEMO_OPT_DEBUG},
    {"report-mem", OPTARG_NONE, nullptr, VEMO_OPT_REPORT_MEM},
    {"smart-io", OPTARG_NONE, nullptr, VEMO_OPT_SMART_IO},
    {"no-smart-io", OPTARG_NONE, nullptr, VEMO_OPT_NO_SMART_IO},
    {"data-init", OPTARG_NONE, nullptr, VEMO_OPT_DATA_INIT},
    {"no-data-init", OPTARG_NONE, nullptr, VEMO_OPT_NO_DATA_INIT},
    {"fill", OPTARG_REQUIRED, nullptr, VEMO_OPT_FILL},
    {"crypto", OPTARG_REQUIRED, nullptr, VEMO_OPT_CRYPTO},
    {"mreserve", OPTARG_REQUIRED, nullptr, VEMO_OPT_MRESERVE},
    {"hard-float", OPTARG_NONE, nullptr, VEMO_OPT_HARD_FLOAT},
    {"memorysummary", OPTARG_REQUIRED, nullptr, VEMO_OPT_MEMORY_SUMMARY},
    {"soft-float", OPTARG_NONE, nullptr, VEMO_OPT_SOFT_FLOAT},
    {"code-in-dinit", OPTARG_NONE, nullptr, VEMO_OPT_CODE_IN_DINIT},
    {"no-code-in-dinit", OPTARG_NONE, nullptr, VEMO_OPT_NO_CODE_IN_DINIT},
    {"dinit-in-serial-mem", OPTARG_NONE, nullptr, VEMO_OPT_DINIT_IN_SERIAL_MEM},
    {"no-dinit-in-serial-mem", OPTARG_NONE, nullptr,
     VEMO_OPT_NO_DINIT_IN_SERIAL_MEM},
    {"dinit-address", OPTARG_REQUIRED, nullptr, VEMO_OPT_DINIT_ADDRESS},
    {nullptr, 0, nullptr, 0},
};

// The rows added to the core's long table.
static const optparse_long_option kExtendedOptions[] = {
    {"build-id", OPTARG_OPTIONAL, nullptr, VEMO_OPT_BUILD_ID},
    {"insn32", OPTARG_NONE, nullptr, VEMO_OPT_INSN32},
    {"no-insn32", OPTARG_NONE, nullptr, VEMO_OPT_NO_INSN32},
    {"pcrel-eh-reloc", OPTARG_NONE, nullptr, VEMO_OPT_PCREL_EH_RELOC},
    {"eh-frame-hdr", OPTARG_NONE, nullptr, VEMO_OPT_EH_FRAME_HDR},
    {"no-eh-frame-hdr", OPTARG_NONE, nullptr, VEMO_OPT_NO_EH_FRAME_HDR},
};

// The core's tables as extended; consulted so that the core's own words are
// never taken for the emulation's.
static const char *core_short_options = nullptr;
static const optparse_long_option *core_long_options = nullptr;

// The argument index offered last; -1 before the first offer.
static int last_offered_index = -1;

// ---- pair rules --------------------------------------------------------------

[[noreturn]] static void pair_conflict(const char *pair) {
  lk_msg_to_stderr("%P%F: Error: %s%s", pair,
                   " options can not be used together\n");
  std::exit(1);  // not reached: %F ends the run
}

// One form of a yes/no pair: VALUE for *var; a different value after either
// form was given ends the link.
static void set_pair(int *var, int *given, int value, const char *pair) {
  if (*given && *var != value) pair_conflict(pair);
  *var = value;
  *given = 1;
}

// ---- --fill ------------------------------------------------------------------

// A request with its start values: no values, unused memory, width 4.  Its
// fill-section list starts empty; the fill sections are made in the layout.
static vemo_fill_region *new_fill_region() {
  auto *r = static_cast<vemo_fill_region *>(
      checked_calloc(1, sizeof(vemo_fill_region)));
  r->unused_memory = 1;
  r->width = 4;
  return r;
}

static void fill_format_warning() {
  lk_msg_to_stderr("%P: Warning: %s", "Incorrect format for fill argument\n");
}

// One number of the --fill grammar (decimal, octal after 0, hex after 0x,
// an optional sign); false when the text starts with no number.  A value
// above the signed range is taken as the unsigned one, so that a 64-bit
// fill of 0xffffffffffffffff is all ones rather than clamped.
static bool read_fill_number(const std::string &text, long long *out) {
  const char *s = text.c_str();
  char *end = nullptr;
  errno = 0;
  long long value = std::strtoll(s, &end, 0);
  if (end == s) return false;
  if (errno == ERANGE && value == LLONG_MAX) {
    errno = 0;
    unsigned long long wide = std::strtoull(s, &end, 0);
    if (errno != ERANGE) value = static_cast<long long>(wide);
  }
  *out = value;
  return true;
}

void vemo_parse_fill_option(const char *argument) {
  vemo_fill_enabled = 1;
  std::string arg = argument ? argument : "";
  if (!arg.empty() && arg[0] == '@') {
    fill_format_warning();
    return;
  }
  size_t at = arg.find('@');
  std::string value_part = arg.substr(0, at);
  bool has_where = at != std::string::npos;
  std::string where = has_where ? arg.substr(at + 1) : std::string();
  if (value_part.empty()) {
    fill_format_warning();
    return;
  }

  vemo_fill_region *r = new_fill_region();
  std::string values = value_part;
  size_t colon = value_part.find(':');
  if (colon != std::string::npos) {
    std::string width_token = value_part.substr(0, colon);
    values = value_part.substr(colon + 1);
    if (!width_token.empty() && width_token[0] == 'w') {
      int width = 0;
      std::sscanf(width_token.c_str() + 1, "%i", &width);
      if (width == 1 || width == 2 || width == 4 || width == 8) {
        r->width = uint32_t(width);
      } else {
        lk_msg_to_stderr(
            "%P: Warning: You cannot use a width_value of %d.You must specify "
            "only one byte, 2 bytes, 8 bytes, or one instruction word (4 "
            "bytes, the default). The default width will be used.\n",
            width);
        r->width = 4;
      }
    }
  }

  long long number = 0;
  size_t plus = values.find("+=");
  size_t minus = values.find("-=");
  if (plus != std::string::npos || minus != std::string::npos) {
    // "+=" wins when both are present; the increment is negated whenever a
    // "-=" appears anywhere.
    size_t op = plus != std::string::npos ? plus : minus;
    long long increment = 0;
    if (read_fill_number(values.substr(0, op), &number))
      r->value = uint64_t(number);
    read_fill_number(values.substr(op + 2), &increment);
    if (minus != std::string::npos) increment = -increment;
    r->increment = increment;
  } else if (values.find(',') != std::string::npos) {
    uint32_t count = 1;
    for (char c : values) count += c == ',';
    r->value_count = count;
    r->values = static_cast<uint8_t *>(
        checked_calloc(size_t(count) * r->width, 1));
    size_t begin = 0;
    for (uint32_t i = 0; i < count; ++i) {
      size_t end = values.find(',', begin);
      if (end == std::string::npos) end = values.size();
      long long item = 0;
      read_fill_number(values.substr(begin, end - begin), &item);
      for (uint32_t b = 0; b < r->width; ++b)
        r->values[size_t(i) * r->width + b] =
            uint8_t(uint64_t(item) >> (8 * b));
      begin = end + 1;
    }
  } else if (read_fill_number(values, &number)) {
    r->value = uint64_t(number);
  }

  if (has_where && where != "unused") {
    r->unused_memory = 0;
    // A location is an address, optionally ':' and an end address.  Either
    // one that holds no number makes the whole location bad: a garbled start
    // must not silently become address 0.
    size_t sep = where.find(':');
    long long start = 0, end = 0;
    bool ok = read_fill_number(where.substr(0, sep), &start);
    if (sep != std::string::npos)
      ok = read_fill_number(where.substr(sep + 1), &end) && ok;
    if (!ok) {
      lk_msg_to_stderr(
          "%P: Warning: Bad location specified for fill option. Option will "
          "be ignored.\n");
      std::free(r->values);
      std::free(r);
      return;
    }
    r->range_start = uint32_t(uint64_t(start));
    r->range_end = uint32_t(uint64_t(end));
  }

  if (!vemo_fill_regions) vemo_fill_regions = new_fill_region();
  vemo_fill_region *tail = vemo_fill_regions;
  while (tail->next) tail = tail->next;
  tail->next = r;
}

// ---- --dinit-address ------------------------------------------------------------

uint32_t vemo_parse_dinit_address(const char *text) {
  unsigned int value = 0;
  if (std::strstr(text, "0x") || std::strstr(text, "0X"))
    std::sscanf(text, "%x", &value);
  else
    std::sscanf(text, "%u", &value);
  return uint32_t(value);
}

// ---- parse_option ---------------------------------------------------------------

// True when NAME (up to LEN characters) is exactly the name of a row.
static bool names_row(const optparse_long_option *table, const char *name,
                      size_t len) {
  for (; table && table->name; ++table)
    if (std::strlen(table->name) == len &&
        std::strncmp(table->name, name, len) == 0)
      return true;
  return false;
}

// True when WORD belongs to the core: its name (after the dashes, up to '=')
// is exactly one of the core's long options and none of the emulation's, or
// it is a single dash and one of the core's option letters.
static bool core_word(const char *word) {
  if (!word || word[0] != '-' || word[1] == 0) return false;
  const char *name = word[1] == '-' ? word + 2 : word + 1;
  size_t len = std::strcspn(name, "=");
  if (names_row(kLongOptions, name, len)) return false;
  if (names_row(core_long_options, name, len)) return true;
  if (word[1] != '-' && len == 1 && name[1] == 0 && core_short_options &&
      std::strchr(kShortOptions, name[0]) == nullptr &&
      std::strchr(core_short_options, name[0]) != nullptr)
    return true;
  return false;
}

// Applies one recognised option; false for codes that are not ours.
static bool apply_option(int code, char *arg) {
  switch (code) {
    case VEMO_OPT_DEBUG: vemo_debug = 1; return true;
    case VEMO_OPT_PROCESSOR: vemo_select_processor(arg); return true;
    case VEMO_OPT_REPORT_MEM: vemo_report_mem = 1; return true;
    case VEMO_OPT_SMART_IO:
    case VEMO_OPT_NO_SMART_IO:
      set_pair(&vemo_smart_io_enabled, &vemo_smart_io_given,
               code == VEMO_OPT_SMART_IO, "--smart-io and --no-smart-io");
      return true;
    case VEMO_OPT_DATA_INIT:
    case VEMO_OPT_NO_DATA_INIT:
      set_pair(&vemo_data_init_enabled, &vemo_data_init_given,
               code == VEMO_OPT_DATA_INIT, "--data-init and --no-data-init");
      return true;
    case VEMO_OPT_CODE_IN_DINIT:
    case VEMO_OPT_NO_CODE_IN_DINIT:
      set_pair(&vemo_code_in_dinit, &vemo_code_in_dinit_given,
               code == VEMO_OPT_CODE_IN_DINIT,
               "--code-in-dinit and --no-code-in-dinit");
      return true;
    case VEMO_OPT_DINIT_IN_SERIAL_MEM:
    case VEMO_OPT_NO_DINIT_IN_SERIAL_MEM:
      set_pair(&vemo_dinit_in_serial_mem, &vemo_dinit_in_serial_mem_given,
               code == VEMO_OPT_DINIT_IN_SERIAL_MEM,
               "--data-init_in_serial_mem and --no-data-init_in_serial_mem");
      return true;
    case VEMO_OPT_HARD_FLOAT:
      if (vemo_soft_float) pair_conflict("--hard-float and --soft-float");
      vemo_hard_float = 1;
      return true;
    case VEMO_OPT_SOFT_FLOAT:
      if (vemo_hard_float) pair_conflict("--hard-float and --soft-float");
      vemo_soft_float = 1;
      return true;
    case VEMO_OPT_FILL: vemo_parse_fill_option(arg); return true;
    case VEMO_OPT_CRYPTO:
      std::free(vemo_crypto_file);
      vemo_crypto_file = checked_strdup(arg);
      return true;
    case VEMO_OPT_MRESERVE: return true;
    case VEMO_OPT_MEMORY_SUMMARY: vemo_memory_summary_file = arg; return true;
    case VEMO_OPT_DINIT_ADDRESS:
      vemo_dinit_address_given = 1;
      vemo_dinit_address = vemo_parse_dinit_address(arg);
      return true;
    default: return false;
  }
}

int ylkelf32vemo_parse_option(int argc, char **argv) {
  int index = optparse_index;
  // The first offer of an index is silent: the word may well be the
  // core's.  An index offered again is one this hook consumed part of, so
  // what is left of it must be ours.
  bool again = index == last_offered_index;
  last_offered_index = index;
  // A restarted parser (index 0) reads word 1 next.
  int next = index < 1 ? 1 : index;
  if (next < argc && !again && core_word(argv[next])) return 0;

  int saved_print = optparse_print_errors;
  optparse_print_errors = again ? 1 : 0;
  int code = optparse_long_only(argc, argv, kShortOptions, kLongOptions,
                                nullptr);
  optparse_print_errors = saved_print;
  if (code != -1 && code != 1 && code != '?' && code != ':' &&
      apply_option(code, optparse_argument))
    return 1;
  if (again) exit_with_cleanup(1);
  optparse_index = index;
  return 0;
}

// ---- extend_options ------------------------------------------------------------

void ylkelf32vemo_extend_options(int short_length, char **short_options,
                                 int long_rows,
                                 optparse_long_option **long_options,
                                 int two_dash_rows,
                                 optparse_long_option **two_dash_options) {
  (void)two_dash_rows;
  (void)two_dash_options;
  // The short string grows by "z:".
  const char *old_short = *short_options ? *short_options : "";
  size_t old_len = std::strlen(old_short);
  (void)short_length;
  char *new_short = static_cast<char *>(checked_malloc(old_len + 3));
  std::memcpy(new_short, old_short, old_len);
  std::memcpy(new_short + old_len, "z:", 3);
  *short_options = new_short;

  // The long table grows by four rows and its terminator.
  const optparse_long_option *old_long = *long_options;
  size_t rows = 0;
  while (old_long && int(rows) < long_rows && old_long[rows].name) ++rows;
  const size_t added = sizeof kExtendedOptions / sizeof kExtendedOptions[0];
  auto *new_long = static_cast<optparse_long_option *>(
      checked_calloc(rows + added + 1, sizeof(optparse_long_option)));
  for (size_t i = 0; i < rows; ++i) new_long[i] = old_long[i];
  for (size_t i = 0; i < added; ++i) new_long[rows + i] = kExtendedOptions[i];
  *long_options = new_long;

  core_short_options = new_short;
  core_long_options = new_long;
}

// ---- handle_extended_option -------------------------------------------------------

// A page size of -z: a number with its base from its prefix, all of the
// text, a power of two or 0, and 32 bits wide.
static bool parse_page_size(const char *text, uint32_t *out) {
  char *end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (*end != 0 || errno == ERANGE || v > UINT32_MAX || (v & (v - 1)) != 0)
    return false;
  *out = uint32_t(v);
  return true;
}

void vemo_handle_z_keyword(const char *keyword) {
  static const char kMaxPage[] = "max-page-size=";
  static const char kCommonPage[] = "common-page-size=";
  if (std::strcmp(keyword, "defs") == 0) {
    lk_link_info.unresolved_syms_in_objects = TOV_REPORT_ERROR;
  } else if (std::strcmp(keyword, "muldefs") == 0) {
    lk_link_info.allow_multiple_definition = 1;
  } else if (std::strncmp(keyword, kMaxPage, sizeof kMaxPage - 1) == 0) {
    const char *value = keyword + sizeof kMaxPage - 1;
    if (!parse_page_size(value, &lk_config.max_page_size))
      lk_msg_to_stderr("%P%F: invalid maxium page size `%s'\n", value);
  } else if (std::strncmp(keyword, kCommonPage, sizeof kCommonPage - 1) == 0) {
    const char *value = keyword + sizeof kCommonPage - 1;
    if (!parse_page_size(value, &lk_config.common_page_size))
      lk_msg_to_stderr("%P%F: invalid common page size `%s'\n", value);
  } else if (std::strcmp(keyword, "execstack") == 0) {
    lk_link_info.execstack = 1;
    lk_link_info.noexecstack = 0;
  } else if (std::strcmp(keyword, "noexecstack") == 0) {
    lk_link_info.noexecstack = 1;
    lk_link_info.execstack = 0;
  } else {
    lk_msg_to_stderr("%P: warning: -z %s ignored.\n", keyword);
  }
}

int ylkelf32vemo_handle_extended_option(int code) {
  switch (code) {
    case VEMO_OPT_Z:
      vemo_handle_z_keyword(optparse_argument ? optparse_argument : "");
      return 1;
    case VEMO_OPT_INSN32: vemo_insn32 = 1; return 1;
    case VEMO_OPT_NO_INSN32: vemo_insn32 = 0; return 1;
    case VEMO_OPT_PCREL_EH_RELOC: vemo_eh_reloc_type = VEMO_R_MIPS_PC32; return 1;
    case VEMO_OPT_EH_FRAME_HDR: lk_link_info.eh_frame_hdr_type = TOV_EH_HDR_TABLE; return 1;
    case VEMO_OPT_NO_EH_FRAME_HDR: lk_link_info.eh_frame_hdr_type = TOV_EH_HDR_NONE; return 1;
    case VEMO_OPT_BUILD_ID:
      std::free(vemo_build_id_style);
      vemo_build_id_style = nullptr;
      if (!optparse_argument)
        vemo_build_id_style = checked_strdup("sha1");
      else if (std::strcmp(optparse_argument, "none") != 0)
        vemo_build_id_style = checked_strdup(optparse_argument);
      lk_link_info.build_id_style = vemo_build_id_style;
      return 1;
    default: return 0;
  }
}

// ---- help ------------------------------------------------------------------

void ylkelf32vemo_print_options_help(FILE *stream) {
  std::fputs(
      "  --hard-float         Use library objects utilizing FR64 "
      "floating-pointinstructions\n"
      "  --soft-float         Use library objects utilizing software "
      "floating-point emulation\n"
      "  -p,--processor PROC  Specify the target processor (e.g., VEMO200A)\n"
      "  --report-mem         Report memory usage to console\n"
      "  --smart-io           Merge I/O library functions (default)\n"
      "  --no-smart-io        Don't merge I/O library functions\n",
      stream);
}

// ---- reset -------------------------------------------------------------------

void vemo_options_restart(void) { last_offered_index = -1; }

void vemo_reset_options(void) {
  core_short_options = nullptr;
  core_long_options = nullptr;
  vemo_options_restart();
  vemo_debug = 0;
  vemo_report_mem = 0;
  vemo_memory_summary_file = nullptr;
  std::free(vemo_crypto_file);
  vemo_crypto_file = nullptr;
  vemo_smart_io_enabled = 1;
  vemo_smart_io_given = 0;
  vemo_data_init_enabled = 1;
  vemo_data_init_given = 0;
  vemo_code_in_dinit = 0;
  vemo_code_in_dinit_given = 0;
  vemo_dinit_in_serial_mem = 0;
  vemo_dinit_in_serial_mem_given = 0;
  vemo_dinit_address = 0;
  vemo_dinit_address_given = 0;
  vemo_fill_enabled = 0;
  while (vemo_fill_regions) {
    vemo_fill_region *next = vemo_fill_regions->next;
    std::free(vemo_fill_regions->values);
    std::free(vemo_fill_regions);
    vemo_fill_regions = next;
  }
  vemo_hard_float = 0;
  vemo_soft_float = 0;
  vemo_insn32 = 0;
  vemo_eh_reloc_type = VEMO_R_MIPS_EH;
  if (lk_link_info.build_id_style == vemo_build_id_style)
    lk_link_info.build_id_style = nullptr;
  std::free(vemo_build_id_style);
  vemo_build_id_style = nullptr;
}
