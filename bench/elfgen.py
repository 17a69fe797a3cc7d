#!/usr/bin/env python3
"""Writes one large ELF link: N little-endian MIPS relocatable objects.

Each object has --per-file code sections `.text.f<i>` (16 bytes, one local
and one global FUNC symbol each), a `.data` section of one word per code
section and a `.rel.data` table with one R_MIPS_32 per word: against the
file's own global for even words, against the code section's section
symbol (with the addend in place) for odd words, and every fourth word
against a global of the next file, which is undefined here.  Besides the
objects: `link.ld`, which places everything at 0x1000, and `inputs.rsp`.

    bench/elfgen.py --sections 20000 --out /tmp/e20k
"""

import argparse
import os
import struct

R_MIPS_32 = 2
SHF_WRITE, SHF_ALLOC, SHF_EXECINSTR, SHF_INFO_LINK = 1, 2, 4, 0x40


def strtab(names):
    data = bytearray(b"\0")
    offsets = {}
    for n in names:
        if n not in offsets:
            offsets[n] = len(data)
            data += n.encode() + b"\0"
    return bytes(data), offsets


def one_object(index, count, files):
    nxt = (index + 1) % files
    text_names = [".text.f%d" % i for i in range(count)]
    shnames = [""] + text_names + [".data", ".rel.data", ".symtab", ".strtab", ".shstrtab"]
    data_idx = count + 1
    symtab_idx = count + 3
    # Symbols: null, section symbols, locals, then globals (own, then the
    # next file's that this one references).
    syms = [(0, 0, 0, 0, 0)]  # name, value, size, info, shndx
    names = []
    for i in range(count):
        syms.append(("", 0, 0, 0x03, 1 + i))
    for i in range(count):
        names.append("l%d_%d" % (index, i))
        syms.append((names[-1], 8, 0, 0x00, 1 + i))
    first_global = len(syms)
    for i in range(count):
        names.append("g%d_%d" % (index, i))
        syms.append((names[-1], 0, 16, 0x12, 1 + i))
    extern = {}
    for i in range(0, count, 4):
        n = "g%d_%d" % (nxt, i)
        if nxt != index and n not in extern:
            extern[n] = len(syms)
            names.append(n)
            syms.append((n, 0, 0, 0x10, 0))
    strdata, stroff = strtab(names)
    symdata = bytearray()
    for name, value, size, info, shndx in syms:
        symdata += struct.pack("<IIIBBH", stroff[name] if name else 0, value, size, info, 0, shndx)

    data = bytearray()
    rel = bytearray()
    for i in range(count):
        if i % 4 == 0 and nxt != index:
            sym, addend = extern["g%d_%d" % (nxt, i)], 0
        elif i % 2 == 0:
            sym, addend = first_global + i, 0
        else:
            sym, addend = 1 + i, 4
        data += struct.pack("<I", addend)
        rel += struct.pack("<II", 4 * i, (sym << 8) | R_MIPS_32)

    shdata, shoff = strtab(shnames[1:])
    text = struct.pack("<4I", 0, 0x03e00008, 0, 0)  # nop; jr ra; nop; nop
    bodies = [text] * count + [bytes(data), bytes(rel), bytes(symdata), strdata, shdata]
    headers = []
    out = bytearray(52)
    for k, body in enumerate(bodies):
        while len(out) % 4:
            out += b"\0"
        headers.append((len(out), len(body)))
        out += body
    while len(out) % 4:
        out += b"\0"
    shoff_table = len(out)
    nsec = len(shnames)
    sh = bytearray(40)
    for k in range(1, nsec):
        off, size = headers[k - 1]
        name = shoff[shnames[k]]
        if k <= count:
            sh += struct.pack("<10I", name, 1, SHF_ALLOC | SHF_EXECINSTR, 0, off, size, 0, 0, 4, 0)
        elif k == data_idx:
            sh += struct.pack("<10I", name, 1, SHF_ALLOC | SHF_WRITE, 0, off, size, 0, 0, 4, 0)
        elif k == data_idx + 1:
            sh += struct.pack("<10I", name, 9, SHF_INFO_LINK, 0, off, size, symtab_idx, data_idx, 4, 8)
        elif k == symtab_idx:
            sh += struct.pack("<10I", name, 2, 0, 0, off, size, symtab_idx + 1, first_global, 4, 16)
        else:
            sh += struct.pack("<10I", name, 3, 0, 0, off, size, 0, 0, 1, 0)
    out += sh
    ident = b"\x7fELF" + bytes([1, 1, 1, 0]) + bytes(8)
    out[0:52] = ident + struct.pack("<HHIIIIIHHHHHH", 1, 8, 1, 0, 0, shoff_table, 0x1000, 52, 0, 0,
                                    40, nsec, nsec - 1)
    return bytes(out)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--sections", type=int, default=20000, help="code sections in all")
    p.add_argument("--per-file", type=int, default=50)
    p.add_argument("--out", required=True)
    p.add_argument("--keep-data", action="store_true",
                   help="KEEP(*(.data)) in link.ld: the roots of a --gc-sections link")
    a = p.parse_args()
    os.makedirs(a.out, exist_ok=True)
    files = max(1, a.sections // a.per_file)
    with open(os.path.join(a.out, "inputs.rsp"), "w") as rsp:
        for f in range(files):
            name = "o%d.o" % f
            with open(os.path.join(a.out, name), "wb") as fh:
                fh.write(one_object(f, a.per_file, files))
            rsp.write(name + "\n")
    with open(os.path.join(a.out, "link.ld"), "w") as ld:
        data = "KEEP(*(.data))" if a.keep_data else "*(.data)"
        ld.write("SECTIONS {\n  . = 0x1000;\n  .text : { *(.text*) }\n  .data : { %s }\n"
                 "  .bss : { *(.bss) }\n}\n" % data)


if __name__ == "__main__":
    main()
