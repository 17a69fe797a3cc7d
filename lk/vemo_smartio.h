// Smart-io merging and the floating-point ABI filter of the vemo
// emulation: the operations behind the library's three hook pointers
// (tov_smart_io_merge_hook, tov_smart_io_record_hook, tov_float_abi_hook,
// tov/linker.h), which the emulation installs before the inputs are read.
//
// The target library offers each formatted-I/O function in variants named
// by the conversions they support (`_printf_d`, `_printf_s`, ...).  While
// archives are searched the merge adds, per function family, the variant
// that supports every conversion the program asks for (`_printf_ds`) as an
// undefined name, so the search pulls its member in; the final merge after
// the inputs are opened points every requested variant at it and drops the
// members of the superseded variants.  The FP filter refuses the first
// archive member offered when its floating-point ABI does not match the
// one chosen (--hard-float, --soft-float, or the selected device's FPU).
#pragma once

#include <cstdint>
#include <string>

struct tov;
struct tov_link_info;
struct tov_link_hash_entry;

// 1 when the symbol name starts with a family prefix; then (symbol, file)
// is recorded on the family's first row unless the row holds the symbol.
int vemo_record_smart_io_ref(const char *symbol_name, const char *file_name);
// The merge: with link information while archives are searched, without
// (null) for the final merge.
void vemo_merge_smart_io(tov_link_info *info);
// 1 accepts the archive member, 0 refuses it for this pass.
int vemo_check_float_abi(const char *symbol_name, tov *member, tov_link_info *info);

// The conversion set of the letters after a prefix: '0' bit 0, 'A'-'Z'
// bits 1-26, 'a'-'z' bits 27-52, '_' nothing, any other character its
// code less 64 (26 and below) or less 70, modulo 64.
uint64_t vemo_conversion_set(const char *letters);
// The merged variant name of a prefix and a conversion set: prefix, '_'
// and the letters a, A, b, B, ... z, Z that are set; "_0" when nothing but
// bit 0 is.
std::string vemo_merged_variant_name(const char *prefix, uint64_t set);

// The link-table entry of a name defined (not weakly), links followed.
tov_link_hash_entry *vemo_find_defined_symbol(const char *name);

// Installs the hooks into the library (set before the options are parsed).
void vemo_install_library_hooks(void);
// Clears the recorded references and the output's set-up mark (tests).
void vemo_smartio_reset(void);
