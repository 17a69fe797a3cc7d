// The best-fit allocator of the vemo emulation (see vemo_alloc.h).
//
// Sample -D trace of one data pass:
//
//   Building free block list for region "kseg1_data_mem"
//     origin = a0000000, length = 8000, current = a0000000
//     block 1, addr = a0000000, len = 8000
//   Locating sections with mask 2000, but not 0
//   ...
//       option1 aligned at a0000000
//       option1 = a0000000, option2 = a0007ff0
//       updating section info:  vma = a0000000, lma = a0000000
//       creating output section statement ".data%1"
//
// The placement of each piece is an output-section statement with a
// constant address; the core's second sizing then lays the pieces out.
#include "lk/vemo_alloc.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "lk/config.h"
#include "lk/device.h"
#include "lk/eelf32vemo.h"
#include "lk/lkexp.h"
#include "lk/lklang.h"
#include "lk/lkplace.h"
#include "lk/lksize.h"
#include "lk/messages.h"
#include "lk/vemo_dinit.h"
#include "lk/vemo_finish.h"
#include "support/alloc.h"
#include "tov/elf-discard.h"
#include "tov/linker.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/tov.h"

vemo_section_node *vemo_section_list = nullptr;
vemo_section_node *vemo_unassigned_sections = nullptr;
vemo_section_node *vemo_user_memory_sections = nullptr;
int vemo_user_memory_seen = 0;
vemo_section_node *vemo_allocation_list = nullptr;
vemo_section_node *vemo_region_assignments = nullptr;
vemo_free_block *vemo_free_blocks = nullptr;
vemo_free_block *vemo_data_free_blocks = nullptr;
vemo_free_block *vemo_program_free_blocks = nullptr;
uint32_t vemo_locate_options = 0;
uint32_t vemo_exclude_address = 0;
uint32_t vemo_ramfunc_begin = 0;
int vemo_ramfunc_group_done = 0;
int vemo_pieces_placed = 0;

namespace {

int output_name_counter = 0;
int empty_name_counter = 0;

// Free blocks live in a pool of the allocator's until the end of the run:
// removing a block unlinks it, so that a list the finish or the fill
// steps hold (or build themselves) never has a block freed under it.
std::deque<vemo_free_block> block_pool;

vemo_free_block *new_block(uint32_t start, uint32_t length) {
  block_pool.push_back(vemo_free_block{nullptr, start, length, 0});
  return &block_pool.back();
}

bool tracing() { return vemo_debug != 0; }

constexpr uint32_t kBssForm = SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_DATA | SEC_HAS_CONTENTS;
constexpr uint32_t kAllBits = 0xffffffffu;
constexpr const char kMemoryPrefix[] = "__memory_";
constexpr size_t kMemoryPrefixLength = sizeof kMemoryPrefix - 1;
constexpr const char kCouldNotAllocate[] = " Link Error: Could not allocate ";

bool has_mark(const tov_section *s, uint32_t mark) { return (s->state & mark) != 0; }
bool is_bss_form(const tov_section *s) { return (s->flags & kBssForm) == SEC_ALLOC; }
bool is_ramfunc(const tov_section *s) {
  return (s->flags & SEC_ALLOC) && has_mark(s, VEMO_MARK_RAMFUNC);
}
// The length the allocator reserves: the size before any change when there
// is one.
uint32_t raw_or_size(const tov_section *s) { return s->input_size != 0 ? s->input_size : s->size; }

// 2 to the power of the alignment power; powers past 31 count as 31.
uint32_t alignment_of(const tov_section *s) {
  return uint32_t{1} << (s->alignment_power > 31 ? 31 : s->alignment_power);
}

// Where a RAM-function group member starts: the running offset (or
// address) aligned up to the member's alignment.
uint64_t ramfunc_member_offset(uint64_t at, const tov_section *member) {
  const uint64_t a = alignment_of(member);
  return (at + a - 1) / a * a;
}

// Nodes come from blocks and go back to a free list instead of one heap
// allocation each: the template lists alone hold a node per data and code
// section of the link.  The blocks live as long as the process (lists may
// be walked until the exit clean-up).
constexpr size_t kNodesPerBlock = 1024;
auto *node_blocks = new std::vector<std::unique_ptr<vemo_section_node[]>>;
size_t nodes_used_in_block = kNodesPerBlock;
vemo_section_node *free_nodes = nullptr;

vemo_section_node *new_node(void *owner, void *section, vemo_attribute_mask mask) {
  vemo_section_node *n;
  if (free_nodes) {
    n = free_nodes;
    free_nodes = n->next;
  } else {
    if (nodes_used_in_block == kNodesPerBlock) {
      node_blocks->emplace_back(new vemo_section_node[kNodesPerBlock]);
      nodes_used_in_block = 0;
    }
    n = &node_blocks->back()[nodes_used_in_block++];
  }
  *n = vemo_section_node{};
  n->owner = owner;
  n->section = section;
  n->attributes = mask;
  return n;
}

void free_node(vemo_section_node *n) {
  n->next = free_nodes;
  free_nodes = n;
}

const char *region_name(const lang_region *r) { return r->names.name; }

// A user-memory marker: a debugging section named "__memory_..." (with
// '@' it assigns a section to a region instead).
bool is_memory_marker(const tov_section *s) {
  return (s->flags & SEC_DEBUGGING) &&
         std::strncmp(s->name, kMemoryPrefix, kMemoryPrefixLength) == 0;
}

void insert_sorted_by_lma(vemo_section_node *list, vemo_section_node *node, uint32_t key,
                          const char *trace_name) {
  vemo_section_node **link = &list->next;
  while (*link) {
    const tov_section *other = (*link)->sec();
    if (other && other->lma > key) {
      const tov_section *s = node->sec();
      if (tracing())
        std::printf("%s: Adding %s LMA:%" PRIx32 " VMA:%" PRIx32 "\n", trace_name, s->name,
                    s->lma, s->vma);
      break;
    }
    link = &(*link)->next;
  }
  node->next = *link;
  *link = node;
}

tov *output_file() { return lk_link_info.output ? lk_link_info.output : lang_output_tov; }

// Appends come in runs to one list (every unplaced section of a link): the
// entry appended last is remembered, so that a run is not quadratic.  Any
// entry freed forgets it, so that it never points at freed memory.
vemo_section_node *run_head = nullptr, *run_tail = nullptr;
void forget_append_run() { run_head = run_tail = nullptr; }

}  // namespace

// ---- section lists ------------------------------------------------------------------

void vemo_new_section_list(vemo_section_node **list) { *list = new_node(nullptr, nullptr, 0); }

void vemo_append_section(vemo_section_node *list, void *owner, void *section) {
  if (!list) return;
  vemo_section_node *tail = list;
  if (list == run_head && run_tail && !run_tail->next) tail = run_tail;
  while (tail->next) tail = tail->next;
  tail->next = new_node(owner, section,
                        section ? vemo_attributes_from_flags(static_cast<tov_section *>(section))
                                : 0);
  run_head = list;
  run_tail = tail->next;
}

