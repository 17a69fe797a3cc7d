// The run sequence of one link: start-up, the choice of emulation and
// output target, the command line, the choice of linker script, the link
// itself and the end of the run with its exit status (0 success, 1 a failed
// link or a fatal message, 2 a fatal error of the script scanner).  One
// process performs exactly one link, on one thread.
//
// lk_main reads as that sequence, one call per step; the steps that need
// more than a line live below it.  Every end goes through exit_with_cleanup,
// whose registered clean-up lk_exit_cleanup closes the library's cached
// files and removes an unfinished output.  The output is written under a
// temporary name beside the real one (lk/tmpoutput.h) and renamed into
// place at the end of a successful run only.
#include "lk/lkmain.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>

#include "lk/config.h"
#include "lk/device.h"
#include "lk/emul.h"
#include "lk/lkcallbacks.h"
#include "lk/lkcref.h"
#include "lk/lklang.h"
#include "lk/lklayout.h"
#include "lk/lkmap.h"
#include "lk/lkplugin.h"
#include "lk/lkwrite.h"
#include "lk/messages.h"
#include "lk/options.h"
#include "lk/tmpoutput.h"
#include "support/alloc.h"
#include "support/argvec.h"
#include "support/hostpath.h"
#include "tov/cache.h"
#include "tov/hash.h"
#include "tov/opncls.h"
#include "tov/targets.h"
#include "tov/tov.h"

const char *lk_program_name = "";
const char *lk_output_filename = "a.out";
int lk_input_seen = 0;
int lk_version_printed = 0;
int lk_delete_output_on_failure = 0;

namespace {

long start_time_usec;                       // processor time at entry
tov_assert_handler_fn previous_assert_handler;
const char *emulation_name_as_given;        // for the -t trace
const char *sysroot = "";                   // only the empty one is accepted

void start_object_library();
void refuse_sysroot(int argc, char **argv);
void choose_default_library_target();
const char *emulation_from_command_line(int argc, char **argv);
void choose_default_output_target(int argc, char **argv);
void start_plugins();
void read_default_script();
void print_script_in_use();
void print_output_format();
[[noreturn]] void end_without_inputs();
void open_map_file();
void link();
[[noreturn]] void end_of_run();

}  // namespace

int lk_main(int argc, char **argv) {
  // Start-up.
  start_time_usec = process_time_usec();
  std::setlocale(LC_CTYPE, "");
  lk_program_name = argc > 0 && argv[0] ? argv[0] : "lk";
  alloc_set_program_name(lk_program_name);
  argvec_expand_response_files(&argc, &argv);
  // From here argv holds the words of the response files in their place.
  start_object_library();
  register_exit_function(lk_exit_cleanup);
  refuse_sysroot(argc, argv);
  choose_default_library_target();
  lk_set_config_defaults();
  lk_link_info.callbacks = &lk_link_callbacks;
  lkfile_add_arch_suffix("");
  emulation_name_as_given = emulation_from_command_line(argc, argv);
  lkemul_choose(emulation_name_as_given);
  // From here the emulation's hooks may be called.
  choose_default_output_target(argc, argv);
  lang_setup();
  lkemul_set_defaults();

  // The command line.
  lk_input_seen = 0;
  lk_parse_command_line(argc, argv);
  if (lk_config.hash_table_size)
    tov_hash_choose_default_size(lk_config.hash_table_size);
  start_plugins();
  lkemul_define_symbols();

  // The linker script.
  if (!lk_main_script_read) read_default_script();
  if (verbose) print_script_in_use();
  if (lk_cmdline_state.print_output_format) print_output_format();
  lang_append_output_stmt();
  if (!lk_input_seen) end_without_inputs();
  if (trace_files) lk_msg_to_stdout("%P: mode %s\n", emulation_name_as_given);
  lkemul_post_parse();
  // From here the command line and every script are read.

  // The link.  A link marked failed still runs every step; the status is
  // decided at the end.
  open_map_file();
  link();
  end_of_run();
}

void lk_assert_handler(const char *format, const char *version,
                       const char *file, int line) {
  if (previous_assert_handler)
    previous_assert_handler(format, version, file, line);
  lk_config.make_executable = 0;
}

void lk_exit_cleanup(void) {
  tov_close_all_cached();
  plugin_cleanup();
  // The output exists only under its temporary name until the link
  // succeeded; the name the user gave is never removed.
  if (lk_output_filename && lk_delete_output_on_failure) lk_output_discard();
}

namespace {

void start_object_library() {
  tov_startup();
  tov_set_message_program_name(lk_program_name);
  previous_assert_handler = tov_install_assert_handler(lk_assert_handler);
  // The library's internal abort ends the process without the exit
  // clean-up; the temporary output still goes.
  tov_set_abort_hook(lk_output_discard);
}

// Only the empty --sysroot= is accepted: no sysroot is configured.
void refuse_sysroot(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--sysroot=", 10) == 0) {
      sysroot = argv[i] + 10;
      break;
    }
  }
  if (*sysroot) lk_msg_to_stderr("%P%F: this linker was not configured to use sysroots\n");
}

