#!/usr/bin/env python3
"""The crash points of the test build and the README's crash table, side by side.

The steps at which the test build can end itself (ZINDLE_FAULT_STEP) are listed once, in
platform/fault_steps.h, with the flows whose crash table names each. The test build's
fault_steps_list.exe prints that list; the kill-at-every-step suite (crash_steps.py) reads it from
there instead of keeping a list of its own, and this script checks that the crash table of the
README ("What a crash leaves") names exactly those steps for each flow.

usage: crash_table.py BIN_DIR [README]   (exit 0 when the table names exactly the build's steps)

The check is also run on a planted copy of the table (the row of one step removed, a step that the
build does not have added) and must find exactly those two faults, so that a parser that reads no
rows cannot pass.
"""

import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("ZINDLE_SOURCE_DIR") or os.path.abspath(os.path.join(HERE, "..", "..", ".."))
WINE_RUN = os.path.join(SOURCE_DIR, "scripts", "wine-run")
README = os.path.join(SOURCE_DIR, "README.md")
FLOWS = ("install", "update", "uninstall")
TABLE_HEADING = "## What a crash leaves"


def parse_step_list(text):
    """{flow: [step, ...]} from the lines "<step> <flow> <flow>..." that fault_steps_list prints,
    in the order of the list. Raises ValueError on a line that is not of that form."""
    steps = {flow: [] for flow in FLOWS}
    for line in text.splitlines():
        words = line.split()
        if not words:
            continue
        if not re.fullmatch(r"[a-z]+(-[a-z]+)*", words[0]) or any(w not in FLOWS for w in words[1:]):
            raise ValueError(f"not a step line: {line!r}")
        for flow in words[1:]:
            steps[flow].append(words[0])
    if not any(steps.values()):
        raise ValueError("no step listed")
    return steps


def steps_of_build(bin_dir, env=None):
    """The build's steps per flow, as its fault_steps_list.exe prints them (run under Wine)."""
    program = os.path.join(os.path.abspath(bin_dir), "fault_steps_list.exe")
    proc = subprocess.run([WINE_RUN, program], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                          timeout=600, check=False)
    if proc.returncode != 0:
        raise RuntimeError(f"{program} failed ({proc.returncode}): {proc.stderr.decode(errors='replace')[-2000:]}")
    return parse_step_list(proc.stdout.decode("ascii").replace("\r", ""))


def steps_of_table(readme_text):
    """{flow: set of steps} that the rows of the crash table name in backquotes in their second
    column. Raises ValueError when the README has no such table."""
    start = readme_text.find(TABLE_HEADING)
    if start < 0:
        raise ValueError(f"no section {TABLE_HEADING!r}")
    steps = {flow: set() for flow in FLOWS}
    rows = 0
    for line in readme_text[start:].splitlines()[1:]:
        if line.startswith("## "):
            break
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) < 2 or cells[0] not in FLOWS:
            continue
        rows += 1
        steps[cells[0]].update(re.findall(r"`([^`]+)`", cells[1]))
    if rows == 0:
        raise ValueError(f"no table rows below {TABLE_HEADING!r}")
    return steps


def differences(build, table):
    """The lines that tell where the table and the build differ; empty when they agree."""
    found = []
    for flow in FLOWS:
        listed = set(build.get(flow, ()))
        for step in sorted(listed - table[flow]):
            found.append(f"{flow}: the build has the step {step}, the README's crash table does not name it")
        for step in sorted(table[flow] - listed):
            found.append(f"{flow}: the README's crash table names {step}, the build has no such step in this flow")
    return found


def planted_faults_found(readme_text, build):
    """True when the check finds a step dropped from the table and a step the build lacks."""
    dropped = build["install"][0]
    lines = [line for line in readme_text.splitlines()
             if not re.match(rf"\|\s*install\s*\|\s*`{re.escape(dropped)}`\s*\|", line)]
    at = next(i for i, line in enumerate(lines) if re.match(r"\|\s*uninstall\s*\|", line))
    lines.insert(at, "| uninstall | `no-such-step` | nothing | the same |")
    found = differences(build, steps_of_table("\n".join(lines)))
    return found == [f"install: the build has the step {dropped}, the README's crash table does not name it",
                     "uninstall: the README's crash table names no-such-step, the build has no such step in this flow"]


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    readme = argv[2] if len(argv) > 2 else README
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    build = steps_of_build(argv[1])
    found = differences(build, steps_of_table(text))
    if not planted_faults_found(text, build):
        found.append("the check missed a planted fault (a step's row dropped, an unknown step added)")
    for line in found:
        print(line, file=sys.stderr)
    print(f"{sum(len(v) for v in build.values())} steps of the build, {len(found)} differences from the README")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
