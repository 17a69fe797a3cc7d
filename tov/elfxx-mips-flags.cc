// Merging the MIPS header flags, ABI and object attributes of each input
// into the output, and the small flag operations of the MIPS vectors.
//
// `_tov_mips_elf_reconcile_input_flags` runs once per input before layout
// (the linker core calls the output's `merge_private_file_data`).  The
// first object's e_flags become the output's; every later one must agree
// on the 32-bit-ness, an ISA that one of the two machines extends, the ABI
// and the ASEs, while noreorder, XGOT and UCODE never matter and PIC
// mixtures only warn.  With the family's architecture (`OUTPUT_ARCH(vemo)`,
// machine 3122, which extends nothing) the output keeps its record, so two
// inputs of different ISAs fail:
//
//   lk: b.o: linking mips:isa32 module with previous vemo modules
//   lk: failed to merge target specific data of file b.o
#include "tov/elfxx-mips-flags.h"

#include <cstring>

#include "tov/arch.h"
#include "tov/elf-attrs.h"
#include "tov/elf-private.h"
#include "tov/elf.h"
#include "tov/elfxx-mips-stubs.h"
#include "tov/elf32-mips.h"
#include "tov/libtov.h"
#include "tov/section.h"
#include "tov/targets.h"

namespace {

const char kModule[] = "tov/elfxx-mips";
constexpr uint32_t kMipsDataId = 0x11;
constexpr uint8_t kElfClass64 = 2;

bool is_mips_elf_object(const tov *file) {
  return tov_is_elf(file) && file->format == tov_format_object &&
         file->private_data != nullptr && tov_elf_data(file)->private_data_id == kMipsDataId;
}

// {extension, base}: a machine that runs all code of another.  The walk
// below follows the table in this order, so a chain only goes forward.
struct mach_extension {
  uint32_t extension;
  uint32_t base;
};
constexpr mach_extension kMachExtensions[] = {
    {6502, 6601},  {6601, 6501},     {6501, 65},    {887680, 65},  {65, 64},
    {12310201, 64}, {887682, 64},    {3003, 64},    {64, 5},       {12000, 10000},
    {14000, 10000}, {16000, 10000},  {5500, 5400},  {5400, 5000},  {5, 8000},
    {10000, 8000},  {5000, 8000},    {7000, 8000},  {9000, 8000},  {4120, 4100},
    {4111, 4100},   {3001, 4000},    {3002, 4000},  {8000, 4000},  {4650, 4000},
    {4600, 4000},   {4400, 4000},    {4300, 4000},  {4100, 4000},  {4010, 4000},
    {33, 32},       {4000, 6000},    {32, 6000},    {6000, 3000},  {3900, 3000},
};
static_assert(sizeof kMachExtensions / sizeof kMachExtensions[0] == 35);

// The floating-point ABI warnings, by what the two files use.
void warn_unknown_fp(tov *file, uint32_t abi) {
  _tov_error_handler("Warning: %B uses unknown floating point ABI %d", file,
                     static_cast<int>(abi));
}
void warn_hard_soft(tov *hard, tov *soft) {
  _tov_error_handler("Warning: %B uses FPU hard float, %B uses soft float", hard, soft);
}
void warn_double_fp64(tov *dbl, tov *fp64) {
  _tov_error_handler("Warning: %B uses -mdouble-float, %B uses -mips32r2 -mfp64", dbl, fp64);
}
void warn_single_fp64(tov *single, tov *fp64) {
  _tov_error_handler("Warning: %B uses -msingle-float, %B uses -mips32r2 -mfp64", single, fp64);
}
void warn_single_double(tov *single, tov *dbl) {
  _tov_error_handler("Warning: %B uses -msingle-float, %B uses -mdouble-float", single, dbl);
}

// One warning for two different non-zero FP ABI values I (input) and O
// (output).
void warn_fp_mixture(tov *in, uint32_t i, tov *out, uint32_t o) {
  if (i > 4) return warn_unknown_fp(in, i);
  if (o > 4) return warn_unknown_fp(out, o);
  switch (o) {
    case 3:
      return warn_hard_soft(in, out);  // i is 1, 2 or 4
    case 4:
      if (i == 2) return warn_double_fp64(in, out);
      if (i == 3) return warn_hard_soft(out, in);
      return warn_single_fp64(in, out);
    case 2:
      if (i == 3) return warn_hard_soft(out, in);
      if (i == 4) return warn_double_fp64(out, in);
      return warn_single_double(in, out);
    case 1:
      if (i == 3) return warn_hard_soft(out, in);
      if (i == 4) return warn_single_fp64(out, in);
      return warn_single_double(out, in);
  }
}

// Sections that cannot make an input's flags matter: commons, `.reginfo`,
// `.mdebug`, and the empty `.text`, `.data` and `.bss` assemblers make.
// Sections the linker made (the emulation's stack object is read back
// with its flags 0 and the linker-made mark) hold no code of any ISA.
bool section_is_ignorable(const tov_section *s) {
  if (s->flags & (SEC_IS_COMMON | SEC_LINKER_CREATED)) return true;
  const char *n = s->name != nullptr ? s->name : "";
  if (std::strcmp(n, ".reginfo") == 0 || std::strcmp(n, ".mdebug") == 0) return true;
  return s->size == 0 &&
         (std::strcmp(n, ".text") == 0 || std::strcmp(n, ".data") == 0 ||
          std::strcmp(n, ".bss") == 0);
}

bool all_sections_ignorable(const tov *file) {
  for (const tov_section *s = file->sections; s != nullptr; s = s->next)
    if (!section_is_ignorable(s)) return false;
  return true;
}

// The e_flags merge of an input after the first (steps after the equal
// test): TRUE when they can be linked together.
bool merge_later_flags(tov *in, tov *out, uint32_t new_flags, uint32_t old_flags) {
  tov_elf_internal_header &oh = tov_elf_data(out)->header;
  const tov_elf_internal_header &ih = tov_elf_data(in)->header;
  bool ok = true;

  bool new_pic = (new_flags & (EF_MIPS_PIC | EF_MIPS_CPIC)) != 0;
  bool old_pic = (old_flags & (EF_MIPS_PIC | EF_MIPS_CPIC)) != 0;
  if (new_pic != old_pic)
    _tov_error_handler("%B: warning: linking abicalls files with non-abicalls files", in);
  if (new_pic) oh.e_flags |= EF_MIPS_CPIC;
  if (!(new_flags & EF_MIPS_PIC)) oh.e_flags &= ~EF_MIPS_PIC;
  new_flags &= ~(EF_MIPS_PIC | EF_MIPS_CPIC);
  old_flags &= ~(EF_MIPS_PIC | EF_MIPS_CPIC);

  if (mips_flags_are_32bit(old_flags) != mips_flags_are_32bit(new_flags)) {
    _tov_error_handler("%B: linking 32-bit code with 64-bit code", in);
    ok = false;
  } else if (!mips_mach_extends(tov_mach_of(in), tov_mach_of(out))) {
    if (mips_mach_extends(tov_mach_of(out), tov_mach_of(in))) {
      // The input's ISA extends the output's: the output moves up to it,
      // keeping the 32-bit mode bit so that it still reads as 32-bit.
      tov_store_arch_info(out, tov_arch_info_of(in));
      oh.e_flags &= ~(EF_MIPS_ARCH | EF_MIPS_MACH);
      oh.e_flags |= new_flags & (EF_MIPS_ARCH | EF_MIPS_MACH | EF_MIPS_32BITMODE);
      // When only its ABI made the input 32-bit, the output takes the ABI.
      if ((old_flags & EF_MIPS_ABI) == 0 && mips_flags_are_32bit(new_flags) &&
          !mips_flags_are_32bit(new_flags & ~EF_MIPS_ABI))
        oh.e_flags |= new_flags & EF_MIPS_ABI;
    } else {
      _tov_error_handler("%B: linking %s module with previous %s modules", in,
                         tov_arch_printable_name_of(in), tov_arch_printable_name_of(out));
      ok = false;
    }
  }
  new_flags &= ~(EF_MIPS_ARCH | EF_MIPS_MACH | EF_MIPS_32BITMODE);
  old_flags &= ~(EF_MIPS_ARCH | EF_MIPS_MACH | EF_MIPS_32BITMODE);

  // The 64-bit ABI has no ABI field but its own file class.
  bool classes_differ = ih.e_ident[EI_CLASS] != oh.e_ident[EI_CLASS];
  if ((new_flags & EF_MIPS_ABI) != (old_flags & EF_MIPS_ABI) || classes_differ) {
    if (((new_flags & EF_MIPS_ABI) && (old_flags & EF_MIPS_ABI)) || classes_differ) {
      _tov_error_handler("%B: ABI mismatch: linking %s module with previous %s modules", in,
                         mips_elf_abi_name(in), mips_elf_abi_name(out));
      ok = false;
    }
    new_flags &= ~EF_MIPS_ABI;
    old_flags &= ~EF_MIPS_ABI;
  }

  if ((new_flags & EF_MIPS_ARCH_ASE) != (old_flags & EF_MIPS_ARCH_ASE)) {
    if ((new_flags & EF_MIPS_ARCH_ASE_M16) && (old_flags & EF_MIPS_ARCH_ASE_MICROMIPS)) {
      _tov_error_handler("%B: ASE mismatch: linking %s module with previous %s modules", in,
                         "MIPS16", "microMIPS");
      ok = false;
    } else if ((new_flags & EF_MIPS_ARCH_ASE_MICROMIPS) &&
               (old_flags & EF_MIPS_ARCH_ASE_M16)) {
      _tov_error_handler("%B: ASE mismatch: linking %s module with previous %s modules", in,
                         "microMIPS", "MIPS16");
      ok = false;
    }
    oh.e_flags |= new_flags & EF_MIPS_ARCH_ASE;
    new_flags &= ~EF_MIPS_ARCH_ASE;
    old_flags &= ~EF_MIPS_ARCH_ASE;
  }

  if (new_flags != old_flags) {
    _tov_error_handler("%B: uses different e_flags (0x%lx) fields than previous modules (0x%lx)",
                       in, static_cast<unsigned long>(new_flags),
                       static_cast<unsigned long>(old_flags));
    ok = false;
  }
  if (!ok) tov_set_error(tov_error_bad_value);
  return ok;
}

}  // namespace

