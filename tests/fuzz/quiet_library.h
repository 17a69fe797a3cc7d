// The library's messages and assertion reports are silenced once per fuzz
// process: a target looks for crashes, hangs and out-of-bounds accesses,
// and malformed input reports plenty of both on purpose.
#pragma once

#include "tov/tov.h"

namespace fuzz {

inline void quiet(const char *, ...) {}
inline void quiet_assert(const char *, const char *, const char *, int) {}

inline void quiet_library() {
  static bool once = [] {
    tov_install_error_handler(quiet);
    tov_install_assert_handler(quiet_assert);
    return true;
  }();
  (void)once;
}

}  // namespace fuzz
