// The target registry: the targets built into the program, the default
// target, the alias table of target triplets and the lookups by name (see
// tov/targets.h).
//
// The list, in recognition order:
//   elf32-tradlittlemips elf32-little elf32-big srec symbolsrec verilog
//   tekhex binary ihex
// Each vector lives with its format.  The refusing vector kept here
// (every recogniser answers "wrong format") is where the formats start
// their vectors from, and what tests change a few slots of.
#include "tov/targets.h"

#include <cstdlib>
#include <cstring>
#include <cinttypes>
#include <string>

#include "support/wildcard.h"
#include "tov/arch.h"
#include "tov/libtov.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"

// Keeps the list of target vectors, resolves names to them, and supplies simple functions for
// vector slots that a format does not implement. A name is compared with the listed vectors first
// and with the alias patterns second; tov_lookup_target adds the environment and the default, and
// records the outcome in the descriptor. The list pointer, the default target and the page-size
// hooks are plain globals, so changing one affects every later call that reads it. Page sizes are
// read and stored through the hooks, for ELF targets only.
void _tov_stub_set_error(tov_error code) { tov_set_error(code); }

// Room for one pointer, the null that _tov_stub_no_relocs writes. An empty relocation table is
// thus a success with count 0, not an error.
int64_t _tov_stub_empty_reloc_bound(tov *, tov_section *) {
  return sizeof(tov_reloc_entry *);
}

int32_t _tov_stub_no_relocs(tov *, tov_section *, tov_reloc_entry **relocs,
                            tov_symbol **) {
  relocs[0] = nullptr;
  return 0;
}

// This and the next three answer core-file queries with a neutral value and set invalid_operation;
// a 0 signal or pid is told from a real one only by that error.
char *_tov_core_stub_command(tov *) {
  tov_set_error(tov_error_invalid_operation);
  return nullptr;
}
int _tov_core_stub_signal(tov *) {
  tov_set_error(tov_error_invalid_operation);
  return 0;
}
bool _tov_core_stub_matches(tov *, tov *) {
  tov_set_error(tov_error_invalid_operation);
  return false;
}
int _tov_core_stub_pid(tov *) {
  tov_set_error(tov_error_invalid_operation);
  return 0;
}

const tov_target *_tov_stub_wrong_format(tov *) {
  tov_set_error(tov_error_wrong_format);
  return nullptr;
}

// The bound is one pointer rather than 0 because the reader below stores a terminator. With this
// pair, _tov_generic_read_mini_symbols therefore allocates an array and returns 0.
int64_t _tov_empty_symtab_bound(tov *) { return sizeof(tov_symbol *); }
int32_t _tov_no_symbols_read(tov *, tov_symbol **symbols) {
  symbols[0] = nullptr;
  return 0;
}

void _tov_generic_symbol_info(tov *, tov_symbol *symbol, tov_symbol_info *info) {
  tov_fill_symbol_info(symbol, info);
}

bool _tov_generic_set_arch(tov *file, tov_architecture arch, uint32_t mach) {
  return tov_default_set_arch_and_mach(file, arch, mach);
}

bool _tov_never_group(tov *, const tov_section *) { return false; }

namespace {

constexpr auto &refusing_target = tov_refusing_target_constant;

constexpr uint32_t kElfFileFlags = 0x181ff;
constexpr uint32_t kElfSectionFlags = 0x3c1a13f;
constexpr uint32_t kSimpleFileFlags = 0x1bf;
constexpr uint32_t kSimpleSectionFlags = 0x177;

}  // namespace

// Returned by value, so a caller can replace slots in its own copy without touching other vectors.
tov_target tov_make_refusing_target(const char *name, tov_flavour flavour,
                                    tov_endian order, uint8_t match_priority) {
  return refusing_target(name, flavour, order, match_priority, kSimpleFileFlags,
                         kSimpleSectionFlags, ' ', 16, nullptr);
}

