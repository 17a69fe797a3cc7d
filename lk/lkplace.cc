// Placement of input sections (see lk/lkplace.h): wildcard statements,
// their scanners, the sort orders, the mapping walk and the attachment of
// an input section to its output section.
//
// A wildcard's scanner is chosen once, when the statement is built: short
// lists of literal names and "prefix*" patterns that share no literal
// prefix are served by scanners that look literal names up in the file's
// section table and test prefixes directly; every other list uses the
// generic scanner, which matches every section against every pattern.
// Both give the same callbacks in the same order (the unit tests compare
// them on generated inputs).
//
// Sorted placement keeps each wildcard's children in order.  When every
// pattern of a wildcard sorts by the same key, the children stay sorted
// by that key and the place of a new section is found in an ordered index;
// unsorted patterns beside sorting ones of one order search the children
// that sort after all before them; any other mix finds it in a balanced
// tree of the children that knows each subtree's largest section under
// every order in use.  None walks the children, so a wildcard of many
// sections is placed in n log n.
#include "lk/lkplace.h"

#include <algorithm>
#include <map>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "lk/config.h"
#include "lk/emul.h"
#include "lk/lkctor.h"
#include "lk/lkinputs.h"
#include "lk/lklayout.h"
#include "lk/lkmain.h"
#include "lk/messages.h"
#include "lk/lksize.h"
#include "lk/options.h"
#include "lk/vemo_attributes.h"
#include "support/filenames.h"
#include "support/objpool.h"
#include "support/wildcard.h"
#include "tov/archive.h"
#include "tov/emulation-state.h"
#include "tov/linker.h"
#include "tov/targets.h"
#include "tov/tov.h"

namespace {

// ---------------------------------------------------------------------
// Small helpers

// Asked for every section placed: the leading '/' spares the comparison for
// the names of real output sections.
bool is_discard_name(const char *name) {
  return name && name[0] == '/' && std::strcmp(name, "/DISCARD/") == 0;
}

lk_section_flag_info *wildcard_flags(const stmt_wildcard *wild) {
  return static_cast<lk_section_flag_info *>(wild->section_flag_list);
}

lang_sort_kind pattern_kind(const lk_wildcard_list *pattern) {
  return pattern ? pattern->filespec.sorted : LANG_SORT_NONE;
}

bool sorts_sections(lang_sort_kind kind) {
  return kind != LANG_SORT_NONE && kind != LANG_SORT_NONE_FORCED;
}

// The name a sorted file list compares first: the archive's for a member,
// else the file's own.
const char *archive_or_own_name(const tov *file) {
  return file->archive ? file->archive->filename : file->filename;
}

const char *text_or_empty(const char *s) { return s ? s : ""; }

// The trace line of one pattern (sort kind, excluded files, name, flags).
std::string filespec_text(const lk_file_spec &filespec) {
  std::string out;
  if (filespec.sorted) out += "sort" + std::to_string(filespec.sorted) + ":";
  for (lk_name_list *x = filespec.exclude_name_list; x; x = x->next)
    out += "!" + std::string(x->name ? x->name : "null") + ":";
  out += filespec.name ? filespec.name : "null";
  if (filespec.section_flag_list)
    for (lk_flag_name *f = filespec.section_flag_list->flag_list; f; f = f->next)
      out += std::string(" flag") + (f->with ? "!" : "") + f->name;
  return out;
}

}  // namespace

// =====================================================================
// Matching

bool lang_has_wildcard(const char *pattern) {
  return pattern && std::strpbrk(pattern, "?*[") != nullptr;
}

int lang_name_matches(const char *pattern, const char *name) {
  if (lang_has_wildcard(pattern)) return wildcard_match(pattern, name, 0);
  return std::strcmp(pattern, name);
}

const char *lang_find_archive_separator(const char *pattern) {
  char sep = lk_link_info.path_separator;
  if (sep == 0 || !pattern) return nullptr;
  const char *p = std::strchr(pattern, sep);
  // "X:" at the start is a drive, where the host has drives.
  if (p && p == pattern + 1 && std::isalpha(static_cast<unsigned char>(pattern[0])) &&
      filename_host_profile().drive_prefix)
    p = std::strchr(p + 1, sep);
  return p;
}

int lang_archive_spec_matches(const char *pattern, const char *sep, const stmt_input_file *input) {
  const tov *file = input->the_tov;
  const char *member = sep + 1;
  if (*member && lang_name_matches(member, text_or_empty(input->filename)) != 0) return 0;
  bool has_archive_part = sep != pattern;
  bool is_member = file && file->archive;
  if (has_archive_part != is_member) return 0;
  if (!has_archive_part) return 1;
  // The archive part is compared on a copy cut at the separator, so that
  // the statement's pattern is never written.
  std::string archive_part(pattern, size_t(sep - pattern));
  return lang_name_matches(archive_part.c_str(), text_or_empty(file->archive->filename)) == 0;
}

int lang_prefix_matches(const char *pattern, const char *name) {
  // The first four characters are literal in every simple prefix pattern.
  if (pattern[0] != name[0]) return 0;
  size_t n = std::strlen(pattern) - 1;
  return std::strncmp(pattern, name, n) == 0;
}

namespace {

// Whether EXCLUDE_FILE of the pattern names the input.
bool file_excluded(const lk_wildcard_list *pattern, const stmt_input_file *input) {
  if (!pattern) return false;
  const tov *file = input->the_tov;
  for (const lk_name_list *x = pattern->filespec.exclude_name_list; x; x = x->next) {
    if (!x->name) continue;
    const char *sep = lang_find_archive_separator(x->name);
    if (sep) {
      if (lang_archive_spec_matches(x->name, sep, input)) return true;
    } else if (lang_name_matches(x->name, text_or_empty(input->filename)) == 0 ||
               (file && file->archive &&
                lang_name_matches(x->name, text_or_empty(file->archive->filename)) == 0)) {
      return true;
    }
  }
  return false;
}

// A literal pattern's section in the file, or null; `*duplicate` tells
// that the file has more than one section of that name.
tov_section *literal_section(tov *file, const char *name, bool *duplicate) {
  tov_section *s = tov_section_by_name(file, name);
  if (s && tov_next_section_with_same_name(s)) *duplicate = true;
  return s;
}

// One pattern of a fast scanner: the pattern, whether the input is
// excluded for it, and for a literal the section found by name.
struct fast_arg {
  lk_wildcard_list *pattern;
  bool excluded;
  tov_section *found;
  size_t prefix_length;  // of a prefix pattern, without its '*'
  // Of a prefix pattern: its first eight characters at most, and the mask
  // of those bytes, to compare with a section's name head.
  uint64_t head, head_mask;
};

}  // namespace

// A section of an input with the first eight bytes of its name, padded
// with NULs after a shorter name.
struct lang_name_head {
  tov_section *section;
  uint64_t head;
};

// The compact copy of an input's section list.  While the inputs are
// mapped to outputs every wildcard statement scans every input's sections,
// each scan a cache miss per section record and per name; the copy is
// made by the first fast scan of the input and serves the others, and it
// holds while the input's list has the same first and last section and
// count.  The copy is a chain of pieces small enough for the pool's small
// blocks, which go back to later pools when the mapping ends.
struct lang_name_heads_piece {
  static constexpr uint32_t kHeads = 30;
  lang_name_heads_piece *next;
  uint32_t count;
  // Bit j: heads[j]'s section had an output section when a scan's callback
  // returned (it keeps one from then on).
  uint32_t placed;
  lang_name_head heads[kHeads];
};
static_assert(sizeof(lang_name_heads_piece) < kObjpoolLargeObject, "a piece fits a small block");

struct lang_section_heads {
  stmt_input_file *input;
  lang_section_heads *made_before;
  const tov *file;
  const tov_section *first, *last;
  uint32_t count;
  lang_name_heads_piece *pieces;
};

