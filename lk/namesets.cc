// The symbol-name sets of --trace-symbol, --wrap and --retain-symbols-file
// (see lk/namesets.h).
#include "lk/namesets.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lk/config.h"
#include "lk/messages.h"
#include "support/alloc.h"
#include "support/hostpath.h"
#include "tov/hash.h"
#include "tov/tov.h"

namespace {

// Few names are traced or wrapped: a small table.
constexpr uint32_t small_set_buckets = 61;

// A bucket count of 0 selects the library's default size. Failure ends the run through %F, so
// callers get an initialized table without checking. The caller owns both the table's contents and
// the malloc'd structure.
tov_hash_table *new_set(uint32_t buckets) {
  auto *set = static_cast<tov_hash_table *>(checked_malloc(sizeof(tov_hash_table)));
  bool made = buckets
                  ? tov_hash_table_init_with_size(set, tov_hash_base_entry_new,
                                                  sizeof(tov_hash_entry), buckets)
                  : tov_hash_table_init(set, tov_hash_base_entry_new,
                                        sizeof(tov_hash_entry));
  if (!made) lk_msg_to_stderr("%P%F: tov_hash_table_init failed: %E\n");
  return set;
}

// The set is created on the first name, so a null pointer means that the option was not used.
void add_to_set(tov_hash_table **set, const char *name) {
  if (!*set) *set = new_set(small_set_buckets);
  if (!tov_hash_lookup(*set, name, true, true))
    lk_msg_to_stderr("%P%F: tov_hash_lookup failed: %E\n");
}

// EOF does not count as blank, so the reading loops test for it separately.
bool is_blank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

}  // namespace

void add_trace_symbol(const char *name) {
  add_to_set(&lk_link_info.notice_set, name);
}

void add_wrap_symbol(const char *name) {
  add_to_set(&lk_link_info.wrap_set, name);
}

// Names are separated by any blanks, so one line may hold several. If the file cannot be opened,
// the link is marked failed, but the earlier keep set and strip mode stay as they were.
void read_retain_symbols_file(const char *file_name) {
  // A repeated option marks the link failed without stopping; the new file's names then replace
  // the earlier ones.
  if (lk_link_info.strip == TOV_STRIP_SOME)
    lk_msg_to_stderr("%X%P: error: duplicate retain-symbols-file\n");

  FILE *file = hostpath_fopen(file_name, "r");
  if (!file) {
    tov_set_error(tov_error_system_call);
    lk_msg_to_stderr("%X%P: %s: %E\n", file_name);
    return;
  }

  if (tov_hash_table *previous = lk_link_info.keep_set) {
    tov_hash_table_release(previous);
    std::free(previous);
  }
  // Created before any name is read, so an empty file still gives an empty set rather than null.
  lk_link_info.keep_set = new_set(0);

  std::string word;
  int c = std::getc(file);
  for (;;) {
    while (c != EOF && is_blank(c)) c = std::getc(file);
    if (c == EOF) break;
    word.clear();
    // End of file also ends a word, so a last name without a newline is kept.
    while (c != EOF && !is_blank(c)) {
      word.push_back(static_cast<char>(c));
      c = std::getc(file);
    }
    if (!tov_hash_lookup(lk_link_info.keep_set, word.c_str(), true, true))
      lk_msg_to_stderr("%P%F: tov_hash_lookup for insertion failed: %E\n");
  }
  std::fclose(file);

  // -s and -S set "debugging symbols" or "all"; the keep set replaces them.
  if (lk_link_info.strip == TOV_STRIP_DEBUGGER || lk_link_info.strip == TOV_STRIP_ALL)
    lk_msg_to_stderr("%P: `-retain-symbols-file' overrides `-s' and `-S'\n");
  // Set last, because the checks above need the previous mode.
  lk_link_info.strip = TOV_STRIP_SOME;
}
