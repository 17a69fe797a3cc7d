// Shared libraries in the emulation (see lk/vemo_needed.h).
#include "lk/vemo_needed.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <string>
#include <unordered_set>

#include "lk/config.h"
#include "lk/eelf32vemo.h"
#include "lk/lkfile.h"
#include "lk/lkinputs.h"
#include "lk/lklang.h"
#include "lk/messages.h"
#include "support/filenames.h"
#include "tov/elf-shared.h"
#include "tov/elflink.h"
#include "tov/format.h"
#include "tov/opncls.h"
#include "tov/targets.h"
#include "tov/tovio.h"

// Walks the link's needed list and, for each name that no usable input answers, opens candidate
// files, vets them and adds the symbols of the one accepted, which can lengthen the same list. The
// walk callbacks receive only a statement, so the rest travels through file-level variables: the
// current entry, and a candidate's needs or identity, must be set and the result cleared before
// the walk that reads them. The two input hooks run earlier and store the class bits and needed
// names that the search compares. A separate pass merges the inputs' audit lists into one string.
const char *vemo_dependency_audit = nullptr;
tov_elf_needed_entry *vemo_needed_current = nullptr;
stmt_input_file *vemo_needed_found = nullptr;

namespace {

// While a candidate is examined: its own needs, whether one of them
// conflicts with an input, and its file identity.
tov_elf_needed_entry *candidate_needs = nullptr;
bool candidate_conflicts = false;
struct stat candidate_status;

bool is_shared_object(const tov *f) {
  return f != nullptr && f->format == tov_format_object && (f->flags & TOV_DYNAMIC) != 0;
}

// Bit 1 marks an --as-needed library not used so far, bit 4 an input without
// LANG_INPUT_ADD_NEEDED, and bit 2 a library that the search itself brought in.
uint32_t class_of(tov *f) { return f != nullptr ? tov_elf_dynamic_library_class(f) : 0; }

// The name a shared input answers to: its DT_NEEDED name, else the base
// name of its file.
const char *soname_of(stmt_input_file *s) {
  const char *name = tov_elf_needed_name(s->the_tov);
  if (name != nullptr) return name;
  const char *file = s->filename != nullptr ? s->filename : s->the_tov->filename;
  return file != nullptr ? pathname_base(file) : nullptr;
}

// Length of `name` up to and including its ".so.", 0 without one.
size_t versioned_prefix(const char *name) {
  // "libc.so.6" gives 8, so comparing that many characters matches "libc.so.5" too: same library,
  // perhaps another version. A plain "libm.so" gives 0, which callers take as nothing to compare.
  const char *p = std::strstr(name, ".so.");
  return p != nullptr ? size_t(p - name) + 4 : 0;
}

// Carries the callback into the walk, which passes no context. A visit started from inside another
// would replace it for the rest of the outer walk.
void (*visiting)(stmt_input_file *) = nullptr;
void visit_unless_stub(stmt_input_file *s) {
  if (s != vemo_stub_file) visiting(s);
}

// Each element of a run-path list, as "<element>/<name>" (the name alone
// for an empty element), until one is found.
bool try_path_list(const char *list, const char *name, int force) {
  // With ':' as separator, "C:/lib:/usr/lib" yields "C:/lib" and "/usr/lib". For the same reason a
  // one-letter directory followed by ':' is joined to the element after it.
  const char sep = lk_config.rpath_separator;
  for (const char *p = list;;) {
    // A ':' right after a single leading letter belongs to a drive name.
    const char *from = sep == ':' && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':'
                           ? p + 2
                           : p;
    const char *end = std::strchr(from, sep);
    const size_t len = end != nullptr ? size_t(end - p) : std::strlen(p);
    std::string path = len == 0 ? std::string(name) : std::string(p, len) + "/" + name;
    if (vemo_try_needed(lang_pool_strdup(path.c_str()), force)) return true;
    if (end == nullptr) return false;
    p = end + 1;
  }
}

// A name with a leading slash is tried only as it stands; no directory list is consulted for it.
bool search_for(const char *name, int force) {
  if (name[0] == '/') return vemo_try_needed(name, force) != 0;
  const char *rpath_link = lk_cmdline_state.rpath_link;
  if (rpath_link != nullptr && rpath_link[0] != '\0' && try_path_list(rpath_link, name, force))
    return true;
  // The -L directories serve -l; the script's and the built-in ones serve
  // the libraries that other libraries need.
  for (lk_search_dir *d = lk_library_dirs; d != nullptr; d = d->next) {
    if (d->cmdline) continue;
    std::string path = std::string(d->name) + "/" + name;
    if (vemo_try_needed(lang_pool_strdup(path.c_str()), force)) return true;
  }
  return false;
}

}  // namespace