namespace {

// Set while lang_map_inputs_to_outputs runs: only then are copies made,
// in this pool (and all of them dropped at its end).
objpool *section_heads_pool = nullptr;
lang_section_heads *section_heads_newest = nullptr;

// The first `limit` (at most eight) characters of the name, the first at
// the low end, up to its end.
uint64_t name_head(const char *name, size_t limit) {
  if (limit > 8) limit = 8;
  uint64_t head = 0;
#pragma GCC unroll 8
  for (size_t k = 0; k < 8; ++k) {
    if (k == limit) break;
    const unsigned char c = static_cast<unsigned char>(name[k]);
    if (c == 0) break;
    head |= uint64_t{c} << (8 * k);
  }
  return head;
}

bool section_heads_hold(const lang_section_heads *h, const tov *file) {
  return h != nullptr && h->file == file && h->first == file->sections &&
         h->last == file->section_last && h->count == file->section_count;
}

// The input's compact copy, made now if need be; null outside the mapping,
// when the pool has no room, or when the list is not as its count says
// or a section has no name (the scan then walks the list itself).
lang_section_heads *section_heads_of(stmt_input_file *input, tov *file) {
  if (section_heads_pool == nullptr) return nullptr;
  lang_section_heads *h = input->section_heads;
  if (section_heads_hold(h, file)) return h;
  if (h == nullptr) {
    h = static_cast<lang_section_heads *>(objpool_alloc(section_heads_pool, sizeof *h));
    if (h == nullptr) return nullptr;
    h->input = input;
    h->made_before = section_heads_newest;
    h->pieces = nullptr;
    section_heads_newest = h;
    input->section_heads = h;
  }
  // Stale until the copy is whole.  The pieces of an earlier copy are
  // used again, and more are added as needed.
  h->file = nullptr;
  uint32_t n = 0;
  lang_name_heads_piece **link = &h->pieces;
  lang_name_heads_piece *piece = nullptr;
  for (tov_section *s = file->sections; s; s = s->next, ++n) {
    tov_prefetch_sections_ahead(s);
    if (n == file->section_count || s->name == nullptr) return nullptr;
    if (piece == nullptr || piece->count == lang_name_heads_piece::kHeads) {
      if (piece != nullptr) link = &piece->next;
      if (*link == nullptr) {
        auto *more = static_cast<lang_name_heads_piece *>(
            objpool_alloc(section_heads_pool, sizeof(lang_name_heads_piece)));
        if (more == nullptr) return nullptr;
        more->next = nullptr;
        *link = more;
      }
      piece = *link;
      piece->count = 0;
      piece->placed = 0;
    }
    piece->heads[piece->count++] = {s, name_head(s->name, 8)};
  }
  if (n != file->section_count) return nullptr;
  h->file = file;
  h->first = file->sections;
  h->last = file->section_last;
  h->count = n;
  return h;
}

}  // namespace

void lang_hold_section_heads() {
  if (section_heads_pool == nullptr) section_heads_pool = objpool_create();
}

void lang_forget_section_heads() {
  for (lang_section_heads *h = section_heads_newest; h; h = h->made_before)
    h->input->section_heads = nullptr;
  section_heads_newest = nullptr;
  objpool_destroy(section_heads_pool);
  section_heads_pool = nullptr;
}

void lang_walk_sections_maybe_unplaced(stmt_input_file *input,
                                       void (*fn)(stmt_input_file *, tov *, tov_section *)) {
  tov *file = input->the_tov;
  tov_section *rest = file->sections;
  if (const lang_section_heads *h = input->section_heads; section_heads_hold(h, file)) {
    tov_section *last = nullptr;
    uint32_t left = h->count;
    for (const lang_name_heads_piece *p = h->pieces; p && left != 0; p = p->next)
      for (uint32_t j = 0; j < p->count && left != 0; ++j, --left) {
        last = p->heads[j].section;
        if ((p->placed & (uint32_t{1} << j)) == 0) fn(input, file, last);
      }
    rest = last != nullptr ? last->next : file->sections;
  }
  for (tov_section *s = rest; s; s = s->next) fn(input, file, s);
}

namespace {

// Shared body of the fast scanners: `literals` literal patterns, then
// `prefixes` prefix patterns, from the wildcard's scanner arguments.
// The counts are template arguments: each scanner gets its own copy with
// the pattern loops unrolled, and the per-section test is a handful of
// compares (every wildcard statement tests every section of every input).
template <int literals, int prefixes>
void fast_scan(stmt_wildcard *wild, stmt_input_file *input, lang_wildcard_callback callback,
               void *data) {
  tov *file = input->the_tov;
  lk_section_flag_info *flags = wildcard_flags(wild);
  fast_arg args[4];
  bool duplicate = false;
  for (int i = 0; i < literals + prefixes; ++i) {
    args[i].pattern = wild->handler_data[i];
    args[i].excluded = file_excluded(args[i].pattern, input);
    args[i].found = i < literals ? literal_section(file, args[i].pattern->filespec.name, &duplicate)
                                 : nullptr;
    args[i].prefix_length = i < literals ? 0 : std::strlen(args[i].pattern->filespec.name) - 1;
    args[i].head = i < literals ? 0 : name_head(args[i].pattern->filespec.name, args[i].prefix_length);
    args[i].head_mask =
        i < literals ? 0 : name_head("\xff\xff\xff\xff\xff\xff\xff\xff", args[i].prefix_length);
  }
  if (duplicate) {
    lang_scan_generic(wild, input, callback, data);
    return;
  }
  if (prefixes == 0) {
    // Literals only: the sections found by name are all there is; they are
    // reported in section order.
    if (literals == 1) {
      if (args[0].found && !args[0].excluded)
        callback(wild, args[0].pattern, args[0].found, flags, input, data);
      return;
    }
  }
  // One section; `head` is its name head when the compact copy serves,
  // and the name itself is read only for a prefix longer than eight.
  auto visit = [&](tov_section *s, const uint64_t *head) -> bool {
    bool matched = false;
    for (int i = 0; i < literals && !matched; ++i) {
      if (s != args[i].found) continue;
      matched = true;
      if (!args[i].excluded) callback(wild, args[i].pattern, s, flags, input, data);
    }
    for (int i = literals; i < literals + prefixes && !matched; ++i) {
      // lang_prefix_matches with the length taken once per input, compared
      // in place: the prefix holds no NUL, so a shorter name differs at its
      // end at the latest (in the head, at its NUL padding).
      const char *prefix = args[i].pattern->filespec.name;
      size_t k = 0;
      if (head != nullptr) {
        if (((*head ^ args[i].head) & args[i].head_mask) != 0) continue;
        k = args[i].prefix_length < 8 ? args[i].prefix_length : 8;
      }
      if (k < args[i].prefix_length) {
        const char *name = s->name;
        while (k < args[i].prefix_length && prefix[k] == name[k]) ++k;
        if (k != args[i].prefix_length) continue;
      }
      matched = true;
      if (!args[i].excluded) callback(wild, args[i].pattern, s, flags, input, data);
    }
    return matched;
  };
  tov_section *rest = file->sections;
  if (lang_section_heads *h = section_heads_of(input, file)) {
    tov_section *last = nullptr;
    uint32_t left = h->count;
    for (lang_name_heads_piece *p = h->pieces; p && left != 0; p = p->next)
      for (uint32_t j = 0; j < p->count && left != 0; ++j, --left) {
        last = p->heads[j].section;
        // A matched section is hot: whether it now has an output section
        // is noted for the orphans' walk.
        if (visit(last, &p->heads[j].head) && last->output_section != nullptr)
          p->placed |= uint32_t{1} << j;
      }
    // Sections that a callback appended to the input are scanned from its
    // list, as a walk of the list itself would have reached them.
    rest = last != nullptr ? last->next : file->sections;
  }
  for (tov_section *s = rest; s; s = s->next) visit(s, nullptr);
}

}  // namespace

// =====================================================================
// Scanners

void lang_scan_generic(stmt_wildcard *wild, stmt_input_file *input,
                       lang_wildcard_callback callback, void *data) {
  tov *file = input->the_tov;
  lk_section_flag_info *flags = wildcard_flags(wild);
  for (tov_section *s = file->sections; s; s = s->next) {
    if (!wild->section_list) {
      callback(wild, nullptr, s, flags, input, data);
      continue;
    }
    for (lk_wildcard_list *p = wild->section_list; p; p = p->next) {
      if (p->filespec.name && lang_name_matches(p->filespec.name, s->name) != 0) continue;
      if (file_excluded(p, input)) continue;
      callback(wild, p, s, flags, input, data);
    }
  }
}

void lang_scan_one_literal(stmt_wildcard *wild, stmt_input_file *input,
                           lang_wildcard_callback callback, void *data) {
  fast_scan<1, 0>(wild, input, callback, data);
}

void lang_scan_one_prefix(stmt_wildcard *wild, stmt_input_file *input,
                          lang_wildcard_callback callback, void *data) {
  fast_scan<0, 1>(wild, input, callback, data);
}

void lang_scan_literal_prefix(stmt_wildcard *wild, stmt_input_file *input,
                              lang_wildcard_callback callback, void *data) {
  fast_scan<1, 1>(wild, input, callback, data);
}

void lang_scan_literal_two_prefixes(stmt_wildcard *wild, stmt_input_file *input,
                                    lang_wildcard_callback callback, void *data) {
  fast_scan<1, 2>(wild, input, callback, data);
}

