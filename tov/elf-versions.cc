// Symbol versions of a dynamic ELF output (see tov/elf-versions.h): the
// version-script marking and assignment walks, the undefined-version
// check, the building of .gnu.version_d and .gnu.version_r, and the
// checked reading of a shared input's .gnu.version.  Called by dynamic
// sizing in tov/elf-dynamic.cc.
#include "tov/elf-versions.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "tov/elf-dynamic.h"
#include "tov/elf-hash.h"
#include "tov/elf-read.h"
#include "tov/elf-strtab.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"

namespace {

// Passed to the TOV_ASSERT checks below as their module label.
constexpr char kModule[] = "tov/elflink";

// Valid only for entries of an ELF link hash table, whose entries begin with the generic entry; an
// entry of another table would be read past its end.
tov_elf_link_hash_entry *elf_entry(tov_link_hash_entry *e) {
  return reinterpret_cast<tov_elf_link_hash_entry *>(e);
}

// Strong and weak definitions count; undefined and common entries do not. Null is accepted so that
// a failed lookup can be passed straight in.
bool is_defined(const tov_link_hash_entry *e) {
  return e != nullptr && (e->type == tov_link_hash_defined || e->type == tov_link_hash_defweak);
}

// Prefers the dynamic object's backend and falls back to the output's. The result is null when
// there is neither object.
const tov_elf_backend *link_backend(tov_link_info *info) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  if (t != nullptr && t->dynamic_object != nullptr) return tov_elf_backend_of(t->dynamic_object);
  return info->output != nullptr ? tov_elf_backend_of(info->output) : nullptr;
}

// The matching pattern of `list` for `name`, or null.
lang_version_pattern *match(lang_version_node *node, lang_version_pattern_head *head,
                            const char *name) {
  // A node with no matcher, or an empty pattern list, matches nothing. The callers here only test
  // the result against null.
  if (node->match == nullptr || head->list == nullptr) return nullptr;
  return node->match(head, nullptr, name);
}

// Number of named nodes before `end` (the anonymous first node does not
// count).
int32_t named_nodes_before(lang_version_node *tree, lang_version_node *end) {
  // Only a first node with vernum 0 is skipped. For an anonymous node followed by VER_0 and VER_1,
  // with `end` null, the answer is 2.
  int32_t n = 0;
  for (lang_version_node *v = tree; v != end; v = v->next)
    if (v->vernum != 0 || v != tree) ++n;
  return n;
}

// The name without directories.
const char *base_name(const char *path) {
  // The result points into `path`, so it lives no longer than that string. "out/libx.so" gives
  // "libx.so", and a null path gives "".
  if (path == nullptr) return "";
  const char *slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Creates the table on first use, so whichever version section is built first can add names.
// Creation can fail, and callers must test for null.
tov_elf_strtab *dynamic_strings(tov_elf_link_hash_table *t) {
  if (t->dynamic_strings == nullptr) t->dynamic_strings = tov_elf_strtab_create();
  return t->dynamic_strings;
}

// Zeroed contents of `size` bytes from the output's arena for a
// linker-made version section; null on allocation failure.
uint8_t *give_contents(tov *output, tov_section *s, uint64_t size) {
  // The section belongs to the dynamic object but its bytes come from the output's pool, so they
  // must not be freed separately.
  auto *p = static_cast<uint8_t *>(tov_pool_zalloc(output, size));
  if (p == nullptr) return nullptr;
  s->contents = p;
  s->size = size;
  s->flags |= SEC_IN_MEMORY;
  return p;
}

// Defines a version name as a global absolute symbol of the dynamic
// object and enters it as a dynamic symbol.
tov_elf_link_hash_entry *define_version_symbol(tov_link_info *info, tov *dynobj,
                                               const char *name, lang_version_node *node) {
  const tov_elf_backend *b = tov_elf_backend_of(dynobj);
  tov_link_hash_entry *e = nullptr;
  if (!_tov_generic_link_add_one_symbol(info, dynobj, name, TOVSYM_GLOBAL, &tov_abs_section, 0,
                                        nullptr, false, b != nullptr && b->collect_constructors,
                                        &e))
    return nullptr;
  // The generic adder fills only the generic part of the entry, so the ELF fields are set here.
  // With regular_def set, the requirement walk passes over this symbol.
  tov_elf_link_hash_entry *h = elf_entry(e);
  h->regular_def = 1;
  h->from_non_elf = 0;
  h->elf_type = STT_OBJECT;
  h->version_info = node;
  // This must succeed before a caller uses dynstr_offset, the string index that the definition
  // records take their names from.
  if (!tov_elf_add_dynamic_symbol(info, h)) return nullptr;
  return h;
}

}  // namespace

