// Wildcard matcher: does a text match a shell-style pattern ('?', '*',
// bracket expressions with ranges and negation, '\' escapes)?
//
// The linker matches the file and section patterns of linker scripts,
// the symbol patterns of version scripts and the target-name aliases of
// the target registry with it, all with no flags; the flags exist for
// path-name matching. Characters compare as unsigned bytes.
#pragma once

enum {
  WILDCARD_SLASH_EXPLICIT = 1,  // '/' in the text matches only a '/'
  WILDCARD_NO_ESCAPE = 2,       // '\' is an ordinary character
  WILDCARD_DOT_EXPLICIT = 4,    // a leading '.' needs a literal '.'
  WILDCARD_PREFIX_DIR = 8,      // also match when the text goes on with '/'
  WILDCARD_IGNORE_CASE = 16,    // fold 'A'-'Z' onto 'a'-'z' (no locale)
};

// 0 for a match, 1 for no match.
int wildcard_match(const char *pattern, const char *text, int flags);