void choose_default_library_target() {
  const char *name = "vemo-zunt-elf";
  if (!tov_choose_default_target(name)) {
    lk_msg_to_stderr("%X%P: can't set TOV default target to `%s': %E\n", name);
    exit_with_cleanup(1);
  }
}

// LKEMULATION, then -m words of the command line; the last one wins.
// Words that name a MIPS instruction-set level (and -m486) are passed over:
// compiler drivers hand them on to the linker.
const char *emulation_from_command_line(int argc, char **argv) {
  static const char *const not_emulations[] = {
      "-mips1", "-mips2",   "-mips3",     "-mips4",    "-mips5",
      "-mips32", "-mips32r2", "-mips64", "-mips64r2", "-m486",
  };
  const char *name = std::getenv("LKEMULATION");
  if (!name) name = "elf32vemo";
  for (int i = 1; i < argc; ++i) {
    const char *word = argv[i];
    if (std::strncmp(word, "-m", 2) != 0) continue;
    if (word[2] == '\0') {
      if (i + 1 >= argc) lk_msg_to_stderr("%P%F: missing argument to -m\n");
      name = argv[++i];
      continue;
    }
    bool passed_over = false;
    for (const char *level : not_emulations)
      if (std::strcmp(word, level) == 0) passed_over = true;
    if (!passed_over) name = word + 2;
  }
  return name;
}

void choose_default_output_target(int argc, char **argv) {
  default_output_target = lkemul_output_target(argc, argv);
  lk_config.max_page_size = tov_target_page_size_max(default_output_target);
  lk_config.common_page_size = tov_target_page_size_common(default_output_target);
}

void start_plugins() {
  if (plugin_run_onload_entries() != 0)
    lk_msg_to_stderr("%P%F: %s: error loading plugin\n", plugin_error_name());
}

// Without -T or -c: the script named by --default-script, else (or when
// that one only INSERTs) the emulation's built-in one.
void read_default_script() {
  if (lk_cmdline_state.default_script) {
    lkfile_open_script(lk_cmdline_state.default_script);
    lk_begin_main_script();
    lk_parser_input = LK_PARSE_SCRIPT;
    lk_script_parse();
  }
  // A default script that only INSERTs augments the built-in one.
  if (lk_main_script_name()) return;
  int is_file = 0;
  const char *script = lkemul_builtin_script(&is_file);
  if (is_file) {
    // Searched in the script directories only.
    lkfile_open_default_script(script);
    lk_begin_main_script();
  } else {
    lex_push_text(script, "built in linker script", 1);
  }
  lk_parser_input = LK_PARSE_SCRIPT;
  lk_script_parse();
}

// --verbose: the script in use between two lines of 50 '='.
void print_script_in_use() {
  static const char rule[] =
      "\n==================================================\n";
  if (const char *main_script = lk_main_script_name()) {
    std::printf("using external linker script:%s", rule);
    // The text as the file holds it, read again from its start.
    if (FILE *script_file = hostpath_fopen(main_script, "r")) {
      char block[8192];
      size_t count;
      while ((count = std::fread(block, 1, sizeof block, script_file)) > 0)
        std::fwrite(block, 1, count, stdout);
      std::fclose(script_file);
    }
  } else {
    int is_file = 0;
    std::printf("using internal linker script:%s%s", rule,
                lkemul_builtin_script(&is_file));
  }
  std::printf("%s", rule);
}

void print_output_format() {
  std::printf("%s\n", lang_pick_output_target());
}

// Nothing to link: a run that printed the version or the output format has
// done what was asked.
void end_without_inputs() {
  if (lk_version_printed || lk_cmdline_state.print_output_format)
    exit_with_cleanup(0);
  lk_msg_to_stderr("%P%F: no input files\n");
  exit_with_cleanup(1);  // not reached
}

