// Placement of input sections: wildcard statements (a file pattern and a
// list of section patterns, with KEEP, the SORT keywords and EXCLUDE_FILE),
// how they are built and matched, the fast scanners chosen for short lists
// of simple patterns, the sort orders, the walk that maps every input
// section to its output section (with the ONLY_IF_RO / ONLY_IF_RW
// constraints), the KEEP marks, `--sort-section` and `--unique`; and the
// one operation through which every input section reaches its output
// section, `lang_attach_input_section`, with the vemo attribute checks.
//
// Callers: the script grammar and the MRI reader build wildcards; the
// layout process applies `--sort-section`, marks KEEP sections, maps inputs
// to outputs and places orphans through `lang_attach_input_section`; the
// constructor sets and the vemo allocator attach sections too.
#pragma once

#include <cstdint>

#include "lk/lkgram.h"
#include "lk/lklang.h"
#include "tov/section.h"

// ---------------------------------------------------------------------
// Building and matching

// Appends a wildcard statement to the current list: the file pattern (null
// for any file), the section patterns in reverse source order, the KEEP
// mark.  Picks a fast scanner when the patterns allow one.
void lang_build_wildcard(lk_file_spec *file_spec, lk_wildcard_list *sections, int keep);

// 0 when the name matches the pattern: wildcard matching when the pattern
// holds '?', '*' or '[', else exact comparison.
int lang_name_matches(const char *pattern, const char *name);
// Whether a pattern holds a wildcard character.
bool lang_has_wildcard(const char *pattern);
// Position of the archive separator of an "archive:member" pattern, or null.
// A separator that is the second character after a letter is a drive
// letter; the next separator is taken instead.
const char *lang_find_archive_separator(const char *pattern);
// 1 when the input matches the "archive:member" pattern split at `sep`.
int lang_archive_spec_matches(const char *pattern, const char *sep, const stmt_input_file *input);
// 1 when the name begins with the literal part of a simple prefix pattern
// (the text before its final '*').
int lang_prefix_matches(const char *pattern, const char *name);

// ---------------------------------------------------------------------
// Walking a wildcard

// The callback of a wildcard walk: (wildcard, section pattern or null,
// input section, section-flag list, input statement, data).
// (lang_wildcard_callback is declared in lk/lklang.h beside stmt_wildcard.)

// Runs the wildcard's scanner over every input file its file pattern
// selects.
void lang_walk_wildcard(stmt_wildcard *wild, lang_wildcard_callback callback, void *data);
// Runs the scanner over one input (each member taken into the link, for an
// archive); symbols-only inputs and inputs without an object are skipped.
void lang_walk_wildcard_in_file(stmt_wildcard *wild, stmt_input_file *input,
                                lang_wildcard_callback callback, void *data);

// The scanners.  The generic one matches every section against every
// pattern; the fast ones are chosen by lang_build_wildcard and give the
// same callbacks in the same order.
void lang_scan_generic(stmt_wildcard *wild, stmt_input_file *input,
                       lang_wildcard_callback callback, void *data);
void lang_scan_one_literal(stmt_wildcard *wild, stmt_input_file *input,
                           lang_wildcard_callback callback, void *data);
void lang_scan_one_prefix(stmt_wildcard *wild, stmt_input_file *input,
                          lang_wildcard_callback callback, void *data);
void lang_scan_literal_prefix(stmt_wildcard *wild, stmt_input_file *input,
                              lang_wildcard_callback callback, void *data);
void lang_scan_literal_two_prefixes(stmt_wildcard *wild, stmt_input_file *input,
                                    lang_wildcard_callback callback, void *data);
void lang_scan_two_literals_prefix(stmt_wildcard *wild, stmt_input_file *input,
                                   lang_wildcard_callback callback, void *data);
void lang_scan_two_prefixes(stmt_wildcard *wild, stmt_input_file *input,
                            lang_wildcard_callback callback, void *data);
void lang_scan_two_literals_two_prefixes(stmt_wildcard *wild, stmt_input_file *input,
                                         lang_wildcard_callback callback, void *data);
// (Re)chooses the wildcard's scanner and its four arguments from its
// pattern list (lang_build_wildcard calls it; tests call it after editing
// a list).
void lang_choose_scanner(stmt_wildcard *wild);

// ---------------------------------------------------------------------
// Sorting

// Negative, zero or positive as section a sorts before, with or after b.
// Kinds none and none-forced are an internal error.
int compare_section(lang_sort_kind kind, const tov_section *a, const tov_section *b);
// The init priority encoded in a section name: ".init_array.N" and
// ".fini_array.N" give N, ".ctors.N" and ".dtors.N" give 65535 - N, any
// other name 0.
uint32_t lang_init_priority(const char *name);

