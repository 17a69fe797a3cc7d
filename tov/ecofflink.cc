// Merging `.mdebug` sections into the output's ECOFF debugging information.
//
// Each input's tables are merged into the output's symbolic header counts
// and eight piece lists (line numbers, procedures, local symbols,
// optimisation records, auxiliary entries, local strings, file descriptors,
// relative file descriptors).  A piece is either a stretch of an input file,
// copied when the output is written, or a block built in memory.  File
// descriptors of header files that many units include (same name, symbol
// count and auxiliary count, merge bit set, no line numbers) are stored once;
// a final link shares equal local-symbol names in one string space that
// starts with an empty string.  Every range an input's file descriptors and
// relative file descriptors name is checked against that input's header
// before anything is merged, so a malformed input fails the merge whole.
//
// The written section (magic 0x7009) is the header, then the tables in the
// header's order, each starting at a multiple of the format's alignment.
#include "tov/ecofflink.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/objpool.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "tov/tov.h"
#include "tov/tovio.h"

namespace {

// A target address moved by a section's displacement: addresses wrap at
// 32 bits, whatever an input's values are.
int32_t wrap_add(int32_t value, int32_t by) {
  // The sum is formed in unsigned arithmetic because signed overflow is undefined in C++:
  // 0x7ffffffc moved by 8 becomes 0x80000004, held as a negative int32_t.
  return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(by));
}

constexpr const char *kModule = "tov/ecofflink";
// Smallest step by which `reserve` enlarges a buffer, so that adding externals one by one does not
// reallocate each time.
constexpr uint32_t kExternalGrowth = 4064;

// Entry constructor handed to both hash tables. It allocates only when no memory was passed in,
// lets the base constructor fill the common part, then sets the fields this file adds.
tov_hash_entry *string_entry_new(tov_hash_entry *memory, tov_hash_table *table,
                                 const char *string) {
  if (memory == nullptr)
    memory = static_cast<tov_hash_entry *>(tov_hash_allocate(table, sizeof(tov_ecoff_string_entry)));
  if (memory == nullptr) return nullptr;
  memory = tov_hash_base_entry_new(memory, table, string);
  if (memory == nullptr) return nullptr;
  auto *e = reinterpret_cast<tov_ecoff_string_entry *>(memory);
  // -1 means no value has been assigned yet. In `fdr_hash` the value becomes an output file index,
  // in `str_hash` an offset in the shared string space; neither is ever negative.
  e->val = -1;
  e->next = nullptr;
  return memory;
}

// Returns zeroed memory that lives until `tov_ecoff_debug_free` destroys the pool. A zero size
// still asks for one byte, so null always means failure and callers need no special case for empty
// tables.
void *pool_alloc(tov_ecoff_accumulation *h, uint64_t size) {
  if (size > UINT32_MAX) {
    tov_set_error(tov_error_no_memory);
    return nullptr;
  }
  void *p = objpool_alloc(h->pool, size ? size_t(size) : 1);
  if (p == nullptr) tov_set_error(tov_error_no_memory);
  else std::memset(p, 0, size_t(size));
  return p;
}

// Queues a stretch of an input without reading it, so the input must stay readable until the list
// is written or copied out. A stretch that begins where the tail ends extends the tail: offset
// 1000 size 40 followed by offset 1040 size 20 becomes one piece of 60 bytes.
bool add_file_piece(tov_ecoff_accumulation *h, tov_ecoff_piece_list *list, tov *input,
                    uint64_t offset, uint32_t size) {
  tov_ecoff_piece *t = list->tail;
  // The length test keeps a joined piece within its 32-bit size; a stretch that would exceed it
  // starts a new piece.
  if (t != nullptr && t->in_file && t->input == input && t->file_offset + t->size == offset &&
      uint64_t(t->size) + size <= UINT32_MAX) {
    t->size += size;
  } else {
    auto *p = static_cast<tov_ecoff_piece *>(pool_alloc(h, sizeof(tov_ecoff_piece)));
    if (p == nullptr) return false;
    p->size = size;
    p->in_file = true;
    p->input = input;
    p->file_offset = offset;
    if (list->tail) list->tail->next = p;
    else list->head = p;
    list->tail = p;
    t = p;
  }
  // The writer allocates one copy buffer of this size, so the length after joining is what counts
  // here, not the stretch just added.
  h->largest_file_piece = std::max(h->largest_file_piece, t->size);
  return true;
}

// Queues a block without copying it, so the caller may still fill it after this call, as the merge
// does with symbols and file descriptors. It is written straight from memory and so leaves
// `largest_file_piece` alone.
bool add_memory_piece(tov_ecoff_accumulation *h, tov_ecoff_piece_list *list, uint8_t *memory,
                      uint32_t size) {
  auto *p = static_cast<tov_ecoff_piece *>(pool_alloc(h, sizeof(tov_ecoff_piece)));
  if (p == nullptr) return false;
  p->size = size;
  p->in_file = false;
  p->memory = memory;
  if (list->tail) list->tail->next = p;
  else list->head = p;
  list->tail = p;
  return true;
}

// A string of a table of `limit` bytes at `offset`, read no further than the
// table's end.
bool bounded_string(const char *table, uint64_t limit, uint64_t offset, std::string *out) {
  // On failure `out` keeps its contents; the callers here pass an empty string and so go on with
  // an empty name.
  if (table == nullptr || offset >= limit) return false;
  const char *s = table + offset;
  const void *nul = std::memchr(s, 0, size_t(limit - offset));
  // A string with no NUL before the table's end is cut there instead of being refused.
  size_t n = nul ? size_t(static_cast<const char *>(nul) - s) : size_t(limit - offset);
  out->assign(s, n);
  return true;
}

// Comparing with `max - base` avoids adding two untrusted values. With max 10, base 8 and count 3
// fails because 3 > 2, while base 10 and count 0 passes as an empty range at the end.
bool range_in(uint64_t base, uint64_t count, uint64_t max) {
  return base <= max && count <= max - base;
}

// OH counters stay below 2^31 so that offsets and sizes stay representable.
bool grow(uint32_t *field, uint64_t by) {
  // The sum is taken in 64 bits and the field is stored only after the limit test, so a refused
  // growth leaves the counter as it was.
  uint64_t v = uint64_t(*field) + by;
  if (v > INT32_MAX) {
    tov_set_error(tov_error_file_too_big);
    return false;
  }
  *field = uint32_t(v);
  return true;
}
// For the signed counter `cbLine`. A negative value reads as more than INT32_MAX when unsigned, so
// it is refused too.
bool grow(int32_t *field, uint64_t by) {
  uint32_t v = uint32_t(*field);
  if (!grow(&v, by)) return false;
  *field = int32_t(v);
  return true;
}

// Always returns false, so that a check can report, set the error and leave in one statement.
// Faults that concern the whole input are reported with index 0.
bool refuse(tov *input, uint32_t fd, const char *what) {
  _tov_error_handler("%B: malformed .mdebug: file descriptor %u: %s", input, fd, what);
  tov_set_error(tov_error_bad_value);
  return false;
}

