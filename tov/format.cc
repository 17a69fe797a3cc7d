// Format recognition (see tov/format.h).
#include "tov/format.h"

#include <cstdlib>
#include <vector>

#include "tov/libtov.h"
#include "tov/targets.h"
#include "tov/tovio.h"

namespace {

// Targets preferred when several match equally; empty in this system.
const tov_target *const associated_targets[] = {nullptr};

// The list ends at its null entry, so with no target before that entry the loop body never runs
// and the answer is false.
bool is_associated(const tov_target *t) {
  for (const tov_target *const *a = associated_targets; *a != nullptr; ++a)
    if (*a == t) return true;
  return false;
}

// The array has one slot more than the list, for the closing null. The strings stay the targets'
// own, so the caller frees the array alone. When the allocation fails the result is null, and the
// caller of recognition sees an ambiguity error without names.
const char **names_of(const std::vector<const tov_target *> &list) {
  auto **names = static_cast<const char **>(tov_heap_alloc_array(list.size() + 1, sizeof(char *)));
  if (names == nullptr) return nullptr;
  size_t i = 0;
  for (const tov_target *t : list) names[i++] = t->name;
  names[i] = nullptr;
  return names;
}

// The file whose format the registry's vectors are being asked about in
// turn (after an explicit target, if any, refused it); null otherwise.
const tov *registry_search = nullptr;

}  // namespace

// The null test matters: outside a search registry_search is null too, and a null file would
// otherwise compare equal.
bool tov_format_registry_search(const tov *file) {
  return file != nullptr && registry_search == file;
}

