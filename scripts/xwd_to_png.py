#!/usr/bin/env python3
"""Converts an X window dump (xwd -root) to PNG, optionally cut to a
rectangle. Usage: xwd_to_png.py IN.xwd OUT.png [LEFT TOP RIGHT BOTTOM]"""
import struct
import sys

from PIL import Image


def read_xwd(path):
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height, byte_order = fields[0], fields[4], fields[5], fields[7]
    bits, stride, visual = fields[11], fields[12], fields[13]
    masks, colours = fields[14:17], fields[19]
    cmap = {}
    for i in range(colours):
        pixel, r, g, b = struct.unpack(">IHHH", data[header_size + 12 * i: header_size + 12 * i + 10])
        cmap[pixel] = (r >> 8, g >> 8, b >> 8)
    pixels = data[header_size + 12 * colours:]
    step = bits // 8
    order = "little" if byte_order == 0 else "big"

    def channel(value, mask):
        shift = (mask & -mask).bit_length() - 1
        return ((value & mask) >> shift) * 255 // (mask >> shift)

    out = bytearray()
    for y in range(height):
        row = pixels[y * stride: y * stride + width * step]
        for x in range(width):
            v = int.from_bytes(row[x * step: x * step + step], order)
            out += bytes((channel(v, m) for m in masks)) if visual in (4, 5) else bytes(cmap.get(v, (0, 0, 0)))
    return Image.frombytes("RGB", (width, height), bytes(out))


def main():
    if len(sys.argv) not in (3, 7):
        sys.exit(__doc__)
    image = read_xwd(sys.argv[1])
    if len(sys.argv) == 7:
        image = image.crop(tuple(int(v) for v in sys.argv[3:7]))
    image.save(sys.argv[2], optimize=True)


if __name__ == "__main__":
    main()
