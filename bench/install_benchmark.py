#!/usr/bin/env python3
"""Install benchmark: a silent install of a 200 MiB client from the loopback servers, stage by
stage, beside Debian's tools doing the same transfers and the same extraction one after the other.

The client (the fixture entry module as client.dll, Zindle.exe, and 200 MiB of text-like and
incompressible data in 2,000 files, as the extraction benchmark makes them) is published once with
tools/publish (level 5) into a site of its own below the servers' document root. Each run (--runs,
alternating the order, each side after a sync, the package cache, the registration and the
installation folder removed first) times three things:

- install_bench.exe: the install flow's steps in one process (probe, version list, then the
  version's manifest, download and extraction, then registration and the desktop shortcut), with
  the time of each stage taken from the engine's own progress reports ("开始下载清单", the first
  report of the download stage, "开始安装 ...", "安装即将完成") and from the returns of the steps;
- `Zindle.exe install --silent --no-launch` copied into an empty folder: the whole silent install
  as a user starts it, from the program's start to its end (the product reports no stage times);
- the reference: `curl` of the probe image, of versions.xml and of the manifest, then for each
  package `curl -o` and `md5sum`, then `7zz x -mmt1` of each package, one after the other.

With --small-files the client is instead made of --files small text files of about 2 KB each in 200
folders (a client of many small files: there the cost per file, not per byte, decides), and the
script also prints the whole silent install against the reference's `7zz x` of the same packages.

With --baseline OTHER_BUILD_DIR a fourth side runs in the same rotation: the install_bench.exe of
another build (for example of the commit before a change), so that the cost of the change is a
ratio of two runs side by side (this build / the baseline, per stage), not two figures from
different hours. The flush of every extracted file before the manifest was measured that way.

usage: install_benchmark.py --build BUILD_DIR [--baseline OTHER_BUILD_DIR] [--work DIR] [--size-mib 200]
                            [--files 2000] [--small-files] [--runs 3]
The build must have the targets install_bench, Zindle, client_fixture and servers_prefix_setup;
the Wine session and the loopback servers are started (and stopped again) when they are not running.
"""

import argparse
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from extract_benchmark import make_corpus  # noqa: E402
from wine_bench import WINE_RUN, load_env, windows_path, wine_session  # noqa: E402

SITE = "bench-install"
VERSION = "1.0"
STAGES = ["probe", "version_list", "manifest", "download", "extraction", "finishing", "registration"]


def make_small_files(folder, files):
    """files text files of 1.5 to 2.5 KB in 200 folders."""
    rng = random.Random(2026)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))) for _ in range(3000)]
    for i in range(files):
        path = os.path.join(folder, "dir%03d" % (i % 200), "file%05d.txt" % i)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        text = b" ".join(rng.choice(words) for _ in range(400))[: rng.randint(1536, 2560)]
        with open(path, "wb") as f:
            f.write(text)


