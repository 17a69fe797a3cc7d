#!/usr/bin/env python3
"""Times the microMIPS relaxation on one large code section.

For each size B the script writes one microMIPS assembly file whose single
.text section holds B blocks; each block has a BEQ against zero followed by
a 32-bit NOP (a compact branch, 4 bytes deleted), a forward B to the next
block (B16, 2 bytes), a JAL with a 32-bit NOP to a microMIPS function
(JALS, 2 bytes) and a LUI/ADDIU pair for an address below 0x8000 (LUI
removed, 4 bytes): 4 relocations and 12 deleted bytes a block.  It
assembles the file with llvm-mc, links it with and without --relax, checks
that the relaxed section is 12 bytes a block shorter, and prints the best
CPU time of the repeats.  "x/n" divides the time ratio of two sizes by their
size ratio: about 1 for linear work.

    bench/relaxgen.py                       # 2,000 8,000 32,000 blocks
    bench/relaxgen.py --sizes 1000 10000 --repeat 5
"""

import argparse
import os
import resource
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
LLVM = "/usr/lib/llvm-14/bin"

SCRIPT = """MEMORY {
  kseg0_program_mem (rx) : ORIGIN = 0x9D000000, LENGTH = 0x4000000
  kseg1_data_mem (w!x) : ORIGIN = 0xA0000000, LENGTH = 0x10000
}
ENTRY(__start)
SECTIONS {
  .text 0x9D000000 : { *(.text) }
  .data 0xA0000000 : { *(.data) } > kseg1_data_mem
  small = 0x1234;
}
"""


def write_source(path, blocks):
    out = ["  .set noreorder", "  .set micromips", "  .text", "  .globl __start",
           "  .ent __start", "__start:"]
    for i in range(blocks):
        out += [
            f"  beq $4, $0, b{i}",
            "  .word 0",
            f"  b b{i}",
            "  addiu $2, $2, 1",
            "  jal leaf",
            "  .word 0",
            "  lui $4, %hi(small)",
            "  addiu $4, $4, %lo(small)",
            f"  .globl b{i}",
            f"b{i}:",
        ]
    out += ["  jrc $ra", "  .end __start", "  .globl leaf", "  .ent leaf", "leaf:",
            "  jrc $ra", "  .end leaf", ""]
    with open(path, "w") as f:
        f.write("\n".join(out))


def text_size(path):
    out = subprocess.run([os.path.join(LLVM, "llvm-readelf"), "-S", path], check=True,
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        fields = line.replace("[", " ").replace("]", " ").split()
        if len(fields) > 6 and fields[1] == ".text":
            return int(fields[5], 16)
    raise SystemExit(f"{path}: no .text")


def cpu_time(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(cmd, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--sizes", type=int, nargs="+", default=[2000, 8000, 32000])
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--lk", default=os.path.join(ROOT, "build", "bin", "lk"))
    args = ap.parse_args()

    previous = None
    print(f"{'blocks':>8} {'relocs':>8} {'plain s':>8} {'relax s':>8} {'x':>6} {'x/n':>6}")
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "link.ld"), "w") as f:
            f.write(SCRIPT)
        for blocks in args.sizes:
            src = os.path.join(work, f"m{blocks}.s")
            obj = os.path.join(work, f"m{blocks}.o")
            write_source(src, blocks)
            subprocess.run([os.path.join(LLVM, "llvm-mc"), "-triple=mipsel",
                            "-mattr=+micromips,+noabicalls", "-filetype=obj", src, "-o", obj],
                           check=True)
            ld = os.path.join(work, "link.ld")
            plain_out = os.path.join(work, "plain")
            relax_out = os.path.join(work, "relaxed")
            plain = min(cpu_time([args.lk, "-T", ld, obj, "-o", plain_out])
                        for _ in range(args.repeat))
            relax = min(cpu_time([args.lk, "--relax", "-T", ld, obj, "-o", relax_out])
                        for _ in range(args.repeat))
            shrunk = text_size(plain_out) - text_size(relax_out)
            if shrunk != 12 * blocks:
                sys.exit(f"{blocks} blocks: relaxed .text is {shrunk} bytes shorter, "
                         f"not {12 * blocks}")
            ratio = ""
            if previous is not None and previous[1] > 0:
                x = relax / previous[1]
                ratio = f"{x:6.2f} {x / (blocks / previous[0]):6.2f}"
            print(f"{blocks:8d} {4 * blocks:8d} {plain:8.3f} {relax:8.3f} {ratio}")
            previous = (blocks, relax)


if __name__ == "__main__":
    main()
