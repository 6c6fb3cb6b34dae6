#!/usr/bin/env python3
"""Makes the fuzz targets' seed corpora (fuzz/corpus/<target>/) from the engine tests' fixtures
and the tests' own example inputs: the published version list and manifests, the small archives
and LZMA-alone streams, small archives of every coder made the way the fixtures are made, and
the names, hash texts, proxy lists and command lines of the unit tests' tables. Every seed is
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
