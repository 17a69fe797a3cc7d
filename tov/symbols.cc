// Symbol utilities (see tov/symbols.h).
//
// The class letters are those of symbol listings and the map file:
//   T  global code        t  local code      U  undefined
//   D  global data        b  local bss       C  common
#include "tov/symbols.h"

#include <cctype>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/demangle.h"
#include "tov/libtov.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"

// Computes addresses, one-letter classes and flag columns for symbols, tells local labels,
// installs and reads symbol tables, and demangles names. In a listing, tov_fill_symbol_info takes
// the letter from tov_symbol_class, which tries special sections, then flags, then
// letter_from_section; the letter decides whether an address is shown. Answers that depend on the
// format come through the descriptor's target vector, so a target must be set before label tests
// or table reads. Results go to the descriptor or to the caller's outputs.
tov_vma tov_symbol_address(const tov_symbol *symbol) {
  return symbol->value + (symbol->section ? symbol->section->vma : 0);
}

tov_symbol *_tov_generic_new_symbol(tov *file) {
  // Zeroed pool memory: name, section and flags start empty, and the record lives as long as the
  // pool, so it must not be freed on its own.
  auto *sym = static_cast<tov_symbol *>(tov_pool_zalloc(file, sizeof(tov_symbol)));
  if (sym != nullptr) sym->owner = file;
  return sym;
}

namespace {

struct prefix_letter {
  const char *prefix;
  char letter;
};

// Matched by prefix, first hit wins: ".debug_info" gives 'N' through ".debug". No entry is now a
// prefix of another; one that extends an existing entry must stand before it.
const prefix_letter section_prefixes[] = {
    {".bss", 'b'},     {"code", 't'},    {".data", 'd'},   {"*DEBUG*", 'N'},
    {".debug", 'N'},   {".drectve", 'i'}, {".edata", 'e'}, {".fini", 't'},
    {".idata", 'i'},   {".init", 't'},   {".pdata", 'p'},  {".rdata", 'r'},
    {".rodata", 'r'},  {".sbss", 's'},   {".scommon", 'c'}, {".sdata", 'g'},
    {".text", 't'},    {"vars", 'd'},    {"zerovars", 'b'},
};

// The name outranks the flags, so a section called ".text" is 't' whatever its flags say. Flags
// decide only for names outside the table.
char letter_from_section(const tov_section *s) {
  for (const prefix_letter &p : section_prefixes)
    if (std::strncmp(s->name, p.prefix, std::strlen(p.prefix)) == 0) return p.letter;
  uint32_t f = s->flags;
  if (f & SEC_CODE) return 't';
  if (f & SEC_DATA) {
    if (f & SEC_READONLY) return 'r';
    if (f & SEC_SMALL_DATA) return 'g';
    return 'd';
  }
  if ((f & SEC_HAS_CONTENTS) == 0) return (f & SEC_SMALL_DATA) ? 's' : 'b';
  if (f & SEC_DEBUGGING) return 'N';
  if ((f & SEC_HAS_CONTENTS) && (f & SEC_READONLY)) return 'n';
  return '?';
}

}  // namespace

char tov_symbol_class(const tov_symbol *symbol) {
  const tov_section *s = symbol->section;
  uint32_t f = symbol->flags;
  if (s != nullptr && tov_is_com_section(s)) return 'C';
  if (s != nullptr && tov_is_und_section(s)) {
    // Undefined weak symbols get lower case and defined ones, further down, upper case.
    // tov_is_undefined_class relies on that difference.
    if (f & TOVSYM_WEAK) return (f & TOVSYM_OBJECT) ? 'v' : 'w';
    return 'U';
  }
  if (s != nullptr && tov_is_ind_section(s)) return 'I';
  // Tested before weak and unique, so a weak indirect function still shows 'i'.
  if (f & TOVSYM_GNU_INDIRECT_FUNCTION) return 'i';
  if (f & TOVSYM_WEAK) return (f & TOVSYM_OBJECT) ? 'V' : 'W';
  if (f & TOVSYM_GNU_UNIQUE) return 'u';
  if ((f & (TOVSYM_LOCAL | TOVSYM_GLOBAL)) == 0) return '?';
  char c;
  if (s != nullptr && tov_is_abs_section(s))
    c = 'a';
  else if (s == nullptr)
    return '?';
  else
    c = letter_from_section(s);
  // Case carries the scope: local data stays 'd', global data becomes 'D'. 'N' and '?' come
  // through unchanged.
  if (f & TOVSYM_GLOBAL) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return c;
}

bool tov_is_undefined_class(char letter) {
  return letter == 'U' || letter == 'v' || letter == 'w';
}

void tov_fill_symbol_info(tov_symbol *symbol, tov_symbol_info *info) {
  info->type = tov_symbol_class(symbol);
  // The class has to be set first, because an undefined symbol reports 0 instead of its stored
  // value.
  info->value = tov_is_undefined_class(info->type) ? 0 : tov_symbol_address(symbol);
  info->name = symbol->name;
}

