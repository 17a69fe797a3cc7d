#!/usr/bin/env python3
"""Writes one large MIPS link of clang-compiled objects.

The link has about --sections input sections with code and data: files of
--per-file sections each, half of them objects and half members of one
archive (`lib.a`).  Each file defines per-file / 2 functions, each in its
own `.text.<name>` (clang -ffunction-sections), and as many initialised
words, each in its own `.data.<name>` (-fdata-sections).  A function reads
its own word and the words of three other files (R_MIPS_HI16/LO16 pairs),
writes one of them, and calls two functions of other files (R_MIPS_26),
so that every archive member is needed and most relocations cross files:
about twelve relocations per function with the `.pdr` entry.  Besides the
files: `link.ld` (program memory from 0x9D000000, data memory from
0xA0000000, both large enough) and `inputs.rsp` (the objects, then the
archive).

    bench/mipsgen.py --sections 20000 --out /tmp/m20k

Needs clang (--target=mipsel-none-elf) and llvm-ar from LLVM 14; the
compilations run in parallel.
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess

LLVM = "/usr/lib/llvm-14/bin"
CFLAGS = ["--target=mipsel-none-elf", "-O1", "-c", "-ffreestanding", "-fno-builtin",
          "-mno-abicalls", "-G0", "-ffunction-sections", "-fdata-sections"]

SCRIPT = """ENTRY(f0_0)
MEMORY {
  kseg0_program_mem (rx) : ORIGIN = 0x9D000000, LENGTH = 0x2000000
  kseg1_data_mem (w!x) : ORIGIN = 0xA0000000, LENGTH = 0x1000000
}
SECTIONS {
  .text : { *(.text .text.*) } > kseg0_program_mem
  .data : { *(.data .data.*) } > kseg1_data_mem
  .bss : { *(.bss .bss.* COMMON) } > kseg1_data_mem
  /DISCARD/ : { *(.pdr) *(.reginfo) *(.MIPS.abiflags) }
}
"""


def source(index, funcs, files):
    """The C text of file `index`: funcs functions and words."""
    lines = []
    peers = [(index + k) % files for k in (1, 7, 31)]
    callees = [(index + k) % files for k in (1, 3)]
    for j in range(funcs):
        lines.append("int w%d_%d = %d;" % (index, j, j))
    for p in sorted(set(peers + [index])):
        if p != index:
            lines.append("extern int %s;" % ", ".join("w%d_%d" % (p, j) for j in range(funcs)))
    for c in sorted(set(callees)):
        if c != index:
            lines.append("int %s;" % ", ".join("f%d_%d(int)" % (c, j) for j in range(funcs)))
    for j in range(funcs):
        lines.append("int f%d_%d(int);" % (index, j))
    for j in range(funcs):
        a, b, c = ("w%d_%d" % (p, j) for p in peers)
        call1 = "f%d_%d" % (callees[0], (j + 1) % funcs)
        call2 = "f%d_%d" % (callees[1], (j + 2) % funcs)
        lines.append(
            "int f%d_%d(int x) { if (x <= 0) return w%d_%d + %s; %s = x; "
            "return %s(x - 1) + %s(x - 2) + %s + %s; }"
            % (index, j, index, j, a, b, call1, call2, c, a))
    return "\n".join(lines) + "\n"


def compile_one(out, index, funcs, files):
    c = os.path.join(out, "m%d.c" % index)
    o = os.path.join(out, "m%d.o" % index)
    with open(c, "w") as f:
        f.write(source(index, funcs, files))
    subprocess.run([os.path.join(LLVM, "clang")] + CFLAGS + [c, "-o", o], check=True)
    os.unlink(c)
    return o


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--sections", type=int, required=True)
    p.add_argument("--per-file", type=int, default=50,
                   help="code and data sections per file (half of each)")
    p.add_argument("--out", required=True)
    p.add_argument("--jobs", type=int, default=os.cpu_count() or 4)
    args = p.parse_args()
    funcs = max(1, args.per_file // 2)
    files = max(2, args.sections // (2 * funcs))
    if os.path.exists(args.out):
        shutil.rmtree(args.out)
    os.makedirs(args.out)
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        objects = list(pool.map(lambda i: compile_one(args.out, i, funcs, files), range(files)))
    members = objects[1::2]
    subprocess.run([os.path.join(LLVM, "llvm-ar"), "rcs", os.path.join(args.out, "lib.a")] +
                   [os.path.basename(m) for m in members], check=True, cwd=args.out)
    for m in members:
        os.unlink(m)
    with open(os.path.join(args.out, "inputs.rsp"), "w") as f:
        for o in objects[0::2]:
            f.write(os.path.basename(o) + "\n")
        f.write("lib.a\n")
    with open(os.path.join(args.out, "link.ld"), "w") as f:
        f.write(SCRIPT)
    print("%s: %d files (%d in lib.a), %d code and %d data sections" %
          (args.out, files, len(members), files * funcs, files * funcs))


if __name__ == "__main__":
    main()
