%{
// The linker-script grammar and its actions (see lk/lkgram.h).
//
// The actions build expression trees and call the layout engine's
// builders; they also switch the scanner's states.  The parser reads a
// lookahead token only when its state needs one and otherwise reduces at
// once, so an action inside a rule runs before the next token is scanned,
// while an action at the end of a construct that first has to see the
// following token runs after that token was scanned in the construct's own
// state (the ";" after an expression is scanned as part of the expression).
// The only two places where a switch comes after a lookahead are the token
// after an output section's name (it tells a section from an assignment)
// and VERSION, read before the switch to the version-script states.

#include "lk/lkgram.h"

#include <cstdlib>
#include <cstring>

#include "lk/config.h"
#include "lk/emul.h"
#include "lk/lkexp.h"
#include "lk/lkfile.h"
#include "lk/lkplace.h"
#include "lk/lklang.h"
#include "lk/lklex.h"
#include "lk/messages.h"
#include "lk/mri.h"
#include "support/alloc.h"

lk_parse_context_stack lk_parse_context;
lang_region *lk_current_region;
int lk_current_section_type;
int lk_in_keep;
const char *lk_version_lang;
int constructors_by_name;

namespace {

void yyerror(const char *message) { lk_script_syntax_error(message); }

// The node of the last bare name that an expression was made of, so that
// a program-header type can tell a bare name (also in parentheses) from
// any other expression without looking into the node.
lk_expr *last_bare_name_node;
const char *last_bare_name;

lk_expr *phdr_type_value(lk_expr *type);
lk_phdr_qualifiers phdr_qualifier(const char *word, lk_expr *value, lk_phdr_qualifiers rest);

template <typename T> T *new_record() {
  return static_cast<T *>(checked_calloc(1, sizeof(T)));
}

lk_file_spec *copy_filespec(const lk_file_spec &filespec) {
  lk_file_spec *copy = new_record<lk_file_spec>();
  *copy = filespec;
  return copy;
}

lk_file_spec make_filespec(const char *name, lk_name_list *exclude, lang_sort_kind sorted) {
  return lk_file_spec{name, exclude, sorted, nullptr};
}

void queue_input(const char *name, int kind) { lang_queue_input_file(name, kind, nullptr); }

// AS_NEEDED ( ... ): the as-needed bit is set for the inner list and the
// earlier value put back after it.
int begin_as_needed() {
  int saved = (lang_current_input_flags & LANG_INPUT_AS_NEEDED) != 0;
  lang_current_input_flags |= LANG_INPUT_AS_NEEDED;
  return saved;
}
void end_as_needed(int saved) {
  if (saved)
    lang_current_input_flags |= LANG_INPUT_AS_NEEDED;
  else
    lang_current_input_flags &= ~static_cast<uint32_t>(LANG_INPUT_AS_NEEDED);
}

}  // namespace

%}

%define api.value.type {union lk_script_value}
%define api.token.prefix {TOK_}
%expect 0

%token <integer> INT 258
%token <name> NAME 259
%token <name> LNAME 260
%token <token> OREQ 261
%token <token> ANDEQ 262
%token <token> RSHIFTEQ 263
%token <token> LSHIFTEQ 264
%token <token> DIVEQ 265
%token <token> MULTEQ 266
%token <token> MINUSEQ 267
%token <token> PLUSEQ 268
%token <token> OROR 269
%token <token> ANDAND 270
%token <token> NE 271
%token <token> EQ 272
%token <token> GE 273
%token <token> LE 274
%token <token> RSHIFT 275
%token <token> LSHIFT 276
%token <token> UNARY 277
%token <token> END 278
%token <token> ALIGN_K 279
%token <token> BLOCK 280
%token <token> BIND 281
%token <token> QUAD 282
%token <token> SQUAD 283
%token <token> LONG 284
%token <token> SHORT 285
%token <token> BYTE 286
%token <token> SECTIONS 287
%token <token> PHDRS 288
%token <token> INSERT_K 289
%token <token> AFTER 290
%token <token> BEFORE 291
%token <token> DATA_SEGMENT_ALIGN 292
%token <token> DATA_SEGMENT_RELRO_END 293
%token <token> DATA_SEGMENT_END 294
%token <token> SORT_BY_NAME 295
%token <token> SORT_BY_ALIGNMENT 296
%token <token> SORT_NONE 297
%token <token> SORT_BY_INIT_PRIORITY 298
%token <token> SIZEOF_HEADERS 299
%token <token> OUTPUT_FORMAT 300
%token <token> FORCE_COMMON_ALLOCATION 301
%token <token> OUTPUT_ARCH 302
%token <token> INHIBIT_COMMON_ALLOCATION 303
%token <token> SEGMENT_START 304
%token <token> INCLUDE 305
%token <token> MEMORY 306
%token <token> REGION_ALIAS 307
%token <token> LK_FEATURE 308
%token <token> NOLOAD 309
%token <token> DSECT 310
%token <token> COPY 311
%token <token> INFO 312
%token <token> OVERLAY 313
%token <token> DEFINED 314
%token <token> TARGET_K 315
%token <token> SEARCH_DIR 316
%token <token> MAP 317
%token <token> ENTRY 318
%token <token> NEXT 319
%token <token> SIZEOF 320
%token <token> ALIGNOF 321
%token <token> ADDR 322
%token <token> LOADADDR 323
%token <token> MAX_K 324
%token <token> MIN_K 325
%token <token> STARTUP 326
%token <token> HLL 327
%token <token> SYSLIB 328
%token <token> FLOAT 329
%token <token> NOFLOAT 330
%token <token> NOCROSSREFS 331
%token <token> ORIGIN 332
%token <token> FILL 333
%token <token> LENGTH 334
%token <token> CREATE_OBJECT_SYMBOLS 335
%token <token> INPUT 336
%token <token> OPTIONAL 337
%token <token> GROUP 338
%token <token> OUTPUT 339
%token <token> CONSTRUCTORS 340
%token <token> ALIGNMOD 341
%token <token> AT 342
%token <token> SUBALIGN 343
%token <token> HIDDEN 344
%token <token> PROVIDE 345
%token <token> PROVIDE_HIDDEN 346
%token <token> AS_NEEDED 347
%token <token> CHIP 348
%token <token> LIST 349
%token <token> SECT 350
%token <token> ABSOLUTE 351
%token <token> LOAD 352
%token <token> NEWLINE 353
%token <token> ENDWORD 354
%token <token> ORDER 355
%token <token> NAMEWORD 356
%token <token> ASSERT_K 357
%token <token> FORMAT 358
%token <token> PUBLIC 359
%token <token> DEFSYMEND 360
%token <token> BASE 361
%token <token> ALIAS 362
%token <token> TRUNCATE 363
%token <token> REL 364
%token <token> INPUT_SCRIPT 365
%token <token> INPUT_MRI_SCRIPT 366
%token <token> INPUT_DEFSYM 367
%token <token> CASE 368
%token <token> EXTERN 369
%token <token> START 370
%token <name> VERS_TAG 371
%token <name> VERS_IDENTIFIER 372
%token <token> GLOBAL 373
%token <token> LOCAL 374
%token <token> VERSIONK 375
%token <token> INPUT_VERSION_SCRIPT 376
%token <token> KEEP 377
%token <token> ONLY_IF_RO 378
%token <token> ONLY_IF_RW 379
%token <token> SPECIAL 380
%token <token> INPUT_SECTION_FLAGS 381
%token <token> EXCLUDE_FILE 382
%token <token> CONSTANT 383
%token <token> INPUT_DYNAMIC_LIST 384

