// The demangling entry: option bits, styles and the choice of decoder (see
// demangle.h).
//
// With the style auto and the linker's options 3, a name is tried as a
// current-ABI name first and, when that fails, as an old-scheme name with
// the automatic rules; "gnat" sends every name to the Ada decoder, "java" to
// the Java front, and the cfront-era styles straight to the old scheme.

#include "support/demangle.h"

#include <cstring>

#include "support/ada-demangle.h"
#include "support/alloc.h"
#include "support/cp-demangle.h"
#include "support/olddemangle.h"

const demangle_style_entry demangle_styles[] = {
    {"none", DEMANGLE_STYLE_NONE, "Demangling disabled"},
    {"auto", DEMANGLE_STYLE_AUTO, "Automatic selection based on executable"},
    {"yandu", DEMANGLE_STYLE_YANDU, "Yandu (y++) style demangling"},
    {"lucid", DEMANGLE_STYLE_LUCID, "Lucid (lcc) style demangling"},
    {"arm", DEMANGLE_STYLE_ARM, "ARM style demangling"},
    {"hp", DEMANGLE_STYLE_HP, "HP (aCC) style demangling"},
    {"edg", DEMANGLE_STYLE_EDG, "EDG style demangling"},
    {"yandu-v3", DEMANGLE_STYLE_YANDU_V3, "Yandu (y++) V3 ABI-style demangling"},
    {"java", DEMANGLE_JAVA, "Java style demangling"},
    {"gnat", DEMANGLE_STYLE_GNAT, "GNAT style demangling"},
    {nullptr, 0, nullptr},
};

int demangle_current_style = DEMANGLE_STYLE_AUTO;

char *demangle_symbol(const char *mangled, int options) {
  if (!mangled) return nullptr;
  if (demangle_current_style == DEMANGLE_STYLE_NONE) return checked_strdup(mangled);

  if ((options & DEMANGLE_STYLE_MASK) == 0)
    options |= demangle_current_style & DEMANGLE_STYLE_MASK;
  // Under the automatic style without bare types, every name a decoder
  // takes starts with '_' (the current ABI, the old scheme's special forms)
  // or holds "__" (the old scheme's separator): a plain C name is refused
  // here, before the decoders are set up.  The map demangles every symbol.
  if ((options & (DEMANGLE_STYLE_MASK | DEMANGLE_TYPES)) == DEMANGLE_STYLE_AUTO &&
      mangled[0] != '_' && std::strstr(mangled, "__") == nullptr)
    return nullptr;
  demangle_work work;
  work.options = options;

  if (options & (DEMANGLE_STYLE_AUTO | DEMANGLE_STYLE_YANDU_V3)) {
    char *ret = demangle_new_abi(mangled, options);
    if (ret || (options & DEMANGLE_STYLE_YANDU_V3)) return ret;
  }
  if (options & DEMANGLE_JAVA) {
    if (char *ret = demangle_java_symbol(mangled)) return ret;
  }
  if (options & DEMANGLE_STYLE_GNAT) return demangle_ada(mangled);

  char *ret = demangle_old_scheme(&work, mangled);
  olddem_free_squangle_vectors(&work);
  return ret;
}

int demangle_set_style(int style) {
  if (style == DEMANGLE_STYLE_NONE) {
    demangle_current_style = style;
    return style;
  }
  // The first row is "none", accepted above.
  for (const demangle_style_entry *row = demangle_styles + 1; row->name; ++row) {
    if (row->value == style) {
      demangle_current_style = style;
      return style;
    }
  }
  return 0;
}

int demangle_style_from_name(const char *name) {
  if (!name) return 0;
  for (const demangle_style_entry *row = demangle_styles; row->name; ++row) {
    if (std::strcmp(row->name, name) == 0) return row->value;
  }
  return 0;
}