def publish_client(args, build, site):
    """Publishes the client once; later runs of the script reuse the site."""
    kind = "small" if args.small_files else "%d" % args.size_mib
    stamp = os.path.join(site, "published-%s-%d" % (kind, args.files))
    if os.path.exists(stamp):
        return
    shutil.rmtree(site, ignore_errors=True)
    client = os.path.join(args.work, "client")
    shutil.rmtree(client, ignore_errors=True)
    if args.small_files:
        print("making and publishing a client of %d small files ..." % args.files, flush=True)
        make_small_files(os.path.join(client, "data"), args.files)
    else:
        print("making and publishing a client of %d MiB in %d files ..." % (args.size_mib, args.files), flush=True)
        make_corpus(os.path.join(client, "data"), args.size_mib, args.files)
    shutil.copy(os.path.join(build, "bin", "client_fixture.dll"), os.path.join(client, "client.dll"))
    shutil.copy(os.path.join(build, "bin", "Zindle.exe"), os.path.join(client, "Zindle.exe"))
    subprocess.run([sys.executable, os.path.join(ROOT, "tools", "publish"), "--source", client, "--version", VERSION,
                    "--entry-file", "client.dll", "--entry-function", "zindleClientMain", "--docroot", site,
                    "--level", "5", "--package", "runtime=client.dll,Zindle.exe", "--rest", "data",
                    "--machine", "amd64"],
                   check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(client, ignore_errors=True)
    with open(stamp, "w"):
        pass


def reference_install(servers, site_url, component_url, cacert, out):
    """curl + md5sum + 7zz x, one after the other; returns {stage: seconds}."""
    times = {}
    fetched = os.path.join(out, "fetched")
    os.makedirs(fetched)
    curl = ["curl", "-s", "-f", "--cacert", cacert]

    def timed(stage, commands):
        start = time.monotonic()
        for command in commands:
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        times[stage] = times.get(stage, 0.0) + time.monotonic() - start

    timed("probe", [curl + ["-o", os.path.join(fetched, "test.gif"), site_url + "/main/test.gif"]])
    timed("version_list", [curl + ["-o", os.path.join(fetched, "versions.xml"), site_url + "/bin/versions.xml"]])
    manifest = os.path.join(fetched, "manifest.xml")
    timed("manifest", [curl + ["-o", manifest, site_url + "/bin/manifest/%s.xml" % VERSION]])
    packages = [p.attrib for p in ElementTree.parse(manifest).getroot().iter("Package")]
    archives = []
    for package in packages:
        name, no = package["name"], package["no"]
        archive = os.path.join(fetched, "%s_%s.7z" % (name, no))
        timed("download", [curl + ["-o", archive, "%s/component/%s/%s/%s_%s.7z" % (component_url, name, no, name, no)]])
        start = time.monotonic()
        digest = subprocess.run(["md5sum", archive], check=True, stdout=subprocess.PIPE, text=True).stdout.split()[0]
        times["download"] += time.monotonic() - start
        if digest.lower() != package["hash"].lower():
            sys.exit("the reference download of %s has the wrong digest" % name)
        archives.append(archive)
    for archive in archives:
        timed("extraction", [["7zz", "x", "-mmt1", "-bd", "-y", "-o" + os.path.join(out, "client"), archive]])
    return times


def main():
    parser = argparse.ArgumentParser(description="Benchmark a silent install stage by stage against curl, md5sum, 7zz.")
    parser.add_argument("--build", required=True, help="build directory with bin/install_bench.exe and bin/Zindle.exe")
    parser.add_argument("--work", default="/tmp/zindle-install-bench", help="work folder (installations)")
    parser.add_argument("--size-mib", type=int, default=200)
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--small-files", action="store_true",
                        help="a client of --files small text files (about 2 KB) in 200 folders instead")
    parser.add_argument("--runs", type=int, default=3, help="timed runs of each side (medians are shown)")
    parser.add_argument("--baseline", help="another build directory whose install_bench.exe runs beside ours")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    bin_dir = os.path.join(build, "bin")
    for name in ("install_bench.exe", "Zindle.exe", "client_fixture.dll"):
        if not os.path.exists(os.path.join(bin_dir, name)):
            sys.exit("%s is missing: build the targets install_bench, Zindle and client_fixture first" % name)
    if args.baseline:
        args.baseline = os.path.join(os.path.abspath(args.baseline), "bin", "install_bench.exe")
        if not os.path.exists(args.baseline):
            sys.exit("%s is missing: build the target install_bench in the baseline build" % args.baseline)
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)
    with wine_session(build, servers=True) as env:
        return measure(args, build, bin_dir, env)


