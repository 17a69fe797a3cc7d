// The version banner (see lk/version.h).
#include "lk/version.h"

#include "lk/emul.h"

// STAND-IN until tov/tov.h lands: the library's version text comes from
// the same build setting.
#ifndef LK_VERSION_TEXT
#define LK_VERSION_TEXT "1.00"
#endif
static const char tov_version_text[] = LK_VERSION_TEXT;

#ifndef LK_BUILD_DATE
#define LK_BUILD_DATE __DATE__
#endif

void lk_print_version(int mode) {
  std::printf("Yandu lk %s Build date: %s\n", tov_version_text, LK_BUILD_DATE);
  if (mode & LK_VERSION_WITH_NOTICE) {
    std::printf("Copyright (C) 2026 The Yandu lk developers.\n");
    std::printf("This program comes with ABSOLUTELY NO WARRANTY; it may be "
                "redistributed under the terms of its licence.\n");
  }
  if (mode & LK_VERSION_WITH_EMULATIONS) {
    std::printf("  Supported emulations:\n");
    for (const lk_emulation_ops *const *ops = lk_emulation_list; *ops; ++ops)
      std::printf("   %s\n", (*ops)->name);
  }
}
