// The one demangling entry of the program.
//
// demangle_symbol turns a compiler-encoded symbol name into its source form.
// The object-file library's name wrapper calls it for every name the linker
// prints with demangling on (messages, the map file, cross references) and
// for the forms version scripts match. It picks one of four decoders by the
// option bits and the current style: the current C++ ABI and its Java front
// (support/cp-demangle.h), the GNAT Ada decoder (support/ada-demangle.h) and
// the decoder of the older C++ schemes (support/olddemangle.h). The option
// bits and the style values are defined here and nowhere else.
#pragma once

// Option bits. The linker passes PARAMS | QUALIFIERS (3).
inline constexpr int DEMANGLE_PARAMS = 0x1;        // print parameter lists
inline constexpr int DEMANGLE_QUALIFIERS = 0x2;    // print const, volatile, __restrict
inline constexpr int DEMANGLE_JAVA = 0x4;          // Java conventions; the "java" style
inline constexpr int DEMANGLE_VERBOSE = 0x8;       // standard abbreviations in full
inline constexpr int DEMANGLE_TYPES = 0x10;        // accept a bare type encoding
inline constexpr int DEMANGLE_RETURN_AFTER = 0x20; // return type after the parameters
inline constexpr int DEMANGLE_RETURN_DROP = 0x40;  // omit the return type

// Style bits.
inline constexpr int DEMANGLE_STYLE_AUTO = 0x100;
inline constexpr int DEMANGLE_STYLE_YANDU = 0x200;    // the family's pre-ABI scheme
inline constexpr int DEMANGLE_STYLE_LUCID = 0x400;
inline constexpr int DEMANGLE_STYLE_ARM = 0x800;      // cfront
inline constexpr int DEMANGLE_STYLE_HP = 0x1000;      // HP aCC
inline constexpr int DEMANGLE_STYLE_EDG = 0x2000;
inline constexpr int DEMANGLE_STYLE_YANDU_V3 = 0x4000; // the current ABI only
inline constexpr int DEMANGLE_STYLE_GNAT = 0x8000;     // Ada
inline constexpr int DEMANGLE_STYLE_MASK = 0xff04;     // style bits and the Java bit

// The value of the "none" style: demangling switched off.
inline constexpr int DEMANGLE_STYLE_NONE = -1;

struct demangle_style_entry {
  const char *name;
  int value;
  const char *description;
};

// The styles in their fixed order, ended by a row with a null name and 0.
extern const demangle_style_entry demangle_styles[];

// The current style; auto at start. Changed only by --demangle=STYLE and by
// the version-script matcher around one call.
extern int demangle_current_style;

// New text (release with free) or null when the name cannot be decoded.
// With the style none the name comes back copied.
char *demangle_symbol(const char *mangled, int options);

// Stores and returns the style when it is -1 or the value of a table row;
// otherwise returns 0 and leaves the current style alone.
int demangle_set_style(int style);

// The value of the row with exactly that name, or 0.
int demangle_style_from_name(const char *name);