vemo_section_node *vemo_append_section_after(vemo_section_node *tail, void *owner,
                                             void *section) {
  if (!tail) return nullptr;
  vemo_section_node *node = new_node(
      owner, section,
      section ? vemo_attributes_from_flags(static_cast<tov_section *>(section)) : 0);
  node->next = tail->next;
  tail->next = node;
  return node;
}

void vemo_append_region_assignment(const char *region, const char *section) {
  if (!vemo_region_assignments) vemo_new_section_list(&vemo_region_assignments);
  vemo_section_node *tail = vemo_region_assignments;
  if (vemo_region_assignments == run_head && run_tail && !run_tail->next) tail = run_tail;
  while (tail->next) tail = tail->next;
  tail->next = new_node(const_cast<char *>(region), const_cast<char *>(section), 0);
  run_head = vemo_region_assignments;
  run_tail = tail->next;
}

void vemo_build_section_list(tov *, tov_section *section, void *data) {
  auto *list = static_cast<vemo_section_node *>(data);
  vemo_section_node *n = new_node(nullptr, section, vemo_attributes_from_flags(section));
  insert_sorted_by_lma(list, n, section->lma, "vemo_build_section_list");
}

void vemo_build_section_list_vma(tov *, tov_section *section, void *data) {
  if (section->vma == section->lma) return;
  auto *list = static_cast<vemo_section_node *>(data);
  vemo_section_node *n = new_node(nullptr, section, vemo_attributes_from_flags(section));
  n->run_address = 1;
  insert_sorted_by_lma(list, n, section->vma, "vemo_build_section_list_vma");
}

void vemo_rebuild_section_list(tov *output) {
  vemo_free_section_list(&vemo_section_list);
  vemo_new_section_list(&vemo_section_list);
  if (!output) return;
  tov_map_over_sections(output, vemo_build_section_list, vemo_section_list);
  tov_map_over_sections(output, vemo_build_section_list_vma, vemo_section_list);
}

// The copy goes before the first entry that is smaller than the section, or
// smaller than its alignment, so that large and strictly aligned sections
// are placed first; equal sizes keep their order of arrival.
void vemo_insert_section_by_size(vemo_section_node *list, vemo_section_node *entry) {
  if (!list || !entry) return;
  const tov_section *s = entry->sec();
  uint32_t size = s ? s->size : 0;
  uint32_t align = s ? alignment_of(s) : 1;
  vemo_section_node **link = &list->next;
  for (; *link; link = &(*link)->next) {
    const tov_section *e = (*link)->sec();
    if (e && (e->size < size || e->size < align)) break;
  }
  vemo_section_node *copy = new_node(entry->owner, entry->section, entry->attributes);
  copy->next = *link;
  *link = copy;
}

void vemo_remove_section(vemo_section_node *list, vemo_section_node *entry) {
  if (!list || !entry) return;
  forget_append_run();
  for (vemo_section_node **link = &list->next; *link; link = &(*link)->next)
    if (*link == entry) {
      *link = entry->next;
      free_node(entry);
      return;
    }
  for (vemo_section_node **link = &list->next; *link; link = &(*link)->next)
    if ((*link)->section == entry->section) {
      vemo_section_node *found = *link;
      *link = found->next;
      free_node(found);
      return;
    }
  if (tracing())
    std::printf("    !Could not remove section \"%s\" from list at %lx\n",
                entry->sec() ? entry->sec()->name : "(none)",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(list)));
}

void vemo_free_section_list(vemo_section_node **list) {
  forget_append_run();
  for (vemo_section_node *n = *list; n;) {
    vemo_section_node *next = n->next;
    free_node(n);
    n = next;
  }
  *list = nullptr;
}

void vemo_dump_section_list(vemo_section_node *list, const char *title) {
  if (!tracing() || !list) return;
  std::printf("\nContents of %s section list at %lx:\n", title,
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(list)));
  unsigned shift = lang_octets_shift;
  for (vemo_section_node *n = list; n; n = n->next) {
    const tov_section *s = n->sec();
    if (!s)
      std::printf("  name = %s, addr = %lx, len = %lx, attr = %x\n", "(none)", 0ul, 0ul,
                  n->attributes);
    else
      std::printf("  name = %s, addr = %lx, len = %lx, attr = %x\n", s->name,
                  static_cast<unsigned long>(s->lma),
                  static_cast<unsigned long>(s->input_size >> shift), n->attributes);
  }
  std::printf("\n");
}

namespace {

void trace_input_section(const tov_section *s, vemo_attribute_mask mask) {
  if (tracing())
    std::printf("  input section \"%s\", len = %lx, flags = %x, attr = %x\n", s->name,
                static_cast<unsigned long>(raw_or_size(s)), s->flags, mask);
}

// Inserts into one list in the order that vemo_insert_section_by_size
// gives, without a walk of the list per entry.  An entry goes before the
// first entry smaller than its key (the larger of its size and its
// alignment).  That first smaller entry is always a record, an entry
// smaller than every one before it; the records' sizes strictly decrease,
// so the place is found by binary search among them.
class size_inserter {
 public:
  explicit size_inserter(vemo_section_node *list) : tail_(&list->next) {
    for (vemo_section_node **link = &list->next; *link; link = &(*link)->next) {
      tail_ = &(*link)->next;
      const tov_section *e = (*link)->sec();
      if (e && (records_.empty() || e->size < records_.back().size))
        records_.push_back({e->size, link});
    }
  }

  void insert(const vemo_section_node *entry) {
    const tov_section *s = entry->sec();
    uint32_t size = s ? s->size : 0;
    uint32_t key = s ? std::max(size, alignment_of(s)) : 1;
    vemo_section_node *copy = new_node(entry->owner, entry->section, entry->attributes);
    auto at = std::partition_point(records_.begin(), records_.end(),
                                   [key](const record &r) { return r.size >= key; });
    size_t i = size_t(at - records_.begin());
    bool is_record = i == 0 || size < records_[i - 1].size;
    if (i == records_.size()) {
      copy->next = nullptr;
      *tail_ = copy;
      if (is_record) records_.push_back({size, tail_});
      tail_ = &copy->next;
      return;
    }
    vemo_section_node **link = records_[i].link;
    copy->next = *link;
    *link = copy;
    if (copy->next == nullptr) tail_ = &copy->next;
    // The records from i on that are not smaller than the new entry stop
    // being records; the first one left now follows the new entry.
    size_t j = i;
    if (is_record)
      while (j < records_.size() && records_[j].size >= size) ++j;
    if (j == i) records_[i].link = &copy->next;
    if (is_record) {
      records_.erase(records_.begin() + std::ptrdiff_t(i), records_.begin() + std::ptrdiff_t(j));
      records_.insert(records_.begin() + std::ptrdiff_t(i), record{size, link});
    }
  }

