// The ELF linker's operations around dynamic linking that every link runs,
// static ones included: the recording of linker-script assignments (the
// emulation calls it for each assignment before allocation), symbols the
// linker defines at the start of its own sections, the first section of
// the TLS segment, the does-this-symbol-bind-locally test of the back
// ends, and the planning step before the layout, which decides the stack
// flags behind PT_GNU_STACK:
//
//     GNU_STACK  0x000000 0x00000000 0x00000000 0x00000 0x00000 RW  0x10
#pragma once

#include <cstdint>

#include "tov/elf.h"
#include "tov/elflink.h"
#include "tov/linker.h"

// Program-header permission bits of the stack flags.
enum : uint32_t { TOV_PF_X = 1, TOV_PF_W = 2, TOV_PF_R = 4 };

// Defines `name` at offset 0 of the linker-made `section` of `file`: a
// hidden STT_OBJECT definition of a regular object.  Null on failure.
tov_elf_link_hash_entry *_tov_elf_define_linker_section_symbol(tov *file, tov_link_info *info,
                                                               tov_section *section,
                                                               const char *name);

// Records a script assignment to `name` (a PROVIDE when `provide` is set,
// PROVIDE_HIDDEN or HIDDEN when `hidden` is): the entry becomes a regular
// definition that the script's value will fill.  True with a table that is
// not ELF; a PROVIDE of a name nobody mentions makes no entry.
bool tov_elf_record_link_assignment(tov *output, tov_link_info *info, const char *name,
                                    bool provide, bool hidden);

// The first thread-local output section becomes the table's `tls_section`,
// aligned to the largest alignment of the run of thread-local sections it
// starts.  Null when there is none (or the table is not ELF).
tov_section *tov_elf_find_tls_segment_start(tov *output, tov_link_info *info);

// True when references to the entry resolve inside the output (no entry,
// hidden or internal visibility, forced local, no dynamic index, an
// executable or symbolic binding; protected functions only when asked).
bool _tov_elf_symbol_binds_locally(const tov_elf_link_hash_entry *entry, tov_link_info *info,
                                   bool protected_functions_local);

// Planning before the layout: the output's stack flags (PF_R|PF_W|PF_X with
// -z execstack, PF_R|PF_W with -z noexecstack, else from the inputs'
// .note.GNU-stack sections, none when no input has one), the initial GOT
// and PLT marks, the back end's `size_sections_always` hook; with dynamic
// sections the back end's `size_dynamic_sections` hook.  `*interp` is the
// dynamic object's ".interp" when there is one.
bool tov_elf_plan_dynamic_sections(tov *output, const char *soname, const char *rpath,
                                   const char *filter_shlib, const char *audit,
                                   const char *depaudit, const char *const *auxiliary_filters,
                                   tov_link_info *info, tov_section **interp);
