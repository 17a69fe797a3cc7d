// Feeds untrusted bytes to the Intel hex reader and
// writes what it read back out (see simple_formats_fuzz.h).
#include "tests/fuzz/simple_formats_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  simple_fuzz::exercise("ihex", data, size);
  return 0;
}
