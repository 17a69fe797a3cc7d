// Script assignments, linker-made section symbols, the TLS segment start,
// local binding and the planning step before the layout (see
// tov/elf-dynamic.h).  The emulation calls these before allocation; the
// MIPS back end asks `_tov_elf_symbol_binds_locally` throughout.
#include "tov/elf-dynamic.h"

#include <cstring>

#include "tov/elf-strtab.h"
#include "tov/elf-private.h"
#include "tov/elf-versions.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"

namespace {

// Works out what an ELF link must hand to the dynamic loader, with the ELF link hash table of the
// link info as the shared state. `_tov_elf_create_dynamic_sections` runs first: it picks the
// dynamic object, makes the empty sections and sets `dynamic_sections_created`. Script assignments
// then turn names into regular definitions and may give them dynamic indexes.
// `tov_elf_plan_dynamic_sections` comes last: it walks the table to export, version and adjust
// symbols, and appends the entries of .dynamic around the back end's own sizing. A walk callback
// reports failure through the `failed` field of its walk record, which the planner tests after the
// walk.
constexpr char kModule[] = "tov/elf-dynamic";

enum : uint32_t { vis_default = 0, vis_internal = 1, vis_hidden = 2, vis_protected = 3 };

// ELF keeps the visibility in the low two bits of st_other. The upper bits carry other data, so
// code that sets a visibility masks with ~3u first.
uint32_t visibility(const tov_elf_link_hash_entry *h) { return h->st_other & 3u; }

// Good for entries of an ELF link's table, where each entry starts with its generic part. Callers
// check `tov_elf_hash_table_of` for null or receive entries from a walk over such a table.
tov_elf_link_hash_entry *elf_entry(tov_link_hash_entry *e) {
  return reinterpret_cast<tov_elf_link_hash_entry *>(e);
}

// Looks at this entry alone. An indirect or warning entry counts as not defined, so callers that
// want the target go through `real_entry` first.
bool is_defined(const tov_elf_link_hash_entry *h) {
  return h->generic.type == tov_link_hash_defined || h->generic.type == tov_link_hash_defweak;
}

// The backend that decides for the link's own symbols.
const tov_elf_backend *link_backend(tov_link_info *info) {
  // The dynamic object's back end comes before the output's, since that object holds the
  // linker-made sections. The result is null when neither exists, and callers test for it.
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  if (t != nullptr && t->dynamic_object != nullptr) return tov_elf_backend_of(t->dynamic_object);
  return info->output != nullptr ? tov_elf_backend_of(info->output) : nullptr;
}

}  // namespace

// Defines `name` at offset 0 of `section` as a hidden data symbol, so that the output's own code
// can refer to it without exporting it. Returns null when the link has no ELF table or the
// definition is refused.
tov_elf_link_hash_entry *_tov_elf_define_linker_section_symbol(tov *file, tov_link_info *info,
                                                               tov_section *section,
                                                               const char *name) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  if (t == nullptr) return nullptr;
  // A definition that a dropped as-needed library left cannot block this one.
  tov_link_hash_entry *e = tov_link_hash_lookup(&t->generic, name, false, false, false);
  if (e != nullptr) e->type = tov_link_hash_new;
  const tov_elf_backend *b = tov_elf_backend_of(file);
  // `e` goes in as the entry found above, or null for an unknown name, and comes back as the entry
  // that now holds the definition.
  if (!_tov_generic_link_add_one_symbol(info, file, name, TOVSYM_GLOBAL, section, 0, nullptr,
                                        false, b != nullptr && b->collect_constructors, &e))
    return nullptr;
  tov_elf_link_hash_entry *h = elf_entry(e);
  // The generic routine knows nothing of the ELF marks, so they are set here. Without
  // `regular_def`, `_tov_elf_symbol_binds_locally` and the adjusting walk would have to infer
  // where the definition came from.
  h->regular_def = 1;
  h->from_non_elf = 0;
  h->elf_type = STT_OBJECT;
  h->st_other = static_cast<uint8_t>((h->st_other & ~3u) | vis_hidden);
  _tov_elf_note_local_binding();
  _tov_elf_call_hide_symbol(info, b, h, true);
  return h;
}

