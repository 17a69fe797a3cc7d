// The ELF final link: the driver that writes an ELF output once layout is
// done (tov/elf-final.cc), the link of one input object with its local
// symbols, relocation and contents (tov/elf-link-input.cc), the output
// symbol table written behind its header while the link runs
// (tov/elf-outsyms.cc), and for dynamic outputs the section symbols of
// .dynsym, the sorted dynamic relocations and the final .dynamic values
// (tov/elf-final-dynamic.cc).
//
// The MIPS final link (tov/elfxx-mips-final.cc) is the only caller of the
// driver; the generic ELF targets keep the generic final link.  All three
// modules share one `tov_elf_final_link_info`, whose work buffers are sized
// once per link for the largest input section, relocation table and local
// symbol table, so that no input section allocates.
//
// Symbol order of a written `.symtab`, as llvm-readelf shows a small link:
//      0: 00000000     0 NOTYPE  LOCAL  DEFAULT  UND
//      1: 00001000     0 SECTION LOCAL  DEFAULT    1 .text
//      2: 00000000     0 FILE    LOCAL  DEFAULT  ABS a.o
//      3: 00001004     0 NOTYPE  LOCAL  DEFAULT    1 loop
//      4: 00001000     0 FUNC    GLOBAL DEFAULT    1 start
// (null symbol, section symbols by index, per input its FILE symbol and
// locals, forced-local globals, then from sh_info the globals).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "tov/elf.h"
#include "tov/elflink.h"
#include "tov/genlink.h"
#include "tov/hash.h"

struct tov_elf_final_link_info {
  tov_link_info *link_info;
  tov *output;
  tov_strtab *symbol_strings;  // .strtab, "" at offset 0
  tov_section *dynsym_section, *hash_section, *versym_section;
  // Work buffers, sized in the driver for the largest input of the link.
  uint8_t *contents;
  uint8_t *external_relocs;
  tov_elf_internal_reloc *internal_relocs;
  uint8_t *external_symbols;
  uint8_t *symbol_shndx_in;
  tov_elf_internal_symbol *internal_symbols;
  int32_t *symbol_indices;      // per local: output index, -1 not written
  tov_section **symbol_sections;  // per local: its section, or null
  // Output symbols not yet written, and their extended section indices.
  uint8_t *symbol_buffer;
  uint8_t *shndx_buffer;
  uint32_t symbol_buffer_count;
  uint32_t symbol_buffer_size;
  uint32_t shndx_buffer_size;
  uint32_t file_symbol_count;
  // The capacities of the work buffers above: every use is checked
  // against them, so a count that changed after sizing cannot overrun.
  uint64_t contents_size;
  uint64_t external_relocs_size;
  uint64_t internal_relocs_count;
  uint32_t local_capacity;
  // Output group sections of a `-r` link whose signature is a global: the
  // sh_info gets the global's index once the globals are written.
  std::vector<std::pair<tov_section *, tov_elf_link_hash_entry *>> group_signatures;
};

// The data of the walk that writes the link hash table's symbols.
struct tov_elf_outext_info {
  bool failed;
  bool local_pass;        // only forced-local entries
  bool need_second_pass;  // set by the callback
  bool second_pass;
  tov_elf_final_link_info *final_info;
};

// ---------------------------------------------------------------------
// The driver (tov/elf-final.cc).

// Writes the whole ELF output of a laid-out link: contents, relocations
// kept in the output, .symtab/.strtab (and .symtab_shndx), group contents.
// False leaves the library error set (or a message printed).
bool tov_elf_perform_final_link(tov *output, tov_link_info *info);
// One relocation link order of the linker script as an output relocation.
bool elf_reloc_link_order(tov *output, tov_link_info *info, tov_section *output_section,
                          tov_link_order *order);
// Sizes an output relocation section and allocates its contents and its
// entry-pointer array.
bool _tov_elf_size_reloc_section(tov *output, tov_elf_reloc_data *reldata);
// Puts the final symbol index into every output relocation that refers to
// a global symbol.
void elf_link_adjust_relocs(tov *output, tov_elf_reloc_data *reldata);
// SHF_LINK_ORDER: the address of the section an input section links to.
tov_vma _tov_elf_linked_section_address(tov_link_order *order);
int _tov_elf_compare_link_orders(const tov_link_order *a, const tov_link_order *b);
// "%B: Too many sections: %d (>= %d)", "Nonrepresentable section on output".
bool _tov_elf_report_too_many_sections(tov *output);

