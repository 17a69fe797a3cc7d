// Input loading: finding input-file statements again, walking the chain of
// named files and the chain of loaded objects, registering an object with
// the link, loading one input's symbols (an object, an archive, a whole
// archive, or a file that is no object read as a linker script), and the
// walk over the statement tree that opens every input, rescanning archives
// of groups until no new undefined symbol appears.
//
// Callers: the layout process (which opens the inputs), the link callbacks
// (an archive member that the link takes is registered here), the file
// search and the message printer (%I prints an input-file statement).
#pragma once

#include <cstdint>
#include <cstdio>

struct stmt_input_file;
struct lang_stmt_chain;

// Modes of lang_open_inputs; the bits combine.
enum : int {
  LANG_OPEN_NORMAL = 0,
  LANG_OPEN_IN_GROUP = 1,
  LANG_OPEN_RESCAN = 2,
};

// The first statement of lang_input_chain whose local name equals the name
// (file-name comparison); a new search-file statement with the default
// target, in no statement list, when none does.  A real statement not yet
// loaded is loaded first (null when that fails).
stmt_input_file *lang_find_input_file(const char *name);
void lang_walk_input_files(void (*fn)(stmt_input_file *entry));
void lang_walk_loaded_files(void (*fn)(stmt_input_file *entry));
// Takes the statement's object into the link (once per object).
void lang_register_input_object(stmt_input_file *entry);
// Loads the statement's symbols; a file read as a script puts its
// statements into `place` (null: no script is allowed).  Success.
bool load_symbols(stmt_input_file *entry, lang_stmt_chain *place);
// Opens every input of the list (and of its nested lists).
void lang_open_inputs(lang_stmt_chain *list, int mode);

// Archive names whose symbols are not exported (',' and ':' separate).
void lang_add_unexported_archives(const char *text);

// The tail of the link's undefined-symbol list, which tells a group's
// rescan whether the last pass brought new undefined symbols.  Null (the
// default): the tail of the list of `lk_link_info.hash`.
extern const void *(*lang_undefs_tail_hook)();

// %I: the input-file statement as messages show it (installed in the
// message printer's hook at start-up).
void lang_print_input_stmt(FILE *stream, const stmt_input_file *entry);

// Finds the loaded chain's tail again after a caller relinked the chain
// (the layout process splices in what plug-ins added).
void lang_refind_loaded_tail();

// Forgets the loaded chain's tail and the unexported list (start of a run).
void lang_inputs_reset();
