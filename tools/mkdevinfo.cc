// mkdevinfo: writes a device information file (.info) from readable device
// descriptions.  The build runs it to make the example device files; tests
// run it to make good and broken files of their own.
//
//   mkdevinfo [--header TEXT] -o OUTPUT DESCRIPTION...
//
// Each DESCRIPTION file describes one device and becomes one record, in the
// order given (the linker reads record 0).  The header comes from the first
// description.  A description holds "key value" lines; '#' starts a comment:
//
//   # VEMO230F: a part with a floating-point unit
//   name      VEMO230F        # field 1, text (required)
//   flags     fpu | 0x100     # field 2: numbers and fpu, kseg0-data-mem,
//                             #   serial-mem, joined with '|'
//   reserved  0               # field 3 (read by the linker, not used)
//   machine   3122            # field 4: machine number
//   version   C               # part-support version character
//   values    1 0             # the header's two 16-bit values
//   name-size 32              # size of field 1 in bytes
//   notes     any text        # bytes between the size table and the marker
//
// --header replaces the header text "NORV" (tests use it for bad headers).
// Texts are stored scrambled with the permutation of lk/device.h.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lk/device.h"

namespace {

struct Description {
  std::string file;
  std::string name;
  uint32_t flags = 0;
  uint32_t reserved = 0;
  uint32_t machine = 3122;
  char version = 'A';
  uint16_t values[2] = {0, 0};
  uint32_t name_size = 32;
  std::string notes;
};

[[noreturn]] void fail(const std::string &where, const std::string &what) {
  std::fprintf(stderr, "mkdevinfo: %s: %s\n", where.c_str(), what.c_str());
  std::exit(1);
}

bool parse_number(const std::string &text, uint64_t limit, uint64_t *out) {
  if (text.empty() || text[0] == '-') return false;
  errno = 0;
  char *end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno || *end || v > limit) return false;
  *out = v;
  return true;
}

std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

uint32_t parse_flags(const std::string &where, const std::string &text) {
  uint32_t flags = 0;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, '|')) {
    part = trim(part);
    uint64_t v;
    if (part == "fpu") flags |= VEMO_DEVICE_FPU;
    else if (part == "kseg0-data-mem") flags |= VEMO_DEVICE_KSEG0_DATA_MEM;
    else if (part == "serial-mem") flags |= VEMO_DEVICE_SERIAL_MEM;
    else if (parse_number(part, UINT32_MAX, &v)) flags |= uint32_t(v);
    else fail(where, "bad flag `" + part + "'");
  }
  return flags;
}

uint32_t parse_u32(const std::string &where, const std::string &text) {
  uint64_t v;
  if (!parse_number(text, UINT32_MAX, &v)) fail(where, "bad number `" + text + "'");
  return uint32_t(v);
}

Description read_description(const std::string &file) {
  std::ifstream in(file);
  if (!in) fail(file, "cannot open");
  Description d;
  d.file = file;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string where = file + ":" + std::to_string(number);
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    line = trim(line);
    if (line.empty()) continue;
    size_t space = line.find_first_of(" \t");
    std::string key = line.substr(0, space);
    std::string value = space == std::string::npos ? "" : trim(line.substr(space));
    if (key == "name") {
      d.name = value;
    } else if (key == "flags") {
      d.flags = parse_flags(where, value);
    } else if (key == "reserved") {
      d.reserved = parse_u32(where, value);
    } else if (key == "machine") {
      d.machine = parse_u32(where, value);
    } else if (key == "version") {
      if (value.size() != 1) fail(where, "the version is one character");
      d.version = value[0];
    } else if (key == "values") {
      std::stringstream vs(value);
      std::string a, b, extra;
      vs >> a >> b >> extra;
      uint64_t v0, v1;
      if (!extra.empty() || !parse_number(a, 0xffff, &v0) ||
          !parse_number(b, 0xffff, &v1))
        fail(where, "values takes two 16-bit numbers");
      d.values[0] = uint16_t(v0);
      d.values[1] = uint16_t(v1);
    } else if (key == "name-size") {
      d.name_size = parse_u32(where, value);
    } else if (key == "notes") {
      d.notes = value;
    } else {
      fail(where, "unknown key `" + key + "'");
    }
  }
  if (d.name.empty()) fail(file, "no name");
  if (d.name.size() + 1 > d.name_size)
    fail(file, "the name does not fit in name-size bytes");
  return d;
}

void put_u16(std::vector<uint8_t> &out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void put_u32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// A text scrambled and padded with NULs to SIZE bytes (SIZE 0: just the
// text and its NUL).
void put_text(std::vector<uint8_t> &out, const std::string &text, size_t size) {
  for (unsigned char c : text) out.push_back(vemo_scramble_byte(c));
  out.push_back(0);
  for (size_t n = text.size() + 1; n < size; ++n) out.push_back(0);
}

}  // namespace

int main(int argc, char **argv) {
  std::string output;
  std::string header = kVemoDeviceHeaderText;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-o" && i + 1 < argc) output = argv[++i];
    else if (arg == "--header" && i + 1 < argc) header = argv[++i];
    else if (!arg.empty() && arg[0] == '-') fail(arg, "unknown option");
    else inputs.push_back(arg);
  }
  if (output.empty() || inputs.empty()) {
    std::fprintf(stderr,
                 "usage: mkdevinfo [--header TEXT] -o OUTPUT DESCRIPTION...\n");
    return 1;
  }
  std::vector<Description> devices;
  for (const std::string &file : inputs) devices.push_back(read_description(file));

  const Description &first = devices.front();
  for (const Description &d : devices)
    if (d.name_size != first.name_size)
      fail(d.file, "every record needs the same name-size");
  if (first.notes.find('\xff') != std::string::npos)
    fail(first.file, "notes may not hold 0xff bytes");

  std::vector<uint8_t> out;
  put_text(out, header, 0);
  put_u16(out, first.values[0]);
  put_u16(out, first.values[1]);
  out.push_back(uint8_t(first.version));
  const uint32_t sizes[] = {first.name_size, 4, 4, 4};
  put_u32(out, 4);
  for (uint32_t s : sizes) put_u32(out, s);
  out.insert(out.end(), first.notes.begin(), first.notes.end());
  for (int i = 0; i < 4; ++i) out.push_back(0xff);
  for (const Description &d : devices) {
    put_text(out, d.name, d.name_size);
    put_u32(out, d.flags);
    put_u32(out, d.reserved);
    put_u32(out, d.machine);
  }

  // Written beside the output and renamed into place, so that a failed run
  // leaves no half-written file.
  std::string temp = output + ".tmp";
  FILE *f = std::fopen(temp.c_str(), "wb");
  if (!f) fail(output, std::strerror(errno));
  bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), output.c_str()) != 0) {
    std::remove(temp.c_str());
    fail(output, "cannot write");
  }
  return 0;
}
