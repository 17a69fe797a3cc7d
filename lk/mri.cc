// MRI command files: the recorded section lists and the statements built
// from them at the end of the script (see lk/mri.h).
#include "lk/mri.h"

#include <cstdio>
#include <cstring>

#include "lk/lkgram.h"
#include "lk/lkexp.h"
#include "lk/lkfile.h"
#include "lk/lkplace.h"
#include "lk/lklang.h"
#include "lk/messages.h"
#include "support/alloc.h"

// Commands for one MRI script fill six singly linked lists, and mri_build_statements later walks
// the order list to emit one output-section statement per entry. The other lists only supply
// details for a name: its address, load flag, alignments and extra input sections. Entries keep
// the pointers they are given, so names and expressions must outlive the build. Recording has to
// finish before the build, because a second build does nothing until mri_reset clears the built
// mark.
mri_section_entry *mri_address_list, *mri_absolute_list, *mri_order_list, *mri_alias_list,
    *mri_align_list, *mri_subalign_list;

namespace {

lk_expr *mri_base_expr;
bool mri_done;

// Keeps one entry per name: earlier entries of the name go, the new one is
// appended at the end.
void mri_record_section(mri_section_entry **list, const char *name, lk_expr *address,
                        const char *alias, lk_expr *align, lk_expr *subalign) {
  // After an unlink, p stays on the same link, so the entry that moved up is tested too. The
  // replacement goes to the tail: recording a, b, a leaves b, a, and the order list's sequence
  // becomes the order of the output sections.
  for (mri_section_entry **p = list; *p;) {
    if (std::strcmp((*p)->name, name) == 0)
      *p = (*p)->next;
    else
      p = &(*p)->next;
  }
  mri_section_entry *entry =
      static_cast<mri_section_entry *>(checked_malloc(sizeof(mri_section_entry)));
  *entry = {nullptr, name, alias, address, align, subalign, 0};
  mri_section_entry **tail = list;
  while (*tail) tail = &(*tail)->next;
  *tail = entry;
}

// Returns null when the name is absent, which callers read as "not given".
const mri_section_entry *last_named(const mri_section_entry *list, const char *name) {
  const mri_section_entry *found = nullptr;
  for (; list; list = list->next)
    if (std::strcmp(list->name, name) == 0) found = list;
  return found;
}

bool listed(const mri_section_entry *list, const char *name) {
  return last_named(list, name) != nullptr;
}

// One wildcard statement taking the named input sections from every file.
void build_section_wildcard(const char *name) {
  // The zeroed allocation leaves every field not set here null or 0. The pattern is handed on to
  // the statement and not freed here.
  lk_wildcard_list *pattern =
      static_cast<lk_wildcard_list *>(checked_calloc(1, sizeof(lk_wildcard_list)));
  pattern->filespec.name = name;
  pattern->filespec.sorted = LANG_SORT_NONE;
  lang_build_wildcard(nullptr, pattern, 0);
}

}  // namespace

void mri_set_section_address(const char *name, lk_expr *address) {
  mri_record_section(&mri_address_list, name, address, nullptr, nullptr, nullptr);
}
void mri_add_load_section(const char *name) {
  mri_record_section(&mri_absolute_list, name, nullptr, nullptr, nullptr, nullptr);
}
void mri_add_order(const char *name) {
  mri_record_section(&mri_order_list, name, nullptr, nullptr, nullptr, nullptr);
}
void mri_set_align(const char *name, lk_expr *align) {
  mri_record_section(&mri_align_list, name, nullptr, nullptr, align, nullptr);
}
void mri_set_subalign(const char *name, lk_expr *subalign) {
  mri_record_section(&mri_subalign_list, name, nullptr, nullptr, nullptr, subalign);
}

// The entry is stored under the alias, with the output section in its alias field. ALIAS .text, 5
// thus records name "5" and alias ".text", and a later ALIAS for "5" replaces it, even with
// another output section.
void mri_alias(const char *name, const char *alias_name, uint32_t number) {
  if (!alias_name) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%u", number);
    // The digits live on the stack while the entry keeps the pointer, hence the heap copy.
    alias_name = checked_strdup(digits);
  }
  mri_record_section(&mri_alias_list, alias_name, nullptr, name, nullptr, nullptr);
}

