// The hash functions, bucket-count choice and hash-section layouts of a
// dynamic ELF output (see tov/elf-hash.h).  Dynamic sizing calls them
// once per link; the final link enters each dynamic symbol into .hash.
#include "tov/elf-hash.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The bucket counts of .hash without -O, ended by 0.
constexpr uint32_t kBucketSizes[] = {1,    3,    17,   37,   67,    97,    131,   197,  263,
                                     521,  1031, 2053, 4099, 8209, 16411, 32771, 0};

// The -O search gives up after this many sizes in a row without a
// cheaper one; it bounds the otherwise quadratic search.
constexpr uint32_t kTriesWithoutImprovement = 100;

// The hash function reads up to the NUL, so a versioned name is cut at its first '@' into a
// temporary copy: both "foo@V1" and "foo@@V1" hash as "foo". A name without '@' is hashed in
// place.
uint32_t prefix_hash(const char *name, uint32_t (*fn)(const char *)) {
  const char *at = std::strchr(name, '@');
  if (at == nullptr) return fn(name);
  std::string bare(name, static_cast<size_t>(at - name));
  return fn(bare.c_str());
}

}  // namespace

uint32_t tov_elf_sysv_hash(const char *name) {
  uint32_t h = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != 0; ++p) {
    h = (h << 4) + *p;
    // The top four bits are folded into bits 4 to 7 and then cleared, so h stays below 2^28 after
    // every character. For "ab" nothing needs folding: 0x61, then 0x610 + 0x62 = 0x672.
    uint32_t g = h & 0xf0000000u;
    if (g != 0) {
      h ^= g >> 24;
      h ^= g;
    }
  }
  return h;
}

uint32_t tov_elf_djb_hash(const char *name) {
  uint32_t h = 5381;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != 0; ++p)
    h = h * 33 + *p;
  return h;
}

uint32_t tov_elf_sysv_hash_unversioned(const char *name) {
  return prefix_hash(name, tov_elf_sysv_hash);
}
uint32_t tov_elf_djb_hash_unversioned(const char *name) {
  return prefix_hash(name, tov_elf_djb_hash);
}

uint32_t _tov_elf_choose_bucket_count(const uint32_t *codes, size_t nsyms,
                                      uint32_t dynamic_count, uint32_t entry_size,
                                      bool optimize, bool gnu_hash) {
  if (!optimize) {
    uint32_t best = 1;
    for (size_t i = 0; kBucketSizes[i] != 0; ++i) {
      best = kBucketSizes[i];
      // With 20 symbols the walk passes 1 and 3 and stops at 17, because 20 < 37. At the last size
      // the next entry is the terminating 0, which no count is below, so 32771 stays.
      if (nsyms < kBucketSizes[i + 1]) break;
    }
    if (gnu_hash && best < 2) best = 2;
    return best;
  }

  // Twice nsyms must fit the 32-bit result. 0 is the failure value here, as it is for the failed
  // allocation below.
  if (nsyms > UINT32_MAX / 2) return 0;
  uint64_t minsize = nsyms / 4;
  if (minsize == 0) minsize = 1;
  const uint64_t maxsize = uint64_t{nsyms} * 2;
  uint64_t best = maxsize;
  if (gnu_hash) {
    if (minsize < 2) minsize = 2;
    // The starting answer obeys the rule the search applies to .gnu.hash, that no size is a
    // multiple of 32: 16 symbols start from 33, not 32. Such a size would make the bucket fix the
    // low five hash bits, which also select a bloom bit in the 32-bit layout.
    if ((best & 31) == 0) ++best;
  }
  if (nsyms == 0) return best != 0 ? static_cast<uint32_t>(best) : 1;
  if (entry_size == 0) entry_size = 4;
  std::vector<uint64_t> counts;
  try {
    counts.resize(maxsize);
  } catch (...) {
    return 0;
  }
  uint64_t best_cost = UINT64_MAX;
  uint32_t no_improvement = 0;
  for (uint64_t size = minsize; size < maxsize; ++size) {
    if (gnu_hash && (size & 31) == 0) continue;
    std::fill(counts.begin(), counts.begin() + static_cast<ptrdiff_t>(size), 0);
    for (size_t j = 0; j < nsyms; ++j) ++counts[codes[j] % size];
    // The cost is a fixed part for the table plus the sum of squared chain lengths, so even chains
    // win: four symbols split 2+2 add 8, split 3+1 add 10. The sum is then scaled by the square of
    // the number of 4096-byte units the buckets span; with 4-byte entries, 1023 buckets give
    // factor 1 and 1024 give factor 2, four times the cost.
    uint64_t cost = (2 + uint64_t{dynamic_count}) * entry_size;
    for (uint64_t j = 0; j < size; ++j) cost += counts[j] * counts[j];
    uint64_t factor = size / (4096 / entry_size) + 1;
    cost *= factor * factor;
    // The strict comparison keeps the smaller size on a tie.
    if (cost < best_cost) {
      best_cost = cost;
      best = size;
      no_improvement = 0;
    } else if (++no_improvement == kTriesWithoutImprovement) {
      break;
    }
  }
  return static_cast<uint32_t>(best);
}

