#!/usr/bin/env python3
"""Smoke test of a small generated bench link (registered with CTest).

Generates a few hundred input sections (tekhex and S-record inputs) with
bench/gen.py, links each with -Map into an S-record output, and checks
that the link placed every input section exactly once:

  - lk exits 0 and writes the output and the map file;
  - the output's data bytes add up to the sizes of the sections the
    manifest says are placed, and every byte lies in the rom region (the
    load addresses of .data and .fast are in rom too);
  - the map lists every placed section once, with its size and file, in
    "Linker script and memory map", and every discarded one under
    "Discarded input sections";
  - constructor sections sorted by init priority, and wildcards that mix
    sorted and unsorted patterns (through the sort tree and through the
    generic scanner), list their sections in the order the placement
    rules give, computed here by those rules.

    bench/smoke.py build/bin/lk WORKDIR
"""

import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen  # noqa: E402

SECTION_LINE = re.compile(r"^ (\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+) (\S+)$")


def read_manifest(linkdir):
    rows = []
    with open(os.path.join(linkdir, "manifest.txt")) as f:
        for line in f:
            fname, name, size, region = line.split()
            rows.append((fname, name, int(size), region))
    return rows


def srec_ranges(path):
    """(address, length) of every data record of an S-record file."""
    ranges = []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line[1] not in "123":
                continue
            width = {"1": 2, "2": 3, "3": 4}[line[1]]
            body = bytes.fromhex(line[2:])
            count = body[0]
            if len(body) != count + 1 or (sum(body[:-1]) + body[-1]) & 0xFF != 0xFF:
                raise AssertionError("bad S-record: " + line)
            ranges.append((int.from_bytes(body[1:1 + width], "big"), count - width - 1))
    return ranges


def map_sections(path):
    """{(file, section): [sizes]} for the placed and the discarded parts."""
    placed, discarded = {}, {}
    part = None
    pending = None
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line == "Discarded input sections":
                part = discarded
                continue
            if line == "Memory Configuration":
                part = None
                continue
            if line == "Linker script and memory map":
                part = placed
                continue
            if part is None:
                continue
            m = re.match(r"^ (\S+)$", line)
            if m:
                pending = m.group(1)  # a long name: address on the next line
                continue
            m = SECTION_LINE.match(line)
            if m:
                name = m.group(1) or pending
                part.setdefault((m.group(4), name), []).append(int(m.group(3), 16))
            pending = None
    return placed, discarded


def init_priority(name):
    """The priority of a constructor section's name, 0 for none."""
    for prefix, reversed_ in ((".init_array.", False), (".fini_array.", False),
                              (".ctors.", True), (".dtors.", True)):
        if name.startswith(prefix):
            digits = name[len(prefix):]
            if not digits.isdigit() or not digits.isascii():
                return 0
            value = int(digits)
            return 65535 - value if reversed_ else value
    return 0


def by_init_priority(a, b):
    pa, pb = init_priority(a), init_priority(b)
    if pa and pb and pa != pb:
        return -1 if pa < pb else 1
    return (a > b) - (a < b)


def expected_init_order(linkdir, prefix):
    """The order SORT_BY_INIT_PRIORITY(prefix*) gives, by the rule itself:
    in file and section order, each section goes before the first one
    already placed that it sorts before."""
    placed = []
    for fname, name, _, region in read_manifest(linkdir):
        if region == "-" or not name.startswith(prefix):
            continue
        at = next((i for i, (_, other) in enumerate(placed) if by_init_priority(name, other) < 0),
                  len(placed))
        placed.insert(at, (fname, name))
    return placed


def map_wildcard_children(mapfile, wildcard):
    """(file, section) of the input-section lines under a wildcard line."""
    children, inside, pending = [], False, None
    with open(mapfile) as f:
        for line in f:
            line = line.rstrip("\n")
            if line == " " + wildcard:
                inside = True
                continue
            if not inside:
                continue
            m = re.match(r"^ (\S+)$", line)
            if m and "(" in line:
                break  # the next wildcard
            if m:
                pending = m.group(1)
                continue
            m = SECTION_LINE.match(line)
            if m:
                children.append((m.group(4), m.group(1) or pending))
            elif not line.startswith(" " * 16) or not line.strip():
                break  # the next statement
            pending = None
    return children


def compare_by_kind(kind, a, b):
    if kind == "name":
        return (a > b) - (a < b)
    if kind == "alignment":
        return 0  # every generated section has alignment 1
    raise KeyError(kind)


