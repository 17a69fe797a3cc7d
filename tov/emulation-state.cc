// The emulation's link state that the library reads (see
// tov/emulation-state.h); the emulation's options and hooks set and reset it.
#include "tov/emulation-state.h"

int vemo_debug = 0;
int vemo_data_init_enabled = 1;
int vemo_code_in_dinit = 0;
int vemo_fill_enabled = 0;
vemo_fill_region *vemo_fill_regions = nullptr;
tov_section *vemo_dinit_section = nullptr;
uint32_t vemo_dinit_size = 0;
uint8_t *vemo_dinit_buffer = nullptr;
vemo_section_node *vemo_dinit_data_sections = nullptr;
vemo_section_node *vemo_dinit_code_sections = nullptr;
const char *vemo_entry_symbol_name = nullptr;

const char *vemo_entry_name(void) {
  if (vemo_entry_symbol_name == nullptr || vemo_entry_symbol_name[0] == '\0') return nullptr;
  return vemo_entry_symbol_name;
}