void lang_scan_two_literals_prefix(stmt_wildcard *wild, stmt_input_file *input,
                                   lang_wildcard_callback callback, void *data) {
  fast_scan<2, 1>(wild, input, callback, data);
}

void lang_scan_two_prefixes(stmt_wildcard *wild, stmt_input_file *input,
                            lang_wildcard_callback callback, void *data) {
  fast_scan<0, 2>(wild, input, callback, data);
}

void lang_scan_two_literals_two_prefixes(stmt_wildcard *wild, stmt_input_file *input,
                                         lang_wildcard_callback callback, void *data) {
  fast_scan<2, 2>(wild, input, callback, data);
}

namespace {

// A pattern whose only wildcard is a final '*' after at least four literal
// characters.  A '\' (an escape for the matcher) disqualifies it, so that
// the direct prefix test and the matcher can never disagree.
bool is_simple_prefix(const char *name) {
  size_t n = std::strlen(name);
  if (n < 5 || name[n - 1] != '*') return false;
  for (size_t i = 0; i + 1 < n; ++i)
    if (name[i] == '?' || name[i] == '*' || name[i] == '[' || name[i] == '\\') return false;
  return true;
}

// The literal part of a pattern for the shared-prefix test: a literal name
// with its terminating NUL, a prefix pattern without its '*'.
size_t literal_length(const char *name, bool prefix) {
  size_t n = std::strlen(name);
  return prefix ? n - 1 : n + 1;
}

}  // namespace

void lang_choose_scanner(stmt_wildcard *wild) {
  wild->walk_wild_section_handler = lang_scan_generic;
  for (auto &arg : wild->handler_data) arg = nullptr;

  lk_wildcard_list *patterns[4];
  bool prefix[4];
  int count = 0, wildcards = 0;
  for (lk_wildcard_list *p = wild->section_list; p; p = p->next) {
    if (count == 4 || !p->filespec.name) return;
    const char *name = p->filespec.name;
    if (lang_has_wildcard(name)) {
      if (!is_simple_prefix(name)) return;
      prefix[count] = true;
      ++wildcards;
    } else {
      // A '\' in a literal compares exactly in both scanners; still, keep
      // such names out of the fast paths so the two can never differ.
      if (std::strchr(name, '\\')) return;
      prefix[count] = false;
    }
    patterns[count++] = p;
  }
  if (count == 0) return;
  for (int i = 0; i < count; ++i)
    for (int j = i + 1; j < count; ++j) {
      size_t n = std::min(literal_length(patterns[i]->filespec.name, prefix[i]),
                          literal_length(patterns[j]->filespec.name, prefix[j]));
      if (std::memcmp(patterns[i]->filespec.name, patterns[j]->filespec.name, n) == 0) return;
    }

  decltype(wild->walk_wild_section_handler) handler = nullptr;
  switch (count * 10 + wildcards) {
    case 10: handler = lang_scan_one_literal; break;
    case 11: handler = lang_scan_one_prefix; break;
    case 21: handler = lang_scan_literal_prefix; break;
    case 22:
    case 31:
      // (".text.f2*", ".text.f3*") and (".bss", ".bss.*", "COMMON").  Only
      // unsorted: a first pattern that sorts by name would move the list
      // onto the sort tree.
      for (int i = 0; i < count; ++i)
        if (patterns[i]->filespec.sorted != LANG_SORT_NONE) return;
      handler = wildcards == 2 ? lang_scan_two_prefixes : lang_scan_two_literals_prefix;
      break;
    case 32: handler = lang_scan_literal_two_prefixes; break;
    case 42: handler = lang_scan_two_literals_two_prefixes; break;
    default: return;
  }
  int slot = 0;
  for (int i = 0; i < count; ++i)
    if (!prefix[i]) wild->handler_data[slot++] = patterns[i];
  for (int i = 0; i < count; ++i)
    if (prefix[i]) wild->handler_data[slot++] = patterns[i];
  wild->walk_wild_section_handler = handler;
}

// =====================================================================
// Building

void lang_build_wildcard(lk_file_spec *file_spec, lk_wildcard_list *sections, int keep) {
  // The grammar builds the list newest first.
  lk_wildcard_list *ordered = nullptr;
  while (sections) {
    lk_wildcard_list *next = sections->next;
    sections->next = ordered;
    ordered = sections;
    sections = next;
  }

  std::string patterns;
  for (lk_wildcard_list *p = ordered; p; p = p->next) patterns += " " + filespec_text(p->filespec);
  lang_record_call("build_wildcard", file_spec ? filespec_text(*file_spec).c_str() : "",
                   patterns.c_str(), keep);

  auto *wild = static_cast<stmt_wildcard *>(lang_pool_alloc(sizeof(stmt_wildcard)));
  std::memset(static_cast<void *>(wild), 0, sizeof *wild);
  wild->header.kind = lang_wildcard_kind;
  wild->header.next = nullptr;
  *lang_current_chain->tail = &wild->header;
  lang_current_chain->tail = &wild->header.next;

  if (file_spec) {
    const char *name = file_spec->name;
    if (name && std::strcmp(name, "*") == 0) name = nullptr;
    if (name && !lang_has_wildcard(name)) lk_input_seen = 1;
    wild->filename = name;
    wild->filenames_sorted = file_spec->sorted == LANG_SORT_BY_NAME;
    wild->section_flag_list = file_spec->section_flag_list;
  }
  wild->section_list = ordered;
  wild->keep_sections = keep;
  lang_reset_stmt_chain(&wild->children);
  wild->tree = nullptr;
  lang_choose_scanner(wild);
}

// =====================================================================
// Walking

void lang_walk_wildcard_in_file(stmt_wildcard *wild, stmt_input_file *input,
                                lang_wildcard_callback callback, void *data) {
  tov *file = input->the_tov;
  if (!file) return;  // read as a script: no sections
  if (file->format == tov_format_archive) {
    for (tov *member = tov_archive_next_member(file, nullptr); member;
         member = tov_archive_next_member(file, member)) {
      auto *member_input = static_cast<stmt_input_file *>(member->user_data);
      if (!member_input || (member_input->flags & LANG_INPUT_JUST_SYMS)) continue;
      if (member_input->the_tov != member) continue;
      wild->walk_wild_section_handler(wild, member_input, callback, data);
    }
    return;
  }
  if (input->flags & LANG_INPUT_JUST_SYMS) return;
  wild->walk_wild_section_handler(wild, input, callback, data);
}

void lang_walk_wildcard(stmt_wildcard *wild, lang_wildcard_callback callback, void *data) {
  const char *pattern = wild->filename;
  if (!pattern) {
    for (stmt_input_file *f = lang_loaded_chain; f; f = f->next_loaded)
      lang_walk_wildcard_in_file(wild, f, callback, data);
    return;
  }
  if (const char *sep = lang_find_archive_separator(pattern)) {
    for (stmt_input_file *f = lang_loaded_chain; f; f = f->next_loaded)
      if (lang_archive_spec_matches(pattern, sep, f))
        lang_walk_wildcard_in_file(wild, f, callback, data);
    return;
  }
  if (lang_has_wildcard(pattern)) {
    for (stmt_input_file *f = lang_loaded_chain; f; f = f->next_loaded)
      if (lang_name_matches(pattern, text_or_empty(f->filename)) == 0)
        lang_walk_wildcard_in_file(wild, f, callback, data);
    return;
  }
  if (stmt_input_file *f = lang_find_input_file(pattern))
    lang_walk_wildcard_in_file(wild, f, callback, data);
}

// =====================================================================
// Sorting

uint32_t lang_init_priority(const char *name) {
  // Every prefix below starts ".i", ".f", ".c" or ".d".
  if (name[0] != '.' || !std::strchr("icfd", name[1]) || name[1] == 0) return 0;
  struct prefix_rule {
    const char *prefix;
    bool reversed;
  };
  static const prefix_rule rules[] = {
      {".init_array.", false}, {".fini_array.", false}, {".ctors.", true}, {".dtors.", true}};
  for (const prefix_rule &rule : rules) {
    size_t n = std::strlen(rule.prefix);
    if (std::strncmp(name, rule.prefix, n) != 0) continue;
    const char *digits = name + n;
    if (!*digits) return 0;
    uint64_t value = 0;
    for (const char *p = digits; *p; ++p) {
      if (*p < '0' || *p > '9') return 0;
      value = value * 10 + uint64_t(*p - '0');
      if (value > 0xffffffffu) return 0;  // not a number this table can hold
    }
    uint32_t number = uint32_t(value);
    return rule.reversed ? 65535u - number : number;
  }
  return 0;
}

