// Decoding of GNAT Ada symbol names.
//
// demangle_ada turns a name the GNAT compiler produced into its Ada form:
// "pkg__proc" becomes "pkg.proc", "pkg__Oadd" becomes "pkg.\"+\"", and
// attribute subprograms get their attribute ("pkg__tSR" is "pkg.t'Read").
// demangle_symbol (support/demangle.h) calls it in the "gnat" style. It never
// fails: a name it does not recognise comes back in angle brackets.
#pragma once

// New text (release with free); never null for a non-null name.
char *demangle_ada(const char *mangled);
