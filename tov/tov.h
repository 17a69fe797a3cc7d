// The object-file descriptor `tov` and the library-wide error state.
//
// Every file the object-file library touches (an input object, an archive,
// an archive member, the output, an object made up by the linker) is one
// `tov` record.  This header fixes that record, the file flags, the error
// codes with their texts, the two replaceable message hooks (error handler
// and assertion handler), the internal-error abort and a few small
// descriptor accessors.  Creating, opening and closing descriptors lives in
// tov/opncls.h; the descriptor's arena is an objpool (support/objpool.h).
//
// Everything in the library reports failure by a result (false, null, -1)
// plus the error code set here; the linker prints the code's text through
// its %E directive.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "tov/hash.h"

struct objpool;
struct tov_target;
struct tov_io_ops;
struct tov_section;
struct tov_symbol;
struct tov_arch_info;
struct tov_reloc_entry;

// Target addresses are 32-bit and wrap like the target's; file positions
// are 64-bit.
typedef uint32_t tov_vma;
typedef uint32_t tov_size_type;
typedef uint64_t tov_file_ptr;

enum tov_format_kind : uint32_t {
  tov_format_unknown = 0,
  tov_format_object = 1,
  tov_format_archive = 2,
  tov_format_core = 3,
};

enum tov_direction : uint32_t {
  tov_dir_none = 0,
  tov_dir_read = 1,
  tov_dir_write = 2,
  tov_dir_both = 3,
};

// File flags (`tov::flags`).
enum : uint32_t {
  TOV_HAS_RELOC = 0x1,
  TOV_EXEC_P = 0x2,
  TOV_HAS_LINENO = 0x4,
  TOV_HAS_DEBUG = 0x8,
  TOV_HAS_SYMS = 0x10,
  TOV_HAS_LOCALS = 0x20,
  TOV_DYNAMIC = 0x40,
  TOV_WP_TEXT = 0x80,
  TOV_D_PAGED = 0x100,
  TOV_TRADITIONAL_FORMAT = 0x400,
  TOV_IN_MEMORY = 0x800,
  TOV_LINKER_CREATED = 0x2000,
  TOV_DETERMINISTIC_OUTPUT = 0x4000,
  TOV_COMPRESS = 0x8000,
  TOV_DECOMPRESS = 0x10000,
  TOV_PLUGIN = 0x20000,
};

// The descriptor.  Fields in the order the library documents them.
struct tov {
  uint32_t id;                 // unique in the run (opncls)
  const char *filename;        // caller's text, kept by pointer
  // The file actually opened, reopened, examined and closed when it is not
  // `filename` (an output written under a temporary name and renamed into
  // place later); null means `filename`.  Kept by pointer as well.
  const char *host_path;
  const tov_target *target;
  void *stream;                // host stream, memory buffer or stream record
  const tov_io_ops *io;
  tov *cache_prev, *cache_next;  // file-cache ring
  // An input's whole file, read while its stream is open (tov/cache.cc):
  // reads, seeks and stats of the stream are served from it.
  struct tov_file_image *image;
  tov_file_ptr position;
  int32_t mtime;
  tov_format_kind format;
  tov_direction direction;
  uint32_t flags;
  tov_file_ptr origin;               // start of this file inside its container
  tov_file_ptr header_end_position;  // archive member: behind its header
  tov_hash_table section_table;      // sections by name
  tov_section *sections, *section_last;
  uint32_t section_count;
  tov_vma start_address;
  uint32_t symbol_count;
  tov_symbol **symbols;
  uint32_t dynamic_symbol_count;
  const tov_arch_info *arch_info;
  void *member_data;
  tov *archive;
  tov *next_member;
  tov *first_member;
  tov *nested_archives;
  tov *next_input;
  int32_t search_pass;
  void *private_data;
  void *user_data;
  objpool *arena;
  unsigned cacheable : 1;
  unsigned target_from_default : 1;
  unsigned was_opened_before : 1;
  unsigned mtime_set : 1;
  unsigned no_export : 1;
  unsigned output_begun : 1;
  unsigned has_map : 1;
  unsigned thin_archive : 1;
};

// The path the host file operations use for the descriptor.
inline const char *tov_host_path(const tov *file) {
  return file->host_path != nullptr ? file->host_path : file->filename;
}

// ---------------------------------------------------------------------
// Error state.

enum tov_error : uint32_t {
  tov_error_no_error = 0,
  tov_error_system_call = 1,
  tov_error_invalid_target = 2,
  tov_error_wrong_format = 3,
  tov_error_wrong_object_format = 4,
  tov_error_invalid_operation = 5,
  tov_error_no_memory = 6,
  tov_error_no_symbols = 7,
  tov_error_no_armap = 8,
  tov_error_no_more_archived_files = 9,
  tov_error_malformed_archive = 10,
  tov_error_file_not_recognized = 11,
  tov_error_file_ambiguously_recognized = 12,
  tov_error_no_contents = 13,
  tov_error_nonrepresentable_section = 14,
  tov_error_no_debug_section = 15,
  tov_error_bad_value = 16,
  tov_error_file_truncated = 17,
  tov_error_file_too_big = 18,
  tov_error_on_input = 19,
  tov_error_invalid_error_code = 20,
};

// Sets the current code.  Only for tov_error_on_input are `input` and
// `inner` recorded; an inner code of 19 or more is an internal error.
void tov_set_error(tov_error code, tov *input = nullptr,
                   tov_error inner = tov_error_no_error);
