// Fuzz target for the device information reader: any bytes as a device
// file, then the record and field reads the linker makes and a few more,
// chosen by the input's first bytes.  The reader lives in the linker core,
// so its one source file is compiled into this target directly.
#include <cstddef>
#include <cstdint>

#include "lk/device.cc"

const char *lk_program_name = "lk";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  uint8_t plan = data[0], record = data[1];
  vemo_device_reader reader;
  vemo_device_open_bytes(&reader, data + 2, size - 2);
  vemo_device_field f{};
  for (int step = 0; step < 8; ++step) {
    int type = 1 + ((plan >> step) & 3);
    if (step % 3 == 0) vemo_device_seek_record(&reader, record + step);
    if (step % 4 == 1) {
      uint16_t h;
      vemo_device_read_u16(&reader, &h);
    }
    vemo_device_read_field(&reader, type, &f);
    vemo_device_field_free(&f);
  }
  vemo_device_file_close(&reader);
  return 0;
}
