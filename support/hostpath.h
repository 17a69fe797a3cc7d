// Wrapped file operations: every module opens, inspects and removes files
// through these. Each first tries the name as given; only when that fails
// because the file does not exist (ENOENT) does it ask the path converter
// (pathconv.h) for the host form of the name and try once more. When no
// conversion is available the host's first result and error stand.
#pragma once

#include <sys/stat.h>

#include <cstdio>

FILE *hostpath_fopen(const char *path, const char *mode);
// The mode is passed only when flags contain O_CREAT (or O_TMPFILE).
int hostpath_open(const char *path, int flags, int mode);
int hostpath_stat(const char *path, struct stat *status);
// The execute bit of mode is dropped: callers ask for existence, reading or
// writing only.
int hostpath_access(const char *path, int mode);
// Stops the converter first, so that the next conversion starts a new one.
int hostpath_unlink(const char *path);
int hostpath_remove(const char *path);
// Moves old_path to new_path (replacing it); converted names are tried
// for whichever side was not found.
int hostpath_rename(const char *old_path, const char *new_path);
int hostpath_chdir(const char *path);