// Checks every range the input's file and relative file descriptors name
// against its header, before anything is merged.
bool check_input(tov *input, const mips_mdebug_tables *in, const std::vector<tov_ecoff_fdr> &fdrs,
                 const tov_ecoff_codec *swap) {
  const tov_ecoff_symhdr &ih = in->symbolic_header;
  auto present = [](const void *p, uint64_t count) { return count == 0 || p != nullptr; };
  // A table pointer may be null only when its count is zero; the merge then indexes the tables
  // without testing the pointers again. The line table is copied from the file, not from memory,
  // so only the sign of its size matters here.
  if (!present(in->external_sym, ih.isymMax) || !present(in->ss, ih.issMax) ||
      !present(in->external_pdr, ih.ipdMax) || !present(in->external_opt, ih.ioptMax) ||
      !present(in->external_rfd, ih.crfd) || int32_t(ih.cbLine) < 0 ||
      (in->fdr == nullptr && !present(in->external_fdr, ih.ifdMax)))
    return refuse(input, 0, "tables missing");
  for (uint32_t i = 0; i < fdrs.size(); ++i) {
    const tov_ecoff_fdr &f = fdrs[i];
    // Adding 1 requires the name's first byte to lie inside the table: with issBase 10 and rss 5,
    // issMax must be at least 16. The value -1 means no name and is exempt.
    if (f.rss != uint32_t(-1) && !range_in(f.issBase, uint64_t(f.rss) + 1, ih.issMax))
      return refuse(input, i, "file name outside the local strings");
    if (!range_in(f.isymBase, f.csym, ih.isymMax))
      return refuse(input, i, "symbols outside the local symbols");
    // The sign is tested first because a negative count would turn into a huge unsigned one in the
    // range test.
    if (f.cpd < 0 || !range_in(f.ipdFirst, uint64_t(f.cpd), ih.ipdMax))
      return refuse(input, i, "procedures outside the procedure descriptors");
    if (!range_in(f.iauxBase, f.caux, ih.iauxMax))
      return refuse(input, i, "auxiliary entries outside their table");
    if (!range_in(f.ioptBase, f.copt, ih.ioptMax))
      return refuse(input, i, "optimisation records outside their table");
    if (f.cbLine < 0 || f.cbLineOffset < 0 ||
        !range_in(uint32_t(f.cbLineOffset), uint32_t(f.cbLine), uint32_t(ih.cbLine)))
      return refuse(input, i, "line numbers outside their table");
    if (f.cbSs < 0 || !range_in(f.issBase, uint32_t(f.cbSs), ih.issMax))
      return refuse(input, i, "strings outside the local strings");
    // A count of zero or less means the file has no relative descriptors of its own; the merge
    // gives it a replacement range, so its rfdBase is not examined.
    if (int32_t(f.crfd) > 0 && !range_in(f.rfdBase, f.crfd, ih.crfd))
      return refuse(input, i, "relative file descriptors outside their table");
  }
  // The descriptors own disjoint stretches of the tables, so their counts
  // add up to no more than the tables hold; this also keeps the merge's
  // work linear in the input's size.
  uint64_t syms = 0, procs = 0, aux = 0, opts = 0, lines = 0, strings = 0;
  // The single checks cannot see overlap: two descriptors that each claim the same 100 symbols of
  // a 100-symbol table pass alone, but add up to 200 and are refused below. The sums are 64 bits
  // wide so that 32-bit counts cannot wrap them.
  for (const tov_ecoff_fdr &f : fdrs) {
    syms += f.csym;
    procs += uint32_t(f.cpd);
    aux += f.caux;
    opts += f.copt;
    lines += uint32_t(f.cbLine);
    strings += uint32_t(f.cbSs);
  }
  if (syms > ih.isymMax || procs > ih.ipdMax || aux > ih.iauxMax || opts > ih.ioptMax ||
      lines > uint32_t(ih.cbLine) || strings > ih.issMax)
    return refuse(input, 0, "file descriptors overlap in the tables");
  // The merge uses each of these values as an index into its file map, which has ifdMax elements,
  // so none may reach that bound.
  for (uint32_t r = 0; r < ih.crfd; ++r) {
    tov_ecoff_rfd v;
    swap->decode_rfd(input, in->external_rfd + uint64_t(r) * swap->external_rfd_size, &v);
    if (v >= ih.ifdMax) {
      char what[96];
      std::snprintf(what, sizeof what, "relative file index %u outside the %u files", v, ih.ifdMax);
      return refuse(input, r, what);
    }
  }
  return true;
}

}  // namespace

// Creates the state that all merges into one output share. A null `info` counts as a final link.
// Each failure path releases exactly what was made before it and returns null.
tov_ecoff_accumulation *tov_ecoff_debug_init(tov *, mips_mdebug_tables *output_debug,
                                             const tov_ecoff_codec *, tov_link_info *info) {
  auto *h = static_cast<tov_ecoff_accumulation *>(std::calloc(1, sizeof(tov_ecoff_accumulation)));
  if (h == nullptr) {
    tov_set_error(tov_error_no_memory);
    return nullptr;
  }
  h->relocatable = info != nullptr && info->relocatable;
  if (!tov_hash_table_init_with_size(&h->fdr_hash, string_entry_new,
                                     sizeof(tov_ecoff_string_entry), 1021)) {
    std::free(h);
    return nullptr;
  }
  // Only a final link has a string table, so `h->relocatable` must keep its value for the life of
  // `h`: the release code tests it to know whether `str_hash` exists.
  if (!h->relocatable) {
    if (!tov_hash_table_init(&h->str_hash, string_entry_new, sizeof(tov_ecoff_string_entry))) {
      tov_hash_table_release(&h->fdr_hash);
      std::free(h);
      return nullptr;
    }
    // The local string space begins with one empty string.
    output_debug->symbolic_header.issMax = 1;
  }
  h->pool = objpool_create();
  if (h->pool == nullptr) {
    tov_set_error(tov_error_no_memory);
    if (!h->relocatable) tov_hash_table_release(&h->str_hash);
    tov_hash_table_release(&h->fdr_hash);
    std::free(h);
    return nullptr;
  }
  return h;
}

