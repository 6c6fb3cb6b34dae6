#!/usr/bin/env python3
"""Writes deb-src entries mirroring the machine's own deb entries (deb822 and one-line formats),
so that `apt-get source` works without naming any archive host in the repository."""
import glob
import os
import sys


def deb822_stanzas(text):
    stanza = {}
    key = None
    for line in text.splitlines():
        if line.startswith("#"):
            continue
        if not line.strip():
            if stanza:
                yield stanza
            stanza, key = {}, None
            continue
        if line[0] in " \t" and key:
            stanza[key] += " " + line.strip()
            continue
        key, _, value = line.partition(":")
        key = key.strip()
        stanza[key] = value.strip()
    if stanza:
        yield stanza


def one_line_entries():
    """(uri, suite, components, signed_by) of every "deb" line of the one-line source lists;
    signed_by is None when the line's options do not name a key."""
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
        if not os.path.exists(path):
            continue
        with open(path) as f:
            for line in f:
                words = line.split()
                if not words or words[0] != "deb":
                    continue
                rest, signed_by = words[1:], None
                if rest and rest[0].startswith("["):
                    while rest:
                        word = rest.pop(0)
                        option = word.strip("[]")
                        if option.startswith("signed-by="):
                            signed_by = option.split("=", 1)[1]
                        if word.endswith("]"):
                            break
                if len(rest) >= 3:
                    yield rest[0], rest[1], rest[2:], signed_by


def main(target):
    out = []
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        if os.path.abspath(path) == os.path.abspath(target):
            continue
        with open(path) as f:
            for s in deb822_stanzas(f.read()):
                if "deb" not in s.get("Types", "").split() or s.get("Enabled", "yes") == "no":
                    continue
                entry = dict(s)
                entry["Types"] = "deb-src"
                entry.pop("Architectures", None)
                out.append("\n".join(f"{k}: {v}" for k, v in entry.items()))
    for uri, suite, comps, _ in one_line_entries():
        out.append(f"Types: deb-src\nURIs: {uri}\nSuites: {suite}\nComponents: {' '.join(comps)}")
    if not out:
        sys.exit("no deb entries found in the apt configuration")
    with open(target, "w") as f:
        f.write("\n\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