%type <etree> exp opt_exp_with_type mustbe_exp opt_at phdr_type phdr_val
%type <etree> opt_exp_without_type opt_subalign opt_align
%type <fill> fill_opt fill_exp
%type <name_list> exclude_name_list
%type <wildcard_list> file_NAME_list
%type <flag_name> sect_flag_list
%type <flag_info> sect_flags
%type <name> memspec_opt memspec_at_opt filename wildcard_name
%type <wildcard> wildcard_spec
%type <token> sect_constraint length assign_op opt_nocrossrefs
%type <phdr> phdr_qualifiers
%type <nocrossref> nocrossref_list
%type <section_phdr> phdr_opt
%type <versyms> vers_defns
%type <versnode> vers_tag
%type <deflist> verdep

%right PLUSEQ MINUSEQ MULTEQ DIVEQ '=' LSHIFTEQ RSHIFTEQ ANDEQ OREQ
%right '?' ':'
%left OROR
%left ANDAND
%left '|'
%left '^'
%left '&'
%left EQ NE
%left '<' '>' LE GE
%left LSHIFT RSHIFT
%left '+' '-'
%left '*' '/' '%'
%right UNARY

%start file

%%

file:
    INPUT_SCRIPT script_file
  | INPUT_MRI_SCRIPT mri_script_file
  | INPUT_VERSION_SCRIPT version_script_file
  | INPUT_DYNAMIC_LIST dynamic_list_file
  | INPUT_DEFSYM defsym_expr
  ;

filename: NAME { $$ = $1; } ;

defsym_expr:
    { lex_enter_defsym(); }
    NAME '=' exp
    { lex_pop_state(); lang_build_assignment(lk_expr_defsym($2, $4)); }
  ;

/* MRI scripts: one command per line. */

mri_script_file:
    { lex_enter_mri(); lk_push_parse_context("MRI style script"); }
    mri_script_lines
    { lex_pop_state(); mri_build_statements(); lk_pop_parse_context(); }
  ;

mri_script_lines:
    mri_script_lines mri_script_command NEWLINE
  | %empty
  ;

mri_script_command:
    CHIP exp
  | CHIP exp ',' exp
  | NAME { lk_msg_to_stderr("%P%F: unrecognised keyword in MRI style script '%s'\n", $1); }
  | LIST { lk_config.map_filename = "-"; }
  | ORDER ordernamelist
  | ENDWORD
  | PUBLIC NAME '=' exp { mri_define_public($2, $4); }
  | PUBLIC NAME ',' exp { mri_define_public($2, $4); }
  | PUBLIC NAME exp { mri_define_public($2, $3); }
  | FORMAT NAME { mri_set_format($2); }
  | SECT NAME ',' exp { mri_set_section_address($2, $4); }
  | SECT NAME exp { mri_set_section_address($2, $3); }
  | SECT NAME '=' exp { mri_set_section_address($2, $4); }
  | ALIGN_K NAME '=' exp { mri_set_align($2, $4); }
  | ALIGN_K NAME ',' exp { mri_set_align($2, $4); }
  | ALIGNMOD NAME '=' exp { mri_set_subalign($2, $4); }
  | ALIGNMOD NAME ',' exp { mri_set_subalign($2, $4); }
  | ABSOLUTE mri_abs_name_list
  | LOAD mri_load_name_list
  | NAMEWORD NAME { mri_set_output_name($2); }
  | ALIAS NAME ',' NAME { mri_alias($2, $4, 0); }
  | ALIAS NAME ',' INT { mri_alias($2, nullptr, $4.value); }
  | BASE exp { mri_set_base($2); }
  | TRUNCATE INT { mri_set_truncate($2.value); }
  | CASE casesymlist
  | EXTERN mri_extern_list
  | INCLUDE filename { lex_enter_script(); lkfile_open_script($2); } mri_script_lines END { lex_pop_state(); }
  | START NAME { lang_set_entry($2, 0); }
  | %empty
  ;

