// The linker-script scanner: turns linker scripts, MRI scripts, version
// scripts, dynamic lists and --defsym texts into the tokens of the script
// grammar (lk/lkgram.h).  It is a longest-match scanner with nine states;
// the grammar's actions push and pop states so that each part of the
// language sees its own keyword set.  It reads from a stack of inputs
// (files and in-memory texts), which also serves INCLUDE, and keeps the
// file name and line that script messages and expression nodes record.
//
// Callers: the grammar (state operations, yylex), the file search (pushes
// every script file, and scans a candidate for OUTPUT_FORMAT), the run
// sequence and option parsing (push the built-in script and --defsym
// texts), and the message formatter (%S without a position).
//
// The scanner's own fatal errors (out of memory, buffer overflow, internal
// inconsistency) print their message and end the process with status 2,
// without the linker's exit clean-up.
#pragma once

#include <cstdint>
#include <cstdio>

// Scanner states; the numbers are fixed.
enum lex_state : int {
  LEX_INITIAL = 0,       // before any selection: characters are echoed
  LEX_SCRIPT = 1,        // inside SECTIONS and output sections
  LEX_EXPRESSION = 2,    // expressions
  LEX_SCRIPT_FILE = 3,   // the top level of a linker script
  LEX_DEFSYM = 4,        // a --defsym text
  LEX_MRI = 5,           // an MRI script
  LEX_VERSION_OPEN = 6,  // after VERSION, before its "{"
  LEX_VERSION_TAGS = 7,  // version tags and dependencies
  LEX_VERSION_BODY = 8,  // inside a version node
};

// Maximum number of nested inputs (the top-level one included).
constexpr int kLexMaxIncludeDepth = 10;

// The current line number.
extern unsigned int lk_lineno;
// Which input the next parse reads (1 linker script, 2 MRI script, 3
// version script, 4 dynamic list, 5 --defsym text); read once by the first
// scan after it is set, then cleared.
extern int lk_parser_input;
// Set while an input that was not recognised as an object is read as a
// script: an invalid character then ends the run with "file not
// recognized", and a syntax error first says the file is treated as a
// script.
extern int lk_assumed_script;

// The next token, 0 at the end of the outermost input.
int yylex(void);

// Makes an open script stream the scanner's input (a new level of the
// include stack, starting at line 1); in_sysroot is the "found in the
// system root" bit the input flags carry while it is read.  More than
// kLexMaxIncludeDepth levels end the run with "includes nested too deeply".
void lex_push_script_file(FILE *stream, const char *name, int in_sysroot);
// Makes a copy of an in-memory text the scanner's input, named source_name,
// starting at first_line (the built-in script; each --defsym).
void lex_push_text(const char *text, const char *source_name, unsigned first_line);
// The current input's name.
const char *lex_current_filename(void);

// State operations for the grammar: each enter pushes the current state and
// selects its own; lex_pop_state restores the last pushed one.  The stack
// grows as deep as the grammar nests.
void lex_enter_script(void);
void lex_enter_expression(void);
void lex_enter_script_file(void);
void lex_enter_defsym(void);
void lex_enter_mri(void);
void lex_enter_version_open(void);
void lex_enter_version_tags(void);
void lex_pop_state(void);
// The state in force and the depth of the state stack (for tests and the
// grammar's own checks).
int lex_current_state(void);
int lex_state_depth(void);

// Forgets every input and state: the scanner as at program start.  Used by
// tests and by the fuzz target between runs.
void lex_reset(void);
