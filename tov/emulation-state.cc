// The emulation's link state that the library reads (see
// tov/emulation-state.h); the emulation's option parser sets and resets it.
#include "tov/emulation-state.h"

int vemo_debug = 0;
