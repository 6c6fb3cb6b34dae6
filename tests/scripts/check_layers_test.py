#!/usr/bin/env python3
"""Tests of scripts/check-layers on small fixture trees: a tree that keeps its rules passes, and each
kind of breach planted into it (the repository root as an include path, an include of a higher layer in either form, a forbidden sibling, a
Win32 header outside *_win.cpp, a private header from outside, a forbidden link, a test including
code its block does not allow, a file without a test of its name, a stale allowance) fails with a
line naming the file and the rule. scripts/lint runs it before it runs the checker on the tree.

Usage: check_layers_test.py [CHECKER]"""
import os
import subprocess
import sys
import tempfile
import unittest

from fixture_tree import make_tree

CHECKER = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else
                          os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "check-layers"))

RULES = {
    "platform/layer.rules": "[platform]\nwin32 anywhere\n[tests/platform]\ninclude tests/support\n",
    "codec/layer.rules": "[codec]\nwin32 *_win.cpp\n[tests/codec]\n",
    "net/layer.rules": "[net]\ninclude platform\nwin32 *_win.cpp\n[tests/net]\ninclude platform\n",
    "engine/layer.rules": "[engine]\ninclude net codec platform\nwin32 *_win.cpp\n"
                          "[tests/engine]\ninclude net codec platform tests/support\nprivate engine\n",
    "ui/layer.rules": "[ui]\ninclude platform codec\nwin32 anywhere\n[tests/ui]\ninclude platform codec\n",
    "app/layer.rules": "[app]\ninclude ui engine net codec platform\nwin32 anywhere\n"
                       "[tests/app]\ninclude ui engine net codec platform\n",
    "tests/support/layer.rules": "[tests/support]\ninclude platform\n",
}

GUARD = '#ifndef ZINDLE_PRIVATE_ENGINE\n#error "engine/inner_p.h is private to engine/"\n#endif\n'

# A tree that holds to the rules above: every folder uses what it may, each file has its test.
CLEAN = {
    "platform/p.h": "#pragma once\n#include <windows.h>\n",
    "platform/p.cpp": '#include "platform/p.h"\n',
    "platform/CMakeLists.txt": "zindle_add_module(platform p.cpp DEPENDS zindle::qt)\n",
    "codec/c.h": "#pragma once\n#include <cstdint>\n",
    "codec/c.cpp": '#include "codec/c.h"\n',
    "codec/c_win.cpp": "#include <windows.h>\n",
    "codec/CMakeLists.txt": "zindle_add_module(codec c.cpp DEPENDS zindle::qt)\n",
    "net/n.h": '#pragma once\n#include "platform/p.h"\n',
    "net/n.cpp": '#include "net/n.h"\n',
    "net/n_win.cpp": "#include <winhttp.h>\n",
    "net/CMakeLists.txt": "zindle_add_module(net n.cpp DEPENDS platform zindle::curl winhttp)\n",
    "engine/e.h": '#pragma once\n#include "net/n.h"\n#include <codec/c.h>\n',
    "engine/e.cpp": '#include "engine/e.h"\n#include "engine/inner_p.h"\n',
    "engine/inner_p.h": "#pragma once\n" + GUARD,
    "engine/CMakeLists.txt": "zindle_add_module(engine e.cpp DEPENDS net codec)\n",
    "ui/u.h": '#pragma once\n#include "platform/p.h"\n',
    "ui/u.cpp": '#include "ui/u.h"\n#include "codec/c.h"\n#include <shobjidl.h>\n',
    "ui/CMakeLists.txt": "zindle_add_module(ui u.cpp DEPENDS codec platform)\n",
    "app/a.h": "#pragma once\n",
    "app/a.cpp": '#include "engine/e.h"\n#include "ui/u.h"\n',
    "app/CMakeLists.txt": "zindle_add_module(app a.cpp DEPENDS ui engine)\n",
    "tests/support/files.h": '#pragma once\n#include "platform/p.h"\n',
    "tests/support/CMakeLists.txt": "add_library(zindle_test_support STATIC files.cpp)\n"
                                    "target_link_libraries(zindle_test_support PUBLIC platform)\n",
    "tests/platform/p_test.cpp": '#include "platform/p.h"\n#include "support/files.h"\n',
    "tests/platform/CMakeLists.txt": "zindle_add_gtest(p_test SOURCES p_test.cpp LIBS platform zindle_test_support)\n",
    "tests/codec/c_test.cpp": '#include "codec/c.h"\n',
    "tests/net/n_test.cpp": '#include "net/n.h"\n',
    "tests/engine/e_test.cpp": '#include "engine/e.h"\n#include "support/files.h"\n',
    "tests/engine/inner_test.cpp": '#include "engine/inner_p.h"\n',
    "tests/engine/CMakeLists.txt": "set(libs engine net)\nzindle_add_gtest(e_test SOURCES e_test.cpp LIBS ${libs} "
                                   "zindle_test_support TIMEOUT 9)\n",
    "tests/ui/u_test.cpp": '#include "ui/u.h"\n',
    "tests/ui/CMakeLists.txt": "zindle_add_gtest(u_test SOURCES u_test.cpp LIBS ui)\n",
    "tests/app/a_test.cpp": '#include "app/a.h"\n',
    **RULES,
}

