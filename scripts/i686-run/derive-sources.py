#!/usr/bin/env python3
"""Writes the apt sources of the private 32-bit Wine root: the machine's own deb entries (deb822
and one-line formats, read as scripts/derive-deb-src.py reads them) for the architectures amd64 and
i386, each suite also with its "<suite>-backports" twin, so that no archive host is ever written in
the repository. Security and "-updates" suites get no backports twin.

usage: derive-sources.py OUTPUT"""
import glob
import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("derive_deb_src", os.path.join(HERE, "..", "derive-deb-src.py"))
derive_deb_src = importlib.util.module_from_spec(spec)
spec.loader.exec_module(derive_deb_src)


def entries():
    """(uri, suites, components, signed_by) of every enabled deb entry of the machine."""
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        with open(path) as f:
            for s in derive_deb_src.deb822_stanzas(f.read()):
                if "deb" not in s.get("Types", "").split() or s.get("Enabled", "yes") == "no":
                    continue
                for uri in s.get("URIs", "").split():
                    yield uri, s.get("Suites", "").split(), s.get("Components", "").split(), s.get("Signed-By")
    for uri, suite, components, signed_by in derive_deb_src.one_line_entries():
        yield uri, [suite], components, signed_by

def main(target):
    out = []
    for uri, suites, components, signed_by in entries():
        wanted = list(suites)
        for suite in suites:
            if "-" not in suite and suite + "-backports" not in wanted:
                wanted.append(suite + "-backports")
        lines = [
            "Types: deb",
            f"URIs: {uri}",
            f"Suites: {' '.join(wanted)}",
            f"Components: {' '.join(components)}",
            "Architectures: amd64 i386",
        ]
        if signed_by:
            lines.append(f"Signed-By: {signed_by}")
        out.append("\n".join(lines))
    if not out:
        sys.exit("no deb entries found in the apt configuration")
    with open(target, "w") as f:
        f.write("\n\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
