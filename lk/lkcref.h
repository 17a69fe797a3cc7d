// Cross references: which input files define, hold as common or refer to
// every global symbol.  The link callbacks' notice operation records each
// symbol event here (with --cref or when a script has NOCROSSREFS lists) and
// forwards the save/restore around as-needed libraries; the run sequence
// prints the table at the end of the link and checks the NOCROSSREFS lists.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tov/hash.h"

struct tov;
struct tov_section;

// Kind bits of a reference (several may be set).
enum : unsigned {
  LK_CREF_DEFINED = 0x1,
  LK_CREF_COMMON = 0x2,
  LK_CREF_UNDEFINED = 0x4,
};

struct lk_cref_ref {
  lk_cref_ref *next;
  tov *file;
  unsigned kind;
};

struct lk_cref_entry {
  tov_hash_entry root;
  const char *demangled;  // null until printing
  lk_cref_ref *refs;      // newest first
  // The highest descriptor id among the files of `refs`: a file with a
  // higher id has no reference yet, so the usual event (a file seen for
  // the first time) needs no walk of the list.
  uint32_t max_file_id;
};

struct lk_cref_table_state {
  tov_hash_table table;
  uint32_t symbol_count;
  bool initialised;
};
extern lk_cref_table_state lk_cref_table;

// Records one symbol event of `file`: undefined when `section` is the
// undefined section, common for a common section, else defined.
void lk_cref_add_ref(const char *name, tov *file, tov_section *section, uint32_t value);
// As-needed libraries: action 0 saves the table, 1 restores it (the library
// was not needed), 2 drops the saved copy.  Other actions fail.
bool lk_cref_asneeded(tov *file, int action);
// Prints the cross-reference table to `stream`.
void lk_output_cref(FILE *stream);
// Frees the table (tests, and a restore of a table made while loading).
void lk_cref_release(void);
// Checks the NOCROSSREFS lists against the recorded references and the
// inputs' local symbols; each prohibited reference marks the link failed.
void lk_check_nocrossrefs(void);
