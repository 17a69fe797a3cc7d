// Linking ECOFF debugging information: merging `.mdebug` sections.
//
// The MIPS final link opens one accumulation per output `.mdebug`
// (`tov_ecoff_debug_init`), merges every input's tables into it
// (`tov_ecoff_debug_accumulate`), appends the external symbols
// (`tov_ecoff_debug_one_external`), sizes the result (`tov_ecoff_debug_size`)
// and writes it at the section's file position
// (`tov_ecoff_write_accumulated_debug`), then closes the accumulation
// (`tov_ecoff_debug_free`).  Input tables that need no rewriting stay in
// their files as pieces and are copied when the output is written.  Input
// ranges are checked against the input's header before use; a malformed
// input fails the merge with a message naming the input.
//
// `tov_ecoff_lookup_line` answers source file, function and line for an
// address from one object's tables, with a per-object cache.
#pragma once

#include <cstdint>

#include "tov/ecoff.h"
#include "tov/hash.h"

struct objpool;
struct tov;
struct tov_link_info;
struct tov_section;

struct tov_ecoff_string_entry {
  tov_hash_entry root;
  int32_t val;  // -1 while new
  tov_ecoff_string_entry *next;  // hashed-strings list, first-seen order
};

struct tov_ecoff_piece {
  tov_ecoff_piece *next;
  uint32_t size;
  bool in_file;
  tov *input;           // file piece
  uint64_t file_offset; // file piece
  uint8_t *memory;      // memory piece
};

struct tov_ecoff_piece_list {
  tov_ecoff_piece *head, *tail;
};

struct tov_ecoff_accumulation {
  tov_hash_table fdr_hash;
  tov_hash_table str_hash;  // final links only
  tov_ecoff_piece_list line_list, pdr_list, sym_list, opt_list, aux_list, ss_list,
      fdr_list, rfd_list;
  tov_ecoff_string_entry *ss_hash, *ss_hash_end;
  uint32_t largest_file_piece;
  objpool *pool;
  bool relocatable;
};

tov_ecoff_accumulation *tov_ecoff_debug_init(tov *output, mips_mdebug_tables *output_debug,
                                             const tov_ecoff_codec *output_swap,
                                             tov_link_info *info);
bool tov_ecoff_debug_accumulate(tov_ecoff_accumulation *handle, tov *output,
                                mips_mdebug_tables *output_debug,
                                const tov_ecoff_codec *output_swap, tov *input,
                                mips_mdebug_tables *input_debug,
                                const tov_ecoff_codec *input_swap, tov_link_info *info);
bool tov_ecoff_debug_one_external(tov *output, mips_mdebug_tables *debug,
                                  const tov_ecoff_codec *swap, const char *name,
                                  tov_ecoff_extr *esym);
uint32_t tov_ecoff_debug_size(tov *output, mips_mdebug_tables *debug,
                              const tov_ecoff_codec *swap);
bool tov_ecoff_write_accumulated_debug(tov_ecoff_accumulation *handle, tov *output,
                                       mips_mdebug_tables *debug, const tov_ecoff_codec *swap,
                                       tov_link_info *info, uint64_t where);
void tov_ecoff_debug_free(tov_ecoff_accumulation *handle, tov *output,
                          mips_mdebug_tables *debug, const tov_ecoff_codec *swap,
                          tov_link_info *info);
bool tov_ecoff_get_procedures(tov_ecoff_accumulation *handle, uint8_t *buffer);
bool tov_ecoff_get_symbols(tov_ecoff_accumulation *handle, uint8_t *buffer);
bool tov_ecoff_get_strings(tov_ecoff_accumulation *handle, uint8_t *buffer);

// Line lookup.
struct tov_ecoff_file_base {
  uint32_t base;
  tov_ecoff_fdr *fdr;
};

struct tov_ecoff_line_cache {
  char *find_buffer;  // heap, owned
  tov_ecoff_file_base *sorted_fdrs;
  uint32_t sorted_count;
  tov_section *section;  // null: nothing cached
  uint32_t start, stop;
  const char *filename;
  const char *functionname;
  uint32_t line_num;
};

bool tov_ecoff_lookup_line(tov *file, tov_section *section, uint32_t offset,
                           mips_mdebug_tables *debug, const tov_ecoff_codec *swap,
                           tov_ecoff_line_cache *cache, const char **filename,
                           const char **functionname, uint32_t *line);
