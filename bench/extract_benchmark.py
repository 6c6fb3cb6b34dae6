#!/usr/bin/env python3
"""Extraction benchmark: extractArchive (engine_extract_bench.exe under Wine) against Debian's
`7zz x -mmt1` on the same solid archive, in one run.

It makes a corpus of about --size-mib MiB in --files files (text-like and binary-like data), packs
it once with 7z into a solid LZMA2 archive (kept in --work for later runs), extracts it with both
programs into fresh folders (--runs times, each side after a sync), checks that both trees are
identical, and prints the times of the run with the median ratio, the ratio ours/reference, the peak memory of each and the largest folder's unpacked size.

usage: extract_benchmark.py --build BUILD_DIR [--work DIR] [--size-mib 200] [--files 2000] [--runs 3]
The build must have the target engine_extract_bench (tests/engine) and a Wine prefix from a
test run (BUILD_DIR/test-state), or one is made with scripts/wine-session.
"""

import argparse
import hashlib
import os
import random
import re
import shutil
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


def largest_folder(archive):
    listing = subprocess.run(["7zz", "l", "-slt", archive], check=True, stdout=subprocess.PIPE, text=True).stdout
    sizes = {}
    for item in listing.split("\n\n"):
        size = re.search(r"^Size = (\d+)$", item, re.M)
        block = re.search(r"^Block = (\d+)$", item, re.M)
        if size and block:
            sizes[block.group(1)] = sizes.get(block.group(1), 0) + int(size.group(1))
    return max(sizes.values()) if sizes else 0, len(sizes)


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


def main():
    parser = argparse.ArgumentParser(description="Benchmark extractArchive against 7zz x -mmt1.")
    parser.add_argument("--build", required=True, help="build directory with bin/engine_extract_bench.exe")
    parser.add_argument("--work", default="/tmp/zindle-extract-bench", help="work folder (corpus, archive)")
    parser.add_argument("--size-mib", type=int, default=200)
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--runs", type=int, default=3, help="timed runs of each side (the median ratio is shown)")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    bench = os.path.join(build, "bin", "engine_extract_bench.exe")
    if not os.path.exists(bench):
        sys.exit(f"{bench} is missing: build the target engine_extract_bench first")
    os.makedirs(args.work, exist_ok=True)
    corpus = os.path.join(args.work, "corpus")
    archive = os.path.join(args.work, f"corpus-{args.size_mib}m-{args.files}.7z")
    if not os.path.exists(archive):
        print(f"making a corpus of {args.size_mib} MiB in {args.files} files ...", flush=True)
        shutil.rmtree(corpus, ignore_errors=True)
        make_corpus(corpus, args.size_mib, args.files)
        subprocess.run(["7zz", "a", "-t7z", "-m0=LZMA2", "-mx=5", "-ms=on", "-bd", "-y", archive, "."], cwd=corpus,
                       check=True, stdout=subprocess.DEVNULL)
    folder_bytes, folders = largest_folder(archive)
    print(f"archive {archive}: {os.path.getsize(archive) >> 20} MiB packed, {folders} folder(s), "
          f"largest folder {folder_bytes / 2**20:.1f} MiB unpacked")

    env = dict(os.environ, ZINDLE_TEST_STATE=os.path.join(build, "test-state"))
    subprocess.run([os.path.join(ROOT, "scripts", "wine-session"), "start"], env=env, check=True,
                   stdout=subprocess.DEVNULL)

    reference_out = os.path.join(args.work, "out-7z")
    ours_out = os.path.join(args.work, "out-ours")
    wine_run = os.path.join(ROOT, "scripts", "wine-run")
    runs = []
    for _ in range(args.runs):
        for folder in (reference_out, ours_out):
            shutil.rmtree(folder, ignore_errors=True)
        # Each side starts with no dirty pages of the other one waiting to be written back.
        os.sync()
        ref_wall, ref_rss, _ = timed(["7zz", "x", "-mmt1", "-bd", "-y", "-o" + reference_out, archive])
        os.sync()
        our_wall, our_rss, output = timed([wine_run, bench, "Z:" + archive, "Z:" + ours_out], env=env)
        fields = dict(re.findall(r"(\w+)=(\d+)", output))
        if fields.get("ok") != "1":
            sys.exit(f"extractArchive failed: {output}")
        runs.append((int(fields["ms"]) / 1000.0, our_wall, ref_wall, ref_rss, our_rss, fields))
    # The run with the median extraction time.
    inner, our_wall, ref_wall, ref_rss, our_rss, fields = sorted(runs, key=lambda r: r[0] / r[2])[len(runs) // 2]

    same = tree_digest(reference_out) == tree_digest(ours_out)
    mib = 1 << 20
    print(f"7zz x -mmt1          : {ref_wall:7.2f} s   peak RSS {ref_rss * 1024 / mib:7.1f} MiB")
    print(f"extractArchive      : {inner:7.2f} s   (whole Wine process {our_wall:.2f} s)   "
          f"peak working set {int(fields['peak_working_set']) / mib:7.1f} MiB, "
          f"peak private {int(fields['peak_private']) / mib:7.1f} MiB, Wine process RSS {our_rss * 1024 / mib:7.1f} MiB")
    print(f"time ratio ours/7z  : {inner / ref_wall:.2f} (extraction), {our_wall / ref_wall:.2f} (whole process); "
          f"all runs: {', '.join(f'{r[0] / r[2]:.2f}' for r in runs)}")
    print(f"memory budget       : largest folder + 32 MiB = {(folder_bytes + 32 * mib) / mib:.1f} MiB")
    print(f"trees identical     : {same}")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