namespace {

int compare_names(const tov_section *a, const tov_section *b) { return std::strcmp(a->name, b->name); }

int compare_alignment(const tov_section *a, const tov_section *b) {
  // Larger alignment first.
  if (a->alignment_power == b->alignment_power) return 0;
  return b->alignment_power > a->alignment_power ? 1 : -1;
}

}  // namespace

int compare_section(lang_sort_kind kind, const tov_section *a, const tov_section *b) {
  int r;
  switch (kind) {
    case LANG_SORT_BY_NAME:
      return compare_names(a, b);
    case LANG_SORT_BY_ALIGNMENT:
      return compare_alignment(a, b);
    case LANG_SORT_BY_NAME_ALIGNMENT:
      r = compare_names(a, b);
      return r ? r : compare_alignment(a, b);
    case LANG_SORT_BY_ALIGNMENT_NAME:
      r = compare_alignment(a, b);
      return r ? r : compare_names(a, b);
    case LANG_SORT_BY_INIT_PRIORITY: {
      uint32_t pa = lang_init_priority(a->name), pb = lang_init_priority(b->name);
      if (pa && pb && pa != pb) return pa < pb ? -1 : 1;
      return compare_names(a, b);
    }
    default:
      TOV_ABORT("lkplace", "compare_section");
  }
}

// =====================================================================
// Placement callbacks

namespace {

// The composite order of a sorted wildcard: the file keys when its file
// names are sorted, then the section key of `kind` when it sorts sections.
struct child_order {
  bool files;
  lang_sort_kind kind;

  // Negative when a goes before b.
  int compare(const tov_section *a, const tov_section *b) const {
    if (files) {
      int r = pathname_compare(archive_or_own_name(a->owner), archive_or_own_name(b->owner));
      if (r) return r;
      if (a->owner->archive || b->owner->archive) {
        r = pathname_compare(a->owner->filename, b->owner->filename);
        if (r) return r;
      }
    }
    if (sorts_sections(kind)) {
      int r = compare_section(kind, a, b);
      if (r < 0) return -1;
      return r > 0 ? 1 : 0;
    }
    return 0;
  }
  bool operator()(const stmt_input_section *a, const stmt_input_section *b) const {
    return compare(a->section, b->section) < 0;
  }
};

// The ordered index of one wildcard's children, used while every pattern
// of the wildcard sorts by one order that is a strict weak ordering: the
// children then stay sorted, and a new section goes right after the last
// child that does not sort after it.
struct child_index {
  bool usable;
  // For SORT_BY_INIT_PRIORITY: whether the sections so far have an init
  // priority (1) or none (0); -1 before the first.  Within one class the
  // order is a strict weak ordering ((priority, name) or name); across the
  // classes it is not, and the index gives way to the walk.
  int priority_class;
  std::multiset<stmt_input_section *, child_order> children;
  explicit child_index(child_order order) : usable(true), priority_class(-1), children(order) {}

  // Whether the index can place a section of this name.  Init priority
  // is (priority, name) among sections that have one and by name among
  // sections that have none; a section without one compares by name with
  // every other, which can close a cycle (".init_array.5" before
  // ".init_array.10" by priority, after it by name), so a section of the
  // other class ends the index's use and the children are walked.
  bool admits(const tov_section *section) {
    if (children.key_comp().kind != LANG_SORT_BY_INIT_PRIORITY) return true;
    int cls = lang_init_priority(section->name) != 0;
    if (priority_class < 0) priority_class = cls;
    return priority_class == cls;
  }
  void give_up() {
    usable = false;
    children.clear();
  }
};

// The statement tree is reset from a static initialiser of another module,
// so these tables are made on first use rather than at start-up.
std::unordered_map<const stmt_wildcard *, child_index> &child_indexes_table() {
  static std::unordered_map<const stmt_wildcard *, child_index> table;
  return table;
}

// The one order all patterns of the wildcard share, if they share one that
// the index can serve.
bool uniform_order(const stmt_wildcard *wild, child_order *order) {
  auto effective = [](lang_sort_kind k) { return sorts_sections(k) ? k : LANG_SORT_NONE; };
  lang_sort_kind kind =
      wild->section_list ? effective(wild->section_list->filespec.sorted) : LANG_SORT_NONE;
  for (const lk_wildcard_list *p = wild->section_list; p; p = p->next)
    if (effective(p->filespec.sorted) != kind) return false;
  order->files = wild->filenames_sorted != 0;
  order->kind = kind;
  return true;
}

child_index *index_for(stmt_wildcard *wild) {
  auto it = child_indexes_table().find(wild);
  if (it != child_indexes_table().end()) return it->second.usable ? &it->second : nullptr;
  child_order order{};
  bool uniform = uniform_order(wild, &order);
  auto &index = child_indexes_table().emplace(wild, child_index(order)).first->second;
  index.usable = uniform;
  if (!uniform) return nullptr;
  // Children placed before this walk must already be in order.
  stmt_input_section *previous = nullptr;
  for (lang_stmt_header *h = wild->children.head; h; h = h->next) {
    auto *child = reinterpret_cast<stmt_input_section *>(h);
    if (h->kind != lang_input_section_kind || (previous && order(child, previous)) ||
        !index.admits(child->section)) {
      index.give_up();
      return nullptr;
    }
    index.children.insert(index.children.end(), child);
    previous = child;
  }
  return &index;
}

// Links the statements of `add` into `list` right after `after` (at the
// head when null).
void splice_after(lang_stmt_chain *list, lang_stmt_header *after, lang_stmt_chain *add) {
  lang_stmt_header **where = after ? &after->next : &list->head;
  lang_stmt_header *rest = *where;
  *where = add->head;
  *add->tail = rest;
  if (!rest) list->tail = add->tail;
}

// The index of a wildcard whose patterns sort by different orders (or
// whose init-priority sections come in both classes): the children in
// placement order in a balanced tree (a treap keyed by position) where
// every subtree knows its largest section under each order in use.  The
// first child a new section sorts before is then found by one descent,
// with the same result as walking the children from the start.
//
// Orders are the composite ones of child_order (file keys first when the
// file names are sorted).  Init priority is no strict weak ordering across
// its two classes; a section with a priority sorts before a child with a
// priority by (priority, name) and before one without by name, and a
// section without one sorts by name before every child, so three maxima
// serve it: by (priority, name) over the children with a priority, by name
// over those without, and by name over all.
struct mixed_index {
  // Slots of the subtree maxima.
  enum slot : int {
    kFiles,            // files only (unsorted patterns of a sorted file list)
    kName,             // by name, over every child
    kAlignment,
    kNameAlignment,
    kAlignmentName,
    kPriority,         // init priority, over the children that have one
    kNameNoPriority,   // by name, over the children without one
    kSlots
  };
  struct node {
    stmt_input_section *child;
    int32_t left, right;
    uint32_t weight;    // treap priority
    bool has_priority;  // the section name carries an init priority
    const tov_section *max[kSlots];
  };

  bool files;
  uint32_t slots_used = 0;
  uint32_t seed = 0x9e3779b9u;  // fixed: the shape never reaches the output
  std::vector<node> nodes;
  int32_t root = -1;

  explicit mixed_index(bool sorted_files) : files(sorted_files) {}

  static slot slot_of(lang_sort_kind kind) {
    switch (kind) {
      case LANG_SORT_BY_NAME: return kName;
      case LANG_SORT_BY_ALIGNMENT: return kAlignment;
      case LANG_SORT_BY_NAME_ALIGNMENT: return kNameAlignment;
      case LANG_SORT_BY_ALIGNMENT_NAME: return kAlignmentName;
      case LANG_SORT_BY_INIT_PRIORITY: return kPriority;
      default: return kFiles;
    }
  }
  child_order order_of(int s) const {
    static const lang_sort_kind kinds[kSlots] = {
        LANG_SORT_NONE,           LANG_SORT_BY_NAME,          LANG_SORT_BY_ALIGNMENT,
        LANG_SORT_BY_NAME_ALIGNMENT, LANG_SORT_BY_ALIGNMENT_NAME, LANG_SORT_BY_INIT_PRIORITY,
        LANG_SORT_BY_NAME};
    return child_order{files, kinds[s]};
  }
  // Whether a section counts in the slot's maximum.
  static bool counts(int s, const node &n) {
    if (s == kPriority) return n.has_priority;
    if (s == kNameNoPriority) return !n.has_priority;
    return true;
  }
  void use(lang_sort_kind kind) {
    if (!sorts_sections(kind) && !files) return;  // appended at the end
    slot s = slot_of(kind);
    slots_used |= 1u << s;
    if (s == kPriority) slots_used |= (1u << kName) | (1u << kNameNoPriority);
  }