// Prepares the entry of a script symbol so that the assignment can define it, and settles whether
// it becomes dynamic. The value itself is not set here. A link without an ELF table has nothing to
// prepare and succeeds.
bool tov_elf_record_link_assignment(tov *output, tov_link_info *info, const char *name,
                                    bool provide, bool hidden) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  if (t == nullptr) return true;
  // An ordinary assignment creates a missing entry, while PROVIDE does not.
  tov_elf_link_hash_entry *h =
      elf_entry(tov_link_hash_lookup(&t->generic, name, !provide, true, false));
  // For PROVIDE a missing entry means that nobody uses the name, which is success. For an ordinary
  // assignment it means that the entry could not be created, which is failure.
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
      // An entry is on the undefined list if it has a successor or is the tail. The tail has no
      // successor, so testing `next_undef` alone would miss it.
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
      // Suppose `foo` leads to `foo@@V1`. The loop stops with `last` at `foo@@V1`; afterwards
      // `foo` is the undefined entry waiting for the script's value and `foo@@V1` is indirect to
      // it, so both names get that value.
      while (last->generic.type == tov_link_hash_indirect ||
             last->generic.type == tov_link_hash_warning) {
        tov_elf_link_hash_entry *next = elf_entry(last->generic.link);
        // A missing link or a way back to the starting entry ends the search at the current entry.
        if (next == nullptr || next == h) break;
        last = next;
      }
      if (last == h) break;  // a cycle through this entry: nothing to take
      h->generic.type = tov_link_hash_undefined;
      h->generic.undef_file = nullptr;
      last->generic.type = tov_link_hash_indirect;
      last->generic.link = &h->generic;
      last->generic.warning = nullptr;
      // Runs after the link has been turned round, because `h` is now the entry that stands for
      // both names and needs the references collected on the old target.
      _tov_elf_call_merge_indirect_symbol(info, b, h, last);
      break;
    }
    case tov_link_hash_warning:
      TOV_ABORT(kModule, "tov_elf_record_link_assignment");
  }

  // The script's value wins over a shared object's definition.
  if (h->shared_def && !h->regular_def) {
    // PROVIDE gives a value to undefined symbols, so a definition found just in a shared object is
    // turned back into an undefined one. An ordinary assignment overrides in any case and just
    // drops the library's version, which does not describe the new definition.
    if (provide)
      h->generic.type = tov_link_hash_undefined;
    else
      h->version_info = nullptr;
  }
  h->regular_def = 1;
  if (hidden) {
    // Replaces the two visibility bits and keeps the rest of st_other.
    h->st_other = static_cast<uint8_t>((h->st_other & ~3u) | vis_hidden);
    _tov_elf_note_local_binding();
    _tov_elf_call_hide_symbol(info, b, h, true);
  }
  // A symbol may have got its dynamic index before its visibility was narrowed, by this assignment
  // or by an input. It must then be local in the output. A relocatable output leaves that to the
  // link that consumes it.
  if (!info->relocatable && h->dynamic_index != -1 &&
      (visibility(h) == vis_hidden || visibility(h) == vis_internal)) {
    h->forced_local = 1;
    _tov_elf_note_local_binding();
  }
  // The symbol has to be visible to the loader when a shared object defines or refers to it, when
  // the output is itself shared, or for a relocatable executable. An index other than -1 means it
  // has already been entered.
  if ((h->shared_def || h->shared_ref || info->shared ||
       (info->executable && t->relocatable_executable)) &&
      h->dynamic_index == -1) {
    if (!tov_elf_add_dynamic_symbol(info, h)) return false;
    // A weak name and the definition it aliases stand for one object. Entering both keeps the
    // loader from resolving them to different places.
    tov_elf_link_hash_entry *alias = h->weak_alias;
    if (alias != nullptr && alias->dynamic_index == -1 && !tov_elf_add_dynamic_symbol(info, alias))
      return false;
  }
  return true;
}

// Finds the first thread-local output section, records it in the table and returns it. With no
// such section both the record and the result are null.
tov_section *tov_elf_find_tls_segment_start(tov *output, tov_link_info *info) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  if (t == nullptr) return nullptr;
  tov_section *first = output->sections;
  while (first != nullptr && (first->flags & SEC_THREAD_LOCAL) == 0) first = first->next;
  t->tls_section = first;
  if (first != nullptr) {
    // The segment is the unbroken run of thread-local sections from `first`, so the scan stops at
    // the first section without the flag. The run's largest alignment goes to its first section,
    // since that is where the segment starts. With .tdata at power 2 and .tbss at power 4, .tdata
    // is raised to 4, that is 16 bytes.
    uint32_t align = first->alignment_power;
    for (tov_section *s = first->next; s != nullptr && (s->flags & SEC_THREAD_LOCAL) != 0;
         s = s->next)
      if (s->alignment_power > align) align = s->alignment_power;
    first->alignment_power = align;
  }
  return first;
}

// True when a reference from this output is sure to reach its own definition, so no run-time
// symbol lookup is needed. The tests go from the strongest reason to the weakest, and each relies
// on the earlier ones having failed.
bool _tov_elf_symbol_binds_locally(const tov_elf_link_hash_entry *h, tov_link_info *info,
                                   bool protected_functions_local) {
  // A relocation against a local symbol has no hash entry.
  if (h == nullptr) return true;
  uint32_t vis = visibility(h);
  if (vis == vis_hidden || vis == vis_internal) return true;
  // A common that became a definition counts as the regular definition.
  bool common_defined = is_defined(h) && !h->regular_def && !h->shared_def;
  // With no definition in a regular input, the symbol is undefined or comes from a shared object,
  // so its address is known at run time.
  if (!common_defined && !h->regular_def) return false;
  // A symbol that is forced local or missing from the dynamic symbol table cannot be replaced by
  // another module's definition.
  if (h->forced_local || h->dynamic_index == -1) return true;
  bool symbolic = !h->unique_binding &&
                  (info->symbolic || (info->dynamic_list != nullptr && !h->forced_dynamic));
  // The loader searches the executable first, so its definitions win. Symbolic binding gives a
  // shared object the same certainty about its own symbols.
  if (info->executable || symbolic) return true;
  if (vis == vis_default) return false;
  // Protected.
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  if (t == nullptr) return true;
  const tov_elf_backend *b = link_backend(info);
  bool function = b != nullptr && b->type_is_function != nullptr
                      ? b->type_is_function(h->elf_type)
                      : _tov_elf_type_is_function(h->elf_type);
  // Protected data binds locally. For a protected function the answer depends on the use: a call
  // may go straight to it, but its address may have to equal the one an executable sees through
  // its PLT entry. The caller chooses through `protected_functions_local`.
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
    // Shared objects, finished executables, linker-made files and plugin inputs supply no code
    // whose stack needs count here.
    if ((in->flags & (TOV_DYNAMIC | TOV_EXEC_P | TOV_LINKER_CREATED | TOV_PLUGIN)) != 0) continue;
    tov_section *s = in->sections != nullptr ? tov_section_by_name(in, ".note.GNU-stack") : nullptr;
    if (s != nullptr) {
      if ((s->flags & SEC_CODE) != 0) exec = true;
      note = s;
    } else if (default_exec) {
      // One input without the note is enough to ask for an executable stack on a target that
      // defaults to one. Given one input with a non-code note and one with none, the result is
      // read, write and execute on such a target, and read and write elsewhere.
      exec = true;
    }
  }
  // Tested after the loop because `exec` may be set by the target's default alone. With no note at
  // all, the caller leaves the output's stack flags untouched.
  if (note == nullptr) return 0;
  // A relocatable output keeps the request in its own note section.
  if (info->relocatable && exec && note->output_section != nullptr &&
      !tov_is_abs_section(note->output_section))
    note->output_section->flags |= SEC_CODE;
  return TOV_PF_R | TOV_PF_W | (exec ? uint32_t{TOV_PF_X} : 0u);
}

}  // namespace

