// The data-initialisation template `.dinit` and the fill patterns: the
// record format, the rules that decide which section gets which record,
// and the bounded writers of records and fill bytes.
//
// The emulation sizes the template when it lays the link out
// (lk/vemo_dinit.cc) and the MIPS final link writes it once the output's
// contents are final; both walk the template's section lists
// (tov/emulation-state.h) with the predicates below, so the size reserved
// is exactly what the writer needs and the two cannot disagree.  The target
// program's start-up code walks the template: for a 5-byte `.data` at
// 0xA0000010 and a 0x100-byte `.bss` at 0xA0000100 it reads
//
//   10 00 00 a0  05 00 00 00  01 00 00 00  01 02 03 04 05 00 00 00   copy
//   00 01 00 a0  00 01 00 00  00 00 00 00                            clear
//   00 00 00 00                                                      end
//
// and the rest of the reserved size (a multiple of 16) is padding.  Every
// word is little-endian.  With code-in-dinit the code list adds copy
// records and the entry address follows the terminator.
//
// A fill section holds the bytes of one --fill request over one address
// range: a list of values repeated, or units counting up from a value.
#pragma once

#include <cstdint>

#include "tov/emulation-state.h"

struct tov_section;
struct tov_link_info;

enum : uint32_t {
  VEMO_DINIT_CLEAR = 0,          // record kind: clear the bytes
  VEMO_DINIT_COPY = 1,           // record kind: copy the bytes that follow
  VEMO_DINIT_HEADER_BYTES = 12,  // destination, byte count, kind
  VEMO_DINIT_WORD_BYTES = 4,     // the terminator, the entry word
  VEMO_DINIT_SIZE_ALIGN = 16,    // the template's size is a multiple of this
  VEMO_DINIT_PREFILL = 0x11,     // the sizer's fill byte ...
  VEMO_DINIT_PAD = 0x22,         // ... which the writer shifts into the pad byte
};

// Of alloc, load, code, data and has-contents only alloc is set: bss,
// persistent, heap and stack sections.
bool vemo_dinit_is_bss_like(const tov_section *section);

// A section no template walk looks at: none, excluded, a note the linker
// made (the build-id note is written after the template copied the data,
// so a copy would carry zeros), or the linker's .dynbss (the loader's copy
// relocations fill it before start-up).
bool vemo_dinit_passed_over(const tov_section *section);
// A section whose memory the start-up code leaves alone: a persistent bss
// section, or any section marked never-load (NOLOAD).  Checked after
// vemo_dinit_passed_over, before the record tests.
bool vemo_dinit_not_initialised(const tov_section *section);
// The record tests of the data list (a section may pass both: a RAM
// function of the bss form gets a clear record and a copy record) and of
// the code list.  Each answers false for an empty section and for the
// sections of the two tests above.
bool vemo_dinit_needs_clear(const tov_section *section);
bool vemo_dinit_needs_data_copy(const tov_section *section);
// The rest of those two rules, for a section already known to be neither
// passed over nor left uninitialised (a walk that asked those questions
// itself need not have them asked again).
bool vemo_dinit_clear_rule(const tov_section *section);
bool vemo_dinit_data_copy_rule(const tov_section *section);
bool vemo_dinit_needs_code_copy(const tov_section *section);

// Bytes of one copy record of `count` bytes: 12 + count rounded up to 4.
uint64_t vemo_dinit_copy_record_bytes(uint64_t count);
// Bytes the records of one section of the data list, or of the code list,
// take (0 when it gets none).
uint64_t vemo_dinit_data_section_bytes(const tov_section *section);
uint64_t vemo_dinit_code_section_bytes(const tov_section *section);
// After the records: the terminator, and with code-in-dinit the entry word.
uint64_t vemo_dinit_tail_bytes(int code_in_dinit);
// The template's size for `used` bytes of records and tail.
uint64_t vemo_dinit_round_size(uint64_t used);
// The records and tail the lists need (heads and entries without a section
// skipped); the code list only with code_in_dinit.  Either list may be null.
uint64_t vemo_dinit_needed_bytes(const vemo_section_node *data_sections,
                                 const vemo_section_node *code_sections, int code_in_dinit);

// A write position in the template buffer that never passes its end.
struct vemo_dinit_cursor {
  uint8_t *at;
  uint8_t *end;
};
// Each writes only when the whole item fits, and answers whether it did;
// a false answer leaves the cursor where it was.
bool vemo_dinit_put_record(vemo_dinit_cursor *cursor, uint32_t address, uint32_t count,
                           uint32_t kind);
// The bytes of a copy record, then zeros up to a multiple of 4.
bool vemo_dinit_put_contents(vemo_dinit_cursor *cursor, const uint8_t *bytes, uint32_t count);
bool vemo_dinit_put_word(vemo_dinit_cursor *cursor, uint32_t word);

