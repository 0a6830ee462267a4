#!/usr/bin/env python3
"""Writes small PE32 files for the pe fuzz target's seed corpus: headers, one
resource section with a payload-like named type, a bitmap-like id type and a
version block. Usage: make_pe_seeds.py OUTDIR"""
import os
import struct
import sys


def version_block(ms, ls):
    key = "VS_VERSION_INFO\0".encode("utf-16-le")
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x10000, ms, ls, ms, ls, 0x3F, 0, 4, 1, 0, 0, 0)
    body = struct.pack("<HHH", 0, len(fixed), 0) + key
    body += b"\0" * ((4 - len(body) % 4) % 4) + fixed
    return struct.pack("<H", len(body)) + body[2:]


def rsrc(tree, va):
    """tree: [(type, [(name, [(lang, bytes)])])]; a str key is a name, an int an id."""
    tables, data_entries, names, blobs = [], [], [], []
    # Level by level: root, then name tables, then language tables.
    root = [(k, v) for k, v in sorted(tree, key=lambda e: (isinstance(e[0], int), e[0]))]
    levels = [[root]]
    levels.append([sorted(v, key=lambda e: (isinstance(e[0], int), e[0])) for _, v in root])
    levels.append([sorted(l, key=lambda e: e[0]) for names_ in levels[1] for _, l in names_])
    offset = 0
    table_at = []
    for level in levels:
        row = []
        for t in level:
            row.append(offset)
            offset += 16 + 8 * len(t)
        table_at.append(row)
    leaves = [entry for t in levels[2] for entry in t]
    data_at = offset
    offset += 16 * len(leaves)
    name_keys = [k for k, _ in root if isinstance(k, str)] + \
                [k for t in levels[1] for k, _ in t if isinstance(k, str)]
    name_at = {}
    for k in name_keys:
        name_at.setdefault(k, offset)
        offset += 2 + 2 * len(k)
    blob_at = (offset + 7) & ~7
    out = bytearray(blob_at + sum((len(b) + 7) & ~7 for _, b in leaves))
    # Tables.
    sub_index = {1: 0, 2: 0}
    leaf_index = 0
    pos = blob_at
    for depth, level in enumerate(levels):
        for i, t in enumerate(level):
            at = table_at[depth][i]
            named = sum(isinstance(k, str) for k, _ in t)
            struct.pack_into("<IIHHHH", out, at, 0, 0, 4, 0, named, len(t) - named)
            for j, (k, v) in enumerate(t):
                name_word = (0x80000000 | name_at[k]) if isinstance(k, str) else k
                if depth < 2:
                    target = 0x80000000 | table_at[depth + 1][sub_index[depth + 1]]
                    sub_index[depth + 1] += 1
                else:
                    target = data_at + 16 * leaf_index
                    struct.pack_into("<IIII", out, target, va + pos, len(v), 1252, 0)
                    out[pos:pos + len(v)] = v
                    pos += (len(v) + 7) & ~7
                    leaf_index += 1
                struct.pack_into("<II", out, at + 16 + 8 * j, name_word, target)
    for k, at in name_at.items():
        struct.pack_into("<H", out, at, len(k))
        out[at + 2:at + 2 + 2 * len(k)] = k.encode("utf-16-le")
    return bytes(out)


def pe(tree, characteristics):
    va, file_align, section_align = 0x1000, 0x200, 0x1000
    section = rsrc(tree, va)
    raw = (len(section) + file_align - 1) & ~(file_align - 1)
    dos = bytearray(64)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 60, 64)
    file_header = struct.pack("<HHIIIHH", 0x14C, 1, 0, 0, 0, 224, characteristics)
    image = va + ((len(section) + section_align - 1) & ~(section_align - 1))
    optional = bytearray(224)
    struct.pack_into("<HBBIIIIII", optional, 0, 0x10B, 2, 40, 0, raw, 0, 0, 0, 0)
    struct.pack_into("<IIIHHHHHHIIIIHHIIIIII", optional, 28, 0x400000, section_align, file_align,
                     4, 0, 0, 0, 4, 0, 0, image, 0x200, 0, 2, 0, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    struct.pack_into("<II", optional, 96 + 16, va, len(section))
    header = struct.pack("<8sIIIIIIHHI", b".rsrc", len(section), va, raw, 0x200, 0, 0, 0, 0, 0x40000040)
    head = bytes(dos) + b"PE\0\0" + file_header + bytes(optional) + header
    return head + b"\0" * (0x200 - len(head)) + section + b"\0" * (raw - len(section))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    tree = [
        ("MORVANE", [("MVMAIN.DLL", [(1033, b"MZ payload " * 20)]), ("README.TXT", [(1033, b"read me\r\n")])]),
        ("JPEG", [("OVCONTROLS", [(1033, b"\xff\xd8 jpeg \xff\xd9")])]),
        (2, [("PALETTE", [(1033, bytes(range(64)))])]),
        (16, [(1, [(1033, version_block(0x00010002, 0x00030004))])]),
    ]
    with open(os.path.join(out, "loader_like.exe"), "wb") as f:
        f.write(pe(tree, 0x0103))
    with open(os.path.join(out, "version_only.exe"), "wb") as f:
        f.write(pe([(16, [(1, [(1033, version_block(0x00020000, 0x00000007))])])], 0x0102))


if __name__ == "__main__":
    main()
