// The version banner that -v, -V, --verbose and --version print.
//
//   Yandu lk 1.00 Build date: Dec 21 2026
//   Part support version (B) ...          (only after -p)
//     Supported emulations:               (mode bit 0)
//      elf32vemo
//
// The option parser calls lk_print_version; the version text is the
// object-file library's (the same build setting for both), the build date
// is LK_BUILD_DATE when the build defines it, else the compiler's date.
#pragma once

#include <cstdio>

enum : int {
  LK_VERSION_WITH_EMULATIONS = 1,  // -V and --verbose
  LK_VERSION_WITH_NOTICE = 2,      // --version
};

// Prints the banner on the standard output; `mode` is a set of the bits
// above (-v uses 0).
void lk_print_version(int mode);