// Merges one input. Everything is validated first; then one pass decides which file descriptors
// survive and gives them output indices, the relative descriptors are renumbered through that map,
// and a second pass queues each surviving file's tables and rewrites its bases. A failure after
// validation, such as lack of memory, leaves the output counts and lists partly advanced.
bool tov_ecoff_debug_accumulate(tov_ecoff_accumulation *h, tov *output,
                                mips_mdebug_tables *out, const tov_ecoff_codec *oswap,
                                tov *input, mips_mdebug_tables *in,
                                const tov_ecoff_codec *iswap, tov_link_info *) {
  tov_ecoff_symhdr &oh = out->symbolic_header;
  const tov_ecoff_symhdr &ih = in->symbolic_header;

  // Section adjustments, by storage class.
  int32_t adjust[32] = {};
  // `adjust` has one slot for each value of the 5-bit storage class, so a symbol's `sc` can index
  // it directly; classes without a section here move by 0. `.rdata` and `.rodata` share a slot,
  // and the later one present sets it.
  static const struct {
    const char *name;
    uint32_t sc;
  } kSections[] = {{".text", ECOFF_SC_TEXT},    {".data", ECOFF_SC_DATA},
                   {".bss", ECOFF_SC_BSS},      {".sdata", ECOFF_SC_SDATA},
                   {".sbss", ECOFF_SC_SBSS},    {".rdata", ECOFF_SC_RDATA},
                   {".rodata", ECOFF_SC_RDATA}, {".init", ECOFF_SC_INIT},
                   {".fini", ECOFF_SC_FINI},    {".rconst", ECOFF_SC_RCONST}};
  for (const auto &s : kSections) {
    tov_section *sec = tov_section_by_name(input, s.name);
    if (sec == nullptr) continue;
    // The displacement is the new address minus the old: an output section at 0x400000, offset
    // 0x200 in it and an input address of 0x100 give 0x400100. A section with no output section
    // counts as placed at base 0.
    uint32_t out_vma = sec->output_section ? sec->output_section->vma : 0;
    adjust[s.sc] = int32_t(out_vma + sec->output_offset - sec->vma);
  }

  // Input file descriptors.
  std::vector<tov_ecoff_fdr> fdrs(ih.ifdMax <= INT32_MAX ? ih.ifdMax : 0);
  // The vector above is built empty for such a count, so an absurd value is refused before any
  // memory is asked for it.
  if (ih.ifdMax > INT32_MAX) return refuse(input, 0, "too many file descriptors");
  // Descriptors that were already decoded are preferred; otherwise the file form is decoded into
  // the local vector. Either way the merge edits copies and leaves the input's own descriptors
  // unchanged.
  if (in->fdr != nullptr) {
    std::copy(in->fdr, in->fdr + ih.ifdMax, fdrs.begin());
  } else if (in->external_fdr != nullptr) {
    for (uint32_t i = 0; i < ih.ifdMax; ++i)
      iswap->decode_fdr(input, in->external_fdr + uint64_t(i) * iswap->external_fdr_size, &fdrs[i]);
  }
  // From here on the ranges of the descriptors are used without further tests, so nothing may be
  // merged before this call.
  if (!check_input(input, in, fdrs, iswap)) return false;

  // The map comes from the input's pool, not from the accumulation's, because it is left in
  // `in->ifdmap` for use after this call. It stays null for an input without files.
  uint32_t *map = nullptr;
  if (ih.ifdMax != 0) {
    map = static_cast<uint32_t *>(tov_pool_zalloc_array(input, ih.ifdMax, sizeof(uint32_t)));
    if (map == nullptr) return false;
  }
  in->ifdmap = map;

  const uint32_t orsz = oswap->external_rfd_size;
  // One block holds two runs: an entry for each input file giving its output index, then the
  // input's own relative descriptors renumbered. Three files and five relative descriptors make
  // eight entries.
  uint64_t rfd_bytes = (uint64_t(ih.ifdMax) + ih.crfd) * orsz;
  auto *rfd_out = static_cast<uint8_t *>(pool_alloc(h, rfd_bytes));
  if (rfd_out == nullptr) return false;
  if (rfd_bytes > UINT32_MAX || !add_memory_piece(h, &h->rfd_list, rfd_out, uint32_t(rfd_bytes)))
    return false;
  uint8_t *rfd_next = rfd_out;

  // First pass: which descriptors are copied, and the file-index map.
  uint32_t copied = 0;
  // `oh.ifdMax` does not move during this pass, so the next copied file will get index `oh.ifdMax
  // + copied`. Each file writes one entry of the first run, whether it is copied or shared.
  for (uint32_t i = 0; i < ih.ifdMax; ++i) {
    tov_ecoff_fdr &f = fdrs[i];
    bool copy = true;
    // Only a named file with the merge bit and no line numbers may be shared. The key is the name
    // with both counts in hexadecimal: `stdio.h` with 26 symbols and 4 auxiliary entries gives
    // `stdio.h 1a 4`.
    if (f.cbLine == 0 && f.rss != uint32_t(-1) && f.fMerge) {
      std::string name;
      bounded_string(in->ss, ih.issMax, uint64_t(f.issBase) + f.rss, &name);
      char counts[40];
      std::snprintf(counts, sizeof counts, " %lx %lx", (unsigned long)f.csym,
                    (unsigned long)f.caux);
      name += counts;
      auto *e = reinterpret_cast<tov_ecoff_string_entry *>(
          tov_hash_lookup(&h->fdr_hash, name.c_str(), true, true));
      if (e == nullptr) return false;
      // A value is present when an earlier input, or an earlier file of this same input, had the
      // same key; this file then maps to that copy and adds no tables.
      if (e->val != -1) {
        map[i] = uint32_t(e->val);
        tov_ecoff_rfd v = map[i];
        oswap->encode_rfd(output, &v, rfd_next);
        rfd_next += orsz;
        copy = false;
      } else {
        // Records the index before the file is actually stored; the second pass visits files in
        // the same order, so the prediction holds.
        e->val = int32_t(oh.ifdMax + copied);
      }
    }
    if (copy) {
      map[i] = oh.ifdMax + copied;
      tov_ecoff_rfd v = map[i];
      oswap->encode_rfd(output, &v, rfd_next);
      rfd_next += orsz;
      ++copied;
    }
  }

  // The input's relative file descriptors, through the map.
  uint32_t new_rfd_base = oh.crfd;
  // The count grows in two steps so that each run's start is known. With crfd 10 before and three
  // input files, the per-file run starts at 10 and the renumbered run at 13.
  if (!grow(&oh.crfd, ih.ifdMax)) return false;
  for (uint32_t r = 0; r < ih.crfd; ++r) {
    tov_ecoff_rfd v;
    iswap->decode_rfd(input, in->external_rfd + uint64_t(r) * iswap->external_rfd_size, &v);
    v = map[v];  // checked against ifdMax above
    oswap->encode_rfd(output, &v, rfd_next);
    rfd_next += orsz;
  }
  uint32_t old_rfd_base = oh.crfd;
  if (!grow(&oh.crfd, ih.crfd)) return false;

  const uint32_t ofsz = oswap->external_fdr_size;
  // Only surviving files get a descriptor. The block is queued now and filled at the end of each
  // turn of the second pass.
  uint64_t fdr_bytes = uint64_t(copied) * ofsz;
  auto *fdr_out = static_cast<uint8_t *>(pool_alloc(h, fdr_bytes));
  if (fdr_out == nullptr || fdr_bytes > UINT32_MAX ||
      !add_memory_piece(h, &h->fdr_list, fdr_out, uint32_t(fdr_bytes)))
    return false;
  if (ih.ifdMax == 0) return true;
  uint8_t *fdr_next = fdr_out;

  // Procedure and optimisation records can be copied from the input as raw bytes only when both
  // objects use the same header byte order.
  const bool same_order = output->target->header_byte_order == input->target->header_byte_order;
  const uint32_t issz = iswap->external_sym_size, ossz = oswap->external_sym_size;
  for (uint32_t i = 0; i < ih.ifdMax; ++i) {
    // A surviving file's index equals `oh.ifdMax` when its turn comes, because the count rises by
    // one per stored file. If files map to 5, 6 and 6, the count is 7 at the third, and 6 < 7
    // marks it as shared.
    if (map[i] < oh.ifdMax) continue;  // merged into an earlier copy
    tov_ecoff_fdr f = fdrs[i];
    f.adr = wrap_add(f.adr, adjust[ECOFF_SC_TEXT]);

    // Local symbols.
    uint64_t sym_bytes = uint64_t(f.csym) * ossz;
    auto *sym_out = static_cast<uint8_t *>(pool_alloc(h, sym_bytes));
    if (sym_out == nullptr || sym_bytes > UINT32_MAX ||
        !add_memory_piece(h, &h->sym_list, sym_out, uint32_t(sym_bytes)))
      return false;
    bool fname_found = false;
    for (uint32_t j = 0; j < f.csym; ++j) {
      tov_ecoff_symr s;
      iswap->decode_symr(input, in->external_sym + (uint64_t(f.isymBase) + j) * issz, &s);
      TOV_ASSERT(kModule, s.sc != ECOFF_SC_COMMON && s.sc != ECOFF_SC_SCOMMON);
      // Only these symbol kinds have their value moved as an address; the value of others, for
      // example ECOFF_ST_LOCAL, is kept as it is.
      switch (s.st) {
        case ECOFF_ST_GLOBAL: case ECOFF_ST_STATIC: case ECOFF_ST_LABEL:
        case ECOFF_ST_PROC: case ECOFF_ST_STATICPROC:
          s.value = wrap_add(s.value, adjust[s.sc]);
          break;
        case ECOFF_ST_NIL:
          // A stab keeps its value. An index of 0x8f324 masked with 0xfff00 gives 0x8f300 and so
          // marks a stab; any other index leaves an ordinary symbol, whose value moves with its
          // section.
          if ((s.index & ECOFF_STAB_MASK) != ECOFF_STAB_CODE) s.value = wrap_add(s.value, adjust[s.sc]);
          break;
        default:
          break;
      }
      // In a relocatable link the symbol offsets stay relative to the file's strings, which are
      // copied whole further down, so only a final link rewrites `iss`.
      if (!h->relocatable) {
        // The first symbol that uses the file name's offset reveals where that name lands in the
        // shared space; `rss` is then set to the same place.
        bool is_fname = !fname_found && s.iss == f.rss;
        if (is_fname) fname_found = true;
        std::string name;
        bounded_string(in->ss, ih.issMax, uint64_t(f.issBase) + s.iss, &name);
        // Offset 0 is the empty string that begins the space, so empty names are not hashed and
        // never enter the chain.
        if (name.empty()) {
          s.iss = 0;
        } else {
          auto *e = reinterpret_cast<tov_ecoff_string_entry *>(
              tov_hash_lookup(&h->str_hash, name.c_str(), true, true));
          if (e == nullptr) return false;
          // A new name takes the current end of the space and joins the chain. The writer emits
          // the chain in this order, which is what makes the offsets true: `main` gets 1, and the
          // next new name gets 6 after its five bytes.
          if (e->val == -1) {
            e->val = int32_t(oh.issMax);
            if (!grow(&oh.issMax, name.size() + 1)) return false;
            if (h->ss_hash_end) h->ss_hash_end->next = e;
            else h->ss_hash = e;
            h->ss_hash_end = e;
          }
          s.iss = uint32_t(e->val);
        }
        if (is_fname) f.rss = s.iss;
      }
      oswap->encode_symr(output, &s, sym_out + uint64_t(j) * ossz);
    }
    // The old count is the file's first output symbol, so it must be stored before the count
    // grows. The bases below follow the same order.
    f.isymBase = oh.isymMax;
    if (!grow(&oh.isymMax, f.csym)) return false;

    if (f.cbLine != 0) {
      // The descriptor's line offset is relative to the line table, while the header's is a
      // position in the input file; their sum is where the bytes are read. In the output
      // descriptor the offset is relative to the merged table again.
      if (!add_file_piece(h, &h->line_list, input, uint64_t(uint32_t(ih.cbLineOffset)) + uint32_t(f.cbLineOffset),
                          uint32_t(f.cbLine)))
        return false;
      f.ilineBase = oh.ilineMax;
      f.cbLineOffset = oh.cbLine;
      if (!grow(&oh.ilineMax, f.cline) || !grow(&oh.cbLine, uint32_t(f.cbLine))) return false;
    }
    if (f.caux > 0) {
      // Auxiliary entries are 4 bytes each and are copied raw whatever the byte orders; the
      // codec's converters for them take the byte order as an argument rather than from the
      // object.
      if (!add_file_piece(h, &h->aux_list, input,
                          uint64_t(uint32_t(ih.cbAuxOffset)) + uint64_t(f.iauxBase) * 4,
                          f.caux * 4))
        return false;
      f.iauxBase = oh.iauxMax;
      if (!grow(&oh.iauxMax, f.caux)) return false;
    }
    if (h->relocatable) {
      if (f.cbSs != 0) {
        if (!add_file_piece(h, &h->ss_list, input,
                            uint64_t(uint32_t(ih.cbSsOffset)) + f.issBase, uint32_t(f.cbSs)))
          return false;
        f.issBase = oh.issMax;
        if (!grow(&oh.issMax, uint32_t(f.cbSs))) return false;
      }
    } else {
      // Symbols now hold offsets from the start of the shared space, so the base is 0, and the
      // size covers the space as filled so far, which includes all names of this file's symbols.
      f.issBase = 0;
      f.cbSs = int32_t(oh.issMax);
    }

    const uint32_t cpd = uint32_t(f.cpd);
    if (same_order) {
      TOV_ASSERT(kModule, oswap->external_pdr_size == iswap->external_pdr_size);
      // Stretches of successive files that adjoin in the input collapse into one piece here. The
      // records need no renumbering for their symbol index, which counts from the file's isymBase.
      if (cpd > 0 &&
          !add_file_piece(h, &h->pdr_list, input,
                          uint64_t(uint32_t(ih.cbPdOffset)) + uint64_t(f.ipdFirst) * iswap->external_pdr_size,
                          cpd * iswap->external_pdr_size))
        return false;
      TOV_ASSERT(kModule, oswap->external_opt_size == iswap->external_opt_size);
      if (f.copt > 0 &&
          !add_file_piece(h, &h->opt_list, input,
                          uint64_t(uint32_t(ih.cbOptOffset)) + uint64_t(f.ioptBase) * iswap->external_opt_size,
                          f.copt * iswap->external_opt_size))
        return false;
    } else {
      // With different byte orders each record is decoded from the input and encoded again for the
      // output; no field is altered on the way.
      uint64_t pbytes = uint64_t(cpd) * oswap->external_pdr_size;
      auto *pout = static_cast<uint8_t *>(pool_alloc(h, pbytes));
      if (pout == nullptr || !add_memory_piece(h, &h->pdr_list, pout, uint32_t(pbytes))) return false;
      for (uint32_t k = 0; k < cpd; ++k) {
        tov_ecoff_pdr p;
        iswap->decode_pdr(input, in->external_pdr + (uint64_t(f.ipdFirst) + k) * iswap->external_pdr_size, &p);
        oswap->encode_pdr(output, &p, pout + uint64_t(k) * oswap->external_pdr_size);
      }
      uint64_t obytes = uint64_t(f.copt) * oswap->external_opt_size;
      auto *oout = static_cast<uint8_t *>(pool_alloc(h, obytes));
      if (oout == nullptr || obytes > UINT32_MAX ||
          !add_memory_piece(h, &h->opt_list, oout, uint32_t(obytes)))
        return false;
      for (uint32_t k = 0; k < f.copt; ++k) {
        tov_ecoff_optr o;
        iswap->decode_optr(input, in->external_opt + (uint64_t(f.ioptBase) + k) * iswap->external_opt_size, &o);
        oswap->encode_optr(output, &o, oout + uint64_t(k) * oswap->external_opt_size);
      }
    }
    f.ipdFirst = uint16_t(oh.ipdMax);
    if (!grow(&oh.ipdMax, cpd)) return false;
    f.ioptBase = oh.ioptMax;
    if (!grow(&oh.ioptMax, f.copt)) return false;

    // A file without relative descriptors used the input's file indices directly. It now gets the
    // per-file run, whose entry k holds the output index of input file k, so those indices keep
    // working. Otherwise its base shifts into the renumbered run: base 2 becomes 15 when that run
    // starts at 13.
    if (int32_t(f.crfd) <= 0) {
      f.rfdBase = new_rfd_base;
      f.crfd = ih.ifdMax;
    } else {
      f.rfdBase += old_rfd_base;
    }
    // This comes last because the fields above are rewritten step by step. Raising the count
    // afterwards keeps it equal to the index planned for the next surviving file.
    oswap->encode_fdr(output, &f, fdr_next);
    fdr_next += ofsz;
    ++oh.ifdMax;
  }
  return true;
}

