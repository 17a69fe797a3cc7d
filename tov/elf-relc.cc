// Evaluation of complex-symbol names (see tov/elf-relc.h for the forms).
//
// The evaluator is a recursive descent over the prefix text that keeps the
// end of the text beside the position: every read (an operator, a number,
// a name of a given length, the separator between two operands) first
// checks that it lies before the end, so a name that claims more
// characters than remain, or a text cut short inside an operator, fails
// instead of reading past the symbol name.  Nesting is bounded by a depth
// count, not by the stack.
#include "tov/elf-relc.h"

#include <cstring>
#include <string>

#include "tov/elflink.h"
#include "tov/merge.h"
#include "tov/section.h"

namespace {

struct evaluator {
  const char *end;
  const tov_elf_complex_context *context;
  tov_vma dot;
  bool signed_eval;
};

bool invalid() {
  tov_set_error(tov_error_invalid_operation);
  return false;
}

// strtoul in base 16: stops at the first non-digit, saturates on overflow;
// the value is then taken to the 32 bits of a target address.
tov_vma read_hex(const char **pos, const char *end) {
  uint64_t acc = 0;
  bool saturated = false;
  const char *p = *pos;
  for (; p < end; ++p) {
    char c = *p;
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = unsigned(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = unsigned(c - 'A' + 10);
    else
      break;
    if (acc > (UINT64_MAX >> 4)) saturated = true;
    acc = (acc << 4) | digit;
  }
  *pos = p;
  return saturated ? 0xffffffffu : static_cast<tov_vma>(acc);
}

// The decimal length after 's' or 'S': false (an invalid operation) when
// it is negative or too long for a name.
bool read_length(const char **pos, const char *end, uint32_t *length) {
  const char *p = *pos;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) {
    negative = *p == '-';
    ++p;
  }
  const char *digits = p;
  uint64_t n = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + unsigned(*p - '0');
    if (n + 1 > TOV_ELF_COMPLEX_MAX_TEXT) return false;
  }
  if (p == digits) p = *pos;  // no number: length 0, nothing consumed
  if (negative && n != 0) return false;
  *pos = p;
  *length = static_cast<uint32_t>(n);
  return true;
}

enum op_kind {
  op_neg, op_shl, op_shr, op_eq, op_ne, op_le, op_ge, op_land, op_lor,
  op_not, op_lnot, op_mul, op_div, op_mod, op_xor, op_or, op_and, op_add, op_sub, op_lt, op_gt,
};
struct op_spelling {
  const char *text;
  op_kind kind;
  bool unary;
};
// In the order the text is matched: two-character operators first.
constexpr op_spelling kOperators[] = {
    {"0-", op_neg, true},   {"<<", op_shl, false}, {">>", op_shr, false}, {"==", op_eq, false},
    {"!=", op_ne, false},   {"<=", op_le, false},  {">=", op_ge, false},  {"&&", op_land, false},
    {"||", op_lor, false},  {"~", op_not, true},   {"!", op_lnot, true},  {"*", op_mul, false},
    {"/", op_div, false},   {"%", op_mod, false},  {"^", op_xor, false},  {"|", op_or, false},
    {"&", op_and, false},   {"+", op_add, false},  {"-", op_sub, false},  {"<", op_lt, false},
    {">", op_gt, false},
};