namespace {

// A dynamic entry naming a string of .dynstr (entered as a copy); the
// sizing turns the string index into its final offset.
bool add_string_tag(tov_link_info *info, tov_elf_link_hash_table *t, uint32_t tag,
                    const char *text) {
  // `_tov_elf_create_dynamic_sections` normally makes this table; it is created here if a string
  // is needed before that.
  if (t->dynamic_strings == nullptr) t->dynamic_strings = tov_elf_strtab_create();
  if (t->dynamic_strings == nullptr) return false;
  uint32_t index = tov_elf_strtab_add_string(t->dynamic_strings, text, true);
  return index != TOV_ELF_STRTAB_FAIL && _tov_elf_append_dynamic_tag(info, tag, index);
}

// True when a regular input defines or refers to `name`. An init or fini function known just from
// a shared object belongs to that object and must not get an entry in this output.
bool regular_entry(tov_link_info *info, const char *name) {
  if (name == nullptr) return false;
  auto *h = reinterpret_cast<tov_elf_link_hash_entry *>(
      tov_link_hash_lookup(info->hash, name, false, false, false));
  return h != nullptr && (h->regular_ref || h->regular_def);
}

// An output section that received input sections.
bool has_input(tov *output, const char *name) {
  tov_section *o = tov_section_by_name(output, name);
  return o != nullptr && (o->state & SEC_STATE_HAS_LINKED_INPUT) != 0;
}

// The entries whose presence is known before the layout: names of the
// output and its search paths, symbolic binding, the initialisation and
// finalisation functions and arrays, and the symbol and string tables
// (their values 0 until the final link).
bool add_known_dynamic_tags(tov *output, tov_link_info *info, tov_elf_link_hash_table *t,
                            const char *soname, const char *rpath, const char *filter_shlib,
                            const char *audit, const char *depaudit,
                            const char *const *auxiliary_filters) {
  if (soname != nullptr && !add_string_tag(info, t, TOV_DT_SONAME, soname)) return false;
  if (info->symbolic) {
    if (!_tov_elf_append_dynamic_tag(info, TOV_DT_SYMBOLIC, 0)) return false;
    // `add_flag_tags` writes this bit into DT_FLAGS later, when new dtags are in use. The separate
    // DT_SYMBOLIC entry serves loaders that look for it.
    info->flags |= 2;  // DF_SYMBOLIC
  }
  // An empty path is treated as none. With new dtags both entries carry the same path: loaders
  // that know DT_RUNPATH ignore DT_RPATH beside it, and older ones still find DT_RPATH.
  if (rpath != nullptr && *rpath != '\0') {
    if (!add_string_tag(info, t, TOV_DT_RPATH, rpath)) return false;
    if (info->new_dtags && !add_string_tag(info, t, TOV_DT_RUNPATH, rpath)) return false;
  }
  if (filter_shlib != nullptr && !add_string_tag(info, t, 0x7fffffff /* DT_FILTER */, filter_shlib))
    return false;
  for (const char *const *a = auxiliary_filters; a != nullptr && *a != nullptr; ++a)
    if (!add_string_tag(info, t, 0x7ffffffd /* DT_AUXILIARY */, *a)) return false;
  if (audit != nullptr && *audit != '\0' && !add_string_tag(info, t, 0x6ffffefc /* DT_AUDIT */, audit))
    return false;
  if (depaudit != nullptr && *depaudit != '\0' &&
      !add_string_tag(info, t, 0x6ffffefb /* DT_DEPAUDIT */, depaudit))
    return false;
  if (regular_entry(info, info->init_function) &&
      !_tov_elf_append_dynamic_tag(info, TOV_DT_INIT, 0))
    return false;
  if (regular_entry(info, info->fini_function) &&
      !_tov_elf_append_dynamic_tag(info, TOV_DT_FINI, 0))
    return false;
  if (has_input(output, ".preinit_array")) {
    // Only an executable may have pre-initialisers. Otherwise each ELF input that holds such a
    // section is named once, so that the user sees all the culprits before the link fails.
    if (!info->executable) {
      for (tov *in = info->inputs; in != nullptr; in = in->next_input) {
        if (!tov_is_elf(in)) continue;
        for (tov_section *s = in->sections; s != nullptr; s = s->next) {
          tov_elf_section_data *esd = tov_elf_section_data_of(s);
          if (esd == nullptr || esd->this_hdr.sh_type != SHT_PREINIT_ARRAY) continue;
          _tov_error_handler("%B: .preinit_array section is not allowed in DSO", in);
          break;
        }
      }
      tov_set_error(tov_error_nonrepresentable_section);
      return false;
    }
    if (!_tov_elf_append_dynamic_tag(info, TOV_DT_PREINIT_ARRAY, 0) ||
        !_tov_elf_append_dynamic_tag(info, TOV_DT_PREINIT_ARRAYSZ, 0))
      return false;
  }
  if (has_input(output, ".init_array") &&
      (!_tov_elf_append_dynamic_tag(info, TOV_DT_INIT_ARRAY, 0) ||
       !_tov_elf_append_dynamic_tag(info, TOV_DT_INIT_ARRAYSZ, 0)))
    return false;
  if (has_input(output, ".fini_array") &&
      (!_tov_elf_append_dynamic_tag(info, TOV_DT_FINI_ARRAY, 0) ||
       !_tov_elf_append_dynamic_tag(info, TOV_DT_FINI_ARRAYSZ, 0)))
    return false;
  // A .dynstr sent to the absolute section has been discarded by the script, and then the entries
  // describing the symbol and string tables are left out.
  tov_section *dynstr = tov_linker_created_section_by_name(t->dynamic_object, ".dynstr");
  if (dynstr != nullptr && !(dynstr->output_section != nullptr &&
                             tov_is_abs_section(dynstr->output_section))) {
    // The string size is a first value, as strings can still be added after this point. Without a
    // table it is 1, for the null byte that starts every ELF string table. A 32-bit ELF symbol
    // takes 16 bytes.
    if ((info->emit_hash && !_tov_elf_append_dynamic_tag(info, TOV_DT_HASH, 0)) ||
        (info->emit_gnu_hash && !_tov_elf_append_dynamic_tag(info, TOV_DT_GNU_HASH, 0)) ||
        !_tov_elf_append_dynamic_tag(info, TOV_DT_STRTAB, 0) ||
        !_tov_elf_append_dynamic_tag(info, TOV_DT_SYMTAB, 0) ||
        !_tov_elf_append_dynamic_tag(
            info, TOV_DT_STRSZ,
            t->dynamic_strings != nullptr ? _tov_elf_strtab_byte_size(t->dynamic_strings) : 1) ||
        !_tov_elf_append_dynamic_tag(info, TOV_DT_SYMENT, 16))
      return false;
  }
  return true;
}

// DT_FLAGS / DT_BIND_NOW and DT_FLAGS_1 from the link's flag words.
bool add_flag_tags(tov_link_info *info) {
  // Without new dtags the flag word is written just for static TLS, and immediate binding gets its
  // own entry. Flags of 8 thus give DT_BIND_NOW in the old style and DT_FLAGS with value 8 in the
  // new one. Static TLS wins over immediate binding because the whole word, including bit 8, is
  // then written.
  if (!info->new_dtags) {
    if ((info->flags & 0x10) != 0) {  // DF_STATIC_TLS
      if (!_tov_elf_append_dynamic_tag(info, TOV_DT_FLAGS, info->flags)) return false;
    } else if ((info->flags & 8) != 0) {  // DF_BIND_NOW
      if (!_tov_elf_append_dynamic_tag(info, TOV_DT_BIND_NOW, 0)) return false;
    }
  } else if (info->flags != 0 && !_tov_elf_append_dynamic_tag(info, TOV_DT_FLAGS, info->flags)) {
    return false;
  }
  // The mask 0x68 is the sum of no-delete 0x8, init-first 0x20 and no-open 0x40. The reduced word
  // is stored back in the link info, so later readers see what was written.
  if (info->flags_1 != 0) {
    // Executables cannot be unloaded, initialised first or refused dlopen.
    if (info->executable) info->flags_1 &= ~uint32_t{0x68};
    if (!_tov_elf_append_dynamic_tag(info, TOV_DT_FLAGS_1, info->flags_1)) return false;
  }
  return true;
}

}  // namespace

