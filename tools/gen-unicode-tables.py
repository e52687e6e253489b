#!/usr/bin/env python3
"""Write src/unicode-tables.h from the Unicode Character Database.

Usage: tools/gen-unicode-tables.py [UCD folder]   (default /usr/share/unicode,
as installed by Debian's unicode-data package)

The header holds the White_Space ranges, the simple lower-case mapping
(UnicodeData.txt field 13) and simple case folding (CaseFolding.txt, status
C and S). Every table is checked against the files for all code points
before anything is written.
"""

import bisect
import os
import re
import sys

MAX_CODE_POINT = 0x10FFFF
MAX_RUN_COUNT = 0xFFFF  # caseRun::count is 16 bits
OUTPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "unicode-tables.h")


def fail(message):
    sys.exit("gen-unicode-tables: " + message)


def readLines(folder, name):
    path = os.path.join(folder, name)
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()
    except OSError as e:
        fail(f"cannot read {path}: {e.strerror}")


def dataFields(lines):
    """Yields the ';'-separated fields of each line, comments and blanks dropped."""
    for line in lines:
        line = line.split("#", 1)[0].strip()
        if line:
            yield [field.strip() for field in line.split(";")]


def codePoint(text):
    value = int(text, 16)
    if value > MAX_CODE_POINT:
        fail(f"code point {text} out of range")
    return value


def ucdVersion(folder, headers):
    """The version named in the files' first lines ("# PropList-15.0.0.txt") and in ReadMe.txt."""
    found = {}
    for name, lines in headers.items():
        m = re.match(r"#\s*\S+-(\d+\.\d+\.\d+)\.txt", lines[0] if lines else "")
        if m:
            found[name] = m.group(1)
    readme = os.path.join(folder, "ReadMe.txt")
    if os.path.exists(readme):
        m = re.search(r"Version (\d+\.\d+\.\d+) of the Unicode Standard", "\n".join(readLines(folder, "ReadMe.txt")))
        if m:
            found["ReadMe.txt"] = m.group(1)
    versions = set(found.values())
    if len(versions) != 1:
        fail(f"cannot tell the Unicode version: {found or 'no version in the file headers'}")
    return versions.pop()


def whiteSpace(lines):
    points = set()
    for fields in dataFields(lines):
        if fields[1] != "White_Space":
            continue
        first, _, last = fields[0].partition("..")
        points.update(range(codePoint(first), codePoint(last or first) + 1))
    if not points:
        fail("PropList.txt lists no White_Space characters")
    return points


def lowerMapping(lines):
    # Range lines (<..., First> / <..., Last>) have no case mappings, so
    # reading them as single code points loses nothing.
    mapping = {}
    for fields in dataFields(lines):
        if len(fields) != 15:
            fail(f"UnicodeData.txt: bad line for {fields[0]}")
        if fields[13]:
            source, target = codePoint(fields[0]), codePoint(fields[13])
            if source != target:
                mapping[source] = target
    return mapping


def foldMapping(lines):
    mapping = {}
    for fields in dataFields(lines):
        if fields[1] not in ("C", "S"):
            continue
        source, target = codePoint(fields[0]), fields[2].split()
        if len(target) != 1 or source in mapping:
            fail(f"CaseFolding.txt: unexpected {fields[1]} entry for {fields[0]}")
        mapping[source] = codePoint(target[0])
    return mapping


def mergeRanges(points):
    ranges = []
    for c in sorted(points):
        if ranges and ranges[-1][1] + 1 == c:
            ranges[-1][1] = c
        else:
            ranges.append([c, c])
    return [tuple(r) for r in ranges]


def compressRuns(mapping):
    """Greedy runs (first, count, stride, delta) over the sorted mappings.

    A run takes consecutive sorted entries with one delta and one step of 1
    or 2 between them, so the runs never overlap and a code point between
    two entries of a stride-2 run (the other case of an alternating block)
    is never itself mapped.
    """
    items = sorted((c, t - c) for c, t in mapping.items())
    runs = []
    i = 0
    while i < len(items):
        first, delta = items[i]
        stride, count = 1, 1
        if i + 1 < len(items) and items[i + 1][1] == delta and items[i + 1][0] - first in (1, 2):
            stride = items[i + 1][0] - first
            while (count < MAX_RUN_COUNT and i + count < len(items)
                   and items[i + count] == (first + count * stride, delta)):
                count += 1
        runs.append((first, count, stride, delta))
        i += count
    return runs


def inRanges(ranges, firsts, c):
    i = bisect.bisect_right(firsts, c) - 1
    return i >= 0 and c <= ranges[i][1]


def runLookup(runs, firsts, c):
    """What the C++ side does: the last run whose first <= c is the only candidate."""
    i = bisect.bisect_right(firsts, c) - 1
    if i < 0:
        return c
    first, count, stride, delta = runs[i]
    offset = c - first
    if offset % stride == 0 and offset // stride < count:
        return c + delta
    return c


