// The linker plug-in interface: the records, codes and entry-point types
// through which a shared library loaded with -plugin (a compiler's
// link-time optimiser, say) talks to the linker.  The linker calls the
// library's "onload" (or "_onload") with a transfer vector of tagged
// values; the library keeps the operations it finds there and registers
// its handlers through them.  While inputs are opened each object file and
// each archive member that joins the link is offered to the claim handler;
// a claimed file's symbols come from the plug-in, which later asks how the
// linker resolved them and may add the real object files.
//
// This is a plain C-compatible header so that plug-ins written in C or C++
// can include it.  The layout is the host's: pointers and the function
// pointers of the transfer vector are 64-bit on this host, the file offset
// and size and the symbol size are 64-bit everywhere.  Numeric values (tags,
// status codes, kinds, levels) are fixed by the interface and must not
// change.
//
// The linker's side lives in lk/lkplugin.{h,cc}; tests/plugin/ holds a
// plug-in built from this header that the tests load.
#ifndef LK_PLUGIN_API_H
#define LK_PLUGIN_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Answers of every operation and handler.
enum lkp_status {
  LKP_OK = 0,
  LKP_NO_SYMS = 1,
  LKP_BAD_HANDLE = 2,
  LKP_ERROR = 3,
};

// Tags of the transfer vector.
enum lkp_tag {
  LKP_TAG_END = 0,                        // last entry, value 0
  LKP_TAG_API_VERSION = 1,                // int: 1
  LKP_TAG_OTHER_LINKER_VERSION = 2,       // int (not sent by this linker)
  LKP_TAG_OUTPUT_KIND = 3,                // int: lkp_output_kind
  LKP_TAG_OPTION = 4,                     // string: one -plugin-opt text
  LKP_TAG_REGISTER_CLAIM_FILE = 5,        // lkp_register_claim_file_fn
  LKP_TAG_REGISTER_ALL_SYMBOLS_READ = 6,  // lkp_register_all_symbols_read_fn
  LKP_TAG_REGISTER_CLEANUP = 7,           // lkp_register_cleanup_fn
  LKP_TAG_ADD_SYMBOLS = 8,                // lkp_add_symbols_fn
  LKP_TAG_GET_SYMBOLS = 9,                // lkp_get_symbols_fn, first version
  LKP_TAG_ADD_INPUT_FILE = 10,            // lkp_add_input_file_fn
  LKP_TAG_MESSAGE = 11,                   // lkp_message_fn
  LKP_TAG_GET_INPUT_FILE = 12,            // lkp_get_input_file_fn
  LKP_TAG_RELEASE_INPUT_FILE = 13,        // lkp_release_input_file_fn
  LKP_TAG_ADD_INPUT_LIBRARY = 14,         // lkp_add_input_library_fn
  LKP_TAG_OUTPUT_NAME = 15,               // string: the output file name
  LKP_TAG_SET_EXTRA_LIBRARY_PATH = 16,    // lkp_set_extra_library_path_fn
  LKP_TAG_LINKER_VERSION = 17,            // int: 223
  LKP_TAG_GET_SYMBOLS_V2 = 25,            // lkp_get_symbols_fn, second version
};

// Value of LKP_TAG_OUTPUT_KIND.
enum lkp_output_kind {
  LKP_OUTPUT_RELOCATABLE = 0,
  LKP_OUTPUT_EXECUTABLE = 1,
  LKP_OUTPUT_SHARED = 2,
  LKP_OUTPUT_PIE = 3,
};

// Levels of a message.
enum lkp_level {
  LKP_LEVEL_INFO = 0,
  LKP_LEVEL_WARNING = 1,
  LKP_LEVEL_ERROR = 2,
  LKP_LEVEL_FATAL = 3,
};

// Kind of a plug-in symbol (lkp_symbol::kind).
enum lkp_symbol_kind {
  LKP_DEF = 0,
  LKP_WEAKDEF = 1,
  LKP_UNDEF = 2,
  LKP_WEAKUNDEF = 3,
  LKP_COMMON = 4,
};

