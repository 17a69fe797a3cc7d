// The build-id note `.note.gnu.build-id` of --build-id.
//
// After the inputs are opened the note section is made in the first ELF
// input with its final size; its contents are written last, once the
// whole output is on disk, since the "md5" and "sha1" ids are digests of
// the written output.  One parser of the styles serves both: the note of
// --build-id=0x0a:0B-cd is
//
//   04000000 03000000 03000000 474e5500 0a 0b cd
//   namesz   descsz   type     "GNU"    id
#pragma once

#include <cstdint>
#include <vector>

struct tov;

// The id bytes a style asks for: 16 for "md5" and "uuid", 20 for "sha1",
// the hex pairs of a "0x" style (':' and '-' may stand between pairs).
// False for any other style, and for "0x" with no pair or a stray
// character.  `bytes`, when given, receives the bytes of a "0x" style.
bool vemo_build_id_length(const char *style, uint32_t *length,
                          std::vector<uint8_t> *bytes = nullptr);
// 16 + the id length (the note header and "GNU"), or 0 for a bad style.
uint32_t vemo_build_id_note_size(const char *style);

// Step 4.1 of the after-open processing: makes and sizes the note and
// hands the writer to the output, or warns and drops the style.
void vemo_prepare_build_id(void);
// The writer the ELF object writer runs last: true on success.
bool ylkelf32vemo_write_build_id_section(tov *output);