bool mips_flags_are_32bit(uint32_t flags) {
  if (flags & EF_MIPS_32BITMODE) return true;
  uint32_t abi = flags & EF_MIPS_ABI;
  if (abi == E_MIPS_ABI_O32 || abi == E_MIPS_ABI_EABI32) return true;
  uint32_t isa = flags & EF_MIPS_ARCH;
  return isa == E_MIPS_ARCH_1 || isa == E_MIPS_ARCH_2 || isa == E_MIPS_ARCH_32 ||
         isa == E_MIPS_ARCH_32R2;
}

bool mips_mach_extends(uint32_t base, uint32_t extension) {
  if (extension == base) return true;
  if (base == 32 && mips_mach_extends(64, extension)) return true;
  if (base == 33 && mips_mach_extends(65, extension)) return true;
  for (const mach_extension &e : kMachExtensions) {
    if (extension == e.extension) {
      extension = e.base;
      if (extension == base) return true;
    }
  }
  return false;
}

const char *mips_elf_abi_name(tov *file) {
  if (!tov_is_elf(file) || file->private_data == nullptr) return "none";
  uint32_t flags = tov_elf_data(file)->header.e_flags;
  switch (flags & EF_MIPS_ABI) {
    case 0:
      if (flags & EF_MIPS_ABI2) return "N32";
      return tov_elf_data(file)->header.e_ident[EI_CLASS] == kElfClass64 ? "64" : "none";
    case E_MIPS_ABI_O32: return "O32";
    case E_MIPS_ABI_O64: return "O64";
    case E_MIPS_ABI_EABI32: return "EABI32";
    case E_MIPS_ABI_EABI64: return "EABI64";
    default: return "unknown abi";
  }
}