// Fixes the contents that decide the size of the dynamic sections, so it has to finish before
// addresses are assigned. The stack flags, the group repair and the back end's
// `size_sections_always` hook apply to static and relocatable links too; the rest needs a dynamic
// object. `*interp` is null unless dynamic sections were created and .interp exists.
bool tov_elf_plan_dynamic_sections(tov *output, const char *soname, const char *rpath,
                                   const char *filter_shlib, const char *audit,
                                   const char *depaudit, const char *const *auxiliary_filters,
                                   tov_link_info *info, tov_section **interp) {
  if (interp != nullptr) *interp = nullptr;
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  if (t == nullptr) return true;

  tov_elf_obj_data *d = tov_elf_data(output);
  uint32_t stack = 0;
  // An explicit request by the user beats what the inputs say, and the inputs are scanned only
  // without one.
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

  // A relocatable link keeps groups whose members were dropped smaller.
  if (info->relocatable && !_tov_elf_fix_group_sections_for_relocatable(info)) return false;
  const tov_elf_backend *b = tov_elf_backend_of(output);
  if (b != nullptr && b->size_sections_always != nullptr && !b->size_sections_always(output, info))
    return false;
  // No dynamic object means that nothing asked for dynamic sections, so the plan is complete.
  if (t->dynamic_object == nullptr) return true;

  auto *versions = static_cast<lang_version_node *>(info->version_info);
  if (t->dynamic_sections_created) {
    tov_section *s = tov_linker_created_section_by_name(t->dynamic_object, ".interp");
    // `_tov_elf_create_dynamic_sections` makes .interp for executables, so its absence is normal
    // for a shared object.
    TOV_ASSERT(kModule, s != nullptr || !info->executable);
    if (interp != nullptr) *interp = s;
    // Exported symbols become dynamic.
    tov_elf_dynamic_walk dw{info, false};
    // The walk is skipped when neither condition holds, because `_tov_elf_export_symbol` would
    // then have no symbols to add.
    if (info->export_dynamic || (info->executable && info->dynamic)) {
      tov_link_hash_walk(&t->generic, _tov_elf_export_symbol, &dw);
      if (dw.failed) return false;
    }
    // Versions: the script's patterns that name@VERSION definitions
    // satisfy, then a version for every regular definition.
    _tov_elf_mark_versioned_patterns(info, versions,
                                     static_cast<char>(output->target->symbol_prefix_char));
    tov_elf_version_walk walk{info, versions, false};
    tov_link_hash_walk(&t->generic, _tov_elf_assign_symbol_version, &walk);
    if (walk.failed) return false;
    versions = walk.versions;  // an executable may have made nodes
    if (!_tov_elf_check_undefined_versions(info, versions)) return false;
    // Symbols a shared object defines for regular references.
    tov_link_hash_walk(&t->generic, _tov_elf_adjust_dynamic_symbol, &dw);
    if (dw.failed) return false;
    // Each entry enlarges .dynamic, so they are appended now, with placeholder values where
    // addresses are still unknown.
    if (!add_known_dynamic_tags(output, info, t, soname, rpath, filter_shlib, audit, depaudit,
                                auxiliary_filters))
      return false;
  }
  const tov_elf_backend *db = tov_elf_backend_of(t->dynamic_object);
  // A back end without this hook has nothing to size, which is not an error.
  if (db != nullptr && db->size_dynamic_sections != nullptr &&
      !db->size_dynamic_sections(output, info))
    return false;
  if (t->dynamic_sections_created) {
    // Runs after the back end's sizing, so flag bits that it sets are included in the DT_FLAGS
    // entries. The version definitions get the node list as the version walk left it.
    if (!_tov_elf_build_version_definitions(output, info, soname, versions) ||
        !add_flag_tags(info) || !_tov_elf_build_version_requirements(output, info))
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

// ---------------------------------------------------------------------
// Dynamic sections and dynamic symbols.

namespace {

bool is_elf_file(const tov *file) {
  return file != nullptr && file->target != nullptr &&
         file->target->flavour == tov_target_elf_flavour;
}

// A linker-made section of the dynamic object with the back end's
// dynamic-section flags plus `extra`, at alignment power `align`.
tov_section *make_section(tov *dynobj, const char *name, uint32_t flags, uint32_t align) {
  tov_section *s = tov_append_section_with_flags(dynobj, name, flags | SEC_LINKER_CREATED);
  if (s != nullptr) s->alignment_power = align;
  return s;
}

uint32_t dynamic_flags(const tov_elf_backend *b) {
  return b != nullptr ? b->dynamic_section_flags
                      : SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_IN_MEMORY |
                            SEC_LINKER_CREATED;
}

// A power of two: the fallback 2 means four-byte alignment.
uint32_t file_align(const tov_elf_backend *b) {
  return b != nullptr ? b->size_info->log_file_align : 2u;
}

// Symbolic binding of a regular definition (a -Bsymbolic link, or a
// dynamic list that does not name it).
bool binds_symbolically(const tov_elf_link_hash_entry *h, tov_link_info *info) {
  // A unique symbol must have one instance in the whole process, so symbolic binding does not
  // apply to it. `_tov_elf_symbol_binds_locally` spells out the same condition, and the two must
  // stay in step.
  return !h->unique_binding &&
         (info->symbolic || (info->dynamic_list != nullptr && !h->forced_dynamic));
}

// Expects a chain that ends in an ordinary entry; there is no test for a null link or a cycle.
tov_elf_link_hash_entry *real_entry(tov_elf_link_hash_entry *h) {
  while (h->generic.type == tov_link_hash_indirect || h->generic.type == tov_link_hash_warning)
    h = elf_entry(h->generic.link);
  return h;
}

}  // namespace

// Makes the GOT, its relocation section and, where the back end wants one, a separate .got.plt. It
// can be called directly or through `_tov_elf_make_plt_and_copy_sections`.
bool _tov_elf_create_got_sections(tov *dynobj, tov_link_info *info) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  if (t == nullptr) return false;
  // An existing .got means the work is done. Going on would make the sections twice and reserve
  // the header again.
  if (tov_linker_created_section_by_name(dynobj, ".got") != nullptr) return true;
  const tov_elf_backend *b = tov_elf_backend_of(dynobj);
  const uint32_t flags = dynamic_flags(b), align = file_align(b);
  const bool rela = b != nullptr && b->rela_for_plt_and_copy;
  t->got_reloc_section = make_section(dynobj, rela ? ".rela.got" : ".rel.got",
                                      flags | SEC_READONLY, align);
  t->got_section = make_section(dynobj, ".got", flags, align);
  if (t->got_reloc_section == nullptr || t->got_section == nullptr) return false;
  tov_section *header = t->got_section;
  if (b != nullptr && b->wants_got_plt) {
    t->got_plt_section = make_section(dynobj, ".got.plt", flags, align);
    if (t->got_plt_section == nullptr) return false;
    header = t->got_plt_section;
  }
  // The reserved words open .got.plt if there is one and .got otherwise, so the size has to grow
  // before entries are allotted. `_GLOBAL_OFFSET_TABLE_` marks the start of that same section.
  header->size += b != nullptr ? b->got_reserved_bytes : 0;
  if (b != nullptr && b->defines_got_symbol) {
    t->got_symbol = _tov_elf_define_linker_section_symbol(dynobj, info, header,
                                                          "_GLOBAL_OFFSET_TABLE_");
    if (t->got_symbol == nullptr) return false;
  }
  return true;
}

bool _tov_elf_make_plt_and_copy_sections(tov *dynobj, tov_link_info *info) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  if (t == nullptr) return false;
  const tov_elf_backend *b = tov_elf_backend_of(dynobj);
  const uint32_t flags = dynamic_flags(b), align = file_align(b);
  const bool rela = b != nullptr && b->rela_for_plt_and_copy;
  // A PLT that is not loaded from the file loses its contents, code and load flags but keeps its
  // address space, which is filled at run time. Otherwise it is ordinary loaded code.
  uint32_t plt_flags = b != nullptr && b->plt_not_loaded
                           ? flags & ~(SEC_HAS_CONTENTS | SEC_CODE | SEC_LOAD)
                           : flags | SEC_ALLOC | SEC_LOAD | SEC_CODE;
  if (b != nullptr && b->plt_read_only) plt_flags |= SEC_READONLY;
  t->plt_section = make_section(dynobj, ".plt", plt_flags, b != nullptr ? b->plt_alignment_log2 : 2);
  if (t->plt_section == nullptr) return false;
  if (b != nullptr && b->defines_plt_symbol) {
    t->plt_symbol = _tov_elf_define_linker_section_symbol(dynobj, info, t->plt_section,
                                                          "_PROCEDURE_LINKAGE_TABLE_");
    if (t->plt_symbol == nullptr) return false;
  }
  t->plt_reloc_section = make_section(dynobj, rela ? ".rela.plt" : ".rel.plt",
                                      flags | SEC_READONLY, align);
  if (t->plt_reloc_section == nullptr || !_tov_elf_create_got_sections(dynobj, info))
    return false;
  // .dynbss has no file contents: it reserves memory for variables copied out of shared objects at
  // start-up. The relocations that request those copies belong to executables, so a shared output
  // gets no section for them.
  if (b != nullptr && b->has_dynamic_bss) {
    if (make_section(dynobj, ".dynbss", SEC_ALLOC, 0) == nullptr) return false;
    if (!info->shared &&
        make_section(dynobj, rela ? ".rela.bss" : ".rel.bss", flags | SEC_READONLY, align) ==
            nullptr)
      return false;
  }
  return true;
}