void open_map_file() {
  const char *name = lk_config.map_filename;
  if (!name) return;
  if (std::strcmp(name, "-") == 0) {
    lk_config.map_file = stdout;
    return;
  }
  // The map is opened before any input is read: a map file that is one of
  // the inputs named as files would be emptied before it is read.
  struct stat map_status;
  if (hostpath_stat(name, &map_status) == 0 && S_ISREG(map_status.st_mode))
    for (stmt_input_file *in = lang_input_chain; in; in = in->next_real) {
      struct stat input_status;
      if (in->filename && !(in->flags & LANG_INPUT_SEARCH_DIRS) &&
          hostpath_stat(in->filename, &input_status) == 0 &&
          input_status.st_dev == map_status.st_dev && input_status.st_ino == map_status.st_ino)
        lk_msg_to_stderr("%P%F: cannot open map file %s: it is the input file %s\n", name,
                         in->filename);
    }
  lk_config.map_file = hostpath_fopen(name, "w");
  if (!lk_config.map_file) {
    tov_set_error(tov_error_system_call);
    lk_msg_to_stderr("%P%F: cannot open map file %s: %E\n", name);
  }
  // A map holds about a hundred bytes per input section: written in 64 KiB
  // pieces rather than the stream's default 4 KiB (2,700 write calls for
  // the map of a 100,000-section link).  The buffer outlives the stream.
  static char map_buffer[64 * 1024];
  std::setvbuf(lk_config.map_file, map_buffer, _IOFBF, sizeof map_buffer);
}

// The layout process, the output writer, the map file and the cross
// references.
void link() {
  lang_run_layout();
  // From here every section has its place: the output can be written.
  if (tov *output = lang_output_tov) {
    if (lk_link_info.relocatable)
      output->flags &= ~uint32_t(TOV_EXEC_P);
    else
      output->flags |= TOV_EXEC_P;
  }
  lk_write_output();
  if (lk_config.map_file) lang_write_map();
  if (lk_cmdline_state.cref) lk_output_cref(lk_config.map_file ? lk_config.map_file : stdout);
  if (lang_nocrossrefs_list) lk_check_nocrossrefs();
  lang_release();
}

// --force-exe-suffix: a copy of the output under its name with ".exe"
// appended, unless the name already ends in ".exe" or ".dll".
void copy_output_with_exe_suffix() {
  size_t length = std::strlen(lk_output_filename);
  if (length > 3) {
    const char *suffix = lk_output_filename + length - 4;
    if (strcasecmp(suffix, ".exe") == 0 || strcasecmp(suffix, ".dll") == 0)
      return;
  }
  std::string destination = std::string(lk_output_filename) + ".exe";
  FILE *from = hostpath_fopen(lk_output_filename, "rb");
  FILE *to = hostpath_fopen(destination.c_str(), "wb");
  if (!from || !to) {
    if (!from)
      lk_msg_to_stderr("%X%P: unable to open for source of copy `%s'\n",
                       lk_output_filename);
    if (!to)
      lk_msg_to_stderr("%X%P: unable to open for destination of copy `%s'\n",
                       destination.c_str());
    if (from) std::fclose(from);
    if (to) std::fclose(to);
    return;
  }
  char block[4096];
  size_t count;
  while ((count = std::fread(block, 1, sizeof block, from)) > 0)
    if (std::fwrite(block, 1, count, to) < count)
      lk_msg_to_stderr("%P: Error writing file `%s'\n", destination.c_str());
  std::fclose(from);
  if (std::fclose(to) != 0)
    lk_msg_to_stderr("%P: Error closing file `%s'\n", destination.c_str());
}

void print_stats() {
  long elapsed = process_time_usec() - start_time_usec;
  std::fflush(stdout);
  std::fprintf(stderr, "%s: total time in link: %ld.%06ld\n", lk_program_name,
               elapsed / 1000000, elapsed % 1000000);
  std::fflush(stderr);
}

void end_of_run() {
  if (!lk_config.make_executable && !lk_noinhibit_exec) {
    if (trace_files)
      lk_msg_to_stderr("%P: link errors found, deleting executable `%s'\n",
                       lk_output_filename);
    exit_with_cleanup(1);
  }
  // A map file that could not be written in full fails the link like an
  // output that could not be.
  FILE *map = lk_config.map_file;
  if (map && map != stdout && (std::fflush(map) != 0 || std::ferror(map))) {
    tov_set_error(tov_error_system_call);
    lk_msg_to_stderr("%P%F: cannot write map file %s: %E\n", lk_config.map_filename);
  }
  if (tov *output = lang_output_tov) {
    // A close that fails in the file's own close has already freed the
    // descriptor: the message names the file from a copy.
    std::string name = output->filename ? output->filename : "";
    if (!tov_close_file(output))
      lk_msg_to_stderr("%F%s: final close failed: %E\n", name.c_str());
  }
  // From here the output is complete: it goes to its real name.
  if (!lk_output_commit()) {
    tov_set_error(tov_error_system_call);
    lk_msg_to_stderr("%P%F: cannot rename %s to %s: %E\n",
                     lk_output_temporary_name(), lk_output_filename);
  }
  if (lk_cmdline_state.force_exe_suffix && !lk_link_info.relocatable &&
      lang_output_tov)
    copy_output_with_exe_suffix();
  if (lk_config.stats) print_stats();
  lk_output_filename = nullptr;
  exit_with_cleanup(0);
}

}  // namespace
