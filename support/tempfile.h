// Temporary files with unique names.  temp_directory picks the directory
// (this host's TMPDIR, else the system's), temp_open_unique turns a name
// template ending in six 'X' (and an optional suffix) into a new file
// created exclusively with mode 0600, and temp_file_create does both in the
// temporary directory.  The process-execution pipeline names the files that
// join the stages of a pipeline run without pipes with them.
#pragma once

#include <cstdint>

// The 62 letters of the unique part of a name, in the order they are drawn.
extern const char temp_name_alphabet[63];

// The directory for temporary files, ending in '/'; computed once and owned
// by this module.  TMPDIR when it names a directory we can write, else the
// system's temporary directory, else "./".
const char *temp_directory(void);

// Writes the six letters for VALUE into SIX: lowest base-62 digit first.
void temp_unique_letters(char six[6], uint64_t value);

// TEMPLATE ends in "XXXXXX" followed by SUFFIX_LEN more characters.  Replaces
// the X's and creates the file (read-write, exclusive, mode 0600); returns
// its descriptor.  -1 with the template unchanged when it has no six X's
// before the suffix; -1 with the template emptied when no file could be
// made (errno tells why).
int temp_open_unique(char *name_template, int suffix_len);

// A new, closed, empty file in the temporary directory named "cc", six
// letters and SUFFIX (null counts as empty); the caller frees the name.
// Ends the process through abort when no file can be made.
char *temp_file_create(const char *suffix);
