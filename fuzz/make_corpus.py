#!/usr/bin/env python3
"""Makes the fuzz targets' seed corpora (fuzz/corpus/<target>/) from the engine tests' fixtures
and the tests' own example inputs: the published version list and manifests, the small archives
and LZMA-alone streams, small archives of every coder made the way the fixtures are made, small
hand-made archives of hostile shapes (sizes that cost time or memory out of proportion), and the
names, hash texts, proxy lists and command lines of the unit tests' tables. Every seed is
small; the corpus is committed, with the inputs of faults found by fuzzing (regression-*), which
a new run keeps.

usage: make_corpus.py FIXTURE_DIR [CORPUS_DIR]
FIXTURE_DIR is the engine fixture folder of a build (build/native/tests/fixtures).
"""

import hashlib
import lzma
import os
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "engine"))
import make_fixtures  # noqa: E402  (the fixtures' own 7zz helper)

MAX_SEED = 8192


def put(corpus, target, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    if len(data) > MAX_SEED:
        return
    folder = os.path.join(corpus, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as f:
        f.write(data)


def text(value):
    """A UTF-8 text input of the text targets (first byte even: UTF-8)."""
    return b"\x00" + value.encode("utf-8")


def small_archives(work):
    """Small archives of every coder and shape the reader meets, made with 7zz."""
    tree = os.path.join(work, "tree")
    make_fixtures.write(os.path.join(tree, "a.txt"), b"zindle package " * 20)
    make_fixtures.write(os.path.join(tree, "d/b.bin"), bytes(range(256)) * 2)
    make_fixtures.write(os.path.join(tree, "d/e/empty.txt"), b"")
    make_fixtures.write(os.path.join(tree, "中文/说明.txt"), "安装程序测试\n".encode("utf-8"))
    os.makedirs(os.path.join(tree, "empty-folder"), exist_ok=True)
    members = ["a.txt", "d", "d/b.bin", "d/e", "d/e/empty.txt", "中文", "中文/说明.txt", "empty-folder"]
    variants = {
        "lzma-solid": ["-m0=LZMA", "-ms=on"],
        "lzma2-nonsolid": ["-m0=LZMA2", "-ms=off"],
        "ppmd": ["-m0=PPMd"],
        "bcj-lzma": ["-mf=BCJ", "-m0=LZMA"],
        "bcj2": ["-mf=BCJ2"],
        "copy": ["-m0=Copy"],
        "delta": ["-mf=Delta:4", "-m0=LZMA"],
        "no-header-compression": ["-mhc=off", "-m0=LZMA2"],
    }
    made = []
    for name, options in variants.items():
        archive = os.path.join(work, name + ".7z")
        make_fixtures.seven_zip(archive, tree, members, *options)
        with open(archive, "rb") as f:
            made.append(f.read())
    return made


def number(value):
    """A number in the 7z header's encoding."""
    extra = 0
    while extra < 8 and value >= 1 << (7 * (extra + 1)):
        extra += 1
    first = 0xFF if extra == 8 else ((0xFF00 >> extra) & 0xFF) | (value >> (8 * extra))
    return bytes([first]) + (value & ((1 << (8 * extra)) - 1)).to_bytes(extra, "little")


def seven_zip(packed, header):
    """An archive: the signature header, the packed streams, the header (both checksums right)."""
    start = len(packed).to_bytes(8, "little") + len(header).to_bytes(8, "little")
    start += zlib.crc32(header).to_bytes(4, "little")
    return b"7z\xbc\xaf\x27\x1c\x00\x04" + zlib.crc32(start).to_bytes(4, "little") + start + packed + header


def one_folder(record, streams, sizes, names, substreams=None):
    """An archive of one folder described byte by byte (record: coders, bonds, packed stream
    indices), its packed streams, its coders' unpacked sizes and its entries' names; substreams
    gives the entries' sizes when there are several."""
    header = b"\x01\x04\x06" + number(0) + number(len(streams)) + b"\x09"
    header += b"".join(number(len(s)) for s in streams) + b"\x00"
    header += b"\x07\x0b" + number(1) + b"\x00" + record + b"\x0c" + b"".join(number(v) for v in sizes)
    header += b"\x00\x08"
    if substreams:
        header += b"\x0d" + number(len(substreams)) + b"\x09" + b"".join(number(v) for v in substreams[:-1])
    header += b"\x00\x00\x05" + number(len(names))
    text = b"\x00" + b"".join(n.encode("utf-16-le") + b"\x00\x00" for n in names)
    header += b"\x11" + number(len(text)) + text + b"\x00\x00"
    return seven_zip(b"".join(streams), header)


def encoded_header(archive, claimed=None):
    """The archive with its header stored as an encoded header (a copy-coded folder) that claims
    to unpack to `claimed` bytes (its true size by default)."""
    size = int.from_bytes(archive[20:28], "little")
    packed, header = archive[32:-size], archive[-size:]
    encoded = b"\x17\x06" + number(len(packed)) + number(1) + b"\x09" + number(len(header)) + b"\x00"
    encoded += b"\x07\x0b" + number(1) + b"\x00" + number(1) + b"\x01\x00\x0c"
    encoded += number(claimed or len(header)) + b"\x0a\x01" + zlib.crc32(header).to_bytes(4, "little")
    encoded += b"\x00\x00"
    return seven_zip(packed + header, encoded)


def hostile_archives():
    """Small archives of the shapes that once cost time or memory out of proportion: entries of
    no bytes after the end of a solid folder, an encoded header that claims hundreds of MiB,
    coder sizes that add up past 2^64, a PPMd model and dictionaries far beyond the folder."""
    copy = number(1) + b"\x01\x00"
    names = ["data.bin"] + ["empty-%d" % i for i in range(20)]
    empties = one_folder(copy, [b"z" * 1024], [1024], names, [1024] + [0] * 20)
    bcj2 = number(4) + b"\x01\x00" * 3 + b"\x14\x03\x03\x01\x1b\x04\x01" + bytes([5, 0, 4, 1, 3, 2, 2, 6, 1, 0])
    bcj2_streams = [b"a" * 16, b"b" * 5, b"c" * 16, b"d" * 16]

    def coder(method, props):
        return number(1) + bytes([len(method) | 0x20]) + method + number(len(props)) + props

    return [
        empties,
        encoded_header(empties),
        encoded_header(empties, 700 << 20),
        one_folder(bcj2, bcj2_streams, [1 << 63, 1 << 63, 16, 16], ["wrap.bin"]),
        one_folder(coder(b"\x03\x04\x01", b"\x06" + (512 << 20).to_bytes(4, "little")), [bytes(16)], [4096],
                   ["ppmd.bin"]),
        one_folder(coder(b"\x03\x01\x01", b"\x5d" + (1 << 30).to_bytes(4, "little")), [bytes(16)], [1 << 30],
                   ["lzma.bin"]),
        one_folder(coder(b"\x21", b"\x24"), [bytes(16)], [1 << 30], ["lzma2.bin"]),
    ]


def main():
    fixtures = sys.argv[1]
    corpus = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "corpus")
    # Regression inputs of faults found by fuzzing ("regression-*") stay; the seeds are made anew.
    for target in os.listdir(corpus) if os.path.isdir(corpus) else []:
        for name in os.listdir(os.path.join(corpus, target)):
            if not name.startswith("regression-"):
                os.remove(os.path.join(corpus, target, name))

    published = os.path.join(fixtures, "published", "bin")
    with open(os.path.join(published, "versions.xml"), "rb") as f:
        versions = f.read()
    put(corpus, "version_list", versions)
    put(corpus, "version_list", b'If-None-Match: W/"5f-1"\r\n' + versions)
    put(corpus, "version_list", b'<l><Version version="1"/><Version version="../x"/><Version version=""/>'
                                b'<Version version="CON" prefetch="true"/><broken <Version version="3"/></l>')
    manifests = os.path.join(published, "manifest")
    for name in sorted(os.listdir(manifests)):
        with open(os.path.join(manifests, name), "rb") as f:
            put(corpus, "manifest", f.read())
    put(corpus, "manifest", b'<Manifest><Package name="p" version="1" no="1" hash="00ff"/>'
                            b'<Entry file="bin\\client.dll" function="clientMain"/></Manifest>')
    put(corpus, "manifest", b'<Manifest><Package name=".." version="1" no="1" hash="x"/>'
                            b'<Entry file="../x.dll" function="f"/></Manifest>')

    archives = []
    for name in sorted(os.listdir(os.path.join(fixtures, "archives"))):
        with open(os.path.join(fixtures, "archives", name), "rb") as f:
            archives.append(f.read())
    with tempfile.TemporaryDirectory() as work:
        archives += small_archives(work)
    archives += hostile_archives()
    for data in archives:
        put(corpus, "archive_reader", data)
        put(corpus, "extraction", data)

    for name in sorted(os.listdir(os.path.join(fixtures, "lzma"))):
        if name.endswith(".lzma"):
            with open(os.path.join(fixtures, "lzma", name), "rb") as f:
                put(corpus, "lzma_alone", f.read())
    content = b"BM" + bytes(52) + bytes(range(256)) * 8
    put(corpus, "lzma_alone", lzma.compress(content, format=lzma.FORMAT_ALONE))
    sized = bytearray(lzma.compress(content, format=lzma.FORMAT_ALONE))
    sized[5:13] = len(content).to_bytes(8, "little")
    put(corpus, "lzma_alone", bytes(sized))
    # The picture decoder: the smallest pictures of the window, as they are embedded.
    pictures = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui", "pictures")
    for name in ["minimize_hover", "minimize", "fill", "track", "close_hover"]:
        with open(os.path.join(pictures, name + ".lzma"), "rb") as f:
            put(corpus, "picture", f.read())

    for name in ["1.0.2", "", "..", "../x", "a\\b", "C:x", "CON", "com1.log.txt", "v1.", "v1 ", "a?b",
                 "中文版本", "1.0.2-beta_3", "COM0", "bin/client.dll", "bin\\client.dll", "a/b/c/中文.dll",
                 "\\\\srv\\share\\x.dll", "x.dll:ads", "bin/NUL.dll", "a//x.dll", "tab\there"]:
        put(corpus, "safe_names", text(name))
        put(corpus, "safe_names", b"\x01" + name.encode("utf-16-le"))

    for value in ["a2dd2203e7f6da0409825d4a5f72cf9a", "ABC", "zz12", "0x1F", ""]:
        put(corpus, "hash_text", text(value))

    for value in ["127.0.0.1:8080", "http=p:80;https=q:443", "DIRECT", "http://a:1;DIRECT", "socks=s:1080;",
                  "https=https://h:8443"]:
        put(corpus, "proxy_list", text(value))

    for parts in [["C:/Users/A B/AppData/Roaming/tarvik/zindle/Zindle.exe", "uninstall"],
                  ["p.exe", "", "a b", "trailing\\", "C:\\A B\\", 'q"uote', "--", "x y"],
                  ["C:/x/p.exe", "replace", '""', "50", "a/b"],
                  ["p", "tab\there", "中文 路径\\"]]:
        put(corpus, "command_line", text("\0".join(parts)))
    for block in [b'HTTP/1.1 200 OK\r\nServer: nginx\r\nETag: "5f-1a2b"\r\nContent-Length: 136\r\n\r\n',
                  b'HTTP/1.1 302 Found\r\nX-Hop: 1\r\nLocation: /redirect/final\r\n\r\n'
                  b'HTTP/1.1 200 OK\r\nX-Hop: 2\r\nETag: W/"weak"\r\n\r\n',
                  b'HTTP/1.1 200 OK\r\nX-Note: a: b\r\nETag: \r\n\r\n']:
        put(corpus, "response_headers", block)
    return 0


if __name__ == "__main__":
    sys.exit(main())
