// Constructor sets (see the header): collecting the elements, their
// priority order, and the statements that lay each set out.
#include "lk/lkctor.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "lk/config.h"
#include "lk/lkexp.h"
#include "lk/lkgram.h"
#include "lk/messages.h"
#include "lk/options.h"
#include "support/alloc.h"
#include "tov/linker.h"
#include "tov/reloc.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "tov/tov.h"

// Collects the elements of each constructor set while symbols are read, then turns the sets into
// layout statements in one step. Sets are kept newest first, elements in order of arrival unless
// they are sorted by priority. The build runs once until the next reset, so elements added after
// it do not reach the output.
lk_set *lk_sets;
lang_stmt_chain lang_constructor_list;

namespace {
bool sets_built;
bool map_heading_printed;
}  // namespace

// Makes a new build possible. The statement list is not touched here; the next build empties it.
void lk_ctor_reset(void) {
  lk_sets = nullptr;
  sets_built = false;
  map_heading_printed = false;
}

namespace {

// Gives null when the section, its owner or the target is missing; the caller then skips the
// format comparison.
const char *target_name_of(const tov_section *section) {
  if (!section || !section->owner || !section->owner->target) return nullptr;
  return section->owner->target->name;
}

}  // namespace

// Appends an element to the set of `entry`, making the set on first use. It returns the element's
// number, 1 for the first, or nothing if the relocation or file format differs from the set's, in
// which case the set is unchanged.
std::optional<uint32_t> lk_add_set_element(tov_link_hash_entry *entry, int reloc,
                                           const char *name, tov_section *section,
                                           uint32_t value) {
  lk_set *set = lk_sets;
  while (set && set->entry != entry) set = set->next;
  if (!set) {
    set = static_cast<lk_set *>(checked_malloc(sizeof *set));
    *set = lk_set{.next = lk_sets, .entry = entry, .reloc = reloc, .count = 0,
                  .elements = nullptr, .last = nullptr};
    lk_sets = set;
  } else {
    if (set->reloc != reloc) {
      lk_msg_to_stderr("%P%X: Different relocs used in set %s\n", entry->root.string);
      return std::nullopt;
    }
    // Comparing with the first element is enough when formats are known, as each later element had
    // to match it to get in.
    if (set->elements) {
      const char *mine = target_name_of(section);
      const char *first = target_name_of(set->elements->section);
      if (mine && first && std::strcmp(mine, first) != 0) {
        lk_msg_to_stderr("%P%X: Different object file formats composing set %s\n",
                         entry->root.string);
        return std::nullopt;
      }
    }
  }
  auto *element = static_cast<lk_set_element *>(checked_malloc(sizeof(lk_set_element)));
  *element = lk_set_element{.next = nullptr, .name = name, .section = section, .value = value};
  if (set->last)
    set->last->next = element;
  else
    set->elements = element;
  set->last = element;
  return ++set->count;
}

// Reads the priority from a constructor or destructor name, or gives -1 if it has none. For
// `_GLOBAL__I_00100_foo` the leading underscore and `GLOBAL_` are skipped, `_I_` matches with the
// same separator on both sides, and the digits give 100.
long lk_ctor_priority(const char *name) {
  if (!name) return -1;
  while (*name == '_') ++name;
  if (std::strncmp(name, "GLOBAL_", 7) != 0) return -1;
  name += 7;
  char c = name[0];
  // The order of the tests keeps the reads inside the string: each character is looked at only
  // after the one before it proved not to be the terminator.
  if (!c || (name[1] != 'I' && name[1] != 'D') || name[2] != c ||
      !std::isdigit(static_cast<unsigned char>(name[3])))
    return -1;
  long priority = 0;
  // Read as far as the digits go; clamp rather than overflow on a
  // hostile name.
  for (const char *p = name + 3; std::isdigit(static_cast<unsigned char>(*p)); ++p)
    priority = std::min(priority * 10 + (*p - '0'), 0x7fffffffL);
  return priority;
}

// Higher priorities come first and names without one last: 200, 100, then -1.
int lk_ctor_compare(const lk_set_element *a, const lk_set_element *b) {
  long pa = lk_ctor_priority(a->name ? a->name : "");
  long pb = lk_ctor_priority(b->name ? b->name : "");
  return pa > pb ? -1 : pa < pb ? 1 : 0;
}

// Sorts pointers to the elements and relinks them. The sort is stable, so elements of equal
// priority stay in order of arrival.
void lk_sort_set_elements(void) {
  std::vector<lk_set_element *> order;
  for (lk_set *set = lk_sets; set; set = set->next) {
    if (!set->elements) continue;
    order.clear();
    for (lk_set_element *e = set->elements; e; e = e->next) order.push_back(e);
    std::stable_sort(order.begin(), order.end(), [](const lk_set_element *a,
                                                    const lk_set_element *b) {
      return lk_ctor_compare(a, b) < 0;
    });
    for (size_t i = 0; i + 1 < order.size(); ++i) order[i]->next = order[i + 1];
    // The new last element may still point to its old successor. If A, B becomes B, A, then A
    // still leads to B, and without this the list would be a loop.
    order.back()->next = nullptr;
    set->elements = order.front();
    set->last = order.back();
  }
}

