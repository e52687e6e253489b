#!/usr/bin/env python3
"""Writes assets/yuxa.ico: the YUXA logo drawn at ten sizes, each stored as a PNG.

A white "Y" of three round-capped strokes on a rounded square with a deep
blue gradient, transparent outside the square. Edges are antialiased by
coverage from signed distances, so the output is the same on every run.
Run from anywhere: python3 tools/make-icon.py
"""
import math
import os
import struct
import zlib

SIZES = [16, 20, 24, 32, 40, 48, 64, 96, 128, 256]

# Shape in unit coordinates (0..1, y down).
SQUARE_INSET = 0.03
SQUARE_RADIUS = 0.22
TOP_COLOUR = (46, 104, 230)
BOTTOM_COLOUR = (12, 38, 130)
STROKE_HALF_WIDTH = 0.075
JUNCTION = (0.5, 0.52)
STROKES = [
    ((0.30, 0.26), JUNCTION),
    ((0.70, 0.26), JUNCTION),
    (JUNCTION, (0.5, 0.77)),
]


def roundedSquareDistance(x, y):
    """Signed distance to the rounded square; negative inside."""
    half = 0.5 - SQUARE_INSET
    qx = abs(x - 0.5) - (half - SQUARE_RADIUS)
    qy = abs(y - 0.5) - (half - SQUARE_RADIUS)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - SQUARE_RADIUS


def segmentDistance(x, y, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def letterDistance(x, y):
    """Signed distance to the union of the three strokes; negative inside."""
    return min(segmentDistance(x, y, a, b) for a, b in STROKES) - STROKE_HALF_WIDTH


def coverage(distance, size):
    """Fraction of a pixel covered, from the signed distance at its centre."""
    return min(max(0.5 - distance * size, 0.0), 1.0)


def renderPixels(size):
    """Returns rows of straight (not premultiplied) RGBA bytes."""
    rows = []
    for py in range(size):
        y = (py + 0.5) / size
        t = min(max((y - SQUARE_INSET) / (1 - 2 * SQUARE_INSET), 0.0), 1.0)
        base = [a + (b - a) * t for a, b in zip(TOP_COLOUR, BOTTOM_COLOUR)]
        row = bytearray()
        for px in range(size):
            x = (px + 0.5) / size
            alpha = coverage(roundedSquareDistance(x, y), size)
            if alpha == 0.0:
                row += b"\0\0\0\0"
                continue
            ink = coverage(letterDistance(x, y), size)
            rgb = [round(c + (255 - c) * ink) for c in base]
            row += bytes(rgb + [round(alpha * 255)])
        rows.append(bytes(row))
    return rows


def pngChunk(kind, data):
    crc = zlib.crc32(kind + data) & 0xFFFFFFFF
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)


def subFilter(row):
    """PNG filter type 1: each byte minus the byte of the previous pixel."""
    out = bytearray([1])
    out += bytes((row[i] - (row[i - 4] if i >= 4 else 0)) & 0xFF for i in range(len(row)))
    return out


def encodePng(size, rows):
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8 bits, RGBA
    raw = b"".join(subFilter(row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + pngChunk(b"IHDR", header)
            + pngChunk(b"IDAT", zlib.compress(raw, 9)) + pngChunk(b"IEND", b""))


def encodeIco(images):
    """images: list of (size, png bytes). A size of 256 is written as 0."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, png in images:
        side = size % 256
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
    return out + b"".join(png for _, png in images)


def main():
    images = [(size, encodePng(size, renderPixels(size))) for size in SIZES]
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets", "yuxa.ico")
    with open(os.path.normpath(path), "wb") as f:
        f.write(encodeIco(images))


if __name__ == "__main__":
    main()
