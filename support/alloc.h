// Checked allocation and the program's exit routine.
//
// Every module allocates through the checked_* functions, which never return
// null: when the host allocator fails they print one fixed message naming the
// program and the size asked for, and end the process through
// exit_with_cleanup. That routine first runs the exit hook, which runs the
// registry of exit functions (the linker registers its clean-up there: close
// cached files, delete an unfinished output), then ends the process.
// Single-threaded: the registry, the hook and the program name are globals.
#pragma once

#include <cstddef>

// Name printed by the out-of-memory message; empty until the entry sets it.
extern const char *alloc_program_name;

// The routine exit_with_cleanup runs first; set by register_exit_function.
extern void (*exit_hook)(void);

// Stores the pointer (no copy) as the program name for the failure message.
void alloc_set_program_name(const char *name);

// Host allocation; a request of 0 bytes is served as 1 byte.
void *checked_malloc(size_t size);
// Zeroed allocation; when count or size is 0 both are taken as 1.
void *checked_calloc(size_t count, size_t size);
// A null old block is a fresh allocation; a size of 0 is taken as 1.
void *checked_realloc(void *old, size_t size);
// A copy of the text in a checked allocation.
char *checked_strdup(const char *text);

// Prints "\n<name>: out of memory allocating <size> bytes\n" and ends the
// process with status 1 through exit_with_cleanup.
[[noreturn]] void alloc_report_failure(size_t size);

// Runs the exit hook (once: the hook is cleared before it is called, so a
// failure inside the clean-up cannot run it again), then exits with status.
[[noreturn]] void exit_with_cleanup(int status);

// Adds a routine to the exit registry; routines run in reverse order of
// registration. Returns 0, or -1 when a new registry block cannot be made.
int register_exit_function(void (*fn)(void));

// Runs every registered routine, newest first.
void run_exit_functions(void);

// Processor time used so far, in microseconds.
long process_time_usec(void);
