#!/usr/bin/env python3
"""Tests of tools/publish on the host: the layout it serves, the manifest and version list it
writes, the packages it shares between versions, every refusal leaving the document root as it
was, the commands that edit the list, concurrent and interrupted publishes, reproducible archives,
the checks of the binaries, and verify against planted faults (in a folder; test_verify_sites.py
runs it against the loopback servers).

usage: test_publish.py PATH_TO_PUBLISH [unittest options]
"""

import glob
import hashlib
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

PUBLISH = None


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def listing(root):
    """Every path below root, as snapshot names them (without reading the files)."""
    out = []
    for dirpath, dirnames, filenames in os.walk(root):
        out += [os.path.relpath(os.path.join(dirpath, d), root) + "/" for d in dirnames]
        out += [os.path.relpath(os.path.join(dirpath, f), root) for f in filenames]
    return out


def replace_in(path, old, new):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace(old, new))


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


def served(root):
    """snapshot without the private area (the tool's history and notes, which the web server does
    not serve)."""
    return {rel: kind for rel, kind in snapshot(root).items() if not rel.startswith(".zindle-publish/")}


class PublishTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="publish-test-")
        self.addCleanup(self.work.cleanup)  # after what a test adds, such as the unmount of a disk
        self.source = os.path.join(self.work.name, "client")
        self.docroot = os.path.join(self.work.name, "www")
        write(os.path.join(self.source, "Zindle.exe"), b"MZ launcher" * 100)
        write(os.path.join(self.source, "bin/client.dll"), b"MZ client" * 1000)
        write(os.path.join(self.source, "bin/helper.dll"), b"MZ helper" * 500)
        write(os.path.join(self.source, "res/图片/背景.bmp"), bytes(range(256)) * 40)
        write(os.path.join(self.source, "res/readme.txt"), "说明\n".encode("utf-8"))
        write(os.path.join(self.source, "empty.txt"), b"")
        os.makedirs(os.path.join(self.source, "cache/empty"))

    def publish(self, version, *extra, entry="bin/client.dll", env=None, source=None, docroot=None,
                binaries=False, **popen):
        """Runs a publish; the fixture's binaries are not real ones unless binaries is set."""
        args = [sys.executable, PUBLISH, "--source", source or self.source, "--version", version, "--entry-file",
                entry, "--entry-function", "clientMain", "--docroot", docroot or self.docroot, *extra]
        if not binaries:
            args.append("--no-binary-check")
        return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env, **popen)

    def tool(self, *args):
        return subprocess.run([sys.executable, PUBLISH, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True)

    def manifest(self, version, docroot=None):
        tree = ElementTree.parse(os.path.join(docroot or self.docroot, "bin/manifest", version + ".xml"))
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

    def test_the_first_matching_group_takes_a_file_also_when_it_takes_the_rest(self):
        done = self.publish("1.0.1", "--rest", "binaries", "--package", "binaries=bin/*",
                            "--package", "extra=res/**,bin/helper.dll")
        self.assertEqual(done.returncode, 0, done.stderr)
        packages, _ = self.manifest("1.0.1")
        listings = {p["name"]: self.archive_listing(p["name"]) for p in packages}
        self.assertIn("Path = bin/helper.dll", listings["binaries"])
        self.assertIn("Path = Zindle.exe", listings["binaries"])  # the rest
        self.assertNotIn("bin/", listings["extra"].split("----------", 1)[1])
        self.assertIn("Path = res/图片/背景.bmp", listings["extra"])

    def test_unchanged_packages_keep_their_address_and_file(self):
        spec = ["--package", "binaries=bin/*,Zindle.exe"]
        self.assertEqual(self.publish("1.0.1", *spec).returncode, 0)
        first, _ = self.manifest("1.0.1")
        binaries = os.path.join(self.docroot, "binaries", first[0]["no"], f"binaries_{first[0]['no']}.7z")
        mtime = os.stat(binaries).st_mtime_ns
        write(os.path.join(self.source, "res/readme.txt"), b"changed")
        done = self.publish("1.0.2", *spec)
        self.assertEqual(done.returncode, 0)
        second, _ = self.manifest("1.0.2")
        self.assertEqual(first[0], second[0])  # binaries: same version, no and hash
        self.assertNotEqual(first[1]["no"], second[1]["no"])  # main changed
        self.assertEqual(os.stat(binaries).st_mtime_ns, mtime)
        # The report says what changed and what an updating client downloads.
        main = os.path.getsize(os.path.join(self.docroot, "main", second[1]["no"], f"main_{second[1]['no']}.7z"))
        self.assertIn(f"new packages: 1, {main} bytes", done.stdout)
        self.assertIn(f"an updating client from 1.0.1 downloads 1 of 2 packages, {main} bytes: main", done.stdout)

    def assertRefused(self, done, message, before):
        self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
        self.assertRegex(done.stderr, message)
        self.assertEqual(snapshot(self.docroot) if os.path.exists(self.docroot) else {}, before)

    def test_refusals_write_nothing(self):
        self.assertEqual(self.publish("1.0.1").returncode, 0)
        write(os.path.join(self.source, "res/readme.txt"), b"changed")
        self.assertEqual(self.publish("1.0.1-x").returncode, 0)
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
            # Every pattern must match: a mistyped one beside a good one, "*" that would have to cross
            # a folder, an exclusion of nothing.
            (["--package", "a=bin/*,bin/mistyped*"], 'pattern "bin/mistyped\\*" matches no file'),
            (["--package", "top=*.dll"], 'pattern "\\*.dll" matches no file'),
            (["--exclude", "res/*.tmp"], '--exclude "res/\\*.tmp" matches no file'),
            # Names that collide on Windows with a file of the installation root or a listed version.
            (["--version", "Zindle.exe"], 'beside the installation\'s "zindle.exe"'),
            (["--version", "zindle.EXE.pending"], 'beside the installation\'s "zindle.exe"'),
            (["--version", "Versions.xml"], 'beside the installation\'s "versions.xml"'),
            (["--version", "manifest.xml.new"], 'beside the installation\'s "manifest.xml"'),
            (["--version", "1.0.1-X"], 'and the listed "1.0.1-x" differ only in case'),
        ]
        for version in ["..", "a/b", "a\\b", "CON", "v1.", "v1 ", "a?b", "C:x", ""]:
            with self.subTest(version=version):
                self.assertRefused(self.publish(version), "not a safe, non-empty file name", before)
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
            f.write('#!/bin/sh\nfor a; do shift; case $a in -m0=LZMA2*) a="-m0=BZip2";; esac; set -- "$@" "$a"; done\n'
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

    def test_the_dictionary_is_set_per_level_and_verify_reports_it(self):
        write(os.path.join(self.source, "data/zeros.bin"), bytes(40 << 20))  # more than any dictionary but 9's
        cases = [  # options, the dictionary of package "data" in MiB (None: stored)
            (["--level", "1"], 1),
            ([], 32),  # level 7, where 7-Zip 26 on its own takes 128 MiB
            (["--level", "3", "--package-level", "data=0"], None),
        ]
        for i, (options, mib) in enumerate(cases):
            with self.subTest(options=options):
                docroot = os.path.join(self.work.name, f"www{i}")
                done = self.publish("1.0.1", "--package", "data=data/*", *options, docroot=docroot)
                self.assertEqual(done.returncode, 0, done.stderr)
                archive = glob.glob(os.path.join(docroot, "data", "*", "*.7z"))[0]
                listing = subprocess.run(["7zz", "l", "-slt", archive], check=True, stdout=subprocess.PIPE,
                                         text=True).stdout
                methods = set(re.findall(r"^Method = (.+)$", listing, re.M))
                if mib is None:
                    self.assertEqual(methods, {"Copy"})
                else:  # 7-Zip lists a power of two as its exponent: "LZMA2:20" is 1 MiB
                    self.assertEqual(len(methods), 1, methods)
                    value = methods.pop().split(":")[1]
                    self.assertEqual(1 << int(value) if value.isdigit() else int(value[:-1]) << 20, mib << 20, value)
                done = self.tool("verify", docroot)
                self.assertEqual(done.returncode, 0, done.stdout)
                no = os.path.basename(os.path.dirname(archive))
                # Once, although both package sources hold the package.
                self.assertEqual(done.stdout.count(f'package "data" ({no}): dictionary {(mib or 0) << 10} KiB'), 1,
                                 done.stdout)
        done = self.publish("1.0.2", "--package-level", "nothing=0")
        self.assertEqual(done.returncode, 2)
        self.assertIn('no package is named "nothing"', done.stderr)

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

    # ---- the list and what clients take ----

    def change(self, text):
        write(os.path.join(self.source, "res/readme.txt"), text.encode())

    def test_prefetch_marks_are_edited_and_a_trap_is_named(self):
        self.assertEqual(self.publish("1.0.1").returncode, 0)
        self.change("beta")
        done = self.publish("1.1.0-beta", "--prefetch")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn("warning: updating clients", done.stderr)  # listed first and marked: no trap
        self.change("fix")
        done = self.publish("1.0.2")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn('warning: updating clients take "1.1.0-beta" (the first version marked prefetch), not '
                      '"1.0.2"', done.stderr)
        self.assertIn("updating clients do not take 1.0.2", done.stdout)
        self.assertIn("updating clients take: 1.1.0-beta", self.tool("list", "--docroot", self.docroot).stdout)
        steps = [
            (["demote", "1.1.0-beta"], [("1.0.2", None), ("1.1.0-beta", None), ("1.0.1", None)], None),
            (["promote", "1.1.0-beta"], [("1.0.2", None), ("1.1.0-beta", "true"), ("1.0.1", None)], "1.1.0-beta"),
            (["order", "1.1.0-beta", "1.0.1"], [("1.1.0-beta", "true"), ("1.0.1", None), ("1.0.2", None)], None),
            (["promote", "1.0.2"], [("1.1.0-beta", "true"), ("1.0.1", None), ("1.0.2", "true")], None),
            (["order", "1.0.2"], [("1.0.2", "true"), ("1.1.0-beta", "true"), ("1.0.1", None)], None),
            (["order", "1.0.1"], [("1.0.1", None), ("1.0.2", "true"), ("1.1.0-beta", "true")], "1.0.2"),
        ]
        for args, listed, trap in steps:
            with self.subTest(args=args):
                done = self.tool(args[0], "--docroot", self.docroot, *args[1:])
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(self.listed(), listed)
                if trap:
                    self.assertIn(f'warning: updating clients take "{trap}"', done.stderr)
                else:
                    self.assertNotIn("warning", done.stderr)
        before = snapshot(self.docroot)
        for args, message in [(["promote", "9.9"], 'version "9.9" is not listed'),
                              (["order", "1.0.1", "1.0.1"], "named twice"),
                              (["demote", "1.0.1-X"], "is not listed")]:
            with self.subTest(args=args):
                self.assertRefused(self.tool(args[0], "--docroot", self.docroot, *args[1:]), message, before)

    def test_unlist_keeps_what_listed_versions_need(self):
        spec = ["--package", "binaries=bin/*,Zindle.exe"]
        self.assertEqual(self.publish("1.0.1", *spec).returncode, 0)
        old, _ = self.manifest("1.0.1")
        self.change("second")
        self.assertEqual(self.publish("1.0.2", *spec).returncode, 0)
        served_before = served(self.docroot)
        done = self.tool("unlist", "--docroot", self.docroot, "1.0.1")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.listed(), [("1.0.2", None)])
        after = served(self.docroot)
        self.assertEqual(set(after), set(served_before))  # the files stay for clients fetching them now
        done = self.tool("unlist", "--docroot", self.docroot, "--remove-files", "1.0.1")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.docroot, "bin/manifest/1.0.1.xml")))
        with open(os.path.join(self.docroot, ".zindle-publish/history"), encoding="utf-8") as f:
            self.assertRegex(f.read(), r" unlist 1.0.1\n.* unlist --remove-files 1.0.1: removed 3 files\n$")
        for package, kept in ((old[0], True), (old[1], False)):  # binaries is 1.0.2's too; main is not
            for path in ("component/{0}/{1}/{0}_{1}.7z", "{0}/{1}/{0}_{1}.7z"):
                path = os.path.join(self.docroot, path.format(package["name"], package["no"]))
                self.assertEqual(os.path.exists(path), kept, path)
        self.assertEqual(self.tool("verify", self.docroot).returncode, 0)

    def test_prune_keeps_the_top_and_prefetch_and_removes_files_after_the_grace(self):
        spec = ["--package", "binaries=bin/*,Zindle.exe"]
        for version, extra in (("1.0.1", []), ("1.0.2", []), ("1.0.3", []), ("1.1.0", ["--append", "--prefetch"])):
            self.change(version)
            self.assertEqual(self.publish(version, *spec, *extra).returncode, 0)
        mains = {v: self.manifest(v)[0][1] for v in ("1.0.1", "1.0.2")}
        history = os.path.join(self.docroot, ".zindle-publish/history")
        with open(history, encoding="utf-8") as f:
            first = f.read()
        self.assertRegex(first, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \S+@\S+ publish 1.0.1 from .*: new packages "
                         "binaries, main\n")
        before = served(self.docroot)
        done = self.tool("prune", "--docroot", self.docroot, "--keep", "1", "--grace", "1")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.listed(), [("1.0.3", None), ("1.1.0", "true")])
        self.assertIn("unlisted 1.0.2, 1.0.1", done.stdout)
        self.assertIn("the files of 1.0.1 stay until", done.stdout)
        self.assertEqual(set(served(self.docroot)), set(before))  # clients fetching them now finish
        # An hour later for 1.0.1 (its note moved back), not yet for 1.0.2.
        notes = os.path.join(self.docroot, ".zindle-publish/unlisted.json")
        with open(notes, encoding="utf-8") as f:
            times = json.load(f)
        self.assertEqual(sorted(times), ["1.0.1", "1.0.2"])
        times["1.0.1"] -= 3601
        with open(notes, "w", encoding="utf-8") as f:
            json.dump(times, f)
        done = self.tool("prune", "--docroot", self.docroot, "--keep", "1", "--grace", "1")
        self.assertEqual(done.returncode, 0, done.stderr)
        main = lambda v: os.path.join(self.docroot, "main", mains[v]["no"], f"main_{mains[v]['no']}.7z")
        self.assertFalse(os.path.exists(os.path.join(self.docroot, "bin/manifest/1.0.1.xml")))
        self.assertFalse(os.path.exists(main("1.0.1")))
        self.assertTrue(os.path.exists(os.path.join(self.docroot, "bin/manifest/1.0.2.xml")))
        self.assertTrue(os.path.exists(main("1.0.2")))
        self.assertEqual(self.tool("verify", self.docroot, "--expect", "1.1.0").returncode, 0)  # binaries stay
        done = self.tool("prune", "--docroot", self.docroot, "--keep", "1", "--grace", "0")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertFalse(os.path.exists(main("1.0.2")))
        self.assertEqual(self.tool("verify", self.docroot, "--expect", "1.1.0").returncode, 0)
        # The history only grows, and says what each command did.
        with open(history, encoding="utf-8") as f:
            last = f.read()
        self.assertTrue(last.startswith(first))
        for text in ("prune: unlisted 1.0.2, 1.0.1", "prune: removed the files of 1.0.1",
                     "prune: removed the files of 1.0.2"):
            self.assertIn(text, last)
        self.assertEqual(stat.S_IMODE(os.stat(history).st_mode), 0o600)
        before = snapshot(self.docroot)
        self.assertRefused(self.tool("prune", "--docroot", self.docroot, "--keep", "0"), "at least 1", before)

    # ---- several publishers, interruptions, failures ----

    def slow_7zip(self):
        """A 7zz that takes a second longer, so that two publishes overlap."""
        path = os.path.join(self.work.name, "slow7z")
        with open(path, "w") as f:
            f.write(f"#!{sys.executable}\nimport os, sys, time\ntime.sleep(1)\n"
                    'os.execvp("7zz", ["7zz"] + sys.argv[1:])\n')
        os.chmod(path, stat.S_IRWXU)
        return dict(os.environ, ZINDLE_7Z=path)

    def test_two_publishes_at_once_both_land(self):
        other = os.path.join(self.work.name, "other")
        shutil.copytree(self.source, other)
        write(os.path.join(other, "res/readme.txt"), b"other")
        spec = ["--package", "binaries=bin/*,Zindle.exe"]  # the same binaries package in both
        env = self.slow_7zip()
        runs = [subprocess.Popen([sys.executable, PUBLISH, "--source", source, "--version", version,
                                  "--entry-file", "bin/client.dll", "--entry-function", "clientMain",
                                  "--docroot", self.docroot, "--no-binary-check", *spec], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                for source, version in ((self.source, "1.0.1"), (other, "1.0.2"))]
        for run in runs:
            out, err = run.communicate(timeout=120)
            self.assertEqual(run.returncode, 0, err)
        self.assertEqual(sorted(v for v, _ in self.listed()), ["1.0.1", "1.0.2"])
        done = self.tool("verify", self.docroot, "--expect", self.listed()[0][0])
        self.assertEqual(done.returncode, 0, done.stdout)

    def test_an_interrupted_publish_takes_back_what_it_wrote(self):
        self.assertEqual(self.publish("1.0.1").returncode, 0)
        before = snapshot(self.docroot)
        names = set(before)
        write(os.path.join(self.source, "res/big.bin"), os.urandom(24 << 20))
        for number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=number):
                run = subprocess.Popen([sys.executable, PUBLISH, "--source", self.source, "--version", "1.0.2",
                                        "--entry-file", "bin/client.dll", "--entry-function", "clientMain",
                                        "--docroot", self.docroot, "--no-binary-check", "--level", "1"],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                # Signalled as soon as anything new shows in the document root: mid-write.
                while run.poll() is None and set(listing(self.docroot)) <= names:
                    time.sleep(0.001)
                run.send_signal(number)
                out, err = run.communicate(timeout=120)
                self.assertEqual(run.returncode, 128 + number, err)
                self.assertIn("interrupted", err)
                self.assertEqual(snapshot(self.docroot), before)
        done = self.publish("1.0.2", "--level", "1")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.listed(), [("1.0.2", None), ("1.0.1", None)])

    def test_undo_never_deletes_what_a_listed_version_needs(self):
        # What another publisher listed meanwhile counts, whoever created the file.
        spec = ["--package", "binaries=bin/*,Zindle.exe"]
        self.assertEqual(self.publish("1.0.1", *spec).returncode, 0)
        (binaries, _), _ = self.manifest("1.0.1")
        sys.path.insert(0, os.path.dirname(PUBLISH))
        from zindle_publish import docroot
        writer = docroot.Writer(self.docroot)
        listed = [os.path.join(self.docroot, "bin/manifest/1.0.1.xml"),
                  os.path.join(self.docroot, "binaries", binaries["no"], f"binaries_{binaries['no']}.7z")]
        mine = os.path.join(self.docroot, "bin/manifest/9.9.xml")
        write(mine, b"<Manifest/>")
        writer.created_files = listed + [mine]
        writer.undo()
        self.assertEqual([os.path.exists(f) for f in listed + [mine]], [True, True, False])
        self.assertEqual(self.tool("verify", self.docroot).returncode, 0)

    def test_a_rerun_finishes_a_publish_that_was_killed(self):
        self.assertEqual(self.publish("1.0.1").returncode, 0)
        finished = os.path.join(self.work.name, "finished")
        shutil.copytree(self.docroot, finished)
        self.change("second")
        self.assertEqual(self.publish("1.0.2", docroot=finished).returncode, 0)
        # What a kill -9 before the list's rename leaves: everything but the list, and a temporary file.
        for rel in snapshot(finished):
            if rel != "bin/versions.xml" and not rel.endswith("/"):
                os.makedirs(os.path.dirname(os.path.join(self.docroot, rel)), exist_ok=True)
                shutil.copy(os.path.join(finished, rel), os.path.join(self.docroot, rel))
        write(os.path.join(self.docroot, "bin/.versions.xml.publishing-k1ll3d"), b"<Versions>")
        done = self.publish("1.0.2")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(served(self.docroot), served(finished))
        # The same version with other files is still refused.
        self.assertEqual(self.tool("unlist", "--docroot", self.docroot, "1.0.2").returncode, 0)
        self.change("third")
        before = snapshot(self.docroot)
        self.assertRefused(self.publish("1.0.2"), "published already .*not listed", before)

    def test_a_full_disk_leaves_nothing(self):
        disk = os.path.join(self.work.name, "disk")
        os.makedirs(disk)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", disk],
                          stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("cannot mount a small tmpfs here")
        self.addCleanup(subprocess.run, ["umount", disk])
        docroot = os.path.join(disk, "www")
        self.assertEqual(self.publish("1.0.1", docroot=docroot).returncode, 0)
        before = snapshot(docroot)
        # Too little room for what the new package may take: refused before compressing.
        write(os.path.join(self.source, "res/big.bin"), os.urandom(3 << 20))
        done = self.publish("1.0.2", "--level", "1", docroot=docroot)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn("not enough free space", done.stderr)
        self.assertEqual(snapshot(docroot), before)
        # The disk fills while 7-Zip compresses (another writer took the room): taken back.
        write(os.path.join(self.source, "res/big.bin"), os.urandom(600 << 10))
        filler = os.path.join(self.work.name, "filling7z")
        write(filler, f"""#!/bin/sh
[ "$1" = a ] && head -c 4000000 /dev/zero >{os.path.join(disk, "filler")} 2>/dev/null
exec 7zz "$@"
""".encode())
        os.chmod(filler, stat.S_IRWXU)
        done = self.publish("1.0.2", "--level", "1", docroot=docroot, env=dict(os.environ, ZINDLE_7Z=filler))
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("the disk is full", done.stderr)
        self.assertEqual(snapshot(docroot), before)
        # A read-only document root is refused before compressing.
        os.remove(os.path.join(disk, "filler"))
        subprocess.run(["mount", "-o", "remount,ro", disk], check=True)
        self.addCleanup(subprocess.run, ["mount", "-o", "remount,rw", disk])
        done = self.publish("1.0.2", "--level", "1", docroot=docroot)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn(f"cannot write into {docroot}", done.stderr)

    def test_files_are_world_readable_whatever_the_umask(self):
        done = self.publish("1.0.1", preexec_fn=lambda: os.umask(0o077))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.docroot, ".zindle-publish")).st_mode), 0o700)
        for rel, kind in served(self.docroot).items():
            mode = stat.S_IMODE(os.stat(os.path.join(self.docroot, rel)).st_mode)
            self.assertEqual(mode, 0o755 if kind == "<dir>" else 0o644, rel)
        self.assertEqual(stat.S_IMODE(os.stat(self.docroot).st_mode), 0o755)
        self.assertEqual(self.tool("verify", self.docroot).returncode, 0)

    # ---- the commit point ----

    def run_patched(self, mode, *args, wait=True):
        """Runs the tool with its list's replace followed by a SIGTERM to itself ("signal") or
        with the folder sync after that replace failing ("sync"): the moment right after the
        commit. With "pause", the replace waits (holding the lock) until the file "go" exists in
        the test's folder; then the run is returned unwaited."""
        runner = os.path.join(self.work.name, "after_commit.py")
        write(runner, b"""import errno, os, signal, sys, time
sys.path.insert(0, os.path.dirname(sys.argv[1]))
from zindle_publish import cli, docroot as tool
mode, real_replace, real_sync, state = sys.argv[2], os.replace, tool.fsync_folder, {}
def replace(source, target):
    if mode.startswith("pause=") and os.path.basename(target) == "versions.xml":
        open(mode[6:] + ".paused", "w").close()
        while not os.path.exists(mode[6:]):
            time.sleep(0.01)
    real_replace(source, target)
    if os.path.basename(target) == "versions.xml":
        state["committed"] = True
        if mode == "signal":
            os.kill(os.getpid(), signal.SIGTERM)
def sync(path):
    if state.get("committed") and mode == "sync":
        raise OSError(errno.EIO, "Input/output error (planted)", path)
    real_sync(path)
os.replace, tool.fsync_folder = replace, sync
sys.exit(cli.main(sys.argv[3:]))
""")
        command = [sys.executable, runner, PUBLISH, mode, *args]
        if not wait:
            return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_a_stop_or_a_failed_sync_right_after_the_commit_reports_the_change_as_made(self):
        self.assertEqual(self.publish("1.0.1").returncode, 0)
        self.change("second")
        base = ["--source", self.source, "--entry-file", "bin/client.dll", "--entry-function", "clientMain",
                "--docroot", self.docroot, "--no-binary-check"]
        steps = [  # command line, the list after it
            (base + ["--version", "1.0.2"], [("1.0.2", None), ("1.0.1", None)]),
            (["promote", "--docroot", self.docroot, "1.0.1"], [("1.0.2", None), ("1.0.1", "true")]),
            (["demote", "--docroot", self.docroot, "1.0.1"], [("1.0.2", None), ("1.0.1", None)]),
            (["order", "--docroot", self.docroot, "1.0.1"], [("1.0.1", None), ("1.0.2", None)]),
            (["unlist", "--docroot", self.docroot, "1.0.2"], [("1.0.1", None)]),
        ]
        for mode in ("signal", "sync"):
            for args, listed in steps:
                with self.subTest(mode=mode, command=args[0]):
                    done = self.run_patched(mode, *args)
                    self.assertEqual(done.returncode, 3, done.stdout + done.stderr)
                    self.assertIn("the change is made", done.stderr)
                    self.assertNotIn("taken back", done.stderr)
                    self.assertEqual(self.listed(), listed)
            # Back to the start for the other mode: 1.0.2 unlisted with its files.
            self.assertEqual(self.tool("unlist", "--docroot", self.docroot, "--remove-files", "1.0.2").returncode, 0)
        self.assertEqual(self.tool("verify", self.docroot).returncode, 0)

    # ---- the emergency lane ----

    def gated_7zip(self):
        """A 7zz that, to compress, says so (file "compressing") and waits for the file "go"."""
        path = os.path.join(self.work.name, "gated7z")
        gate = os.path.join(self.work.name, "go")
        write(path, f"""#!{sys.executable}
import os, sys, time
if sys.argv[1] == "a":
    open({os.path.join(self.work.name, "compressing")!r}, "w").close()
    while not os.path.exists({gate!r}):
        time.sleep(0.01)
os.execvp("7zz", ["7zz"] + sys.argv[1:])
""".encode())
        os.chmod(path, stat.S_IRWXU)
        self.addCleanup(lambda: os.path.exists(gate) or write(gate, b""))  # never leave a publish waiting
        return dict(os.environ, ZINDLE_7Z=path), gate

    def test_an_unlist_does_not_wait_behind_a_publish_in_compression(self):
        self.assertEqual(self.publish("1.0.1").returncode, 0)
        self.change("bad release")
        self.assertEqual(self.publish("1.0.2").returncode, 0)
        self.change("next")
        env, gate = self.gated_7zip()
        run = subprocess.Popen([sys.executable, PUBLISH, "--source", self.source, "--version", "1.0.3",
                                "--entry-file", "bin/client.dll", "--entry-function", "clientMain",
                                "--docroot", self.docroot, "--no-binary-check"], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(run.kill)
        while not os.path.exists(os.path.join(self.work.name, "compressing")):
            self.assertIsNone(run.poll(), run.stderr.read() if run.poll() is not None else "")
            time.sleep(0.01)
        start = time.monotonic()
        done = self.tool_with_timeout(20, "unlist", "--docroot", self.docroot, "1.0.2")
        took = time.monotonic() - start
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIsNone(run.poll())  # the publish is still compressing
        print(f"\nunlist took {took:.2f} s while a publish was compressing", file=sys.stderr)
        self.assertEqual(self.listed(), [("1.0.1", None)])
        write(gate, b"")
        out, err = run.communicate(timeout=60)
        self.assertEqual(run.returncode, 0, err)
        self.assertEqual(self.listed(), [("1.0.3", None), ("1.0.1", None)])
        self.assertEqual(self.tool("verify", self.docroot).returncode, 0)

    def tool_with_timeout(self, seconds, *args):
        return subprocess.run([sys.executable, PUBLISH, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, timeout=seconds)

    def test_a_waiting_command_names_the_holder_and_gives_up_after_wait(self):
        self.assertEqual(self.publish("1.0.1").returncode, 0)
        self.change("second")
        gate = os.path.join(self.work.name, "go")
        self.addCleanup(lambda: os.path.exists(gate) or write(gate, b""))
        holder = self.run_patched("pause=" + gate, "--source", self.source, "--version", "1.0.2", "--entry-file",
                                  "bin/client.dll", "--entry-function", "clientMain", "--docroot", self.docroot,
                                  "--no-binary-check", wait=False)
        while not os.path.exists(gate + ".paused"):  # holding the lock, about to commit
            self.assertIsNone(holder.poll())
            time.sleep(0.01)
        before = snapshot(self.docroot)
        done = self.tool_with_timeout(20, "promote", "--docroot", self.docroot, "--wait", "0.5", "1.0.1")
        self.assertEqual(done.returncode, 4, done.stderr)
        self.assertRegex(done.stderr, rf"publish 1.0.2 \(pid {holder.pid}, user .*\) holds the lock of .*; waiting "
                         "for at most 0.5 s")
        self.assertIn("nothing written", done.stderr)
        self.assertEqual(snapshot(self.docroot), before)
        waiter = subprocess.Popen([sys.executable, PUBLISH, "promote", "--docroot", self.docroot, "1.0.1"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        waiting = waiter.stderr.readline()  # said before it waits, so the gate opens only then
        self.assertRegex(waiting, rf"publish 1.0.2 \(pid {holder.pid}.*holds the lock .*--wait SECONDS to give up")
        self.assertIsNone(waiter.poll())
        write(gate, b"")
        out, err = waiter.communicate(timeout=60)
        self.assertEqual(waiter.returncode, 0, err)
        self.assertEqual(holder.wait(timeout=60), 0)
        self.assertEqual(self.listed(), [("1.0.2", None), ("1.0.1", "true")])

    def test_a_stage_left_by_a_killed_run_is_removed_and_copies_are_one_file(self):
        stale = os.path.join(self.docroot, ".zindle-publish/stage-killed")
        write(os.path.join(stale, "main_0123456789abcdef.7z"), b"half an archive")
        done = self.publish("1.0.1")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("removed " + stale, done.stderr)
        self.assertEqual(glob.glob(os.path.join(self.docroot, ".zindle-publish/stage-*")), [])
        (main,), _ = self.manifest("1.0.1")
        first = os.path.join(self.docroot, "component/main", main["no"], f"main_{main['no']}.7z")
        second = os.path.join(self.docroot, "main", main["no"], f"main_{main['no']}.7z")
        self.assertTrue(os.path.samefile(first, second))
        self.assertEqual(os.stat(first).st_nlink, 2)

    # ---- seeing before doing, and while doing ----

    def test_a_retried_publish_succeeds_and_a_different_one_is_refused(self):
        self.assertEqual(self.publish("1.0.1").returncode, 0)
        before = snapshot(self.docroot)
        done = self.publish("1.0.1")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("version 1.0.1 is published already", done.stdout)
        self.assertIn("nothing to do", done.stdout)
        done = self.publish("1.0.1", "--json")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(json.loads(done.stdout)["result"], "identical")
        self.assertEqual(snapshot(self.docroot), before)
        self.assertRefused(self.publish("1.0.1", "--prefetch"), "published already with these files, but it is not "
                           'marked prefetch; "publish promote', before)
        self.change("other files")
        done = self.publish("1.0.1", "--json")
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn('version "1.0.1" is published already with other files', done.stderr)
        message = done.stderr.strip().splitlines()[-1][len("publish: "):]
        self.assertEqual(json.loads(done.stdout), {"result": "error", "exit": 2, "message": message})
        self.assertEqual(snapshot(self.docroot), before)

    def test_a_plan_writes_nothing_and_tells_each_listed_version_its_download(self):
        spec = ["--package", "binaries=bin/*,Zindle.exe"]
        done = self.publish("1.0.1", "--dry-run", *spec)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertFalse(os.path.exists(self.docroot))
        self.assertIn("a new installation downloads 2 of 2 packages", done.stdout)
        self.assertEqual(self.publish("1.0.1", *spec).returncode, 0)
        self.change("second")
        self.assertEqual(self.publish("1.0.2", *spec).returncode, 0)
        (binaries, _), _ = self.manifest("1.0.2")
        size = os.path.getsize(os.path.join(self.docroot, "binaries", binaries["no"], f"binaries_{binaries['no']}.7z"))
        self.change("third")
        before = snapshot(self.docroot)
        for command in (["plan"], ["--dry-run"]):
            with self.subTest(command=command):
                done = self.tool(*command, "--source", self.source, "--version", "1.0.3", "--entry-file",
                                 "bin/client.dll", "--entry-function", "clientMain", "--docroot", self.docroot,
                                 "--no-binary-check", *spec)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(snapshot(self.docroot), before)
                self.assertIn(f"package binaries: version/no {binaries['no']}, 3 entries, reused ({size} bytes)",
                              done.stdout)
                self.assertRegex(done.stdout, r"package main: version/no [0-9a-f]{16}, 4 entries, new \(at most "
                                 r"about \d+ bytes\)")
                self.assertIn("plan only: nothing written", done.stdout)
                for held in ("an updating client from 1.0.2", "an updating client from 1.0.1"):
                    self.assertRegex(done.stdout, held + r" downloads 1 of 2 packages, at most about \d+ bytes: main")
                self.assertRegex(done.stdout, r"a new installation downloads 2 of 2 packages")
        # One listed version holds the new main package already (its files came back).
        self.change("second")
        plan = json.loads(self.tool("plan", "--json", "--source", self.source, "--version", "1.0.3", "--entry-file",
                                    "bin/client.dll", "--entry-function", "clientMain", "--docroot", self.docroot,
                                    "--no-binary-check", *spec).stdout)
        self.assertEqual(plan["result"], "plan")
        self.assertEqual([(d["from"], d["packages"]) for d in plan["downloads"]],
                         [("1.0.2", []), ("1.0.1", ["main"]), (None, ["binaries", "main"])])

    def test_progress_on_stderr_and_json_for_ci(self):
        spec = ["--package", "binaries=bin/*,Zindle.exe"]
        self.assertEqual(self.publish("1.0.1", *spec).returncode, 0)
        self.change("second")
        done = self.publish("1.0.2", "--json", *spec)
        self.assertEqual(done.returncode, 0, done.stderr)
        report = json.loads(done.stdout)
        self.assertEqual(report["result"], "published")
        self.assertEqual([(p["name"], p["state"]) for p in report["packages"]], [("binaries", "reused"), ("main", "new")])
        main = report["packages"][1]
        self.assertEqual(main["size"], os.path.getsize(
            os.path.join(self.docroot, "main", main["no"], f"main_{main['no']}.7z")))
        self.assertEqual([(d["from"], d["packages"], d["bytes"]) for d in report["downloads"]],
                         [("1.0.1", ["main"], main["size"]), (None, ["binaries", "main"],
                                                              main["size"] + report["packages"][0]["size"])])
        self.assertEqual(report["list"]["update_target"], "1.0.2")
        # A line per step on stderr, which is no terminal here.
        self.assertRegex(done.stderr, r"publish: package binaries \(1 of 2\): reused")
        self.assertRegex(done.stderr, r"publish: package main \(2 of 2\): compressing 4 entries, \d+ bytes\n")
        self.assertRegex(done.stderr, r"publish: package main \(2 of 2\): done, \d+ bytes; \d+ of \d+ bytes "
                         r"compressed in [\d.]+ s, about \d+ s left")
        listed = json.loads(self.tool("list", "--json", "--docroot", self.docroot).stdout)
        self.assertEqual(listed["versions"], [{"version": "1.0.2", "prefetch": None},
                                              {"version": "1.0.1", "prefetch": None}])
        done = self.tool("verify", "--json", self.docroot)
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertEqual(json.loads(done.stdout)["result"], "ok")
        os.remove(os.path.join(self.docroot, "main", main["no"], f"main_{main['no']}.7z"))
        done = self.tool("verify", "--json", self.docroot)
        self.assertEqual(done.returncode, 1, done.stdout)
        result = json.loads(done.stdout)
        self.assertEqual(result["result"], "faults")
        self.assertEqual(len(result["faults"]), 1, result)
        self.assertIn("No such file", result["faults"][0])

    def test_verify_reports_a_damaged_package_once_with_its_fix(self):
        spec = ["--package", "binaries=bin/*,Zindle.exe"]
        self.assertEqual(self.publish("1.0.1", *spec).returncode, 0)
        self.change("second")
        self.assertEqual(self.publish("1.0.2", *spec).returncode, 0)
        (binaries, _), _ = self.manifest("1.0.2")
        path = os.path.join(self.docroot, "component/binaries", binaries["no"], f"binaries_{binaries['no']}.7z")
        os.remove(path)  # the second source's copy is a link of its own, and stays
        done = self.tool("verify", self.docroot)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertEqual(done.stdout.count("FAULT"), 1, done.stdout)
        self.assertRegex(done.stdout, f'FAULT package "binaries" \\({binaries["no"]}\\) of "1.0.2", "1.0.1": .*No such '
                         "file.*; fix: restore the file")

    def test_copies_on_another_file_system_are_copied(self):
        component = os.path.join(self.docroot, "component")
        os.makedirs(component)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", component],
                          stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("cannot mount a small tmpfs here")
        self.addCleanup(subprocess.run, ["umount", component])
        spec = ["--package", "binaries=bin/*,Zindle.exe"]
        self.assertEqual(self.publish("1.0.1", *spec).returncode, 0)
        self.change("second")
        done = self.publish("1.0.2", *spec)  # binaries reused from both file systems
        self.assertEqual(done.returncode, 0, done.stderr)
        for package in self.manifest("1.0.2")[0]:
            name, no = package["name"], package["no"]
            first = os.path.join(component, name, no, f"{name}_{no}.7z")
            second = os.path.join(self.docroot, name, no, f"{name}_{no}.7z")
            self.assertFalse(os.path.samefile(first, second))
            with open(first, "rb") as f, open(second, "rb") as g:
                self.assertEqual(f.read(), g.read())
        self.assertEqual(self.tool("verify", self.docroot).returncode, 0)

    # ---- inputs an operator gets wrong ----

    def test_special_files_and_undecodable_names_are_refused(self):
        fifo = os.path.join(self.source, "res/pipe")
        os.mkfifo(fifo)
        done = self.publish("1.0.1", timeout=60)  # reading a FIFO would wait for a writer for ever
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn('"res/pipe" is not a regular file', done.stderr)
        self.assertFalse(os.path.exists(self.docroot))
        os.remove(fifo)
        bad = os.path.join(os.fsencode(self.source), b"res/caf\xe9.txt")  # Latin-1, not UTF-8
        with open(bad, "wb") as f:
            f.write(b"x")
        done = self.publish("1.0.1", timeout=60)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertNotIn("Traceback", done.stderr)
        self.assertIn("is not valid UTF-8", done.stderr)
        self.assertFalse(os.path.exists(self.docroot))

    def test_names_too_long_or_differing_only_in_case_are_refused_up_front(self):
        self.assertEqual(self.publish("1.0.1").returncode, 0)
        before = snapshot(self.docroot)
        # A 7-Zip that notes each run: a refusal up front comes before any compression.
        ran = os.path.join(self.work.name, "7zip-ran")
        noting = os.path.join(self.work.name, "noting7z")
        write(noting, f'#!/bin/sh\necho "$@" >>{ran}\nexec 7zz "$@"\n'.encode())
        os.chmod(noting, stat.S_IRWXU)
        env = dict(os.environ, ZINDLE_7Z=noting)
        cases = [
            ("1.0.2", ["--package", "Main=bin/*"], r'package names "main" \(--rest\) and "Main" differ only in case'),
            ("1.0.3", ["--package", "a=bin/*", "--package", "A=res/*"], 'package names "a" and "A" differ'),
            ("v" * 240, [], "is too long"),
            ("1.0.4", ["--package", "p" * 230 + "=bin/*"], "is too long"),
        ]
        for version, extra, message in cases:
            with self.subTest(version=version[:20], extra=[e[:20] for e in extra]):
                self.assertRefused(self.publish(version, *extra, env=env), message, before)
                self.assertFalse(os.path.exists(ran))
        # A path too long for Windows in a typical installation root is a warning, not a refusal.
        deep = "res/" + "/".join(["folder-with-a-long-name"] * 8) + "/file.txt"
        write(os.path.join(self.source, deep), b"deep")
        done = self.publish("1.0.2")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertRegex(done.stderr, r"warning: 1 file will have a path longer than 259 characters in an "
                         r"installation root of \d+ characters .*" + re.escape(deep))

    def test_a_mistyped_command_and_a_missing_document_root_are_errors(self):
        done = self.tool("lsit", "--docroot", self.docroot)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn('unknown command "lsit"', done.stderr)
        done = self.tool("list", "--docroot", self.docroot)
        self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
        self.assertIn("does not exist", done.stderr)
        self.assertFalse(os.path.exists(self.docroot))

    def test_the_interpreter_is_named_and_the_tool_finds_debians(self):
        # An interpreter that does not see Debian's packages (here Debian's own, without its site
        # folders), as a python3 of pyenv or a virtual environment first on PATH would be.
        bare = os.path.join(self.work.name, "bare")
        write(os.path.join(bare, "python3"), b'#!/bin/sh\nexec /usr/bin/python3 -S "$@"\n')
        os.chmod(os.path.join(bare, "python3"), stat.S_IRWXU)
        args = ["--source", self.source, "--version", "1.0.1", "--entry-file", "bin/client.dll", "--entry-function",
                "clientMain", "--docroot", self.docroot]
        done = subprocess.run([os.path.join(bare, "python3"), PUBLISH, *args], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn("python3-pefile", done.stderr)
        self.assertIn("/usr/bin/python3", done.stderr)  # the interpreter that lacks it
        # Run as the README runs it, the tool takes Debian's interpreter whatever PATH holds first:
        # pefile is there, and the fixture's launcher is found to be no real executable.
        env = dict(os.environ, PATH=bare + os.pathsep + os.environ["PATH"])
        done = subprocess.run([PUBLISH, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertNotIn("pefile", done.stderr)
        self.assertIn('the launcher "Zindle.exe" is no Windows executable', done.stderr)

    # ---- packages ----

    def test_two_publishes_of_one_source_give_identical_bytes(self):
        dll = min(glob.glob("/usr/lib/gcc/i686-w64-mingw32/*-posix/*.dll"), key=os.path.getsize)
        shutil.copy(dll, os.path.join(self.source, "bin/real.dll"))
        spec = ["--package", "binaries=bin/*,Zindle.exe"]
        first = os.path.join(self.work.name, "first")
        self.assertEqual(self.publish("1.0.1", *spec, docroot=first).returncode, 0)
        # Other times, other modes, one processor instead of two.
        for rel, kind in snapshot(self.source).items():
            os.utime(os.path.join(self.source, rel), (1234567890, 1234567890))
        os.chmod(os.path.join(self.source, "res/readme.txt"), 0o600)
        done = self.publish("1.0.1", *spec, preexec_fn=lambda: os.sched_setaffinity(0, {0}))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(served(self.docroot), served(first))

    def test_an_existing_address_is_reused_only_with_its_digest(self):
        spec = ["--package", "binaries=bin/*,Zindle.exe"]
        self.assertEqual(self.publish("1.0.1", *spec).returncode, 0)
        (binaries, main), _ = self.manifest("1.0.1")
        here = os.path.join(self.docroot, "binaries", binaries["no"], f"binaries_{binaries['no']}.7z")
        elsewhere = os.path.join(self.docroot, "main", main["no"], f"main_{main['no']}.7z")
        for path in (here, here.replace(self.docroot, os.path.join(self.docroot, "component"))):
            shutil.copy(elsewhere, path)  # a sync that put other bytes at a published address
        self.change("second")
        before = snapshot(self.docroot)
        self.assertRefused(self.publish("1.0.2", *spec), 'but the manifest of "1.0.1" says', before)
        # An address no manifest names yet, holding other files than the source's under the same names.
        fresh = os.path.join(self.work.name, "fresh")
        self.assertEqual(self.publish("1.0.1", *spec, docroot=fresh).returncode, 0)
        (binaries, _), _ = self.manifest("1.0.1")
        shutil.rmtree(os.path.join(fresh, "bin"))
        write(os.path.join(self.source, "bin/helper.dll"), b"MZ other helper")
        other = os.path.join(self.work.name, "other-www")
        self.assertEqual(self.publish("1.0.1", *spec, docroot=other).returncode, 0)
        (changed, _), _ = self.manifest("1.0.1", docroot=other)
        target = os.path.join(fresh, "binaries", binaries["no"], f"binaries_{binaries['no']}.7z")
        for path in (target, target.replace(fresh, os.path.join(fresh, "component"))):
            shutil.copy(os.path.join(other, "binaries", changed["no"], f"binaries_{changed['no']}.7z"), path)
        write(os.path.join(self.source, "bin/helper.dll"), b"MZ helper" * 500)
        self.docroot = fresh
        self.assertRefused(self.publish("1.0.1", *spec), "exists with other content", snapshot(fresh))

    # ---- the binaries ----

    @classmethod
    def binaries(cls):
        """Real Windows binaries made at test time, by name; None without the cross compilers."""
        if hasattr(cls, "built"):
            return cls.built
        cls.folder = tempfile.TemporaryDirectory(prefix="publish-binaries-")
        out = cls.folder.name
        sources = {"gui.c": "#include <windows.h>\nint WINAPI WinMain(HINSTANCE a, HINSTANCE b, LPSTR c, int d)"
                            " { return 0; }\n",
                   "console.c": "int main(void) { return 0; }\n",
                   "client.c": "__declspec(dllexport) int clientMain(const unsigned short *line) { return 0; }\n"}
        for name, text in sources.items():
            with open(os.path.join(out, name), "w") as f:
                f.write(text)
        builds = [("gui32.exe", "i686", "gui.c", ["-mwindows"]), ("console32.exe", "i686", "console.c", []),
                  ("gui64.exe", "x86_64", "gui.c", ["-mwindows"]), ("client32.dll", "i686", "client.c", ["-shared"]),
                  ("client64.dll", "x86_64", "client.c", ["-shared"])]
        cls.built = {}
        for name, arch, source, flags in builds:
            compiler = f"{arch}-w64-mingw32-gcc-posix"
            if shutil.which(compiler) is None:
                cls.built = None
                return None
            subprocess.run([compiler, *flags, "-o", os.path.join(out, name), os.path.join(out, source)], check=True)
            cls.built[name] = os.path.join(out, name)
        return cls.built

    def test_the_launcher_and_the_entry_module_are_checked(self):
        built = self.binaries()
        if built is None:
            self.skipTest("no mingw-w64 compilers")
        text = os.path.join(self.work.name, "text.dll")
        write(text, b"not a module\n")
        cases = [  # launcher, entry module, entry function, options, refusal or None
            ("gui32.exe", "client32.dll", "clientMain", [], None),
            ("gui64.exe", "client32.dll", "clientMain", [],
             'launcher "Zindle.exe" is built for IMAGE_FILE_MACHINE_AMD64'),
            ("console32.exe", "client32.dll", "clientMain", [], "is not a Windows GUI executable"),
            ("client32.dll", "client32.dll", "clientMain", [], "is not a Windows GUI executable"),
            ("gui32.exe", text, "clientMain", [], 'entry module "bin/client.dll" is no Windows executable'),
            ("gui32.exe", "client64.dll", "clientMain", [], "is built for IMAGE_FILE_MACHINE_AMD64"),
            ("gui32.exe", "gui32.exe", "clientMain", [], "is not a DLL"),
            ("gui32.exe", "client32.dll", "clientmain", [], 'does not export "clientmain"'),
            ("gui32.exe", "client32.dll", " ", [], "is empty or has blanks"),
            ("gui64.exe", "client64.dll", "clientMain", ["--machine", "amd64"], None),
            ("gui32.exe", "client32.dll", "clientMain", ["--machine", "amd64"], "not a PE32\\+ file for amd64"),
            ("gui64.exe", text, "clientMain", ["--no-binary-check"], None),
        ]
        for i, (launcher, module, function, options, refusal) in enumerate(cases):
            with self.subTest(launcher=launcher, module=module, function=function, options=options):
                shutil.copy(built.get(launcher, launcher), os.path.join(self.source, "Zindle.exe"))
                shutil.copy(built.get(module, module), os.path.join(self.source, "bin/client.dll"))
                docroot = os.path.join(self.work.name, f"www{i}")
                # Run as the README runs it: with Debian's interpreter, which has pefile.
                args = [PUBLISH, "--source", self.source, "--version", "1.0.1", "--entry-file",
                        "bin/client.dll", "--entry-function", function, "--docroot", docroot, *options,
                        "--allow-unsigned"]  # the signature's own cases follow
                done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                if refusal is None:
                    self.assertEqual(done.returncode, 0, done.stderr)
                else:
                    self.assertEqual(done.returncode, 2, done.stderr)
                    self.assertRegex(done.stderr, refusal)
                    self.assertFalse(os.path.exists(docroot))

    def test_the_launcher_must_carry_a_valid_signature(self):
        built = self.binaries()
        if built is None:
            self.skipTest("no mingw-w64 compilers")
        keys = os.path.join(self.work.name, "keys")
        os.makedirs(keys)
        quiet = dict(check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=keys)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
                        "ca.pem", "-days", "2", "-subj", "/CN=publish test CA", "-addext",
                        "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
                       **quiet)
        subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "sign.key", "-out", "sign.csr",
                        "-subj", "/CN=publish test signing"], **quiet)
        write(os.path.join(keys, "sign.ext"), b"keyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
        subprocess.run(["openssl", "x509", "-req", "-in", "sign.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                        "-CAcreateserial", "-days", "2", "-extfile", "sign.ext", "-out", "sign.pem"], **quiet)
        signed = os.path.join(keys, "signed.exe")
        subprocess.run(["osslsigncode", "sign", "-certs", "sign.pem", "-key", "sign.key", "-h", "sha256", "-n",
                        "Zindle", "-in", built["gui32.exe"], "-out", signed], **quiet)
        tampered = os.path.join(keys, "tampered.exe")
        with open(signed, "rb") as f:
            data = bytearray(f.read())
        data[0x400] ^= 0xFF  # in the code, which the signature covers
        write(tampered, bytes(data))
        ca = os.path.join(keys, "ca.pem")
        cases = [  # launcher, options, refusal or None
            (signed, ["--signature-ca", ca], None),
            (built["gui32.exe"], [], "carries no valid Authenticode signature"),
            (signed, [], "carries no valid Authenticode signature"),  # a CA the system does not trust
            (tampered, ["--signature-ca", ca], "carries no valid Authenticode signature"),
            (built["gui32.exe"], ["--allow-unsigned"], None),
        ]
        shutil.copy(built["client32.dll"], os.path.join(self.source, "bin/client.dll"))
        for i, (launcher, options, refusal) in enumerate(cases):
            with self.subTest(launcher=os.path.basename(launcher), options=options):
                shutil.copy(launcher, os.path.join(self.source, "Zindle.exe"))
                docroot = os.path.join(self.work.name, f"www{i}")
                done = subprocess.run([PUBLISH, "--source", self.source, "--version", "1.0.1", "--entry-file",
                                       "bin/client.dll", "--entry-function", "clientMain", "--docroot", docroot,
                                       *options], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                if refusal is None:
                    self.assertEqual(done.returncode, 0, done.stderr)
                else:
                    self.assertEqual(done.returncode, 2, done.stderr)
                    self.assertIn(refusal, done.stderr)
                    self.assertIn("--allow-unsigned", done.stderr)
                    self.assertFalse(os.path.exists(docroot))

    # ---- verify ----

    def test_verify_passes_a_published_tree_and_finds_planted_faults(self):
        spec = ["--package", "binaries=bin/*,Zindle.exe"]
        self.assertEqual(self.publish("1.0.1", *spec).returncode, 0)
        self.change("second")
        self.assertEqual(self.publish("1.0.2", *spec).returncode, 0)
        done = self.tool("verify", self.docroot)
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertIn("verify: no faults", done.stdout)
        (_, main), _ = self.manifest("1.0.2")
        package = f"main/{main['no']}/main_{main['no']}.7z"

        def append(rel):
            with open(rel, "ab") as f:
                f.write(b"x")

        faults = [  # what is planted, how, what verify reports
            ("missing package", lambda d: os.remove(os.path.join(d, package)), "No such file"),
            ("wrong digest", lambda d: append(os.path.join(d, "component", package)),
             f"has MD5 [0-9a-f]{{32}}, the manifest says {main['hash']}"),
            ("unreadable file", lambda d: os.chmod(os.path.join(d, "bin/manifest/1.0.1.xml"), 0o600),
             "1.0.1.xml is not readable for everyone"),
            ("untraversable folder", lambda d: os.chmod(os.path.join(d, "component"), 0o750),
             "component is not readable and traversable for everyone"),
            ("prefetch trap", lambda d: self.tool("promote", "--docroot", d, "1.0.1"),
             'prefetch trap: updating clients take "1.0.1", not the expected "1.0.2"'),
            ("cut list", lambda d: os.truncate(os.path.join(d, "bin/versions.xml"), 80), "does not parse"),
            ("missing manifest", lambda d: os.remove(os.path.join(d, "bin/manifest/1.0.1.xml")),
             'manifest of "1.0.1": .*No such file'),
            ("versions one folder apart", lambda d: replace_in(os.path.join(d, "bin/versions.xml"), "</Versions>",
                                                               '<Version version="1.0.1"/></Versions>'),
             'versions "1.0.1" and "1.0.1" are one folder'),
        ]
        for i, (name, plant, report) in enumerate(faults):
            with self.subTest(fault=name):
                copy = os.path.join(self.work.name, f"planted{i}")
                shutil.copytree(self.docroot, copy)
                plant(copy)
                done = self.tool("verify", copy)
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertRegex(done.stdout, "FAULT .*" + report)
        # One version alone: the other's faults do not count, a version that is not listed does.
        copy = os.path.join(self.work.name, "planted0")  # 1.0.2's package is missing there
        self.assertEqual(self.tool("verify", copy, "--only", "1.0.1").returncode, 0)
        self.assertEqual(self.tool("verify", copy, "--only", "1.0.2").returncode, 1)
        done = self.tool("verify", self.docroot, "--only", "9.9")
        self.assertEqual(done.returncode, 1)
        self.assertIn('FAULT version "9.9" is not listed', done.stdout)
        # The publisher says where clients must go: then the mark is no trap.
        self.assertEqual(self.tool("promote", "--docroot", self.docroot, "1.0.1").returncode, 0)
        self.assertEqual(self.tool("verify", self.docroot, "--expect", "1.0.1").returncode, 0)

    # ---- the signed channel ----

    def test_signing_keys_sign_every_change_and_verify_checks_the_signatures(self):
        signing_tool = os.path.join(os.path.dirname(PUBLISH), "signing.py")
        keys = {}
        for name in ("old", "new"):
            private = os.path.join(self.work.name, name + ".pem")
            done = subprocess.run([sys.executable, signing_tool, "keygen", private], check=True,
                                  stdout=subprocess.PIPE, text=True)
            write(private + ".pub", done.stdout.encode("ascii"))
            keys[name] = private
        spec = ["--package", "binaries=bin/*,Zindle.exe"]

        def verify(key, docroot=None, *extra):
            return self.tool("verify", docroot or self.docroot, "--public-key", keys[key] + ".pub", *extra)

        self.assertEqual(self.publish("1.0.1", *spec, "--signing-key", keys["old"]).returncode, 0)
        packages, _ = self.manifest("1.0.1")
        self.assertTrue(all(set(p) == {"name", "version", "no", "hash", "sha256", "size"} for p in packages))
        done = verify("old")
        self.assertEqual(done.returncode, 0, done.stdout)
        done = verify("new", None, "--json")
        self.assertEqual(done.returncode, 1, done.stdout)
        faults = json.loads(done.stdout)["faults"]
        self.assertEqual(len(faults), 2, faults)  # the list and the manifest
        self.assertTrue(all("verifies under the public keys" in f for f in faults), faults)
        # Rotation: both keys sign the next publish, the new one alone an edit of the list.
        self.change("second")
        done = self.publish("1.0.2", *spec, "--signing-key", keys["old"], "--signing-key", keys["new"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(verify("old").returncode, 0)
        for command in (["promote", "1.0.2"], ["demote", "1.0.2"], ["order", "1.0.1"]):
            done = self.tool(command[0], "--docroot", self.docroot, *command[1:], "--signing-key", keys["new"])
            self.assertEqual(done.returncode, 0, done.stderr)
            done = verify("new")
            self.assertEqual(done.returncode, 0, done.stdout)
            self.assertEqual(verify("old").returncode, 1)
        # A key that cannot be used refuses before anything changes.
        before = served(self.docroot)
        done = self.tool("promote", "--docroot", self.docroot, "1.0.1", "--signing-key", keys["new"] + ".pub")
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn("--signing-key", done.stderr)
        self.assertEqual(served(self.docroot), before)

        (_, main), _ = self.manifest("1.0.2")
        package = f"main/{main['no']}/main_{main['no']}.7z"
        faults = [  # what is planted, what verify --public-key reports
            ("package changed", lambda d: write(os.path.join(d, package), b"other bytes"),
             f"{package} has SHA-256 [0-9a-f]{{64}} and 11 bytes, the manifest says {main['sha256']}"),
            ("signature missing", lambda d: os.remove(os.path.join(d, "bin/manifest/1.0.1.xml.sig")),
             'manifest of "1.0.1": no signature file'),
            ("list changed", lambda d: replace_in(os.path.join(d, "bin/versions.xml"), "1.0.1", "1.0.9"),
             "version list: no line of versions.xml.sig verifies"),
        ]
        for i, (name, plant, report) in enumerate(faults):
            with self.subTest(fault=name):
                copy = os.path.join(self.work.name, f"signed{i}")
                shutil.copytree(self.docroot, copy)
                plant(copy)
                done = verify("new", copy)
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertRegex(done.stdout, "FAULT .*" + report)

        # Signing that fails after the commit: the change is made, exit 3, and the message says what failed.
        (old_main, *_), _ = self.manifest("1.0.1")
        for path in glob.glob(os.path.join(self.docroot, "*", old_main["name"], old_main["no"], "*.7z")) + \
                glob.glob(os.path.join(self.docroot, old_main["name"], old_main["no"], "*.7z")):
            os.remove(path)
        done = self.tool("promote", "--docroot", self.docroot, "1.0.1", "--signing-key", keys["new"])
        self.assertEqual(done.returncode, 3, done.stderr)
        self.assertIn("the change is made", done.stderr)
        self.assertIn("signing the site failed", done.stderr)
        self.assertEqual(self.listed()[0], ("1.0.1", "true"))

    def test_help(self):
        done = subprocess.run([sys.executable, PUBLISH, "--help"], stdout=subprocess.PIPE, text=True)
        self.assertEqual(done.returncode, 0)
        for option in ["--source", "--version", "--entry-file", "--entry-function", "--docroot", "--package",
                       "--prefetch"]:
            self.assertIn(option, done.stdout)


if __name__ == "__main__":
    PUBLISH = os.path.abspath(sys.argv.pop(1))
    unittest.main()
