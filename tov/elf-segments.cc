// Section-to-segment mapping: the program-header estimate, the sort order
// of sections, the rules that start a new loadable segment, the special
// segments (PT_PHDR, PT_INTERP, PT_DYNAMIC, PT_NOTE, PT_TLS,
// PT_GNU_EH_FRAME, PT_GNU_STACK, PT_GNU_RELRO) and the clean-up of a map.
//
// The emulation's mapping loop runs _tov_elf_build_segment_map during
// layout until the program-header size is stable; the layout driver
// (tov/elf-layout.cc) runs it once when no link is in progress and turns
// the map into program headers with file positions.
#include <algorithm>
#include <cstring>
#include <vector>

#include "tov/elf-write.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"

namespace {

// Turns the output's allocated sections into a linked list of segment nodes and derives the
// program-header size from its length. _tov_elf_build_segment_map collects and sorts the sections,
// map_sections cuts the sorted array into PT_LOAD nodes and adds the special nodes around them,
// and the result lands in the ELF data's segment_map. A map already there, such as one recorded
// through _tov_elf_record_phdr, is only cleaned, not rebuilt. The node count then sets
// program_header_size, which the next build reads when it decides whether the headers fit into the
// first segment. Nodes come from the file's pool, so no code here frees them.
constexpr const char kModule[] = "tov/elf";

bool is_note(const tov_section *s) {
  return (s->flags & SEC_LOAD) && std::strncmp(s->name, ".note", 5) == 0;
}

bool loaded_or_tls(const tov_section *s) {
  return (s->flags & (SEC_LOAD | SEC_THREAD_LOCAL)) != 0;
}

// An empty or reversed range counts as no request, and so does a missing link info.
bool asks_for_relro(const tov_link_info *info) {
  return info != nullptr && info->relro_end > info->relro_start;
}

// The node type already holds one section slot, so counts 0 and 1 take the same size and a count
// of 3 adds two pointers. The zeroed memory gives a null next link and cleared valid bits, which
// callers rely on when they set only some of the fields.
tov_elf_segment_map *new_node(tov *output, uint32_t count) {
  size_t bytes = sizeof(tov_elf_segment_map) +
                 (count > 1 ? count - 1 : 0) * sizeof(tov_section *);
  auto *m = static_cast<tov_elf_segment_map *>(tov_pool_zalloc(output, bytes));
  if (m != nullptr) m->count = count;
  return m;
}

}  // namespace

uint32_t get_program_header_size(tov *output, tov_link_info *info) {
  tov_elf_obj_data *t = tov_elf_data(output);
  uint32_t segs = 2;
  tov_section *interp = tov_section_by_name(output, ".interp");
  if (interp != nullptr && (interp->flags & SEC_LOAD)) segs = 4;
  if (tov_section_by_name(output, ".dynamic") != nullptr) ++segs;
  if (asks_for_relro(info)) ++segs;
  if (t->eh_frame_hdr != nullptr) ++segs;
  if (t->stack_flags != 0) ++segs;
  for (tov_section *s = output->sections; s != nullptr; s = s->next) {
    if (!is_note(s)) continue;
    ++segs;
    // A run of neighbouring notes with alignment power 2 counts as one segment. Moving s inside
    // the run keeps the outer loop from counting its members again.
    if (s->alignment_power == 2)
      while (s->next != nullptr && s->next->alignment_power == 2 && is_note(s->next))
        s = s->next;
  }
  // One PT_TLS covers the thread-local sections together, so the first one found settles it.
  for (tov_section *s = output->sections; s != nullptr; s = s->next)
    if (s->flags & SEC_THREAD_LOCAL) {
      ++segs;
      break;
    }
  const tov_elf_backend *bed = _tov_elf_out_backend(output);
  if (bed->extra_program_headers) {
    int extra = bed->extra_program_headers(output, info);
    // The hook reports failure as -1, which must not reach the unsigned sum; this function has no
    // way to return an error.
    if (extra == -1) TOV_ABORT(kModule, "get_program_header_size");
    segs += static_cast<uint32_t>(extra);
  }
  return segs * _tov_elf_out_backend(output)->size_info->sizeof_phdr;
}