void _tov_elf_mark_versioned_patterns(tov_link_info *info, lang_version_node *tree,
                                      char leading) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  if (t == nullptr) return;
  std::string name;
  for (lang_version_node *v = tree; v != nullptr; v = v->next) {
    for (lang_version_pattern *p = v->globals.list; p != nullptr; p = p->next) {
      // Wildcards cannot be spelled as one symbol name, and a pattern already marked needs no
      // second lookup.
      if ((p->flags & LANG_VERSION_LITERAL) == 0 || (p->flags & LANG_VERSION_SYMVER) != 0)
        continue;
      tov_link_hash_entry *e = nullptr;
      // For pattern "foo" in node VER_1 with leading '_', the names tried are "_foo@VER_1" and
      // then "_foo@@VER_1".
      for (const char *ats : {"@", "@@"}) {
        name.clear();
        if (leading != 0) name += leading;
        name.append(p->pattern).append(ats).append(v->name);
        e = tov_link_hash_lookup(&t->generic, name.c_str(), false, false, true);
        if (is_defined(e)) break;
      }
      // A definition that a shared object supplies does not count as this output's own, so the
      // pattern stays unmarked.
      if (is_defined(e) && !elf_entry(e)->shared_def) p->flags |= LANG_VERSION_SYMVER;
    }
  }
}

