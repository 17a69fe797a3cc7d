// The `.eh_frame_hdr` section, made once every input is open.  Each input
// object is classified by its sections that reach the output: one with a
// compact `.eh_frame_entry` table is compact, one with an `.eh_frame`
// larger than 8 bytes (more than an empty CIE) uses DWARF frames.  The two
// classes cannot be mixed in one link; the message names the DWARF object
// (the first one when the compact object comes later).  A compact input, or with
// --eh-frame-hdr a DWARF one, chooses the first such ELF object to hold
// the header section; the object-file library sizes it after the
// `.eh_frame` sections are edited and writes it at the end of the final
// link, and the segment mapping gives it its PT_GNU_EH_FRAME segment.
#include "lk/vemo_eh_frame_hdr.h"

#include <cstring>

#include "lk/config.h"
#include "lk/messages.h"
#include "tov/elf-eh-frame.h"
#include "tov/elf.h"
#include "tov/elflink.h"
#include "tov/section.h"

namespace {

enum frame_class { no_frames = 0, dwarf_frames = TOV_EH_HDR_TABLE, compact_frames = TOV_EH_HDR_COMPACT };

frame_class classify(tov *object) {
  frame_class type = no_frames;
  for (tov_section *s = object->sections; s != nullptr; s = s->next) {
    tov_prefetch_sections_ahead(s);
    if (s->output_section != nullptr && tov_is_abs_section(s->output_section)) continue;
    // Both names start ".eh": the test rejects nearly every section before
    // the comparisons.
    if (s->name[0] != '.' || s->name[1] != 'e' || s->name[2] != 'h') continue;
    if (std::strncmp(s->name, ".eh_frame_entry", 15) == 0) return compact_frames;
    if (std::strcmp(s->name, ".eh_frame") == 0 && s->size > 8) type = dwarf_frames;
  }
  return type;
}

}  // namespace

void vemo_prepare_eh_frame_hdr(void) {
  tov_link_info &info = lk_link_info;
  if (info.relocatable || info.traditional_format || tov_elf_hash_table_of(&info) == nullptr)
    return;
  frame_class seen = no_frames;
  tov *chosen = nullptr;
  tov *first_dwarf = nullptr;  // named when a compact object follows DWARF ones
  bool warn = false;
  for (tov *in = info.inputs; in != nullptr; in = in->next_input) {
    frame_class type = classify(in);
    if (type == no_frames) continue;
    if (type == dwarf_frames && first_dwarf == nullptr) first_dwarf = in;
    if (seen == no_frames) {
      seen = type;
    } else if (seen != type) {
      lk_msg_to_stderr("%P%F: compact frame descriptions incompatible with DWARF2 .eh_frame from %B\n",
                       type == dwarf_frames ? in : first_dwarf);
      return;
    }
    if (chosen == nullptr && (type == compact_frames || info.eh_frame_hdr_type != TOV_EH_HDR_NONE)) {
      if (tov_is_elf(in)) chosen = in;
      warn = true;
    }
  }
  if (seen == compact_frames) info.eh_frame_hdr_type = TOV_EH_HDR_COMPACT;
  if (chosen != nullptr) {
    const tov_elf_backend *b = tov_elf_backend_of(chosen);
    uint32_t flags = (b != nullptr ? b->dynamic_section_flags : 0) | SEC_READONLY;
    tov_section *s = tov_new_section_with_flags(chosen, ".eh_frame_hdr", flags);
    if (s != nullptr) {
      s->alignment_power = 2;
      tov_eh_set_header_section(&info, s);
      warn = false;
    }
  }
  if (warn) lk_msg_to_stderr("%P: warning: Cannot create .eh_frame_hdr section, --eh-frame-hdr ignored.\n");
}