# Each planted breach: (what it is, the files it changes, a fragment of the expected report line).
BREACHES = [
    ("an angle-bracket include of a higher layer", {"net/n.cpp": "#include <engine/e.h>\n"},
     'net/n.cpp:1: includes <engine/e.h>: net/ may not use the header engine/e.h'),
    ("a quoted include of a higher layer", {"codec/c.cpp": '#include "net/n.h"\n'},
     'codec/c.cpp:1: includes "net/n.h": codec/ may not use'),
    ("an include spelt with blanks and no space", {"net/n.cpp": '#include "net/n.h"\n  #  include<engine/e.h>\n'},
     "net/n.cpp:2: includes <engine/e.h>"),
    ("a relative include of a higher layer", {"platform/p.cpp": '#include "../net/n.h"\n'},
     'platform/p.cpp:1: includes "../net/n.h": platform/ may not use the header net/n.h'),
    ("a forbidden sibling: ui uses the engine", {"ui/u.cpp": '#include <engine/e.h>\n'},
     "ui/u.cpp:1: includes <engine/e.h>: ui/ may not use the header engine/e.h"),
    ("a Win32 header in codec/ outside *_win.cpp", {"codec/c.cpp": "#include <windows.h>\n"},
     "codec/c.cpp:1: includes <windows.h>: Win32 headers in codec/ belong in *_win.cpp files"),
    ("a Win32 header in net/ outside *_win.cpp, quoted", {"net/n.cpp": '#include "WinHttp.h"\n'},
     'net/n.cpp:1: includes "WinHttp.h": Win32 headers in net/'),
    ("a private header from another folder", {"app/a.cpp": '#include "engine/inner_p.h"\n'},
     "app/a.cpp:1: includes \"engine/inner_p.h\": app/ may not use the private header engine/inner_p.h"),
    ("a private header from the tests of another folder", {"tests/ui/u_test.cpp": '#include <engine/inner_p.h>\n'},
     "tests/ui/u_test.cpp:1: includes <engine/inner_p.h>: tests/ui/ may not use the private header"),
    ("a private header without its guard", {"engine/inner_p.h": "#pragma once\n"},
     "engine/inner_p.h:1: a private header starts with '#ifndef ZINDLE_PRIVATE_ENGINE'"),
    ("a public header that includes a private one", {"engine/e.h": '#pragma once\n#include "engine/inner_p.h"\n'},
     "engine/e.h:2: includes \"engine/inner_p.h\": a public header includes a private one"),
    ("a forbidden link in CMake", {"ui/CMakeLists.txt": "zindle_add_module(ui u.cpp DEPENDS codec engine)\n"},
     "ui/CMakeLists.txt:1: links engine: ui/ may not use engine/"),
    ("a forbidden link through target_link_libraries", {"codec/CMakeLists.txt": "target_link_libraries(codec PUBLIC net)\n"},
     "codec/CMakeLists.txt:1: links net: codec/ may not use net/"),
    ("a forbidden test link through a variable", {"tests/ui/CMakeLists.txt": "set(l ui engine)\n"
                                                  "zindle_add_gtest(u_test SOURCES u_test.cpp LIBS ${l})\n"},
     "tests/ui/CMakeLists.txt:2: links engine: tests/ui/ may not use engine/"),
    ("the repository root as an include path", {"tests/ui/CMakeLists.txt": "zindle_add_gtest(u_test SOURCES "
                                                "u_test.cpp LIBS ui)\ntarget_include_directories(u_test PRIVATE "
                                                "${PROJECT_SOURCE_DIR})\n"},
     "tests/ui/CMakeLists.txt:2: adds the repository root as an include path"),
    ("product code linking test code", {"platform/CMakeLists.txt": "zindle_add_module(platform p.cpp DEPENDS "
                                                                   "zindle_test_support)\n"},
     "platform/CMakeLists.txt:1: links zindle_test_support: product code never links test code"),
    ("a test including product code its block does not allow", {"tests/ui/u_test.cpp": '#include "engine/e.h"\n'},
     'tests/ui/u_test.cpp:1: includes "engine/e.h": tests/ui/ may not use the header engine/e.h'),
    ("a test including test helpers its block does not allow", {"tests/net/n_test.cpp": '#include "support/files.h"\n'},
     'tests/net/n_test.cpp:1: includes "support/files.h": tests/net/ may not use the header tests/support/files.h'),
    ("product code including test code", {"platform/p.cpp": '#include "support/files.h"\n'},
     'platform/p.cpp:1: includes "support/files.h" (tests/support/files.h): product code never includes test code'),
    ("an include the check cannot read", {"engine/e.cpp": "#include ENGINE_HEADER\n"},
     "engine/e.cpp:1: an include the check cannot read (ENGINE_HEADER)"),
    ("a product file without a test of its name", {"net/extra.cpp": '#include "net/n.h"\n'},
     "net/extra.cpp: no test named after it: tests/net/extra_test.cpp"),
    ("a declared test that does not exist", {"net/extra.cpp": "", "net/layer.rules": RULES["net/layer.rules"] +
                                             "test extra tests/net/gone_test.cpp\n"},
     "the test of extra is said to be tests/net/gone_test.cpp, which does not exist"),
    ("an allowance that is no longer needed", {"ui/layer.rules": RULES["ui/layer.rules"] + "[allowed for now]\n"
                                               "ui include engine -- the window waited for the engine\n"},
     "ui/layer.rules:7: no longer needed: nothing in [ui] uses 'include engine'"),
    ("an allowance without a reason", {"ui/layer.rules": RULES["ui/layer.rules"] + "[allowed for now]\n"
                                       "ui include engine\n"},
     "ui/layer.rules:7: an allowance reads '<block> <rule> <what> -- <reason>'"),
    ("a source folder without a rule file", {"tools/x/y.cpp": "", "fuzz/f.cpp": '#include "engine/e.h"\n'},
     "fuzz/f.cpp:1: no rule file governs this file"),
]

