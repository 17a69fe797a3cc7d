// The descriptor's error state, the message hooks, the internal-error abort
// and the small descriptor accessors (see tov/tov.h).
//
// The error handler prints library messages such as
//   lk: reopening libc.a(printf.o): No such file or directory
// expanding %B (a descriptor: "archive(member)" for a member) and %A (a
// section: "name[group]" for a member of a section group) itself and
// leaving every other directive to the host's formatter.
#include "tov/tov.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tov/arch.h"
#include "tov/coffgen.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"

#ifndef LK_VERSION_TEXT
#define LK_VERSION_TEXT "1.00"
#endif

const char tov_version_text[] = LK_VERSION_TEXT;

namespace {

tov_error current_error = tov_error_no_error;
tov *input_error_file = nullptr;
tov_error input_error_inner = tov_error_no_error;

const char *program_name = nullptr;
tov_assert_handler_fn assert_handler = _tov_forward_assert_to_error_handler;
tov_abort_hook_fn abort_hook = nullptr;

const char *const error_texts[] = {
    "No error",
    "System call error",
    "Invalid tov target",
    "File in wrong format",
    "Archive object file in wrong format",
    "Invalid operation",
    "Memory exhausted",
    "No symbols",
    "Archive has no index; run ranlib to add one",
    "No more archived files",
    "Malformed archive",
    "File format not recognized",
    "File format is ambiguous",
    "Section has no contents",
    "Nonrepresentable section on output",
    "Symbol needs debug section which does not exist",
    "Bad value",
    "File truncated",
    "File too big",
    "Error reading %s: %s",
    "#<Invalid error code>",
};
static_assert(sizeof(error_texts) / sizeof(error_texts[0]) ==
              tov_error_invalid_error_code + 1);

// Texts of code 19 are built on demand; a few rotate so that two texts in
// one message stay valid.
std::string input_error_texts[4];
unsigned input_error_next = 0;

constexpr size_t kMessageBuffer = 1000;

}  // namespace

tov_error_handler_fn _tov_error_handler = _tov_default_error_handler;

void tov_set_error(tov_error code, tov *input, tov_error inner) {
  if (code == tov_error_on_input) {
    if (inner >= tov_error_on_input) TOV_ABORT("tov/tov", "tov_set_error");
    input_error_file = input;
    input_error_inner = inner;
  }
  current_error = code;
}

tov_error tov_last_error() { return current_error; }

const char *tov_error_text(tov_error code) {
  if (code == tov_error_system_call) return std::strerror(errno);
  if (code == tov_error_on_input) {
    std::string &text = input_error_texts[input_error_next++ % 4];
    const char *name = input_error_file && input_error_file->filename
                           ? input_error_file->filename
                           : "";
    text = "Error reading ";
    text += name;
    text += ": ";
    text += tov_error_text(input_error_inner);
    return text.c_str();
  }
  if (code > tov_error_invalid_error_code) code = tov_error_invalid_error_code;
  return error_texts[code];
}

void tov_report_last_error(const char *prefix) {
  std::fflush(stdout);
  const char *text = tov_error_text(current_error);
  if (prefix == nullptr || *prefix == '\0')
    std::fprintf(stderr, "%s\n", text);
  else
    std::fprintf(stderr, "%s: %s\n", prefix, text);
  std::fflush(stderr);
}

tov_error_handler_fn tov_install_error_handler(tov_error_handler_fn handler) {
  tov_error_handler_fn old = _tov_error_handler;
  _tov_error_handler = handler;
  return old;
}

tov_error_handler_fn tov_get_error_handler() { return _tov_error_handler; }

tov_assert_handler_fn tov_install_assert_handler(tov_assert_handler_fn handler) {
  tov_assert_handler_fn old = assert_handler;
  assert_handler = handler;
  return old;
}

tov_assert_handler_fn tov_get_assert_handler() { return assert_handler; }

void tov_set_message_program_name(const char *name) { program_name = name; }
const char *tov_message_program_name() { return program_name; }