bool mips_elf_merge_obj_attributes(tov *input, tov *output) {
  if (!tov_elf_obj_attrs_set_up(output)) {
    // The first object: its attributes are the output's.
    if (!_tov_elf_copy_obj_attributes(input, output)) return false;
    tov_elf_mark_obj_attrs_set_up(output);
    return tov_elf_obj_attrs_set_up(output);  // false only when the table could not be made
  }
  uint32_t i = tov_elf_mips_fp_abi(input);
  if (i != tov_elf_mips_fp_abi(output)) {
    tov_elf_obj_attribute *known =
        tov_elf_known_obj_attr_for_write(output, TOV_OBJ_ATTR_GNU, Tag_GNU_MIPS_ABI_FP);
    if (known == nullptr) return false;
    tov_elf_obj_attribute &oa = *known;
    oa.type = TOV_ATTR_TYPE_INT;
    if (oa.i == 0) oa.i = i;
    else if (i != 0) warn_fp_mixture(input, i, output, oa.i);
  }
  return _tov_elf_merge_attr_compatibility(input, output);
}

bool _tov_mips_elf_reconcile_input_flags(tov *input, tov *output) {
  if (!_tov_check_same_endian(input, output)) {
    _tov_error_handler("%B: endianness incompatible with that of the selected emulation", input);
    return false;
  }
  if (!is_mips_elf_object(input) || !is_mips_elf_object(output)) return true;
  if (std::strcmp(input->target->name, output->target->name) != 0) {
    _tov_error_handler("%B: ABI is incompatible with that of the selected emulation", input);
    return false;
  }

  // A conflict of tag 32 fails this input, but the flags are merged all
  // the same, so every conflict of the input is reported at once.
  bool attributes_ok = mips_elf_merge_obj_attributes(input, output);
  bool flags_ok = true;

  tov_elf_obj_data *od = tov_elf_data(output);
  const tov_elf_obj_data *id = tov_elf_data(input);
  uint32_t new_flags = id->header.e_flags;
  od->header.e_flags |= new_flags & EF_MIPS_NOREORDER;
  uint32_t old_flags = od->header.e_flags;

  if (!od->flags_init) {
    od->flags_init = true;
    od->header.e_flags = new_flags;
    od->header.e_ident[EI_CLASS] = id->header.e_ident[EI_CLASS];
    if (tov_arch_of(output) == tov_arch_of(input) &&
        (tov_arch_info_of(output)->the_default ||
         mips_mach_extends(tov_mach_of(output), tov_mach_of(input))))
      flags_ok = output->target->set_arch_and_mach(output, tov_arch_of(input),
                                                   tov_mach_of(input));
  } else {
    const uint32_t ignored = uint32_t{EF_MIPS_NOREORDER} | EF_MIPS_XGOT | EF_MIPS_UCODE;
    new_flags &= ~ignored;
    old_flags &= ~ignored;
    // Shared objects are only ever linked with PIC code.
    if (input->flags & TOV_DYNAMIC) new_flags |= EF_MIPS_PIC | EF_MIPS_CPIC;
    if (new_flags != old_flags && !all_sections_ignorable(input))
      flags_ok = merge_later_flags(input, output, new_flags, old_flags);
  }

  if (flags_ok && !attributes_ok) tov_set_error(tov_error_bad_value);
  return flags_ok && attributes_ok;
}

