// The symbol hash sections of a dynamic ELF output: the two hash
// functions, the choice of a bucket count (from the fixed table of sizes,
// or with -O by a bounded search for the cheapest size), the layout of
// .gnu.hash (header, bloom words, buckets, chains; the hashed symbols take
// the last dynamic indices, grouped by bucket) and the filling of .hash
// one symbol at a time by the final link.  Dynamic sizing calls these:
//
//     Histogram for `.gnu.hash' bucket list length (total of 2 buckets):
//      Length  Number     % of total  Coverage
//           0  0          (  0.0%)
//           1  1          ( 50.0%)     33.3%
//           2  1          ( 50.0%)    100.0%
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// System V ABI ELF hash of the name (unsigned bytes up to the NUL).
uint32_t tov_elf_sysv_hash(const char *name);
// The DJB hash of .gnu.hash: h = h * 33 + c from 5381, modulo 2^32.
uint32_t tov_elf_djb_hash(const char *name);
// The hash of a possibly versioned name: only the part before the first '@'.
uint32_t tov_elf_sysv_hash_unversioned(const char *name);
uint32_t tov_elf_djb_hash_unversioned(const char *name);

// Chooses the bucket count for `nsyms` hash codes.  Without `optimize`:
// the largest size of the table 1, 3, 17, 37, ... 32771 not above nsyms
// (at least 2 for .gnu.hash).  With it: the size between nsyms/4 and
// 2 x nsyms with the lowest cost, trying sizes upwards and stopping after
// 100 sizes in a row without improvement.  `dynamic_count` is the dynamic
// symbol count and `entry_size` the .hash entry size in the cost.  0 on
// allocation failure.
uint32_t _tov_elf_choose_bucket_count(const uint32_t *codes, size_t nsyms,
                                      uint32_t dynamic_count, uint32_t entry_size,
                                      bool optimize, bool gnu_hash);

// The bloom-filter geometry of .gnu.hash for `count` hashed symbols.
struct tov_elf_gnu_hash_geometry {
  uint32_t maskbitslog2;  // also shift2
  uint32_t shift1;        // 5 for 32-bit ELF, 6 for 64-bit
  uint32_t maskbits;
  uint32_t maskwords;     // bloom words of the class width
};
tov_elf_gnu_hash_geometry _tov_elf_gnu_hash_geometry(uint32_t count, bool elf64);

// One dynamic symbol offered to .gnu.hash: its present dynamic index and,
// when `hashed`, its DJB code.
struct tov_elf_gnu_hash_symbol {
  uint32_t dynamic_index;
  uint32_t code;
  bool hashed;
};

// Lays .gnu.hash out for 32-bit ELF.  `dynamic_count` is the dynamic
// symbol count (the null symbol included); `symbols` are the entries with
// a dynamic index, in walk order.  On return `contents` holds the section
// (its words written by `put32` in the output's byte order) and each
// symbol's `dynamic_index` its new index: the hashed ones the last
// indices grouped by bucket in bucket order, the others (at or above the
// smallest hashed index) the indices below them.  Without hashed symbols
// the section is the 24-byte empty table.  FALSE when the indices do not
// add up (an inconsistent count).
bool _tov_elf_lay_out_gnu_hash(std::vector<tov_elf_gnu_hash_symbol> &symbols,
                               uint32_t dynamic_count, uint32_t nbuckets,
                               void (*put32)(uint32_t, void *), std::vector<uint8_t> *contents);

// .hash of `nbucket` buckets and `nchain` chain words, zeroed with its two
// header words written.  Entry size 4.
std::vector<uint8_t> _tov_elf_sysv_hash_table(uint32_t nbucket, uint32_t nchain,
                                              void (*put32)(uint32_t, void *));
// Enters dynamic symbol `index` of System V hash `hash` into a .hash
// table made above: its chain word takes the bucket's head, the bucket
// the index.  FALSE when the index or the table's counts lie outside it.
bool _tov_elf_sysv_hash_insert(uint8_t *table, size_t size, uint32_t index, uint32_t hash,
                               uint32_t (*get32)(const void *), void (*put32)(uint32_t, void *));
