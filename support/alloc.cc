// Checked allocation and the exit registry. See alloc.h for the contract.
//
// The registry is a chain of fixed blocks of 32 entries, newest first; the
// first block is static so that the first 32 registrations cannot fail. New
// blocks come from the plain allocator: a failure there is reported by the
// result, never by the out-of-memory exit (which would run the registry).
#include "support/alloc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

const char *alloc_program_name = "";
void (*exit_hook)(void) = nullptr;

namespace {

constexpr int kExitBlockEntries = 32;

struct exit_function_block {
  exit_function_block *older;
  int count;
  void (*fns[kExitBlockEntries])(void);
};

exit_function_block first_exit_block = {nullptr, 0, {}};
exit_function_block *newest_exit_block = &first_exit_block;

}  // namespace

void alloc_set_program_name(const char *name) { alloc_program_name = name; }

void alloc_report_failure(size_t size) {
  const char *name = alloc_program_name ? alloc_program_name : "";
  fprintf(stderr, "\n%s%sout of memory allocating %lu bytes\n", name,
          *name ? ": " : "", static_cast<unsigned long>(size));
  exit_with_cleanup(1);
}

void *checked_malloc(size_t size) {
  if (size == 0) size = 1;
  void *p = malloc(size);
  if (!p) alloc_report_failure(size);
  return p;
}

void *checked_calloc(size_t count, size_t size) {
  if (count == 0 || size == 0) count = size = 1;
  void *p = calloc(count, size);
  if (!p) {
    // The product may not fit: report the largest size then.
    size_t total;
    if (__builtin_mul_overflow(count, size, &total)) total = static_cast<size_t>(-1);
    alloc_report_failure(total);
  }
  return p;
}

void *checked_realloc(void *old, size_t size) {
  if (size == 0) size = 1;
  void *p = old ? realloc(old, size) : malloc(size);
  if (!p) alloc_report_failure(size);
  return p;
}

char *checked_strdup(const char *text) {
  size_t len = strlen(text) + 1;
  char *copy = static_cast<char *>(checked_malloc(len));
  memcpy(copy, text, len);
  return copy;
}

void exit_with_cleanup(int status) {
  void (*hook)(void) = exit_hook;
  exit_hook = nullptr;
  if (hook) hook();
  exit(status);
}

int register_exit_function(void (*fn)(void)) {
  if (!exit_hook) exit_hook = run_exit_functions;
  if (newest_exit_block->count >= kExitBlockEntries) {
    auto *block = static_cast<exit_function_block *>(malloc(sizeof(exit_function_block)));
    if (!block) return -1;
    block->older = newest_exit_block;
    block->count = 0;
    newest_exit_block = block;
  }
  newest_exit_block->fns[newest_exit_block->count++] = fn;
  return 0;
}

void run_exit_functions(void) {
  for (exit_function_block *b = newest_exit_block; b; b = b->older)
    for (int i = b->count - 1; i >= 0; --i) b->fns[i]();
}

long process_time_usec(void) {
  return static_cast<long>(static_cast<long long>(clock()) * 1000000 / CLOCKS_PER_SEC);
}