namespace {

// Grows a heap buffer [*start, *end) of which `used` bytes hold data so that
// it holds at least `wanted` bytes.
bool reserve(char **start, char **end, uint64_t used, uint64_t wanted) {
  uint64_t have = *start ? uint64_t(*end - *start) : 0;
  if (wanted <= have) return true;
  // The buffer grows by the shortfall or by 4064 bytes, whichever is more: from empty, 10 bytes
  // wanted give 4064; from 4064, 10000 wanted give exactly 10000.
  uint64_t size = have + std::max<uint64_t>(wanted - have, kExternalGrowth);
  if (size > INT32_MAX) {
    tov_set_error(tov_error_file_too_big);
    return false;
  }
  // If realloc fails, the old block is still valid and `*start` still points to it, so the data is
  // kept and is freed by its owner.
  char *p = static_cast<char *>(std::realloc(*start, size_t(size)));
  if (p == nullptr) {
    tov_set_error(tov_error_no_memory);
    return false;
  }
  // Clears all bytes past the data, including old capacity that was never used.
  std::memset(p + used, 0, size_t(size - used));
  *start = p;
  *end = p + size;
  return true;
}

// Division rather than a mask, so the alignment need not be a power of two; 13 aligned to 4 gives
// 16, and an alignment of 0 or 1 changes nothing.
uint32_t align_up(uint32_t v, uint32_t a) { return a <= 1 ? v : (v + a - 1) / a * a; }

// Rounds the byte counts up to the alignment, zero-filling the external
// strings' padding (the buffer keeps room for it).
void align_counts(mips_mdebug_tables *d, const tov_ecoff_codec *swap) {
  tov_ecoff_symhdr &h = d->symbolic_header;
  uint32_t a = swap->debug_align;
  // These roundings must match the padding that the writer adds after each table, or the header's
  // offsets would drift from the bytes. Repeating them on rounded counts changes nothing, so both
  // sizing and writing may call this function.
  h.cbLine = int32_t(align_up(uint32_t(h.cbLine), a));
  h.issMax = align_up(h.issMax, a);
  uint32_t ext = align_up(h.issExtMax, a);
  if (d->ssext != nullptr && ext != h.issExtMax &&
      uint64_t(ext) <= uint64_t(d->ssext_end - d->ssext))
    std::memset(d->ssext + h.issExtMax, 0, ext - h.issExtMax);
  h.issExtMax = ext;
  // This counts 4-byte entries, not bytes, so the alignment is divided first: with 8-byte
  // alignment the count becomes even. The relative descriptors below are treated likewise.
  h.iauxMax = align_up(h.iauxMax, a / 4);
  h.crfd = align_up(h.crfd, a / swap->external_rfd_size);
}

}  // namespace

