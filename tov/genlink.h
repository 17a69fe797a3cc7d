// The generic final link and link orders.
//
// The linker describes what goes into each output section as a list of
// link orders (`tov_link_order`): copy an input section here, fill bytes
// with a pattern, or emit a relocation against a section or a symbol.  The
// output writer (lk/lkwrite.cc) builds the lists; the final link of the
// non-ELF targets (S-records, Intel hex, Tektronix hex, binary) is
// `_tov_generic_final_link_run` below, which turns the link hash table and
// the lists into the output's symbol table and section contents.  The
// indirect and default link orders also serve the ELF final link for the
// orders it does not handle itself.
#pragma once

#include <cstdint>

#include "tov/reloc.h"
#include "tov/tov.h"

struct tov_link_info;
struct tov_link_hash_entry;
struct tov_section;
struct tov_symbol;

enum tov_link_order_kind : uint32_t {
  tov_undefined_link_order = 0,
  tov_indirect_link_order = 1,      // an input section
  tov_data_link_order = 2,          // a fill pattern
  tov_section_reloc_link_order = 3, // a relocation against a section
  tov_symbol_reloc_link_order = 4,  // a relocation against a symbol
};

// What a relocation link order asks for: the generic code, then the target
// (a section for kind 3, a symbol name for kind 4), then the addend.
struct tov_link_order_reloc {
  tov_reloc_code reloc;
  union {
    tov_section *section;
    const char *name;
  } u;
  tov_vma addend;
};

struct tov_link_order {
  tov_link_order *next;
  tov_link_order_kind kind;
  tov_vma offset;       // where the piece starts in the output section, in octets
  tov_size_type size;   // bytes the piece covers
  union {
    struct {
      tov_section *section;
    } indirect;
    struct {
      uint32_t size;          // pattern bytes; 0 asks the architecture's fill
      const uint8_t *contents;
    } data;
    struct {
      tov_link_order_reloc *p;
    } reloc;
  } u;
};

// One per piece of every output section.
static_assert(sizeof(tov_link_order) == 40, "tov_link_order grew");

// A zeroed link order from the output's arena, appended to the section's
// list; null (code 6) when allocation fails.
tov_link_order *tov_new_link_order(tov *output, tov_section *section);

// The `final_link` of the non-ELF targets.
bool _tov_generic_final_link_run(tov *output, tov_link_info *info);

// Appends the symbols of one input to the output's symbol array, each
// brought up to date from its link entry; `*array_size` is the room of
// the array in pointers (grown by doubling).
bool _tov_generic_link_output_symbols(tov *output, tov *input, tov_link_info *info,
                                      uint32_t *array_size);

// A hash-walk step that writes a global not written yet; `data` points at
// a tov_generic_write_data.
struct tov_generic_write_data {
  tov_link_info *info;
  uint32_t *array_size;
};
bool _tov_generic_link_write_global_symbol(tov_link_hash_entry *entry, void *data);

// Copies the link result of `entry` into `symbol`.
void set_symbol_from_hash(tov_symbol *symbol, tov_link_hash_entry *entry);

// Writes the relocated contents of an input section.  `generic` says the
// caller is the generic final link (symbols are already up to date).
bool _tov_indirect_link_order(tov *output, tov_link_info *info, tov_section *output_section,
                              tov_link_order *order, bool generic);

// Indirect orders (generic switch off) and fills; anything else is an
// internal error.
bool _tov_default_link_order(tov *output, tov_link_info *info, tov_section *section,
                             tov_link_order *order);

// A relocation order of a relocatable link: one output relocation.
bool _tov_generic_reloc_link_order(tov *output, tov_link_info *info, tov_section *section,
                                   tov_link_order *order);

// The `split_section` slot: never.
bool _tov_generic_split_section_never(tov *file, tov_section *section);

// Relocation orders (kinds 3 and 4) of a list.
uint32_t _tov_count_reloc_link_orders(const tov_link_order *first);

// Appends `symbol` to the output's symbol array (not counted when null);
// false (code 6) when the array cannot grow.
bool _tov_generic_append_output_symbol(tov *output, uint32_t *array_size, tov_symbol *symbol);

// The output relocation array of a section with room for `count` entries
// (reloc_count reset to 0, the section's relocation flag set); appends
// check the room, so a reader that delivers more relocations than were
// counted cannot write past the array.
bool _tov_alloc_output_relocs(tov *output, tov_section *section, uint32_t count);
// Appends one output relocation; false (code 16) when the array is full
// or missing.
bool _tov_append_output_reloc(tov_section *section, tov_reloc_entry *entry);
