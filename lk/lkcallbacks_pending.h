// Stand-ins used by the link callbacks (lk/lkcallbacks.cc) for modules that
// do not exist yet: plug-in claiming.  Each stand-in keeps the name of what it stands for
// with an `lk_pending_` prefix, so the module that lands later replaces the
// call and this file shrinks to nothing.
//
// The stand-ins that would change link state record what they were asked
// in `lk_pending_calls`, which the callback tests read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tov/linker.h"
#include "tov/reloc.h"

// Plug-ins: whether any are loaded with claiming on, and the claim of one
// member ({file name, open descriptor, offset, member}); true when claimed,
// with the plug-in's descriptor in *replacement.
bool lk_pending_plugins_claiming(void);
bool lk_pending_plugin_claim_file(const char *filename, int fd, int64_t offset,
                                  tov *member, tov **replacement);

// What the recording stand-ins were asked, in call order.
extern std::vector<std::string> lk_pending_calls;