bool tov_recognize_format_candidates(tov *file, tov_format_kind kind,
                                     const char ***names) {
  if (names != nullptr) *names = nullptr;
  if ((file->direction != tov_dir_read && file->direction != tov_dir_both) ||
      kind > tov_format_core || file->format > tov_format_core) {
    tov_set_error(tov_error_invalid_operation);
    return false;
  }
  // A file with a settled format is not probed again. A different kind gives false without setting
  // an error.
  if (file->format != tov_format_unknown) return file->format == kind;

  const tov_target *saved_target = file->target;
  // The wanted kind is in place while the recognisers run; each failing exit below sets it back to
  // unknown.
  file->format = kind;

  const tov_target *winner = nullptr;
  const tov_target *last_ran = nullptr;
  const tov_target *explicit_target = nullptr;
  std::vector<const tov_target *> full, partial;
  full.reserve(tov_target_count() + 1);
  partial.reserve(tov_target_count() + 1);
  const tov_target *partial_candidate = nullptr;
  std::vector<const tov_target *> *ambiguous = nullptr;

  // Undoes the trial target and format but leaves the error code alone, so the caller sees the one
  // set at the point of failure.
  auto fail = [&](void) {
    file->target = saved_target;
    file->format = tov_format_unknown;
    return false;
  };

  // An explicit target that accepts skips the registry search altogether, so neither its priority
  // nor a missing archive map counts against it. One that refuses is left out of the search that
  // follows.
  if (!file->target_from_default && file->target != nullptr) {
    explicit_target = file->target;
    if (tov_file_seek(file, 0, 0) != 0) return fail();
    last_ran = explicit_target;
    const tov_target *r = explicit_target->recognize_format[kind](file);
    if (r != nullptr) {
      winner = r;
    } else if (kind == tov_format_archive && explicit_target == &tov_binary_vec) {
      tov_set_error(tov_error_file_not_recognized);
      return fail();
    }
  }

  if (winner == nullptr) {
    unsigned best_priority = 256;
    unsigned best_count = 0;
    const tov_target *best_target = nullptr;
    for (const tov_target *const *tp = tov_target_list; *tp != nullptr; ++tp) {
      const tov_target *t = *tp;
      // Only a worse (higher) priority than the best so far is skipped. After a match at 1, a
      // target at 2 is not asked, but another at 1 is, since it may make the file ambiguous.
      if (t == &tov_binary_vec || t == explicit_target || t->match_priority > best_priority)
        continue;
      file->target = t;
      if (tov_file_seek(file, 0, 0) != 0) return fail();
      // Set before each call, so that a recogniser returning null without an error of its own
      // counts as a plain refusal and an error left by the previous target is not mistaken for its
      // answer.
      tov_set_error(tov_error_wrong_format);
      last_ran = t;
      registry_search = file;
      const tov_target *r = t->recognize_format[kind](file);
      registry_search = nullptr;
      if (r != nullptr && (kind != tov_format_archive || file->has_map)) {
        // The default target ends the search at once, even when earlier targets matched with an
        // equal or better priority.
        if (r == tov_default_target) {
          winner = r;
          break;
        }
        full.push_back(r);
        // Matches at 2, 1 and 1 leave best_priority 1 and best_count 2, while full still holds all
        // three.
        if (r->match_priority < best_priority) {
          best_priority = r->match_priority;
          best_count = 1;
          best_target = r;
        } else if (r->match_priority == best_priority) {
          ++best_count;
        }
        continue;
      }
      tov_error err = tov_last_error();
      // A non-null result here is an archive without a symbol map.
      if (r != nullptr || err == tov_error_wrong_object_format ||
          err == tov_error_file_ambiguously_recognized) {
        // Once the default target is the candidate, later partial matches do not displace it.
        if (partial_candidate != tov_default_target) partial_candidate = t;
        partial.push_back(t);
        continue;
      }
      // A plain refusal moves on to the next target; any other error, such as a failed read, ends
      // the whole search.
      if (err == tov_error_wrong_format) continue;
      return fail();
    }

    if (winner == nullptr) {
      if (best_count == 1) {
        winner = best_target;
      } else if (!full.empty()) {
        // Only the matches of the best priority compete.
        std::vector<const tov_target *> best;
        // With matches at 2, 1 and 1 this keeps the last two, and they are then ambiguous.
        for (const tov_target *t : full)
          if (t->match_priority == best_priority) best.push_back(t);
        full.swap(best);
        if (full.size() == 1) winner = full[0];
        else ambiguous = &full;
      } else if (partial_candidate != nullptr && partial_candidate == tov_default_target) {
        winner = partial_candidate;
      } else if (partial.size() == 1) {
        winner = partial[0];
      } else if (partial.empty()) {
        tov_set_error(tov_error_file_not_recognized);
        return fail();
      } else {
        ambiguous = &partial;
      }
    }
  }

  if (ambiguous != nullptr) {
    for (const tov_target *t : *ambiguous) {
      if (is_associated(t)) {
        winner = t;
        break;
      }
    }
    if (winner == nullptr) {
      file->target = saved_target;
      file->format = tov_format_unknown;
      tov_set_error(tov_error_file_ambiguously_recognized);
      if (names != nullptr) *names = names_of(*ambiguous);
      return false;
    }
  }

  file->target = winner;
  // A recogniser may also return a target other than the one asked; that winner has not run last
  // either, so it gets its own pass.
  if (winner != last_ran) {
    // Run the winner again so that the file's format data is its own.
    if (tov_file_seek(file, 0, 0) != 0) return fail();
    winner->recognize_format[kind](file);
  }
  if (file->direction == tov_dir_both) file->output_begun = 1;
  return true;
}

bool tov_recognize_format(tov *file, tov_format_kind kind) {
  return tov_recognize_format_candidates(file, kind, nullptr);
}

// The counterpart for files open for writing only; a file open in both directions has to go
// through recognition. If the target's init function fails, the format returns to unknown, so the
// call can be repeated.
bool tov_establish_format(tov *file, tov_format_kind kind) {
  if (file->direction == tov_dir_read || file->direction == tov_dir_both ||
      kind > tov_format_core) {
    tov_set_error(tov_error_invalid_operation);
    return false;
  }
  if (file->format != tov_format_unknown) return file->format == kind;
  file->format = kind;
  if (!file->target->init_format[kind](file)) {
    file->format = tov_format_unknown;
    return false;
  }
  return true;
}

const char *tov_format_name(tov_format_kind kind) {
  switch (kind) {
    case tov_format_unknown: return "unknown";
    case tov_format_object: return "object";
    case tov_format_archive: return "archive";
    case tov_format_core: return "core";
  }
  // Reached only by a value outside the four kinds.
  return "invalid";
}