 private:
  struct record {
    uint32_t size;
    vemo_section_node **link;  // the link that points at the record's entry
  };
  std::vector<record> records_;
  vemo_section_node **tail_;
};

// Moves every unassigned entry that `take` accepts into the allocation list.
template <typename Pred>
void move_unassigned(Pred take) {
  if (!vemo_unassigned_sections) return;
  forget_append_run();
  size_inserter into(vemo_allocation_list);
  vemo_section_node **link = &vemo_unassigned_sections->next;
  while (*link) {
    vemo_section_node *n = *link;
    const tov_section *s = n->sec();
    if (s && !(s->flags & SEC_EXCLUDE) && take(n)) {
      trace_input_section(s, n->attributes);
      into.insert(n);
      *link = n->next;
      free_node(n);
      continue;
    }
    link = &n->next;
  }
}

void new_allocation_list() {
  vemo_free_section_list(&vemo_allocation_list);
  vemo_new_section_list(&vemo_allocation_list);
}

}  // namespace

void vemo_build_allocation_list(vemo_attribute_mask mask) {
  new_allocation_list();
  move_unassigned([mask](const vemo_section_node *n) { return (n->attributes & mask) != 0; });
}

int vemo_collect_unmapped_section(stmt_input_file *input, tov_section *s) {
  if (!vemo_best_fit_enabled || !s) return 0;
  // Only executables are laid out by the allocator; relocatable, shared
  // and position-independent outputs keep the core's placement.
  if (lk_link_info.relocatable || lk_link_info.shared || lk_link_info.pie) return 0;
  if (is_memory_marker(s) && !std::strchr(s->name, '@')) {
    if (!vemo_user_memory_sections) vemo_new_section_list(&vemo_user_memory_sections);
    bool known = false;
    for (vemo_section_node *n = vemo_user_memory_sections->next; n; n = n->next)
      if (n->sec() && std::strcmp(n->sec()->name, s->name) == 0) known = true;
    if (!known) vemo_append_section(vemo_user_memory_sections, input, s);
    vemo_user_memory_seen = 1;
    return 1;
  }
  if ((s->flags & (SEC_ALLOC | SEC_DEBUGGING)) != SEC_ALLOC) return 0;
  // The register-information and ABI-flags records that LLVM marks
  // allocated describe the objects, not the program: when the script does
  // not place them they take no memory.  The core places them under their
  // own names as unloaded sections (the MIPS final link finds `.reginfo`
  // by its name to write gp into it).
  if (vemo_is_object_record_section(s)) {
    s->flags &= ~(SEC_ALLOC | SEC_LOAD);
    return 0;
  }
  // A section without any attribute (the sections of S-record, Intel hex
  // and Tektronix hex inputs, say) matches no pass: the allocator would
  // hold it and never place it, and its contents would be lost.  The core
  // places it as it places any orphan.
  if (vemo_attributes_from_flags(s) == 0) return 0;
  if (!vemo_unassigned_sections) vemo_new_section_list(&vemo_unassigned_sections);
  vemo_append_section(vemo_unassigned_sections, input, s);
  return 1;
}

bool vemo_is_object_record_section(const tov_section *s) {
  // ".reginfo" and ".MIPS.abiflags" differ at their second character; that
  // test spares the comparisons for nearly every section.
  const char *n = s->name;
  if (n == nullptr || n[0] != '.') return false;
  if (n[1] == 'r') return std::strcmp(n, ".reginfo") == 0;
  return n[1] == 'M' && std::strcmp(n, ".MIPS.abiflags") == 0;
}

stmt_output_section *ylkelf32vemo_place_unmapped_section(stmt_input_file *input,
                                                         tov_section *section, const char *,
                                                         int) {
  // The core only tests the answer for null; the allocator makes the
  // section's statement later, so a statement that is never linked into
  // the tree says "taken".
  static stmt_output_section taken{};
  return vemo_collect_unmapped_section(input, section) ? &taken : nullptr;
}

// ---- free blocks --------------------------------------------------------------------

void vemo_insert_free_block(vemo_free_block *list, uint32_t start, uint32_t length) {
  if (!list) return;
  vemo_free_block **link = &list->next;
  while (*link && (*link)->length <= length) link = &(*link)->next;
  vemo_free_block *b = new_block(start, length);
  b->next = *link;
  *link = b;
}

void vemo_split_free_block(vemo_free_block *list, vemo_free_block *block, uint32_t size) {
  uint32_t before = block->offset;
  uint64_t used = uint64_t{block->offset} + size;
  uint32_t after = used >= block->length ? 0 : uint32_t(block->length - used);
  if (tracing())
    std::printf("    creating remainder blocks: %lx, %lx\n", static_cast<unsigned long>(before),
                static_cast<unsigned long>(after));
  if (before != 0) vemo_insert_free_block(list, block->start, before);
  if (after != 0) vemo_insert_free_block(list, uint32_t(block->start + used), after);
}

namespace {

bool unlink_block(vemo_free_block *list, vemo_free_block *block) {
  if (!list || list == block) return false;
  for (vemo_free_block **link = &list->next; *link; link = &(*link)->next)
    if (*link == block) {
      *link = block->next;
      block->next = nullptr;
      return true;
    }
  return false;
}

}  // namespace

void vemo_remove_free_block(vemo_free_block *block) {
  if (!block) return;
  if (unlink_block(vemo_free_blocks, block)) return;
  if (unlink_block(vemo_data_free_blocks, block)) return;
  unlink_block(vemo_program_free_blocks, block);
}

void vemo_free_free_blocks(vemo_free_block **list) { *list = nullptr; }

void vemo_new_free_block_list(vemo_free_block **list) { *list = new_block(0, 0); }

namespace {

void new_free_blocks() { vemo_new_free_block_list(&vemo_free_blocks); }

void trace_block(int count, uint32_t start, uint32_t length) {
  if (tracing())
    std::printf("  block %d, addr = %lx, len = %lx\n", count, static_cast<unsigned long>(start),
                static_cast<unsigned long>(length));
}

}  // namespace

// The region's space not covered by the script's sections, walked in
// address order.  Sections that overlap what is already covered are passed
// over: they cannot make free space of their own.  Positions are counted
// past 32 bits and end at the top of the address space, so that a section
// or a region running past it never turns into free space at address 0.
void vemo_build_free_blocks(lang_region *region) {
  new_free_blocks();
  if (tracing())
    std::printf("\nBuilding free block list for region \"%s\"\n  origin = %lx, length = %lx, "
                "current = %lx\n",
                region_name(region), static_cast<unsigned long>(region->origin),
                static_cast<unsigned long>(region->length),
                static_cast<unsigned long>(region->current));
  constexpr uint64_t kTop = uint64_t{1} << 32;
  uint64_t pos = region->origin;
  uint64_t end = std::min(uint64_t{region->origin} + region->length, kTop);
  int count = 0;
  for (vemo_section_node *n = vemo_section_list ? vemo_section_list->next : nullptr; n;
       n = n->next) {
    const tov_section *s = n->sec();
    if (!s) continue;
    if (tracing())
      std::printf("    Checking (section \"%s\", lma = %lx, vma = %lx, len = %lx, attr = %x)\n",
                  s->name, static_cast<unsigned long>(s->lma), static_cast<unsigned long>(s->vma),
                  static_cast<unsigned long>(raw_or_size(s)), n->attributes);
    uint64_t a = n->run_address ? s->vma : s->lma;
    if (a < region->origin || a > end || (s->size == 0 && s->input_size == 0) || a == 0) continue;
    if (tracing())
      std::printf("    (section \"%s\", addr = %lx, len = %lx, attr = %x)\n", s->name,
                  static_cast<unsigned long>(a), static_cast<unsigned long>(raw_or_size(s)),
                  n->attributes);
    if (a == pos) {
      pos = a + raw_or_size(s);
    } else if (pos < a && a < end) {
      trace_block(++count, uint32_t(pos), uint32_t(a - pos));
      vemo_insert_free_block(vemo_free_blocks, uint32_t(pos), uint32_t(a - pos));
      pos = a + raw_or_size(s);
    }
  }
  if (pos < end) {
    trace_block(++count, uint32_t(pos), uint32_t(end - pos));
    vemo_insert_free_block(vemo_free_blocks, uint32_t(pos), uint32_t(end - pos));
  }
}

