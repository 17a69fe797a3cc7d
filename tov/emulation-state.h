// The part of the emulation's link state that the object-file library
// reads: plain process-wide variables that the emulation's options and
// hooks write (lk/eelf32vemo.h lists the rest of the state).  They live in
// the library so that the library reads them without reaching into the
// linker; a library used without the emulation sees their start values.
#pragma once

// -D/--debug: trace lines on standard output.  0 at start.
extern int vemo_debug;