def expected_tree_order(linkdir, patterns):
    """The order of a wildcard whose first section pattern is a literal
    sorted by name, by the rule itself: each section, in file and section
    order, takes the first pattern that applies (literal names before
    prefixes) and goes into a binary tree, left when it sorts before a node
    by its pattern's kind, else right (always right for an unsorted
    pattern); the sections come out in order."""
    literals = [(p, k) for p, k in patterns if not p.endswith("*")]
    prefixes = [(p, k) for p, k in patterns if p.endswith("*")]
    nodes = []  # [file, name, left, right]
    for fname, name, _, _ in read_manifest(linkdir):
        kind = next((k for p, k in literals if p == name), None)
        if kind is None:
            kind = next((k for p, k in prefixes if name.startswith(p[:-1])), False)
        if kind is False:
            continue
        nodes.append([fname, name, -1, -1])
        if len(nodes) == 1:
            continue
        at = 0
        while True:
            left = kind is not None and compare_by_kind(kind, name, nodes[at][1]) < 0
            slot = 2 if left else 3
            if nodes[at][slot] < 0:
                nodes[at][slot] = len(nodes) - 1
                break
            at = nodes[at][slot]
    out, stack, at = [], [], 0 if nodes else -1
    while at >= 0 or stack:
        while at >= 0:
            stack.append(at)
            at = nodes[at][2]
        at = stack.pop()
        out.append((nodes[at][0], nodes[at][1]))
        at = nodes[at][3]
    return out


# Wildcards sorted through the tree: a sorted literal first, then unsorted
# and sorted prefixes, with one sort kind and with two.
TREE_WILDCARDS = [
    [(".text.hot", "name"), (".rodata.c*", None), (".text.f*", "name")],
    [(".text.cold", "name"), (".data.d*", None), (".fast.x*", "alignment")],
]
SORT_WORD = {"name": "SORT_BY_NAME", "alignment": "SORT_BY_ALIGNMENT"}


# A wildcard for the generic scanner that mixes an unsorted pattern with
# sorted ones: unsorted sections go to the end, sorted ones before the
# first section placed so far that they sort before.
WALK_WILDCARD = [(".vec.*", None), (".init_array.*", "name"), (".ctors.*", "name")]


def expected_walk_order(linkdir, patterns):
    placed = []
    for fname, name, _, _ in read_manifest(linkdir):
        kind = next((k for p, k in patterns if name.startswith(p[:-1])), False)
        if kind is False:
            continue
        at = len(placed)
        if kind is not None:
            at = next((i for i, (_, other) in enumerate(placed)
                       if compare_by_kind(kind, name, other) < 0), len(placed))
        placed.insert(at, (fname, name))
    return placed


def tree_script(linkdir):
    with open(os.path.join(linkdir, "link.ld")) as f:
        text = f.read()
    memory = text[text.index("MEMORY"):text.index("SECTIONS")]
    lines = [memory, "SECTIONS\n{\n"]
    for i, patterns in enumerate(TREE_WILDCARDS):
        words = [("%s(%s)" % (SORT_WORD[k], p)) if k else p for p, k in patterns]
        lines.append("  .t%d : { *(%s) } > rom\n" % (i, " ".join(words)))
    words = [("%s(%s)" % (SORT_WORD[k], p)) if k else p for p, k in WALK_WILDCARD]
    lines.append("  .walk : { *(%s) } > rom\n" % " ".join(words))
    lines.append("  /DISCARD/ : { *(*) }\n}\n")
    with open(os.path.join(linkdir, "tree.ld"), "w") as f:
        f.write("".join(lines))


def check_tree_order(linkdir, mapfile):
    for patterns in TREE_WILDCARDS:
        words = [("SORT(%s)" % p) if k else p for p, k in patterns]
        want = expected_tree_order(linkdir, patterns)
        got = map_wildcard_children(mapfile, "*(%s)" % " ".join(words))
        if got != want or not want:
            first = next((i for i in range(min(len(got), len(want)) + 1)
                          if i >= len(got) or i >= len(want) or got[i] != want[i]), 0)
            raise AssertionError("map: sorted wildcard %s differs at entry %d: %s, expected %s" %
                                 (words, first, got[first:first + 1], want[first:first + 1]))
    words = [("SORT(%s)" % p) if k else p for p, k in WALK_WILDCARD]
    want = expected_walk_order(linkdir, WALK_WILDCARD)
    got = map_wildcard_children(mapfile, "*(%s)" % " ".join(words))
    if got != want or not want:
        raise AssertionError("map: sorted wildcard %s: %d sections, %d expected, first difference %s" %
                             (words, len(got), len(want),
                              next(((g, w) for g, w in zip(got, want) if g != w), None)))
    return sum(len(expected_tree_order(linkdir, p)) for p in TREE_WILDCARDS) + len(want)