// ---- placement -----------------------------------------------------------------------

char *vemo_make_output_name(const char *name) {
  std::string text = std::string(name) + "%" + std::to_string(++output_name_counter);
  return checked_strdup(text.c_str());
}

char *vemo_make_empty_output_name(const char *name) {
  std::string text = std::string(name) + "%z" + std::to_string(++empty_name_counter);
  return checked_strdup(text.c_str());
}

void vemo_set_output_address(tov_section *section, tov_section *output, lk_expr **addr_tree) {
  if (!output || !section) return;
  output->vma = section->vma;
  output->lma = section->lma;
  lk_expr *e = lk_expr_int(section->vma);
  e->pos = lk_script_pos{nullptr, 0};
  e->constant.text = nullptr;
  *addr_tree = e;
}

namespace {

stmt_output_section *make_statement(const char *name) {
  lang_stmt_chain *saved = lang_current_chain;
  lang_current_chain = &lang_stmt_root;
  stmt_output_section *os = lang_get_output_section_stmt(name, 0, 1);
  lang_current_chain = saved;
  return os;
}

char *unique_name_for(const tov_section *s) {
  return s->size == 0 ? vemo_make_empty_output_name(s->name) : vemo_make_output_name(s->name);
}

}  // namespace

void vemo_place_section(uint32_t address, vemo_section_node *entry) {
  tov_section *s = entry->sec();
  s->vma = address;
  s->lma = address;
  if (tracing())
    std::printf("    updating section info:  vma = %lx, lma = %lx\n",
                static_cast<unsigned long>(s->vma), static_cast<unsigned long>(s->lma));
  char *name = unique_name_for(s);
  if (tracing()) std::printf("    creating output section statement \"%s\"\n\n", name);
  stmt_output_section *os = make_statement(name);
  std::free(name);
  vemo_pieces_placed = 1;
  lang_attach_input_section(&os->children, s, nullptr, os);
  vemo_set_output_address(s, os->os_section, &os->addr_tree);
}

void vemo_place_ramfunc_group(uint32_t address, vemo_section_node *first) {
  tov_section *s = first->sec();
  tov *output = output_file();
  char *name;
  if (output && tov_section_by_name(output, s->name)) {
    name = unique_name_for(s);
  } else {
    name = checked_strdup(".RAMFUNC$");
    s->name = ".RAMFUNC$";
  }
  if (tracing()) std::printf("    creating output section statement \"%s\"\n", name);
  stmt_output_section *os = make_statement(name);
  std::free(name);
  vemo_pieces_placed = 1;
  for (vemo_section_node *n = first; n; n = n->next) {
    tov_section *g = n->sec();
    if (!g || !is_ramfunc(g)) continue;
    address = uint32_t(ramfunc_member_offset(address, g));
    g->vma = address;
    g->lma = address;
    lang_attach_input_section(&os->children, g, nullptr, os);
    address += g->size;
    if (tracing())
      std::printf("    updating grouped section info:  vma = %lx, lma = %lx\n",
                  static_cast<unsigned long>(g->vma), static_cast<unsigned long>(g->lma));
  }
  vemo_set_output_address(s, os->os_section, &os->addr_tree);
}

// ---- regions ----------------------------------------------------------------------------

namespace {

struct standard_region {
  const char *name;
  uint32_t origin, length, last;
};
constexpr standard_region kStandardRegions[] = {
    {"kseg0_program_mem", 0x9D000000, 0x80000, 0x9D07FFFF},
    {"kseg0_boot_mem", 0x9FC00490, 0x970, 0x9FC00DFF},
    {"kseg1_boot_mem", 0x9FC01000, 0x490, 0x9FC0148F},
    {"exception_mem", 0x9FC01000, 0x1000, 0x9FC01FFF},
    {"kseg1_data_mem", 0xA0000000, 0x8000, 0xA0007FFF},
    {"kseg0_data_mem", 0x80000000, 0x8000, 0x80007FFF},
};

}  // namespace

lang_region *vemo_get_region(const char *name) {
  lang_region *r = lang_find_or_make_region(name, 0);
  if (r->length != 0xFFFFFFFFu) return r;
  for (const standard_region &d : kStandardRegions)
    if (std::strcmp(d.name, name) == 0) {
      r->origin = d.origin;
      r->length = d.length;
      r->current = d.origin;
      lk_msg_to_stderr("%P: Warning: %s memory region not defined, using default range: 0x%v .. "
                       "0x%v\n",
                       name, d.origin, d.last);
      return r;
    }
  lk_msg_to_stderr("Memory region %s does not exist\n", name);
  return r;
}

// ---- best fit ---------------------------------------------------------------------------

void vemo_report_allocation_failure(tov_section *s) {
  const char *file = s->owner && s->owner->filename ? s->owner->filename : "";
  // Compiler temporaries mean nothing to the user; nor does an empty name.
  bool temporary = std::strncmp(file, "/tmp", 4) == 0 || *file == '\0';
  const char *name = std::strncmp(s->name, "/tmp", 4) == 0 ? "*" : s->name;
  char *size_text = vemo_size_text(s);
  char *attr_text = vemo_attribute_names(s);
  lk_msg_to_stderr("%X%s%s Link Error: Could not allocate section %s, %s, %s\n",
                   temporary ? "" : file, temporary ? "" : ":", name,
                   size_text ? size_text : "", attr_text ? attr_text : "");
  std::free(size_text);
  std::free(attr_text);
  if (tracing()) std::printf("\n    Error: Could not allocate section %s\n", s->name);
}

