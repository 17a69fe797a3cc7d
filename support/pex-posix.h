// The POSIX host's process operations for the pipeline of support/pex.h:
// stage files opened through the host file layer, pipes and descriptors
// opened close-on-exec so that a child receives only the three standard
// descriptors a stage hands it, children started with posix_spawn after a
// PATH search, and waitpid for their traditional wait statuses.
#pragma once

#include "support/pex.h"

extern const pex_operations posixpex_operations;

int posixpex_open_read(pex_pipeline *, const char *name, int binary);
int posixpex_open_write(pex_pipeline *, const char *name, int binary);
pid_t posixpex_exec_child(pex_pipeline *, int run_flags, const char *executable, char *const *argv,
                          char *const *env, int in, int out, int err, int close_in_child,
                          const char **errmsg, int *errnum);
int posixpex_close(pex_pipeline *, int fd);
int posixpex_wait(pex_pipeline *, pid_t child, int *status, pex_child_times *times, int done,
                  const char **errmsg, int *errnum);
int posixpex_pipe(pex_pipeline *, int fds[2], int binary);
FILE *posixpex_fdopen_read(pex_pipeline *, int fd, int binary);
FILE *posixpex_fdopen_write(pex_pipeline *, int fd, int binary);
