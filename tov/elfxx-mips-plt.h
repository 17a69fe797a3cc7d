// The instruction forms of MIPS PLT entries and PLT headers.
//
// An executable that takes the address of a function a shared object
// defines, or jumps to it from non-PIC code, reaches it through a PLT
// entry: the entry loads the function's `.got.plt` slot and jumps there.
// The slot first holds the PLT header's address; the header calls the
// loader's resolver, which fills the slot.  The finishing hooks of the
// dynamic link (tov/elfxx-mips-dynamic.cc) write these forms; the standard
// entry for a slot at 0x9d010208 reads
//   3c0f9d01  lui   $15, 0x9d01
//   8df90208  lw    $25, 0x208($15)
//   25f80208  addiu $24, $15, 0x208
//   03200008  jr    $25
// MIPS16 and microMIPS instructions go out as halfwords, a 32-bit
// microMIPS instruction as two halfwords, the high one first.
#pragma once

#include <cstdint>

// The forms of a PLT entry.
enum mips_plt_entry_form : uint8_t {
  MIPS_PLT_ENTRY_STANDARD,          // 16 bytes
  MIPS_PLT_ENTRY_MIPS16,            // 20 bytes
  MIPS_PLT_ENTRY_MICROMIPS,         // 12 bytes
  MIPS_PLT_ENTRY_MICROMIPS_INSN32,  // 16 bytes
};

// The forms of the PLT header.
enum mips_plt_header_form : uint8_t {
  MIPS_PLT_HEADER_O32,               // 32 bytes
  MIPS_PLT_HEADER_N32,               // 32 bytes
  MIPS_PLT_HEADER_MICROMIPS,         // 24 bytes
  MIPS_PLT_HEADER_MICROMIPS_INSN32,  // 32 bytes
};

typedef void (*mips_plt_put_fn)(uint32_t value, void *where);

// The bytes of the PLT entry whose `.got.plt` slot is at `slot` and which
// itself lies at `entry` (room for 20 bytes at `out`).  Without load
// interlocks the standard entry fills the delay of its load before the
// jump.  The size written, or 0 when the slot does not lie within reach
// of the PC-relative microMIPS form (16 MiB) or is not word-aligned.
uint32_t mips_plt_entry_bytes(uint8_t *out, mips_plt_entry_form form, bool load_interlocks,
                              uint32_t slot, uint32_t entry, mips_plt_put_fn put16,
                              mips_plt_put_fn put32);

// The bytes of the PLT header for `.got.plt` at `got_plt`, the header
// itself at `plt` (room for 32 bytes).  The size written, or 0 when the
// microMIPS form cannot reach `.got.plt` (see above).
uint32_t mips_plt_header_bytes(uint8_t *out, mips_plt_header_form form, uint32_t got_plt,
                               uint32_t plt, mips_plt_put_fn put16, mips_plt_put_fn put32);

// The PC-relative distance the microMIPS forms encode (the target less
// the word-aligned place), or false when it is out of their reach or the
// target is not word-aligned.
bool mips_plt_micromips_distance(uint32_t target, uint32_t place, int32_t *distance);
