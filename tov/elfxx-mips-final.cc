// The MIPS final link: the `final_link` of the MIPS vectors, called once by
// the linker core after layout.  In order it
//   - checks that the link runs on the MIPS link table,
//   - in a dynamic link, gives the GOT symbols the last dynamic indices,
//   - cuts every output section name at its first '%' (the emulation's
//     allocator names each placed piece "<section>%<counter>"; those names
//     must not reach the file),
//   - writes the t9-load stubs into their sections (tov/elfxx-mips-stubs.h),
//   - prepares the MIPS sections: gp (from `_gp`, or for -r from the lowest
//     gp-relative section + 0x7ff0), `.reginfo` with its inputs' register
//     masks, `.gptab.*` dropped from an executable or merged in -r
//     (tov/elfxx-mips-output.cc),
//   - merges the inputs' `.mdebug` into the output's (tov/elfxx-mips-mdebug.cc),
//   - runs the ELF final link (tov/elf-final.cc),
//   - builds the emulation's data-initialisation template `.dinit` from
//     the final contents of the sections it covers (the record format and
//     rules are in tov/dinit-layout.h) and writes the --fill patterns,
//   - writes the MIPS sections it prepared (`.reginfo` gets the final gp
//     when its header is written) and the merged `.mdebug`.
// The template and fill steps read sections back from the finished output
// and rewrite parts of it.  Their failures print a "Link Error:" line and
// fail the link without a library error, so the linker ends quietly and
// removes the unfinished output.
// With -D the name cut is traced on standard output:
//
//   Cleaning section names:
//     .text%1 --> .text
//     .data%2 --> .data
//
// The cut comes before the ELF final link because that link enters the
// section names into the output's section-name table while it lays the
// file out.
#include "tov/elfxx-mips-final.h"

#include <cstdio>
#include <cstring>

#include "tov/dinit-layout.h"
#include "tov/elf-final.h"
#include "tov/elfxx-mips-got.h"
#include "tov/elfxx-mips-link.h"
#include "tov/elfxx-mips-mdebug.h"
#include "tov/elfxx-mips-output.h"
#include "tov/elfxx-mips-stubs.h"
#include "tov/emulation-state.h"
#include "tov/opncls.h"
#include "tov/section.h"