bool _tov_elf_assign_symbol_version(tov_link_hash_entry *entry, void *data) {
  auto *w = static_cast<tov_elf_version_walk *>(data);
  tov_link_info *info = w->info;
  tov_elf_link_hash_entry *h = elf_entry(entry);
  // The flag fix-up has a walk state of its own, so its failure has to be copied into this walk's
  // state before stopping.
  tov_elf_dynamic_walk fix{info, false};
  if (!_tov_elf_fix_symbol_flags(h, &fix)) {
    w->failed = fix.failed;
    return false;
  }
  // This flag is read only after the fix-up, which may change it. Returning true moves the walk on
  // to the next entry.
  if (!h->regular_def) return true;
  const tov_elf_backend *b = link_backend(info);
  const char *name = entry->root.string;
  const char *at = name != nullptr ? std::strchr(name, '@') : nullptr;

  if (at != nullptr) {
    // An entry that already has a version, such as a version name defined by the linker, keeps it
    // together with its hidden state.
    if (h->version_info != nullptr) return true;
    const char *ver = at + 1;
    // "foo@VER_1" is a hidden version; "foo@@VER_1" is the default one, and `ver` then moves past
    // the second '@'. A bare "foo@@" gets no version at all.
    bool hidden = true;
    if (*ver == '@') {
      hidden = false;  // the default version
      ++ver;
      if (*ver == '\0') return true;
    }
    // A bare "foo@" names no version, so it is only marked hidden and no node is looked for.
    if (*ver == '\0') {
      h->hidden_version = 1;
      return true;
    }
    lang_version_node *node = nullptr;
    for (lang_version_node *v = w->versions; v != nullptr; v = v->next)
      if (std::strcmp(v->name, ver) == 0) {
        node = v;
        break;
      }
    if (node != nullptr) {
      h->version_info = node;
      node->used = 1;
      // Script patterns are written without a version, so the part before the first '@' is what
      // gets matched.
      std::string bare(name, static_cast<size_t>(at - name));
      // The symbol is hidden only if the node lists it as local and not as global, it is in the
      // dynamic table, and export_dynamic is off. It keeps its node either way.
      if (match(node, &node->globals, bare.c_str()) == nullptr &&
          match(node, &node->locals, bare.c_str()) != nullptr && h->dynamic_index != -1 &&
          !info->export_dynamic)
        _tov_elf_call_hide_symbol(info, b, h, true);
    } else if (info->executable) {
      // A symbol outside the dynamic table needs no version record, so no node is made for it.
      if (h->dynamic_index == -1) return true;
      // An executable may name a version no script gave: it becomes a new
      // node after the others.
      lang_version_node *last = nullptr;
      for (lang_version_node *v = w->versions; v != nullptr; v = v->next) last = v;
      auto *n = static_cast<lang_version_node *>(
          tov_pool_zalloc(info->output, sizeof(lang_version_node)));
      // `ver` points into the symbol's own name, so the node gets a copy that lives as long as the
      // output.
      char *copy = static_cast<char *>(tov_pool_alloc(info->output, std::strlen(ver) + 1));
      if (n == nullptr || copy == nullptr) {
        w->failed = true;
        return false;
      }
      std::strcpy(copy, ver);
      n->name = copy;
      n->used = 1;
      // Negative means that the name has no string index yet; a dependency on such a node is
      // written with name 0.
      n->name_indx = -1;
      // Counted before the node is linked in, so it does not count itself: an anonymous node and
      // two named ones give 3, an empty tree gives 1.
      n->vernum = named_nodes_before(w->versions, nullptr) + 1;
      // With an empty tree the new node becomes the head, and only w->versions records that. Code
      // that runs after the walk must take the tree from there.
      if (last != nullptr)
        last->next = n;
      else
        w->versions = n;
      h->version_info = n;
    } else {
      _tov_error_handler("%B: version node not found for symbol %s", info->output, name);
      tov_set_error(tov_error_bad_value);
      w->failed = true;
      return false;
    }
    if (hidden) h->hidden_version = 1;
  }

  // Names with a version have returned or received a node by now, so this serves the plain ones. A
  // symbol the script makes local is hidden but still keeps its node.
  if (h->version_info == nullptr && w->versions != nullptr) {
    bool hide = false;
    lang_version_node *node = tov_version_for_symbol(w->versions, name, &hide);
    if (node != nullptr) {
      h->version_info = node;
      if (hide) _tov_elf_call_hide_symbol(info, b, h, true);
    }
  }
  return true;
}

bool _tov_elf_check_undefined_versions(tov_link_info *info, lang_version_node *tree) {
  if (info->allow_undefined_version) return true;
  bool bad = false;
  for (lang_version_node *v = tree; v != nullptr; v = v->next)
    for (lang_version_pattern *p = v->globals.list; p != nullptr; p = p->next)
      if ((p->flags & LANG_VERSION_LITERAL) != 0 &&
          (p->flags & (LANG_VERSION_SYMVER | LANG_VERSION_SCRIPT)) == 0) {
        _tov_error_handler("%s: undefined version: %s", p->pattern, v->name);
        bad = true;
      }
  // The error is set once after the loops, so a single link reports all missing names.
  if (bad) tov_set_error(tov_error_bad_value);
  return !bad;
}