  void update(int32_t i) {
    node &n = nodes[size_t(i)];
    for (int s = 0; s < kSlots; ++s) {
      if (!(slots_used & (1u << s))) continue;
      child_order order = order_of(s);
      const tov_section *best = counts(s, n) ? n.child->section : nullptr;
      for (int32_t side : {n.left, n.right}) {
        if (side < 0) continue;
        const tov_section *m = nodes[size_t(side)].max[s];
        if (m && (!best || order.compare(best, m) < 0)) best = m;
      }
      n.max[s] = best;
    }
  }
  int32_t merge(int32_t a, int32_t b) {
    if (a < 0) return b;
    if (b < 0) return a;
    if (nodes[size_t(a)].weight > nodes[size_t(b)].weight) {
      nodes[size_t(a)].right = merge(nodes[size_t(a)].right, b);
      update(a);
      return a;
    }
    nodes[size_t(b)].left = merge(a, nodes[size_t(b)].left);
    update(b);
    return b;
  }

  // The question "does the new section sort before this child" and
  // "before some child of this subtree".
  struct query {
    const tov_section *section;
    lang_sort_kind kind;
    bool has_priority;
  };
  bool before(const query &q, const node &n) const {
    return child_order{files, q.kind}.compare(q.section, n.child->section) < 0;
  }
  bool before_some(const query &q, int32_t i) const {
    if (i < 0) return false;
    const node &n = nodes[size_t(i)];
    auto below = [&](int s, const child_order &order) {
      return n.max[s] && order.compare(q.section, n.max[s]) < 0;
    };
    if (q.kind != LANG_SORT_BY_INIT_PRIORITY) {
      int s = slot_of(q.kind);
      return below(s, order_of(s));
    }
    child_order by_name{files, LANG_SORT_BY_NAME};
    if (!q.has_priority) return below(kName, by_name);
    return below(kPriority, order_of(kPriority)) || below(kNameNoPriority, by_name);
  }
  // Splits the subtree into the children before the first one the section
  // sorts before, and the rest.
  void split(int32_t i, const query &q, int32_t *front, int32_t *back) {
    if (i < 0) {
      *front = *back = -1;
      return;
    }
    node &n = nodes[size_t(i)];
    if (before_some(q, n.left)) {
      split(n.left, q, front, &nodes[size_t(i)].left);
      update(i);
      *back = i;
    } else if (before(q, n)) {
      *front = n.left;
      nodes[size_t(i)].left = -1;
      update(i);
      *back = i;
    } else {
      split(n.right, q, &nodes[size_t(i)].right, back);
      update(i);
      *front = i;
    }
  }
  int32_t make(stmt_input_section *child) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    node n{child, -1, -1, seed, lang_init_priority(child->section->name) != 0, {}};
    nodes.push_back(n);
    int32_t i = int32_t(nodes.size() - 1);
    update(i);
    return i;
  }
  void append(stmt_input_section *child) { root = merge(root, make(child)); }
  // Places the child before the first child its section sorts before
  // under `kind`; returns the child it follows (null: it comes first).
  stmt_input_section *insert(stmt_input_section *child, lang_sort_kind kind) {
    query q{child->section, kind,
            kind == LANG_SORT_BY_INIT_PRIORITY && lang_init_priority(child->section->name) != 0};
    int32_t front, back;
    split(root, q, &front, &back);
    stmt_input_section *after = nullptr;
    for (int32_t i = front; i >= 0; i = nodes[size_t(i)].right) after = nodes[size_t(i)].child;
    root = merge(merge(front, make(child)), back);
    return after;
  }
};

// Made on first use, like the tables above.  False while the table has
// never held an index since it was last cleared: the placement of every
// input section asks, and most links never make one.
bool mixed_indexes_made = false;
std::unordered_map<const stmt_wildcard *, mixed_index> &mixed_indexes_table() {
  static std::unordered_map<const stmt_wildcard *, mixed_index> table;
  return table;
}

// The mixed index of the wildcard, made from its children on first use.
mixed_index &mixed_for(stmt_wildcard *wild) {
  auto it = mixed_indexes_table().find(wild);
  if (it != mixed_indexes_table().end()) return it->second;
  mixed_indexes_made = true;
  mixed_index &index =
      mixed_indexes_table().emplace(wild, mixed_index(wild->filenames_sorted != 0)).first->second;
  index.use(LANG_SORT_NONE);  // the walk's null pattern of a sorted file list
  for (const lk_wildcard_list *p = wild->section_list; p; p = p->next) index.use(pattern_kind(p));
  for (lang_stmt_header *h = wild->children.head; h; h = h->next)
    if (h->kind == lang_input_section_kind)
      index.append(reinterpret_cast<stmt_input_section *>(h));
  return index;
}

// The sort tree of lang_collect_sorted: a plain binary tree while patterns
// of different orders (or unsorted ones) mix; a list that is sorted at the
// end while every pattern sorts by name, which gives the same order.
struct sort_node {
  tov_section *section;
  int32_t left, right;
};
static_assert(sizeof(sort_node) == 16, "one node per sorted section");
struct sort_tree {
  bool by_name_only;
  std::vector<sort_node> nodes;
  // The node at the end of the right links from the root (the spine),
  // where a section of an unsorted pattern goes: kept so that appending
  // does not walk down every section appended before it.
  int32_t rightmost;

  // When every sorting pattern of the wildcard sorts by one strict weak
  // order (`spine_kind`, else none) the tree is kept in another form that
  // gives the same order.  Unsorted sections only ever go down the spine,
  // so the subtree left of a spine node holds sorted sections alone, all
  // compared by that one order: it comes out as they sort, equal ones in
  // the order they came.  So it is enough to know the spine and, for each
  // other section, the spine node whose left it went to: the first spine
  // node it sorts before.  That node is always one that sorts after every
  // spine node before it (`records`), found by binary search.
  lang_sort_kind spine_kind;
  std::vector<int32_t> spine;        // node numbers, from the root down
  std::vector<int32_t> records;      // positions in `spine`
  std::vector<int32_t> goes_before;  // per node: a position in `spine`, -1 on the spine

  void add_to_spine(int32_t index) {
    int32_t position = int32_t(spine.size());
    spine.push_back(index);
    goes_before.push_back(-1);
    if (records.empty() ||
        compare_section(spine_kind, nodes[size_t(index)].section,
                        nodes[size_t(spine[size_t(records.back())])].section) > 0)
      records.push_back(position);
  }
  // Places a node in the spine form: at the spine's end, or left of the
  // first spine node it sorts before.
  void add_in_spine_form(int32_t index, bool sorted) {
    if (sorted && !spine.empty()) {
      const tov_section *section = nodes[size_t(index)].section;
      auto it = std::partition_point(records.begin(), records.end(), [&](int32_t r) {
        return compare_section(spine_kind, section, nodes[size_t(spine[size_t(r)])].section) >= 0;
      });
      if (it != records.end()) {
        goes_before.push_back(*it);
        return;
      }
    }
    add_to_spine(index);
  }
  // The sections in tree order in the spine form: before each spine node,
  // the sections that went to its left, sorted, equal ones as they came.
  std::vector<int32_t> spine_order() const {
    std::vector<int32_t> left;
    for (int32_t i = 0; i < int32_t(nodes.size()); ++i)
      if (goes_before[size_t(i)] >= 0) left.push_back(i);
    std::stable_sort(left.begin(), left.end(), [&](int32_t a, int32_t b) {
      if (goes_before[size_t(a)] != goes_before[size_t(b)])
        return goes_before[size_t(a)] < goes_before[size_t(b)];
      return compare_section(spine_kind, nodes[size_t(a)].section, nodes[size_t(b)].section) < 0;
    });
    std::vector<int32_t> order;
    order.reserve(nodes.size());
    size_t next = 0;
    for (int32_t position = 0; position < int32_t(spine.size()); ++position) {
      while (next < left.size() && goes_before[size_t(left[next])] == position)
        order.push_back(left[next++]);
      order.push_back(spine[size_t(position)]);
    }
    return order;
  }
};

// The one order the sorting patterns of a wildcard share, when it is a
// strict weak ordering; else none.
lang_sort_kind single_strict_order(const stmt_wildcard *wild) {
  lang_sort_kind kind = LANG_SORT_NONE;
  for (const lk_wildcard_list *p = wild->section_list; p; p = p->next) {
    lang_sort_kind k = pattern_kind(p);
    if (!sorts_sections(k)) continue;
    if (k == LANG_SORT_BY_INIT_PRIORITY || (kind != LANG_SORT_NONE && k != kind))
      return LANG_SORT_NONE;
    kind = k;
  }
  return kind;
}


