#!/usr/bin/env python3
"""Makes the engine tests' fixtures at build time: source trees, .7z archives made from them with
the real 7-Zip tool (7zz), a package of millions of entries written by hand, LZMA-alone streams, and
a document root written by tools/publish.

usage: make_fixtures.py OUTPUT_DIR PUBLISH_TOOL
Everything is derived from fixed seeds, so a rebuild gives the same trees.
"""

import glob
import lzma
import os
import random
import shutil
import struct
import subprocess
import sys
import zlib


def run(args, cwd=None):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def seven_zip(archive, cwd, members, *options):
    """7zz a with an explicit member list (members are stored exactly as listed)."""
    listfile = archive + ".list"
    with open(listfile, "w", encoding="utf-8") as f:
        f.write("\n".join(members) + "\n")
    run(["7zz", "a", "-t7z", "-spd", "-sse", "-scsUTF-8", "-bd", "-y", *options, archive, "@" + listfile], cwd=cwd)
    os.remove(listfile)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def text_block(rng, size):
    words = [b"zindle", b"package", b"version", b"manifest", b"\xe4\xb8\xad\xe6\x96\x87", b"data", b"0123"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + (b" " if rng.random() < 0.9 else b"\n")
    return bytes(out[:size])


def make_solid_tree(root):
    """Many small files in nested folders, an empty file, an empty folder, Chinese names."""
    rng = random.Random(1)
    for i in range(400):
        depth = i % 4
        folder = "/".join(f"d{(i >> (2 * k)) % 5}" for k in range(depth))
        name = f"{folder}/file{i:03d}.txt" if folder else f"file{i:03d}.txt"
        write(os.path.join(root, name), text_block(rng, rng.randint(1, 3000)))
    write(os.path.join(root, "中文目录/说明文件.txt"), "安装程序测试\n".encode("utf-8"))
    write(os.path.join(root, "empty.bin"), b"")
    write(os.path.join(root, "d1/empty-too.txt"), b"")
    os.makedirs(os.path.join(root, "empty-folder/nested-empty"), exist_ok=True)
    write(os.path.join(root, "binary.dat"), bytes(rng.getrandbits(8) for _ in range(70000)))


def members_of(root):
    """Files and empty folders below root, relative, "/" separators (parents not listed)."""
    out = []
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root).replace(os.sep, "/")
        if rel != "." and not dirnames and not filenames:
            out.append(rel)
        for f in filenames:
            out.append(f if rel == "." else f"{rel}/{f}")
    return sorted(out)


def make_exe_tree(root):
    dlls = sorted(glob.glob("/usr/lib/gcc/i686-w64-mingw32/*-posix/*.dll"))
    dlls += sorted(glob.glob("/usr/i686-w64-mingw32/lib/*.dll"))
    if not dlls:
        sys.exit("make_fixtures: no i686 PE files found for the executable fixtures")
    for path in dlls[:4]:
        write(os.path.join(root, "bin", os.path.basename(path)), open(path, "rb").read())
    write(os.path.join(root, "Zindle.exe"), open(dlls[0], "rb").read())
    write(os.path.join(root, "readme.txt"), b"executables follow\n" * 50)


