// Complex relocations: a relocation against a symbol of type STT_RELC or
// STT_SRELC, whose name is not a name but an expression in prefix form over
// the current address, constants, symbols and output sections, e.g.
//
//     +:s3:foo:#10        foo + 16
//     -:S5:.text.end:S5:.text   size of the output section .text
//
// The per-input link evaluates the name before the back end relocates the
// section, and the symbol becomes absolute with the result as its value;
// the relocation is then applied like any other against an absolute symbol.
// STT_SRELC evaluates in signed, STT_RELC in unsigned 32-bit arithmetic.
//
// The text comes from an input file: every name and number read must lie
// inside it, division by zero and the most negative value divided by -1
// fail with "Invalid operation", and nesting is bounded.
#pragma once

#include <cstdint>

#include "tov/elf.h"
#include "tov/linker.h"

// What an evaluation may look names up in.
struct tov_elf_complex_context {
  tov *output;                                   // its sections are searched
  tov_link_info *info;                           // its hash table is searched
  tov *input;                                    // owner of the locals below
  const tov_elf_internal_symbol *local_symbols;  // the input's locals
  uint32_t local_count;
  tov_section *const *local_sections;            // section of each local, or null
};

// The longest text, and the deepest nesting of operators, that are read.
constexpr uint32_t TOV_ELF_COMPLEX_MAX_TEXT = 4096;
constexpr uint32_t TOV_ELF_COMPLEX_MAX_DEPTH = 256;

// Evaluates the operand at `*text` (which ends at `end`); on success
// `*result` is its value and `*text` points behind it.  `dot` is the
// output address of the relocation.  Failures set the library error
// ("Invalid operation") or print "undefined %s reference in complex
// symbol: %s" / "unknown operator '%c' in complex symbol".
bool _tov_elf_eval_complex_symbol(tov_vma *result, const char **text, const char *end,
                                  const tov_elf_complex_context *context, tov_vma dot,
                                  bool signed_eval);

// The whole name of a complex symbol (NUL-terminated): the text must be 1
// to 4096 characters; only its first operand is evaluated.
bool tov_elf_eval_complex_name(tov_vma *result, const char *name,
                               const tov_elf_complex_context *context, tov_vma dot,
                               bool signed_eval);

// An output section named `name` gives its address; one whose name is a
// prefix of `name` followed by ".end" gives its end address.
bool _tov_elf_resolve_section_name(const char *name, tov_section *first, tov_vma *value);

// A local symbol of the input named `name` (binding STB_LOCAL), else a
// defined entry of the link's table, gives its output address.
bool _tov_elf_resolve_symbol_name(const char *name, const tov_elf_complex_context *context,
                                  tov_vma *value);

// Applies the result to a complex symbol the way the per-input link does:
// a local (binding STB_LOCAL) becomes absolute with that value in
// `local_symbols`; a global entry becomes a definition in the absolute
// section.  False with "Bad value" when the entry is missing.
bool tov_elf_apply_complex_value(tov_elf_internal_symbol *local, tov_link_hash_entry *entry,
                                 tov_vma value);
