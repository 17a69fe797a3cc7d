// Device information files and processor selection for the vemo emulation.
//
// The emulation's `-p PROC` option (lk/vemo_options.cc) calls
// vemo_select_processor while the command line is parsed.  It checks that
// <program dir>/../device_files/PROC.info exists, opens it (falling back to
// the general file <program dir>/../norv_device.info), checks the header and
// reads the first record: the device's name, flag word and machine number.
// From these it builds the device record and a private architecture record.
// The linker core and the emulation then ask three questions about the
// selected device (FPU, data memory in kseg0, serial memory); without `-p`
// every answer is "no".
//
// File layout (all numbers little-endian):
//
//   header text, NUL-terminated, scrambled (unscrambled it reads "NORV")
//   u16, u16          two values, kept but not used
//   u8                part-support version character
//   u32 N             fields per record
//   u32 x N           size in bytes of each field
//   ...               any bytes, up to and including the first FF FF FF FF
//   records           R x S bytes, S = sum of the field sizes
//
// Record 0: field 1 text (device name), field 2 u32 flag word, field 3 u32
// (unused), field 4 u32 machine number.
//
// Scrambling of texts.  Every byte of the header text and of every text
// field, up to its NUL, is stored with its bits permuted: bit k of the stored
// byte is bit kVemoScramblePerm[k] of the plain byte,
//
//   stored bit:  7 6 5 4 3 2 1 0
//   plain bit:   2 7 4 1 5 0 6 3
//
// so "NORV" (4E 4F 52 56) is stored as 93 97 32 B2.  The permutation fixes
// 0x00 and 0xFF, so a NUL stays a NUL.  vemo_scramble_byte and
// vemo_unscramble_byte are inline here so that the generator tools/mkdevinfo
// (linked with the support library only) uses the very same table.
//
// The whole file is read into memory when it is opened (it is small) and
// every read goes through bounds-checked positions: a truncated file, counts
// or field sizes that run past its end never cause a read outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct tov_arch_info;

// ---- scrambling ---------------------------------------------------------

inline constexpr uint8_t kVemoScramblePerm[8] = {3, 6, 0, 5, 1, 4, 7, 2};

constexpr uint8_t vemo_scramble_byte(uint8_t plain) {
  uint8_t out = 0;
  for (int k = 0; k < 8; ++k)
    if (plain & (1u << kVemoScramblePerm[k])) out |= uint8_t(1u << k);
  return out;
}

constexpr uint8_t vemo_unscramble_byte(uint8_t stored) {
  uint8_t out = 0;
  for (int k = 0; k < 8; ++k)
    if (stored & (1u << k)) out |= uint8_t(1u << kVemoScramblePerm[k]);
  return out;
}

static_assert(vemo_unscramble_byte(vemo_scramble_byte('N')) == 'N');
static_assert(vemo_scramble_byte(0) == 0 && vemo_scramble_byte(0xff) == 0xff);

// ---- file format constants ----------------------------------------------

inline constexpr char kVemoDeviceHeaderText[] = "NORV";
inline constexpr char kVemoGeneralFileName[] = "norv_device.info";
inline constexpr char kVemoDeviceDirName[] = "device_files";

enum vemo_field_type : int {
  VEMO_FIELD_TEXT = 1,   // bytes up to a NUL within the field, scrambled
  VEMO_FIELD_BYTE = 2,   // one byte
  VEMO_FIELD_PAIR = 3,   // two 16-bit values
  VEMO_FIELD_WORD = 4,   // one 32-bit value
};

// Flag bits of record 0's flag word that the linker uses.
inline constexpr uint32_t VEMO_DEVICE_FPU = 0x2000;
inline constexpr uint32_t VEMO_DEVICE_KSEG0_DATA_MEM = 0x10000;
inline constexpr uint32_t VEMO_DEVICE_SERIAL_MEM = 0x40000;

// ---- records ------------------------------------------------------------

// One loaded device.  The list vemo_devices holds the device loaded last.
struct vemo_device {
  uint32_t flags;
  const tov_arch_info *arch;
  vemo_device *next;
};