// Orders by load address, then virtual address, then puts sections that are loaded or thread-local
// ahead of the rest. The final tie-break is target_index, so the result is 0 only when that is
// equal too.
int _tov_elf_compare_sections_for_segments(const tov_section *a, const tov_section *b) {
  if (a->lma != b->lma) return a->lma < b->lma ? -1 : 1;
  if (a->vma != b->vma) return a->vma < b->vma ? -1 : 1;
  bool ta = loaded_or_tls(a), tb = loaded_or_tls(b);
  if (ta != tb) return ta ? -1 : 1;
  if (!ta && a->target_index != b->target_index)
    return a->target_index < b->target_index ? -1 : 1;
  // A section that is not loaded counts as size 0, so at one address it precedes a loaded section
  // with bytes in it. If the larger one came first, the smaller would start below its end and
  // map_sections would cut a new segment there.
  uint32_t sa = (a->flags & SEC_LOAD) ? a->size : 0;
  uint32_t sb = (b->flags & SEC_LOAD) ? b->size : 0;
  if (sa != sb) return sa < sb ? -1 : 1;
  return a->target_index < b->target_index ? -1 : a->target_index > b->target_index;
}

// Takes the half-open range from..to of the sorted array, so 2 and 5 give a node of three
// sections. The headers are attached only when the range starts at the very first section,
// whatever the caller passes. The flags stay marked as not valid.
tov_elf_segment_map *_tov_elf_make_load_segment(tov *output, tov_section **sections,
                                                uint32_t from, uint32_t to,
                                                bool headers) {
  tov_elf_segment_map *m = new_node(output, to - from);
  if (m == nullptr) return nullptr;
  m->p_type = PT_LOAD;
  for (uint32_t i = from; i < to; ++i) m->sections[i - from] = sections[i];
  if (from == 0 && headers) {
    m->includes_file_header = 1;
    m->includes_program_headers = 1;
  }
  return m;
}

tov_elf_segment_map *_tov_elf_make_dynamic_segment(tov *output, tov_section *section) {
  tov_elf_segment_map *m = new_node(output, 1);
  if (m == nullptr) return nullptr;
  m->p_type = PT_DYNAMIC;
  m->sections[0] = section;
  return m;
}

// Returns null for a type outside the list, so a caller has to be ready to print the number
// instead.
const char *_tov_elf_segment_type_name(uint32_t type) {
  switch (type) {
    case PT_NULL: return "NULL";
    case PT_LOAD: return "LOAD";
    case PT_DYNAMIC: return "DYNAMIC";
    case PT_INTERP: return "INTERP";
    case PT_NOTE: return "NOTE";
    case PT_SHLIB: return "SHLIB";
    case PT_PHDR: return "PHDR";
    case PT_TLS: return "TLS";
    case PT_GNU_EH_FRAME: return "EH_FRAME";
    case PT_GNU_STACK: return "STACK";
    case PT_GNU_RELRO: return "RELRO";
    default: return nullptr;
  }
}

// Walks the map and the header array in step, so the nth node must still belong to the nth header.
// The first matching node wins: in a map from map_sections, .interp is found in PT_INTERP before
// the loadable segment that also holds it. Null means no headers yet or no segment with the
// section.
tov_elf_internal_program_header *_tov_elf_segment_of_section(tov *file, tov_section *s) {
  tov_elf_obj_data *t = tov_elf_data(file);
  if (t == nullptr || t->phdr == nullptr) return nullptr;
  tov_elf_internal_program_header *p = t->phdr;
  for (tov_elf_segment_map *m = t->segment_map; m != nullptr; m = m->next, ++p)
    for (uint32_t i = m->count; i-- > 0;)
      if (m->sections[i] == s) return p;
  return nullptr;
}

// Appends at the tail, so the order of calls becomes the order of the headers. Once one node is
// recorded, _tov_elf_build_segment_map makes no map of its own. A file without ELF data is
// accepted and nothing is stored.
bool _tov_elf_record_phdr(tov *file, uint32_t type, bool flags_valid, uint32_t flags,
                          bool at_valid, tov_vma at, bool includes_file_header,
                          bool includes_program_headers, uint32_t count,
                          tov_section **sections) {
  tov_elf_obj_data *t = tov_elf_data(file);
  if (t == nullptr) return true;
  tov_elf_segment_map *m = new_node(file, count);
  if (m == nullptr) return false;
  m->p_type = type;
  m->p_flags = flags;
  m->p_paddr = at;
  m->p_flags_valid = flags_valid;
  m->p_paddr_valid = at_valid;
  m->includes_file_header = includes_file_header;
  m->includes_program_headers = includes_program_headers;
  if (count) std::memcpy(m->sections, sections, count * sizeof(tov_section *));
  tov_elf_segment_map **tail = &t->segment_map;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = m;
  return true;
}