int ylkelf32vemo_known_file(stmt_input_file *input) {
  tov *f = input->the_tov;
  uint32_t dyn_class = 0;
  // An --as-needed input without LANG_INPUT_ADD_NEEDED gets 1 | 4 = 5. One with neither condition
  // stays at 0, and nothing is stored for it.
  if (input->flags & LANG_INPUT_AS_NEEDED) dyn_class |= 1;
  if (!(input->flags & LANG_INPUT_ADD_NEEDED)) dyn_class |= 4;
  if ((input->flags & LANG_INPUT_JUST_SYMS) && is_shared_object(f))
    lk_msg_to_stderr("%P%F: --just-symbols may not be used on DSO: %B\n", f);
  if (dyn_class != 0 && is_shared_object(f)) tov_elf_store_dynamic_library_class(f, dyn_class);
  return 0;
}

int ylkelf32vemo_open_shared_library(const char *arch_suffix, lk_search_dir *dir,
                                     stmt_input_file *input) {
  if (!(input->flags & LANG_INPUT_MAYBE_ARCHIVE)) return 0;
  // Directory "/usr/lib", name "m" and a null suffix give "/usr/lib/libm.so".
  std::string candidate = std::string(dir->name) + "/lib" + input->filename +
                          (arch_suffix != nullptr ? arch_suffix : "") + ".so";
  char *path = lang_pool_strdup(candidate.c_str());
  if (!lkfile_open_candidate(path, input)) return 0;
  // Replaced only after a successful open, so a failed try leaves the bare name for the next
  // directory.
  input->filename = path;
  tov *f = input->the_tov;
  if (f != nullptr && tov_recognize_format(f, tov_format_object) && (f->flags & TOV_DYNAMIC)) {
    if (!(input->flags & LANG_INPUT_SEARCH_DIRS)) LK_INTERNAL_ERROR("eelf32vemo");
    // The base name, such as "libm.so", keeps the search directory out of the needed name.
    tov_elf_store_needed_name(f, pathname_base(path));
  }
  return 1;
}

void ylkelf32vemo_visit_other_inputs(void (*check)(stmt_input_file *input)) {
  visiting = check;
  lang_walk_input_files(visit_unless_stub);
}

void vemo_check_needed(stmt_input_file *s) {
  // The walk cannot be stopped, so a settled match turns the remaining calls into no-ops. A match
  // with class bit 1 is only provisional: a later input without that bit may replace it, another
  // one with it may not.
  if (vemo_needed_found != nullptr && !(class_of(vemo_needed_found->the_tov) & 1)) return;
  if (s->filename == nullptr || s->the_tov == nullptr) return;
  if (vemo_needed_found != nullptr && (class_of(s->the_tov) & 1)) return;
  const char *name = vemo_needed_current->name;
  if (pathname_compare(s->filename, name) == 0) {
    vemo_needed_found = s;
    return;
  }
  // Only an input that was itself searched for answers by base name; one given by explicit path
  // must match in full or through its needed name.
  if (s->flags & (LANG_INPUT_SEARCH_DIRS | LANG_INPUT_MAYBE_ARCHIVE)) {
    const char *slash = std::strrchr(s->filename, '/');
    if (slash != nullptr && pathname_compare(slash + 1, name) == 0) {
      vemo_needed_found = s;
      return;
    }
  }
  const char *dt_name = tov_elf_needed_name(s->the_tov);
  if (dt_name != nullptr && std::strcmp(dt_name, name) == 0) vemo_needed_found = s;
}