def measure(args, build, bin_dir, env):
    state = env["ZINDLE_TEST_STATE"]
    wine_run = WINE_RUN
    servers = load_env(os.path.join(state, "servers.env"))
    site = os.path.join(servers["ZINDLE_TEST_WWW_UNIX"], SITE)
    publish_client(args, build, site)
    os.makedirs(os.path.join(site, "main"), exist_ok=True)
    shutil.copy(os.path.join(servers["ZINDLE_TEST_WWW_UNIX"], "main", "test.gif"), os.path.join(site, "main"))
    overrides = os.path.join(args.work, "overrides.env")
    with open(overrides, "w") as f:
        for key in ("ZINDLE_UPDATE_URL", "ZINDLE_COMPONENT_URL", "ZINDLE_PACKAGE_URL"):
            f.write("%s='%s/%s'\n" % (key, servers[key], SITE))
    env["ZINDLE_ENV_OVERRIDES"] = overrides
    packed = sum(os.path.getsize(os.path.join(d, n)) for d, _, names in os.walk(os.path.join(site, "component"))
                 for n in names)
    print("client: %s in %d files, published as %.1f MiB of packages" % (
        "small files" if args.small_files else "%d MiB" % args.size_mib, args.files, packed / (1 << 20)), flush=True)

    def clean():
        subprocess.run([wine_run, os.path.join(bin_dir, "install_bench.exe"), "clean"], env=env, check=True)
        for folder in ("ours", "zindle", "reference", "baseline"):
            shutil.rmtree(os.path.join(args.work, folder), ignore_errors=True)

    results = {"ours": [], "zindle": [], "reference": [], "baseline": []}
    sides = ["reference", "ours", "zindle"] + (["baseline"] if args.baseline else [])
    for run in range(args.runs):
        order = sides[run % len(sides):] + sides[:run % len(sides)]
        for side in order:
            clean()
            os.sync()
            out = os.path.join(args.work, side)
            if side in ("ours", "baseline"):
                program = os.path.join(bin_dir, "install_bench.exe") if side == "ours" else args.baseline
                start = time.monotonic()
                done = subprocess.run([wine_run, program, windows_path(out)],
                                      env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                wall = time.monotonic() - start
                stages = {k: int(v) / 1000.0 for k, v in re.findall(r"stage=(\w+) ms=(-?\d+)", done.stdout)}
                if done.returncode != 0 or "ok=1" not in done.stdout or min(stages.values(), default=-1) < 0:
                    sys.exit("install_bench failed:\n%s\n%s" % (done.stdout, done.stderr[-2000:]))
                stages["total"] = sum(stages[s] for s in STAGES)
                stages["process"] = wall
            elif side == "zindle":
                os.makedirs(out)
                shutil.copy(os.path.join(bin_dir, "Zindle.exe"), os.path.join(out, "Zindle.exe"))
                start = time.monotonic()
                done = subprocess.run([wine_run, windows_path(os.path.join(out, "Zindle.exe")), "install",
                                       "--silent", "--no-launch"], env=env, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True)
                wall = time.monotonic() - start
                if done.returncode != 0 or not os.path.exists(os.path.join(out, VERSION, "manifest.xml")):
                    sys.exit("Zindle.exe install --silent failed (%d):\n%s" % (done.returncode, done.stderr[-2000:]))
                stages = {"process": wall}
            else:
                start = time.monotonic()
                stages = reference_install(servers, "%s/%s" % (servers["ZINDLE_UPDATE_URL"], SITE),
                                           "%s/%s" % (servers["ZINDLE_COMPONENT_URL"], SITE),
                                           os.path.join(state, "servers", "ca.crt"), out)
                stages["total"] = sum(stages.values())
                stages["process"] = time.monotonic() - start
            results[side].append(stages)
        print("  run %d: install_bench %.2f s (stages %s), Zindle.exe install --silent %.2f s, reference %.2f s%s"
              % (run + 1, results["ours"][-1]["total"],
                 ", ".join("%s %.2f" % (s, results["ours"][-1][s]) for s in STAGES),
                 results["zindle"][-1]["process"], results["reference"][-1]["total"],
                 (", baseline %.2f s (extraction %.2f)" % (results["baseline"][-1]["total"],
                                                          results["baseline"][-1]["extraction"]))
                 if args.baseline else ""), flush=True)
    clean()

    def median(side, stage):
        values = [r[stage] for r in results[side] if stage in r]
        return (statistics.median(values), values) if values else (None, [])

    print("%-14s %-42s %-42s %s" % ("stage", "ours (install_bench), median", "reference, median", "ratio"))
    for stage in STAGES + ["total"]:
        ours, ours_runs = median("ours", stage)
        ref, ref_runs = median("reference", stage)
        ratio = "%.2f" % (ours / ref) if ref else "-"
        print("%-14s %7.2f s (%-30s) %s %s" % (
            stage, ours, ", ".join("%.2f" % x for x in ours_runs),
            ("%7.2f s (%-30s)" % (ref, ", ".join("%.2f" % x for x in ref_runs))) if ref is not None
            else "%-42s" % "  (nothing comparable)", ratio))
    zindle, zindle_runs = median("zindle", "process")
    ours_process, _ = median("ours", "process")
    ref, _ = median("reference", "total")
    print("Zindle.exe install --silent --no-launch, start to end: median %.2f s (runs %s); ratio to the "
          "reference %.2f; install_bench's whole Wine process %.2f s" % (
              zindle, ", ".join("%.2f" % x for x in zindle_runs), zindle / ref, ours_process), flush=True)
    ref_extraction, ref_extraction_runs = median("reference", "extraction")
    per_run = ["%.2f" % (z["process"] / r["extraction"]) for z, r in zip(results["zindle"], results["reference"])]
    print("Zindle.exe install --silent against 7zz x -mmt1 of the same packages (%.2f s): ratio of the medians %.2f "
          "(per run %s)" % (ref_extraction, zindle / ref_extraction, ", ".join(per_run)), flush=True)
    if args.baseline:
        print("this build against the baseline build (%s):" % args.baseline)
        for stage in ("extraction", "total"):
            ours, _ = median("ours", stage)
            base, base_runs = median("baseline", stage)
            pairs = ["%.2f" % (o[stage] / b[stage]) for o, b in zip(results["ours"], results["baseline"])]
            print("  %-12s ours %.2f s, baseline %.2f s (%s): ratio of the medians %.3f (per run %s)" % (
                stage, ours, base, ", ".join("%.2f" % x for x in base_runs), ours / base, ", ".join(pairs)),
                flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
