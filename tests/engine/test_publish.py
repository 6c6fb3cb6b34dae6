#!/usr/bin/env python3
"""Tests of tools/publish: the layout it serves, the manifest and version list it writes, the
packages it shares between versions, and every refusal leaving the document root as it was.

usage: test_publish.py PATH_TO_PUBLISH [unittest options]
"""

import glob
import hashlib
import os
import re
import stat
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

PUBLISH = None


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def snapshot(root):
    """Relative path -> md5 (files) or "<dir>" for everything below root."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for d in dirnames:
            out[os.path.relpath(os.path.join(dirpath, d), root) + "/"] = "<dir>"
        for f in filenames:
            full = os.path.join(dirpath, f)
            with open(full, "rb") as fh:
                out[os.path.relpath(full, root)] = hashlib.md5(fh.read()).hexdigest()
    return out


class PublishTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="publish-test-")
        self.source = os.path.join(self.work.name, "client")
        self.docroot = os.path.join(self.work.name, "www")
        write(os.path.join(self.source, "Zindle.exe"), b"MZ launcher" * 100)
        write(os.path.join(self.source, "bin/client.dll"), b"MZ client" * 1000)
        write(os.path.join(self.source, "bin/helper.dll"), b"MZ helper" * 500)
        write(os.path.join(self.source, "res/图片/背景.bmp"), bytes(range(256)) * 40)
        write(os.path.join(self.source, "res/readme.txt"), "说明\n".encode("utf-8"))
        write(os.path.join(self.source, "empty.txt"), b"")
        os.makedirs(os.path.join(self.source, "cache/empty"))

    def tearDown(self):
        self.work.cleanup()

    def publish(self, version, *extra, entry="bin/client.dll", env=None):
        args = [sys.executable, PUBLISH, "--source", self.source, "--version", version, "--entry-file", entry,
                "--entry-function", "clientMain", "--docroot", self.docroot, *extra]
        return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)

    def manifest(self, version):
        tree = ElementTree.parse(os.path.join(self.docroot, "bin/manifest", version + ".xml"))
        packages = [dict(p.attrib) for p in tree.iter("Package")]
        entries = [dict(e.attrib) for e in tree.iter("Entry")]
        return packages, entries

    def listed(self):
        tree = ElementTree.parse(os.path.join(self.docroot, "bin/versions.xml"))
        return [(v.get("version"), v.get("prefetch")) for v in tree.iter("Version")]

    def extract(self, archive, target):
        subprocess.run(["7zz", "x", "-y", "-bd", "-o" + target, archive], check=True, stdout=subprocess.DEVNULL)

    def test_publishes_packages_manifest_and_list(self):
        done = self.publish("1.0.1", "--package", "binaries=bin/*,Zindle.exe", "--package", "resources=res/*")
        self.assertEqual(done.returncode, 0, done.stderr)
        packages, entries = self.manifest("1.0.1")
        self.assertEqual([p["name"] for p in packages], ["binaries", "resources", "main"])
        self.assertEqual(entries, [{"file": "bin/client.dll", "function": "clientMain"}])
        self.assertEqual(self.listed(), [("1.0.1", None)])
        unpacked = os.path.join(self.work.name, "unpacked")
        for p in packages:
            self.assertEqual(set(p), {"name", "version", "no", "hash"})
            name, no = p["name"], p["no"]
            first = os.path.join(self.docroot, "component", name, no, f"{name}_{no}.7z")
            second = os.path.join(self.docroot, name, no, f"{name}_{no}.7z")
            with open(first, "rb") as f:
                data = f.read()
            with open(second, "rb") as f:
                self.assertEqual(f.read(), data)
            self.assertEqual(hashlib.md5(data).hexdigest(), p["hash"])
            self.assertRegex(p["version"], r"^[0-9a-f]{16}$")
            listing = subprocess.run(["7zz", "l", "-slt", first], check=True, stdout=subprocess.PIPE, text=True).stdout
            self.assertIn("Type = 7z", listing)
            if "Blocks = 0" not in listing:  # a package of empty files and folders has no data
                self.assertRegex(listing, r"Method = [^\n]*LZMA2")
            self.extract(first, unpacked)
        # The packages together are exactly the folder.
        self.assertEqual(snapshot(unpacked), snapshot(self.source))

    def test_executables_get_the_branch_filter(self):
        pe = None
        for pattern_dir in ("/usr/lib/gcc/i686-w64-mingw32", "/usr/i686-w64-mingw32/lib"):
            for dirpath, _, filenames in os.walk(pattern_dir):
                for f in filenames:
                    if f.endswith(".dll"):
                        pe = os.path.join(dirpath, f)
                        break
                if pe:
                    break
            if pe:
                break
        if not pe:
            self.skipTest("no PE file on this host")
        with open(pe, "rb") as f:
            write(os.path.join(self.source, "bin/client.dll"), f.read())
        self.assertEqual(self.publish("1.0.1").returncode, 0)
        (package,), _ = self.manifest("1.0.1")
        archive = os.path.join(self.docroot, "main", package["no"], f"main_{package['no']}.7z")
        listing = subprocess.run(["7zz", "l", "-slt", archive], check=True, stdout=subprocess.PIPE, text=True).stdout
        self.assertRegex(listing, r"Method = [^\n]*BCJ")

    def test_versions_are_listed_first_or_last_with_prefetch(self):
        self.assertEqual(self.publish("1.0.1").returncode, 0)
        write(os.path.join(self.source, "res/readme.txt"), b"second")
        self.assertEqual(self.publish("1.0.2", "--prefetch").returncode, 0)
        write(os.path.join(self.source, "res/readme.txt"), b"third")
        self.assertEqual(self.publish("0.9-old", "--append").returncode, 0)
        self.assertEqual(self.listed(), [("1.0.2", "true"), ("1.0.1", None), ("0.9-old", None)])

    def test_unchanged_packages_keep_their_address_and_file(self):
        spec = ["--package", "binaries=bin/*,Zindle.exe"]
        self.assertEqual(self.publish("1.0.1", *spec).returncode, 0)
        first, _ = self.manifest("1.0.1")
        binaries = os.path.join(self.docroot, "binaries", first[0]["no"], f"binaries_{first[0]['no']}.7z")
        mtime = os.stat(binaries).st_mtime_ns
        write(os.path.join(self.source, "res/readme.txt"), b"changed")
        self.assertEqual(self.publish("1.0.2", *spec).returncode, 0)
        second, _ = self.manifest("1.0.2")
        self.assertEqual(first[0], second[0])  # binaries: same version, no and hash
        self.assertNotEqual(first[1]["no"], second[1]["no"])  # main changed
        self.assertEqual(os.stat(binaries).st_mtime_ns, mtime)

    def assertRefused(self, done, message, before):
        self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
        self.assertRegex(done.stderr, message)
        self.assertEqual(snapshot(self.docroot) if os.path.exists(self.docroot) else {}, before)

    def test_refusals_write_nothing(self):
        self.assertEqual(self.publish("1.0.1").returncode, 0)
        before = snapshot(self.docroot)
        cases = [
            (["--version", "1.0.1"], "published already"),
            (["--entry-file", "bin/missing.dll"], "is in no package"),
            (["--exclude", "bin/client.dll"], "is in no package"),
            (["--entry-file", "../client.dll"], "not a safe path"),
            (["--entry-file", "C:\\client.dll"], "not a safe path"),
            (["--package", "a=bin/*", "--package", "a=res/*"], 'package name "a" is given twice'),
            (["--package", "../up=bin/*"], "not a safe file name"),
            (["--package", "CON=bin/*"], "not a safe file name"),
            (["--package", "nothing=zzz/*"], "matches no file"),
            (["--package", "bad-spec"], "expected NAME=PATTERN"),
        ]
        for extra, message in cases:
            args = ["1.0.9"]
            if "--version" in extra:
                args = [extra[1]]
                extra = extra[2:]
            entry = "bin/client.dll"
            if "--entry-file" in extra:
                entry = extra[1]
                extra = extra[2:]
            with self.subTest(extra=extra, entry=entry):
                self.assertRefused(self.publish(args[0], *extra, entry=entry), message, before)

        for version in ["..", "a/b", "a\\b", "CON", "v1.", "v1 ", "a?b", "C:x", ""]:
            with self.subTest(version=version):
                self.assertRefused(self.publish(version), "not a safe, non-empty file name", before)

    def test_unsafe_or_colliding_file_names_are_refused(self):
        for bad in ["res/aux.txt", "res/trailing.", "res/what?.txt", "res/a:b.txt", "bin/Client.DLL"]:
            with self.subTest(name=bad):
                path = os.path.join(self.source, bad)
                write(path, b"x")
                done = self.publish("1.0.1")
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertRegex(done.stderr, "Windows")
                self.assertFalse(os.path.exists(self.docroot))
                os.remove(path)
        os.symlink("/etc", os.path.join(self.source, "link"))
        done = self.publish("1.0.1")
        self.assertEqual(done.returncode, 2)
        self.assertRegex(done.stderr, "symbolic link")

    def test_undecodable_coders_are_refused(self):
        # An archive that 7zz compresses with a coder the setup tool does not have.
        fake = os.path.join(self.work.name, "fake7z")
        with open(fake, "w") as f:
            f.write('#!/bin/sh\nfor a; do shift; [ "$a" = "-m0=LZMA2" ] && a="-m0=BZip2"; set -- "$@" "$a"; done\n'
                    'exec 7zz "$@"\n')
        os.chmod(fake, stat.S_IRWXU)
        done = self.publish("1.0.1", env=dict(os.environ, ZINDLE_7Z=fake))
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn("cannot stream: BZIP2", done.stderr)
        self.assertFalse(os.path.exists(self.docroot))

    def archive_listing(self, package):
        archives = glob.glob(os.path.join(self.docroot, "component", package, "*", "*.7z"))
        self.assertEqual(len(archives), 1, package)
        return subprocess.run(["7zz", "l", "-slt", archives[0]], check=True, stdout=subprocess.PIPE,
                              text=True).stdout

    def test_every_level_makes_blocks_the_setup_tool_streams(self):
        # At levels 8 and 9, 7-Zip's own choice for executables is BCJ2, which only decodes whole.
        dll = min(glob.glob("/usr/lib/gcc/i686-w64-mingw32/*-posix/*.dll"), key=os.path.getsize)
        with open(dll, "rb") as f:
            write(os.path.join(self.source, "bin/real.dll"), f.read())
        for level in range(1, 10):
            with self.subTest(level=level):
                done = self.publish(f"1.0.{level}", "--level", str(level), "--package", f"level{level}=bin/*")
                self.assertEqual(done.returncode, 0, done.stderr)
                methods = re.findall(r"^Method = (.+)$", self.archive_listing(f"level{level}"), re.M)
                self.assertIn("BCJ LZMA2", " ".join(methods))  # the executable got its filter
                self.assertFalse([m for m in methods if "BCJ2" in m], methods)

    def test_solid_blocks_stop_at_128_mib(self):
        for i in range(3):
            write(os.path.join(self.source, f"data/part{i}.bin"), bytes(60 << 20))
        done = self.publish("1.0.1", "--level", "1", "--package", "data=data/*")
        self.assertEqual(done.returncode, 0, done.stderr)
        blocks = re.findall(r"^Block = (\d+)$", self.archive_listing("data"), re.M)
        self.assertEqual(blocks, ["0", "0", "1"])

    def test_a_missing_7zip_command_names_the_package(self):
        done = self.publish("1.0.1", env=dict(os.environ, ZINDLE_7Z=os.path.join(self.work.name, "no-7zz")))
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn("command is missing (Debian: apt-get install 7zip", done.stderr)
        self.assertFalse(os.path.exists(self.docroot))

    def test_a_failed_write_takes_back_what_was_written(self):
        # The manifest cannot be written (its folder is a file): the packages placed before it go.
        write(os.path.join(self.docroot, "bin/manifest"), b"in the way")
        before = snapshot(self.docroot)
        done = self.publish("1.0.1")
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(snapshot(self.docroot), before)

    def test_help(self):
        done = subprocess.run([sys.executable, PUBLISH, "--help"], stdout=subprocess.PIPE, text=True)
        self.assertEqual(done.returncode, 0)
        for option in ["--source", "--version", "--entry-file", "--entry-function", "--docroot", "--package",
                       "--prefetch"]:
            self.assertIn(option, done.stdout)


if __name__ == "__main__":
    PUBLISH = os.path.abspath(sys.argv.pop(1))
    unittest.main()