void vemo_stat_needed(stmt_input_file *s) {
  if (vemo_needed_found != nullptr) return;
  // Unused --as-needed inputs do not count as present. Otherwise the forced reopening of such an
  // input would match itself here, and its symbols would never be added.
  if (s->the_tov == nullptr || (class_of(s->the_tov) & 1)) return;
  struct stat status;
  if (tov_file_stat(s->the_tov, &status) != 0) {
    lk_msg_to_stderr("%P:%B: tov_stat failed: %E\n", s->the_tov);
    return;
  }
  // Device and inode together identify the file whatever path led to it; inode 0 is taken as no
  // identity.
  if (status.st_dev == candidate_status.st_dev && status.st_ino == candidate_status.st_ino &&
      status.st_ino != 0) {
    vemo_needed_found = s;
    return;
  }
  const char *name = vemo_needed_current->name;
  const size_t prefix = std::strchr(name, '/') == nullptr ? versioned_prefix(name) : 0;
  if (prefix == 0) return;
  const char *soname = soname_of(s);
  // This only warns and leaves the candidate acceptable: "libc.so.6" is needed while an input
  // answers to "libc.so.5".
  if (soname != nullptr && std::strncmp(soname, name, prefix) == 0)
    lk_msg_to_stderr("%P: warning: %s, needed by %B, may conflict with %s\n", name,
                     vemo_needed_current->owner, soname);
}

void vemo_vercheck(stmt_input_file *s) {
  if (candidate_conflicts || !is_shared_object(s->the_tov)) return;
  const char *soname = soname_of(s);
  if (soname == nullptr) return;
  for (tov_elf_needed_entry *l = candidate_needs; l != nullptr; l = l->next) {
    // An exact match is a need already met, and a need with a slash names one particular file, so
    // neither can be a version conflict.
    if (std::strcmp(soname, l->name) == 0 || std::strchr(l->name, '/') != nullptr) continue;
    const size_t prefix = versioned_prefix(l->name);
    if (prefix != 0 && std::strncmp(soname, l->name, prefix) == 0) {
      candidate_conflicts = true;
      return;
    }
  }
}

// Each return of 0 after the open closes the file, leaving the caller free to try the next path.
// On success the file stays open as part of the link, unless the same file was already an input.
int vemo_try_needed(const char *path, int force) {
  tov *output = lk_link_info.output;
  if (output == nullptr) return 0;
  tov *f = tov_open_read(path, output->target->name);
  if (f == nullptr) return 0;
  f->flags |= TOV_DECOMPRESS;
  if (!tov_recognize_format(f, tov_format_object) || !(f->flags & TOV_DYNAMIC) ||
      f->target != output->target) {
    tov_close_no_write(f);
    return 0;
  }
  if (!force) {
    tov_elf_needed_entry *needs = nullptr;
    if (!tov_elf_read_needed_entries(f, &needs))
      lk_msg_to_stderr("%F%P:%B: tov_elf_get_tov_needed_list failed: %E\n", f);
    if (needs != nullptr) {
      candidate_needs = needs;
      candidate_conflicts = false;
      lang_walk_input_files(vemo_vercheck);
      candidate_needs = nullptr;
      if (candidate_conflicts) {
        tov_close_no_write(f);
        return 0;
      }
    }
  }
  // Must be filled before the vemo_stat_needed walk, which compares each input against it.
  if (tov_file_stat(f, &candidate_status) != 0)
    lk_msg_to_stderr("%F%P:%B: tov_stat failed: %E\n", f);
  const char *soname = pathname_base(f->filename);
  if (verbose) lk_msg_to_stdout("found %s at %s\n", soname, path);
  vemo_needed_found = nullptr;
  lang_walk_input_files(vemo_stat_needed);
  if (vemo_needed_found != nullptr) {
    // That very file is an input already.
    tov_close_no_write(f);
    return 1;
  }
  tov_elf_store_needed_name(f, soname);
  const tov *owner = vemo_needed_current->owner;
  // A library inherits bit 4 from the one that needs it: an owner with that bit gives 2 | 4 | 8 =
  // 14, any other owner, or none, gives 2.
  tov_elf_store_dynamic_library_class(
      f, (class_of(const_cast<tov *>(owner)) & 4) != 0 ? 2u | 4u | 8u : 2u);
  if (!f->target->add_symbols_to_link(f, &lk_link_info))
    lk_msg_to_stderr("%F%B: could not read symbols: %E\n", f);
  return 1;
}

