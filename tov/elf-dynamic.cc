// Script assignments, linker-made section symbols, the TLS segment start,
// local binding and the planning step before the layout (see
// tov/elf-dynamic.h).  The emulation calls these before allocation; the
// MIPS back end asks `_tov_elf_symbol_binds_locally` throughout.
#include "tov/elf-dynamic.h"

#include <cstring>

#include "tov/elf-versions.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"

namespace {

constexpr char kModule[] = "tov/elf-dynamic";

enum : uint32_t { vis_default = 0, vis_internal = 1, vis_hidden = 2, vis_protected = 3 };

uint32_t visibility(const tov_elf_link_hash_entry *h) { return h->st_other & 3u; }

tov_elf_link_hash_entry *elf_entry(tov_link_hash_entry *e) {
  return reinterpret_cast<tov_elf_link_hash_entry *>(e);
}

bool is_defined(const tov_elf_link_hash_entry *h) {
  return h->generic.type == tov_link_hash_defined || h->generic.type == tov_link_hash_defweak;
}

// The backend that decides for the link's own symbols.
const tov_elf_backend *link_backend(tov_link_info *info) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  if (t != nullptr && t->dynamic_object != nullptr) return tov_elf_backend_of(t->dynamic_object);
  return info->output != nullptr ? tov_elf_backend_of(info->output) : nullptr;
}

}  // namespace

tov_elf_link_hash_entry *_tov_elf_define_linker_section_symbol(tov *file, tov_link_info *info,
                                                               tov_section *section,
                                                               const char *name) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  if (t == nullptr) return nullptr;
  // A definition that a dropped as-needed library left cannot block this one.
  tov_link_hash_entry *e = tov_link_hash_lookup(&t->generic, name, false, false, false);
  if (e != nullptr) e->type = tov_link_hash_new;
  const tov_elf_backend *b = tov_elf_backend_of(file);
  if (!_tov_generic_link_add_one_symbol(info, file, name, TOVSYM_GLOBAL, section, 0, nullptr,
                                        false, b != nullptr && b->collect_constructors, &e))
    return nullptr;
  tov_elf_link_hash_entry *h = elf_entry(e);
  h->regular_def = 1;
  h->from_non_elf = 0;
  h->elf_type = STT_OBJECT;
  h->st_other = static_cast<uint8_t>((h->st_other & ~3u) | vis_hidden);
  _tov_elf_call_hide_symbol(info, b, h, true);
  return h;
}

bool tov_elf_record_link_assignment(tov *output, tov_link_info *info, const char *name,
                                    bool provide, bool hidden) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  if (t == nullptr) return true;
  tov_elf_link_hash_entry *h =
      elf_entry(tov_link_hash_lookup(&t->generic, name, !provide, true, false));
  if (h == nullptr) return provide;
  const tov_elf_backend *b = tov_elf_backend_of(output);

  switch (h->generic.type) {
    case tov_link_hash_new:
      tov_elf_mark_dynamic_symbol(info, h, nullptr);
      h->from_non_elf = 0;
      break;
    case tov_link_hash_undefined:
    case tov_link_hash_undefweak:
      // Off the undefined list: the assignment defines it.
      h->generic.type = tov_link_hash_new;
      if (h->generic.next_undef != nullptr || t->generic.undefs_tail == &h->generic)
        tov_link_hash_prune_undefs(&t->generic);
      break;
    case tov_link_hash_defined:
    case tov_link_hash_defweak:
    case tov_link_hash_common:
      break;
    case tov_link_hash_indirect: {
      // A versioned symbol of a shared object: the name the chain ends in
      // now leads here, and this entry takes its marks.
      tov_elf_link_hash_entry *last = h;
      while (last->generic.type == tov_link_hash_indirect ||
             last->generic.type == tov_link_hash_warning) {
        tov_elf_link_hash_entry *next = elf_entry(last->generic.link);
        if (next == nullptr || next == h) break;
        last = next;
      }
      if (last == h) break;  // a cycle through this entry: nothing to take
      h->generic.type = tov_link_hash_undefined;
      h->generic.undef_file = nullptr;
      last->generic.type = tov_link_hash_indirect;
      last->generic.link = &h->generic;
      last->generic.warning = nullptr;
      _tov_elf_call_merge_indirect_symbol(info, b, h, last);
      break;
    }
    case tov_link_hash_warning:
      TOV_ABORT(kModule, "tov_elf_record_link_assignment");
  }

  // The script's value wins over a shared object's definition.
  if (h->shared_def && !h->regular_def) {
    if (provide)
      h->generic.type = tov_link_hash_undefined;
    else
      h->version_info = nullptr;
  }
  h->regular_def = 1;
  if (hidden) {
    h->st_other = static_cast<uint8_t>((h->st_other & ~3u) | vis_hidden);
    _tov_elf_call_hide_symbol(info, b, h, true);
  }
  if (!info->relocatable && h->dynamic_index != -1 &&
      (visibility(h) == vis_hidden || visibility(h) == vis_internal))
    h->forced_local = 1;
  if ((h->shared_def || h->shared_ref || info->shared ||
       (info->executable && t->relocatable_executable)) &&
      h->dynamic_index == -1) {
    if (!tov_elf_add_dynamic_symbol(info, h)) return false;
    tov_elf_link_hash_entry *alias = h->weak_alias;
    if (alias != nullptr && alias->dynamic_index == -1 && !tov_elf_add_dynamic_symbol(info, alias))
      return false;
  }
  return true;
}