// Makes the sections of a dynamic link once and returns true at once on later calls. The first
// file to need them becomes the dynamic object, unless one was chosen before.
bool _tov_elf_create_dynamic_sections(tov *file, tov_link_info *info) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  if (t == nullptr) return false;
  if (t->dynamic_sections_created) return true;
  if (t->dynamic_object == nullptr) t->dynamic_object = file;
  if (t->dynamic_strings == nullptr) {
    t->dynamic_strings = tov_elf_strtab_create();
    if (t->dynamic_strings == nullptr) return false;
  }
  tov *dynobj = t->dynamic_object;
  const tov_elf_backend *b = tov_elf_backend_of(dynobj);
  const uint32_t flags = dynamic_flags(b), align = file_align(b);
  const uint32_t ro = flags | SEC_READONLY;
  if (info->executable && make_section(dynobj, ".interp", ro, 0) == nullptr) return false;
  // The alignment powers follow the entries: 1 for the 16-bit version numbers of .gnu.version, 0
  // for the bytes of .dynstr, and the file alignment for the tables of words.
  if (make_section(dynobj, ".gnu.version_d", ro, align) == nullptr ||
      make_section(dynobj, ".gnu.version", ro, 1) == nullptr ||
      make_section(dynobj, ".gnu.version_r", ro, align) == nullptr ||
      make_section(dynobj, ".dynsym", ro, align) == nullptr ||
      make_section(dynobj, ".dynstr", ro, 0) == nullptr)
    return false;
  // Made without the read-only flag that its neighbours get.
  tov_section *dynamic = make_section(dynobj, ".dynamic", flags, align);
  if (dynamic == nullptr ||
      _tov_elf_define_linker_section_symbol(dynobj, info, dynamic, "_DYNAMIC") == nullptr)
    return false;
  if (info->emit_hash) {
    tov_section *h = make_section(dynobj, ".hash", ro, align);
    if (h == nullptr) return false;
    h->entsize = b != nullptr ? b->size_info->sizeof_hash_entry : 4u;
  }
  if (info->emit_gnu_hash) {
    tov_section *h = make_section(dynobj, ".gnu.hash", ro, align);
    if (h == nullptr) return false;
    h->entsize = 4;
  }
  // The back end adds its own sections; without a hook there is no
  // dynamic link.
  if (b == nullptr || b->create_dynamic_sections == nullptr ||
      !b->create_dynamic_sections(dynobj, info))
    return false;
  // Set last, so a failure in any step above leaves the link marked as having no dynamic sections.
  t->dynamic_sections_created = true;
  return true;
}