void tov_print_symbol_flags(tov *, FILE *stream, const tov_symbol *symbol) {
  uint32_t f = symbol->flags;
  tov_vma address = symbol->section ? tov_symbol_address(symbol) : symbol->value;
  char scope = ' ';
  if ((f & TOVSYM_LOCAL) && (f & TOVSYM_GLOBAL))
    scope = '!';
  else if (f & TOVSYM_LOCAL)
    scope = 'l';
  else if (f & TOVSYM_GLOBAL)
    scope = 'g';
  else if (f & TOVSYM_GNU_UNIQUE)
    scope = 'u';
  char indirect = (f & TOVSYM_INDIRECT) ? 'I'
                  : (f & TOVSYM_GNU_INDIRECT_FUNCTION) ? 'i' : ' ';
  char debug = (f & TOVSYM_DEBUGGING) ? 'd' : (f & TOVSYM_DYNAMIC) ? 'D' : ' ';
  char kind = (f & TOVSYM_FUNCTION) ? 'F'
              : (f & TOVSYM_FILE) ? 'f'
              : (f & TOVSYM_OBJECT) ? 'O' : ' ';
  // Seven one-character columns, blank when unset so that rows line up: a global function at 0x400
  // with no other flags prints "00000400 g     F".
  std::fprintf(stream, "%08" PRIx32 " %c%c%c%c%c%c%c", address, scope,
               (f & TOVSYM_WEAK) ? 'w' : ' ', (f & TOVSYM_CONSTRUCTOR) ? 'C' : ' ',
               (f & TOVSYM_WARNING) ? 'W' : ' ', indirect, debug, kind);
}

bool tov_is_local_label(tov *file, const tov_symbol *symbol) {
  // Global, weak, section and file symbols are ruled out by flags alone, and a null name never
  // reaches the target's hook.
  if ((symbol->flags & (TOVSYM_GLOBAL | TOVSYM_WEAK | TOVSYM_SECTION_SYM |
                        TOVSYM_FILE)) != 0 ||
      symbol->name == nullptr)
    return false;
  return file->target->is_local_label_name(file, symbol->name);
}

bool _tov_generic_is_local_label(tov *file, const char *name) {
  char local = file->target->symbol_prefix_char == '_' ? 'L' : '.';
  return name[0] == local;
}

// The array is kept by pointer, not copied, so it must outlive its use by the descriptor.
// Descriptors open for reading, or for both directions, are refused.
bool tov_set_output_symbols(tov *file, tov_symbol **symbols, uint32_t count) {
  if (file->format != tov_format_object || file->direction == tov_dir_read ||
      file->direction == tov_dir_both) {
    tov_set_error(tov_error_invalid_operation);
    return false;
  }
  file->symbols = symbols;
  file->symbol_count = count;
  return true;
}

int32_t _tov_generic_read_mini_symbols(tov *file, bool dynamic, void **out,
                                       uint32_t *element_size) {
  int64_t bound = dynamic ? file->target->dynamic_symtab_size_bound(file)
                          : file->target->symtab_size_bound(file);
  // Here `out` and `element_size` stay unset. A zero count further down does hand over an array,
  // which the caller frees.
  if (bound == 0) return 0;
  if (bound < 0) {
    tov_set_error(tov_error_no_symbols);
    return -1;
  }
  auto **syms = static_cast<tov_symbol **>(tov_heap_alloc(static_cast<size_t>(bound)));
  if (syms == nullptr) {
    tov_set_error(tov_error_no_symbols);
    return -1;
  }
  int32_t count = dynamic ? file->target->read_dynamic_symbols(file, syms)
                          : file->target->read_symbol_table(file, syms);
  if (count < 0) {
    std::free(syms);
    tov_set_error(tov_error_no_symbols);
    return -1;
  }
  *out = syms;
  *element_size = sizeof(tov_symbol *);
  return count;
}

// In this form each element is itself a symbol pointer, so one dereference is enough and the spare
// record goes unused.
tov_symbol *_tov_generic_mini_symbol_to_symbol(tov *, bool, const void *mini,
                                               tov_symbol *) {
  return *static_cast<tov_symbol *const *>(mini);
}

char *tov_demangle_name(tov *file, const char *name, int options) {
  bool skipped = false;
  // The zero test matters: without it an empty name would match a prefix of 0 and be stepped past
  // its terminator.
  if (file != nullptr && file->target != nullptr &&
      file->target->symbol_prefix_char != 0 &&
      name[0] == static_cast<char>(file->target->symbol_prefix_char)) {
    ++name;
    skipped = true;
  }
  // The core between the leading '.'/'$' run and any '@' version goes to
  // the demangler; strings are made only for a version's cut and for
  // joining the parts back (the map asks about every symbol, most of which
  // the demangler refuses).
  const size_t pre = std::strspn(name, ".$");
  const char *rest = name + pre;
  const char *at = std::strchr(rest, '@');

  auto copy = [](const char *s, size_t n) -> char * {
    char *r = static_cast<char *>(tov_heap_alloc(n + 1));
    if (r != nullptr) {
      std::memcpy(r, s, n);
      r[n] = '\0';
    }
    return r;
  };

  char *demangled = at ? demangle_symbol(std::string(rest, at - rest).c_str(), options)
                       : demangle_symbol(rest, options);
  // A refused name still yields a string if the target's prefix was removed, namely the name
  // without it.
  if (demangled == nullptr) return skipped ? copy(name, std::strlen(name)) : nullptr;
  if (pre == 0 && at == nullptr) return demangled;
  // If the demangler turns "_Z3foov" into "foo()", then "._Z3foov@V1" becomes ".foo()@V1".
  std::string joined(name, pre);
  joined += demangled;
  if (at) joined += at;
  std::free(demangled);
  return copy(joined.data(), joined.size());
}
