// Path converter: asks an external tool for the host form of a path that
// the host's file functions did not find under its own name.  The wrapped
// file operations of hostpath.h call it only after an ENOENT failure.
//
// The tool is started only when the environment variable CYGPATH is set,
// on the first request: the program named by CYGPATH (or `cygpath` found
// through PATH when the value is empty) with the arguments "-w", "-f", "-",
// kept running with a pipe to its standard input and one from its output.
// Each request is one line out and one line back.  When the tool's output
// ends, it is restarted once within the request.  PRAV_DEBUG_CYGPATH names
// a file to which the conversation is appended.  A path holding a newline
// or carriage return cannot travel as one line and is never sent.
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
// Stops the converter child, if one runs: closes its input, waits for it,
// and ends the log with "end".
void hostpath_stop_converter(void);

// Appends "[pid] cygpath: " and FORMAT with its one text argument as a line
// to the log; nothing when no log is open.
void hostpath_log(const char *format, const char *arg);
// Appends "[pid] cygpath: error: MESSAGE: <text of errno>".
void hostpath_log_error(const char *message);

// The name the other modules use for a conversion request.
inline int pathconv_convert(const char *path, char *buffer) {
  return hostpath_convert_any(path, buffer);
}
