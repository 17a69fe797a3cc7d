// File search and input opening (see lk/lkfile.h): library directories with
// the unsafe-directory check, architecture suffixes, the script directory,
// script opening along the directories, input opening with the library
// search, the checks a candidate must pass, and the output architecture.
#include "lk/lkfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lk/config.h"
#include "lk/emul.h"
#include "lk/lkgram.h"
#include "lk/lklang.h"
#include "lk/lklex.h"
#include "lk/lkplugin.h"
#include "lk/lkmain.h"
#include "lk/messages.h"
#include "support/alloc.h"
#include "support/filenames.h"
#include "support/hostpath.h"
#include "tov/arch.h"
#include "tov/archive.h"
#include "tov/format.h"
#include "tov/opncls.h"
#include "tov/targets.h"
#include "tov/tov.h"

// The scanner's semantic value of the last token (the grammar's).
extern lk_script_value yylval;

lk_search_dir *lk_library_dirs;
lk_arch_suffix *lk_arch_suffixes;
const char *lk_arch_suffix_given;
int lk_output_architecture;
uint32_t lk_output_machine;
const char *lk_output_arch_name;

const char *lk_config_bin_dir = "/usr/local/bin";
const char *lk_config_tool_bin_dir = "/usr/local/vemo/bin";
const char *lk_config_lib_dir = "/usr/local/vemo/lib";

// The system root: this linker is configured without one.
const char *lk_sysroot = "";

