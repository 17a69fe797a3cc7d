// TEMPORARY definition of lang_build_wildcard (lk/lkgram_pending.h) until
// wildcard placement lands: the call is recorded in the layout engine's
// trace, with the file spec and the section patterns in source order, so
// that the grammar's input-section specifications can be checked.
#include "lk/lkgram_pending.h"

#include <string>

#include "lk/lkgram.h"
#include "lk/lklang.h"

namespace {

std::string str(const char *s) { return s ? s : "null"; }

// One pattern: its sort kind, its excluded files, its name.
std::string spec_text(const lk_file_spec &spec) {
  std::string out;
  if (spec.sorted) out += "sort" + std::to_string(spec.sorted) + ":";
  for (lk_name_list *x = spec.exclude_name_list; x; x = x->next) out += "!" + str(x->name) + ":";
  out += str(spec.name);
  if (spec.section_flag_list)
    for (lk_flag_name *f = spec.section_flag_list->flag_list; f; f = f->next)
      out += std::string(" flag") + (f->with ? "!" : "") + f->name;
  return out;
}

}  // namespace

void lang_build_wildcard(lk_file_spec *file_spec, lk_wildcard_list *sections, int keep) {
  std::string patterns;
  for (; sections; sections = sections->next) patterns = " " + spec_text(sections->spec) + patterns;
  lang_record_call("build_wildcard", file_spec ? spec_text(*file_spec).c_str() : "",
                   patterns.c_str(), keep);
}
