// The vemo emulation's processing after the inputs are opened: the
// `inputs_opened` hook (emulation slot 4).
//
// Once every input is loaded and its symbols are in the link, the hook
// runs the final smart-io merge, switches the allocator off for shared and
// position-independent links, sizes the build-id note, and then walks the
// loaded objects: "sbrk.o" asks for a heap, `__ext_attr_<section>` symbols
// give their sections extended attributes, heap sections are checked,
// user-memory marker sections define their symbols and record region
// assignments, and every section is sorted into the template's data and
// code lists (a `.rodata` that claims to be data becomes code, with a
// warning).  Last it makes the linker-made stack object.  With -D it
// traces, for instance,
//
//       extended attributes for section .text: 0x1
//   Creating stack of size 10
#pragma once

struct stmt_input_file;
struct tov;
struct tov_section;

void ylkelf32vemo_inputs_opened(void);

// The steps for one input section.  The heap check: a second heap section
// is an error, and so is one whose size differs from vemo_heap_size.
void vemo_check_heap_section(const tov_section *section);
// Sorts the section of `object` (from statement `input`) into the
// template's data or code list, or neither; applies the ".rodata" rule.
// Lists made anew need vemo_open_reset first (it forgets their ends).
void vemo_sort_for_template(stmt_input_file *input, tov *object, tov_section *section);

// Clears what the hook made (start of a run; tests).
void vemo_open_reset(void);