// One field value as read from a record.
struct vemo_device_field {
  int type;             // vemo_field_type
  char *text;           // type 1: owned, NUL-terminated (checked_malloc)
  uint8_t byte;         // type 2
  uint16_t pair[2];     // type 3
  uint32_t word;        // type 4
};

// The file header in memory.
struct vemo_device_header {
  char *text;                          // unscrambled header text (owned)
  char version;                        // part-support version character
  uint16_t value1, value2;             // kept, not used
  uint32_t field_count;                // N
  std::vector<uint32_t> field_sizes;   // size of field 1 .. N
  uint64_t record_size;                // S, the sum of the sizes
  bool complete;                       // every header byte was in the file
};

// The reader's position in one open device file.  The file's bytes are held
// in `bytes`; `pos` never exceeds bytes.size().
struct vemo_device_reader {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  size_t header_end = 0;        // where the search for the marker starts
  bool marker_passed = false;
  uint32_t record = 0;          // current record number
  uint32_t field = 1;           // current field number within the record
  uint64_t loose_bytes = 0;     // bytes read since the last field boundary
  vemo_device_header header{};
};

// ---- state --------------------------------------------------------------

extern vemo_device *vemo_devices;
extern char *vemo_processor_name;          // the -p argument, upper case
extern const tov_arch_info *vemo_processor_arch;  // null when none selected
extern char *vemo_device_file_path;        // the general file's path
extern char *vemo_part_support_banner;     // "Part Supprt version (%c) "
extern int vemo_processor_selected;        // a -p option was handled

// The core's names for two of the above.
inline char *&vemo_device_version_text = vemo_part_support_banner;
inline const tov_arch_info *&vemo_selected_device = vemo_processor_arch;

// ---- processor selection --------------------------------------------------

// Handler of -p.  NAME is turned into upper case in place.  Ends the process
// with status 1 for an unknown processor.
void vemo_select_processor(char *name);

// 1 when <program dir>/../device_files/NAME.info exists (NAME is turned
// into upper case in place), else 0.
int vemo_device_file_exists(char *name);

// Finds the program's directory, sets vemo_device_file_path and loads.
void vemo_locate_device_info(const char *program_name);

// Opens vemo_device_file_path (or the per-device file), checks the header and
// builds the device from record 0.
void vemo_load_device_info();

// The directory that holds the running program, found from the name it was
// started by (searched in PATH when it has no directory part).
char *vemo_program_directory(const char *program_name);

// ---- the reader ------------------------------------------------------------

// Chooses the file (per-device, then the general file shortened once or
// twice), reads it whole and its header.  Returns null when it cannot be
// opened; a truncated or impossible header gives a header whose `complete`
// is false.  PATH is shortened in place when the general file is missing.
vemo_device_header *vemo_device_file_open(vemo_device_reader *reader,
                                          char *path, const char *processor);
// Same on bytes already in memory (the unit tests use it).
vemo_device_header *vemo_device_open_bytes(vemo_device_reader *reader,
                                           const uint8_t *data, size_t size);
void vemo_device_file_close(vemo_device_reader *reader);

int vemo_device_seek_record(vemo_device_reader *reader, uint32_t index);
int vemo_device_read_field(vemo_device_reader *reader, int type,
                           vemo_device_field *out);
int vemo_device_field_min_size(int type);
void vemo_device_field_free(vemo_device_field *field);

// Raw reads at the current position; they count as bytes read since the last
// field boundary.  Each returns 0 at end of file.
int vemo_device_read_byte(vemo_device_reader *reader, uint8_t *out);
int vemo_device_read_u16(vemo_device_reader *reader, uint16_t *out);
int vemo_device_read_u32(vemo_device_reader *reader, uint32_t *out);

// Removes the directory just before the file name of PATH, in place
// ("a/b/../f" -> "a/b/f").
void vemo_shorten_device_path(char *path);

// ---- device questions ------------------------------------------------------

const tov_arch_info *vemo_find_processor(const char *name);
int vemo_device_has_fpu(const tov_arch_info *arch);
int vemo_device_has_kseg0_data_mem(const tov_arch_info *arch);
int vemo_device_has_serial_mem(const tov_arch_info *arch);

// The object-file library's start-up hook; it does nothing.
void tov_startup();
