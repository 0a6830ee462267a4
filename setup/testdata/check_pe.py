#!/usr/bin/env python3
"""Checks a stripped program file against its source with pefile, a reader
independent of the project's own: the output parses, its sections lie in the
file and in the image, and every resource of the source that was not removed
is there with the same bytes, code page and language, and nothing else.

Usage: check_pe.py SOURCE OUTPUT [REMOVED...]
A REMOVED label is type, type/name or type/name/language (ids as numbers);
it covers everything below it. Exit 0 when sound, 1 with a reason, 77 when
pefile is not installed."""
import sys

try:
    import pefile
except ImportError:
    print("pefile is not installed")
    sys.exit(77)


def label(entry):
    return str(entry.name) if entry.name is not None else str(entry.id)


def resources(pe):
    found = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for n in t.directory.entries:
            for l in n.directory.entries:
                d = l.data.struct
                key = "/".join((label(t), label(n), label(l)))
                found[key] = (pe.get_data(d.OffsetToData, d.Size), d.CodePage)
    return found


def fail(reason):
    print(reason)
    sys.exit(1)


def main():
    source_path, output_path, removed = sys.argv[1], sys.argv[2], sys.argv[3:]
    source = pefile.PE(source_path)
    output = pefile.PE(output_path)
    size = len(output.__data__)
    oh = output.OPTIONAL_HEADER
    for s in output.sections:
        if s.PointerToRawData + s.SizeOfRawData > size:
            fail("section %r runs past the end of the file" % s.Name)
        if s.VirtualAddress % oh.SectionAlignment:
            fail("section %r is not section-aligned" % s.Name)
    last = max(output.sections, key=lambda s: s.VirtualAddress)
    need = last.VirtualAddress + max(last.Misc_VirtualSize, last.SizeOfRawData)
    if oh.SizeOfImage < need or oh.SizeOfImage % oh.SectionAlignment:
        fail("SizeOfImage %#x does not cover the image (%#x)" % (oh.SizeOfImage, need))
    rsrc = oh.DATA_DIRECTORY[2]
    holder = [s for s in output.sections
              if s.VirtualAddress <= rsrc.VirtualAddress < s.VirtualAddress + s.SizeOfRawData]
    if not holder or rsrc.VirtualAddress + rsrc.Size > holder[0].VirtualAddress + holder[0].SizeOfRawData:
        fail("the resource directory is not inside a section")

    def is_removed(key):
        return any(key == r or key.startswith(r + "/") for r in removed)

    want = {k: v for k, v in resources(source).items() if not is_removed(k)}
    got = resources(output)
    for key, value in want.items():
        if key not in got:
            fail("kept resource %s is missing" % key)
        if got[key] != value:
            fail("kept resource %s differs" % key)
    extra = sorted(set(got) - set(want))
    if extra:
        fail("resources that should be gone: %s" % ", ".join(extra))
    if not want:
        fail("nothing was kept")
    print("ok: %d resources kept" % len(want))


if __name__ == "__main__":
    main()
