// Object attributes: the `.gnu.attributes` section (SHT_GNU_ATTRIBUTES).
//
// Objects record properties that must agree across a link (the MIPS
// floating-point ABI, a compatibility requirement) in an attribute section.
// The section reader (called for every attribute section header an ELF
// input has) fills two vendor tables of the file's ELF data: vendor 0 is
// the processor vendor, named by the backend's `attr_vendor_name` (no
// backend of this system names one, so it is never read or written), and
// vendor 1 is "gnu".  Tags 0-70 live in a fixed array per vendor, higher
// tags in a list sorted by tag.  The MIPS flag merge copies and merges the
// tables into the output, the emulation's floating-point filter reads them
// from archive members, and the ELF final link sizes and writes the
// output's section.  One "gnu" attribute, tag 4 = 2, is written as
//
//   41 0f000000 676e7500 01 07000000 04 02
//   'A' length  "gnu"    file size   tag value
#pragma once

#include <cstddef>
#include <cstdint>

#include "tov/elf.h"
#include "tov/tov.h"

enum : int {
  TOV_OBJ_ATTR_PROC = 0,  // the processor vendor
  TOV_OBJ_ATTR_GNU = 1,   // "gnu"
};

// Tags with a meaning of their own.
enum : uint32_t {
  Tag_NULL = 0,  // vendor 0's number marks an output's attributes as set up
  Tag_File = 1,
  Tag_Section = 2,
  Tag_Symbol = 3,
  Tag_compatibility = 32,
  Tag_GNU_MIPS_ABI_FP = 4,  // vendor "gnu": the MIPS floating-point ABI
};

// Type bits of an attribute record.
enum : int {
  TOV_ATTR_TYPE_INT = 1,         // has a number
  TOV_ATTR_TYPE_STR = 2,         // has a string
  TOV_ATTR_TYPE_NO_DEFAULT = 4,  // written even when empty
};

// One attribute of a tag above 70.  Tags are held unsigned: every tag a
// file can name sorts above the known ones.
struct tov_elf_obj_attribute_list {
  tov_elf_obj_attribute_list *next;
  uint32_t tag;
  tov_elf_obj_attribute attr;
};

// The argument type of a tag (TOV_ATTR_TYPE_* bits).
int _tov_elf_obj_attrs_arg_type(tov *file, int vendor, uint32_t tag);

// Reads one attribute section of an input into its tables.  Never fails
// the caller: an unreadable section is ignored, and a malformed one is read
// up to the fault, with a warning naming the section and offset.
void _tov_elf_parse_attributes(tov *file, tov_elf_internal_section_header *hdr);
// The same over bytes already read; `section` names the section in the
// warning.
void _tov_elf_parse_attribute_contents(tov *file, tov_section *section, const uint8_t *bytes,
                                       size_t size);

// Bytes of the output's attribute section; 0 when nothing needs writing.
tov_size_type tov_elf_obj_attr_section_size(tov *output);
// Writes the output's attribute section into `buffer` of `size` bytes (the
// size above).  FALSE with "Bad value" when `size` is not that size; the
// buffer is never written past `size`.
bool tov_elf_set_obj_attr_contents(tov *output, uint8_t *buffer, tov_size_type size);

// Copies the input's attributes into the output (tags 2 and up of both
// vendors).  FALSE when memory runs out.
bool _tov_elf_copy_obj_attributes(tov *input, tov *output);

// Set one attribute: the known record for tags 0-70, a new list record
// (after existing records of the same tag) above.  The type becomes the
// tag's argument type; texts are copied into the descriptor's arena.
// FALSE when the descriptor has no ELF data or memory runs out.
bool tov_elf_set_attr_int(tov *file, int vendor, uint32_t tag, uint32_t number);
bool tov_elf_set_attr_string(tov *file, int vendor, uint32_t tag, const char *text);
bool tov_elf_set_attr_int_string(tov *file, int vendor, uint32_t tag, uint32_t number,
                                 const char *text);
tov_elf_obj_attribute *_tov_elf_attr_list_insert(tov *file, int vendor, uint32_t tag);

// The record of a known tag (below TOV_OBJ_ATTR_KNOWN) of a vendor.  The
// reader gets a zero record while the file's table is not made; the
// writer makes the table in the descriptor's arena (null when memory runs
// out).  `d` and `file` have ELF data, vendor and tag are in range.
const tov_elf_obj_attribute &tov_elf_known_obj_attr(const tov_elf_obj_data *d, int vendor,
                                                    uint32_t tag);
tov_elf_obj_attribute *tov_elf_known_obj_attr_for_write(tov *file, int vendor, uint32_t tag);

// The number of an attribute (0 when absent or the file has no ELF data).
uint32_t tov_elf_get_obj_attr_int(const tov *file, int vendor, uint32_t tag);
// The file's MIPS floating-point ABI (tag 4 of "gnu"): 0 unspecified, 1
// and 2 the two hardware kinds, 3 soft float, 4 64-bit FPU; higher values
// are unknown.
inline uint32_t tov_elf_mips_fp_abi(const tov *file) {
  return tov_elf_get_obj_attr_int(file, TOV_OBJ_ATTR_GNU, Tag_GNU_MIPS_ABI_FP);
}
// The mark that an output's attributes are set up (copied from its first
// input): the number of vendor 0's tag 0.
bool tov_elf_obj_attrs_set_up(const tov *output);
void tov_elf_mark_obj_attrs_set_up(tov *output);

// The generic merge check of tag 32 (compatibility), vendor 0 then "gnu":
// FALSE after an error message when the input cannot join the output.
bool _tov_elf_merge_attr_compatibility(tov *input, tov *output);