// Settles the regular and shared marks of one symbol once all inputs are known, before
// `_tov_elf_adjust_dynamic_symbol` bases its decision on them. The order counts: definitions are
// recognised first, then symbols are hidden, then the weak alias is settled.
bool _tov_elf_fix_symbol_flags(tov_elf_link_hash_entry *h, tov_elf_dynamic_walk *w) {
  tov_link_info *info = w->info;
  if (h->from_non_elf) {
    tov_elf_link_hash_entry *r = real_entry(h);
    // A non-ELF input leaves no ELF marks, so its part is inferred from the final entry. If the
    // symbol is undefined or an ELF file defines it, the other input merely referred to it;
    // otherwise a non-ELF file supplied the definition.
    if (!is_defined(r) || is_elf_file(r->generic.def_section->owner)) {
      h->regular_ref = 1;
      h->regular_strong_ref = 1;
    } else {
      h->regular_def = 1;
    }
    if (h->dynamic_index == -1 && (h->shared_def || h->shared_ref) &&
        !tov_elf_add_dynamic_symbol(info, h)) {
      w->failed = true;
      return false;
    }
  } else if (is_defined(h) && !h->regular_def) {
    tov *owner = h->generic.def_section != nullptr ? h->generic.def_section->owner : nullptr;
    // With an owner, the definition is regular if that file is not ELF. Without one, it is regular
    // if it is absolute and no shared object defined it, as for a constant set by the script.
    if (owner != nullptr ? !is_elf_file(owner)
                         : tov_is_abs_section(h->generic.def_section) && !h->shared_def)
      h->regular_def = 1;
  }
  const tov_elf_backend *b = link_backend(info);
  if (b != nullptr && b->fix_symbol != nullptr && !b->fix_symbol(info, h)) {
    w->failed = true;
    return false;
  }
  // A common that became a definition.
  if (h->generic.type == tov_link_hash_defined && h->regular_ref && !h->regular_def &&
      !h->shared_def && h->generic.def_section != nullptr &&
      h->generic.def_section->owner != nullptr &&
      (h->generic.def_section->owner->flags & TOV_DYNAMIC) == 0)
    h->regular_def = 1;
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  // Calls to a definition that this shared object binds to itself need no PLT entry. Hidden and
  // internal symbols are also forced local, while protected and symbolically bound ones stay
  // visible to other modules.
  if (h->plt_needed && info->shared && t != nullptr && h->regular_def) {
    const uint32_t vis = visibility(h);
    if (binds_symbolically(h, info) || vis != vis_default)
      _tov_elf_call_hide_symbol(info, b, h, vis == vis_hidden || vis == vis_internal);
  }
  // Another module may not satisfy a weak reference with restricted visibility, so it is made
  // local and is not left for the loader to look up.
  if (h->generic.type == tov_link_hash_undefweak && visibility(h) != vis_default)
    _tov_elf_call_hide_symbol(info, b, h, true);
  // A definition by a regular object makes the weak alias pointless.
  // (hash_value shares the alias field only after sizing.)
  tov_elf_link_hash_entry *alias = h->weak_alias;
  if (alias != nullptr) {
    if (alias->regular_def) {
      h->weak_alias = nullptr;
    } else {
      TOV_ASSERT(kModule, is_defined(real_entry(h)));
      TOV_ASSERT(kModule, alias->shared_def && is_defined(alias));
      // The alias is still the shared object's, so it takes over the references made through the
      // weak name. What is then decided for the alias covers the uses of both.
      _tov_elf_call_merge_indirect_symbol(info, link_backend(info), alias, h);
    }
  }
  return true;
}