tov_section *tov_elf_find_tls_segment_start(tov *output, tov_link_info *info) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  if (t == nullptr) return nullptr;
  tov_section *first = output->sections;
  while (first != nullptr && (first->flags & SEC_THREAD_LOCAL) == 0) first = first->next;
  t->tls_section = first;
  if (first != nullptr) {
    uint32_t align = first->alignment_power;
    for (tov_section *s = first->next; s != nullptr && (s->flags & SEC_THREAD_LOCAL) != 0;
         s = s->next)
      if (s->alignment_power > align) align = s->alignment_power;
    first->alignment_power = align;
  }
  return first;
}

bool _tov_elf_symbol_binds_locally(const tov_elf_link_hash_entry *h, tov_link_info *info,
                                   bool protected_functions_local) {
  if (h == nullptr) return true;
  uint32_t vis = visibility(h);
  if (vis == vis_hidden || vis == vis_internal) return true;
  // A common that became a definition counts as the regular definition.
  bool common_defined = is_defined(h) && !h->regular_def && !h->shared_def;
  if (!common_defined && !h->regular_def) return false;
  if (h->forced_local || h->dynamic_index == -1) return true;
  bool symbolic = !h->unique_binding &&
                  (info->symbolic || (info->dynamic_list != nullptr && !h->forced_dynamic));
  if (info->executable || symbolic) return true;
  if (vis == vis_default) return false;
  // Protected.
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  if (t == nullptr) return true;
  const tov_elf_backend *b = link_backend(info);
  bool function = b != nullptr && b->type_is_function != nullptr
                      ? b->type_is_function(h->elf_type)
                      : _tov_elf_type_is_function(h->elf_type);
  return function ? protected_functions_local : true;
}

namespace {

// The stack flags the inputs ask for; 0 when none has a .note.GNU-stack.
uint32_t stack_flags_from_inputs(tov *output, tov_link_info *info) {
  const tov_elf_backend *b = tov_elf_backend_of(output);
  bool default_exec = b != nullptr && b->default_executable_stack;
  bool exec = false;
  tov_section *note = nullptr;
  for (tov *in = info->inputs; in != nullptr; in = in->next_input) {
    if ((in->flags & (TOV_DYNAMIC | TOV_EXEC_P | TOV_LINKER_CREATED | TOV_PLUGIN)) != 0) continue;
    tov_section *s = in->sections != nullptr ? tov_section_by_name(in, ".note.GNU-stack") : nullptr;
    if (s != nullptr) {
      if ((s->flags & SEC_CODE) != 0) exec = true;
      note = s;
    } else if (default_exec) {
      exec = true;
    }
  }
  if (note == nullptr) return 0;
  // A relocatable output keeps the request in its own note section.
  if (info->relocatable && exec && note->output_section != nullptr &&
      !tov_is_abs_section(note->output_section))
    note->output_section->flags |= SEC_CODE;
  return TOV_PF_R | TOV_PF_W | (exec ? uint32_t{TOV_PF_X} : 0u);
}

}  // namespace

bool tov_elf_plan_dynamic_sections(tov *output, const char *soname, const char *, const char *,
                                   const char *, const char *, const char *const *,
                                   tov_link_info *info, tov_section **interp) {
  if (interp != nullptr) *interp = nullptr;
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  if (t == nullptr) return true;

  tov_elf_obj_data *d = tov_elf_data(output);
  uint32_t stack = 0;
  if (info->execstack)
    stack = TOV_PF_R | TOV_PF_W | TOV_PF_X;
  else if (info->noexecstack)
    stack = TOV_PF_R | TOV_PF_W;
  else
    stack = stack_flags_from_inputs(output, info);
  if (stack != 0 && d != nullptr) d->stack_flags = stack;

  // From here new entries start without GOT or PLT use.
  t->initial_got_count = t->initial_got_offset;
  t->initial_plt_count = t->initial_plt_offset;

  const tov_elf_backend *b = tov_elf_backend_of(output);
  if (b != nullptr && b->size_sections_always != nullptr && !b->size_sections_always(output, info))
    return false;
  if (t->dynamic_object == nullptr) return true;

  auto *versions = static_cast<lang_version_node *>(info->version_info);
  if (t->dynamic_sections_created) {
    tov_section *s = tov_linker_created_section_by_name(t->dynamic_object, ".interp");
    TOV_ASSERT(kModule, s != nullptr || !info->executable);
    if (interp != nullptr) *interp = s;
    // Versions: the script's patterns that name@VERSION definitions
    // satisfy, then a version for every regular definition.
    _tov_elf_mark_versioned_patterns(info, versions,
                                     static_cast<char>(output->target->symbol_prefix_char));
    tov_elf_version_walk walk{info, versions, false};
    tov_link_hash_walk(&t->generic, _tov_elf_assign_symbol_version, &walk);
    if (walk.failed) return false;
    versions = walk.versions;  // an executable may have made nodes
    if (!_tov_elf_check_undefined_versions(info, versions)) return false;
  }
  const tov_elf_backend *db = tov_elf_backend_of(t->dynamic_object);
  if (db != nullptr && db->size_dynamic_sections != nullptr &&
      !db->size_dynamic_sections(output, info))
    return false;
  if (t->dynamic_sections_created) {
    if (!_tov_elf_build_version_definitions(output, info, soname, versions) ||
        !_tov_elf_build_version_requirements(output, info))
      return false;
    // .gnu.version is written only when some symbol is numbered by a
    // definition or a requirement.
    tov_elf_obj_data *od = tov_elf_data(output);
    tov_section *versym = tov_linker_created_section_by_name(t->dynamic_object, ".gnu.version");
    if (versym != nullptr && od != nullptr && od->cverdefs == 0 && od->cverrefs == 0)
      versym->flags |= SEC_EXCLUDE;
  }
  return true;
}
