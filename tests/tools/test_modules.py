#!/usr/bin/env python3
"""Tests of the publishing tool's modules on their own (tools/zindle_publish): the name rules and
their lengths, the patterns, the dictionaries 7-Zip lists, the levels of packages, the documents
and which version clients take. test_publish.py runs the command as a whole.

usage: test_modules.py PATH_TO_PUBLISH [unittest options]
"""

import os
import sys
import tempfile
import unittest

names = archives = documents = sources = common = signed = None


class NamesTest(unittest.TestCase):
    def test_patterns_match_within_folders_and_double_stars_across(self):
        cases = [  # pattern, path, matches
            ("*.dll", "a.dll", True), ("*.dll", "bin/a.dll", False), ("bin/*", "bin/a.dll", True),
            ("bin/*", "bin/x/a.dll", False), ("**/*.dll", "a.dll", True), ("**/*.dll", "x/y/a.dll", True),
            ("plugins/**", "plugins/a/b.txt", True), ("plugins/**", "plugin/a", False),
            ("?.txt", "a.txt", True), ("?.txt", "ab.txt", False), ("[ab].txt", "b.txt", True),
            ("[!ab].txt", "b.txt", False), ("[!ab].txt", "c.txt", True), ("Qt5*.dll", "qt5core.dll", False),
            ("a[.txt", "a[.txt", True), ("图片/*", "图片/背景.bmp", True),
        ]
        for pattern, path, matches in cases:
            with self.subTest(pattern=pattern, path=path):
                self.assertEqual(names.pattern_regex(pattern).match(path) is not None, matches)

    def test_segments_safe_on_windows(self):
        for text, safe in [("1.0.2", True), ("数据 包%1", True), ("", False), ("..", False), ("a/b", False),
                           ("CON", False), ("con.txt", False), ("a.", False), ("a ", False), ("a\x01", False),
                           ("a?b", False), ("CONSOLE", True)]:
            with self.subTest(text=text):
                self.assertEqual(names.is_safe_segment(text), safe)
        self.assertEqual(names.root_name_clash("Zindle.EXE.pending"), "zindle.exe")
        self.assertIsNone(names.root_name_clash("zindle"))

    def test_name_lengths_fit_the_longest_file_the_tool_writes(self):
        longest = names.NAME_MAX - names.VERSION_NAME_EXTRA
        names.check_name_length("version", "v" * longest, names.VERSION_NAME_EXTRA)
        with self.assertRaises(common.PublishError):
            names.check_name_length("version", "v" * (longest + 1), names.VERSION_NAME_EXTRA)
        with self.assertRaises(common.PublishError):  # bytes of UTF-8, not characters
            names.check_name_length("version", "版" * (longest // 3 + 1), names.VERSION_NAME_EXTRA)
        # The temporary name of the manifest is the longest: ".<version>.xml.publishing-" and 8 more.
        self.assertEqual(len(("." + "v" * longest + ".xml" + common.TEMPORARY_MARK + "12345678").encode()),
                         names.NAME_MAX)
        self.assertEqual(names.windows_length("a😀"), 3)  # UTF-16 units, as Windows counts a path


class ArchivesTest(unittest.TestCase):
    def test_dictionaries_as_7zip_lists_them(self):
        for method, size in [("LZMA2:24", 16 << 20), ("LZMA2:20", 1 << 20), ("LZMA2:3m", 3 << 20),
                             ("LZMA2:1536k", 1536 << 10), ("LZMA:d=32m", None), ("BCJ", None), ("Copy", None),
                             ("PPMD:o6:mem24", None)]:
            with self.subTest(method=method):
                self.assertEqual(archives.dictionary_size(method), size)

    def test_levels_stay_within_the_documented_dictionary(self):
        self.assertEqual(sorted(archives.DICTIONARIES), list(range(1, 10)))
        for level, text in archives.DICTIONARIES.items():
            self.assertLessEqual(archives.dictionary_size("LZMA2:" + text), archives.MAX_DICTIONARY, level)


class SourcesTest(unittest.TestCase):
    def test_package_levels(self):
        self.assertEqual(sources.parse_package_levels(["media=0"], ["main", "media"], 7), {"main": 7, "media": 0})
        for spec in ["other=1", "media=10", "media", "media=x"]:
            with self.subTest(spec=spec), self.assertRaises(common.PublishError):
                sources.parse_package_levels([spec], ["main", "media"], 7)

    def test_package_names_differing_in_case(self):
        for specs, rest in [(["Main=bin/*"], "main"), (["a=x", "A=y"], "main"), (["bin=x"], "BIN")]:
            with self.subTest(specs=specs, rest=rest), self.assertRaisesRegex(common.PublishError, "only in case"):
                sources.parse_groups(specs, rest)
        self.assertEqual([n for n, _ in sources.parse_groups(["main=bin/*"], "main")], ["main"])


class DocumentsTest(unittest.TestCase):
    def test_which_version_clients_take(self):
        cases = [  # list, update target, new installations try
            ([], None, []),
            ([("a", None), ("b", None)], "a", ["a"]),
            ([("a", None), ("b", "true")], "b", ["b", "a"]),
            ([("a", "TRUE"), ("b", "1")], "a", ["a"]),  # only "true" exactly is a mark
        ]
        for entries, target, candidates in cases:
            with self.subTest(entries=entries):
                self.assertEqual(documents.update_target(entries), target)
                self.assertEqual(documents.install_candidates(entries), candidates)
                self.assertEqual(documents.target_warning(entries) is not None,
                                 bool(entries) and target != entries[0][0])

    def test_documents_read_back_as_written(self):
        packages = [{"name": "数据", "version": "0123456789abcdef", "no": "0123456789abcdef", "hash": "0" * 32}]
        text = documents.manifest_text(packages, "bin/client.dll", "clientMain")
        self.assertEqual(documents.parse_manifest(text.encode()), (packages, "bin/client.dll", "clientMain"))
        self.assertIn('<Version version="a &amp; b" prefetch="true"/>',
                      documents.version_list_text([("a & b", "true"), ("c", None)]))


class SignedTest(unittest.TestCase):
    def test_the_list_verifies_old_and_new_across_its_replace(self):
        """Before the list is replaced, its .sig holds lines for the new list ahead of the old ones: a
        client with keys verifies whichever list it reads, and after the commit the old lines go."""
        from cryptography.hazmat.primitives.asymmetric import ec
        sign = signed.signing
        key = ec.generate_private_key(ec.SECP256R1())
        public = [key.public_key()]
        with tempfile.TemporaryDirectory() as docroot:
            path = os.path.join(docroot, "bin", "versions.xml")
            os.makedirs(os.path.dirname(path))
            old_list = documents.version_list_text([("1.0", None)]).encode()
            new_list = documents.version_list_text([("1.1", None), ("1.0", None)]).encode()
            with open(path, "wb") as f:
                f.write(old_list)
            sign.publish_signed(path, old_list, [key], 100)
            staged = os.path.join(docroot, "new.xml")
            with open(staged, "wb") as f:
                f.write(new_list)
            signed.before_commit([key], path, staged)
            with open(path + ".sig", "rb") as f:
                both = f.read()
            self.assertEqual(both.count(b"\n"), 2)
            self.assertEqual(sign.verified_time(public, old_list, both), 100)
            self.assertIsNotNone(sign.verified_time(public, new_list, both))
            os.replace(staged, path)  # the commit
            signed.after_commit([key], docroot)
            with open(path + ".sig", "rb") as f:
                after = f.read()
            self.assertEqual(after.count(b"\n"), 1)
            self.assertIsNone(sign.verified_time(public, old_list, after))
            self.assertIsNotNone(sign.verified_time(public, new_list, after))
        self.assertEqual(signed.load_keys([]), [])
        with self.assertRaises(common.PublishError):
            signed.load_keys([os.devnull])


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(sys.argv.pop(1))))
    from zindle_publish import archives, common, documents, names, signed, sources  # noqa: F811
    unittest.main()