// The sorted placement of a wildcard that mixes unsorted patterns with
// sorting ones that all sort by one strict weak order (and does not sort
// file names): unsorted sections go to the end of the children, a sorted
// one before the first child it sorts before.  That child always sorts
// after every child before it, so it is enough to keep those children
// (`records`, strictly increasing, each with the statement before it) to
// find it by search instead of a walk over the children.
struct child_records {
  struct by_key {
    lang_sort_kind kind;
    bool operator()(const stmt_input_section *a, const stmt_input_section *b) const {
      return compare_section(kind, a->section, b->section) < 0;
    }
  };
  std::map<stmt_input_section *, lang_stmt_header *, by_key> records;
  lang_stmt_header *last_seen = nullptr;  // the last child taken into account

  explicit child_records(lang_sort_kind kind) : records(by_key{kind}) {}

  void note(lang_stmt_header *child, lang_stmt_header *before) {
    if (child->kind != lang_input_section_kind) return;
    auto *stmt = reinterpret_cast<stmt_input_section *>(child);
    if (records.empty() || records.key_comp()(std::prev(records.end())->first, stmt))
      records.emplace_hint(records.end(), stmt, before);
  }
  // Takes in the children appended at the end since the last call.
  void catch_up(lang_stmt_chain *children) {
    for (lang_stmt_header *h = last_seen ? last_seen->next : children->head; h; h = h->next) {
      note(h, last_seen);
      last_seen = h;
    }
  }
  // Links the one statement of `added` into the children where the walk
  // would put it.
  void place(lang_stmt_chain *children, lang_stmt_chain *added) {
    catch_up(children);
    auto *stmt = reinterpret_cast<stmt_input_section *>(added->head);
    auto next = records.upper_bound(stmt);
    if (next == records.end()) {
      splice_after(children, last_seen, added);
      note(added->head, last_seen);
      last_seen = added->head;
      return;
    }
    lang_stmt_header *before = next->second;
    splice_after(children, before, added);
    next->second = added->head;
    if (next == records.begin() || records.key_comp()(std::prev(next)->first, stmt))
      records.emplace_hint(next, stmt, before);
  }
};

std::unordered_map<const stmt_wildcard *, child_records> &child_records_table() {
  static std::unordered_map<const stmt_wildcard *, child_records> table;
  return table;
}

child_records *records_for(stmt_wildcard *wild, lang_sort_kind kind) {
  if (wild->filenames_sorted || single_strict_order(wild) != kind) return nullptr;
  return &child_records_table().try_emplace(wild, kind).first->second;
}

}  // namespace

void lang_place_wild_section(stmt_wildcard *wild, lk_wildcard_list *pattern,
                             tov_section *section, lk_section_flag_info *flags,
                             stmt_input_file *, void *output) {
  auto *os = static_cast<stmt_output_section *>(output);
  // Only a relocatable link or a --unique pattern makes a section unique.
  if ((lk_link_info.relocatable || lang_unique_names) && lang_is_unique_section(section, os))
    return;
  lang_sort_kind kind = pattern_kind(pattern);
  if (!wild->filenames_sorted && !sorts_sections(kind)) {
    // At the end of the children (and of the mixed index, if there is one:
    // most links have none, and the table is not searched then).
    lang_stmt_header **tail = wild->children.tail;
    lang_attach_input_section(&wild->children, section, flags, os);
    if (mixed_indexes_made && *tail) {
      auto &mixed_table = mixed_indexes_table();
      auto mixed = mixed_table.find(wild);
      if (mixed != mixed_table.end())
        mixed->second.append(reinterpret_cast<stmt_input_section *>(*tail));
    }
    return;
  }

  lang_stmt_chain added;
  lang_reset_stmt_chain(&added);
  lang_attach_input_section(&added, section, flags, os);
  if (!added.head) return;
  auto *stmt = reinterpret_cast<stmt_input_section *>(added.head);

  child_index *index = index_for(wild);
  if (index && !index->admits(section)) {
    index->give_up();
    index = nullptr;
  }
  if (index) {
    auto it = index->children.insert(stmt);
    lang_stmt_header *after = it == index->children.begin() ? nullptr : &(*std::prev(it))->header;
    splice_after(&wild->children, after, &added);
    return;
  }

  if (child_records *records = records_for(wild, kind)) {
    records->place(&wild->children, &added);
    return;
  }

  // Patterns of different orders: the mixed index finds the first child
  // the new section goes before.
  stmt_input_section *after = mixed_for(wild).insert(stmt, kind);
  splice_after(&wild->children, after ? &after->header : nullptr, &added);
}

void lang_collect_sorted(stmt_wildcard *wild, lk_wildcard_list *pattern, tov_section *section,
                         lk_section_flag_info *, stmt_input_file *, void *output) {
  auto *os = static_cast<stmt_output_section *>(output);
  if (lang_is_unique_section(section, os)) return;
  auto *tree = static_cast<sort_tree *>(wild->tree);
  if (!tree) {
    tree = new sort_tree{true, {}, 0, single_strict_order(wild), {}, {}, {}};
    for (const lk_wildcard_list *p = wild->section_list; p; p = p->next)
      if (p->filespec.sorted != LANG_SORT_BY_NAME) tree->by_name_only = false;
    wild->tree = tree;
  }
  int32_t index = int32_t(tree->nodes.size());
  tree->nodes.push_back({section, -1, -1});
  if (tree->by_name_only) return;
  lang_sort_kind kind = pattern_kind(pattern);
  if (tree->spine_kind != LANG_SORT_NONE) {
    tree->add_in_spine_form(index, sorts_sections(kind));
    return;
  }
  if (index == 0) return;

  // Descend left when the section sorts before the node, else right; a
  // pattern without sorting always goes right, to the spine's end.
  if (!sorts_sections(kind)) {
    tree->nodes[size_t(tree->rightmost)].right = index;
    tree->rightmost = index;
    return;
  }
  int32_t node = 0;
  bool only_right = true;
  for (;;) {
    sort_node &n = tree->nodes[size_t(node)];
    bool left = compare_section(kind, section, n.section) < 0;
    int32_t &next = left ? n.left : n.right;
    only_right = only_right && !left;
    if (next < 0) {
      next = index;
      if (only_right) tree->rightmost = index;  // the new end of the spine
      return;
    }
    node = next;
  }
}

void lang_attach_sorted_tree(stmt_wildcard *wild, stmt_output_section *os) {
  auto *tree = static_cast<sort_tree *>(wild->tree);
  if (!tree) return;
  wild->tree = nullptr;
  lk_section_flag_info *flags = wildcard_flags(wild);
  if (tree->by_name_only) {
    // A tree whose nodes all compare by name holds them in stable name order.
    std::stable_sort(tree->nodes.begin(), tree->nodes.end(),
                     [](const sort_node &a, const sort_node &b) {
                       return compare_names(a.section, b.section) < 0;
                     });
    for (const sort_node &n : tree->nodes)
      lang_attach_input_section(&wild->children, n.section, flags, os);
  } else if (tree->spine_kind != LANG_SORT_NONE) {
    for (int32_t node : tree->spine_order())
      lang_attach_input_section(&wild->children, tree->nodes[size_t(node)].section, flags, os);
  } else if (!tree->nodes.empty()) {
    // In order: left subtree, node, right subtree (without recursion, so a
    // degenerate tree of many sections needs no deep stack).
    std::vector<int32_t> stack;
    int32_t node = 0;
    while (node >= 0 || !stack.empty()) {
      while (node >= 0) {
        stack.push_back(node);
        node = tree->nodes[size_t(node)].left;
      }
      node = stack.back();
      stack.pop_back();
      lang_attach_input_section(&wild->children, tree->nodes[size_t(node)].section, flags, os);
      node = tree->nodes[size_t(node)].right;
    }
  }
  delete tree;
}

void lang_keep_section(stmt_wildcard *wild, lk_wildcard_list *, tov_section *section,
                       lk_section_flag_info *, stmt_input_file *, void *) {
  if (wild->keep_sections) section->flags |= SEC_KEEP;
}

void lang_check_constraint_section(stmt_wildcard *, lk_wildcard_list *, tov_section *section,
                                   lk_section_flag_info *, stmt_input_file *, void *output) {
  auto *os = static_cast<stmt_output_section *>(output);
  if (!(os->status & LANG_OUTPUT_ALL_INPUT_READONLY)) return;
  if (lang_is_unique_section(section, os)) return;
  if (section->output_section) return;
  if (section->flags & SEC_READONLY) return;
  os->status &= ~LANG_OUTPUT_ALL_INPUT_READONLY;
}

// =====================================================================
// Walks of the statement tree