namespace {

lk_search_dir **library_dirs_tail = &lk_library_dirs;
lk_arch_suffix **arch_suffixes_tail = &lk_arch_suffixes;
// The script directory, once located; searched behind the library
// directories during a script search only.
lk_search_dir *script_dir;
bool script_dir_located;

bool starts_with(const char *text, const char *prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool is_absolute(const char *name) {
  if (name[0] == '/' || name[0] == '\\') return true;
  return std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
         filename_host_profile().backslash_separates;
}

lk_search_dir *new_dir(const char *name, int cmdline) {
  auto *node = static_cast<lk_search_dir *>(lang_pool_alloc(sizeof(lk_search_dir)));
  node->next = nullptr;
  node->cmdline = cmdline;
  node->name = name;
  return node;
}

}  // namespace

char *lkfile_join(const char *dir, const char *name) {
  std::string path = dir;
  if (path.empty() || !filename_is_separator(path.back()))
    path += filename_host_profile().dir_separator;
  path += name;
  return lang_pool_strdup(path.c_str());
}

void lkfile_add_arch_suffix(const char *name) {
  lang_record_call("add_arch_suffix", name);
  auto *node = static_cast<lk_arch_suffix *>(lang_pool_alloc(sizeof(lk_arch_suffix)));
  char *copy = lang_pool_strdup(name);
  for (char *p = copy; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  node->name = copy;
  node->next = nullptr;
  *arch_suffixes_tail = node;
  arch_suffixes_tail = &node->next;
  lk_arch_suffix_given = name;
}

void lkfile_add_library_dir(const char *name, int from_cmdline) {
  lang_record_call("add_library_dir", name, nullptr, from_cmdline);
  if (!from_cmdline && lk_config.only_cmdline_lib_dirs) return;
  lk_search_dir *node = new_dir(nullptr, from_cmdline);
  *library_dirs_tail = node;
  library_dirs_tail = &node->next;
  if (name[0] == '=') {
    node->name = lang_pool_strdup((std::string(lk_sysroot) + (name + 1)).c_str());
    return;
  }
  node->name = lang_pool_strdup(name);
  if (!lk_cmdline_state.poison_system_directories) return;
  static const char *const system_dirs[] = {"/lib", "/usr/lib", "/usr/local/lib",
                                            "/usr/X11R6/lib"};
  for (const char *dir : system_dirs) {
    if (!starts_with(name, dir)) continue;
    if (lk_cmdline_state.error_poison_system_directories)
      lk_msg_to_stderr("%X%P: error: library search path \"%s\" is unsafe for cross-compilation\n",
                       name);
    else
      lk_msg_to_stderr("%P: warning: library search path \"%s\" is unsafe for cross-compilation\n",
                       name);
    return;
  }
}

namespace {

// True when the path's canonical form lies inside the configured sysroot.
bool inside_sysroot(const char *path) {
  if (!lk_sysroot || !lk_sysroot[0] || lk_sysroot_length <= 0) return false;
  char *canonical = canonical_path(path);
  char *root = canonical_path(lk_sysroot);
  bool inside = false;
  if (canonical && root) {
    size_t n = std::strlen(root);
    inside = std::strncmp(canonical, root, n) == 0 &&
             (canonical[n] == '\0' || filename_is_separator(canonical[n]));
  }
  std::free(canonical);
  std::free(root);
  return inside;
}

FILE *try_open_script(const char *path, bool *in_sysroot) {
  FILE *stream = hostpath_fopen(path, "r");
  if (verbose) {
    if (stream)
      std::printf("opened script file %s\n", path);
    else
      std::printf("cannot find script file %s\n", path);
  }
  *in_sysroot = stream && inside_sysroot(path);
  return stream;
}

bool is_script_dir(const char *dir) {
  if (!dir) return false;
  struct stat st;
  std::string sub = std::string(dir) + filename_host_profile().dir_separator + "lkscripts";
  return hostpath_stat(sub.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void locate_script_dir() {
  if (script_dir_located) return;
  script_dir_located = true;
  const char *candidates[][2] = {{lk_config_bin_dir, lk_config_lib_dir},
                                 {lk_config_tool_bin_dir, lk_config_lib_dir},
                                 {".", "."}};
  for (auto &pair : candidates) {
    char *dir = lk_program_name ? relocate_install_dir(lk_program_name, pair[0], pair[1]) : nullptr;
    bool found = is_script_dir(dir);
    if (found) script_dir = new_dir(lang_pool_strdup(dir), 1);
    std::free(dir);
    if (found) return;
  }
}

}  // namespace

namespace {

// Opens the script and makes it the scanner's input; the stream.
FILE *push_script_stream(const char *name, int script_dirs_only) {
  bool in_sysroot = false;
  FILE *stream = nullptr;
  const char *opened_name = name;
  if (!script_dirs_only) stream = try_open_script(name, &in_sysroot);
  if (!stream) {
    locate_script_dir();
    // The script directory follows the library directories for this
    // search only.
    for (lk_search_dir *d = script_dirs_only ? nullptr : lk_library_dirs; d && !stream; d = d->next) {
      opened_name = lkfile_join(d->name, name);
      stream = try_open_script(opened_name, &in_sysroot);
    }
    if (!stream && script_dir) {
      opened_name = lkfile_join(script_dir->name, name);
      stream = try_open_script(opened_name, &in_sysroot);
    }
  }
  if (!stream) {
    tov_set_error(tov_error_system_call);
    lk_msg_to_stderr("%P%F: cannot open linker script file %s: %E\n", name);
    return nullptr;
  }
  lex_push_script_file(stream, opened_name, in_sysroot);
  return stream;
}

// Releases what the scanner allocated for the token just read.
void release_token(int token) {
  if (token == NAME || token == LNAME || token == VERS_IDENTIFIER || token == VERS_TAG)
    std::free(yylval.name);
  else if (token == INT)
    std::free(yylval.integer.text);
}

// Reads a candidate that is no object as a linker script, to see whether
// it belongs to this output: an OUTPUT_FORMAT naming another target than
// the output's says it does not.
bool script_fits_output(const char *path) {
  const char *wanted = lang_pick_output_target();
  FILE *stream = push_script_stream(path, 0);
  int saved_input = lk_parser_input;
  lk_parser_input = 0;
  lk_assumed_script = 1;
  lex_enter_script_file();
  bool fits = true;
  int token = yylex();
  while (token != 0 && token != END) {
    if (token != OUTPUT_FORMAT) {
      release_token(token);
      token = yylex();
      continue;
    }
    // OUTPUT_FORMAT ( NAME [, NAME , NAME] ); other forms are passed over,
    // their tokens looked at again from the one that did not fit.
    if ((token = yylex()) != '(') continue;
    if ((token = yylex()) != NAME) continue;
    char *names[3] = {yylval.name, nullptr, nullptr};
    token = yylex();
    if (token == ',') {
      if ((token = yylex()) == NAME) {
        names[1] = yylval.name;
        if ((token = yylex()) == ',' && (token = yylex()) == NAME) {
          names[2] = yylval.name;
          token = yylex();
        }
      }
    }
    if (token == ')') {
      const char *name = names[0];
      if (lk_cmdline_state.endian == LK_ENDIAN_BIG && names[1]) name = names[1];
      if (lk_cmdline_state.endian == LK_ENDIAN_LITTLE && names[2]) name = names[2];
      if (!wanted || std::strcmp(name, wanted) != 0) fits = false;
      token = yylex();
    }
    for (char *n : names) std::free(n);
  }
  lex_pop_state();
  lk_assumed_script = 0;
  lk_parser_input = saved_input;
  if (stream) std::fclose(stream);
  return fits;
}

}  // namespace

void lkfile_open_script_stream(const char *name, int script_dirs_only) {
  push_script_stream(name, script_dirs_only);
}

void lkfile_open_default_script(const char *name) { lkfile_open_script_stream(name, 1); }

// ---------------------------------------------------------------------
// Input files

namespace {

// A candidate that does not fit the output: reported (unless asked not
// to), closed, and not usable.
int skip_incompatible(const char *path, stmt_input_file *entry) {
  if (lk_cmdline_state.warn_search_mismatch)
    lk_msg_to_stderr("%P: skipping incompatible %s when searching for %s\n", path,
                     entry->local_sym_name);
  tov_close_file(entry->the_tov);
  entry->the_tov = nullptr;
  return 0;
}

// Opens the candidate and checks that it fits the link (without the
// plug-ins' claim); 1 when usable.
int open_and_check_candidate(const char *path, stmt_input_file *entry) {
  entry->the_tov = tov_open_read(path, entry->target);
  if (verbose) {
    if (entry->the_tov)
      std::printf("attempt to open %s succeeded\n", path);
    else
      std::printf("attempt to open %s failed\n", path);
  }
  if (!entry->the_tov) {
    if (tov_get_error() == tov_error_invalid_target)
      lk_msg_to_stderr("%F%P: invalid TOV target `%s'\n", entry->target);
    return 0;
  }
  entry->the_tov->flags |= TOV_DECOMPRESS;

  bool dynamic = entry->flags & LANG_INPUT_DYNAMIC;
  bool search = entry->flags & LANG_INPUT_SEARCH_DIRS;
  if (dynamic && !search) return 1;

  tov *check = entry->the_tov;
  bool is_archive = tov_recognize_format(entry->the_tov, tov_format_archive);
  if (is_archive) {
    // The member that decides is the first one; an empty archive passes.
    check = tov_archive_next_member(entry->the_tov, nullptr);
    if (!check) return 1;
  }
  if (!tov_recognize_format(check, tov_format_object)) {
    // A file of a searched directory that is no object may be a script;
    // one whose OUTPUT_FORMAT names another target belongs to another
    // output and is skipped like an incompatible object.  Any other is
    // read as a script by the input loader.
    if (check == entry->the_tov && search && tov_get_error() == tov_error_file_not_recognized &&
        !lkemul_unknown_file(entry) && !script_fits_output(path))
      return skip_incompatible(path, entry);
    return 1;
  }
  if ((check->flags & TOV_DYNAMIC) && !dynamic)
    lk_msg_to_stderr("%F%P: attempted static link of dynamic object `%s'\n", path);
  if (search && lang_output_tov &&
      !tov_arch_compatible_pair(check, lang_output_tov,
                                lk_cmdline_state.accept_unknown_input_arch != 0)) {
    bool both_flavour_4 = check->target->flavour == 4 && lang_output_tov->target->flavour == 4;
    if (!(both_flavour_4 && is_archive)) return skip_incompatible(path, entry);
  }
  return 1;
}

// An object (not an archive: its members are offered as they join the
// link) is offered to the plug-ins, which may claim it.
void offer_to_plugins(const char *path, stmt_input_file *entry) {
  if (!plugin_claiming() || !tov_recognize_format(entry->the_tov, tov_format_object)) return;
  int fd = hostpath_open(path, O_RDONLY, 0);
  if (fd < 0) return;
  struct stat status;
  int64_t size = fstat(fd, &status) == 0 ? static_cast<int64_t>(status.st_size) : 0;
  lkp_input_file file = {path, fd, 0, size, nullptr};
  plugin_claim_file(&file, entry);
}

}  // namespace

int lkfile_open_candidate(const char *path, stmt_input_file *entry) {
  if (!open_and_check_candidate(path, entry)) return 0;
  offer_to_plugins(path, entry);
  return 1;
}

int lkfile_search_dirs(const char *arch, stmt_input_file *entry, const char *prefix,
                       const char *suffix) {
  const char *name = entry->filename;
  if (!(entry->flags & LANG_INPUT_MAYBE_ARCHIVE)) {
    if ((entry->flags & LANG_INPUT_SYSROOT) && is_absolute(name) && lk_sysroot[0]) {
      char *rooted = lang_pool_strdup((std::string(lk_sysroot) + name).c_str());
      if (lkfile_open_candidate(rooted, entry)) {
        entry->filename = rooted;
        return 1;
      }
    }
    if (lkfile_open_candidate(name, entry)) return 1;
    if (is_absolute(name)) return 0;
  }
  for (lk_search_dir *d = lk_library_dirs; d; d = d->next) {
    if ((entry->flags & LANG_INPUT_DYNAMIC) && !lk_link_info.relocatable &&
        lkemul_open_shared_library(arch, d, entry))
      return 1;
    std::string leaf = (entry->flags & LANG_INPUT_MAYBE_ARCHIVE)
                           ? std::string(prefix) + name + arch + suffix
                           : std::string(name);
    char *path = lkfile_join(d->name, leaf.c_str());
    if (lkfile_open_candidate(path, entry)) {
      entry->filename = path;
      return 1;
    }
  }
  return 0;
}

namespace {

void mark_missing(stmt_input_file *entry) {
  entry->flags |= LANG_INPUT_MISSING;
  lang_current_input_flags |= LANG_INPUT_MISSING;
}

}  // namespace

void lkfile_open_input(stmt_input_file *entry) {
  if (entry->the_tov) return;
  if (!(entry->flags & LANG_INPUT_SEARCH_DIRS)) {
    if (lkfile_open_candidate(entry->filename, entry)) return;
    if (pathname_compare(entry->filename, entry->local_sym_name) != 0)
      lk_msg_to_stderr("%P: cannot find %s (%s): %E\n", entry->filename, entry->local_sym_name);
    else
      lk_msg_to_stderr("%P: cannot find %s: %E\n", entry->local_sym_name);
    mark_missing(entry);
    return;
  }
  for (lk_arch_suffix *s = lk_arch_suffixes; s; s = s->next) {
    if (lkfile_search_dirs(s->name, entry, "lib", ".a") ||
        lkemul_extra_libraries(s->name, entry)) {
      entry->flags &= ~LANG_INPUT_SEARCH_DIRS;
      return;
    }
  }
  if ((entry->flags & LANG_INPUT_SYSROOT) && is_absolute(entry->local_sym_name) &&
      lk_sysroot[0]) {
    lk_msg_to_stderr("%P: cannot find %s inside %s\n", entry->local_sym_name, lk_sysroot);
    mark_missing(entry);
    return;
  }
  if (entry->optional) {
    if (lk_config.map_file) {
      if (starts_with(entry->local_sym_name, "-l"))
        lk_msg_to_map("\nOptional library lib%s.a not found\n", entry->filename);
      else
        lk_msg_to_map("\nOptional file %s not found\n", entry->filename);
    }
    entry->flags &= ~LANG_INPUT_SEARCH_DIRS;
    lang_drop_input_file(entry);
    return;
  }
  lk_msg_to_stderr("%P: cannot find %s\n", entry->local_sym_name);
  mark_missing(entry);
}

void lkfile_select_architecture(const char *name, int default_arch) {
  const tov_arch_info *arch = tov_arch_from_string(name);
  if (arch) {
    lk_output_architecture = static_cast<int>(arch->arch);
    lk_output_machine = arch->mach;
    lk_output_arch_name = arch->printable_name;
  } else if (default_arch != 0) {
    lk_output_architecture = default_arch;
  } else {
    lk_msg_to_stderr("%P%F: cannot represent machine `%s'\n", name);
  }
}

void lkfile_reset() {
  lk_library_dirs = nullptr;
  library_dirs_tail = &lk_library_dirs;
  lk_arch_suffixes = nullptr;
  arch_suffixes_tail = &lk_arch_suffixes;
  lk_arch_suffix_given = nullptr;
  script_dir = nullptr;
  script_dir_located = false;
}