def checkRanges(ranges, points):
    for (a, b), (c, d) in zip(ranges, ranges[1:]):
        if not (a <= b and b + 1 < c <= d):
            fail(f"White_Space ranges not sorted and merged at {a:04X}..{b:04X}, {c:04X}..{d:04X}")
    firsts = [r[0] for r in ranges]
    for c in range(MAX_CODE_POINT + 1):
        if inRanges(ranges, firsts, c) != (c in points):
            fail(f"White_Space ranges wrong for U+{c:04X}")


def checkRuns(name, runs, mapping):
    for first, count, stride, delta in runs:
        if not (1 <= count <= MAX_RUN_COUNT and stride in (1, 2) and -2**31 <= delta < 2**31):
            fail(f"{name}: bad run at U+{first:04X}")
    for a, b in zip(runs, runs[1:]):
        if a[0] + (a[1] - 1) * a[2] >= b[0]:
            fail(f"{name}: runs at U+{a[0]:04X} and U+{b[0]:04X} overlap or are out of order")
    firsts = [r[0] for r in runs]
    for c in range(MAX_CODE_POINT + 1):
        got, want = runLookup(runs, firsts, c), mapping.get(c, c)
        if got != want:
            fail(f"{name}: U+{c:04X} maps to U+{got:04X}, the data says U+{want:04X}")


def hexNumber(value, width=4):
    return f"-0x{-value:0{width}X}" if value < 0 else f"0x{value:0{width}X}"


def arrayText(declaration, entries, perLine):
    lines = [declaration + " = {"]
    for i in range(0, len(entries), perLine):
        lines.append("    " + " ".join(e + "," for e in entries[i:i + perLine]))
    lines.append("};")
    return "\n".join(lines)


def headerText(version, ranges, lowerRuns, foldRuns):
    def runEntries(runs):
        return [f"{{{hexNumber(f)}, {hexNumber(n, 2)}, {s}, {hexNumber(d)}}}" for f, n, s, d in runs]

    parts = [
        f"// Generated by tools/gen-unicode-tables.py from the Unicode Character Database {version}; do not edit.",
        "#pragma once",
        "#include <cstdint>",
        "",
        "struct unicodeRange { char32_t first, last; };",
        "",
        "// Code points with the White_Space property; sorted, inclusive, merged.",
        arrayText("inline constexpr unicodeRange whiteSpaceRanges[]",
                  [f"{{{hexNumber(a)}, {hexNumber(b)}}}" for a, b in ranges], 6),
        "",
        "// For k in 0..count-1, first + k*stride maps to itself + delta; every other",
        "// code point maps to itself. Sorted by first and non-overlapping, so the last",
        "// run whose first is <= c is the only one that can hold c.",
        "struct caseRun { char32_t first; std::uint16_t count; std::uint8_t stride; std::int32_t delta; };",
        "",
        "// Simple lower-case mapping (UnicodeData.txt field 13).",
        arrayText("inline constexpr caseRun lowerRuns[]", runEntries(lowerRuns), 4),
        "",
        "// Simple case folding (CaseFolding.txt, status C and S).",
        arrayText("inline constexpr caseRun foldRuns[]", runEntries(foldRuns), 4),
        "",
    ]
    return "\n".join(parts)


def main():
    if len(sys.argv) > 2:
        sys.exit("usage: gen-unicode-tables.py [UCD folder]")
    folder = sys.argv[1] if len(sys.argv) == 2 else "/usr/share/unicode"

    propList = readLines(folder, "PropList.txt")
    caseFolding = readLines(folder, "CaseFolding.txt")
    unicodeData = readLines(folder, "UnicodeData.txt")
    version = ucdVersion(folder, {"PropList.txt": propList, "CaseFolding.txt": caseFolding})

    spaces = whiteSpace(propList)
    lower = lowerMapping(unicodeData)
    fold = foldMapping(caseFolding)

    ranges = mergeRanges(spaces)
    lowerRuns = compressRuns(lower)
    foldRuns = compressRuns(fold)

    checkRanges(ranges, spaces)
    checkRuns("lowerRuns", lowerRuns, lower)
    checkRuns("foldRuns", foldRuns, fold)

    output = os.path.normpath(OUTPUT)
    os.makedirs(os.path.dirname(output), exist_ok=True)
    with open(output, "w", encoding="utf-8", newline="\n") as f:
        f.write(headerText(version, ranges, lowerRuns, foldRuns))

    print(f"Unicode {version}: {len(ranges)} whiteSpaceRanges, {len(lowerRuns)} lowerRuns "
          f"({len(lower)} mappings), {len(foldRuns)} foldRuns ({len(fold)} mappings) -> {output}")


if __name__ == "__main__":
    main()