bool _tov_elf_build_version_definitions(tov *output, tov_link_info *info, const char *soname,
                                        lang_version_node *tree) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  if (t == nullptr || t->dynamic_object == nullptr) return false;
  tov *dynobj = t->dynamic_object;
  tov_section *s = tov_linker_created_section_by_name(dynobj, ".gnu.version_d");
  TOV_ASSERT(kModule, s != nullptr);
  if (s == nullptr) return true;

  lang_version_node *first = tree;
  // An anonymous first node has no name to define and gets no record.
  if (first != nullptr && first->vernum == 0) first = first->next;
  if (first == nullptr && !info->create_default_symver) {
    s->flags |= SEC_EXCLUDE;
    return true;
  }

  // Sizing: the base (and the default version, which shares its
  // auxiliary), then one definition, one auxiliary and one per dependency
  // for each named node.
  uint32_t count = 1;
  // Two named nodes without dependencies give 28 + 2 * 28 = 84 bytes, with records at 0, 0x1c and
  // 0x38. This sum must match what the writing loop below emits, since that loop does not check
  // for the end of the buffer.
  uint64_t size = TOV_ELF_VERDEF_SIZE + TOV_ELF_VERDAUX_SIZE;
  if (info->create_default_symver) {
    size += TOV_ELF_VERDEF_SIZE;
    ++count;
  }
  for (lang_version_node *v = first; v != nullptr; v = v->next) {
    if (v->vernum == 0) continue;
    size += TOV_ELF_VERDEF_SIZE + TOV_ELF_VERDAUX_SIZE;
    for (lang_version_dependency *d = v->deps; d != nullptr; d = d->next)
      size += TOV_ELF_VERDAUX_SIZE;
    ++count;
  }
  // The sum is kept in 64 bits so that it cannot wrap before this test.
  if (size > UINT32_MAX) {
    tov_set_error(tov_error_bad_value);
    return false;
  }
  uint8_t *p = give_contents(output, s, size);
  tov_elf_strtab *strings = dynamic_strings(t);
  if (p == nullptr || strings == nullptr) return false;

  // The base version names the output.
  const char *base = soname != nullptr ? soname : base_name(output->filename);
  // A given soname is not copied and must outlive the string table; a name taken from the output's
  // file name is copied.
  uint32_t base_index = tov_elf_strtab_add_string(strings, base, soname == nullptr);
  if (base_index == TOV_ELF_STRTAB_FAIL) return false;
  tov_elf_internal_verdef def{};
  def.vd_version = 1;
  def.vd_flags = TOV_VER_FLG_BASE;
  def.vd_ndx = 1;
  def.vd_cnt = 1;
  def.vd_hash = tov_elf_sysv_hash(base);
  // Offsets count from the start of the record that holds them. With a default version, a second
  // definition stands between the base and the shared auxiliary, so vd_aux is 40 and vd_next 20;
  // without it they are 20 and 28.
  def.vd_aux = info->create_default_symver ? 2 * TOV_ELF_VERDEF_SIZE : TOV_ELF_VERDEF_SIZE;
  def.vd_next = info->create_default_symver ? TOV_ELF_VERDEF_SIZE
                                            : TOV_ELF_VERDEF_SIZE + TOV_ELF_VERDAUX_SIZE;
  tov_elf_swap_verdef_out(output, &def, p);
  p += TOV_ELF_VERDEF_SIZE;
  if (info->create_default_symver) {
    if (define_version_symbol(info, dynobj, base, nullptr) == nullptr) return false;
    // The version, count and hash carry over from the base record, since both definitions have the
    // same name. Its vd_aux of 20 reaches the same auxiliary that the base points to.
    def.vd_flags = 0;
    def.vd_ndx = 2;
    def.vd_aux = TOV_ELF_VERDEF_SIZE;
    def.vd_next = first != nullptr ? TOV_ELF_VERDEF_SIZE + TOV_ELF_VERDAUX_SIZE : 0;
    tov_elf_swap_verdef_out(output, &def, p);
    p += TOV_ELF_VERDEF_SIZE;
  }
  tov_elf_internal_verdaux aux{};
  aux.vda_name = base_index;
  tov_elf_swap_verdaux_out(output, &aux, p);
  p += TOV_ELF_VERDAUX_SIZE;

  // Index 1 is the base and, with a default version, index 2 is that one. The node with vernum 1
  // therefore gets index 2 or 3.
  const uint32_t index_bias = info->create_default_symver ? 2 : 1;
  for (lang_version_node *v = first; v != nullptr; v = v->next) {
    if (v->vernum == 0) continue;
    tov_elf_link_hash_entry *h = define_version_symbol(info, dynobj, v->name, v);
    if (h == nullptr) return false;
    uint32_t deps = 0;
    for (lang_version_dependency *d = v->deps; d != nullptr; d = d->next) ++deps;
    def.vd_version = 1;
    // Weak marks a node that has no patterns and that no symbol used.
    def.vd_flags = (v->globals.list == nullptr && v->locals.list == nullptr && !v->used)
                       ? TOV_VER_FLG_WEAK
                       : 0;
    def.vd_ndx = static_cast<uint16_t>(v->vernum + index_bias);
    def.vd_cnt = static_cast<uint16_t>(deps + 1);
    def.vd_hash = tov_elf_sysv_hash(v->name);
    def.vd_aux = TOV_ELF_VERDEF_SIZE;
    // Only the first node may be anonymous. The chain offset assumes that the next node in the
    // list writes the next record.
    TOV_ASSERT(kModule, v->next == nullptr || v->next->vernum != 0);
    // Skips the definition, its own name and its dependencies: with one dependency, 20 + 8 * 2 =
    // 36.
    def.vd_next = v->next != nullptr && v->next->vernum != 0
                      ? TOV_ELF_VERDEF_SIZE + TOV_ELF_VERDAUX_SIZE * (deps + 1)
                      : 0;
    tov_elf_swap_verdef_out(output, &def, p);
    p += TOV_ELF_VERDEF_SIZE;
    // The dynamic symbol already holds one reference to this name. The auxiliary needs its own,
    // because fetching a final offset uses one up.
    tov_elf_strtab_take_reference(strings, h->dynstr_offset);
    // Later nodes that depend on this one read its string index from here. The names written in
    // these records are still table indices, not byte offsets.
    v->name_indx = static_cast<int32_t>(h->dynstr_offset);
    aux.vda_name = h->dynstr_offset;
    aux.vda_next = deps != 0 ? uint32_t{TOV_ELF_VERDAUX_SIZE} : 0u;
    tov_elf_swap_verdaux_out(output, &aux, p);
    p += TOV_ELF_VERDAUX_SIZE;
    for (lang_version_dependency *d = v->deps; d != nullptr; d = d->next) {
      uint32_t needed = 0;
      // A node gets its index when its own record is written, so one without an index yet yields
      // 0, the empty string, which needs no reference.
      if (d->version_needed != nullptr && d->version_needed->name_indx >= 0) {
        needed = static_cast<uint32_t>(d->version_needed->name_indx);
        tov_elf_strtab_take_reference(strings, needed);
      }
      aux.vda_name = needed;
      aux.vda_next = d->next != nullptr ? uint32_t{TOV_ELF_VERDAUX_SIZE} : 0u;
      tov_elf_swap_verdaux_out(output, &aux, p);
      p += TOV_ELF_VERDAUX_SIZE;
    }
  }

  if (!_tov_elf_append_dynamic_tag(info, TOV_DT_VERDEF, 0) ||
      !_tov_elf_append_dynamic_tag(info, TOV_DT_VERDEFNUM, count))
    return false;
  // Besides recording the count, this is where requirement numbering starts, so the definitions
  // must be built before the requirements.
  tov_elf_data(output)->cverdefs = count;
  return true;
}