tov_abort_hook_fn tov_set_abort_hook(tov_abort_hook_fn hook) {
  tov_abort_hook_fn old = abort_hook;
  abort_hook = hook;
  return old;
}

namespace {

[[noreturn]] void end_at_once() {
  std::fflush(nullptr);
  // Clear the hook first so that a hook that fails itself cannot loop.
  if (tov_abort_hook_fn hook = abort_hook) {
    abort_hook = nullptr;
    hook();
  }
  std::_Exit(1);
}

// The text %B prints for a descriptor.
std::string file_text(const tov *file) {
  std::string text;
  if (file->archive != nullptr) {
    text = file->archive->filename ? file->archive->filename : "";
    text += '(';
    text += file->filename ? file->filename : "";
    text += ')';
  } else {
    text = file->filename ? file->filename : "";
  }
  return text;
}

// The text %A prints for a section.
std::string section_text(tov_section *section) {
  std::string text = section->name ? section->name : "";
  tov *owner = section->owner;
  if (owner == nullptr || owner->target == nullptr) return text;
  const char *group = nullptr;
  if (owner->target->flavour == tov_target_elf_flavour) {
    if ((section->flags & SEC_GROUP) == 0 && tov_elf_hooks != nullptr &&
        tov_elf_hooks->section_group_name != nullptr)
      group = tov_elf_hooks->section_group_name(section);
  } else if (const tov_coff_comdat_info *comdat =
                 tov_coff_section_comdat(owner, section)) {
    group = comdat->name;
  }
  if (group != nullptr) {
    text += '[';
    text += group;
    text += ']';
  }
  return text;
}

}  // namespace

bool _tov_expand_section_and_file(const char *fmt, va_list *ap, char *out,
                                  size_t out_size) {
  size_t len = std::strlen(fmt);
  if (len >= kMessageBuffer || out_size < kMessageBuffer) return false;
  // Room for expansions: what the buffer holds beyond the format itself;
  // each replaced two-character directive gives its two characters back.
  size_t room = kMessageBuffer - 1 - len;
  bool no_room = false;
  size_t o = 0;
  for (const char *p = fmt; *p != '\0';) {
    if (*p != '%') {
      out[o++] = *p++;
      continue;
    }
    if (p[1] == '\0') {  // a '%' at the very end stops the scan
      out[o++] = *p++;
      break;
    }
    if (p[1] != 'A' && p[1] != 'B') {
      out[o++] = p[0];
      out[o++] = p[1];
      p += 2;
      continue;
    }
    std::string text;
    if (p[1] == 'B') {
      tov *file = va_arg(*ap, tov *);
      if (file == nullptr) TOV_ABORT("tov/tov", "_tov_default_error_handler");
      text = file_text(file);
    } else {
      tov_section *section = va_arg(*ap, tov_section *);
      if (section == nullptr)
        TOV_ABORT("tov/tov", "_tov_default_error_handler");
      text = section_text(section);
    }
    p += 2;
    room += 2;
    if (no_room) {
      out[o++] = '*';
      out[o++] = '*';
      room -= 2;
      continue;
    }
    // Copy with every '%' doubled, cutting whole units at the end when the
    // text does not fit; then no room is left.
    size_t used = 0;
    for (char c : text) {
      size_t unit = c == '%' ? 2 : 1;
      if (used + unit > room) {
        no_room = true;
        break;
      }
      out[o++] = c;
      if (c == '%') out[o++] = '%';
      used += unit;
    }
    room -= used;
    if (room == 0) no_room = true;
  }
  out[o] = '\0';
  return true;
}

void _tov_default_error_handler(const char *fmt, ...) {
  std::fflush(stdout);
  if (program_name != nullptr)
    std::fprintf(stderr, "%s: ", program_name);
  else
    std::fputs("TOV: ", stderr);

  va_list ap;
  va_start(ap, fmt);
  char buffer[kMessageBuffer];
  if (!_tov_expand_section_and_file(fmt, &ap, buffer, sizeof buffer)) {
    va_end(ap);
    end_at_once();
  }
  std::vfprintf(stderr, buffer, ap);
  va_end(ap);
  std::putc('\n', stderr);
  std::fflush(stderr);
}

