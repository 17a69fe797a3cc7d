// The rules by which the DOS-profile host starts a program, kept as plain
// functions so that they hold and are tested on any host: the program
// extensions and PATH rules of its search, the quoting of an argument
// vector into one command line, the sorted environment block, and the
// mapping of an exit code onto the traditional wait-status layout.  The
// POSIX process layer (support/pex-posix.h) needs none of them: posix_spawn
// takes the vectors as they are and waitpid gives the layout directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/pex.h"

// ".com", ".exe", ".bat", ".cmd", then the name as given; null-terminated.
extern const char *const winpex_extensions[];

// Every argument in double quotes, separated by one space; a '"' inside is
// written \" with the backslashes before it doubled, and backslashes at the
// end of an argument are doubled.  A checked allocation; "" for no argument.
char *winpex_command_line(char *const *argv);

// Orders two environment entries (each a `const char *const *`) by name:
// case ignored, '=' ending the name; the difference of the first differing
// characters as unsigned bytes.
int winpex_env_compare(const void *a, const void *b);

// The entries sorted by winpex_env_compare, each followed by a NUL, with one
// more NUL at the end; *SIZE gets the block's length.  Null (the caller's
// environment is inherited) for a null or empty vector.
char *winpex_environment_block(char *const *env, size_t *size);

// Exit code C as a wait status: (C * 256) in 16 bits; code 3, the runtime's
// abnormal end, as death by this host's abort signal.
int winpex_status_from_exit_code(uint32_t code);