// ---------------------------------------------------------------------
// The dynamic sections (tov/elf-final-dynamic.cc).
// The section symbols at the head of .dynsym (shared outputs) and the
// sh_info of .dynsym's output header: one past the last local.
bool _tov_elf_output_section_dynsyms(tov_elf_final_link_info *flinfo);
// Sorts the combined dynamic relocations of ".rela.dyn" or ".rel.dyn" in
// place: relative ones first, then by symbol.  Returns the number of
// relative relocations (0 when nothing was sorted) and the section sorted.
uint32_t _tov_elf_sort_dynamic_relocs(tov *output, tov_link_info *info, tov_section **chosen);
// Rewrites the .dynamic entries whose values the layout fixed (section
// addresses and sizes, DT_INIT/DT_FINI, DT_REL*), and turns the first
// spare DT_NULL into DT_RELCOUNT/DT_RELACOUNT.
bool _tov_elf_finish_dynamic_entries(tov *output, tov_link_info *info, uint32_t relative_count,
                                     tov_section *chosen);
// The .gnu.version entry of a dynamic symbol: its script node's number
// for a definition of the output, its requirement's index for a
// definition of a shared object, 0x8000 added for a hidden version.
uint16_t _tov_elf_symbol_version_index(const tov_link_info *info,
                                       const tov_elf_link_hash_entry *h);
// Reports a DT_TEXTREL of the output: an error (the link fails) or a warning.
void _tov_elf_report_text_relocations(tov_link_info *info, bool as_error);
// ---------------------------------------------------------------------
// One input (tov/elf-link-input.cc).

bool elf_link_input_tov(tov_elf_final_link_info *flinfo, tov *input);
// The internal relocations of an input section (REL entries first, then
// RELA), into the given buffers or new ones; cached with `keep`.  Null on
// failure or when the section has none.
tov_elf_internal_reloc *_tov_elf_load_section_relocs(tov *input, tov_section *section,
                                                     void *external,
                                                     tov_elf_internal_reloc *internal,
                                                     bool keep);
// False with "File truncated" and a message when a relocation table of the
// section does not lie in the input's file.
bool _tov_elf_reloc_tables_in_file(tov *input, tov_section *section);
// The message for a relocation record of `section` whose symbol index is
// out of range (`nsyms` symbols, none when 0); sets "Bad value", false.
bool _tov_elf_report_bad_reloc_symbol(tov *input, tov_section *section,
                                      const tov_elf_internal_reloc *r, uint32_t nsyms);
bool _tov_elf_read_relocs_from_section(tov *input, tov_section *section,
                                       tov_elf_internal_section_header *table,
                                       void *external, tov_elf_internal_reloc *internal);
// The default `output_relocs` hook: appends an input table's relocations
// to its output section's relocation contents.
bool _tov_elf_write_section_relocs(tov *output, tov_section *input_section,
                                   tov_elf_internal_section_header *table,
                                   tov_elf_internal_reloc *relocs);

// ---------------------------------------------------------------------
// Output symbols (tov/elf-outsyms.cc).

// 0 failure, 1 written, 2 dropped by the backend.
int _tov_elf_output_symbol(tov_elf_final_link_info *flinfo, const char *name,
                           tov_elf_internal_symbol *symbol, tov_section *input_section,
                           tov_elf_link_hash_entry *entry);
bool _tov_elf_flush_output_symbols(tov_elf_final_link_info *flinfo,
                                   const tov_elf_size_info *size_info);
// Walk callback over the link hash table; `data` is a tov_elf_outext_info.
bool elf_link_output_extsym(tov_hash_entry *entry, void *data);
// Walk callback: a global defined in a merged SEC_MERGE section moves to
// its merged offset.  `data` is the output descriptor.
bool _tov_elf_adjust_merged_symbol_value(tov_link_hash_entry *entry, void *data);

// Every entry of the link table to `fn`, in the order and with the stop
// of tov_hash_walk, each a few entries after the walk reached it: the
// entry's second line and, with `sections`, its defining section and that
// section's file are asked for in between.  `fn` must add no entry.
void _tov_elf_walk_symbols_behind(tov_link_hash_table *table, tov_hash_walk_fn fn, void *data,
                                  bool sections);
// _tov_elf_adjust_merged_symbol_value over every entry (a warning entry
// as the one it stands for).
void _tov_elf_adjust_merged_symbol_values(tov_link_hash_table *table, tov *output);

// The output section of a section, taking a removed one (no ELF index in
// the output) as none.
bool _tov_elf_output_section_removed(tov *output, const tov_section *output_section);
