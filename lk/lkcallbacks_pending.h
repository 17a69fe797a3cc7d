// Stand-ins used by the link callbacks (lk/lkcallbacks.cc) for modules that
// do not exist yet: the link hash table's entries and lookup, the layout
// engine's registration of linked objects, the constructor sets, the
// cross-reference table, plug-in claiming, and the library's symbol and
// relocation readers.  Each stand-in keeps the name of what it stands for
// with an `lk_pending_` prefix, so the module that lands later replaces the
// call and this file shrinks to nothing.
//
// The stand-ins that would change link state record what they were asked
// in `lk_pending_calls`, which the callback tests read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tov/hash.h"
#include "tov/linker.h"
#include "tov/reloc.h"

struct stmt_input_file;

// Kinds of link hash entries, in the order of the entry's type field.
enum lk_entry_kind : uint8_t {
  LK_ENTRY_NEW = 0,
  LK_ENTRY_UNDEFINED = 1,
  LK_ENTRY_UNDEFWEAK = 2,
  LK_ENTRY_DEFINED = 3,
  LK_ENTRY_DEFWEAK = 4,
  LK_ENTRY_COMMON = 5,
  LK_ENTRY_INDIRECT = 6,
  LK_ENTRY_WARNING = 7,
};

// The base link hash entry laid out field by field until the link hash
// table module supplies `tov_link_hash_entry`: the callbacks reach entries
// only through lk_pending_entry_view and lk_pending_make_undefined.
struct lk_pending_common_info {
  uint32_t alignment_power;
  tov_section *section;
};
struct lk_pending_link_entry {
  tov_hash_entry root;
  uint8_t type;               // lk_entry_kind
  unsigned non_ir_ref : 1;
  lk_pending_link_entry *next_undef;
  union {
    struct { tov *undef_file; } undef;
    struct { tov_section *section; uint32_t value; } def;
    struct { lk_pending_common_info *info; uint32_t size; } common;
    struct { lk_pending_link_entry *link; const char *warning; } indirect;
  } u;
};

// What the callbacks read of an entry.
struct lk_entry_view {
  lk_entry_kind kind;
  const char *name;
  tov *undef_file;                // undefined, weak undefined
  tov_section *def_section;       // defined, weak defined
  uint32_t def_value;
  tov_section *common_section;    // common
  uint32_t common_size;
  tov_link_hash_entry *link;      // indirect, warning
};

lk_entry_view lk_pending_entry_view(const tov_link_hash_entry *entry);
// The owner of an entry: the referencing file, the defining or common
// section's owner, nothing for the other kinds (warnings are followed).
tov *lk_pending_entry_owner(const tov_link_hash_entry *entry);
// A new entry becomes undefined, referenced by `file`, and joins the
// undefined list.
void lk_pending_make_undefined(tov_link_hash_entry *entry, tov *file);

// The link hash table lookup.  Until the table exists it asks the hook
// (tests install one); with no hook it finds nothing.
extern tov_link_hash_entry *(*lk_pending_link_hash_lookup_hook)(
    tov_link_hash_table *table, const char *name, bool create, bool copy,
    bool follow);
tov_link_hash_entry *lk_pending_link_hash_lookup(tov_link_hash_table *table,
                                                 const char *name, bool create,
                                                 bool copy, bool follow);

// The layout engine takes an archive member into the link.
void lk_pending_register_input_object(stmt_input_file *statement);
// Plug-ins: whether any are loaded with claiming on, and the claim of one
// member ({file name, open descriptor, offset, member}); true when claimed,
// with the plug-in's descriptor in *replacement.
bool lk_pending_plugins_claiming(void);
bool lk_pending_plugin_claim_file(const char *filename, int fd, int64_t offset,
                                  tov *member, tov **replacement);
// The constructor-set operation: adds an element to the set of `entry`.
void lk_pending_constructor_set_add(tov_link_hash_entry *entry, int reloc_code,
                                    const char *name, tov_section *section,
                                    uint32_t value);
// The cross-reference table: a reference to record, and the as-needed
// library check.
void lk_pending_cref_add(const char *name, tov *file, tov_section *section,
                         uint32_t value);
bool lk_pending_cref_check_as_needed(tov *file, uint32_t value);

// The generic symbol loader: reads the file's symbols once.
bool lk_pending_load_symbols(tov *file);
// Relocation readers: the bytes of a vector for the section's relocations
// (negative on failure) and the read itself (count, negative on failure).
int64_t lk_pending_reloc_vector_size(tov *file, tov_section *section);
int32_t lk_pending_read_section_relocs(tov *file, tov_section *section,
                                       tov_reloc_entry **relocs,
                                       tov_symbol **symbols);

// What the recording stand-ins were asked, in call order.
extern std::vector<std::string> lk_pending_calls;