bool _tov_mips_elf_store_private_flags(tov *file, uint32_t flags) {
  if (!tov_is_elf(file) || file->private_data == nullptr) return true;
  tov_elf_obj_data *d = tov_elf_data(file);
  TOV_ASSERT(kModule, !d->flags_init || d->header.e_flags == flags);
  if (flags & EF_MIPS_PIC) mips_note_pic_seen();
  d->header.e_flags = flags;
  d->flags_init = true;
  return true;
}

bool _tov_mips_elf_describe_private_flags(tov *file, FILE *stream) {
  TOV_ASSERT(kModule, file != nullptr && stream != nullptr);
  if (file == nullptr || stream == nullptr || !tov_is_elf(file) || file->private_data == nullptr)
    return true;
  // The generic ELF lines (program headers, dynamic section) come first.
  if (!_tov_elf_dump_private_data(file, stream)) return false;
  uint32_t flags = tov_elf_data(file)->header.e_flags;
  std::fprintf(stream, "private flags = %lx:", static_cast<unsigned long>(flags));

  switch (flags & EF_MIPS_ABI) {
    case E_MIPS_ABI_O32: std::fputs(" [abi=O32]", stream); break;
    case E_MIPS_ABI_O64: std::fputs(" [abi=O64]", stream); break;
    case E_MIPS_ABI_EABI32: std::fputs(" [abi=EABI32]", stream); break;
    case E_MIPS_ABI_EABI64: std::fputs(" [abi=EABI64]", stream); break;
    case 0:
      if (flags & EF_MIPS_ABI2) std::fputs(" [abi=N32]", stream);
      else if (tov_elf_data(file)->header.e_ident[EI_CLASS] == kElfClass64)
        std::fputs(" [abi=64]", stream);
      else std::fputs(" [no abi set]", stream);
      break;
    default: std::fputs(" [abi unknown]", stream); break;
  }

  static const char *const kIsa[] = {" [mips1]", " [mips2]",  " [mips3]",   " [mips4]",
                                     " [mips5]", " [mips32]", " [mips64]", " [mips32r2]",
                                     " [mips64r2]"};
  uint32_t isa = (flags & EF_MIPS_ARCH) >> 28;
  std::fputs(isa < sizeof kIsa / sizeof kIsa[0] ? kIsa[isa] : " [unknown ISA]", stream);

  if (flags & EF_MIPS_ARCH_ASE_MDMX) std::fputs(" [mdmx]", stream);
  if (flags & EF_MIPS_ARCH_ASE_M16) std::fputs(" [mips16]", stream);
  if (flags & EF_MIPS_ARCH_ASE_MICROMIPS) std::fputs(" [micromips]", stream);
  std::fputs(flags & EF_MIPS_32BITMODE ? " [32bitmode]" : " [not 32bitmode]", stream);
  if (flags & EF_MIPS_NOREORDER) std::fputs(" [noreorder]", stream);
  if (flags & EF_MIPS_PIC) std::fputs(" [PIC]", stream);
  if (flags & EF_MIPS_CPIC) std::fputs(" [CPIC]", stream);
  if (flags & EF_MIPS_XGOT) std::fputs(" [XGOT]", stream);
  if (flags & EF_MIPS_UCODE) std::fputs(" [UCODE]", stream);
  std::fputc('\n', stream);
  return true;
}

