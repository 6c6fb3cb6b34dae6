#!/usr/bin/env python3
"""Flush benchmark: the forms of getting many new files onto the disk (flush_bench.exe under Wine,
and the same forms natively with Python's os calls), against writing them without any flush, in
one run.

flush_bench.exe writes --files new files of --size bytes in --folders folders on one thread, as the
extraction does, and flushes them in one form (see bench/flush_bench_win.cpp: none, reopen, handle:K,
end:K, through, volume). Each form runs --runs times in rotation, each run into a fresh folder after
a sync; after each run the host's page cache is asked (tests/engine/unflushed_pages.py, cachestat)
how many of the files still hold unwritten pages: a form that leaves any is no durable form. The
native side does the same with os.open/os.write/os.fsync on one or K threads and with one syncfs(2)
at the end, which shows what the file system itself can merge when the flushes come at once.
It prints, for each form, the median time in all, its ratio to the form without flushes, and the
unflushed files.

usage: flush_benchmark.py --build BUILD_DIR [--work DIR] [--files 20000] [--size 2048] [--folders 200]
                          [--forms none,reopen,handle:1,...] [--native-forms none,fsync:1,...] [--runs 3]
The build must have the target flush_bench.
"""

import argparse
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from wine_bench import WINE_RUN, windows_path, wine_session  # noqa: E402

UNFLUSHED = os.path.join(ROOT, "tests", "engine", "unflushed_pages.py")


def file_paths(out, files, folders):
    return [os.path.join(out, "d%d" % (i % folders), "file%d.txt" % i) for i in range(files)]


def unflushed_files(work, paths):
    """How many of the files still have dirty or writeback pages; None when the host cannot tell."""
    listing, report = os.path.join(work, "list"), os.path.join(work, "report")
    with open(listing, "w", encoding="utf-8") as f:
        f.write("\n".join(paths) + "\n")
    subprocess.run([sys.executable, UNFLUSHED, listing, report], check=True)
    with open(report, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines[0] == "unsupported":
        return None
    return sum(1 for line in lines if line and not line.startswith("0 0 "))


def native_run(form, out, files, size, folders):
    """The native form: none, fsync:K (K threads flush what one thread writes), syncfs."""
    kind, _, threads = form.partition(":")
    threads = int(threads or 1)
    data = bytes((ord("a") + (i * 7 + i // 13) % 26) for i in range(size + 64))
    for f in range(folders):
        os.makedirs(os.path.join(out, "d%d" % f), exist_ok=True)
    paths = file_paths(out, files, folders)
    start = time.monotonic()
    pending, ready = [], threading.Condition(threading.Lock())
    finished = [False]

    def flusher():
        while True:
            with ready:
                while not pending and not finished[0]:
                    ready.wait()
                if not pending:
                    return
                fd = pending.pop(0)
                ready.notify_all()
            os.fsync(fd)
            os.close(fd)

    workers = [threading.Thread(target=flusher) for _ in range(threads)] if kind == "fsync" else []
    for worker in workers:
        worker.start()
    last = None
    for i, path in enumerate(paths):
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        os.write(fd, data[i % 64: i % 64 + size])
        if kind == "fsync":
            with ready:
                while len(pending) >= 64:
                    ready.wait()
                pending.append(fd)
                ready.notify_all()
        elif kind == "syncfs" and last is None:
            last = fd
        else:
            os.close(fd)
    written = time.monotonic() - start
    with ready:
        finished[0] = True
        ready.notify_all()
    for worker in workers:
        worker.join()
    if kind == "syncfs":
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.syncfs(last) != 0:
            sys.exit("syncfs failed: errno %d" % ctypes.get_errno())
        os.close(last)
    return written, time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description="Benchmark the forms of flushing many new files.")
    parser.add_argument("--build", required=True, help="build directory with bin/flush_bench.exe")
    parser.add_argument("--work", default="/tmp/zindle-flush-bench")
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--size", type=int, default=2048)
    parser.add_argument("--folders", type=int, default=200)
    parser.add_argument("--forms", default="none,reopen,handle:1,handle:4,handle:16,end:16,through,volume")
    parser.add_argument("--native-forms", default="none,fsync:1,fsync:4,fsync:16,syncfs")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    bench = os.path.join(build, "bin", "flush_bench.exe")
    if not os.path.exists(bench):
        sys.exit("%s is missing: build the target flush_bench first" % bench)
    os.makedirs(args.work, exist_ok=True)
    out = os.path.join(args.work, "out")
    sides = [("wine", f) for f in args.forms.split(",") if f] + \
            [("native", f) for f in args.native_forms.split(",") if f]
    times = {side: [] for side in sides}
    unflushed = {side: [] for side in sides}
    with wine_session(build) as env:
        for run in range(args.runs):
            order = sides[run % len(sides):] + sides[:run % len(sides)]
            for side in order:
                shutil.rmtree(out, ignore_errors=True)
                os.sync()
                if side[0] == "wine":
                    done = subprocess.run([WINE_RUN, bench, side[1], windows_path(out), str(args.files), str(args.size),
                                           str(args.folders)], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                          text=True)
                    fields = dict(f.split("=", 1) for f in done.stdout.split() if "=" in f)
                    if "total_s" not in fields:
                        sys.exit("flush_bench %s failed:\n%s\n%s" % (side[1], done.stdout, done.stderr[-2000:]))
                    if done.returncode != 0:
                        print("  %s: %s" % (side[1], done.stdout.strip()), flush=True)
                    seconds = float(fields["total_s"])
                else:
                    seconds = native_run(side[1], out, args.files, args.size, args.folders)[1]
                times[side].append(seconds)
                unflushed[side].append(unflushed_files(args.work, file_paths(out, args.files, args.folders)))
            print("  run %d: %s" % (run + 1, ", ".join("%s %s %.2f s" % (s[0], s[1], times[s][-1]) for s in sides)),
                  flush=True)
    shutil.rmtree(out, ignore_errors=True)
    print("%-8s %-10s %-30s %-26s %s" % ("side", "form", "median s (runs)", "ratio to none (per run)",
                                         "files left unflushed"))
    for side in sides:
        base = times.get((side[0], "none"))
        median = statistics.median(times[side])
        ratio = "-"
        if base:
            ratio = "%.2f (%s)" % (median / statistics.median(base),
                                   ", ".join("%.2f" % (t / b) for t, b in zip(times[side], base)))
        print("%-8s %-10s %6.2f (%-20s) %-26s %s" % (side[0], side[1], median,
                                                     ", ".join("%.2f" % t for t in times[side]), ratio,
                                                     ", ".join(str(u) for u in unflushed[side])), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