namespace {

int64_t align_up(int64_t value, int64_t a) { return (value + a - 1) / a * a; }
// The largest multiple of a not above value (value >= 0).
int64_t align_down(int64_t value, int64_t a) { return value / a * a; }

// Bottom-up: the first aligned placement above the block's start.
bool bottom_up(const vemo_free_block *b, const tov_section *s, uint32_t size, int64_t high,
               bool near, bool reverse, int64_t *out) {
  const int64_t a = alignment_of(s);
  int64_t bound = int64_t{b->start} - 1;
  for (int round = 0; round < 2; ++round) {
    int64_t c = reverse ? align_up(bound + 1 + size, a) - size : align_up(bound + 1, a);
    if (c > high) return false;
    if (near && c + size > kVemoNearLimit) return false;
    if (vemo_locate_options == 3 && c < vemo_exclude_address && round == 0) {
      bound = int64_t{vemo_exclude_address} - 1;
      if (tracing())
        std::printf("    approaching EXCLUDE boundary from %lx\n",
                    static_cast<unsigned long>(bound));
      continue;
    }
    if (tracing()) std::printf("    option1 aligned at %lx\n", static_cast<unsigned long>(c));
    *out = c;
    return true;
  }
  return false;
}

// Top-down: one alignment unit below the highest aligned start not above
// the block's last possible start (unless that is itself aligned).
bool top_down(const vemo_free_block *b, const tov_section *s, uint32_t size, int64_t high,
              bool near, bool reverse, int64_t *out) {
  const int64_t a = alignment_of(s);
  int64_t d = high + 1;
  for (int round = 0; round < 4; ++round) {
    int64_t c;
    if (reverse) {
      int64_t end = d + size < a - 1 ? 0 : d + size - a;
      if (end < 0) return false;
      c = align_down(end, a) - size;
    } else {
      int64_t top = d < a - 1 ? 0 : d - a;
      if (top < 0) return false;
      c = align_down(top, a);
    }
    if (c < b->start || c > high) return false;
    if (tracing()) std::printf("    option2 aligned at %lx\n", static_cast<unsigned long>(c));
    if (near && c + size > kVemoNearLimit) {
      d = int64_t{kVemoNearLimit} + 1 - size;
      if (tracing())
        std::printf("    approaching Near boundary from %lx\n", static_cast<unsigned long>(d));
      continue;
    }
    if ((vemo_locate_options & VEMO_LOCATE_BELOW_EXCLUDE) && c + size > vemo_exclude_address) {
      d = int64_t{vemo_exclude_address} + 1 - size;
      if (tracing())
        std::printf("    approaching EXCLUDE boundary from %lx\n", static_cast<unsigned long>(d));
      continue;
    }
    *out = c;
    return true;
  }
  return false;
}

}  // namespace

vemo_free_block *vemo_best_fit(vemo_section_node *entry, uint32_t size) {
  tov_section *s = entry->sec();
  vemo_free_block *first = vemo_free_blocks ? vemo_free_blocks->next : nullptr;
  if (has_mark(s, VEMO_MARK_ADDRESS)) {
    uint32_t x = s->lma;
    for (vemo_free_block *b = first; b; b = b->next)
      if (b->length >= size && b->start <= x &&
          uint64_t{b->length} >= uint64_t{size} + (x - b->start)) {
        b->offset = x - b->start;
        return b;
      }
    if (!(s->flags & SEC_NEVER_LOAD) && lk_cmdline_state.check_section_addresses != 0)
      lk_msg_to_stderr("%X %s '%s' at 0x%v\n", "Link Error: Could not allocate section", s->name,
                       x);
    return nullptr;
  }
  const bool near = has_mark(s, VEMO_MARK_NEAR);
  const bool reverse = has_mark(s, VEMO_MARK_REVERSE);
  const uint32_t opts = vemo_locate_options;
  for (vemo_free_block *b = first; b; b = b->next) {
    if (b->start == 0 && b->length == 0) continue;
    if (tracing())
      std::printf("    consider block at %lx, len = %lx\n", static_cast<unsigned long>(b->start),
                  static_cast<unsigned long>(b->length));
    const int64_t start = b->start, length = b->length;
    if (length < size) continue;
    if (near && start + size > kVemoNearLimit) continue;
    if ((opts & VEMO_LOCATE_BELOW_EXCLUDE) && start + size > vemo_exclude_address) continue;
    if (opts == 3 && start + length - size < vemo_exclude_address) continue;
    const int64_t high = start + length - size;
    int64_t up = 0, down = 0;
    bool have_up = false, have_down = false;
    if (!(opts & VEMO_LOCATE_NO_BOTTOM_UP)) {
      if (tracing())
        std::printf("    option1 [advancing from %lx]\n", static_cast<unsigned long>(start + 1));
      have_up = bottom_up(b, s, size, high, near, reverse, &up);
    }
    if (!(opts & VEMO_LOCATE_NO_TOP_DOWN)) {
      if (tracing())
        std::printf("    option2 [descending from %lx]\n", static_cast<unsigned long>(high));
      have_down = top_down(b, s, size, high, near, reverse, &down);
    }
    if (!have_up && !have_down) continue;
    if (tracing()) {
      std::printf("    ");
      if (have_up) std::printf("option1 = %lx, ", static_cast<unsigned long>(up));
      if (have_down) std::printf("option2 = %lx", static_cast<unsigned long>(down));
      std::printf("\n");
    }
    int64_t winner;
    if (have_up && have_down)
      winner = (start + length - size - down) < (up - start) ? down : up;
    else
      winner = have_up ? up : down;
    b->offset = uint32_t(winner - start);
    return b;
  }
  if (opts == 0) vemo_report_allocation_failure(s);
  return nullptr;
}

// ---- passes -------------------------------------------------------------------------------