namespace {

// Builds the map from the sorted allocated sections; false when memory
// runs out.
bool map_sections(tov *output, tov_link_info *info, std::vector<tov_section *> &sorted,
                  tov_vma wrap_point, tov_elf_segment_map **out) {
  tov_elf_obj_data *t = tov_elf_data(output);
  const tov_elf_backend *bed = _tov_elf_out_backend(output);
  tov_elf_segment_map *head = nullptr, **tail = &head;
  auto append = [&](tov_elf_segment_map *m) {
    *tail = m;
    tail = &m->next;
  };

  tov_section *interp = tov_section_by_name(output, ".interp");
  // These two nodes go in first because ELF requires PT_PHDR and PT_INTERP to precede the loadable
  // entries.
  if (interp != nullptr && (interp->flags & SEC_LOAD)) {
    tov_elf_segment_map *phdr = new_node(output, 0);
    tov_elf_segment_map *in = new_node(output, 1);
    if (phdr == nullptr || in == nullptr) return false;
    phdr->p_type = PT_PHDR;
    phdr->p_flags = PF_R | PF_X;
    phdr->p_flags_valid = 1;
    phdr->includes_program_headers = 1;
    append(phdr);
    in->p_type = PT_INTERP;
    in->sections[0] = interp;
    append(in);
  }

  // A page size of 0 becomes 1, since the code below divides by it.
  const tov_vma page = bed->max_page_size ? bed->max_page_size : 1;
  tov_section *dynsec = tov_section_by_name(output, ".dynamic");
  // An unloaded .dynamic gets no segment, although the estimate counts it; the estimate may
  // therefore come out higher than the final count.
  if (dynsec != nullptr && !(dynsec->flags & SEC_LOAD)) dynsec = nullptr;

  bool phdr_in_segment = false;
  const uint32_t n = static_cast<uint32_t>(sorted.size());
  if (n > 0) {
    // A negative size means none has been computed yet; otherwise the value stored by the previous
    // build is used.
    uint64_t phdr_size = t->program_header_size >= 0
                             ? static_cast<uint64_t>(t->program_header_size)
                             : get_program_header_size(output, info);
    tov_vma lma = sorted[0]->lma;
    // The headers must fit between the start of the page and the first section. With 0x1000-byte
    // pages and 0x100 bytes of headers, a first section at 0x10400 leaves room, while one at
    // 0x10080 does not. That page must also not start below the point where a wrapping section
    // ended.
    phdr_in_segment = (output->flags & TOV_D_PAGED) && lma >= phdr_size &&
                      lma % page >= phdr_size % page &&
                      (lma - lma % page) >= wrap_point;
  }

  tov_section *last = nullptr;
  tov_size_type last_size = 0;
  uint32_t first = 0;
  bool writable = false;
  // Sections from first up to i - 1 form the open segment. When section i may not join them, they
  // are emitted and i opens the next one; the segment still open at the end is emitted after the
  // loop.
  for (uint32_t i = 0; i < n; ++i) {
    tov_section *s = sorted[i];
    bool new_segment;
    if (last == nullptr) {
      new_segment = false;
    } else {
      tov_vma end = last->lma + last_size;
      // Rounds the end up to a page and adds one more page. With 0x1000-byte pages an end of
      // 0x1234 gives 0x3000, so a section at 0x3000 leaves a gap worth splitting at, while one at
      // 0x2800 does not by this rule.
      tov_vma page_end = (end + page - 1) / page * page;
      if (page_end < end) page_end = ~tov_vma{0};
      page_end += page;
      // A program header has one virtual and one physical address, so its sections must share the
      // same difference between the two. The tests after it split on overlap or address wrap, on a
      // wide gap, and where loaded data follows a section without any, because file bytes cannot
      // come after the zero-filled part of a segment.
      if (last->lma - last->vma != s->lma - s->vma)
        new_segment = true;
      else if (s->lma < end || end < last->lma)
        new_segment = true;
      else if (page_end > last->lma && page_end <= s->lma)
        new_segment = true;
      else if (!loaded_or_tls(last) && loaded_or_tls(s))
        new_segment = true;
      else if (!(output->flags & TOV_D_PAGED))
        new_segment = false;
      else if (writable)
        new_segment = false;
      else
        new_segment = ((end - 1) / page) != (s->lma / page);
      // The link's callback has the last word and is given the choice made so far. It is not asked
      // about the first section, which has no predecessor.
      if (info != nullptr && info->callbacks != nullptr &&
          info->callbacks->override_segment_assignment != nullptr)
        new_segment = info->callbacks->override_segment_assignment(info, output, s, last,
                                                                    new_segment);
    }
    if (!new_segment) {
      if (_tov_elf_section_is_writable(s)) writable = true;
    } else {
      tov_elf_segment_map *m =
          _tov_elf_make_load_segment(output, sorted.data(), first, i, phdr_in_segment);
      if (m == nullptr) return false;
      append(m);
      // Writability starts afresh from the section that opens the segment; within a segment it can
      // only turn on.
      writable = _tov_elf_section_is_writable(s);
      first = i;
      phdr_in_segment = false;
    }
    last = s;
    // A thread-local section without contents, such as .tbss, takes no room in the address space.
    // The next section may start at the same address, and counting the size would make the two
    // look overlapping.
    last_size = ((s->flags & SEC_THREAD_LOCAL) && !(s->flags & SEC_LOAD)) ? 0 : s->size;
  }
  // A remainder made up of just one unloaded thread-local section gets no PT_LOAD; the PT_TLS node
  // below still covers it.
  if (n > 0 && !(n - first == 1 && (last->flags & SEC_THREAD_LOCAL) &&
                 !(last->flags & SEC_LOAD))) {
    tov_elf_segment_map *m =
        _tov_elf_make_load_segment(output, sorted.data(), first, n, phdr_in_segment);
    if (m == nullptr) return false;
    append(m);
  }

  if (dynsec != nullptr) {
    tov_elf_segment_map *m = _tov_elf_make_dynamic_segment(output, dynsec);
    if (m == nullptr) return false;
    append(m);
  }

  uint32_t tls_count = 0;
  tov_section *first_tls = nullptr;
  for (tov_section *s = output->sections; s != nullptr; s = s->next) {
    if (s->flags & SEC_THREAD_LOCAL) {
      if (first_tls == nullptr) first_tls = s;
      ++tls_count;
    }
    if (!is_note(s)) continue;
    uint32_t members = 1;
    tov_section *end = s;
    if (s->alignment_power == 2) {
      // A note joins the group only if it starts right at the previous end rounded up to 4. A note
      // at 0x200 of size 0x1e ends at 0x21e, so the next must lie at 0x220.
      while (end->next != nullptr && end->next->alignment_power == 2 && is_note(end->next) &&
             end->next->lma == ((end->lma + end->size + 3) & ~tov_vma{3})) {
        end = end->next;
        ++members;
      }
    }
    tov_elf_segment_map *m = new_node(output, members);
    if (m == nullptr) return false;
    m->p_type = PT_NOTE;
    tov_section *x = s;
    for (uint32_t k = 0; k < members; ++k, x = x->next) {
      TOV_ASSERT(kModule, !(x->flags & SEC_THREAD_LOCAL));
      m->sections[k] = x;
    }
    append(m);
    // Thread-local sections among the members still count.
    for (tov_section *y = s->next; y != nullptr && y != end->next; y = y->next)
      if (y->flags & SEC_THREAD_LOCAL) {
        if (first_tls == nullptr) first_tls = y;
        ++tls_count;
      }
    // Continues after the last member, so no note lands in two PT_NOTE nodes.
    s = end;
  }

  if (tls_count > 0) {
    tov_elf_segment_map *m = new_node(output, tls_count);
    if (m == nullptr) return false;
    m->p_type = PT_TLS;
    m->p_flags = PF_R;
    m->p_flags_valid = 1;
    tov_section *x = first_tls;
    // Takes consecutive sections from the first thread-local one, so they have to be adjacent in
    // the output's list; the assertion catches one of another kind in between.
    for (uint32_t k = 0; k < tls_count && x != nullptr; ++k, x = x->next) {
      TOV_ASSERT(kModule, x->flags & SEC_THREAD_LOCAL);
      m->sections[k] = x;
    }
    append(m);
  }

  // The node needs the output section that received the header, and only a loaded one can be
  // described by a segment.
  if (t->eh_frame_hdr != nullptr && t->eh_frame_hdr->output_section != nullptr &&
      (t->eh_frame_hdr->output_section->flags & SEC_LOAD)) {
    tov_elf_segment_map *m = new_node(output, 1);
    if (m == nullptr) return false;
    m->p_type = PT_GNU_EH_FRAME;
    m->sections[0] = t->eh_frame_hdr->output_section;
    append(m);
  }

  // This node holds no sections; its flags are all it conveys.
  if (t->stack_flags != 0) {
    tov_elf_segment_map *m = new_node(output, 0);
    if (m == nullptr) return false;
    m->p_type = PT_GNU_STACK;
    m->p_flags = t->stack_flags;
    m->p_flags_valid = 1;
    append(m);
  }

  if (asks_for_relro(info)) {
    // Looks for a loadable segment that starts inside the relro range and whose file-backed part
    // reaches its end. For a range of 0x3000 to 0x4000, a segment starting at 0x3000 with contents
    // up to 0x4200 qualifies, and one ending at 0x3f00 does not. At most one node is added, and
    // none if no segment fits.
    for (tov_elf_segment_map *m = head; m != nullptr; m = m->next) {
      if (m->p_type != PT_LOAD || m->count == 0) continue;
      tov_vma start = m->sections[0]->vma;
      if (start < info->relro_start || start >= info->relro_end) continue;
      int k = static_cast<int>(m->count) - 1;
      // Trailing sections without file contents, such as .bss, are passed over before the end is
      // measured.
      while (k >= 0 && (m->sections[k]->flags & (SEC_LOAD | SEC_HAS_CONTENTS)) !=
                           (SEC_LOAD | SEC_HAS_CONTENTS))
        --k;
      if (k < 0 || m->sections[k]->vma + m->sections[k]->size < info->relro_end) continue;
      tov_elf_segment_map *relro = new_node(output, 0);
      if (relro == nullptr) return false;
      relro->p_type = PT_GNU_RELRO;
      relro->p_flags = PF_R;
      relro->p_flags_valid = 1;
      append(relro);
      break;
    }
  }
  *out = head;
  return true;
}

}  // namespace