namespace {

// Calls fn for every wildcard under the list: into output statements (all
// of them, `skip_init_fini` leaves out ".init" and ".fini"), groups and the
// constructor list.
void for_each_wildcard(lang_stmt_header *s, void (*fn)(stmt_wildcard *, void *), void *data,
                       bool skip_init_fini) {
  for (; s; s = s->next) {
    switch (s->kind) {
      case lang_wildcard_kind:
        fn(reinterpret_cast<stmt_wildcard *>(s), data);
        break;
      case lang_output_section_kind: {
        auto *os = reinterpret_cast<stmt_output_section *>(s);
        if (skip_init_fini && os->name &&
            (std::strcmp(os->name, ".init") == 0 || std::strcmp(os->name, ".fini") == 0))
          break;
        for_each_wildcard(os->children.head, fn, data, skip_init_fini);
        break;
      }
      case lang_group_kind:
        for_each_wildcard(reinterpret_cast<stmt_group *>(s)->children.head, fn, data,
                          skip_init_fini);
        break;
      case lang_constructors_kind:
        for_each_wildcard(lang_constructor_list.head, fn, data, skip_init_fini);
        break;
      default:
        break;
    }
  }
}

void make_output_section_if_missing(stmt_output_section *os) {
  if (os && !os->os_section) lang_make_output_section(os, 0);
}

bool elf_output() {
  return lang_output_tov && lang_output_tov->target &&
         lang_output_tov->target->flavour == tov_target_elf_flavour;
}

void map_wildcard(stmt_wildcard *wild, stmt_output_section *os) {
  lk_wildcard_list *first = wild->handler_data[0];
  if (first && first->filespec.sorted == LANG_SORT_BY_NAME && !wild->filenames_sorted) {
    lang_walk_wildcard(wild, lang_collect_sorted, os);
    lang_attach_sorted_tree(wild, os);
  } else {
    lang_walk_wildcard(wild, lang_place_wild_section, os);
    child_indexes_table().erase(wild);
    child_records_table().erase(wild);
    mixed_indexes_table().erase(wild);
  }
  if (!lang_common_output_stmt)
    for (lk_wildcard_list *p = wild->section_list; p; p = p->next)
      if (p->filespec.name && std::strcmp(p->filespec.name, "COMMON") == 0) {
        lang_common_output_stmt = os;
        break;
      }
}

void map_data_statement(stmt_data *data, stmt_output_section *os) {
  lang_prepare_expr_sections(data->exp);
  if (!os) return;
  uint32_t flags = SEC_HAS_CONTENTS | SEC_ALLOC | SEC_LOAD;
  if (os->sectype == lang_noalloc_section)
    flags = SEC_HAS_CONTENTS;
  else if (os->sectype == lang_noload_section)
    flags = SEC_NEVER_LOAD | (elf_output() ? SEC_ALLOC : SEC_HAS_CONTENTS);
  if (os->os_section)
    os->os_section->flags |= flags;
  else
    lang_make_output_section(os, flags);
}

void map_section_address(stmt_section_address *a) {
  if (a->segment && a->segment->used) return;
  stmt_output_section *os = lang_get_output_section_stmt(a->section_name, 0, 1);
  os->addr_tree = a->address;
  make_output_section_if_missing(os);
}

void check_constraint(stmt_wildcard *wild, void *os) {
  lang_walk_wildcard(wild, lang_check_constraint_section, os);
}

void map_inputs(lang_stmt_header *statements, stmt_output_section *os) {
  for (lang_stmt_header *s = statements; s; s = s->next) {
    switch (s->kind) {
      case lang_wildcard_kind:
        if (os) map_wildcard(reinterpret_cast<stmt_wildcard *>(s), os);
        break;
      case lang_constructors_kind:
        map_inputs(lang_constructor_list.head, os);
        break;
      case lang_output_section_kind: {
        auto *o = reinterpret_cast<stmt_output_section *>(s);
        if (o->constraint == LANG_CONSTRAINT_ONLY_IF_RO ||
            o->constraint == LANG_CONSTRAINT_ONLY_IF_RW) {
          o->status |= LANG_OUTPUT_ALL_INPUT_READONLY;
          for_each_wildcard(o->children.head, check_constraint, o, false);
          bool read_only = (o->status & LANG_OUTPUT_ALL_INPUT_READONLY) != 0;
          if (read_only != (o->constraint == LANG_CONSTRAINT_ONLY_IF_RO)) {
            o->constraint = -1;
            break;
          }
          map_inputs(o->children.head, o);
        } else if (o->constraint == 0) {
          map_inputs(o->children.head, o);
        }
        break;
      }
      case lang_group_kind:
        map_inputs(reinterpret_cast<stmt_group *>(s)->children.head, os);
        break;
      case lang_data_kind:
        map_data_statement(reinterpret_cast<stmt_data *>(s), os);
        break;
      case lang_fill_kind:
      case lang_object_symbols_kind:
      case lang_reloc_kind:
      case lang_padding_kind:
      case lang_input_file_kind:
        make_output_section_if_missing(os);
        break;
      case lang_assignment_kind:
        make_output_section_if_missing(os);
        lang_prepare_expr_sections(reinterpret_cast<stmt_assignment *>(s)->exp);
        break;
      case lang_section_address_kind:
        map_section_address(reinterpret_cast<stmt_section_address *>(s));
        break;
      default:  // input sections, OUTPUT, TARGET, INSERT
        break;
    }
  }
}

}  // namespace

void lang_map_inputs_to_outputs(lang_stmt_header *statements, stmt_output_section *os) {
  if (section_heads_pool != nullptr) {
    map_inputs(statements, os);
    return;
  }
  // The outermost call keeps the inputs' compact section lists while it
  // runs.
  lang_hold_section_heads();
  map_inputs(statements, os);
  lang_forget_section_heads();
}

void lang_keep_marked_sections(lang_stmt_header *statements) {
  for_each_wildcard(
      statements,
      [](stmt_wildcard *wild, void *) {
        if (wild->keep_sections) lang_walk_wildcard(wild, lang_keep_section, nullptr);
      },
      nullptr, false);
}

void lang_apply_sort_section(lang_stmt_header *statements) {
  int option = lk_cmdline_state.sort_section;
  if (option == LK_SORT_SECTION_NONE) return;
  if (option > LK_SORT_SECTION_ALIGNMENT || option < 0) LK_INTERNAL_ERROR("lkplace");
  for_each_wildcard(
      statements,
      [](stmt_wildcard *wild, void *data) {
        int by = *static_cast<int *>(data);
        for (lk_wildcard_list *p = wild->section_list; p; p = p->next) {
          lang_sort_kind &kind = p->filespec.sorted;
          if (kind == LANG_SORT_NONE)
            kind = by == LK_SORT_SECTION_NAME ? LANG_SORT_BY_NAME : LANG_SORT_BY_ALIGNMENT;
          else if (kind == LANG_SORT_BY_NAME && by == LK_SORT_SECTION_ALIGNMENT)
            kind = LANG_SORT_BY_NAME_ALIGNMENT;
          else if (kind == LANG_SORT_BY_ALIGNMENT && by == LK_SORT_SECTION_NAME)
            kind = LANG_SORT_BY_ALIGNMENT_NAME;
        }
      },
      &option, true);
}

// =====================================================================
// Unique sections

void lang_add_unique_name(const char *pattern) {
  lang_record_call("add_unique_name", pattern);
  for (lang_unique_name *u = lang_unique_names; u; u = u->next)
    if (std::strcmp(u->pattern, pattern) == 0) return;
  auto *node = static_cast<lang_unique_name *>(lang_pool_alloc(sizeof(lang_unique_name)));
  node->pattern = lang_pool_strdup(pattern);
  node->next = lang_unique_names;
  lang_unique_names = node;
}

int lang_is_unique_section(tov_section *section, const stmt_output_section *os) {
  if (lk_link_info.relocatable && section->owner && section->owner->target &&
      section->owner->target->is_group_section &&
      section->owner->target->is_group_section(section->owner, section) &&
      !(os && is_discard_name(os->name)))
    return 1;
  for (lang_unique_name *u = lang_unique_names; u; u = u->next)
    if (lang_name_matches(u->pattern, section->name) == 0) return 1;
  return 0;
}

// =====================================================================
// Attachment

void lang_clear_map_list(tov_section *output) {
  output->first_link_order = nullptr;
  output->last_link_order = nullptr;
}

