// Path converter placeholder: no converter is ever started, so every
// request answers "no conversion" and the wrapped file operations return
// the host's first result.
#include "support/pathconv.h"

int hostpath_converter_started;

int hostpath_convert(const char *, char *) {
  hostpath_converter_started = 1;
  return 0;
}

int hostpath_convert_any(const char *path, char *buffer) {
  if (path[0] == '\0') {
    buffer[0] = '\0';
    return 1;
  }
  return hostpath_convert(path, buffer);
}

void hostpath_stop_converter(void) {}