// Fails when memory runs out or the backend's hook refuses. The from_script flag is set for any
// map present on entry, wherever it came from.
bool _tov_elf_build_segment_map(tov *output, tov_link_info *info) {
  tov_elf_obj_data *t = tov_elf_data(output);
  bool from_script = t->segment_map != nullptr;
  if (t->segment_map == nullptr && output->section_count > 0) {
    std::vector<tov_section *> sorted;
    sorted.reserve(output->section_count);
    tov_vma wrap_point = 0;
    for (tov_section *s = output->sections; s != nullptr; s = s->next) {
      if (!(s->flags & SEC_ALLOC)) continue;
      sorted.push_back(s);
      tov_vma end = s->lma + s->size;
      // A section that runs past the top of the address range leaves its wrapped end here: one of
      // 0x20 bytes starting 0x10 below the top gives 0x10. Zero means no section wraps.
      if (end < s->lma) wrap_point = end;
    }
    TOV_ASSERT(kModule, sorted.size() <= output->section_count);
    std::stable_sort(sorted.begin(), sorted.end(), [](tov_section *a, tov_section *b) {
      return _tov_elf_compare_sections_for_segments(a, b) < 0;
    });
    tov_elf_segment_map *map = nullptr;
    if (!map_sections(output, info, sorted, wrap_point, &map)) return false;
    t->segment_map = map;
  }

  // Clean the map: excluded sections leave every node, unallocated ones the
  // loadable nodes; loadable nodes this code made and left empty go.
  for (tov_elf_segment_map **link = &t->segment_map; *link != nullptr;) {
    tov_elf_segment_map *m = *link;
    // Packs the surviving sections to the front in place; kept never passes i, so no unread slot
    // is overwritten.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < m->count; ++i) {
      tov_section *s = m->sections[i];
      if (s->flags & SEC_EXCLUDE) continue;
      if (m->p_type == PT_LOAD && !(s->flags & SEC_ALLOC)) continue;
      m->sections[kept++] = s;
    }
    m->count = kept;
    // Empty loadable nodes from a map given in advance stay, so its number of headers is
    // preserved.
    if (!from_script && m->p_type == PT_LOAD && m->count == 0) {
      *link = m->next;
      // The link already points at the following node, so it must not advance.
      continue;
    }
    link = &m->next;
  }

  const tov_elf_backend *bed = _tov_elf_out_backend(output);
  // The hook sees the cleaned map, and the nodes are counted only afterwards so that its additions
  // or removals are included.
  if (bed->adjust_segment_map && !bed->adjust_segment_map(output, info)) return false;

  uint32_t nodes = 0;
  for (tov_elf_segment_map *m = t->segment_map; m != nullptr; m = m->next) ++nodes;
  // With the 32-byte headers of ELF32, nine nodes give 288.
  t->program_header_size = int64_t{nodes} * bed->size_info->sizeof_phdr;
  return true;
}