bool _tov_elf_find_version_dependencies(tov_link_hash_entry *entry, void *data) {
  auto *w = static_cast<tov_elf_version_needs_walk *>(data);
  tov_elf_link_hash_entry *h = elf_entry(entry);
  // Only dynamic symbols that come from a shared object and have no regular definition create a
  // requirement.
  if (!h->shared_def || h->regular_def || h->dynamic_index == -1 || h->version_info == nullptr)
    return true;
  // version_info is untyped: a regular definition keeps a script node there, a shared one its
  // verdef. The test above is what makes this cast valid.
  auto *vd = static_cast<tov_elf_internal_verdef *>(h->version_info);
  tov *owner = vd->vd_tov;
  tov_elf_obj_data *od = tov_elf_data(w->output);
  tov_elf_internal_verneed *need = od->verref;
  while (need != nullptr && need->vn_tov != owner) need = need->vn_nextref;
  if (need != nullptr) {
    for (tov_elf_internal_vernaux *a = need->vn_auxptr; a != nullptr; a = a->vna_nextptr)
      if (a->vna_nodename == vd->vd_nodename) return true;
  } else {
    need = static_cast<tov_elf_internal_verneed *>(
        tov_pool_zalloc(w->output, sizeof(tov_elf_internal_verneed)));
    if (need == nullptr) {
      w->failed = true;
      return false;
    }
    // New records go to the front, so the section lists shared objects in the reverse of the order
    // in which the walk met them.
    need->vn_tov = owner;
    need->vn_nextref = od->verref;
    od->verref = need;
  }
  auto *a = static_cast<tov_elf_internal_vernaux *>(
      tov_pool_zalloc(w->output, sizeof(tov_elf_internal_vernaux)));
  if (a == nullptr) {
    w->failed = true;
    return false;
  }
  // Only the pointer is kept, so the shared object's version names must stay in memory until the
  // section is built.
  a->vna_nodename = vd->vd_nodename;
  a->vna_flags = vd->vd_flags;
  a->vna_nextptr = need->vn_auxptr;
  need->vn_auxptr = a;
  // The definition remembers the index its users are given.
  vd->vd_exp = reinterpret_cast<void *>(static_cast<uintptr_t>(w->next_reference));
  // One more than the value kept in vd_exp. With three definitions the counter starts at 3 and the
  // first requirement gets index 4; with none it starts at 1 and the first gets 2, leaving 0 and 1
  // to their reserved meanings.
  a->vna_other = static_cast<uint16_t>(w->next_reference + 1);
  ++w->next_reference;
  return true;
}

