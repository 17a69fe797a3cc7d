// The linker-made inputs of the vemo emulation: the data-initialisation
// template `.dinit` (object "data_init"), the fill sections of --fill
// (objects "fill0", "fill1", ... with sections "fill$.0", "fill$.1", ...)
// and the helpers that make and register such objects (the stack object of
// the after-open processing is made with them too).
//
// The layout process calls vemo_create_data_init_template and, with
// --fill, vemo_create_specific_fill_sections after the commons are placed
// and before the input sections are mapped, so that mapping and the
// allocator place them like any input; the allocator calls
// vemo_create_unused_program_sections as its last step.  The template is
// sized here with the record rules of tov/dinit-layout.h and pre-filled
// with 0x11; the MIPS final link writes the records.  A fill section holds
// its pattern from the start (tov/dinit-layout.h), so any final link
// copies it; the MIPS final link's fill writer puts the same bytes again.
// With -D the sizing traces
//
//   Creating input section ".dinit"
//     .data (data), size = 5 bytes, template += 14 bytes
//     .bss (bss), size = 100 bytes, template += c bytes
#pragma once

#include <cstdint>

struct tov;
struct tov_section;

// The template and fill are made for executables: not for -r, -Ur,
// --shared or -pie links; only for an ELF output, whose final link writes
// them; and only for a device link (lk/vemo_finish.h), whose memory holds
// them and whose start-up code reads the template.
bool vemo_template_applies(void);

void vemo_create_data_init_template(void);
void vemo_create_specific_fill_sections(void);
void vemo_create_unused_program_sections(void);

// Appends an input section for a linker-made object: the given flags plus
// alloc, linker-created and keep, kept for garbage collection, with a local
// symbol of its name.  Null when the library refused the section.
tov_section *vemo_make_linker_section(tov *object, const char *name, uint32_t flags,
                                      uint32_t alignment_power);
// A linker-made object "filename" with one section of that name, written
// and read back: the template's and fill objects' flags unless `flags`
// names the section's exact flags, and `size` bytes.  The section symbols
// are installed.  When it cannot be read back, `unreadable` is printed and
// the link ends.  Not yet registered.
tov *vemo_make_linker_object(const char *filename, const char *section_name, uint32_t flags,
                             uint32_t alignment_power, uint32_t size, const char *unreadable);
// Queues a linker-made input-file statement for the object, registers it
// as an input and adds its symbols (a failure ends the link).
void vemo_register_linker_object(tov *object, const char *filename);

// The data_init and fill objects made so far (tests; start of a run).
extern tov *vemo_dinit_object;
void vemo_dinit_reset(void);
