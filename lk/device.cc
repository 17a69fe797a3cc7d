// Device information files and processor selection (see lk/device.h for the
// file layout and the scrambling of its texts).
//
// Called by the emulation's -p option while the command line is parsed, and
// by the layout process and the emulation's placement steps through the three
// device questions.  The reader holds the whole file in memory and walks it
// with checked positions; every count, size and offset of the file is
// checked against the bytes actually present before it is used.
#include "lk/device.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

#include "lk/lkmain.h"
#include "support/alloc.h"
#include "support/filenames.h"
#include "support/hostpath.h"
#include "tov/arch.h"

vemo_device *vemo_devices = nullptr;
char *vemo_processor_name = nullptr;
const tov_arch_info *vemo_processor_arch = nullptr;
char *vemo_device_file_path = nullptr;
char *vemo_part_support_banner = nullptr;
int vemo_processor_selected = 0;

void tov_startup() {}

// ---- the built-in head of the device architecture chain -------------------

// Heads the chain of device architecture records; it is not in the library's
// architecture list.  Each loaded device adds a copy of it, with the
// device's name and machine number, directly behind it.
static tov_arch_info vemo_generic_arch = {
    .bits_per_word = 32,
    .bits_per_address = 32,
    .bits_per_byte = 8,
    .arch = tov_arch_mips,
    .mach = 0,
    .arch_name = "mips",
    .printable_name = "VEMOGENERIC",
    .section_align_power = 1,
    .the_default = true,
    .compatible = tov_arch_default_compatible,
    .scan = tov_arch_default_scan,
    .fill = nullptr,
    .next = nullptr,
};

// ---- bounded reads ---------------------------------------------------------

static size_t bytes_left(const vemo_device_reader *r) {
  return r->bytes.size() - r->pos;
}

static bool raw_u8(vemo_device_reader *r, uint8_t *out) {
  if (bytes_left(r) < 1) return false;
  *out = r->bytes[r->pos++];
  return true;
}

static bool raw_u16(vemo_device_reader *r, uint16_t *out) {
  if (bytes_left(r) < 2) return false;
  const uint8_t *p = &r->bytes[r->pos];
  *out = uint16_t(p[0] | (p[1] << 8));
  r->pos += 2;
  return true;
}

static bool raw_u32(vemo_device_reader *r, uint32_t *out) {
  if (bytes_left(r) < 4) return false;
  const uint8_t *p = &r->bytes[r->pos];
  *out = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
         uint32_t(p[3]) << 24;
  r->pos += 4;
  return true;
}

// Moves the position by DELTA bytes; false (position unchanged) when the
// result would lie outside the file.
static bool raw_skip(vemo_device_reader *r, uint64_t delta) {
  if (delta > bytes_left(r)) return false;
  r->pos += size_t(delta);
  return true;
}

int vemo_device_read_byte(vemo_device_reader *r, uint8_t *out) {
  *out = 0;
  if (!raw_u8(r, out)) return 0;
  r->loose_bytes += 1;
  return 1;
}

int vemo_device_read_u16(vemo_device_reader *r, uint16_t *out) {
  *out = 0;
  if (!raw_u16(r, out)) return 0;
  r->loose_bytes += 2;
  return 1;
}

int vemo_device_read_u32(vemo_device_reader *r, uint32_t *out) {
  *out = 0;
  if (!raw_u32(r, out)) return 0;
  r->loose_bytes += 4;
  return 1;
}

// ---- opening ---------------------------------------------------------------

static bool file_exists(const char *path) {
  struct stat st;
  return hostpath_stat(path, &st) == 0;
}

