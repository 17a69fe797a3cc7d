// Constructor sets: tables the linker builds from elements contributed by
// many inputs (set-element symbols, constructors and destructors).  The
// link callbacks hand each element to lk_add_set_element while the inputs
// load; the layout process calls lk_build_constructor_sets once, after
// loading and before sizing, which turns every set into ordinary
// statements of lang_constructor_list (visited wherever a script says
// CONSTRUCTORS).
#pragma once

#include <cstdint>
#include <optional>

#include "lk/lklang.h"

struct tov_link_hash_entry;
struct tov_section;

struct lk_set_element {
  lk_set_element *next;
  const char *name;  // the symbol the element refers to, or null
  tov_section *section;
  uint32_t value;
};

struct lk_set {
  lk_set *next;
  tov_link_hash_entry *entry;  // the set symbol
  int reloc;                   // TOV_RELOC_* code of the elements
  uint32_t count;
  lk_set_element *elements;    // appended at the end
  lk_set_element *last;        // the end of `elements`, so appending is O(1)
};
static_assert(sizeof(lk_set_element) == 3 * sizeof(void *) + 8);

// All sets, the newest in front.  Records live for the run.
extern lk_set *lk_sets;
// The statements the sets are laid out by.
extern lang_stmt_chain lang_constructor_list;

// Adds one element; the set's new element count, or nothing when the
// element is refused (different relocation code or object formats; the
// link is then marked failed).
std::optional<uint32_t> lk_add_set_element(tov_link_hash_entry *entry, int reloc,
                                           const char *name, tov_section *section,
                                           uint32_t value);

// Priority encoded in a constructor name ("_GLOBAL_.I.65000foo" -> 65000),
// or -1.
long lk_ctor_priority(const char *name);
// Sort order of two elements by name: higher priority first.  Answers
// negative, zero or positive like strcmp; equal priorities answer zero so
// a stable sort keeps their order.
int lk_ctor_compare(const lk_set_element *a, const lk_set_element *b);
// Stable-sorts every set's elements by lk_ctor_compare.
void lk_sort_set_elements(void);

// Forgets every set and allows another build (a new run, tests).
void lk_ctor_reset(void);

// Builds the set statements; runs once per run, later calls do nothing.
void lk_build_constructor_sets(void);
