// The build-id note (see lk/vemo_buildid.h).
#include "lk/vemo_buildid.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "lk/config.h"
#include "lk/eelf32vemo.h"
#include "lk/lklang.h"
#include "lk/messages.h"
#include "support/hostpath.h"
#include "support/md5.h"
#include "support/sha1.h"
#include "tov/elf-write.h"
#include "tov/elf.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/tovio.h"

namespace {

// What the writer needs: the style and the note section.
struct build_id_record {
  // Borrowed from vemo_build_id_style, so that text must live until the note is written.
  const char *style;
  // The input-side section; the writer finds its place in the file through output_section and
  // output_offset.
  tov_section *note;
};

// Answers -1 for anything but a hex digit, the terminating NUL included, which is how the parser
// notices a lone last digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first ELF input object of the link, or null.
tov *first_elf_input() {
  for (tov *f = lk_link_info.inputs; f; f = f->next_input)
    if (tov_is_elf(f)) return f;
  return nullptr;
}

// Adapts md5_feed to the callback form that tov_elf32_digest_contents takes, with the digest state
// passed as the untyped last argument.
void feed_md5(const void *bytes, size_t n, void *state) {
  md5_feed(bytes, n, static_cast<md5_state *>(state));
}
void feed_sha1(const void *bytes, size_t n, void *state) {
  sha1_feed(bytes, n, static_cast<sha1_state *>(state));
}

bool random_bytes(uint8_t *out, uint32_t n) {
  int fd = hostpath_open("/dev/urandom", O_RDONLY, 0);
  if (fd < 0) return false;
  ssize_t got = read(fd, out, n);
  close(fd);
  // A short read counts as failure, just as an error does, so an id is never partly random.
  return got == ssize_t(n);
}

}  // namespace

// Sizes the id, and for a "0x" style also decodes it: "0x12:ab" gives length 2 and the bytes 12
// and ab. For the named styles `bytes` is left alone, and on failure neither output is touched.
bool vemo_build_id_length(const char *style, uint32_t *length, std::vector<uint8_t> *bytes) {
  if (style == nullptr) return false;
  if (std::strcmp(style, "md5") == 0 || std::strcmp(style, "uuid") == 0) {
    *length = 16;
    return true;
  }
  if (std::strcmp(style, "sha1") == 0) {
    *length = 20;
    return true;
  }
  if (std::strncmp(style, "0x", 2) != 0) return false;
  // Pairs of hex digits; ':' and '-' may stand between them.  A lone
  // digit or any other character makes the style bad, so the writer never
  // meets what the sizing did not count.
  std::vector<uint8_t> id;
  for (const char *p = style + 2; *p;) {
    if (*p == ':' || *p == '-') {
      ++p;
      continue;
    }
    int hi = hex_value(p[0]);
    // p[0] is not the terminator here, so p[1] can be read. A separator inside a pair fails as
    // well: "0x1:2" is rejected.
    int lo = hi < 0 ? -1 : hex_value(p[1]);
    if (lo < 0) return false;
    id.push_back(uint8_t(hi << 4 | lo));
    p += 2;
  }
  // "0x" alone, or followed only by separators, has no bytes and is rejected.
  if (id.empty() || id.size() > 0xFFFF) return false;
  *length = uint32_t(id.size());
  if (bytes) *bytes = std::move(id);
  return true;
}

uint32_t vemo_build_id_note_size(const char *style) {
  uint32_t n;
  // The 16 bytes are three 4-byte header words and the name "GNU" with its NUL; sha1 thus needs 36
  // bytes. Zero means the style is not usable.
  return vemo_build_id_length(style, &n) ? 16 + n : 0;
}

