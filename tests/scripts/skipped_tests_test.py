#!/usr/bin/env python3
"""Tests of scripts/skipped-tests on a small ctest log: a skipped GoogleTest case with its message,
Python unittest cases skipped by name and by number, and a part of an e2e scenario that could not
be checked are each listed under their ctest test; passing cases, and a scenario line that only
mentions the word, are not. scripts/lint runs it.

Usage: skipped_tests_test.py [SCRIPT]"""
import importlib.machinery
import os
import sys
import types
import unittest

SCRIPT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else
                         os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "skipped-tests"))

LOG = """\
1/4 Testing: app_file_verbs_tests
[ RUN      ] CreateDirectoryVerb.Passes
[       OK ] CreateDirectoryVerb.Passes (3 ms)
[ RUN      ] CreateDirectoryVerb.ReadsTheAcl
Z:/src/file_verbs_test.cpp:120: Skipped
no security descriptors here
[  SKIPPED ] CreateDirectoryVerb.ReadsTheAcl (5 ms)
2/4 Testing: publish_tool_test
test_branch_filter (test_publish.PublishTest) ... skipped 'no 32-bit DLL'
test_other (test_publish.PublishTest) ... ok
3/4 Testing: release_test
OK (skipped=2)
4/4 Testing: e2e_visible
ok: install page: background colour
note: the word skipped: in a note is not a skip
skipped: a Chinese folder typed into the path box: the typed Chinese did not reach the edit control ('Z:\\\\x')
ok: visible install: exit code
"""


def load():
    """scripts/skipped-tests as a module (its name has no .py)."""
    module = types.ModuleType("skipped_tests")
    importlib.machinery.SourceFileLoader("skipped_tests", SCRIPT).exec_module(module)
    return module


class SkippedTests(unittest.TestCase):
    def test_every_kind_of_skip_is_listed_under_its_test(self):
        found = load().skipped(LOG.splitlines(keepends=True))
        self.assertEqual(found, [
            ("app_file_verbs_tests", "CreateDirectoryVerb.ReadsTheAcl", "no security descriptors here"),
            ("publish_tool_test", "test_publish.PublishTest.test_branch_filter", "no 32-bit DLL"),
            ("release_test", "2 unittest case(s)", "run the script with -v for their names"),
            ("e2e_visible", "a Chinese folder typed into the path box",
             "the typed Chinese did not reach the edit control ('Z:\\\\x')"),
        ])


if __name__ == "__main__":
    unittest.main()