# Breaches the rules allow: each must pass.
ALLOWED = [
    ("an allowance with its reason", {"ui/u.cpp": '#include "engine/e.h"\n',
                                      "ui/layer.rules": RULES["ui/layer.rules"] + "[allowed for now]\n"
                                      "ui include engine/e.h -- the window still reads the engine's state\n"}),
    ("a single header a block names", {"tests/support/files.h": '#include "net/n.h"\n',
                                       "tests/support/layer.rules": "[tests/support]\ninclude platform net/n.h\n"}),
    ("a Win32 header in a *_win.cpp of engine/", {"engine/e_win.cpp": "#include <shlobj.h>\n"}),
    ("a declared test elsewhere", {"net/extra.cpp": "", "net/layer.rules": RULES["net/layer.rules"] +
                                   "test extra tests/net/n_test.cpp\n"}),
    ("an include path below the root", {"tests/ui/CMakeLists.txt": "zindle_add_gtest(u_test SOURCES u_test.cpp "
                                        "LIBS ui)\ntarget_include_directories(u_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)\n"}),
    ("a declared untested file", {"net/extra.h": "", "net/layer.rules": RULES["net/layer.rules"] +
                                  "untested extra -- names only\n"}),
]


def run_checker(files):
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, files)
        done = subprocess.run([sys.executable, CHECKER, root], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True)
        return done.returncode, done.stderr


class CheckLayersTest(unittest.TestCase):
    def test_clean_tree_passes(self):
        code, report = run_checker(CLEAN)
        self.assertEqual((code, report), (0, ""))

    def test_each_breach_fails_naming_file_and_rule(self):
        for what, changes, expected in BREACHES:
            with self.subTest(what):
                code, report = run_checker({**CLEAN, **changes})
                self.assertEqual(code, 1, report)
                self.assertIn(expected, report)

    def test_allowed_forms_pass(self):
        for what, changes in ALLOWED:
            with self.subTest(what):
                self.assertEqual(run_checker({**CLEAN, **changes}), (0, ""))


if __name__ == "__main__":
    unittest.main()
