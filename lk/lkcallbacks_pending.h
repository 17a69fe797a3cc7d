// Stand-ins used by the link callbacks (lk/lkcallbacks.cc) for modules that
// did not exist yet.  Each stand-in kept the name of what it stood for
// with an `lk_pending_` prefix, so the module that landed later replaced
// the call; every one of them is gone now.
//
// What remains is the record of what recording stand-ins were asked,
// `lk_pending_calls`, which the callback tests read (and find empty).
#pragma once

#include <string>
#include <vector>

// What the recording stand-ins were asked, in call order.
extern std::vector<std::string> lk_pending_calls;