def check_init_order(linkdir, mapfile):
    for prefix in (".init_array.", ".ctors."):
        want = expected_init_order(linkdir, prefix)
        got = map_wildcard_children(mapfile, "*(SORT(%s*))" % prefix)
        if got != want:
            first = next(i for i in range(min(len(got), len(want)) + 1)
                         if i >= len(got) or i >= len(want) or got[i] != want[i])
            raise AssertionError("map: SORT_BY_INIT_PRIORITY(%s*) differs at entry %d: %s, expected %s" %
                                 (prefix, first, got[first:first + 1], want[first:first + 1]))


def check_link(linkdir, output, mapfile, rom):
    """Raises AssertionError when the link did not place every section once."""
    rows = read_manifest(linkdir)
    want = sum(size for _, _, size, region in rows if region != "-")
    ranges = srec_ranges(output)
    got = sum(n for _, n in ranges)
    if got != want:
        raise AssertionError("output holds %d data bytes, the placed sections %d" % (got, want))
    lo, hi = rom
    for address, n in ranges:
        if address < lo or address + n > hi:
            raise AssertionError("data at 0x%x+%d lies outside rom" % (address, n))
    placed, discarded = map_sections(mapfile)
    for fname, name, size, region in rows:
        where = discarded if region == "-" else placed
        sizes = where.get((fname, name), [])
        if sizes != [size]:
            raise AssertionError("map: %s(%s) of size %d listed as %s in the %s part" %
                                 (fname, name, size, sizes, "discarded" if region == "-" else "placed"))
    if any(name.startswith(".init_array.") for _, name, _, _ in rows):
        check_init_order(linkdir, mapfile)
    return len(rows)


def rom_of(linkdir):
    with open(os.path.join(linkdir, "link.ld")) as f:
        m = re.search(r"rom\s+\(\w+\)\s*:\s*ORIGIN = 0x([0-9A-F]+), LENGTH = 0x([0-9A-F]+)", f.read())
    lo = int(m.group(1), 16)
    return lo, lo + int(m.group(2), 16)


def smoke(lk, workdir, fmt, sections, more):
    linkdir = os.path.join(workdir, fmt + "".join(more))
    shutil.rmtree(linkdir, ignore_errors=True)
    gen.main(["--sections", str(sections), "--per-file", "40", "--groups", "10",
              "--format", fmt, "--out", linkdir] + more)
    output, mapfile = os.path.join(linkdir, "out.srec"), os.path.join(linkdir, "out.map")
    proc = subprocess.run([lk, "-T", "link.ld", "@inputs.rsp", "-o", output,
                           "--oformat", "srec", "--accept-unknown-input-arch", "-Map", mapfile],
                          cwd=linkdir, capture_output=True, text=True)
    if proc.returncode != 0:
        sys.stderr.write(proc.stderr)
        if "linking is not available in this build" in proc.stderr:
            return None
        raise AssertionError("%s link: exit status %d" % (fmt, proc.returncode))
    if proc.stderr:
        sys.stderr.write(proc.stderr)
    return check_link(linkdir, output, mapfile, rom_of(linkdir))


def smoke_tree(lk, workdir):
    linkdir = os.path.join(workdir, "tree")
    shutil.rmtree(linkdir, ignore_errors=True)
    gen.main(["--sections", "2000", "--per-file", "40", "--out", linkdir])
    tree_script(linkdir)
    output, mapfile = os.path.join(linkdir, "out.srec"), os.path.join(linkdir, "out.map")
    proc = subprocess.run([lk, "-T", "tree.ld", "@inputs.rsp", "-o", output, "--oformat", "srec",
                           "--accept-unknown-input-arch", "-Map", mapfile],
                          cwd=linkdir, capture_output=True, text=True)
    if proc.returncode != 0:
        sys.stderr.write(proc.stderr)
        raise AssertionError("tree link: exit status %d" % proc.returncode)
    return check_tree_order(linkdir, mapfile)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: smoke.py LK WORKDIR\n")
        return 2
    lk, workdir = os.path.abspath(argv[0]), os.path.abspath(argv[1])
    start = time.perf_counter()
    # The tekhex links sort constructor sections all with a priority, and
    # with every third one without.
    for fmt, sections, more in (("tekhex", 2000, []), ("tekhex", 2000, ["--unnumbered", "3"]),
                                ("srec", 200, [])):
        try:
            n = smoke(lk, workdir, fmt, sections, more)
        except AssertionError as e:
            print("FAIL: %s" % e)
            return 1
        if n is None:
            print("SKIP: this build does not link yet")
            return 77
        print("%s: %d input sections placed as generated" % (fmt, n))
    try:
        n = smoke_tree(lk, workdir)
    except AssertionError as e:
        print("FAIL: %s" % e)
        return 1
    print("tree, walk: %d sections of sorted and unsorted patterns in order" % n)
    print("%.2f s" % (time.perf_counter() - start))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
