#!/usr/bin/env python3
"""Tests of tools/signing.py on the host: its signatures verify with the openssl CLI as well as
with itself (the client's format: the time, LF, the body; r || s in hex), a changed byte, another
key or a changed time fail, a signed site gets every package's SHA-256 and size, and a document is
never left without a line for it in the .sig beside it while it is replaced.

Usage: test_signing.py PATH-TO-tools/signing.py"""
import hashlib
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

spec = importlib.util.spec_from_file_location("signing", sys.argv.pop(1))
signing = importlib.util.module_from_spec(spec)
spec.loader.exec_module(signing)


class Signing(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = self.folder.name
        self.key = signing.keygen(os.path.join(self.dir, "key.pem"))
        self.other = signing.keygen(os.path.join(self.dir, "other.pem"))

    def tearDown(self):
        self.folder.cleanup()

    def test_private_key_file_is_private(self):
        self.assertEqual(os.stat(os.path.join(self.dir, "key.pem")).st_mode & 0o777, 0o600)
        with self.assertRaises(FileExistsError):
            signing.keygen(os.path.join(self.dir, "key.pem"))  # never overwrites a key

    def test_line_format_and_verdicts(self):
        body = b"<Versions><Version version=\"1\"/></Versions>\n"
        line = signing.signature_line(self.key, 1234, body)
        key_id, time, signature = line.split(" ")
        self.assertEqual(key_id, hashlib.sha256(signing.public_point(self.key.public_key())).hexdigest()[:8])
        self.assertEqual(time, "1234")
        self.assertRegex(signature, "^[0-9a-f]{128}$")
        file = signing.signature_file([line])
        public = [self.key.public_key()]
        self.assertEqual(signing.verified_time(public, body, file), 1234)
        self.assertIsNone(signing.verified_time(public, body + b" ", file))
        self.assertIsNone(signing.verified_time([self.other.public_key()], body, file))
        self.assertIsNone(signing.verified_time(public, body, file.replace(b" 1234 ", b" 1235 ")))
        self.assertIsNone(signing.verified_time(public, body, file.replace(b" 1234 ", b" 01234 ")))
        newer = signing.signature_file([line, signing.signature_line(self.key, 2000, body)])
        self.assertEqual(signing.verified_time(public, body, newer), 2000)

    def test_openssl_cli_verifies_the_signed_message(self):
        body = b"any document \x00\xff bytes"
        line = signing.signature_line(self.key, 77, body)
        raw = bytes.fromhex(line.split(" ")[2])
        der = signing.encode_dss_signature(int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big"))
        paths = {name: os.path.join(self.dir, name) for name in ("msg", "sig", "pub.pem")}
        with open(paths["msg"], "wb") as f:
            f.write(b"77\n" + body)
        with open(paths["sig"], "wb") as f:
            f.write(der)
        subprocess.run(["openssl", "pkey", "-in", os.path.join(self.dir, "key.pem"), "-pubout", "-out",
                        paths["pub.pem"]], check=True)
        verify = ["openssl", "dgst", "-sha256", "-verify", paths["pub.pem"], "-signature", paths["sig"],
                  paths["msg"]]
        self.assertEqual(subprocess.run(verify, capture_output=True).returncode, 0)
        with open(paths["msg"], "ab") as f:
            f.write(b"!")
        self.assertNotEqual(subprocess.run(verify, capture_output=True).returncode, 0)

    def make_site(self):
        site = os.path.join(self.dir, "site")
        package = os.path.join(site, "component", "main", "abc", "main_abc.7z")
        os.makedirs(os.path.dirname(package))
        os.makedirs(os.path.join(site, "bin", "manifest"))
        content = os.urandom(3000)
        with open(package, "wb") as f:
            f.write(content)
        md5 = hashlib.md5(content).hexdigest()
        with open(os.path.join(site, "bin", "manifest", "1.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Manifest>\n'
                    f'  <Package name="main" version="v" no="abc" hash="{md5}"/>\n'
                    '  <Entry file="client.dll" function="f"/>\n</Manifest>\n')
        with open(os.path.join(site, "bin", "versions.xml"), "w") as f:
            f.write('<Versions>\n  <Version version="1"/>\n</Versions>\n')
        return site, content

    def test_sign_site_adds_strong_digests_and_signs_every_document(self):
        site, content = self.make_site()
        signing.sign_site(site, [self.key], 500)
        manifest_path = os.path.join(site, "bin", "manifest", "1.xml")
        with open(manifest_path, "rb") as f:
            manifest = f.read()
        package = next(ElementTree.fromstring(manifest).iter("Package")).attrib
        self.assertEqual(package["sha256"], hashlib.sha256(content).hexdigest())
        self.assertEqual(package["size"], str(len(content)))
        self.assertEqual(package["hash"], hashlib.md5(content).hexdigest())
        for path in (manifest_path, os.path.join(site, "bin", "versions.xml")):
            with open(path, "rb") as f, open(path + ".sig", "rb") as s:
                self.assertEqual(signing.verified_time([self.key.public_key()], f.read(), s.read()), 500)
        # Signing again (a later time, a rotation to two keys) keeps the documents and re-signs.
        signing.sign_site(site, [self.key, self.other], 600)
        with open(manifest_path, "rb") as f:
            self.assertEqual(f.read(), manifest)
        with open(manifest_path + ".sig", "rb") as s:
            self.assertEqual(s.read().count(b"\n"), 2)

    def test_a_replaced_document_always_has_its_line_beside_it(self):
        site, _ = self.make_site()
        path = os.path.join(site, "bin", "versions.xml")
        signing.sign_site(site, [self.key], 500)
        new = b'<Versions>\n  <Version version="2"/>\n</Versions>\n'
        states = []
        original = signing.write_durably

        def record(target, data):
            original(target, data)
            with open(path, "rb") as f, open(path + ".sig", "rb") as s:
                states.append(signing.verified_time([self.key.public_key()], f.read(), s.read()))

        signing.write_durably = record
        try:
            signing.publish_signed(path, new, [self.key], 700)
        finally:
            signing.write_durably = original
        self.assertEqual(states, [500, 700, 700])  # old list + both lines, new list, new line only
        with open(path + ".sig", "rb") as s:
            self.assertEqual(s.read().count(b"\n"), 1)


if __name__ == "__main__":
    unittest.main()