// Hands the back end the symbols that may need a PLT entry or a copy in .dynbss: those with PLT
// use, indirect functions, and shared definitions that regular code uses directly or through an
// alias. It also calls itself for a weak symbol's alias.
bool _tov_elf_adjust_dynamic_symbol(tov_link_hash_entry *entry, void *data) {
  auto *w = static_cast<tov_elf_dynamic_walk *>(data);
  tov_link_info *info = w->info;
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  if (t == nullptr) {
    w->failed = true;
    return false;
  }
  tov_elf_link_hash_entry *h = elf_entry(entry);
  // The entry it leads to has its own place in the table and is handled there.
  if (entry->type == tov_link_hash_indirect) return true;
  if (!_tov_elf_fix_symbol_flags(h, w)) return false;
  const bool alias_dynamic = h->weak_alias != nullptr && h->weak_alias->dynamic_index != -1;
  // `printf` called from a regular input and defined in a shared object passes this test and goes
  // on. A function defined in a regular input without PLT use stops here, as does a library symbol
  // that no regular input mentions. A weak symbol whose alias is dynamic goes on even without a
  // direct reference.
  if (!h->plt_needed && h->elf_type != STT_GNU_IFUNC &&
      (h->regular_def || !h->shared_def || (!h->regular_ref && !alias_dynamic))) {
    h->plt = t->initial_plt_offset;
    return true;
  }
  if (h->adjusted_for_dynamic) return true;
  // Marked before the recursion below, because the walk can also reach the alias by itself.
  // Without the mark the back end could allot space for it twice.
  h->adjusted_for_dynamic = 1;
  if (h->weak_alias != nullptr) {
    h->weak_alias->regular_ref = 1;
    // The alias goes first so that its final place is settled when the back end handles the weak
    // name, which must end up at the same address.
    if (!_tov_elf_adjust_dynamic_symbol(&h->weak_alias->generic, data)) return false;
  }
  // Typical of assembler code without type and size directives. The link continues, but a copy of
  // such a variable would have no known length.
  if (h->size == 0 && h->elf_type == STT_NOTYPE && !h->plt_needed)
    _tov_error_handler("warning: type and size of dynamic symbol `%s' are not defined",
                       entry->root.string);
  const tov_elf_backend *b = link_backend(info);
  // Reaching this point means that the symbol needs treatment, so a back end without the hook is a
  // failure here, unlike the optional sizing hooks.
  if (b == nullptr || b->adjust_dynamic_symbol == nullptr || !b->adjust_dynamic_symbol(info, h)) {
    w->failed = true;
    return false;
  }
  return true;
}