// Visibility of a plug-in symbol (lkp_symbol::visibility).
enum lkp_visibility {
  LKP_VIS_DEFAULT = 0,
  LKP_VIS_PROTECTED = 1,
  LKP_VIS_INTERNAL = 2,
  LKP_VIS_HIDDEN = 3,
};

// How the linker resolved a plug-in symbol (lkp_symbol::resolution).
enum lkp_resolution {
  LKP_RES_UNKNOWN = 0,
  LKP_RES_UNDEF = 1,
  LKP_RES_PREVAILING_DEF = 2,
  LKP_RES_PREVAILING_DEF_IRONLY = 3,
  LKP_RES_PREEMPTED_REG = 4,
  LKP_RES_PREEMPTED_IR = 5,
  LKP_RES_RESOLVED_IR = 6,
  LKP_RES_RESOLVED_EXEC = 7,
  LKP_RES_RESOLVED_DYN = 8,
  LKP_RES_PREVAILING_DEF_IRONLY_EXP = 9,
};

// A file offered to the claim handler: the file to read (for an archive
// member the archive, from `offset` on), an open descriptor of it that the
// linker closes after the claim, and the handle to pass to add-symbols.
struct lkp_input_file {
  const char *name;
  int fd;
  int64_t offset;
  int64_t filesize;
  void *handle;
};

// One symbol of a claimed file.  `version` and `comdat_key` may be null.
struct lkp_symbol {
  char *name;
  char *version;
  int kind;         // lkp_symbol_kind
  int visibility;   // lkp_visibility
  uint64_t size;    // of a common symbol
  char *comdat_key;
  int resolution;   // lkp_resolution, filled by get-symbols
};

// Handlers a plug-in registers.
typedef int (*lkp_claim_file_handler)(const struct lkp_input_file *file, int *claimed);
typedef int (*lkp_all_symbols_read_handler)(void);
typedef int (*lkp_cleanup_handler)(void);

// Operations the linker offers.
typedef int (*lkp_register_claim_file_fn)(lkp_claim_file_handler handler);
typedef int (*lkp_register_all_symbols_read_fn)(lkp_all_symbols_read_handler handler);
typedef int (*lkp_register_cleanup_fn)(lkp_cleanup_handler handler);
typedef int (*lkp_add_symbols_fn)(void *handle, int count, const struct lkp_symbol *symbols);
typedef int (*lkp_get_symbols_fn)(const void *handle, int count, struct lkp_symbol *symbols);
typedef int (*lkp_add_input_file_fn)(const char *name);
typedef int (*lkp_add_input_library_fn)(const char *name);
typedef int (*lkp_set_extra_library_path_fn)(const char *path);
typedef int (*lkp_get_input_file_fn)(const void *handle, struct lkp_input_file *file);
typedef int (*lkp_release_input_file_fn)(const void *handle);
// printf-style: the linker formats the text with the host's formatter.
typedef int (*lkp_message_fn)(int level, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// One entry of the transfer vector.
struct lkp_tv {
  int tag;  // lkp_tag
  union {
    int val;
    const char *string;
    lkp_register_claim_file_fn register_claim_file;
    lkp_register_all_symbols_read_fn register_all_symbols_read;
    lkp_register_cleanup_fn register_cleanup;
    lkp_add_symbols_fn add_symbols;
    lkp_get_symbols_fn get_symbols;
    lkp_add_input_file_fn add_input_file;
    lkp_add_input_library_fn add_input_library;
    lkp_set_extra_library_path_fn set_extra_library_path;
    lkp_get_input_file_fn get_input_file;
    lkp_release_input_file_fn release_input_file;
    lkp_message_fn message;
  } tv_u;
};

// The plug-in's entry point, "onload" (or "_onload"): LKP_OK to go on.
typedef int (*lkp_onload_fn)(struct lkp_tv *tv);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // LK_PLUGIN_API_H