ordernamelist:
    ordernamelist ',' NAME { mri_add_order($3); }
  | ordernamelist NAME { mri_add_order($2); }
  | %empty
  ;

// EXTERN names end with their line, like every MRI command: scanned in
// the MRI state, where the newline is a token.  (The linker-script list,
// scanned as an expression, would run on over every following line and
// never meet the NEWLINE the command needs.)
mri_extern_list:
    NAME { lang_add_undefined_name($1, 0); }
  | mri_extern_list NAME { lang_add_undefined_name($2, 0); }
  | mri_extern_list ',' NAME { lang_add_undefined_name($3, 0); }
  ;

mri_load_name_list:
    NAME { mri_load_file($1); }
  | mri_load_name_list ',' NAME { mri_load_file($3); }
  ;

mri_abs_name_list:
    NAME { mri_add_load_section($1); }
  | mri_abs_name_list ',' NAME { mri_add_load_section($3); }
  ;

casesymlist:
    %empty
  | NAME
  | casesymlist ',' NAME
  ;

/* Linker scripts. */

script_file:
    { lex_enter_script_file(); }
    ifile_list
    { lex_pop_state(); }
  ;

ifile_list:
    ifile_list ifile_p1
  | %empty
  ;

ifile_p1:
    memory
  | sections
  | phdrs
  | startup
  | high_level_library
  | low_level_library
  | floating_point_support
  | statement_anywhere
  | version
  | ';'
  | TARGET_K '(' NAME ')' { lang_build_target($3); }
  | SEARCH_DIR '(' filename ')' { lkfile_add_library_dir($3, 0); }
  | OUTPUT '(' filename ')' { lang_set_output_name($3, 1); }
  | OUTPUT_FORMAT '(' NAME ')' { lang_set_output_format($3, nullptr, nullptr, 1); }
  | OUTPUT_FORMAT '(' NAME ',' NAME ',' NAME ')' { lang_set_output_format($3, $5, $7, 1); }
  | OUTPUT_ARCH '(' NAME ')' { lkfile_select_architecture($3, 0); }
  | FORCE_COMMON_ALLOCATION { lk_cmdline_state.force_common_definition = 1; }
  | INHIBIT_COMMON_ALLOCATION { lk_cmdline_state.inhibit_common_definition = 1; }
  | INPUT '(' input_list ')'
  | GROUP { lang_open_group(); } '(' input_list ')' { lang_close_group(); }
  | OPTIONAL { lang_open_group(); } '(' optional_list ')' { lang_close_group(); }
  | MAP '(' filename ')' { lang_map_command($3); }
  | INCLUDE filename { lex_enter_script(); lkfile_open_script($2); } ifile_list END { lex_pop_state(); }
  | NOCROSSREFS '(' nocrossref_list ')' { lang_add_nocrossrefs($3); }
  | EXTERN '(' extern_name_list ')'
  | INSERT_K AFTER NAME { lang_build_insert($3, 0); }
  | INSERT_K BEFORE NAME { lang_build_insert($3, 1); }
  | REGION_ALIAS '(' NAME ',' NAME ')' { lang_add_region_alias($3, $5); }
  | LK_FEATURE '(' NAME ')' { lang_set_feature($3); }
  ;

input_list:
    NAME { queue_input($1, LANG_INPUT_SEARCH_FILE); }
  | input_list ',' NAME { queue_input($3, LANG_INPUT_SEARCH_FILE); }
  | input_list NAME { queue_input($2, LANG_INPUT_SEARCH_FILE); }
  | LNAME { queue_input($1, LANG_INPUT_SEARCH_LIBRARY); }
  | input_list ',' LNAME { queue_input($3, LANG_INPUT_SEARCH_LIBRARY); }
  | input_list LNAME { queue_input($2, LANG_INPUT_SEARCH_LIBRARY); }
  | AS_NEEDED '(' { $<token>$ = begin_as_needed(); } input_list ')' { end_as_needed($<token>3); }
  | input_list ',' AS_NEEDED '(' { $<token>$ = begin_as_needed(); } input_list ')' { end_as_needed($<token>5); }
  | input_list AS_NEEDED '(' { $<token>$ = begin_as_needed(); } input_list ')' { end_as_needed($<token>4); }
  ;

optional_list:
    optional_item
  | optional_list ',' optional_item
  | optional_list optional_item
  ;

optional_item:
    NAME { queue_input($1, LANG_INPUT_OPTIONAL_FILE); }
  | LNAME { queue_input($1, LANG_INPUT_OPTIONAL_LIBRARY); }
  ;

extern_name_list:
    { lex_enter_expression(); }
    extern_name_list_body
    { lex_pop_state(); }
  ;

extern_name_list_body:
    NAME { lang_add_undefined_name($1, 0); }
  | extern_name_list_body NAME { lang_add_undefined_name($2, 0); }
  | extern_name_list_body ',' NAME { lang_add_undefined_name($3, 0); }
  ;