// The registry's vectors live with their formats: elf32-tradlittlemips
// and elf32-tradbigmips are the MIPS back end's (tov/elf32-mips-vectors.cc),
// elf32-little and elf32-big the ELF layer's (tov/elf32-gen.cc), the
// simple formats' with their readers and writers (tov/srec.cc,
// tov/verilog.cc, tov/tekhex.cc, tov/binary.cc, tov/ihex.cc).
namespace {

// Every walk stops at the null, so it must stay last. The first entry also serves as the default
// when tov_default_target is null.
const tov_target *const builtin_list[] = {
    &tov_elf32_tradlittlemips_vec,
    &tov_elf32_little_vec,
    &tov_elf32_big_vec,
    &tov_srec_vec,
    &tov_symbolsrec_vec,
    &tov_verilog_vec,
    &tov_tekhex_vec,
    &tov_binary_vec,
    &tov_ihex_vec,
    nullptr,
};

struct alias_row {
  const char *pattern;
  const tov_target *vector;  // null: the vector of the next row with one
};

// The first matching pattern wins, so narrower patterns belong above wider ones. The row with a
// null pattern ends the table.
const alias_row alias_table[] = {
    {"mips*el-*-netbsd*", &tov_elf32_tradlittlemips_vec},
    {"mips*el-sde-elf*", &tov_elf32_tradlittlemips_vec},
    {"vemo*-zunt-elf", &tov_elf32_tradlittlemips_vec},
    {nullptr, nullptr},
};

}  // namespace

const tov_target *const *tov_target_list = builtin_list;
const tov_target *tov_default_target = &tov_elf32_tradlittlemips_vec;

// Null restores the built-in list. A given list is not copied and must end in null. The default
// target and the aliases are left alone, so lookups can still return vectors outside it.
void _tov_set_target_list_for_testing(const tov_target *const *list) {
  tov_target_list = list ? list : builtin_list;
}

uint32_t tov_target_count() {
  uint32_t n = 0;
  while (tov_target_list[n] != nullptr) ++n;
  return n;
}

const tov_target *tov_find_target_by_name(const char *name) {
  for (const tov_target *const *t = tov_target_list; *t != nullptr; ++t)
    if (std::strcmp((*t)->name, name) == 0) return *t;
  for (const alias_row *row = alias_table; row->pattern != nullptr; ++row) {
    // wildcard_match answers 0 for a match, as fnmatch does.
    if (wildcard_match(row->pattern, name, 0) != 0) continue;
    // The scan starts at the matching row itself and moves down to the first row with a vector,
    // which lets several patterns share one. If there is none, the lookup fails without trying
    // later patterns.
    for (const alias_row *r = row; r->pattern != nullptr; ++r)
      if (r->vector != nullptr) return r->vector;
    break;
  }
  tov_set_error(tov_error_invalid_target);
  return nullptr;
}

const tov_target *tov_lookup_target(const char *name, tov *file) {
  // The environment is asked only when no name is given; an explicit "default" skips it.
  if (name == nullptr) name = std::getenv("YANDUTARGET");
  if (name == nullptr || std::strcmp(name, "default") == 0) {
    const tov_target *t = tov_default_target ? tov_default_target : tov_target_list[0];
    if (file != nullptr) {
      file->target_from_default = 1;
      file->target = t;
    }
    return t;
  }
  // Cleared before the search, so after a failed lookup the flag is 0 while the descriptor keeps
  // its earlier target.
  if (file != nullptr) file->target_from_default = 0;
  const tov_target *t = tov_find_target_by_name(name);
  if (t != nullptr && file != nullptr) file->target = t;
  return t;
}

bool tov_choose_default_target(const char *name) {
  // The current default is accepted by its own name without a search, even if it is not in the
  // active list. Aliases take the lookup below, and a failure there leaves the default as it was.
  if (tov_default_target != nullptr && std::strcmp(tov_default_target->name, name) == 0)
    return true;
  const tov_target *t = tov_find_target_by_name(name);
  if (t == nullptr) return false;
  tov_default_target = t;
  return true;
}

const char **tov_list_target_names() {
  uint32_t n = tov_target_count();
  // Sized for all names plus the null, though a skipped repeat leaves a slot unused. The caller
  // frees the array but not the strings, which belong to the vectors.
  auto **names = static_cast<const char **>(tov_heap_alloc_array(n + 1, sizeof(char *)));
  if (names == nullptr) return nullptr;
  uint32_t k = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // A later repeat of the first target (the default placed first again)
    // is listed once.
    if (i > 0 && tov_target_list[i] == tov_target_list[0]) continue;
    names[k++] = tov_target_list[i]->name;
  }
  names[k] = nullptr;
  return names;
}

