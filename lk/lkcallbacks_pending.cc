// The record of the link callbacks' former stand-ins (see the header).
#include "lk/lkcallbacks_pending.h"

std::vector<std::string> lk_pending_calls;
