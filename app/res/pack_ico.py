#!/usr/bin/env python3
"""Packs PNG images, in the order given, into one .ico file whose entries stay PNG.

Usage: pack_ico.py OUT.ico A.png [B.png ...]
"""
import struct
import sys


def png_size(blob, name):
    if blob[:8] != b"\x89PNG\r\n\x1a\n" or blob[12:16] != b"IHDR":
        sys.exit(f"pack_ico: {name} is not a PNG")
    return struct.unpack(">II", blob[16:24])


def main(out, *pngs):
    images = [open(name, "rb").read() for name in pngs]
    offset = 6 + 16 * len(images)
    ico = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    for name, blob in zip(pngs, images):
        width, height = png_size(blob, name)
        if width > 256 or height > 256:
            sys.exit(f"pack_ico: {name} is larger than 256 pixels")
        # 256 is written as 0: the field is one byte.
        ico += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    for blob in images:
        ico += blob
    with open(out, "wb") as f:
        f.write(ico)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    main(*sys.argv[1:])
