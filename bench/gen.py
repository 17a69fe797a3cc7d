#!/usr/bin/env python3
"""Generator of large links for timing lk.

Writes, into one directory, N input files with many input sections each, a
linker script (link.ld) with a few tens of wildcard statements (file
patterns, section patterns, every sort, KEEP, EXCLUDE_FILE, ONLY_IF_RO and
ONLY_IF_RW) inside a MEMORY layout that fits what was generated, and a
response file (inputs.rsp) listing the inputs in link order, and a
manifest (manifest.txt: file, section, size and region of every input
section, "-" for a discarded one) that bench/smoke.py checks a link against.

Two input formats:
  tekhex (default)  Tektronix extended hex: named sections (.text.f12,
                    .rodata.c7, .init_array.100 ...) and one global symbol
                    at the start of every section, so the map file has
                    symbol lines and the final link writes symbols.
  srec, ihex        S-records or Intel hex: the reader names every
                    contiguous run of data .sec1, .sec2 ... in file order,
                    so the script matches by file pattern and .secN.

Everything is deterministic for a given set of arguments (no clock, no
random source other than a seeded generator).

    bench/gen.py --sections 20000 --out /tmp/b20k
    build/bin/lk -T /tmp/b20k/link.ld @/tmp/b20k/inputs.rsp -o out.srec --oformat srec
"""

import argparse
import os
import random
import sys

ROM_ORIGIN = 0x9D000000
RAM_ORIGIN = 0xA0000000
FAST_ORIGIN = 0xA0800000

# ---------------------------------------------------------------------------
# Tektronix extended hex records.

_TEK_SUM = {}
for _i, _c in enumerate("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"):
    _TEK_SUM[_c] = _i
_TEK_SUM.update({"$": 36, "%": 37, ".": 38, "_": 39})
for _i, _c in enumerate("abcdefghijklmnopqrstuvwxyz"):
    _TEK_SUM[_c] = 40 + _i

TEK_NAME_MAX = 16


def tek_number(value):
    digits = "%X" % value
    if len(digits) > 16:
        raise ValueError("number too long")
    return "%X" % (len(digits) & 0xF) + digits


def tek_name(name):
    if not 0 < len(name) <= TEK_NAME_MAX:
        raise ValueError("tekhex name %r must have 1 to 16 characters" % name)
    for c in name:
        if c not in _TEK_SUM:
            raise ValueError("character %r cannot appear in a tekhex name" % c)
    return "%X" % (len(name) & 0xF) + name


def tek_record(rtype, data):
    length = len(data) + 5
    if length > 255:
        raise ValueError("tekhex record too long")
    head = "%02X" % length
    total = _TEK_SUM[head[0]] + _TEK_SUM[head[1]] + _TEK_SUM[rtype]
    for c in data:
        total += _TEK_SUM[c]
    return "%" + head + rtype + "%02X" % (total & 0xFF) + data + "\n"


def write_tekhex(path, sections):
    """sections: list of (name, address, bytes, [(symbol, value)])."""
    out = []
    for name, address, data, _ in sections:
        for at in range(0, len(data), 64):
            chunk = data[at:at + 64]
            out.append(tek_record("6", tek_number(address + at) + chunk.hex().upper()))
    for name, address, data, symbols in sections:
        rec = tek_name(name) + "1" + tek_number(address) + tek_number(address + len(data))
        for sym, value in symbols:
            # Type 3: a global symbol in a code section; 4: global data.
            rec += ("3" if name.startswith(".text") else "4") + tek_name(sym) + tek_number(value)
        out.append(tek_record("3", rec))
    out.append("%0781010\n")
    with open(path, "w") as f:
        f.write("".join(out))


# ---------------------------------------------------------------------------
# S-records and Intel hex: one section per contiguous run.

def srec_line(rtype, address, data):
    body = address.to_bytes(4, "big") + data
    count = len(body) + 1
    total = count + sum(body)
    return "S%s%02X%s%02X\n" % (rtype, count, body.hex().upper(), (~total) & 0xFF)


def write_srec(path, sections):
    out = ["S0030000FC\n"]
    for _, address, data, _ in sections:
        for at in range(0, len(data), 32):
            out.append(srec_line("3", address + at, data[at:at + 32]))
    out.append(srec_line("7", 0, b""))
    with open(path, "w") as f:
        f.write("".join(out))


