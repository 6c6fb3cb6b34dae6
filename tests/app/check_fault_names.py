#!/usr/bin/env python3
"""Checks that an executable carries none of the fault-injection names of the test build: the
variables ZINDLE_FAULT_STEP and ZINDLE_FAULT_REFUSE and the name of every step of the one list in
platform/fault_steps.h (but those that the sources also use as a text of their own, such as
"downloaded"), as 8-bit or UTF-16 text. The product build compiles the crash points to nothing,
so none of them may be found in it.

usage: check_fault_names.py EXECUTABLE SOURCE_DIR   (exit 0 when none is found)"""
import os
import re
import sys


STEP_LIST = os.path.join("platform", "fault_steps.h")


def step_names(source_dir):
    names, other = set(), set()
    with open(os.path.join(source_dir, STEP_LIST), encoding="utf-8") as f:
        names.update(re.findall(r'STEP\(\s*\w+\s*,\s*"([^"]+)"', f.read()))
    for folder in ("platform", "codec", "net", "engine", "ui", "app"):
        for base, _, files in os.walk(os.path.join(source_dir, folder)):
            for name in files:
                path = os.path.join(base, name)
                if name.endswith((".cpp", ".h")) and os.path.relpath(path, source_dir) != STEP_LIST:
                    with open(path, encoding="utf-8", errors="replace") as f:
                        other.update(re.findall(r'"([^"\\]*)"', f.read()))
    return names - other


def main(argv):
    exe, source_dir = argv[1], argv[2]
    with open(exe, "rb") as f:
        data = f.read()
    steps = step_names(source_dir)
    if not steps:
        print(f"no fault step found in {os.path.join(source_dir, STEP_LIST)}", file=sys.stderr)
        return 1
    found = []
    for name in sorted(steps | {"ZINDLE_FAULT_STEP", "ZINDLE_FAULT_REFUSE"}):
        for encoded in (name.encode("ascii"), name.encode("utf-16-le")):
            # A step name counts only as a whole string of its own (terminated, and after the end of
            # the string before it), not as the end of a longer text.
            end = b"\0" * (len(encoded) // len(name))
            if end + encoded + end in data:
                found.append(name)
                break
    for name in found:
        print(f"fault-injection name found in {exe}: {name}", file=sys.stderr)
    print(f"{len(steps) + 2} fault-injection names looked for, {len(found)} found")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
