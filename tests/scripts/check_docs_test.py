#!/usr/bin/env python3
"""Tests of scripts/check-docs on a small fixture tree: a document that matches its tree passes; a
fuzz target, a benchmark or a rule added to the tree without the document following, a product
file the document does not name, a file it names that is gone and a script it does not name each
fail; --write brings the generated parts back to the tree. scripts/lint runs it.

Usage: check_docs_test.py [CHECKER]"""
import os
import subprocess
import sys
import tempfile
import unittest

from fixture_tree import make_tree

CHECKER = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else
                          os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "check-docs"))
PRODUCT = ["platform", "codec", "net", "engine", "ui", "app"]

TREE = {
    "fuzz/CMakeLists.txt": "zindle_fuzz(alpha LIBS engine)\nzindle_fuzz(beta LIBS net)\n",
    "bench/speed_benchmark.py": '"""Speed benchmark: ours against theirs,\nin one run.\n\nMore."""\n',
    "scripts/build": "#!/bin/sh\n",
    **{f"{m}/layer.rules": f"[{m}]\ninclude platform\n[tests/{m}]\n" for m in PRODUCT},
    **{f"{m}/{m}_part.h": "" for m in PRODUCT},
    "engine/extra.cpp": "",
}
DOC = "# Map\n\n<!-- generated: layers -->\n<!-- end generated -->\n\n## What each folder owns\n\n" + \
      "".join(f"**{m}/**\n- `{m}_part.h`: a part.\n\n" for m in PRODUCT if m != "engine") + \
      "**engine/**\n- `engine_part.h`, `extra.cpp`: parts.\n\n## Tests\n\n`scripts/build` builds.\n" + \
      "<!-- generated: fuzz-targets -->\n<!-- end generated -->\n" + \
      "<!-- generated: benchmarks -->\n<!-- end generated -->\n"


def run(files, *options):
    """(exit status, report, document afterwards) of check-docs over a tree made of files."""
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, files)
        done = subprocess.run([sys.executable, CHECKER, *options, root], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
        with open(os.path.join(root, "docs/architecture.md"), encoding="utf-8") as f:
            return done.returncode, done.stderr, f.read()


def written_doc(files):
    """The document as --write leaves it for files."""
    code, report, doc = run(files, "--write")
    assert code == 0, report
    return doc


class CheckDocsTest(unittest.TestCase):
    def test_write_makes_the_generated_parts_and_then_the_check_passes(self):
        doc = written_doc({**TREE, "docs/architecture.md": DOC})
        self.assertIn("`alpha`, `beta`", doc)
        self.assertIn("- `bench/speed_benchmark.py`: Speed benchmark: ours against theirs, in one run.", doc)
        self.assertIn("| `engine/` | `platform` |", doc)
        self.assertEqual(run({**TREE, "docs/architecture.md": doc})[:2], (0, ""))

    def test_each_drift_fails(self):
        doc = written_doc({**TREE, "docs/architecture.md": DOC})
        drifts = [
            ("a new fuzz target", {"fuzz/CMakeLists.txt": TREE["fuzz/CMakeLists.txt"] + "zindle_fuzz(gamma)\n"},
             "the generated part 'fuzz-targets' differs from the tree"),
            ("a new benchmark", {"bench/size_benchmark.py": '"""Size."""\n'},
             "the generated part 'benchmarks' differs from the tree"),
            ("a changed rule", {"ui/layer.rules": "[ui]\ninclude platform codec\n[tests/ui]\n"},
             "the generated part 'layers' differs from the tree"),
            ("a product file the document does not name", {"net/new_part.cpp": ""},
             "**net/** does not name net/new_part.cpp"),
            ("a script the document does not name", {"scripts/release": "#!/bin/sh\n"},
             "names no scripts/release"),
            ("a named file that is gone", {"docs/architecture.md": doc.replace("`extra.cpp`", "`gone.cpp`")},
             "**engine/** names engine/gone.cpp, which does not exist"),
        ]
        for what, changes, expected in drifts:
            with self.subTest(what):
                code, report, _ = run({**TREE, "docs/architecture.md": doc, **changes})
                self.assertEqual(code, 1, report)
                self.assertIn(expected, report)


if __name__ == "__main__":
    unittest.main()
