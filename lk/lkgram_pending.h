// TEMPORARY: the wildcard-statement builder that the script grammar and the
// MRI reader call, until wildcard placement lands with its real definition
// (lk/lkgram_pending.cc).  Name and arguments are the placement module's.
#pragma once

struct lk_file_spec;
struct lk_wildcard_list;

// Appends a wildcard statement: the file filespec (null for any file), the
// section patterns in reverse source order, the KEEP mark.
void lang_build_wildcard(lk_file_spec *file_spec, lk_wildcard_list *sections, int keep);