// Reserves the note at its final size and registers the writer that fills it in later. Where it
// gives up, it clears both copies of the style, so that the rest of the link sees no build-id
// request.
void vemo_prepare_build_id(void) {
  if (vemo_build_id_style == nullptr) return;
  tov *owner = first_elf_input();
  if (owner == nullptr) {
    lk_link_info.build_id_style = vemo_build_id_style = nullptr;
    return;
  }
  const uint32_t size = vemo_build_id_note_size(vemo_build_id_style);
  if (size == 0) {
    lk_msg_to_stderr("%P: warning: unrecognized --build-id style ignored.\n");
    lk_link_info.build_id_style = vemo_build_id_style = nullptr;
    return;
  }
  // alloc, load, read-only, data, in memory, linker-made.
  tov_section *s = tov_append_section_with_flags(owner, ".note.gnu.build-id", 0x10402b);
  auto *contents = s ? static_cast<uint8_t *>(tov_pool_zalloc(owner, size)) : nullptr;
  // Each allocation is tried only if the one before succeeded, so testing the record covers the
  // section and its contents too. The record comes from the output's pool because the output's
  // write hook uses it.
  auto *record = contents ? static_cast<build_id_record *>(
                                tov_pool_zalloc(lang_output_tov, sizeof(build_id_record)))
                          : nullptr;
  tov_elf_obj_data *out = lang_output_tov ? tov_elf_data(lang_output_tov) : nullptr;
  if (record == nullptr || out == nullptr) {
    lk_msg_to_stderr("%P: warning: Cannot create .note.gnu.build-id section, --build-id ignored.\n");
    lk_link_info.build_id_style = vemo_build_id_style = nullptr;
    return;
  }
  // A power of two: the note is aligned to 4 bytes.
  s->alignment_power = 2;
  s->size = s->input_size = size;
  s->contents = contents;
  if (tov_elf_section_data *esd = tov_elf_section_data_of(s)) esd->this_hdr.sh_type = SHT_NOTE;
  record->style = vemo_build_id_style;
  record->note = s;
  // The hook and its info go together: the writer gets its record back from the info field.
  out->after_write_object_contents = ylkelf32vemo_write_build_id_section;
  out->after_write_object_contents_info = record;
}

// Runs once the output's contents are written. A missing record or a discarded note counts as
// success, since the output is complete without an id; false is kept for real failures.
bool ylkelf32vemo_write_build_id_section(tov *output) {
  tov_elf_obj_data *out = tov_elf_data(output);
  auto *record = out ? static_cast<build_id_record *>(out->after_write_object_contents_info) : nullptr;
  if (record == nullptr) return true;
  tov_section *note = record->note;
  tov_section *os = note->output_section;
  if (os == nullptr || tov_is_abs_section(os)) {
    lk_msg_to_stderr("%P: warning: .note.gnu.build-id section discarded, --build-id ignored.\n");
    return true;
  }
  uint32_t id_length;
  std::vector<uint8_t> hex;
  // The style is parsed again, and the result must fit the room reserved by vemo_prepare_build_id;
  // another size would not match the space laid out in the file.
  if (!vemo_build_id_length(record->style, &id_length, &hex) || note->size != 16 + id_length)
    return false;
  std::vector<uint8_t> buf(note->size, 0);
  // The header words are in the output's byte order.
  output->target->write_header32(4, &buf[0]);
  output->target->write_header32(id_length, &buf[4]);
  // Type 3 is the GNU build-id note type; the two words before it are the lengths of the name and
  // of the id.
  output->target->write_header32(3, &buf[8]);
  // Four bytes, so that the terminating NUL counted in the name length is copied too.
  std::memcpy(&buf[12], "GNU", 4);
  uint8_t *id = &buf[16];
  if (std::strcmp(record->style, "md5") == 0) {
    md5_state st;
    md5_begin(&st);
    // The id goes into the local buffer and reaches the file only after the digest is finished, so
    // the digest never covers its own value.
    if (!tov_elf32_digest_contents(output, feed_md5, &st)) return false;
    md5_end(&st, id);
  } else if (std::strcmp(record->style, "sha1") == 0) {
    sha1_state st;
    sha1_begin(&st);
    if (!tov_elf32_digest_contents(output, feed_sha1, &st)) return false;
    sha1_end(&st, id);
  } else if (std::strcmp(record->style, "uuid") == 0) {
    if (!random_bytes(id, id_length)) return false;
  } else {
    std::memcpy(id, hex.data(), id_length);
  }
  // The output section's file position plus the note's offset within it: 0x1000 and 0x20 give
  // 0x1020.
  const int64_t at = int64_t(os->filepos) + note->output_offset;
  return tov_file_seek(output, at, SEEK_SET) == 0 &&
         tov_write_bytes(buf.data(), buf.size(), output) == static_cast<int64_t>(buf.size());
}
