// Section sizing (see lk/lksize.h).
//
// One sizing pass walks the statement tree from the root with dot 0.  An
// output-section statement takes its address from its address expression
// or from its memory region, sizes its children from there, takes a load
// address (AT, AT> region, or following the previous section of its
// region) and advances dot and the region.  Inside, input sections are
// aligned and placed one after the other, gaps become padding statements
// that remember the fill, and data and relocation statements take their
// place.  Addresses are unsigned 32-bit target addresses: arithmetic on
// them wraps modulo 2^32, which the region check relies on for a region
// that ends at the top of the address space.
//
// Every pass after the first starts from lang_reset_regions_and_sizes;
// padding statements stay in the tree and are sized again by each pass.
#include "lk/lksize.h"

#include <cstring>
#include <unordered_set>

#include "lk/config.h"
#include "lk/lkassign.h"
#include "lk/lkctor.h"
#include "lk/lkexp.h"
#include "lk/lkgram.h"
#include "lk/lklang.h"
#include "lk/lkplace.h"
#include "lk/messages.h"
#include "tov/arch.h"
#include "tov/linker.h"
#include "tov/reloc.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "tov/tov.h"

unsigned lang_octets_shift = 0;
int lang_excluded_outputs_stripped = 0;

namespace {

const char kDefaultRegionName[] = "*default*";

// The debugging-sections warning is printed once per run.
bool warn_unmapped_debug_sections = true;

// Output statements already reported, per message: the layout sizes the
// tree several times, and each finding about a statement is told once.
using reported_set = std::unordered_set<const stmt_output_section *>;
reported_set reported_outside_region;  // address outside its region
reported_set reported_moved_start;     // start moved by alignment
reported_set reported_dot_backwards;   // placed below the region's last
bool first_report(reported_set &set, const stmt_output_section *os) {
  return set.insert(os).second;
}

uint32_t to_addr(uint32_t octets) { return octets >> lang_octets_shift; }
uint32_t to_size(uint32_t addr_units) { return addr_units << lang_octets_shift; }

// Rounds up to a multiple of 2^power, modulo 2^32.
uint32_t align_power(uint32_t value, uint32_t power) {
  if (power >= 32) return 0;
  uint32_t mask = (uint32_t(1) << power) - 1;
  return (value + mask) & ~mask;
}

// Rounds up to a multiple of n (n > 1), modulo 2^32.
uint32_t align_to(uint32_t value, uint32_t n) {
  uint32_t rest = value % n;
  return rest ? value + (n - rest) : value;
}

bool in_mark_phase() { return lk_expr_state_data.phase == lang_mark_phase; }

bool is_default_region(const lang_region *r) {
  return r && std::strcmp(r->names.name, kDefaultRegionName) == 0;
}

lang_region *default_region() { return lang_find_or_make_region(kDefaultRegionName, 0); }

// Output sections that debugging tools expect in the script; without an
// address they start at 0 and are not checked against regions.
bool is_unmapped_debug_name(const char *name) {
  return std::strcmp(name, ".debug_ranges") == 0 || std::strcmp(name, ".debug_pubtypes") == 0 ||
         std::strcmp(name, ".gnu.attributes") == 0;
}

bool output_is_elf() {
  return lang_output_tov && lang_output_tov->target &&
         lang_output_tov->target->flavour == tov_target_elf_flavour;
}

// Whether a section is still linked into the output's section list (a
// removed one keeps its own links, its neighbours no longer point at it).
bool in_output_list(const tov_section *s) {
  if (!lang_output_tov) return false;
  return s->prev ? s->prev->next == s : lang_output_tov->sections == s;
}

void remove_from_output_list(tov_section *s) {
  tov *out = lang_output_tov;
  if (s->prev) s->prev->next = s->next;
  else out->sections = s->next;
  if (s->next) s->next->prev = s->prev;
  else out->section_last = s->prev;
  --out->section_count;
}

// A section of a symbols-only input (-R): its target's symbols-only
// operation marked it when the input was loaded.
bool from_symbols_only_input(const tov_section *s) {
  return tov_section_content_kind(s) == sec_kind_just_syms;
}

// A gap at *where.  A padding statement of the same output section at
// *where, or `owner` when that is one, is reused.  `owner` is the statement
// whose next field `where` is; the caller passes null when `where` heads a
// list, or when the statement before the gap must not be reused.
void insert_padding(lang_stmt_header **where, lang_stmt_header *owner, lang_fill_pattern *fill,
                    uint32_t size, tov_section *output_section, uint32_t dot) {
  stmt_padding *pad = nullptr;
  if (owner && owner->kind == lang_padding_kind &&
      reinterpret_cast<stmt_padding *>(owner)->output_section == output_section) {
    pad = reinterpret_cast<stmt_padding *>(owner);
  } else if (*where && (*where)->kind == lang_padding_kind &&
             reinterpret_cast<stmt_padding *>(*where)->output_section == output_section) {
    pad = reinterpret_cast<stmt_padding *>(*where);
  } else {
    pad = static_cast<stmt_padding *>(lang_pool_alloc(sizeof(stmt_padding)));
    pad->header.kind = lang_padding_kind;
    pad->header.next = *where;
    *where = &pad->header;
    pad->output_section = output_section;
    pad->fill = fill ? fill : &lang_default_fill;
  }
  pad->output_offset = to_size(dot - output_section->vma);
  pad->size = size;
  output_section->size += size;
}

// The statement that owns the link `prev`, when `prev` is a next field;
// null when it heads a list.
lang_stmt_header *owner_of(lang_stmt_header **prev, lang_stmt_header **head) {
  return prev == head ? nullptr : reinterpret_cast<lang_stmt_header *>(prev);
}

struct sizing {
  bool *relax;
  int check_regions;
};

uint32_t size_list(lang_stmt_header **head, stmt_output_section *os, lang_fill_pattern *fill,
                   uint32_t dot, const sizing &how);

// The load address when no AT or AT> says otherwise: the section follows
// the previous section of its region in load memory, unless it was placed
// below that section and fits under it.
uint32_t follow_load_address(stmt_output_section *os, lang_region *r, uint32_t dot,
                             int32_t alignment) {
  tov_section *sec = os->os_section;
  tov_section *last = r->last_os->os_section;
  uint32_t size = to_addr(sec->size);
  if (dot < last->vma && sec->size != 0 && dot + size <= last->vma) {
    if (last->vma != last->lma && first_report(reported_dot_backwards, os))
      lk_msg_to_stderr("%P: warning: dot moved backwards before `%s'\n", os->name);
    return sec->lma;
  }
  if (os->sectype == lang_overlay_section) return last->lma + to_addr(last->size);
  uint32_t lma = dot + last->lma - last->vma;
  if (alignment > 0) lma = align_power(lma, uint32_t(alignment));
  return lma;
}

// What a statement's list can give its section.  An assignment to a
// symbol needs the section's address; an assignment to dot may pad it;
// input sections, data, relocations and constructors fill it.
enum class list_contents { nothing, dot_only, some };

list_contents contents_of(const lang_stmt_header *s, list_contents so_far) {
  for (; s && so_far != list_contents::some; s = s->next) {
    switch (s->kind) {
      case lang_input_section_kind:
        if (reinterpret_cast<const stmt_input_section *>(s)->section) return list_contents::some;
        break;
      case lang_assignment_kind: {
        const lk_expr *e = reinterpret_cast<const stmt_assignment *>(s)->exp;
        if (!e) break;
        bool to_dot = (e->node_class == xn_store || e->node_class == xn_provide ||
                       e->node_class == xn_provided) &&
                      e->store.dst && std::strcmp(e->store.dst, ".") == 0;
        if (!to_dot) return list_contents::some;
        so_far = list_contents::dot_only;
        break;
      }
      case lang_wildcard_kind:
        so_far = contents_of(reinterpret_cast<const stmt_wildcard *>(s)->children.head, so_far);
        break;
      case lang_group_kind:
        so_far = contents_of(reinterpret_cast<const stmt_group *>(s)->children.head, so_far);
        break;
      case lang_data_kind:
      case lang_reloc_kind:
      case lang_constructors_kind:
      case lang_output_section_kind:
        return list_contents::some;
      default:  // fill, padding, object symbols, input files: no size
        break;
    }
  }
  return so_far;
}

// An empty section that has no address to compute stays where dot is;
// dot does not move.  Its marks are set, so ADDR and LOADADDR of it are
// valid, and it takes no part in its region.
uint32_t place_without_address(stmt_output_section *os, uint32_t dot, const sizing &how,
                               bool children_sized) {
  tov_section *sec = os->os_section;
  sec->vma = sec->lma = dot;
  sec->state |= SEC_STATE_USER_SET_VMA;
  sec->output_offset = 0;
  if (!children_sized) size_list(&os->children.head, os, os->fill, dot, how);
  os->status |= LANG_OUTPUT_PROCESSED_VMA | LANG_OUTPUT_PROCESSED_LMA;
  return dot;
}

// Sizes the list of a statement whose only contents are assignments to
// dot from `dot`, to learn whether they leave it empty.
bool dot_assignments_leave_empty(stmt_output_section *os, uint32_t dot, const sizing &how) {
  tov_section *sec = os->os_section;
  sec->vma = sec->lma = dot;
  sec->output_offset = 0;
  size_list(&os->children.head, os, os->fill, dot, how);
  return sec->size == 0;
}

// Whether a statement whose address cannot be computed was stripped as
// empty and so needs none: a statement the strip ignored, or, in a
// relocatable link (which keeps empty sections), one that nothing fills:
// an expression named its section, or only assignments to dot that leave
// it empty are in it.  Statements that receive input keep their address.
// *sized tells that its list was sized to learn that.
bool stripped_as_empty(stmt_output_section *os, uint32_t dot, const sizing &how, bool *sized) {
  if (!(os->status & LANG_OUTPUT_IGNORED) && !lk_link_info.relocatable) return false;
  if (os == lang_abs_output_stmt || os->os_section->size != 0) return false;
  switch (contents_of(os->children.head, list_contents::nothing)) {
    case list_contents::nothing:
      return true;
    case list_contents::dot_only:
      *sized = true;
      return dot_assignments_leave_empty(os, dot, how);
    case list_contents::some:
      break;
  }
  return false;
}

// The flags that tell what a section holds; an output section that no
// input section, data or gap gave one of them received nothing.
constexpr uint32_t kSectionKindFlags =
    SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_NEVER_LOAD | SEC_DEBUGGING | SEC_THREAD_LOCAL;

// Whether the strip took the statement's section out of the output (the
// statement stays for the symbols it defines, or is ignored).
bool stripped_from_output(const tov_section *sec) {
  return lang_excluded_outputs_stripped && (sec->flags & SEC_EXCLUDE) && !in_output_list(sec);
}

// A stripped section that a later pass gave a size goes back into the
// output, where it was: after the nearest section before it that is still
// output, so that the output and the map list the same sections.
void restore_to_output_list(tov_section *sec) {
  tov *out = lang_output_tov;
  tov_section *after = sec->prev;
  while (after && !in_output_list(after)) after = after->prev;
  tov_section *before = after ? after->next : out->sections;
  sec->prev = after;
  sec->next = before;
  if (after) after->next = sec;
  else out->sections = sec;
  if (before) before->prev = sec;
  else out->section_last = sec;
  ++out->section_count;
  sec->flags &= ~uint32_t(SEC_EXCLUDE);
}

uint32_t size_output_statement(stmt_output_section *os, uint32_t dot, const sizing &how) {
  if (os->constraint == -1) return dot;
  tov_section *sec = os->os_section;
  // A statement that received no input section and no assignment has no
  // output section and so no address to compute: its address expression
  // (which may name symbols that only another link defines, such as the
  // device addresses of the built-in relocatable script) is not evaluated,
  // and dot stays, as the assignment passes leave it.
  if (!sec) return dot;

  if (os->addr_tree) {
    os->status &= ~uint32_t(LANG_OUTPUT_PROCESSED_VMA);
    uint32_t expr_dot = dot;
    lk_expr_fold_with_dot(os->addr_tree, &tov_abs_section, &expr_dot);
    const lk_expr_result &r = lk_expr_state_data.result;
    if (r.valid) {
      dot = r.value + (r.section ? r.section->vma : 0);
    } else if (!in_mark_phase()) {
      bool sized = false;
      if (stripped_as_empty(os, dot, how, &sized)) return place_without_address(os, dot, how, sized);
      lk_msg_to_stderr("%F%S: non constant or forward reference address expression for section %s\n",
                       &os->addr_tree->pos, os->name);
    }
  }

  const bool is_abs = os == lang_abs_output_stmt;
  const bool ignored = (os->status & LANG_OUTPUT_IGNORED) != 0;
  uint32_t newvma = dot;
  int32_t alignment = 0;

  if (is_abs) {
    if (sec->vma != 0) LK_INTERNAL_ERROR("lksize");
  } else {
    if (!os->addr_tree) {
      if (!os->region || (is_default_region(os->region) && (sec->flags & (SEC_ALLOC | SEC_LOAD))))
        os->region = lang_region_for_section(sec);
      bool tls_noload = (sec->flags & SEC_THREAD_LOCAL) && !(sec->flags & SEC_LOAD);
      bool others_declared =
          lang_region_list && (!is_default_region(lang_region_list) || lang_region_list->next);
      if (!ignored && (sec->flags & SEC_ALLOC) && !tls_noload && !lk_link_info.relocatable &&
          how.check_regions && is_default_region(os->region) && others_declared &&
          !in_mark_phase()) {
        if (lk_cmdline_state.check_section_addresses)
          lk_msg_to_stderr("%P%F: error: no memory region specified for loadable section `%s'\n",
                           sec->name);
        else
          lk_msg_to_stderr("%P: warning: no memory region specified for loadable section `%s'\n",
                           sec->name);
      }
      if (is_unmapped_debug_name(sec->name)) {
        newvma = 0;
        if (warn_unmapped_debug_sections) {
          warn_unmapped_debug_sections = false;
          lk_msg_to_stderr("%P: warning: Sections: .debug_ranges, .debug_pubtypes, and "
                           ".gnu.attributes should be mapped in the linker script.\n");
        }
      } else {
        newvma = os->region->current;
      }
      alignment = int32_t(sec->alignment_power);
    } else {
      alignment = os->section_alignment;
    }

    if (alignment > 0) {
      uint32_t aligned = align_power(newvma, uint32_t(alignment));
      if (aligned != newvma && (lk_config.warn_section_align || os->addr_tree) &&
          !in_mark_phase() && first_report(reported_moved_start, os))
        lk_msg_to_stderr("%P: warning: changing start of section %s by %lu bytes\n", sec->name,
                         static_cast<unsigned long>(aligned - newvma));
      newvma = aligned;
    }
    sec->vma = sec->lma = newvma;
    sec->state |= SEC_STATE_USER_SET_VMA;
    sec->output_offset = 0;
  }

  size_list(&os->children.head, os, os->fill, newvma, how);
  os->status |= LANG_OUTPUT_PROCESSED_VMA;
  // Padding after a last assignment lengthens the list: its tail moves on,
  // so that statements appended later (the allocator's) follow the padding.
  while (*os->children.tail) os->children.tail = &(*os->children.tail)->next;

  if (is_abs || ignored) {
    if (sec->size != 0) LK_INTERNAL_ERROR("lksize");
  } else {
    dot = sec->vma;
    if (os->block_value > 1)
      sec->size = to_size(align_to(dot + to_addr(sec->size), os->block_value) - dot);
  }
  // A statement kept for its symbols after its section was stripped as
  // empty: when a later pass gives the section a size (dot moved by a
  // symbol that was only provided after the strip measured it), the
  // section is output again.  While it stays stripped, outside any memory
  // region, and nothing gave its section a kind, what is left of it are
  // the symbols it defines at its address, as assignments at the outer
  // level would: the default region's location counter follows dot there
  // too, so the next section without an address starts where it stands.
  bool holds_place = false;
  if (!is_abs && !ignored && stripped_from_output(sec)) {
    if (sec->size != 0) restore_to_output_list(sec);
    else holds_place = !(sec->flags & kSectionKindFlags) && is_default_region(os->region);
  }

  lang_region *r = os->region ? os->region : default_region();

  if (os->load_base) {
    sec->lma = lk_expr_get_abs_int(os->load_base, 0, "load base");
  } else if (os->lma_region) {
    uint32_t lma = os->lma_region->current;
    if (alignment > 0) lma = align_power(lma, uint32_t(alignment));
    sec->lma = lma;
  } else if (r->last_os && r->last_os->os_section && (sec->flags & SEC_ALLOC)) {
    sec->lma = follow_load_address(os, r, dot, alignment);
  }
  os->status |= LANG_OUTPUT_PROCESSED_LMA;
  if (is_abs || ignored) return dot;

  const uint32_t size = to_addr(sec->size);
  if ((sec->flags & SEC_THREAD_LOCAL) && !(sec->flags & SEC_HAS_CONTENTS)) {
    if (lk_link_info.relocatable) dot += size;
  } else if (!(sec->flags & SEC_ALLOC)) {
    dot += size;
  } else {
    // The last section of a region whose load address follows from its
    // address; the next section without AT follows it in load memory.
    if (!os->lma_region && !lk_link_info.relocatable &&
        (sec->size != 0 || (!r->last_os && sec->lma != sec->vma) ||
         (r->last_os && r->last_os->os_section && dot >= r->last_os->os_section->vma)))
      r->last_os = os;
    dot += size;
  }

  if (os->update_dot_tree) lk_expr_fold_with_dot(os->update_dot_tree, &tov_abs_section, &dot);

  if (holds_place && os->region) {
    os->region->current = dot;
  } else if (os->region && (sec->flags & (SEC_ALLOC | SEC_LOAD))) {
    // Debugging sections that the script should have placed are not
    // checked; the statements after them are.
    const bool check = how.check_regions && !is_unmapped_debug_name(sec->name);
    os->region->current = dot;
    if (check) lang_check_region_fit(os, os->region, os->addr_tree, sec->vma);
    if (os->lma_region && os->lma_region != os->region && (sec->flags & SEC_LOAD)) {
      os->lma_region->current = sec->lma + size;
      if (check) lang_check_region_fit(os, os->lma_region, nullptr, sec->lma);
    }
  }
  return dot;
}

// Sizes an assignment; *padded is set when a padding statement now follows
// it for the gap it made.
// An output section's size is a 32-bit count: a section that would span the
// whole address space or more ends the link, since its size would wrap to a
// small one and the section would be taken for empty.
void check_section_span(const tov_section *out, uint32_t offset, uint32_t growth) {
  if (uint64_t(offset) + growth > UINT32_MAX)
    lk_msg_to_stderr("%P%F: section %s is larger than the address space\n", out->name);
}

uint32_t size_assignment(stmt_assignment *a, stmt_output_section *os, lang_fill_pattern *fill,
                         uint32_t dot, bool *padded) {
  uint32_t newdot = dot;
  if (!a->exp) return dot;
  lk_expr_fold_with_dot(a->exp, os->os_section, &newdot);
  lk_expr_class c = a->exp->node_class;
  if ((c == xn_store || c == xn_provide || c == xn_provided) && a->exp->store.dst &&
      std::strcmp(a->exp->store.dst, ".") != 0)
    os->status |= LANG_OUTPUT_UPDATE_DOT;
  if (os->status & LANG_OUTPUT_IGNORED) return newdot;
  if (os == lang_abs_output_stmt) {
    default_region()->current = newdot;
  } else if (newdot != dot) {
    tov_section *sec = os->os_section;
    check_section_span(sec, dot - sec->vma, newdot - dot);
    insert_padding(&a->header.next, &a->header, fill, to_size(newdot - dot), sec, dot);
    *padded = true;
    if (os->sectype != lang_noalloc_section &&
        (os->sectype != lang_noload_section || output_is_elf()))
      sec->flags |= SEC_ALLOC;
  }
  return newdot;
}

// Sizes one input section; *prev points at its statement and may be moved
// onto a padding statement inserted before it.
// `owner` is the statement before it whose padding may be reused, or null.
uint32_t size_input_section(lang_stmt_header ***prevp, lang_stmt_header *owner,
                            stmt_output_section *os, lang_fill_pattern *fill, uint32_t dot,
                            const sizing &how) {
  lang_stmt_header **prev = *prevp;
  tov_section *in = reinterpret_cast<stmt_input_section *>(*prev)->section;
  if (!in) return dot;
  if (how.relax && in->owner && in->owner->target && in->owner->target->relax_section) {
    bool again = false;
    if (!in->owner->target->relax_section(in->owner, in, &lk_link_info, &again))
      lk_msg_to_stderr("%P%F: can't relax section: %E\n");
    if (again) *how.relax = true;
  }
  tov_section *out = in->output_section;
  if (!out) return dot;
  if (from_symbols_only_input(in) || (in->flags & SEC_EXCLUDE)) {
    in->output_offset = in->vma - out->vma;
    return dot;
  }
  if (os->subsection_alignment != -1) in->alignment_power = uint32_t(os->subsection_alignment);
  if (in->alignment_power > out->alignment_power) out->alignment_power = in->alignment_power;
  uint32_t aligned = align_power(dot, in->alignment_power);
  if (aligned != dot) {
    insert_padding(prev, owner, fill, to_size(aligned - dot), out, dot);
    // Step over the padding (new or reused) to the input statement again.
    if ((*prev)->kind == lang_padding_kind) *prevp = prev = &(*prev)->next;
    dot = aligned;
  }
  in->output_offset = to_size(dot - out->vma);
  check_section_span(out, dot - out->vma, to_addr(in->size));
  dot += to_addr(in->size);
  out->size = to_size(dot - out->vma);
  return dot;
}

// Sizes the run of input sections that starts at *prev while each one
// needs nothing but its place: no relaxation, no padding before it, and an
// output section of its own to follow.  Returns the link of the last one
// sized, or null when the first needs the general path
// (size_input_section).  This is that path's arithmetic with the shift and
// the statement's fields read once for the run: a big link's lists are
// runs of hundreds of thousands of these, sized again by every pass.
// Kept out of size_list, whose other cases would crowd its registers; one
// copy for statements without SUBALIGN (nearly all) and one for those with,
// and of the first a copy for byte addresses (octets shift 0, every vemo
// link) that shifts nothing.
template <bool subaligned, bool shifted = true>
[[gnu::noinline]] lang_stmt_header **size_plain_inputs(lang_stmt_header **prev,
                                                       stmt_output_section *os, uint32_t *dotp) {
  const unsigned shift = shifted ? lang_octets_shift : 0;
  const uint32_t subsection_alignment = uint32_t(os->subsection_alignment);
  lang_stmt_header **last = nullptr;
  uint32_t dot = *dotp;
  // The output section of the inputs just sized, with its address and
  // alignment in locals; its size and alignment are stored when the run
  // moves on to another output section or ends.
  tov_section *out = nullptr;
  uint32_t out_vma = 0, out_power = 0;
  bool pending = false;  // an input was sized into `out` since it was stored
  // The statement kAhead places ahead: the line of its section's size and
  // offset is asked for early, so that the misses of several records
  // overlap (the statements themselves lie in order in their pool).
  constexpr int kAhead = 8;
  lang_stmt_header *ahead = *prev;
  for (int i = 0; i < kAhead && ahead; ++i) ahead = ahead->next;
  for (lang_stmt_header *s = *prev; s && s->kind == lang_input_section_kind; s = *prev) {
    if (ahead != nullptr) {
      if (ahead->kind == lang_input_section_kind) {
        if (const tov_section *a = reinterpret_cast<stmt_input_section *>(ahead)->section)
          __builtin_prefetch(&a->output_offset, 1);
      }
      ahead = ahead->next;
    }
    tov_section *in = reinterpret_cast<stmt_input_section *>(s)->section;
    if (!in || from_symbols_only_input(in) || (in->flags & SEC_EXCLUDE)) break;
    tov_section *o = in->output_section;
    if (o != out) {
      if (!o || o == in) break;
      if (pending) {
        out->alignment_power = out_power;
        out->size = (dot - out_vma) << shift;
        pending = false;
      }
      out = o;
      out_vma = o->vma;
      out_power = o->alignment_power;
    }
    const uint32_t power = subaligned ? subsection_alignment : in->alignment_power;
    if (power >= 32 || (dot & ((uint32_t(1) << power) - 1)) != 0) break;
    const uint32_t offset = dot - out_vma;
    const uint32_t growth = in->size >> shift;
    if (growth > ~offset) break;  // past the end of the address space
    if (subaligned) in->alignment_power = power;
    if (power > out_power) out_power = power;
    in->output_offset = offset << shift;
    dot += growth;
    pending = true;
    last = prev;
    prev = &s->next;
  }
  if (pending) {
    out->alignment_power = out_power;
    out->size = (dot - out_vma) << shift;
  }
  *dotp = dot;
  return last;
}

uint32_t size_list(lang_stmt_header **head, stmt_output_section *os, lang_fill_pattern *fill,
                   uint32_t dot, const sizing &how) {
  // The padding that an assignment just made for its gap: an input
  // section right after it needs a padding of its own for its alignment.
  lang_stmt_header *assignment_padding = nullptr;
  for (lang_stmt_header **prev = head; *prev; prev = &(*prev)->next) {
    lang_stmt_header *s = *prev;
    lang_stmt_header *before = owner_of(prev, head);
    if (before != assignment_padding) assignment_padding = nullptr;
    switch (s->kind) {
      case lang_output_section_kind:
        dot = size_output_statement(reinterpret_cast<stmt_output_section *>(s), dot, how);
        break;
      case lang_assignment_kind: {
        bool padded = false;
        dot = size_assignment(reinterpret_cast<stmt_assignment *>(s), os, fill, dot, &padded);
        // The padding just sized for this gap is not sized again.
        if (padded) {
          prev = &s->next;
          assignment_padding = s->next;
        }
        break;
      }
      case lang_wildcard_kind:
        dot = size_list(&reinterpret_cast<stmt_wildcard *>(s)->children.head, os, fill, dot, how);
        break;
      case lang_group_kind:
        dot = size_list(&reinterpret_cast<stmt_group *>(s)->children.head, os, fill, dot, how);
        break;
      case lang_constructors_kind:
        dot = size_list(&lang_constructor_list.head, os, fill, dot, how);
        break;
      case lang_input_section_kind:
        if (!how.relax) {
          lang_stmt_header **last = os->subsection_alignment != -1
                                        ? size_plain_inputs<true>(prev, os, &dot)
                                    : lang_octets_shift != 0
                                        ? size_plain_inputs<false>(prev, os, &dot)
                                        : size_plain_inputs<false, false>(prev, os, &dot);
          if (last) {
            prev = last;
            break;
          }
        }
        dot = size_input_section(&prev, before == assignment_padding ? nullptr : before, os,
                                 fill, dot, how);
        break;
      case lang_object_symbols_kind:
        lk_link_info.object_symbols_section = os->os_section;
        break;
      case lang_fill_kind: {
        auto *f = reinterpret_cast<stmt_fill *>(s);
        f->output_section = os->os_section;
        fill = f->fill;
        break;
      }
      case lang_data_kind: {
        auto *d = reinterpret_cast<stmt_data *>(s);
        tov_section *out = os->os_section;
        d->output_offset = to_size(dot - out->vma);
        d->output_section = out;
        uint32_t expr_dot = dot;
        lk_expr_fold_with_dot(d->exp, &tov_abs_section, &expr_dot);
        uint32_t size = lang_data_statement_octets(d->type, "lang_size_sections_1");
        if (size < to_size(1)) size = to_size(1);
        dot += to_addr(size);
        out->size += size;
        break;
      }
      case lang_reloc_kind: {
        auto *r = reinterpret_cast<stmt_reloc *>(s);
        tov_section *out = os->os_section;
        r->output_offset = to_size(dot - out->vma);
        r->output_section = out;
        uint32_t size = r->howto ? tov_reloc_field_bytes(r->howto) : 0;
        dot += to_addr(size);
        out->size += size;
        break;
      }
      case lang_padding_kind: {
        auto *p = reinterpret_cast<stmt_padding *>(s);
        p->size = 0;
        p->output_offset = to_size(dot - p->output_section->vma);
        break;
      }
      case lang_input_file_kind:
      case lang_section_address_kind:
      case lang_target_kind:
      case lang_output_kind:
      case lang_insert_kind:
        break;
      default:
        LK_INTERNAL_ERROR("lksize");
    }
  }
  return dot;
}

}  // namespace

