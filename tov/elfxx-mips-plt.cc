// The instruction forms of MIPS PLT entries and PLT headers (see the
// header for what they do and a sample).
#include "tov/elfxx-mips-plt.h"

namespace {

// The +0x8000 makes up for the sign extension of the low half in the load or add that follows. For
// 0x9d018208 this gives 0x9d02, and lo() gives 0x8208, which counts as -0x7df8 and brings the sum
// back to 0x9d018208.
uint32_t hi(uint32_t a) { return ((a + 0x8000) >> 16) & 0xffff; }
uint32_t lo(uint32_t a) { return a & 0xffff; }

// The MIPS16 EXTEND prefix that carries a 16-bit immediate.
uint32_t mips16_extend(uint32_t v) { return 0xf000 | (v & 0x7e0) | (v >> 11); }

// The put callbacks fix the byte order. `at` is both the next write offset and, at the end, the
// size the two public functions return.
struct writer {
  uint8_t *out;
  mips_plt_put_fn put16, put32;
  uint32_t at = 0;
  void word(uint32_t w) {
    put32(w, out + at);
    at += 4;
  }
  void half(uint32_t h) {
    put16(h, out + at);
    at += 2;
  }
  template <unsigned N>
  void halves(const uint32_t (&h)[N]) {
    for (uint32_t v : h) half(v);
  }
};

}  // namespace

bool mips_plt_micromips_distance(uint32_t target, uint32_t place, int32_t *distance) {
  if ((target & 3) != 0) return false;
  // Widened to 64 bits so the difference cannot wrap. The place is rounded down to a word because
  // the PC-relative add ignores the low two bits of its own address.
  const int64_t d = int64_t{target} - int64_t{place & ~3u};
  // The limits are those of a signed 23-bit word count.
  if (d < -0x1000000 || d > 0xffffff) return false;
  *distance = static_cast<int32_t>(d);
  return true;
}

uint32_t mips_plt_entry_bytes(uint8_t *out, mips_plt_entry_form form, bool load_interlocks,
                              uint32_t slot, uint32_t entry, mips_plt_put_fn put16,
                              mips_plt_put_fn put32) {
  writer w{out, put16, put32};
  switch (form) {
    case MIPS_PLT_ENTRY_STANDARD:
      w.word(0x3c0f0000 | hi(slot));  // lui $15, %hi(slot)
      w.word(0x8df90000 | lo(slot));  // lw $25, %lo(slot)($15)
      // With interlocks the addiu can sit in the delay slot of the jump. Without them it goes
      // between lw and jr, so that $25 is loaded before jr reads it.
      if (load_interlocks) {
        w.word(0x03200008);             // jr $25
        w.word(0x25f80000 | lo(slot));  // addiu $24, $15, %lo(slot)
      } else {
        w.word(0x25f80000 | lo(slot));
        w.word(0x03200008);
      }
      break;
    case MIPS_PLT_ENTRY_MIPS16:
      // EXTEND takes bits 15:5 of the immediate and the instruction its low five: 0x9d01 becomes
      // 0xf513 with 0x6a01.
      w.halves({mips16_extend(hi(slot)), 0x6a00 | (hi(slot) & 0x1f),  // li $2, %hi(slot)
                0xf400, 0x3240,                                       // sll $2, $2, 16
                mips16_extend(lo(slot)), 0x4a00 | (lo(slot) & 0x1f),  // addiu $2, %lo(slot)
                0x9a60,                                               // lw $3, 0($2)
                0x651a,                                               // move $24, $2
                0xeb00,                                               // jr $3
                0x653b});                                             // move $25, $3
      break;
    case MIPS_PLT_ENTRY_MICROMIPS: {
      // PC-relative: the slot's distance from the entry, in words.
      int32_t d;
      if (!mips_plt_micromips_distance(slot, entry, &d)) return 0;
      const uint32_t u = static_cast<uint32_t>(d);
      // The word count is split 7 and 16 bits: a distance of 0x40008 is 0x10002 words, giving
      // 0x7901, 0x0002. The slot address is left in $2 as well as $24, and the microMIPS header
      // reads it from $2.
      w.halves({0x7900 | ((u >> 18) & 0x7f), (u >> 2) & 0xffff,
                0xff22, 0x0000,
                0x4599,
                0x0f02});
      break;
    }
    case MIPS_PLT_ENTRY_MICROMIPS_INSN32:
      w.halves({0x41af, hi(slot),
                0xff2f, lo(slot),
                0x0019, 0x0f3c,
                0x330f, lo(slot)});
      break;
  }
  return w.at;
}

uint32_t mips_plt_header_bytes(uint8_t *out, mips_plt_header_form form, uint32_t got_plt,
                               uint32_t plt, mips_plt_put_fn put16, mips_plt_put_fn put32) {
  writer w{out, put16, put32};
  switch (form) {
    case MIPS_PLT_HEADER_O32:
    case MIPS_PLT_HEADER_N32: {
      // The entry arrives with its slot address in $24. Subtracting the .got.plt base, dividing by
      // 4 and taking off 2 for the two leading words gives the resolver a zero-based index: a slot
      // 8 bytes in yields 0. $31 is copied to $15 first because jalr overwrites it.
      const bool n32 = form == MIPS_PLT_HEADER_N32;
      // The o32 form keeps .got.plt in $28, the N32 form in $14.
      w.word((n32 ? 0x3c0e0000 : 0x3c1c0000) | hi(got_plt));  // lui
      w.word((n32 ? 0x8dd90000 : 0x8f990000) | lo(got_plt));  // lw $25, %lo(got_plt)
      w.word((n32 ? 0x25ce0000 : 0x279c0000) | lo(got_plt));  // addiu
      w.word(n32 ? 0x030ec023 : 0x031cc023);                  // subu $24, $24, base
      w.word(0x03e07821);                                     // move $15, $31
      w.word(0x0018c082);                                     // srl $24, $24, 2
      w.word(0x0320f809);                                     // jalr $25
      w.word(0x2718fffe);                                     // addiu $24, $24, -2
      break;
    }
    case MIPS_PLT_HEADER_MICROMIPS: {
      int32_t d;
      if (!mips_plt_micromips_distance(got_plt, plt, &d)) return 0;
      const uint32_t u = static_cast<uint32_t>(d);
      // Takes the slot address from $2, where the matching PC-relative entry left it, so the two
      // forms must be used together.
      w.halves({0x7980 | ((u >> 18) & 0x7f), (u >> 2) & 0xffff,
                0xff23, 0x0000,
                0x0535,
                0x2525,
                0x3302, 0xfffe,
                0x0dff,
                0x45f9,
                0x0f83,
                0x0c00});
      break;
    }
    case MIPS_PLT_HEADER_MICROMIPS_INSN32:
      // The same eight steps as the O32 header, with $28 as the base.
      w.halves({0x41bc, hi(got_plt),
                0xff3c, lo(got_plt),
                0x339c, lo(got_plt),
                0x0398, 0xc1d0,
                0x001f, 0x7950,
                0x0318, 0x1040,
                0x03f9, 0x0f3c,
                0x3318, 0xfffe});
      break;
  }
  return w.at;
}