// Appends one external symbol and its name. Both buffers are enlarged before anything is stored,
// so a failure leaves the counts unchanged. The caller's `esym` is modified: its name offset is
// set here.
bool tov_ecoff_debug_one_external(tov *output, mips_mdebug_tables *d, const tov_ecoff_codec *swap,
                                  const char *name, tov_ecoff_extr *esym) {
  tov_ecoff_symhdr &h = d->symbolic_header;
  const uint64_t n = std::strlen(name);
  // Room for the name, its NUL and the alignment padding written later.
  uint64_t wanted_ss = uint64_t(h.issExtMax) + n + 1 + (swap->debug_align - 1);
  if (!reserve(&d->ssext, &d->ssext_end, h.issExtMax, wanted_ss)) return false;
  const uint64_t esz = swap->external_ext_size;
  // `reserve` works on char pointers, so the record buffer passes through two locals that are
  // stored back only on success; on failure the originals are still right.
  char *xs = reinterpret_cast<char *>(d->external_ext);
  char *xe = reinterpret_cast<char *>(d->external_ext_end);
  if (!reserve(&xs, &xe, uint64_t(h.iextMax) * esz, (uint64_t(h.iextMax) + 1) * esz)) return false;
  d->external_ext = reinterpret_cast<uint8_t *>(xs);
  d->external_ext_end = reinterpret_cast<uint8_t *>(xe);

  // The name goes to the current end of the external strings, so the offset must be taken before
  // issExtMax moves on.
  esym->asym.iss = h.issExtMax;
  swap->encode_extr(output, esym, d->external_ext + uint64_t(h.iextMax) * esz);
  ++h.iextMax;
  std::memcpy(d->ssext + h.issExtMax, name, size_t(n) + 1);
  h.issExtMax += uint32_t(n + 1);
  return true;
}

// Rounds the counts as a side effect and then adds up the tables the writer places. Externals have
// to be added before this call for the size to include them.
uint32_t tov_ecoff_debug_size(tov *, mips_mdebug_tables *d, const tov_ecoff_codec *swap) {
  align_counts(d, swap);
  const tov_ecoff_symhdr &h = d->symbolic_header;
  uint64_t size = swap->external_hdr_size + uint64_t(uint32_t(h.cbLine)) +
                  uint64_t(h.idnMax) * swap->external_dnr_size +
                  uint64_t(h.ipdMax) * swap->external_pdr_size +
                  uint64_t(h.isymMax) * swap->external_sym_size +
                  uint64_t(h.ioptMax) * swap->external_opt_size + uint64_t(h.iauxMax) * 4 +
                  h.issMax + h.issExtMax + uint64_t(h.ifdMax) * swap->external_fdr_size +
                  uint64_t(h.crfd) * swap->external_rfd_size +
                  uint64_t(h.iextMax) * swap->external_ext_size;
  // A total beyond 32 bits is reported as the largest value instead of wrapping round to a small,
  // plausible one.
  return size > UINT32_MAX ? UINT32_MAX : uint32_t(size);
}

namespace {

// Writes sequentially at the output's current position. `copy` must be set, with room for the
// largest file piece, before `list` meets a piece that lies in an input.
struct writer {
  tov *output;
  uint32_t align;
  uint8_t *copy;
  bool put(const void *p, uint64_t n) {
    if (n == 0) return true;
    if (tov_write_bytes(p, int64_t(n), output) != int64_t(n)) {
      // A short write may leave no error recorded, so one is set in that case; an error that is
      // already there is kept.
      if (tov_get_error() == tov_error_no_error) tov_set_error(tov_error_system_call);
      return false;
    }
    return true;
  }
  // Pads by the table's length, not by the file position: 13 bytes at alignment 4 need 3 zeros.
  // The array limits the supported alignment to 16.
  bool pad(uint64_t written) {
    static const uint8_t zeros[16] = {};
    uint64_t r = align ? written % align : 0;
    return r == 0 || put(zeros, align - r);
  }
  bool list(const tov_ecoff_piece_list &l) {
    uint64_t total = 0;
    for (const tov_ecoff_piece *p = l.head; p; p = p->next) {
      if (p->in_file) {
        // Each piece seeks for itself, since successive pieces may come from different inputs or
        // from distant places in one.
        if (tov_file_seek(p->input, int64_t(p->file_offset), 0) != 0) return false;
        if (tov_read_bytes(copy, p->size, p->input) != int64_t(p->size)) {
          tov_set_error(tov_error_file_truncated);
          return false;
        }
        if (!put(copy, p->size)) return false;
      } else if (!put(p->memory, p->size)) {
        return false;
      }
      total += p->size;
    }
    // Padding follows the whole list, never a single piece, because the descriptors' offsets
    // assume that the pieces adjoin.
    return pad(total);
  }
};

}  // namespace

