#!/usr/bin/env python3
"""Checks the drawn pictures against what the window and the buttons take
from them; the build runs it after drawing. Usage: check_art.py ARTDIR;
exits 1 with one line per fault."""
import os
import struct
import sys

from PIL import Image

# The right and bottom edges of the window's elements and of the install
# flow's read-me field, in picture coordinates.
LAYOUT_RIGHT, LAYOUT_BOTTOM = 346, 403


def faults(art):
    out = []
    screen = Image.open(os.path.join(art, "stubscreen.jpg"))
    if screen.format != "JPEG" or screen.mode != "RGB":
        out.append(f"stubscreen.jpg is {screen.format} {screen.mode}, not a colour JPEG")
    if screen.width < LAYOUT_RIGHT or screen.height < LAYOUT_BOTTOM:
        out.append(f"stubscreen.jpg is {screen.size}, smaller than {LAYOUT_RIGHT} x {LAYOUT_BOTTOM}")

    parts = Image.open(os.path.join(art, "ovcontrols.jpg")).convert("RGB")
    mask = Image.open(os.path.join(art, "ovcontrolsmask.bmp"))
    if parts.size != (192, 72) or mask.size != parts.size:
        out.append(f"controls {parts.size} and mask {mask.size} must both be 192 x 72")
    if mask.mode != "1":
        out.append(f"the mask is mode {mask.mode}, not monochrome")
    # Buttons repeat the middle tile: every column of it must look the same.
    for left in (0, 80):
        for x in range(left + 12, left + 68):
            for y in range(24):
                if mask.getpixel((x, y)) != mask.getpixel((left + 12, y)):
                    out.append(f"mask column {x} differs from the middle tile's first")
                    break
                a, b = parts.getpixel((x, y)), parts.getpixel((left + 40, y))
                if max(abs(p - q) for p, q in zip(a, b)) > 24:
                    out.append(f"picture column {x} differs from the middle of the tile at row {y}")
                    break
        if mask.getpixel((left + 6, 12)) != 0 or mask.getpixel((left, 0)) == 0:
            out.append(f"push button cell at {left}: cap not opaque inside or corner not transparent")

    with open(os.path.join(art, "palette.bmp"), "rb") as f:
        data = f.read()
    bits, used = struct.unpack_from("<H", data, 28)[0], struct.unpack_from("<I", data, 46)[0]
    if bits != 8 or used not in (0, 256):
        out.append(f"palette.bmp has {bits} bits and {used} colours, not 8 and 256")
    first = struct.unpack_from("<4B", data, 54)
    last = struct.unpack_from("<4B", data, 54 + 255 * 4)
    if first[:3] != (0, 0, 0) or last[:3] != (255, 255, 255):
        out.append("palette.bmp does not keep black first and white last")

    icon = Image.open(os.path.join(art, "morvane.ico"))
    if not {(16, 16), (32, 32)} <= set(icon.info.get("sizes", ())):
        out.append(f"morvane.ico has sizes {icon.info.get('sizes')}, without 16 and 32")
    return out


def main():
    found = faults(sys.argv[1])
    for line in found:
        print("check_art:", line)
    sys.exit(1 if found else 0)


if __name__ == "__main__":
    main()