bool _tov_elf_build_version_requirements(tov *output, tov_link_info *info) {
  tov_elf_link_hash_table *t = tov_elf_hash_table_of(info);
  if (t == nullptr || t->dynamic_object == nullptr) return false;
  tov_elf_obj_data *od = tov_elf_data(output);
  tov_elf_version_needs_walk w{info, output, od->cverdefs != 0 ? od->cverdefs : 1, false};
  tov_link_hash_walk(&t->generic, _tov_elf_find_version_dependencies, &w);
  if (w.failed) return false;

  tov_section *s = tov_linker_created_section_by_name(t->dynamic_object, ".gnu.version_r");
  TOV_ASSERT(kModule, s != nullptr);
  if (s == nullptr) return true;
  // With no requirements the section is excluded and no dynamic tags are added.
  if (od->verref == nullptr) {
    s->flags |= SEC_EXCLUDE;
    return true;
  }
  uint64_t size = 0;
  uint32_t count = 0;
  for (tov_elf_internal_verneed *n = od->verref; n != nullptr; n = n->vn_nextref) {
    // One shared object with two versions takes 16 + 2 * 16 = 48 bytes. The loop below walks the
    // same lists, so they must not change in between.
    size += TOV_ELF_VERNEED_SIZE;
    ++count;
    for (tov_elf_internal_vernaux *a = n->vn_auxptr; a != nullptr; a = a->vna_nextptr)
      size += TOV_ELF_VERNAUX_SIZE;
  }
  uint8_t *p = give_contents(output, s, size);
  tov_elf_strtab *strings = dynamic_strings(t);
  if (p == nullptr || strings == nullptr) return false;

  for (tov_elf_internal_verneed *n = od->verref; n != nullptr; n = n->vn_nextref) {
    uint16_t auxes = 0;
    for (tov_elf_internal_vernaux *a = n->vn_auxptr; a != nullptr; a = a->vna_nextptr) ++auxes;
    // The recorded needed name is preferred; without one, the input's file name stands in with its
    // directories removed.
    const char *needed = tov_elf_needed_name(n->vn_tov);
    const char *file = needed != nullptr ? needed : base_name(n->vn_tov->filename);
    n->vn_version = 1;
    n->vn_cnt = auxes;
    n->vn_filename = file;
    n->vn_file = tov_elf_strtab_add_string(strings, file, true);
    if (n->vn_file == TOV_ELF_STRTAB_FAIL) return false;
    n->vn_aux = TOV_ELF_VERNEED_SIZE;
    // Counted from this record over its auxiliaries: with two of them, 16 * 3 = 48. The last
    // record gets 0, which ends the chain.
    n->vn_next = n->vn_nextref != nullptr ? uint32_t{TOV_ELF_VERNEED_SIZE} * (auxes + 1u) : 0u;
    tov_elf_swap_verneed_out(output, n, p);
    p += TOV_ELF_VERNEED_SIZE;
    for (tov_elf_internal_vernaux *a = n->vn_auxptr; a != nullptr; a = a->vna_nextptr) {
      const char *name = a->vna_nodename != nullptr ? a->vna_nodename : "";
      a->vna_hash = tov_elf_sysv_hash(name);
      // The text is copied, so the table no longer depends on the shared object's memory. The
      // field holds a string index at this stage.
      a->vna_name = tov_elf_strtab_add_string(strings, name, true);
      if (a->vna_name == TOV_ELF_STRTAB_FAIL) return false;
      a->vna_next = a->vna_nextptr != nullptr ? uint32_t{TOV_ELF_VERNAUX_SIZE} : 0u;
      tov_elf_swap_vernaux_out(output, a, p);
      p += TOV_ELF_VERNAUX_SIZE;
    }
  }
  if (!_tov_elf_append_dynamic_tag(info, TOV_DT_VERNEED, 0) ||
      !_tov_elf_append_dynamic_tag(info, TOV_DT_VERNEEDNUM, count))
    return false;
  od->cverrefs = count;
  return true;
}

