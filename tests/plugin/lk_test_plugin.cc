// The plug-in the plug-in tests load: a small stand-in for a link-time
// optimiser, written against lk/plugin-api.h only.  What it does is told
// by its options (-plugin-opt):
//
//   trace                 report each step as an information message
//   claim=TEXT            claim every offered file whose bytes (from its
//                         offset, for its size) contain TEXT
//   sym=KIND:NAME[:VIS[:SIZE[:COMDAT[:VERSION]]]]
//                         a symbol of every claimed file; KIND def, weakdef,
//                         undef, weakundef or common; VIS default, protected,
//                         internal, hidden or a number
//   getsyms=1|2           which get-symbols operation all-symbols-read uses
//                         (default 1); every resolution is reported
//   add=FILE, lib=NAME, libpath=DIR
//                         add an input file, a library or a library
//                         directory when all symbols are read
//   msg=LEVEL:TEXT        send TEXT (as the argument of "%s") at the given
//                         level when loaded
//   claimmsg=LEVEL:TEXT, cleanupmsg=LEVEL:TEXT
//                         the same, on each offered file and at clean-up
//   format-test           send a message whose format uses printf
//                         conversions the linker's own formatter reads
//                         differently (%X %F %E %c, widths, %%), with an
//                         argument that holds linker directives
//   fail=onload|claim|allread|cleanup
//                         answer an error at that step
//
// Messages go through the linker's message operation, so the tests see
// them on the linker's output.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lk/plugin-api.h"

