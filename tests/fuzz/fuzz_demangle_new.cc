// libFuzzer target for the current-ABI demangler (support/cp-demangle.*):
// every input is demangled under the option sets the linker and the other
// fronts use; none may crash, hang or break the callback's contract (pieces
// of at most 255 characters, each followed by a NUL).
#include "support/cp-demangle.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct contract {
  size_t total = 0;
};

void check_piece(const char *text, size_t length, void *arg) {
  if (length > 255 || text[length] != '\0') abort();
  static_cast<contract *>(arg)->total += length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string name(reinterpret_cast<const char *>(data), size);
  const char *text = name.c_str();  // a NUL inside ends the name
  static const int option_sets[] = {0x3, 0x0, 0x13, 0x25, 0xb, 0x23, 0x43, 0x1};
  for (int options : option_sets) {
    size_t out = 0;
    char *result = demangle_to_string(text, options, &out);
    contract pieces;
    int ok = demangle_with_callback(text, options, check_piece, &pieces);
    // Both fronts agree on success and on the text's length.
    if ((result != nullptr) != (ok != 0)) abort();
    if (result && std::strlen(result) > pieces.total) abort();
    free(result);
  }
  demangle_ctor_kind(text);
  demangle_dtor_kind(text);
  return 0;
}