namespace {

void define_absolute(const char *name, uint32_t value, const char *warning) {
  if (!lk_link_info.hash) return;
  tov_link_hash_entry *h = tov_link_hash_lookup(lk_link_info.hash, name, false, false, false);
  if (h && h->type == tov_link_hash_defined) {
    lk_msg_to_stderr("%s", warning);
    return;
  }
  tov_link_hash_entry *landed = nullptr;
  _tov_generic_link_add_one_symbol(&lk_link_info, output_file(), name, TOVSYM_GLOBAL,
                                   &tov_abs_section, value, nullptr, true, false, &landed);
  if (tracing()) std::printf("  %s = %x\n", name, value);
}

bool strongly_defined(const char *name) {
  if (!lk_link_info.hash) return false;
  tov_link_hash_entry *h = tov_link_hash_lookup(lk_link_info.hash, name, false, false, false);
  return h && h->type == tov_link_hash_defined;
}

bool crosses_region(uint32_t x, uint32_t len, const lang_region *r) {
  uint64_t end = uint64_t{x} + len;
  uint64_t rbegin = r->origin, rend = uint64_t{r->origin} + r->length;
  return (x < rbegin && end > rbegin && end <= rend) || (x >= rbegin && x < rend && end > rend);
}

bool outside_region(uint32_t x, uint32_t len, const lang_region *r) {
  uint64_t end = uint64_t{x} + len;
  return end <= r->origin || uint64_t{x} >= uint64_t{r->origin} + r->length;
}

void warn_crossing(const tov_section *s, uint32_t len, const lang_region *r) {
  if (has_mark(s, VEMO_MARK_ADDRESS) && crosses_region(s->lma, len, r))
    lk_msg_to_stderr(" Link Warning: absolute section '%s' crosses the boundary of region %s.\n",
                     s->name, region_name(r));
}

// The coherent alias of an address: the bit is set, not added, so that a
// place in kseg1 (where it is set already) stays where it is.
uint32_t with_coherent(const tov_section *s, uint32_t address) {
  return has_mark(s, VEMO_MARK_COHERENT) ? address | kVemoCoherentBit : address;
}

// The RAM functions are placed together, top-down, on a 2048-byte
// boundary, so that the data below them can be separated by the bus
// matrix; `_ramfunc_begin` and `_bmxdkpba_address` tell the start-up code
// where.
void locate_ramfunc_group(vemo_section_node *entry, lang_region *region) {
  tov_section *s = entry->sec();
  vemo_locate_options = VEMO_LOCATE_NO_BOTTOM_UP;
  vemo_exclude_address = 0;
  vemo_ramfunc_group_done = 1;
  // The group starts on a 2048-byte boundary, or on the strictest
  // alignment of its members when that is stricter, so that each member's
  // alignment within the group is its alignment in memory.
  uint32_t power = 11;
  for (vemo_section_node *n = entry; n; n = n->next)
    if (n->sec() && is_ramfunc(n->sec()))
      power = std::max(power, std::min(n->sec()->alignment_power, 31u));
  s->alignment_power = power;
  // Each member starts on its own alignment and the padding counts in the
  // group's size.  Summed past 32 bits: a group larger than the address
  // space must not pass for the few bytes its wrapped size would say.
  uint64_t total64 = 0;
  for (vemo_section_node *n = entry; n; n = n->next)
    if (n->sec() && is_ramfunc(n->sec()))
      total64 = ramfunc_member_offset(total64, n->sec()) + n->sec()->size;
  const bool fits = total64 <= UINT32_MAX;
  const uint32_t total = fits ? uint32_t(total64) : UINT32_MAX;
  if (tracing())
    std::printf("  group section \"%s\", total size = %lx\n", s->name,
                static_cast<unsigned long>(total64));
  uint32_t len = raw_or_size(s);
  warn_crossing(s, len, region);
  bool placed = false;
  if (total == 0) {
    vemo_place_ramfunc_group(0, entry);
    placed = true;
  } else if (has_mark(s, VEMO_MARK_ADDRESS) && outside_region(s->lma, len, region)) {
    vemo_place_ramfunc_group(s->lma, entry);
    placed = true;
  } else if (vemo_free_block *b = fits ? vemo_best_fit(entry, total) : nullptr) {
    vemo_place_ramfunc_group(with_coherent(s, b->start + b->offset), entry);
    vemo_split_free_block(vemo_free_blocks, b, total);
    vemo_remove_free_block(b);
    placed = true;
  }
  if (placed) {
    for (vemo_section_node *n = vemo_allocation_list->next; n; n = n->next)
      if (n->sec() && is_ramfunc(n->sec())) n->attributes = 0;
    if (tracing()) std::printf("    removing group from allocation list\n");
  }
  vemo_ramfunc_begin = s->vma;
  // A start of 0 means the group found no place; an empty group is put at
  // 0 on purpose and needs none.
  if (vemo_ramfunc_begin == 0 && total64 != 0) vemo_report_allocation_failure(s);
  define_absolute("_ramfunc_begin", vemo_ramfunc_begin,
                  "Link Warning: Cannot define '_ramfunc_begin' due to existing definition; "
                  "check linker script\n");
  define_absolute("_bmxdkpba_address", vemo_ramfunc_begin - region->origin,
                  "Link Warning: Cannot define '_bmxdkpba_address' due to existing definition; "
                  "check linker script\n");
}

}  // namespace

int vemo_locate_sections(vemo_attribute_mask include, vemo_attribute_mask exclude,
                         lang_region *region) {
  if (tracing()) {
    std::printf("\nLocating sections with mask %x, but not %x\n", include, exclude);
    std::printf("  locate_options = %x, exclude_addr = %lx\n", vemo_locate_options,
                static_cast<unsigned long>(vemo_exclude_address));
  }
  int result = 0;
  if (!vemo_allocation_list) return 0;
  // The walk keeps the link to the entry, so that an entry leaves the list
  // without a search from its head (the passes over fixed-address and near
  // sections pass over most of the list).
  vemo_section_node **link = &vemo_allocation_list->next;
  for (vemo_section_node *n; (n = *link) != nullptr;) {
    tov_section *s = n->sec();
    if (!s || !(n->attributes & include) || (n->attributes & exclude)) {
      link = &n->next;
      continue;
    }
    uint32_t len = raw_or_size(s);
    if (tracing()) {
      char *names = vemo_attribute_names(s);
      std::printf("  b \"%s\", len = %lx, %s\n", s->name, static_cast<unsigned long>(len),
                  names ? names : "");
      std::free(names);
    }
    if (is_ramfunc(s)) {
      if (!vemo_ramfunc_group_done) locate_ramfunc_group(n, region);
      link = &n->next;
      continue;
    }
    warn_crossing(s, len, region);
    if (len == 0) {
      vemo_place_section(0, n);
    } else if (has_mark(s, VEMO_MARK_ADDRESS) && outside_region(s->lma, len, region)) {
      vemo_place_section(s->lma, n);
    } else if (vemo_free_block *b = vemo_best_fit(n, len)) {
      vemo_place_section(with_coherent(s, b->start + b->offset), n);
      vemo_split_free_block(vemo_free_blocks, b, len);
      vemo_remove_free_block(b);
    } else if (vemo_locate_options != 0) {
      if (tracing()) std::printf("    \"%s\" location declined\n", s->name);
      link = &n->next;
      continue;
    } else {
      result = 1;
    }
    if (tracing()) std::printf("    removing from allocation list\n");
    forget_append_run();
    *link = n->next;
    free_node(n);
  }
  return result;
}

int vemo_compare_memory_sections(const void *a, const void *b) {
  auto *x = *static_cast<const tov_section *const *>(a);
  auto *y = *static_cast<const tov_section *const *>(b);
  if (!x || !y) return 0;
  return x->vma < y->vma ? -1 : x->vma > y->vma ? 1 : 0;
}

namespace {

bool allocation_list_empty() { return !vemo_allocation_list || !vemo_allocation_list->next; }

void trace_pass(const char *title, vemo_attribute_mask mask) {
  if (tracing())
    std::printf("\nBuilding allocation list for region \"%s\"\n  attribute mask = %x\n", title,
                mask);
}

void reset_options() {
  vemo_locate_options = 0;
  vemo_exclude_address = 0;
}

}  // namespace

// The data region of the device: kseg0 when the device has data memory
// there, else the declared one (the longer when both are).
lang_region *vemo_choose_data_region() {
  const char *k0 = "kseg0_data_mem", *k1 = "kseg1_data_mem";
  if (vemo_device_has_kseg0_data_mem(vemo_processor_arch)) {
    if (lang_region_is_declared(k0)) return vemo_get_region(k0);
    if (lang_region_is_declared(k1)) return vemo_get_region(k1);
    return vemo_get_region(k0);
  }
  bool d0 = lang_region_is_declared(k0), d1 = lang_region_is_declared(k1);
  if (d0 && d1) {
    lang_region *r0 = vemo_get_region(k0), *r1 = vemo_get_region(k1);
    if (tracing())
      std::printf("region0->length = %lx, region1->length = %lx\n",
                  static_cast<unsigned long>(r0->length), static_cast<unsigned long>(r1->length));
    return r0->length > r1->length ? r0 : r1;
  }
  if (d1) return vemo_get_region(k1);
  if (d0) return vemo_get_region(k0);
  return nullptr;
}