bool _tov_elf_export_symbol(tov_link_hash_entry *entry, void *data) {
  auto *w = static_cast<tov_elf_dynamic_walk *>(data);
  tov_link_info *info = w->info;
  tov_elf_link_hash_entry *h = elf_entry(entry);
  if (entry->type == tov_link_hash_indirect) return true;
  // Without a general export request, just the symbols marked `forced_dynamic` are taken.
  if (!info->export_dynamic && !h->forced_dynamic) return true;
  // Skips symbols that already have an index and those that no regular input defines or mentions.
  if (h->dynamic_index != -1 || !(h->regular_def || h->regular_ref)) return true;
  auto *versions = static_cast<lang_version_node *>(info->version_info);
  // A version script that makes the name local overrides the export.
  if (versions != nullptr && tov_symbol_hidden_by_version(versions, entry->root.string)) return true;
  if (!tov_elf_add_dynamic_symbol(info, h)) {
    w->failed = true;
    return false;
  }
  return true;
}

// Gives a shared object's variable a home in `dynbss` and moves the definition there, so that
// regular code can address it directly.
bool _tov_elf_place_copied_symbol(tov_elf_link_hash_entry *h, tov_section *dynbss) {
  tov_section *s = h->generic.def_section;
  // The owning section's alignment is an upper bound, lowered until the symbol's offset is a
  // multiple of it. At power 4 and offset 0x1008, 16 does not divide the offset but 8 does, so the
  // copy gets power 3.
  uint32_t power = s != nullptr ? s->alignment_power : 0;
  const uint64_t value = h->generic.def_value;
  while (power > 0 && (value & ((uint64_t{1} << power) - 1)) != 0) --power;
  if (power > dynbss->alignment_power) dynbss->alignment_power = power;
  const uint64_t mask = (uint64_t{1} << power) - 1;
  uint64_t at = dynbss->size;
  // Rounds the current end up to that alignment. With 0x14 bytes in use and power 3, the copy
  // starts at 0x18, and a four-byte variable brings the section size to 0x1c.
  at = at + mask < at ? ~uint64_t{0} : (at + mask) & ~mask;
  h->generic.def_section = dynbss;
  h->generic.def_value = at;
  dynbss->size = at + h->size;
  return true;
}

// Adds one entry at the end of .dynamic, so the order of calls is the order of entries in the
// output. The dynamic object and its .dynamic must exist, and the layout must not be fixed yet,
// since the section grows.
bool _tov_elf_append_dynamic_tag(tov_link_info *info, uint32_t tag, uint32_t value) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  if (t == nullptr) return false;
  tov_section *s = t->dynamic_object != nullptr
                       ? tov_linker_created_section_by_name(t->dynamic_object, ".dynamic")
                       : nullptr;
  TOV_ASSERT(kModule, s != nullptr);
  if (s == nullptr) return false;
  const tov_elf_backend *b = tov_elf_backend_of(t->dynamic_object);
  const uint32_t entry_size = b != nullptr ? uint32_t{b->size_info->sizeof_dyn} : 8u;
  // A section without contents starts from 0 whatever its size field says. With eight-byte
  // entries, the third call copies 16 bytes, writes at offset 16 and leaves a size of 24.
  const uint64_t old_size = s->contents != nullptr ? s->size : 0;
  // The contents move to a new block on each call, so a pointer into them does not follow the
  // section past the next append. If the allocation fails, the section keeps its old contents and
  // size.
  auto *grown = static_cast<uint8_t *>(tov_pool_alloc(t->dynamic_object, old_size + entry_size));
  if (grown == nullptr) return false;
  if (old_size != 0) std::memcpy(grown, s->contents, old_size);
  tov_elf_internal_dynamic dyn{tag, value};
  tov_elf32_swap_dynamic_out(t->dynamic_object, &dyn, grown + old_size);
  s->contents = grown;
  s->size = old_size + entry_size;
  return true;
}
