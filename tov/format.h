// Format recognition.
//
// An opened input does not say which target reads it.  Recognition asks
// the registry's targets, each through its recogniser for the wanted
// format kind, and settles on one: an explicitly named target first; the
// default target the moment it accepts; otherwise the best (lowest) match
// priority among full matches, then partial matches (archives without a
// symbol map, objects of the wrong kind).  Several equal matches are "File
// format is ambiguous", and the caller may have the names of the matching
// targets.  Output files get their format set instead (tov_establish_format).
#pragma once

#include "tov/tov.h"

// `names`, when not null, receives for an ambiguous file a new
// null-terminated list of the matching targets' names (free() the list).
bool tov_recognize_format_candidates(tov *file, tov_format_kind kind,
                                     const char ***names);
bool tov_recognize_format(tov *file, tov_format_kind kind);
// True while recognition asks the registry's vectors about `file` one by
// one (the ordinary search, also after an explicit target refused it).
bool tov_format_registry_search(const tov *file);
bool tov_establish_format(tov *file, tov_format_kind kind);
const char *tov_format_name(tov_format_kind kind);