namespace {

void data_pass() {
  trace_pass("data", 0xe00e);
  vemo_build_allocation_list(0xe00e);
  lang_region *region = vemo_choose_data_region();
  if (!region) {
    // Without a data region there is nowhere to put data; a link with no
    // data to place does not need one.
    if (allocation_list_empty()) return;
    lk_msg_to_stderr(
        "%X Link Error: kseg0_data_mem or kseg1_data_mem region must be defined for this "
        "device\n");
    return;
  }
  vemo_build_free_blocks(region);
  vemo_dump_section_list(vemo_allocation_list, "allocation");
  reset_options();
  int failed = vemo_locate_sections(VEMO_ATTR_RAMFUNC, 0, region);
  if (!strongly_defined("_ramfunc_begin"))
    define_absolute("_ramfunc_begin", 0, "");
  if (vemo_ramfunc_begin != 0) {
    vemo_locate_options = VEMO_LOCATE_BELOW_EXCLUDE;
    vemo_exclude_address = vemo_ramfunc_begin;
  }
  failed |= vemo_locate_sections(VEMO_ATTR_ADDRESS, 0, region);
  failed |= vemo_locate_sections(VEMO_ATTR_NEAR, 0, region);
  failed |= vemo_locate_sections(kAllBits, VEMO_ATTR_HEAP | VEMO_ATTR_STACK, region);
  // Heap and stack sections left over are reserved later in the largest
  // free block; they wait in the ".stack" statement.
  vemo_section_node *next;
  for (vemo_section_node *n = vemo_allocation_list->next; n; n = next) {
    next = n->next;
    tov_section *s = n->sec();
    if (!s || !is_bss_form(s) || !has_mark(s, VEMO_MARK_HEAP | VEMO_MARK_STACK)) continue;
    s->vma = 0;
    s->lma = 0;
    stmt_output_section *os = make_statement(".stack");
    lang_attach_input_section(&os->children, s, nullptr, os);
    vemo_set_output_address(s, os->os_section, &os->addr_tree);
    if (os->os_section) os->os_section->flags = s->flags;
    vemo_remove_section(vemo_allocation_list, n);
  }
  for (vemo_section_node *n = vemo_allocation_list->next; n; n = n->next)
    if (n->sec() && n->attributes != 0) {
      vemo_report_allocation_failure(n->sec());
      lk_msg_to_stderr("%F%sdata memory\n", kCouldNotAllocate);
    }
  vemo_free_free_blocks(&vemo_data_free_blocks);
  vemo_data_free_blocks = vemo_free_blocks;
  vemo_free_blocks = nullptr;
  if (failed) lk_msg_to_stderr("%F%sdata memory\n", kCouldNotAllocate);
}

// The core's stand-in for a region the script never declared: it has no
// extent, and allocating in it would place sections from address 0.
bool is_undefined_region(const lang_region *region) { return region->length == 0xFFFFFFFFu; }

// Every section still waiting in the allocation list found no place.
void report_waiting_sections() {
  for (vemo_section_node *n = vemo_allocation_list ? vemo_allocation_list->next : nullptr; n;
       n = n->next)
    if (n->sec() && n->attributes != 0) vemo_report_allocation_failure(n->sec());
}

}  // namespace

int vemo_locate_in_region(lang_region *region) {
  if (is_undefined_region(region)) {
    report_waiting_sections();
    new_free_blocks();
    return 0;
  }
  vemo_build_free_blocks(region);
  reset_options();
  int failed = vemo_locate_sections(VEMO_ATTR_ADDRESS, 0, region);
  failed |= vemo_locate_sections(kAllBits, 0, region);
  return failed;
}

namespace {

void serial_pass() {
  trace_pass("serial memory", VEMO_ATTR_SERIAL_MEM);
  vemo_build_allocation_list(VEMO_ATTR_SERIAL_MEM);
  if (allocation_list_empty()) return;
  int failed = vemo_locate_in_region(vemo_get_region("serial_mem"));
  vemo_free_free_blocks(&vemo_free_blocks);
  if (failed) lk_msg_to_stderr("%F%sserial memory\n", kCouldNotAllocate);
}

void program_pass() {
  trace_pass("program", VEMO_ATTR_CODE);
  vemo_build_allocation_list(VEMO_ATTR_CODE);
  if (allocation_list_empty()) return;
  int failed = vemo_locate_in_region(vemo_get_region("kseg0_program_mem"));
  vemo_free_free_blocks(&vemo_program_free_blocks);
  vemo_program_free_blocks = vemo_free_blocks;
  vemo_free_blocks = nullptr;
  if (failed) lk_msg_to_stderr("%F%sprogram memory\n", kCouldNotAllocate);
}

const char *memory_name(const tov_section *marker) { return marker->name + kMemoryPrefixLength; }

}  // namespace

void vemo_allocate_user_regions() {
  if (!vemo_user_memory_seen || !vemo_user_memory_sections) return;
  std::vector<tov_section *> markers;
  for (vemo_section_node *n = vemo_user_memory_sections->next; n; n = n->next)
    if (n->sec()) markers.push_back(n->sec());
  std::vector<tov_section *> sorted = markers;
  std::qsort(sorted.data(), sorted.size(), sizeof(tov_section *), vemo_compare_memory_sections);
  for (size_t i = 0; i + 1 < sorted.size(); ++i)
    if (uint64_t{sorted[i]->vma} + sorted[i]->lma >= sorted[i + 1]->vma)
      lk_msg_to_stderr(
          "%X Link Error: user defined memory region '%s' crosses the boundary of region "
          "'%s'.\n",
          memory_name(sorted[i]), memory_name(sorted[i + 1]));
  int failed = 0;
  for (vemo_section_node *m = vemo_user_memory_sections->next; m; m = m->next) {
    tov_section *marker = m->sec();
    if (!marker) continue;
    const char *name = memory_name(marker);
    uint32_t origin = marker->vma, length = marker->lma;
    if (tracing())
      std::printf("\nBuilding allocation list for user-defined region \"%s\" origin = %lx, "
                  "length = %lx\n",
                  name, static_cast<unsigned long>(origin), static_cast<unsigned long>(length));
    if (length == 0) {
      const stmt_input_file *f = m->file();
      lk_msg_to_stderr("%X%s: Link Error: Memory region '%s' has been referenced but not "
                       "defined\n",
                       f && f->filename ? f->filename : "", name);
      continue;
    }
    new_allocation_list();
    for (vemo_section_node *p = vemo_region_assignments ? vemo_region_assignments->next : nullptr;
         p; p = p->next) {
      auto *region_text = static_cast<const char *>(p->owner);
      auto *section_text = static_cast<const char *>(p->section);
      if (!region_text || !section_text || std::strcmp(region_text, name) != 0) continue;
      move_unassigned([section_text](const vemo_section_node *n) {
        return std::strcmp(n->sec()->name, section_text) == 0;
      });
    }
    if (allocation_list_empty()) {
      if (tracing()) std::printf("\n  (none)\n");
      continue;
    }
    auto *region = lang_pool_new<lang_region>();
    region->names.name = lang_pool_strdup(name);
    region->origin = origin;
    region->length = length;
    region->current = origin;
    // What the script put in the region is not free.
    vemo_build_free_blocks(region);
    failed |= vemo_locate_sections(VEMO_ATTR_ADDRESS, 0, region);
    failed |= vemo_locate_sections(kAllBits, 0, region);
  }
  vemo_free_free_blocks(&vemo_free_blocks);
  if (failed) lk_msg_to_stderr("%F%suser-defined memory region\n", kCouldNotAllocate);
}

