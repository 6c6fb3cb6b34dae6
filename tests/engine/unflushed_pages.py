#!/usr/bin/env python3
"""Which files still hold data that only the page cache has: what a power loss now would take away.

usage: unflushed_pages.py LIST REPORT

LIST holds one host path per line (UTF-8). For each path the kernel's cachestat(2) (Linux 6.5 and
later) counts the pages of the file that are dirty or under writeback; REPORT gets one line
"<dirty> <writeback> <path>" per file, written to REPORT.tmp first and renamed, so that a reader
waiting for REPORT never sees half of it. A file whose data is on the disk has 0 and 0. When the
kernel has no cachestat, REPORT holds the single line "unsupported"; a path that cannot be opened
gets "missing <path>". The engine tests run under Wine, whose file cache is the host's page cache,
and start this script as a host program.
"""
import ctypes
import os
import platform
import sys

CACHESTAT = 451  # the system call's number on x86-64 and on arm64


class Range(ctypes.Structure):
    _fields_ = [("off", ctypes.c_uint64), ("len", ctypes.c_uint64)]


class Stat(ctypes.Structure):
    _fields_ = [(name, ctypes.c_uint64) for name in
                ("nr_cache", "nr_dirty", "nr_writeback", "nr_evicted", "nr_recently_evicted")]


def main(argv):
    listing, report = argv[1], argv[2]
    libc = ctypes.CDLL(None, use_errno=True)
    number = CACHESTAT if platform.machine() in ("x86_64", "aarch64") else None
    with open(listing, encoding="utf-8") as f:
        paths = [line.rstrip("\n") for line in f if line.strip()]
    lines = []
    for path in paths:
        try:
            fd = os.open(path, os.O_RDONLY)
        except OSError:
            lines.append("missing " + path)
            continue
        try:
            whole, stat = Range(0, 0), Stat()
            if number is None or libc.syscall(number, fd, ctypes.byref(whole), ctypes.byref(stat), 0) != 0:
                lines = ["unsupported"]
                break
            lines.append("%d %d %s" % (stat.nr_dirty, stat.nr_writeback, path))
        finally:
            os.close(fd)
    with open(report + ".tmp", "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(report + ".tmp", report)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
