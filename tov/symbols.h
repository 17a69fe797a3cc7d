// Symbols of a descriptor and the symbol utilities.
//
// `tov_symbol` is the small format-neutral symbol record; formats that
// need more (ELF) put it at the start of a larger record.  This module
// holds the symbol operations the generic targets plug into their vectors,
// the one-letter symbol classes of listings, the flag printout, the compact
// ("mini") symbol form, installing the symbols to write, and demangling of
// symbol names for messages (the linker's %T and its map file).
#pragma once

#include <cstdint>
#include <cstdio>

#include "tov/tov.h"

// Symbol flags.
enum : uint32_t {
  TOVSYM_NO_FLAGS = 0,
  TOVSYM_LOCAL = 0x1,
  TOVSYM_GLOBAL = 0x2,
  TOVSYM_DEBUGGING = 0x4,
  TOVSYM_FUNCTION = 0x8,
  TOVSYM_WEAK = 0x80,
  TOVSYM_SECTION_SYM = 0x100,
  TOVSYM_OLD_COMMON = 0x200,
  TOVSYM_NOT_AT_END = 0x400,
  TOVSYM_CONSTRUCTOR = 0x800,
  TOVSYM_WARNING = 0x1000,
  TOVSYM_INDIRECT = 0x2000,
  TOVSYM_FILE = 0x4000,
  TOVSYM_DYNAMIC = 0x8000,
  TOVSYM_OBJECT = 0x10000,
  TOVSYM_GNU_INDIRECT_FUNCTION = 0x400000,
  TOVSYM_GNU_UNIQUE = 0x800000,
};

struct tov_symbol {
  tov *owner;
  const char *name;
  tov_vma value;  // relative to the section's vma
  uint32_t flags;
  tov_section *section;
  void *user_data;  // the generic linker keeps the link entry here
};

// One exists per symbol of every input: growth is a decision.
static_assert(sizeof(tov_symbol) == 40, "tov_symbol grew");

// Filled for listings.
struct tov_symbol_info {
  tov_vma value;
  char type;  // class letter
  const char *name;
};

// Listing styles of the print_symbol slot.
enum tov_print_symbol_type {
  tov_print_symbol_name = 0,
  tov_print_symbol_more = 1,
  tov_print_symbol_all = 2,
};

// A symbol's address: value plus its section's vma.
tov_vma tov_symbol_address(const tov_symbol *symbol);

tov_symbol *_tov_generic_new_symbol(tov *file);
char tov_symbol_class(const tov_symbol *symbol);
bool tov_is_undefined_class(char letter);
void tov_fill_symbol_info(tov_symbol *symbol, tov_symbol_info *info);
void tov_print_symbol_flags(tov *file, FILE *stream, const tov_symbol *symbol);
bool tov_is_local_label(tov *file, const tov_symbol *symbol);
bool _tov_generic_is_local_label(tov *file, const char *name);
bool tov_set_output_symbols(tov *file, tov_symbol **symbols, uint32_t count);
int32_t _tov_generic_read_mini_symbols(tov *file, bool dynamic, void **out,
                                       uint32_t *element_size);
tov_symbol *_tov_generic_mini_symbol_to_symbol(tov *file, bool dynamic,
                                               const void *mini,
                                               tov_symbol *symbol);
// A new malloc'd string, or null when the name does not demangle.
char *tov_demangle_name(tov *file, const char *name, int options);