def ihex_line(rtype, address, data):
    body = bytes([len(data), (address >> 8) & 0xFF, address & 0xFF, rtype]) + data
    return ":%s%02X\n" % (body.hex().upper(), (-sum(body)) & 0xFF)


def write_ihex(path, sections):
    out = []
    upper = None
    for _, address, data, _ in sections:
        for at in range(0, len(data), 16):
            a = address + at
            if a >> 16 != upper:
                upper = a >> 16
                out.append(ihex_line(4, 0, upper.to_bytes(2, "big")))
            out.append(ihex_line(0, a & 0xFFFF, data[at:at + 16]))
    out.append(ihex_line(1, 0, b""))
    with open(path, "w") as f:
        f.write("".join(out))


WRITERS = {"tekhex": (write_tekhex, ".tek"), "srec": (write_srec, ".srec"),
           "ihex": (write_ihex, ".hex")}

# ---------------------------------------------------------------------------
# What goes into each file.

# Kinds of named sections with their share of a file (tekhex inputs).
KINDS = [
    ("text", 46), ("rodata", 16), ("data", 14), ("fast", 5), ("dbg", 5),
    ("init", 3), ("ctors", 2), ("vec", 2), ("hot", 1), ("cold", 1),
    ("orphan", 0),
]

KIND_REGION = {"text": "rom", "rodata": "rom", "init": "rom", "ctors": "rom",
               "vec": "rom", "hot": "rom", "cold": "rom", "data": "ram",
               "fast": "fast", "dbg": None, "orphan": "any"}


def kind_plan(per_file, orphan_share):
    """The kinds of the sections of one file, in file order: the weighted
    kinds spread evenly, then one .text.hot and one .text.cold."""
    weights = [(k, orphan_share if k == "orphan" else w) for k, w in KINDS
               if k not in ("hot", "cold")]
    weights = [(k, w) for k, w in weights if w > 0]
    body = max(per_file - 2, 1) if per_file >= 3 else per_file
    total = sum(w for _, w in weights)
    # Largest-remainder spread: kind k gets about body * w / total slots,
    # interleaved so that every kind appears throughout the file.
    plan, credit = [], {k: 0.0 for k, _ in weights}
    for _ in range(body):
        for k, w in weights:
            credit[k] += w / total
        pick = max(weights, key=lambda kw: credit[kw[0]])[0]
        credit[pick] -= 1.0
        plan.append(pick)
    return plan + ["hot", "cold"] if per_file >= 3 else plan


def section_name(kind, serial, k, unnumbered=0):
    if kind == "text":
        return ".text.f%d" % serial
    if kind == "rodata":
        return ".rodata.c%d" % serial
    if kind == "data":
        return ".data.d%d" % serial
    if kind == "fast":
        return ".fast.x%d" % serial
    if kind == "dbg":
        return ".dbg.g%d" % serial
    # Every `unnumbered`th constructor section has a name without a
    # priority: its last digit becomes a letter.
    def priority_name(name):
        return name[:-1] + "x" if unnumbered and serial % unnumbered == 0 else name
    if kind == "init":
        # Distinct priorities inside a file: the section name is the key.
        return priority_name(".init_array.%d" % (100 + (serial * 37 + k) % 9000))
    if kind == "ctors":
        return priority_name(".ctors.%d" % (100 + (serial * 53 + k) % 9000))
    if kind == "vec":
        return ".vec.%d" % (serial % 64 + k * 64)
    if kind == "hot":
        return ".text.hot"
    if kind == "cold":
        return ".text.cold"
    if kind == "orphan":
        return ".orph.o%d" % serial
    raise KeyError(kind)


