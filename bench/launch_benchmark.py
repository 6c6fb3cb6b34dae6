#!/usr/bin/env python3
"""Launch benchmark: a plain start of an installed Zindle.exe until the client's entry function
runs, against launch_bench.exe, a bare program that loads the same client module and calls the same
function, both under Wine, in one run.

The installation is laid out as the installer leaves it: Zindle.exe, versions.xml listing one
version, and the version's folder with its manifest.xml and the entry module (the fixture client of
tests/engine, which writes a report file when its entry function runs and returns at once). Each
side runs --runs times, alternating which goes first, each after a sync. A run's time is taken from
the moment the program is started to the moment the report file is written (the entry function
has run), and, second, to the end of the process. The script prints the medians, every run's ratio
and the median ratio ours/bare (target: at most 1.2).

A third side, "bare+user32" (launch_bench_user32.exe), is the same bare program importing user32
and gdi32 as Zindle.exe does: under Wine, user32's start-up alone costs about 20 ms, which a client
with a window of its own pays in either case.

usage: launch_benchmark.py --build BUILD_DIR [--runs 5]
The build must have the targets Zindle, client_fixture, launch_bench and launch_bench_user32; the Wine session is
started (and stopped again) when it is not running.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

from wine_bench import WINE_RUN, windows_path, wine_session

ENTRY_FILE = "client.dll"
ENTRY_FUNCTION = "zindleClientMain"
VERSION = "1.0"


def lay_out_installation(root, bin_dir):
    """An installation as the installer leaves it; returns the entry module's path."""
    shutil.rmtree(root, ignore_errors=True)
    version_dir = os.path.join(root, VERSION)
    os.makedirs(version_dir)
    shutil.copy(os.path.join(bin_dir, "Zindle.exe"), os.path.join(root, "Zindle.exe"))
    with open(os.path.join(root, "versions.xml"), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Versions>\n  <Version version="%s"/>\n</Versions>\n'
                % VERSION)
    with open(os.path.join(version_dir, "manifest.xml"), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Manifest>\n  <Entry file="%s" function="%s"/>\n'
                '</Manifest>\n' % (ENTRY_FILE, ENTRY_FUNCTION))
    module = os.path.join(version_dir, ENTRY_FILE)
    shutil.copy(os.path.join(bin_dir, "client_fixture.dll"), module)
    return module


def timed_start(args, env, report):
    """Starts a Windows program; returns (seconds until the report was written, seconds until the
    process ended). Fails when the program fails or the entry function did not run."""
    if os.path.exists(report):
        os.remove(report)
    start = time.time()
    done = subprocess.run([WINE_RUN, *args], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    end = time.time()
    if done.returncode != 0 or not os.path.exists(report):
        sys.exit("%s failed (%d) or the entry function did not run:\n%s" % (args[0], done.returncode, done.stderr[-2000:]))
    return os.stat(report).st_mtime - start, end - start


def main():
    parser = argparse.ArgumentParser(description="Benchmark a plain start of Zindle.exe against a bare loader.")
    parser.add_argument("--build", required=True, help="build directory with bin/Zindle.exe, bin/launch_bench.exe")
    parser.add_argument("--runs", type=int, default=5, help="timed runs of each side (medians are shown)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    bin_dir = os.path.join(build, "bin")
    for name in ("Zindle.exe", "client_fixture.dll", "launch_bench.exe", "launch_bench_user32.exe"):
        if not os.path.exists(os.path.join(bin_dir, name)):
            sys.exit("%s is missing: build the targets Zindle, client_fixture, launch_bench and launch_bench_user32 first" % name)
    with wine_session(build) as env:
        return measure(args, bin_dir, env)


def measure(args, bin_dir, env):
    state = env["ZINDLE_TEST_STATE"]
    work = os.path.join(state, "launch-bench")
    root = os.path.join(work, "Zindle")
    report = os.path.join(work, "client-report.txt")
    try:
        module = lay_out_installation(root, bin_dir)
        env["ZINDLE_CLIENT_REPORT"] = windows_path(report)
        env["ZINDLE_CLIENT_EXIT"] = "0"
        sides = {
            "ours": [windows_path(os.path.join(root, "Zindle.exe"))],
            "bare": [os.path.join(bin_dir, "launch_bench.exe"), windows_path(module), ENTRY_FUNCTION],
            "bare+user32": [os.path.join(bin_dir, "launch_bench_user32.exe"), windows_path(module), ENTRY_FUNCTION],
        }
        # One start of each, untimed, so that both find Wine's own files in the page cache.
        for side in sides.values():
            timed_start(side, env, report)
        times = {name: [] for name in sides}
        for run in range(args.runs):
            order = list(sides)
            for name in order[run % 3:] + order[:run % 3]:
                os.sync()
                times[name].append(timed_start(sides[name], env, report))
            print("  run %d: Zindle.exe %.3f s, bare %.3f s (ratio %.2f), bare+user32 %.3f s (ratio %.2f) to the entry "
                  "function" % (run + 1, times["ours"][-1][0], times["bare"][-1][0],
                                times["ours"][-1][0] / times["bare"][-1][0], times["bare+user32"][-1][0],
                                times["ours"][-1][0] / times["bare+user32"][-1][0]), flush=True)
        for index, what in ((0, "to the entry function"), (1, "to the end of the process")):
            ours = [t[index] for t in times["ours"]]
            for reference in ("bare", "bare+user32"):
                bare = [t[index] for t in times[reference]]
                ratios = [o / b for o, b in zip(ours, bare)]
                print("%s, against %s: Zindle.exe median %.3f s (runs %s), %s median %.3f s (runs %s); ratio of the "
                      "medians %.2f, median of the runs' ratios %.2f (runs %s)"
                      % (what, reference, statistics.median(ours), ", ".join("%.3f" % x for x in ours), reference,
                         statistics.median(bare), ", ".join("%.3f" % x for x in bare),
                         statistics.median(ours) / statistics.median(bare), statistics.median(ratios),
                         ", ".join("%.2f" % x for x in ratios)), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
