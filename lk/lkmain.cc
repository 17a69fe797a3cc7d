// Placeholder run sequence until the option parser and messages land.
#include "lk/lkmain.h"

#include <cstdio>
#include <cstring>

int lk_main(int argc, char **argv) {
  const char *name = argc > 0 ? argv[0] : "lk";
  if (const char *slash = std::strrchr(name, '/')) name = slash + 1;
  std::fprintf(stderr, "%s: no input files\n", name);
  return 1;
}
