#!/usr/bin/env python3
"""Writes a large package for the extraction memory test: one solid LZMA2 folder with a declared
dictionary of 64 MiB that unpacks to 1.5 GiB in three files, made in a few seconds.

usage: make_large_package.py OUTPUT.7z

The folder's data is built from repeated units of 4 MiB: 3.75 MiB of text-like data coded as LZMA2
chunks (the first of which resets the dictionary, so that the same packed bytes can be repeated)
and 256 KiB of incompressible data stored in LZMA2's uncompressed chunks. The archive holds about
110 MB; the per-file CRCs are computed over the real unpacked bytes, so the extraction checks them.
"""

import lzma
import os
import random
import struct
import sys
import zlib

UNIT_TEXT = (3 << 20) + (3 << 18)  # 3.75 MiB
UNIT_RANDOM = 1 << 18  # 256 KiB
UNIT = UNIT_TEXT + UNIT_RANDOM
FILES = [("client/data/archive.pak", 256), ("client/data/media.pak", 127), ("client/readme.txt", 1)]
DICTIONARY_PROP = 28  # 64 MiB: (2 | (28 & 1)) << (28 // 2 + 11)


def number(value):
    """A 7z variable-length number."""
    for extra in range(8):
        if value < (1 << (7 * (extra + 1))):
            first = (0xFF00 >> extra) & 0xFF | (value >> (8 * extra))
            return bytes([first & 0xFF]) + value.to_bytes(8, "little")[:extra]
    return b"\xff" + value.to_bytes(8, "little")


def make_unit():
    rng = random.Random(15)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(400)]
    line_pool = [b" ".join(rng.choice(words) for _ in range(12)) + b"\n" for _ in range(64)]
    text = bytearray()
    while len(text) < UNIT_TEXT:
        text += rng.choice(line_pool)
    text = bytes(text[:UNIT_TEXT])
    packed_text = lzma.compress(text, format=lzma.FORMAT_RAW,
                                filters=[{"id": lzma.FILTER_LZMA2, "dict_size": 1 << 22, "preset": 6}])
    if (packed_text[0] & 0xE0) != 0xE0 and packed_text[0] != 0x01 or packed_text[-1] != 0:
        sys.exit("make_large_package: unexpected LZMA2 stream from Python's lzma module")
    packed_text = packed_text[:-1]  # without the end marker: more units follow
    noise = random.Random(16).randbytes(UNIT_RANDOM)
    stored = bytearray()
    for start in range(0, UNIT_RANDOM, 1 << 16):
        piece = noise[start:start + (1 << 16)]
        stored += bytes([0x02]) + struct.pack(">H", len(piece) - 1) + piece
    return text + noise, packed_text + bytes(stored)


def main():
    output = sys.argv[1]
    unpacked, packed = make_unit()
    units = sum(count for _, count in FILES)
    crcs = []
    for _, count in FILES:
        crc = 0
        for _ in range(count):
            crc = zlib.crc32(unpacked, crc)
        crcs.append(crc)
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    temporary = output + ".part"
    with open(temporary, "wb") as f:
        f.write(bytes(32))
        for _ in range(units):
            f.write(packed)
        f.write(b"\x00")
        pack_size = len(packed) * units + 1

        header = bytearray(b"\x01\x04")
        header += b"\x06" + number(0) + number(1) + b"\x09" + number(pack_size) + b"\x00"
        header += b"\x07\x0b" + number(1) + b"\x00"
        header += number(1) + bytes([0x21, 0x21]) + number(1) + bytes([DICTIONARY_PROP])
        header += b"\x0c" + number(UNIT * units) + b"\x00"
        header += b"\x08\x0d" + number(len(FILES)) + b"\x09"
        for _, count in FILES[:-1]:
            header += number(UNIT * count)
        header += b"\x0a\x01" + b"".join(struct.pack("<I", c) for c in crcs) + b"\x00"
        header += b"\x00"
        names = b"".join(name.encode("utf-16-le") + b"\x00\x00" for name, _ in FILES)
        header += b"\x05" + number(len(FILES)) + b"\x11" + number(len(names) + 1) + b"\x00" + names + b"\x00"
        header += b"\x00"
        f.write(header)

        start = struct.pack("<QQI", pack_size, len(header), zlib.crc32(header))
        f.seek(0)
        f.write(b"7z\xbc\xaf\x27\x1c\x00\x04" + struct.pack("<I", zlib.crc32(start)) + start)
    os.replace(temporary, output)


if __name__ == "__main__":
    main()
