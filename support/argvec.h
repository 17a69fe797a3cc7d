// Argument vectors and response files.
//
// An argument vector is a null-terminated array of texts, as a program
// receives its command line; the array and each text are separate checked
// allocations owned by whoever holds the vector. This module splits a text
// into a vector with shell-like quoting, writes a vector back so that it
// splits the same way, copies and frees vectors, and expands response
// files: the linker's entry replaces every word "@file" by the words read
// from that file, recursively, before any option is looked at.
#pragma once

#include <cstdio>

// Response-file words expanded in one run before the next one ends the
// program with "too many @-files".
constexpr int kResponseFileLimit = 2000;

// Splits text into words: white space separates; '...' and "..." quote;
// a backslash takes the next character literally (inside quotes too).
// An empty or all-white text gives one empty word; null gives null.
char **argvec_from_string(const char *text);
// Deep copy, or null for null.
char **argvec_dup(char *const *vector);
void argvec_free(char **vector);
// Writes each word on its own line, quoting with backslashes; 0, or 1 when
// the stream is null or a write fails.
int argvec_write(char *const *vector, FILE *stream);
int argvec_count(char *const *vector);

// Replaces every "@file" word after the program name by the words of that
// file, recursively. A file that cannot be read leaves its word in place.
// The caller's vector and texts are never changed: on an expansion *argvp
// becomes a new vector. The 2000th "@" word of the run prints
// "<prog>: error: too many @-files encountered" and exits with status 1.
void argvec_expand_response_files(int *argcp, char ***argvp);
