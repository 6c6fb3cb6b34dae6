#!/usr/bin/env python3
"""Extraction benchmark: extractArchive (engine_extract_bench.exe under Wine) against Debian's
`7zz x -mmt1` on the same solid archive, in one run.

For each case (by default 200 MiB in 2,000 files, and 1 GiB in 4,000 files) it makes a corpus of
text-like and incompressible data, packs it once with 7zz into one solid LZMA2 folder with a 32 MiB
dictionary (kept in --work for later runs), extracts it with both programs into fresh folders (--runs times each,
alternating which side goes first, each side after a sync), checks that both trees are identical,
and prints the median times with every run's ratio ours/reference, and the peak memory of each
side against the budget of the declared dictionary + 48 MiB. At the end it prints how much our
peak working set grew from the smallest to the largest case.

usage: extract_benchmark.py --build BUILD_DIR [--work DIR] [--cases 200:2000,1024:4000] [--runs 5]
The build must have the target engine_extract_bench (tests/engine) and a Wine prefix from a
test run (BUILD_DIR/test-state), or one is made with scripts/wine-session.
"""

import argparse
import hashlib
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def make_corpus(folder, size_mib, files):
    rng = random.Random(2024)
    total = size_mib << 20
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))) for _ in range(3000)]
    sizes = [rng.paretovariate(1.2) for _ in range(files)]
    scale = total / sum(sizes)
    for i, weight in enumerate(sizes):
        size = max(1, int(weight * scale))
        path = os.path.join(folder, f"dir{i % 37:02d}", f"sub{i % 5}", f"file{i:05d}.bin")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            written = 0
            while written < size:
                if rng.random() < 0.6:  # text-like, compresses well
                    block = b" ".join(rng.choice(words) for _ in range(2000))
                else:  # binary-like, compresses poorly
                    block = os.urandom(8192) + bytes(8192)
                block = block[: size - written]
                f.write(block)
                written += len(block)


