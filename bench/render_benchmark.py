#!/usr/bin/env python3
"""Render benchmark: the time of one full render of each page of the setup window (install,
progress, uninstall) into its shown layered window, under Wine on the test session's X display.

render_bench.exe renders each page --renders times and prints the median, fastest, 90th
percentile and slowest render, and the median of the drawing into the canvas alone; this script runs it --runs times (separate processes) and prints,
per page, the median of the runs' medians against the target of at most 1 ms per render. There is
no reference program: the target is absolute.

usage: render_benchmark.py --build BUILD_DIR [--renders 200] [--runs 3]
The build must have the target render_bench; the Wine session is started (and stopped again) when
it is not running.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys

from wine_bench import WINE_RUN, wine_session

TARGET_US = 1000.0


def main():
    parser = argparse.ArgumentParser(description="Benchmark the renders of the setup window's pages.")
    parser.add_argument("--build", required=True, help="build directory with bin/render_bench.exe")
    parser.add_argument("--renders", type=int, default=200, help="renders of each page in one run")
    parser.add_argument("--runs", type=int, default=3, help="runs of the program (medians are shown)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    bench = os.path.join(build, "bin", "render_bench.exe")
    if not os.path.exists(bench):
        sys.exit(f"{bench} is missing: build the target render_bench first")
    with wine_session(build) as env:
        return measure(args, bench, env)


def measure(args, bench, env):
    medians, drawing = {}, {}
    for run in range(args.runs):
        done = subprocess.run([WINE_RUN, bench, str(args.renders)], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
        rows = re.findall(r"page=(\w+) renders=\d+ median_us=([\d.]+) min_us=([\d.]+) p90_us=([\d.]+) "
                          r"max_us=([\d.]+)", done.stdout)
        if done.returncode != 0 or len(rows) != 3:
            sys.exit(f"render_bench failed ({done.returncode}):\n{done.stdout}\n{done.stderr[-2000:]}")
        compose = dict(re.findall(r"page=(\w+) renders=\d+ compose_median_us=([\d.]+)", done.stdout))
        for page, median, fastest, p90, slowest in rows:
            medians.setdefault(page, []).append(float(median))
            drawing.setdefault(page, []).append(float(compose[page]))
            print(f"  run {run + 1} {page:9}: median {float(median) / 1000:.3f} ms, fastest "
                  f"{float(fastest) / 1000:.3f} ms, 90% {float(p90) / 1000:.3f} ms, slowest "
                  f"{float(slowest) / 1000:.3f} ms ({args.renders} renders); drawing alone "
                  f"{float(compose[page]) / 1000:.3f} ms", flush=True)
    for page, values in medians.items():
        median = statistics.median(values)
        print(f"{page:9}: median {median / 1000:.3f} ms per render (runs {', '.join(f'{v / 1000:.3f}' for v in values)}); "
              f"target at most 1 ms: {'met' if median <= TARGET_US else 'MISSED'}; of it the drawing into the canvas "
              f"{statistics.median(drawing[page]) / 1000:.3f} ms, the hand-over (UpdateLayeredWindow) the rest",
              flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