void lang_update_octets_shift() {
  uint32_t opb = lang_output_tov ? tov_octets_per_byte_of(lang_output_tov) : 1;
  if (opb == 0 || (opb & (opb - 1)) != 0) LK_INTERNAL_ERROR("lksize");
  unsigned shift = 0;
  while ((uint32_t(1) << shift) < opb) ++shift;
  lang_octets_shift = shift;
}

uint32_t lang_size_sections_1(lang_stmt_header **prev, stmt_output_section *os,
                              lang_fill_pattern *fill, uint32_t dot, bool *relax,
                              int check_regions) {
  return size_list(prev, os, fill, dot, sizing{relax, check_regions});
}

void lang_size_pass(bool *relax, int check_regions) {
  ++lang_stmt_iteration;
  lang_size_sections_1(&lang_stmt_root.head, lang_abs_output_stmt, nullptr, 0, relax,
                       check_regions);
}

void lang_size_all_sections(bool *relax, int check_regions) {
  auto &ds = lk_expr_state_data.dataseg;
  lk_expr_state_data.phase = lang_allocating_phase;
  ds.phase = exp_dataseg_none;
  lang_size_pass(relax, check_regions);
  if (ds.phase == exp_dataseg_end_seen && ds.pagesize != 0) {
    // The data segment may start in the page where the text ends when its
    // head and its tail together fit in one page: that saves a page.
    uint32_t p = ds.pagesize;
    uint32_t first = (p - ds.base % p) % p;
    uint32_t last = ds.end % p;
    if (first != 0 && last != 0 && ds.base / p != ds.end / p && first + last <= p) {
      ds.phase = exp_dataseg_adjust;
      lang_reset_regions_and_sizes();
      lang_size_pass(relax, check_regions);
      return;
    }
  }
  ds.phase = exp_dataseg_done;
}