// Writes the finished section at file position `where`. All offsets are computed first, then
// header and tables are written in one run without seeking in the output, so the order and lengths
// below must agree with the `place` calls. The inputs behind file pieces must still be readable.
bool tov_ecoff_write_accumulated_debug(tov_ecoff_accumulation *h, tov *output,
                                       mips_mdebug_tables *d, const tov_ecoff_codec *swap,
                                       tov_link_info *, uint64_t where) {
  align_counts(d, swap);
  tov_ecoff_symhdr &hdr = d->symbolic_header;
  if (tov_file_seek(output, int64_t(where), 0) != 0) return false;
  hdr.magic = int16_t(swap->sym_magic);
  uint64_t pos = where + swap->external_hdr_size;
  // Assigns the next free position to a table; an empty one gets offset 0 and takes no room. With
  // the section at 0x1000 and a 96-byte header, 8 bytes of line numbers go to 0x1060 and the next
  // table to 0x1068.
  auto place = [&pos](int32_t *offset, uint64_t count, uint64_t size) {
    *offset = count == 0 ? 0 : int32_t(pos);
    pos += count * size;
  };
  place(&hdr.cbLineOffset, uint32_t(hdr.cbLine), 1);
  place(&hdr.cbDnOffset, hdr.idnMax, swap->external_dnr_size);
  place(&hdr.cbPdOffset, hdr.ipdMax, swap->external_pdr_size);
  place(&hdr.cbSymOffset, hdr.isymMax, swap->external_sym_size);
  place(&hdr.cbOptOffset, hdr.ioptMax, swap->external_opt_size);
  place(&hdr.cbAuxOffset, hdr.iauxMax, 4);
  place(&hdr.cbSsOffset, hdr.issMax, 1);
  place(&hdr.cbSsExtOffset, hdr.issExtMax, 1);
  place(&hdr.cbFdOffset, hdr.ifdMax, swap->external_fdr_size);
  place(&hdr.cbRfdOffset, hdr.crfd, swap->external_rfd_size);
  place(&hdr.cbExtOffset, hdr.iextMax, swap->external_ext_size);
  // The offsets above were narrowed to 32 bits without a test; this one check of the final
  // position covers them all, before any byte is written.
  if (pos > INT32_MAX) {
    tov_set_error(tov_error_file_too_big);
    return false;
  }
  std::vector<uint8_t> raw(swap->external_hdr_size);
  swap->encode_symhdr(output, &hdr, raw.data());

  writer w{output, swap->debug_align, nullptr};
  if (!w.put(raw.data(), raw.size())) return false;
  // One buffer serves every file piece in turn; at least one byte is allocated so that it is never
  // empty.
  std::vector<uint8_t> copy(h->largest_file_piece ? h->largest_file_piece : 1);
  w.copy = copy.data();

  if (!w.list(h->line_list) || !w.list(h->pdr_list) || !w.list(h->sym_list) ||
      !w.list(h->opt_list) || !w.list(h->aux_list))
    return false;

  if (h->relocatable) {
    TOV_ASSERT(kModule, h->ss_hash == nullptr);
    if (!w.list(h->ss_list)) return false;
  } else {
    // A final link never queues string stretches: its strings are the hash chain, written after
    // the empty string that takes offset 0. The first chained name must therefore have offset 1.
    TOV_ASSERT(kModule, h->ss_list.head == nullptr);
    uint64_t total = 1;
    if (!w.put("", 1)) return false;
    TOV_ASSERT(kModule, h->ss_hash == nullptr || h->ss_hash->val == 1);
    for (tov_ecoff_string_entry *e = h->ss_hash; e; e = e->next) {
      uint64_t n = std::strlen(e->root.string) + 1;
      if (!w.put(e->root.string, n)) return false;
      total += n;
    }
    // The total equals issMax before rounding, so this padding brings the table to the rounded
    // count in the header.
    if (!w.pad(total)) return false;
  }

  if (hdr.issExtMax != 0) {
    // The count was rounded up, so the buffer must hold the padding as well as the names;
    // `tov_ecoff_debug_one_external` reserves that room.
    if (d->ssext == nullptr || uint64_t(d->ssext_end - d->ssext) < hdr.issExtMax) {
      tov_set_error(tov_error_bad_value);
      return false;
    }
    if (!w.put(d->ssext, hdr.issExtMax) || !w.pad(hdr.issExtMax)) return false;
  }
  if (!w.list(h->fdr_list) || !w.list(h->rfd_list)) return false;

  // Compares the real file position with the planned one, which exposes any earlier table whose
  // length differs from its count. Without externals the offset is 0 and there is nothing to
  // compare.
  TOV_ASSERT(kModule, hdr.cbExtOffset == 0 || tov_file_position(output) == hdr.cbExtOffset);
  uint64_t ext_bytes = uint64_t(hdr.iextMax) * swap->external_ext_size;
  if (ext_bytes != 0) {
    if (d->external_ext == nullptr || uint64_t(d->external_ext_end - d->external_ext) < ext_bytes) {
      tov_set_error(tov_error_bad_value);
      return false;
    }
    if (!w.put(d->external_ext, ext_bytes)) return false;
  }
  return true;
}

// Accepts null. Destroying the pool frees the pieces and every block built in memory, so no list
// may be used afterwards; the output's tables and the inputs' file maps are not touched.
void tov_ecoff_debug_free(tov_ecoff_accumulation *h, tov *, mips_mdebug_tables *,
                          const tov_ecoff_codec *, tov_link_info *) {
  if (h == nullptr) return;
  tov_hash_table_release(&h->fdr_hash);
  if (!h->relocatable) tov_hash_table_release(&h->str_hash);
  objpool_destroy(h->pool);
  std::free(h);
}

namespace {

// Gathers a list into memory as `writer::list` does into the file, but without padding. The buffer
// must have room for the sum of the piece sizes, which is not checked here.
bool copy_list(const tov_ecoff_piece_list &l, uint8_t *buffer) {
  for (const tov_ecoff_piece *p = l.head; p; p = p->next) {
    if (p->in_file) {
      if (tov_file_seek(p->input, int64_t(p->file_offset), 0) != 0 ||
          tov_read_bytes(buffer, p->size, p->input) != int64_t(p->size))
        return false;
    } else {
      std::memcpy(buffer, p->memory, p->size);
    }
    buffer += p->size;
  }
  return true;
}

}  // namespace

// Delivers the merged procedure descriptors in the output's file form; the buffer needs ipdMax
// records of room.
bool tov_ecoff_get_procedures(tov_ecoff_accumulation *h, uint8_t *buffer) {
  return copy_list(h->pdr_list, buffer);
}

// Delivers the merged local symbols in file form; the buffer needs isymMax records of room.
bool tov_ecoff_get_symbols(tov_ecoff_accumulation *h, uint8_t *buffer) {
  return copy_list(h->sym_list, buffer);
}

// Rebuilds the final link's string space: the empty string at 0, then the chain in offset order,
// so symbols' `iss` values index the result directly. In a relocatable link the chain is empty and
// just the single zero byte is stored.
bool tov_ecoff_get_strings(tov_ecoff_accumulation *h, uint8_t *buffer) {
  *buffer++ = 0;
  for (tov_ecoff_string_entry *e = h->ss_hash; e; e = e->next) {
    size_t n = std::strlen(e->root.string) + 1;
    std::memcpy(buffer, e->root.string, n);
    buffer += n;
  }
  return true;
}

// ---------------------------------------------------------------------
// Source lookup.