// Reads the header from the start of the reader's bytes.  A header whose
// bytes are not all present, or whose field count cannot fit in the file,
// is marked incomplete; the caller then treats the file as invalid.
static void read_header(vemo_device_reader *r) {
  vemo_device_header &h = r->header;
  h = vemo_device_header{};
  r->pos = 0;

  // The text runs to its NUL; without one the whole file is text.
  const uint8_t *start = r->bytes.data();
  const void *nul = r->bytes.empty()
                        ? nullptr
                        : std::memchr(start, 0, r->bytes.size());
  size_t text_len = nul ? size_t(static_cast<const uint8_t *>(nul) - start)
                        : r->bytes.size();
  h.text = static_cast<char *>(checked_malloc(text_len + 1));
  for (size_t i = 0; i < text_len; ++i)
    h.text[i] = char(vemo_unscramble_byte(start[i]));
  h.text[text_len] = 0;
  r->pos = nul ? text_len + 1 : text_len;

  uint8_t version = 0;
  bool ok = nul != nullptr && raw_u16(r, &h.value1) && raw_u16(r, &h.value2) &&
            raw_u8(r, &version) && raw_u32(r, &h.field_count);
  h.version = char(version);
  // Each size takes four bytes: a count the rest of the file cannot hold is
  // refused before anything is allocated for it.
  if (ok && h.field_count > bytes_left(r) / 4) ok = false;
  if (ok) {
    h.field_sizes.resize(h.field_count);
    for (uint32_t i = 0; i < h.field_count; ++i) {
      raw_u32(r, &h.field_sizes[i]);
      h.record_size += h.field_sizes[i];
    }
  }
  h.complete = ok;
  r->header_end = r->pos;
  r->marker_passed = false;
  r->record = 0;
  r->field = 1;
  r->loose_bytes = 0;
}

vemo_device_header *vemo_device_open_bytes(vemo_device_reader *r,
                                           const uint8_t *data, size_t size) {
  vemo_device_file_close(r);
  r->bytes.assign(data, data + size);
  read_header(r);
  return &r->header;
}