namespace {

// The name of a relocation code for the messages, as the library's code
// table spells it; a code beyond the table by number.
std::string reloc_code_name(int code) {
  const char *name = code >= 0 ? tov_reloc_code_display_name(static_cast<uint32_t>(code)) : nullptr;
  return name ? name : "TOV_RELOC_" + std::to_string(code);
}

void print_map_line(const lk_set *set, const lk_set_element *e) {
  if (!lk_config.map_file) return;
  // The heading waits for the first element, so a map without set elements does not show it.
  if (!map_heading_printed) {
    lk_msg_to_map("\nSet                 Symbol\n\n");
    map_heading_printed = true;
  }
  const char *set_name = set->entry->root.string;
  size_t column = std::strlen(set_name);
  lk_msg_to_map("%s", set_name);
  // A name of 18 characters gets 2 spaces and the symbol starts at column 20. One of 19 goes on a
  // line of its own and the next line is indented by 20.
  if (column > 18) {
    lk_msg_to_map("\n");
    column = 0;
  }
  do {
    lk_msg_to_map(" ");
  } while (++column < 20);
  if (e->name)
    lk_msg_to_map("%T\n", e->name);
  else
    lk_msg_to_map("%G\n", e->section ? e->section->owner : nullptr, e->section, e->value);
}

// Emits the statements of one set into the current list.
void build_set(const lk_set *set) {
  const tov_link_hash_entry *entry = set->entry;
  // The set's symbol already has a definition, so no table is laid out for it.
  if (entry->type == tov_link_hash_defined || entry->type == tov_link_hash_defweak) return;
  const char *set_name = entry->root.string;
  tov *output = lk_link_info.output;
  auto code = static_cast<tov_reloc_code>(set->reloc);
  const tov_reloc_howto *howto = output ? tov_howto_for_reloc_code(output, code) : nullptr;
  if (!howto) {
    tov *other = set->elements && set->elements->section ? set->elements->section->owner
                                                           : nullptr;
    // A final link may fall back on the format of the first element's file. A relocatable link may
    // not, since its relocations have to be written in the output's format.
    if (!lk_link_info.relocatable && other) howto = tov_howto_for_reloc_code(other, code);
    if (!howto) {
      tov *named = lk_link_info.relocatable || !other ? output : other;
      const char *target = named && named->target ? named->target->name : "(unknown)";
      lk_msg_to_stderr("%P%X: %s does not support reloc %s for set %s\n", target,
                       reloc_code_name(set->reloc).c_str(), set_name);
      return;
    }
  }
  uint32_t size = tov_get_reloc_size(howto);
  int type;
  switch (size) {
    case 1: type = BYTE; break;
    case 2: type = SHORT; break;
    case 4: type = LONG; break;
    case 8: type = howto->complain_on_overflow == complain_overflow_signed ? SQUAD : QUAD; break;
    default:
      lk_msg_to_stderr("%P%X: Unsupported size %d for set %s\n", static_cast<int>(size),
                       set_name);
      type = LONG;
      break;
  }
  // The alignment has to come before the symbol is set, so that the name points at the count and
  // not at padding. In a final link, three 4-byte elements give 4 bytes of count, 12 of elements
  // and 4 of closing zero, 20 in all.
  lang_build_assignment(lk_expr_assign(".", lk_expr_unary(LK_OP_ALIGN_K, lk_expr_int(size)), 0));
  lang_build_assignment(lk_expr_assign(set_name, lk_expr_name(LK_OP_NAME, "."), 0));
  lang_build_data(type, lk_expr_int(set->count));
  for (const lk_set_element *e = set->elements; e; e = e->next) {
    print_map_line(set, e);
    // The section may be reached through the set alone, so it is marked to survive the removal of
    // unused sections. The absolute section holds no contents to keep.
    if (e->section && !tov_is_abs_section(e->section)) e->section->flags |= SEC_KEEP;
    // A relocatable link leaves a relocation for a later link to resolve; a final link stores the
    // element's address as data.
    if (lk_link_info.relocatable)
      lang_build_reloc(set->reloc, howto, e->section, e->name, lk_expr_int(e->value));
    else
      lang_build_data(type, lk_expr_secrel(e->section, e->value));
  }
  lang_build_data(type, lk_expr_int(0));
}

}  // namespace

void lk_build_constructor_sets(void) {
  if (sets_built) return;
  sets_built = true;
  // Sorting must come before the statements are built, because build_set emits the elements in
  // list order.
  if (constructors_by_name) lk_sort_set_elements();
  lang_reset_stmt_chain(&lang_constructor_list);
  // Until the matching pop, new statements go to the constructor list instead of the list that was
  // current.
  push_stat_ptr(&lang_constructor_list);
  for (const lk_set *set = lk_sets; set; set = set->next) build_set(set);
  pop_stat_ptr();
}
