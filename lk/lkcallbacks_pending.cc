// Stand-ins of the link callbacks for modules still to come (see the
// header).  They do the least that keeps a link going: lookups find
// nothing, registrations and set elements are only recorded, plug-ins
// never claim.  The symbol and relocation readers are complete: they call
// the file's target directly.
#include "lk/lkcallbacks_pending.h"

#include <cinttypes>
#include <cstdio>

#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"
#include "tov/tov.h"
#include "lk/lklang.h"

std::vector<std::string> lk_pending_calls;

namespace {

const lk_pending_link_entry *as_pending(const tov_link_hash_entry *entry) {
  return reinterpret_cast<const lk_pending_link_entry *>(entry);
}

std::string section_name(const tov_section *section) {
  return section && section->name ? section->name : "(none)";
}

}  // namespace

lk_entry_view lk_pending_entry_view(const tov_link_hash_entry *entry) {
  const lk_pending_link_entry *e = as_pending(entry);
  lk_entry_view view{};
  view.kind = static_cast<lk_entry_kind>(e->type);
  view.name = e->root.string;
  switch (view.kind) {
    case LK_ENTRY_UNDEFINED:
    case LK_ENTRY_UNDEFWEAK:
      view.undef_file = e->u.undef.undef_file;
      break;
    case LK_ENTRY_DEFINED:
    case LK_ENTRY_DEFWEAK:
      view.def_section = e->u.def.section;
      view.def_value = e->u.def.value;
      break;
    case LK_ENTRY_COMMON:
      view.common_section = e->u.common.info ? e->u.common.info->section : nullptr;
      view.common_size = e->u.common.size;
      break;
    case LK_ENTRY_INDIRECT:
    case LK_ENTRY_WARNING:
      view.link = reinterpret_cast<tov_link_hash_entry *>(e->u.indirect.link);
      break;
    case LK_ENTRY_NEW:
      break;
  }
  return view;
}

tov *lk_pending_entry_owner(const tov_link_hash_entry *entry) {
  // Warning entries stand for another entry; a chain of them is bounded
  // by the table's size, but guard against a cycle all the same.
  for (int depth = 0; entry && depth < 64; ++depth) {
    lk_entry_view view = lk_pending_entry_view(entry);
    switch (view.kind) {
      case LK_ENTRY_UNDEFINED:
      case LK_ENTRY_UNDEFWEAK:
        return view.undef_file;
      case LK_ENTRY_DEFINED:
      case LK_ENTRY_DEFWEAK:
        return view.def_section ? view.def_section->owner : nullptr;
      case LK_ENTRY_COMMON:
        return view.common_section ? view.common_section->owner : nullptr;
      case LK_ENTRY_WARNING:
        entry = view.link;
        continue;
      default:
        return nullptr;
    }
  }
  return nullptr;
}

void lk_pending_make_undefined(tov_link_hash_entry *entry, tov *file) {
  auto *e = reinterpret_cast<lk_pending_link_entry *>(entry);
  e->type = LK_ENTRY_UNDEFINED;
  e->u.undef.undef_file = file;
  lk_pending_calls.push_back(std::string("make_undefined ") + e->root.string);
}

tov_link_hash_entry *(*lk_pending_link_hash_lookup_hook)(tov_link_hash_table *, const char *,
                                                         bool, bool, bool) = nullptr;

tov_link_hash_entry *lk_pending_link_hash_lookup(tov_link_hash_table *table, const char *name,
                                                 bool create, bool copy, bool follow) {
  if (!lk_pending_link_hash_lookup_hook) return nullptr;
  return lk_pending_link_hash_lookup_hook(table, name, create, copy, follow);
}

void lk_pending_register_input_object(stmt_input_file *statement) {
  lk_pending_calls.push_back(std::string("register_input_object ") +
                             (statement->filename ? statement->filename : "(null)"));
}

bool lk_pending_plugins_claiming(void) { return false; }

bool lk_pending_plugin_claim_file(const char *, int, int64_t, tov *, tov **) { return false; }

void lk_pending_constructor_set_add(tov_link_hash_entry *entry, int reloc_code, const char *name,
                                    tov_section *section, uint32_t value) {
  char text[64];
  std::snprintf(text, sizeof text, " %d %s+0x%" PRIx32, reloc_code,
                section_name(section).c_str(), value);
  lk_pending_calls.push_back(std::string("constructor_set_add ") +
                             as_pending(entry)->root.string + " " + (name ? name : "(null)") +
                             text);
}

void lk_pending_cref_add(const char *name, tov *file, tov_section *section, uint32_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "+0x%" PRIx32, value);
  lk_pending_calls.push_back(std::string("cref_add ") + name + " " +
                             (file && file->filename ? file->filename : "(null)") + " " +
                             section_name(section) + text);
}

bool lk_pending_cref_check_as_needed(tov *file, uint32_t) {
  lk_pending_calls.push_back(std::string("cref_check_as_needed ") +
                             (file && file->filename ? file->filename : "(null)"));
  return true;
}

bool lk_pending_load_symbols(tov *file) {
  if (file->symbols) return true;
  const tov_target *target = file->target;
  if (!target || !target->symtab_size_bound || !target->read_symbol_table) {
    tov_set_error(tov_error_invalid_operation);
    return false;
  }
  int64_t bytes = target->symtab_size_bound(file);
  if (bytes < 0) return false;
  if (bytes == 0) {
    file->symbol_count = 0;
    return true;
  }
  auto *symbols = static_cast<tov_symbol **>(tov_pool_alloc(file, static_cast<size_t>(bytes)));
  if (!symbols) return false;
  int32_t count = target->read_symbol_table(file, symbols);
  if (count < 0) return false;
  file->symbols = symbols;
  file->symbol_count = static_cast<uint32_t>(count);
  return true;
}

int64_t lk_pending_reloc_vector_size(tov *file, tov_section *section) {
  const tov_target *target = file->target;
  if (!target || !target->reloc_vector_size) {
    tov_set_error(tov_error_invalid_operation);
    return -1;
  }
  return target->reloc_vector_size(file, section);
}

int32_t lk_pending_read_section_relocs(tov *file, tov_section *section, tov_reloc_entry **relocs,
                                       tov_symbol **symbols) {
  const tov_target *target = file->target;
  if (!target || !target->read_section_relocs) {
    tov_set_error(tov_error_invalid_operation);
    return -1;
  }
  return target->read_section_relocs(file, section, relocs, symbols);
}