nocrossref_list:
    %empty { $$ = nullptr; }
  | NAME nocrossref_list
    {
      lang_nocrossref *n = new_record<lang_nocrossref>();
      n->name = $1;
      n->next = $2;
      $$ = n;
    }
  | NAME ',' nocrossref_list
    {
      lang_nocrossref *n = new_record<lang_nocrossref>();
      n->name = $1;
      n->next = $3;
      $$ = n;
    }
  ;

sections:
    SECTIONS '{' sec_or_group_p1 '}'
  ;

sec_or_group_p1:
    sec_or_group_p1 section
  | sec_or_group_p1 statement_anywhere
  | %empty
  ;

statement_anywhere:
    ENTRY '(' NAME ')' { lang_set_entry($3, 0); }
  | assignment end
  | ASSERT_K { lex_enter_expression(); } '(' exp ',' NAME ')'
    { lex_pop_state(); lang_build_assignment(lk_expr_assert($4, $6)); }
  ;

end: ';' | ',' ;

/* Inside an output section. */

wildcard_name:
    NAME { $$ = $1; }
  | '*' { $$ = checked_strdup("*"); }
  | '?' { $$ = checked_strdup("?"); }
  ;

wildcard_spec:
    wildcard_name { $$ = make_filespec($1, nullptr, LANG_SORT_NONE); }
  | EXCLUDE_FILE '(' exclude_name_list ')' wildcard_name { $$ = make_filespec($5, $3, LANG_SORT_NONE); }
  | SORT_BY_NAME '(' wildcard_name ')' { $$ = make_filespec($3, nullptr, LANG_SORT_BY_NAME); }
  | SORT_BY_ALIGNMENT '(' wildcard_name ')' { $$ = make_filespec($3, nullptr, LANG_SORT_BY_ALIGNMENT); }
  | SORT_NONE '(' wildcard_name ')' { $$ = make_filespec($3, nullptr, LANG_SORT_NONE_FORCED); }
  | SORT_BY_NAME '(' SORT_BY_ALIGNMENT '(' wildcard_name ')' ')'
    { $$ = make_filespec($5, nullptr, LANG_SORT_BY_NAME_ALIGNMENT); }
  | SORT_BY_NAME '(' SORT_BY_NAME '(' wildcard_name ')' ')'
    { $$ = make_filespec($5, nullptr, LANG_SORT_BY_NAME); }
  | SORT_BY_ALIGNMENT '(' SORT_BY_NAME '(' wildcard_name ')' ')'
    { $$ = make_filespec($5, nullptr, LANG_SORT_BY_ALIGNMENT_NAME); }
  | SORT_BY_ALIGNMENT '(' SORT_BY_ALIGNMENT '(' wildcard_name ')' ')'
    { $$ = make_filespec($5, nullptr, LANG_SORT_BY_ALIGNMENT); }
  | SORT_BY_NAME '(' EXCLUDE_FILE '(' exclude_name_list ')' wildcard_name ')'
    { $$ = make_filespec($7, $5, LANG_SORT_BY_NAME); }
  | SORT_BY_INIT_PRIORITY '(' wildcard_name ')' { $$ = make_filespec($3, nullptr, LANG_SORT_BY_INIT_PRIORITY); }
  ;

sect_flag_list:
    NAME
    {
      lk_flag_name *n = new_record<lk_flag_name>();
      n->with = $1[0] == '!';
      n->name = n->with ? $1 + 1 : $1;
      $$ = n;
    }
  | sect_flag_list '&' NAME
    {
      lk_flag_name *n = new_record<lk_flag_name>();
      n->with = $3[0] == '!';
      n->name = n->with ? $3 + 1 : $3;
      n->next = $1;
      $$ = n;
    }
  ;

sect_flags:
    INPUT_SECTION_FLAGS '(' sect_flag_list ')'
    {
      lk_section_flag_info *info = new_record<lk_section_flag_info>();
      info->flag_list = $3;
      $$ = info;
    }
  ;

exclude_name_list:
    exclude_name_list wildcard_name
    {
      lk_name_list *n = new_record<lk_name_list>();
      n->name = $2;
      n->next = $1;
      $$ = n;
    }
  | wildcard_name
    {
      lk_name_list *n = new_record<lk_name_list>();
      n->name = $1;
      $$ = n;
    }
  ;

file_NAME_list:
    file_NAME_list opt_comma wildcard_spec
    {
      lk_wildcard_list *n = new_record<lk_wildcard_list>();
      n->next = $1;
      n->filespec = $3;
      $$ = n;
    }
  | wildcard_spec
    {
      lk_wildcard_list *n = new_record<lk_wildcard_list>();
      n->filespec = $1;
      $$ = n;
    }
  ;

input_section_spec_no_keep:
    NAME
    {
      lang_build_wildcard(copy_filespec(make_filespec($1, nullptr, LANG_SORT_NONE)), nullptr, lk_in_keep);
    }
  | sect_flags NAME
    {
      lk_file_spec filespec = make_filespec($2, nullptr, LANG_SORT_NONE);
      filespec.section_flag_list = $1;
      lang_build_wildcard(copy_filespec(filespec), nullptr, lk_in_keep);
    }
  | '[' file_NAME_list ']' { lang_build_wildcard(nullptr, $2, lk_in_keep); }
  | sect_flags '[' file_NAME_list ']'
    {
      lk_file_spec filespec = make_filespec(nullptr, nullptr, LANG_SORT_NONE);
      filespec.section_flag_list = $1;
      lang_build_wildcard(copy_filespec(filespec), $3, lk_in_keep);
    }
  | wildcard_spec '(' file_NAME_list ')' { lang_build_wildcard(copy_filespec($1), $3, lk_in_keep); }
  | sect_flags wildcard_spec '(' file_NAME_list ')'
    {
      $2.section_flag_list = $1;
      lang_build_wildcard(copy_filespec($2), $4, lk_in_keep);
    }
    /* An empty list of section patterns selects no section: nothing is
       built, so that "*()" leaves every section to later statements. */
  | wildcard_spec '(' ')'
  | sect_flags wildcard_spec '(' ')'
  ;

