// Assignment passes (see lk/lkassign.h).  Each pass walks the tree from
// the root with dot 0; an output section sets dot to its address and adds
// its size, input sections and padding advance dot, and assignments, data
// and relocation statements are evaluated where they stand.  The walk state
// (the last allocated output statement entered, whether an outer
// assignment to dot asks for the next section, the assignment being
// evaluated) is what lang_section_for_dot reads.
#include "lk/lkassign.h"

#include <cstring>

#include "lk/config.h"
#include "lk/lkgram.h"
#include "lk/lklang.h"
#include "lk/messages.h"
#include "tov/linker.h"
#include "tov/reloc.h"
#include "tov/section.h"
#include "tov/tov.h"

namespace {

uint32_t assign_list(lang_stmt_header *first, stmt_output_section *os, lang_fill_pattern *fill,
                     uint32_t dot, int *end_seen, bool dot_read_after);

stmt_output_section *current_os;  // last allocated output statement entered
bool prefer_next;                 // an outer assignment to dot was seen
stmt_assignment *current_assignment;
int pass_end_seen;

uint32_t octets_per_byte() {
  return lk_expr_hooks.octets_per_byte ? lk_expr_hooks.octets_per_byte() : 1;
}
uint32_t to_addr(uint32_t octets, uint32_t opb) { return opb > 1 ? octets / opb : octets; }
uint32_t to_addr(uint32_t octets) { return to_addr(octets, octets_per_byte()); }

bool alloc_not_tls(const tov_section *s) {
  return (s->flags & SEC_ALLOC) && !(s->flags & SEC_THREAD_LOCAL);
}

// A section taken out of the output's list keeps its own links; the
// neighbours no longer point at it.
bool in_output_list(const tov_section *s) {
  if (!lang_output_tov) return false;
  return s->prev ? s->prev->next == s : lang_output_tov->sections == s;
}

tov_section *section_or_abs(tov_section *s) { return s ? s : &tov_abs_section; }

// Rule for a walk inside (or just after) an allocated output section: that
// section, or the nearest allocated one before it that is still output.
tov_section *section_from_current() {
  tov_section *s = current_os->os_section;
  while (s && ((s->flags & SEC_EXCLUDE) || !alloc_not_tls(s) || !in_output_list(s))) s = s->prev;
  if (!s && lang_output_tov) s = lang_output_tov->sections;
  while (s && !alloc_not_tls(s)) s = s->next;
  return section_or_abs(s);
}

bool section_gone(const tov_section *s) {
  return !s || (s->flags & SEC_EXCLUDE) || !in_output_list(s);
}

uint32_t howto_octets(const tov_reloc_howto *howto) {
  if (!howto) return 0;
  switch (howto->size < 0 ? -howto->size : howto->size) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    case 4: return 8;
    case 8: return 16;
    default: return 0;
  }
}

uint32_t at_least_one(uint32_t addr_units) { return addr_units ? addr_units : 1; }

const char *assigned_name(const lk_expr *e) {
  if (!e) return nullptr;
  if (e->node_class == xn_store || e->node_class == xn_provide || e->node_class == xn_provided)
    return e->store.dst;
  return nullptr;
}

uint32_t walk_output_section(stmt_output_section *os, uint32_t dot, int *end_seen) {
  if (*end_seen) os->status |= LANG_OUTPUT_AFTER_END;
  else os->status &= ~uint32_t(LANG_OUTPUT_AFTER_END);
  tov_section *sec = os->os_section;
  if (!sec || (os->status & LANG_OUTPUT_IGNORED)) return dot;
  if (sec->flags & SEC_ALLOC) {
    current_os = os;
    prefer_next = false;
  }
  dot = sec->vma;
  // Dot after the children is not read: it moves by the section's size.
  assign_list(os->children.head, os, os->fill, dot, end_seen, false);
  bool tls_bss = (sec->flags & SEC_THREAD_LOCAL) && !(sec->flags & SEC_HAS_CONTENTS) &&
                 !lk_link_info.relocatable;
  if (!tls_bss) dot += to_addr(sec->size);
  if (os->update_dot_tree) lk_expr_fold_with_dot(os->update_dot_tree, &tov_abs_section, &dot);
  return dot;
}

}  // namespace

uint32_t lang_data_statement_octets(int32_t type, const char *caller) {
  switch (type) {
    case QUAD:
    case SQUAD: return 8;
    case LONG: return 4;
    case SHORT: return 2;
    case BYTE: return 1;
    default: TOV_ABORT("lkassign", caller);
  }
  return 0;
}

bool lang_is_end_symbol(const char *name) {
  if (!name) return false;
  while (*name == '_') ++name;
  return std::strcmp(name, "end") == 0;
}

namespace {

// Statements that do nothing but move dot (or set the list's fill).
bool only_moves_dot(lang_stmt_kind kind) {
  return kind == lang_input_section_kind || kind == lang_padding_kind || kind == lang_fill_kind;
}

}  // namespace

uint32_t lang_do_assignments_1(lang_stmt_header *first, stmt_output_section *os,
                               lang_fill_pattern *fill, uint32_t dot, int *end_seen) {
  return assign_list(first, os, fill, dot, end_seen, true);
}