namespace {

// ---- merge of consecutive pieces ----------------------------------------------------------

tov_section *first_input(const stmt_output_section *os) {
  for (lang_stmt_header *h = os->children.head; h; h = h->next)
    if (h->kind == lang_input_section_kind) return reinterpret_cast<stmt_input_section *>(h)->section;
  return nullptr;
}

// Equal up to their '%' (at the same place in both), or equal as a whole
// when either has none.
bool names_agree(const char *a, const char *b) {
  const char *pa = std::strchr(a, '%'), *pb = std::strchr(b, '%');
  if (!pa || !pb) return std::strcmp(a, b) == 0;
  return pa - a == pb - b && std::strncmp(a, b, size_t(pa - a)) == 0;
}

// --unique patterns keep the pieces of the sections they name apart.
bool unique_refuses(const char *name) {
  for (lang_unique_name *u = lang_unique_names; u; u = u->next) {
    const char *p = u->pattern;
    for (size_t i = 0; p[i] && name[i] && p[i] == name[i]; ++i)
      if (name[i + 1] == '0' || name[i + 1] == '%') return true;
  }
  return false;
}

void unlink_output_stmt(stmt_output_section *v) {
  bool last = v->next == nullptr;
  if (v->prev) v->prev->next = v->next;
  else lang_output_stmts = v->next;
  if (v->next) v->next->prev = v->prev;
  v->next = v->prev = nullptr;
  if (last) lang_refind_last_output_stmt();
}

void unlink_output_section(tov_section *s) {
  tov *out = output_file();
  // Only a section in the output's list is unlinked (one that was
  // stripped has neither neighbour nor the list's head).
  if (!out || (!s->prev && out->sections != s)) return;
  if (s->prev) s->prev->next = s->next;
  else out->sections = s->next;
  if (s->next) s->next->prev = s->prev;
  else out->section_last = s->prev;
  s->next = s->prev = nullptr;
  --out->section_count;
}

bool can_merge(stmt_output_section *u, stmt_output_section *v, uint32_t end) {
  tov_section *uo = u->os_section, *vo = v->os_section;
  if (!uo || !vo || !uo->name || !vo->name) return false;
  tov_section *piece = first_input(v);
  if (!piece || piece->size == 0) return false;
  if (vo->lma != end) return false;
  if (!names_agree(uo->name, vo->name)) return false;
  if (lk_config.unique_orphans) return false;
  if (unique_refuses(uo->name)) return false;
  return vemo_attributes_from_flags(uo) == vemo_attributes_from_flags(vo);
}

}  // namespace

void vemo_merge_placed_pieces(lang_stmt_header *first) {
  if (tracing()) std::printf("\nScanning the output statements\n");
  for (lang_stmt_header *h = first; h; h = h->next) {
    if (h->kind != lang_output_section_kind) continue;
    auto *u = reinterpret_cast<stmt_output_section *>(h);
    if (!u->os_section) continue;
    tov_section *head = first_input(u);
    uint32_t end = u->os_section->lma + (head ? raw_or_size(head) : 0);
    while (h->next && h->next->kind == lang_output_section_kind) {
      auto *v = reinterpret_cast<stmt_output_section *>(h->next);
      if (!can_merge(u, v, end)) break;
      tov_section *piece = first_input(v);
      if (tracing()) {
        std::printf("  Merging output sections %s and %s\n", u->os_section->name,
                    v->os_section->name);
        std::printf("    %s: addr = %lx, len = %lx\n", u->os_section->name,
                    static_cast<unsigned long>(u->os_section->lma),
                    static_cast<unsigned long>(end - u->os_section->lma));
        std::printf("    %s: addr = %lx, len = %lx\n", v->os_section->name,
                    static_cast<unsigned long>(v->os_section->lma),
                    static_cast<unsigned long>(raw_or_size(piece)));
      }
      piece->output_section = nullptr;
      lang_attach_input_section(&u->children, piece, nullptr, u);
      end += raw_or_size(piece);
      if (tracing()) std::printf("    removing section %s\n", v->os_section->name);
      unlink_output_section(v->os_section);
      // V leaves the statement tree and the list of output statements.
      h->next = v->header.next;
      if (lang_stmt_root.tail == &v->header.next) lang_stmt_root.tail = &h->next;
      unlink_output_stmt(v);
    }
  }
}

namespace {

// Sections with contents that every pass left unassigned (a memory
// section whose region no marker describes, say) would vanish from the
// output without a word: they are reported as not allocated.
void report_unplaced_sections() {
  if (!vemo_unassigned_sections) return;
  for (vemo_section_node *n = vemo_unassigned_sections->next; n; n = n->next) {
    tov_section *s = n->sec();
    if (s && !(s->flags & SEC_EXCLUDE) && raw_or_size(s) != 0) vemo_report_allocation_failure(s);
  }
}

bool allocator_active() {
  return vemo_best_fit_enabled && !lk_link_info.relocatable && !lk_link_info.shared &&
         !lk_link_info.pie;
}

}  // namespace

void ylkelf32vemo_sections_placed(void) {
  // Records of discarded code go first; sizes and segments as the script
  // left them: the free space is what lies between.
  map_segments(tov_elf_discard_unused_info(output_file(), &lk_link_info));
  if (allocator_active()) {
    // The merge looks only at the statements made from here on.
    lang_stmt_header **tail = lang_stmt_root.tail;
    vemo_rebuild_section_list(output_file());
    vemo_dump_section_list(vemo_unassigned_sections, "unassigned");
    vemo_dump_section_list(vemo_user_memory_sections, "memory region");
    data_pass();
    serial_pass();
    program_pass();
    vemo_allocate_user_regions();
    report_unplaced_sections();
    vemo_free_section_list(&vemo_section_list);
    vemo_merge_placed_pieces(*tail);
  }
  if (vemo_fill_enabled) vemo_create_unused_program_sections();
}

void vemo_alloc_reset(void) {
  vemo_free_section_list(&vemo_section_list);
  vemo_free_section_list(&vemo_unassigned_sections);
  vemo_free_section_list(&vemo_user_memory_sections);
  vemo_free_section_list(&vemo_allocation_list);
  vemo_free_section_list(&vemo_region_assignments);
  vemo_free_free_blocks(&vemo_free_blocks);
  vemo_free_free_blocks(&vemo_data_free_blocks);
  vemo_free_free_blocks(&vemo_program_free_blocks);
  vemo_user_memory_seen = 0;
  reset_options();
  vemo_ramfunc_begin = 0;
  vemo_ramfunc_group_done = 0;
  vemo_pieces_placed = 0;
  output_name_counter = 0;
  empty_name_counter = 0;
  block_pool.clear();
}
