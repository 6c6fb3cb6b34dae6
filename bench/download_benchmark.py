#!/usr/bin/env python3
"""Download benchmark: the package download stage (net_download_bench.exe under Wine, which
streams the body to disk and computes its MD5 while downloading) against Debian's `curl -o`
followed by `md5sum`, on the same package served by the loopback nginx, in one run.

For each size it writes a random package into the servers' document root, downloads it with both
(--runs times each, alternating which side goes first, each run after a sync) and prints the median
times with every run's ratio, the median ratio ours/reference and the peak memory of our program;
at the end it prints how much the peak memory grew from the smallest to the largest package.

usage: download_benchmark.py --build BUILD_DIR [--sizes-mib 64,512,1024] [--runs 5]
The build must have the targets net_download_bench and servers_prefix_setup; the Wine session and
the loopback servers are started (and stopped again) when they are not running.
"""

import argparse
import hashlib
import os
import re
import statistics
import subprocess
import sys
import time

from wine_bench import load_env

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def write_package(path, size_mib):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    digest = hashlib.md5()
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for i in range(size_mib):
            piece = bytes([i & 0xFF]) + block[1:]
            digest.update(piece)
            f.write(piece)
    return digest.hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--sizes-mib", default="64,512,1024")
    parser.add_argument("--runs", type=int, default=5, help="timed runs of each side per size (medians)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    state = os.path.join(build, "test-state")
    env = dict(os.environ, ZINDLE_TEST_STATE=state, ZINDLE_SOURCE_DIR=ROOT)

    started_wine = started_servers = False
    if not os.path.exists(os.path.join(state, "display")):
        subprocess.run([os.path.join(ROOT, "scripts", "wine-session"), "start"], env=env, check=True)
        started_wine = True
    if not os.path.exists(os.path.join(state, "servers.env")):
        subprocess.run([os.path.join(ROOT, "tests", "servers", "servers.sh"), "start", os.path.join(build, "bin")],
                       env=env, check=True, stdout=subprocess.DEVNULL)
        started_servers = True
    servers = load_env(os.path.join(state, "servers.env"))
    www = servers["ZINDLE_TEST_WWW_UNIX"]
    peaks = []
    try:
        for size in [int(s) for s in args.sizes_mib.split(",")]:
            name = "benchpkg%d" % size
            relative = "component/%s/1/%s_1.7z" % (name, name)
            md5 = write_package(os.path.join(www, relative), size)
            ours_times, reference_times = [], []
            peak = 0
            for run in range(args.runs):
                for side in (("reference", "ours") if run % 2 == 0 else ("ours", "reference")):
                    # Each side starts with no dirty pages waiting to be written back, which would
                    # otherwise slow down whichever side writes next.
                    os.sync()
                    if side == "reference":
                        start = time.monotonic()
                        target = os.path.join(state, "bench-download.bin")
                        subprocess.run(["curl", "-s", "-f", "-o", target,
                                        servers["ZINDLE_COMPONENT_URL"] + "/" + relative], check=True)
                        reference_md5 = subprocess.run(["md5sum", target], check=True, stdout=subprocess.PIPE,
                                                       text=True).stdout.split()[0]
                        reference_times.append(time.monotonic() - start)
                        os.remove(target)
                        if reference_md5 != md5:
                            sys.exit("reference download has the wrong digest")
                        continue
                    done = subprocess.run([os.path.join(ROOT, "scripts", "wine-run"),
                                           os.path.join(build, "bin", "net_download_bench.exe"), name, "1", md5],
                                          env=env, stdout=subprocess.PIPE, text=True)
                    found = re.search(r"ok=(\d) ms=(\d+) peak_kib=(\d+)", done.stdout)
                    if done.returncode != 0 or not found or found.group(1) != "1":
                        sys.exit("our download failed: %s" % done.stdout)
                    ours_times.append(int(found.group(2)) / 1000.0)
                    peak = max(peak, int(found.group(3)))
            ours, reference = statistics.median(ours_times), statistics.median(reference_times)
            peaks.append((size, peak))
            os.remove(os.path.join(www, relative))
            ratios = [o / r for o, r in zip(ours_times, reference_times)]
            print("%5d MiB: ours %.2f s, curl+md5sum %.2f s (medians of %d), ratio ours/reference %.2f "
                  "(median of the runs' ratios %.2f; runs %s), our peak memory %.1f MiB"
                  % (size, ours, reference, args.runs, ours / reference, statistics.median(ratios),
                     ", ".join("%.2f" % x for x in ratios), peak / 1024.0), flush=True)
        if len(peaks) > 1:
            growth = (peaks[-1][1] - peaks[0][1]) / 1024.0
            print("peak memory growth from %d MiB to %d MiB: %.1f MiB" % (peaks[0][0], peaks[-1][0], growth))
    finally:
        if started_servers:
            subprocess.run([os.path.join(ROOT, "tests", "servers", "servers.sh"), "stop"], env=env)
        if started_wine:
            subprocess.run([os.path.join(ROOT, "scripts", "wine-session"), "stop"], env=env)


if __name__ == "__main__":
    main()