void lang_reset_regions_and_sizes() {
  for (lang_region *r = lang_region_list; r; r = r->next) {
    r->current = r->origin;
    r->last_os = nullptr;
  }
  // A section shared by two statements is saved once: a second save would
  // record the cleared size as the size before relaxation.
  std::unordered_set<const tov_section *> seen;
  for (stmt_output_section *os = lang_output_stmts; os; os = os->next) {
    os->status &= ~uint32_t(LANG_OUTPUT_PROCESSED_VMA | LANG_OUTPUT_PROCESSED_LMA);
    tov_section *sec = os->os_section;
    if (!sec || os == lang_abs_output_stmt || !seen.insert(sec).second) continue;
    sec->input_size = sec->size;
    sec->size = 0;
  }
}

void lang_run_relaxation(int need_final_sizing) {
  if (lk_cmdline_state.relax == 0) {
    // relax_pass holds the number of passes and, while they run, the
    // current one (the targets read it); relax_trip counts the trips of
    // one pass.
    int32_t passes = lk_link_info.relax_pass;
    for (lk_link_info.relax_pass = 0; lk_link_info.relax_pass < passes;
         ++lk_link_info.relax_pass) {
      lk_link_info.relax_trip = -1;
      bool again;
      do {
        if (lk_link_info.relax_trip + 1 >= kLangMaxRelaxTrips)
          lk_msg_to_stderr("%P%F: relaxation did not converge after %d sizing trips\n",
                           kLangMaxRelaxTrips);
        ++lk_link_info.relax_trip;
        lang_run_assignments(lang_assigning_phase);
        lang_reset_regions_and_sizes();
        again = false;
        lang_size_all_sections(&again, 0);
      } while (again);
    }
  } else if (!need_final_sizing) {
    return;
  }
  lang_run_assignments(lang_assigning_phase);
  lang_reset_regions_and_sizes();
  lang_size_all_sections(nullptr, 1);
}