input_section_spec:
    input_section_spec_no_keep
  | KEEP '(' { lk_in_keep = 1; } input_section_spec_no_keep ')' { lk_in_keep = 0; }
  ;

statement:
    assignment end
  | CREATE_OBJECT_SYMBOLS { lang_build_marker(6); }
  | ';'
  | CONSTRUCTORS { lang_build_marker(15); }
  | SORT_BY_NAME '(' CONSTRUCTORS ')' { constructors_by_name = 1; lang_build_marker(15); }
  | input_section_spec
  | length '(' mustbe_exp ')' { lang_build_data($1, $3); }
  | FILL '(' fill_exp ')' { lang_build_fill($3); }
  | ASSERT_K { lex_enter_expression(); } '(' exp ',' NAME ')' end
    { lex_pop_state(); lang_build_assignment(lk_expr_assert($4, $6)); }
  | INCLUDE filename { lex_enter_script(); lkfile_open_script($2); } statement_list_opt END
    { lex_pop_state(); }
  ;

statement_list_opt:
    statement_list_opt statement
  | %empty
  ;

length:
    QUAD { $$ = $1; }
  | SQUAD { $$ = $1; }
  | LONG { $$ = $1; }
  | SHORT { $$ = $1; }
  | BYTE { $$ = $1; }
  ;

fill_exp:
    mustbe_exp { $$ = lk_expr_get_fill($1, nullptr, "fill value"); }
  ;

fill_opt:
    '=' fill_exp { $$ = $2; }
  | %empty { $$ = nullptr; }
  ;

assign_op:
    PLUSEQ { $$ = '+'; }
  | MINUSEQ { $$ = '-'; }
  | MULTEQ { $$ = '*'; }
  | DIVEQ { $$ = '/'; }
  | LSHIFTEQ { $$ = LSHIFT; }
  | RSHIFTEQ { $$ = RSHIFT; }
  | ANDEQ { $$ = '&'; }
  | OREQ { $$ = '|'; }
  ;

assignment:
    NAME '=' mustbe_exp { lang_build_assignment(lk_expr_assign($1, $3, 0)); }
  | NAME assign_op mustbe_exp
    {
      lang_build_assignment(lk_expr_assign($1, lk_expr_binary($2, lk_expr_name(NAME, $1), $3), 0));
    }
  | HIDDEN '(' NAME '=' mustbe_exp ')' { lang_build_assignment(lk_expr_assign($3, $5, 1)); }
  | PROVIDE '(' NAME '=' mustbe_exp ')' { lang_build_assignment(lk_expr_provide($3, $5, 0)); }
  | PROVIDE_HIDDEN '(' NAME '=' mustbe_exp ')' { lang_build_assignment(lk_expr_provide($3, $5, 1)); }
  ;

opt_comma: ',' | %empty ;

/* MEMORY */

memory:
    MEMORY '{' memory_spec_list_opt '}'
  ;

memory_spec_list_opt:
    memory_spec_list
  | %empty
  ;

memory_spec_list:
    memory_spec_list opt_comma memory_spec
  | memory_spec
  ;

memory_spec:
    NAME { lk_current_region = lang_find_or_make_region($1, 1); }
    attributes_opt ':' origin_spec opt_comma length_spec
  | INCLUDE filename { lex_enter_script(); lkfile_open_script($2); } memory_spec_list_opt END
    { lex_pop_state(); }
  ;

origin_spec:
    ORIGIN '=' mustbe_exp
    { lang_region_set_origin(lk_current_region, lk_expr_get_vma($3, 0, "origin")); }
  ;

length_spec:
    LENGTH '=' mustbe_exp
    { lang_region_set_length(lk_current_region, lk_expr_get_vma($3, ~0u, "length")); }
  ;

attributes_opt:
    %empty
  | '(' attributes_list ')'
  ;

attributes_list:
    attributes_string
  | attributes_list attributes_string
  ;

attributes_string:
    NAME { lang_parse_region_attributes(lk_current_region, $1, 0); }
  | '!' NAME { lang_parse_region_attributes(lk_current_region, $2, 1); }
  ;

/* Other commands. */

startup:
    STARTUP '(' filename ')' { lang_set_startup_file($3); }
  ;

high_level_library:
    HLL '(' high_level_library_NAME_list ')'
  | HLL '(' ')' { lkemul_hll_command(nullptr); }
  ;

high_level_library_NAME_list:
    high_level_library_NAME_list opt_comma filename { lkemul_hll_command($3); }
  | filename { lkemul_hll_command($1); }
  ;

low_level_library:
    SYSLIB '(' low_level_library_NAME_list ')'
  ;

low_level_library_NAME_list:
    low_level_library_NAME_list opt_comma filename { lkemul_syslib_command($3); }
  | %empty
  ;

floating_point_support:
    FLOAT { lang_float_command(1); }
  | NOFLOAT { lang_float_command(0); }
  ;

/* Expressions. */

mustbe_exp:
    { lex_enter_expression(); }
    exp
    { lex_pop_state(); $$ = $2; }
  ;