tov_error tov_last_error();
// Text of a code.  For code 19 the text is built into a small rotating
// buffer owned by the library (valid for the next few calls); code 1 is the
// host's text for the current errno.
const char *tov_error_text(tov_error code);
// Writes "prefix: text\n" (or "text\n") to stderr after flushing stdout.
void tov_report_last_error(const char *prefix);

// Shorter names used by the linker's message code.
inline tov_error tov_get_error() { return tov_last_error(); }
inline const char *tov_errmsg(tov_error code) { return tov_error_text(code); }

// ---------------------------------------------------------------------
// Message hooks.

// printf-like.  %A takes a tov_section*, %B a tov*; the arguments of all
// %A and %B directives come first, in directive order, then those of the
// ordinary conversions.
typedef void (*tov_error_handler_fn)(const char *fmt, ...);
// (format, version text, source file, line)
typedef void (*tov_assert_handler_fn)(const char *fmt, const char *version,
                                      const char *file, int line);

tov_error_handler_fn tov_install_error_handler(tov_error_handler_fn handler);
tov_error_handler_fn tov_get_error_handler();
tov_assert_handler_fn tov_install_assert_handler(tov_assert_handler_fn handler);
tov_assert_handler_fn tov_get_assert_handler();
void tov_set_message_program_name(const char *name);
const char *tov_message_program_name();

// The current error handler; library code prints through it.
extern tov_error_handler_fn _tov_error_handler;

void _tov_default_error_handler(const char *fmt, ...);
void _tov_forward_assert_to_error_handler(const char *fmt, const char *version,
                                          const char *file, int line);
// Expands %A/%B of `fmt` the way the default handler does, consuming their
// arguments from `ap` first; the result is a format for the remaining
// arguments.  Returns false when the format is 1000 characters or longer.
// Shared with message printers that want the same expansion.
bool _tov_expand_section_and_file(const char *fmt, va_list *ap, char *out,
                                  size_t out_size);

// The library's version text (the same build setting as the banner's).
extern const char tov_version_text[];

// A broken internal assumption: the assertion handler prints, work goes on.
void _tov_assert_failed(const char *file, int line);
// An impossible state: message, "Please report this bug.\n", status 1.
// The exit clean-up does not run, but the abort hook (below) does, so the
// linker can still remove its temporary output.
[[noreturn]] void _tov_internal_abort(const char *file, int line,
                                      const char *function);

// Run by _tov_internal_abort just before the process ends.  The linker sets
// it to remove the temporary output file.  Returns the previous hook.
typedef void (*tov_abort_hook_fn)();
tov_abort_hook_fn tov_set_abort_hook(tov_abort_hook_fn hook);

// `module` is the library module as messages name it ("tov/section").
#define TOV_ASSERT(module, cond) \
  do { if (!(cond)) _tov_assert_failed(module, __LINE__); } while (0)
#define TOV_ABORT(module, function) _tov_internal_abort(module, __LINE__, function)

// ---------------------------------------------------------------------
// Small descriptor accessors.

bool tov_store_start_address(tov *file, tov_vma address);
bool tov_store_file_flags(tov *file, uint32_t flags);
uint32_t tov_gp_small_data_size(tov *file);
void tov_store_gp_small_data_size(tov *file, uint32_t size);
tov_vma _tov_gp_value(tov *file);
void _tov_set_gp_value(tov *file, tov_vma value);
int tov_elf_address_width(tov *file);
int tov_vma_sign_extension(tov *file);
tov_vma tov_parse_vma(const char *text, const char **end, int base);
void tov_format_vma(tov *file, char *buffer, tov_vma value);
void tov_print_vma(tov *file, FILE *stream, tov_vma value);
bool tov_record_phdr(tov *file, uint32_t type, bool flags_valid, uint32_t flags,
                     bool at_valid, tov_vma at, bool includes_file_header,
                     bool includes_program_headers, uint32_t count,
                     tov_section **sections);
bool tov_use_alternate_machine_code(tov *file, int which);
void tov_store_section_relocs(tov *file, tov_section *section,
                              tov_reloc_entry **relocs, uint32_t count);

// The ELF layer fills these so the generic accessors above can reach its
// per-file data; all null until it does (then the accessors behave as for
// a non-ELF file).  Flavour ECOFF files use the same hooks.
struct tov_elf_services {
  uint32_t (*gp_size)(tov *file);
  void (*set_gp_size)(tov *file, uint32_t size);
  tov_vma (*gp_value)(tov *file);
  void (*set_gp_value)(tov *file, tov_vma value);
  int (*address_width)(tov *file);
  int (*sign_extend_vma)(tov *file);
  bool (*record_phdr)(tov *file, uint32_t type, bool flags_valid, uint32_t flags,
                      bool at_valid, tov_vma at, bool includes_file_header,
                      bool includes_program_headers, uint32_t count,
                      tov_section **sections);
  bool (*use_alternate_machine_code)(tov *file, int which);
  // Name of the group of a section that belongs to a section group, or
  // null; %A prints "section[group]" with it.
  const char *(*section_group_name)(tov_section *section);
};
extern const tov_elf_services *tov_elf_hooks;

// Object-state save around a recognition attempt: a failed recogniser
// restores the descriptor exactly.  The caller makes a small arena
// allocation just before saving and puts it in `arena_mark`.
struct tov_saved_state {
  void *arena_mark;
  void *private_data;
  uint32_t flags;
  const tov_arch_info *arch_info;
  tov_section *sections, *section_last;
  uint32_t section_count;
  tov_hash_table section_table;
  bool lent_table;  // the fresh table was lent to the attempt, not saved
};
bool tov_save_object_state(tov *file, tov_saved_state *save);
void tov_restore_object_state(tov *file, tov_saved_state *save);
void tov_drop_saved_object_state(tov_saved_state *save);