def generate(args):
    rng = random.Random(args.seed)
    os.makedirs(args.out, exist_ok=True)
    writer, suffix = WRITERS[args.format]
    per_file = args.per_file
    nfiles = max(1, (args.sections + per_file - 1) // per_file)
    plan = kind_plan(per_file, args.orphans)
    totals = {r: 0 for r in ("rom", "ram", "fast", "romdata")}
    names = []
    manifest = []
    serial = 0
    for i in range(nfiles):
        group = i % args.groups
        fname = "m%02d_%05d%s" % (group, i, suffix)
        names.append(fname)
        count = min(per_file, args.sections - i * per_file)  # the last file may be short
        sections = []
        address = 0
        seen = set()
        for k in range(count):
            if args.format == "tekhex":
                kind = plan[k % len(plan)]
                name = section_name(kind, serial, k, args.unnumbered)
                if name in seen:  # a repeated name would join the earlier section
                    name = section_name("text", serial, k)
            else:
                kind, name = "text", ".sec%d" % (k + 1)  # the reader's name
            seen.add(name)
            size = 4 * rng.randint(1, args.max_words)
            fill = (serial * 2654435761) & 0xFFFFFFFF
            data = (fill.to_bytes(4, "little") * (size // 4))
            sym = "s%d" % serial
            sections.append((name, address, data, [(sym, address)]))
            region = KIND_REGION[kind] if args.format == "tekhex" else "rom"
            manifest.append("%s %s %d %s\n" % (fname, name, size, region or "-"))
            if region in totals:
                totals[region] += size + 4  # room for alignment in the output
            if region in ("ram", "fast"):  # loaded in rom as well
                totals["romdata"] += size + 4
            # srec and ihex start a new section at every gap.
            address += size + 16
            serial += 1
        writer(os.path.join(args.out, fname), sections)
    # What the link must do with every section: file, section, size and
    # region ("-" for discarded), for the checks of bench/smoke.py.
    with open(os.path.join(args.out, "manifest.txt"), "w") as f:
        f.write("".join(manifest))
    with open(os.path.join(args.out, "inputs.rsp"), "w") as f:
        f.write("\n".join(names) + "\n")
    script = tekhex_script(args, totals) if args.format == "tekhex" else simple_script(args, totals)
    with open(os.path.join(args.out, "link.ld"), "w") as f:
        f.write(script)
    return nfiles, serial


def region_length(used):
    length = 0x10000
    while length < 2 * used + 0x1000:
        length *= 2
    return length


def memory_block(totals):
    rom = region_length(totals["rom"] + totals["romdata"])
    ram = region_length(totals["ram"])
    fast = region_length(totals["fast"])
    return ("MEMORY\n{\n"
            "  rom  (rx)  : ORIGIN = 0x%08X, LENGTH = 0x%X\n"
            "  ram  (rw)  : ORIGIN = 0x%08X, LENGTH = 0x%X\n"
            "  fast (rwx) : ORIGIN = 0x%08X, LENGTH = 0x%X\n"
            "}\n\n" % (ROM_ORIGIN, rom, RAM_ORIGIN, ram, FAST_ORIGIN, fast))


def group_pattern(g):
    return "m%02d_*" % g


# Forms of a per-group wildcard statement; {f} is the file pattern, {s} the
# section prefix (".text." and the like), {lit} a literal name.
GROUP_FORMS = [
    "{f}({s}*)",                                   # one prefix: fast scanner
    "{f}(SORT_BY_NAME({s}*))",                     # sort tree
    "SORT({f})({s}*)",                             # sorted file names
    "{f}(SORT_BY_ALIGNMENT({s}*))",                # insertion by alignment
    "{f}(SORT_BY_NAME(SORT_BY_ALIGNMENT({s}*)))",  # name, then alignment
    "{f}(SORT_BY_ALIGNMENT(SORT_BY_NAME({s}*)))",  # alignment, then name
    "KEEP({f}({s}*))",                             # KEEP
    "{f}({s}a* {s}b* {s}*)",                       # overlapping: generic scanner
    "{f}(SORT_NONE({s}*))",                        # SORT_NONE
    "{f}(EXCLUDE_FILE(*_00000* *_00001*) {s}*)",   # EXCLUDE_FILE in a pattern
    "{f}(SORT_BY_NAME({s}1*) {s}*)",               # sort tree, sorted and unsorted
]


def group_statements(args, prefix, indent="    "):
    lines = []
    for g in range(args.groups):
        if g % 5 == 4:
            continue  # left to the catch-all
        form = GROUP_FORMS[(g + len(prefix)) % len(GROUP_FORMS)]
        lines.append(indent + form.format(f=group_pattern(g), s=prefix))
    return lines


def tekhex_script(args, totals):
    text = group_statements(args, ".text.f")
    rodata = group_statements(args, ".rodata.c")
    data = group_statements(args, ".data.d")
    excl = " ".join(group_pattern(g) for g in range(0, args.groups, 3))
    s = ["/* Generated by bench/gen.py: %d sections in files of %d. */\n" % (args.sections, args.per_file),
         "ENTRY(s0)\n", memory_block(totals), "SECTIONS\n{\n"]
    s.append("  .vectors : {\n    _vectors = .;\n    KEEP(*(SORT_BY_NAME(.vec.*)))\n  } > rom\n")
    s.append("  .hot : { *(.text.hot) } > rom\n")  # one literal: fast scanner
    s.append("  .text : {\n    _stext = .;\n")
    s.append("    *(.text.cold .text.f1*)\n")       # literal + prefix: fast scanner
    s.append("\n".join(text) + "\n")
    s.append("    *(EXCLUDE_FILE(%s) .text.f2* .text.f3*)\n" % excl)  # two prefixes
    # A sorted literal and an unsorted prefix: the sort tree.
    s.append("    *(SORT_BY_NAME(.text.cold) .text.f*)\n    . = ALIGN(4);\n    _etext = .;\n  } > rom\n")
    s.append("  .init_array : {\n    PROVIDE(__init_array_start = .);\n"
             "    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))\n"
             "    KEEP(*(SORT_BY_INIT_PRIORITY(.ctors.*)))\n"
             "    PROVIDE(__init_array_end = .);\n  } > rom\n")
    s.append("  .ro_only : ONLY_IF_RO { m01_*(.rodata.c*) } > rom\n")  # dropped: inputs are writable
    s.append("  .rodata : {\n")
    s.append("\n".join(rodata) + "\n")
    s.append("    *(SORT_BY_NAME(.rodata.c1*) .rodata.c*)\n  } > rom\n")  # generic scanner, mixed sorts
    s.append("  .rw_only : ONLY_IF_RW { %s(.data.d1*) } > ram AT > rom\n" % group_pattern(args.groups - 1))
    s.append("  .data : {\n    _sdata = .;\n")
    s.append("\n".join(data) + "\n")
    s.append("    *(.data.d*)\n    _edata = .;\n  } > ram AT > rom\n")
    s.append("  .fast : { *(SORT_BY_ALIGNMENT(.fast.*)) } > fast AT > rom\n")
    s.append("  /DISCARD/ : { *(.dbg.*) }\n")
    s.append("}\n")
    return "".join(s)


def simple_script(args, totals):
    # Every section is .secN; the statements differ by file pattern, by the
    # section number's leading digit and by sort.
    s = ["/* Generated by bench/gen.py: %d sections in files of %d. */\n" % (args.sections, args.per_file),
         memory_block(totals), "SECTIONS\n{\n", "  .first : { *(.sec1) } > rom\n", "  .text : {\n"]
    for g in range(args.groups):
        form = GROUP_FORMS[g % len(GROUP_FORMS)]
        s.append("    " + form.format(f=group_pattern(g), s=".sec%d" % (g % 9 + 1)) + "\n")
    s.append("    *(EXCLUDE_FILE(m00_*) .sec2* .sec3*)\n")
    s.append("    *(.sec*)\n  } > rom\n}\n")
    return "".join(s)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--sections", type=int, default=2000, help="input sections in all (default 2000)")
    p.add_argument("--per-file", type=int, default=50, help="input sections per file (default 50)")
    p.add_argument("--groups", type=int, default=10, help="file groups m00_ ... (default 10)")
    p.add_argument("--format", choices=sorted(WRITERS), default="tekhex")
    p.add_argument("--orphans", type=int, default=0,
                   help="weight of orphan sections (.orph.oN, no statement; default 0)")
    p.add_argument("--unnumbered", type=int, default=0, metavar="K",
                   help="give every Kth .init_array./.ctors. section no priority (default 0: none)")
    p.add_argument("--max-words", type=int, default=16, help="largest section in words (default 16)")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--out", required=True, help="directory to write into")
    args = p.parse_args(argv)
    if args.per_file < 1 or args.sections < 1 or args.groups < 1:
        p.error("counts must be positive")
    nfiles, nsections = generate(args)
    print("%s: %d files, %d input sections (%s)" % (args.out, nfiles, nsections, args.format))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
