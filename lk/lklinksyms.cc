// The evaluator's symbol operations over the link hash table (see
// lk/lklinksyms.h).  Entries are found with indirect and warning links
// followed; a script definition makes an entry defined in the given
// section; a new referenced entry goes on the link's undefined list, so
// that archives are searched for it.
#include "lk/lklinksyms.h"

#include "lk/config.h"
#include "lk/lkexp.h"
#include "lk/lklang.h"
#include "tov/linker.h"
#include "tov/section.h"
#include "tov/targets.h"

namespace {

// An lk_expr_symbol is only an opaque handle for a hash entry: lookup casts the entry pointer one
// way, this casts it back, so no wrapper object exists to free.
tov_link_hash_entry *as_entry(lk_expr_symbol *s) { return reinterpret_cast<tov_link_hash_entry *>(s); }

lk_sym_kind kind_of(const tov_link_hash_entry *e) {
  switch (e->type) {
    case tov_link_hash_undefined: return lk_sym_undefined;
    case tov_link_hash_undefweak: return lk_sym_undefweak;
    case tov_link_hash_defined: return lk_sym_defined;
    case tov_link_hash_defweak: return lk_sym_defweak;
    case tov_link_hash_common: return lk_sym_common;
    case tov_link_hash_indirect: return lk_sym_indirect;
    case tov_link_hash_warning: return lk_sym_warning;
    // A type not listed above, such as that of an entry just created and not yet referenced or
    // defined, reads as new.
    default: return lk_sym_new;
  }
}

bool is_defined(const tov_link_hash_entry *e) {
  return e->type == tov_link_hash_defined || e->type == tov_link_hash_defweak;
}

const lk_expr_symbol_ops link_symbol_ops = {
    .lookup = [](const char *name, bool create, bool *failed) -> lk_expr_symbol * {
      *failed = false;
      // Without a hash table a plain lookup is an ordinary miss, while a request to create has to
      // report failure.
      if (!lk_link_info.hash) {
        *failed = create;
        return nullptr;
      }
      tov_link_hash_entry *e = tov_link_hash_lookup(lk_link_info.hash, name, create, true, true);
      if (!e && create) *failed = true;
      return reinterpret_cast<lk_expr_symbol *>(e);
    },
    .kind = [](lk_expr_symbol *s) { return kind_of(as_entry(s)); },
    .value = [](lk_expr_symbol *s) -> uint32_t {
      tov_link_hash_entry *e = as_entry(s);
      // The value is relative to def_section: 0x10 in a section at output offset 0x20, with the
      // output section at 0x1000, means address 0x1030. A 0 may also mean "not defined", so kind
      // tells the two apart.
      return is_defined(e) ? e->def_value : 0;
    },
    .section = [](lk_expr_symbol *s) -> tov_section * {
      tov_link_hash_entry *e = as_entry(s);
      if (is_defined(e)) return e->def_section;
      if (e->type == tov_link_hash_undefined || e->type == tov_link_hash_undefweak)
        return &tov_und_section;
      // Common and new symbols have no section to report, so callers must accept null.
      return nullptr;
    },
    .define =
        [](lk_expr_symbol *s, uint32_t value, tov_section *section) {
          tov_link_hash_entry *e = as_entry(s);
          // Whatever state the entry had is replaced; a weak definition becomes a strong one.
          e->type = tov_link_hash_defined;
          e->def_section = section;
          e->def_value = value;
        },
    .make_undefined =
        [](lk_expr_symbol *s) {
          tov_link_hash_entry *e = as_entry(s);
          e->type = tov_link_hash_undefined;
          // The reference comes from an expression, so there is no input file to name.
          e->undef_file = nullptr;
          tov_link_hash_append_undef(lk_link_info.hash, e);
        },
    .copy_type =
        [](lk_expr_symbol *from, lk_expr_symbol *to) {
          tov *out = lang_output_tov;
          // The hook is optional: without an output file, a target or the hook, the type stays as
          // it was.
          if (out && out->target && out->target->copy_symbol_type)
            out->target->copy_symbol_type(out, as_entry(from), as_entry(to));
        },
};

}  // namespace

// The operations read lk_link_info.hash at each call, so a table replaced later is picked up
// without installing again.
void lk_expr_use_link_symbols() { lk_expr_symbols = &link_symbol_ops; }
