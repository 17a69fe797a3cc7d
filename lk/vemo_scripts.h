// The seven built-in linker scripts of the vemo emulation: the default one
// for executables and those for -n, -N, -pie, --shared, -r and -Ur.  They
// place the boot and exception-vector sections at the addresses the
// per-device script procdefs.lk defines, the start-up code, the constructor
// and exception-handling tables, small and persistent data and the
// debugging sections; the ordinary .text*, .data*, .bss* and .rodata input
// sections are left to the best-fit allocator.  The emulation's
// builtin-script hook hands one of them to the script parser.
#pragma once

// Kinds, in the order of vemo_script_kind (lk/eelf32vemo.h).
enum vemo_builtin_kind : int {
  VEMO_BUILTIN_UR = 0,
  VEMO_BUILTIN_R = 1,
  VEMO_BUILTIN_N = 2,
  VEMO_BUILTIN_n = 3,
  VEMO_BUILTIN_PIE = 4,
  VEMO_BUILTIN_SHARED = 5,
  VEMO_BUILTIN_DEFAULT = 6,
};
constexpr int kVemoBuiltinScriptCount = 7;

// The text of a built-in script; the same pointer on every call.  An
// unknown kind answers the default script.
const char *vemo_builtin_script_text(int kind);

static_assert(VEMO_BUILTIN_DEFAULT == kVemoBuiltinScriptCount - 1);
