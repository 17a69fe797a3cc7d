// Recording bodies of the layout-engine, script, file-search and plug-in
// operations that command-line parsing calls (see lk/lklang.h).  Each one
// appends what it got to `lang_recorded_calls`; the few that the run
// sequence depends on already act: queuing an input sets `lk_input_seen`,
// the output name becomes `lk_output_filename`, a plug-in is loaded with
// the host's library loader (its entry points are called once plug-in
// support exists), and the plug-in option refuses a text when no plug-in
// was loaded.
#include "lk/lklang.h"

#include <dlfcn.h>


#include "lk/lkmain.h"

// A constant node; the expression module replaces it with its tree nodes.
struct lk_expr {
  uint32_t value;
};

uint32_t lang_current_input_flags;
int lk_parser_input;
std::vector<lang_recorded_call> lang_recorded_calls;

namespace {

// Names handed to the operations may live in argv or in a caller's buffer;
// the records keep copies.
void record(const char *op, const char *text = nullptr, const char *text2 = nullptr,
            long value = 0) {
  lang_recorded_calls.push_back({op, text ? text : "", text2 ? text2 : "", value});
}

// The command-line entry name wins over a script's ENTRY.
bool entry_from_cmdline;
bool entry_set;
bool output_name_set;
// The scanner's pending input: a file opened by lkfile_open_script or a
// pushed text; lk_script_parse consumes it.
std::string pending_source;
int plugins_loaded;
const char *plugin_failed_name;

}  // namespace

stmt_input_file *lang_queue_input_file(const char *name, int kind, const char *target) {
  lk_input_seen = 1;
  record("queue_input_file", name, target, kind);
  return nullptr;
}

void lang_build_target(const char *target) { record("build_target", target); }

void lang_set_entry(const char *name, int from_cmdline) {
  if (entry_set && !from_cmdline && entry_from_cmdline) return;
  entry_set = true;
  entry_from_cmdline = from_cmdline != 0;
  record("set_entry", name, nullptr, from_cmdline);
}

void lang_set_output_name(const char *name, int from_script) {
  if (output_name_set && from_script) return;
  lk_output_filename = name;
  output_name_set = true;
  record("set_output_name", name, nullptr, from_script);
}

void lang_add_undefined_name(const char *name, int from_cmdline) {
  record("add_undefined_name", name, nullptr, from_cmdline);
}

void lang_open_group() { record("open_group"); }
void lang_close_group() { record("close_group"); }
void lang_add_unique_name(const char *pattern) { record("add_unique_name", pattern); }

void lang_set_output_format(const char *name, const char *big, const char *little,
                            int from_script) {
  record("set_output_format", name, big && little ? (std::string(big) + "," + little).c_str() : "",
         from_script);
}

void lang_dynamic_list_cpp_new() { record("dynamic_list_cpp_new"); }
void lang_dynamic_list_cpp_typeinfo() { record("dynamic_list_cpp_typeinfo"); }

lk_expr *lk_expr_int(uint32_t value) {
  // Nodes live for the whole run, like the layout pool's.
  return new lk_expr{value};
}

void lang_build_section_address(const char *section_name, lk_expr *address,
                                lk_segment_override *segment) {
  record("build_section_address", section_name, segment ? "segment" : "",
         address ? static_cast<long>(address->value) : -1);
}

void lkfile_open_script(const char *name) {
  pending_source = name;
  record("open_script", name);
}

void lex_push_text(const char *text, const char *source_name, unsigned first_line) {
  pending_source = source_name;
  record("push_text", text, source_name, first_line);
}

int lk_script_parse() {
  record("script_parse", pending_source.c_str(), nullptr, lk_parser_input);
  lk_parser_input = 0;
  pending_source.clear();
  return 0;
}

void lkfile_add_library_dir(const char *name, int from_cmdline) {
  record("add_library_dir", name, nullptr, from_cmdline);
}

void lkfile_add_arch_suffix(const char *name) { record("add_arch_suffix", name); }

int plugin_load(const char *name) {
  record("plugin_load", name);
  // The handle stays open for the rest of the run, as a plug-in's does.
  if (!dlopen(name, RTLD_NOW)) {
    plugin_failed_name = name;
    return -1;
  }
  ++plugins_loaded;
  return 0;
}

int plugin_add_option(const char *text) {
  if (plugins_loaded == 0) {
    plugin_failed_name = "<no plugin>";
    return -1;
  }
  record("plugin_add_option", text);
  return 0;
}

const char *plugin_error_name() { return plugin_failed_name ? plugin_failed_name : "<no plugin>"; }

void lang_reset_recorded() {
  lang_recorded_calls.clear();
  lang_current_input_flags = 0;
  lk_parser_input = 0;
  entry_from_cmdline = entry_set = output_name_set = false;
  pending_source.clear();
  plugins_loaded = 0;
  plugin_failed_name = nullptr;
}
