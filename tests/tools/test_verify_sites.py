#!/usr/bin/env python3
"""publish verify against the loopback servers, as clients fetch: the fixture versions that
publish_clients.sh put up ("install-site", with names that only travel percent-encoded) pass over
HTTPS and plain HTTP, and copies of that site with one planted fault each fail, naming the fault.

usage: test_verify_sites.py PATH_TO_PUBLISH [unittest options]   (ZINDLE_TEST_STATE must be set)
"""

import os
import shutil
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ElementTree

PUBLISH = None


def servers_env():
    values = {}
    with open(os.path.join(os.environ["ZINDLE_TEST_STATE"], "servers.env"), encoding="utf-8") as f:
        for line in f:
            key, sep, value = line.strip().partition("=")
            if sep:
                values[key] = value
    return values


class VerifySitesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        env = servers_env()
        cls.https, cls.http = env["ZINDLE_UPDATE_URL"], env["ZINDLE_COMPONENT_URL"]
        cls.www = env["ZINDLE_TEST_WWW_UNIX"]
        cls.cacert = os.path.join(os.environ["ZINDLE_TEST_STATE"], "servers", "ca.crt")

    def verify(self, site, *extra):
        args = [sys.executable, PUBLISH, "verify", f"{self.https}/{site}", "--component-url", f"{self.http}/{site}",
                "--cacert", self.cacert, *extra]
        return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_the_fixture_versions_pass(self):
        done = self.verify("install-site")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("checked 4 versions", done.stdout)
        self.assertIn("verify: no faults", done.stdout)

    def test_planted_faults_fail(self):
        original = os.path.join(self.www, "install-site")
        tree = ElementTree.parse(os.path.join(original, "bin/manifest/1.0.2.xml"))
        runtime = next(p.attrib for p in tree.iter("Package") if p.get("name") == "runtime")
        package = f"runtime/{runtime['no']}/runtime_{runtime['no']}.7z"

        def append(path):
            with open(path, "ab") as f:
                f.write(b"x")

        faults = [  # what is planted, how, what verify reports
            ("missing package", lambda d: os.remove(os.path.join(d, package)), f"{package}: HTTP 404"),
            ("wrong digest", lambda d: append(os.path.join(d, "component", package)),
             f"has MD5 [0-9a-f]{{32}}, the manifest says {runtime['hash']}"),
            ("missing manifest", lambda d: os.remove(os.path.join(d, "bin/manifest/1.0.1.xml")),
             'manifest of "1.0.1": .*HTTP 404'),
            ("prefetch trap", lambda d: subprocess.run([sys.executable, PUBLISH, "promote", "--docroot", d, "big"],
                                                       check=True, stdout=subprocess.DEVNULL),
             'prefetch trap: updating clients take "big", not the expected "1.0.2"'),
        ]
        for name, plant, report in faults:
            with self.subTest(fault=name):
                site = f"verify-site-{os.getpid()}-{name.replace(' ', '-')}"
                copy = os.path.join(self.www, site)
                shutil.rmtree(copy, ignore_errors=True)
                shutil.copytree(original, copy)
                self.addCleanup(shutil.rmtree, copy, True)
                self.assertEqual(self.verify(site).returncode, 0)
                plant(copy)
                done = self.verify(site)
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertRegex(done.stdout, "FAULT .*" + report)

    def test_a_transfer_that_breaks_off_fails(self):
        # The servers send a "truncated_" package's full length, then half of it, from the first source.
        source = os.path.join(os.environ["ZINDLE_TEST_STATE"], f"verify-source-{os.getpid()}")
        shutil.rmtree(source, ignore_errors=True)
        os.makedirs(source)
        self.addCleanup(shutil.rmtree, source, True)
        with open(os.path.join(source, "client.dll"), "wb") as f:
            f.write(os.urandom(1 << 20))
        site = f"verify-site-{os.getpid()}-truncated"
        copy = os.path.join(self.www, site)
        shutil.rmtree(copy, ignore_errors=True)
        self.addCleanup(shutil.rmtree, copy, True)
        subprocess.run([sys.executable, PUBLISH, "--source", source, "--version", "1.0.1", "--entry-file", "client.dll",
                        "--entry-function", "f", "--docroot", copy, "--no-binary-check", "--level", "1",
                        "--rest", "truncated_h24verify"], check=True, stdout=subprocess.DEVNULL)
        done = self.verify(site)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertRegex(done.stdout, "FAULT .*component/truncated_h24verify/.*: (the transfer broke off|announces "
                         r"\d+ bytes and sends \d+)")
        self.assertEqual(done.stdout.count("FAULT"), 1, done.stdout)  # the second source serves it whole

    def test_an_unreadable_file_fails(self):
        site = f"verify-site-{os.getpid()}-unreadable"
        copy = os.path.join(self.www, site)
        shutil.copytree(os.path.join(self.www, "install-site"), copy)
        self.addCleanup(shutil.rmtree, copy, True)
        os.chmod(os.path.join(copy, "bin/versions.xml"), 0o640)
        # A web server running as another user answers 403; the test servers run as root when the
        # tests do, so the folder is checked as well, by its modes.
        done = self.verify(site)
        if os.getuid() != 0:
            self.assertEqual(done.returncode, 1, done.stdout)
            self.assertIn("HTTP 403", done.stdout)
        done = subprocess.run([sys.executable, PUBLISH, "verify", copy], stdout=subprocess.PIPE, text=True)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn("versions.xml is not readable for everyone", done.stdout)


if __name__ == "__main__":
    PUBLISH = os.path.abspath(sys.argv.pop(1))
    unittest.main()
