// The part of the emulation's link state that the object-file library
// reads: plain process-wide variables that the emulation's options and
// hooks write (lk/eelf32vemo.h lists the rest of the state).  They live in
// the library so that the library reads them without reaching into the
// linker; a library used without the emulation sees their start values.
// Today that is the -D switch; the state the MIPS final link reads (the
// template and fill requests) belongs here too once that link reads it.
#pragma once

// -D/--debug: trace lines on standard output.  0 at start.
extern int vemo_debug;