namespace {

lkp_message_fn message;
lkp_register_claim_file_fn register_claim_file;
lkp_register_all_symbols_read_fn register_all_symbols_read;
lkp_register_cleanup_fn register_cleanup;
lkp_add_symbols_fn add_symbols;
lkp_get_symbols_fn get_symbols_v1;
lkp_get_symbols_fn get_symbols_v2;
lkp_add_input_file_fn add_input_file;
lkp_add_input_library_fn add_input_library;
lkp_set_extra_library_path_fn set_extra_library_path;

bool trace;
std::string claim_text;
std::string fail_at;
int getsyms_version = 1;
std::vector<std::string> symbol_requests;
std::vector<std::string> files_to_add, libraries_to_add, paths_to_add;
std::string claim_message, cleanup_message;  // LEVEL:TEXT, sent by send()

// Sends "LEVEL:TEXT" as TEXT at LEVEL.
void send(const std::string &request) {
  size_t colon = request.find(':');
  int level = std::atoi(request.substr(0, colon).c_str());
  std::string text = colon == std::string::npos ? "" : request.substr(colon + 1);
  message(level, "%s", text.c_str());
}

// A claimed file and the symbols given for it.
struct claimed_file {
  void *handle;
  std::string name;
  std::vector<lkp_symbol> symbols;
};
std::vector<claimed_file> claimed_files;

std::vector<std::string> split(const std::string &text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

char *copy_or_null(const std::string &text) {
  return text.empty() ? nullptr : strdup(text.c_str());
}

bool parse_symbol(const std::string &request, lkp_symbol *sym) {
  static const char *const kinds[] = {"def", "weakdef", "undef", "weakundef", "common"};
  static const char *const visibilities[] = {"default", "protected", "internal", "hidden"};
  std::vector<std::string> f = split(request, ':');
  while (f.size() < 6) f.push_back("");
  *sym = lkp_symbol{};
  sym->kind = -1;
  for (int i = 0; i < 5; ++i)
    if (f[0] == kinds[i]) sym->kind = i;
  if (sym->kind < 0) sym->kind = std::atoi(f[0].c_str());
  sym->name = strdup(f[1].c_str());
  sym->visibility = 0;
  bool named = false;
  for (int i = 0; i < 4; ++i)
    if (f[2] == visibilities[i]) sym->visibility = i, named = true;
  if (!named && !f[2].empty()) sym->visibility = std::atoi(f[2].c_str());
  sym->size = std::strtoull(f[3].c_str(), nullptr, 0);
  sym->comdat_key = copy_or_null(f[4]);
  sym->version = copy_or_null(f[5]);
  return true;
}

void take_option(const std::string &option) {
  auto value = [&](const char *key) -> const char * {
    size_t n = std::strlen(key);
    return option.compare(0, n, key) == 0 ? option.c_str() + n : nullptr;
  };
  if (option == "trace") {
    trace = true;
  } else if (const char *v = value("claim=")) {
    claim_text = v;
  } else if (const char *v = value("sym=")) {
    symbol_requests.push_back(v);
  } else if (const char *v = value("getsyms=")) {
    getsyms_version = std::atoi(v);
  } else if (const char *v = value("add=")) {
    files_to_add.push_back(v);
  } else if (const char *v = value("lib=")) {
    libraries_to_add.push_back(v);
  } else if (const char *v = value("libpath=")) {
    paths_to_add.push_back(v);
  } else if (const char *v = value("fail=")) {
    fail_at = v;
  } else if (const char *v = value("msg=")) {
    send(v);
  } else if (const char *v = value("claimmsg=")) {
    claim_message = v;
  } else if (const char *v = value("cleanupmsg=")) {
    cleanup_message = v;
  } else if (option == "format-test") {
    message(LKP_LEVEL_INFO, "hex %X float %.1f exp %.2E char %c pad [%5d] [%-3s] %% arg [%s]", 255u,
            2.5, 1500.0, 'q', 42, "ab", "%B %T %F %X");
  } else {
    message(LKP_LEVEL_WARNING, "test plugin: unknown option '%s'", option.c_str());
  }
}

// True when the file's bytes hold the claim text.
bool holds_claim_text(const lkp_input_file *file) {
  if (claim_text.empty() || file->filesize <= 0) return false;
  std::string bytes(static_cast<size_t>(file->filesize), '\0');
  ssize_t got = pread(file->fd, bytes.data(), bytes.size(), file->offset);
  if (got <= 0) return false;
  bytes.resize(static_cast<size_t>(got));
  return bytes.find(claim_text) != std::string::npos;
}

int claim_file(const lkp_input_file *file, int *claimed) {
  *claimed = 0;
  if (!claim_message.empty()) send(claim_message);
  if (fail_at == "claim") return LKP_ERROR;
  bool take = holds_claim_text(file);
  if (trace)
    message(LKP_LEVEL_INFO, "test plugin: offered %s at %lld, %lld bytes: %s", file->name,
            static_cast<long long>(file->offset), static_cast<long long>(file->filesize),
            take ? "claimed" : "not claimed");
  if (!take) return LKP_OK;
  claimed_file c{file->handle, file->name, {}};
  for (const std::string &request : symbol_requests) {
    lkp_symbol sym;
    parse_symbol(request, &sym);
    c.symbols.push_back(sym);
  }
  int status = add_symbols(file->handle, static_cast<int>(c.symbols.size()), c.symbols.data());
  if (status != LKP_OK) {
    message(LKP_LEVEL_ERROR, "test plugin: add-symbols answered %d", status);
    return status;
  }
  claimed_files.push_back(c);
  *claimed = 1;
  return LKP_OK;
}

int all_symbols_read() {
  if (trace) message(LKP_LEVEL_INFO, "test plugin: all symbols read");
  lkp_get_symbols_fn get = getsyms_version == 2 ? get_symbols_v2 : get_symbols_v1;
  for (claimed_file &c : claimed_files) {
    int status = get(c.handle, static_cast<int>(c.symbols.size()), c.symbols.data());
    if (status != LKP_OK) return status;
    for (const lkp_symbol &sym : c.symbols)
      message(LKP_LEVEL_INFO, "test plugin: %s: %s resolution %d", c.name.c_str(), sym.name,
              sym.resolution);
  }
  for (const std::string &dir : paths_to_add) set_extra_library_path(dir.c_str());
  for (const std::string &file : files_to_add) {
    int status = add_input_file(file.c_str());
    if (trace) message(LKP_LEVEL_INFO, "test plugin: added %s: %d", file.c_str(), status);
  }
  for (const std::string &lib : libraries_to_add) {
    int status = add_input_library(lib.c_str());
    if (trace) message(LKP_LEVEL_INFO, "test plugin: added library %s: %d", lib.c_str(), status);
  }
  return fail_at == "allread" ? LKP_ERROR : LKP_OK;
}

int cleanup() {
  if (trace) message(LKP_LEVEL_INFO, "test plugin: cleanup");
  if (!cleanup_message.empty()) send(cleanup_message);
  for (claimed_file &c : claimed_files) {
    for (lkp_symbol &sym : c.symbols) {
      std::free(sym.name);
      std::free(sym.version);
      std::free(sym.comdat_key);
    }
  }
  claimed_files.clear();
  return fail_at == "cleanup" ? LKP_ERROR : LKP_OK;
}

}  // namespace

extern "C" int onload(lkp_tv *tv) {
  std::vector<const char *> options;
  std::string tags;
  int api_version = -1, linker_version = -1, output_kind = -1;
  const char *output_name = "";
  // The message operation may come anywhere in the vector: read it all
  // before speaking.
  for (lkp_tv *entry = tv;; ++entry) {
    tags += (tags.empty() ? "" : " ") + std::to_string(entry->tag);
    switch (entry->tag) {
      case LKP_TAG_MESSAGE: message = entry->tv_u.message; break;
      case LKP_TAG_API_VERSION: api_version = entry->tv_u.val; break;
      case LKP_TAG_LINKER_VERSION: linker_version = entry->tv_u.val; break;
      case LKP_TAG_OUTPUT_KIND: output_kind = entry->tv_u.val; break;
      case LKP_TAG_OUTPUT_NAME: output_name = entry->tv_u.string; break;
      case LKP_TAG_REGISTER_CLAIM_FILE:
        register_claim_file = entry->tv_u.register_claim_file;
        break;
      case LKP_TAG_REGISTER_ALL_SYMBOLS_READ:
        register_all_symbols_read = entry->tv_u.register_all_symbols_read;
        break;
      case LKP_TAG_REGISTER_CLEANUP: register_cleanup = entry->tv_u.register_cleanup; break;
      case LKP_TAG_ADD_SYMBOLS: add_symbols = entry->tv_u.add_symbols; break;
      case LKP_TAG_GET_SYMBOLS: get_symbols_v1 = entry->tv_u.get_symbols; break;
      case LKP_TAG_GET_SYMBOLS_V2: get_symbols_v2 = entry->tv_u.get_symbols; break;
      case LKP_TAG_ADD_INPUT_FILE: add_input_file = entry->tv_u.add_input_file; break;
      case LKP_TAG_ADD_INPUT_LIBRARY: add_input_library = entry->tv_u.add_input_library; break;
      case LKP_TAG_SET_EXTRA_LIBRARY_PATH:
        set_extra_library_path = entry->tv_u.set_extra_library_path;
        break;
      case LKP_TAG_OPTION: options.push_back(entry->tv_u.string); break;
      default: break;
    }
    if (entry->tag == LKP_TAG_END) break;
  }
  if (!message || !register_claim_file || !register_all_symbols_read || !register_cleanup ||
      !add_symbols || !get_symbols_v1 || !get_symbols_v2)
    return LKP_ERROR;
  for (const char *option : options) take_option(option);
  if (trace) {
    message(LKP_LEVEL_INFO, "test plugin: tags %s", tags.c_str());
    message(LKP_LEVEL_INFO, "test plugin: api %d, linker %d, output kind %d, output %s",
            api_version, linker_version, output_kind, output_name);
  }
  register_claim_file(claim_file);
  register_all_symbols_read(all_symbols_read);
  register_cleanup(cleanup);
  return fail_at == "onload" ? LKP_ERROR : LKP_OK;
}
