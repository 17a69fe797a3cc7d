// The `.eh_frame_hdr` section of the vemo emulation, made after the inputs
// are opened (see lk/vemo_eh_frame_hdr.cc).
#pragma once

// Classifies the inputs by their frame tables, sets the link's header
// form and makes the `.eh_frame_hdr` section that the library sizes and
// writes (tov/elf-eh-frame.h).  Nothing for a relocatable link, a link in
// the traditional format or one without an ELF link table.
void vemo_prepare_eh_frame_hdr(void);
