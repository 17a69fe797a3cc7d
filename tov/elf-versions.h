// Symbol versions of a dynamic ELF output.  Dynamic sizing runs these in
// order once the dynamic sections exist: the marking of version-script
// patterns that have name@VERSION definitions, the assignment walk over
// every entry (a script node, or the version spelled in the name), the
// undefined-version check, the version definitions (.gnu.version_d), the
// requirement walk and the version requirements (.gnu.version_r), grouped
// per shared object:
//
//     Version definition section '.gnu.version_d' contains 3 entries:
//       0x0000: Rev: 1  Flags: BASE  Index: 1  Cnt: 1  Name: libx.so
//       0x001c: Rev: 1  Flags: WEAK  Index: 2  Cnt: 1  Name: VER_0
//       0x0038: Rev: 1  Flags: none  Index: 3  Cnt: 1  Name: VER_1
//
// The symbol adder of shared objects reads a shared input's .gnu.version
// through `_tov_elf_read_version_indices`, which checks its size first.
#pragma once

#include <cstdint>

#include "tov/elf-dynamic.h"
#include "tov/elf.h"
#include "tov/elflink.h"
#include "tov/linker.h"
#include "tov/version-tree.h"

// Record sizes of the version sections.
enum : uint32_t {
  TOV_ELF_VERDEF_SIZE = 20,
  TOV_ELF_VERDAUX_SIZE = 8,
  TOV_ELF_VERNEED_SIZE = 16,
  TOV_ELF_VERNAUX_SIZE = 16,
};
enum : uint16_t { TOV_VER_FLG_BASE = 1, TOV_VER_FLG_WEAK = 2, TOV_VERSYM_HIDDEN = 0x8000 };

// The state of the assignment walk: a callback that fails sets `failed`
// and stops the walk.
struct tov_elf_version_walk {
  tov_link_info *info;
  lang_version_node *versions;  // the version-script tree (may be null)
  bool failed;
};

// Marks each literal global pattern of the tree as having a definition
// (LANG_VERSION_SYMVER) when `<leading>pattern@NODE` or `...@@NODE` is a
// definition of a regular object.  `leading` is the target's symbol
// prefix character, 0 for none.
void _tov_elf_mark_versioned_patterns(tov_link_info *info, lang_version_node *tree,
                                      char leading);

// Walk callback (data: tov_elf_version_walk): gives a regular definition
// its version node, from the version in its name or from the script.  A
// base@VER whose VER no node names fails a non-executable link with
// "%B: version node not found for symbol %s"; an executable gets a new
// node VER numbered after the others.  Each entry's flags are fixed up
// first (`_tov_elf_fix_symbol_flags`).
bool _tov_elf_assign_symbol_version(tov_link_hash_entry *entry, void *walk);

// Reports every literal global pattern that nothing defined
// ("%s: undefined version: %s") and answers FALSE ("Bad value") when
// there was one, unless the link allows undefined versions.
bool _tov_elf_check_undefined_versions(tov_link_info *info, lang_version_node *tree);

// Builds .gnu.version_d in the dynamic object (excluded when the tree has
// no named node and no default version is made), defines each version
// name as an absolute dynamic symbol, adds DT_VERDEF/DT_VERDEFNUM and
// stores the definition count in the output's data.  `soname` (or the
// output's file name without directories) names the base version.
bool _tov_elf_build_version_definitions(tov *output, tov_link_info *info, const char *soname,
                                        lang_version_node *tree);

// The state of the requirement walk.
struct tov_elf_version_needs_walk {
  tov_link_info *info;
  tov *output;
  uint32_t next_reference;  // the next version index handed out
  bool failed;
};

// Walk callback (data: tov_elf_version_needs_walk): a dynamic symbol that
// a shared object defines with a version needs that version; the output's
// requirement list holds one record per shared object, one auxiliary per
// distinct version name.
bool _tov_elf_find_version_dependencies(tov_link_hash_entry *entry, void *walk);

// Runs the requirement walk and builds .gnu.version_r from its list
// (excluded when there is none), adding DT_VERNEED/DT_VERNEEDNUM.
bool _tov_elf_build_version_requirements(tov *output, tov_link_info *info);

// The .gnu.version indices of a shared input's `count` dynamic symbols,
// in a heap buffer the caller frees (null without such a section).  A
// section whose size is not 2 x count is not indexed: the versions are
// dropped with the warning "%B: version count (%ld) does not match symbol
// count (%ld)" and the answer is null with `*dropped` set.  A section
// past the end of the file is refused (null, error set, `*dropped` clear).
uint16_t *_tov_elf_read_version_indices(tov *file, uint32_t count, bool *dropped);