bool apply(op_kind kind, tov_vma a, tov_vma b, bool sgn, tov_vma *out) {
  int32_t sa = static_cast<int32_t>(a), sb = static_cast<int32_t>(b);
  uint32_t shift = b & 31;
  switch (kind) {
    case op_neg: *out = 0u - a; return true;
    case op_not: *out = ~a; return true;
    case op_lnot: *out = a == 0; return true;
    case op_shl: *out = a << shift; return true;
    case op_shr:
      *out = sgn ? static_cast<tov_vma>(sa >> shift) : a >> shift;
      return true;
    case op_eq: *out = a == b; return true;
    case op_ne: *out = a != b; return true;
    case op_le: *out = sgn ? sa <= sb : a <= b; return true;
    case op_ge: *out = sgn ? sa >= sb : a >= b; return true;
    case op_lt: *out = sgn ? sa < sb : a < b; return true;
    case op_gt: *out = sgn ? sa > sb : a > b; return true;
    case op_land: *out = a != 0 && b != 0; return true;
    case op_lor: *out = a != 0 || b != 0; return true;
    case op_mul: *out = a * b; return true;
    case op_div:
    case op_mod:
      // No value can stand for these: the expression fails.
      if (b == 0 || (sgn && sa == INT32_MIN && sb == -1)) return invalid();
      if (kind == op_div)
        *out = sgn ? static_cast<tov_vma>(sa / sb) : a / b;
      else
        *out = sgn ? static_cast<tov_vma>(sa % sb) : a % b;
      return true;
    case op_xor: *out = a ^ b; return true;
    case op_or: *out = a | b; return true;
    case op_and: *out = a & b; return true;
    case op_add: *out = a + b; return true;
    case op_sub: *out = a - b; return true;
  }
  return invalid();
}

bool evaluate(const evaluator &ev, const char **pos, uint32_t depth, tov_vma *out) {
  if (depth > TOV_ELF_COMPLEX_MAX_DEPTH) return invalid();
  const char *p = *pos;
  if (p >= ev.end) return invalid();  // an operand is missing
  char c = *p;
  if (c == '.') {
    *out = ev.dot;
    *pos = p + 1;
    return true;
  }
  if (c == '#') {
    ++p;
    *out = read_hex(&p, ev.end);
    *pos = p;
    return true;
  }
  if (c == 's' || c == 'S') {
    ++p;
    uint32_t length = 0;
    if (!read_length(&p, ev.end, &length)) return invalid();
    ++p;  // the ':' in front of the name, not checked
    // The name must lie inside the text.
    if (p > ev.end || static_cast<uint64_t>(ev.end - p) < length) return invalid();
    std::string name(p, length);
    *pos = p + length;
    bool found;
    tov_section *first = ev.context->output != nullptr ? ev.context->output->sections : nullptr;
    if (c == 'S')
      found = _tov_elf_resolve_section_name(name.c_str(), first, out) ||
              _tov_elf_resolve_symbol_name(name.c_str(), ev.context, out);
    else
      found = _tov_elf_resolve_symbol_name(name.c_str(), ev.context, out) ||
              _tov_elf_resolve_section_name(name.c_str(), first, out);
    if (!found) {
      _tov_error_handler("undefined %s reference in complex symbol: %s",
                         c == 'S' ? "section" : "symbol", name.c_str());
      return false;
    }
    return true;
  }
  size_t left = static_cast<size_t>(ev.end - p);
  for (const op_spelling &op : kOperators) {
    size_t n = std::strlen(op.text);
    if (left < n || std::memcmp(p, op.text, n) != 0) continue;
    p += n;
    if (p < ev.end && *p == ':') ++p;
    tov_vma a = 0, b = 0;
    if (!evaluate(ev, &p, depth + 1, &a)) return false;
    if (!op.unary) {
      if (p >= ev.end) return invalid();  // no separator and no right operand
      ++p;  // the separator, not checked
      if (!evaluate(ev, &p, depth + 1, &b)) return false;
    }
    if (!apply(op.kind, a, b, ev.signed_eval, out)) return false;
    *pos = p;
    return true;
  }
  _tov_error_handler("unknown operator '%c' in complex symbol", c);
  return invalid();
}

}  // namespace

bool _tov_elf_eval_complex_symbol(tov_vma *result, const char **text, const char *end,
                                  const tov_elf_complex_context *context, tov_vma dot,
                                  bool signed_eval) {
  if (text == nullptr || *text == nullptr || end == nullptr || *text >= end ||
      end - *text > static_cast<ptrdiff_t>(TOV_ELF_COMPLEX_MAX_TEXT) || context == nullptr)
    return invalid();
  evaluator ev{end, context, dot, signed_eval};
  return evaluate(ev, text, 0, result);
}

