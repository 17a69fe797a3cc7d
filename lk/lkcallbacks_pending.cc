// Stand-ins of the link callbacks for modules still to come (see the
// header).  They do the least that keeps a link going: plug-ins
// never claim.
#include "lk/lkcallbacks_pending.h"

#include <cstdio>

#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"
#include "tov/tov.h"

std::vector<std::string> lk_pending_calls;

bool lk_pending_plugins_claiming(void) { return false; }

bool lk_pending_plugin_claim_file(const char *, int, int64_t, tov *, tov **) { return false; }
