// Architecture records: the "unknown" record, the generic compatibility,
// name scan and fill operations, and the lookups over the list (see
// tov/arch.h).  The list is the MIPS chain.
#include "tov/arch.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "tov/libtov.h"
#include "tov/targets.h"

// tov_default_set_arch_and_mach falls back to this record, which keeps arch_info non-null for the
// accessors below.
const tov_arch_info tov_unknown_arch = {
    .bits_per_word = 32,
    .bits_per_address = 32,
    .bits_per_byte = 8,
    .arch = tov_arch_unknown,
    .mach = 0,
    .arch_name = "unknown",
    .printable_name = "unknown",
    .section_align_power = 2,
    .the_default = true,
    .compatible = tov_arch_default_compatible,
    .scan = tov_arch_default_scan,
    .fill = tov_arch_zero_fill,
    .next = nullptr,
};

const tov_arch_info *tov_default_arch_info() { return &tov_unknown_arch; }

// The higher machine number wins and a tie keeps a: machines 3000 and 4000 give the 4000 record in
// either order. A different architecture or word size gives null.
const tov_arch_info *tov_arch_default_compatible(const tov_arch_info *a,
                                                 const tov_arch_info *b) {
  if (a->arch != b->arch || a->bits_per_word != b->bits_per_word) return nullptr;
  return b->mach > a->mach ? b : a;
}

namespace {

// Machines that the CPU numbers of rule 5 name.  Only the two MIPS ones
// can match a record of this program; the others name other families.
bool cpu_number_machine(unsigned long number, tov_architecture *arch,
                        uint32_t *mach) {
  // Machines missing here, such as 3900 and 3122, cannot be chosen by bare number; their records
  // match only through the name rules of the scan.
  switch (number) {
    case 3000: *arch = tov_arch_mips; *mach = tov_mach_mips3000; return true;
    case 4000: *arch = tov_arch_mips; *mach = tov_mach_mips4000; return true;
    case 1: case 3: case 4: case 5: case 6: case 7: case 8:
    case 68000: case 68010: case 68020: case 68030: case 68040: case 68060:
    case 68332: case 5200: case 5206: case 5307: case 5282: case 5407:
    case 32000: case 6000: case 7410: case 7708: case 7729: case 7750:
      // Other families: an architecture number no record here carries.
      *arch = static_cast<tov_architecture>(0xffffffffu);
      *mach = static_cast<uint32_t>(number);
      // True only says that the number is known; the caller's comparison with its record still
      // rejects it.
      return true;
    default:
      return false;
  }
}

}  // namespace

// The rules run from exact names to looser forms, and the first that fits accepts. The name rules
// ignore case, but the final prefix walk does not.
bool tov_arch_default_scan(const tov_arch_info *info, const char *text) {
  // The bare architecture name fits every record of a family, so only the default one may claim
  // it.
  if (strcasecmp(text, info->arch_name) == 0 && info->the_default) return true;
  if (strcasecmp(text, info->printable_name) == 0) return true;

  const char *colon = std::strchr(info->printable_name, ':');
  size_t arch_len = std::strlen(info->arch_name);
  if (colon == nullptr) {
    if (strncasecmp(text, info->arch_name, arch_len) == 0) {
      const char *rest = text + arch_len;
      // The colon is optional: for the unknown record both "unknown:unknown" and "unknownunknown"
      // pass.
      if (*rest == ':') ++rest;
      if (strcasecmp(rest, info->printable_name) == 0) return true;
    }
  } else {
    size_t head = static_cast<size_t>(colon - info->printable_name);
    size_t tlen = std::strlen(text);
    // Accepts the printable name with its colon left out. For "mips:3000" the head is 4, so
    // "mips3000" has the required 8 characters and is compared as "mips" and then "3000".
    if (tlen == std::strlen(info->printable_name) - 1 &&
        strncasecmp(text, info->printable_name, head) == 0 &&
        strcasecmp(text + head, colon + 1) == 0)
      return true;
  }

  // Match the architecture name as far as both go, then one ':'.
  const char *p = text;
  const char *q = info->arch_name;
  while (*p != '\0' && *q != '\0' && *p == *q) ++p, ++q;
  // The name may be cut short or absent, so with the name "mips" the texts "mips:4000", "mips4000"
  // and "4000" all arrive at the number.
  if (*p == ':') ++p;
  // Nothing is left to name a machine, which also covers an empty text, so the default record
  // answers.
  if (*p == '\0') return info->the_default;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  char *end = nullptr;
  unsigned long number = std::strtoul(p, &end, 10);
  // The whole remainder must be decimal digits; "4000x" is refused.
  if (*end != '\0') return false;
  tov_architecture arch;
  uint32_t mach;
  if (!cpu_number_machine(number, &arch, &mach)) return false;
  return arch == info->arch && mach == info->mach;
}

// Zero bytes look the same in either byte order and in code or data, so both flags are ignored.
void *tov_arch_zero_fill(uint32_t count, bool, bool) {
  return tov_heap_zalloc(count);
}