namespace {

// Cuts `s`'s name at its first '%' (a copy in the output's pool; the old
// name may be shared with the linker's statement).  False when the pool
// has no room.
bool clean_section_name(tov *output, tov_section *s) {
  const char *cut = s->name != nullptr ? std::strchr(s->name, '%') : nullptr;
  if (cut == nullptr) return true;
  size_t n = static_cast<size_t>(cut - s->name);
  char *name = static_cast<char *>(tov_pool_alloc(output, n + 1));
  if (name == nullptr) return false;
  std::memcpy(name, s->name, n);
  name[n] = '\0';
  if (vemo_debug) std::printf("  %s --> %s\n", s->name, name);
  s->name = name;
  return true;
}

// An output section that says its bytes are in memory but has no buffer
// has them in the file: reads go there.
void read_from_file(tov_section *os) {
  if ((os->flags & SEC_IN_MEMORY) && os->contents == nullptr) os->flags &= ~uint32_t{SEC_IN_MEMORY};
}

// Reads the final bytes of an input section from the output, at its place
// in its output section.
bool read_final_bytes(tov_section *s, uint8_t *out, uint32_t count, void *data) {
  tov *output = static_cast<tov *>(data);
  tov_section *os = s->output_section;
  if (os == nullptr) return false;
  read_from_file(os);
  return tov_read_section_contents(output, os, out, s->output_offset, count);
}

bool write_fill_bytes(tov_section *s, const uint8_t *bytes, uint32_t count, void *data) {
  tov *output = static_cast<tov *>(data);
  tov_section *os = s->output_section;
  if (os == nullptr || tov_is_abs_section(os)) return true;  // discarded: nothing to write
  os->flags |= SEC_HAS_CONTENTS;
  return tov_write_section_contents(output, os, bytes, s->output_offset, count);
}

// A template or fill failure: its line on standard error, and a failed
// link without a library error (the linker adds nothing and cleans up).
bool link_error(const char *format, const char *name) {
  std::fprintf(stderr, format, name != nullptr ? name : "(none)");
  tov_set_error(tov_error_no_error);
  return false;
}

// Reads the reserved template back from the output, writes the records of
// the sections it covers into it and puts it back.  Each copied section
// is marked not loaded (vemo_dinit_mark_copied); the marks are in the
// section flags and headers before the output is closed, when the headers
// are written.
bool write_data_template(tov *output, tov_link_info *info) {
  tov_section *t = vemo_dinit_section;
  tov_section *o = t->output_section;
  if (o == nullptr || tov_is_abs_section(o) || vemo_dinit_buffer == nullptr)
    return link_error("Link Error: could not access data template\n", nullptr);
  read_from_file(o);
  if (!tov_read_section_contents(output, o, vemo_dinit_buffer, t->output_offset, vemo_dinit_size))
    return link_error("Link Error: can't get section %s contents\n", o->name);

  if (vemo_debug) std::printf("\nProcessing data sections:\n");
  uint32_t entry = 0;
  const bool have_entry = vemo_dinit_entry_address(info, &entry);
  vemo_dinit_result r = vemo_dinit_build_template(
      vemo_dinit_buffer, vemo_dinit_size, vemo_dinit_data_sections, vemo_dinit_code_sections,
      vemo_code_in_dinit, have_entry ? &entry : nullptr, read_final_bytes, output);
  if (r.status != VEMO_DINIT_DONE) {
    const char *name = nullptr;
    if (r.status == VEMO_DINIT_NO_ROOM) name = o->name;
    else if (r.status == VEMO_DINIT_UNREADABLE && r.section != nullptr) name = r.section->name;
    else if (r.status == VEMO_DINIT_NO_ENTRY) name = vemo_entry_name();
    return link_error(vemo_dinit_failure_text(r.status), name);
  }
  if (vemo_debug) std::printf("  last template addr written = %x\n", unsigned(r.used));
  if (!tov_write_section_contents(output, o, vemo_dinit_buffer, t->output_offset, vemo_dinit_size))
    return link_error("Link Error: can't write section %s contents\n", o->name);
  return true;
}

// Writes every --fill request's pattern into its fill sections.
bool write_fill_patterns(tov *output) {
  for (vemo_fill_region *r = vemo_fill_regions ? vemo_fill_regions->next : nullptr; r;
       r = r->next)
    if (tov_section *bad = vemo_fill_write_region(r, write_fill_bytes, output))
      return link_error("Link Error: can't write section %s contents\n",
                        bad->output_section ? bad->output_section->name : bad->name);
  return true;
}

}  // namespace

bool _tov_mips_elf_final_link(tov *output, tov_link_info *info) {
  mips_link_table *table = mips_link_table_checked(info);
  if (table == nullptr) return false;
  // The GOT symbols take the highest dynamic indices, in the order of the
  // global part of the GOT, before relocation asks for any of their slots.
  // (A link without dynamic sections ordered them when it was sized.)
  if (table->elf.dynamic_sections_created && !mips_dynsym_sort(output, info)) return false;

  if (vemo_debug) std::printf("\nCleaning section names:\n");
  for (tov_section *s = output->sections; s != nullptr; s = s->next)
    if (!clean_section_name(output, s)) return false;

  // The t9-load stubs get their instructions before the ELF final link
  // copies their sections out.
  if (!mips_write_t9_stubs(output, info)) return false;

  mips_final_sections mips_sections;
  if (!mips_elf_prepare_final_sections(output, info, &mips_sections)) return false;
  // The merged ECOFF debugging information takes the place of the input
  // `.mdebug` sections; it is sized now and written after the ELF link.
  mips_mdebug_output mdebug;
  if (tov_section *s = tov_section_by_name(output, ".mdebug")) {
    if (!mips_elf_prepare_mdebug(output, info, s, &mdebug)) {
      mips_elf_release_mdebug(output, info, &mdebug);
      return false;
    }
  }
  if (!tov_elf_perform_final_link(output, info)) {
    mips_elf_release_mdebug(output, info, &mdebug);
    return false;
  }

  // Every section's contents are in the file from here.
  if ((vemo_data_init_enabled && vemo_dinit_section != nullptr &&
       !write_data_template(output, info)) ||
      (vemo_fill_enabled && !write_fill_patterns(output))) {
    mips_elf_release_mdebug(output, info, &mdebug);
    return false;
  }

  if (!mips_elf_write_final_sections(output, &mips_sections)) {
    mips_elf_release_mdebug(output, info, &mdebug);
    return false;
  }
  return mips_elf_write_mdebug(output, info, &mdebug);
}