exp:
    '-' exp %prec UNARY { $$ = lk_expr_unary('-', $2); }
  | '(' exp ')' { $$ = $2; }
  | NEXT '(' exp ')' %prec UNARY { $$ = lk_expr_unary(NEXT, $3); }
  | '!' exp %prec UNARY { $$ = lk_expr_unary('!', $2); }
  | '+' exp %prec UNARY { $$ = $2; }
  | '~' exp %prec UNARY { $$ = lk_expr_unary('~', $2); }
  | exp '*' exp { $$ = lk_expr_binary('*', $1, $3); }
  | exp '/' exp { $$ = lk_expr_binary('/', $1, $3); }
  | exp '%' exp { $$ = lk_expr_binary('%', $1, $3); }
  | exp '+' exp { $$ = lk_expr_binary('+', $1, $3); }
  | exp '-' exp { $$ = lk_expr_binary('-', $1, $3); }
  | exp LSHIFT exp { $$ = lk_expr_binary(LSHIFT, $1, $3); }
  | exp RSHIFT exp { $$ = lk_expr_binary(RSHIFT, $1, $3); }
  | exp EQ exp { $$ = lk_expr_binary(EQ, $1, $3); }
  | exp NE exp { $$ = lk_expr_binary(NE, $1, $3); }
  | exp LE exp { $$ = lk_expr_binary(LE, $1, $3); }
  | exp GE exp { $$ = lk_expr_binary(GE, $1, $3); }
  | exp '<' exp { $$ = lk_expr_binary('<', $1, $3); }
  | exp '>' exp { $$ = lk_expr_binary('>', $1, $3); }
  | exp '&' exp { $$ = lk_expr_binary('&', $1, $3); }
  | exp '^' exp { $$ = lk_expr_binary('^', $1, $3); }
  | exp '|' exp { $$ = lk_expr_binary('|', $1, $3); }
  | exp '?' exp ':' exp { $$ = lk_expr_ternary('?', $1, $3, $5); }
  | exp ANDAND exp { $$ = lk_expr_binary(ANDAND, $1, $3); }
  | exp OROR exp { $$ = lk_expr_binary(OROR, $1, $3); }
  | DEFINED '(' NAME ')' { $$ = lk_expr_name(DEFINED, $3); }
  | INT { $$ = lk_expr_bigint($1.value, $1.text); }
  | SIZEOF_HEADERS { $$ = lk_expr_name(SIZEOF_HEADERS, nullptr); }
  | ALIGNOF '(' NAME ')' { $$ = lk_expr_name(ALIGNOF, $3); }
  | SIZEOF '(' NAME ')' { $$ = lk_expr_name(SIZEOF, $3); }
  | ADDR '(' NAME ')' { $$ = lk_expr_name(ADDR, $3); }
  | LOADADDR '(' NAME ')' { $$ = lk_expr_name(LOADADDR, $3); }
  | CONSTANT '(' NAME ')' { $$ = lk_expr_name(CONSTANT, $3); }
  | ABSOLUTE '(' exp ')' { $$ = lk_expr_unary(ABSOLUTE, $3); }
  | ALIGN_K '(' exp ')' { $$ = lk_expr_unary(ALIGN_K, $3); }
  | ALIGN_K '(' exp ',' exp ')' { $$ = lk_expr_binary(ALIGN_K, $3, $5); }
  | DATA_SEGMENT_ALIGN '(' exp ',' exp ')' { $$ = lk_expr_binary(DATA_SEGMENT_ALIGN, $3, $5); }
  | DATA_SEGMENT_RELRO_END '(' exp ',' exp ')' { $$ = lk_expr_binary(DATA_SEGMENT_RELRO_END, $5, $3); }
  | DATA_SEGMENT_END '(' exp ')' { $$ = lk_expr_unary(DATA_SEGMENT_END, $3); }
  | SEGMENT_START '(' NAME ',' exp ')'
    { $$ = lk_expr_binary(SEGMENT_START, $5, lk_expr_name(NAME, $3)); }
  | BLOCK '(' exp ')' { $$ = lk_expr_unary(ALIGN_K, $3); }
  | NAME
    {
      $$ = lk_expr_name(NAME, $1);
      last_bare_name_node = $$;
      last_bare_name = $1;
    }
  | MAX_K '(' exp ',' exp ')' { $$ = lk_expr_binary(MAX_K, $3, $5); }
  | MIN_K '(' exp ',' exp ')' { $$ = lk_expr_binary(MIN_K, $3, $5); }
  | ASSERT_K '(' exp ',' NAME ')' { $$ = lk_expr_assert($3, $5); }
  | ORIGIN '(' NAME ')' { $$ = lk_expr_name(ORIGIN, $3); }
  | LENGTH '(' NAME ')' { $$ = lk_expr_name(LENGTH, $3); }
  ;

/* Output-section statements. */

memspec_at_opt:
    AT '>' NAME { $$ = $3; }
  | %empty { $$ = nullptr; }
  ;

opt_at:
    AT '(' exp ')' { $$ = $3; }
  | %empty { $$ = nullptr; }
  ;

opt_align:
    ALIGN_K '(' exp ')' { $$ = $3; }
  | %empty { $$ = nullptr; }
  ;

opt_subalign:
    SUBALIGN '(' exp ')' { $$ = $3; }
  | %empty { $$ = nullptr; }
  ;