void vemo_search_needed_libraries(void) {
  // The names already searched for, or given by a library that is in the
  // link (the needed list grows while it is walked).
  std::unordered_set<std::string> searched;
  for (tov_elf_needed_entry *l = tov_elf_needed_list(lk_link_info.output, &lk_link_info);
       l != nullptr; l = l->next) {
    // An --as-needed library that was not used needs nothing.
    if (l->owner != nullptr && (class_of(l->owner) & 1)) continue;
    // Names are recorded only after the owner test above, so a name skipped for an unused library
    // is still searched when a used one asks for it.
    if (!searched.insert(l->name).second) continue;

    vemo_needed_current = l;
    vemo_needed_found = nullptr;
    ylkelf32vemo_visit_other_inputs(vemo_check_needed);
    // An input without class bit 1 already supplies the name. A provisional match goes on to be
    // opened by its own file name below.
    if (vemo_needed_found != nullptr && !(class_of(vemo_needed_found->the_tov) & 1)) continue;

    if (verbose) lk_msg_to_stdout("%s needed by %B\n", l->name, l->owner);
    // An --as-needed input of that name, unused so far, comes in after all.
    if (vemo_needed_found != nullptr && vemo_try_needed(vemo_needed_found->filename, 1)) continue;

    bool found = false;
    // The first round covers every directory and passes over libraries with conflicting needs;
    // only when it finds nothing does the second accept them. A library without conflicts in a
    // late directory thus wins over a conflicting one in an early directory.
    for (int force = 0; force < 2 && !found; ++force) found = search_for(l->name, force);
    if (!found)
      lk_msg_to_stderr(
          "%P: warning: %s, needed by %B, not found (try using -rpath or -rpath-link)\n", l->name,
          l->owner);
  }
  vemo_needed_current = nullptr;
  vemo_needed_found = nullptr;
}

void vemo_collect_dependency_audit(void) {
  const char sep = lk_config.rpath_separator;
  std::string list = vemo_dependency_audit != nullptr ? vemo_dependency_audit : "";
  std::unordered_set<std::string> held;
  // Elements already in the list are marked as held, so a second run adds nothing. With ':' as
  // separator, "a.so:b.so" and an input naming "b.so:c.so" end as "a.so:b.so:c.so". The test for
  // an empty list keeps an empty element from being marked.
  for (size_t at = 0; !list.empty() && at <= list.size();) {
    size_t end = list.find(sep, at);
    if (end == std::string::npos) end = list.size();
    held.insert(list.substr(at, end - at));
    at = end + 1;
  }
  for (tov *f = lk_link_info.inputs; f != nullptr; f = f->next_input) {
    if (f->format != tov_format_object || !tov_is_elf(f) || tov_elf_data(f) == nullptr) continue;
    // An as-needed library nothing used is not part of the link.
    if ((f->flags & TOV_DYNAMIC) && (tov_elf_dynamic_library_class(f) & 1)) continue;
    const char *audit = tov_elf_data(f)->dt_audit;
    if (audit == nullptr || audit[0] == '\0') continue;
    for (const char *p = audit;;) {
      const char *end = std::strchr(p, sep);
      std::string element(p, end != nullptr ? size_t(end - p) : std::strlen(p));
      if (held.insert(element).second) list = list.empty() ? element : list + sep + element;
      if (end == nullptr) break;
      p = end + 1;
    }
  }
  vemo_dependency_audit = list.empty() ? nullptr : lang_pool_strdup(list.c_str());
}