const tov_arch_info *tov_arch_lookup(tov_architecture arch, uint32_t mach) {
  // The chain is constant, and the link asks for one pair over and over
  // (the octets per byte of every section it reads or writes): the last
  // answer is kept.
  static tov_architecture last_arch;
  static uint32_t last_mach;
  static const tov_arch_info *last = nullptr;
  // The null test matters before the first success, when the zeroed statics would otherwise pass
  // for a stored answer to the pair (0, 0).
  if (last != nullptr && last_arch == arch && last_mach == mach) return last;
  for (const tov_arch_info *ap = mips_arch_records; ap; ap = ap->next)
    if (ap->arch == arch && (ap->mach == mach || (mach == 0 && ap->the_default))) {
      last_arch = arch;
      // The requested number is stored, not the record's own, so a repeated request for machine 0
      // hits the stored default record.
      last_mach = mach;
      last = ap;
      return ap;
    }
  // Failures are not remembered; each one walks the chain again.
  return nullptr;
}

// Chain order decides when several records would accept the text.
const tov_arch_info *tov_arch_from_string(const char *text) {
  for (const tov_arch_info *ap = mips_arch_records; ap; ap = ap->next)
    if (ap->scan(ap, text)) return ap;
  return nullptr;
}

const char **tov_list_arch_names() {
  size_t n = 0;
  for (const tov_arch_info *ap = mips_arch_records; ap; ap = ap->next) ++n;
  // One extra slot holds the terminating null. The strings still belong to the records, which is
  // why only the array is freed.
  auto **names = static_cast<const char **>(tov_heap_alloc_array(n + 1, sizeof(char *)));
  if (names == nullptr) return nullptr;
  size_t i = 0;
  for (const tov_arch_info *ap = mips_arch_records; ap; ap = ap->next)
    names[i++] = ap->printable_name;
  names[i] = nullptr;
  return names;
}

const tov_arch_info *tov_arch_compatible_pair(const tov *a, const tov *b,
                                              bool accept_unknowns) {
  const tov *unknown = nullptr;
  const tov *known = nullptr;
  if (a->arch_info->arch == tov_arch_unknown) {
    unknown = a;
    known = b;
  } else if (b->arch_info->arch == tov_arch_unknown) {
    unknown = b;
    known = a;
  } else {
    // Only a's operation is asked, so swapping the arguments can change the result when the
    // operation favours one side.
    return a->arch_info->compatible(a->arch_info, b->arch_info);
  }
  // A raw binary file carries no architecture, so it takes the other file's record even when
  // unknowns are refused. If both are unknown, b's record is what an accepted pair returns.
  if (accept_unknowns ||
      (unknown->target != nullptr && std::strcmp(unknown->target->name, "binary") == 0))
    return known->arch_info;
  return nullptr;
}

bool tov_default_set_arch_and_mach(tov *file, tov_architecture arch,
                                   uint32_t mach) {
  file->arch_info = tov_arch_lookup(arch, mach);
  if (file->arch_info != nullptr) return true;
  // The failed lookup has just stored null, so this must run before anyone reads the architecture
  // again.
  file->arch_info = &tov_unknown_arch;
  tov_set_error(tov_error_bad_value);
  return false;
}

void tov_store_arch_info(tov *file, const tov_arch_info *record) {
  // Nothing is checked here: a null record would break the accessors below, which dereference it
  // directly.
  file->arch_info = record;
}
const tov_arch_info *tov_arch_info_of(const tov *file) { return file->arch_info; }
tov_architecture tov_arch_of(const tov *file) { return file->arch_info->arch; }
uint32_t tov_mach_of(const tov *file) { return file->arch_info->mach; }
uint32_t tov_bits_per_byte_of(const tov *file) {
  return static_cast<uint32_t>(file->arch_info->bits_per_byte);
}
uint32_t tov_address_bits_of(const tov *file) {
  return static_cast<uint32_t>(file->arch_info->bits_per_address);
}
const char *tov_arch_printable_name_of(const tov *file) {
  return file->arch_info->printable_name;
}

uint32_t tov_arch_mach_octets_per_byte(tov_architecture arch, uint32_t mach) {
  const tov_arch_info *ap = tov_arch_lookup(arch, mach);
  // A pair without a record counts as having 8-bit bytes. Otherwise the width is divided, so
  // 16-bit bytes would give 2.
  if (ap == nullptr) return 1;
  return static_cast<uint32_t>(ap->bits_per_byte / 8);
}

uint32_t tov_octets_per_byte_of(const tov *file) {
  // This goes through the lookup rather than the file's own record, so a file with the unknown
  // record gets its 1 from the fallback.
  return tov_arch_mach_octets_per_byte(tov_arch_of(file), tov_mach_of(file));
}

const char *tov_arch_mach_printable_name(tov_architecture arch, uint32_t mach) {
  const tov_arch_info *ap = tov_arch_lookup(arch, mach);
  // Callers can print the result without a null test, and machine 0 yields the name of the default
  // record.
  return ap ? ap->printable_name : "UNKNOWN!";
}
