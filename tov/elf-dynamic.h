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

// ---------------------------------------------------------------------
// Dynamic sections and dynamic symbols.

// The state of the whole-table walks of dynamic linking: a callback that
// fails sets `failed` and stops the walk.
struct tov_elf_dynamic_walk {
  tov_link_info *info;
  bool failed;
};

// Creates the dynamic sections in the table's dynamic object (`file`
// becomes it when none is set): .interp (executables only),
// .gnu.version_d, .gnu.version, .gnu.version_r, .dynsym, .dynstr,
// .dynamic with _DYNAMIC, .hash and .gnu.hash as the link emits them, then
// the back end's `create_dynamic_sections` hook, which must exist and
// succeed.  TRUE at once when they exist; FALSE for a table not ELF.
bool _tov_elf_create_dynamic_sections(tov *file, tov_link_info *info);
// The default body of a back end's `create_dynamic_sections` hook: .plt,
// .rel.plt (.rela.plt), the GOT sections and, with a dynamic bss, .dynbss
// and (outside shared links) .rel.bss (.rela.bss).
bool _tov_elf_make_plt_and_copy_sections(tov *dynobj, tov_link_info *info);
// .rel.got (.rela.got), .got and, when wanted, .got.plt; the last of them
// holds the GOT header and _GLOBAL_OFFSET_TABLE_.  TRUE at once when the
// dynamic object has a linker-made .got.
bool _tov_elf_create_got_sections(tov *dynobj, tov_link_info *info);

// Flag fix-up of one entry before dynamic sizing: the reference and
// definition marks an entry of non-ELF inputs lacks, the back end's
// `fix_symbol` hook, hiding under symbolic binding or non-default
// visibility, and the weak alias.  FALSE (with `walk->failed`) on failure.
bool _tov_elf_fix_symbol_flags(tov_elf_link_hash_entry *entry, tov_elf_dynamic_walk *walk);
// Walk callback (data: tov_elf_dynamic_walk): fix-up, then the back end's
// `adjust_dynamic_symbol` hook for a symbol a shared object defines and a
// regular object references (or one needing a PLT entry).
bool _tov_elf_adjust_dynamic_symbol(tov_link_hash_entry *entry, void *walk);
// Walk callback (data: tov_elf_dynamic_walk): with all symbols exported
// (or a forced-dynamic entry), a regular symbol the version script does
// not hide becomes dynamic.
bool _tov_elf_export_symbol(tov_link_hash_entry *entry, void *walk);
// Places a symbol a copy relocation fills at the end of `dynbss`, aligned
// as its value allows within its section's alignment; the section grows by
// the symbol's size.  TRUE.
bool _tov_elf_place_copied_symbol(tov_elf_link_hash_entry *entry, tov_section *dynbss);

// Appends one entry to the dynamic object's .dynamic (the entry grows by
// its record size); FALSE without .dynamic or on allocation failure.
bool _tov_elf_append_dynamic_tag(tov_link_info *info, uint32_t tag, uint32_t value);