namespace {

// The NUL-terminated string at `offset` of a table of `limit` bytes, or null
// when it starts or ends outside the table.
const char *table_string(const char *table, uint64_t limit, uint64_t offset) {
  if (table == nullptr || offset >= limit) return nullptr;
  // Unlike `bounded_string`, an unterminated string is refused, because the pointer is handed out
  // as a C string.
  if (std::memchr(table + offset, 0, size_t(limit - offset)) == nullptr) return nullptr;
  return table + offset;
}

// Name offsets in symbols and descriptors count from the file's own first string; the sum is 64
// bits wide so it cannot wrap back into the table.
const char *local_name(const mips_mdebug_tables *d, const tov_ecoff_fdr *f, uint32_t iss) {
  return table_string(d->ss, d->symbolic_header.issMax, uint64_t(f->issBase) + iss);
}

// Takes an index into the whole symbol table, not one relative to a file, and refuses one past the
// end, so callers may pass sums they have not checked.
bool local_symbol(tov *file, const mips_mdebug_tables *d, const tov_ecoff_codec *swap,
                  uint64_t i, tov_ecoff_symr *s) {
  if (d->external_sym == nullptr || i >= d->symbolic_header.isymMax) return false;
  swap->decode_symr(file, d->external_sym + i * swap->external_sym_size, s);
  return true;
}

// Prepares the index for lookups once per object: decodes the descriptors if nobody has, then
// sorts the files that have procedures by address. Both arrays come from the file's pool, and the
// cache is set only on success, so a failed build is tried again.
bool build_sorted_files(tov *file, mips_mdebug_tables *d, const tov_ecoff_codec *swap,
                        tov_ecoff_line_cache *c) {
  const tov_ecoff_symhdr &h = d->symbolic_header;
  if (d->fdr == nullptr) {
    if (h.ifdMax == 0 || d->external_fdr == nullptr) return false;
    d->fdr = static_cast<tov_ecoff_fdr *>(tov_pool_zalloc_array(file, h.ifdMax, sizeof(tov_ecoff_fdr)));
    if (d->fdr == nullptr) return false;
    for (uint32_t i = 0; i < h.ifdMax; ++i)
      swap->decode_fdr(file, d->external_fdr + uint64_t(i) * swap->external_fdr_size, &d->fdr[i]);
  }
  // Files own disjoint stretches of the procedure table: a lookup examines
  // every file's procedures, which must not add up to more than the table.
  uint32_t n = 0;
  uint64_t procedures = 0;
  for (uint32_t i = 0; i < h.ifdMax; ++i) {
    n += d->fdr[i].cpd != 0;
    // A negative count adds nothing to the sum; such a file still enters the index, and
    // `lookup_ecoff` passes over it.
    procedures += d->fdr[i].cpd > 0 ? uint32_t(d->fdr[i].cpd) : 0;
  }
  if (procedures > h.ipdMax) return false;
  // At least one element is requested, so `sorted_fdrs` is non-null once built, even without
  // files; that is how `lookup_uncached` recognises a finished index.
  auto *t = static_cast<tov_ecoff_file_base *>(
      tov_pool_zalloc_array(file, n ? n : 1, sizeof(tov_ecoff_file_base)));
  if (t == nullptr) return false;
  n = 0;
  // The condition must be the same as in the counting loop, which fixed the array's size.
  for (uint32_t i = 0; i < h.ifdMax; ++i)
    if (d->fdr[i].cpd != 0) t[n++] = {uint32_t(d->fdr[i].adr), &d->fdr[i]};
  // A stable sort keeps files with equal addresses in table order, and `lookup_uncached` relies on
  // that to choose the first of them.
  std::stable_sort(t, t + n, [](const tov_ecoff_file_base &a, const tov_ecoff_file_base &b) {
    return a.base < b.base;
  });
  c->sorted_fdrs = t;
  c->sorted_count = n;
  return true;
}

// The ECOFF (not stabs) answer: the nearest procedure entry at or below X
// over every file, then the line-number walk of that procedure.
bool lookup_ecoff(tov *file, mips_mdebug_tables *d, const tov_ecoff_codec *swap,
                  tov_ecoff_line_cache *c, uint32_t x) {
  const tov_ecoff_symhdr &h = d->symbolic_header;
  c->filename = c->functionname = nullptr;
  c->line_num = 0;
  const tov_ecoff_fdr *best_fdr = nullptr;
  tov_ecoff_pdr best_pdr{};
  uint32_t best_entry = 0, best_dist = 0;
  // All files are searched, not just the one with the nearest base address, since another file may
  // hold a closer procedure.
  for (uint32_t k = 0; k < c->sorted_count; ++k) {
    const tov_ecoff_fdr *f = c->sorted_fdrs[k].fdr;
    if (f->cpd < 0 || !range_in(f->ipdFirst, uint32_t(f->cpd), h.ipdMax) || d->external_pdr == nullptr)
      continue;
    bool have = false;
    tov_ecoff_pdr fp{};
    uint32_t fentry = 0, fdist = 0;
    for (int32_t j = 0; j < f->cpd; ++j) {
      tov_ecoff_pdr p;
      swap->decode_pdr(file, d->external_pdr + (uint64_t(f->ipdFirst) + j) * swap->external_pdr_size, &p);
      // With the `prof` bit set the entry counts as lying 16 bytes before the recorded address:
      // 0x1010 becomes 0x1000.
      uint32_t entry = uint32_t(p.adr) - (p.prof ? 16 : 0);
      if (x < entry) continue;
      // The strict comparison makes the first of several procedures with the same entry win; the
      // choice between files below follows the same rule.
      if (!have || x - entry < fdist) {
        have = true;
        fp = p;
        fentry = entry;
        fdist = x - entry;
      }
    }
    if (have && (best_fdr == nullptr || fdist < best_dist)) {
      best_fdr = f;
      best_pdr = fp;
      best_entry = fentry;
      best_dist = fdist;
    }
  }
  if (best_fdr == nullptr) return false;
  const tov_ecoff_fdr *f = best_fdr;

  // Line numbers, within the file's own stretch of the line table.
  int64_t line = best_pdr.lnLow;
  // If any of these ranges fails, the walk is skipped and the answer stays at the procedure's
  // lowest line, lnLow.
  if (d->line != nullptr && f->cbLineOffset >= 0 && f->cbLine >= 0 &&
      range_in(uint32_t(f->cbLineOffset), uint32_t(f->cbLine), uint32_t(h.cbLine)) &&
      best_pdr.cbLineOffset >= 0 && best_pdr.cbLineOffset <= f->cbLine) {
    const uint8_t *p = d->line + f->cbLineOffset + best_pdr.cbLineOffset;
    const uint8_t *end = d->line + f->cbLineOffset + f->cbLine;
    uint32_t off = x - best_entry;
    while (p < end) {
      uint8_t b = *p++;
      // The high nibble is a signed 4-bit step, so 0xf means -1; the low nibble holds the run
      // length less one.
      int32_t delta = (b >> 4) >= 8 ? int32_t(b >> 4) - 16 : int32_t(b >> 4);
      uint32_t count = (b & 0xf) + 1u;
      // A step of -8 is an escape: the real step follows as two bytes, high byte first. 0x80 0x01
      // 0x2c means a step of 300 for one instruction.
      if ((b >> 4) == 8) {
        if (end - p < 2) break;
        delta = int16_t(uint16_t(p[0] << 8 | p[1]));
        p += 2;
      }
      line += delta;
      if (off < count * 4) {
        // The caller set `stop` to the looked-up address, so this moves it to the end of the run,
        // and later queries up to there are answered from the cache.
        c->stop += count * 4 - off;
        break;
      }
      off -= count * 4;
    }
  }

  // In a file without a name the procedure's `isym` indexes the external symbols; otherwise it
  // counts from the file's first local symbol.
  if (f->rss == uint32_t(-1)) {
    if (best_pdr.isym != uint32_t(-1) && d->external_ext != nullptr && best_pdr.isym < h.iextMax) {
      tov_ecoff_extr e;
      swap->decode_extr(file, d->external_ext + uint64_t(best_pdr.isym) * swap->external_ext_size, &e);
      c->functionname = table_string(d->ssext, h.issExtMax, e.asym.iss);
    }
  } else {
    c->filename = local_name(d, f, f->rss);
    tov_ecoff_symr s;
    if (local_symbol(file, d, swap, uint64_t(f->isymBase) + best_pdr.isym, &s))
      c->functionname = local_name(d, f, s.iss);
  }
  c->line_num = line == ECOFF_LINE_NIL ? 0 : uint32_t(line);
  return true;
}

// The stab types N_FUN, N_SO and N_SOL: a function, a main source file and an included source
// file.
constexpr uint32_t kStabFun = 0x24, kStabSo = 0x64, kStabSol = 0x84;

// Returns the stab type, or 0 for an ordinary symbol: index 0x8f364 gives 0x64.
uint32_t stab_code(const tov_ecoff_symr &s) {
  return (s.index & ECOFF_STAB_MASK) == ECOFF_STAB_CODE ? s.index - ECOFF_STAB_CODE : 0;
}

// A stabs-in-ECOFF file: the nearest function and line label at or below X.
bool lookup_stabs(tov *file, mips_mdebug_tables *d, const tov_ecoff_codec *swap,
                  tov_ecoff_line_cache *c, const tov_ecoff_fdr *f, uint32_t x) {
  const char *main_file = nullptr, *current = nullptr, *directory = nullptr;
  const char *function = nullptr, *line_file = nullptr;
  uint32_t low_func = 0, low_line = 0, line = 0;
  bool line_past = false, func_past = false, found_line = false;
  // The walk starts at the third symbol, past the `@stabs` marker that the caller found in second
  // place.
  uint64_t first = uint64_t(f->isymBase) + 2, last = uint64_t(f->isymBase) + f->csym;
  last = std::min<uint64_t>(last, d->symbolic_header.isymMax);
  // Stops early once both a function and a line label beyond X have been met, which takes the
  // stabs to be in rising address order.
  for (uint64_t i = first; i < last && !(line_past && func_past); ++i) {
    tov_ecoff_symr s;
    if (!local_symbol(file, d, swap, i, &s)) break;
    uint32_t code = stab_code(s);
    uint32_t value = uint32_t(s.value);
    if (code == kStabSo) {
      main_file = current = local_name(d, f, s.iss);
      tov_ecoff_symr next;
      // Two N_SO stabs in a row give the directory and then the file, so the second is consumed
      // here as well.
      if (i + 1 < last && local_symbol(file, d, swap, i + 1, &next) && stab_code(next) == kStabSo) {
        directory = main_file;
        main_file = current = local_name(d, f, next.iss);
        ++i;
      }
    } else if (code == kStabSol) {
      current = local_name(d, f, s.iss);
    } else if (code == kStabFun) {
      if (value > x) {
        func_past = true;
      } else if (value >= low_func) {
        low_func = value;
        function = local_name(d, f, s.iss);
      }
    } else if (s.st == ECOFF_ST_LABEL && s.index != ECOFF_INDEX_NIL) {
      // A label's index holds its line number. The source file current at that label is remembered
      // with it, since later stabs may switch files before the walk ends.
      if (value > x) {
        line_past = true;
      } else if (value >= low_line) {
        low_line = value;
        line_file = current;
        line = s.index;
        found_line = true;
      }
    }
  }
  if (found_line) main_file = line_file;
  bool join = main_file != nullptr && directory != nullptr && main_file[0] != '/';
  size_t fn_len = function ? std::strlen(function) : 0;
  // One buffer holds the function name and then the joined path: `main:F1` takes 8 bytes, `/src/`
  // with `a.c` takes 9, so 17 are needed.
  size_t need = (function ? fn_len + 1 : 0) +
                (join ? std::strlen(directory) + std::strlen(main_file) + 1 : 0);
  char *buffer = c->find_buffer;
  if (need != 0) {
    // Names returned by an earlier stabs lookup may point into this buffer and become invalid
    // here.
    std::free(c->find_buffer);
    c->find_buffer = nullptr;
    buffer = static_cast<char *>(std::malloc(need));
    if (buffer == nullptr) {
      tov_set_error(tov_error_no_memory);
      return false;
    }
    c->find_buffer = buffer;
  }
  char *rest = buffer;
  c->functionname = nullptr;
  if (function != nullptr) {
    std::memcpy(buffer, function, fn_len + 1);
    // A stab's function name carries type information after a colon; `main:F1` is cut to `main`.
    // The path still starts after the full original length.
    if (char *colon = std::strchr(buffer, ':')) *colon = '\0';
    c->functionname = buffer;
    rest = buffer + fn_len + 1;
  }
  if (join) {
    std::snprintf(rest, std::strlen(directory) + std::strlen(main_file) + 1, "%s%s", directory,
                  main_file);
    c->filename = rest;
  } else {
    c->filename = main_file;
  }
  c->line_num = line;
  return true;
}

bool lookup_uncached(tov *file, mips_mdebug_tables *d, const tov_ecoff_codec *swap,
                     tov_ecoff_line_cache *c, uint32_t x) {
  if (c->sorted_fdrs == nullptr && !build_sorted_files(file, d, swap, c)) return false;
  if (c->sorted_count == 0) return false;
  // The first of the files with the highest base address at or below X.
  const tov_ecoff_file_base *t = c->sorted_fdrs;
  // Finds the first file that starts above X and steps back. With bases 0x100, 0x200, 0x200 and
  // 0x300, X = 0x250 gives the third file, and the loop below goes back to the second.
  const tov_ecoff_file_base *hit =
      std::upper_bound(t, t + c->sorted_count, x,
                       [](uint32_t v, const tov_ecoff_file_base &e) { return v < e.base; });
  if (hit == t) return false;
  --hit;
  while (hit > t && (hit - 1)->base == hit->base) --hit;
  const tov_ecoff_fdr *f = hit->fdr;
  tov_ecoff_symr second;
  const char *second_name = nullptr;
  // A second symbol named `@stabs` marks a file whose debugging information is stabs. The file
  // found here decides the format; for plain ECOFF the search then covers all files.
  if (f->csym >= 2 && local_symbol(file, d, swap, uint64_t(f->isymBase) + 1, &second))
    second_name = local_name(d, f, second.iss);
  if (second_name != nullptr && std::strcmp(second_name, "@stabs") == 0)
    return lookup_stabs(file, d, swap, c, f, x);
  return lookup_ecoff(file, d, swap, c, x);
}

}  // namespace

// Finds the source position of an offset in a section, reusing the last answer when the address
// falls in its range. The returned strings belong to the tables or the cache, not to the caller,
// and the results are stored only on success.
bool tov_ecoff_lookup_line(tov *file, tov_section *section, uint32_t offset,
                           mips_mdebug_tables *d, const tov_ecoff_codec *swap,
                           tov_ecoff_line_cache *c, const char **filename,
                           const char **functionname, uint32_t *line) {
  uint32_t x = section->vma + offset;
  if (!(c->section == section && c->start <= x && x < c->stop)) {
    // The range starts empty at X, and `lookup_ecoff` widens it from there. A stabs lookup leaves
    // it empty, so such answers are worked out anew each time.
    c->section = section;
    c->start = c->stop = x;
    if (!lookup_uncached(file, d, swap, c, x)) {
      // Clearing the section keeps a failed lookup from being served as a cached answer.
      c->section = nullptr;
      return false;
    }
  }
  *filename = c->filename;
  *functionname = c->functionname;
  *line = c->line_num;
  return true;
}