void lang_strip_excluded_outputs() {
  if (!in_mark_phase()) {
    lk_expr_state_data.phase = lang_mark_phase;
    lk_expr_state_data.dataseg.phase = exp_dataseg_none;
    lang_size_pass(nullptr, 0);
    lang_reset_regions_and_sizes();
  }
  for (stmt_output_section *os = lang_output_stmts; os; os = os->next) {
    tov_section *sec = os->os_section;
    if (os->constraint < 0 || !sec || os == lang_abs_output_stmt) continue;
    bool removable = sec->input_size == 0 && !(sec->flags & SEC_KEEP) && in_output_list(sec);
    if (removable) {
      for (tov_section *in = lang_map_head(sec); in; in = lang_map_next(in)) {
        if (!(in->flags & SEC_EXCLUDE) &&
            ((in->flags & SEC_LINKER_CREATED) || lk_link_info.emit_relocs)) {
          removable = false;
          break;
        }
      }
    }
    lang_clear_map_list(sec);
    if (!removable) continue;
    if (!(os->status & LANG_OUTPUT_UPDATE_DOT)) os->status |= LANG_OUTPUT_IGNORED;
    sec->flags |= SEC_EXCLUDE;
    remove_from_output_list(sec);
  }
  lang_excluded_outputs_stripped = 1;
}