void lang_attach_input_section(lang_stmt_chain *list, tov_section *section,
                               lk_section_flag_info *flag_list, stmt_output_section *os) {
  bool stripping_debug =
      lk_link_info.strip == TOV_STRIP_DEBUGGER || lk_link_info.strip == TOV_STRIP_ALL;
  if (is_discard_name(os->name) || (section->flags & SEC_EXCLUDE) ||
      (stripping_debug && (section->flags & SEC_DEBUGGING))) {
    // Nothing may place a discarded section later.
    if (!section->output_section) section->output_section = &tov_abs_section;
    return;
  }
  if (flag_list) {
    const tov_target *target = section->owner ? section->owner->target : nullptr;
    if (target && target->check_input_section_flags &&
        !target->check_input_section_flags(&lk_link_info, flag_list, section))
      return;
  }
  if (section->output_section) return;

  uint32_t flags = section->flags & ~SEC_NEVER_LOAD;
  if (!lk_link_info.relocatable) flags &= ~(SEC_LINK_ONCE | SEC_LINK_DUPLICATES | SEC_RELOC);
  if (os->sectype == lang_noalloc_section) {
    flags &= ~SEC_ALLOC;
  } else if (os->sectype == lang_noload_section) {
    flags &= ~SEC_LOAD;
    flags |= SEC_NEVER_LOAD;
    flags &= elf_output() ? ~SEC_HAS_CONTENTS : ~SEC_ALLOC;
  }
  if (!os->os_section) lang_make_output_section(os, flags);
  tov_section *out = os->os_section;

  // A mask follows from the flag word and the attribute marks alone.  The
  // words of the last pair found valid are kept: the inputs of one output
  // section nearly all share them.  Not while -D traces each check.
  static uint32_t valid_words[4];
  static bool valid_known = false;
  const uint32_t words[4] = {section->flags, section->state & VEMO_MARK_ALL, out->flags,
                             out->state & VEMO_MARK_ALL};
  if (!valid_known || vemo_debug || std::memcmp(words, valid_words, sizeof words) != 0) {
    vemo_attribute_mask in_mask = vemo_attributes_from_flags(section);
    vemo_attribute_mask out_mask = vemo_attributes_from_flags(out);
    if (!vemo_is_valid_attributes(in_mask, 0)) {
      lk_msg_to_stderr("%P%F: Link Error: invalid attributes for section '%s'\n", section->name);
      return;
    }
    if (!vemo_is_valid_attributes(in_mask | out_mask, 0)) {
      lk_msg_to_stderr(
          "%P%F: Link Error: attributes for input section '%s' conflict with output section "
          "'%s'\n",
          section->name, out->name);
      return;
    }
    std::memcpy(valid_words, words, sizeof words);
    valid_known = true;
  }

  if (!(flags & SEC_READONLY)) out->flags &= ~SEC_READONLY;
  if (out->state & SEC_STATE_HAS_LINKED_INPUT) {
    flags &= ~SEC_READONLY;
    constexpr uint32_t merge_bits = SEC_MERGE | SEC_STRINGS;
    if (((out->flags ^ flags) & merge_bits) ||
        ((out->flags & SEC_MERGE) && (flags & SEC_MERGE) && out->entsize != section->entsize)) {
      out->flags &= ~merge_bits;
      flags &= ~merge_bits;
    }
    out->flags |= flags;
  } else {
    out->flags |= flags;
    out->state |= SEC_STATE_HAS_LINKED_INPUT;
    const tov_target *target = lang_output_tov ? lang_output_tov->target : nullptr;
    if (target && target->init_private_section_data)
      target->init_private_section_data(section->owner, section, lang_output_tov, out,
                                        &lk_link_info);
    if (flags & SEC_MERGE) out->entsize = section->entsize;
  }
  if (section->alignment_power > out->alignment_power)
    out->alignment_power = section->alignment_power;
  section->output_section = out;

  // The last input attached decides each attribute mark.
  out->state = (out->state & ~VEMO_MARK_ALL) | (section->state & VEMO_MARK_ALL);
  if (section->state & VEMO_MARK_ADDRESS) {
    if (out->state & SEC_STATE_USER_SET_VMA) {
      if (out->vma != section->vma)
        lk_msg_to_stderr(
            "%F%P: Link Error: address for input section '%s' (%lx) conflicts with address of "
            "output section '%s' (%lx) \n",
            section->name, (unsigned long)section->vma, out->name, (unsigned long)out->vma);
    } else {
      out->vma = section->vma;
      out->state |= SEC_STATE_USER_SET_VMA;
    }
  }

  if (!lk_link_info.relocatable && !lang_excluded_outputs_stripped) {
    section->first_link_order = nullptr;
    section->last_link_order = out->last_link_order;
    if (tov_section *tail = lang_map_tail(out))
      tail->first_link_order = reinterpret_cast<tov_link_order *>(section);
    else
      out->first_link_order = reinterpret_cast<tov_link_order *>(section);
    out->last_link_order = reinterpret_cast<tov_link_order *>(section);
  }

  auto *stmt = static_cast<stmt_input_section *>(lang_pool_alloc(sizeof(stmt_input_section)));
  stmt->header.kind = lang_input_section_kind;
  stmt->header.next = nullptr;
  stmt->section = section;
  *list->tail = &stmt->header;
  list->tail = &stmt->header.next;
}

// =====================================================================
// Orphans, for emulations that place them next to a chosen statement

namespace {

// The classes of allocated sections an orphan is put beside.
enum orphan_class { kOrphanNone, kOrphanCode, kOrphanReadOnly, kOrphanSmallData,
                    kOrphanSmallBss, kOrphanData, kOrphanBss };

orphan_class class_of(uint32_t flags) {
  if (!(flags & SEC_ALLOC)) return kOrphanNone;
  if (flags & SEC_CODE) return kOrphanCode;
  bool loaded = (flags & SEC_LOAD) != 0;
  if (flags & SEC_SMALL_DATA) return loaded ? kOrphanSmallData : kOrphanSmallBss;
  if (!loaded) return kOrphanBss;
  return (flags & SEC_READONLY) ? kOrphanReadOnly : kOrphanData;
}

bool is_c_identifier(const char *name) {
  if (!*name) return false;
  for (const char *p = name; *p; ++p)
    if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_') return false;
  return true;
}

void unlink_section(tov *file, tov_section *s) {
  if (s->prev) s->prev->next = s->next; else file->sections = s->next;
  if (s->next) s->next->prev = s->prev; else file->section_last = s->prev;
  s->next = s->prev = nullptr;
}

void link_section_after(tov *file, tov_section *after, tov_section *s) {
  s->prev = after;
  s->next = after->next;
  if (after->next) after->next->prev = s; else file->section_last = s;
  after->next = s;
}

void provide_dot(const char *prefix, const char *name) {
  std::string symbol = std::string(prefix) + name;
  lang_build_assignment(lk_expr_provide(lang_pool_strdup(symbol.c_str()), lk_expr_name(NAME, "."), 0));
}

}  // namespace

stmt_output_section *lang_output_stmt_for_orphan(uint32_t flags) {
  orphan_class wanted = class_of(flags);
  if (wanted == kOrphanNone) return nullptr;
  stmt_output_section *best = nullptr;
  for (stmt_output_section *os = lang_output_stmts; os; os = os->next) {
    if (os->constraint < 0 || !os->os_section || is_discard_name(os->name)) continue;
    if (class_of(os->os_section->flags) == wanted) best = os;
  }
  return best;
}

stmt_output_section *lang_place_orphan_after(stmt_output_section *after, tov_section *section,
                                             int constraint) {
  const char *name = section->name;
  // The statements are built on a list of their own and spliced in after
  // `after` (or at the end of the root list).
  lang_stmt_chain added;
  lang_reset_stmt_chain(&added);
  lang_stmt_chain *saved = lang_current_chain;
  lang_current_chain = &added;
  bool symbols = lk_config.build_constructors && is_c_identifier(name);
  if (symbols) provide_dot("__start_", name);
  stmt_output_section *os = lang_get_output_section_stmt(name, constraint, 1);
  bool made = false;  // a statement of that name may exist already
  for (lang_stmt_header *h = added.head; h; h = h->next) made |= h == &os->header;
  lang_attach_input_section(&os->children, section, nullptr, os);
  if (symbols) provide_dot("__stop_", name);
  lang_current_chain = saved;

  if (added.head) {
    lang_stmt_header **where = after ? lang_find_insert_point(after) : lang_stmt_root.tail;
    bool at_end = where == lang_stmt_root.tail;
    *added.tail = *where;
    *where = added.head;
    if (at_end) lang_stmt_root.tail = added.tail;
  }
  // The new output section follows the preceding one in the output.
  if (made && after && after->os_section && os->os_section && lang_output_tov &&
      os->os_section != after->os_section && os->os_section->owner == lang_output_tov &&
      after->os_section->owner == lang_output_tov) {
    unlink_section(lang_output_tov, os->os_section);
    link_section_after(lang_output_tov, after->os_section, os->os_section);
  }
  return os;
}

void lang_place_reset() {
  child_indexes_table().clear();
  child_records_table().clear();
  mixed_indexes_table().clear();
  mixed_indexes_made = false;
}
