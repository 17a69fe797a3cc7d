// Object attributes: reading `.gnu.attributes` sections into a file's two
// vendor tables, setting and copying attributes, the compatibility check
// of tag 32, and the size and bytes of an output's attribute section.
//
// The reader is called by the ELF section reader for every attribute
// section header; the MIPS flag merge copies an output's first input and
// merges the rest; the ELF final link sizes and writes the output's
// section.  Every read goes through a bounded view of the section's bytes:
// lengths are clipped to what holds them, numbers and strings must end
// inside their sub-subsection, and a fault ends the reading of that
// section with a warning (the attributes read before it stay).
#include "tov/elf-attrs.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

#include "tov/bytes.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"

namespace {

const char kModule[] = "tov/elf-attrs";
const char kGnuVendor[] = "gnu";

// The tables of an ELF descriptor, or null.
tov_elf_obj_data *attr_data(const tov *file) {
  if (!tov_is_elf(file) || file->private_data == nullptr) return nullptr;
  return tov_elf_data(file);
}

// The records every known tag has before a file's table is made.
constexpr tov_elf_obj_attribute kNoKnownAttrs[TOV_OBJ_ATTR_VENDORS][TOV_OBJ_ATTR_KNOWN] = {};

bool big_endian(const tov *file) { return file->target->data_byte_order == TOV_ENDIAN_BIG; }

// The vendor's name, or null when the backend names no processor vendor.
const char *vendor_name(const tov *file, int vendor) {
  if (vendor == TOV_OBJ_ATTR_GNU) return kGnuVendor;
  const tov_elf_backend *b = tov_elf_backend_of(file);
  return b != nullptr ? b->attr_vendor_name : nullptr;
}

uint32_t uleb128_size(uint64_t value) {
  uint32_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

char *pool_string(tov *file, const char *text) {
  size_t n = std::strlen(text);
  char *copy = static_cast<char *>(tov_pool_alloc(file, n + 1));
  if (copy != nullptr) std::memcpy(copy, text, n + 1);
  return copy;
}

// Merges a run of nodes sorted by tag into the vendor's list; on equal
// tags the nodes already in the list stay first.  Linear in both lengths,
// so reading or copying many high tags is never quadratic.
void merge_into_list(tov_elf_obj_data *d, int vendor,
                     const std::vector<tov_elf_obj_attribute_list *> &sorted) {
  tov_elf_obj_attribute_list **link = &d->other_obj_attributes[vendor];
  for (tov_elf_obj_attribute_list *node : sorted) {
    while (*link != nullptr && (*link)->tag <= node->tag) link = &(*link)->next;
    node->next = *link;
    *link = node;
    link = &node->next;
  }
}

tov_elf_obj_attribute_list *new_list_node(tov *file, uint32_t tag) {
  auto *node = static_cast<tov_elf_obj_attribute_list *>(
      tov_pool_zalloc(file, sizeof(tov_elf_obj_attribute_list)));
  if (node != nullptr) node->tag = tag;
  return node;
}

// Fills a record by its tag's argument type; a null text of a string type
// leaves the text null.
bool fill_record(tov *file, tov_elf_obj_attribute *a, int type, uint32_t number,
                 const char *text) {
  a->type = type;
  if (type & TOV_ATTR_TYPE_INT) a->i = number;
  if ((type & TOV_ATTR_TYPE_STR) && text != nullptr) {
    a->s = pool_string(file, text);
    if (a->s == nullptr) return false;
  }
  return true;
}

// The setters store what they are given; the type comes from the tag.
bool set_attr(tov *file, int vendor, uint32_t tag, bool has_number, uint32_t number,
              const char *text) {
  if (attr_data(file) == nullptr || vendor < 0 || vendor >= TOV_OBJ_ATTR_VENDORS) {
    tov_set_error(tov_error_bad_value);
    return false;
  }
  tov_elf_obj_attribute *a = tag < TOV_OBJ_ATTR_KNOWN
                                 ? tov_elf_known_obj_attr_for_write(file, vendor, tag)
                                 : _tov_elf_attr_list_insert(file, vendor, tag);
  if (a == nullptr) return false;
  a->type = _tov_elf_obj_attrs_arg_type(file, vendor, tag);
  if (has_number) a->i = number;
  if (text != nullptr) {
    a->s = pool_string(file, text);
    if (a->s == nullptr) return false;
  }
  return true;
}

// An attribute is written unless every part it has is empty and it lacks
// the always-written bit.
bool needs_writing(const tov_elf_obj_attribute &a) {
  if ((a.type & TOV_ATTR_TYPE_INT) && a.i != 0) return true;
  if ((a.type & TOV_ATTR_TYPE_STR) && a.s != nullptr && a.s[0] != '\0') return true;
  return (a.type & TOV_ATTR_TYPE_NO_DEFAULT) != 0;
}

uint64_t encoded_size(uint32_t tag, const tov_elf_obj_attribute &a) {
  uint64_t n = uleb128_size(tag);
  if (a.type & TOV_ATTR_TYPE_INT) n += uleb128_size(a.i);
  if (a.type & TOV_ATTR_TYPE_STR) n += (a.s != nullptr ? std::strlen(a.s) : 0) + 1;
  return n;
}

// The tag written at known position `position` (4-70).
uint32_t known_tag_at(const tov *file, int position) {
  const tov_elf_backend *b = tov_elf_backend_of(file);
  if (b == nullptr || b->attr_order == nullptr) return static_cast<uint32_t>(position);
  return static_cast<uint32_t>(b->attr_order(position));
}

uint64_t vendor_attr_size(const tov *file, int vendor) {
  const char *name = vendor_name(file, vendor);
  if (name == nullptr) return 0;
  const tov_elf_obj_data *d = tov_elf_data(file);
  uint64_t sum = 0;
  for (uint32_t tag = 4; tag < TOV_OBJ_ATTR_KNOWN; ++tag) {
    const tov_elf_obj_attribute &a = tov_elf_known_obj_attr(d, vendor, tag);
    if (needs_writing(a)) sum += encoded_size(tag, a);
  }
  for (const tov_elf_obj_attribute_list *l = d->other_obj_attributes[vendor]; l; l = l->next)
    if (needs_writing(l->attr)) sum += encoded_size(l->tag, l->attr);
  if (sum == 0 && vendor == TOV_OBJ_ATTR_GNU) return 0;
  // 4 length bytes, the name and its terminator, the scope byte and the
  // 4 size bytes of the one file-scope sub-subsection.
  return sum + 10 + std::strlen(name);
}

uint64_t section_size(const tov *file) {
  uint64_t total = vendor_attr_size(file, TOV_OBJ_ATTR_PROC) +
                   vendor_attr_size(file, TOV_OBJ_ATTR_GNU);
  return total != 0 ? total + 1 : 0;
}

// A bounded writer: never passes the end of its buffer, and remembers
// whether it had to stop.
struct attr_writer {
  uint8_t *p;
  uint64_t size;
  uint64_t at = 0;
  bool overflow = false;

  void byte(uint8_t b) {
    if (at < size) p[at] = b;
    else overflow = true;
    ++at;
  }
  void uleb(uint64_t v) {
    do {
      uint8_t b = v & 0x7f;
      v >>= 7;
      byte(v != 0 ? b | 0x80 : b);
    } while (v != 0);
  }
  void word(const tov *file, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      byte(static_cast<uint8_t>(v >> (big_endian(file) ? 24 - 8 * i : 8 * i)));
  }
  void text(const char *s) {
    for (; s != nullptr && *s != '\0'; ++s) byte(static_cast<uint8_t>(*s));
    byte(0);
  }
  void attribute(uint32_t tag, const tov_elf_obj_attribute &a) {
    uleb(tag);
    if (a.type & TOV_ATTR_TYPE_INT) uleb(a.i);
    if (a.type & TOV_ATTR_TYPE_STR) text(a.s);
  }
};

// Reading one section: the view and the position of the first fault.
struct attr_reader {
  tov *file;
  tov_section *section;
  tov_bytes view;
  bool big;

  bool fault(uint64_t offset, const char *what) {
    if (!first_report()) return false;
    _tov_error_handler("%B: warning: attribute section `%A' is corrupt at offset 0x%lx: %s; "
                       "the rest of it is ignored",
                       file, section, static_cast<unsigned long>(offset), what);
    return false;
  }

  // Format recognition may read a file's sections again for the target
  // that wins: a section's fault is reported once per descriptor.
  bool first_report() {
    static uint32_t last_id = 0;
    static std::set<tov_file_ptr> reported;
    if (last_id != file->id) {
      last_id = file->id;
      reported.clear();
    }
    tov_file_ptr where = section != nullptr ? section->filepos : 0;
    return reported.insert(where).second;
  }

  // The attributes of one file-scope sub-subsection, [at, end).
  bool read_attributes(int vendor, uint64_t at, uint64_t end,
                       std::vector<tov_elf_obj_attribute_list *> *high) {
    tov_bytes scope;
    view.sub(0, end, &scope);  // end lies inside the view
    while (at < end) {
      uint64_t tag, number = 0;
      size_t n;
      if (!scope.uleb128(at, &tag, &n)) return fault(at, "tag runs past its sub-subsection");
      if (tag > UINT32_MAX) return fault(at, "tag of 2^32 or more");
      at += n;
      int type = _tov_elf_obj_attrs_arg_type(file, vendor, static_cast<uint32_t>(tag));
      if ((type & (TOV_ATTR_TYPE_INT | TOV_ATTR_TYPE_STR)) == 0)
        TOV_ABORT(kModule, "_tov_elf_parse_attributes");
      if (type & TOV_ATTR_TYPE_INT) {
        if (!scope.uleb128(at, &number, &n))
          return fault(at, "number runs past its sub-subsection");
        at += n;
      }
      std::string_view text;
      if (type & TOV_ATTR_TYPE_STR) {
        if (!scope.cstring(at, &text))
          return fault(at, "string without its terminator");
        at += text.size() + 1;
      }
      // The string lies in the section's buffer with its terminator.
      const char *s = (type & TOV_ATTR_TYPE_STR) ? text.data() : nullptr;
      uint32_t t = static_cast<uint32_t>(tag);
      if (t < TOV_OBJ_ATTR_KNOWN) {
        tov_elf_obj_attribute *a = tov_elf_known_obj_attr_for_write(file, vendor, t);
        if (a == nullptr || !fill_record(file, a, type, static_cast<uint32_t>(number), s))
          return false;
      } else {
        tov_elf_obj_attribute_list *node = new_list_node(file, t);
        if (node == nullptr ||
            !fill_record(file, &node->attr, type, static_cast<uint32_t>(number), s))
          return false;
        high->push_back(node);
      }
    }
    return true;
  }

  // One vendor subsection, [at, end), after its name.
  bool read_vendor(int vendor, uint64_t at, uint64_t end,
                   std::vector<tov_elf_obj_attribute_list *> *high) {
    while (at < end) {
      tov_bytes rest;
      view.sub(0, end, &rest);
      uint64_t scope, start = at;
      size_t n;
      if (!rest.uleb128(at, &scope, &n)) return fault(at, "scope tag runs past its subsection");
      uint32_t size;
      if (!rest.u32(at + n, big, &size)) return fault(at, "scope size runs past its subsection");
      uint64_t limit = std::min<uint64_t>(size, end - start);
      if (limit < n + 4) return fault(at, "scope size smaller than its header");
      if (scope == Tag_File && !read_attributes(vendor, start + n + 4, start + limit, high))
        return false;
      at = start + limit;
    }
    return true;
  }

  void read() {
    uint8_t format;
    if (!view.u8(0, &format) || format != 'A') return;
    std::vector<tov_elf_obj_attribute_list *> high[TOV_OBJ_ATTR_VENDORS];
    uint64_t at = 1;
    while (at < view.size()) {
      uint32_t length;
      if (!view.u32(at, big, &length)) {
        fault(at, "subsection length runs past the end");
        break;
      }
      uint64_t limit = std::min<uint64_t>(length, view.size() - at);
      tov_bytes sub;
      std::string_view name;
      if (limit < 4 || !view.sub(at, limit, &sub) || !sub.cstring(4, &name)) {
        fault(at, limit < 4 ? "subsection length smaller than its header"
                            : "vendor name without its terminator");
        break;
      }
      int vendor = -1;
      const char *proc = vendor_name(file, TOV_OBJ_ATTR_PROC);
      if (proc != nullptr && name == proc) vendor = TOV_OBJ_ATTR_PROC;
      else if (name == kGnuVendor) vendor = TOV_OBJ_ATTR_GNU;
      if (vendor >= 0 && !read_vendor(vendor, at + 4 + name.size() + 1, at + limit, &high[vendor]))
        break;
      at += limit;
    }
    // Tags above 70 join each list in tag order, after equal tags of an
    // earlier attribute section of the same file.
    for (int v = 0; v < TOV_OBJ_ATTR_VENDORS; ++v) {
      std::stable_sort(high[v].begin(), high[v].end(),
                       [](const tov_elf_obj_attribute_list *a,
                          const tov_elf_obj_attribute_list *b) { return a->tag < b->tag; });
      merge_into_list(tov_elf_data(file), v, high[v]);
    }
  }
};

}  // namespace

int _tov_elf_obj_attrs_arg_type(tov *file, int vendor, uint32_t tag) {
  if (vendor == TOV_OBJ_ATTR_PROC) {
    const tov_elf_backend *b = tov_elf_backend_of(file);
    // The hook takes a signed tag: a tag of 2^31 or more goes in as the
    // largest one, so it can never look like a known tag.
    if (b != nullptr && b->attr_arg_type != nullptr)
      return b->attr_arg_type(tag > INT_MAX ? INT_MAX : static_cast<int>(tag));
  } else if (vendor != TOV_OBJ_ATTR_GNU) {
    TOV_ABORT(kModule, "_tov_elf_obj_attrs_arg_type");
  }
  if (tag == Tag_compatibility) return TOV_ATTR_TYPE_INT | TOV_ATTR_TYPE_STR;
  return (tag & 1) != 0 ? TOV_ATTR_TYPE_STR : TOV_ATTR_TYPE_INT;
}

void _tov_elf_parse_attributes(tov *file, tov_elf_internal_section_header *hdr) {
  if (attr_data(file) == nullptr || hdr == nullptr || hdr->section == nullptr) return;
  uint8_t *contents = nullptr;
  if (!tov_read_section_contents_alloc(file, hdr->section, &contents)) {
    free(contents);
    return;
  }
  _tov_elf_parse_attribute_contents(file, hdr->section, contents, hdr->section->size);
  free(contents);
}

void _tov_elf_parse_attribute_contents(tov *file, tov_section *section, const uint8_t *bytes,
                                       size_t size) {
  if (attr_data(file) == nullptr) return;
  attr_reader reader{file, section, tov_bytes(bytes, size), big_endian(file)};
  reader.read();
}

tov_elf_obj_attribute *_tov_elf_attr_list_insert(tov *file, int vendor, uint32_t tag) {
  tov_elf_obj_data *d = attr_data(file);
  if (d == nullptr || vendor < 0 || vendor >= TOV_OBJ_ATTR_VENDORS) return nullptr;
  tov_elf_obj_attribute_list *node = new_list_node(file, tag);
  if (node == nullptr) return nullptr;
  merge_into_list(d, vendor, {node});
  return &node->attr;
}

bool tov_elf_set_attr_int(tov *file, int vendor, uint32_t tag, uint32_t number) {
  return set_attr(file, vendor, tag, true, number, nullptr);
}

bool tov_elf_set_attr_string(tov *file, int vendor, uint32_t tag, const char *text) {
  return set_attr(file, vendor, tag, false, 0, text);
}

bool tov_elf_set_attr_int_string(tov *file, int vendor, uint32_t tag, uint32_t number,
                                 const char *text) {
  return set_attr(file, vendor, tag, true, number, text);
}

const tov_elf_obj_attribute &tov_elf_known_obj_attr(const tov_elf_obj_data *d, int vendor,
                                                    uint32_t tag) {
  return d->known_obj_attributes != nullptr ? d->known_obj_attributes[vendor][tag]
                                            : kNoKnownAttrs[vendor][tag];
}

tov_elf_obj_attribute *tov_elf_known_obj_attr_for_write(tov *file, int vendor, uint32_t tag) {
  tov_elf_obj_data *d = tov_elf_data(file);
  if (d->known_obj_attributes == nullptr) {
    d->known_obj_attributes = static_cast<tov_elf_obj_attribute(*)[TOV_OBJ_ATTR_KNOWN]>(
        tov_pool_zalloc(file, sizeof(kNoKnownAttrs)));
    if (d->known_obj_attributes == nullptr) return nullptr;
  }
  return &d->known_obj_attributes[vendor][tag];
}

uint32_t tov_elf_get_obj_attr_int(const tov *file, int vendor, uint32_t tag) {
  const tov_elf_obj_data *d = attr_data(file);
  if (d == nullptr || vendor < 0 || vendor >= TOV_OBJ_ATTR_VENDORS) return 0;
  if (tag < TOV_OBJ_ATTR_KNOWN) return tov_elf_known_obj_attr(d, vendor, tag).i;
  for (const tov_elf_obj_attribute_list *l = d->other_obj_attributes[vendor]; l; l = l->next)
    if (l->tag == tag) return l->attr.i;
  return 0;
}

bool tov_elf_obj_attrs_set_up(const tov *output) {
  const tov_elf_obj_data *d = attr_data(output);
  return d != nullptr && tov_elf_known_obj_attr(d, TOV_OBJ_ATTR_PROC, Tag_NULL).i != 0;
}

void tov_elf_mark_obj_attrs_set_up(tov *output) {
  if (attr_data(output) == nullptr) return;
  if (tov_elf_obj_attribute *a = tov_elf_known_obj_attr_for_write(output, TOV_OBJ_ATTR_PROC, Tag_NULL))
    a->i = 1;
}

tov_size_type tov_elf_obj_attr_section_size(tov *output) {
  if (attr_data(output) == nullptr) return 0;
  uint64_t size = section_size(output);
  // Attributes come from inputs that fit in memory; a section past 4 GiB
  // cannot be written and is reported as nothing to write.
  TOV_ASSERT(kModule, size <= UINT32_MAX);
  return size <= UINT32_MAX ? static_cast<tov_size_type>(size) : 0;
}

bool tov_elf_set_obj_attr_contents(tov *output, uint8_t *buffer, tov_size_type size) {
  if (attr_data(output) == nullptr || buffer == nullptr || size != section_size(output)) {
    tov_set_error(tov_error_bad_value);
    return false;
  }
  const tov_elf_obj_data *d = tov_elf_data(output);
  attr_writer w{buffer, size};
  w.byte('A');
  for (int vendor = 0; vendor < TOV_OBJ_ATTR_VENDORS; ++vendor) {
    uint64_t vsize = vendor_attr_size(output, vendor);
    if (vsize == 0) continue;
    const char *name = vendor_name(output, vendor);
    w.word(output, static_cast<uint32_t>(vsize));
    w.text(name);
    w.byte(Tag_File);
    w.word(output, static_cast<uint32_t>(vsize - 4 - (std::strlen(name) + 1)));
    for (int position = 4; position < TOV_OBJ_ATTR_KNOWN; ++position) {
      uint32_t tag = known_tag_at(output, position);
      if (tag >= TOV_OBJ_ATTR_KNOWN) continue;
      const tov_elf_obj_attribute &a = tov_elf_known_obj_attr(d, vendor, tag);
      if (needs_writing(a)) w.attribute(tag, a);
    }
    for (const tov_elf_obj_attribute_list *l = d->other_obj_attributes[vendor]; l; l = l->next)
      if (needs_writing(l->attr)) w.attribute(l->tag, l->attr);
  }
  if (w.overflow || w.at != size) {
    tov_set_error(tov_error_bad_value);
    return false;
  }
  return true;
}

bool _tov_elf_copy_obj_attributes(tov *input, tov *output) {
  const tov_elf_obj_data *in = attr_data(input);
  tov_elf_obj_data *out = attr_data(output);
  if (in == nullptr || out == nullptr) return true;
  // Zero records copied onto an output without a table change nothing.
  const bool copy_known = in->known_obj_attributes != nullptr || out->known_obj_attributes != nullptr;
  if (copy_known && tov_elf_known_obj_attr_for_write(output, 0, 0) == nullptr) return false;
  for (int vendor = 0; vendor < TOV_OBJ_ATTR_VENDORS; ++vendor) {
    for (uint32_t tag = 2; copy_known && tag < TOV_OBJ_ATTR_KNOWN; ++tag) {
      const tov_elf_obj_attribute &from = tov_elf_known_obj_attr(in, vendor, tag);
      tov_elf_obj_attribute &to = out->known_obj_attributes[vendor][tag];
      to.type = from.type;
      to.i = from.i;
      if (from.s != nullptr && from.s[0] != '\0') {
        to.s = pool_string(output, from.s);
        if (to.s == nullptr) return false;
      }
    }
    // The input's list is sorted: copy it whole and merge once.
    std::vector<tov_elf_obj_attribute_list *> copies;
    for (const tov_elf_obj_attribute_list *l = in->other_obj_attributes[vendor]; l; l = l->next) {
      int kind = l->attr.type & (TOV_ATTR_TYPE_INT | TOV_ATTR_TYPE_STR);
      if (kind == 0) TOV_ABORT(kModule, "_tov_elf_copy_obj_attributes");
      tov_elf_obj_attribute_list *node = new_list_node(output, l->tag);
      if (node == nullptr ||
          !fill_record(output, &node->attr, _tov_elf_obj_attrs_arg_type(output, vendor, l->tag),
                       (kind & TOV_ATTR_TYPE_INT) ? l->attr.i : 0,
                       (kind & TOV_ATTR_TYPE_STR) ? l->attr.s : nullptr))
        return false;
      copies.push_back(node);
    }
    merge_into_list(out, vendor, copies);
  }
  return true;
}

bool _tov_elf_merge_attr_compatibility(tov *input, tov *output) {
  const tov_elf_obj_data *in = attr_data(input);
  const tov_elf_obj_data *out = attr_data(output);
  if (in == nullptr || out == nullptr) return true;
  for (int vendor = 0; vendor < TOV_OBJ_ATTR_VENDORS; ++vendor) {
    const tov_elf_obj_attribute &ia = tov_elf_known_obj_attr(in, vendor, Tag_compatibility);
    const tov_elf_obj_attribute &oa = tov_elf_known_obj_attr(out, vendor, Tag_compatibility);
    const char *is = ia.s != nullptr ? ia.s : "";
    const char *os = oa.s != nullptr ? oa.s : "";
    if (ia.i != 0 && std::strcmp(is, kGnuVendor) != 0) {
      _tov_error_handler(
          "error: %B: Object has vendor-specific contents that must be processed by the '%s' "
          "toolchain",
          input, is);
      return false;
    }
    if (ia.i != oa.i || (ia.i != 0 && std::strcmp(is, os) != 0)) {
      _tov_error_handler("error: %B: Object tag '%d, %s' is incompatible with tag '%d, %s'",
                         input, static_cast<int>(ia.i), is, static_cast<int>(oa.i), os);
      return false;
    }
  }
  return true;
}