void lang_insert_padding(lang_stmt_header **where, lang_fill_pattern *fill, uint32_t size,
                         tov_section *output_section, uint32_t dot) {
  insert_padding(where, owner_of(where, &lang_stmt_root.head), fill, size, output_section, dot);
}

void lang_check_region_fit(stmt_output_section *os, lang_region *region, lk_expr *addr_tree,
                           uint32_t base) {
  uint32_t current = region->current;
  bool fits = (current >= region->origin && current - region->origin <= region->length) ||
              (current == region->origin + region->length && base != 0);
  if (fits) return;
  tov_section *sec = os->os_section;
  if (addr_tree) {
    // The address came from the script; the region cannot hold the section
    // there.
    if (first_report(reported_outside_region, os))
      lk_msg_to_stderr("%X%P: address 0x%v of %B section `%s' is not within region `%s'\n",
                       current, sec->owner, sec->name, region->names.name);
    return;
  }
  if (region->had_full_message) return;
  region->had_full_message = 1;
  lk_msg_to_stderr("%X%P: %B section `%s' will not fit in region `%s'\n", sec->owner, sec->name,
                   region->names.name);
}

void lang_sizing_reset() {
  lang_octets_shift = 0;
  lang_excluded_outputs_stripped = 0;
  warn_unmapped_debug_sections = true;
  reported_outside_region.clear();
  reported_moved_start.clear();
  reported_dot_backwards.clear();
}
