// The output writer.  After the layout process has placed and sized every
// section, lk_write_output walks the whole statement tree once and turns
// each statement that puts bytes into the output into a link order of the
// object-file library (tov/genlink.h):
//
//   input section   -> an indirect order naming the section
//   BYTE/SHORT/LONG/QUAD/SQUAD -> a data order holding the stored value
//   relocation      -> a section or symbol relocation order
//   padding         -> a data order repeating the fill pattern
//
// then splits output sections that grow past --split-by-reloc or
// --split-by-file, and hands the output to its target's final link.
// Called once by the run sequence (lk/lkmain.cc) after the layout process.
#include "lk/lkwrite.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lk/config.h"
#include "lk/lklang.h"
#include "lk/messages.h"
#include "support/alloc.h"
#include "tov/genlink.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/reloc.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "tov/tov.h"

namespace {
constexpr const char kModule[] = "lkwrite";

// Data-statement types (the grammar's token codes).
enum : int32_t { kQuad = 282, kSquad = 283, kLong = 284, kShort = 285, kByte = 286 };

tov *output_file() { return lk_link_info.output; }

// The output section a statement's link order goes to, or null when the
// statement makes none: an output section takes link orders when it has
// contents, or when it is loaded thread-local data.  One that does must
// belong to the output.
tov_section *order_target(tov_section *os) {
  if (os == nullptr) return nullptr;
  if ((os->flags & SEC_HAS_CONTENTS) == 0 &&
      ((os->flags & SEC_LOAD) == 0 || (os->flags & SEC_THREAD_LOCAL) == 0))
    return nullptr;
  if (os->owner != output_file()) lk_msg_internal_error(kModule, __LINE__);
  return os;
}

tov_link_order *new_order(tov_section *os) {
  tov_link_order *order = tov_new_link_order(output_file(), os);
  if (order == nullptr) lk_msg_to_stderr("%P%F: tov_new_link_order failed\n");
  return order;
}

uint8_t *order_buffer(size_t size) {
  auto *p = static_cast<uint8_t *>(tov_pool_zalloc(output_file(), size));
  if (p == nullptr) lk_msg_to_stderr("%P%F: tov_new_link_order failed\n");
  return p;
}

// How data statements store their value.
enum class word_order { big, little, swapped };

word_order data_word_order() {
  const tov_target *t = output_file()->target;
  if (t->data_byte_order == TOV_ENDIAN_BIG) return word_order::big;
  if (t->data_byte_order == TOV_ENDIAN_LITTLE) return word_order::little;
  // An output without a byte order of its own stores words the way its
  // target's stores do (big-endian); a little-endian link swaps them first.
  if (lk_cmdline_state.endian == LK_ENDIAN_BIG) return word_order::big;
  if (lk_cmdline_state.endian == LK_ENDIAN_LITTLE) return word_order::swapped;
  for (stmt_input_file *f = lang_input_chain; f != nullptr; f = f->next_real) {
    if (f->the_tov == nullptr) continue;
    const tov_target *it = f->the_tov->target;
    return it != nullptr && it->data_byte_order == TOV_ENDIAN_LITTLE ? word_order::swapped
                                                                     : word_order::big;
  }
  return word_order::big;
}

uint32_t swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

void build_input_section(stmt_input_section *s) {
  tov_section *in = s->section;
  if (in == nullptr || in->owner == nullptr) return;
  if (tov_section_content_kind(in) == sec_kind_just_syms) return;
  if ((in->flags & SEC_EXCLUDE) != 0) return;
  tov_section *os = order_target(in->output_section);
  if (os == nullptr) return;
  tov_link_order *order = new_order(os);
  if ((in->flags & SEC_NEVER_LOAD) != 0 && (in->flags & SEC_DEBUGGING) == 0) {
    // Space that is never loaded still occupies the output section: one
    // zero byte, repeated by the fill over the section's size.
    static const uint8_t zero[1] = {0};
    order->kind = tov_data_link_order;
    order->u.data.contents = zero;
    order->u.data.size = 1;
  } else {
    order->kind = tov_indirect_link_order;
    order->u.indirect.section = in;
    if (in->output_section != os) lk_msg_internal_error(kModule, __LINE__);
  }
  order->size = in->size;
  order->offset = in->output_offset;
}

void build_data(stmt_data *d) {
  tov_section *os = order_target(d->output_section);
  if (os == nullptr) return;
  tov_link_order *order = new_order(os);
  order->kind = tov_data_link_order;
  order->offset = d->output_offset;
  uint8_t *buf = order_buffer(8);
  order->u.data.contents = buf;

  const tov_target *t = output_file()->target;
  uint32_t value = d->value;
  word_order wo = data_word_order();
  if (wo == word_order::swapped) {
    switch (d->type) {
      case kQuad:
      case kSquad:
      case kLong:
        value = swap32(value);
        break;
      case kShort:
        value = ((value & 0xff) << 8) | ((value >> 8) & 0xff);
        break;
      default:
        break;
    }
    wo = word_order::little;
  }
  switch (d->type) {
    case kQuad:
    case kSquad: {
      uint32_t high = d->type == kSquad && (d->value & 0x80000000u) != 0 ? 0xffffffffu : 0;
      if (wo == word_order::big) {
        t->write_data32(high, buf);
        t->write_data32(value, buf + 4);
      } else {
        t->write_data32(value, buf);
        t->write_data32(high, buf + 4);
      }
      order->size = 8;
      break;
    }
    case kLong:
      t->write_data32(value, buf);
      order->size = 4;
      break;
    case kShort:
      t->write_data16(value, buf);
      order->size = 2;
      break;
    case kByte:
      buf[0] = static_cast<uint8_t>(value);
      order->size = 1;
      break;
    default:
      lk_msg_abort(kModule, __LINE__, "build_link_order");
  }
  order->u.data.size = order->size;
}

void build_reloc(stmt_reloc *r) {
  tov_section *os = order_target(r->output_section);
  if (os == nullptr) return;
  tov_link_order *order = new_order(os);
  order->offset = r->output_offset;
  order->size = r->howto != nullptr ? tov_get_reloc_size(r->howto) : 0;
  auto *req = static_cast<tov_link_order_reloc *>(
      tov_pool_zalloc(output_file(), sizeof(tov_link_order_reloc)));
  if (req == nullptr) lk_msg_to_stderr("%P%F: tov_new_link_order failed\n");
  order->u.reloc.p = req;
  req->reloc = static_cast<tov_reloc_code>(r->reloc);
  req->addend = r->addend_value;
  if (r->name != nullptr) {
    order->kind = tov_symbol_reloc_link_order;
    req->u.name = r->name;
  } else {
    order->kind = tov_section_reloc_link_order;
    tov_section *target = r->section;
    if (target != nullptr && target->owner != output_file()) {
      req->addend += target->output_offset;
      target = target->output_section;
    }
    req->u.section = target;
  }
}

void build_padding(stmt_padding *p) {
  tov_section *os = order_target(p->output_section);
  if (os == nullptr) return;
  tov_link_order *order = new_order(os);
  order->kind = tov_data_link_order;
  order->offset = p->output_offset;
  order->size = p->size;
  if (p->fill != nullptr) {
    order->u.data.size = p->fill->size;
    order->u.data.contents = p->fill->data;
  }
}

// ---------------------------------------------------------------------
// Splitting output sections.

bool unsplittable(const char *name) {
  size_t len = strlen(name);
  if (len >= 5 && strncmp(name, ".stab", 5) == 0 && len >= 3 &&
      strcmp(name + len - 3, "str") == 0)
    return true;
  return strcmp(name, "$GDB_STRINGS$") == 0;
}

// The base name of the pieces of a split section: the name without its
// trailing digits (and the '.' before them), cut to five characters for
// the COFF family.
std::string piece_template(const tov_section *s, const tov *output) {
  std::string name = s->name;
  size_t end = name.size();
  while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9') --end;
  if (end != name.size()) {
    name.resize(end);
    if (name.size() > 1 && name.back() == '.') name.pop_back();
  }
  const uint32_t flavour = output->target->flavour;
  if ((flavour == 2 || flavour == 4) && name.size() > 5) {
    if (name.compare(0, 5, ".stab") == 0 || name == "$GDB_SYMBOLS$")
      lk_msg_to_stderr("%F%P: cannot create split section name for %s\n", name.c_str());
    name.resize(5);
  }
  return name;
}

[[noreturn]] void clone_failed() {
  lk_msg_to_stderr("%F%P: clone section failed: %E\n");
  exit_with_cleanup(1);  // not reached: %F ends the run
}

tov_section *clone_section(tov_section *base, tov_section *current, int *counter) {
  tov *output = output_file();
  std::string templ = piece_template(base, output);
  char *unique = tov_get_unique_section_name(output, templ.c_str(), counter);
  if (unique == nullptr) clone_failed();
  size_t len = strlen(unique) + 1;
  auto *name = static_cast<char *>(tov_pool_alloc(output, len));
  if (name == nullptr) {
    free(unique);
    clone_failed();
  }
  memcpy(name, unique, len);
  free(unique);

  tov_section *n = tov_append_section(output, name);
  if (n == nullptr) clone_failed();
  tov_link_hash_entry *h = tov_link_hash_lookup(lk_link_info.hash, name, true, false, false);
  if (h == nullptr) clone_failed();
  h->type = tov_link_hash_defined;
  h->def_section = n;
  h->def_value = 0;

  n->flags = current->flags;
  n->vma = current->vma;
  n->state = (n->state & ~SEC_STATE_USER_SET_VMA) | (current->state & SEC_STATE_USER_SET_VMA);
  n->lma = current->lma;
  n->output_offset = current->output_offset;
  n->alignment_power = current->alignment_power;
  n->size = 0;
  n->reloc_count = 0;
  n->output_section = n;
  if (!output->target->copy_private_section_data(output, current, output, n)) clone_failed();
  return n;
}

void split_one(tov_section *base) {
  tov_link_order *first = base->first_link_order;
  if (first == nullptr) return;
  const bool relocatable = lk_link_info.relocatable;
  const bool lines_stripped =
      lk_link_info.strip == TOV_STRIP_DEBUGGER || lk_link_info.strip == TOV_STRIP_ALL;
  const uint64_t by_reloc = lk_config.split_by_reloc;
  const uint64_t by_file = lk_config.split_by_file;

  tov_section *cur = base;
  uint64_t relocs = 0, lines = 0, size = 0;
  uint32_t shift_total = 0;  // the current piece's start within the base section
  bool piece_has_orders = false;
  int counter = 1;
  tov_link_order *prev = nullptr;

  for (tov_link_order *p = first; p != nullptr; prev = p, p = p->next) {
    // Pieces after the first see their orders at offsets from their own
    // start; bring this one there before it is looked at.
    if (cur != base) {
      p->offset -= shift_total;
      if (p->kind == tov_indirect_link_order) {
        p->u.indirect.section->output_section = cur;
        p->u.indirect.section->output_offset = p->offset;
      }
    }
    uint64_t r = 0, l = 0, z = 0;
    if (p->kind == tov_indirect_link_order) {
      tov_section *in = p->u.indirect.section;
      z = in->size;
      if (!lines_stripped) l = in->lineno_count;
      if (relocatable) r = in->reloc_count;
    } else if (p->kind == tov_section_reloc_link_order ||
               p->kind == tov_symbol_reloc_link_order) {
      if (relocatable) r = 1;
    }

    if (piece_has_orders && !unsplittable(cur->name) &&
        (relocs + r >= by_reloc || lines + l >= by_reloc || size + z >= by_file)) {
      tov_section *n = clone_section(base, cur, &counter);
      const uint32_t shift = p->offset;
      n->first_link_order = p;
      n->last_link_order = cur->last_link_order;
      cur->last_link_order = prev;
      prev->next = nullptr;
      n->size = cur->size - shift;
      cur->size = shift;
      shift_total += shift;
      n->vma = base->vma + shift_total;
      n->lma = base->lma + shift_total;
      p->offset = 0;
      if (p->kind == tov_indirect_link_order) {
        p->u.indirect.section->output_section = n;
        p->u.indirect.section->output_offset = 0;
      }
      cur = n;
      relocs = r;
      lines = l;
      size = z;
      // The loop's `prev->next` walk continues from p: it is the first
      // order of the new piece.
      piece_has_orders = true;
      continue;
    }
    relocs += r;
    lines += l;
    size += z;
    piece_has_orders = true;
  }
}

void split_sections() {
  tov *output = output_file();
  tov_section *last = output->section_last;
  for (tov_section *s = output->sections; s != nullptr; s = s->next) {
    split_one(s);
    if (s == last) break;
  }
}
}  // namespace

void build_link_order(lang_stmt_header *statement) {
  switch (statement->kind) {
    case lang_input_section_kind:
      build_input_section(reinterpret_cast<stmt_input_section *>(statement));
      break;
    case lang_data_kind:
      build_data(reinterpret_cast<stmt_data *>(statement));
      break;
    case lang_reloc_kind:
      build_reloc(reinterpret_cast<stmt_reloc *>(statement));
      break;
    case lang_padding_kind:
      build_padding(reinterpret_cast<stmt_padding *>(statement));
      break;
    default:
      break;
  }
}

void lk_write_output() {
  // The layout process created the output before anything was placed.
  if (output_file() == nullptr) lk_msg_internal_error(kModule, __LINE__);
  tov_set_error(tov_error_no_error);
  lang_walk_all_stmts(build_link_order);
  if (lk_config.split_by_reloc != 0xFFFFFFFFu || lk_config.split_by_file != 0xFFFFFFFFu)
    split_sections();
  tov *output = output_file();
  if (!output->target->final_link(output, &lk_link_info)) {
    if (tov_get_error() != tov_error_no_error) lk_msg_to_stderr("%F%P: final link failed: %E\n");
    exit_with_cleanup(1);
  }
}
