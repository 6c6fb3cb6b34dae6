#!/usr/bin/env python3
"""Checks the delay-import tables of an executable: each one names a DLL of the expected list, and
every function it looks up is named as the DLL exports it. On 32-bit Windows the DLLs export the
bare name ("WinHttpOpen"), while the compiler's symbol carries the stdcall decoration
("_WinHttpOpen@20"): a table made without --kill-at would ask for "WinHttpOpen@20", the first call
would fail to find it, and the process would end with the delay-load exception. The tables are
found through the descriptor symbols that dlltool's delay-import libraries define (the linker
leaves the PE's delay-import directory empty); a binary without them fails here.

usage: check_delay_imports.py NM EXECUTABLE DLL...   (DLL without ".dll"; exit 0 when all hold)"""
import re
import struct
import subprocess
import sys


class Image:
    """Reads the parts of a PE file that the check needs: RVA to file offset, and C strings."""

    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        self.pointer = 8 if magic == 0x20B else 4
        self.image_base = struct.unpack_from("<Q" if self.pointer == 8 else "<I", data,
                                             optional + (24 if self.pointer == 8 else 28))[0]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            size, rva, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.sections.append((rva, max(size, raw_size), raw))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"RVA {rva:#x} lies in no section")

    def string(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii", "replace")

    def word(self, rva):
        return struct.unpack_from("<Q" if self.pointer == 8 else "<I", self.data, self.offset(rva))[0]


def descriptors(nm, exe):
    out = subprocess.run([nm, exe], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=True).stdout
    for line in out.splitlines():
        m = re.match(r"^([0-9a-fA-F]+) [A-Za-z] __DELAY_IMPORT_DESCRIPTOR_", line)
        if m:
            yield int(m.group(1), 16)


def main(argv):
    nm, exe, expected = argv[1], argv[2], {d.lower() + ".dll" for d in argv[3:]}
    with open(exe, "rb") as f:
        image = Image(f.read())
    failures = 0
    seen = set()
    for address in descriptors(nm, exe):
        at = image.offset(address - image.image_base)
        attributes, name_rva, _, _, names_rva = struct.unpack_from("<IIIII", image.data, at)
        if attributes != 1:
            print(f"{exe}: a delay-import descriptor with attributes {attributes}, not RVAs", file=sys.stderr)
            failures += 1
            continue
        dll = image.string(name_rva)
        seen.add(dll.lower())
        if dll.lower() not in expected:
            print(f"delay import: {dll} is not on the list of delay-loaded DLLs", file=sys.stderr)
            failures += 1
        count = 0
        entry = names_rva
        ordinal_flag = 1 << (8 * image.pointer - 1)
        while True:
            thunk = image.word(entry)
            if thunk == 0:
                break
            entry += image.pointer
            count += 1
            if thunk & ordinal_flag:
                continue
            function = image.string(thunk + 2)
            if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", function):
                print(f"delay import: {dll} is asked for \"{function}\", a name no DLL exports", file=sys.stderr)
                failures += 1
        print(f"delay import: {dll}, {count} functions")
    if not seen:
        print(f"no delay-import descriptor found in {exe}", file=sys.stderr)
        return 1
    for dll in sorted(expected - seen):
        print(f"delay import: {dll} is listed but has no table (nothing calls it)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