// After the writer copied a section's bytes into the template: the section
// and its output section are no longer loaded (never-load instead of
// load), and the output section's ELF header carries SHF_VEMO_NOLOAD, the
// template's mark.  Nothing for a section without an output section.
void vemo_dinit_mark_copied(tov_section *section);

// ---- the writer's walk ------------------------------------------------------

// Reads the final contents of `count` bytes of an input section, as the
// final link wrote them into the output, into `out`.
typedef bool (*vemo_dinit_read_fn)(tov_section *section, uint8_t *out, uint32_t count,
                                   void *data);

enum vemo_dinit_status : int {
  VEMO_DINIT_DONE = 0,
  VEMO_DINIT_NO_ROOM,      // the records do not fit the size the layout gave
  VEMO_DINIT_UNREADABLE,   // a section's contents could not be read
  VEMO_DINIT_NO_MEMORY,    // no memory for a section's contents
  VEMO_DINIT_NO_ENTRY,     // code-in-dinit, but the entry address is unknown
};
struct vemo_dinit_result {
  vemo_dinit_status status;
  tov_section *section;  // the section of a failure, or null
  uint32_t used;         // bytes of records, terminator and entry word written
};

// Builds the template in `buffer` of `size` bytes (the template section's
// size), holding the bytes read back from the output: every byte is
// shifted left by one (the pre-fill 0x11 becomes the pad 0x22), then the
// records of the data list, with code_in_dinit those of the code list, the
// terminator and the entry word are written from the start.  Sections
// whose output section is missing or absolute (discarded) are passed over.
// Each copied section is marked (vemo_dinit_mark_copied).  `entry` is the
// entry address for the entry word, or null when it is unknown.  Every
// write checks the room left; on a failure the walk stops and says why.
vemo_dinit_result vemo_dinit_build_template(uint8_t *buffer, uint32_t size,
                                            const vemo_section_node *data_sections,
                                            const vemo_section_node *code_sections,
                                            int code_in_dinit, const uint32_t *entry,
                                            vemo_dinit_read_fn read, void *read_data);

// The run address of the link's entry symbol (vemo_entry_name()) when it
// is defined, or weakly defined, in a section that has an output section:
// symbol value + the section's output offset + the output section's
// address.  False otherwise.
bool vemo_dinit_entry_address(tov_link_info *info, uint32_t *address);

// The message of each failure status, for the writer's "Link Error:" line.
// Its one %s: the template's output section (no room), the section
// (unreadable), the entry name or "(none)" (no entry); no memory has none.
const char *vemo_dinit_failure_text(vemo_dinit_status status);

// Header mark of output sections: 0 when no template was made or its data
// list names no section, 1 when it names some but not `name`, 2 when it
// names `name`.  The MIPS header writer marks a covered output section.
int vemo_dinit_output_cover(const char *name);
// The names vemo_dinit_output_cover knows are those of the data list when
// it first asks; the list's builder calls this after rebuilding the list.
void vemo_dinit_forget_names(void);

// ---- fill ----------------------------------------------------------------

// The unit of a counting fill: 1, 2 and 8 as given, any other width 4.
uint32_t vemo_fill_unit_bytes(uint32_t width);
// The bytes of a request at given addresses: end - start + 1 with an end,
// one unit without.  False when the end lies below the start (a bad
// location: the request is dropped, never a wrapped length).
bool vemo_fill_range_length(const vemo_fill_region *region, uint32_t *length);
// The part of a free block of program memory that a fill over unused
// memory takes: from its start rounded up to 4 to its end.  False when
// nothing is left after the rounding (a block shorter than its gap).
bool vemo_fill_block_span(uint32_t start, uint32_t length, uint32_t *fill_start,
                          uint32_t *fill_length);
// Writes the request's bytes into one fill section's buffer of `length`
// bytes.  A value list continues from *position (the place in the list,
// carried from one fill section of the request to the next); a counting
// fill starts at the request's value in every section.
void vemo_fill_write_pattern(const vemo_fill_region *region, uint8_t *buffer, uint32_t length,
                             uint64_t *position);
// Writes one request's patterns into each of its fill sections' contents
// buffers (the section's `contents`, `size` bytes), the value list
// carried from one section to the next, and hands each section to `write`
// (which puts the bytes into the output at the section's place).  Answers
// the first section `write` failed for, or null.
typedef bool (*vemo_fill_write_fn)(tov_section *section, const uint8_t *bytes, uint32_t count,
                                   void *data);
tov_section *vemo_fill_write_region(const vemo_fill_region *region, vemo_fill_write_fn write,
                                    void *data);