const char *_tov_mips_elf_dynamic_tag_name(uint32_t tag) {
  // From 0x70000001; "" marks the gaps.
  static const char *const kNames[] = {
      "MIPS_RLD_VERSION", "MIPS_TIME_STAMP", "MIPS_ICHECKSUM", "MIPS_IVERSION",
      "MIPS_FLAGS", "MIPS_BASE_ADDRESS", "MIPS_MSYM", "MIPS_CONFLICT", "MIPS_LIBLIST",
      "MIPS_LOCAL_GOTNO", "MIPS_CONFLICTNO", "", "", "", "", "MIPS_LIBLISTNO",
      "MIPS_SYMTABNO", "MIPS_UNREFEXTNO", "MIPS_GOTSYM", "MIPS_HIPAGENO", "",
      "MIPS_RLD_MAP", "MIPS_DELTA_CLASS", "MIPS_DELTA_CLASS_NO", "MIPS_DELTA_INSTANCE",
      "MIPS_DELTA_INSTANCE_NO", "MIPS_DELTA_RELOC", "MIPS_DELTA_RELOC_NO", "MIPS_DELTA_SYM",
      "MIPS_DELTA_SYM_NO", "", "MIPS_DELTA_CLASSSYM", "MIPS_DELTA_CLASSSYM_NO",
      "MIPS_CXX_FLAGS", "MIPS_PIXIE_INIT", "MIPS_SYMBOL_LIB", "MIPS_LOCALPAGE_GOTIDX",
      "MIPS_LOCAL_GOTIDX", "MIPS_HIDDEN_GOTIDX", "MIPS_PROTECTED_GOT_IDX", "MIPS_OPTIONS",
      "MIPS_INTERFACE", "DT_MIPS_DYNSTR_ALIGN", "DT_MIPS_INTERFACE_SIZE",
      "DT_MIPS_RLD_TEXT_RESOLVE_ADDR", "DT_MIPS_PERF_SUFFIX", "DT_MIPS_COMPACT_SIZE",
      "DT_MIPS_GP_VALUE", "DT_MIPS_AUX_DYNAMIC", "DT_MIPS_PLTGOT", "", "DT_MIPS_RWPLT",
  };
  static_assert(sizeof kNames / sizeof kNames[0] == 52);
  if (tag < 0x70000001u || tag > 0x70000034u) return "";
  return kNames[tag - 0x70000001u];
}