sect_constraint:
    ONLY_IF_RO { $$ = ONLY_IF_RO; }
  | ONLY_IF_RW { $$ = ONLY_IF_RW; }
  | SPECIAL { $$ = SPECIAL; }
  | %empty { $$ = 0; }
  ;

section:
    NAME { lex_enter_expression(); }
    opt_exp_with_type opt_at opt_align opt_subalign
    { lex_pop_state(); lex_enter_script(); }
    sect_constraint
    '{'
    { lang_open_output_section_stmt($1, $3, lk_current_section_type, $5, $6, $4, $8); }
    statement_list_opt
    '}' { lex_pop_state(); lex_enter_expression(); }
    memspec_opt memspec_at_opt phdr_opt fill_opt
    { lex_pop_state(); lang_close_output_section_stmt($17, $14, $16, $15); }
    opt_comma
  | OVERLAY { lex_enter_expression(); }
    opt_exp_without_type opt_nocrossrefs opt_at opt_subalign
    { lex_pop_state(); lex_enter_script(); }
    '{'
    { lang_open_overlay($3, $6); }
    overlay_section
    '}' { lex_pop_state(); lex_enter_expression(); }
    memspec_opt memspec_at_opt phdr_opt fill_opt
    { lex_pop_state(); lang_close_overlay($5, $4, $16, $13, $15, $14); }
    opt_comma
  | GROUP { lex_enter_expression(); }
    opt_exp_with_type
    {
      lex_pop_state();
      // A group header without an address builds no assignment: there is
      // no position to copy.
      if ($3) lang_build_assignment(lk_expr_assign(".", $3, 0));
    }
    '{' sec_or_group_p1 '}'
  | INCLUDE filename { lex_enter_script(); lkfile_open_script($2); } sec_or_group_p1 END
    { lex_pop_state(); }
  ;

type:
    NOLOAD { lk_current_section_type = 2; }
  | DSECT { lk_current_section_type = 3; }
  | COPY { lk_current_section_type = 3; }
  | INFO { lk_current_section_type = 3; }
  | OVERLAY { lk_current_section_type = 3; }
  ;

atype:
    '(' type ')'
  | %empty { lk_current_section_type = 0; }
  | '(' ')' { lk_current_section_type = 0; }
  ;

opt_exp_with_type:
    exp atype ':' { $$ = $1; }
  | atype ':' { $$ = nullptr; }
  | BIND '(' exp ')' atype ':' { $$ = $3; }
  | BIND '(' exp ')' BLOCK '(' exp ')' atype ':' { $$ = $3; }
  ;

opt_exp_without_type:
    exp ':' { $$ = $1; }
  | ':' { $$ = nullptr; }
  ;

opt_nocrossrefs:
    %empty { $$ = 0; }
  | NOCROSSREFS { $$ = 1; }
  ;

memspec_opt:
    '>' NAME { $$ = $2; }
  | %empty { $$ = const_cast<char *>("*default*"); }
  ;

phdr_opt:
    %empty { $$ = nullptr; }
  | phdr_opt ':' NAME
    {
      lang_output_section_phdr_list *n = new_record<lang_output_section_phdr_list>();
      n->name = $3;
      n->next = $1;
      $$ = n;
    }
  ;

overlay_section:
    %empty
  | overlay_section
    NAME { lex_enter_script(); lang_open_overlay_section($2); }
    '{' statement_list_opt '}' { lex_pop_state(); lex_enter_expression(); }
    phdr_opt fill_opt
    { lex_pop_state(); lang_close_overlay_section($9, $8); }
    opt_comma
  ;

/* PHDRS */

phdrs:
    PHDRS '{' phdr_list '}'
  ;

phdr_list:
    %empty
  | phdr_list phdr
  ;

phdr:
    NAME { lex_enter_expression(); }
    phdr_type phdr_qualifiers { lex_pop_state(); }
    ';'
    { lang_add_phdr($1, $3, $4.filehdr, $4.phdrs, $4.at, $4.flags); }
  ;

phdr_type:
    exp { $$ = phdr_type_value($1); }
  ;

phdr_qualifiers:
    %empty { $$ = lk_phdr_qualifiers{0, 0, nullptr, nullptr}; }
  | NAME phdr_val phdr_qualifiers { $$ = phdr_qualifier($1, $2, $3); }
  | AT '(' exp ')' phdr_qualifiers { $$ = $5; $$.at = $3; }
  ;

phdr_val:
    %empty { $$ = nullptr; }
  | '(' exp ')' { $$ = $2; }
  ;

/* Dynamic lists and version scripts. */

dynamic_list_file:
    { lex_enter_version_tags(); lk_push_parse_context("dynamic list"); }
    dynamic_list_nodes
    { lex_pop_state(); lk_pop_parse_context(); }
  ;

dynamic_list_nodes:
    dynamic_list_node
  | dynamic_list_nodes dynamic_list_node
  ;

dynamic_list_node:
    '{' dynamic_list_tag '}' ';'
  ;

dynamic_list_tag:
    vers_defns ';' { lang_append_dynamic_list($1); }
  ;

version_script_file:
    { lex_enter_version_tags(); lk_push_parse_context("VERSION script"); }
    vers_nodes
    { lex_pop_state(); lk_pop_parse_context(); }
  ;

version:
    { lex_enter_version_open(); }
    VERSIONK '{' vers_nodes '}'
    { lex_pop_state(); }
  ;

vers_nodes:
    vers_node
  | vers_nodes vers_node
  ;