uint16_t *_tov_elf_read_version_indices(tov *file, uint32_t count, bool *dropped) {
  *dropped = false;
  tov_elf_obj_data *d = tov_elf_data(file);
  // Having no version section is not an error: the answer is null with `*dropped` left clear,
  // which callers must tell apart from a mismatch.
  if (d == nullptr || d->dynversym_section == 0 || count == 0) return nullptr;
  const tov_elf_internal_section_header &h = d->dynversym_hdr;
  // The raw indices are taken only when there is one per dynamic symbol.
  if (h.sh_size != uint64_t{count} * 2) {
    _tov_error_handler("%B: version count (%ld) does not match symbol count (%ld)", file,
                       static_cast<long>(h.sh_size / 2), static_cast<long>(count));
    *dropped = true;
    return nullptr;
  }
  uint8_t *raw = _tov_elf_read_alloc(file, h.sh_offset, h.sh_size);
  if (raw == nullptr) return nullptr;
  auto *out = static_cast<uint16_t *>(std::malloc(sizeof(uint16_t) * count));
  if (out == nullptr) {
    std::free(raw);
    tov_set_error(tov_error_no_memory);
    return nullptr;
  }
  for (uint32_t i = 0; i < count; ++i) {
    tov_elf_internal_versym v;
    // Entries are converted with the input's own byte order. The 64-bit product keeps the offset
    // from wrapping when the count is very large.
    tov_elf_swap_versym_in(file, raw + 2 * uint64_t{i}, &v);
    // The value is stored unmasked, so a caller that wants the bare index must strip
    // TOV_VERSYM_HIDDEN itself.
    out[i] = v.vs_vers;
  }
  std::free(raw);
  return out;
}