namespace {

// lang_do_assignments_1, told whether anyone reads dot after the list.
// When no one does, the list's tail of statements that only move dot is
// not walked: a big link's lists are runs of hundreds of thousands of
// input sections, each a cache miss, walked by every pass; the walk of
// the list's statements that finds the tail reads none of the sections.
uint32_t assign_list(lang_stmt_header *first, stmt_output_section *os, lang_fill_pattern *fill,
                     uint32_t dot, int *end_seen, bool dot_read_after) {
  lang_stmt_header *stop = nullptr;
  if (!dot_read_after) {
    stop = first;
    for (lang_stmt_header *s = first; s; s = s->next)
      if (!only_moves_dot(s->kind)) stop = s->next;
  }
  // Asked once per list rather than once per input section.
  const uint32_t opb = octets_per_byte();
  for (lang_stmt_header *s = first; s != stop; s = s->next) {
    // Dot after this statement is read by a later one of the list, or by
    // the list's reader.
    const bool read_after = dot_read_after || s->next != stop;
    if (s->kind < lang_output_section_kind || s->kind > lang_constructors_kind)
      LK_INTERNAL_ERROR("lkassign");
    switch (s->kind) {
      case lang_output_section_kind:
        dot = walk_output_section(reinterpret_cast<stmt_output_section *>(s), dot, end_seen);
        break;
      case lang_assignment_kind: {
        auto *a = reinterpret_cast<stmt_assignment *>(s);
        current_assignment = a;
        if (a->exp && a->exp->node_class != xn_check) {
          const char *dst = assigned_name(a->exp);
          if (os == lang_abs_output_stmt && dst && std::strcmp(dst, ".") == 0) prefer_next = true;
          if (lang_is_end_symbol(dst)) *end_seen = 1;
        }
        if (a->exp)
          lk_expr_fold_with_dot(a->exp, os ? os->os_section : &tov_abs_section, &dot);
        break;
      }
      case lang_wildcard_kind:
        dot = assign_list(reinterpret_cast<stmt_wildcard *>(s)->children.head, os, fill, dot,
                          end_seen, read_after);
        break;
      case lang_group_kind:
        dot = assign_list(reinterpret_cast<stmt_group *>(s)->children.head, os, fill, dot,
                          end_seen, read_after);
        break;
      case lang_input_section_kind:
        // Input sections come in long runs: each only moves dot.
        for (;;) {
          tov_section *in = reinterpret_cast<stmt_input_section *>(s)->section;
          if (in && !(in->flags & SEC_EXCLUDE)) dot += to_addr(in->size, opb);
          if (!s->next || s->next->kind != lang_input_section_kind) break;
          s = s->next;
        }
        break;
      case lang_padding_kind:
        dot += to_addr(reinterpret_cast<stmt_padding *>(s)->size, opb);
        break;
      case lang_fill_kind:
        fill = reinterpret_cast<stmt_fill *>(s)->fill;
        break;
      case lang_data_kind: {
        auto *d = reinterpret_cast<stmt_data *>(s);
        lk_expr_fold_with_dot(d->exp, &tov_abs_section, &dot);
        const lk_expr_result &r = lk_expr_state_data.result;
        if (r.valid) {
          d->value = r.value + (r.section ? r.section->vma : 0);
        } else if (lk_expr_state_data.phase == lang_final_phase) {
          // Earlier passes may meet symbols that later ones define.
          lk_msg_to_stderr("%F%P: invalid data statement\n");
        }
        dot += at_least_one(to_addr(lang_data_statement_octets(d->type, "lang_do_assignments_1")));
        break;
      }
      case lang_reloc_kind: {
        auto *r = reinterpret_cast<stmt_reloc *>(s);
        lk_expr_fold_with_dot(r->addend_exp, &tov_abs_section, &dot);
        if (lk_expr_state_data.result.valid)
          r->addend_value = lk_expr_state_data.result.value;
        else
          lk_msg_to_stderr("%F%P: invalid reloc statement\n");
        dot += to_addr(howto_octets(r->howto));
        break;
      }
      default:
        break;
    }
  }
  return dot;
}

}  // namespace

void lang_run_assignments(lang_eval_phase phase) {
  lk_expr_hooks.section_for_dot = lang_section_for_dot;
  lk_expr_state_data.phase = phase;
  current_os = nullptr;
  prefer_next = false;
  current_assignment = nullptr;
  pass_end_seen = 0;
  ++lang_stmt_iteration;
  lang_do_assignments_1(lang_stmt_root.head, lang_abs_output_stmt, nullptr, 0, &pass_end_seen);
}

tov_section *lang_section_for_dot() {
  if (current_os && !prefer_next) return section_from_current();

  // The first output statement at or after the assignment, then on to the
  // first that is after the end symbol or still has an output section.
  lang_stmt_header *h = current_assignment ? &current_assignment->header : nullptr;
  while (h && h->kind != lang_output_section_kind) h = h->next;
  auto *os = reinterpret_cast<stmt_output_section *>(h);
  while (os && !(os->status & LANG_OUTPUT_AFTER_END) && section_gone(os->os_section))
    os = os->next;
  if (current_os && os && (os->status & LANG_OUTPUT_AFTER_END)) return section_from_current();

  tov_section *s = os ? os->os_section : (lang_output_tov ? lang_output_tov->section_last : nullptr);
  while (s && !alloc_not_tls(s)) s = s->prev;
  return section_or_abs(s);
}