bool tov_elf_eval_complex_name(tov_vma *result, const char *name,
                               const tov_elf_complex_context *context, tov_vma dot,
                               bool signed_eval) {
  if (name == nullptr) return invalid();
  // Never look further than one past the longest accepted text.
  size_t length = strnlen(name, TOV_ELF_COMPLEX_MAX_TEXT + 1);
  if (length == 0 || length > TOV_ELF_COMPLEX_MAX_TEXT) return invalid();
  const char *pos = name;
  return _tov_elf_eval_complex_symbol(result, &pos, name + length, context, dot, signed_eval);
}

bool _tov_elf_resolve_section_name(const char *name, tov_section *first, tov_vma *value) {
  for (tov_section *s = first; s != nullptr; s = s->next)
    if (std::strcmp(s->name, name) == 0) {
      *value = s->vma;
      return true;
    }
  for (tov_section *s = first; s != nullptr; s = s->next) {
    size_t n = std::strlen(s->name);
    if (std::strncmp(s->name, name, n) == 0 && std::strncmp(name + n, ".end", 4) == 0) {
      *value = s->vma + s->size;
      return true;
    }
  }
  return false;
}

namespace {

// Output address of local `value` in `section` of the input (merged
// sections translate the offset first).
tov_vma local_output_address(tov *output, tov_section *section, tov_vma value) {
  if (section == nullptr) return value;
  if (tov_section_content_kind(section) == sec_kind_merge) {
    tov_elf_section_data *d = tov_elf_section_data_of(section);
    if (d != nullptr) value = _tov_merged_section_offset(output, &section, d->sec_info, value);
  }
  tov_vma base = section->output_offset;
  if (section->output_section != nullptr) base += section->output_section->vma;
  return value + base;
}

}  // namespace

bool _tov_elf_resolve_symbol_name(const char *name, const tov_elf_complex_context *context,
                                  tov_vma *value) {
  tov *input = context->input;
  tov_elf_obj_data *data = input != nullptr ? tov_elf_data(input) : nullptr;
  if (data != nullptr && context->local_symbols != nullptr) {
    for (uint32_t i = 0; i < context->local_count; ++i) {
      const tov_elf_internal_symbol *sym = &context->local_symbols[i];
      if (elf_st_bind(sym->st_info) != STB_LOCAL) continue;
      tov_section *sec = context->local_sections != nullptr ? context->local_sections[i] : nullptr;
      const char *candidate = tov_elf_symbol_name_of(input, &data->symtab_hdr, sym, sec);
      if (candidate == nullptr || std::strcmp(candidate, name) != 0) continue;
      *value = local_output_address(context->output, sec, sym->st_value);
      return true;
    }
  }
  if (context->info == nullptr || context->info->hash == nullptr) return false;
  tov_link_hash_entry *h = tov_link_hash_lookup(context->info->hash, name, false, false, true);
  if (h == nullptr ||
      (h->type != tov_link_hash_defined && h->type != tov_link_hash_defweak))
    return false;
  tov_section *sec = h->def_section;
  tov_vma base = 0;
  if (sec != nullptr) {
    base = sec->output_offset;
    if (sec->output_section != nullptr) base += sec->output_section->vma;
  }
  *value = h->def_value + base;
  return true;
}

bool tov_elf_apply_complex_value(tov_elf_internal_symbol *local, tov_link_hash_entry *entry,
                                 tov_vma value) {
  if (local != nullptr && elf_st_bind(local->st_info) == STB_LOCAL) {
    local->st_shndx = SHN_ABS;
    local->st_value = value;
    return true;
  }
  while (entry != nullptr && (entry->type == tov_link_hash_indirect ||
                              entry->type == tov_link_hash_warning))
    entry = entry->link;
  if (entry == nullptr) {
    tov_set_error(tov_error_bad_value);
    return false;
  }
  entry->type = tov_link_hash_defined;
  entry->def_section = &tov_abs_section;
  entry->def_value = value;
  return true;
}
