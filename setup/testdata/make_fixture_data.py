#!/usr/bin/env python3
"""Writes the files the test resource script compiles: payload blobs of known
sizes (deterministic bytes), a read-me, placeholder JPEG streams, two bitmaps
and an icon with three images. Usage: make_fixture_data.py OUTDIR"""
import os
import struct
import sys


def pseudo_random(size, seed):
    out = bytearray(size)
    x = seed
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (x >> 16) & 0xFF
    return bytes(out)


def bmp_info(width, height, bits, colours):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, 0, 2835, 2835, colours, 0)


def bitmap_file(width, height, bits, palette, pixel):
    row = ((width * bits + 31) // 32) * 4
    pixels = bytearray()
    for y in range(height):
        line = bytearray(row)
        for x in range(width):
            if bits == 8:
                line[x] = pixel(x, y)
            else:  # 1 bit
                if pixel(x, y):
                    line[x // 8] |= 0x80 >> (x % 8)
        pixels += line
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    header = bmp_info(width, height, bits, len(palette)) + table
    offset = 14 + len(header)
    return struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset) + header + bytes(pixels)


def icon_file(sizes):
    images = []
    for size in sizes:
        xor = bytes(((x * 7 + y * 3 + size) & 0xFF) for y in range(size) for x in range(size) for _ in range(4))
        and_row = ((size + 31) // 32) * 4
        images.append(bmp_info(size, size * 2, 32, 0) + xor + bytes(and_row * size))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def jpeg_placeholder(seed, size):
    # SOI, an APP0 "JFIF" segment, opaque bytes, EOI: the editor treats it as bytes.
    app0 = b"\xff\xe0" + struct.pack(">H", 16) + b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
    return b"\xff\xd8" + app0 + pseudo_random(size, seed).replace(b"\xff", b"\x00") + b"\xff\xd9"


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {
        # 2 x 65,536 + 1 bytes: three chunks of extraction.
        "MVMAIN.DLL": pseudo_random(2 * 65536 + 1, 1),
        "MORVANEIM.DLL": pseudo_random(70001, 2),
        "MVCARDS.MVD": pseudo_random(100003, 3),
        "README.TXT": b"Morvane test installation\r\nRead me first.\r\n",
        "ovcontrols.jpg": jpeg_placeholder(4, 1500),
        "stubscreen.jpg": jpeg_placeholder(5, 3001),
        "mask.bmp": bitmap_file(24, 8, 1, [(0, 0, 0), (255, 255, 255)], lambda x, y: (x // 4 + y) % 2),
        "palette.bmp": bitmap_file(16, 16, 8, [(i, 255 - i, (i * 5) & 0xFF) for i in range(256)],
                                   lambda x, y: y * 16 + x),
        "morvane.ico": icon_file([16, 24, 32]),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
