// The sets of symbol names that three options hand to the object-file
// library: --trace-symbol (-y) fills the notice set, whose symbols the
// library reports as it meets their references and definitions; --wrap
// fills the wrap set, whose references the library redirects to
// "__wrap_<name>"; --retain-symbols-file fills the keep set, the only
// global symbols that the output's symbol table keeps.
//
// Each set is a string hash table of the library (tov/hash.h) with plain
// entries; only membership matters.  The sets hang off lk_link_info, where
// the library finds them.  The option parser calls these operations.
#pragma once

// Adds a copy of the name to the trace-symbol (notice) set, creating the
// set on first use.
void add_trace_symbol(const char *name);

// Adds a copy of the name to the wrap set, creating the set on first use.
void add_wrap_symbol(const char *name);

// Builds the keep set from the white-space separated names of the file and
// makes the link keep only those symbols (strip setting "some").  A file
// that cannot be opened marks the link failed and changes nothing else.
void read_retain_symbols_file(const char *file_name);