void _tov_forward_assert_to_error_handler(const char *fmt, const char *version,
                                          const char *file, int line) {
  _tov_error_handler(fmt, version, file, line);
}

void _tov_assert_failed(const char *file, int line) {
  assert_handler("TOV %s assertion fail %s:%d", tov_version_text, file, line);
}

void _tov_internal_abort(const char *file, int line, const char *function) {
  if (function != nullptr)
    _tov_error_handler("TOV %s internal error, aborting at %s line %d in %s\n",
                       tov_version_text, file, line, function);
  else
    _tov_error_handler("TOV %s internal error, aborting at %s line %d\n",
                       tov_version_text, file, line);
  _tov_error_handler("Please report this bug.\n");
  end_at_once();
}

// ---------------------------------------------------------------------

const tov_elf_services *tov_elf_hooks = nullptr;

namespace {

bool is_flavour(const tov *file, tov_flavour flavour) {
  return file != nullptr && file->target != nullptr &&
         file->target->flavour == flavour;
}

// ECOFF and ELF object files keep the gp data in their private data.
bool has_gp_data(const tov *file) {
  return file != nullptr && file->format == tov_format_object &&
         (is_flavour(file, tov_target_elf_flavour) ||
          is_flavour(file, tov_target_ecoff_flavour)) &&
         tov_elf_hooks != nullptr;
}

}  // namespace

bool tov_store_start_address(tov *file, tov_vma address) {
  file->start_address = address;
  return true;
}

bool tov_store_file_flags(tov *file, uint32_t flags) {
  if (file->format != tov_format_object) {
    tov_set_error(tov_error_wrong_format);
    return false;
  }
  if (file->direction == tov_dir_read || file->direction == tov_dir_both) {
    tov_set_error(tov_error_invalid_operation);
    return false;
  }
  file->flags = flags;
  if ((flags & ~file->target->allowed_file_flags) != 0) {
    tov_set_error(tov_error_invalid_operation);
    return false;
  }
  return true;
}

uint32_t tov_gp_small_data_size(tov *file) {
  if (has_gp_data(file) && tov_elf_hooks->gp_size) return tov_elf_hooks->gp_size(file);
  return 0;
}

void tov_store_gp_small_data_size(tov *file, uint32_t size) {
  if (has_gp_data(file) && tov_elf_hooks->set_gp_size)
    tov_elf_hooks->set_gp_size(file, size);
}

tov_vma _tov_gp_value(tov *file) {
  if (file == nullptr) return 0;
  if (has_gp_data(file) && tov_elf_hooks->gp_value) return tov_elf_hooks->gp_value(file);
  return 0;
}

void _tov_set_gp_value(tov *file, tov_vma value) {
  if (file == nullptr) TOV_ABORT("tov/tov", "_tov_set_gp_value");
  if (has_gp_data(file) && tov_elf_hooks->set_gp_value)
    tov_elf_hooks->set_gp_value(file, value);
}

int tov_elf_address_width(tov *file) {
  if (!is_flavour(file, tov_target_elf_flavour)) return -1;
  if (tov_elf_hooks != nullptr && tov_elf_hooks->address_width)
    return tov_elf_hooks->address_width(file);
  return 32;  // every ELF vector of this program is 32-bit
}

int tov_vma_sign_extension(tov *file) {
  if (is_flavour(file, tov_target_elf_flavour)) {
    if (tov_elf_hooks != nullptr && tov_elf_hooks->sign_extend_vma)
      return tov_elf_hooks->sign_extend_vma(file) ? 1 : 0;
    return 0;
  }
  const char *name = file && file->target ? file->target->name : "";
  static const char *const sign_extending[] = {
      "coff-go32", "pe-i386", "pei-i386", "pe-x86-64", "pei-x86-64",
      "pe-arm-wince-little", "pei-arm-wince-little", "aixcoff-rs6000"};
  for (const char *n : sign_extending)
    if (std::strcmp(name, n) == 0) return 1;
  if (std::strncmp(name, "mach-o", 6) == 0) return 1;
  tov_set_error(tov_error_wrong_format);
  return -1;
}