void mri_set_base(lk_expr *base) { mri_base_expr = base; }

void mri_reset(void) {
  // Entries are small and few; like the run's other script records they
  // are not given back.
  mri_address_list = mri_absolute_list = mri_order_list = nullptr;
  mri_alias_list = mri_align_list = mri_subalign_list = nullptr;
  mri_base_expr = nullptr;
  mri_done = false;
}
void mri_set_truncate(uint32_t) {}

void mri_load_file(const char *name) {
  // Each LOAD drops a pending BASE, so only a BASE given after the last LOAD reaches the build.
  mri_base_expr = nullptr;
  lang_queue_input_file(name, LANG_INPUT_COMMAND_LINE, nullptr);
}

void mri_set_output_name(const char *name) { lang_set_output_name(name, 1); }

// The match is exact and case-sensitive; any other name ends the run through %F.
void mri_set_format(const char *name) {
  if (std::strcmp(name, "S") == 0)
    lang_set_output_format("srec", nullptr, nullptr, 1);
  else if (std::strcmp(name, "IEEE") == 0)
    lang_set_output_format("ieee", nullptr, nullptr, 1);
  else if (std::strcmp(name, "COFF") == 0)
    lang_set_output_format("coff-m68k", nullptr, nullptr, 1);
  else
    lk_msg_to_stderr("%P%F: unknown format type %s\n", name);
}

void mri_define_public(const char *name, lk_expr *value) {
  lang_build_assignment(lk_expr_assign(name, value, 0));
}

void mri_build_statements(void) {
  if (mri_done) return;
  if (mri_address_list) {
    // Without ORDER, the address list itself becomes the order list. Each lookup below then finds
    // its own entry, so nothing is appended to the list being walked.
    if (!mri_order_list) mri_order_list = mri_address_list;
    for (mri_section_entry *a = mri_address_list; a; a = a->next) {
      mri_section_entry *o = mri_order_list;
      while (o && std::strcmp(o->name, a->name) != 0) o = o->next;
      // Names in ORDER keep their place and gain the address; the others follow at the end. ORDER
      // b with SECT a at 0x100 and b at 0x200 gives b at 0x200, then a at 0x100.
      if (o)
        o->address = a->address;
      else
        mri_record_section(&mri_order_list, a->name, a->address, nullptr, nullptr, nullptr);
    }
  }
  // Once any ABSOLUTE name exists, only listed sections are marked loaded; with none, all are.
  if (mri_absolute_list) {
    if (!mri_order_list) mri_order_list = mri_absolute_list;
    for (mri_section_entry *o = mri_order_list; o; o = o->next)
      if (listed(mri_absolute_list, o->name)) o->load = 1;
  } else {
    for (mri_section_entry *o = mri_order_list; o; o = o->next) o->load = 1;
  }

  for (mri_section_entry *o = mri_order_list; o; o = o->next) {
    const mri_section_entry *align = last_named(mri_align_list, o->name);
    const mri_section_entry *subalign = last_named(mri_subalign_list, o->name);
    // BASE wins over the first section's own address and is cleared after that one use. Sections
    // with no address start at the current location, ".".
    lk_expr *address = mri_base_expr   ? mri_base_expr
                       : o->address    ? o->address
                                       : lk_expr_name(NAME, ".");
    lang_open_output_section_stmt(o->name, address, o->load ? 0 : 2,
                                  align ? align->align : nullptr,
                                  subalign ? subalign->subalign : nullptr, nullptr, 0);
    mri_base_expr = nullptr;
    build_section_wildcard(o->name);
    // Aliased input sections come after the section's own name, in the order they were recorded.
    for (const mri_section_entry *al = mri_alias_list; al; al = al->next)
      if (std::strcmp(al->alias, o->name) == 0) build_section_wildcard(al->name);
    lang_close_output_section_stmt(nullptr, "*default*", nullptr, nullptr);
  }
  mri_done = true;
}
