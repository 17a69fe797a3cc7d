// MRI command files (-c): most commands only record section names in
// lists; at the end of the script mri_build_statements turns the lists
// into output-section statements with one wildcard per section name, as a
// SECTIONS command would.  PUBLIC, LOAD, NAME, FORMAT, START and EXTERN act
// at once.  The script grammar (lk/lkgram.y) calls these operations.
#pragma once

#include <cstdint>

struct lk_expr;

// One recorded section name.
struct mri_section_entry {
  mri_section_entry *next;
  const char *name;
  const char *alias;      // ALIAS: the output section taking this section
  lk_expr *address;
  lk_expr *align;
  lk_expr *subalign;
  uint32_t load;          // set when the section is loaded (type 0)
};

void mri_set_section_address(const char *name, lk_expr *address);  // SECT
void mri_add_load_section(const char *name);                       // ABSOLUTE
void mri_add_order(const char *name);                              // ORDER
void mri_set_align(const char *name, lk_expr *align);              // ALIGN
void mri_set_subalign(const char *name, lk_expr *subalign);        // ALIGNMOD
// ALIAS name , alias-name  or  ALIAS name , number (alias_name null).
void mri_alias(const char *name, const char *alias_name, uint32_t number);
void mri_set_base(lk_expr *base);                                  // BASE
void mri_set_truncate(uint32_t count);                             // TRUNCATE
void mri_load_file(const char *name);                              // LOAD
void mri_set_output_name(const char *name);                        // NAME
void mri_set_format(const char *name);                             // FORMAT
void mri_define_public(const char *name, lk_expr *value);          // PUBLIC
// At the end of the MRI script; builds the statements once per run.
void mri_build_statements(void);

// Forgets the lists, BASE and the built mark (a new run, tests).
void mri_reset(void);

// The lists, for tests.
extern mri_section_entry *mri_address_list, *mri_absolute_list, *mri_order_list,
    *mri_alias_list, *mri_align_list, *mri_subalign_list;
