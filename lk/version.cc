// The version banner (see lk/version.h).
#include "lk/version.h"

#include "lk/device.h"
#include "lk/emul.h"
#include "tov/tov.h"

#ifndef LK_BUILD_DATE
#define LK_BUILD_DATE __DATE__
#endif

void lk_print_version(int mode) {
  std::printf("Yandu lk %s Build date: %s\n", tov_version_text, LK_BUILD_DATE);
  // The device-support line of the device file that -p loaded, when -p came
  // before the version option.
  if (vemo_processor_selected && vemo_device_version_text)
    std::printf("%s\n", vemo_device_version_text);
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
