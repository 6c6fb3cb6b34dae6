#!/usr/bin/env python3
"""Signed-channel benchmark: what checking the version list and a manifest against their
signatures adds to an update run, against the run's own transfer of the version list, under Wine.

A site with a version list of --versions versions is signed with a key made for the run
(tools/signing.py) on the loopback servers; signature_bench.exe fetches the list and its .sig,
checks them with CNG (the first check of the process apart: it loads bcrypt's providers), and
then --runs times checks the list again and fetches the list and the .sig. An update run with keys
makes two checks (the list, the manifest), one of them the process's first, and two more small
transfers. The script prints the medians and the checks' cost against the list transfer (target:
the two checks under 5 ms).

usage: signature_benchmark.py --build BUILD_DIR [--runs 20] [--versions 20]
The build must have the target signature_bench; the Wine session and the loopback servers are
started (and stopped again) when they are not running.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from wine_bench import ROOT, WINE_RUN, load_env, wine_session

sys.path.insert(0, os.path.join(ROOT, "tools"))
import signing  # noqa: E402

SITE = "signature-bench"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--versions", type=int, default=20)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    program = os.path.join(build, "bin", "signature_bench.exe")
    if not os.path.exists(program):
        sys.exit(f"{program} is missing: build the target signature_bench")
    with wine_session(build, servers=True) as env:
        servers = load_env(os.path.join(env["ZINDLE_TEST_STATE"], "servers.env"))
        site = os.path.join(servers["ZINDLE_TEST_WWW_UNIX"], SITE)
        shutil.rmtree(site, ignore_errors=True)
        os.makedirs(os.path.join(site, "bin"))
        versions = "".join('  <Version version="1.0.%d"/>\n' % i for i in range(args.versions, 0, -1))
        with open(os.path.join(site, "bin", "versions.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Versions>\n' + versions + "</Versions>\n")
        with tempfile.TemporaryDirectory() as keys:
            key = signing.keygen(os.path.join(keys, "bench.pem"))
            signing.sign_site(site, [key])
        url = "%s/%s/bin/versions.xml" % (servers["ZINDLE_UPDATE_URL"], SITE)
        done = subprocess.run([WINE_RUN, program, url, signing.public_key_hex(key.public_key()), str(args.runs)],
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        shutil.rmtree(site, ignore_errors=True)
    if done.returncode != 0:
        sys.exit("signature_bench failed (%d): %s%s" % (done.returncode, done.stdout, done.stderr))
    figures = {}
    for line in done.stdout.splitlines():
        name, _, value = line.partition(" ")
        if name:
            figures[name] = float(value)
    added = figures["check_first_ms"] + figures["check_ms"]
    print("version list: %d bytes, %d versions; %d runs" % (figures["list_bytes"], args.versions, args.runs))
    print("first check of a process (CNG providers loaded): %.3f ms" % figures["check_first_ms"])
    print("check (median): %.3f ms" % figures["check_ms"])
    print("reference, the list's transfer (median): %.3f ms" % figures["list_fetch_ms"])
    print("a .sig transfer (median): %.3f ms" % figures["sig_fetch_ms"])
    print("the two checks of an update run: %.3f ms = %.2f x the list transfer (target: under 5 ms)"
          % (added, added / figures["list_fetch_ms"]))
    print("with the two .sig transfers: %.3f ms" % (added + 2 * figures["sig_fetch_ms"]))
    return 0 if added < 5.0 else 1


if __name__ == "__main__":
    sys.exit(main())
