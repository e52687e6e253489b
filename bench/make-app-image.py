#!/usr/bin/env python3
"""Pads a PE executable with pseudo-random bytes to an exact size.

    make-app-image.py SOURCE.exe OUTPUT.exe SIZE

The bytes go after the last section, as an overlay: the headers and sections stay as they
were, so the result is still a valid program, and random bytes neither compress nor
deduplicate, like the code and resources of a real client. The seed is fixed, so every run
gives the same file.
"""
import random
import struct
import sys


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    source, output, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
    image = open(source, "rb").read()
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[:2] != b"MZ" or image[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{source}: not a PE executable")
    if len(image) > size:
        sys.exit(f"{source}: already {len(image)} bytes, more than {size}")
    padding = random.Random(20240601)
    with open(output, "wb") as out:
        out.write(image)
        # In blocks: one call for hundreds of megabytes overflows the generator's bit count.
        for left in range(size - len(image), 0, -(1 << 20)):
            out.write(padding.randbytes(min(left, 1 << 20)))


if __name__ == "__main__":
    main()
