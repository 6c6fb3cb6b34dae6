#!/usr/bin/env python3
"""A DLL planted beside Zindle.exe is never loaded.

usage: planted_dll_test.py BIN_DIR OUT_DIR PLANTED_DIR DLL...

PLANTED_DIR holds one fixture DLL per name (planted_dll.c: it records its own loading in the file
named by ZINDLE_PLANTED_RECORD). They are copied beside a copy of Zindle.exe, and Wine is told to
prefer a DLL found there over its own ones for those names (WINEDLLOVERRIDES=...=n,b), which is
what Windows does for every DLL that is not on its known-DLL list. Then Zindle.exe runs
"createDirectory", a silent install (the update server is down, so it ends with -1) and a plain
start (its window is open for a few seconds). The record must stay empty.
"""
import os
import shutil
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
WINE_RUN = os.path.join(here, "..", "..", "..", "scripts", "wine-run")
sys.path.insert(0, os.path.join(here, "..", "e2e"))
from harness import PROTOCOL_KEY, UNINSTALL_KEY  # noqa: E402


def main(argv):
    bin_dir, out, planted_dir, dlls = argv[1], argv[2], argv[3], argv[4:]
    shutil.rmtree(out, ignore_errors=True)
    folder = os.path.join(out, "Downloads")
    os.makedirs(folder)
    shutil.copy(os.path.join(bin_dir, "Zindle.exe"), folder)
    for dll in dlls:
        shutil.copy(os.path.join(planted_dir, dll + ".dll"), folder)
    record = os.path.join(out, "record.txt")
    overrides = os.path.join(out, "overrides.env")
    servers = {}
    with open(os.path.join(os.environ["ZINDLE_TEST_STATE"], "servers.env")) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            servers[key] = value
    with open(overrides, "w") as f:
        f.write(f"ZINDLE_UPDATE_URL='https://127.0.0.1:{servers['ZINDLE_TEST_DEAD_PORT']}'\n")
    env = dict(os.environ)
    env["WINEDLLOVERRIDES"] = ",".join(dlls) + "=n,b"
    env["ZINDLE_PLANTED_RECORD"] = "Z:" + record
    env["ZINDLE_ENV_OVERRIDES"] = overrides
    exe = os.path.join(folder, "Zindle.exe")
    failures = []
    # No installed client: a silent install and a plain start then behave as on a new machine.
    subprocess.run([WINE_RUN, os.path.join(bin_dir, "e2e_helper.exe"), "deletekeys"]
                   + [key.split("\\", 1)[1] for key in (UNINSTALL_KEY, PROTOCOL_KEY)],
                   env=dict(os.environ), timeout=600, check=True, stdout=subprocess.DEVNULL)

    def recorded():
        if not os.path.exists(record):
            return ""
        with open(record, encoding="utf-8", errors="replace") as f:
            return f.read()

    def check(label, condition, detail=""):
        print(("ok   " if condition else "FAIL ") + label + (f" ({detail})" if detail else ""), flush=True)
        if not condition:
            failures.append(label)

    made = os.path.join(out, "made")
    run = subprocess.run([WINE_RUN, exe, "createDirectory", "Z:" + made], env=env, timeout=600,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check("createDirectory made the folder", os.path.isdir(made), f"exit {run.returncode}")
    check("createDirectory loaded no planted DLL", recorded() == "", recorded().strip())

    run = subprocess.run([WINE_RUN, exe, "install", "--silent", "--no-launch"], env=env, timeout=600,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check("silent install without a server ends with -1", run.returncode == 255, f"exit {run.returncode}")
    check("silent install loaded no planted DLL", recorded() == "", recorded().strip())

    proc = subprocess.Popen([WINE_RUN, exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(15)
    still_running = proc.poll() is None
    if still_running:
        proc.kill()
    proc.wait(60)
    check("the plain start kept its window open", still_running)
    check("the plain start loaded no planted DLL", recorded() == "", recorded().strip())

    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
