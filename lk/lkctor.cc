// Constructor sets (see the header): collecting the elements, their
// priority order, and the statements that lay each set out.
#include "lk/lkctor.h"

#include <algorithm>
#include <cctype>
#include <cstring>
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

lk_set *lk_sets;
lang_stmt_chain lang_constructor_list;

namespace {

const char *target_name_of(const tov_section *section) {
  if (!section || !section->owner || !section->owner->target) return nullptr;
  return section->owner->target->name;
}

}  // namespace

std::optional<uint32_t> lk_add_set_element(tov_link_hash_entry *entry, int reloc,
                                           const char *name, tov_section *section,
                                           uint32_t value) {
  lk_set *set = lk_sets;
  while (set && set->entry != entry) set = set->next;
  if (!set) {
    set = static_cast<lk_set *>(checked_malloc(sizeof *set));
    *set = lk_set{.next = lk_sets, .entry = entry, .reloc = reloc, .count = 0,
                  .elements = nullptr};
    lk_sets = set;
  } else {
    if (set->reloc != reloc) {
      lk_msg_to_stderr("%P%X: Different relocs used in set %s\n", entry->root.string);
      return std::nullopt;
    }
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
  lk_set_element **tail = &set->elements;
  while (*tail) tail = &(*tail)->next;
  *tail = element;
  return ++set->count;
}

long lk_ctor_priority(const char *name) {
  if (!name) return -1;
  while (*name == '_') ++name;
  if (std::strncmp(name, "GLOBAL_", 7) != 0) return -1;
  name += 7;
  char c = name[0];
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

int lk_ctor_compare(const lk_set_element *a, const lk_set_element *b) {
  long pa = lk_ctor_priority(a->name ? a->name : "");
  long pb = lk_ctor_priority(b->name ? b->name : "");
  return pa > pb ? -1 : pa < pb ? 1 : 0;
}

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
    order.back()->next = nullptr;
    set->elements = order.front();
  }
}

void lk_build_constructor_sets(void) {
  static bool built;
  if (built) return;
  built = true;
  if (constructors_by_name) lk_sort_set_elements();
}
