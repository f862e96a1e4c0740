#!/usr/bin/env python3
"""Writes a GNU ld script that places the code a profiled agent ran in front of the rest.

The kernel maps a program's code in 64 KiB windows around each page it touches, so code that
runs, scattered among code that never does, keeps about twice its size resident. The script
gathers every input section (a function with -ffunction-sections, or the whole code of an
object from a library built without it) that holds an executed instruction.

  hot_sections.py MAP PROGRAM OUT TIER [TIER ...]

MAP is the linker map of PROGRAM; each TIER is a comma-separated list of callgrind files
(--dump-instr=yes) of PROGRAM. Sections of the first tier come first, then those new in the
second, and so on; within a tier they keep the link order.
"""
import bisect
import os
import re
import subprocess
import sys

POSITION = re.compile(r"^(0x[0-9a-f]+|[+-]\d+|\*)\s")
OBJECT = re.compile(r"^(c?)ob=\((\d+)\)(?: (.*))?$")
FUNCTION = re.compile(r"^(c?)fn=\((\d+)\)(?: (.*))?$")
SECTION_ALONE = re.compile(r"^ (\.text\S*)\s*$")
SECTION_ROW = re.compile(r"^ (\.text\S*)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)")


def text_sections(map_path):
    """(address, size, section name, input file) of every input section in .text outputs."""
    rows, pending, inside = [], None, False
    with open(map_path, errors="replace") as f:
        for line in f:
            if not line.startswith(" "):
                inside = line.startswith(".text")
                pending = None
                continue
            if not inside:
                continue
            m = SECTION_ALONE.match(line)
            if m:
                pending = m.group(1)
                continue
            m = SECTION_ROW.match(line)
            if m:
                name = m.group(1) or pending
                pending = None
                size = int(m.group(3), 16)
                if name and size:
                    rows.append((int(m.group(2), 16), size, name, m.group(4)))
    rows.sort()
    return rows


def executed_addresses(callgrind_path, program):
    """Executed instruction addresses of the program, per kind of mapping, with where `main` began.

    Callgrind names a mapping it could tie to the program file and gives its addresses as linked;
    code it could not tie (the program's leading .text.hot part among it) comes as "???" with
    run-time addresses. Returns {kind: (addresses, address of main or None)}, kind "named" or
    "unnamed"; no other unnamed code lands inside the program's sections.
    """
    names, functions = {}, {}
    kind, in_main = None, False
    address = 0
    found = {"named": set(), "unnamed": set()}
    main_at = {"named": None, "unnamed": None}
    with open(callgrind_path, errors="replace") as f:
        for line in f:
            m = POSITION.match(line)
            if m:
                tok = m.group(1)
                if tok.startswith("0x"):
                    address = int(tok, 16)
                elif tok[0] == "+":
                    address += int(tok[1:])
                elif tok[0] == "-":
                    address -= int(tok[1:])
                if kind:
                    found[kind].add(address)
                    if in_main and main_at[kind] is None:
                        main_at[kind] = address
                continue
            m = OBJECT.match(line.rstrip("\n"))
            if m:
                if m.group(3) is not None:
                    names[m.group(2)] = m.group(3)
                if not m.group(1):
                    name = names.get(m.group(2), "")
                    kind = "unnamed" if name == "???" else "named" if os.path.realpath(name) == program else None
                continue
            m = FUNCTION.match(line.rstrip("\n"))
            if m:
                # A name is given once, where the number first appears: as a caller or a callee.
                if m.group(3) is not None:
                    functions[m.group(2)] = m.group(3)
                if not m.group(1):
                    in_main = kind is not None and functions.get(m.group(2)) == "main"
    return {k: (found[k], main_at[k]) for k in found}


def main_address(program):
    out = subprocess.run(["nm", program], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] == "T" and parts[2] == "main":
            return int(parts[0], 16)
    sys.exit(f"no main in {program}")


def pattern(name, input_file):
    # Qualified by the archive member (or object) the kept copy comes from: static functions of
    # different files share names, and a plain .text or .text.unlikely names no function at all.
    if "(" in input_file:
        archive, member = input_file.split("(", 1)
        return f"*{os.path.basename(archive)}:{member.rstrip(')')}({name})"
    return f"*{os.path.basename(input_file)}({name})"


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    map_path, program, out_path = sys.argv[1], os.path.realpath(sys.argv[2]), sys.argv[3]
    rows = text_sections(map_path)
    starts = [r[0] for r in rows]
    linked_main = main_address(program)
    placed, lines = set(), []
    for number, tier in enumerate(sys.argv[4:], 1):
        hit = set()
        for path in tier.split(","):
            kinds = executed_addresses(path, program)
            if all(seen_main is None for _, seen_main in kinds.values()):
                sys.exit(f"{path}: the program's main never ran")
            for kind, (addresses, seen_main) in kinds.items():
                # Named code comes at its linked addresses unless main says otherwise; unnamed
                # code only counts when main shows where it was loaded.
                if seen_main is not None:
                    bias = seen_main - linked_main
                elif kind == "named":
                    bias = 0
                else:
                    continue
                for a in addresses:
                    i = bisect.bisect_right(starts, a - bias) - 1
                    if i >= 0 and a - bias < rows[i][0] + rows[i][1]:
                        hit.add(i)
        new = []
        for i in sorted(hit):
            p = pattern(rows[i][2], rows[i][3])
            if p not in placed:
                placed.add(p)
                new.append(p)
        size = sum(rows[i][1] for i in hit)
        print(f"tier {number}: {len(hit)} sections, {size // 1024} KiB, {len(new)} new patterns")
        lines.append(f"    /* tier {number} */")
        lines.extend("    " + p for p in new)
    with open(out_path, "w") as f:
        f.write("/* Generated by bench/footprint/profile.sh; do not edit. Code the agent ran while\n"
                "   profiled, placed together so that it shares as few pages as it can with code\n"
                "   that never runs. A missing or stale entry costs memory, never correctness. */\n")
        f.write("SECTIONS\n{\n  .text.hot :\n  {\n" + "\n".join(lines) + "\n  }\n}\nINSERT BEFORE .text;\n")


if __name__ == "__main__":
    main()
