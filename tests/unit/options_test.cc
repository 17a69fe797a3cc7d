// Command-line parsing: one table with a case for every row of the option
// table, checking where each option lands (lk_config, lk_cmdline_state,
// lk_link_info, the recorded layout-engine calls) or the exact message it
// ends the run with; the table itself checks that no row is left out.
// A small stand-in emulation reads "-p PROC" the way the real one does, so
// that the words naming the core's own long options can be shown to reach
// the core.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "lk/config.h"
#include "lk/emul.h"
#include "lk/lklang.h"
#include "lk/lklex.h"
#include "lk/lkmain.h"
#include "lk/options.h"
#include "support/demangle.h"
#include "support/filenames.h"
#include "support/optparse.h"

namespace {

// ---------------------------------------------------------------------
// The stand-in emulation: -p PROC, -D and --report-mem, read in long-only
// mode like the real one; unknown words put the parser's index back.

const char *fake_processor;
// Stays 0 unless --report-mem was recognized; the "-r" case uses it to show that a single letter
// was not taken as a short form of that word.
int fake_report_mem;

// Tries the word at the parser's current index. Returns 1 when it has consumed the word and 0 to
// leave it to the core, in which case the index must be back where it was.
int fake_parse_option(int argc, char **argv) {
  // 1000 lies above the range of a character, so the long option's code cannot be mistaken for a
  // short option letter. The row of nulls ends the table.
  static const optparse_long_option longs[] = {{"report-mem", OPTARG_NONE, nullptr, 1000},
                                               {nullptr, 0, nullptr, 0}};
  // The index and the error switch are globals that the core's own parsing shares, so both are
  // saved before this second parser runs.
  int saved_index = optparse_index;
  int saved_print = optparse_print_errors;
  // A word unknown here may still be a valid core option, so the parser must not complain about it
  // yet.
  optparse_print_errors = 0;
  int code = optparse_long_only(argc, argv, "-Dp:", longs, nullptr);
  optparse_print_errors = saved_print;
  if (code == 'p') {
    // Keeps the pointer into argv, not a copy, and so relies on the words outliving the parse.
    fake_processor = optparse_argument;
    return 1;
  }
  if (code == 1000) {
    fake_report_mem = 1;
    return 1;
  }
  // Without this the core would continue after the rejected word and never see it.
  optparse_index = saved_index;
  return 0;
}

void fake_help(FILE *stream) { std::fputs("  -p PROC              fake processor\n", stream); }
// Fills the hooks for which these tests need no behavior, so that a call through them changes
// nothing.
void nothing() {}
void nothing_name(const char *) {}
const char *fake_target(int, char **) { return "elf32-tradlittlemips"; }
const char *fake_script(int *is_file) {
  *is_file = 0;
  return "";
}

// parse_option is the one hook here that receives option words: extend_options and
// handle_extended_option are null, so the emulation's words reach it through fake_parse_option
// alone.
const lk_emulation_ops fake_emulation = {
    .set_defaults = nothing,
    .syslib_command = nothing_name,
    .hll_command = nothing_name,
    .post_parse = nothing,
    .inputs_opened = nothing,
    .sections_placed = nothing,
    .select_output_arch = nothing,
    .output_target = fake_target,
    .prepare_allocation = nothing,
    .builtin_script = fake_script,
    .name = "fakeemul",
    .target_name = "elf32-tradlittlemips",
    .layout_finished = nothing,
    .make_output_statements = nullptr,
    .open_shared_library = nullptr,
    .place_unmapped_section = nullptr,
    .define_symbols = nullptr,
    .parse_option = fake_parse_option,
    .extend_options = nullptr,
    .handle_extended_option = nullptr,
    .unknown_file = nullptr,
    .print_options_help = fake_help,
    .known_file = nullptr,
    .extra_libraries = nullptr,
    .version_pattern = nullptr,
};

// ---------------------------------------------------------------------
// Running one command line.

void reset_state() {
  // The state below is global, and the cases that return share one process, so anything left over
  // would leak into the next case. The name also has to be "lk" because the expected messages
  // begin with "lk:".
  lk_program_name = "lk";
  lk_output_filename = "a.out";
  lk_input_seen = 0;
  lk_version_printed = 0;
  lk_main_script_read = 0;
  // A record left from an earlier case would make -Ttext move that record instead of adding a
  // statement, and the call the case looks for would be absent.
  lk_segment_overrides = nullptr;
  // Defaults go in first; the setting the emulation would add, shared_supported, is laid over them
  // below.
  lk_set_config_defaults();
  // Several cases require that nothing was recorded, or count the calls, so the list has to start
  // empty.
  lang_reset_recorded();
  lex_reset();
  lk_current_emulation = &fake_emulation;
  // The emulation's set_defaults: shared links are supported.
  lk_config.shared_supported = 1;
  // Cleared with the rest because some cases prove that the emulation did not take a word, which a
  // leftover value would contradict.
  fake_processor = nullptr;
  fake_report_mem = 0;
}

// argv words must be writable and outlive the parse (options keep them).
std::vector<char *> make_argv(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  // Word 0 is the program name, as in main; parsing starts after it.
  argv.push_back(strdup("lk"));
  for (const std::string &a : args) argv.push_back(strdup(a.c_str()));
  // The terminating null is part of the vector, so its size is one more than argc.
  argv.push_back(nullptr);
  return argv;
}

void parse(const std::vector<std::string> &args) {
  std::vector<char *> argv = make_argv(args);
  // Leaves the null out of the count: {"-G", "16"} makes four entries and an argc of 3. The
  // pointer array ends with this function, but the words it points to do not.
  lk_parse_command_line(static_cast<int>(argv.size()) - 1, argv.data());
}

// The recorded call `op` with these arguments happened.
bool called(const std::string &op, const std::string &text = "", long value = 0,
            const std::string &text2 = "") {
  // Every field is compared, including those left at their defaults: called("set_entry", "g")
  // holds only if the recorded value is 0 and the second text is empty. The position in the list
  // is not checked.
  for (const lang_recorded_call &c : lang_recorded_calls)
    if (c.op == op && c.text == text && c.value == value && c.text2 == text2) return true;
  return false;
}

// Counts by operation name alone, whatever the arguments. Cases use it to show that nothing extra
// was recorded beside the calls they look for.
int count_calls(const std::string &op) {
  int n = 0;
  for (const lang_recorded_call &c : lang_recorded_calls) n += c.op == op;
  return n;
}

std::string temp_file(const char *name, const char *contents) {
  // TempDir already ends in a separator. Opening with "w" replaces a file left by an earlier run.
  std::string path = testing::TempDir() + name;
  FILE *f = std::fopen(path.c_str(), "w");
  std::fputs(contents, f);
  std::fclose(f);
  return path;
}

// Cases that expect the bit to be clear usually begin with -Bdynamic, so that they show an option
// clearing it and not merely a bit that was never set.
bool dynamic_bit() { return (lang_current_input_flags & LANG_INPUT_DYNAMIC) != 0; }

// ---------------------------------------------------------------------
// The table.  A case either checks the state after parsing, or names the
// exit status and a pattern of what the run printed before it ended.

struct option_case {
  // Left empty when the case is about words that belong to no row. The rows are collected to find
  // table entries without a case.
  std::vector<int> rows;  // rows of the option table the case shows
  std::vector<std::string> args;
  // Null for a case that ends the run; the test must not call it then.
  std::function<bool()> check;  // state after a parse that returned
  // Any value from 0 up selects the exit check, so 0 for --help or --version is a real
  // expectation, and -1 means that the parse returns.
  int exit_status = -1;         // the run ends with this status
  const char *output = "";      // ... after printing this (regex, stderr or stdout)
};

// Builds the cases that end the run: check is null and both status and pattern are set.
option_case ends(std::vector<int> rows, std::vector<std::string> args, int status,
                 const char *output) {
  return {std::move(rows), std::move(args), nullptr, status, output};
}

// Short names for the three records the cases read.
lk_config_t &cfg = lk_config;
// References to the live globals let the lambdas below go without captures and read the state
// after the parse, not the state when the table was built.
lk_cmdline_state_t &cmd = lk_cmdline_state;
tov_link_info &info = lk_link_info;

// Builds the table and writes the files its options name. The paths have to exist before the
// parse, because scripts and symbol files are looked at while their option is handled.
std::vector<option_case> cases() {
  // Static, so that lambdas without captures can name the paths and still use them after this
  // function has returned. The file exists but is empty: -R tells a file from a directory or a
  // missing path, not by content.
  static std::string just_syms = temp_file("options_test_syms.o", "");
  // Scripts are parsed while their option is met.
  static std::string mri_f = temp_file("options_test_f.mri", "START f\n");
  // Scripts come in pairs with different entry names, so the short and the long spelling of an
  // option can be told apart in the recorded calls.
  static std::string mri_g = temp_file("options_test_g.mri", "START g\n");
  static std::string script_x = temp_file("options_test_x.ld", "ENTRY(x)\n");
  static std::string script_y = temp_file("options_test_y.ld", "ENTRY(y)\n");
  static std::string version_map = temp_file("options_test_v.map", "V1 { global: foo; local: *; };\n");
  static std::string dynamic_list = temp_file("options_test_d.list", "{ foo; bar; };\n");
  // Mixes space, tab, a blank line and a last name without a newline as separators.
  static std::string retain = temp_file("options_test_retain", " alpha\tbeta\n\ngamma ");
  // The numbers in the first braces are indexes into lk_option_table. Inserting a row there shifts
  // the numbers of the rows after it, and these have to follow.
  return {
      // Words that are not options, and words after "--".
      {{}, {"a.o"}, [] { return called("queue_input_file", "a.o", LANG_INPUT_COMMAND_LINE) && lk_input_seen; }},
      {{}, {"a.o", "--", "-b.o", "--", "c.o"}, [] {
         // Only the first "--" ends the options; the second is queued as an ordinary word. That
         // makes four inputs: a.o, -b.o, -- and c.o. The 5 is the flag value recorded for files
         // named on the command line.
         return called("queue_input_file", "-b.o", 5) && called("queue_input_file", "--", 5) &&
                called("queue_input_file", "c.o", 5) && count_calls("queue_input_file") == 4;
       }},
      // ... and are not rewritten like -lNAME or a lone -G.
      {{}, {"--", "-lfoo", "-G"}, [] {
         // Before a "--" the lone -G would have turned on shared; here it has to stay a file name.
         return called("queue_input_file", "-lfoo", 5) && called("queue_input_file", "-G", 5) &&
                !lk_link_info.shared;
       }},
      ends({}, {"--bogus"}, 1,
           "^lk: unrecognized option '--bogus'\nlk: use the --help option for usage information\n$"),
      // Ambiguous: verbose, version, version-script, ...
      ends({}, {"--ver"}, 1, "^lk: unrecognized option '--ver'\nlk: use the --help"),
      ends({}, {"-Z"}, 1, "^lk: unrecognized option '-Z'\n"),

      {{0}, {"-Bdynamic", "-a", "archive"}, [] { return !dynamic_bit(); }},
      {{0}, {"-a", "shared"}, [] { return dynamic_bit(); }},
      {{0}, {"-a", "default"}, [] { return dynamic_bit(); }},
      ends({0}, {"-a", "bogus"}, 1, "^lk: unrecognized -a option `bogus'\n$"),
      {{1}, {"-A", "XYZ", "--architecture=abc"}, [] {
         return called("add_arch_suffix", "XYZ") && called("add_arch_suffix", "abc");
       }},
      {{2}, {"-b", "srec", "--format", "ihex"}, [] {
         return called("build_target", "srec") && called("build_target", "ihex");
       }},
      {{3}, {"-c", mri_f}, [] {
         // The mode recorded for set_entry is 0 when a script names the entry and 1 when the
         // command line does.
         return called("open_script", mri_f) && called("set_entry", "f", 0) && lk_main_script_read;
       }},
      {{3}, {"--mri-script=" + mri_g}, [] { return called("set_entry", "g", 0); }},
      {{4}, {"-d"}, [] { return cmd.force_common_definition == 1; }},
      {{4}, {"-dc"}, [] { return cmd.force_common_definition == 1; }},
      {{5}, {"-dp"}, [] { return cmd.force_common_definition == 1; }},
      {{6}, {"-e", "start", "--entry=main"}, [] {
         return called("set_entry", "start", 1) && called("set_entry", "main", 1);
       }},
      {{7}, {"-E"}, [] { return info.export_dynamic == 1; }},
      {{7, 8}, {"--export-dynamic", "--no-export-dynamic"}, [] { return info.export_dynamic == 0; }},
      {{9}, {"-EB"}, [] { return cmd.endian == LK_ENDIAN_BIG; }},
      {{10}, {"-EL"}, [] { return cmd.endian == LK_ENDIAN_LITTLE; }},
      {{11}, {"-shared", "-f", "a.so", "--auxiliary", "b.so"}, [] {
         // The filters form a null-terminated array in the order given. The pointer is tested
         // first because it is null when no filter was named.
         return cmd.auxiliary_filters && std::strcmp(cmd.auxiliary_filters[0], "a.so") == 0 &&
                std::strcmp(cmd.auxiliary_filters[1], "b.so") == 0 && !cmd.auxiliary_filters[2];
       }},
      ends({11}, {"-f", "a.so"}, 1, "^lk: -f may not be used without -shared\n$"),
      {{12}, {"-shared", "-F", "f.so"}, [] { return std::strcmp(cmd.filter_shlib, "f.so") == 0; }},
      ends({12}, {"--filter=f.so"}, 1, "^lk: -F may not be used without -shared\n$"),
      {{13}, {"-g"}, [] { return lang_recorded_calls.empty() && lk_config.make_executable; }},
      {{14}, {"-G", "16"}, [] { return gp_size == 16 && !lk_link_info.shared; }},
      {{14}, {"-G0x20"}, [] { return gp_size == 32; }},
      {{14}, {"--gpsize=010"}, [] { return gp_size == 8; }},
      // -G with no number after it is --shared.
      {{14}, {"-G"}, [] { return info.shared == 1 && gp_size == 8; }},
      {{14}, {"-G", "a.o"}, [] { return info.shared == 1 && called("queue_input_file", "a.o", 5); }},
      ends({14}, {"-G", "1k"}, 1, "^lk: invalid number `1k'\n$"),
      {{15}, {"-h", "libf.so.1"}, [] { return std::strcmp(cmd.soname, "libf.so.1") == 0; }},
      {{15}, {"-soname=libg.so"}, [] { return std::strcmp(cmd.soname, "libg.so") == 0; }},
      {{16}, {"-I", "/lib/ld.so", "--dynamic-linker", "/lib/ld2.so"}, [] {
         return std::strcmp(cmd.interpreter, "/lib/ld2.so") == 0;
       }},
      {{17}, {"-lfoo", "-l", "bar", "--library=baz", "-l:exact.a"}, [] {
         // Libraries are queued with 0, not the 5 used for plain files, and without their -l. The
         // colon of "-l:exact.a" stays in the name.
         return called("queue_input_file", "foo", 0) && called("queue_input_file", "bar", 0) &&
                called("queue_input_file", "baz", 0) && called("queue_input_file", ":exact.a", 0);
       }},
      {{18}, {"-L", "/d", "--library-path=/e", "-L/f"}, [] {
         return called("add_library_dir", "/d", 1) && called("add_library_dir", "/e", 1) &&
                called("add_library_dir", "/f", 1);
       }},
      {{19}, {"--sysroot="}, [] { return lang_recorded_calls.empty(); }},
      ends({19}, {"--sysroot", "/opt/root"}, 1, "^lk: this linker was not configured to use sysroots\n$"),
      {{20}, {"-m", "elf32vemo", "-melf32vemo", "-mips32r2"}, [] { return lang_recorded_calls.empty(); }},
      {{21}, {"-M"}, [] { return std::strcmp(cfg.map_filename, "-") == 0; }},
      {{21}, {"--print-map"}, [] { return std::strcmp(cfg.map_filename, "-") == 0; }},
      // The single-dash word names the core's option, not -p with "rint-map".
      {{21}, {"-print-map"}, [] { return cfg.map_filename && !fake_processor; }},
      {{22}, {"-Bdynamic", "-n"}, [] { return cfg.page_align_data == 0 && cfg.text_read_only == 1 && !dynamic_bit(); }},
      {{23}, {"-Bdynamic", "-N"}, [] { return cfg.page_align_data == 0 && cfg.text_read_only == 0 && !dynamic_bit(); }},
      {{23}, {"--omagic"}, [] { return cfg.text_read_only == 0; }},
      // Only the two-dash form is omagic: -omagic names the output "magic".
      {{23, 25}, {"-omagic"}, [] { return cfg.text_read_only == 1 && std::strcmp(lk_output_filename, "magic") == 0; }},
      {{24}, {"-N", "--no-omagic"}, [] { return cfg.text_read_only == 1 && cfg.page_align_data == 1; }},
      {{25}, {"-o", "out.elf"}, [] { return std::strcmp(lk_output_filename, "out.elf") == 0; }},
      {{25}, {"--output=o2.elf"}, [] { return called("set_output_name", "o2.elf", 0); }},
      {{26}, {"-O", "2"}, [] { return info.optimize == 1; }},
      {{26}, {"-O", "2", "-O0"}, [] { return info.optimize == 0; }},
      // Any shared library loads; the C library is one every host has.
      {{27}, {"-plugin", "libc.so.6"}, [] { return called("plugin_load", "libc.so.6"); }},
      ends({27}, {"-plugin=no-such-plugin.so"}, 1, "^lk: no-such-plugin.so: error loading plugin\n$"),
      {{28}, {"-plugin", "libc.so.6", "-plugin-opt", "x=1"}, [] { return called("plugin_add_option", "x=1"); }},
      ends({28}, {"-plugin-opt", "x"}, 1, "^lk: bad -plugin-opt option\n$"),
      {{29, 30, 31, 110}, {"-flto", "-flto=4", "-flto-partition=none", "-Qy", "-qmagic"}, [] {
         // These options are accepted and ignored, so the proof is that the parse returns and
         // records no call.
         return lang_recorded_calls.empty();
       }},
      {{32}, {"-q"}, [] { return info.emit_relocs == 1; }},
      {{32}, {"--emit-relocs"}, [] { return info.emit_relocs == 1; }},
      {{33}, {"-Bdynamic", "-r"}, [] {
         // -r pulls in several settings at once: no constructors, no page alignment, writable
         // text, static libraries, and no section address check. The next case shows that an
         // explicit --check-sections still wins over the last of these.
         return info.relocatable && cfg.build_constructors == 0 && cfg.page_align_data == 0 &&
                cfg.text_read_only == 0 && !dynamic_bit() && cmd.check_section_addresses == 0;
       }},
      {{33}, {"-r", "--check-sections"}, [] { return cmd.check_section_addresses == 1; }},
      {{33, 36}, {"--relocatable", "-s"}, [] {
         // Alone, -s means TOV_STRIP_ALL. In a relocatable link it is reduced to removing
         // debugging symbols, and discard becomes TOV_DISCARD_ALL.
         return info.strip == TOV_STRIP_DEBUGGER && info.discard == TOV_DISCARD_ALL;
       }},
      {{33, 36, 50}, {"-r", "-s", "-X"}, [] {
         // With -X the discard choice was made explicitly, so it is kept and only the strip
         // setting is reduced.
         return info.strip == TOV_STRIP_DEBUGGER && info.discard == TOV_DISCARD_LOCALS;
       }},
      ends({33}, {"-rpath,/x"}, 1, "^lk: bad -rpath option\n$"),
      ends({33, 117}, {"-r", "-shared"}, 1, "^lk: -r and -shared may not be used together\n$"),
      {{34}, {"-i"}, [] { return info.relocatable == 1; }},
      // One-letter core options are not abbreviations of the emulation's names.
      {{33}, {"-r"}, [] { return info.relocatable && !fake_report_mem; }},
      {{35}, {"-R", just_syms}, [] {
         // An existing file goes in as a symbols-only input and leaves the run path unset.
         return called("queue_input_file", just_syms, LANG_INPUT_SYMBOLS_ONLY) && !cmd.rpath;
       }},
      // A directory, or nothing there: a run-path element.
      {{35}, {"-R", "/", "--just-symbols=/nonexistent"}, [] {
         // Both elements are joined with ':' and no input is queued, which is the other half of
         // the choice that -R makes.
         return std::strcmp(cmd.rpath, "/:/nonexistent") == 0 && lang_recorded_calls.empty();
       }},
      {{36}, {"-s"}, [] { return info.strip == TOV_STRIP_ALL; }},
      {{37}, {"-S"}, [] { return info.strip == TOV_STRIP_DEBUGGER; }},
      {{38, 39}, {"--no-strip-discarded", "--strip-discarded"}, [] { return info.strip_discarded == 1; }},
      {{39}, {"--no-strip-discarded"}, [] { return info.strip_discarded == 0; }},
      {{40}, {"-t"}, [] { return trace_files == 1; }},
      {{41}, {"-T", script_x, "--script=" + script_y}, [] {
         // Both scripts were parsed during the option loop, since each one's ENTRY shows up as a
         // call.
         return called("set_entry", "x", 0) && called("set_entry", "y", 0) && lk_main_script_read;
       }},
      {{42}, {"--default-script", "d.ld"}, [] {
         // The name is only stored. lk_main_script_read stays 0 because a default script must not
         // count as one given with -T.
         return std::strcmp(cmd.default_script, "d.ld") == 0 && !lk_main_script_read;
       }},
      {{43}, {"-dT", "e.ld"}, [] { return std::strcmp(cmd.default_script, "e.ld") == 0; }},
      {{44}, {"-u", "sym", "--undefined=other"}, [] {
         return called("add_undefined_name", "sym", 1) && called("add_undefined_name", "other", 1);
       }},
      {{45}, {"--unique"}, [] { return cfg.unique_orphans == 1 && lang_recorded_calls.empty(); }},
      {{45}, {"--unique=.text*"}, [] { return cfg.unique_orphans == 0 && called("add_unique_name", ".text*"); }},
      {{46}, {"-Bdynamic", "-Ur"}, [] {
         // The settings of -r with one difference: constructors are built.
         return info.relocatable && cfg.build_constructors == 1 && cfg.page_align_data == 0 &&
                cfg.text_read_only == 0 && !dynamic_bit();
       }},
      {{47}, {"-v"}, [] { return lk_version_printed == 1 && !lk_link_info.relocatable; }},
      ends({47}, {"--version"}, 0, "Yandu lk "),
      {{48}, {"-V"}, [] { return lk_version_printed == 1; }},
      {{49}, {"-x"}, [] { return info.discard == TOV_DISCARD_ALL; }},
      {{50}, {"--discard-locals"}, [] { return info.discard == TOV_DISCARD_LOCALS; }},
      {{51}, {"--discard-none"}, [] { return info.discard == TOV_DISCARD_NONE; }},
      {{52}, {"-y", "traced", "--trace-symbol=again"}, [] { return info.notice_set != nullptr; }},
      // The last -Y wins; "P," goes; empty pieces are skipped; the pieces
      // are separated as the host separates PATH.
      {{53}, {"-Y", "/old", "-Y", "P,/a:/b::/c"}, [] {
         // "/a:/b::/c" splits into four pieces, one of them empty. A count of 3 shows that the
         // empty piece was skipped and that /old from the first -Y added nothing.
         return called("add_library_dir", "/a", 1) && called("add_library_dir", "/b", 1) &&
                called("add_library_dir", "/c", 1) && count_calls("add_library_dir") == 3;
       }},
      {{54, 55}, {"-(", "a.o", "-)", "--start-group", "--end-group"}, [] {
         return count_calls("open_group") == 2 && count_calls("close_group") == 2;
       }},
      // A group left open ends with the command line.
      {{54}, {"-(", "a.o"}, [] { return count_calls("close_group") == 1; }},
      ends({55}, {"-)"}, 1, "^lk: group ended before it began \\(--help for usage\\)\n$"),
      {{56}, {"--accept-unknown-input-arch"}, [] { return cmd.accept_unknown_input_arch == 1; }},
      {{56, 57}, {"--accept-unknown-input-arch", "--no-accept-unknown-input-arch"}, [] {
         return cmd.accept_unknown_input_arch == 0;
       }},
      {{58}, {"--add-needed"}, [] { return lang_current_input_flags & LANG_INPUT_ADD_NEEDED; }},
      {{58, 59}, {"--add-needed", "--no-add-needed"}, [] {
         return !(lang_current_input_flags & LANG_INPUT_ADD_NEEDED);
       }},
      {{60}, {"--as-needed"}, [] { return lang_current_input_flags & LANG_INPUT_AS_NEEDED; }},
      {{60, 61}, {"--as-needed", "--no-as-needed"}, [] { return !(lang_current_input_flags & LANG_INPUT_AS_NEEDED); }},
      {{62}, {"-assert", "definitions", "-assert", "nodefinitions", "-assert", "nosymbolic", "-assert", "pure-text"},
       [] { return lang_recorded_calls.empty(); }},
      ends({62}, {"-assert", "impure"}, 1, "^lk: unrecognized -assert option `impure'\n$"),
      {{63}, {"-Bdynamic"}, dynamic_bit},
      {{64}, {"-dy"}, dynamic_bit},
      {{65}, {"-call_shared"}, dynamic_bit},
      {{66}, {"-Bdynamic", "-Bstatic"}, [] { return !dynamic_bit(); }},
      {{67}, {"-Bdynamic", "-dn"}, [] { return !dynamic_bit(); }},
      {{68}, {"-Bdynamic", "-non_shared"}, [] { return !dynamic_bit(); }},
      {{69}, {"-Bdynamic", "-static"}, [] { return !dynamic_bit(); }},
      {{70}, {"-Bsymbolic"}, [] { return cmd.symbolic == LK_SYMBOLIC && !info.symbolic; }},
      {{70}, {"-Bsymbolic", "-shared", "--dynamic-list-cpp-new", "-Bsymbolic"}, [] {
         // The later -Bsymbolic cancels the dynamic list chosen before it. info.symbolic becomes 1
         // because -shared is present; in the case above, without it, only the request is stored.
         return info.symbolic == 1 && cmd.dynamic_list_kind == 0 && !info.dynamic;
       }},
      {{71}, {"-Bsymbolic-functions", "-shared"}, [] {
         // The functions form works through a dynamic list: kind 1 is the one that also sets
         // dynamic_data, as with --dynamic-list-data.
         return cmd.symbolic == LK_SYMBOLIC_FUNCTIONS && cmd.dynamic_list_kind == 1 &&
                info.dynamic_data && info.dynamic;
       }},
      {{72}, {"--check-sections"}, [] { return cmd.check_section_addresses == 1; }},
      {{73}, {"--no-check-sections"}, [] { return cmd.check_section_addresses == 0; }},
      {{74}, {"--copy-dt-needed-entries"}, [] { return lang_current_input_flags & LANG_INPUT_ADD_NEEDED; }},
      {{74, 75}, {"--copy-dt-needed-entries", "--no-copy-dt-needed-entries"}, [] {
         return !(lang_current_input_flags & LANG_INPUT_ADD_NEEDED);
       }},
      {{76}, {"--cref"}, [] { return cmd.cref == 1 && info.notice_all == 1; }},
      {{77}, {"--defsym", "a=1", "--defsym=b=a+1"}, [] {
         // Both texts were scanned, the second as line 2 of "--defsym".
         return lk_lineno == 2 && std::strcmp(lex_current_filename(), "--defsym") == 0 &&
                lk_parser_input == 0;
       }},
      {{78, 93}, {"--no-demangle", "--demangle"}, [] { return demangle == 1; }},
      {{78}, {"--no-demangle", "--demangle=java"}, [] {
         // Read into a local first, because the style is a global that has to be put back before
         // the result is returned.
         bool java = demangle == 1 && demangle_current_style == DEMANGLE_JAVA;
         // Later cases run in the same process and would otherwise start with the Java style.
         demangle_set_style(DEMANGLE_STYLE_AUTO);
         return java;
       }},
      ends({78}, {"--demangle=klingon"}, 1, "^lk: unknown demangling style `klingon'\n$"),
      {{79}, {"--embedded-relocs"}, [] { return cmd.embedded_relocs == 1; }},
      {{80}, {"--fatal-warnings"}, [] { return cfg.fatal_warnings == 1; }},
      {{80, 81}, {"--fatal-warnings", "--no-fatal-warnings"}, [] { return cfg.fatal_warnings == 0; }},
      {{82}, {"-fini", "my_fini"}, [] { return std::strcmp(info.fini_function, "my_fini") == 0; }},
      {{83}, {"--force-exe-suffix"}, [] { return cmd.force_exe_suffix == 1; }},
      {{84}, {"--gc-sections"}, [] { return info.gc_sections == 1; }},
      {{84, 85}, {"--gc-sections", "--no-gc-sections"}, [] { return info.gc_sections == 0; }},
      {{86}, {"--print-gc-sections"}, [] { return info.print_gc_sections == 1; }},
      {{86, 87}, {"--print-gc-sections", "--no-print-gc-sections"}, [] { return info.print_gc_sections == 0; }},
      {{88}, {"--hash-size=0x100"}, [] { return cfg.hash_table_size == 256 && cfg.make_executable; }},
      // Not fatal: the link is marked failed and parsing goes on.
      {{88}, {"--hash-size=abc", "-t"}, [] { return cfg.make_executable == 0 && trace_files == 1; }},
      {{88}, {"--hash-size=0"}, [] { return cfg.make_executable == 0 && cfg.hash_table_size == 0; }},
      ends({89}, {"--help"}, 0, "^Usage: lk \\[options\\] file...\nOptions:\n"),
      {{90}, {"-init", "my_init"}, [] { return std::strcmp(info.init_function, "my_init") == 0; }},
      {{91}, {"-Map", "m.map"}, [] { return std::strcmp(cfg.map_filename, "m.map") == 0; }},
      {{91}, {"--Map=n.map"}, [] { return std::strcmp(cfg.map_filename, "n.map") == 0; }},
      {{92}, {"--no-define-common"}, [] { return cmd.inhibit_common_definition == 1; }},
      {{93}, {"--no-demangle"}, [] { return demangle == 0; }},
      {{94}, {"--no-keep-memory"}, [] { return info.keep_memory == 0; }},
      {{95}, {"--no-undefined"}, [] { return info.unresolved_syms_in_objects == TOV_REPORT_ERROR; }},
      {{95, 152}, {"--warn-unresolved-symbols", "--no-undefined"}, [] {
         // --warn-unresolved-symbols comes first, so --no-undefined picks up a warning as its
         // report method instead of the usual error.
         return info.unresolved_syms_in_objects == TOV_REPORT_WARN;
       }},
      {{96}, {"--allow-shlib-undefined"}, [] {
         // The two settings are independent: libraries may have undefined symbols while objects
         // still report an error.
         return info.unresolved_syms_in_shared_libs == TOV_REPORT_IGNORE &&
                info.unresolved_syms_in_objects == TOV_REPORT_ERROR;
       }},
      {{96, 97}, {"--allow-shlib-undefined", "--no-allow-shlib-undefined"}, [] {
         return info.unresolved_syms_in_shared_libs == TOV_REPORT_ERROR;
       }},
      {{98}, {"--allow-multiple-definition"}, [] { return info.allow_multiple_definition == 1; }},
      {{99}, {"--no-undefined-version"}, [] { return info.allow_undefined_version == 0; }},
      {{100}, {"--default-symver"}, [] { return info.create_default_symver == 1; }},
      {{101}, {"--default-imported-symver"}, [] { return info.default_imported_symver == 1; }},
      {{102}, {"--no-warn-mismatch"}, [] { return cmd.warn_mismatch == 0; }},
      {{103}, {"--no-warn-search-mismatch"}, [] { return cmd.warn_search_mismatch == 0; }},
      {{104, 154}, {"--whole-archive", "a.a", "--no-whole-archive"}, [] {
         return !(lang_current_input_flags & LANG_INPUT_WHOLE_ARCHIVE);
       }},
      {{105}, {"--noinhibit-exec"}, [] { return lk_noinhibit_exec == 1; }},
      {{106}, {"--noinhibit_exec"}, [] { return lk_noinhibit_exec == 1; }},
      {{107}, {"-nostdlib"}, [] { return cfg.only_cmdline_lib_dirs == 1; }},
      {{108}, {"--oformat", "srec"}, [] { return called("set_output_format", "srec", 0); }},
      {{109}, {"--print-output-format"}, [] { return cmd.print_output_format == 1; }},
      {{111}, {"--reduce-memory-overheads"}, [] { return info.reduce_memory_overheads && cfg.hash_table_size == 1021; }},
      {{88, 111}, {"--hash-size=100", "--reduce-memory-overheads"}, [] { return cfg.hash_table_size == 100; }},
      {{112}, {"--relax"}, [] { return cmd.relax == 0; }},
      {{113}, {"--no-relax"}, [] { return cmd.relax == 1; }},
      {{114}, {"--retain-symbols-file", retain}, [] {
         // Naming symbols to keep changes the strip mode to TOV_STRIP_SOME and creates the set of
         // names.
         return info.strip == TOV_STRIP_SOME && info.keep_set != nullptr;
       }},
      {{115}, {"-rpath", "/a", "--rpath=/b", "-rpath", "/a"}, [] { return std::strcmp(cmd.rpath, "/a:/b") == 0; }},
      {{116}, {"-rpath-link", "/a", "-rpath-link=/a"}, [] { return std::strcmp(cmd.rpath_link, "/a:/a") == 0; }},
      {{117}, {"-shared"}, [] {
         // A shared library may leave symbols to be found at run time, so unresolved ones are
         // ignored by default in both objects and libraries.
         return info.shared && !info.executable && info.unresolved_syms_in_objects == TOV_REPORT_IGNORE &&
                info.unresolved_syms_in_shared_libs == TOV_REPORT_IGNORE;
       }},
      {{117, 96}, {"--no-allow-shlib-undefined", "--shared"}, [] {
         // The choice made before --shared survives: the default of ignoring is applied only where
         // nothing was asked for.
         return info.unresolved_syms_in_shared_libs == TOV_REPORT_ERROR;
       }},
      {{118}, {"-Bshareable"}, [] { return info.shared == 1; }},
      {{119}, {"-pie"}, [] { return info.shared && info.pie && info.executable; }},
      {{120}, {"--pic-executable"}, [] { return info.pie == 1; }},
      {{120}, {"-pic-executable"}, [] { return info.pie == 1 && !fake_processor; }},
      {{121}, {"--sort-common"}, [] { return cfg.sort_common == 2; }},
      {{121}, {"--sort-common=ascending"}, [] { return cfg.sort_common == 1; }},
      {{121}, {"--sort-common=ascending", "--sort-common=descending"}, [] { return cfg.sort_common == 2; }},
      ends({121}, {"--sort-common=sideways"}, 1, "^lk: invalid common section sorting option: sideways\n$"),
      {{122}, {"--sort-common=ascending", "--sort_common"}, [] { return cfg.sort_common == 2; }},
      {{123}, {"--sort-section", "name"}, [] { return cmd.sort_section == LK_SORT_SECTION_NAME; }},
      {{123}, {"--sort-section=alignment"}, [] { return cmd.sort_section == LK_SORT_SECTION_ALIGNMENT; }},
      ends({123}, {"--sort-section=size"}, 1, "^lk: invalid section sorting option: size\n$"),
      {{124}, {"--spare-dynamic-tags", "0x10"}, [] { return info.spare_dynamic_tags == 16; }},
      {{125}, {"--split-by-file"}, [] { return cfg.split_by_file == 1; }},
      {{125}, {"--split-by-file=4096"}, [] { return cfg.split_by_file == 4096; }},
      {{126}, {"--split-by-reloc"}, [] { return cfg.split_by_reloc == 32768; }},
      {{126}, {"--split-by-reloc=0x20"}, [] { return cfg.split_by_reloc == 32; }},
      {{127}, {"--stats"}, [] { return cfg.stats == 1; }},
      // The help of every built-in emulation (the list, not the selection).
      ends({128}, {"--target-help"}, 0, "^(  no emulation specific options\\.\n|elf32vemo: \n.*)$"),
      {{129}, {"--task-link", "sym"}, [] {
         // Implies a relocatable link, but one that builds constructors, as -Ur does.
         return info.task_link && info.relocatable && cfg.build_constructors == 1;
       }},
      {{130}, {"--traditional-format"}, [] { return info.traditional_format == 1; }},
      {{131}, {"--section-start", ".foo=1000"}, [] {
         // The address is read as hexadecimal without needing a prefix: "1000" is 0x1000, or 4096.
         // Unlike -Tbss and its relatives, this option leaves no segment override.
         return called("build_section_address", ".foo", 0x1000) && !lk_segment_overrides;
       }},
      ends({131}, {"--section-start", ".foo"}, 1, "^lk: invalid argument to option \"--section-start\"\n$"),
      ends({131}, {"--section-start=.foo="}, 1, "^lk: missing argument\\(s\\) to option \"--section-start\"\n$"),
      ends({131}, {"--section-start==100"}, 1, "^lk: missing argument\\(s\\) to option \"--section-start\"\n$"),
      ends({131}, {"--section-start=.foo=12g"}, 1, "^lk: invalid hex number `12g'\n$"),
      {{132}, {"-Tbss", "100"}, [] {
         // The statement uses the section name with its dot, while the override record drops it.
         return called("build_section_address", ".bss", 0x100, "segment") &&
                std::strcmp(lk_segment_overrides->name, "bss") == 0;
       }},
      {{133}, {"-Tdata=200"}, [] { return called("build_section_address", ".data", 0x200, "segment"); }},
      // A second -Ttext moves the existing record and adds no statement.
      {{134}, {"-Ttext", "1000", "-Ttext", "0x2000"}, [] {
         // The count of 1 together with the new address shows that the second -Ttext changed the
         // record in place, and the null next pointer that no second record was linked.
         return count_calls("build_section_address") == 1 && lk_segment_overrides->address == 0x2000 &&
                !lk_segment_overrides->next;
       }},
      {{135}, {"-Ttext-segment", "9d000000"}, [] {
         // The whole word has to be matched, not -Ttext with "-segment" as its value. The address,
         // 2634022912, does not fit a signed 32-bit int, so it also shows that the value is kept
         // wide.
         return called("build_section_address", ".text-segment", 0x9d000000L, "segment") &&
                std::strcmp(lk_segment_overrides->name, "text-segment") == 0;
       }},
      ends({134}, {"-Ttext", "zz"}, 1, "^lk: invalid hex number `zz'\n$"),
      {{136}, {"--unresolved-symbols=ignore-all"}, [] {
         // In this group of cases 1 stands for ignore, 2 for warn and 3 for error.
         return info.unresolved_syms_in_objects == 1 && info.unresolved_syms_in_shared_libs == 1;
       }},
      {{136, 152}, {"--warn-unresolved-symbols", "--unresolved-symbols=report-all"}, [] {
         // report-all follows the current report method, which the option before it lowered to a
         // warning, so both settings are 2 and not 3.
         return info.unresolved_syms_in_objects == 2 && info.unresolved_syms_in_shared_libs == 2;
       }},
      {{136}, {"--unresolved-symbols=ignore-in-object-files"}, [] {
         // Only objects are ignored; the other setting keeps the default report method, an error.
         return info.unresolved_syms_in_objects == 1 && info.unresolved_syms_in_shared_libs == 3;
       }},
      {{136}, {"--unresolved-symbols=ignore-in-shared-libs"}, [] {
         return info.unresolved_syms_in_objects == 3 && info.unresolved_syms_in_shared_libs == 1;
       }},
      ends({136}, {"--unresolved-symbols=ignore-some"}, 1, "^lk: bad --unresolved-symbols option: ignore-some\n$"),
      {{137}, {"--verbose"}, [] {
         return verbose == 1 && lk_version_printed && !verbose_level_2 && lk_reloc_overflow_budget == -2;
       }},
      {{137}, {"--verbose=2"}, [] { return verbose == 1 && verbose_level_2 == 1; }},
      ends({137}, {"--verbose=lots"}, 1, "^lk: invalid number `lots'\n$"),
      {{138}, {"--dll-verbose"}, [] { return verbose == 1; }},
      {{139}, {"--version-script", version_map}, [] { return called("open_script", version_map) && lk_parser_input == 0 && !lk_main_script_read; }},
      {{140}, {"--version-exports-section", "VERS_1"}, [] { return std::strcmp(cmd.version_exports_section, "VERS_1") == 0; }},
      {{141}, {"-Bsymbolic", "--dynamic-list-data"}, [] {
         // Asking for a dynamic list drops the earlier -Bsymbolic, the reverse of the -Bsymbolic
         // case above: the last of the two wins.
         return cmd.dynamic_list_kind == 1 && cmd.symbolic == 0 && info.dynamic_data && info.dynamic;
       }},
      {{142}, {"-Bsymbolic", "--dynamic-list-cpp-new"}, [] {
         // A list of names is kind 2 and does not set dynamic_data.
         return called("dynamic_list_cpp_new") && cmd.dynamic_list_kind == 2 && cmd.symbolic == 0 &&
                info.dynamic && !info.dynamic_data;
       }},
      {{141, 143}, {"--dynamic-list-data", "--dynamic-list-cpp-typeinfo"}, [] {
         // Adding names must not narrow an earlier request for all data, so the kind stays 1
         // instead of becoming 2.
         return called("dynamic_list_cpp_typeinfo") && cmd.dynamic_list_kind == 1;
       }},
      {{144}, {"--dynamic-list", dynamic_list}, [] {
         // lk_parser_input is back at 0, which shows that reading the list did not leave the
         // parser in the mode it used for that file.
         return called("open_script", dynamic_list) && lk_parser_input == 0 && cmd.dynamic_list_kind == 2;
       }},
      {{145}, {"--warn-common"}, [] { return cfg.warn_common == 1; }},
      {{146}, {"--warn-constructors"}, [] { return cfg.warn_constructors == 1; }},
      {{147}, {"--warn-multiple-gp"}, [] { return cfg.warn_multiple_gp == 1; }},
      {{148}, {"--warn-once"}, [] { return cfg.warn_once == 1; }},
      {{149}, {"--warn-section-align"}, [] { return cfg.warn_section_align == 1; }},
      {{150}, {"--warn-shared-textrel"}, [] { return info.warn_shared_textrel == 1; }},
      {{151}, {"--warn-alternate-em"}, [] { return info.warn_alternate_em == 1; }},
      {{152}, {"--warn-unresolved-symbols"}, [] {
         return lk_unresolved_report_method == TOV_REPORT_WARN && info.unresolved_syms_in_objects == 2;
       }},
      {{152, 153}, {"--warn-unresolved-symbols", "--allow-shlib-undefined", "--no-undefined", "--error-unresolved-symbols"},
       [] {
         // The first three options leave objects at warn and libraries at ignore. The last one
         // raises objects from 2 to 3 and must not touch the explicit 1 for libraries.
         return info.unresolved_syms_in_objects == 3 && info.unresolved_syms_in_shared_libs == 1;
       }},
      {{154}, {"--whole-archive"}, [] { return lang_current_input_flags & LANG_INPUT_WHOLE_ARCHIVE; }},
      {{155}, {"--wrap", "malloc"}, [] { return info.wrap_set != nullptr; }},
      {{156}, {"--no-poison-system-directories"}, [] { return cmd.poison_system_directories == 0; }},
      {{157}, {"--error-poison-system-directories"}, [] { return cmd.error_poison_system_directories == 1; }},

      // The emulation still gets its own words.
      {{}, {"-p", "VEMO200A", "--report-mem", "-pVEMO300"}, [] {
         // -p works with its argument apart or attached. The second one replaces VEMO200A, and the
         // word in between shows that parsing went on after the first.
         return std::strcmp(fake_processor, "VEMO300") == 0 && fake_report_mem;
       }},
  };
}

// Cases that return run in this process one after another, each from reset_state; cases that end
// the run go to a child process.
TEST(Options, EveryRowLandsWhereItShould) {
  std::set<int> covered;
  for (const option_case &c : cases()) {
    std::string line;
    // The command line becomes part of the trace, since the failures of all cases are reported at
    // the same few source lines.
    for (const std::string &a : c.args) line += " " + a;
    SCOPED_TRACE("lk" + line);
    // Rows are marked before the case runs, so the check at the end finds rows without a case, not
    // rows whose case failed.
    covered.insert(c.rows.begin(), c.rows.end());
    if (c.exit_status >= 0) {
      // The child resets the state itself and exits with 99 if the parse returns, a status no case
      // expects, so a missing exit cannot pass for a match. Death tests match the pattern against
      // stderr, which is why stdout is pointed there first.
      EXPECT_EXIT(
          {
            // Both streams go to one place so that the pattern sees
            // whichever the run prints on.
            dup2(2, 1);
            reset_state();
            parse(c.args);
            std::exit(99);
          },
          testing::ExitedWithCode(c.exit_status), c.output);
      // check is null for these cases, so the code below must not be reached.
      continue;
    }
    reset_state();
    // Keeps version and verbose text out of the test's own output. Each stream allows one capture
    // at a time, so both are closed again before the next case.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    parse(c.args);
    testing::internal::GetCapturedStdout();
    // Kept to be shown when the check fails, since a message from the parse often explains the
    // wrong state.
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(c.check()) << errors;
  }
  // A row added to the option table fails here until some case lists its number.
  for (int row = 0; row < LK_OPTION_COUNT; ++row)
    EXPECT_TRUE(covered.count(row)) << "no case shows row " << row << " ("
                                    << (lk_option_table[row].long_name ? lk_option_table[row].long_name : "")
                                    << ")";
}

// Under the DOS profile the -Y list is separated by ';' as its PATH is.
TEST(Options, SolarisSearchPathFollowsTheHostProfile) {
  // The profile is a global, so it is switched just around the parse and put back before the
  // checks.
  filename_select_profile(filename_profile_dos);
  reset_state();
  // With ';' as separator this is c:/a and /b:x, the colons staying inside the pieces. Split at
  // ':' it would be c, /a;/b and x, which the count of 2 below would also catch.
  parse({"-Y", "P,c:/a;/b:x"});
  filename_select_profile(filename_profile_posix);
  EXPECT_TRUE(called("add_library_dir", "c:/a", 1));
  EXPECT_TRUE(called("add_library_dir", "/b:x", 1));
  EXPECT_EQ(count_calls("add_library_dir"), 2);
}

// Clears shared_supported after reset_state, which sets it to 1; in the other order the option
// would be accepted.
TEST(Options, SharedNeedsTheEmulation) {
  EXPECT_EXIT(
      {
        reset_state();
        lk_config.shared_supported = 0;
        parse({"-shared"});
      },
      testing::ExitedWithCode(1), "^lk: -shared not supported\n$");
  // -pie also makes a shared output and meets the same condition, but the message has to name the
  // option that was given.
  EXPECT_EXIT(
      {
        reset_state();
        lk_config.shared_supported = 0;
        parse({"-pie"});
      },
      testing::ExitedWithCode(1), "^lk: -pie not supported\n$");
}

// The help entries: option column padded to 30, moved to a line of its
// own when it is 30 wide or wider, aliases listed with their row.
TEST(Options, HelpLayout) {
  reset_state();
  testing::internal::CaptureStdout();
  lk_print_help(stdout);
  std::string help = testing::internal::GetCapturedStdout();
  // A leading newline ties a text to the start of its line. "  --default-script FILE, -dT" is 28
  // wide and gets 2 spaces of padding, while the --sort-common entry is 39 wide, so its
  // description starts on the next line after 30 spaces.
  const char *lines[] = {
      "Usage: lk [options] file...\nOptions:\n  -a KEYWORD                  Shared library control for HP/UX compatibility\n",
      "\n  -d, -dc, -dp                Force common symbols to be defined\n",
      "\n  -N, --omagic                Do not page align data, do not make text readonly\n",
      "\n  -r, -i, --relocatable       Generate relocatable output\n",
      "\n  --default-script FILE, -dT  Read default linker script\n",
      "\n  -shared, -Bshareable        Create a shared library\n",
      "\n  -pie, --pic-executable      Create a position independent executable\n",
      "\n  --sort-common [=ascending|descending]\n                              Sort common symbols by alignment [in specified order]\n",
      "\n  --no-as-needed              Always set DT_NEEDED for dynamic libraries mentioned on\n"
      "                                the command line\n",
      "\n  @FILE                       Read options from FILE\n",
      "\n  @FILE                       Read options from FILE\nlk: supported targets:",
      "\nlk: supported emulations: ",
      "\nlk: emulation specific options:\n",
      "\n\nReport bugs to <",
  };
  // Each text is searched in the whole output, so the order of the entries is not checked, but
  // their spacing and line breaks are.
  for (const char *expected : lines) EXPECT_NE(help.find(expected), std::string::npos) << expected;
  // Hidden rows never show.
  EXPECT_EQ(help.find("add-needed"), std::string::npos);
  // The option is still accepted, as its case in the table shows; it is just left out of the help.
  EXPECT_EQ(help.find("dll-verbose"), std::string::npos);
}

}  // namespace