// Reads the whole file; false when it cannot be opened or read.
static bool slurp(const char *path, std::vector<uint8_t> *out) {
  FILE *f = hostpath_fopen(path, "rb");
  if (!f) return false;
  out->clear();
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    out->insert(out->end(), buf, buf + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

void vemo_shorten_device_path(char *path) {
  // Positions of the separators, a run of one character counting once, at
  // the run's start.
  std::vector<size_t> seps;
  for (size_t i = 0; path[i]; ++i) {
    if (!filename_is_separator(path[i])) continue;
    if (i > 0 && path[i - 1] == path[i]) continue;
    seps.push_back(i);
  }
  if (seps.empty()) return;
  // The text from the second-to-last separator up to the last one goes; with
  // a single separator, everything before it.
  size_t last = seps.back();
  size_t from = seps.size() >= 2 ? seps[seps.size() - 2] : 0;
  std::memmove(path + from, path + last, std::strlen(path + last) + 1);
}

// The per-device path: the general path with its file name replaced by
// "device_files/PROC.info" (PROC in upper case).
static std::string per_device_path(const char *general, const char *proc) {
  std::string path(general);
  size_t base = path.size();
  while (base > 0 && !filename_is_separator(path[base - 1])) --base;
  path.resize(base);
  path += kVemoDeviceDirName;
  path += '/';
  for (const char *p = proc; *p; ++p)
    path += char(std::toupper(static_cast<unsigned char>(*p)));
  path += ".info";
  return path;
}

vemo_device_header *vemo_device_file_open(vemo_device_reader *r, char *path,
                                          const char *processor) {
  std::string chosen;
  if (processor) {
    chosen = per_device_path(path, processor);
    if (!file_exists(chosen.c_str())) {
      vemo_shorten_device_path(path);
      if (!file_exists(path)) vemo_shorten_device_path(path);
      chosen = path;
    }
  } else {
    if (!file_exists(path)) vemo_shorten_device_path(path);
    chosen = path;
  }
  vemo_device_file_close(r);
  if (!slurp(chosen.c_str(), &r->bytes)) return nullptr;
  read_header(r);
  return &r->header;
}

void vemo_device_file_close(vemo_device_reader *r) {
  std::free(r->header.text);
  r->header = vemo_device_header{};
  r->bytes.clear();
  r->pos = 0;
  r->header_end = 0;
  r->marker_passed = false;
  r->record = 0;
  r->field = 1;
  r->loose_bytes = 0;
}

// ---- records and fields ------------------------------------------------------

int vemo_device_field_min_size(int type) {
  switch (type) {
    case VEMO_FIELD_BYTE: return 1;
    case VEMO_FIELD_PAIR:
    case VEMO_FIELD_WORD: return 4;
    default: return -1;
  }
}

// Counts the loose bytes read since the last field boundary against the field
// sizes.  False when they run past the last field.
static bool settle_loose_bytes(vemo_device_reader *r) {
  const vemo_device_header &h = r->header;
  while (r->loose_bytes > 0 && r->field <= h.field_count &&
         r->loose_bytes >= h.field_sizes[r->field - 1]) {
    r->loose_bytes -= h.field_sizes[r->field - 1];
    r->field += 1;
  }
  return !(r->loose_bytes > 0 && r->field > h.field_count);
}

// Searches for the record marker from the end of the header: the position
// ends up just behind the first four consecutive 0xFF bytes.
static bool pass_marker(vemo_device_reader *r) {
  r->pos = r->header_end;
  int run = 0;
  uint8_t b;
  while (run < 4) {
    if (!raw_u8(r, &b)) return false;
    run = b == 0xff ? run + 1 : 0;
  }
  r->marker_passed = true;
  r->record = 0;
  r->field = 1;
  r->loose_bytes = 0;
  return true;
}

int vemo_device_seek_record(vemo_device_reader *r, uint32_t index) {
  const vemo_device_header &h = r->header;
  if (!h.complete) return 0;
  if (!r->marker_passed && !pass_marker(r)) return 0;
  // Bytes read inside a field leave the position out of step with the
  // records: start again from the marker.  The search begins behind the
  // header, never inside it.
  if (!settle_loose_bytes(r) || r->loose_bytes > 0) {
    r->marker_passed = false;
    if (!pass_marker(r)) return 0;
  }
  if (r->field > 1) {
    uint64_t rest = 0;
    for (uint32_t f = r->field; f <= h.field_count; ++f)
      rest += h.field_sizes[f - 1];
    if (raw_skip(r, rest)) {
      r->record += 1;
      r->field = 1;
    } else if (!pass_marker(r)) {
      // The current record is cut short by the end of the file: counting
      // goes on from record 0 instead of from a position out of step.
      return 0;
    }
  }
  if (r->record == index) return 1;

  // The wanted record must start inside the file.
  uint64_t base = r->pos;
  int64_t steps = int64_t(index) - int64_t(r->record);
  uint64_t distance;
  uint64_t count = uint64_t(steps < 0 ? -steps : steps);
  if (__builtin_mul_overflow(count, h.record_size, &distance)) return 0;
  uint64_t target;
  if (steps < 0) {
    if (distance > base) return 0;
    target = base - distance;
  } else {
    if (__builtin_add_overflow(base, distance, &target)) return 0;
  }
  if (target >= r->bytes.size()) return 0;
  r->pos = size_t(target);
  r->record = index;
  r->field = 1;
  return 1;
}

int vemo_device_read_field(vemo_device_reader *r, int type,
                           vemo_device_field *out) {
  *out = vemo_device_field{};
  out->type = type;
  const vemo_device_header &h = r->header;
  if (!h.complete || !r->marker_passed) return 0;
  if (!settle_loose_bytes(r)) return 0;
  if (r->field > h.field_count || r->loose_bytes > 0) return 0;

  uint32_t size = h.field_sizes[r->field - 1];
  size_t field_start = r->pos;
  // The field's bytes that the file actually holds.
  size_t present = std::min<uint64_t>(size, bytes_left(r));

  if (type == VEMO_FIELD_TEXT) {
    // A field that starts at the end of the file cannot be read.
    if (size > 0 && present == 0) return 0;
    // At most size - 1 characters: the last byte of a field without a NUL
    // ends the text.
    size_t limit = size > 0 ? std::min<size_t>(present, size - 1) : 0;
    const uint8_t *p = r->bytes.data() + field_start;
    size_t len = 0;
    while (len < limit && p[len] != 0) ++len;
    out->text = static_cast<char *>(checked_calloc(len + 1, 1));
    for (size_t i = 0; i < len; ++i)
      out->text[i] = char(vemo_unscramble_byte(p[i]));
  } else {
    int min = vemo_device_field_min_size(type);
    if (min < 0 || size < uint32_t(min)) return 0;
    bool ok = false;
    switch (type) {
      case VEMO_FIELD_BYTE: ok = raw_u8(r, &out->byte); break;
      case VEMO_FIELD_PAIR:
        ok = raw_u16(r, &out->pair[0]) && raw_u16(r, &out->pair[1]);
        break;
      case VEMO_FIELD_WORD: ok = raw_u32(r, &out->word); break;
    }
    if (!ok) {
      r->pos = field_start;
      return 0;
    }
  }
  // Skip the rest of the field; a field cut short by the end of the file
  // leaves the position at the end.
  r->pos = field_start;
  if (!raw_skip(r, size)) r->pos = r->bytes.size();
  r->field += 1;
  return 1;
}

void vemo_device_field_free(vemo_device_field *field) {
  std::free(field->text);
  field->text = nullptr;
}

// ---- program location --------------------------------------------------------

static bool has_separator(const std::string &s) {
  for (char c : s)
    if (filename_is_separator(c)) return true;
  return false;
}

// Whether the host's shell would look the program up in PATH: under a
// profile with drive names every name that does not begin with a separator
// is searched, under POSIX only a name without any directory part.
static bool searched_in_path(const std::string &name) {
  const filename_profile &profile = filename_host_profile();
  if (profile.drive_prefix)
    return name.empty() || !filename_is_separator(name[0]);
  return !has_separator(name);
}

// NAME with the host's program suffix, unless it already ends in it (the
// letters compared without regard to case, the dot exactly).
static std::string with_program_suffix(const std::string &name) {
  std::string suffix = filename_host_profile().program_suffix;
  if (suffix.empty()) return name;
  if (name.size() >= suffix.size()) {
    bool same = true;
    for (size_t i = 0; same && i < suffix.size(); ++i) {
      unsigned char a = name[name.size() - suffix.size() + i], b = suffix[i];
      same = a == '.' || b == '.' ? a == b : std::tolower(a) == std::tolower(b);
    }
    if (same) return name;
  }
  return name + suffix;
}

// The text before the last separator of PATH; "." when it has none, "/"
// for a name directly under the root.
static std::string directory_of(const std::string &path) {
  size_t cut = std::string::npos;
  for (size_t i = 0; i < path.size(); ++i)
    if (filename_is_separator(path[i])) cut = i;
  if (cut == std::string::npos) return ".";
  if (cut == 0) return path.substr(0, 1);
  return path.substr(0, cut);
}

char *vemo_program_directory(const char *program_name) {
  const filename_profile &profile = filename_host_profile();
  std::string program = program_name ? program_name : "";
  if (searched_in_path(program)) {
    std::string exe = with_program_suffix(program);
    const char *env = getenv("PATH");
    std::string search = env ? env : "";
    if (env) search += profile.path_list_separator;
    search += '.';
    std::string found;
    size_t begin = 0;
    while (found.empty() && begin <= search.size()) {
      size_t end = search.find(profile.path_list_separator, begin);
      if (end == std::string::npos) end = search.size();
      std::string candidate = search.substr(begin, end - begin);
      if (candidate.empty()) candidate = ".";
      if (!filename_is_separator(candidate.back()))
        candidate += profile.dir_separator;
      candidate += exe;
      if (file_exists(candidate.c_str())) found = candidate;
      begin = end + 1;
    }
    program = found.empty() ? exe : found;
  }
  return checked_strdup(directory_of(program).c_str());
}

// ---- processor selection ---------------------------------------------------------

static void to_upper_in_place(char *s) {
  for (; *s; ++s) *s = char(std::toupper(static_cast<unsigned char>(*s)));
}

int vemo_device_file_exists(char *name) {
  to_upper_in_place(name);
  // The program's own directory part; a name without one is looked up the
  // way the host found the program.
  std::string program = lk_program_name ? lk_program_name : "";
  std::string dir;
  if (has_separator(program)) {
    dir = directory_of(program);
  } else {
    char *found = vemo_program_directory(program.c_str());
    dir = found;
    std::free(found);
  }
  std::string path = dir + "/../" + kVemoDeviceDirName + "/" + name + ".info";
  return file_exists(path.c_str()) ? 1 : 0;
}

void vemo_select_processor(char *name) {
  if (!vemo_device_file_exists(name)) {
    std::fprintf(stderr, "Error: %s %s\n", "unknown processor", name);
    std::exit(1);
  }
  if (vemo_processor_selected && vemo_processor_name &&
      std::strcmp(vemo_processor_name, name) != 0)
    std::fprintf(stderr, "Warning: %s\n",
                 "multiple processor options specified\n");
  std::free(vemo_processor_name);
  vemo_processor_name = checked_strdup(name);
  vemo_processor_selected = 1;
  vemo_locate_device_info(lk_program_name);
}

void vemo_locate_device_info(const char *program_name) {
  char *dir = vemo_program_directory(program_name);
  std::string general =
      std::string(dir) + "/../" + kVemoGeneralFileName;
  std::free(dir);
  std::free(vemo_device_file_path);
  vemo_device_file_path = checked_strdup(general.c_str());
  vemo_load_device_info();
}

// Adds a device architecture record behind the chain's head.
static tov_arch_info *new_device_arch(const char *name) {
  auto *arch = static_cast<tov_arch_info *>(checked_malloc(sizeof(tov_arch_info)));
  *arch = vemo_generic_arch;
  arch->printable_name = checked_strdup(name);
  arch->next = vemo_generic_arch.next;
  vemo_generic_arch.next = arch;
  return arch;
}

void vemo_load_device_info() {
  if (!vemo_device_file_path) {
    std::fputs("Provide a resource file", stderr);
    return;
  }
  vemo_device_reader reader;
  vemo_device_header *h =
      vemo_device_file_open(&reader, vemo_device_file_path, vemo_processor_name);
  if (!h) {
    std::fprintf(stderr, "Could not open resource file: %s\n",
                 vemo_device_file_path);
    return;
  }
  if (!h->complete || std::strcmp(h->text, kVemoDeviceHeaderText) != 0) {
    std::fputs("Invalid resource resource file\n", stderr);
    vemo_device_file_close(&reader);
    return;
  }
  if (!vemo_part_support_banner) {
    char banner[64];
    std::snprintf(banner, sizeof banner, "Part Supprt version (%c) ",
                  h->version);
    vemo_part_support_banner = checked_strdup(banner);
  }
  if (vemo_processor_name) {
    // A field the file cannot supply stays empty or 0.
    vemo_device_field name{}, flags{}, unused{}, mach{};
    vemo_device_seek_record(&reader, 0);
    vemo_device_read_field(&reader, VEMO_FIELD_TEXT, &name);
    vemo_device_read_field(&reader, VEMO_FIELD_WORD, &flags);
    tov_arch_info *arch = new_device_arch(name.text ? name.text : "");
    vemo_device_read_field(&reader, VEMO_FIELD_WORD, &unused);
    vemo_device_read_field(&reader, VEMO_FIELD_WORD, &mach);
    arch->mach = mach.word;
    vemo_device_field_free(&name);

    // The list holds the device loaded last; earlier records stay valid for
    // whoever kept a pointer to them.
    auto *device = static_cast<vemo_device *>(checked_malloc(sizeof(vemo_device)));
    *device = vemo_device{flags.word, arch, nullptr};
    vemo_devices = device;
    vemo_processor_arch = vemo_find_processor(vemo_processor_name);
    if (!vemo_processor_arch) {
      std::fprintf(stderr, "Error: Unknown Processor %s\n", vemo_processor_name);
      std::exit(1);
    }
  }
  vemo_device_file_close(&reader);
}

// ---- device questions ----------------------------------------------------------

const tov_arch_info *vemo_find_processor(const char *name) {
  const vemo_device *device = vemo_devices;
  for (const tov_arch_info *arch = vemo_generic_arch.next; arch;
       arch = arch->next, device = device ? device->next : nullptr) {
    if (strcasecmp(arch->printable_name, name) != 0) continue;
    if (!device || device->arch != arch)
      std::fputs("Architecture description mis-match!\n", stderr);
    return arch;
  }
  return nullptr;
}

static int device_flag(const tov_arch_info *arch, uint32_t bit) {
  if (!arch || !vemo_devices) return 0;
  const vemo_device *last = nullptr;
  for (const vemo_device *d = vemo_devices; d; d = d->next)
    if (d->arch == arch) last = d;
  return last && (last->flags & bit) ? 1 : 0;
}

int vemo_device_has_fpu(const tov_arch_info *arch) {
  return device_flag(arch, VEMO_DEVICE_FPU);
}

int vemo_device_has_kseg0_data_mem(const tov_arch_info *arch) {
  return device_flag(arch, VEMO_DEVICE_KSEG0_DATA_MEM);
}

int vemo_device_has_serial_mem(const tov_arch_info *arch) {
  return device_flag(arch, VEMO_DEVICE_SERIAL_MEM);
}
