// Path converter: asks an external tool for the host form of a path that
// the host's file functions did not find under its own name. The wrapped
// file operations of hostpath.h call it only after an ENOENT failure.
//
// This is the interface; the version here never converts anything (every
// request answers "no conversion"), until the converter driving the
// external tool through process execution takes its place.
#pragma once

#include <cstddef>

// Converted names are at most 259 characters: callers pass a buffer of 260.
constexpr size_t kHostpathConvertedSize = 260;

// Set once a start of the converter was attempted; cleared by operations
// that stop it (unlink, rename) so that the next request starts it anew.
extern int hostpath_converter_started;

// 1 with the host form of path in buffer, 0 when no conversion is available.
int hostpath_convert(const char *path, char *buffer);
// An empty path converts to an empty path without asking; otherwise
// hostpath_convert.
int hostpath_convert_any(const char *path, char *buffer);
// Stops the converter child, if one runs.
void hostpath_stop_converter(void);

// The name the other modules use for a conversion request.
inline int pathconv_convert(const char *path, char *buffer) {
  return hostpath_convert_any(path, buffer);
}
