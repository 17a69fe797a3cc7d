/* C start-up of the demonstration program: walks the data-initialisation
   template the linker built (.dinit, at _dinit_addr: records of address,
   byte count and kind, a copy record's bytes padded to 4, ended by address
   0), so initialised variables get their values and the rest is cleared,
   then calls main and hands its result to the host as the exit status.
   Output and exit go through UHI semihosting (sdbbp 1), which QEMU's
   -semihosting provides. */
typedef unsigned int u32;
extern const u32 _dinit_addr[];
int main(void);

static long uhi(long op, long a, long b, long c) {
  register long v0 __asm__("$2");
  register long t9 __asm__("$25") = op;
  register long a0 __asm__("$4") = a;
  register long a1 __asm__("$5") = b;
  register long a2 __asm__("$6") = c;
  __asm__ volatile("sdbbp 1" : "=r"(v0), "+r"(a0) : "r"(t9), "r"(a1), "r"(a2) : "$3", "memory");
  return v0;
}

void put(const char *s) {
  long n = 0;
  while (s[n]) ++n;
  uhi(5, 1, (long)s, n); /* write(1, s, n) */
}

void start_c(void) {
  const u32 *p = _dinit_addr;
  while (p[0] != 0) {
    unsigned char *to = (unsigned char *)p[0];
    u32 n = p[1], kind = p[2];
    const unsigned char *from = (const unsigned char *)(p + 3);
    for (u32 i = 0; i < n; ++i) to[i] = kind ? from[i] : 0;
    p += 3 + (kind ? (n + 3) / 4 : 0);
  }
  uhi(1, main(), 0, 0); /* exit(main()) */
  for (;;) {}
}