// ---------------------------------------------------------------------
// Mapping inputs to outputs

// Maps the input sections of the statements (a list and everything under
// it) to their output sections; `os` is the current output statement or
// null at the root.
void lang_map_inputs_to_outputs(lang_stmt_header *statements, stmt_output_section *os);
// The compact copies of the inputs' section lists that the mapping's
// scanners make are kept from lang_hold_section_heads to
// lang_forget_section_heads (else only while a mapping runs).
void lang_hold_section_heads();
void lang_forget_section_heads();
// Calls fn for every section of the input, in list order, except those
// that the mapping's scans saw with an output section (which keep one).
void lang_walk_sections_maybe_unplaced(stmt_input_file *input,
                                       void (*fn)(stmt_input_file *, tov *, tov_section *));
// Marks every section that a KEEP wildcard selects as kept.
void lang_keep_marked_sections(lang_stmt_header *statements);
// Applies `--sort-section` to the section patterns of every wildcard.
void lang_apply_sort_section(lang_stmt_header *statements);

// The callbacks of the walks above (public for the tests).
void lang_place_wild_section(stmt_wildcard *wild, lk_wildcard_list *pattern,
                             tov_section *section, lk_section_flag_info *flags,
                             stmt_input_file *input, void *output);
void lang_collect_sorted(stmt_wildcard *wild, lk_wildcard_list *pattern, tov_section *section,
                         lk_section_flag_info *flags, stmt_input_file *input, void *output);
void lang_attach_sorted_tree(stmt_wildcard *wild, stmt_output_section *os);
void lang_keep_section(stmt_wildcard *wild, lk_wildcard_list *pattern, tov_section *section,
                       lk_section_flag_info *flags, stmt_input_file *input, void *data);
void lang_check_constraint_section(stmt_wildcard *wild, lk_wildcard_list *pattern,
                                   tov_section *section, lk_section_flag_info *flags,
                                   stmt_input_file *input, void *output);

// ---------------------------------------------------------------------
// Unique sections (--unique)

// Adds a copy of the pattern to the unique list unless it is there.
void lang_add_unique_name(const char *pattern);
// 1 when the section must get an output section of its own: a group
// member in a relocatable link (unless `os` is "/DISCARD/"), or a section
// whose name a --unique pattern matches.
int lang_is_unique_section(tov_section *section, const stmt_output_section *os);

// ---------------------------------------------------------------------
// Attachment

// Attaches the input section to the output statement's output section (made
// when missing) and appends an input-section statement to `list`: discards
// for "/DISCARD/", excluded and stripped debugging sections, applies the
// section-flag list, merges flags and alignment, enforces the vemo
// attribute rules (fatal on invalid or conflicting attributes, or on a
// conflicting address) and keeps the output section's list of inputs.
void lang_attach_input_section(lang_stmt_chain *list, tov_section *section,
                               lk_section_flag_info *flags, stmt_output_section *os);

// The output section's list of input sections lives in its link-order
// fields until the writer builds link orders: first and last on the output
// section, next and previous on each input section.
inline tov_section *lang_map_head(const tov_section *output) {
  return reinterpret_cast<tov_section *>(output->first_link_order);
}
inline tov_section *lang_map_tail(const tov_section *output) {
  return reinterpret_cast<tov_section *>(output->last_link_order);
}
inline tov_section *lang_map_next(const tov_section *input) {
  return reinterpret_cast<tov_section *>(input->first_link_order);
}
inline tov_section *lang_map_prev(const tov_section *input) {
  return reinterpret_cast<tov_section *>(input->last_link_order);
}
// Forgets the list (the link-order fields become null).
void lang_clear_map_list(tov_section *output);

// ---------------------------------------------------------------------
// Orphans, for emulations that place them beside a chosen statement (the
// vemo emulation places its orphans with its allocator instead).

// The last output statement whose output section is of the orphan's kind
// (code, read-only, small data, small bss, data, bss), or null.
stmt_output_section *lang_output_stmt_for_orphan(uint32_t flags);
// Makes the output statement of the orphan's name (with `constraint`)
// right after `after` (at the end of the root list when null), attaches
// the section, PROVIDEs "__start_NAME" and "__stop_NAME" around it when
// constructors are built and the name is a C identifier, and moves the new
// output section next to `after`'s in the output.  Returns the statement.
stmt_output_section *lang_place_orphan_after(stmt_output_section *after, tov_section *section,
                                             int constraint);

// Resets the module's state (start of a run; tests).
void lang_place_reset();