tov_vma tov_parse_vma(const char *text, const char **end, int base) {
  char *e = nullptr;
  unsigned long v = std::strtoul(text, &e, base);
  if (end != nullptr) *end = e;
  return static_cast<tov_vma>(v);
}

void tov_format_vma(tov *, char *buffer, tov_vma value) {
  std::snprintf(buffer, 9, "%08" PRIx32, value);
}

void tov_print_vma(tov *, FILE *stream, tov_vma value) {
  std::fprintf(stream, "%08" PRIx32, value);
}

bool tov_record_phdr(tov *file, uint32_t type, bool flags_valid, uint32_t flags,
                     bool at_valid, tov_vma at, bool includes_file_header,
                     bool includes_program_headers, uint32_t count,
                     tov_section **sections) {
  if (!is_flavour(file, tov_target_elf_flavour) || tov_elf_hooks == nullptr ||
      tov_elf_hooks->record_phdr == nullptr)
    return true;
  return tov_elf_hooks->record_phdr(file, type, flags_valid, flags, at_valid, at,
                                    includes_file_header,
                                    includes_program_headers, count, sections);
}

bool tov_use_alternate_machine_code(tov *file, int which) {
  if (!is_flavour(file, tov_target_elf_flavour) || tov_elf_hooks == nullptr ||
      tov_elf_hooks->use_alternate_machine_code == nullptr)
    return false;
  return tov_elf_hooks->use_alternate_machine_code(file, which);
}

void tov_store_section_relocs(tov *, tov_section *section,
                              tov_reloc_entry **relocs, uint32_t count) {
  section->output_relocs = relocs;
  section->reloc_count = count;
}

// ---------------------------------------------------------------------
// Object-state save.

bool tov_save_object_state(tov *file, tov_saved_state *save) {
  save->private_data = file->private_data;
  save->flags = file->flags;
  save->arch_info = file->arch_info;
  save->sections = file->sections;
  save->section_last = file->section_last;
  save->section_count = file->section_count;
  save->section_table = file->section_table;

  // A fresh table (a new descriptor's) serves the candidate as it is: a
  // failed attempt gets a fresh one made in its place.  Otherwise the
  // candidate's section table starts at the size of a new descriptor's,
  // not at the library's default: recognition saves the state once per
  // candidate target, for every input file, and a table grows when it
  // fills.
  save->lent_table = _tov_section_table_is_fresh(file);
  if (!save->lent_table && !_tov_init_section_table(file)) {
    file->section_table = save->section_table;
    return false;
  }
  file->private_data = nullptr;
  file->arch_info = tov_default_arch_info();
  file->flags &= TOV_IN_MEMORY | TOV_COMPRESS | TOV_DECOMPRESS | TOV_PLUGIN;
  file->sections = nullptr;
  file->section_last = nullptr;
  file->section_count = 0;
  return true;
}

void tov_restore_object_state(tov *file, tov_saved_state *save) {
  tov_hash_table_release(&file->section_table);
  // A fresh table lent to the attempt: the file gets a fresh one again (a
  // failed one leaves the released table, which finds and makes nothing).
  const bool lent = save->lent_table;
  if (lent) _tov_init_section_table(file);
  file->private_data = save->private_data;
  file->flags = save->flags;
  file->arch_info = save->arch_info;
  file->sections = save->sections;
  file->section_last = save->section_last;
  file->section_count = save->section_count;
  if (!lent) file->section_table = save->section_table;
  save->section_table.pool = nullptr;
  save->lent_table = false;
  if (save->arena_mark != nullptr) {
    tov_pool_release_to(file, save->arena_mark);
    save->arena_mark = nullptr;
  }
}

void tov_drop_saved_object_state(tov_saved_state *save) {
  if (!save->lent_table) tov_hash_table_release(&save->section_table);
}
