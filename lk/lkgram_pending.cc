// TEMPORARY definition of lang_build_wildcard (lk/lkgram_pending.h) until
// wildcard placement lands: the call is recorded in the layout engine's
// trace, with the file filespec and the section patterns in source order, so
// that the grammar's input-section specifications can be checked.
#include "lk/lkgram_pending.h"

#include <string>

#include "lk/lkgram.h"
#include "lk/lklang.h"

namespace {

std::string str(const char *s) { return s ? s : "null"; }

// One pattern: its sort kind, its excluded files, its name.
std::string filespec_text(const lk_file_spec &filespec) {
  std::string out;
  if (filespec.sorted) out += "sort" + std::to_string(filespec.sorted) + ":";
  for (lk_name_list *x = filespec.exclude_name_list; x; x = x->next) out += "!" + str(x->name) + ":";
  out += str(filespec.name);
  if (filespec.section_flag_list)
    for (lk_flag_name *f = filespec.section_flag_list->flag_list; f; f = f->next)
      out += std::string(" flag") + (f->with ? "!" : "") + f->name;
  return out;
}

}  // namespace

void lang_build_wildcard(lk_file_spec *file_spec, lk_wildcard_list *sections, int keep) {
  std::string patterns;
  for (; sections; sections = sections->next) patterns = " " + filespec_text(sections->filespec) + patterns;
  lang_record_call("build_wildcard", file_spec ? filespec_text(*file_spec).c_str() : "",
                   patterns.c_str(), keep);
}