def tree_digest(folder):
    digest = hashlib.md5()
    for dirpath, dirnames, filenames in sorted(os.walk(folder)):
        dirnames.sort()
        for name in sorted(filenames):
            full = os.path.join(dirpath, name)
            digest.update(os.path.relpath(full, folder).encode() + b"\0")
            with open(full, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    digest.update(block)
    return digest.hexdigest()


def folder_facts(archive):
    """(largest folder's unpacked size, number of folders, largest declared dictionary) of an archive."""
    listing = subprocess.run(["7zz", "l", "-slt", archive], check=True, stdout=subprocess.PIPE, text=True).stdout
    sizes, dictionary = {}, 0
    for item in listing.split("\n\n"):
        size = re.search(r"^Size = (\d+)$", item, re.M)
        block = re.search(r"^Block = (\d+)$", item, re.M)
        if size and block:
            sizes[block.group(1)] = sizes.get(block.group(1), 0) + int(size.group(1))
    for number, unit in re.findall(r"LZMA2?:(\d+)([kmg]?)", listing):
        value = int(number) << {"": 0, "k": 10, "m": 20, "g": 30}[unit] if unit else 1 << int(number)
        dictionary = max(dictionary, value)
    return (max(sizes.values()) if sizes else 0), len(sizes), dictionary


def timed(args, env=None):
    """Runs a command under /usr/bin/time; returns (wall seconds, max RSS in KiB, stdout)."""
    start = time.monotonic()
    done = subprocess.run(["/usr/bin/time", "-f", "maxrss_kib=%M", *args], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - start
    if done.returncode != 0:
        sys.exit(f"{args[0]} failed ({done.returncode}):\n{done.stdout}\n{done.stderr}")
    rss = int(re.findall(r"maxrss_kib=(\d+)", done.stderr)[-1])
    return wall, rss, done.stdout


def run_case(args, build, bench, env, size_mib, files):
    corpus = os.path.join(args.work, "corpus")
    archive = os.path.join(args.work, f"corpus-{size_mib}m-{files}.7z")
    if not os.path.exists(archive):
        print(f"making a corpus of {size_mib} MiB in {files} files ...", flush=True)
        shutil.rmtree(corpus, ignore_errors=True)
        make_corpus(corpus, size_mib, files)
        # Level 5 (32 MiB dictionary); larger corpora get the same dictionary with level 1's fast
        # match finder, so that packing them once takes minutes, not most of an hour.
        level = ["-mx=5"] if size_mib <= 256 else ["-mx=1", "-md=32m"]
        subprocess.run(["7zz", "a", "-t7z", "-m0=LZMA2", *level, "-ms=on", "-bd", "-y", archive + ".part", "."],
                       cwd=corpus, check=True, stdout=subprocess.DEVNULL)
        os.replace(archive + ".part", archive)
        shutil.rmtree(corpus, ignore_errors=True)
    folder_bytes, folders, dictionary = folder_facts(archive)
    mib = 1 << 20
    print(f"archive {archive}: {os.path.getsize(archive) >> 20} MiB packed, {folders} folder(s), "
          f"largest folder {folder_bytes / mib:.1f} MiB unpacked, dictionary {dictionary / mib:.0f} MiB", flush=True)

    reference_out = os.path.join(args.work, "out-7z")
    ours_out = os.path.join(args.work, "out-ours")
    wine_run = os.path.join(ROOT, "scripts", "wine-run")
    ref_runs, our_runs = [], []
    for run in range(args.runs):
        sides = ["ref", "ours"] if run % 2 == 0 else ["ours", "ref"]
        for side in sides:
            for folder in (reference_out, ours_out):
                shutil.rmtree(folder, ignore_errors=True)
            # Each side starts with no dirty pages of the other one waiting to be written back.
            os.sync()
            if side == "ref":
                wall, rss, _ = timed(["7zz", "x", "-mmt1", "-bd", "-y", "-o" + reference_out, archive])
                ref_runs.append((wall, rss))
            else:
                wall, rss, output = timed([wine_run, bench, "Z:" + archive, "Z:" + ours_out], env=env)
                fields = dict(re.findall(r"(\w+)=(\d+)", output))
                if fields.get("ok") != "1":
                    sys.exit(f"extractArchive failed: {output}")
                our_runs.append((int(fields["ms"]) / 1000.0, wall, int(fields["peak_working_set"]), rss))
        print(f"  run {run + 1}: 7zz {ref_runs[-1][0]:.2f} s, ours {our_runs[-1][0]:.2f} s "
              f"(ratio {our_runs[-1][0] / ref_runs[-1][0]:.2f}), peak working set {our_runs[-1][2] / mib:.1f} MiB",
              flush=True)
    # The last run's trees are both still there (the last side did not remove the other's).
    if not os.path.isdir(reference_out):
        subprocess.run(["7zz", "x", "-mmt1", "-bd", "-y", "-o" + reference_out, archive], check=True,
                       stdout=subprocess.DEVNULL)
    if not os.path.isdir(ours_out):
        sys.exit("our output is missing")
    same = tree_digest(reference_out) == tree_digest(ours_out)
    for folder in (reference_out, ours_out):
        shutil.rmtree(folder, ignore_errors=True)

    ratios = [o[0] / r[0] for o, r in zip(our_runs, ref_runs)]
    peaks = [o[2] for o in our_runs]
    ref_median = statistics.median(r[0] for r in ref_runs)
    our_median = statistics.median(o[0] for o in our_runs)
    budget = dictionary + 48 * mib
    print(f"7zz x -mmt1          : median {ref_median:6.2f} s (runs {', '.join(f'{r[0]:.2f}' for r in ref_runs)})   "
          f"peak RSS {max(r[1] for r in ref_runs) * 1024 / mib:6.1f} MiB")
    print(f"extractArchive      : median {our_median:6.2f} s (runs {', '.join(f'{o[0]:.2f}' for o in our_runs)}; "
          f"whole Wine process median {statistics.median(o[1] for o in our_runs):.2f} s)")
    print(f"time ratio ours/7zz : median {statistics.median(ratios):.2f} (runs {', '.join(f'{x:.2f}' for x in ratios)})")
    print(f"peak working set    : median {statistics.median(peaks) / mib:.1f} MiB (from {min(peaks) / mib:.1f} to "
          f"{max(peaks) / mib:.1f}); budget dictionary + 48 MiB = {budget / mib:.0f} MiB: "
          f"{'within' if max(peaks) <= budget else 'OVER'}")
    print(f"trees identical     : {same}", flush=True)
    return same, statistics.median(peaks)


def main():
    parser = argparse.ArgumentParser(description="Benchmark extractArchive against 7zz x -mmt1.")
    parser.add_argument("--build", required=True, help="build directory with bin/engine_extract_bench.exe")
    parser.add_argument("--work", default="/tmp/zindle-extract-bench", help="work folder (corpus, archives)")
    parser.add_argument("--cases", default="200:2000,1024:4000", help="MIB:FILES of each case, comma-separated")
    parser.add_argument("--runs", type=int, default=5, help="timed runs of each side (medians are shown)")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    bench = os.path.join(build, "bin", "engine_extract_bench.exe")
    if not os.path.exists(bench):
        sys.exit(f"{bench} is missing: build the target engine_extract_bench first")
    os.makedirs(args.work, exist_ok=True)
    env = dict(os.environ, ZINDLE_TEST_STATE=os.path.join(build, "test-state"))
    subprocess.run([os.path.join(ROOT, "scripts", "wine-session"), "start"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    results = []
    for case in args.cases.split(","):
        size_mib, files = (int(x) for x in case.split(":"))
        print(f"== {size_mib} MiB in {files} files", flush=True)
        results.append(run_case(args, build, bench, env, size_mib, files))
    if len(results) > 1:
        growth = (results[-1][1] - results[0][1]) / (1 << 20)
        print(f"peak working set growth from the first to the last case: {growth:+.1f} MiB "
              f"({'flat within 8 MiB' if abs(growth) <= 8 else 'NOT flat'})")
    return 0 if all(r[0] for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