// Returns the first hit in list order. Unlike the lookup by name, it sets no error when nothing
// matches.
const tov_target *tov_find_target_if(tov_target_predicate pred, void *data) {
  for (const tov_target *const *t = tov_target_list; *t != nullptr; ++t)
    if (pred(*t, data)) return *t;
  return nullptr;
}

namespace {

// Whether a printable architecture name ends with `part` where `part`
// stands at its start or right after a ':'.
bool arch_name_ends_with(const char *printable, const std::string &part) {
  size_t n = std::strlen(printable);
  // Keeps the unsigned subtraction below from wrapping round.
  if (part.size() > n) return false;
  size_t at = n - part.size();
  if (std::strcmp(printable + at, part.c_str()) != 0) return false;
  // For "mips:4000", the part "4000" matches because a ':' precedes it, but "000" does not.
  return at == 0 || printable[at - 1] == ':';
}

}  // namespace

const tov_target *tov_describe_target(const char *name, tov *file,
                                      bool *big_endian, int *prefix_char,
                                      const char **arch_name) {
  // Outputs get their "unknown" values first, so a failed lookup leaves false, -1 and null. Any
  // output pointer may be null.
  if (big_endian) *big_endian = false;
  if (prefix_char) *prefix_char = -1;
  if (arch_name) *arch_name = nullptr;
  const tov_target *t = tov_lookup_target(name, file);
  if (t == nullptr) return nullptr;
  if (big_endian) *big_endian = t->data_byte_order == TOV_ENDIAN_BIG;
  if (prefix_char) *prefix_char = t->symbol_prefix_char;
  if (arch_name) {
    // The search text starts after the first dash: "elf32-tradlittlemips" gives "tradlittlemips".
    const char *dash = std::strchr(t->name, '-');
    std::string part = dash ? dash + 1 : t->name;
    for (;;) {
      for (const tov_arch_info *ap = mips_arch_records; ap; ap = ap->next) {
        if (arch_name_ends_with(ap->printable_name, part)) {
          *arch_name = ap->printable_name;
          return t;
        }
      }
      // Drops the last dashed piece and searches again, so "x-a-b" tries "a-b" and then "a". With
      // no dash left, the target is still returned and the architecture name stays null.
      size_t cut = part.rfind('-');
      if (cut == std::string::npos) break;
      part.erase(cut);
    }
  }
  return t;
}

// While this is null, page-size queries answer 0 and stores do nothing.
const tov_elf_page_services *tov_elf_page_hooks = nullptr;

namespace {

const tov_target *elf_target_named(const char *name) {
  const tov_target *t = tov_find_target_by_name(name);
  if (t == nullptr || t->flavour != tov_target_elf_flavour) return nullptr;
  return t;
}

// Visits the named target and then its other-byte-order partners, so both orders keep the same
// page size. Two vectors that point at each other are set once each. The links must lead back to
// the start or to null, or the loop would not end.
template <class Set>
void store_in_twin_ring(const char *name, Set set) {
  const tov_target *start = elf_target_named(name);
  if (start == nullptr || tov_elf_page_hooks == nullptr) return;
  const tov_target *t = start;
  do {
    if (t->flavour == tov_target_elf_flavour) set(t);
    t = t->other_byte_order_target;
  } while (t != nullptr && t != start);
}

}  // namespace

// 0 also stands for an unknown name or a target that is not ELF.
uint32_t tov_target_page_size_max(const char *name) {
  const tov_target *t = elf_target_named(name);
  if (t == nullptr || tov_elf_page_hooks == nullptr) return 0;
  return tov_elf_page_hooks->get_max(t);
}

uint32_t tov_target_page_size_common(const char *name) {
  const tov_target *t = elf_target_named(name);
  if (t == nullptr || tov_elf_page_hooks == nullptr) return 0;
  return tov_elf_page_hooks->get_common(t);
}

void tov_target_store_page_size_max(const char *name, uint32_t size) {
  // The lambda can use the hooks unchecked because store_in_twin_ring returns early when they are
  // null.
  store_in_twin_ring(name, [size](const tov_target *t) { tov_elf_page_hooks->set_max(t, size); });
}

void tov_target_store_page_size_common(const char *name, uint32_t size) {
  store_in_twin_ring(name, [size](const tov_target *t) { tov_elf_page_hooks->set_common(t, size); });
}