def make_archives(out, trees):
    arch = os.path.join(out, "archives")
    os.makedirs(arch, exist_ok=True)
    solid = os.path.join(trees, "solid")
    members = members_of(solid)
    seven_zip(os.path.join(arch, "solid.7z"), solid, members, "-m0=LZMA", "-ms=on", "-mx=5")
    seven_zip(os.path.join(arch, "solid-lzma2.7z"), solid, members, "-m0=LZMA2", "-ms=on", "-mx=9", "-mmt=2")
    seven_zip(os.path.join(arch, "nonsolid.7z"), solid, members, "-m0=LZMA", "-ms=off")
    seven_zip(os.path.join(arch, "copy.7z"), solid, members, "-m0=Copy")
    seven_zip(os.path.join(arch, "ppmd.7z"), solid, members, "-m0=PPMd", "-ms=on")
    # Recursive add of the top folders: the archive lists the directories as entries too.
    run(["7zz", "a", "-t7z", "-bd", "-y", os.path.join(arch, "with-dirs.7z"), "."], cwd=solid)

    # Dictionaries far smaller than the folder: the decoder's window wraps around many times.
    seven_zip(os.path.join(arch, "small-dictionary.7z"), solid, members, "-m0=LZMA:d=64k", "-ms=on")
    seven_zip(os.path.join(arch, "small-dictionary-lzma2.7z"), solid, members, "-m0=LZMA2:d=64k", "-ms=on")
    seven_zip(os.path.join(arch, "delta.7z"), solid, members, "-m0=LZMA2", "-mf=Delta:4", "-ms=on")

    # The executables (12 MB) run through the filters in many pieces.
    exe = os.path.join(trees, "exe")
    seven_zip(os.path.join(arch, "bcj.7z"), exe, members_of(exe), "-m0=LZMA2", "-mf=BCJ")
    seven_zip(os.path.join(arch, "bcj2.7z"), exe, members_of(exe), "-m0=LZMA", "-mf=BCJ2")
    seven_zip(os.path.join(arch, "arm64.7z"), exe, members_of(exe), "-m0=LZMA:d=1m", "-mf=ARM64")

    # Coders the decoder lacks: one archive entirely BZip2, and one whose second folder is.
    seven_zip(os.path.join(arch, "bzip2.7z"), solid, ["file000.txt", "file004.txt"], "-m0=BZip2")
    mixed = os.path.join(arch, "mixed-coders.7z")
    seven_zip(mixed, solid, ["file000.txt"], "-m0=LZMA", "-ms=off")
    seven_zip(mixed, solid, ["file004.txt"], "-m0=BZip2", "-ms=off")

    with open(os.path.join(arch, "solid.7z"), "rb") as f:
        data = f.read()
    write(os.path.join(arch, "truncated-half.7z"), data[: len(data) // 2])
    write(os.path.join(arch, "truncated-tail.7z"), data[:-10])
    write(os.path.join(arch, "signature-only.7z"), data[:32])
    # A flipped byte inside the packed data: the header is intact, the folder is not.
    damaged = bytearray(data)
    damaged[32 + 2000] ^= 0x55
    write(os.path.join(arch, "damaged.7z"), bytes(damaged))
    # A flipped byte near the end of the folder's packed data (the header is stored plain, after
    # it): the folder of the executables (12 MB, 1 MiB dictionary) streams into several files
    # before the last ones fail.
    plain = os.path.join(arch, "plain-header.7z")
    seven_zip(plain, exe, members_of(exe), "-m0=LZMA:d=1m", "-ms=on", "-mhc=off")
    with open(plain, "rb") as f:
        damaged = bytearray(f.read())
    os.remove(plain)
    packed_end = 32 + struct.unpack("<Q", damaged[12:20])[0]
    damaged[packed_end - 200] ^= 0x55
    write(os.path.join(arch, "damaged-tail.7z"), bytes(damaged))
    write(os.path.join(arch, "not-an-archive.7z"), "这不是压缩包, just text\n".encode("utf-8") * 20)


def seven_zip_number(value):
    """A number as a 7z header stores it: a first byte whose leading ones count the bytes after it."""
    extra = 0
    while extra < 8 and value >= 1 << (7 * (extra + 1)):
        extra += 1
    first = 0xFF if extra == 8 else ((0xFF00 >> extra) & 0xFF) | (value >> (8 * extra))
    return bytes([first]) + value.to_bytes(8, "little")[:extra]


def make_many_entries(out, count=1_800_000):
    """A package of a few hundred KB whose LZMA-coded header lists count empty files, each named by
    two Chinese characters: it opens within the header's memory cap and names far more entries than
    a package may have. Written by hand: 7zz would need the files on disk."""
    second = [chr(0x4E00 + k) + "\0" for k in range(20000)]
    names = "".join(chr(0x4E00 + i // 20000) + second[i % 20000] for i in range(count)).encode("utf-16-le")
    all_set = b"\xff" * (count // 8) + (bytes([(0xFF00 >> (count % 8)) & 0xFF]) if count % 8 else b"")

    def prop(pid, data):
        return bytes([pid]) + seven_zip_number(len(data)) + data

    header = b"\x01\x05" + seven_zip_number(count)  # Header, FilesInfo
    header += prop(0x0E, all_set) + prop(0x0F, all_set) + prop(0x11, b"\0" + names)  # no streams, files, names
    header += b"\x00\x00"
    lc, lp, pb, dictionary = 3, 0, 2, 1 << 20
    packed = lzma.compress(header, format=lzma.FORMAT_RAW,
                           filters=[{"id": lzma.FILTER_LZMA1, "dict_size": dictionary, "lc": lc, "lp": lp, "pb": pb}])
    properties = bytes([(pb * 5 + lp) * 9 + lc]) + struct.pack("<I", dictionary)
    encoded = b"\x17\x06" + seven_zip_number(0) + seven_zip_number(1) + b"\x09" + seven_zip_number(len(packed)) + b"\x00"
    encoded += b"\x07\x0b" + seven_zip_number(1) + b"\x00"  # UnpackInfo, one folder, not external
    encoded += seven_zip_number(1) + b"\x23\x03\x01\x01\x05" + properties  # one coder: LZMA
    encoded += b"\x0c" + seven_zip_number(len(header))
    encoded += b"\x0a\x01" + struct.pack("<I", zlib.crc32(header)) + b"\x00\x00"
    start = struct.pack("<QQI", len(packed), len(encoded), zlib.crc32(encoded))
    archive = b"7z\xbc\xaf\x27\x1c\x00\x04" + struct.pack("<I", zlib.crc32(start)) + start + packed + encoded
    write(os.path.join(out, "archives", "many-entries.7z"), archive)


def make_lzma(out):
    d = os.path.join(out, "lzma")
    os.makedirs(d, exist_ok=True)
    rng = random.Random(7)
    content = text_block(rng, 200000)
    write(os.path.join(d, "content.bin"), content)
    alone = lzma.compress(content, format=lzma.FORMAT_ALONE)  # size all ones, with an end marker
    write(os.path.join(d, "unknown-size.lzma"), alone)
    # Stated sizes: the real one for a 100000-byte stream (ends inside the second buffer), and one
    # that falls exactly on the end of the second 64 KiB output chunk.
    short_content = content[:100000]
    write(os.path.join(d, "content-100000.bin"), short_content)
    sized = bytearray(lzma.compress(short_content, format=lzma.FORMAT_ALONE))
    sized[5:13] = struct.pack("<Q", len(short_content))
    write(os.path.join(d, "sized-100000.lzma"), bytes(sized))
    stop = bytearray(alone)
    stop[5:13] = struct.pack("<Q", 131072)
    write(os.path.join(d, "sized-131072-of-200000.lzma"), bytes(stop))
    write(os.path.join(d, "short.lzma"), alone[:12])
    bad = bytearray(alone)
    bad[0] = 0xFF  # lc/lp/pb out of range: the decoder cannot be set up
    write(os.path.join(d, "bad-properties.lzma"), bytes(bad))
    write(os.path.join(d, "truncated.lzma"), alone[: len(alone) // 2])


def make_published(out, trees, publish):
    docroot = os.path.join(out, "published")
    solid = os.path.join(trees, "solid")
    source = os.path.join(out, "publish-source")
    shutil.copytree(solid, source)
    shutil.copytree(os.path.join(trees, "exe"), source, dirs_exist_ok=True)
    entry = "bin/" + sorted(os.listdir(os.path.join(source, "bin")))[0]
    run([sys.executable, publish, "--source", source, "--version", "1.0.1", "--entry-file", entry,
         "--entry-function", "clientMain",
         "--package", "binaries=bin/*,Zindle.exe", "--package", "texts=d0/**,d1/**", "--no-binary-check",
         "--docroot", docroot])
    write(os.path.join(source, "file000.txt"), b"changed in 1.0.2\n")
    run([sys.executable, publish, "--source", source, "--version", "1.0.2", "--entry-file", entry,
         "--entry-function", "clientMain",
         "--package", "binaries=bin/*,Zindle.exe", "--package", "texts=d0/**,d1/**", "--no-binary-check",
         "--prefetch",
         "--docroot", docroot])


def main():
    out, publish = sys.argv[1], sys.argv[2]
    shutil.rmtree(out, ignore_errors=True)
    trees = os.path.join(out, "trees")
    make_solid_tree(os.path.join(trees, "solid"))
    make_exe_tree(os.path.join(trees, "exe"))
    make_archives(out, trees)
    make_many_entries(out)
    make_lzma(out)
    make_published(out, trees, publish)
    write(os.path.join(out, "stamp"), b"ok\n")


if __name__ == "__main__":
    main()
