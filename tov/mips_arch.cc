// The MIPS architecture records: the chain that is the library's list of
// architecture records.  "mips" (machine 0) is the only default record, so
// a bare "mips" names it; the family's own record "vemo" (machine 3122) is
// the one the built-in scripts name with OUTPUT_ARCH(vemo).  Any two MIPS
// records are compatible and the first one wins; the MIPS flag merge then
// decides about the machine.
#include "tov/arch.h"

const tov_arch_info *mips_arch_same_family(const tov_arch_info *a,
                                           const tov_arch_info *b) {
  return a->arch == b->arch ? a : nullptr;
}

namespace {

struct mips_row {
  const char *printable_name;
  uint32_t mach;
  int32_t bits;
};

// Chain order is the list order that name lookups walk.
constexpr mips_row rows[] = {
    {"mips", 0, 32},
    {"mips:3000", 3000, 32},
    {"mips:3900", 3900, 32},
    {"mips:4000", 4000, 64},
    {"mips:4010", 4010, 64},
    {"mips:4100", 4100, 64},
    {"mips:4111", 4111, 64},
    {"mips:4120", 4120, 64},
    {"mips:4300", 4300, 64},
    {"mips:4400", 4400, 64},
    {"mips:4600", 4600, 64},
    {"mips:4650", 4650, 64},
    {"mips:5000", 5000, 64},
    {"mips:5400", 5400, 64},
    {"mips:5500", 5500, 64},
    {"mips:6000", 6000, 32},
    {"mips:7000", 7000, 64},
    {"mips:8000", 8000, 64},
    {"mips:9000", 9000, 64},
    {"mips:10000", 10000, 64},
    {"mips:12000", 12000, 64},
    {"mips:14000", 14000, 64},
    {"mips:16000", 16000, 64},
    {"mips:16", 16, 64},
    {"mips:mips5", 5, 64},
    {"mips:isa32", 32, 32},
    {"mips:isa32r2", 33, 32},
    {"mips:isa64", 64, 64},
    {"mips:isa64r2", 65, 64},
    {"mips:sb1", 12310201, 64},
    {"mips:loongson_2e", 3001, 64},
    {"mips:loongson_2f", 3002, 64},
    {"mips:loongson_3a", 3003, 64},
    {"mips:octeon", 6501, 64},
    {"mips:octeon+", 6601, 64},
    {"mips:octeon2", 6502, 64},
    {"mips:xlr", 887682, 64},
    {"mips:xlp", 887680, 64},
    {"vemo", 3122, 32},
    {"mips:micromips", 96, 64},
};
constexpr int kRecords = sizeof(rows) / sizeof(rows[0]);
static_assert(kRecords == 40);

struct chain {
  tov_arch_info records[kRecords];
  constexpr chain() : records{} {
    for (int i = 0; i < kRecords; ++i) {
      records[i] = tov_arch_info{
          .bits_per_word = rows[i].bits,
          .bits_per_address = rows[i].bits,
          .bits_per_byte = 8,
          .arch = tov_arch_mips,
          .mach = rows[i].mach,
          .arch_name = "mips",
          .printable_name = rows[i].printable_name,
          .section_align_power = 3,
          .the_default = i == 0,
          .compatible = mips_arch_same_family,
          .scan = tov_arch_default_scan,
          .fill = tov_arch_zero_fill,
          .next = i + 1 < kRecords ? &records[i + 1] : nullptr,
      };
    }
  }
};

constinit const chain the_chain;

}  // namespace

const tov_arch_info *const mips_arch_records = &the_chain.records[0];