// The loop gives the bit length of count, and the bit below the top one decides whether 2 or 3 is
// added. 20 symbols (binary 10100) give 5 + 2 = 7, so 128 bits; 24 (11000) give 5 + 3 = 8, so 256
// bits. Fewer than four symbols get 32 bits.
tov_elf_gnu_hash_geometry _tov_elf_gnu_hash_geometry(uint32_t count, bool elf64) {
  tov_elf_gnu_hash_geometry g{};
  uint32_t log2 = 1;
  for (uint32_t i = count; (i >>= 1) != 0;) ++log2;
  if (log2 < 3)
    log2 = 5;
  else if (((count >> (log2 - 2)) & 1) != 0)
    log2 += 3;
  else
    log2 += 2;
  // A 64-bit bloom word needs 6 bits of shift; leaving 5 here would make the shift count for
  // maskwords negative.
  if (elf64 && log2 == 5) log2 = 6;
  g.shift1 = elf64 ? 6 : 5;
  g.maskbitslog2 = log2;
  g.maskbits = uint32_t{1} << log2;
  g.maskwords = uint32_t{1} << (log2 - g.shift1);
  return g;
}

bool _tov_elf_lay_out_gnu_hash(std::vector<tov_elf_gnu_hash_symbol> &symbols,
                               uint32_t dynamic_count, uint32_t nbuckets,
                               void (*put32)(uint32_t, void *), std::vector<uint8_t> *contents) {
  uint32_t count = 0;
  uint32_t min_index = UINT32_MAX;
  for (const tov_elf_gnu_hash_symbol &s : symbols)
    if (s.hashed) {
      ++count;
      if (s.dynamic_index < min_index) min_index = s.dynamic_index;
    }
  if (count == 0) {
    // The empty table: one empty bucket and one empty bloom word.
    contents->assign(24, 0);
    put32(1, contents->data());
    put32(1, contents->data() + 4);
    put32(1, contents->data() + 8);
    return true;
  }
  if (nbuckets == 0 || count > dynamic_count) return false;

  const tov_elf_gnu_hash_geometry g = _tov_elf_gnu_hash_geometry(count, false);
  const uint32_t mask = (uint32_t{1} << g.shift1) - 1;
  const uint32_t symindx = dynamic_count - count;
  std::vector<uint32_t> per_bucket(nbuckets, 0), next(nbuckets, 0);
  for (const tov_elf_gnu_hash_symbol &s : symbols)
    if (s.hashed) ++per_bucket[s.code % nbuckets];
  // Each non-empty bucket gets a consecutive run of new indices. With symindx 6 and bucket sizes
  // 3, 0, 1 the runs start at 6 and 9, and running ends at 10.
  uint32_t running = symindx;
  for (uint32_t b = 0; b < nbuckets; ++b)
    if (per_bucket[b] != 0) {
      next[b] = running;
      running += per_bucket[b];
    }
  if (running != dynamic_count) return false;

  const uint64_t size = (4 + uint64_t{nbuckets} + count) * 4 + g.maskbits / 8;
  contents->assign(size, 0);
  uint8_t *p = contents->data();
  put32(nbuckets, p);
  put32(symindx, p + 4);
  put32(g.maskwords, p + 8);
  put32(g.maskbitslog2, p + 12);
  uint8_t *buckets = p + 16 + g.maskbits / 8;
  uint8_t *chains = buckets + uint64_t{nbuckets} * 4;
  // The bucket heads must be written before the symbol loop below, which advances next past each
  // run's start.
  for (uint32_t b = 0; b < nbuckets; ++b) put32(per_bucket[b] != 0 ? next[b] : 0, buckets + b * 4);

  std::vector<uint32_t> bloom(g.maskwords, 0);
  uint32_t local_index = min_index;
  for (tov_elf_gnu_hash_symbol &s : symbols) {
    if (!s.hashed) {
      // Unhashed symbols from min_index up close ranks in walk order, which frees the top indices
      // for the hashed ones. Those below min_index keep their index.
      if (s.dynamic_index >= min_index) s.dynamic_index = local_index++;
      continue;
    }
    const uint32_t h = s.code;
    const uint32_t b = h % nbuckets;
    bloom[(h >> g.shift1) % g.maskwords] |=
        (uint32_t{1} << (h & mask)) | (uint32_t{1} << ((h >> g.maskbitslog2) & mask));
    // The low bit of a chain word marks the end of its bucket, so the hash gives up that bit.
    // per_bucket counts down, and the last symbol of a bucket sets it.
    uint32_t word = h & ~uint32_t{1};
    if (--per_bucket[b] == 0) word |= 1;
    put32(word, chains + (uint64_t{next[b]} - symindx) * 4);
    s.dynamic_index = next[b]++;
  }
  for (uint32_t i = 0; i < g.maskwords; ++i) put32(bloom[i], p + 16 + i * 4);
  return true;
}

std::vector<uint8_t> _tov_elf_sysv_hash_table(uint32_t nbucket, uint32_t nchain,
                                              void (*put32)(uint32_t, void *)) {
  std::vector<uint8_t> t((2 + uint64_t{nbucket} + nchain) * 4, 0);
  put32(nbucket, t.data());
  put32(nchain, t.data() + 4);
  return t;
}

bool _tov_elf_sysv_hash_insert(uint8_t *table, size_t size, uint32_t index, uint32_t hash,
                               uint32_t (*get32)(const void *), void (*put32)(uint32_t, void *)) {
  if (size < 8) return false;
  const uint64_t nbucket = get32(table), nchain = get32(table + 4);
  // The sums are done in 64 bits so that large counts read from the table cannot wrap past the
  // size test.
  if (nbucket == 0 || (2 + nbucket + nchain) * 4 > size || index >= nchain) return false;
  uint8_t *bucket = table + 8 + (hash % nbucket) * 4;
  uint8_t *chain = table + 8 + nbucket * 4 + uint64_t{index} * 4;
  // The old head has to be saved in the chain word before the bucket is overwritten: with head 3,
  // entering 7 gives chain[7] = 3 and bucket = 7. Enter each index once, since repeating the
  // current head would chain it to itself.
  put32(get32(bucket), chain);
  put32(index, bucket);
  return true;
}
