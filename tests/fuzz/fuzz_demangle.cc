// Fuzz target for the demangling entry in every style: a name taken from an
// object's symbol table must decode or fail, never crash, hang or exhaust
// the stack. The first byte chooses the option bits, the rest is the name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/ada-demangle.h"
#include "support/demangle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const int low_options = data[0] & 0x7f;  // parameter, qualifier, Java, ... bits
  std::string name(reinterpret_cast<const char *>(data + 1), size - 1);

  for (const demangle_style_entry *row = demangle_styles; row->name; ++row) {
    demangle_current_style = DEMANGLE_STYLE_AUTO;
    int options = low_options;
    if (row->value == DEMANGLE_STYLE_NONE)
      demangle_current_style = DEMANGLE_STYLE_NONE;
    else
      options |= row->value;
    std::free(demangle_symbol(name.c_str(), options));
  }
  demangle_current_style = DEMANGLE_STYLE_AUTO;
  std::free(demangle_symbol(name.c_str(), low_options));
  std::free(demangle_ada(name.c_str()));
  return 0;
}