vers_node:
    '{' vers_tag '}' ';' { lang_register_version(nullptr, $2, nullptr); }
  | VERS_TAG '{' vers_tag '}' ';' { lang_register_version($1, $3, nullptr); }
  | VERS_TAG '{' vers_tag '}' verdep ';' { lang_register_version($1, $3, $5); }
  ;

verdep:
    VERS_TAG { $$ = lang_add_version_dependency(nullptr, $1); }
  | verdep VERS_TAG { $$ = lang_add_version_dependency($1, $2); }
  ;

vers_tag:
    %empty { $$ = lang_new_version_node(nullptr, nullptr); }
  | vers_defns ';' { $$ = lang_new_version_node($1, nullptr); }
  | GLOBAL ':' vers_defns ';' { $$ = lang_new_version_node($3, nullptr); }
  | LOCAL ':' vers_defns ';' { $$ = lang_new_version_node(nullptr, $3); }
  | GLOBAL ':' vers_defns ';' LOCAL ':' vers_defns ';' { $$ = lang_new_version_node($3, $7); }
  ;

vers_defns:
    VERS_IDENTIFIER { $$ = lang_new_version_pattern(nullptr, $1, lk_version_lang, 0); }
  | NAME { $$ = lang_new_version_pattern(nullptr, $1, lk_version_lang, 1); }
  | vers_defns ';' VERS_IDENTIFIER { $$ = lang_new_version_pattern($1, $3, lk_version_lang, 0); }
  | vers_defns ';' NAME { $$ = lang_new_version_pattern($1, $3, lk_version_lang, 1); }
  | vers_defns ';' EXTERN NAME '{'
    { $<name>$ = const_cast<char *>(lk_version_lang); lk_version_lang = $4; }
    vers_defns opt_semicolon '}'
    { $$ = lang_version_pattern_concat($7, $1); lk_version_lang = $<name>6; }
  | EXTERN NAME '{'
    { $<name>$ = const_cast<char *>(lk_version_lang); lk_version_lang = $2; }
    vers_defns opt_semicolon '}'
    { $$ = $5; lk_version_lang = $<name>4; }
  | GLOBAL { $$ = lang_new_version_pattern(nullptr, "global", lk_version_lang, 0); }
  | vers_defns ';' GLOBAL { $$ = lang_new_version_pattern($1, "global", lk_version_lang, 0); }
  | LOCAL { $$ = lang_new_version_pattern(nullptr, "local", lk_version_lang, 0); }
  | vers_defns ';' LOCAL { $$ = lang_new_version_pattern($1, "local", lk_version_lang, 0); }
  | EXTERN { $$ = lang_new_version_pattern(nullptr, "extern", lk_version_lang, 0); }
  | vers_defns ';' EXTERN { $$ = lang_new_version_pattern($1, "extern", lk_version_lang, 0); }
  ;

opt_semicolon:
    %empty
  | ';'
  ;

%%

namespace {

// PHDRS types: a bare name is one of the known segment types.
struct phdr_type_name {
  const char *name;
  uint32_t value;
};
constexpr phdr_type_name kPhdrTypes[] = {
    {"PT_NULL", 0}, {"PT_LOAD", 1}, {"PT_DYNAMIC", 2}, {"PT_INTERP", 3},
    {"PT_NOTE", 4}, {"PT_SHLIB", 5}, {"PT_PHDR", 6}, {"PT_TLS", 7},
    {"PT_GNU_EH_FRAME", 0x6474e550}, {"PT_GNU_STACK", 0x6474e551},
};

lk_expr *phdr_type_value(lk_expr *type) {
  if (!type || type != last_bare_name_node) return type;
  for (const phdr_type_name &t : kPhdrTypes)
    if (std::strcmp(last_bare_name, t.name) == 0) return lk_expr_int(t.value);
  lk_msg_to_stderr("%X%P:%S: unknown phdr type `%s' (try integer literal)\n",
                   static_cast<const lk_script_pos *>(nullptr), last_bare_name);
  return lk_expr_int(0);
}

lk_phdr_qualifiers phdr_qualifier(const char *word, lk_expr *value, lk_phdr_qualifiers rest) {
  if (std::strcmp(word, "FILEHDR") == 0 && !value)
    rest.filehdr = 1;
  else if (std::strcmp(word, "PHDRS") == 0 && !value)
    rest.phdrs = 1;
  else if (std::strcmp(word, "FLAGS") == 0 && value)
    rest.flags = value;
  else
    lk_msg_to_stderr("%X%P:%S: PHDRS syntax error at `%s'\n",
                     static_cast<const lk_script_pos *>(nullptr), word);
  return rest;
}

}  // namespace

int lk_script_parse(void) { return yyparse(); }

void lk_script_syntax_error(const char *message) {
  const lk_script_pos *here = nullptr;
  if (lk_assumed_script)
    lk_msg_to_stderr("%P:%s: file format not recognized; treating as linker script\n",
                     lex_current_filename());
  int depth = lk_parse_context.depth;
  if (depth >= 1 && depth < kLkParseContextSlots)
    lk_msg_to_stderr("%P%F:%S: %s in %s\n", here, message, lk_parse_context.names[depth - 1]);
  else
    lk_msg_to_stderr("%P%F:%S: %s\n", here, message);
  exit_with_cleanup(1);  // not reached: %F ends the run
}

void lk_push_parse_context(const char *name) {
  if (lk_parse_context.depth >= 0 && lk_parse_context.depth < kLkParseContextSlots)
    lk_parse_context.names[lk_parse_context.depth] = name;
  ++lk_parse_context.depth;
}

void lk_pop_parse_context(void) { --lk_parse_context.depth; }
